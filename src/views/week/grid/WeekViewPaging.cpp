// The week view's paging, scrolling and reloading. Pages are made and ranges asked for on the main
// thread; layouts are prepared on the layout queue (see WeekView.h for the thread rules).
#include "views/week/grid/WeekView.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "platform/time/Clock.h"

#include <cmath>

using namespace weekpage;
using namespace weekview;

namespace weekview {

// The queue is serial, so prepared layouts are changed by one reload at a time, in the order the
// reloads were queued.
platform::dispatch::SerialQueue& layoutQueue()
{
    // One queue for the process, never released: blocks queued late in the run still find it.
    static auto* queue = new std::shared_ptr<platform::dispatch::SerialQueue>(platform::dispatch::SerialQueue::create(kLayoutQueueLabel));
    return **queue;
}

// Counts days from the first day of the represented date's page, then divides by the page length.
// Index 0 is the page holding the represented date and earlier pages are negative. The length is
// at least 1, so the division can't be by zero.
int64_t pageIndexForDate(const VQCalendarWeekViewTheme& theme, platform::TimeValue date)
{
    const int64_t d = WeekCalendarItemDayParser::dayNumberForTime(date) - WeekCalendarItemDayParser::dayNumberForTime(theme.representedDate());
    const int64_t n = std::max<int64_t>(1, theme.numberOfDaysInWeek());
    const int64_t x = d + theme.offsetInWeekPageOfRepresentedDate();
    // C++ division rounds toward zero, which would put the days just before page 0 on page 0 as
    // well, so negatives are rounded down by hand. With n = 7, x = -1 and x = -7 both give -1, x =
    // -8 gives -2, and x = 6 gives 0.
    return x >= 0 ? x / n : -((-x + n - 1) / n);
}

// Takes a speed without sign. The limits are tested from fastest to slowest and must be exceeded,
// not just met. No value means the movement is too slow to count as a flick, and
// pageAlignedOrigin() then snaps to the nearer column.
std::optional<int> flickDays(double speed)
{
    if (speed > kFlickFast)
        return kFlickFastDays;
    if (speed > kFlickMedium)
        return kFlickMediumDays;
    if (speed > kFlickSlow)
        return kFlickSlowDays;
    return std::nullopt;
}

} // namespace weekview

// ---- pages ----

VQInfiniteScrollViewReusableView* VQCalendarWeekView::reusableViewForIndex(VQInfiniteScrollView* view, int64_t index)
{
    if (!m_theme)
        return nullptr;
    const VQCalendarDateRange range = m_theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(index);
    if (view == m_dayTitlesScrollView) {
        auto* header = qobject_cast<VQInternalCalendarWeekDaysHeaderView*>(view->dequeueReusableView());
        if (!header)
            header = new VQInternalCalendarWeekDaysHeaderView;
        // The added seconds move the count onto the 1970 epoch that QDateTime expects. The
        // floating time already holds the local wall clock, so it is read as UTC; another zone
        // here would shift it a second time and could change the day.
        const auto toDate = [](platform::TimeValue t) {
            return QDateTime::fromMSecsSinceEpoch(qint64((floatingTimeFromTime(t) + 978307200.0) * 1000.0), QTimeZone::utc()).date();
        };
        header->setDateRange(toDate(*range.fromDate()), int(range.numberOfDays()), toDate(platform::Clock::now()));
        return header;
    }
    if (view != m_weekScrollView && view != m_weekHeaderScrollView)
        return nullptr;
    const bool allDay = view == m_weekHeaderScrollView;
    auto* page = qobject_cast<VQInternalCalendarWeekView*>(view->dequeueReusableView());
    if (!page)
        page = new VQInternalCalendarWeekView(allDay ? m_allDayLayout : m_timedLayout);
    // These are set on new and dequeued pages alike, since a reused page may still hold the range,
    // theme or layout of its previous use.
    page->setEventLayout(allDay ? m_allDayLayout : m_timedLayout);
    page->setTheme(m_theme);
    page->setDateRange(range);
    page->setDelegate(this);
    page->setIsAllDay(allDay);
    // The page is returned before its items are laid out. The asynchronous reload finds it later
    // by its date range, in finishReload(), so the range must be set before this call.
    reloadItemsInDateRange(range, true, allDay ? kAllDaySection : kTimedSection);
    return page;
}

