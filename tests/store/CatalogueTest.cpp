// The fetch-request catalogue on a real store: date windows for timed and all-day items across
// zones, recurring candidates, search patterns, filters, and the sync-record requests.
#include "StoreFixture.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRAbstractSyncInfo.h"
#include "common/date/NSDateExtensions.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/icu/IcuSupport.h"
#include "platform/time/Clock.h"
#include "support/TestClock.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QRegularExpression>

#include <unicode/gregocal.h>

using namespace objectstore;
using platform::TimeValue;

namespace {
// Stores the zone in the shared defaults and then resets the default zone. local() asks for the
// default zone on each call, so dates built after this are read in the new zone, while TimeValues
// already computed keep their instant.
void useZone(const QString& zone)
{
    KRDefaultKeys::sharedGroupDefaults().setObject(zone, QStringLiteral("KRTimeZoneSupport"));
    resetDefaultTimeZone();
}
// Turns a wall-clock time in the current default zone into an instant. In Tokyo, local(2024, 5, 1)
// is 15:00 UTC on 30 April; after a switch to New York the same call gives 04:00 UTC on 1 May.
TimeValue local(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    UErrorCode ec = U_ZERO_ERROR;
    auto tz = platform::icu_support::createTimeZone(platform::icu_support::defaultTimeZoneId());
    icu::GregorianCalendar cal(*tz, ec);
    // A new ICU calendar holds the current time, and set() with six fields leaves the milliseconds
    // alone. Without clear() two calls with the same arguments could differ by a fraction of a
    // second and the equality checks would fail.
    cal.clear();
    // ICU counts months from zero, so May is passed in as 5 and set as 4.
    cal.set(y, m - 1, d, h, mi, s);
    return platform::fromUDate(cal.getTime(ec));
}
QStringList titles(const ObjectList& list) { return sortedTitles(list); }
} // namespace

class CatalogueTest : public StoreFixture {
protected:
    // The old zone has to be read before useZone overwrites it, and the zone is set before the
    // base fixture runs so that its setup already works in Tokyo time. Tokyo is nine hours ahead
    // of UTC all year, so a mix-up of local and UTC days shows in the results.
    void SetUp() override
    {
        m_savedZone = KRDefaultKeys::sharedGroupDefaults().objectForKey(QStringLiteral("KRTimeZoneSupport"));
        useZone(QStringLiteral("Asia/Tokyo"));
        StoreFixture::SetUp();
    }
    void TearDown() override
    {
        // Leave the shared store as we found it.
        for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"), true)))
            store->deleteObject(o);
        // The deletions above are only pending until this save, so it has to come before the base
        // fixture is torn down.
        store->saveChanges();
        StoreFixture::TearDown();
        // The zone goes back last, so the cleanup still runs in the zone the test used. A test
        // that changed the zone again needs no cleanup of its own.
        KRDefaultKeys::sharedGroupDefaults().setObject(m_savedZone, QStringLiteral("KRTimeZoneSupport"));
        resetDefaultTimeZone();
    }
    // The defaults value as it was before SetUp; a QVariant can also hold the case where the key
    // had no value.
    QVariant m_savedZone;
};

// Two events lie on either side of a local midnight: one ends at 23:30 on 30 April, the other
// covers the whole of 1 May. Each window must pick the right one although the all-day event is
// compared by its floating form and the timed one by its instant.
TEST_F(CatalogueTest, DateWindowsCompareTimedItemsWithTheDatesAndAllDayItemsWithTheirFloatingForm)
{
    auto allDay = newEvent(store, QStringLiteral("May Day"), local(2024, 5, 1), local(2024, 5, 1, 23, 59, 59), true);
    allDay->setCalendar(calendar);
    auto lateEvening = newEvent(store, QStringLiteral("Late"), local(2024, 4, 30, 23, 0), local(2024, 4, 30, 23, 30));
    lateEvening->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());

    struct Case {
        TimeValue start, end;
        QStringList expected;
    };
    // In UTC both events start on 30 April, at 14:00 and 15:00, yet the one-day windows must tell
    // them apart. The last window opens one second after May Day ends and expects nothing.
    // Expected titles are listed in sorted order because titles() sorts.
    const Case cases[] = {
        {local(2024, 5, 1), local(2024, 5, 1, 23, 59, 59), {QStringLiteral("May Day")}},
        {local(2024, 4, 30), local(2024, 4, 30, 23, 59, 59), {QStringLiteral("Late")}},
        {local(2024, 4, 29), local(2024, 5, 2), {QStringLiteral("Late"), QStringLiteral("May Day")}},
        {local(2024, 5, 2), local(2024, 5, 3), {}},
    };
    for (const auto& c : cases) {
        auto r = store->eventFetchRequestWithStartDate(c.start, c.end);
        ASSERT_TRUE(r);
        // The request keeps the window exactly as it was passed in, not the floating dates used
        // for all-day items.
        EXPECT_EQ(r->eventPredicateStartDate, c.start);
        EXPECT_EQ(r->eventPredicateEndDate, c.end);
        EXPECT_EQ(titles(store->objectsForFetchRequest(r)), c.expected) << c.start;
    }
    // The same window asked in the background gives the same rows.
    ObjectList background;
    // Set after the list is copied, so once the wait below sees it the rows are ready to compare.
    bool done = false;
    store->fetchObjectsInBackgroundForFetchRequest(store->eventFetchRequestWithStartDate(local(2024, 4, 29), local(2024, 5, 2)),
                                                   [&](const ObjectList& l) {
                                                       background = l;
                                                       done = true;
                                                   });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(titles(background), (QStringList{QStringLiteral("Late"), QStringLiteral("May Day")}));
}

