/*
 * Shows the items of one day as a tree: section headers on top, tasks, events and weather under
 * them, subtasks and attendees deeper. A date goes through a single-shot timer to a load, which
 * fetches a new root item and then swaps it in, rebuilding the rows with their selection,
 * expansion and scroll position. The map from tree rows to focus items ties the two sides
 * together; clicks, keys, menus and edit actions look up their row there. The rows on screen, the
 * load in progress and the waiting reload each have a date of their own, and a data change must
 * respect whichever is newest.
 */
#include "views/today/FocusDayList.h"
#include "platform/StaticInit.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "views/calendar/ContactOpener.h"
#include "views/calendar/DayColors.h"
#include "views/focus/CalendarFilter.h"
#include "views/today/Cells.h"
#include "services/weather/TLWeatherController.h"
#include "services/weather/WeatherRow.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kFullDateFormatter = 1;
constexpr int kAttendeeRowHeight = 42;
constexpr int kWeatherRowHeight = 56;
constexpr int kNarrowIndent = 6;
constexpr int kIndent = 8;

// Tells a missing setting from a stored zero: with a fallback of 1, a stored 0 comes back as 0,
// and 1 comes back only when nothing is stored under the key.
qint64 integerSetting(const QString& key, qint64 fallback)
{
    const QVariant v = KRDefaultKeys::sharedGroupDefaults().objectForKey(key);
    return v.isValid() ? v.toLongLong() : fallback;
}

// Yields null for items without an identity, such as sections and weather, and for a null item,
// since casting an empty pointer gives an empty pointer. Callers can therefore pass the result of
// a failed row lookup straight in.
CorvaneIDPtr idOfItem(const KRDFocusItemPtr& item)
{
    if (auto task = std::dynamic_pointer_cast<KRDTaskFocusItem>(item))
        return task->row ? task->row->corvaneID : nullptr;
    if (auto event = std::dynamic_pointer_cast<KRDEventFocusItem>(item))
        return event->row ? event->row->corvaneID : nullptr;
    if (auto attendee = std::dynamic_pointer_cast<KRDAttendeeFocusItem>(item))
        return attendee->row ? attendee->row->corvaneID : nullptr;
    return nullptr;
}

QString idString(const CorvaneIDPtr& id) { return id ? id->stringValue() : QString(); }

// A row in the calendar-colour style: filled with the item's colour (white without one). The
// role is set, not inherited: a widget in the list's viewport would take the viewport's Base.
void fillWithItemColor(QWidget* cell, const QColor& color)
{
    cell->setAutoFillBackground(true);
    cell->setBackgroundRole(QPalette::Window);
    QPalette p = cell->palette();
    p.setColor(QPalette::Window, color.isValid() ? color : QColor(Qt::white));
    cell->setPalette(p);
}

} // namespace

// ---- the outline ----

