/*
 * Turns a recurrence rule and its start into the dates that fall in a window.
 * OccurrencesForVQEvent reads an event copy and passes its values to
 * PerformExpansionWithRecurrenceRule, which picks the frequency by the rule's type. Each frequency
 * builds an Expansion, lets settledBeforeStepping finish the plain cases, calls prepareZone, may
 * move its first cursor close to the window, and then gives run() a closure that yields the next
 * date. The order matters, since clock, threshold and canJump hold only placeholders until
 * prepareZone. The closures keep their place between calls, so each one serves a single run.
 */
#include "recurrence/KRRecurringEventExpander.h"

#include "recurrence/ZoneClock.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>

using platform::TimeValue;
using namespace krrecurrence;

namespace {

// Search limits, in interval multiples, of the forms that may never find a date.
constexpr qint64 kMaxMultiple = 1200;
constexpr qint64 kMaxYearlySimpleMultiple = 2000;
// Times outside years -1999 … 4001 are not stepped; later window ends are cut there.
constexpr TimeValue kLatestTime = platform::noDateTime;
constexpr TimeValue kEarliestTime = -platform::noDateTime;

QString bailOut(const char* form, TimeValue start, const RecurrenceRuleReadOnlyPropertiesProcotol& rule)
{
    return QStringLiteral("WARNING: Bailing out of a %1 due to hitting max multiple.  RootStartTime is: [%2], recurrence pattern is: [%3]")
        .arg(QString::fromLatin1(form))
        .arg(start, 0, 'f', 6)
        .arg(rule.detailedDescription());
}

// Months are counted from year 0: a single number keeps month arithmetic exact.
int64_t monthIndex(int year, int month) { return int64_t(year) * 12 + (month - 1); }
// Rounds down for negative indexes too, where plain division would cut towards zero. Index -1
// gives year -((1 + 11) / 12) = -1 and then month -1 + 12 + 1 = 12, the December before year 0.
int yearOfIndex(int64_t index) { return int(index >= 0 ? index / 12 : -((-index + 11) / 12)); }
int monthOfIndex(int64_t index) { return int(index - int64_t(yearOfIndex(index)) * 12) + 1; }

// Day (1-based) of the o-th weekday w of a month (o < 0 counts from the end); 0 when the month
// has no such day.
int nthWeekdayOfMonth(int year, int month, int weekday, qint64 ordinal)
{
    const int length = daysInMonthOf(year, month);
    int day = 0;
    if (ordinal > 0) {
        const int first = weekdayOfDay(daysFromCivil(year, month, 1));
        // Days from the 1st to the first such weekday, then whole weeks. In a month that starts on
        // weekday 4, the second weekday 2 is 1 + (2 - 4 + 7) % 7 + 7 = 13; the fifth would be 34,
        // which the range check turns into 0.
        day = 1 + (weekday - first + 7) % 7 + int(7 * (ordinal - 1));
    } else {
        const int last = weekdayOfDay(daysFromCivil(year, month, length));
        day = length - (last - weekday + 7) % 7 - int(7 * (-ordinal - 1));
    }
    return day >= 1 && day <= length ? day : 0;
}

// Day of the o-th day of a month whose weekday is in the set (o < 0: from the end); 0 when none.
int nthDayOfWeekdaySet(int year, int month, const std::set<int>& weekdays, qint64 ordinal)
{
    const int length = daysInMonthOf(year, month);
    const int64_t first = daysFromCivil(year, month, 1);
    // Only matching days raise the count, as the weekday test comes first. For the set 2 to 6 and
    // ordinal -1 in a 31-day month ending on weekday 1, days 31 and 30 are passed over and 29 is
    // returned.
    qint64 seen = 0;
    if (ordinal > 0) {
        for (int d = 1; d <= length; ++d)
            if (weekdays.count(weekdayOfDay(first + d - 1)) && ++seen == ordinal)
                return d;
    } else {
        for (int d = length; d >= 1; --d)
            if (weekdays.count(weekdayOfDay(first + d - 1)) && ++seen == -ordinal)
                return d;
    }
    return 0;
}

qint64 usableOrdinal(qint64 ordinal)
{
    // Neither day lookup above finds a day for ordinal 0, so a search with it would run on to its
    // limit without a date.
    if (ordinal != 0)
        return ordinal;
    KR_LOG_WARN(QStringLiteral("Recurrence Expansion encountered a nth weekNumber of 0. This is probably because it came from an RRULE that uses "
                               "an option we don't support yet. Changing to 1 for now."));
    return 1;
}

// Valid weekdays (1-7) or months (1-12) of a list, ascending, each once.
std::vector<int> cleanList(const QList<int>& list, int low, int high)
{
    // The set sorts and removes duplicates. Values out of range are dropped without a log line, so
    // the result may be empty and callers have to handle that.
    std::set<int> s;
    for (int v : list)
        if (v >= low && v <= high)
            s.insert(v);
    return {s.begin(), s.end()};
}

// One expansion: the frame shared by the four frequencies, with the next-cursor step supplied
// by the frequency.
class Expansion {
public:
    // A step below 1 is raised to 1: the jumps divide by it, and a step of 0 would never leave the
    // first date. The rule is kept by reference and has to outlive the expansion.
    Expansion(const RecurrenceRuleReadOnlyPropertiesProcotol& rule, TimeValue start, double duration, bool allDay, TimeValue windowStart,
              TimeValue windowEnd, qint64 stopCount)
        : rule(rule), start(start), duration(duration), allDay(allDay), windowStart(windowStart), windowEnd(std::min(windowEnd, kLatestTime)),
          stopCount(stopCount), end(rule.recurrenceEnd()), step(std::max<qint64>(1, rule.interval()))
    {
    }

