/*
 * Gives a test the default store with one saved calendar and a list of the announcements made
 * since. SetUp subscribes, saves the calendar and then empties the list, so the first entry comes
 * from the test itself. The store outlives the test, and what a test saves stays for the next one
 * unless it is deleted.
 */
#pragma once
// The process's default store (its file lives in this test program's temporary folder), plus
// helpers to wait for main-queue work and to collect store-change notifications.
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "platform/notifications/NotificationCenter.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

// The condition is asked once more after the time is up, so one that came true in the last turn
// still counts.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The objects' titles, sorted.
inline QStringList sortedTitles(const objectstore::ObjectList& list)
{
    QStringList out;
    for (const auto& o : list)
        out << o->stringForKey(QStringLiteral("title"));
    out.sort();
    return out;
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        token = platform::NotificationCenter::defaultCenter().addObserver(
            KRCalendarStoreChangedNotification, nullptr, [this](const platform::Notification& n) {
                // Saves of background and temporary stores are announced in the default store's
                // name too.
                EXPECT_EQ(n.object, store);
                posted.push_back(n.userInfo);
            });
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Home"));
        ASSERT_FALSE(store->saveChanges().isError());
        posted.clear();
    }
    void TearDown() override
    {
        // The observer refers to this fixture, so it goes before the last turns of the event loop.
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        spinUntil([] { return false; }, 20);
    }

    std::shared_ptr<KRCalEvent> newEvent(KRModelStore* in, const QString& title, double start, double end, bool allDay = false)
    {
        auto ev = in->insertNewObjectOfType<KRCalEvent>();
        ev->setTitle(title);
        ev->setIsAllDay(allDay);
        ev->setStartTime(start);
        ev->setEndTime(end);
        return ev;
    }

    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar;
    platform::NotificationCenter::Token token = 0;
    std::vector<QVariantMap> posted;
};
