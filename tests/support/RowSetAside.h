#pragma once

// Takes one object's row out of a store file the way another writer's delete would (another
// process, or a save this store has not merged yet), through a connection of its own, and puts it
// back when it ends, so the objects a fixture holds stay consistent for the next test. The store's
// own copy is left as it was: turn it into a fault (`refreshObject(o, false)`) to have its next
// read find the row gone.

#include "objectstore/ManagedObject.h"
#include "objectstore/Model.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace kr::test {

class RowSetAside {
public:
    RowSetAside(const QString& file, const objectstore::ManagedObject& object)
        // Sub-entities live in their root entity's table.
        : m_table("Z" + object.entity().rootEntity()->name().toUpper().toUtf8()), m_key(QByteArray::number(object.objectID().primaryKey()))
    {
        EXPECT_EQ(sqlite3_open(file.toUtf8().constData(), &m_db), SQLITE_OK);
        sqlite3_busy_timeout(m_db, 10000);
        exec("CREATE TEMP TABLE aside AS SELECT * FROM " + m_table + " WHERE Z_PK = " + m_key);
        exec("DELETE FROM " + m_table + " WHERE Z_PK = " + m_key);
        EXPECT_EQ(sqlite3_changes(m_db), 1) << "no row " << m_key.constData() << " in " << m_table.constData();
    }
    ~RowSetAside()
    {
        exec("INSERT INTO " + m_table + " SELECT * FROM aside");
        sqlite3_close(m_db);
    }
    RowSetAside(const RowSetAside&) = delete;
    RowSetAside& operator=(const RowSetAside&) = delete;

private:
    void exec(const QByteArray& sql) { EXPECT_EQ(sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db); }

    sqlite3* m_db = nullptr;
    QByteArray m_table;
    QByteArray m_key;
};

} // namespace kr::test
