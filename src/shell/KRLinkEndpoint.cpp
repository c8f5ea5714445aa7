/*
 * Serves the main application's D-Bus calls to the helper and starts that application when calls
 * wait for it. KRLinkObject queues each message to serve(), which checks the sender, makes it the
 * kept peer, matches member, interface and signature with handlers(), and runs the handler on the
 * link's thread or the main one. Two watchers tell the controller when the main name changes hands
 * or a watched peer leaves the bus. beginLaunch() adopts a running application or starts one,
 * through the bus first and then its desktop file. m_uids and m_mainOwner have no lock: they are
 * used on the link's thread only.
 */
#include "shell/KRLinkEndpoint.h"

#include "platform/time/Clock.h"

#include "shell/KRDistributedController.h"
#include "shell/LinkNames.h"

#include "common/logging/KRLog.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/HandOver.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

namespace {
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString kUnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
// The two 4s belong to different sets: kDoNotQueue is a flag sent with RequestName, kAlreadyOwner
// a code in its reply. With the flag, the bus refuses a taken name instead of putting the helper
// in line for it.
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;
constexpr int kDaemonCallTimeoutMs = 5000;
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
// Any local process may call with names and signatures of up to 255 characters each: a refusal's
// log line holds no more than this of each.
constexpr qsizetype kLoggedCallerChars = 96;

QString shown(const QString& callerText)
{
    if (callerText.size() <= kLoggedCallerChars)
        return callerText;
    // A 255-character name gives its first 96 characters and "… (255 characters)". arg() applies
    // to the suffix alone, so a %1 in the caller's text stays as it is.
    return callerText.left(kLoggedCallerChars) + QStringLiteral("… (%1 characters)").arg(callerText.size());
}

QDBusMessage daemonCall(const QString& member, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, member);
    call.setArguments(arguments);
    return call;
}

// a{sv} arrives as a QDBusArgument; the handlers take plain maps.
QVariant plain(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const auto arg = value.value<QDBusArgument>();
    if (arg.currentType() == QDBusArgument::MapType) {
        QVariantMap map;
        arg.beginMap();
        while (!arg.atEnd()) {
            QString key;
            QVariant v;
            arg.beginMapEntry();
            arg >> key >> v;
            arg.endMapEntry();
            // A nested map arrives wrapped again, hence the recursion; a container that isn't a
            // map is returned as it came.
            map.insert(key, plain(v));
        }
        arg.endMap();
        return map;
    }
    return value;
}

QString introspection()
{
    // Built once from handlers(), so a handler added to the table is published without a change
    // here. A basic member is listed under the basic interface only, though serve() accepts it
    // under the helper's too.
    static const QString xml = [] {
        QString out = QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                                     "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n");
        auto iface = [&](const QString& name, bool basic) {
            out += QStringLiteral("<interface name=\"%1\">\n").arg(name);
            for (const auto& h : KRLinkEndpoint::handlers()) {
                if (h.basic != basic)
                    continue;
                out += QStringLiteral("<method name=\"%1\">").arg(h.member);
                if (!h.signature.isEmpty())
                    out += QStringLiteral("<arg direction=\"in\" type=\"%1\"/>").arg(h.signature);
                if (!h.replySignature.isEmpty())
                    out += QStringLiteral("<arg direction=\"out\" type=\"%1\"/>").arg(h.replySignature);
                out += QStringLiteral("</method>\n");
            }
            out += QStringLiteral("</interface>\n");
        };
        iface(KRLinkNames::basicInterface(), true);
        iface(KRLinkNames::helperInterface(), false);
        out += QStringLiteral("<interface name=\"%1\">\n<method name=\"Introspect\"><arg direction=\"out\" type=\"s\"/></method>\n"
                              "</interface>\n</node>\n").arg(kIntrospectable);
        return out;
    }();
    return xml;
}

// Calls arrive on the bus's thread and are handed to the link's thread as queued calls.
char g_callHandOver;
} // namespace

