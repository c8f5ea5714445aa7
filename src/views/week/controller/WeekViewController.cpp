// Set-up, time keeping, loading and store changes of the week controller.
#include "views/week/controller/WeekViewController.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "common/widgets/Popover.h"
#include "objectstore/ManagedObject.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/week/AllDayLayout.h"

#include <cmath>

using platform::TimeValue;

namespace weekcontroller {

// Theme keys whose change makes fetched week items stale. themeDidChange empties the item cache
// when at least one of them changed; a key missing here changes the theme but leaves the cached
// items in use.
const QSet<QString>& cacheInvalidatingKeys()
{
    static const QSet<QString> keys{weektheme::workHourColor,      weektheme::numberOfDaysInWeek, weektheme::firstDayOfWeek,
                                    weektheme::taskStyle,          weektheme::showOverdueTasksOnToday, weektheme::showCompletedTasks,
                                    weektheme::showsTasks,         weektheme::useMacEvents,       weektheme::useMacReminders};
    return keys;
}

// The result is strictly later than t: both 120 and 125.5 give 180. A timer started with it
// therefore waits for the coming minute even when t is itself a whole minute.
TimeValue nextWholeMinute(TimeValue t)
{
    // Zone offsets are whole minutes, so a whole minute of absolute time is one on the wall too.
    return std::floor(t / kMinuteSeconds) * kMinuteSeconds + kMinuteSeconds;
}

// Lets a tick that comes slightly early show the minute it was meant for. Whole seconds decide and
// the fraction is kept: 59.4 seconds into a minute counts as 59, and if that reaches the threshold
// one second is added, which lands 0.4 seconds into the next minute.
TimeValue timeRoundedToNextMinuteIfCloseEnough(TimeValue t)
{
    const double intoMinute = t - std::floor(t / kMinuteSeconds) * kMinuteSeconds;
    const double seconds = std::floor(intoMinute);
    if (seconds < kCloseToNextMinuteSeconds)
        return t;
    return t + (kMinuteSeconds - seconds);
}

} // namespace weekcontroller

using namespace weekcontroller;

namespace {

bool debugLogOn() { return KRLogging::isEnabled(KRLoggingDebugOnly); }

void debugLog(const QString& line)
{
    if (debugLogOn())
        KR_LOG_DEBUG(line);
}

} // namespace

// What a fetch job needs, read on the main thread before it is queued.
struct KRDCalendarWeekViewController::FetchPlan {
    VQCalendarDateRange range;
    unsigned daysInPage = 7;
    bool withTasks = true;
    // Unset when the controller has no filter controller, which is a different state from a filter
    // that holds an empty list.
    std::optional<QList<CorvaneIDPtr>> filter;

    // The week items of the range from the store (any thread, the store's own).
    std::shared_ptr<KRDCalendarWeekItems> fetch(KRCalCalendarStore* store, TimeValue requestTime) const
    {
        // A range with an open end is read as if that end were time 0, and the week items get
        // these same two values as their range.
        const TimeValue from = range.fromDate().value_or(0), to = range.toDate().value_or(0);
        VQItemList events, tasks;
        // A null request leaves the list empty, so the result is still a valid week without
        // events; the task request below is handled the same way.
        if (auto request = KRDBaseCalendarViewController::eventFetchRequestForWindow(from, to, daysInPage > 1, store, filter))
            events = VQCalendarItem::calendarEventsForCoreDataEvents(store->eventsAndOccurrencesForFetchRequest(request));
        if (withTasks)
            if (auto request = store->taskFetchRequestForCalendarViewsShowingTasksBetween(from, to))
                tasks = VQCalendarItem::calendarTasksForCoreDataTasks(store->objectsForFetchRequest(request));
        auto week = std::make_shared<KRDCalendarWeekItems>();
        week->setEvents(events);
        week->setTasks(tasks);
        week->setDateRange(VQCalendarDateRange(from, to));
        // The stamp is the moment the fetch was asked for, not the moment the store answered,
        // because the data may already be out of date by the time the job has run.
        week->updateAllTimestampsToDate(requestTime);
        week->updateSource();
        return week;
    }
};

