// The popover half of the day-grid controller: one popover at a time, holding an item summary or
// an item editor. A request made while one is open closes it (an editor through
// popoverShouldClose, which saves) and waits in one slot, the latest winning, until the close has
// completed. The close of a popover that is no longer the current one is ignored.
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
#include "systemcalendar/SystemViewFetching.h"
#include "views/focus/SummaryViewController.h"

#include <QDesktopServices>
#include <QUrl>

using objectstore::ObjectPtr;
using platform::TimeValue;

namespace {

// KRTaskDefaultDates' registered rule: the base time itself.
constexpr qint64 kDefaultTaskDatesRule = 1;
// The data server files a person's birthday under the contact's UID with this ending.
const QString kBirthdaySuffix = QStringLiteral("-birthday");
const QString kAnniversarySuffix = QStringLiteral("-anniversary");

std::function<void(const QUrl&)>& openURLHandler()
{
    static std::function<void(const QUrl&)> handler; // main thread
    return handler;
}

qint64 integerSetting(const QString& key, qint64 fallback)
{
    const QVariant value = KRDefaultKeys::sharedGroupDefaults().objectForKey(key);
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    if (!value.isValid() || value.isNull())
        return fallback;
    if (!ok || value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap) {
        KR_LOG_WARN(QStringLiteral("The setting %1 is not a number; using %2").arg(key).arg(fallback));
        return fallback;
    }
    return n;
}

} // namespace

void KRDCalendarViewController::setOpenURLHandler(std::function<void(const QUrl&)> handler) { openURLHandler() = std::move(handler); }

QString KRDCalendarViewController::birthdayPersonUniqueID(const CorvaneIDPtr& id)
{
    const std::optional<EKEvent> event = systemcalendar::ekEventWithIdentifier(id);
    if (!event)
        return {};
    QString uid = event->calendarItemIdentifier;
    for (const QString& suffix : {kBirthdaySuffix, kAnniversarySuffix})
        if (uid.endsWith(suffix))
            return uid.chopped(suffix.size());
    return {};
}

// ---- the popover ----

KRPopover* KRDCalendarViewController::makePopover(QWidget* view)
{
    auto* popover = new KRPopover(view ? view->window() : nullptr);
    popover->setBehavior(KRPopover::Behavior::Semitransient);
    popover->setShouldClose([this] { return popoverShouldClose(); });
    connect(popover, &KRPopover::didShow, this, &KRDCalendarViewController::popoverDidShow);
    // Queued, as after a close animation: a request made right after asking for the close is in
    // the slot before the close completes.
    connect(
        popover, &KRPopover::didClose, this,
        [this, closed = QPointer<KRPopover>(popover)] {
            // A popover replaced meanwhile must not tear down its successor's editor.
            if (!m_popover || closed == m_popover)
                popoverDidClose();
            if (closed)
                closed->deleteLater();
        },
        Qt::QueuedConnection);
    m_popover = popover;
    return popover;
}

void KRDCalendarViewController::queueUntilClosed(std::function<void(KRDCalendarViewController&)> request)
{
    std::weak_ptr<bool> alive = m_alive;
    m_editorClosedHandler = [this, alive, request = std::move(request)] {
        if (!alive.expired())
            request(*this);
    };
}

bool KRDCalendarViewController::isSummaryPopoverShowing() const
{
    return m_popover && qobject_cast<KRDisplaySummaryViewController*>(m_popover->contentViewController()) != nullptr;
}

void KRDCalendarViewController::showSummaryViewForCorvaneID(const CorvaneIDPtr& id, const QRect& rect, QWidget* view, Qt::Edge preferredEdge)
{
    if (isEditorShowing() || suppressSummaryPopover || !id)
        return;
    if (isSummaryPopoverShowing()) {
        dismissSummaryView();
        QPointer<QWidget> anchor = view;
        queueUntilClosed([id, rect, anchor, preferredEdge](KRDCalendarViewController& self) {
            self.showSummaryViewForCorvaneID(id, rect, anchor, preferredEdge);
        });
        return;
    }
    KRPopover* popover = makePopover(view);
    auto* summary = KRDisplaySummaryViewController::displaySummaryViewController(id, popover);
    popover->setContentViewController(summary);
    summary->viewWillAppear(false);
    popover->setContentSize(summary->preferredContentSize());
    connect(summary, &KRDisplaySummaryViewController::preferredContentSizeChanged, popover, [popover](QSize size) {
        popover->setContentSize(size);
        popover->resize(size + QSize(2, 2));
    });
    connect(popover, &KRPopover::willClose, summary, [summary] { summary->viewWillDisappear(false); });
    // Summaries always open on the right, whatever edge was asked for.
    popover->showRelativeToRect(rect, view, kMaxXEdge);
}

