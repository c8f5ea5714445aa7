// The week view's structure: construction, the layout pass, the all-day pane height, geometry
// queries, the current-time line and the reaction to theme changes. Main thread only.
#include "views/week/grid/WeekView.h"
#include "platform/StaticInit.h"

#include "common/date/DateFunctions.h"
#include "common/widgets/Animation.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QSplitterHandle>
#include <QTimer>

#include <cmath>

using namespace weekpage;
using namespace weekview;

namespace {

// Theme keys whose change alters the pages or their contents.
const QSet<QString>& reloadKeys()
{
    // Built on the first call rather than at program start, so the weektheme strings are not read
    // while static objects are still being set up.
    static const QSet<QString> keys{weektheme::numberOfAllDayEventsShown, weektheme::representedDate, weektheme::numberOfDaysInWeek,
                                    weektheme::numberOfHoursShown, weektheme::dayStartsAtHour, weektheme::firstDayOfWeek,
                                    weektheme::taskStyle, weektheme::showOverdueTasksOnToday, weektheme::showCompletedTasks,
                                    weektheme::baseFontSize, weektheme::showsTasks, weektheme::useMacEvents,
                                    weektheme::useMacReminders, weektheme::workHourColor};
    return keys;
}

} // namespace

VQCalendarWeekView::VQCalendarWeekView(std::shared_ptr<VQCalendarWeekViewLayout> timedLayout,
                                       std::shared_ptr<VQCalendarWeekViewLayout> allDayLayout, QWidget* parent)
    : VQLayerBackedView(parent)
{
    m_deferer = new VQCalendarWeekViewDeferer(this);
    setOpaque(true);
    setBackgroundColor(palette().color(QPalette::Base));
    setFocusPolicy(Qt::StrongFocus);
    // Drops of its own drags only (WeekViewDrag.cpp).
    setAcceptDrops(true);
    setAccessibleName(tr("Calendar week"));
    // The children must exist before setTheme, because updateFromThemeChange writes to the
    // divider, the ruler and the labels without checking for null.
    buildViews();
    setTheme(VQCalendarWeekViewTheme::defaultTheme());
    // The layouts come after the theme, so their setters find m_theme and hand it on. A null
    // argument skips the setter and the reload it would start.
    if (timedLayout)
        setTimedLayout(std::move(timedLayout));
    if (allDayLayout)
        setAllDayLayout(std::move(allDayLayout));
    setNeedsLayout();
}

VQCalendarWeekView::~VQCalendarWeekView()
{
    if (m_resize)
        qApp->removeEventFilter(this);
    // The theme is shared and can outlive this view, so the handler is taken off it here instead
    // of staying registered.
    if (m_themeHandler && m_theme)
        m_theme->removeChangeHandler(m_themeHandler);
    // Pages outlive nothing of ours: drop their way back before the children go.
    for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView})
        for (auto* page : pane->tiledViews())
            if (auto* p = qobject_cast<VQInternalCalendarWeekView*>(page))
                p->setDelegate(nullptr);
}

void VQCalendarWeekView::configurePagingScrollView(VQInfiniteScrollView* view, const QString& name, bool verticalBounce)
{
    Q_UNUSED(verticalBounce);
    view->setHorizontalPagingEnabled(true);
    // A classic scroll bar takes room from its pane: the panes' pages must keep one width.
    view->setShowsVerticalScrollIndicator(false);
    view->setShowsHorizontalScrollIndicator(false);
    view->setDirectionalLockEnabled(true);
    view->setDebugName(name);
    view->setObjectName(name);
    view->setFocusPolicy(Qt::NoFocus);
    // The connections below end with this view, as it is their context object, but the alignment
    // handler is held by the pane and needs its own guard.
    QPointer<VQCalendarWeekView> self(this);
    // Vertical scrolling takes the proposed origin unchanged. Horizontally the proposal is ignored
    // and the page is chosen from the current origin and the velocity; once the week view is gone
    // the pane stays where it is.
    view->setPageAlignmentHandler([self](VQScrollView* sv, int axis, double proposed, double current, double, double velocity) {
        if (!self || axis != vqscroll::kHorizontal)
            return axis == vqscroll::kHorizontal ? current : proposed;
        Q_UNUSED(sv);
        return self->pageAlignedOrigin(current, velocity);
    });
    // Of the panes set up here, only the all-day pane has its content size computed again when
    // other pages come into view.
    connect(view, &VQInfiniteScrollView::visibleIndexRangeDidChange, this, [this](VQInfiniteScrollView* v) {
        if (v == m_weekHeaderScrollView)
            v->reloadContentSize();
    });
    connect(view, &VQInfiniteScrollView::viewDidAppear, this, [this] { updateWeekViewForNewDateRange(); });
}

