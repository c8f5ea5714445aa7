#include "sync/toodledo/ToodledoPageWriter.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "model/KRCalCalendar.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "objectstore/FetchRows.h"
#include "objectstore/JoinRows.h"
#include "objectstore/RowWriteBatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/toodledo/ToodledoTaskRows.h"

#include <QHash>

using objectstore::ObjectID;

namespace toodledo {

namespace {

// The stored sequence of a task whose record carries none.
constexpr qint64 kDefaultTaskSequence = 32267;

QVariant idOrNull(const std::optional<ObjectID>& id) { return id ? QVariant::fromValue(*id) : QVariant(); }
QVariant timeOrNull(platform::TimeValue t) { return platform::isNoDate(t) ? QVariant() : QVariant(t); }

// What the page's tasks share: the calendar, the Inbox, the tags by name.
struct PageContext {
    ObjectID calendar;
    QString calendarIcon;
    std::optional<ObjectID> inbox;
    struct Tag {
        ObjectID id;
        QString icon;
    };
    QHash<QString, Tag> tags;
};

// A task's date columns as the task's date setters store them: a date-only day as the start or
// end of its day in the display zone, read as GMT in the internal column.
struct DateColumns {
    QVariant start, startInternal, end, endInternal;
    bool startIncludesTime = false;
    bool allDay = true;
};

DateColumns dateColumns(const ReceivedTaskRows& t)
{
    DateColumns d;
    if (t.startTime) {
        d.startIncludesTime = true;
        d.start = d.startInternal = *t.startTime;
    } else if (t.startDay) {
        const platform::TimeValue day = startOfDayForTime(defaultTimeZone(), *t.startDay);
        d.start = day;
        d.startInternal = NSDateExtensions::adjustedToGMT(day);
    }
    if (t.dueTime) {
        d.allDay = false;
        d.end = d.endInternal = *t.dueTime;
    } else if (t.dueDay) {
        const platform::TimeValue day = endOfDayForTime(defaultTimeZone(), *t.dueDay);
        d.end = day;
        d.endInternal = NSDateExtensions::adjustedToGMT(day);
    }
    return d;
}

TaskRowInput rowInput(const ReceivedTaskRows& t, const PageContext& page, const DateColumns& dates, platform::TimeValue now)
{
    TaskRowInput in;
    in.isNew = !t.existing;
    // A changed task had no alarms (the transformer's rule): any received alarm changes the list.
    in.alarmsChanged = !t.alarms.empty();
    in.notificationInputsChanged = t.notificationInputsChanged;
    in.title = t.title;
    in.project = t.project;
    in.inbox = page.inbox;
    in.calendarIcon = page.calendarIcon;
    for (const QString& name : t.tagNames)
        in.tagIcons << page.tags.value(name).icon;
    in.icon = t.hasMeta || !t.existing ? t.icon : t.storedIcon.toString();
    in.due = dates.end.isValid() ? dates.end.toDouble() : platform::noDateTime;
    in.completed = t.completed.value_or(platform::noDateTime);
    for (const ReceivedAlarm& a : t.alarms) {
        TaskAlarmInput alarm;
        alarm.absolute = a.date.value_or(platform::noDateTime);
        alarm.relativeTrigger = a.date ? 0 : a.offset;
        in.alarms.push_back(alarm);
    }
    in.hasNotes = !t.notesHTML.isEmpty();
    in.now = now;
    return in;
}

const QStringList kTaskKeys{
    QStringLiteral("title"), QStringLiteral("createdDate"), QStringLiteral("itemColor"), QStringLiteral("icon"), QStringLiteral("iconString"),
    QStringLiteral("readOnly"), QStringLiteral("sequence"), QStringLiteral("calendar"), QStringLiteral("notesInfo"),
    QStringLiteral("startDate"), QStringLiteral("startDateInternal"), QStringLiteral("endDate"), QStringLiteral("endDateInternal"),
    QStringLiteral("isAllDay"), QStringLiteral("sensitivity"), QStringLiteral("alarmCountInternal"), QStringLiteral("hasRecurrenceInternal"),
    QStringLiteral("locationCountInternal"), QStringLiteral("notesInfoCountInternal"), QStringLiteral("startDateIncludesTimeInteger"),
    QStringLiteral("completedDate"), QStringLiteral("percentComplete"), QStringLiteral("priorityInteger"), QStringLiteral("actionInteger"),
    QStringLiteral("typeInteger"), QStringLiteral("flaggedInteger"), QStringLiteral("recurrenceTypeInteger"), QStringLiteral("childCountInternal"),
    QStringLiteral("isEKReminder"), QStringLiteral("project"), QStringLiteral("context"), QStringLiteral("rootItem")};
// A changed task's values: what the mapping sets and the caches its save keeps.
const QStringList kChangedTaskKeys{
    QStringLiteral("title"), QStringLiteral("itemColor"), QStringLiteral("icon"), QStringLiteral("iconString"), QStringLiteral("sequence"),
    QStringLiteral("notesInfo"), QStringLiteral("startDate"), QStringLiteral("startDateInternal"), QStringLiteral("endDate"),
    QStringLiteral("endDateInternal"), QStringLiteral("isAllDay"), QStringLiteral("sensitivity"), QStringLiteral("alarmCountInternal"),
    QStringLiteral("notesInfoCountInternal"), QStringLiteral("startDateIncludesTimeInteger"), QStringLiteral("percentComplete"),
    QStringLiteral("priorityInteger"), QStringLiteral("actionInteger"), QStringLiteral("typeInteger"), QStringLiteral("flaggedInteger")};
// A record's stamp; its flag only where it is set (the flag's column is indexed).
const QStringList kRecordStampKeys{QStringLiteral("lastModified")};
const QStringList kFlaggedRecordStampKeys{QStringLiteral("lastModified"), QStringLiteral("needsSync")};
const QStringList kRecordKeys{QStringLiteral("uid"),        QStringLiteral("needsSync"), QStringLiteral("pendingSync"), QStringLiteral("lastModified"),
                              QStringLiteral("objectType"), QStringLiteral("account"),   QStringLiteral("sourceObject")};
const QStringList kNotesKeys{QStringLiteral("notes"), QStringLiteral("isHTMLInternal"), QStringLiteral("task")};
const QStringList kAlarmKeys{QStringLiteral("absoluteTriggerDate"), QStringLiteral("relativeTrigger"), QStringLiteral("action"),
                             QStringLiteral("sound"), QStringLiteral("email"), QStringLiteral("sequence"), QStringLiteral("task")};
const QStringList kNotificationKeys{QStringLiteral("dateToFire"), QStringLiteral("parentAlarm"), QStringLiteral("task")};

// Every row of the page's new tasks, keys given out in the order a save hands them.
struct PageRows {
    std::vector<QVariantList> tasks, records, notes, alarms, notifications;
    std::vector<ObjectID> taskIDs, recordIDs, notesIDs, alarmIDs, notificationIDs;
    objectstore::ManagedObjectContext::RowUpdates changedTasks{QStringLiteral("KRCalTask"), kChangedTaskKeys, {}};
    objectstore::ManagedObjectContext::RowUpdates stamps{QStringLiteral("KRCalTaskSyncInfo"), kRecordStampKeys, {}};
    objectstore::ManagedObjectContext::RowUpdates flaggedStamps{QStringLiteral("KRCalTaskSyncInfo"), kFlaggedRecordStampKeys, {}};
    std::vector<objectstore::JoinList> tags;
};

std::optional<PageContext> pageContext(KRCalCalendarStore* store, KRSyncAccount& account, const std::vector<ReceivedTaskRows>& tasks,
                                       objectstore::Error* error)
{
    PageContext page;
    auto calendar = account.defaultTaskCalendar();
    if (!calendar || calendar->objectID().isTemporaryID()) {
        if (error)
            *error = objectstore::Error(objectstore::PersistentStoreSaveError, QStringLiteral("The account has no saved task calendar"));
        return std::nullopt;
    }
    page.calendar = calendar->objectID();
    page.calendarIcon = calendar->icon();
    if (auto inbox = KRProject::InboxUsingCalendarStore(store); inbox && !inbox->objectID().isTemporaryID())
        page.inbox = inbox->objectID();
    for (const ReceivedTaskRows& t : tasks)
        for (const QString& name : t.tagNames) {
            if (page.tags.contains(name))
                continue;
            auto tag = KRTag::tagNamed(name, false, store);
            if (!tag || tag->objectID().isTemporaryID()) {
                if (error)
                    *error = objectstore::Error(objectstore::PersistentStoreSaveError, QStringLiteral("No saved tag named %1").arg(name));
                return std::nullopt;
            }
            page.tags.insert(name, {tag->objectID(), tag->icon()});
        }
    return page;
}

} // namespace

std::optional<QHash<QString, StoredRecord>> readStoredRecords(KRCalCalendarStore* store, const objectstore::ObjectPtr& account,
                                                               const QString& className, const QStringList& uids, objectstore::Error* error)
{
    QHash<QString, StoredRecord> out;
    if (uids.isEmpty())
        return out;
    const auto request = store->syncInfoFetchRequestForObjectsOfType(className, account);
    request->setPredicate(objectstore::Predicate::andPredicate(
        {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("uid IN %@"), {QVariant(QVariantList(uids.begin(), uids.end()))})}));
    enum Column { UID, Self, Source, LastModified, NeedsSync, XProperties };
    std::vector<objectstore::PropertyToFetch> properties;
    for (const char* key : {"uid", "self", "sourceObject", "lastModified", "needsSync", "xProperties"})
        properties.emplace_back(QString::fromLatin1(key));
    request->setPropertiesToFetch(properties);
    const bool read = objectstore::fetchRows(*store->managedObjectContext(), *request, [&](const objectstore::FetchedRow& row) {
        const QString uid = row.value(UID).toString();
        if (uid.isEmpty())
            return;
        StoredRecord r;
        r.record = row.objectID(Self);
        r.source = row.objectID(Source);
        if (const QVariant date = row.value(LastModified); !date.isNull())
            r.lastModified = date.toDouble();
        r.needsSync = row.int64(NeedsSync) != 0;
        const QVariant x = row.value(XProperties);
        r.hasXProperties = !x.isNull() && !x.toMap().isEmpty();
        out.insert(uid, r);
    }, error);
    if (!read)
        return std::nullopt;
    return out;
}

