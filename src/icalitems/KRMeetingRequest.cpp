/*
 * Builds the iCalendar text of invitations, cancellations, replies and calendar exports, and the
 * subject, body and recipients of the mail that carries it. icsStringForType stores the request
 * type, starts a new calendar and runs addEvent for the events; addEvent appends a VEVENT and
 * records the time zones it used. The VTIMEZONEs are added after that, because the earliest start
 * per zone is known only once the events have been through. Subject, body and recipients depend on
 * the stored request type, so it has to be set before they are asked for. Writing an event can
 * give its series a meeting UID, which changes the stored object.
 */
#include "icalitems/KRMeetingRequest.h"

#include "icalitems/ICSImportError.h"
#include "icalitems/ICSReaders.h"

#include "common/date/DateFormatterCache.h"
#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "platform/time/TimeValue.h"
#include "recurrence/KRRecurringEventExpander.h"
#include "recurrence/ZoneClock.h"

#include <QLocale>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

using platform::TimeValue;
using namespace icsproperties;

namespace {

constexpr double kDay = 86400.0;

// Gives the series of an exception or occurrence, and the event itself when it is neither or has
// lost its root. The result is therefore null only for a null event.
std::shared_ptr<KRCalEvent> rootOf(const std::shared_ptr<KRCalEvent>& event)
{
    if (auto ex = std::dynamic_pointer_cast<KRCalEventException>(event))
        if (auto r = ex->exceptionRoot())
            return r;
    if (auto occ = std::dynamic_pointer_cast<KRCalEventOccurrence>(event))
        if (auto r = occ->occurrenceRoot())
            return r;
    return event;
}

// The first usable zone of the names given, else the local zone.
ICZone firstZone(std::initializer_list<QString> names)
{
    // The order of the names is the order of preference; a name that does not resolve is passed
    // over like an empty one.
    for (const QString& n : names)
        if (!n.isEmpty())
            if (ICZone z = iczone::zoneWithName(n))
                return z;
    return iczone::local();
}

// The day after the last day of an all-day event, from its GMT copy (same wall clock in GMT).
ICDatePtr allDayEnd(TimeValue endInternal)
{
    // DTEND of an all-day event is exclusive, hence the extra day. An end at second 86399 lies in
    // day 0 and gives 2 January 1970; an end at exactly 86400 already lies in day 1 and gives 3
    // January. Rounding down, not toward zero, keeps this right before 1970: second -1 is day -1
    // and gives 1 January.
    const double day = std::floor(platform::toUnixSeconds(endInternal) / kDay);
    return ICDate::dateWithDate(platform::fromUnixSeconds((day + 1) * kDay), iczone::gmt(), true);
}

QString mailFormat(const QString& key, const QStringList& args)
{
    return fillFormat(localized(key), args);
}

// Fills in address and name; role, status and RSVP are left to the callers, since a reply and an
// invitation need different ones. The address doubles as the name when there is none.
std::shared_ptr<ICAttendee> attendeeFor(const KRCalAttendee& a)
{
    auto ic = ICAttendee::initWithEmailAddress(a.email());
    ic->commonName = a.commonName().isEmpty() ? a.email() : a.commonName();
    return ic;
}

// A series that starts in an hour its zone skipped says that wall clock again: the zone places the
// start where it is, and readers keep the later occurrences at that time of day.
void keepSkippedStartWallClock(ICDate& date, const KRCalRecurrenceRule& rule, TimeValue start)
{
    const QString wallClock = rule.startWallClock();
    if (wallClock.isEmpty())
        return;
    const krrecurrence::ZoneClock& clock = krrecurrence::clockOfRule(rule);
    // The kept wall clock stays on the start's day; a start moved since leaves it unused.
    const double kept = krrecurrence::seriesStartLocal(clock, wallClock, start).secondsOfDay;
    // Equal times of day mean the start was not pushed out of a skipped hour, so the date already
    // says the right thing.
    if (kept == clock.toLocal(start).secondsOfDay)
        return;
    // Only the time fields change, the day stays. With a kept 02:30 in an hour skipped from 02:00
    // to 03:00, kept is 9000: 9000 / 3600 gives hour 2, 9000 / 60 % 60 gives minute 30, and the
    // seconds are 0.
    const int seconds = int(kept);
    date.dateTime.hour = seconds / 3600;
    date.dateTime.minute = seconds / 60 % 60;
    date.dateTime.second = seconds % 60;
}

} // namespace

