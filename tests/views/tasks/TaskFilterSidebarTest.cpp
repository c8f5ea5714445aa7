// The task filter sidebar: first launch and restore, rebuilds after changes, what a selected group
// hands the task list, and drops.
#include "SidebarFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "support/RowSetAside.h"
#include "support/Screenshots.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QTest>

using namespace taskstest;

class TaskFilterSidebar : public SidebarFixture {
protected:
    QList<QTreeWidgetItem*> expandedGroups() const
    {
        QList<QTreeWidgetItem*> out;
        for (QTreeWidgetItem* item : sidebar->allRows())
            if (sidebar->groupForItem(item) && item->isExpanded())
                out << item;
        return out;
    }
    // A task's identifier as a system reminder's mirror.
    static QString reminderID(const std::shared_ptr<KRCalTask>& task)
    {
        auto id = CorvaneID::CorvaneIDWrapperForManagedObjectID(task->objectID());
        id->setSafeIdentifier(QStringLiteral("system-reminder-1"));
        return id->stringValue();
    }
    static QString idOf(const objectstore::ObjectPtr& o) { return CorvaneID::CorvaneIDWrapperForManagedObjectID(o->objectID())->stringValue(); }
};

// First launch: All Active is selected and handed to the list, and only the headers are open.
TEST_F(TaskFilterSidebar, FirstLaunchSelectsAllActiveWithOnlyTheHeadersOpen)
{
    open();
    EXPECT_EQ(sidebar->selectedGroupTag(), KRGroupTag::kAllActive);
    EXPECT_EQ(list.title, QStringLiteral("All Active"));
    EXPECT_TRUE(expandedGroups().isEmpty());
    for (int i = 0; i < sidebar->outlineView()->topLevelItemCount(); ++i)
        EXPECT_TRUE(sidebar->outlineView()->topLevelItem(i)->isExpanded()) << i;
}

// The selected and open groups are written when the sidebar disappears and come back at the next
// launch.
TEST_F(TaskFilterSidebar, SelectionAndOpenGroupsComeBackNextLaunch)
{
    auto garden = project(QStringLiteral("Garden"));
    save();
    open();
    row(KRGroupTag::kProjects)->setExpanded(true);
    QTest::mouseClick(sidebar->outlineView()->viewport(), Qt::LeftButton, {},
                      sidebar->outlineView()->visualItemRect(row(QStringLiteral("Garden"))).center());
    EXPECT_EQ(list.title, QStringLiteral("Garden"));
    sidebar->viewWillDisappear(false);
    const QVariantMap saved = settings().dictionaryForKey(KRDefaultKeys::KRDSidebarTaskViewLastState);
    EXPECT_EQ(saved.value(QStringLiteral("expanded")).toList(), QVariantList{KRGroupTag::kProjects});
    EXPECT_EQ(saved.value(QStringLiteral("selection")).toList(), QVariantList{garden->objectID().uriString()});

    list = RecordingTaskList();
    open();
    EXPECT_EQ(selectedName(), QStringLiteral("Garden"));
    EXPECT_EQ(list.title, QStringLiteral("Garden"));
    EXPECT_EQ(expandedGroups(), QList<QTreeWidgetItem*>{row(KRGroupTag::kProjects)});
}

// A saved state that can't be used is ignored and All Active is selected.
TEST_F(TaskFilterSidebar, UnusableSavedStateSelectsAllActive)
{
    auto gone = project(QStringLiteral("Gone"));
    save();
    const QString goneURI = gone->objectID().uriString();
    store->deleteObject(gone);
    save();
    const QVariantList starred{KRGroupTag::kStarred};
    const QList<std::pair<QVariant, const char*>> cases{
        {QVariantMap{{"expanded", QVariantList()}, {"selection", QVariantList{goneURI}}}, "a deleted project"},
        {QStringLiteral("garbage"), "not a dictionary"},
        {QVariantMap{{"expanded", QVariantList()}, {"selection", starred}, {"extra", 1}}, "three entries"},
        {QVariantMap{{"expanded", 5}, {"selection", QStringLiteral("x")}}, "entries of the wrong kind"},
    };
    for (const auto& [state, what] : cases) {
        setSetting(KRDefaultKeys::KRDSidebarTaskViewLastState, state);
        open();
        EXPECT_EQ(sidebar->selectedGroupTag(), KRGroupTag::kAllActive) << what;
        EXPECT_TRUE(expandedGroups().isEmpty()) << what;
    }
}