void VQCalendarWeekView::buildViews()
{
    m_containerView = new VQLayerBackedView(this);
    m_containerView->setBackgroundColor(QColor());
    m_splitView = new VQCalendarWeekSplitView(m_containerView);
    m_splitView->setOrientation(Qt::Vertical);
    m_splitView->setHandleWidth(1);
    m_splitView->setObjectName(QStringLiteral("VQCalendarWeekSplitView"));
    m_timelineView = new VQInternalCalendarDayTimelineView(this);
    m_timelineView->setDebugName(QStringLiteral("dayTimelineView"));
    m_timeIndicator = new VQCalenderTimeIndicatorView(this);
    // The line lies over the panes, so it must let clicks and drags through to the items below it.
    m_timeIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Starts at opacity 0, so the line stays unseen until layoutTimeIndicator has placed it. That
    // method casts the widget's effect to this type without a check, so the type must not change.
    auto* effect = new QGraphicsOpacityEffect(m_timeIndicator);
    effect->setOpacity(0);
    m_timeIndicator->setGraphicsEffect(effect);

    m_weekHeaderScrollView = new VQInfiniteScrollView;
    m_weekScrollView = new VQInfiniteScrollView;
    m_dayTitlesScrollView = new VQInfiniteScrollView(this);
    configurePagingScrollView(m_weekHeaderScrollView, QStringLiteral("weekHeaderScrollView"), false);
    configurePagingScrollView(m_weekScrollView, QStringLiteral("weekScrollView"), true);
    configurePagingScrollView(m_dayTitlesScrollView, QStringLiteral("weekDayTitlesHeaderScrollView"), false);
    // The split view becomes the parent of both panes, which were made without one. The order
    // counts: index 0 is the all-day pane and index 1 the timed pane, as the stretch factors and
    // each setSizes call assume.
    m_splitView->addWidget(m_weekHeaderScrollView);
    m_splitView->addWidget(m_weekScrollView);
    // A change of the split view's size goes to the timed pane; the divider stays where the
    // all-day rows put it and cannot be dragged.
    m_splitView->setStretchFactor(0, 0);
    m_splitView->setStretchFactor(1, 1);
    m_splitView->setCollapsible(0, true);
    m_splitView->setCollapsible(1, false);
    // Handle 1 is the divider between the two panes; a QSplitter keeps its handle 0 hidden.
    if (QSplitterHandle* handle = m_splitView->handle(1))
        handle->setEnabled(false);
    // The scroll bars' size hints must not hold the panes open: the all-day rows decide.
    m_weekHeaderScrollView->setMinimumSize(1, 1);
    m_weekScrollView->setMinimumSize(1, 1);
    connect(m_splitView, &QSplitter::splitterMoved, this, [this] {
        m_timelineView->setGeometry(QRect(0, m_weekScrollView->mapTo(this, QPoint(0, 0)).y(), int(kDefaultTimelineWidth), m_weekScrollView->height()));
        m_weekHeaderScrollView->reloadContentSize();
    });
    // The date range is brought up to date before the line is placed, since the line is shown or
    // hidden by the visible range. The delegate comes last, and only if it has set this callback.
    connect(m_weekScrollView, &VQScrollView::didScroll, this, [this] {
        updateWeekViewForNewDateRange();
        layoutTimeIndicator();
        if (auto d = delegateObject(); d && d->didScrollToDateRange)
            d->didScrollToDateRange(this, visibleDateRange());
    });
    connect(m_weekScrollView, &VQScrollView::didEndLiveScrolling, this, [this] {
        QPointer<VQCalendarWeekView> self(this);
        // Put off to a later turn of the main queue, because delayAdjustHeightOfAllDaySection does
        // nothing while a live scroll is still reported. The view may be gone by then, hence the
        // guard.
        platform::dispatch::mainQueue().async([self] {
            if (self)
                self->delayAdjustHeightOfAllDaySection();
        });
    });

    m_headerContainerView = new VQLayerBackedView(this);
    m_titleView = new VQInternalCalendarWeekTitleView(m_headerContainerView);
    m_cornerView = new VQLayerBackedView(this);
    m_cornerView->setBackgroundColor(palette().color(QPalette::Base));
    m_allDayLabel = new VQLabel(this);
    m_allDayLabel->setBackgroundColor(QColor());
    m_allDayLabel->setText(kAllDayCaption);
    m_isoLabel = new VQLabel(this);
    m_isoLabel->setBackgroundColor(QColor());
    m_isoLabel->setText(QStringLiteral("W0"));
    // Needs the three panes and the ruler, so it can only run once they have been built.
    lineUpSync();
}

