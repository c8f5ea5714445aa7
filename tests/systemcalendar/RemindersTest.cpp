// Reminder lists and reminders mirrored as projects and tasks, against the data server.
#include "BridgeFixture.h"

#include "model/KRCalAlarm.h"
#include "model/KRCalTask.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "systemcalendar/SystemReminders.h"

#include "support/TestClock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <csignal>

namespace {

// The empty hour is what marks a day without a time: a reminder due on dateOnly(2030, 5, 10) is
// expected to import with dueDateIncludesTime() false. No zone is set, so the day isn't tied to
// one.
EKDateComponents dateOnly(int y, int m, int d) { return EKDateComponents{y, m, d, std::nullopt, 0, 0, {}}; }
EKDateComponents timed(int y, int m, int d, int h, const QString& zone) { return EKDateComponents{y, m, d, h, 0, 0, zone}; }

// Stops the data server's calendar processes (the factory and its backends: every owner of a
// calendar name on the program's own bus) while it lives, so calls to them wait unanswered.
class StoppedCalendarServer {
public:
    // SIGSTOP freezes the processes without ending them. They keep their bus names and
    // connections, so a call to them is neither refused nor restarts the service; it stays pending
    // until the destructor resumes them.
    StoppedCalendarServer()
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        for (const QString& name : bus->registeredServiceNames().value()) {
            // Only calendar names match. The registry that lists the sources has another name and
            // keeps running, so only reading the calendars' contents stalls.
            if (!name.startsWith(QLatin1String("org.gnome.evolution.dataserver.Calendar")) &&
                !name.startsWith(QLatin1String("org.gnome.evolution.dataserver.Subprocess.Backend.Calendar")))
                continue;
            // One process can own several of these names, so a pid is taken once. A failed pid
            // lookup gives 0, and kill() with 0 would stop this program's whole process group;
            // stopping the program itself would hang the test.
            const pid_t pid = pid_t(bus->servicePid(name).value());
            if (pid > 0 && pid != getpid() && !m_stopped.contains(pid) && ::kill(pid, SIGSTOP) == 0)
                m_stopped << pid;
        }
    }
    // This also runs when a failed ASSERT leaves the test early, so no later test meets a frozen
    // server. Calls that piled up are then answered, which is how the stall test gets its late
    // answer.
    ~StoppedCalendarServer()
    {
        for (pid_t pid : m_stopped)
            ::kill(pid, SIGCONT);
    }
    // A copy's destructor would resume the processes while the first object still counts on them
    // being stopped.
    StoppedCalendarServer(const StoppedCalendarServer&) = delete;
    StoppedCalendarServer& operator=(const StoppedCalendarServer&) = delete;
    // Tests assert this first: had no process been stopped, the server would answer normally and
    // the stall would not be tested at all.
    bool stoppedAny() const { return !m_stopped.isEmpty(); }

private:
    // Holds only pids that kill() accepted, so the destructor signals just what the constructor
    // stopped.
    QList<pid_t> m_stopped;
};

} // namespace

