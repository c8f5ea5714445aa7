/*
 * Implements the stored places of events, tasks and contexts: it finds addresses in titles, splits
 * location text into fields and carries a changed place into the sync records of its owner. Text
 * of a system item passes through locationProperties, which uses an installed parser or a simple
 * built-in one, and ends as a new place from locationForEKLocation. When the store saves,
 * calendarStoreWillSave marks the owner's records, while the hooks beside it decide about the
 * place's own. Bookmarks and beacons take their accounts from krmodel::allSyncAccounts instead of
 * an owner. The installed parser is shared between threads behind a mutex.
 */
#include "model/KRLocation.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRModelStore.h"
#include "model/KRSyncAccount.h"

#include "platform/time/TimeValue.h"

#include <QRegularExpression>

#include <mutex>
#include <QtDebug>

using namespace objectstore;

namespace {

// A postal address: a house number, up to five words and a street kind, optionally followed by
// ", town" parts and a postcode. The first match wins.
struct AddressMatch {
    // -1 stands for no match, because 0 is a real position: that of a title beginning with its
    // address.
    qsizetype start = -1;
    qsizetype length = 0;
};

// Shared by findAddress and postalAddresses, so that a title and a longer text follow the same
// idea of an address. The expression is built at the first call and kept.
const QRegularExpression& postalAddressPattern()
{
    // The closing lookahead makes the address run up to the end of the text, a line break, ";" or
    // ")". "Cafe 12 Main Street, Springfield 12345" matches from "12" to the end, while "12 Main
    // Street near the park" does not match at all, because other words follow the street kind.
    static const QRegularExpression re(
        QStringLiteral("\\b\\d{1,6}[A-Za-z]?\\s+(?:[\\w.'-]+\\s+){0,5}?"
                       "(?:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Court|Ct|Place|Pl|Way|Square|Sq|"
                       "Parkway|Pkwy|Highway|Hwy|Terrace|Ter|Circle|Cir|Plaza|Alley|Row|Close|Crescent)\\b\\.?"
                       "(?:\\s*,\\s*[\\w.' -]+?)*(?:\\s+\\d{4,5}(?:-\\d{4})?)?(?=$|[\\n;)]|\\s*$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Walks through all matches although the first is the one returned: the count is needed to warn
// about an ambiguous text, with the caller's name in the message.
AddressMatch findAddress(const QString& text, const char* caller)
{
    AddressMatch result;
    auto it = postalAddressPattern().globalMatch(text);
    int count = 0;
    while (it.hasNext()) {
        const auto m = it.next();
        if (count++ == 0) {
            result.start = m.capturedStart();
            result.length = m.capturedLength();
        }
    }
    if (count > 1)
        qWarning().noquote() << QStringLiteral("%1 found more than 1 address match in string: %2").arg(QLatin1String(caller), text);
    return result;
}

// Both limits are included. A NaN fails every comparison and so counts as invalid.
bool isValidCoordinate(double latitude, double longitude)
{
    return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

} // namespace

std::shared_ptr<KRBeacon> KRLocation::beacon() const { return objectForKey<KRBeacon>(QStringLiteral("beacon")); }

// A stored latitude of 151.2 with longitude -33.9 fails the check, as 151.2 is above 90, and comes
// back as latitude -33.9, longitude 151.2. The swapped pair is not checked again.
KRCoordinate KRLocation::locationCoordinates() const
{
    const double latitude = doubleForKey(QStringLiteral("latitude"));
    const double longitude = doubleForKey(QStringLiteral("longitude"));
    if (isValidCoordinate(latitude, longitude))
        return {latitude, longitude};
    return {longitude, latitude};
}

// Stores the pair as given; validity is looked at on reading, in locationCoordinates.
void KRLocation::setLocationCoordinates(const KRCoordinate& c)
{
    setValue(c.latitude, QStringLiteral("latitude"));
    setValue(c.longitude, QStringLiteral("longitude"));
}

KRObjectPtr KRLocation::calendarItem() const
{
    if (auto t = objectForKey(QStringLiteral("task")))
        return t;
    return objectForKey(QStringLiteral("event"));
}

// The kind is found by dynamic cast, so subclasses of events and tasks use the link of their base
// class.
void KRLocation::setCalendarItem(const KRObjectPtr& item)
{
    if (!item) {
        setObject(nullptr, QStringLiteral("event"));
        setObject(nullptr, QStringLiteral("task"));
    } else if (std::dynamic_pointer_cast<KRCalEvent>(item)) {
        setObject(item, QStringLiteral("event"));
    } else if (std::dynamic_pointer_cast<KRCalTask>(item)) {
        setObject(item, QStringLiteral("task"));
    } else {
        qWarning().noquote() << QStringLiteral("[KRLocation setCalendarItem:]  Unexpected class type: %1").arg(item->entityName());
    }
}

// Tells calendarStoreWillSave whose records to mark. Unlike calendarItem it also knows contexts,
// and puts them first.
KRObjectPtr KRLocation::associatedItem() const
{
    if (auto c = objectForKey(QStringLiteral("context")))
        return c;
    return calendarItem();
}

bool KRLocation::locationMonitoringIsActive() const
{
    // Asked before anything else, so that not even a beacon keeps the alarm of a completed task or
    // of a template alive.
    if (auto task = objectForKey<KRCalTask>(QStringLiteral("task")))
        if (task->isCompleted() || std::dynamic_pointer_cast<KRCalTaskTemplate>(task))
            return false;
    // A beacon is enough by itself: coordinates, radius and proximity are not consulted.
    if (beacon())
        return true;
    const KRCoordinate c = locationCoordinates();
    // Both coordinates default to 0, so the pair 0, 0 counts as no position; one of them may be 0,
    // as in 0, 10. A radius above 0 and a chosen proximity are needed as well.
    return !(c.latitude == 0.0 && c.longitude == 0.0) && locationNotificationRadius() > 0.0 && proximity() != 0;
}

// Tests for >= 0, so a title that is nothing but an address counts too, although
// parsedTitleFromLocationTitle has no title to give for it.
bool KRLocation::canParseAddress() const { return findAddress(title(), "canParseAddress").start >= 0; }

QString KRLocation::parsedTitleFromLocationTitle() const
{
    const QString t = title();
    const AddressMatch m = findAddress(t, "parsedTitleFromLocationTitle");
    // Covers both no address (-1) and an address at the very start (0), where no title precedes
    // it. In "Cafe 12 Main Street" the address starts at 5, so the first 4 characters, "Cafe", are
    // the title.
    if (m.start <= 0)
        return {};
    // The character just before the address (a blank or a separator) is dropped.
    return t.left(m.start - 1);
}

QString KRLocation::parsedAddressFromLocationTitle() const
{
    const QString t = title();
    const AddressMatch m = findAddress(t, "parsedAddressFromLocationTitle");
    return m.start < 0 ? QString() : t.mid(m.start, m.length);
}

namespace {
std::mutex g_parserMutex;
KRLocation::LocationPropertiesParser g_parser; // guarded by g_parserMutex
} // namespace

// The parser is replaced under the lock locationProperties copies it with, so a reader gets the
// old one or the new one whole.
void KRLocation::setLocationPropertiesParser(LocationPropertiesParser parser)
{
    std::lock_guard lock(g_parserMutex);
    g_parser = std::move(parser);
}

// Unlike findAddress it keeps each match and gives no warning, since a longer text may well hold
// several addresses.
QStringList KRLocation::postalAddresses(const QString& text)
{
    QStringList out;
    auto it = postalAddressPattern().globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(0);
    return out;
}

// Tries the forms in a fixed order: the installed parser, whose answer is final even when empty;
// then two or more lines; then one line with braces or brackets; and last the whole text as title.
QVariantMap KRLocation::locationProperties(const QString& text)
{
    LocationPropertiesParser parser;
    {
        // The parser is copied under the lock and called after its release. A parser that itself
        // called setLocationPropertiesParser would otherwise wait for this mutex forever.
        std::lock_guard lock(g_parserMutex);
        parser = g_parser;
    }
    if (parser)
        return parser(text);
    QVariantMap props;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return props;
    // A pair in brackets, latitude first, each with an optional minus sign and decimal part.
    static const QRegularExpression coordinates(QStringLiteral("\\[\\s*(-?\\d+(?:\\.\\d+)?)\\s*,\\s*(-?\\d+(?:\\.\\d+)?)\\s*\\]"));
    // Title, then "{description}", then "[coordinates]". "Cafe {12 Main Street} [48.1, 11.5]"
    // gives "Cafe", "12 Main Street" and 48.1, 11.5. The title itself can hold neither "{" nor
    // "[".
    static const QRegularExpression oneLine(QStringLiteral("^([^{\\[]*?)\\s*(?:\\{([^}]*)\\})?\\s*(\\[[^\\]]*\\])?$"));
    // Text without a readable pair yields the default 0, 0, which locationMonitoringIsActive takes
    // as no position.
    auto coordinateValue = [](const QString& part) {
        const auto m = coordinates.match(part);
        KRCoordinate c;
        if (m.hasMatch())
            c = {m.captured(1).toDouble(), m.captured(2).toDouble()};
        return QVariant::fromValue(c);
    };
    const QStringList lines = trimmed.split(QLatin1Char('\n'));
    // Several lines are read by position: title, description, coordinates. A missing third line
    // gives 0, 0, and lines after the third are ignored.
    if (lines.size() >= 2) {
        props.insert(QStringLiteral("title"), lines[0].trimmed());
        props.insert(QStringLiteral("locationDescription"), lines[1].trimmed());
        props.insert(QStringLiteral("coordinates"), coordinateValue(lines.size() > 2 ? lines[2] : QString()));
        return props;
    }
    const auto m = oneLine.match(trimmed);
    // Both parts are optional in the pattern, so plain text matches it too; something in braces or
    // brackets must be there for this form to count. The test for "{" lets "Cafe {}" through, with
    // an empty description.
    if (m.hasMatch() && (m.capturedLength(2) > 0 || m.capturedLength(3) > 0 || trimmed.contains(QLatin1Char('{')))) {
        props.insert(QStringLiteral("title"), m.captured(1).trimmed());
        props.insert(QStringLiteral("locationDescription"), m.captured(2).trimmed());
        props.insert(QStringLiteral("coordinates"), coordinateValue(m.captured(3)));
        return props;
    }
    // The other two keys stay absent here, and locationForEKLocation then leaves those fields at
    // their defaults.
    props.insert(QStringLiteral("title"), trimmed);
    return props;
}

// The new place is inserted into the store but linked to no item; linking it, for instance with
// setCalendarItem, is left to the caller.
std::shared_ptr<KRLocation> KRLocation::locationForEKLocation(const QString& text, KRModelStore* store)
{
    if (text.isEmpty() || !store)
        return nullptr;
    auto location = store->insertNewObjectOfType<KRLocation>();
    if (!location)
        return nullptr;
    const QVariantMap props = locationProperties(text);
    // Text made of blanks alone, or a parser that recognises nothing, ends here: the raw text is
    // kept as the title.
    if (props.isEmpty()) {
        location->setTitle(text);
        return location;
    }
    location->setTitle(props.value(QStringLiteral("title")).toString());
    // Fields are written only for keys the parser gave, so an absent part causes no change of its
    // attribute.
    if (props.contains(QStringLiteral("locationDescription")))
        location->setLocationDescription(props.value(QStringLiteral("locationDescription")).toString());
    if (props.contains(QStringLiteral("coordinates")))
        location->setLocationCoordinates(props.value(QStringLiteral("coordinates")).value<KRCoordinate>());
    return location;
}

// Both sync hooks below ask this first: a place belonging to a stored occurrence gets no records
// of its own and marks none.
bool KRLocation::isOfStoredOccurrence() const
{
    return std::dynamic_pointer_cast<KRCalEventOccurrence>(objectForKey(QStringLiteral("event"))) != nullptr;
}

// Looks at the calendar item before the context, the reverse of associatedItem. An item without a
// calendar gives no accounts, and the context is then not asked. runSaveProcessing still drops
// ignored accounts and those that don't support the class.
std::vector<std::shared_ptr<KRSyncAccount>> KRLocation::syncAccountsToCreateRecordsForOnInsert() const
{
    if (isOfStoredOccurrence())
        return {};
    if (KRObjectPtr item = calendarItem()) {
        auto calendar = item->objectForKey<KRCalCalendar>(QStringLiteral("calendar"));
        return calendar ? calendar->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>{};
    }
    if (auto context = objectForKey<KRContext>(QStringLiteral("context")))
        return context->syncAccounts();
    return {};
}

bool KRLocation::shouldUpdateSyncInfoRecordsOnSave() const
{
    if (isOfStoredOccurrence())
        return false;
    return krmodel::changedOutsideIgnoreSet(this, {});
}

// Run by KRModelStore::runSaveProcessing ahead of the actual save, so the marks set on the owner's
// records are written together with the place.
void KRLocation::calendarStoreWillSave(KRModelStore* store)
{
    if (isDeleted() || !store)
        return;
    KRObjectPtr item = associatedItem();
    if (!item || item->isDeleted() || !dynamic_cast<KRSyncableObjectProtocol*>(item.get()))
        return;
    // A change of the place is a change of its item for every account that syncs the item; the
    // account whose own sync made the change is left alone.
    bool changedByIgnoredAccount = false;
    const platform::TimeValue now = platform::currentTime();
    for (auto& record : krmodel::syncInfoOf(item.get())) {
        auto account = record->account();
        // An ignored account's record stays untouched, but the loop goes on, because other
        // accounts may sync the same item.
        if (store->ignoresAccount(account.get())) {
            changedByIgnoredAccount = true;
            continue;
        }
        // Services that send the location inside the item (no records of locations) send the item again.
        if (store->currentAction() != KRModelStore::SavingAfterMerge && (!account || !account->supportsClass(QStringLiteral("KRLocation")))) {
            // Also reached for a record that has no account. After a merge no record is marked
            // here.
            record->setNeedsSync(true);
            record->setLastModified(now);
        }
    }
    // A change that concerns an ignored account ends here, before the meeting sequence is raised.
    if (changedByIgnoredAccount)
        return;
    auto event = std::dynamic_pointer_cast<KRCalEvent>(item);
    // Only a new title of the place raises the sequence; moved coordinates or another radius
    // don't. Events of class KRCalEventEK are left out.
    if (event && !std::dynamic_pointer_cast<KRCalEventEK>(event) && keyChanged(QStringLiteral("title"))) {
        // Counts from the committed value, not the current one, so running the hook again before
        // the save can't raise it twice: committed 3 gives 4 each time. A null counts as 0 and
        // gives 1.
        const QVariant committed = event->committedValueForKey(QStringLiteral("meetingSequence"));
        const qint64 last = isNullMarker(committed) ? 0 : committed.toLongLong();
        event->setValue(last + 1, QStringLiteral("meetingSequence"));
    }
}

// Suspended bookkeeping skips the deletion records only; the base class gets its turn in either
// case, and after them.
void KRLocation::prepareForDeletion()
{
    if (!deletionBookkeepingSuspended())
        krmodel::writeDeletedItemRecords(this, false, false);
    KRCalStoreObject::prepareForDeletion();
}

// Deleting a place cascades to its sync records, while the links to its owners are merely cleared.
// Each inverse name given here has to agree with the one the other entity declares, as "beacon"
// and "locations" do between this entity and KRBeacon.
void KRLocation::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("KRLocation"))
        .factory<KRLocation>()
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("locationDescription"), AttributeType::String)
        .attribute(QStringLiteral("latitude"), AttributeType::Double, krmodel::withDefault(0.0))
        .attribute(QStringLiteral("longitude"), AttributeType::Double, krmodel::withDefault(0.0))
        .attribute(QStringLiteral("locationNotificationRadius"), AttributeType::Double, krmodel::withDefault(0.0))
        .attribute(QStringLiteral("proximity"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("enable"), AttributeType::Boolean, krmodel::withDefault(false))
        // Beacons are shared between places: only the link goes.
        .toOne(QStringLiteral("beacon"), QStringLiteral("KRBeacon"), QStringLiteral("locations"), DeleteRule::Nullify)
        .toOne(QStringLiteral("event"), QStringLiteral("KRCalEvent"), QStringLiteral("locations"), DeleteRule::Nullify)
        .toOne(QStringLiteral("task"), QStringLiteral("KRCalTask"), QStringLiteral("locations"), DeleteRule::Nullify)
        .toOne(QStringLiteral("context"), QStringLiteral("KRContext"), QStringLiteral("locations"), DeleteRule::Nullify)
        .toOne(QStringLiteral("savedFilter"), QStringLiteral("SavedFilter"), QStringLiteral("locations"), DeleteRule::Nullify)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRLocationSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade)
        .dependentKey(QStringLiteral("locationCoordinates"), {QStringLiteral("latitude"), QStringLiteral("longitude")});
    // Bookmarks and recent places are sub-entities, so they have all attributes of KRLocation, and
    // a fetch of places that includes sub-entities returns them too.
    b.entity(QStringLiteral("KRLocationBookmark"), QStringLiteral("KRLocation"))
        .factory<KRLocationBookmark>()
        .attribute(QStringLiteral("uid"), AttributeType::String);
    b.entity(QStringLiteral("KRLocationRecent"), QStringLiteral("KRLocation")).factory<KRLocationRecent>();
    // Beacons are defined from here because KRModel::buildModel calls KRLocation but not KRBeacon.
    KRBeacon::defineEntities(b);
}

// ---- Bookmarks ----

void KRLocationBookmark::awakeFromInsert()
{
    KRLocation::awakeFromInsert();
    // An identifier that is already set is kept.
    if (uid().isEmpty())
        setPrimitiveValue(KRAbstractSyncInfo::generateUuidString(), QStringLiteral("uid"));
}

// Called through calendarStoreWillInsert during the save. As the bookmark reports no accounts of
// its own, runSaveProcessing adds no second set of records after this one.
void KRLocationBookmark::insertedRelatedDataChangeAction()
{
    KRModelStore* s = store();
    if (!s)
        return;
    for (auto& account : krmodel::allSyncAccounts(this))
        if (!s->ignoresAccount(account.get()) && account->supportsClass(QStringLiteral("KRLocationBookmark")))
            account->addSyncInfoForObject(self(), 1);
}

// ---- Beacons ----

std::vector<std::shared_ptr<KRSyncAccount>> KRBeacon::syncAccountsToCreateRecordsForOnInsert() const
{
    // A beacon may serve places of several calendars, so no single owner could name its accounts.
    return krmodel::allSyncAccounts(this);
}

// Linking a beacon to another place, or changing its records, is no change of the beacon itself
// and must not send it again.
bool KRBeacon::shouldUpdateSyncInfoRecordsOnSave() const
{
    static const QSet<QString> ignored{QStringLiteral("locations"), QStringLiteral("syncInfo")};
    return krmodel::changedOutsideIgnoreSet(this, ignored);
}

void KRBeacon::prepareForDeletion()
{
    if (!deletionBookkeepingSuspended())
        krmodel::writeDeletedItemRecords(this, false, false);
    KRCalStoreObject::prepareForDeletion();
}

void KRBeacon::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("KRBeacon"))
        .factory<KRBeacon>()
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("proximityUUID"), AttributeType::String)
        .attribute(QStringLiteral("beaconMajor"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("beaconMinor"), AttributeType::Integer64, krmodel::withDefault(0))
        .toMany(QStringLiteral("locations"), QStringLiteral("KRLocation"), QStringLiteral("beacon"), DeleteRule::Nullify)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRBeaconSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade);
}