// Hands each call for the helper's path to the endpoint, in arrival order.
class KRLinkObject : public QDBusVirtualObject {
public:
    explicit KRLinkObject(KRLinkEndpoint* endpoint) : QDBusVirtualObject(endpoint), m_endpoint(endpoint) {}
    QString introspect(const QString&) const override { return introspection(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        QPointer<KRLinkEndpoint> endpoint = m_endpoint;
        QMetaObject::invokeMethod(
            m_endpoint, platform::dispatch::handedOver<&g_callHandOver>([endpoint, message] {
                if (endpoint)
                    endpoint->serve(message);
            }),
            Qt::QueuedConnection);
        // True tells QtDBus that the call is taken care of, so it sends no reply of its own: each
        // path through serve() has to answer a caller that expects one.
        return true;
    }

private:
    KRLinkEndpoint* m_endpoint;
};

KRLinkEndpoint::KRLinkEndpoint(KRDistributedController& controller, QDBusConnection bus)
    : m_controller(controller), m_bus(std::move(bus))
{
}

KRLinkEndpoint::~KRLinkEndpoint() = default;

QString KRLinkEndpoint::start()
{
    m_object = new KRLinkObject(this);
    // The path is exported before the name is requested, so whoever sees the name appear finds the
    // object behind it.
    if (!m_bus.registerVirtualObject(KRLinkNames::helperPath(), m_object, QDBusConnection::SingleNode))
        return QStringLiteral("The link can't export %1: the path is taken on this connection").arg(KRLinkNames::helperPath());

    m_mainWatcher = new QDBusServiceWatcher(KRLinkNames::mainService(), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_mainWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &KRLinkEndpoint::mainOwnerChanged);
    m_peerWatcher = new QDBusServiceWatcher(this);
    m_peerWatcher->setConnection(m_bus);
    m_peerWatcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_peerWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &KRLinkEndpoint::peerUnregistered);
    // Read after the watch is set up: a change between the two is then announced, while the other
    // order could miss it and leave a stale owner.
    m_mainOwner = nameOwner(m_bus, KRLinkNames::mainService());