// Each test makes its lists in the real data server, runs an update to import them and looks at
// the rows in the store. Work done through the controller or the store is asynchronous in places,
// so the tests poll with waitFor rather than expect a result at once.
class SystemReminders : public BridgeFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the settings and the controller used below come
        // from it.
        BridgeFixture::SetUp();
        if (!settings().boolForKey(KRDefaultKeys::KREKReminderSupportOn))
            settings().setBool(true, KRDefaultKeys::KREKReminderSupportOn);
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with reminders switched off.
        ASSERT_TRUE(controller->enabledReminders());
    }

    // Returns only once the controller's own store knows the list. The list is made through a
    // separate session, so without the wait a following save or update could run before the bridge
    // has heard of it. The checks are EXPECT because ASSERT can't be used in a function that
    // returns a value.
    QString addList(const QString& name)
    {
        QString uid;
        EXPECT_EQ(EdsSession::shared().createSource(EdsSession::Kind::TaskList, name, &uid), QString());
        // Recorded before the wait, so the list is noted even if the bridge never reports it.
        created << uid;
        EXPECT_TRUE(waitFor([&] { return controller->eventKitReminderStore().calendarWithIdentifier(uid).has_value(); }, kSlowWaitMs));
        return uid;
    }

    // Works on a copy and returns it as saveReminder left it. Callers that need the new to-do's
    // identifier must use the returned reminder, not the one they passed in.
    EKReminder save(EKReminder r)
    {
        QString error;
        EXPECT_TRUE(controller->eventKitReminderStore().saveReminder(r, true, &error)) << qPrintable(error);
        return r;
    }

    // A plain to-do with only a title.
    EKReminder save(const QString& list, const QString& title)
    {
        EKReminder r;
        r.calendarIdentifier = list;
        r.title = title;
        return save(r);
    }

    // One whole update, started now, and its follow-ups.
    void update()
    {
        // An update already running may have read the system before the test's latest change, and
        // a request made meanwhile could be folded into it. Waiting first makes the next call
        // start a fresh one. A failed ASSERT here leaves only this helper; the calling test goes
        // on.
        ASSERT_TRUE(waitFor([&] { return !controller->reminderCacheIsBeingUpdated(); }, kSlowWaitMs));
        controller->updateEKReminderCacheData();
        ASSERT_TRUE(waitFor([&] { return !controller->reminderCacheIsBeingUpdated(); }, kSlowWaitMs));
        // The condition never holds, so this is simply a 50 ms pause in which follow-up work can
        // arrive.
        waitFor([] { return false; }, 50);
    }

    // Gives the first row with this title, or null when there is none. It can't reveal duplicates,
    // so tests that care about a second row count the fetched rows themselves.
    std::shared_ptr<KRCalTask> task(const QString& title)
    {
        auto found = store->fetchObjects<KRCalTask>(QStringLiteral("title == %@"), {title});
        return found.empty() ? nullptr : found.front();
    }
};

TEST_F(SystemReminders, FirstImportCarriesDatesAlarmsPlacesAndPriorities)
{
    const QString list = addList(QStringLiteral("Errands"));
    EKReminder a;
    a.calendarIdentifier = list;
    a.title = QStringLiteral("Day alarm");
    a.dueDateComponents = dateOnly(2030, 5, 10);
    // For a due day without a time the offset counts from the start of the day: 32400 s is 9
    // hours, so this alarm is at 09:00.
    a.alarms.push_back(EKAlarm{32400, platform::noDateTime, std::nullopt, 0});
    a.priority = 1;
    save(a);
    EKReminder b;
    b.calendarIdentifier = list;
    b.title = QStringLiteral("Timed alarm");
    b.dueDateComponents = timed(2030, 5, 10, 9, QStringLiteral("Europe/Berlin"));
    b.alarms.push_back(EKAlarm{-900, platform::noDateTime, std::nullopt, 0});
    // The second alarm is bound to a place, not a time. It is expected to become a location of the
    // task, which is why the task has one alarm below though the reminder has two.
    b.alarms.push_back(EKAlarm{0, platform::noDateTime, EKStructuredLocation{QStringLiteral("Market"), 0, 52.5, 13.4}, EKAlarmProximityEnter});
    b.priority = 7;
    save(b);
    EKReminder c;
    c.calendarIdentifier = list;
    c.title = QStringLiteral("Done one");
    c.completed = true;
    c.completionDate = platform::fromUnixSeconds(1.7e9);
    save(c);
    update();

    auto project = controller->krProjectWithEKCalendar(list, store);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->title(), QStringLiteral("Errands"));
    auto dayTask = task(QStringLiteral("Day alarm"));
    auto timedTask = task(QStringLiteral("Timed alarm"));
    auto doneTask = task(QStringLiteral("Done one"));
    ASSERT_TRUE(dayTask && timedTask && doneTask);
    EXPECT_TRUE(dayTask->isEKReminder());
    EXPECT_EQ(dayTask->project()->externalIdentifier(), list);
    EXPECT_FALSE(dayTask->dueDateIncludesTime());
    ASSERT_EQ(dayTask->alarms().size(), 1u);
    // The model counts seconds back from the due moment, and a day without a time is due at its
    // last second, 86399 s after midnight. The 09:00 alarm is therefore 86399 - 32400 = 53999 s
    // before it.
    EXPECT_EQ(dayTask->alarms().front()->relativeTrigger(), 53999);
    EXPECT_EQ(dayTask->priority(), KRTaskPriority::High);
    ASSERT_EQ(timedTask->alarms().size(), 1u);
    // With a due time only the sign turns: -900, a quarter of an hour before, becomes 900.
    EXPECT_EQ(timedTask->alarms().front()->relativeTrigger(), 900);
    EXPECT_EQ(timedTask->priority(), KRTaskPriority::Low);
    auto places = timedTask->objectsForKey<KRLocation>(QStringLiteral("locations"));
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places.front()->title(), QStringLiteral("Market"));
    // The reminder was saved with radius 0, and the import gives the place 100 instead.
    EXPECT_EQ(places.front()->locationNotificationRadius(), 100.0);
    EXPECT_EQ(places.front()->proximity(), EKAlarmProximityEnter);
    EXPECT_TRUE(doneTask->isCompleted());

    // A second update with nothing changed copies nothing but the place (radius 0 never matches).
    update();
    EXPECT_EQ(controller->lastReminderImport().inserted, 0);
    EXPECT_EQ(controller->lastReminderImport().deleted, 0);
    EXPECT_LE(controller->lastReminderImport().updated, 1);
}

