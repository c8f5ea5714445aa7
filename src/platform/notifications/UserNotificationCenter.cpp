#include "platform/notifications/UserNotificationCenter.h"
#include "platform/StaticInit.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDebug>

namespace platform {

namespace {
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kNotificationServerTimeoutMs = 5000;
} // namespace

QString UserNotification::description() const
{
    QString out;
    QDebug(&out).nospace() << "<UserNotification identifier=" << identifier << " title=" << title << " userInfo=" << userInfo << ">";
    return out;
}

UserNotificationCenter& UserNotificationCenter::defaultCenter()
{
    static UserNotificationCenter* center = new UserNotificationCenter();
    return *center;
}

UserNotificationCenter::UserNotificationCenter(QObject* parent) : QObject(parent)
{
    // The centre's thread is the application's, whoever asked for it first.
    if (auto* app = QCoreApplication::instance(); app && !parent)
        moveToThread(app->thread());
}

bool UserNotificationCenter::start(QDBusConnection bus)
{
    stop();
    m_bus = bus;
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    // Naming the service makes QtDBus take these signals only from its current owner.
    const bool a = m_bus.connect(service, path, kNotificationsInterface, QStringLiteral("ActionInvoked"), this,
                                 SLOT(actionInvoked(quint32, QString)));
    const bool c = m_bus.connect(service, path, kNotificationsInterface, QStringLiteral("NotificationClosed"), this,
                                 SLOT(notificationClosed(quint32, quint32)));
    m_started = a && c;
    if (!m_started)
        qWarning().noquote() << "User notifications: can't listen to the notification server:" << m_bus.lastError().message();
    return m_started;
}

void UserNotificationCenter::stop()
{
    if (!m_started)
        return;
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    m_bus.disconnect(service, path, kNotificationsInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(quint32, QString)));
    m_bus.disconnect(service, path, kNotificationsInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notificationClosed(quint32, quint32)));
    m_started = false;
    m_idsByIdentifier.clear();
    m_shown.clear();
}

bool UserNotificationCenter::deliverNotification(const UserNotification& n)
{
    if (!m_started)
        start();
    QStringList actions{kDefaultActionKey, QString()};
    if (!n.actionButtonTitle.isEmpty())
        actions << kActionButtonKey << n.actionButtonTitle;
    for (const auto& a : n.additionalActions)
        actions << a.identifier << a.title;

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath), kNotificationsInterface,
                                                       QStringLiteral("Notify"));
    QString body = n.informativeText.toHtmlEscaped();
    if (!n.subtitle.isEmpty())
        body = n.subtitle.toHtmlEscaped() + QLatin1Char('\n') + body;
    QVariantMap hints;
    if (!n.soundName.isEmpty())
        hints.insert(QStringLiteral("sound-name"), n.soundName);
    // The sender as the desktop names it: the application's display name, and its desktop entry
    // (whose icon has the entry's name) when a GUI application set one.
    const QObject* app = QCoreApplication::instance();
    const QString displayName = app ? app->property("applicationDisplayName").toString() : QString();
    const QString desktopEntry = app ? app->property("desktopFileName").toString() : QString();
    if (!desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    call << (displayName.isEmpty() ? QCoreApplication::applicationName() : displayName) << m_idsByIdentifier.value(n.identifier, 0u)
         << desktopEntry << n.title << body << actions << hints << qint32(-1);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kNotificationServerTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning().noquote() << "User notification" << n.identifier << "not shown:" << reply.errorMessage();
        return false;
    }
    const quint32 id = reply.arguments().value(0).toUInt();
    const quint32 previous = m_idsByIdentifier.value(n.identifier, 0u);
    if (previous && previous != id)
        m_shown.remove(previous);
    m_idsByIdentifier.insert(n.identifier, id);
    m_shown.insert(id, n);
    if (m_delegate)
        m_delegate->didDeliverNotification(n);
    return true;
}

void UserNotificationCenter::removeDeliveredNotificationWithIdentifier(const QString& identifier)
{
    const quint32 id = m_idsByIdentifier.value(identifier, 0u);
    if (!id)
        return;
    forget(id);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath), kNotificationsInterface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    m_bus.call(call, QDBus::NoBlock);
}

void UserNotificationCenter::removeAllDeliveredNotifications()
{
    const auto identifiers = m_idsByIdentifier.keys();
    for (const QString& identifier : identifiers)
        removeDeliveredNotificationWithIdentifier(identifier);
}

QList<UserNotification> UserNotificationCenter::deliveredNotifications() const { return m_shown.values(); }

quint32 UserNotificationCenter::serverIdForIdentifier(const QString& identifier) const
{
    return m_idsByIdentifier.value(identifier, 0u);
}

void UserNotificationCenter::forget(quint32 id)
{
    const auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    m_idsByIdentifier.remove(it->identifier);
    m_shown.erase(it);
}

void UserNotificationCenter::actionInvoked(quint32 id, const QString& actionKey)
{
    const auto it = m_shown.constFind(id);
    if (it == m_shown.constEnd()) {
        qInfo().noquote() << "User notifications: action" << actionKey << "for unknown notification" << id << "ignored";
        return;
    }
    const UserNotification n = *it;
    UserNotificationActivation type = UserNotificationActivation::AdditionalActionClicked;
    QString action = actionKey;
    if (actionKey == kDefaultActionKey) {
        type = UserNotificationActivation::ContentsClicked;
        action.clear();
    } else if (actionKey == kActionButtonKey) {
        type = UserNotificationActivation::ActionButtonClicked;
        action.clear();
    }
    // An answer ends a repeating notification.
    stopRepeating(n.identifier);
    if (m_delegate)
        m_delegate->didActivateNotification(n, type, action);
}

void UserNotificationCenter::notificationClosed(quint32 id, quint32 reason)
{
    constexpr quint32 kDismissedByUser = 2;
    const auto it = m_shown.constFind(id);
    if (it != m_shown.constEnd() && reason == kDismissedByUser)
        stopRepeating(it->identifier);
    forget(id);
}

} // namespace platform

namespace platform {
const QString UserNotificationCenter::kDefaultActionKey KR_CONSTANT_LEVEL(0) = QStringLiteral("default");
const QString UserNotificationCenter::kActionButtonKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRActionButton");
} // namespace platform
