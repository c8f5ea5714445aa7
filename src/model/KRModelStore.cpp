/*
 * Wraps a managed object context with inserts, fetches and saves, and keeps sync records in step
 * with the data. saveChanges first calls runSaveProcessing, which runs the hooks of changed and
 * inserted objects, marks or creates their records and repeats until no new object turns up, and
 * then saves the context. Objects find their store through a process-wide registry keyed by
 * context, which the constructor fills and the destructor clears. The set of ignored accounts
 * decides whose records are left alone, and helpers read records as plain rows to avoid loading
 * those that can't matter.
 */
#include "model/KRModelStore.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/StaticInit.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalStoreObject.h"
#include "model/KRDerivedColumns.h"
#include "model/KRItemRowRules.h"
#include "model/KRModel.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"
#include "objectstore/FetchRows.h"

#include "platform/time/TimeValue.h"
#include "common/settings/KRDefaultKeys.h"

#include <QHash>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <mutex>
#include <unordered_set>

using namespace objectstore;

namespace {

// Holds plain pointers and owns none of the stores, so a store has to take itself out before it
// goes. The mutex guards the table and the provider.
struct Registry {
    std::mutex mutex;
    QHash<const ManagedObjectContext*, KRModelStore*> stores;
    std::function<KRModelStore*()> defaultProvider;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Atomic, so it can be read at a save on any thread without the registry's lock.
std::atomic<bool> g_migrationInProgress{false};

const QString kSyncInfoKey = QStringLiteral("syncInfo");
const QString kRecordSourceKey = QStringLiteral("sourceObject");
const QString kRecordAccountKey = QStringLiteral("account");

} // namespace

// Answers true in doubt: a needless search costs time, while a wrong false would leave records of
// other accounts unmarked.
bool krmodel::mayHoldMarkableRecords(ManagedObjectContext& context, const KRModelStore& store)
{
    const QSet<ObjectID>& ignored = store.syncAccountsToIgnoreObjectIds();
    bool found = false;
    Error error;
    FetchRequest accounts = store.makeRequest(QStringLiteral("KRSyncAccount"), {}, {}, true, 0);
    accounts.setPropertiesToFetch({PropertyToFetch(QStringLiteral("self"))});
    // One account outside the ignored set is enough; later rows can't turn the answer back.
    if (!fetchRows(context, accounts, [&](const FetchedRow& row) { found = found || !ignored.contains(row.objectID(0)); }, &error))
        return true;
    if (found)
        return true;
    // A record without account belongs to nobody who could be ignored, so it counts as markable.
    // One row settles the question, hence the limit of 1.
    FetchRequest orphans = store.makeRequest(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("account == nil"), {}, true, 1);
    orphans.setPropertiesToFetch({PropertyToFetch(QStringLiteral("self"))});
    if (!fetchRows(context, orphans, [&](const FetchedRow&) { found = true; }, &error))
        return true;
    return found;
}

namespace {

// The objects unsaved (inserted or changed) records of an account the store doesn't ignore (or of
// none) name: theirs may be marked whatever the file holds. A sync store's own records, which it
// writes for every item of a page, make no item markable.
QSet<ObjectID> unsavedRecordSources(ManagedObjectContext& context, const QSet<ObjectID>& ignored)
{
    QSet<ObjectID> sources;
    const EntityDescription* records = context.persistentStoreCoordinator()->model()->entity(QStringLiteral("KRAbstractSyncInfo"));
    for (const ObjectList& changed : {context.insertedObjects(), context.updatedObjects()})
        for (const auto& object : changed) {
            // Tests the kind, not the exact entity, so that records of derived entities are found
            // as well.
            if (!object->entity().isKindOfEntity(records))
                continue;
            const ObjectID source = object->objectIDForKey(kRecordSourceKey);
            if (source.isNull())
                continue;
            if (const ObjectID account = object->objectIDForKey(kRecordAccountKey); account.isNull() || !ignored.contains(account))
                sources.insert(source);
        }
    return sources;
}

// Adds to *markable those of `objects` holding a saved record of an account the store doesn't
// ignore (or of none), read as plain rows (source, account) without making record objects.
// False (logged) when a read fails.
bool addObjectsWithMarkableRows(ManagedObjectContext& context, const KRModelStore& store, const ObjectList& objects, QSet<ObjectID>* markable)
{
    // Each class can have its own record entity, such as KRLocationSyncInfo or KRBeaconSyncInfo.
    // Grouping the objects by it gives one query per record entity instead of one per object.
    // Objects without a syncInfo relationship are left out.
    std::map<QString, QVariantList> byRecordEntity;
    for (const auto& object : objects)
        if (const auto* relationship = object->entity().relationship(kSyncInfoKey))
            byRecordEntity[relationship->destinationEntityName()] << QVariant::fromValue(object->objectID());
    const QSet<ObjectID>& ignored = store.syncAccountsToIgnoreObjectIds();
    for (const auto& [entity, ids] : byRecordEntity) {
        FetchRequest request = store.makeRequest(entity, QStringLiteral("sourceObject IN %@"), {QVariant(ids)}, true, 0);
        // The order here fixes the column numbers used below: 0 is the source object, 1 the
        // account.
        request.setPropertiesToFetch({PropertyToFetch(kRecordSourceKey), PropertyToFetch(kRecordAccountKey)});
        Error error;
        const bool read = fetchRows(context, request, [&](const FetchedRow& row) {
            if (const ObjectID account = row.objectID(1); account.isNull() || !ignored.contains(account))
                markable->insert(row.objectID(0));
        }, &error);
        // *markable may already hold the results of earlier queries at this point, so after false
        // the caller must not rely on it; runSaveProcessing drops the whole set.
        if (!read) {
            qWarning().noquote() << QStringLiteral("Reading the records of changed objects failed: %1").arg(error.description());
            return false;
        }
    }
    return true;
}

} // namespace

KRModelStore::KRModelStore(std::shared_ptr<ManagedObjectContext> context, bool isDefaultStore)
    : m_context(std::move(context)), m_isDefault(isDefaultStore)
{
    registerForContext();
}

// Searches by store instead of by context, so an entry that a later store has put under the same
// context stays in place.
KRModelStore::~KRModelStore()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.stores.begin(); it != r.stores.end();) {
        if (it.value() == this)
            it = r.stores.erase(it);
        else
            ++it;
    }
}

