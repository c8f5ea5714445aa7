// The sidebar container: the divider's snapping, tabs by tag and index, the outline sidebars'
// state handed out and back, and the mini-month pane's toggle notice.
#include "SidebarFixture.h"

#include "views/tasks/SidebarContainer.h"

#include "support/Screenshots.h"

#include <QSplitterHandle>
#include <QTest>

using namespace taskstest;

// With M 1000 the pane under the divider is always whole steps of 250 high, rounded to the
// nearest step (exactly half a step rounds down).
TEST(SidebarContainerSnap, DividerSnapsToWholeSteps)
{
    struct Case {
        double m, proposed, snapped;
    };
    const Case cases[] = {
        {1000, 630, 750}, {1000, 620, 500}, {1000, 625, 750}, {1000, 1000, 1000}, {1000, 880, 1000}, {1000, 870, 750}, {1000, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SidebarContainerController::snappedSplitPosition(c.m, c.proposed), c.snapped) << c.proposed;
    EXPECT_EQ(SidebarContainerController::constrainMinCoordinate(0, 1100), 100);
    EXPECT_EQ(SidebarContainerController::constrainMaxCoordinate(1100), 850);
}

class SidebarContainer : public SidebarFixture {
protected:
    void SetUp() override
    {
        SidebarFixture::SetUp();
        container = std::make_unique<SidebarContainerController>();
        container->view()->resize(260, 1000);
        container->view()->show();
        tasks = new TaskFilterSidebarController;
        tasks->setTaskViewController(&list);
        container->addSidebar(tasks);
        tasks->viewWillAppear(false);
    }
    void TearDown() override
    {
        container.reset();
        SidebarFixture::TearDown();
    }
    qint64 selectedTag() const
    {
        TabViewItem* item = container->tabView()->selectedTabViewItem();
        return item ? SidebarContainerController::tagOf(qobject_cast<QTViewController*>(item->identifier())) : -99;
    }

    std::unique_ptr<SidebarContainerController> container;
    TaskFilterSidebarController* tasks = nullptr;
};

// Tabs: the filter and the today page at load, the task filters added by the owner; unknown tags
// and indexes out of range change nothing.
TEST_F(SidebarContainer, TabsAreFoundAndSelectedByTag)
{
    EXPECT_EQ(container->tabView()->numberOfTabViewItems(), 3);
    EXPECT_EQ(selectedTag(), SidebarTag::kCalendarFilter);
    EXPECT_EQ(container->filterController(), container->sideBarControllerForTag(SidebarTag::kCalendarFilter));
    ASSERT_NE(container->sideBarControllerForTag(SidebarTag::kToday), nullptr);
    EXPECT_EQ(container->sideBarControllerForTag(SidebarTag::kTaskFilters), tasks);
    EXPECT_EQ(container->sideBarControllerForTag(7), nullptr);

    container->setTabSelectionForTag(SidebarTag::kTaskFilters);
    EXPECT_EQ(selectedTag(), SidebarTag::kTaskFilters);
    container->rememberCurrentTabSelection();
    for (const auto& change : std::vector<std::function<void()>>{[&] { container->setTabSelectionForTag(7); },
                                                                 [&] { container->setTabSelectionForIndex(-1); },
                                                                 [&] { container->setTabSelectionForIndex(3); }}) {
        change();
        EXPECT_EQ(selectedTag(), SidebarTag::kTaskFilters);
    }
    container->setTabSelectionForIndex(1);
    EXPECT_EQ(selectedTag(), SidebarTag::kToday);
    container->restoreRememberedTabSelection();
    EXPECT_EQ(container->indexForSelectedTab(), 2);

    // A click on a tab button selects its tab.
    QList<MiniTabBarButton*> buttons = container->miniTabBarView()->allButtons();
    ASSERT_EQ(buttons.size(), 3);
    for (MiniTabBarButton* b : buttons)
        EXPECT_FALSE(b->accessibleName().isEmpty());
    QTest::mouseClick(buttons.first(), Qt::LeftButton);
    EXPECT_EQ(selectedTag(), SidebarTag::kCalendarFilter);
    kr::test::grabAndSave(container->view(), QStringLiteral("sidebar-container"));

    container->removeSidebar(tasks);
    EXPECT_EQ(container->sideBarControllerForTag(SidebarTag::kTaskFilters), nullptr);
    tasks = nullptr;
}

// The owner gets each outline sidebar's state under its tag and hands it back; the sidebar
// applies it at its next rebuild. Entries that don't fit are passed over.
TEST_F(SidebarContainer, OutlineStateGoesOutAndComesBack)
{
    tasks->selectGroupWithTag(KRGroupTag::kStarred);
    const QVariantMap state = container->expandedAndSelectionArrayForSidebars();
    ASSERT_EQ(state.keys(), QStringList{"1"});
    EXPECT_EQ(state.value("1").toMap().value("selected").toList(), QVariantList{KRGroupTag::kStarred});

    tasks->selectGroupWithTag(KRGroupTag::kOverdue);
    container->setExpandedAndSelectionArrayForSidebarsWithDictionary(
        {{"0", state.value("1")}, {"x", state.value("1")}, {"2", QStringLiteral("garbage")}, {"1", state.value("1")}});
    tasks->updateTreeController();
    EXPECT_EQ(tasks->selectedGroupTag(), KRGroupTag::kStarred);
}

// A double click on the divider collapses the mini months and says so once; moving the divider
// without collapsing says nothing; position 0 collapses.
TEST_F(SidebarContainer, MiniMonthsCollapseAndSaySo)
{
    int notices = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ObserverToken token(center, center.addObserver(KRDSidebarMiniMonthsDidToggle, container.get(),
                                                             [&](const platform::Notification&) { ++notices; }));
    container->setVerticalSplitPosition(500);
    ASSERT_TRUE(container->miniMonthsAreOpen());
    EXPECT_EQ(container->verticalSplitPosition(), 500);
    container->setVerticalSplitPosition(750);
    EXPECT_EQ(notices, 0);

    QSplitterHandle* divider = container->verticalSplitView()->handle(1);
    QTest::mouseDClick(divider, Qt::LeftButton);
    EXPECT_FALSE(container->miniMonthsAreOpen());
    EXPECT_EQ(container->verticalSplitPosition(), 0);
    EXPECT_EQ(notices, 1);

    container->setVerticalSplitPosition(500);
    EXPECT_EQ(notices, 2);
    container->setVerticalSplitPosition(0);
    EXPECT_FALSE(container->miniMonthsAreOpen());
    EXPECT_EQ(container->verticalSplitPosition(), 0);
    EXPECT_EQ(notices, 3);
}
