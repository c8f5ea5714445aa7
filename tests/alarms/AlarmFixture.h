/*
 * Gives alarm tests a working centre and store. SetUp brings up the server, the bus, the centre,
 * the model hooks and the store in that order, since each step leans on the ones before it.
 * Helpers build items, alarms and rows in the store, runPass turns rows into scheduled
 * notifications, and scheduledIdentifiers reads the outcome back. The centre and the settings are
 * shared by the whole process, so TearDown has to undo what a test did to them.
 */
#pragma once
// A default store over a real file, a recording notification server on the program's bus, the
// default notification centre on a connection to it with a schedule file of its own per test,
// and the alarm model hooks.
#include "alarms/AlarmNotificationController.h"
#include "alarms/AlarmRules.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/time/Clock.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStore.h"
#include "support/Check.h"
#include "support/NotificationServer.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kr::test::waitFor;
using platform::TimeValue;
using platform::UserNotification;
using platform::UserNotificationCenter;

// Runs the event loop for the given time instead of sleeping, so D-Bus signals and timers are
// still handled. Real time is measured, so moving platform::Clock neither shortens nor prolongs
// the wait.
inline void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class AlarmFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KR_ASSERT_OK(server.start());
        // The connection is opened under a name of its own; TearDown must close it by the same
        // name.
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("alarms-under-test")));
        ASSERT_TRUE(bus->isConnected());
        center().start(*bus);
        schedulePath = dir.filePath(QStringLiteral("schedule.json"));
        center().setScheduleFile(schedulePath);
        kralarms::installModelHooks();
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        clearRows();
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Home"));
        calendar->setGenerateAlarmsForThisDevice(true);
        ASSERT_FALSE(store->saveChanges().isError());
    }
    void TearDown() override
    {
        // The controller starts passes when rows change, so it goes before the rows are deleted
        // under it.
        controller.reset();
        clearRows();
        center().resetSchedule();
        center().stop();
        // The hooks stay until clearRows has saved, so the deletions there still run through them.
        kralarms::uninstallModelHooks();
        for (const QString& key : touchedSettings)
            settings().removeObjectForKey(key);
        // Our handle goes first, because QtDBus keeps a connection open while a copy of it is
        // alive.
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("alarms-under-test"));
        spinFor(20);
    }

    static UserNotificationCenter& center() { return UserNotificationCenter::defaultCenter(); }
    static KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }
    // Remembers the key so that TearDown can remove it. A value written through settings()
    // directly is not undone.
    void set(const QString& key, const QVariant& value)
    {
        touchedSettings << key;
        settings().setObject(value, key);
    }

    // Every row and alarm of earlier tests gone, so counts are this test's own.
    void clearRows()
    {
        for (const auto& row : store->fetchObjects<KRAlarmNotification>())
            store->deleteObject(row);
        for (const auto& alarm : store->fetchObjects<KRCalAlarm>())
            store->deleteObject(alarm);
        ASSERT_FALSE(store->saveChanges().isError());
        // Entries without a row, such as those of fillCentre, are removed here too.
        center().removeAllScheduledNotifications();
    }

    // The event is left unsaved, so callers can add alarms first and save everything together.
    std::shared_ptr<KRCalEvent> newEvent(const QString& title, TimeValue start, bool allDay = false)
    {
        auto ev = store->insertNewObjectOfType<KRCalEvent>();
        ev->setTitle(title);
        ev->setCalendar(calendar);
        ev->setIsAllDay(allDay);
        ev->setStartTime(start);
        // An all-day event ends one second short of a full day: a start at 00:00:00 gives an end
        // at 23:59:59.
        ev->setEndTime(start + (allDay ? 86399 : 3600));
        return ev;
    }
    // The trigger is in seconds and counts back from the item's time, so 900 means a quarter of an
    // hour before.
    std::shared_ptr<KRCalAlarm> newAlarm(qint64 relative, qint64 action = 0)
    {
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        alarm->setRelativeTrigger(relative);
        alarm->setAction(action);
        return alarm;
    }
    // The firing time is taken as given and not worked out from the alarm, so the caller has to
    // keep the two in step.
    std::shared_ptr<KRAlarmNotification> newRow(const std::shared_ptr<KRCalAlarm>& alarm, const KRObjectPtr& item, const QString& ownerKey,
                                                TimeValue fire)
    {
        auto row = store->insertNewObjectOfType<KRAlarmNotification>();
        row->setParentAlarm(alarm);
        row->setObject(item, ownerKey);
        row->setTimeToFire(fire);
        return row;
    }
    // An event with a 900 s alarm and its row, saved.
    std::shared_ptr<KRAlarmNotification> eventRow(const QString& title, TimeValue start, qint64 action = 0)
    {
        auto ev = newEvent(title, start);
        auto alarm = newAlarm(900, action);
        ev->addAlarm(alarm);
        // An event at 10:00 gets a row that fires at 09:45.
        auto row = newRow(alarm, ev, QStringLiteral("event"), start - 900);
        EXPECT_FALSE(store->saveChanges().isError());
        return row;
    }
    // Fills the centre with notifications that are not alarms.
    void fillCentre(int count)
    {
        for (int i = 0; i < count; ++i) {
            UserNotification n;
            // Without the "Alarm-" prefix, scheduledIdentifiers passes over these.
            n.identifier = QStringLiteral("Filler-%1").arg(i);
            n.title = QStringLiteral("filler");
            n.deliveryTime = platform::Clock::now() + 86400 * 2;
            ASSERT_TRUE(center().scheduleNotification(n));
        }
    }
    // Runs one pass the way the controller does (a block on the store's queue) and waits for the
    // merge of its save.
    void runPass()
    {
        std::atomic<bool> done{false};
        store->performBlock([&](KRCalCalendarStore* s) {
            kralarms::AlarmNotificationController::runPass(s, center());
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done.load(); }));
        // The flag is set inside the block, before the main store has necessarily merged the save;
        // without this spin a test could still read the row's old state.
        spinFor(50);
    }
    QStringList scheduledIdentifiers() const
    {
        QStringList out;
        for (const auto& n : center().scheduledNotifications())
            if (n.identifier.startsWith(QLatin1String("Alarm-")))
                out << n.identifier;
        return out;
    }

    kr::test::ClockRestorer clockRestorer;
    kr::test::NotificationServer server;
    std::unique_ptr<QDBusConnection> bus;
    QTemporaryDir dir;
    QString schedulePath;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar;
    // Stays null unless a test builds one; without it, passes run only when a test calls runPass.
    std::unique_ptr<kralarms::AlarmNotificationController> controller;
    QStringList touchedSettings;
};
