#include "views/calendar/BaseCalendarViewController.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/NavigationController.h"
#include "common/widgets/Popover.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "platform/time/WallClockTimer.h"
#include "store/KRCalCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/focus/CalendarFilter.h"
#include "views/focus/SummaryViewController.h"

#include <QWidget>

using objectstore::ObjectList;
using objectstore::ObjectPtr;
using platform::TimeValue;

namespace {

constexpr double kOneDay = 86400.0;
// KRTaskDefaultDates' registered rule: the base time itself.
constexpr qint64 kDefaultTaskDatesRule = 1;

const QString kEventClass = QStringLiteral("KRCalEvent");
const QString kTaskClass = QStringLiteral("KRCalTask");

// Whether a stored class is `base` or derives from it.
template <class Base> bool classIsKindOf(const QString& className)
{
    const auto factory = className.isEmpty() ? objectstore::ObjectFactory() : objectstore::ClassRegistry::factory(className);
    const ObjectPtr prototype = factory ? factory() : nullptr;
    return dynamic_cast<const Base*>(prototype.get()) != nullptr;
}

// An integer setting; a value of another kind is logged and read as the fallback.
qint64 integerSetting(const QString& key, qint64 fallback)
{
    const QVariant value = KRDefaultKeys::sharedGroupDefaults().objectForKey(key);
    if (!value.isValid() || value.isNull())
        return fallback;
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    if (!ok || value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap) {
        KR_LOG_WARN(QStringLiteral("The setting %1 is not a number (%2); using %3").arg(key, QString::fromLatin1(value.typeName())).arg(fallback));
        return fallback;
    }
    return n;
}

// Next midnight of the display zone after now.
TimeValue nextMidnight()
{
    const TimeValue today = startOfDayForTime(defaultTimeZone(), platform::Clock::now());
    return timeByAddingDays(today, 1);
}

} // namespace

namespace KRDDayChangeNotifier {

void ensureStarted()
{
    static platform::WallClockTimer* timer = nullptr; // main thread, process lifetime
    if (timer)
        return;
    timer = new platform::WallClockTimer;
    static std::function<void()> fire;
    fire = [] {
        platform::NotificationCenter::defaultCenter().post(NSCalendarDayChangedNotification);
        timer->start(nextMidnight(), fire);
    };
    timer->start(nextMidnight(), fire);
}

} // namespace KRDDayChangeNotifier

KRDBaseCalendarViewController::KRDBaseCalendarViewController(QObject* parent)
    : QTViewController(parent), m_firstDateInView(platform::Clock::now())
{
    KRDDayChangeNotifier::ensureStarted();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = m_alive;
    // The handlers run on the posting thread; each only hops to the main queue.
    auto observe = [&](const QString& name, std::function<void(const platform::Notification&)> handler) {
        m_observers.emplace_back(center, center.addObserver(name, nullptr, [alive, handler](const platform::Notification& n) {
                                     if (!alive.expired())
                                         handler(n);
                                 }));
    };
    observe(KRCalendarStoreChangedNotification, [this](const platform::Notification& n) { _internalCalendarDataChangedNotification(n); });
    observe(DatabaseRefreshedNotification, [this](const platform::Notification&) { scheduleReload(); });
    auto fromBridge = [](const platform::Notification& n) {
        return systemcalendar::EventKitController::exists() && n.object == &systemcalendar::EventKitController::defaultController();
    };
    observe(systemcalendar::KREventKitRefreshNotification, [this, fromBridge](const platform::Notification& n) {
        if (fromBridge(n))
            scheduleReload();
    });
    observe(systemcalendar::KREventKitUpdateNotification, [this, fromBridge](const platform::Notification& n) {
        if (fromBridge(n))
            scheduleReload();
    });
    observe(NSCalendarDayChangedNotification, [this](const platform::Notification&) { scheduleDayChange(); });
    observe(DateTimeTimeZoneChanged, [this](const platform::Notification&) {
        scheduleDayChange();
        scheduleReload();
    });
}

