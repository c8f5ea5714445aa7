// The helper: a tray program that runs until the session ends or it is signalled.
#include "Wiring.h"
#include "platform/bundle/Bundle.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QtDebug>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalFds[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalFds[0], &c, 1);
}

bool haveDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}
} // namespace

int main(int argc, char** argv)
{
    const bool display = haveDisplay();
    if (!display)
        qputenv("QT_QPA_PLATFORM", "offscreen"); // keep serving without a screen
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName(platform::bundle::mainBundleIdentifier());

    // SIGINT/SIGTERM end the event loop cleanly through a socket pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) == 0) {
        auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char c;
            [[maybe_unused]] auto n = ::read(g_signalFds[1], &c, 1);
            qInfo("Signal received, quitting");
            QCoreApplication::quit();
        });
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }

    // The start-up sequence; it stops here when another helper of this user is running.
    if (!KRWiring::launchHelper())
        return 1;

    const int rc = app.exec();
    qInfo("Corvane helper stopped");
    return rc;
}
