/*
 * Turns Google's task lists and tasks from JSON into local projects and tasks, and back. Outgoing
 * calls build JSON and change nothing; incoming ones find the sync record by Google's id, skip a
 * version that is older or already seen, and otherwise change objects in the given store and stamp
 * the record with the new etag. An incoming task is offered to the operation's page rows before
 * its fields are applied here, so this path serves the tasks the rows refuse. A subtask whose
 * parent cannot be attached is parked with the operation under the parent's id.
 */
#include "sync/gtasks/GoogleTasksObjectTransformer.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "platform/time/TimeValue.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/SyncErrors.h"
#include "sync/gcal/GoogleMetaData.h"
#include "sync/gtasks/GoogleTasksMetaData.h"
#include "sync/gtasks/SyncOperationGoogleTasks.h"
#include "sync/gtasks/GoogleTasksText.h"

#include <QSet>

using namespace GoogleTasksKeys;
using objectstore::ObjectPtr;

using namespace GoogleTasksText;

namespace {
const QString kId = QStringLiteral("id");
const QString kTitle = QStringLiteral("title");
const QString kNotes = QStringLiteral("notes");
const QString kDue = QStringLiteral("due");
const QString kStatus = QStringLiteral("status");
const QString kCompleted = QStringLiteral("completed");
const QString kParent = QStringLiteral("parent");
const QString kPosition = QStringLiteral("position");
const QString kDeleted = QStringLiteral("deleted");
const QString kUpdated = QStringLiteral("updated");
const QString kEtag = QStringLiteral("etag");
const QString kStatusCompleted = QStringLiteral("completed");
const QString kStatusNeedsAction = QStringLiteral("needsAction");



// Google's usual stamp, "yyyy-MM-ddTHH:mm:ss.zzzZ" or without the milliseconds, read by hand:
// QDateTime's parser costs about 4k instructions a stamp, and a page holds one or two a task.
// Anything else, or a field out of range, is left to QDateTime, which reads it as before.
struct UtcStamp {
    // The UTC day as written in the stamp; dueFromGoogle needs no more than this.
    QDate date;
    qint64 msecs; // since 1970 UTC
};

// The two layouts have fixed lengths, so the size alone tells them apart and every field sits at a
// known offset. "2024-03-05T00:00:00.000Z" gives 5 March 2024 and 1709596800000. An empty result
// means "not this layout" rather than "no time": the callers then try QDateTime.
std::optional<UtcStamp> plainUtcStamp(QStringView text)
{
    constexpr qsizetype kShort = 20, kLong = 24; // without and with ".zzz"
    if (text.size() != kShort && text.size() != kLong)
        return std::nullopt;
    // Reads exactly `digits` ASCII digits, so a sign, a space or a digit of another script fails.
    // `*out` is written on success only. Bounds are not checked here: the length test above must
    // come first.
    auto number = [&](qsizetype at, qsizetype digits, int* out) {
        int v = 0;
        for (qsizetype i = at; i < at + digits; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            v = v * 10 + (c - u'0');
        }
        *out = v;
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    // Up to the seconds both layouts share their offsets. The closing Z is taken from the end
    // because it stands at 19 in the short form and at 23 in the long one.
    if (!number(0, 4, &year) || text[4] != u'-' || !number(5, 2, &month) || text[7] != u'-' || !number(8, 2, &day) || text[10] != u'T'
        || !number(11, 2, &hour) || text[13] != u':' || !number(14, 2, &minute) || text[16] != u':' || !number(17, 2, &second)
        || text.back() != u'Z')
        return std::nullopt;
    // In the short form index 19 is the Z itself, so the fraction is looked at in the long form
    // alone and `ms` stays 0 otherwise.
    if (text.size() == kLong && (text[19] != u'.' || !number(20, 3, &ms)))
        return std::nullopt;
    const QDate date(year, month, day);
    // QDate refuses days such as 30 February. A leap second, written as second 60, is also left to
    // the callers' fallback.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    constexpr qint64 kEpochJulianDay = 2440588; // 1970-01-01
    constexpr qint64 kMSecsPerDay = 86400000;
    // Whole days since 1970 plus the time of day: "1970-01-02T00:00:01Z" is 1 * 86400000 + 1000 =
    // 86401000. The int part peaks at 86399000, so it cannot overflow before it is widened.
    return UtcStamp{date, (date.toJulianDay() - kEpochJulianDay) * kMSecsPerDay + ((hour * 60 + minute) * 60 + second) * 1000 + ms};
}

void debug(const QString& method, const QString& text)
{
    KR_LOG_AREA(2, KRLogLevel::Debug, QStringLiteral("[GoogleTasksObjectTransformer %1]  %2").arg(method, text));
}
} // namespace

// ---- Times ----

std::optional<double> GoogleTasksObjectTransformer::timeFromGoogle(const QString& text)
{
    if (const auto stamp = plainUtcStamp(text))
        return platform::fromUDate(double(stamp->msecs));
    // Texts with an offset, such as "2024-03-05T12:00:00+02:00", end up here, since the hand
    // reader insists on a closing Z. The caller gets nullopt when neither format reads.
    QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(text, Qt::ISODate);
    if (!d.isValid())
        return std::nullopt;
    return platform::fromQDateTime(d);
}

QString GoogleTasksObjectTransformer::timeToGoogle(double time)
{
    // The Z in the format is a quoted letter, not a conversion. Without toUTC() the local clock
    // time would be sent labelled as UTC.
    return platform::toQDateTime(time).toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

// Sends the local calendar day as midnight UTC, so that the day does not shift with the time zone.
// A due time of 5 March 23:00 at UTC-5 goes out as 5 March, although in UTC it is already 6 March.
QString GoogleTasksObjectTransformer::dueToGoogle(double dueTime)
{
    const QDate day = platform::toQDateTime(dueTime).toLocalTime().date();
    return timeToGoogle(platform::fromQDateTime(QDateTime(day, QTime(0, 0), Qt::UTC)));
}

// The reverse of dueToGoogle: keeps the UTC day, drops the time and returns local midnight of that
// day. Converting the instant itself would turn midnight UTC of 5 March into the evening of 4
// March at UTC-5.
std::optional<double> GoogleTasksObjectTransformer::dueFromGoogle(const QString& text)
{
    QDate day;
    if (const auto stamp = plainUtcStamp(text)) {
        day = stamp->date;
    } else {
        const auto t = timeFromGoogle(text);
        if (!t)
            return std::nullopt;
        // Moved to UTC before the day is taken, to agree with the quick path:
        // "2024-03-05T23:00:00-05:00" counts as 6 March.
        day = platform::toQDateTime(*t).toUTC().date();
    }
    return platform::fromQDateTime(QDateTime(day, QTime(0, 0), Qt::LocalTime));
}

// Text that comes back shorter has lost its block, and only then is one closing line feed cut.
// Notes without a block keep a line feed the user typed at the end.
QString GoogleTasksObjectTransformer::userNotes(const QString& notes)
{
    QString user = notes.isEmpty() ? QString() : GoogleMetaData::noteFromNoteString(notes);
    // The line feed written before the marker is ours: kept, the notes would grow by one on every
    // round trip.
    if (user.size() < notes.size() && user.endsWith(QLatin1Char('\n')))
        user.chop(1);
    return user;
}

// The clock difference moves the local time onto Google's clock, and a tie goes to the local side:
// a change at 100 with a difference of 5 beats an "updated" of 105 but not one of 106. No record,
// no change time or an unreadable "updated" all answer false, so the version is not skipped on
// this ground.
bool GoogleTasksObjectTransformer::localChangeIsNewer(const KRAbstractSyncInfo* record, const QJsonObject& object) const
{
    if (!record || platform::isNoDate(record->lastModified()))
        return false;
    const auto updated = timeFromGoogle(object.value(kUpdated).toString());
    return updated && record->lastModified() + m_operation->serverTimeDifferential() >= *updated;
}

// ---- Outgoing ----

QJsonObject GoogleTasksObjectTransformer::transformOutgoingTasklist(const KRProject& project, const KRAbstractSyncInfo& record) const
{
    QJsonObject out;
    // A record without a uid has no Google id yet, so the JSON goes out without the key.
    if (!record.uid().isEmpty())
        out.insert(kId, record.uid());
    out.insert(kTitle, project.title());
    return out;
}

QJsonObject GoogleTasksObjectTransformer::transformOutgoingTask(const KRCalTask& task, const KRAbstractSyncInfo& record,
                                                               KRCalCalendarStore* store) const
{
    QJsonObject out;
    if (!record.uid().isEmpty())
        out.insert(kId, record.uid());
    out.insert(kTitle, task.title());
    auto account = m_operation->syncAccountWithStore(store);
    const bool withMetaData = account && account->boolForKey(QStringLiteral("syncMetaDataInNotes"));
    // The metadata travels inside the notes text when the account has it switched on. On the way
    // in, userNotes cuts it off again and step 14 of transformIncomingTask reads it under the same
    // account key.
    out.insert(kNotes, withMetaData ? GoogleTasksMetaData::notesWithMetaData(task.notes(), GoogleTasksMetaData::noteMetaDataFromTask(task))
                                    : task.notes());
    if (!platform::isNoDate(task.dueTime()))
        out.insert(kDue, dueToGoogle(task.dueTime()));
    if (task.isCompleted()) {
        out.insert(kStatus, kStatusCompleted);
        out.insert(kCompleted, timeToGoogle(task.completedTime()));
    } else {
        // Sent explicitly for an open task, so that one reopened here does not stay completed on
        // Google.
        out.insert(kStatus, kStatusNeedsAction);
    }
    return out;
}

// ---- Incoming ----

std::shared_ptr<KRProject> GoogleTasksObjectTransformer::transformIncomingTasklist(const QJsonObject& list, KRCalCalendarStore* store) const
{
    const QString id = list.value(kId).toString();
    // The record is looked up rather than the project, because it holds the etag and change time
    // that the two skips below depend on.
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->syncInfoObjectForUID(id, QStringLiteral("KRProject"), store));
    auto project = record ? std::dynamic_pointer_cast<KRProject>(record->sourceObject()) : nullptr;
    if (localChangeIsNewer(record.get(), list)) {
        debug(QStringLiteral("transformIncomingTasklist:"),
              QStringLiteral("Local changes are more current, skipping Tasklist '%1' (UID = %2)").arg(list.value(kTitle).toString(), id));
        return nullptr;
    }
    if (record && record->syncToken() == list.value(kEtag).toString())
        return nullptr;
    auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleTask>(m_operation->syncAccountWithStore(store));
    // No project stands behind this id, so one is made, tied to the id and joined to the account.
    // `record` is replaced as well, so that the stamping at the end reaches the new record.
    if (!project) {
        project = store->insertNewObjectOfType<KRProject>();
        if (!project)
            return nullptr;
        record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->setUID(id, project, store));
        // Type 1 is the type PageRows::take refuses, so the tasks of such a list are applied
        // through objects.
        if (account && account->sequentialProjects())
            project->setType(1);
        if (account)
            project->addObject(account, QStringLiteral("syncAccounts"));
    }
    // The first list to get this far fills an empty default folder; later ones leave it alone.
    if (account && !account->defaultFolder())
        account->setDefaultFolder(project);
    const QString title = list.value(kTitle).toString();
    project->setTitle(title.isEmpty() ? tr(QStringLiteral("Untitled")) : title);
    if (record) {
        record->setSyncToken(list.value(kEtag).toString());
        // From now on localChangeIsNewer measures Google's "updated" against the moment of this
        // import, until a local change moves the record's time on.
        record->setLastModified(platform::currentTime());
    }
    return project;
}

