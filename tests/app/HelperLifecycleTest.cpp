// Start-up without a display, with a read-only data folder or a store file it can't open, and a
// clean stop: the helper executable runs as a child process in folders of its own; plain SQLite
// (Python's) reads its store; a notification server on the program's bus records its alerts.
#include "common/settings/KRDefaultKeys.h"
#include "support/FakeTrayHost.h"
#include "support/HttpServer.h"
#include "support/NotificationServer.h"
#include "support/XvfbDisplay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kStartMs = 60000; // a sanitized helper starts slowly on a busy machine
// A stop waits for no download: a stuck one once held it 40 s (a request's time-out is 60 s, a
// Retry-After wait up to 240 s), while a sanitized helper's idle stop takes a few seconds on a
// busy machine.
constexpr int kStopMs = 20000;

// The helper built beside the tests, or the one KR_HELPER_UNDER_TEST names (a release build's,
// for scripts/helper-stop-times.sh).
QString helperExecutable()
{
    const QString named = qEnvironmentVariable("KR_HELPER_UNDER_TEST");
    return named.isEmpty() ? QStringLiteral(KR_HELPER_PATH) : named;
}

// A helper process with a data home of its own and no display unless the test names one.
class Helper {
public:
    explicit Helper(const QString& dataHome) : m_dataHome(dataHome)
    {
        m_env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            m_env.remove(QString::fromLatin1(name));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    QProcessEnvironment& env() { return m_env; }
    void start(const QStringList& wrapper = {})
    {
        m_process.setProcessEnvironment(m_env);
        QStringList args = wrapper;
        args << helperExecutable();
        m_process.start(args.takeFirst(), args);
        ASSERT_TRUE(m_process.waitForStarted());
    }
    // Waits until the output holds `text` or the process ends.
    bool waitForOutput(const QString& text, int ms = kStartMs)
    {
        QElapsedTimer t;
        t.start();
        while (!output().contains(text) && m_process.state() == QProcess::Running && t.elapsed() < ms)
            m_process.waitForReadyRead(200);
        return output().contains(text);
    }
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    void signal(int sig) { ::kill(pid_t(m_process.processId()), sig); }
    // The whole process group (a helper started through `setsid` with the programs it started).
    void signalGroup(int sig) { ::kill(-pid_t(m_process.processId()), sig); }
    bool waitForExit(int ms = kStartMs) { return m_process.waitForFinished(ms); }
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    QString dataFolder() const { return QDir(m_dataHome).filePath(KRDefaultKeys::appContainerName()); }
    ~Helper()
    {
        if (running()) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QString m_dataHome;
    QProcessEnvironment m_env;
    QProcess m_process;
    QString m_output;
};

// The helper's link, as the main application calls it (names of the helper's own bundle).
const QString kHelperService = QStringLiteral("com.trelmont.corvane.helper");
const QString kHelperPath = QStringLiteral("/com/trelmont/corvane/helper");
const QString kHelperInterface = QStringLiteral("com.trelmont.corvane.CorvaneHelperXPCProtocol");
const QString kMainService = QStringLiteral("com.trelmont.corvane");

// Runs a Python program with the arguments; its standard output.
QString python(const char* program, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(program)} + args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The store file of a helper's data folder, or empty.
QString storeFileIn(const QString& folder)
{
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("*.corvanedata")}, QDir::Files))
        return f.absoluteFilePath();
    return {};
}

// Every file under the folder but the logs, relative to it.
QStringList filesBesideTheLogs(const QString& folder)
{
    QStringList out;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = root.relativeFilePath(it.next());
        if (!path.startsWith(QLatin1String("Logs/")))
            out << path;
    }
    out.sort();
    return out;
}

// Calls the helper's link as the main application until the helper takes the call (its link
// comes up during start-up, and it learns the owner of the main application's name a moment
// after the name is taken).
QString callHelperAsMainApplication(const QString& member)
{
    const QString connectionName = QStringLiteral("main-application");
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), connectionName);
    const auto taken = bus.interface()->registerService(kMainService, QDBusConnectionInterface::DontQueueService);
    if (!taken.isValid() || taken.value() != QDBusConnectionInterface::ServiceRegistered)
        return QStringLiteral("the main application's name is taken");
    QString last;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kStartMs) {
        const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(kHelperService, kHelperPath, kHelperInterface, member), QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ErrorMessage)
            return {};
        last = reply.errorMessage();
        QThread::msleep(200);
    }
    return last;
}

} // namespace

