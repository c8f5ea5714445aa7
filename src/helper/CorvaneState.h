#pragma once
// The one application-state object. Making it installs the console and file loggers, so start-up
// makes it before anything else logs.
#include <QStringList>

#include <atomic>
#include <memory>

class HalvardLogFileManagerDefault;
class HalvardFileLogger;
class QWidget;

class CorvaneState {
public:
    // The one instance, made on the first call from any thread.
    static CorvaneState& defaultState();

    const std::shared_ptr<HalvardLogFileManagerDefault>& logFileManager() const { return m_logFileManager; }
    const std::shared_ptr<HalvardFileLogger>& fileLogger() const { return m_fileLogger; }
    // The log files of this program and the main application, in the manager's order.
    QStringList allLogFilePaths() const;

    long currentTheme() const { return m_currentTheme; }
    void setCurrentTheme(long theme) { m_currentTheme = theme; }
    bool setupAssistantIsActive() const { return m_setupAssistantIsActive; }
    void setSetupAssistantIsActive(bool on) { m_setupAssistantIsActive = on; }
    bool tutorialIsActive() const { return m_tutorialIsActive; }
    void setTutorialIsActive(bool on) { m_tutorialIsActive = on; }

    // Facts about the host (common/host/HostServices.h).
    QString hostSystemVersion() const;
    QString deviceName() const;
    static QString deviceNameForHostName(const QString& hostName);
    QString deviceModel() const { return QStringLiteral("Mac"); }
    QString displayableVersionString() const;
    // The overlay for short messages: a small frameless window of its own (the helper has no
    // default window to carry one), made on first use. Null without a widget application.
    // Main thread.
    QWidget* sharedHUD() const;
    // Shows the text in the overlay and hides it kHUDSeconds later; logged as well. Without a
    // widget application, or off the main thread, it is only logged.
    void sharedHUDWithText(const QString& text) const { showOverlay(text, false); }
    // As sharedHUDWithText, untilHidden keeping the text up until hideOverlay.
    void showOverlay(const QString& text, bool untilHidden) const;
    // Hides the overlay after the delay. Main thread; elsewhere it does nothing.
    void hideOverlay(int delayMs) const;
    static constexpr double kHUDSeconds = 3.0;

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
