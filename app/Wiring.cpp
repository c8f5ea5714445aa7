// The helper's wiring: start-up fills the seams, teardown empties them in the reverse order.
//
// Teardown (shutdown(), from main once the event loop has ended; the application object lives
// until it returns):
//  1. The scheduler: what waits is cancelled and every download ends (already at quit), the
//     running sync is told to stop and waited for with the main queue served (its completion,
//     notices and store save hop there), then the scheduler goes. No sync posts anywhere after this.
//  2. reset(): the link to the main application, the notification answers, the sleep watcher and
//     the delegate with its windows stop, and every seam is emptied. From here lower layers post
//     only to the main queue and their own queues.
//  3. Every serial queue is waited for until none runs or holds a due block, serving the main
//     queue (store blocks merge there). This comes before the close: a store block that starts
//     while the file is closed waits for the reopen, which never comes.
//  4. The store closes (blocks queued meanwhile finish first), folding its write-ahead log into
//     the file and joining its checkpoint thread. The queues' threads sit idle and end when their
//     queues go with the statics; nothing is inside a block while the application object and the
//     statics are freed.
//  5. The settings are written, then the process's service threads are stopped and joined
//     (platform::dispatch::endProgramThreads: the sync watchdog, the keychain, the logger, which
//     writes every line handed to it first, and the threads of queues freed by their own blocks).
//     A line logged later is written by its caller; main returns normally.
#include "Wiring.h"

#include "alarms/AlarmNotificationController.h"
#include "editors/event/hook/EventEditorRegistration.h"
#include "editors/task/hook/TaskEditorRegistration.h"
#include "editors/fields/PreferencesBindingTransformers.h"

#include "helper/CorvaneState.h"
#include "services/messages/KRMessageCheck.h"
#include "shell/AppDelegate.h"
#include "views/today/TodayViewController.h"
#include "shell/KRDistributedController.h"
#include "shell/NeighbourServices.h"
#include "language/NLLanguageParsers.h"
#include "places/KRMapUtilities.h"
#include "services/weather/TLWeatherController.h"
#include "sync/core/CronTabController.h"
#include "sync/core/SubscribedCalendars.h"
#include "sync/core/SyncCoreServices.h"
#include "sync/scheduler/ApplicationSyncController.h"
#include "sync/subscriptions/SyncOperationICSCalendarSubscription.h"
#include "sync/cloud/KROnlineAccount.h"
#include "sync/cloud/SyncOperationKROnline.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"
#include "sync/gtasks/SyncOperationGoogleTasks.h"
#include "sync/toodledo/SyncOperationToodledo.h"
#include "sync/toodledo/ToodledoAccount.h"
#include "sync/notes/EvernoteSignIn.h"
#include "sync/notes/KREvernoteService.h"
#include "common/caches/KRCache.h"
#include "common/host/HostServices.h"
#include "common/logging/KRLog.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalEvent.h"
#include "model/KRCalEventBusinessLogic.h"
#include "platform/http/HttpClient.h"
#include "model/KRCalTask.h"
#include "model/KRReminderBridge.h"
#include "model/NLEventParser.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/container/Containers.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/dispatch/ProgramEnd.h"
#include "store/KRCalCalendarStore.h"
#include "store/StoreServices.h"

#include "WebWindows.h"
#ifdef KR_HAVE_SUBSCRIPTION_WINDOW
#include "services/urls/KRURLHandler.h"

#include <QJsonDocument>
#include <QJsonObject>
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtDebug>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

#include <memory>

