// Rows deleted without objects leave the file as a save of the same deletions does.
#include "TestModel.h"

#include "objectstore/DeleteRows.h"
#include "objectstore/RowWriteBatch.h"
#include "objectstore/Sqlite.h"

namespace objectstore::test {
namespace {

class DeleteRowsTest : public StoreFixture {
protected:
    void TearDown() override { sql::failure::TEST_clear(); }

    // The same rows in any store, in the same order (so with the same keys): an account with a
    // calendar, its child calendars, items with tags, a second calendar.
    static std::map<QString, ObjectID> seed(const std::shared_ptr<PersistentStoreCoordinator>& psc)
    {
        ManagedObjectContext ctx(psc);
        std::map<QString, ObjectPtr> o;
        auto make = [&](const QString& name, const QString& entity, const QVariantMap& values) {
            o[name] = ctx.insertNewObject(entity);
            o[name]->setValuesForKeys(values);
        };
        make("account", "Account", {{"name", "acc"}});
        make("cal", "Calendar", {{"title", "cal"}});
        make("child1", "Calendar", {{"title", "child1"}});
        make("child2", "Calendar", {{"title", "child2"}});
        make("other", "Calendar", {{"title", "other"}});
        make("event", "Event", {{"title", "event"}});
        make("task", "Task", {{"title", "task"}});
        make("loose", "Event", {{"title", "loose"}});
        make("tagA", "Tag", {{"name", "a"}});
        make("tagB", "Tag", {{"name", "b"}});
        o["cal"]->setObject(o["account"], "account");
        o["child1"]->setObject(o["cal"], "parent");
        o["child2"]->setObject(o["cal"], "parent");
        o["event"]->setObject(o["cal"], "calendar");
        o["task"]->setObject(o["child1"], "calendar");
        o["loose"]->setObject(o["other"], "calendar");
        o["event"]->setObjects({o["tagA"], o["tagB"]}, "tags");
        o["task"]->setObjects({o["tagA"]}, "tags");
        o["loose"]->setObjects({o["tagB"]}, "tags");
        Error e;
        EXPECT_TRUE(ctx.save(&e)) << e.description().toStdString();
        std::map<QString, ObjectID> ids;
        for (auto& [name, obj] : o)
            ids[name] = obj->objectID();
        return ids;
    }