TEST_F(SystemReminders, ChangesTravelBothWays)
{
    const QString list = addList(QStringLiteral("Home"));
    EKReminder r;
    r.calendarIdentifier = list;
    r.title = QStringLiteral("Water plants");
    // The returned copy carries the identifier that the text below uses as its UID. With that UID
    // the published to-do replaces this one rather than adding another.
    r = save(r);
    update();
    ASSERT_NE(task(QStringLiteral("Water plants")), nullptr);

    // Another program renames the to-do.
    const QString ics = QStringLiteral("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTODO\nUID:%1\nSUMMARY:Water the plants\n"
                                       "LAST-MODIFIED:20300101T000000Z\nPRIORITY:42\nEND:VTODO\nEND:VCALENDAR\n")
                            .arg(r.calendarItemIdentifier);
    // The change comes from a separate process, so the bridge can learn of it only through the
    // data server, as it would with a real second program.
    ASSERT_EQ(runOtherProgram({QStringLiteral("--publish"), list, ics}), 0);
    update();
    auto row = task(QStringLiteral("Water the plants"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->priority(), KRTaskPriority::None); // out of range
    // The rename must land in the row already there, found by its identifier; a second row would
    // mean the import matched by title.
    EXPECT_EQ(store->fetchObjects<KRCalTask>(QStringLiteral("isEKReminder == YES AND externalIdentifier == %@"), {r.calendarItemIdentifier}).size(),
              1u);

    // The user edits the task: top priority is written as 1 and comes back as High.
    row->setTitle(QString());
    row->setPriority(KRTaskPriority::Top);
    ASSERT_FALSE(store->saveChanges().isError());
    // Read straight after saveChanges without waiting: the edit must already have reached the
    // system when the save returns.
    auto written = controller->eventKitReminderStore().reminderWithIdentifier(r.calendarItemIdentifier);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->priority, 1);
    // A task with an empty title is written under the default one, and the update below brings
    // that title back into the row.
    EXPECT_EQ(written->title, QStringLiteral("New Task"));
    update();
    // Top and High share the system's value 1, so the difference is lost on the way: Top is
    // written as 1, and 1 is read as High.
    EXPECT_EQ(task(QStringLiteral("New Task"))->priority(), KRTaskPriority::High);
}