    // Frame steps 1-4; true when the result is already settled (in `out`).
    bool settledBeforeStepping(KRRecurringEventExpander::Dates& out)
    {
        if (!std::isfinite(start) || start < kEarliestTime || start > kLatestTime)
            return true;
        // A series whose end lies before its start still has the start itself as its one date,
        // provided it touches the window. Both borders count as inside.
        if (KRRecurringEventExpander::_recurrenceEnd(end, start)) {
            if (start <= windowEnd && simpleOccurrenceEnd(start) >= windowStart)
                out.push_back(start);
            return true;
        }
        return start > windowEnd;
    }

    // Frame steps 5-8 once the frequency has prepared its state.
    void prepareZone()
    {
        // An all-day series ignores the rule's own zone and stored wall clock; a timed one is
        // stepped on the clock derived from the rule.
        clock = allDay ? &ZoneClock::forZoneId(QString()) : &clockOfRule(rule);
        startLocal = seriesStartLocal(*clock, allDay ? QString() : rule.startWallClock(), start);
        threshold = std::max(start, windowStart);
        thresholdDay = clock->toLocal(threshold).day;
        canJump = KRRecurringEventExpander::_recurrenceEndCanUseJumpStartOptimization(end);
    }

    // Runs the loop from `cursor`; `next` gives the following cursor or nothing to stop.
    template <class Next> KRRecurringEventExpander::Dates run(TimeValue cursor, Next&& next)
    {
        KRRecurringEventExpander::Dates out;
        // Counts dates from the cursor the run begins with, not from the series start. The two
        // agree only when no jump was made, and canJump rules out a jump for ends that depend on
        // this count.
        qint64 n = 1;
        for (;;) {
            if (cursor > windowEnd || !KRRecurringEventExpander::_recurrence(end, cursor, n))
                break;
            // Tests the end, not the beginning, so an occurrence under way when the window opens
            // is kept. Earlier ones are left out but still raise n.
            if (occurrenceEnd(cursor) >= threshold)
                out.push_back(cursor);
            // Checked after the append, so a run can return stopCount + 1 dates: a stopCount of 0
            // gives one date at most.
            if (qint64(out.size()) > stopCount)
                break;
            // A wall-clock day the zone skipped maps onto the next one: step past it.
            std::optional<TimeValue> following;
            // Each call of next() moves on to a further candidate, so repeating it passes over a
            // day that did not land later than the cursor. Such a day does not raise n. If four
            // tries bring nothing later, the run ends instead of looping for ever.
            for (int tries = 0; tries < 4; ++tries) {
                following = next();
                if (!following || *following > cursor)
                    break;
            }
            if (!following || *following <= cursor)
                break;
            cursor = *following;
            ++n;
        }
        return out;
    }

