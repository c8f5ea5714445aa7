#include "sync/toodledo/ToodledoObjectTransformer.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "icalendar/ICRecurrence.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRDerivedColumns.h"
#include "model/KRItemRowRules.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "model/NotesContainer.h"
#include "objectstore/ReadsOnWriter.h"
#include "objectstore/predicate/Predicate.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/toodledo/SyncOperationToodledo.h"
#include "sync/toodledo/ToodledoHTMLConversion.h"
#include "sync/toodledo/ToodledoText.h"
#include "sync/toodledo/ToodledoValues.h"

#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <tuple>

using namespace ToodledoValues;
using ToodledoText::titleOrUntitled;
using ToodledoText::tr;
using ToodledoText::trFormat;
using objectstore::ObjectPtr;

namespace {

const QString kTransformer = QStringLiteral("[ToodledoObjectTransformer %1]  %2");
const QString kFastForward = QStringLiteral("fastForward");
// A timed date whose wall reading the zone skips (02:30 on a spring-forward day) arrives moved an
// hour on: the record keeps what came and what it became, so an unchanged date goes back as it came.
const QString kStartAsReceived = QStringLiteral("startTimeAsReceived");
const QString kDueAsReceived = QStringLiteral("dueTimeAsReceived");
const QString kSourceObject = QStringLiteral("sourceObject");
// A record without "modified" counts as changed at Toodledo's epoch, 1970.
const platform::TimeValue kNoModification = platform::fromUnixSeconds(0);

// Recurrence types of a task.
enum RecurrenceType : quint64 { RepeatFromDue = 0, RepeatFromCompletion = 1, RepeatFromStart = 2, RepeatWithParent = 3 };

QString textOrEmpty(const QVariant& v) { return v.typeId() == QMetaType::QString ? v.toString() : QString(); }

void logDebug(const QString& method, const QString& text) { KR_LOG_DEBUG(kTransformer.arg(method, text)); }
void logError(const QString& method, const QString& text) { KR_LOG_ERROR(kTransformer.arg(method, text)); }

// The local notes as Toodledo text: HTML notes are reduced, plain ones go as they are.
QString outgoingNotes(const KRCoreCalCalendarItemProtocol& item)
{
    const QString notes = item.notes();
    if (notes.isEmpty())
        return QString();
    return item.hasHTMLNotes() ? ToodledoHTMLConversion::htmlToToodledo(notes) : notes;
}

void setHTMLNotes(KRCoreCalCalendarItemProtocol& item, const QString& toodledoText)
{
    item.setNotes(ToodledoHTMLConversion::toodledoToHTML(toodledoText));
    if (auto info = item.notesInfo())
        info->setIsHTML(true);
}

// What a task's alarm says, to tell whether a received list changes anything.
struct AlarmShape {
    std::optional<platform::TimeValue> date; // absolute trigger, else `offset` seconds
    qint64 offset = 0;
    qint64 sequence = 0;
    qint64 action = 0;
    QString sound;
    QString email;

    static AlarmShape of(const toodledo::StoredAlarm& alarm)
    {
        AlarmShape s;
        if (platform::isNoDate(alarm.absolute))
            s.offset = alarm.relative;
        else
            s.date = alarm.absolute;
        s.sequence = alarm.sequence;
        s.action = alarm.action;
        s.sound = alarm.sound;
        s.email = alarm.email;
        return s;
    }
    static AlarmShape of(const KRCalAlarm& alarm)
    {
        AlarmShape s;
        if (alarm.usesRelativeTrigger())
            s.offset = alarm.relativeTrigger();
        else
            s.date = alarm.absoluteTriggerTime();
        s.sequence = alarm.integerForKey(QStringLiteral("sequence"));
        s.action = alarm.action();
        s.sound = alarm.stringForKey(QStringLiteral("sound"));
        s.email = alarm.stringForKey(QStringLiteral("email"));
        return s;
    }
    auto key() const { return std::tuple(date.has_value(), date.value_or(0.0), offset, action, sound, email); }
    // The same alarms in the same order. Only the order of the sequence numbers counts: saving a
    // task numbers its alarms from 0 again.
    static bool sameList(std::vector<AlarmShape> a, std::vector<AlarmShape> b)
    {
        const auto bySequence = [](const AlarmShape& x, const AlarmShape& y) { return x.sequence < y.sequence; };
        std::stable_sort(a.begin(), a.end(), bySequence);
        std::stable_sort(b.begin(), b.end(), bySequence);
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const AlarmShape& x, const AlarmShape& y) { return x.key() == y.key(); });
    }
};

// What a task's location says, to tell whether a received list changes anything.
struct LocationShape {
    // The record's numeric keys and the attributes they fill.
    static constexpr std::array<std::pair<const char*, const char*>, 3> kNumbers{
        {{"lat", "latitude"}, {"long", "longitude"}, {"radius", "locationNotificationRadius"}}};

    QString title;
    QString description;
    std::array<std::optional<double>, 3> numbers;
    qint64 proximity = 0;
    std::shared_ptr<KRBeacon> beacon;

    static LocationShape of(const KRLocation& location)
    {
        LocationShape s;
        s.title = location.title();
        s.description = location.locationDescription();
        for (size_t k = 0; k < kNumbers.size(); ++k)
            if (const QVariant v = location.valueForKey(QString::fromLatin1(kNumbers[k].second)); v.isValid() && !v.isNull())
                s.numbers[k] = v.toDouble();
        s.proximity = location.proximity();
        s.beacon = location.beacon();
        return s;
    }
    bool operator==(const LocationShape&) const = default;
};

// An empty map over none is no change: the record's row is not written for it.
void setXProperties(KRAbstractSyncInfo& info, const QVariantMap& properties)
{
    if (properties.isEmpty() && info.xProperties().isEmpty())
        return;
    info.setValue(properties, QStringLiteral("xProperties"));
}

// True when a received timed stamp's local value no longer reads as the stamp.
bool readingShifts(const QVariant& received, std::optional<platform::TimeValue> local)
{
    return local && dateToJson(*local) != received.toDouble();
}

// Keeps [received stamp, local value] under `key` when the reading shifted.
void keepShiftedReading(QVariantMap& xProperties, const QString& key, const QVariant& received, std::optional<platform::TimeValue> local)
{
    if (readingShifts(received, local))
        xProperties.insert(key, QVariantList{received.toDouble(), *local});
}

// The stamp a timed date goes up as: the one it came as while it is unchanged, else its reading.
double outgoingReading(const KRAbstractSyncInfo& info, const QString& key, platform::TimeValue local)
{
    const QVariantList kept = info.xProperties().value(key).toList();
    if (kept.size() == 2 && kept[1].toDouble() == local)
        return kept[0].toDouble();
    return *dateToJson(local);
}

} // namespace

// A received "modified" on our clock: Toodledo's stamps follow its own clock.
platform::TimeValue ToodledoObjectTransformer::receivedModification(const QVariantMap& record) const
{
    const auto modified = jsonToDate(record.value(QStringLiteral("modified")), false, std::nullopt);
    return modified ? *modified - m_operation->serverClockOffset() : kNoModification;
}