KRDCalendarWeekViewController::KRDCalendarWeekViewController(QObject* parent) : KRDBaseCalendarViewController(parent)
{
    // Single shot, because scheduleCurrentDateReload restarts it on each trigger and one burst of
    // triggers should end in one reload.
    m_currentDateReload.setSingleShot(true);
    m_currentDateReload.setInterval(kCurrentDateReloadDelayMs);
    connect(&m_currentDateReload, &QTimer::timeout, this, [this] { performReloadOnAllSectionsWithCurrentDate(); });
    // A set clock (the timerfd's cancel-on-set notice, a wake, a test) reaches Clock's observers
    // on whatever thread moved it.
    std::weak_ptr<bool> life = m_life;
    // The observer hops to the main queue before it touches the controller. The life token is
    // tested inside the queued block, not before queuing, since the controller may be destroyed
    // while the block waits.
    m_clockObserver = platform::Clock::addObserver([this, life] {
        platform::dispatch::mainQueue().async([this, life] {
            if (!life.expired())
                scheduleCurrentDateReload();
        });
    });
    auto& center = platform::NotificationCenter::defaultCenter();
    m_observers.emplace_back(center, center.addObserver(DateTimeTimeZoneChanged, nullptr, [this, life](const platform::Notification&) {
                                 platform::dispatch::mainQueue().async([this, life] {
                                     if (!life.expired())
                                         timeZoneChanged();
                                 });
                             }));
    connect(this, &KRDBaseCalendarViewController::popoverClosed, this, [this] { popoverDidCloseForGrid(); });
    updateTitleWithDate(std::nullopt);
}

KRDCalendarWeekViewController::~KRDCalendarWeekViewController()
{
    // The token goes first: blocks already waiting on the main queue then find it expired and
    // leave the controller alone. Removing the observers afterwards stops new blocks from being
    // queued. The theme is held by shared pointer and may outlive the controller, so its handler
    // is taken off explicitly.
    m_life.reset();
    platform::Clock::removeObserver(m_clockObserver);
    m_observers.clear();
    if (m_theme && m_themeHandler)
        m_theme->removeChangeHandler(m_themeHandler);
}

std::shared_ptr<VQCalendarWeekViewTheme> KRDCalendarWeekViewController::defaultTheme() const { return VQCalendarWeekViewTheme::defaultTheme(); }

// Runs the block in a later turn of the main queue and drops it silently if the controller is gone
// by then. The block gets the controller as its argument, so callers need not capture it.
void KRDCalendarWeekViewController::later(std::function<void(KRDCalendarWeekViewController&)> block)
{
    std::weak_ptr<bool> life = m_life;
    platform::dispatch::mainQueue().async([this, life, block = std::move(block)] {
        if (!life.expired())
            block(*this);
    });
}

// ---- set-up ----

