// One day of a 10k-item store (6,000 tasks, 4,000 events; about 60 of each on the shown day,
// plus overdue and starred tasks). BM_FocusDay_10k builds the day's tree with the default
// sections, rows included, through the store's background queue; BM_FocusDay_BareFetch10k runs
// the same requests on that queue returning store objects only.
#include "store/KRCalCalendarStoreImpl.h"
#include "views/focus/FocusItem.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "support/EventWait.h"
#include "support/Timed.h"

#include <benchmark/benchmark.h>

using platform::TimeValue;

namespace {
constexpr int kTasks = 6000;
constexpr int kEvents = 4000;
// 6000 / 100 = 60 tasks and 4000 / 100 = 40 events for each day.
constexpr int kDaysSpread = 100;
constexpr double kHour = 3600.0;

TimeValue shownDay() { return startOfDayForTime(defaultTimeZone(), platform::Clock::now()); }

void fillStoreOnce()
{
    // Guards against a second fill, as both benchmarks call this and each may be entered more than
    // once.
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Bench"));
    // The shown day is day index 50. The 50 days before it hold 50 * 60 = 3,000 tasks, none
    // completed, and these are the overdue ones.
    const TimeValue first = shownDay() - (kDaysSpread / 2) * 86400.0;
    for (int i = 0; i < kTasks; ++i) {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(QStringLiteral("Task %1").arg(i));
        t->setCalendar(calendar);
        t->setDueTime(first + (i % kDaysSpread) * 86400.0 + 10 * kHour);
        // Flags 62 tasks, 0 to 5917. As 97 shares no factor with 100, they fall on 62 different
        // days: task 97 on day 97, task 194 on day 94.
        t->setFlagged(i % 97 == 0);
    }
    for (int i = 0; i < kEvents; ++i) {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        // Event 50 falls on the shown day: 50 % 9 = 5 puts it at 13:00, ending at 14:00.
        const TimeValue start = first + (i % kDaysSpread) * 86400.0 + (8 + i % 9) * kHour;
        e->setTitle(QStringLiteral("Event %1").arg(i));
        e->setCalendar(calendar);
        e->setStartTime(start);
        e->setEndTime(start + kHour);
    }
    (void)store->saveChanges();
}

void BM_FocusDay_10k(benchmark::State& state)
{
    fillStoreOnce();
    size_t rows = 0;
    for (auto _ : state) kr::bench::timed([&] {
        // A new root each round, so that no sub-items from the round before are reused. The local
        // pointer keeps it alive until the wait ends.
        auto root = std::make_shared<KRDFocusRootItem>(shownDay(), KRDefaultKeys::KRTodaySidebarViewSections);
        bool done = false;
        root->fetchSubItemsWithCompletion([&](const KRDFocusItemList&, const KRDFocusItemList& now, bool) {
            // Starts from zero on each callback, so the counter shows one tree's rows and not a
            // sum over the rounds.
            rows = 0;
            for (const auto& s : now)
                rows += s->count();
            done = true;
        });
        // The callback writes `done` through a reference, so this wait also keeps the variable in
        // scope until then.
        kr::bench::waitUntil([&] { return done; });
    });
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FocusDay_10k)->Unit(benchmark::kMillisecond);

void BM_FocusDay_BareFetch10k(benchmark::State& state)
{
    fillStoreOnce();
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    size_t objects = 0;
    for (auto _ : state) kr::bench::timed([&] {
        const auto& zone = defaultTimeZone();
        // The same start serves as the lower bound for today's requests and as the cut-off for the
        // overdue one, so a task due today is not counted twice.
        const TimeValue start = shownDay(), end = endOfDayForTime(zone, start);
        // The task sections the tree fetches with the default list: the sections it shows (due
        // today and overdue); hidden sections are not fetched.
        const std::vector<KRFetchRequestPtr> taskRequests{
            store->taskFetchRequestWithTasksDueBetween(start, end, false, nullptr),
            store->taskFetchRequestWithTasksDueBefore(start, false, nullptr)};
        const auto eventRequest = store->eventFetchRequestWithStartDate(start, end);
        bool done = false;
        // The requests are captured by value, giving the block its own hold on them. Inside it,
        // fetches go through the store passed in, not the outer `store`.
        store->performBlock([&, taskRequests, eventRequest](KRCalCalendarStore* blockStore) {
            size_t n = blockStore->eventsAndOccurrencesForFetchRequest(eventRequest).size();
            for (const auto& r : taskRequests)
                n += blockStore->objectsForFetchRequest(r).size();
            // Hands the result back to the main queue, so `objects` and `done` are written on the
            // thread that waits for them and need no lock. `n` is copied because the block's frame
            // may be gone by the time this runs.
            platform::dispatch::mainQueue().async([&, n] {
                objects = n;
                done = true;
            });
        });
        kr::bench::waitUntil([&] { return done; });
    });
    state.counters["objects"] = double(objects);
}
BENCHMARK(BM_FocusDay_BareFetch10k)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // No widgets are created here, so a core application is enough; the waits need its event loop
    // for work posted to the main queue.
    QCoreApplication app(argc, argv);
    // Registered before the benchmarks run, since the tree is built from the section list kept
    // under a defaults key.
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    QTemporaryDir storeDir;
    // Set before the first benchmark opens the default store, so that the items are written to the
    // temporary directory.
    calstore::TEST_setStorePathOverride(QDir(storeDir.path()).filePath(QStringLiteral("pim.corvanedata")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
