/*
 * Translates a stored recurrence rule to and from two foreign forms, an ICRecurrenceRule and an
 * EKRecurrenceRule. Writers read the rule through its read-only interface. Readers refuse an
 * unsupported frequency before they touch the target, then let KRCalRecurrenceRuleBusinessLogic
 * fill it and set the first weekday last. Ordinal weekdays take one of two shapes in both forms: a
 * single weekday carries its own week number, while a set carries zeros and one shared set
 * position. unkeptRuleParts has to follow the choices applyICalRule makes, and
 * isEqualToEkRecurrenceRule the shapes ekRule writes, so a change to one side of a pair needs the
 * other checked.
 */
#include "recurrence/RecurrenceConversions.h"

#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"
#include "recurrence/ZoneClock.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "icalendar/ICRecurrence.h"

#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <limits>

using platform::TimeValue;

namespace krrecurrence {

namespace {

// libical's frequencies.
enum ICalFrequency : int { kICalDaily = 3, kICalWeekly = 4, kICalMonthly = 5, kICalYearly = 6 };
// Rules and RRULE objects both number weekdays from Sunday as 1 to Saturday as 7, so weekday lists
// are copied across without mapping.
constexpr int kSunday = 1;

std::vector<int> toVector(const QList<int>& list) { return std::vector<int>(list.begin(), list.end()); }
QList<int> toList(const std::vector<int>& v) { return QList<int>(v.begin(), v.end()); }

// Ordinal weekdays as BYDAY: one ordinal weekday carries its ordinal ("-1FR"); a weekday set
// shares one ordinal, which BYSETPOS holds.
void writeOrdinals(ICRecurrenceRule& ic, const QList<KRNthWeekDay>& nth)
{
    if (nth.size() == 1) {
        ic.repeatsOnWeekDays = {int(nth.first().dow)};
        ic.nthOccurrences = {int(nth.first().weekNum)};
        return;
    }
    // The zeros keep nthOccurrences as long as repeatsOnWeekDays and read as "no ordinal" in
    // hasOrdinal. Monday to Friday with week -1 becomes five weekdays, five zeros and BYSETPOS=-1,
    // the last working day of the month.
    for (const auto& d : nth) {
        ic.repeatsOnWeekDays.push_back(int(d.dow));
        ic.nthOccurrences.push_back(0);
    }
    // One position stands for the whole set, so the set's weekdays are expected to share a week
    // number. The list must not be empty here; both callers test that first.
    ic.repeatsOnSetPosition = {int(nth.last().weekNum)};
}

// UNTIL for an end time: a bare day of the display zone for an all-day item, otherwise a UTC
// instant moved back to the start time of day.
icaltimetype untilFor(const RecurrenceRuleReadOnlyPropertiesProcotol& rule, TimeValue endTime, TimeValue start, bool isDateOnly)
{
    icaltimetype t = icaltime_null_time();
    if (isDateOnly) {
        const ZoneClock& display = ZoneClock::forZoneId(QString());
        const Civil endDay = civilFromDays(display.toLocal(endTime).day);
        t.year = endDay.year;
        t.month = endDay.month;
        t.day = endDay.day;
        t.is_date = 1;
        return t;
    }
    // The last start the end allows (the rule's and the display zone's days may differ).
    const TimeValue until = lastStartAtOrBefore(clockOfRule(rule), start, endTime, rule.startWallClock());
    // A plain cast to time_t would round instants before 1970 towards zero, that is, later; floor
    // keeps UNTIL from passing the computed start.
    return icaltime_from_timet_with_zone(time_t(std::floor(platform::toUnixSeconds(until))), 0, icaltimezone_get_utc_timezone());
}

// Entries of 0 belong to weekdays without an ordinal, so a list such as (0, 0) counts as having
// none, just like an empty one.
bool hasOrdinal(const ICRecurrenceRule& ic)
{
    return std::any_of(ic.nthOccurrences.begin(), ic.nthOccurrences.end(), [](int n) { return n != 0; });
}

} // namespace

// Names a part when applyICalRule would drop it or read it differently. The default branch serves
// monthly and yearly, and also runs for an unsupported frequency, whose FREQ entry is already in
// the list by then.
QStringList unkeptRuleParts(const ICRecurrenceRule& ic)
{
    QStringList out;
    if (ic.frequency < kICalDaily || ic.frequency > kICalYearly)
        out << QStringLiteral("FREQ");
    const auto listed = [&out](const std::vector<int>& list, const char* name) {
        if (!list.empty())
            out << QString::fromLatin1(name);
    };
    listed(ic.repeatsOnSeconds, "BYSECOND");
    listed(ic.repeatsOnMinutes, "BYMINUTE");
    listed(ic.repeatsOnHours, "BYHOUR");
    listed(ic.repeatsOnYearDays, "BYYEARDAY");
    listed(ic.repeatsOnWeekNumbers, "BYWEEKNO");
    const bool weekdays = !ic.repeatsOnWeekDays.empty();
    // A set leaves only the distinct ordinals: a size of 1 without 0 means that every listed
    // ordinal is the same real one.
    const std::set<int> ordinals(ic.nthOccurrences.begin(), ic.nthOccurrences.end());
    switch (ic.frequency) {
    case kICalDaily:
        // With interval 1, applyICalRule turns plain weekdays into a weekly rule and loses
        // nothing. With interval 2, or with an ordinal, it builds a plain daily rule and the
        // weekdays are gone.
        if (weekdays && (ic.interval != 1 || hasOrdinal(ic)))
            out << QStringLiteral("BYDAY");
        listed(ic.repeatsOnMonthDays, "BYMONTHDAY");
        listed(ic.repeatsOnMonths, "BYMONTH");
        listed(ic.repeatsOnSetPosition, "BYSETPOS");
        break;
    case kICalWeekly:
        if (hasOrdinal(ic))
            out << QStringLiteral("BYDAY");
        listed(ic.repeatsOnMonthDays, "BYMONTHDAY");
        listed(ic.repeatsOnMonths, "BYMONTH");
        listed(ic.repeatsOnSetPosition, "BYSETPOS");
        break;
    default: {
        // One position for every weekday: one ordinal shared by all, or one BYSETPOS.
        const bool oneOrdinal = ordinals.size() == 1 && !ordinals.count(0);
        const bool onePosition = ic.repeatsOnSetPosition.size() == 1 && ic.repeatsOnSetPosition.front() != 0 && !hasOrdinal(ic);
        // A stored week number lies within -5 … 5.
        const auto inRange = [](int n) { return n >= -5 && n <= 5; };
        if (!std::all_of(ordinals.begin(), ordinals.end(), inRange)
            || !std::all_of(ic.repeatsOnSetPosition.begin(), ic.repeatsOnSetPosition.end(), inRange))
            out << QStringLiteral("BYDAY");
        // A monthly BYDAY=MO means every Monday, but applyICalRule would fall back to position 1
        // and keep only the first. Its ordinals are {0} or empty, oneOrdinal is false, and BYDAY
        // is reported.
        if (weekdays && !(ic.repeatsOnSetPosition.empty() ? oneOrdinal : onePosition))
            out << (ic.repeatsOnSetPosition.empty() ? QStringLiteral("BYDAY") : QStringLiteral("BYSETPOS"));
        else if (!weekdays && !ic.repeatsOnSetPosition.empty())
            out << QStringLiteral("BYSETPOS");
        // Month days and weekdays are not held together, and the yearly builders are given no
        // month days at all.
        if (!ic.repeatsOnMonthDays.empty() && (weekdays || ic.frequency == kICalYearly))
            out << QStringLiteral("BYMONTHDAY");
        if (ic.frequency == kICalMonthly)
            listed(ic.repeatsOnMonths, "BYMONTH");
        // Without a month, applyICalRule takes a yearly rule's plain form and its weekdays are not
        // passed on.
        if (ic.frequency == kICalYearly && weekdays && ic.repeatsOnMonths.empty())
            out << QStringLiteral("BYDAY");
        break;
    }
    }
    // Several checks can name the same part: a yearly BYDAY=20MO without a month is out of range
    // and also lacks its month, which adds BYDAY twice.
    out.removeDuplicates();
    return out;
}

TimeValue lastStartAtOrBefore(const ZoneClock& zone, TimeValue start, TimeValue t, const QString& startWallClock)
{
    // seriesStartLocal supplies the time of day, so a kept wall clock can stand in for the one the
    // start shows after falling in a skipped hour.
    const double secondsOfDay = seriesStartLocal(zone, startWallClock, start).secondsOfDay;
    const int64_t day = zone.toLocal(t).day;
    const TimeValue sameDay = zone.fromLocal(day, secondsOfDay);
    // With starts at 09:00 and t at 08:00 on 10 June, that day's 09:00 is after t, so the result
    // is 9 June 09:00. With t at 09:00 exactly, 10 June itself is returned. The day need not be an
    // occurrence of the rule; it only bounds them.
    return sameDay > t ? zone.fromLocal(day - 1, secondsOfDay) : sameDay;
}

std::shared_ptr<ICRecurrenceRule> iCRecurrenceRuleWithStartDate(const RecurrenceRuleReadOnlyPropertiesProcotol& rule, TimeValue start, bool isDateOnly)
{
    // The object begins as daily, which is also what a type outside the three cases below stays.
    auto ic = std::make_shared<ICRecurrenceRule>(kICalDaily);
    const QList<KRNthWeekDay> nth = rule.nthWeekDaysOfTheMonth();
    const QList<int> months = rule.monthsOfTheYear().value_or(QList<int>());
    const QList<int> daysOfTheMonth = rule.daysOfTheMonth().value_or(QList<int>());
    const QList<int> daysOfTheWeek = rule.daysOfTheWeek().value_or(QList<int>());
    switch (rule.recurrenceType()) {
    case KRRecurrenceYearly:
        ic->frequency = kICalYearly;
        // Ordinal weekdays are written only alongside months; a yearly rule without months goes
        // out as plain yearly.
        if (!months.isEmpty()) {
            ic->repeatsOnMonths = toVector(months);
            if (!nth.isEmpty()) {
                writeOrdinals(*ic, nth);
                // In a yearly RRULE, BYSETPOS picks from the candidates of the whole year. Working
                // days in March and September with position 1 give a single date in March and none
                // in September.
                if (nth.size() > 1 && months.size() > 1)
                    KR_LOG_WARN(QStringLiteral("RRULE can't say a yearly weekday set over several months; written with one position a year: %1")
                                    .arg(rule.detailedDescription()));
            }
        }
        break;
    case KRRecurrenceMonthly:
        ic->frequency = kICalMonthly;
        // Month days win over ordinal weekdays, the same precedence applyICalRule uses when
        // reading.
        if (!daysOfTheMonth.isEmpty())
            ic->repeatsOnMonthDays = toVector(daysOfTheMonth);
        else if (!nth.isEmpty())
            writeOrdinals(*ic, nth);
        break;
    case KRRecurrenceWeekly: {
        ic->frequency = kICalWeekly;
        // An empty list leaves BYDAY out, and the weekday then follows from the item's start.
        if (!daysOfTheWeek.isEmpty())
            ic->repeatsOnWeekDays = toVector(daysOfTheWeek);
        // Other programs count weeks from Monday unless told; the stepping counts from the rule's
        // first weekday, Sunday by default.
        const qint64 fdow = rule.fdow();
        ic->dayWeekStarts = fdow >= 1 && fdow <= 7 ? int(fdow) : kSunday;
        break;
    }
    default:
        break;
    }
    ic->interval = int(std::max<qint64>(1, rule.interval()));
    // At most one of UNTIL and COUNT is written. An end date holding no date, or a count of 0 or
    // less, writes neither, so the RRULE repeats without end. A count too large for int is capped
    // at its maximum.
    const KRRecurrenceEndOpt end = rule.recurrenceEnd();
    if (end && end->usesEndDate() && !platform::isNoDate(end->endTime()))
        ic->repeatUntilDate = ICDate::dateWithIcaltimetype(untilFor(rule, end->endTime(), start, isDateOnly));
    else if (end && !end->usesEndDate() && end->occurrenceCount() > 0)
        ic->repeatCount = int(std::min<qint64>(end->occurrenceCount(), std::numeric_limits<int>::max()));
    return ic;
}

QString iCalFormatWithStartDate(const RecurrenceRuleReadOnlyPropertiesProcotol& rule, TimeValue start, bool isDateOnly)
{
    return iCRecurrenceRuleWithStartDate(rule, start, isDateOnly)->iCalString();
}

bool applyICalRule(const ICRecurrenceRule& ic, RecurrenceRuleBusinessLogicProtocol& target)
{
    if (ic.frequency < kICalDaily || ic.frequency > kICalYearly) {
        KR_LOG_AREA(KRLoggingSync, KRLogLevel::Info, QStringLiteral("RRULE frequency %1 is not supported").arg(ic.frequency));
        return false;
    }
    KRRecurrenceEndOpt end;
    // UNTIL takes precedence when both are present, and a count of 0 or less leaves the rule
    // without an end.
    if (ic.repeatUntilDate) {
        // A date-only UNTIL is a day of the display zone (the process zone); date() reads it so.
        end = KRCalRecurrenceEnd::recurrenceEndWithEndTime(ic.repeatUntilDate->date());
    } else if (ic.repeatCount > 0) {
        end = KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(ic.repeatCount);
    }
    // The set position comes first, then the first weekday's ordinal, then 1. BYDAY=-1FR gives -1;
    // a plain BYDAY=FR gives 0 and so becomes 1, the first Friday, a change unkeptRuleParts
    // reports as BYDAY.
    qint64 position = 0;
    if (!ic.repeatsOnSetPosition.empty())
        position = ic.repeatsOnSetPosition.front();
    else if (!ic.nthOccurrences.empty())
        position = ic.nthOccurrences.front();
    if (position == 0)
        position = 1;
    const qint64 interval = ic.interval;
    const QList<int> weekdays = toList(ic.repeatsOnWeekDays);
    KRCalRecurrenceRuleBusinessLogic logic(&target);
    switch (ic.frequency) {
    case kICalDaily:
        // Every listed weekday is what a weekly rule holds; with an interval the days would differ.
        if (!weekdays.isEmpty() && interval == 1 && !hasOrdinal(ic))
            logic.setWeeklyRecurrenceWithInterval(1, weekdays, end);
        else
            logic.setDailyRecurrenceWithInterval(interval, end);
        break;
    case kICalWeekly:
        if (!weekdays.isEmpty())
            logic.setWeeklyRecurrenceWithInterval(interval, weekdays, end);
        else
            logic.setWeeklyRecurrenceWithInterval(interval, end);
        break;
    case kICalMonthly:
        // Month days are tested first, so weekdays listed beside them are not passed on.
        if (!ic.repeatsOnMonthDays.empty())
            logic.setMonthlyRecurrenceWithInterval(interval, toList(ic.repeatsOnMonthDays), end);
        else if (!weekdays.isEmpty())
            logic.setMonthlyRecurrenceWithInterval(interval, weekdays, position, end);
        else
            logic.setMonthlyRecurrenceWithInterval(interval, end);
        break;
    default:
        // Only yearly reaches this branch, since the check at the top turned other frequencies
        // away. Weekdays count only together with months.
        if (!ic.repeatsOnMonths.empty() && !weekdays.isEmpty())
            logic.setYearlyRecurrenceWithInterval(interval, weekdays, position, toList(ic.repeatsOnMonths), end);
        else if (!ic.repeatsOnMonths.empty())
            logic.setYearlyRecurrenceWithInterval(interval, toList(ic.repeatsOnMonths), end);
        else
            logic.setYearlyRecurrenceWithInterval(interval, end);
        break;
    }
    // Weekly stepping with an interval of 2 or more starts its weeks here.
    target.setFdow(ic.dayWeekStarts >= 1 && ic.dayWeekStarts <= 7 ? ic.dayWeekStarts : 0);
    // An empty zone reads as the display zone. A caller that wants the series stepped in another
    // zone must set it after this call.
    target.setCreationTimeZone(QString());
    return true;
}

// ---- System form ----

std::optional<EKRecurrenceRule> ekRule(const RecurrenceRuleReadOnlyPropertiesProcotol& rule)
{
    if (rule.interval() < 1)
        return std::nullopt;
    std::optional<EKRecurrenceEnd> end;
    if (const KRRecurrenceEndOpt e = rule.recurrenceEnd()) {
        if (e->usesEndDate())
            end = EKRecurrenceEnd::recurrenceEndWithEndDate(e->endTime());
        else
            end = EKRecurrenceEnd::recurrenceEndWithOccurrenceCount(e->occurrenceCount());
    }
    QList<EKRecurrenceDayOfWeek> days;
    QList<int> positions;
    const QList<KRNthWeekDay> nth = rule.nthWeekDaysOfTheMonth();
    // Ordinal weekdays replace the plain weekday list when there are any. The second Tuesday
    // becomes Tuesday with week 2 and no set position; a set gets week 0 on each day and its first
    // member's week as the set position.
    if (!nth.isEmpty()) {
        for (const auto& d : nth)
            days << EKRecurrenceDayOfWeek::dayOfWeek(int(d.dow), nth.size() == 1 ? int(d.weekNum) : 0);
        if (nth.size() > 1)
            positions << int(nth.first().weekNum);
    } else {
        for (int d : rule.daysOfTheWeek().value_or(QList<int>()))
            days << EKRecurrenceDayOfWeek::dayOfWeek(d);
    }
    // The type is cast directly because both sides number daily to yearly as 0 to 3. The two empty
    // lists are the weeks and days of the year, which a stored rule has no field for.
    EKRecurrenceRule made = EKRecurrenceRule::initRecurrenceWithFrequency(int(rule.recurrenceType()), rule.interval(), days,
                                                                          rule.daysOfTheMonth().value_or(QList<int>()),
                                                                          rule.monthsOfTheYear().value_or(QList<int>()), {}, {}, positions, end);
    KR_LOG_AREA(KRLoggingEK, KRLogLevel::Verbose,
                QStringLiteral("ekRule:%1\ndaysOfTheWeek: %2, daysOfTheMonth: %3, monthsOfTheYear: %4, setPositions:%5")
                    .arg(rule.detailedDescription(), QString::number(days.size()), listDescription(rule.daysOfTheMonth()),
                         listDescription(rule.monthsOfTheYear()), listDescription(positions)));
    return made;
}

bool applyEKRule(const EKRecurrenceRule& r, RecurrenceRuleBusinessLogicProtocol& target)
{
    if (r.frequency < KRRecurrenceDaily || r.frequency > KRRecurrenceYearly)
        return false;
    KRRecurrenceEndOpt end;
    if (r.recurrenceEnd) {
        if (r.recurrenceEnd->hasEndDate())
            end = KRCalRecurrenceEnd::recurrenceEndWithEndDate(r.recurrenceEnd->endDate);
        else
            end = KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(r.recurrenceEnd->occurrenceCount);
    }
    // dayNumbers drops the week numbers the builders for weekday sets don't take per day; anyWeek
    // remembers whether there were any.
    QList<int> dayNumbers;
    bool anyWeek = false;
    for (const auto& d : r.daysOfTheWeek) {
        dayNumbers << d.dayOfTheWeek;
        anyWeek = anyWeek || d.weekNumber != 0;
    }
    const qint64 interval = r.interval;
    KRCalRecurrenceRuleBusinessLogic logic(&target);
    // Falls back to the first weekday's week number, so it may be called only when there is a set
    // position or at least one weekday. Each call below sits in a branch that has checked for
    // weekdays.
    auto firstPosition = [&]() -> qint64 { return !r.setPositions.isEmpty() ? r.setPositions.first() : r.daysOfTheWeek.first().weekNumber; };
    switch (r.frequency) {
    case KRRecurrenceDaily: logic.setDailyRecurrenceWithInterval(interval, end); break;
    case KRRecurrenceWeekly:
        if (dayNumbers.isEmpty())
            logic.setWeeklyRecurrenceWithInterval(interval, end);
        else
            logic.setWeeklyRecurrenceWithInterval(interval, dayNumbers, end);
        break;
    case KRRecurrenceMonthly:
        if (r.daysOfTheWeek.size() == 1) {
            // A day without a week number of its own takes the set position ("the 2nd Tuesday"
            // written as BYDAY=TU;BYSETPOS=2); week 0 would mean every Tuesday.
            const auto& day = r.daysOfTheWeek.first();
            logic.setMonthlyRecurrenceWithInterval(interval, day.dayOfTheWeek, day.weekNumber != 0 ? day.weekNumber : firstPosition(), end);
        } else if (r.daysOfTheWeek.size() > 1 && (!r.setPositions.isEmpty() || anyWeek)) {
            // One position is shared by the whole set: the first set position, or the first
            // weekday's week number when none is given.
            logic.setMonthlyRecurrenceWithInterval(interval, dayNumbers, firstPosition(), end);
        } else if (r.daysOfTheWeek.size() > 1) {
            // Every such weekday of the month: no ordinal form says it; the weekdays are kept so
            // the rule still compares equal to its source.
            logic.setMonthlyRecurrenceWithInterval(interval, end);
            // Comes after the builder so that the list stands whatever the builder does with that
            // field.
            target.setDaysOfTheWeek(dayNumbers);
        } else if (!r.daysOfTheMonth.isEmpty()) {
            logic.setMonthlyRecurrenceWithInterval(interval, r.daysOfTheMonth, end);
        } else {
            logic.setMonthlyRecurrenceWithInterval(interval, end);
        }
        break;
    default:
        // Yearly weekdays are passed on with whatever months the system rule has, even an empty
        // list.
        if (r.daysOfTheWeek.size() == 1)
            logic.setYearlyRecurrenceWithInterval(interval, r.daysOfTheWeek.first().dayOfTheWeek, firstPosition(), r.monthsOfTheYear, end);
        else if (r.daysOfTheWeek.size() > 1)
            logic.setYearlyRecurrenceWithInterval(interval, dayNumbers, firstPosition(), r.monthsOfTheYear, end);
        else if (!r.monthsOfTheYear.isEmpty())
            logic.setYearlyRecurrenceWithInterval(interval, r.monthsOfTheYear, end);
        else
            logic.setYearlyRecurrenceWithInterval(interval, end);
        break;
    }
    target.setFdow(r.firstDayOfTheWeek);
    return true;
}

bool isEqualToEkRecurrenceRule(const RecurrenceRuleReadOnlyPropertiesProcotol& rule, const EKRecurrenceRule* r)
{
    if (!r)
        return false;
    const qint64 type = rule.recurrenceType();
    if (type != r->frequency || qint32(rule.interval()) != r->interval)
        return false;
    // Absent and empty lists are equal, but order counts: (1, 15) differs from (15, 1).
    auto sameList = [](const KRRuleList& mine, const QList<int>& theirs) {
        const QList<int> a = mine.value_or(QList<int>());
        return (a.isEmpty() && theirs.isEmpty()) || a == theirs;
    };
    if (type == KRRecurrenceMonthly && !sameList(rule.daysOfTheMonth(), r->daysOfTheMonth))
        return false;
    if (type == KRRecurrenceYearly && !sameList(rule.monthsOfTheYear(), r->monthsOfTheYear))
        return false;

    // Ends; an absent end reads as a count end of 0 without a date.
    const KRRecurrenceEndOpt mine = rule.recurrenceEnd();
    const bool theirDate = r->recurrenceEnd && r->recurrenceEnd->hasEndDate();
    const qint64 theirCount = r->recurrenceEnd ? r->recurrenceEnd->occurrenceCount : 0;
    if (!mine && !r->recurrenceEnd) {
        // equal
    } else if (mine && mine->usesEndDate()) {
        if (theirCount != 0)
            return false;
        const bool myDate = !platform::isNoDate(mine->endTime());
        // Two date ends match when they fall on the same day in the default time zone, whatever
        // their time of day. Once both flags agree and myDate is true, theirDate is true as well,
        // so r->recurrenceEnd exists when it is read.
        if (myDate != theirDate || (myDate && !isSameDayInDefaultTimeZone(mine->endTime(), r->recurrenceEnd->endDate)))
            return false;
    } else {
        // A missing end on one side equals a count end of 0 on the other.
        const qint64 myCount = mine ? mine->occurrenceCount() : 0;
        if (theirDate || theirCount != myCount)
            return false;
    }
    // Weekday lists are not compared for a daily rule.
    if (type == KRRecurrenceDaily)
        return true;

    const QList<KRNthWeekDay> nth = rule.nthWeekDaysOfTheMonth();
    if ((type == KRRecurrenceMonthly || type == KRRecurrenceYearly) && !nth.isEmpty()) {
        // Equal sizes are needed because the loop below only looks for this rule's weekdays on the
        // other side.
        if (nth.size() != r->daysOfTheWeek.size())
            return false;
        for (const auto& d : nth) {
            // Expects the shape ekRule writes: a lone weekday with its own week number, the
            // members of a set with 0.
            const qint64 week = nth.size() == 1 ? d.weekNum : 0;
            bool found = false;
            for (const auto& theirs : r->daysOfTheWeek)
                found = found || (theirs.dayOfTheWeek == d.dow && theirs.weekNumber == week);
            if (!found)
                return false;
            // Each member of a set must match the first set position, so a set with mixed week
            // numbers never compares equal.
            if (nth.size() > 1 && (r->setPositions.isEmpty() || r->setPositions.first() != d.weekNum))
                return false;
        }
        return true;
    }
    // Also reached by a monthly rule whose plain weekdays applyEKRule kept, which is how "every
    // Monday and Tuesday of the month" is told from a plain monthly rule.
    for (int day : rule.daysOfTheWeek().value_or(QList<int>())) {
        bool found = false;
        for (const auto& theirs : r->daysOfTheWeek)
            found = found || theirs.dayOfTheWeek == day;
        if (!found)
            return false;
    }
    return true;
}

} // namespace krrecurrence
