// Refreshes one subscribed calendar many times in a row, as the helper does, while threads of
// its own keep the cores busy: feeds that change, server errors, bodies cut short and busy
// answers waited out, each download on the feed thread and each save merged on the main thread.
// After every refresh the store file, read with plain SQLite, must hold exactly the events of the
// last feed that was read whole; a refresh that hangs, a crash or a difference fails the run.
//
//   subscriptions_stress [--refreshes N] [--burners N] [--events N]
//
// --burners 0 (the default) runs without extra load; the issue's reading used twice the number
// of cores. Everything the run writes (store, settings) stays in a temporary folder of its own.
#include "model/KRCalCalendar.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/ProgramEnd.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "sync/subscriptions/SyncOperationICSCalendarSubscription.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Op = SyncOperationICSCalendarSubscription;

constexpr int kRefreshLimitMs = 120000; // a refresh that takes longer counts as hung

struct Options {
    int refreshes = 200;
    int burners = 0;
    int events = 40;
};

Options parse(const QStringList& args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int value = args[i + 1].toInt();
        if (args[i] == QLatin1String("--refreshes"))
            o.refreshes = value;
        else if (args[i] == QLatin1String("--burners"))
            o.burners = value;
        else if (args[i] == QLatin1String("--events"))
            o.events = value;
    }
    return o;
}

// A feed of `count` events whose titles start with `prefix`; feeds of one size share their UIDs
// but the last fifth, so a refresh updates some events in place, deletes some and adds some.
QByteArray feed(const QString& prefix, int count, QStringList* titles)
{
    QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//stress//EN\r\nX-WR-CALNAME:Stress\r\n";
    for (int i = 0; i < count; ++i) {
        const bool own = i >= count - count / 5;
        const QString uid = own ? QStringLiteral("%1-%2@stress").arg(prefix).arg(i) : QStringLiteral("shared-%1@stress").arg(i);
        const QString title = QStringLiteral("%1 %2").arg(prefix).arg(i);
        titles->append(title);
        text += QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:202701%2T090000Z\r\n"
                               "DTEND:202701%2T100000Z\r\nSUMMARY:%3\r\n")
                    .arg(uid)
                    .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                    .arg(title)
                    .toUtf8();
        if (i % 7 == 0)
            text += "RRULE:FREQ=WEEKLY;COUNT=10\r\n";
        text += "END:VEVENT\r\n";
    }
    text += "END:VCALENDAR\r\n";
    titles->sort();
    return text;
}

// Answers requests on a thread of its own with the answers queued for them, one each.
class FeedServer : public QTcpServer {
public:
    void queue(std::vector<QByteArray> answers)
    {
        std::lock_guard lock(m_mutex);
        m_answers.insert(m_answers.end(), answers.begin(), answers.end());
    }
    int requests() const { return m_requests.load(); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray& head = m_heads[socket];
            head += socket->readAll();
            if (!head.contains("\r\n\r\n"))
                return;
            m_heads.remove(socket);
            ++m_requests;
            QByteArray answer;
            {
                std::lock_guard lock(m_mutex);
                if (!m_answers.empty()) {
                    answer = std::move(m_answers.front());
                    m_answers.pop_front();
                }
            }
            if (answer.isEmpty())
                answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            socket->write(answer);
            socket->disconnectFromHost();
        });
    }

private:
    std::mutex m_mutex;
    std::deque<QByteArray> m_answers; // guarded by m_mutex
    std::atomic<int> m_requests{0};
    QHash<QTcpSocket*, QByteArray> m_heads; // the server's thread only
};

QByteArray answer(int status, const QByteArray& body, const QByteArray& extraHeaders = {}, qint64 contentLength = -1)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: text/calendar\r\nConnection: close\r\n" + extraHeaders +
           "Content-Length: " + QByteArray::number(contentLength >= 0 ? contentLength : body.size()) + "\r\n\r\n" + body;
}

