// The controller's event side: the change road, fetches into temporary stores, the cached
// event window of the default store and the writes back to the system calendar.
#include "objectstore/ManagedObjectContext.h"
#include "systemcalendar/EventKitController.h"

#include "common/caches/KRCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "platform/time/Clock.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "systemcalendar/SystemCalendarItems.h"
#include "systemcalendar/SystemEvents.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

using namespace objectstore;
using platform::TimeValue;
using platform::eventstore::EKSpanFutureEvents;
using platform::eventstore::EKSpanThisEvent;
using platform::eventstore::EKSpanWholeSeries;
using platform::eventstore::EntityType;

namespace systemcalendar {

namespace {

#define EK_LOG(message) KR_LOG_AREA(KRLoggingEK, KRLogLevel::Info, message)
#define EK_VERBOSE(message) KR_LOG_AREA(KRLoggingEK, KRLogLevel::Verbose, message)

// Bound by reference, so no copy of the key is taken during static initialisation, when the string
// in the other translation unit may not be built yet.
const QString& kSearchOptionsKey = KRDefaultKeys::KRSearchViewOptions;

// Compares with the thread that owns the application object, so a QCoreApplication must exist
// before this is called.
bool calledOnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

QString dateText(TimeValue t) { return platform::isNoDate(t) ? QStringLiteral("(none)") : platform::toQDateTime(t).toString(Qt::ISODate); }

QStringList identifiersOf(const QList<Calendar>& calendars)
{
    QStringList out;
    for (const Calendar& c : calendars)
        out << c.calendarIdentifier;
    return out;
}

// An empty haystack is no match, whatever the needle. With a non-empty haystack an empty needle
// matches, because QString::contains() finds the empty string everywhere.
bool containsText(const QString& haystack, const QString& needle)
{
    if (haystack.isEmpty())
        return false;
    // Case and diacritics ignored: both sides decomposed, marks dropped.
    auto fold = [](const QString& s) {
        // NFD splits an accented letter into its base letter and a combining mark, and the mark is
        // then dropped. "Café" and "CAFE" both become "cafe" and match. Letters without a
        // decomposition, such as "ø", stay as they are and do not match "o".
        QString d = s.normalized(QString::NormalizationForm_D);
        d.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
        return d.toCaseFolded();
    };
    return fold(haystack).contains(fold(needle));
}

} // namespace

// ---------------------------------------------------------------- change road

void EventKitController::receivedEKUpdateNotification()
{
    EK_LOG(QStringLiteral("EventKit Refresh Notification"));
    // Reminders follow every notice directly; an update still running is superseded.
    if (m_updateCacheRunFirstTimeForReminders.load() && m_setupRefreshNotificationReminder.load())
        updateEKReminderCacheData();
    if (!m_updateCacheRunFirstTimeForEvents)
        return; // nothing has been mirrored since start-up yet
    if (m_setupRefreshNotification.load())
        startDelayedEKCacheUpdate(EKEventStoreChangedNotification);
}

// Gate in front of updateEKCacheData(). At most one timer is pending, so a burst of change notices
// ends in a single update. A call is dropped when one is already scheduled or the last fetch is
// too recent, and remembered when an update is still running.
void EventKitController::startDelayedEKCacheUpdate(const QString& reason)
{
    if (!enabledEvents())
        return;
    if (m_updateTimer) {
        EK_LOG(QStringLiteral("_startDelayedEKCacheUpdate called - but updateTime is already set.  Ignoring call."));
        return;
    }
    // Measured from the last fetch. A call that comes within kEKUpdateMinimumInterval, the limit
    // itself included, is dropped and sets no flag for later.
    const double elapsed = platform::currentTime() - m_lastEKFetchTime.load();
    EK_LOG(QStringLiteral("_startDelayedEKCacheUpdate called.  Time since last fetch: %1.   Notification: %2").arg(elapsed).arg(reason));
    if (elapsed <= kEKUpdateMinimumInterval)
        return;
    // No timer is started beside a running update. The flag keeps the request, and
    // runDeferredEventUpdate() turns it into a new call once the update has finished.
    if (cacheIsBeingUpdated()) {
        m_updateCacheOnFinishOfCacheUpdateForEvents = true;
        return;
    }
    m_updateTimer = std::make_unique<QTimer>();
    m_updateTimer->setSingleShot(true);
    // With m_useTimerForUpdate false the interval is 0 and the update runs on the next pass of the
    // event loop. updateEKCacheData() sets the flag, so later notices wait the full delay and are
    // gathered into one update.
    m_updateTimer->setInterval(m_useTimerForUpdate ? int(kEKUpdateDelaySeconds * 1000) : 0);
    connect(m_updateTimer.get(), &QTimer::timeout, this, [this] { updateEKCacheData(); });
    m_updateTimer->start();
}

void EventKitController::runDeferredEventUpdate()
{
    // Does nothing while an update is still running, so the flag survives for a later call.
    if (!m_updateCacheOnFinishOfCacheUpdateForEvents || cacheIsBeingUpdated())
        return;
    // Cleared before the restart, because startDelayedEKCacheUpdate() may set it again if another
    // update has begun in the meantime.
    m_updateCacheOnFinishOfCacheUpdateForEvents = false;
    startDelayedEKCacheUpdate(EKEventStoreChangedNotification);
}

void EventKitController::startCacheUpdate()
{
    EK_LOG(QStringLiteral("Call made to manually kick off EK Cache update"));
    startDelayedEKCacheUpdate(QString());
}

// Mirrors the system's calendars into the store, then throws away the cached event rows and their
// date window. Events are not refetched here: the next request finds no window and loads its range
// afresh. The notification goes out last, after the rows are gone.
void EventKitController::updateEKCacheData()
{
    // The timer is given up first, otherwise startDelayedEKCacheUpdate() would see it as pending
    // and ignore later notices.
    if (m_updateTimer) {
        m_updateTimer->disconnect();
        // Deleting the timer directly would destroy the sender while its own signal is being
        // delivered. deleteLater() leaves that to the event loop, and release() has already
        // emptied the member.
        m_updateTimer.release()->deleteLater(); // this may run inside its timeout
    }
    m_useTimerForUpdate = true;
    // Set before the checks below, so change notices are accepted from here on even when this call
    // has to be retried.
    m_updateCacheRunFirstTimeForEvents = true;
    m_updateCacheOnFinishOfCacheUpdateForEvents = false;
    if (!KRCalCalendarStore::persistentStoreIsOpen()) {
        KR_LOG_WARN(QStringLiteral("Call made to updateEKCacheData but the Persistent Store is closed.  Will try again in 5 seconds."));
        // The retry runs the whole method again, including the store check, and so repeats until
        // the store is open.
        QTimer::singleShot(kEKClosedStoreRetryMs, this, [this] { updateEKCacheData(); });
        return;
    }
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store || !enabledEvents())
        return;
    EK_LOG(QStringLiteral("Posting KREventKitUpdateNotification"));
    rowUpdate(store, allEventEKCalendars());
    // Cached rows may be stale now (moved, changed or deleted elsewhere): the next fetch reads
    // the system afresh. Dropped on the system-calendar queue, behind the window fetches.
    clearCacheDates();
    // The notice is posted from inside the queued block and then through the main queue, so
    // listeners that read again do not meet the stale rows. Posting it directly from here would
    // overtake the clearing.
    m_mainEventKitQueue->async([this] {
        clearCachedEventRows();
        platform::dispatch::mainQueue().async(
            [this] { platform::NotificationCenter::defaultCenter().post(KREventKitUpdateNotification, this); });
    });
}

