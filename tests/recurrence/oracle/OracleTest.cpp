// The stepping against libical's iterator, in the display zone this process was started with
// (KR_ORACLE_ZONE, UTC when unset). Each rule is written as RRULE text by this system's writer,
// expanded by libical from a start that matches the pattern, read back through the reader and
// stepped here: all three must give the same starts over the window.
#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"
#include "recurrence/KRRecurringEventExpander.h"
#include "recurrence/RecurrenceConversions.h"
#include "recurrence/KRRecurrenceRuleValue.h"
#include "recurrence/ZoneClock.h"

#include "SeriesGenerator.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "icalendar/ICRecurrence.h"
#include "support/TestMain.h"

#include <gtest/gtest.h>

#include <libical/ical.h>

#include <random>
#include <set>

using namespace krrecurrence;
using seriesgen::Series;
using seriesgen::randomSeries;
using platform::TimeValue;

namespace {

QString g_zone;

icaltimezone* libicalZone()
{
    if (g_zone == QStringLiteral("UTC"))
        return icaltimezone_get_utc_timezone();
    return icaltimezone_get_builtin_timezone(g_zone.toUtf8().constData());
}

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
            KRRecurrenceRuleValue reread;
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
    auto r = std::make_shared<KRRecurrenceRuleValue>();
    r->setCreationTimeZone(QString());
    r->businessLogic().setDailyRecurrenceWithInterval(1, std::nullopt);
    const ZoneClock& clock = ZoneClock::forZoneId(QString());
    const TimeValue start = clock.fromLocal(daysFromCivil(2025, 1, 1), 10 * 3600);
    const auto dates = ourStarts(*r, start, false, start, clock.fromLocal(daysFromCivil(2026, 1, 1), 0));
    ASSERT_EQ(dates.size(), 365u);
    for (TimeValue t : dates)
        EXPECT_EQ(clock.toLocal(t).secondsOfDay, 36000.0);
}

// The display zone is read once per process: each zone runs in a process of its own, on the
// system clock.
KR_TEST_FOLDER_SETUP(
    .clock = std::nullopt,
    .setUp =
        [](kr::test::TestProcess&) {
            g_zone = qEnvironmentVariable("KR_ORACLE_ZONE", QStringLiteral("UTC"));
            KRDefaultKeys::sharedGroupDefaults().setValueForKey(g_zone, QStringLiteral("KRTimeZoneSupport"));
            resetDefaultTimeZone();
            return QString();
        });
