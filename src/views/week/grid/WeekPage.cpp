/*
 * Rebuilds a page's item views from its layout's attributes, places them and paints the grid
 * behind them. A rebuild recycles the old views, creates new ones for the items the layout
 * reports, then runs a layout pass at once. Other changes go through setNeedsLayout, which gathers
 * them into one pass on the next turn of the event loop. A timed pass restacks the views if asked,
 * settles the shortest bubble duration, then turns ratios into pixels; an all-day pass uses rows
 * and columns. Both write the resulting frame back into the layout's attributes. Gestures and
 * duration changes go to a weakly held delegate.
 */
#include "views/week/grid/WeekPage.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "viewobjects/VQCalendarItem.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

using weekpage::sameItem;

namespace {

// Offset between Unix seconds and platform::TimeValue: subtracted when a date comes in from Qt,
// added when one goes out.
constexpr double kReferenceDateUnix = 978307200.0;


// Compares with sameItem, so another object with the same key counts as contained, and a null item
// is never found.
bool listContains(const VQItemList& list, const VQItemPtr& item)
{
    return std::any_of(list.cbegin(), list.cend(), [&](const VQItemPtr& i) { return sameItem(i.get(), item.get()); });
}

platform::TimeValue timeOfDateTime(const QVariant& v)
{
    return double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0 - kReferenceDateUnix;
}

// Hands the ICU default zone to Qt by its ID, so that Qt formats times in the zone used for the
// day arithmetic here.
QTimeZone displayZone()
{
    icu::UnicodeString id;
    defaultTimeZone().getID(id);
    std::string utf8;
    id.toUTF8String(utf8);
    return QTimeZone(QByteArray::fromStdString(utf8));
}

} // namespace

namespace weekpage {

bool sameItem(const VQCalendarItem* a, const VQCalendarItem* b)
{
    if (!a || !b)
        return false;
    if (a == b)
        return true;
    const QString ka = weekItemKey(*a);
    // Two items without a key must not match each other, so an empty key counts as different
    // unless both pointers are the same object.
    return !ka.isEmpty() && ka == weekItemKey(*b);
}

double defaultHeightForAllDayEvent(const VQCalendarWeekViewTheme* theme)
{
    // Without a theme the size counts as 12, which gives rows of 25; size 10 gives 21 and size 16
    // gives 29.
    const int64_t size = theme ? theme->values().baseFontSize : 12;
    if (size >= 16)
        return 29;
    if (size >= 11)
        return 25;
    return 21;
}

QSizeF sizeAsAllDay(const VQCalendarWeekViewTheme* theme, unsigned count)
{
    if (!theme)
        return {};
    // The extra half row applies only when there are items: 3 items at a row height of 25 need
    // 87.5, while 0 items need 0 rather than 12.5.
    return {kNoLimit, count == 0 ? 0.0 : (count + 0.5) * defaultHeightForAllDayEvent(theme)};
}

QSizeF actualSizeAsAllDay(const VQCalendarWeekViewTheme* theme, unsigned count)
{
    if (!theme)
        return {};
    return {kNoLimit, count * defaultHeightForAllDayEvent(theme)};
}

unsigned numberOfHourMarksForDetailLevel(unsigned level)
{
    static constexpr unsigned kMarks[] = {1, 2, 4, 6};
    // The level is unsigned, so one comparison guards the table; a negative level converted by a
    // caller becomes huge and yields 0.
    return level < 4 ? kMarks[level] : 0;
}

int minimumBubbleDuration(double minuteHeight, int64_t baseFontSize)
{
    const double shortest = baseFontSize <= 13 ? 22 : baseFontSize <= 17 ? 26 : 28;
    // Ten minutes is the floor; it grows when ten minutes would be lower than the shortest
    // readable bubble. With base size 12 and 0.5 pixels a minute, ten minutes give 5 pixels, under
    // 22, so the result is 22 / 0.5 = 44 minutes. At 3 pixels a minute they give 30, and the
    // result stays 10. The fraction is cut off, not rounded.
    if (minuteHeight > 0 && std::isfinite(minuteHeight) && 10 * minuteHeight < shortest)
        return int(shortest / minuteHeight);
    return 10;
}

QFont fontFor(const VQThemeFont& font)
{
    QFont f;
    // Qt needs a pixel size above zero, so a size that rounds to 0, such as 0.3, becomes 1; a size
    // of zero or less falls back to 12.
    f.setPixelSize(std::max(1, int(std::lround(font.size > 0 ? font.size : 12))));
    // Light maps to Qt's Normal, not to its Light. A weight without a case keeps the default
    // weight of QFont.
    switch (font.weight) {
    case VQThemeFont::UltraLight: f.setWeight(QFont::ExtraLight); break;
    case VQThemeFont::Light: f.setWeight(QFont::Normal); break;
    case VQThemeFont::Medium: f.setWeight(QFont::Medium); break;
    case VQThemeFont::Semibold: f.setWeight(QFont::DemiBold); break;
    }
    return f;
}

VQItemViewContent contentForItem(const VQCalendarItem& item, int64_t dayInterval, const VQCalendarItemLayoutAttributes* attributes)
{
    VQItemViewContent c;
    c.title = item.calendarItemTitle();
    c.location = item.calendarItemLocation();
    c.isTask = item.calendarItemIsTask();
    c.startIncludesTime = item.calendarItemStartDateIncludesTime();
    c.endIncludesTime = item.calendarItemEndDateIncludesTime();
    // A task stands in the grid at the time it carries: its start's, else its due's. A start
    // without a time would read as midnight.
    platform::TimeValue start = item.calendarItemStartTime();
    if (c.isTask && (platform::isNoDate(start) || !c.startIncludesTime))
        start = c.endIncludesTime ? item.calendarItemEndTime() : platform::noDateTime;
    // The instant is stored in UTC and the display zone travels beside it. Without a usable date
    // c.start stays as constructed.
    if (!platform::isNoDate(start))
        c.start = QDateTime::fromMSecsSinceEpoch(qint64((start + kReferenceDateUnix) * 1000.0), QTimeZone::utc());
    c.displayZone = displayZone();
    c.color = item.calendarItemColor();
    c.completed = !platform::isNoDate(item.calendarItemCompletedTime());
    c.readOnly = item.calendarItemIsReadOnly();
    // Without attributes the two continuation flags keep their defaults.
    if (attributes) {
        c.continuesBefore = attributes->continuesBeforeStart;
        c.continuesAfter = attributes->continuesAfterEnd;
    }
    // Tells the first day's segment from the later ones: an event from 23:00 to 02:00 gets true on
    // its first day and false on the next. Day 0, used for all-day spans, and items left without a
    // start time count as beginning here.
    c.beginsToday = dayInterval == 0 || platform::isNoDate(start)
                    || WeekCalendarItemDayParser::dayNumberForTime(start) == dayInterval;
    return c;
}

} // namespace weekpage