// Deletes the mirrored event rows from the default store and forgets the cached window.
// updateEKCacheData() and clearCachedEventRowsForReset() run it on m_mainEventKitQueue, which puts
// it in order with the window fetches.
void EventKitController::clearCachedEventRows()
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    store->performBlockAndWait([](KRCalCalendarStore* blockStore) {
        blockStore->setName(QStringLiteral("clearCachedEKEvents"));
        blockStore->setTracksChangesForSync(false);
        const bool was = blockStore->isEventKitControllerOperation();
        // Marks the deletions as the controller's own bridge work while they are made and saved.
        // The earlier value is put back afterwards, so a surrounding bridge operation keeps its
        // mark.
        blockStore->setEventKitControllerOperation(true);
        int removed = 0;
        for (auto& row : blockStore->fetchObjects<KRCalEventEK>()) {
            if (row->externalIdentifier().isEmpty())
                continue; // not written to the system yet: the user's own
            blockStore->deleteObject(row);
            ++removed;
        }
        // The save is skipped when nothing was deleted.
        if (removed > 0)
            blockStore->saveChanges();
        blockStore->setEventKitControllerOperation(was);
    });
    // The callers have cleared the dates already, but a window fetch ahead of this block in the
    // queue may have set them again. Left standing, they would claim a range whose rows have just
    // been deleted.
    clearCacheDates();
}

void EventKitController::handleEKDictionaryDidGetUpdated()
{
    platform::NotificationCenter::defaultCenter().post(KREventKitUpdateNotification, this);
}

// ---------------------------------------------------------------- temporary-store fetches

void EventKitController::ensureCalendarsFilter()
{
    // Fills the filter only when it has never been set. A filter that is set but empty stays as it
    // is.
    if (!ekCalendarsFilter())
        updateEKCalendarsFilterWithEventKitCalendars(allEventEKCalendars());
}

// Works out which calendars a query may read. No value means every calendar, an empty list means
// none, and callers must tell the two apart: they stop on an empty list but pass a missing one on
// to the store. The caller name is used for the log only.
std::optional<QStringList> EventKitController::effectiveEKFilter(const std::optional<ObjectList>& calendars, const char* caller)
{
    ensureCalendarsFilter();
    QStringList result;
    if (!calendars) {
        // Without a request the starting point is every event calendar the system lists. The
        // global filter further down can still narrow it.
        const auto all = allEventEKCalendars();
        if (all.isEmpty())
            return std::nullopt; // the system listed nothing: the query covers every calendar
        result = identifiersOf(all);
    } else if (!calendars->empty()) {
        for (const auto& object : *calendars) {
            auto row = std::dynamic_pointer_cast<KRCalCalendarEK>(object);
            // Objects that are not system calendars are passed over silently. A calendar the
            // system no longer knows is logged and left out, and the remaining ones are still
            // used.
            if (!row)
                continue;
            if (!m_eventKitStore->calendarWithIdentifier(row->externalIdentifier())) {
                KR_LOG_WARN(QStringLiteral("%1 can't find ekCalendar: %2").arg(QLatin1String(caller), row->title()));
                continue;
            }
            result << row->externalIdentifier();
        }
    } else {
        KR_LOG_WARN(QStringLiteral("%1 is returning an empty array because the user has turned off all calendars in the calendar filter")
                        .arg(QLatin1String(caller)));
        return QStringList();
    }
    // The result is the intersection of request and global filter: asking for A and B with a
    // filter of B and C leaves B. An unset or empty filter restricts nothing.
    const auto filter = ekCalendarsFilter();
    if (filter && !filter->isEmpty()) {
        const QStringList allowed = identifiersOf(*filter);
        result.removeIf([&](const QString& id) { return !allowed.contains(id); });
    }
    // Reached with nothing left, for instance when none of the requested calendars exists any
    // more. The empty list is returned as it is, so the caller reads no events instead of all of
    // them.
    if (result.isEmpty())
        KR_LOG_WARN(QStringLiteral("%1 returning empty calendar filter.  The EKCalendar ids have possibly changed since the user set their "
                                   "'calendars to use' or the user has turned off all EK calendars in their filter.  Global Filter Count: "
                                   "%2, Calendars Count: %3")
                        .arg(QLatin1String(caller))
                        .arg(filter ? filter->size() : 0)
                        .arg(calendars ? int(calendars->size()) : 0));
    return result;
}

// Leaves out cancelled events and those the current user has declined. Another attendee's refusal
// does not hide an event.
bool EventKitController::includeEventInResults(const EKEvent& event)
{
    if (event.status == EKEventStatusCanceled)
        return false;
    for (const auto& p : event.attendees)
        if (p.isCurrentUser && p.participantStatus == EKParticipantStatusDeclined)
            return false;
    return true;
}

// Copies system events into new temporary rows of the given store, keeping their order. Pass
// filter as false when the caller has already chosen the events. The result can be shorter than
// the input, since an event whose row cannot be created is skipped.
ObjectList EventKitController::makeTemporaryObjects(const std::vector<EKEvent>& events, KRCalCalendarStore* store, bool filter)
{
    ObjectList out;
    out.reserve(events.size());
    for (const EKEvent& ev : events) {
        if (filter && !includeEventInResults(ev))
            continue;
        auto object = store->insertTemporaryObjectOfType<KRCalEventEK>();
        if (!object)
            continue;
        copyDataFromEkEvent(*object, ev);
        out.push_back(object);
    }
    return out;
}

// Synchronous fetch: it reads the system on the calling thread and fills the given store before
// returning. Bad arguments, an empty calendar list and a failed read all give an empty result;
// only the failed read is logged as an error.
ObjectList EventKitController::eventsWithStartDate(TimeValue start, TimeValue end, const std::optional<ObjectList>& calendars,
                                                   KRCalTemporaryCalendarStore* store)
{
    if (!enabledEvents() || !store || (calendars && calendars->empty()))
        return {};
    const auto effective = effectiveEKFilter(calendars, "eventsWithStartDate");
    if (effective && effective->isEmpty())
        return {};
    QString error;
    const auto events = m_eventKitStore->eventsMatching(start, end, effective, &error);
    if (!events) {
        KR_LOG_ERROR(QStringLiteral("EventKitController: reading system events failed: %1").arg(error));
        return {};
    }
    return makeTemporaryObjects(*events, store, true);
}

