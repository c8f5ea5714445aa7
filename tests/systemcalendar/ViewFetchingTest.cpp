// System events fetched straight into view events, and system items found by CorvaneID.
#include "BridgeFixture.h"

#include "model/KRCalEvent.h"
#include "objectstore/predicate/Predicate.h"

#include "systemcalendar/SystemViewFetching.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/VQContainers.h"
#include "viewobjects/VQDetails.h"
#include "viewobjects/VQSystemFetch.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QDateTime>

#include <atomic>

namespace {

// Two plain events (one with the word only in its notes), a cancelled one, one I declined, one I
// accepted, and a daily series of zero length.
const QString kViewSeed = QStringLiteral(
    "BEGIN:VCALENDAR\nVERSION:2.0\n"
    "BEGIN:VEVENT\nUID:vf-plain\nDTSTART:20300304T090000Z\nDTEND:20300304T100000Z\nSUMMARY:Budget review\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:vf-notes\nDTSTART:20300305T090000Z\nDTEND:20300305T100000Z\nSUMMARY:Lunch\nDESCRIPTION:bring the budget\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:vf-cancelled\nDTSTART:20300305T110000Z\nDTEND:20300305T120000Z\nSUMMARY:Gone\nSTATUS:CANCELLED\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:vf-declined\nDTSTART:20300306T110000Z\nDTEND:20300306T120000Z\nSUMMARY:Skipped\n"
    "ORGANIZER:mailto:boss@example.com\nATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:vf-accepted\nDTSTART:20300306T140000Z\nDTEND:20300306T150000Z\nSUMMARY:Planning\n"
    "ORGANIZER;CN=Boss:mailto:boss@example.com\nATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:vf-marker\nDTSTART:20300304T080000Z\nDTEND:20300304T080000Z\nRRULE:FREQ=DAILY;COUNT=5\nSUMMARY:Marker\nEND:VEVENT\n"
    "END:VCALENDAR\n");

} // namespace

// Publishes the seed into a fresh calendar before each test and caches its row, which run() needs
// to restrict a fetch to that calendar. A failed assertion in SetUp makes GoogleTest skip the test
// body, so the tests can rely on the row being there.
class SystemViewFetching : public BridgeFixture {
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        // This is the ATTENDEE address in the seed. It makes the DECLINED and ACCEPTED answers the
        // user's own, which is what keeps "Skipped" out of the results and "Planning" in.
        controller->eventKitStore().setCurrentUserAddresses({QStringLiteral("me@example.com")});
        calendar = addCalendar(QStringLiteral("View fetches"));
        ASSERT_EQ(runOtherProgram({QStringLiteral("--publish"), calendar, kViewSeed}), 0);
        updateRows();
        ASSERT_NE(row(calendar), nullptr);
    }

    // Fetches from 4 March up to midnight at the start of 7 March in the seeded calendar. The
    // daily marker runs from 4 to 8 March at 08:00, so three of its five occurrences fall inside.
    // Callers read the result as soon as this returns, without waiting.
    std::shared_ptr<KREKEventFetchOperation> run(const QString& search = {}, bool comments = false, bool count = false)
    {
        auto op = KREKEventFetchOperation::create();
        op->startDate = at("2030-03-04T00:00:00Z");
        op->endDate = at("2030-03-07T00:00:00Z");
        op->calendars = objectstore::ObjectList{row(calendar)};
        op->searchString = search;
        op->searchComments = comments;
        op->onlyReturnCount = count;
        op->start();
        return op;
    }

    // The identifier of the seeded calendar, not its row; row(calendar) looks the row up when it
    // is needed.
    QString calendar;
};

// Checks what the window lets through, then the count-only mode, the text search and an empty
// calendar list.
TEST_F(SystemViewFetching, WindowCountAndSearch)
{
    auto all = run();
    ASSERT_TRUE(all->fetchedVQObjects().has_value());
    // Budget review, Lunch, Planning and three markers; the cancelled and the declined event stay out.
    EXPECT_EQ(all->fetchedCount(), 6);
    // A count-only fetch reports the same number but leaves the list unset, which differs from a
    // list that is set and empty.
    auto counted = run({}, false, true);
    EXPECT_FALSE(counted->fetchedVQObjects().has_value());
    EXPECT_EQ(counted->fetchedCount(), 6);

    // The word stands in the title of one event and in the notes of another, so searching the
    // notes too raises the count from 1 to 2. The last search shows that case and the umlaut are
    // both ignored.
    EXPECT_EQ(run(QStringLiteral("budget"))->fetchedCount(), 1);
    EXPECT_EQ(run(QStringLiteral("budget"), true)->fetchedCount(), 2);
    EXPECT_EQ(run(QStringLiteral("bÜdget"))->fetchedCount(), 1);

    auto none = KREKEventFetchOperation::create();
    none->startDate = at("2030-03-04T00:00:00Z");
    none->endDate = at("2030-03-07T00:00:00Z");
    // An empty calendar list means no calendars, not all of them: the fetch succeeds with an empty
    // list and a count of 0.
    none->calendars = objectstore::ObjectList{};
    none->start();
    EXPECT_EQ(none->fetchedCount(), 0);
    ASSERT_TRUE(none->fetchedVQObjects().has_value());
    EXPECT_TRUE(none->fetchedVQObjects()->empty());
}