    // "Entity/key" of each ID, sorted.
    static QStringList names(const std::vector<ObjectID>& ids)
    {
        QStringList out;
        for (const ObjectID& id : ids)
            out << id.entityName() + "/" + QString::number(id.primaryKey());
        out.sort();
        return out;
    }
};

// Per case, the same deletions saved through objects into one store and written by deleteRows
// into another: every row of every table the same afterwards, and the notices name the same
// deleted and updated rows.
TEST_F(DeleteRowsTest, WritesWhatASaveWrites)
{
    struct Case {
        const char* name;
        QStringList doomed;
    };
    const std::vector<Case> cases{
        {"an item: its join rows go, the tags and calendar stay", {"event"}},
        {"a tag: the items' join rows go", {"tagB"}},
        {"a calendar: items and child calendars cascade, transitively", {"cal"}},
        {"a child calendar: the parent's ordered list loses it", {"child2"}},
        {"an account with its calendar (Deny met by a row that goes too)", {"account", "cal"}},
        {"rows reached twice", {"task", "child1", "loose", "other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stores = savedAndRows();
        const auto& savedPsc = stores->saved;
        const auto& rowsPsc = stores->rows;
        ASSERT_TRUE(savedPsc && rowsPsc);
        const auto saved = seed(savedPsc), written = seed(rowsPsc);

        ManagedObjectContext viaSave(savedPsc), viaRows(rowsPsc);
        std::vector<SaveNotification> savedHeard, rowsHeard;
        viaSave.addDidSaveObserver([&](const SaveNotification& n) { savedHeard.push_back(n); });
        viaRows.addDidSaveObserver([&](const SaveNotification& n) { rowsHeard.push_back(n); });
        std::vector<ObjectID> doomed;
        for (const QString& name : c.doomed) {
            viaSave.deleteObject(viaSave.existingObjectWithID(saved.at(name)));
            doomed.push_back(written.at(name));
        }
        save(viaSave);
        Error e;
        std::vector<ObjectID> deleted;
        ASSERT_TRUE(deleteRows(viaRows, doomed, &deleted, &e)) << e.description().toStdString();

        EXPECT_EQ(dataRows(stores->rowsPath), dataRows(stores->savedPath));
        ASSERT_EQ(savedHeard.size(), 1u);
        ASSERT_EQ(rowsHeard.size(), 1u);
        EXPECT_EQ(names(rowsHeard[0].deletedIDs).join(' ').toStdString(), names(savedHeard[0].deletedIDs).join(' ').toStdString());
        EXPECT_EQ(names(deleted), names(rowsHeard[0].deletedIDs));
        // The save names the loaded objects that lost a link; the rows' notice every row that did.
        const QStringList updated = names(rowsHeard[0].updatedIDs);
        for (const QString& name : names(savedHeard[0].updatedIDs))
            EXPECT_TRUE(updated.contains(name)) << name.toStdString();
    }
}

// Sub-entities sharing a table, each with its own to-one of the same name: an owner's list holds
// only rows of its destination kind, whatever key the other kind's rows hold in that column.
TEST_F(DeleteRowsTest, ListMembersOfTheirOwnKindOnly)
{
    ModelBuilder b(1, QStringLiteral("shared table"));
    b.entity("Folder").attribute("name", AttributeType::String).toMany("notes", "FolderNote", "owner", DeleteRule::Cascade);
    b.entity("Label").attribute("name", AttributeType::String).toMany("notes", "LabelNote", "owner", DeleteRule::Cascade);
    b.entity("Note").abstract().attribute("text", AttributeType::String);
    b.entity("FolderNote", "Note").toOne("owner", "Folder", "notes", DeleteRule::Nullify);
    b.entity("LabelNote", "Note").toOne("owner", "Label", "notes", DeleteRule::Nullify);
    Error e;
    auto m = b.build(&e);
    ASSERT_TRUE(m) << e.description().toStdString();
    auto shared = openStore(dir.filePath("shared.sqlite"), m);
    ASSERT_TRUE(shared);
    ManagedObjectContext ctx(shared);
    auto folder = insert(ctx, "Folder", {{"name", "folder"}});
    auto label = insert(ctx, "Label", {{"name", "label"}}); // the same key as the folder, in its own table
    insert(ctx, "FolderNote", {{"text", "in the folder"}})->setObject(folder, "owner");
    auto labelNote = insert(ctx, "LabelNote", {{"text", "on the label"}});
    labelNote->setObject(label, "owner");
    save(ctx);
    ASSERT_EQ(folder->objectID().primaryKey(), label->objectID().primaryKey());

    std::vector<ObjectID> deleted;
    ASSERT_TRUE(deleteRows(ctx, {folder->objectID()}, &deleted, &e)) << e.description().toStdString();
    EXPECT_EQ(names(deleted), QStringList({"Folder/1", "FolderNote/1"}));
    ManagedObjectContext reader(shared);
    auto kept = reader.existingObjectWithID(labelNote->objectID(), &e);
    ASSERT_TRUE(kept) << e.description().toStdString();
    EXPECT_EQ(kept->objectForKey("owner")->objectID(), label->objectID());
}

// A list the caller read stands for deleteRows's own read of it when its owners hold every row of
// that entity in the wave (a member it leaves out stays: nothing reads the list again); one that
// holds only some is read; one naming no relationship is refused before anything is written.
TEST_F(DeleteRowsTest, HandedOverListsStandForTheirReads)
{
    struct Case {
        const char* name;
        const char* owner;
        bool eventGoes;
    };
    for (const Case& c : {Case{"the wave's calendar", "cal", false}, Case{"another calendar", "other", true}}) {
        SCOPED_TRACE(c.name);
        const auto stores = savedAndRows();
        ASSERT_TRUE(stores->rows);
        const auto ids = seed(stores->rows);
        ManagedObjectContext ctx(stores->rows);
        const KnownList items{"Calendar", "items", {ids.at(c.owner)}, {}}; // without the event
        std::vector<ObjectID> deleted;
        Error e;
        ASSERT_TRUE(deleteRows(ctx, {ids.at("cal")}, {items}, &deleted, &e)) << e.description().toStdString();
        EXPECT_EQ(names(deleted).contains(names({ids.at("event")}).front()), c.eventGoes);
        EXPECT_TRUE(names(deleted).contains(names({ids.at("child1")}).front())) << "the children are read";
    }
    // An entity's to-ones go over together: every followed one given, none is read (the parent,
    // left out, is not told it lost a child); only some given, they are read.
    struct ToOnes {
        const char* name;
        QStringList keys;
        bool parentTold;
    };
    for (const ToOnes& c : {ToOnes{"every to-one given", {"parent", "account"}, false}, ToOnes{"the parent alone", {"parent"}, true}}) {
        SCOPED_TRACE(c.name);
        const auto stores = savedAndRows();
        ASSERT_TRUE(stores->rows);
        const auto ids = seed(stores->rows);
        ManagedObjectContext ctx(stores->rows);
        std::vector<SaveNotification> heard;
        ctx.addDidSaveObserver([&](const SaveNotification& n) { heard.push_back(n); });
        std::vector<KnownList> known;
        for (const QString& key : c.keys)
            known.push_back({"Calendar", key, {ids.at("child2")}, {}});
        Error e;
        ASSERT_TRUE(deleteRows(ctx, {ids.at("child2")}, known, nullptr, &e)) << e.description().toStdString();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(names(heard[0].updatedIDs).contains(names({ids.at("cal")}).front()), c.parentTold);
    }

    const auto ids = seed(psc);
    const QStringList before = fileContents();
    ManagedObjectContext ctx(psc);
    Error e;
    EXPECT_FALSE(deleteRows(ctx, {ids.at("cal")}, {KnownList{"Calendar", "title", {ids.at("cal")}, {}}}, nullptr, &e));
    EXPECT_EQ(e.code, PersistentStoreSaveError);
    EXPECT_EQ(fileContents(), before);
}

// What a deletion may not do: Deny refuses while a calendar stays (nothing written); a step that
// fails in a batch leaves the file as it was; objects of deleted rows leave this context and
// another that merges the notice.
TEST_F(DeleteRowsTest, DenialFailureAndMerge)
{
    const auto ids = seed(psc);
    const QStringList before = fileContents();
    ManagedObjectContext ctx(psc), other(psc);
    Error e;
    EXPECT_FALSE(deleteRows(ctx, {ids.at("account")}, nullptr, &e));
    EXPECT_EQ(e.code, ValidationRelationshipDeniedDeleteError);
    EXPECT_EQ(fileContents(), before);

    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        RowWriteBatch batch(ctx);
        ASSERT_TRUE(batch.begin(&e)) << e.description().toStdString();
        sql::failure::TEST_failNthWrite(n);
        const bool deleted = deleteRows(ctx, {ids.at("cal")}, nullptr, &e);
        sql::failure::TEST_clear();
        EXPECT_FALSE(deleted);
        EXPECT_FALSE(batch.commit(&e));
        EXPECT_EQ(fileContents(), before);
    }

    auto mine = ctx.existingObjectWithID(ids.at("event"));
    auto theirs = other.existingObjectWithID(ids.at("event"));
    auto theirTag = other.existingObjectWithID(ids.at("tagA"));
    ASSERT_EQ(theirTag->objectsForKey("items").size(), 2u);
    std::vector<SaveNotification> heard;
    ctx.addDidSaveObserver([&](const SaveNotification& n) { heard.push_back(n); });
    ASSERT_TRUE(deleteRows(ctx, {ids.at("cal")}, nullptr, &e)) << e.description().toStdString();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(ctx.objectRegisteredForID(ids.at("event")));
    EXPECT_TRUE(mine->isDeleted() || mine->isFault());
    other.mergeChangesFromContextDidSave(heard[0]);
    EXPECT_FALSE(other.objectRegisteredForID(ids.at("event")));
    EXPECT_TRUE(theirTag->objectsForKey("items").empty()) << "the event went with cal, the task with child1";
}

} // namespace
} // namespace objectstore::test