using namespace weekpage;

VQInternalCalendarWeekView::VQInternalCalendarWeekView(std::shared_ptr<VQCalendarWeekViewLayout> layout, QWidget* parent)
    : VQInfiniteScrollViewReusableView(parent, false)
{
    setOpaque(true);
    setBackgroundColor(palette().color(QPalette::Base)); // white on a light desktop
    setTheme(VQCalendarWeekViewTheme::defaultTheme());
    setEventLayout(std::move(layout));
}

VQInternalCalendarWeekView::~VQInternalCalendarWeekView()
{
    // The theme is shared and may outlive the page, so the handler has to be taken off it here.
    if (m_themeHandler && m_theme)
        m_theme->removeChangeHandler(m_themeHandler);
}

void VQInternalCalendarWeekView::setEventLayout(std::shared_ptr<VQCalendarWeekViewLayout> layout)
{
    m_layout = std::move(layout);
    // Starts from the layout's own duration, so that a pass reports a change only when the
    // computed value differs. A null or all-day layout fails the cast and leaves m_lastBubble as
    // it was. Item views are not rebuilt here; updateLayoutFromChangedAttributes does that.
    if (auto* timed = dynamic_cast<KRDCalendarWeekViewTimedItemLayout*>(m_layout.get()))
        m_lastBubble = timed->minimumBubbleDurationInMinutes();
    setNeedsLayout();
}

void VQInternalCalendarWeekView::setDateRange(const VQCalendarDateRange& range)
{
    m_range = range;
    // Cached as day indexes within the range for drawWeekends, so it must be refreshed whenever
    // m_range changes.
    m_weekendDays = range.fromDate() ? range.indexesForWeekendDays() : VQIndexSet();
    update();
    setNeedsLayout();
}

