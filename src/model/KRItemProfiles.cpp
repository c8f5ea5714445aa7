/*
 * Works out where tasks and events lie in the all-day area and in the timed column of a day. For
 * tasks, taskBaseDisplayConditions condenses the dates into a word of bits, which the two task
 * functions match against masks to choose start, end and continuation flags. Events need no such
 * word and are clipped directly. An empty optional means that nothing is drawn.
 */
#include "model/KRItemProfiles.h"

#include "common/date/DateFunctions.h"

#include <algorithm>

namespace krprofiles {

namespace {

constexpr double kDay = 86400.0;
// Added to the minimum height of an item clipped at the day's edge.
constexpr double kClippedExtra = 2700.0;

// True when the mask permits every bit set in the word: 0x3 passes 0x7, but 0x9 does not. Masks
// can overlap, so the order of the tests in the chains below matters.
bool applies(int word, int mask) { return (word & mask) == word; }

} // namespace

QVariantMap profile(platform::TimeValue s, platform::TimeValue e, bool before, bool after)
{
    return {{QStringLiteral("kStartTimeKey"), s}, {QStringLiteral("kEndTimeKey"), e},
            {QStringLiteral("kContinuesBeforeKey"), before}, {QStringLiteral("kContinuesAfterKey"), after}};
}

int taskBaseDisplayConditions(const TaskDates& d, const icu::TimeZone& zone, platform::TimeValue now)
{
    if (!platform::isNoDate(d.completed))
        return 0;
    const bool hasStart = !platform::isNoDate(d.start), hasDue = !platform::isNoDate(d.due);
    int w = 0;
    w |= !hasStart ? NoStart : (d.startHasTime ? StartTimed : StartDateOnly);
    w |= !hasDue ? NoDue : (d.dueHasTime ? DueTimed : DueDateOnly);
    // The due time is an exclusive end: a task due at midnight belongs to the day before, hence
    // the second taken off here and below.
    w |= (hasStart && hasDue && isSameDayInTimeZone(zone, d.start, d.due - 1)) ? SameDay : DifferentDays;
    if (hasDue) {
        const platform::TimeValue todayStart = startOfDayForTime(defaultTimeZone(), now);
        // Only whole days are compared, so a task due earlier today is not yet overdue. Without a
        // due date neither bit is set.
        w |= todayStart > startOfDayForTime(zone, d.due - 1) ? Overdue : NotOverdue;
    }
    return w;
}

std::optional<QVariantMap> taskAllDayProfile(const TaskDates& d, int w, platform::TimeValue now)
{
    if (!platform::isNoDate(d.completed))
        return profile(d.completed, d.completed, false, false);
    const platform::TimeValue start = d.start, due = d.due;
    platform::TimeValue s, e;
    bool before = false, after = false;
    if (applies(w, 0x7dddf)) {
        s = e = now;
    } else if (applies(w, 0x7fb89)) {
        // Adding or subtracting a day leaves the first or last day out of the bar, and the flags
        // mark that the task goes on there. Monday 10:00 to Wednesday 15:00 covers just Tuesday.
        s = start + kDay; e = due - kDay; before = after = true;
    } else if (applies(w, 0x7fb91)) {
        s = start + kDay; e = due - 1; before = true;
    } else if (applies(w, 0x7fbe1)) {
        s = start + kDay; e = now; before = after = true;
    } else if (applies(w, 0x7fbca)) {
        s = start; e = due - kDay; after = true;
    } else if (applies(w, 0x7fbd2)) {
        s = start; e = due - 1;
    } else if (applies(w, 0x7fbe2)) {
        // A start still ahead would otherwise lie after the end.
        s = start; e = std::max(now, start); after = true;
    } else if (applies(w, 0x7fbcc)) {
        s = now; e = due - kDay; before = after = true;
    } else if (applies(w, 0x7fbd4)) {
        s = now; e = std::max(due - 1, now); before = true;
    } else if (applies(w, 0x7f753) || applies(w, 0x7f793) || applies(w, 0x7f7d4)) {
        s = due; e = due - 1;
    } else {
        return std::nullopt;
    }
    const platform::TimeValue b = startOfDayForTime(defaultTimeZone(), s);
    const platform::TimeValue end = endOfDayForTime(defaultTimeZone(), e);
    // Nothing is left when the trimmed range is reversed, as for Monday to Tuesday with both days
    // left out.
    if (end <= b)
        return std::nullopt;
    return profile(b, end, before, after);
}

std::optional<QVariantMap> taskTimedProfile(const TaskDates& d, platform::TimeValue S, platform::TimeValue D, int conditions,
                                            int minDurationMinutes, platform::TimeValue displayDay)
{
    if (!platform::isNoDate(d.completed))
        return std::nullopt;
    const auto& z = defaultTimeZone();
    const platform::TimeValue dayStart = startOfDayForTime(z, displayDay);
    const platform::TimeValue dayEnd = endOfDayForTime(z, displayDay);
    const bool startIn = d.startHasTime && !platform::isNoDate(S) && S >= dayStart && S <= dayEnd;
    // The start may lie exactly on the day's first instant, the due time may not, since it then
    // closes the previous day.
    const bool dueIn = d.dueHasTime && !platform::isNoDate(D) && D > dayStart && D <= dayEnd;
    if (!startIn && !dueIn)
        return std::nullopt;
    int dayBits = (!platform::isNoDate(S) && isSameDayInTimeZone(z, S, displayDay)) ? StartOnDisplayDay : StartNotOnDisplayDay;
    if (!platform::isNoDate(D)) {
        const int64_t a = dayNumberForTime(z, displayDay), due = dayNumberForTime(z, D);
        dayBits |= a < due ? DueAfterDisplayDay : (a == due ? DueOnDisplayDay : DueBeforeDisplayDay);
    }
    const int w = conditions | dayBits;
    platform::TimeValue b, e;
    bool before = false, after = false, growAtEnd = true;
    if (applies(w, 0x7dddf))
        return std::nullopt;
    if (applies(w, 0x7fb49) || applies(w, 0x7f749)) {
        b = S; e = D;
    } else if (applies(w, 0x7fbe1) || applies(w, 0x77b89) || applies(w, 0x77bd1)) {
        // With only one end to show, the bar begins with no length and grows below: downwards from
        // a start, upwards from a due time.
        b = e = S; after = true;
    } else if (applies(w, 0x7f7ca) || applies(w, 0x7fbce) || applies(w, 0x2fb89) || applies(w, 0x2f789)) {
        b = e = D; before = true; growAtEnd = false;
    } else if (applies(w, 0x7f7cc)) {
        b = e = D; growAtEnd = false;
    } else {
        return std::nullopt;
    }
    if (!platform::isNoDate(S) && dayStart > S)
        before = true;
    if (!platform::isNoDate(D) && D > dayEnd)
        after = true;
    // With a minimum of 30 minutes, a continued item gets 75. Due at 14:00 and begun the day
    // before, it runs from 12:45 to 14:00.
    const double L = minDurationMinutes * 60.0 + ((before || after) ? kClippedExtra : 0.0);
    if (L > e - b) {
        if (growAtEnd)
            e = b + L;
        else
            b = e - L;
    }
    // Growing may cross the day's edge, so the bar is pushed back inside at length L: due at
    // 00:20, the same item runs from 00:00 to 01:15.
    if (dayStart > b) {
        b = dayStart;
        e = b + L;
    }
    if (e > dayEnd) {
        e = dayEnd;
        b = e - L;
    }
    if (b > e)
        return std::nullopt;
    return profile(b, e, before, after);
}

std::optional<QVariantMap> eventTimedProfile(platform::TimeValue s, platform::TimeValue e, int minDurationMinutes,
                                             platform::TimeValue displayDay)
{
    const platform::TimeValue d0 = startOfDayForTime(defaultTimeZone(), displayDay);
    const platform::TimeValue d1 = endOfDayForTime(defaultTimeZone(), displayDay);
    if (e < d0 || s > d1)
        return std::nullopt;
    double m = double(minDurationMinutes) * 60.0;
    bool before = false;
    bool after = false;
    if (s < d0) {
        before = true;
        m += kClippedExtra;
        // Only the far end moves; s keeps its true value before the day. An event ending at 00:20
        // with a minimum of 30 minutes is stretched to 01:15.
        if (m > e - d0)
            e = d0 + m;
    }
    if (e > d1) {
        after = true;
        m += kClippedExtra;
        if (m > d1 - s)
            s = d1 - m;
    }
    // An event inside the day grows at its end. A half-hour event that arrives one second short
    // gets its full 30 minutes back this way.
    if (!before && !after && m > e - s)
        e = s + m;
    return profile(s, e, before, after);
}

} // namespace krprofiles
