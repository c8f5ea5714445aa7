// Saves of the default store and of background blocks: merging, announcing, and the save state.
#include "StoreFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "store/KRViewEvent.h"
#include "store/SaveGate.h"
#include "store/StoreRuntime.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QThread>

#include <atomic>
#include <thread>

using namespace objectstore;

// SetUp has already saved the calendar and emptied the list of announcements, so the first save
// here has no changes. That is why posted[0] belongs to the save of Lunch and posted[1] to its
// deletion.
TEST_F(StoreFixture, OwnSaveAnnouncesInsertsAndUpdatesWithAnAlwaysPresentDeletedIDSet)
{
    EXPECT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(posted.empty()) << "nothing to save, nothing announced";

    auto ev = newEvent(store, QStringLiteral("Lunch"), 1000, 2000);
    ev->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_EQ(posted.size(), 1u);
    // The comparison is by pointer: a save of the default store announces the very object that was
    // inserted, not another object for the same row.
    const auto inserted = KRCalCalendarStore::objectsForKey(posted[0], NSInsertedObjectsKey);
    EXPECT_TRUE(std::any_of(inserted.begin(), inserted.end(), [&](const ObjectPtr& o) { return o == ev; }));
    // The key is looked for on its own before the set is read, so that the empty set is known to
    // stand in the announcement instead of the entry being absent.
    EXPECT_TRUE(posted[0].contains(KRDeletedObjectIDsKey));
    EXPECT_TRUE(calstore::deletedObjectIDs(posted[0]).isEmpty());

    // Copied while the event still exists, because the second announcement is checked against it
    // after the deletion has been saved.
    const ObjectID id = ev->objectID();
    store->deleteObject(ev);
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(calstore::deletedObjectIDs(posted[1]).contains(id));
    EXPECT_FALSE(KRCalCalendarStore::IsSaving());
}

// performBlockAndWait returns only after the block has run, so the locals the block fills can be
// read straight afterwards. The announcement is expected by then too, without turning the event
// loop.
TEST_F(StoreFixture, BackgroundSaveMergesIntoTheDefaultStoreAndIsAnnouncedOnce)
{
    // Objects belong to the context of their store. The block gets another store, so the calendar
    // goes in as an ID and is looked up there again, instead of linking objects of two contexts.
    const ObjectID calendarID = calendar->objectID();
    ObjectID inserted;
    QString label;
    bool sameStoreInside = false;
    store->performBlockAndWait([&](KRCalCalendarStore* bg) {
        label = platform::dispatch::currentQueueLabel();
        EXPECT_NE(bg, store);
        EXPECT_FALSE(bg->isDefaultStore());
        // Nested waits run inline with the same block store.
        store->performBlockAndWait([&](KRCalCalendarStore* inner) { sameStoreInside = inner == bg; });
        auto ev = newEvent(bg, QStringLiteral("From the background"), 5000, 6000);
        ev->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(bg->objectWithID(calendarID)));
        ASSERT_FALSE(bg->saveChanges().isError());
        // Read after the save, so that it is the ID under which the merged object can be
        // recognised in the default store.
        inserted = ev->objectID();
    });
    EXPECT_EQ(label, kBackgroundCalStoreQueueLabel);
    EXPECT_TRUE(sameStoreInside);
    ASSERT_EQ(posted.size(), 1u) << "the save after the merge posts nothing more";
    const auto objects = KRCalCalendarStore::objectsForKey(posted[0], NSInsertedObjectsKey);
    // Only the event counts as inserted. The calendar it was linked to existed before the block
    // and must not turn up here.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]->objectID(), inserted);
    // The announced object is the default store's own one with the same ID, which observers on the
    // main thread can use, and not the block's object.
    EXPECT_EQ(objects[0]->managedObjectContext(), store->managedObjectContext());
    // This check has to stay ahead of the title check, because reading an attribute loads the row
    // and ends the fault.
    EXPECT_TRUE(objects[0]->isFault()) << "a merge reads no new row nobody asked for";
    EXPECT_EQ(std::dynamic_pointer_cast<KRCalEvent>(objects[0])->title(), QStringLiteral("From the background"));
    EXPECT_EQ(store->currentAction(), KRModelStore::Idle);

    // Deleting in the background: the object and its ID reach the main thread.
    store->performBlockAndWait([&](KRCalCalendarStore* bg) {
        // The deletion goes by ID for the same reason as the calendar lookup above: each block
        // works with the objects of the store it is handed.
        bg->deleteObjectWithID(inserted);
        bg->saveChanges();
    });
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(calstore::deletedObjectIDs(posted[1]).contains(inserted));
    EXPECT_EQ(KRCalCalendarStore::objectsForKey(posted[1], NSDeletedObjectsKey).size(), 1u);
}

