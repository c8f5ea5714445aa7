// Editing and commands of the week controller: editors and summaries, placeholders for new
// events, the store writes of moves, resizes, copies and completion, menus, delete, duplicate.
#include "views/week/controller/WeekViewController.h"

#include "views/calendar/ContactOpener.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "common/widgets/Popover.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/menus/VQMenuController.h"

#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>

using objectstore::ObjectPtr;
using platform::TimeValue;
using namespace weekcontroller;

namespace {

// The item as stored now, or none.
template <class Fn> void withStoredObject(const VQItemPtr& item, Fn&& fn)
{
    // With a null item or one without an ID, the block never runs, so callers set their result to
    // a "nothing" value first. They capture locals by reference and read them right after this
    // call, so they rely on the block having run by the time the fetch returns. The block gets the
    // object as the store holds it now, not the possibly stale copy in the grid.
    const CorvaneIDPtr id = item ? item->corvaneID() : nullptr;
    if (!id)
        return;
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(id, fn);
}

// An event that is no mouse event, such as a key press, or a null one carries no position, so the
// centre of the fallback widget stands in. Without a widget either, the answer is the point (0,
// 0).
QPoint globalPosition(const QInputEvent* event, QWidget* fallback)
{
    if (auto* mouse = dynamic_cast<const QMouseEvent*>(event))
        return mouse->globalPosition().toPoint();
    return fallback ? fallback->mapToGlobal(fallback->rect().center()) : QPoint();
}

// Which dates of a task a drop or resize may change: the dates it has, by their kind.
enum class TaskDates { Both, DueOnly, StartOnly, None };

// Both dates change together only when both are timed or both are date-only. A task with a
// date-only start and a timed due date matches none of the three tests and ends in None, as does a
// task without dates.
TaskDates taskDatesToChange(const KRCalTask& task)
{
    const bool hasStart = !platform::isNoDate(task.startTime()), hasDue = !platform::isNoDate(task.dueTime());
    const bool startTimed = task.startDateIncludesTime(), dueTimed = task.dueDateIncludesTime();
    if (hasStart && hasDue && startTimed == dueTimed)
        return TaskDates::Both;
    if (!hasStart && hasDue)
        return TaskDates::DueOnly;
    if (hasStart && !hasDue)
        return TaskDates::StartOnly;
    return TaskDates::None;
}

} // namespace

// ---- permissions, selection ----

bool KRDCalendarWeekViewController::canBeginDragOrResize(const VQItemPtr& item) const
{
    // The item whose editor is open must not move under it. The match is by identity through
    // sameItem, not by pointer, because a reload may give the grid another object for the same
    // item. With nothing being edited, every item may be dragged.
    return !(m_editingItem && item && weekpage::sameItem(item.get(), m_editingItem.get()));
}

void KRDCalendarWeekViewController::closeEditorsIfNeeded()
{
    // Forgetting the edited item makes it draggable again. The placeholder is left alone here;
    // popoverDidCloseForGrid takes it out of the cache.
    _closeEditorsIfNeeded();
    m_editingItem.reset();
}

// ---- placeholders ----

std::shared_ptr<VQMutableCalendarItem> KRDCalendarWeekViewController::makePlaceholder(TimeValue start, bool allDay) const
{
    auto placeholder = VQCalendarItem::init()->mutableCopy();
    // The UUID-based ID is the mark of a placeholder: beginEditingItem looks for a non-null UUID
    // to choose the new-event editor over the editor for stored items.
    placeholder->makeCorvaneIDUUIDBased();
    placeholder->setCalendarItemTitle(QString());
    placeholder->setCalendarItemStartTime(start);
    // The shared theme's duration, as a new event's editor uses it.
    placeholder->setCalendarItemEndTime(start + VQCalendarWeekViewTheme::defaultTheme()->values().defaultItemDuration);
    if (allDay)
        placeholder->setCalendarItemIsAllDay(true);
    // The new event is drawn in the colour of the default event calendar. Without such a calendar
    // the colour is set to none.
    std::optional<QColor> color;
    if (auto calendar = KRCalCalendarStore::defaultCalendarStore()->defaultEventCalendar())
        color = calendar->color();
    placeholder->setCalendarItemColor(color);
    return placeholder;
}