void VQInternalCalendarWeekView::setTheme(std::shared_ptr<VQCalendarWeekViewTheme> theme)
{
    // Must come before m_theme is replaced: the token was issued by the old theme and has to be
    // removed from that one.
    if (m_themeHandler && m_theme)
        m_theme->removeChangeHandler(m_themeHandler);
    m_themeHandler.reset();
    m_theme = std::move(theme);
    update();
    if (!m_theme)
        return;
    // The handler is stored in the theme, so it holds the page weakly and does nothing once the
    // page is gone.
    QPointer<VQInternalCalendarWeekView> self(this);
    m_themeHandler = m_theme->addChangedHandler([self](const QSet<QString>&) {
        if (!self)
            return;
        self->setNeedsLayout();
        self->update();
    });
}

void VQInternalCalendarWeekView::setDelegate(VQInternalCalendarWeekViewDelegate* delegate)
{
    m_delegate = delegate;
    // The QObject side exists to notice the delegate's destruction. A delegate that is not a
    // QObject leaves this pointer null, and delegate() then returns null.
    m_delegateObject = dynamic_cast<QObject*>(delegate);
}

VQInternalCalendarWeekViewDelegate* VQInternalCalendarWeekView::delegate() const
{
    return m_delegateObject ? m_delegate : nullptr;
}

void VQInternalCalendarWeekView::setIsAllDay(bool allDay)
{
    // Affects the next pass and paint; existing item views keep the all-day flag they were given
    // when created, until the views are rebuilt.
    m_isAllDay = allDay;
    setNeedsLayout();
    update();
}

void VQInternalCalendarWeekView::prepareForReuse()
{
    // Clears what belongs to the old dates and owner. The layout and theme stay, so the page can
    // be filled again with a new range, a delegate and a rebuild.
    VQInfiniteScrollViewReusableView::prepareForReuse();
    m_resizing = nullptr;
    m_isAllDay = false;
    setDelegate(nullptr);
    setDateRange(VQCalendarDateRange());
    recycleEventViews(m_views);
}

// ---- item views ----

void VQInternalCalendarWeekView::updateLayoutFromChangedAttributes()
{
    // Starts from an empty page, since views are created anew rather than matched with old ones. A
    // timed item gets a view for each day on which the layout lists it; an all-day item gets one
    // for its listing across the range, with day 0. Attributes hold their item weakly, so those
    // whose item is gone are skipped.
    recycleEventViews(m_views);
    if (m_layout && hasDateRange()) {
        if (!m_isAllDay) {
            // New views are stacked in creation order, so the next timed pass has to sort them by
            // selection and z position.
            m_needsSort = true;
            m_range.enumerateDaysWithHandler([&](platform::TimeValue dayStart) {
                const int64_t day = WeekCalendarItemDayParser::dayNumberForTime(dayStart);
                for (const auto& attributes : m_layout->layoutAttributesForDayInterval(day))
                    if (auto item = attributes->item.lock())
                        dequeueEventViewForEvent(item, m_range, day);
            });
        } else {
            for (const auto& attributes : m_layout->layoutAttributesForRange(m_range))
                if (auto item = attributes->item.lock())
                    dequeueEventViewForEvent(item, m_range, 0);
        }
    }
    // Marks a pass as pending and runs it now, so callers find the views placed on return. The
    // timer that may still fire finds the flag cleared and does nothing.
    setNeedsLayout();
    layoutIfNeeded();
}

VQCalendarItemView* VQInternalCalendarWeekView::dequeueEventViewForEvent(const VQItemPtr& item, const VQCalendarDateRange& range,
                                                                          int64_t dayInterval)
{
    auto* view = new VQCalendarItemView(this);
    view->setItem(item, range, dayInterval);
    // The item remembers one view. When it spans several days the last one created wins, and the
    // other segments are found by walking m_views.
    if (item)
        item->setEvenView(view->viewHandle());
    view->setInternalWeekView(this);
    view->setDelegate(this);
    VQLayoutAttributesPtr attributes = m_layout && item ? m_layout->layoutAttributesForItem(item, range, dayInterval) : nullptr;
    view->setLayoutAttributes(attributes);
    view->setAllDay(m_isAllDay);
    if (item)
        view->setContent(contentForItem(*item, dayInterval, attributes.get()));
    // Restores the selected look after a rebuild, since m_selected outlives the views.
    view->setSelected(listContains(m_selected, item), false);
    m_views.append(view);
    view->show();
    view->raise();
    return view;
}