// Flattens Google's nesting to one level by climbing to the topmost ancestor. If B is under A here
// and Google names B, the task goes under A, while `x` keeps B's id as Google's parent and A's URI
// as the local one. `x` is touched on success only, and storing it in the record is left to the
// caller.
bool GoogleTasksObjectTransformer::attachParent(KRCalTask& task, const QString& parentID, QVariantMap& x, KRCalCalendarStore* store) const
{
    auto parent = std::dynamic_pointer_cast<KRCalTask>(m_operation->objectForUID(parentID, QStringLiteral("KRCalTask"), store));
    // Ends the climb in a chain that loops: with A under B and B under A the walk would otherwise
    // never stop.
    QSet<objectstore::ObjectID> seen;
    while (parent && parent->parentTask() && !seen.contains(parent->objectID())) {
        seen.insert(parent->objectID());
        parent = parent->parentTask();
    }
    // The chain can lead back to the task itself. Putting it there would close a loop, so this
    // counts as a parent not found, and the callers in this class park the task.
    if (parent && parent->isObjectIDEqualTo(&task))
        parent = nullptr;
    if (!parent)
        return false;
    task.setParentTask(parent);
    // A parent new on this page: its temporary URI would never match the saved parent's,
    // so the task would count as moved on every later run.
    if (parent->objectID().isTemporaryID())
        store->managedObjectContext()->obtainPermanentIDs({parent});
    x.insert(kLastGoogleTaskParent, parentID);
    x.insert(kLastLocalTaskParent, parent->uriRepresentation().toString());
    return true;
}