VQItemPtr KRDCalendarWeekViewController::addNewItem(const VQItemPtr& item)
{
    // Passing no old item makes this a pure insertion into the cache; nothing is written to the
    // store. The caller gets back the same object it passed in, or null for null.
    if (!item)
        return nullptr;
    applyChange(nullptr, item, platform::Clock::now());
    return item;
}

void KRDCalendarWeekViewController::placeAndEdit(const std::shared_ptr<VQMutableCalendarItem>& placeholder, unsigned section)
{
    // The order matters: the item goes into the cache first, the section is then reloaded from
    // that cache, and the editor opens last, on a later turn of the main queue, so that the grid
    // can have a view to anchor it to. If the controller is gone by then, the queued block does
    // not run.
    if (!m_weekView || !addNewItem(placeholder))
        return;
    m_weekView->reloadItemsAsync(false, section);
    later([placeholder](KRDCalendarWeekViewController& self) { self.beginEditingItem(placeholder); });
}

void KRDCalendarWeekViewController::doubleClickWithSuggestedTime(TimeValue time) { placeAndEdit(makePlaceholder(time, false), kTimed); }

void KRDCalendarWeekViewController::showPopoverForNewItemOfType(const QString& itemClass, QWidget* view, const QRect& rect,
                                                                Qt::Edge preferredEdge, TimeValue referenceTime, bool useExactTime)
{
    auto* grid = qobject_cast<VQCalendarWeekView*>(view);
    // Only a new event in this controller's own grid gets a placeholder. Tasks, other item classes
    // and other views go to the base class with their arguments unchanged.
    if (itemClass != kKRCalEventClass || !grid || grid != m_weekView) {
        KRDBaseCalendarViewController::showPopoverForNewItemOfType(itemClass, view, rect, preferredEdge, referenceTime, useExactTime);
        return;
    }
    // The top left corner of the rectangle decides the section, and with it whether the new event
    // is all-day.
    const unsigned section = grid->calendarSectionAtPoint(rect.topLeft());
    // Two values mean "no time given": the platform's missing date and the grid's own
    // kNoPasteDate. Either one puts the event at the first date in view.
    const TimeValue time = platform::isNoDate(referenceTime) || referenceTime == weekview::kNoPasteDate ? firstDateInView() : referenceTime;
    // Whatever section the point lies in, if it is not the all-day one, the event is a timed one
    // and the timed section is reloaded.
    placeAndEdit(makePlaceholder(time, section == kAllDay), section == kAllDay ? kAllDay : kTimed);
}

void KRDCalendarWeekViewController::popoverDidCloseForGrid()
{
    // From here on the item can be dragged again. The exchange below empties m_placeholder before
    // the cache is changed, so a second call for the same close finds nothing left to remove.
    m_editingItem.reset();
    // Whatever closed it: an unsaved placeholder goes; a saved event arrives as a store change.
    if (const VQItemPtr placeholder = std::exchange(m_placeholder, nullptr)) {
        applyChange(placeholder, nullptr, platform::Clock::now());
        if (m_weekView)
            m_weekView->reloadItemsAsync(false);
    }
}

// ---- editors and summaries ----

QRect KRDCalendarWeekViewController::itemViewRect(QWidget* view) const { return view ? view->rect() : QRect(); }

