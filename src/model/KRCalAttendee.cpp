/*
 * Builds attendees from the system calendar's participants, matches them with contacts, and works
 * out which attendee of an event is the user. Contacts come from a process-wide provider kept
 * under a mutex; without one, participants keep the data they bring and no contact is resolved.
 * When a changed attendee is saved, the event's sync records are marked for accounts that have no
 * attendee class, so that the event carries the change. On the event side, userInfo supplies the
 * user's address, and both the participation status and the organizer rights build on it.
 */
#include "model/KRCalAttendee.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KREventSupport.h"
#include "model/KRModelStore.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"

#include "platform/time/TimeValue.h"
#include "common/settings/KRDefaultKeys.h"

#include <QUrl>

#include <mutex>

using namespace objectstore;

// ---- Address book seam ----

namespace {
std::mutex g_bookMutex;
std::function<std::shared_ptr<KRAddressBook>()> g_bookProvider;

// The address without its scheme ("mailto:ann@example.com" -> "ann@example.com").
QString resourceSpecifier(const QString& url)
{
    const int colon = url.indexOf(QLatin1Char(':'));
    // Covers a missing colon (-1) and a leading one (0); neither leaves a scheme to cut off.
    if (colon <= 0)
        return url;
    // Only letters, digits, "+", "-" and "." may stand before the colon, so "Ann Lee: home" comes
    // back whole because of its space.
    for (int i = 0; i < colon; ++i) {
        const QChar c = url.at(i);
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return url;
    }
    return url.mid(colon + 1);
}
} // namespace

std::shared_ptr<KRAddressBook> KRAddressBook::currentAddressBook()
{
    std::function<std::shared_ptr<KRAddressBook>()> provider;
    {
        // The provider is copied under the lock and called after its release, so it may be slow or
        // install another provider without a deadlock.
        std::lock_guard lock(g_bookMutex);
        provider = g_bookProvider;
    }
    return provider ? provider() : nullptr;
}

void KRAddressBook::setCurrentAddressBookProvider(std::function<std::shared_ptr<KRAddressBook>()> provider)
{
    std::lock_guard lock(g_bookMutex);
    g_bookProvider = std::move(provider);
}

// ---- Attendee ----

std::shared_ptr<KRCalEvent> KRCalAttendee::event() const { return objectForKey<KRCalEvent>(QStringLiteral("event")); }

void KRCalAttendee::setEvent(const std::shared_ptr<KRCalEvent>& event) { setObject(event, QStringLiteral("event")); }

std::shared_ptr<KRCalEvent> KRCalOrganizer::organizerEvent() const
{
    return objectForKey<KRCalEvent>(QStringLiteral("organizerEvent"));
}

std::vector<KRCalAttendee::Ptr> KRCalAttendee::attendeesForEKAttendees(const std::vector<KRSystemParticipant>& participants,
                                                                       const KRCalAttendee* organizer, KRModelStore* store)
{
    std::vector<Ptr> out;
    if (!store)
        return out;
    const auto book = KRAddressBook::currentAddressBook();
    for (const auto& participant : participants) {
        if (participant.type != 1)
            continue; // rooms, resources, groups and unknown kinds are not attendees
        const QString specifier = resourceSpecifier(participant.url);
        std::optional<KRContactRecord> person;
        if (book && !specifier.contains(QStringLiteral("facebook")))
            person = book->personForParticipantAddress(participant.url);
        auto attendee = store->insertNewObjectOfType<KRCalAttendee>();
        if (!attendee)
            continue;
        // A contact supplies the name, and the specifier the e-mail, but no address is set on this
        // path. Such an attendee is therefore compared with the organizer by name below.
        if (person) {
            attendee->copyDataFromABPersonRecord(*person, specifier);
        } else {
            attendee->setCommonName(participant.name);
            attendee->setAddress(participant.url);
            attendee->setEmail(specifier);
        }
        bool isOrganizer = false;
        if (organizer) {
            const bool bothAddresses = !attendee->address().isEmpty() && !organizer->address().isEmpty();
            if (bothAddresses)
                // Two addresses decide: a namesake at another address is another person.
                isOrganizer = attendee->address() == organizer->address();
            else
                isOrganizer = !attendee->commonName().isEmpty() && !organizer->commonName().isEmpty() &&
                              attendee->commonName() == organizer->commonName();
        }
        // The organizer is not returned among the attendees, so its row is deleted again; it was
        // inserted first because the comparison reads the filled-in values. With no organizer
        // given, nobody is dropped.
        if (isOrganizer)
            store->deleteObject(attendee);
        else
            out.push_back(attendee);
    }
    return out;
}

