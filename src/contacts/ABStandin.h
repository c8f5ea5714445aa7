#pragma once
// The calling thread's address book and the whole-book operations; ABContactsHelper lists and
// searches people. Both answer through the user's default book of the desktop's data server.
//
// Thread rules: every call works on the calling thread's own client of the book; contacts changed
// on a thread are written by ABStandin::save() on that thread.
#include "contacts/ABContact.h"
#include "contacts/ABGroup.h"

#include <QByteArray>
#include <QVariantMap>

#include <vector>

class ABStandin {
public:
    // The calling thread's book; null (logged) when there is none.
    static std::shared_ptr<platform::eventstore::DefaultBook> addressBook();
    static std::shared_ptr<platform::eventstore::DefaultBook> currentAddressBook() { return addressBook(); }
    // It is the user's own address book.
    static bool authorizationGranted() { return true; }
    // One new person (not in the book) from vCard data; empty when the data make no person.
    static std::vector<ABContact::Ptr> createPeopleWithVCardRepresentation(const QByteArray& vcard);
    // Writes the people changed on this thread to the book; false when there is no book or a
    // write failed (the error says which).
    static bool save(QString* error = nullptr);
    // The postal address as lines in the order its country writes them.
    static QString addressBookStringFromDictionary(const QVariantMap& address);

    // Contacts remember themselves here when changed, until save().
    static void noteChanged(const platform::eventstore::ContactRef& record);

    // Larger vCards are refused before parsing.
    static constexpr qsizetype kMaxVCardBytes = 16 * 1024 * 1024;
};

class ABContactsHelper {
public:
    // Every person of the book; null when the book can't be read.
    static std::optional<std::vector<ABContact::Ptr>> contacts();
    // The book names people first name first.
    static bool firstNameSorting() { return true; }
    static bool addContact(const ABContact::Ptr& contact, QString* error = nullptr);
    // Adds the contact list to the book (its new identifier is written into the list); false for
    // none or when the book refuses it (the error says why).
    static bool addGroup(const ABGroup::Ptr& group, QString* error = nullptr);
    // Every word begins one of the nine name fields (any case).
    static std::vector<ABContact::Ptr> contactsMatchingName(const QString& text);
    // The text's letters and digits begin a phone number as written.
    static std::vector<ABContact::Ptr> contactsMatchingPhone(const QString& text);
};
