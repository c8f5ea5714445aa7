// A task list over a 10k-task store (9,000 tasks and 1,000 subtasks, due dates over 100 days).
// BM_TaskListRows_10k selects All Active in the task filter sidebar and builds what the list
// shows: the group's request, the task rows and the sections by due date. BM_TaskListFetch_Bare10k
// runs the same request returning store objects only.
#include "store/KRCalCalendarStoreImpl.h"
#include "views/focus/TaskRow.h"
#include "views/groups/KRGroupManager.h"
#include "views/tasks/TaskFilterSidebar.h"
#include "views/tasks/TaskGrouper.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "platform/time/Clock.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using platform::TimeValue;

namespace {
constexpr int kTasks = 9000;
constexpr int kSubtasks = 1000;
constexpr int kDaysSpread = 100;

// Both benchmarks read the same default store, and the library may call a benchmark function
// several times while it settles the iteration count. The static flag keeps the store at one set
// of 10,000 tasks however often this runs.
void fillStoreOnce()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Bench"));
    // Midnight today less 50 days, so due dates run from 50 days ago to 49 days ahead and the data
    // moves with the day of the run.
    const TimeValue first = startOfDayForTime(defaultTimeZone(), platform::Clock::now()) - (kDaysSpread / 2) * 86400.0;
    std::vector<std::shared_ptr<KRCalTask>> parents;
    for (int i = 0; i < kTasks + kSubtasks; ++i) {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(QStringLiteral("Task %1").arg(i));
        t->setCalendar(calendar);
        // Every seventh task, from 0 to 9996, has no due date: 1,429 without and 8,571 with one.
        // The others fall 36,000 seconds (10 hours) after their day's start; task 205 gets day
        // offset 5.
        if (i % 7 != 0)
            t->setDueTime(first + (i % kDaysSpread) * 86400.0 + 36000.0);
        // Parents come first, so the list holds all 9,000 before a subtask indexes it. Task 9000
        // goes under parent 0 and task 9999 under parent 999, one subtask each for the first
        // 1,000.
        if (i < kTasks)
            parents.push_back(t);
        else
            t->setParentTask(parents[size_t(i) % parents.size()]);
    }
    (void)store->saveChanges();
}

// What the list does with a request: rows, and sections by due date.
struct RowsList : TaskListController {
    // Overwritten by each request, not summed, so the counters show the last pass; zeros would
    // mean no request arrived.
    size_t rows = 0, sections = 0;
    void setTitle(const QString&) override {}
    void setProjectType(qint64) override {}
    void setApplyNewTaskDefaultsBlock(const KRGroup::DropAction&) override {}
    void setShowCustomGroupingOptions(bool) override {}
    void setSortMode(qint64) override {}
    void setAllowReordering(bool) override {}
    void setGroupingMode(qint64) override {}
    void setSortAscending(bool) override {}
    // The fetch, sort, row building and grouping all run inside this call, so their cost lands in
    // whichever call hands over the request.
    void setFetchRequest(const KRFetchRequestPtr& request) override
    {
        auto* store = KRCalCalendarStore::defaultCalendarStore();
        std::vector<std::shared_ptr<KRCalTask>> tasks;
        for (const auto& o : store->objectsForFetchRequest(request))
            if (auto t = std::dynamic_pointer_cast<KRCalTask>(o))
                tasks.push_back(t);
        TaskGrouper::sortByDate(tasks, TaskGrouper::DueDate, true);
        rows = TaskRow::taskRowsWithTasks(tasks).size();
        TaskGrouper grouper(tasks);
        grouper.setSortAscending(true);
        sections = grouper.groupByDateType(TaskGrouper::DueDate, 4).size();
    }
};

void BM_TaskListRows_10k(benchmark::State& state)
{
    fillStoreOnce();
    // Declared before the sidebar, which is given its address, so it is destroyed after the
    // sidebar.
    RowsList list;
    TaskFilterSidebarController sidebar;
    sidebar.setTaskViewController(&list);
    sidebar.view();
    for (auto _ : state) {
        sidebar.outlineView()->clearSelection(); // so that All Active is selected anew
        sidebar.selectGroupWithTag(KRGroupTag::kAllActive);
    }
    state.counters["rows"] = double(list.rows);
    state.counters["sections"] = double(list.sections);
}
BENCHMARK(BM_TaskListRows_10k)->Unit(benchmark::kMillisecond);

void BM_TaskListFetch_Bare10k(benchmark::State& state)
{
    fillStoreOnce();
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    KRGroupPtr allActive;
    // The group is looked up before the loop, so the timing covers only making its request and
    // running it.
    for (const auto& section : KRGroupManager::sharedManager().allTaskViewGroups())
        for (const auto& g : section.items)
            if (g->tag == KRGroupTag::kAllActive)
                allActive = g;
    size_t objects = 0;
    for (auto _ : state)
        objects = store->objectsForFetchRequest(allActive->fetchRequest()).size();
    state.counters["objects"] = double(objects);
}
BENCHMARK(BM_TaskListFetch_Bare10k)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plugin when the application object is constructed, so this has to
    // come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    QTemporaryDir storeDir;
    // Set before the benchmarks first ask for the default store, which keeps the bench tasks in
    // the temporary directory; that directory lives until main returns.
    calstore::TEST_setStorePathOverride(QDir(storeDir.path()).filePath(QStringLiteral("pim.corvanedata")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