namespace {

bool isStale(const std::shared_ptr<KRAbstractSyncInfo>& info, platform::TimeValue serverTime)
{
    return info && !platform::isNoDate(info->lastModified()) && info->lastModified() >= serverTime;
}

// The values of `keys` in `map` (invalid for a key it lacks), found in one walk over both: `keys`
// are sorted as the map sorts them.
template <size_t N>
std::array<QVariant, N> fieldsOf(const QVariantMap& map, const std::array<QString, N>& keys)
{
    Q_ASSERT(std::is_sorted(keys.begin(), keys.end()));
    std::array<QVariant, N> out;
    auto it = map.cbegin();
    for (size_t k = 0; it != map.cend() && k < N;) {
        if (it.key() < keys[k]) {
            ++it;
        } else if (keys[k] < it.key()) {
            ++k;
        } else {
            out[k++] = it.value();
            ++it;
        }
    }
    return out;
}

// What the page writer reads of a task record, of its meta block and of an alarm of the block.
enum RecordField { RCompleted, RContext, RDueDate, RDueTime, RFolder, RMeta, RNote, RParent, RPriority, RRemind, RRepeat, RStar, RStartDate,
                   RStartTime, RStatus, RTag, RTitle, RecordFieldCount };
const std::array<QString, RecordFieldCount> kRecordFields{
    QStringLiteral("completed"), QStringLiteral("context"), QStringLiteral("duedate"), QStringLiteral("duetime"), QStringLiteral("folder"),
    QStringLiteral("meta"),      QStringLiteral("note"),    QStringLiteral("parent"),  QStringLiteral("priority"), QStringLiteral("remind"),
    QStringLiteral("repeat"),    QStringLiteral("star"),    QStringLiteral("startdate"), QStringLiteral("starttime"), QStringLiteral("status"),
    QStringLiteral("tag"),       QStringLiteral("title")};
enum MetaField { MAlarms, MColor, MFCPriority, MIcon, MLocations, MParent, MPercent, MRepeatWithParent, MSensitivity, MSeq, MType, MetaFieldCount };
const std::array<QString, MetaFieldCount> kMetaFields{
    QStringLiteral("alarms"), QStringLiteral("color"),   QStringLiteral("fcpriority"),       QStringLiteral("icon"),
    QStringLiteral("locations"), QStringLiteral("parent"), QStringLiteral("percent"), QStringLiteral("repeatWithParent"),
    QStringLiteral("sensitivity"), QStringLiteral("seq"),  QStringLiteral("type")};
enum AlarmField { AAction, ADate, AEmail, AOffset, ASeq, ASound, AlarmFieldCount };
const std::array<QString, AlarmFieldCount> kAlarmFields{QStringLiteral("action"), QStringLiteral("date"), QStringLiteral("email"),
                                                        QStringLiteral("offset"), QStringLiteral("seq"),  QStringLiteral("sound")};

// The alarms a record's meta block asks for, in its order (a save numbers them from 0 again);
// "remind" only when the list has none.
std::vector<AlarmShape> receivedAlarms(const QVariantList& alarms, qint64 remindMinutes)
{
    std::vector<AlarmShape> wanted;
    for (const QVariant& entry : alarms) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const auto a = fieldsOf(entry.toMap(), kAlarmFields);
        AlarmShape shape;
        shape.date = jsonToDate(a[ADate], true, std::nullopt);
        if (!shape.date)
            shape.offset = jsonToInteger(a[AOffset], 0);
        shape.sequence = jsonToInteger(a[ASeq], 0) + 2;
        shape.action = jsonToInteger(a[AAction], 0);
        shape.sound = jsonToString(a[ASound]);
        shape.email = jsonToString(a[AEmail]);
        wanted.push_back(shape);
    }
    if (wanted.empty() && remindMinutes > 0)
        wanted.push_back(AlarmShape{std::nullopt, remindMinutes * 60, 0, 0, {}, {}});
    return wanted;
}

// A task's alarms for the writer: the received list (none: the account doesn't exchange alarms,
// so the stored ones stay); a stored list equal to it is kept with its rows, else replaced.
void mapAlarmsToRows(const std::optional<std::vector<AlarmShape>>& wanted, const toodledo::StoredTask* task, toodledo::ReceivedTaskRows& t)
{
    std::vector<AlarmShape> have;
    if (task)
        for (const toodledo::StoredAlarm& stored : task->alarmRows)
            have.push_back(AlarmShape::of(stored));
    if (!wanted || (task && AlarmShape::sameList(have, *wanted))) {
        if (!task)
            return;
        for (const toodledo::StoredAlarm& stored : task->alarmRows) {
            const AlarmShape shape = AlarmShape::of(stored);
            t.alarms.push_back({shape.date, shape.offset, shape.action, shape.sound, shape.email, stored.id, stored.sequence, stored.notification});
        }
        return;
    }
    for (const AlarmShape& shape : *wanted)
        t.alarms.push_back({shape.date, shape.offset, shape.action, shape.sound, shape.email, std::nullopt, 0, std::nullopt});
    if (!task)
        return;
    t.alarmsReplaced = true;
    for (const toodledo::StoredAlarm& stored : task->alarmRows) {
        t.replacedAlarms.push_back(stored.id);
        if (stored.notification)
            t.replacedNotifications.push_back(*stored.notification);
    }
}

} // namespace

// ---- Page look-ups ----

void ToodledoObjectTransformer::beginPage(KRCalCalendarStore* store, const QString& className, const QVariantList& records)
{
    endPage();
    auto account = m_operation->syncAccountWithStore(store);
    if (!account)
        return;
    m_pageActive = true;
    if (records.isEmpty()) {
        m_pageRecords.load(store, account, {className});
        return;
    }
    // Only the page's records (a page is small beside the account), then what applying a record
    // reads of its item: without this, one query per item and list.
    QStringList uids;
    uids.reserve(records.size());
    for (const QVariant& record : records)
        if (const QString uid = jsonToUID(record.toMap().value(QStringLiteral("id"))); !uid.isEmpty())
            uids << uid;
    const bool rows = m_writesRows && className == QStringLiteral("KRCalTask");
    if (rows)
        m_pendingRows.reserve(size_t(records.size())); // a received task's rows are large to move
    if (rows)
        for (const QVariant& record : records) {
            const QVariantMap map = record.toMap();
            QString parent = jsonToUID(map.value(QStringLiteral("parent")));
            // The meta block is parsed only when it may name a parent.
            if (parent.isEmpty() && textOrEmpty(map.value(QStringLiteral("meta"))).contains(QLatin1String("\"parent\"")))
                if (const auto meta = jsonToDictionary(map.value(QStringLiteral("meta"))))
                    parent = jsonToUID(meta->value(QStringLiteral("parent")));
            if (!parent.isEmpty())
                m_pageParents.insert(parent);
        }
    const QStringList lists = className == QStringLiteral("KRCalTask")
                                  ? QStringList{QStringLiteral("notesInfo"), QStringLiteral("tags"), QStringLiteral("alarms"), QStringLiteral("locations")}
                                  : QStringList{QStringLiteral("notesInfo")};
    // The page's reads on the writer's mapped connection: the writer then writes into pages it
    // has, where a reader would read each page with a call of its own.
    std::optional<objectstore::ReadsOnWriter> onWriter;
    if (rows)
        onWriter.emplace(*store->managedObjectContext());
    if (rows && readStoredRows(store, account, uids)) {
        // Only records and tasks the writer leaves to the model are read as objects (a new task the
        // model makes looks its uid up in the store).
        QStringList objectUIDs;
        for (const QString& uid : uids) {
            const auto record = m_storedRecords.constFind(uid);
            if (record == m_storedRecords.cend())
                continue;
            const auto stored = m_storedTasks.constFind(record->source);
            if (stored == m_storedTasks.cend() || !changedTaskTakesRows(*stored, *record, store))
                objectUIDs << uid;
        }
        m_pageRecords.loadUIDs(store, account, className, objectUIDs);
        m_pageRecords.prefetchSources(store, objectUIDs, className, lists);
        return;
    }
    m_storedRecords.clear();
    m_storedTasks.clear();
    m_pageRecords.loadUIDs(store, account, className, uids);
    m_pageRecords.prefetchSources(store, uids, className, lists);
}

