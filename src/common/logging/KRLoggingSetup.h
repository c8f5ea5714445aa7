#pragma once
// Setting up the loggers (done once by the application-state object at launch), routing Qt's
// messages into them, and keeping secrets out of log lines.
#include "common/logging/HalvardFileLogger.h"
#include "common/logging/HalvardLogFileManagerDefault.h"

#include <spdlog/sinks/sink.h>

#include <memory>

namespace KRLogging {

struct Loggers {
    std::shared_ptr<HalvardLogFileManagerDefault> logFileManager;
    std::shared_ptr<HalvardFileLogger> fileLogger;
};

// The terminal logger with its formatter; a log-file manager kept to 8 files; a file logger over
// it (4 x 1,048,576 bytes, 86400 s) with a second formatter. Both take every severity.
// Replaces loggers added earlier and routes Qt's messages into them. logsDirectory empty: the
// shared "Logs" folder.
Loggers setUpDefaultLoggers(const QString& logsDirectory = {}, bool withTerminal = true);
// Adds any spdlog sink (given a HalvardLoggingFormatter unless keepFormatter).
void addLogger(const spdlog::sink_ptr& sink, bool keepFormatter = false);
void removeAllLoggers();

// Routes qDebug/qInfo/qWarning/qCritical/qFatal into the loggers.
void installQtMessageHandler();

// A secret (identifier, token, password) that must never appear in a log line: every occurrence
// is replaced by "<redacted>". Texts shorter than 6 characters are not registered.
void registerSecret(const QString& secret);
void unregisterSecret(const QString& secret);
// The text with registered secrets replaced.
QString withoutSecrets(const QString& text);

// A copy of outside text (JSON, HTML, a record) fit for a log line: values of token-, password-
// and key-like fields and bearer credentials replaced by "<redacted>", registered secrets removed,
// and cut to maxLength characters with a note of how much was left out.
QString redactedForLog(const QString& text, int maxLength = 1024);

} // namespace KRLogging