TEST_F(SystemReminders, DeletionsSpareNewerRowsAndAnEmptyAnswerSparesRowsOfUnreportedLists)
{
    const QString list = addList(QStringLiteral("Shop"));
    const EKReminder gone = save(list, QStringLiteral("Milk"));
    save(list, QStringLiteral("Bread"));
    update();
    ASSERT_NE(task(QStringLiteral("Milk")), nullptr);

    // An empty answer deletes only rows of lists the system still reports.
    ReminderImportSummary kept;
    // The answer holds no reminders, and the only list named as reported is another one. The rows
    // of "Shop" are missing from the answer but their list is not vouched for, so they must stay.
    store->performBlockAndWait([&](KRCalCalendarStore* s) { kept = controller->importReminders(s, {}, 0, {QStringLiteral("some-other-list")}); });
    EXPECT_EQ(kept.deleted, 0);
    ASSERT_NE(task(QStringLiteral("Milk")), nullptr);
    // A failed read is never an empty list.
    EXPECT_FALSE(controller->eventKitReminderStore().remindersMatching(QStringList{QStringLiteral("no-such-list")}).has_value());

    ASSERT_TRUE(controller->eventKitReminderStore().removeReminder(gone, true));
    // A row made after the fetch answers is not the fetch's to delete.
    const QString breadId = task(QStringLiteral("Bread"))->externalIdentifier();
    // One hour ahead is later than any fetch this test starts, which makes the row look newer than
    // the answer that lacks it.
    const platform::TimeValue future = platform::currentTime() + 3600;
    store->performBlockAndWait([&](KRCalCalendarStore* s) {
        // Marks the save as the bridge's own, so the altered row is not treated as a user's edit
        // to be written to the system.
        s->setEventKitControllerOperation(true);
        auto t = s->fetchObjects<KRCalTask>(QStringLiteral("title == %@"), {QStringLiteral("Bread")}).front();
        t->setDate(future, QStringLiteral("createdDate"));
        s->saveChanges();
    });
    // Now both to-dos are gone from the system. The next update deletes the row of "Milk", while
    // "Bread" stays only because of its later creation date.
    ASSERT_TRUE(controller->eventKitReminderStore().removeReminder(*controller->eventKitReminderStore().reminderWithIdentifier(breadId), true));
    update();
    EXPECT_EQ(task(QStringLiteral("Milk")), nullptr);
    EXPECT_NE(task(QStringLiteral("Bread")), nullptr);
}

