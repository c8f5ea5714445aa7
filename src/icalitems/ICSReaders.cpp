/*
 * Turns parsed iCalendar components into rows of the calendar store: VEVENTs into events or
 * exceptions of a series, VTODOs into tasks. eventFromICEvent finds the local event or inserts a
 * new one and has populateEvent overwrite it, while an occurrence of a local series fills an
 * exception row instead. readExceptionAndExtraDates needs a series that already has its rule, so
 * it comes after that filling. Tasks are entered by UID in the TaskTable passed along, and a
 * parent is found only if it was entered earlier. An error can come back together with an event or
 * task that was still read.
 */
#include "icalitems/ICSReaders.h"
#include "platform/StaticInit.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRModelStore.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"
#include "recurrence/RecurrenceConversions.h"
#include "recurrence/ZoneClock.h"
#include "store/KRCalCalendarStore.h"

#include <QFile>

#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <optional>

using krrecurrence::ZoneClock;
using platform::TimeValue;

namespace icsproperties {

// Reads an optional sign and the digits after it and ignores the rest: "12abc" gives 12 and "-3.5"
// gives -3. Text that has no digits there, or a number too large for qint64, gives 0.
qint64 leadingInteger(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        ++i;
    const qsizetype digitsStart = i;
    while (i < t.size() && t[i].isDigit())
        ++i;
    if (i == digitsStart)
        return 0;
    bool ok = false;
    const qint64 v = t.left(i).toLongLong(&ok);
    return ok ? v : 0;
}

// Pieces are trimmed and empty ones dropped, so "Work, ,Home" gives Work and Home. Repeated titles
// stay in the list; both readers filter them when they collect the tags.
QStringList tagTitles(const QString& value)
{
    QStringList out;
    for (const QString& piece : value.split(u','))
        if (const QString t = piece.trimmed(); !t.isEmpty())
            out << t;
    return out;
}

// A status outside these four gives an empty string rather than a near match.
QString busyText(int busyStatus)
{
    switch (busyStatus) {
    case KRCalEvent::BusyStatusBusy: return QStringLiteral("BUSY");
    case KRCalEvent::BusyStatusFree: return QStringLiteral("FREE");
    case KRCalEvent::BusyStatusTentative: return QStringLiteral("TENTATIVE");
    case KRCalEvent::BusyStatusUnavailable: return QStringLiteral("OOF");
    default: return {};
    }
}

} // namespace icsproperties