// A second store for the same context replaces the first in the table.
void KRModelStore::registerForContext()
{
    if (!m_context)
        return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.stores.insert(m_context.get(), this);
}

KRModelStore* KRModelStore::storeReferenceForContext(const ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.stores.value(context, nullptr);
}

KRModelStore* KRModelStore::defaultCalendarStore()
{
    // The provider is copied under the lock and called outside it. It may have to create the
    // store, whose constructor takes the same mutex and would block.
    std::function<KRModelStore*()> provider;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        provider = r.defaultProvider;
    }
    return provider ? provider() : nullptr;
}

void KRModelStore::setDefaultCalendarStoreProvider(std::function<KRModelStore*()> provider)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.defaultProvider = std::move(provider);
}

bool KRModelStore::MigrationIsInProgress() { return g_migrationInProgress.load(); }

void KRModelStore::setMigrationIsInProgress(bool inProgress) { g_migrationInProgress.store(inProgress); }

bool KRModelStore::hasChanges() const { return m_context && m_context->hasChanges(); }

// A null account is never ignored, so records without account are treated like those of foreign
// accounts.
bool KRModelStore::ignoresAccount(const ManagedObject* account) const
{
    return account && !m_ignoredAccounts.isEmpty() && m_ignoredAccounts.contains(account->objectID());
}

// Returns null, with a critical message, for a name that is no entity or an abstract one; without
// a context it returns null silently. didInsertNewObject runs only for an object that was really
// made.
ObjectPtr KRModelStore::insertNewObjectOfType(const QString& className)
{
    if (!m_context)
        return nullptr;
    const ManagedObjectModel* model = m_context->persistentStoreCoordinator()->model().get();
    const EntityDescription* entity = model ? model->entity(className) : nullptr;
    if (!entity || entity->isAbstract()) {
        qCritical().noquote() << QStringLiteral("KRCalCalendarStore: refusing to insert an object of class %1, which is not a store entity").arg(className);
        return nullptr;
    }
    auto object = m_context->insertNewObject(className);
    if (object)
        didInsertNewObject(object);
    return object;
}