bool ToodledoObjectTransformer::readStoredRows(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& uids)
{
    objectstore::Error error;
    auto records = toodledo::readStoredRecords(store, account, QStringLiteral("KRCalTask"), uids, &error);
    std::optional<QHash<objectstore::ObjectID, toodledo::StoredTask>> tasks;
    if (records) {
        std::vector<objectstore::ObjectID> ids;
        ids.reserve(size_t(records->size()));
        for (const toodledo::StoredRecord& record : std::as_const(*records))
            if (!record.source.isNull())
                ids.push_back(record.source);
        // Records of other accounts are looked for only where a save could mark one.
        const bool otherAccounts = krmodel::mayHoldMarkableRecords(*store->managedObjectContext(), *store);
        tasks = toodledo::readStoredTasks(store, ids, account->objectID(), otherAccounts, &error);
    }
    if (!tasks) {
        KR_LOG_ERROR(kTransformer.arg(QStringLiteral("beginPage"), QStringLiteral("Reading the page's rows failed: %1").arg(error.description())));
        return false;
    }
    m_storedRecords = std::move(*records);
    m_storedTasks = std::move(*tasks);
    m_recordsRead = true;
    return true;
}

void ToodledoObjectTransformer::endPage()
{
    m_pageActive = false;
    m_pageRecords.clear();
    m_pageTags.clear();
    m_pageParents.clear();
    m_rowsCalendar.reset();
    m_pendingRows.clear();
    m_pendingRecords.clear();
    m_storedTasks.clear();
    m_storedRecords.clear();
    m_recordsRead = false;
    m_projectKinds.clear();
    m_pageInbox.reset();
}

std::shared_ptr<KRAbstractSyncInfo> ToodledoObjectTransformer::recordForUID(const QString& uid, const QString& className, KRCalCalendarStore* store)
{
    if (uid.isEmpty())
        return nullptr;
    if (m_pageRecords.knows(uid, className))
        return m_pageRecords.record(uid, className);
    return std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->syncInfoObjectForUID(uid, className, store));
}

std::shared_ptr<KRAbstractSyncInfo> ToodledoObjectTransformer::attachRecord(const QString& uid, const ObjectPtr& object, KRCalCalendarStore* store)
{
    // The page's records already answer whether the uid has one: no store lookup per new item.
    if (object && m_pageRecords.knows(uid, object->entityName()))
        return m_pageRecords.attach(uid, object, m_operation->syncAccountWithStore(store).get());
    auto info = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->setUID(uid, object, store));
    if (object)
        rememberRecord(info, object->entityName());
    return info;
}

void ToodledoObjectTransformer::rememberRecord(const std::shared_ptr<KRAbstractSyncInfo>& record, const QString& className)
{
    if (record && !record->uid().isEmpty())
        m_pageRecords.remember(record->uid(), className, record);
}

std::shared_ptr<KRTag> ToodledoObjectTransformer::tagNamed(const QString& name, KRCalCalendarStore* store)
{
    if (m_pageActive)
        if (auto found = m_pageTags.value(name))
            return found;
    auto tag = KRTag::tagNamed(name, true, store);
    if (m_pageActive && tag)
        m_pageTags.insert(name, tag);
    return tag;
}

// ---- Tasks in ----

