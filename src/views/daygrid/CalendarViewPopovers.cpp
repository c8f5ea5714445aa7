// The popover half of the day-grid controller: one popover at a time (KRDItemPopoverSlot), item
// summaries and editors, opening items by CorvaneID.
#include "views/daygrid/CalendarViewController.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/widgets/NavigationController.h"
#include "common/widgets/Popover.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "views/calendar/ContactOpener.h"
#include "views/focus/SummaryViewController.h"

using objectstore::ObjectPtr;
using platform::TimeValue;

namespace {

// KRTaskDefaultDates' registered rule: the base time itself.
constexpr qint64 kDefaultTaskDatesRule = KRTaskDueRule::Today;
using calendarviews::integerSetting;

} // namespace

// ---- the popover ----

void KRDCalendarViewController::queueUntilClosed(std::function<void(KRDCalendarViewController&)> request)
{
    // The slot and its popover's connections end with the controller.
    m_slot.closeAndQueue([this, request = std::move(request)] { request(*this); });
}

// A null id or a set suppressSummaryPopover drops the request outright; it is not kept for later.
// Otherwise the slot decides when the summary opens.
void KRDCalendarViewController::showSummaryViewForCorvaneID(const CorvaneIDPtr& id, const QRect& rect, QWidget* view, Qt::Edge preferredEdge)
{
    Q_UNUSED(preferredEdge) // summaries open on the right
    if (suppressSummaryPopover || !id)
        return;
    m_slot.showSummaryWhenFree(id, rect, view);
}

void KRDCalendarViewController::dismissSummaryView() { m_slot.dismissSummary(); }

// Opens an editor for a new event or task. While the slot shows something, the whole call is
// queued with its arguments and starts again from the top after the close, so it tests the slot
// afresh.
void KRDCalendarViewController::showPopoverForNewItemOfType(const QString& itemClass, QWidget* view, const QRect& rect,
                                                             Qt::Edge preferredEdge, TimeValue referenceTime, bool useExactTime)
{
    if (m_slot.isShowingAnything()) {
        // The view may be destroyed while the request waits. The guarded pointer then reads null,
        // where a captured raw pointer would dangle.
        QPointer<QWidget> anchor = view;
        queueUntilClosed([=](KRDCalendarViewController& self) {
            self.showPopoverForNewItemOfType(itemClass, anchor, rect, preferredEdge, referenceTime, useExactTime);
        });
        return;
    }
    // The class is tested only once the slot is free, so a request for an unsupported class still
    // goes through the queue before it is logged and dropped.
    const KRDCalendarItemKind kind = calendarItemKindForClass(itemClass);
    if (kind != KRDCalendarItemKind::Event && kind != KRDCalendarItemKind::Task) {
        KR_LOG_WARN(QStringLiteral("No editor for new items of class %1").arg(itemClass));
        return;
    }
    // Without a reference time: the time under the rectangle's origin, else now.
    TimeValue reference = referenceTime;
    if (platform::isNoDate(reference))
        if (auto* calendar = qobject_cast<KRDCalendarView*>(view); calendar && calendar->answersTimeAtPoint())
            reference = calendar->timeAtPoint(rect.topLeft());
    const TimeValue now = platform::Clock::now();
    // The lambda captures locals by reference, so it must run before this method returns; it must
    // not be stored or queued.
    auto setup = [&](KRDItemEditor& editor) {
        if (kind == KRDCalendarItemKind::Event) {
            editor.setupEditorWithNewEvent(platform::isNoDate(reference) ? now : reference, useExactTime);
        } else {
            // The rule matters only when no reference time was found. With the setting absent it
            // is Today, which yields now itself; a given time, or one read from the view, bypasses
            // the rule.
            const qint64 rule = integerSetting(KRDefaultKeys::KRTaskDefaultDates, kDefaultTaskDatesRule);
            editor.setupEditorWithNewTask(platform::isNoDate(reference) ? KRCalTask::DefaultTimeHandler(int(rule), now) : reference);
        }
    };
    m_slot.showEditor(KRDItemEditors::makeEditor(kind == KRDCalendarItemKind::Event ? KRDItemEditorKind::Event : KRDItemEditorKind::Task),
                      setup, rect, view, preferredEdge, [this] { cancelEditor(); });
}

void KRDCalendarViewController::showPopoverForCorvaneID(const CorvaneIDPtr& id, QWidget* view, const QRect& rect, Qt::Edge preferredEdge)
{
    if (!id)
        return;
    if (m_slot.isShowingAnything()) {
        QPointer<QWidget> anchor = view;
        queueUntilClosed([=](KRDCalendarViewController& self) { self.showPopoverForCorvaneID(id, anchor, rect, preferredEdge); });
        return;
    }
    // Birthdays lead to their contact, not an editor, so they leave before the store is asked.
    if (KRDContactOpener::isBirthday(id)) {
        KRDContactOpener::shared().openContactForBirthday(id);
        return;
    }
    // The item is read right after the call, so this relies on the block running within it. If it
    // stays null, both casts fail and nothing opens.
    ObjectPtr item;
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(id, [&](const ObjectPtr& o, KRCalCalendarStore*) { item = o; });
    KRDItemEditorKind kind;
    Qt::Edge edge = preferredEdge;
    if (std::dynamic_pointer_cast<KRCalEvent>(item)) {
        kind = KRDItemEditorKind::Event;
        // Events override the caller's edge and open on the right; tasks keep the preferred edge.
        edge = kMaxXEdge;
    } else if (std::dynamic_pointer_cast<KRCalTask>(item)) {
        kind = KRDItemEditorKind::Task;
    } else {
        return;
    }
    std::unique_ptr<KRDItemEditor> editor = KRDItemEditors::makeEditor(kind);
    editor->refuseFirstResponder();
    // An item the editor refuses (a system birthday or travel event) gets no popover.
    if (!editor->setupEditorWithItem(id))
        return;
    // The setup step is empty because the editor was already filled above, where a refusal could
    // still stop the popover.
    m_slot.showEditor(std::move(editor), [](KRDItemEditor&) {}, rect, view, edge, [this] { cancelEditor(); });
}

