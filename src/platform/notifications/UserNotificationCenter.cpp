/*
 * Shows notifications through the desktop's notification server on the session bus and turns the
 * server's signals back into delegate calls. Delivery sends the content and records the id the
 * server returns: m_shown maps that id to the notification, m_idsByIdentifier maps the
 * application's identifier to the id. Incoming signals are looked up by id, and the two maps have
 * to be changed together. Delivery subscribes to the signals first if that has not been done, so
 * that an answer finds a listener.
 */
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/StaticInit.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace platform {

namespace {
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kNotificationServerTimeoutMs = 5000;
const QString kActionsCapability = QStringLiteral("actions");
const QString kSoundNameHint = QStringLiteral("sound-name");
const QString kSoundFileHint = QStringLiteral("sound-file");
const QString kDesktopEntryHint = QStringLiteral("desktop-entry");
// Stored sound names (file names of the original sound set, without extension) and the
// freedesktop sound-theme names that stand for them; any other file name gets the alarm sound.
const QString kAlarmSoundName = QStringLiteral("alarm-clock-elapsed");
// Keys are in lower case, because soundThemeName() lowers the file name before it looks here.
const QHash<QString, QString>& themeNamesBySound()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("temple"), kAlarmSoundName},
        {QStringLiteral("glass"), QStringLiteral("bell")},
        {QStringLiteral("ping"), QStringLiteral("message-new-instant")},
        {QStringLiteral("pop"), QStringLiteral("message")},
        {QStringLiteral("tink"), QStringLiteral("complete")},
    };
    return names;
}
} // namespace

// A name already in theme form, such as message-new-instant, is returned unchanged before the
// table is consulted. Glass.aiff fails the pattern, is cut and lowered to glass, and gives bell;
// an unlisted Song.wav gives the alarm sound. An empty name means no sound.
QString UserNotificationCenter::soundThemeName(const QString& storedSound)
{
    if (storedSound.isEmpty())
        return {};
    static const QRegularExpression themeName(QStringLiteral("^[a-z0-9]+(-[a-z0-9]+)*$"));
    if (themeName.match(storedSound).hasMatch())
        return storedSound;
    const QString base = QFileInfo(storedSound).completeBaseName().toLower();
    return themeNamesBySound().value(base, kAlarmSoundName);
}

// Builds the flat list of alternating keys and labels that the server expects. The result depends
// only on the arguments, so actionInvoked() can call it again to find out which actions were left
// off. The list passed as hidden should be empty, since actions are appended to it.
QStringList UserNotificationCenter::serverActions(const UserNotification& n, bool serverShowsActions,
                                                  QList<UserNotificationAction>* hidden)
{
    // The default action stands for a click on the notification itself, so it is sent without a
    // label and also to servers that show no buttons.
    QStringList actions{kDefaultActionKey, QString()};
    if (!serverShowsActions) {
        if (hidden)
            *hidden = n.additionalActions;
        return actions;
    }
    int room = kMaxActionButtons;
    if (!n.actionButtonTitle.isEmpty()) {
        actions << kActionButtonKey << n.actionButtonTitle;
        --room;
    }
    // The button for more actions takes a place of its own. With room for 2 and three additional
    // actions, one is shown, then the button, and two are hidden. Without a title for that button,
    // two are shown and only the third is hidden.
    const bool overflows = n.additionalActions.size() > room && !n.moreActionsTitle.isEmpty();
    const int shown = overflows ? room - 1 : std::min<int>(room, n.additionalActions.size());
    for (int i = 0; i < n.additionalActions.size(); ++i) {
        if (i < shown)
            actions << n.additionalActions[i].identifier << n.additionalActions[i].title;
        else if (hidden)
            hidden->append(n.additionalActions[i]);
    }
    if (overflows)
        actions << kMoreActionsKey << n.moreActionsTitle;
    return actions;
}

QStringList UserNotificationCenter::serverCapabilities()
{
    // An empty list means not asked yet, so a failed or empty answer is not kept and the server is
    // asked again next time.
    if (!m_capabilities.isEmpty())
        return m_capabilities;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       kNotificationsInterface, QStringLiteral("GetCapabilities"));
    // Blocks the calling thread until the server answers, for at most the time-out.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kNotificationServerTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // Asked again with the next notification; this one goes without buttons.
        qWarning().noquote() << "User notifications: the server's capabilities can't be read:" << reply.errorMessage();
        return {};
    }
    m_capabilities = reply.arguments().value(0).toStringList();
    return m_capabilities;
}