// The titles of the calendar's events in the store file, by plain SQLite (what a crash would
// leave), sorted; the calendar is the only subscribed one.
QStringList storedTitles(const QString& file, QString* error)
{
    sqlite3* db = nullptr;
    QStringList titles;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("open: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return titles;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    const char* sql = "select e.ZTITLE from ZKRCALEVENT e join ZKRCALCALENDAR c on e.ZCALENDAR = c.Z_PK "
                      "where c.ZTYPE = 'CalCalendarTypeSubscription' and e.Z_ENT = (select Z_ENT from Z_PRIMARYKEY where Z_NAME = 'KRCalEvent')";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("query: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    } else {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            titles << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        if (rc != SQLITE_DONE)
            *error = QStringLiteral("read: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    titles.sort();
    return titles;
}

// Runs one refresh to its end in the main event loop, as the helper's loop would.
std::shared_ptr<Op> runRefresh(const std::function<std::shared_ptr<Op>(Op::CompletionBlock)>& start, bool* hung)
{
    QEventLoop loop;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto op = start([&loop, done](const QVariantMap&) {
        *done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(kRefreshLimitMs, &loop, &QEventLoop::quit);
    if (!done->load())
        loop.exec();
    *hung = !done->load();
    return op;
}

struct Burners {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    explicit Burners(int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                volatile double x = 1.0;
                while (!stop.load(std::memory_order_relaxed))
                    for (int k = 0; k < 100000; ++k)
                        x = x * 1.0000001 + 0.5;
            });
    }
    ~Burners()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }
};

enum class Kind { FeedA, FeedB, ServerError, CutBody, BusyThenB };

} // namespace

int main(int argc, char** argv)
{
    // Settings and the store go to a folder of the run's own, whoever starts it.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "stress: no temporary folder\n");
        return 1;
    }
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString path = QDir(home.path()).filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    }
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    const QString storeFile = QDir(home.path()).filePath(QStringLiteral("stress.corvanedata"));
    calstore::TEST_setStorePathOverride(storeFile);
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();

    QStringList titlesA, titlesB;
    const QByteArray feedA = feed(QStringLiteral("A"), options.events, &titlesA);
    const QByteArray feedB = feed(QStringLiteral("B"), options.events, &titlesB);

    QThread serverThread;
    serverThread.setObjectName(QStringLiteral("stress feed server"));
    auto* server = new FeedServer;
    server->moveToThread(&serverThread);
    QObject::connect(&serverThread, &QThread::finished, server, &QObject::deleteLater);
    serverThread.start();
    const auto stopServer = qScopeGuard([&serverThread] {
        serverThread.quit();
        serverThread.wait();
    });
    quint16 port = 0;
    QMetaObject::invokeMethod(server, [server, &port] {
        if (server->listen(QHostAddress::LocalHost))
            port = server->serverPort();
    }, Qt::BlockingQueuedConnection);
    if (!port) {
        std::fprintf(stderr, "stress: the feed server can't listen\n");
        return 1;
    }
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/feed.ics").arg(port));

    Burners burners(options.burners);
    std::printf("stress: %d refreshes of %d events, %d burner threads on %d cores\n", options.refreshes, options.events, options.burners,
                QThread::idealThreadCount());
    QElapsedTimer wall;
    wall.start();
    int failures = 0;
    auto fail = [&](int refresh, const QString& what) {
        ++failures;
        std::printf("refresh %d: %s\n", refresh, qPrintable(what));
    };

    // The subscription, then refreshes in a fixed cycle of answers.
    server->queue({answer(200, feedA)});
    bool hung = false;
    runRefresh([&](Op::CompletionBlock block) { return Op::refreshICSCalendarFromURL(address, std::move(block)); }, &hung);
    QStringList expected = titlesA;
    std::shared_ptr<KRCalCalendar> calendar;
    for (int tries = 0; !calendar && tries < 1000; ++tries) {
        store->processPending();
        const auto found = store->fetchObjects<KRCalCalendar>(QStringLiteral("type == %@"), {KRCalCalendarTypeSubscription});
        if (!found.empty())
            calendar = found.front();
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (hung || !calendar) {
        std::printf("stress: the subscription failed%s\n", hung ? " (hung)" : "");
        return 1;
    }

    const Kind cycle[] = {Kind::FeedB, Kind::ServerError, Kind::FeedA, Kind::CutBody, Kind::BusyThenB, Kind::FeedA};
    int succeeded = 0, failedAsMeant = 0;
    for (int i = 0; i < options.refreshes; ++i) {
        const Kind kind = cycle[size_t(i) % std::size(cycle)];
        bool meantToFail = false;
        switch (kind) {
        case Kind::FeedA: server->queue({answer(200, feedA)}); expected = titlesA; break;
        case Kind::FeedB: server->queue({answer(200, feedB)}); expected = titlesB; break;
        case Kind::ServerError: server->queue({answer(500, "down")}); meantToFail = true; break;
        case Kind::CutBody: server->queue({answer(200, feedB.left(feedB.size() / 2), {}, feedB.size())}); meantToFail = true; break;
        case Kind::BusyThenB:
            server->queue({answer(503, {}, "Retry-After: 1\r\n"), answer(200, feedB)});
            expected = titlesB;
            break;
        }
        const auto op = runRefresh([&](Op::CompletionBlock block) { return Op::refreshCalendar(calendar, std::move(block)); }, &hung);
        if (hung) {
            fail(i, QStringLiteral("hung"));
            break;
        }
        const auto error = op->syncError();
        if (meantToFail != error.has_value())
            fail(i, error ? QStringLiteral("failed: %1 %2 %3").arg(error->domain).arg(error->code).arg(error->message())
                          : QStringLiteral("succeeded where the answer was bad"));
        (error ? failedAsMeant : succeeded) += 1;
        QString readError;
        const QStringList stored = storedTitles(storeFile, &readError);
        if (!readError.isEmpty())
            fail(i, QStringLiteral("the store file can't be read: %1").arg(readError));
        else if (stored != expected)
            fail(i, QStringLiteral("the calendar holds %1 events, %2 expected; first difference: %3")
                        .arg(stored.size())
                        .arg(expected.size())
                        .arg([&] {
                            for (qsizetype k = 0; k < std::min(stored.size(), expected.size()); ++k)
                                if (stored[k] != expected[k])
                                    return stored[k] + QStringLiteral(" / ") + expected[k];
                            return QStringLiteral("(lengths)");
                        }()));
        if (failures > 10)
            break;
    }
    std::printf("stress: %d read, %d refused as meant, %d failures, %d requests, %.1f s\n", succeeded, failedAsMeant, failures,
                server->requests(), double(wall.elapsed()) / 1000.0);

    // The helper's own end: queues idle, the store closed, service threads joined.
    calendar.reset();
    QStringList busy;
    if (!platform::dispatch::waitUntilQueuesAreIdle(60, &busy))
        std::printf("stress: queues still busy at the end: %s\n", qPrintable(busy.join(QStringLiteral(", "))));
    if (KRCalCalendarStore::persistentStoreIsOpen())
        KRCalCalendarStore::closePersistentStore();
    platform::dispatch::endProgramThreads();
    return failures == 0 ? 0 : 1;
}
