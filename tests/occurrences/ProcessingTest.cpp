// The processing of event fetches around the cache: windowless requests, cancelled tokens, saves
// of other stores, a system calendar that never answers, pre-expansion and the cache reset.
#include "OccurrenceFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRCalEvent.h"
#include "model/KRTag.h"
#include "objectstore/Sqlite.h"
#include "store/SaveGate.h"
#include "store/StoreRuntime.h"
#include "store/StoreNeighbours.h"
#include "store/StoreServices.h"
#include "store/KRCalCalendarStoreImpl.h"

using namespace occtest;
using objectstore::ObjectList;

namespace {

// Tests that swap process-wide hooks and limits for their own. TearDown puts these back, so a test
// can leave them changed even when an ASSERT ends it early.
class ProcessingTest : public OccurrenceFixture {
protected:
    void TearDown() override
    {
        // The hooks go first, so the base teardown runs without the test's lambdas, which may
        // refer to locals already gone.
        StoreNeighbours::get().fetchSystemEvents = nullptr;
        StoreServices::reset();
        calstore::TEST_setSystemEventsWaitSeconds(30);
        OccurrenceFixture::TearDown();
    }
    // Marks a save of another kind of store as running while the guard lives.
    struct OtherStoreSaving {
        // Holding the gate in the constructor and leaving it in the destructor ties the pretended
        // save to a scope, so a failing check cannot leave the gate held for later tests.
        OtherStoreSaving() { StoreRuntime::shared()->saveGate().TEST_hold(KRCalCalendarStore::StoreTypeOther); }
        ~OtherStoreSaving() { StoreRuntime::shared()->saveGate().leave(); }
    };
};

} // namespace

TEST_F(ProcessingTest, RequestWithoutWindowDatesReturnsTheFoundEventsAndEnds)
{
    auto root = series(QStringLiteral("Windowless"), local(2025, 1, 1, 9), kHour, 0);
    auto request = store->eventFetchRequestWithStartDate(local(2025, 1, 1), local(2025, 1, 10));
    // One missing bound is enough: the start date stays set, and the request still counts as
    // having no window.
    request->eventPredicateEndDate = platform::noDateTime;
    const auto found = store->eventsAndOccurrencesForFetchRequest(request);
    EXPECT_EQ(startsOf(found, *root).size(), 1u) << "the root alone, unexpanded";
    EXPECT_TRUE(rowStarts(*root).empty());

    bool called = false;
    // The background path must end as well: the callback comes and the token is no longer active,
    // although nothing was expanded.
    const QString token = store->fetchEventsAndOccurrencesInBackgroundForFetchRequest(request, [&](const ObjectList&) { called = true; });
    ASSERT_TRUE(spinUntil([&] { return called; }));
    EXPECT_FALSE(KRCalCalendarStore::Internals::isFetchTokenActive(*store, token));
}

TEST_F(ProcessingTest, BackgroundFetchDeliversOnceAndACancelledOneNever)
{
    auto root = series(QStringLiteral("Background"), local(2025, 2, 3, 9), kHour, 0);
    // Twice: first expanding, then from the cached rows (asynchronous row fetches).
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int calls = 0;
        ObjectList got;
        const QString token = store->fetchEventsAndOccurrencesInBackgroundForFetchRequest(
            store->eventFetchRequestWithStartDate(local(2025, 2, 3), local(2025, 2, 10)), [&](const ObjectList& list) {
                ++calls;
                got = list;
            });
        ASSERT_FALSE(token.isEmpty());
        ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
        // The condition stays false, so this just keeps the event loop running for 100 ms, time
        // for a wrong second delivery to arrive and be counted.
        spinUntil([] { return false; }, 100);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(texts(startsOf(got, *root)), texts(libicalStarts(QStringLiteral("FREQ=DAILY"), local(2025, 2, 3, 9), local(2025, 2, 3), local(2025, 2, 10))));
        // A finished fetch gives up its token by itself, without cancelFetchRequest(), and leaves
        // no unsaved rows behind.
        EXPECT_FALSE(KRCalCalendarStore::Internals::isFetchTokenActive(*store, token));
        EXPECT_FALSE(store->hasChanges());
    }
    // Cancelled at once, and cancelled after the exceptions arrived.
    for (int delayMs : {0, 30}) {
        bool called = false;
        const QString token = store->fetchEventsAndOccurrencesInBackgroundForFetchRequest(
            store->eventFetchRequestWithStartDate(local(2025, 4, 1), local(2025, 4, 30)), [&](const ObjectList&) { called = true; });
        spinUntil([] { return false; }, delayMs);
        store->cancelFetchRequest(token);
        // The wait gives a stray callback time to show itself. It must not come later either, as
        // the lambda refers to a flag that ends with this pass of the loop.
        spinUntil([] { return false; }, 300);
        EXPECT_FALSE(called) << delayMs;
    }
}

