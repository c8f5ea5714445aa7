// Refreshing a subscribed calendar from a feed of 10,000 events served from memory on the
// loopback server (download, parse, compare with the stored events, write what changed), beside
// libical's parse of the same text, the stored events read and the rows the refresh leaves
// replayed with prepared statements.
#include "../../icalendar/BenchCalendars.h"

#include "icalendar/IcalPtr.h"
#include "model/KRCalCalendar.h"
#include "support/DefaultStore.h"
#include "support/ResultRows.h"
#include "sync/subscriptions/SyncOperationICSCalendarSubscription.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libical/ical.h>
#include <sqlite3.h>


namespace {

using Op = SyncOperationICSCalendarSubscription;

// Answers every request with the feed, from memory, on the main thread's event loop.
class FeedServer : public QTcpServer {
public:
    explicit FeedServer(QByteArray body) : m_body(std::move(body))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request[socket] += socket->readAll();
                    if (!m_request[socket].contains("\r\n\r\n"))
                        return;
                    m_request.remove(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/calendar\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_body;
    QHash<QTcpSocket*, QByteArray> m_request;
};

// Runs one refresh to its end in the main event loop (where the download and the merge run),
// which sleeps between events as the helper's does rather than spinning beside the refresh.
bool runRefresh(const std::function<std::shared_ptr<Op>(Op::CompletionBlock)>& start)
{
    QEventLoop loop;
    auto op = start([&loop](const QVariantMap&) { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    loop.exec();
    return !op->syncError().has_value();
}

// The default store with the feed subscribed once, shared by the refresh and its replayed rows;
// `error` says why there is none.
struct Subscribed {
    QString path = kr::bench::defaultStoreFile();
    QDir dir = QFileInfo(path).dir();
    FeedServer server{calendar10k()};
    QUrl address;
    std::shared_ptr<KRCalCalendar> calendar;
    QString error;

    Subscribed()
    {
        if (!server.listen(QHostAddress::LocalHost)) {
            error = QStringLiteral("no loopback server");
            return;
        }
        address = QUrl(QStringLiteral("http://127.0.0.1:%1/bench.ics").arg(server.serverPort()));
        if (!runRefresh([&](Op::CompletionBlock block) { return Op::refreshICSCalendarFromURL(address, block); })) {
            error = QStringLiteral("subscription failed");
            return;
        }
        auto* store = KRCalCalendarStore::defaultCalendarStore();
        store->processPending();
        const auto calendars = store->fetchObjects<KRCalCalendar>(QStringLiteral("notes == %@"), {address.toString()});
        if (calendars.empty())
            error = QStringLiteral("no subscribed calendar");
        else
            calendar = calendars.front();
    }
    bool refresh()
    {
        return runRefresh([&](Op::CompletionBlock block) { return Op::refreshCalendar(calendar, block); });
    }
};

// Never destroyed: its server and the default store outlive the application object otherwise.
Subscribed& subscribed()
{
    static Subscribed* s = new Subscribed;
    return *s;
}

void BM_RefreshSubscription10k(benchmark::State& state)
{
    Subscribed& s = subscribed();
    if (!s.error.isEmpty()) {
        state.SkipWithError(s.error.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        if (!s.refresh())
            state.SkipWithError("refresh failed");
    }
}
// Two refreshes of the same calendar object after the subscription: each replaces the events the
// one before it merged into the main context.
BENCHMARK(BM_RefreshSubscription10k)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime();

// A consistent copy of a store file another connection has open (WAL and all).
bool snapshot(const QString& from, const QString& to, QString* error)
{
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(to + suffix);
    kr::bench::PlainConnection source(from, SQLITE_OPEN_READONLY, error);
    kr::bench::PlainConnection target(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!source.db() || !target.db())
        return false;
    sqlite3_backup* backup = sqlite3_backup_init(target.db(), "main", source.db(), "main");
    const bool copied = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    sqlite3_backup_finish(backup);
    if (!copied)
        *error = QStringLiteral("cannot copy %1: %2").arg(from, QString::fromUtf8(sqlite3_errmsg(target.db())));
    return copied;
}

// The refresh's work in plain form, kept out of line for callgrind's --toggle-collect: libical's
// parse of the feed, the calendar's stored events read by its index (uid and digest, as the
// refresh compares them), then the rows the refresh leaves replayed in one transaction.
[[gnu::noinline]] bool parseReadAndReplay(kr::bench::PlainConnection& plain, sqlite3_stmt* stored, const kr::bench::RowChanges& changes,
                                          QString* error)
{
    ical::ComponentPtr root(icalparser_parse_string(calendar10k().constData()));
    int events = 0;
    for (icalcomponent* e = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT))
        ++events;
    QHash<QByteArray, QByteArray> digests;
    digests.reserve(events);
    while (sqlite3_step(stored) == SQLITE_ROW)
        digests.insert(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stored, 0)), sqlite3_column_bytes(stored, 0)),
                       QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stored, 1)), sqlite3_column_bytes(stored, 1)));
    sqlite3_reset(stored);
    if (events != 10000 || digests.size() != events) {
        *error = QStringLiteral("%1 events parsed, %2 stored").arg(events).arg(digests.size());
        return false;
    }
    return kr::bench::replayInOneTransaction(plain, changes, error);
}