// The candidate request looks for series that may reach into the window, not for events lying in
// it. Daily's own event ended on 1 January 2023 but its rule has no end, so it counts for June
// 2024; Single lies inside the window on 3 June but has no rule, so it is left out.
TEST_F(CatalogueTest, PossibleOccurrencesFindOpenEndedSeriesOnly)
{
    // The check relies on a stored end date of the rule, so the test is skipped before inserting
    // anything when the model has no such attribute.
    if (!store->managedObjectContext()->persistentStoreCoordinator()->model()->entity(QStringLiteral("KRCalRecurrenceRule"))->attribute(QStringLiteral("endDate")))
        GTEST_SKIP() << "the recurrence rule has no stored end date yet";
    auto daily = newEvent(store, QStringLiteral("Daily"), local(2023, 1, 1, 9), local(2023, 1, 1, 10));
    daily->setCalendar(calendar);
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setDailyRecurrenceWithInterval(1, {});
    daily->setValue(objectVariant(rule), QStringLiteral("recurrenceRule"));
    auto single = newEvent(store, QStringLiteral("Single"), local(2024, 6, 3, 9), local(2024, 6, 3, 10));
    single->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    auto r = KRCalCalendarStore::Internals::eventFetchRequestWithPossibleOccurrencesBetween(*store, local(2024, 6, 1), local(2024, 6, 8), nullptr);
    EXPECT_EQ(titles(store->objectsForFetchRequest(r)), QStringList{QStringLiteral("Daily")});
    // A null calendar list means no restriction, as the request above shows by finding Daily. An
    // empty list means no calendars at all and has to match nothing, so the two must not be
    // treated alike.
    const ObjectList none;
    EXPECT_TRUE(store->objectsForFetchRequest(KRCalCalendarStore::Internals::eventFetchRequestWithPossibleOccurrencesBetween(*store, local(2024, 6, 1), local(2024, 6, 8), &none)).empty());
}

// Checks the pattern by itself first, then a search on the store with characters that have a
// meaning in regular expressions.
TEST_F(CatalogueTest, SearchPatternMatchesWholeWordsAndBothApostrophes)
{
    const QString pattern = KRCalCalendarStore::RegExForSearchString(QStringLiteral("it's"));
    // The apostrophe becomes a choice between the straight and the curly form, so typing either
    // finds both. The word boundary stands only in front: the term has to begin a word, but the
    // closing .* lets more text follow directly.
    EXPECT_EQ(pattern, QStringLiteral(".*\\bit('|('|\u2019))s.*"));
    // The whole title has to match, which is why the pattern carries .* at both ends. The case
    // option lets "it" match "It".
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern), QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(re.match(QStringLiteral("It\u2019s a party")).hasMatch());
    EXPECT_TRUE(re.match(QStringLiteral("it's late")).hasMatch());
    // Fails twice over: the "it" in "bits" does not start a word, and no apostrophe follows it.
    EXPECT_FALSE(re.match(QStringLiteral("bits and pieces")).hasMatch());

    for (const char* t : {"C++ (draft)", "Plan [A]", "Lunch"}) {
        auto ev = newEvent(store, QString::fromLatin1(t), local(2024, 6, 3, 9), local(2024, 6, 3, 10));
        ev->setCalendar(calendar);
    }
    store->saveChanges();
    // Taken as a pattern, "c++ (d" would have an unclosed group, so the text has to be escaped
    // before it is searched for. The lower-case c also shows that the search ignores case.
    auto r = KRCalCalendarStore::Internals::eventFetchRequestWithSearchString(*store, QStringLiteral("c++ (d"), local(2024, 6, 1), local(2024, 6, 8), false);
    EXPECT_EQ(titles(store->objectsForFetchRequest(r)), QStringList{QStringLiteral("C++ (draft)")});
    // The request holds the text as the user typed it, not the escaped pattern made from it.
    EXPECT_EQ(r->searchString, QStringLiteral("c++ (d"));
}

