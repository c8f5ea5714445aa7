/*
 * Puts a real week view into a window and lets tests see what it asks for and where its layouts
 * run. The view asks the data source for page ranges, the source notes each range and answers with
 * the overlapping items, and the recording layouts note each preparation before passing it to the
 * real layout. Part of that work is queued, so tests act, call settle() and only then check.
 * Building the grid already fills the records, so a test that counts asks or preparations clears
 * them first.
 */
#pragma once
// A week grid in a window with a small data source: items are value objects handed out as the
// item source of each asked page range. Layouts record where and for which ranges they prepared.
#include "views/week/WeekFixture.h"
#include "views/week/grid/WeekView.h"

#include "platform/dispatch/Dispatch.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace gridtest {

using weektest::local;

// Wraps a real layout and records each preparation: its range and the queue it ran on.
class RecordingLayout final : public VQCalendarWeekViewLayout {
public:
    explicit RecordingLayout(std::shared_ptr<VQCalendarWeekViewLayout> inner) : m_inner(std::move(inner)) {}
    struct Call {
        VQCalendarDateRange range;
        QString queue;
    };
    void prepareLayoutForSource(const VQCalendarWeekItemsSource& source, const VQWeekLayoutContext& context) override
    {
        {
            // Preparations may run on another queue while the test reads the list. The lock ends
            // before the inner layout is called, so a long preparation does not block calls(). An
            // entry therefore means that a preparation has started, not that it has finished.
            std::lock_guard lock(m_mutex);
            // The label has to be read here, inside the call, because it names the queue that is
            // running at this moment.
            m_calls.push_back({source.dateRange(), platform::dispatch::currentQueueLabel()});
        }
        m_inner->prepareLayoutForSource(source, context);
    }
    VQLayoutAttributesList layoutAttributesForDayInterval(int64_t day) const override { return m_inner->layoutAttributesForDayInterval(day); }
    VQLayoutAttributesList layoutAttributesForRange(const VQCalendarDateRange& r) const override { return m_inner->layoutAttributesForRange(r); }
    VQLayoutAttributesPtr layoutAttributesForItem(const VQItemPtr& item, const VQCalendarDateRange& r, int64_t day) const override
    {
        return m_inner->layoutAttributesForItem(item, r, day);
    }
    void clearPreparedLayout() override { m_inner->clearPreparedLayout(); }
    int64_t maximumPositionForRange(const VQCalendarDateRange& r) const override { return m_inner->maximumPositionForRange(r); }
    void clearPreparedLayoutForRange(const VQCalendarDateRange& r) override { m_inner->clearPreparedLayoutForRange(r); }
    // Returns a copy made under the lock, so the caller can go through it while further
    // preparations are being added.
    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    const std::shared_ptr<VQCalendarWeekViewLayout>& inner() const { return m_inner; }

private:
    std::shared_ptr<VQCalendarWeekViewLayout> m_inner;
    // Mutable so that the const calls() can lock it too.
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Works on a mutable copy, so the shared default theme stays untouched for other tests. Hours,
// font size and counts are set explicitly, which keeps page geometry independent of the defaults.
inline std::shared_ptr<VQMutableCalendarWeekTheme> mondayTheme(platform::TimeValue represented)
{
    auto theme = VQCalendarWeekViewTheme::defaultTheme()->mutableCopy();
    theme->setNumberOfDaysInWeek(7);
    // Day 2 is Monday here, a fixed week start: 24 March 2027 gives the page from the 22nd to the
    // 28th.
    theme->setFirstDayOfWeek(2);
    theme->setShowsISOWeekNumbers(true);
    theme->setDayStartsAtHour(0);
    theme->mutableValues().numberOfHoursShown = 24;
    theme->mutableValues().baseFontSize = 12;
    theme->mutableValues().numberOfAllDayEventsShown = 10;
    theme->setRepresentedDate(represented, false);
    return theme;
}

// The window owns the view as its Qt child and deletes it. Being declared first, it is destroyed
// last, after the grid has let go of its source, delegate and layouts. The source's callback holds
// this grid's address, so a Grid must not be copied or moved.
struct Grid {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    std::shared_ptr<VQMutableCalendarWeekTheme> theme;
    std::shared_ptr<RecordingLayout> timed;
    std::shared_ptr<RecordingLayout> allDay;
    std::shared_ptr<VQCalendarWeekViewDataSource> source = std::make_shared<VQCalendarWeekViewDataSource>();
    std::shared_ptr<VQCalendarWeekViewDelegate> delegate = std::make_shared<VQCalendarWeekViewDelegate>();
    VQItemList items;
    QList<VQCalendarDateRange> asked;
    VQCalendarWeekView* view = nullptr;

