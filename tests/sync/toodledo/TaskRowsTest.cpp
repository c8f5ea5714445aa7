// A received task's rows worked out from plain values agree, column by column, with what a save
// through the objects writes into the store.
#include "ToodledoFixture.h"

#include "model/KRCalAlarm.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "sync/toodledo/ToodledoTaskRows.h"

namespace toodledo_test {
namespace {

using namespace toodledo;

// Times in this test are in seconds, so a case's day counts are multiplied by this before being
// added to now: 3.0 days becomes 259200 seconds.
constexpr double kDay = 86400.0;

// One alarm of a case. A set absoluteDays wins and relative is then not used as a trigger, so
// {5.0, 0} fires five days from now, while an empty absoluteDays with 3600 fires an hour before
// the due time.
struct AlarmCase {
    std::optional<double> absoluteDays{}; // from now; else relative
    qint64 relative = 0;                // seconds before due
};

// The defaults describe a new, bare task, so a case names just what sets it apart. Both paths read
// the same case: applyMapping turns it into objects and inputFor into plain values, so a field
// added here has to be handled in both or the comparison means nothing.
struct TaskCase {
    const char* name;
    bool changed = false;    // saved once as the "before" task, then received again
    // Needs changed, and alarms holding just kHourBefore, because that is the alarm the "before"
    // task is given. Any other list would describe alarms the task doesn't have.
    bool keepAlarms = false; // a changed task whose received alarms equal its own
    QString title{};
    bool project = false;
    QStringList tags{};
    QString icon{};
    std::optional<double> dueDays{};
    bool completed = false;
    std::vector<AlarmCase> alarms{};
    bool notes = false;
    bool location = false;
    bool child = false; // a subtask of it arrives in the same page
};

// Holds the store objects that the cases share, and the two routes from a case to its result:
// applyMapping, followed by a save, and inputFor, followed by the worked-out rows.
class TaskRowsTest : public ToodledoFixture {
protected:
    void SetUp() override
    {
        ToodledoFixture::SetUp();
        // The clock is given an explicit reading before now is taken from it, since trigger and
        // fire times are later compared for exact equality.
        platform::Clock::set(platform::Clock::now());
        now = platform::Clock::now();
        calendar = account->defaultTaskCalendar();
        // The calendar, the tags and the cases use different icons ("C", "H" and "W", "*" and
        // "!"), so a wrong choice between these sources shows up in the icon comparison.
        calendar->setIcon(QStringLiteral("C"));
        // Another account syncing the same calendar, one that keeps alarms and places too.
        other = store->insertNewObjectOfType<KRSyncAccountCloud>();
        other->setTitle(QStringLiteral("Other"));
        calendar->addObject(other, QStringLiteral("syncAccounts"));
        project = store->insertNewObjectOfType<KRProject>();
        project->setTitle(QStringLiteral("Errands"));
        // Each tag's icon is its first letter in upper case, "home" giving "H". inputFor derives
        // tag icons by the same rule without looking up the tags, so the two must change together.
        for (const QString& name : {QStringLiteral("home"), QStringLiteral("work")})
            KRTag::tagNamed(name, store)->setIcon(name.left(1).toUpper());
        ASSERT_FALSE(store->saveChanges().isError());
        // As the engine's store blocks: the syncing account's own records are not flagged by saves.
        store->setSyncAccountsToIgnoreObjectIds({account->objectID()});
    }
    // The ignore list is set on the store itself, so it is emptied before the base fixture takes
    // its own things down.
    void TearDown() override
    {
        store->setSyncAccountsToIgnoreObjectIds({});
        ToodledoFixture::TearDown();
    }

    // Inserts an alarm into the store without saving; the caller's next save writes it. The
    // trigger is worked out from the current now, so now must be up to date before the call.
    std::shared_ptr<KRCalAlarm> addAlarm(const std::shared_ptr<KRCalTask>& task, const AlarmCase& a, qint64 sequence)
    {
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        alarm->setObject(task, QStringLiteral("task"));
        if (a.absoluteDays)
            alarm->setAbsoluteTriggerTime(now + *a.absoluteDays * kDay);
        else
            alarm->setRelativeTrigger(a.relative);
        alarm->setValue(sequence, QStringLiteral("sequence"));
        return alarm;
    }

