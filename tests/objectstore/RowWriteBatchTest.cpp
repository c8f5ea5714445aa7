// Row writes without objects joined in one transaction: all of them land at the commit with one
// notice, or none of them.
#include "TestModel.h"

#include "objectstore/InsertRows.h"
#include "objectstore/JoinRows.h"
#include "objectstore/RowWriteBatch.h"
#include "objectstore/Sqlite.h"

namespace objectstore::test {
namespace {

class RowWriteBatchTest : public StoreFixture {
protected:
    void TearDown() override { sql::failure::TEST_clear(); }

    void SetUp() override
    {
        StoreFixture::SetUp();
        ManagedObjectContext setup(psc);
        auto cal = insert(setup, "Calendar", {{"title", "C"}});
        auto e1 = insert(setup, "Event", {{"title", "one"}});
        e1->setObject(cal, "calendar");
        auto t1 = insert(setup, "Tag", {{"name", "t1"}});
        auto t2 = insert(setup, "Tag", {{"name", "t2"}});
        save(setup);
        calendar = cal->objectID();
        event = e1->objectID();
        tag1 = t1->objectID();
        tag2 = t2->objectID();
    }

    // A page's writes: two new events, a changed title, a changed priority of a new row, tag
    // lists of a new row and an old one. False at the first step that fails; later steps run
    // anyway and must refuse.
    bool writePage(ManagedObjectContext& ctx, RowWriteBatch& batch, std::vector<ObjectID>* ids, Error* error)
    {
        if (!batch.begin(error))
            return false;
        bool ok = ctx.insertRows("Event", {"title", "calendar"},
                                 {{"new a", QVariant::fromValue(calendar)}, {"new b", QVariant::fromValue(calendar)}}, ids, error);
        if (!ok)
            ids->assign(2, event); // later steps name saved rows, so they can only refuse for the batch
        Error e;
        const bool updated = ctx.updateRows({{"Item", {"title"}, {{event, {"ONE"}}}}, {"Item", {"priority"}, {{(*ids)[0], {3}}}}}, &e);
        EXPECT_TRUE(ok ? updated || e.isError() : !updated) << "a step after a failed one refuses";
        if (ok && !updated)
            *error = e;
        ok = ok && updated;
        const bool joined = replaceJoinRows(ctx, "Item", "tags", {{(*ids)[0], {tag1}}, {event, {tag2}}}, &e);
        EXPECT_TRUE(ok ? joined || e.isError() : !joined) << "a step after a failed one refuses";
        if (ok && !joined)
            *error = e;
        ok = ok && joined;
        Error c;
        const bool committed = batch.commit(&c);
        EXPECT_TRUE(ok || !committed) << "a batch with a failed step does not commit";
        if (ok && !committed)
            *error = c;
        return ok && committed;
    }

