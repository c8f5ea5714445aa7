/*
 * Process-wide state object that sets up logging when first requested, lists log files, forwards
 * host queries and shows a single message overlay. showOverlay() and hideOverlay() both work on
 * the label from sharedHUD() and its timer, so a new message replaces the previous text and
 * timeout.
 */
#include "helper/CorvaneState.h"

#include "common/host/HostServices.h"
#include "common/logging/KRLog.h"
#include "common/logging/HalvardLogFileManagerDefault.h"
#include "common/logging/KRLoggingSetup.h"

#include "platform/dispatch/Dispatch.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <atomic>

namespace {
std::atomic<int> g_loggerInstalls{0};
}

// The object is never deleted, so references to it stay valid while other statics are destroyed at
// exit.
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

QStringList CorvaneState::allLogFilePaths() const
{
    if (!m_logFileManager)
        return {};
    // The manager lists only this program's files unless told otherwise.
    m_logFileManager->setFilterLogFilesToBundleID(false);
    QStringList paths = m_logFileManager->allSortedLogFilePaths();
    // Ends with the filter on, whatever it was before, so later listings through this manager are
    // again limited to this program.
    m_logFileManager->setFilterLogFilesToBundleID(true);
    return paths;
}

QString CorvaneState::hostSystemVersion() const { return host::systemVersion(); }

QString CorvaneState::deviceNameForHostName(const QString& hostName) { return host::deviceNameForHostName(hostName); }

QString CorvaneState::deviceName() const { return host::deviceName(); }

QString CorvaneState::displayableVersionString() const { return host::displayableVersionString(); }

// Builds the label on first use and returns null off the main thread or without a QApplication,
// since widgets need both. The QPointer clears itself if the label is deleted, and the next call
// then makes a new one.
QWidget* CorvaneState::sharedHUD() const
{
    static QPointer<QLabel> hud;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !platform::dispatch::isMainThread())
        return nullptr;
    if (!hud) {
        hud = new QLabel();
        hud->setObjectName(QStringLiteral("sharedHUD"));
        hud->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        hud->setAttribute(Qt::WA_ShowWithoutActivating);
        hud->setAlignment(Qt::AlignCenter);
        hud->setMargin(16);
        hud->setStyleSheet(QStringLiteral("background: rgba(0,0,0,190); color: white; border-radius: 8px;"));
        // As a child of the label the timer dies with it; the overlay methods find it by its
        // object name.
        auto* timer = new QTimer(hud);
        timer->setObjectName(QStringLiteral("hideTimer"));
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, hud, &QWidget::hide);
    }
    return hud;
}

void CorvaneState::showOverlay(const QString& text, bool untilHidden) const
{
    // Logged before the label is requested, so the text is recorded even where no overlay can be
    // shown.
    KR_LOG_INFO(text);
    auto* hud = qobject_cast<QLabel*>(sharedHUD());
    if (!hud)
        return;
    hud->setText(text);
    // Resizing comes before the move because centring uses the label's current size.
    hud->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        hud->move(screen->availableGeometry().center() - hud->rect().center());
    hud->show();
    // A new message restarts the wait, or stops it.
    if (auto* timer = hud->findChild<QTimer*>(QStringLiteral("hideTimer"))) {
        if (untilHidden)
            timer->stop();
        else
            timer->start(int(kHUDSeconds * 1000));
    }
}

// A positive delay restarts the timer, so 500 hides the label half a second from now whatever time
// was left. Zero or less hides it at once; a timer still pending then is restarted or stopped by
// the next showOverlay().
void CorvaneState::hideOverlay(int delayMs) const
{
    QWidget* hud = sharedHUD();
    if (!hud)
        return;
    if (auto* timer = hud->findChild<QTimer*>(QStringLiteral("hideTimer")); timer && delayMs > 0)
        timer->start(delayMs);
    else
        hud->hide();
}
