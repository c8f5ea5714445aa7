/*
 * Decides what each kind of account may sync and keeps the records that tie calendars, projects,
 * contexts and items to an account. The account pane's choices arrive as rows, become
 * relationships of the account, and then lead to records being made for what was chosen and
 * removed for what was not. Large attaches avoid building objects: IDs are read from the store,
 * new records are gathered as plain rows in PlainRecords and written together, and smaller or
 * special cases go through makeSyncInfoForObject. A batch counter shared by all accounts triggers
 * saves along the way. The subclasses supply the supported classes, container identifiers, sign-in
 * checks and resource folders of their services.
 */
#include "model/KRSyncAccount.h"
#include "platform/StaticInit.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRDerivedColumns.h"
#include "model/KRModelStore.h"
#include "model/KRProject.h"

#include "model/KRCalAttendee.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"

#include "common/caches/KRCache.h"
#include "common/encoding/Encodings.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "platform/time/TimeValue.h"
#include "model/KRModelSupport.h"
#include "objectstore/InsertRows.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

using namespace objectstore;
using namespace Qt::StringLiterals;

namespace {

// Objects handled by addSyncInfoForObjects since the last reset, shared by every account.
std::atomic<int> g_batchCounter{0};
// Counts the saves that the batch counter has triggered, both on the object path and on the
// plain-row path. Nothing here sets it back to zero, so intermediateSaveCount gives a total for
// the process and a reader has to compare two readings.
std::atomic<int> g_intermediateSaves{0};

std::mutex g_keyMutex;
QString g_testKey; // guarded by g_keyMutex

// From this many objects on, one read of all of the account's records (or of all the items'
// children) beats one read per object.
constexpr size_t kIndexedBatchSize = 64;
// Objects per IN list of a fetch.
constexpr size_t kFetchChunkSize = 500;

// Keys of one choice row from the account pane. kUid serves twice: it is also the name of the
// record attribute that holds the service's identifier, so changing its text would affect the
// plain rows and the removal code too.
const QString kObjectID = QStringLiteral("objectID");
const QString kSelected = QStringLiteral("selected");
const QString kUid = QStringLiteral("uid");

// Wraps the whole list in one variant, so that it fills a single %@ of a predicate such as
// "calendar in %@" instead of spreading over several arguments.
QVariant objectsArgument(const ObjectList& objects) { return QVariant::fromValue(objectVariantList(objects)); }

// A vector of pointers to a derived class does not convert to ObjectList by itself, so the
// pointers are copied one by one. The objects are shared, not duplicated.
template <class T> ObjectList asObjects(const std::vector<std::shared_ptr<T>>& list)
{
    return ObjectList(list.begin(), list.end());
}

// The object a choice row names in the account's store; null when it is gone.
ObjectPtr rowObject(KRModelStore* store, const QVariantMap& row)
{
    const QVariant id = row.value(kObjectID);
    // A row may carry its object either as an ObjectID or as the text of its URI. The ID is tried
    // first, and when it finds nothing the text form still gets its turn.
    if (!store || !id.isValid() || id.isNull())
        return nullptr;
    if (id.canConvert<ObjectID>())
        if (auto o = store->objectWithID(id.value<ObjectID>()))
            return o;
    return store->objectWithURI(id.toString());
}

} // namespace

// Gives the key for the account's stored credentials: the test key while one is set, otherwise the
// application's identifier. The inner block releases the lock before the identifier is asked for.
// Text encrypted under one key has to be decrypted under the same one, so a change of key makes
// credentials already stored unreadable.
QString KRSyncAccount::credentialKey()
{
    {
        std::lock_guard lock(g_keyMutex);
        if (!g_testKey.isEmpty())
            return g_testKey;
    }
    return KRDefaultKeys::appSpecificIdentifier();
}

// Setting an empty key goes back to the application's identifier, because credentialKey ignores an
// empty test key.
void KRSyncAccount::setCredentialKeyForTesting(const QString& key)
{
    std::lock_guard lock(g_keyMutex);
    g_testKey = key;
}

// Reads an encrypted attribute as clear text. An attribute that was never set and one that fails
// to decrypt both come back empty, so a caller cannot tell them apart by the result; only the
// failure leaves a line in the log.
QString KRSyncAccount::decrypted(const QString& key) const
{
    const QString stored = stringForKey(key);
    // Never set (an account not signed in yet): nothing to decrypt, nothing to report.
    if (stored.isNull())
        return QString(u""_s);
    if (auto clear = AESCrypt::AES256DecryptWithKey(stored, credentialKey()))
        return *clear;
    KR_LOG_ERROR(QStringLiteral("Decrypting Failed for KRSyncAccount: %1").arg(safeDescription()));
    return QString(u""_s);
}

// Stores a value in encrypted form only. A null value clears the attribute, and so does a failed
// encryption, which means the previous credential is lost in that case rather than kept. An empty
// string that is not null is encrypted like any other text.
void KRSyncAccount::setEncrypted(const QString& value, const QString& key)
{
    if (value.isNull()) {
        setValue(QVariant(), key);
        return;
    }
    const QString encrypted = AESCrypt::AES256EncryptWithKey(value, credentialKey());
    if (encrypted.isNull()) {
        // Never fall back to the clear text.
        KR_LOG_ERROR(QStringLiteral("Encrypting Failed for KRSyncAccount: %1").arg(safeDescription()));
        setValue(QVariant(), key);
        return;
    }
    setValue(encrypted, key);
}

QString KRSyncAccount::titleOrType() const
{
    const QString t = title();
    return t.isEmpty() ? serviceTitle() : t;
}

// Builds the label "service: account" from the first of these that has text: the title, the user
// name, a placeholder. A user name of 25 characters shows its first 20 and an ellipsis, while one
// of exactly 20 is shown whole.
QString KRSyncAccount::titleWithAccountName() const
{
    QString name = title();
    if (name.isEmpty()) {
        const QString user = username();
        constexpr int kShownCharacters = 20;
        if (user.isEmpty())
            name = platform::strings::localizedString(QStringLiteral("<account not yet setup>"));
        else if (user.size() > kShownCharacters)
            name = QStringLiteral("%1…").arg(user.left(kShownCharacters));
        else
            name = user;
    }
    // Both values go into one arg call, which fills the two places in a single pass. A title that
    // happens to contain "%2" is therefore shown as typed and not filled in.
    return QStringLiteral("%1: %2").arg(shortTitle(), name);
}

// The description used in log lines. It reads neither the user name nor the password, and it must
// stay that way because decrypted and setEncrypted log it when a credential cannot be handled;
// decrypting from here would lead back into the same failure.
QString KRSyncAccount::safeDescription() const
{
    auto date = [this](const QString& key) {
        const QVariant v = valueForKey(key);
        return v.isNull() ? QStringLiteral("none") : platform::toQDateTime(dateForKey(key)).toString(Qt::ISODate);
    };
    return QStringLiteral("<%1 %2> { title: \"%3\", enabled: %4, automaticSyncEnabled: %5, firstTimeSync: %6, lastFullSyncDate: %7 }")
        .arg(entityName(), uriRepresentation().toString(), title())
        .arg(enabled())
        .arg(automaticSyncEnabled())
        .arg(firstTimeSync())
        .arg(date(QStringLiteral("lastFullSyncDate")));
}

// Runs for each save of the account and does nothing of its own during a migration. A changed user
// name means another account at the service, so firstTimeSync is raised again. A new account that
// already has a user name counts as changed, and so starts with the flag raised.
void KRSyncAccount::willSave()
{
    KRCalStoreObject::willSave();
    if (KRModelStore::MigrationIsInProgress())
        return;
    if (!isDeleted() && userNameChanged())
        setPrimitiveValue(true, QStringLiteral("firstTimeSync"));
    if (isInserted() || isDeleted()) {
        // Only a new or deleted account is announced, not an edited one. The lambda captures
        // nothing, so it can run later on the main queue even if this account is gone by then.
        auto post = [] { platform::NotificationCenter::defaultCenter().post(KRSyncAccountSavedOrDeletedNotification); };
        if (platform::dispatch::isMainThread())
            post();
        else
            platform::dispatch::mainQueue().async(post);
    }
}

// The one key asked about: listing every changed value would list the account's whole (and, while
// records are being made, growing) to-many of records on every save.
bool KRSyncAccount::userNameChanged() const { return storedValueChanged(QStringLiteral("usernameEncrypted")); }

// Compares the current value of one key with the last committed one. An inserted object has
// nothing committed, so any value that is not null counts as a change. The comparison is made on
// text, which suits string attributes; encrypted ones are compared in their stored form, without
// decrypting.
bool KRSyncAccount::storedValueChanged(const QString& key) const
{
    const QVariant now = primitiveValueForKey(key);
    if (isInserted())
        return !now.isNull();
    // The committed side may use a marker object for null. It is turned into a plain null first,
    // as its text would otherwise be compared with the current value.
    QVariant before = committedValueForKey(key);
    if (objectstore::isNullMarker(before))
        before = QVariant();
    // Null and empty both turn into the same text, so being null is compared separately. Going
    // from null to an empty string is a change.
    return now.isNull() != before.isNull() || now.toString() != before.toString();
}

std::vector<std::shared_ptr<KRCalCalendar>> KRSyncAccount::calendarsToSync() const
{
    return objectsForKey<KRCalCalendar>(QStringLiteral("calendarsToSync"));
}

std::vector<std::shared_ptr<KRProject>> KRSyncAccount::projects() const
{
    return objectsForKey<KRProject>(QStringLiteral("projects"));
}

std::vector<std::shared_ptr<KRAbstractSyncInfo>> KRSyncAccount::syncInfo() const
{
    return objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo"));
}

std::shared_ptr<KRCalCalendar> KRSyncAccount::defaultTaskCalendar() const
{
    return objectForKey<KRCalCalendar>(QStringLiteral("defaultTaskCalendar"));
}

void KRSyncAccount::setDefaultTaskCalendar(const std::shared_ptr<KRCalCalendar>& c)
{
    setObject(c, QStringLiteral("defaultTaskCalendar"));
}

std::shared_ptr<KRCalCalendar> KRSyncAccount::defaultNotesCalendar() const
{
    return objectForKey<KRCalCalendar>(QStringLiteral("defaultNotesCalendar"));
}

void KRSyncAccount::setDefaultNotesCalendar(const std::shared_ptr<KRCalCalendar>& c)
{
    setObject(c, QStringLiteral("defaultNotesCalendar"));
}

// Compares by object ID as well as by pointer, so another object standing for the same stored
// account also matches. Null matches no account.
bool KRSyncAccount::isThisAccount(const ManagedObject* other) const
{
    return other && (other == this || other->isObjectIDEqualTo(this));
}

// ---- What an account may sync ----

