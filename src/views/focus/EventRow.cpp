/*
 * Turns calendar events into plain row values and derives from them what a day list shows. The
 * factory copies the fields once, moving the times to the calendar's own zone where that differs
 * from the default; after that, the text and colour methods work from the copy. They also depend
 * on referenceTime and pastAppointmentStyle, which the factory leaves at their defaults for the
 * caller to set. Editing goes the other way: a new title is put in the row first and then written
 * to the stored event found by its identifier.
 */
#include "views/focus/EventRow.h"
#include "views/focus/TaskRow.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "platform/icu/IcuSupport.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"

#include <QRegularExpression>

namespace {

constexpr uint32_t kShortDateFormatter = 3;
constexpr uint32_t kShortTimeFormatter = 7;
const QString kEventTitleKeyPath = QStringLiteral("title");
const QColor kZoneLineColor = QColor::fromRgbF(0.667f, 0.667f, 0.667f); // light grey

// Text without a carriage return or line feed leaves early and skips the regular expression.
QString oneLineLocation(const QString& raw)
{
    const QString trimmed = raw.trimmed();
    if (!trimmed.contains(QLatin1Char('\n')) && !trimmed.contains(QLatin1Char('\r')))
        return trimmed;
    // A run of break characters counts as one separator, so "Main St 1\r\nBerlin" becomes "Main St
    // 1, Berlin" with no empty part between.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+"));
    return trimmed.split(lineBreaks, Qt::SkipEmptyParts).join(QStringLiteral(", "));
}

} // namespace

// The event must already be owned by a shared_ptr, since shared_from_this throws otherwise. The
// const cast serves only to obtain the identifier.
EventRowPtr EventRow::eventRowWithEvent(const KRCalEvent& event)
{
    auto row = std::make_shared<EventRow>();
    row->corvaneID = CorvaneID::CorvaneIDFromObject(std::const_pointer_cast<objectstore::ManagedObject>(event.shared_from_this()));
    row->title = event.title().trimmed();
    row->icon = event.iconString();
    row->startDate = event.occurrenceDate();
    row->endDate = event.endTime();
    row->hasLocation = event.hasLocation();
    row->hasAlarm = event.hasAlarm();
    row->hasNote = event.hasNotes();
    row->isAllDay = event.isAllDay();
    if (row->hasLocation)
        row->location = oneLineLocation(event.locationAbbreviation());
    row->eventColor = event.color();

    // A calendar kept in another zone shows that zone's wall clock.
    const auto calendar = event.calendar();
    const QString zoneId = calendar ? calendar->timeZone() : QString();
    // An empty identifier, or one for which no zone is created, leaves the pointer null; the row
    // then keeps its times unshifted and shows no zone line.
    std::unique_ptr<icu::TimeZone> zone = zoneId.isEmpty() ? nullptr : platform::icu_support::createTimeZone(zoneId);
    // Rules are compared, not names: a zone with another identifier but the same offsets and
    // daylight saving changes is treated as the default zone.
    if (zone && !zone->hasSameRules(defaultTimeZone())) {
        row->hasTimeZone = true;
        row->timeZone = zoneId;
    }

    // The two flags exclude each other: a repeating event that is detached sets only
    // hasBrokenRecurrence, any other repeating event only hasRecurrence.
    const bool repeats = event.hasRecurrence();
    row->hasBrokenRecurrence = repeats && event.isDetached();
    row->hasRecurrence = repeats && !row->hasBrokenRecurrence;
    row->isMeeting = event.hasAttendee();

    // Replaces the start and end copied above with shifted values. With a default zone six hours
    // ahead of the calendar's, an event at 15:00 local time is shown as 09:00. The results are
    // meant for display and are no longer the event's real instants.
    if (row->hasTimeZone) {
        row->startDate = timeShiftedBetweenTimeZones(defaultTimeZone(), *zone, event.startTime());
        row->endDate = timeShiftedBetweenTimeZones(defaultTimeZone(), *zone, event.endTime());
    }
    return row;
}

// Keeps the order of the input. Each pointer is dereferenced unchecked, so the list must not
// contain null.
EventRowList EventRow::eventRowsWithEvents(const std::vector<std::shared_ptr<KRCalEvent>>& events)
{
    EventRowList rows;
    rows.reserve(events.size());
    for (const auto& e : events)
        rows.push_back(eventRowWithEvent(*e));
    return rows;
}

bool EventRow::isInThePast() const
{
    // Read once, so that the day check and the end check below use the same instant.
    const platform::TimeValue now = platform::Clock::now();
    // Only rows listed for today can be over.
    if (referenceTime != 0 && !isSameDayInDefaultTimeZone(referenceTime, now))
        return false;
    if (platform::isNoDate(endDate))
        return false;
    // All-day events are compared by whole days: one whose end date falls on today is not over,
    // however late it is, and becomes past only after midnight.
    if (isAllDay)
        return NSDateExtensions::endOfDay(endDate) < NSDateExtensions::beginningOfDay(now);
    return endDate < now;
}