void VQInternalCalendarWeekView::recycleEventViews(const QList<VQCalendarItemView*>& views)
{
    // Callers pass m_views itself by reference, and the loop removes from it; without the copy the
    // list would change while being walked.
    const QList<VQCalendarItemView*> copy = views;
    for (VQCalendarItemView* view : copy) {
        m_views.removeAll(view);
        if (view == m_resizing)
            m_resizing = nullptr;
        view->setDelegate(nullptr);
        view->hide();
        // Without a parent the view fails the parentWidget() test in eventViewForEvent, so it is
        // not handed out while it waits for deletion. Deletion is deferred, which lets a view
        // whose own event led to the rebuild finish its handler.
        view->setParent(nullptr);
        view->deleteLater();
    }
}

VQCalendarItemView* VQInternalCalendarWeekView::eventViewForEvent(const VQItemPtr& item) const
{
    if (!item)
        return nullptr;
    // The remembered view may belong to another page. The parent check rejects one that was
    // recycled but not yet deleted.
    if (auto* view = VQCalendarItemView::fromHandle(item->evenView()); view && view->parentWidget())
        return view;
    for (VQCalendarItemView* view : m_views)
        if (sameItem(view->item().get(), item.get()))
            return view;
    return nullptr;
}

void VQInternalCalendarWeekView::setHiddenForAllRelatedEvents(bool hidden, const VQItemPtr& item)
{
    // Reaches each segment of an item that spans days, not just the view the item remembers. A
    // null item matches nothing.
    for (VQCalendarItemView* view : m_views)
        if (sameItem(view->item().get(), item.get()))
            view->setVisible(!hidden);
}

void VQInternalCalendarWeekView::setDraggingForAllRelatedEvents(bool dragging, const VQItemPtr& item)
{
    for (VQCalendarItemView* view : m_views)
        if (sameItem(view->item().get(), item.get()))
            view->setDragging(dragging);
}

// ---- geometry ----

double VQInternalCalendarWeekView::dayWidth() const
{
    const int64_t days = hasDateRange() ? m_range.numberOfDays() : 0;
    // Zero stands for "no range"; visibleDateRange tests for it before dividing.
    return days > 0 ? width() / double(days) : 0.0;
}

QRectF VQInternalCalendarWeekView::frameForDate(platform::TimeValue date) const
{
    if (!hasDateRange())
        return {};
    // Counts calendar days rather than dividing seconds, so a 23 or 25 hour day still moves the
    // frame by one column. Dates before the range give a negative x; nothing is clamped.
    const int64_t days = WeekCalendarItemDayParser::dayNumberForTime(date) - WeekCalendarItemDayParser::dayNumberForTime(*m_range.fromDate());
    return {double(days) * dayWidth(), 0, dayWidth(), double(height())};
}

QPointF VQInternalCalendarWeekView::pointForDate(platform::TimeValue date) const
{
    if (!hasDateRange())
        return {};
    const int64_t days = WeekCalendarItemDayParser::dayNumberForTime(date) - WeekCalendarItemDayParser::dayNumberForTime(*m_range.fromDate());
    // The page height stands for 86400 seconds: on a page 960 high, 12:00 on an ordinary day lies
    // at 43200 * 960 / 86400 = 480.
    const double y = m_isAllDay ? 0.0 : (date - startOfDayForTime(defaultTimeZone(), date)) * (height() / kSecondsPerDay);
    return {dayWidth() * double(days), y};
}

platform::TimeValue VQInternalCalendarWeekView::timeForPoint(QPointF point, bool* isAllDay) const
{
    if (isAllDay)
        *isAllDay = m_isAllDay;
    if (!hasDateRange() || width() <= 0 || height() <= 0)
        return platform::noDateTime;
    const platform::TimeValue firstDay = startOfDayForTime(defaultTimeZone(), *m_range.fromDate());
    // The result keeps its fraction of a day: x = 350 on a page 700 wide with 7 days gives 3.5
    // days after the first midnight.
    if (m_isAllDay)
        return firstDay + (point.x() / width()) * double(m_range.numberOfDays()) * kSecondsPerDay;
    // Floor, not truncation, so that a point just left of the page falls on the day before instead
    // of on day 0. The height is cut to whole seconds.
    const int dayIndex = int(std::floor(point.x() / dayWidth()));
    const double seconds = std::trunc(point.y() / (height() / kSecondsPerDay));
    // Taking the start of the day again puts the base on local midnight before the height is
    // added.
    const platform::TimeValue day = startOfDayForTime(defaultTimeZone(), timeByAddingDays(firstDay, dayIndex));
    const platform::TimeValue t = day + seconds;
    // On a day the clocks change, a height stands for the wall-clock time, not the elapsed time.
    return t - daylightSavingOffsetChange(defaultTimeZone(), day, t);
}