KRDCalendarFocusDayItemsControllerOutlineView::KRDCalendarFocusDayItemsControllerOutlineView(KRDCalendarFocusDayItemsController& owner,
                                                                                             QWidget* parent)
    : QTreeWidget(parent), m_owner(owner)
{
    setObjectName(QStringLiteral("outlineView"));
    setAccessibleName(tr("Items of the day"));
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Row heights differ by kind and by wrapped text, so the view has to ask for the size of each
    // one.
    setUniformRowHeights(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A double click opens the editor, so it must not fold or unfold the row as well.
    setExpandsOnDoubleClick(false);
    viewport()->setAutoFillBackground(false);
}

// A click on a selected row acts on the whole selection, in tree order; a click outside the
// selection acts on that row alone. With rows 2 and 5 selected, a click on 5 gives both, a click
// on 3 gives only 3, and a click on empty space gives an empty list, which leads to the menu for
// the day itself.
QList<QTreeWidgetItem*> KRDCalendarFocusDayItemsControllerOutlineView::itemsForContextualMenuWithClickedRow(QTreeWidgetItem* clicked) const
{
    if (!clicked)
        return {};
    if (!clicked->isSelected())
        return {clicked};
    QList<QTreeWidgetItem*> items;
    // The iterator takes only a non-const tree, hence the cast; nothing is changed through it.
    for (QTreeWidgetItemIterator it(const_cast<KRDCalendarFocusDayItemsControllerOutlineView*>(this)); *it; ++it)
        if ((*it)->isSelected())
            items << *it;
    return items;
}

QMenu* KRDCalendarFocusDayItemsControllerOutlineView::menuForPoint(const QPoint& viewportPoint)
{
    m_menu = m_owner.contextualMenuForItems(itemsForContextualMenuWithClickedRow(itemAt(viewportPoint)), viewportPoint);
    return m_menu;
}

void KRDCalendarFocusDayItemsControllerOutlineView::keyPressEvent(QKeyEvent* event)
{
    // Space and Return are taken before the base class sees them, because the item view has its
    // own meaning for these keys. The current item may be null; both owner methods accept that and
    // do nothing with it.
    if (event->key() == Qt::Key_Space) {
        m_owner.quickLookForRow(currentItem());
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_owner.doubleClickRow(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void KRDCalendarFocusDayItemsControllerOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    // The event position is already in viewport coordinates, as itemAt expects. popup returns at
    // once, so the menu has to outlive this call; it belongs to a menu controller kept as a
    // member, not to this method.
    if (QMenu* menu = menuForPoint(event->pos()))
        menu->popup(event->globalPos());
}

// ---- the controller ----

KRDCalendarFocusDayItemsController::KRDCalendarFocusDayItemsController(QObject* parent) : KRDBaseCalendarViewController(parent)
{
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setSingleShot(true);
    // The pending values are read when the timer fires, not when it starts, so several requests
    // made before that end in one load with the latest date.
    connect(m_reloadTimer, &QTimer::timeout, this, [this] { actualReload(m_pendingDate, m_pendingIndicator); });
}

KRDCalendarFocusDayItemsController::~KRDCalendarFocusDayItemsController()
{
    // Observers go first, so no settings change can queue more work while the rest is torn down.
    // Both roots are then cancelled, because a fetch may still be running for either of them.
    m_settingsObservers.clear();
    if (m_reloadingRoot)
        m_reloadingRoot->cancel();
    if (m_rootItem)
        m_rootItem->cancel();
}

// Only the indentation changes at once. Row heights, the weather row and the filter button read
// the flag in addRow, so rows already built keep their form until the next fill.
void KRDCalendarFocusDayItemsController::setNarrowView(bool narrow)
{
    if (narrow == m_narrow)
        return;
    m_narrow = narrow;
    if (m_outline)
        m_outline->setIndentation(narrow ? kNarrowIndent : kIndent);
}

// Swaps the observed settings key but starts no load; the new key takes effect when the next root
// item is created. A key set before the view loads is kept, since viewDidLoad supplies the default
// only when none is set.
void KRDCalendarFocusDayItemsController::setSectionPreferencesKey(const QString& key)
{
    if (key == m_sectionKey)
        return;
    m_sectionKey = key;
    observeSettings();
}

void KRDCalendarFocusDayItemsController::observeSettings()
{
    // The old observers are dropped first, or a change to the former section key would still cause
    // reloads.
    m_settingsObservers.clear();
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    QPointer<KRDCalendarFocusDayItemsController> self = this;
    const QStringList keys{m_sectionKey, KRDefaultKeys::KRTasksCalendarShowCompletedTasks, KRDefaultKeys::KRCalendarColorDisplay,
                           KRDefaultKeys::KRCalendarColorTaskDisplay, KRDefaultKeys::KRPastDueStyle};
    for (const QString& key : keys) {
        // Settings may be written on any thread: the reload hops to the main thread.
        m_settingsObservers.push_back(settings.observeKey(key, [self](const QString&) {
            QMetaObject::invokeMethod(qApp, [self] {
                // Tested on the main thread, inside the queued call, because the controller may
                // have been destroyed between the write and this moment.
                if (!self)
                    return;
                // Styles are read again before the reload, since the new rows take their colours
                // and their past style from these members. Before the first load has finished
                // there is no root, and only the styles are refreshed.
                self->readStyles();
                if (self->m_rootItem)
                    self->_reloadDataWithDate(self->m_rootItem->date, false);
            }, Qt::QueuedConnection);
        }));
    }
}

void KRDCalendarFocusDayItemsController::readStyles()
{
    m_eventColorStyle = integerSetting(KRDefaultKeys::KRCalendarColorDisplay, 1);
    m_taskColorStyle = integerSetting(KRDefaultKeys::KRCalendarColorTaskDisplay, 1);
    m_pastStyle = integerSetting(KRDefaultKeys::KRPastDueStyle, EventRow::PastStyleFaded);
}

void KRDCalendarFocusDayItemsController::setCalendarFilter(KRDCalendarFilterController* filter)
{
    setFilterController(filter);
    if (!filter)
        return;
    QPointer<KRDCalendarFocusDayItemsController> self = this;
    // The filter may outlive this controller, so its callback holds a guarded pointer rather than
    // a plain one.
    filter->eventFilterChanged = [self] {
        if (self)
            self->eventFilterChanged();
    };
}

QWidget* KRDCalendarFocusDayItemsController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("focusDayView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QProgressBar(view);
    bar->setObjectName(QStringLiteral("activityIndicator"));
    // An empty range makes the bar a busy indicator without a percentage, as the length of a load
    // is not known.
    bar->setRange(0, 0);
    bar->setMaximumHeight(4);
    bar->setTextVisible(false);
    bar->hide();
    m_activity = bar;
    m_outline = new KRDCalendarFocusDayItemsControllerOutlineView(*this, view);
    m_outline->setIndentation(m_narrow ? kNarrowIndent : kIndent);
    m_noItems = new QLabel(view);
    m_noItems->setObjectName(QStringLiteral("noItemsIndicator"));
    m_noItems->setAlignment(Qt::AlignCenter);
    m_noItems->setText(tr("No items on this date"));
    m_noItems->hide();
    layout->addWidget(bar);
    layout->addWidget(m_noItems);
    layout->addWidget(m_outline, 1);
    connect(m_outline, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) { doubleClickRow(row); });
    // The summary popover points at a cell, and scrolling would move that cell away from under it.
    connect(m_outline->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (isSummaryPopoverShowing())
            dismissSummaryView();
    });
    // The signal does not say which rows changed, so the handler goes through the whole map and
    // passes the state on to the cell widgets. Weather cells and attendee labels match none of the
    // casts and are left alone.
    connect(m_outline, &QTreeWidget::itemSelectionChanged, this, [this] {
        for (auto it = m_focusItems.cbegin(); it != m_focusItems.cend(); ++it) {
            QWidget* cell = m_outline->itemWidget(const_cast<QTreeWidgetItem*>(it.key()), 0);
            const bool selected = it.key()->isSelected();
            if (auto* header = qobject_cast<KRDFocusDayItemGroupRow*>(cell))
                header->setSelected(selected);
            else if (auto* task = qobject_cast<TaskTableCell*>(cell))
                task->setSelected(selected);
            else if (auto* event = qobject_cast<EventTitleTableCell*>(cell))
                event->setSelected(selected);
        }
    });
    return view;
}

// Styles and section key have to be in place before the first load, because the root item is built
// with the key and the rows with the styles.
void KRDCalendarFocusDayItemsController::viewDidLoad()
{
    readStyles();
    if (m_sectionKey.isEmpty())
        setSectionPreferencesKey(KRDefaultKeys::KRTodayViewSections);
    _reloadDataWithDate(platform::currentTime(), false, 0);
}

KRDCalendarFocusDayItemsControllerOutlineView* KRDCalendarFocusDayItemsController::outlineView()
{
    // Called for its effect: the outline is created in loadView, so the view must exist before the
    // pointer is handed out.
    view();
    return m_outline;
}

void KRDCalendarFocusDayItemsController::viewWillAppear(bool animated) { KRDBaseCalendarViewController::viewWillAppear(animated); }

void KRDCalendarFocusDayItemsController::viewWillDisappear(bool animated)
{
    KRDBaseCalendarViewController::viewWillDisappear(animated);
    dismissSummaryView();
}

// ---- reloads ----

void KRDCalendarFocusDayItemsController::updateTitle(platform::TimeValue date)
{
    QString title = stringFromTimeWithFormatter(KRDateFormatterCacheController::sharedController().formatterForType(kFullDateFormatter), date);
    if (KRDefaultKeys::sharedGroupDefaults().boolForKey(KRDefaultKeys::KRShowISOWeekNumbers))
        title += QStringLiteral(" (%1)").arg(isoWeekNumberForTime(date));
    setTitle(title);
}

// The single entry to a reload. Restarting the timer replaces a waiting request, so moving three
// days forward quickly loads only the third day. The title changes immediately and does not wait
// for the load. Even a delay of 0 goes through the event loop, so a caller in the middle of a
// rebuild is not re-entered; negative delays count as 0.
void KRDCalendarFocusDayItemsController::_reloadDataWithDate(platform::TimeValue date, bool showIndicator, int delayMs)
{
    if (platform::isNoDate(date)) {
        KR_LOG_WARN(QStringLiteral("_reloadDataWithDate - no date provided"));
        return;
    }
    m_pendingDate = date;
    m_pendingIndicator = showIndicator;
    m_reloadTimer->start(std::max(0, delayMs));
    updateTitle(date);
}

// Remembers the target until a load for that day completes, when rebuildDidComplete reports the
// arrival. The busy indicator is requested only when leaving the day on screen, as a reload of the
// same day keeps its old rows visible meanwhile.
void KRDCalendarFocusDayItemsController::jumpToDate(platform::TimeValue date)
{
    const bool sameDay = m_rootItem && isSameDayInDefaultTimeZone(m_rootItem->date, date);
    // A second jump before the first has loaded overwrites the target, so only the later one is
    // reported.
    m_jumpDate = date;
    _reloadDataWithDate(date, !sameDay);
}

// Picks the newest date in play: first the waiting request, then the running load, then the day
// shown. With Monday on screen and a jump to Friday waiting, a change reloads Friday. If Friday is
// already loading, actualReload notes the request and refreshes once that load is done. With none
// of the three, nothing happens.
void KRDCalendarFocusDayItemsController::calendarDataChanged()
{
    // A change while a jump waits must not take the list back to the day on screen.
    if (m_reloadTimer->isActive())
        _reloadDataWithDate(m_pendingDate, m_pendingIndicator);
    else if (isLoading())
        _reloadDataWithDate(m_loadingDate, false);
    else if (m_rootItem)
        _reloadDataWithDate(m_rootItem->date, false);
}

void KRDCalendarFocusDayItemsController::reloadAllData() { calendarDataChanged(); }

bool KRDCalendarFocusDayItemsController::hasPendingReload() const { return m_reloadTimer->isActive(); }

// Starts a load and returns; rebuildDidComplete does the rest when the items arrive. For the day
// already shown, the old rows stay until then and their state is remembered. For another day the
// list is emptied right away, so rows of the old day do not stand under the new title.
void KRDCalendarFocusDayItemsController::actualReload(platform::TimeValue date, bool showIndicator)
{
    view();
    if (isLoading() && isSameDayInDefaultTimeZone(m_loadingDate, date)) {
        // The running load may have read the store before the change: refresh once it is shown.
        m_refreshAfterLoad = true;
        return;
    }
    if (showIndicator)
        m_activity->show();
    m_noItems->setText(tr("No items on this date"));
    m_noItems->hide();
    if (m_rootItem && isSameDayInDefaultTimeZone(m_rootItem->date, date)) {
        rememberSelectionAndExpansion();
    } else {
        // An empty list means nothing is to be selected, while the missing expansion list means
        // there is no earlier state, so restoreSelectionAndExpansion opens all tasks of a newly
        // visited day.
        m_selectedIDs = QStringList();
        m_expandedIDs.reset();
        m_scrollBeforeReload = 0;
        if (m_rootItem)
            m_rootItem->cancel();
        m_rootItem.reset();
        m_outline->clear();
        // The map is keyed by row pointers that the clear has just deleted, so the two must be
        // emptied together.
        m_focusItems.clear();
    }
    // Reached only when the running load, if there is one, is for a different day; its result is
    // no longer wanted.
    if (m_reloadingRoot)
        m_reloadingRoot->cancel();
    m_loadingDate = date;
    // The root created next reads the data anew, which also covers a refresh asked for during the
    // load it replaces.
    m_refreshAfterLoad = false;
    auto root = std::make_shared<KRDFocusRootItem>(date, m_sectionKey);
    root->overrideGroupSettings = m_overrideGroupSettings;
    QPointer<KRDCalendarFocusDayItemsController> self = this;
    QPointer<KRDCalendarFilterController> filter = filterController();
    if (filter)
        root->filterController = [filter]() -> std::optional<QList<CorvaneIDPtr>> {
            // Without a filter the answer is no value at all, which is distinct from an empty list
            // of calendars.
            return filter ? filter->eventCalendarFilter() : std::nullopt;
        };
    root->referenceDate = date;
    // Set before the fetch starts, because rebuildDidComplete compares against it and would reject
    // a completion that came back within the call itself.
    m_reloadingRoot = root;
    ++m_rebuilds;
    auto& weather = TLWeatherController::sharedWeather();
    // The load does not wait for the weather. When a report arrives, the day on screen is
    // reloaded, and a further fetch follows only if the report still does not count as fresh.
    if (weather.usable() && !weather.isReportFresh())
        weather.fetchReport(
            [self](const TLWeatherReport&) {
                if (self && self->m_rootItem)
                    self->_reloadDataWithDate(self->m_rootItem->date, false);
            },
            [] { KR_LOG_WARN(QStringLiteral("Weather would not load")); });
    // The completion holds the root weakly, so it does not keep a replaced root alive, and a
    // completion whose root is gone does nothing.
    std::weak_ptr<KRDFocusRootItem> weakRoot = root;
    root->fetchSubItemsWithCompletion([self, weakRoot](const KRDFocusItemList&, const KRDFocusItemList&, bool) {
        auto root = weakRoot.lock();
        if (self && root)
            self->rebuildDidComplete(root);
    });
}

// Stores IDs rather than rows, since the rebuild deletes the rows. Only tasks have their expansion
// recorded: restoring opens other rows that have children without asking. Must run while the old
// rows still exist.
void KRDCalendarFocusDayItemsController::rememberSelectionAndExpansion()
{
    m_selectedIDs = QStringList();
    m_expandedIDs = QStringList();
    for (QTreeWidgetItemIterator it(m_outline); *it; ++it) {
        // Top-level rows are skipped; section headers cannot be selected and are opened again
        // regardless.
        if (!(*it)->parent())
            continue;
        const KRDFocusItemPtr item = focusItemForRow(*it);
        if ((*it)->isSelected())
            if (const auto id = idOfItem(item))
                m_selectedIDs->append(id->stringValue());
        if ((*it)->isExpanded())
            if (auto task = std::dynamic_pointer_cast<KRDTaskFocusItem>(item); task && task->row)
                m_expandedIDs->append(idString(task->row->corvaneID));
    }
    m_scrollBeforeReload = m_outline->verticalScrollBar()->value();
}

// Swaps the finished root in and rebuilds the rows from it. The order matters: the event rows get
// their past style and m_rootItem is set before fillOutline reads them, and the state can be
// restored only once the new rows exist.
void KRDCalendarFocusDayItemsController::rebuildDidComplete(const std::shared_ptr<KRDFocusRootItem>& root)
{
    // A load that was replaced may still complete. Its root is no longer the awaited one, so its
    // result is dropped here and does not overwrite the newer day.
    if (root != m_reloadingRoot || !isLoading() || !isSameDayInDefaultTimeZone(m_loadingDate, root->date))
        return;
    for (const auto& section : root->items())
        for (const auto& child : section->items())
            if (auto event = std::dynamic_pointer_cast<KRDEventFocusItem>(child); event && event->row)
                event->row->pastAppointmentStyle = m_pastStyle;
    m_activity->hide();
    m_loadingDate = platform::noDateTime;
    m_rootItem = root;
    m_reloadingRoot.reset();
    setFirstDateInView(root->date);
    m_noItems->setVisible(root->items().empty());
    fillOutline();
    restoreSelectionAndExpansion();
    if (!platform::isNoDate(m_jumpDate) && isSameDayInDefaultTimeZone(m_jumpDate, root->date)) {
        // Cleared before the notification, so that if didJumpToDate leads to another jump, the new
        // target is not erased.
        m_jumpDate = platform::noDateTime;
        didJumpToDate(root->date);
    }
    // The flag is reset as it is read, so one request gives one extra load. That load goes through
    // the timer and starts after this method has returned.
    if (std::exchange(m_refreshAfterLoad, false))
        _reloadDataWithDate(root->date, false, 0);
}

// Gives the width a row's text may use, which decides where titles wrap and so how tall the row
// is. Top-level rows are indented too, hence depth plus one. With a viewport of 400, a hidden
// scroll bar of 16 and an indentation of 8, a row at depth 1 gets 400 - 16 - 16 = 368.
int KRDCalendarFocusDayItemsController::rowWidth(int depth) const
{
    // A viewport of 50 or less is taken as not laid out yet, and 300 stands in for it. The result
    // never drops below 100, however deep the row.
    int width = m_outline->viewport()->width() > 50 ? m_outline->viewport()->width() : 300;
    // Rows are measured before the scroll bar they may bring appears: leave its room, or a
    // wrapped title gains a line the row has no height for.
    if (!m_outline->verticalScrollBar()->isVisible())
        width -= m_outline->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_outline->verticalScrollBar());
    return std::max(100, width - m_outline->indentation() * (depth + 1));
}

