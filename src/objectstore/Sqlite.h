#pragma once
// Internal: a thin layer over SQLite connections and statements, values as QVariant.
#include "objectstore/Error.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace objectstore::sql {

Error errorFromSqlite(int code, sqlite3* db, const QString& what);

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const QVariant& value); // 1-based
    void bindInt(int index, qint64 value);
    void bindDouble(int index, double value);
    void bindNull(int index);
    void bindText(int index, const QByteArray& utf8);
    // Bound in place, without SQLite's copy: `utf8` must stay alive and unchanged until the
    // statement has run and been reset.
    void bindTextInPlace(int index, const QByteArray& utf8);
    void bindAll(const QVariantList& values, int first = 1);
    // SQLITE_ROW: true with *error untouched; SQLITE_DONE: false; failure: false with *error set.
    bool step(Error* error);
    // Runs to completion; false with an error.
    bool run(Error* error);
    void reset();

    int columnCount() const;
    bool isNull(int col) const;
    qint64 int64(int col) const;
    double real(int col) const;
    QString text(int col) const;
    QByteArray blob(int col) const;
    // By the column's storage class.
    QVariant value(int col) const;
    int changes() const;
    sqlite3_stmt* handle() const { return m_stmt; }

    // Resets a (cached) statement when the scope ends, however it ends, so that a reader handed
    // back to its pool holds no read transaction and no large bound value.
    class ResetGuard {
    public:
        explicit ResetGuard(Statement* st) : m_st(st) {}
        ~ResetGuard()
        {
            if (m_st)
                m_st->reset();
        }
        ResetGuard(const ResetGuard&) = delete;
        ResetGuard& operator=(const ResetGuard&) = delete;

    private:
        Statement* m_st;
    };

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};

struct OpenOptions {
    bool readOnly = false;
    bool create = true;
    int busyTimeoutMs = 10000;
    bool wal = true;
    int cacheKiB = 8192; // page cache; large saves need room to avoid spilling mid-transaction
    const char* vfs = nullptr; // a registered file layer's name; the default's when null
};

class Connection {
public:
    static std::unique_ptr<Connection> open(const QString& path, const OpenOptions& options, Error* error);
    ~Connection();

    sqlite3* db() const { return m_db; }
    const QString& path() const { return m_path; }
    bool exec(const QString& sql, Error* error);
    bool exec(const QString& sql, const QVariantList& values, Error* error);
    // A statement prepared once per connection and kept (reset before it is handed out).
    Statement* cached(const QString& sql, Error* error);
    // A fresh statement the caller owns.
    std::unique_ptr<Statement> prepare(const QString& sql, Error* error);
    QList<QVariantList> query(const QString& sql, const QVariantList& values, Error* error);
    qint64 lastInsertRowId() const;
    bool inTransaction() const;

private:
    Connection() = default;
    sqlite3* m_db = nullptr;
    QString m_path;
    QHash<QString, Statement*> m_cache;
};

// A transaction that rolls back unless committed: every write path opens one of these instead of
// hand-written BEGIN/COMMIT/ROLLBACK, so that an early return can't leave a transaction open.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };
    explicit Transaction(Connection& connection) : m_c(connection) {}
    ~Transaction() { rollback(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool begin(Mode mode, Error* error);
    // False with an error when the commit fails; the transaction is rolled back then.
    bool commit(Error* error);
    void rollback();
    bool isOpen() const { return m_open; }

private:
    Connection& m_c;
    bool m_open = false;
};

// Test hook: makes the Nth writing statement from now (1 = the next one), the Nth statement of any
// kind, or the next commit fail as an I/O error would, on every connection of the process. Off
// (0 / false) by default.
namespace failure {
void TEST_failNthWrite(int n);
void TEST_failNthStatement(int n);
void TEST_failNextCommit(bool fail = true);
void TEST_clear();
} // namespace failure

// Statements handed out by cached() and prepare() on every connection of the process, so that
// tests can count the queries an operation runs.
quint64 TEST_statementsHandedOut();

// Keys as one JSON array ("[1,2,3]"), bound to `IN (SELECT value FROM json_each(?))` so that one
// prepared statement serves any number of keys.
QByteArray keysAsJsonArray(const qint64* keys, size_t n);

// Quotes an identifier for SQL text.
QString quoteIdentifier(const QString& name);

} // namespace objectstore::sql
