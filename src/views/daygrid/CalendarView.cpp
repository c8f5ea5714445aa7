/*
 * Keeps the state of a day-grid calendar view and answers questions about it: which items lie on a
 * day, which item lies at a point, and what is selected. The kind of an item, worked out from the
 * class name in its ID, decides which of three parallel pairs of maps (items by ID, IDs by day) a
 * lookup uses. Selection changes mark the touched items for redrawing and then revalidate the
 * editing actions, whose enabled state depends on the selection. Delete and duplicate turn the
 * selection into view objects through the data source and hand them to the event and task menu
 * controllers. Paste instead takes its time from the last mouse press.
 */
#include "views/daygrid/CalendarView.h"
#include "platform/StaticInit.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notifications/NotificationCenter.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/menus/VQMenuController.h"
#include "views/calendar/DayColors.h"
#include "views/groups/menus/RowMenuServices.h"

#include <QAction>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

using platform::TimeValue;

namespace {

// The ASCII DEL character, matched against a key event's text, so a delete key is recognised even
// when its key code is neither Delete nor Backspace.
constexpr int kDeleteCharacter = 127;

// Builds a throwaway object with the class's factory and tests it with dynamic_cast, which is why
// subclasses of Base count too. An empty name or an empty factory leaves the prototype null, and
// the cast of a null pointer then gives false.
template <class Base> bool classDerivesFrom(const QString& className)
{
    const auto factory = className.isEmpty() ? objectstore::ObjectFactory() : objectstore::ClassRegistry::factory(className);
    const objectstore::ObjectPtr prototype = factory ? factory() : nullptr;
    return dynamic_cast<const Base*>(prototype.get()) != nullptr;
}

// Sorted IDs of one day of a per-day map; the comparison reads the dictionaries by ID.
std::optional<QStringList> sortedDay(TimeValue t, const KRDCalendarView::IDsByDay& days, const KRDCalendarView::ItemsByID& items,
                                     const std::function<int(const QVariantMap&, const QVariantMap&)>& compare)
{
    if (platform::isNoDate(t))
        return std::nullopt;
    // A day without an entry reads as an empty list and is not added to the map, so the caller
    // gets an empty list here and nothing only for "no date".
    const QStringList ids = days.value(dayNumberForTime(defaultTimeZone(), t));
    // The comparisons read maps: each item's is made once per sort.
    std::vector<std::pair<QString, QVariantMap>> keyed;
    keyed.reserve(size_t(ids.size()));
    for (const QString& id : ids) {
        const auto item = items.constFind(id);
        // An ID that is filed on the day but absent from the items is kept and compared as an
        // empty map, so the result holds as many IDs as the day does.
        keyed.emplace_back(id, item == items.cend() ? QVariantMap() : item->toMap());
    }
    // The three-way result becomes a "less than" by testing for a negative value. The sort is
    // stable, so items that compare equal keep the order in which they were filed on the day.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return compare(a.second, b.second) < 0; });
    QStringList out;
    out.reserve(ids.size());
    for (const auto& entry : keyed)
        out.append(entry.first);
    return out;
}

// Earlier start first, then title. A missing start reads as 0 and a missing title as empty text.
// The title comparison is case-sensitive: of two notes with the same start, "Zoo" comes before
// "apple".
int compareNotes(const QVariantMap& a, const QVariantMap& b)
{
    const double pa = a.value(vqkeys::startDateInternal).toDouble(), pb = b.value(vqkeys::startDateInternal).toDouble();
    if (pa != pb)
        return pa < pb ? -1 : 1;
    return QString::compare(a.value(vqkeys::title).toString(), b.value(vqkeys::title).toString());
}

} // namespace

KRDCalendarItemKind calendarItemKindForClass(const QString& className)
{
    // Main thread; the answers never change.
    static QHash<QString, KRDCalendarItemKind> known;
    // Without this cache each lookup would build up to three prototype objects, and the per-ID
    // queries come through here on every call.
    if (const auto it = known.constFind(className); it != known.cend())
        return *it;
    KRDCalendarItemKind kind = KRDCalendarItemKind::None;
    if (classDerivesFrom<KRCalEvent>(className))
        kind = KRDCalendarItemKind::Event;
    else if (classDerivesFrom<KRCalTask>(className))
        kind = KRDCalendarItemKind::Task;
    else if (classDerivesFrom<KRCalNote>(className))
        kind = KRDCalendarItemKind::Note;
    // None is remembered as well, so a class needs its factory registered before it is first asked
    // about.
    known.insert(className, kind);
    return kind;
}