QWidget* KRDCalendarWeekViewController::loadView()
{
    // The theme has to exist before the grid and the layouts that are built from it. defaultTheme
    // is virtual, which is how the one-day timeline gets its own values into this same set-up.
    m_theme = defaultTheme();
    std::weak_ptr<bool> life = m_life;
    m_themeHandler = m_theme->addChangedHandler([this, life](const QSet<QString>& keys) {
        if (!life.expired())
            themeDidChange(keys);
    });
    auto* view = new VQCalendarWeekView();
    view->resize(200, 200);
    m_weekView = view;
    view->setTheme(m_theme);

    // The grid pulls its items and layouts and sends its edits through these callbacks, while the
    // delegate below carries selection, scrolling, menus and popovers. Both tables are filled
    // before they are attached to the view.
    m_dataSource = std::make_shared<VQCalendarWeekViewDataSource>();
    m_dataSource->itemsInDateRange = [this](VQCalendarWeekView*, const VQCalendarDateRange& r, bool async) { return itemsInDateRange(r, async); };
    m_dataSource->sourcesForItem = [this](VQCalendarWeekView*, const VQItemPtr& item, const QList<VQCalendarDateRange>& ranges) {
        return sourcesForItem(item, ranges);
    };
    m_dataSource->layoutForSection = [this](VQCalendarWeekView*, unsigned section) { return layoutForSection(section); };
    m_dataSource->addNewItem = [this](VQCalendarWeekView*, const VQItemPtr& item) { return addNewItem(item); };
    m_dataSource->updateItem = [this](VQCalendarWeekView*, const VQItemPtr& a, const VQItemPtr& b, bool copy) { return updateItem(a, b, copy); };
    m_dataSource->deleteItems = [this](VQCalendarWeekView*, const VQItemList& items) { return deleteItems(items); };
    m_dataSource->duplicateItems = [this](VQCalendarWeekView*, const VQItemList& items) { duplicateItems(items); };
    m_dataSource->copyItems = [](VQCalendarWeekView*, const VQItemList& items) { VQMenuController::copyVQItems(items); };
    // A cut is refused in every case and the items stay untouched.
    m_dataSource->cutItems = [](VQCalendarWeekView*, const VQItemList&) { return false; };

    m_delegate = std::make_shared<VQCalendarWeekViewDelegate>();
    auto& d = *m_delegate;
    // A selection is always allowed, but an open editor is closed first so that it doesn't stay up
    // for an item that is no longer the selected one.
    d.willSelectItem = [this](VQCalendarWeekView*, const VQItemPtr&) {
        closeEditorsIfNeeded();
        return true;
    };
    // Deselecting closes the editor just when the item is the one being edited; other items in a
    // multiple selection can be dropped without disturbing it.
    d.didDeselectItem = [this](VQCalendarWeekView*, const VQItemPtr& item) {
        if (m_editingItem && item && weekpage::sameItem(item.get(), m_editingItem.get()))
            closeEditorsIfNeeded();
    };
    // A range without a start keeps the first date in view as it was, and the title then falls
    // back to the current time.
    d.didScrollToDateRange = [this](VQCalendarWeekView*, const VQCalendarDateRange& range) {
        if (range.fromDate())
            setFirstDateInView(*range.fromDate());
        updateTitleWithDate(range.fromDate());
    };
    d.doubleClickWithSuggestedTime = [this](VQCalendarWeekView*, TimeValue t, QPointF, const QInputEvent*) { doubleClickWithSuggestedTime(t); };
    d.canBeginDragForItem = [this](VQCalendarWeekView*, const VQItemPtr& item) { return canBeginDragOrResize(item); };
    d.canBeginResizingItem = [this](VQCalendarWeekView*, const VQItemPtr& item) { return canBeginDragOrResize(item); };
    d.beginEditingItem = [this](VQCalendarWeekView*, const VQItemPtr& item, const QInputEvent*) { beginEditingItem(item); };
    d.showSummaryViewForItem = [this](VQCalendarWeekView*, const VQItemPtr& item, const QInputEvent*) { showSummaryViewForItem(item); };
    d.showContextualMenuForItems = [this](VQCalendarWeekView*, const VQItemList& items, QWidget* page, const QInputEvent* e) {
        showContextualMenuForItems(items, page, e);
    };
    d.showContextualMenuForEvent = [this](VQCalendarWeekView*, const QInputEvent* e, QWidget* page) { showContextualMenuForEvent(e, page); };
    d.didCompleteItem = [this](VQCalendarWeekView*, const VQItemPtr& item) { didCompleteItem(item); };
    d.showPopoverForNewItemOfType = [this](const QString& cls, QWidget* view, QRectF rect, int, TimeValue t, bool exact) {
        showPopoverForNewItemOfType(cls, view, rect.toAlignedRect(), kMaxXEdge, t, exact);
    };
    view->setDelegate(m_delegate);
    view->setDataSource(m_dataSource);
    connect(view->dateChanger(), &VQDateChanger::segmentClicked, this, [this](int segment) { takeActionFromDateChangeSegment(segment); });
    // Gives the new grid its first represented date; until the minute timer starts in
    // viewDidAppear, nothing else here would set the current time.
    minuteChanged();
    return view;
}

void KRDCalendarWeekViewController::viewWillAppear(bool animated)
{
    KRDBaseCalendarViewController::viewWillAppear(animated);
    // Makes sure the view is loaded, since the lines below use the grid without a null check.
    view();
    // Layouts are created just once, so showing the view again keeps the ones the grid already
    // has.
    if (!m_weekView->timedLayout())
        m_weekView->setTimedLayout(std::make_shared<KRDCalendarWeekViewTimedItemLayout>(m_theme));
    if (!m_weekView->allDayLayout())
        m_weekView->setAllDayLayout(std::make_shared<KRDCalendarWeekViewAllDayItemLayout>(m_theme));
    minuteChanged();
}

