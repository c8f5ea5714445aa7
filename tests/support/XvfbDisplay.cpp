/*
 * Runs a private X server as a child process and publishes it through two environment variables.
 * start() writes a random cookie to an authority file, launches the server, reads the display
 * number from its standard output, rewrites the file for that number and only then sets the
 * variables. A failure after the temporary folder is made goes through fail(), which calls stop(),
 * so a later start() begins afresh. The destructor also ends in stop().
 */
#include "support/XvfbDisplay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

namespace kr::test {

namespace {

constexpr int kXvfbStartTimeoutMs = 15000;
constexpr int kXvfbStopTimeoutMs = 3000;
constexpr quint16 kFamilyWild = 0xffff;
constexpr int kCookieBytes = 16;

// The length goes first as two big-endian bytes, so a field must stay below 65536 bytes.
// "MIT-MAGIC-COOKIE-1" has 18 characters and is written as 00 12 and then the text; an empty field
// is just 00 00.
void appendCounted(QByteArray& out, const QByteArray& field)
{
    const quint16 size = qToBigEndian(quint16(field.size()));
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(field);
}

} // namespace

XvfbDisplay::XvfbDisplay() = default;

XvfbDisplay::~XvfbDisplay()
{
    stop();
}

QString XvfbDisplay::authorityPath() const
{
    // Needs m_dir, so it may be called only between its creation in start() and its reset in
    // stop().
    return m_dir->filePath(QStringLiteral("Xauthority"));
}

// One entry of the X authority file format for any host: the cookie for display number, or for
// every display when the number is empty (the server reads every entry; clients match the number).
bool XvfbDisplay::writeAuthority(const QByteArray& displayNumber) const
{
    QByteArray entry;
    const quint16 family = qToBigEndian(kFamilyWild);
    entry.append(reinterpret_cast<const char*>(&family), sizeof family);
    appendCounted(entry, {});
    appendCounted(entry, displayNumber);
    appendCounted(entry, "MIT-MAGIC-COOKIE-1");
    appendCounted(entry, m_cookie);
    // QSaveFile replaces the target only on commit(), so the second write never exposes a
    // half-written file to a reader.
    QSaveFile file(authorityPath());
    return file.open(QIODevice::WriteOnly) && file.write(entry) == entry.size() && file.commit();
}

QString XvfbDisplay::start()
{
    if (!m_display.isEmpty())
        return {};
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty())
        return QStringLiteral("XvfbDisplay: Xvfb is missing (Debian package xvfb)");
    m_dir = std::make_unique<QTemporaryDir>();
    m_cookie.resize(kCookieBytes);
    // fillRange() counts 32-bit words, not bytes: 16 / 4 = 4 words. The cookie size must stay a
    // multiple of 4.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_cookie.data()), kCookieBytes / 4);
    if (!m_dir->isValid() || !writeAuthority({}))
        return fail(QStringLiteral("cannot write the authority file in a temporary folder"));

    m_server = std::make_unique<QProcess>();
    m_server->start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-auth"), authorityPath(),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"),
                              QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24")});
    if (!m_server->waitForStarted(kXvfbStartTimeoutMs))
        return fail(QStringLiteral("Xvfb did not start: ") + m_server->errorString());

    // The server writes its display number once it accepts clients.
    QDeadlineTimer deadline(kXvfbStartTimeoutMs);
    QByteArray out;
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || m_server->state() == QProcess::NotRunning) {
            // Keeps only the last line of the server's error output. It must be read before
            // fail(), because stop() destroys the process object.
            const QString why = QString::fromLocal8Bit(m_server->readAllStandardError()).trimmed().section(QLatin1Char('\n'), -1);
            return fail(QStringLiteral("Xvfb gave no display number") + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        }
        // Waits in slices of at most 200 ms, so the loop soon looks again at the deadline and at
        // whether the server has exited. Output is gathered in out because the number and its
        // newline may come in separate reads.
        m_server->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
        out += m_server->readAllStandardOutput();
    }
    const QByteArray number = out.left(out.indexOf('\n')).trimmed();
    if (!writeAuthority(number))
        return fail(QStringLiteral("cannot write the authority file"));

    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    m_displayVariable.set(m_display.toLatin1());
    m_authorityVariable.set(QFile::encodeName(authorityPath()));
    return {};
}

QString XvfbDisplay::fail(const QString& why)
{
    stop();
    return QStringLiteral("XvfbDisplay: ") + why;
}

void XvfbDisplay::stop()
{
    if (m_server) {
        m_server->terminate();
        // A server that ignores the polite request for 3 seconds is killed, then waited for again
        // before its process object goes.
        if (!m_server->waitForFinished(kXvfbStopTimeoutMs)) {
            m_server->kill();
            m_server->waitForFinished(kXvfbStopTimeoutMs);
        }
        m_server.reset();
    }
    m_displayVariable.restore();
    m_authorityVariable.restore();
    m_display.clear();
    m_dir.reset();
}

} // namespace kr::test