void KRDCalendarViewController::dismissSummaryView()
{
    if (!isSummaryPopoverShowing())
        return;
    QPointer<KRPopover> popover = m_popover;
    m_popover = nullptr;
    popover->performClose();
}

void KRDCalendarViewController::showPopoverForNewItemOfType(const QString& itemClass, QWidget* view, const QRect& rect,
                                                             Qt::Edge preferredEdge, TimeValue referenceTime, bool useExactTime)
{
    if (isEditorShowing() || isSummaryPopoverShowing()) {
        _closeEditorsIfNeeded();
        dismissSummaryView();
        QPointer<QWidget> anchor = view;
        queueUntilClosed([=](KRDCalendarViewController& self) {
            self.showPopoverForNewItemOfType(itemClass, anchor, rect, preferredEdge, referenceTime, useExactTime);
        });
        return;
    }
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
    KRPopover* popover = makePopover(view);
    m_editor = KRDItemEditors::makeEditor(kind == KRDCalendarItemKind::Event ? KRDItemEditorKind::Event : KRDItemEditorKind::Task);
    m_editor->cancelEditor = [this] { cancelEditor(); };
    QTViewController* content = m_editor->viewController();
    content->view();
    popover->setContentViewController(content);
    if (kind == KRDCalendarItemKind::Event) {
        m_editor->setupEditorWithNewEvent(platform::isNoDate(reference) ? now : reference, useExactTime);
    } else {
        const qint64 rule = integerSetting(KRDefaultKeys::KRTaskDefaultDates, kDefaultTaskDatesRule);
        m_editor->setupEditorWithNewTask(platform::isNoDate(reference) ? KRCalTask::DefaultTimeHandler(int(rule), now) : reference);
    }
    popover->setContentSize(content->view()->sizeHint().expandedTo(QSize(280, 80)));
    popover->showRelativeToRect(rect, view, preferredEdge);
}

void KRDCalendarViewController::showPopoverForCorvaneID(const CorvaneIDPtr& id, QWidget* view, const QRect& rect, Qt::Edge preferredEdge)
{
    if (!id)
        return;
    if (isEditorShowing() || isSummaryPopoverShowing()) {
        _closeEditorsIfNeeded();
        dismissSummaryView();
        QPointer<QWidget> anchor = view;
        queueUntilClosed([=](KRDCalendarViewController& self) { self.showPopoverForCorvaneID(id, anchor, rect, preferredEdge); });
        return;
    }
    if (id->calendarSource() == kBirthdayCalendarSource) {
        const QString person = birthdayPersonUniqueID(id);
        if (person.isEmpty()) {
            KR_LOG_WARN(QStringLiteral("No person found for the birthday %1").arg(id->stringValue()));
            return;
        }
        const QUrl link(QStringLiteral("addressbook://%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(person))));
        if (openURLHandler())
            openURLHandler()(link);
        else
            QDesktopServices::openUrl(link);
        return;
    }
    ObjectPtr item;
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(id, [&](const ObjectPtr& o, KRCalCalendarStore*) { item = o; });
    KRDItemEditorKind kind;
    Qt::Edge edge = preferredEdge;
    if (std::dynamic_pointer_cast<KRCalEvent>(item)) {
        kind = KRDItemEditorKind::Event;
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
    KRPopover* popover = makePopover(view);
    m_editor = std::move(editor);
    m_editor->cancelEditor = [this] { cancelEditor(); };
    QTViewController* content = m_editor->viewController();
    popover->setContentViewController(content);
    popover->setContentSize(content->view()->sizeHint().expandedTo(QSize(280, 80)));
    popover->showRelativeToRect(rect, view, edge);
}

void KRDCalendarViewController::openEventEditorFromView(QWidget* view)
{
    showPopoverForNewItemOfType(kKRCalEventClass, view, view ? view->rect() : QRect(), kMinYEdge, platform::noDateTime, false);
}

void KRDCalendarViewController::openTaskEditorFromView(QWidget* view)
{
    showPopoverForNewItemOfType(kKRCalTaskClass, view, view ? view->rect() : QRect(), kMinYEdge, platform::noDateTime, false);
}

// ---- opening items ----

std::optional<TimeValue> KRDCalendarViewController::dateForOpening(const ObjectPtr& item) const
{
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(item))
        return platform::isNoDate(event->occurrenceDate()) ? std::nullopt : std::optional<TimeValue>(event->occurrenceDate());
    auto task = std::dynamic_pointer_cast<KRCalTask>(item);
    if (!task || !showTasksInCalendar())
        return std::nullopt;
    if (!platform::isNoDate(task->dueTime()))
        return task->dueTime();
    if (integerSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, 0) != 0 && !platform::isNoDate(task->startTime()))
        return task->startTime();
    return std::nullopt;
}

void KRDCalendarViewController::openCalendarItemWithCorvaneID(const CorvaneIDPtr& id)
{
    if (!id)
        return;
    std::optional<TimeValue> date;
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
        id, [&](const ObjectPtr& item, KRCalCalendarStore*) { date = item ? dateForOpening(item) : std::nullopt; });
    if (!date)
        return;
    if (visibleDateRange().containsDate(*date)) {
        _internalOpenEditorForCalendarItemWithCorvaneID(id);
        return;
    }
    // A jump that did not bring the date into view would otherwise jump and reopen without end.
    if (m_retryingOpen) {
        KR_LOG_WARN(QStringLiteral("Not opening %1: its date is still outside the view after the jump").arg(id->stringValue()));
        return;
    }
    m_idToOpenAfterDataLoads = id;
    jumpToDate(*date);
}