TEST_F(SystemReminders, TheCaptureListTurnsNewRemindersIntoTasksAndAFailedRemovalLeavesNoSecondTask)
{
    const QString capture = addList(QStringLiteral("Capture"));
    update();
    auto captureRow = controller->krProjectWithEKCalendar(capture, store);
    ASSERT_NE(captureRow, nullptr);
    auto target = store->insertNewObjectOfType<KRProject>();
    target->setTitle(QStringLiteral("Target"));
    auto calendar = store->defaultTaskCalendar();
    ASSERT_NE(calendar, nullptr);
    ASSERT_FALSE(store->saveChanges().isError());
    // These two settings switch the conversion on: one names the list to take reminders from, the
    // other the project and calendar that receive the tasks. The rows had to be saved first so
    // that their identifiers are permanent.
    settings().setObject(CorvaneID::initWithObject(captureRow)->stringValue(), KRDefaultKeys::KREKReminderConvertFromReminderList);
    settings().setObject(CorvaneID::CorvaneIDFromProject(target, calendar)->stringValue(), KRDefaultKeys::KREKReminderConvertToKRSyncAccount);

    EKReminder r;
    r.calendarIdentifier = capture;
    r.title = QStringLiteral("Call Ann");
    r = save(r);
    update();
    auto converted = task(QStringLiteral("Call Ann"));
    ASSERT_NE(converted, nullptr);
    // The result is an ordinary task: no reminder flag and no external identifier, so nothing ties
    // it to the to-do, which is removed from the system.
    EXPECT_FALSE(converted->isEKReminder());
    EXPECT_TRUE(converted->externalIdentifier().isEmpty());
    EXPECT_TRUE(converted->project() && converted->project()->isObjectIDEqualTo(target.get()));
    EXPECT_TRUE(converted->calendar() && converted->calendar()->isObjectIDEqualTo(calendar.get()));
    EXPECT_FALSE(controller->eventKitReminderStore().reminderWithIdentifier(r.calendarItemIdentifier).has_value());
    // Converted once: the update started by the removal's own change notice finds nothing to convert
    // (so the last import's count may read 0 by now), and no second task appears.
    const auto callAnn = store->fetchObjects<KRCalTask>(QStringLiteral("title == %@"), {QStringLiteral("Call Ann")});
    EXPECT_EQ(callAnn.size(), 1u);

    // A reminder the system can't remove (already gone) takes its task back out.
    EKReminder ghost;
    ghost.calendarIdentifier = capture;
    // The identifiers are made up and never saved to the system, so the import can create the task
    // but its removal of the reminder must fail.
    ghost.calendarItemIdentifier = ghost.calendarItemExternalIdentifier = QStringLiteral("ghost-uid");
    ghost.title = QStringLiteral("Ghost");
    ReminderImportSummary summary;
    // Ends any update still pending, so that the import called directly below is the only one at
    // work and its summary is the one checked.
    controller->cancelEKReminderCacheDataUpdate();
    store->performBlockAndWait([&](KRCalCalendarStore* s) { summary = controller->importReminders(s, {ghost}, 0, {capture}); });
    EXPECT_EQ(summary.failedRemovals, 1);
    EXPECT_EQ(task(QStringLiteral("Ghost")), nullptr);
    // The failed removal must not stay queued as a write to be tried again.
    EXPECT_EQ(controller->eventKitReminderStore().pendingWriteCount(), 0);

    // Settings outlive the test; left in place they would make later tests convert reminders from
    // a list that no longer exists.
    settings().removeObjectForKey(KRDefaultKeys::KREKReminderConvertFromReminderList);
    settings().removeObjectForKey(KRDefaultKeys::KREKReminderConvertToKRSyncAccount);
    // Nothing left for a repeated run to find.
    store->deleteObject(converted);
    store->deleteObject(target);
    EXPECT_FALSE(store->saveChanges().isError());
}

TEST_F(SystemReminders, ACancelledImportLeavesTheStoreAsItWas)
{
    const QString list = addList(QStringLiteral("Later"));
    // The list gets its row first, so that a missing list can't be the reason the reminder isn't
    // imported; only the stamp is.
    update();
    EKReminder r;
    r.calendarIdentifier = list;
    r.calendarItemIdentifier = r.calendarItemExternalIdentifier = QStringLiteral("cancel-uid");
    r.title = QStringLiteral("Never imported");
    ReminderImportSummary summary;
    // A stamp the controller doesn't hold: the update was superseded.
    store->performBlockAndWait([&](KRCalCalendarStore* s) { summary = controller->importReminders(s, {r}, 42.0, {list}); });
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(task(QStringLiteral("Never imported")), nullptr);
}