// Opens what fits the item: the contact for a birthday, the new-event editor for a placeholder,
// the event or task editor for a stored item. If an editor or summary is already open, the call
// closes it and starts over afterwards, so two popovers do not compete for the grid.
void KRDCalendarWeekViewController::beginEditingItem(const VQItemPtr& item)
{
    if (!item || !m_weekView)
        return;
    // Scrolling comes before the lookup of the item's view, which is to serve as the popover's
    // anchor. If there is still no view, the whole grid is the anchor.
    m_weekView->scrollItemToVisible(item);
    if (isEditorShowing() || isSummaryPopoverShowing()) {
        // The open one closes first; the request comes back once it has.
        closeEditorsIfNeeded();
        dismissSummaryView();
        QPointer<KRDCalendarWeekViewController> self(this);
        // The lambda needs the handle of its own connection, which exists only once connect has
        // returned. The shared pointer is captured before that and filled afterwards, so both
        // sides see the same handle.
        auto retry = std::make_shared<QMetaObject::Connection>();
        *retry = connect(this, &KRDBaseCalendarViewController::popoverClosed, this, [this, item, retry] {
            // Disconnecting first makes this a one-time retry; otherwise every later close would
            // open this item again. The new attempt goes through the main queue, so the remaining
            // handlers of this close can finish before another editor opens.
            disconnect(*retry);
            later([item](KRDCalendarWeekViewController& s) { s.beginEditingItem(item); });
        });
        return;
    }
    const CorvaneIDPtr id = item->corvaneID();
    if (!id)
        return;
    QWidget* itemView = m_weekView->viewForCalendarItem(item);
    QWidget* anchor = itemView ? itemView : m_weekView.data();
    if (KRDContactOpener::isBirthday(id)) {
        // Birthdays come from the address book: its person is shown, nothing is edited (the
        // opener logs when there is none).
        KRDContactOpener::shared().openContactForBirthday(id);
        return;
    }
    // Stored items have a null UUID here and go on to the editors below.
    if (!id->UUID().isNull()) {
        // A placeholder: the new-event editor at its time.
        m_editingItem = item;
        showPopoverForNewEvent({item->calendarItemStartTime(), item->calendarItemEndTime(), item->calendarItemIsAllDay()}, anchor,
                               itemViewRect(anchor), kMaxXEdge);
        m_placeholder = isEditorShowing() ? item : nullptr;
        if (!m_placeholder)
            popoverDidCloseForGrid();
        return;
    }
    // An item that is neither an event nor a task has no editor, and the call ends without marking
    // it as edited.
    std::optional<KRDItemEditorKind> kind;
    if (item->calendarItemIsEvent())
        kind = KRDItemEditorKind::Event;
    else if (item->calendarItemIsTask())
        kind = KRDItemEditorKind::Task;
    if (!kind)
        return;
    // Set before the editor opens, so canBeginDragOrResize already refuses the item while that is
    // under way.
    m_editingItem = item;
    // A refused item stays draggable.
    if (!openEditorForItem(id, *kind, anchor, itemViewRect(anchor), kMaxXEdge))
        m_editingItem.reset();
}

void KRDCalendarWeekViewController::showSummaryViewForItem(const VQItemPtr& item)
{
    // An open editor has priority: the summary request is dropped, not queued as in
    // beginEditingItem. An item without a view of its own is anchored to the grid with an empty
    // rectangle.
    if (isEditorShowing() || !item || !m_weekView)
        return;
    QWidget* itemView = m_weekView->viewForCalendarItem(item);
    showSummaryViewForCorvaneID(item->corvaneID(), itemView ? itemView->rect() : QRect(), itemView ? itemView : m_weekView.data(),
                                kMaxXEdge);
}

void KRDCalendarWeekViewController::_internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id)
{
    // What opens is the summary popover, not an editor, and just for an item on the tiled pages.
    // An ID not found there leaves a line in the log and nothing on screen.
    if (const VQItemPtr item = itemInTiledViewsWithCorvaneID(id)) {
        showSummaryViewForItem(item);
        return;
    }
    KR_LOG_WARN(QStringLiteral("Week View couldn't find corvaneID to open: %1").arg(id ? id->stringValue() : QString()));
}

// ---- store writes ----

