// The day-grid controller's month load (as BM_MonthLoad_10k in bench/views/calendar) over stores
// of 1,000, 10,000 and 100,000 items that show the same items in the month: 500 events and 500
// tasks over 200 days around today, and the rest of the store history and plans outside the
// window (events over the ten years before and two after, tasks completed before it). The load
// should cost what the window shows, not what the store holds.
//
// A program of its own: the controller reads the default store, which opens once per process,
// and the stores grow from one size to the next (sizes run in ascending order).
#include "objectstore/ManagedObjectContext.h"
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
#include "support/Timed.h"

#include <benchmark/benchmark.h>

using platform::TimeValue;

namespace {
constexpr int kNearEvents = 500;
constexpr int kNearTasks = 500;
constexpr int kNearDays = 200;
constexpr int kPastDays = 3650;
constexpr int kFutureDays = 730;
constexpr int kSaveEvery = 5000;
constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;

TimeValue shownMonth() { return platform::Clock::now(); }
TimeValue nearFirstDay() { return startOfDayForTime(defaultTimeZone(), shownMonth()) - (kNearDays / 2) * kDay; }

std::shared_ptr<KRCalEvent> addEvent(KRCalCalendarStore& store, const std::shared_ptr<KRCalCalendar>& calendar, TimeValue day, int i)
{
    auto e = store.insertNewObjectOfType<KRCalEvent>();
    e->setTitle(QStringLiteral("Event %1").arg(i));
    e->setCalendar(calendar);
    // One in twenty all-day.
    if (i % 20 == 0) {
        e->setIsAllDay(true);
        e->setStartTime(day);
        e->setEndTime(day);
    } else {
        e->setStartTime(day + (8 + i % 9) * kHour);
        e->setEndTime(day + (9 + i % 9) * kHour);
    }
    return e;
}

std::shared_ptr<KRCalTask> addTask(KRCalCalendarStore& store, const std::shared_ptr<KRCalCalendar>& calendar, TimeValue due, int i)
{
    auto t = store.insertNewObjectOfType<KRCalTask>();
    t->setTitle(QStringLiteral("Task %1").arg(i));
    t->setCalendar(calendar);
    t->setDueTime(due);
    return t;
}

// The items outside the window, the k-th of them: events and tasks by turns; one in ten later
// than the window (events only: tasks past the window would be shown at the top of today),
// the rest before it, tasks completed on their day.
void addOutsideItem(KRCalCalendarStore& store, const std::shared_ptr<KRCalCalendar>& calendar, int k)
{
    const TimeValue first = nearFirstDay();
    const bool later = k % 10 == 0;
    if (later) {
        addEvent(store, calendar, first + (kNearDays + 1 + (k / 10) % kFutureDays) * kDay, k);
        return;
    }
    const TimeValue day = first - (1 + k % kPastDays) * kDay;
    if (k % 2 == 0) {
        addEvent(store, calendar, day, k);
        return;
    }
    auto t = addTask(store, calendar, day + 10 * kHour, k);
    t->setCompletedTime(day + 11 * kHour);
}

// Grows the default store to `items` items: the window's items first, then items outside it.
// False when it holds more already.
bool growStoreTo(int items)
{
    static int held = 0;
    static std::shared_ptr<KRCalCalendar> calendar;
    if (items < held)
        return false;
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (held == 0) {
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        const TimeValue first = nearFirstDay();
        for (int i = 0; i < kNearEvents; ++i)
            addEvent(*store, calendar, first + (i % kNearDays) * kDay, i);
        for (int i = 0; i < kNearTasks; ++i)
            addTask(*store, calendar, first + (i % kNearDays) * kDay + 10 * kHour, i);
        held = kNearEvents + kNearTasks;
        (void)store->saveChanges();
    }
    for (; held < items; ++held) {
        addOutsideItem(*store, calendar, held - kNearEvents - kNearTasks);
        if ((held + 1) % kSaveEvery == 0) {
            (void)store->saveChanges();
            store->managedObjectContext()->reset();
            calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->managedObjectContext()->objectWithID(calendar->objectID()));
        }
    }
    (void)store->saveChanges();
    store->managedObjectContext()->reset();
    calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->managedObjectContext()->objectWithID(calendar->objectID()));
    return true;
}

void BM_MonthLoadScale(benchmark::State& state)
{
    if (!growStoreTo(int(state.range(0))))
        return state.SkipWithError("the store holds more items already (sizes run in ascending order)");
    KRDMonthGridViewController controller;
    auto* grid = qobject_cast<KRDMonthGridView*>(controller.view());
    grid->resize(700, 600);
    grid->setMonth(shownMonth());
    auto load = [&] {
        controller.reloadAllData();
        kr::bench::waitUntil([&] { return !controller.isCurrentlyFetchingDataForView(grid); });
    };
    load(); // warm-up: the store's readers and statements
    for (auto _ : state)
        kr::bench::timed(load);
    state.counters["events"] = double(grid->eventsByID.size());
    state.counters["tasks"] = double(grid->tasksByID.size());
}
// CPU time is the whole process's: the fetches run on the store's queues.
BENCHMARK(BM_MonthLoadScale)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    QTemporaryDir storeDir;
    calstore::TEST_setStorePathOverride(QDir(storeDir.path()).filePath(QStringLiteral("pim.corvanedata")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
