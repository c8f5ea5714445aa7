#pragma once
// Attendees and organizers of events, and the person a task is delegated to. A change of an
// attendee counts as a change of its event for the services that send attendees inside events.
#include "model/KRCalStoreObject.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KRCalEvent;
struct KRSystemParticipant;

// A person of the address book as the contacts service hands it over.
struct KRContactRecord {
    QString uniqueId;
    QString firstName;
    QString lastName;
    QString compositeName;
    QStringList emails;
};

// The calling thread's address book (ABStandin::currentAddressBook); the contacts service
// installs the provider, and without one there is none.
class KRAddressBook {
public:
    virtual ~KRAddressBook() = default;
    // The person a system participant's address names, if any.
    virtual std::optional<KRContactRecord> personForParticipantAddress(const QString& address) const = 0;
    // People whose first and last names equal these, ignoring case.
    virtual std::vector<KRContactRecord> peopleNamed(const QString& firstName, const QString& lastName) const = 0;
    // People with this e-mail address, ignoring case.
    virtual std::vector<KRContactRecord> peopleWithEmail(const QString& email) const = 0;

    static std::shared_ptr<KRAddressBook> currentAddressBook();
    static void setCurrentAddressBookProvider(std::function<std::shared_ptr<KRAddressBook>()> provider);
};

class KRCalAttendee : public KRCalStoreObject, public KRSyncableObjectProtocol {
public:
    using Ptr = std::shared_ptr<KRCalAttendee>;

    // Participation status.
    enum Status { StatusNeedsAction = 0, StatusAccepted = 1, StatusDeclined = 2, StatusTentative = 3 };

    QString address() const { return stringForKey(QStringLiteral("address")); }
    void setAddress(const QString& a) { setValue(a, QStringLiteral("address")); }
    QString commonName() const { return stringForKey(QStringLiteral("commonName")); }
    void setCommonName(const QString& n) { setValue(n, QStringLiteral("commonName")); }
    QString email() const { return stringForKey(QStringLiteral("email")); }
    void setEmail(const QString& e) { setValue(e, QStringLiteral("email")); }
    bool isRequired() const { return boolForKey(QStringLiteral("isRequired")); }
    void setIsRequired(bool b) { setValue(b, QStringLiteral("isRequired")); }
    bool isResource() const { return boolForKey(QStringLiteral("isResource")); }
    void setIsResource(bool b) { setValue(b, QStringLiteral("isResource")); }
    // 0 needs action, 1 accepted, 2 declined, 3 tentative.
    qint64 status() const { return integerForKey(QStringLiteral("status")); }
    void setStatus(qint64 s) { setValue(s, QStringLiteral("status")); }
    std::shared_ptr<KRCalEvent> event() const;
    void setEvent(const std::shared_ptr<KRCalEvent>& event);

    // New attendees for the person-type participants of a system event; the organizer's row is
    // dropped. Inserted in the store, not saved.
    static std::vector<Ptr> attendeesForEKAttendees(const std::vector<KRSystemParticipant>& participants,
                                                    const KRCalAttendee* organizer, KRModelStore* store);
    // Name from the address-book person, e-mail the given one else the person's first.
    void copyDataFromABPersonRecord(const KRContactRecord& person, const QString& email);
    bool isSamePersonAs(const KRCalAttendee& other) const { return email() == other.email(); }
    // The owner's e-mail setting, lower-cased, equals the attendee's e-mail. An attendee without
    // name and e-mail is nobody in particular, not the user.
    bool isCurrentUser() const;
    // The address-book contact by name, else by e-mail; nothing without an address book.
    std::optional<KRContactRecord> resolveContact() const;

    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;
    void calendarStoreWillSave(KRModelStore* store) override;

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void prepareForDeletion() override;
};

class KRCalOrganizer final : public KRCalAttendee {
public:
    std::shared_ptr<KRCalEvent> organizerEvent() const;
};

class KRCalDelegatedPerson final : public KRCalAttendee {
public:
    QString delegatedInfo() const { return stringForKey(QStringLiteral("delegatedInfo")); }
    void setDelegatedInfo(const QString& s) { setValue(s, QStringLiteral("delegatedInfo")); }
    qint64 delegatedStatus() const { return integerForKey(QStringLiteral("delegatedStatus")); }
    void setDelegatedStatus(qint64 s) { setValue(s, QStringLiteral("delegatedStatus")); }
};
