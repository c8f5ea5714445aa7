#include "common/logging/HalvardLoggingFormatter.h"

#include "platform/icu/IcuSupport.h"

#include <chrono>
#include <memory>

namespace {

struct ThreadFormatter {
    std::unique_ptr<icu::SimpleDateFormat> format;
    quint64 zoneGeneration = ~quint64(0);
};

// Each thread keeps its own formatter: ICU formats are not safe to share between threads.
icu::SimpleDateFormat& logFormatter()
{
    thread_local ThreadFormatter tf;
    const quint64 generation = platform::icu_support::defaultTimeZoneGeneration();
    if (!tf.format || tf.zoneGeneration != generation) {
        auto zone = platform::icu_support::createDefaultTimeZone();
        tf.format = platform::icu_support::createDateFormat(QStringLiteral("EEE yyyy-MMM-dd hh:mm:ss.S aaa zzz"),
                                                           QStringLiteral("en_US"), zone.get());
        tf.zoneGeneration = generation;
    }
    return *tf.format;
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
    icu::UnicodeString out;
    logFormatter().format(unixSeconds * 1000.0, out);
    return platform::icu_support::fromUnicode(out);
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