// The flag is put back to its earlier value, not to false, so a call nested in another such
// operation doesn't end the outer one.
ObjectPtr KRModelStore::insertTemporaryObjectOfType(const QString& className)
{
    const bool was = m_ekOperation;
    m_ekOperation = true;
    auto object = insertNewObjectOfType(className);
    m_ekOperation = was;
    return object;
}

void KRModelStore::deleteObject(const ObjectPtr& object)
{
    if (m_context && object)
        m_context->deleteObject(object);
}

void KRModelStore::deleteObjects(const ObjectList& objects)
{
    for (const auto& o : objects)
        deleteObject(o);
}

FetchRequest KRModelStore::fetchRequestForAllObjectsOfType(const QString& className, bool withSubEntities) const
{
    FetchRequest request(className);
    // An abstract class has no rows of its own: asking for "its own" means its kinds.
    const ManagedObjectModel* model = m_context ? m_context->persistentStoreCoordinator()->model().get() : nullptr;
    const EntityDescription* entity = model ? model->entity(className) : nullptr;
    request.setIncludesSubentities(withSubEntities || (entity && entity->isAbstract()));
    request.setSortDescriptors(KRModel::defaultSortDescriptors(className));
    return request;
}

FetchRequest KRModelStore::makeRequest(const QString& className, const QString& format, const QVariantList& args,
                                       bool withSubEntities, int limit) const
{
    FetchRequest request = fetchRequestForAllObjectsOfType(className, withSubEntities);
    if (!format.isEmpty()) {
        QString error;
        if (!request.setPredicateFormat(format, args, &error)) {
            qCritical().noquote() << QStringLiteral("Bad predicate \"%1\": %2").arg(format, error);
            // A predicate that can't be parsed matches nothing. Leaving it out would return every
            // row of the class, and a caller deleting the results would delete them all.
            request.setPredicate(Predicate::falsePredicate());
        }
    }
    // Callers here pass 0 when they want every row.
    request.setFetchLimit(limit);
    return request;
}

// An empty list can mean no match or a failed fetch; only a caller passing `error` can tell them
// apart.
ObjectList KRModelStore::objectsForFetchRequest(const FetchRequest& request, Error* error) const
{
    if (!m_context) {
        fail(error, Error(CoordinatorNotOpenError, QStringLiteral("the store has no context")));
        return {};
    }
    Error e;
    ObjectList result = m_context->executeFetchRequest(request, &e);
    if (e.isError()) {
        qCritical().noquote() << QStringLiteral("Fetch of %1 failed: %2").arg(request.entityName(), e.description());
        fail(error, e);
        return {};
    }
    return result;
}

// Logs a failure and turns it into 0. A caller that has to tell it from a true 0 uses the overload
// with an error, which returns -1.
int KRModelStore::countOfObjectsForFetchRequest(const FetchRequest& request) const
{
    Error error;
    const int n = countOfObjectsForFetchRequest(request, &error);
    if (n < 0) {
        qCritical().noquote() << QStringLiteral("Count of %1 failed: %2").arg(request.entityName(), error.description());
        return 0;
    }
    return n;
}

int KRModelStore::countOfObjectsForFetchRequest(const FetchRequest& request, Error* error) const
{
    Error err;
    const int n = m_context ? m_context->countForFetchRequest(request, &err) : -1;
    // A count is accepted only when no error came with it.
    if (n >= 0 && !err.isError())
        return n;
    if (error)
        *error = err.isError() ? err : Error(FetchError, QStringLiteral("the store has no context"));
    return -1;
}

ObjectPtr KRModelStore::objectWithID(const ObjectID& id) const
{
    if (id.isNull() || !m_context) {
        qWarning() << "objectWithID: no identifier";
        return nullptr;
    }
    Error error;
    ObjectPtr o = m_context->existingObjectWithID(id, &error);
    if (!o)
        qWarning().noquote() << QStringLiteral("objectWithID: %1: %2").arg(id.uriString(), error.description());
    return o;
}