// Three threads hand over three blocks each, and each block saves once, so nine separate
// announcements are expected and not fewer, larger ones.
TEST_F(StoreFixture, BlocksFromSeveralThreadsRunOneAtATimeAndAllMerge)
{
    std::atomic<int> running{0}, maxRunning{0};
    const ObjectID calendarID = calendar->objectID();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i)
                store->performBlock([&, t, i](KRCalCalendarStore* bg) {
                    // The increment yields the number of blocks inside at that moment: 1 while
                    // they take turns, 2 or more as soon as two overlap. The highest value seen is
                    // kept for the check at the end.
                    maxRunning = std::max(maxRunning.load(), ++running);
                    auto ev = newEvent(bg, QStringLiteral("Blk-%1-%2").arg(t).arg(i), 100, 200);
                    ev->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(bg->objectWithID(calendarID)));
                    bg->saveChanges();
                    --running;
                });
        });
    // After the joins all nine blocks have been handed over, though some may not have run yet.
    // Their merges need the main thread, so the wait that follows turns the event loop instead of
    // blocking.
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(spinUntil([&] { return posted.size() == 9; }));
    EXPECT_EQ(maxRunning.load(), 1);
    auto request = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"));
    // The prefix keeps out events that other tests left in the same default store, so the count is
    // exactly the nine made here.
    request->setPredicateFormat(QStringLiteral("title BEGINSWITH %@"), {QStringLiteral("Blk-")});
    EXPECT_EQ(store->countOfObjectsForFetchRequest(request), 9);
}

// An observer that saves while it is being told about a save must not start a second one inside
// the first. The test checks the state right after the outer save and again once the main queue
// has turned.
TEST_F(StoreFixture, SaveAskedForWhileAnnouncingRunsOnceOnTheNextTurn)
{
    bool resaved = false;
    auto extra = platform::NotificationCenter::defaultCenter().addObserver(KRCalendarStoreChangedNotification, nullptr,
                                                                           [&](const platform::Notification&) {
                                                                               // The nested save is announced as well and comes
                                                                               // back to this observer. Without the flag each
                                                                               // announcement would change and save again without
                                                                               // end.
                                                                               if (resaved)
                                                                                   return;
                                                                               // Set before the save is asked for, so the flag
                                                                               // already holds however soon the next announcement
                                                                               // comes.
                                                                               resaved = true;
                                                                               calendar->setTitle(QStringLiteral("Changed by observer"));
                                                                               store->saveChanges();
                                                                           });
    auto ev = newEvent(store, QStringLiteral("Trigger"), 1, 2);
    store->saveChanges();
    // Still one right after the outer save returns, which shows that the nested save did not run
    // inline.
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_TRUE(store->hasChanges()) << "the nested save waits for the next main-queue turn";
    ASSERT_TRUE(spinUntil([&] { return posted.size() == 2; }));
    EXPECT_FALSE(store->hasChanges());
    // The observer refers to locals of this test, so it has to be gone before they are.
    platform::NotificationCenter::defaultCenter().removeObserver(extra);
}