void KRDCalendarFocusDayItemsController::fillOutline()
{
    // Painting is held back so that the half-built list does not flicker.
    m_outline->setUpdatesEnabled(false);
    m_outline->clear();
    m_focusItems.clear();
    for (const auto& section : m_rootItem->items()) {
        auto* row = addRow(nullptr, section);
        if (!row)
            continue;
        for (const auto& child : section->items())
            addRow(row, child);
    }
    m_outline->setUpdatesEnabled(true);
}

// Creates one row, records it in the map and gives it the widget and height for its kind. Tasks
// call this method again for their sub-items, so a subtask of a task in a section ends up at depth
// 2. setItemWidget hands the cell over to the tree, which is why the cells are created without a
// parent.
QTreeWidgetItem* KRDCalendarFocusDayItemsController::addRow(QTreeWidgetItem* parent, const KRDFocusItemPtr& item)
{
    auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_outline);
    m_focusItems.insert(row, item);
    const int depth = [row] {
        int d = 0;
        for (auto* p = row->parent(); p; p = p->parent())
            ++d;
        return d;
    }();
    QPointer<KRDCalendarFocusDayItemsController> self = this;
    if (auto weather = std::dynamic_pointer_cast<KRDWeatherFocusItem>(item)) {
        auto* cell = new WeatherCell(nullptr, &TLWeatherController::sharedWeather());
        cell->setObjectValue(platform::toQDateTime(weather->weatherData()));
        cell->setAccessibleName(tr("Weather"));
        row->setFlags(Qt::ItemIsEnabled); // never selected
        // A narrow weather row follows its content but is at least 30 high: a hint of 22 gives 30,
        // a hint of 40 gives 40. The wide form has a fixed height.
        row->setSizeHint(0, QSize(rowWidth(depth), m_narrow ? std::max(cell->sizeHint().height(), 30) : kWeatherRowHeight));
        m_outline->setItemWidget(row, 0, cell);
    } else if (auto task = std::dynamic_pointer_cast<KRDTaskFocusItem>(item)) {
        // One hidden cell is kept just for measuring and is reused for all task rows. It gets the
        // same colour style as the visible cell, so both are measured and drawn under the same
        // setting.
        if (!m_taskSizingCell)
            m_taskSizingCell = std::make_unique<TaskTableCell>();
        m_taskSizingCell->setColorStyle(m_taskColorStyle);
        const int height = TaskTableCell::heightForTask(task->row, *m_taskSizingCell, rowWidth(depth), m_narrow);
        auto* cell = new TaskTableCell;
        cell->setColorStyle(m_taskColorStyle);
        cell->setSummaryDelegate(this);
        cell->setObjectValue(task->row);
        if (m_taskColorStyle == todaycells::ColorStyleBackground)
            fillWithItemColor(cell, task->row->titleColor());
        row->setSizeHint(0, QSize(rowWidth(depth), height));
        row->setData(0, Qt::AccessibleTextRole, task->row->title);
        m_outline->setItemWidget(row, 0, cell);
        for (const auto& sub : task->items())
            addRow(row, sub);
    } else if (auto event = std::dynamic_pointer_cast<KRDEventFocusItem>(item)) {
        if (!m_eventSizingCell)
            m_eventSizingCell = std::make_unique<EventTitleTableCell>();
        const int height = EventTitleTableCell::heightForEvent(event->row, *m_eventSizingCell, rowWidth(depth));
        auto* cell = new EventTitleTableCell;
        cell->setColorStyle(m_eventColorStyle);
        cell->setPastApppointmentStyle(m_pastStyle);
        cell->setSummaryDelegate(this);
        cell->setObjectValue(event->row);
        if (m_eventColorStyle == todaycells::ColorStyleBackground)
            fillWithItemColor(cell, event->row->titleColor());
        row->setSizeHint(0, QSize(rowWidth(depth), height));
        row->setData(0, Qt::AccessibleTextRole, event->row->title);
        m_outline->setItemWidget(row, 0, cell);
    } else if (auto attendee = std::dynamic_pointer_cast<KRDAttendeeFocusItem>(item)) {
        auto* label = new QLabel(attendee->row ? attendee->row->name : QString());
        QFont f = label->font();
        f.setPointSize(12);
        label->setFont(f);
        row->setSizeHint(0, QSize(rowWidth(depth), kAttendeeRowHeight));
        row->setData(0, Qt::AccessibleTextRole, label->text());
        m_outline->setItemWidget(row, 0, label);
    } else if (!parent) {
        // A section: its header row, never selected or collapsed.
        auto* header = new KRDFocusDayItemGroupRow;
        header->setText(item->title.toUpper());
        row->setFlags(Qt::ItemIsEnabled);
        row->setSizeHint(0, QSize(rowWidth(0), KRDFocusDayItemGroupRow::rowHeight()));
        row->setData(0, Qt::AccessibleTextRole, item->title);
        // The header's collapse control serves as a button here: both of its texts are the same,
        // so it reads alike in either state, and its action opens the filter sheet instead of
        // folding the section. It appears only in the narrow form, on the events section, when a
        // filter is set.
        if (m_narrow && item->key == kEventsSectionKey && filterController()) {
            header->setCanBeCollapsed(true);
            header->setShowCollapseAlways(true);
            header->setCollapseShowText(tr("Filter >"));
            header->setCollapseHideText(tr("Filter >"));
            header->setRepresentedObject(filterController());
            header->setCollapseAction([self](KRDFocusDayItemGroupRow&) {
                if (self)
                    self->presentFilter();
            });
        }
        m_outline->setItemWidget(row, 0, header);
    }
    return row;
}