namespace KRWiring {

namespace {
// How long the end of the program waits for a cancelled sync to stop (its request in flight is cut
// off by the cancel) and for the work queues to go idle.
constexpr int kSyncStopWaitMs = 20000;
constexpr double kQueuesIdleWaitSeconds = 20;

std::unique_ptr<AppDelegate> g_delegate;
std::unique_ptr<KRMessageCheck> g_messageCheck;
QPointer<SyncSleepWatcher> g_sleepWatcher; // owned by the application object
const int g_cloudPreferencesOwner = 0;    // tag of the cloud account's preference observer

// The heap that start-up and a popover's first fill free stays resident until it is handed back
// to the system: a trim once each is done returns it. The store's idle connections hold the pages
// those reads cached (up to a cache's size each) until they are closed, so they go first.
constexpr int kTrimAfterStartMs = 5000;  // the periodic jobs' start-up blocks run 1.5 s after start
constexpr int kTrimAfterPopoverMs = 3000; // the day list's and mini month's fetches

// Qt's raster engine splits large fills over the shared thread pool, whose threads otherwise stay
// 30 s after each paint with their stack pages and heap arenas; the helper paints seldom.
constexpr int kPoolThreadIdleMs = 2000;

void returnFreeHeapLater(int delayMs)
{
    QTimer::singleShot(delayMs, QCoreApplication::instance(), [] {
        if (const auto psc = KRCalCalendarStore::existingPersistentStoreCoordinator())
            psc->releaseIdleMemory();
        malloc_trim(0);
    });
}

// What start-up leaves until the event loop runs (the name is owned and the status item shown):
// nothing a call needs waits for it, and what blocks runs on a queue of its own. The
// installation's identifier waits on the keychain (a Secret Service round trip, or a prompt), so
// it is read here, off the main thread, when the store holds accounts, its users; whoever needs
// it first waits for this read. Without accounts it is read on first use: the keychain's
// libraries (libsecret, GIO, libgcrypt: some 4 MB) stay out of a helper that has no secret to keep.
void afterStart()
{
    if (ApplicationSyncController::shared()->allAccounts().empty())
        return;
    // Lives as long as the process, like the other service queues.
    static const auto* queue = new std::shared_ptr(platform::dispatch::SerialQueue::create(QStringLiteral("com.trelmont.corvane.afterstart")));
    (*queue)->async([] { KRDefaultKeys::appSpecificIdentifier(); });
}

void relayStoreChange(const QVariantMap& userInfo)
{
    const QVariantMap dictionary = KRCalCalendarStore::crossProcessCalendarStoreChangeDictionaryForNotification(userInfo);
    if (dictionary.isEmpty())
        return;
    KRDistributedController::sharedInstance().sendDistributedNotification(
        false, [dictionary](KRMainApplicationProxy& proxy) { proxy.xpc_processChangedDictionary(dictionary); });
}

void relaySetting(const QString& key)
{
    KRDistributedController::sharedInstance().sendDistributedNotification(
        false, [key](KRMainApplicationProxy& proxy) { proxy.xpc_refreshSetting(key); });
}

// login1 and timedate1 live on the system bus; the setting names another bus (tests, sandboxes).
QDBusConnection systemChangesBus()
{
    const QString address = KRDefaultKeys::sharedGroupDefaults().stringForKey(KRDefaultKeys::KRSystemChangesBusAddress);
    if (address.isEmpty())
        return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("corvane-system-changes"));
}

// A desktop notification; its identifier's "Alert" prefix makes a click show it as an alert.
// Delivered at once when the notification centre runs, else on the session bus directly (the
// store may fail before start-up reaches the centre).
void alertUser(const QString& identifier, const QString& title, const QString& text)
{
    platform::UserNotification n;
    n.identifier = identifier;
    n.title = title;
    n.informativeText = text;
    auto& center = platform::UserNotificationCenter::defaultCenter();
    if (!center.deliverNotification(n) && center.start(QDBusConnection::sessionBus()))
        center.deliverNotification(n);
}

void tellStoreSetAside(const QString& original, const QString& setAside)
{
    KR_LOG_ERROR(QStringLiteral("The store file %1 could not be opened; it was kept as %2 and a new store was made").arg(original, setAside));
    const QString text = QCoreApplication::translate("Wiring", "The data file %1 could not be opened. It was kept unchanged as %2, and Corvane "
                                                               "started with a new, empty data file.")
                             .arg(original, setAside);
    // On the main thread, where the centre lives; the store may be opening on another.
    platform::dispatch::mainQueue().async(
        [text] { alertUser(QStringLiteral("AlertStoreSetAside"), QCoreApplication::translate("Wiring", "Corvane's data was set aside"), text); });
}

void installHostServices()
{
    HostServices services;
    services.showAlert = AppDelegate::showAlert;
    services.showOverlay = [](const QString& text, bool untilHidden) { CorvaneState::defaultState().showOverlay(text, untilHidden); };
    services.hideOverlay = [](int delayMs) { CorvaneState::defaultState().hideOverlay(delayMs); };
    services.relayToMainApplication = [](bool mayLaunch, const QString& member, const QVariantList& arguments) {
        KRDistributedController::sharedInstance().sendDistributedNotification(
            mayLaunch, [member, arguments](KRMainApplicationProxy& proxy) { proxy.call(member, arguments); });
    };
    services.setupAssistantIsActive = [] { return CorvaneState::defaultState().setupAssistantIsActive(); };
    services.logFilePaths = [] { return CorvaneState::defaultState().allLogFilePaths(); };
    HostServices::install(std::move(services));
    StoreServices store = *StoreServices::current();
    store.sendToMainApplication = [](const QString& call) { host::relayToMainApplication(false, call); };
    StoreServices::install(std::move(store));
}

// The shell's alarm seam over the alarm controller, made at the start-up check (it opens the
// default store and the notification schedule in the group container). The controller belongs
// to the application object, so it goes before the process-wide centres it observes.
class AlarmService final : public KRAlarmControlling {
public:
    ~AlarmService() override { delete m_controller.data(); }
    void startupCheck() override
    {
        controller().startupCheck();
    }
    void resetAlarms() override { controller().resetAlarms(); }
    void killAllFuture(bool future, bool purgeOld, bool recreateUpcoming) override
    {
        controller().killAllFuture(future, purgeOld, recreateUpcoming);
    }
    void snoozeAlarm(const std::shared_ptr<CorvaneID>& row, qint64 minutes) override { controller().snoozeAlarm(row, minutes); }

private:
    kralarms::AlarmNotificationController& controller()
    {
        if (!m_controller) {
            auto& center = platform::UserNotificationCenter::defaultCenter();
            const QString folder = platform::containers::groupContainerPath(KRDefaultKeys::appContainerName());
            if (!folder.isEmpty())
                center.setScheduleFile(folder + QStringLiteral("/UserNotificationSchedule.json"));
            center.watchSystemChanges(systemChangesBus());
            m_controller = new kralarms::AlarmNotificationController(center, QCoreApplication::instance());
            m_controller->setSyncStateProvider([] { return KRNeighbourServices::sync()->isHelperSynching(); });
        }
        return *m_controller;
    }
    QPointer<kralarms::AlarmNotificationController> m_controller;
};

// The scheduler's one queue, looked up when used: the scheduler is made anew after a reset.
void queueOnScheduler(const std::shared_ptr<SyncOperation>& op) { ApplicationSyncController::shared()->addSyncOperation(op); }
} // namespace

