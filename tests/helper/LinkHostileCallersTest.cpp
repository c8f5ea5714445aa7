// The link under calls from local processes that are not the main application: what a refusal
// costs the link (no calls to the bus, nothing kept), what it logs, and introspection.
#include "LinkFixture.h"

#include "support/Check.h"
#include "common/logging/KRLog.h"

#include <QDBusConnectionInterface>
#include <QProcess>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KR_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KR_HAS_ASAN 1
#endif
#ifdef KR_HAS_ASAN
// From the sanitizer's runtime (GCC ships no header for it): the bytes the program holds now.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using kr::test::waitFor;

namespace {

constexpr int kMonitorWaitMs = 20000;

// dbus-monitor on the test's bus, watching the calls made to the bus itself. A sentinel call
// marks a point in its output, so "everything up to here" is known to have been seen.
class BusCallMonitor {
public:
    QString start()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"), QStringLiteral("type='method_call',destination='org.freedesktop.DBus'")});
        if (!m_process.waitForStarted())
            return QStringLiteral("dbus-monitor can't start: ") + m_process.errorString();
        return mark(QStringLiteral("ready")) ? QString() : QStringLiteral("dbus-monitor shows nothing");
    }
    ~BusCallMonitor()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Asks the bus for an owner of a made-up name until the monitor shows it.
    bool mark(const QString& label)
    {
        const QString name = QStringLiteral("org.kr.sentinel.") + label;
        return waitFor([&] {
            QDBusConnection::sessionBus().interface()->serviceOwner(name);
            m_output += m_process.readAll();
            return m_output.contains(name.toUtf8());
        }, kMonitorWaitMs);
    }
    // Calls to `member` sent by `sender` between the two marks.
    int calls(const QString& sender, const QString& member, const QString& from, const QString& to) const
    {
        const qsizetype begin = m_output.indexOf("org.kr.sentinel." + from.toUtf8());
        const qsizetype end = m_output.indexOf("org.kr.sentinel." + to.toUtf8());
        int n = 0;
        for (const QByteArray& line : m_output.mid(begin, end - begin).split('\n'))
            n += line.contains("sender=" + sender.toUtf8() + " ") && line.contains("member=" + member.toUtf8()) ? 1 : 0;
        return n;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

TEST_F(LinkFixture, ARefusedCallerCostsTheLinkNoCallToTheBus)
{
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    BusCallMonitor monitor;
    KR_ASSERT_OK(monitor.start());
    for (int i = 0; i < 3; ++i) {
        MainPeer intruder(QStringLiteral("intruder%1").arg(i));
        for (int call = 0; call < 10; ++call)
            EXPECT_EQ(intruder.call(QStringLiteral("xpc_getVersionInfo")).errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    }
    ASSERT_TRUE(monitor.mark(QStringLiteral("after")));
    for (const char* member : {"GetNameOwner", "GetConnectionUnixUser", "GetConnectionUnixProcessID"})
        EXPECT_EQ(monitor.calls(bus.baseService(), QString::fromLatin1(member), QStringLiteral("ready"), QStringLiteral("after")), 0) << member;
    // The main application still passes, and is known without asking again.
    EXPECT_EQ(main.call(QStringLiteral("xpc_getVersionInfo")).type(), QDBusMessage::ReplyMessage);
}

TEST_F(LinkFixture, RefusalsLogCallerTextsCutShort)
{
    LogCapture log;
    MainPeer intruder(QStringLiteral("intruder"));
    const QString longMember = QStringLiteral("m") + QString(254, QLatin1Char('x'));
    const QString longInterface = QStringLiteral("a.") + QString(253, QLatin1Char('y'));
    EXPECT_EQ(intruder.call(longMember, {}, longInterface).errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    EXPECT_EQ(main.call(longMember, {}, longInterface).errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    int seen = 0;
    for (const QString& line : log.lines()) {
        if (!line.contains(QStringLiteral("xxxxxxxx")))
            continue;
        ++seen;
        EXPECT_LT(line.size(), 400) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("(255 characters)"))) << line.toStdString();
    }
    EXPECT_EQ(seen, 2);
}

TEST_F(LinkFixture, OnlyTheMainApplicationMayIntrospectTheHelper)
{
    MainPeer intruder(QStringLiteral("intruder"));
    const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
    EXPECT_EQ(intruder.call(QStringLiteral("Introspect"), {}, introspectable).errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    const QDBusMessage reply = main.call(QStringLiteral("Introspect"), {}, introspectable);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QString xml = reply.arguments().value(0).toString();
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<!DOCTYPE node"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"xpc_getVersionInfo\">"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"org.freedesktop.DBus.Introspectable\">"))) << xml.toStdString();
}

#ifdef KR_HAS_ASAN
// A flood of refused calls leaves the heap where it was.
TEST_F(LinkFixture, AFloodOfRefusedCallsLeavesNothingBehind)
{
    constexpr int kCallers = 20;
    constexpr int kCallsEach = 1000;
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    auto flood = [&](int round) {
        for (int c = 0; c < kCallers; ++c) {
            MainPeer intruder(QStringLiteral("flood%1-%2").arg(round).arg(c));
            for (int i = 0; i < kCallsEach; ++i)
                intruder.send(QStringLiteral("xpc_syncAllAccounts"), {quint64(i)});
            ASSERT_EQ(intruder.call(QStringLiteral("xpc_getVersionInfo")).errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        }
        ASSERT_EQ(main.call(QStringLiteral("xpc_getVersionInfo")).type(), QDBusMessage::ReplyMessage);
    };
    // Lines still queued for the log file are not what a refused call leaves behind.
    flood(0); // the first round warms caches and log buffers
    KRLogging::flush();
    const size_t before = __sanitizer_get_current_allocated_bytes();
    flood(1);
    KRLogging::flush();
    const size_t after = __sanitizer_get_current_allocated_bytes();
    EXPECT_LT(double(after), double(before) * 1.1) << before << " -> " << after;
    EXPECT_TRUE(sync->calls().isEmpty());
}
#endif

} // namespace