KRDBaseCalendarViewController::~KRDBaseCalendarViewController()
{
    m_observers.clear();
    m_alive.reset();
    if (m_popover) {
        disconnect(m_popover, nullptr, this, nullptr);
        m_popover->setShouldClose({});
        m_popover->setContentViewController(nullptr);
        delete m_popover.data();
    }
}

// ---- notifications ----

void KRDBaseCalendarViewController::onMainQueue(std::function<void(KRDBaseCalendarViewController&)> block)
{
    std::weak_ptr<bool> alive = m_alive;
    platform::dispatch::mainQueue().async([this, alive, block = std::move(block)] {
        if (!alive.expired())
            block(*this);
    });
}

void KRDBaseCalendarViewController::_internalCalendarDataChangedNotification(const platform::Notification& n)
{
    if (!KRCalCalendarStore::hasDefaultCalendarStore() || n.object != KRCalCalendarStore::defaultCalendarStore())
        return;
    const QStringList classes = classesOfInterestForCalendarChanges();
    if (KRCalCalendarStore::ObjectTypesModifiedInNotification(n, &classes).isEmpty())
        return;
    // One timestamp for the three hooks, read before the hop.
    const TimeValue timestamp = platform::Clock::now();
    const platform::Notification copy = n;
    onMainQueue([copy, timestamp](KRDBaseCalendarViewController& self) {
        if (!self.view())
            return;
        KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
        const QVariantMap info = store->userInfoTreatingRootEventsWithExceptionsAsDeleted(copy.userInfo);
        const ObjectList inserted = KRCalCalendarStore::objectsForKey(info, NSInsertedObjectsKey);
        const ObjectList updated = KRCalCalendarStore::objectsForKey(info, NSUpdatedObjectsKey);
        QList<objectstore::ObjectID> deleted;
        for (const QVariant& v : info.value(KRDeletedObjectIDsKey).toList())
            deleted.append(v.value<objectstore::ObjectID>());
        // A root event whose own start became an exception is reported as deleted, so views drop
        // it rather than keep showing it as it was.
        for (const ObjectPtr& o : KRCalCalendarStore::objectsForKey(info, NSDeletedObjectsKey))
            if (!deleted.contains(o->objectID()))
                deleted.append(o->objectID());
        if (!inserted.empty())
            self.calendarDidInsertItems(inserted, timestamp);
        if (!updated.empty())
            self.calendarDidUpdateItems(updated, timestamp);
        if (!deleted.isEmpty())
            self.calendarDidDeleteItems(deleted, timestamp);
        self.onMainQueue([](KRDBaseCalendarViewController& s) { s.calendarDataChanged(); });
    });
}

void KRDBaseCalendarViewController::scheduleReload()
{
    onMainQueue([](KRDBaseCalendarViewController& self) {
        if (self.view())
            self.onMainQueue([](KRDBaseCalendarViewController& s) { s.reloadAllData(); });
    });
}

void KRDBaseCalendarViewController::scheduleDayChange()
{
    onMainQueue([](KRDBaseCalendarViewController& self) { self.calendarDayChanged(); });
}

// ---- hooks ----

void KRDBaseCalendarViewController::calendarDidInsertItems(const ObjectList&, TimeValue) {}
void KRDBaseCalendarViewController::calendarDidUpdateItems(const ObjectList&, TimeValue) {}
void KRDBaseCalendarViewController::calendarDidDeleteItems(const QList<objectstore::ObjectID>&, TimeValue) {}

void KRDBaseCalendarViewController::jumpToDate(TimeValue date)
{
    // The base shows one day: it moves there at once.
    m_firstDateInView = date;
    didJumpToDate(date);
}

VQCalendarDateRange KRDBaseCalendarViewController::visibleDateRange() const
{
    return VQCalendarDateRange(startOfDayForTime(defaultTimeZone(), m_firstDateInView), endOfDayForTime(defaultTimeZone(), m_firstDateInView));
}

void KRDBaseCalendarViewController::_internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id)
{
    KR_LOG_INFO(QString::asprintf("%s", Q_FUNC_INFO) + QStringLiteral(" %1").arg(id ? id->stringValue() : QString()));
}