namespace {

using namespace icsproperties;

const QString kMailto = QStringLiteral("mailto:");

// The scheme is compared without regard to case, so "MAILTO:" is cut off too; an address without
// it passes unchanged.
QString withoutMailto(const QString& address)
{
    return address.startsWith(kMailto, Qt::CaseInsensitive) ? address.mid(kMailto.size()) : address;
}

// The CN, else the part of the address before its first "@" (none without "@").
QString commonNameFor(const QString& cn, const QString& email)
{
    if (!cn.isEmpty())
        return cn;
    const qsizetype at = email.indexOf(u'@');
    return at < 0 ? QString() : email.left(at);
}

// Any other participation state, such as NEEDS-ACTION or DELEGATED, gives the caller's fallback.
// populateEvent passes needs-action for its fresh rows, while handleReplyInICEvent passes the
// attendee's present status so that it stays as it is.
qint64 attendeeStatusFor(int partstat, qint64 fallback)
{
    switch (partstat) {
    case ICAL_PARTSTAT_ACCEPTED: return KRCalAttendee::StatusAccepted;
    case ICAL_PARTSTAT_TENTATIVE: return KRCalAttendee::StatusTentative;
    case ICAL_PARTSTAT_DECLINED: return KRCalAttendee::StatusDeclined;
    default: return fallback;
    }
}

// A component without SEQUENCE counts as 0, the iCalendar default, and so is older than a local
// event whose sequence is above 0.
int sequenceOf(const ICComponentCommon& c) { return c.sequenceNumber ? c.sequenceNumber->number : 0; }
QString uidOf(const ICComponentCommon& c) { return c.uniqueIdentifier ? c.uniqueIdentifier->uid : QString(); }

bool isOwnProduct(const ICCalendar* cal) { return cal && cal->productID.startsWith(kOwnProductPrefix); }

// Days are compared in the display zone, for which the empty zone id stands: two instants can
// share a day there and lie on different days in UTC.
bool isSameDay(TimeValue a, TimeValue b)
{
    const ZoneClock& display = ZoneClock::forZoneId(QString());
    return display.toLocal(a).day == display.toLocal(b).day;
}

// Deletes the alarms an item dropped that no event, task or note still uses.
void deleteOrphanedAlarms(KRModelStore* store, const std::vector<std::shared_ptr<KRCalAlarm>>& before,
                          const std::vector<std::shared_ptr<KRCalAlarm>>& after)
{
    if (!store)
        return;
    for (const auto& old : before) {
        // Rows the item keeps, and rows already deleted, are left alone.
        if (!old || old->isDeleted() || std::find(after.begin(), after.end(), old) != after.end())
            continue;
        // An alarm row can have several users. One that is not deleted is enough to keep it,
        // whichever of the three kinds it is.
        bool used = false;
        for (const auto& user : old->objectsForKey(QStringLiteral("events")))
            used = used || (user && !user->isDeleted());
        for (const QString& key : {QStringLiteral("task"), QStringLiteral("note")})
            if (auto owner = old->objectForKey<objectstore::ManagedObject>(key); owner && !owner->isDeleted())
                used = true;
        if (!used)
            store->deleteObject(old);
    }
}

// One alarm row per VALARM trigger. RELATED=END from other producers is moved to the start by
// the item's length (alarm rows count from the start); the product's own files wrote END meaning
// the start, and stay read so.
std::vector<std::shared_ptr<KRCalAlarm>> alarmsFrom(KRModelStore* store, const ICList<ICAlarm>& alarms, bool honourRelatedEnd,
                                                    double lengthSeconds)
{
    std::vector<std::shared_ptr<KRCalAlarm>> out;
    for (const auto& a : alarms) {
        // Without a trigger there is no time to store, so such a VALARM gives no row.
        if (!a || !a->trigger)
            continue;
        auto row = store->insertNewObjectOfType<KRCalAlarm>();
        if (!row)
            continue;
        const ICAlarmTrigger& t = *a->trigger;
        // An absolute trigger without a usable date falls to the relative branch, where a missing
        // duration counts as 0, the start itself.
        if (!t.isRelative && t.dateTime && !t.dateTime->isNull()) {
            row->setAbsoluteTriggerTime(t.dateTime->date());
            row->setRelativeTrigger(0);
        } else {
            // The file counts from the start forwards, the row counts seconds before it, hence the
            // change of sign: TRIGGER:-PT15M is -900 and is stored as 900.
            qint64 before = -qint64(t.duration ? t.duration->valueAsSeconds() : 0);
            // For a one-hour event, fifteen minutes before the end gives 900 - 3600 = -2700, that
            // is 45 minutes after the start.
            if (honourRelatedEnd && !t.relativeToStartTime)
                before -= qint64(std::llround(lengthSeconds));
            row->setRelativeTrigger(before);
            row->setAbsoluteTriggerTime(platform::noDateTime);
            row->setRelativeTrigger(before);
        }
        out.push_back(row);
    }
    return out;
}

// The last year libical expands a VTIMEZONE's changes to: past it, every offset lookup expands
// the zone again from its first observance (seconds an event for far-future starts), and the
// offsets it gives stop following the rules.
constexpr int kLibicalExpansionEndYear = 2035;

// The offsets of the calendar's own VTIMEZONE on `days` noons from `first` (Unix seconds): by
// the zone built from its rules, else, within the years libical expands, by libical.
std::vector<int> ownZoneOffsets(const ICTimeZone& vtz, double first, int days)
{
    std::vector<int> offsets;
    offsets.reserve(size_t(days));
    // The zone built from the rules is tried first because it is not bound to the years libical
    // expands.
    if (ICZone own = vtz.zoneOfOwnRules()) {
        for (int d = 0; d < days; ++d)
            offsets.push_back(iczone::offsetAt(*own, platform::fromUnixSeconds(first + d * 86400.0)));
        return offsets;
    }
    // The day after the last sample is taken, so that no sampled day can lie past the limit when
    // this year is tested.
    const icaltimetype last = icaltime_from_timet_with_zone(time_t(first + days * 86400.0), 0, icaltimezone_get_utc_timezone());
    icalcomponent* component = vtz.newIcalcomponent();
    if (!component || last.year > kLibicalExpansionEndYear) {
        // No zone has taken the component over yet, so it is freed here. The empty result tells
        // systemZoneLike that there is nothing to compare.
        if (component)
            icalcomponent_free(component);
        return {};
    }
    icaltimezone* zone = icaltimezone_new();
    icaltimezone_set_component(zone, component);
    for (int d = 0; d < days; ++d) {
        icaltimetype t = icaltime_from_timet_with_zone(time_t(first + d * 86400.0), 0, icaltimezone_get_utc_timezone());
        int daylight = 0;
        offsets.push_back(icaltimezone_get_utc_offset_of_utc_time(zone, &t, &daylight));
    }
    // Frees the component along with the zone that took it over, so it must not be freed on its
    // own; the 1 asks for the zone structure itself to go too.
    icaltimezone_free(zone, 1);
    return offsets;
}

// A system zone whose offsets are those of the calendar's own VTIMEZONE `tzid` on every day from
// a year before `at` to three after, so a series in a zone only the file defines steps by its
// daylight-saving rules; empty when no zone is alike.
QString systemZoneLike(const ICCalendar& cal, const QString& tzid, TimeValue at)
{
    // The loop does not stop at a match, so of several components with the same TZID the last one
    // counts.
    ICTimeZonePtr vtz;
    for (const auto& z : cal.timeZoneComponents)
        if (z && z->timeZoneID == tzid)
            vtz = z;
    if (!vtz)
        return {};
    // That is 1464 daily samples: 366 before the day of the start, and 1098 from that day on.
    constexpr int kDays = 4 * 366;
    // Goes back 366 days, rounds down to midnight UTC and adds 43200 seconds to reach noon UTC. A
    // change of offset is seen at the first noon after it, so zones that change some hours apart
    // between the same two noons still count as alike.
    const double first = std::floor(platform::toUnixSeconds(at) / 86400.0 - 366) * 86400.0 + 43200.0;
    const std::vector<int> offsets = ownZoneOffsets(*vtz, first, kDays);
    if (offsets.empty())
        return {};
    // One differing day is enough to rule a candidate out, so most unlike zones cost far fewer
    // than 1464 lookups.
    const auto sameOffsets = [&](const icu::TimeZone& candidate) {
        for (int d = 0; d < kDays; ++d)
            if (iczone::offsetAt(candidate, platform::fromUnixSeconds(first + d * 86400.0)) != offsets[size_t(d)])
                return false;
        return true;
    };
    // Candidates share the standard offset (the lower one, or the higher where daylight lies below).
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    // ICU filters its ids by standard offset in milliseconds. Samples of 3600 and 7200 seconds
    // make it look for 3600000 first and for 7200000 only if nothing there was alike.
    for (int raw : {*low, *high}) {
        const int32_t rawMs = raw * 1000;
        UErrorCode ec = U_ZERO_ERROR;
        std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, &rawMs, ec));
        while (ids && U_SUCCESS(ec)) {
            const icu::UnicodeString* id = ids->snext(ec);
            if (!id || U_FAILURE(ec))
                break;
            // Copies the id, because the string snext returns is valid only until the next call.
            const QString name(reinterpret_cast<const QChar*>(id->getBuffer()), id->length());
            // Leaves ids of the Area/City kind. Names without a slash and the fixed offsets under
            // Etc/ are passed over even if their offsets would fit.
            if (!name.contains(u'/') || name.startsWith(QLatin1String("Etc/")))
                continue;
            // The first match in ICU's order is taken; other zones may agree on the same days.
            if (ICZone candidate = iczone::zoneWithName(name); candidate && sameOffsets(*candidate))
                return name;
        }
    }
    return {};
}

// The text of the calendar's own VTIMEZONE `tzid` when its rules can be read as a zone, so a series
// in it steps by them in every year; empty otherwise.
QString ownZoneRules(const ICCalendar& cal, const QString& tzid)
{
    // A component whose rules can't be read is passed over, so the text returned is one that
    // clockOfRule's callers can rely on being readable as a zone.
    for (const auto& z : cal.timeZoneComponents)
        if (z && z->timeZoneID == tzid && z->zoneOfOwnRules())
            return QString::fromUtf8(z->iCalStringAsChar());
    return {};
}

// FREQ=DAILY with COUNT=1 has a single occurrence, the start itself.
ICRecurrenceRulePtr onceRule()
{
    auto rule = std::make_shared<ICRecurrenceRule>(ICAL_DAILY_RECURRENCE);
    rule->setRepeatCount(1);
    return rule;
}

// A date-time UNTIL ends the rule on the display day of the last start it allows: the start's
// time of day in the rule's zone on UNTIL's day there, or the day before when that is past UNTIL
// (the end by date keeps whole days of the display zone).
void endRuleAtUntil(KRCalRecurrenceRule& rule, const ICRecurrenceRule& ic, TimeValue start)
{
    // A date-only UNTIL already names a day and needs no shift. Without a start there is no time
    // of day to hold against UNTIL.
    if (!ic.repeatUntilDate || ic.repeatUntilDate->isDateOnly() || platform::isNoDate(start))
        return;
    // For a daily start at 18:00 and an UNTIL of 17:00 on 10 March in the rule's zone, the last
    // start is 18:00 on 9 March; an UNTIL of 18:00 or later that day gives 10 March.
    const TimeValue last = krrecurrence::lastStartAtOrBefore(krrecurrence::clockOfRule(rule), start, ic.repeatUntilDate->date(), rule.startWallClock());
    rule.setRecurrenceEnd(KRCalRecurrenceEnd::recurrenceEndWithEndTime(last));
}