void KRCalAttendee::copyDataFromABPersonRecord(const KRContactRecord& person, const QString& mail)
{
    setCommonName(person.compositeName);
    // The address passed in wins over the contact's first one, so the attendee keeps the address
    // the caller knows. With neither, the e-mail becomes a null string.
    if (!mail.isEmpty())
        setEmail(mail);
    else
        setEmail(person.emails.isEmpty() ? QString() : person.emails.first());
}

bool KRCalAttendee::isCurrentUser() const
{
    if (commonName().isEmpty() && email().isEmpty())
        return false;
    const QString owner = krevent::setting(KRDefaultKeys::KROwnerEmail).toString().toLower();
    // Without an owner address in the settings nobody is the user; the test keeps an attendee who
    // has a name but no e-mail from matching an empty setting.
    return !owner.isEmpty() && owner == email();
}

std::optional<KRContactRecord> KRCalAttendee::resolveContact() const
{
    const QString name = commonName();
    const QString mail = email();
    if (name.isEmpty() && mail.isEmpty())
        return std::nullopt;
    const auto book = KRAddressBook::currentAddressBook();
    if (!book)
        return std::nullopt;
    if (!name.isEmpty()) {
        // The name splits at its first space: "Ann Mary Lee" gives "Ann" and "Mary Lee", and "Ann"
        // alone gives an empty last name. A hit by name ends the search, and the first person
        // found is taken even if several share the name.
        QStringList words = name.split(QLatin1Char(' '));
        const QString first = words.takeFirst();
        const QString last = words.join(QLatin1Char(' '));
        const auto people = book->peopleNamed(first, last);
        if (!people.empty())
            return people.front();
    }
    // Five characters is the shortest form that can pass as an address: one each for user, host
    // and ending, plus the two signs.
    if (mail.size() >= 5 && mail.contains(QLatin1Char('@')) && mail.contains(QLatin1Char('.'))) {
        const auto people = book->peopleWithEmail(mail);
        if (!people.empty())
            return people.front();
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<KRSyncAccount>> KRCalAttendee::syncAccountsToCreateRecordsForOnInsert() const
{
    auto owner = event();
    // Attendees of an event occurrence get no sync records of their own.
    if (!owner || dynamic_cast<KRCalEventOccurrence*>(owner.get()))
        return {};
    auto calendar = owner->calendar();
    return calendar ? calendar->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>{};
}

bool KRCalAttendee::shouldUpdateSyncInfoRecordsOnSave() const
{
    static const QSet<QString> ignored{QStringLiteral("contactId"), QStringLiteral("syncInfo")};
    return krmodel::changedOutsideIgnoreSet(this, ignored);
}

void KRCalAttendee::calendarStoreWillSave(KRModelStore* store)
{
    // Its own record list changing (an account attached) is no change the event's services see.
    static const QSet<QString> ignored{QStringLiteral("syncInfo")};
    if (isDeleted() || !store || !krmodel::changedOutsideIgnoreSet(this, ignored))
        return;
    auto owner = event();
    if (!owner)
        return;
    // Services that send attendees inside the event (no records of their own) send the event
    // again; every account's record of the event is marked, not only one of them.
    bool marked = false;
    const platform::TimeValue now = platform::currentTime();
    for (auto& record : krmodel::syncInfoOf(owner.get())) {
        auto account = record->account();
        // Accounts that support KRCalAttendee are passed over because they have attendee records
        // to carry the change. Records without an account, and accounts the store ignores, are
        // left unmarked too.
        if (!account || store->ignoresAccount(account.get()) || account->supportsClass(QStringLiteral("KRCalAttendee")))
            continue;
        record->setNeedsSync(true);
        record->setLastModified(now);
        marked = true;
    }
    // The event is marked dirty once, after the loop, and only if one of its records was marked.
    if (marked)
        owner->setDirtyForSync();
}

void KRCalAttendee::prepareForDeletion()
{
    KRCalStoreObject::prepareForDeletion();
    if (!deletionBookkeepingSuspended())
        krmodel::writeDeletedItemRecords(this, false, false);
}

void KRCalAttendee::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("KRCalAttendee"))
        .factory<KRCalAttendee>()
        .attribute(QStringLiteral("address"), AttributeType::String)
        .attribute(QStringLiteral("commonName"), AttributeType::String)
        .attribute(QStringLiteral("email"), AttributeType::String)
        .attribute(QStringLiteral("isRequired"), AttributeType::Boolean, {.defaultValue = true})
        .attribute(QStringLiteral("isResource"), AttributeType::Boolean, {.defaultValue = false})
        .attribute(QStringLiteral("status"), AttributeType::Integer64, {.defaultValue = 0})
        .toOne(QStringLiteral("event"), QStringLiteral("KRCalEvent"), QStringLiteral("attendees"), DeleteRule::Nullify)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRAttendeeSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade);
    // Both sub-entities inherit the attendee's attributes and relationships. An organizer is tied
    // to its event through organizerEvent, whose inverse is organizer, so this link does not put
    // it among the event's attendees.
    b.entity(QStringLiteral("KRCalOrganizer"), QStringLiteral("KRCalAttendee"))
        .factory<KRCalOrganizer>()
        .toOne(QStringLiteral("organizerEvent"), QStringLiteral("KRCalEvent"), QStringLiteral("organizer"), DeleteRule::Nullify);
    b.entity(QStringLiteral("KRCalDelegatedPerson"), QStringLiteral("KRCalAttendee"))
        .factory<KRCalDelegatedPerson>()
        .attribute(QStringLiteral("delegatedInfo"), AttributeType::String)
        .attribute(QStringLiteral("delegatedStatus"), AttributeType::Integer64)
        .toOne(QStringLiteral("task"), QStringLiteral("KRCalTask"), QStringLiteral("delegatedPerson"), DeleteRule::Nullify);
}