std::shared_ptr<KRCalTask> ToodledoObjectTransformer::transformIncomingTask(const QVariantMap& record, KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("transformIncomingTask:");
    // 1. Look-ups.
    auto account = m_operation->syncAccountWithStore(store);
    if (!account)
        return nullptr;
    const QString uid = jsonToUID(record.value(QStringLiteral("id")));
    const platform::TimeValue serverTime = receivedModification(record);
    auto skipStale = [&] {
        logDebug(method, QStringLiteral("Local changes are more current, skipping Task '%1' (UID = %2)").arg(textOrEmpty(record.value(QStringLiteral("title"))), uid));
        relinkSkippedChild(record, uid, store);
        return nullptr;
    };
    // 2.-3. The page writer's tasks: a local change not yet sent is newer and wins; a task that
    // needs no objects waits for the writer (a stored one known by its rows).
    if (m_writesRows && m_pageActive && m_recordsRead) {
        const auto row = m_storedRecords.constFind(uid);
        const bool known = row != m_storedRecords.cend();
        // A new one may be a task of ours whose add was applied but never answered: the objects adopt it.
        const bool mayBeOurs = !known && !sentAddRecords(store).isEmpty();
        if (known && !platform::isNoDate(row->lastModified) && row->lastModified >= serverTime)
            return skipStale();
        const auto stored = known ? m_storedTasks.constFind(row->source) : m_storedTasks.cend();
        if ((!known && !mayBeOurs) || (known && stored != m_storedTasks.cend()))
            if (auto rows = mapTaskToRows(record, uid, known ? &*stored : nullptr, known ? &*row : nullptr, store)) {
                m_pendingRows.push_back(std::move(*rows));
                m_pendingRecords.push_back(record);
                return nullptr;
            }
    }
    auto info = recordForUID(uid, QStringLiteral("KRCalTask"), store);
    QVariantMap xProperties;

    // 2. A local change not yet sent is newer: it wins.
    if (isStale(info, serverTime))
        return skipStale();
    // 3. A task added from here whose answer was lost is taken back; else a new task goes to
    // the account's task calendar.
    if (!info)
        info = adoptSentAdd(record, uid, store);
    auto task = info ? std::dynamic_pointer_cast<KRCalTask>(info->sourceObject()) : nullptr;
    if (!task) {
        auto calendar = account->defaultTaskCalendar();
        if (!calendar) {
            logError(method, QStringLiteral("Unable to find Toodledo Task Calendar.  Unable to create Task (UID = %1)").arg(uid));
            m_operation->logSyncAlert(tr(QStringLiteral("Failed Fetching Tasks")), tr(QStringLiteral("No Task Calendar Error")), ToodledoSyncErrorDomain,
                                      ToodledoErrorNoTaskCalendar, true, store);
            return nullptr;
        }
        task = store->insertNewObjectOfType<KRCalTask>();
        task->setCalendar(calendar);
        info = attachRecord(uid, task, store);
    }

    // 4.-6. Meta block, title, folder and context.
    const auto meta = jsonToDictionary(record.value(QStringLiteral("meta")));
    task->setTitle(titleOrUntitled(textOrEmpty(record.value(QStringLiteral("title")))));
    const QString folder = jsonToUID(record.value(QStringLiteral("folder")));
    if (!folder.isEmpty())
        task->setProject(std::dynamic_pointer_cast<KRProject>(m_operation->sourceObjectForUID(folder, QStringLiteral("KRProject"), store)));
    else if (auto project = task->project(); project && !project->isInbox())
        task->setProject(nullptr); // the save files it into the Inbox; one already there stays untouched
    const QString context = jsonToUID(record.value(QStringLiteral("context")));
    task->setContext(context.isEmpty() ? nullptr : std::dynamic_pointer_cast<KRContext>(m_operation->sourceObjectForUID(context, QStringLiteral("KRContext"), store)));

    // 7. Dates: a time makes a timed date; else the day's noon becomes the start of the day.
    const auto startTime = jsonToDate(record.value(QStringLiteral("starttime")), true, std::nullopt);
    task->setStartDateIncludesTimeInteger(startTime.has_value());
    task->setStartTime(startTime ? *startTime : jsonWithNoonDate(record.value(QStringLiteral("startdate")), std::nullopt).value_or(platform::noDateTime));
    const auto dueTime = jsonToDate(record.value(QStringLiteral("duetime")), true, std::nullopt);
    keepShiftedReading(xProperties, kStartAsReceived, record.value(QStringLiteral("starttime")), startTime);
    keepShiftedReading(xProperties, kDueAsReceived, record.value(QStringLiteral("duetime")), dueTime);
    task->setIsAllDayFlag(!dueTime.has_value());
    task->setEndTime(dueTime ? *dueTime : jsonWithNoonDate(record.value(QStringLiteral("duedate")), std::nullopt).value_or(platform::noDateTime));

    // 8.-9. Completion and creation.
    const auto completed = jsonWithNoonDate(record.value(QStringLiteral("completed")), std::nullopt);
    qint64 percent = 0;
    if (completed) {
        percent = 100;
        if (!task->isCompleted()) {
            task->setCompletedTime(*completed);
            task->setValue(qint64(100), QStringLiteral("percentComplete"));
        }
    }
    if (platform::isNoDate(task->createdTime()))
        if (const auto added = jsonToDate(record.value(QStringLiteral("added")), true, std::nullopt))
            task->setCreatedTime(*added);

    // 10. Parent: found now, or once the last page is in.
    const QString parentID = receivedParentID(record, meta);
    if (!parentID.isEmpty()) {
        linkParent(task, parentID, store);
        task->setValue(qint64(jsonToNumber(record.value(QStringLiteral("order")), 0).value_or(0)), QStringLiteral("sequence"));
    } else {
        task->setParentTask(nullptr);
    }

    // 11. Repeat.
    std::shared_ptr<KRCalRecurrenceRule> rule;
    const auto repeat = jsonToRecurrence(record.value(QStringLiteral("repeat")));
    if (repeat && repeat->withParent) {
        task->setRecurrenceType(RepeatWithParent);
    } else if (repeat) {
        quint64 type = RepeatFromDue;
        if (repeat->fromCompletion)
            type = RepeatFromCompletion;
        else if (meta && jsonToInteger(meta->value(QStringLiteral("rType")), 0) == RepeatFromStart)
            type = RepeatFromStart;
        task->setRecurrenceType(type);
        if (const auto properties = icproperty::propertiesWithStrings({repeat->rrule})) {
            for (const auto& property : *properties)
                if (const auto* icRule = dynamic_cast<const ICRecurrenceRule*>(property.get())) {
                    rule = KRCalRecurrenceRule::recurrenceRuleFromiCal(icRule, store);
                    break;
                }
        }
        if (!rule)
            KR_LOG_WARN(kTransformer.arg(method, QStringLiteral("Repeat text does not parse (UID = %1)").arg(uid)));
        if (repeat->fastForward)
            xProperties.insert(kFastForward, true);
    }
    task->setRecurrenceRule(rule, true);
    if (!rule && !(repeat && repeat->withParent) && meta && jsonToInteger(meta->value(QStringLiteral("repeatWithParent")), 0) != 0)
        task->setRecurrenceType(RepeatWithParent);

    // 12. Tags, in the order of the text, each once.
    std::vector<ObjectPtr> tags;
    const QString tagText = textOrEmpty(record.value(QStringLiteral("tag")));
    for (const QString& part : tagText.split(u',')) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            continue;
        auto tag = tagNamed(name, store);
        if (tag && std::find(tags.begin(), tags.end(), ObjectPtr(tag)) == tags.end())
            tags.push_back(tag);
    }
    task->setObjects(objectstore::ObjectList(tags.begin(), tags.end()), QStringLiteral("tags"));

    // 13. Codes and notes.
    task->setAction(qint64(jsonToNumber(record.value(QStringLiteral("status")), 0).value_or(0)));
    task->setPriority(jsonToPriority(record.value(QStringLiteral("priority")), 0));
    task->setFlagged(jsonToNumber(record.value(QStringLiteral("star")), 0).value_or(0) != 0);
    setHTMLNotes(*task, jsonToString(record.value(QStringLiteral("note"))));

    // 14.-15. What rode in the meta block; alarms only when the account exchanges them.
    const qint64 remind = jsonToInteger(record.value(QStringLiteral("remind")), 0);
    if (meta && !meta->isEmpty())
        applyMeta(task, *meta, record, completed.has_value(), store, &percent);
    else if (m_operation->syncAlarms())
        replaceAlarms(task, {}, remind, store);

    // 16. Finish.
    task->setCompletedTime(completed.value_or(platform::noDateTime));
    task->setValue(percent, QStringLiteral("percentComplete"));
    if (info) {
        setXProperties(*info, xProperties);
        krmodel::markRecord(*info, krmodel::RecordMark::Settled, platform::Clock::now());
    }
    return task;
}

// ---- The page writer ----

std::pair<bool, qint64> ToodledoObjectTransformer::projectKind(const objectstore::ObjectID& project, KRCalCalendarStore* store)
{
    if (project.isNull())
        return {false, 0};
    if (auto known = m_projectKinds.constFind(project); known != m_projectKinds.cend())
        return *known;
    auto object = std::dynamic_pointer_cast<KRProject>(store->managedObjectContext()->existingObjectWithID(project));
    const std::pair<bool, qint64> kind = object ? std::pair(object->isInbox(), object->type()) : std::pair(false, qint64(1));
    // The Inbox met here is the one the page's rows file new tasks in: no look-up through the
    // project table (shared with every task) for it. The store remembers it weakly.
    if (kind.first && !store->rememberedInbox()) {
        m_pageInbox = object;
        store->rememberInbox(object);
    }
    m_projectKinds.insert(project, kind);
    return kind;
}

bool ToodledoObjectTransformer::changedTaskTakesRows(const toodledo::StoredTask& task, const toodledo::StoredRecord& record, KRCalCalendarStore* store)
{
    auto account = m_operation->syncAccountWithStore(store);
    auto taskCalendar = account ? account->defaultTaskCalendar() : nullptr;
    if (task.calendar.isNull() || !taskCalendar || task.calendar != taskCalendar->objectID())
        return false;
    // Stored caches are current (the save hooks keep them): no places or subtasks; alarms only
    // the task uses; no record a save would mark.
    if (task.reminder || !task.created || task.parent || task.recurrence || task.children != 0 || task.locations != 0 || !task.alarmsByRows
        || task.otherRecords || !record.xProperties.isEmpty())
        return false;
    return projectKind(task.project, store).second != 1;
}

