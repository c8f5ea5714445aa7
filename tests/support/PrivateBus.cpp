/*
 * Runs a dbus-daemon as a child process and hands out connections to it. start() launches the
 * daemon in a temporary socket folder, reads the address it prints and only then publishes that
 * address in the environment. stop() undoes this in turn: connections, process group, environment
 * variable, folder. The stored address is what marks the bus as running.
 */
#include "support/PrivateBus.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace kr::test {

namespace {
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 3000;

// Qt keeps connection names per process, so the counter is shared by all instances; made-up names
// run kr-private-bus-0, kr-private-bus-1 and so on.
QAtomicInt g_connectionCounter;
} // namespace

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    stop();
}

QString PrivateBus::start()
{
    if (isRunning())
        return {};
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        return QStringLiteral("PrivateBus: dbus-daemon is missing (Debian package dbus)");
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return QStringLiteral("PrivateBus: no temporary folder for the socket: ") + m_dir->errorString();

    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProgram(program);
    // With --nofork the daemon stays the direct child, so its process id and state can be relied
    // on; --print-address=1 writes the address to standard output, where readAddress() looks for
    // it.
    m_daemon->setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
        QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:dir=") + m_dir->path()});
    // A process group of its own, so stop() also ends the services the bus activated.
    m_daemon->setChildProcessModifier([] { ::setpgid(0, 0); });
    m_daemon->start();
    if (!m_daemon->waitForStarted(kStartTimeoutMs)) {
        const QString why = m_daemon->errorString();
        m_daemon.reset();
        return QStringLiteral("PrivateBus: dbus-daemon did not start: ") + why;
    }
    const QString address = readAddress();
    if (address.isEmpty()) {
        const QString why = QString::fromLocal8Bit(m_daemon->readAllStandardError()).trimmed().section(QLatin1Char('\n'), 0, 0);
        endDaemon();
        return QStringLiteral("PrivateBus: dbus-daemon printed no address") +
               (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    }
    m_address = address;
    // Set only once the address is known, so a failed start leaves the environment as it was.
    m_addressVariable.set(m_address.toLocal8Bit());
    return {};
}

QString PrivateBus::readAddress()
{
    QDeadlineTimer deadline(kStartTimeoutMs);
    QByteArray out;
    // The address may arrive in pieces, so output is gathered up to the first newline. Each wait
    // lasts at most 200 ms, so a daemon that has exited is noticed well before the 10 s deadline.
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || m_daemon->state() == QProcess::NotRunning)
            return {};
        m_daemon->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
        out += m_daemon->readAllStandardOutput();
    }
    return QString::fromLocal8Bit(out.left(out.indexOf('\n'))).trimmed();
}

QDBusConnection PrivateBus::connect(const QString& connectionName)
{
    const QString name = connectionName.isEmpty()
        ? QStringLiteral("kr-private-bus-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1))
        : connectionName;
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

void PrivateBus::stop()
{
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_connections.clear();
    // After a failed start there is no daemon, and the variable was never set, so there is nothing
    // to restore.
    if (!m_daemon)
        return;
    endDaemon();
    m_addressVariable.restore();
    m_address.clear();
    m_dir.reset();
}

void PrivateBus::endDaemon()
{
    // The child made itself a group leader, so its process id is also the group id, and the
    // negated value signals the whole group. An id of 0 means no running process; kill(0) would
    // hit the test's own group, hence the check.
    const pid_t group = pid_t(m_daemon->processId());
    if (group > 0) {
        ::kill(-group, SIGTERM);
        if (!m_daemon->waitForFinished(kStopTimeoutMs)) {
            ::kill(-group, SIGKILL);
            m_daemon->waitForFinished(kStopTimeoutMs);
        }
    }
    m_daemon.reset();
}

} // namespace kr::test
