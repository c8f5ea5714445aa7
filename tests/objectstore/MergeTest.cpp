// Refreshes and merges that keep every unsaved change: to-many lists joined with the stored ones,
// removals that stay removed, and deletions whose delete rules are undone with them.
#include "TestModel.h"

#include "objectstore/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>

namespace objectstore::test {
namespace {

// The tests pair a long-lived context, usually named main, with short-lived ones that write or
// read behind its back on the same coordinator. A usual path is to insert and save in main, leave
// a change unsaved there, write through saveElsewhere, hand the returned notification to the
// merge, and compare the lists in memory. After a further save the stored lists are compared as
// well. The helpers that read the store open a context for that one call, so what main holds in
// memory can't answer in place of the file.
class MergeTest : public StoreFixture {
protected:
    // The names of the tags the store holds for the object, read by a fresh context.
    QStringList storedTagNames(const ObjectID& id)
    {
        ManagedObjectContext check(psc);
        QStringList names = titles(check.objectWithID(id)->objectsForKey("tags"), "name");
        // Sorting makes the result independent of the order in which the list comes back, so the
        // callers write their expected names sorted too.
        names.sort();
        return names;
    }
    QStringList storedItemTitles(const ObjectID& calendarID)
    {
        // As above, the context is new on each call, so unsaved members of the caller's list don't
        // show up here.
        ManagedObjectContext check(psc);
        QStringList out = titles(check.objectWithID(calendarID)->objectsForKey("items"));
        out.sort();
        return out;
    }
    // The row version the file holds for the object.
    qint64 rowVersion(const ObjectID& id) { return storedVersion("ZITEM", id); }
    // Runs `change` in a context of its own, saves it and gives the save's notification.
    SaveNotification saveElsewhere(const std::function<void(ManagedObjectContext&)>& change)
    {
        ManagedObjectContext other(psc);
        SaveNotification n;
        // The observer has to be in place before the save. It copies the notification into n,
        // which is returned right after the save, so the helper relies on the observer having run
        // by then. The copy outlives the context, which ends with this call.
        other.addDidSaveObserver([&](const SaveNotification& s) { n = s; });
        change(other);
        save(other);
        return n;
    }
};

// Until main's last save the file still lists both tags, while main has already removed one. Both
// ways of taking in the stored state must end with {keep}, not with the stored {keep, drop}.
TEST_F(MergeTest, AnUnsavedRemovalFromAManyToManySurvivesARefreshOrAMerge)
{
    enum class Way { Refresh, MergeOfATitleChange };
    for (Way way : {Way::Refresh, Way::MergeOfATitleChange}) {
        SCOPED_TRACE(static_cast<int>(way));
        ManagedObjectContext main(psc);
        // This policy lets the store win a conflict over a property, and the pending removal must
        // stand even so.
        main.setMergePolicy(MergePolicy::StoreTrumpByProperty);
        auto ev = insert(main, "Event", {{"title", "E"}});
        auto keep = insert(main, "Tag", {{"name", "keep"}});
        auto drop = insert(main, "Tag", {{"name", "drop"}});
        ev->setObjects({keep, drop}, "tags");
        save(main);
        // The removal stays unsaved through everything below, up to the save that finally writes
        // it.
        ev->removeObject(drop, "tags");

        if (way == Way::Refresh) {
            // With true the refresh keeps what is unsaved. Other tests pass false, where the
            // object goes back to what the store holds.
            main.refreshObject(ev, true);
        } else {
            // The other context needs its own object for the same row, so only the ID crosses
            // over. It is taken after the save, when the row exists.
            const ObjectID id = ev->objectID();
            main.mergeChangesFromContextDidSave(
                saveElsewhere([&](ManagedObjectContext& other) { other.objectWithID(id)->setValue("renamed", "title"); }));
            // Proof that the merge really took in the other save. Without it, a merge that did
            // nothing would pass the checks on the tags.
            EXPECT_EQ(ev->stringForKey("title"), "renamed");
        }
        EXPECT_EQ(titles(ev->objectsForKey("tags"), "name"), QStringList{"keep"});
        save(main);
        EXPECT_EQ(storedTagNames(ev->objectID()), QStringList{"keep"});
        // The inverse side is checked as well: the dropped tag must not list the event again after
        // the stored list was joined in.
        EXPECT_FALSE(drop->containsObject(ev, "items"));
    }
}

// A merge of inserts reloads only the loaded lists that can hold what was inserted.
TEST_F(MergeTest, AMergeOfInsertsKeepsLoadedListsOfOtherKinds)
{
    ManagedObjectContext main(psc);
    auto account = insert(main, "Account", {{"name", "A"}});
    auto cal = insert(main, "Calendar", {{"title", "C"}});
    cal->setObject(account, "account");
    auto ev = insert(main, "Event", {{"title", "E"}});
    ev->setObject(cal, "calendar");
    save(main);
    // Counting loads both lists before the merge, so that there is something to keep or to reload
    // afterwards.
    ASSERT_EQ(account->countForKey("calendars"), 1);
    ASSERT_EQ(cal->countForKey("items"), 1);
    const ObjectID calID = cal->objectID();
    // The other context inserts one Task. It can belong to the calendar's items but not to the
    // account's calendars.
    main.mergeChangesFromContextDidSave(saveElsewhere([&](ManagedObjectContext& other) {
        auto added = other.insertNewObject("Task");
        added->setValue("added", "title");
        added->setObject(other.objectWithID(calID), "calendar");
    }));
    // The counter is read after the merge, so statements of the merge itself don't count. Only a
    // reload of the account's list by the next line would raise it.
    const quint64 before = sql::TEST_statementsHandedOut();
    EXPECT_EQ(account->countForKey("calendars"), 1);
    EXPECT_EQ(sql::TEST_statementsHandedOut(), before) << "no calendar was inserted";
    QStringList items = titles(cal->objectsForKey("items"));
    // The sort goes by character code, which puts the capital letter of "E" before "added".
    items.sort();
    EXPECT_EQ(items, QStringList({"E", "added"}));
}

// A new object's lists are known empty without being made; once saved they must still take in
// what another context adds to them, however it comes.
TEST_F(MergeTest, ASavedNewObjectsEmptyListsTakeInWhatAnotherContextAdds)
{
    // Three routes merge the notification and two never look at it: there the refresh or the
    // rollback alone must make the lists read from the store again.
    enum class Way { MergeOfAnInsert, MergeOfAMove, MergeOfAJoin, RefreshAfterAWrite, Rollback };
    for (Way way : {Way::MergeOfAnInsert, Way::MergeOfAMove, Way::MergeOfAJoin, Way::RefreshAfterAWrite, Way::Rollback}) {
        SCOPED_TRACE(static_cast<int>(way));
        ManagedObjectContext main(psc);
        // This calendar and its task serve the route that moves a task. They are saved first, so
        // the move changes an existing row with a former owner instead of adding one.
        auto elsewhere = insert(main, "Calendar", {{"title", "elsewhere"}});
        auto moved = insert(main, "Task", {{"title", "moved"}});
        moved->setObject(elsewhere, "calendar");
        save(main);
        auto cal = insert(main, "Calendar", {{"title", "C"}});
        auto ev = insert(main, "Event", {{"title", "E"}});
        // Both lists are asked for while their owners are still unsaved, so they are known to be
        // empty before the save that follows.
        EXPECT_EQ(cal->countForKey("items"), 0);
        EXPECT_TRUE(ev->objectsForKey("tags").empty());
        save(main);
        // The save must not forget that the lists are empty: the two counts below may hand out no
        // statement.
        const quint64 before = sql::TEST_statementsHandedOut();
        EXPECT_EQ(cal->countForKey("items"), 0);
        EXPECT_EQ(ev->countForKey("tags"), 0);
        EXPECT_EQ(sql::TEST_statementsHandedOut(), before) << "a saved new object's empty lists are known";
        const ObjectID calID = cal->objectID(), evID = ev->objectID(), movedID = moved->objectID();

        // The write happens on every route. For the refresh and the rollback it is the plain
        // insert of the last branch, and n then stays unused.
        auto n = saveElsewhere([&](ManagedObjectContext& other) {
            if (way == Way::MergeOfAJoin) {
                auto tag = insert(other, "Tag", {{"name", "t"}});
                other.objectWithID(evID)->addObject(tag, "tags");
            } else if (way == Way::MergeOfAMove) {
                other.objectWithID(movedID)->setObject(other.objectWithID(calID), "calendar");
            } else {
                auto added = insert(other, "Task", {{"title", "added"}});
                added->setObject(other.objectWithID(calID), "calendar");
            }
        });
        if (way == Way::RefreshAfterAWrite) {
            // False drops the state held for the calendar, its known empty list included, so the
            // next read finds the added task.
            main.refreshObject(cal, false);
        } else if (way == Way::Rollback) {
            // The unsaved title gives the rollback something to undo on the calendar. Undoing it
            // must also end the assumption that the list is empty.
            cal->setValue("C2", "title");
            main.rollback();
        } else {
            main.mergeChangesFromContextDidSave(n);
        }
        // A join changes the event's tags and leaves the calendar's items empty, so this route
        // compares another list and skips the check below.
        if (way == Way::MergeOfAJoin) {
            EXPECT_EQ(titles(ev->objectsForKey("tags"), "name"), QStringList({"t"}));
            continue;
        }
        EXPECT_EQ(titles(cal->objectsForKey("items")), QStringList({way == Way::MergeOfAMove ? "moved" : "added"}));
    }
}

// Policies settle conflicts over values, but additions to a list from two sides don't exclude each
// other. Under each policy the outcome is the union: {old, ours} in memory and {old, theirs} in
// the file give {old, ours, theirs}.
TEST_F(MergeTest, AMergeJoinsToManyListsUnderEveryPolicy)
{
    for (MergePolicy policy : {MergePolicy::Error, MergePolicy::StoreTrumpByProperty, MergePolicy::ObjectTrumpByProperty,
                               MergePolicy::Overwrite, MergePolicy::Rollback}) {
        SCOPED_TRACE(static_cast<int>(policy));
        ManagedObjectContext main(psc);
        main.setMergePolicy(policy);
        auto cal = insert(main, "Calendar", {{"title", "C"}});
        // Setting the to-one is enough, as its inverse puts the event into the calendar's items.
        insert(main, "Event", {{"title", "old"}})->setObject(cal, "calendar");
        auto ev = insert(main, "Event", {{"title", "E"}});
        auto tagOld = insert(main, "Tag", {{"name", "old"}});
        ev->addObject(tagOld, "tags");
        save(main);

        // These additions stay unsaved during the merge. They cover both kinds of list: items
        // follow from a to-one of each item, tags are kept as join rows.
        auto ours = insert(main, "Event", {{"title", "ours"}});
        cal->addObject(ours, "items");
        auto tagOurs = insert(main, "Tag", {{"name", "ours"}});
        ev->addObject(tagOurs, "tags");
        const ObjectID calID = cal->objectID(), evID = ev->objectID();
        // The other context starts from the stored rows, so it knows nothing of ours and adds a
        // third member to each list.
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
        // The joined list must agree with its inverse: each member, whichever side added it, names
        // the same calendar object.
        for (const auto& item : cal->objectsForKey("items"))
            EXPECT_EQ(item->objectForKey("calendar"), cal) << item->stringForKey("title").toStdString();
        // Saving afterwards must add our members without taking out theirs, under the strict Error
        // policy too.
        save(main);
        EXPECT_EQ(storedItemTitles(calID), QStringList({"old", "ours", "theirs"}));
        EXPECT_EQ(storedTagNames(evID), QStringList({"old", "ours", "theirs"}));
    }
}

// Only the calendar is deleted and only the calendar is refreshed. The events deleted along with
// it and the tag's shortened list must come back although nobody names them.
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
    // Three objects are deleted: the calendar itself and its two events, which the delete rule
    // takes along.
    EXPECT_EQ(main.deletedObjects().size(), 3u);
    // The tag survives, but its list drops both events at once, before any save.
    EXPECT_EQ(tag->countForKey("items"), 0);
    main.refreshObject(cal, false);
    EXPECT_TRUE(main.deletedObjects().empty());
    EXPECT_EQ(tag->countForKey("items"), 2);
    EXPECT_EQ(cal->countForKey("items"), 2);
    // With the deletion undone this save must remove no row, which the stored titles confirm.
    save(main);
    EXPECT_EQ(storedItemTitles(calID), QStringList({"a", "b"}));
}

// A background save that deletes thousands of rows the main context holds, as a feed refresh
// does: the merge must take every one out of the loaded lists and to-ones in one go (it once
// walked every registered object per deleted row, minutes for 10,000).
TEST_F(MergeTest, AMergeOfManyDeletionsLeavesEveryListAndLinkOfTheSurvivorsExact)
{
    // Event i belongs to the calendar, carries the tag and has event i - 1 as its root. Those with
    // i % 3 == 1 are deleted elsewhere, so 1,000 go and 2,000 stay.
    constexpr int kEvents = 3000;
    ManagedObjectContext main(psc);
    auto cal = insert(main, "Calendar", {{"title", "C"}});
    auto child = insert(main, "Calendar", {{"title", "child"}});
    cal->addObject(child, "children");
    auto tag = insert(main, "Tag", {{"name", "t"}});
    ObjectList events;
    for (int i = 0; i < kEvents; ++i) {
        auto ev = insert(main, "Event", {{"title", QString::number(i)}});
        ev->setObject(cal, "calendar");
        ev->addObject(tag, "tags");
        if (i > 0)
            ev->setObject(events.back(), "root"); // a to-one without inverse, at the previous event
        events.push_back(ev);
    }
    save(main);
    const ObjectID calID = cal->objectID(), tagID = tag->objectID();
    std::vector<ObjectID> doomed;
    QStringList survivors;
    // Events 1, 4, 7 and so on are doomed. The survivors are noted in the order of insertion, and
    // the loaded lists are later compared unsorted, so the merge must also keep the order of what
    // remains.
    for (int i = 0; i < kEvents; ++i)
        (i % 3 == 1 ? doomed.push_back(events[i]->objectID()) : survivors.push_back(QString::number(i)));
    // Both sides of each list loaded and known, and the root links not yet resolved.
    ASSERT_EQ(cal->countForKey("items"), kEvents);
    ASSERT_EQ(tag->countForKey("items"), kEvents);
    // Event 2 has the doomed event 1 as its root. Refreshing it and reading its title leaves that
    // link as a mere ID, a second form the merge has to clear besides links to loaded objects.
    main.refreshObject(events[2], false);
    ASSERT_EQ(events[2]->stringForKey("title"), "2"); // read again: its root is an ID only
    // This copy keeps every object alive, the deleted ones too. When a doomed ID is no longer
    // registered below, that is the work of the merge and not of an object having been freed.
    ObjectList before = events;
    events.clear();

    main.mergeChangesFromContextDidSave(saveElsewhere([&](ManagedObjectContext& other) {
        for (const ObjectID& id : doomed)
            other.deleteObject(other.objectWithID(id));
    }));

    for (const ObjectID& id : doomed)
        ASSERT_FALSE(main.objectRegisteredForID(id));
    EXPECT_EQ(titles(cal->objectsForKey("items")), survivors);
    EXPECT_EQ(titles(tag->objectsForKey("items")), survivors);
    // A list whose members are all still there must come through the merge unchanged.
    EXPECT_EQ(titles(cal->objectsForKey("children")), QStringList{"child"});
    for (int i = 0; i < kEvents; ++i) {
        if (i % 3 == 1)
            continue;
        // Event 2 had event 1 as its root, which is gone, so the link is empty. Event 3 had event
        // 2, which stays, so the link still leads to the same object. Event 0 never had a root.
        const ObjectPtr root = before[i]->objectForKey("root");
        SCOPED_TRACE(i);
        if (i % 3 == 2)
            ASSERT_FALSE(root); // its root was deleted
        else if (i > 0)
            ASSERT_EQ(root, before[i - 1]);
    }
    // Nothing is written back for the deleted rows.
    EXPECT_FALSE(main.hasChanges());
    // One unrelated change gives the next save something to write, and that save must leave the
    // stored lists as they are.
    cal->setValue("renamed", "title");
    save(main);
    // The stored titles come back sorted as text, with "11" before "2", so the expected ones need
    // the same sort.
    QStringList sorted = survivors;
    sorted.sort();
    EXPECT_EQ(storedItemTitles(calID), sorted);
    // The tag's members are kept as join rows. A count of 2,000 in a new context shows that those
    // of the deleted events went too.
    ManagedObjectContext check(psc);
    EXPECT_EQ(check.objectWithID(tagID)->countForKey("items"), static_cast<int>(survivors.size()));
}


// An event whose only change is its tag list (join rows) leaves its own row and row version
// alone, yet meets a row changed or deleted meanwhile as a save with a changed column would.
TEST_F(MergeTest, AnObjectWhoseOnlyChangeIsAListKeptInOtherRows)
{
    // What another context does to the event's row between our lookup and our save.
    enum class Elsewhere { Nothing, Retitle, Delete };
    const struct {
        const char* name;
        Elsewhere elsewhere;
        MergePolicy policy;
        // The expected result of the save. A new title elsewhere is no conflict even under the
        // strict policy, since our change touches no column. A deleted row is one, unless the
        // store is to win.
        bool saves;
    } cases[] = {
        {"untouched", Elsewhere::Nothing, MergePolicy::Error, true},
        {"retitled elsewhere", Elsewhere::Retitle, MergePolicy::Error, true},
        {"deleted elsewhere, strict", Elsewhere::Delete, MergePolicy::Error, false},
        {"deleted elsewhere, store wins", Elsewhere::Delete, MergePolicy::StoreTrumpByProperty, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectID eventID, tagID;
        {
            ManagedObjectContext setup(psc);
            auto event = insert(setup, "Event", {{"title", "e"}});
            auto tag = insert(setup, "Tag", {{"name", "t"}});
            save(setup);
            eventID = event->objectID();
            tagID = tag->objectID();
        }
        ManagedObjectContext ctx(psc);
        ctx.setMergePolicy(c.policy);
        // The event is looked up before the other context writes, so the save later meets a row
        // that changed after our lookup.
        auto event = ctx.existingObjectWithID(eventID);
        auto tag = ctx.existingObjectWithID(tagID);
        ASSERT_TRUE(event && tag);
        const qint64 versionBefore = rowVersion(eventID);
        if (c.elsewhere != Elsewhere::Nothing)
            saveElsewhere([&](ManagedObjectContext& other) {
                auto mine = other.objectWithID(eventID);
                if (c.elsewhere == Elsewhere::Retitle)
                    mine->setValue("elsewhere", "title");
                else
                    other.deleteObject(mine);
            });
        // The only change in this context: it adds a join row and sets no attribute of the event.
        event->addObject(tag, "tags");
        Error e;
        EXPECT_EQ(ctx.save(&e), c.saves) << e.description().toStdString();
        if (!c.saves) {
            EXPECT_EQ(e.code, MergeConflictError);
            continue;
        }
        // Here the save succeeds because the store's deletion wins, so no row is left whose tags
        // or version could be checked.
        if (c.elsewhere == Elsewhere::Delete)
            continue;
        EXPECT_EQ(storedTagNames(eventID), QStringList{"t"});
        if (c.elsewhere == Elsewhere::Nothing) {
            EXPECT_EQ(rowVersion(eventID), versionBefore);
        } else {
            // No merge is called in this test, yet after the save the object gives the title that
            // the other context stored.
            EXPECT_EQ(event->stringForKey("title"), "elsewhere");
            // Our row versions match the file again: a change of a column saves without conflict.
            event->setValue("ours", "title");
            // The policy in this case is Error, so a row version left behind by the other
            // context's save would make this save fail.
            save(ctx);
        }
    }
}

// A context refreshing on every fetch keeps its loaded lists while only it writes; a change made
// in another context is seen at the next fetch, merged or not, and rows written through another
// coordinator once a merge names them (as the store's cross-process relay does).
TEST_F(MergeTest, ARefetchKeepsLoadedListsUntilAnotherContextWrites)
{
    enum class Change { InsertIntoCalendar, MoveTracked, MoveUntracked, AddTag, Delete };
    // Own changes and saves in main itself. Merged and Unmerged write through another context of
    // the same coordinator, with and without handing main the notification. The last writes
    // through a second coordinator and passes on IDs only.
    enum class Way { Own, Merged, Unmerged, OtherCoordinatorNamed };
    const struct {
        const char* name;
        Change change;
        Way way;
    } cases[] = {
        {"own insert", Change::InsertIntoCalendar, Way::Own},
        {"own move", Change::MoveTracked, Way::Own},
        {"insert, merged", Change::InsertIntoCalendar, Way::Merged},
        {"insert, unmerged", Change::InsertIntoCalendar, Way::Unmerged},
        {"move, merged", Change::MoveTracked, Way::Merged},
        {"move, unmerged", Change::MoveTracked, Way::Unmerged},
        {"move without inverse upkeep, merged", Change::MoveUntracked, Way::Merged},
        {"move without inverse upkeep, unmerged", Change::MoveUntracked, Way::Unmerged},
        {"new tag, merged", Change::AddTag, Way::Merged},
        {"new tag, unmerged", Change::AddTag, Way::Unmerged},
        {"delete, merged", Change::Delete, Way::Merged},
        {"delete, unmerged", Change::Delete, Way::Unmerged},
        {"insert through another coordinator", Change::InsertIntoCalendar, Way::OtherCoordinatorNamed},
    };
    // Every list the test looks at, each owner fetched again: "owner: members". Items come
    // first: a list read while a member's object still names another owner leaves it out.
    auto lists = [](ManagedObjectContext& ctx) {
        QStringList out;
        // One fetch for each of the three entities, so a pass in which all lists are already
        // loaded costs three statements.
        for (const QString entity : {"Item", "Calendar", "Tag"}) {
            const QString titleKey = entity == "Tag" ? "name" : "title";
            const QString listKey = entity == "Item" ? "tags" : "items";
            FetchRequest request(entity);
            // Rows and members are both sorted, so the results of two contexts can be compared
            // line by line.
            request.setSortDescriptors({SortDescriptor(titleKey, true)});
            Error e;
            for (const auto& o : ctx.executeFetchRequest(request, &e)) {
                QStringList members = titles(o->objectsForKey(listKey), listKey == "tags" ? "name" : "title");
                members.sort();
                out << o->stringForKey(titleKey) + ": " + members.join(',');
            }
            EXPECT_FALSE(e.isError());
        }
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file because the lists cover every row in it, and leftovers of an
        // earlier case would show. The directory is declared before the coordinator and contexts,
        // so it is removed after they are gone.
        QTemporaryDir caseDir;
        const QString casePath = caseDir.filePath("lists.sqlite");
        auto coordinator = openStore(casePath);
        ASSERT_TRUE(coordinator);
        ObjectID oneID, twoID, eventID;
        {
            ManagedObjectContext setup(coordinator);
            auto one = insert(setup, "Calendar", {{"title", "one"}});
            auto two = insert(setup, "Calendar", {{"title", "two"}});
            auto event = insert(setup, "Event", {{"title", "e"}});
            event->setObject(one, "calendar");
            event->addObject(insert(setup, "Tag", {{"name", "t"}}), "tags");
            save(setup);
            oneID = one->objectID();
            twoID = two->objectID();
            eventID = event->objectID();
        }
        ManagedObjectContext main(coordinator);
        // With an interval of zero no row counts as fresh enough to be reused, so each fetch
        // refreshes the objects it returns.
        main.setStalenessInterval(0);
        // For the rows set up above this gives "e: t", "one: e", "two: " and "t: e".
        const QStringList before = lists(main);
        quint64 queries = sql::TEST_statementsHandedOut();
        EXPECT_EQ(lists(main), before);
        EXPECT_EQ(sql::TEST_statementsHandedOut() - queries, 3u) << "the fetches only: the lists stayed loaded";

        // The same change runs in whichever context the case picks, so it looks up its objects by
        // ID and never uses those of main.
        auto change = [&](ManagedObjectContext& ctx) {
            auto event = ctx.objectWithID(eventID);
            switch (c.change) {
            case Change::InsertIntoCalendar: insert(ctx, "Event", {{"title", "new"}})->setObject(ctx.objectWithID(oneID), "calendar"); break;
            case Change::MoveTracked: event->setObject(ctx.objectWithID(twoID), "calendar"); break;
            case Change::MoveUntracked: // saved with a tracked change beside it
                // A primitive value is set without touching the inverse, so neither calendar's
                // list learns of the move in the context that makes it. Main must still see the
                // event under its new owner.
                event->setPrimitiveValue(objectVariant(ctx.objectWithID(twoID)), "calendar");
                event->setValue("moved", "title");
                break;
            case Change::AddTag: event->addObject(insert(ctx, "Tag", {{"name", "u"}}), "tags"); break;
            case Change::Delete: ctx.deleteObject(event); break;
            }
        };
        if (c.way == Way::Own) {
            change(main);
            save(main);
        } else if (c.way == Way::OtherCoordinatorNamed) {
            auto elsewhere = openStore(casePath);
            ASSERT_TRUE(elsewhere);
            ManagedObjectContext other(elsewhere);
            SaveNotification n;
            other.addDidSaveObserver([&](const SaveNotification& s) { n = s; });
            change(other);
            save(other);
            SaveNotification named; // the relay knows the IDs only
            // Everything but the inserted IDs is left out, so the merge has to find the owner's
            // list to reload from the stored row.
            named.insertedIDs = n.insertedIDs;
            main.mergeChangesFromContextDidSave(named);
        } else {
            ManagedObjectContext other(coordinator);
            SaveNotification n;
            other.addDidSaveObserver([&](const SaveNotification& s) { n = s; });
            change(other);
            save(other);
            if (c.way == Way::Merged)
                main.mergeChangesFromContextDidSave(n);
        }
        queries = sql::TEST_statementsHandedOut();
        const QStringList after = lists(main);
        if (c.way == Way::Own) // the fetches, and the new event's tags, never read
            EXPECT_EQ(sql::TEST_statementsHandedOut() - queries, c.change == Change::InsertIntoCalendar ? 4u : 3u)
                << "its own save moved no list behind its back";
        // A context that has loaded nothing reads the truth from the file, and main's lists must
        // equal it.
        ManagedObjectContext fresh(coordinator);
        EXPECT_EQ(after, lists(fresh));
        // Guards against an empty success: if the change had not reached the file, both contexts
        // would agree on the old lists.
        EXPECT_NE(after, before);
    }
}

} // namespace
} // namespace objectstore::test