// Goes through the store instead of the fetch operation, with no calendar given, and looks for one
// known event by its identity.
TEST_F(SystemViewFetching, TheStoresViewFetchCarriesTheSystemEvents)
{
    auto request = store->eventFetchRequestWithStartDate(at("2030-03-04T00:00:00Z"), at("2030-03-07T00:00:00Z"));
    const auto found = KRCalCalendarStore::Internals::vqEventsAndOccurrencesWithFetchRequest(*store, request);
    const QString plain = corvaneIDForEvent(*controller->eventKitStore().calendarItemWithIdentifier(QStringLiteral("vf-plain")))->stringValue();
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [&](const auto& e) { return e->corvaneID == plain; }), 1);
}

// Runs the same three-day window through the store's different routes: live events in a temporary
// store, cached rows, a background fetch and a block on the work queue. Each must deliver "Budget
// review" exactly once, so neither a lost event nor a doubled one passes.
TEST_F(SystemViewFetching, TheStoresEventFetchesCarryTheSystemEventsOnce)
{
    // The seed's own change notice starts a cache update later, which replaces the cached rows.
    waitFor([&] { return !controller->updateIsPending(); }, kSlowWaitMs);
    waitIdle();
    const platform::TimeValue from = at("2030-03-04T00:00:00Z"), to = at("2030-03-07T00:00:00Z");
    // Compares whole titles and skips objects that are not KRCalEvent, since the cast gives null
    // for them.
    auto countTitled = [](const objectstore::ObjectList& found, const char* title) {
        return std::count_if(found.begin(), found.end(), [&](const auto& o) {
            auto* e = dynamic_cast<const KRCalEvent*>(o.get());
            return e && e->title() == QLatin1String(title);
        });
    };
    // Adds the calendar condition to the predicate the request already has. Replacing that
    // predicate would drop the conditions the request was built with.
    auto inCalendar = [&](const objectstore::ObjectPtr& c) {
        auto request = store->eventFetchRequestWithStartDate(from, to);
        request->setPredicate(objectstore::Predicate::andPredicate(
            {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("calendar == %@"), {objectstore::objectVariant(c)})}));
        return request;
    };

    // Live events made in the request's temporary store.
    auto live = store->eventFetchRequestWithStartDate(from, to);
    live->tempStore = KRCalTemporaryCalendarStore::TemporaryStore();
    const auto liveFound = store->eventsAndOccurrencesForFetchRequest(live);
    EXPECT_EQ(countTitled(liveFound, "Budget review"), 1);
    EXPECT_EQ(countTitled(liveFound, "Marker"), 3);
    EXPECT_EQ(countTitled(liveFound, "Gone"), 0);

    // The default store's cached rows, whole and restricted to a calendar.
    EXPECT_EQ(countTitled(store->eventsAndOccurrencesForFetchRequest(store->eventFetchRequestWithStartDate(from, to)), "Budget review"), 1);
    EXPECT_EQ(countTitled(store->eventsAndOccurrencesForFetchRequest(inCalendar(row(calendar))), "Budget review"), 1);
    // This calendar has no events, so a count of 0 shows that the restriction works and that the 1
    // above was not simply an unfiltered result. Its row has to be cached before it can be used in
    // a predicate.
    const QString other = addCalendar(QStringLiteral("Other view fetches"));
    updateRows();
    ASSERT_NE(row(other), nullptr);
    EXPECT_EQ(countTitled(store->eventsAndOccurrencesForFetchRequest(inCalendar(row(other))), "Budget review"), 0);

    // In the background, and from a block on the store's work queue (which must not wait for the
    // bridge's queue).
    bool done = false;
    // The callback sets the flag after storing the list, so the list is filled once the wait ends.
    objectstore::ObjectList background;
    store->fetchEventsAndOccurrencesInBackgroundForFetchRequest(store->eventFetchRequestWithStartDate(from, to), [&](const auto& found) {
        background = found;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }, kSlowWaitMs));
    EXPECT_EQ(countTitled(background, "Budget review"), 1);
    // A count can't be negative, so -1 stands for a block that has not run yet, while a count of 0
    // still ends the wait and fails the check after it. The value is atomic because the block
    // writes it from the work queue while this thread polls it.
    std::atomic<long> inBlock{-1};
    store->performBlock([&](KRCalCalendarStore* blockStore) {
        inBlock = countTitled(blockStore->eventsAndOccurrencesForFetchRequest(blockStore->eventFetchRequestWithStartDate(from, to)),
                              "Budget review");
    });
    ASSERT_TRUE(waitFor([&] { return inBlock.load() >= 0; }, kSlowWaitMs));
    EXPECT_EQ(inBlock.load(), 1);
}

