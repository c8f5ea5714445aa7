// A save's step inside its transaction: it reads the rows the save wrote and writes rows that land
// with the save, or neither lands.
#include "TestModel.h"

#include "objectstore/FetchRows.h"
#include "objectstore/SaveStep.h"
#include "objectstore/Sqlite.h"

namespace objectstore::test {
namespace {

class SaveStepTest : public StoreFixture {
protected:
    void TearDown() override { sql::failure::TEST_clear(); }

    void SetUp() override
    {
        StoreFixture::SetUp();
        ManagedObjectContext setup(psc);
        auto cal = insert(setup, "Calendar", {{"title", "C"}});
        auto e1 = insert(setup, "Event", {{"title", "one"}});
        e1->setObject(cal, "calendar");
        save(setup);
        calendar = cal->objectID();
        event = e1->objectID();
    }

    // The page: a changed title and a new event of the calendar.
    void changePage(ManagedObjectContext& ctx)
    {
        ctx.existingObjectWithID(event)->setValue("ONE", "title");
        auto added = insert(ctx, "Event", {{"title", "two"}});
        added->setObject(ctx.existingObjectWithID(calendar), "calendar");
    }

    // The step: reads the calendar's events as the save leaves them and numbers them by title
    // (priority 1, 2, ...) through updateRows. *seen gets the titles read.
    std::function<bool(Error*)> numberByTitle(ManagedObjectContext& ctx, QStringList* seen)
    {
        return [&ctx, seen, this](Error* error) {
            FetchRequest request("Event");
            request.setResultType(FetchResultType::Dictionaries);
            request.setPredicateFormat("calendar == %@", {QVariant::fromValue(calendar)});
            request.setPropertiesToFetch({PropertyToFetch("self"), PropertyToFetch("title")});
            request.setSortDescriptors({{"title"}});
            ManagedObjectContext::RowUpdates numbers{"Event", {"priority"}, {}};
            if (!fetchRows(ctx, request, [&](const FetchedRow& row) {
                    *seen << row.value(1).toString();
                    numbers.rows.push_back({row.objectID(0), {int(numbers.rows.size()) + 1}});
                }, error))
                return false;
            return ctx.updateRows({numbers}, error);
        };
    }

    ObjectID calendar, event;
};

// The step sees the save's rows (a new row by its saved ID) before anyone else does; its rows
// land with the save's, observers hear the save and then the step's rows, and the saved objects
// show the step's values. The step runs once: a later save in the scope writes without it.
TEST_F(SaveStepTest, TheStepReadsTheSaveAndLandsWithIt)
{
    ManagedObjectContext ctx(psc), other(psc);
    auto theirs = other.existingObjectWithID(event);
    ASSERT_EQ(theirs->integerForKey("priority"), 0);
    std::vector<SaveNotification> heard;
    ctx.addDidSaveObserver([&](const SaveNotification& n) { heard.push_back(n); });
    const QStringList before = fileContents();

    changePage(ctx);
    QStringList seen;
    QStringList inside;
    SaveStep step(ctx, [&, number = numberByTitle(ctx, &seen)](Error* error) {
        inside = fileContents();
        return number(error);
    });
    EXPECT_FALSE(step.ran());
    save(ctx);
    EXPECT_TRUE(step.ran());
    EXPECT_EQ(seen, (QStringList{"ONE", "two"}));
    EXPECT_EQ(inside, before) << "other connections see nothing before the commit";

    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].inserted.size(), 1u);
    EXPECT_EQ(heard[1].updatedIDs.size(), 2u);
    EXPECT_EQ(heard[1].changedKeys.value(event), QStringList{"priority"});
    auto mine = ctx.existingObjectWithID(event);
    EXPECT_EQ(mine->stringForKey("title"), "ONE");
    EXPECT_EQ(mine->integerForKey("priority"), 1);
    const ObjectID added = heard[0].inserted.front()->objectID();
    EXPECT_EQ(ctx.existingObjectWithID(added)->integerForKey("priority"), 2);

    for (const SaveNotification& n : heard)
        other.mergeChangesFromContextDidSave(n);
    EXPECT_EQ(theirs->stringForKey("title"), "ONE");
    EXPECT_EQ(theirs->integerForKey("priority"), 1);

    // The saved objects carry the versions the step left: a later save of them is no conflict.
    mine->setValue("One", "title");
    seen.clear();
    save(ctx);
    EXPECT_TRUE(seen.isEmpty());
    ManagedObjectContext fresh(psc);
    EXPECT_EQ(fresh.existingObjectWithID(event)->stringForKey("title"), "One");
    EXPECT_EQ(fresh.existingObjectWithID(event)->integerForKey("priority"), 1);
}

// A step that refuses, or a write of the save or the step failing (each writing statement in
// turn, then the commit), leaves the file as it was and the context with its changes; nobody hears
// of it. The same save then goes through with its step.
TEST_F(SaveStepTest, AFailedStepOrWriteWritesNeither)
{
    ManagedObjectContext ctx(psc);
    int heard = 0;
    ctx.addDidSaveObserver([&](const SaveNotification&) { ++heard; });
    const QStringList before = fileContents();
    changePage(ctx);
    {
        SaveStep refusing(ctx, [](Error* error) {
            *error = Error(PersistentStoreSaveError, "refused");
            return false;
        });
        Error e;
        EXPECT_FALSE(ctx.save(&e));
        EXPECT_TRUE(e.description().endsWith("refused")) << e.description().toStdString();
        EXPECT_TRUE(refusing.ran());
        EXPECT_TRUE(ctx.hasChanges());
        EXPECT_EQ(fileContents(), before);
    }
    const int failedAt = failEachWriteUntilThrough(
        [&] {
            QStringList seen;
            SaveStep step(ctx, numberByTitle(ctx, &seen));
            Error e;
            const bool saved = ctx.save(&e);
            if (saved)
                EXPECT_TRUE(step.ran());
            return saved;
        },
        [&] {
            EXPECT_TRUE(ctx.hasChanges());
            EXPECT_EQ(fileContents(), before);
            EXPECT_EQ(heard, 0);
        },
        30);
    EXPECT_GE(failedAt, 4) << "the save's and the step's writes failed in turn before one got through";
    EXPECT_EQ(heard, 2);
    ManagedObjectContext fresh(psc);
    EXPECT_EQ(fresh.existingObjectWithID(event)->integerForKey("priority"), 1);
}

} // namespace
} // namespace objectstore::test