// The block's save wants the main thread for its merge while the main thread is inside the close.
// The test gets through only if the close lets that merge happen.
TEST_F(StoreFixture, ClosingFromTheMainThreadWhileABlockSavesDoesNotDeadlock)
{
    std::atomic<bool> started{false};
    const ObjectID calendarID = calendar->objectID();
    store->performBlock([&](KRCalCalendarStore* bg) {
        started = true;
        // Gives the main thread time to enter the close before the block begins to save, which is
        // the overlap being tested.
        QThread::msleep(100);
        auto ev = newEvent(bg, QStringLiteral("Saved during close"), 1, 2);
        ev->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(bg->objectWithID(calendarID)));
        bg->saveChanges();
    });
    // Waits without processing events, so no merge can slip in before the close. The flag makes
    // sure that the block is already under way when the close begins.
    while (!started)
        QThread::msleep(1);
    KRCalCalendarStore::closePersistentStore();
    EXPECT_FALSE(KRCalCalendarStore::persistentStoreIsOpen());
    EXPECT_FALSE(KRCalCalendarStore::IsSaving());
    // A fetch on the closed store answers at once with nothing.
    bool called = false;
    const QString token = store->fetchEventsAndOccurrencesInBackgroundForFetchRequest(
        store->eventFetchRequestWithStartDate(0, 1e9), [&](const ObjectList& list) {
            called = true;
            EXPECT_TRUE(list.empty());
        });
    // Checked without turning the event loop, so the block must have been called before the fetch
    // returned. There is nothing left to cancel, hence the empty token.
    EXPECT_TRUE(called);
    EXPECT_TRUE(token.isEmpty());
    KRCalCalendarStore::reopenPersistentStore();
    EXPECT_TRUE(KRCalCalendarStore::persistentStoreIsOpen());
    auto request = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"));
    request->setPredicateFormat(QStringLiteral("title == %@"), {QStringLiteral("Saved during close")});
    // The event is found after reopening, so the close let the running save reach the file instead
    // of cutting it off.
    EXPECT_EQ(store->countOfObjectsForFetchRequest(request), 1);
}

// A synchronous view fetch on the main thread while a background block saves: the block's merge
// waits for the main thread while the fetch's reads wait behind the block.
TEST_F(StoreFixture, ASynchronousViewFetchOnTheMainThreadLetsABackgroundSaveMerge)
{
    const ObjectID calendarID = calendar->objectID();
    std::atomic<bool> saved{false};
    const auto fetchQueue = KRCalCalendarStore::Internals::fetchQueue(*store);
    ASSERT_TRUE(fetchQueue);
    store->performBlock([&](KRCalCalendarStore* bg) {
        // Holds the background block until the main thread's fetch has put an operation into the
        // queue, so that the two really overlap. The limit of 5000 rounds ends the wait even if no
        // operation turns up.
        for (int i = 0; i < 5000 && fetchQueue->operations().empty(); ++i)
            QThread::msleep(1);
        auto ev = newEvent(bg, QStringLiteral("Saved during a view fetch"), 100, 200);
        ev->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(bg->objectWithID(calendarID)));
        EXPECT_FALSE(bg->saveChanges().isError());
        saved = true;
    });
    const auto found = KRCalCalendarStore::Internals::vqEventsAndOccurrencesWithFetchRequest(*store, store->eventFetchRequestWithStartDate(0, 1e9));
    // Read right after the fetch returns: the block had finished its save by then, although the
    // main thread was occupied by the fetch the whole time.
    EXPECT_TRUE(saved);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const auto& e) { return e->startTime == 100; }));
}

TEST_F(StoreFixture, FailedCountGivesZeroAndFailedBackgroundFetchStillFinishes)
{
    // The predicate names a key the entity does not have, so the request can be built but fails
    // once it is carried out.
    auto bad = std::make_shared<KRFetchRequest>(QStringLiteral("KRCalEvent"));
    bad->setPredicateFormat(QStringLiteral("noSuchKey == 1"));
    EXPECT_EQ(store->countOfObjectsForFetchRequest(bad), 0);

    bool finished = false;
    const QString token = store->fetchObjectsInBackgroundForFetchRequest(bad, [&](const ObjectList& list) {
        finished = true;
        EXPECT_TRUE(list.empty());
    });
    // Starting the fetch succeeds, and the failure shows only later, as an empty list handed to
    // the block. A caller waiting for that block is therefore not left hanging.
    EXPECT_FALSE(token.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_FALSE(KRCalCalendarStore::Internals::isFetchTokenActive(*store, token));

    // A cancelled fetch never calls its block.
    bool cancelledCalled = false;
    const QString other = store->fetchObjectsInBackgroundForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent")),
                                                                         [&](const ObjectList&) { cancelledCalled = true; });
    // Cancelled before the main thread has processed another event, so the answer cannot have been
    // delivered yet.
    store->cancelFetchRequest(other);
    // A condition that is never true makes this a plain wait of 200 ms, during which a wrongly
    // kept block would get its chance to run.
    spinUntil([] { return false; }, 200);
    EXPECT_FALSE(cancelledCalled);
}