std::optional<QVariantMap> KRDBaseCalendarViewController::viewSpecificDictionaryForEvent(const ObjectPtr&) const { return std::nullopt; }
std::optional<QVariantMap> KRDBaseCalendarViewController::viewSpecificDictionaryForTask(const ObjectPtr&) const { return std::nullopt; }
std::optional<QVariantMap> KRDBaseCalendarViewController::viewSpecificDictionaryForNote(const ObjectPtr&) const { return std::nullopt; }

QStringList KRDBaseCalendarViewController::classesOfInterestForCalendarChanges() const
{
    return {QStringLiteral("KRCalEvent"),    QStringLiteral("KRCalTask"),     QStringLiteral("KRCalEventException"),
            QStringLiteral("KRCalEventOccurrence"), QStringLiteral("KRCalCalendar"), QStringLiteral("KRCalEventEK"),
            QStringLiteral("KRCalCalendarEK"), QStringLiteral("KRCalNote")};
}

// ---- navigation ----

void KRDBaseCalendarViewController::jumpToToday() { jumpToDate(platform::Clock::now()); }

void KRDBaseCalendarViewController::didJumpToDate(TimeValue)
{
    if (!m_idToOpenAfterDataLoads)
        return;
    const CorvaneIDPtr id = std::exchange(m_idToOpenAfterDataLoads, nullptr);
    m_retryingOpen = true;
    openCalendarItemWithCorvaneID(id);
    m_retryingOpen = false;
}

std::optional<TimeValue> KRDBaseCalendarViewController::dateForOpening(const ObjectPtr& item) const
{
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(item))
        return platform::isNoDate(event->startTime()) ? std::nullopt : std::optional<TimeValue>(event->startTime());
    auto task = std::dynamic_pointer_cast<KRCalTask>(item);
    if (!task || !showTasksInCalendar())
        return std::nullopt;
    if (!platform::isNoDate(task->dueTime()))
        return task->dueTime();
    const bool startsCount = integerSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, 0) != 0;
    if (startsCount && !platform::isNoDate(task->startTime()))
        return task->startTime();
    return std::nullopt;
}

void KRDBaseCalendarViewController::openCalendarItemWithCorvaneID(const CorvaneIDPtr& id)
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
    // A view whose range never takes the date in after a jump would jump and retry without end.
    if (m_retryingOpen) {
        KR_LOG_WARN(QStringLiteral("Not opening %1: its date is still outside the view after the jump").arg(id->stringValue()));
        return;
    }
    m_idToOpenAfterDataLoads = id;
    jumpToDate(*date);
}

// ---- fetch requests ----

std::optional<QList<CorvaneIDPtr>> KRDBaseCalendarViewController::eventFilterOnMainThread()
{
    std::optional<QList<CorvaneIDPtr>> filter;
    std::weak_ptr<bool> alive = m_alive;
    auto read = [&, alive] {
        if (!alive.expired() && m_filterController)
            filter = m_filterController->eventCalendarFilter();
    };
    if (platform::dispatch::isMainThread())
        read();
    else
        platform::dispatch::mainQueue().sync(read);
    return filter;
}

KRFetchRequestPtr KRDBaseCalendarViewController::eventFetchRequestForViewWithStartTime(TimeValue start, TimeValue end, bool extend,
                                                                                       KRCalCalendarStore* store)
{
    return eventFetchRequestForWindow(start, end, extend, store, eventFilterOnMainThread());
}

KRFetchRequestPtr KRDBaseCalendarViewController::eventFetchRequestForWindow(TimeValue start, TimeValue end, bool extend,
                                                                            KRCalCalendarStore* store,
                                                                            const std::optional<QList<CorvaneIDPtr>>& filter)
{
    if (!store)
        store = KRCalCalendarStore::defaultCalendarStore();
    const double widen = extend ? kOneDay : 0;
    KRFetchRequestPtr request = store->eventFetchRequestWithStartDate(start - widen, end + widen);
    if (!request)
        return nullptr;
    if (filter) {
        auto calendars = store->predicateForCalendarFilter(*filter);
        request->setPredicate(request->predicate() ? objectstore::Predicate::andPredicate({request->predicate(), calendars}) : calendars);
    }
    request->setRelationshipKeyPathsForPrefetching({QStringLiteral("tags")});
    return request;
}

