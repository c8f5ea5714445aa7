/*
 * Gives the object-store tests a shared schema, object classes that record their hooks, and a
 * fixture with a new store in a temporary directory. makeTestModel ties TestEvent and TestCalendar
 * to their entities, so contexts hand out objects of these classes. SetUp builds the model and
 * then opens the store with it; tests insert and save through contexts, while helpers such as
 * storedVersion read the file itself for comparison. The write-failure loop stands apart from the
 * fixture and works through failures armed in the SQLite layer.
 */
#pragma once
// A small calendar-like model and a temporary store for the object-store tests.
#include "objectstore/ObjectStore.h"
#include "objectstore/Sqlite.h"

#include "support/StoreFileRows.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace objectstore::test {

// The counters and the log belong to one object in one context; the same row fetched elsewhere
// starts again at zero.
class TestEvent : public ManagedObject {
public:
    int inserts = 0, fetches = 0, willSaves = 0, didSaves = 0, deletions = 0, snapshots = 0;
    // Mutable because derivedTransientValue, which counts here, is const.
    mutable int derivations = 0;
    unsigned lastSnapshotFlags = 0;
    QStringList changes; // "key:old->new"

    QString title() const { return stringForKey("title"); }
    void setTitle(const QString& t) { setValue(t, "title"); }

    QVariant valueForKey(const QString& key) const override
    {
        // Duration is computed on each read and has no column: a start of 100 and an end of 160
        // give 60, and there is no value while either is missing. Changes to it are announced
        // through the dependent key that the model declares for Event.
        if (key == QLatin1String("duration")) {
            const QVariant s = ManagedObject::valueForKey("start"), e = ManagedObject::valueForKey("end");
            return s.isValid() && e.isValid() ? QVariant(e.toDouble() - s.toDouble()) : QVariant();
        }
        return ManagedObject::valueForKey(key);
    }

protected:
    void awakeFromInsert() override { ++inserts; }
    void awakeFromFetch() override { ++fetches; }
    void awakeFromSnapshotEvents(unsigned flags) override { ++snapshots; lastSnapshotFlags = flags; }
    void prepareForDeletion() override { ++deletions; }
    void didSave() override { ++didSaves; }
    void willSave() override
    {
        ++willSaves;
        // A hook that inserts during the save: the save must also write what it adds.
        if (isInserted() && title().startsWith(QLatin1String("spawn")) && managedObjectContext()) {
            // Runs only while the event is still inserted, so later saves of the same event add no
            // second entry. LogEntry doesn't use this class, so the new object doesn't set off
            // another insert in turn.
            auto log = managedObjectContext()->insertNewObject("LogEntry");
            log->setValue(QStringLiteral("made by ") + title(), "message");
        }
    }
    // "scratch" of a stored event names its start until something else is written there.
    QVariant derivedTransientValue(const QString& key) const override
    {
        // An empty result means that nothing is derived, which holds for other keys and for events
        // not saved yet.
        if (key != QLatin1String("scratch") || isInserted())
            return {};
        ++derivations;
        return QStringLiteral("from %1").arg(dateForKey("start"));
    }
    void didChangeValueForKey(const QString& key, const QVariant& oldValue, const QVariant& newValue) override
    {
        // A title going from "a" to "b" logs "title:a->b", and a missing value shows as nothing on
        // its side of the arrow. The three parts go into one arg call, so a title that contains
        // "%2" isn't filled in again.
        if (key == QLatin1String("title") || key == QLatin1String("duration") || key == QLatin1String("scratch"))
            changes << QStringLiteral("%1:%2->%3").arg(key, oldValue.toString(), newValue.toString());
    }
};

class TestCalendar : public ManagedObject {
public:
    QString title() const { return stringForKey("title"); }
};

inline std::shared_ptr<const ManagedObjectModel> makeTestModel(int version = 1)
{
    // The version changes the number and the name but not the entities, so a test can pose as an
    // older or newer model with the same schema.
    ModelBuilder b(version, QStringLiteral("test %1").arg(version));
    b.entity("Account").attribute("name", AttributeType::String).toMany("calendars", "Calendar", "account", DeleteRule::Deny);
    // A calendar takes its items and child calendars with it when deleted, while an account can't
    // be deleted as long as calendars refer to it.
    b.entity("Calendar")
        .factory<TestCalendar>()
        .attribute("title", AttributeType::String)
        .attribute("color", AttributeType::Transformable)
        .attribute("sortOrder", AttributeType::Integer32, {.defaultValue = 7})
        .toMany("items", "Item", "calendar", DeleteRule::Cascade)
        .toMany("children", "Calendar", "parent", DeleteRule::Cascade, {.ordered = true})
        .toOne("parent", "Calendar", "children", DeleteRule::Nullify)
        .toOne("account", "Account", "calendars", DeleteRule::Nullify);
    // Item is abstract, so tests insert Event or Task, which inherit all of this. Start and end
    // are indexed one by one and also as a pair.
    b.entity("Item")
        .abstract()
        .attribute("title", AttributeType::String, {.defaultValue = QString("")})
        .attribute("start", AttributeType::Date, {.indexed = true})
        .attribute("end", AttributeType::Date, {.indexed = true})
        .attribute("priority", AttributeType::Integer16, {.defaultValue = 0})
        .attribute("flagged", AttributeType::Boolean, {.defaultValue = false})
        .attribute("info", AttributeType::Transformable)
        .attribute("filter", AttributeType::Transformable, {.transformer = kPredicateTransformerName})
        .attribute("data", AttributeType::Binary)
        .attribute("scratch", AttributeType::String, {.transient = true})
        .toOne("calendar", "Calendar", "items", DeleteRule::Nullify)
        .toMany("tags", "Tag", "items", DeleteRule::Nullify)
        .toOneAny("root")
        .index({"start", "end"});
    b.entity("Event", "Item").factory<TestEvent>().attribute("location", AttributeType::String).dependentKey("duration", {"start", "end"});
    b.entity("Task", "Item").attribute("completed", AttributeType::Date).attribute("count64", AttributeType::Integer64);
    // Both sides of tags and items are to-many, so this link needs rows of its own and no single
    // key column can hold it.
    b.entity("Tag").attribute("name", AttributeType::String).toMany("items", "Item", "tags", DeleteRule::Nullify);
    b.entity("LogEntry").attribute("message", AttributeType::String, {.optional = false});
    Error e;
    auto m = b.build(&e);
    // An ASSERT can't be used in a function that returns a value; after a failed build the caller
    // gets a null model.
    EXPECT_TRUE(m) << e.description().toStdString();
    return m;
}