QString UserNotification::description() const
{
    QString out;
    // The temporary QDebug writes out its buffer when it is destroyed at the end of this
    // statement, so the text is complete before it is returned.
    QDebug(&out).nospace() << "<UserNotification identifier=" << identifier << " title=" << title << " userInfo=" << userInfo << ">";
    return out;
}

UserNotificationCenter& UserNotificationCenter::defaultCenter()
{
    static UserNotificationCenter* center = new UserNotificationCenter();
    return *center;
}

// Only an object without a parent can be moved to another thread, hence the check. Without an
// application object the centre stays on the thread that created it.
UserNotificationCenter::UserNotificationCenter(QObject* parent) : QObject(parent)
{
    // The centre's thread is the application's, whoever asked for it first.
    if (auto* app = QCoreApplication::instance(); app && !parent)
        moveToThread(app->thread());
}

bool UserNotificationCenter::start(QDBusConnection bus)
{
    // A repeated start first drops the earlier subscription, which would otherwise bring signals
    // from the old bus, along with the ids and capabilities learned there.
    stop();
    m_bus = bus;
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    // Naming the service makes QtDBus take these signals only from its current owner.
    const bool a = m_bus.connect(service, path, kNotificationsInterface, QStringLiteral("ActionInvoked"), this,
                                 SLOT(actionInvoked(quint32, QString)));
    const bool c = m_bus.connect(service, path, kNotificationsInterface, QStringLiteral("NotificationClosed"), this,
                                 SLOT(notificationClosed(quint32, quint32)));
    // Both signals are needed to count as started. After a failure notifications can still be
    // sent, and each delivery tries to subscribe again.
    m_started = a && c;
    if (!m_started)
        qWarning().noquote() << "User notifications: can't listen to the notification server:" << m_bus.lastError().message();
    return m_started;
}

// Notifications on screen are not closed; they are merely forgotten, and answers to them no longer
// arrive. Ids and capabilities belong to the server they came from, so they must not survive into
// the next start.
void UserNotificationCenter::stop()
{
    if (!m_started)
        return;
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    // The arguments must repeat those of the connect call exactly, or the subscription stays in
    // place.
    m_bus.disconnect(service, path, kNotificationsInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(quint32, QString)));
    m_bus.disconnect(service, path, kNotificationsInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notificationClosed(quint32, quint32)));
    m_started = false;
    m_capabilities.clear();
    m_idsByIdentifier.clear();
    m_shown.clear();
}

// Blocks while the server is asked, and for a second call when its capabilities are not known yet.
// An identifier already on show replaces its notification. Returns false, with both maps
// unchanged, when the server does not answer or refuses.
bool UserNotificationCenter::deliverNotification(const UserNotification& n)
{
    if (!m_started)
        start();
    const QStringList actions = serverActions(n, serverCapabilities().contains(kActionsCapability));

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath), kNotificationsInterface,
                                                       QStringLiteral("Notify"));
    // Servers may read the body as markup, so its texts are escaped; an unescaped less-than sign
    // could swallow what follows. The title is plain text by the protocol and goes out as it is.
    QString body = n.informativeText.toHtmlEscaped();
    if (!n.subtitle.isEmpty())
        body = n.subtitle.toHtmlEscaped() + QLatin1Char('\n') + body;
    QVariantMap hints;
    // A file of the user's own plays as a file; a stored name as the sound theme's sound.
    if (QFileInfo(n.soundName).isAbsolute() && QFileInfo::exists(n.soundName))
        hints.insert(kSoundFileHint, n.soundName);
    else if (const QString sound = soundThemeName(n.soundName); !sound.isEmpty())
        hints.insert(kSoundNameHint, sound);
    // The sender as the desktop names it: the application's display name, and its desktop entry
    // (whose icon has the entry's name) when a GUI application set one.
    const QObject* app = QCoreApplication::instance();
    // Read by property name, so no QtGui class is needed. Under a plain QCoreApplication that sets
    // neither, both are empty and the sender falls back to applicationName().
    const QString displayName = app ? app->property("applicationDisplayName").toString() : QString();
    const QString desktopEntry = app ? app->property("desktopFileName").toString() : QString();
    if (!desktopEntry.isEmpty())
        hints.insert(kDesktopEntryHint, desktopEntry);
    // The order and the exact integer types are fixed by the protocol: sender, id to replace,
    // icon, title, body, actions, hints, time-out. An id of 0 asks for a new notification, and -1
    // leaves the display time to the server.
    call << (displayName.isEmpty() ? QCoreApplication::applicationName() : displayName) << m_idsByIdentifier.value(n.identifier, 0u)
         << desktopEntry << n.title << body << actions << hints << qint32(-1);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kNotificationServerTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning().noquote() << "User notification" << n.identifier << "not shown:" << reply.errorMessage();
        return false;
    }
    const quint32 id = reply.arguments().value(0).toUInt();
    const quint32 previous = m_idsByIdentifier.value(n.identifier, 0u);
    // The server may answer a replacement with a new id. If 7 became 9 and the entry for 7 stayed,
    // the closing of 7 would make forget() remove the identifier that now leads to 9.
    if (previous && previous != id)
        m_shown.remove(previous);
    m_idsByIdentifier.insert(n.identifier, id);
    // Recorded before the delegate is told, so the delegate can already look the notification up
    // or remove it.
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
    // Forgotten before the server is asked to close it, so the closing signal that follows finds
    // no entry and the identifier is free for a new notification at once.
    forget(id);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath), kNotificationsInterface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    m_bus.call(call, QDBus::NoBlock);
}

