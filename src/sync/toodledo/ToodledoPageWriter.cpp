/*
 * Writes the stored rows of a page of received tasks in one batch, and reads stored records and
 * tasks as plain values so that a caller can judge them first. Writing runs in phases: look up
 * what the page's tasks share, derive each task's values, reserve keys for the new rows, collect
 * all rows, then run the statements in a fixed order and commit. Collected rows take their
 * reserved keys by position, so the counts made while deriving must follow the same conditions as
 * the code that collects. The readers fill one table by task id in a few queries and mark the
 * tasks whose alarms or records need the object model.
 */
#include "sync/toodledo/ToodledoPageWriter.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "model/KRCalCalendar.h"
#include "model/KRDerivedColumns.h"
#include "model/KRItemRowRules.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "objectstore/DeleteRows.h"
#include "objectstore/FetchRows.h"
#include "objectstore/JoinRows.h"
#include "objectstore/RowWriteBatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/toodledo/ToodledoTaskRows.h"

#include <QHash>

#include <algorithm>
#include <map>

using krmodel::derivedColumnName;
using objectstore::ObjectID;

namespace toodledo {

namespace {

// The stored sequence of a task whose record carries none.
constexpr qint64 kDefaultTaskSequence = 32267;

QVariant idOrNull(const std::optional<ObjectID>& id) { return id ? QVariant::fromValue(*id) : QVariant(); }
// The no-date value is an ordinary number, so it has to become null here or it would be stored as
// a real date.
QVariant timeOrNull(platform::TimeValue t) { return platform::isNoDate(t) ? QVariant() : QVariant(t); }
// No received completion and an explicit no-date both give null, so either one stores the task as
// open.
QVariant completedValue(const ReceivedTaskRows& t) { return timeOrNull(t.completed.value_or(platform::noDateTime)); }
QVariant derivedCell(krmodel::Derived column, qint64 members) { return krmodel::derivedValue(column, members); }

// Colours go to the file as their archive's bytes, each distinct one of a page archived once:
// archiving a colour's four numbers cost as much as binding the rest of its task's row.
class ColorArchive {
public:
    // The transformer is the one the model names for the itemColor attribute, so the bytes follow
    // that attribute's own format. The model is needed only during construction.
    explicit ColorArchive(const objectstore::ManagedObjectModel& model)
        : m_transformer(objectstore::ValueTransformer::transformer(
              model.entity(QStringLiteral("KRCalTask"))->attribute(QStringLiteral("itemColor"))->transformerName()))
    {
    }

    // The stored value of `color`; none for an invalid colour.
    QVariant value(const QColor& color)
    {
        if (!color.isValid())
            return {};
        // A colour held as RGB is keyed by its 16-bit channels; one held otherwise (rare) differs
        // from its RGB form and is archived each time.
        if (color != color.toRgb())
            return archived(color);
        // Four 16-bit channels fill the 64 bits exactly, alpha included, so two colours that
        // differ only in opacity get separate entries.
        const quint64 key = color.rgba64();
        auto known = m_encoded.constFind(key);
        if (known == m_encoded.cend())
            known = m_encoded.insert(key, archived(color));
        return *known;
    }

private:
    QVariant archived(const QColor& color) const
    {
        return QVariant::fromValue(objectstore::EncodedValue{m_transformer->encode(QVariant(krmodel::arrayFromColor(color)))});
    }