// Every seam, in one place; those installed elsewhere or left at their defaults are named at the
// end so the list stays complete.
void install()
{
    // Lower layers -> shell: alerts, the overlay, the relay to the main application, the setup
    // assistant's state and the log files; the store's notices to the main application go the same way.
    installHostServices();
    // Store -> link: each announced change of the default store goes to the main application.
    KRCalCalendarStore::setChangeRelay(relayStoreChange);
    // Settings -> link: a key the helper wrote is re-read by the main application.
    KRSharedUserDefaultsController::setRelay(relaySetting);
    // Model -> shell: short messages show in the overlay.
    KRCalEventTemplate::setHUDHandler([](const QString& text) { host::showOverlay(text); });
    // Shell -> sync scheduler: the link's sync requests, the start-up sync and the first-sync
    // answers. The periodic-job timer exists before start-up registers its jobs.
    CronTabController::defaultController();
    KRNeighbourServices::setSync(ApplicationSyncController::shared());
    // Scheduler <-> subscribed calendars: the weekly job refreshes them, on the one sync queue.
    ApplicationSyncController::setSubscribedCalendarRefresher(
        [](const std::shared_ptr<KRCalCalendar>& calendar) { SyncOperationICSCalendarSubscription::refreshCalendar(calendar); });
    SyncOperationICSCalendarSubscription::setOperationQueue(queueOnScheduler);
    // Views -> subscriptions: the calendar filter's refresh of a feed or a web-service subscription.
    synccore::setSubscriptionRefresher(synccore::SubscriptionKind::Feed, [](const std::shared_ptr<KRCalCalendar>& c, std::function<void()> done) {
        SyncOperationICSCalendarSubscription::refreshCalendar(c, [done](auto&&...) { done(); });
    });
    synccore::setSubscriptionRefresher(synccore::SubscriptionKind::WebService,
                                       [](const std::shared_ptr<KRCalCalendar>& c, std::function<void()> done) {
                                           if (!SyncOperationGoogleCalendar::refreshCalendar(c, [done](const QVariantMap&) { done(); }))
                                               done(); // no account syncs it: nothing runs
                                       });
    // Cloud service: its engine, and the marks of shared preference edits on its account.
    SyncOperationKROnline::registerEngine(queueOnScheduler);
    // Google Calendar: its engine, the token test of the Google accounts and the client settings.
    SyncOperationGoogleCalendar::registerEngine();
    platform::NotificationCenter::defaultCenter().addObserver(&g_cloudPreferencesOwner, KRSettingToBeSyncedByCloud, nullptr,
                                                              KROnlineAccount::userPreferencesChangedHandler());
    // Google Tasks: its engine.
    SyncOperationGoogleTasks::registerEngine();
    // Account pane -> engines: adding each kind, its sign-in and the services' own requests.
    KROnlineAccount::installAccountEngine();
    GoogleAccount::installAccountEngines();
    ToodledoAccount::installAccountEngine();
    // Toodledo: its engine, and the sign-in test of its accounts.
    SyncOperationToodledo::registerEngine(queueOnScheduler);
    // Note service: no engine for the scheduler (callers make it); the session's settings, the
    // account's sign-in test and the browser sign-in, run on the main thread.
    KREvernoteService::sharedInstance().setSignInHandler(EvernoteSignIn::handlerOnThreadOf(QCoreApplication::instance()));
    // Alarms: rows kept with their alarms, delivered through the notification centre's schedule.
    kralarms::installModelHooks();
    KRNeighbourServices::setAlarms(std::make_shared<AlarmService>());
    {
        StoreServices services = *StoreServices::current();
        services.scheduledNotificationCount = [] { return qint64(platform::UserNotificationCenter::defaultCenter().scheduledNotificationCount()); };
        StoreServices::install(std::move(services));
    }
    // Model -> quick entry: the English parsers behind the item factories.
    nllanguage::installLanguageParsers();
    // Model -> places: the one parser of structured location texts.
    KRMapUtilities::installLocationParser();
    // Views -> editors: the calendar views open events in the event editor and tasks in the task
    // editor (the second registration makes both); preference panes and editors read their pop-up
    // values through the named transformers.
    registerEventEditor();
    registerTaskEditor();
    registerPreferenceTransformers();
    // Shell -> weather: the popover's first build makes the weather controller. The memory its
    // first fill used goes back to the system once that is done.
    AppDelegate::setPopoverBuiltHandler([] {
        TLWeatherController::sharedWeather();
        returnFreeHeapLater(kTrimAfterPopoverMs);
    });
    // Shell -> today popover: the status item shows the day's agenda, mini month and entry.
    AppDelegate::setTodayViewFactory([] { return new KRMenuItemTodayViewController(); });
    // Shell -> web windows, from their plug-in on first use.
    if (webwindows::available())
        AppDelegate::setWebWindowOpener([](const QUrl& url) { webwindows::open(url); });
    // URL handler -> subscriptions: a webcal link subscribes at once; the handler reports the results.
#ifdef KR_HAVE_SUBSCRIPTION_WINDOW
    {
        KRURLHandler::Host host;
        host.subscribeToCalendar = [](const QUrl& url, std::function<void(const QString&)> done) {
            SyncOperationICSCalendarSubscription::refreshICSCalendarFromURL(url, [done](const QVariantMap& results) {
                if (done)
                    done(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(results)).toJson(QJsonDocument::Compact)));
            });
        };
        KRURLHandler::sharedHandler().setHost(std::move(host));
    }