// A rule read only nearly keeps the file's RRULEs, so an unchanged item is written back as read.
bool rulesKeptExactly(const ICList<ICRecurrenceRule>& rules)
{
    // More than one RRULE can't be exact, as the readers turn only the front one into a rule. An
    // empty list is not exact either, which callers have to allow for.
    return rules.size() == 1 && rules.front() && krrecurrence::unkeptRuleParts(*rules.front()).isEmpty();
}

// Hands over the whole list and not just the front rule, so that RRULEs which were never turned
// into a rule are kept as well.
void keepUnkeptRules(KRCalRecurrenceRule& rule, const ICList<ICRecurrenceRule>& rules)
{
    if (!rulesKeptExactly(rules))
        rule.setImportedICRecurrenceRules(rules);
}

// Rows passed in again survive; the other old ones are deleted before the new list is set. An
// empty list therefore clears the item's locations.
template <class Item> void replaceLocations(KRModelStore* store, Item& item, const std::vector<std::shared_ptr<KRLocation>>& locations)
{
    for (const auto& old : item.template objectsForKey<KRLocation>(QStringLiteral("locations")))
        if (std::find(locations.begin(), locations.end(), old) == locations.end())
            store->deleteObject(old);
    item.setObjects(objectstore::ObjectList(locations.begin(), locations.end()), QStringLiteral("locations"));
}

// ---- the product's own VEVENT properties ----
void applyEventProperties(KRCalEvent& event, const ICEvent& ic, KRModelStore* store)
{
    // Tags are gathered over all tag properties and set once after the loop, so a VEVENT without
    // any clears the event's tags. Status, sensitivity and icon keep their values when their
    // property is absent.
    std::vector<std::shared_ptr<KRTag>> tags;
    for (const auto& x : ic.xProperties) {
        if (!x)
            continue;
        if (x->name == kEventStatus) {
            event.setEventStatus(int(leadingInteger(x->value)));
        } else if (x->name == kEventSensitivity) {
            event.setSensitivity(leadingInteger(x->value));
        } else if (x->name == kEventIcon) {
            event.setIcon(x->value);
        } else if (x->name == kEventTags) {
            // A title that occurs twice, in one property or in two, still gives one tag.
            for (const QString& title : tagTitles(x->value))
                if (auto tag = KRTag::tagNamed(title, true, store); tag && std::find(tags.begin(), tags.end(), tag) == tags.end())
                    tags.push_back(tag);
        }
    }
    event.setTags(tags);
}

} // namespace

