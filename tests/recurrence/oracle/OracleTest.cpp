// The stepping against libical's iterator, in the display zone this process was started with
// (KR_ORACLE_ZONE, UTC when unset). Each rule is written as RRULE text by this system's writer,
// expanded by libical from a start that matches the pattern, read back through the reader and
// stepped here: all three must give the same starts over the window.
#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"
#include "recurrence/KRRecurringEventExpander.h"
#include "recurrence/RecurrenceConversions.h"
#include "recurrence/VQRecurrenceRule.h"
#include "recurrence/ZoneClock.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "icalendar/ICRecurrence.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <libical/ical.h>

#include <random>
#include <set>

using namespace krrecurrence;
using platform::TimeValue;

namespace {

QString g_zone;

icaltimezone* libicalZone()
{
    if (g_zone == QStringLiteral("UTC"))
        return icaltimezone_get_utc_timezone();
    return icaltimezone_get_builtin_timezone(g_zone.toUtf8().constData());
}

struct Series {
    std::shared_ptr<VQRecurrenceRule> rule;
    // Start as wall clock of the display zone.
    int year, month, day, hour, minute;
    bool allDay;
};

// libical's starts of the RRULE text from the start, up to the window end.
std::vector<TimeValue> libicalStarts(const QString& rrule, const Series& s, TimeValue windowEnd)
{
    icalproperty* p = icalproperty_new_from_string(rrule.toUtf8().constData());
    EXPECT_TRUE(p) << rrule.toStdString();
    std::vector<TimeValue> out;
    if (!p)
        return out;
    const icalrecurrencetype recur = icalproperty_get_rrule(p);
    icaltimezone* zone = libicalZone();
    icaltimetype start = icaltime_null_time();
    start.year = s.year;
    start.month = s.month;
    start.day = s.day;
    if (s.allDay) {
        start.is_date = 1;
    } else {
        start.hour = s.hour;
        start.minute = s.minute;
        start.zone = zone;
    }
    icalrecur_iterator* it = icalrecur_iterator_new(recur, start);
    for (int i = 0; it && i < 5000; ++i) {
        icaltimetype t = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(t))
            break;
        const TimeValue v = platform::fromUnixSeconds(double(icaltime_as_timet_with_zone(t, zone)));
        if (v > windowEnd)
            break;
        out.push_back(v);
    }
    icalrecur_iterator_free(it);
    icalproperty_free(p);
    return out;
}

std::vector<TimeValue> ourStarts(const RecurrenceRuleReadOnlyPropertiesProcotol& rule, TimeValue start, bool allDay, TimeValue windowStart,
                                 TimeValue windowEnd)
{
    return KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(rule, start, 0, allDay, windowStart, windowEnd, 100000);
}

QString describe(const std::vector<TimeValue>& v)
{
    QStringList parts;
    for (TimeValue t : v)
        parts << platform::toQDateTime(t).toUTC().toString(Qt::ISODate);
    return parts.join(QLatin1Char(' '));
}

int nthWeekday(int y, int m, int weekday, int ordinal)
{
    const int length = daysInMonthOf(y, m);
    if (ordinal > 0) {
        const int first = weekdayOfDay(daysFromCivil(y, m, 1));
        const int d = 1 + (weekday - first + 7) % 7 + 7 * (ordinal - 1);
        return d <= length ? d : 0;
    }
    const int last = weekdayOfDay(daysFromCivil(y, m, length));
    return length - (last - weekday + 7) % 7;
}

