#include "TestModel.h"

namespace objectstore::test {
namespace {

class UpdateRowsTest : public StoreFixture {};

// Attributes written without objects: the rows' new values reach the file, this context's objects
// and, through the notice, other contexts (a clean copy read again, an edited one keeping its
// edit); a row's version moves, so a context that missed the notice meets a conflict; a row
// gone is skipped; no save hook runs.
TEST_F(UpdateRowsTest, RowsChangeForEveryReader)
{
    ObjectID first, second, task, gone;
    {
        ManagedObjectContext setup(psc);
        auto a = insert(setup, "Event", {{"title", "one"}, {"priority", 1}});
        auto b = insert(setup, "Event", {{"title", "two"}});
        auto c = insert(setup, "Task", {{"title", "three"}});
        auto doomed = insert(setup, "Event", {{"title", "doomed"}});
        save(setup);
        first = a->objectID();
        second = b->objectID();
        task = c->objectID();
        gone = doomed->objectID();
        setup.deleteObject(doomed);
        save(setup);
    }
    ManagedObjectContext ctx(psc);
    auto mine = std::dynamic_pointer_cast<TestEvent>(ctx.existingObjectWithID(first));
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->title(), "one");
    const int willSaves = mine->willSaves;

    ManagedObjectContext other(psc);
    auto clean = other.existingObjectWithID(first);
    auto edited = other.existingObjectWithID(second);
    edited->setValue("Room 4", "location");
    ManagedObjectContext stale(psc);
    stale.setMergePolicy(MergePolicy::Error);
    auto staleCopy = stale.existingObjectWithID(first);
    ASSERT_EQ(staleCopy->stringForKey("title"), "one");

    std::vector<SaveNotification> heard;
    ctx.addDidSaveObserver([&](const SaveNotification& n) { heard.push_back(n); });
    Error e;
    ASSERT_TRUE(ctx.updateRows({{"Item", {"title", "priority"}, {{first, {"ONE", 5}}, {task, {"THREE", 2}}, {gone, {"x", 0}}}},
                                {"Event", {"info"}, {{second, {QVariantMap{{"n", 2}}}}, {first, {QVariantMap{{"n", 1}}}}}}},
                               &e))
        << e.description().toStdString();

    ASSERT_EQ(heard.size(), 1u);
    const SaveNotification& n = heard.front();
    EXPECT_EQ(n.updatedIDs, (std::vector<ObjectID>{first, task, second}));
    EXPECT_EQ(n.changedKeys.value(first), (QStringList{"title", "priority", "info"}));
    EXPECT_EQ(n.changedKeys.value(second), QStringList{"info"});
    EXPECT_TRUE(n.updated.empty() && n.insertedIDs.empty() && n.deletedIDs.empty());
    EXPECT_FALSE(ctx.hasChanges());
    EXPECT_EQ(mine->title(), "ONE") << "this context's object is read again";
    EXPECT_EQ(mine->integerForKey("priority"), 5);
    EXPECT_EQ(mine->valueForKey("info").toMap().value("n").toInt(), 1);
    EXPECT_EQ(mine->willSaves, willSaves) << "no save hook";

    other.mergeChangesFromContextDidSave(n);
    EXPECT_EQ(clean->stringForKey("title"), "ONE");
    EXPECT_EQ(edited->valueForKey("info").toMap().value("n").toInt(), 2);
    EXPECT_EQ(edited->stringForKey("location"), "Room 4") << "the unsaved edit stays";
    ASSERT_TRUE(other.save(&e)) << e.description().toStdString();

    ManagedObjectContext fresh(psc);
    EXPECT_EQ(fresh.existingObjectWithID(task)->stringForKey("title"), "THREE");
    EXPECT_EQ(fresh.existingObjectWithID(task)->integerForKey("priority"), 2);
    EXPECT_EQ(fresh.existingObjectWithID(second)->stringForKey("location"), "Room 4");
    EXPECT_EQ(fresh.existingObjectWithID(second)->valueForKey("info").toMap().value("n").toInt(), 2);

