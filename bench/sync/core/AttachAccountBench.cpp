// Attaching a new account to a store of 10k events, each with an alarm and an attendee: one sync
// record per object, with the intermediate saves of the batch counter and the final save, beside
// the rows it leaves replayed with prepared SQLite statements in one transaction.
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "support/BenchMain.h"
#include "support/ResultRows.h"
#include "support/StoreCopies.h"

#include <sqlite3.h>

using namespace objectstore;

namespace {
constexpr int kEvents = 10000;
constexpr double kBase = 757382400.0; // 2025-01-01

struct Fixture {
    ObjectID calendarID;
    int objects = 0; // records one attach makes
    kr::bench::MasterStore master{[this](KRCalCalendarStore& store) {
        auto calendar = store.insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        calendar->setType(QStringLiteral("CalCalendarTypeLocal"));
        for (int i = 0; i < kEvents; ++i) {
            auto ev = store.insertNewObjectOfType<KRCalEvent>();
            ev->setTitle(QStringLiteral("Event %1").arg(i));
            ev->setStartTime(kBase + i * 3600.0);
            ev->setEndTime(kBase + i * 3600.0 + 1800.0);
            ev->setCalendar(calendar);
            auto alarm = store.insertNewObjectOfType<KRCalAlarm>();
            ev->addObject(alarm, QStringLiteral("alarms"));
            auto attendee = store.insertNewObjectOfType<KRCalAttendee>();
            attendee->setEmail(QStringLiteral("guest%1@example.org").arg(i));
            attendee->setEvent(ev);
        }
        store.saveChanges();
        calendarID = calendar->objectID();
        objects = 1 + 3 * kEvents;
    }};
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// A new cloud account attached to the calendar and its children, and saved; *saves gets the
// intermediate saves it made.
std::function<void()> prepareAttach(KRCalCalendarStore& store, int* saves)
{
    auto calendar = store.objectWithID(fixture().calendarID);
    const int before = KRSyncAccount::intermediateSaveCount();
    return [&store, calendar, before, saves] {
        auto account = store.insertNewObjectOfType<KRSyncAccountCloud>();
        calendar->addObject(account, QStringLiteral("syncAccounts"));
        account->addSyncInfoForCalendarsAndTheirChildren({calendar}, true);
        store.saveChanges();
        *saves = KRSyncAccount::intermediateSaveCount() - before;
    };
}

} // namespace

static void BM_AttachAccount10k(benchmark::State& state)
{
    int saves = 0;
    kr::bench::runOnFreshCopies(state, fixture().master, QStringLiteral("attach.corvanedata"),
                                [&](KRCalCalendarStore& store) { return prepareAttach(store, &saves); });
    state.counters["records"] = fixture().objects;
    state.counters["intermediateSaves"] = saves;
}
BENCHMARK(BM_AttachAccount10k)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The rows the attach leaves (the account, its records, the calendar's link), replayed with
// prepared statements in one transaction (every table, column and index of the store's file).
static void BM_AttachAccount10k_ReplayedRows(benchmark::State& state)
{
    int saves = 0;
    kr::bench::replayAppliedRows(state, fixture().master, QStringLiteral("attach-replay.corvanedata"),
                                 [&](KRCalCalendarStore& store) { return prepareAttach(store, &saves); });
}
BENCHMARK(BM_AttachAccount10k_ReplayedRows)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The former baseline, a floor rather than the same rows: the records' main columns (account,
// source, type, flags, date) inserted into a bare table.
static void BM_AttachAccount10k_PlainNarrow(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = f.master.freshCopy(QStringLiteral("raw.corvanedata"));
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; CREATE TABLE bench_sync_info (pk INTEGER PRIMARY KEY, ent INTEGER, account INTEGER, "
                     "source INTEGER, object_type TEXT, needs_sync INTEGER, pending_sync INTEGER, last_modified REAL, uid TEXT)",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();

        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO bench_sync_info (ent, account, source, object_type, needs_sync, pending_sync, last_modified, uid) "
                           "VALUES (?, 1, ?, ?, 1, 0, ?, ?)",
                           -1, &st, nullptr);
        static const char* const types[] = {"KRCalEvent", "KRCalAlarm", "KRCalAttendee"};
        for (int i = 0; i < f.objects; ++i) {
            sqlite3_bind_int(st, 1, 40 + i % 3);
            sqlite3_bind_int(st, 2, i + 1);
            sqlite3_bind_text(st, 3, types[i % 3], -1, SQLITE_STATIC);
            sqlite3_bind_double(st, 4, kBase);
            const QByteArray uid = QByteArrayLiteral("Mac_") + QByteArray::number(i);
            sqlite3_bind_text(st, 5, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["records"] = f.objects;
}
BENCHMARK(BM_AttachAccount10k_PlainNarrow)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

int main(int argc, char** argv) { return kr::bench::runBenchmarks(argc, argv); }
