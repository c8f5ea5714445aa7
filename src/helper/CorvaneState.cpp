#include "helper/CorvaneState.h"

#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "platform/bundle/Bundle.h"

#include <QSysInfo>

#include <atomic>

namespace {
std::atomic<int> g_loggerInstalls{0};
}

CorvaneState& CorvaneState::defaultState()
{
    // A function-local static is made exactly once whatever the thread.
    static CorvaneState* state = new CorvaneState();
    return *state;
}

CorvaneState::CorvaneState()
{
    // Terminal logger, 8 log files of 4 MiB rolled daily, all in the shared "Logs" folder.
    const KRLogging::Loggers loggers = KRLogging::setUpDefaultLoggers();
    m_logFileManager = loggers.logFileManager;
    m_fileLogger = loggers.fileLogger;
    g_loggerInstalls.fetch_add(1);
    KR_LOG_VERBOSE(QStringLiteral("\n\n\n"));
}

int CorvaneState::loggerInstallCount() { return g_loggerInstalls.load(); }

QString CorvaneState::hostSystemVersion() const { return QSysInfo::prettyProductName(); }

QString CorvaneState::deviceNameForHostName(const QString& hostName)
{
    return hostName.trimmed().isEmpty() ? QStringLiteral("Mac") : hostName;
}

QString CorvaneState::deviceName() const { return deviceNameForHostName(QSysInfo::machineHostName()); }

QString CorvaneState::displayableVersionString() const
{
    return QStringLiteral("%1 (%2)")
        .arg(platform::bundle::infoValue(QStringLiteral("CFBundleShortVersionString")).toString(),
             platform::bundle::infoValue(QStringLiteral("CFBundleVersion")).toString());
}

void CorvaneState::sharedHUDWithText(const QString& text) const { KR_LOG_INFO(text); }