std::optional<toodledo::ReceivedTaskRows> ToodledoObjectTransformer::mapTaskToRows(const QVariantMap& record, const QString& uid,
                                                                                   const toodledo::StoredTask* task,
                                                                                   const toodledo::StoredRecord* info,
                                                                                   KRCalCalendarStore* store)
{
    // Each field looked up once, in one walk over the record.
    const auto f = fieldsOf(record, kRecordFields);
    // 1. Tasks the model's logic must see: a subtask or a parent on this page, a repeat, places,
    // a sequential project, a calendar other accounts sync too.
    if (uid.isEmpty() || m_pageParents.contains(uid) || !jsonToUID(f[RParent]).isEmpty())
        return std::nullopt;
    if (jsonToRecurrence(f[RRepeat]))
        return std::nullopt;
    // A timed date the zone skips: its record keeps what came (the object path writes it).
    for (const auto field : {RStartTime, RDueTime})
        if (readingShifts(f[field], jsonToDate(f[field], true, std::nullopt)))
            return std::nullopt;
    if (!m_rowsCalendar) {
        auto account = m_operation->syncAccountWithStore(store);
        auto calendar = account ? account->defaultTaskCalendar() : nullptr;
        const auto accounts = calendar ? calendar->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>{};
        m_rowsCalendar = accounts.size() == 1 && accounts.front()->isObjectIDEqualTo(account.get());
    }
    if (!*m_rowsCalendar || (task && (!info || !changedTaskTakesRows(*task, *info, store))))
        return std::nullopt;
    const auto meta = jsonToDictionary(f[RMeta]);
    const auto m = meta ? fieldsOf(*meta, kMetaFields) : std::array<QVariant, MetaFieldCount>{};
    if (!jsonToUID(m[MParent]).isEmpty() || jsonToInteger(m[MRepeatWithParent], 0) != 0 || !m[MLocations].toList().isEmpty()
        || !jsonToString(m[MFCPriority]).isEmpty())
        return std::nullopt;

    // 2. The values, as transformIncomingTask sets them on a fresh task.
    toodledo::ReceivedTaskRows t;
    t.uid = uid;
    t.title = titleOrUntitled(textOrEmpty(f[RTitle]));
    if (const QString folder = jsonToUID(f[RFolder]); !folder.isEmpty())
        if (auto project = std::dynamic_pointer_cast<KRProject>(m_operation->sourceObjectForUID(folder, QStringLiteral("KRProject"), store))) {
            if (project->type() == 1)
                return std::nullopt; // the project numbers its next actions
            t.project = project->objectID();
        }
    if (const QString context = jsonToUID(f[RContext]); !context.isEmpty())
        if (auto found = m_operation->sourceObjectForUID(context, QStringLiteral("KRContext"), store))
            t.context = found->objectID();
    if (task) {
        // A changed task stays in its project (a record without a folder keeps it in the Inbox)
        // and context: moving it is the model's.
        const bool sameProject = t.project ? task->project == *t.project : projectKind(task->project, store).first;
        const bool sameContext = t.context ? task->context == *t.context : task->context.isNull();
        if (!sameProject || !sameContext)
            return std::nullopt;
        t.project = task->project;
        t.existing = info->source;
        t.record = info->record;
        t.recordFlagged = info->needsSync;
        if (t.existing->isTemporaryID() || t.record.isTemporaryID())
            return std::nullopt;
    }
    t.startTime = jsonToDate(f[RStartTime], true, std::nullopt);
    if (!t.startTime)
        t.startDay = jsonWithNoonDate(f[RStartDate], std::nullopt);
    t.dueTime = jsonToDate(f[RDueTime], true, std::nullopt);
    if (!t.dueTime)
        t.dueDay = jsonWithNoonDate(f[RDueDate], std::nullopt);
    t.completed = jsonWithNoonDate(f[RCompleted], std::nullopt);
    t.percent = t.completed ? 100 : 0;
    const QString tagText = textOrEmpty(f[RTag]);
    for (const QString& part : tagText.split(u',')) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !t.tagNames.contains(name))
            t.tagNames << name;
    }
    t.action = qint64(jsonToNumber(f[RStatus], 0).value_or(0));
    t.priority = jsonToPriority(f[RPriority], 0);
    t.flagged = jsonToNumber(f[RStar], 0).value_or(0) != 0;
    t.notesHTML = ToodledoHTMLConversion::toodledoToHTML(jsonToString(f[RNote]));
    if (task) {
        // The same text keeps its container (one not flagged as HTML is the model's to flag); other
        // text replaces it.
        if (!task->notes.isNull()) {
            if (!t.notesHTML.isEmpty() && task->notesText == t.notesHTML) {
                if (!task->notesHTML)
                    return std::nullopt;
                t.notesKept = true;
                t.keptNotes = task->notes;
            } else {
                t.replacedNotes = task->notes;
            }
        }
        t.storedInputs = task->inputs;
        t.tagsChanged = true; // the join rows' writer leaves an unchanged list alone
        t.storedType = task->type;
        t.storedIcon = task->icon;
        t.storedColor = task->color;
        t.storedSensitivity = task->sensitivity;
        t.storedSequence = task->sequence;
    }

    // 3. The meta block; alarms only when the account exchanges them.
    QVariantList alarms;
    if (meta && !meta->isEmpty()) {
        t.hasMeta = true;
        // A stored completed task keeps percent 0 unless the record completes it.
        if (!t.completed && !(task && task->completed)) {
            t.percent = qint64(jsonToNumber(m[MPercent], 0).value_or(0));
            if (t.percent == 100)
                t.percent = 0;
        }
        t.type = jsonToInteger(m[MType], 0);
        t.icon = jsonToIcon(m[MIcon]);
        t.color = jsonToColor(m[MColor]);
        t.sensitivity = qint64(jsonToNumber(m[MSensitivity], 0).value_or(0));
        t.sequence = jsonToInteger(m[MSeq], 0);
        alarms = m[MAlarms].toList();
    }
    mapAlarmsToRows(m_operation->syncAlarms() ? std::optional(receivedAlarms(alarms, jsonToInteger(f[RRemind], 0))) : std::nullopt, task, t);
    return t;
}

bool ToodledoObjectTransformer::writePageRows(KRCalCalendarStore* store, objectstore::Error* error)
{
    if (m_pendingRows.empty())
        return true;
    auto account = m_operation->syncAccountWithStore(store);
    bool written = false;
    if (account) {
        // Tags named by the kept-back tasks exist before their join rows.
        for (const auto& t : m_pendingRows)
            for (const QString& name : t.tagNames)
                tagNamed(name, store);
        // A failed save rolled the tags back: the tasks go through the objects, with their tags.
        if (const objectstore::Error saved = store->hasChanges() ? store->saveChanges() : objectstore::Error(); saved.isError()) {
            if (error)
                *error = saved;
        } else {
            written = toodledo::writeReceivedTaskRows(store, *account, m_pendingRows, error);
        }
    }
    if (!written) {
        KR_LOG_ERROR(kTransformer.arg(QStringLiteral("writePageRows"), QStringLiteral("Writing the page's rows failed; the tasks go through the objects")));
        const bool was = m_writesRows;
        m_writesRows = false;
        const auto records = std::move(m_pendingRecords);
        m_pendingRows.clear();
        m_pendingRecords.clear();
        for (const QVariantMap& record : records)
            transformIncomingTask(record, store);
        m_writesRows = was;
        return false;
    }
    m_pendingRows.clear();
    m_pendingRecords.clear();
    return true;
}

void ToodledoObjectTransformer::applyMeta(const std::shared_ptr<KRCalTask>& taskPtr, const QVariantMap& meta, const QVariantMap& record,
                                          bool recordCompleted, KRCalCalendarStore* store, qint64* percent)
{
    KRCalTask& task = *taskPtr;
    // The exact completion time counts only while the record marks the task completed.
    if (recordCompleted && jsonToDate(meta.value(QStringLiteral("completed")), true, std::nullopt))
        *percent = 100;
    if (!task.isCompleted() && !recordCompleted) {
        *percent = qint64(jsonToNumber(meta.value(QStringLiteral("percent")), 0).value_or(0));
        if (*percent == 100)
            *percent = 0;
    }
    task.setType(jsonToInteger(meta.value(QStringLiteral("type")), 0));
    if (const QString fc = jsonToString(meta.value(QStringLiteral("fcpriority"))); !fc.isEmpty())
        task.setFCPriority(KRCalFCPriority(fc));
    task.setIcon(jsonToIcon(meta.value(QStringLiteral("icon"))));
    task.setItemColor(jsonToColor(meta.value(QStringLiteral("color"))));
    task.setSensitivity(qint64(jsonToNumber(meta.value(QStringLiteral("sensitivity")), 0).value_or(0)));
    if (const qint64 seq = jsonToInteger(meta.value(QStringLiteral("seq")), 0); seq != 0)
        task.setPrimitiveValue(seq, QStringLiteral("sequence"));
    replaceLocations(taskPtr, meta.value(QStringLiteral("locations")).toList(), store);
    if (m_operation->syncAlarms())
        replaceAlarms(taskPtr, meta.value(QStringLiteral("alarms")).toList(), jsonToInteger(record.value(QStringLiteral("remind")), 0), store);
}