void VQCalendarWeekView::lineUpSync()
{
    struct Pair {
        VQScrollView* leader;
        VQScrollView* follower;
        int axis;
    };
    // Six horizontal pairs tie the three panes to each other in both directions, and two vertical
    // ones tie the timed pane to the ruler, so whichever is scrolled leads. The all-day pane has
    // no vertical partner and scrolls its rows alone.
    const Pair pairs[] = {
        {m_weekScrollView, m_dayTitlesScrollView, vqscroll::kHorizontal},
        {m_weekScrollView, m_weekHeaderScrollView, vqscroll::kHorizontal},
        {m_dayTitlesScrollView, m_weekScrollView, vqscroll::kHorizontal},
        {m_dayTitlesScrollView, m_weekHeaderScrollView, vqscroll::kHorizontal},
        {m_weekHeaderScrollView, m_weekScrollView, vqscroll::kHorizontal},
        {m_weekHeaderScrollView, m_dayTitlesScrollView, vqscroll::kHorizontal},
        {m_weekScrollView, m_timelineView, vqscroll::kVertical},
        {m_timelineView, m_weekScrollView, vqscroll::kVertical},
    };
    // Runs on every move to a new parent: a pairing already in place is not added again.
    for (const Pair& p : pairs)
        if (!p.leader->isSynchronizingScrollView(p.follower))
            p.leader->addScrollViewToSynchronize(p.follower, p.axis);
}

bool VQCalendarWeekView::event(QEvent* event)
{
    // The pairings are checked both before and after the change of parent, and the event still
    // goes on to the base class.
    if (event->type() == QEvent::ParentAboutToChange || event->type() == QEvent::ParentChange)
        lineUpSync();
    return VQLayerBackedView::event(event);
}

// ---- configuration ----

void VQCalendarWeekView::setHeaderHidden(bool hidden)
{
    if (hidden == m_headerHidden)
        return;
    // Only the flag changes here. The next layout pass hides the header, and titleHeight then
    // gives 0, so everything below moves up.
    m_headerHidden = hidden;
    setNeedsLayout();
}

void VQCalendarWeekView::setDayHeadersHidden(bool hidden)
{
    if (hidden == m_dayHeadersHidden)
        return;
    // Takes effect in layoutSubviews, which hides the titles pane and starts the split view's
    // container directly below the title.
    m_dayHeadersHidden = hidden;
    setNeedsLayout();
}

void VQCalendarWeekView::setHorizontalScrollingEnabled(bool enabled)
{
    if (enabled == m_horizontalScrolling)
        return;
    m_horizontalScrolling = enabled;
    for (auto* view : {m_weekScrollView, m_dayTitlesScrollView, m_weekHeaderScrollView})
        view->setScrollingEnabled(enabled);
}

void VQCalendarWeekView::setTimedLayout(std::shared_ptr<VQCalendarWeekViewLayout> layout)
{
    m_timedLayout = std::move(layout);
    // The layout gets the theme before any page gets the layout, so pages do not work with an
    // unthemed one.
    if (m_timedLayout && m_theme)
        m_timedLayout->setTheme(m_theme);
    // All tiled pages are updated, not just the visible ones; otherwise a page scrolled into view
    // later would still use the former layout.
    for (auto* page : pagesOf(m_weekScrollView, false))
        page->setEventLayout(m_timedLayout);
    reloadItemsAsync(true, kTimedSection);
}

void VQCalendarWeekView::setAllDayLayout(std::shared_ptr<VQCalendarWeekViewLayout> layout)
{
    // May be null: the pages then get no layout, and heightForVisibleAllDaySection counts no
    // occupied rows.
    m_allDayLayout = std::move(layout);
    if (m_allDayLayout && m_theme)
        m_allDayLayout->setTheme(m_theme);
    for (auto* page : pagesOf(m_weekHeaderScrollView, false))
        page->setEventLayout(m_allDayLayout);
    reloadItemsAsync(true, kAllDaySection);
}

