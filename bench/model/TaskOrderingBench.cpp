// Sorting 50,000 tasks by each task ordering (object forms and the value form of the due date).
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRModelStore.h"
#include "objectstore/ObjectStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

// Sets both the size of the shared set and the items counted per iteration, so the reported rate
// follows a change here.
constexpr int kTasks = 50000;

// The tasks in two forms, in the same order: live objects, and maps of the fields used by the
// value comparison. The store members stay alive with them because the objects belong to that
// context.
struct TaskSet {
    QTemporaryDir dir;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<objectstore::ManagedObjectContext> context;
    std::unique_ptr<KRModelStore> store;
    std::vector<std::shared_ptr<KRCalTask>> tasks;
    std::vector<QVariantMap> values;

    TaskSet()
    {
        coordinator = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        objectstore::Error error;
        coordinator->addPersistentStore(dir.filePath(QStringLiteral("bench.corvanedata")), {}, &error);
        context = std::make_shared<objectstore::ManagedObjectContext>(coordinator);
        store = std::make_unique<KRModelStore>(context, true);
        // A fixed seed gives the same tasks in each run. Adding, removing or moving a call to rng
        // below shifts the draws after it and so changes the data being sorted.
        std::mt19937 rng(42);
        const double base = 800000000.0;
        for (int i = 0; i < kTasks; ++i) {
            auto t = store->insertNewObjectOfType<KRCalTask>();
            // Only 5,000 different titles for 50,000 tasks, about ten tasks to a title, so
            // comparisons by title meet many ties.
            t->setTitle(QStringLiteral("Task %1").arg(rng() % 5000));
            t->setDueDateIncludesTime(i % 2);
            // Each fifth task is left without an end time, 10,000 in all. The other 40,000 share
            // 400 hourly values, about 100 tasks to each.
            if (i % 5)
                t->setEndTime(base + double(rng() % 400) * 3600.0);
            t->setPriority(std::vector<qint64>{0, 1, 5, 10, 15}[rng() % 5]);
            t->setAction(rng() % 11);
            t->setFlagged(rng() % 4 == 0);
            // One task in three gets a letter A to C with a digit 0 to 3, twelve possible values;
            // the others have none.
            if (i % 3 == 0)
                t->setFCPriority(KRCalFCPriority(QStringLiteral("%1%2").arg(QChar(u'A' + int(rng() % 3))).arg(rng() % 4)));
            if (i % 11 == 0)
                t->setCompletedTime(base);
            // Parents come from the first 100 tasks, which exist by now and have no parent
            // themselves, so nesting is one level deep and cannot form a cycle. The first child is
            // task 108, the first multiple of 9 above 100.
            if (i > 100 && i % 9 == 0)
                t->setParentTask(tasks[rng() % 100]);
            tasks.push_back(t);
        }
        // The maps are snapshots taken once each task has all its fields; a later change to a task
        // would not reach them.
        for (auto& t : tasks) {
            QVariantMap v{{QStringLiteral("objectID"), QVariant::fromValue(t->objectID())},
                          {QStringLiteral("title"), t->title()},
                          {QStringLiteral("flaggedInteger"), t->flagged()},
                          {QStringLiteral("priorityInteger"), t->priority()},
                          {QStringLiteral("actionInteger"), t->action()},
                          {QStringLiteral("endDateInternal"), t->valueForKey(QStringLiteral("endDateInternal"))},
                          {QStringLiteral("completedDate"), t->valueForKey(QStringLiteral("completedDate"))}};
            // A task without this priority has no such key in its map, instead of a key with an
            // empty value.
            if (auto p = t->fcPriority())
                v.insert(QStringLiteral("FCPriority"), p->priorityString());
            values.push_back(v);
        }
    }
};

// Built by whichever benchmark asks first and shared by the rest, before their loops begin.
// Benchmarks must sort copies, since the set has to stay as it is for the next one.
TaskSet& taskSet()
{
    static TaskSet set;
    return set;
}

// Times one comparison function over the shared tasks; context is passed through to it unchanged
// and is how the descending form is chosen.
void sortBy(benchmark::State& state, KRTaskComparator compare, const void* context)
{
    TaskSet& set = taskSet();
    for (auto _ : state) {
        state.PauseTiming();
        // Copies the pointers, not the tasks, so the shared vector keeps its order while this one
        // is sorted.
        auto tasks = set.tasks;
        // A new generator with the same seed each time gives the same shuffled order, so each
        // iteration and each ordering starts from identical input. Without the shuffle, sorting
        // would start from creation order.
        std::shuffle(tasks.begin(), tasks.end(), std::mt19937(1));
        state.ResumeTiming();
        krmodel::stableSortItems(tasks, compare, context);
        benchmark::DoNotOptimize(tasks.data());
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}

void BM_SortTasksByDueDate(benchmark::State& s) { sortBy(s, &KRCompareTasksByDueDate, nullptr); }
void BM_SortTasksByDueDateDescending(benchmark::State& s) { sortBy(s, &KRCompareTasksByDueDate, KRSortContextDescending); }
void BM_SortTasksByPriority(benchmark::State& s) { sortBy(s, &KRCompareTasksByPriority, nullptr); }
void BM_SortTasksByTitle(benchmark::State& s) { sortBy(s, &KRCompareTasksByTitle, nullptr); }

void BM_SortTaskValuesByDueDate(benchmark::State& state)
{
    TaskSet& set = taskSet();
    for (auto _ : state) {
        state.PauseTiming();
        // QVariantMap is implicitly shared, so this copies handles to the maps and not their
        // contents.
        auto values = set.values;
        std::shuffle(values.begin(), values.end(), std::mt19937(1));
        state.ResumeTiming();
        // The comparison returns a signed number. Testing for less than zero makes it the strict
        // "comes before" that std::stable_sort requires: equal values give false both ways and
        // keep their shuffled order.
        std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
            return KRCompareTaskValuesByDueDate(a, b, KRTaskContextDescendingSkipSubtasks) < 0;
        });
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}

} // namespace

// Three iterations are set outright, so the library does not choose a count from the timed part
// alone and repeat the untimed copying and shuffling many times.
BENCHMARK(BM_SortTasksByDueDate)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_SortTasksByDueDateDescending)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_SortTasksByPriority)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_SortTasksByTitle)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_SortTaskValuesByDueDate)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