#endif
    // Store -> user: a store file that could not be opened and was set aside, or one that can't
    // be opened at all, is told in a desktop alert (the give-up then stops the helper).
    KRCalCalendarStore::setSetAsideHandler(tellStoreSetAside);
    KRCalCalendarStore::setFatalOpenHandler([](const QString& message) {
        alertUser(QStringLiteral("AlertStoreCannotOpen"), QCoreApplication::translate("Wiring", "Corvane can't open its data"), message);
        KRCalCalendarStore::stopAfterFatalOpen(message);
    });
    // Installed by main with the system calendar bridge, before this runs: the system reminders
    // bridge, the desktop address book and the event dictionary hook. The task display clock
    // stays the system clock.
}

void reset()
{
    g_messageCheck.reset();
    delete g_sleepWatcher.data();
    g_delegate.reset();
    KRDistributedController::sharedInstance().shutdown();
    auto& center = platform::UserNotificationCenter::defaultCenter();
    center.setDelegate(nullptr);
    center.stop();
    KRCalCalendarStore::setChangeRelay({});
    KRSharedUserDefaultsController::setRelay({});
    KRCalEventTemplate::setHUDHandler({});
    HostServices::reset();
    KRNeighbourServices::setSync(nullptr);
    ApplicationSyncController::setSubscribedCalendarRefresher({});
    SyncOperationICSCalendarSubscription::setOperationQueue({});
    synccore::setSubscriptionRefresher(synccore::SubscriptionKind::Feed, {});
    synccore::setSubscriptionRefresher(synccore::SubscriptionKind::WebService, {});
    platform::NotificationCenter::defaultCenter().removeObserversOwnedBy(&g_cloudPreferencesOwner);
    SyncOperation::unregisterEngine(SyncOperationKROnline::kAccountEntity);
    ApplicationSyncController::resetShared();
    CronTabController::defaultController().resetForTesting(false);
    KRNeighbourServices::setAlarms(nullptr);
    kralarms::uninstallModelHooks();
    center.resetSchedule();
    AppDelegate::setWebWindowOpener({});
#ifdef KR_HAVE_SUBSCRIPTION_WINDOW
    KRURLHandler::sharedHandler().setHost({});
#endif
    AppDelegate::setAlertPresenter({});
    KRCalCalendarStore::setFatalOpenHandler({});
    KRCalCalendarStore::setSetAsideHandler({});
    EventKitController::setAuthorizationStatusProvider({});
    EventKitController::setReminderHandlers({}, {});
    NLEventParser::setCurrentLanguageParserProvider({});
    KRMapUtilities::uninstallLocationParser();
    AppDelegate::setPopoverBuiltHandler({});
    AppDelegate::setTodayViewFactory({});
    KRAddressBook::setCurrentAddressBookProvider({});
    KRCalEventBusinessLogic::setDictionaryDidGetUpdatedHandler({});
    KRCalTask::setDisplayClock({});
}

