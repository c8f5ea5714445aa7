// The release helper started as the user starts it: on a bus of its own, on an X display with a
// tray, in a data folder of its own. Reported per start:
// - the manual time: from the process start to its owning the helper's bus name;
// - item_s: from the process start to its status item's registration with the tray;
// - rss_mb: VmRSS once the helper is idle after start-up (its status item registered), or, for
//   the 10k store, after the popover showed this month;
// - anon_mb / file_mb: the same split into heap and stacks against mapped files;
// - libraries: the shared objects mapped;
// - agent_mb: VmRSS of the calendar agent the helper started (the data server's client runs
//   there, out of the helper), 0 when none runs;
// - pss_mb / agent_pss_mb: the same as proportional set sizes (shared pages divided among the
//   processes mapping them);
// - pair_mb: the physical pages resident in the helper or its agent, each counted once (a
//   library's page both map counts once, a copied-on-write one in each): what the two hold
//   together, and the figure the memory limits check.
// BM_HelperStart_Empty starts on a new data folder; BM_HelperStart_10kEventsMonth on a store with
// 10,000 events around this month, and opens the popover (mini month and day list) through the tray.
// KR_STARTUP_DETAIL=1 prints, for the last start of each, the helper's largest mappings by resident
// size and the agent's by the pages it adds to the pair (25 of each; KR_STARTUP_DETAIL=N, N of each).
// KR_STARTUP_WRAPPER="command args" runs the helper under that command (a profiler; see
// scripts/record-start-order.py), once per case, with longer waits; its figures then mean nothing.
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/FakeTrayHost.h"
#include "support/PrivateBus.h"
#include "support/Wait.h"
#include "support/XvfbDisplay.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <tuple>
#include <unistd.h>
#include <vector>

using platform::TimeValue;

namespace {
constexpr int kEvents = 10000;
constexpr int kDaysSpread = 120; // about 80 events a day, a month of them shown
constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;
// The figures are read once the helper is idle: after the periodic jobs' start-up blocks (1.5 s
// after start) and the heap trims that follow start-up (5 s) and the popover's fill (3 s).
constexpr int kPlainSettleMs = 6000;
constexpr int kPlainWaitMs = 60000;
constexpr int kWrappedWaitFactor = 15; // start-up under a profiler runs 20-50 times slower
constexpr int kWrappedSettleFactor = 3; // the timers that end start-up run by the clock

// The command the helper runs under, empty for none.
QStringList wrapper()
{
    static const QStringList w = QString::fromLocal8Bit(qgetenv("KR_STARTUP_WRAPPER")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return w;
}
const int kWaitMs = wrapper().isEmpty() ? kPlainWaitMs : kPlainWaitMs * kWrappedWaitFactor;
const int kSettleMs = wrapper().isEmpty() ? kPlainSettleMs : kPlainSettleMs * kWrappedSettleFactor;
const int kStarts = wrapper().isEmpty() ? 3 : 1;
constexpr const char* kHelperName = "com.trelmont.corvane.helper";

// The desktop the helper runs on: a bus, an X display and a tray, kept for the whole run.
struct Desktop {
    kr::test::PrivateBus bus;
    kr::test::XvfbDisplay display;
    QString error;
    Desktop()
    {
        error = bus.start();
        if (error.isEmpty())
            error = display.start();
    }
};

// Made on first use; main ends it (the bus, the services it started and the display) after the runs.
std::unique_ptr<Desktop> g_desktop;

Desktop& desktop()
{
    if (!g_desktop)
        g_desktop = std::make_unique<Desktop>();
    return *g_desktop;
}

// A store file with kEvents events spread around today, made once.
QString masterStore()
{
    static QTemporaryDir* dir = nullptr;
    if (dir)
        return dir->filePath(KRDefaultKeys::appContainerName() + QStringLiteral("/") + kStoreFileName);
    dir = new QTemporaryDir;
    const QString folder = dir->filePath(KRDefaultKeys::appContainerName());
    QDir().mkpath(folder);
    calstore::TEST_setStorePathOverride(QDir(folder).filePath(kStoreFileName));
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Bench"));
    const TimeValue first = startOfDayForTime(defaultTimeZone(), platform::Clock::now()) - (kDaysSpread / 2) * kDay;
    for (int i = 0; i < kEvents; ++i) {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        const TimeValue day = first + (i % kDaysSpread) * kDay;
        e->setTitle(QStringLiteral("Event %1").arg(i));
        e->setCalendar(calendar);
        if (i % 20 == 0) {
            e->setIsAllDay(true);
            e->setStartTime(day);
            e->setEndTime(day);
        } else {
            e->setStartTime(day + (8 + i % 9) * kHour);
            e->setEndTime(day + (9 + i % 9) * kHour);
        }
    }
    (void)store->saveChanges();
    KRCalCalendarStore::closePersistentStore();
    return masterStore();
}

struct Mapping {
    qint64 rssKb = 0;
    qint64 anonKb = 0;
};

// Resident size per mapping (path, or [heap], [stack], [anon]) from /proc/<pid>/smaps.
QMap<QString, Mapping> residentByMapping(qint64 pid)
{
    QMap<QString, Mapping> out;
    QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QString current;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QByteArray line = raw.simplified();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split(' ');
        if (!parts.first().endsWith(':')) { // a mapping's header: range perms offset dev inode [path]
            current = parts.size() >= 6 ? QString::fromUtf8(parts.mid(5).join(' ')) : QStringLiteral("[anon]");
            continue;
        }
        if (parts.size() < 2)
            continue;
        if (parts.first() == "Rss:")
            out[current].rssKb += parts[1].toLongLong();
        else if (parts.first() == "Anonymous:")
            out[current].anonKb += parts[1].toLongLong();
    }
    return out;
}

// A "Name: value kB" field of a file under /proc/<pid>, -1 when unreadable.
qint64 procField(qint64 pid, const char* file, const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).simplified().split(' ').first().toLongLong();
    return -1;
}

