#pragma once
// Helpers of the date tests: switching the display zone through its setting, and an independent
// oracle (a fresh ICU calendar, civil-day arithmetic) to check the results against.
#include "common/date/DateFunctions.h"
#include "common/date/VQCalendarWeekTheme.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/icu/IcuSupport.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <unicode/gregocal.h>
#include <unicode/locid.h>

namespace datetest {

// One zone with daylight saving in each hemisphere, one with a half-hour offset, one that
// skipped a whole day (2011-12-30).
extern const QStringList kZones;

// Settings are changed in this process's copy only, so tests running beside each other don't see them.
inline void useDisplayZone(const QString& zone)
{
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(zone, QStringLiteral("KRTimeZoneSupport"));
    resetDefaultTimeZone();
}

// Restores the display zone and the ICU locale a test changed.
class DisplayZoneFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedSetting = KRDefaultKeys::sharedGroupDefaults().objectForKey(QStringLiteral("KRTimeZoneSupport"));
        m_savedLocale = icu::Locale::getDefault();
        UErrorCode ec = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), ec);
        resetIn24Mode();
    }
    void TearDown() override
    {
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(m_savedSetting, QStringLiteral("KRTimeZoneSupport"));
        UErrorCode ec = U_ZERO_ERROR;
        icu::Locale::setDefault(m_savedLocale, ec);
        resetDefaultTimeZone();
    }

private:
    QVariant m_savedSetting;
    icu::Locale m_savedLocale;
};

struct Civil {
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    bool operator==(const Civil&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Civil& c)
{
    return os << c.y << '-' << c.m << '-' << c.d << ' ' << c.h << ':' << c.mi << ':' << c.s;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The day number of a local date: days since 2001-01-01.
constexpr int64_t dayNumberOfDate(int y, int m, int d)
{
    return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - daysFromCivil(2001, 1, 1);
}

// 1 = Sunday.
constexpr int weekdayOfDate(int y, int m, int d)
{
    const int64_t days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return static_cast<int>(((days + 4) % 7 + 7) % 7) + 1; // 1970-01-01 was a Thursday
}

inline std::unique_ptr<icu::Calendar> oracleCalendar(const QString& zone)
{
    auto tz = platform::icu_support::createTimeZone(zone);
    UErrorCode ec = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(tz.release(), icu::Locale("en_US"), ec);
    cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return cal;
}

// The instant of a wall-clock time in the zone (a skipped time moves forward by the gap, or back
// with skipBackward).
inline platform::TimeValue wallTime(const QString& zone, int y, int m, int d, int h = 0, int mi = 0, int s = 0,
                                    bool skipBackward = false)
{
    auto cal = oracleCalendar(zone);
    if (skipBackward)
        cal->setSkippedWallTimeOption(UCAL_WALLTIME_FIRST);
    cal->clear();
    cal->set(y, m - 1, d, h, mi, s);
    UErrorCode ec = U_ZERO_ERROR;
    return platform::fromUDate(cal->getTime(ec));
}

inline Civil civilOf(const QString& zone, platform::TimeValue t)
{
    auto cal = oracleCalendar(zone);
    UErrorCode ec = U_ZERO_ERROR;
    cal->setTime(std::floor(platform::toUDate(t)), ec);
    return {cal->get(UCAL_YEAR, ec), cal->get(UCAL_MONTH, ec) + 1, cal->get(UCAL_DATE, ec),
            cal->get(UCAL_HOUR_OF_DAY, ec), cal->get(UCAL_MINUTE, ec), cal->get(UCAL_SECOND, ec)};
}

// Local dates around each zone's changes of offset: the day before, the day of and the day after.
struct ZoneDates {
    QString zone;
    std::vector<Civil> dates;
};

inline std::vector<ZoneDates> zoneDates()
{
    return {
        {QStringLiteral("America/New_York"),
         {{2024, 3, 9}, {2024, 3, 10}, {2024, 3, 11}, {2024, 11, 2}, {2024, 11, 3}, {2024, 11, 4}, {2024, 2, 29}}},
        {QStringLiteral("Australia/Sydney"),
         {{2024, 4, 6}, {2024, 4, 7}, {2024, 4, 8}, {2024, 10, 5}, {2024, 10, 6}, {2024, 10, 7}, {2023, 12, 31}}},
        {QStringLiteral("Asia/Kolkata"), {{2024, 3, 10}, {2024, 11, 3}, {2024, 2, 29}, {2000, 1, 1}}},
        {QStringLiteral("Pacific/Apia"),
         {{2011, 12, 28}, {2011, 12, 29}, {2011, 12, 31}, {2012, 1, 1}, {2011, 9, 24}, {2012, 4, 1}}},
    };
}

// A week-view theme of fixed values.
class FixedTheme final : public VQCalendarWeekTheme {
public:
    FixedTheme(int first, unsigned days, platform::TimeValue represented) : m_first(first), m_days(days), m_represented(represented) {}
    int firstDayOfWeek() const override { return m_first; }
    unsigned numberOfDaysInWeek() const override { return m_days; }
    platform::TimeValue representedDate() const override { return m_represented; }

private:
    int m_first;
    unsigned m_days;
    platform::TimeValue m_represented;
};

} // namespace datetest