// Rebuilds the zone from the VTIMEZONE text stored with the rule. Null means there is no such
// text, or it has no TZID or no usable rules; addEvent then goes on to look for a zone by name.
ICZone KRMeetingRequest::fileZoneOf(const KRCalRecurrenceRule& rule)
{
    const QString text = rule.creationZoneRules();
    if (text.isEmpty())
        return {};
    const ICTimeZonePtr vtz = ICTimeZone::timezoneWithString(text);
    const ICZone zone = vtz && !vtz->timeZoneID.isEmpty() ? vtz->zoneOfOwnRules() : nullptr;
    // Recorded by TZID, so that icsStringForType sends this definition and leaves out a generated
    // one of the same name.
    if (zone)
        m_fileZonesToSend.emplace(vtz->timeZoneID, vtz);
    return zone;
}

// Remembers a zone by name with the earliest start seen for it, so that one VTIMEZONE reaches back
// far enough for all events using it. With starts in 2024 and 2019 the zone is kept with 2019. A
// null zone or a missing date is ignored.
void KRMeetingRequest::addTimeZone(const ICZone& zone, TimeValue start)
{
    if (!zone || platform::isNoDate(start))
        return;
    const QString name = iczone::name(zone);
    auto it = m_timeZonesToSend.find(name);
    if (it == m_timeZonesToSend.end())
        m_timeZonesToSend.emplace(name, std::make_pair(zone, start));
    else
        it->second.second = std::min(it->second.second, start);
}

QString KRMeetingRequest::icsStringForType(quint32 type)
{
    // Must be set before the events are added: addEvent reads it to skip removed occurrences in an
    // export and to cut a reply short.
    m_requestType = type;
    // A fresh calendar for each call, so events of an earlier call do not appear again.
    vCalendar = ICCalendar::create();
    // Cancellations and replies have their own method; the remaining types, calendar export among
    // them, go out as REQUEST.
    vCalendar->setMethod(type == Cancellation ? ICAL_METHOD_CANCEL : type == Reply ? ICAL_METHOD_REPLY : ICAL_METHOD_REQUEST);
    if (!m_exportCalendarName.isEmpty())
        vCalendar->xProperties.push_back(ICXProperty::xPropertyWithName(QStringLiteral("X-WR-CALNAME"), m_exportCalendarName));
    for (const auto& e : m_events)
        if (e)
            addEvent(e);
    // Two VTIMEZONEs with one TZID would leave open which rules apply, so the definition that came
    // with a file wins over the generated one.
    for (const auto& [name, zoneAndStart] : m_timeZonesToSend)
        if (!m_fileZonesToSend.count(name))
            if (auto tz = ICTimeZone::timezoneWithTimezone(zoneAndStart.first, zoneAndStart.second))
                vCalendar->timeZoneComponents.push_back(tz);
    for (const auto& [tzid, vtz] : m_fileZonesToSend)
        vCalendar->timeZoneComponents.push_back(vtz);
    KR_LOG_VERBOSE(QStringLiteral("[KRMeetingRequest sendMeetingRequestForType:]  Generating %1 event(s) of type %2")
                       .arg(vCalendar->events.size())
                       .arg(type));
    return vCalendar->iCalString();
}

