// The answers to the user's clicks on the helper's notifications, by identifier:
//   "Alert-ServerMessage"  opens its web address, or asks the main application to check for updates
//   "Alert-ResetSync"      answers an account's first-sync question (button: merge, action: erase)
//   "Alert..."             shows the alert again as a modal alert
//   "Alarm..."             snoozes, completes the task, or opens the item in the main application
#include "shell/AppDelegate.h"

#include "shell/KRDistributedController.h"
#include "shell/NeighbourServices.h"

#include "alarms/AlarmNotificationController.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStore.h"

#include <QCursor>
#include <QMenu>
#include <QMessageBox>

using Activation = platform::UserNotificationActivation;

namespace {
const QString kServerMessageID = QStringLiteral("Alert-ServerMessage");
const QString kResetSyncID = QStringLiteral("Alert-ResetSync");
const QString kAlertPrefix = QStringLiteral("Alert");
const QString kAlarmPrefix = QStringLiteral("Alarm");
// One longer than kAlarmPrefix, since it counts the dash too: didActivateNotification tests five
// characters, answerAlarm cuts six, so "Alarm-abc" leaves "abc" as the item's identifier.
constexpr int kAlarmPrefixLength = 6; // "Alarm-"
const QString kCheckForUpdate = QStringLiteral("checkForUpdate");
const QString kEraseLocalData = QStringLiteral("eraseLocalData");
// The numbers go out as the second argument of handleFirstTimeSyncForAccount, so reordering the
// names would swap merging and erasing for the receiver.
enum FirstSyncAnswer { EraseLocalData = 0, Merge = 1 };

// Shared by the whole process, as its setter is static. While it is empty, answerServerMessage
// logs the address instead of opening it.
std::function<void(const QUrl&)> g_webWindowOpener;
std::function<void(const QString&, const QString&)> g_alertPresenter;

void logUnknownType(Activation type)
{
    KR_LOG_ERROR(QStringLiteral("Alarm has an unknown activation type: %1").arg(int(type)));
}
} // namespace

void AppDelegate::setWebWindowOpener(std::function<void(const QUrl&)> opener) { g_webWindowOpener = std::move(opener); }

void AppDelegate::setAlertPresenter(std::function<void(const QString&, const QString&)> presenter)
{
    g_alertPresenter = std::move(presenter);
}

void AppDelegate::showAlert(const QString& title, const QString& text)
{
    // An installed presenter replaces the message box entirely, so no modal loop runs here unless
    // the presenter starts one.
    if (g_alertPresenter) {
        g_alertPresenter(title, text);
        return;
    }
    // The title serves as the window title and as the main line; the text goes below it. exec()
    // runs its own event loop, so this call returns after the user closes the box, and other
    // events are handled in the meantime.
    QMessageBox box(QMessageBox::Information, title, title, QMessageBox::Ok);
    box.setInformativeText(text);
    box.exec();
}

void AppDelegate::didDeliverNotification(const platform::UserNotification& n)
{
    // The description is built only when some logging area is on.
    if (KRLogging::areas() != 0)
        KR_LOG_VERBOSE(QStringLiteral("Notification was delivered: %1").arg(n.description()));
}

void AppDelegate::didRequestMoreActions(const platform::UserNotification& n, const QList<platform::UserNotificationAction>& hidden)
{
    if (hidden.isEmpty())
        return;
    // A small menu at the pointer (where the notification was clicked). However it goes (a choice,
    // Escape, a click elsewhere) it is deleted later, after Qt is done with the event that hid it.
    auto* menu = new QMenu;
    menu->setObjectName(kMoreActionsMenuName);
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->setTitle(n.moreActionsTitle);
    for (const auto& action : hidden) {
        // The menu outlives this call, so the action's identifier and the notification are
        // captured by value; both parameters are references that may be gone when the user
        // chooses. The choice re-enters didActivateNotification as an additional action and so
        // takes the same route as any other answer.
        const QString identifier = action.identifier;
        menu->addAction(action.title, this, [this, n, identifier] {
            didActivateNotification(n, Activation::AdditionalActionClicked, identifier);
        });
    }
    // popup() returns at once, unlike exec(); the choice arrives later through the lambda above.
    menu->popup(QCursor::pos());
}

void AppDelegate::didActivateNotification(const platform::UserNotification& n, Activation type, const QString& action)
{
    // The order of the tests matters. Both full identifiers also begin with "Alert", so after the
    // prefix test they would be shown as plain alerts and their answers lost. "Alert-Other" falls
    // through to showAlert, "Alarm-abc" to answerAlarm.
    const QString& id = n.identifier;
    if (id.isEmpty())
        KR_LOG_INFO(QStringLiteral("Notification has no identifier and is not handled %1").arg(n.description()));
    else if (id == kServerMessageID)
        answerServerMessage(n);
    else if (id == kResetSyncID)
        answerResetSync(n, type, action);
    else if (id.startsWith(kAlertPrefix))
        showAlert(n.title, n.informativeText);
    else if (id.startsWith(kAlarmPrefix))
        answerAlarm(n, type, action);
    else
        KR_LOG_INFO(QStringLiteral("Notification not handled %1").arg(n.description()));
}

