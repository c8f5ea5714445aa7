/*
 * Answers D-Bus calls the way a file manager or a mail portal would and keeps a list of what was
 * asked. A ServiceObject registered on the bus decodes each message, stores it through record()
 * and then sends the reply, while the test reads copies through calls() or waitForCalls(). Both
 * sides share m_calls and m_refuse, touched only under m_mutex. The factories fix a bus name and
 * an object path; the messages are told apart by member name alone.
 */
#include "FakeFileServices.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace prefstest {

namespace {

// The file behind a descriptor, and its first bytes (read without moving a shared offset).
std::pair<QString, QByteArray> describe(const QDBusUnixFileDescriptor& fd)
{
    // The link under /proc/self/fd names the file an open descriptor belongs to.
    const QString path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd.fileDescriptor())).symLinkTarget();
    char start[4] = {};
    const ssize_t n = ::pread(fd.fileDescriptor(), start, sizeof start, 0);
    // A failed read gives -1 and an empty file 0; both end as an empty array, not as four zero
    // bytes.
    return {path, QByteArray(start, n > 0 ? int(n) : 0)};
}

// Handles every message for the path itself, so no slots or introspection data are needed.
class ServiceObject : public QDBusVirtualObject {
public:
    explicit ServiceObject(FakeFileService* service) : m_service(service) {}
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Refusal comes before decoding, so a refused call gets an error and never shows up in
        // calls().
        if (m_service->refusing()) {
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused")));
            return true;
        }
        FakeFileService::Call call;
        call.member = message.member();
        if (call.member == QLatin1String("ShowItems")) {
            call.uris = message.arguments().value(0).toStringList();
            // Recorded before the reply goes out, so a caller that has its answer already finds
            // the call in the list.
            m_service->record(call);
            connection.send(message.createReply());
            return true;
        }
        if (call.member == QLatin1String("ComposeEmail")) {
            QVariantMap options;
            message.arguments().value(1).value<QDBusArgument>() >> options;
            // take() also removes the entry, which leaves only the plain options for call.options.
            // Without attachments the variant is invalid and the list stays empty.
            const QVariant fds = options.take(QStringLiteral("attachment_fds"));
            QList<QDBusUnixFileDescriptor> list;
            if (fds.canConvert<QDBusArgument>())
                fds.value<QDBusArgument>() >> list;
            for (const auto& fd : list) {
                const auto [path, start] = describe(fd);
                call.attachedFiles << path;
                call.attachedStarts << start;
            }
            call.options = options;
            m_service->record(call);
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1")))));
            return true;
        }
        // Returning true tells QtDBus the message is dealt with, so this error is the only reply.
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, call.member));
        return true;
    }

private:
    FakeFileService* m_service;
};

} // namespace

FakeFileService::FakeFileService(const QString& name, const QString& path) : BusService(name), m_path(path)
{
    // Without this registration QtDBus cannot handle a list of descriptors as a D-Bus type.
    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
}

FakeFileService::~FakeFileService()
{
    // Must run here and not be left to the base destructor: m_mutex and m_calls are gone by then,
    // and ServiceObject reaches them through its plain pointer.
    stop();
}

FakeFileService* FakeFileService::fileManager()
{
    return new FakeFileService(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"));
}

FakeFileService* FakeFileService::emailPortal()
{
    return new FakeFileService(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"));
}

bool FakeFileService::exportObjects(QDBusConnection& bus)
{
    auto* object = new ServiceObject(this);
    adopt(object);
    // SingleNode limits the object to exactly m_path; paths below it are not served.
    return bus.registerVirtualObject(m_path, object, QDBusConnection::SingleNode);
}

QList<FakeFileService::Call> FakeFileService::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

bool FakeFileService::waitForCalls(int count, int timeoutMs) const
{
    // Each check goes through calls(), so the lock is held only for the copy and record() can get
    // in between. More calls than count also satisfy the wait.
    return kr::test::waitFor([&] { return calls().size() >= count; }, timeoutMs);
}

void FakeFileService::refuse()
{
    QMutexLocker lock(&m_mutex);
    m_refuse = true;
}

void FakeFileService::record(const Call& call)
{
    QMutexLocker lock(&m_mutex);
    m_calls << call;
}

bool FakeFileService::refusing() const
{
    QMutexLocker lock(&m_mutex);
    return m_refuse;
}

} // namespace prefstest