double VQCalendarWeekView::contentLength(VQInfiniteScrollView* view)
{
    if (!m_theme)
        return 0;
    if (view == m_dayTitlesScrollView)
        return dayTitlesHeight();
    if (view == m_weekScrollView)
        return timedContentLength();
    if (view == m_weekHeaderScrollView) {
        int64_t M = 0;
        auto* allDay = m_allDayLayout.get();
        // Only visible pages count, so the all-day pane is sized for what is on screen rather than
        // for a busier page beside it.
        for (auto* page : pagesOf(m_weekHeaderScrollView, true))
            if (allDay && page->hasDateRange())
                M = std::max(M, allDay->maximumPositionForRange(page->dateRange()));
        // A maximum of 0 or 1 gives 2 rows, and 3 gives 4. The result is never less than the
        // view's own height.
        const double rows = sizeAsAllDay(m_theme.get(), unsigned(M > 1 ? M + 1 : 2)).height();
        return std::max(rows, double(view->height()));
    }
    return 0;
}

// ---- scrolling and the represented date ----

void VQCalendarWeekView::scrollToDate(platform::TimeValue date, bool animated)
{
    if (!m_theme || platform::isNoDate(date))
        return;
    const int64_t index = pageIndexForDate(*m_theme, date);
    // The three panes must show the same page index, or titles, all-day items and timed items
    // would belong to different days.
    for (auto* view : {m_weekScrollView, m_weekHeaderScrollView, m_dayTitlesScrollView})
        view->goToViewAtIndex(index);
    for (auto* view : {m_weekScrollView, m_weekHeaderScrollView, m_dayTitlesScrollView})
        view->layoutIfNeeded();
    // The horizontal offset is read only after the panes have moved and been laid out, so the
    // vertical scroll keeps the page just chosen. Reading it earlier would carry the old position
    // back in.
    const QPointF offset(m_weekScrollView->contentOffset().x(), std::max(kMinimumScrollY, adjustedVerticalOffsetForTime(date)));
    m_weekScrollView->setContentOffset(offset, animated);
    updateWeekViewForNewDateRange();
    setNeedsLayout();
}

void VQCalendarWeekView::scrollToRepresentedDate(bool animated)
{
    if (!m_theme)
        return;
    // Page 0 is by definition the page of the represented date. A pane already showing exactly
    // that range is not moved.
    for (auto* view : {m_weekScrollView, m_weekHeaderScrollView, m_dayTitlesScrollView})
        if (view->visibleIndexesRange() != VQPageIndexRange{0, 0})
            view->goToViewAtIndex(0);
    const QPointF offset(m_weekScrollView->contentOffset().x(),
                         std::max(kMinimumScrollY, adjustedVerticalOffsetForTime(m_theme->representedDate())));
    m_weekScrollView->setContentOffset(offset, animated);
    setNeedsLayout();
}

void VQCalendarWeekView::setRepresentedDate(platform::TimeValue date, bool scrollTo)
{
    if (!m_theme)
        return;
    m_theme->setRepresentedDate(date);
    // A theme that already held the date sends no change; the panes still need their pages.
    if (!m_weekScrollView->dataSource())
        representedDateDidChange();
    if (scrollTo) {
        // The scroll runs after this call has returned, and the view may be deleted by then, hence
        // the guarded pointer.
        QPointer<VQCalendarWeekView> self(this);
        platform::dispatch::mainQueue().async([self] {
            if (self)
                self->scrollToRepresentedDate(false);
        });
    } else {
        layoutIfNeeded();
    }
}