// A random rule that RRULE can say, with a start on its pattern.
Series randomSeries(std::mt19937& g)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    auto r = std::make_shared<VQRecurrenceRule>();
    r->setCreationTimeZone(QString());
    Series s{r, pick(2014, 2030), pick(1, 12), pick(1, 28), pick(6, 21), pick(0, 3) * 15, pick(0, 4) == 0};
    auto& logic = r->businessLogic();
    KRRecurrenceEndOpt end;
    switch (pick(0, 2)) {
    case 0: end = KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(pick(1, 40)); break;
    case 1: break;
    default: break; // an end by date is set below, once the start is known
    }
    const qint64 interval = pick(1, 4);
    auto distinct = [&](int lo, int hi, int n) {
        std::set<int> v;
        while (int(v.size()) < n)
            v.insert(pick(lo, hi));
        return QList<int>(v.begin(), v.end());
    };
    switch (pick(0, 8)) {
    case 0: logic.setDailyRecurrenceWithInterval(interval, end); break;
    case 1: logic.setWeeklyRecurrenceWithInterval(interval, end); break;
    case 2: {
        const QList<int> days = distinct(1, 7, pick(1, 4));
        logic.setWeeklyRecurrenceWithInterval(interval, days, end);
        const int wd = days[pick(0, int(days.size()) - 1)];
        s.day = 1 + (wd - weekdayOfDay(daysFromCivil(s.year, s.month, 1)) + 7) % 7 + 7 * pick(0, 2);
        break;
    }
    case 3: logic.setMonthlyRecurrenceWithInterval(interval, end); s.day = pick(0, 3) ? s.day : 31; if (s.day == 31) s.month = 1; break;
    case 4: {
        const QList<int> days = distinct(1, 31, pick(1, 3));
        logic.setMonthlyRecurrenceWithInterval(interval, days, end);
        s.month = 1;
        s.day = days.first();
        break;
    }
    case 5: {
        const int wd = pick(1, 7);
        const int ordinal = pick(0, 5) == 0 ? -1 : pick(1, 5);
        logic.setMonthlyRecurrenceWithInterval(interval, wd, ordinal, end);
        while (!nthWeekday(s.year, s.month, wd, ordinal))
            s.month = s.month % 12 + 1;
        s.day = nthWeekday(s.year, s.month, wd, ordinal);
        break;
    }
    case 6: {
        const QList<int> wds = distinct(1, 7, pick(2, 5));
        const int ordinal = pick(0, 3) == 0 ? -1 : pick(1, 3);
        logic.setMonthlyRecurrenceWithInterval(interval, wds, ordinal, end);
        // The start: the ordinal-th day of the set in the start's month.
        const std::set<int> set(wds.begin(), wds.end());
        const int length = daysInMonthOf(s.year, s.month);
        int seen = 0;
        for (int d = ordinal > 0 ? 1 : length; d >= 1 && d <= length; d += ordinal > 0 ? 1 : -1)
            if (set.count(weekdayOfDay(daysFromCivil(s.year, s.month, d))) && ++seen == std::abs(ordinal)) {
                s.day = d;
                break;
            }
        break;
    }
    case 7: {
        QList<int> months = distinct(1, 12, pick(1, 4));
        logic.setYearlyRecurrenceWithInterval(interval, months, end);
        s.month = months[pick(0, int(months.size()) - 1)];
        break;
    }
    default: {
        const QList<int> months = distinct(1, 12, pick(1, 3));
        const int wd = pick(1, 7);
        const int ordinal = pick(0, 4) == 0 ? -1 : pick(1, 4);
        logic.setYearlyRecurrenceWithInterval(interval, wd, ordinal, months, end);
        s.month = months.first();
        s.day = nthWeekday(s.year, s.month, wd, ordinal);
        break;
    }
    }
    if (!end && pick(0, 1)) {
        const ZoneClock& clock = ZoneClock::forZoneId(QString());
        r->setRecurrenceEnd(KRCalRecurrenceEnd::recurrenceEndWithEndTime(clock.fromLocal(daysFromCivil(s.year, s.month, s.day) + pick(20, 900), 43200)));
    }
    return s;
}

} // namespace

TEST(OracleTest, GeneratedRulesStepLikeLibical)
{
    std::mt19937 g(20260316);
    const ZoneClock& clock = ZoneClock::forZoneId(QString());
    int compared = 0;
    for (int i = 0; i < 600; ++i) {
        const Series s = randomSeries(g);
        const TimeValue start = clock.fromLocal(daysFromCivil(s.year, s.month, s.day), s.allDay ? 0 : s.hour * 3600 + s.minute * 60);
        // Unfolded: the writer folds long lines.
        const QString rrule = iCalFormatWithStartDate(*s.rule, start, s.allDay).remove(QStringLiteral("\r\n ")).trimmed();
        // Windows: from the start, and a later one that the jump start reaches.
        for (int w = 0; w < 2; ++w) {
            const TimeValue windowStart = w == 0 ? start : clock.fromLocal(clock.toLocal(start).day + 700, 0);
            const TimeValue windowEnd = clock.fromLocal(clock.toLocal(windowStart).day + 1100, 0);
            std::vector<TimeValue> expected;
            for (TimeValue t : libicalStarts(rrule, s, windowEnd))
                if (t >= windowStart)
                    expected.push_back(t);
            const auto ours = ourStarts(*s.rule, start, s.allDay, windowStart, windowEnd);
            ASSERT_EQ(describe(ours), describe(expected)) << rrule.toStdString() << " from " << describe({start}).toStdString() << " window " << w;
            VQRecurrenceRule reread;
            auto ic = ICRecurrenceRule::ruleWithIcalRuleStruct(icalrecurrencetype_from_string(rrule.mid(6).toUtf8().constData()));
            ASSERT_TRUE(ic && applyICalRule(*ic, reread)) << rrule.toStdString();
            EXPECT_EQ(describe(ourStarts(reread, start, s.allDay, windowStart, windowEnd)), describe(ours)) << rrule.toStdString();
            ++compared;
        }
    }
    EXPECT_EQ(compared, 1200);
}

TEST(OracleTest, DailyTenOClockStaysTenOClockAcrossEveryChangeOfTheYear)
{
    auto r = std::make_shared<VQRecurrenceRule>();
    r->setCreationTimeZone(QString());
    r->businessLogic().setDailyRecurrenceWithInterval(1, std::nullopt);
    const ZoneClock& clock = ZoneClock::forZoneId(QString());
    const TimeValue start = clock.fromLocal(daysFromCivil(2025, 1, 1), 10 * 3600);
    const auto dates = ourStarts(*r, start, false, start, clock.fromLocal(daysFromCivil(2026, 1, 1), 0));
    ASSERT_EQ(dates.size(), 365u);
    for (TimeValue t : dates)
        EXPECT_EQ(clock.toLocal(t).secondsOfDay, 36000.0);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_zone = qEnvironmentVariable("KR_ORACLE_ZONE", QStringLiteral("UTC"));
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(g_zone, QStringLiteral("KRTimeZoneSupport"));
    resetDefaultTimeZone();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