// Asynchronous counterpart of eventsWithStartDate(). The system is read and filtered on
// m_mainEventKitQueue, and the rows are created on the main queue, where finish is then called.
// The shared pointer keeps the temporary store alive until that has happened.
void EventKitController::fetchEventsWithStartDate(TimeValue start, TimeValue end, const std::optional<ObjectList>& calendars,
                                                  std::shared_ptr<KRCalTemporaryCalendarStore> store,
                                                  std::function<void(const ObjectList&)> finish)
{
    // On this early way out finish runs at once on the calling thread, before the method returns.
    // Callers must cope with both the immediate and the later call.
    if (!enabledEvents() || !store || (calendars && calendars->empty())) {
        EK_VERBOSE(enabledEvents() ? QStringLiteral("EK DEBUG: bailing out of fetch.") : QStringLiteral("EK DEBUG:  EK Events not enabled!"));
        finish({});
        return;
    }
    // Sets up a missing filter on the calling thread, before the work moves to the queue.
    ensureCalendarsFilter();
    m_mainEventKitQueue->async([this, start, end, calendars, store, finish = std::move(finish)] {
        const auto effective = effectiveEKFilter(calendars, "fetchEventsWithStartDate");
        if (effective && effective->isEmpty()) {
            EK_VERBOSE(QStringLiteral("EK DEBUG:  ekCalendarFilter is empty"));
            platform::dispatch::mainQueue().async([finish] { finish({}); });
            return;
        }
        QString error;
        // A failed read still leads to finish, with an empty list, so a caller waiting for the
        // answer is not left hanging.
        auto events = m_eventKitStore->eventsMatching(start, end, effective, &error);
        if (!events)
            KR_LOG_ERROR(QStringLiteral("EventKitController: reading system events failed: %1").arg(error));
        std::vector<EKEvent> kept;
        if (events) {
            EK_VERBOSE(QStringLiteral("EK DEBUG: Found %1 ek events").arg(events->size()));
            for (auto& ev : *events)
                if (includeEventInResults(ev))
                    kept.push_back(std::move(ev));
        }
        // Cancelled and declined events were removed on the queue, hence the false for the filter
        // argument.
        platform::dispatch::mainQueue().async([this, kept = std::move(kept), store, finish] {
            finish(makeTemporaryObjects(kept, store.get(), false));
        });
    });
}

// Chooses the lookup by the type name stored in the identifier. A null identifier or another type
// gives null.
ObjectPtr EventKitController::ekObjectWithIdentifier(const CorvaneIDPtr& identifier, KRCalTemporaryCalendarStore* store)
{
    if (!identifier)
        return nullptr;
    if (identifier->objectType() == QLatin1String("KRCalEventEK"))
        return ekEventWithIdentifier(identifier, store);
    if (identifier->objectType() == QLatin1String("KRCalCalendarEK"))
        return ekCalendarWithIdentifier(identifier, store);
    return nullptr; // reminders and reminder lists are not mirrored here
}

// Looks an event up by identifier and copies it into the temporary store. For a repeating or
// detached event the identifier alone does not name one occurrence, so the occurrence date is used
// as well.
std::shared_ptr<KRCalEventEK> EventKitController::ekEventWithIdentifier(const CorvaneIDPtr& identifier, KRCalTemporaryCalendarStore* store)
{
    if (!identifier || !store)
        return nullptr;
    auto item = m_eventKitStore->calendarItemWithIdentifier(identifier->safeIdentifier());
    if (!item)
        return nullptr;
    std::optional<EKEvent> found = item;
    if (item->hasRecurrenceRules() || item->isDetached) {
        // The item found above may stand for another date of the series. If the wanted occurrence
        // does not exist, null is returned; falling back to the found item would show the wrong
        // date.
        found = occurrenceOfSeries(*item, identifier->safeIdentifier(), identifier->occurrenceDate(), *m_eventKitStore);
        if (!found) {
            KR_LOG_ERROR(QStringLiteral("Tried to get an instance of a recurring ekEvent, but I couldn't find this instance: %1")
                             .arg(identifier->safeIdentifier()));
            return nullptr;
        }
    }
    auto object = store->insertTemporaryObjectOfType<KRCalEventEK>();
    if (!object)
        return nullptr;
    copyDataFromEkEvent(*object, *found);
    object->cacheRelatedData();
    return object;
}

// Finds a calendar by its identifier. If that fails it looks for a calendar with the same title in
// the same source, since the system may have given the calendar a new identifier.
std::shared_ptr<KRCalCalendarEK> EventKitController::ekCalendarWithIdentifier(const CorvaneIDPtr& identifier, KRCalTemporaryCalendarStore* store)
{
    if (!identifier || !store)
        return nullptr;
    auto calendar = m_eventKitStore->calendarWithIdentifier(identifier->safeIdentifier());
    if (!calendar) {
        KR_LOG_WARN(QStringLiteral("Couldn't find EK Calendar with identifider: %1").arg(identifier->safeIdentifier()));
        for (const Calendar& c : allEventEKCalendars()) {
            // Title and source must both match, because two accounts may each have a calendar with
            // the same title. The first match wins.
            if (c.title == identifier->title() && c.sourceIdentifier == identifier->secondaryEKIdentifier()) {
                KR_LOG_WARN(QStringLiteral("Was able to reconnect to missing EK Calendar.  This calendar appears to have changed its identifier "
                                           "from %1 to %2")
                                .arg(identifier->safeIdentifier(), c.calendarIdentifier));
                // Stores the new identifier in the ID object that was passed in, so the next
                // lookup with it succeeds directly.
                identifier->_ekIdentifierChangedToNewIdentifier(c.calendarIdentifier);
                calendar = c;
                break;
            }
        }
        if (!calendar)
            return nullptr;
    }
    auto row = store->insertTemporaryObjectOfType<KRCalCalendarEK>();
    if (!row)
        return nullptr;
    setEkCalendar(*row, *calendar);
    return row;
}

// Builds plain dictionaries instead of rows, and calls finish before returning. If the read fails,
// finish receives an empty list.
void EventKitController::fetchEventsReturningDictionaries(TimeValue start, TimeValue end, const QStringList& properties, KRCalCalendarStore* store,
                                                          const std::function<void(const QList<QVariantMap>&)>& finish)
{
    const auto filter = ekCalendarsFilter();
    const std::optional<QStringList> calendars = filter && !filter->isEmpty() ? std::optional(identifiersOf(*filter)) : std::nullopt;
    QList<QVariantMap> out;
    if (auto events = m_eventKitStore->eventsMatching(start, end, calendars))
        for (const EKEvent& ev : *events)
            out << dictionaryObjectForEvent(ev, properties, store);
    finish(out);
}