    // A week view of `size` whose pages hold the represented date's week (Monday first).
    explicit Grid(platform::TimeValue represented, QSize size = {767, 860}, VQItemList withItems = {})
        : items(std::move(withItems))
    {
        theme = mondayTheme(represented);
        timed = std::make_shared<RecordingLayout>(std::make_shared<KRDCalendarWeekViewTimedItemLayout>(theme));
        allDay = std::make_shared<RecordingLayout>(std::make_shared<KRDCalendarWeekViewAllDayItemLayout>(theme));
        // The background flag is ignored: each ask is answered at once, so a page never waits for
        // items to arrive later.
        source->itemsInDateRange = [this](VQCalendarWeekView*, const VQCalendarDateRange& range, bool) {
            asked.append(range);
            return sourceFor(range);
        };
        window->resize(size);
        view = new VQCalendarWeekView(timed, allDay, window.get());
        view->setGeometry(QRect(QPoint(0, 0), size));
        view->setDataSource(source);
        view->setDelegate(delegate);
        view->setTheme(theme);
        window->show();
        settle();
        // The date is set and scrolled to only after the shown window has settled, since pages
        // tile only when the resize is over. Each step settles before the next one builds on it.
        view->setRepresentedDate(represented);
        settle();
        view->scrollToDate(represented);
        settle();
    }

    // Builds a new source for each ask from the current items. An item that overlaps two page
    // ranges appears in both, and items outside the range are left out.
    std::shared_ptr<KRDCalendarWeekItems> sourceFor(const VQCalendarDateRange& range) const
    {
        auto week = std::make_shared<KRDCalendarWeekItems>();
        week->setDateRange(range);
        VQTaskPlacement placement;
        placement.now = platform::Clock::now();
        week->setTaskPlacement(placement);
        VQItemList events;
        for (const auto& item : items)
            if (range.intersectsWithStartDate(item->calendarItemStartTime(), item->calendarItemEndTime()))
                events.append(item);
        week->setEvents(events);
        // Comes last, after the range, the task placement and the events it works from have been
        // set.
        week->updateSource();
        return week;
    }

    // Lets queued layouts, reloads and their finishing steps run.
    void settle()
    {
        // A resize is a live frame change for a short while; pages tile only after it.
        kr::test::waitFor([this] {
            for (auto* pane : {view->weekScrollView(), view->weekHeaderScrollView(), view->weekDayTitlesHeaderScrollView()})
                if (pane->isInLiveFrameChange())
                    return false;
            return true;
        }, 2000);
        // One round is not enough, as finishing a layout can queue more work on the main thread,
        // which can in turn ask for another layout. Each round runs the queued events, waits for
        // the layout queue with an empty block, runs the events that came back from it and then
        // does the layout still due.
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            weekview::layoutQueue().sync([] {});
            QApplication::processEvents();
            for (auto* pane : {view->weekScrollView(), view->weekHeaderScrollView(), view->weekDayTitlesHeaderScrollView()})
                pane->layoutIfNeeded();
            view->layoutIfNeeded();
        }
    }

    QList<VQInternalCalendarWeekView*> pages(bool allDayPane, bool visibleOnly = true) const
    {
        QList<VQInternalCalendarWeekView*> out;
        auto* pane = allDayPane ? view->weekHeaderScrollView() : view->weekScrollView();
        // tiledViews also holds pages that are laid out but out of sight. Views of another class
        // are skipped by the cast below.
        for (auto* p : visibleOnly ? pane->visibleViews() : pane->tiledViews())
            if (auto* page = qobject_cast<VQInternalCalendarWeekView*>(p))
                out.append(page);
        return out;
    }

    // Every view of the item on the visible pages of both panes.
    QList<VQCalendarItemView*> viewsOf(const VQItemPtr& item) const
    {
        QList<VQCalendarItemView*> out;
        // The timed pane comes first, so viewOf() prefers a timed view over an all-day one. Pages
        // are taken with visibleOnly false, so tiled pages out of sight are searched too.
        for (bool allDayPane : {false, true})
            for (auto* page : pages(allDayPane, false))
                for (auto* v : page->dayEventViews())
                    if (weekpage::sameItem(v->item().get(), item.get()))
                        out.append(v);
        return out;
    }
    // Gives null when no page shows the item, which click() reports as a failure.
    VQCalendarItemView* viewOf(const VQItemPtr& item) const { return viewsOf(item).value(0); }

    void click(VQCalendarItemView* v, Qt::KeyboardModifiers mods = {}, Qt::MouseButton button = Qt::LeftButton)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_NE(v, nullptr);
        QTest::mouseClick(v, button, mods, QPoint(v->width() / 2, v->height() / 2));
        settle();
    }
    // Keys go to the week view itself, not to an item view, so they act on the current selection.
    void key(int key, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(view, Qt::Key(key), mods);
        settle();
    }
};

} // namespace gridtest