KRFetchRequestPtr KRDBaseCalendarViewController::eventFetchRequestForViewWithStartTime(TimeValue start, TimeValue end)
{
    return eventFetchRequestForViewWithStartTime(start, end, true, KRCalCalendarStore::defaultCalendarStore());
}

KRFetchRequestPtr KRDBaseCalendarViewController::taskFetchRequestForViewWithStartTime(TimeValue start, TimeValue end,
                                                                                      KRCalCalendarStore* store)
{
    if (!store)
        store = KRCalCalendarStore::defaultCalendarStore();
    return store->taskFetchRequestForCalendarViewsShowingTasksBetween(start, end);
}

KRFetchRequestPtr KRDBaseCalendarViewController::noteFetchRequestForViewWithStartTime(TimeValue start, TimeValue end,
                                                                                      KRCalCalendarStore* store)
{
    if (!store)
        store = KRCalCalendarStore::defaultCalendarStore();
    KRFetchRequestPtr request = store->noteFetchRequestWithNotesPinnedOnDateBetween(start - kOneDay, end + kOneDay);
    if (request)
        request->setRelationshipKeyPathsForPrefetching({QStringLiteral("tags")});
    return request;
}

// ---- item dictionaries ----

namespace {

using DictionaryBuilder = std::function<std::optional<QVariantMap>(const ObjectPtr&)>;

QHash<QString, QVariantMap> fileDictionaries(const ObjectList& items, const DictionaryBuilder& build, const DictionaryBuilder& viewSpecific)
{
    QHash<QString, QVariantMap> out;
    for (const ObjectPtr& item : items) {
        if (!item || !item->managedObjectContext())
            continue;
        std::optional<QVariantMap> dictionary = build(item);
        if (!dictionary)
            continue;
        const QVariant idValue = dictionary->value(QStringLiteral("corvaneID"));
        const CorvaneIDPtr id = idValue.value<CorvaneIDPtr>();
        const QString key = id ? id->stringValue() : idValue.toString();
        if (key.isEmpty())
            continue;
        if (const auto extra = viewSpecific(item))
            for (auto it = extra->cbegin(); it != extra->cend(); ++it)
                dictionary->insert(it.key(), it.value());
        out.insert(key, *dictionary);
    }
    return out;
}

} // namespace

QHash<QString, QVariantMap> KRDBaseCalendarViewController::dictionaryForEvents(const ObjectList& events) const
{
    // VQItemDictionaryForEvent gives none for an event without a context or a calendar.
    return fileDictionaries(events, [](const ObjectPtr& e) { return VQItemDictionaryForEvent(e); },
                            [this](const ObjectPtr& e) { return viewSpecificDictionaryForEvent(e); });
}

QHash<QString, QVariantMap> KRDBaseCalendarViewController::dictionaryForTasks(const ObjectList& tasks) const
{
    return fileDictionaries(tasks, [](const ObjectPtr& t) { return VQItemDictionaryForTask(t); },
                            [this](const ObjectPtr& t) { return viewSpecificDictionaryForTask(t); });
}

QHash<QString, QVariantMap> KRDBaseCalendarViewController::dictionaryForNotes(const ObjectList& notes) const
{
    return fileDictionaries(notes, [](const ObjectPtr& n) { return VQItemDictionaryForNote(n); },
                            [this](const ObjectPtr& n) { return viewSpecificDictionaryForNote(n); });
}

void KRDBaseCalendarViewController::_parseVQCalendarItems(const VQItemList& items, VQItemList* events, VQItemList* tasks)
{
    for (const auto& item : items) {
        if (!item)
            continue;
        if (item->calendarItemIsEvent()) {
            if (events)
                events->append(item);
        } else if (item->calendarItemIsTask()) {
            if (tasks)
                tasks->append(item);
        }
    }
}

// ---- filter ----