namespace KRCalEventICS {

// A plain UID gives one component; the UID of a standalone exception, such as "abc~~20240310",
// gives "abc" and "20240310".
QStringList meetingUIDComponents(const KRCalEvent& event)
{
    return event.meetingUID().split(kStandaloneSeparator);
}

// Gives an occurrence stored without its series an identity of its own: the UID, the separator and
// the RECURRENCE-ID, for instance "abc~~20240310" for a date. Without a RECURRENCE-ID it is the
// plain UID.
QString standaloneExceptionUIDForICEvent(const ICEvent& ic)
{
    const QString uid = uidOf(ic);
    if (!ic.recurrenceID || !ic.recurrenceID->date)
        return uid;
    const bool dateStart = ic.dateTimeStart && ic.dateTimeStart->isDateOnly();
    const ICDate& rid = *ic.recurrenceID->date;
    QString text;
    // Either one being a date is enough to leave the time out: an all-day occurrence whose
    // RECURRENCE-ID is written as a date-time gets the same UID as one written with a date.
    if (dateStart || rid.isDateOnly()) {
        const icaltimetype t = rid.icalTime();
        text = QString::asprintf("%04d%02d%02d", t.year, t.month, t.day);
    } else {
        // Written in GMT, so the UID does not depend on the zone the file or the computer uses.
        text = NSDateICal::iCalRepresentationWithAllDay(rid.date(), false, iczone::gmt(), false);
    }
    return uid + kStandaloneSeparator + text;
}

// The form written now comes first, and findLocalEventForICEvent stops at the first match, so the
// older form counts only when the present one finds nothing.
QStringList standaloneExceptionUIDsToFind(const ICEvent& ic)
{
    QStringList out{standaloneExceptionUIDForICEvent(ic)};
    // Earlier versions wrote a date-time in the local zone, without "Z".
    const bool dateStart = ic.dateTimeStart && ic.dateTimeStart->isDateOnly();
    if (ic.recurrenceID && ic.recurrenceID->date && !dateStart && !ic.recurrenceID->date->isDateOnly()) {
        const QString local = uidOf(ic) + kStandaloneSeparator + NSDateICal::iCalRepresentationWithAllDay(ic.recurrenceID->date->date(), false, false);
        if (local != out.front())
            out << local;
    }
    return out;
}

// A root event wins wherever it stands in the list; the first other usable event is returned only
// if there is no root. Occurrence and template objects never qualify, and a null calendar lets
// events of any calendar through.
std::shared_ptr<KRCalEvent> rootEventAmong(const std::vector<std::shared_ptr<KRCalEvent>>& found, const std::shared_ptr<KRCalCalendar>& calendar)
{
    std::shared_ptr<KRCalEvent> fallback;
    for (const auto& e : found) {
        if (!e || e->isDeleted() || std::dynamic_pointer_cast<KRCalEventOccurrence>(e) || std::dynamic_pointer_cast<KRCalEventTemplate>(e))
            continue;
        if (calendar && e->calendar() != calendar)
            continue;
        if (e->isRootEvent())
            return e;
        if (!fallback)
            fallback = e;
    }
    return fallback;
}

namespace {

std::vector<std::shared_ptr<KRCalEvent>> eventsWithMeetingUID(KRModelStore* store, const QString& uid)
{
    // An empty UID identifies nothing, and a query for it could match unrelated events that merely
    // have no UID.
    if (uid.isEmpty())
        return {};
    return store->fetchObjects<KRCalEvent>(QStringLiteral("meetingUID == %@"), {uid}, true);
}

} // namespace

// The plain UID is tried first, since an occurrence belongs to its series when that is local. Only
// then come the standalone UIDs, under which eventFromICEvent stores an occurrence whose series
// was not found.
std::shared_ptr<KRCalEvent> findLocalEventForICEvent(const ICEvent& ic, KRModelStore* store, const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (!store)
        return {};
    if (auto e = rootEventAmong(eventsWithMeetingUID(store, uidOf(ic)), calendar))
        return e;
    if (ic.recurrenceID)
        for (const QString& uid : standaloneExceptionUIDsToFind(ic))
            if (auto e = rootEventAmong(eventsWithMeetingUID(store, uid), calendar))
                return e;
    return {};
}

// Overwrites the event in an order that matters: the alarms need the settled length and the rule
// needs the start. What the VEVENT lacks is treated field by field: title, notes, alarms, tags and
// the rule are cleared, while attendees, organizer, locations and an existing UID stay. An
// exception's rule is not touched at all.
ICSImportErrorOpt populateEvent(KRCalEvent& event, const ICEvent* ic, const ICCalendar* cal)
{
    if (!ic || !cal) {
        KR_LOG_ERROR(QStringLiteral("[KRCalEvent populateEvent:fromICEvent:]  Error: nil iCalendar or VEVENT object."));
        return ICSImportError::make(ICSImportError::NotFound, QStringLiteral("Warning"), QStringLiteral("No ICS Event Found"));
    }
    KRModelStore* store = event.store();
    // For a KRCalEventEK the UID, sequence, attendees and organizer of the file are left out
    // below.
    const bool systemBacked = dynamic_cast<KRCalEventEK*>(&event) != nullptr;
    auto* exception = dynamic_cast<KRCalEventException*>(&event);

    // Title, notes, identity.
    event.setTitle(ic->summary ? ic->summary->value : QString());
    event.setNotes(ic->descriptioniCal ? ic->descriptioniCal->icalDescription : QString());
    if (!systemBacked) {
        event.setMeetingSequence(sequenceOf(*ic));
        // An existing UID is kept because a standalone exception already carries its longer UID
        // here; the VEVENT's own would turn it into the series' UID.
        if (event.meetingUID().isEmpty())
            event.setMeetingUID(uidOf(*ic));
    }

    // Dates: a missing start is now; a missing end is the start's day or one hour.
    const bool allDay = ic->dateTimeStart && !ic->dateTimeStart->isNull() && ic->dateTimeStart->isDateOnly();
    const TimeValue start = ic->dateTimeStart && !ic->dateTimeStart->isNull() ? ic->dateTimeStart->date() : platform::Clock::now();
    event.setIsAllDay(allDay);
    if (exception)
        event.setOccurrenceTime(start);
    else
        event.setStartTime(start);
    // An all-day event with neither DTEND nor DURATION keeps this end.
    TimeValue end = start;
    if (ic->dateTimeEnd && !ic->dateTimeEnd->isNull()) {
        // An all-day VEVENT from 10 March with a DTEND of 12 March ends on 11 March at 23:59:59.
        end = ic->dateTimeEnd->date();
        // DTEND is exclusive: an all-day event ends the second before it, unless on its start day.
        if (allDay && !isSameDay(end, start))
            end -= 1;
    } else if (ic->duration && ic->duration->value && allDay) {
        // Whole days, ending like DTEND the second before the day after the last.
        const int days = int(ic->duration->valueAsSeconds() / 86400);
        // P2D from 10 March gives 12 March less one second, so 11 March at 23:59:59. The days go
        // through timeByAddingDays because steps of 86400 seconds would miss midnight across a
        // clock change. A duration under one day leaves the end at the start.
        end = days > 0 ? timeByAddingDays(start, days) - 1 : start;
    } else if (ic->duration && ic->duration->value) {
        end = start + ic->duration->valueAsSeconds();
    } else if (!allDay) {
        end = start + 3600;
    }
    // Catches a DTEND before DTSTART as well as a negative DURATION, and keeps the length given to
    // alarmsFrom from being negative.
    if (end < start) {
        KR_LOG_INFO(QStringLiteral("VEVENT %1 ends before it starts; read as ending at its start").arg(uidOf(*ic)));
        end = start;
    }
    event.setEndTime(end);

    // Alarms: exactly the VALARMs; rows no item uses any more go.
    const auto oldAlarms = event.alarms();
    // The end must be final here, because the length moves RELATED=END triggers to the start.
    const auto newAlarms = alarmsFrom(store, ic->alarms, !isOwnProduct(cal), end - start);
    event.setAlarms(newAlarms);
    // Comes after setAlarms, since until then the event itself may still count as a user of its
    // old rows.
    deleteOrphanedAlarms(store, oldAlarms, newAlarms);

    // Recurrence, through the one RRULE reader; exceptions have none of their own. A rule the
    // store can't hold as it is still gives the nearest one.
    if (!exception) {
        // Stays null when there is no rule to read or none could be made of it; setting it below
        // then ends the event's recurrence.
        std::shared_ptr<KRCalRecurrenceRule> rule;
        // A series of RDATEs alone repeats once by its rule, so the dates hang on a series as
        // any RDATE does (a reader sees the same occurrences in RRULE:FREQ=DAILY;COUNT=1).
        const ICRecurrenceRulePtr onlyItsStart = ic->recurrenceRules.empty() && !ic->recurrenceDates.empty() ? onceRule() : nullptr;
        if (onlyItsStart || (!ic->recurrenceRules.empty() && ic->recurrenceRules.front())) {
            const ICRecurrenceRule& ir = onlyItsStart ? *onlyItsStart : *ic->recurrenceRules.front();
            if (!ruleKeptExactly(*ic))
                KR_LOG_INFO(QStringLiteral("VEVENT %1: its RRULE can't be kept as it is").arg(uidOf(*ic)));
            rule = KRCalRecurrenceRule::recurrenceRuleFromiCal(&ir, store, cal->timeZoneComponents.empty() ? nullptr : &cal->timeZoneComponents);
            if (rule) {
                QString zoneId;
                QString zoneRules;
                // An all-day series has no time of day to keep steady in a zone, so its rule gets
                // none here.
                if (ic->dateTimeStart && ic->dateTimeStart->timeZone && !allDay) {
                    // A zone of the file's own stands in at one fixed offset: the series steps by
                    // its rules, kept with the rule, and names the system zone alike around its start.
                    const bool fileZone = ic->dateTimeStart->timeZoneFromCalendar;
                    zoneId = fileZone ? systemZoneLike(*cal, ic->dateTimeStart->timeZoneID, start) : iczone::name(ic->dateTimeStart->timeZone);
                    if (fileZone)
                        zoneRules = ownZoneRules(*cal, ic->dateTimeStart->timeZoneID);
                    // Without a system zone alike, the name of the zone the start was read in is
                    // tried.
                    if (zoneId.isEmpty())
                        zoneId = iczone::name(ic->dateTimeStart->timeZone);
                    // The zone name and the file's rules are stored together, and only if the name
                    // can be resolved. Clearing it otherwise also skips the start wall clock
                    // below.
                    if (iczone::zoneWithName(zoneId)) {
                        rule->setCreationTimeZone(zoneId);
                        rule->setCreationZoneRules(zoneRules);
                    } else {
                        zoneId.clear();
                    }
                }
                // Follows the zone calls because clockOfRule works from the rule they have
                // changed. The written fields go in beside the instant: a time that a clock change
                // skips, such as 02:30 where clocks jump from 02:00 to 03:00, can't be got back
                // from the instant alone.
                if (!zoneId.isEmpty()) {
                    const icaltimetype& t = ic->dateTimeStart->icalTime();
                    rule->setStartWallClock(
                        krrecurrence::skippedStartWallClock(krrecurrence::clockOfRule(*rule), start, t.year, t.month, t.day, t.hour, t.minute, t.second));
                }
                // With RDATEs alone the list of RRULEs is empty, which rulesKeptExactly reports as
                // not exact; the rule would then be given an empty list as the file's own.
                if (!onlyItsStart)
                    keepUnkeptRules(*rule, ic->recurrenceRules);
                // Comes last because it reads both the rule's zone and its start wall clock.
                endRuleAtUntil(*rule, ir, start);
            } else {
                KR_LOG_INFO(QStringLiteral("VEVENT %1: its RRULE can't be kept; read without recurrence").arg(uidOf(*ic)));
                // The event is now read as a single one, so the text of its RRULEs is kept beside
                // it.
                event.setOptionValue(ICRecurrenceRule::valueTextOfRules(ic->recurrenceRules), KRCalEvent::kUnheldRecurrenceRulesOption);
            }
        } else if (event.optionValueForKey(KRCalEvent::kUnheldRecurrenceRulesOption).isValid()) {
            // The VEVENT has no RRULE any more, so text kept from an earlier reading would no
            // longer be true.
            event.setOptionValue(QVariant(), KRCalEvent::kUnheldRecurrenceRulesOption);
        }
        event.setRecurrenceRule(rule, true);
    }

    // A list with entries replaces the local attendees as a whole, their statuses included.
    if (!systemBacked && !ic->attendees.empty()) {
        std::vector<std::shared_ptr<KRCalAttendee>> attendees;
        for (const auto& a : ic->attendees) {
            if (!a)
                continue;
            auto row = store->insertNewObjectOfType<KRCalAttendee>();
            const QString email = withoutMailto(a->emailAddress);
            row->setEmail(email);
            row->setCommonName(commonNameFor(a->commonName, email));
            row->setStatus(attendeeStatusFor(a->participationStatus, KRCalAttendee::StatusNeedsAction));
            attendees.push_back(row);
        }
        for (const auto& old : event.attendees())
            store->deleteObject(old);
        event.setAttendees(attendees);
    }
    if (!systemBacked && ic->organizer) {
        auto org = store->insertNewObjectOfType<KRCalOrganizer>();
        const QString email = withoutMailto(ic->organizer->email);
        org->setEmail(email);
        org->setCommonName(commonNameFor(ic->organizer->commonName, email));
        if (auto old = event.organizer(); old && old != org)
            store->deleteObject(old);
        event.setOrganizer(org);
    }
    // A missing or empty LOCATION leaves the event's locations alone, unlike populateTask, which
    // always replaces them.
    if (ic->location && !ic->location->location.isEmpty()) {
        auto loc = store->insertNewObjectOfType<KRLocation>();
        loc->setTitle(ic->location->location);
        replaceLocations(store, event, {loc});
    }

    applyEventProperties(event, *ic, store);
    // Only a row without a creation time gets one, so reading the same event again keeps the
    // first.
    if (platform::isNoDate(event.createdTime()))
        event.setCreatedTime(platform::Clock::now());
    return std::nullopt;
}

// Without an RRULE nothing can be lost, so the answer is yes; rulesKeptExactly alone would say no
// to the empty list.
bool ruleKeptExactly(const ICEvent& ic)
{
    if (ic.recurrenceRules.empty())
        return true;
    return rulesKeptExactly(ic.recurrenceRules);
}

namespace {

// The instant an EXDATE names in a series: a date on a timed series is the series' start time
// of day on that date in the series' zone (RFC 5545 compares dates alone there).
std::optional<TimeValue> seriesInstantOf(const KRCalEvent& series, const ICDate& date)
{
    if (date.isNull())
        return std::nullopt;
    // A date-time names its instant already, and an all-day series has no time of day that would
    // have to be added to a date.
    if (!date.isDateOnly() || series.isAllDay())
        return date.date();
    const auto rule = series.recurrenceRule();
    // A series without a rule is taken in the display zone.
    const ZoneClock& clock = rule ? krrecurrence::clockOfRule(*rule) : ZoneClock::forZoneId(QString());
    const krrecurrence::LocalTime start = krrecurrence::seriesStartLocal(clock, rule ? rule->startWallClock() : QString(), series.startTime());
    const icaltimetype t = date.icalTime();
    // For a series that starts at 09:00, an EXDATE of 10 March as a date gives 09:00 on 10 March
    // in the series' zone, whatever offset holds there on that day.
    return clock.fromLocal(krrecurrence::daysFromCivil(t.year, t.month, t.day), start.secondsOfDay);
}

} // namespace

// Makes deleted exceptions of the EXDATEs and live ones of the RDATEs, and returns the rows it
// touched. The EXDATEs must go first, because the RDATEs are tested against them. A series without
// a rule has nothing to hang exceptions on and gives an empty list.
std::vector<std::shared_ptr<KRCalEventException>> readExceptionAndExtraDates(KRCalCalendarStore& store, const std::shared_ptr<KRCalEvent>& series,
                                                                           const ICEvent& ic)
{
    std::vector<std::shared_ptr<KRCalEventException>> touched;
    if (!series || !series->recurrenceRule())
        return touched;
    std::vector<TimeValue> excluded;
    for (const auto& x : ic.exceptionDates) {
        const auto at = x && x->date ? seriesInstantOf(*series, *x->date) : std::nullopt;
        if (!at)
            continue;
        // Noted before the store is asked, so an equal RDATE stays out even if no exception could
        // be made for the EXDATE.
        excluded.push_back(*at);
        if (auto removed = store.exceptionForEvent(series, *at)) {
            removed->setIsDeletedException(true);
            touched.push_back(std::move(removed));
        }
    }
    for (const auto& r : ic.recurrenceDates) {
        if (!r)
            continue;
        // An RDATE can hold a period instead of a date; only its start is used, not its length.
        const ICDatePtr date = r->date ? r->date : (r->timePeriod ? r->timePeriod->startTime() : nullptr);
        if (!date || date->isNull())
            continue;
        // An RDATE also excluded stays out: the exclusion wins.
        const TimeValue at = date->date();
        // Two forms are tested: the RDATE's own instant, and for a date on a timed series the
        // start time on that day, which is how an EXDATE given as a date was noted.
        // seriesInstantOf is empty only for a null date, and those were skipped above, so it can
        // be dereferenced.
        if (std::find(excluded.begin(), excluded.end(), at) != excluded.end() || std::find(excluded.begin(), excluded.end(), *seriesInstantOf(*series, *date)) != excluded.end())
            continue;
        auto added = store.exceptionForEvent(series, at);
        if (!added)
            continue;
        // An exception deleted by an earlier reading comes back when the file now lists its date
        // as an RDATE.
        if (added->isDeletedException())
            added->setIsDeletedException(false);
        touched.push_back(std::move(added));
    }
    return touched;
}

// Takes over an attendee's answer and changes nothing else in the local event. A reply with the
// same sequence as the event is accepted, a lower one is refused with an error. A reply that names
// no attendee still counts as handled.
bool handleReplyInICEvent(const ICEvent& ic, const ICCalendar&, const std::shared_ptr<KRCalEvent>& localEvent, ICSImportErrorOpt* error)
{
    if (!error) {
        KR_LOG_ERROR(QStringLiteral("[KRCalEvent handleReplyInICEvent:]  Null error argument."));
        return false;
    }
    if (!localEvent) {
        *error = ICSImportError::make(ICSImportError::OlderOrMissing, QStringLiteral("Event Not Found"),
                                      QStringLiteral("ICS importing reply event not found"));
        return false;
    }
    if (sequenceOf(ic) < localEvent->meetingSequence()) {
        *error = ICSImportError::make(ICSImportError::OlderOrMissing, QStringLiteral("Warning"), QStringLiteral("ICS importing reply older version"));
        return false;
    }
    if (ic.attendees.empty() || !ic.attendees.front())
        return true;
    // A reply carries the answer of a single attendee, so only the front entry is read.
    const ICAttendee& answer = *ic.attendees.front();
    // Both sides are compared in lower case and without "mailto:" on the reply's side. An address
    // that matches no attendee changes nothing, and none is added.
    const QString address = withoutMailto(answer.emailAddress.toLower());
    for (const auto& a : localEvent->attendees())
        if (a->email().toLower() == address)
            a->setStatus(attendeeStatusFor(answer.participationStatus, a->status()));
    return true;
}

// The result and the error have to be looked at together: an older VEVENT returns the unchanged
// local event with an error, and a cancelled occurrence returns its exception with one.
std::shared_ptr<KRCalEvent> eventFromICEvent(const ICEventPtr& ic, const ICCalendar& cal, const std::shared_ptr<KRCalEvent>& localEvent,
                                             Lookup lookup, const std::shared_ptr<KRCalCalendar>& localCalendar, KRModelStore* store,
                                             ICSImportErrorOpt* error)
{
    if (!error) {
        KR_LOG_ERROR(QStringLiteral("[KRCalEvent eventFromICEvent:]  Null error argument."));
        return {};
    }
    if (!ic || !store) {
        *error = ICSImportError::make(ICSImportError::NotFound, QStringLiteral("Warning"), QStringLiteral("No ICS Event Found"));
        return {};
    }

    // Phase 1: the local event.
    std::shared_ptr<KRCalEvent> local = localEvent;
    if (local) {
        // Done here although populateEvent fills an empty UID as well: for an occurrence that call
        // works on the exception, and the series itself would stay without a UID.
        if (local->meetingUID().isEmpty() && !std::dynamic_pointer_cast<KRCalEventEK>(local))
            local->setMeetingUID(uidOf(*ic));
    } else if (lookup == Lookup::Find) {
        // In the other lookup mode only an occurrence is searched for; a VEVENT without
        // RECURRENCE-ID goes on to phase 3 and becomes a new event.
        local = findLocalEventForICEvent(*ic, store);
    } else if (ic->recurrenceID) {
        // A feed's exception joins its series in the feed's own calendar only.
        local = findLocalEventForICEvent(*ic, store, localCalendar);
    }

    // Phase 2: an older version, or an occurrence of a local series.
    std::shared_ptr<KRCalEvent> target;
    if (local) {
        // Only a lower sequence is refused: a local event at 2 turns down a VEVENT at 1 but takes
        // one at 2, so the same file can be read again.
        if (sequenceOf(*ic) < local->meetingSequence()) {
            *error = ICSImportError::make(ICSImportError::OlderOrMissing, QStringLiteral("Warning"),
                                          QStringLiteral("ICS importing older version of Event"));
            return local;
        }
        // A local event without a rule, such as a standalone exception found by its longer UID, is
        // not split further and is filled as the target itself.
        if (ic->recurrenceID && ic->recurrenceID->date && local->recurrenceRule()) {
            auto* seriesStore = dynamic_cast<KRCalCalendarStore*>(store);
            auto ex = seriesStore ? seriesStore->exceptionForEvent(local, ic->recurrenceID->date->date()) : nullptr;
            if (!ex) {
                KR_LOG_ERROR(QStringLiteral("VEVENT %1: no exception could be made for its occurrence").arg(uidOf(*ic)));
                *error = ICSImportError::make(ICSImportError::NotFound, QStringLiteral("Warning"), QStringLiteral("No ICS Event Found"));
                // Ends here, since going on would write the data of one occurrence over the whole
                // series.
                return {};
            }
            if (auto e = populateEvent(*ex, ic.get(), &cal))
                *error = e;
            if (cal.method == ICAL_METHOD_CANCEL) {
                // A cancellation of one occurrence marks only its exception as deleted; the series
                // goes on.
                ex->setIsDeletedException(true);
                ICSImportError cancelled = ICSImportError::make(ICSImportError::OccurrenceCancelled, QStringLiteral("Event Cancelled"),
                                                                QStringLiteral("Event occurrence cancelled"));
                // Names the occurrence by its date in the series, because populateEvent has just
                // set the exception to the start in the VEVENT, which may be another.
                const TimeValue when = ex->originalOccurrenceDate();
                MyPrettyDateFormatter formatter(icu::DateFormat::kMedium, icu::DateFormat::kMedium);
                const QString date = formatter.stringForObjectValue(platform::toQDateTime(when)).value_or(QString());
                // The title fills the first place and the date the second. If a translation has
                // only one place, the date follows at the end after ": ".
                cancelled.description = fillFormat(cancelled.description, {local->title(), date});
                *error = cancelled;
            }
            // Phase 4 is left out, as only the exception was filled and not the series.
            return ex;
        }
        target = local;
    } else {
        // Phase 3: a new event in the chosen calendar.
        std::shared_ptr<KRCalCalendar> calendar = localCalendar ? localCalendar : store->defaultEventCalendar();
        if (std::dynamic_pointer_cast<KRCalCalendarEK>(calendar)) {
            target = store->insertNewObjectOfType<KRCalEventEK>();
        } else {
            // The UID has to be set before populateEvent, which keeps one that is there. An
            // occurrence without its series is thus stored under a UID like "abc~~20240310", and a
            // later lookup for the series "abc" does not take it for the series.
            target = store->insertNewObjectOfType<KRCalEvent>();
            if (target)
                target->setMeetingUID(standaloneExceptionUIDForICEvent(*ic));
        }
        if (!target)
            return {};
        target->setCalendar(calendar);
    }

    // Phase 4: fill it. A local series changes as a whole: the store drops its cached rows, and its
    // exceptions when the series moved.
    const bool hadRecurrence = target->hasRecurrence();
    // hadRecurrence is read before this call, because the filling can take the rule away and the
    // rows cached for the former series must still be dropped.
    if (auto e = populateEvent(*target, ic.get(), &cal))
        *error = e;
    // A newly inserted event needs neither step below, as it had no occurrences before.
    auto* seriesStore = dynamic_cast<KRCalCalendarStore*>(store);
    if (local && seriesStore && target->recurrenceRule())
        seriesStore->updateEvent(target, KRCalCalendarStore::SpanAllEvents);
    else if (hadRecurrence)
        target->dumpOccurrenceCache();
    return target;
}

// Only the first VEVENT of the file is read. Lookup::Find makes it update a matching local event
// instead of adding a second one.
std::shared_ptr<KRCalEvent> eventFromICSFile(const QString& path, ICSImportErrorOpt* error)
{
    if (!error) {
        KR_LOG_ERROR(QStringLiteral("[KRCalEvent eventFromICSFile:]  Null error argument."));
        return {};
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = ICSImportError::make(ICSImportError::NotFound, QStringLiteral("Warning"), QStringLiteral("No ICS Event Found"));
        return {};
    }
    auto cal = ICCalendar::calendarWithUTF8(f.readAll());
    if (!cal || cal->events.empty())
        return {};
    return eventFromICEvent(cal->events.front(), *cal, {}, Lookup::Find, {}, KRModelStore::defaultCalendarStore(), error);
}

} // namespace KRCalEventICS