    TimeValue occurrenceEnd(TimeValue t) const
    {
        if (!allDay)
            return t + duration;
        if (duration == 0)
            return t;
        // Whole local days are added, not multiples of 86400 seconds, so the end keeps its time of
        // day even when a day in between is 23 or 25 hours long.
        const LocalTime l = clock->toLocal(t);
        return clock->fromLocal(l.day + int64_t(duration), l.secondsOfDay);
    }
    // Used before prepareZone, while clock is still null, so it cannot go through occurrenceEnd.
    TimeValue simpleOccurrenceEnd(TimeValue t) const { return allDay ? timeByAddingDays(t, int(duration)) : t + duration; }

    const RecurrenceRuleReadOnlyPropertiesProcotol& rule;
    TimeValue start;
    double duration;
    bool allDay;
    TimeValue windowStart;
    TimeValue windowEnd;
    qint64 stopCount;
    KRRecurrenceEndOpt end;
    qint64 step;
    const ZoneClock* clock = nullptr;
    LocalTime startLocal;
    TimeValue threshold = 0;
    int64_t thresholdDay = 0;
    bool canJump = false;
};

// The daily and weekly jump: whole steps of `days` towards the threshold, keeping one spare.
int64_t jumpedBaseDay(const Expansion& x, int64_t stepDays)
{
    if (!x.canJump)
        return x.startLocal.day;
    // q steps lead to the last series day not past the threshold, and one step is held back. With
    // start day 100, a step of 2 and threshold day 111, q is 5 and the base is 100 + 4 * 2 = 108.
    // Whole steps keep the base on the series.
    const int64_t q = (x.thresholdDay - x.startLocal.day) / stepDays;
    return q >= 2 ? x.startLocal.day + (q - 1) * stepDays : x.startLocal.day;
}

bool listPresentButEmpty(const KRRuleList& list, const char* message)
{
    // A missing list is normal, and the callers then go by other parts of the rule or by the
    // start. A list that is there but empty is an error, on which they return the start alone.
    if (!list || !list->isEmpty())
        return false;
    KR_LOG_ERROR(QString::fromLatin1(message));
    return true;
}

} // namespace

// ---- End tests ----

bool KRRecurringEventExpander::_recurrenceEnd(const KRRecurrenceEndOpt& end, TimeValue t)
{
    // A counted end without a cached end date cannot be judged by time alone, so it never counts
    // as passed here; run() applies the count instead.
    if (!end || (!end->usesEndDate() && !end->hasCachedEndDate()))
        return false;
    return t > end->endTime();
}

bool KRRecurringEventExpander::_recurrenceEndCanUseJumpStartOptimization(const KRRecurrenceEndOpt& end)
{
    // A counted end without a cached date needs each occurrence from the start numbered, so no
    // date may be skipped.
    return !end || end->usesEndDate() || end->hasCachedEndDate();
}

bool KRRecurringEventExpander::_recurrence(const KRRecurrenceEndOpt& end, TimeValue t, qint64 n)
{
    if (!end)
        return true;
    // A known end date takes precedence over the count, and a date exactly on it still belongs to
    // the series. Otherwise n, which begins at 1, is compared: a count of 3 lets n = 1, 2 and 3
    // pass.
    if (end->usesEndDate() || end->hasCachedEndDate())
        return t <= end->endTime();
    return n <= end->occurrenceCount();
}

// ---- Daily ----

