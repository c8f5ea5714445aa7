/*
 * Converts between Google's recurrence lines and the store's rule, with iCalendar objects as the
 * middle form. The incoming side parses the lines together and sorts them into one rule and the
 * excluded times. The outgoing side writes the rule alone, after adjusting its weekday and UNTIL
 * on the middle form.
 */
#include "sync/gcal/GoogleRecurrence.h"

#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "icalendar/ICDate.h"
#include "icalendar/ICRecurrence.h"
#include "model/KRCalRecurrenceRule.h"
#include "recurrence/RecurrenceConversions.h"
#include "recurrence/ZoneClock.h"

namespace GoogleRecurrence {

Incoming fromGoogle(const QStringList& lines, KRModelStore* store)
{
    Incoming out;
    const auto parsed = icproperty::propertiesWithStrings(lines);
    if (!parsed) {
        KR_LOG_WARN(QStringLiteral("[GoogleCalendarObjectTransformer transformIncomingRecurrence:]  Recurrence lines do not parse: %1")
                        .arg(lines.join(QLatin1Char('|'))));
        return out;
    }
    for (const auto& property : *parsed) {
        if (const auto* rule = dynamic_cast<const ICRecurrenceRule*>(property.get())) {
            // A rule that fails to convert leaves the slot empty, so the next RRULE gets its
            // chance; once one has converted, later ones are not even tried.
            if (!out.rule)
                out.rule = KRCalRecurrenceRule::recurrenceRuleFromiCal(rule, store);
        } else if (const auto* exdate = dynamic_cast<const ICExceptionDate*>(property.get())) {
            if (!exdate->date || exdate->date->isNull())
                continue;
            const platform::TimeValue t = exdate->date->date();
            out.exceptionDates.push_back(exdate->date->isDateOnly() ? NSDateExtensions::dateUsingHour(t, 0, 0, 0) : t);
        }
    }
    return out;
}

QString toGoogle(const KRCalRecurrenceRule* rule, platform::TimeValue start, bool isDateOnly, const std::optional<QTimeZone>& zone)
{
    if (!rule)
        return {};
    const auto ic = krrecurrence::iCRecurrenceRuleWithStartDate(*rule, start, isDateOnly);
    // A weekly rule whose one day is the start's weekday on this machine's clock says no more
    // than the start does: Google takes the start's weekday in the event's zone, which is the
    // one meant when this machine's day is another.
    if (ic->frequency == ICAL_WEEKLY_RECURRENCE && ic->repeatsOnWeekDays.size() == 1 &&
        ic->repeatsOnWeekDays.front() == krrecurrence::weekdayOfDay(krrecurrence::ZoneClock::forZoneId(QString()).toLocal(start).day))
        ic->repeatsOnWeekDays.clear();
    const KRRecurrenceEndOpt end = rule->recurrenceEnd();
    if (!isDateOnly && zone && zone->isValid() && ic->repeatUntilDate && end && end->usesEndDate() && !platform::isNoDate(end->endTime())) {
        // Rebuilding from day and time of day, not from an offset, survives a clock change. A
        // Berlin series starting in January at 09:00 (08:00 UTC) and ending 10 July 21:59:59 UTC
        // has 10 July as its last day there, so UNTIL is 10 July 09:00 Berlin, 07:00 UTC, which
        // still includes that day's occurrence.
        const QDate lastDay = platform::toQDateTime(end->endTime()).toTimeZone(*zone).date();
        const QTime timeOfDay = platform::toQDateTime(start).toTimeZone(*zone).time();
        ic->setRepeatUntilDate(ICDate::dateWithUTCDate(platform::fromQDateTime(QDateTime(lastDay, timeOfDay, *zone))));
    }
    return ic->iCalString().trimmed();
}

} // namespace GoogleRecurrence