TEST_F(StoreFixture, CountWaitingForAnotherStoresSaveLeavesItsStateAlone)
{
    auto& gate = StoreRuntime::shared()->saveGate();
    // Holds the gate in the name of another store, so that the count meets a save that is not its
    // own. The state is copied before and after to show that the count neither restarts the clock
    // nor takes over the store type.
    gate.TEST_hold(KRCalCalendarStore::StoreTypeOther);
    const SaveGate::State held = gate.state();
    EXPECT_GE(store->countOfObjectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"))), 1);
    const SaveGate::State after = gate.state();
    EXPECT_EQ(after.startTime, held.startTime);
    EXPECT_EQ(after.storeType, int(KRCalCalendarStore::StoreTypeOther));
    // The gate is shared by the whole process. Left held, it would stand in the way of the save in
    // the next test's SetUp.
    gate.leave();
}

TEST_F(StoreFixture, BlocksSentToOtherStoresAreDropped)
{
    // A second store over the same coordinator, so it differs from the default store only in its
    // context.
    auto other = std::make_unique<KRCalCalendarStore>(std::make_shared<ManagedObjectContext>(KRCalCalendarStore::persistentStoreCoordinator()));
    bool ran = false;
    other->performBlock([&](KRCalCalendarStore*) { ran = true; });
    other->performBlockAndWait([&](KRCalCalendarStore*) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(KRCalCalendarStore::storeReferenceForContext(nullptr), nullptr);
    // The lookup goes from context to store and holds until the reference is invalidated, after
    // which the same context gives null.
    EXPECT_EQ(KRCalCalendarStore::storeReferenceForContext(other->managedObjectContext()), other.get());
    other->invalidateStoreReference();
    EXPECT_EQ(KRCalCalendarStore::storeReferenceForContext(other->managedObjectContext()), nullptr);
}

// One save at a time: a save waits for another store's save however long it takes, and past the
// gate's limit it fails with an error instead of running beside it, its changes kept for the next.
TEST_F(StoreFixture, ASaveWaitsForAnotherStoresSaveAndNeverRunsBesideIt)
{
    auto& gate = StoreRuntime::shared()->saveGate();
    auto holdGate = [&gate] { gate.TEST_hold(KRCalCalendarStore::StoreTypeOther); };
    auto openGate = [&gate] { gate.leave(); };
    // Asks a block store, which reads through a context of its own. A title that is merely pending
    // in the default store's context is therefore not found, only one that was written.
    auto titleInFile = [&](const QString& title) {
        bool found = false;
        store->performBlockAndWait([&](KRCalCalendarStore* block) {
            found = !block->fetchObjects<KRCalCalendar>(QStringLiteral("title == %@"), {title}).empty();
        });
        return found;
    };

    holdGate();
    std::atomic<bool> otherEnded{false};
    std::thread other([&] {
        QThread::msleep(300);
        // Set before the gate opens. Were it set afterwards, the waiting save could return first
        // and the check on the flag would fail by chance.
        otherEnded = true;
        openGate();
    });
    calendar->setTitle(QStringLiteral("Waited"));
    EXPECT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(otherEnded) << "the save ran while the other one did";
    other.join();
    EXPECT_TRUE(titleInFile(QStringLiteral("Waited")));

    // The limit belongs to the shared gate, so it is remembered here and put back right after the
    // refused save, before any check or later save depends on it.
    const int limit = gate.timeoutMs();
    gate.setTimeoutMs(200);
    holdGate();
    calendar->setTitle(QStringLiteral("Refused"));
    // Nobody opens the gate this time, so the wait runs its full 200 ms and ends in the timeout
    // error.
    const objectstore::Error refused = store->saveChanges();
    gate.setTimeoutMs(limit);
    EXPECT_EQ(refused.code, objectstore::PersistentStoreTimeoutError);
    EXPECT_TRUE(store->hasChanges());
    openGate();
    // The file still holds the earlier title, so the refused save wrote nothing. The change waits
    // in the context, and the next save writes it without the title being set again.
    EXPECT_FALSE(titleInFile(QStringLiteral("Refused")));
    EXPECT_TRUE(titleInFile(QStringLiteral("Waited")));
    EXPECT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(titleInFile(QStringLiteral("Refused")));
}
