#pragma once
// The plain side of an apply-page benchmark that writes exactly the rows the apply leaves.
//
// Untimed, the page is applied once through the store on a fresh copy of the master, and that
// file is diffed against the master table by table (every table of the file; rows by rowid, or
// by primary key in tables without one) into row changes: inserted rows with every column,
// updated rows with the columns whose value changed, deleted rows. Timed, another fresh copy
// opened with plain SQLite, set up as the store sets up its writer, gets those changes in one
// transaction: one prepared INSERT and one DELETE per table, one UPDATE per table and set of
// changed columns, values bound (no SQL text made per row). After the first iteration the
// replayed file is diffed against the applied one, and any difference fails the benchmark: the
// baseline proves it wrote the same rows.
//
// Threads: the benchmark's own thread.
#include "support/StoreCopies.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace kr::bench {

// One value as SQLite holds it; ordered (type first) so that it can key rows.
struct StoredValue {
    int type = SQLITE_NULL;
    sqlite3_int64 integer = 0;
    double real = 0;
    QByteArray bytes; // text (UTF-8) or blob

    static StoredValue fromColumn(sqlite3_stmt* st, int column)
    {
        StoredValue v;
        v.type = sqlite3_column_type(st, column);
        switch (v.type) {
        case SQLITE_INTEGER:
            v.integer = sqlite3_column_int64(st, column);
            break;
        case SQLITE_FLOAT:
            v.real = sqlite3_column_double(st, column);
            break;
        case SQLITE_TEXT:
            v.bytes = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, column)), sqlite3_column_bytes(st, column));
            break;
        case SQLITE_BLOB:
            v.bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, column)), sqlite3_column_bytes(st, column));
            break;
        default:
            break;
        }
        return v;
    }
    // Bound without a copy: the value outlives the statement's step.
    int bind(sqlite3_stmt* st, int parameter) const
    {
        switch (type) {
        case SQLITE_INTEGER:
            return sqlite3_bind_int64(st, parameter, integer);
        case SQLITE_FLOAT:
            return sqlite3_bind_double(st, parameter, real);
        case SQLITE_TEXT:
            return sqlite3_bind_text(st, parameter, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
        case SQLITE_BLOB:
            return sqlite3_bind_blob(st, parameter, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
        default:
            return sqlite3_bind_null(st, parameter);
        }
    }
    // The same stored bits: a real compares by its bytes, so that -0.0 and NaN count too.
    bool operator==(const StoredValue& o) const
    {
        return type == o.type && integer == o.integer && std::memcmp(&real, &o.real, sizeof real) == 0 && bytes == o.bytes;
    }
    bool operator<(const StoredValue& o) const
    {
        if (type != o.type)
            return type < o.type;
        if (integer != o.integer)
            return integer < o.integer;
        if (std::memcmp(&real, &o.real, sizeof real) != 0)
            return real < o.real;
        return bytes < o.bytes;
    }
};

using StoredRow = std::vector<StoredValue>;

// A SQLite connection of the benchmark's own, closed with it.
class PlainConnection {
public:
    // `vfs`: a registered file layer's name; null for SQLite's default.
    PlainConnection(const QString& path, int flags, QString* error, const char* vfs = nullptr)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, vfs) != SQLITE_OK) {
            *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(m_db)));
            sqlite3_close_v2(m_db);
            m_db = nullptr;
        }
    }
    ~PlainConnection() { sqlite3_close_v2(m_db); }
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    sqlite3* db() const { return m_db; }
    bool exec(const QByteArray& sql, QString* error)
    {
        if (sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        *error = failure(sql);
        return false;
    }
    QString failure(const QByteArray& sql) const
    {
        return QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), QString::fromUtf8(sqlite3_errmsg(m_db)));
    }

private:
    sqlite3* m_db = nullptr;
};

// The store's file layer (src/objectstore): WAL frames gathered into runs, one write call a run
// where plain SQLite makes two a frame. The first store opened in the process registers it.
constexpr const char* kStoreFileLayer = "corvane-wal-runs";

