/*
 * Plays the global shortcuts portal for tests. PortalObject handles calls on the service thread:
 * creating a session and binding shortcuts each get a request path as the reply, and the real
 * outcome follows as a Response signal on that path. Bindings, closed sessions and the session
 * response code live in FakeShortcutsPortal behind its mutex. A test usually waits for a binding,
 * takes the session path from it and passes that to activate.
 */
#include "support/FakeShortcutsPortal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

namespace kr::test {

namespace {

const QString kShortcutsRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Every path under the portal's: the desktop object itself, requests and sessions.
class PortalObject : public QDBusVirtualObject {
public:
    explicit PortalObject(FakeShortcutsPortal* service) : m_service(service) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        // Matched by member alone, so a Get for any property is answered with the version.
        if (member == QLatin1String("Get"))
            return answerVersion(message, connection);
        if (member == QLatin1String("CreateSession"))
            return createSession(message, connection);
        if (member == QLatin1String("BindShortcuts"))
            return bindShortcuts(message, connection);
        // Only a session can be closed: Close on a request path carries another interface and
        // falls through to the error below. The message's own path tells which session it was.
        if (member == QLatin1String("Close") && message.interface() == kSessionInterface) {
            m_service->recordClose(message.path());
            connection.send(message.createReply());
            return true;
        }
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        return true;
    }

private:
    static QString senderPart(const QDBusMessage& message)
    {
        // Turns the caller's unique bus name into a path element: ":1.42" loses its colon and
        // becomes "1_42".
        QString sender = message.service().mid(1);
        return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    static QString token(const QVariantMap& options, const QString& key)
    {
        return options.value(key).toString();
    }

    bool answerVersion(const QDBusMessage& message, const QDBusConnection& connection)
    {
        // A property Get must return a variant, hence the QDBusVariant around the unsigned 1.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        return true;
    }

    // Replies with the request path, then answers on it.
    void respond(const QDBusMessage& message, const QDBusConnection& connection, const QString& requestToken,
                 uint response, const QVariantMap& results)
    {
        // The path follows from the sender and the token, so a caller can subscribe to the
        // Response before it makes the call. Sender ":1.42" with token "t1" gives kPath +
        // "/request/1_42/t1".
        const QString request = QStringLiteral("%1/request/%2/%3").arg(QString::fromLatin1(FakeShortcutsPortal::kPath), senderPart(message), requestToken);
        // The reply must precede the signal, so that a caller which waits for the path has it when
        // the Response comes.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage signal = QDBusMessage::createSignal(request, kShortcutsRequestInterface, QStringLiteral("Response"));
        signal << response << results;
        connection.send(signal);
    }

    bool createSession(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const QVariantMap options = plainDBusValue(message.arguments().value(0)).toMap();
        const QString session = QStringLiteral("%1/session/%2/%3").arg(QString::fromLatin1(FakeShortcutsPortal::kPath), senderPart(message),
                                                                        token(options, QStringLiteral("session_handle_token")));
        // Read once, so the code sent and the choice of results agree even if refuseSessions runs
        // meanwhile. Only response 0 carries a session handle.
        const uint response = m_service->sessionResponse();
        respond(message, connection, token(options, QStringLiteral("handle_token")), response,
                response == 0 ? QVariantMap{{QStringLiteral("session_handle"), session}} : QVariantMap());
        return true;
    }

    bool bindShortcuts(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const QVariantList args = message.arguments();
        FakeShortcutsPortal::Binding binding;
        binding.session = qvariant_cast<QDBusObjectPath>(args.value(0)).path();
        for (const QVariant& entry : plainDBusValue(args.value(1)).toList()) {
            // Each entry arrives as an id and a map of properties. An entry of "toggle" with
            // preferred_trigger "CTRL+k" is stored as triggers["toggle"] = "CTRL+k"; without that
            // property the trigger is an empty string.
            const QVariantList fields = entry.toList();
            binding.triggers.insert(fields.value(0).toString(), fields.value(1).toMap().value(QStringLiteral("preferred_trigger")).toString());
        }
        // Stored before the response goes out, so a caller that sees success can rely on
        // bindings() having it. The session is not checked against those created earlier, and the
        // binding is always accepted.
        m_service->recordBinding(binding);
        respond(message, connection, token(plainDBusValue(args.value(3)).toMap(), QStringLiteral("handle_token")), 0, {});
        return true;
    }

    FakeShortcutsPortal* m_service;
};

} // namespace

FakeShortcutsPortal::FakeShortcutsPortal() : BusService(QString::fromLatin1(kService)) {}

FakeShortcutsPortal::~FakeShortcutsPortal()
{
    // The exported object reaches the members below through its service pointer, so its thread
    // must end before they are destroyed.
    stop();
}

bool FakeShortcutsPortal::exportObjects(QDBusConnection& bus)
{
    // SubPath is needed because Close is sent to a session's path, which lies below kPath.
    auto* object = new PortalObject(this);
    adopt(object);
    return bus.registerVirtualObject(QString::fromLatin1(kPath), object, QDBusConnection::SubPath);
}

QList<FakeShortcutsPortal::Binding> FakeShortcutsPortal::bindings() const
{
    QMutexLocker lock(&m_mutex);
    return m_bindings;
}

QStringList FakeShortcutsPortal::closedSessions() const
{
    QMutexLocker lock(&m_mutex);
    return m_closed;
}

bool FakeShortcutsPortal::waitForBindings(int count, int timeoutMs) const
{
    // True once the total since construction reaches count; earlier bindings count too.
    return waitFor([&] { return bindings().size() >= count; }, timeoutMs);
}

void FakeShortcutsPortal::refuseSessions()
{
    QMutexLocker lock(&m_mutex);
    // Any non-zero code makes createSession leave out the handle. The caller still gets a request
    // path and learns of the refusal from the Response.
    m_sessionResponse = 2;
}

uint FakeShortcutsPortal::sessionResponse() const
{
    QMutexLocker lock(&m_mutex);
    return m_sessionResponse;
}

void FakeShortcutsPortal::recordBinding(const Binding& binding)
{
    QMutexLocker lock(&m_mutex);
    m_bindings.append(binding);
}

void FakeShortcutsPortal::recordClose(const QString& session)
{
    QMutexLocker lock(&m_mutex);
    m_closed.append(session);
}

void FakeShortcutsPortal::activate(const QString& session, const QString& id)
{
    // The signal comes from the portal's own path and names the session in its first argument.
    // Neither session nor id is checked against the recorded bindings, so a test can also send an
    // activation nobody bound. The timestamp is a 64-bit zero to keep the signal's argument types.
    sendSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("Activated"),
               {QVariant::fromValue(QDBusObjectPath(session)), id, qulonglong(0), QVariantMap()});
}

} // namespace kr::test
