// The scroll view: offsets, followers, the paging rule and wheels with and without phases.
#include "views/week/widgets/ScrollView.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Moves scroll views by setting offsets, by linking them as followers or by sending hand-built
// wheel events, then reads back offsets, signal counts and paging state. The default view is 700
// by 400 over content of 7000 by 960, so a horizontal page is 700 wide and the furthest offset
// inside the content is (6300, 560); many expected values come from these numbers. Animated moves
// are checked right after the call, which relies on main() turning animations off.
std::unique_ptr<VQScrollView> makeView(QSize size = {700, 400}, QSizeF content = {7000, 960})
{
    auto v = std::make_unique<VQScrollView>();
    v->setShowsHorizontalScrollIndicator(false);
    v->setShowsVerticalScrollIndicator(false);
    v->resize(size);
    v->setContentSize(content);
    v->show();
    QApplication::processEvents();
    return v;
}

void wheel(VQScrollView* v, QPoint pixelDelta, Qt::ScrollPhase phase, QPoint angleDelta = {})
{
    // sendEvent() delivers at once, so the event can live on the stack and the offset can be read
    // as soon as wheel() returns.
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, phase,
                  false);
    QApplication::sendEvent(v->viewport(), &e);
}

} // namespace

TEST(ScrollView, SettingTheCurrentOffsetReportsNothingAndCompletesAtOnce)
{
    auto v = makeView();
    v->setContentOffset(QPointF(100, 50));
    // Created after the first move, so the spy counts just what follows.
    QSignalSpy spy(v.get(), &VQScrollView::didScroll);
    v->setContentOffset(QPointF(100, 50));
    EXPECT_EQ(spy.count(), 0);
    bool done = false;
    // Nothing has to move, so the completion runs inside the call despite the duration of 1.0.
    v->setContentOffset(QPointF(100, 50), true, 1.0, [&] { done = true; });
    EXPECT_TRUE(done);
    v->setContentOffset(QPointF(100, 80));
    EXPECT_EQ(spy.count(), 1);
}

TEST(ScrollView, AnimatedDurationCountsOnlyX)
{
    auto v = makeView();
    // A move in y alone arrives with a duration of 0; the later move of 300 in x takes 0.5.
    v->setContentOffset(QPointF(0, 300), true);
    EXPECT_DOUBLE_EQ(v->lastAnimationDuration(), 0.0);
    EXPECT_EQ(v->contentOffset(), QPointF(0, 300));
    v->setContentOffset(QPointF(300, 300), true);
    EXPECT_DOUBLE_EQ(v->lastAnimationDuration(), 0.5);
    EXPECT_EQ(v->contentOffset(), QPointF(300, 300));
}

TEST(ScrollView, NaNOffsetAndNegativeSizeAreRefused)
{
    auto v = makeView();
    v->setContentOffset(QPointF(50, 50));
    // One NaN coordinate voids the whole point: the view goes to (0, 0), neither staying at (50,
    // 50) nor taking the valid y of 10.
    v->setContentOffset(QPointF(std::nan(""), 10));
    EXPECT_EQ(v->contentOffset(), QPointF(0, 0));
    // A negative width rejects the whole size, including the valid height.
    v->setContentSize(QSizeF(-1, 500));
    EXPECT_EQ(v->contentSize(), QSizeF(7000, 960));
}

TEST(ScrollView, FollowersMoveUnclampedInChainsWithoutLoops)
{
    auto a = makeView(), b = makeView(), c = makeView();
    // a and b follow each other, and c follows b. A move of a must reach c through b, yet come
    // back to a no second time, which the single signal from a confirms.
    a->addScrollViewToSynchronize(b.get(), vqscroll::kHorizontal);
    b->addScrollViewToSynchronize(a.get(), vqscroll::kHorizontal);
    b->addScrollViewToSynchronize(c.get(), vqscroll::kHorizontal);
    QSignalSpy spyA(a.get(), &VQScrollView::didScroll);
    a->setContentOffset(QPointF(1234.5, 10));
    EXPECT_EQ(b->contentOffset(), QPointF(1234.5, 0));
    EXPECT_EQ(c->contentOffset(), QPointF(1234.5, 0));
    EXPECT_EQ(spyA.count(), 1);
    b->setContentOffset(QPointF(20, 99));
    EXPECT_EQ(a->contentOffset(), QPointF(20, 10)); // y stays independent

    // A vertical follower takes the leader's y beyond its own content.
    auto ruler = makeView({60, 400}, {60, 200});
    a->addScrollViewToSynchronize(ruler.get(), vqscroll::kVertical);
    // 900 is also past a's own limit of 560: offsets set from code are not clamped, unlike those
    // from the wheel. The ruler's content is shorter than its view and would not scroll by itself.
    a->setContentOffset(QPointF(20, 900));
    EXPECT_EQ(ruler->contentOffset().y(), 900);

    // Removing with the wrong axis keeps the record.
    a->removeScrollViewToSynchronize(ruler.get(), vqscroll::kHorizontal);
    EXPECT_TRUE(a->isSynchronizingScrollView(ruler.get()));
    a->removeScrollViewToSynchronize(ruler.get(), vqscroll::kVertical);
    EXPECT_FALSE(a->isSynchronizingScrollView(ruler.get()));
}