TEST_F(ProcessingTest, SynchronousFetchAnswersWhileAnotherStoreSaves)
{
    auto root = series(QStringLiteral("During a save"), local(2025, 3, 3, 9), kHour, 0);
    ObjectList found;
    {
        OtherStoreSaving saving;
        // Starts on 3 to 9 March at 09:00 make seven; the window closes at midnight before the one
        // on the 10th.
        found = fetch(local(2025, 3, 3), local(2025, 3, 10));
        EXPECT_EQ(startsOf(found, *root).size(), 7u) << "results come back at once";
        EXPECT_TRUE(store->hasChanges()) << "the rows wait for the other save";
    }
    // With the guard gone the held-back save can run, but through the event loop, hence the wait.
    // Six rows remain for seven starts, as the root stands for the first.
    ASSERT_TRUE(spinUntil([&] { return !store->hasChanges(); }));
    EXPECT_EQ(rowStarts(*root).size(), 6u);
}

TEST_F(ProcessingTest, SystemCalendarThatNeverAnswersDoesNotStallFetches)
{
    StoreServices services;
    services.enabledEvents = [] { return true; };
    StoreServices::install(services);
    // Takes the request and drops the callback, so the fetch can finish just by giving up its
    // wait.
    StoreNeighbours::get().fetchSystemEvents = [](double, double, const ObjectList*, KRCalCalendarStore*, const std::shared_ptr<KRCalTemporaryCalendarStore>&, bool,
                                                  std::function<void(const ObjectList&)>) {};
    // 0.2 s in place of the usual 30 keeps the wait well inside the 5 s allowed below.
    calstore::TEST_setSystemEventsWaitSeconds(0.2);
    auto root = series(QStringLiteral("Stalled"), local(2025, 5, 5, 9), kHour, 0);
    bool called = false;
    ObjectList got;
    store->fetchEventsAndOccurrencesInBackgroundForFetchRequest(store->eventFetchRequestWithStartDate(local(2025, 5, 5), local(2025, 5, 7)),
                                                                [&](const ObjectList& list) {
                                                                    called = true;
                                                                    got = list;
                                                                });
    ASSERT_TRUE(spinUntil([&] { return called; }, 5000));
    // The store's own events, here 5 and 6 May, are delivered although the system's part never
    // came.
    EXPECT_EQ(startsOf(got, *root).size(), 2u);
}

TEST_F(ProcessingTest, ResetOccurrenceCacheAnnouncesOnlyOnTheDefaultStore)
{
    auto root = series(QStringLiteral("Reset"), local(2025, 6, 2, 9), kHour, 0, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(5));
    // Fills the cache first: five starts from 2 to 6 June, the root for one of them, so there are
    // rows for the reset to remove.
    fetch(local(2025, 6, 1), local(2025, 6, 30));
    ASSERT_FALSE(rowStarts(*root).empty());
    QStringList sent;
    StoreServices services;
    services.sendToMainApplication = [&](const QString& call) { sent << call; };
    StoreServices::install(services);
    int refreshed = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Counts the announcements in this process, while sent above collects those meant for the main
    // application. Both are checked straight after the reset, so they have to go out before it
    // returns.
    const auto observer = center.addObserver(DatabaseRefreshedNotification, nullptr, [&](const platform::Notification&) { ++refreshed; });

    store->resetOccurrenceCache();
    ASSERT_TRUE(root->recurrenceRule()->recurrenceEnd().has_value()) << "the reset re-reads the rule; its end stays";
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(sent, QStringList{kXPCDatabaseRefreshed});
    EXPECT_TRUE(rowStarts(*root).empty());
    EXPECT_TRUE(platform::isNoDate(root->occurrenceCacheStartTime()));
    // Another store over the same file: nothing is announced.
    {
        // A second store with a context of its own on the same coordinator. Its reset reaches the
        // same saved series, so the checks below also make sure that the first store's rule and
        // end survive it.
        KRCalCalendarStore other(std::make_shared<objectstore::ManagedObjectContext>(KRCalCalendarStore::persistentStoreCoordinator()));
        other.resetOccurrenceCache();
    }
    // The observer is removed after the second reset, so that an unwanted notice from it would
    // still have been counted; it may not outlive the counter it refers to.
    center.removeObserver(observer);
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(sent.size(), 1);
    ASSERT_TRUE(root->recurrenceRule());
    EXPECT_FALSE(root->recurrenceRule()->isDeleted());
    const auto end = root->recurrenceRule()->recurrenceEnd();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->occurrenceCount(), 5);
    // The count of 5 holds after both resets: libical and the refilled cache must name the same
    // five days.
    EXPECT_EQ(texts(startsOf(fetch(local(2025, 6, 1), local(2025, 6, 30)), *root)),
              texts(libicalStarts(QStringLiteral("FREQ=DAILY;COUNT=5"), local(2025, 6, 2, 9), local(2025, 6, 1), local(2025, 6, 30))))
        << "filled again by the next fetch";
}