// The store's writer's set-up (src/objectstore's SQLite open path), so that neither side gets a
// cheaper commit: opened through the store's file layer, WAL, synchronous NORMAL, statement
// journals in memory, a 64 MiB page cache, the file mapped (1 GiB), the WAL bounded to one
// checkpoint's worth, and checkpoints on a commit only past four times the store's checkpoint
// size (the store's smaller ones run on a thread of its own).
inline bool setUpAsStoreWriter(PlainConnection& plain, QString* error)
{
    constexpr int kCheckpointFrames = 1000; // StoreOptions::checkpointFrames
    constexpr int kWalFrameHeaderBytes = 24;
    constexpr int kWalHeaderBytes = 32;
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA temp_store=MEMORY", "PRAGMA cache_size=-65536",
                            "PRAGMA mmap_size=1073741824", "PRAGMA wal_autocheckpoint=4000"})
        if (!plain.exec(sql, error))
            return false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(plain.db(), "PRAGMA page_size", -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW) {
        *error = plain.failure("PRAGMA page_size");
        sqlite3_finalize(st);
        return false;
    }
    const qint64 pageSize = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    const qint64 walBytes = kCheckpointFrames * (pageSize + kWalFrameHeaderBytes) + kWalHeaderBytes;
    return plain.exec("PRAGMA journal_size_limit=" + QByteArray::number(walBytes), error);
}

// The row changes that turn one store file into another, as prepared statements with their rows
// of values.
class RowChanges {
public:
    // The changes from `before` to `after` (files closed by the store); std::nullopt with `error`
    // when either does not read.
    static std::optional<RowChanges> between(const QString& before, const QString& after, QString* error)
    {
        PlainConnection from(before, SQLITE_OPEN_READONLY, error);
        PlainConnection to(after, SQLITE_OPEN_READONLY, error);
        if (!from.db() || !to.db())
            return std::nullopt;
        // Rows only: the tables, indexes and their definitions must be the same.
        const char* schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";
        const auto shapes = query(to, schema, error);
        const auto shapesBefore = shapes ? query(from, schema, error) : std::nullopt;
        if (!shapesBefore)
            return std::nullopt;
        if (*shapes != *shapesBefore) {
            *error = QStringLiteral("the files' schemas differ");
            return std::nullopt;
        }
        QList<QByteArray> names;
        for (const StoredRow& r : *shapes)
            if (r[0].bytes == "table")
                names << r[1].bytes;
        RowChanges out;
        std::vector<Statement> deletes, inserts, updates;
        for (const QByteArray& name : names) {
            const std::optional<Table> table = shapeOf(to, name, error);
            std::optional<std::map<StoredRow, StoredRow>> old, now;
            if (table)
                old = rowsOf(from, *table, error);
            if (old)
                now = rowsOf(to, *table, error);
            if (!now)
                return std::nullopt;
            diffTable(*table, *old, *now, deletes, inserts, updates);
        }
        // Deletes first (a replaced row's unique values come free), then inserts, then updates
        // (which may point at the inserted rows).
        for (auto* part : {&deletes, &inserts, &updates})
            for (Statement& s : *part)
                out.m_statements.push_back(std::move(s));
        return out;
    }

    bool isEmpty() const { return m_statements.empty(); }
    int rows(char kind) const
    {
        int n = 0;
        for (const Statement& s : m_statements)
            n += s.kind == kind ? s.rows() : 0;
        return n;
    }
    int statements() const { return int(m_statements.size()); }

    // Rows inserted (+), updated (~) and deleted (-) per table, one table a line; an update
    // statement's rows with the number of columns it sets.
    QByteArray summary() const
    {
        std::map<QByteArray, QByteArray> perTable;
        for (const Statement& s : m_statements) {
            perTable[s.table] += ' ' + QByteArray(1, s.kind) + QByteArray::number(s.rows());
            if (s.kind == '~')
                perTable[s.table] += " (" + QByteArray::number(s.changedColumns) + (s.changedColumns == 1 ? " column)" : " columns)");
        }
        QByteArray out;
        for (const auto& [table, counts] : perTable)
            out += table + ':' + counts + '\n';
        return out;
    }

    // Every change on `db`, inside whatever transaction the caller opened.
    bool write(sqlite3* db, QString* error) const
    {
        for (const Statement& s : m_statements) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, s.sql.constData(), int(s.sql.size()), &st, nullptr) != SQLITE_OK) {
                *error = QStringLiteral("%1: %2").arg(QString::fromUtf8(s.sql), QString::fromUtf8(sqlite3_errmsg(db)));
                sqlite3_finalize(st);
                return false;
            }
            for (size_t at = 0; at < s.values.size(); at += s.width) {
                for (int p = 0; p < s.width; ++p)
                    s.values[at + p].bind(st, p + 1);
                if (sqlite3_step(st) != SQLITE_DONE) {
                    *error = QStringLiteral("%1: %2").arg(QString::fromUtf8(s.sql), QString::fromUtf8(sqlite3_errmsg(db)));
                    sqlite3_finalize(st);
                    return false;
                }
                sqlite3_reset(st);
            }
            sqlite3_finalize(st);
        }
        return true;
    }