// A filter is one mixed list of tags and calendars, and the builder has to sort its members by
// kind into separate conditions. The checks read the predicate's text, so a change of wording
// there has to be carried over here.
TEST_F(CatalogueTest, FilterOfTagsAndCalendars)
{
    auto noTag = KRTag::NoTagUsingStore(store);
    ASSERT_TRUE(noTag);
    const ObjectList empty;
    // With a null or an empty filter there is nothing to filter by, so the builder returns no
    // request at all and callers have to check for that.
    EXPECT_FALSE(KRCalCalendarStore::Internals::taskAndNotefetchRequestForFilter(*store, nullptr));
    EXPECT_FALSE(KRCalCalendarStore::Internals::taskAndNotefetchRequestForFilter(*store, &empty));
    const ObjectList both{noTag, calendar};
    auto r = KRCalCalendarStore::Internals::noteFetchRequestForFilter(*store, &both);
    ASSERT_TRUE(r && r->predicate());
    EXPECT_TRUE(r->predicate()->format().contains(QStringLiteral("calendar IN")));
    // The "no tag" object is not looked up among an item's tags; it turns into a test that the
    // item has none.
    EXPECT_TRUE(r->predicate()->format().contains(QStringLiteral("tags.@count == 0")));
    const ObjectList onlyNoTag{noTag};
    auto t = KRCalCalendarStore::Internals::taskAndNotefetchRequestForFilter(*store, &onlyNoTag);
    ASSERT_TRUE(t && t->predicate());
    // With no calendar in the filter the calendar condition has to be dropped entirely, since IN
    // over an empty list would match nothing.
    EXPECT_FALSE(t->predicate()->format().contains(QStringLiteral("calendar")));
}