TEST_F(ProcessingTest, PreExpansionOfMoreThan75EventsMarksTheStoreForAnalyze)
{
    // 75 and 76 stand on either side of the limit. The flag is cleared at the start of each pass,
    // or one left set earlier would hide the result.
    for (int count : {75, 76}) {
        SCOPED_TRACE(count);
        calstore::_markDatabaseAsAnalyzed();
        ASSERT_FALSE(calstore::_databaseNeedsToBeAnalyzed());
        ObjectList inserted;
        for (int i = 0; i < count; ++i) {
            auto ev = newEvent(store, QStringLiteral("Pre %1").arg(i), local(2025, 9, 1, 8) + i * 60, local(2025, 9, 1, 9) + i * 60);
            auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
            rule->setRecurrenceType(1);
            rule->setInterval(1);
            ev->setRecurrenceRule(rule, true);
            inserted.push_back(ev);
        }
        ASSERT_FALSE(store->saveChanges().isError());
        // The notice is built by hand with the saved events as its inserted objects, so the
        // expansion gets exactly count events.
        platform::Notification n{KRCalendarStoreChangedNotification, store, {{NSInsertedObjectsKey, QVariant(objectstore::objectVariantList(inserted))}}};
        store->CacheExpansionForNewEventsFromNotification(n, local(2025, 9, 1), local(2025, 10, 1));
        // The expansion runs on the store's queue behind other work: a generous limit under load.
        ASSERT_TRUE(spinUntil([&] { return !platform::isNoDate(std::dynamic_pointer_cast<KRCalEvent>(inserted.back())->occurrenceCacheEndTime()); }, 60000));
        // Read once the last inserted event has a cache end, the sign used here that the queued
        // expansion has got through the batch.
        EXPECT_EQ(calstore::_databaseNeedsToBeAnalyzed(), count > 75);
    }
}

// A window fetch prefetches no lists: the first read of one reads it for every event of the same
// fetch (singles, rows), so reading all tags stays a few queries and gives each its own.
TEST_F(ProcessingTest, ListsOfAWindowAreReadTogetherAtFirstUse)
{
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("Work"));
    auto tagged = newEvent(store, QStringLiteral("Tagged"), local(2025, 3, 3, 9), local(2025, 3, 3, 10));
    tagged->setCalendar(calendar);
    tagged->setTags({tag});
    auto plain = newEvent(store, QStringLiteral("Plain"), local(2025, 3, 4, 9), local(2025, 3, 4, 10));
    plain->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    auto root = series(QStringLiteral("Daily"), local(2025, 3, 1, 9), kHour, 0);
    root->setTags({tag});
    ASSERT_FALSE(store->saveChanges().isError());
    fetch(local(2025, 3, 1), local(2025, 3, 31)); // makes the rows
    // Drops the loaded objects, so the next fetch starts with no tag list in memory. The pointers
    // from before are not used again, which is why the loop below tells events apart by title.
    store->managedObjectContext()->reset();

    const ObjectList found = fetch(local(2025, 3, 1), local(2025, 3, 31));
    // Taken after the fetch, so the difference counts the statements of reading tags and not those
    // of finding the events.
    const quint64 before = objectstore::sql::TEST_statementsHandedOut();
    int rows = 0;
    for (const auto& o : found) {
        auto e = std::dynamic_pointer_cast<KRCalEvent>(o);
        ASSERT_TRUE(e);
        // Read for each event found, the store's own included, so the statement count covers the
        // full list.
        const auto tags = e->tags();
        if (e->title() == QStringLiteral("Plain"))
            EXPECT_TRUE(tags.empty());
        if (e->title() != QStringLiteral("Tagged") && e->title() != QStringLiteral("Daily"))
            continue; // the plain one, the store's own
        rows += dynamic_cast<KRCalEventOccurrence*>(e.get()) ? 1 : 0;
        ASSERT_EQ(tags.size(), 1u) << e->title().toStdString();
        EXPECT_EQ(tags.front()->title(), QStringLiteral("Work"));
    }
    EXPECT_EQ(rows, 29); // 2 to 30 March: the root stands for the 1st, the 31st starts after the window
    // At least 32 events are read here: the root, its 29 rows and the two single ones. One query
    // per event would go far past six.
    EXPECT_LE(objectstore::sql::TEST_statementsHandedOut() - before, 6u) << "a list read per fetch, not per event";
}
