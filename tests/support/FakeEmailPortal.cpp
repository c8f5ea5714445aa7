/*
 * Plays the desktop portal's email and link calls for tests. EmailObject takes each call on the
 * service thread, picks it apart and hands the result to FakeEmailPortal, whose mutex guards the
 * two lists and the answering flag shared with the test's thread. Known calls are stored first and
 * answered second, so once a caller has its reply, the test already finds the call in the lists.
 */
#include "support/FakeEmailPortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>

#include <unistd.h>

namespace kr::test {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kAttachments = QStringLiteral("attachment_fds");

QByteArray readDescriptor(const QDBusUnixFileDescriptor& descriptor)
{
    QFile file;
    // The descriptor object still owns the descriptor, so DontCloseHandle keeps QFile from closing
    // it a second time. A descriptor that is invalid or can't be opened gives an empty array,
    // which looks the same to a test as an empty attachment.
    if (!descriptor.isValid() || !file.open(descriptor.fileDescriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    ::lseek(descriptor.fileDescriptor(), 0, SEEK_SET);
    return file.readAll();
}

class EmailObject : public QDBusVirtualObject {
public:
    explicit EmailObject(FakeEmailPortal* service) : m_service(service) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() == QLatin1String(FakeEmailPortal::kOpenURIInterface) && message.member() == QLatin1String("OpenURI")) {
            // Argument 0 is skipped; the link is argument 1, and a call without one is recorded as
            // an empty string.
            m_service->recordLink(message.arguments().value(1).toString());
            answer(message, connection);
            return true;
        }
        // Both interface and member must match. Anything else gets an error reply and still
        // returns true, because the message has been dealt with here.
        if (message.interface() != QLatin1String(FakeEmailPortal::kInterface) || message.member() != QLatin1String("ComposeEmail")) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        FakeEmailPortal::Email email;
        email.parentWindow = message.arguments().value(0).toString();
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
        for (auto it = options.cbegin(); it != options.cend(); ++it) {
            if (it.key() != kAttachments) {
                email.options.insert(it.key(), plainDBusValue(it.value()));
                continue;
            }
            // The descriptors are read while the call is being handled, so a test gets bytes in
            // the order sent and has no descriptors to close.
            const QDBusArgument list = it.value().value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QDBusUnixFileDescriptor descriptor;
                list >> descriptor;
                email.attachments << readDescriptor(descriptor);
            }
            list.endArray();
        }
        m_service->record(email);
        answer(message, connection);
        return true;
    }

private:
    // A request path, then the request's Response; nothing at all while the portal plays hung.
    void answer(const QDBusMessage& message, const QDBusConnection& connection)
    {
        // Read anew for each call: switching answers back on does not answer calls that were
        // dropped earlier.
        if (!m_service->answering())
            return;
        // Both kinds of call share the counter: the first answered call gets kPath + "/request/1",
        // the next "/request/2".
        const QString request = QStringLiteral("%1/request/%2").arg(QString::fromLatin1(FakeEmailPortal::kPath)).arg(++m_requests);
        // The reply goes first on the same connection, so the caller knows the request path before
        // the Response on that path arrives.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(request, kRequestInterface, QStringLiteral("Response"));
        response << uint(0) << QVariantMap();
        connection.send(response);
    }

    FakeEmailPortal* m_service;
    int m_requests = 0; // the service thread's
};

} // namespace

FakeEmailPortal::FakeEmailPortal() : BusService(QString::fromLatin1(kService)) {}

// Stops here because the exported object uses the mutex and lists, which are gone by the time the
// base destructor runs.
FakeEmailPortal::~FakeEmailPortal() { stop(); }

bool FakeEmailPortal::exportObjects(QDBusConnection& bus)
{
    auto* object = new EmailObject(this);
    adopt(object);
    return bus.registerVirtualObject(QString::fromLatin1(kPath), object, QDBusConnection::SubPath);
}

QList<FakeEmailPortal::Email> FakeEmailPortal::emails() const
{
    QMutexLocker lock(&m_mutex);
    return m_emails;
}

bool FakeEmailPortal::waitForEmails(int count, int timeoutMs) const
{
    // The count is a total since construction, not a number of new emails. The lock is taken
    // afresh for each check, leaving the service thread free to record in between.
    return waitFor([&] { return emails().size() >= count; }, timeoutMs);
}

void FakeEmailPortal::record(const Email& email)
{
    QMutexLocker lock(&m_mutex);
    m_emails << email;
}

QStringList FakeEmailPortal::links() const
{
    QMutexLocker lock(&m_mutex);
    return m_links;
}

bool FakeEmailPortal::waitForLinks(int count, int timeoutMs) const
{
    return waitFor([&] { return links().size() >= count; }, timeoutMs);
}

void FakeEmailPortal::recordLink(const QString& link)
{
    QMutexLocker lock(&m_mutex);
    m_links << link;
}

void FakeEmailPortal::setAnswering(bool answering)
{
    QMutexLocker lock(&m_mutex);
    m_answering = answering;
}

bool FakeEmailPortal::answering() const
{
    QMutexLocker lock(&m_mutex);
    return m_answering;
}

} // namespace kr::test
