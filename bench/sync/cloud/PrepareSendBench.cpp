// Preparing the cloud send of 1,000 changed tasks in a store of 10k tasks: the walk over every
// kind, 40 batches of 25 (selection, records in the tasks' own form, in-flight marks, one save
// each), beside one indexed SQLite select of the same rows turned into records with the same
// keys and one UPDATE of their flags.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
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
constexpr int kChanged = 1000;
constexpr double kBase = 757382400.0; // 2025-01-01

struct Fixture {
    QTemporaryDir dir;
    QString master;
    QString rawMaster;

    Fixture()
    {
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
        master = QDir(dir.path()).filePath(QStringLiteral("master.corvanedata"));
        auto psc = PersistentStoreCoordinator::create(KRModel::model());
        KRCalCalendarStore::attachStoreFile(psc, master);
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
        account->addSyncInfoForObject(calendar, KRNeedsSyncClear);
        for (int i = 0; i < kTasks; ++i)
            account->addSyncInfoForObject(tasks[size_t(i)], i < kChanged ? KRNeedsSyncSet : KRNeedsSyncClear);
        store.saveChanges();
        psc->removePersistentStore();
        makeRawMaster();
    }

    // The same rows in two plain tables, indexed as a hand-written store would index them.
    void makeRawMaster()
    {
        rawMaster = QDir(dir.path()).filePath(QStringLiteral("raw.sqlite"));
        sqlite3* db = nullptr;
        sqlite3_open_v2(rawMaster.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL;"
                     "CREATE TABLE task (pk INTEGER PRIMARY KEY, title TEXT, calendar INTEGER, created_date REAL, start_has_time INTEGER,"
                     " is_all_day INTEGER, recurrence_type INTEGER, sequence INTEGER, type INTEGER, action INTEGER, flagged INTEGER,"
                     " priority INTEGER, sensitivity INTEGER, percent_complete INTEGER);"
                     "CREATE TABLE sync_info (pk INTEGER PRIMARY KEY, account INTEGER, source INTEGER, object_type TEXT, needs_sync INTEGER,"
                     " pending_sync INTEGER, last_modified REAL, uid TEXT);"
                     "CREATE INDEX sync_changed ON sync_info (needs_sync, account, object_type);",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* task = nullptr;
        sqlite3_stmt* info = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO task (pk, title, calendar, created_date, start_has_time, is_all_day, recurrence_type, sequence, type,"
                           " action, flagged, priority, sensitivity, percent_complete) VALUES (?, ?, 1, ?, 0, 1, 0, ?, 0, 0, 0, 0, 0, 0)",
                           -1, &task, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO sync_info (account, source, object_type, needs_sync, pending_sync, last_modified, uid) "
                           "VALUES (1, ?, 'KRCalTask', ?, 0, ?, ?)",
                           -1, &info, nullptr);
        for (int i = 0; i < kTasks; ++i) {
            const QByteArray title = QStringLiteral("Task %1").arg(i).toUtf8();
            sqlite3_bind_int(task, 1, i + 1);
            sqlite3_bind_text(task, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(task, 3, kBase);
            sqlite3_bind_int(task, 4, i);
            sqlite3_step(task);
            sqlite3_reset(task);
            const QByteArray uid = KRAbstractSyncInfo::generateUuidString().toUtf8();
            sqlite3_bind_int(info, 1, i + 1);
            sqlite3_bind_int(info, 2, i < kChanged ? 1 : 0);
            sqlite3_bind_double(info, 3, kBase + i);
            sqlite3_bind_text(info, 4, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
            sqlite3_step(info);
            sqlite3_reset(info);
        }
        sqlite3_finalize(task);
        sqlite3_finalize(info);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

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
        KRCalCalendarStore::attachStoreFile(psc, path);
        {
            KRCalCalendarStore store(std::make_shared<ManagedObjectContext>(psc));
            auto account = store.fetchObjects<KRSyncAccountCloud>().front();
            store.setSyncAccountsToIgnore({account});
            state.ResumeTiming();

            KROnlineSendState send;
            batches = 0;
            records = 0;
            for (;;) {
                const KROnlineSendBatch batch = prepareNextSendBatch(send, &store, account);
                if (batch.walkEnded)
                    break;
                if (!batch.records.isEmpty()) {
                    ++batches;
                    records += batch.records.size();
                    benchmark::DoNotOptimize(batch.body(send.kind->name));
                }
            }
            state.PauseTiming();
        }
        psc->removePersistentStore();
        state.ResumeTiming();
    }
    if (batches != kChanged / 25 || records != kChanged)
        state.SkipWithError("the walk did not send 40 batches of the changed tasks");
    state.counters["batches"] = batches;
}
BENCHMARK(BM_CloudPrepareSend1000)->Unit(benchmark::kMillisecond);

static void BM_CloudPrepareSend1000_RawSQL(benchmark::State& state)
{
    auto& f = fixture();
    qint64 records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = f.freshCopy(f.rawMaster, QStringLiteral("run.sqlite"));
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        state.ResumeTiming();

        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT s.uid, s.last_modified, t.title, t.created_date, t.start_has_time, t.is_all_day, t.recurrence_type,"
                           " t.sequence, t.type, t.action, t.flagged, t.priority, t.sensitivity, t.percent_complete"
                           " FROM sync_info s JOIN task t ON t.pk = s.source "
                           "WHERE s.needs_sync = 1 AND s.account = 1 AND s.object_type = 'KRCalTask' AND s.uid IS NOT NULL",
                           -1, &select, nullptr);
        QJsonArray rows;
        while (sqlite3_step(select) == SQLITE_ROW) {
            QJsonObject r;
            r.insert(QStringLiteral("uid"), QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))));
            r.insert(QStringLiteral("lastUpdated"), KROnlineObjectTransformer::dateToJson(sqlite3_column_double(select, 1)));
            r.insert(QStringLiteral("createdDate"), KROnlineObjectTransformer::dateToJson(sqlite3_column_double(select, 3)));
            r.insert(QStringLiteral("cal"), QStringLiteral("WorkCalendarUID"));
            r.insert(QStringLiteral("title"), QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 2))));
            auto digits = [&](const char* key, int column) { r.insert(QLatin1String(key), QString::number(sqlite3_column_int(select, column))); };
            digits("startDateHasTime", 4);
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
        sqlite3_finalize(select);
        benchmark::DoNotOptimize(QJsonDocument(QJsonObject{{QStringLiteral("tasks"), rows}}).toJson(QJsonDocument::Compact));
        sqlite3_exec(db,
                     "UPDATE sync_info SET needs_sync = 0, pending_sync = 1 "
                     "WHERE needs_sync = 1 AND account = 1 AND object_type = 'KRCalTask' AND uid IS NOT NULL",
                     nullptr, nullptr, nullptr);
        records = rows.size();

        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    if (records != kChanged)
        state.SkipWithError("the select did not find the changed tasks");
}
BENCHMARK(BM_CloudPrepareSend1000_RawSQL)->Unit(benchmark::kMillisecond);
