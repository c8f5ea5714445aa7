// A six-week month window over a 10k-item store (5,000 events and 5,000 tasks over 200 days,
// about 1,300 of them in the window). BM_MonthLoad_10k is the day-grid controller's full load:
// the background fetches, the item dictionaries, the per-day lists and the all-day profile;
// BM_MonthFetch_Bare10k runs the same event and task requests returning store objects only.
#include "store/KRCalCalendarStoreImpl.h"
#include "views/daygrid/MonthGridView.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "platform/time/Clock.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "support/EventWait.h"

#include <benchmark/benchmark.h>

using platform::TimeValue;

namespace {
constexpr int kEvents = 5000;
constexpr int kTasks = 5000;
// Item i lands on day i % 200, so each day gets 5000 / 200 = 25 events and as many tasks.
constexpr int kDaysSpread = 200;
constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;

TimeValue shownMonth() { return platform::Clock::now(); }

void fillStoreOnce()
{
    // Both benchmarks call this, and the library may run a benchmark function several times while
    // it settles the iteration count. Without the flag each call would add another 10,000 items.
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Bench"));
    // Half the spread lies before today, so day index 100 is today and the data follows the date
    // of the run.
    const TimeValue first = startOfDayForTime(defaultTimeZone(), shownMonth()) - (kDaysSpread / 2) * kDay;
    for (int i = 0; i < kEvents; ++i) {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        const TimeValue day = first + (i % kDaysSpread) * kDay;
        e->setTitle(QStringLiteral("Event %1").arg(i));
        e->setCalendar(calendar);
        // One in twenty all-day, some of them over three days.
        if (i % 20 == 0) {
            e->setIsAllDay(true);
            e->setStartTime(day);
            // The end is the start of the last day covered: event 60 runs from day 60 to the start
            // of day 62, three days in all, while event 20 ends where it starts.
            e->setEndTime(day + (i % 60 == 0 ? 2 * kDay : 0));
        } else {
            // Starts run from 8:00 to 16:00 and last an hour: event 13 has 13 % 9 = 4 and runs
            // from 12:00 to 13:00.
            e->setStartTime(day + (8 + i % 9) * kHour);
            e->setEndTime(day + (9 + i % 9) * kHour);
        }
    }
    for (int i = 0; i < kTasks; ++i) {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(QStringLiteral("Task %1").arg(i));
        t->setCalendar(calendar);
        t->setDueTime(first + (i % kDaysSpread) * kDay + 10 * kHour);
    }
    (void)store->saveChanges();
}

void BM_MonthLoad_10k(benchmark::State& state)
{
    fillStoreOnce();
    KRDMonthGridViewController controller;
    auto* grid = qobject_cast<KRDMonthGridView*>(controller.view());
    grid->resize(700, 600);
    // The month is set before the first load because the controller's requests are for the month
    // its grid shows.
    grid->setMonth(shownMonth());
    for (auto _ : state) {
        controller.reloadAllData();
        // The reload only starts the background fetches. Without this wait a round would time just
        // the start, and the next reload would overlap it.
        kr::bench::waitUntil([&] { return !controller.isCurrentlyFetchingDataForView(grid); });
    }
    state.counters["events"] = double(grid->eventsByID.size());
    state.counters["tasks"] = double(grid->tasksByID.size());
    state.counters["allDay"] = double(grid->allDayItemProfile.size());
}
BENCHMARK(BM_MonthLoad_10k)->Unit(benchmark::kMillisecond);

void BM_MonthFetch_Bare10k(benchmark::State& state)
{
    fillStoreOnce();
    KRDMonthGridViewController controller;
    auto* grid = qobject_cast<KRDMonthGridView*>(controller.view());
    grid->setMonth(shownMonth());
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    size_t objects = 0;
    for (auto _ : state) {
        // Taken from the controller, so that both benchmarks ask the store the same thing.
        const KRFetchRequestPtr events = controller.eventFetchRequest(), tasks = controller.taskFetchRequest();
        // One count for each of the two fetches below; a third fetch would need a 3 here.
        int pending = 2;
        objects = 0;
        // Captures this round's locals by reference, so the round must not end before both
        // callbacks have run; the wait below ensures that.
        auto finish = [&](const objectstore::ObjectList& found) {
            objects += found.size();
            --pending;
        };
        store->fetchEventsAndOccurrencesInBackgroundForFetchRequest(events, finish);
        store->fetchObjectsInBackgroundForFetchRequest(tasks, finish);
        kr::bench::waitUntil([&] { return pending == 0; });
    }
    state.counters["objects"] = double(objects);
}
BENCHMARK(BM_MonthFetch_Bare10k)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication, which picks its platform plugin when constructed. With
    // "offscreen" the widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    QTemporaryDir storeDir;
    // Must come before the first use of the default store, which fillStoreOnce() makes, so that
    // the items go into the temporary directory.
    calstore::TEST_setStorePathOverride(QDir(storeDir.path()).filePath(QStringLiteral("pim.corvanedata")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