void GoogleTasksObjectTransformer::linkStrandedChild(KRCalTask* task, KRAbstractSyncInfo* record, const QJsonObject& json, KRCalCalendarStore* store) const
{
    const QString parentID = json.value(kParent).toString();
    if (!task || !record || parentID.isEmpty() || task->parentTask())
        return;
    QVariantMap x = record->xProperties();
    // Linked once and taken off here since: that change stands.
    if (x.value(kLastGoogleTaskParent).toString() == parentID)
        return;
    // Only the parent and its keys are stored. The etag and the change time stay as they were,
    // because the rest of Google's version was not applied.
    if (attachParent(*task, parentID, x, store))
        record->setValue(x, QStringLiteral("xProperties"));
    else
        m_operation->parkOrphanTask(parentID, json.value(kId).toString());
}

// The order of the steps matters. A lost insert is adopted before anything is created, or the task
// would exist twice; the page rows get their offer next; deletions, newer local changes and known
// etags are settled before a field is touched. What remains is applied to the found or new task,
// and the record is stamped last.
std::shared_ptr<KRProject> GoogleTasksObjectTransformer::transformIncomingTask(const QJsonObject& json, const std::shared_ptr<KRProject>& localList,
                                                                              KRCalCalendarStore* store) const
{
    static const QString kMethod = QStringLiteral("transformIncomingTask:");
    // 1.-3. Find it; a deletion; nothing to make.
    const QString id = json.value(kId).toString();
    // A task the page writer mapped has its record answered by the page's rows: the page's
    // lookup holds only the records of tasks left to the objects.
    const std::optional<bool> rowsRecord = m_operation->pageRows().hasRecordOfMapped(id, store);
    // The rows answer true, false or nothing. With nothing, the record is looked up at once; with
    // true, the lookup waits until the rows have refused the task, and a task they take never
    // needs it.
    std::shared_ptr<KRAbstractSyncInfo> record;
    if (!rowsRecord)
        record = m_operation->recordForUID(id, QStringLiteral("KRCalTask"), store);
    // A task this side sent whose answer was lost: the record takes Google's id, and the local
    // version goes up as a change of it.
    if (!(rowsRecord ? *rowsRecord : bool(record)) && !json.value(kDeleted).toBool()) {
        // Title and list are what is left to match on, since Google's id came only with the lost
        // answer.
        if (auto sent = m_operation->takeUnansweredInsert(json.value(kTitle).toString(), localList, store)) {
            sent->setUid(id);
            sent->setSyncToken(json.value(kEtag).toString());
            sent->setNeedsSync(true);
            return localList;
        }
    }
    // A plain task goes to the page writer's rows instead.
    if (m_operation->pageRows().take(json, localList, store))
        return localList;
    // The rows had the record but did not take the task, so the lookup put off above is made now.
    if (rowsRecord && *rowsRecord)
        record = m_operation->recordForUID(id, QStringLiteral("KRCalTask"), store);
    auto task = record ? std::dynamic_pointer_cast<KRCalTask>(record->sourceObject()) : nullptr;
    // A deletion of a task not held here has nothing to remove and ends the same way.
    if (json.value(kDeleted).toBool()) {
        if (task)
            store->deleteObject(task);
        return nullptr;
    }
    const QString title = json.value(kTitle).toString();
    const QString due = json.value(kDue).toString();
    // A blank task is not created. A known task whose title and due date were emptied on Google
    // goes on and is updated.
    if (!task && title.isEmpty() && due.isEmpty())
        return nullptr;

    // 4.-5. A newer local change or the same version.
    if (localChangeIsNewer(record.get(), json)) {
        debug(kMethod, QStringLiteral("Local changes are more current, skipping Task '%1' (UID = %2)").arg(title, id));
        linkStrandedChild(task.get(), record.get(), json, store);
        return nullptr;
    }
    if (record && record->syncToken() == json.value(kEtag).toString()) {
        linkStrandedChild(task.get(), record.get(), json, store);
        return nullptr;
    }
    // A copy of the stored keys, written back whole in step 15, so keys not touched on the way
    // survive.
    QVariantMap x = record ? record->xProperties() : QVariantMap();

    // 7. A new task.
    auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleTask>(m_operation->syncAccountWithStore(store));
    if (!task) {
        auto calendar = account ? account->defaultTaskCalendar() : nullptr;
        // A new task cannot be placed without the default calendar: the user is alerted and
        // nothing is made. Known tasks already have a calendar and never come here.
        if (!calendar) {
            m_operation->logSyncAlert(tr(QStringLiteral("Task Update Failed")), tr(QStringLiteral("No Default Calendar Error")),
                                      GTasksSyncErrorDomain, SyncOperationGoogleTasks::kErrorNoDefaultTaskCalendar, true,
                                      KRSyncAlertRow | KRSyncAlertNotification, nullptr);
            KR_LOG_ERROR(QStringLiteral("[GoogleTasksObjectTransformer %1]  Cannot find Default Task Calendar.  Cannot create Task '%2'")
                             .arg(kMethod, title));
            return nullptr;
        }
        task = store->insertNewObjectOfType<KRCalTask>();
        if (!task)
            return nullptr;
        // Assigned to `record` so that step 15 stamps the new record with the etag.
        record = m_operation->attachUID(id, task, store);
        task->setCalendar(calendar);
        task->setProject(localList);
    }

    // 8.-11. Fields.
    task->setTitle(title.isEmpty() ? tr(QStringLiteral("Untitled")) : title);
    const QString notes = json.value(kNotes).toString();
    task->setNotes(userNotes(notes));
    // dueFromGoogle keeps just the day, so the task is marked as due on a day without a time.
    task->setDueDateIncludesTime(false);
    if (due.isEmpty()) {
        task->setDueTime(platform::noDateTime);
    } else if (const auto day = dueFromGoogle(due)) {
        task->setDueTime(*day);
    } else {
        KR_LOG_WARN(QStringLiteral("[GoogleTasksObjectTransformer %1]  Unreadable due date '%2' of Task '%3'").arg(kMethod, due, title));
        task->setDueTime(platform::noDateTime);
    }
    if (json.value(kStatus).toString() == kStatusCompleted) {
        const auto completed = timeFromGoogle(json.value(kCompleted).toString());
        // A completed task whose completion time is missing or unreadable is completed as of now.
        task->setCompletedTime(completed.value_or(platform::currentTime()));
        task->setValue(qint64(100), QStringLiteral("percentComplete"));
    } else if (task->isCompleted()) {
        // Reopened on Google ("needsAction"): open here too.
        task->setCompletedTime(platform::noDateTime);
        // Reached only for a task that was completed here; an open one at, say, 40 percent keeps
        // its value.
        task->setValue(qint64(0), QStringLiteral("percentComplete"));
    }

    // 12. The parent: the topmost task of its chain (a chain that loops stops where it closes).
    const QString parentID = json.value(kParent).toString();
    if (!parentID.isEmpty()) {
        // The order of a task read is not documented: a parent listed later adopts it then.
        if (!attachParent(*task, parentID, x, store))
            m_operation->parkOrphanTask(parentID, id);
    } else {
        task->setParentTask(nullptr);
    }

    // 13. The position: a change marks the project for re-ordering.
    const QString lastPosition = x.value(kLastGoogleTaskPosition).toString();
    // A new task has no last position, so whatever position Google sends counts as a change and
    // marks its project.
    const QString position = json.value(kPosition).toString();
    // The ID's text (read back by objectWithURI): a URL made per task cost more than the field.
    if (lastPosition != position && task->project())
        m_operation->markForResequencing(task->project()->objectID());
    x.insert(kLastGoogleTaskPosition, position);

    // 14. The block, only when the account carries it.
    if (account && account->boolForKey(QStringLiteral("syncMetaDataInNotes"))) {
        // Read from Google's raw text, because the notes set on the task above no longer hold the
        // block.
        const QString block = GoogleMetaData::metaDataFromNoteString(notes);
        if (!block.isEmpty())
            GoogleTasksMetaData::populateTask(*task, block, store);
    }

    // 15.
    if (record) {
        // Stamped after the fields: a return before this point leaves the old etag, so the version
        // is not mistaken for one already applied.
        record->setSyncToken(json.value(kEtag).toString());
        record->setValue(x, QStringLiteral("xProperties"));
        record->setLastModified(platform::currentTime());
    }
    return localList ? localList : task->project();
}

namespace GoogleTasksKeys {
// These texts are the keys inside each record's stored xProperties. A changed text would no longer
// find the parents and positions recorded earlier.
const QString kLastGoogleTaskParent KR_CONSTANT_LEVEL(0) = QStringLiteral("lastGoogleTaskParent");
const QString kLastLocalTaskParent KR_CONSTANT_LEVEL(0) = QStringLiteral("lastLocalTaskParent");
const QString kLastGoogleTaskPosition KR_CONSTANT_LEVEL(0) = QStringLiteral("lastGoogleTaskPosition");
const QString kLastLocalTaskSequence KR_CONSTANT_LEVEL(0) = QStringLiteral("lastLocalTaskSequence");
} // namespace GoogleTasksKeys