void KRDCalendarWeekViewController::reportStoreFailure(KRCalCalendarStore* store, const QString& what, const QString& error)
{
    // Nothing half-done stays in the context for a later save to write.
    if (store)
        store->rollbackChanges();
    const QString message = QStringLiteral("%1 failed: %2").arg(what, error.isEmpty() ? QStringLiteral("unknown error") : error);
    KR_LOG_WARN(QStringLiteral("week view: ") + message);
    // A presenter that has been set replaces the message box entirely.
    if (m_presentError) {
        m_presentError(message);
        return;
    }
    // open() returns at once, so the store write that failed can hand its null result back while
    // the message is still showing. The box lives on the heap for that reason and deletes itself
    // when closed.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("The change could not be saved"), message, QMessageBox::Ok,
                                m_weekView ? m_weekView->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

VQItemPtr KRDCalendarWeekViewController::updateEvent(const ObjectPtr& object, KRCalCalendarStore* store, const VQItemPtr& newItem)
{
    // The cast cannot fail: updateItem has tested the type before calling. All three values come
    // from the dropped item, so a drag between the timed and all-day sections changes the all-day
    // flag together with the dates.
    auto event = std::dynamic_pointer_cast<KRCalEvent>(object);
    event->setIsAllDay(newItem->calendarItemIsAllDay());
    event->setOccurrenceDate(newItem->calendarItemStartTime());
    event->setEndDate(newItem->calendarItemEndTime());
    // Only the occurrence that was moved; an occurrence of a series becomes an exception.
    std::shared_ptr<KRCalEvent> result;
    objectstore::Error error;
    // The update and the save can each fail. Both paths roll the store back, tell the user and
    // return null, which keeps updateItem from touching the cache.
    if (!store->updateEvent(event, 0, &result, &error)) {
        reportStoreFailure(store, QStringLiteral("Moving the event"), error.description());
        return nullptr;
    }
    if (const auto saveError = store->saveChanges(); saveError.isError()) {
        reportStoreFailure(store, QStringLiteral("Saving the moved event"), saveError.description());
        return nullptr;
    }
    // The store may answer with another object than the one passed in, as when an occurrence
    // becomes an exception. The grid must then show that one; otherwise the event itself is used.
    return VQCalendarItem::calendarEventForCoreDataEvent(result ? result : event);
}

VQItemPtr KRDCalendarWeekViewController::updateTask(const ObjectPtr& object, KRCalCalendarStore* store, const VQItemPtr& newItem)
{
    // Take an item dropped on 14:00 to 15:00. A task with both dates gets start 14:00 and due
    // 15:00, one with just a due date gets due 15:00, and one with just a start gets start 14:00.
    // In the None case no date changes, yet an item is still returned, built from the stored task,
    // so the grid goes back to the stored dates.
    auto task = std::dynamic_pointer_cast<KRCalTask>(object);
    const TimeValue start = newItem->calendarItemStartTime(), end = newItem->calendarItemEndTime();
    // Only the dates the task has change; a missing one is never made up.
    switch (taskDatesToChange(*task)) {
    case TaskDates::Both:
        task->setStartTime(start);
        task->setDueTime(end);
        break;
    case TaskDates::DueOnly: task->setDueTime(end); break;
    case TaskDates::StartOnly: task->setStartTime(start); break;
    case TaskDates::None: break;
    }
    if (const auto saveError = store->saveChanges(); saveError.isError()) {
        reportStoreFailure(store, QStringLiteral("Saving the moved task"), saveError.description());
        return nullptr;
    }
    return VQCalendarItem::calendarTaskForCoreDataTask(task);
}

VQItemPtr KRDCalendarWeekViewController::updateItem(const VQItemPtr& item, const VQItemPtr& newItem, bool asCopy)
{
    if (!item || !newItem)
        return nullptr;
    // A copy is created and saved at the original's place first and then moved like any other
    // item, so both cases share the code below. A null source means that the copy failed.
    const VQItemPtr source = asCopy ? copyItem(item) : item;
    if (!source)
        return nullptr;
    if (KRLogging::isEnabled(KRLoggingDebugOnly))
        KR_LOG_DEBUG(QStringLiteral("updateItem: %1\n   toItem: %2").arg(source->description(), newItem->description()));
    VQItemPtr answer;
    // Tells two empty results apart: an item that is no longer stored is logged below, while a
    // failed write has already been reported by updateEvent or updateTask.
    bool found = false;
    withStoredObject(source, [&](const ObjectPtr& object, KRCalCalendarStore* store) {
        if (!object || !store)
            return;
        found = true;
        if (std::dynamic_pointer_cast<KRCalEvent>(object))
            answer = updateEvent(object, store, newItem);
        else if (std::dynamic_pointer_cast<KRCalTask>(object))
            answer = updateTask(object, store, newItem);
    });
    if (!found)
        KR_LOG_WARN(QStringLiteral("week view: the dropped item is no longer stored: %1").arg(source->description()));
    // The cache changes at once, without waiting for the store change. For a copy there is no old
    // item to take out, so the original stays in the grid next to the new one.
    if (answer)
        applyChange(asCopy ? nullptr : item, answer, platform::Clock::now());
    return answer;
}

VQItemPtr KRDCalendarWeekViewController::copyItem(const VQItemPtr& item)
{
    // The item may come from another store than the default one. Copies are inserted, saved and,
    // on failure, rolled back in this default store, not in the one passed to the block.
    KRCalCalendarStore* home = KRCalCalendarStore::defaultCalendarStore();
    VQItemPtr answer;
    withStoredObject(item, [&](const ObjectPtr& object, KRCalCalendarStore* store) {
        if (auto event = std::dynamic_pointer_cast<KRCalEvent>(object)) {
            // An occurrence of a series takes its data from the series' root, and an event without
            // a root is its own source. The time of the occurrence is put back further down.
            auto root = event->rootItem() ? event->rootItem() : event;
            // Copies are own events of the default store; a system or read-only source gives its
            // data, not its calendar.
            const bool sameStore = store == home;
            auto copy = home->insertNewObjectOfType<KRCalEvent>();
            copy->copyEventDataFromEvent(*root, !sameStore);
            // The copy is a single event even when the root repeats. The rule that came with the
            // copied data is deleted from the store as well as detached, so it does not stay
            // behind without an owner.
            if (auto rule = copy->recurrenceRule())
                home->deleteObject(rule);
            copy->setRecurrenceRule(nullptr, false);
            // The length is read before the start moves, so it is still that of the copied data.
            // If the root runs from 9:00 to 10:30 on the 1st and the occurrence starts at 9:00 on
            // the 8th, the duration is 5400 s and the copy runs from 9:00 to 10:30 on the 8th.
            const double duration = copy->duration();
            copy->setStartTime(event->occurrenceTime());
            copy->setEndTime(event->occurrenceTime() + duration);
            if (!sameStore || !root->isEditable())
                copy->setCalendar(home->defaultEventCalendar());
            if (const auto error = home->saveChanges(); error.isError()) {
                reportStoreFailure(home, QStringLiteral("Copying the event"), error.description());
                return;
            }
            answer = VQCalendarItem::calendarEventForCoreDataEvent(copy);
        } else if (auto task = std::dynamic_pointer_cast<KRCalTask>(object)) {
            // The copy hangs under the same parent task as the original, if there is one. It
            // starts out open at 0 percent even when the original was completed.
            auto copy = home->insertNewObjectOfType<KRCalTask>();
            copy->copyTaskDataFromTask(*task, true);
            if (auto parent = task->parentTask())
                copy->setParentTask(parent);
            copy->setIsCompleted(false);
            copy->setPercentComplete(0);
            if (const auto error = home->saveChanges(); error.isError()) {
                reportStoreFailure(home, QStringLiteral("Copying the task"), error.description());
                return;
            }
            answer = VQCalendarItem::calendarTaskForCoreDataTask(copy);
        }
    });
    return answer;
}

void KRDCalendarWeekViewController::didCompleteItem(const VQItemPtr& item)
{
    // This is a toggle: completing a finished task opens it again. The state comes from the stored
    // task, not from the grid's item, and events are ignored.
    withStoredObject(item, [&](const ObjectPtr& object, KRCalCalendarStore* store) {
        auto task = std::dynamic_pointer_cast<KRCalTask>(object);
        if (!task || !store)
            return;
        task->setIsCompleted(!task->isCompleted());
        // The cache follows through the store change.
        if (const auto error = store->saveChanges(); error.isError())
            reportStoreFailure(store, QStringLiteral("Completing the task"), error.description());
    });
}

// ---- delete, duplicate, menus ----

bool KRDCalendarWeekViewController::deleteItems(const VQItemList& items)
{
    // The result tells whether at least one item was deleted. Events and tasks go through separate
    // menu controllers, so a mixed selection can be deleted in part, for instance when the user
    // cancels one of the two questions.
    VQItemList events, tasks;
    _parseVQCalendarItems(items, &events, &tasks);
    bool any = false;
    // Items leave the cache only through the store change: a cancelled question hides nothing.
    if (!events.isEmpty()) {
        eventMenuController()->setEventItems({events.cbegin(), events.cend()});
        if (const auto deleted = eventMenuController()->deleteEventItems())
            any = any || !deleted->isEmpty();
    }
    if (!tasks.isEmpty()) {
        taskMenuController()->setTaskItems({tasks.cbegin(), tasks.cend()});
        // The deletion stands to the left of the "or" on purpose. The other way round, events
        // already deleted would short-circuit the expression and the tasks would stay.
        any = !taskMenuController()->deleteTaskItems().isEmpty() || any;
    }
    return any;
}

void KRDCalendarWeekViewController::duplicateItems(const VQItemList& items)
{
    VQItemList events, tasks;
    _parseVQCalendarItems(items, &events, &tasks);
    // Both menu controllers get their list even when it is empty. This replaces the items left
    // from an earlier menu or delete, which duplicate() would otherwise work on.
    eventMenuController()->setEventItems({events.cbegin(), events.cend()});
    eventMenuController()->duplicate();
    taskMenuController()->setTaskItems({tasks.cbegin(), tasks.cend()});
    taskMenuController()->duplicate();
}

EventRowMenuController* KRDCalendarWeekViewController::eventMenuController()
{
    // The controller owns the menu controller and keeps one instance, so its item list lasts from
    // one command to the next. Each caller therefore sets the items before running a command.
    if (!m_eventMenu) {
        m_eventMenu = std::make_unique<EventRowMenuController>();
        // Set at once: a delete from the keyboard before any menu has its window for questions.
        m_eventMenu->setDelegate(this);
    }
    return m_eventMenu.get();
}

TaskRowMenuController* KRDCalendarWeekViewController::taskMenuController()
{
    if (!m_taskMenu) {
        m_taskMenu = std::make_unique<TaskRowMenuController>();
        m_taskMenu->setDelegate(this);
    }
    return m_taskMenu.get();
}

EmptyMenuController* KRDCalendarWeekViewController::emptyMenuController()
{
    if (!m_emptyMenu) {
        m_emptyMenu = std::make_unique<EmptyMenuController>();
        m_emptyMenu->setDelegate(this);
    }
    return m_emptyMenu.get();
}

QWidget* KRDCalendarWeekViewController::delegateWindow() { return m_weekView ? m_weekView->window() : nullptr; }

void KRDCalendarWeekViewController::showContextualMenuForItems(const VQItemList& items, QWidget* pageView, const QInputEvent* event)
{
    if (items.isEmpty())
        return;
    QMenu* menu = nullptr;
    // The first item decides which menu the whole selection gets, and the full list is handed over
    // unfiltered.
    if (items.first()->calendarItemIsEvent()) {
        eventMenuController()->setEventItems({items.cbegin(), items.cend()});
        // The items must be set before the update, and the update must come before the menu is
        // shown, so that the entries match this selection.
        eventMenuController()->menuNeedsUpdate();
        menu = eventMenuController()->menu();
    } else {
        taskMenuController()->setTaskItems({items.cbegin(), items.cend()});
        taskMenuController()->menuNeedsUpdate();
        menu = taskMenuController()->menu();
    }
    m_lastMenu = menu;
    if (menu)
        menu->popup(globalPosition(event, pageView));
}

void KRDCalendarWeekViewController::showContextualMenuForEvent(const QInputEvent* event, QWidget* pageView)
{
    auto* page = qobject_cast<VQInternalCalendarWeekView*>(pageView);
    auto* mouse = dynamic_cast<const QMouseEvent*>(event);
    // Unlike the menu for items, this one has no fallback position: the clicked point gives the
    // time for the commands, so without a mouse event no menu opens.
    if (!page || !mouse || !m_weekView)
        return;
    constexpr double kMenuTimeRounding = 300.0;
    const TimeValue t = page->timeForPoint(page->mapFromGlobal(mouse->globalPosition()));
    EmptyMenuController* menu = emptyMenuController();
    // Rounds to the nearest five minutes. For t = 36440, t / 300 is 121.47, which rounds to 121
    // and gives 36300; for t = 36460 it is 121.53, which rounds to 122 and gives 36600.
    menu->setSelectedTime(std::round(t / kMenuTimeRounding) * kMenuTimeRounding);
    // The point is kept in the grid's coordinates, while the time above was read in the page's.
    menu->setMenuPoint(m_weekView->mapFromGlobal(mouse->globalPosition()).toPoint());
    // Validation follows the time and the point, so it can take both into account, and comes
    // before the menu is shown.
    menu->validateMenu();
    m_lastMenu = menu->menu();
    if (m_lastMenu)
        m_lastMenu->popup(mouse->globalPosition().toPoint());
}

namespace {

// The empty-space menu as the grid's edit actions read it.
struct MenuSender final : VQEmptyMenuSender {
    // Holds a reference and copies nothing, so it must not outlive the menu controller. The
    // commands below create one for the length of a single call.
    explicit MenuSender(const EmptyMenuController& m) : menu(m) {}
    const EmptyMenuController& menu;
    TimeValue selectedTime() const override { return menu.selectedTime(); }
    QPointF menuPoint() const override { return menu.menuPoint(); }
};

} // namespace

// The answer is the same for every command: all of them end in the grid, so they are available as
// long as it exists.
bool KRDCalendarWeekViewController::emptyMenuAnswers(EmptyMenuCommand) const { return m_weekView != nullptr; }

void KRDCalendarWeekViewController::paste(EmptyMenuController& sender)
{
    // The sender carries the clicked time and point into the grid. The paste() without arguments
    // has neither, and the grid chooses the place itself.
    const MenuSender menuSender(sender);
    if (m_weekView)
        m_weekView->paste(&menuSender);
}

void KRDCalendarWeekViewController::createNewEvent(EmptyMenuController& sender)
{
    // The temporary sender lives until the grid's call returns, which also holds for the three
    // commands that follow.
    if (m_weekView)
        m_weekView->createNewEvent(MenuSender(sender));
}

void KRDCalendarWeekViewController::createNewTask(EmptyMenuController& sender)
{
    if (m_weekView)
        m_weekView->createNewTask(MenuSender(sender));
}

void KRDCalendarWeekViewController::colorDay(EmptyMenuController& sender)
{
    if (m_weekView)
        m_weekView->colorDay(MenuSender(sender));
}

void KRDCalendarWeekViewController::removeColorDay(EmptyMenuController& sender)
{
    if (m_weekView)
        m_weekView->removeColorDay(MenuSender(sender));
}

void KRDCalendarWeekViewController::paste()
{
    if (m_weekView)
        m_weekView->paste();
}
