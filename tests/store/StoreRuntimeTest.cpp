// Each opened store file has parts of its own (StoreRuntime): two files open in one process save
// through separate gates.
#include "ScratchStore.h"

#include "model/KRCalCalendar.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/SaveGate.h"
#include "store/StoreRuntime.h"

#include <atomic>
#include <thread>

namespace {

// Inserts `count` calendars into a store of its own over `psc`, saving each one; the saves that
// failed.
int insertAndSave(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& psc, const QString& prefix, int count)
{
    KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        store.insertNewObjectOfType<KRCalCalendar>()->setTitle(prefix + QString::number(i));
        failed += store.saveChanges().isError() ? 1 : 0;
    }
    return failed;
}

qsizetype calendarsIn(ScratchStore& scratch, const QString& prefix)
{
    return scratch.fresh()->fetchObjects<KRCalCalendar>(QStringLiteral("title BEGINSWITH %@"), {prefix}).size();
}

} // namespace

TEST(StoreRuntime, TwoFilesSaveAtOnceThroughGatesOfTheirOwn)
{
    ScratchStore first, second;
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    const auto firstRuntime = StoreRuntime::forCoordinator(first.psc);
    const auto secondRuntime = StoreRuntime::forCoordinator(second.psc);
    ASSERT_NE(firstRuntime, secondRuntime);
    EXPECT_NE(firstRuntime, StoreRuntime::shared());
    EXPECT_EQ(StoreRuntime::forCoordinator(first.psc), firstRuntime) << "stores over one file share its parts";

    // The first file's gate held by a save that never ends: its stores give up, the second
    // file's save as if nothing ran.
    SaveGate& firstGate = firstRuntime->saveGate();
    const int limit = firstGate.timeoutMs();
    firstGate.setTimeoutMs(200);
    firstGate.TEST_hold(KRCalCalendarStore::StoreTypeOther);
    EXPECT_EQ(insertAndSave(first.psc, QStringLiteral("Held "), 1), 1);
    EXPECT_EQ(insertAndSave(second.psc, QStringLiteral("Free "), 1), 0);
    firstGate.leave();
    firstGate.setTimeoutMs(limit);
    EXPECT_FALSE(secondRuntime->saveGate().isSaving());

    // Saves in both files at once, from two threads: each file gets all of its own rows.
    constexpr int kSaves = 20;
    std::atomic<int> ready{0};
    int failedFirst = -1, failedSecond = -1;
    auto run = [&](const std::shared_ptr<objectstore::PersistentStoreCoordinator>& psc, int* failed) {
        ++ready;
        while (ready.load() < 2)
            std::this_thread::yield();
        *failed = insertAndSave(psc, QStringLiteral("Both "), kSaves);
    };
    std::thread a(run, first.psc, &failedFirst);
    std::thread b(run, second.psc, &failedSecond);
    a.join();
    b.join();
    EXPECT_EQ(failedFirst, 0);
    EXPECT_EQ(failedSecond, 0);
    EXPECT_EQ(calendarsIn(first, QStringLiteral("Both ")), kSaves);
    EXPECT_EQ(calendarsIn(second, QStringLiteral("Both ")), kSaves);
    EXPECT_EQ(calendarsIn(first, QStringLiteral("Held ")), 0);
    EXPECT_EQ(calendarsIn(second, QStringLiteral("Free ")), 1);
}