// The kind is read from the ID's own text, so it is known even for an item that is in none of the
// view's maps.
KRDCalendarItemKind calendarItemKindForID(const QString& corvaneID)
{
    if (corvaneID.isEmpty())
        return KRDCalendarItemKind::None;
    return calendarItemKindForClass(CorvaneID::CorvaneIDFromString(corvaneID)->objectType());
}

KRDCalendarView::KRDCalendarView(QWidget* parent) : VQLayerBackedView(parent)
{
    setOpaque(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Calendar"));
    m_selection.reserve(5);
    auto& center = platform::NotificationCenter::defaultCenter();
    // A block queued for the main queue can run after the view is gone. The QPointer is null by
    // then, and the block does nothing.
    QPointer<KRDCalendarView> self(this);
    auto onMain = [self](std::function<void(KRDCalendarView&)> block) {
        platform::dispatch::mainQueue().async([self, block] {
            if (self)
                block(*self);
        });
    };
    m_observers.emplace_back(center, center.addObserver(KRColorChangedForDateNotification, nullptr, [onMain](const platform::Notification& n) {
                                 // The block takes its own copy of the user info because it runs
                                 // later, when the notification may no longer exist.
                                 onMain([info = n.userInfo](KRDCalendarView& v) { v.colorDayChanged(info); });
                             }));
    m_observers.emplace_back(center, center.addObserver(KRColorHandlerDidClose, nullptr, [onMain](const platform::Notification& n) {
                                 onMain([info = n.userInfo](KRDCalendarView& v) { v.colorHandlerClosed(info); });
                             }));

    struct Edit {
        const QString& name;
        QString title;
        QKeySequence keys;
        void (KRDCalendarView::*run)();
    };
    const Edit edits[] = {
        {kCopyAction, tr("Copy"), QKeySequence::Copy, &KRDCalendarView::copySelectedItems},
        {kCutAction, tr("Cut"), QKeySequence::Cut, &KRDCalendarView::cutSelectedItems},
        {kPasteAction, tr("Paste"), QKeySequence::Paste, &KRDCalendarView::doPasteClipboardContents},
        {kDuplicateAction, tr("Duplicate"), QKeySequence(Qt::CTRL | Qt::Key_D), &KRDCalendarView::duplicateSelectedItems},
        {kDeleteAction, tr("Delete"), QKeySequence(), &KRDCalendarView::deleteSelectedItems},
    };
    for (const Edit& e : edits) {
        auto* action = new QAction(e.title, this);
        action->setObjectName(e.name);
        // Delete has an empty key sequence and so gets no shortcut; keyPressEvent handles its
        // keys.
        if (!e.keys.isEmpty())
            action->setShortcut(e.keys);
        // The shortcuts act only while the view or one of its children has the focus, so Copy or
        // Paste in another widget of the window is left alone.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The member pointer is captured by value because the table of edits ends with the
        // constructor. Validation comes first since the clipboard, on which Paste depends, can
        // change without any call to this view.
        connect(action, &QAction::triggered, this, [this, run = e.run] {
            validateEditingActions();
            (this->*run)();
        });
        addAction(action);
        m_editActions.append(action);
    }
    // Nothing is selected yet, so the four actions that need a selection start out disabled.
    validateEditingActions();
}

KRDCalendarView::~KRDCalendarView() = default;

// ---- window of days ----

void KRDCalendarView::setFirstTimeInView(TimeValue t)
{
    m_firstTimeInView = platform::isNoDate(t) ? t : startOfDayForTime(defaultTimeZone(), t);
}

void KRDCalendarView::setLastTimeInView(TimeValue t)
{
    m_lastTimeInView = platform::isNoDate(t) ? t : endOfDayForTime(defaultTimeZone(), t);
}

VQCalendarDateRange KRDCalendarView::dateRange() const
{
    // Each end is converted by itself, so a range can have one end set and the other missing.
    auto date = [](TimeValue t) { return platform::isNoDate(t) ? std::nullopt : std::optional<TimeValue>(t); };
    return VQCalendarDateRange(date(m_firstTimeInView), date(m_lastTimeInView));
}

// ---- items and days ----

std::optional<QVariantMap> KRDCalendarView::calendarItemInfoForObjectID(const QString& id) const
{
    const VQItemDictionary* values = calendarItemValuesForObjectID(id);
    return values ? std::optional<QVariantMap>(values->toMap()) : std::nullopt;
}

const VQItemDictionary* KRDCalendarView::calendarItemValuesForObjectID(const QString& id) const
{
    const ItemsByID* map = nullptr;
    // Each kind either sets the map or returns, so the pointer is never null after the switch. A
    // new kind needs a case here.
    switch (calendarItemKindForID(id)) {
    case KRDCalendarItemKind::Event: map = &eventsByID; break;
    case KRDCalendarItemKind::Task: map = &tasksByID; break;
    case KRDCalendarItemKind::Note: map = &notesByID; break;
    case KRDCalendarItemKind::None: return nullptr;
    }
    const auto it = map->constFind(id);
    // Points into the hash itself, where an insertion or removal can move or destroy the value. A
    // caller that must keep the values takes the copy from calendarItemInfoForObjectID.
    return it == map->cend() ? nullptr : &*it;
}

QStringList KRDCalendarView::allObjectIDsInView() const { return eventsByID.keys() + tasksByID.keys() + notesByID.keys(); }

QStringList KRDCalendarView::allObjectIDsForTime(TimeValue t) const
{
    const qint64 day = dayNumberForTime(defaultTimeZone(), t);
    // Events, then tasks, then notes, each in the order they were filed; only the per-kind queries
    // sort.
    return eventDictionary.value(day) + taskDictionary.value(day) + noteDictionary.value(day);
}

int KRDCalendarView::countOfItemsForTime(TimeValue t) const { return int(allObjectIDsForTime(t).size()); }

std::optional<QStringList> KRDCalendarView::eventsForDate(TimeValue t) const
{
    return sortedDay(t, eventDictionary, eventsByID, [](const QVariantMap& a, const QVariantMap& b) { return KRCompareEventValues(a, b); });
}

std::optional<QStringList> KRDCalendarView::tasksForDate(TimeValue t) const
{
    return sortedDay(t, taskDictionary, tasksByID,
                     [](const QVariantMap& a, const QVariantMap& b) { return KRCompareTaskValuesByDueDate(a, b, nullptr); });
}

std::optional<QStringList> KRDCalendarView::notesForDate(TimeValue t) const { return sortedDay(t, noteDictionary, notesByID, compareNotes); }

QSet<qint64> KRDCalendarView::dayIntervalsContainingCorvaneID(const QString& id) const
{
    const IDsByDay* days = nullptr;
    switch (calendarItemKindForID(id)) {
    case KRDCalendarItemKind::Event: days = &eventDictionary; break;
    case KRDCalendarItemKind::Task: days = &taskDictionary; break;
    case KRDCalendarItemKind::Note: days = &noteDictionary; break;
    case KRDCalendarItemKind::None: return {};
    }
    // The maps lead from day to IDs, so the reverse question needs a pass over all days. An event
    // filed under days 100, 101 and 102 gives the set of those three numbers.
    QSet<qint64> out;
    for (auto it = days->cbegin(); it != days->cend(); ++it)
        if (it.value().contains(id))
            out.insert(it.key());
    return out;
}

// Creates the day's list on first use and does not check for duplicates: an ID added twice to a
// day is listed and counted twice.
void KRDCalendarView::addCorvaneIDToDictionary(const QString& id, IDsByDay& days, qint64 day) { days[day].append(id); }

// Days that become empty keep their entry with an empty list. The selection, the recorded
// rectangle and the display are not touched. A caller that wants to redraw the event's days must
// ask dayIntervalsContainingCorvaneID first, because afterwards no day contains the ID.
void KRDCalendarView::removeItemWithID(const QString& id)
{
    eventsByID.remove(id);
    for (QStringList& ids : eventDictionary)
        ids.removeAll(id);
}

// ---- geometry ----

QRect KRDCalendarView::rectForTime(TimeValue) const { return {}; }

TimeValue KRDCalendarView::timeAtPoint(QPoint) const { return platform::noDateTime; }

// Each ID has one rectangle, the last one recorded. Where rectangles overlap, the hash's
// unspecified order decides which item is found.
QString KRDCalendarView::objectIDForItemAtPoint(QPoint p) const
{
    for (auto it = m_locations.cbegin(); it != m_locations.cend(); ++it)
        if (it.value().contains(p))
            return it.key();
    return {};
}

// An item that lies only partly in the rectangle loses its whole entry, and hit tests miss it
// until its place is recorded again. Erasing yields the next position, so the loop must not also
// advance after it.
void KRDCalendarView::clearLocationsInRect(const QRect& rect)
{
    // QRect::intersects is false for rectangles that only share an edge line.
    for (auto it = m_locations.begin(); it != m_locations.end();)
        it = it.value().intersects(rect) ? m_locations.erase(it) : std::next(it);
}

void KRDCalendarView::setNeedsDisplayInRect(const QRect& rect)
{
    // An item that was never drawn has an empty rectangle, so marking it for redrawing ends here.
    if (rect.isEmpty())
        return;
    m_pendingRedraw += rect;
    update(rect);
}

void KRDCalendarView::setNeedsDisplayAll()
{
    m_pendingRedraw += rect();
    update();
}

void KRDCalendarView::setItemWithObjectIDNeedsRedraw(const QString& id) { setNeedsDisplayInRect(rectForCalendarItemID(id)); }

void KRDCalendarView::setDayIntervalsNeedsDisplay(const QSet<qint64>& days)
{
    if (days.isEmpty())
        return;
    // Walks the window's days instead of the set because rectForTime needs a time, not a day
    // number. Days outside the window are thereby ignored.
    dateRange().enumerateDaysWithHandler([&](TimeValue day) {
        if (days.contains(dayNumberForTime(defaultTimeZone(), day)))
            setNeedsDisplayInRect(rectForTime(day));
    });
}

// ---- selection ----

void KRDCalendarView::addObjectIDToSelection(const QString& id)
{
    if (id.isEmpty())
        return;
    m_selection.insert(id);
    setItemWithObjectIDNeedsRedraw(id);
    validateEditingActions();
}

void KRDCalendarView::removeObjectIDFromSelection(const QString& id)
{
    if (id.isEmpty())
        return;
    m_selection.remove(id);
    setItemWithObjectIDNeedsRedraw(id);
    validateEditingActions();
}

void KRDCalendarView::clearSelectedItems()
{
    // The items are marked before the set is emptied, since afterwards their IDs would be lost and
    // they would stay drawn as selected.
    for (const QString& id : std::as_const(m_selection))
        setItemWithObjectIDNeedsRedraw(id);
    m_selection.clear();
    validateEditingActions();
}

// The block must not change the selection, because the loop runs over the live set and not over a
// copy.
void KRDCalendarView::enumerateSelectedItems(const std::function<void(const QString&)>& block) const
{
    for (const QString& id : m_selection)
        block(id);
}

QStringList KRDCalendarView::allSelectedObjectIDs() const
{
    // An answer from the data source wins even when it is an empty list; only "nothing" falls back
    // to the view's own set.
    if (m_dataSource)
        if (auto ids = m_dataSource->corvaneIDsForAllSelectedItems())
            return *ids;
    return m_selection.values();
}

// ---- editing ----

void KRDCalendarView::parseCurrentSelectionIntoEvents(EventRowMenuController::Items* events, TaskRowMenuController::Items* tasks) const
{
    // Found items are appended and the lists are never cleared, so callers pass in empty ones.
    // Without a data source, or without its answer, they stay empty.
    if (!m_dataSource)
        return;
    const auto dictionaries = m_dataSource->calendarItemDictionariesForIDs(allSelectedObjectIDs());
    if (!dictionaries)
        return;
    for (const QVariantMap& d : *dictionaries) {
        switch (calendarItemKindForClass(d.value(vqkeys::objectType).toString())) {
        case KRDCalendarItemKind::Event: events->push_back(VQCalendarItem::initWithItemDictionary(d)); break;
        case KRDCalendarItemKind::Task: tasks->push_back(VQCalendarItem::initWithItemDictionary(d)); break;
        default: break;
        }
    }
}

void KRDCalendarView::deleteSelectedItems()
{
    EventRowMenuController::Items events;
    TaskRowMenuController::Items tasks;
    parseCurrentSelectionIntoEvents(&events, &tasks);
    // An empty kind is skipped, so its controller is neither created nor given an empty list. The
    // items must be set before the command, which takes no arguments and works on what the
    // controller holds.
    if (!events.empty()) {
        eventMenuController()->setEventItems(events);
        eventMenuController()->deleteItems();
    }
    if (!tasks.empty()) {
        taskMenuController()->setTaskItems(tasks);
        taskMenuController()->deleteItems();
    }
}

void KRDCalendarView::duplicateSelectedItems()
{
    EventRowMenuController::Items events;
    TaskRowMenuController::Items tasks;
    parseCurrentSelectionIntoEvents(&events, &tasks);
    if (!events.empty()) {
        eventMenuController()->setEventItems(events);
        eventMenuController()->duplicate();
    }
    if (!tasks.empty()) {
        taskMenuController()->setTaskItems(tasks);
        taskMenuController()->duplicate();
    }
}

void KRDCalendarView::cutSelectedItems()
{
    // Moving items through the clipboard is not offered; cut changes nothing.
    KR_LOG_INFO(QStringLiteral("Cut!"));
}

void KRDCalendarView::copySelectedItems()
{
    if (!m_dataSource)
        return;
    const auto dictionaries = m_dataSource->calendarItemDictionariesForIDs(allSelectedObjectIDs());
    // Returning here leaves the clipboard as it was when there is nothing to copy. The
    // dictionaries are not split by kind as for delete and duplicate, so selected notes are copied
    // too.
    if (!dictionaries || dictionaries->isEmpty())
        return;
    QList<std::shared_ptr<VQCalendarItem>> items;
    for (const QVariantMap& d : *dictionaries)
        items.append(VQCalendarItem::initWithItemDictionary(d));
    VQMenuController::copyVQItems(items);
}

void KRDCalendarView::doPasteClipboardContents()
{
    // The target is the day or time under the last mouse press. Where the view has no time for
    // that point, as with the base's timeAtPoint, nothing is pasted.
    const TimeValue t = timeAtPoint(m_lastClickLocation);
    if (!platform::isNoDate(t))
        VQMenuController::pasteVQItemsWithSelectedTime(t);
}

void KRDCalendarView::calendarSelectorDidSelectCalendarWithID(const CorvaneIDPtr& calendar)
{
    const auto move = rowMenuServices().setCalendarForEvent;
    if (!calendar || !move)
        return;
    for (const QString& id : std::as_const(m_selection))
        move(calendar, CorvaneID::CorvaneIDFromString(id));
}

bool KRDCalendarView::validateMenuItem(const QAction* item) const
{
    const QString name = item ? item->objectName() : QString();
    // Judged by the view's own selection set, not by the IDs the data source may report.
    if (name == kDuplicateAction || name == kDeleteAction || name == kCutAction || name == kCopyAction)
        return !m_selection.isEmpty();
    if (name == kPasteAction)
        return VQMenuController::canPasteType(VQMenuController::PasteKind::Any);
    // A null action has an empty name and, like an action with an unknown name, counts as enabled.
    return true;
}

void KRDCalendarView::validateEditingActions()
{
    for (QAction* action : std::as_const(m_editActions))
        action->setEnabled(validateMenuItem(action));
}

// ---- menus ----

EventRowMenuController* KRDCalendarView::eventMenuController()
{
    // Besides the first use, this covers a controller deleted elsewhere: the QPointer is then
    // null, and a new controller is made with its delegate set again.
    if (!m_eventMenu) {
        m_eventMenu = new EventRowMenuController(this);
        m_eventMenu->setDelegate(this);
    }
    return m_eventMenu;
}

TaskRowMenuController* KRDCalendarView::taskMenuController()
{
    if (!m_taskMenu) {
        m_taskMenu = new TaskRowMenuController(this);
        m_taskMenu->setDelegate(this);
    }
    return m_taskMenu;
}

EmptyMenuController* KRDCalendarView::emptyMenuController()
{
    if (!m_emptyMenu) {
        m_emptyMenu = new EmptyMenuController(this);
        m_emptyMenu->setDelegate(this);
    }
    return m_emptyMenu;
}

// ---- events ----

void KRDCalendarView::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    const bool deleteKey = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace
                           || (text.size() == 1 && text.at(0).unicode() == kDeleteCharacter);
    if (deleteKey) {
        // With nothing selected both item lists stay empty, so the key is consumed without effect.
        deleteSelectedItems();
        event->accept();
        return;
    }
    // Keys that compose several characters are swallowed.
    if (text.size() >= 2) {
        event->accept();
        return;
    }
    VQLayerBackedView::keyPressEvent(event);
}

void KRDCalendarView::mousePressEvent(QMouseEvent* event)
{
    m_lastClickLocation = event->position().toPoint();
    // The editing shortcuts work only with the focus in this view, so a click has to bring it
    // here.
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

// These names tie the actions to validateMenuItem, which recognises an action by its object name
// alone. The constructor reads them, so they must be initialised before any view is made.
const QString KRDCalendarView::kDuplicateAction KR_CONSTANT_LEVEL(0) = QStringLiteral("duplicate:");
const QString KRDCalendarView::kDeleteAction KR_CONSTANT_LEVEL(0) = QStringLiteral("delete:");
const QString KRDCalendarView::kCutAction KR_CONSTANT_LEVEL(0) = QStringLiteral("cut:");
const QString KRDCalendarView::kCopyAction KR_CONSTANT_LEVEL(0) = QStringLiteral("copy:");
const QString KRDCalendarView::kPasteAction KR_CONSTANT_LEVEL(0) = QStringLiteral("paste:");