namespace KRCalTaskICS {

// Fills the task in two rounds: the standard properties first, then the product's own, some of
// which work on the rule or add to the locations of the first round. Alarms, rule, locations and
// tags are replaced as a whole, so those the VTODO lacks are cleared.
ICSImportErrorOpt populateTask(KRCalTask& task, const ICToDo* ic, const ICCalendar* cal, TaskTable* table)
{
    if (!ic || !cal) {
        KR_LOG_ERROR(QStringLiteral("[KRCalTask populateTask:fromICToDo:]  Error: nil iCalendar or VTODO object."));
        return ICSImportError::make(ICSImportError::NotFound, QStringLiteral("Warning"), QStringLiteral("No ICS To-Do (Task) Found"));
    }
    // The default store is preferred; the task's own is used only if there is none.
    KRModelStore* store = KRModelStore::defaultCalendarStore();
    if (!store)
        store = task.store();
    const QString uid = uidOf(*ic);

    // Standard properties.
    if (!uid.isEmpty())
        task.setICalUID(uid);
    task.setTitle(ic->summary ? ic->summary->value : QString());
    // Entered before the product's own properties are read, so that tasks read later with the same
    // table can find this one as their parent.
    if (table && !uid.isEmpty())
        table->insert(uid, std::dynamic_pointer_cast<KRCalTask>(task.shared_from_this()));
    // A missing PRIORITY counts as 0, and a number that KRTaskPriority does not know becomes None
    // rather than the nearest code.
    const int priority = ic->priority ? ic->priority->priorityValue : 0;
    task.setPriority(KRTaskPriority::isCode(priority) ? priority : KRTaskPriority::None);
    // Without a DUE the due time and the all-day flag stay as they were.
    if (ic->dateDue && !ic->dateDue->isNull()) {
        task.setIsAllDayFlag(ic->dateDue->isDateOnly());
        task.setDueTime(ic->dateDue->date());
    }
    const bool completed = ic->dateCompleted && !ic->dateCompleted->isNull();
    task.setCompletedTime(completed ? ic->dateCompleted->date() : platform::noDateTime);
    const int percent = ic->percentComplete ? ic->percentComplete->value : 0;
    // COMPLETED alone decides: with it the percentage is 100, and without it a 100 falls back to 0
    // so that an open task does not look finished. An open task at 40 stays at 40.
    task.setPercentComplete(completed ? 100 : (percent == 100 ? 0 : percent));
    task.setNotes(ic->descriptioniCal ? ic->descriptioniCal->icalDescription : QString());

    // Alarms count from the due date, whatever RELATED says.
    const auto oldAlarms = task.alarms();
    const auto newAlarms = alarmsFrom(store, ic->alarms, false, 0);
    task.setObjects(objectstore::ObjectList(newAlarms.begin(), newAlarms.end()), QStringLiteral("alarms"));
    deleteOrphanedAlarms(store, oldAlarms, newAlarms);

    std::shared_ptr<KRCalRecurrenceRule> rule;
    if (!ic->recurrenceRules.empty() && ic->recurrenceRules.front())
        rule = KRCalRecurrenceRule::recurrenceRuleFromiCal(ic->recurrenceRules.front().get(), store);
    if (rule)
        keepUnkeptRules(*rule, ic->recurrenceRules);
    // Must come before the product's own properties, since the recurrence type and the creation
    // zone are applied only to a task that has a rule.
    task.setRecurrenceRule(rule, true);
    // Reset first, so a type from an earlier reading does not outlive a VTODO that no longer
    // states one.
    task.setRecurrenceType(0);

    // Gathers the standard LOCATION and the product's own locations, which are then set in one
    // step after the loop.
    std::vector<std::shared_ptr<KRLocation>> locations;
    if (ic->location && !ic->location->location.isEmpty()) {
        auto loc = store->insertNewObjectOfType<KRLocation>();
        loc->setTitle(ic->location->location);
        locations.push_back(loc);
    }

    // The product's own properties, in name order.
    ICXPropertyList props;
    for (const auto& x : ic->xProperties)
        if (x)
            props.push_back(x);
    // Null entries were left out above because the comparison reads each name. The sort is stable,
    // so properties of the same name, such as several locations, keep the file's order.
    std::stable_sort(props.begin(), props.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
    std::vector<std::shared_ptr<KRTag>> tags;
    for (const auto& x : props) {
        const QString& name = x->name;
        const QString& value = x->value;
        if (name == kTaskRecurrenceType) {
            // A negative number becomes 0 before the cast, which would otherwise turn it into a
            // huge unsigned value.
            if (task.recurrenceRule())
                task.setRecurrenceType(quint64(std::max<qint64>(0, leadingInteger(value))));
        } else if (name == kTaskCreationZone) {
            // A name that can't be resolved leaves the rule's zone as it is.
            if (auto r = task.recurrenceRule(); r && !value.isEmpty() && iczone::zoneWithName(value))
                r->setCreationTimeZone(value);
        } else if (name == kTaskType) {
            task.setType(leadingInteger(value));
        } else if (name == kTaskSequence) {
            task.setSequence(leadingInteger(value));
        } else if (name == kTaskAction) {
            task.setAction(leadingInteger(value));
        } else if (name == kTaskFlagged) {
            task.setFlagged(leadingInteger(value) != 0);
        } else if (name == kTaskSensitivity) {
            task.setSensitivityCode(leadingInteger(value));
        } else if (name == kTaskFCPriority) {
            task.setFCPriority(KRCalFCPriority(value));
        } else if (name == kTaskContext && !value.isEmpty()) {
            task.setContext(KRContext::contextWithTitle(value, true, store));
        } else if (name == kTaskProject && !value.isEmpty()) {
            // An existing project of that title is reused, so tasks naming the same one share it.
            auto project = KRProject::projectWithTitle(value, store);
            if (!project) {
                project = store->insertNewObjectOfType<KRProject>();
                project->setTitle(value);
                // A new project joins the calendar's first sync account if that account takes
                // projects. The task's calendar must therefore be set before the filling, as
                // taskFromICToDo does.
                if (auto calendar = task.calendar()) {
                    const auto accounts = calendar->syncAccounts();
                    if (!accounts.empty() && accounts.front()->supportsClass(QStringLiteral("KRProject")))
                        project->addObject(accounts.front(), QStringLiteral("syncAccounts"));
                }
            }
            task.setProject(project);
        } else if (name == kTaskStartDate && x->dateValue && !x->dateValue->isNull()) {
            // A start given as a date has no time of day, and the flag records that beside the
            // instant.
            task.setStartDateIncludesTimeInteger(!x->dateValue->isDateOnly());
            task.setStartTime(x->dateValue->date());
        } else if (name == kTaskIcon) {
            task.setIcon(value);
        } else if (name == kTaskParent && !value.isEmpty()) {
            // A UID that is not in the table gives an empty pointer, so parents have to be read
            // before their subtasks. Without a table the present parent is kept.
            if (table)
                task.setParentTask(table->value(value));
        } else if (name == kTaskTags) {
            for (const QString& title : tagTitles(value)) {
                auto tag = KRTag::tagWithTitle(title, store);
                // Only a newly made tag gets the default colour; an existing one keeps its own.
                if (!tag) {
                    tag = store->insertNewObjectOfType<KRTag>();
                    tag->setTitle(title);
                    tag->setColor(KRTag::defaultColor());
                }
                if (std::find(tags.begin(), tags.end(), tag) == tags.end())
                    tags.push_back(tag);
            }
        } else if (name == kTaskLocation) {
            QString title;
            QString radius = QStringLiteral("-1.0");
            QString desc;
            // X-DESC holds its line breaks as a backslash and an "n", which are turned back here.
            // If a parameter is repeated, the last one counts.
            for (const auto& p : x->xParameters) {
                if (!p)
                    continue;
                if (p->name == QLatin1String("X-TITLE"))
                    title = p->value;
                else if (p->name == QLatin1String("X-RADIUS"))
                    radius = p->value;
                else if (p->name == QLatin1String("X-DESC"))
                    desc = QString(p->value).replace(QLatin1String("\\n"), QLatin1String("\n"));
            }
            // A location without a title is dropped whole; the loop goes on with the next
            // property.
            if (title.isEmpty())
                continue;
            auto loc = store->insertNewObjectOfType<KRLocation>();
            loc->setTitle(title);
            loc->setLocationDescription(desc);
            loc->setLocationNotificationRadius(radius.toDouble());
            // The position already parsed is preferred, and the property's text is read only
            // without one. If neither gives a position, the coordinates are not set.
            auto geo = x->geoValue ? x->geoValue : x->valueAsGeo();
            if (geo)
                loc->setLocationCoordinates(KRCoordinate{geo->latDegrees, geo->lonDegrees});
            locations.push_back(loc);
        }
    }
    // Every row in the list was inserted during this reading, so all the former location rows are
    // deleted, even if the new ones say the same.
    replaceLocations(store, task, locations);
    task.setObjects(objectstore::ObjectList(tags.begin(), tags.end()), QStringLiteral("tags"));
    return std::nullopt;
}

// Inserts a new task each time, without searching for a local one of the same UID. The calendar is
// set before the filling, which reads it for new projects. An error from the filling comes back
// along with the task.
std::shared_ptr<KRCalTask> taskFromICToDo(const ICToDoPtr& ic, const ICCalendar& cal, TaskTable* table, ICSImportErrorOpt* error)
{
    if (!error) {
        KR_LOG_ERROR(QStringLiteral("[KRCalTask taskFromICToDo:]  Null error argument."));
        return {};
    }
    KRModelStore* store = KRModelStore::defaultCalendarStore();
    if (!store)
        return {};
    auto task = store->insertNewObjectOfType<KRCalTask>();
    if (!task)
        return {};
    task->setCalendar(store->defaultTaskCalendar());
    if (auto e = populateTask(*task, ic.get(), &cal, table))
        *error = e;
    return task;
}

} // namespace KRCalTaskICS

namespace KRCalEventICS {
// Part of the UIDs in the store: with another separator, standalone exceptions stored before would
// no longer be found or split.
const QString kStandaloneSeparator KR_CONSTANT_LEVEL(0) = QStringLiteral("~~");
} // namespace KRCalEventICS
namespace icsproperties {
// Property names are compared exactly, so after a change here the properties in existing files
// would be passed over.
const QString kEventTags KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-EVENT-TAGS");
const QString kEventIcon KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-EVENT-ICON");
const QString kEventSensitivity KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-EVENT-SENSITIVITY");
const QString kEventStatus KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-EVENT-STATUS");
const QString kAllDayEvent KR_CONSTANT_LEVEL(0) = QStringLiteral("X-MICROSOFT-CDO-ALLDAYEVENT");
const QString kBusyStatus KR_CONSTANT_LEVEL(0) = QStringLiteral("X-MICROSOFT-CDO-BUSYSTATUS");
const QString kIntendedStatus KR_CONSTANT_LEVEL(0) = QStringLiteral("X-MICROSOFT-CDO-INTENDEDSTATUS");
const QString kApptSequence KR_CONSTANT_LEVEL(0) = QStringLiteral("X-MICROSOFT-CDO-APPT-SEQUENCE");
// populateTask sorts by name, so the number in these names sets the order in which they are
// applied: 05 for the action comes before 75 for the sequence. Two digits keep the order of the
// text equal to that of the numbers.
const QString kTaskCreationZone KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-35-RRULE_CREATION_TZ");
const QString kTaskType KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-70-TYPE");
const QString kTaskRecurrenceType KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-65-RECURRENCE-TYPE");
const QString kTaskAction KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-05-ACTION");
const QString kTaskFlagged KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-10-FLAGGED");
const QString kTaskSensitivity KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-15-SENSITIVITY");
const QString kTaskFCPriority KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-20-FCPRIORITY");
const QString kTaskContext KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-25-CONTEXT");
const QString kTaskProject KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-30-PROJECT");
const QString kTaskStartDate KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-40-START_DATE");
const QString kTaskTags KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-45-TAGS");
const QString kTaskIcon KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-50-ICON");
const QString kTaskParent KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-55-PARENT_TASK");
const QString kTaskSequence KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-75-SEQUENCE");
const QString kTaskLocation KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-TASK-60-LOCATION");
const QString kAlarmAction KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-ALARM-ACTION");
const QString kAlarmSound KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-ALARM-SOUND");
const QString kAlarmEmail KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-ALARM-EMAIL");
const QString kAlarmSequence KR_CONSTANT_LEVEL(0) = QStringLiteral("X-KR-ALARM-SEQUENCE");
// Compared as the beginning of the PRODID, so whatever follows does not matter. A match makes
// populateEvent count RELATED=END triggers from the start.
const QString kOwnProductPrefix KR_CONSTANT_LEVEL(0) = QStringLiteral("-//Halvard//Corvane");
} // namespace icsproperties