void KRDCalendarWeekViewController::viewDidAppear(bool animated)
{
    KRDBaseCalendarViewController::viewDidAppear(animated);
    if (m_weekView)
        m_weekView->scrollToRepresentedDate(false);
    beginAutoUpdateCurrentTimeline();
}

void KRDCalendarWeekViewController::viewDidDisappear(bool animated)
{
    KRDBaseCalendarViewController::viewDidDisappear(animated);
    // No ticks while the view is hidden. viewWillAppear catches up with the time through
    // minuteChanged, and viewDidAppear starts the timer again.
    m_minuteTimer.stop();
    m_minuteTimerOn = false;
}

// ---- time ----

std::optional<TimeValue> KRDCalendarWeekViewController::minuteTimerFireTime() const
{
    if (!m_minuteTimerOn || !m_minuteTimer.isActive())
        return std::nullopt;
    return m_minuteTimer.fireTime();
}

void KRDCalendarWeekViewController::beginAutoUpdateCurrentTimeline()
{
    // A wall-clock wait: a clock set moves the tick with it. The first tick comes at the next
    // whole minute, then one every minute from there.
    m_minuteTimerOn = true;
    // The step starts the timer again with itself, so it holds itself by weak pointer; a strong
    // one would be a cycle that is never freed. m_minuteStep is the owner, and a later call of
    // this method replaces it. The next tick is counted from the planned fire time, not from now:
    // a tick due at 180 but handled at 180.3 sets the next one to 240, so delays don't add up.
    auto step = std::make_shared<std::function<void()>>();
    std::weak_ptr<bool> life = m_life;
    *step = [this, life, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        if (life.expired())
            return;
        minuteChanged();
        if (auto again = weakStep.lock())
            m_minuteTimer.start(m_minuteTimer.fireTime() + kMinuteSeconds, *again);
    };
    m_minuteStep = step;
    m_minuteTimer.start(nextWholeMinute(platform::Clock::now()), *step);
}

void KRDCalendarWeekViewController::minuteChanged()
{
    if (!m_weekView)
        return;
    // Rounded, because a tick a moment before the whole minute would otherwise leave the old
    // minute on show until the next tick.
    const TimeValue now = timeRoundedToNextMinuteIfCloseEnough(platform::Clock::now());
    // Through the grid: a theme that already holds the date still gets its pages.
    m_weekView->setRepresentedDate(dateForRepresentedDateWithNewDate(now), false);
}

TimeValue KRDCalendarWeekViewController::dateForRepresentedDateWithNewDate(TimeValue date) const
{
    // Without the flag, or before there is a grid with a theme, the new date is taken whole. With
    // it the shown day stays and just the time of day moves: a grid on 3 May, asked at 14:20 on 5
    // May, gets 3 May 14:20.
    if (!m_onlyUpdateTime || !m_weekView || !m_weekView->theme())
        return date;
    return timeCombiningDateAndTimeOfDay(defaultTimeZone(), m_weekView->theme()->representedDate(), date);
}

void KRDCalendarWeekViewController::calendarDayChanged()
{
    debugLog(QStringLiteral("week view: the day changed"));
    scheduleCurrentDateReload();
}

void KRDCalendarWeekViewController::scheduleCurrentDateReload()
{
    // A restart: triggers closer together than the delay make one reload after the last.
    m_currentDateReload.start();
}

void KRDCalendarWeekViewController::timeZoneChanged()
{
    debugLog(QStringLiteral("week view: the display zone changed"));
    // Items fetched under the old zone are dropped at once. The represented date is also set right
    // away below, while the full reload waits for the delay, so several zone notices in a row cost
    // one reload.
    clearCache();
    scheduleCurrentDateReload();
    if (!m_weekView)
        return;
    m_weekView->noteThemeChangedExternally();
    m_weekView->setRepresentedDate(dateForRepresentedDateWithNewDate(platform::Clock::now()), false);
}