bool KRSyncAccount::canAddCalendar(const KRCalCalendar* calendar) const
{
    // The base rule, which the Toodledo and Google Tasks kinds narrow before calling it. Calendars
    // of the KRCalCalendarEK class are refused first, then those of internal type; the remaining
    // tests look at the accounts already linked and at the internal ID.
    if (!calendar || dynamic_cast<const KRCalCalendarEK*>(calendar))
        return false;
    const QString type = calendar->type();
    if (type == KRCalCalendarTypeInternal)
        return false;
    // A subscription calendar is accepted only when this account is already among its accounts, so
    // it cannot be added to a second one.
    const auto others = calendar->syncAccounts();
    if (type == KRCalCalendarTypeSubscription)
        if (std::none_of(others.begin(), others.end(), [this](const auto& a) { return isThisAccount(a.get()); }))
            return false;
    // One calendar is never synced by two accounts for the same kind of item.
    static const QStringList itemKinds{QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"), QStringLiteral("KRCalNote")};
    // Only the kinds both accounts take can clash. If this account takes tasks and events and
    // another linked account takes events, the calendar is refused; if the other takes notes
    // alone, both may have it.
    QStringList mine;
    for (const QString& kind : itemKinds)
        if (supportsClass(kind))
            mine << kind;
    for (const auto& other : others) {
        if (isThisAccount(other.get()))
            continue;
        for (const QString& kind : mine)
            if (other->supportsClass(kind))
                return false;
    }
    // Internal calendars hold one kind of item each: 0 needs an account that takes tasks, 1 one
    // that takes notes, and any other internal ID is refused.
    if (auto* internal = dynamic_cast<const KRInternalCalendar*>(calendar)) {
        if (internal->internalID() == 0)
            return supportsClass(QStringLiteral("KRCalTask"));
        if (internal->internalID() == 1)
            return supportsClass(QStringLiteral("KRCalNote"));
        return false;
    }
    return true;
}

namespace {

// The shared half of validateDefaultTaskCalendar / validateDefaultNotesCalendar.
std::shared_ptr<KRCalCalendar> validDefaultCalendar(KRSyncAccount& account, const std::shared_ptr<KRCalCalendar>& current,
                                                    int internalID, const QString& titleKey)
{
    // Picks a default calendar in a fixed order: the current one if it is synced, then a synced
    // internal calendar with the wanted ID, then the current one although it is not synced, and
    // last a newly made calendar. Null is returned only when no calendar can be made, and then the
    // callers leave the default as it is.
    const auto synced = account.calendarsToSync();
    if (current && std::any_of(synced.begin(), synced.end(), [&](const auto& c) { return c->isObjectIDEqualTo(current.get()); }))
        return current;
    // Starting from the current calendar makes it the fallback when the loop finds nothing. The
    // loop does not stop at a match, so of several matching calendars the last one is taken.
    std::shared_ptr<KRCalCalendar> found = current;
    for (const auto& c : synced)
        if (auto internal = std::dynamic_pointer_cast<KRInternalCalendar>(c); internal && internal->internalID() == internalID)
            found = internal;
    if (found)
        return found;
    KRModelStore* store = KRModelStore::storeReferenceForContext(account.managedObjectContext());
    auto made = store ? store->insertNewObjectOfType<KRInternalCalendar>() : nullptr;
    if (!made)
        return nullptr;
    made->setTitle(QStringLiteral("%1 (%2)").arg(platform::strings::localizedString(titleKey), account.shortTitle()));
    made->setColor(QColor(Qt::black));
    // This type differs from KRCalCalendarTypeInternal, which canAddCalendar refuses outright, so
    // a calendar made here can still pass that test.
    made->setType(KRCalCalendarTypeInternalForSyncAccount);
    made->setInternalID(internalID);
    made->setReadOnly(false);
    // Linking from the calendar's side is enough: syncAccounts is declared as the inverse of the
    // account's calendarsToSync.
    made->addObject(account.self(), QStringLiteral("syncAccounts"));
    return made;
}

} // namespace

// Internal ID 0 stands for tasks here, as in canAddCalendar. The relationship is written only when
// the chosen calendar differs, so checking a default that already holds does not mark the account
// as changed.
void KRSyncAccount::validateDefaultTaskCalendar()
{
    auto c = validDefaultCalendar(*this, defaultTaskCalendar(), 0, QStringLiteral("Default Task Calendar"));
    if (c && !c->isObjectIDEqualTo(defaultTaskCalendar().get()))
        setDefaultTaskCalendar(c);
}

// The same check for notes, with internal ID 1.
void KRSyncAccount::validateDefaultNotesCalendar()
{
    auto c = validDefaultCalendar(*this, defaultNotesCalendar(), 1, QStringLiteral("Default Notes Calendar"));
    if (c && !c->isObjectIDEqualTo(defaultNotesCalendar().get()))
        setDefaultNotesCalendar(c);
}

// ---- Choices of the account pane ----

void KRSyncAccount::_generateCalendarsToSyncWithCalendars(const QVariantList& rows, const CalendarChoiceBlock& block)
{
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    if (!store)
        return;
    KR_LOG_AREA(KRLoggingSync, KRLogLevel::Verbose, QStringLiteral("_generateCalendarsToSyncWithCalendars: %1 rows").arg(rows.size()));
    // The new list is gathered from three sources: internal calendars already synced, the selected
    // rows and the two default calendars. The same calendar can come from more than one of them,
    // so addChosen compares object IDs and also drops null, which rowObject gives for a calendar
    // that is gone.
    ObjectList chosen;
    auto addChosen = [&](const ObjectPtr& c) {
        if (c && std::none_of(chosen.begin(), chosen.end(), [&](const ObjectPtr& o) { return o->isObjectIDEqualTo(c.get()); }))
            chosen.push_back(c);
    };
    // Internal calendars that are already synced enter the list before the rows are looked at, so
    // they stay linked even when no row mentions them.
    for (const auto& c : calendarsToSync())
        if (std::dynamic_pointer_cast<KRInternalCalendar>(c))
            addChosen(c);
    QStringList unselected;
    ObjectList toRemove;
    for (const QVariant& r : rows) {
        const QVariantMap row = r.toMap();
        const ObjectPtr calendar = rowObject(store, row);
        if (row.value(kSelected).toBool()) {
            addChosen(calendar);
            continue;
        }
        // The uid of an unselected row is noted even when its calendar no longer exists here,
        // because the block may need to remember the refusal under the service's identifier.
        if (const QString uid = row.value(kUid).toString(); !uid.isEmpty())
            unselected << uid;
        if (calendar)
            toRemove.push_back(calendar);
    }
    addChosen(defaultTaskCalendar());
    addChosen(defaultNotesCalendar());
    // The links are set before the defaults are validated, because validation looks for its
    // candidates in calendarsToSync and may add a new internal calendar to it.
    setObjects(chosen, QStringLiteral("calendarsToSync"));
    validateDefaultTaskCalendar();
    validateDefaultNotesCalendar();

    // Calendars this account has not sent yet: no record of this account, or one without a uid.
    ObjectList unsent;
    // The list is read again instead of using the gathered one, so that a default calendar made
    // during validation gets its records as well.
    for (const auto& c : calendarsToSync()) {
        auto record = store->syncInfoForItem(c, self());
        if (!record || record->uid().isEmpty())
            unsent.push_back(c);
    }
    // New records are made before old ones are removed. The counter is not reset, so objects
    // handled earlier still count towards the next save. Whether removal leaves tombstones is up
    // to the account kind.
    addSyncInfoForCalendarsAndTheirChildren(unsent, false);
    removeSyncInfoForCalendarsAndTheirChildren(toRemove, _generateDeletedItemOnRemovalOfCalendarFromSync());
    // The block runs before this method returns and sees the final list. A caller may therefore
    // capture its own locals or this, and finds both the links and the records already updated.
    if (block) {
        std::vector<std::shared_ptr<KRCalCalendar>> calendars;
        for (const auto& c : calendarsToSync())
            calendars.push_back(c);
        block(store, calendars, unselected);
    }
}

namespace {

// Splits choice rows into the chosen and the other objects; rows whose object is gone are skipped.
std::pair<ObjectList, ObjectList> splitRows(KRModelStore* store, const QVariantList& rows)
{
    // Selected rows go to the first list and the others to the second, both in row order. A row
    // whose selected entry is absent counts as not selected.
    ObjectList chosen, others;
    for (const QVariant& r : rows) {
        const QVariantMap row = r.toMap();
        if (auto o = rowObject(store, row))
            (row.value(kSelected).toBool() ? chosen : others).push_back(o);
    }
    return {chosen, others};
}

} // namespace

void KRSyncAccount::saveProjectsToSync(const QVariantList& rows)
{
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    if (!store)
        return;
    // The selected projects replace the whole relationship, so a project with no row is unlinked
    // too, although only projects with an unselected row have their records removed here. Adding
    // moves the projects' tasks to the account's default task calendar, and removing moves them to
    // the built-in one. Everything is saved at the end.
    auto [chosen, others] = splitRows(store, rows);
    setObjects(chosen, QStringLiteral("projects"));
    addSyncInfoForProjectsAndTheirChildren(chosen, KRNeedsSyncKeep, false);
    removeSyncInfoForProjectsAndTheirChildren(others, true);
    store->saveChanges();
}

void KRSyncAccount::saveContextsToSync(const QVariantList& rows)
{
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    if (!store)
        return;
    // Works like saveProjectsToSync, but contexts have no children to follow, so only their own
    // records are made or removed.
    auto [chosen, others] = splitRows(store, rows);
    setObjects(chosen, QStringLiteral("contexts"));
    addSyncInfoForObjects(chosen, KRNeedsSyncKeep, false);
    removeSyncInfoForObjects(others, true);
    store->saveChanges();
}

// ---- Sync records ----

int KRSyncAccount::batchCounter() { return g_batchCounter.load(); }
int KRSyncAccount::intermediateSaveCount() { return g_intermediateSaves.load(); }

// This account's records by the object they stand for. One read of the account's records (its
// to-many, kept up to date in memory as records are made) replaces one read of each object's
// records; the sources are held so that their identity lasts while the index does.
struct KRSyncAccount::RecordIndex {
    // Keyed by address, which is quick but meaningful only within one context and only while the
    // source object lives; the first half of each value keeps it alive.
    std::unordered_map<const ManagedObject*, std::pair<ObjectPtr, std::shared_ptr<KRAbstractSyncInfo>>> bySource;

    explicit RecordIndex(const KRSyncAccount& account)
    {
        // Records marked deleted or without a source are left out. When two records name the same
        // source the first one read is kept, since emplace does not overwrite.
        for (auto& record : account.syncInfo())
            if (auto source = record->sourceObject(); source && !record->isDeleted())
                bySource.emplace(source.get(), std::make_pair(source, record));
    }
    std::shared_ptr<KRAbstractSyncInfo> find(const ManagedObject* source) const
    {
        const auto it = bySource.find(source);
        return it == bySource.end() ? nullptr : it->second.second;
    }
};

namespace {
// A new record is flagged unless its maker clears the flag.
krmodel::RecordMark newRecordMark(unsigned needsSync)
{
    // Both the object path and the plain rows take their starting mark from here, so a new record
    // begins in the same state whichever way it is made.
    return needsSync == KRNeedsSyncClear ? krmodel::RecordMark::Settled : krmodel::RecordMark::Changed;
}
} // namespace

// For a single object no index is built; the object's own records are searched instead.
std::shared_ptr<KRAbstractSyncInfo> KRSyncAccount::addSyncInfoForObject(const KRObjectPtr& object, unsigned needsSync)
{
    return makeSyncInfoForObject(object, needsSync, nullptr);
}

// Finds this account's record of the object or makes one, then brings it up to date, so calling it
// again for the same object does not add a second record. Null means that the object is null, that
// the account does not want it, or that no record could be made for its class.
std::shared_ptr<KRAbstractSyncInfo> KRSyncAccount::makeSyncInfoForObject(const KRObjectPtr& object, unsigned needsSync, RecordIndex* index)
{
    if (!object || !wantsSyncInfoForObject(object))
        return nullptr;
    std::shared_ptr<KRAbstractSyncInfo> record;
    if (index) {
        record = index->find(object.get());
    } else {
        for (auto& r : krmodel::syncInfoOf(object.get()))
            if (isThisAccount(r->account().get())) {
                record = r;
                break;
            }
    }
    if (!record) {
        const QString recordClass = KRAbstractSyncInfo::syncInfoClassForObject(object.get());
        KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
        if (recordClass.isEmpty() || !store)
            return nullptr;
        record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->insertNewObjectOfType(recordClass));
        if (!record)
            return nullptr;
        // The mark is set as soon as the record exists, and the index learns of it at once. If the
        // same object comes twice in one batch, the second time finds this record.
        krmodel::markRecord(*record, newRecordMark(needsSync), platform::currentTime());
        if (index)
            index->bySource.emplace(object.get(), std::make_pair(object, record));
    }
    // The source before the account: a cloud record takes the object's own uid when it has one.
    record->setSourceObject(object);
    // The account is set only when it differs, so a record that was found is not changed
    // needlessly.
    if (!isThisAccount(record->account().get()))
        record->setAccount(self<KRSyncAccount>());
    record->setObjectType(object->entityName());
    // KRNeedsSyncKeep matches neither branch. An existing record then keeps its flag, and a new
    // one keeps the Changed mark it was given when made, so new objects are still sent.
    if (needsSync == KRNeedsSyncClear)
        record->setNeedsSync(false);
    else if (needsSync == KRNeedsSyncSet)
        record->setNeedsSync(true);
    // Only some entities have a syncAccounts relationship, so the model is asked first, and the
    // account is added only if it is not linked yet.
    if (object->entity().relationship(QStringLiteral("syncAccounts")) && !object->containsObject(shared_from_this(), QStringLiteral("syncAccounts")))
        object->addObject(shared_from_this(), QStringLiteral("syncAccounts"));
    // The hook runs last, when source, account and type are in place, and also for records that
    // existed before. What a subclass does in it must therefore bear repeating.
    didMakeSyncInfo(*record, object);
    return record;
}