// An empty URI gives null without a warning, since an unset value is ordinary; one that can't be
// resolved is logged.
ObjectPtr KRModelStore::objectWithURI(const QString& uri) const
{
    if (!m_context || uri.isEmpty())
        return nullptr;
    const ObjectID id = m_context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(QUrl(uri));
    if (id.isNull()) {
        qWarning().noquote() << QStringLiteral("objectWithURI: cannot resolve %1").arg(uri);
        return nullptr;
    }
    // A well-formed URI may still name an object that no longer exists, so the object is looked up
    // and not just its identifier.
    Error error;
    ObjectPtr o = m_context->existingObjectWithID(id, &error);
    if (!o)
        qWarning().noquote() << QStringLiteral("objectWithURI: cannot resolve %1").arg(uri);
    return o;
}

// Returns an error that is not set both after a successful save and when nothing had changed.
Error KRModelStore::saveChanges()
{
    if (!m_context)
        return Error(CoordinatorNotOpenError, QStringLiteral("store has no context"));
    if (!m_context->hasChanges())
        return {};
    // Put back after the save, so an action that was under way when the save began is current
    // again afterwards.
    const int previous = m_action;
    m_action = Saving;
    // Has to come before the save: the marks and records it makes belong to the same save as the
    // changes that caused them.
    runSaveProcessing();
    Error error;
    m_context->save(&error);
    m_action = previous;
    if (error.isError())
        qCritical().noquote() << QStringLiteral("Save failed: %1").arg(error.description());
    return error;
}

