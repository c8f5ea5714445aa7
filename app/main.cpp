// The helper: a tray program that runs until the session ends or it is signalled.
#include "WebWindows.h"
#include "Wiring.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "services/support/SupportHelper.h"
#include "platform/bundle/Bundle.h"
#include "platform/container/Containers.h"
#include "systemcalendar/EventKitController.h"
#include "systemcalendar/SystemCalendarItems.h"
#include "viewobjects/VQFactory.h"
#include "viewobjects/VQSystemFetch.h"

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

const char* const kOffscreen = "offscreen";

// The platforms Qt tries in turn: the session's display, then none. A display that is named but
// not there (a stale DISPLAY) thus means running without a screen rather than an abort.
void choosePlatforms()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen");
    else if (qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    else
        qputenv("QT_QPA_PLATFORM", kOffscreen);
}

// The data folder must take new files; otherwise one line says which folder and the helper stops
// before anything else (logs, settings, the store) tries it and reports a consequence instead.
bool dataFolderIsUsable()
{
    const QString folder = platform::containers::groupContainerLocation(KRDefaultKeys::appContainerName());
    QString why;
    if (platform::containers::isUsableFolder(folder, &why))
        return true;
    qCritical().noquote() << QStringLiteral("Cannot write to the data folder %1 (%2); stopping").arg(folder, why);
    return false;
}
// The support mail names the kinds of the desktop's calendars and reminder lists: the bridge
// knows them (it is made on first use, on the main thread, where the mail is written).
void installSupportFacts()
{
    using platform::eventstore::Calendar;
    const auto kinds = [](const QList<Calendar>& calendars) {
        QStringList out;
        for (const Calendar& c : calendars)
            out << systemcalendar::sourceDescription(c.sourceType);
        return out;
    };
    auto& facts = support::SupportNeighbours::get();
    facts.eventCalendarSourceKinds = [kinds] {
        auto& bridge = systemcalendar::EventKitController::defaultController();
        return kinds(bridge.eventKitStore().calendarsForEntityType(platform::eventstore::EntityType::Event));
    };
    facts.reminderListSourceKinds = [kinds] { return kinds(systemcalendar::EventKitController::defaultController().allReminderCalendars()); };
}
} // namespace

int main(int argc, char** argv)
{
    choosePlatforms();
    webwindows::applySandboxPolicy();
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

    // The data folder first: logging, settings and the store all write there.
    if (!dataFolderIsUsable())
        return 1;
    // The system calendar bridge joins the store before the first store is made; it is left out
    // of the wiring that tests share because it starts the desktop's calendar service.
    systemcalendar::installSystemCalendarBridge();
    installSupportFacts();
    vqobjects::installSystemObjectLookup();
    // The store's view-object fetches hand out full copies, built one batch a fetch.
    VQFactory::installStoreBuilder();
    // The start-up sequence; it stops here when another helper of this user is running.
    if (!KRWiring::launchHelper()) {
        KRWiring::shutdown();
        return 1;
    }

    const int rc = app.exec();
    // A clean stop: every sync and queued block ends, the store folds its write-ahead log into the
    // store file and closes, and the settings are written (the order is in Wiring.cpp).
    KRWiring::shutdown();
    qInfo("Corvane helper stopped");
    KRLogging::flush();
    return rc;
}
