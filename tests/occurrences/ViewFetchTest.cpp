// Event fetches as view objects in the background: occurrences made and saved for the window,
// windows apart from the cache, the root's own start, cancellation and counts.
#include "OccurrenceFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRCalEvent.h"
#include "store/KRViewFetchOperations.h"
#include "store/KRCalCalendarStoreImpl.h"

using namespace occtest;

namespace {

// Fetches events as view objects, mostly in the background, and compares their starts with dates
// expanded from the rule text or listed by hand. fetchVQ() starts a request limited to this test's
// calendar and turns the event loop until the block has delivered its list; seriesStarts() then
// picks out one series. Since such a fetch also saves the occurrences it makes, the order of the
// windows matters, and later checks can read the rows from the root.
class ViewFetchTest : public OccurrenceFixture {
protected:
    // The window of this test's calendar (the other tests' series share the store).
    KRFetchRequestPtr windowRequest(TimeValue from, TimeValue to)
    {
        auto request = store->eventFetchRequestWithStartDate(from, to);
        // Adds the calendar to the store's own predicate instead of replacing it, so the date
        // window still applies.
        request->setPredicate(objectstore::Predicate::andPredicate(
            {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("calendar == %@"), {objectstore::objectVariant(calendar)})}));
        return request;
    }
    VQObjectList fetchVQ(TimeValue from, TimeValue to)
    {
        struct Answer {
            bool done = false;
            VQObjectList list;
        };
        // Held by a shared pointer because the block may still run after the wait has timed out
        // and this function has returned. After a timeout the caller gets an empty list along with
        // the recorded failure.
        auto answer = std::make_shared<Answer>();
        KRCalCalendarStore::Internals::fetchVQEventsAndOccurrencesInBackgroundWithFetchRequest(*store, windowRequest(from, to), [answer](const VQObjectList& list) {
            answer->list = list;
            answer->done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return answer->done; }, 20000));
        return answer->list;
    }
    // Starts of the repeating view events of one series in the list, told apart from the
    // other tests' series (same store) by their length.
    static std::vector<TimeValue> seriesStarts(const VQObjectList& list, double length)
    {
        std::vector<TimeValue> out;
        for (const auto& o : list)
            if (o->recurrenceRule && o->endTime - o->startTime == length)
                out.push_back(o->startTime);
        return out;
    }
};

} // namespace

TEST_F(ViewFetchTest, WindowsApartFromTheCacheLoseNoOccurrence)
{
    const QString rrule = QStringLiteral("FREQ=WEEKLY");
    const TimeValue first = local(2026, 1, 5, 9);
    const double length = 37 * 60;
    auto root = series(QStringLiteral("Weekly call"), first, length, 1);
    auto single = newEvent(store, QStringLiteral("Dentist"), local(2026, 1, 7, 14), local(2026, 1, 7, 15));
    single->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());

    struct Window {
        TimeValue from, to;
    } windows[] = {
        {local(2026, 1, 1), local(2026, 1, 31)}, // the root's own start inside
        {local(2026, 4, 1), local(2026, 4, 30)}, // apart from the cache
        {local(2026, 2, 1), local(2026, 2, 28)}, // the gap between
        {local(2026, 1, 1), local(2026, 4, 30)}, // all of it
    };
    // The order is part of the test: January and April leave a gap in the cache, February then
    // falls into it, and the last window spans both stretches and the gap.
    for (const auto& w : windows) {
        SCOPED_TRACE(text(w.from).toStdString());
        const auto got = fetchVQ(w.from, w.to);
        EXPECT_EQ(texts(seriesStarts(got, length)), texts(libicalStarts(rrule, first, w.from, w.to)));
    }
    // The rows were saved; none stands at the root's own start.
    store->managedObjectContext()->refreshObject(root, false);
    const auto rows = rowStarts(*root);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), first), 0);
    EXPECT_TRUE(unique(rows));
    // There are 17 Mondays from January 5 to April 27. The root stands for the first, which leaves
    // 16 rows.
    EXPECT_EQ(rows.size(), libicalStarts(rrule, first, first, local(2026, 4, 30)).size() - 1);
}

TEST_F(ViewFetchTest, ExceptionsStandInTheirSlotsOnce)
{
    const TimeValue first = local(2026, 6, 1, 8);
    const double length = 41 * 60;
    auto root = series(QStringLiteral("Daily"), first, length, 0);
    fetch(local(2026, 6, 1), local(2026, 6, 10));
    auto exception = store->exceptionForEvent(root, local(2026, 6, 3, 8));
    exception->setStartTime(local(2026, 6, 3, 12));
    exception->setOccurrenceTime(local(2026, 6, 3, 12));
    // The end moves along with the start, so the length stays 41 minutes and seriesStarts() still
    // finds the exception.
    exception->setEndTime(local(2026, 6, 3, 12) + length);
    // Makes an exception for June 4 and deletes it with span 0, which leaves a deleted exception
    // that keeps the slot empty. Five days thus give four starts, with June 3 at 12:00.
    store->deleteEvent(std::dynamic_pointer_cast<KRCalEvent>(store->exceptionForEvent(root, local(2026, 6, 4, 8))), 0);
    ASSERT_FALSE(store->saveChanges().isError());
    const auto got = fetchVQ(local(2026, 6, 1), local(2026, 6, 6));
    EXPECT_EQ(texts(seriesStarts(got, length)),
              texts({local(2026, 6, 1, 8), local(2026, 6, 2, 8), local(2026, 6, 3, 12), local(2026, 6, 5, 8)}));
}

TEST_F(ViewFetchTest, CancelledFetchNeverCallsItsBlock)
{
    series(QStringLiteral("Cancelled"), local(2026, 9, 1, 9), kHour, 0);
    bool called = false;
    const QString token = KRCalCalendarStore::Internals::fetchVQEventsAndOccurrencesInBackgroundWithFetchRequest(*store,
        store->eventFetchRequestWithStartDate(local(2026, 9, 1), local(2026, 12, 1)), [&](const VQObjectList&) { called = true; });
    // Cancelled before the event loop turns again, so a block delivered through the loop has had
    // no chance to run yet.
    KRCalCalendarStore::Internals::cancelVQFetchRequest(*store, token);
    // The condition is never true, so this turns the loop for the full second and gives a late
    // call time to arrive.
    spinUntil([] { return false; }, 1000);
    EXPECT_FALSE(called);
}

TEST_F(ViewFetchTest, PlainViewFetchesAndCounts)
{
    auto single = newEvent(store, QStringLiteral("Counted"), local(2026, 10, 5, 9), local(2026, 10, 5, 10));
    single->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    // This request isn't narrowed to the test's calendar, so the exact counts of 1 rely on the day
    // holding no other stored event. The count, the direct fetch and the background fetch all use
    // it and must agree.
    auto request = store->eventFetchRequestWithStartDate(local(2026, 10, 5), local(2026, 10, 6));
    EXPECT_EQ(KRCalCalendarStore::Internals::countOfVQObjectsForFetchRequest(*store, request), 1);
    const auto objects = KRCalCalendarStore::Internals::vqObjectsForFetchRequest(*store, request);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects.front()->startTime, local(2026, 10, 5, 9));
    bool done = false;
    KRCalCalendarStore::Internals::fetchVQObjectsInBackgroundWithFetchRequest(*store, request, [&](const VQObjectList& list) {
        done = true;
        EXPECT_EQ(list.size(), 1u);
    });
    EXPECT_TRUE(spinUntil([&] { return done; }));
}