// Store changes (contexts alone included), refreshes and day changes rebuild the outline on a
// later pass, keeping the selection and the open groups.
TEST_F(TaskFilterSidebar, ChangesRebuildLaterAndKeepTheState)
{
    context(QStringLiteral("Home"));
    save();
    open();
    row(KRGroupTag::kContexts)->setExpanded(true);
    sidebar->selectGroupWithTag(KRGroupTag::kStarred);
    ASSERT_EQ(list.title, QStringLiteral("Starred"));

    context(QStringLiteral("Errands"));
    save();
    EXPECT_EQ(row(QStringLiteral("Errands")), nullptr) << "not inside the notice's delivery";
    settle();
    EXPECT_NE(row(QStringLiteral("Errands")), nullptr);
    EXPECT_EQ(sidebar->selectedGroupTag(), KRGroupTag::kStarred);
    EXPECT_TRUE(row(KRGroupTag::kContexts)->isExpanded());

    const QList<std::pair<QString, const void*>> notices{{DatabaseRefreshedNotification, store}, {kCalendarDayChangedNotification, nullptr}};
    for (const auto& [name, sender] : notices) {
        QTreeWidgetItem* before = row(KRGroupTag::kStarred);
        platform::NotificationCenter::defaultCenter().post(name, sender);
        settle();
        EXPECT_NE(row(KRGroupTag::kStarred), before) << name.toStdString() << " rebuilt";
        EXPECT_EQ(sidebar->selectedGroupTag(), KRGroupTag::kStarred) << name.toStdString();
        EXPECT_TRUE(row(KRGroupTag::kContexts)->isExpanded()) << name.toStdString();
    }
}

// A selected group hands the list its values in order; the stored grouping gives the mode and the
// direction, groups without custom grouping their own mode.
TEST_F(TaskFilterSidebar, SelectingAGroupHandsTheListItsValues)
{
    auto steps = project(QStringLiteral("Steps"));
    steps->setType(1);
    save();
    setSetting(KRDefaultKeys::KRTaskGroupings, QVariantMap{{QStringLiteral("Starred"), -5}, {QStringLiteral("Overdue"), 3}});
    open();
    row(KRGroupTag::kProjects)->setExpanded(true);

    struct Case {
        QTreeWidgetItem* row;
        qint64 grouping;
        std::optional<bool> ascending;
        bool reordering;
    };
    const QList<Case> cases{
        {row(KRGroupTag::kStarred), 5, false, false},
        {row(KRGroupTag::kOverdue), 3, true, false},
        {row(KRGroupTag::kNextActions), 0, std::nullopt, false},
        {row(QStringLiteral("Steps")), sidebar->groupForItem(row(QStringLiteral("Steps")))->defaultGroupMode, std::nullopt, true},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.row, nullptr);
        list = RecordingTaskList();
        sidebar->outlineView()->setCurrentItem(c.row);
        KRGroupPtr group = sidebar->groupForItem(c.row);
        EXPECT_EQ(list.title, group->name);
        EXPECT_EQ(list.groupingMode, c.grouping) << group->name.toStdString();
        EXPECT_EQ(list.ascending, c.ascending) << group->name.toStdString();
        EXPECT_EQ(list.allowReordering, c.reordering) << group->name.toStdString();
        EXPECT_EQ(list.sortMode, group->defaultSortMode);
        EXPECT_NE(list.request, nullptr);
        QStringList expectedCalls{"title", "projectType", "defaults", "customGrouping", "sortMode", "reordering", "groupingMode"};
        if (c.ascending)
            expectedCalls << "ascending";
        expectedCalls << "request";
        EXPECT_EQ(list.calls, expectedCalls) << group->name.toStdString();
    }
    // The list gives new tasks the selected group's defaults.
    sidebar->selectGroupWithTag(KRGroupTag::kStarred);
    auto fresh = task(QStringLiteral("new"));
    ASSERT_TRUE(bool(list.newTaskDefaults));
    list.newTaskDefaults(*fresh);
    EXPECT_TRUE(fresh->flagged());
}