    const QDBusMessage reply = m_bus.call(daemonCall(QStringLiteral("RequestName"), {KRLinkNames::helperService(), kDoNotQueue}),
                                          QDBus::Block, kDaemonCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("The link can't take %1: %2").arg(KRLinkNames::helperService(), reply.errorMessage());
    const uint result = reply.arguments().value(0).toUInt();
    if (result != kPrimaryOwner && result != kAlreadyOwner)
        return QStringLiteral("Another helper of this user owns %1 already; this one stops").arg(KRLinkNames::helperService());
    m_ownsName = true;
    return {};
}

void KRLinkEndpoint::stop()
{
    if (m_object) {
        m_bus.unregisterObject(KRLinkNames::helperPath());
        delete m_object;
        m_object = nullptr;
    }
    // Only a name that start() obtained is given back; a helper that lost to another one has none
    // to release.
    if (m_ownsName)
        m_bus.call(daemonCall(QStringLiteral("ReleaseName"), {KRLinkNames::helperService()}), QDBus::Block, kDaemonCallTimeoutMs);
    m_ownsName = false;
    delete m_mainWatcher;
    m_mainWatcher = nullptr;
    delete m_peerWatcher;
    m_peerWatcher = nullptr;
}

QString KRLinkEndpoint::nameOwner(const QDBusConnection& bus, const QString& name)
{
    QDBusConnection c = bus;
    const QDBusMessage reply = c.call(daemonCall(QStringLiteral("GetNameOwner"), {name}), QDBus::Block, kDaemonCallTimeoutMs);
    // An empty string covers a name without an owner, an error and a timeout alike.
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
}

bool KRLinkEndpoint::uidOf(const QString& uniqueName, uint* uid)
{
    // A unique name isn't reused while the bus runs and its user doesn't change, so one answer
    // holds until peerUnregistered() removes it. Failures aren't stored, so the next call asks
    // again.
    const auto it = m_uids.constFind(uniqueName);
    if (it != m_uids.constEnd()) {
        *uid = *it;
        return true;
    }
    const QDBusMessage reply =
        m_bus.call(daemonCall(QStringLiteral("GetConnectionUnixUser"), {uniqueName}), QDBus::Block, kDaemonCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    *uid = reply.arguments().value(0).toUInt();
    m_uids.insert(uniqueName, *uid);
    return true;
}

bool KRLinkEndpoint::passesCheck(const QString& uniqueName)
{
    // Compared with the owner the watch keeps: the bus announces a new owner before that owner
    // can call, so a caller that isn't it is refused without a call to the bus, and nothing of
    // it is kept.
    if (uniqueName.isEmpty() || uniqueName != m_mainOwner)
        return false;
    // Starts as 0, root's number, but is compared only after uidOf() has succeeded: a failed
    // lookup refuses the caller even when the helper itself runs as root.
    uint uid = 0;
    return uidOf(uniqueName, &uid) && uid == ::getuid();
}

void KRLinkEndpoint::watchPeer(const QString& uniqueName)
{
    if (m_peerWatcher && !m_peerWatcher->watchedServices().contains(uniqueName))
        m_peerWatcher->addWatchedService(uniqueName);
}

// For the log only, in the form user/process (name), such as 1000/4242 (:1.57). A lookup that
// fails shows as 0 and stops nothing.
QString KRLinkEndpoint::describePeer(const QString& uniqueName)
{
    uint uid = 0;
    uidOf(uniqueName, &uid);
    const QDBusMessage reply =
        m_bus.call(daemonCall(QStringLiteral("GetConnectionUnixProcessID"), {uniqueName}), QDBus::Block, kDaemonCallTimeoutMs);
    return QStringLiteral("%1/%2 (%3)").arg(uid).arg(reply.arguments().value(0).toUInt()).arg(uniqueName);
}

void KRLinkEndpoint::refuse(const QDBusMessage& message, const QString& errorName, const QString& why)
{
    KR_LOG_WARN(why);
    if (message.isReplyRequired())
        m_bus.send(message.createErrorReply(errorName, why));
}

void KRLinkEndpoint::serve(const QDBusMessage& message)
{
    const QString sender = message.service();
    const QString member = message.member();
    if (!passesCheck(sender)) {
        refuse(message, kAccessDenied,
               QStringLiteral("Refused %1 from %2: only the main application of this user may call the helper").arg(shown(member), shown(sender)));
        return;
    }
    // Done before the lookup, so any call from the main application, even of an unknown member,
    // makes it the kept peer.
    m_controller.adoptPeer(sender, true);

    const auto& table = handlers();
    const auto it = table.constFind(member);
    const QString iface = message.interface();
    if (iface == kIntrospectable && member == QLatin1String("Introspect") && message.signature().isEmpty()) {
        m_bus.send(message.createReply(QVariantList{introspection()}));
        return;
    }
    // D-Bus lets a caller leave the interface out, so an empty one fits. The helper interface
    // takes every member of the table, the basic one just those marked basic: a helper-only member
    // called there gets UnknownMethod.
    const bool interfaceFits = it != table.constEnd()
        && (iface.isEmpty() || iface == KRLinkNames::helperInterface() || (it->basic && iface == KRLinkNames::basicInterface()));
    if (!interfaceFits) {
        refuse(message, kUnknownMethod, QStringLiteral("Ignored unknown call %1.%2 from %3").arg(shown(iface), shown(member), sender));
        return;
    }
    const KRLinkHandler& handler = *it;
    // Compared exactly, so a handler can rely on the number and types of its arguments.
    if (message.signature() != handler.signature) {
        refuse(message, kInvalidArgs,
               QStringLiteral("Ignored %1 from %2: arguments \"%3\", expected \"%4\"").arg(member, sender, shown(message.signature()), handler.signature));
        return;
    }
    QVariantList arguments;
    for (const QVariant& a : message.arguments())
        arguments << plain(a);

    switch (handler.runs) {
    case KRLinkHandler::Runs::OnLink:
        // This reply carries the handler's result, hence the return: a break would lead to a
        // second, empty reply.
        m_bus.send(message.createReply(handler.work(arguments)));
        return;
    case KRLinkHandler::Runs::OnMain:
        platform::dispatch::mainQueue().async([work = handler.work, arguments] { work(arguments); });
        break;
    case KRLinkHandler::Runs::OnMainDelayed:
        // 0.5 × 1000 gives 500 ms. Each call gets its own timer, so two calls run the handler
        // twice. The endpoint is the timer's context: calls still waiting when it is deleted don't
        // run.
        QTimer::singleShot(int(KRDistributedController::kRefreshPreferencesDelay * 1000), this, [work = handler.work, arguments] {
            platform::dispatch::mainQueue().async([work, arguments] { work(arguments); });
        });
        break;
    }
    // The work may still be queued or delayed at this point: the empty reply says that the call
    // was accepted, not that it is done.
    if (message.isReplyRequired())
        m_bus.send(message.createReply());
}

void KRLinkEndpoint::peerUnregistered(const QString& uniqueName)
{
    if (m_peerWatcher)
        m_peerWatcher->removeWatchedService(uniqueName);
    m_uids.remove(uniqueName);
    m_controller.peerVanished(uniqueName);
}

void KRLinkEndpoint::mainOwnerChanged(const QString&, const QString& oldOwner, const QString& newOwner)
{
    // Stored first because mainNameOwnerChanged() calls passesCheck(), which compares the new
    // owner with m_mainOwner; the other way round, the new owner would be refused.
    m_mainOwner = newOwner;
    m_controller.mainNameOwnerChanged(oldOwner, newOwner);
}

void KRLinkEndpoint::beginLaunch(quint64 generation)
{
    // The application may already run without having called in; then the waiting calls go out at
    // once and nothing is started.
    const QString owner = nameOwner(m_bus, KRLinkNames::mainService());
    m_mainOwner = owner; // fresher than the watch's, whose announcement may be on the way
    if (!owner.isEmpty() && passesCheck(owner)) {
        m_controller.adoptPeer(owner, true);
        m_controller.flushPending();
        return;
    }
    launch(generation);
    if (!m_launchTimer)
        m_launchTimer = new platform::WallClockTimer(this);
    // A newer launch replaces the wait: only the newest generation can still time out.
    m_launchTimer->start(platform::Clock::now() + KRDistributedController::kLaunchWaitMs / 1000.0,
                         [this, generation] { m_controller.launchTimedOut(generation); });
}

void KRLinkEndpoint::launch(quint64 generation)
{
    KR_LOG_INFO(QStringLiteral("Launching the main application %1").arg(KRLinkNames::mainService()));
    QDBusMessage start = daemonCall(QStringLiteral("StartServiceByName"), {KRLinkNames::mainService(), uint(0)});
    // Asynchronous, so the link's thread stays free to hear of the name's new owner, which is what
    // delivers the waiting calls; success here does nothing by itself.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(start, KRDistributedController::kLaunchWaitMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (!watcher->isError())
            return;
        KR_LOG_INFO(QStringLiteral("Bus activation of the main application failed (%1); trying its desktop file")
                        .arg(watcher->error().message()));
        if (launchFromDesktopFile())
            return;
        KR_LOG_ERROR(QStringLiteral("The main application could not be launched"));
        // Drops the waiting calls now rather than at the end of the 30 seconds.
        if (generation)
            m_controller.launchTimedOut(generation);
    });
}