// Returns the records found or made, in input order. Objects that got none leave no gap, so the
// result must not be matched to the input by position. With resettingCounter false the objects add
// to the count of earlier calls.
std::vector<std::shared_ptr<KRAbstractSyncInfo>> KRSyncAccount::addSyncInfoForObjects(const ObjectList& objects, unsigned needsSync,
                                                                                      bool resettingCounter)
{
    if (resettingCounter)
        g_batchCounter = 0;
    std::vector<std::shared_ptr<KRAbstractSyncInfo>> records;
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    std::optional<RecordIndex> index;
    // With 63 objects each one's own records are read; from 64 on, one index over the account's
    // records serves them all.
    if (objects.size() >= kIndexedBatchSize)
        index.emplace(*this);
    for (const auto& object : objects) {
        if (auto r = makeSyncInfoForObject(object, needsSync, index ? &*index : nullptr))
            records.push_back(std::move(r));
        // A save after every 501st object keeps one context's unsaved changes bounded.
        if (g_batchCounter.fetch_add(1) >= kBatchSaveThreshold) {
            // fetch_add returns the count before adding, so the object that finds the threshold
            // already reached is the one that saves and starts a new round. The counter moves for
            // objects that got no record too.
            g_batchCounter = 0;
            ++g_intermediateSaves;
            if (store)
                store->saveChanges();
            KR_LOG_AREA(KRLoggingSync, KRLogLevel::Info,
                        QStringLiteral("Adding Sync Info for objects - addSyncInfoForObjects %1").arg(g_batchCounter.load()));
        }
    }
    return records;
}

namespace {
// The relationships of an item whose members carry records of their own, in the order records
// are made; none for other objects.
const QStringList& childKeysOf(const KRObjectPtr& item)
{
    // The choice rests on the C++ class alone, so an object whose values have not been read can be
    // asked, and subclasses such as task templates get the list of their base. Only events have
    // exceptions and attendees.
    static const QStringList eventChildren{QStringLiteral("locations"), QStringLiteral("alarms"), QStringLiteral("exceptions"),
                                           QStringLiteral("attendees"), QStringLiteral("attachments")};
    static const QStringList taskChildren{QStringLiteral("locations"), QStringLiteral("alarms"), QStringLiteral("attachments")};
    static const QStringList noteChildren{QStringLiteral("attachments")};
    static const QStringList none;
    if (dynamic_cast<const KRCalEvent*>(item.get()))
        return eventChildren;
    if (dynamic_cast<const KRCalTask*>(item.get()))
        return taskChildren;
    if (dynamic_cast<const KRCalNote*>(item.get()))
        return noteChildren;
    return none;
}
} // namespace

// Goes one level down: children of children are not followed. A relationship the entity does not
// have is skipped, and a null item gives an empty list.
ObjectList KRSyncAccount::childrenOf(const KRObjectPtr& item)
{
    ObjectList out;
    if (!item)
        return out;
    for (const QString& key : childKeysOf(item))
        if (item->entity().relationship(key))
            for (auto& child : item->objectsForKey(key))
                out.push_back(child);
    return out;
}

ObjectList KRSyncAccount::childrenOfItems(const ObjectList& items)
{
    // Items by entity: each entity's child relationships are read for all its items at once.
    std::map<QString, ObjectList> byEntity;
    // Grouping lets the first object of each group answer for the others, since all of them share
    // one entity. The result follows entity names, not the order of the items.
    for (const auto& item : items)
        if (item)
            byEntity[item->entityName()].push_back(item);
    ObjectList out;
    for (const auto& [entityName, group] : byEntity) {
        KRModelStore* store = KRModelStore::storeReferenceForContext(group.front()->managedObjectContext());
        const auto first = std::dynamic_pointer_cast<KRCalStoreObject>(group.front());
        // Below 64 items of one entity, or without a store, reading each item's lists is simple
        // enough, and the bulk queries are left aside.
        if (!store || !first || group.size() < kIndexedBatchSize) {
            for (const auto& item : group)
                for (auto& child : childrenOf(std::dynamic_pointer_cast<KRCalStoreObject>(item)))
                    out.push_back(child);
            continue;
        }
        for (const QString& key : childKeysOf(first)) {
            const auto* rel = first->entity().relationship(key);
            if (!rel)
                continue;
            // When each child points back at one owner, the children can be fetched directly by
            // that owner. A many-to-many relationship, or one without an inverse, has no such
            // column to search by, so the owners' lists are prefetched and walked instead.
            const auto* inverse = rel->inverseRelationship();
            if (!rel->isToMany() || !inverse || inverse->isToMany() || !rel->destinationEntity()) {
                // Every item's list and its members' rows in a few queries, not a query per item
                // and another per member when its record is linked to it.
                store->managedObjectContext()->prefetchRelationships(group, {key});
                for (const auto& item : group)
                    for (auto& child : item->objectsForKey(key))
                        out.push_back(child);
                continue;
            }
            // Limits the owners named in one query. For 1200 items the chunks are 500, 500 and
            // 200, std::min cutting the last one short at the end of the group.
            for (size_t at = 0; at < group.size(); at += kFetchChunkSize) {
                const ObjectList chunk(group.begin() + qsizetype(at), group.begin() + qsizetype(std::min(group.size(), at + kFetchChunkSize)));
                const auto children = store->objectsForFetchRequest(store->makeRequest(
                    rel->destinationEntityName(), QStringLiteral("%K IN %@"), {inverse->name(), objectsArgument(chunk)}, true, 0));
                out.insert(out.end(), children.begin(), children.end());
            }
        }
    }
    return out;
}

// Makes the items' records first and then those of their children. The second batch never resets
// the counter, so a save comes at the same interval across both.
void KRSyncAccount::addSyncInfoForCalendarItemsAndTheirChildren(const ObjectList& items, unsigned needsSync, bool resettingCounter)
{
    addSyncInfoForObjects(items, needsSync, resettingCounter);
    // Children in one batch, each only when the account syncs its class.
    ObjectList children;
    // Attendees are tested by class as well as by entity name, so an attendee of a derived entity
    // is accepted when the account takes KRCalAttendee.
    for (auto& child : childrenOfItems(items))
        if (supportsClass(child->entityName()) || (dynamic_cast<KRCalAttendee*>(child.get()) && supportsClass(QStringLiteral("KRCalAttendee"))))
            children.push_back(child);
    addSyncInfoForObjects(children, needsSync, false);
    KR_LOG_AREA(KRLoggingSync, KRLogLevel::Info,
                QStringLiteral("Done Adding Sync Info for objects - addSyncInfoForObjects %1").arg(g_batchCounter.load()));
}

// The calendars' own records are flagged to be sent, while their items use KRNeedsSyncKeep, so
// items already in step are not sent again merely because their calendar was attached. Each kind
// of item has its own request, and a kind the account does not take is not read at all.
void KRSyncAccount::addSyncInfoForCalendarsAndTheirChildren(const ObjectList& calendars, bool resettingCounter)
{
    if (resettingCounter)
        g_batchCounter = 0;
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    if (calendars.empty() || !store)
        return;
    // A list with a single element, itself the list of calendars, because each format has one %@.
    const QVariantList in{objectsArgument(calendars)};
    if (supportsClass(QStringLiteral("KRCalCalendar")))
        addSyncInfoForObjects(calendars, KRNeedsSyncSet, false);
    // Each kind's own entity: templates, projects and occurrences are not the plain items.
    auto attach = [&](const QString& className, const QString& format) {
        addSyncInfoForStoredItemsAndTheirChildren(store->makeRequest(className, format, in, false, 0), KRNeedsSyncKeep);
    };
    if (supportsClass(QStringLiteral("KRCalEvent")))
        attach(QStringLiteral("KRCalEvent"), QStringLiteral("calendar in %@"));
    if (supportsClass(QStringLiteral("KRCalEventTemplate")))
        attach(QStringLiteral("KRCalEventTemplate"), QStringLiteral("calendar in %@"));
    if (supportsClass(QStringLiteral("KRCalTask")))
        attach(QStringLiteral("KRCalTask"), QStringLiteral("calendar in %@ AND isEKReminder = NO"));
    if (supportsClass(QStringLiteral("KRCalTaskTemplate")))
        attach(QStringLiteral("KRCalTaskTemplate"), QStringLiteral("calendar in %@"));
    // Notes also depend on the account's own switch, and one that was never set counts as on.
    if (supportsClass(QStringLiteral("KRCalNote")) && syncNotes().value_or(true))
        attach(QStringLiteral("KRCalNote"), QStringLiteral("calendar in %@"));
}

// ---- Records as plain rows ----

namespace {

const QString kAccountKey = QStringLiteral("account");
const QString kSourceKey = QStringLiteral("sourceObject");
const QString kObjectTypeKey = QStringLiteral("objectType");
// The values of a new plain record, in the order PlainRecords::add gives them, and those every
// record of one class shares (in the order PlainRecords::flush gives them).
const QStringList kPlainRecordKeys{kSourceKey, kUid};
// The position of the uid in kPlainRecordKeys. PlainRecords::add leaves that place empty and flush
// fills it, so the two constants have to change together.
constexpr qsizetype kUidPlace = 1;
// The names must stay in step with the values built in PlainRecords::flush: account, object type,
// then the mark columns, with recordMarkValues giving the last group in the order of
// recordMarkColumns.
const QStringList kSharedRecordKeys = QStringList{kAccountKey, kObjectTypeKey} + krmodel::recordMarkColumns();

// Looks the name up in the entity's own model, so that derived entities match as well. A null
// entity or a name the model does not know gives false.
bool isKindOf(const EntityDescription* entity, const QString& name)
{
    const EntityDescription* kind = entity && entity->model() ? entity->model()->entity(name) : nullptr;
    return kind && entity->isKindOfEntity(kind);
}

// Whether the context holds an unsaved insert, update or delete of an object of kind `name`.
bool hasUnsavedObjectOfKind(const ManagedObjectContext& context, const QString& name)
{
    // Walks the pending objects and stops at the first match. The context's unsaved changes are
    // looked at, never the store, so the cost depends on what is unsaved and not on the size of
    // the database.
    for (const ObjectList& objects : {context.insertedObjects(), context.updatedObjects(), context.deletedObjects()})
        for (const ObjectPtr& object : objects)
            if (isKindOf(&object->entity(), name))
                return true;
    return false;
}

} // namespace