// ---- Participation (event side) ----

QVariantMap KRCalEvent::userInfo() const
{
    QString name;
    QString mail;
    bool haveAccount = false;
    if (auto c = calendar()) {
        const auto accounts = c->syncAccounts();
        // Only the first account speaks for the calendar. Once there is one, the owner settings
        // are not consulted, even if its user name is no mail address; name and address then both
        // stay empty.
        if (!accounts.empty()) {
            haveAccount = true;
            const auto& account = accounts.front();
            if (KRSyncCapabilities::has(*account, KRSyncCapabilities::UserNameIsMailAddress) && account->supportsClass(QStringLiteral("KRCalEvent"))) {
                mail = account->username();
                // A bare user name such as "ann" gets the domain added; one that already has an at
                // sign is kept as it is.
                if (KRSyncCapabilities::has(*account, KRSyncCapabilities::ConsumerMailDomain) && !mail.isEmpty() && !mail.contains(QLatin1Char('@')))
                    mail += QStringLiteral("@gmail.com");
            }
        }
    }
    if (!haveAccount) {
        name = krevent::setting(KRDefaultKeys::KROwnerName).toString();
        mail = krevent::setting(KRDefaultKeys::KROwnerEmail).toString().toLower();
    }
    if (mail.isNull())
        mail = QStringLiteral("");
    if (name.isEmpty())
        name = mail;
    return {{QStringLiteral("name"), name}, {QStringLiteral("email"), mail}};
}

std::shared_ptr<KRCalAttendee> KRCalEvent::attendeeForParticipationStatus() const
{
    const QString mail = userInfo().value(QStringLiteral("email")).toString();
    // Without an address of the user's, no attendee is the user's.
    if (mail.isEmpty())
        return nullptr;
    // The first attendee with the user's address wins if several have it.
    for (auto& attendee : attendees())
        if (attendee->email().toLower() == mail)
            return attendee;
    return nullptr;
}

QVariant KRCalEvent::participationStatus() const
{
    auto attendee = attendeeForParticipationStatus();
    // An invalid value says that no attendee is the user, while 0 is also the answer for an
    // attendee without a stored status.
    if (!attendee)
        return {};
    const QVariant stored = attendee->valueForKey(QStringLiteral("status"));
    return QVariant(stored.isNull() ? qint64(0) : stored.toLongLong());
}

void KRCalEvent::setParticipationStatus(const QVariant& status)
{
    // An invalid or null status is written as 0, and without an attendee for the user the call
    // changes nothing.
    if (auto attendee = attendeeForParticipationStatus())
        attendee->setStatus(status.isValid() && !status.isNull() ? status.toLongLong() : 0);
}

bool KRCalEvent::currentUserHasOrganizerPrivileges() const
{
    // An event without attendees, or without an organizer, counts as the user's own.
    if (!hasAttendee())
        return true;
    auto o = organizer();
    if (!o || o->isCurrentUser())
        return true;
    const QString mail = userInfo().value(QStringLiteral("email")).toString();
    // isCurrentUser compared the organizer with the owner address in the settings; this second
    // test uses the address from userInfo, which may come from the calendar's account. The check
    // for an empty address keeps an organizer without an e-mail from matching.
    return !mail.isEmpty() && o->email() == mail;
}