bool KRLinkEndpoint::launchFromDesktopFile()
{
    const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                QStringLiteral("applications/%1.desktop").arg(KRLinkNames::mainService()));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QString exec;
    // Limits Exec to the main group; action groups in the same file can carry Exec lines of their
    // own, which would start something else.
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
    }
    // Run without a shell: split like the desktop-entry rules, drop the field codes.
    QStringList words;
    // Exec=app --tab "a b" %U 100%% splits into app, --tab, a b, %U and 100%%; %U is dropped and
    // 100%% becomes 100%, so app starts with the three arguments --tab, a b and 100%.
    for (const QString& w : QProcess::splitCommand(exec)) {
        if (w.size() == 2 && w.at(0) == QLatin1Char('%') && w != QLatin1String("%%"))
            continue;
        words << QString(w).replace(QLatin1String("%%"), QLatin1String("%"));
    }
    if (words.isEmpty())
        return false;
    const QString program = words.takeFirst();
    return QProcess::startDetached(program, words);
}

void KRLinkEndpoint::callAnswered() {}

// The failed call isn't sent again and the peer stays kept: peerVanished() and
// mainNameOwnerChanged() are what drop it while the link runs.
void KRLinkEndpoint::callFailed(const QDBusError& error)
{
    KR_LOG_ERROR(QStringLiteral("remoteObjectProxyWithErrorHandler: %1").arg(error.message()));
}