qint64 statusField(qint64 pid, const QByteArray& field) { return procField(pid, "status", field); }

qint64 rollupField(qint64 pid, const QByteArray& field) { return procField(pid, "smaps_rollup", field); }

// The helper's children (any of its threads may have started one).
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile f(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : f.readAll().simplified().split(' '))
            if (!child.isEmpty())
                out << child.toLongLong();
    }
    return out;
}

// The resident and proportional sizes of the processes together, in kB.
void sizesKb(const QList<qint64>& pids, qint64* rssKb, qint64* pssKb)
{
    *rssKb = 0;
    *pssKb = 0;
    for (qint64 pid : pids) {
        *rssKb += std::max<qint64>(0, statusField(pid, "VmRSS"));
        *pssKb += std::max<qint64>(0, rollupField(pid, "Pss"));
    }
}

// Physical pages seen resident, each once. Pages are told apart by their frame number where the
// kernel shows it (a privileged reader), else a file's page by its file and offset (the page
// cache holds one page per file offset) and any other page as its process's own.
struct PageSet {
    std::set<quint64> frames;
    std::set<std::tuple<QByteArray, quint64>> filePages; // device:inode, page offset in the file
    qint64 ownPages = 0;
    qint64 kb() const { return (qint64(frames.size() + filePages.size()) + ownPages) * ::sysconf(_SC_PAGESIZE) / 1024; }
};