// Turns one event into a map keyed by the requested property names. The two tables translate a
// store property name into a key path, and eventValue reads that key path from the event.
// Identifier and object type are put in even if no property is asked for.
QVariantMap EventKitController::dictionaryObjectForEvent(const EKEvent& ev, const QStringList& properties, KRCalCalendarStore* store)
{
    // The tables are members shared by all calls. call_once fills them a single time even if the
    // first calls come from several threads, and they are only read afterwards.
    std::call_once(m_propertyMapsOnce, [this] {
        m_eventDictionaryProperties = {
            {QStringLiteral("alarmCountInternal"), QStringLiteral("hasAlarmsNumber")},
            {QStringLiteral("busyStatusInteger"), QStringLiteral("availabilityNumber")},
            {QStringLiteral("attendeeCountInternal"), QStringLiteral("hasAttendeesNumber")},
            {QStringLiteral("hasRecurrenceInternal"), QStringLiteral("hasRecurrenceRulesNumber")},
            {QStringLiteral("locationCountInternal"), QStringLiteral("hasLocationNumber")},
            {QStringLiteral("notesInfoCountInternal"), QStringLiteral("hasNotesNumber")},
            {QStringLiteral("endDateInternal"), QStringLiteral("endDate")},
            {QStringLiteral("startDateInternal"), QStringLiteral("startDate")},
            {QStringLiteral("title"), QStringLiteral("title")},
            {QStringLiteral("isAllDay"), QStringLiteral("isAllDayNumber")},
        };
        m_calendarDictionaryProperties = {
            {QStringLiteral("calendar.color"), QStringLiteral("calendarColor")},
            {QStringLiteral("calendar.title"), QStringLiteral("title")},
        };
    });
    auto eventValue = [&ev](const QString& keyPath) -> QVariant {
        if (keyPath == QLatin1String("hasAlarmsNumber"))
            return ev.hasAlarms();
        if (keyPath == QLatin1String("availabilityNumber"))
            return ev.availability;
        if (keyPath == QLatin1String("hasAttendeesNumber"))
            return ev.hasAttendees();
        if (keyPath == QLatin1String("hasRecurrenceRulesNumber"))
            return ev.hasRecurrenceRules();
        if (keyPath == QLatin1String("hasLocationNumber"))
            return !ev.location.isEmpty();
        if (keyPath == QLatin1String("hasNotesNumber"))
            return ev.hasNotes();
        if (keyPath == QLatin1String("endDate"))
            return ev.endDate;
        if (keyPath == QLatin1String("startDate"))
            return ev.startDate;
        // A null title counts as no value and is left out of the result, while an empty but
        // non-null title is kept.
        if (keyPath == QLatin1String("title"))
            return ev.title.isNull() ? QVariant() : QVariant(ev.title);
        if (keyPath == QLatin1String("isAllDayNumber"))
            return ev.isAllDay;
        return {};
    };
    QVariantMap out{{QStringLiteral("externalIdentifier"), safeIdentifierForEvent(ev, *m_eventKitStore)},
                    {QStringLiteral("objectType"), QStringLiteral("EKEvent")}};
    // Looked up when the first calendar property needs it, then reused for the other properties of
    // this event.
    std::optional<Calendar> calendar;
    for (const QString& name : properties) {
        QVariant value;
        if (name == QLatin1String("calendar.objectID")) {
            if (auto row = calendarDictionaryUsingStore(store).value(ev.calendarIdentifier))
                value = QVariant::fromValue(row->objectID());
        } else if (name == QLatin1String("rootItem.objectID")) {
            // Accepted but not answered: the key is left out without logging an error, unlike an
            // unknown name.
            continue;
        } else if (auto it = m_eventDictionaryProperties.constFind(name); it != m_eventDictionaryProperties.cend()) {
            value = eventValue(*it);
        } else if (auto cit = m_calendarDictionaryProperties.constFind(name); cit != m_calendarDictionaryProperties.cend()) {
            if (!calendar)
                calendar = m_eventKitStore->calendarWithIdentifier(ev.calendarIdentifier);
            if (calendar)
                value = *cit == QLatin1String("title") ? QVariant(calendar->title) : QVariant(platform::eventstore::calendarColor(*calendar));
        } else {
            KR_LOG_ERROR(QStringLiteral("Invalid property passed to EventKitController's fetchEventsWithSearchString:"
                                        "returnResultsAsDictionariesWithProperties:finishUsingBlock:  (%1)")
                             .arg(name));
            continue;
        }
        // An invalid value means the key is missing from the map. Readers must test for the key
        // and not expect a null entry.
        if (value.isValid())
            out.insert(name, value);
    }
    return out;
}

// Translates the search option into date ranges to query one after the other. Options 0 and 2 look
// far back, in steps of 365 days; 1 and 3 need a single range. An unknown option gives no range
// and so no results.
QList<QPair<TimeValue, TimeValue>> EventKitController::searchWindows(int dateRange, TimeValue now)
{
    constexpr int kYearDays = 365;
    QList<QPair<TimeValue, TimeValue>> out;
    // One below the no-date marker, so that the end still counts as a real date.
    const TimeValue future = platform::noDateTime - 1; // the distant future
    switch (dateRange) {
    case 0:
        out << qMakePair(NSDateExtensions::dateByAddingDays(now, -kYearDays), future);
        break;
    case 1:
        out << qMakePair(now, future);
        break;
    case 2:
        out << qMakePair(NSDateExtensions::dateByAddingDays(now, -kYearDays), now);
        break;
    case 3:
        out << qMakePair(NSDateExtensions::dateByAddingDays(now, -kYearDays), NSDateExtensions::dateByAddingDays(now, kYearDays));
        break;
    default:
        return out;
    }
    // Adds older years until there are kEKSearchYears ranges, the first one included. For option 2
    // the list begins with now-365 to now, followed by now-730 to now-365, and so on. The newest
    // range stays at the front.
    if (dateRange == 0 || dateRange == 2) {
        TimeValue d = out.first().first;
        for (int i = 1; i < kEKSearchYears; ++i) {
            const TimeValue from = NSDateExtensions::dateByAddingDays(d, -kYearDays);
            out << qMakePair(from, d);
            d = from;
        }
    }
    return out;
}

// Runs the predicate over the search ranges and hands over all matches in one call to finish, made
// before the method returns. The matches live in a store kept in a member, so they outlast this
// call.
void EventKitController::fetchEventsWithSearchPredicate(const EventPredicate& predicate, const std::function<void(const ObjectList&)>& finish)
{
    ObjectList results;
    results.reserve(100);
    // A new search invalidates the store of the previous one. Objects from the earlier result must
    // not be used after this point.
    if (m_temporaryObjectCalendarStore)
        m_temporaryObjectCalendarStore->invalidateStoreReference();
    m_temporaryObjectCalendarStore = KRCalTemporaryCalendarStore::TemporaryStore();
    if (!m_temporaryObjectCalendarStore) {
        finish(results);
        return;
    }
    // The results are still needed after finish returns, so the store must not invalidate itself.
    // clearTemporaryStore() or the next search ends its life.
    m_temporaryObjectCalendarStore->setAutomaticallyInvalidateStore(false);
    const QVariantMap options = KRDefaultKeys::sharedGroupDefaults().dictionaryForKey(kSearchOptionsKey);
    const int dateRange = options.value(QStringLiteral("DateRange"), 0).toInt();
    const auto filter = ekCalendarsFilter();
    const std::optional<QStringList> calendars = filter && !filter->isEmpty() ? std::optional(identifiersOf(*filter)) : std::nullopt;
    for (const auto& [from, to] : searchWindows(dateRange, platform::currentTime())) {
        const auto events = m_eventKitStore->eventsMatching(from, to, calendars);
        // A range that cannot be read is skipped, and the search goes on with the others.
        if (!events)
            continue;
        std::vector<EKEvent> collected;
        for (const EKEvent& ev : *events)
            if (predicate(ev))
                collected.push_back(ev);
        // Bridge operations: search results are never written back by a later save.
        for (auto& o : makeTemporaryObjects(collected, m_temporaryObjectCalendarStore.get(), false))
            results.push_back(o);
    }
    finish(results);
}

