#pragma once

// Every row of every table of a store file as text, read through a connection of its own (not the
// store's): to compare two files, or one file before and after, row by row.

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace testsupport {

// Rewrites a value that differs between two files by design (a uid made at random) before it is
// compared; the table and column say where it stands.
using StoreValueRewrite = std::function<void(const QString& table, const QString& column, QString& value)>;

// Table by table (by name; SQLite's own tables left out), each table's rows in key order, each row
// its non-null columns as "column=value" joined by '|'. A file that does not open is a test failure.
inline std::map<QString, QStringList> storeFileTables(const QString& path, const StoreValueRewrite& rewrite = {})
{
    std::map<QString, QStringList> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        sqlite3_close(db);
        return out;
    }
    QStringList tables;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const QString& table : tables) {
        QStringList& rows = out[table];
        sqlite3_prepare_v2(db, QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1, 2").arg(table).toUtf8().constData(), -1, &st,
                           nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL)
                    continue;
                const QString column = QString::fromUtf8(sqlite3_column_name(st, c));
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                QString value = QString::fromUtf8(text, sqlite3_column_bytes(st, c));
                if (rewrite)
                    rewrite(table, column, value);
                row << column + QLatin1Char('=') + value;
            }
            rows << row.join(QLatin1Char('|'));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The same as lines "TABLE|column=value|...", table after table.
inline QStringList storeFileRows(const QString& path, const StoreValueRewrite& rewrite = {})
{
    QStringList out;
    for (const auto& [table, rows] : storeFileTables(path, rewrite))
        for (const QString& row : rows)
            out << table + QLatin1Char('|') + row;
    return out;
}

} // namespace testsupport