TEST_F(SystemReminders, ListRowsFollowTheSystemAndAnIgnoreListNamingEveryListIsCleared)
{
    const QString kept = addList(QStringLiteral("Kept list"));
    const QString removed = addList(QStringLiteral("Removed list"));
    update();
    ASSERT_NE(controller->krProjectWithEKCalendar(removed, store), nullptr);
    ASSERT_EQ(runOtherProgram({QStringLiteral("--remove-source"), removed}), 0);
    // The other process has finished by now, but the controller's store hears of the removal
    // later. An update before that would still see the list and keep its row.
    ASSERT_TRUE(waitFor([&] { return !controller->eventKitReminderStore().calendarWithIdentifier(removed); }, kSlowWaitMs));
    update();
    EXPECT_EQ(controller->krProjectWithEKCalendar(removed, store), nullptr);
    EXPECT_NE(controller->krProjectWithEKCalendar(kept, store), nullptr);
    // New tasks of the model go to the row of the system's default list.
    const auto defaultList = controller->eventKitReminderStore().defaultCalendarForNewReminders();
    ASSERT_TRUE(defaultList.has_value());
    // The leading :: picks the model's class of this name, not the controller in the
    // systemcalendar namespace.
    auto defaultRow = ::EventKitController::defaultEKProjectUsingStore(store);
    ASSERT_NE(defaultRow, nullptr);
    EXPECT_EQ(defaultRow->externalIdentifier(), defaultList->calendarIdentifier);

    QVariantList all;
    for (const auto& list : controller->allReminderCalendars())
        all << list.calendarIdentifier;
    // Ignoring every list would leave nothing to mirror. The update is expected to empty the
    // setting instead and keep the rows.
    settings().setObject(all, KRDefaultKeys::KREventKitReminderListsToIgnore);
    update();
    EXPECT_TRUE(settings().arrayForKey(KRDefaultKeys::KREventKitReminderListsToIgnore).isEmpty());
    EXPECT_NE(controller->krProjectWithEKCalendar(kept, store), nullptr);
}

TEST_F(SystemReminders, AListMadeHereReachesTheSystemAndFollowsRenameAndDeletion)
{
    update();
    // With this flag set, the save below would count as the bridge's own work and the new list
    // would not be sent to the system.
    ASSERT_FALSE(store->isEventKitControllerOperation());
    auto row = store->insertNewObjectOfType<KRProjectEK>();
    row->setTitle(QStringLiteral("Made here"));
    ASSERT_FALSE(store->saveChanges().isError());
    // The row has no identifier until the save creates the list in the system. It is noted in
    // created at once, so that the list is known even if a later check ends the test.
    const QString id = row->externalIdentifier();
    ASSERT_FALSE(id.isEmpty());
    created << id;
    auto& system = controller->eventKitReminderStore();
    // Asks the system anew at each poll and gives an empty string for an unknown list, so the
    // waits below can compare titles before the list has appeared.
    auto titleOf = [&] {
        const auto list = system.calendarWithIdentifier(id);
        return list ? list->title : QString();
    };
    EXPECT_TRUE(waitFor([&] { return titleOf() == QStringLiteral("Made here"); }, kSlowWaitMs));
    // The bridge's own pass finds the row and makes no second one.
    update();
    EXPECT_EQ(store->fetchObjects<KRProjectEK>(QStringLiteral("externalIdentifier == %@"), {id}).size(), 1u);

    row->setTitle(QStringLiteral("Renamed here"));
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(waitFor([&] { return titleOf() == QStringLiteral("Renamed here"); }, kSlowWaitMs));

    store->deleteObject(row);
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(waitFor([&] { return !system.calendarWithIdentifier(id).has_value(); }, kSlowWaitMs));
}

TEST_F(SystemReminders, SuspendedUpdatesAreSkippedAndOneRunsOnResume)
{
    const QString list = addList(QStringLiteral("Paused"));
    update();
    controller->setSuspendEKCacheUpdates(true);
    EKReminder r;
    r.calendarIdentifier = list;
    r.title = QStringLiteral("Written while paused");
    save(r);
    // The count tells a skipped update from one that started and ended quickly; the check that
    // none is running would pass in both cases.
    const int before = controller->reminderUpdateCount();
    controller->updateEKReminderCacheData();
    EXPECT_EQ(controller->reminderUpdateCount(), before);
    EXPECT_FALSE(controller->reminderCacheIsBeingUpdated());
    // Gives the change notice of the save time to arrive as well: it must not start an update
    // either while updates are suspended.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(task(QStringLiteral("Written while paused")), nullptr);

    // The test asks for no update after this, so the row can only come from the one that resuming
    // starts.
    controller->setSuspendEKCacheUpdates(false);
    EXPECT_TRUE(waitFor([&] { return task(QStringLiteral("Written while paused")) != nullptr; }, kSlowWaitMs));
}

