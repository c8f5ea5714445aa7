// Refreshes and merges that keep every unsaved change: to-many lists joined with the stored ones,
// removals that stay removed, and deletions whose delete rules are undone with them.
#include "TestModel.h"

#include <algorithm>

namespace objectstore::test {
namespace {

class MergeTest : public StoreFixture {
protected:
    // The names of the tags the store holds for the object, read by a fresh context.
    QStringList storedTagNames(const ObjectID& id)
    {
        ManagedObjectContext check(psc);
        QStringList names = titles(check.objectWithID(id)->objectsForKey("tags"), "name");
        names.sort();
        return names;
    }
    QStringList storedItemTitles(const ObjectID& calendarID)
    {
        ManagedObjectContext check(psc);
        QStringList out = titles(check.objectWithID(calendarID)->objectsForKey("items"));
        out.sort();
        return out;
    }
    // Runs `change` in a context of its own, saves it and gives the save's notification.
    SaveNotification saveElsewhere(const std::function<void(ManagedObjectContext&)>& change)
    {
        ManagedObjectContext other(psc);
        SaveNotification n;
        other.addDidSaveObserver([&](const SaveNotification& s) { n = s; });
        change(other);
        save(other);
        return n;
    }
};

TEST_F(MergeTest, AnUnsavedRemovalFromAManyToManySurvivesARefreshOrAMerge)
{
    enum class Way { Refresh, MergeOfATitleChange };
    for (Way way : {Way::Refresh, Way::MergeOfATitleChange}) {
        SCOPED_TRACE(static_cast<int>(way));
        ManagedObjectContext main(psc);
        main.setMergePolicy(MergePolicy::StoreTrumpByProperty);
        auto ev = insert(main, "Event", {{"title", "E"}});
        auto keep = insert(main, "Tag", {{"name", "keep"}});
        auto drop = insert(main, "Tag", {{"name", "drop"}});
        ev->setObjects({keep, drop}, "tags");
        save(main);
        ev->removeObject(drop, "tags");

        if (way == Way::Refresh) {
            main.refreshObject(ev, true);
        } else {
            const ObjectID id = ev->objectID();
            main.mergeChangesFromContextDidSave(
                saveElsewhere([&](ManagedObjectContext& other) { other.objectWithID(id)->setValue("renamed", "title"); }));
            EXPECT_EQ(ev->stringForKey("title"), "renamed");
        }
        EXPECT_EQ(titles(ev->objectsForKey("tags"), "name"), QStringList{"keep"});
        save(main);
        EXPECT_EQ(storedTagNames(ev->objectID()), QStringList{"keep"});
        EXPECT_FALSE(drop->containsObject(ev, "items"));
    }
}

TEST_F(MergeTest, AMergeJoinsToManyListsUnderEveryPolicy)
{
    for (MergePolicy policy : {MergePolicy::Error, MergePolicy::StoreTrumpByProperty, MergePolicy::ObjectTrumpByProperty,
                               MergePolicy::Overwrite, MergePolicy::Rollback}) {
        SCOPED_TRACE(static_cast<int>(policy));
        ManagedObjectContext main(psc);
        main.setMergePolicy(policy);
        auto cal = insert(main, "Calendar", {{"title", "C"}});
        insert(main, "Event", {{"title", "old"}})->setObject(cal, "calendar");
        auto ev = insert(main, "Event", {{"title", "E"}});
        auto tagOld = insert(main, "Tag", {{"name", "old"}});
        ev->addObject(tagOld, "tags");
        save(main);

        auto ours = insert(main, "Event", {{"title", "ours"}});
        cal->addObject(ours, "items");
        auto tagOurs = insert(main, "Tag", {{"name", "ours"}});
        ev->addObject(tagOurs, "tags");
        const ObjectID calID = cal->objectID(), evID = ev->objectID();
        main.mergeChangesFromContextDidSave(saveElsewhere([&](ManagedObjectContext& other) {
            auto theirs = other.insertNewObject("Event");
            theirs->setValue("theirs", "title");
            theirs->setObject(other.objectWithID(calID), "calendar");
            auto tag = other.insertNewObject("Tag");
            tag->setValue("theirs", "name");
            other.objectWithID(evID)->addObject(tag, "tags");
        }));

        QStringList inMemory = titles(cal->objectsForKey("items"));
        inMemory.sort();
        EXPECT_EQ(inMemory, QStringList({"old", "ours", "theirs"}));
        for (const auto& item : cal->objectsForKey("items"))
            EXPECT_EQ(item->objectForKey("calendar"), cal) << item->stringForKey("title").toStdString();
        save(main);
        EXPECT_EQ(storedItemTitles(calID), QStringList({"old", "ours", "theirs"}));
        EXPECT_EQ(storedTagNames(evID), QStringList({"old", "ours", "theirs"}));
    }
}

TEST_F(MergeTest, ARefreshThatUndoesADeletionUndoesItsCascadeAndNullifications)
{
    ManagedObjectContext main(psc);
    auto cal = insert(main, "Calendar", {{"title", "C"}});
    auto tag = insert(main, "Tag", {{"name", "t"}});
    for (const char* title : {"a", "b"}) {
        auto ev = insert(main, "Event", {{"title", title}});
        ev->setObject(cal, "calendar");
        ev->addObject(tag, "tags");
    }
    save(main);
    const ObjectID calID = cal->objectID();
    ASSERT_EQ(tag->countForKey("items"), 2);

    main.deleteObject(cal);
    EXPECT_EQ(main.deletedObjects().size(), 3u);
    EXPECT_EQ(tag->countForKey("items"), 0);
    main.refreshObject(cal, false);
    EXPECT_TRUE(main.deletedObjects().empty());
    EXPECT_EQ(tag->countForKey("items"), 2);
    EXPECT_EQ(cal->countForKey("items"), 2);
    save(main);
    EXPECT_EQ(storedItemTitles(calID), QStringList({"a", "b"}));
}

} // namespace
} // namespace objectstore::test