// Handles the faded style only; the italic style leaves colours alone and is answered by
// titleIsItalic.
QColor EventRow::pastAdjusted(QColor c) const
{
    if (pastAppointmentStyle == PastStyleFaded && isInThePast())
        c.setAlphaF(float(kFadedAlpha));
    return c;
}

QString EventRow::timeText(platform::TimeValue t) const
{
    if (platform::isNoDate(t))
        return {};
    auto& formatters = KRDateFormatterCacheController::sharedController();
    // A time on the reference day is shown as a time, any other as a date. In a row for 14
    // December, an event from 22:00 the day before until 01:00 shows a date as its start and a
    // time as its end.
    const bool sameDay = isSameDayInDefaultTimeZone(t, referenceTime);
    return formatters.formatterForType(sameDay ? kShortTimeFormatter : kShortDateFormatter)->stringFromTime(t);
}

QString EventRow::startTimeString() const { return timeText(startDate); }
QString EventRow::endTimeString() const { return timeText(endDate); }

QString EventRow::timeZoneString() const
{
    if (!hasTimeZone || timeZone.isEmpty())
        return {};
    const auto zone = platform::icu_support::createTimeZone(timeZone);
    if (!zone)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    // Converts seconds counted from 2001 into ICU's milliseconds counted from 1970: the epochs lie
    // 978307200 seconds apart, so a start of 0 becomes 978307200000. Without a start date the
    // current time decides which name applies.
    const UDate when = (platform::isNoDate(startDate) ? platform::Clock::now() : startDate) * 1000.0 + 978307200000.0;
    int32_t raw = 0, dst = 0;
    // Only the daylight saving part is used, to choose between names such as "EST" and "EDT". If
    // the lookup fails, the standard name is taken.
    zone->getOffset(when, false, raw, dst, status);
    icu::UnicodeString name;
    zone->getDisplayName(U_SUCCESS(status) && dst != 0, icu::TimeZone::SHORT, name);
    return platform::icu_support::fromUnicode(name);
}

std::vector<EventTimePiece> EventRow::attributedTimeStringUsingTimeColor(const QColor& c) const
{
    std::vector<EventTimePiece> pieces;
    // The line break is a piece of its own in the style of its text. It is added even when the
    // text is empty, so the end time keeps its place in the block.
    const auto add = [&](const QString& text, bool bold, bool mini, const QColor& color, bool lineBreak) {
        if (!text.isEmpty())
            pieces.push_back({text, bold, mini, color});
        if (lineBreak)
            pieces.push_back({QStringLiteral("\n"), bold, mini, color});
    };
    if (hasTimeZone)
        add(timeZoneString(), false, true, kZoneLineColor, true);
    add(startTimeString(), true, false, c, true);
    add(endTimeString(), false, true, c, false);
    return pieces;
}

QString EventRow::timeBlockText() const
{
    QString out;
    for (const auto& p : attributedTimeStringUsingTimeColor(timeColor()))
        out += p.text;
    return out;
}

void EventRow::updateDatabaseWithCurrentValuesApplyImmediately(bool apply)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    const QString newTitle = title;
    // The block captures newTitle and apply by reference, so it depends on being run before this
    // method returns.
    store->fetchObjectWithIDAndPerformBlock(corvaneID, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* holder) {
        if (auto event = std::dynamic_pointer_cast<KRCalEvent>(object))
            event->setTitle(newTitle);
        if (apply && holder)
            (void)holder->saveChanges(); // the store logs its own failures
    });
}

void EventRow::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    // Only the title is written back; other keys are no fields a control may edit.
    if (keyPath == kEventTitleKeyPath)
        title = value.toString();
    updateDatabaseWithCurrentValues();
}

// Identifiers are compared through corvaneIDsEqual, not as pointers. A field added to the row has
// to be added here as well, or rows differing only in that field will count as equal.
bool EventRow::isEqual(const EventRow& o) const
{
    return corvaneIDsEqual(corvaneID, o.corvaneID) && title == o.title && icon == o.icon && startDate == o.startDate && endDate == o.endDate
        && location == o.location && eventColor == o.eventColor && timeZone == o.timeZone && isAllDay == o.isAllDay
        && referenceTime == o.referenceTime && hasRecurrence == o.hasRecurrence
        && hasBrokenRecurrence == o.hasBrokenRecurrence && hasLocation == o.hasLocation && hasNote == o.hasNote
        && hasAlarm == o.hasAlarm && hasTimeZone == o.hasTimeZone && isMeeting == o.isMeeting
        && pastAppointmentStyle == o.pastAppointmentStyle;
}