void VQCalendarWeekView::representedDateDidChange()
{
    for (auto* view : {m_weekScrollView, m_weekHeaderScrollView, m_dayTitlesScrollView}) {
        // The data source is attached once per pane, and only when there is a real date: page
        // ranges are computed from the represented date, so no page may be requested before it is
        // known.
        if (!view->dataSource() && m_theme && !platform::isNoDate(m_theme->representedDate()))
            view->setDataSource(this);
        // Hidden tiled pages get the theme too, because they can scroll into view without being
        // requested again.
        for (auto* page : pagesOf(view, false))
            page->setTheme(m_theme);
        view->setNeedsLayout();
    }
    if (m_theme) {
        const platform::TimeValue t = m_theme->representedDate();
        const double wall = floatingTimeFromTime(t);
        // fmod keeps the sign of its input, so a day is added and the remainder taken again to
        // land in 0 to 86400. A wall time of -3600 becomes 82800, which is 23:00; 3600 stays 3600,
        // or 01:00.
        m_timelineView->hourView()->setTime(QTime(0, 0).addSecs(int(std::fmod(std::fmod(wall, 86400.0) + 86400.0, 86400.0))));
    }
    updateWeekViewForNewDateRange();
    setNeedsLayout();
}

void VQCalendarWeekView::reloadAndGoToCurrentLocation()
{
    if (!m_theme)
        return;
    const VQCalendarDateRange visible = visibleDateRange();
    // The target is taken from the first visible day, or is page 0 when nothing is visible yet.
    const int64_t target = visible.fromDate() ? pageIndexForDate(*m_theme, *visible.fromDate()) : 0;
    for (const auto& layout : {m_timedLayout, m_allDayLayout})
        if (layout)
            layout->clearPreparedLayout();
    for (auto* view : {m_weekScrollView, m_weekHeaderScrollView, m_dayTitlesScrollView})
        view->goToViewAtIndex(target);
    setNeedsLayout();
}

void VQCalendarWeekView::updateWeekViewForNewDateRange()
{
    // Nothing is queued while no dated page is visible. The queued block reads the range again,
    // since scrolling may have moved on before it runs, so the labels show the latest position.
    if (!visibleDateRange().fromDate())
        return;
    QPointer<VQCalendarWeekView> self(this);
    platform::dispatch::mainQueue().async([self] {
        if (!self || !self->m_theme)
            return;
        const VQCalendarDateRange range = self->visibleDateRange();
        if (!range.fromDate() || !range.toDate())
            return;
        const auto toDate = [](platform::TimeValue t) {
            return QDateTime::fromMSecsSinceEpoch(qint64((floatingTimeFromTime(t) + 978307200.0) * 1000.0), QTimeZone::utc()).date();
        };
        self->m_titleView->setDateRange(toDate(*range.fromDate()), toDate(*range.toDate()));
        self->m_isoLabel->setText(QStringLiteral("W%1").arg(isoWeekNumberForTime(*range.fromDate())));
        const VQWeekThemeValues& v = self->m_theme->values();
        // The week label is tinted only while the represented date lies inside the visible range.
        self->m_isoLabel->setTextColor(range.containsDate(self->m_theme->representedDate()) ? v.tintColor.toQColor()
                                                                                           : v.activeHeaderDayLabelColor.toQColor());
    });
}

// ---- ranges ----

VQCalendarDateRange VQCalendarWeekView::visibleDateRange() const
{
    // Joins the start of the first visible page with the end of the last, which relies on
    // pagesOf() returning pages in date order. If one of the two has no dates, the other is used
    // alone.
    const QList<VQInternalCalendarWeekView*> pages = pagesOf(m_weekScrollView, true);
    if (pages.isEmpty())
        return {};
    const VQCalendarDateRange a = pages.first()->visibleDateRange();
    const VQCalendarDateRange b = pages.last()->visibleDateRange();
    if (a.fromDate() && b.fromDate())
        return VQCalendarDateRange(a.fromDate(), b.toDate());
    return a.fromDate() ? a.copy() : b.copy();
}