// Matches title or location, and the notes as well if the option is on. The option is read once
// here and captured by value with the text, so changing the setting does not affect a predicate
// already made.
EventKitController::EventPredicate EventKitController::ekPredicateForSearchString(const QString& text) const
{
    const bool comments =
        KRDefaultKeys::sharedGroupDefaults().dictionaryForKey(kSearchOptionsKey).value(QStringLiteral("Comments"), false).toBool();
    return [text, comments](const EKEvent& ev) {
        return containsText(ev.title, text) || containsText(ev.location, text) || (comments && ev.hasNotes() && containsText(ev.notes, text));
    };
}

// Ends the life of the last search result. It does no harm to call this without a search or twice
// in a row.
void EventKitController::clearTemporaryStore()
{
    if (m_temporaryObjectCalendarStore)
        m_temporaryObjectCalendarStore->invalidateStoreReference();
    m_temporaryObjectCalendarStore.reset();
}

// An event row counts as temporary when it belongs to a context other than the default store's.
// Without a default store every event row is temporary; other object types never are.
bool EventKitController::isEventKitTemporaryObject(const ObjectPtr& object)
{
    auto ek = std::dynamic_pointer_cast<KRCalEventEK>(object);
    if (!ek)
        return false;
    auto* defaultStore = KRCalCalendarStore::hasDefaultCalendarStore() ? KRCalCalendarStore::defaultCalendarStore() : nullptr;
    return !defaultStore || ek->managedObjectContext() != defaultStore->managedObjectContext();
}

// Gives the default store's row for an event held in a temporary store. A cached row is preferred;
// otherwise the event is read from the system again and copied into the default store.
std::shared_ptr<KRCalEventEK> EventKitController::eventKitObjectForTemporaryObject(const ObjectPtr& object)
{
    auto temporary = std::dynamic_pointer_cast<KRCalEventEK>(object);
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (!temporary || !store)
        return nullptr;
    // Identifier and occurrence time must both agree, since the occurrences of a series can share
    // one identifier.
    for (const auto& row : store->objectsForFetchRequest(store->cachedEKEventWithsafeExternalCalendarIdentifier(temporary->externalIdentifier())))
        if (auto ek = std::dynamic_pointer_cast<KRCalEventEK>(row); ek && ek->occurrenceTime() == temporary->occurrenceTime())
            return ek;
    auto source = ekEvent(*temporary);
    if (!source)
        return nullptr;
    // A bridge operation: the copy is not queued for writing back.
    auto row = store->insertTemporaryObjectOfType<KRCalEventEK>();
    if (!row)
        return nullptr;
    const bool was = store->isEventKitControllerOperation();
    store->setEventKitControllerOperation(true);
    copyDataFromEkEvent(*row, *source);
    row->cacheRelatedData();
    store->saveChanges();
    store->setEventKitControllerOperation(was);
    return row;
}

// ---------------------------------------------------------------- cached window

TimeValue EventKitController::minCacheDate() const
{
    std::lock_guard lock(m_cacheDateLock);
    return m_minCacheDate.value_or(platform::noDateTime);
}

TimeValue EventKitController::maxCacheDate() const
{
    std::lock_guard lock(m_cacheDateLock);
    return m_maxCacheDate.value_or(platform::noDateTime);
}

// Sets both ends of the cached window together, in memory and in the store's metadata. A no-date
// value removes that end. One lock covers both, so a reader checking the range under the same lock
// does not see a new start with an old end.
void EventKitController::setMinCacheDate(TimeValue min, TimeValue max)
{
    std::lock_guard lock(m_cacheDateLock);
    m_minCacheDate = platform::isNoDate(min) ? std::nullopt : std::optional(min);
    m_maxCacheDate = platform::isNoDate(max) ? std::nullopt : std::optional(max);
    QVariantMap metadata = KRCalCalendarStore::Metadata();
    // A missing end also removes its metadata key, otherwise an outdated date would stay there.
    auto put = [&](const QString& key, const std::optional<TimeValue>& t) {
        if (t)
            metadata.insert(key, platform::toQDateTime(*t));
        else
            metadata.remove(key);
    };
    put(CorvaneMDMinEKCacheDate, m_minCacheDate);
    put(CorvaneMDEKCacheDate, m_maxCacheDate);
    KRCalCalendarStore::SetMetadata(metadata);
}

void EventKitController::clearCacheDates()
{
    EK_VERBOSE(QStringLiteral("EventKitController: clearCacheDates"));
    std::lock_guard lock(m_cacheDateLock);
    m_minCacheDate.reset();
    m_maxCacheDate.reset();
    // The dates in memory are forgotten in any case. With the store closed, the metadata is left
    // untouched.
    if (!KRCalCalendarStore::persistentStoreIsOpen())
        return;
    QVariantMap metadata = KRCalCalendarStore::Metadata();
    // Metadata is written back only if at least one of the two keys was present, which saves a
    // write when the window was already empty.
    if (metadata.remove(CorvaneMDMinEKCacheDate) + metadata.remove(CorvaneMDEKCacheDate) > 0)
        KRCalCalendarStore::SetMetadata(metadata);
}

// True only if the whole range lies inside the window, limits included. Fetches that are still
// queued do not count here.
bool EventKitController::cacheContainsDataForRange(TimeValue start, TimeValue end) const
{
    std::lock_guard lock(m_cacheDateLock);
    return m_minCacheDate && m_maxCacheDate && *m_minCacheDate <= start && *m_maxCacheDate >= end;
}

// Like cacheContainsDataForRange(), but queued fetches count too, so the same range is not
// requested twice. The rows may not be there yet: a caller must still wait for m_mainEventKitQueue
// before reading.
bool EventKitController::cacheContainsOrWillContainDataForRange(TimeValue start, TimeValue end)
{
    std::lock_guard lock(m_activeFetchLock);
    if (cacheContainsDataForRange(start, end))
        return true;
    if (m_activeCacheFetches.isEmpty())
        return false;
    // Folds the queued ranges into one and then widens it by the cached window. With 10 to 20
    // cached and 21 to 30 queued, a request for 12 to 28 is covered although neither part holds it
    // alone. This relies on the parts adjoining, which updateCacheToIncludeDataFrom() sees to.
    TimeValue queuedStart = m_activeCacheFetches.first().first, queuedEnd = m_activeCacheFetches.first().second;
    for (const auto& [s, e] : m_activeCacheFetches) {
        queuedStart = std::min(queuedStart, s);
        queuedEnd = std::max(queuedEnd, e);
    }
    TimeValue lower = minCacheDate(), upper = maxCacheDate();
    if (platform::isNoDate(lower) || lower > queuedStart)
        lower = queuedStart;
    if (platform::isNoDate(upper) || upper < queuedEnd)
        upper = queuedEnd;
    return end <= upper && start >= lower;
}