void KRDCalendarViewController::_internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id)
{
    KRDCalendarView* v = calendarView();
    if (!v || !id)
        return;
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

void KRDCalendarViewController::jumpToDate(TimeValue date)
{
    KR_LOG_INFO(QStringLiteral("%1").arg(QString::fromLatin1(Q_FUNC_INFO)));
    didJumpToDate(date);
}

void KRDCalendarViewController::didJumpToDate(TimeValue)
{
    if (!m_idToOpenAfterDataLoads)
        return;
    const CorvaneIDPtr id = std::exchange(m_idToOpenAfterDataLoads, nullptr);
    m_retryingOpen = true;
    openCalendarItemWithCorvaneID(id);
    m_retryingOpen = false;
}

// ---- closing ----

void KRDCalendarViewController::cancelEditor()
{
    if (QTNavigationController* nav = navigationController(); nav && nav->viewControllers().size() > 1) {
        nav->popViewControllerAnimated(true);
        return;
    }
    if (m_popover)
        m_popover->closeNow();
}

void KRDCalendarViewController::_closeEditorsIfNeeded()
{
    if (isEditorShowing() && m_popover)
        m_popover->performClose();
}

void KRDCalendarViewController::viewWillDisappear(bool animated)
{
    QTViewController::viewWillDisappear(animated);
    _closeEditorsIfNeeded();
}

bool KRDCalendarViewController::popoverShouldClose()
{
    if (!m_editor || m_editor->discardChanges())
        return true;
    if (m_editor->userCanceledEditor() && !m_editor->confirmCancelChangesIfNecessary())
        return false;
    return m_editor->saveEditorChanges();
}

void KRDCalendarViewController::popoverDidShow()
{
    if (m_editor)
        m_editor->allowFirstResponder();
}

void KRDCalendarViewController::popoverDidClose()
{
    if (m_editor) {
        m_editor->cancelEditor = nullptr;
        m_editor->removeAllSubEditors();
    }
    if (m_popover) {
        m_popover->setContentViewController(nullptr);
        m_popover = nullptr;
    }
    m_editor.reset();
    if (auto handler = std::exchange(m_editorClosedHandler, nullptr))
        handler();
}

// ---- the day popover's sections ----

QStringList KRDCalendarViewController::focusViewSectionsToShowInMoreButtonPopoverForDate(TimeValue date) const
{
    QStringList sections{QStringLiteral("KRTodayShowEvents")};
    if (!showTasksInSingleDayPopover())
        return sections;
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    if (integerSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, 0) == 1) {
        if (settings.boolForKey(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday) && isSameDayInDefaultTimeZone(date, platform::Clock::now()))
            sections << QStringLiteral("KRTodayShowOverdueTasks");
        sections << QStringLiteral("KRTodayShowDueTasks");
    } else {
        sections << QStringLiteral("KRTodayShowInProgress");
    }
    if (settings.boolForKey(KRDefaultKeys::KRTasksCalendarShowCompletedTasks))
        sections << QStringLiteral("KRTodayShowCompletedTasks");
    return sections;
}