// Dropped tasks take the group's action and are saved; identifiers of nothing or of no task are
// passed over; a reminder is refused by Starred and taken by a project.
TEST_F(TaskFilterSidebar, DropsTakeTheGroupsAction)
{
    auto garden = project(QStringLiteral("Garden"));
    auto mow = task(QStringLiteral("mow"));
    auto reminder = task(QStringLiteral("call"));
    reminder->setIsEKReminder(true);
    auto errands = context(QStringLiteral("Errands"));
    save();
    open();
    row(KRGroupTag::kProjects)->setExpanded(true);

    ASSERT_TRUE(CorvaneID::CorvaneIDFromString(reminderID(reminder))->isIDForEKObject());
    EXPECT_FALSE(drop(row(KRGroupTag::kStarred), {reminderID(reminder)}));
    EXPECT_FALSE(reminder->flagged());

    EXPECT_TRUE(drop(row(KRGroupTag::kStarred), {QStringLiteral("M:::KRCalTask:::x-bogus://nothing"), idOf(errands), idOf(mow)}));
    EXPECT_TRUE(mow->flagged());
    EXPECT_FALSE(store->hasChanges()) << "saved";

    EXPECT_TRUE(drop(row(QStringLiteral("Garden")), {reminderID(reminder)}));
    EXPECT_EQ(reminder->project(), garden);
    EXPECT_FALSE(drop(row(KRGroupTag::kAllActive), {idOf(mow)})) << "a group without drop action";
}

// The main application changed an account's project and then deleted it; its change arrives
// first, naming a project whose row is gone while the account's list still holds it. The rebuild
// leaves that project out instead of throwing out of the change's delivery, and the deletion's
// merge (here from the store's own background writer) ends it.
TEST_F(TaskFilterSidebar, AProjectGoneBeforeItsChangeArrivesIsLeftOut)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountGoogleTask>();
    auto errands = project(QStringLiteral("Errands"));
    auto garden = project(QStringLiteral("Garden"));
    for (const auto& p : {errands, garden})
        p->addObject(account, QStringLiteral("syncAccounts"));
    save();
    open();
    row(KRGroupTag::kProjects)->setExpanded(true);
    ASSERT_NE(row(QStringLiteral("Errands")), nullptr);
    const objectstore::ObjectID gone = errands->objectID();
    {
        kr::test::RowSetAside aside(KRCalCalendarStore::coreDataStoreURL(), *errands);
        KRCalCalendarStore::Internals::processCrossCalendarStoreChangeDictionary(*store, {{NSUpdatedObjectsKey, QStringList{gone.uriString()}}});
        settle();
        EXPECT_EQ(row(QStringLiteral("Errands")), nullptr);
        EXPECT_NE(row(QStringLiteral("Garden")), nullptr);
    }
    store->performBlock([gone](KRCalCalendarStore* s) {
        s->deleteObject(s->objectWithID(gone));
        s->saveChanges();
    });
    ASSERT_TRUE(kr::test::waitFor([&] { return !errands->managedObjectContext(); }));
    settle();
    EXPECT_EQ(row(QStringLiteral("Errands")), nullptr);
    EXPECT_NE(row(QStringLiteral("Garden")), nullptr);
}

// The sidebar in each task mode, for the screenshots.
TEST_F(TaskFilterSidebar, TaskModesShowTheirGroups)
{
    project(QStringLiteral("Garden"));
    context(QStringLiteral("Errands"));
    save();
    for (const int mode : {1, 0, 2}) {
        setSetting(QStringLiteral("KRTaskMode2"), mode);
        open();
        row(KRGroupTag::kProjects)->setExpanded(true);
        EXPECT_EQ(row(KRGroupTag::kProjects)->text(0), mode == 2 ? QStringLiteral("Folders") : QStringLiteral("Projects"));
        EXPECT_EQ(row(KRGroupTag::kContexts) != nullptr, mode == 1) << mode;
        kr::test::grabAndSave(sidebar->view(), QStringLiteral("task-filter-sidebar-mode-%1").arg(mode));
    }
}

// Grouping settings of the wrong kind read as none: mode 0, the direction left alone.
TEST_F(TaskFilterSidebar, GroupingSettingsOfTheWrongKindReadAsNone)
{
    for (const QVariant& stored : {QVariant(QStringLiteral("garbage")), QVariant(QVariantMap{{QStringLiteral("Starred"), QStringLiteral("x")}})}) {
        setSetting(KRDefaultKeys::KRTaskGroupings, stored);
        open();
        list = RecordingTaskList();
        sidebar->selectGroupWithTag(KRGroupTag::kStarred);
        EXPECT_EQ(list.groupingMode, 0);
        EXPECT_EQ(list.ascending, std::nullopt);
    }
}