void KRDCalendarViewController::openEventEditorFromView(QWidget* view)
{
    // With no reference time, a calendar view that answers times supplies the one at its top-left
    // corner. A null view gives an empty rectangle and the current time.
    showPopoverForNewItemOfType(kKRCalEventClass, view, view ? view->rect() : QRect(), kMinYEdge, platform::noDateTime, false);
}

void KRDCalendarViewController::openTaskEditorFromView(QWidget* view)
{
    showPopoverForNewItemOfType(kKRCalTaskClass, view, view ? view->rect() : QRect(), kMinYEdge, platform::noDateTime, false);
}

// ---- opening items ----

void KRDCalendarViewController::openCalendarItemWithCorvaneID(const CorvaneIDPtr& id)
{
    calendarviews::openItemOrJumpToIt(
        id, showTasksInCalendar(), [this](TimeValue date) { return visibleDateRange().containsDate(date); }, m_retryingOpen,
        m_idToOpenAfterDataLoads, [this](const CorvaneIDPtr& shown) { _internalOpenEditorForCalendarItemWithCorvaneID(shown); },
        [this](TimeValue date) { jumpToDate(date); });
}

// Despite its name, this selects the item and shows its summary, not an editor. It replaces the
// current selection.
void KRDCalendarViewController::_internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id)
{
    KRDCalendarView* v = calendarView();
    if (!v || !id)
        return;
    // Only one id can wait, so a later request replaces an earlier one.
    if (isCurrentlyFetchingDataForView(v)) {
        // The delivery of its kind's fetch opens it.
        m_idToOpenAfterDataLoads = id;
        return;
    }
    const QString key = id->stringValue();
    v->clearSelectedItems();
    v->addObjectIDToSelection(key);
    v->setItemWithObjectIDNeedsRedraw(key);
    showSummaryViewForCorvaneID(id, v->rectForCalendarItemID(key), v, kMaxXEdge);
}

void KRDCalendarViewController::jumpToToday() { jumpToDate(platform::Clock::now()); }

// An override that moves the view must also reach didJumpToDate, since that call retries the
// waiting item.
void KRDCalendarViewController::jumpToDate(TimeValue date)
{
    KR_LOG_INFO(QStringLiteral("%1").arg(QString::fromLatin1(Q_FUNC_INFO)));
    didJumpToDate(date);
}

void KRDCalendarViewController::didJumpToDate(TimeValue)
{
    if (!m_idToOpenAfterDataLoads)
        return;
    // The id is taken out before the retry because the retry may store it again when a fetch is
    // running. Clearing it afterwards would lose that second wait.
    const CorvaneIDPtr id = std::exchange(m_idToOpenAfterDataLoads, nullptr);
    // The base jumpToDate calls straight back here without moving the window, so without this flag
    // an item outside it could jump and retry endlessly.
    m_retryingOpen = true;
    openCalendarItemWithCorvaneID(id);
    m_retryingOpen = false;
}

// ---- closing ----

void KRDCalendarViewController::cancelEditor() { m_slot.cancelEditor(navigationController()); }

void KRDCalendarViewController::_closeEditorsIfNeeded() { m_slot.closeEditorIfNeeded(); }

void KRDCalendarViewController::viewWillDisappear(bool animated)
{
    // Closing here keeps an editor popover from outliving the view it is anchored to.
    QTViewController::viewWillDisappear(animated);
    _closeEditorsIfNeeded();
}

// ---- the day popover's sections ----

QStringList KRDCalendarViewController::focusViewSectionsToShowInMoreButtonPopoverForDate(TimeValue date) const
{
    QStringList sections{KRDefaultKeys::KRTodayShowEvents};
    if (!showTasksInSingleDayPopover())
        return sections;
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // Style 1 lists tasks by due date; other values, and an unset one, list those in progress. For
    // example, style 1 with the overdue setting on gives events, overdue, due for today, but
    // events, due for tomorrow.
    if (integerSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, 0) == 1) {
        if (settings.boolForKey(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday) && isSameDayInDefaultTimeZone(date, platform::Clock::now()))
            sections << KRDefaultKeys::KRTodayShowOverdueTasks;
        sections << KRDefaultKeys::KRTodayShowDueTasks;
    } else {
        sections << KRDefaultKeys::KRTodayShowInProgress;
    }
    // Completed tasks are independent of the style and come last.
    if (settings.boolForKey(KRDefaultKeys::KRTasksCalendarShowCompletedTasks))
        sections << KRDefaultKeys::KRTodayShowCompletedTasks;
    return sections;
}
