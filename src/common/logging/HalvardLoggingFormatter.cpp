#include "common/logging/HalvardLoggingFormatter.h"

#include "common/date/CivilDays.h"
#include "platform/icu/IcuSupport.h"
#include "platform/icu/LocaleData.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Functions rather than QString constants: those would be built by static initialisers at start-up.
QString logPattern() { return QStringLiteral("EEE yyyy-MMM-dd hh:mm:ss.S aaa zzz"); }
QString logLocale() { return QStringLiteral("en_US"); }

// The timestamp is written here from the zone's offset, in en_US's words: an ICU date format would
// load the locale's date symbols, number formats and calendar data with the first log line, at
// start-up. Only the zone's short name is asked of ICU (its zone names).
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr double kMillisPerDay = 86400000.0;
constexpr int kMillisPerHour = 3600000;
constexpr int kMillisPerMinute = 60000;
constexpr int kMillisPerSecond = 1000;
constexpr int kThursday = 4; // 1970-01-01
// Local times written by hand: 1900-01-01 up to the end of 9999. ICU's calendar is Julian before
// 1582 and its years grow a fifth digit after 9999; such instants take ICU's own format.
constexpr double kFirstLocalMillis = -2208988800000.0;
constexpr double kEndLocalMillis = 253402300800000.0;

// Each thread keeps its own: ICU's zones and formats are not safe to share between threads.
struct ThreadFormatter {
    quint64 zoneGeneration = ~quint64(0);
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<platform::icu_support::ShortZoneNames> zoneNames;
    std::unique_ptr<icu::SimpleDateFormat> outOfRange; // made on the first instant outside the range above
};

ThreadFormatter& threadFormatter()
{
    thread_local ThreadFormatter tf;
    const quint64 generation = platform::icu_support::defaultTimeZoneGeneration();
    if (!tf.zone || tf.zoneGeneration != generation) {
        tf.zone = platform::icu_support::createDefaultTimeZone();
        tf.outOfRange.reset();
        tf.zoneGeneration = generation;
    }
    return tf;
}

QString icuTimestamp(ThreadFormatter& tf, UDate date)
{
    if (!tf.outOfRange)
        tf.outOfRange = platform::icu_support::createDateFormat(logPattern(), logLocale(), tf.zone.get());
    icu::UnicodeString out;
    tf.outOfRange->format(date, out);
    return platform::icu_support::fromUnicode(out);
}

} // namespace

spdlog::level::level_enum toSpdlogLevel(KRLogLevel level)
{
    switch (level) {
    case KRLogLevel::Error:
        return spdlog::level::err;
    case KRLogLevel::Warning:
        return spdlog::level::warn;
    case KRLogLevel::Info:
        return spdlog::level::info;
    case KRLogLevel::Debug:
        return spdlog::level::debug;
    case KRLogLevel::Verbose:
        return spdlog::level::trace;
    }
    return spdlog::level::trace;
}

KRLogLevel fromSpdlogLevel(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
        return KRLogLevel::Error;
    case spdlog::level::warn:
        return KRLogLevel::Warning;
    case spdlog::level::info:
        return KRLogLevel::Info;
    case spdlog::level::debug:
        return KRLogLevel::Debug;
    default:
        return KRLogLevel::Verbose;
    }
}

QString HalvardLoggingFormatter::tagForLevel(KRLogLevel level)
{
    switch (level) {
    case KRLogLevel::Error:
        return QStringLiteral("ERR: ");
    case KRLogLevel::Warning:
        return QStringLiteral("WRN: ");
    case KRLogLevel::Info:
        return QStringLiteral("INF: ");
    default:
        return QStringLiteral("VER: ");
    }
}

QString HalvardLoggingFormatter::timestamp(double unixSeconds)
{
    ThreadFormatter& tf = threadFormatter();
    const UDate date = unixSeconds * 1000.0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    tf.zone->getOffset(date, false, raw, dst, status);
    const double local = date + double(raw + dst);
    if (U_FAILURE(status) || !(local >= kFirstLocalMillis && local < kEndLocalMillis))
        return icuTimestamp(tf, date);

    // Fields as ICU's calendar takes them: whole days down, the rest of the day cut to milliseconds.
    const auto days = int64_t(std::floor(local / kMillisPerDay));
    const auto millisInDay = int32_t(local - double(days) * kMillisPerDay);
    const date_civil::CivilDate d = date_civil::civilFromDays(days);
    const int hour = millisInDay / kMillisPerHour;
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    const int weekday = int(((days + kThursday) % 7 + 7) % 7);
    if (!tf.zoneNames)
        tf.zoneNames = std::make_unique<platform::icu_support::ShortZoneNames>(logLocale());

    char text[64];
    std::snprintf(text, sizeof text, "%s %04d-%s-%02d %02d:%02d:%02d.%d %s ", kWeekdays[weekday], int(d.year),
                  kMonths[d.month - 1], d.day, hour12, millisInDay / kMillisPerMinute % 60,
                  millisInDay / kMillisPerSecond % 60, millisInDay % kMillisPerSecond / 100, hour < 12 ? "AM" : "PM");
    return QLatin1String(text) + tf.zoneNames->name(*tf.zone, date);
}

QString HalvardLoggingFormatter::formatLogMessage(KRLogLevel level, double unixSeconds, quint64 threadId,
                                                  const QString& message)
{
    return QStringLiteral("%1[%2][%3] %4").arg(tagForLevel(level), timestamp(unixSeconds), QString::number(threadId), message);
}

void HalvardLoggingFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    using namespace std::chrono;
    const double seconds = duration_cast<duration<double>>(msg.time.time_since_epoch()).count();
    const QString message = QString::fromUtf8(msg.payload.data(), qsizetype(msg.payload.size()));
    const QByteArray line = formatLogMessage(fromSpdlogLevel(msg.level), seconds, quint64(msg.thread_id), message).toUtf8();
    dest.append(line.constData(), line.constData() + line.size());
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> HalvardLoggingFormatter::clone() const
{
    return std::make_unique<HalvardLoggingFormatter>();
}
