/*
 * Turns calendar fields into time values and back into short texts, so that tests can compare
 * occurrence lists as readable strings. Times are built and printed in the default zone, which
 * must therefore be set before the first call.
 */
#pragma once
// Helpers of the recurrence tests: wall-clock times in the display zone and value rules.
#include "recurrence/KRRecurrenceRuleValue.h"

#include "common/date/DateFunctions.h"
#include "platform/time/TimeValue.h"

#include <QString>

#include <unicode/gregocal.h>

#include <memory>

namespace rtest {

inline platform::TimeValue at(const icu::TimeZone& zone, int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    UErrorCode ec = U_ZERO_ERROR;
    icu::GregorianCalendar cal(zone, ec);
    // Drops the current time a new calendar starts with; otherwise its milliseconds would stay in
    // the result.
    cal.clear();
    // ICU counts months from 0, so March is passed as 2. A skipped time such as 02:30 resolves to
    // 03:30.
    cal.set(y, m - 1, d, h, mi, s);
    return platform::fromUDate(cal.getTime(ec));
}

// In the display zone.
inline platform::TimeValue local(int y, int m, int d, int h = 0, int mi = 0, int s = 0) { return at(defaultTimeZone(), y, m, d, h, mi, s); }

// "2024-03-31 10:00" in the display zone.
inline QString text(platform::TimeValue t)
{
    UErrorCode ec = U_ZERO_ERROR;
    icu::GregorianCalendar cal(defaultTimeZone(), ec);
    cal.setTime(platform::toUDate(t), ec);
    return QString::asprintf("%04d-%02d-%02d %02d:%02d", cal.get(UCAL_YEAR, ec), cal.get(UCAL_MONTH, ec) + 1, cal.get(UCAL_DATE, ec),
                             cal.get(UCAL_HOUR_OF_DAY, ec), cal.get(UCAL_MINUTE, ec));
}

inline QStringList texts(const std::vector<platform::TimeValue>& dates)
{
    QStringList out;
    for (auto t : dates)
        out << text(t);
    return out;
}

// Without an end argument the rule is open.
inline std::shared_ptr<KRRecurrenceRuleValue> rule(qint64 type, qint64 interval = 1, KRRecurrenceEndOpt end = std::nullopt)
{
    auto r = std::make_shared<KRRecurrenceRuleValue>();
    r->setRecurrenceType(type);
    r->setInterval(interval);
    r->setRecurrenceEnd(end);
    r->setCreationTimeZone(QString());
    return r;
}

} // namespace rtest

#include "support/QStringPrinting.h"