// Looks up an event occurrence and then calendars from identifiers alone, including a calendar
// whose stored identifier is out of date.
TEST_F(SystemViewFetching, LookUpsByIdentifierFindTheRightOccurrence)
{
    // A zero-length occurrence is found through the window around it, not the day before.
    auto events = controller->eventKitStore().eventsMatching(at("2030-03-06T00:00:00Z"), at("2030-03-06T23:00:00Z"), QStringList{calendar});
    ASSERT_TRUE(events.has_value());
    auto marker = std::find_if(events->begin(), events->end(), [](const EKEvent& e) { return e.title == QLatin1String("Marker"); });
    ASSERT_NE(marker, events->end());
    // The identifier is made from the third marker, on 6 March. The lookup must return that day's
    // 08:00 start and not the series' first one on 4 March.
    auto id = corvaneIDForEvent(*marker);
    auto found = ekEventWithIdentifier(id);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->startDate, at("2030-03-06T08:00:00Z"));

    auto list = std::make_shared<CorvaneID>();
    list->setSafeIdentifier(calendar);
    list->setTitle(QStringLiteral("View fetches"));
    ASSERT_TRUE(ekCalendarWithIdentifier(list).has_value());
    // A calendar whose identifier changed is found again by title and account.
    auto moved = std::make_shared<CorvaneID>();
    moved->setSafeIdentifier(QStringLiteral("old-identifier"));
    moved->setTitle(QStringLiteral("View fetches"));
    // The account comes from the real calendar; only the main identifier is wrong, so title and
    // account have to be enough for a match.
    moved->setSecondaryEKIdentifier(controller->eventKitStore().calendarWithIdentifier(calendar)->sourceIdentifier);
    auto again = ekCalendarWithIdentifier(moved);
    ASSERT_TRUE(again.has_value());
    // The lookup also writes the current identifier back into the object it was given, so callers
    // should expect their CorvaneID to change.
    EXPECT_EQ(moved->safeIdentifier(), calendar);
    EXPECT_FALSE(ekProjectWithIdentifier(list).has_value()); // an event calendar is no reminder list
}

// Turns one fetch into view copies, compares them with the fetched view objects and reads the
// people and calendar of one copy.
TEST_F(SystemViewFetching, TheFetchGivesSystemEventCopiesThatLoadTheirPeopleAndCalendar)
{
    vqobjects::installSystemObjectLookup();
    auto op = run();
    const auto copies = vqobjects::VQEventsFromSystemFetch(*op);
    ASSERT_TRUE(copies.has_value());
    const VQObjectList views = *op->fetchedVQObjects();
    // The copies keep the order of the fetched objects, and the loop indexes both lists with one
    // counter, so unequal sizes must stop the test here.
    ASSERT_EQ(copies->size(), views.size());
    // The set relies on the hash and equality of the event pointers. If these told apart only
    // series, the three markers would collapse into one and the set would hold 4 entries instead
    // of 6.
    QSet<VQPtr<VQEvent>> distinct;
    for (size_t i = 0; i < copies->size(); ++i) {
        const auto& copy = (*copies)[i];
        EXPECT_TRUE(copy->isEventKitObject());
        ASSERT_TRUE(copy->corvaneID());
        EXPECT_EQ(copy->corvaneID()->stringValue(), views[i]->corvaneID);
        EXPECT_EQ(copy->startTime(), views[i]->startTime);
        distinct.insert(copy);
    }
    // The markers are occurrences of one series, each its own key.
    EXPECT_EQ(distinct.size(), qsizetype(copies->size()));

    auto planning = std::find_if(copies->begin(), copies->end(), [](const auto& c) { return c->title() == QLatin1String("Planning"); });
    ASSERT_NE(planning, copies->end());
    ASSERT_TRUE((*planning)->organizer());
    EXPECT_EQ((*planning)->organizer()->email(), QStringLiteral("boss@example.com"));
    ASSERT_TRUE((*planning)->attendees().has_value());
    // The organizer is not counted as an attendee: the seed names two people for this event, and
    // one of them is the organizer.
    EXPECT_EQ((*planning)->attendees()->size(), 1);
    ASSERT_TRUE((*planning)->calendar());
    EXPECT_EQ((*planning)->calendar()->title(), QStringLiteral("View fetches"));

    // Cancelling before the start leaves the operation without a result, and the conversion passes
    // that on as no value instead of an empty list.
    auto cancelled = KREKEventFetchOperation::create();
    cancelled->cancel();
    cancelled->start();
    EXPECT_FALSE(vqobjects::VQEventsFromSystemFetch(*cancelled).has_value());
}