// Records of many stored objects, named by ID, for an attach. A new record is a plain row written
// with ManagedObjectContext::insertRows: neither it nor its source becomes an object. A record the
// account has already is left alone when there is nothing to change; the rest (a record to
// change, a class whose records depend on the object) go through makeSyncInfoForObject. The batch
// counter counts every object as addSyncInfoForObjects does, and at each of its saves the context
// is saved. The rows gathered are written at the end, or once kRowsPerWrite are held: each write
// is a commit, and each commit writes again every page it touches (a batch's rows share the
// index pages of the one before), so a crash loses at most what one large commit would; attaching
// again makes the records left out.
struct KRSyncAccount::PlainRecords {
    // Rows held before they are written (about 200 bytes each).
    static constexpr size_t kRowsPerWrite = 50000;

    // The store must not be null: the initializer of context uses it at once.
    PlainRecords(KRSyncAccount& owner, KRModelStore* modelStore, unsigned value) : account(owner), store(modelStore), needsSync(value) {}

    KRSyncAccount& account;
    KRModelStore* store;
    unsigned needsSync;
    // Members are initialized in the order they are declared. This line needs store, and the
    // shared values further down need account, needsSync and now, so moving one above what it
    // reads would use an uninitialized member.
    ManagedObjectContext* context = store->managedObjectContext();
    const double now = platform::currentTime();
    // What every source of one entity shares: the unread object asked whether its records may be
    // plain, the answer, its record class with this account's records of it, and its new rows.
    struct Kind {
        QString entityName;
        // One probe answers for all sources of its entity. That holds only as long as
        // makesPlainRecordsFor, syncInfoClassForObject and wantsSyncInfoForObject judge by class
        // and account settings, not by the values of a single object.
        ObjectPtr probe;
        bool plain = false;
        QString recordClass; // empty: no records for this entity
        // These two point into known and rows. Neither map moves its elements when it grows, so
        // the pointers stay good as long as no entry is erased. Both are null for an entity
        // without a record class.
        std::optional<std::unordered_map<ObjectID, QString>>* records = nullptr;
        std::vector<QVariantList>* rows = nullptr;
    };
    std::unordered_map<QString, Kind> kinds; // by source entity
    Kind* lastKind = nullptr;
    // Values every new row shares.
    const QVariant accountValue = QVariant::fromValue(account.objectID());
    const QVariantList markValues = krmodel::recordMarkValues(newRecordMark(needsSync), now);
    // Per record class: this account's records by source, with the class name each holds; read
    // once per class (nullopt: the read failed, so each object goes through its own list).
    std::unordered_map<QString, std::optional<std::unordered_map<ObjectID, QString>>> known;
    // New rows by record class and kind (the class's objectType): the rows of one share the rest.
    std::map<std::pair<QString, QString>, std::vector<QVariantList>> rows;
    // Tells intermediateSave when to write. Only new plain rows count, not sources handled through
    // objects.
    size_t held = 0;                                    // rows in `rows`

    void add(const ObjectID& source);
    // Saves the context's changes and writes the rows gathered.
    void flush();

private:
    // At the batch counter's save: the context's changes, and the rows once there are many.
    void intermediateSave();
    Kind& kindOf(const ObjectID& source);
    std::optional<std::unordered_map<ObjectID, QString>>& recordsOfClass(const QString& recordClass);
    void viaObject(const ObjectID& source);
};

// Reads this account's records of one class once and gives the same result afterwards. The entry
// is inserted before the read, so a failed read leaves it as nullopt and is not tried again for
// each further source.
std::optional<std::unordered_map<ObjectID, QString>>& KRSyncAccount::PlainRecords::recordsOfClass(const QString& recordClass)
{
    auto [it, added] = known.try_emplace(recordClass);
    if (!added)
        return it->second;
    FetchRequest request = store->makeRequest(recordClass, QStringLiteral("account == %@"), {QVariant::fromValue(account.objectID())}, false, 0);
    // Asking for two columns as dictionaries avoids building an object for each record, which is
    // the point of the plain path.
    request.setResultType(FetchResultType::Dictionaries);
    request.setPropertiesToFetch({PropertyToFetch(kSourceKey), PropertyToFetch(kObjectTypeKey)});
    Error error;
    const QList<QVariantMap> found = context->fetchDictionaries(request, &error);
    if (error.isError()) {
        KR_LOG_ERROR(QStringLiteral("Reading the records of %1 failed: %2").arg(account.safeDescription(), error.description()));
        return it->second;
    }
    auto& bySource = it->second.emplace();
    // Records whose source is null are passed over. For two records of one source the first row
    // read is kept.
    for (const QVariantMap& row : found)
        if (const ObjectID source = row.value(kSourceKey).value<ObjectID>(); !source.isNull())
            bySource.emplace(source, row.value(kObjectTypeKey).toString());
    return it->second;
}

// The ordinary path for a single source. Without an index, makeSyncInfoForObject looks through the
// object's own records, so the result does not depend on what known holds.
void KRSyncAccount::PlainRecords::viaObject(const ObjectID& source)
{
    account.makeSyncInfoForObject(context->objectWithID(source), needsSync, nullptr);
}

// Gets or builds the Kind for the source's entity. The costly part, which is the questions to the
// account and the read of the known records, happens once per entity.
KRSyncAccount::PlainRecords::Kind& KRSyncAccount::PlainRecords::kindOf(const ObjectID& source)
{
    // Sources come grouped by entity: the last kind serves most of them without a look-up.
    const QString entityName = source.entityName();
    if (lastKind && lastKind->entityName == entityName)
        return *lastKind;
    auto [it, added] = kinds.try_emplace(entityName);
    Kind& kind = it->second;
    if (added) {
        kind.entityName = entityName;
        kind.probe = context->objectWithID(source);
        kind.plain = account.makesPlainRecordsFor(kind.probe);
        kind.recordClass = KRAbstractSyncInfo::syncInfoClassForObject(kind.probe.get());
        // Source entities that share a record class share one map of known records, while their
        // rows are kept apart, because the object type is a value common to a whole batch of rows.
        if (!kind.recordClass.isEmpty()) {
            kind.records = &recordsOfClass(kind.recordClass);
            kind.rows = &rows[{kind.recordClass, entityName}];
        }
    }
    lastKind = &kind;
    return kind;
}

// Settles one source in one of four ways: skipped when its entity has no records, handed to the
// object path when rows will not do, left alone when its record already fits, or queued as a new
// row. Whichever it is, the source then counts towards the next save.
void KRSyncAccount::PlainRecords::add(const ObjectID& source)
{
    // A class without records gets none.
    if (Kind& kind = kindOf(source); kind.records) {
        auto& records = *kind.records;
        if (!kind.plain || !records) {
            viaObject(source);
        } else if (const auto found = records->find(source); found != records->end()) {
            // With KRNeedsSyncKeep an existing record needs work only if it names another entity
            // than its source has. Any other value may change the flag, so the record has to be
            // loaded as an object.
            if (needsSync != KRNeedsSyncKeep || found->second != kind.entityName)
                viaObject(source);
        } else if (account.wantsSyncInfoForObject(kind.probe)) {
            // Noted as known before it is written. If the same source turns up again under
            // KRNeedsSyncKeep, it is found here and no second row is queued.
            records->emplace(source, kind.entityName);
            // The order follows kPlainRecordKeys: the source, then an empty place for the uid that
            // flush fills in.
            kind.rows->push_back({QVariant::fromValue(source), QVariant()});
            ++held;
        }
    }
    if (g_batchCounter.fetch_add(1) >= kBatchSaveThreshold) {
        g_batchCounter = 0;
        ++g_intermediateSaves;
        intermediateSave();
        KR_LOG_AREA(KRLoggingSync, KRLogLevel::Info,
                    QStringLiteral("Adding Sync Info for objects - addSyncInfoForObjects %1").arg(g_batchCounter.load()));
    }
}

// Called at each round of the batch counter. If each object yields a new row and the count starts
// at zero, 99 rounds of 501 hold 49,599 rows and only save the context's changes; the hundredth
// reaches 50,100 and writes them.
void KRSyncAccount::PlainRecords::intermediateSave()
{
    if (held >= kRowsPerWrite)
        flush();
    else if (context->hasChanges())
        store->saveChanges();
}

// Writes everything queued and leaves the batch ready for more sources. The context's own changes
// are saved first, so objects made by viaObject are stored before the rows are. It has to be
// called once after the last add, or the rows still held are never written.
void KRSyncAccount::PlainRecords::flush()
{
    if (context->hasChanges())
        store->saveChanges();
    held = 0;
    // Every class in one write: the record table's indexes are built once after a large first
    // attach instead of kept up row by row.
    // Uids are made here, in the order the rows go in: time-ordered, they then join the end of the
    // uid index.
    std::vector<objectstore::NewRows> batches;
    for (auto& [classAndKind, list] : rows) {
        if (list.empty())
            continue;
        for (QVariantList& row : list)
            row[kUidPlace] = account.plainRecordUID();
        // std::exchange takes the rows and leaves an empty list in the map. The entry itself must
        // remain, because each Kind keeps a pointer to its list and goes on adding to it after an
        // intermediate write.
        batches.push_back({classAndKind.first, kPlainRecordKeys, std::exchange(list, {}), kSharedRecordKeys,
                           QVariantList{accountValue, classAndKind.second} + markValues});
    }
    // Nothing was queued, which is the usual outcome when an account is attached again and each
    // source already has its record.
    if (batches.empty())
        return;
    Error error;
    // A failed write is logged and each row's source goes through the object path instead. The
    // first value of a row is its source, as in kPlainRecordKeys. The uid made for the row is
    // dropped, since the new object gets its own.
    if (!objectstore::insertRows(*context, batches, nullptr, &error)) {
        // Made as objects instead: the caller's save writes them.
        size_t count = 0;
        for (const auto& batch : batches)
            count += batch.rows.size();
        KR_LOG_ERROR(QStringLiteral("Writing %1 records of %2 failed: %3").arg(count).arg(account.safeDescription(), error.description()));
        for (const auto& batch : batches)
            for (const QVariantList& row : batch.rows)
                viaObject(row.at(0).value<ObjectID>());
    }
}

