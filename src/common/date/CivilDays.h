/*
 * Converts between dates and day numbers by starting each year on 1 March, which puts the leap day
 * last; the two functions are inverses of each other.
 */
#pragma once
// Proleptic Gregorian dates and day numbers (days since 1970-01-01), by arithmetic alone.
#include <cstdint>

namespace date_civil {

struct CivilDate {
    int64_t year = 1970;
    int month = 1; // 1-12
    int day = 1;
};

constexpr int64_t daysFromCivil(int64_t year, int month, int day)
{
    year -= month <= 2;
    // Shifted for negative years so that the division rounds down: year -1 gives -400 / 400 = -1,
    // not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // March counts as month 0, so 1 May is (153 * 2 + 2) / 5 = 61 days after 1 March.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

constexpr CivilDate civilFromDays(int64_t days)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

} // namespace date_civil
