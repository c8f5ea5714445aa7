#pragma once
// The plain-SQL side of the apply-page benchmarks: a fresh copy of the master store file opened
// with SQLite, the benchmark's own tables beside the store's, seeded with the items the store
// holds, and prepared statements finalized with the connection.
//
// Threads: the benchmark's own thread.
#include "support/StoreCopies.h"

#include <sqlite3.h>

#include <vector>

namespace kr::bench {

class PlainDB {
public:
    // `schema` creates the item tables; "bench_sync_info" (source, uid, etag, last_modified,
    // needs_sync) is made here.
    PlainDB(const QString& path, const char* schema)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        exec("PRAGMA journal_mode=WAL;");
        exec(schema);
        exec("CREATE TABLE bench_sync_info (pk INTEGER PRIMARY KEY, source INTEGER, uid TEXT UNIQUE, etag TEXT, last_modified REAL, "
             "needs_sync INTEGER);");
    }
    ~PlainDB()
    {
        for (sqlite3_stmt* st : m_statements)
            sqlite3_finalize(st);
        sqlite3_close(m_db);
    }
    PlainDB(const PlainDB&) = delete;
    PlainDB& operator=(const PlainDB&) = delete;

    sqlite3* db() const { return m_db; }
    void exec(const char* sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
        m_statements.push_back(st);
        return st;
    }
    // Rows 1...count of `table` (its "title" set) with one record each, uid `uidFor(i)` for row i + 1.
    void seed(const char* table, int count, const std::function<QByteArray(int)>& uidFor)
    {
        exec("BEGIN");
        sqlite3_stmt* item = prepare((QByteArrayLiteral("INSERT INTO ") + table + " (pk, title) VALUES (?, 'Item')").constData());
        sqlite3_stmt* record = prepare("INSERT INTO bench_sync_info (source, uid, needs_sync) VALUES (?, ?, 0)");
        for (int i = 0; i < count; ++i) {
            sqlite3_bind_int64(item, 1, i + 1);
            sqlite3_step(item);
            sqlite3_reset(item);
            const QByteArray uid = uidFor(i);
            sqlite3_bind_int64(record, 1, i + 1);
            sqlite3_bind_text(record, 2, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
            sqlite3_step(record);
            sqlite3_reset(record);
        }
        exec("COMMIT");
    }
    // The item row of a record's uid; 0 when there is none.
    sqlite3_int64 findSource(const QByteArray& uid)
    {
        if (!m_find)
            m_find = prepare("SELECT source FROM bench_sync_info WHERE uid = ?");
        sqlite3_bind_text(m_find, 1, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
        sqlite3_int64 pk = 0;
        if (sqlite3_step(m_find) == SQLITE_ROW)
            pk = sqlite3_column_int64(m_find, 0);
        sqlite3_reset(m_find);
        return pk;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_find = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

// `timed` in one transaction: the timed part of runOnFreshDatabases, kept out of line so that
// callgrind's --toggle-collect can name it.
[[gnu::noinline]] inline void writeInOneTransaction(PlainDB& plain, const std::function<void(PlainDB&)>& timed)
{
    plain.exec("BEGIN");
    timed(plain);
    plain.exec("COMMIT");
}

// Per iteration: a fresh copy opened as a PlainDB and `setUp` run on it, untimed; then `timed` in
// one transaction. Closing is not timed. Reports TimedUsage's counters.
inline void runOnFreshDatabases(benchmark::State& state, const MasterStore& master, const QString& name, const char* schema,
                                const std::function<void(PlainDB&)>& setUp, const std::function<void(PlainDB&)>& timed)
{
    TimedUsage usage;
    for (auto _ : state) {
        state.PauseTiming();
        {
            PlainDB plain(master.freshCopy(name), schema);
            setUp(plain);
            usage.start();
            state.ResumeTiming();
            writeInOneTransaction(plain, timed);
            state.PauseTiming();
            usage.stop();
        }
        state.ResumeTiming();
    }
    usage.report(state);
}

} // namespace kr::bench
