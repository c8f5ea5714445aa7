#include "TestModel.h"

#include "objectstore/JoinRows.h"
#include "objectstore/RowWriteBatch.h"

#include <sqlite3.h>

namespace objectstore::test {
namespace {

class JoinRowsTest : public StoreFixture {
protected:
    // Every row of a join table, as text, in key order ("Z_1 Z_1_ENT Z_2 Z_2_ENT Z_1_ORDER Z_2_ORDER; ...").
    static std::string joinRows(const QString& file, const QString& table = QStringLiteral("Z_ITEM_TAGS"))
    {
        QStringList out;
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        const QByteArray sql = QStringLiteral("SELECT Z_1, Z_1_ENT, Z_2, Z_2_ENT, Z_1_ORDER, Z_2_ORDER FROM %1 ORDER BY Z_1, Z_2").arg(table).toUtf8();
        sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int k = 0; k < 6; ++k)
                row << (sqlite3_column_type(st, k) == SQLITE_NULL ? QStringLiteral("null") : QString::number(sqlite3_column_int64(st, k)));
            out << row.join(u' ');
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out.join(QStringLiteral("; ")).toStdString();
    }

    // Two owners and three members (by default items "a", "b" and tags "t1".."t3"), saved with
    // the same keys in any fresh store.
    std::vector<ObjectID> seed(const std::shared_ptr<PersistentStoreCoordinator>& c, const QStringList& entities = {"Event", "Task", "Tag"})
    {
        const bool named = entities.last() == "Tag";
        const auto value = [&](const char* key, const QString& text) { return named ? QVariantMap{{key, text}} : QVariantMap(); };
        ManagedObjectContext ctx(c);
        ObjectList made{insert(ctx, entities[0], value("title", "a")), insert(ctx, entities[1], value("title", "b"))};
        for (int k = 1; k <= 3; ++k)
            made.push_back(insert(ctx, entities[2], value("name", QStringLiteral("t%1").arg(k))));
        save(ctx);
        std::vector<ObjectID> ids;
        for (auto& o : made)
            ids.push_back(o->objectID());
        return ids;
    }
};

// An ordered many-to-many with an unordered inverse, the ordered side forward (as a task's tags).
std::shared_ptr<const ManagedObjectModel> orderedListModel()
{
    ModelBuilder b(1, QStringLiteral("ordered joins"));
    b.entity("List").toMany("members", "Member", "lists", DeleteRule::Nullify, {.ordered = true});
    b.entity("Member").toMany("lists", "List", "members", DeleteRule::Nullify);
    Error e;
    auto m = b.build(&e);
    EXPECT_TRUE(m) << e.description().toStdString();
    return m;
}

// The same lists written by saves into one store and by replaceJoinRows into another leave the
// same join rows after every step (first lists, members joining, leaving and moving, a list
// emptied), for an unordered list and an ordered one.
TEST_F(JoinRowsTest, WritesTheRowsASaveWrites)
{
    struct Shape {
        std::shared_ptr<const ManagedObjectModel> model;
        QStringList entities; // two owners' kinds, the members' kind
        QString ownerKind, key, table;
    };
    const std::vector<Shape> shapes{
        {model, {"Event", "Task", "Tag"}, "Item", "tags", "Z_ITEM_TAGS"},
        {orderedListModel(), {"List", "List", "Member"}, "List", "members", "Z_LIST_MEMBERS"},
    };
    // Steps: per owner (0, 1), the members (2, 3, 4) its list holds.
    const std::vector<std::vector<std::vector<int>>> steps{
        {{2, 3}, {4}},
        {{3, 4}, {4, 2, 3}},
        {{3, 4}, {2, 4, 3}},
        {{}, {3}},
        {{4, 3, 2}, {}},
    };
    for (const Shape& shape : shapes) {
        QTemporaryDir dirs[2];
        auto savedPsc = openStore(dirs[0].filePath("saved.sqlite"), shape.model);
        auto rowsPsc = openStore(dirs[1].filePath("rows.sqlite"), shape.model);
        ASSERT_TRUE(savedPsc && rowsPsc);
        const std::vector<ObjectID> saved = seed(savedPsc, shape.entities), written = seed(rowsPsc, shape.entities);
        ManagedObjectContext viaSave(savedPsc), viaRows(rowsPsc);
        for (size_t step = 0; step < steps.size(); ++step) {
            std::vector<JoinList> lists;
            for (int owner = 0; owner < 2; ++owner) {
                ObjectList members;
                JoinList list{written[owner], {}};
                for (int m : steps[step][owner]) {
                    members.push_back(viaSave.existingObjectWithID(saved[m]));
                    list.members.push_back(written[m]);
                }
                viaSave.existingObjectWithID(saved[owner])->setObjects(members, shape.key);
                lists.push_back(list);
            }
            save(viaSave);
            Error e;
            ASSERT_TRUE(replaceJoinRows(viaRows, shape.ownerKind, shape.key, lists, &e)) << e.description().toStdString();
            EXPECT_EQ(joinRows(dirs[1].filePath("rows.sqlite"), shape.table), joinRows(dirs[0].filePath("saved.sqlite"), shape.table))
                << shape.table.toStdString() << " step " << step;
            ManagedObjectContext fresh(rowsPsc);
            ObjectList read = fresh.existingObjectWithID(written[1])->objectsForKey(shape.key);
            std::vector<ObjectID> readIDs;
            for (auto& o : read)
                readIDs.push_back(o->objectID());
            if (shape.table == "Z_LIST_MEMBERS")
                EXPECT_EQ(readIDs, lists[1].members) << "step " << step;
            else
                EXPECT_EQ(readIDs.size(), lists[1].members.size()) << "step " << step;
        }
    }
}

// Many lists in one call (their new rows written many to a statement, the rest one by one) and an
// owner named twice (its second list wins, as a second save would) leave the rows saves leave.
TEST_F(JoinRowsTest, ManyListsInOneCall)
{
    const auto listModel = orderedListModel();
    QTemporaryDir dirs[2];
    std::vector<ObjectID> ids[2];
    std::shared_ptr<PersistentStoreCoordinator> pscs[2];
    for (int k = 0; k < 2; ++k) {
        pscs[k] = openStore(dirs[k].filePath("store.sqlite"), listModel);
        ASSERT_TRUE(pscs[k]);
        ManagedObjectContext setup(pscs[k]);
        ObjectList made;
        for (int n = 0; n < 43; ++n)
            made.push_back(insert(setup, n < 40 ? "List" : "Member", {}));
        save(setup);
        for (auto& o : made)
            ids[k].push_back(o->objectID());
    }
    // List n holds the three members in an order of its own; list 5 is named again with one member.
    auto membersOf = [](int n) { return n % 2 ? std::vector<int>{40, 41, 42} : std::vector<int>{42, 40, 41}; };
    ManagedObjectContext viaSave(pscs[0]), viaRows(pscs[1]);
    std::vector<JoinList> lists;
    for (int n = 0; n < 40; ++n) {
        JoinList list{ids[1][size_t(n)], {}};
        ObjectList members;
        for (int m : membersOf(n)) {
            list.members.push_back(ids[1][size_t(m)]);
            members.push_back(viaSave.existingObjectWithID(ids[0][size_t(m)]));
        }
        lists.push_back(list);
        viaSave.existingObjectWithID(ids[0][size_t(n)])->setObjects(members, "members");
    }
    lists.push_back({ids[1][5], {ids[1][41]}});
    viaSave.existingObjectWithID(ids[0][5])->setObjects({viaSave.existingObjectWithID(ids[0][41])}, "members");
    save(viaSave);
    Error e;
    ASSERT_TRUE(replaceJoinRows(viaRows, "List", "members", lists, &e)) << e.description().toStdString();
    EXPECT_EQ(joinRows(dirs[1].filePath("store.sqlite"), "Z_LIST_MEMBERS"), joinRows(dirs[0].filePath("store.sqlite"), "Z_LIST_MEMBERS"));
}

// Lists of a row inserted in the same batch (which has no stored rows to read) and of the same
// row again in a later call of that batch (which must see the first call's rows) leave the rows
// two saves leave.
TEST_F(JoinRowsTest, ListsOfRowsNewInTheBatch)
{
    struct Shape {
        std::shared_ptr<const ManagedObjectModel> model;
        QStringList entities;
        QString ownerKind, key, table;
    };
    for (const Shape& shape : std::vector<Shape>{{model, {"Event", "Task", "Tag"}, "Item", "tags", "Z_ITEM_TAGS"},
                                                 {orderedListModel(), {"List", "List", "Member"}, "List", "members", "Z_LIST_MEMBERS"}}) {
        QTemporaryDir dirs[2];
        auto savedPsc = openStore(dirs[0].filePath("saved.sqlite"), shape.model);
        auto rowsPsc = openStore(dirs[1].filePath("rows.sqlite"), shape.model);
        ASSERT_TRUE(savedPsc && rowsPsc);
        const std::vector<ObjectID> saved = seed(savedPsc, shape.entities), written = seed(rowsPsc, shape.entities);
        const std::vector<std::vector<int>> steps{{2, 3}, {3, 4}}; // the second drops the first call's 2

        ManagedObjectContext viaSave(savedPsc), viaRows(rowsPsc);
        auto owner = viaSave.insertNewObject(shape.entities[0]);
        for (const auto& step : steps) {
            ObjectList members;
            for (int m : step)
                members.push_back(viaSave.existingObjectWithID(saved[size_t(m)]));
            owner->setObjects(members, shape.key);
            save(viaSave);
        }

        RowWriteBatch batch(viaRows);
        Error e;
        ASSERT_TRUE(batch.begin(&e)) << e.description().toStdString();
        std::vector<ObjectID> ids;
        ASSERT_TRUE(viaRows.insertRows(shape.entities[0], {}, {QVariantList()}, &ids, &e)) << e.description().toStdString();
        ASSERT_EQ(ids.size(), 1u);
        for (const auto& step : steps) {
            JoinList list{ids[0], {}};
            for (int m : step)
                list.members.push_back(written[size_t(m)]);
            ASSERT_TRUE(replaceJoinRows(viaRows, shape.ownerKind, shape.key, {list}, &e)) << e.description().toStdString();
        }
        ASSERT_TRUE(batch.commit(&e)) << e.description().toStdString();
        EXPECT_EQ(joinRows(dirs[1].filePath("rows.sqlite"), shape.table), joinRows(dirs[0].filePath("saved.sqlite"), shape.table))
            << shape.table.toStdString();
    }
}

// Readers of the lists: this context's objects and another context's merged copies read the new
// lists (both sides); the notice names owners and the members that joined or left.
TEST_F(JoinRowsTest, ListsChangeForEveryReader)
{
    const std::vector<ObjectID> ids = seed(psc);
    {
        ManagedObjectContext setup(psc);
        setup.existingObjectWithID(ids[0])->setObjects({setup.existingObjectWithID(ids[2])}, "tags");
        save(setup);
    }
    ManagedObjectContext ctx(psc), other(psc);
    auto mine = ctx.existingObjectWithID(ids[0]);
    ASSERT_EQ(titles(mine->objectsForKey("tags"), "name"), QStringList{"t1"});
    auto theirs = other.existingObjectWithID(ids[0]);
    auto theirTag = other.existingObjectWithID(ids[3]);
    ASSERT_EQ(titles(theirs->objectsForKey("tags"), "name"), QStringList{"t1"});
    ASSERT_TRUE(theirTag->objectsForKey("items").empty());

    std::vector<SaveNotification> heard;
    ctx.addDidSaveObserver([&](const SaveNotification& n) { heard.push_back(n); });
    Error e;
    ASSERT_TRUE(replaceJoinRows(ctx, "Item", "tags", {{ids[0], {ids[3]}}, {ids[1], {}}}, &e)) << e.description().toStdString();
    ASSERT_EQ(heard.size(), 1u);
    const SaveNotification& n = heard.front();
    EXPECT_EQ(n.updatedIDs, (std::vector<ObjectID>{ids[2], ids[3], ids[0]})) << "an unchanged list is not named";
    EXPECT_EQ(n.changedKeys.value(ids[0]), QStringList{"tags"});
    EXPECT_EQ(n.changedKeys.value(ids[2]), QStringList{"items"});
    EXPECT_FALSE(ctx.hasChanges());
    EXPECT_EQ(titles(mine->objectsForKey("tags"), "name"), QStringList{"t2"}) << "this context's object is read again";

    other.mergeChangesFromContextDidSave(n);
    EXPECT_EQ(titles(theirs->objectsForKey("tags"), "name"), QStringList{"t2"});
    EXPECT_EQ(titles(theirTag->objectsForKey("items")), QStringList{"a"});
}

// Refused calls write nothing: the reverse side, a member of the wrong kind, an unsaved ID,
// unsaved changes in the context.
TEST_F(JoinRowsTest, RefusalsWriteNothing)
{
    const std::vector<ObjectID> ids = seed(psc);
    ManagedObjectContext ctx(psc), scratch(psc);
    auto unsaved = scratch.insertNewObject("Tag");
    const std::vector<std::tuple<QString, QString, std::vector<JoinList>>> cases{
        {"Tag", "items", {{ids[2], {ids[0]}}}},
        {"Item", "tags", {{ids[0], {ids[1]}}}},
        {"Item", "tags", {{ids[0], {unsaved->objectID()}}}},
        {"Item", "title", {{ids[0], {ids[2]}}}},
    };
    for (const auto& [entity, key, lists] : cases) {
        Error e;
        EXPECT_FALSE(replaceJoinRows(ctx, entity, key, lists, &e)) << entity.toStdString() << "." << key.toStdString();
        EXPECT_EQ(e.code, PersistentStoreSaveError);
    }
    Error e;
    EXPECT_FALSE(replaceJoinRows(scratch, "Item", "tags", {{ids[0], {ids[2]}}}, &e)) << "unsaved changes";
    EXPECT_EQ(joinRows(path), "");
}

} // namespace
} // namespace objectstore::test