void KRDCalendarWeekViewController::performReloadOnAllSectionsWithCurrentDate()
{
    // Sent before the checks, so listeners hear of the reload even when there is no grid yet.
    emit currentDateReloaded();
    if (!m_weekView || !m_weekView->theme())
        return;
    const TimeValue date = dateForRepresentedDateWithNewDate(platform::Clock::now());
    // With a fixed first weekday the pages keep their place in the week, and both sections are
    // fetched again.
    if (m_theme->firstDayOfWeek() != 0) {
        m_weekView->setRepresentedDate(date, false);
        performReloadForSection(kBoth);
    } else {
        // Pages start on today's weekday (the one-day timeline): move, keep the cache.
        m_weekView->theme()->setRepresentedDate(date, false);
        m_weekView->scrollToDate(date);
    }
}

// ---- navigation ----

void KRDCalendarWeekViewController::jumpToDate(TimeValue date)
{
    if (m_weekView)
        m_weekView->scrollToDate(date);
    // Set after the scroll, so the requested date has the last word over a page start the grid may
    // report through didScrollToDateRange.
    setFirstDateInView(date);
    didJumpToDate(date);
    updateTitleWithDate(date);
}

VQCalendarDateRange KRDCalendarWeekViewController::visibleDateRange() const
{
    return m_weekView ? m_weekView->visibleDateRange() : KRDBaseCalendarViewController::visibleDateRange();
}

void KRDCalendarWeekViewController::goToPrevious() { movePages(-1); }

void KRDCalendarWeekViewController::goToNext() { movePages(1); }

void KRDCalendarWeekViewController::movePages(int direction)
{
    // The shown days; before the grid knows them, the first date in view and a page's length.
    const VQCalendarDateRange range = visibleDateRange();
    // Moves by as many days as are shown: with seven days from the 8th, next goes to the 15th and
    // previous to the 1st. The theme's page length, or 7 without a theme, stands in while the grid
    // has no range.
    const TimeValue first = range.fromDate().value_or(firstDateInView());
    const int days = range.fromDate() ? int(range.numberOfDays()) : int(m_theme ? m_theme->numberOfDaysInWeek() : 7);
    jumpToDate(timeByAddingDays(first, direction * days));
}

void KRDCalendarWeekViewController::takeActionFromDateChangeSegment(int segment)
{
    switch (segment) {
    case 0: goToPrevious(); break;
    case 1: jumpToToday(); break;
    case 2: goToNext(); break;
    default: break;
    }
}

// Builds "Days (19): " followed by the date, or "Days (19)" when the formatter returns no text;
// the week number appears only if the theme asks for it. The constructor calls this before a theme
// exists, hence the null check. The three parts go into one arg call, so a percent sign in one of
// them is not taken for a placeholder.
void KRDCalendarWeekViewController::updateTitleWithDate(std::optional<TimeValue> date)
{
    constexpr uint32_t kMediumDateFormatter = 4;
    const TimeValue t = date.value_or(platform::Clock::now());
    const QString week = m_theme && m_theme->values().showsISOWeekNumbers ? QStringLiteral(" (%1)").arg(isoWeekNumberForTime(t)) : QString();
    const QString dateText =
        stringFromTimeWithFormatter(KRDateFormatterCacheController::sharedController().formatterForType(kMediumDateFormatter), t);
    const QString prefix = localized(QStringLiteral("Days"));
    setTitle(dateText.isEmpty() ? prefix + week : QStringLiteral("%1%2: %3").arg(prefix, week, dateText));
}

// ---- loading ----

bool KRDCalendarWeekViewController::showTasksInCalendar() const { return m_theme && m_theme->values().showsTasks; }

// Copies what the fetch needs out of the theme and the filter controller, so the store's job never
// reads the controller's state from another thread. Without a theme the plan covers seven days and
// leaves tasks out.
KRDCalendarWeekViewController::FetchPlan KRDCalendarWeekViewController::fetchPlanFor(const VQCalendarDateRange& range) const
{
    FetchPlan plan;
    plan.range = range;
    plan.daysInPage = m_theme ? m_theme->numberOfDaysInWeek() : 7;
    plan.withTasks = showTasksInCalendar();
    if (filterController())
        plan.filter = filterController()->eventCalendarFilter();
    return plan;
}