QRectF VQInternalCalendarWeekView::rectForLayoutAttributes(const VQCalendarItemLayoutAttributes& a, bool timed) const
{
    const double w = dayWidth();
    if (timed) {
        const double h = height();
        const VQRatioRect& r = a.frameRatio;
        // Uses the full column width, whereas layoutAsTimedEvents leaves out the strip at the
        // right, so this rectangle can be wider than the placed view.
        return {double(a.dayIndex) * w + w * r.x, h * r.y, w * r.width, h * r.height};
    }
    const double row = defaultHeightForAllDayEvent(m_theme.get());
    // columnEnd is inclusive, hence the + 1: columns 2 to 4 with days 100 wide give x = 200 and
    // width 300. Position 1 starts one row down.
    return {double(a.columnStart) * w, double(a.position) * row, double(a.columnEnd - a.columnStart + 1) * w, row};
}

QRectF VQInternalCalendarWeekView::visibleRect() const
{
    const QRectF bounds(0, 0, width(), height());
    auto* scroll = VQScrollView::enclosingScrollView(this);
    if (!scroll || parentWidget() != scroll->contentView())
        return bounds;
    // The clip is in content coordinates and the result in page coordinates. A page 700 wide at x
    // = -200 in a 700 wide area shows -200 to 500, clipped to 0 to 500, which becomes 200 to 700
    // in the page.
    const QRectF clip(QPointF(0, 0), scroll->pageSize());
    return clip.intersected(QRectF(pos(), size())).translated(-QPointF(pos()));
}

VQCalendarDateRange VQInternalCalendarWeekView::visibleDateRange() const
{
    const double w = dayWidth();
    const QRectF visible = visibleRect();
    if (!hasDateRange() || w <= 0 || visible.isEmpty())
        return {};
    const int64_t first = int64_t(std::floor(visible.x() / w));
    // The small subtraction absorbs rounding error, so a width of exactly 5 days that divides to a
    // hair over 5 does not count a sixth. With x = 200, width 500 and days 100 wide, the range
    // covers indexes 2 to 6.
    const int64_t count = int64_t(std::ceil(visible.width() / w - 1e-9));
    const auto from = m_range.dateForDayAtIndex(first);
    const auto lastDay = m_range.dateForDayAtIndex(first + count - 1);
    if (!from || !lastDay)
        return {};
    VQCalendarDateRange range(*from, endOfDayForTime(defaultTimeZone(), *lastDay));
    return range.isValidRange() ? range : VQCalendarDateRange();
}

// ---- layout ----

void VQInternalCalendarWeekView::setNeedsLayout()
{
    // One timer serves any number of requests made before it fires.
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QPointer<VQInternalCalendarWeekView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->layoutIfNeeded();
    });
}

void VQInternalCalendarWeekView::layoutIfNeeded()
{
    if (!m_layoutPending)
        return;
    // Cleared before the pass, so that a request made during it schedules another one instead of
    // being lost.
    m_layoutPending = false;
    layoutSubviews();
}

void VQInternalCalendarWeekView::resizeEvent(QResizeEvent* event)
{
    VQInfiniteScrollViewReusableView::resizeEvent(event);
    // Runs the pass within the resize, so the item views never wait a turn of the event loop at
    // the old size.
    m_layoutPending = true;
    layoutIfNeeded();
}

void VQInternalCalendarWeekView::layoutSubviews()
{
    if (m_isAllDay)
        layoutAsAllDayEvents();
    else
        layoutAsTimedEvents();
}

VQLayoutAttributesPtr VQInternalCalendarWeekView::attributesForView(VQCalendarItemView* view) const
{
    if (view->layoutAttributes())
        return view->layoutAttributes();
    // Asked afresh for this pass only.
    return m_layout && view->item() ? m_layout->layoutAttributesForItem(view->item(), view->dateRange(), view->dayInterval()) : nullptr;
}

