// The pass, the notification's content, snooze, reset and the periodic supply.
#include "AlarmFixture.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "support/RowSetAside.h"

using Controller = kralarms::AlarmNotificationController;

class AlarmScheduling : public AlarmFixture {};

TEST_F(AlarmScheduling, APassFillsTheFreePlacesEarliestFirstAndNeverMoreThan62)
{
    const TimeValue now = platform::Clock::now();
    fillCentre(60);
    std::vector<std::shared_ptr<KRAlarmNotification>> rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back(eventRow(QStringLiteral("Meeting %1").arg(i), now + 7200 + (5 - i) * 60));
    runPass();
    EXPECT_EQ(center().scheduledNotificationCount(), 62);
    EXPECT_EQ(scheduledIdentifiers(), (QStringList{Controller::identifierForRow(*rows[4]), Controller::identifierForRow(*rows[3])}));

    // Full: nothing more, the others wait.
    runPass();
    EXPECT_EQ(center().scheduledNotificationCount(), 62);
    EXPECT_FALSE(rows[0]->localNotification().isValid());
}

// The mended fetch: rows that are never shown (e-mail alarms, switched-off kinds, completed
// tasks) don't take the free places of rows that are.
TEST_F(AlarmScheduling, UndeliverableRowsDontStarveDeliverableOnes)
{
    const TimeValue now = platform::Clock::now();
    fillCentre(61);
    auto email = eventRow(QStringLiteral("Mail"), now + 3600, 1);
    auto sms = eventRow(QStringLiteral("Text"), now + 3700, 4);
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setTitle(QStringLiteral("Done"));
    task->setDueTime(now + 3800);
    auto taskAlarm = newAlarm(0);
    taskAlarm->setObject(task, QStringLiteral("task"));
    newRow(taskAlarm, task, QStringLiteral("task"), now + 3800);
    ASSERT_FALSE(store->saveChanges().isError());
    task->setIsCompleted(true);
    ASSERT_FALSE(store->saveChanges().isError());
    auto popup = eventRow(QStringLiteral("Popup"), now + 7200);
    runPass();
    EXPECT_EQ(scheduledIdentifiers(), QStringList{Controller::identifierForRow(*popup)});
    EXPECT_FALSE(email->localNotification().isValid());
    EXPECT_FALSE(sms->localNotification().isValid());
}

// Another writer deleted the earliest row's event after the pass fetched its rows: that row is
// left out and the later ones are still scheduled.
TEST_F(AlarmScheduling, ARowWhoseItemIsGoneIsLeftOutTheOthersAreScheduled)
{
    const TimeValue now = platform::Clock::now();
    auto gone = eventRow(QStringLiteral("Cancelled"), now + 3600);
    auto next = eventRow(QStringLiteral("Review"), now + 7200);
    auto last = eventRow(QStringLiteral("Dinner"), now + 10800);
    {
        kr::test::RowSetAside aside(KRCalCalendarStore::coreDataStoreURL(), *gone->objectForKey<KRCalEvent>(QStringLiteral("event")));
        runPass();
    }
    EXPECT_EQ(scheduledIdentifiers(), (QStringList{Controller::identifierForRow(*next), Controller::identifierForRow(*last)}));
    EXPECT_FALSE(gone->localNotification().isValid());
}

