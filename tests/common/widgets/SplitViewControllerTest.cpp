/*
 * Builds split view controllers from coloured panes and checks how panes are added, replaced,
 * collapsed and looked up. The fixture adds three panes of width 100 before each of its tests,
 * which then act through the controller and read the result from the split items, the pane sizes,
 * notifications and rendered pixels. Animation is a global switch: the test that turns it on must
 * turn it off again. Notifications go through a shared default center, so a test can listen for
 * one split view or for any sender.
 */
#include "common/widgets/Animation.h"
#include "common/widgets/ParentSidebarViewController.h"
#include "common/widgets/SplitViewController.h"

#include "TestImages.h"

#include "platform/notifications/NotificationCenter.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A pane of one solid colour, so that a single sampled pixel tells which pane covers that spot.
class Pane : public QTViewController {
public:
    explicit Pane(QColor c) : m_colour(c) {}

protected:
    QWidget* loadView() override
    {
        auto* w = new QLabel;
        // Without this a label lets its parent's background show through, and the palette colour
        // would not be painted.
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, m_colour);
        w->setPalette(p);
        w->setMinimumWidth(0);
        return w;
    }

private:
    QColor m_colour;
};

struct Split : ::testing::Test {
    KRDSplitViewController split;
    Pane* left = new Pane(QColor(200, 0, 0));
    Pane* middle = new Pane(QColor(0, 200, 0));
    Pane* right = new Pane(QColor(0, 0, 200));
    void SetUp() override
    {
        // The order of these calls fixes the indexes used by the tests: left is 0, middle 1 and
        // right 2.
        split.addChildViewController(left);
        split.addChildViewController(middle);
        split.addChildViewController(right);
        split.view()->resize(300, 100);
        split.splitView()->setSizes({100, 100, 100});
        split.view()->show();
    }
};

} // namespace

TEST_F(Split, ChildrenGetHoldingPrioritiesByPosition)
{
    const auto items = split.splitViewItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->holdingPriority(), 300);
    EXPECT_EQ(items[1]->holdingPriority(), 250);
    EXPECT_EQ(items[2]->holdingPriority(), 350);
    split.addChildViewController(new Pane(Qt::gray));
    // Only the first three positions have a preset priority; a fourth child gets none, which is
    // different from a priority of zero.
    EXPECT_FALSE(split.splitViewItems()[3]->holdingPriority().has_value());
    EXPECT_EQ(split.childViewControllers().size(), 4);
    EXPECT_EQ(left->parentViewController(), &split);
    // The pane that holds least takes the growth of the split view.
    split.view()->resize(500, 100);
    // Lets pending layout events run before the sizes are read. The middle pane, with the lowest
    // priority of 250, absorbs the growth while both outer panes keep 100.
    QCoreApplication::processEvents();
    const QList<int> sizes = split.splitView()->sizes();
    EXPECT_EQ(sizes[0], 100);
    EXPECT_EQ(sizes[2], 100);
    EXPECT_EQ(split.splitView()->orientation(), Qt::Horizontal);
    EXPECT_EQ(split.splitView()->handleWidth(), 1);
    // Inserting past the end is ignored.
    Pane late(Qt::gray);
    split.insertChildViewController(&late, 9);
    // A refused controller gets no parent, so this stack object stays outside the split's child
    // list.
    EXPECT_EQ(late.parentViewController(), nullptr);
    EXPECT_EQ(split.splitViewItems().size(), 4);
}

TEST_F(Split, SidebarContainerBecomesASidebarItem)
{
    auto* sidebar = new ParentSidebarViewController;
    split.transitionFromViewControllerAtIndex(0, sidebar);
    // The kind of controller put in place decides the item's behaviour; its neighbour keeps the
    // default.
    EXPECT_EQ(split.splitViewItems()[0]->behavior(), KRSplitViewItem::Behavior::Sidebar);
    EXPECT_EQ(split.splitViewItems()[1]->behavior(), KRSplitViewItem::Behavior::Default);
}

