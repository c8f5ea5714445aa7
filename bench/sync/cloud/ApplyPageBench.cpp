// Applying one "tasks" page of 1,000 records (600 updates of existing tasks, 400 new ones) to a
// store of 10,000 tasks with their cloud records, through the merge frame and the task updater,
// and saving; beside the rows it leaves replayed with prepared SQLite statements in one
// transaction. BM_CloudApplyPageOfStore applies the same page to stores of 1k, 10k and 100k tasks
// (the updates spread over the store the same way): a page's cost must not grow with the store.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "sync/cloud/KROnlineFetchSteps.h"
#include "sync/cloud/KROnlineIncomingMerge.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/KROnlineRecordKinds.h"
#include "sync/cloud/SyncOperationKROnline.h"
#include "support/ResultRows.h"
#include "support/StoreCopies.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace objectstore;

namespace {
constexpr int kTasks = 10000;
constexpr int kUpdates = 600;
constexpr int kNew = 400;
constexpr double kBase = 757382400.0; // 2025-01-01

QString taskUid(int i) { return QStringLiteral("task-%1").arg(i); }

struct Fixture {
    const int tasks;
    std::shared_ptr<SyncOperationKROnline> op;
    QVariantList page;
    kr::bench::MasterStore master{[this](KRCalCalendarStore& store) {
        SyncOperationKROnline::registerEngine({}); // nothing here queues an operation of its own
        auto account = store.insertNewObjectOfType<KRSyncAccountCloud>();
        account->setUsername(QStringLiteral("bench@example.com"));
        auto calendar = store.insertNewObjectOfType<KRInternalCalendar>();
        calendar->setTitle(QStringLiteral("Tasks"));
        calendar->setType(KRCalCalendarTypeInternalForSyncAccount);
        account->setDefaultTaskCalendar(calendar);
        store.saveChanges();
        store.setSyncAccountsToIgnore({account});
        for (int i = 0; i < tasks; ++i) {
            auto t = store.insertNewObjectOfType<KRCalTask>();
            t->setTitle(QStringLiteral("Task %1").arg(i));
            t->setCalendar(calendar);
            t->setIsAllDayFlag(false);
            t->setEndTime(kBase + i * 600.0);
            auto record = account->addSyncInfoForObject(t, KRNeedsSyncClear);
            record->setUid(taskUid(i));
            record->setLastModified(kBase);
        }
        store.saveChanges();
        op = SyncOperationKROnline::makeForAccount(account, kSyncTypeFullTwoWay, {});
    }};

    explicit Fixture(int storeTasks) : tasks(storeTasks)
    {
        for (int i = 0; i < kUpdates + kNew; ++i) {
            const bool update = i < kUpdates;
            // The updates spread over the whole store (every 16th task of 10,000).
            const int updated = int(qint64(i) * tasks / kUpdates);
            page << QVariantMap{{QStringLiteral("uid"), update ? taskUid(updated) : QStringLiteral("new-%1").arg(i)},
                                {QStringLiteral("lastUpdated"), KROnlineObjectTransformer::dateToJson(kBase + 86400)},
                                {QStringLiteral("title"), QStringLiteral("Changed %1").arg(i)},
                                {QStringLiteral("dueDateHasTime"), QStringLiteral("1")},
                                {QStringLiteral("dueDate"), KROnlineObjectTransformer::dateToJson(kBase + 86400 + i * 60.0)},
                                {QStringLiteral("priority"), QStringLiteral("5")},
                                {QStringLiteral("note"), QStringLiteral("first line\r\nsecond line")}};
        }
    }
};

// One fixture per store size, built on first use (the master store of 100k tasks takes a while).
Fixture& fixture(int tasks = kTasks)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[tasks];
    if (!f)
        f = std::make_unique<Fixture>(tasks);
    return *f;
}

// The page applied on `store` as the fetch applies it (the merge frame's page apply with the task
// updater, its plain records as rows when the engine writes them so), and saved; *applied gets the
// records that made an item.
std::function<void()> prepareApply(Fixture& f, KRCalCalendarStore& store, int* applied)
{
    f.op->initializeStoreForSync(&store);
    auto kinds = std::make_shared<KROnlineRecordKinds>(f.op->transformer());
    auto merge = std::make_shared<KROnlineIncomingMerge>(f.op->transformer());
    return [&store, &f, applied, kinds, merge, updater = kinds->attributeUpdater(QStringLiteral("tasks"))] {
        *applied = merge->applyPage(f.page, QStringLiteral("tasks"), QStringLiteral("KRCalTask"), updater, &store, KROnlineFetchSteps::kMaxRecordBytes);
        merge->savePage(&store, false);
    };
}

} // namespace

static void applyPage(benchmark::State& state, kr::bench::PageRun run, const QString& copyName, int tasks = kTasks)
{
    auto& f = fixture(tasks);
    if (!f.op) {
        state.SkipWithError("no engine");
        return;
    }
    int applied = 0;
    run(state, f.master, copyName, [&](KRCalCalendarStore& store) { return prepareApply(f, store, &applied); });
    state.counters["applied"] = applied;
}

static void BM_CloudApplyPage1000(benchmark::State& state) { applyPage(state, kr::bench::runOnFreshCopies, QStringLiteral("apply.corvanedata")); }
BENCHMARK(BM_CloudApplyPage1000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The same page over stores of 1k, 10k and 100k tasks.
static void BM_CloudApplyPageOfStore(benchmark::State& state)
{
    applyPage(state, kr::bench::runOnFreshCopies, QStringLiteral("apply-%1.corvanedata").arg(state.range(0)), int(state.range(0)));
    state.counters["store_tasks"] = double(state.range(0));
}
BENCHMARK(BM_CloudApplyPageOfStore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The rows the page's apply leaves, replayed with prepared statements (every table, column and
// index of the store's file).
static void BM_CloudApplyPage1000_ReplayedRows(benchmark::State& state)
{
    applyPage(state, kr::bench::replayAppliedRows, QStringLiteral("apply-plain.corvanedata"));
}
BENCHMARK(BM_CloudApplyPage1000_ReplayedRows)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