TEST(ScrollView, RecordsOfDeletedViewsAreSkipped)
{
    auto a = makeView();
    auto b = makeView();
    a->addScrollViewToSynchronize(b.get(), vqscroll::kHorizontal);
    // b is destroyed while a still holds its record; the calls on a below have to pass over it.
    b.reset();
    a->setContentOffset(QPointF(300, 0));
    a->setIsLiveScrolling(true);
    EXPECT_EQ(a->contentOffset(), QPointF(300, 0));
}

TEST(ScrollView, PagingRule)
{
    auto v = makeView();
    struct Case {
        double velocity;
        double expected;
    };
    for (const Case& c : {Case{100, 700}, Case{500, 1400}, Case{-500, 700}, Case{400, 1400}, Case{-400, 700},
                          Case{399.9, 700}, Case{0, 700}}) {
        // Position 1000 lies between the pages at 700 and 1400, 300 past one and 400 short of the
        // other. From a speed of 400 on, the limit included, the direction decides; at 399.9 the
        // nearer page wins.
        EXPECT_DOUBLE_EQ(v->pageAlignedOrigin(vqscroll::kHorizontal, 0, 1000, 0, c.velocity), c.expected)
            << "velocity " << c.velocity;
    }
    // Non-finite input is no move, like a NaN offset.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_DOUBLE_EQ(v->pageAlignedOrigin(vqscroll::kHorizontal, 0, 1000, 0, std::nan("")), 1000);
    EXPECT_DOUBLE_EQ(v->pageAlignedOrigin(vqscroll::kHorizontal, 0, 1000, 0, inf), 1000);
    // A view without size has no page width to align to, so the position comes back unchanged.
    auto empty = makeView({0, 0});
    EXPECT_DOUBLE_EQ(empty->pageAlignedOrigin(vqscroll::kHorizontal, 0, 1000, 0, 500), 1000);
    // A handler answers instead.
    v->setPageAlignmentHandler([](VQScrollView*, int, double, double, double, double) { return 42.0; });
    EXPECT_DOUBLE_EQ(v->pageAlignedOrigin(vqscroll::kHorizontal, 0, 1000, 0, 500), 42.0);
}

TEST(ScrollView, ClassicWheelSuspendsPagingUntilThePhasedScroll)
{
    auto v = makeView();
    v->setHorizontalPagingEnabled(true);
    // An angle delta of -120 moves the content 40 points to the right, and with no phase given
    // paging is suspended.
    wheel(v.get(), {}, Qt::NoScrollPhase, QPoint(-120, 0));
    EXPECT_FALSE(v->horizontalPagingEnabled());
    EXPECT_TRUE(v->isPagingSuspended(vqscroll::kHorizontal));
    EXPECT_DOUBLE_EQ(v->contentOffset().x(), 40); // free scrolling, no snap

    wheel(v.get(), {}, Qt::ScrollBegin);
    EXPECT_TRUE(v->horizontalPagingEnabled());
    EXPECT_TRUE(v->isLiveScrolling());
    // Pixel deltas count one to one: 40 + 500 + 10 = 550, still on the first page when the scroll
    // ends.
    wheel(v.get(), QPoint(-500, 0), Qt::ScrollUpdate);
    wheel(v.get(), QPoint(-10, 0), Qt::ScrollEnd);
    EXPECT_FALSE(v->isLiveScrolling());
    // 550 points with a velocity of 600 points per second: on to the next page.
    EXPECT_DOUBLE_EQ(v->contentOffset().x(), 700);
}

TEST(ScrollView, HugeWheelDeltasStayInTheContent)
{
    auto v = makeView();
    // The smallest int has no positive counterpart, so negating it as an int would overflow. The
    // result must stop at 7000 - 700 = 6300 and 960 - 400 = 560.
    wheel(v.get(), QPoint(std::numeric_limits<int>::min(), std::numeric_limits<int>::min()), Qt::NoScrollPhase);
    EXPECT_EQ(v->contentOffset(), QPointF(6300, 560));
    wheel(v.get(), {}, Qt::NoScrollPhase, QPoint(std::numeric_limits<int>::max(), 0));
    EXPECT_EQ(v->contentOffset(), QPointF(0, 560));
}

TEST(ScrollView, ScrollToViewAndEnclosingView)
{
    auto v = makeView();
    auto* child = new QWidget(v->contentView());
    v->setDocumentFrame(child, QRectF(3000, 100, 50, 50));
    EXPECT_EQ(VQScrollView::enclosingScrollView(child), v.get());
    QWidget loose;
    EXPECT_EQ(VQScrollView::enclosingScrollView(&loose), nullptr);
    bool done = false;
    v->scrollToView(child, false, [&] { done = true; });
    EXPECT_TRUE(done);
    // The child's top left corner is put at the middle of the view, without counting its 50 by 50
    // size. The y of -100 is kept, not clamped to 0.
    EXPECT_EQ(v->contentOffset(), QPointF(3000 - 350, 100 - 200));
    done = false;
    // The view now shows x from 2650 to 3350 and y from -100 to 300, which holds the whole child.
    // The completion still has to run.
    v->scrollToView(child, true, [&] { done = true; }); // already visible: no move
    EXPECT_TRUE(done);
    EXPECT_EQ(v->contentOffset(), QPointF(2650, -100));
}