bool launchHelper(QDBusConnection bus)
{
    QThreadPool::globalInstance()->setExpiryTimeout(kPoolThreadIdleMs);
    platform::http::HttpClient::resumeAllTransfers(); // after an earlier shutdown() in this process
    install();
    if (!g_delegate)
        g_delegate = std::make_unique<AppDelegate>();
    if (!g_delegate->applicationDidFinishLaunching(bus)) {
        dropScheduler(0);
        return false;
    }
    // At quit nothing new starts; shutdown() waits for the running sync and drops the scheduler.
    // Downloads end at once, whatever they wait for: a stalled server would otherwise hold the
    // running sync, and with it the stop, until its time-out.
    static bool cancelsAtQuit = false;
    if (!cancelsAtQuit) {
        cancelsAtQuit = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(), [] {
            KRNeighbourServices::sync()->cancelAllSyncOperations();
            platform::http::HttpClient::stopAllTransfers();
        });
    }
    // Sleep and wake reach the sync operations and the scheduler from logind; the start-up
    // blocks of the periodic jobs (the start-up sync among them) run 1.5 s from now.
    if (!g_sleepWatcher) {
        SyncPowerAssertion::setBus(systemChangesBus());
        g_sleepWatcher = new SyncSleepWatcher();
        g_sleepWatcher->setParent(QCoreApplication::instance());
        g_sleepWatcher->start();
    }
    CronTabController::defaultController().runStartupBlocks();
    platform::dispatch::mainQueue().async(afterStart);
    returnFreeHeapLater(kTrimAfterStartMs);
    // The server message: now, then once a day.
    if (!g_messageCheck) {
        g_messageCheck = std::make_unique<KRMessageCheck>();
        g_messageCheck->setupMessageCheck();
    }
    return true;
}

AppDelegate* delegate() { return g_delegate.get(); }

void dropScheduler(int waitMs)
{
    // The installed scheduler (a do-nothing stand-in when none is).
    const auto scheduler = KRNeighbourServices::sync();
    scheduler->cancelAllSyncOperations();
    QElapsedTimer waited;
    waited.start();
    while (scheduler->isHelperSynching() && waited.elapsed() < waitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (scheduler->isHelperSynching())
        qWarning("A sync was still running at exit");
    // The scheduler observes process-wide centres: it goes before they do at exit.
    KRNeighbourServices::setSync(nullptr);
    ApplicationSyncController::resetShared();
}

void shutdown()
{
    platform::http::HttpClient::stopAllTransfers(); // as at quit, for a stop without the event loop's end
    dropScheduler(kSyncStopWaitMs);
    reset();
    QStringList busy;
    if (!platform::dispatch::waitUntilQueuesAreIdle(kQueuesIdleWaitSeconds, &busy))
        qWarning().noquote() << "A work queue was still busy at exit:" << busy.join(QStringLiteral(", "));
    if (KRCalCalendarStore::persistentStoreIsOpen())
        KRCalCalendarStore::closePersistentStore();
    KRDefaultKeys::sharedGroupDefaults().synchronize();
    platform::dispatch::endProgramThreads();
}

} // namespace KRWiring