std::optional<QHash<ObjectID, StoredTask>> readStoredTasks(KRCalCalendarStore* store, const std::vector<ObjectID>& ids, objectstore::Error* error)
{
    QHash<ObjectID, StoredTask> out;
    if (ids.empty())
        return out;
    auto* context = store->managedObjectContext();
    auto byID = [](const QString& entity, const std::vector<ObjectID>& list) {
        objectstore::FetchRequest request(entity);
        QVariantList values;
        values.reserve(qsizetype(list.size()));
        for (const ObjectID& id : list)
            values << QVariant::fromValue(id);
        request.setPredicate(objectstore::Predicate::fromFormat(QStringLiteral("self IN %@"), {QVariant(values)}));
        return request;
    };
    // 1. The tasks' rows.
    enum Column { Self, Calendar, Project, Context, Notes, Completed, Created, Parent, Recurrence, Reminder, Children, Alarms, Locations,
                  Type, Icon, Color, Sensitivity, Sequence };
    objectstore::FetchRequest tasks = byID(QStringLiteral("KRCalTask"), ids);
    std::vector<objectstore::PropertyToFetch> properties;
    for (const char* key : {"self", "calendar", "project", "context", "notesInfo", "completedDate", "createdDate", "parentTask", "recurrenceRule",
                            "isEKReminder", "childCountInternal", "alarmCountInternal", "locationCountInternal", "typeInteger", "icon", "itemColor",
                            "sensitivity", "sequence"})
        properties.emplace_back(QString::fromLatin1(key));
    tasks.setPropertiesToFetch(properties);
    std::vector<ObjectID> notes;
    const bool read = objectstore::fetchRows(*context, tasks, [&](const objectstore::FetchedRow& row) {
        StoredTask t;
        t.calendar = row.objectID(Calendar);
        t.project = row.objectID(Project);
        t.context = row.objectID(Context);
        t.notes = row.objectID(Notes);
        t.completed = !row.value(Completed).isNull();
        t.created = !row.value(Created).isNull();
        t.parent = !row.objectID(Parent).isNull();
        t.recurrence = !row.objectID(Recurrence).isNull();
        t.reminder = row.int64(Reminder) != 0;
        t.children = row.int64(Children);
        t.alarms = row.int64(Alarms);
        t.locations = row.int64(Locations);
        t.type = row.value(Type);
        t.icon = row.value(Icon);
        t.color = row.value(Color);
        t.sensitivity = row.value(Sensitivity);
        t.sequence = row.value(Sequence);
        if (!t.notes.isNull())
            notes.push_back(t.notes);
        out.insert(row.objectID(Self), std::move(t));
    }, error);
    if (!read)
        return std::nullopt;
    if (notes.empty())
        return out;
    // 2. Their notes' text.
    QHash<ObjectID, std::pair<QString, bool>> texts;
    objectstore::FetchRequest containers = byID(QStringLiteral("NotesContainer"), notes);
    containers.setPropertiesToFetch({objectstore::PropertyToFetch(QStringLiteral("self")), objectstore::PropertyToFetch(QStringLiteral("notes")),
                                     objectstore::PropertyToFetch(QStringLiteral("isHTMLInternal"))});
    if (!objectstore::fetchRows(*context, containers, [&](const objectstore::FetchedRow& row) {
            texts.insert(row.objectID(0), {row.value(1).toString(), row.int64(2) != 0});
        }, error))
        return std::nullopt;
    for (StoredTask& t : out)
        if (!t.notes.isNull()) {
            const auto text = texts.value(t.notes);
            t.notesText = text.first;
            t.notesHTML = text.second;
        }
    return out;
}