    // What the page's mapping sets through the objects.
    void applyMapping(const std::shared_ptr<KRCalTask>& task, const TaskCase& c)
    {
        task->setTitle(c.title);
        // A project is removed only when it isn't the Inbox. A changed task filed in the Inbox by
        // its first save therefore stays there, which is what inputFor states for it.
        if (c.project)
            task->setProject(project);
        else if (auto p = task->project(); p && !p->isInbox())
            task->setProject(nullptr);
        objectstore::ObjectList tags;
        for (const QString& name : c.tags)
            tags.push_back(KRTag::tagNamed(name, store));
        // Sets the whole tag list at once, so a case without tags leaves the task with none.
        task->setObjects(tags, QStringLiteral("tags"));
        task->setIcon(c.icon);
        task->setIsAllDayFlag(false);
        task->setEndTime(c.dueDays ? now + *c.dueDays * kDay : platform::noDateTime);
        task->setCompletedTime(c.completed ? now - kDay : platform::noDateTime);
        // Kept alarms are not touched at all, so they go into the second save with the
        // notification and sync record they got from the first.
        if (!c.keepAlarms) {
            for (auto& old : task->alarms()) {
                // The old alarm is detached from the task before it is deleted, so the task is
                // left with just the alarms added below.
                old->setObject(nullptr, QStringLiteral("task"));
                store->deleteObject(old);
            }
            // Three received alarms get 2, 3 and 4 here; the saved sequence is compared later with
            // the worked-out one.
            qint64 seq = 2; // the received sequence, stored +2 until the save renumbers
            for (const AlarmCase& a : c.alarms)
                addAlarm(task, a, seq++);
        }
        if (c.notes)
            task->setNotes(QStringLiteral("<body>call first</body>"));
        if (c.location) {
            auto place = store->insertNewObjectOfType<KRLocation>();
            place->setTitle(QStringLiteral("Office"));
            task->addObject(place, QStringLiteral("locations"));
        }
        // The child is created before the caller's save, so parent and child are written together
        // and the parent's child count covers it.
        if (c.child) {
            auto child = newTask(QStringLiteral("Child"));
            child->setParentTask(task);
        }
    }

    // States the case as plain values, reading from the store little more than object ids, the
    // calendar's icon and the syncing state. otherNeedsSync is passed in because it has to be read
    // before the mapping is saved.
    TaskRowInput inputFor(const TaskCase& c, bool otherNeedsSync)
    {
        TaskRowInput in;
        in.isNew = !c.changed;
        in.title = c.title;
        const auto inbox = KRProject::InboxUsingCalendarStore(store);
        if (inbox)
            in.inbox = inbox->objectID();
        if (c.project)
            in.project = project->objectID();
        else if (c.changed)
            in.project = in.inbox; // filed by the first save, kept by the mapping
        in.calendarIcon = calendar->icon();
        for (const QString& name : c.tags)
            in.tagIcons << name.left(1).toUpper();
        in.icon = c.icon;
        in.due = c.dueDays ? now + *c.dueDays * kDay : platform::noDateTime;
        in.completed = c.completed ? now - kDay : platform::noDateTime;
        // The alarms keep the order of the case, and the test relies on this when it uses one
        // index for both these inputs and the resulting rows.
        for (const AlarmCase& a : c.alarms) {
            TaskAlarmInput alarm;
            alarm.absolute = a.absoluteDays ? now + *a.absoluteDays * kDay : platform::noDateTime;
            alarm.relativeTrigger = a.relative;
            alarm.kept = c.keepAlarms;
            alarm.hasNotification = c.keepAlarms; // the first save gave the kept alarm its row
            in.alarms.push_back(alarm);
        }
        // Alarms count as changed only where applyMapping replaces those of an already saved task;
        // a new task is covered by isNew.
        in.alarmsChanged = c.changed && !c.keepAlarms;
        in.notificationInputsChanged = c.changed; // the title always changes here
        in.locationCount = c.location ? 1 : 0;
        in.insertedLocations = in.locationCount;
        in.hasNotes = c.notes;
        if (c.child)
            in.childCount = 1;
        // The second value is c.changed because the first save has already given the other account
        // a record of a changed task, while a new task has none yet.
        in.otherAccounts.push_back({other->objectID(), c.changed, otherNeedsSync, true, true});
        in.syncing = store->syncControllerIsSynching();
        in.now = now;
        return in;
    }

