// The endless paging scroll view with a small data source: recentering, tiling by index,
// recycling, reload completions and frame changes.
#include "views/week/widgets/InfiniteScrollView.h"

#include "common/widgets/SplitViewController.h"
#include "platform/notifications/NotificationCenter.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Data source that offers a recycled page before making a new one. It ignores the index, since the
// tests read the index from the page itself.
class Pages : public QObject, public VQInfiniteScrollViewDataSource {
public:
    // Handed out as the content length across the paging direction. With -1 the content is as high
    // as the view, 600 in the default fixture; a positive value such as 960 is used as it is.
    double breadth = -1;
    // Counts new pages only, so a test can tell creation from reuse.
    int made = 0;
    VQInfiniteScrollViewReusableView* reusableViewForIndex(VQInfiniteScrollView* view, int64_t) override
    {
        if (auto* page = view->dequeueReusableView())
            return page;
        ++made;
        return new VQInfiniteScrollViewReusableView;
    }
    double contentLength(VQInfiniteScrollView*) override { return breadth; }
};

// A shown window with a paging view that has already been laid out once. The window owns the view,
// and pages is declared before the window so that it is destroyed after it: the view's data source
// outlives the view.
struct Fixture {
    Pages pages;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    VQInfiniteScrollView* view = new VQInfiniteScrollView(window.get());

    explicit Fixture(QSize size = {800, 600}, double breadth = -1)
    {
        // Set before the data source is attached, so the first layout already uses this breadth.
        pages.breadth = breadth;
        view->setGeometry(QRect(QPoint(0, 0), size));
        window->resize(size);
        window->show();
        QApplication::processEvents();
        view->setHorizontalPagingEnabled(true);
        view->setDataSource(&pages);
        view->layoutIfNeeded();
    }
    // Delivers pending events first and then forces any layout they asked for, so the checks that
    // follow see the final tiles.
    void settle()
    {
        QApplication::processEvents();
        view->layoutIfNeeded();
    }
    std::vector<int64_t> indexes() const
    {
        std::vector<int64_t> out;
        for (auto* page : view->tiledViews())
            out.push_back(page->indexInInfiniteScrollView());
        return out;
    }
};

} // namespace

TEST(InfiniteScrollView, VisibleRangeBeforeLayoutAndWithNothingVisible)
{
    VQInfiniteScrollView bare;
    // Before any layout the visible range is {-1, -1}, while the tiled range is {0, -1}, an empty
    // range whose last index is below its first.
    EXPECT_EQ(bare.visibleIndexesRange(), (VQPageIndexRange{-1, -1}));
    EXPECT_EQ(bare.tiledViewIndexesRange(), (VQPageIndexRange{0, -1}));

    Fixture f;
    // Ten pages of 800 make 8000. Indexes -5 to 4 are tiled, so page 0 starts in the middle, at
    // 4000.
    EXPECT_EQ(f.view->contentSize(), QSizeF(8000, 600));
    EXPECT_EQ(f.view->visibleIndexesRange(), (VQPageIndexRange{0, 0}));
    EXPECT_EQ(f.view->tiledViewIndexesRange(), (VQPageIndexRange{-5, 4}));
    // Scrolled below the pages on the cross axis: nothing visible.
    f.view->setContentOffset(QPointF(f.view->contentOffset().x(), 5000));
    f.settle();
    // The range stays at {0, 0} although no page is in sight, so only visibleViews() tells that
    // nothing is visible.
    EXPECT_EQ(f.view->visibleIndexesRange(), (VQPageIndexRange{0, 0}));
    EXPECT_TRUE(f.view->visibleViews().isEmpty());
}

TEST(InfiniteScrollView, RecentersWhenMoreThanTwoPagesOff)
{
    Fixture f;
    EXPECT_DOUBLE_EQ(f.view->contentOffset().x(), 4000);
    // 5600 is exactly two pages of 800 from the centre at 4000, which is still allowed. The 5700
    // further down is 100 over and brings the view back to the centre.
    f.view->setContentOffset(QPointF(5600, 0));
    f.settle();
    EXPECT_DOUBLE_EQ(f.view->contentOffset().x(), 5600);
    auto* page2 = f.view->viewAtIndex(2);
    ASSERT_NE(page2, nullptr);
    const double before = f.view->documentFrame(page2).x();
    f.view->setContentOffset(QPointF(5700, 0));
    f.settle();
    EXPECT_DOUBLE_EQ(f.view->contentOffset().x(), 4000);
    // Offset and pages move by the same 1700. Page 2 goes from 5600 to 3900, which is 100 left of
    // the new offset 4000.
    EXPECT_DOUBLE_EQ(f.view->documentFrame(page2).x(), before - 1700);
    // On screen nothing moved: page 2 still starts 100 points left of the visible area.
    EXPECT_EQ(page2->geometry().x(), -100);
    EXPECT_EQ(f.view->visibleIndexesRange(), (VQPageIndexRange{2, 3}));
}