// Appends one VEVENT for a series, a single event, an exception or an occurrence. UID, SEQUENCE
// and rule come from the root; dates, texts and people come from the event passed in. The event
// must not be null.
void KRMeetingRequest::addEvent(const std::shared_ptr<KRCalEvent>& event)
{
    // Allows a call without icsStringForType before it.
    if (!vCalendar)
        vCalendar = ICCalendar::create();
    const auto root = rootOf(event);
    auto* exception = dynamic_cast<KRCalEventException*>(event.get());
    auto* occurrence = dynamic_cast<KRCalEventOccurrence*>(event.get());
    // An export says a removed occurrence once, as its series' EXDATE.
    if (m_requestType == CalendarExport && exception && exception->isDeletedException() && exception->exceptionRoot())
        return;
    const bool allDay = event->isAllDay();
    // Taken from the root so that an exception is written in the zone of its series.
    const auto rule = root->recurrenceRule();

    // Phase 1: zones. Repeating timed events keep their own zones; the rest is written in UTC.
    const bool ownZones = event->hasRecurrence() && !allDay;
    // Stays in force for all-day and non-repeating events, which need no VTIMEZONE.
    ICZone startZone = iczone::gmt();
    ICZone endZone = iczone::gmt();
    // Whether the start is written in the zone the rule steps in.
    bool inRuleZone = false;
    // A series in a zone its file defined is written in that zone, by its rules.
    if (const ICZone fileZone = ownZones && rule ? fileZoneOf(*rule) : nullptr) {
        // No addTimeZone here: fileZoneOf has already recorded the definition to send.
        startZone = endZone = fileZone;
        inRuleZone = true;
    } else if (ownZones) {
        const QString ruleZone = rule ? rule->creationTimeZone() : QString();
        const QString calendarZone = event->calendar() ? event->calendar()->timeZone() : QString();
        // The rule's zone comes first, because the occurrences are stepped in it and must keep
        // their time of day across clock changes.
        startZone = firstZone({ruleZone, calendarZone, event->startDateTimeZone()});
        endZone = firstZone({ruleZone, calendarZone, event->endDateTimeZone()});
        // False when the rule's zone could not be used and another took its place; the skipped
        // wall clock must not be written then, as it belongs to the rule's zone.
        inRuleZone = rule && iczone::name(startZone) == rule->creationTimeZone();
        // Start and end are recorded separately because they may fall back to different zones;
        // with the same zone the second call changes nothing.
        addTimeZone(startZone, event->occurrenceDate());
        addTimeZone(endZone, event->occurrenceDate());
    }
    // Dates exist as a local value and an internal GMT copy. Events in their own zones use the
    // local one; others use the copy, cut to a plain day for all-day events. Start, RECURRENCE-ID,
    // EXDATE and RDATE all go through here so that their forms agree, which readers need to match
    // them.
    const auto dateIn = [&](TimeValue local, TimeValue internal, const ICZone& zone) {
        return ownZones ? ICDate::dateWithDate(local, zone) : ICDate::dateWithDate(internal, iczone::gmt(), allDay);
    };

    // Phase 2: identity and dates.
    auto ic = ICEvent::create();
    // Stored on the root, not just written out, so that later updates, cancellations and
    // exceptions go out under the same UID.
    if (root->meetingUID().isEmpty())
        root->setMeetingUID(KRAbstractSyncInfo::generateUuidString());
    // The first part is the UID; a second part exists for an exception stored without its series
    // and holds the recurrence date.
    const QStringList uidParts = KRCalEventICS::meetingUIDComponents(*root);
    ic->uniqueIdentifier = ICUID::uidWithUID(uidParts.value(0));
    KR_LOG_VERBOSE(QStringLiteral("Writing VEVENT %1").arg(uidParts.value(0)));
    ic->dateTimeStart = dateIn(event->occurrenceDate(), event->occurrenceDateInternal(), startZone);
    // Limited to the series itself: exceptions and occurrences have a start of their own, not the
    // one the rule counts from.
    if (inRuleZone && event == root && ic->dateTimeStart)
        keepSkippedStartWallClock(*ic->dateTimeStart, *rule, event->startTime());
    if (allDay) {
        ic->setDateTimeEnd(allDayEnd(event->endDateInternal()));
    } else {
        // A wall clock the zone repeats reads as its first instant: an end in the second pass is
        // said as a length instead.
        const ICDatePtr end = dateIn(event->endDate(), event->endDateInternal(), endZone);
        // Reading the end back shows whether its wall clock is ambiguous. If 02:00 to 03:00 runs
        // twice, an event from 01:30 to the second 02:30 lasts two hours, but its end reads back
        // as the first 02:30. The two differ, so a duration of 7200 seconds is written. A negative
        // length cannot be put into the unsigned duration and keeps the plain end.
        const double length = event->endDate() - event->occurrenceDate();
        if (ownZones && end && !end->isNull() && end->date() != event->endDate() && length >= 0)
            ic->setDuration(ICDuration::durationWithSeconds(unsigned(std::llround(length))));
        else
            ic->setDateTimeEnd(end);
    }
    // The root's number, so all parts of a series carry the same SEQUENCE.
    ic->sequenceNumber = ICSequenceNumber::sequenceWithInteger(int(root->meetingSequence()));
    // An organizer without an address counts as none; the user info then stands in if it has an
    // email. Failing both, the VEVENT has no ORGANIZER.
    if (auto org = event->organizer(); org && !org->email().isEmpty()) {
        ic->organizer = ICOrganizer::organizerWithEmail(org->email());
        ic->organizer->commonName = org->commonName().isEmpty() ? org->email() : org->commonName();
    } else if (const QVariantMap user = event->userInfo(); !user.isEmpty() && !user.value(QStringLiteral("email")).toString().isEmpty()) {
        ic->organizer = ICOrganizer::organizerWithEmail(user.value(QStringLiteral("email")).toString());
        ic->organizer->commonName = user.value(QStringLiteral("name")).toString();
    }
    if (!uidParts.value(1).isEmpty()) {
        const QString text = uidParts.value(1);
        // The length of the text tells the two forms apart: "20240310" has 8 characters and
        // becomes a date, "20240310T090000Z" has 16 and becomes a date-time. Text that does not
        // parse leaves the RECURRENCE-ID out.
        const TimeValue when = NSDateICal::dateWithICalRepresentation(text, iczone::gmt());
        if (!platform::isNoDate(when))
            ic->recurrenceID = ICRecurrenceID::initWithDate(ICDate::dateWithDate(when, iczone::gmt(), text.size() < 10));
    } else if (exception) {
        // The original date, not the present one: it names the place in the series that this
        // exception replaces, even after the event has been moved.
        ic->recurrenceID = ICRecurrenceID::initWithDate(dateIn(exception->originalOccurrenceDate(),
                                                               exception->dateForKey(QStringLiteral("originalOccurrenceDateInternal")), startZone));
    } else if (occurrence) {
        // A plain occurrence has not been moved, so its own date names its place in the series.
        ic->recurrenceID = ICRecurrenceID::initWithDate(dateIn(event->occurrenceDate(), event->occurrenceDateInternal(), startZone));
    }

    // Phase 3: a reply carries only the answering attendee.
    if (m_requestType == Reply) {
        if (auto me = event->attendeeForParticipationStatus()) {
            auto a = attendeeFor(*me);
            a->participationRole = me->isRequired() ? ICAL_ROLE_REQPARTICIPANT : ICAL_ROLE_OPTPARTICIPANT;
            switch (me->status()) {
            case KRCalAttendee::StatusAccepted: a->participationStatus = ICAL_PARTSTAT_ACCEPTED; break;
            case KRCalAttendee::StatusTentative: a->participationStatus = ICAL_PARTSTAT_TENTATIVE; break;
            case KRCalAttendee::StatusDeclined: a->participationStatus = ICAL_PARTSTAT_DECLINED; break;
            // Any status other than the three answers is sent as not yet answered.
            default: a->participationStatus = ICAL_PARTSTAT_NEEDSACTION; break;
            }
            ic->attendees.push_back(a);
        } else {
            // The VEVENT is still appended, just without an ATTENDEE; the problem is only logged.
            KR_LOG_ERROR(QStringLiteral("[KRMeetingRequest addEvent:]  Unable to find replying attendee, which is required in a REPLY (RFC 5546, sec 3.2.3)."));
        }
        vCalendar->events.push_back(ic);
        return;
    }

    // Phase 4: texts and people.
    ic->summary = ICSummary::initWithString(event->title());
    if (const QString notes = event->notes(); !notes.isEmpty())
        ic->descriptioniCal = std::make_shared<ICDescription>(notes);
    for (const auto& loc : event->locations())
        if (loc && !loc->title().isEmpty()) {
            // A VEVENT holds one LOCATION, so the first one with a title is used and the rest are
            // dropped.
            ic->location = ICLocation::locationWithLocation(loc->title());
            break;
        }
    for (const auto& a : event->attendees()) {
        // An ATTENDEE is identified by its address, so people without one cannot be written.
        if (!a || a->email().isEmpty())
            continue;
        auto ia = attendeeFor(*a);
        ia->participationRole = a->isRequired() ? ICAL_ROLE_REQPARTICIPANT : ICAL_ROLE_OPTPARTICIPANT;
        ia->rsvp = ICAL_RSVP_TRUE;
        ic->attendees.push_back(ia);
    }
    // Empty for a status outside 0 to 3; TRANSP and both busy properties are then left out. Of the
    // known values only free is transparent, so tentative and out of office still block the time.
    const QString busy = busyText(event->busyStatus());
    if (!busy.isEmpty())
        ic->transparency = event->busyStatus() == KRCalEvent::BusyStatusFree ? ICTimeTransparency::transparent() : ICTimeTransparency::opaque();

    // Phase 5: the rule as read from a file while unchanged (for an event without a rule, the
    // RRULEs no stored rule could hold), else through the one RRULE writer (a date UNTIL for
    // all-day series), with its removed occurrences as EXDATE and the dates it gained off the
    // rule as RDATE.
    if (event == root && !rule)
        ic->recurrenceRules = ICRecurrenceRule::rulesWithValueText(event->optionValueForKey(KRCalEvent::kUnheldRecurrenceRulesOption).toString());
    // The rule belongs on the series alone. An exception or occurrence is tied to it by UID and
    // RECURRENCE-ID, and a second RRULE there would describe another series.
    if (event == root && rule && event->hasRecurrence()) {
        ic->recurrenceRules = rule->iCRecurrenceRulesForExport(event->startDate(), allDay);
        const double length = KRRecurringEventExpander::durationUsedByExpansionForEvent(*root);
        for (const auto& e : root->exceptions()) {
            auto* ex = dynamic_cast<KRCalEventException*>(e.get());
            // isDeleted means the exception record itself is gone and says nothing about the
            // series; isDeletedException below marks an occurrence that was taken out of it.
            if (!ex || ex->isDeleted())
                continue;
            const TimeValue original = ex->originalOccurrenceDate();
            const ICDatePtr date = dateIn(original, ex->dateForKey(QStringLiteral("originalOccurrenceDateInternal")), startZone);
            if (!date || date->isNull())
                continue;
            if (ex->isDeletedException()) {
                auto removed = ICExceptionDate::exceptionDateWithDate(date);
                // A UTC or date value names no zone (a TZID on it is invalid).
                if (ownZones && !date->isUTC() && !date->isDateOnly())
                    removed->timeZone = std::make_shared<ICTimeZoneParameter>(iczone::name(startZone));
                ic->exceptionDates.push_back(removed);
                continue;
            }
            // Expands the rule with the original date as both ends to see whether the rule yields
            // that date itself. In a Monday series, a Monday moved to Tuesday still has a Monday
            // as original date and needs no RDATE; an added Wednesday is not found and gets one.
            const auto onRule = KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*rule, root->startTime(), length, allDay, original, original, 1);
            if (std::find(onRule.begin(), onRule.end(), original) == onRule.end()) {
                auto added = std::make_shared<ICRecurrenceDate>();
                added->setDate(date);
                ic->recurrenceDates.push_back(added);
            }
        }
    }

    // Phase 6: alarms, relative to the start as they fire here.
    for (const auto& alarm : event->orderedAlarms()) {
        if (!alarm)
            continue;
        auto display = ICAlarmDisplay::create();
        display->setDescription(QStringLiteral("Event reminder"));
        auto trigger = std::make_shared<ICAlarmTrigger>();
        if (!alarm->usesRelativeTrigger()) {
            // An absolute trigger is written as a UTC instant, so it does not move with the event.
            trigger->setIsRelative(false);
            trigger->setDateTime(ICDate::dateWithUTCDate(alarm->absoluteTriggerTime()));
        } else {
            trigger->setIsRelative(true);
            trigger->setRelativeToStartTime(true);
            // The sign is turned round: a stored 600 seconds becomes -600, ten minutes before the
            // start.
            trigger->setDuration(ICDuration::durationWithDurationValue(ICDurationValue::durationFromInt(int(-alarm->relativeTrigger()))));
        }
        display->setTrigger(trigger);
        ic->alarms.push_back(display);
    }

    // Phase 7: the product's own properties.
    if (const auto tags = event->tags(); !tags.empty())
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kEventTags, KRTag::tagsAsString(tags)));
    if (!event->icon().isEmpty())
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kEventIcon, event->icon()));
    // Sensitivity and status are written without a test, so a value of 0 appears in the file too.
    ic->xProperties.push_back(ICXProperty::xPropertyWithName(kEventSensitivity, QString::number(event->sensitivity())));
    ic->xProperties.push_back(ICXProperty::xPropertyWithName(kEventStatus, QString::number(event->eventStatus())));
    if (allDay)
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kAllDayEvent, QStringLiteral("TRUE")));
    if (!busy.isEmpty()) {
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kBusyStatus, busy));
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kIntendedStatus, busy));
    }
    // The event's own number, which for an exception may differ from the root's number in
    // SEQUENCE.
    ic->xProperties.push_back(ICXProperty::xPropertyWithName(kApptSequence, QString::number(event->meetingSequence())));
    vCalendar->events.push_back(ic);
}

