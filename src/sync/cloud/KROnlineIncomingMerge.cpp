#include "sync/cloud/KROnlineIncomingMerge.h"

#include "common/caches/KRCache.h"
#include "common/colors/KRColor.h"
#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/settings/ValueConversions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "objectstore/ReadsOnWriter.h"
#include "objectstore/RowWriteBatch.h"
#include "objectstore/SaveStep.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/SyncOperationKROnline.h"

#include <QJsonDocument>

#include <cmath>

using objectstore::ObjectPtr;
using T = KROnlineObjectTransformer;

namespace {

const QString kFrame = QStringLiteral("[KROnlineObjectTransformer transformIncomingObject:]  ");
const QString kInternalTaskCalendarUID = QStringLiteral("InternalTaskCalendarUID");
const QString kInternalNotesCalendarUID = QStringLiteral("InternalNotesCalendarUID");
const QString kInternalTravelCalendarUID = QStringLiteral("InternalTravelCalendarUID");
const QString kInternalProjectInboxUID = QStringLiteral("InternalProjectInboxUID");
const QStringList kUniversallySyncable = {QStringLiteral("KRTag"), QStringLiteral("KRSmartGroup"), QStringLiteral("KRLocationBookmark")};

QString describeJson(const QVariantMap& json) { return QString::fromUtf8(QJsonDocument::fromVariant(json).toJson(QJsonDocument::Compact)); }
bool isUniversallySyncable(const QString& className) { return kUniversallySyncable.contains(className); }

} // namespace

QTimeZone KROnlineIncomingMerge::displayTimeZone()
{
    icu::UnicodeString id;
    defaultTimeZone().getID(id);
    // Made again only when the display zone changes: a QTimeZone reads the zone's data when made,
    // and every all-day date of a page asks for it. Per thread, as any engine may call it.
    thread_local icu::UnicodeString lastID;
    thread_local QTimeZone lastZone;
    if (lastZone.isValid() && id == lastID)
        return lastZone;
    std::string utf8;
    id.toUTF8String(utf8);
    const QTimeZone zone(QByteArray::fromStdString(utf8));
    lastID = id;
    lastZone = zone.isValid() ? zone : QTimeZone::systemTimeZone();
    return lastZone;
}

QVariant KROnlineIncomingMerge::defaultValueForAttribute(const QString& name, const objectstore::EntityDescription* entity)
{
    return defaultValueOf(entity ? entity->attribute(name) : nullptr);
}

QVariant KROnlineIncomingMerge::integerCell(const objectstore::AttributeDescription* a, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (a && a->type() == objectstore::AttributeType::Boolean)
        return value.toLongLong() != 0;
    return value.toLongLong();
}

QVariant KROnlineIncomingMerge::defaultValueOf(const objectstore::AttributeDescription* a)
{
    if (!a)
        return {};
    if (a->defaultValue().isValid() && !a->defaultValue().isNull())
        return a->defaultValue();
    return a->type() == objectstore::AttributeType::String ? QVariant(QStringLiteral("")) : QVariant();
}

ObjectPtr KROnlineIncomingMerge::universallySyncedObjectForUID(const QString& uid, const QString& className, KRCalCalendarStore* store)
{
    if (!store || uid.isEmpty())
        return nullptr;
    auto request = store->KRModelStore::makeRequest(className, QStringLiteral("uid == %@"), {uid}, true, 1);
    const auto found = store->KRModelStore::objectsForFetchRequest(request);
    return found.empty() ? nullptr : found.front();
}