// Collects first and applies afterwards, because opening and selecting work on a finished tree. A
// task opens if there is no remembered state or its ID is in the list; one that arrived since the
// last load is not in the list and stays closed. Sections with children are opened regardless.
void KRDCalendarFocusDayItemsController::restoreSelectionAndExpansion()
{
    QList<QTreeWidgetItem*> open;
    QItemSelection selection;
    for (QTreeWidgetItemIterator it(m_outline); *it; ++it) {
        QTreeWidgetItem* row = *it;
        const KRDFocusItemPtr item = focusItemForRow(row);
        bool expand = true;
        if (auto task = std::dynamic_pointer_cast<KRDTaskFocusItem>(item)) {
            const QString id = task->row ? idString(task->row->corvaneID) : QString();
            expand = !m_expandedIDs || m_expandedIDs->contains(id);
        }
        if (expand && row->childCount())
            open << row;
        const auto id = idOfItem(item);
        if (id && m_selectedIDs && m_selectedIDs->contains(id->stringValue()))
            selection.select(m_outline->indexOfRow(row), m_outline->indexOfRow(row));
    }
    // Parents first, so every row's path is open when it is.
    for (QTreeWidgetItem* row : std::as_const(open))
        m_outline->expand(m_outline->indexOfRow(row));
    // The whole selection is set in one call, so the handler that updates the cells need not run
    // for each restored row.
    m_outline->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The remembered state serves one rebuild only; the next reload records it afresh.
    m_selectedIDs.reset();
    m_expandedIDs.reset();
    // Comes last, because opening rows changes the height of the content and with it the range the
    // scroll bar accepts.
    m_outline->verticalScrollBar()->setValue(m_scrollBeforeReload);
}

