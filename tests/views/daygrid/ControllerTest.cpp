// The day-grid controller: loading, the merge rules for store changes, settings and day changes.
#include "GridFixture.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"

#include "model/KRCalCalendar.h"
#include "model/KRTag.h"
#include "viewobjects/VQCalendarItem.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "views/calendar/BaseCalendarViewController.h"

using namespace daygridtest;
using platform::TimeValue;

namespace {

class Controller : public GridFixture {};

// A grid controller that shows no tasks.
class NoTasksController : public KRDMonthGridViewController {
public:
    // Such a controller loads no tasks, and a change of a task setting gives it no reason to load
    // again.
    bool showTasksInCalendar() const override { return false; }
};

} // namespace

TEST_F(Controller, LoadsOnlyWhenAskedAndFilesItemsByDay)
{
    auto lunch = event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    auto trip = event(QStringLiteral("Trip"), local(2026, 1, 20), local(2026, 1, 22), true);
    auto pay = task(QStringLiteral("Pay rent"), local(2026, 1, 30, 9));
    // The window for January ends on 8 February, so the two April items are in the store but must
    // not show up in any dictionary.
    event(QStringLiteral("Next spring"), local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    task(QStringLiteral("Spring task"), local(2026, 4, 1, 9)); // beyond the window: no dictionary
    save();
    // Lets the fixture's controller deal with the save first, so that the load count taken later
    // covers the explicit load alone.
    spin();

    // Loading a view and setting its window fetches nothing.
    KRDMonthGridViewController fresh;
    // Asking for the view creates it. From here the grid has a size and a month, and still the
    // load count must stay at zero.
    auto* freshGrid = qobject_cast<KRDMonthGridView*>(fresh.view());
    ASSERT_NE(freshGrid, nullptr);
    freshGrid->resize(700, 600);
    freshGrid->setMonth(local(2026, 1, 15));
    spin();
    EXPECT_EQ(fresh.loadCount(), 0);
    EXPECT_FALSE(fresh.isCurrentlyFetchingDataForView(freshGrid));
    EXPECT_TRUE(freshGrid->eventsByID.isEmpty());
    // The flag stays set until a load delivers, which tells the delivery to replace what the view
    // holds. After load() it is cleared.
    EXPECT_TRUE(freshGrid->clearEventsOnNextViewUpdate);

    const int loads = controller->loadCount();
    load();
    EXPECT_EQ(controller->loadCount(), loads + 1);
    EXPECT_TRUE(grid->dataLoaded);
    EXPECT_FALSE(grid->clearEventsOnNextViewUpdate);
    // Compared as sets, because the order of the keys does not matter here.
    EXPECT_EQ(QSet<QString>(grid->eventsByID.keyBegin(), grid->eventsByID.keyEnd()), (QSet<QString>{key(lunch), key(trip)}));
    EXPECT_EQ(grid->tasksByID.keys(), QStringList{key(pay)});
    EXPECT_EQ(titlesOnDay(14), QStringList{QStringLiteral("Lunch")});
    // The trip is filed under each day it touches, with its last day, the 22nd, included.
    for (int day : {20, 21, 22})
        EXPECT_EQ(titlesOnDay(day), QStringList{QStringLiteral("Trip")}) << day;
    EXPECT_EQ(titlesOnDay(30), QStringList{QStringLiteral("Pay rent")});
    // Only the all-day event is profiled, across its three days of the grid.
    ASSERT_EQ(grid->allDayItemProfile.keys(), QStringList{key(trip)});
    const VQProfileEntry entry = grid->allDayItemProfile.value(key(trip));
    // The 20th to the 22nd are a Tuesday to a Thursday in one row of the grid. The end column is
    // inclusive, so three days give a difference of two.
    EXPECT_EQ(entry.endCol - entry.startingCol, 2);

    // A second load keys and files the same items (key texts kept from the first).
    load();
    EXPECT_EQ(QSet<QString>(grid->eventsByID.keyBegin(), grid->eventsByID.keyEnd()), (QSet<QString>{key(lunch), key(trip)}));
    EXPECT_EQ(grid->tasksByID.keys(), QStringList{key(pay)});
    EXPECT_EQ(titlesOnDay(14), QStringList{QStringLiteral("Lunch")});
    EXPECT_EQ(titlesOnDay(30), QStringList{QStringLiteral("Pay rent")});
    EXPECT_EQ(grid->allDayItemProfile.keys(), QStringList{key(trip)});

    // A load builds the task dictionaries into the arrays of those it replaces: a map still held
    // elsewhere is left whole, and refilled dictionaries equal a fresh controller's.
    const KRDCalendarView::ItemsByID held = grid->tasksByID;
    load();
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held.value(key(pay)).value(vqkeys::title).toString(), QStringLiteral("Pay rent"));
    EXPECT_EQ(held.value(key(pay)).size(), grid->tasksByID.value(key(pay)).size());
    pay->setTitle(QStringLiteral("Pay the rent"));
    // Moves the task from the 30th to the 29th as well as renaming it, so a refilled dictionary
    // has to replace both its texts and its day.
    pay->setEndTime(local(2026, 1, 29, 9));
    save();
    spin();
    // Loaded twice on purpose: the second load builds into the arrays of dictionaries that already
    // carry the new values.
    load();
    load();
    // This controller has loaded nothing so far, so its dictionaries are built from scratch and
    // serve as the measure.
    fresh.reloadAllData();
    ASSERT_TRUE(kr::test::waitFor([&] { return !fresh.isCurrentlyFetchingDataForView(freshGrid); }));
    QVariantMap refilled = grid->tasksByID.value(key(pay)).toMap(), built = freshGrid->tasksByID.value(key(pay)).toMap();
    // The IDs are held as pointers, and two controllers need not share the object. They are taken
    // out of both maps and compared by content, which leaves maps that can be compared as a whole.
    EXPECT_TRUE(refilled.take(vqkeys::corvaneID).value<CorvaneIDPtr>()->isEqual(*built.take(vqkeys::corvaneID).value<CorvaneIDPtr>()));
    EXPECT_EQ(refilled, built);
    EXPECT_EQ(grid->tasksByID.value(key(pay)).value(vqkeys::title).toString(), QStringLiteral("Pay the rent"));
    EXPECT_EQ(titlesOnDay(29), QStringList{QStringLiteral("Pay the rent")});
}