void KRDBaseCalendarViewController::setFilterController(KRDCalendarFilterController* filter)
{
    if (filter == m_filterController)
        return;
    m_filterController = filter;
    if (filter) {
        // These views filter events by calendar and never tasks.
        filter->setShowTaskFilter(false);
        filter->setShowEventFilter(true);
    }
}

// ---- the popover ----

bool KRDBaseCalendarViewController::isSummaryPopoverShowing() const
{
    return m_popover && qobject_cast<KRDisplaySummaryViewController*>(m_popover->contentViewController()) != nullptr;
}

KRPopover* KRDBaseCalendarViewController::makePopover(QWidget* view)
{
    auto* popover = new KRPopover(view ? view->window() : nullptr);
    popover->setBehavior(KRPopover::Behavior::Semitransient);
    popover->setShouldClose([this] { return popoverShouldClose(); });
    connect(popover, &KRPopover::didShow, this, &KRDBaseCalendarViewController::popoverDidShow);
    // Queued: a request made right after asking for the close is in the slot before the close
    // completes, as it would be after a close animation.
    connect(
        popover, &KRPopover::didClose, this,
        [this, closed = QPointer<KRPopover>(popover)] {
            // A dismissed summary is no longer m_popover; its close still runs the waiting request.
            if (!m_popover || closed == m_popover)
                popoverDidClose();
            if (closed)
                closed->deleteLater();
        },
        Qt::QueuedConnection);
    m_popover = popover;
    return popover;
}

