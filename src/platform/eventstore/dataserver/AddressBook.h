#pragma once
// The desktop's address books (the data server's, through libebook) for looking people up by
// e-mail address or name. Queries are built by the library from the values, never as text.
//
// Thread rules: any thread; the opened books are kept for the life of the object (m_mutex).
#include <QString>
#include <QStringList>

#include <optional>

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

// One reference on a contact of the data server's library (an EContact), released with the last
// copy. Null when empty.
class ContactRef {
public:
    ContactRef() = default;
    // Takes over a reference the caller owns.
    static ContactRef adopt(void* contact);
    ContactRef(const ContactRef& other);
    ContactRef& operator=(const ContactRef& other);
    ContactRef(ContactRef&& other) noexcept;
    ContactRef& operator=(ContactRef&& other) noexcept;
    ~ContactRef();

    // The EContact*, still owned here.
    void* get() const { return m_contact; }
    explicit operator bool() const { return m_contact != nullptr; }

private:
    void* m_contact = nullptr;
};

// A search over the people of a book, built from values by the library (never from text).
struct PersonQuery {
    enum class Test { BeginsWith, Is };
    struct Field {
        QString vcardField; // a vCard attribute name such as "N", "TEL", "X-KR-MAIDEN-NAME"
        Test test = Test::BeginsWith;
        QString value;
    };
    // Outer list: all must hold; inner list: any one holds. Empty: every person.
    std::vector<std::vector<Field>> allOf;
};

// A client of the user's default address book, one per thread (the library's clients are
// used from the thread that made them).
//
// Thread rules: forCurrentThread() on any thread; the client it gives only on that thread.
class DefaultBook {
public:
    // The calling thread's client, connected on its first call; null with `error` set when the
    // registry or the book can't be reached (tried again on the next call).
    static std::shared_ptr<DefaultBook> forCurrentThread(QString* error = nullptr);
    // Drops the calling thread's client (tests switching books; a thread about to end).
    static void releaseForCurrentThread();
    ~DefaultBook();
    DefaultBook(const DefaultBook&) = delete;
    DefaultBook& operator=(const DefaultBook&) = delete;

    // The source's UID (which book this is).
    QString sourceUid() const;
    // The person with that UID; null when there is none. A failed read is an error.
    ContactRef contactWithUid(const QString& uid, QString* error = nullptr) const;
    // The matching people, or nothing with `error` set when the search failed.
    std::optional<std::vector<ContactRef>> contactsMatching(const PersonQuery& query, QString* error = nullptr) const;
    // Adds the person; the book's new UID is written into the contact.
    bool addContact(const ContactRef& contact, QString* error = nullptr);
    // Writes the person's current values over the stored ones.
    bool modifyContact(const ContactRef& contact, QString* error = nullptr);
    bool removeContact(const QString& uid, QString* error = nullptr);

private:
    DefaultBook() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform::eventstore