// Collects the IDs of the items' children that the account takes, straight from the stored lists.
// Unsaved changes to those lists would not be seen, so the caller saves or turns to the object
// path first. Without a store the result is empty.
std::vector<ObjectID> KRSyncAccount::childIDsOfStoredItems(const std::vector<ObjectID>& items) const
{
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    ManagedObjectContext* context = store ? store->managedObjectContext() : nullptr;
    std::vector<ObjectID> out;
    if (!context)
        return out;
    const ManagedObjectModel* model = entity().model();
    // Children come grouped by entity: the answer for the last entity serves the next child.
    QString lastEntity;
    bool lastKept = false;
    auto keep = [&](const ObjectID& child) {
        // The null test makes the first child work out its answer. Each later one does so only
        // when the entity name changes: 10,000 alarms followed by 300 attachments need two
        // look-ups.
        if (const QString name = child.entityName(); lastEntity.isNull() || name != lastEntity) {
            lastEntity = name;
            lastKept = supportsClass(name) || (supportsClass(QStringLiteral("KRCalAttendee")) && isKindOf(model->entity(name), QStringLiteral("KRCalAttendee")));
        }
        if (lastKept)
            out.push_back(child);
    };
    std::map<QString, std::vector<ObjectID>> byEntity;
    for (const ObjectID& item : items)
        byEntity[item.entityName()].push_back(item);
    for (const auto& [entityName, group] : byEntity) {
        // Used for its class and model entity only. It stands for the group, since all IDs in it
        // share one entity.
        const ObjectPtr probe = context->objectWithID(group.front());
        for (const QString& key : childKeysOf(probe)) {
            if (!probe->entity().relationship(key))
                continue;
            // Each list's members as stored, in one read for all items: no object is made.
            Error error;
            // A fresh list for each relationship. It reaches the result only after the read
            // succeeded, so a read that fails part way leaves nothing behind that the fallback
            // would add again.
            std::vector<ObjectID> children;
            if (context->storedMemberIDs(group, key, &children, &error)) {
                for (const ObjectID& child : children)
                    keep(child);
                continue;
            }
            KR_LOG_ERROR(QStringLiteral("Reading the %1 of items to attach failed: %2").arg(key, error.description()));
            // Through the objects instead, a chunk at a time.
            for (size_t at = 0; at < group.size(); at += kFetchChunkSize) {
                const std::vector<ObjectID> chunk(group.begin() + qsizetype(at), group.begin() + qsizetype(std::min(group.size(), at + kFetchChunkSize)));
                // The owners are loaded together and the one relationship is prefetched, so that
                // walking their lists does not cost a query for each owner.
                const ObjectList owners = context->objectsWithIDs(chunk);
                context->prefetchRelationships(owners, {key});
                for (const auto& owner : owners)
                    for (const auto& child : owner->objectsForKey(key))
                        keep(child->objectID());
            }
        }
    }
    return out;
}

// Chooses between plain rows and objects for the items a request finds. Rows need at least 64
// items, a context with nothing unsaved and an account that already has its permanent ID;
// otherwise the same request is run for objects. Both ways treat items first and children second.
void KRSyncAccount::addSyncInfoForStoredItemsAndTheirChildren(const FetchRequest& request, unsigned needsSync)
{
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    ManagedObjectContext* context = store ? store->managedObjectContext() : nullptr;
    if (!context)
        return;
    // Few items, or unsaved changes that can't be written first: the objects' own path.
    auto itemIDs = [&] {
        // An empty optional means that the read failed, which is kept apart from an empty list.
        // Either one ends up on the object path below.
        Error error;
        auto ids = context->fetchObjectIDs(request, &error);
        if (error.isError())
            KR_LOG_ERROR(QStringLiteral("Reading the items to attach to %1 failed: %2").arg(safeDescription(), error.description()));
        return error.isError() ? std::optional<std::vector<ObjectID>>() : std::optional(std::move(ids));
    };
    auto items = itemIDs();
    // Saving is worth it only when rows may be used, so a small attach leaves the context's
    // changes unsaved for its caller.
    if (items && items->size() >= kIndexedBatchSize && context->hasChanges()) {
        // The rows point at saved objects only, and the items' IDs must be the saved ones. The
        // IDs read before the save stay right when it changed no item (an attach saves the new
        // account): the read then saw every item saved and as the save leaves it.
        const bool itemsChanging = !request.includesPendingChanges() || hasUnsavedObjectOfKind(*context, request.entityName())
                                   || std::any_of(items->begin(), items->end(), [](const ObjectID& id) { return id.isTemporaryID(); });
        store->saveChanges();
        // Changes that remain after the save mean it did not go through. Dropping the IDs sends
        // the work to the object path, which can deal with unsaved objects.
        if (context->hasChanges())
            items.reset();
        else if (itemsChanging)
            items = itemIDs();
    }
    // A temporary account ID would be written into each row's account column and would point at
    // nothing once the account got its permanent one.
    if (!items || items->size() < kIndexedBatchSize || objectID().isTemporaryID()) {
        addSyncInfoForCalendarItemsAndTheirChildren(store->objectsForFetchRequest(request), needsSync, false);
        return;
    }
    // The children as stored, read while nothing is unsaved.
    const std::vector<ObjectID> children = childIDsOfStoredItems(*items);
    // Constructed after the children are read, because adding items can create or change objects
    // in the context, and the stored lists are read without regard to unsaved changes.
    PlainRecords batch(*this, store, needsSync);
    for (const ObjectID& item : *items)
        batch.add(item);
    for (const ObjectID& child : children)
        batch.add(child);
    batch.flush();
    KR_LOG_AREA(KRLoggingSync, KRLogLevel::Info,
                QStringLiteral("Done Adding Sync Info for objects - addSyncInfoForObjects %1").arg(g_batchCounter.load()));
}

// The needsSync given applies to the projects themselves; their tasks are added with
// KRNeedsSyncKeep. The tasks get records even if the account does not take KRProject as a class.
void KRSyncAccount::addSyncInfoForProjectsAndTheirChildren(const ObjectList& projects, unsigned needsSync, bool resettingCounter)
{
    if (resettingCounter)
        g_batchCounter = 0;
    if (supportsClass(QStringLiteral("KRProject")))
        addSyncInfoForObjects(projects, needsSync, false);
    const auto target = defaultTaskCalendar();
    for (const auto& p : projects) {
        auto project = std::dynamic_pointer_cast<KRProject>(p);
        if (!project)
            continue;
        for (const auto& task : project->tasks()) {
            // A template the account does not take gets no record, and it also stays in its own
            // calendar.
            if (dynamic_cast<KRCalTaskTemplate*>(task.get()) && !supportsClass(QStringLiteral("KRCalTaskTemplate")))
                continue;
            addSyncInfoForCalendarItemsAndTheirChildren({task}, KRNeedsSyncKeep, false);
            // Tasks of a synced project move to the account's default task calendar. The default
            // is read once before the loop, so all tasks go to the same one.
            task->setCalendar(target);
        }
    }
}

// Removes this account's records of the objects and leaves those of other accounts alone. With
// createDeleteItems set, a record that has a uid first leaves a KRDeletedItem behind, from which
// the deletion can be passed on to the service.
void KRSyncAccount::removeSyncInfoForObjects(const ObjectList& objects, bool createDeleteItems)
{
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    if (!store)
        return;
    for (const auto& object : objects) {
        if (!object)
            continue;
        ObjectList remaining;
        for (auto& record : krmodel::syncInfoOf(object.get())) {
            if (!isThisAccount(record->account().get())) {
                remaining.push_back(record);
                continue;
            }
            // Records without a uid were never sent: nothing to delete at the service.
            if (createDeleteItems && !record->valueForKey(kUid).isNull())
                KRDeletedItem::insertForRecord(store, *record, record->objectType(), true);
            // Deleted only after the tombstone is made, because insertForRecord takes the record
            // itself as its source.
            store->deleteObject(record);
        }
        // Writing back the records of the other accounts takes the deleted ones out of the
        // object's list at once, so code that reads the list before the next save does not meet
        // them.
        if (object->entity().relationship(QStringLiteral("syncInfo")))
            object->setObjects(remaining, QStringLiteral("syncInfo"));
    }
}

// Children lose their records first, item by item, and the items follow in one call. Unlike when
// adding, the children are not filtered by supported class, so a record of any class is found and
// removed.
void KRSyncAccount::removeSyncInfoForCalendarItemsAndTheirChildren(const ObjectList& items, bool createDeleteItems)
{
    for (const auto& item : items)
        if (item)
            removeSyncInfoForObjects(childrenOf(item), createDeleteItems);
    removeSyncInfoForObjects(items, createDeleteItems);
}

void KRSyncAccount::removeSyncInfoForCalendarsAndTheirChildren(const ObjectList& calendars, bool createDeleteItems)
{
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    if (calendars.empty() || !store)
        return;
    const QVariantList in{objectsArgument(calendars)};
    // The kinds are not tested against supportedClassType, so records are also removed for a kind
    // the account does not take.
    for (const QString& className : {QStringLiteral("KRCalEvent"), QStringLiteral("KRCalTask"), QStringLiteral("KRCalNote")}) {
        const ObjectList items = store->objectsForFetchRequest(store->makeRequest(className, QStringLiteral("calendar in %@"), in, false, 0));
        if (!items.empty())
            removeSyncInfoForCalendarItemsAndTheirChildren(items, createDeleteItems);
    }
    // The calendars come last, so they still have their records while the tombstones of their
    // items are made.
    removeSyncInfoForObjects(calendars, createDeleteItems);
}

// The counterpart of addSyncInfoForProjectsAndTheirChildren: the tasks lose their records, then
// move to the built-in task calendar, and the projects' own records go last. The move comes after
// the tombstones, which would otherwise be made with the tasks already in the new calendar.
void KRSyncAccount::removeSyncInfoForProjectsAndTheirChildren(const ObjectList& projects, bool createDeleteItems)
{
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    for (const auto& p : projects) {
        auto project = std::dynamic_pointer_cast<KRProject>(p);
        if (!project)
            continue;
        const auto tasks = project->tasks();
        removeSyncInfoForCalendarItemsAndTheirChildren(asObjects(tasks), createDeleteItems);
        const auto builtIn = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store);
        for (const auto& task : tasks)
            task->setCalendar(builtIn);
    }
    removeSyncInfoForObjects(projects, createDeleteItems);
}

// Flags the tasks attached to the given objects, for instance when something they share has
// changed. Only existing records of this account are flagged and none are made; objects without a
// tasks relationship are skipped.
void KRSyncAccount::flagTasksForResyncWithRelateObjects(const ObjectList& objects)
{
    for (const auto& object : objects) {
        if (!object || !object->entity().relationship(QStringLiteral("tasks")))
            continue;
        for (auto& task : object->objectsForKey(QStringLiteral("tasks")))
            for (auto& record : krmodel::syncInfoOf(task.get()))
                if (isThisAccount(record->account().get()))
                    record->setNeedsSync(true);
    }
}

// Names the container that holds the record's object at the service. The fixed text "-/-" says
// that the account needs none, while a null string says that one is needed but not known.
QString KRSyncAccount::storageUIDFor(const KRAbstractSyncInfo& record) const
{
    if (!storageUIDRequired())
        return QStringLiteral("-/-");
    const KRObjectPtr object = record.sourceObject();
    if (!object)
        return {};
    const bool hasCalendar = object->entity().relationship(QStringLiteral("calendar")) != nullptr;
    QString container;
    if (hasCalendar) {
        // A calendar noted on the record as the previous one goes before the current calendar. If
        // a task moved from A to B and the record still notes A, the answer is A. Only without
        // such a note is the store asked for the present calendar's uid.
        container = record.modifiedValues().value(QStringLiteral("previousCalendarUID")).toString();
        if (container.isEmpty()) {
            KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
            auto calendar = object->objectForKey(QStringLiteral("calendar"));
            if (store && calendar)
                container = store->UIDForItem(calendar, std::const_pointer_cast<ManagedObject>(shared_from_this()));
        }
    }
    if (!container.isEmpty())
        return container;
    // An event, task or note lives in its calendar: when the account knows no identifier for it,
    // there is no container to name (and so no tombstone, which would name the wrong one). A task
    // list is a container itself, and tags, contexts, smart groups, calendars and the children of
    // items live in none: they name themselves.
    const bool livesInCalendar = hasCalendar && !dynamic_cast<const KRProject*>(object.get());
    return livesInCalendar ? QString() : record.uid();
}