void VQInternalCalendarWeekView::forEachPlacedView(const std::function<void(VQCalendarItemView*, VQCalendarItemLayoutAttributes&)>& place)
{
    // A changed bubble duration may rebuild the views during a pass: walk a copy.
    const QList<VQCalendarItemView*> views = m_views;
    for (VQCalendarItemView* view : views) {
        // The view being resized keeps the geometry it has; a pass in the middle of the gesture
        // must not move it.
        if (view == m_resizing)
            continue;
        const VQLayoutAttributesPtr a = attributesForView(view);
        if (!a) {
            view->hide();
            continue;
        }
        place(view, *a);
    }
}

void VQInternalCalendarWeekView::layoutAsAllDayEvents()
{
    forEachPlacedView([this](VQCalendarItemView* view, VQCalendarItemLayoutAttributes& a) {
        const QRectF r = rectForLayoutAttributes(a, false);
        a.frame = {r.x(), r.y(), r.width(), r.height()};
        view->setLayoutAlpha(1.0);
        // Rounds outwards to the pixels that enclose the rectangle, unlike the timed pass, which
        // shrinks it to leave a seam.
        view->setGeometry(r.toAlignedRect());
    });
}

void VQInternalCalendarWeekView::sortItemViews()
{
    struct Key {
        VQCalendarItemView* view;
        bool selected;
        double z;
    };
    std::vector<Key> keys;
    for (VQCalendarItemView* view : m_views) {
        VQLayoutAttributesPtr a = m_layout && view->item() ? m_layout->layoutAttributesForItem(view->item(), view->dateRange(), view->dayInterval()) : nullptr;
        keys.push_back({view, view->isSelected(), a ? a->zPosition : 0.0});
    }
    // Raised in this order, selected views end up on top, and among the others a higher z position
    // wins. The stable sort keeps equal views in the order of m_views, so they do not swap places
    // between passes.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.selected != b.selected)
            return !a.selected;
        return a.z < b.z;
    });
    // Later siblings draw on top.
    for (const Key& k : keys)
        k.view->raise();
}

namespace {

// Whole pixels inside the rectangle, one pixel short at the right and bottom: items that meet
// (one ends as the next starts, or side by side) keep a visible seam instead of merging.
QRect separatedRect(const QRectF& r)
{
    const int left = int(std::lround(r.left())), top = int(std::lround(r.top()));
    const int right = int(std::lround(r.right())), bottom = int(std::lround(r.bottom()));
    // QRect's corner constructor takes inclusive corners: edges at 100 and 200 give a last pixel
    // of 198 and a width of 99. The max keeps at least one pixel for very small items.
    return QRect(QPoint(left, top), QPoint(std::max(left, right - 2), std::max(top, bottom - 2)));
}

} // namespace

void VQInternalCalendarWeekView::layoutAsTimedEvents()
{
    if (m_needsSort) {
        m_needsSort = false;
        sortItemViews();
    }
    const double H = height();
    const double w = dayWidth();
    // Comes before the placing, because the delegate may respond to a new duration by changing
    // attributes or views, and the walk below should see the outcome.
    updateMinimumBubbleDuration();
    const double minHeight = double((m_theme ? m_theme->values().baseFontSize : 12) + 10);
    forEachPlacedView([&](VQCalendarItemView* view, VQCalendarItemLayoutAttributes& a) {
        const VQRatioRect& r = a.frameRatio;
        // The ratios apply to the column without its strip: with days 110 wide, the right half of
        // day 1 starts at 110 + 0.5 * 100 = 160 and is 50 wide.
        const QRectF rect(double(a.dayIndex) * w + r.x * (w - kColumnRightStrip), r.y * H, r.width * (w - kColumnRightStrip), r.height * H);
        QRect integral = separatedRect(rect);
        // Base size 12 asks for at least 22 pixels. The top stays put and the view grows
        // downwards.
        if (integral.height() < minHeight)
            integral.setHeight(int(std::ceil(minHeight)));
        view->setLayoutAlpha(a.alpha);
        a.frame = {double(integral.x()), double(integral.y()), double(integral.width()), double(integral.height())};
        view->setGeometry(integral);
    });
    // Needs the final geometry of all views, so it follows the placing. Each view learns of those
    // that overlap it and start level with it or lower; two that start level list each other.
    for (VQCalendarItemView* v : m_views) {
        QList<VQCalendarItemView*> overlapping;
        for (VQCalendarItemView* d : m_views)
            if (d != v && d->geometry().y() >= v->geometry().y() && d->geometry().intersects(v->geometry()))
                overlapping.append(d);
        v->setIntersectingEventViews(overlapping);
    }
}