// Views in the pane that are not week pages are left out. The result is a list of its own, so
// callers can loop over it while the pane tiles anew, but the pages in it are plain pointers.
QList<VQInternalCalendarWeekView*> VQCalendarWeekView::pagesOf(VQInfiniteScrollView* pane, bool visibleOnly) const
{
    QList<VQInternalCalendarWeekView*> pages;
    for (auto* view : visibleOnly ? pane->visibleViews() : pane->tiledViews())
        if (auto* page = qobject_cast<VQInternalCalendarWeekView*>(view))
            pages.append(page);
    return pages;
}

// ---- theme ----

void VQCalendarWeekView::setTheme(std::shared_ptr<VQCalendarWeekViewTheme> theme)
{
    // The handler must come off the former theme before m_theme is replaced, as afterwards there
    // is no way back to the object it was added to.
    if (m_themeHandler && m_theme)
        m_theme->removeChangeHandler(m_themeHandler);
    m_themeHandler.reset();
    m_theme = std::move(theme);
    // The layouts get the new theme before the reload below, which would otherwise run with the
    // former values.
    for (const auto& layout : {m_timedLayout, m_allDayLayout})
        if (layout)
            layout->setTheme(m_theme);
    reloadAndGoToCurrentLocation();
    updateFromThemeChange();
    // A null theme is allowed: the view then has no handler, and layoutSubviews returns at once
    // until a theme is set.
    if (!m_theme)
        return;
    QPointer<VQCalendarWeekView> self(this);
    // Registered last, when the view already reflects the new theme. The guard covers a theme that
    // calls back after this view is gone.
    m_themeHandler = m_theme->addChangedHandler([self](const QSet<QString>& keys) {
        if (self)
            self->themeChanged(keys);
    });
}

// The full reload is used because there is no set of changed keys that could narrow the work.
void VQCalendarWeekView::noteThemeChangedExternally()
{
    reloadAndGoToCurrentLocation();
    updateFromThemeChange();
    setNeedsLayout();
    update();
}

void VQCalendarWeekView::themeChanged(const QSet<QString>& keys)
{
    // The two shortcuts apply only when their key is the sole change. With representedDate alone
    // the date handler runs; with representedDate and taskStyle together everything is reloaded.
    // Keys outside reloadKeys, such as plain colours, skip this block.
    if (keys.intersects(reloadKeys())) {
        if (keys.size() == 1 && keys.contains(weektheme::dayStartsAtHour))
            scrollToRepresentedDate(false);
        else if (keys.size() == 1 && keys.contains(weektheme::representedDate))
            representedDateDidChange();
        else
            reloadAndGoToCurrentLocation();
    }
    updateFromThemeChange();
    setNeedsLayout();
    update();
}

void VQCalendarWeekView::updateFromThemeChange()
{
    if (!m_theme)
        return;
    // Copies the values into the child views but moves nothing. Fonts also set the heights from
    // titleHeight and dayTitlesHeight, so a font change needs the layout pass that themeChanged
    // requests afterwards.
    const VQWeekThemeValues& v = m_theme->values();
    m_splitView->setDividerColor(v.activeSeparatorColor.toQColor());
    setBackgroundColor(v.activeBackgroundColor.toQColor());
    m_timelineView->setTheme(m_theme);
    m_timelineView->hourView()->setLabelFont(fontFor(v.headerHourLabelFont));
    m_timelineView->hourView()->setLabelColor(v.headerHourLabelColor.toQColor());
    m_timelineView->hourView()->setBubbleColor(v.currentTimeBubbleColor.toQColor());
    m_timeIndicator->setLineColor(v.currentTimeBubbleColor.toQColor());
    m_allDayLabel->setTextColor(v.headerHourLabelColor.toQColor());
    m_allDayLabel->setLabelFont(fontFor(v.headerHourLabelFont));
    m_allDayLabel->setTextAlignment(v.headerHourLabelAlignment);
    m_cornerView->setBackgroundColor(v.activeBackgroundColor.toQColor());
    m_isoLabel->setLabelFont(fontFor(v.headerDayLabelFont));
    m_isoLabel->setTextColor(v.activeHeaderDayLabelColor.toQColor());
    m_isoLabel->setTextAlignment(v.headerHourLabelAlignment);
    m_isoLabel->setVisible(v.showsISOWeekNumbers);
}