// The first event gives the title, so a request with several events is named after the first. A
// missing first event leaves the title empty.
QString KRMeetingRequest::_subject() const
{
    const QString title = m_events.empty() || !m_events.front() ? QString() : m_events.front()->title();
    switch (m_requestType) {
    case Cancellation: return mailFormat(QStringLiteral("CancellationEmailSubjectFormat"), {title});
    case SendEvent: return title;
    case CalendarExport: return mailFormat(QStringLiteral("CalendarExportEmailSubjectFormat"), {m_exportCalendarName});
    case Reply:
        // The answer comes from m_participationStatus, not from the attendee written into the
        // VEVENT. Without one of the three answers the invitation subject is used.
        switch (m_participationStatus) {
        case ICAL_PARTSTAT_ACCEPTED: return mailFormat(QStringLiteral("ReplyAcceptEmailSubjectFormat"), {title});
        case ICAL_PARTSTAT_TENTATIVE: return mailFormat(QStringLiteral("ReplyTentativeEmailSubjectFormat"), {title});
        case ICAL_PARTSTAT_DECLINED: return mailFormat(QStringLiteral("ReplyDeclineEmailSubjectFormat"), {title});
        default: return mailFormat(QStringLiteral("InvitationEmailSubjectFormat"), {title});
        }
    default: return mailFormat(QStringLiteral("InvitationEmailSubjectFormat"), {title});
    }
}