std::shared_ptr<KRCalCalendar> KROnlineIncomingMerge::internalCalendar(KRCalCalendarStore* store, bool notes) const
{
    auto account = m_t.syncOperation() ? m_t.syncOperation()->syncAccountWithStore(store) : nullptr;
    if (!account)
        return nullptr;
    if (auto existing = notes ? account->defaultNotesCalendar() : account->defaultTaskCalendar())
        return existing;
    auto calendar = store->insertNewObjectOfType<KRInternalCalendar>();
    if (!calendar)
        return nullptr;
    const QString title = platform::strings::localizedString(notes ? QStringLiteral("Default Notes Calendar") : QStringLiteral("Default Task Calendar"));
    calendar->setTitle(QStringLiteral("%1 (%2)").arg(title, account->username()));
    calendar->setColor(KRColor::blackColor().toQColor());
    calendar->setType(KRCalCalendarTypeInternalForSyncAccount);
    calendar->setInternalID(notes ? 1 : 0);
    calendar->setReadOnly(false);
    return calendar;
}

std::shared_ptr<KRCalCalendar> KROnlineIncomingMerge::internalTaskCalendar(KRCalCalendarStore* store) const { return internalCalendar(store, false); }
std::shared_ptr<KRCalCalendar> KROnlineIncomingMerge::internalNotesCalendar(KRCalCalendarStore* store) const { return internalCalendar(store, true); }

std::shared_ptr<KRCalCalendar> KROnlineIncomingMerge::defaultEventCalendar(KRCalCalendarStore* store) const
{
    auto account = m_t.syncOperation() ? m_t.syncOperation()->syncAccountWithStore(store) : nullptr;
    if (!account)
        return nullptr;
    if (auto calendar = store->defaultEventCalendar(); calendar && store->syncInfoForItem(calendar, account))
        return calendar;
    for (const auto& c : account->calendarsToSync())
        if (c->type() == KRCalCalendarTypeLocal)
            return c;
    return nullptr;
}

void KROnlineIncomingMerge::dumpRecurrenceCacheIfObjectIsARecurringRootEvent(const ObjectPtr& object)
{
    auto* event = dynamic_cast<KRCalEvent*>(object.get());
    if (event && object->entityName() == QLatin1String("KRCalEvent") && event->isRootEvent() && event->hasRecurrence())
        event->dumpOccurrenceCache();
}

void KROnlineIncomingMerge::transformIncomingPreferences(const QVariantMap& preferences)
{
    if (preferences.isEmpty())
        return;
    const QVariantMap shared = preferences.value(QStringLiteral("KRCacheSharedCache")).toMap();
    if (!shared.isEmpty()) {
        // The service's values are no local edits: nothing may mark them for sending again.
        KRCache& cache = KRCache::sharedCache();
        cache.ignorePreferenceChanges = true;
        for (auto it = shared.cbegin(); it != shared.cend(); ++it) {
            QVariant value = it.value();
            if (it.key().startsWith(QStringLiteral("UIColor")))
                value = QVariant::fromValue(expanded::colorWithString(value.toString()).toQColor());
            if (value.isValid() && !value.isNull())
                cache.setObject(value, it.key());
        }
        cache.ignorePreferenceChanges = false;
    }
    platform::dispatch::mainQueue().async(
        [] { platform::NotificationCenter::defaultCenter().post(KRDefaultKeys::KRReloadSettings); });
}

ObjectPtr KROnlineIncomingMerge::matchException(const QVariantMap& json, KRCalCalendarStore* store, bool* neverApplies) const
{
    auto parent = std::dynamic_pointer_cast<KRCalEvent>(m_t.jsonToObjectWithUid(json.value(QStringLiteral("event")), QString(), store, nullptr));
    if (!parent)
        return nullptr;
    T::Date original;
    if (T::jsonToInt(json.value(QStringLiteral("occurrenceHasTime")), 0) != 0) {
        original = T::jsonToDate(json.value(QStringLiteral("occurrence")), parent->isAllDay() ? std::optional<QTimeZone>(displayTimeZone()) : std::nullopt);
    } else {
        auto rule = parent->recurrenceRule();
        const QString ruleZone = rule ? rule->creationTimeZone() : QString();
        const QTimeZone zone = ruleZone.isEmpty() ? displayTimeZone() : QTimeZone(ruleZone.toUtf8());
        const QVariant occurrence = json.value(QStringLiteral("occurrence"));
        if (occurrence.typeId() == QMetaType::QString)
            original = T::jsonToDateMergingTime(occurrence.toString().section(u'T', 0, 0), parent->startTime(), zone, std::nullopt);
    }
    if (original && *original >= parent->startTime())
        return store->exceptionForEvent(parent, *original);
    *neverApplies = true;
    KR_LOG_ERROR(kFrame + QStringLiteral("Missing or invalid original occurrence date.  Unable to create Exception from object dict: %1").arg(describeJson(json)));
    if (auto* op = dynamic_cast<SyncOperationKROnline*>(m_t.syncOperation()))
        op->addBadObjectUid(T::jsonToString(json.value(QStringLiteral("uid")), QString()), QStringLiteral("exceptions"));
    return nullptr;
}