// ---- rows ----

KRDFocusItemPtr KRDCalendarFocusDayItemsController::focusItemForRow(const QTreeWidgetItem* row) const
{
    // A row not in the map, or a null one, gives an empty pointer.
    return m_focusItems.value(row);
}

// Compares the text of the IDs, not the pointers, as a reload may bring new ID objects for the
// same item. If two rows carry the same ID, the first in the map's order is returned, which need
// not be the upper one on screen.
QTreeWidgetItem* KRDCalendarFocusDayItemsController::rowForCorvaneID(const CorvaneIDPtr& id) const
{
    for (auto it = m_focusItems.cbegin(); it != m_focusItems.cend(); ++it)
        if (const auto rowID = idOfItem(it.value()); rowID && id && rowID->stringValue() == id->stringValue())
            return const_cast<QTreeWidgetItem*>(it.key());
    return nullptr;
}

KRDFocusDayItemGroupRow* KRDCalendarFocusDayItemsController::groupRowForSection(const QString& key) const
{
    for (int i = 0; m_outline && i < m_outline->topLevelItemCount(); ++i)
        if (const auto item = focusItemForRow(m_outline->topLevelItem(i)); item && item->key == key)
            return qobject_cast<KRDFocusDayItemGroupRow*>(m_outline->itemWidget(m_outline->topLevelItem(i), 0));
    return nullptr;
}

