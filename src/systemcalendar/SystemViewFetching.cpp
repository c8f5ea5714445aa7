/*
 * Turns system events, reminders and calendars into the values that views read. The look-ups
 * resolve a CorvaneID against one of the controller's two stores, and corvaneIDForEvent goes the
 * other way, so that an event can be named and later found again. The fetch operation reads a
 * window of events, narrows it by text, drops the excluded ones, then counts them or converts each
 * into a system value and a view event. Its results and the installed copy builder are each
 * guarded by a mutex, since one thread may set them while another reads.
 */
#include "systemcalendar/SystemViewFetching.h"

#include "common/logging/KRLog.h"
#include "store/KRCalCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "systemcalendar/SystemEvents.h"
#include "systemcalendar/SystemReminders.h"

#include <QRegularExpression>

#include <mutex>

using platform::TimeValue;
using platform::eventstore::Calendar;
using platform::eventstore::EntityType;

namespace systemcalendar {

namespace {

EventStore& events() { return EventKitController::defaultController().eventKitStore(); }
EventStore& reminders() { return EventKitController::defaultController().eventKitReminderStore(); }

// Case and diacritics ignored.
QString folded(const QString& s)
{
    // Decomposition splits an accented letter into its base and a combining mark, which the next
    // line can then drop: "Café" ends as "cafe". Without it the precomposed letter would keep its
    // accent.
    QString d = s.normalized(QString::NormalizationForm_D);
    d.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    return d.toCaseFolded();
}

std::mutex g_copyBuilderMutex;
SystemViewCopyBuilder g_copyBuilder; // guarded by g_copyBuilderMutex

SystemViewCopyBuilder currentCopyBuilder()
{
    // Returns a copy, so the lock is not held while a builder runs, and installing another one
    // does not disturb a caller that already has its own.
    std::lock_guard lock(g_copyBuilderMutex);
    return g_copyBuilder;
}

} // namespace

void setSystemViewCopyBuilder(SystemViewCopyBuilder builder)
{
    std::lock_guard lock(g_copyBuilderMutex);
    g_copyBuilder = std::move(builder);
}

// ---- look-ups by identifier ----

std::optional<EKEvent> ekEventWithIdentifier(const CorvaneIDPtr& identifier)
{
    if (!identifier || identifier->safeIdentifier().isEmpty())
        return std::nullopt;
    auto item = events().calendarItemWithIdentifier(identifier->safeIdentifier());
    // A single event, or no event at all, is returned as it stands. Series and detached
    // occurrences go on, because the safe identifier alone does not say which occurrence is meant.
    if (!item || !(item->hasRecurrenceRules() || item->isDetached))
        return item;
    if (auto found = occurrenceOfSeries(*item, identifier->safeIdentifier(), identifier->occurrenceDate(), events()))
        return found;
    KR_LOG_ERROR(QStringLiteral("Tried to get an instance of a recurring ekEvent, but I couldn't find this instance: %1").arg(identifier->stringValue()));
    return std::nullopt;
}

std::optional<EKReminder> ekReminderWithIdentifier(const CorvaneIDPtr& identifier)
{
    if (!identifier || identifier->safeIdentifier().isEmpty())
        return std::nullopt;
    // Item identifiers and external identifiers are both the UID here: one look-up serves.
    auto found = reminders().reminderWithIdentifier(identifier->safeIdentifier());
    // A miss is logged but still returned as nullopt, so callers must test the result.
    if (!found)
        KR_LOG_WARN(QStringLiteral("EKReminderForCorvaneID: will be returning a nil returnTask!  Identifier: %1").arg(identifier->safeIdentifier()));
    return found;
}

std::optional<Calendar> ekProjectWithIdentifier(const CorvaneIDPtr& identifier)
{
    if (!identifier)
        return std::nullopt;
    auto list = reminders().calendarWithIdentifier(identifier->safeIdentifier());
    // An identifier that names an event calendar counts as not found here.
    return list && list->entityType == EntityType::Reminder ? list : std::nullopt;
}

std::optional<Calendar> ekCalendarWithIdentifier(const CorvaneIDPtr& identifier)
{
    if (!identifier)
        return std::nullopt;
    auto calendar = events().calendarWithIdentifier(identifier->safeIdentifier());
    if (calendar && calendar->entityType == EntityType::Event)
        return calendar;
    KR_LOG_WARN(QStringLiteral("Couldn't find EK Calendar with identifider: %1").arg(identifier->safeIdentifier()));
    // The identifier no longer leads to an event calendar, so title and account must both match
    // instead. The first match wins when an account has two calendars of the same title.
    for (const Calendar& c : events().calendarsForEntityType(EntityType::Event)) {
        if (c.title == identifier->title() && c.sourceIdentifier == identifier->secondaryEKIdentifier()) {
            KR_LOG_WARN(QStringLiteral("Was able to reconnect to missing EK Calendar.  This calendar appears to have changed its identifier from %1 to %2")
                            .arg(identifier->safeIdentifier(), c.calendarIdentifier));
            // Changes the caller's own CorvaneID, so the next look-up with that object succeeds
            // directly. The warning above has to come first, as it still prints the old
            // identifier.
            identifier->setSafeIdentifier(c.calendarIdentifier);
            return c;
        }
    }
    return std::nullopt;
}

CorvaneIDPtr corvaneIDForEvent(const EKEvent& event)
{
    auto id = std::make_shared<CorvaneID>();
    id->setObjectType(QStringLiteral("KRCalEventEK"));
    id->setSafeIdentifier(safeIdentifierForEvent(event, events()));
    if (auto calendar = events().calendarWithIdentifier(event.calendarIdentifier))
        id->setCalendarSource(calendar->sourceType);
    id->setSecondaryEKIdentifier(event.calendarIdentifier);
    // Series and detached occurrences need a date for ekEventWithIdentifier to find them again.
    // The start date stands in when the system gives no occurrence date.
    if (event.hasRecurrenceRules() || event.isDetached)
        id->setOccurrenceDate(platform::isNoDate(event.occurrenceDate) ? event.startDate : event.occurrenceDate);
    return id;
}

std::shared_ptr<const KRViewEvent> viewEventForEvent(const EKEvent& event)
{
    auto view = std::make_shared<KRViewEvent>();
    view->corvaneID = corvaneIDForEvent(event)->stringValue();
    view->startTime = event.startDate;
    view->endTime = event.endDate;
    view->duration = event.endDate - event.startDate;
    view->isAllDay = event.isAllDay;
    // The system expanded the series already: each value is one occurrence.
    return view;
}

// ---- values for the view copies ----

KRSystemCalendar systemCalendarValue(const Calendar& calendar)
{
    KRSystemCalendar out;
    out.calendarIdentifier = calendar.calendarIdentifier;
    out.title = calendar.title;
    out.color = platform::eventstore::calendarColor(calendar);
    out.sourceType = calendar.sourceType;
    out.sourceIdentifier = calendar.sourceIdentifier;
    out.allowsContentModifications = calendar.allowsContentModifications;
    // Birthday calendars are told apart by this type; calendars of other sources get 0.
    out.type = calendar.sourceType == platform::eventstore::SourceTypeBirthdays ? kSystemBirthdayCalendarType : 0;
    return out;
}

namespace {

KRSystemParticipant participantValue(const EKParticipant& p) { return KRSystemParticipant{p.type, p.url, p.name}; }

KRSystemAlarm alarmValue(const EKAlarm& a)
{
    KRSystemAlarm out;
    out.relativeOffset = a.relativeOffset;
    out.absoluteTime = a.absoluteDate;
    out.proximity = a.proximity;
    // A missing latitude or longitude becomes 0, so readers of the value can't tell it from a real
    // coordinate of 0. An alarm without a place leaves structuredLocation untouched.
    if (a.structuredLocation)
        out.structuredLocation = KRSystemStructuredLocation{a.structuredLocation->title, a.structuredLocation->latitude.value_or(0),
                                                            a.structuredLocation->longitude.value_or(0), a.structuredLocation->radius};
    return out;
}

} // namespace

KRSystemEvent systemEventValue(const EKEvent& event)
{
    KRSystemEvent out;
    out.eventIdentifier = event.eventIdentifier;
    out.safeIdentifier = safeIdentifierForEvent(event, events());
    // When the store no longer lists the calendar, just its identifier is kept and the other
    // calendar fields stay at their defaults.
    if (auto calendar = events().calendarWithIdentifier(event.calendarIdentifier))
        out.calendar = systemCalendarValue(*calendar);
    else
        out.calendar.calendarIdentifier = event.calendarIdentifier;
    out.isDetached = event.isDetached;
    // The same fallback as in corvaneIDForEvent, but applied to single events too, so a single
    // event without an occurrence date carries its start here.
    out.occurrenceTime = platform::isNoDate(event.occurrenceDate) ? event.startDate : event.occurrenceDate;
    out.title = event.title;
    out.lastModifiedTime = event.lastModifiedDate;
    out.allDay = event.isAllDay;
    out.startTime = event.startDate;
    out.endTime = event.endDate;
    out.notes = event.notes;
    out.timeZone = event.timeZone;
    out.status = event.status;
    out.availability = event.availability;
    out.location = event.location;
    for (const EKParticipant& p : event.attendees)
        out.attendees.push_back(participantValue(p));
    for (const EKAlarm& a : event.alarms)
        out.alarms.push_back(alarmValue(a));
    out.recurrenceRules.assign(event.recurrenceRules.begin(), event.recurrenceRules.end());
    if (event.organizer)
        out.organizer = participantValue(*event.organizer);
    return out;
}

// ---- the fetch operation ----

std::optional<VQObjectList> KREKEventFetchOperation::fetchedVQObjects() const
{
    std::lock_guard lock(m_mutex);
    return m_objects;
}

std::optional<std::vector<KRSystemEvent>> KREKEventFetchOperation::fetchedSystemEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_systemEvents;
}