void KROnlineIncomingMerge::prefetchRecords(const QVariantList& page, KRCalCalendarStore* store)
{
    // An earlier page's records must not stand for this page's: without a read, one by one.
    m_pageRecords.reset();
    m_pageAccount.reset();
    auto account = m_t.syncOperation() ? m_t.syncOperation()->syncAccountWithStore(store) : nullptr;
    if (!account)
        return;
    QVariantList uids;
    for (const QVariant& r : page) {
        const QString uid = T::jsonToString(r.toMap().value(QStringLiteral("uid")), QString());
        if (!uid.isEmpty())
            uids << uid;
    }
    // Placeholders made before are among the unsaved records the fetch reads.
    m_t.takePlaceholderRecords();
    m_outsideRecords.clear();
    QHash<QString, std::shared_ptr<KRAbstractSyncInfo>> found;
    const auto request = store->KRModelStore::makeRequest(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("uid IN %@ AND account == %@"),
                                                          {QVariant(uids), objectstore::objectVariant(account)}, true, 0);
    objectstore::Error error;
    const auto records = store->KRModelStore::objectsForFetchRequest(request, &error);
    if (error.isError())
        return; // looked up one by one instead
    // The last record of a uid wins, as in the one-by-one lookup.
    for (const auto& o : records)
        if (auto r = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o))
            found.insert(r->uid(), r);
    // Their items read in one query: fetch peers then, so that the updaters' and the save's reads
    // of an item's lists (alarms, notifications, tags) read the list of every item at once.
    std::vector<objectstore::ObjectID> sources;
    sources.reserve(size_t(found.size()));
    for (const auto& r : std::as_const(found))
        if (const objectstore::ObjectID id = r->objectIDForKey(QStringLiteral("sourceObject")); !id.isNull())
            sources.push_back(id);
    objectstore::Error sourcesError; // unread ones are read when first used, and fail there
    store->managedObjectContext()->existingObjectsWithIDs(sources, &sourcesError);
    m_pageRecords = std::move(found);
    m_pageAccount = std::move(account);
}