KRRecurringEventExpander::Dates KRRecurringEventExpander::PerformDailyExpansionWithRecurrenceRule(const Rule& rule, TimeValue start, double duration,
                                                                                                  bool allDay, TimeValue windowStart, TimeValue windowEnd,
                                                                                                  qint64 stopCount)
{
    Expansion x(rule, start, duration, allDay, windowStart, windowEnd, stopCount);
    Dates out;
    if (x.settledBeforeStepping(out))
        return out;
    x.prepareZone();
    const int64_t base = jumpedBaseDay(x, x.step);
    int64_t k = 0;
    const auto& clock = *x.clock;
    const double sod = x.startLocal.secondsOfDay;
    // Each day is worked out from the base and the counter, not from the previous date, so a time
    // moved by a clock change does not carry over to later dates. Without a jump the exact start
    // is used, not one rebuilt from local time.
    return x.run(base == x.startLocal.day ? start : clock.fromLocal(base, sod),
                 [&]() -> std::optional<TimeValue> { return clock.fromLocal(base + ++k * x.step, sod); });
}

// ---- Weekly ----

KRRecurringEventExpander::Dates KRRecurringEventExpander::PerformWeeklyExpansionWithRecurrenceRule(const Rule& rule, TimeValue start, double duration,
                                                                                                   bool allDay, TimeValue windowStart, TimeValue windowEnd,
                                                                                                   qint64 stopCount)
{
    Expansion x(rule, start, duration, allDay, windowStart, windowEnd, stopCount);
    Dates out;
    if (x.settledBeforeStepping(out))
        return out;
    const KRRuleList listed = rule.daysOfTheWeek();
    if (listPresentButEmpty(listed, "PerformWeeklyExpansionWithRecurrenceRule doesn't expect to have an empty daysOfTheWeek array!  It must be nil "
                                    "or have a count greater than 0.")) {
        out.push_back(start);
        return out;
    }
    x.prepareZone();
    const int64_t weekStep = 7 * x.step;
    const int64_t base = jumpedBaseDay(x, weekStep);
    const auto& clock = *x.clock;
    const double sod = x.startLocal.secondsOfDay;
    const TimeValue first = base == x.startLocal.day ? start : clock.fromLocal(base, sod);
    const int startWeekday = weekdayOfDay(x.startLocal.day);
    std::vector<int> days = listed ? cleanList(*listed, 1, 7) : std::vector<int>();

    // A list without a valid weekday is treated like a missing one: the start's weekday repeats
    // every step weeks.
    if (!listed || (days.size() == 1 && days.front() == startWeekday) || days.empty()) {
        int64_t k = 0;
        return x.run(first, [&]() -> std::optional<TimeValue> { return clock.fromLocal(base + ++k * weekStep, sod); });
    }

    // Weeks start on the rule's first weekday when it skips weeks; Sunday otherwise.
    const qint64 fdow = rule.fdow();
    // With skipped weeks, the week's first day decides which week a day belongs to. Take a start
    // on weekday 3, the list 1 and 3, and a step of 2: with weeks from 2, weekday 1 is still ahead
    // and follows after 5 days; with weeks from 1 it has passed and follows after 12. At step 1 no
    // week is skipped, so the choice changes nothing.
    const int weekStart = x.step >= 2 && fdow >= 1 && fdow <= 7 ? int(fdow) : 1;
    auto rel = [weekStart](int weekday) { return (weekday - weekStart + 7) % 7; };
    std::sort(days.begin(), days.end(), [&](int a, int b) { return rel(a) < rel(b); });
    const int count = int(days.size());
    int a = 0;
    // Leaves a at the first listed day later in the week than the base day, whose own date is
    // already the first cursor; a equals count when none is left.
    while (a < count && rel(days[a]) <= rel(weekdayOfDay(base)))
        ++a;
    int64_t s = 0;
    return x.run(first, [&]() -> std::optional<TimeValue> {
        const int c = rel(weekdayOfDay(base + s));
        if (a < count) {
            s += rel(days[a]) - c;
        } else {
            // Adds the skipped weeks, the rest of this week and the first listed day's place in
            // its week. At step 2 with weeks from 1 and days 2 and 4, the move from 4 is 7 + (7 -
            // 3) + 1 = 12 days.
            s += (weekStep - 7) + (7 - c) + rel(days[0]);
            a = 0;
        }
        ++a;
        return clock.fromLocal(base + s, sod);
    });
}

