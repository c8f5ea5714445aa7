/*
 * Implements a span between two optional instants, with day and week enumeration, overlap tests
 * and a text identifier. Every change of an end goes through a setter that rebuilds the
 * identifier, because hashing reads it. Tests that need both ends answer false when one is
 * missing, while duration, numberOfDays and the identifier count a missing end as 0. Day walks are
 * handed to VQDateUtilities, and week pages are placed by the theme. The mutable subclass adds
 * public setters, union and intersection.
 */
#include "common/date/VQCalendarDateRange.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/date/VQCalendarWeekTheme.h"
#include "common/date/VQDateUtilities.h"
#include "platform/icu/IcuSupport.h"

#include <unicode/smpdtfmt.h>

using platform::TimeValue;

namespace {

double orZero(std::optional<TimeValue> t) { return t ? *t : 0.0; }

QString displayStringFromDate(std::optional<TimeValue> t)
{
    // One formatter per thread: formatters are never shared between threads.
    thread_local std::unique_ptr<icu::SimpleDateFormat> format;
    thread_local quint64 generation = 0;
    const quint64 gen = platform::icu_support::defaultTimeZoneGeneration();
    // The formatter is rebuilt when the default zone's generation moves on, or it would go on
    // printing times in the zone it was created with.
    if (!format || generation != gen) {
        format = platform::icu_support::createDateFormat(QStringLiteral("yyyy/M/d HH:mm:ss"));
        generation = gen;
    }
    if (!t)
        return QStringLiteral("(null)");
    return format ? platform::icu_support::format(*format, *t) : QString();
}

// Elapsed seconds, not clock time: noon on a day that skipped an hour in the morning gives 39600,
// not 43200.
double secondsIntoDay(TimeValue t) { return t - NSDateExtensions::beginningOfDay(t); }

bool closedIntersection(double from, double to, double start, double end)
{
    // The first two tests find an end of the second span inside the first; the third finds the
    // second span enclosing the first, where neither end lies inside. Touching counts: 10 to 20
    // meets 20 to 30.
    return (start >= from && start <= to) || (end >= from && end <= to) || (start <= from && end >= to);
}

} // namespace

VQCalendarDateRange::VQCalendarDateRange(std::optional<TimeValue> fromDate, std::optional<TimeValue> toDate)
    : m_from(fromDate), m_to(toDate)
{
    updateID();
}

VQCalendarDateRange VQCalendarDateRange::calendarDateRangeFromDate(std::optional<TimeValue> fromDate,
                                                                   std::optional<TimeValue> toDate)
{
    return VQCalendarDateRange(fromDate, toDate);
}

VQCalendarDateRange VQCalendarDateRange::calendarDateRangeFromAbsoluteTime(TimeValue fromTime, TimeValue toTime)
{
    auto date = [](TimeValue t) -> std::optional<TimeValue> {
        if (platform::isNoDate(t))
            return std::nullopt;
        return t;
    };
    return VQCalendarDateRange(date(fromTime), date(toTime));
}

void VQCalendarDateRange::setFromDate(std::optional<TimeValue> date)
{
    m_from = date;
    updateID();
}

void VQCalendarDateRange::setToDate(std::optional<TimeValue> date)
{
    m_to = date;
    updateID();
}

void VQCalendarDateRange::updateID()
{
    // With no start and an end of 86400 this gives 0.000000-86400.000000. A missing date and a
    // real 0.0 produce the same text, so the identifier alone can't tell them apart.
    m_id = QString::asprintf("%f-%f", orZero(m_from), orZero(m_to));
}

double VQCalendarDateRange::duration() const { return orZero(m_to) - orZero(m_from); }

int64_t VQCalendarDateRange::numberOfDays() const
{
    // The extra second turns an end of 23:59:59 into the next midnight, so its day is counted:
    // Monday 00:00 to Tuesday 23:59:59 is 2 days.
    return daysBetweenTimes(defaultTimeZone(), orZero(m_to) + 1.0, orZero(m_from));
}