void VQInternalCalendarWeekView::updateMinimumBubbleDuration()
{
    auto* timed = dynamic_cast<KRDCalendarWeekViewTimedItemLayout*>(m_layout.get());
    if (!timed || height() <= 0)
        return;
    const int d = minimumBubbleDuration(minuteHeight(), m_theme ? m_theme->values().baseFontSize : 12);
    if (d == m_lastBubble)
        return;
    // The order here matters: m_lastBubble is set before the delegate is told, so a pass started
    // from that call finds the duration unchanged and returns instead of recursing. The overlap
    // offset is the same duration in seconds, 22 minutes being 1320.
    timed->setMinimumBubbleDurationInMinutes(d);
    timed->setOverlapOffset(d * 60.0);
    m_lastBubble = d;
    if (auto* del = delegate())
        del->internalUpdatedEventLayoutInformation(this, timed);
}

// ---- drawing ----

void VQInternalCalendarWeekView::drawRect(QPainter& painter, const QRect& dirtyRect)
{
    const QRectF dirty(dirtyRect);
    painter.save();
    if (m_theme)
        painter.fillRect(dirty, m_theme->values().activeBackgroundColor.toQColor());
    if (hasDateRange() && m_theme) {
        // Painted from back to front: background, work hours, weekends, then lines, so weekend
        // bands cover work hours and the lines stay visible.
        if (!m_isAllDay)
            drawWorkHours(painter, dirty);
        drawWeekends(painter, dirty);
        const QColor separator = m_theme->values().activeSeparatorColor.toQColor();
        if (m_isAllDay) {
            painter.setPen(QPen(separator, kLineWidth));
            if (dirty.intersects(QRectF(dirty.x(), 0, dirty.width(), 1)))
                painter.drawLine(QPointF(dirty.left(), 0), QPointF(dirty.right(), 0));
            // One pixel up from the height, which itself lies just outside the page.
            const double bottom = height() - 1;
            if (dirty.intersects(QRectF(dirty.x(), bottom, dirty.width(), 1)))
                painter.drawLine(QPointF(dirty.left(), bottom), QPointF(dirty.right(), bottom));
        } else {
            drawHourLines(painter, dirty);
        }
        drawDaySeparators(painter, dirty);
    }
    painter.restore();
}

void VQInternalCalendarWeekView::drawWorkHours(QPainter& painter, const QRectF& dirty) const
{
    const double w = dayWidth();
    const double m = minuteHeight();
    const VQWeekThemeValues& v = m_theme->values();
    const QColor color = m_theme->tintOnPage(v.workHourColor);
    if (!color.isValid())
        return;
    m_range.enumerateDaysWithIndexHandler([&](int64_t i, platform::TimeValue dayStart) {
        // The stored hours are keyed by the weekday number less one, as text, so weekday 1 looks
        // up "0".
        const QString key = QString::number(weekdayForTimeInTimeZone(defaultTimeZone(), dayStart) - 1);
        auto minutes = [](const QVariant& stored) -> double {
            if (!stored.isValid())
                return 0;
            const platform::TimeValue t = timeOfDateTime(stored);
            // Only the time of day of the stored date counts. Hours of 9:00 and 17:00 become 540
            // and 1020, which at 0.5 pixels a minute gives a band from y = 270 that is 240 high.
            return (t - startOfDayForTime(defaultTimeZone(), t)) / 60.0;
        };
        const double s = minutes(v.startWorkHours.value(key));
        const double e = minutes(v.endWorkHours.value(key));
        const QRectF band(double(i) * w, s * m, w, (e - s) * m);
        // A day without stored hours gets 0 for both ends and so no band; an end before the start
        // is left out as well.
        if (band.height() > 0 && band.intersects(dirty))
            painter.fillRect(band, color);
    });
}