void ToodledoObjectTransformer::replaceAlarms(const std::shared_ptr<KRCalTask>& self, const QVariantList& alarms, qint64 remindMinutes,
                                              KRCalCalendarStore* store)
{
    KRCalTask& task = *self;
    // 1. The alarms the record asks for.
    const std::vector<AlarmShape> wanted = receivedAlarms(alarms, remindMinutes);

    // 2. The same alarms again change nothing: no rows deleted and written back.
    const auto current = task.alarms();
    std::vector<AlarmShape> have;
    for (const auto& alarm : current)
        have.push_back(AlarmShape::of(*alarm));
    if (AlarmShape::sameList(have, wanted))
        return;

    // 3. Replaced alarms that nothing else uses go; detached ones would linger in the store.
    for (const auto& old : current) {
        old->setObject(nullptr, QStringLiteral("task"));
        if (old->objectsForKey(QStringLiteral("events")).empty() && !old->objectForKey(QStringLiteral("note")))
            store->deleteObject(old);
    }
    for (const AlarmShape& shape : wanted) {
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        alarm->setObject(self, QStringLiteral("task"));
        if (shape.date)
            alarm->setAbsoluteTriggerTime(*shape.date);
        else
            alarm->setRelativeTrigger(shape.offset);
        alarm->setValue(shape.sequence, QStringLiteral("sequence"));
        alarm->setAction(shape.action);
        if (!shape.sound.isEmpty())
            alarm->setValue(shape.sound, QStringLiteral("sound"));
        if (!shape.email.isEmpty())
            alarm->setValue(shape.email, QStringLiteral("email"));
    }
}

void ToodledoObjectTransformer::replaceLocations(const std::shared_ptr<KRCalTask>& self, const QVariantList& locations, KRCalCalendarStore* store)
{
    KRCalTask& task = *self;
    // 1. The locations the record asks for.
    std::vector<LocationShape> wanted;
    for (const QVariant& entry : locations) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap l = entry.toMap();
        LocationShape shape;
        shape.title = jsonToString(l.value(QStringLiteral("title")), tr(QStringLiteral("Untitled")));
        if (const QString beacon = jsonToString(l.value(QStringLiteral("beac"))); !beacon.isEmpty()) {
            const QStringList parts = beacon.split(u'/');
            if (parts.size() < 3)
                continue;
            const auto found = store->fetchObjects<KRBeacon>(QStringLiteral("proximityUUID == %@ AND beaconMajor == %@ AND beaconMinor == %@"),
                                                             {parts[0], integerValueOfText(parts[1]), integerValueOfText(parts[2])}, false, 1);
            if (found.empty())
                continue; // a beacon this device does not know
            shape.beacon = found.front();
            if (!shape.beacon->title().isEmpty())
                shape.title = shape.beacon->title();
            shape.description = tr(QStringLiteral("iBeacon"));
            shape.proximity = 1;
        } else {
            shape.description = jsonToString(l.value(QStringLiteral("desc")));
            for (size_t k = 0; k < LocationShape::kNumbers.size(); ++k)
                shape.numbers[k] = jsonToNumber(l.value(QString::fromLatin1(LocationShape::kNumbers[k].first)), std::nullopt);
            shape.proximity = jsonToInteger(l.value(QStringLiteral("proximity")), 0);
        }
        wanted.push_back(std::move(shape));
    }

    // 2. The same locations again change nothing: no rows deleted and written back.
    const auto current = task.objectsForKey<KRLocation>(QStringLiteral("locations"));
    if (std::equal(current.begin(), current.end(), wanted.begin(), wanted.end(),
                   [](const std::shared_ptr<KRLocation>& have, const LocationShape& want) { return have && LocationShape::of(*have) == want; }))
        return;

    // 3. Otherwise the list is written anew.
    for (const auto& old : current)
        store->deleteObject(old);
    for (const LocationShape& shape : wanted) {
        auto location = store->insertNewObjectOfType<KRLocation>();
        location->setTitle(shape.title);
        if (!shape.description.isEmpty())
            location->setLocationDescription(shape.description);
        if (shape.beacon)
            location->setObject(shape.beacon, QStringLiteral("beacon"));
        for (size_t k = 0; k < LocationShape::kNumbers.size(); ++k)
            if (shape.numbers[k])
                location->setValue(*shape.numbers[k], QString::fromLatin1(LocationShape::kNumbers[k].second));
        location->setProximity(shape.proximity);
        location->setObject(self, QStringLiteral("task"));
    }
}

const QStringList& ToodledoObjectTransformer::sentAddRecords(KRCalCalendarStore* store)
{
    if (m_sentAdds)
        return *m_sentAdds;
    m_sentAdds.emplace();
    auto account = m_operation->syncAccountWithStore(store);
    if (!account)
        return *m_sentAdds;
    // Sent as new and never answered: in flight still, or marked new again by this run's start.
    // Only the marked records: reading every record of the account cost more than a page.
    for (const auto& info : unnamedRecordsMarked(store, account, QStringLiteral("KRCalTask"), kSentAddMarker))
        m_sentAdds->append(info->uriRepresentation().toString());
    return *m_sentAdds;
}

std::shared_ptr<KRAbstractSyncInfo> ToodledoObjectTransformer::adoptSentAdd(const QVariantMap& record, const QString& uid, KRCalCalendarStore* store)
{
    if (uid.isEmpty() || sentAddRecords(store).isEmpty())
        return nullptr;
    const QString title = titleOrUntitled(textOrEmpty(record.value(QStringLiteral("title"))));
    for (qsizetype i = 0; i < m_sentAdds->size(); ++i) {
        auto info = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(QUrl(m_sentAdds->at(i))));
        auto task = info ? std::dynamic_pointer_cast<KRCalTask>(info->sourceObject()) : nullptr;
        if (!task || !info->uid().isEmpty() || titleOrUntitled(task->title()) != title)
            continue;
        m_sentAdds->removeAt(i);
        logDebug(QStringLiteral("adoptSentAdd:"), QStringLiteral("Task '%1' added earlier is Toodledo's %2").arg(title, uid));
        info->setUid(uid);
        info->setSyncToken(QString());
        // Sent already: what the server holds is the copy to keep.
        info->setNeedsSync(false);
        info->setPendingSync(false);
        return info;
    }
    return nullptr;
}

QString ToodledoObjectTransformer::receivedParentID(const QVariantMap& record, const std::optional<QVariantMap>& meta)
{
    QString parentID = jsonToUID(record.value(QStringLiteral("parent")));
    if (parentID.isEmpty() && meta)
        parentID = jsonToUID(meta->value(QStringLiteral("parent")));
    return parentID;
}

void ToodledoObjectTransformer::linkParent(const std::shared_ptr<KRCalTask>& task, const QString& parentID, KRCalCalendarStore* store)
{
    auto parentRecord = recordForUID(parentID, QStringLiteral("KRCalTask"), store);
    if (auto parent = parentRecord ? std::dynamic_pointer_cast<KRCalTask>(parentRecord->sourceObject()) : nullptr) {
        task->setParentTask(parent);
        task->setType(parent->type());
    } else {
        addOrphanTask(task, parentID, store);
    }
}