    ObjectID calendar, event, tag1, tag2;
};

// Nothing reaches the file or any observer before the commit; then every step's rows are there,
// one notice names them (a row inserted and changed in the batch as inserted only), and another
// context merging it sees the new values and lists.
TEST_F(RowWriteBatchTest, StepsLandTogetherWithOneNotice)
{
    ManagedObjectContext ctx(psc), other(psc);
    auto theirs = other.existingObjectWithID(event);
    ASSERT_EQ(theirs->stringForKey("title"), "one");
    ASSERT_TRUE(theirs->objectsForKey("tags").empty());
    std::vector<SaveNotification> heard;
    ctx.addDidSaveObserver([&](const SaveNotification& n) { heard.push_back(n); });
    const QStringList before = fileContents();

    RowWriteBatch batch(ctx);
    Error e;
    ASSERT_TRUE(batch.begin(&e)) << e.description().toStdString();
    std::vector<ObjectID> ids;
    ASSERT_TRUE(ctx.insertRows("Event", {"title", "calendar"},
                               {{"new a", QVariant::fromValue(calendar)}, {"new b", QVariant::fromValue(calendar)}}, &ids, &e))
        << e.description().toStdString();
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_TRUE(ctx.updateRows({{"Item", {"title"}, {{event, {"ONE"}}}}, {"Item", {"priority"}, {{ids[0], {3}}}}}, &e))
        << e.description().toStdString();
    ASSERT_TRUE(replaceJoinRows(ctx, "Item", "tags", {{ids[0], {tag1}}, {event, {tag2}}}, &e)) << e.description().toStdString();
    EXPECT_EQ(fileContents(), before) << "other connections see nothing before the commit";
    EXPECT_TRUE(heard.empty());
    ASSERT_TRUE(batch.commit(&e)) << e.description().toStdString();
    EXPECT_FALSE(batch.isOpen());

    ASSERT_EQ(heard.size(), 1u);
    const SaveNotification& n = heard.front();
    EXPECT_EQ(n.insertedIDs, ids);
    EXPECT_EQ(n.updatedIDs, (std::vector<ObjectID>{event, tag1, tag2}));
    EXPECT_EQ(n.changedKeys.value(event), (QStringList{"title", "tags"}));
    EXPECT_FALSE(n.changedKeys.contains(ids[0]));
    auto a = ctx.existingObjectWithID(ids[0]);
    EXPECT_EQ(a->integerForKey("priority"), 3);
    EXPECT_EQ(titles(a->objectsForKey("tags"), "name"), QStringList{"t1"});
    EXPECT_EQ(ctx.existingObjectWithID(calendar)->countForKey("items"), 3);

    other.mergeChangesFromContextDidSave(n);
    EXPECT_EQ(theirs->stringForKey("title"), "ONE");
    EXPECT_EQ(titles(theirs->objectsForKey("tags"), "name"), QStringList{"t2"});
    EXPECT_EQ(other.existingObjectWithID(calendar)->countForKey("items"), 3);
}

// A write failing anywhere in the batch (each writing statement in turn, then the commit) leaves
// the file as it was and tells nobody; the same batch then writes in full.
TEST_F(RowWriteBatchTest, AFailedStepWritesNothing)
{
    ManagedObjectContext ctx(psc);
    int heard = 0;
    ctx.addDidSaveObserver([&](const SaveNotification&) { ++heard; });
    const QStringList before = fileContents();
    Error e;
    bool batchOpen = false;
    const int failedAt = failEachWriteUntilThrough(
        [&] {
            RowWriteBatch batch(ctx);
            std::vector<ObjectID> ids;
            e = Error();
            const bool written = writePage(ctx, batch, &ids, &e);
            batchOpen = batch.isOpen();
            return written;
        },
        [&] {
            EXPECT_TRUE(e.code == PersistentStoreSaveError || e.code == FileWriteError) << e.description().toStdString();
            EXPECT_FALSE(batchOpen);
            EXPECT_EQ(fileContents(), before);
            EXPECT_EQ(heard, 0);
        },
        30);
    EXPECT_GE(failedAt, 6) << "every step's writes failed in turn before a batch got through";
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(ctx.existingObjectWithID(calendar)->countForKey("items"), 3);
    EXPECT_EQ(ctx.existingObjectWithID(event)->stringForKey("title"), "ONE");
}

// While a batch is open: no second batch, no save of the context; a batch dropped uncommitted
// writes nothing, and the context writes again afterwards.
TEST_F(RowWriteBatchTest, RefusalsAndRollback)
{
    ManagedObjectContext ctx(psc);
    const QStringList before = fileContents();
    {
        RowWriteBatch batch(ctx), second(ctx);
        Error e;
        ASSERT_TRUE(batch.begin(&e)) << e.description().toStdString();
        EXPECT_FALSE(second.begin(&e));
        ASSERT_TRUE(ctx.updateRows({{"Item", {"title"}, {{event, {"dropped"}}}}}, &e)) << e.description().toStdString();
        insert(ctx, "Tag", {{"name", "t3"}});
        EXPECT_FALSE(ctx.save(&e)) << "a save can't share the batch's transaction";
        EXPECT_TRUE(ctx.hasChanges());
        ctx.rollback();
    }
    EXPECT_EQ(fileContents(), before);
    EXPECT_EQ(ctx.existingObjectWithID(event)->stringForKey("title"), "one");

    ManagedObjectContext scratch(psc);
    insert(scratch, "Tag", {{"name", "t3"}});
    RowWriteBatch refused(scratch);
    Error e;
    EXPECT_FALSE(refused.begin(&e)) << "unsaved changes";
    RowWriteBatch batch(ctx);
    ASSERT_TRUE(batch.begin(&e)) << e.description().toStdString();
    ASSERT_TRUE(ctx.updateRows({{"Item", {"title"}, {{event, {"kept"}}}}}, &e)) << e.description().toStdString();
    ASSERT_TRUE(batch.commit(&e)) << e.description().toStdString();
    EXPECT_EQ(ctx.existingObjectWithID(event)->stringForKey("title"), "kept");
}

// Keys reserved up front let new rows of one batch point at each other whatever order they are
// written in (a child before its parent); later inserts take keys after them; without an open
// batch nothing is reserved.
TEST_F(RowWriteBatchTest, ReservedIDsLinkNewRows)
{
    ManagedObjectContext ctx(psc);
    Error e;
    RowWriteBatch closed(ctx);
    EXPECT_TRUE(closed.reserveIDs("Calendar", 2, &e).empty());
    EXPECT_FALSE(closed.insertRows("Calendar", {"title"}, {calendar}, {{"x"}}, &e)) << "no batch";

    RowWriteBatch batch(ctx);
    ASSERT_TRUE(batch.begin(&e)) << e.description().toStdString();
    const std::vector<ObjectID> ids = batch.reserveIDs("Calendar", 2, &e);
    ASSERT_EQ(ids.size(), 2u) << e.description().toStdString();
    EXPECT_NE(ids[0], calendar);
    EXPECT_FALSE(batch.insertRows("Calendar", {"title"}, {ids[0]}, {{"a"}, {"b"}}, &e)) << "an ID per row (refused, nothing written)";
    ASSERT_TRUE(batch.insertRows("Calendar", {"title", "parent"}, {ids[1]}, {{"child", QVariant::fromValue(ids[0])}}, &e))
        << e.description().toStdString();
    ASSERT_TRUE(batch.insertRows("Calendar", {"title"}, {ids[0]}, {{"parent"}}, &e)) << e.description().toStdString();
    std::vector<ObjectID> later;
    ASSERT_TRUE(ctx.insertRows("Calendar", {"title"}, {{"later"}}, &later, &e)) << e.description().toStdString();
    ASSERT_TRUE(batch.commit(&e)) << e.description().toStdString();

    auto parent = ctx.existingObjectWithID(ids[0]);
    ASSERT_TRUE(parent);
    EXPECT_EQ(titles(parent->objectsForKey("children")), QStringList{"child"});
    EXPECT_GT(later[0].primaryKey(), ids[1].primaryKey());
}

} // namespace
} // namespace objectstore::test