bool writeReceivedTaskRows(KRCalCalendarStore* store, KRSyncAccount& account, const std::vector<ReceivedTaskRows>& tasks, objectstore::Error* error)
{
    if (tasks.empty())
        return true;
    const auto page = pageContext(store, account, tasks, error);
    if (!page)
        return false;
    const platform::TimeValue now = platform::Clock::now();
    const ObjectID accountID = account.objectID();

    // 1. What each task's save would store, worked out before any key is taken.
    std::vector<DateColumns> dates;
    std::vector<TaskRows> derived;
    dates.reserve(tasks.size());
    derived.reserve(tasks.size());
    int newCount = 0, notesCount = 0, alarmCount = 0, notificationCount = 0;
    for (const ReceivedTaskRows& t : tasks) {
        dates.push_back(dateColumns(t));
        derived.push_back(taskRowsForReceivedTask(rowInput(t, *page, dates.back(), now)));
        newCount += t.existing ? 0 : 1;
        notesCount += t.notesHTML.isEmpty() || t.notesKept ? 0 : 1;
        alarmCount += int(t.alarms.size());
        for (const TaskAlarmRow& a : derived.back().alarms)
            notificationCount += a.notification == NotificationRow::Written ? 1 : 0;
    }

    // 2. One batch: keys first, so that rows can name each other in any order.
    auto* context = store->managedObjectContext();
    objectstore::RowWriteBatch batch(*context);
    if (!batch.begin(error))
        return false;
    PageRows rows;
    const std::vector<ObjectID> newTaskIDs = batch.reserveIDs(QStringLiteral("KRCalTask"), newCount, error);
    rows.recordIDs = batch.reserveIDs(QStringLiteral("KRCalTaskSyncInfo"), newCount, error);
    rows.notesIDs = batch.reserveIDs(QStringLiteral("NotesContainer"), notesCount, error);
    rows.alarmIDs = batch.reserveIDs(QStringLiteral("KRCalAlarm"), alarmCount, error);
    rows.notificationIDs = batch.reserveIDs(QStringLiteral("KRAlarmNotification"), notificationCount, error);
    if (!batch.isOpen())
        return false;

    // 3. The rows.
    size_t nextTask = 0, nextNotes = 0, nextAlarm = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const ReceivedTaskRows& t = tasks[i];
        const TaskRows& d = derived[i];
        const DateColumns& date = dates[i];
        const ObjectID task = t.existing ? *t.existing : newTaskIDs[nextTask];
        std::optional<ObjectID> notes;
        if (!t.notesHTML.isEmpty() && !t.notesKept) {
            notes = rows.notesIDs[nextNotes++];
            rows.notes.push_back({t.notesHTML, true, QVariant::fromValue(task)});
        }
        if (t.existing) {
            const auto meta = [&t](const QVariant& received, const QVariant& stored) { return t.hasMeta ? received : stored; };
            rows.changedTasks.rows.push_back(
                {task,
                 {d.task.title, meta(t.color.isValid() ? QVariant(krmodel::arrayFromColor(t.color)) : QVariant(), t.storedColor),
                  meta(t.icon, t.storedIcon), d.task.iconString, t.sequence != 0 ? QVariant(t.sequence) : t.storedSequence,
                  t.notesKept ? idOrNull(t.keptNotes) : idOrNull(notes), date.start, date.startInternal, date.end, date.endInternal, date.allDay,
                  meta(t.sensitivity, t.storedSensitivity), d.task.alarmCount, d.task.hasNotes, date.startIncludesTime, t.percent,
                  t.priority, t.action, meta(t.type, t.storedType), t.flagged}});
            if (t.recordFlagged)
                rows.flaggedStamps.rows.push_back({t.record, {now, false}});
            else
                rows.stamps.rows.push_back({t.record, {now}});
        } else {
            ++nextTask;
            rows.taskIDs.push_back(task);
        rows.tasks.push_back({d.task.title,
                              now,
                              t.color.isValid() ? QVariant(krmodel::arrayFromColor(t.color)) : QVariant(),
                              t.hasMeta ? QVariant(t.icon) : QVariant(),
                              d.task.iconString,
                              false,
                              t.sequence != 0 ? t.sequence : kDefaultTaskSequence,
                              QVariant::fromValue(page->calendar),
                              idOrNull(notes),
                              date.start,
                              date.startInternal,
                              date.end,
                              date.endInternal,
                              date.allDay,
                              t.sensitivity,
                              d.task.alarmCount,
                              false,
                              d.task.locationCount,
                              d.task.hasNotes,
                              date.startIncludesTime,
                              timeOrNull(t.completed.value_or(platform::noDateTime)),
                              t.percent,
                              t.priority,
                              t.action,
                              t.type,
                              t.flagged,
                              qint64(0),
                              d.task.childCount.value_or(0),
                              false,
                              idOrNull(d.task.project),
                              idOrNull(t.context),
                              QVariant::fromValue(task)});
        rows.records.push_back({t.uid, false, false, now, QStringLiteral("KRCalTask"), QVariant::fromValue(accountID), QVariant::fromValue(task)});
        }
        for (size_t a = 0; a < t.alarms.size(); ++a) {
            const ReceivedAlarm& alarm = t.alarms[a];
            const ObjectID alarmID = rows.alarmIDs[nextAlarm++];
            rows.alarms.push_back({alarm.date ? QVariant(*alarm.date) : QVariant(), alarm.date ? QVariant() : QVariant(alarm.offset), alarm.action,
                                   alarm.sound.isEmpty() ? QVariant() : QVariant(alarm.sound),
                                   alarm.email.isEmpty() ? QVariant() : QVariant(alarm.email), d.alarms[a].sequence, QVariant::fromValue(task)});
            if (d.alarms[a].notification == NotificationRow::Written)
                rows.notifications.push_back({d.alarms[a].fireTime, QVariant::fromValue(alarmID), QVariant::fromValue(task)});
        }
        if (t.existing ? t.tagsChanged : !t.tagNames.isEmpty()) {
            objectstore::JoinList list{task, {}};
            for (const QString& name : t.tagNames)
                list.members.push_back(page->tags.value(name).id);
            rows.tags.push_back(std::move(list));
        }
    }
    // 4. Written in one go; nothing reaches the file unless every step does.
    if (!batch.insertRows(QStringLiteral("KRCalTask"), kTaskKeys, rows.taskIDs, rows.tasks, error)
        || !batch.insertRows(QStringLiteral("KRCalTaskSyncInfo"), kRecordKeys, rows.recordIDs, rows.records, error)
        || !batch.insertRows(QStringLiteral("NotesContainer"), kNotesKeys, rows.notesIDs, rows.notes, error)
        || !batch.insertRows(QStringLiteral("KRCalAlarm"), kAlarmKeys, rows.alarmIDs, rows.alarms, error)
        || !batch.insertRows(QStringLiteral("KRAlarmNotification"), kNotificationKeys, rows.notificationIDs, rows.notifications, error))
        return false;
    std::vector<objectstore::ManagedObjectContext::RowUpdates> updates;
    for (auto* batchRows : {&rows.changedTasks, &rows.stamps, &rows.flaggedStamps})
        if (!batchRows->rows.empty())
            updates.push_back(std::move(*batchRows));
    if (!updates.empty() && !context->updateRows(updates, error))
        return false;
    if (!rows.tags.empty() && !objectstore::replaceJoinRows(*context, QStringLiteral("KRCalTask"), QStringLiteral("tags"), rows.tags, error))
        return false;
    return batch.commit(error);
}

} // namespace toodledo