qint64 KREKEventFetchOperation::fetchedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

void KREKEventFetchOperation::setEmpty()
{
    // Sets empty lists rather than leaving them unset: a reader can tell "nothing found" from a
    // fetch that was cancelled early and has no lists.
    std::lock_guard lock(m_mutex);
    m_objects = VQObjectList();
    m_systemEvents = std::vector<KRSystemEvent>();
    m_count = 0;
}

std::vector<EKEvent> KREKEventFetchOperation::_filteredEKEventsWithTextSearchFromArray(const std::vector<EKEvent>& list) const
{
    const QString text = searchString;
    // Anchored, so the pattern has to cover the whole title or location and not just a part of it.
    // The option lets a dot match line breaks, which a location of several lines may hold.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(folded(KRCalCalendarStore::RegExForSearchString(text))),
                                     QRegularExpression::DotMatchesEverythingOption);
    // Notes are searched for the plain text, so characters with a meaning in patterns count as
    // themselves there.
    const QString needle = folded(text);
    // An empty field is never a match, even if the pattern would accept an empty string.
    auto matches = [&](const QString& s) { return !s.isEmpty() && pattern.match(folded(s)).hasMatch(); };
    std::vector<EKEvent> kept;
    for (const EKEvent& ev : list)
        if (matches(ev.title) || matches(ev.location) || (searchComments && ev.hasNotes() && folded(ev.notes).contains(needle)))
            kept.push_back(ev);
    return kept;
}

