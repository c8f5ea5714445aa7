#include "sync/cloud/KROnlineTaskRows.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRDerivedColumns.h"
#include "model/KRItemRowRules.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "objectstore/FetchRows.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "objectstore/RowWriteBatch.h"
#include "store/KRCalCalendarStore.h"
#include "sync/cloud/KROnlineIncomingMerge.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/core/SyncRecordRows.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <map>

using krmodel::Derived;
using krmodel::derivedColumnName;
using objectstore::ObjectID;
using T = KROnlineObjectTransformer;

namespace kronline {

namespace {

const QString kTaskEntity = QStringLiteral("KRCalTask");
const QString kRecordEntity = QStringLiteral("KRCalTaskSyncInfo");
const QString kNotesEntity = QStringLiteral("NotesContainer");
const QString kUid = QStringLiteral("uid");
const QString kParent = QStringLiteral("parent");
const QString kBuiltInPrefix = QStringLiteral("Internal"); // the frame's fixed uids of calendars and the Inbox

// The record keys the writer reads, by their place in a record's Fields; a record with any other
// key stays on the objects.
enum Field { UidField, LastUpdated, TitleField, StartHasTime, StartField, DueHasTime, DueField, PriorityField, FlaggedField, Note, CreatedField,
             FieldCount };
const QHash<QString, int> kPlainKeys{{kUid, UidField},
                                     {QStringLiteral("lastUpdated"), LastUpdated},
                                     {QStringLiteral("title"), TitleField},
                                     {QStringLiteral("startDateHasTime"), StartHasTime},
                                     {QStringLiteral("startDate"), StartField},
                                     {QStringLiteral("dueDateHasTime"), DueHasTime},
                                     {QStringLiteral("dueDate"), DueField},
                                     {QStringLiteral("priority"), PriorityField},
                                     {QStringLiteral("flagged"), FlaggedField},
                                     {QStringLiteral("note"), Note},
                                     {QStringLiteral("createdDate"), CreatedField}};
// A record's values by Field (invalid: not given), read in one pass over its keys.
using Fields = std::array<QVariant, FieldCount>;

// The columns the updater and the save set on every task it applies, in TaskRow::values' order.
enum Column {
    Title, StartIncludesTime, Start, StartInternal, AllDay, End, EndInternal, RecurrenceType, Sequence, Type, Action, Flagged, Priority,
    Sensitivity, Icon, Url, PercentComplete, Project, Notes, HasNotes, IconString, Created, ColumnCount
};
const QStringList kColumns{QStringLiteral("title"),
                           QStringLiteral("startDateIncludesTimeInteger"),
                           QStringLiteral("startDate"),
                           QStringLiteral("startDateInternal"),
                           QStringLiteral("isAllDay"),
                           QStringLiteral("endDate"),
                           QStringLiteral("endDateInternal"),
                           QStringLiteral("recurrenceTypeInteger"),
                           QStringLiteral("sequence"),
                           QStringLiteral("typeInteger"),
                           QStringLiteral("actionInteger"),
                           QStringLiteral("flaggedInteger"),
                           QStringLiteral("priorityInteger"),
                           QStringLiteral("sensitivity"),
                           QStringLiteral("icon"),
                           QStringLiteral("url"),
                           QStringLiteral("percentComplete"),
                           QStringLiteral("project"),
                           QStringLiteral("notesInfo"),
                           derivedColumnName(Derived::HasNotes),
                           QStringLiteral("iconString"),
                           QStringLiteral("createdDate")};
// A new task's row: those, and what a new task starts with (its lists empty).
const QStringList kNewTaskKeys =
    kColumns
    + QStringList{QStringLiteral("calendar"), QStringLiteral("rootItem"), QStringLiteral("readOnly"), QStringLiteral("isEKReminder"),
                  derivedColumnName(Derived::AlarmCount), derivedColumnName(Derived::HasRecurrence),
                  derivedColumnName(Derived::LocationCount), derivedColumnName(Derived::ChildCount)};
// A new record of this account, settled at the service's time: its marks last.
const QStringList kNewRecordKeys = QStringList{kUid, QStringLiteral("pendingSync"), QStringLiteral("objectType"), QStringLiteral("account"),
                                               QStringLiteral("sourceObject")}
                                   + krmodel::recordMarkColumns();
const QStringList kRecordStampKeys{krmodel::recordStampColumn()};
const QStringList kNotesKeys{QStringLiteral("notes"), QStringLiteral("isHTMLInternal"), QStringLiteral("task")};

QVariant idOrNull(const ObjectID& id) { return id.isNull() ? QVariant() : QVariant::fromValue(id); }
QVariant timeOrNull(platform::TimeValue t) { return platform::isNoDate(t) ? QVariant() : QVariant(t); }

// Equal as stored: both null, the same number (booleans and integers alike) or the same text.
bool sameStored(const QVariant& a, const QVariant& b)
{
    const bool aNull = !a.isValid() || a.isNull(), bNull = !b.isValid() || b.isNull();
    if (aNull || bNull)
        return aNull == bNull;
    if (a.typeId() == b.typeId())
        return a == b;
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return false;
    if (a.canConvert<ObjectID>() && a.typeId() == b.typeId() && a.typeId() == qMetaTypeId<ObjectID>())
        return a.value<ObjectID>() == b.value<ObjectID>();
    return a.toDouble() == b.toDouble();
}

// A stored task as the writer needs it.
struct StoredTask {
    ObjectID calendar, project, notes;
    bool plain = false;  // nothing the writer leaves to the model (see the header)
    QVariantList values; // by Column (Notes and HasNotes left to the notes' own test)
    QString notesText;
    bool notesHTML = false;
};

// An account's record of the page, with what its clearing writes.
struct StoredRecord {
    ObjectID record, source;
    platform::TimeValue lastModified = platform::noDateTime;
    bool needsSync = false;
    bool plain = false; // not pending, no modified values
};

std::vector<objectstore::PropertyToFetch> properties(const QStringList& keys)
{
    std::vector<objectstore::PropertyToFetch> out;
    out.reserve(size_t(keys.size()));
    for (const QString& key : keys)
        out.emplace_back(key);
    return out;
}

QVariant idList(const QList<ObjectID>& ids)
{
    QVariantList values;
    values.reserve(ids.size());
    for (const ObjectID& id : ids)
        values << QVariant::fromValue(id);
    return values;
}

bool readRecords(KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account, const QStringList& uids,
                 QHash<QString, StoredRecord>* out, objectstore::Error* error)
{
    if (uids.isEmpty())
        return true;
    const auto request = store->syncInfoFetchRequestForObjectsOfType(kTaskEntity, account);
    request->setPredicate(objectstore::Predicate::andPredicate(
        {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("uid IN %@"), {QVariant(QVariantList(uids.begin(), uids.end()))})}));
    enum { UID, Self, Source, LastModified, NeedsSync, PendingSync, ModifiedValues };
    request->setPropertiesToFetch(properties({kUid, QStringLiteral("self"), QStringLiteral("sourceObject"), QStringLiteral("lastModified"),
                                              QStringLiteral("needsSync"), QStringLiteral("pendingSync"), QStringLiteral("modifiedValues")}));
    QSet<QString> seen;
    return objectstore::fetchRows(*store->managedObjectContext(), *request, [&](const objectstore::FetchedRow& row) {
        const QString uid = row.value(UID).toString();
        StoredRecord r;
        r.record = row.objectID(Self);
        r.source = row.objectID(Source);
        if (const QVariant date = row.value(LastModified); !date.isNull())
            r.lastModified = date.toDouble();
        r.needsSync = row.int64(NeedsSync) != 0;
        // Decoded only when stored (rare: an edit's keys, or the overwritable mark).
        const bool modified = row.storedValue(ModifiedValues).isValid() && !row.value(ModifiedValues).toMap().isEmpty();
        r.plain = row.int64(PendingSync) == 0 && !modified;
        // Two records of one uid: the objects decide which one stands.
        if (!seen.contains(uid))
            seen.insert(uid);
        else
            r.plain = false;
        out->insert(uid, r);
    }, error);
}

// The tasks of `ids` (tasks alone: no projects or templates), plain or not, with their notes.
bool readTasks(KRCalCalendarStore* store, const QList<ObjectID>& ids, const ObjectID& calendar, QHash<ObjectID, StoredTask>* out,
               objectstore::Error* error)
{
    if (ids.isEmpty())
        return true;
    auto& context = *store->managedObjectContext();
    enum { Self = ColumnCount, Calendar, Context, Parent, Rule, Completed, Reminder, Children, Alarms, Locations, Color, FCPriority };
    QStringList keys = kColumns;
    keys << QStringLiteral("self") << QStringLiteral("calendar") << QStringLiteral("context") << QStringLiteral("parentTask")
         << QStringLiteral("recurrenceRule") << QStringLiteral("completedDate") << QStringLiteral("isEKReminder")
         << derivedColumnName(Derived::ChildCount) << derivedColumnName(Derived::AlarmCount) << derivedColumnName(Derived::LocationCount)
         << QStringLiteral("itemColor") << QStringLiteral("FCPriority");
    objectstore::FetchRequest tasks = synccore::rowsWithIDs(kTaskEntity, ids);
    tasks.setIncludesSubentities(false);
    tasks.setPropertiesToFetch(properties(keys));
    QList<ObjectID> notes;
    const bool read = objectstore::fetchRows(context, tasks, [&](const objectstore::FetchedRow& row) {
        StoredTask t;
        t.calendar = row.objectID(Calendar);
        t.project = row.objectID(Project);
        t.notes = row.objectID(Notes);
        t.plain = t.calendar == calendar && row.objectID(Context).isNull() && row.objectID(Parent).isNull() && row.objectID(Rule).isNull()
                  && row.value(Completed).isNull() && row.int64(Reminder) == 0 && row.int64(Children) == 0 && row.int64(Alarms) == 0
                  && row.int64(Locations) == 0 && row.storedValue(Color).isNull() && row.value(FCPriority).isNull();
        t.values.reserve(ColumnCount);
        for (int c = 0; c < ColumnCount; ++c)
            t.values << (c == Project || c == Notes ? QVariant() : row.value(c));
        if (!t.notes.isNull())
            notes << t.notes;
        out->insert(row.objectID(Self), std::move(t));
    }, error);
    if (!read)
        return false;
    // Tasks with tags: the page clears their lists, which the writer leaves to the model.
    objectstore::FetchRequest tagged = synccore::rowsWithIDs(kTaskEntity, ids);
    tagged.setPredicate(objectstore::Predicate::andPredicate({tagged.predicate(), objectstore::Predicate::fromFormat(QStringLiteral("tags.@count > 0"), {})}));
    tagged.setPropertiesToFetch(properties({QStringLiteral("self")}));
    if (!objectstore::fetchRows(context, tagged, [&](const objectstore::FetchedRow& row) {
            if (auto it = out->find(row.objectID(0)); it != out->end())
                it->plain = false;
        }, error))
        return false;
    if (notes.isEmpty())
        return true;
    QHash<ObjectID, std::pair<QString, bool>> texts;
    if (!synccore::readNotesTexts(context, notes, &texts, error))
        return false;
    for (StoredTask& t : *out)
        if (!t.notes.isNull())
            std::tie(t.notesText, t.notesHTML) = texts.value(t.notes);
    return true;
}

bool hasUnsavedObject(KRCalCalendarStore* store, const ObjectID& id)
{
    const auto object = store->managedObjectContext()->objectRegisteredForID(id);
    return object && object->hasChanges();
}

// What the page's tasks share.
struct PageContext {
    ObjectID calendar, account;
    platform::TimeValue now = platform::noDateTime;
    // What the updater sets where a record gives no value: by Column, for the columns it reads
    // with a default.
    QVariant defaults[ColumnCount];
    bool flaggedIsBoolean = false, priorityIsBoolean = false;
    // Shared by every row of the page: the Inbox, the notes flags, the icons (no plain record
    // gives an icon or tags), the display zone of date-only days.
    QVariant inbox, noNotes, hasNotes, iconString;
    std::optional<QTimeZone> zone;
};

// A date column pair as the task's setters store it: a date-only day as the start (or end) of its
// day in the display zone, read as GMT in the internal column.
std::pair<QVariant, QVariant> dateColumns(platform::TimeValue t, bool withTime, bool end)
{
    if (platform::isNoDate(t))
        return {QVariant(), QVariant()};
    if (withTime)
        return {t, t};
    const platform::TimeValue day = end ? endOfDayForTime(defaultTimeZone(), t) : startOfDayForTime(defaultTimeZone(), t);
    return {day, NSDateExtensions::adjustedToGMT(day)};
}

// The page's defaults: what the updater sets for a key no plain record gives (the model's default
// read as a number or a text), and the model's defaults of the keys it may give.
bool pageDefaults(const objectstore::EntityDescription& entity, PageContext& page)
{
    for (int c : {RecurrenceType, Sequence, Type, Action, Flagged, Priority, Sensitivity, PercentComplete, Title, Icon, Url}) {
        const auto* a = entity.attribute(kColumns[c]);
        if (!a)
            return false;
        const QVariant d = KROnlineIncomingMerge::defaultValueOf(a);
        if (c == Title || c == Icon || c == Url)
            page.defaults[c] = d.toString();
        else if (c == PercentComplete)
            page.defaults[c] = d.toLongLong() == 100 ? qint64(0) : d.toLongLong(); // not completed: 100 reads as none
        else
            page.defaults[c] = KROnlineIncomingMerge::integerCell(a, d);
    }
    page.flaggedIsBoolean = entity.attribute(kColumns[Flagged])->type() == objectstore::AttributeType::Boolean;
    page.priorityIsBoolean = entity.attribute(kColumns[Priority])->type() == objectstore::AttributeType::Boolean;
    return true;
}

// The record's values as the task updater and the save store them, by Column; the notes'
// columns are the writer's.
QVariantList mappedValues(const Fields& f, const PageContext& page, const QString& notesText, const QVariant& storedCreated)
{
    const auto integer = [&](int field, int column, bool boolean) {
        const QVariant value = T::jsonToInteger(f[field], QVariant());
        if (!value.isValid())
            return page.defaults[column];
        return boolean ? QVariant(value.toLongLong() != 0) : QVariant(value.toLongLong());
    };
    const auto text = [&](int field, int column) -> QVariant {
        const QString value = T::jsonToString(f[field], QString());
        return value.isEmpty() ? page.defaults[column] : value;
    };
    QVariantList out(ColumnCount);
    const QString title = text(TitleField, Title).toString();
    out[Title] = title.isEmpty() ? KRCalTask::DefaultTitle() : title;
    const bool startWithTime = T::jsonToInteger(f[StartHasTime], qint64(0)).toLongLong() != 0;
    const std::optional<QTimeZone> noZone;
    const platform::TimeValue start =
        f[StartField].isValid() ? T::jsonToDate(f[StartField], startWithTime ? noZone : page.zone).value_or(platform::noDateTime) : platform::noDateTime;
    std::tie(out[Start], out[StartInternal]) = dateColumns(start, startWithTime, false);
    out[StartIncludesTime] = startWithTime && !platform::isNoDate(start);
    const bool dueWithTime = T::jsonToInteger(f[DueHasTime], qint64(0)).toLongLong() != 0;
    const platform::TimeValue due =
        f[DueField].isValid() ? T::jsonToDate(f[DueField], dueWithTime ? noZone : page.zone).value_or(platform::noDateTime) : platform::noDateTime;
    std::tie(out[End], out[EndInternal]) = dateColumns(due, dueWithTime, true);
    out[AllDay] = !dueWithTime || platform::isNoDate(due);
    for (int c : {RecurrenceType, Sequence, Type, Action, Sensitivity, Icon, Url, PercentComplete})
        out[c] = page.defaults[c];
    out[Flagged] = integer(FlaggedField, Flagged, page.flaggedIsBoolean);
    out[Priority] = integer(PriorityField, Priority, page.priorityIsBoolean);
    out[Project] = page.inbox;
    out[HasNotes] = notesText.isEmpty() ? page.noNotes : page.hasNotes;
    out[IconString] = page.iconString;
    // A creation date only when there is none yet.
    out[Created] = storedCreated.isNull() ? QVariant(T::jsonToDate(f[CreatedField], std::nullopt, page.now).value_or(page.now)) : storedCreated;
    return out;
}

// The record's notes as the updater reads them: line ends made "\n".
QString receivedNotes(const Fields& f)
{
    QString text = T::jsonToString(f[Note], QString());
    if (text.contains(u'\r'))
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// The record's fields when it carries only the keys the writer reads, with a service time.
std::optional<Fields> plainFields(const QVariantMap& json, platform::TimeValue* serverTime)
{
    Fields f;
    for (auto it = json.cbegin(); it != json.cend(); ++it) {
        const auto at = kPlainKeys.constFind(it.key());
        if (at == kPlainKeys.cend())
            return std::nullopt;
        f[size_t(*at)] = it.value();
    }
    const auto time = T::jsonToDate(f[LastUpdated]);
    if (!time)
        return std::nullopt;
    *serverTime = *time;
    return f;
}

} // namespace

QVariantList TaskPageRows::take(const QVariantList& page, KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account,
                                double serverTimeDifferential, qsizetype maxRecordBytes)
{
    m_pending.clear();
    if (!store || !account || account->objectID().isTemporaryID() || account->boolForKey(QStringLiteral("plainTextNotesOnly")))
        return page;
    // 1. Stores whose save could mark a record, whose task calendar another account syncs, or
    //    without a saved task calendar and Inbox, stay on the objects.
    auto calendar = account->defaultTaskCalendar();
    if (!calendar || calendar->objectID().isTemporaryID())
        return page;
    for (const auto& other : calendar->syncAccounts())
        if (!other->isObjectIDEqualTo(account.get()))
            return page;
    // Records made and not saved yet are not in the file the writer reads: a page's uid could be
    // one of them (the frame's prefetch reads them).
    for (const auto& inserted : store->managedObjectContext()->insertedObjects())
        if (dynamic_cast<const KRAbstractSyncInfo*>(inserted.get()))
            return page;
    auto inbox = KRProject::InboxUsingCalendarStore(store);
    if (!inbox || inbox->objectID().isTemporaryID() || krmodel::mayHoldMarkableRecords(*store->managedObjectContext(), *store))
        return page;
    PageContext context;
    context.calendar = calendar->objectID();
    context.account = account->objectID();
    context.now = platform::currentTime();
    const auto* entity = store->managedObjectContext()->persistentStoreCoordinator()->model()->entity(kTaskEntity);
    if (!entity || !pageDefaults(*entity, context))
        return page;
    context.inbox = QVariant::fromValue(inbox->objectID());
    context.noNotes = krmodel::derivedValue(Derived::HasNotes, 0);
    context.hasNotes = krmodel::derivedValue(Derived::HasNotes, 1);
    const QString icons = krmodel::itemIconString(calendar->icon(), {}, context.defaults[Icon].toString());
    context.iconString = icons.isNull() ? QVariant() : QVariant(icons);
    context.zone = KROnlineIncomingMerge::displayTimeZone();

    // 2. The candidates: plain records of uids that come once and are no record's parent.
    QHash<QString, int> uidCount;
    QSet<QString> parents;
    for (const QVariant& r : page) {
        const QVariantMap json = r.toMap();
        uidCount[T::jsonToString(json.value(kUid), QString())] += 1;
        if (const QString parent = T::jsonToString(json.value(kParent), QString()); !parent.isEmpty())
            parents.insert(parent);
    }
    // The candidates' fields and service times, by their place in the page.
    std::vector<std::optional<std::pair<Fields, platform::TimeValue>>> candidates(size_t(page.size()));
    QStringList uids;
    for (qsizetype i = 0; i < page.size(); ++i) {
        if (page[i].typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap json = page[i].toMap();
        platform::TimeValue serverTime = platform::noDateTime;
        auto fields = plainFields(json, &serverTime);
        if (!fields)
            continue;
        const QString uid = T::jsonToString((*fields)[UidField], QString());
        if (uid.isEmpty() || uid.startsWith(kBuiltInPrefix) || uidCount.value(uid) != 1 || parents.contains(uid)
            || KROnlineIncomingMerge::isLongerThan(json, maxRecordBytes))
            continue;
        candidates[size_t(i)].emplace(std::move(*fields), serverTime);
        uids << uid;
    }
    if (uids.isEmpty())
        return page;

    // 3. Their records and tasks as rows.
    objectstore::Error error;
    QHash<QString, StoredRecord> records;
    QHash<ObjectID, StoredTask> tasks;
    bool read = readRecords(store, account, uids, &records, &error);
    if (read) {
        QList<ObjectID> ids;
        for (const StoredRecord& r : std::as_const(records))
            if (!r.source.isNull())
                ids << r.source;
        read = readTasks(store, ids, context.calendar, &tasks, &error);
    }
    if (!read) {
        KR_LOG_ERROR(QStringLiteral("[KROnlineTaskRows take]  Reading the page's rows failed: %1").arg(error.description()));
        return page;
    }

    // 4. Each candidate mapped, or left to the objects.
    QVariantList rest;
    for (qsizetype i = 0; i < page.size(); ++i) {
        std::optional<TaskRow> row;
        if (const auto& candidate = candidates[size_t(i)]) {
            const Fields& fields = candidate->first;
            const platform::TimeValue serverTime = candidate->second;
            const QString uid = T::jsonToString(fields[UidField], QString());
            const QString notes = receivedNotes(fields);
            const bool html = krmodel::hasHTML(notes);
            const auto record = records.constFind(uid);
            if (record == records.cend()) {
                row.emplace();
                row->values = mappedValues(fields, context, notes, QVariant());
                row->notes = notes;
            } else if (const auto task = tasks.constFind(record->source);
                       record->plain && task != tasks.cend() && task->plain && (task->project.isNull() || task->project == inbox->objectID())
                       && !hasUnsavedObject(store, record->source) && !hasUnsavedObject(store, record->record)
                       // A local edit later than the service's copy is the objects' to keep.
                       && (platform::isNoDate(record->lastModified) || std::floor(record->lastModified + serverTimeDifferential) <= serverTime)
                       // Notes none, or the received ones kept.
                       && (task->notes.isNull() || (task->notesText == notes && task->notesHTML == html && !notes.isEmpty()))) {
                row.emplace();
                row->existing = record->source;
                row->record = record->record;
                row->recordFlagged = record->needsSync;
                row->values = mappedValues(fields, context, notes, task->values[Created]);
                if (task->notes.isNull())
                    row->notes = notes;
                else
                    row->values[Notes] = QVariant::fromValue(task->notes);
                // Only the columns that change are written: an unchanged task keeps its version.
                for (int c = 0; c < ColumnCount; ++c) {
                    const bool same = c == Project                ? task->project == inbox->objectID()
                                      : c == Notes || c == HasNotes ? row->notes.isEmpty()
                                                                    : sameStored(task->values[c], row->values[c]);
                    if (!same)
                        row->changed |= 1u << c;
                }
                row->recordCurrent = !record->needsSync && record->lastModified == serverTime - serverTimeDifferential;
            }
            if (row) {
                row->uid = uid;
                row->json = page[i].toMap();
                row->notesHTML = html;
                row->recordStamp = serverTime - serverTimeDifferential;
            }
        }
        if (row)
            m_pending.push_back(std::move(*row));
        else
            rest << page[i];
    }
    m_account = context.account;
    m_calendar = context.calendar;
    return rest;
}

bool TaskPageRows::write(KRCalCalendarStore* store, objectstore::RowWriteBatch& batch, objectstore::Error* error)
{
    if (m_pending.empty())
        return true;
    // 1. Keys first, so that rows can name each other; new rows take them in page order, as the
    //    objects' save gives them out.
    int newCount = 0, notesCount = 0;
    for (const TaskRow& t : m_pending) {
        newCount += t.existing ? 0 : 1;
        notesCount += t.notes.isEmpty() ? 0 : 1;
    }
    const std::vector<ObjectID> taskIDs = batch.reserveIDs(kTaskEntity, newCount, error);
    const std::vector<ObjectID> recordIDs = batch.reserveIDs(kRecordEntity, newCount, error);
    const std::vector<ObjectID> notesIDs = batch.reserveIDs(kNotesEntity, notesCount, error);
    if (!batch.isOpen())
        return false;

    // 2. The rows: a changed task's changed columns, grouped by the columns they set.
    using RowUpdates = objectstore::ManagedObjectContext::RowUpdates;
    std::vector<QVariantList> tasks, records, notes;
    std::map<quint32, RowUpdates> changed;
    RowUpdates stamps{kRecordEntity, kRecordStampKeys, {}};
    RowUpdates marks{kRecordEntity, krmodel::recordMarkColumns(), {}};
    const QVariant account = QVariant::fromValue(m_account);
    const QVariant calendar = QVariant::fromValue(m_calendar);
    const QVariant noMembers[]{krmodel::derivedValue(Derived::AlarmCount, 0), krmodel::derivedValue(Derived::HasRecurrence, 0),
                               krmodel::derivedValue(Derived::LocationCount, 0), krmodel::derivedValue(Derived::ChildCount, 0)};
    size_t nextTask = 0, nextNotes = 0;
    for (TaskRow& t : m_pending) {
        const ObjectID task = t.existing ? *t.existing : taskIDs[nextTask];
        if (!t.notes.isEmpty()) {
            t.values[Notes] = QVariant::fromValue(notesIDs[nextNotes++]);
            notes.push_back({t.notes, t.notesHTML, QVariant::fromValue(task)});
        }
        if (t.existing) {
            if (t.changed != 0) {
                auto group = changed.find(t.changed);
                if (group == changed.end()) {
                    QStringList keys;
                    for (int c = 0; c < ColumnCount; ++c)
                        if (t.changed & (1u << c))
                            keys << kColumns[c];
                    group = changed.emplace(t.changed, RowUpdates{kTaskEntity, keys, {}}).first;
                }
                QVariantList values;
                for (int c = 0; c < ColumnCount; ++c)
                    if (t.changed & (1u << c))
                        values << t.values[c];
                group->second.rows.push_back({task, std::move(values)});
            }
            // The record settled at the service's time; its flag written only where it changes.
            if (t.recordFlagged)
                marks.rows.push_back({t.record, krmodel::recordMarkValues(krmodel::RecordMark::Settled, t.recordStamp)});
            else if (!t.recordCurrent)
                stamps.rows.push_back({t.record, {krmodel::recordStampValue(t.recordStamp)}});
            continue;
        }
        ++nextTask;
        QVariantList row = std::move(t.values);
        row << calendar << QVariant::fromValue(task) << false << false << noMembers[0] << noMembers[1] << noMembers[2] << noMembers[3];
        tasks.push_back(std::move(row));
        records.push_back(QVariantList{t.uid, false, kTaskEntity, account, QVariant::fromValue(task)}
                          + krmodel::recordMarkValues(krmodel::RecordMark::Settled, t.recordStamp));
    }

    // 3. Written in the batch's transaction.
    auto* context = store->managedObjectContext();
    if (!batch.insertRows(kTaskEntity, kNewTaskKeys, taskIDs, tasks, error) || !batch.insertRows(kRecordEntity, kNewRecordKeys, recordIDs, records, error)
        || !batch.insertRows(kNotesEntity, kNotesKeys, notesIDs, notes, error))
        return false;
    std::vector<RowUpdates> updates;
    for (auto& [columns, rows] : changed)
        updates.push_back(std::move(rows));
    for (auto* rows : {&stamps, &marks})
        if (!rows->rows.empty())
            updates.push_back(std::move(*rows));
    if (!updates.empty() && !context->updateRows(updates, error))
        return false;
    m_pending.clear();
    return true;
}

QVariantList TaskPageRows::takeBack()
{
    QVariantList out;
    out.reserve(qsizetype(m_pending.size()));
    for (TaskRow& t : m_pending)
        out << QVariant(std::move(t.json));
    m_pending.clear();
    return out;
}

} // namespace kronline
