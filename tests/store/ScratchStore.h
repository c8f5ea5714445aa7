#pragma once
// A store over a file of its own (not the process's default store), and raw row removal that
// plays a row vanishing underneath the store.
#include "model/KRModel.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <ostream>

#include "support/QStringPrinting.h"

struct ScratchStore {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("scratch.corvanedata"));
    std::shared_ptr<objectstore::PersistentStoreCoordinator> psc;
    std::unique_ptr<KRCalCalendarStore> store;

    bool open()
    {
        psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        if (!psc->addPersistentStore(path))
            return false;
        fresh();
        return true;
    }
    // A new store over a new context: every object is read from the file again.
    KRCalCalendarStore* fresh()
    {
        store = std::make_unique<KRCalCalendarStore>(std::make_shared<objectstore::ManagedObjectContext>(psc));
        return store.get();
    }
    void close()
    {
        store.reset();
        if (psc)
            psc->removePersistentStore();
        psc.reset();
    }
    // Deletes the object's row behind the store's back.
    void removeRow(const objectstore::ObjectPtr& object)
    {
        const QString table = QLatin1Char('Z') + object->entity().rootEntity()->name().toUpper();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray sql = QStringLiteral("DELETE FROM %1 WHERE Z_PK = %2").arg(table).arg(object->objectID().primaryKey()).toUtf8();
        EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }
    ~ScratchStore() { close(); }
};