TEST(Helper, AMissingDisplayMeansRunningWithoutAStatusItemAndACleanStopClosesTheStore)
{
    for (int sig : {SIGTERM, SIGINT}) {
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        Helper helper(home.path());
        helper.env().insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
        helper.start();
        ASSERT_TRUE(helper.waitForOutput(QStringLiteral("running without a status item"))) << helper.output().toStdString();
        // It keeps serving: still there a moment later, and stops when asked.
        QThread::msleep(500);
        ASSERT_TRUE(helper.running()) << helper.output().toStdString();
        helper.signal(sig);
        ASSERT_TRUE(helper.waitForExit()) << "no exit after signal " << sig << ":\n" << helper.output().toStdString();
        EXPECT_EQ(helper.exitCode(), 0) << helper.output().toStdString();

        // The store file alone holds what was committed: no write-ahead log is left with content,
        // and a copy of the file without its companions opens with its tables.
        const QDir folder(helper.dataFolder());
        QString store;
        for (const QFileInfo& f : folder.entryInfoList({QStringLiteral("*.corvanedata")}, QDir::Files))
            store = f.absoluteFilePath();
        ASSERT_FALSE(store.isEmpty()) << helper.output().toStdString();
        EXPECT_EQ(QFileInfo(store + QStringLiteral("-wal")).size(), 0) << sig;
        const QString copy = QDir(home.path()).filePath(QStringLiteral("alone.sqlite"));
        ASSERT_TRUE(QFile::copy(store, copy));
        const QString tables = python(
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1])\n"
            "print(c.execute(\"select count(*) from sqlite_master where type='table'\").fetchone()[0])\n",
            {copy});
        EXPECT_GT(tables.toInt(), 0) << tables.toStdString();
    }
}