int KROnlineIncomingMerge::applyPage(const QVariantList& page, const QString& kind, const QString& className,
                                     const KROnlineRecordKinds::AttributeUpdater& updater, KRCalCalendarStore* store, qsizetype maxRecordBytes)
{
    // The page's reads on the writer: its mapping and cache then hold the pages the page's save
    // writes, where a pooled reader, its cache dropped by every commit, reads each with a call
    // (a page's updates lie on more pages the larger the store).
    objectstore::ReadsOnWriter onWriter(*store->managedObjectContext());
    int applied = 0;
    QVariantList rest;
    const QVariantList* forObjects = &page;
    if (m_writesTaskRows && kind == QLatin1String("tasks") && className == QLatin1String("KRCalTask")) {
        auto* op = dynamic_cast<SyncOperationKROnline*>(m_t.syncOperation());
        if (auto account = op ? op->syncAccountWithStore(store) : nullptr) {
            rest = m_taskRows.take(page, store, account, op->serverTimeDifferential(), maxRecordBytes);
            forObjects = &rest;
            applied += m_taskRows.pendingCount();
            m_rowsClassName = className;
            m_rowsUpdater = updater;
        }
    }
    prefetchRecords(*forObjects, store);
    for (const QVariant& r : *forObjects) {
        if (r.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap record = r.toMap();
        if (isLongerThan(record, maxRecordBytes)) {
            if (auto* op = dynamic_cast<SyncOperationKROnline*>(m_t.syncOperation()))
                op->logError(QStringLiteral("fetchObjectsFromKRO"), QStringLiteral("Skipping a %1 record over 1 MB").arg(kind));
            continue;
        }
        applied += transformIncomingObject(record, className, updater, store) != nullptr;
    }
    return applied;
}

bool KROnlineIncomingMerge::writesTaskRowsByDefault() { return true; }

objectstore::Error KROnlineIncomingMerge::savePage(KRCalCalendarStore* store, bool waitForMerge)
{
    const auto save = [store, waitForMerge] { return waitForMerge ? store->saveChangesWaitingUntilMergeComplete() : store->saveChanges(); };
    if (const objectstore::Error failed = m_t.takeFailedSave(); failed.isError()) {
        // A save made while applying the page failed and rolled back what came before it: what
        // came after is not saved alone.
        KR_LOG_ERROR(kFrame + QStringLiteral("A save within the page failed: %1").arg(failed.description()));
        m_taskRows.takeBack();
        store->rollbackChanges();
        return failed;
    }
    if (!m_taskRows.hasPending())
        return save();
    auto* context = store->managedObjectContext();
    bool written = false;
    if (context->hasChanges()) {
        // The step's batch joins the save's transaction; a failed write fails the save whole.
        objectstore::SaveStep step(*context, [&](objectstore::Error* error) {
            objectstore::RowWriteBatch batch(*context);
            return written = m_taskRows.write(store, batch, error);
        });
        if (const objectstore::Error saved = save(); saved.isError()) {
            // The store rolled the page's objects back with the rows: applying the rows through
            // objects now would save part of the page. The page failed as a whole.
            KR_LOG_ERROR(kFrame + QStringLiteral("The page's save failed: %1").arg(saved.description()));
            m_taskRows.takeBack();
            return saved;
        }
        written = written && !context->hasChanges();
    } else {
        objectstore::RowWriteBatch batch(*context);
        objectstore::Error error;
        written = batch.begin(&error) && m_taskRows.write(store, batch, &error) && batch.commit(&error);
        if (!written)
            KR_LOG_ERROR(kFrame + QStringLiteral("Writing the page's task rows failed: %1").arg(error.description()));
    }
    if (written)
        return {};
    // Nothing of the rows was written: their records go through the objects, saved with them.
    const QVariantList records = m_taskRows.takeBack();
    m_pageRecords.reset(); // they were not prefetched: looked up one by one
    m_pageAccount.reset();
    for (const QVariant& r : records)
        transformIncomingObject(r.toMap(), m_rowsClassName, m_rowsUpdater, store);
    return save();
}

namespace {
// At least the length in UTF-8 bytes of a value's compact JSON text; -1 for a value of a kind
// JSON does not hold (its text is then written to be measured).
qsizetype jsonTextBound(const QVariant& value)
{
    constexpr qsizetype kScalarBound = 32; // a number, true, false or null
    constexpr qsizetype kCharBound = 6; // "\u001f": no character takes more
    if (value.typeId() == QMetaType::UnknownType || value.typeId() == QMetaType::Nullptr || KRValue::isNumber(value))
        return kScalarBound;
    switch (value.typeId()) {
    case QMetaType::QString:
        return 2 + kCharBound * value.toString().size();
    case QMetaType::QVariantList: {
        qsizetype total = 2;
        for (const QVariant& e : value.toList()) {
            const qsizetype b = jsonTextBound(e);
            if (b < 0)
                return -1;
            total += b + 1;
        }
        return total;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        qsizetype total = 2;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const qsizetype b = jsonTextBound(it.value());
            if (b < 0)
                return -1;
            total += 2 + kCharBound * it.key().size() + 1 + b + 1;
        }
        return total;
    }
    default:
        return -1;
    }
}
} // namespace