void KREKEventFetchOperation::main()
{
    // Returning here leaves both lists unset and the count at 0.
    if (isCancelled())
        return;
    auto& controller = EventKitController::defaultController();
    // Phase 1: inputs that can give nothing.
    if (!controller.enabledEvents() || (calendars && calendars->empty()) || platform::isNoDate(startDate) || platform::isNoDate(endDate)) {
        setEmpty();
        return;
    }
    const auto filter = controller.effectiveEKFilter(calendars, "KREKEventFetchOperation");
    // An empty filter leaves no calendar to ask, so the query is spared. An absent filter is a
    // different case and is passed on to the store as it is.
    if (filter && filter->isEmpty()) {
        setEmpty();
        return;
    }
    // Phase 2: the system's events of the window.
    QString error;
    auto found = controller.eventKitStore().eventsMatching(startDate, endDate, filter, &error);
    // Tested before the error, so a cancelled fetch logs nothing and leaves its results unset.
    if (isCancelled())
        return;
    // A failed read looks like an empty window to the caller; the log alone tells them apart.
    if (!found) {
        KR_LOG_WARN(QStringLiteral("The system events could not be read for a view fetch: %1").arg(error));
        setEmpty();
        return;
    }
    std::vector<EKEvent> list = std::move(*found);
    if (!searchString.isEmpty())
        list = _filteredEKEventsWithTextSearchFromArray(list);
    // Phase 3: counted or converted, cancelled events and declined invitations left out.
    if (onlyReturnCount) {
        // Counts after the text search and with the same test as the conversion below, so both
        // modes agree on the number. The lists stay unset in this mode.
        const qint64 count = std::count_if(list.begin(), list.end(), &EventKitController::includeEventInResults);
        std::lock_guard lock(m_mutex);
        m_count = count;
        return;
    }
    VQObjectList objects;
    std::vector<KRSystemEvent> values;
    // Taken once, so that all events of one fetch go through the same builder.
    const SystemViewCopyBuilder copyBuilder = currentCopyBuilder();
    if (!isCancelled())
        for (const EKEvent& ev : list)
            if (EventKitController::includeEventInResults(ev)) {
                // The value is added first because the builder reads it through values.back(). One
                // value and one view event per kept event keep the two lists parallel by index.
                values.push_back(systemEventValue(ev));
                if (copyBuilder) {
                    // viewEventForEvent returns a const object, so it is copied to let viewObject
                    // be set before the event is published.
                    auto view = std::make_shared<KRViewEvent>(*viewEventForEvent(ev));
                    view->viewObject = copyBuilder(values.back());
                    objects.push_back(std::move(view));
                } else {
                    objects.push_back(viewEventForEvent(ev));
                }
            }
    // The lock is taken only after the conversion, so the getters don't wait for it. A cancel seen
    // just before the loop still arrives here and publishes empty lists.
    std::lock_guard lock(m_mutex);
    m_count = qint64(objects.size());
    m_objects = std::move(objects);
    m_systemEvents = std::move(values);
}

} // namespace systemcalendar
