// Refreshing a subscribed calendar from a feed of 10,000 events served from memory on the
// loopback server (download, parse, replace the events in one save), beside libical's parse of
// the same text with the same rows written by prepared SQLite inserts in one transaction.
#include "../../icalendar/BenchCalendars.h"

#include "icalendar/IcalPtr.h"
#include "model/KRCalCalendar.h"
#include "store/KRCalCalendarStore.h"
#include "sync/subscriptions/SyncOperationICSCalendarSubscription.h"

#include <QCoreApplication>
#include <QDir>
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

void BM_RefreshSubscription10k(benchmark::State& state)
{
    static QTemporaryDir dir;
    static const bool storeSet = [] {
        KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("subscriptions.corvanedata")));
        return true;
    }();
    (void)storeSet;
    FeedServer server(calendar10k());
    if (!server.listen(QHostAddress::LocalHost)) {
        state.SkipWithError("no loopback server");
        return;
    }
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/bench.ics").arg(server.serverPort()));
    if (!runRefresh([&](Op::CompletionBlock block) { return Op::refreshICSCalendarFromURL(address, block); })) {
        state.SkipWithError("subscription failed");
        return;
    }
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    store->processPending();
    const auto calendars = store->fetchObjects<KRCalCalendar>(QStringLiteral("notes == %@"), {address.toString()});
    if (calendars.empty()) {
        state.SkipWithError("no subscribed calendar");
        return;
    }
    for (auto _ : state) {
        if (!runRefresh([&](Op::CompletionBlock block) { return Op::refreshCalendar(calendars.front(), block); }))
            state.SkipWithError("refresh failed");
    }
}
// Two refreshes of the same calendar object after the subscription: each replaces the events the
// one before it merged into the main context.
BENCHMARK(BM_RefreshSubscription10k)->Unit(benchmark::kMillisecond)->Iterations(2);

double seconds(icalproperty* p, icaltimetype (*get)(const icalproperty*))
{
    return p ? double(icaltime_as_timet(get(p))) : 0.0;
}

void BM_RefreshSubscription10k_libicalRawSQL(benchmark::State& state)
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
BENCHMARK(BM_RefreshSubscription10k_libicalRawSQL)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