// Queues what is missing so that the window grows to cover the requested range. The window is
// described by two dates only and cannot express a hole, so each extension has to start right next
// to what is cached or queued.
void EventKitController::updateCacheToIncludeDataFrom(TimeValue s, TimeValue e, KRCalCalendarStore* store)
{
    // Held across the whole decision, so that two callers cannot both see the range as missing.
    // cacheDataBetween() takes the same lock again on this thread, which requires a recursive
    // mutex.
    std::lock_guard lock(m_activeFetchLock);
    TimeValue min = minCacheDate(), max = maxCacheDate();
    const bool hasMin = !platform::isNoDate(min), hasMax = !platform::isNoDate(max);
    EK_VERBOSE(QStringLiteral("EK DEBUG: updateCache...  min/max cache range (%1 to %2)").arg(dateText(min), dateText(max)));
    // Queued fetches count as cached.
    bool queuedMin = false, queuedMax = false;
    // With 10 to 20 cached and 21 to 30 queued, min stays 10 and max becomes 30. A request up to
    // 40 then fetches only what follows 30.
    for (const auto& [qs, qe] : m_activeCacheFetches) {
        if (platform::isNoDate(min) || qs < min) {
            min = qs;
            queuedMin = true;
        }
        if (platform::isNoDate(max) || qe > max) {
            max = qe;
            queuedMax = true;
        }
    }
    const bool haveMin = hasMin || queuedMin, haveMax = hasMax || queuedMax;
    if (haveMin && haveMax) {
        if (min > s && max < e) {
            EK_VERBOSE(QStringLiteral("EventKitController Case 4 (new date range fully encompasses cache -- CACHE: %1 to %2  REQ: %3 to %4)")
                           .arg(dateText(min), dateText(max), dateText(s), dateText(e)));
            // Two fetches, one on each side. Taking the step as 1, a window of 10 to 20 and a
            // request for 5 to 25 give 5 to 9 and 21 to 25.
            cacheDataBetween(s, min - kEKCacheStep, store);
            cacheDataBetween(max + kEKCacheStep, e, store);
        } else if (s - max > kEKCacheStep || min - e > kEKCacheStep) {
            EK_VERBOSE(QStringLiteral("EventKitController Case 3 (request is totally outside cache -- CACHE: %1 to %2  REQ: %3 to %4)")
                           .arg(dateText(min), dateText(max), dateText(s), dateText(e)));
            // The window must not be left standing here. Fetching only the distant range would
            // stretch its dates over a gap that was never loaded, and events in that gap would
            // seem not to exist.
            if (s - max > kEKCacheResetGap || min - e > kEKCacheResetGap) {
                // Far away: start again rather than filling half a year of gap.
                clearCachedEventRowsForReset(store);
                cacheDataBetween(s, e, store);
            } else {
                // Moves the near edge of the request up to the window so the gap is loaded too.
                // Taking the step as 1, a window of 10 to 20 and a request for 30 to 40 give a
                // fetch of 21 to 40.
                if (s - max > kEKCacheStep)
                    s = max + kEKCacheStep;
                if (min - e > kEKCacheStep)
                    e = min - kEKCacheStep;
                cacheDataBetween(s, e, store);
            }
        } else if (min <= s && max < e) {
            EK_VERBOSE(QStringLiteral("EventKitController Case 1 (extending the cache forward)"));
            // The requested start is already covered, so loading begins one step after the
            // window's end. A request inside the window matches none of the branches and queues
            // nothing.
            cacheDataBetween(max + kEKCacheStep, e, store);
        } else if (min > s && max >= e) {
            EK_VERBOSE(QStringLiteral("EventKitController Case 2 (extending the cache backwards)"));
            cacheDataBetween(s, min - kEKCacheStep, store);
        }
        return;
    }
    EK_VERBOSE(QStringLiteral("EventKitController Case 4 (initializing cache with date range: %1 to %2)").arg(dateText(s), dateText(e)));
    // One end without the other does not describe a window. The rows and dates are dropped and the
    // request becomes the new window.
    if (haveMin != haveMax) {
        KR_LOG_ERROR(QStringLiteral("ERROR (EventKitController): either the min cache date or max cache date is set, but not both.  "
                                    "Re-initializing cache now."));
        clearCachedEventRowsForReset(store);
    }
    cacheDataBetween(s, e, store);
}

// Forgets the window and deletes the mirrored rows before a new start. Rows without an external
// identifier stay, as they have not reached the system yet.
void EventKitController::clearCachedEventRowsForReset(KRCalCalendarStore* store)
{
    clearCacheDates();
    if (store && store->isDefaultStore()) {
        // Queued ahead of the fetch that the caller adds next, so the old rows are gone before the
        // new ones arrive. The dates were cleared above at once, on the calling thread.
        m_mainEventKitQueue->async([this] { clearCachedEventRows(); });
        return;
    }
    if (!store)
        return;
    const bool was = store->isEventKitControllerOperation();
    store->setEventKitControllerOperation(true);
    for (auto& row : store->fetchObjects<KRCalEventEK>())
        if (!row->externalIdentifier().isEmpty())
            store->deleteObject(row);
    store->saveChanges();
    store->setEventKitControllerOperation(was);
}

// Registers a range as being fetched and loads it: on m_mainEventKitQueue for the default store,
// on the calling thread for any other store. For the default store the rows are therefore not
// there yet when this returns.
void EventKitController::cacheDataBetween(TimeValue start, TimeValue end, KRCalCalendarStore* store)
{
    if (!store)
        return;
    EK_VERBOSE(QStringLiteral("EK DEBUG: _cacheDataBetween: %1 and %2").arg(dateText(start), dateText(end)));
    {
        // Registered before the work is queued, so that a request arriving now counts the range as
        // covered. m_windowFetchLog keeps its entries until takeWindowFetchLog() collects them.
        std::lock_guard lock(m_activeFetchLock);
        m_activeCacheFetches << qMakePair(start, end);
        m_windowFetchLog << qMakePair(start, end);
    }
    if (store->isDefaultStore()) {
        m_mainEventKitQueue->async([this, start, end, store] {
            if (!enabledEvents()) {
                removeFirstActiveFetch(); // else the range would count as covered for good
                return;
            }
            // The empty block returns once the work already waiting on the update queue is done,
            // so the fetch does not run beside an earlier update.
            m_eventKitUpdateQueue->sync([] {});
            ensureCalendarsFilter();
            store->performBlockAndWait([&](KRCalCalendarStore* blockStore) {
                blockStore->setEventKitControllerOperation(true);
                windowFetchTask(start, end, blockStore);
            });
        });
        return;
    }
    // Another store fills on the calling thread; nothing here waits for a queue.
    ensureCalendarsFilter();
    const bool was = store->isEventKitControllerOperation();
    store->setEventKitControllerOperation(true);
    windowFetchTask(start, end, store);
    store->setEventKitControllerOperation(was);
}

// Takes the oldest entry, not a particular range. This presumes that fetches finish in the order
// in which they were registered.
void EventKitController::removeFirstActiveFetch()
{
    std::lock_guard lock(m_activeFetchLock);
    if (!m_activeCacheFetches.isEmpty())
        m_activeCacheFetches.removeFirst();
}