// One calendar is linked to two accounts and an event in it is changed by a store that ignores one
// of them. All flags are cleared first, so whatever is set at the end comes from that one change.
TEST_F(CatalogueTest, SavesFlagSyncRecordsExceptForIgnoredAccounts)
{
    auto google = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
    auto cloud = store->insertNewObjectOfType<KRSyncAccountCloud>();
    auto synced = store->insertNewObjectOfType<KRCalCalendar>();
    synced->addObject(google, QStringLiteral("syncAccounts"));
    synced->addObject(cloud, QStringLiteral("syncAccounts"));
    // The calendar and its accounts are saved before the event exists, so the save that adds the
    // event finds both links in place.
    ASSERT_FALSE(store->saveChanges().isError());
    auto ev = newEvent(store, QStringLiteral("Synced"), local(2024, 6, 3, 9), local(2024, 6, 3, 10));
    ev->setCalendar(synced);
    ASSERT_FALSE(store->saveChanges().isError());
    // No record is inserted by this test: saving an event in a linked calendar is what creates it.
    const auto records = store->objectsForFetchRequest(store->syncInfoFetchRequestForObjectsOfType(QStringLiteral("KRCalEvent"), google));
    ASSERT_FALSE(records.empty());
    // This request is not limited to one type, unlike the one above, so it also clears records
    // that belong to other objects than the event.
    for (const auto& rec : store->objectsForFetchRequest(KRCalCalendarStore::Internals::syncInfoFetchRequestForAccount(*store, google)))
        rec->setValue(false, QStringLiteral("needsSync"));
    for (const auto& rec : store->objectsForFetchRequest(KRCalCalendarStore::Internals::syncInfoFetchRequestForAccount(*store, cloud)))
        rec->setValue(false, QStringLiteral("needsSync"));
    ASSERT_FALSE(store->saveChanges().isError());

    // A background store of Google's own sync changes the event: only the other account's
    // records are flagged.
    const ObjectID eventID = ev->objectID();
    // Managed objects belong to their own context, so only the IDs go into the background block,
    // and the event is looked up again there.
    const ObjectID googleID = google->objectID();
    // The call waits for the block to finish, so capturing locals by reference is fine and the
    // counts below see the saved rename.
    store->performBlockAndWait([&](KRCalCalendarStore* bg) {
        bg->setSyncAccountsToIgnoreObjectIds({googleID});
        bg->objectWithID(eventID)->setValue(QStringLiteral("Renamed by sync"), QStringLiteral("title"));
        // A failing ASSERT inside the lambda leaves only the lambda; the test itself goes on to
        // the counts below.
        ASSERT_FALSE(bg->saveChanges().isError());
    });
    // Counts the account's event records that are waiting to be sent. Records of the calendar are
    // not included, so the one changed event gives at most one per record.
    auto flagged = [&](const ObjectPtr& account) {
        int n = 0;
        for (const auto& rec : store->objectsForFetchRequest(store->syncInfoFetchRequestForObjectsOfType(QStringLiteral("KRCalEvent"), account)))
            n += rec->boolForKey(QStringLiteral("needsSync")) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(flagged(google), 0);
    EXPECT_EQ(flagged(cloud), 1);
    // Projects share the record class of tasks, and a class name that is not known falls back to
    // the abstract base instead of an empty name.
    EXPECT_EQ(KRCalCalendarStore::syncInfoClassForClass(QStringLiteral("KRProject")), QStringLiteral("KRCalTaskSyncInfo"));
    EXPECT_EQ(KRCalCalendarStore::syncInfoClassForClass(QStringLiteral("NoSuchClass")), QStringLiteral("KRAbstractSyncInfo"));
    // An empty list of types gives no request rather than one that matches everything.
    EXPECT_FALSE(store->syncInfoFetchRequestForChangedObjectsOfTypes({}, google));
}

// Uses an open parent, a checklist item under it and a completed task. The first checks look for
// single titles instead of comparing whole lists, since the shared store may hold tasks from
// elsewhere.
TEST_F(CatalogueTest, TaskRequestsLeaveChecklistItemsOutAndKeepCompletedOnesWhenAsked)
{
    auto parent = store->insertNewObjectOfType<KRCalTask>();
    parent->setValue(QStringLiteral("Parent"), QStringLiteral("title"));
    auto item = store->insertNewObjectOfType<KRCalTask>();
    item->setValue(QStringLiteral("Checklist item"), QStringLiteral("title"));
    // Type 1 together with a parent task makes this a checklist item, which ordinary task requests
    // leave out.
    item->setValue(1, QStringLiteral("typeInteger"));
    item->setValue(objectVariant(parent), QStringLiteral("parentTask"));
    auto done = store->insertNewObjectOfType<KRCalTask>();
    done->setValue(QStringLiteral("Done"), QStringLiteral("title"));
    done->setValue(local(2024, 6, 3, 12), QStringLiteral("completedDate"));
    ASSERT_FALSE(store->saveChanges().isError());

    const QStringList open = titles(store->objectsForFetchRequest(store->taskFetchRequestWithTasksInCalendars(nullptr, false)));
    EXPECT_TRUE(open.contains(QStringLiteral("Parent")));
    EXPECT_FALSE(open.contains(QStringLiteral("Checklist item")));
    EXPECT_FALSE(open.contains(QStringLiteral("Done")));
    // Noon on 3 June lies between the two midnights that bound the window, so the task left out of
    // the open list above turns up here.
    EXPECT_EQ(titles(store->objectsForFetchRequest(store->taskFetchRequestWithTasksCompletedBetween(local(2024, 6, 3), local(2024, 6, 4), nullptr))),
              QStringList{QStringLiteral("Done")});
    // Asking by parent is the way to reach checklist items, so this request must not carry the
    // condition that hides them.
    EXPECT_EQ(titles(store->objectsForFetchRequest(KRCalCalendarStore::Internals::taskFetchRequestWithParent(*store, parent))), QStringList{QStringLiteral("Checklist item")});
    // Every task builder makes a request that runs.
    const TimeValue a = local(2024, 6, 1), b = local(2024, 6, 8);
    for (const auto& r : {store->taskFetchRequestWithTasksInProgressBetween(a, b, true, nullptr), KRCalCalendarStore::Internals::taskFetchRequestWithTasksInProgressOnDate(*store, a, false, nullptr),
                          store->taskFetchRequestWithTasksStartingBetween(a, b, nullptr), store->taskFetchRequestWithTasksDueBefore(b, false, nullptr),
                          store->taskFetchRequestWithTasksUndatedWithCalendars(nullptr, true), store->taskFetchRequestWithTasksCompletedSince(NSDateExtensions::distantPast, nullptr),
                          store->taskFetchRequestForCalendarViewsShowingTasksBetween(a, b), KRCalCalendarStore::Internals::taskFetchRequestWithSearchString(*store, QStringLiteral("par"), true, true),
                          store->taskFetchRequestWithAction(2, false), store->taskFetchRequestForTasksHavingAContextIncludingCompleted(false)}) {
        ASSERT_TRUE(r);
        // Executing on the context directly hands back the error, so a predicate that cannot be
        // run is reported with its text. The rows themselves are not looked at here.
        auto ctx = store->managedObjectContext();
        Error err;
        ctx->executeFetchRequest(*r, &err);
        EXPECT_FALSE(err.isError()) << r->predicate()->format().toStdString() << " " << err.description().toStdString();
    }
    // The term "par" is only the beginning of "Parent", so a task search has to accept part of a
    // word.
    EXPECT_EQ(titles(store->objectsForFetchRequest(KRCalCalendarStore::Internals::taskFetchRequestWithSearchString(*store, QStringLiteral("par"), false, true))),
              QStringList{QStringLiteral("Parent")});
    // TearDown of this class deletes events only, so tasks have to be removed by the test that
    // made them.
    store->deleteObjects({item, parent, done});
    store->saveChanges();
}

// The tasks the calendar views show in a window: those spanning part of it, from today on those
// without a start due in or after it, the overdue ones while the window holds today, those with a
// start and no due date, and those completed in it. The file's answer and the predicate's own
// test in memory agree.
TEST_F(CatalogueTest, TasksInProgressInPastPresentAndFutureWindows)
{
    kr::test::ClockRestorer clock;
    // Noon on 10 June falls inside the first window below, before the second and after the third.
    // Which tasks are shown depends on that, so the real clock must not be used.
    platform::Clock::set(local(2024, 6, 10, 12));
    struct Made {
        const char* title;
        TimeValue start, due, completed;
    };
    const TimeValue none = platform::noDateTime;
    // Each row stands for one reason to be shown or left out. A date of none is never passed to a
    // setter, so that field stays unset on the task.
    const Made made[] = {
        {"Due in the window", none, local(2024, 6, 12, 12), none},
        {"Due later, no start", none, local(2024, 8, 1, 12), none},
        {"Overdue", none, local(2024, 5, 20, 12), none},
        {"Spanning", local(2024, 6, 1, 9), local(2024, 6, 20, 12), none},
        {"Starts later", local(2024, 6, 20, 9), local(2024, 6, 25, 12), none},
        {"Start only", local(2024, 6, 5, 9), none, none},
        {"Done in the window", none, local(2024, 5, 1, 12), local(2024, 6, 4, 12)},
        {"Done long ago", none, local(2024, 4, 1, 12), local(2024, 4, 2, 12)},
        {"In the past window", local(2024, 5, 2, 9), local(2024, 5, 5, 12), none},
    };
    ObjectList tasks;
    for (const auto& m : made) {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setValue(QString::fromLatin1(m.title), QStringLiteral("title"));
        if (!platform::isNoDate(m.start))
            t->setStartTime(m.start);
        if (!platform::isNoDate(m.due))
            t->setDueTime(m.due);
        if (!platform::isNoDate(m.completed))
            t->setCompletedTime(m.completed);
        tasks.push_back(t);
    }
    ASSERT_FALSE(store->saveChanges().isError());
    // The first window holds today, so it also takes overdue tasks, among them the one due on 5
    // May. In July that task is gone, but the start without a due date and the one due on 1 August
    // remain. In early May the task due on 20 May is missing: it has no start and the window lies
    // before today.
    const struct {
        TimeValue from, to;
        QStringList shown;
    } windows[] = {
        {local(2024, 6, 3), local(2024, 6, 17),
         {"Done in the window", "Due in the window", "Due later, no start", "In the past window", "Overdue", "Spanning", "Start only"}},
        {local(2024, 7, 1), local(2024, 7, 14), {"Due later, no start", "Start only"}},
        {local(2024, 5, 1), local(2024, 5, 14), {"In the past window"}},
    };
    for (const auto& w : windows) {
        const auto request = store->taskFetchRequestWithTasksInProgressBetween(w.from, w.to, true, nullptr);
        // The message prints how many seconds today lies after the window's start, which tells the
        // windows apart: 648000 (7.5 days) for the first, a negative number for July.
        EXPECT_EQ(titles(store->objectsForFetchRequest(request)), w.shown) << platform::Clock::now() - w.from;
        // The same predicate object is now run on each task directly. It has two ways of being
        // evaluated, and a change to one condition can break either without the other.
        ObjectList matching;
        for (const auto& t : tasks)
            if (request->predicate()->evaluate(*t))
                matching.push_back(t);
        EXPECT_EQ(titles(matching), w.shown) << "in memory";
    }
    store->deleteObjects(tasks);
    ASSERT_FALSE(store->saveChanges().isError());
}

// An edit made while a sync runs could be lost when the sync clears the record's flag. The store
// therefore remembers the record's ID and flags it again after the sync has ended; the steps here
// follow that order.
TEST_F(CatalogueTest, RecordsChangedDuringASyncAreFlaggedAgainWhenItEnds)
{
    auto cloud = store->insertNewObjectOfType<KRSyncAccountCloud>();
    auto synced = store->insertNewObjectOfType<KRCalCalendar>();
    synced->setTitle(QStringLiteral("Synced"));
    ASSERT_FALSE(store->saveChanges().isError());
    auto record = cloud->addSyncInfoForObject(synced, 1);
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_TRUE(record->needsSync());

    store->setSyncControllerIsSynching(true);
    synced->setTitle(QStringLiteral("Edited during the sync"));
    ASSERT_FALSE(store->saveChanges().isError());
    // The ID may be noted some time after the save returns, so the test waits for it. Clearing the
    // flag sooner would not show that the edit was remembered.
    ASSERT_TRUE(spinUntil([&] { return KRCalCalendarStore::Internals::syncInfoIDsToMarkAsNeedingSync(*store).contains(record->objectID()); }));
    // The sync sends the record and clears its flag; the edit it didn't see must go out next time.
    record->setNeedsSync(false);
    store->saveChanges();
    // The running state is switched off before the end is announced, so whatever reacts to the
    // notification already sees the sync as finished.
    store->setSyncControllerIsSynching(false);
    platform::NotificationCenter::defaultCenter().post(KRSyncStatusEndedNotification);
    // The set runs empty once the remembered records have been handled, which makes it the signal
    // that the flag can be checked.
    ASSERT_TRUE(spinUntil([&] { return KRCalCalendarStore::Internals::syncInfoIDsToMarkAsNeedingSync(*store).isEmpty(); }));
    EXPECT_TRUE(record->needsSync());
    // The renewed flag has to be saved as well, not left behind as a pending change in the store.
    EXPECT_FALSE(store->hasChanges());
}

// Builds one open and one completed task in both the Inbox and a project, then compares whole
// lists for each group request, with and without completed tasks. Exact lists need a store without
// other tasks, hence the deletion first.
TEST_F(CatalogueTest, GroupTaskRequestsTakeCompletedTasksOnlyWhenAskedAndNeverChecklistItems)
{
    // Other tests of this program leave tasks in the shared default store (restored archives too).
    store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTask"), true)));
    ASSERT_FALSE(store->saveChanges().isError());
    // The Inbox is itself a project object, so "having a project" has to mean a project other than
    // this one.
    auto inbox = KRProject::InboxUsingCalendarStore(store);
    auto garden = store->insertNewObjectOfType<KRProject>();
    garden->setValue(QStringLiteral("Garden"), QStringLiteral("title"));
    auto phone = store->insertNewObjectOfType<KRContext>();
    phone->setValue(QStringLiteral("Phone"), QStringLiteral("title"));
    // Completion is expressed only by a completed date and the star only by flaggedInteger, the
    // two values the requests have to test.
    auto task = [&](const QString& title, const ObjectPtr& project, bool done, bool starred) {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setValue(title, QStringLiteral("title"));
        t->setValue(objectVariant(project), QStringLiteral("project"));
        t->setValue(starred, QStringLiteral("flaggedInteger"));
        if (done)
            t->setValue(local(2024, 6, 3, 12), QStringLiteral("completedDate"));
        return t;
    };
    auto inboxOpen = task(QStringLiteral("Inbox open"), inbox, false, true);
    task(QStringLiteral("Inbox done"), inbox, true, false);
    task(QStringLiteral("Garden open"), garden, false, false)->setValue(objectVariant(phone), QStringLiteral("context"));
    task(QStringLiteral("Garden done"), garden, true, true);
    // A starred checklist item in the Inbox with a context: every group leaves it out.
    auto item = task(QStringLiteral("Checklist item"), inbox, false, true);
    item->setValue(1, QStringLiteral("typeInteger"));
    item->setValue(objectVariant(inboxOpen), QStringLiteral("parentTask"));
    item->setValue(objectVariant(phone), QStringLiteral("context"));
    ASSERT_FALSE(store->saveChanges().isError());

    // The context group gives the same list twice because neither completed task has a context.
    // The starred group takes Garden done only in its second list, since that task is both starred
    // and completed.
    const struct {
        const char* name;
        KRFetchRequestPtr open, all;
        QStringList openTitles, allTitles;
    } cases[] = {
        {"inbox", store->taskFetchRequestWithTasksInInboxIncludingCompleted(false), store->taskFetchRequestWithTasksInInboxIncludingCompleted(true),
         {"Inbox open"}, {"Inbox done", "Inbox open"}},
        {"having a project", store->taskFetchRequestForTasksHavingAProjectIncludingCompleted(false),
         store->taskFetchRequestForTasksHavingAProjectIncludingCompleted(true), {"Garden open"}, {"Garden done", "Garden open"}},
        {"having a context", store->taskFetchRequestForTasksHavingAContextIncludingCompleted(false),
         store->taskFetchRequestForTasksHavingAContextIncludingCompleted(true), {"Garden open"}, {"Garden open"}},
        {"starred", store->taskFetchRequestWithStarredIncludingCompleted(false), store->taskFetchRequestWithStarredIncludingCompleted(true),
         {"Inbox open"}, {"Garden done", "Inbox open"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles(store->objectsForFetchRequest(c.open)), c.openTitles) << c.name;
        EXPECT_EQ(titles(store->objectsForFetchRequest(c.all)), c.allTitles) << c.name;
    }

    // The checklist condition alone, and in front of a given predicate.
    auto everyTask = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTask"));
    // With a null predicate the result is the checklist condition alone: four of the five tasks
    // remain, completed ones included.
    everyTask->setPredicate(calstore::predicateAddedForChecklistWithPredicate(nullptr));
    EXPECT_EQ(titles(store->objectsForFetchRequest(everyTask)), (QStringList{"Garden done", "Garden open", "Inbox done", "Inbox open"}));
    // Three tasks have the flag set: Inbox open, Garden done and the checklist item. The added
    // condition has to be joined by AND, which removes the last of them.
    const auto starred = calstore::predicateAddedForChecklistWithPredicate(Predicate::fromFormat(QStringLiteral("flaggedInteger == 1")));
    everyTask->setPredicate(starred);
    EXPECT_EQ(titles(store->objectsForFetchRequest(everyTask)), (QStringList{"Garden done", "Inbox open"}));

    store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTask"))));
    // Only the project and the context inserted here are removed; the Inbox was asked for, not
    // inserted, and stays.
    store->deleteObjects({garden, phone});
    store->saveChanges();
}

// An all-day event means a calendar day, a timed one an instant. After a change of zone the first
// has to move with the local midnight while the second stays, and objects already in memory have
// to follow too.
TEST_F(CatalogueTest, ZoneChangeDerivesTheLocalDatesOfHeldAllDayEventsAgainWithoutChangingThem)
{
    auto allDay = newEvent(store, QStringLiteral("May Day"), local(2024, 5, 1), local(2024, 5, 1, 23, 59, 59), true);
    allDay->setCalendar(calendar);
    auto timed = newEvent(store, QStringLiteral("Call"), local(2024, 5, 1, 9), local(2024, 5, 1, 10));
    timed->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    // Kept as an instant from before the change. Calling local() for nine o'clock again later
    // would give New York's nine o'clock, 13 hours after this one.
    const TimeValue callInstant = timed->startTime();
    ASSERT_EQ(allDay->startTime(), local(2024, 5, 1));

    useZone(QStringLiteral("America/New_York"));
    // Changing the default zone is not enough for objects already loaded; this notification tells
    // them to derive their dates again.
    platform::NotificationCenter::defaultCenter().post(DateTimeTimeZoneChanged);
    // Still the first of May, now at New York's midnight; a timed event keeps its instant.
    EXPECT_EQ(allDay->startTime(), local(2024, 5, 1));
    EXPECT_EQ(timed->startTime(), callInstant);
    // Deriving the dates again is no edit: the event must not become dirty, or a change of zone
    // would rewrite every all-day event held in memory.
    EXPECT_FALSE(store->hasChanges());
}

// An exception carries two dates, the slot it replaces and the time it now has. The timed ones
// here move from 9:00 to 10:00, so a request that looks at the wrong one finds nothing.
TEST_F(CatalogueTest, ExceptionRequestsFindASeriesExceptionsByOriginalDateOrByEndingAfterADate)
{
    auto root = newEvent(store, QStringLiteral("Standup"), local(2024, 6, 3, 9), local(2024, 6, 3, 9, 15));
    root->setCalendar(calendar);
    auto otherRoot = newEvent(store, QStringLiteral("Review"), local(2024, 6, 3, 14), local(2024, 6, 3, 15));
    otherRoot->setCalendar(calendar);
    auto exception = [&](const std::shared_ptr<KRCalEvent>& of, const QString& title, int day, bool allDay) {
        auto e = store->insertNewObjectOfType<KRCalEventException>();
        e->setTitle(title);
        // The flag is set before the dates, so the date setters already know whether the event is
        // all-day.
        e->setIsAllDay(allDay);
        e->setStartTime(allDay ? local(2024, 6, day) : local(2024, 6, day, 10));
        e->setEndTime(allDay ? local(2024, 6, day, 23, 59, 59) : local(2024, 6, day, 10, 15));
        e->setOriginalOccurrenceDate(allDay ? local(2024, 6, day) : local(2024, 6, day, 9));
        e->setCalendar(calendar);
        // This link is what ties the exception to its series; the two exceptions on the 10th have
        // the same times and differ only in title and in this.
        e->setExceptionRoot(of);
        return e;
    };
    exception(root, QStringLiteral("Moved on the 4th"), 4, false);
    exception(root, QStringLiteral("All day on the 6th"), 6, true);
    exception(root, QStringLiteral("Moved on the 10th"), 10, false);
    exception(otherRoot, QStringLiteral("Other series on the 10th"), 10, false);
    ASSERT_FALSE(store->saveChanges().isError());

    // The exception of the 4th ends at 10:15 that day, before the 5th, and drops out. The other
    // series' exception on the 10th is late enough but has a different root.
    EXPECT_EQ(titles(store->objectsForFetchRequest(KRCalCalendarStore::Internals::eventExceptionFetchRequestForEventOnOrAfterOriginalStartDateOf(*store, root, local(2024, 6, 5)))),
              (QStringList{QStringLiteral("All day on the 6th"), QStringLiteral("Moved on the 10th")}));
    // 9:00 is the original slot; the exception itself starts at 10:00, so its start plays no part
    // in the match.
    EXPECT_EQ(titles(store->objectsForFetchRequest(KRCalCalendarStore::Internals::eventExceptionFetchRequestForEventOriginalStartDate(*store, root, local(2024, 6, 4, 9)))),
              QStringList{QStringLiteral("Moved on the 4th")});
    // An all-day exception's original date is matched in its floating form.
    EXPECT_EQ(titles(store->objectsForFetchRequest(KRCalCalendarStore::Internals::eventExceptionFetchRequestForEventOriginalStartDate(*store, root, local(2024, 6, 6)))),
              QStringList{QStringLiteral("All day on the 6th")});
    // Without a series there is nothing to ask for, so both builders return no request instead of
    // one that spans all series.
    EXPECT_FALSE(KRCalCalendarStore::Internals::eventExceptionFetchRequestForEventOnOrAfterOriginalStartDateOf(*store, nullptr, local(2024, 6, 5)));
    EXPECT_FALSE(KRCalCalendarStore::Internals::eventExceptionFetchRequestForEventOriginalStartDate(*store, nullptr, local(2024, 6, 4, 9)));
}

// The window bounds the start through the longest stored span; it must still answer exactly as the
// plain two-condition window does, for short, long, all-day and open-ended events, saved or not.
TEST_F(CatalogueTest, DateWindowBoundedOnTheStartFindsTheSameEventsAsThePlainWindow)
{
    // Time values count in seconds, so this is one day.
    const TimeValue day = 86400.0;
    struct SavedEvent {
        const char* title;
        TimeValue start, end;
        bool allDay;
    };
    // Season spans 181 days and LongAllDay 162, so a bound taken from short events would miss
    // them. EndsAtWindowStart ends exactly when the first window begins, and the comparison
    // includes that moment.
    const SavedEvent saved[] = {
        {"Hour", local(2024, 5, 10, 9), local(2024, 5, 10, 10), false},
        {"Before", local(2024, 5, 1, 9), local(2024, 5, 1, 10), false},
        {"AllDay", local(2024, 5, 12), local(2024, 5, 12, 23, 59, 59), true},
        {"Season", local(2024, 1, 1), local(2024, 6, 30), false},
        {"LongAllDay", local(2023, 12, 1), local(2024, 5, 11), true},
        {"EndsAtWindowStart", local(2024, 4, 1), local(2024, 5, 10), false},
    };
    for (const SavedEvent& s : saved)
        newEvent(store, QString::fromLatin1(s.title), s.start, s.end, s.allDay)->setCalendar(calendar);
    auto openEnded = newEvent(store, QStringLiteral("OpenEnded"), local(2024, 5, 9, 9), local(2024, 5, 9, 10));
    openEnded->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    // The end is cleared by key after a first save, which leaves a stored row with a start but no
    // end. What the plain window does with such a row is what the bounded one has to do.
    openEnded->setValue(QVariant(), QStringLiteral("endDateInternal"));
    ASSERT_FALSE(store->saveChanges().isError());
    // Unsaved and longer than anything stored: matched in memory under the same bound.
    newEvent(store, QStringLiteral("PendingYear"), local(2023, 6, 1), local(2024, 6, 1))->setCalendar(calendar);

    // This is the reference: the two conditions written out with no bound on the start, timed
    // events against the dates and all-day ones against their floating form. It has to stay
    // independent of the builder under test, or both could be wrong together.
    auto plain = [&](TimeValue start, TimeValue end) {
        auto r = std::make_shared<KRFetchRequest>(QStringLiteral("KRCalEvent"));
        QString error;
        EXPECT_TRUE(r->setPredicateFormat(QStringLiteral("(endDateInternal >= %@ AND startDateInternal <= %@ AND isAllDay == 0) OR "
                                                         "(endDateInternal >= %@ AND startDateInternal <= %@ AND isAllDay == 1)"),
                                          {QVariant(start), QVariant(end), QVariant(floatingTimeFromTime(start)), QVariant(floatingTimeFromTime(end))},
                                          &error))
            << error.toStdString();
        return titles(store->objectsForFetchRequest(r));
    };
    // The second window lies wholly inside Before, so neither end of that event falls in it. The
    // third opens one second after PendingYear ends. The fourth closes at the moment PendingYear
    // starts, which still counts. The last lies after all the events.
    const std::pair<TimeValue, TimeValue> windows[] = {
        {local(2024, 5, 10), local(2024, 5, 17)},
        {local(2024, 5, 1, 9, 30), local(2024, 5, 1, 9, 45)},
        {local(2024, 6, 1) + 1, local(2024, 6, 2)},
        {local(2023, 6, 1) - day, local(2023, 6, 1)},
        {local(2025, 1, 1), local(2025, 1, 8)},
    };
    for (const auto& [start, end] : windows) {
        // The expected list is worked out for each window rather than written down, so new rows in
        // the table need no change here.
        const QStringList expected = plain(start, end);
        EXPECT_EQ(titles(store->objectsForFetchRequest(store->eventFetchRequestWithStartDate(start, end))), expected) << start;
    }
    // The long rows decide the bound: without them the season is still found.
    EXPECT_TRUE(plain(local(2024, 5, 10), local(2024, 5, 17)).contains(QStringLiteral("Season")));
    // PendingYear is 366 days long but not stored. Going back from 10 May by Season's 181 days
    // reaches only 11 November 2023, well after its start on 1 June, so a bound from stored rows
    // alone would lose it. This makes sure the comparison above really covers that case.
    EXPECT_TRUE(plain(local(2024, 5, 10), local(2024, 5, 17)).contains(QStringLiteral("PendingYear")));
}