// Picks a text by type and answer, then fills in title, date, time and zone of the first event. An
// export and a reply without one of the three answers have no body.
QString KRMeetingRequest::_body() const
{
    QString key;
    switch (m_requestType) {
    case Cancellation: key = QStringLiteral("CancellationEmailBodyFormat"); break;
    case SendEvent: key = QStringLiteral("SendEventEmailBodyFormat"); break;
    case CalendarExport: return {};
    case Reply:
        switch (m_participationStatus) {
        case ICAL_PARTSTAT_ACCEPTED: key = QStringLiteral("ReplyAcceptEmailBodyFormat"); break;
        case ICAL_PARTSTAT_TENTATIVE: key = QStringLiteral("ReplyTentativeEmailBodyFormat"); break;
        case ICAL_PARTSTAT_DECLINED: key = QStringLiteral("ReplyDeclineEmailBodyFormat"); break;
        default: return {};
        }
        // The breaks above leave just the inner switch; without this one the default case would
        // replace the key with the invitation's.
        break;
    default: key = QStringLiteral("InvitationEmailBodyFormat"); break;
    }
    const auto first = m_events.empty() ? nullptr : m_events.front();
    // With no event to take values from, the text is returned with its placeholders unfilled.
    if (!first)
        return localized(key);
    // Date and time are shown in the sender's local zone, which is why the system zone's name is
    // passed along as the fourth value.
    const QDateTime when = platform::toQDateTime(first->occurrenceDate());
    const QString date = QLocale().toString(when.toLocalTime().date(), QLocale::LongFormat);
    const QString time = QLocale().toString(when.toLocalTime().time(), QLocale::ShortFormat);
    return mailFormat(key, {first->title(), date, time, QString::fromUtf8(QTimeZone::systemTimeZoneId())});
}