// Reads one range from the system, adds its events to the store and takes the range off the active
// list. cacheDataBetween() calls it with the store already marked as a bridge operation.
void EventKitController::windowFetchTask(TimeValue start, TimeValue end, KRCalCalendarStore* store)
{
    store->setName(kEKCacheDataStoreName);
    store->setTracksChangesForSync(false);
    const auto filter = ekCalendarsFilter();
    const std::optional<QStringList> calendars = filter && !filter->isEmpty() ? std::optional(identifiersOf(*filter)) : std::nullopt;
    QString error;
    auto events = m_eventKitStore->eventsMatching(start, end, calendars, &error);
    if (!events) {
        KR_LOG_ERROR(QStringLiteral("EventKitController: reading system events failed: %1").arg(error));
        // Going on with an empty list lets the steps below run, so the range leaves the active
        // list. The window is not widened, and a later request will try the range again.
        events.emplace();
    }
    // Read before processFetchedEKData() moves the window. An event reaching across its edge came
    // in with an earlier fetch, and a second insert would duplicate its row. With a window of 10
    // to 20 and a fetch of 21 to 30, an event from 18 to 22 is therefore dropped, while one from
    // 21 to 22 is kept.
    const TimeValue min = minCacheDate(), max = maxCacheDate();
    if (platform::isNoDate(min) && platform::isNoDate(max)) {
        rowUpdate(store, allEventEKCalendars());
    } else {
        // Only what lies outside the window: the rest is cached already.
        std::erase_if(*events, [&](const EKEvent& ev) { return !(ev.endDate < min || ev.startDate > max); });
    }
    EK_VERBOSE(QStringLiteral("processing events between %1 and %2 (cache is currently between %3 and %4)")
                   .arg(dateText(start), dateText(end), dateText(min), dateText(max)));
    processFetchedEKData(*events, store, start, end);
    // Comes after the window has been widened. The other way round, there would be a moment when
    // the loaded range is neither cached nor active, and another caller would fetch it again.
    removeFirstActiveFetch();
    removeCalendarCacheForStore(store);
    EK_VERBOSE(QStringLiteral("EK DEBUG: DONE _cacheDataBetween: %1 and %2").arg(dateText(start), dateText(end)));
}

// Inserts the events as rows, widens the window to take in the fetched range and saves. With an
// empty list it returns at once and leaves the window as it was.
void EventKitController::processFetchedEKData(const std::vector<EKEvent>& events, KRCalCalendarStore* store, TimeValue min, TimeValue max)
{
    if (events.empty() || !store)
        return;
    EK_LOG(QStringLiteral("Processing %1 Events").arg(events.size()));
    const bool was = store->isEventKitControllerOperation();
    store->setEventKitControllerOperation(true);
    for (const EKEvent& ev : events)
        if (auto row = store->insertNewObjectOfType<KRCalEventEK>())
            copyDataFromEkEvent(*row, ev);
    // Each end only moves outwards: a window of 10 to 20 and a fetch of 21 to 30 give 10 to 30.
    // The range is assumed to adjoin the window, since a gap between them would count as cached.
    const TimeValue currentMin = minCacheDate(), currentMax = maxCacheDate();
    const TimeValue newMin = (platform::isNoDate(currentMin) || min < currentMin) ? min : currentMin;
    const TimeValue newMax = (platform::isNoDate(currentMax) || max > currentMax) ? max : currentMax;
    setMinCacheDate(newMin, newMax);
    store->saveChanges();
    store->setEventKitControllerOperation(was);
}

// Builds the request for rows that touch the range, limits included: an event from 9:00 to 10:00
// is found when asking for 10:00 to 12:00. Missing dates or a missing store give null, which
// callers must check.
KRFetchRequestPtr EventKitController::ekEventFetchRequest(TimeValue start, TimeValue end, KRCalCalendarStore* store) const
{
    if (platform::isNoDate(start) || platform::isNoDate(end) || !store) {
        KR_LOG_ERROR(QStringLiteral("EventKitController: ekEventFetchRequestWithStartDate has nil start/end dates"));
        return nullptr;
    }
    auto request = std::make_shared<KRFetchRequest>(QStringLiteral("KRCalEventEK"));
    // All-day rows are compared with the floating form of the limits, timed rows with the limits
    // as given. Using one form for both would shift all-day events by the time zone at the edges
    // of the range.
    request->setPredicateFormat(QStringLiteral("(endDateInternal >= %@ AND startDateInternal <= %@ AND isAllDay == 0) OR "
                                               "(endDateInternal >= %@ AND startDateInternal <= %@ AND isAllDay == 1)"),
                                {start, end, floatingTimeFromTime(start), floatingTimeFromTime(end)});
    // Rows that have been added but not saved yet are to be found as well.
    request->setIncludesPendingChanges(true);
    request->setIncludesSubentities(false);
    return request;
}

// Returns the rows of a range at once, loading what is missing first and waiting for it. On the
// main thread with the default store it runs a local event loop, so other events can be handled
// before it returns; callers must not rely on unchanged state across the call.
ObjectList EventKitController::cachedEventsWithStartDate(TimeValue start, TimeValue end, KRCalCalendarStore* store)
{
    EK_VERBOSE(QStringLiteral("eventsWithStartDate: %1, endDate: %2").arg(dateText(start), dateText(end)));
    if (!enabledEvents() || !store)
        return {};
    if (!cacheContainsOrWillContainDataForRange(start, end))
        updateCacheToIncludeDataFrom(start, end, store);
    auto request = ekEventFetchRequest(start, end, store);
    if (!request)
        return {};
    if (store->isDefaultStore() && calledOnMainThread()) {
        // The queued fetches merge their rows on this thread: wait for them in a local loop.
        QEventLoop loop;
        bool drained = false;
        // A marker placed behind the fetches already queued. Its second hop through the main queue
        // puts it behind the merges they have posted there as well, so when it ends the loop their
        // rows can be read.
        m_mainEventKitQueue->async([&loop, &drained] {
            platform::dispatch::mainQueue().async([&loop, &drained] {
                drained = true;
                loop.quit();
            });
        });
        // quit() has no effect on a loop that has not started. The check keeps the loop from being
        // entered after the marker has already run, which would leave it waiting for good.
        if (!drained)
            loop.exec();
    } else {
        // Off the main thread it is enough to block until the queue has worked through what is
        // ahead. This must not be called from a block on that same queue, which would then wait
        // for itself.
        m_mainEventKitQueue->sync([] {});
    }
    return store->objectsForFetchRequest(request);
}