TEST_F(Split, AnimatedCollapseIsAnnouncedBeforeAndAfter)
{
    QStringList events;
    auto& center = platform::NotificationCenter::defaultCenter();
    KRSplitView* view = split.splitView();
    // Both tokens are declared after events and are therefore destroyed before the list that their
    // lambdas write to.
    platform::ObserverToken will(center, center.addObserver(KRSplitView::willToggleSidebarNotification(), view,
                                                            [&](const platform::Notification&) {
                                                                events << QStringLiteral("will %1").arg(
                                                                    split.isViewControllerCollapsedAtIndex(0));
                                                            }));
    platform::ObserverToken did(center, center.addObserver(KRSplitView::didToggleSidebarNotification(), view,
                                                           [&](const platform::Notification&) {
                                                               events << QStringLiteral("did %1 %2").arg(
                                                                   split.isViewControllerCollapsedAtIndex(0))
                                                                             .arg(view->isCollapsingOrExpanding());
                                                           }));
    KRAnimations::setEnabled(true);
    split.toggleCollapsedStateOfViewControllerAtIndex(0, true, [&] { events << QStringLiteral("done"); });
    EXPECT_TRUE(view->isCollapsingOrExpanding());
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.contains(QStringLiteral("done")); }, 2000));
    // Switched off before toggling back, so that the second toggle can be checked right after the
    // call even though it asks for animation.
    KRAnimations::setEnabled(false);
    // Booleans are formatted as 0 or 1. At "will" the pane is not yet collapsed; at "did" it is
    // collapsed and the view no longer reports a transition; the completion runs last.
    EXPECT_EQ(events, (QStringList{"will 0", "did 1 0", "done"}));
    EXPECT_EQ(view->sizes()[0], 0);
    const QImage img = testimages::renderAndSave(split.view(), QStringLiteral("split_collapsed"));
    // With the red pane at width 0, the green middle pane now reaches the left edge.
    EXPECT_EQ(QColor(img.pixel(2, 50)), QColor(0, 200, 0));

    // Toggling back restores the pane.
    split.toggleCollapsedStateOfViewControllerAtIndex(0, true);
    EXPECT_FALSE(split.isViewControllerCollapsedAtIndex(0));
    EXPECT_EQ(view->sizes()[0], 100);
}

TEST_F(Split, NonAnimatedCollapsePostsNothingAndCompletesAtOnce)
{
    int posted = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    // A null sender matches notifications from any split view, so the count of zero is not limited
    // to this one.
    platform::ObserverToken t(center, center.addObserver(KRSplitView::willToggleSidebarNotification(), nullptr,
                                                         [&](const platform::Notification&) { ++posted; }));
    bool done = false;
    split.toggleCollapsedStateOfViewControllerAtIndex(2, false, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(posted, 0);
    EXPECT_TRUE(split.isViewControllerCollapsedAtIndex(2));
    // Bad indexes change nothing and run no completion.
    done = false;
    // Valid indexes are 0 to 2, so 3 is the first one past the end. Asking about index 7 simply
    // answers false.
    split.toggleCollapsedStateOfViewControllerAtIndex(3, false, [&] { done = true; });
    EXPECT_FALSE(done);
    EXPECT_FALSE(split.isViewControllerCollapsedAtIndex(7));
}

TEST_F(Split, ReplacingAChildKeepsItsPlaceAndPriority)
{
    auto* replacement = new Pane(Qt::yellow);
    split.transitionFromViewControllerAtIndex(1, replacement);
    const auto items = split.splitViewItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1]->viewController(), replacement);
    EXPECT_EQ(items[1]->holdingPriority(), 250);
    auto* appended = new Pane(Qt::cyan);
    // An index past the end appends the controller here, whereas insertChildViewController()
    // ignores one.
    split.transitionFromViewControllerAtIndex(5, appended);
    EXPECT_EQ(split.splitViewItems().last()->viewController(), appended);
}

TEST(SplitViewExtensions, TopmostSplitControllerAndEnclosingSplitView)
{
    KRDSplitViewController outer;
    auto* inner = new KRDSplitViewController;
    auto* leaf = new Pane(Qt::white);
    outer.addChildViewController(inner);
    inner->addChildViewController(leaf);
    // The search climbs from leaf through inner and returns the outermost split controller. One
    // without a split parent returns itself, and a controller outside any split gives null.
    EXPECT_EQ(topmostSplitViewController(leaf), &outer);
    EXPECT_EQ(topmostSplitViewController(&outer), &outer);
    QTViewController lonely;
    EXPECT_EQ(topmostSplitViewController(&lonely), nullptr);
    // This lookup works the other way: it returns the nearest split view around a widget, and
    // never the widget itself, so the outermost split view yields null.
    EXPECT_EQ(splitView(leaf->view()), inner->splitView());
    EXPECT_EQ(splitView(outer.splitView()), nullptr);
}