// Returns the selected tasks, subtasks included, and events in tree order. Selected attendee rows
// are left out, and before the view is loaded the result is empty.
std::vector<std::variant<TaskRowPtr, EventRowPtr>> KRDCalendarFocusDayItemsController::selectedItems() const
{
    std::vector<std::variant<TaskRowPtr, EventRowPtr>> rows;
    if (!m_outline)
        return rows;
    for (QTreeWidgetItemIterator it(m_outline, QTreeWidgetItemIterator::Selected); *it; ++it) {
        const auto item = focusItemForRow(*it);
        if (auto task = std::dynamic_pointer_cast<KRDTaskFocusItem>(item))
            rows.emplace_back(task->row);
        else if (auto event = std::dynamic_pointer_cast<KRDEventFocusItem>(item))
            rows.emplace_back(event->row);
    }
    return rows;
}

QStringList KRDCalendarFocusDayItemsController::selectedCorvaneIDStrings() const
{
    QStringList ids;
    for (const auto& row : selectedItems())
        ids << std::visit([](const auto& r) { return idString(r->corvaneID); }, row);
    return ids;
}

// ---- clicks, summaries and editors ----

void KRDCalendarFocusDayItemsController::doubleClickRow(QTreeWidgetItem* row)
{
    // Rows do not open editors while the controller sits in a navigation controller.
    if (!row || navigationController())
        return;
    const auto item = focusItemForRow(row);
    QWidget* cell = m_outline->itemWidget(row, 0);
    const QRect rect = cell ? cell->rect() : QRect();
    if (auto task = std::dynamic_pointer_cast<KRDTaskFocusItem>(item)) {
        if (auto* taskCell = qobject_cast<TaskTableCell*>(cell)) {
            // The completion button is locked while the task is in the editor, so that it cannot
            // be ticked off in two places. showPopoverForCorvaneID unlocks it when no editor opens
            // or when the editor closes.
            m_rowBeingEdited = taskCell;
            taskCell->completionButton()->setEnabled(false);
        }
        showPopoverForCorvaneID(task->row->corvaneID, cell, rect, kMinYEdge);
    } else if (auto event = std::dynamic_pointer_cast<KRDEventFocusItem>(item)) {
        showPopoverForCorvaneID(event->row->corvaneID, cell, rect, kMinYEdge);
    }
}