bool KROnlineIncomingMerge::isLongerThan(const QVariantMap& record, qsizetype limit)
{
    const qsizetype bound = jsonTextBound(record);
    if (bound >= 0 && bound <= limit)
        return false;
    return QJsonDocument::fromVariant(record).toJson(QJsonDocument::Compact).size() > limit;
}

std::shared_ptr<KRAbstractSyncInfo> KROnlineIncomingMerge::recordForUid(const QString& uid, KRCalCalendarStore* store) const
{
    if (!m_pageRecords)
        return std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_t.syncOperation()->syncInfoObjectForUID(uid, QString(), store));
    if (auto r = m_pageRecords->value(uid))
        return r;
    // A record the prefetch did not find (it read the unsaved ones too) holds a page's uid only
    // when made since outside the frame: a placeholder parent or template, which the transformer
    // names. Every new item of a page misses here, so they are indexed as they come, not looked
    // for among the context's unsaved objects, where the page's own inserts pile up.
    const auto& account = m_pageAccount;
    if (!account)
        return nullptr;
    indexOutsideRecords();
    const auto it = m_outsideRecords.constFind(uid);
    for (const auto& r : it == m_outsideRecords.cend() ? std::vector<std::shared_ptr<KRAbstractSyncInfo>>() : *it)
        if (!r->isDeleted() && r->managedObjectContext() && r->uid() == uid && r->account() == account)
            return r;
    return nullptr;
}

void KROnlineIncomingMerge::indexOutsideRecords() const
{
    for (auto& r : m_t.takePlaceholderRecords())
        m_outsideRecords[r->uid()].push_back(std::move(r));
}

std::shared_ptr<KRAbstractSyncInfo> KROnlineIncomingMerge::registerUid(const QString& uid, const ObjectPtr& object, KRCalCalendarStore* store) const
{
    std::shared_ptr<KRAbstractSyncInfo> record;
    if (m_pageRecords && !m_pageRecords->contains(uid)) {
        // Prefetched: no record holds this uid, so the object's own record (found or made) takes it.
        record = m_pageAccount ? m_pageAccount->addSyncInfoForObject(object, KRNeedsSyncClear) : nullptr;
        if (record)
            record->setUid(uid);
    } else {
        record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_t.syncOperation()->setUID(uid, object, store));
    }
    if (m_pageRecords && record)
        m_pageRecords->insert(uid, record);
    return record;
}