TEST_F(AlarmScheduling, TaskRowsWaitWhileTaskNotificationsAreOff)
{
    const TimeValue now = platform::Clock::now();
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setTitle(QStringLiteral("Water plants"));
    task->setDueTime(now + 7200);
    auto alarm = newAlarm(600);
    alarm->setObject(task, QStringLiteral("task"));
    ASSERT_FALSE(store->saveChanges().isError());
    // The task's own upkeep made its row.
    ASSERT_EQ(task->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications")).size(), 1u);
    auto row = task->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications")).front();
    set(KRDefaultKeys::KRNotificationsTasks, false);
    runPass();
    EXPECT_TRUE(scheduledIdentifiers().isEmpty());
    set(KRDefaultKeys::KRNotificationsTasks, true);
    runPass();
    EXPECT_EQ(scheduledIdentifiers(), QStringList{Controller::identifierForRow(*row)});
    const UserNotification n = center().scheduledNotifications().front();
    EXPECT_FALSE(n.repeatsEveryMinute);
    EXPECT_EQ(n.additionalActions.first().identifier, QStringLiteral("Complete"));
}

// The mended edge: a row due within 5 s, or missed while the helper was not running, is shown
// once, at once, instead of being deleted unseen.
TEST_F(AlarmScheduling, RowsDueNowOrOverdueAreShownOnceAtOnce)
{
    const TimeValue now = platform::Clock::now();
    auto soon = eventRow(QStringLiteral("Soon"), now + 4 + 900);
    auto missed = eventRow(QStringLiteral("Missed"), now - 2 * 86400 + 900);
    auto later = eventRow(QStringLiteral("Later"), now + 6 + 900);
    runPass();
    ASSERT_TRUE(server.waitForNotifications(2));
    spinFor(300);
    QStringList shown;
    for (const auto& n : server.notifications())
        shown << n.summary;
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Missed"), QStringLiteral("Soon")}));
    EXPECT_FALSE(soon->isDeleted());
    EXPECT_FALSE(missed->isDeleted());
    // The one due in 6 s is scheduled and shown when its time comes; no pass shows any twice.
    runPass();
    ASSERT_TRUE(server.waitForNotifications(3, 10000));
    spinFor(200);
    EXPECT_EQ(server.notifications().size(), 3);
    EXPECT_TRUE(later->localNotification().isValid());
}

TEST_F(AlarmScheduling, TheNotificationCarriesTitlePlaceTimeSoundAndActions)
{
    platform::Clock::set(startOfDayForTime(defaultTimeZone(), platform::Clock::now()) + 8 * 3600);
    const TimeValue now = platform::Clock::now();
    const TimeValue today = startOfDayForTime(defaultTimeZone(), now);
    auto& formatters = KRDateFormatterCacheController::sharedController();
    auto laterToday = eventRow(QStringLiteral("Lunch"), today + 12 * 3600);
    auto tomorrow = eventRow(QStringLiteral("Breakfast"), today + 86400 + 8 * 3600);
    auto allDayEvent = newEvent(QStringLiteral("Holiday"), today + 86400, true);
    auto allDayAlarm = newAlarm(3600);
    allDayEvent->addAlarm(allDayAlarm);
    auto allDay = newRow(allDayAlarm, allDayEvent, QStringLiteral("event"), today + 86400 - 3600);
    ASSERT_FALSE(store->saveChanges().isError());

    const UserNotification a = Controller::notificationForRow(*laterToday);
    EXPECT_EQ(a.title, laterToday->parentAlarm() ? kralarms::rootCalendarItem(*laterToday->parentAlarm())->stringForKey(QStringLiteral("title")) : QString());
    EXPECT_EQ(a.informativeText, formatters.formatterForType(7)->stringFromTime(today + 12 * 3600));
    EXPECT_EQ(Controller::notificationForRow(*tomorrow).informativeText,
              formatters.formatterForType(6)->stringFromTime(today + 86400 + 8 * 3600));
    const UserNotification c = Controller::notificationForRow(*allDay);
    EXPECT_EQ(c.informativeText, formatters.formatterForType(3)->stringFromTime(today + 86400));
    // Relative alarms of all-day items follow the wall clock of the display zone.
    EXPECT_FALSE(c.deliveryTimeZone.isEmpty());
    EXPECT_TRUE(a.deliveryTimeZone.isEmpty());
    EXPECT_EQ(a.soundName, QStringLiteral("Temple.aif"));
    EXPECT_EQ(a.actionButtonTitle, QStringLiteral("Snooze"));
    QStringList actions;
    for (const auto& action : a.additionalActions)
        actions << action.identifier;
    EXPECT_EQ(actions, (QStringList{"Snooze1", "Snooze5", "Snooze15", "Snooze30", "Snooze60", "Snooze120", "Snooze86400", "Snooze172800"}));
    // The identifier resolves back to the row.
    ASSERT_TRUE(a.identifier.startsWith(QLatin1String("Alarm-")));
    auto id = CorvaneID::CorvaneIDFromString(a.identifier.mid(6));
    EXPECT_EQ(store->fetchObjectWithID(id), laterToday);
    // Event notifications repeat only when asked.
    EXPECT_FALSE(a.repeatsEveryMinute);
    set(KRDefaultKeys::KRAlarmNotificationNotificationRepeat, true);
    EXPECT_TRUE(Controller::notificationForRow(*laterToday).repeatsEveryMinute);
}

// The mended text: a snoozed row still shows the time of the occurrence it belongs to.
TEST_F(AlarmScheduling, ASnoozeAddsARowAndItsTextKeepsTheOccurrenceTime)
{
    const TimeValue now = platform::Clock::now();
    auto row = eventRow(QStringLiteral("Standup"), now + 2 * 86400);
    Controller controllerUnderTest(center());
    auto id = CorvaneID::CorvaneIDFromObject(row);
    auto ev = std::dynamic_pointer_cast<KRCalEvent>(row->calendarItem());
    struct Case {
        QString action;
        double seconds;
    };
    for (const Case& c : {Case{QStringLiteral("Snooze5"), 300}, Case{QStringLiteral("Snooze86400"), 86400}}) {
        const auto before = ev->notifications();
        controllerUnderTest.snoozeAlarm(id, kralarms::snoozeMinutesForAction(c.action));
        ASSERT_EQ(ev->notifications().size(), before.size() + 1) << qPrintable(c.action);
        std::shared_ptr<KRAlarmNotification> newest;
        for (const auto& r : ev->notifications())
            if (std::find(before.begin(), before.end(), r) == before.end())
                newest = r;
        ASSERT_TRUE(newest);
        EXPECT_NEAR(newest->timeToFire(), platform::Clock::now() + c.seconds, 2.0);
        EXPECT_EQ(newest->parentAlarm(), row->parentAlarm());
        EXPECT_EQ(Controller::bodyForAlarm(*newest), Controller::bodyForAlarm(*row));
    }
    // Offered keys only.
    EXPECT_EQ(kralarms::snoozeMinutesForAction(QStringLiteral("Snooze7")), 0);
    EXPECT_EQ(kralarms::snoozeMinutesForAction(QStringLiteral("Snooze172800")), 2880);

    // A row that is gone: nothing is inserted.
    const size_t rowsBefore = store->fetchObjects<KRAlarmNotification>().size();
    store->deleteObject(row);
    ASSERT_FALSE(store->saveChanges().isError());
    controllerUnderTest.snoozeAlarm(id, 5);
    EXPECT_EQ(store->fetchObjects<KRAlarmNotification>().size(), rowsBefore - 1);
}

TEST_F(AlarmScheduling, StoreChangesTouchingRowsStartAPassAndTheSupplyMakesRows)
{
    const TimeValue now = platform::Clock::now();
    controller = std::make_unique<Controller>(center());
    auto ev = newEvent(QStringLiteral("Dinner"), now + 3 * 86400 - 3600);
    auto far = newEvent(QStringLiteral("Trip"), now + 40 * 86400);
    for (const auto& e : {ev, far}) {
        auto alarm = newAlarm(1800);
        e->addAlarm(alarm);
    }
    ASSERT_FALSE(store->saveChanges().isError());
    controller->killAllFuture(false, true, true);
    ASSERT_TRUE(waitFor([&] { return controller->completedMaintenance() == 1; }));
    ASSERT_TRUE(waitFor([&] { return ev->notifications().size() == 1 && far->notifications().size() == 1; }));
    EXPECT_DOUBLE_EQ(far->notifications().front()->timeToFire(), now + 40 * 86400 - 1800);
    // The rows' save started a pass: the one within three days is scheduled, the far one not.
    ASSERT_TRUE(waitFor([&] { return scheduledIdentifiers().size() == 1; }));
    EXPECT_EQ(scheduledIdentifiers(), QStringList{Controller::identifierForRow(*ev->notifications().front())});
}

// The supply meets an event whose calendar another writer deleted after the fetch: that event is
// left out, the others get their rows, and the maintenance still saves and ends.
TEST_F(AlarmScheduling, TheSupplyLeavesOutAnItemWhoseCalendarIsGone)
{
    const TimeValue now = platform::Clock::now();
    controller = std::make_unique<Controller>(center());
    auto shared = store->insertNewObjectOfType<KRCalCalendar>();
    shared->setTitle(QStringLiteral("Shared"));
    shared->setGenerateAlarmsForThisDevice(true);
    auto kept = newEvent(QStringLiteral("Dinner"), now + 2 * 86400);
    auto orphan = newEvent(QStringLiteral("Standup"), now + 86400);
    orphan->setCalendar(shared);
    for (const auto& e : {kept, orphan})
        e->addAlarm(newAlarm(1800));
    ASSERT_FALSE(store->saveChanges().isError());
    {
        kr::test::RowSetAside aside(KRCalCalendarStore::coreDataStoreURL(), *shared);
        controller->killAllFuture(true, false, true);
        ASSERT_TRUE(waitFor([&] { return controller->completedMaintenance() == 1; }));
    }
    ASSERT_TRUE(waitFor([&] { return kept->notifications().size() == 1; }));
    EXPECT_DOUBLE_EQ(kept->notifications().front()->timeToFire(), now + 2 * 86400 - 1800);
    EXPECT_TRUE(orphan->notifications().empty());
}

TEST_F(AlarmScheduling, AResetClearsTheCentreAtOnceAndRebuildsThreeSecondsLater)
{
    const TimeValue now = platform::Clock::now();
    controller = std::make_unique<Controller>(center());
    auto ev = newEvent(QStringLiteral("Gym"), now + 86400);
    ev->addAlarm(newAlarm(600));
    ASSERT_FALSE(store->saveChanges().isError());
    // The event's own upkeep made its row.
    ASSERT_EQ(ev->notifications().size(), 1u);
    const objectstore::ObjectID before = ev->notifications().front()->objectID();
    fillCentre(3);
    controller->resetAlarms();
    EXPECT_EQ(center().scheduledNotificationCount(), 0);
    spinFor(1500);
    EXPECT_EQ(controller->completedMaintenance(), 0);
    // Rebuilt: the future row was killed and made again, and is scheduled.
    ASSERT_TRUE(waitFor([&] { return controller->completedMaintenance() == 1; }, 8000));
    ASSERT_TRUE(waitFor([&] { return scheduledIdentifiers().size() == 1; }, 8000));
    ASSERT_EQ(ev->notifications().size(), 1u);
    EXPECT_FALSE(ev->notifications().front()->objectID() == before);

    // Disabled: the centre is cleared and no row is made.
    for (const QString& key : {KRDefaultKeys::KRNotificationsEvents, KRDefaultKeys::KRNotificationsTasks, KRDefaultKeys::KRNotificationsNotes})
        set(key, false);
    controller->resetAlarms();
    EXPECT_EQ(center().scheduledNotificationCount(), 0);
    controller->resetAlarms();
    spinFor(3500);
    EXPECT_EQ(center().scheduledNotificationCount(), 0);
    EXPECT_FALSE(controller->enabled());
}

// The mended wait: however many periods a sync outlasts, one observer waits for its end.
TEST_F(AlarmScheduling, ThePeriodicSupplyWaitsForARunningSyncWithOneObserver)
{
    bool synching = true;
    controller = std::make_unique<Controller>(center());
    controller->setSyncStateProvider([&] { return synching; });
    set(KRDefaultKeys::KRLastPushAlarmCheck, platform::toQDateTime(platform::Clock::now() - 14400 + 1));
    controller->startupCheck();
    spinFor(50);
    EXPECT_EQ(controller->completedMaintenance(), 0);
    const size_t observersBefore = platform::NotificationCenter::defaultCenter().observerCount();
    for (int period = 1; period <= 3; ++period) {
        platform::Clock::advance(14400 + 1);
        spinFor(100);
        EXPECT_EQ(controller->pendingSyncWaits(), 1);
    }
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), observersBefore + 1);
    EXPECT_EQ(controller->completedMaintenance(), 0);
    synching = false;
    platform::NotificationCenter::defaultCenter().post(KRSyncStatusEndedNotification);
    ASSERT_TRUE(waitFor([&] { return controller->completedMaintenance() == 1; }));
    EXPECT_EQ(controller->pendingSyncWaits(), 0);
}