    std::shared_ptr<const objectstore::ValueTransformer> m_transformer;
    // Lives for one writeReceivedTaskRows call, so it grows only with the distinct colours of a
    // single page.
    QHash<quint64, QVariant> m_encoded; // by the channels
};

// What the page's tasks share: the calendar, the Inbox, the tags by name.
struct PageContext {
    ObjectID calendar;
    QString calendarIcon;
    // Empty when there is no Inbox or it has no permanent id yet; unlike a missing calendar, that
    // does not stop the page.
    std::optional<ObjectID> inbox;
    struct Tag {
        ObjectID id;
        QString icon;
    };
    // Once pageContext has succeeded this holds every tag name of the page, so the later
    // value(name) calls do not fall back to an empty Tag with a null id.
    QHash<QString, Tag> tags;
};

// A task's date columns as the task's date setters store them: a date-only day as the start or
// end of its day in the display zone, read as GMT in the internal column.
struct DateColumns {
    // A column left unset stays an invalid variant and is stored as null, which is how a received
    // task without a date clears the stored one.
    QVariant start, startInternal, end, endInternal;
    bool startIncludesTime = false;
    bool allDay = true;
};

// A time wins over a day when both are given. In a zone two hours ahead of GMT, a start day of 10
// March gives start = 22:00 GMT on 9 March and startInternal = 00:00 GMT on 10 March, so the
// internal column names the same calendar day whatever the zone.
DateColumns dateColumns(const ReceivedTaskRows& t)
{
    DateColumns d;
    if (t.startTime) {
        d.startIncludesTime = true;
        // A timed start is a real instant, so both columns hold the same number and no shift to
        // GMT is made.
        d.start = d.startInternal = *t.startTime;
    } else if (t.startDay) {
        const platform::TimeValue day = startOfDayForTime(defaultTimeZone(), *t.startDay);
        d.start = day;
        d.startInternal = NSDateExtensions::adjustedToGMT(day);
    }
    // Only a due time clears allDay. A task with a start time and no due time stays all-day, with
    // startIncludesTime telling that its start has a time.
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

// Null equals only null. Without the isNull test a null would read as 0 and match a date stored as
// 0. Comparing as doubles lets an integer variant equal a floating-point one.
bool sameTime(const QVariant& a, const QVariant& b)
{
    return a.isNull() == b.isNull() && (a.isNull() || a.toDouble() == b.toDouble());
}

// Whether a changed task's firing rows must follow it: a value they hang on changed.
bool notificationInputsChanged(const ReceivedTaskRows& t, const DateColumns& dates)
{
    // Without stored values there is nothing to compare with, so every input counts as changed.
    if (!t.storedInputs)
        return true;
    const NotificationInputs& stored = *t.storedInputs;
    // The internal columns are compared, not the display ones. The allDay flag has its own test
    // because a due day and a due time can come to the same internal number while meaning
    // different things.
    return t.title != stored.title || !sameTime(dates.startInternal, stored.startInternal) || !sameTime(dates.endInternal, stored.endInternal)
           || dates.allDay != stored.allDay || !sameTime(completedValue(t), stored.completed);
}

bool completionChanged(const ReceivedTaskRows& t)
{
    // False without stored values; a new task's completion is part of its insert and needs no
    // separate column choice.
    return t.storedInputs && !sameTime(completedValue(t), t.storedInputs->completed);
}

// Gathers what the row rules need from the received task and the page. Nothing is looked up in the
// store here, so the rules can run before the batch opens.
TaskRowInput rowInput(const ReceivedTaskRows& t, const PageContext& page, const DateColumns& dates, platform::TimeValue now)
{
    TaskRowInput in;
    in.isNew = !t.existing;
    in.alarmsChanged = t.alarmsReplaced;
    in.notificationInputsChanged = notificationInputsChanged(t, dates);
    in.title = t.title;
    in.project = t.project;
    in.inbox = page.inbox;
    in.calendarIcon = page.calendarIcon;
    // Icons are added in the order of the tag names, with an empty string for a tag that has no
    // icon, so the two lists stay aligned.
    for (const QString& name : t.tagNames)
        in.tagIcons << page.tags.value(name).icon;
    // A changed task without a "meta" block keeps its stored icon, so the derived icon string must
    // start from that one. collectRows makes the same choice for the icon column; the two must
    // agree or the row would hold an icon and an icon string from different sources.
    in.icon = t.hasMeta || !t.existing ? t.icon : t.storedIcon.toString();
    // Takes the display-zone column, an actual instant like `now`, not the internal one, which is
    // shifted to GMT for date-only days.
    in.due = dates.end.isValid() ? dates.end.toDouble() : platform::noDateTime;
    in.completed = t.completed.value_or(platform::noDateTime);
    // One entry per received alarm, in the same order: deriveRows and alarmRows pair the derived
    // alarms with t.alarms by index, so none may be skipped or reordered here.
    for (const ReceivedAlarm& a : t.alarms) {
        TaskAlarmInput alarm;
        alarm.absolute = a.date.value_or(platform::noDateTime);
        // An alarm is either absolute or relative. With a date its offset is ignored and passed as
        // 0, just as alarmRows leaves the relative column null.
        alarm.relativeTrigger = a.date ? 0 : a.offset;
        alarm.kept = a.kept.has_value();
        alarm.storedSequence = a.storedSequence;
        alarm.hasNotification = a.notification.has_value();
        in.alarms.push_back(alarm);
    }
    // Judged by the text alone, so a task that keeps its stored notes container still counts as
    // having notes as long as its text is not empty.
    in.hasNotes = !t.notesHTML.isEmpty();
    in.now = now;
    return in;
}

// The order is a contract with the value list that collectRows builds for a new task: 32 keys and
// 32 values matched by position. A column added here needs its value at the same place there.
const QStringList kTaskKeys{
    QStringLiteral("title"), QStringLiteral("createdDate"), QStringLiteral("itemColor"), QStringLiteral("icon"), QStringLiteral("iconString"),
    QStringLiteral("readOnly"), QStringLiteral("sequence"), QStringLiteral("calendar"), QStringLiteral("notesInfo"),
    QStringLiteral("startDate"), QStringLiteral("startDateInternal"), QStringLiteral("endDate"), QStringLiteral("endDateInternal"),
    QStringLiteral("isAllDay"), QStringLiteral("sensitivity"), derivedColumnName(krmodel::Derived::AlarmCount),
    derivedColumnName(krmodel::Derived::HasRecurrence), derivedColumnName(krmodel::Derived::LocationCount),
    derivedColumnName(krmodel::Derived::HasNotes), QStringLiteral("startDateIncludesTimeInteger"), QStringLiteral("completedDate"),
    QStringLiteral("percentComplete"), QStringLiteral("priorityInteger"), QStringLiteral("actionInteger"), QStringLiteral("typeInteger"),
    QStringLiteral("flaggedInteger"), QStringLiteral("recurrenceTypeInteger"), derivedColumnName(krmodel::Derived::ChildCount),
    QStringLiteral("isEKReminder"), QStringLiteral("project"), QStringLiteral("context"), QStringLiteral("rootItem")};
// A changed task's values: what the mapping sets and the caches its save keeps.
const QStringList kChangedTaskKeys{
    QStringLiteral("title"), QStringLiteral("itemColor"), QStringLiteral("icon"), QStringLiteral("iconString"), QStringLiteral("sequence"),
    QStringLiteral("notesInfo"), QStringLiteral("startDate"), QStringLiteral("startDateInternal"), QStringLiteral("endDate"),
    QStringLiteral("endDateInternal"), QStringLiteral("isAllDay"), QStringLiteral("sensitivity"), derivedColumnName(krmodel::Derived::AlarmCount),
    derivedColumnName(krmodel::Derived::HasNotes), QStringLiteral("startDateIncludesTimeInteger"), QStringLiteral("percentComplete"),
    QStringLiteral("priorityInteger"), QStringLiteral("actionInteger"), QStringLiteral("typeInteger"), QStringLiteral("flaggedInteger")};
// The places of the indexed columns among those values.
const qsizetype kNotesValue = kChangedTaskKeys.indexOf(QStringLiteral("notesInfo"));
// Found by name, so the places follow when a key is added before them; at present they are 7 here
// and 9 for the end. Constants in one source file are initialised from top to bottom, so the key
// list must stay defined above these.
const qsizetype kStartInternalValue = kChangedTaskKeys.indexOf(QStringLiteral("startDateInternal"));
const qsizetype kEndInternalValue = kChangedTaskKeys.indexOf(QStringLiteral("endDateInternal"));
// Indexed columns of a changed task's update left out where the stored value stays (SQLite
// rewrites an index's entry for every indexed column a statement sets, changed or not), and its
// completion written only where it changes.
// AfterAlarms is no column: the batch is written after the page's new alarms (see writeRows).
enum ChangedTaskColumns { KeepsNotes = 1, KeepsStart = 2, KeepsEnd = 4, WritesCompletion = 8, AfterAlarms = 16 };
// Must yield the columns in the order collectRows leaves the values: it removes by name what is
// removed there by place, and the completion goes last in both. For KeepsNotes | WritesCompletion
// (9), the 20 keys lose notesInfo and gain completedDate, which makes 20 again. AfterAlarms
// changes no key; it only separates the batches.
QStringList changedTaskKeys(int columns)
{
    QStringList keys = kChangedTaskKeys;
    if (columns & KeepsEnd)
        keys.removeOne(QStringLiteral("endDateInternal"));
    if (columns & KeepsStart)
        keys.removeOne(QStringLiteral("startDateInternal"));
    if (columns & KeepsNotes)
        keys.removeOne(QStringLiteral("notesInfo"));
    if (columns & WritesCompletion)
        keys << QStringLiteral("completedDate");
    return keys;
}
// A kept alarm's firing row moved: its new time, and no user notification scheduled.
const QStringList kMovedNotificationKeys{QStringLiteral("dateToFire"), QStringLiteral("localNotification")};
// A record's marks; the stamp alone where the flag stays as it is (the flag's column is indexed).
const QStringList kRecordStampKeys{krmodel::recordStampColumn()};
// A new record: its marks last.
const QStringList kRecordKeys = QStringList{QStringLiteral("uid"), QStringLiteral("pendingSync"), QStringLiteral("objectType"),
                                            QStringLiteral("account"), QStringLiteral("sourceObject")}
                                + krmodel::recordMarkColumns();
// Matched by position with the rows collectRows adds: text, HTML flag, owning task.
const QStringList kNotesKeys{QStringLiteral("notes"), QStringLiteral("isHTMLInternal"), QStringLiteral("task")};
// Matched by position with the rows alarmRows adds. Each of those rows fills just one of the first
// two columns and leaves the other null.
const QStringList kAlarmKeys{QStringLiteral("absoluteTriggerDate"), QStringLiteral("relativeTrigger"), QStringLiteral("action"),
                             QStringLiteral("sound"), QStringLiteral("email"), QStringLiteral("sequence"), QStringLiteral("task")};
// The user notification's column is not among these, since a firing row made here has nothing
// scheduled for it yet.
const QStringList kNotificationKeys{QStringLiteral("dateToFire"), QStringLiteral("parentAlarm"), QStringLiteral("task")};

// Every row the page writes, new rows' keys given out in the order a save hands them.
struct PageRows {
    // Each list runs parallel to its id list below, entry by entry. The task ids are added while
    // collecting; the other id lists are filled by the reservations beforehand, so their rows must
    // come out in exactly the reserved number.
    std::vector<QVariantList> tasks, records, notes, alarms, notifications;
    std::vector<ObjectID> taskIDs, recordIDs, notesIDs, alarmIDs, notificationIDs;
    // A save makes the firing rows of changed tasks before those of new ones.
    std::vector<QVariantList> newTaskNotifications;
    // An update batch has one set of columns for all its rows, so tasks are grouped by their flag
    // combination; two tasks with the same flags share a batch. The map also gives the batches a
    // fixed order.
    std::map<int, objectstore::ManagedObjectContext::RowUpdates> changedTasks; // by ChangedTaskColumns
    objectstore::ManagedObjectContext::RowUpdates movedNotifications{QStringLiteral("KRAlarmNotification"), kMovedNotificationKeys, {}};
    // A changed task's record goes either here or into `marks`, not into both, so it is written
    // once.
    objectstore::ManagedObjectContext::RowUpdates stamps{QStringLiteral("KRCalTaskSyncInfo"), kRecordStampKeys, {}};
    objectstore::ManagedObjectContext::RowUpdates marks{QStringLiteral("KRCalTaskSyncInfo"), krmodel::recordMarkColumns(), {}};
    std::vector<objectstore::JoinList> tags;
    std::vector<ObjectID> deleted; // replaced alarms (their firing rows go with them) and notes containers
    // Only gathered while collecting. Withdrawing cannot be rolled back with the file, so it waits
    // for the commit.
    QVariantList withdrawn;        // user notifications of deleted and moved firing rows
};

// Resolves everything the rows refer to by id before the batch opens. A calendar or tag that
// cannot be named by a permanent id fails the page here, with nothing to undo.
std::optional<PageContext> pageContext(KRCalCalendarStore* store, KRSyncAccount& account, const std::vector<ReceivedTaskRows>& tasks,
                                       objectstore::Error* error)
{
    PageContext page;
    auto calendar = account.defaultTaskCalendar();
    // A temporary id belongs to an object that has no row yet, so a task row pointing at it would
    // refer to nothing in the file.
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
            // Each distinct name is looked up once, however many tasks of the page carry it.
            if (page.tags.contains(name))
                continue;
            auto tag = KRTag::tagNamed(name, false, store);
            // Tags must have been saved before this runs, since saving is what gives them
            // permanent ids. A missing tag fails the whole page; its link is not silently dropped.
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

// Nullopt means that the read failed; an empty table means that it worked and found no record for
// these uids. Callers must not treat the two alike.
std::optional<QHash<QString, StoredRecord>> readStoredRecords(KRCalCalendarStore* store, const objectstore::ObjectPtr& account,
                                                               const QString& className, const QStringList& uids, objectstore::Error* error)
{
    QHash<QString, StoredRecord> out;
    if (!synccore::readRecordRows(store, account, className, uids, &out, error))
        return std::nullopt;
    return out;
}

namespace {

QVariant idList(const std::vector<ObjectID>& ids)
{
    QVariantList values;
    values.reserve(qsizetype(ids.size()));
    for (const ObjectID& id : ids)
        values << QVariant::fromValue(id);
    return values;
}

// The order of `properties` decides the column numbers of the fetched rows, so each caller's
// column enum or literal index must follow its own list exactly.
objectstore::FetchRequest rowsRequest(const QString& entity, const QString& format, const QVariantList& arguments,
                                      const std::vector<const char*>& properties)
{
    objectstore::FetchRequest request(entity);
    request.setPredicate(objectstore::Predicate::fromFormat(format, arguments));
    std::vector<objectstore::PropertyToFetch> fetched;
    for (const char* key : properties)
        fetched.emplace_back(QString::fromLatin1(key));
    request.setPropertiesToFetch(fetched);
    return request;
}

// The tasks' rows.
bool readTaskRows(objectstore::ManagedObjectContext& context, const std::vector<ObjectID>& ids, QHash<ObjectID, StoredTask>& out,
                  objectstore::Error* error)
{
    // Mirrors the property list below, 22 entries each. Inserting a property in one list only
    // would shift every later column and read values into the wrong fields.
    enum Column { Self, Calendar, Project, Context, Notes, Completed, Created, Parent, Recurrence, Reminder, Children, Alarms, Locations,
                  Type, Icon, Color, Sensitivity, Sequence, Title, StartInternal, EndInternal, AllDay };
    // An id without a row gives no entry in `out` and no error, so a caller has to check whether
    // its task was found.
    const auto tasks = rowsRequest(QStringLiteral("KRCalTask"), QStringLiteral("self IN %@"), {idList(ids)},
                                    {"self", "calendar", "project", "context", "notesInfo", "completedDate", "createdDate", "parentTask",
                                     "recurrenceRule", "isEKReminder", "childCountInternal", "alarmCountInternal", "locationCountInternal",
                                     "typeInteger", "icon", "itemColor", "sensitivity", "sequence", "title", "startDateInternal",
                                     "endDateInternal", "isAllDay"});
    return objectstore::fetchRows(context, tasks, [&](const objectstore::FetchedRow& row) {
        StoredTask t;
        t.calendar = row.objectID(Calendar);
        t.project = row.objectID(Project);
        t.context = row.objectID(Context);
        t.notes = row.objectID(Notes);
        t.inputs.completed = row.value(Completed);
        t.completed = !t.inputs.completed.isNull();
        t.created = !row.value(Created).isNull();
        t.parent = !row.objectID(Parent).isNull();
        t.recurrence = !row.objectID(Recurrence).isNull();
        t.reminder = row.int64(Reminder) != 0;
        // This and the next two are the counts cached in the task's row, not counts of the related
        // rows. readAlarms relies on the alarm count to decide which tasks to query.
        t.children = row.int64(Children);
        t.alarms = row.int64(Alarms);
        t.locations = row.int64(Locations);
        // Kept as variants here and below, so that a stored null stays apart from 0 or an empty
        // text and can be written back unchanged when the record brings no value of its own.
        t.type = row.value(Type);
        t.icon = row.value(Icon);
        t.color = row.storedValue(Color); // written back as stored when the task has no "meta" block
        t.sensitivity = row.value(Sensitivity);
        t.sequence = row.value(Sequence);
        // The inputs hold what the firing rows depend on, as it was stored, so the writer can
        // later tell whether the received values differ.
        t.inputs.title = row.value(Title).toString();
        t.inputs.startInternal = row.value(StartInternal);
        t.inputs.endInternal = row.value(EndInternal);
        t.inputs.allDay = row.int64(AllDay) != 0;
        out.insert(row.objectID(Self), std::move(t));
    }, error);
}

// The notes containers' text.
bool readNotes(objectstore::ManagedObjectContext& context, QHash<ObjectID, StoredTask>& out, objectstore::Error* error)
{
    std::vector<ObjectID> notes;
    // The const view keeps Qt from detaching, that is copying, the shared table for a loop that
    // only reads.
    for (const StoredTask& t : std::as_const(out))
        if (!t.notes.isNull())
            notes.push_back(t.notes);
    if (notes.empty())
        return true;
    // The containers arrive in no particular order and do not name their task here, so their texts
    // are kept by container id and handed to the tasks in a second pass.
    QHash<ObjectID, std::pair<QString, bool>> texts;
    const auto containers = rowsRequest(QStringLiteral("NotesContainer"), QStringLiteral("self IN %@"), {idList(notes)}, {"self", "notes", "isHTMLInternal"});
    if (!objectstore::fetchRows(context, containers, [&](const objectstore::FetchedRow& row) {
            texts.insert(row.objectID(0), {row.value(1).toString(), row.int64(2) != 0});
        }, error))
        return false;
    for (StoredTask& t : out)
        if (!t.notes.isNull()) {
            // A container id whose row was not found gives an empty text and a false HTML flag,
            // not an error.
            const auto text = texts.value(t.notes);
            t.notesText = text.first;
            t.notesHTML = text.second;
        }
    return true;
}

// The alarms of the tasks that have any, with their firing rows. A task whose alarms another item
// or account uses, or whose firing rows are not one per alarm of its own, is marked for the model.
bool readAlarms(objectstore::ManagedObjectContext& context, QHash<ObjectID, StoredTask>& out, objectstore::Error* error)
{
    std::vector<ObjectID> owners;
    // Walks with iterators because the key, the task's id, is needed. A task with a cached alarm
    // count of 0 is left out of all the queries below.
    for (auto it = out.cbegin(); it != out.cend(); ++it)
        if (it->alarms != 0)
            owners.push_back(it.key());
    if (owners.empty())
        return true;
    // 1. The alarms, in key order (the order a task's list reads them).
    enum AlarmColumn { ASelf, ATask, AAbsolute, ARelative, AAction, ASound, AEmail, ASequence };
    const auto alarms = rowsRequest(QStringLiteral("KRCalAlarm"), QStringLiteral("task IN %@"), {idList(owners)},
                                    {"self", "task", "absoluteTriggerDate", "relativeTrigger", "action", "sound", "email", "sequence"});
    // Maps each alarm to the task it was read for. The firing rows are checked against it further
    // down, and an alarm missing from it belongs to none of these tasks.
    QHash<ObjectID, ObjectID> ownerOfAlarm;
    std::vector<ObjectID> alarmIDs;
    if (!objectstore::fetchRows(context, alarms, [&](const objectstore::FetchedRow& row) {
            StoredAlarm a;
            a.id = row.objectID(ASelf);
            if (const QVariant absolute = row.value(AAbsolute); !absolute.isNull())
                a.absolute = absolute.toDouble();
            a.relative = row.int64(ARelative);
            a.action = row.int64(AAction);
            a.sound = row.value(ASound).toString();
            a.email = row.value(AEmail).toString();
            a.sequence = row.int64(ASequence);
            const ObjectID task = row.objectID(ATask);
            ownerOfAlarm.insert(a.id, task);
            alarmIDs.push_back(a.id);
            // The query only returns alarms of the owners, which all have an entry already, so the
            // index operator adds none here.
            out[task].alarmRows.push_back(std::move(a));
        }, error))
        return false;
    // The fetch asks for no order, so the key order is made here. Primary keys compare as numbers,
    // which puts alarm 9 before alarm 10.
    for (StoredTask& t : out)
        std::sort(t.alarmRows.begin(), t.alarmRows.end(),
                  [](const StoredAlarm& a, const StoredAlarm& b) { return a.id.primaryKey() < b.id.primaryKey(); });
    // 2. Alarms used elsewhere: the objects detach them or write deleted-item records.
    const auto shared = rowsRequest(QStringLiteral("KRCalAlarm"),
                                    QStringLiteral("self IN %@ AND (note != nil OR events.@count > 0 OR syncInfo.@count > 0)"), {idList(alarmIDs)},
                                    {"task"});
    // One shared alarm is enough to mark its whole task, because a task's alarms are handled
    // either all as rows or all through the objects.
    if (!objectstore::fetchRows(context, shared, [&](const objectstore::FetchedRow& row) { out[row.objectID(0)].alarmsByRows = false; }, error))
        return false;
    // 3. Their firing rows, and the tasks' rows of other alarms.
    enum RowColumn { RSelf, RTask, RAlarm, RFire, RScheduled, REvent, RNote };
    // Both sides are needed: the first finds a task's rows that hang on an alarm it does not own,
    // the second finds rows of its alarms that name another task or none.
    const auto rows = rowsRequest(QStringLiteral("KRAlarmNotification"), QStringLiteral("task IN %@ OR parentAlarm IN %@"),
                                  {idList(owners), idList(alarmIDs)},
                                  {"self", "task", "parentAlarm", "dateToFire", "localNotification", "event", "note"});
    return objectstore::fetchRows(context, rows, [&](const objectstore::FetchedRow& row) {
        const ObjectID task = row.objectID(RTask);
        const ObjectID alarm = row.objectID(RAlarm);
        // Null when the row's alarm is not one of those read. The row then matched by its task,
        // which is an owner, so the next line still lands on an existing entry.
        const ObjectID owner = ownerOfAlarm.value(alarm);
        StoredTask& t = out[owner.isNull() ? task : owner];
        StoredAlarm* parent = nullptr;
        for (StoredAlarm& a : t.alarmRows)
            if (a.id == alarm)
                parent = &a;
        // Rows are usable only as one firing row per alarm, on the alarm's own task and on no
        // event or note. If an alarm has two, the first is taken and the second finds
        // `notification` already set and marks the task, so the first one found is not mistaken
        // for the only one.
        if (!parent || task != owner || parent->notification || !row.objectID(REvent).isNull() || !row.objectID(RNote).isNull()) {
            t.alarmsByRows = false;
            return;
        }
        StoredNotification n;
        n.id = row.objectID(RSelf);
        if (const QVariant fire = row.value(RFire); !fire.isNull())
            n.fire = fire.toDouble();
        // Kept as a variant: alarmRows takes a valid value to mean that a user notification is
        // scheduled and must be withdrawn when the row moves or goes.
        n.scheduled = row.value(RScheduled);
        parent->notification = n;
    }, error);
}

// Tasks that a record of another account, or of none, names: a save would mark it.
bool readOtherRecords(objectstore::ManagedObjectContext& context, const std::vector<ObjectID>& ids, const ObjectID& account,
                      QHash<ObjectID, StoredTask>& out, objectstore::Error* error)
{
    // The nil case is spelled out because in SQL a comparison with null is not true, so `!=` alone
    // would miss records without an account.
    auto records = rowsRequest(QStringLiteral("KRCalTaskSyncInfo"), QStringLiteral("sourceObject IN %@ AND (account == nil OR account != %@)"),
                               {idList(ids), QVariant::fromValue(account)}, {"sourceObject"});
    // Records of entities derived from this one count as well; without this, a task named only by
    // such a record would look unshared.
    records.setIncludesSubentities(true);
    return objectstore::fetchRows(context, records, [&](const objectstore::FetchedRow& row) {
        // Uses find, not the index operator, so a row for an unexpected task cannot add an empty
        // entry to the table.
        if (auto it = out.find(row.objectID(0)); it != out.end())
            it->otherRecords = true;
    }, error);
}

} // namespace

// The task rows must come first: the notes and alarm readers take their ids from the entries these
// create. With otherAccounts false the last query is skipped and otherRecords keeps its initial
// value. Any failure gives nullopt, so a half-filled table does not get out.
std::optional<QHash<ObjectID, StoredTask>> readStoredTasks(KRCalCalendarStore* store, const std::vector<ObjectID>& ids, const ObjectID& account,
                                                           bool otherAccounts, objectstore::Error* error)
{
    QHash<ObjectID, StoredTask> out;
    if (ids.empty())
        return out;
    auto& context = *store->managedObjectContext();
    if (!readTaskRows(context, ids, out, error) || !readNotes(context, out, error) || !readAlarms(context, out, error)
        || (otherAccounts && !readOtherRecords(context, ids, account, out, error)))
        return std::nullopt;
    return out;
}

namespace {

// Phase 1: what each task's save would store, worked out before any key is taken.
struct Derived {
    // Dates and rows run parallel to the page's tasks by index; collectRows reads all three with
    // the same counter.
    std::vector<DateColumns> dates;
    std::vector<TaskRows> rows;
    // The numbers of new rows, which become the numbers of keys to reserve.
    int newTasks = 0, notes = 0, alarms = 0, notifications = 0;
};

// Touches neither the store nor the batch. Its counting conditions are repeated in collectRows and
// alarmRows and must change together with them: a count too low would make a reserved id list run
// out while rows are still being added.
Derived deriveRows(const std::vector<ReceivedTaskRows>& tasks, const PageContext& page, platform::TimeValue now)
{
    Derived d;
    d.dates.reserve(tasks.size());
    d.rows.reserve(tasks.size());
    for (const ReceivedTaskRows& t : tasks) {
        d.dates.push_back(dateColumns(t));
        d.rows.push_back(taskRowsForReceivedTask(rowInput(t, page, d.dates.back(), now)));
        d.newTasks += t.existing ? 0 : 1;
        // A new container is needed only for text that is not already in a kept one; empty text
        // makes none, even when the old container goes.
        d.notes += t.notesHTML.isEmpty() || t.notesKept ? 0 : 1;
        // With three alarms whose rows are all to be written, one new, one kept with a firing row
        // and one kept without, this adds 1 to the alarms and 2 to the firing rows: the new
        // alarm's and that of the kept one which had none.
        for (size_t a = 0; a < t.alarms.size(); ++a) {
            d.alarms += t.alarms[a].kept ? 0 : 1;
            // A kept alarm's firing row is moved, not made again.
            d.notifications += d.rows.back().alarms[a].notification == NotificationRow::Written && !t.alarms[a].notification ? 1 : 0;
        }
    }
    return d;
}

// Phase 3 for one task: its alarms and their firing rows.
void alarmRows(const ReceivedTaskRows& t, const TaskRows& d, ObjectID task, PageRows& rows, size_t& nextAlarm)
{
    // New tasks' firing rows wait in their own list and are put behind those of changed tasks at
    // the end of collectRows, whatever the order of the tasks on the page.
    auto& notifications = t.existing ? rows.notifications : rows.newTaskNotifications;
    for (size_t a = 0; a < t.alarms.size(); ++a) {
        const ReceivedAlarm& alarm = t.alarms[a];
        const TaskAlarmRow& derived = d.alarms[a];
        ObjectID alarmID;
        if (alarm.kept) {
            alarmID = *alarm.kept;
        } else {
            // The counter belongs to the caller and runs on over the whole page, so each new alarm
            // takes the next reserved id. Kept alarms must not advance it, as they were not
            // counted.
            alarmID = rows.alarmIDs[nextAlarm++];
            rows.alarms.push_back({alarm.date ? QVariant(*alarm.date) : QVariant(), alarm.date ? QVariant() : QVariant(alarm.offset), alarm.action,
                                   alarm.sound.isEmpty() ? QVariant() : QVariant(alarm.sound),
                                   alarm.email.isEmpty() ? QVariant() : QVariant(alarm.email), derived.sequence, QVariant::fromValue(task)});
        }
        if (derived.notification != NotificationRow::Written)
            continue;
        if (!alarm.notification) {
            // The row can name a new alarm that is not in the file yet, because its id was
            // reserved before any row was built.
            notifications.push_back({derived.fireTime, QVariant::fromValue(alarmID), QVariant::fromValue(task)});
            continue;
        }
        // A save moves the row and withdraws what was scheduled for it; an unchanged row stays.
        const StoredNotification& stored = *alarm.notification;
        // The time alone does not decide. If a row was to fire at 1000 and still is, but has a
        // user notification scheduled, it is written again with that column null and the
        // notification is withdrawn; with nothing scheduled it is left alone.
        if (stored.fire == derived.fireTime && !stored.scheduled.isValid())
            continue;
        rows.movedNotifications.rows.push_back({stored.id, {timeOrNull(derived.fireTime), QVariant()}});
        if (stored.scheduled.isValid())
            rows.withdrawn << stored.scheduled;
    }
    // These rows disappear together with their alarms, so only their scheduled user notifications
    // have to be collected here.
    for (const StoredNotification& gone : t.replacedNotifications)
        if (gone.scheduled.isValid())
            rows.withdrawn << gone.scheduled;
    rows.deleted.insert(rows.deleted.end(), t.replacedAlarms.begin(), t.replacedAlarms.end());
}

// Phase 3: every row of the page, new rows taking the reserved keys in page order.
void collectRows(const std::vector<ReceivedTaskRows>& tasks, const Derived& derived, const PageContext& page, const std::vector<ObjectID>& newTaskIDs,
                 const ObjectID& accountID, platform::TimeValue now, ColorArchive& colors, PageRows& rows)
{
    // Each counter advances only when a new row of its kind is made, so they move independently of
    // the task index.
    size_t nextTask = 0, nextNotes = 0, nextAlarm = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const ReceivedTaskRows& t = tasks[i];
        const TaskRows& d = derived.rows[i];
        const DateColumns& date = derived.dates[i];
        // For a new task this only looks at the next id; the counter moves on in the new-task
        // branch below.
        const ObjectID task = t.existing ? *t.existing : newTaskIDs[nextTask];
        std::optional<ObjectID> notes;
        if (!t.notesHTML.isEmpty() && !t.notesKept) {
            notes = rows.notesIDs[nextNotes++];
            rows.notes.push_back({t.notesHTML, true, QVariant::fromValue(task)});
        }
        // Independent of the block above: notes that were cleared have an old container to delete
        // and no new one, while replaced notes have both.
        if (t.replacedNotes)
            rows.deleted.push_back(*t.replacedNotes);
        if (t.existing) {
            // Without a "meta" block the record says nothing about these fields, so the stored
            // value is written back and not the empty received one.
            const auto meta = [&t](const QVariant& received, const QVariant& stored) { return t.hasMeta ? received : stored; };
            // All 20 values are built in the order of kChangedTaskKeys first, and the ones to be
            // left out are removed afterwards. A received sequence of 0 counts as none, so the
            // stored one stays.
            QVariantList values{d.task.title, meta(colors.value(t.color), t.storedColor),
                                meta(t.icon, t.storedIcon), d.task.iconString, t.sequence != 0 ? QVariant(t.sequence) : t.storedSequence,
                                t.notesKept ? idOrNull(t.keptNotes) : idOrNull(notes), date.start, date.startInternal, date.end, date.endInternal,
                                date.allDay, meta(t.sensitivity, t.storedSensitivity), derivedCell(krmodel::Derived::AlarmCount, d.task.alarmCount),
                                derivedCell(krmodel::Derived::HasNotes, d.task.hasNotes), date.startIncludesTime,
                                t.percent, t.priority, t.action, meta(t.type, t.storedType), t.flagged};
            // A task with kept notes, the same internal dates and the same completion gets 1 + 2 +
            // 4 = 7, and 17 of its 20 values remain. If its completion changed as well it gets 15
            // and 18 values. Notes also count as kept when there were none and none came.
            const int columns = (t.notesKept || (!t.replacedNotes && t.notesHTML.isEmpty()) ? KeepsNotes : 0)
                                | (t.storedInputs && sameTime(date.startInternal, t.storedInputs->startInternal) ? KeepsStart : 0)
                                | (t.storedInputs && sameTime(date.endInternal, t.storedInputs->endInternal) ? KeepsEnd : 0)
                                | (completionChanged(t) ? WritesCompletion : 0) | (t.replacedAlarms.empty() ? 0 : AfterAlarms);
            // Left out from the back, so that each removal keeps the places before it.
            if (columns & KeepsEnd)
                values.removeAt(kEndInternalValue);
            // The start's place, 7, lies before the end's, 9, so the removal above has not moved
            // it; the notes at 5 come last for the same reason.
            if (columns & KeepsStart)
                values.removeAt(kStartInternalValue);
            if (columns & KeepsNotes)
                values.removeAt(kNotesValue);
            // Appended after the removals, matching changedTaskKeys, which puts the completion's
            // key at the very end.
            if (columns & WritesCompletion)
                values << completedValue(t);
            // The first task with a given flag combination creates its batch with the matching
            // columns; later ones just add their rows.
            auto batch = rows.changedTasks.find(columns);
            if (batch == rows.changedTasks.end())
                batch = rows.changedTasks.emplace(columns, objectstore::ManagedObjectContext::RowUpdates{QStringLiteral("KRCalTask"), changedTaskKeys(columns), {}})
                            .first;
            batch->second.rows.push_back({task, std::move(values)});
            // The account's record as the save marks it; its flag written only where it changes.
            if (t.recordFlagged != (d.ownRecord.mark == krmodel::RecordMark::Changed))
                rows.marks.rows.push_back({t.record, d.ownRecord.markValues()});
            else
                rows.stamps.rows.push_back({t.record, {krmodel::recordStampValue(d.ownRecord.markedAt)}});
        } else {
            ++nextTask;
            rows.taskIDs.push_back(task);
            // Follows kTaskKeys place by place. Without a "meta" block the icon column is null,
            // not an empty text. The project is the one the row rules worked out, which need not
            // be the received one, and a new task is its own root item.
            rows.tasks.push_back({d.task.title,
                                  now,
                                  colors.value(t.color),
                                  t.hasMeta ? QVariant(t.icon) : QVariant(),
                                  d.task.iconString,
                                  false,
                                  t.sequence != 0 ? t.sequence : kDefaultTaskSequence,
                                  QVariant::fromValue(page.calendar),
                                  idOrNull(notes),
                                  date.start,
                                  date.startInternal,
                                  date.end,
                                  date.endInternal,
                                  date.allDay,
                                  t.sensitivity,
                                  derivedCell(krmodel::Derived::AlarmCount, d.task.alarmCount),
                                  derivedCell(krmodel::Derived::HasRecurrence, 0),
                                  derivedCell(krmodel::Derived::LocationCount, d.task.locationCount),
                                  derivedCell(krmodel::Derived::HasNotes, d.task.hasNotes),
                                  date.startIncludesTime,
                                  completedValue(t),
                                  t.percent,
                                  t.priority,
                                  t.action,
                                  t.type,
                                  t.flagged,
                                  qint64(0),
                                  derivedCell(krmodel::Derived::ChildCount, d.task.childCount.value_or(0)),
                                  false,
                                  idOrNull(d.task.project),
                                  idOrNull(t.context),
                                  QVariant::fromValue(task)});
            // The record's marks are joined on at the end because kRecordKeys lists their columns
            // last. The record starts with nothing pending, since its task has just come from the
            // service.
            rows.records.push_back(QVariantList{t.uid, false, QStringLiteral("KRCalTask"), QVariant::fromValue(accountID), QVariant::fromValue(task)}
                                   + d.ownRecord.markValues());
        }
        alarmRows(t, d, task, rows, nextAlarm);
        // A changed task whose tags were all removed still gets a list, an empty one, which is
        // what clears its stored links. A new task without tags has no links to clear and needs
        // none.
        if (t.existing ? t.tagsChanged : !t.tagNames.isEmpty()) {
            objectstore::JoinList list{task, {}};
            for (const QString& name : t.tagNames)
                list.members.push_back(page.tags.value(name).id);
            rows.tags.push_back(std::move(list));
        }
    }
    // The reserved ids go to this list by position, so the two parts must be joined before the
    // insert. With 2 rows of changed tasks and 3 of new ones, the first two ids go to the changed
    // tasks.
    rows.notifications.insert(rows.notifications.end(), std::make_move_iterator(rows.newTaskNotifications.begin()),
                              std::make_move_iterator(rows.newTaskNotifications.end()));
    rows.newTaskNotifications.clear();
}

// Phase 4: the rows written in the open batch. Changed rows before deletions, so that a task
// already points at its new notes container when the old one goes (no second version raise).
bool writeRows(objectstore::RowWriteBatch& batch, objectstore::ManagedObjectContext& context, PageRows& rows, objectstore::Error* error)
{
    // New notes containers go in before the updates that make changed tasks point at them. Each
    // failing step returns at once, and since the caller commits only after success, nothing
    // written up to then is kept.
    if (!batch.insertRows(QStringLiteral("KRCalTask"), kTaskKeys, rows.taskIDs, rows.tasks, error)
        || !batch.insertRows(QStringLiteral("KRCalTaskSyncInfo"), kRecordKeys, rows.recordIDs, rows.records, error)
        || !batch.insertRows(QStringLiteral("NotesContainer"), kNotesKeys, rows.notesIDs, rows.notes, error))
        return false;
    // Changed tasks that lose no stored alarm first: the alarms' insert then finds their count
    // written and leaves their rows alone (a second write of each row otherwise). A task whose
    // stored alarms go is written after the insert, so that its version rises as a save's does.
    std::vector<objectstore::ManagedObjectContext::RowUpdates> updates, afterAlarms;
    // Moves the batches out, so `rows` cannot be used for a second write. The flag is read from
    // the key because the batch itself does not carry it.
    for (auto& [columns, batchRows] : rows.changedTasks)
        ((columns & AfterAlarms) ? afterAlarms : updates).push_back(std::move(batchRows));
    // These three exist even when the page had nothing for them, so empty ones are dropped here;
    // the batches by task are created only together with a first row.
    for (auto* batchRows : {&rows.movedNotifications, &rows.stamps, &rows.marks})
        if (!batchRows->rows.empty())
            updates.push_back(std::move(*batchRows));
    if (!updates.empty() && !context.updateRows(updates, error))
        return false;
    // The firing rows come after the alarms they name, and both come after the new tasks.
    if (!batch.insertRows(QStringLiteral("KRCalAlarm"), kAlarmKeys, rows.alarmIDs, rows.alarms, error)
        || !batch.insertRows(QStringLiteral("KRAlarmNotification"), kNotificationKeys, rows.notificationIDs, rows.notifications, error))
        return false;
    if (!afterAlarms.empty() && !context.updateRows(afterAlarms, error))
        return false;
    if (!rows.deleted.empty() && !objectstore::deleteRows(context, rows.deleted, nullptr, error))
        return false;
    // Tag links are written last, when the rows of all new tasks are in place. Without any list
    // the step counts as done.
    return rows.tags.empty() || objectstore::replaceJoinRows(context, QStringLiteral("KRCalTask"), QStringLiteral("tags"), rows.tags, error);
}

} // namespace

// Writes all of the page's tasks or none. The caller must have saved the page's objects first,
// since the tags and the calendar are referred to by permanent ids. False leaves the tasks
// unwritten and the scheduled user notifications in place.
bool writeReceivedTaskRows(KRCalCalendarStore* store, KRSyncAccount& account, const std::vector<ReceivedTaskRows>& tasks, objectstore::Error* error)
{
    // An empty page succeeds without opening a transaction.
    if (tasks.empty())
        return true;
    // Done before the batch opens, so the object look-ups and their failures stay outside the
    // transaction.
    const auto page = pageContext(store, account, tasks, error);
    if (!page)
        return false;
    // Read once, so all tasks of the page are derived against the same moment and new ones share
    // one creation time.
    const platform::TimeValue now = platform::Clock::now();
    const Derived derived = deriveRows(tasks, *page, now);

    // 2. One batch: keys first, so that rows can name each other in any order.
    auto* context = store->managedObjectContext();
    objectstore::RowWriteBatch batch(*context);
    if (!batch.begin(error))
        return false;
    PageRows rows;
    // The record ids use the same count as the task ids because each new task gets exactly one
    // record. Records are added in the order of the new tasks, so equal positions belong together.
    const std::vector<ObjectID> newTaskIDs = batch.reserveIDs(QStringLiteral("KRCalTask"), derived.newTasks, error);
    rows.recordIDs = batch.reserveIDs(QStringLiteral("KRCalTaskSyncInfo"), derived.newTasks, error);
    rows.notesIDs = batch.reserveIDs(QStringLiteral("NotesContainer"), derived.notes, error);
    rows.alarmIDs = batch.reserveIDs(QStringLiteral("KRCalAlarm"), derived.alarms, error);
    rows.notificationIDs = batch.reserveIDs(QStringLiteral("KRAlarmNotification"), derived.notifications, error);
    // One test covers all five reservations: a failed one shows in the batch being no longer open.
    // It must come before collectRows, which takes ids from these lists without checking their
    // length.
    if (!batch.isOpen())
        return false;

    ColorArchive colors(*context->persistentStoreCoordinator()->model());
    collectRows(tasks, derived, *page, newTaskIDs, account.objectID(), now, colors, rows);
    // Nothing reaches the file unless every step does; only then are user notifications withdrawn.
    if (!writeRows(batch, *context, rows, error) || !batch.commit(error))
        return false;
    for (const QVariant& scheduled : std::as_const(rows.withdrawn))
        krmodel::removeScheduledNotification(scheduled);
    return true;
}

} // namespace toodledo
