// The coordinator: metadata, bad files, locks, migration by version, optimisation and backups.
#include "TestModel.h"

#include "objectstore/EntityHints.h"
#include "objectstore/FetchCompiler.h"
#include "objectstore/StoreImpl.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace objectstore::test {
namespace {

// The tests look at the file through plain SQLite connections as well as through the coordinator,
// so what is on disk gets checked apart from the store's own view. Neither helper reports an
// error: a file that doesn't open or a statement that fails gives an empty or shortened result,
// which the caller's comparison then has to catch.
class StoreTest : public StoreFixture {
protected:
    // Runs `sql` on the file through SQLite of its own; the first column of each row it gives.
    static QStringList firstColumn(const QString& path, const char* sql)
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        QStringList out;
        // sqlite3_exec runs the statements of `sql` in turn, so callers may pass several separated
        // by semicolons. The lambda captures nothing, which lets it convert to a C callback; the
        // list travels through the void pointer instead.
        sqlite3_exec(
            db, sql,
            [](void* list, int, char** values, char**) {
                // SQL NULL arrives as a null pointer and becomes an empty string, so the result
                // doesn't tell NULL from empty text.
                static_cast<QStringList*>(list)->append(QString::fromUtf8(values[0] ? values[0] : ""));
                // Any other value would make sqlite3_exec stop after this row.
                return 0;
            },
            &out, nullptr);
        sqlite3_close(db);
        return out;
    }
    QByteArray fileBytes(const QString& p)
    {
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

TEST_F(StoreTest, MetadataIsKeptAndReadableFromAClosedFile)
{
    const QString uuid = psc->storeUUID();
    // 36 characters are the hyphenated form without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(uuid.size(), 36);
    psc->setMetadataValue("CorvaneMDLastVersion", 49901.0);
    // The store's identity can't be set this way. The check comes after the store is closed, when
    // the file still has to hold the UUID read at the start.
    psc->setMetadataValue(kStoreUUIDKey, "not allowed");
    EXPECT_EQ(psc->metadata().value("CorvaneMDLastVersion").toDouble(), 49901.0);
    // Not on disk yet: another reader of the file doesn't see it.
    EXPECT_FALSE(PersistentStoreCoordinator::metadataForStore(path).contains("CorvaneMDLastVersion"));
    ManagedObjectContext ctx(psc);
    insert(ctx, "Tag", {{"name", "x"}});
    save(ctx); // any save carries it
    EXPECT_EQ(PersistentStoreCoordinator::metadataForStore(path).value("CorvaneMDLastVersion").toDouble(), 49901.0);
    // No save follows this change, so writeMetadata has to bring it to the file by itself before
    // the store is removed.
    psc->setMetadataValue("KRDateDatabaseWasLastAnalyzed", 12.0);
    ASSERT_TRUE(psc->writeMetadata());
    ASSERT_TRUE(psc->removePersistentStore());
    EXPECT_FALSE(psc->hasStore());

    Error e;
    QVariantMap md = PersistentStoreCoordinator::metadataForStore(path, &e);
    EXPECT_EQ(md.value(kStoreUUIDKey).toString(), uuid);
    EXPECT_EQ(md.value(kModelVersionKey).toInt(), 1);
    EXPECT_EQ(md.value("KRDateDatabaseWasLastAnalyzed").toDouble(), 12.0);
    EXPECT_TRUE(psc->isConfigurationCompatibleWithStoreMetadata(md));
    // Both keys are written while the coordinator has no store. After the reopen "written" must be
    // there and the forged UUID must have been left out.
    md.insert("written", "closed");
    md.insert(kStoreUUIDKey, "forged");
    ASSERT_TRUE(PersistentStoreCoordinator::setMetadataForStore(md, path, &e));
    ASSERT_TRUE(psc->addPersistentStore(path));
    EXPECT_EQ(psc->storeUUID(), uuid);
    EXPECT_EQ(psc->metadata().value("written").toString(), "closed");
    // The host part of a URL doesn't keep its case, so a UUID in capitals has to find the store
    // too. The p1 at the end is primary key 1, the Tag saved above.
    EXPECT_EQ(psc->managedObjectIDForURIRepresentation(QUrl("x-coredata://" + uuid.toUpper() + "/Tag/p1")).primaryKey(), 1);

    // Companion files share the store file's name as prefix.
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
        EXPECT_TRUE(f.startsWith("store.sqlite")) << f.toStdString();

    EXPECT_TRUE(PersistentStoreCoordinator::metadataForStore(dir.filePath("missing.sqlite"), &e).isEmpty());
    EXPECT_EQ(e.code, FileNotFoundError);
}

// The second coordinator is opened before the first writes X, so it writes Y without having set X
// itself. Each write must therefore carry its own changed keys into what the file holds instead of
// replacing the whole map, and the first coordinator must see Y in its own metadata after its
// save.
TEST_F(StoreTest, TwoOpenersOfOneFileKeepEachOthersMetadataKeys)
{
    auto other = openStore(path);
    ASSERT_TRUE(other);
    psc->setMetadataValue("X", "from A");
    ASSERT_TRUE(psc->writeMetadata());
    other->setMetadataValue("Y", "from B");
    ASSERT_TRUE(other->writeMetadata());
    // A save of A with its own key dirty again must not drop B's either.
    psc->setMetadataValue("X", "again");
    ManagedObjectContext ctx(psc);
    insert(ctx, "Tag", {{"name", "t"}});
    save(ctx);
    const QVariantMap md = PersistentStoreCoordinator::metadataForStore(path);
    EXPECT_EQ(md.value("X").toString(), "again");
    EXPECT_EQ(md.value("Y").toString(), "from B");
    EXPECT_EQ(psc->metadata().value("Y").toString(), "from B");
}

TEST_F(StoreTest, AnOpenThatChangesNothingWritesNothing)
{
    // The fixture has already created the file with the same model, so the open measured below
    // finds its schema in place.
    ASSERT_TRUE(psc->removePersistentStore());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    auto dataVersion = [db] {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &st, nullptr);
        sqlite3_step(st);
        const int v = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return v;
    };
    const int before = dataVersion();
    auto again = openStore(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(dataVersion(), before);
    sqlite3_close(db);
}

// A to-one whose key begins a declared index gets no index of its own; an index an earlier
// schema made and this one doesn't is dropped when the file opens, others stay.
TEST_F(StoreTest, IndexesFollowTheSchemaWhenAFileOpens)
{
    ModelBuilder b(1, "records");
    b.entity("Owner").attribute("name", AttributeType::String).toMany("records", "Record", "owner", DeleteRule::Cascade);
    b.entity("Record")
        .attribute("kind", AttributeType::String)
        .toOne("owner", "Owner", "records", DeleteRule::Nullify)
        .index({"owner", "kind"});
    Error e;
    std::shared_ptr<const ManagedObjectModel> records = b.build(&e);
    ASSERT_TRUE(records) << e.description().toStdString();
    const QString p = dir.filePath("records.sqlite");
    auto indexes = [&p] {
        sqlite3* db = nullptr;
        sqlite3_open(p.toUtf8().constData(), &db);
        sqlite3_stmt* st = nullptr;
        // Indexes that SQLite makes itself for constraints have no SQL text in sqlite_master; the
        // NULL test leaves them out.
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'ZRECORD' AND sql IS NOT NULL ORDER BY name",
                           -1, &st, nullptr);
        QStringList names;
        while (sqlite3_step(st) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return names;
    };
    // No pointer to this coordinator is kept: opening the file once is enough to create the schema
    // that the next line reads.
    ASSERT_TRUE(openStore(p, records));
    EXPECT_EQ(indexes(), QStringList({"ZRECORD_ZOWNER_ZKIND_INDEX"}));

    // As an earlier schema left it: the key's own index, and one made by someone else.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE INDEX ZRECORD_ZOWNER_INDEX ON ZRECORD (ZOWNER); CREATE INDEX record_kinds ON ZRECORD (ZKIND)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto again = openStore(p, records);
    ASSERT_TRUE(again);
    // The key's own index is gone, while record_kinds stays although the model doesn't declare it.
    // It comes second because ORDER BY compares bytes, and capital Z sorts before small r.
    EXPECT_EQ(indexes(), QStringList({"ZRECORD_ZOWNER_ZKIND_INDEX", "record_kinds"}));
    // The owner's list still reads through the declared index.
    ManagedObjectContext ctx(again);
    // The records are linked from the to-one side alone. The count of 2 is then asked in a fresh
    // context, so it can't come from objects that this one still has in memory.
    auto owner = insert(ctx, "Owner", {{"name", "o"}});
    for (const char* kind : {"a", "b"})
        insert(ctx, "Record", {{"kind", kind}})->setObject(owner, "owner");
    save(ctx);
    ManagedObjectContext fresh(again);
    EXPECT_EQ(fresh.objectWithID(owner->objectID())->countForKey("records"), 2);
}

// A to-one's own index holds only rows that have a target (most rows have none, and each such
// entry cost every insert and every first link); the full index of an earlier file is replaced on
// open. Fetches by target still take the index; fetches of rows without one still find them.
TEST_F(StoreTest, AToOnesIndexHoldsOnlyLinkedRows)
{
    ModelBuilder b(1, "links");
    b.entity("Owner").attribute("name", AttributeType::String).toMany("items", "Item", "owner", DeleteRule::Nullify);
    b.entity("Item").attribute("title", AttributeType::String).toOne("owner", "Owner", "items", DeleteRule::Nullify);
    Error e;
    std::shared_ptr<const ManagedObjectModel> links = b.build(&e);
    ASSERT_TRUE(links) << e.description().toStdString();
    const QString p = dir.filePath("links.sqlite");
    auto exec = [&p](const char* sql) { return firstColumn(p, sql); };
    const char* itemIndexes = "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'ZITEM' AND sql IS NOT NULL ORDER BY name";
    ASSERT_TRUE(openStore(p, links));
    // Swapping the two indexes leaves the next open with both jobs: it has to drop the full index
    // and create the one over linked rows again.
    exec("DROP INDEX ZITEM_ZOWNER_SET_INDEX; CREATE INDEX ZITEM_ZOWNER_INDEX ON ZITEM (ZOWNER)"); // as an earlier schema made it
    auto again = openStore(p, links);
    ASSERT_TRUE(again);
    EXPECT_EQ(exec(itemIndexes), QStringList({"ZITEM_ZOWNER_SET_INDEX"}));

    ManagedObjectContext ctx(again);
    auto owner = insert(ctx, "Owner", {{"name", "o"}});
    // Items 0 and 1 get the owner, items 2 to 4 stay without one. That split of 2 and 3 is behind
    // the counts expected below.
    for (int i = 0; i < 5; ++i) {
        auto item = insert(ctx, "Item", {{"title", QStringLiteral("t%1").arg(i)}});
        if (i < 2)
            item->setObject(owner, "owner");
    }
    save(ctx);
    // With INDEXED BY the statement fails if SQLite can't use that index, and a failed statement
    // gives an empty list here. The answer "2" thus shows that the index exists and fits the
    // condition; the IS NOT NULL is needed because a partial index serves only queries that imply
    // its own condition.
    EXPECT_EQ(exec("SELECT count(*) FROM ZITEM INDEXED BY ZITEM_ZOWNER_SET_INDEX WHERE ZOWNER IS NOT NULL"), QStringList({"2"}));

    // A count shows that the right rows come back but not how they were found. For the plan, each
    // request is also compiled by hand against the store's current schema and explained on one of
    // its readers.
    auto s = again->impl()->currentSchema();
    auto reader = again->impl()->acquireReader(&e);
    ManagedObjectContext reading(again);
    const QVariant ownerID = QVariant::fromValue(owner->objectID());
    const struct {
        const char* format;
        QVariantList args;
        int count;
        bool indexed;
    } cases[] = {
        {"owner == %@", {ownerID}, 2, true},
        {"owner IN %@", {QVariant(QVariantList{ownerID})}, 2, true},
        {"owner != %@", {ownerID}, 3, false},
        {"owner == nil", {}, 3, false},
    };
    for (const auto& c : cases) {
        FetchRequest req("Item");
        req.setPredicateFormat(QString::fromLatin1(c.format), c.args);
        EXPECT_EQ(reading.countForFetchRequest(req), c.count) << c.format;
        FetchCompiler compiler(*s, again->storeUUID());
        CompiledQuery q;
        Error ce;
        ASSERT_TRUE(compiler.compile(*s->entity("Item"), req, &q, &ce)) << ce.description().toStdString();
        QString plan;
        // SQLite only plans the statement here and doesn't run it. The parameters are those the
        // compiler collected for its WHERE text, so both have to come from the same CompiledQuery.
        for (const auto& row : reader->query("EXPLAIN QUERY PLAN SELECT t0.Z_PK FROM " + q.from + " WHERE " + q.where, q.params, &ce))
            plan += row.value(3).toString();
        EXPECT_EQ(plan.contains("ZITEM_ZOWNER_SET_INDEX"), c.indexed) << c.format << ": " << plan.toStdString();
    }
}

// A root whose kinds are never fetched one by one without a predicate keeps no index on the
// entity column (an earlier file's is dropped on open); other shared tables keep theirs, and a
// kind is still found without it.
TEST_F(StoreTest, TheEntityIndexIsLeftOutWhereTheRootSaysSo)
{
    ModelBuilder b(1, "kinds");
    // The hint sits on the root, whose table the kinds below share. Item gets no hint and serves
    // as the counterpart.
    b.entity("Record").abstract().userInfo({{objectstore::entityhints::kNoEntityIndex, true}}).attribute("uid", AttributeType::String);
    b.entity("Item").attribute("title", AttributeType::String);
    for (const char* kind : {"EventRecord", "AlarmRecord"})
        b.entity(kind, "Record");
    // With a subentity Item's table is shared too, so its entity index has to stay while the one
    // on ZRECORD goes.
    b.entity("Note", "Item");
    Error e;
    std::shared_ptr<const ManagedObjectModel> kinds = b.build(&e);
    ASSERT_TRUE(kinds) << e.description().toStdString();
    const QString p = dir.filePath("kinds.sqlite");
    auto exec = [&p](const char* sql) { return firstColumn(p, sql); };
    const char* entityIndexes = "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE '%Z_ENT_INDEX' ORDER BY name";
    ASSERT_TRUE(openStore(p, kinds));
    EXPECT_EQ(exec(entityIndexes), QStringList({"ZITEM_Z_ENT_INDEX"}));

    // Puts back the index an earlier file would have, so that the next open has something to drop.
    exec("CREATE INDEX ZRECORD_Z_ENT_INDEX ON ZRECORD (Z_ENT)");
    auto again = openStore(p, kinds);
    ASSERT_TRUE(again);
    EXPECT_EQ(exec(entityIndexes), QStringList({"ZITEM_Z_ENT_INDEX"}));
    ManagedObjectContext ctx(again);
    for (const char* kind : {"EventRecord", "AlarmRecord", "AlarmRecord"})
        insert(ctx, kind, {{"uid", kind}});
    save(ctx);
    // The shared table holds one EventRecord and two AlarmRecords; an answer of 3 would mean that
    // the kind was no longer filtered.
    EXPECT_EQ(ManagedObjectContext(again).countForFetchRequest(FetchRequest("AlarmRecord")), 2);
}

// A long-lived process hands back what its idle connections cached once a burst of reads is
// over; the next read opens a reader again and sees every row, saves go on.
TEST_F(StoreTest, IdleConnectionsHandBackTheirCachesAndReadsGoOn)
{
    // 2000 names of 200 one-byte letters make 400000 bytes, the amount by which SQLite's memory
    // has to fall below.
    constexpr int kTags = 2000;
    {
        ManagedObjectContext ctx(psc);
        for (int i = 0; i < kTags; ++i)
            insert(ctx, "Tag", {{"name", QString(200, QLatin1Char('a' + i % 26))}});
        save(ctx);
    }
    // Each read uses a context of its own, so the rows have to come through a connection and not
    // from objects fetched before.
    auto countRead = [&] {
        ManagedObjectContext ctx(psc);
        Error e;
        const auto tags = ctx.executeFetchRequest(FetchRequest("Tag"), &e);
        EXPECT_FALSE(e.isError()) << e.description().toStdString();
        return int(tags.size());
    };
    EXPECT_EQ(countRead(), kTags);
    // This figure covers SQLite's memory in the whole process, so other SQLite work between the
    // two readings would blur the difference.
    const sqlite3_int64 filled = sqlite3_memory_used();
    psc->releaseIdleMemory();
    // At least the pages of the rows read (200 bytes each), cached by the reader and the writer.
    EXPECT_LT(sqlite3_memory_used(), filled - sqlite3_int64(kTags) * 200);
    EXPECT_EQ(countRead(), kTags);
    {
        ManagedObjectContext ctx(psc);
        insert(ctx, "Tag", {{"name", "after"}});
        save(ctx);
    }
    EXPECT_EQ(countRead(), kTags + 1);
}

TEST_F(StoreTest, BadFilesAreErrorsAndStayUntouched)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        int code;
    };
    // The length is given because the signature's sixteenth byte is a zero, at which a plain C
    // string would end. With 4080 filler bytes the garbage file has 4096 bytes: it starts like a
    // database and turns out unreadable only after its signature.
    QByteArray header("SQLite format 3\0", 16);
    const std::vector<Case> cases = {
        {"text.sqlite", "this is not a database at all, just some text\n", FileReadCorruptFileError},
        {"garbage.sqlite", header + QByteArray(4080, '\x7f'), FileReadCorruptFileError},
    };
    for (const auto& c : cases) {
        const QString p = dir.filePath(c.name);
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        auto other = PersistentStoreCoordinator::create(model);
        Error e;
        EXPECT_FALSE(other->addPersistentStore(p, {}, &e)) << c.name;
        EXPECT_EQ(e.code, c.code) << c.name << ": " << e.description().toStdString();
        EXPECT_FALSE(e.message.isEmpty());
        // Comparing the bytes shows that the refused open neither rewrote the file nor put a new
        // store in its place.
        EXPECT_EQ(fileBytes(p), c.bytes) << c.name;
        EXPECT_TRUE(PersistentStoreCoordinator::metadataForStore(p, &e).isEmpty());
    }
    // A database of someone else's.
    const QString foreign = dir.filePath("foreign.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.toUtf8().constData(), &db), SQLITE_OK);
    // This file is sound as SQLite but lacks the store's own tables, so the error expected is a
    // wrong type and not corruption.
    sqlite3_exec(db, "CREATE TABLE people(name TEXT); INSERT INTO people VALUES('x');", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const QByteArray before = fileBytes(foreign);
    auto other = PersistentStoreCoordinator::create(model);
    Error e;
    EXPECT_FALSE(other->addPersistentStore(foreign, {}, &e));
    EXPECT_EQ(e.code, PersistentStoreInvalidTypeError);
    EXPECT_EQ(fileBytes(foreign), before);

    // A store written by a newer model.
    psc->removePersistentStore();
    // Model 0 has the same entities as the file's model 1 and differs in its version, so the
    // number alone has to be enough for the refusal.
    auto older = PersistentStoreCoordinator::create(makeTestModel(0));
    EXPECT_FALSE(older->addPersistentStore(path, {}, &e));
    EXPECT_EQ(e.code, PersistentStoreIncompatibleVersionError);
}

TEST_F(StoreTest, LockedDatabaseIsATimeoutAndLosesNothing)
{
    // The store is opened again to get a wait of 50 ms, so the save below gives up quickly while
    // the lock is held.
    psc->removePersistentStore();
    ASSERT_TRUE(psc->addPersistentStore(path, StoreOptions{.busyTimeoutMs = 50}));
    ManagedObjectContext ctx(psc);
    insert(ctx, "Tag", {{"name", "waiting"}});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // An exclusive transaction on a second connection keeps other connections from writing until
    // its ROLLBACK.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Error e;
    EXPECT_FALSE(ctx.save(&e));
    EXPECT_EQ(e.code, PersistentStoreTimeoutError) << e.description().toStdString();
    // The failed save must leave the insert pending in the context, since the same context saves
    // it once the lock is gone. The count of 1 then shows that the Tag was written, and written
    // once.
    EXPECT_TRUE(ctx.hasChanges());
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    save(ctx);
    EXPECT_EQ(ManagedObjectContext(psc).countForFetchRequest(FetchRequest("Tag")), 1);
    EXPECT_TRUE(psc->optimize(true));
}

// Version 2 adds an attribute and an entity; version 3 needs a step from 2 that fills a value.
std::shared_ptr<const ManagedObjectModel> migrationModel(int version, bool failingStep = false)
{
    // The versions build on each other: 1 has Calendar with a title, 2 adds the note and Reminder,
    // and 3 has the entities of 2 but declares a step for the data.
    ModelBuilder b(version);
    auto& cal = b.entity("Calendar").attribute("title", AttributeType::String);
    if (version >= 2) {
        cal.attribute("note", AttributeType::String);
        b.entity("Reminder").attribute("text", AttributeType::String);
        b.migratesLightweightFrom(1);
    }
    if (version >= 3) {
        // For version 3 both calls run, with 1 above and then 3 here. The later one has to win,
        // because the test expects a file at 1 to be refused; a file at 2 gets through by the step
        // below.
        b.migratesLightweightFrom(3);
        // The flag is captured by value because the step runs when a store is added, long after
        // this function has returned. To refuse, a step fills the error and returns false.
        b.migrationStep({2, 3, [failingStep](MigrationContext& m, Error* e) {
                             if (failingStep) {
                                 *e = Error(ValidationError, "step refused");
                                 return false;
                             }
                             // Table and column names are asked from the context instead of being
                             // spelled out. A title "old" gives the note "migrated old"; a NULL
                             // title leaves the note NULL, as || does with NULL.
                             return m.execute(QStringLiteral("UPDATE %1 SET %2 = 'migrated ' || %3")
                                                  .arg(m.tableForEntity("Calendar"), m.columnForProperty("Calendar", "note"),
                                                       m.columnForProperty("Calendar", "title")),
                                              {}, e);
                         }});
    }
    return b.build();
}

TEST_F(StoreTest, MigrationByVersionIncludingTwoSteps)
{
    const QString p = dir.filePath("migrating.sqlite");
    {
        auto v1 = openStore(p, migrationModel(1));
        ManagedObjectContext ctx(v1);
        insert(ctx, "Calendar", {{"title", "old"}});
        save(ctx);
    }
    Error e;
    // Straight to 3: no step from 1 (error 134110), the file stays at version 1.
    auto v3 = PersistentStoreCoordinator::create(migrationModel(3));
    // The same v3 coordinator is used again at the end of the test, so a failed add has to leave
    // it ready for another try.
    EXPECT_FALSE(v3->addPersistentStore(p, {}, &e));
    EXPECT_EQ(e.code, MigrationError);
    EXPECT_EQ(PersistentStoreCoordinator::metadataForStore(p).value(kModelVersionKey).toInt(), 1);
    auto strict = PersistentStoreCoordinator::create(migrationModel(2));
    // Model 2 could migrate this file, but the option forbids it. The error therefore speaks of an
    // incompatible version and not of a failed migration.
    EXPECT_FALSE(strict->addPersistentStore(p, StoreOptions{.migrateAutomatically = false}, &e));
    EXPECT_EQ(e.code, PersistentStoreIncompatibleVersionError);

    // Through the intermediate version: a temporary coordinator migrates the file to 2.
    {
        auto v2 = PersistentStoreCoordinator::create(migrationModel(2));
        ASSERT_TRUE(v2->addPersistentStore(p, {}, &e)) << e.description().toStdString();
        ManagedObjectContext ctx(v2);
        auto found = ctx.executeFetchRequest(FetchRequest("Calendar"));
        ASSERT_EQ(found.size(), 1u);
        // The row was written before the column existed, so its note reads as no value at all.
        EXPECT_FALSE(found[0]->valueForKey("note").isValid());
        insert(ctx, "Reminder", {{"text", "new entity"}});
        save(ctx);
        ASSERT_TRUE(v2->removePersistentStore());
    }
    // A failing step leaves the file at 2 with its data.
    auto failing = PersistentStoreCoordinator::create(migrationModel(3, true));
    EXPECT_FALSE(failing->addPersistentStore(p, {}, &e));
    EXPECT_EQ(e.code, MigrationError);
    // The step's own error is kept as a detail inside the MigrationError, so its message still
    // reaches the caller.
    ASSERT_EQ(e.detailedErrors.size(), 1);
    EXPECT_EQ(e.detailedErrors[0].message, "step refused");
    // The version must not move when the step fails. Otherwise the next open would take the file
    // for migrated and the notes would stay unfilled.
    EXPECT_EQ(PersistentStoreCoordinator::metadataForStore(p).value(kModelVersionKey).toInt(), 2);

    ASSERT_TRUE(v3->addPersistentStore(p, {}, &e)) << e.description().toStdString();
    EXPECT_EQ(v3->metadata().value(kModelVersionKey).toInt(), 3);
    ManagedObjectContext ctx(v3);
    auto cals = ctx.executeFetchRequest(FetchRequest("Calendar"));
    ASSERT_EQ(cals.size(), 1u);
    EXPECT_EQ(cals[0]->stringForKey("note"), "migrated old");
    // The Reminder saved at version 2 has to survive the step, which touches Calendar rows alone.
    EXPECT_EQ(ctx.countForFetchRequest(FetchRequest("Reminder")), 1);
}

TEST_F(StoreTest, LiveBackupIsConsistentWhileAnotherContextWrites)
{
    // Each save adds 200 tags in one go, so a count such as 350 would mean that a backup had
    // caught part of a save.
    constexpr int kBatch = 200;
    std::atomic<bool> stop{false};
    std::atomic<int> batches{0};
    std::atomic<bool> failed{false};
    // The writer reports through `failed` and doesn't assert, since a fatal assertion here would
    // end only the lambda and leave the main thread waiting.
    std::thread writer([&] {
        ManagedObjectContext ctx(psc);
        while (!stop) {
            for (int i = 0; i < kBatch; ++i)
                ctx.insertNewObject("Tag")->setValue(QString::number(i), "name");
            Error e;
            if (!ctx.save(&e)) {
                failed = true;
                break;
            }
            // Drops the saved objects from the context, so that it doesn't grow with each batch.
            ctx.reset();
            ++batches;
        }
    });
    // Waiting for two finished saves makes sure that the first backup has rows to hold; `failed`
    // ends the wait if the writer has given up.
    while (batches < 2 && !failed)
        std::this_thread::yield();
    if (failed) {
        // A std::thread that is destroyed while joinable ends the process, so the join has to come
        // before FAIL returns.
        writer.join();
        FAIL() << "the writer's save failed";
    }
    const QString backup = dir.filePath("backup.sqlite");
    for (int round = 0; round < 3; ++round) {
        Error e;
        // From the second round on a backup already lies at this path, so the call has to cope
        // with an existing target.
        ASSERT_TRUE(psc->backupToPath(backup, &e)) << e.description().toStdString();
        auto copy = openStore(backup);
        ASSERT_TRUE(copy);
        const int n = ManagedObjectContext(copy).countForFetchRequest(FetchRequest("Tag"));
        EXPECT_GT(n, 0);
        EXPECT_EQ(n % kBatch, 0) << "a half-written save in the backup";
        // The copy keeps the store's UUID, which object URIs name, so URIs made from the original
        // also fit a restored file.
        EXPECT_EQ(copy->storeUUID(), psc->storeUUID());
    }
    stop = true;
    writer.join();
    Error e;
    // The store's own file is refused as the target of its backup.
    EXPECT_FALSE(psc->backupToPath(path, &e));

    // Restore: copy the backup over a closed store.
    ASSERT_TRUE(psc->removePersistentStore());
    ASSERT_TRUE(PersistentStoreCoordinator::copyStore(backup, path, &e)) << e.description().toStdString();
    ASSERT_TRUE(psc->addPersistentStore(path, {}, &e)) << e.description().toStdString();
    // Batches saved after the last backup are gone now, so the check is for whole batches and not
    // for a fixed number.
    EXPECT_EQ(ManagedObjectContext(psc).countForFetchRequest(FetchRequest("Tag")) % kBatch, 0);
    ASSERT_TRUE(psc->removePersistentStore());
    EXPECT_TRUE(PersistentStoreCoordinator::destroyStore(path));
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
} // namespace objectstore::test