// ---- Monthly and yearly ----

namespace {

// State of the monthly and yearly searches: J (the cursor's month with the start's day and time)
// and the multiple counter k.
struct MonthSearch {
    Expansion& x;
    int64_t jMonth = 0; // month index of J
    int jDay = 1;
    qint64 k = 0;

    TimeValue at(int64_t monthIdx, int day) const
    {
        return x.clock->fromLocal(daysFromCivil(yearOfIndex(monthIdx), monthOfIndex(monthIdx), day), x.startLocal.secondsOfDay);
    }
    static bool exists(int64_t monthIdx, int day) { return day >= 1 && day <= daysInMonthOf(yearOfIndex(monthIdx), monthOfIndex(monthIdx)); }
    // The day, unless it is in J's month at or before J's day (0 then).
    int after(int64_t monthIdx, int day) const { return monthIdx == jMonth && day <= jDay ? 0 : day; }
};

// The cursor after a month or year jump: the start plus whole months, its day cut to the month.
TimeValue jumpedCursor(MonthSearch& m, int64_t months)
{
    // A start on the 31st that jumps into a 30-day month puts the cursor on the 30th, while jDay
    // stays 31, so the steps that follow look for the 31st again.
    m.jMonth += months;
    const int day = std::min(m.jDay, daysInMonthOf(yearOfIndex(m.jMonth), monthOfIndex(m.jMonth)));
    return m.at(m.jMonth, day);
}

// Walks candidate months until one has a day; gives up, with the form's warning, once the
// multiple counter passes its limit.
template <class NextMonth, class DayOf>
std::optional<TimeValue> firstDayInMonths(MonthSearch& m, NextMonth&& nextMonth, DayOf&& dayOf, const char* form)
{
    for (;;) {
        // nextMonth raises the counter, so the limit is read after it. Each pass takes a fresh
        // month, which gives one date at most; 0 from dayOf means the month has none, such as a
        // missing fifth weekday, and the walk goes on.
        const int64_t month = nextMonth();
        if (m.k > kMaxMultiple) {
            KR_LOG_WARN(bailOut(form, m.x.start, m.x.rule));
            return std::nullopt;
        }
        if (const int day = dayOf(month))
            return m.at(month, day);
    }
}

} // namespace