// Asynchronous form of cachedEventsWithStartDate() for the default store. finish is called on the
// main queue, except when the fetch cannot be made: then it gets an empty list immediately, on the
// calling thread.
void EventKitController::fetchCachedEventsWithStartDate(TimeValue start, TimeValue end, std::function<void(const ObjectList&)> finish)
{
    EK_VERBOSE(QStringLiteral("fetchEventsWithStartDate: %1, endDate: %2").arg(dateText(start), dateText(end)));
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (!enabledEvents() || !store) {
        finish({});
        return;
    }
    auto request = ekEventFetchRequest(start, end, store);
    if (!request) {
        finish({});
        return;
    }
    // The rows are read when this runs, not now, so it sees what the queued fetches have added by
    // then.
    auto read = [store, request, finish = std::move(finish)] { finish(store->objectsForFetchRequest(request)); };
    if (cacheContainsDataForRange(start, end)) {
        platform::dispatch::mainQueue().async(std::move(read));
        return;
    }
    // If the range is already on its way nothing new is queued. The read still goes behind the
    // pending fetch and so finds its rows.
    if (!cacheContainsOrWillContainDataForRange(start, end))
        updateCacheToIncludeDataFrom(start, end, store);
    m_mainEventKitQueue->async([read = std::move(read)]() mutable { platform::dispatch::mainQueue().async(std::move(read)); });
}

// Tells whether a request lies so far from the window that updateCacheToIncludeDataFrom() would
// drop it and start again; the gap test is the same. Without a window there is nothing to drop,
// and the answer is false. Queued fetches are not considered.
bool EventKitController::cacheRefreshWouldBeRequiredToFetchDatesFrom(TimeValue start, TimeValue end) const
{
    const TimeValue min = minCacheDate(), max = maxCacheDate();
    if (platform::isNoDate(min) || platform::isNoDate(max))
        return false;
    return start - max > kEKCacheResetGap || min - end > kEKCacheResetGap;
}

// Hands over the log and empties it in one step under the lock, so a range is reported once.
QList<QPair<TimeValue, TimeValue>> EventKitController::takeWindowFetchLog()
{
    std::lock_guard lock(m_activeFetchLock);
    return std::exchange(m_windowFetchLog, {});
}

int EventKitController::activeCacheFetchCount() const
{
    std::lock_guard lock(m_activeFetchLock);
    return int(m_activeCacheFetches.size());
}

// ---------------------------------------------------------------- writing back

int EventKitController::ekSpanForCalSpan(int storeSpan)
{
    // Store spans 1 and 2 both become future events; anything else touches the one occurrence.
    // Writes go through systemSpanFor(), which treats 2 separately.
    return (storeSpan == 1 || storeSpan == 2) ? EKSpanFutureEvents : EKSpanThisEvent;
}

namespace {
// Span 2 is the whole series: written through the series' master, whichever occurrence it is.
int systemSpanFor(int storeSpan) { return storeSpan == 2 ? EKSpanWholeSeries : EventKitController::ekSpanForCalSpan(storeSpan); }

Error refusal(const QString& message) { return Error(EKErrorWriteRefused, message, KREventKitErrorDomain); }
} // namespace

// Writes new rows to the system calendar without committing them; commitBatch() does that for the
// whole batch. A failed event does not stop the others, and the first failure is the one returned.
Error EventKitController::insertObjectsIntoEKStore(const ObjectList& objects)
{
    Error first;
    for (const auto& object : objects) {
        EK_VERBOSE(QStringLiteral("Inserting EK Item: %1").arg(object->objectID().uriString()));
        if (auto event = std::dynamic_pointer_cast<KRCalEventEK>(object)) {
            QString error;
            if (!saveChangesToEKStore(*event, *m_eventKitStore, EKSpanFutureEvents, false, &error) && !first)
                first = refusal(QStringLiteral("\"%1\" could not be written to the system calendar: %2").arg(event->title(), error));
        } else if (auto calendar = std::dynamic_pointer_cast<KRCalCalendarEK>(object)) {
            saveChangesToEKStore(*calendar, *m_eventKitStore, false);
            forgetRowStates(); // the row now holds values the system may refuse
        }
    }
    return first;
}

// Commits immediately, unlike the event writes, which wait for commitBatch().
Error EventKitController::updateCalendar(KRCalCalendarEK& calendar)
{
    QString error;
    const bool saved = saveChangesToEKStore(calendar, *m_eventKitStore, true, &error);
    forgetRowStates(); // the next row update reads what the system kept
    if (saved)
        return {};
    return refusal(QStringLiteral("\"%1\" could not be written to the system calendar: %2").arg(calendar.title(), error));
}

// Stages a change to an event for the given span. On failure it returns false and fills errorOut
// if the caller passed one.
bool EventKitController::updateEvent(KRCalEventEK& event, int storeSpan, Error* errorOut)
{
    QString error;
    if (saveChangesToEKStore(event, *m_eventKitStore, systemSpanFor(storeSpan), false, &error))
        return true;
    if (errorOut)
        *errorOut = refusal(QStringLiteral("\"%1\" could not be written to the system calendar: %2").arg(event.title(), error));
    return false;
}

// Stages the removal of an event. An event the system does not know is left alone without an
// error, and a refused removal is logged but not reported to the caller.
void EventKitController::deleteEvent(KRCalEventEK& event, int storeSpan)
{
    const QString identifier = event.externalIdentifier();
    auto system = ekEvent(event);
    if (!system)
        return;
    QString error;
    // The extra data kept under this identifier is dropped only after the system has accepted the
    // removal, so a refused one leaves it in place.
    if (m_eventKitStore->removeEvent(*system, systemSpanFor(storeSpan), false, &error)) {
        if (!identifier.isEmpty())
            KRCache::eventKitExtraDataCache().removeObjectForKey(identifier);
    } else {
        KR_LOG_ERROR(QStringLiteral("EventKitController: %1 delete failed: %2").arg(event.title(), error));
    }
}

// Commits the changes staged by the insert, update and delete methods. A refusal appears here even
// if each single write succeeded, so the returned error must be checked.
Error EventKitController::commitBatch()
{
    QString error;
    if (m_eventKitStore->commit(&error))
        return {};
    KR_LOG_ERROR(QStringLiteral("EventKit Commit went awry:  %1").arg(error));
    return Error(EKErrorCommitFailed, QStringLiteral("The system calendar refused a change: %1").arg(error), KREventKitErrorDomain);
}

void EventKitController::refreshSourcesIfNecessary()
{
    if (!enabledEvents() || !KRCalCalendarStore::persistentStoreIsOpen())
        return;
    m_mainEventKitQueue->async([this] {
        // The time of the last refresh is checked and set inside the queued block, so requests
        // queued close together are held back by the first one. A value of 0 means there has been
        // no refresh yet, and the interval is then ignored.
        const TimeValue now = platform::currentTime();
        if (m_lastEventSourceRefresh != 0 && now - m_lastEventSourceRefresh <= kEKSourceRefreshInterval)
            return;
        EK_LOG(QStringLiteral("EventKit: Refreshing Sources (events)"));
        m_lastEventSourceRefresh = now;
        m_eventKitStore->refreshSourcesIfNecessary();
    });
}

void EventKitController::resetStoreAndClearCache(const platform::Notification& notification)
{
    // A notification carrying this flag is ignored, and neither store is refreshed.
    if (notification.userInfo.value(ReloadAllOfType).toBool())
        return;
    refreshEventKitStore();
    refreshEventKitReminderStore();
}

} // namespace systemcalendar
