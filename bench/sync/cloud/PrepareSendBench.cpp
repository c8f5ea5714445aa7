// Preparing the cloud send of 1,000 changed tasks in a store of 10k tasks: the walk over every
// kind, 40 batches of 25 (selection, records in the tasks' own form, in-flight marks, one save
// each), beside one indexed SQLite select of the same rows of the store's own file turned into
// records with the same keys and one UPDATE of their flags.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/ResultRows.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/KROnlineSendState.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace objectstore;

namespace {
constexpr int kTasks = 10000;
// The first kChanged tasks of the store are the ones marked for sync. Both benchmarks check their
// result against this number, and the walk's check also divides it by 25, so it should stay a
// multiple of 25.
constexpr int kChanged = 1000;
constexpr double kBase = 757382400.0; // 2025-01-01

// Holds the master store file in a temporary directory that lives as long as the fixture. The
// benchmarks work on copies, because preparing a send changes the flags it selects by: a second
// pass over the same file would find nothing to send.
struct Fixture {
    QTemporaryDir dir;
    QString master;

    Fixture()
    {
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
        master = QDir(dir.path()).filePath(QStringLiteral("master.corvanedata"));
        auto psc = PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, master);
        KRCalCalendarStore store(std::make_shared<ManagedObjectContext>(psc));
        auto account = store.insertNewObjectOfType<KRSyncAccountCloud>();
        auto calendar = store.insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        calendar->setType(QStringLiteral("CalCalendarTypeLocal"));
        std::vector<std::shared_ptr<KRCalTask>> tasks;
        for (int i = 0; i < kTasks; ++i) {
            auto task = store.insertNewObjectOfType<KRCalTask>();
            task->setTitle(QStringLiteral("Task %1").arg(i));
            task->setCalendar(calendar);
            tasks.push_back(task);
        }
        store.saveChanges();
        // The calendar's own record starts clear, so the walk over the kinds has only tasks to
        // send and the count of records can be compared with kChanged exactly.
        account->addSyncInfoForObject(calendar, KRNeedsSyncClear);
        // Every task gets a record, but only indexes 0 to 999 need a sync; task 1000 and the 9,000
        // from there on are the rows a selection has to pass over.
        for (int i = 0; i < kTasks; ++i)
            account->addSyncInfoForObject(tasks[size_t(i)], i < kChanged ? KRNeedsSyncSet : KRNeedsSyncClear);
        store.saveChanges();
        // The store is detached before any copy is made: freshCopy takes the main file alone, so
        // rows still sitting in a -wal file would be missing from the copies.
        psc->removePersistentStore();
    }

    // Replaces the copy an earlier pass left under the same name. QFile::copy does not overwrite
    // an existing file, so the old one has to go first, and its -wal and -shm go with it, since
    // SQLite would otherwise find a stale log beside the new file.
    QString freshCopy(const QString& from, const QString& name) const
    {
        const QString path = QDir(dir.path()).filePath(name);
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        QFile::copy(from, path);
        return path;
    }
};

Fixture& fixture()
{
    // Built on the first call and then kept: the library may enter a benchmark function several
    // times while it settles the iteration count, and the 10,000 tasks should be made only once.
    static Fixture f;
    return f;
}

} // namespace