// Fails the commit, then each writing statement in turn (the first, the second, ...), calling
// `attempt` under each failure until it gets through; `afterFailure` checks what each failed
// attempt left. Returns the failure the attempt got through at (a test failure past `limit`).
template <class Attempt, class AfterFailure>
int failEachWriteUntilThrough(Attempt attempt, AfterFailure afterFailure, int limit)
{
    // Number 0 fails the commit and number n the nth write. An attempt with three writes fails at
    // 0 to 3 and gets through at 4, where the armed failure is never reached, so 4 is returned;
    // `limit` has to be larger than that.
    for (int n = 0; n < limit; ++n) {
        SCOPED_TRACE(n);
        if (n == 0)
            sql::failure::TEST_failNextCommit();
        else
            sql::failure::TEST_failNthWrite(n);
        const bool through = attempt();
        // Disarmed before anything else runs, because a failure not yet used up would otherwise
        // hit the writes of `afterFailure` or of a later test.
        sql::failure::TEST_clear();
        if (through)
            return n;
        afterFailure();
    }
    ADD_FAILURE() << "no attempt got through " << limit << " failures";
    return limit;
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("store.sqlite");
        // The model has to be set before the store is opened, since openStore falls back to it
        // when it is given none.
        model = makeTestModel();
        psc = openStore(path);
        ASSERT_TRUE(psc);
    }

    // A failure is recorded here with its message, so callers need only check for null before they
    // go on.
    std::shared_ptr<PersistentStoreCoordinator> openStore(const QString& p, std::shared_ptr<const ManagedObjectModel> m = {})
    {
        auto c = PersistentStoreCoordinator::create(m ? m : model);
        Error e;
        if (!c->addPersistentStore(p, {}, &e)) {
            ADD_FAILURE() << e.description().toStdString();
            return nullptr;
        }
        return c;
    }

    ObjectPtr insert(ManagedObjectContext& ctx, const QString& entity, const QVariantMap& values)
    {
        ObjectPtr o = ctx.insertNewObject(entity);
        EXPECT_TRUE(o);
        if (o)
            o->setValuesForKeys(values);
        return o;
    }

    void save(ManagedObjectContext& ctx)
    {
        Error e;
        // A failed ASSERT leaves this helper but not the test that called it, so the test
        // continues with the changes unsaved.
        ASSERT_TRUE(ctx.save(&e)) << e.description().toStdString();
    }

    // A saved object made in a context of its own, so later reads start from the file.
    ObjectID insertSaved(const QString& entity, const QVariantMap& values)
    {
        ManagedObjectContext ctx(psc);
        auto o = insert(ctx, entity, values);
        save(ctx);
        return o ? o->objectID() : ObjectID();
    }

    // The row version (Z_OPT) the store file holds for a row of `table`; -1 for none.
    qint64 storedVersion(const char* table, const ObjectID& id)
    {
        sqlite3* db = nullptr;
        // Opened read-only, so looking at the file can neither create nor change it.
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        // A table name can't be a bound parameter and is put into the text; the key is bound.
        const QByteArray sql = QByteArray("SELECT Z_OPT FROM ") + table + " WHERE Z_PK = ?";
        sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, id.primaryKey());
        const qint64 version = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return version;
    }

    // Every row of every table, read through a connection of its own.
    QStringList fileContents(const QString& file = {}) { return testsupport::storeFileRows(file.isEmpty() ? path : file); }

    // Two fresh stores, one for a save and one for a row writer making the same changes, whose
    // rows (the metadata's aside) then compare line by line.
    struct SavedAndRows {
        // The directories come first because the paths are built from them, and because members
        // are destroyed in reverse order: both coordinators let go of their files before the
        // directories are deleted.
        QTemporaryDir dirs[2];
        QString savedPath = dirs[0].filePath("saved.sqlite"), rowsPath = dirs[1].filePath("rows.sqlite");
        std::shared_ptr<PersistentStoreCoordinator> saved, rows;
    };
    std::unique_ptr<SavedAndRows> savedAndRows()
    {
        auto p = std::make_unique<SavedAndRows>();
        p->saved = openStore(p->savedPath);
        p->rows = openStore(p->rowsPath);
        return p;
    }
    static std::string dataRows(const QString& file)
    {
        // Metadata rows are dropped because each store has its own UUID there, so two stores with
        // the same data would still differ.
        static const QRegularExpression kData("^(?!Z_METADATA)");
        return testsupport::storeFileRows(file).filter(kData).join('\n').toStdString();
    }

    static QStringList titles(const ObjectList& list, const QString& key = "title")
    {
        QStringList out;
        for (auto& o : list)
            out << o->stringForKey(key);
        return out;
    }

    // Declared before `psc`, so the coordinator is released first and the directory is deleted
    // after it.
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<const ManagedObjectModel> model;
    std::shared_ptr<PersistentStoreCoordinator> psc;
};

} // namespace objectstore::test