// Unlike visibleDateRange(), this spans whole pages and includes tiled ones that are off screen.
// It is empty when an outer date is missing, and reloadItemsInDateRange() then does nothing.
VQCalendarDateRange VQCalendarWeekView::tiledDateRange() const
{
    const QList<VQInternalCalendarWeekView*> pages = pagesOf(m_weekScrollView, false);
    if (pages.isEmpty() || !pages.first()->dateRange().fromDate() || !pages.last()->dateRange().toDate())
        return {};
    return VQCalendarDateRange(pages.first()->dateRange().fromDate(), pages.last()->dateRange().toDate());
}

// Gives the full range of each visible page, even when only part of it shows; visibleDateRange()
// gives just the visible part.
QList<VQCalendarDateRange> VQCalendarWeekView::visibleDateRanges() const
{
    QList<VQCalendarDateRange> ranges;
    for (auto* page : pagesOf(m_weekScrollView, true))
        ranges.append(page->dateRange());
    return ranges;
}

QList<VQCalendarDateRange> VQCalendarWeekView::tiledDateRanges() const
{
    QList<VQCalendarDateRange> ranges;
    for (auto* page : pagesOf(m_weekScrollView, false))
        ranges.append(page->dateRange());
    return ranges;
}

VQCalendarDateRange VQCalendarWeekView::dateRangeForTiledViewAtIndex(int64_t index) const
{
    if (auto* page = qobject_cast<VQInternalCalendarWeekView*>(m_weekScrollView->viewAtIndex(index)))
        return page->dateRange();
    auto* zero = qobject_cast<VQInternalCalendarWeekView*>(m_weekScrollView->viewAtIndex(0));
    // Neither page shown: a range without dates, which intersects nothing.
    if (!zero || !zero->hasDateRange() || !m_theme)
        return {};
    const int days = int(m_theme->numberOfDaysInWeek());
    // A page that isn't tiled is derived from page 0 by counting days: with 7 days per page, index
    // 2 starts 14 days after page 0 and index -1 starts 7 days before it.
    const platform::TimeValue from = timeByAddingDays(*zero->dateRange().fromDate(), int(index) * days);
    return VQCalendarDateRange(from, timeByAddingDays(from, days));
}

VQCalendarDateRange VQCalendarWeekView::pageDateRangeContainingDate(platform::TimeValue date) const
{
    return m_theme ? weekpages::rangeOfPageContainingDate(*m_theme, date) : VQCalendarDateRange();
}

bool VQCalendarWeekView::isLiveScrolling() const
{
    return m_weekScrollView->isLiveScrolling() || m_weekHeaderScrollView->isLiveScrolling() || m_dayTitlesScrollView->isLiveScrolling();
}

// Finds the x position where a scroll should come to rest so that a day column meets the left
// edge. A flick moves a fixed number of days in its direction; anything slower goes to the nearer
// column edge. If no date lies under the origin, the origin is returned unchanged.
double VQCalendarWeekView::pageAlignedOrigin(double currentOrigin, double velocity) const
{
    if (!std::isfinite(currentOrigin) || !std::isfinite(velocity))
        return currentOrigin;
    const std::optional<platform::TimeValue> t = dateForPoint(QPointF(currentOrigin, 0));
    if (!t)
        return currentOrigin;
    const platform::TimeValue day = startOfDayForTime(defaultTimeZone(), *t);
    // Page position in the scroll document plus the column's position in the page. There is no
    // value when no tiled page holds the date.
    const auto columnX = [this](platform::TimeValue date) -> std::optional<double> {
        for (auto* page : pagesOf(m_weekScrollView, false))
            if (page->hasDateRange() && page->dateRange().containsDate(date))
                return m_weekScrollView->documentFrame(page).x() + page->frameForDate(date).x();
        return std::nullopt;
    };
    int days = 0;
    int direction = velocity > 0 ? 1 : -1;
    if (const auto fast = flickDays(std::fabs(velocity))) {
        days = *fast;
    } else {
        const auto here = columnX(day);
        const auto next = columnX(timeByAddingDays(day, 1));
        // With columns at 200 and 300, an origin of 260 is 40 from the next and 60 from the
        // current, so it moves on one day. At 250 the distances are equal and it stays at 200. The
        // direction is forced to 1 because the next column lies ahead whatever the sign of the
        // velocity.
        if (here && next && std::fabs(*next - currentOrigin) < std::fabs(*here - currentOrigin)) {
            days = 1;
            direction = 1;
        }
    }
    const platform::TimeValue target = timeByAddingDays(day, days * direction);
    if (const auto x = columnX(target))
        return *x;
    // Beyond the tiled pages: whole day widths from the current day's column.
    const auto here = columnX(day);
    // With the current column at 200, a width of 100 and 3 days backwards, the result is -100.
    const double w = dayContentSize().width();
    return here ? *here + days * direction * w : currentOrigin;
}