TEST_F(Controller, ACancelledFetchNeverDelivers)
{
    event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    save();
    spin();
    // Start from an empty view: the save's change was merged in.
    grid->eventsByID.clear();
    grid->eventDictionary.clear();
    controller->reloadAllData();
    // The fetch is under way when reloadAllData() returns, so its token can be read without
    // waiting. A copy is kept because the view's field changes with later fetches.
    const QString first = grid->activeEventFetchToken;
    ASSERT_FALSE(first.isEmpty());
    controller->cancelActiveFetches();
    EXPECT_FALSE(KRCalCalendarStore::Internals::isFetchTokenActive(*store, first));
    // Waits long enough for an answer to have come in, since its absence is what is being tested.
    spin(400);
    EXPECT_TRUE(grid->eventsByID.isEmpty());
    // The flag is still set, which shows that nothing was delivered, not even an empty result.
    EXPECT_TRUE(grid->clearEventsOnNextViewUpdate);

    // A reload cancels the running one; only the second delivers.
    controller->reloadAllData();
    const QString second = grid->activeEventFetchToken;
    controller->reloadAllData();
    // The token of the replaced fetch is dead as soon as the second reload returns, before either
    // could have delivered.
    EXPECT_FALSE(KRCalCalendarStore::Internals::isFetchTokenActive(*store, second));
    ASSERT_TRUE(kr::test::waitFor([&] { return !controller->isCurrentlyFetchingDataForView(grid); }));
    // One event: the fetch that was left running brought it, and it was not filed twice.
    EXPECT_EQ(grid->eventsByID.size(), 1);
}