// A stop while start-up work still runs on the queues (the store's first blocks, the periodic
// jobs' start-up blocks 1.5 s in, the first alarm pass): main returns only once no queue is inside
// a block, so the sanitizers find nothing at exit. The delays move the stop across that work.
TEST(Helper, AStopWhileStartUpWorkRunsEndsCleanly)
{
    for (int delayMs : {0, 300, 1200, 1500, 1700, 2500}) {
        SCOPED_TRACE(delayMs);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        Helper helper(home.path());
        helper.start();
        ASSERT_TRUE(helper.waitForOutput(QStringLiteral("running without a status item"))) << helper.output().toStdString();
        QThread::msleep(delayMs);
        helper.signal(SIGTERM);
        ASSERT_TRUE(helper.waitForExit()) << helper.output().toStdString();
        const QString out = helper.output();
        EXPECT_EQ(helper.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Corvane helper stopped"))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("Sanitizer"))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("still busy at exit"))) << out.toStdString();
    }
}

TEST(Helper, AReadOnlyDataFolderStopsWithOneLineNamingIt)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Helper helper(home.path());
    const QString folder = helper.dataFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList wrapper;
    if (::geteuid() == 0) {
        // Permission bits don't stop root: run the helper as an unprivileged user instead, for
        // whom the folder (owned by root, 0755) is read-only.
        QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                               | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        wrapper = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                   QStringLiteral("--clear-groups")};
        helper.env().insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        helper.env().insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir::tempPath());
    } else {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }
    helper.start(wrapper);
    ASSERT_TRUE(helper.waitForExit());
    const QString out = helper.output();
    EXPECT_NE(helper.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Cannot write to the data folder %1").arg(folder))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("archiving"), Qt::CaseInsensitive)) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("damaged"), Qt::CaseInsensitive)) << out.toStdString();
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(Helper, AStoreFileItCannotOpenIsKeptBesideAndTheUserIsTold)
{
    kr::test::NotificationServer desktop;
    ASSERT_EQ(desktop.start(), QString());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Helper helper(home.path());
    ASSERT_TRUE(QDir().mkpath(helper.dataFolder()));
    const QString store = QDir(helper.dataFolder()).filePath(QStringLiteral("pim.corvanedata"));
    const QByteArray damaged(8192, 'x');
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    helper.start();
    ASSERT_TRUE(helper.waitForOutput(QStringLiteral("running without a status item"))) << helper.output().toStdString();
    ASSERT_TRUE(desktop.waitForNotifications(1, kStartMs)) << helper.output().toStdString();
    EXPECT_TRUE(helper.running()) << helper.output().toStdString();

    const QFileInfoList aside = QDir(helper.dataFolder()).entryInfoList({QStringLiteral("pim*_BAD.corvanedata")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << helper.output().toStdString();
    QFile kept(aside.front().absoluteFilePath());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    // The user is told where the old file is.
    QStringList bodies;
    for (const auto& shown : desktop.notifications())
        bodies << shown.body;
    EXPECT_TRUE(bodies.join(QLatin1Char('\n')).contains(aside.front().fileName())) << bodies.join(QLatin1Char('\n')).toStdString();
    helper.signal(SIGTERM);
    ASSERT_TRUE(helper.waitForExit());
    EXPECT_EQ(helper.exitCode(), 0) << helper.output().toStdString();
}

TEST(Helper, FromATerminalWithoutASessionBusItRunsOnAPrivateOne)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Helper helper(home.path());
    helper.env().remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // As `make run` starts it, in a process group of its own so that the bus goes with it.
    helper.start({QStringLiteral("setsid"), QStringLiteral(KR_RUN_SCRIPT)});
    ASSERT_TRUE(helper.waitForOutput(QStringLiteral("running without a status item"))) << helper.output().toStdString();
    QThread::msleep(500);
    EXPECT_TRUE(helper.running()) << helper.output().toStdString();
    EXPECT_FALSE(helper.output().contains(QStringLiteral("no session bus"))) << helper.output().toStdString();
    helper.signalGroup(SIGTERM);
    EXPECT_TRUE(helper.waitForExit());
}

// A first start on a desktop with a tray, then a click on the status item: the popover opens over
// an empty store with default settings, and neither the start nor the popover warns.
TEST(Helper, AFirstStartAndAPopoverOpenWarnOfNothingOfTheirOwn)
{
    kr::test::XvfbDisplay display;
    const QString noDisplay = display.start();
    ASSERT_TRUE(noDisplay.isEmpty()) << noDisplay.toStdString();
    kr::test::FakeTrayHost tray;
    const QString noTray = tray.start();
    ASSERT_TRUE(noTray.isEmpty()) << noTray.toStdString();
    kr::test::NotificationServer desktop;
    ASSERT_EQ(desktop.start(), QString());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Helper helper(home.path());
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
        helper.env().insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    helper.start();
    ASSERT_TRUE(tray.waitForItems(1, kStartMs)) << helper.output().toStdString();
    // The item answers on the helper's main thread, after its start-up work.
    QDBusMessage activate = QDBusMessage::createMethodCall(tray.items().constFirst().sender, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate.setArguments({10, 10});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(activate, QDBus::Block, kStartMs);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    // The popover's day list and the weather's first look for a place run on (this session has
    // no positioning source); a few round trips through the helper's loop let them finish.
    helper.waitForOutput(QStringLiteral("Weather: no location"), 10000);
    for (int i = 0; i < 3; ++i)
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(tray.items().constFirst().sender, QStringLiteral("/StatusNotifierItem"),
                                                                          QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
                                           QDBus::Block, kStartMs);
    ASSERT_TRUE(helper.running()) << helper.output().toStdString();
    helper.signal(SIGTERM);
    ASSERT_TRUE(helper.waitForExit()) << helper.output().toStdString();
    // Up to the stop. This bare session lacks desktop services (a Secret Service, a system bus,
    // a positioning service) whose absence is rightly a warning; what a first start and a popover
    // open do themselves is not.
    const QString output = helper.output();
    QStringList complaints;
    for (const QString& line : output.left(output.indexOf(QLatin1String("Signal received"))).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("WRN: ")) && !line.startsWith(QLatin1String("ERR: ")))
            continue;
        for (const char* own : {"Weather", "calendar", "Already stopped", "status item"})
            if (line.contains(QLatin1String(own), Qt::CaseInsensitive))
                complaints << line;
    }
    EXPECT_EQ(complaints, QStringList()) << helper.output().toStdString();
}

// SIGTERM while the helper refreshes a subscribed calendar from a server that holds it: mid-body
// (the head and a first piece sent, the rest never), or in a Retry-After wait the server asked
// for. The helper stops as it does when idle: exit status 0, no file left beside its store or in
// its temporary folder, the store whole for plain SQLite with the calendar as it was.
TEST(Helper, SIGTERMDuringAFeedDownloadStopsAtOnceAndCleanly)
{
    kr::test::HttpServer server;
    ASSERT_EQ(server.start(), QString());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString tmp = QDir(home.path()).filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    auto helperIn = [&](Helper& helper) { helper.env().insert(QStringLiteral("TMPDIR"), tmp); };

    // A first start makes the store; a subscribed calendar is then added beside the helper, as
    // the main application adds one.
    {
        Helper first(home.path());
        helperIn(first);
        first.start();
        ASSERT_TRUE(first.waitForOutput(QStringLiteral("running without a status item"))) << first.output().toStdString();
        first.signal(SIGTERM);
        ASSERT_TRUE(first.waitForExit()) << first.output().toStdString();
        ASSERT_EQ(first.exitCode(), 0) << first.output().toStdString();
    }
    const QString folder = Helper(home.path()).dataFolder();
    const QString store = storeFileIn(folder);
    ASSERT_FALSE(store.isEmpty());
    const QString added = python(
        "import sqlite3, sys\n"
        "c = sqlite3.connect(sys.argv[1])\n"
        "last = c.execute(\"select Z_MAX from Z_PRIMARYKEY where Z_NAME = 'KRCalCalendar'\").fetchone()[0]\n"
        "ent = c.execute(\"select Z_ENT from Z_PRIMARYKEY where Z_NAME = 'KRCalCalendar'\").fetchone()[0]\n"
        "c.execute(\"insert into ZKRCALCALENDAR (Z_PK, Z_ENT, Z_OPT, ZTITLE, ZTYPE, ZREADONLY, ZHIDDEN, ZNOTES, \"\n"
        "          \"ZGENERATEALARMSFORTHISDEVICE, ZHIDEETA, ZALLOWCONFLICTCHECKING) \"\n"
        "          \"values (?, ?, 1, 'Slow feed', 'CalCalendarTypeSubscription', 1, 0, ?, 1, 0, 1)\", (last + 1, ent, sys.argv[2]))\n"
        "c.execute(\"update Z_PRIMARYKEY set Z_MAX = ? where Z_NAME = 'KRCalCalendar'\", (last + 1,))\n"
        "c.commit()\n"
        "print(last + 1)\n",
        {store, server.url(QStringLiteral("/feed.ics")).toString()});
    ASSERT_GT(added.toInt(), 0) << added.toStdString();
    const QStringList filesBefore = filesBesideTheLogs(folder);
    const QStringList tmpBefore = filesBesideTheLogs(tmp);

    kr::test::HttpReply midBody;
    midBody.headers = {{"Content-Type", "text/calendar"}, {"Content-Length", "10000000"}};
    midBody.body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//slow//EN\r\nBEGIN:VEVENT\r\n";
    kr::test::HttpReply busy;
    busy.status = 503;
    busy.headers = {{"Retry-After", "200"}};
    const struct {
        const char* name;
        kr::test::HttpReply reply;
    } cases[] = {{"mid-body", midBody}, {"in a Retry-After wait", busy}};
    int requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.addRoute({"GET", "/feed.ics", std::nullopt, c.reply, 1});
        Helper helper(home.path());
        helperIn(helper);
        helper.start();
        ASSERT_TRUE(helper.waitForOutput(QStringLiteral("running without a status item"))) << helper.output().toStdString();
        ASSERT_EQ(callHelperAsMainApplication(QStringLiteral("xpc_syncSubscribedCalendars")), QString()) << helper.output().toStdString();
        ASSERT_TRUE(server.waitForRequests(++requests, kStartMs)) << helper.output().toStdString();
        QThread::msleep(300); // the answer reaches the helper: the body's first piece, or the wait is armed
        QDBusConnection::disconnectFromBus(QStringLiteral("main-application"));

        QElapsedTimer stopping;
        stopping.start();
        helper.signal(SIGTERM);
        ASSERT_TRUE(helper.waitForExit(kStopMs)) << "no stop within " << kStopMs << " ms:\n" << helper.output().toStdString();
        ::testing::Test::RecordProperty(std::string("stopMs ") + c.name, int(stopping.elapsed()));
        const QString out = helper.output();
        EXPECT_EQ(helper.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Corvane helper stopped"))) << out.toStdString();
        for (const char* complaint : {"Sanitizer", "still busy at exit", "still running at exit"})
            EXPECT_FALSE(out.contains(QLatin1String(complaint))) << complaint << "\n" << out.toStdString();

        EXPECT_EQ(filesBesideTheLogs(folder), filesBefore);
        EXPECT_EQ(filesBesideTheLogs(tmp), tmpBefore);
        EXPECT_EQ(QFileInfo(store + QStringLiteral("-wal")).size(), 0);
        const QString copy = QDir(home.path()).filePath(QStringLiteral("alone.sqlite"));
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(store, copy));
        const QString state = python(
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1])\n"
            "print(c.execute('pragma integrity_check').fetchone()[0],\n"
            "      c.execute(\"select count(*) from ZKRCALCALENDAR where ZTYPE = 'CalCalendarTypeSubscription'\").fetchone()[0],\n"
            "      c.execute('select count(*) from ZKRCALEVENT where ZCALENDAR = ?', (int(sys.argv[2]),)).fetchone()[0])\n",
            {copy, added});
        EXPECT_EQ(state, QStringLiteral("ok 1 0"));
    }
}
