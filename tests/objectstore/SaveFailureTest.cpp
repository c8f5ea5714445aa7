// Failed writes: a save that fails at any statement or at the commit leaves the file, the context
// and the coordinator's pending state as they were, and tells the caller.
#include "TestModel.h"

#include "objectstore/Sqlite.h"

namespace objectstore::test {
namespace {

class SaveFailureTest : public StoreFixture {
protected:
    void TearDown() override { sql::failure::TEST_clear(); }

    static QString describe(const QVariant& v)
    {
        if (isNullMarker(v))
            return "<null>";
        if (v.typeId() == QMetaType::QVariantList) {
            QStringList parts;
            for (const QVariant& x : v.toList())
                parts << describe(x);
            parts.sort();
            return "[" + parts.join(',') + "]";
        }
        if (auto o = managedObjectFromVariant(v))
            return o->objectID().uriString();
        return v.toString();
    }

    // What the context holds: every registered object's ID, state, changes and committed values.
    static QStringList contextState(ManagedObjectContext& ctx)
    {
        QStringList out;
        for (const auto& o : ctx.registeredObjects()) {
            if (o->isFault())
                continue;
            QString line = o->objectID().uriString() + QString(" i%1u%2d%3").arg(o->isInserted()).arg(o->isUpdated()).arg(o->isDeleted());
            const QVariantMap changed = o->changedValues();
            for (auto it = changed.begin(); it != changed.end(); ++it)
                line += " " + it.key() + "=" + describe(it.value());
            const QVariantMap committed = o->committedValuesForKeys();
            for (auto it = committed.begin(); it != committed.end(); ++it)
                line += " @" + it.key() + "=" + describe(it.value());
            out << line;
        }
        out.sort();
        return out;
    }
};

TEST_F(SaveFailureTest, AFailedSaveLeavesFileContextAndPendingStateAsTheyWere)
{
    ManagedObjectContext ctx(psc);
    ctx.setMergePolicy(MergePolicy::StoreTrumpByProperty);
    auto cal = insert(ctx, "Calendar", {{"title", "C"}});
    auto gone = insert(ctx, "Event", {{"title", "gone"}});
    auto kept = insert(ctx, "Event", {{"title", "kept"}});
    auto tag = insert(ctx, "Tag", {{"name", "t"}});
    kept->setObject(cal, "calendar");
    save(ctx);

    // Another writer changes the calendar, so our save also runs the conflict handling.
    {
        ManagedObjectContext other(psc);
        other.objectWithID(cal->objectID())->setValue(3, "sortOrder");
        save(other);
    }
    cal->setValue("C2", "title");
    kept->addObject(tag, "tags");
    kept->setValue(5.0, "start");
    ctx.deleteObject(gone);
    auto added = insert(ctx, "Event", {{"title", "added"}});
    added->setObject(cal, "calendar");
    psc->setMetadataValue("pending key", "v");

    const QStringList fileBefore = fileContents();
    const QStringList contextBefore = contextState(ctx);
    // Each failure point in turn, on the same context: the commit, then every writing statement
    // until the save has fewer writes than the hook waits for.
    Error e;
    const int failures = failEachWriteUntilThrough(
        [&] {
            e = Error();
            return ctx.save(&e);
        },
        [&] {
            EXPECT_TRUE(e.isError());
            EXPECT_TRUE(e.code == PersistentStoreSaveError || e.code == FileWriteError) << e.description().toStdString();
            EXPECT_EQ(fileContents(), fileBefore);
            EXPECT_EQ(contextState(ctx), contextBefore);
            EXPECT_TRUE(added->objectID().isTemporaryID());
            EXPECT_TRUE(ctx.hasChanges());
        },
        100);
    EXPECT_GT(failures, 8);
    EXPECT_FALSE(ctx.hasChanges());

    ManagedObjectContext check(psc);
    auto storedCal = check.objectWithID(cal->objectID());
    EXPECT_EQ(storedCal->stringForKey("title"), "C2");
    EXPECT_EQ(storedCal->integerForKey("sortOrder"), 3);
    QStringList items = titles(storedCal->objectsForKey("items"));
    items.sort();
    EXPECT_EQ(items, QStringList({"added", "kept"}));
    EXPECT_EQ(check.objectWithID(kept->objectID())->countForKey("tags"), 1);
    EXPECT_EQ(PersistentStoreCoordinator::metadataForStore(path).value("pending key").toString(), "v");
    // The row versions in memory match the file: the next save is no conflict.
    ctx.setMergePolicy(MergePolicy::Error);
    kept->setValue("kept again", "title");
    save(ctx);
}

TEST_F(SaveFailureTest, AToManyThatCannotBeReadIsAnErrorNotAnEmptyList)
{
    ObjectID calID;
    {
        ManagedObjectContext ctx(psc);
        auto cal = insert(ctx, "Calendar", {{"title", "C"}});
        insert(ctx, "Event", {{"title", "e"}})->setObject(cal, "calendar");
        save(ctx);
        calID = cal->objectID();
    }
    ManagedObjectContext ctx(psc);
    auto cal = ctx.objectWithID(calID);
    ASSERT_EQ(cal->stringForKey("title"), "C");
    sql::failure::TEST_failNthStatement(1);
    EXPECT_THROW(cal->objectsForKey("items"), ObjectInaccessibleException);
    // Not remembered as loaded and empty: the next read loads it.
    EXPECT_EQ(cal->countForKey("items"), 1);
}

// Rows written without objects go in whole or not at all.
TEST_F(SaveFailureTest, AFailedInsertOfRowsLeavesTheFileAsItWas)
{
    ManagedObjectContext ctx(psc);
    auto cal = insert(ctx, "Calendar", {{"title", "C"}});
    save(ctx);
    std::vector<QVariantList> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({QStringLiteral("r%1").arg(i), QVariant::fromValue(cal->objectID())});
    int heard = 0;
    ctx.addDidSaveObserver([&](const SaveNotification&) { ++heard; });
    const QStringList fileBefore = fileContents();
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        if (n == 0)
            sql::failure::TEST_failNextCommit();
        else
            sql::failure::TEST_failNthWrite(n);
        Error e;
        EXPECT_FALSE(ctx.insertRows("Event", {"title", "calendar"}, rows, nullptr, &e));
        EXPECT_TRUE(e.code == PersistentStoreSaveError || e.code == FileWriteError) << e.description().toStdString();
        sql::failure::TEST_clear();
        EXPECT_EQ(fileContents(), fileBefore);
    }
    EXPECT_EQ(heard, 0);
    Error e;
    ASSERT_TRUE(ctx.insertRows("Event", {"title", "calendar"}, rows, nullptr, &e)) << e.description().toStdString();
    EXPECT_EQ(cal->countForKey("items"), 40);
}

} // namespace
} // namespace objectstore::test
