#pragma once
// A contact list of the desktop's address book: a card the data server marks as a list, named,
// whose members are people of the book reached by one of their e-mail addresses.
//
// Thread rules: as for ABContact; the list is written by ABContactsHelper::addGroup on the
// calling thread's book.
#include "contacts/ABContact.h"

#include <memory>

class ABGroup {
public:
    using Ptr = std::shared_ptr<ABGroup>;

    // A new, empty list (not in the book yet).
    static Ptr groupWithName(const QString& name);
    explicit ABGroup(platform::eventstore::ContactRef record) : m_record(std::move(record)) {}

    QString name() const;
    // The book's identifier once added; empty before.
    QString recordIDString() const;
    const platform::eventstore::ContactRef& record() const { return m_record; }

    // Adds the person by the e-mail address at `emailIndex`; false when the person has none there.
    bool addMember(const ABContact::Ptr& person, int emailIndex = 0);
    // The members' e-mail addresses, in order.
    QStringList memberEmails() const;

private:
    platform::eventstore::ContactRef m_record;
};