void ToodledoObjectTransformer::relinkSkippedChild(const QVariantMap& record, const QString& uid, KRCalCalendarStore* store)
{
    // A child stored by a run that stopped before its parent's page came keeps its record's
    // stamp, so it is skipped as current from then on: its parent is found again here. A child
    // with a local change waiting to go up keeps whatever parent the user gave it.
    const QString text = textOrEmpty(record.value(QStringLiteral("meta")));
    const QString parentID = receivedParentID(record, text.contains(QLatin1String("\"parent\"")) ? jsonToDictionary(text) : std::nullopt);
    if (parentID.isEmpty())
        return;
    auto info = recordForUID(uid, QStringLiteral("KRCalTask"), store);
    auto task = info ? std::dynamic_pointer_cast<KRCalTask>(info->sourceObject()) : nullptr;
    if (!task || task->parentTask() || info->needsSync() || info->pendingSync())
        return;
    logDebug(QStringLiteral("relinkSkippedChild:"), QStringLiteral("Task (UID = %1) without its parent (UID = %2)").arg(uid, parentID));
    linkParent(task, parentID, store);
}

void ToodledoObjectTransformer::addOrphanTask(const std::shared_ptr<KRCalTask>& child, const QString& parentID, KRCalCalendarStore* store)
{
    // A temporary id would not survive the save; the URI must find the child after it.
    if (child->objectID().isTemporaryID())
        store->managedObjectContext()->obtainPermanentIDs({child});
    m_operation->orphanTasks()[parentID].append(child->uriRepresentation().toString());
}

// ---- Tasks out ----

std::optional<QVariantMap> ToodledoObjectTransformer::transformOutgoingTask(const std::shared_ptr<KRAbstractSyncInfo>& info, KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("transformOutgoingTask");
    // 1. The task and the account.
    auto task = info ? std::dynamic_pointer_cast<KRCalTask>(info->sourceObject()) : nullptr;
    auto account = m_operation->syncAccountWithStore(store);
    if (!task || !account)
        return std::nullopt;

    // 2. A child waits for its parent's id, once per run; the second time it is reported.
    auto parent = task->parentTask();
    if (parent && store->UIDForItem(parent, account).isEmpty()) {
        const QString marker = m_operation->pendingParentMarker();
        if (info->syncToken() == marker) {
            logDebug(method, QStringLiteral("Child Task '%1' (UID=%2) cannot be sent.  Missing parent Task ID.").arg(task->title(), info->uid()));
            m_operation->logSyncAlert(tr(QStringLiteral("Failed Sending Child Task")), trFormat(QStringLiteral("Missing Parent Task ID Error"), task->title()),
                                      ToodledoSyncErrorDomain, ToodledoErrorChildWithoutParentID, false, store);
            info->setNeedsSync(false);
            info->setSyncToken(QString());
        } else {
            logDebug(method, QStringLiteral("Skipping Child Task '%1' (UID=%2): waiting to obtain the parent Task ID.").arg(task->title(), info->uid()));
            info->setSyncToken(marker);
        }
        return std::nullopt;
    }

    // 3.-4. The record.
    QVariantMap out;
    if (!info->uid().isEmpty())
        out.insert(QStringLiteral("id"), info->uid());
    out.insert(QStringLiteral("title"), titleOrUntitled(task->title()));
    out.insert(QStringLiteral("folder"), task->project() ? uidToJson(store->UIDForItem(task->project(), account)) : 0.0);
    out.insert(QStringLiteral("context"), task->context() ? uidToJson(store->UIDForItem(task->context(), account)) : 0.0);

    // 5. Dates: a date-only due date goes at noon, a date-only start date as it is.
    out.insert(QStringLiteral("startdate"), 0);
    out.insert(QStringLiteral("starttime"), 0);
    if (const auto start = dateToJson(task->startTime())) {
        out.insert(QStringLiteral("startdate"), *start);
        if (task->startDateIncludesTime()) {
            const double asReceived = outgoingReading(*info, kStartAsReceived, task->startTime());
            out.insert(QStringLiteral("startdate"), asReceived);
            out.insert(QStringLiteral("starttime"), asReceived);
        }
    }
    out.insert(QStringLiteral("duedate"), 0);
    out.insert(QStringLiteral("duetime"), 0);
    if (!platform::isNoDate(task->dueTime())) {
        if (task->dueDateIncludesTime()) {
            const double asReceived = outgoingReading(*info, kDueAsReceived, task->dueTime());
            out.insert(QStringLiteral("duetime"), asReceived);
            out.insert(QStringLiteral("duedate"), asReceived);
        } else {
            out.insert(QStringLiteral("duedate"), *dateToJson(dateAtNoon(task->dueTime())));
        }
    }

    // 6.-13. The meta block and the remaining fields.
    qint64 remind = 0;
    QVariantMap meta = metaOfTask(*task, &remind);
    out.insert(QStringLiteral("completed"), 0);
    if (task->isCompleted())
        out.insert(QStringLiteral("completed"), *dateToJson(dateAtNoon(task->completedTime())));
    const double parentValue = parent ? uidToJson(store->UIDForItem(parent, account)) : 0.0;
    if (m_operation->subscriptionLevel() != 0)
        out.insert(QStringLiteral("parent"), parentValue);
    else
        meta.insert(QStringLiteral("parent"), parentValue);
    out.insert(QStringLiteral("remind"), remind);

    out.insert(QStringLiteral("repeat"), QString());
    if (task->recurrenceType() == RepeatWithParent) {
        if (m_operation->subscriptionLevel() >= 1)
            out.insert(QStringLiteral("repeat"), kRepeatParent);
        else
            meta.insert(QStringLiteral("repeatWithParent"), 1);
    } else if (auto rule = task->recurrenceRule()) {
        if (task->recurrenceType() == RepeatFromStart) {
            meta.insert(QStringLiteral("rType"), 2);
            if (!platform::isNoDate(task->dueTime()))
                m_operation->logSyncAlert(tr(QStringLiteral("Unsupported Repeat Option")), trFormat(QStringLiteral("Repeat by Start Date Warning"), task->title()),
                                          ToodledoSyncErrorDomain, ToodledoErrorRepeatFromStartWithDue, false, store);
        }
        const QString text = recurrenceToJson(rule->iCalFormatWithStartDate(task->startTime(), !task->startDateIncludesTime()),
                                              task->recurrenceType() == RepeatFromCompletion, info->xProperties().value(kFastForward).toBool());
        if (!text.isEmpty())
            out.insert(QStringLiteral("repeat"), text);
    }

    QStringList tagTitles;
    for (const auto& tag : task->tags())
        if (tag && !tag->stringForKey(QStringLiteral("title")).isEmpty())
            tagTitles << tag->stringForKey(QStringLiteral("title"));
    out.insert(QStringLiteral("tag"), tagTitles.join(u','));
    out.insert(QStringLiteral("status"), task->action());
    out.insert(QStringLiteral("priority"), priorityToJson(task->priority()).value_or(0));
    out.insert(QStringLiteral("star"), task->flagged() ? 1 : 0);
    out.insert(QStringLiteral("note"), outgoingNotes(*task));

    // 14. The meta block as JSON text.
    if (!meta.isEmpty())
        out.insert(QStringLiteral("meta"), QString::fromUtf8(QJsonDocument::fromVariant(meta).toJson(QJsonDocument::Compact)));
    return out;
}

