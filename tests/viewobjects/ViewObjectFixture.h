/*
 * Puts each test on the shared default store with a freshly saved calendar, which tests reach
 * through the store and calendar members. The store is not emptied between tests, so calendars
 * from earlier ones may still be there. Stored items made with the helper are unsaved until save()
 * is called.
 */
#pragma once
// The process's default store with one calendar, and helpers to make stored items for copies.
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "store/KRCalCalendarStoreImpl.h"

#include "common/date/DateFunctions.h"
#include "support/LocalTime.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unicode/gregocal.h>

#include <functional>

// Returns the condition's final state, so a condition met during the last round of events still
// counts.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

using kr::test::local;

class ViewObjectFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Home"));
        save();
    }
    // The condition never holds, so this simply handles events for 20 ms before the test ends.
    void TearDown() override { spinUntil([] { return false; }, 20); }

    // A failure here returns from save() only; the calling test carries on.
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }

    std::shared_ptr<KRCalEvent> newEvent(const QString& title, double start, double end, bool allDay = false)
    {
        auto ev = store->insertNewObjectOfType<KRCalEvent>();
        ev->setTitle(title);
        ev->setIsAllDay(allDay);
        ev->setStartTime(start);
        ev->setEndTime(end);
        ev->setCalendar(calendar);
        return ev;
    }

    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar;
};