void UserNotificationCenter::removeAllDeliveredNotifications()
{
    // A copy of the keys, because each removal changes the map.
    const auto identifiers = m_idsByIdentifier.keys();
    for (const QString& identifier : identifiers)
        removeDeliveredNotificationWithIdentifier(identifier);
}

QList<UserNotification> UserNotificationCenter::deliveredNotifications() const { return m_shown.values(); }

quint32 UserNotificationCenter::serverIdForIdentifier(const QString& identifier) const
{
    return m_idsByIdentifier.value(identifier, 0u);
}

// Removes both entries of a notification. An unknown id is ignored, which is the normal case when
// the closing signal follows our own removal.
void UserNotificationCenter::forget(quint32 id)
{
    const auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    // The identifier is read from the entry, so this has to come before the erase.
    m_idsByIdentifier.remove(it->identifier);
    m_shown.erase(it);
}

// Sorts the key into a click on the notification, its action button, the button for more actions
// or an additional action. The entry stays in m_shown until the server reports the closing. Ids
// not sent from here, such as those of other applications, are ignored.
void UserNotificationCenter::actionInvoked(quint32 id, const QString& actionKey)
{
    const auto it = m_shown.constFind(id);
    if (it == m_shown.constEnd()) {
        qInfo().noquote() << "User notifications: action" << actionKey << "for unknown notification" << id << "ignored";
        return;
    }
    // Copied, because the delegate may deliver or remove notifications, which would invalidate the
    // iterator.
    const UserNotification n = *it;
    UserNotificationActivation type = UserNotificationActivation::AdditionalActionClicked;
    QString action = actionKey;
    if (actionKey == kDefaultActionKey) {
        type = UserNotificationActivation::ContentsClicked;
        // Only an additional action hands its identifier to the delegate; for the other two the
        // type says enough.
        action.clear();
    } else if (actionKey == kActionButtonKey) {
        type = UserNotificationActivation::ActionButtonClicked;
        action.clear();
    }
    // An answer ends a repeating notification.
    stopRepeating(n.identifier);
    if (actionKey == kMoreActionsKey) {
        QList<UserNotificationAction> hidden;
        // Passes true because the button for more actions is offered only to a server that shows
        // actions; this yields the same hidden actions as at delivery.
        serverActions(n, true, &hidden);
        if (m_delegate)
            m_delegate->didRequestMoreActions(n, hidden);
        return;
    }
    if (m_delegate)
        m_delegate->didActivateNotification(n, type, action);
}

void UserNotificationCenter::notificationClosed(quint32 id, quint32 reason)
{
    // The protocol's reason codes are 1 for expired, 2 for dismissed by the user and 3 for closed
    // by a call. Only a dismissal ends the repetition; a notification that merely expired goes on
    // repeating.
    constexpr quint32 kDismissedByUser = 2;
    const auto it = m_shown.constFind(id);
    if (it != m_shown.constEnd() && reason == kDismissedByUser)
        stopRepeating(it->identifier);
    // Comes last, since it erases the entry whose identifier is used above.
    forget(id);
}

} // namespace platform

namespace platform {
// The protocol reserves this key for a click on the notification itself. The two keys below are
// this application's own; an additional action must not use any of the three as its identifier,
// because actionInvoked() tells them apart by key alone.
const QString UserNotificationCenter::kDefaultActionKey KR_CONSTANT_LEVEL(0) = QStringLiteral("default");
const QString UserNotificationCenter::kActionButtonKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRActionButton");
const QString UserNotificationCenter::kMoreActionsKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMoreActions");
} // namespace platform