// Controllers destroyed while their fetches run on the fetch queue, after none to a few turns of
// the main queue, so the end falls before, during and after each hand-over: the answers reach
// nobody, every fetch still ends, and a live controller over the same store still loads.
TEST_F(Controller, AControllerDestroyedWhileItsFetchesRunIsSafe)
{
    // The number of turns is the round modulo 5, so 80 rounds try each of 0 to 4 turns sixteen
    // times.
    constexpr int kRounds = 80;
    // Days 5 to 24 give twenty events and twenty tasks, the numbers expected at the end.
    for (int day = 5; day < 25; ++day) {
        event(QStringLiteral("Meeting %1").arg(day), local(2026, 1, day, 9), local(2026, 1, day, 10));
        task(QStringLiteral("Task %1").arg(day), local(2026, 1, day, 17));
    }
    save();
    spin();
    for (int round = 0; round < kRounds; ++round) {
        auto doomed = std::make_unique<KRDMonthGridViewController>();
        auto* view = qobject_cast<KRDMonthGridView*>(doomed->view());
        ASSERT_NE(view, nullptr);
        view->setParent(&window);
        view->setGeometry(0, 0, 700, 600);
        view->setMonth(local(2026, 1, 15));
        doomed->reloadAllData();
        for (int turn = 0; turn < round % 5; ++turn)
            QCoreApplication::processEvents();
        // Destroys the controller without cancelling first; ending its fetches is left to the
        // destructor and the store.
        doomed.reset();
    }
    // A token that stayed active would mean a fetch that never ended. The limit is a generous
    // minute because 80 rounds of fetches may be queued, and the message names the tokens left
    // over.
    ASSERT_TRUE(kr::test::waitFor([&] { return KRCalCalendarStore::Internals::TEST_activeFetchTokens(*store).isEmpty(); }, 60000)) << KRCalCalendarStore::Internals::TEST_activeFetchTokens(*store).join(u' ').toStdString();
    load();
    EXPECT_EQ(grid->eventsByID.size(), 20);
    EXPECT_EQ(grid->tasksByID.size(), 20);
}

// A change set names an event whose row another writer (the main application over the same
// file) deleted before the view read it: the view loads what the file holds instead of failing
// in the middle of its merge.
TEST_F(Controller, AChangedEventAnotherWriterDeletedReloadsTheView)
{
    event(QStringLiteral("Kept"), local(2026, 1, 14, 9), local(2026, 1, 14, 10));
    auto gone = event(QStringLiteral("Gone"), local(2026, 1, 15, 9), local(2026, 1, 15, 10));
    save();
    load();
    ASSERT_EQ(grid->eventsByID.size(), 2);
    const int loads = controller->loadCount();

    // With the event's values still in memory, the merge could use them and would not notice that
    // the row has gone. Now it has to go to the file.
    store->managedObjectContext()->refreshObject(gone, false); // only its ID in memory now
    // A second context over the same coordinator plays the other writer. Its save does not go
    // through the store object, so the change notice is posted by hand below.
    objectstore::ManagedObjectContext other(KRCalCalendarStore::persistentStoreCoordinator());
    other.deleteObject(other.objectWithID(gone->objectID()));
    objectstore::Error error;
    ASSERT_TRUE(other.save(&error)) << error.description().toStdString();

    // The notice names the event as updated and lists no deletions, which is stale news: the row
    // it points to no longer exists.
    platform::NotificationCenter::defaultCenter().post(
        KRCalendarStoreChangedNotification, store,
        {{NSUpdatedObjectsKey, objectstore::objectVariantList({gone})}, {KRDeletedObjectIDsKey, QVariantList()}});
    // Both conditions are needed. The count goes up when a load starts, so it alone would let the
    // checks run before the data arrives.
    ASSERT_TRUE(kr::test::waitFor([&] { return controller->loadCount() > loads && !controller->isCurrentlyFetchingDataForView(grid); }));
    spin();
    EXPECT_EQ(grid->eventsByID.size(), 1);
    EXPECT_EQ(titlesOnDay(14), QStringList{QStringLiteral("Kept")});
    EXPECT_TRUE(titlesOnDay(15).isEmpty());
}