// ---- layout ----

void VQCalendarWeekView::setNeedsLayout()
{
    // Any number of requests before the timer fires ends in a single layout pass.
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QPointer<VQCalendarWeekView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->layoutIfNeeded();
    });
}

void VQCalendarWeekView::layoutIfNeeded()
{
    // Cleared before the work starts, so a request made during layoutSubviews schedules another
    // pass instead of being lost. A direct call does not cancel a waiting timer; that timer just
    // lays out once more.
    m_layoutPending = false;
    layoutSubviews();
}

void VQCalendarWeekView::resizeEvent(QResizeEvent* event)
{
    VQLayerBackedView::resizeEvent(event);
    // Laid out at once rather than through the timer, so the children match the new size within
    // the same event.
    layoutIfNeeded();
}

double VQCalendarWeekView::titleHeight() const
{
    // Zero when hidden, so callers can add the height without testing the flag. Otherwise it is
    // the font's line height plus 16: a height of 20 gives 36.
    if (m_headerHidden || !m_theme)
        return 0;
    return QFontMetricsF(fontFor(m_theme->values().yearAndMonthHeaderLabelFont)).height() + 16;
}

double VQCalendarWeekView::dayTitlesHeight() const
{
    if (!m_theme)
        return 0;
    // Unlike titleHeight this does not look at the hidden flag; layoutSubviews puts 0 in its place
    // when the day titles are hidden.
    return QFontMetricsF(fontFor(m_theme->values().headerDayLabelFont)).height() + 8;
}

void VQCalendarWeekView::layoutSubviews()
{
    if (!m_theme)
        return;
    const double W = width();
    const double H = height();
    const double T = kDefaultTimelineWidth;
    const double A = titleHeight();
    const double D = m_dayHeadersHidden ? 0 : dayTitlesHeight();
    m_dayTitlesScrollView->setVisible(!m_dayHeadersHidden);
    m_headerContainerView->setVisible(!m_headerHidden);
    m_dayTitlesScrollView->setGeometry(QRectF(T, A, W - T, std::max(D, kMinimumDayTitlesHeight)).toRect());
    m_headerContainerView->setGeometry(QRectF(0, 0, W, A).toRect());
    m_titleView->setGeometry(QRectF(0, 0, W, A).toRect());
    // Rounds outwards so that no gap is left: with A + D at 59.4 and H at 800, the container runs
    // from 59 to 800, 741 high. The inner maximum keeps the height from going negative in a very
    // low window.
    const QRect container = QRectF(T, A + D, W - T, std::max(0.0, H - A - D)).toAlignedRect();
    // The split is set again only when the container's rectangle changes. In other passes the
    // present sizes stay, and adjustHeightOfAllDaySection alone moves the divider.
    const bool containerResized = m_containerView->geometry() != container;
    m_containerView->setGeometry(container);
    if (containerResized) {
        // The all-day rows keep their height; the timed pane takes the rest.
        const int allDay = std::min(container.height(), int(std::lround(heightForVisibleAllDaySection())));
        m_splitView->setGeometry(QRect(QPoint(0, 0), container.size()));
        m_splitView->setSizes({allDay, std::max(0, container.height() - allDay)});
    }
    // Read after the split above is set, as the ruler has to take the timed pane's new top and
    // height.
    const QRect timed(m_weekScrollView->mapTo(this, QPoint(0, 0)), m_weekScrollView->size());
    m_timelineView->setGeometry(QRect(0, timed.y(), int(T), timed.height()));
    // The ruler gets the same day length as the timed content; otherwise its hours would drift
    // from the grid as the two scroll together.
    m_timelineView->setDayHeight(timedContentLength());
    m_timelineView->setContentSize(QSizeF(T, timedContentLength()));

    const double L = 6.0; // the ruler's label margin
    m_allDayLabel->sizeToFit();
    m_allDayLabel->setGeometry(QRectF(L, A + D, m_timelineView->width() - 2 * L, m_allDayLabel->height()).toRect());
    // QRect's bottom is the last row inside the rectangle, so one is added to get the first row
    // below the title.
    const double titleBottom = m_headerHidden ? 0 : m_titleView->geometry().bottom() + 1;
    // Covers the ruler's column beside the day titles and the all-day pane, and carries the two
    // labels placed on it.
    m_cornerView->setGeometry(QRectF(0, titleBottom, m_timelineView->width(),
                                     m_weekHeaderScrollView->height() + m_dayTitlesScrollView->height()).toRect());
    m_isoLabel->setGeometry(QRectF(L, titleBottom, m_cornerView->width() - 2 * L, m_dayTitlesScrollView->height()).toRect());
    // Each raise puts its view on top of the ones before, so this order leaves the labels above
    // the corner and the time line above them all.
    m_cornerView->raise();
    m_allDayLabel->raise();
    m_isoLabel->raise();
    m_timeIndicator->raise();
    // Comes last because it reads the heights and positions set above.
    layoutTimeIndicator();
}