// Adds the process's resident pages to the set; false when its page map doesn't read. With
// added, the kB each mapping (path, or [heap], [anon]...) added that the set didn't hold.
bool addResidentPages(qint64 pid, PageSet* set, QMap<QString, qint64>* added)
{
    constexpr quint64 kPresent = 1ull << 63;
    constexpr quint64 kFilePage = 1ull << 61;
    constexpr quint64 kFrameMask = (1ull << 55) - 1;
    const qint64 pageSize = ::sysconf(_SC_PAGESIZE);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QFile pagemap(QStringLiteral("/proc/%1/pagemap").arg(pid));
    if (!maps.open(QIODevice::ReadOnly) || !pagemap.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // start-end perms offset dev inode [path]
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5 || f[0].startsWith("ffffffffff600000")) // the vsyscall page has no entries
            continue;
        const QList<QByteArray> range = f[0].split('-');
        const quint64 start = range.value(0).toULongLong(nullptr, 16);
        const quint64 end = range.value(1).toULongLong(nullptr, 16);
        const quint64 fileOffset = f[2].toULongLong(nullptr, 16);
        const QByteArray file = f[4] == "0" ? QByteArray() : f[3] + ':' + f[4];
        const quint64 pages = (end - start) / quint64(pageSize);
        std::vector<quint64> entries(pages);
        const qint64 bytes = qint64(pages * sizeof(quint64));
        if (!pagemap.seek(qint64(start / quint64(pageSize) * sizeof(quint64))) ||
            pagemap.read(reinterpret_cast<char*>(entries.data()), bytes) != bytes)
            return false;
        const qint64 before = set->kb();
        for (quint64 i = 0; i < pages; ++i) {
            const quint64 e = entries[i];
            if (!(e & kPresent))
                continue;
            if (const quint64 frame = e & kFrameMask)
                set->frames.insert(frame);
            else if ((e & kFilePage) && !file.isEmpty())
                set->filePages.insert({file, fileOffset / quint64(pageSize) + i});
            else
                ++set->ownPages;
        }
        if (added)
            (*added)[f.size() >= 6 ? QString::fromUtf8(f.mid(5).join(' ')) : QStringLiteral("[anon]")] += set->kb() - before;
    }
    return true;
}

constexpr int kDetailRows = 25;

void printLargest(const QMap<QString, qint64>& kbByMapping, const char* title)
{
    QList<std::pair<qint64, QString>> rows;
    for (auto it = kbByMapping.begin(); it != kbByMapping.end(); ++it)
        rows.append({it.value(), it.key()});
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::fprintf(stderr, "-- %s (kB)\n", title);
    const int count = std::max(kDetailRows, qEnvironmentVariableIntValue("KR_STARTUP_DETAIL"));
    for (int i = 0; i < rows.size() && i < count; ++i)
        std::fprintf(stderr, "%8lld  %s\n", rows[i].first, qPrintable(rows[i].second));
}