bool VQCalendarDateRange::acceptsAsSameKind(const VQCalendarDateRange&) const { return true; }

bool VQMutableCalendarDateRange::acceptsAsSameKind(const VQCalendarDateRange& other) const
{
    // A mutable range accepts only mutable ones while a plain range accepts both, so the outcome
    // of isEqual can depend on which side is asked.
    return dynamic_cast<const VQMutableCalendarDateRange*>(&other) != nullptr;
}

bool VQCalendarDateRange::isEqual(const VQCalendarDateRange& other) const
{
    if (!acceptsAsSameKind(other))
        return false;
    if (!m_from || !m_to || !other.m_from || !other.m_to)
        return false;
    return *m_from == *other.m_from && *m_to == *other.m_to;
}

VQMutableCalendarDateRange VQCalendarDateRange::mutableCopy() const { return VQMutableCalendarDateRange(m_from, m_to); }

// A range of a single instant is valid; only a start after the end, or a missing date, is not.
bool VQCalendarDateRange::isValidRange() const { return m_from && m_to && !(*m_from > *m_to); }

bool VQCalendarDateRange::containsDate(std::optional<TimeValue> date) const
{
    return date && m_from && m_to && *m_from <= *date && *date <= *m_to;
}

// The index isn't checked against toDate, so days past the end are returned as well, and a
// negative index counts back from fromDate.
std::optional<TimeValue> VQCalendarDateRange::dateForDayAtIndex(int64_t index) const
{
    if (index == 0 || !m_from)
        return m_from;
    const icu::TimeZone& zone = defaultTimeZone();
    // Stepping from midday leaves hours of room on both sides, so a daylight-saving change can't
    // push the result into a neighbouring day.
    const TimeValue day = timeByAddingDays(middayForTime(zone, *m_from), static_cast<int>(index));
    return startOfDayForTime(zone, day);
}

VQIndexSet VQCalendarDateRange::dayIntervalIndexes() const
{
    VQMutableIndexSet set;
    // These are absolute day numbers, comparable between ranges, unlike the positions within the
    // range that indexesForWeekendDays collects.
    enumerateDaysWithHandler([&](TimeValue day) { set.addIndex(NSDateExtensions::dayInterval(day)); });
    return set.copy();
}

VQIndexSet VQCalendarDateRange::indexesForWeekendDays() const
{
    VQMutableIndexSet set;
    enumerateDaysWithIndexHandler([&](int64_t index, TimeValue day) {
        // For a range from Friday to Sunday this adds 1 and 2.
        if (isWeekendTime(day))
            set.addIndex(index);
    });
    return set.copy();
}

bool VQCalendarDateRange::intersectsWithStartDate(std::optional<TimeValue> start, std::optional<TimeValue> end) const
{
    if (!m_from || !m_to || !start || !end)
        return false;
    return closedIntersection(*m_from, *m_to, *start, *end);
}

bool VQCalendarDateRange::intersectsRange(const VQCalendarDateRange& other) const
{
    return intersectsWithStartDate(other.m_from, other.m_to);
}

bool VQCalendarDateRange::intersectsRange(const VQCalendarDateRange& other, bool timeOnly) const
{
    if (!timeOnly)
        return intersectsRange(other);
    if (!m_from || !m_to || !other.m_from || !other.m_to)
        return false;
    // Monday 09:00 to 10:00 and Thursday 09:30 to 11:00 become 32400 to 36000 and 34200 to 39600,
    // which overlap although the days differ.
    return closedIntersection(secondsIntoDay(*m_from), secondsIntoDay(*m_to), secondsIntoDay(*other.m_from),
                              secondsIntoDay(*other.m_to));
}

