// Inserting and saving many events with alarms and tags on a real store file, and saving a change
// of every event's time (which moves their alarm rows).
#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRModel.h"
#include "model/KRModelStore.h"
#include "model/KRTag.h"
#include "objectstore/ObjectStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// A store file in a temporary directory with one calendar and eight tags already saved, ready for
// events. The directory is declared first, so it is destroyed last, after the destructor has
// removed the store that keeps its file there.
struct Store {
    QTemporaryDir dir;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<objectstore::ManagedObjectContext> context;
    std::unique_ptr<KRModelStore> store;
    std::shared_ptr<KRCalCalendar> calendar;
    std::vector<std::shared_ptr<KRTag>> tags;

    Store()
    {
        coordinator = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        objectstore::Error error;
        coordinator->addPersistentStore(dir.filePath(QStringLiteral("bench.corvanedata")), {}, &error);
        context = std::make_shared<objectstore::ManagedObjectContext>(coordinator);
        store = std::make_unique<KRModelStore>(context, true);
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        calendar->setGenerateAlarmsForThisDevice(true);
        for (int i = 0; i < 8; ++i) {
            auto tag = store->insertNewObjectOfType<KRTag>();
            tag->setTitle(QStringLiteral("tag %1").arg(i));
            tags.push_back(tag);
        }
        // The calendar and tags are saved here, so a later save carries only the events and alarms
        // added since.
        store->saveChanges();
    }

    // Objects go before the store wrapper, the wrapper before its context, and the context before
    // the store is removed from the coordinator. Events returned by insertEvents belong to the
    // caller, who must release them before this runs.
    ~Store()
    {
        tags.clear();
        calendar.reset();
        store.reset();
        context.reset();
        coordinator->removePersistentStore();
    }

    // The events are left unsaved in the context; the caller decides when to save and whether that
    // is timed.
    std::vector<std::shared_ptr<KRCalEvent>> insertEvents(int count)
    {
        std::vector<std::shared_ptr<KRCalEvent>> events;
        events.reserve(size_t(count));
        // Spread over the next 60 days so that about half the alarms get rows.
        const double now = std::floor(platform::currentTime());
        for (int i = 0; i < count; ++i) {
            auto event = store->insertNewObjectOfType<KRCalEvent>();
            event->setTitle(QStringLiteral("Event %1").arg(i));
            event->setCalendar(calendar);
            // Starts run hourly and wrap after 1,440 hours, which is 60 days: event 0 and event
            // 1440 both start one hour from now, event 1439 starts 1,440 hours from now. With
            // 10,000 events about seven share each hour.
            const double start = now + 3600.0 + double(i % 1440) * 3600.0;
            event->setIsAllDay(i % 10 == 0);
            event->setStartTime(start);
            event->setEndTime(start + 3600.0);
            auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
            alarm->setRelativeTrigger(900);
            alarm->setAction(3);
            event->setAlarms({alarm});
            // Offsets of 0 and 3 modulo eight tags never meet, so each event has two different
            // tags: event 6 gets tags 6 and 1.
            event->setTags({tags[size_t(i) % tags.size()], tags[size_t(i + 3) % tags.size()]});
            events.push_back(event);
        }
        return events;
    }
};

void BM_InsertAndSaveEventsWithAlarmsAndTags(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // A new store for each iteration, made while the clock is paused, so no iteration inserts
        // beside the events of the one before.
        auto s = std::make_unique<Store>();
        state.ResumeTiming();
        // Creating the objects is timed together with saving them.
        auto events = s->insertEvents(count);
        const objectstore::Error error = s->store->saveChanges();
        if (error.isError())
            state.SkipWithError(error.description().toStdString().c_str());
        state.PauseTiming();
        // The events hold objects of this store's context, so they are released before the store
        // is torn down.
        events.clear();
        s.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
// The count is fixed at three iterations, and CPU time is taken for the whole process, so work
// done on other threads is included.
BENCHMARK(BM_InsertAndSaveEventsWithAlarmsAndTags)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

void BM_MoveAndSaveEventsWithAlarms(benchmark::State& state)
{
    const int count = int(state.range(0));
    Store s;
    // Declared after the store, so these are destroyed before it, as its destructor needs.
    auto events = s.insertEvents(count);
    // Saved before the loop, so the loop measures updates of existing rows and no inserts.
    s.store->saveChanges();
    for (auto _ : state) {
        for (auto& event : events) {
            // Each iteration moves the times a further 60 seconds from where the last one left
            // them, so each save has real changes to write; after three iterations the events are
            // three minutes later.
            event->setStartTime(event->startTime() + 60.0);
            event->setEndTime(event->endTime() + 60.0);
        }
        const objectstore::Error error = s.store->saveChanges();
        if (error.isError())
            state.SkipWithError(error.description().toStdString().c_str());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MoveAndSaveEventsWithAlarms)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

} // namespace