KRRecurringEventExpander::Dates KRRecurringEventExpander::PerformMonthlyExpansionWithRecurrenceRule(const Rule& rule, TimeValue start, double duration,
                                                                                                    bool allDay, TimeValue windowStart, TimeValue windowEnd,
                                                                                                    qint64 stopCount)
{
    Expansion x(rule, start, duration, allDay, windowStart, windowEnd, stopCount);
    Dates out;
    if (x.settledBeforeStepping(out))
        return out;
    const KRRuleList listedDays = rule.daysOfTheMonth();
    if (listPresentButEmpty(listedDays, "PerformMonthlyExpansionWithRecurrenceRule doesn't expect to have an empty daysOfTheMonth array!  It must be "
                                        "nil or have a count greater than 0.")) {
        out.push_back(start);
        return out;
    }
    x.prepareZone();
    const Civil sc = civilFromDays(x.startLocal.day);
    MonthSearch m{x, monthIndex(sc.year, sc.month), sc.day, 0};
    TimeValue cursor = start;
    if (x.canJump) {
        const Civil tc = civilFromDays(x.thresholdDay);
        // A start in January, a threshold in November of that year and a step of 3 give 10 - 1 = 9
        // months and a jump of (9 / 3 - 1) * 3 = 6, to July. A multiple of the step keeps the
        // months on the rule's pattern.
        const int64_t months = monthIndex(tc.year, tc.month) - m.jMonth - 1;
        const int64_t jump = (months / x.step - 1) * x.step;
        if (jump > 0)
            cursor = jumpedCursor(m, jump);
    }
    const QList<KRNthWeekDay> nth = rule.nthWeekDaysOfTheMonth();
    const qint64 step = x.step;

    // 1. Simple: the start's day every step months.
    if (nth.isEmpty() && (!listedDays || (listedDays->size() == 1 && listedDays->first() == sc.day))) {
        return x.run(cursor, [&]() -> std::optional<TimeValue> {
            for (;;) {
                ++m.k;
                const int64_t month = m.jMonth + m.k * step;
                // A month without the day is passed over, not shortened: a monthly start on 31
                // January goes on to 31 March.
                if (MonthSearch::exists(month, m.jDay))
                    return m.at(month, m.jDay);
                if (m.k >= kMaxMultiple) {
                    KR_LOG_WARN(bailOut("monthly recurrence loop for the simple repeat case", start, rule));
                    return std::nullopt;
                }
            }
        });
    }
    // 2. Listed days of the month; a negative day counts from the month's end (-1 the last).
    if (listedDays) {
        const std::vector<int> listed(listedDays->begin(), listedDays->end());
        std::vector<int> days;
        int64_t dayMonth = m.jMonth;
        int after = m.jDay; // the days of the cursor's month at or before it are taken
        auto resolve = [&](int64_t month) {
            const int length = daysInMonthOf(yearOfIndex(month), monthOfIndex(month));
            days.clear();
            for (int d : listed) {
                // In a 30-day month -1 becomes 30 and -31 becomes 0, which the range check drops
                // together with days the month lacks.
                const int day = d < 0 ? length + 1 + d : d;
                if (day >= 1 && day <= length)
                    days.push_back(day);
            }
            std::sort(days.begin(), days.end());
        };
        resolve(dayMonth);
        return x.run(cursor, [&]() -> std::optional<TimeValue> {
            for (;;) {
                // The search is strictly for a day after the last one taken, so a day listed twice
                // is returned once, for instance when -1 and 31 fall on the same day.
                const auto next = std::upper_bound(days.begin(), days.end(), after);
                if (next != days.end()) {
                    after = *next;
                    return m.at(dayMonth, *next);
                }
                if (++m.k >= kMaxMultiple) {
                    KR_LOG_WARN(bailOut("monthly recurrence loop for the kSpecificDaysOfMonth case", start, rule));
                    return std::nullopt;
                }
                dayMonth = m.jMonth + m.k * step;
                // Opens the whole of the new month; resolve() has to run again since negative days
                // depend on its length.
                after = 0;
                resolve(dayMonth);
            }
        });
    }
    // The ordinal forms try J's own month (a start off the rule still has the rule's day after it
    // there), then every step-th month after it.
    m.k = -1;
    // k begins at -1, so the first call yields J's own month, where after() keeps back the days up
    // to J's day.
    auto nextMonth = [&]() {
        ++m.k;
        return m.jMonth + m.k * step;
    };
    // 3. One ordinal weekday.
    if (nth.size() == 1) {
        // nth has at least one entry from here on: without any, the rule took the simple form or
        // the listed days.
        const int weekday = int(nth.first().dow);
        const qint64 ordinal = usableOrdinal(nth.first().weekNum);
        return x.run(cursor, [&, weekday, ordinal]() {
            return firstDayInMonths(m, nextMonth, [&](int64_t month) { return m.after(month, nthWeekdayOfMonth(yearOfIndex(month), monthOfIndex(month), weekday, ordinal)); },
                                    "monthly recurrence loop for the option == kSingleNthWeekdayOfMonth case");
        });
    }
    // 4. A set of weekdays sharing one ordinal.
    const qint64 ordinal = usableOrdinal(nth.first().weekNum);
    const QList<int> all = allDaysFromSet(nth);
    const std::set<int> weekdays(all.begin(), all.end());
    return x.run(cursor, [&, ordinal, weekdays]() {
        return firstDayInMonths(m, nextMonth, [&](int64_t month) { return m.after(month, nthDayOfWeekdaySet(yearOfIndex(month), monthOfIndex(month), weekdays, ordinal)); },
                                "monthly recurrence loop for the ordinal weekday set case");
    });
}