VQCalendarDateRange VQCalendarDateRange::rangeExpandedByDays(int days) const
{
    auto moved = [days](std::optional<TimeValue> t) -> std::optional<TimeValue> {
        if (!t)
            return std::nullopt;
        // Both ends move by the same number of days, so the span is shifted and not lengthened:
        // with 7, 1 to 3 May becomes 8 to 10 May. A missing end stays missing.
        return NSDateExtensions::dateByAddingDays(*t, days);
    };
    return VQCalendarDateRange(moved(m_from), moved(m_to));
}

QString VQCalendarDateRange::description() const
{
    // A missing date prints as day 0, the same number as 1 January 2001.
    auto interval = [](std::optional<TimeValue> t) { return t ? NSDateExtensions::dayInterval(*t) : 0; };
    return QStringLiteral("{ %1-%2 to %3-%4 (%5 days) }")
        .arg(displayStringFromDate(m_from))
        .arg(interval(m_from))
        .arg(displayStringFromDate(m_to))
        .arg(interval(m_to))
        .arg(numberOfDays());
}

void VQCalendarDateRange::enumerateDaysWithHandler(const DayHandler& handler) const
{
    // The lambda below is never empty itself, so an empty handler has to be caught here; calling
    // it would throw.
    if (!handler)
        return;
    VQDateUtilities::vq_enumerateDaysFromDate(m_from, m_to, [&](int64_t, TimeValue day) { handler(day); });
}

void VQCalendarDateRange::enumerateDaysWithIndexHandler(const IndexedDayHandler& handler) const
{
    if (!handler)
        return;
    VQDateUtilities::vq_enumerateDaysFromDate(m_from, m_to, handler);
}

void VQCalendarDateRange::enumerateSubRangesInChunksOf(int days, const IndexedRangeHandler& handler) const
{
    VQDateUtilities::enumerateDateRangesFromDate(m_from, m_to, days, handler);
}

void VQCalendarDateRange::enumerateWeekRangesWithTheme(const VQCalendarWeekTheme& theme,
                                                       const RangeHandler& handler) const
{
    if (!handler || !m_from || !m_to)
        return;
    // At least one day per page, or the end would fall before the start and the loop below would
    // not move forward.
    const int n = theme.numberOfDaysInWeek() > 0 ? static_cast<int>(theme.numberOfDaysInWeek()) : 1;
    TimeValue start = theme.dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(*m_from);
    TimeValue end = NSDateExtensions::endOfDay(NSDateExtensions::dateByAddingDays(start, n - 1));
    // The page holding fromDate is reported before toDate is looked at, so there is at least one
    // call. Pages are passed whole, not cut to this range.
    handler(VQCalendarDateRange(start, end));
    while (start < *m_to && end < *m_to) {
        // endOfDay is one second before midnight, so this is the first midnight after the page.
        // With Sunday pages of 7 days, Wednesday to the following Tuesday gives two pages.
        start = end + 1.0;
        end = NSDateExtensions::endOfDay(NSDateExtensions::dateByAddingDays(start, n - 1));
        handler(VQCalendarDateRange(start, end));
    }
}

void VQMutableCalendarDateRange::unionRange(const VQCalendarDateRange& other)
{
    // A missing end of the other range changes nothing, and a missing end here takes over the
    // other's.
    if (other.fromDate() && (!fromDate() || *other.fromDate() < *fromDate()))
        setFromDate(other.fromDate());
    if (other.toDate() && (!toDate() || *other.toDate() > *toDate()))
        setToDate(other.toDate());
}

void VQMutableCalendarDateRange::intersectRange(const VQCalendarDateRange& other)
{
    // The test also fails when any of the four dates is missing, so the dereferences below depend
    // on it.
    if (!intersectsRange(other)) {
        setFromDate(std::nullopt);
        setToDate(std::nullopt);
        return;
    }
    // The later start and the earlier end remain: 1 to 10 May with 5 to 20 May leaves 5 to 10 May.
    // Ranges that only touch leave a single instant.
    setFromDate(std::max(*fromDate(), *other.fromDate()));
    setToDate(std::min(*toDate(), *other.toDate()));
}