void AppDelegate::answerServerMessage(const platform::UserNotification& n)
{
    // A missing entry gives an invalid variant, which fails the type test just as a value of
    // another type does; both end the answer without a log line.
    const QVariant value = n.userInfo.value(QStringLiteral("url"));
    if (value.userType() != QMetaType::QString)
        return;
    const QString text = value.toString();
    // Tested before the address checks, because this word is a command and would fail them.
    if (text == kCheckForUpdate) {
        KRDistributedController::sharedInstance().sendDistributedNotification(
            true, [](KRMainApplicationProxy& proxy) { proxy.xpc_checkForUpdate(); });
        return;
    }
    if (!text.startsWith(QLatin1String("http")))
        return;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        KR_LOG_WARN(QStringLiteral("Server message address not opened: %1").arg(text));
        return;
    }
    if (g_webWindowOpener)
        g_webWindowOpener(url);
    else
        KR_LOG_INFO(QStringLiteral("No web window to open %1").arg(url.toString()));
}

void AppDelegate::answerResetSync(const platform::UserNotification& n, Activation type, const QString& action)
{
    const QVariant value = n.userInfo.value(QStringLiteral("corvaneID"));
    if (value.userType() != QMetaType::QString)
        return;
    const auto cid = CorvaneID::CorvaneIDFromString(value.toString());
    if (!cid || cid->objectType().isEmpty()) {
        KR_LOG_WARN(QStringLiteral("First-sync answer for a broken identifier: %1").arg(value.toString()));
        return;
    }
    // The cast gives null both when the store finds nothing and when the object is not a sync
    // account, so an answer for an account that is gone ends here.
    auto account = std::dynamic_pointer_cast<KRSyncAccount>(KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithID(cid));
    if (!account)
        return;
    switch (type) {
    // A click on the body chooses neither merge nor erase, so the question stays unanswered.
    case Activation::ContentsClicked:
        break;
    case Activation::ActionButtonClicked:
        KRNeighbourServices::sync()->handleFirstTimeSyncForAccount(account, Merge);
        break;
    case Activation::AdditionalActionClicked:
        // Erasing needs this exact action identifier; another additional action changes nothing.
        if (action == kEraseLocalData)
            KRNeighbourServices::sync()->handleFirstTimeSyncForAccount(account, EraseLocalData);
        break;
    default:
        logUnknownType(type);
    }
}

void AppDelegate::answerAlarm(const platform::UserNotification& n, Activation type, const QString& action)
{
    const QString itemText = n.identifier.mid(kAlarmPrefixLength);
    const auto cid = CorvaneID::CorvaneIDFromString(itemText);
    if (!cid || cid->objectType().isEmpty()) {
        KR_LOG_WARN(QStringLiteral("Alarm notification names no item: %1").arg(itemText));
        return;
    }
    switch (type) {
    case Activation::AdditionalActionClicked:
        if (action == kralarms::kCompleteAction) {
            // The identifier names the alarm's KRAlarmNotification row, not the task, so the task
            // is reached through calendarItem(). An alarm that belongs to another kind of item
            // fails the cast and is left alone. Saving goes through the store handed to the block,
            // the one the object was fetched with.
            KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
                cid, [](const objectstore::ObjectPtr& object, KRCalCalendarStore* store) {
                    auto row = std::dynamic_pointer_cast<KRAlarmNotification>(object);
                    auto task = row ? std::dynamic_pointer_cast<KRCalTask>(row->calendarItem()) : nullptr;
                    // Complete only completes: a second click never re-opens the task.
                    if (!task || task->isCompleted())
                        return;
                    task->setIsCompleted(true);
                    store->saveChanges();
                });
        } else if (action.startsWith(kralarms::kSnoozeActionPrefix)) {
            const qint64 minutes = kralarms::snoozeMinutesForAction(action);
            // A result below one counts as an unusable action, so zero or negative minutes don't
            // reach snoozeAlarm.
            if (minutes < 1) {
                KR_LOG_WARN(QStringLiteral("Snooze action ignored: %1").arg(action));
                return;
            }
            KRNeighbourServices::alarms()->snoozeAlarm(cid, minutes);
        }
        break;
    case Activation::ActionButtonClicked:
        // The button carries no length of its own, so it snoozes by a fixed number of minutes,
        // unlike the snooze actions, whose identifier holds theirs.
        KRNeighbourServices::alarms()->snoozeAlarm(cid, kralarms::AlarmLimits::kActionButtonSnoozeMinutes);
        break;
    case Activation::ContentsClicked:
        // The main application gets the identifier without the "Alarm-" prefix, copied into the
        // block so that it doesn't depend on this call's locals.
        KRDistributedController::sharedInstance().sendDistributedNotification(
            true, [itemText](KRMainApplicationProxy& proxy) { proxy.xpc_openCorvaneIDString(itemText); });
        break;
    default:
        logUnknownType(type);
    }
}