void VQInternalCalendarWeekView::drawWeekends(QPainter& painter, const QRectF& dirty) const
{
    const QColor color = m_theme->tintOnPage(m_theme->values().weekendBackgroundColor);
    if (!color.isValid())
        return;
    const double w = dayWidth();
    for (int64_t i : m_weekendDays.implementation()) {
        const QRectF band(double(i) * w, dirty.y(), w, dirty.height());
        if (band.intersects(dirty))
            painter.fillRect(band, color);
    }
}

QList<VQHourMark> VQInternalCalendarWeekView::hourMarks(double hourHeight, unsigned level, double dirtyY, double dirtyHeight)
{
    QList<VQHourMark> marks;
    const unsigned n = numberOfHourMarksForDetailLevel(level);
    if (n == 0 || hourHeight <= 0)
        return marks;
    const double step = hourHeight / n;
    const int first = int(std::floor(dirtyY / hourHeight));
    // The extra hour covers a band that begins partway through its first hour. With hours 40 high,
    // level 1 and a band from 100 to 150, hours 2 to 5 are tried and the marks at 100 (dashed),
    // 120 and 140 (dashed) remain.
    const int last = std::min(24, int(std::ceil(dirtyHeight / hourHeight)) + first + 1);
    for (int h = std::max(0, first); h <= last; ++h)
        for (unsigned k = 0; k < n; ++k) {
            const double y = k * step + h * hourHeight;
            // Treats a line as one pixel high, so one that starts just above the band but reaches
            // into it is still drawn.
            if (y + 1 > dirtyY && y < dirtyY + dirtyHeight)
                marks.append({y, k > 0});
        }
    return marks;
}

void VQInternalCalendarWeekView::drawHourLines(QPainter& painter, const QRectF& dirty) const
{
    const QColor color = m_theme->values().inactiveSeparatorColor.toQColor();
    const unsigned level = unsigned(VQCalendarWeekViewTheme::levelOfDetailForHourDisplayHeight(hourHeight()));
    for (const VQHourMark& mark : hourMarks(hourHeight(), level, dirty.y(), dirty.height())) {
        painter.save();
        QPen pen(color, kLineWidth);
        // Qt measures dashes in pen widths, so the lengths are divided by the width: 4 and 6
        // pixels at 0.5 become 8 and 12.
        if (mark.dashed)
            pen.setDashPattern({kDashOn / kLineWidth, kDashOff / kLineWidth});
        painter.setPen(pen);
        painter.drawLine(QPointF(dirty.left(), mark.y), QPointF(dirty.right(), mark.y));
        painter.restore();
    }
}

void VQInternalCalendarWeekView::drawDaySeparators(QPainter& painter, const QRectF& dirty) const
{
    painter.setPen(QPen(m_theme->values().activeSeparatorColor.toQColor(), kLineWidth));
    const double w = dayWidth();
    // Draws the left edge of each day; the right edge of the page gets no line.
    for (int64_t i = 0; i < m_range.numberOfDays(); ++i) {
        const double x = double(i) * w;
        if (QRectF(x, dirty.y(), 1, dirty.height()).intersects(dirty))
            painter.drawLine(QPointF(x, dirty.top()), QPointF(x, dirty.bottom()));
    }
}

// ---- mouse on empty space ----

void VQInternalCalendarWeekView::mousePressEvent(QMouseEvent* event)
{
    // A left press with Meta held asks for the menu just as a right press does, and both leave the
    // selection alone.
    if (event->button() == Qt::RightButton || (event->button() == Qt::LeftButton && (event->modifiers() & Qt::MetaModifier))) {
        if (auto* del = delegate())
            del->internalShowContextualMenu(this, event);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    internalDeselectAllExcept(nullptr);
    // Selection decides the stacking, so clearing it calls for a new sort in the next timed pass.
    m_needsSort = true;
    setNeedsLayout();
    if (auto* del = delegate())
        del->internalBeginDragForItemCreation(this, event);
}

void VQInternalCalendarWeekView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the double click in place of the second press, so for other buttons it is treated
    // as a press; otherwise a quick second right click would open no menu.
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    internalDeselectAllExcept(nullptr);
    m_needsSort = true;
    setNeedsLayout();
    if (auto* del = delegate())
        del->internalDoubleClick(this, nullptr, nullptr, event->position(), event);
}

QString VQInternalCalendarWeekView::description() const
{
    return QStringLiteral("<VQInternalCalendarWeekView: %1> %2")
        .arg(QString::number(quintptr(this), 16), m_range.description());
}
