// Merging background saves into the default store without losing the main context's unsaved
// edits or splitting a pending cascade; saves that don't wait behind background fetches.
#include "StoreFixture.h"

#include "objectstore/ManagedObjectContext.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace objectstore;

namespace {

// The stored title of an object, read by a context of its own; "" when the row is gone.
QString storedTitle(KRCalCalendarStore* store, const ObjectID& id)
{
    ManagedObjectContext check(store->managedObjectContext()->persistentStoreCoordinator());
    auto o = check.existingObjectWithID(id);
    return o ? o->stringForKey(QStringLiteral("title")) : QString();
}

} // namespace

// The user's unsaved edit is the newest change: a background save (a sync page, say) never
// replaces it, whether it is merged in or met again by the default store's own save.
TEST_F(StoreFixture, ABackgroundSaveNeverReplacesTheUnsavedEditsOfTheDefaultStore)
{
    auto ev = newEvent(store, QStringLiteral("Lunch"), 1000, 2000);
    ev->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    const ObjectID id = ev->objectID();

    ev->setTitle(QStringLiteral("Lunch with Ann")); // unsaved
    store->performBlockAndWait([&](KRCalCalendarStore* bg) {
        auto theirs = std::dynamic_pointer_cast<KRCalEvent>(bg->objectWithID(id));
        theirs->setStartTime(1500);
        ASSERT_FALSE(bg->saveChanges().isError());
    });
    EXPECT_EQ(ev->title(), QStringLiteral("Lunch with Ann"));
    EXPECT_EQ(ev->startTime(), 1500);
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_EQ(storedTitle(store, id), QStringLiteral("Lunch with Ann"));

    struct Case {
        const char* how;
        std::function<void(const QString&)> writeElsewhere;
    };
    const Case cases[] = {
        {"merged", [&](const QString& title) {
             store->performBlockAndWait([&](KRCalCalendarStore* bg) {
                 std::dynamic_pointer_cast<KRCalEvent>(bg->objectWithID(id))->setTitle(title);
                 ASSERT_FALSE(bg->saveChanges().isError());
             });
         }},
        // Written by a context the default store never hears of: met by its own save.
        {"met on save", [&](const QString& title) {
             ManagedObjectContext other(store->managedObjectContext()->persistentStoreCoordinator());
             other.existingObjectWithID(id)->setValue(title, QStringLiteral("title"));
             Error error;
             ASSERT_TRUE(other.save(&error)) << error.description().toStdString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ev->setTitle(QStringLiteral("ours"));
        c.writeElsewhere(QStringLiteral("theirs"));
        EXPECT_EQ(ev->title(), QStringLiteral("ours"));
        ASSERT_FALSE(store->saveChanges().isError());
        EXPECT_EQ(storedTitle(store, id), QStringLiteral("ours"));
        ev->setTitle(QStringLiteral("reset"));
        ASSERT_FALSE(store->saveChanges().isError());
    }
}

TEST_F(StoreFixture, APendingCascadeIsNeverHalfAppliedByAMerge)
{
    auto doomed = store->insertNewObjectOfType<KRCalCalendar>();
    doomed->setTitle(QStringLiteral("Doomed"));
    ObjectList saved;
    for (const QString& title : {QStringLiteral("a"), QStringLiteral("b")}) {
        auto ev = newEvent(store, title, 1000, 2000);
        ev->setCalendar(doomed);
        saved.push_back(ev);
    }
    ASSERT_FALSE(store->saveChanges().isError());
    const ObjectID calendarID = doomed->objectID();
    std::vector<ObjectID> events;
    for (const auto& ev : saved)
        events.push_back(ev->objectID());

    store->deleteObject(doomed); // cascades to both events, unsaved
    store->performBlockAndWait([&](KRCalCalendarStore* bg) {
        std::dynamic_pointer_cast<KRCalCalendar>(bg->objectWithID(calendarID))->setTitle(QStringLiteral("Renamed"));
        ASSERT_FALSE(bg->saveChanges().isError());
    });
    ASSERT_FALSE(store->saveChanges().isError());
    const bool calendarKept = !storedTitle(store, calendarID).isEmpty();
    for (const auto& id : events)
        EXPECT_EQ(!storedTitle(store, id).isEmpty(), calendarKept) << "the calendar and its events go together";
}

TEST_F(StoreFixture, AMainThreadSaveDoesNotWaitBehindABackgroundFetch)
{
    newEvent(store, QStringLiteral("one"), 1000, 2000)->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    // The fetch's predicate holds the fetch open until the main thread has saved (or 5 s passed).
    std::atomic<bool> fetchRunning{false}, saved{false}, savedWhileFetching{false};
    auto request = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"));
    request->setPredicate(Predicate::block([&](const QVariant&, const QVariantMap&) {
        fetchRunning = true;
        for (int i = 0; i < 500 && !saved; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        savedWhileFetching = savedWhileFetching || saved;
        return true;
    }));
    bool finished = false;
    store->fetchObjectsInBackgroundForFetchRequest(request, [&](const ObjectList&) { finished = true; });
    ASSERT_TRUE(spinUntil([&] { return fetchRunning.load(); }));
    newEvent(store, QStringLiteral("two"), 1000, 2000)->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    saved = true;
    ASSERT_TRUE(spinUntil([&] { return finished; }, 10000));
    EXPECT_TRUE(savedWhileFetching) << "the save waited until the fetch was over";
}
