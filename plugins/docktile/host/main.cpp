// corvane-docktile-host: shows the main application's icon with today's date. Optional argument:
// the path of the plug-in module (default: the one the build puts beside the host's folder).
#include "DockHost.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QtDebug>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char** argv)
{
    // The host shows no window: it draws offscreen wherever it runs.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("corvane-docktile-host"));

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) == 0) {
        auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onQuitSignal);
        std::signal(SIGTERM, onQuitSignal);
    }

    DockHost host(QStringLiteral(KR_MAIN_APP_ID));
    const QString pluginPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : DockHost::defaultPluginPath();
    QString error;
    if (!host.load(pluginPath, &error)) {
        qCritical().noquote() << "dock tile host: cannot load the plug-in:" << error;
        return 1;
    }
    host.start();
    qInfo().noquote() << "dock tile host: publishing" << host.publisher().iconPath();
    const int rc = app.exec();
    host.stop();
    return rc;
}