TEST(InfiniteScrollView, GoToIndexTilesAroundItAndRecyclesHidden)
{
    Fixture f;
    const int madeBefore = f.pages.made;
    bool done = false;
    f.view->goToViewAtIndex(37, [&] { done = true; });
    f.settle();
    // The completion need not have run by the end of the layout, so events get one more turn.
    QApplication::processEvents();
    EXPECT_TRUE(done);
    // Five pages before the target and four after it, the same spread as -5 to 4 around page 0.
    EXPECT_EQ(f.indexes(), (std::vector<int64_t>{32, 33, 34, 35, 36, 37, 38, 39, 40, 41}));
    EXPECT_EQ(f.view->visibleIndexesRange(), (VQPageIndexRange{37, 37}));
    // Ten new pages: the tiles from before the jump were not handed out again for the new indexes.
    EXPECT_EQ(f.pages.made, madeBefore + 10);

    // Far enough right to recenter: the leftmost pages are recycled, hidden, still children of the clip view.
    f.view->setContentOffset(QPointF(f.view->contentOffset().x() + 1700, 0));
    f.settle();
    ASSERT_FALSE(f.view->reusableViews().isEmpty());
    for (auto* page : f.view->reusableViews()) {
        EXPECT_TRUE(page->isHidden());
        EXPECT_EQ(page->parentWidget(), f.view->contentView());
    }
    // 1700 is two pages and 100, so 37 + 2 = 39 is partly scrolled out and 40 comes in on the
    // right.
    EXPECT_EQ(f.view->visibleIndexesRange(), (VQPageIndexRange{39, 40}));
}