private:
    // Rows are keyed by "rowid", or by the primary key's columns in a table without one.
    struct Table {
        QByteArray name;
        QList<QByteArray> columns;
        QList<QByteArray> key;
        bool hiddenRowid = false; // a rowid no column carries: inserts name it
    };
    struct Statement {
        QByteArray table;
        char kind = '+';
        QByteArray sql;
        int width = 0;
        std::vector<StoredValue> values; // `width` a row
        int changedColumns = 0; // of an update
        int rows() const { return width ? int(values.size()) / width : 0; }
    };

    static QByteArray quoted(const QByteArray& name) { return '"' + QByteArray(name).replace("\"", "\"\"") + '"'; }
    static QByteArray joined(const QList<QByteArray>& names, const QByteArray& suffix = {}, const QByteArray& separator = ", ")
    {
        QByteArray out;
        for (const QByteArray& n : names)
            out += (out.isEmpty() ? QByteArray() : separator) + (n == "rowid" ? n : quoted(n)) + suffix;
        return out;
    }
    static QByteArray keyMatch(const QList<QByteArray>& key) { return joined(key, " = ?", " AND "); }

    // A query's rows; std::nullopt with `error` when it fails.
    static std::optional<std::vector<StoredRow>> query(PlainConnection& c, const QByteArray& sql, QString* error)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c.db(), sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
            *error = c.failure(sql);
            sqlite3_finalize(st);
            return std::nullopt;
        }
        std::vector<StoredRow> rows;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            StoredRow row;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                row.push_back(StoredValue::fromColumn(st, i));
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            *error = c.failure(sql);
            return std::nullopt;
        }
        return rows;
    }

    static std::optional<Table> shapeOf(PlainConnection& c, const QByteArray& name, QString* error)
    {
        Table t{name, {}, {}, false};
        // cid, name, type, notnull, dflt_value, pk
        const auto info = query(c, "PRAGMA table_info(" + quoted(name) + ")", error);
        if (!info)
            return std::nullopt;
        std::map<sqlite3_int64, QByteArray> primary; // by place in the key
        QByteArray primaryType;
        for (const StoredRow& column : *info) {
            t.columns << column[1].bytes;
            if (column[5].integer > 0) {
                primary[column[5].integer] = column[1].bytes;
                primaryType = column[2].bytes.toUpper();
            }
        }
        sqlite3_stmt* probe = nullptr;
        const bool hasRowid = sqlite3_prepare_v2(c.db(), ("SELECT rowid FROM " + quoted(name) + " LIMIT 0").constData(), -1, &probe, nullptr) == SQLITE_OK;
        sqlite3_finalize(probe);
        if (hasRowid) {
            t.key << "rowid";
            t.hiddenRowid = !(primary.size() == 1 && primaryType == "INTEGER");
        } else {
            for (const auto& [place, column] : primary)
                t.key << column;
        }
        return t;
    }

    // Key, then every column.
    static std::optional<std::map<StoredRow, StoredRow>> rowsOf(PlainConnection& c, const Table& t, QString* error)
    {
        const auto rows = query(c, "SELECT " + joined(t.key) + ", " + joined(t.columns) + " FROM " + quoted(t.name), error);
        if (!rows)
            return std::nullopt;
        std::map<StoredRow, StoredRow> out;
        const auto keyWidth = std::ptrdiff_t(t.key.size());
        for (const StoredRow& r : *rows)
            out.emplace(StoredRow(r.begin(), r.begin() + keyWidth), StoredRow(r.begin() + keyWidth, r.end()));
        return out;
    }

    static void diffTable(const Table& t, const std::map<StoredRow, StoredRow>& old, const std::map<StoredRow, StoredRow>& now,
                          std::vector<Statement>& deletes, std::vector<Statement>& inserts, std::vector<Statement>& updates)
    {
        Statement gone{t.name, '-', "DELETE FROM " + quoted(t.name) + " WHERE " + keyMatch(t.key), int(t.key.size()), {}, 0};
        const QList<QByteArray> inserted = t.hiddenRowid ? QList<QByteArray>{"rowid"} + t.columns : t.columns;
        QByteArray marks = "?";
        for (int i = 1; i < inserted.size(); ++i)
            marks += ", ?";
        Statement added{t.name, '+', "INSERT INTO " + quoted(t.name) + " (" + joined(inserted) + ") VALUES (" + marks + ")",
                        int(inserted.size()), {}, 0};
        std::map<std::vector<int>, Statement> changed; // by the changed columns' places
        for (const auto& [key, row] : old)
            if (!now.count(key))
                gone.values.insert(gone.values.end(), key.begin(), key.end());
        for (const auto& [key, row] : now) {
            const auto before = old.find(key);
            if (before == old.end()) {
                if (t.hiddenRowid)
                    added.values.push_back(key[0]);
                added.values.insert(added.values.end(), row.begin(), row.end());
                continue;
            }
            std::vector<int> places;
            for (int i = 0; i < int(row.size()); ++i)
                if (!(row[i] == before->second[i]))
                    places.push_back(i);
            if (places.empty())
                continue;
            auto at = changed.find(places);
            if (at == changed.end()) {
                QList<QByteArray> columns;
                for (int i : places)
                    columns << t.columns[i];
                const QByteArray sql = "UPDATE " + quoted(t.name) + " SET " + joined(columns, " = ?") + " WHERE " + keyMatch(t.key);
                at = changed.emplace(places, Statement{t.name, '~', sql, int(places.size() + key.size()), {}, int(places.size())}).first;
            }
            for (int i : places)
                at->second.values.push_back(row[i]);
            at->second.values.insert(at->second.values.end(), key.begin(), key.end());
        }
        if (!gone.values.empty())
            deletes.push_back(std::move(gone));
        if (!added.values.empty())
            inserts.push_back(std::move(added));
        for (auto& [places, s] : changed)
            updates.push_back(std::move(s));
    }

    std::vector<Statement> m_statements;
};