void KRDBaseCalendarViewController::showSummaryViewForCorvaneID(const CorvaneIDPtr& id, const QRect& rect, QWidget* view,
                                                                 Qt::Edge preferredEdge)
{
    if (isEditorShowing())
        return;
    if (isSummaryPopoverShowing()) {
        dismissSummaryView();
        std::weak_ptr<bool> alive = m_alive;
        QPointer<QWidget> anchor = view;
        m_editorClosedHandler = [this, alive, id, rect, anchor, preferredEdge] {
            if (!alive.expired())
                showSummaryViewForCorvaneID(id, rect, anchor, preferredEdge);
        };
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
    // The edge only travels with a repeated request; summaries open on the right.
    popover->showRelativeToRect(rect, view, kMaxXEdge);
    if (summary->textView())
        summary->textView()->setFocus();
}

void KRDBaseCalendarViewController::dismissSummaryView()
{
    if (!isSummaryPopoverShowing())
        return;
    QPointer<KRPopover> popover = m_popover;
    m_popover = nullptr;
    popover->performClose();
}

void KRDBaseCalendarViewController::showPopoverForNewItemOfType(const QString& itemClass, QWidget* view, const QRect& rect,
                                                                Qt::Edge preferredEdge, TimeValue referenceTime, bool useExactTime)
{
    if (isEditorShowing() || isSummaryPopoverShowing()) {
        _closeEditorsIfNeeded();
        dismissSummaryView();
        std::weak_ptr<bool> alive = m_alive;
        QPointer<QWidget> anchor = view;
        m_editorClosedHandler = [this, alive, itemClass, anchor, rect, preferredEdge, referenceTime, useExactTime] {
            if (!alive.expired())
                showPopoverForNewItemOfType(itemClass, anchor, rect, preferredEdge, referenceTime, useExactTime);
        };
        return;
    }
    const TimeValue base = platform::isNoDate(referenceTime) ? m_firstDateInView : referenceTime;
    std::optional<KRDItemEditorKind> kind;
    if (classIsKindOf<KRCalEvent>(itemClass))
        kind = KRDItemEditorKind::Event;
    else if (classIsKindOf<KRCalTask>(itemClass))
        kind = KRDItemEditorKind::Task;
    if (!kind) {
        KR_LOG_WARN(QStringLiteral("No editor for new items of class %1").arg(itemClass));
        return;
    }
    KRPopover* popover = makePopover(view);
    m_editor = KRDItemEditors::makeEditor(*kind);
    m_editor->cancelEditor = [this] { cancelEditor(); };
    QTViewController* content = m_editor->viewController();
    content->view();
    popover->setContentViewController(content);
    if (*kind == KRDItemEditorKind::Event) {
        m_editor->setupEditorWithNewEvent(base, useExactTime);
    } else {
        const qint64 rule = integerSetting(KRDefaultKeys::KRTaskDefaultDates, kDefaultTaskDatesRule);
        m_editor->setupEditorWithNewTask(KRCalTask::DefaultTimeHandler(int(rule), base));
    }
    m_editor->refuseFirstResponder();
    popover->setContentSize(content->view()->sizeHint().expandedTo(QSize(280, 80)));
    popover->showRelativeToRect(rect, view, preferredEdge);
}

void KRDBaseCalendarViewController::openEventEditorFromView(QWidget* view)
{
    showPopoverForNewItemOfType(kEventClass, view, view ? view->rect() : QRect(), kMinYEdge, platform::noDateTime, false);
}

void KRDBaseCalendarViewController::openTaskEditorFromView(QWidget* view)
{
    showPopoverForNewItemOfType(kTaskClass, view, view ? view->rect() : QRect(), kMinYEdge, platform::noDateTime, false);
}

bool KRDBaseCalendarViewController::openEditorForItem(const CorvaneIDPtr& id, KRDItemEditorKind kind, QWidget* view, const QRect& rect,
                                                     Qt::Edge preferredEdge)
{
    if (!id)
        return false;
    if (isEditorShowing() || isSummaryPopoverShowing()) {
        _closeEditorsIfNeeded();
        dismissSummaryView();
        std::weak_ptr<bool> alive = m_alive;
        QPointer<QWidget> anchor = view;
        m_editorClosedHandler = [this, alive, id, kind, anchor, rect, preferredEdge] {
            if (!alive.expired())
                openEditorForItem(id, kind, anchor, rect, preferredEdge);
        };
        return true;
    }
    std::unique_ptr<KRDItemEditor> editor = KRDItemEditors::makeEditor(kind);
    QTViewController* content = editor->viewController();
    content->view();
    if (!editor->setupEditorWithItem(id)) {
        KR_LOG_WARN(QStringLiteral("The editor refused %1").arg(id->stringValue()));
        return false;
    }
    KRPopover* popover = makePopover(view);
    m_editor = std::move(editor);
    m_editor->cancelEditor = [this] { cancelEditor(); };
    popover->setContentViewController(content);
    m_editor->refuseFirstResponder();
    popover->setContentSize(content->view()->sizeHint().expandedTo(QSize(280, 80)));
    popover->showRelativeToRect(rect, view, preferredEdge);
    return true;
}

void KRDBaseCalendarViewController::_closeEditorsIfNeeded()
{
    if (isEditorShowing() && m_popover)
        m_popover->performClose();
}

void KRDBaseCalendarViewController::viewWillDisappear(bool animated)
{
    QTViewController::viewWillDisappear(animated);
    _closeEditorsIfNeeded();
}

bool KRDBaseCalendarViewController::popoverShouldClose()
{
    if (!m_editor)
        return true;
    if (m_editor->discardChanges())
        return true;
    if (m_editor->userCanceledEditor() && !m_editor->confirmCancelChangesIfNecessary())
        return false;
    return m_editor->saveEditorChanges();
}

void KRDBaseCalendarViewController::popoverDidShow()
{
    if (m_editor)
        m_editor->allowFirstResponder();
}

void KRDBaseCalendarViewController::popoverDidClose()
{
    if (m_editor)
        m_editor->removeAllSubEditors();
    if (m_popover) {
        m_popover->setContentViewController(nullptr);
        m_popover = nullptr;
    }
    m_editor.reset();
    emit popoverClosed();
    if (auto handler = std::exchange(m_editorClosedHandler, nullptr))
        handler();
}

void KRDBaseCalendarViewController::cancelEditor()
{
    if (QTNavigationController* nav = navigationController(); nav && nav->viewControllers().size() > 1) {
        nav->popViewControllerAnimated(true);
        return;
    }
    if (m_popover)
        m_popover->closeNow();
}
