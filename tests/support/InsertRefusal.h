#pragma once

// Makes a store file refuse one insert, the way a full disk or a broken file refuses a save: a
// trigger, through a connection of its own, aborts the insert of a `table` row whose `column`
// holds `value`, until end() or the end of the scope. The value is written as an SQL text.

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <utility>

namespace kr::test {

class InsertRefusal {
public:
    InsertRefusal(const QString& file, const QString& table, const QString& column, const QString& value) : m_file(file)
    {
        QString text = value;
        text.replace(QLatin1Char('\''), QStringLiteral("''"));
        exec(QStringLiteral("CREATE TRIGGER kr_test_refusal BEFORE INSERT ON %1 WHEN NEW.%2 = '%3' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                 .arg(table, column, text));
    }
    ~InsertRefusal() { end(); }
    InsertRefusal(const InsertRefusal&) = delete;
    InsertRefusal& operator=(const InsertRefusal&) = delete;

    void end()
    {
        if (std::exchange(m_on, false))
            exec(QStringLiteral("DROP TRIGGER kr_test_refusal;"));
    }

private:
    void exec(const QString& sql) const
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(m_file.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    QString m_file;
    bool m_on = true;
};

} // namespace kr::test