std::shared_ptr<VQCalendarWeekItemsSource> KRDCalendarWeekViewController::itemsInDateRange(const VQCalendarDateRange& range, bool async)
{
    // The local copy pins the cache this request belongs to. If clearCache or a finished reload
    // swaps m_itemCache meanwhile, the job still writes to the cache that issued its generation
    // and not to the new one.
    const std::shared_ptr<VQItemCache> cache = m_itemCache;
    // Null means "not yet" here, even to a synchronous caller: somebody is already fetching the
    // range, and a second fetch would repeat the work.
    if (cache->isRequestingRange(range))
        return nullptr;
    if (auto held = cache->weekItemForDateRange(range))
        return held;
    const VQItemCache::Generation generation = cache->beginRequestForRange(range);
    const FetchPlan plan = fetchPlanFor(range);
    const TimeValue requestTime = platform::Clock::now();
    if (!async) {
        // The items go in before the request is marked finished. The other way round there would
        // be a gap in which the range is neither held nor requested, and another caller would
        // start a second fetch. The asynchronous job and loadRanges keep the same order.
        cache->setWeekItem(plan.fetch(KRCalCalendarStore::defaultCalendarStore(), requestTime), generation);
        cache->finishRequestForRange(range, generation);
        return cache->weekItemForDateRange(range);
    }
    std::weak_ptr<bool> life = m_life;
    QPointer<VQCalendarWeekView> asker = m_weekView;
    KRCalCalendarStore::defaultCalendarStore()->performBlock([plan, requestTime, cache, generation, life, this, asker](KRCalCalendarStore* store) {
        cache->setWeekItem(plan.fetch(store, requestTime), generation);
        cache->finishRequestForRange(plan.range, generation);
        // The asynchronous caller got null, so the grid is told on the main thread to load this
        // range again; its next call finds the items in the cache. Both the controller and the
        // asking grid may be gone by now, so both are checked.
        platform::dispatch::mainQueue().async([plan, life, this, asker] {
            if (life.expired() || !asker)
                return;
            asker->reloadItemsInDateRange(plan.range, true);
        });
    });
    return nullptr;
}

// Wraps a single item as week sources, one for each range in the same order, without touching the
// store or the cache. The item goes into each of them without a test for overlap. A null item
// gives an empty list, and an item that is neither task nor event gives sources without content.
QList<std::shared_ptr<VQCalendarWeekItemsSource>> KRDCalendarWeekViewController::sourcesForItem(const VQItemPtr& item,
                                                                                              const QList<VQCalendarDateRange>& ranges) const
{
    QList<std::shared_ptr<VQCalendarWeekItemsSource>> out;
    if (!item)
        return out;
    for (const VQCalendarDateRange& range : ranges) {
        auto week = std::make_shared<KRDCalendarWeekItems>();
        week->setDateRange(range);
        if (item->calendarItemIsTask())
            week->setTasks({item});
        else if (item->calendarItemIsEvent())
            week->setEvents({item});
        week->updateSource();
        out.append(week);
    }
    return out;
}

// Builds a new layout on each call, with the grid's theme if there is a grid. The section is
// compared for equality, so a value other than the two single sections gives null.
std::shared_ptr<VQCalendarWeekViewLayout> KRDCalendarWeekViewController::layoutForSection(unsigned section) const
{
    const auto theme = m_weekView ? m_weekView->theme() : m_theme;
    if (section == kTimed)
        return std::make_shared<KRDCalendarWeekViewTimedItemLayout>(theme);
    if (section == kAllDay)
        return std::make_shared<KRDCalendarWeekViewAllDayItemLayout>(theme);
    return nullptr;
}

void KRDCalendarWeekViewController::reloadAllData()
{
    debugLog(QStringLiteral("week view: reload all data"));
    performReloadForSection(kBoth);
}

void KRDCalendarWeekViewController::taskFilterChanged()
{
    if (showTasksInCalendar())
        reloadAllData();
}

// Swaps in a new cache instead of emptying the old one: a fetch still running holds the old object
// and fills that, so its outdated items can't turn up here.
void KRDCalendarWeekViewController::clearCache() { m_itemCache = std::make_shared<VQItemCache>(); }

void KRDCalendarWeekViewController::themeDidChange(const QSet<QString>& keys)
{
    if (!keys.intersects(cacheInvalidatingKeys()))
        return;
    // Empties the cache in place, so fetches under way and the controller go on sharing the same
    // object, unlike in clearCache.
    m_itemCache->clear();
    // A reload under way fills its cache under the old values: it runs once more.
    if (m_reloading)
        m_pendingSections |= kBoth;
}

