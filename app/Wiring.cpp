#include "Wiring.h"

#include "helper/CorvaneState.h"
#include "helper/messages/KRMessageCheck.h"
#include "helper/shell/AppDelegate.h"
#include "helper/shell/KRDistributedController.h"
#include "helper/shell/NeighbourServices.h"
#include "language/NLLanguageParsers.h"

#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalEvent.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRCalTask.h"
#include "model/KRReminderBridge.h"
#include "model/NLEventParser.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "store/KRCalCalendarStore.h"

#ifdef KR_HAVE_WEB_WINDOWS
#include "helper/web/KRWebViewController.h"
#endif

#include <memory>

namespace KRWiring {

namespace {
std::unique_ptr<AppDelegate> g_delegate;
std::unique_ptr<KRMessageCheck> g_messageCheck;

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
} // namespace

// Every seam, in one place. Where a subsystem is not built yet its seam keeps its default, named
// here so the list stays complete.
void install()
{
    // Store -> link: each announced change of the default store goes to the main application.
    KRCalCalendarStore::setChangeRelay(relayStoreChange);
    // Settings -> link: a key the helper wrote is re-read by the main application.
    KRSharedUserDefaultsController::setRelay(relaySetting);
    // Model -> shell: short messages show in the overlay.
    KRCalEventTemplate::setHUDHandler([](const QString& text) { CorvaneState::defaultState().sharedHUDWithText(text); });
    // Shell -> sync engine and alarms: their least stand-ins until those subsystems exist.
    KRNeighbourServices::setSync(nullptr);
    KRNeighbourServices::setAlarms(nullptr);
    // Model -> quick entry: the English parsers behind the item factories.
    nllanguage::installLanguageParsers();
    // Shell -> web windows.
#ifdef KR_HAVE_WEB_WINDOWS
    AppDelegate::setWebWindowOpener([](const QUrl& url) { KRWebViewController::showWebViewWindowWithRequest(url); });
#endif
    // Left at their defaults until their subsystems exist: the store's fatal-open handler (exit 1),
    // the system reminders bridge (not authorized, no handlers; the system calendar bridge is
    // installed by main before this runs), the address book, the event dictionary hook, the task display clock (the system clock).
}

void reset()
{
    g_messageCheck.reset();
    g_delegate.reset();
    KRDistributedController::sharedInstance().shutdown();
    auto& center = platform::UserNotificationCenter::defaultCenter();
    center.setDelegate(nullptr);
    center.stop();
    KRCalCalendarStore::setChangeRelay({});
    KRSharedUserDefaultsController::setRelay({});
    KRCalEventTemplate::setHUDHandler({});
    KRNeighbourServices::setSync(nullptr);
    KRNeighbourServices::setAlarms(nullptr);
    AppDelegate::setWebWindowOpener({});
    AppDelegate::setAlertPresenter({});
    KRCalCalendarStore::setFatalOpenHandler({});
    EventKitController::setAuthorizationStatusProvider({});
    EventKitController::setReminderHandlers({}, {});
    NLEventParser::setCurrentLanguageParserProvider({});
    KRAddressBook::setCurrentAddressBookProvider({});
    KRCalEventBusinessLogic::setDictionaryDidGetUpdatedHandler({});
    KRCalTask::setDisplayClock({});
}

bool launchHelper(QDBusConnection bus)
{
    install();
    if (!g_delegate)
        g_delegate = std::make_unique<AppDelegate>();
    if (!g_delegate->applicationDidFinishLaunching(bus))
        return false;
    // The server message: now, then once a day.
    if (!g_messageCheck) {
        g_messageCheck = std::make_unique<KRMessageCheck>();
        g_messageCheck->setupMessageCheck();
    }
    return true;
}

AppDelegate* delegate() { return g_delegate.get(); }

} // namespace KRWiring