TEST(InfiniteScrollView, EveryReloadCompletionRunsOnceInOrder)
{
    Fixture f;
    std::vector<int> order;
    // The second request comes before the first has been laid out. It must not replace the first
    // handler, and neither handler may run inside the call that registers it.
    f.view->reloadDataCompleteWithHandler([&] { order.push_back(1); });
    f.view->goToViewAtIndex(3, [&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    f.settle();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(f.view->visibleIndexesRange(), (VQPageIndexRange{3, 3}));
}

TEST(InfiniteScrollView, ResizeKeepsFirstPageAndCrossRatio)
{
    Fixture f({800, 400}, 960);
    f.view->goToViewAtIndex(7);
    f.settle();
    // With 960 of content in a height of 400 the view can scroll 560, and 0.4 * 560 = 224.
    f.view->setContentOffset(QPointF(f.view->contentOffset().x(), 224)); // 40 % of 560
    f.settle();
    // A storm of resizes: one live change, no page added while it lasts.
    for (int h = 402; h <= 600; h += 2)
        f.view->resize(800 + (h - 400), h);
    // The loop above handles no events, so the quiet period can't have ended yet.
    EXPECT_TRUE(f.view->isInLiveFrameChange());
    QTest::qWait(vqinfinite::kLiveResizeQuietMs * 2);
    f.settle();
    EXPECT_FALSE(f.view->isInLiveFrameChange());
    // At height 600 only 360 is left to scroll, and 40 % of that is 144. Keeping the old 224 would
    // show another part of the day.
    EXPECT_NEAR(f.view->contentOffset().y(), 0.4 * (960 - 600), 0.5);
    EXPECT_EQ(f.view->visibleIndexesRange().firstIndex, 7);
    // The last resize sets the width to 800 + 200 = 1000, so ten pages make 10000.
    EXPECT_EQ(f.view->contentSize(), QSizeF(10000, 960));
    auto* first = f.view->viewAtIndex(7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(f.view->documentFrame(first).size(), QSizeF(1000, 960));
    for (auto* page : f.view->tiledViews())
        EXPECT_FALSE(page->isHidden());
}

TEST(InfiniteScrollView, DividerDragEndsAfterTheLastNotice)
{
    Fixture f;
    VQScrollView other;
    f.view->addScrollViewToSynchronize(&other, vqscroll::kHorizontal);
    f.view->goToViewAtIndex(2);
    f.settle();
    // Each will and did pair stands for one step of a drag. The end is delayed, so a second pair
    // inside that delay must extend the same resize.
    f.view->splitViewWillResize();
    f.view->splitViewDidResize();
    QTest::qWait(20);
    f.view->splitViewWillResize(); // still pending: no second preparation
    f.view->splitViewDidResize();
    // Waits well past the delay, counted from the last notice, before checking that the page is
    // kept and the tiles are shown again.
    QTest::qWait(vqinfinite::kSplitViewResizeEndMs * 3);
    f.settle();
    EXPECT_EQ(f.view->visibleIndexesRange(), (VQPageIndexRange{2, 2}));
    for (auto* page : f.view->tiledViews())
        EXPECT_FALSE(page->isHidden());
}

TEST(InfiniteScrollView, SidebarToggleOfAnEnclosingSplitViewOnly)
{
    Fixture f;
    f.view->goToViewAtIndex(4);
    f.settle();
    KRSplitView holder;
    KRSplitView stranger;
    // The view is now a descendant of holder but not of stranger, so only holder's notices may
    // start a live change.
    f.window->setParent(&holder);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(KRSplitView::willToggleSidebarNotification(), &stranger);
    EXPECT_FALSE(f.view->isInLiveFrameChange());
    center.post(KRSplitView::willToggleSidebarNotification(), &holder);
    EXPECT_TRUE(f.view->isInLiveFrameChange());
    center.post(KRSplitView::didToggleSidebarNotification(), &holder);
    EXPECT_FALSE(f.view->isInLiveFrameChange());
    EXPECT_EQ(f.view->visibleIndexesRange(), (VQPageIndexRange{4, 4}));
    // Must be undone before the test ends. The holder is destroyed before the fixture and would
    // delete the window as its child, and the fixture's unique_ptr would then delete it again.
    f.window->setParent(nullptr);
}

TEST(InfiniteScrollView, NoRecenteringWhileALeaderScrollsLive)
{
    Fixture f;
    VQScrollView leader;
    leader.addScrollViewToSynchronize(f.view, vqscroll::kHorizontal);
    f.settle(); // the leader's first scroll report after construction
    leader.setIsLiveScrolling(true);
    EXPECT_TRUE(f.view->dependantIsLiveScrolling());
    // 2500 from the centre, far over the two pages of 1600 that normally trigger recentering. It
    // must wait, as a jump during a live scroll would disturb the leader; it is made up once the
    // leader stops.
    f.view->setContentOffset(QPointF(6500, 0));
    f.settle();
    EXPECT_DOUBLE_EQ(f.view->contentOffset().x(), 6500);
    leader.setIsLiveScrolling(false);
    f.settle();
    EXPECT_DOUBLE_EQ(f.view->contentOffset().x(), 4000);
}

TEST(InfiniteScrollView, FollowersRecenterWithTheirLeader)
{
    // Two panes that follow each other across, as the week grid's panes do. The first to lay out
    // recenters unreported; the other, not laid out yet, must not push its old offset back onto
    // pages placed for the new one.
    Pages pages, otherPages;
    QWidget window;
    window.resize(800, 600);
    auto* first = new VQInfiniteScrollView(&window);
    auto* second = new VQInfiniteScrollView(&window);
    first->setGeometry(0, 0, 800, 300);
    second->setGeometry(0, 300, 800, 300);
    // Each pane is both leader and follower, so an offset set on one comes back through the other.
    first->addScrollViewToSynchronize(second, vqscroll::kHorizontal);
    second->addScrollViewToSynchronize(first, vqscroll::kHorizontal);
    window.show();
    QApplication::processEvents();
    for (auto* view : {first, second})
        view->setHorizontalPagingEnabled(true);
    first->setDataSource(&pages);
    second->setDataSource(&otherPages);
    // Only the first pane is laid out here; the second must already have taken over its x offset.
    first->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(second->contentOffset().x(), first->contentOffset().x());
    // The second pane reports a scroll of its own before its first layout.
    second->setContentOffset(QPointF(second->contentOffset().x(), 1));
    second->layoutIfNeeded();
    first->layoutIfNeeded();
    for (auto* view : {first, second}) {
        EXPECT_DOUBLE_EQ(view->contentOffset().x(), 4000);
        // Stops the test before the next line would dereference a null page.
        ASSERT_NE(view->viewAtIndex(0), nullptr);
        EXPECT_EQ(view->viewAtIndex(0)->geometry().x(), 0) << "page 0 in sight";
    }
}