// Hooks may change, insert or delete further objects, so the passes repeat until one meets no
// object it hasn't handled. The two sets below remember the handled ones; they end the loop and
// keep each hook from running twice on the same object in one save.
void KRModelStore::runSaveProcessing()
{
    // A migration rewrites stored data as it is: no hooks, no sync bookkeeping.
    if (!m_context || MigrationIsInProgress())
        return;
    std::unordered_set<const ManagedObject*> willSaveDone;
    std::unordered_set<const ManagedObject*> willInsertDone;
    // Taken once, so the records marked in this save all get the same time.
    const platform::TimeValue now = platform::currentTime();
    // A store ignoring accounts (a sync store ignores its own) walks the records only of objects
    // that may hold another account's: those an unsaved record names, and, unless every account
    // is ignored, those the file gives such a record (read as rows). The rest never mark one.
    const bool ignoring = !m_ignoredAccounts.isEmpty();
    // True when some saved record may need marking despite the ignored accounts. When false while
    // accounts are ignored, unsaved records alone make an object markable, and no rows are read.
    const bool savedRecordsCount = ignoring && krmodel::mayHoldMarkableRecords(*m_context, *this);
    bool found = true;
    while (found) {
        found = false;
        // (1) Changed objects that were not inserted since the last save.
        ObjectList changed = m_context->updatedObjects();
        // Deleted objects that were saved before join the changed ones for their hook. One with a
        // temporary identifier never reached the file and is left out.
        for (auto& d : m_context->deletedObjects())
            if (!d->objectID().isTemporaryID())
                changed.push_back(d);
        // Without a value the filter is off and no object is passed over.
        std::optional<QSet<ObjectID>> markable;
        // Worked out anew in each pass, because the hooks of the pass before may have created or
        // changed records.
        if (ignoring)
            markable = unsavedRecordSources(*m_context, m_ignoredAccounts);
        const auto passedOver = [&](const ManagedObject* o) { return markable && !markable->contains(o->objectID()); };
        // The records of those that mark theirs are read below: one query for all, not one each.
        // The hooks only add changes, so an object marking before its hook still marks after it:
        // only the others are asked again once their hook has run.
        ObjectList marking;
        std::unordered_set<const ManagedObject*> marksBeforeHook;
        for (const auto& object : changed) {
            // Objects of earlier passes are skipped before any type test: later passes see them all again.
            if (willSaveDone.count(object.get()) || object->isDeleted() || (!savedRecordsCount && passedOver(object.get())))
                continue;
            // Asked before any hook of this pass has run, which lets the records of all marking
            // objects be fetched together.
            if (auto* syncable = dynamic_cast<KRSyncableObjectProtocol*>(object.get()); syncable && syncable->shouldUpdateSyncInfoRecordsOnSave()) {
                marking.push_back(object);
                marksBeforeHook.insert(object.get());
            }
        }
        if (savedRecordsCount && !marking.empty()) {
            // On success the set gains the objects with saved records of other accounts, and the
            // remaining ones are dropped from the prefetch. On failure the filter is given up, so
            // records are walked without it instead of being missed.
            if (addObjectsWithMarkableRows(*m_context, *this, marking, &*markable))
                marking.erase(std::remove_if(marking.begin(), marking.end(), [&](const ObjectPtr& o) { return passedOver(o.get()); }), marking.end());
            else
                markable.reset();
        }
        // For a single object a prefetch would save no query.
        if (marking.size() > 1)
            m_context->prefetchRelationships(marking, {kSyncInfoKey});
        for (const auto& object : changed) {
            // insert() reports false for an object handled in an earlier pass. Marking it as done
            // before its hook runs keeps changes the hook makes to the same object from bringing
            // it back.
            if (!willSaveDone.insert(object.get()).second)
                continue;
            found = true;
            if (auto* storeObject = dynamic_cast<KRCalStoreObject*>(object.get()))
                storeObject->calendarStoreWillSave(this);
            // The hook itself may have deleted the object, and a deleted one has no records to
            // mark as changed.
            if (object->isDeleted())
                continue;
            // Rows were read only for objects marking before their hook.
            if ((!savedRecordsCount || marksBeforeHook.count(object.get())) && passedOver(object.get()))
                continue;
            auto* syncable = dynamic_cast<KRSyncableObjectProtocol*>(object.get());
            if (!syncable || (!marksBeforeHook.count(object.get()) && !syncable->shouldUpdateSyncInfoRecordsOnSave()))
                continue;
            for (auto& record : krmodel::syncInfoOf(object.get())) {
                auto account = record->account();
                // Still needed after the filter: an object passes it because of one foreign
                // account and may hold an ignored account's record beside that one.
                if (ignoresAccount(account.get()))
                    continue;
                // During a sync, a record that already needs syncing can't show this newer change
                // by its flag. Its identifier is remembered so that it can be marked once the sync
                // is over.
                if (record->needsSync() && syncControllerIsSynching())
                    rememberSyncInfoToMarkAfterSync(record->objectID());
                krmodel::markRecord(*record, krmodel::RecordMark::Changed, now);
            }
        }
        // (2) Inserted objects.
        for (const auto& object : m_context->insertedObjects()) {
            // Records made further down are inserted objects too, so they come through here in the
            // next pass.
            if (!willInsertDone.insert(object.get()).second)
                continue;
            found = true;
            // Runs before the accounts are asked for, and some objects do their whole work in it:
            // a KRLocationBookmark makes its records there and then names no accounts.
            if (auto* storeObject = dynamic_cast<KRCalStoreObject*>(object.get()))
                storeObject->calendarStoreWillInsert(this);
            if (object->isDeleted())
                continue;
            auto* syncable = dynamic_cast<KRSyncableObjectProtocol*>(object.get());
            if (!syncable)
                continue;
            for (auto& account : syncable->syncAccountsToCreateRecordsForOnInsert()) {
                if (!account)
                    continue;
                if (ignoresAccount(account.get())) {
                    // The main store isn't expected to insert while accounts are ignored, so this
                    // is logged; the account is skipped either way.
                    if (m_isDefault)
                        qCritical().noquote() << QStringLiteral("Inserting %1 on the main store while sync accounts are ignored")
                                                     .arg(object->uriRepresentation().toString());
                    continue;
                }
                // A service that doesn't support the class gets no record. For places,
                // KRLocation's save hook marks the owning item's record instead.
                if (account->supportsClass(object->entityName()))
                    account->addSyncInfoForObject(object, 1);
            }
        }
    }
}

// Accounts are compared by identifier, not by pointer, so the same account held as another object
// still matches. The first matching record is returned.
std::shared_ptr<KRAbstractSyncInfo> KRModelStore::syncInfoForItem(const ObjectPtr& item, const ObjectPtr& account) const
{
    if (!item || !account)
        return nullptr;
    for (auto& record : krmodel::syncInfoOf(item.get())) {
        auto a = record->account();
        if (a && a->isObjectIDEqualTo(account.get()))
            return record;
    }
    return nullptr;
}