// A reply goes to the organizers, the other mails to the attendees, an export to nobody by
// default. The set drops repeated addresses but gives no fixed order, and it compares exactly, so
// two spellings in different letter case both remain.
QStringList KRMeetingRequest::_recipients() const
{
    if (m_requestType == CalendarExport)
        return {};
    QSet<QString> out;
    for (const auto& e : m_events) {
        if (!e)
            continue;
        if (m_requestType == Reply) {
            if (auto org = e->organizer(); org && !org->email().isEmpty())
                out.insert(org->email());
            continue;
        }
        for (const auto& a : e->attendees())
            if (a && !a->email().isEmpty())
                out.insert(a->email());
    }
    return QStringList(out.begin(), out.end());
}

// A reply needs a UID to name the meeting, an organizer's address to go to, and a participation
// status to report. KRCalEventEK events are refused at once.
bool KRMeetingRequest::canReplyToMeetingRequest(const KRCalEvent& event)
{
    if (dynamic_cast<const KRCalEventEK*>(&event))
        return false;
    // rootOf takes a non-const pointer; the cast serves that alone and nothing is changed. The
    // event must be owned by a shared_ptr, otherwise shared_from_this throws.
    const auto self = std::const_pointer_cast<KRCalEvent>(std::dynamic_pointer_cast<const KRCalEvent>(event.shared_from_this()));
    const auto root = rootOf(self);
    const auto org = event.organizer();
    // An empty UID means no here, whereas addEvent would generate one; an identifier made up
    // locally would mean nothing to the organizer.
    return !root->meetingUID().isEmpty() && org && !org->email().isEmpty() && event.participationStatus().isValid();
}