QVariantMap ToodledoObjectTransformer::metaOfTask(const KRCalTask& task, qint64* remindMinutes) const
{
    QVariantMap meta;
    if (task.isCompleted()) {
        meta.insert(QStringLiteral("completed"), *dateToJson(task.completedTime()));
        meta.insert(QStringLiteral("percent"), 100);
    } else {
        meta.insert(QStringLiteral("percent"), task.percentComplete());
    }
    // Alarms: the first plain relative one (lowest sequence) is also Toodledo's "remind".
    QVariantList alarms;
    *remindMinutes = 0;
    if (m_operation->syncAlarms()) {
        std::optional<qint64> lowest;
        for (const auto& alarm : task.alarms()) {
            QVariantMap a;
            const qint64 seq = alarm->integerForKey(QStringLiteral("sequence"));
            if (!alarm->usesRelativeTrigger())
                a.insert(QStringLiteral("date"), *dateToJson(alarm->absoluteTriggerTime()));
            else
                a.insert(QStringLiteral("offset"), alarm->relativeTrigger());
            a.insert(QStringLiteral("action"), alarm->action());
            a.insert(QStringLiteral("seq"), seq);
            for (const char* key : {"sound", "email"})
                if (const QString v = alarm->stringForKey(QString::fromLatin1(key)); !v.isEmpty())
                    a.insert(QString::fromLatin1(key), v);
            alarms << a;
            if (alarm->action() == 0 && alarm->usesRelativeTrigger() && (!lowest || seq < *lowest)) {
                lowest = seq;
                *remindMinutes = alarm->relativeTrigger() / 60;
            }
        }
    }
    meta.insert(QStringLiteral("alarms"), alarms);
    QVariantList locations;
    for (const auto& location : task.objectsForKey<KRLocation>(QStringLiteral("locations"))) {
        QVariantMap l{{QStringLiteral("title"), titleOrUntitled(location->title())}};
        if (auto beacon = location->beacon()) {
            l.insert(QStringLiteral("beac"), QStringLiteral("%1/%2/%3")
                                                 .arg(beacon->proximityUUID())
                                                 .arg(beacon->integerForKey(QStringLiteral("beaconMajor")))
                                                 .arg(beacon->integerForKey(QStringLiteral("beaconMinor"))));
        } else {
            if (const QString desc = location->stringForKey(QStringLiteral("locationDescription")); !desc.isEmpty())
                l.insert(QStringLiteral("desc"), desc);
            for (const auto& [key, attribute] : {std::pair{"lat", "latitude"}, {"long", "longitude"}, {"radius", "locationNotificationRadius"}, {"proximity", "proximity"}})
                if (const QVariant v = location->valueForKey(QString::fromLatin1(attribute)); v.isValid() && !v.isNull())
                    l.insert(QString::fromLatin1(key), v);
        }
        locations << l;
    }
    if (!locations.isEmpty())
        meta.insert(QStringLiteral("locations"), locations);
    if (!task.icon().isEmpty())
        meta.insert(QStringLiteral("icon"), iconToJson(task.icon()));
    meta.insert(QStringLiteral("color"), colorToJson(task.itemColor()));
    meta.insert(QStringLiteral("sensitivity"), task.sensitivity());
    meta.insert(QStringLiteral("type"), task.type());
    if (const qint64 seq = task.integerForKey(QStringLiteral("sequence")); seq != 0)
        meta.insert(QStringLiteral("seq"), seq);
    if (const auto fc = task.fcPriority(); fc && !fc->priorityString().isEmpty())
        meta.insert(QStringLiteral("fcpriority"), fc->priorityString());
    return meta;
}

// ---- Notes ----

std::shared_ptr<KRCalNote> ToodledoObjectTransformer::transformIncomingNote(const QVariantMap& record, KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("transformIncomingNote:");
    auto account = m_operation->syncAccountWithStore(store);
    if (!account)
        return nullptr;
    const QString uid = jsonToUID(record.value(QStringLiteral("id")));
    auto info = recordForUID(uid, QStringLiteral("KRCalNote"), store);
    auto note = info ? std::dynamic_pointer_cast<KRCalNote>(info->sourceObject()) : nullptr;
    const platform::TimeValue serverTime = receivedModification(record);
    if (isStale(info, serverTime)) {
        logDebug(method, QStringLiteral("Local changes are more current, skipping Note '%1' (UID = %2)").arg(textOrEmpty(record.value(QStringLiteral("title"))), uid));
        return nullptr;
    }
    if (!note) {
        auto calendar = account->defaultNotesCalendar();
        if (!calendar) {
            logError(method, QStringLiteral("Unable to find Toodledo Notes Calendar.  Unable to create Note (UID = %1)").arg(uid));
            m_operation->logSyncAlert(tr(QStringLiteral("Failed Fetching Notes")), tr(QStringLiteral("No Notes Calendar Error")), ToodledoSyncErrorDomain,
                                      ToodledoErrorNoNotesCalendar, true, store);
            return nullptr;
        }
        note = store->insertNewObjectOfType<KRCalNote>();
        note->setCalendar(calendar);
        info = attachRecord(uid, note, store);
    }
    note->setTitle(titleOrUntitled(textOrEmpty(record.value(QStringLiteral("title")))));
    const QString folder = jsonToUID(record.value(QStringLiteral("folder")));
    note->setProject(folder.isEmpty() ? nullptr : std::dynamic_pointer_cast<KRProject>(m_operation->sourceObjectForUID(folder, QStringLiteral("KRProject"), store)));
    setHTMLNotes(*note, jsonToString(record.value(QStringLiteral("text"))));
    if (const auto added = jsonWithNoonDate(record.value(QStringLiteral("added")), std::nullopt))
        note->setCreatedTime(*added);
    if (info) {
        setXProperties(*info, {});
        krmodel::markRecord(*info, krmodel::RecordMark::Settled, platform::Clock::now());
    }
    return note;
}

std::optional<QVariantMap> ToodledoObjectTransformer::transformOutgoingNote(const std::shared_ptr<KRAbstractSyncInfo>& info, KRCalCalendarStore* store)
{
    auto note = info ? std::dynamic_pointer_cast<KRCalNote>(info->sourceObject()) : nullptr;
    auto account = m_operation->syncAccountWithStore(store);
    if (!note || !account)
        return std::nullopt;
    QVariantMap out;
    if (!info->uid().isEmpty())
        out.insert(QStringLiteral("id"), info->uid());
    out.insert(QStringLiteral("title"), titleOrUntitled(note->title()));
    out.insert(QStringLiteral("folder"), note->project() ? uidToJson(store->UIDForItem(note->project(), account)) : 0.0);
    if (const QString text = outgoingNotes(*note); !text.isEmpty())
        out.insert(QStringLiteral("text"), text);
    if (const auto added = dateToJson(note->createdTime()))
        out.insert(QStringLiteral("added"), *added);
    return out;
}

// ---- Folders and contexts ----

ObjectPtr ToodledoObjectTransformer::transformIncomingFolder(const QVariantMap& record, KRCalCalendarStore* store)
{
    if (jsonToInteger(record.value(QStringLiteral("archived")), 0) != 0)
        return nullptr;
    return transformIncomingContainer(record, QStringLiteral("KRProject"), store);
}

ObjectPtr ToodledoObjectTransformer::transformIncomingContext(const QVariantMap& record, KRCalCalendarStore* store)
{
    return transformIncomingContainer(record, QStringLiteral("KRContext"), store);
}

ObjectPtr ToodledoObjectTransformer::transformIncomingContainer(const QVariantMap& record, const QString& className, KRCalCalendarStore* store)
{
    const QString uid = jsonToUID(record.value(QStringLiteral("id")));
    auto info = uid.isEmpty() ? nullptr : std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->syncInfoObjectForUID(uid, className, store));
    ObjectPtr object = info ? info->sourceObject() : nullptr;
    if (!object) {
        object = store->insertNewObjectOfType(className);
        info = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->setUID(uid, object, store));
    }
    // The server's name always wins.
    object->setValue(titleOrUntitled(textOrEmpty(record.value(QStringLiteral("name")))), QStringLiteral("title"));
    if (info)
        info->setLastModified(platform::Clock::now());
    return object;
}

const QString ToodledoObjectTransformer::kSentAddMarker KR_CONSTANT_LEVEL(0) = QStringLiteral("toodledo-add-sent");