KRRecurringEventExpander::Dates KRRecurringEventExpander::PerformYearlyExpansionWithRecurrenceRule(const Rule& rule, TimeValue start, double duration,
                                                                                                   bool allDay, TimeValue windowStart, TimeValue windowEnd,
                                                                                                   qint64 stopCount)
{
    Expansion x(rule, start, duration, allDay, windowStart, windowEnd, stopCount);
    Dates out;
    if (x.settledBeforeStepping(out))
        return out;
    const KRRuleList listedMonths = rule.monthsOfTheYear();
    if (listPresentButEmpty(listedMonths, "PerformYearlyExpansionWithRecurrenceRule doesn't expect to have an empty monthsOfTheYear array!  It must "
                                          "be nil or have a count greater than 0.")) {
        out.push_back(start);
        return out;
    }
    x.prepareZone();
    const Civil sc = civilFromDays(x.startLocal.day);
    MonthSearch m{x, monthIndex(sc.year, sc.month), sc.day, 0};
    TimeValue cursor = start;
    const qint64 step = x.step;
    if (x.canJump) {
        const Civil tc = civilFromDays(x.thresholdDay);
        const int64_t years = int64_t(tc.year) - sc.year - 1;
        // With a start in 2010, a threshold in 2021 and a step of 3, years is 10 and the jump is
        // (10 / 3 - 1) * 3 = 6, to 2016, which is still a year of the rule.
        const int64_t jump = (years / step - 1) * step;
        if (jump > 0)
            cursor = jumpedCursor(m, 12 * jump);
    }
    const int jYear = yearOfIndex(m.jMonth);
    const QList<KRNthWeekDay> nth = rule.nthWeekDaysOfTheMonth();

    // 1. Simple: the start's month and day every step years.
    if (nth.isEmpty() && (!listedMonths || (listedMonths->size() == 1 && listedMonths->first() == sc.month))) {
        return x.run(cursor, [&]() -> std::optional<TimeValue> {
            for (;;) {
                ++m.k;
                const int64_t month = m.jMonth + 12 * m.k * step;
                if (MonthSearch::exists(month, m.jDay))
                    return m.at(month, m.jDay);
                if (m.k >= kMaxYearlySimpleMultiple) {
                    KR_LOG_WARN(bailOut("yearly recurrence loop for the simple repeat case", start, rule));
                    return std::nullopt;
                }
            }
        });
    }

    // The other forms walk the listed months (the start's month when the rule lists none).
    std::vector<int> months = listedMonths ? cleanList(*listedMonths, 1, 12) : std::vector<int>();
    if (months.empty())
        months.push_back(sc.month);
    const int count = int(months.size());
    // First listed month after the start's. With months 3 and 9 and a start in September p is 2,
    // the end of the list, so the first nextMonth turns to March of the next step year. The
    // ordinal forms below use lower_bound, which gives 1 and so September first.
    int p = int(std::upper_bound(months.begin(), months.end(), sc.month) - months.begin());
    // p is captured by reference, so setting it again below takes effect here; the month list is a
    // copy.
    auto nextMonth = [&, months, count]() {
        if (p == count) {
            p = 0;
            ++m.k;
        }
        return monthIndex(int(jYear + m.k * step), months[p++]);
    };

    if (nth.isEmpty()) {
        // 4. Listed months on the start's day.
        if (m.jDay >= 30) {
            // Day 30 or 31 may be in none of the listed months, like the 31st in April and June,
            // and the walk would then go on to its limit. Days up to 29 occur in every month in
            // some year and need no such check.
            bool any = false;
            for (int month : months)
                any = any || m.jDay <= daysInMonthOf(jYear, month);
            if (!any) {
                KR_LOG_WARN(QStringLiteral("_expandYearlyEvents hit an impossible recurrence pattern, stopping expansion.  RootStartTime is: [%1], "
                                           "recurrence pattern is: [%2]")
                                .arg(start, 0, 'f', 6)
                                .arg(rule.detailedDescription()));
                out.push_back(start);
                return out;
            }
        }
        return x.run(cursor, [&]() -> std::optional<TimeValue> {
            for (;;) {
                const int64_t month = nextMonth();
                // nextMonth raises k only on returning to the first listed month, so the limit
                // counts step years, not months.
                if (m.k >= kMaxMultiple) {
                    KR_LOG_WARN(bailOut("monthly recurrence loop for the kSpecificDaysOfMonth case", start, rule));
                    return std::nullopt;
                }
                if (MonthSearch::exists(month, m.jDay))
                    return m.at(month, m.jDay);
            }
        });
    }
    const qint64 ordinal = usableOrdinal(nth.first().weekNum);
    // The ordinal forms try the start's own month first, for the rule's day after the start.
    p = int(std::lower_bound(months.begin(), months.end(), sc.month) - months.begin());
    if (nth.size() == 1) {
        // 2. One ordinal weekday in the listed months.
        const int weekday = int(nth.first().dow);
        return x.run(cursor, [&, weekday, ordinal]() {
            return firstDayInMonths(m, nextMonth, [&](int64_t month) { return m.after(month, nthWeekdayOfMonth(yearOfIndex(month), monthOfIndex(month), weekday, ordinal)); },
                                    "yearly recurrence loop for the option == kSingleNthWeekdayOfMonth case");
        });
    }
    // 3. A weekday set in the listed months.
    const QList<int> all = allDaysFromSet(nth);
    const std::set<int> weekdays(all.begin(), all.end());
    return x.run(cursor, [&, ordinal, weekdays]() {
        return firstDayInMonths(m, nextMonth, [&](int64_t month) { return m.after(month, nthDayOfWeekdaySet(yearOfIndex(month), monthOfIndex(month), weekdays, ordinal)); },
                                "yearly recurrence loop for the ordinal weekday set case");
    });
}