    // A copy read before the update and never merged: its save is a conflict, not a silent overwrite.
    staleCopy->setValue("stale", "title");
    EXPECT_FALSE(stale.save(&e));
    EXPECT_EQ(e.code, MergeConflictError);
}

// A to-one whose other side is an unordered list, set, moved and cleared by updateRows into one
// store and by a save into another: every row of every table the same, the notices naming the same
// rows with the same keys (the owners left and joined with their list's key), and contexts holding
// those owners' loaded lists (the writer's own, another merging the notice) reading them anew.
TEST_F(UpdateRowsTest, ToOneWithListWritesWhatASaveWrites)
{
    const struct {
        const char* name;
        const char* item;
        const char* calendar; // "" for none
    } cases[] = {
        {"set", "loose", "two"},
        {"moved to another owner", "filed", "two"},
        {"cleared", "filed", ""},
    };
    // "Entity/key:changed keys" of each row the notice names, sorted.
    const auto named = [](const SaveNotification& n) {
        QStringList out;
        for (const ObjectID& id : n.updatedIDs) {
            QStringList keys = n.changedKeys.value(id);
            keys.sort();
            out << QStringLiteral("%1/%2:%3").arg(id.entityName()).arg(id.primaryKey()).arg(keys.join(','));
        }
        out.sort();
        return out.join(' ').toStdString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stores = savedAndRows();
        const auto& savedPsc = stores->saved;
        const auto& rowsPsc = stores->rows;
        ASSERT_TRUE(savedPsc && rowsPsc);
        // The same rows, so the same keys, in both.
        std::map<QString, ObjectID> savedIDs, ids;
        for (auto [psc, out] : {std::pair{savedPsc, &savedIDs}, std::pair{rowsPsc, &ids}}) {
            ManagedObjectContext ctx(psc);
            std::map<QString, ObjectPtr> o;
            for (const char* name : {"one", "two"})
                o[name] = insert(ctx, "Calendar", {{"title", name}});
            for (const char* name : {"filed", "stays", "loose"})
                o[name] = insert(ctx, "Event", {{"title", name}});
            o["filed"]->setObject(o["one"], "calendar");
            o["stays"]->setObject(o["one"], "calendar");
            save(ctx);
            for (const auto& [name, object] : o)
                (*out)[name] = object->objectID();
        }
        const QVariant target = *c.calendar ? QVariant::fromValue(ids.at(c.calendar)) : QVariant();

        ManagedObjectContext viaSave(savedPsc), viaRows(rowsPsc), watcher(rowsPsc);
        std::vector<SaveNotification> savedHeard, rowsHeard;
        viaSave.addDidSaveObserver([&](const SaveNotification& n) { savedHeard.push_back(n); });
        viaRows.addDidSaveObserver([&](const SaveNotification& n) { rowsHeard.push_back(n); });
        auto item = viaSave.existingObjectWithID(savedIDs.at(c.item));
        item->setObject(*c.calendar ? viaSave.existingObjectWithID(savedIDs.at(c.calendar)) : nullptr, "calendar");
        item->setValue("renamed", "title");
        save(viaSave);
        // Owners whose lists are loaded before the write, in the writer's context and another.
        std::map<QString, ObjectPtr> held, watched;
        for (const char* name : {"one", "two"}) {
            held[name] = viaRows.existingObjectWithID(ids.at(name));
            watched[name] = watcher.existingObjectWithID(ids.at(name));
            ASSERT_TRUE(held[name] && watched[name]);
            held[name]->objectsForKey("items");
            watched[name]->objectsForKey("items");
        }
        Error e;
        ASSERT_TRUE(viaRows.updateRows({{"Item", {"calendar", "title"}, {{ids.at(c.item), {target, "renamed"}}}}}, &e))
            << e.description().toStdString();

        EXPECT_EQ(dataRows(stores->rowsPath), dataRows(stores->savedPath));
        ASSERT_EQ(savedHeard.size(), 1u);
        ASSERT_EQ(rowsHeard.size(), 1u);
        EXPECT_EQ(named(rowsHeard[0]), named(savedHeard[0]));
        watcher.mergeChangesFromContextDidSave(rowsHeard[0]);
        ManagedObjectContext fresh(savedPsc);
        for (const char* name : {"one", "two"}) {
            SCOPED_TRACE(name);
            QStringList expected = titles(fresh.existingObjectWithID(savedIDs.at(name))->objectsForKey("items"));
            expected.sort();
            for (const auto* holders : {&held, &watched}) {
                QStringList seen = titles(holders->at(name)->objectsForKey("items"));
                seen.sort();
                EXPECT_EQ(seen.join(',').toStdString(), expected.join(',').toStdString());
            }
        }
    }
}

// A to-one without a list on its other side is set and cleared with the row's attributes; a fresh
// reader sees both.
TEST_F(UpdateRowsTest, ToOneWithoutListSetAndCleared)
{
    ManagedObjectContext ctx(psc);
    auto event = insert(ctx, "Event", {{"title", "e"}});
    auto task = insert(ctx, "Task", {{"title", "t"}});
    save(ctx);
    const ObjectID id = event->objectID();
    Error e;
    ASSERT_TRUE(ctx.updateRows({{"Event", {"root", "title"}, {{id, {QVariant::fromValue(task->objectID()), "E"}}}}}, &e))
        << e.description().toStdString();
    {
        ManagedObjectContext fresh(psc);
        auto read = fresh.existingObjectWithID(id);
        ASSERT_TRUE(read && read->objectForKey("root"));
        EXPECT_EQ(read->objectForKey("root")->objectID(), task->objectID());
        EXPECT_EQ(read->stringForKey("title"), "E");
    }
    ASSERT_TRUE(ctx.updateRows({{"Event", {"root"}, {{id, {QVariant()}}}}}, &e)) << e.description().toStdString();
    ManagedObjectContext fresh(psc);
    EXPECT_EQ(fresh.existingObjectWithID(id)->objectForKey("root"), nullptr);
}

// Refusals write nothing and tell nobody.
TEST_F(UpdateRowsTest, RefusalsWriteNothing)
{
    ManagedObjectContext ctx(psc);
    auto event = insert(ctx, "Event", {{"title", "kept"}});
    auto tag = insert(ctx, "Tag", {{"name", "t"}});
    auto folder = insert(ctx, "Calendar", {{"title", "c"}});
    save(ctx);
    const ObjectID calendar = folder->objectID();
    int heard = 0;
    ctx.addDidSaveObserver([&](const SaveNotification&) { ++heard; });
    const ObjectID id = event->objectID();
    auto unsaved = insert(ctx, "Event", {{"title", "unsaved"}});
    const struct {
        const char* what;
        ManagedObjectContext::RowUpdates batch;
    } refused[] = {
        {"unsaved changes", {"Event", {"title"}, {{id, {"x"}}}}},
        {"unknown entity", {"Nope", {"title"}, {{id, {"x"}}}}},
        {"unknown key", {"Event", {"nope"}, {{id, {"x"}}}}},
        {"to-one kept in an ordered list", {"Calendar", {"parent"}, {{calendar, {QVariant()}}}}},
        {"to-one naming an unsaved row", {"Event", {"root"}, {{id, {QVariant::fromValue(unsaved->objectID())}}}}},
        {"no keys", {"Event", {}, {{id, {}}}}},
        {"short row", {"Event", {"title", "start"}, {{id, {"x"}}}}},
        {"row of another entity", {"Event", {"title"}, {{tag->objectID(), {"x"}}}}},
        {"no ID", {"Event", {"title"}, {{ObjectID(), {"x"}}}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        if (QLatin1String(c.what) == QLatin1String("unknown entity"))
            ctx.rollback(); // the rest with a clean context
        Error error;
        EXPECT_FALSE(ctx.updateRows({c.batch}, &error));
        EXPECT_TRUE(error.isError());
    }
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(event->stringForKey("title"), "kept");
}

} // namespace
} // namespace objectstore::test
