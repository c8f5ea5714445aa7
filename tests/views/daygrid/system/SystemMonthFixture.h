#pragma once
// The month grid over system events of the data server on this program's own bus: the bridge
// installed and on, calendars made per test and removed after, events written as another
// program would.
#include "support/SystemCalendarRows.h"
#include "views/daygrid/GridFixture.h"

#include "support/eds/EdsSession.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/eventstore/dataserver/AddressBook.h"
#include "systemcalendar/EventKitController.h"

#include <QUrl>

using namespace daygridtest;
using kr::test::EdsDeadline;
using kr::test::EdsSession;
using kr::test::waitFor;
using systemcalendar::EventKitController;

namespace systemmonthtest {

constexpr int kSlowWaitMs = 30000;

class SystemMonth : public GridFixture {
protected:
    static void SetUpTestSuite()
    {
        EdsSession::shared();
        systemcalendar::installSystemCalendarBridge();
    }

    void SetUp() override
    {
        ASSERT_EQ(EdsSession::shared().error(), QString());
        GridFixture::SetUp();
        if (HasFatalFailure())
            return;
        bridge = &EventKitController::defaultController();
        if (!settings().boolForKey(KRDefaultKeys::KREventKitSupportOn))
            settings().setBool(true, KRDefaultKeys::KREventKitSupportOn);
        waitIdle();
    }

    void TearDown() override
    {
        EdsSession::shared().removeSources(created);
        platform::eventstore::DefaultBook::releaseForCurrentThread();
        waitIdle();
        GridFixture::TearDown();
    }

    void waitIdle()
    {
        if (!bridge)
            return;
        ASSERT_TRUE(waitFor([&] { return !bridge->cacheIsBeingUpdated() && !bridge->reminderCacheIsBeingUpdated(); }, kSlowWaitMs));
        spin(50);
    }

    QString addCalendar(const QString& name)
    {
        QString uid;
        EXPECT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, name, &uid), QString());
        created << uid;
        EXPECT_TRUE(waitFor([&] { return bridge->eventKitStore().calendarWithIdentifier(uid).has_value(); }, kSlowWaitMs));
        EXPECT_TRUE(kr::test::updateSystemCalendarRows(*bridge, store));
        return uid;
    }

    // Writes the VEVENTs into the calendar the way another program would.
    void publish(const QString& calendar, const QString& events)
    {
        EXPECT_EQ(kr::test::publishEvents(calendar, QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\n") + events
                                                        + QStringLiteral("END:VCALENDAR\r\n")),
                  QString());
    }

    // The shown events of the day with this title.
    QStringList shownWithTitle(int day, const QString& title) const
    {
        QStringList out;
        for (const QString& id : grid->allObjectIDsForTime(local(2026, 1, day, 12)))
            if (grid->calendarItemInfoForObjectID(id).value_or(QVariantMap()).value(QStringLiteral("title")).toString() == title)
                out << id;
        return out;
    }

    // Loads until the day shows an event with the title (the bridge's mirror follows the server).
    QStringList waitForShown(int day, const QString& title, const std::function<bool(const QStringList&)>& done)
    {
        QStringList shown;
        waitFor([&] {
            if (!controller->isCurrentlyFetchingDataForView(grid)) {
                shown = shownWithTitle(day, title);
                if (done(shown))
                    return true;
                controller->reloadAllData();
            }
            return false;
        }, kSlowWaitMs);
        return shown;
    }

    EventKitController* bridge = nullptr;
    QStringList created;
};

} // namespace systemmonthtest