KRRecurringEventExpander::Dates KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(const Rule& rule, TimeValue start, double duration,
                                                                                             bool allDay, TimeValue windowStart, TimeValue windowEnd,
                                                                                             qint64 stopCount)
{
    switch (rule.recurrenceType()) {
    case KRRecurrenceDaily: return PerformDailyExpansionWithRecurrenceRule(rule, start, duration, allDay, windowStart, windowEnd, stopCount);
    case KRRecurrenceWeekly: return PerformWeeklyExpansionWithRecurrenceRule(rule, start, duration, allDay, windowStart, windowEnd, stopCount);
    case KRRecurrenceMonthly: return PerformMonthlyExpansionWithRecurrenceRule(rule, start, duration, allDay, windowStart, windowEnd, stopCount);
    case KRRecurrenceYearly: return PerformYearlyExpansionWithRecurrenceRule(rule, start, duration, allDay, windowStart, windowEnd, stopCount);
    // An unknown type gives no dates, not even the start.
    default: return {};
    }
}

// ---- View events ----

double KRRecurringEventExpander::durationFor(bool allDay, TimeValue start, TimeValue end, double duration)
{
    // An all-day duration is the number of days between start and end, the form occurrenceEnd
    // expects; the duration passed in is then ignored.
    return allDay ? double(daysBetweenTimes(defaultTimeZone(), end, start)) : duration;
}

double KRRecurringEventExpander::durationUsedByExpansionForVQEvent(const KRExpandableEvent& event)
{
    return durationFor(event.expansionIsAllDay(), event.expansionStartTime(), event.expansionEndTime(), event.expansionDuration());
}

KRRecurringEventExpander::Dates KRRecurringEventExpander::OccurrencesForVQEvent(const KRExpandableEvent& event, TimeValue windowStart,
                                                                                TimeValue windowEnd)
{
    const auto* rule = event.expansionRule();
    if (!rule) {
        KR_LOG_WARN(QStringLiteral("%1 hit unexpected condition!  Event has a nil recurrence rule: %2")
                        .arg(QStringLiteral("OccurrencesForVQEvent"), event.expansionIdentity()));
        return {};
    }
    // The stop count is too large to be reached, so the window and the rule's end bound the
    // result.
    return PerformExpansionWithRecurrenceRule(*rule, event.expansionStartTime(), durationUsedByExpansionForVQEvent(event),
                                              event.expansionIsAllDay(), windowStart, windowEnd, std::numeric_limits<qint64>::max() - 1);
}