// One reload at a time. Calls during a reload just add their sections to m_pendingSections, and
// finishFullReload starts one further reload for the sum of them. The ranges go into a separate
// cache, so the grid can keep reading the old items until the new set is complete.
void KRDCalendarWeekViewController::performReloadForSection(unsigned sections)
{
    if (!m_weekView)
        return;
    if (m_reloading) {
        m_pendingSections |= sections;
        return;
    }
    m_reloading = true;
    emit fullReloadStarted(sections);
    m_reloadCache = std::make_shared<VQItemCache>();
    loadRanges(m_weekView->tiledDateRanges(), m_reloadCache, sections);
}

void KRDCalendarWeekViewController::loadRanges(QList<VQCalendarDateRange> ranges, std::shared_ptr<VQItemCache> cache, unsigned sections)
{
    // One range after the other, the last first, never two at once.
    while (!ranges.isEmpty()) {
        // The taken range is removed wherever else it occurs: A, B, A loads A and then B. As the
        // list is passed by value, each round carries its own remainder, and the loop goes past
        // ranges the cache already holds.
        const VQCalendarDateRange range = ranges.takeLast();
        ranges.removeAll(range);
        if (cache->weekItemForDateRange(range))
            continue;
        const VQItemCache::Generation generation = cache->beginRequestForRange(range);
        const FetchPlan plan = fetchPlanFor(range);
        const TimeValue requestTime = platform::Clock::now();
        std::weak_ptr<bool> life = m_life;
        KRCalCalendarStore::defaultCalendarStore()->performBlock([=, this](KRCalCalendarStore* store) {
            cache->setWeekItem(plan.fetch(store, requestTime), generation);
            cache->finishRequestForRange(plan.range, generation);
            // The next round starts from the main thread, because fetchPlanFor reads the theme and
            // the filter there. This is also what keeps two ranges from being fetched at once.
            platform::dispatch::mainQueue().async([=, this] {
                if (!life.expired())
                    loadRanges(ranges, cache, sections);
            });
        });
        return;
    }
    finishFullReload(cache, sections);
}

void KRDCalendarWeekViewController::finishFullReload(const std::shared_ptr<VQItemCache>& cache, unsigned sections)
{
    // Just the cache of the current reload may replace the live one.
    if (cache != m_reloadCache)
        return;
    // The new cache is in place before the grid reloads, so the grid reads the fresh items.
    m_itemCache = cache;
    m_reloadCache.reset();
    m_reloading = false;
    if (m_weekView)
        m_weekView->reloadItemsAsync(false, sections);
    // Works because m_reloading was cleared above; otherwise the call would merely be noted as
    // pending again. The exchange resets the sections first, so changes that arrive during the new
    // reload are collected from zero.
    if (const unsigned again = std::exchange(m_pendingSections, 0))
        performReloadForSection(again);
}

// ---- store changes ----

void KRDCalendarWeekViewController::applyChange(const VQItemPtr& from, const VQItemPtr& to, TimeValue timestamp)
{
    // The live cache is patched for what the grid shows now, and the reload's cache too, since it
    // will take over later. The grid is not told here; it reads the caches again on
    // calendarDataChanged.
    m_itemCache->replaceItem(from, to, timestamp);
    if (m_reloadCache) {
        m_reloadCache->replaceItem(from, to, timestamp);
        // A range being fetched may have been read before this change: read it again after.
        m_pendingSections |= kBoth;
    }
}

void KRDCalendarWeekViewController::calendarDidInsertItems(const objectstore::ObjectList& inserted, TimeValue timestamp)
{
    debugLog(QStringLiteral("week view: %1 inserted").arg(inserted.size()));
    const bool tasks = showTasksInCalendar();
    // The item is passed as both old and new version, which lets updates use this same path. Tasks
    // are skipped while the theme hides them, so they don't get into a cache that was fetched
    // without them.
    for (const VQItemPtr& item : VQCalendarItem::calendarItemsFromCoreDataItems(inserted, false))
        if (!item->calendarItemIsTask() || tasks)
            applyChange(item, item, timestamp);
}