void KRDCalendarFocusDayItemsController::showPopoverForCorvaneID(const CorvaneIDPtr& id, QWidget* view, const QRect& rect, Qt::Edge edge)
{
    if (!id)
        return;
    // Birthdays are shown in their contact instead of an event editor, so they are sorted out
    // before the store is asked.
    if (KRDContactOpener::isBirthday(id)) {
        KRDContactOpener::shared().openContactForBirthday(id);
        return;
    }
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    // The kind of editor follows from the type of the stored object, not from the row. An ID the
    // store no longer knows gives no object, so no editor opens.
    const auto object = store ? store->fetchObjectWithID(id) : nullptr;
    bool shown = false;
    // Events open at the right edge whatever edge was passed in; only tasks use the caller's.
    if (std::dynamic_pointer_cast<KRCalEvent>(object))
        shown = openEditorForItem(id, KRDItemEditorKind::Event, view, rect, kMaxXEdge);
    else if (std::dynamic_pointer_cast<KRCalTask>(object))
        shown = openEditorForItem(id, KRDItemEditorKind::Task, view, rect, edge);
    if (!shown && m_rowBeingEdited) {
        m_rowBeingEdited->completionButton()->setEnabled(true);
        m_rowBeingEdited = nullptr;
    }
    if (shown && editingPopover() && m_rowBeingEdited) {
        QPointer<TaskTableCell> cell = m_rowBeingEdited;
        // The cell is held weakly, because a reload during editing deletes it along with its row.
        connect(editingPopover(), &QObject::destroyed, this, [this, cell] {
            if (cell)
                cell->completionButton()->setEnabled(true);
            // Another task may have been opened since then, and its entry must not be wiped by the
            // closing of the earlier editor.
            if (m_rowBeingEdited == cell)
                m_rowBeingEdited = nullptr;
        });
    }
}

void KRDCalendarFocusDayItemsController::quickLookForRow(QTreeWidgetItem* row)
{
    if (!row)
        return;
    // Makes the key a toggle: with a summary open it only closes it, even if the current row is
    // now a different one.
    if (isSummaryPopoverShowing()) {
        dismissSummaryView();
        return;
    }
    QWidget* cell = m_outline->itemWidget(row, 0);
    if (auto* task = qobject_cast<TaskTableCell*>(cell))
        task->showQuickLookSummaryPoppver();
    else if (auto* event = qobject_cast<EventTitleTableCell*>(cell))
        event->showQuickLookSummaryPoppver();
}

void KRDCalendarFocusDayItemsController::presentFilter()
{
    KRDCalendarFilterController* filter = filterController();
    if (!filter || !m_outline)
        return;
    QWidget* host = m_outline->window();
    // The object name marks the sheet, so a second press while one is open does not stack another
    // on top.
    if (host->findChild<QFrame*>(kFilterSheetName, Qt::FindDirectChildrenOnly))
        return;
    // A sheet over the window's contents, inside it: the popover stays one window, and the
    // sheet goes with it. Done (or the sheet's dismissal) hands the filter back.
    auto* sheet = new QFrame(host);
    sheet->setObjectName(kFilterSheetName);
    sheet->setFrameShape(QFrame::StyledPanel);
    sheet->setAutoFillBackground(true);
    sheet->setGeometry(host->rect());
    auto* layout = new QVBoxLayout(sheet);
    // Adding the filter to the layout makes it a child of the sheet, so the former parent is noted
    // first for handing it back.
    QWidget* oldParent = filter->parentWidget();
    layout->addWidget(filter);
    filter->show();
    QPointer<KRDCalendarFilterController> guard = filter;
    QPointer<QFrame> shown = sheet;
    filter->dismissPresented = [guard, shown, oldParent] {
        if (!shown)
            return;
        // Hidden now, taken apart on the next pass: Done's click is still being delivered in it.
        shown->hide();
        QTimer::singleShot(0, shown, [guard, shown, oldParent] {
            if (guard) {
                guard->hide();
                // The filter must leave the sheet before the sheet is deleted, since a widget
                // takes its children with it. With the sheet as the timer's context, none of this
                // runs if the sheet is already gone.
                guard->setParent(oldParent);
            }
            shown->deleteLater();
        });
    };
    sheet->show();
    sheet->raise();
}

// ---- menus ----

EmptyMenuController* KRDCalendarFocusDayItemsController::emptyMenuController()
{
    // Each menu controller is created on first use and kept, so its delegate is set once and the
    // menu it returns remains available after the popup call.
    if (!m_emptyMenu) {
        m_emptyMenu = std::make_unique<EmptyMenuController>();
        m_emptyMenu->setDelegate(this);
    }
    return m_emptyMenu.get();
}

TaskRowMenuController* KRDCalendarFocusDayItemsController::taskMenuController()
{
    if (!m_taskMenu) {
        m_taskMenu = std::make_unique<TaskRowMenuController>();
        m_taskMenu->setDelegate(this);
    }
    return m_taskMenu.get();
}

EventRowMenuController* KRDCalendarFocusDayItemsController::eventMenuController()
{
    if (!m_eventMenu) {
        m_eventMenu = std::make_unique<EventRowMenuController>();
        m_eventMenu->setDelegate(this);
    }
    return m_eventMenu.get();
}