TEST_F(SystemReminders, RequestsDuringAnUpdateFoldIntoOneFollowUp)
{
    addList(QStringLiteral("Busy"));
    update();
    kr::test::ClockRestorer restoreClock;
    // Hold the update queue so the update is still running when the requests come.
    std::atomic<bool> release{false};
    // The block refers to the local flag, so it must be released before the test returns. Until
    // then the update's work behind it in the queue can't finish.
    controller->eventKitUpdateQueue().async([&] {
        while (!release.load())
            QThread::msleep(5);
    });
    controller->updateEKReminderCacheData();
    // Already counts the update being held, so three folded requests must bring the count to
    // started + 1, not started + 3.
    const int started = controller->reminderUpdateCount();
    platform::Clock::advance(2.0); // past the 1 s spacing after the fetch
    for (int i = 0; i < 3; ++i)
        controller->startDelayedEKReminderCacheUpdate();
    release = true;
    // Both conditions are needed: the count goes up when the follow-up starts, while it is still
    // running.
    ASSERT_TRUE(waitFor([&] { return controller->reminderUpdateCount() == started + 1 && !controller->reminderCacheIsBeingUpdated(); },
                        kSlowWaitMs));
    // A further update would show only after the first follow-up, so the count is checked again
    // after a pause.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(controller->reminderUpdateCount(), started + 1);
}

TEST_F(SystemReminders, AFetchThatNeverAnswersEndsTheUpdateAndALateAnswerStillImports)
{
    const QString list = addList(QStringLiteral("Stalled"));
    save(list, QStringLiteral("Kept through the stall"));
    update();
    ASSERT_NE(task(QStringLiteral("Kept through the stall")), nullptr);
    save(list, QStringLiteral("Answered late"));

    // Shortened so that the update gives up after about a second, well within the 10 s allowed
    // below; the normal wait is put back once the server runs again.
    controller->setReminderFetchWaitSeconds(1.0);
    const int lateBefore = controller->lateReminderAnswerCount();
    {
        StoppedCalendarServer stopped;
        ASSERT_TRUE(stopped.stoppedAny());
        controller->updateEKReminderCacheData();
        // The update gives up on its own, its stamp cleared, the rows as they were.
        EXPECT_TRUE(waitFor([&] { return !controller->reminderCacheIsBeingUpdated(); }, 10000));
        EXPECT_NE(task(QStringLiteral("Kept through the stall")), nullptr);
        EXPECT_EQ(task(QStringLiteral("Answered late")), nullptr);
    }
    controller->setReminderFetchWaitSeconds(kEKReminderFetchWaitSeconds);
    // Resuming the server answers the call the update had given up on. The counter shows that this
    // answer was taken as a late one, and the row that it was still imported.
    EXPECT_TRUE(waitFor([&] { return controller->lateReminderAnswerCount() > lateBefore; }, kSlowWaitMs));
    EXPECT_TRUE(waitFor([&] { return task(QStringLiteral("Answered late")) != nullptr; }, kSlowWaitMs));

    // Later updates run as before.
    save(list, QStringLiteral("After the stall"));
    update();
    EXPECT_NE(task(QStringLiteral("After the stall")), nullptr);
    EXPECT_NE(task(QStringLiteral("Kept through the stall")), nullptr);
}