double VQCalendarWeekView::timedContentLength() const
{
    // At least one hour, so the division below cannot be by zero; 12 applies while there is no
    // theme.
    const int64_t hours = m_theme ? std::max<int64_t>(1, m_theme->values().numberOfHoursShown) : 12;
    // The pane shows that many hours at once and the content holds 24: a pane 600 high showing 12
    // hours has 50 per hour and 1200 in all.
    return 24.0 * (m_weekScrollView->contentView()->height() / double(hours));
}

double VQCalendarWeekView::heightForVisibleAllDaySection()
{
    const VQPageIndexRange visible = m_weekHeaderScrollView->visibleIndexesRange();
    // The stored height is used only while more than one page is in view, as in the middle of a
    // scroll. With a single page it is worked out anew, which lets the range {0, 0} stand for
    // nothing stored.
    if (visible.firstIndex != visible.lastIndex && visible == m_allDayHeightIndexRange)
        return m_allDayHeightCache;
    int64_t M = 0;
    auto* allDay = m_allDayLayout.get();
    for (int64_t i = visible.firstIndex; i <= visible.lastIndex; ++i) {
        auto* page = qobject_cast<VQInternalCalendarWeekView*>(m_weekHeaderScrollView->viewAtIndex(i));
        // Takes the highest position among the visible pages, so that the pane fits the fullest of
        // them. Pages without a date range yet are passed over.
        if (page && allDay && page->hasDateRange())
            M = std::max(M, allDay->maximumPositionForRange(page->dateRange()));
    }
    const int64_t shown = m_theme ? std::max<int64_t>(0, m_theme->values().numberOfAllDayEventsShown) : 2;
    // Two rows more than the highest position, but no more than the theme allows: position 3 gives
    // 5 rows with a limit of 10, and 4 rows with a limit of 4.
    const int64_t rows = M + 2 < shown ? M + 2 : shown;
    const double height = actualSizeAsAllDay(m_theme.get(), unsigned(rows)).height();
    m_allDayHeightIndexRange = visible;
    m_allDayHeightCache = height;
    return height;
}

void VQCalendarWeekView::adjustHeightOfAllDaySection()
{
    const int height = int(std::lround(heightForVisibleAllDaySection()));
    // No rows at all: the pane goes (a split view keeps a shown pane at least one point high).
    m_weekHeaderScrollView->setVisible(height > 0);
    // With no rows the pane is already hidden, and with an unchanged height there is nothing to
    // move; returning here also avoids a needless layout request.
    if (height == 0 || height == m_weekHeaderScrollView->height())
        return;
    const int total = m_splitView->height();
    // The sizes always fill the split view: a total of 600 and a height of 70 give 70 and 530. If
    // the rows need more than the total, the timed pane gets 0.
    m_splitView->setSizes({std::min(height, total), std::max(0, total - height)});
    // setSizes does not emit splitterMoved, so the ruler and the content size are brought into
    // line here as that connection would do it.
    m_timelineView->setGeometry(QRect(0, m_weekScrollView->mapTo(this, QPoint(0, 0)).y(), int(kDefaultTimelineWidth), m_weekScrollView->height()));
    m_weekHeaderScrollView->reloadContentSize();
    setNeedsLayout();
}

void VQCalendarWeekView::delayAdjustHeightOfAllDaySection()
{
    // Moving the divider during a live scroll would shift the content under the user's hand. The
    // call is dropped, not queued; the end of the scroll in buildViews asks again.
    if (isLiveScrolling() || m_weekScrollView->isInLiveFrameChange())
        return;
    adjustHeightOfAllDaySection();
}

void VQCalendarWeekView::clearCachedAllDayHeightInfo()
{
    // Setting a range of one page makes the next heightForVisibleAllDaySection work the height out
    // anew. During a live scroll that happens later, as the adjustment below then returns early.
    m_allDayHeightIndexRange = {0, 0};
    delayAdjustHeightOfAllDaySection();
}