// Chooses the menu by the kind of rows. Two tasks give the task menu and two events the event
// menu, but one attendee or section among them means no menu at all. An empty list gives the day's
// menu.
QMenu* KRDCalendarFocusDayItemsController::contextualMenuForItems(const QList<QTreeWidgetItem*>& items, const QPoint& viewportPoint)
{
    if (items.isEmpty()) {
        EmptyMenuController* menu = emptyMenuController();
        // Point and time are stored in the menu controller because its commands run later: new
        // events, new tasks and day colours read them back from there.
        menu->setMenuPoint(viewportPoint);
        menu->setSelectedTime(firstDateInView());
        if (QMenu* m = menu->menu()) {
            menu->validateMenu();
            return m;
        }
        return nullptr;
    }
    TaskRowList tasks;
    EventRowList events;
    for (QTreeWidgetItem* row : items) {
        const auto item = focusItemForRow(row);
        if (auto task = std::dynamic_pointer_cast<KRDTaskFocusItem>(item))
            tasks.push_back(task->row);
        else if (auto event = std::dynamic_pointer_cast<KRDEventFocusItem>(item))
            events.push_back(event->row);
        else
            return nullptr; // section, weather and attendee rows have no menu
    }
    // A task and an event together get no menu.
    if (!tasks.empty() && !events.empty())
        return nullptr;
    if (!tasks.empty()) {
        taskMenuController()->setTaskRows(tasks);
        return taskMenuController()->menu();
    }
    eventMenuController()->setEventRows(events);
    return eventMenuController()->menu();
}

// Every command of the day menu is accepted by this list.
bool KRDCalendarFocusDayItemsController::emptyMenuAnswers(EmptyMenuCommand) const { return true; }

void KRDCalendarFocusDayItemsController::paste(EmptyMenuController&) { pasteItems(); }

void KRDCalendarFocusDayItemsController::createNewEvent(EmptyMenuController& sender)
{
    // A rectangle of one pixel at the clicked point anchors the editor where the menu was opened.
    showPopoverForNewItemOfType(QStringLiteral("KRCalEvent"), m_outline, QRect(sender.menuPoint(), QSize(1, 1)), kMaxXEdge,
                                sender.selectedTime(), false);
}

void KRDCalendarFocusDayItemsController::createNewTask(EmptyMenuController& sender)
{
    showPopoverForNewItemOfType(QStringLiteral("KRCalTask"), m_outline, QRect(sender.menuPoint(), QSize(1, 1)), kMaxXEdge,
                                sender.selectedTime(), false);
}

void KRDCalendarFocusDayItemsController::colorDay(EmptyMenuController& sender)
{
    // The picker starts from the colour the day has now.
    KRDColorHandler::pickNewColorFromView(m_outline, QRect(sender.menuPoint(), QSize(1, 1)), KRDColorHandler::colorForTime(sender.selectedTime()),
                                          sender.selectedTime());
}

void KRDCalendarFocusDayItemsController::removeColorDay(EmptyMenuController& sender)
{
    KRDColorHandler::removeColorForTime(sender.selectedTime());
}

QWidget* KRDCalendarFocusDayItemsController::delegateWindow() { return m_outline ? m_outline->window() : nullptr; }

void KRDCalendarFocusDayItemsController::taskRowMenuControllerDidDeleteTaskRows(TaskRowMenuController&, const TaskRowList&,
                                                                               const std::vector<std::shared_ptr<VQCalendarItem>>&)
{
    // Going through the general path keeps a waiting jump intact.
    calendarDataChanged();
}

// ---- edit actions ----

void KRDCalendarFocusDayItemsController::actOnSelectionThroughMenus(const std::function<void(TaskRowMenuController&)>& onTasks,
                                                                    const std::function<void(EventRowMenuController&)>& onEvents)
{
    TaskRowList tasks;
    EventRowList events;
    for (const auto& row : selectedItems()) {
        if (auto t = std::get_if<TaskRowPtr>(&row))
            tasks.push_back(*t);
        else
            events.push_back(std::get<EventRowPtr>(row));
    }
    if (!tasks.empty()) {
        taskMenuController()->setTaskRows(tasks);
        onTasks(*taskMenuController());
    }
    if (!events.empty()) {
        eventMenuController()->setEventRows(events);
        onEvents(*eventMenuController());
    }
}

void KRDCalendarFocusDayItemsController::deleteSelection()
{
    actOnSelectionThroughMenus([](TaskRowMenuController& m) { m.deleteItems(); }, [](EventRowMenuController& m) { m.deleteItems(); });
}

void KRDCalendarFocusDayItemsController::duplicateSelection()
{
    actOnSelectionThroughMenus([](TaskRowMenuController& m) { m.duplicate(); }, [](EventRowMenuController& m) { m.duplicate(); });
}

// Tasks and events are copied together in tree order, so here a mixed selection needs no split.
void KRDCalendarFocusDayItemsController::copySelection()
{
    QList<CorvaneIDPtr> ids;
    for (const auto& row : selectedItems())
        ids << std::visit([](const auto& r) { return r->corvaneID; }, row);
    VQMenuController::copyItemRows(ids);
}

// Pasted items are aimed at the day last shown by a completed load, which is where the first date
// in view is set.
void KRDCalendarFocusDayItemsController::pasteItems() { VQMenuController::pasteVQItemsWithSelectedTime(firstDateInView()); }

const QString KRDCalendarFocusDayItemsController::kNoItemsText KR_CONSTANT_LEVEL(0) = QStringLiteral("No items on this date");
const QString KRDCalendarFocusDayItemsController::kFilterButtonText KR_CONSTANT_LEVEL(0) = QStringLiteral("Filter >");
// Used both to name the sheet and to find one that is already open.
const QString KRDCalendarFocusDayItemsController::kFilterSheetName KR_CONSTANT_LEVEL(0) = QStringLiteral("filterSheet");
// Compared with the key of a section item to decide which header gets the filter button, so it
// must equal the key the events section is built with.
const QString KRDCalendarFocusDayItemsController::kEventsSectionKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowEvents");