static void BM_CloudPrepareSend1000(benchmark::State& state)
{
    auto& f = fixture();
    int batches = 0;
    qint64 records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = f.freshCopy(f.master, QStringLiteral("run.corvanedata"));
        auto psc = PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, path);
        {
            // The inner scope ends the store and the account before the file is detached below.
            // The timer is paused just before the scope closes, so their destruction is not
            // measured.
            KRCalCalendarStore store(std::make_shared<ManagedObjectContext>(psc));
            auto account = store.fetchObjects<KRSyncAccountCloud>().front();
            store.setSyncAccountsToIgnore({account});
            state.ResumeTiming();

            // One send state serves all calls of a pass, and a new one starts each pass. The
            // counters restart with it, so the check after the loop sees the last pass alone.
            KROnlineSendState send;
            batches = 0;
            records = 0;
            for (;;) {
                const KROnlineSendBatch batch = prepareNextSendBatch(send, &store, account);
                if (batch.walkEnded)
                    break;
                // A batch may come back empty without the walk having ended, so only walkEnded
                // leaves the loop and empty batches are not counted.
                if (!batch.records.isEmpty()) {
                    ++batches;
                    records += batch.records.size();
                    // Building the request body is part of the measured work; its result is handed
                    // to DoNotOptimize so that the compiler keeps it.
                    benchmark::DoNotOptimize(batch.body(send.kind->name));
                }
            }
            state.PauseTiming();
        }
        psc->removePersistentStore();
        state.ResumeTiming();
    }
    // 1000 / 25 gives 40 batches. Both numbers must match: 1,000 records in 41 batches would also
    // be reported as an error instead of a time.
    if (batches != kChanged / 25 || records != kChanged)
        state.SkipWithError("the walk did not send 40 batches of the changed tasks");
    state.counters["batches"] = batches;
}
BENCHMARK(BM_CloudPrepareSend1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// What a good engineer writes for the same send without an object layer, on the same file: a
// fresh copy of the store's own file opened as the store opens its writer (support/ResultRows.h),
// the changed task records of the account found through the record table's (account, needs
// sync) index and joined to their task rows in one prepared select, each row turned into a record
// with the same keys, and the flags of exactly those records set in one UPDATE. One pass instead
// of batches of 25: it needs no object graph to bound.
static void BM_CloudPrepareSend1000_RawSQL(benchmark::State& state)
{
    auto& f = fixture();
    qint64 records = 0;
    QString error;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = f.freshCopy(f.master, QStringLiteral("run-raw.corvanedata"));
        auto plain = std::make_unique<kr::bench::PlainConnection>(path, SQLITE_OPEN_READWRITE, &error);
        if (!plain->db() || !kr::bench::setUpAsStoreWriter(*plain, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        sqlite3* db = plain->db();
        sqlite3_stmt* select = nullptr;
        sqlite3_stmt* update = nullptr;
        // The columns are read by position below, so this order and the indexes in the loop must
        // change together: 0 is the uid, 2 the title, 3 the created date, 13 the percentage
        // complete.
        sqlite3_prepare_v2(db,
                           "SELECT s.ZUID, s.ZLASTMODIFIED, t.ZTITLE, t.ZCREATEDDATE, t.ZSTARTDATEINCLUDESTIMEINTEGER, t.ZISALLDAY,"
                           " t.ZRECURRENCETYPEINTEGER, t.ZSEQUENCE, t.ZTYPEINTEGER, t.ZACTIONINTEGER, t.ZFLAGGEDINTEGER, t.ZPRIORITYINTEGER,"
                           " t.ZSENSITIVITY, t.ZPERCENTCOMPLETE"
                           " FROM ZKRABSTRACTSYNCINFO s JOIN ZKRCALTASK t ON t.Z_PK = s.ZSOURCEOBJECT "
                           "WHERE s.ZACCOUNT = ?1 AND s.ZNEEDSSYNC = 1 AND s.ZOBJECTTYPE = 'KRCalTask' AND s.ZUID IS NOT NULL",
                           -1, &select, nullptr);
        // Repeats the select's conditions on the record table, so that the rows flagged are the
        // rows sent. It clears the very flag the select filters on, and therefore runs only after
        // the select has been read to its end.
        sqlite3_prepare_v2(db,
                           "UPDATE ZKRABSTRACTSYNCINFO SET ZNEEDSSYNC = 0, ZPENDINGSYNC = 1, Z_OPT = Z_OPT + 1 "
                           "WHERE ZACCOUNT = ?1 AND ZNEEDSSYNC = 1 AND ZOBJECTTYPE = 'KRCalTask' AND ZUID IS NOT NULL",
                           -1, &update, nullptr);
        sqlite3_stmt* account = nullptr;
        sqlite3_prepare_v2(db, "SELECT Z_PK FROM ZKRSYNCACCOUNT LIMIT 1", -1, &account, nullptr);
        // The master store has a single account, so LIMIT 1 needs no ordering. Zero stands for "no
        // row" and ends the benchmark with an error below.
        const sqlite3_int64 accountKey = sqlite3_step(account) == SQLITE_ROW ? sqlite3_column_int64(account, 0) : 0;
        sqlite3_finalize(account);
        if (!select || !update || !accountKey) {
            state.SkipWithError(sqlite3_errmsg(db));
            return;
        }
        sqlite3_bind_int64(select, 1, accountKey);
        sqlite3_bind_int64(update, 1, accountKey);
        state.ResumeTiming();

        QJsonArray rows;
        while (sqlite3_step(select) == SQLITE_ROW) {
            QJsonObject r;
            // SQLite's text pointer is valid only until the next step of the statement; fromUtf8
            // copies the bytes before that.
            r.insert(QStringLiteral("uid"), QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))));
            r.insert(QStringLiteral("lastUpdated"), KROnlineObjectTransformer::dateToJson(sqlite3_column_double(select, 1)));
            r.insert(QStringLiteral("createdDate"), KROnlineObjectTransformer::dateToJson(sqlite3_column_double(select, 3)));
            r.insert(QStringLiteral("cal"), QStringLiteral("WorkCalendarUID"));
            r.insert(QStringLiteral("title"), QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 2))));
            // Writes an integer column as a text value, so 5 becomes "5"; a NULL column reads as 0
            // and becomes "0". The keys seq and type are inserted directly instead, as JSON
            // numbers.
            auto digits = [&](const char* key, int column) { r.insert(QLatin1String(key), QString::number(sqlite3_column_int(select, column))); };
            digits("startDateHasTime", 4);
            // The all-day flag is turned round: 0 (or NULL) gives "1", a due date with a time, and
            // 1 gives "0".
            r.insert(QStringLiteral("dueDateHasTime"), sqlite3_column_int(select, 5) ? QStringLiteral("0") : QStringLiteral("1"));
            digits("recurrenceType", 6);
            r.insert(QStringLiteral("seq"), sqlite3_column_int(select, 7));
            r.insert(QStringLiteral("type"), sqlite3_column_int(select, 8));
            digits("action", 9);
            digits("flagged", 10);
            digits("priority", 11);
            digits("sensitivity", 12);
            digits("complete", 13);
            rows.append(r);
        }
        benchmark::DoNotOptimize(QJsonDocument(QJsonObject{{QStringLiteral("tasks"), rows}}).toJson(QJsonDocument::Compact));
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_step(update);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        records = rows.size();

        state.PauseTiming();
        // The statements are finalized before their connection is closed, and the connection is
        // gone before the next pass replaces the file. All of this is left out of the time.
        sqlite3_finalize(select);
        sqlite3_finalize(update);
        plain.reset();
        state.ResumeTiming();
    }
    if (records != kChanged)
        state.SkipWithError("the select did not find the changed tasks");
}
BENCHMARK(BM_CloudPrepareSend1000_RawSQL)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
