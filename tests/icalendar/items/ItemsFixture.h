/*
 * Gives the tests a store without events, tasks or alarms and a way to run imports against it.
 * Setup saves the removal of old items, then finds or creates the calendar that tests import into;
 * teardown only drops unsaved changes, so saved items last until the next setup and calendars
 * stay. An import passes two callbacks, one that receives the result and one that names the target
 * calendar. Tests that open the real picker must schedule their answer beforehand, because its
 * modal loop keeps their own code waiting.
 */
#pragma once
// The default store with a "Home" calendar, fixture files of tests/icalendar/data/import, and a
// scripted user for the "Add to Corvane" window.
#include "icalitems/ICSImportError.h"
#include "icalitems/KRPickCalendarForCalendarItem.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStore.h"
#include "support/TestData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "support/QStringPrinting.h"

inline QString importFixture(const QString& name)
{
    return kr::test::sourceRoot() + QStringLiteral("/tests/icalendar/data/import/") + name;
}

// Runs `answer` on the picker once it is the modal window (from the event loop it runs).
inline void scriptPicker(std::function<void(KRPickCalendarForCalendarItem*)> answer)
{
    // On the heap because this function returns before the picker opens. It looks every 5 ms and
    // goes on while there is no modal window or a different one.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* picker = qobject_cast<KRPickCalendarForCalendarItem*>(QApplication::activeModalWidget())) {
            // Stopped before the answer runs, so events handled during the answer can't trigger it
            // again. This code runs inside the timer's own signal, so the deletion is left to the
            // event loop.
            timer->stop();
            timer->deleteLater();
            answer(picker);
        }
    });
    timer->start();
}

// With `calls` at 0 the other fields are only their defaults, so an empty `error` then doesn't
// mean success.
struct ImportResult {
    objectstore::ObjectList items;
    std::optional<ICSImportError> error;
    int calls = 0;
};

class ItemsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        // Each test starts without items: imports match by UID across the shared store.
        for (const QString& cls : {QStringLiteral("KRCalEvent"), QStringLiteral("KRCalTask"), QStringLiteral("KRCalAlarm")})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(cls, true)));
        ASSERT_FALSE(store->saveChanges().isError());
        home = calendarNamed(QStringLiteral("Home"));
    }
    void TearDown() override
    {
        store->managedObjectContext()->rollback();
    }

    std::shared_ptr<KRCalCalendar> calendarNamed(const QString& title, bool readOnly = false)
    {
        // Both title and read-only state must match; a locked calendar of the same title is passed
        // over and a new one made. The new one is saved at once, so the rollback in TearDown
        // leaves it in place.
        for (const auto& c : store->fetchObjects<KRCalCalendar>(QStringLiteral("title == %@"), {title}))
            if (c->readOnly() == readOnly)
                return c;
        auto c = store->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(title);
        c->setReadOnly(readOnly);
        EXPECT_FALSE(store->saveChanges().isError());
        return c;
    }

    // Imports with a picker that answers `choice` (and counts its calls).
    ImportResult import(const QString& path, const std::shared_ptr<KRCalCalendar>& choice = {}, int* pickerCalls = nullptr)
    {
        // The completion writes into this local by reference, so it has to run before the call
        // below returns.
        ImportResult r;
        KRCalCalendarItemCommonMethods::calendarItemsFromICSFile(
            path,
            [&r](const objectstore::ObjectList& items, const std::optional<ICSImportError>& error) {
                r.items = items;
                r.error = error;
                ++r.calls;
            },
            [&]() {
                if (pickerCalls)
                    ++*pickerCalls;
                return choice;
            });
        return r;
    }

    std::vector<std::shared_ptr<KRCalEvent>> eventsWithUID(const QString& uid)
    {
        return store->fetchObjects<KRCalEvent>(QStringLiteral("meetingUID == %@"), {uid}, true);
    }

    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> home;
};