namespace {

struct MergeCase {
    const char* name;
    bool fullLoad;
};

} // namespace

// One store change per case against a loaded January grid: a full load, or a merge in place.
TEST_F(Controller, StoreChangesMergeOrReload)
{
    auto tagged = store->insertNewObjectOfType<KRTag>();
    tagged->setTitle(QStringLiteral("Errand"));
    auto dentist = event(QStringLiteral("Dentist"), local(2026, 1, 14, 9), local(2026, 1, 14, 10));
    auto lunch = event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    auto trip = event(QStringLiteral("Trip"), local(2026, 1, 20), local(2026, 1, 22), true);
    auto holiday = event(QStringLiteral("Holiday"), local(2026, 1, 27), local(2026, 1, 27), true);
    // The grid ends on 8 February, so this all-day event lies on the first day after it.
    auto later = event(QStringLiteral("After the grid"), local(2026, 2, 9), local(2026, 2, 9), true);
    auto meeting = event(QStringLiteral("Meeting"), local(2026, 1, 16, 9), local(2026, 1, 16, 10));
    auto unshown = store->insertNewObjectOfType<KRCalCalendar>();
    unshown->setTitle(QStringLiteral("Nothing shown"));
    save();
    load();
    // The cell that a merge on the 14th may mark for redrawing.
    const QRect day14 = grid->rectForTime(local(2026, 1, 14, 12));
    ASSERT_FALSE(day14.isEmpty());

    // A step runs its change, which the loop then saves. fullLoad tells whether the load count
    // must rise by one or stay, and check may be empty. The steps share one grid and build on each
    // other, so their order matters: the first check still needs the lunch that the last step
    // deletes.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool fullLoad;
        std::function<void()> check;
    };
    const std::vector<Step> steps = {
        {"renaming a timed one-day event", [&] { dentist->setTitle(QStringLiteral("Dentist (moved)")); }, false,
         [&] {
             // A merge files the changed event at the end of its day's list, so Dentist at 9:00
             // stands after Lunch at 12:00.
             EXPECT_EQ(titlesOnDay(14), (QStringList{QStringLiteral("Lunch"), QStringLiteral("Dentist (moved)")}));
             // Exactly one cell is marked, so a merge in place does not repaint the whole month.
             EXPECT_EQ(grid->pendingRedraw(), QRegion(day14));
         }},
        {"an all-day change inside the window", [&] { trip->setTitle(QStringLiteral("Road trip")); }, true, {}},
        {"an all-day change outside the window", [&] { later->setTitle(QStringLiteral("Still later")); }, false,
         [&] { EXPECT_FALSE(grid->eventsByID.contains(key(later))); }},
        {"a tag alone", [&] { tagged->setTitle(QStringLiteral("Errands")); }, false, {}},
        {"the title and colour of a calendar with shown events", [&] {
             // Two changes in one save arrive as one change set and cost a single load.
             calendar->setTitle(QStringLiteral("House"));
             calendar->setColor(QColor(Qt::darkGreen));
         }, true,
         [&] {
             // The calendar's title and colour are copied into each item's dictionary, so a shown
             // event has to be loaded again to pick them up. An unknown item gives an empty map
             // here and fails the comparisons.
             const QVariantMap shown = grid->calendarItemInfoForObjectID(key(dentist)).value_or(QVariantMap());
             EXPECT_EQ(shown.value(vqkeys::calendarTitle).toString(), QStringLiteral("House"));
             EXPECT_EQ(shown.value(vqkeys::itemColor).value<QColor>(), QColor(Qt::darkGreen));
         }},
        {"a calendar without shown events", [&] { unshown->setColor(QColor(Qt::red)); }, false, {}},
        {"a timed event made all-day", [&] { meeting->setIsAllDay(true); }, true, {}},
        {"deleting a profiled event", [&] { store->deleteObject(holiday); }, true,
         [&] { EXPECT_FALSE(grid->allDayItemProfile.contains(key(holiday))); }},
        {"a new timed event", [&] { event(QStringLiteral("Coffee"), local(2026, 1, 14, 15), local(2026, 1, 14, 16)); }, false,
         [&] { EXPECT_EQ(titlesOnDay(14).last(), QStringLiteral("Coffee")); }},
        {"deleting a timed event", [&] { store->deleteObject(lunch); }, false,
         [&] { EXPECT_FALSE(titlesOnDay(14).contains(QStringLiteral("Lunch"))); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Drops the regions left by the step before, so that the check sees this step's redraw
        // alone.
        grid->clearPendingRedraw();
        // Counted before the change, since saving may already start a load.
        const int loads = controller->loadCount();
        step.change();
        save();
        // Gives the change notice time to start a load. Without it the wait below could find no
        // fetch running and return at once.
        spin(100);
        ASSERT_TRUE(kr::test::waitFor([&] { return !controller->isCurrentlyFetchingDataForView(grid); }));
        spin();
        EXPECT_EQ(controller->loadCount(), loads + (step.fullLoad ? 1 : 0));
        if (step.check)
            step.check();
    }
    // Whatever the road, the state matches a fresh load.
    const auto merged = grid->eventDictionary;
    load();
    EXPECT_EQ(grid->eventDictionary, merged);
}

TEST_F(Controller, AChangeSetThatReloadsMergesNothingAndCancelsRunningFetches)
{
    auto trip = event(QStringLiteral("Trip"), local(2026, 1, 20), local(2026, 1, 22), true);
    save();
    load();
    auto coffee = event(QStringLiteral("Coffee"), local(2026, 1, 14, 15), local(2026, 1, 14, 16));
    trip->setTitle(QStringLiteral("Road trip"));
    save();
    // Started right after the save, so that a fetch is running when the change set is handed over.
    controller->reloadAllData();
    const QString running = grid->activeEventFetchToken;
    const int loads = controller->loadCount();

    // The change set mixes two kinds: the new timed event alone would be merged, but the all-day
    // change inside the window calls for a load. The load wins for the whole set.
    controller->reloadOrUpdateViewWithChanges(grid, {{NSUpdatedObjectsKey, objectstore::objectVariantList({trip})},
                                                     {NSInsertedObjectsKey, objectstore::objectVariantList({coffee})}});
    EXPECT_EQ(controller->loadCount(), loads + 1);
    EXPECT_FALSE(KRCalCalendarStore::Internals::isFetchTokenActive(*store, running));
    EXPECT_FALSE(grid->eventsByID.contains(key(coffee))); // not merged into the state being replaced
    ASSERT_TRUE(kr::test::waitFor([&] { return !controller->isCurrentlyFetchingDataForView(grid); }));
    // The new event arrives with the load itself, so leaving it out of the merge lost nothing.
    EXPECT_TRUE(grid->eventsByID.contains(key(coffee)));
}

TEST_F(Controller, TaskSettingsReloadOnlyAViewThatShowsTasks)
{
    task(QStringLiteral("Pay rent"), local(2026, 1, 30, 9));
    save();
    for (bool tasksShown : {true, false}) {
        SCOPED_TRACE(tasksShown);
        std::unique_ptr<KRDMonthGridViewController> other;
        // The second round puts a controller without tasks in the place of the fixture's, so that
        // load() and the checks work on it. The fixture's own waits in other until the swap back.
        if (!tasksShown) {
            other = std::make_unique<NoTasksController>();
            grid = qobject_cast<KRDMonthGridView*>(other->view());
            grid->resize(700, 600);
            grid->setMonth(local(2026, 1, 15));
            std::swap(other, controller);
        }
        load();
        EXPECT_EQ(grid->tasksByID.isEmpty(), !tasksShown);
        EXPECT_EQ(grid->taskDictionary.isEmpty(), !tasksShown);
        int loads = controller->loadCount();
        setSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, 0);
        spin(100);
        // The style of tasks does not matter to a view that shows none, so its count stays the
        // same.
        EXPECT_EQ(controller->loadCount(), loads + (tasksShown ? 1 : 0));
        loads = controller->loadCount();
        // Negates the current value, so this is a change whatever the setting was. It concerns
        // more than tasks and brings one load in both rounds.
        setSetting(KRDefaultKeys::KREventKitSupportOn, !settings().boolForKey(KRDefaultKeys::KREventKitSupportOn));
        spin(100);
        EXPECT_EQ(controller->loadCount(), loads + 1);
        setSetting(KRDefaultKeys::KREventKitSupportOn, !settings().boolForKey(KRDefaultKeys::KREventKitSupportOn));
        // Puts both settings back for the next round. These changes may start loads of their own,
        // so the wait follows before the controllers are swapped.
        setSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, 1);
        ASSERT_TRUE(kr::test::waitFor([&] { return !controller->isCurrentlyFetchingDataForView(grid); }));
        if (other)
            std::swap(other, controller);
    }
}

