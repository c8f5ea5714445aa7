#include "support/FakeLogin1.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kr::test {

namespace {

class ManagerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit ManagerObject(FakeLogin1* service) : m_service(service) {}

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        const int fd = m_service->recordInhibit({what, who, why, mode});
        if (fd < 0)
            return {};
        // The descriptor object keeps a copy of its own; ours goes, so the caller holds the only one.
        QDBusUnixFileDescriptor handed(fd);
        ::close(fd);
        return handed;
    }

signals:
    void PrepareForSleep(bool start);

private:
    FakeLogin1* m_service;
};

} // namespace

FakeLogin1::FakeLogin1() : BusService(QString::fromLatin1(kService)) {}

FakeLogin1::~FakeLogin1()
{
    stop();
    for (int fd : m_readEnds)
        if (fd >= 0)
            ::close(fd);
}

bool FakeLogin1::exportObjects(QDBusConnection& bus)
{
    return exportObject(bus, kPath, new ManagerObject(this));
}

int FakeLogin1::recordInhibit(const Inhibitor& inhibitor)
{
    int ends[2] = {-1, -1};
    // Close-on-exec: a process the test starts later must not hold the lock open.
    const bool made = ::pipe2(ends, O_CLOEXEC) == 0;
    QMutexLocker lock(&m_mutex);
    m_inhibitors.append(inhibitor);
    m_readEnds.push_back(made ? ends[0] : -1);
    return made ? ends[1] : -1;
}

QList<FakeLogin1::Inhibitor> FakeLogin1::inhibitors() const
{
    QMutexLocker lock(&m_mutex);
    return m_inhibitors;
}

bool FakeLogin1::waitForInhibitors(int count, int timeoutMs) const
{
    return waitFor([&] { return inhibitors().size() >= count; }, timeoutMs);
}

bool FakeLogin1::isReleased(int index) const
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || size_t(index) >= m_readEnds.size() || m_readEnds[size_t(index)] < 0)
        return false;
    // Nothing is ever written to the pipe: the read end turns readable (end of file) or hangs up
    // only when the last write end is closed.
    pollfd p{m_readEnds[size_t(index)], POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

bool FakeLogin1::waitForRelease(int index, int timeoutMs) const
{
    return waitFor([&] { return isReleased(index); }, timeoutMs);
}

void FakeLogin1::emitPrepareForSleep(bool start) const
{
    sendSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("PrepareForSleep"), {start});
}

} // namespace kr::test

#include "FakeLogin1.moc"
