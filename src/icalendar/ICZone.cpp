/*
 * Finds, builds and caches ICU time zones, and converts between instants, wall-clock fields and
 * libical's zones. Lookups by name and by fixed offset share one cache behind one mutex, while the
 * local zone is kept per thread. Zones are handed out as shared pointers to const objects, so a
 * caller's zone outlives any change of the cache or of the default zone. The libical bridge works
 * by name: a libical zone's location or TZID goes through the same named lookup, and the way back
 * uses the ICU id.
 */
#include "icalendar/ICZone.h"

#include "platform/icu/IcuSupport.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <unicode/basictz.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>

#include <chrono>
#include <optional>
#include <cmath>

namespace iczone {

namespace {

// Guards cache(). It is not recursive, so no function may call another one that locks it while
// holding it.
QMutex g_mutex;
// Holds two kinds of key: zone names as asked for, and "fixed:" plus the seconds for offset zones.
QHash<QString, ICZone>& cache()
{
    static QHash<QString, ICZone> c;
    return c;
}

// "Etc/" (POSIX signs), "GMT" or "UTC", the sign, hours and maybe minutes.
const QRegularExpression& offsetNamePattern()
{
    // Groups: 1 "Etc/", 2 sign, 3 hours, 4 minutes. Without a colon the hours give back a digit
    // when needed, so "UTC+530" reads as 5 and 30.
    static const QRegularExpression pattern(QStringLiteral("^(Etc/)?(?:GMT|UTC)([+-])(\\d{1,2})(?::?(\\d{2}))?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The offset east of GMT that "GMT+05:30" or "UTC-3" names, as written; none for other names
// (the system reads "Etc/GMT+4" the POSIX way itself).
std::optional<int> offsetWrittenIn(const QString& name)
{
    const QRegularExpressionMatch m = offsetNamePattern().match(name);
    if (!m.hasMatch() || m.capturedLength(1) > 0)
        return std::nullopt;
    const int hours = m.captured(3).toInt();
    const int minutes = m.capturedLength(4) > 0 ? m.captured(4).toInt() : 0;
    // Up to 18:59 is accepted; "UTC+19" or "UTC+5:60" yields nothing and the name stays unknown.
    if (hours > 18 || minutes > 59)
        return std::nullopt;
    const int seconds = hours * 3600 + minutes * 60;
    return m.captured(2) == QLatin1String("-") ? -seconds : seconds;
}

} // namespace

ICZone zoneWithName(const QString& name)
{
    if (name.isEmpty())
        return {};
    {
        // The lock covers the lookup alone: fixedOffset() below takes the same mutex and would
        // deadlock. Two threads may therefore build the same zone at once; the later insert
        // replaces the earlier, and both pointers stay usable.
        QMutexLocker lock(&g_mutex);
        auto it = cache().constFind(name);
        if (it != cache().constEnd())
            return *it;
    }
    ICZone z(platform::icu_support::createTimeZone(name).release());
    // ICU reads "GMT+5" but not "UTC+5": an offset name ICU refuses is that fixed offset.
    if (!z)
        if (const std::optional<int> offset = offsetWrittenIn(name))
            z = fixedOffset(*offset);
    // Negative answers are cached too: readers ask for the same unknown TZID many times.
    QMutexLocker lock(&g_mutex);
    cache().insert(name, z);
    return z;
}

ICZone gmt()
{
    static const ICZone z = zoneWithName(QStringLiteral("GMT"));
    return z;
}

ICZone fixedOffset(int seconds)
{
    // Must come before the lock, because the first gmt() call goes through zoneWithName(), which
    // locks too.
    if (seconds == 0)
        return gmt();
    const int a = std::abs(seconds);
    // For -12600 this gives "GMT-03:30". The id has no seconds, so the cache key uses the full
    // number instead: 3600 and 3630 share an id but not an entry.
    const QString id = QStringLiteral("GMT%1%2:%3")
                           .arg(seconds < 0 ? '-' : '+')
                           .arg(a / 3600, 2, 10, QLatin1Char('0'))
                           .arg((a % 3600) / 60, 2, 10, QLatin1Char('0'));
    const QString key = QStringLiteral("fixed:%1").arg(seconds);
    QMutexLocker lock(&g_mutex);
    auto it = cache().constFind(key);
    if (it != cache().constEnd())
        return *it;
    ICZone z = std::make_shared<icu::SimpleTimeZone>(seconds * 1000, platform::icu_support::toUnicode(id));
    cache().insert(key, z);
    return z;
}

ICZone local()
{
    // Being per thread, this copy needs no lock. It is rebuilt when the generation counter has
    // moved, and also on the next call if creating the zone gave null.
    thread_local quint64 generation = ~0ull;
    thread_local ICZone zone;
    const quint64 g = platform::icu_support::defaultTimeZoneGeneration();
    if (!zone || g != generation) {
        zone = ICZone(platform::icu_support::createDefaultTimeZone().release());
        generation = g;
    }
    return zone;
}


bool namesAnOffset(const QString& tzid)
{
    // Unlike offsetWrittenIn(), this accepts the "Etc/" form and doesn't check ranges. Plain "GMT"
    // has no sign and doesn't match.
    return !tzid.isEmpty() && offsetNamePattern().match(tzid).hasMatch();
}

QString name(const ICZone& zone)
{
    if (!zone)
        return {};
    icu::UnicodeString id;
    zone->getID(id);
    return platform::icu_support::fromUnicode(id);
}

int offsetAt(const icu::TimeZone& zone, platform::TimeValue t)
{
    int32_t raw = 0, dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    // The false says t is UTC, not local time. ICU returns milliseconds in two parts: New York in
    // summer is -18000000 + 3600000, so -14400 seconds.
    zone.getOffset(platform::toUDate(t), false, raw, dst, ec);
    return U_SUCCESS(ec) ? (raw + dst) / 1000 : 0;
}

bool isDaylightAt(const icu::TimeZone& zone, platform::TimeValue t)
{
    int32_t raw = 0, dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    zone.getOffset(platform::toUDate(t), false, raw, dst, ec);
    return U_SUCCESS(ec) && dst != 0;
}

bool nextTransition(const icu::TimeZone& zone, platform::TimeValue t, platform::TimeValue& out)
{
    // ICU offers transitions on BasicTimeZone and its subclasses; another kind of zone reports
    // none, and out is left untouched.
    auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone);
    if (!basic)
        return false;
    icu::TimeZoneTransition tr;
    if (!basic->getNextTransition(platform::toUDate(t), false, tr))
        return false;
    out = platform::fromUDate(tr.getTime());
    return true;
}

QString abbreviation(const icu::TimeZone& zone, platform::TimeValue t)
{
    icu::UnicodeString out;
    zone.getDisplayName(isDaylightAt(zone, t), icu::TimeZone::SHORT, icu::Locale("en_US_POSIX"), out);
    return platform::icu_support::fromUnicode(out);
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date; out-of-range months and days roll over
// the way a lenient calendar does.
qint64 daysFromCivil(int y, int m, int d)
{
    using namespace std::chrono;
    const int m0 = m - 1;
    // C++ division truncates toward zero, hence the -11 for negative months. Month 14 of 2023
    // becomes February 2024; month 0 becomes December of the year before.
    const int yy = y + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
    const int mm = ((m0 % 12) + 12) % 12 + 1;
    const sys_days base{year{yy} / month{unsigned(mm)} / day{1}};
    // The day is added to the first of the month, so day 0 is the last day of the previous month
    // and February 31, 2024 is March 2.
    return base.time_since_epoch().count() + (d - 1);
}

} // namespace

double wallClockToUnix(const icaltimetype& t, const icu::TimeZone* zone)
{
    // A date-only value counts as midnight, whatever its time fields hold. The zone inside t is
    // not consulted.
    const bool date = t.is_date;
    const double localSeconds = double(daysFromCivil(t.year, t.month, t.day)) * 86400.0
                                + (date ? 0 : double(t.hour) * 3600.0 + t.minute * 60.0 + t.second);
    // Keeps the local zone alive while the raw pointer is in use.
    ICZone holder;
    if (!zone) {
        holder = local();
        zone = holder.get();
    }
    if (!zone)
        return localSeconds;
    int32_t raw = 0, dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    // A skipped or repeated wall clock takes the offset before the change (RFC 5545): a repeated
    // time is its first instant.
    if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone))
        basic->getOffsetFromLocal(localSeconds * 1000.0, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, ec);
    else
        zone->getOffset(localSeconds * 1000.0, true, raw, dst, ec);
    if (U_FAILURE(ec))
        return localSeconds;
    // In New York, the skipped 02:30 of 10 March 2024 uses -5 h and gives 07:30 UTC; the repeated
    // 01:30 of 3 November uses -4 h and gives 05:30 UTC.
    return localSeconds - (raw + dst) / 1000.0;
}

icaltimetype unixToFields(double unixSeconds, int offsetSeconds, bool dateOnly)
{
    using namespace std::chrono;
    const qint64 s = qint64(std::trunc(unixSeconds)) + offsetSeconds;
    qint64 days = s / 86400;
    qint64 rem = s % 86400;
    // Before 1970 the remainder is negative and must borrow a day: s = -1 gives day -1 and 86399,
    // which is 1969-12-31 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    // The zone field stays null, so a caller that needs one sets it afterwards.
    icaltimetype r = icaltime_null_time();
    r.year = int(ymd.year());
    r.month = int(unsigned(ymd.month()));
    r.day = int(unsigned(ymd.day()));
    if (dateOnly) {
        r.is_date = 1;
    } else {
        r.hour = int(rem / 3600);
        r.minute = int((rem % 3600) / 60);
        r.second = int(rem % 60);
    }
    return r;
}

ICZone timeZoneWithIcalTimeZone(const icaltimezone* zone)
{
    if (!zone)
        return {};
    if (zone == icaltimezone_get_utc_timezone())
        return zoneWithName(QStringLiteral("UTC"));
    // The location comes first because it is a plain name such as "Europe/Paris", while the TZID
    // of a libical built-in zone carries a prefix ICU doesn't know.
    const char* loc = icaltimezone_get_location(const_cast<icaltimezone*>(zone));
    if (!loc)
        loc = icaltimezone_get_tzid(const_cast<icaltimezone*>(zone));
    return loc ? zoneWithName(QString::fromUtf8(loc)) : ICZone();
}

ICZone timeZoneWithIcalTimeType(const icaltimetype& t)
{
    return timeZoneWithIcalTimeZone(t.zone);
}

icaltimezone* icaltimezoneFor(const ICZone& zone)
{
    const QString n = name(zone);
    if (n.isEmpty())
        return nullptr;
    if (n == QLatin1String("UTC") || n == QLatin1String("GMT"))
        return icaltimezone_get_utc_timezone();
    // The result belongs to libical and must not be freed; it is null when libical has no zone of
    // that name.
    return icaltimezone_get_builtin_timezone(n.toUtf8().constData());
}

} // namespace iczone