TEST_F(Controller, ADayChangeReloadsOnlyWhenTodayIsShown)
{
    struct Case {
        TimeValue now;
        bool reloads;
    };
    // The grid runs from 29 December to 8 February: 2 March lies outside it, while 20 January is
    // one of its days.
    for (const Case& c : {Case{local(2026, 3, 2, 0, 0, 1), false}, Case{local(2026, 1, 20, 0, 0, 1), true}}) {
        platform::Clock::set(c.now);
        spin(300); // the day change the clock set itself brings
        // Taken after the wait, so that the notice posted next is the one whose loads are counted.
        const int loads = controller->loadCount();
        platform::NotificationCenter::defaultCenter().post(NSCalendarDayChangedNotification);
        spin(100);
        EXPECT_EQ(controller->loadCount(), loads + (c.reloads ? 1 : 0));
    }
}

TEST_F(Controller, DataSourceAnswersOnlyForKnownItems)
{
    auto lunch = event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    auto stray = event(QStringLiteral("Stray"), local(2026, 5, 14, 12), local(2026, 5, 14, 13));
    save();
    load();
    // Three IDs go in and one dictionary comes out. The stray event is stored but lies in May,
    // outside what was loaded, and the last text is no ID at all. Both are left out without
    // spoiling the answer for the known item.
    const auto dictionaries = controller->calendarItemDictionariesForIDs({key(lunch), key(stray), QStringLiteral("not an id")});
    ASSERT_TRUE(dictionaries);
    ASSERT_EQ(dictionaries->size(), 1);
    EXPECT_TRUE(dictionaries->first().value(QStringLiteral("corvaneID")).value<CorvaneIDPtr>()->isEqual(*idOf(lunch)));

    // A deletion from the view redraws the item's days and forgets it.
    grid->clearPendingRedraw();
    // Takes the item off its day and out of the dictionary at once, with no wait for a load, and
    // marks just the cell it stood in.
    controller->calendarViewUpdateViewForDeletionOfIdentifier(*grid, key(lunch));
    EXPECT_FALSE(grid->eventsByID.contains(key(lunch)));
    EXPECT_TRUE(titlesOnDay(14).isEmpty());
    EXPECT_EQ(grid->pendingRedraw(), QRegion(grid->rectForTime(local(2026, 1, 14, 12))));
}

TEST_F(Controller, TheTabIsVisibleWhileItsViewIsOnScreen)
{
    KRDMonthGridViewController unloaded;
    EXPECT_FALSE(unloaded.isTabVisible());
    EXPECT_FALSE(unloaded.isViewLoaded()); // asking loads nothing
    EXPECT_TRUE(controller->isTabVisible());
    // Hiding the window hides the grid inside it, although nobody told the controller. The answer
    // follows what is really on screen.
    window.hide();
    EXPECT_FALSE(controller->isTabVisible());
}