// ---- reloading ----

struct VQCalendarWeekView::ReloadRequest {
    VQCalendarDateRange range;
    unsigned sections = 0;
    QList<VQCalendarDateRange> pageRanges;
    // Items per page range, filled on the main thread. A page for which the data source gave
    // nothing has no entry.
    QHash<VQCalendarDateRange, std::shared_ptr<VQCalendarWeekItemsSource>> sources;
    // Null when the section was not requested. Shared ownership keeps the layouts alive if the
    // view goes away while the request is queued.
    std::shared_ptr<VQCalendarWeekViewLayout> timedLayout;
    std::shared_ptr<VQCalendarWeekViewLayout> allDayLayout;
    // Captured from the theme on the main thread, so that prepare() doesn't read the theme from
    // the layout queue.
    VQWeekLayoutContext context;

    // Layout queue only.
    void prepare() const
    {
        for (const VQCalendarDateRange& p : pageRanges) {
            // Clearing comes before the source check: a page that has lost its source must drop
            // its old layout, not keep showing it.
            if (timedLayout)
                timedLayout->clearPreparedLayoutForRange(p);
            if (allDayLayout)
                allDayLayout->clearPreparedLayoutForRange(p);
            const auto source = sources.value(p);
            if (!source)
                continue;
            if (allDayLayout)
                allDayLayout->prepareLayoutForSource(*source, context);
            if (timedLayout)
                timedLayout->prepareLayoutForSource(*source, context);
        }
    }
};

void VQCalendarWeekView::reloadItemsInDateRange(const VQCalendarDateRange& range, bool async, unsigned sections)
{
    if (!range.fromDate() || !range.toDate())
        return;
    // While reloads are deferred the call is recorded with its arguments and returns. This holds
    // for synchronous calls too, so a caller can't count on a finished layout then.
    if (m_deferCount > 0) {
        QPointer<VQCalendarWeekView> self(this);
        m_deferer->record([self, range, async, sections] {
            if (self)
                self->reloadItemsInDateRange(range, async, sections);
        });
        return;
    }
    if (!(sections & kBothSections) || !m_theme)
        return;
    // Phase 1, here: the page ranges and their items.
    auto request = std::make_shared<ReloadRequest>();
    request->range = range;
    request->sections = sections;
    request->timedLayout = (sections & kTimedSection) ? m_timedLayout : nullptr;
    request->allDayLayout = (sections & kAllDaySection) ? m_allDayLayout : nullptr;
    request->context = VQWeekLayoutContext::capture(*m_theme);
    const auto dataSource = m_dataSource.lock();
    // The range is split into whole theme pages, each with its own source. A page is listed even
    // without a data source, so its old layout is still cleared.
    range.enumerateWeekRangesWithTheme(request->context.page, [&](const VQCalendarDateRange& p) {
        request->pageRanges.append(p);
        std::shared_ptr<VQCalendarWeekItemsSource> source;
        if (dataSource && dataSource->itemsInDateRange)
            source = dataSource->itemsInDateRange(this, p, async);
        if (source) {
            if (!(source->dateRange() == p))
                KR_LOG_ERROR(QStringLiteral("       ERROR, ranges are different"));
            request->sources.insert(p, source);
        }
    });
    // Phase 2 on the layout queue, phase 3 back here; a synchronous caller waits its turn.
    QPointer<VQCalendarWeekView> self(this);
    if (async) {
        // The layout block touches only the request; the view is checked and used back on the main
        // thread, where it may have been deleted meanwhile.
        layoutQueue().async([self, request] {
            request->prepare();
            platform::dispatch::mainQueue().async([self, request] {
                if (self)
                    self->finishReload(*request);
            });
        });
    } else {
        // Waits for reloads queued earlier as well as this one, so it must not be called from the
        // layout queue itself.
        layoutQueue().sync([request] { request->prepare(); });
        finishReload(*request);
    }
}

