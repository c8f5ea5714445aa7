#pragma once
// The one application-state object. Making it installs the console and file loggers, so start-up
// makes it before anything else logs.
#include <QString>

#include <atomic>
#include <memory>

class HalvardLogFileManagerDefault;
class HalvardFileLogger;

class CorvaneState {
public:
    // The one instance, made on the first call from any thread.
    static CorvaneState& defaultState();

    const std::shared_ptr<HalvardLogFileManagerDefault>& logFileManager() const { return m_logFileManager; }
    const std::shared_ptr<HalvardFileLogger>& fileLogger() const { return m_fileLogger; }

    long currentTheme() const { return m_currentTheme; }
    void setCurrentTheme(long theme) { m_currentTheme = theme; }
    bool setupAssistantIsActive() const { return m_setupAssistantIsActive; }
    void setSetupAssistantIsActive(bool on) { m_setupAssistantIsActive = on; }
    bool tutorialIsActive() const { return m_tutorialIsActive; }
    void setTutorialIsActive(bool on) { m_tutorialIsActive = on; }

    // The operating system's readable version text.
    QString hostSystemVersion() const;
    // The host's name; "Mac" without one.
    QString deviceName() const;
    static QString deviceNameForHostName(const QString& hostName);
    QString deviceModel() const { return QStringLiteral("Mac"); }
    // "2.1 (345)": short version and build number.
    QString displayableVersionString() const;
    // A short transient message. The helper has no default window to carry an overlay, so the
    // message goes to the log.
    void sharedHUDWithText(const QString& text) const;

    // How many times the loggers were installed (once per process).
    static int loggerInstallCount();

private:
    CorvaneState();

    std::shared_ptr<HalvardLogFileManagerDefault> m_logFileManager;
    std::shared_ptr<HalvardFileLogger> m_fileLogger;
    std::atomic<long> m_currentTheme{0};
    std::atomic<bool> m_setupAssistantIsActive{false};
    std::atomic<bool> m_tutorialIsActive{false};
};