// BEGIN, every change, COMMIT: the timed part of replayAppliedRows, kept out of line so that
// callgrind's --toggle-collect can name it.
[[gnu::noinline]] inline bool replayInOneTransaction(PlainConnection& plain, const RowChanges& changes, QString* error)
{
    return plain.exec("BEGIN", error) && changes.write(plain.db(), error) && plain.exec("COMMIT", error);
}

// Per iteration, untimed: a fresh copy `name` of the master opened with plain SQLite set up as the
// store's writer (setUpAsStoreWriter). Timed: BEGIN, the rows the page's apply leaves (`prepare` as runOnFreshCopies
// takes it, run once untimed on a copy of its own), COMMIT. After the first iteration the file is
// checked against the applied one. Reports TimedUsage's counters, the rows written ("inserted",
// "updated", "deleted", "statements") and, once on stderr, the rows per table.
// The first replay's file must hold the rows the project's side left (`expected`); later
// iterations skip the diff. False, with the difference in `error`, when they differ.
inline bool replayMatchesOnce(const QString& expected, const QString& replayed, const char* side, bool* checked,
                              QString* error)
{
    if (*checked)
        return true;
    *checked = true;
    const std::optional<RowChanges> left = RowChanges::between(expected, replayed, error);
    if (left && !left->isEmpty())
        *error = QStringLiteral("the replayed rows differ from the %1 ones:\n").arg(QLatin1String(side))
            + QString::fromUtf8(left->summary());
    return left && left->isEmpty();
}

inline void replayAppliedRows(benchmark::State& state, const MasterStore& master, const QString& name,
                              const std::function<std::function<void()>(KRCalCalendarStore& store)>& prepare)
{
    QString error;
    QString applied;
    {
        OpenedCopy copy(master, QStringLiteral("applied-") + name);
        prepare(copy.store())();
        applied = copy.path();
    }
    const std::optional<RowChanges> changes = RowChanges::between(master.path(), applied, &error);
    if (!changes) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    if (!sqlite3_vfs_find(kStoreFileLayer)) {
        state.SkipWithError("the store's file layer is not registered");
        return;
    }
    std::fprintf(stderr, "%s: the rows the apply leaves (+ inserted, ~ updated, - deleted)\n%s", qPrintable(name),
                 changes->summary().constData());
    TimedUsage usage;
    bool checked = false;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = master.freshCopy(name);
        bool written = false;
        {
            PlainConnection plain(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, &error, kStoreFileLayer);
            if (plain.db() && setUpAsStoreWriter(plain, &error)) {
                usage.start();
                state.ResumeTiming();
                written = replayInOneTransaction(plain, *changes, &error);
                state.PauseTiming();
                usage.stop();
            }
        }
        if (written)
            written = replayMatchesOnce(applied, path, "applied", &checked, &error);
        if (!written) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
        state.ResumeTiming();
    }
    usage.report(state);
    state.counters["inserted"] = changes->rows('+');
    state.counters["updated"] = changes->rows('~');
    state.counters["deleted"] = changes->rows('-');
    state.counters["statements"] = changes->statements();
}

} // namespace kr::bench