// Pages are looked up now, not when the reload began, so pages tiled or reused in between are
// matched by their current range. They are refreshed before the content size is reloaded.
void VQCalendarWeekView::finishReload(const ReloadRequest& request)
{
    if (request.sections & kTimedSection) {
        for (auto* page : pagesOf(m_weekScrollView, false))
            if (page->dateRange().intersectsRange(request.range))
                page->updateLayoutFromChangedAttributes();
        m_weekScrollView->reloadContentSize();
    }
    if (request.sections & kAllDaySection) {
        for (auto* page : pagesOf(m_weekHeaderScrollView, false))
            if (page->dateRange().intersectsRange(request.range))
                page->updateLayoutFromChangedAttributes();
        m_weekHeaderScrollView->reloadContentSize();
        // A cached height that doesn't cover the reloaded dates stays valid and is kept.
        if (cachedAllDayHeightIncludesDateRange(request.range))
            clearCachedAllDayHeightInfo();
    }
    setNeedsLayout();
}

// Drops the prepared layouts of the chosen sections for all dates, then rebuilds just the tiled
// pages. While deferred, the clearing waits too, so the existing layout stays in use until then.
void VQCalendarWeekView::reloadItemsAsync(bool async, unsigned sections)
{
    if (m_deferCount > 0) {
        QPointer<VQCalendarWeekView> self(this);
        m_deferer->record([self, async, sections] {
            if (self)
                self->reloadItemsAsync(async, sections);
        });
        return;
    }
    if ((sections & kTimedSection) && m_timedLayout)
        m_timedLayout->clearPreparedLayout();
    if ((sections & kAllDaySection) && m_allDayLayout)
        m_allDayLayout->clearPreparedLayout();
    reloadItemsInDateRange(tiledDateRange(), async, sections);
}

// Calls nest, and each must be matched by decrementReloadDeferCount(); reloads are recorded as
// long as the count is above 0.
void VQCalendarWeekView::incrementReloadDeferCount() { ++m_deferCount; }

void VQCalendarWeekView::decrementReloadDeferCount()
{
    if (m_deferCount > 1) {
        --m_deferCount;
        return;
    }
    // The last decrement, or one too many, leaves the count at exactly 0. It must reach 0 before
    // the recorded reloads run, because a reload that still sees a positive count records itself
    // again.
    m_deferCount = 0;
    QPointer<VQCalendarWeekView> self(this);
    platform::dispatch::mainQueue().async([self] {
        if (self)
            self->m_deferer->run();
    });
}

void VQCalendarWeekView::internalUpdatedEventLayoutInformation(VQInternalCalendarWeekView* page, VQCalendarWeekViewLayout* layout)
{
    if (!page->hasDateRange())
        return;
    // Reloads synchronously, for this page's dates only. A layout other than the all-day one is
    // treated as timed.
    reloadItemsInDateRange(page->dateRange(), false, layout == m_allDayLayout.get() ? kAllDaySection : kTimedSection);
}
