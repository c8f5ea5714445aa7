#pragma once
// The program's default store (a real file in the program's temporary folder) with helpers to
// make accounts, calendars and items, and to let the main queue run.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRUserMessage.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/TestClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

class SyncFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        wipe();
    }
    void TearDown() override { wipe(); }

    // Every account, record, tombstone, message and item of earlier tests goes.
    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRUserMessage", "KRCalEvent", "KRCalTask", "KRCalCalendar"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                if (!dynamic_cast<KRInternalProject*>(o.get()))
                    store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
        spinUntil([] { return false; }, 5);
    }

    template <class T> std::shared_ptr<T> insert() { return store->insertNewObjectOfType<T>(); }
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }

    std::shared_ptr<KRCalCalendar> calendar(const QString& title)
    {
        auto c = insert<KRCalCalendar>();
        c->setTitle(title);
        c->setType(KRCalCalendarTypeLocal);
        return c;
    }

    kr::test::ClockRestorer clock;
    KRCalCalendarStore* store = nullptr;
};
