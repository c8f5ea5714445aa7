#pragma once
// Logging: every line has a severity; error lines are written before the call returns, the others
// on the logging thread. Lines of an extra area are written only while its KRLogging bit is set.
// Qt's own qDebug/qInfo/qWarning/qCritical are routed here once installQtMessageHandler() ran.
#include <QString>

#include <atomic>

enum class KRLogLevel { Error, Warning, Info, Debug, Verbose };

// The KRLogging bits (the settings key of the same name holds them).
enum KRLoggingArea : int {
    KRLoggingSync = 2,
    KRLoggingAlarms = 4,
    KRLoggingDebugOnly = 8,
    KRLoggingRecurrenceOnly = 16,
    KRLoggingEK = 32,
};

namespace KRLogging {

// The log-area word: written by the settings registry, read before every area-gated line.
int areas();
void setAreas(int bits);
// True when any of the bits is set.
inline bool isEnabled(int bits) { return (areas() & bits) != 0; }

// Writes one line. file/function/line describe the call site (may be null/0).
void log(KRLogLevel level, const QString& message, const char* file = nullptr, const char* function = nullptr, int line = 0);

// Waits until every line handed over so far is written (the loggers flush at exit by themselves).
void flush();

} // namespace KRLogging

#define KR_LOG_AT(level, message) ::KRLogging::log((level), (message), __FILE__, static_cast<const char*>(__func__), __LINE__)
#define KR_LOG_ERROR(message) KR_LOG_AT(KRLogLevel::Error, message)
#define KR_LOG_WARN(message) KR_LOG_AT(KRLogLevel::Warning, message)
#define KR_LOG_INFO(message) KR_LOG_AT(KRLogLevel::Info, message)
#define KR_LOG_DEBUG(message) KR_LOG_AT(KRLogLevel::Debug, message)
#define KR_LOG_VERBOSE(message) KR_LOG_AT(KRLogLevel::Verbose, message)
// An area-gated line: the message is only built when one of the area bits is set.
#define KR_LOG_AREA(areaBits, level, message)                                                                        \
    do {                                                                                                             \
        if (::KRLogging::isEnabled(areaBits))                                                                        \
            KR_LOG_AT(level, message);                                                                               \
    } while (0)