bool VQCalendarWeekView::cachedAllDayHeightIncludesDateRange(const VQCalendarDateRange& range) const
{
    // Both ends of the index range are included, and one overlapping page is enough for a yes.
    for (int64_t i = m_allDayHeightIndexRange.firstIndex; i <= m_allDayHeightIndexRange.lastIndex; ++i)
        if (dateRangeForTiledViewAtIndex(i).intersectsRange(range))
            return true;
    return false;
}

QSizeF VQCalendarWeekView::dayContentSize() const
{
    const unsigned days = m_theme ? m_theme->numberOfDaysInWeek() : 7;
    // The width is that of one day column, 200 for a page of 1400 with 7 days; the height is that
    // of the whole scrollable day, not just the part in view.
    return {m_weekScrollView->pageSize().width() / double(days), m_weekScrollView->contentSize().height()};
}

// ---- geometry ----

QRectF VQCalendarWeekView::frameForDate(platform::TimeValue date) const
{
    // Cut to the start of the day, so any time of a day finds that day's column.
    const platform::TimeValue day = startOfDayForTime(defaultTimeZone(), date);
    for (auto* page : pagesOf(m_weekScrollView, false))
        if (page->hasDateRange() && page->dateRange().containsDate(day)) {
            // The page answers in its own coordinates, and the result is moved into this view's.
            // Tiled pages out of sight are searched too, so the rectangle can lie outside the
            // visible pane; a day on no tiled page gives an empty one.
            const QRectF r = page->frameForDate(day);
            return r.translated(QPointF(page->mapTo(this, QPoint(0, 0))));
        }
    return {};
}

unsigned VQCalendarWeekView::calendarSectionAtPoint(QPointF point) const
{
    for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView}) {
        // The point arrives in this view's coordinates and is compared in those of the pane's
        // content view, where the pages' positions are measured.
        const QPointF inClip = point - QPointF(pane->contentView()->mapTo(this, QPoint(0, 0)));
        for (auto* page : pagesOf(pane, true)) {
            // Only the part of a page that shows counts, so a point over a clipped part does not
            // match.
            const QRectF visible = page->visibleRect().translated(QPointF(page->pos()));
            if (visible.contains(inClip))
                return page->isAllDay() ? kAllDaySection : kTimedSection;
        }
    }
    return kNoSection;
}

VQInternalCalendarWeekView* VQCalendarWeekView::pageContainingDocumentPoint(VQInfiniteScrollView* pane, QPointF point) const
{
    for (auto* page : pagesOf(pane, false))
        if (pane->documentFrame(page).contains(point))
            return page;
    return nullptr;
}

std::optional<platform::TimeValue> VQCalendarWeekView::dateForPoint(QPointF documentPoint) const
{
    // Pages of both panes share the horizontal document coordinates of the timed pane.
    for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView}) {
        QPointF p = documentPoint;
        // The vertical position belongs to the timed pane and means nothing in the all-day pane,
        // so the top edge is used and only the horizontal position picks the day.
        if (pane == m_weekHeaderScrollView)
            p.setY(0);
        if (auto* page = pageContainingDocumentPoint(pane, p)) {
            const platform::TimeValue t = page->timeForPoint(p - pane->documentFrame(page).topLeft());
            // A page that has no date for the point does not end the search: after the timed pane,
            // the all-day pane gets its turn.
            if (!platform::isNoDate(t))
                return t;
        }
    }
    return std::nullopt;
}

double VQCalendarWeekView::verticalOffsetForTime(std::optional<platform::TimeValue> date) const
{
    // Without a usable date or a theme the answer is 0, the top of the day.
    if (!date || platform::isNoDate(*date) || !m_theme)
        return 0;
    const double hourHeight = m_weekScrollView->contentView()->height() / double(std::max<int64_t>(1, m_theme->values().numberOfHoursShown));
    const double sinceMidnight = *date - startOfDayForTime(defaultTimeZone(), *date);
    // Wall-clock hour and minute, so a daylight-saving day draws 10:00 at the 10 o'clock line.
    const double wall = sinceMidnight + daylightSavingOffsetChange(defaultTimeZone(), startOfDayForTime(defaultTimeZone(), *date), *date);
    const int h = int(wall / 3600);
    const int m = int(std::fmod(wall, 3600) / 60);
    // Whole minutes only, seconds are dropped: with 50 per hour, 10:30 gives 25 + 500 = 525.
    return m / 60.0 * hourHeight + h * hourHeight;
}