void KRDCalendarWeekViewController::calendarDidUpdateItems(const objectstore::ObjectList& updated, TimeValue timestamp)
{
    debugLog(QStringLiteral("week view: %1 updated").arg(updated.size()));
    calendarDidInsertItems(updated, timestamp);
}

void KRDCalendarWeekViewController::calendarDidDeleteItems(const QList<objectstore::ObjectID>& deleted, TimeValue timestamp)
{
    debugLog(QStringLiteral("week view: %1 deleted").arg(deleted.size()));
    // Deleted objects are known just by their IDs, so wrappers made from the IDs stand for them,
    // and a null new version marks the removal. Tasks need no check here, as nothing is added.
    for (const VQItemPtr& item : VQCalendarItem::calendarItemWrappersFromManagedObjectIDs(deleted))
        applyChange(item, nullptr, timestamp);
}

void KRDCalendarWeekViewController::calendarDataChanged()
{
    debugLog(QStringLiteral("week view: data changed"));
    // Asks the grid to read its items again without starting a new fetch of the tiled ranges the
    // way reloadAllData does.
    if (m_weekView)
        m_weekView->reloadItemsAsync(false);
}

// Finds the item for an ID among the tiled days, or null if the ID is null, there is no grid or
// the tiled range is not valid. It reads the store directly on the calling thread, so it doesn't
// depend on what the cache holds.
VQItemPtr KRDCalendarWeekViewController::itemInTiledViewsWithCorvaneID(const CorvaneIDPtr& id)
{
    if (!id || !m_weekView)
        return nullptr;
    const VQCalendarDateRange tiled = m_weekView->tiledDateRange();
    if (!tiled.isValidRange())
        return nullptr;
    const auto week = fetchPlanFor(tiled).fetch(KRCalCalendarStore::defaultCalendarStore(), platform::Clock::now());
    // The plan's limits apply here as well: with tasks hidden the task list is empty, and a task's
    // ID finds nothing.
    const VQItemList candidates = id->objectType() == kKRCalTaskClass ? week->tasks() : week->events();
    for (const VQItemPtr& item : candidates)
        if (const auto other = item->corvaneID(); other && other->isEqual(*id))
            return item;
    return nullptr;
}

// ---- the one-day timeline ----

std::shared_ptr<VQCalendarWeekViewTheme> KRDCalendarFocusDayViewTimelineController::defaultTheme() const
{
    // Works on a copy, so the one-day values don't reach the theme the week view uses.
    auto theme = VQCalendarWeekViewTheme::defaultTheme()->mutableCopy();
    for (const QString& key : {weektheme::numberOfDaysInWeek, weektheme::showsISOWeekNumbers, weektheme::firstDayOfWeek})
        theme->removeChangeHandlerKey(key);
    theme->setNumberOfDaysInWeek(1);
    theme->setShowsISOWeekNumbers(false);
    // Zero also selects the branch of performReloadOnAllSectionsWithCurrentDate that moves the
    // page and keeps the cache.
    theme->setFirstDayOfWeek(0);
    return theme;
}

QWidget* KRDCalendarFocusDayViewTimelineController::loadView()
{
    QWidget* view = KRDCalendarWeekViewController::loadView();
    // Set after the base set-up, whose call of minuteChanged has already given the grid today's
    // full date. From here on the ticks change the time and leave the day alone.
    setOnlyUpdateTimeForRepresentedDate(true);
    calendarWeekView()->setHeaderHidden(true);
    calendarWeekView()->setDayHeadersHidden(true);
    calendarWeekView()->setHorizontalScrollingEnabled(false);
    return view;
}

// Loads the view if needed, then sets the date on the grid directly. Going through
// dateForRepresentedDateWithNewDate would put the old day back, since this controller updates only
// the time there. Showing 3 May at 14:20 gives 3 May 14:20 as the represented date and the start
// of 3 May as the first date in view.
void KRDCalendarFocusDayViewTimelineController::showDay(TimeValue day)
{
    view();
    const TimeValue now = weekcontroller::timeRoundedToNextMinuteIfCloseEnough(platform::Clock::now());
    // The represented date is the day that stays; the minute timer moves only its time.
    calendarWeekView()->setRepresentedDate(timeCombiningDateAndTimeOfDay(defaultTimeZone(), day, now), true);
    setFirstDateInView(startOfDayForTime(defaultTimeZone(), day));
}