    // The other account's record of a part: as worked out, or none when none is made (a kept
    // part keeps the one it has).
    void expectRecord(const std::shared_ptr<KRAbstractSyncInfo>& saved, const std::vector<RecordStamp>& want, bool kept)
    {
        if (want.empty()) {
            if (!kept)
                EXPECT_EQ(saved, nullptr);
            return;
        }
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // next check. The caller's SCOPED_TRACE tells which case and alarm failed.
        ASSERT_EQ(want.size(), 1u);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(want.front().account, other->objectID());
        EXPECT_TRUE(want.front().inserted);
        EXPECT_EQ(marksOf(*saved), want.front().markValues());
    }

    // A saved record's mark columns, as a row writer gives them.
    static QVariantList marksOf(KRAbstractSyncInfo& record)
    {
        // Values follow the order of recordMarkColumns(), and are compared as whole lists with
        // markValues(), so both must list the columns in the same order.
        QVariantList values;
        for (const QString& column : krmodel::recordMarkColumns())
            values << record.valueForKey(column);
        return values;
    }

    // Read again after the clock is advanced, because applyMapping, addAlarm and inputFor all
    // count from it and must use the same moment.
    platform::TimeValue now = 0;
    std::shared_ptr<KRCalCalendar> calendar;
    std::shared_ptr<KRSyncAccountCloud> other;
    std::shared_ptr<KRProject> project;
};

// Used both in the cases and for the alarm of the "before" task, which is what makes a kept alarm
// equal to the received one.
const AlarmCase kHourBefore{std::nullopt, 3600};

// Runs every case through both paths in one store. Nothing is removed between cases, and each
// changed case moves the clock on by 60 seconds for those after it.
TEST_F(TaskRowsTest, WorkedOutRowsMatchTheObjectSave)
{
    // Designated initializers must follow the order of TaskCase's fields. In the 30-day case, due
    // in 3 days, the alarms fall at 2 days 23 hours, 5 days, 45 days and 2 days ago, so they lie
    // inside the horizon, beyond it and in the past.
    const std::vector<TaskCase> cases = {
        {.name = "new, bare", .title = QStringLiteral("Buy milk")},
        {.name = "new, no title", .title = QString()},
        {.name = "new, project, tags and icon", .title = QStringLiteral("Plan"), .project = true,
         .tags = {QStringLiteral("work"), QStringLiteral("home")}, .icon = QStringLiteral("*")},
        {.name = "new, alarms in and beyond 30 days", .title = QStringLiteral("Dentist"), .dueDays = 3.0,
         .alarms = {kHourBefore, {5.0, 0}, {45.0, 0}, {-2.0, 0}}},
        {.name = "new, relative alarm without due", .title = QStringLiteral("Someday"), .alarms = {kHourBefore}},
        {.name = "new, completed with alarms", .title = QStringLiteral("Done"), .dueDays = 2.0, .completed = true,
         .alarms = {kHourBefore, {1.0, 0}}},
        {.name = "new, notes and location", .title = QStringLiteral("Visit"), .notes = true, .location = true},
        {.name = "new, project child", .title = QStringLiteral("Parent"), .project = true, .child = true},
        {.name = "changed, alarms replaced", .changed = true, .title = QStringLiteral("After"), .tags = {QStringLiteral("home")},
         .dueDays = 10.0, .alarms = {{20.0, 0}, {40.0, 0}, kHourBefore}},
        {.name = "changed, same alarm, new due", .changed = true, .keepAlarms = true, .title = QStringLiteral("After"),
         .dueDays = 50.0, .alarms = {kHourBefore}},
        {.name = "changed, completed", .changed = true, .keepAlarms = true, .title = QStringLiteral("After"), .dueDays = 2.0,
         .completed = true, .alarms = {kHourBefore}},
        {.name = "changed, notes, location, child", .changed = true, .title = QStringLiteral("After"), .project = true,
         .icon = QStringLiteral("!"), .notes = true, .location = true, .child = true},
    };
    for (const TaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 1. The object path: the mapping's values saved with the model's hooks.
        auto task = newTask(QStringLiteral("Before"));
        auto own = account->addSyncInfoForObject(task, KRNeedsSyncClear);
        ASSERT_NE(own, nullptr);
        // A changed task is first saved with a due time and one alarm, so the second save works on
        // an existing row, notification and record of the other account.
        if (c.changed) {
            task->setEndTime(now + 2 * kDay);
            addAlarm(task, kHourBefore, 5);
            ASSERT_FALSE(store->saveChanges().isError());
            // Moving on a minute separates the second save's time from the first, so a mark left
            // over from the first save can't pass for a new one.
            platform::Clock::advance(60);
            now = platform::Clock::now();
        }
        // Read before the mapping and its save, which may alter the record; a missing record
        // counts as not needing sync.
        auto otherRecord = store->syncInfoForItem(task, other);
        const bool otherNeedsSync = otherRecord && otherRecord->needsSync();
        // The worked-out child count is empty when the page brings no child, and the count from
        // before the mapping is then the expected one.
        const qint64 childrenBefore = task->valueForKey(QStringLiteral("childCountInternal")).toLongLong();
        applyMapping(task, c);
        // The syncing account's record is stamped as up to date at now, in the same save as the
        // mapped values.
        own->setLastModified(now);
        own->setNeedsSync(false);
        ASSERT_FALSE(store->saveChanges().isError());
        refresh();

        // 2. The same values worked out without objects.
        const TaskRows rows = taskRowsForReceivedTask(inputFor(c, otherNeedsSync));

        // 3. Column by column.
        EXPECT_EQ(task->title(), rows.task.title);
        // A missing project is turned into an empty optional, so an unfiled task compares equal to
        // a row without a project.
        auto savedProject = task->project();
        EXPECT_EQ(savedProject ? std::optional(savedProject->objectID()) : std::nullopt, rows.task.project);
        EXPECT_EQ(task->valueForKey(QStringLiteral("iconString")), rows.task.iconString);
        EXPECT_EQ(task->valueForKey(QStringLiteral("alarmCountInternal")).toLongLong(), rows.task.alarmCount);
        EXPECT_EQ(task->valueForKey(QStringLiteral("locationCountInternal")).toLongLong(), rows.task.locationCount);
        EXPECT_EQ(task->valueForKey(QStringLiteral("notesInfoCountInternal")).toBool(), rows.task.hasNotes);
        EXPECT_EQ(task->valueForKey(QStringLiteral("childCountInternal")).toLongLong(), rows.task.childCount.value_or(childrenBefore));

        const auto alarms = task->alarms();
        // Checked before the loop because rows.alarms is indexed below by positions in the
        // received list.
        ASSERT_EQ(alarms.size(), rows.alarms.size());
        for (const auto& alarm : alarms) {
            // The alarm's place in the received list, by its trigger.
            const TaskRowInput in = inputFor(c, otherNeedsSync);
            // Saved alarms may come in another order than received. An absolute alarm is matched
            // by its time alone; relative ones all share noDateTime, so their offset must match
            // too. Two alarms with the same trigger in one case would both match the first, so
            // cases must keep triggers distinct.
            size_t i = 0;
            while (i < in.alarms.size()
                   && !(in.alarms[i].absolute == alarm->absoluteTriggerTime()
                        && (!platform::isNoDate(in.alarms[i].absolute) || in.alarms[i].relativeTrigger == alarm->relativeTrigger())))
                ++i;
            ASSERT_LT(i, in.alarms.size());
            const TaskAlarmRow& want = rows.alarms[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(alarm->integerForKey(QStringLiteral("sequence")), want.sequence);
            const auto fired = alarm->notifications();
            // Any result other than None means one notification exists after the save, but only a
            // Written one has its fire time and task compared.
            EXPECT_EQ(fired.size(), want.notification == NotificationRow::None ? 0u : 1u);
            if (want.notification == NotificationRow::Written && fired.size() == 1) {
                EXPECT_EQ(fired.front()->timeToFire(), want.fireTime);
                EXPECT_TRUE(fired.front()->calendarItem()->isObjectIDEqualTo(task.get()));
            }
            expectRecord(store->syncInfoForItem(alarm, other), want.records, c.keepAlarms);
        }
        const auto places = task->objectsForKey<KRLocation>(QStringLiteral("locations"));
        ASSERT_EQ(qint64(places.size()), rows.task.locationCount);
        ASSERT_EQ(rows.locationRecords.size(), places.size());
        // Places and records are paired by position, which holds because a case has at most one
        // location.
        for (size_t i = 0; i < places.size(); ++i)
            expectRecord(store->syncInfoForItem(places[i], other), {rows.locationRecords[i]}, false);

        const auto ownSaved = recordOf(task);
        ASSERT_NE(ownSaved, nullptr);
        EXPECT_EQ(marksOf(*ownSaved), rows.ownRecord.markValues());
        const auto otherSaved = store->syncInfoForItem(task, other);
        // No worked-out record means the save should leave things as they were: a changed task
        // still has its earlier record and a new task has none.
        if (rows.otherRecords.empty()) {
            EXPECT_EQ(otherSaved != nullptr, c.changed);
        } else {
            ASSERT_EQ(rows.otherRecords.size(), 1u);
            ASSERT_NE(otherSaved, nullptr);
            EXPECT_EQ(rows.otherRecords.front().account, other->objectID());
            EXPECT_EQ(rows.otherRecords.front().inserted, !c.changed);
            EXPECT_EQ(marksOf(*otherSaved), rows.otherRecords.front().markValues());
        }
    }
}

// The rules the unit shares with the model, on the edges that matter.
TEST(TaskRowRules, EdgesOfTheSharedRules)
{
    // Needs no store or fixture: the input is filled by hand, and whatever isn't set keeps its
    // default.
    TaskRowInput in;
    in.isNew = true;
    in.now = 1000.0;
    in.due = in.now + 30 * kDay + 7200; // a relative alarm two hours before fires just past the horizon
    // In order: two hours before due, exactly now, one second ago, and an absolute time exactly 30
    // days ahead.
    in.alarms = {{platform::noDateTime, 7200}, {in.now, 0}, {in.now - 1, 0}, {in.now + 30 * kDay, 0}};
    const TaskRows rows = taskRowsForReceivedTask(in);
    ASSERT_EQ(rows.alarms.size(), 4u);
    EXPECT_EQ(rows.alarms[0].notification, NotificationRow::Written); // exactly at the horizon
    // Due is 1000 + 2592000 + 7200 = 2600200; less the 7200 seconds of the trigger that is
    // 2593000, exactly now plus 30 days, so the limit itself is still included.
    EXPECT_EQ(rows.alarms[0].fireTime, in.now + 30 * kDay);
    EXPECT_EQ(rows.alarms[1].notification, NotificationRow::Written); // now
    // This alarm's time is 999 against a now of 1000, so one second is enough to leave it without
    // a notification, while the alarm at 1000 gets one.
    EXPECT_EQ(rows.alarms[2].notification, NotificationRow::None);    // past
    EXPECT_EQ(rows.alarms[3].notification, NotificationRow::Written);
    // With no icon on the task, its tags or the calendar, the column is null and not merely an
    // empty string.
    EXPECT_TRUE(rows.task.iconString.isNull());
    // The title was never set, so the model's default takes its place.
    EXPECT_EQ(rows.task.title, KRCalTask::DefaultTitle());
    EXPECT_FALSE(rows.task.project.has_value()); // no Inbox in the store: left unfiled
}

} // namespace
} // namespace toodledo_test