ObjectPtr KROnlineIncomingMerge::transformIncomingObject(const QVariantMap& json, const QString& className,
                                                         const KROnlineRecordKinds::AttributeUpdater& updater, KRCalCalendarStore* store) const
{
    auto* op = m_t.syncOperation();
    if (!op || !store || !updater)
        return nullptr;
    // 1. The record's identity.
    const QString uid = T::jsonToString(json.value(QStringLiteral("uid")), QString());
    if (uid.isEmpty()) {
        KR_LOG_ERROR(kFrame + QStringLiteral("Ignoring incoming object: missing UID"));
        return nullptr;
    }
    // 2. The class of a new object.
    QString newClass = className;
    if (uid == kInternalTaskCalendarUID || uid == kInternalNotesCalendarUID || uid == kInternalTravelCalendarUID) {
        newClass = QStringLiteral("KRInternalCalendar");
    } else if (uid == kInternalProjectInboxUID) {
        KR_LOG_WARN(kFrame + QStringLiteral("Ignoring incoming Inbox object"));
        return nullptr;
    } else if (className == QLatin1String("KRCalAttendee") && T::jsonToString(json.value(QStringLiteral("isOrganizer")), QStringLiteral("0")) == QLatin1String("1")) {
        newClass = QStringLiteral("KRCalOrganizer");
    } else if (className == QLatin1String("KRLocation") && T::jsonToString(json.value(QStringLiteral("isBookmark")), QStringLiteral("0")) == QLatin1String("1")) {
        newClass = QStringLiteral("KRLocationBookmark");
    }

    // 3. The account's record of this uid and its local edit time on the service's clock.
    auto record = recordForUid(uid, store);
    ObjectPtr object = record ? record->sourceObject() : nullptr;
    std::optional<platform::TimeValue> localTime;
    bool overwritable = false;
    if (record) {
        if (!record->valueForKey(QStringLiteral("lastModified")).isNull() && !platform::isNoDate(record->lastModified()))
            // Whole seconds: the service's times have no fractions, and equal times apply its copy.
            localTime = std::floor(record->lastModified() + dynamic_cast<SyncOperationKROnline*>(op)->serverTimeDifferential());
        overwritable = record->modifiedValues().value(KRSyncAccountCloud::kObjectIsOverwritable).toBool();
    }

    // 4. An object that carries this uid as its own.
    if (!object && isUniversallySyncable(newClass)) {
        if (auto own = universallySyncedObjectForUID(uid, newClass, store)) {
            object = own;
            record = registerUid(uid, object, store);
        }
    }

    // 5. Found or made.
    bool isNew = false;
    if (!object) {
        if (newClass == QLatin1String("KRCalEventException")) {
            bool neverApplies = false;
            object = matchException(json, store, &neverApplies);
            if (neverApplies)
                return nullptr; // logged and listed by the match
        } else if (uid == kInternalTaskCalendarUID) {
            object = internalTaskCalendar(store);
        } else if (uid == kInternalNotesCalendarUID) {
            object = internalNotesCalendar(store);
        } else if (uid == kInternalTravelCalendarUID) {
            const auto travel = KRCalCalendar::internalTravelCalendarsUsingStore(store);
            object = travel.empty() ? nullptr : travel.front();
        } else {
            if (newClass == QLatin1String("KRTag"))
                object = KRTag::tagWithTitle(T::jsonToString(json.value(QStringLiteral("title")), QString()), store);
            if (!object) {
                object = store->insertNewObjectOfType(newClass);
                isNew = object != nullptr;
            }
            if (object && isUniversallySyncable(object->entityName()))
                object->setValue(uid, QStringLiteral("uid"));
        }
        if (object)
            record = registerUid(uid, object, store);
    }

    // 6.-7. A local edit later than the service's copy wins and goes back to the service.
    const T::Date serverTime = T::jsonToDate(json.value(QStringLiteral("lastUpdated")));
    if (localTime && serverTime && *localTime > *serverTime && !overwritable) {
        KR_LOG_WARN(kFrame + QStringLiteral("Ignoring updated KRO object, server mod time pre-dates local mod time: %1)").arg(describeJson(json)));
        if (record)
            record->setNeedsSync(true);
        return nullptr;
    }

    // 8. The object must be of the kind being fetched.
    if (!object || !T::isKindOf(object, className)) {
        KR_LOG_WARN(kFrame + QStringLiteral("Incorrect local object type (%1), should be %2.  Skipping objct dict: %3")
                                 .arg(object ? object->entityName() : QStringLiteral("(null)"), className, describeJson(json)));
        if (isNew)
            store->deleteObject(object);
        return nullptr;
    }

    // 9.-11. Applied, or a new object refused again.
    if (!updater(object, record, json, store)) {
        if (isNew)
            store->deleteObject(object);
        return nullptr;
    }
    if (record) {
        record->setValue(QVariant(), QStringLiteral("modifiedValues"));
        record->setNeedsSync(false);
        record->setPendingSync(false);
        // The copy now held is the service's of that time, not a local edit of now: a later
        // record of the service must not count as older.
        if (serverTime)
            record->setLastModified(*serverTime - dynamic_cast<SyncOperationKROnline*>(op)->serverTimeDifferential());
    }
    return object;
}