// One start of the helper; false with the state skipped when something failed.
bool startOnce(benchmark::State& state, const QString& storeFile, bool openPopover, QMap<QString, Mapping>* maps, qint64* rssKb,
               qint64* pidOut, double* toItem, qint64* agentKb, qint64* pssKb, qint64* agentPssKb, qint64* pairKb,
               QMap<QString, qint64>* agentAdded)
{
    Desktop& d = desktop();
    kr::test::FakeTrayHost tray;
    if (const QString why = tray.start(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return false;
    }
    QTemporaryDir home;
    if (!storeFile.isEmpty()) {
        const QString folder = home.filePath(QStringLiteral("data/") + KRDefaultKeys::appContainerName());
        QDir().mkpath(folder);
        QFile::copy(storeFile, QDir(folder).filePath(kStoreFileName));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    QDBusConnection bus = d.bus.connect();
    QProcess helper;
    helper.setProcessEnvironment(env);
    // Its output goes to a file: a pipe nobody reads while the figures settle would stall it.
    const QString logFile = home.filePath(QStringLiteral("helper.log"));
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.setStandardOutputFile(logFile);
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (wrapper().isEmpty())
        helper.start(QStringLiteral(KR_HELPER_PATH), {});
    else
        helper.start(wrapper().constFirst(), wrapper().mid(1) << QStringLiteral(KR_HELPER_PATH));
    if (!helper.waitForStarted()) {
        state.SkipWithError("the helper did not start");
        return false;
    }
    const bool named = kr::test::waitFor([&] { return bus.interface()->isServiceRegistered(QString::fromLatin1(kHelperName)); }, kWaitMs);
    const double toName = double(sinceStart.nsecsElapsed()) / 1e9;
    auto fail = [&](const char* why) {
        helper.kill();
        helper.waitForFinished();
        QFile log(logFile);
        const QByteArray output = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        std::fprintf(stderr, "%s\n%s\n", why, output.constData());
        state.SkipWithError(why);
        return false;
    };
    if (!named)
        return fail("the helper never owned its bus name");
    state.SetIterationTime(toName);
    if (!tray.waitForItems(1, kWaitMs))
        return fail("the helper's status item never registered");
    *toItem = double(sinceStart.nsecsElapsed()) / 1e9;
    if (openPopover) {
        QDBusMessage activate = QDBusMessage::createMethodCall(tray.items().constFirst().sender, QStringLiteral("/StatusNotifierItem"),
                                                               QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate.setArguments({10, 10});
        if (bus.call(activate, QDBus::Block, kWaitMs).type() == QDBusMessage::ErrorMessage)
            return fail("the status item refused the click");
    }
    // Round trips through the helper's loop let the popover's fetches and the start-up blocks finish.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < kSettleMs) {
        bus.call(QDBusMessage::createMethodCall(tray.items().constFirst().sender, QStringLiteral("/StatusNotifierItem"),
                                                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
                 QDBus::Block, kWaitMs);
        QThread::msleep(100);
    }
    const qint64 pid = helper.processId();
    *rssKb = statusField(pid, "VmRSS");
    *pssKb = rollupField(pid, "Pss");
    const QList<qint64> children = childrenOf(pid);
    sizesKb(children, agentKb, agentPssKb);
    PageSet pages;
    *pairKb = -1;
    if (addResidentPages(pid, &pages, nullptr)) {
        agentAdded->clear();
        bool read = true;
        for (qint64 child : children)
            read = read && addResidentPages(child, &pages, agentAdded);
        if (read)
            *pairKb = pages.kb();
    }
    *maps = residentByMapping(pid);
    *pidOut = pid;
    ::kill(pid_t(pid), SIGTERM);
    if (!helper.waitForFinished(kWaitMs))
        return fail("the helper did not stop");
    return true;
}

void runStarts(benchmark::State& state, const QString& storeFile, bool openPopover)
{
    if (const QString why = desktop().error; !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    double rss = 0, anon = 0, file = 0, libraries = 0, item = 0, agent = 0, pss = 0, agentPss = 0, pair = 0;
    QMap<QString, Mapping> maps;
    QMap<QString, qint64> agentAdded;
    qint64 pid = 0;
    for (auto _ : state) {
        qint64 rssKb = 0, agentKb = 0, pssKb = 0, agentPssKb = 0, pairKb = 0;
        double toItem = 0;
        if (!startOnce(state, storeFile, openPopover, &maps, &rssKb, &pid, &toItem, &agentKb, &pssKb, &agentPssKb, &pairKb, &agentAdded))
            return;
        if (pairKb < 0) {
            state.SkipWithError("the page maps did not read");
            return;
        }
        pair += double(pairKb) / 1024;
        agent += double(agentKb) / 1024;
        pss += double(pssKb) / 1024;
        agentPss += double(agentPssKb) / 1024;
        item += toItem;
        qint64 anonKb = 0, fileKb = 0;
        int libs = 0;
        for (auto it = maps.begin(); it != maps.end(); ++it) {
            anonKb += it->anonKb;
            fileKb += it->rssKb - it->anonKb;
            if (it.key().contains(QLatin1String(".so")))
                ++libs;
        }
        rss += double(rssKb) / 1024;
        anon += double(anonKb) / 1024;
        file += double(fileKb) / 1024;
        libraries += libs;
    }
    const double n = double(state.iterations());
    state.counters["rss_mb"] = rss / n;
    state.counters["anon_mb"] = anon / n;
    state.counters["file_mb"] = file / n;
    state.counters["libraries"] = libraries / n;
    state.counters["item_s"] = item / n;
    state.counters["agent_mb"] = agent / n;
    state.counters["pss_mb"] = pss / n;
    state.counters["agent_pss_mb"] = agentPss / n;
    state.counters["pair_mb"] = pair / n;
    if (qEnvironmentVariableIntValue("KR_STARTUP_DETAIL")) {
        QMap<QString, qint64> helperKb;
        for (auto it = maps.begin(); it != maps.end(); ++it)
            helperKb[it.key()] = it->rssKb;
        printLargest(helperKb, "the helper's largest mappings by resident size");
        printLargest(agentAdded, "the agent's largest mappings by pages the helper doesn't hold");
    }
}

void BM_HelperStart_Empty(benchmark::State& state) { runStarts(state, {}, false); }
BENCHMARK(BM_HelperStart_Empty)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);

void BM_HelperStart_10kEventsMonth(benchmark::State& state) { runStarts(state, masterStore(), true); }
BENCHMARK(BM_HelperStart_10kEventsMonth)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_desktop.reset();
    return 0;
}