double VQCalendarWeekView::adjustedVerticalOffsetForTime(platform::TimeValue date) const
{
    if (!m_theme)
        return 0;
    const int64_t startHour = m_theme->values().dayStartsAtHour;
    // At -1 the view scrolls to a little before the date itself. If that earlier time falls on the
    // day before, its offset would be near the bottom of the grid, so the date is used as it is.
    if (startHour == -1) {
        const platform::TimeValue earlier = date - kScrollLeadSeconds;
        return verticalOffsetForTime(isSameDayInDefaultTimeZone(earlier, date) ? earlier : date);
    }
    const platform::TimeValue dayStart = startOfDayForTime(defaultTimeZone(), date);
    // Hours outside the day are pulled to its ends: 30 becomes 23 and -5 becomes 0.
    const double hour = double(std::clamp<int64_t>(startHour, 0, 23));
    // Turns the wall-clock hour into elapsed time, the reverse of verticalOffsetForTime. For hour
    // 8 on a day that loses an hour, 28800 - 3600 = 25200 seconds, which that method turns back
    // into 8.
    const platform::TimeValue at = dayStart + hour * 3600 - daylightSavingOffsetChange(defaultTimeZone(), dayStart, dayStart + hour * 3600);
    return verticalOffsetForTime(at);
}

// ---- the current-time line ----

void VQCalendarWeekView::layoutTimeIndicator()
{
    if (!m_theme)
        return;
    const platform::TimeValue represented = m_theme->representedDate();
    // From the position within the day to this view's coordinates: the heights above the timed
    // pane are added and the scrolled distance taken off. An offset of 525 with 36, 24 and 70
    // above and 300 scrolled gives 355.
    const double y = verticalOffsetForTime(represented) + (m_headerHidden ? 0 : m_titleView->height())
                     + m_dayTitlesScrollView->height() + m_weekHeaderScrollView->height() - m_weekScrollView->contentOffset().y();
    const QRectF frame(0, y, width(), 1.0);
    const VQCalendarDateRange visible = visibleDateRange();
    // A visible range without a start date counts as not holding the represented date, so the line
    // stays hidden until the pages have their dates.
    const bool outOfDays = !visible.fromDate() || !visible.containsDate(represented);
    const double paneTop = m_weekScrollView->mapTo(this, QPoint(0, 0)).y();
    const bool underHeader = paneTop > frame.center().y();
    m_timeIndicator->setLineStartOffset(m_timelineView->width() - kTimeLineStartInset);
    m_timeIndicator->setGeometry(QRect(0, int(std::floor(y)), width(), 1));
    auto* effect = static_cast<QGraphicsOpacityEffect*>(m_timeIndicator->graphicsEffect());
    const bool shown = !outOfDays && !underHeader;
    const double target = shown ? 1.0 : 0.0;
    // Under the all-day pane or the headers the line must vanish at once; elsewhere it fades.
    const bool fade = !(underHeader && !shown);
    // The remembered target and the real opacity must both match before the work is skipped, so a
    // line that has not reached its target is set going again.
    if (target != m_timeLineAlpha || effect->opacity() != target) {
        m_timeLineAlpha = target;
        m_timeLineFaded = fade;
        if (fade) {
            auto* animation = new QPropertyAnimation(effect, "opacity");
            animation->setDuration(250);
            animation->setEndValue(target);
            KRAnimations::run(animation, {});
        } else {
            effect->setOpacity(target);
        }
    }
    m_timelineView->hourView()->setShowsTimeBubble(shown);
    // Set only while the line shows, because frameForDate gives an empty rectangle, and so an x of
    // 0, for a day on no tiled page.
    if (shown)
        m_timeIndicator->setTimeBubbleOffset(frameForDate(represented).x());
}

namespace weekview {
const QString kLayoutQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.week.layout.queue");
const QString kEventClass KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalEvent");
const QString kTaskClass KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalTask");
// Becomes the text of m_allDayLabel. Its width is fixed by the ruler in layoutSubviews and only
// its height follows the text, so a longer caption gets no more room sideways.
const QString kAllDayCaption KR_CONSTANT_LEVEL(0) = QStringLiteral("all-day");
} // namespace weekview