// The same refresh in plain form: the file before and after one refresh of the subscribed
// calendar gives the rows it leaves (none for an unchanged feed); each iteration parses the feed
// with libical, reads the calendar's events and replays those rows on a fresh copy of the file
// before, set up as the store's writer. The download is the project's side's alone.
void BM_RefreshSubscription10k_libicalReplayedRows(benchmark::State& state)
{
    Subscribed& s = subscribed();
    QString error = s.error;
    const QString before = s.dir.filePath(QStringLiteral("before.sqlite"));
    const QString after = s.dir.filePath(QStringLiteral("after.sqlite"));
    const QString copy = s.dir.filePath(QStringLiteral("replayed.sqlite"));
    std::optional<kr::bench::RowChanges> changes;
    if (error.isEmpty() && snapshot(s.path, before, &error)) {
        if (!s.refresh())
            error = QStringLiteral("refresh failed");
        else if (snapshot(s.path, after, &error))
            changes = kr::bench::RowChanges::between(before, after, &error);
    }
    if (!changes) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    std::fprintf(stderr, "refresh: the rows it leaves (+ inserted, ~ updated, - deleted)\n%s", changes->summary().constData());
    bool checked = false;
    for (auto _ : state) {
        state.PauseTiming();
        bool written = snapshot(before, copy, &error);
        {
            kr::bench::PlainConnection plain(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, &error, kr::bench::kStoreFileLayer);
            sqlite3_stmt* stored = nullptr;
            written = written && plain.db() && kr::bench::setUpAsStoreWriter(plain, &error)
                && sqlite3_prepare_v2(plain.db(), "SELECT ZMEETINGUID, ZFEEDDIGEST FROM ZKRCALEVENT WHERE ZCALENDAR = ?", -1, &stored, nullptr) == SQLITE_OK;
            if (written) {
                sqlite3_bind_int64(stored, 1, s.calendar->objectID().primaryKey());
                state.ResumeTiming();
                written = parseReadAndReplay(plain, stored, *changes, &error);
                state.PauseTiming();
            } else if (plain.db() && error.isEmpty()) {
                error = plain.failure("SELECT ZMEETINGUID");
            }
            sqlite3_finalize(stored);
        }
        if (written)
            written = kr::bench::replayMatchesOnce(after, copy, "refreshed", &checked, &error);
        if (!written) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RefreshSubscription10k_libicalReplayedRows)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

double seconds(icalproperty* p, icaltimetype (*get)(const icalproperty*))
{
    return p ? double(icaltime_as_timet(get(p))) : 0.0;
}

// The former baseline, a floor rather than the same work: libical's parse, then every event
// inserted again into a bare table of a few columns.
void BM_RefreshSubscription10k_PlainNarrow(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = QDir(dir.path()).filePath(QStringLiteral("raw.sqlite")).toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open(path.constData(), &db);
    sqlite3_exec(db, "CREATE TABLE events(calendar INTEGER, uid TEXT, title TEXT, start REAL, end REAL, location TEXT, notes TEXT)",
                 nullptr, nullptr, nullptr);
    const QByteArray& text = calendar10k();
    for (auto _ : state) {
        ical::ComponentPtr root(icalparser_parse_string(text.constData()));
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "DELETE FROM events WHERE calendar = 1", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO events VALUES(1, ?, ?, ?, ?, ?, ?)", -1, &st, nullptr);
        int rows = 0;
        for (icalcomponent* e = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT); e;
             e = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT)) {
            sqlite3_bind_text(st, 1, icalcomponent_get_uid(e), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, icalcomponent_get_summary(e), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(st, 3, seconds(icalcomponent_get_first_property(e, ICAL_DTSTART_PROPERTY), icalproperty_get_dtstart));
            sqlite3_bind_double(st, 4, seconds(icalcomponent_get_first_property(e, ICAL_DTEND_PROPERTY), icalproperty_get_dtend));
            sqlite3_bind_text(st, 5, icalcomponent_get_location(e), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 6, icalcomponent_get_description(e), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
            ++rows;
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rows != 10000)
            state.SkipWithError("rows not written");
    }
    sqlite3_close(db);
}
BENCHMARK(BM_RefreshSubscription10k_PlainNarrow)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

} // namespace
