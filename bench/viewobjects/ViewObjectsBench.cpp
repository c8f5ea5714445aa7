// One month's events of a 10k-event store: the stored events alone (BM_FetchMonth10k) against
// the same fetch turned into VQEvent copies through the factory and into view items
// (BM_ViewObjectsMonth10k). Each round starts from an empty context, so both read the file.
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/VQEvent.h"
#include "viewobjects/VQFactory.h"

#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRModel.h"
#include "store/KRViewFetchOperations.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace objectstore;

namespace {
constexpr int kEvents = 10000;
constexpr double kDay = 86400.0;
// Counted in seconds from 2001-01-01: 8766 days * 86400 = 757382400. The fixture's start times and
// the fetch window are both offsets from it.
constexpr double kBase = 757382400.0; // 2025-01-01
// A year of events: one month holds about 830 of them.
constexpr int kDaysSpread = 365;
// Day 120 of 2025 is 1 May. Days 0 to 144 hold 28 events and later days 27, so the 30 days from
// here hold 25 * 28 + 5 * 27 = 835 starts.
constexpr double kMonthStart = kBase + 120 * kDay;
constexpr double kMonthEnd = kMonthStart + 30 * kDay;

// Members are destroyed in reverse order, so the store goes first, then the coordinator, and the
// directory with the file last. Keep `dir` at the top.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<PersistentStoreCoordinator> psc;
    std::unique_ptr<KRCalCalendarStore> store;

    Fixture()
    {
        psc = PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
        store = std::make_unique<KRCalCalendarStore>(std::make_shared<ManagedObjectContext>(psc));
        auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        for (int i = 0; i < kEvents; ++i) {
            auto ev = store->insertNewObjectOfType<KRCalEvent>();
            ev->setIsAllDay(i % 10 == 0);
            ev->setTitle(QStringLiteral("Event %1").arg(i));
            // Day and hour come from separate remainders: event 400 falls on day 35 at 16:00. The
            // next event on that day, 765, has its hour moved on by 5 (to 21:00), so a day's
            // events spread over the clock instead of piling up on one hour.
            const double start = kBase + (i % kDaysSpread) * kDay + (i % 24) * 3600.0;
            ev->setStartTime(start);
            ev->setEndTime(start + 3600.0);
            ev->setCalendar(calendar);
        }
        // The save must come before the reset: the reset empties the context, and the later
        // fetches find only what reached the file.
        store->saveChanges();
        store->managedObjectContext()->reset();
    }

    // The view-object side runs the request as the store's view-object fetches do (prefetching
    // what the copies read).
    ObjectList fetchMonth(bool forViewObjects)
    {
        store->managedObjectContext()->reset();
        auto request = store->eventFetchRequestWithStartDate(kMonthStart, kMonthEnd);
        if (forViewObjects)
            request = KRCoreDataFetchOperation::requestPrefetchingForViewObjects(request, *store->managedObjectContext());
        return store->objectsForFetchRequest(request);
    }
};

Fixture& fixture()
{
    // Built on the first call and shared by both benchmarks. They call it ahead of their loops, so
    // filling the store is not timed.
    static Fixture f;
    return f;
}
} // namespace

static void BM_FetchMonth10k(benchmark::State& state)
{
    auto& f = fixture();
    size_t rows = 0;
    for (auto _ : state) {
        // The context reset and the building of the request happen inside the timed loop, as does
        // the release of the list at the end of each round.
        const ObjectList events = f.fetchMonth(false);
        rows = events.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["events"] = double(rows);
}
BENCHMARK(BM_FetchMonth10k)->Unit(benchmark::kMillisecond);

static void BM_ViewObjectsMonth10k(benchmark::State& state)
{
    auto& f = fixture();
    size_t copies = 0, items = 0;
    for (auto _ : state) {
        const ObjectList events = f.fetchMonth(true);
        // Both conversions take the same fetched list, so a round's time is one fetch plus the two
        // of them together.
        const auto vq = VQFactory::VQObjectsForManagedObjects(events);
        const auto viewItems = VQCalendarItem::calendarEventsForCoreDataEvents(events);
        copies = vq.size();
        items = size_t(viewItems.size());
        benchmark::DoNotOptimize(vq.data());
    }
    state.counters["events"] = double(copies);
    state.counters["items"] = double(items);
}
BENCHMARK(BM_ViewObjectsMonth10k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir storeDir;
    // The fixture does not depend on this path: it attaches its own file in its own directory.
    calstore::TEST_setStorePathOverride(QDir(storeDir.path()).filePath(QStringLiteral("pim.corvanedata")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
