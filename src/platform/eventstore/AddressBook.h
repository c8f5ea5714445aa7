#pragma once
// The desktop's address books (the data server's, through libebook) for looking people up by
// e-mail address or name. Queries are built by the library from the values, never as text.
//
// Thread rules: any thread; the opened books are kept for the life of the object (m_mutex).
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace platform::eventstore {

struct Contact {
    QString uid;
    QString firstName;
    QString lastName;
    QString fullName;
    QStringList emails;
};

class AddressBook {
public:
    // The enabled address books of the registry; null when there is none or the registry
    // doesn't answer.
    static std::shared_ptr<AddressBook> open();
    ~AddressBook();

    // People with this e-mail address (case ignored).
    std::vector<Contact> contactsWithEmail(const QString& email) const;
    // People whose given and family names are these (case ignored).
    std::vector<Contact> contactsNamed(const QString& firstName, const QString& lastName) const;

private:
    AddressBook() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform::eventstore