void KRSyncAccount::defineEntities(ModelBuilder& b)
{
    // Each relationship is declared with the name of its inverse and what a deletion does. Nullify
    // removes the link and leaves the other object; Cascade deletes the other objects with the
    // account. Names here must match the keys used by the accessors, since both are plain strings.
    b.entity(QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccount>()
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("usernameEncrypted"), AttributeType::String)
        .attribute(QStringLiteral("passwordEncrypted"), AttributeType::String)
        .attribute(QStringLiteral("enabled"), AttributeType::Boolean, krmodel::withDefault(true))
        .attribute(QStringLiteral("automaticSyncEnabled"), AttributeType::Boolean, krmodel::withDefault(true))
        .attribute(QStringLiteral("firstTimeSync"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("lastFullSyncDate"), AttributeType::Date)
        .attribute(QStringLiteral("lastSyncUserName"), AttributeType::String)
        .attribute(QStringLiteral("serverState"), AttributeType::Transformable)
        .attribute(QStringLiteral("serverDateStates"), AttributeType::Transformable)
        .attribute(QStringLiteral("clientDateStates"), AttributeType::Transformable)
        .attribute(QStringLiteral("syncMetaDataInNotes"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("forceNextSyncTypeInteger"), AttributeType::Integer32)
        // Calendars, projects and contexts are shared with other accounts: only the link goes.
        .toMany(QStringLiteral("calendarsToSync"), QStringLiteral("KRCalCalendar"), QStringLiteral("syncAccounts"), DeleteRule::Nullify)
        .toOne(QStringLiteral("defaultTaskCalendar"), QStringLiteral("KRCalCalendar"), QStringLiteral("taskSyncAccount"), DeleteRule::Nullify)
        .toOne(QStringLiteral("defaultNotesCalendar"), QStringLiteral("KRCalCalendar"), QStringLiteral("notesSyncAccount"), DeleteRule::Nullify)
        .toMany(QStringLiteral("projects"), QStringLiteral("KRProject"), QStringLiteral("syncAccounts"), DeleteRule::Nullify)
        .toMany(QStringLiteral("contexts"), QStringLiteral("KRContext"), QStringLiteral("syncAccounts"), DeleteRule::Nullify)
        // Records and tombstones belong to their account alone.
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("account"), DeleteRule::Cascade)
        .toMany(QStringLiteral("deletedItems"), QStringLiteral("KRDeletedItem"), QStringLiteral("account"), DeleteRule::Cascade);

    b.entity(QStringLiteral("KRSyncAccountGoogleCalendar"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountGoogleCalendar>()
        .attribute(QStringLiteral("excludedCalendars"), AttributeType::Transformable)
        .attribute(QStringLiteral("serverCalendars"), AttributeType::Transformable)
        .attribute(QStringLiteral("syncMinDate"), AttributeType::Integer64)
        .attribute(QStringLiteral("syncMaxDate"), AttributeType::Integer64)
        .attribute(QStringLiteral("alarmType"), AttributeType::Integer64)
        .attribute(QStringLiteral("ignoreTentativeEventStatus"), AttributeType::Boolean);
    // The default folder has its own inverse, googleTaskAccount, separate from the evernoteAccount
    // used by the Evernote kind, so one project can be the default folder of an account of each.
    b.entity(QStringLiteral("KRSyncAccountGoogleTask"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountGoogleTask>()
        .attribute(QStringLiteral("sequentialProjects"), AttributeType::Boolean)
        .toOne(QStringLiteral("defaultFolder"), QStringLiteral("KRProject"), QStringLiteral("googleTaskAccount"), DeleteRule::Nullify);
    b.entity(QStringLiteral("KRSyncAccountCloud"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountCloud>()
        .attribute(QStringLiteral("syncAttachmentsViaWifiOnly"), AttributeType::Boolean)
        .attribute(QStringLiteral("syncSettings"), AttributeType::Boolean)
        .attribute(QStringLiteral("preferencesNeedSync"), AttributeType::Boolean)
        .attribute(QStringLiteral("plainTextNotesOnly"), AttributeType::Boolean)
        .attribute(QStringLiteral("lastWifiFullSyncDate"), AttributeType::Date)
        .attribute(QStringLiteral("taskMail"), AttributeType::String);
    // syncNotes is declared without a default, and the accessor relies on that: a null value is
    // reported as not set, which is different from off.
    b.entity(QStringLiteral("KRSyncAccountToodledo"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountToodledo>()
        .attribute(QStringLiteral("syncAlarms"), AttributeType::Boolean)
        .attribute(QStringLiteral("syncNotes"), AttributeType::Boolean);
    b.entity(QStringLiteral("KRSyncAccountEvernote"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountEvernote>()
        .attribute(QStringLiteral("syncImagesBool"), AttributeType::Boolean)
        .attribute(QStringLiteral("useEvernoteEditorBool"), AttributeType::Boolean)
        .attribute(QStringLiteral("syncMinDate"), AttributeType::Integer64)
        .attribute(QStringLiteral("syncMaxDate"), AttributeType::Integer64)
        .attribute(QStringLiteral("syncTags"), AttributeType::Boolean)
        .attribute(QStringLiteral("notebooksToSync"), AttributeType::Transformable)
        .toOne(QStringLiteral("defaultFolder"), QStringLiteral("KRProject"), QStringLiteral("evernoteAccount"), DeleteRule::Nullify);
    b.entity(QStringLiteral("KRSyncAccountCalDAViCloud"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountCalDAViCloud>()
        .toMany(QStringLiteral("linkedProjects"), QStringLiteral("KRProject"), QStringLiteral("calDAViCloudAccount"), DeleteRule::Nullify);
}

// ---- Kinds ----

QStringList KRSyncAccountCloud::supportedClassType() const
{
    return {QStringLiteral("KRCalCalendar"), QStringLiteral("KRContext"), QStringLiteral("KRBeacon"), QStringLiteral("KRTag"),
            QStringLiteral("KRSmartGroup"), QStringLiteral("KRProject"), QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"),
            QStringLiteral("KRCalNote"), QStringLiteral("KRCalTaskTemplate"), QStringLiteral("KRCalEventTemplate"),
            QStringLiteral("KRCalEventException"), QStringLiteral("KRCalAlarm"), QStringLiteral("KRCalAttendee"),
            QStringLiteral("KRLocation"), QStringLiteral("KRLocationBookmark"), QStringLiteral("KRCalAttachmentInfo")};
}

// Extra text about a record's object. A voice note gives a fixed word, an attachment of type 1 or
// 2 gives a small JSON object, and anything else gives nothing.
QString KRSyncAccountCloud::objectInfoFor(const KRAbstractSyncInfo& record) const
{
    const KRObjectPtr object = record.sourceObject();
    if (auto note = std::dynamic_pointer_cast<KRCalNote>(object))
        return note->isVoiceNote() ? QStringLiteral("isVoiceNote") : QString();
    if (auto attachment = std::dynamic_pointer_cast<KRCalAttachmentInfo>(object)) {
        const int type = attachment->attachmentType();
        if (type != 1 && type != 2)
            return {};
        QString blobKey;
        if (auto* attachmentRecord = dynamic_cast<const KRCalAttachmentSyncInfo*>(&record)) {
            // The remote key is read as JSON. Text that does not parse gives an empty object and
            // so an empty blobKey, and the result still has that key: {"blobKey":"k1"} passes
            // through as k1, while plain text gives {"blobKey":""}.
            const QJsonObject remote = QJsonDocument::fromJson(attachmentRecord->remoteKey().toUtf8()).object();
            blobKey = remote.value(QStringLiteral("blobKey")).toString();
        }
        QJsonObject info;
        info.insert(QStringLiteral("blobKey"), blobKey);
        return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
    }
    return {};
}

QStringList KRSyncAccountGoogleCalendar::supportedClassType() const
{
    return {QStringLiteral("KRCalCalendar"), QStringLiteral("KRCalEvent"), QStringLiteral("KRCalEventException")};
}

QString KRSyncAccountGoogleCalendar::objectInfoFor(const KRAbstractSyncInfo& record) const
{
    const KRObjectPtr object = record.sourceObject();
    if (!object)
        return {};
    QJsonObject info;
    // Entity names are compared exactly, so entities derived from these two get no information
    // here.
    if (object->entityName() == QLatin1String("KRCalEvent")) {
        // The copy last seen on Google, so the delete is conditional, and when it was deleted
        // here, so a change made on the web meanwhile is weighed against it.
        if (!record.syncToken().isEmpty())
            info.insert(QStringLiteral("etag"), record.syncToken());
        info.insert(QStringLiteral("deletedAt"), platform::Clock::now());
        return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
    }
    if (object->entityName() != QLatin1String("KRCalEventException"))
        return {};
    // An exception is identified by the date it originally had and the uid of its series. If the
    // series or the store is not available, the uid is an empty string but the key is still
    // present.
    info.insert(QStringLiteral("originalOccurrenceDate"), object->dateForKey(QStringLiteral("originalOccurrenceDate")));
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    auto root = object->objectForKey(QStringLiteral("exceptionRoot"));
    info.insert(QStringLiteral("rootEventUID"),
                store && root ? store->UIDForItem(root, std::const_pointer_cast<ManagedObject>(shared_from_this())) : QString());
    return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
}

QStringList KRSyncAccountGoogleTask::supportedClassType() const
{
    return {QStringLiteral("KRCalTask"), QStringLiteral("KRProject")};
}

std::shared_ptr<KRProject> KRSyncAccountGoogleTask::defaultFolder() const
{
    return objectForKey<KRProject>(QStringLiteral("defaultFolder"));
}

void KRSyncAccountGoogleTask::setDefaultFolder(const std::shared_ptr<KRProject>& project)
{
    setObject(project, QStringLiteral("defaultFolder"));
}

// For tasks the container is a list and not a calendar. The previous list noted on the record goes
// first, then the list of the task's project. Other objects follow the base rule.
QString KRSyncAccountGoogleTask::storageUIDFor(const KRAbstractSyncInfo& record) const
{
    const KRObjectPtr object = record.sourceObject();
    if (object && object->entityName() == QLatin1String("KRCalTask")) {
        QString list = record.modifiedValues().value(QStringLiteral("previousProjectUID")).toString();
        if (list.isEmpty()) {
            KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
            // A task without a project lives in the default folder's list.
            KRObjectPtr project = object->objectForKey(QStringLiteral("project"));
            // The inbox project is treated like having no project at all. If no default folder is
            // set either, the list stays empty and so does the result.
            if (auto p = std::dynamic_pointer_cast<KRProject>(project); !p || p->isInbox())
                project = defaultFolder();
            if (store && project)
                list = store->UIDForItem(project, std::const_pointer_cast<ManagedObject>(shared_from_this()));
        }
        // A task lives in its list: without the list's identifier there is no container to name.
        return list;
    }
    return KRSyncAccount::storageUIDFor(record);
}

QStringList KRSyncAccountToodledo::supportedClassType() const
{
    return {QStringLiteral("KRCalTask"), QStringLiteral("KRCalNote"), QStringLiteral("KRProject"), QStringLiteral("KRContext")};
}

QStringList KRSyncAccountEvernote::supportedClassType() const
{
    return {QStringLiteral("KRCalNote"), QStringLiteral("KRCalAttachmentInfo"), QStringLiteral("KRTag"), QStringLiteral("KRProject")};
}

std::shared_ptr<KRProject> KRSyncAccountEvernote::defaultFolder() const
{
    return objectForKey<KRProject>(QStringLiteral("defaultFolder"));
}

// ---- Kinds' titles and rules ----

QString KRSyncAccountCloud::serviceTitle() const { return platform::strings::localizedString(QStringLiteral("Cloud Sync")); }
QString KRSyncAccountCloud::htmlDescription() const { return platform::strings::localizedString(QStringLiteral("KRODescription")); }
QString KRSyncAccountGoogleCalendar::serviceTitle() const { return platform::strings::localizedString(QStringLiteral("Google Calendar")); }
QString KRSyncAccountGoogleTask::serviceTitle() const { return platform::strings::localizedString(QStringLiteral("Google Tasks")); }
QString KRSyncAccountToodledo::serviceTitle() const { return platform::strings::localizedString(QStringLiteral("Toodledo")); }
QString KRSyncAccountEvernote::serviceTitle() const { return platform::strings::localizedString(QStringLiteral("Evernote")); }

namespace {
std::mutex g_toodledoAuthMutex;
KRSyncAccountToodledo::AuthenticationTest g_toodledoAuthTest; // guarded by g_toodledoAuthMutex
// Entries of an older sign-in that a new password makes worthless.
const QStringList kToodledoSessionKeys{QStringLiteral("token"), QStringLiteral("date"), QStringLiteral("accountID")};
} // namespace

void KRSyncAccountToodledo::setAuthenticationTest(AuthenticationTest test)
{
    // Setting an empty function takes the test away, and isAuthenticated then goes back to the
    // base rule.
    std::lock_guard g(g_toodledoAuthMutex);
    g_toodledoAuthTest = std::move(test);
}

bool KRSyncAccountToodledo::isAuthenticated() const
{
    // The test is copied under the lock and called after its release. It may therefore take its
    // time or set another test without blocking on this mutex.
    AuthenticationTest test;
    {
        std::lock_guard g(g_toodledoAuthMutex);
        test = g_toodledoAuthTest;
    }
    // Without the engine (programs that do not sync) the base rule stands.
    return test ? test(*this) : KRSyncAccount::isAuthenticated();
}

QString KRSyncAccountToodledo::htmlDescription() const { return platform::strings::localizedString(QStringLiteral("ToodledoDescription")); }

// Takes only internal calendars, at most one for tasks and one for notes, and leaves the remaining
// checks to the base class. An internal ID of 2 passes the task test when no default is set, but
// the base rule then refuses it.
bool KRSyncAccountToodledo::canAddCalendar(const KRCalCalendar* calendar) const
{
    auto* internal = dynamic_cast<const KRInternalCalendar*>(calendar);
    if (!internal)
        return false;
    if (internal->internalID() == 1) {
        // Adding a notes calendar needs the switch to be stored as true; not set is refused here,
        // although wantsSyncInfoForObject treats it as on.
        if (defaultNotesCalendar() || syncNotes() != true)
            return false;
        return KRSyncAccount::canAddCalendar(calendar);
    }
    if (defaultTaskCalendar())
        return false;
    return KRSyncAccount::canAddCalendar(calendar);
}

void KRSyncAccountToodledo::removeAllNotesCalendars()
{
    objectstore::ObjectList kept;
    // Keeps every calendar except internal ones with ID 1. Calendars of other classes have no
    // internal ID and stay.
    for (const auto& calendar : calendarsToSync()) {
        auto* internal = dynamic_cast<const KRInternalCalendar*>(calendar.get());
        if (!internal || internal->internalID() != 1)
            kept.push_back(calendar);
    }
    setObjects(kept, QStringLiteral("calendarsToSync"));
    validateDefaultNotesCalendar();
}

bool KRSyncAccountToodledo::wantsSyncInfoForObject(const KRObjectPtr& object) const
{
    // A switch never set (accounts from before it existed) counts as on.
    if (dynamic_cast<const KRCalNote*>(object.get()))
        return syncNotes() != false;
    return true;
}

// When the password of a saved account changes, the entries of the old sign-in are taken out of
// serverState and the other entries stay. This is done before the base method and as a primitive
// value, so the new state goes out in the same save.
void KRSyncAccountToodledo::willSave()
{
    if (!KRModelStore::MigrationIsInProgress() && !isDeleted() && !isInserted() && storedValueChanged(QStringLiteral("passwordEncrypted"))) {
        QVariantMap state = serverState();
        for (const QString& key : kToodledoSessionKeys)
            state.remove(key);
        setPrimitiveValue(state, QStringLiteral("serverState"));
    }
    KRSyncAccount::willSave();
}

// Has three answers: on, off and never set. Callers choose what never set means, so the result
// should not be reduced to a plain bool.
std::optional<bool> KRSyncAccountToodledo::syncNotes() const
{
    const QVariant v = valueForKey(QStringLiteral("syncNotes"));
    if (v.isNull() || !v.isValid())
        return std::nullopt;
    return v.toBool();
}

// A task calendar is accepted only while no default exists. Other internal calendars are left to
// the base rule, which checks whether the account takes their kind of item.
bool KRSyncAccountGoogleTask::canAddCalendar(const KRCalCalendar* calendar) const
{
    auto* internal = dynamic_cast<const KRInternalCalendar*>(calendar);
    if (!internal)
        return false;
    if (internal->internalID() == 0 && defaultTaskCalendar())
        return false;
    return KRSyncAccount::canAddCalendar(calendar);
}

void KRSyncAccountGoogleCalendar::saveCalendarsToSync(const QVariantList& rows)
{
    // The unselected uids replace the whole list of exclusions, so selecting a calendar again
    // lifts its exclusion. Their date states go too, which means that a calendar chosen again
    // later starts without an old sync position. The lambda is run during the call, so capturing
    // this is enough.
    _generateCalendarsToSyncWithCalendars(rows, [this](KRModelStore*, const auto&, const QStringList& unselected) {
        setExcludedCalendars(unselected);
        removeDateStatesForCalendars(unselected);
    });
}

// ---- The Google kinds ----

namespace {
std::mutex g_googleTokenTestMutex; // guards g_googleTokenTest
KRGoogleTokenTest g_googleTokenTest;

// Google's calendar id domains of calendars the user can only subscribe to, tested in this
// order (the more specific group form first).
const QStringList kGoogleSubscribedDomains{QStringLiteral("@group.v.calendar.google.com"), QStringLiteral("@group.calendar.google.com"),
                                           QStringLiteral("@holiday.calendar.google.com"), QStringLiteral("@import.calendar.google.com")};

QString googleDescriptionStyle()
{
    // The text ends by closing the head element, so the description added by htmlDescription
    // follows after the styles.
    return QStringLiteral(
        "<style type=\"text/css\">body { color: #ffffff; font: 81.25% Arial, Helvetica, sans-serif; } "
        "a { color: #dddddd; text-decoration: none; } a:hover { text-decoration: underline; } "
        "h1, h2, h3 { margin: 0.6em 0 0.3em; } p { margin: 0 0 0.8em; } ul { margin: 0 0 0.8em 1.2em; padding: 0; }</style>"
        "<style type=\"text/css\">.product-info { margin-bottom: 1em; } .product-headers { font-weight: bold; } "
        ".features li { margin-bottom: 0.3em; } .notification-bar { padding: 0.4em; background: rgba(255,255,255,0.1); }</style>"
        "</head>");
}
} // namespace

void KRSetGoogleTokenTest(KRGoogleTokenTest test)
{
    std::lock_guard lock(g_googleTokenTestMutex);
    g_googleTokenTest = std::move(test);
}

// Without a test set the answer is no; there is no fallback to stored credentials as in the
// Toodledo kind. The test is called outside the lock.
bool KRGoogleAccountHasToken(const KRSyncAccount& account)
{
    KRGoogleTokenTest test;
    {
        std::lock_guard lock(g_googleTokenTestMutex);
        test = g_googleTokenTest;
    }
    return test && test(account);
}

// Positions pair up with alarmTypeNames: entry 0 is AlarmNone with "None", entry 4 is
// AlarmCalendarDefault with "Calendar Default". A value added to one list needs its partner at the
// same place in the other.
const QList<qint64>& KRSyncAccountGoogleCalendar::alarmTypes()
{
    static const QList<qint64> types{AlarmNone, AlarmWebAlert, AlarmEmail, AlarmTextMessage, AlarmCalendarDefault};
    return types;
}

const QStringList& KRSyncAccountGoogleCalendar::alarmTypeNames()
{
    // The names are translated once, on the first call, and keep that language for the rest of the
    // process.
    static const QStringList names = [] {
        QStringList out;
        for (const char* key : {"None", "Web Alert", "Email", "Text Message", "Calendar Default"})
            out << platform::strings::localizedString(QString::fromLatin1(key));
        return out;
    }();
    return names;
}

QString KRSyncAccountGoogleCalendar::htmlDescription() const
{
    return googleDescriptionStyle() + platform::strings::localizedString(QStringLiteral("GCalDescription"));
}

QString KRSyncAccountGoogleTask::htmlDescription() const
{
    return platform::strings::localizedString(QStringLiteral("GTaskDescription"));
}

void KRSyncAccountGoogleCalendar::excludeCalendarFromSync(const QString& googleCalendarID)
{
    QStringList ids = excludedCalendars();
    ids << googleCalendarID;
    setExcludedCalendars(ids);
}

// Takes the calendars out of both maps. A map that was never set stays null instead of becoming an
// empty one, and IDs that are not in a map have no effect.
void KRSyncAccountGoogleCalendar::removeDateStatesForCalendars(const QStringList& googleCalendarIDs)
{
    for (const QString& key : {QStringLiteral("serverDateStates"), QStringLiteral("clientDateStates")}) {
        if (valueForKey(key).isNull())
            continue;
        QVariantMap states = valueForKey(key).toMap();
        for (const QString& id : googleCalendarIDs)
            states.remove(id);
        setValue(states, key);
    }
}

// Tells whether a read-only calendar of a Google account is one the user merely subscribes to. A
// writable calendar never is, nor is one without a Google account. The type decides if it says
// subscription; otherwise the ending of the calendar's uid does, and one matching account is
// enough.
bool KRSyncAccountGoogleCalendar::isSubscribedCalendar(const KRCalCalendar& calendar)
{
    if (!calendar.readOnly())
        return false;
    std::vector<std::shared_ptr<KRSyncAccount>> google;
    for (const auto& account : calendar.syncAccounts())
        if (std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(account))
            google.push_back(account);
    if (google.empty())
        return false;
    if (calendar.type() == KRCalCalendarTypeSubscription)
        return true;
    KRModelStore* store = KRModelStore::storeReferenceForContext(calendar.managedObjectContext());
    if (!store)
        return false;
    auto self = std::const_pointer_cast<ManagedObject>(calendar.shared_from_this());
    for (const auto& account : google) {
        const QString uid = store->UIDForItem(self, account);
        for (const QString& domain : kGoogleSubscribedDomains)
            if (uid.endsWith(domain))
                return true;
    }
    return false;
}

void KRSyncAccountGoogleTask::excludeProjects(const std::vector<std::shared_ptr<KRProject>>& projects)
{
    KRModelStore* store = this->store();
    if (!store)
        return;
    // The map is copied, filled and stored once at the end. Each project is entered under its uid
    // with the current time; a project without a uid has nothing to be entered under and is
    // skipped.
    QVariantMap states = clientDateStates();
    auto self = shared_from_this();
    for (const auto& project : projects) {
        const QString uid = project ? store->UIDForItem(project, self) : QString();
        if (!uid.isEmpty())
            states.insert(uid, platform::currentTime());
    }
    setClientDateStates(states);
}

// ---- The cloud account ----

namespace {

// The service's fixed uids of built-in objects.
const QString kInternalTaskCalendarUID = QStringLiteral("InternalTaskCalendarUID");
const QString kInternalNotesCalendarUID = QStringLiteral("InternalNotesCalendarUID");
const QString kInternalTravelCalendarUID = QStringLiteral("InternalTravelCalendarUID");
const QString kInternalProjectInboxUID = QStringLiteral("InternalProjectInboxUID");

} // namespace

// Gives records of built-in objects the uid the service fixes for them, and records of universally
// syncable objects the object's own uid. The class tests run from the special to the general: an
// internal calendar is also a KRCalCalendar, so it has to be caught and left first.
void KRSyncAccountCloud::didMakeSyncInfo(KRAbstractSyncInfo& record, const KRObjectPtr& object)
{
    KRModelStore* store = this->store();
    auto self = shared_from_this();
    // A fixed uid only while no local object of this account holds it already.
    auto uidIsFree = [&](const QString& uid, const QString& entity) {
        if (!store)
            return true;
        // The uid also counts as free when this very object holds it, so repeating the call for a
        // record does no harm. Without a store there is nobody to ask, and the uid is taken as
        // free.
        const auto holder = store->sourceObjectForUID(uid, entity, self);
        return !holder || holder == object;
    };
    auto tr = [](const char* key) { return platform::strings::localizedString(QString::fromLatin1(key)); };

    if (auto* internal = dynamic_cast<KRInternalCalendar*>(object.get())) {
        const qint64 id = internal->internalID();
        const QString uid = id == 0 ? kInternalTaskCalendarUID : id == 1 ? kInternalNotesCalendarUID : id == 2 ? kInternalTravelCalendarUID : QString();
        if (!uid.isEmpty() && record.uid() != uid && uidIsFree(uid, QStringLiteral("KRCalCalendar")))
            record.setUid(uid);
        return;
    }
    if (auto* calendar = dynamic_cast<KRCalCalendar*>(object.get())) {
        const QString title = calendar->title();
        // The titles are compared in the current language, so a calendar is recognised only if its
        // title matches today's translation. The uids themselves do not depend on the language.
        const std::pair<const char*, const char*> titled[] = {{"My Calendar", "MyCalendarUID"}, {"Work", "WorkCalendarUID"}, {"Family", "FamilyCalendarUID"}};
        for (const auto& [key, uid] : titled) {
            if (title == tr(key)) {
                // Two calendars of one title must not share one record uid.
                const QString fixed = QString::fromLatin1(uid);
                if (record.uid() != fixed && uidIsFree(fixed, QStringLiteral("KRCalCalendar")))
                    record.setUid(fixed);
                return;
            }
        }
        return;
    }
    if (auto* project = dynamic_cast<KRInternalProject*>(object.get())) {
        if (project->title() == tr("Inbox") && record.uid() != kInternalProjectInboxUID &&
            uidIsFree(kInternalProjectInboxUID, QStringLiteral("KRProject")))
            record.setUid(kInternalProjectInboxUID);
        return;
    }
    if (auto* universal = dynamic_cast<const KRUniversallySyncableObjectProtocol*>(object.get())) {
        // An object without a uid leaves the record's uid as it was. The overwritable mark is put
        // only on records not saved yet, so records already in use are not marked again.
        if (!universal->uid().isEmpty())
            record.setUid(universal->uid());
        if (record.isInserted())
            record.addModifiedValue(true, kObjectIsOverwritable);
    }
}

// Names the kinds for which didMakeSyncInfo does something, as a plain row never passes through
// that hook. A new case added there has to be excluded here as well, or large attaches would skip
// it.
bool KRSyncAccountCloud::makesPlainRecordsFor(const KRObjectPtr& probe) const
{
    return !dynamic_cast<const KRCalCalendar*>(probe.get()) && !dynamic_cast<const KRProject*>(probe.get())
           && !dynamic_cast<const KRUniversallySyncableObjectProtocol*>(probe.get());
}

// What setAccount gives a record whose object has no uid of its own.
QByteArray KRSyncAccountCloud::plainRecordUID() const { return KRAbstractSyncInfo::generateRecordUidUtf8(); }

// Replaces separators and control characters one for one, then each pair of dots. The name
// "a/b..c" becomes "a_b__c", to which the prefix is added.
QString KRSyncAccount::safeFolderName(const QString& prefix, const QString& userName)
{
    // One folder name whatever the user name holds: no separators, no parent steps, no controls.
    QString name;
    for (const QChar c : userName)
        name += (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) ? QChar(u'_') : c;
    name.replace(QStringLiteral(".."), QStringLiteral("__"));
    return prefix + name;
}

QString KRSyncAccount::pathInDocumentsFolder(const QString& name, const char* who)
{
    const QDir documents(krmodel::corvaneDocumentsDirectory());
    // cleanPath resolves parent steps before the test. With a documents folder /d, the name "EN-x"
    // gives /d/EN-x and passes; "../y" gives /y and "a/b" lies one level too deep, so both give an
    // empty string. The added slash keeps a sibling such as /dx from matching.
    const QString path = QDir::cleanPath(documents.filePath(name));
    if (!path.startsWith(QDir::cleanPath(documents.absolutePath()) + u'/') || path.mid(QDir::cleanPath(documents.absolutePath()).size() + 1).contains(u'/')) {
        KR_LOG_ERROR(QStringLiteral("[%1 resourcesDirectory]  The resources folder would lie outside the documents folder").arg(QLatin1String(who)));
        return QString();
    }
    return path;
}

QString KRSyncAccountCloud::resourcesDirectory() const
{
    // The path is worked out once and kept, so a later change of user name does not move the
    // folder of this object. A refused path is not kept. The folder's existence is checked on each
    // call, so a deleted one is made again.
    if (m_resourcesDirectory.isEmpty()) {
        const QString path = pathInDocumentsFolder(resourcesFolderName(username()), "KRSyncAccountCloud");
        if (path.isEmpty())
            return QString();
        m_resourcesDirectory = path;
    }
    if (!QFileInfo::exists(m_resourcesDirectory) && !QDir().mkpath(m_resourcesDirectory))
        KR_LOG_ERROR(QStringLiteral("[KRSyncAccountCloud resourcesDirectory]  Could not create the resources folder: %1").arg(m_resourcesDirectory));
    return m_resourcesDirectory;
}

void KRSyncAccountCloud::markUpdatedPreferenceKey(const QString& key, KRSyncAccount& account)
{
    // Maps are values here, so the inner map is copied, changed and put back into the outer one,
    // which is then stored. Leaving out either step would lose the new entry. A key marked before
    // gets the newer time.
    QVariantMap state = account.serverState();
    QVariantMap updated = state.value(kUpdatedPreferenceKeys).toMap();
    updated.insert(key, platform::currentTime());
    state.insert(kUpdatedPreferenceKeys, updated);
    account.setServerState(state);
}

QStringList KRSyncAccountCloud::syncableUserPreferenceKeys()
{
    static const QStringList keys{KRCacheSharedCache};
    return keys;
}

// ---- The note service's account ----

namespace {
std::mutex g_noteProbeMutex;
std::function<bool()> g_noteAuthenticationProbe; // guarded by g_noteProbeMutex
const QString kNoteFolderPrefix = QStringLiteral("EN-");
} // namespace

void KRSyncAccountEvernote::setAuthenticationProbe(std::function<bool()> probe)
{
    std::lock_guard g(g_noteProbeMutex);
    g_noteAuthenticationProbe = std::move(probe);
}

// The probe takes no account, so while one is set it gives the same answer for every account of
// this kind.
bool KRSyncAccountEvernote::isAuthenticated() const
{
    std::function<bool()> probe;
    {
        std::lock_guard g(g_noteProbeMutex);
        probe = g_noteAuthenticationProbe;
    }
    // Until the session exists in this process, the stored credentials answer as for other kinds.
    return probe ? probe() : KRSyncAccount::isAuthenticated();
}

QString KRSyncAccountEvernote::storageUIDFor(const KRAbstractSyncInfo& record) const
{
    // Without this a synced note's container was its calendar, which the service never has, so
    // deleting a note here left no tombstone and the note stayed on the service.
    if (auto note = std::dynamic_pointer_cast<KRCalNote>(record.sourceObject())) {
        QString notebook;
        KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
        // The notebook is the project's uid, or the default notebook remembered in serverState
        // when the note has no project or the project no uid. If neither is known, the result is
        // empty.
        if (auto project = note->project(); project && store)
            notebook = store->UIDForItem(project, std::const_pointer_cast<ManagedObject>(shared_from_this()));
        if (notebook.isEmpty())
            notebook = serverState().value(QStringLiteral("DefaultNotebookGUID")).toString();
        return notebook;
    }
    return KRSyncAccount::storageUIDFor(record);
}

QString KRSyncAccountEvernote::htmlDescription() const { return platform::strings::localizedString(QStringLiteral("EvernoteDescription")); }

QString KRSyncAccountEvernote::titleWithAccountName() const
{
    // Unlike the base class, an account without a title shows only the short name and does not
    // fall back to the user name.
    const QString t = title();
    return t.isEmpty() ? shortTitle() : QStringLiteral("%1: %2").arg(shortTitle(), t);
}

QString KRSyncAccountEvernote::resourcesDirectory() const
{
    if (m_resourcesDirectory.isEmpty()) {
        const QString path = pathInDocumentsFolder(safeFolderName(kNoteFolderPrefix, username()), "KRSyncAccountEvernote");
        if (path.isEmpty())
            return QString();
        m_resourcesDirectory = path;
        // Another folder is looked for only when the expected one does not exist, and only the
        // first time, as the path is kept afterwards. If no folder fits, the expected path stays
        // and is created below.
        if (!QFileInfo::exists(path)) {
            // An account whose user name no longer matches its folder: adopt the first "EN-" folder.
            const QDir documents(krmodel::corvaneDocumentsDirectory());
            for (const QString& entry : documents.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted)) {
                if (!entry.startsWith(kNoteFolderPrefix))
                    continue;
                // A folder "EN-ann" is adopted whatever the user name is; if none is set, the
                // account takes "ann" from it. A folder called just "EN-" is adopted too but
                // offers no name. The method is const, hence the cast for the setter.
                m_resourcesDirectory = QDir::cleanPath(documents.filePath(entry));
                // Only a missing user name is taken from the folder; a set one is the user's.
                if (entry.size() > kNoteFolderPrefix.size() && username().isEmpty())
                    const_cast<KRSyncAccountEvernote*>(this)->setUsername(entry.mid(kNoteFolderPrefix.size()));
                KR_LOG_WARN(QStringLiteral("KRSyncAccountEvernote fixed the resource Directory: %1").arg(m_resourcesDirectory));
                break;
            }
        }
    }
    if (!QFileInfo::exists(m_resourcesDirectory) && !QDir().mkpath(m_resourcesDirectory))
        KR_LOG_ERROR(QStringLiteral("[KRSyncAccountEvernote resourcesDirectory]  Could not create the resources folder: %1").arg(m_resourcesDirectory));
    return m_resourcesDirectory;
}

void KRSyncAccountEvernote::prepareForDeletion()
{
    // The path is worked out here rather than through resourcesDirectory, which could create the
    // folder or adopt another one just before the removal. A refused path is empty, and then
    // nothing is removed.
    const QString path = m_resourcesDirectory.isEmpty() ? pathInDocumentsFolder(safeFolderName(kNoteFolderPrefix, username()), "KRSyncAccountEvernote")
                                                        : m_resourcesDirectory;
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isSymLink()) {
        // The link goes, never the folder it points at.
        QFile::remove(path);
    } else if (!path.isEmpty() && info.isDir()) {
        // removeRecursively does not follow symbolic links inside the folder.
        QDir(path).removeRecursively();
    }
    KRSyncAccount::prepareForDeletion();
}

const QString KRSyncAccountSavedOrDeletedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncAccountSavedOrDeletedNotification");
const QString KRSyncAccountCloud::kUpdatedPreferenceKeys KR_CONSTANT_LEVEL(0) = QStringLiteral("updatedPreferenceKeys");
const QString KRSyncAccountCloud::kObjectIsOverwritable KR_CONSTANT_LEVEL(0) = QStringLiteral("ObjectIsOverwritable");
