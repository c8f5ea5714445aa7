/*
 * Runs the notification centre alone until SIGTERM, loading the schedule before it prints "ready",
 * so a parent that has read that line knows the entries are in.
 */
#include "CentreChild.h"

#include "platform/notifications/UserNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};
// A signal handler may call write but not Qt, so it only wakes the notifier, which quits from the
// event loop.
void onTerm(int) { (void)!::write(g_signalPipe[1], "x", 1); }
} // namespace

int runCentreChild()
{
    auto& center = platform::UserNotificationCenter::defaultCenter();
    center.start(QDBusConnection::sessionBus());
    center.setScheduleFile(qEnvironmentVariable(kCentreScheduleVariable));
    // SIGTERM ends the event loop, as the helper's own handler does.
    if (::pipe(g_signalPipe) == 0) {
        std::signal(SIGTERM, onTerm);
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