TEST_F(SystemReminders, ARowSavedWhileTheFetchRunsGetsNoSecondRow)
{
    const QString list = addList(QStringLiteral("Busy while fetching"));
    const EKReminder r = save(list, QStringLiteral("Made during the fetch"));
    update();
    const QString key = safeExternalCalendarIdentifier(r);
    auto rowsOf = [&] { return store->fetchObjects<KRCalTask>(QStringLiteral("externalIdentifier == %@"), {key}); };
    // Its row goes (the system keeps the to-do), so the row saved below is the only one.
    store->setEventKitControllerOperation(true);
    // Deleted under the bridge's flag, so the deletion is not passed on and the to-do stays in the
    // system for the next fetch to return.
    for (const auto& row : rowsOf())
        store->deleteObject(row);
    ASSERT_FALSE(store->saveChanges().isError());
    store->setEventKitControllerOperation(false);
    // The save and the deletion may still cause notices and updates. The pause lets them arrive
    // and the drains let the queued work finish, so the update started below is the one observed.
    waitFor([] { return false; }, 500);
    drain(controller->mainEventKitQueue());
    drain(controller->eventKitUpdateQueue());
    ASSERT_FALSE(controller->reminderCacheIsBeingUpdated());
    size_t rowsBefore = 0;
    {
        StoppedCalendarServer stopped;
        ASSERT_TRUE(stopped.stoppedAny());
        // The counter goes up when an update has read the existing rows. Waiting for it places the
        // new row after that read but before the answer, which can't come while the server is
        // stopped.
        const int readsBefore = controller->reminderRowReadCount();
        controller->updateEKReminderCacheData();
        ASSERT_TRUE(waitFor([&] { return controller->reminderRowReadCount() > readsBefore; }, kSlowWaitMs));
        // An update a change notice started just before the stop may have brought the row back;
        // either way the answer's import must add no row of its own.
        rowsBefore = rowsOf().size();
        // The row the task model saves when it writes a task to the system.
        store->setEventKitControllerOperation(true);
        auto row = store->insertNewObjectOfType<KRCalTask>();
        row->setTitle(r.title);
        row->setIsEKReminder(true);
        // The same key the import derives from the reminder, so the import can recognise this row
        // as the to-do's.
        row->setValue(key, QStringLiteral("externalIdentifier"));
        row->setProject(controller->krProjectWithEKCalendar(list, store));
        ASSERT_FALSE(store->saveChanges().isError());
        store->setEventKitControllerOperation(false);
    }
    ASSERT_TRUE(waitFor([&] { return !controller->reminderCacheIsBeingUpdated(); }, kSlowWaitMs));
    // Only the row saved above may be added: from 0 rows to 1. An import relying on the rows it
    // read before the fetch would miss it and insert another, giving 2.
    EXPECT_EQ(rowsOf().size(), rowsBefore + 1);
}

TEST(SystemReminderValues, DateComponentsPerListKind)
{
    const platform::TimeValue noon = platform::fromQDateTime(QDateTime(QDate(2030, 3, 4), QTime(12, 30)));
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // The cases show what decides the form. A plain day has neither hour nor zone, except on
    // Exchange, where it carries the zone. A recurring day gets midnight and the zone, and a date
    // with a time keeps its 12:30 and the zone.
    struct Case {
        bool includesTime, recurs;
        int sourceType;
        EKDateComponents expected;
    } cases[] = {
        {false, false, platform::eventstore::SourceTypeLocal, dateOnly(2030, 3, 4)},
        {false, false, platform::eventstore::SourceTypeCalDAV, dateOnly(2030, 3, 4)},
        {false, false, platform::eventstore::SourceTypeExchange, EKDateComponents{2030, 3, 4, std::nullopt, 0, 0, zone}},
        {false, true, platform::eventstore::SourceTypeLocal, EKDateComponents{2030, 3, 4, 0, 0, 0, zone}},
        {true, false, platform::eventstore::SourceTypeLocal, EKDateComponents{2030, 3, 4, 12, 30, 0, zone}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(componentsForDate(noon, c.includesTime, c.recurs, c.sourceType), c.expected) << c.sourceType << c.includesTime << c.recurs;
    EXPECT_EQ(reminderPriorityForTaskPriority(KRTaskPriority::Top, 3), 1);
    EXPECT_EQ(reminderPriorityForTaskPriority(KRTaskPriority::Normal, 3), 5);
    EXPECT_EQ(reminderPriorityForTaskPriority(KRTaskPriority::Low, 3), 9);
    // 7 is none of the task priorities, so the second argument comes back unchanged; for the known
    // priorities above, the same 3 is ignored.
    EXPECT_EQ(reminderPriorityForTaskPriority(7, 3), 3);
}