// Gives a null string both when the item has no record for the account and when the record has no
// identifier yet.
QString KRModelStore::UIDForItem(const ObjectPtr& item, const ObjectPtr& account) const
{
    auto record = syncInfoForItem(item, account);
    if (!record || record->uid().isEmpty())
        return {};
    return record->uid();
}

// Searches the records of every kind, as the same identifier may occur for different classes
// within an account. Asked for KRCalTask, it passes over a record whose source is an event and
// goes on to the next. A class name unknown to the model gives null.
ObjectPtr KRModelStore::sourceObjectForUID(const QString& uid, const QString& className, const ObjectPtr& account) const
{
    if (uid.isEmpty() || !account)
        return nullptr;
    const ManagedObjectModel* model = m_context ? m_context->persistentStoreCoordinator()->model().get() : nullptr;
    const EntityDescription* entity = model ? model->entity(className) : nullptr;
    if (!entity)
        return nullptr;
    auto records = objectsForFetchRequest(makeRequest(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("uid == %@ AND account == %@"),
                                                      {uid, objectVariant(account)}, true, 0));
    for (auto& r : records) {
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(r);
        ObjectPtr source = record ? record->sourceObject() : nullptr;
        if (source && source->entity().isKindOfEntity(entity))
            return source;
    }
    return nullptr;
}

namespace {

std::shared_ptr<KRCalCalendar> calendarFromSetting(KRModelStore* store, const QString& key)
{
    const QString uri = krmodel::stringSetting(key);
    if (uri.isEmpty() || uri == QLatin1String("reminders://"))
        return nullptr;
    return std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithURI(uri));
}

} // namespace

// Uses the calendar in the settings, else the built-in one, whose URI is then stored so that the
// next call finds it directly.
std::shared_ptr<KRCalCalendar> KRModelStore::defaultNotesCalendar()
{
    const QString key = KRDefaultKeys::KRDefaultNotesCalendarID_URL;
    if (auto calendar = calendarFromSetting(this, key))
        return calendar;
    auto calendar = KRCalCalendar::KRBuiltInNotesCalendarUsingStore(this);
    // An unsaved calendar has only a temporary identifier, which is replaced on saving; a URI made
    // from it would lead nowhere later. Until the calendar is saved, the setting is left as it is.
    if (calendar && !calendar->objectID().isTemporaryID())
        krmodel::setSettingValue(key, calendar->uriRepresentation().toString());
    return calendar;
}

// Follows the same path as defaultNotesCalendar, with its own setting and built-in calendar.
std::shared_ptr<KRCalCalendar> KRModelStore::defaultTaskCalendar()
{
    const QString key = KRDefaultKeys::KRDefaultTaskCalendarID_URL;
    if (auto calendar = calendarFromSetting(this, key))
        return calendar;
    auto calendar = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(this);
    if (calendar && !calendar->objectID().isTemporaryID())
        krmodel::setSettingValue(key, calendar->uriRepresentation().toString());
    return calendar;
}

// ---- Event services ----

std::shared_ptr<KRCalCalendar> KRModelStore::defaultEventCalendar()
{
    // A calendar named in the settings is returned as it is; the tests for read-only, deleted and
    // internal calendars apply to the fallback search. Unlike the two methods above, the calendar
    // found there is not written back to the settings.
    const QString uri = krmodel::stringSetting(KRDefaultKeys::KRDefaultCalendarID_URL);
    if (!uri.isEmpty())
        if (auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(objectWithURI(uri)))
            return calendar;
    // The built-in task, notes and travel calendars are not for new events.
    for (auto& calendar : fetchObjects<KRCalCalendar>({}, {}, true))
        if (!calendar->readOnly() && !calendar->isDeleted() && !dynamic_cast<KRInternalCalendar*>(calendar.get()))
            return calendar;
    // Callers must expect null: there may be no writable calendar besides the internal ones.
    return nullptr;
}

// Both ends count as inside: an event from 100 to 200 is found for the span 200 to 300, because
// 200 is not less than 200. It looks at the times of the given event alone and works out no
// repetitions.
bool KRModelStore::eventHasOccurrenceBetween(const KRCalEvent* event, double start, double end) const
{
    if (!event)
        return false;
    return !(event->endTime() < start) && !(event->occurrenceTime() > end);
}

const QString kDatabaseWillCloseNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("DatabaseWillCloseNotification");
