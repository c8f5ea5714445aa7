#include "TestModel.h"

#include "objectstore/FetchRows.h"
#include "objectstore/InsertRows.h"
#include "objectstore/Sqlite.h"

#include <algorithm>
#include <set>

namespace objectstore::test {
namespace {

class ContextTest : public StoreFixture {};

TEST_F(ContextTest, InsertSaveFetchAcrossReopen)
{
    QString uri;
    {
        ManagedObjectContext ctx(psc);
        auto cal = insert(ctx, "Calendar", {{"title", "Home"}, {"color", QVariantMap{{"r", 1}, {"g", 0.5}}}});
        auto ev = std::dynamic_pointer_cast<TestEvent>(insert(ctx, "Event", {{"title", "Lunch"}, {"start", 100.0}, {"end", 200.0}}));
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->inserts, 1);
        ev->setObject(cal, "calendar");
        EXPECT_EQ(cal->countForKey("items"), 1);
        EXPECT_TRUE(ev->objectID().isTemporaryID());
        const ObjectID tempID = ev->objectID();
        save(ctx);
        EXPECT_FALSE(ev->objectID().isTemporaryID());
        EXPECT_NE(ev->objectID(), tempID);
        EXPECT_EQ(ev->willSaves, 1);
        EXPECT_EQ(ev->didSaves, 1);
        EXPECT_FALSE(ctx.hasChanges());
        uri = ev->objectID().uriString();
        EXPECT_TRUE(uri.startsWith("x-coredata://" + psc->storeUUID() + "/Event/p"));
    }
    psc.reset();
    psc = openStore(path);
    ManagedObjectContext ctx(psc);
    const ObjectID id = psc->managedObjectIDForURIRepresentation(QUrl(uri));
    ASSERT_FALSE(id.isNull());
    Error e;
    auto ev = std::dynamic_pointer_cast<TestEvent>(ctx.existingObjectWithID(id, &e));
    ASSERT_TRUE(ev) << e.description().toStdString();
    EXPECT_EQ(ev->title(), "Lunch");
    EXPECT_EQ(ev->dateForKey("start"), 100.0);
    EXPECT_EQ(ev->fetches, 1);
    auto cal = ev->objectForKey<TestCalendar>("calendar");
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->title(), "Home");
    EXPECT_EQ(cal->valueForKey("color").toMap().value("g").toDouble(), 0.5);
    EXPECT_EQ(cal->integerForKey("sortOrder"), 7);
    EXPECT_EQ(ev->valueForKeyPath("calendar.title").toString(), "Home");

    FetchRequest req("Item");
    req.setPredicateFormat("calendar.title == %@ AND start < %@", {"Home", 150.0});
    auto found = ctx.executeFetchRequest(req, &e);
    ASSERT_EQ(found.size(), 1u) << e.description().toStdString();
    EXPECT_EQ(found[0], ev);
}

// A new object holds only the to-ones set: set out of slot order, cleared, one never set, each
// reads back as set before and after the save.
TEST_F(ContextTest, NewObjectsToOnesSetInAnyOrderReadBack)
{
    QString uri;
    {
        ManagedObjectContext ctx(psc);
        auto account = insert(ctx, "Account", {{"name", "Work"}});
        auto parent = insert(ctx, "Calendar", {{"title", "Parent"}});
        auto cal = insert(ctx, "Calendar", {{"title", "Child"}});
        EXPECT_FALSE(cal->objectForKey("parent"));
        EXPECT_TRUE(cal->objectIDForKey("account").isNull());
        cal->setObject(nullptr, "parent"); // clearing what was never set
        cal->setObject(account, "account"); // the later slot first
        cal->setObject(parent, "parent");
        EXPECT_EQ(cal->objectForKey("account"), account);
        EXPECT_EQ(cal->objectForKey("parent"), parent);
        EXPECT_EQ(parent->countForKey("children"), 1);
        cal->setObject(nullptr, "account");
        EXPECT_FALSE(cal->objectForKey("account"));
        EXPECT_EQ(cal->objectForKey("parent"), parent);
        EXPECT_EQ(account->countForKey("calendars"), 0);
        parent->setObject(account, "account");
        save(ctx);
        EXPECT_EQ(cal->objectForKey("parent"), parent);
        uri = cal->objectID().uriString();
    }
    ManagedObjectContext ctx(psc);
    Error e;
    auto cal = ctx.existingObjectWithID(psc->managedObjectIDForURIRepresentation(QUrl(uri)), &e);
    ASSERT_TRUE(cal) << e.description().toStdString();
    EXPECT_FALSE(cal->objectForKey("account"));
    auto parent = cal->objectForKey("parent");
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->stringForKey("title"), "Parent");
    ASSERT_TRUE(parent->objectForKey("account"));
    EXPECT_EQ(parent->objectForKey("account")->stringForKey("name"), "Work");
}

// Text reaches the file as the UTF-8 of what was set, whatever came before it in the same save
// (a long value, then shorter ones; characters outside the basic plane; empty text).
TEST_F(ContextTest, TextValuesReadBackExactly)
{
    const QStringList texts{QString(10000, QChar(u'\u00e9')), QStringLiteral("short"), QString::fromUtf8("\xF0\x9F\x93\x9D note \xE2\x80\x94 \xC3\xA7a"),
                            QString(QLatin1String("")), QStringLiteral("x")};
    {
        ManagedObjectContext ctx(psc);
        for (const QString& text : texts)
            insert(ctx, "Tag", {{"name", text}});
        save(ctx);
    }
    ManagedObjectContext ctx(psc);
    FetchRequest request("Tag");
    Error e;
    QStringList read;
    for (const auto& o : ctx.executeFetchRequest(request, &e))
        read << o->stringForKey("name");
    ASSERT_FALSE(e.isError()) << e.description().toStdString();
    QStringList expected = texts;
    expected.sort();
    read.sort();
    EXPECT_EQ(read, expected);
}

// One save of many new rows of several kinds, interleaved, in counts that leave uneven tails:
// every row reads back with its own values and links.
TEST_F(ContextTest, ManyNewRowsOfSeveralKindsReadBackExactly)
{
    QHash<QString, QVariantList> expected; // title -> start, location or completed, calendar title
    {
        ManagedObjectContext ctx(psc);
        auto home = insert(ctx, "Calendar", {{"title", "Home"}});
        auto work = insert(ctx, "Calendar", {{"title", "Work"}});
        for (int i = 0; i < 75; ++i) {
            const bool event = i % 3 != 0;
            const QString title = QStringLiteral("%1 %2").arg(event ? "event" : "task").arg(i);
            auto o = insert(ctx, event ? "Event" : "Task", {{"title", title}, {"start", 1000.0 + i}});
            o->setValue(event ? QVariant(QStringLiteral("room %1").arg(i)) : QVariant(5000.0 + i), event ? "location" : "completed");
            auto cal = i % 2 ? home : work;
            o->setObject(cal, "calendar");
            expected.insert(title, {1000.0 + i, o->valueForKey(event ? "location" : "completed"), cal->stringForKey("title")});
        }
        save(ctx);
    }
    ManagedObjectContext ctx(psc);
    Error e;
    const ObjectList items = ctx.executeFetchRequest(FetchRequest("Item"), &e);
    ASSERT_EQ(items.size(), 75u) << e.description().toStdString();
    for (const auto& o : items) {
        const QString title = o->stringForKey("title");
        ASSERT_TRUE(expected.contains(title)) << title.toStdString();
        const QVariantList& want = expected.take(title);
        EXPECT_EQ(o->dateForKey("start"), want[0].toDouble()) << title.toStdString();
        EXPECT_EQ(o->valueForKey(title.startsWith("event") ? "location" : "completed"), want[1]) << title.toStdString();
        EXPECT_EQ(o->valueForKeyPath("calendar.title").toString(), want[2].toString()) << title.toStdString();
    }
    EXPECT_TRUE(expected.isEmpty());
}

// Rows written without objects: defaults for the attributes not given, nothing registered, lists
// read before seeing them, other contexts merging them from the notification, keys that later
// saves don't reuse; and refusals that write nothing.
TEST_F(ContextTest, InsertRowsWritesPlainRowsEveryReaderSees)
{
    ManagedObjectContext ctx(psc);
    auto cal = insert(ctx, "Calendar", {{"title", "Home"}});
    save(ctx);
    ManagedObjectContext other(psc);
    auto otherCal = other.objectWithID(cal->objectID());
    ASSERT_EQ(cal->countForKey("items"), 0);
    ASSERT_EQ(otherCal->countForKey("items"), 0);
    std::vector<SaveNotification> heard;
    ctx.addDidSaveObserver([&](const SaveNotification& n) { heard.push_back(n); });

    constexpr int kRows = 45; // several statements of different sizes
    const QStringList keys{"title", "calendar", "start", "info"};
    std::vector<QVariantList> rows;
    // Odd rows give the transformable value as its transformer's bytes: written as they are.
    const auto transformer = ValueTransformer::transformer(QString());
    for (int i = 0; i < kRows; ++i) {
        const QVariant info = i % 2 ? QVariant::fromValue(EncodedValue{transformer->encode(QVariantMap{{"n", i}})}) : QVariant(QVariantMap{{"n", i}});
        rows.push_back({QStringLiteral("row %1").arg(i), QVariant::fromValue(cal->objectID()), 100.0 + i, info});
    }
    std::vector<ObjectID> ids;
    Error e;
    ASSERT_TRUE(ctx.insertRows("Event", keys, rows, &ids, &e)) << e.description().toStdString();
    ASSERT_EQ(ids.size(), size_t(kRows));
    for (const ObjectID& id : ids) {
        EXPECT_FALSE(id.isTemporaryID());
        EXPECT_EQ(id.entityName(), "Event");
        EXPECT_FALSE(ctx.objectRegisteredForID(id)) << "nothing registered until read";
    }
    EXPECT_FALSE(ctx.hasChanges());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front().insertedIDs, ids);
    EXPECT_TRUE(heard.front().inserted.empty());

    EXPECT_EQ(cal->countForKey("items"), kRows) << "a list loaded before";
    other.mergeChangesFromContextDidSave(heard.front());
    EXPECT_EQ(otherCal->countForKey("items"), kRows) << "another context after the merge";
    ManagedObjectContext fresh(psc);
    auto row = fresh.objectWithID(ids[7]);
    EXPECT_EQ(row->stringForKey("title"), "row 7");
    EXPECT_EQ(row->doubleForKey("start"), 107.0);
    EXPECT_EQ(row->valueForKey("info").toMap().value("n").toInt(), 7);
    EXPECT_EQ(fresh.objectWithID(ids[8])->valueForKey("info").toMap().value("n").toInt(), 8);
    EXPECT_EQ(row->integerForKey("priority"), 0);
    EXPECT_EQ(row->valueForKey("flagged"), QVariant(false));
    EXPECT_EQ(row->objectForKey("calendar")->objectID(), cal->objectID());
    EXPECT_EQ(fresh.countForFetchRequest(FetchRequest("Event")), kRows);

    // A later save's new rows get keys of their own.
    auto saved = insert(ctx, "Event", {{"title", "saved"}});
    save(ctx);
    EXPECT_GT(saved->objectID().primaryKey(), ids.back().primaryKey());

    // Refusals: nothing written, nothing heard.
    auto unsaved = insert(ctx, "Calendar", {{"title", "unsaved"}});
    const struct {
        const char* what;
        QString entity;
        QStringList keys;
        QVariantList row;
    } refused[] = {
        {"unsaved changes", "Event", {"title"}, {"x"}},
        {"abstract entity", "Item", {"title"}, {"x"}},
        {"unknown key", "Event", {"nope"}, {"x"}},
        {"to-many key", "Event", {"tags"}, {QVariant()}},
        {"unsaved target", "Event", {"calendar"}, {QVariant::fromValue(unsaved->objectID())}},
        {"short row", "Event", {"title", "start"}, {"x"}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        if (QLatin1String(c.what) == QLatin1String("abstract entity"))
            ctx.rollback(); // the rest with a clean context
        Error error;
        EXPECT_FALSE(ctx.insertRows(c.entity, c.keys, {c.row}, nullptr, &error));
        EXPECT_TRUE(error.isError());
    }
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(fresh.countForFetchRequest(FetchRequest("Event")), kRows + 1);
}

// Rows of several entities sharing a table in one write: one notice naming every row in the
// batches' order, keys of their own, every reader seeing them (also one that read before), values
// a batch shares given once, and a refused batch writing none of the others.
TEST_F(ContextTest, InsertRowsOfSeveralEntitiesInOneWrite)
{
    ManagedObjectContext ctx(psc);
    auto cal = insert(ctx, "Calendar", {{"title", "Home"}});
    save(ctx);
    ManagedObjectContext reader(psc);
    FetchRequest late("Item");
    late.setPredicateFormat("start >= %@ AND calendar == %@", {20.0, QVariant::fromValue(cal->objectID())});
    ASSERT_EQ(reader.countForFetchRequest(late), 0);
    std::vector<SaveNotification> heard;
    const int token = ctx.addDidSaveObserver([&](const SaveNotification& n) { heard.push_back(n); });

    constexpr int kEvents = 45;
    constexpr int kTasks = 30;
    std::vector<NewRows> batches{{"Event", {"title", "start"}, {}, {"calendar", "location"}, {QVariant::fromValue(cal->objectID()), "Hall"}},
                                 {"Task", {"calendar", "start"}, {}, {}, {}}};
    for (int i = 0; i < kEvents; ++i)
        batches[0].rows.push_back({QStringLiteral("e%1").arg(i), double(i)});
    for (int i = 0; i < kTasks; ++i)
        batches[1].rows.push_back({QVariant::fromValue(cal->objectID()), double(i)});
    std::vector<ObjectID> ids;
    Error e;
    ASSERT_TRUE(insertRows(ctx, batches, &ids, &e)) << e.description().toStdString();
    ASSERT_EQ(ids.size(), size_t(kEvents + kTasks));
    EXPECT_EQ(std::set<ObjectID>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(ids[kEvents - 1].entityName(), "Event");
    EXPECT_EQ(ids[kEvents].entityName(), "Task");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front().insertedIDs, ids);
    EXPECT_EQ(reader.countForFetchRequest(late), (kEvents - 20) + (kTasks - 20)) << "a reader that read before";
    EXPECT_EQ(cal->countForKey("items"), kEvents + kTasks);
    ManagedObjectContext fresh(psc);
    EXPECT_EQ(fresh.objectWithID(ids[kEvents + 7])->doubleForKey("start"), 7.0);
    EXPECT_EQ(fresh.objectWithID(ids[3])->stringForKey("title"), "e3");
    EXPECT_EQ(fresh.objectWithID(ids[kEvents - 1])->stringForKey("location"), "Hall");
    EXPECT_EQ(fresh.objectWithID(ids[kEvents - 1])->doubleForKey("start"), double(kEvents - 1));

    // Shared values refused: a key given twice, a value missing, an unsaved target.
    auto unsaved = insert(ctx, "Calendar", {{"title", "unsaved"}});
    const std::vector<NewRows> refused{
        {"Event", {"title"}, {{"x"}}, {"title"}, {"y"}},
        {"Event", {"title"}, {{"x"}}, {"location"}, {}},
        {"Event", {"title"}, {{"x"}}, {"calendar"}, {QVariant::fromValue(unsaved->objectID())}},
    };
    ctx.rollback(); // its ID stays temporary
    for (const NewRows& bad : refused) {
        EXPECT_FALSE(insertRows(ctx, {bad}, nullptr, &e)) << bad.sharedKeys.join(u' ').toStdString();
        EXPECT_EQ(heard.size(), 1u);
    }

    batches[1].rows.back() = {QStringLiteral("no calendar"), 1.0};
    EXPECT_FALSE(insertRows(ctx, batches, nullptr, &e));
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(fresh.countForFetchRequest(FetchRequest("Item")), kEvents + kTasks);
    ctx.removeObserver(token);
}

// Stored lists read as keys: members through an inverse and through a join table, each once,
// nothing registered, unsaved changes unseen; a key that is no to-many fails.
TEST_F(ContextTest, StoredMemberIDsReadListsWithoutObjects)
{
    ObjectID home, work, shared;
    std::vector<ObjectID> items;
    {
        ManagedObjectContext ctx(psc);
        auto a = insert(ctx, "Calendar", {{"title", "Home"}});
        auto b = insert(ctx, "Calendar", {{"title", "Work"}});
        auto tag = insert(ctx, "Tag", {{"name", "shared"}});
        for (int i = 0; i < 6; ++i) {
            auto item = insert(ctx, i % 2 ? "Task" : "Event", {{"title", QStringLiteral("item %1").arg(i)}});
            item->setObject(i < 4 ? a : b, "calendar");
            item->addObject(tag, "tags");
            item->addObject(insert(ctx, "Tag", {{"name", QStringLiteral("own %1").arg(i)}}), "tags");
        }
        save(ctx);
        home = a->objectID();
        work = b->objectID();
        shared = tag->objectID();
        for (const auto& item : a->objectsForKey("items"))
            items.push_back(item->objectID());
        for (const auto& item : b->objectsForKey("items"))
            items.push_back(item->objectID());
    }
    ManagedObjectContext ctx(psc);
    auto asSet = [](const std::vector<ObjectID>& ids) { return std::set<ObjectID>(ids.begin(), ids.end()); };
    auto membersOf = [&](const std::vector<ObjectID>& owners, const QString& key) {
        std::vector<ObjectID> out;
        Error e;
        EXPECT_TRUE(ctx.storedMemberIDs(owners, key, &out, &e)) << e.description().toStdString();
        return out;
    };

    const std::vector<ObjectID> calendarItems = membersOf({home, work}, "items");
    EXPECT_EQ(asSet(calendarItems), asSet(items));
    EXPECT_EQ(calendarItems.size(), items.size());
    // Events and tasks alike, the shared tag once.
    const std::vector<ObjectID> tags = membersOf(items, "tags");
    EXPECT_EQ(tags.size(), 7u);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), shared), 1);
    EXPECT_EQ(membersOf(std::vector<ObjectID>{shared}, "items").size(), items.size());
    // One owner at a time (a look-up each) finds what all at once (one pass over the table) finds.
    std::vector<ObjectID> oneByOne;
    for (const ObjectID& item : items)
        for (const ObjectID& tag : membersOf({item}, "tags"))
            oneByOne.push_back(tag);
    EXPECT_EQ(asSet(oneByOne), asSet(tags));
    for (const ObjectID& id : tags)
        EXPECT_FALSE(ctx.objectRegisteredForID(id)) << "nothing registered";

    // The file's state: an unsaved move and an unsaved owner are not seen.
    ctx.objectWithID(items.front())->setObject(ctx.objectWithID(work), "calendar");
    auto unsaved = insert(ctx, "Calendar", {{"title", "unsaved"}});
    EXPECT_EQ(membersOf({home}, "items").size(), 4u);
    EXPECT_TRUE(membersOf({unsaved->objectID()}, "items").empty());

    std::vector<ObjectID> out{home};
    Error error;
    for (const char* key : {"title", "calendar", "nope"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ctx.storedMemberIDs({items.front()}, key, &out, &error));
        EXPECT_TRUE(error.isError());
    }
}

} // namespace
} // namespace objectstore::test

namespace objectstore::test {
namespace {

TEST_F(ContextTest, RelationshipsKeepTheirInversesAndPersist)
{
    ObjectID calA, calB, evID, tagID;
    {
        ManagedObjectContext ctx(psc);
        auto a = insert(ctx, "Calendar", {{"title", "A"}});
        auto b = insert(ctx, "Calendar", {{"title", "B"}});
        auto ev = insert(ctx, "Event", {{"title", "e"}});
        ev->setObject(a, "calendar");
        ev->setObject(b, "calendar"); // moves
        EXPECT_EQ(a->countForKey("items"), 0);
        EXPECT_EQ(b->objectsForKey("items"), ObjectList({ev}));
        auto t1 = insert(ctx, "Tag", {{"name", "t1"}});
        auto t2 = insert(ctx, "Tag", {{"name", "t2"}});
        ev->addObject(t1, "tags");
        t2->addObject(ev, "items");
        EXPECT_EQ(ev->countForKey("tags"), 2);
        EXPECT_TRUE(t1->containsObject(ev, "items"));
        // Ordered self-reference.
        auto c1 = insert(ctx, "Calendar", {{"title", "c1"}});
        auto c2 = insert(ctx, "Calendar", {{"title", "c2"}});
        auto c3 = insert(ctx, "Calendar", {{"title", "c3"}});
        a->addObject(c1, "children");
        a->addObject(c2, "children");
        a->insertObject(c3, 0, "children");
        a->insertObject(c2, 0, "children"); // a move
        EXPECT_EQ(titles(a->objectsForKey("children")), QStringList({"c2", "c3", "c1"}));
        EXPECT_EQ(c3->objectForKey("parent"), a);
        ev->setObject(t2, "root"); // any entity
        save(ctx);
        calA = a->objectID();
        calB = b->objectID();
        evID = ev->objectID();
        tagID = t2->objectID();
    }
    ManagedObjectContext ctx(psc);
    auto ev = ctx.objectWithID(evID);
    EXPECT_TRUE(ev->isFault());
    EXPECT_EQ(ev->objectForKey("calendar")->objectID(), calB);
    const RelationshipDescription* root = ev->entity().relationship("root");
    EXPECT_EQ(ev->objectIDForKey("root"), tagID);
    EXPECT_EQ(ev->objectIDForRelationship(root), tagID); // from the row
    EXPECT_EQ(ev->objectForKey("root")->stringForKey("name"), "t2");
    EXPECT_EQ(ev->objectIDForRelationship(root), tagID); // from the resolved target
    QStringList tagNames = titles(ev->objectsForKey("tags"), "name");
    tagNames.sort();
    EXPECT_EQ(tagNames, QStringList({"t1", "t2"}));
    EXPECT_EQ(ctx.objectWithID(tagID)->countForKey("items"), 1);
    auto a = ctx.objectWithID(calA);
    EXPECT_EQ(titles(a->objectsForKey("children")), QStringList({"c2", "c3", "c1"}));
    EXPECT_EQ(ctx.objectWithID(calA)->countForKey("items"), 0);

    // Reorder and remove, then read back in a third context.
    a->removeObjectAt(0, "children");
    a->insertObject(a->objectsForKey("children")[1], 0, "children");
    save(ctx);
    ManagedObjectContext third(psc);
    EXPECT_EQ(titles(third.objectWithID(calA)->objectsForKey("children")), QStringList({"c1", "c3"}));
    FetchRequest orphans("Calendar");
    orphans.setPredicateFormat("parent == nil");
    EXPECT_EQ(third.countForFetchRequest(orphans), 3); // A, B and the removed c2
}

// Setting a member's to-one doesn't scan its new owner's list, so every list must agree with the
// members' to-ones: lists read after an unsaved move, and lists left behind by a refresh.
TEST_F(ContextTest, ListsAgreeWithUnsavedToOnesWhenMembersMoveBack)
{
    ObjectID calA, calB, evID;
    {
        ManagedObjectContext ctx(psc);
        auto a = insert(ctx, "Calendar", {{"title", "A"}});
        auto b = insert(ctx, "Calendar", {{"title", "B"}});
        auto ev = insert(ctx, "Event", {{"title", "e"}});
        ev->setObject(a, "calendar");
        save(ctx);
        calA = a->objectID();
        calB = b->objectID();
        evID = ev->objectID();
    }
    ManagedObjectContext ctx(psc);
    auto ev = ctx.objectWithID(evID);
    auto a = ctx.objectWithID(calA), b = ctx.objectWithID(calB);
    ev->setObject(b, "calendar"); // A's list is first read now, after the move
    EXPECT_EQ(a->countForKey("items"), 0);
    EXPECT_TRUE(a->isUpdated()) << "A lost a stored member";
    ev->setObject(a, "calendar");
    EXPECT_EQ(a->objectsForKey("items"), ObjectList({ev}));
    EXPECT_EQ(b->countForKey("items"), 0);

    // A refresh puts the stored owner (A) back but leaves B's list holding the member.
    ev->setObject(b, "calendar");
    ctx.refreshObject(ev, false);
    ev->setObject(b, "calendar");
    EXPECT_EQ(b->objectsForKey("items"), ObjectList({ev}));
    save(ctx);
    ManagedObjectContext other(psc);
    EXPECT_EQ(other.objectWithID(calA)->countForKey("items"), 0);
    EXPECT_EQ(other.objectWithID(calB)->countForKey("items"), 1);
}

// Pointing a to-one at an owner whose list was never read leaves the list unread (setting the
// source of 10,000 new records read each source's list before); when it is read, it holds what
// the members' to-ones say, and the save stores the same.
// A list read or saved keeps that state as its committed one through appends, removals,
// insertions and moves, and each save writes exactly the list in memory (round two starts from
// what round one saved).
TEST_F(ContextTest, ListsKeepTheirSavedStateThroughEachKindOfChange)
{
    struct Case {
        const char* owner;
        const char* key;
        const char* member;
        bool ordered;
    };
    const Case cases[] = {
        {"Calendar", "items", "Event", false},      // kept in the members' rows
        {"Calendar", "children", "Calendar", true}, // ordered
        {"Tag", "items", "Event", false},           // a join table
    };
    enum class Op { Append, RemoveFirst, InsertFirst, MoveLastFirst };
    auto titles = [](const ObjectList& list, bool ordered) {
        QStringList out;
        for (const auto& o : list)
            out << o->stringForKey("title");
        if (!ordered)
            out.sort();
        return out;
    };
    for (const Case& c : cases) {
        for (Op op : {Op::Append, Op::RemoveFirst, Op::InsertFirst, Op::MoveLastFirst}) {
            SCOPED_TRACE(QString("%1.%2 op %3").arg(c.owner, c.key).arg(int(op)).toStdString());
            ObjectID ownerID;
            {
                ManagedObjectContext ctx(psc);
                auto owner = insert(ctx, c.owner, {});
                for (int k = 0; k < 3; ++k)
                    owner->addObject(insert(ctx, c.member, {{"title", QString("m%1").arg(k)}}), c.key);
                save(ctx);
                ownerID = owner->objectID();
            }
            ManagedObjectContext ctx(psc);
            auto owner = ctx.objectWithID(ownerID);
            ASSERT_TRUE(owner);
            auto committed = [&] { return titles(managedObjectsFromVariant(owner->committedValuesForKeys({c.key}).value(c.key)), c.ordered); };
            QStringList saved = titles(owner->objectsForKey(c.key), c.ordered);
            for (int round = 0; round < 2; ++round) {
                const ObjectList members = owner->objectsForKey(c.key);
                auto fresh = insert(ctx, c.member, {{"title", QString("n%1").arg(round)}});
                switch (op) {
                case Op::Append: owner->addObject(fresh, c.key); break;
                case Op::RemoveFirst: owner->removeObject(members.front(), c.key); break;
                case Op::InsertFirst:
                    if (c.ordered)
                        owner->insertObject(fresh, 0, c.key);
                    else
                        owner->addObject(fresh, c.key);
                    break;
                case Op::MoveLastFirst:
                    if (c.ordered) {
                        owner->insertObject(members.back(), 0, c.key);
                    } else {
                        owner->removeObject(members.back(), c.key);
                        owner->addObject(members.back(), c.key);
                    }
                    break;
                }
                const QStringList now = titles(owner->objectsForKey(c.key), c.ordered);
                EXPECT_EQ(committed(), saved) << "round " << round;
                save(ctx);
                EXPECT_EQ(committed(), now) << "round " << round;
                ManagedObjectContext check(psc);
                EXPECT_EQ(titles(check.objectWithID(ownerID)->objectsForKey(c.key), c.ordered), now) << "round " << round;
                saved = now;
            }
        }
    }
}

// One save of many owners writes its join rows several to a statement; each kind of many-to-many
// reads back as saved from both sides, ordered lists in order, and so does a second save that
// moves and adds members of every owner at once.
TEST_F(ContextTest, JoinRowsOfManyOwnersReadBackFromBothSides)
{
    struct Kind {
        const char* forward;
        const char* reverse;
        bool forwardOrdered;
        bool reverseOrdered;
    };
    const Kind kinds[] = {
        {"plain", "plainOf", false, false},
        {"ranked", "rankedOf", true, false},
        {"listed", "listedOf", false, true},
        {"both", "bothOf", true, true},
    };
    ModelBuilder b(1, QStringLiteral("joins"));
    auto& owner = b.entity("Owner").attribute("name", AttributeType::String);
    auto& member = b.entity("Member").attribute("name", AttributeType::String);
    for (const Kind& k : kinds) {
        owner.toMany(k.forward, "Member", k.reverse, DeleteRule::Nullify, {.ordered = k.forwardOrdered});
        member.toMany(k.reverse, "Owner", k.forward, DeleteRule::Nullify, {.ordered = k.reverseOrdered});
    }
    Error e;
    auto joinModel = b.build(&e);
    ASSERT_TRUE(joinModel) << e.description().toStdString();
    auto joinStore = openStore(dir.filePath("joins.sqlite"), joinModel);
    ASSERT_TRUE(joinStore);

    auto names = [](const ObjectList& list, bool ordered) {
        QStringList out;
        for (const auto& o : list)
            out << o->stringForKey("name");
        if (!ordered)
            out.sort();
        return out;
    };
    // Each list as the saving context holds it, by owner's or member's name.
    using Lists = std::map<QString, QStringList>;
    auto listsOf = [&](ManagedObjectContext& ctx, const Kind& k) {
        Lists out;
        for (const char* entity : {"Owner", "Member"}) {
            const bool forward = QLatin1String(entity) == QLatin1String("Owner");
            const ObjectList all = ctx.executeFetchRequest(FetchRequest(entity), &e);
            for (const auto& o : all)
                out[QString("%1.%2").arg(entity, o->stringForKey("name"))] =
                    names(o->objectsForKey(forward ? k.forward : k.reverse), forward ? k.forwardOrdered : k.reverseOrdered);
        }
        return out;
    };
    auto expectSaved = [&](ManagedObjectContext& ctx, const char* round) {
        ManagedObjectContext check(joinStore);
        for (const Kind& k : kinds)
            EXPECT_EQ(listsOf(check, k), listsOf(ctx, k)) << k.forward << " " << round;
    };

    // 45 owners of three to five members each: statements of 32 rows and the smaller ones after.
    constexpr int kOwners = 45;
    constexpr int kMembers = 12;
    ManagedObjectContext ctx(joinStore);
    ObjectList owners, members;
    for (int m = 0; m < kMembers; ++m)
        members.push_back(insert(ctx, "Member", {{"name", QString("m%1").arg(m, 2, 10, QChar('0'))}}));
    for (int o = 0; o < kOwners; ++o) {
        owners.push_back(insert(ctx, "Owner", {{"name", QString("o%1").arg(o, 2, 10, QChar('0'))}}));
        for (const Kind& k : kinds)
            for (int j = 0; j < 3 + o % 3; ++j)
                owners.back()->addObject(members[static_cast<size_t>((o * 7 + j * 5) % kMembers)], k.forward);
    }
    save(ctx);
    expectSaved(ctx, "new");

    for (int o = 0; o < kOwners; ++o) {
        const ObjectPtr& x = owners[static_cast<size_t>(o)];
        for (const Kind& k : kinds) {
            const ObjectList now = x->objectsForKey(k.forward);
            if (k.forwardOrdered)
                x->insertObject(now.back(), 0, k.forward);
            else
                x->removeObject(now.front(), k.forward);
            for (const auto& m : members)
                if (!x->containsObject(m, k.forward)) {
                    x->addObject(m, k.forward);
                    break;
                }
        }
    }
    save(ctx);
    expectSaved(ctx, "changed");
}

TEST_F(ContextTest, ToOnesSetBeforeTheirOwnersListIsReadLeaveItUnreadAndExact)
{
    enum Op { NewToA, MToA, MToB, S1ToB, S1ToA, DeleteNew, DeleteS1, RollBack };
    const struct {
        const char* name;
        std::vector<Op> ops;
        QStringList a, b; // titles, sorted
    } cases[] = {
        {"a new member joins", {NewToA}, {"n", "s1", "s2"}, {"m"}},
        {"a stored member moves in", {MToA}, {"m", "s1", "s2"}, {}},
        {"moves in and out again", {MToA, MToB}, {"s1", "s2"}, {"m"}},
        {"a stored member leaves and comes back", {S1ToB, S1ToA}, {"s1", "s2"}, {"m"}},
        {"a stored member leaves", {S1ToB}, {"s2"}, {"m", "s1"}},
        {"joins, then is deleted", {NewToA, DeleteNew}, {"s1", "s2"}, {"m"}},
        {"a stored member is deleted", {DeleteS1}, {"s2"}, {"m"}},
        {"joins, then rolled back", {MToA, NewToA, RollBack}, {"s1", "s2"}, {"m"}},
    };
    int fileNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psc = openStore(dir.filePath(QStringLiteral("lists%1.sqlite").arg(++fileNumber)));
        ASSERT_TRUE(psc);
        ObjectID aID, bID, s1ID, mID;
        {
            ManagedObjectContext setup(psc);
            auto a = insert(setup, "Calendar", {{"title", "A"}});
            auto b = insert(setup, "Calendar", {{"title", "B"}});
            auto s1 = insert(setup, "Event", {{"title", "s1"}});
            s1->setObject(a, "calendar");
            insert(setup, "Event", {{"title", "s2"}})->setObject(a, "calendar");
            auto m = insert(setup, "Event", {{"title", "m"}});
            m->setObject(b, "calendar");
            save(setup);
            aID = a->objectID(), bID = b->objectID(), s1ID = s1->objectID(), mID = m->objectID();
        }
        ManagedObjectContext ctx(psc);
        auto a = ctx.existingObjectWithID(aID), b = ctx.existingObjectWithID(bID);
        auto m = ctx.existingObjectWithID(mID), s1 = ctx.existingObjectWithID(s1ID);
        auto n = insert(ctx, "Event", {{"title", "n"}});
        const quint64 before = sql::TEST_statementsHandedOut();
        bool deleted = false;
        for (Op op : c.ops) {
            switch (op) {
            case NewToA: n->setObject(a, "calendar"); break;
            case MToA: m->setObject(a, "calendar"); break;
            case MToB: m->setObject(b, "calendar"); break;
            case S1ToB: s1->setObject(b, "calendar"); break;
            case S1ToA: s1->setObject(a, "calendar"); break;
            case DeleteNew: ctx.deleteObject(n); deleted = true; break;
            case DeleteS1: ctx.deleteObject(s1); deleted = true; break;
            case RollBack: ctx.rollback(); break;
            }
        }
        if (!deleted)
            EXPECT_EQ(sql::TEST_statementsHandedOut() - before, 0u) << "no list was read";
        auto sortedTitles = [](const ObjectList& list) {
            QStringList t = titles(list);
            t.sort();
            return t;
        };
        EXPECT_EQ(sortedTitles(a->objectsForKey("items")), c.a);
        EXPECT_EQ(sortedTitles(b->objectsForKey("items")), c.b);
        for (const auto& member : a->objectsForKey("items"))
            EXPECT_EQ(member->objectForKey("calendar"), a);
        save(ctx);
        ManagedObjectContext check(psc);
        EXPECT_EQ(sortedTitles(check.objectWithID(aID)->objectsForKey("items")), c.a);
        EXPECT_EQ(sortedTitles(check.objectWithID(bID)->objectsForKey("items")), c.b);
    }
}

TEST_F(ContextTest, DeleteRules)
{
    const auto* items = model->entity("Calendar")->relationship("items");
    EXPECT_EQ(items->deleteRuleNumber(), 2);
    EXPECT_EQ(model->entity("Account")->relationship("calendars")->deleteRuleNumber(), 3);
    EXPECT_EQ(model->entity("Item")->relationship("calendar")->deleteRuleNumber(), 1);
    EXPECT_EQ(items->inverseRelationship(), model->entity("Item")->relationship("calendar"));

    ObjectID accountID, calID, tagID;
    {
        ManagedObjectContext ctx(psc);
        auto acct = insert(ctx, "Account", {{"name", "me"}});
        auto cal = insert(ctx, "Calendar", {{"title", "C"}});
        cal->setObject(acct, "account");
        auto tag = insert(ctx, "Tag", {{"name", "x"}});
        for (int i = 0; i < 3; ++i) {
            auto ev = insert(ctx, "Event", {{"title", QString::number(i)}});
            ev->setObject(cal, "calendar");
            ev->addObject(tag, "tags");
        }
        save(ctx);
        accountID = acct->objectID();
        calID = cal->objectID();
        tagID = tag->objectID();
    }
    ManagedObjectContext ctx(psc);
    // Deny: refused at save, nothing written, the context keeps the deletion until rolled back.
    ctx.deleteObject(ctx.objectWithID(accountID));
    Error e;
    EXPECT_FALSE(ctx.save(&e));
    EXPECT_EQ(e.code, ValidationRelationshipDeniedDeleteError);
    ctx.rollback();
    EXPECT_FALSE(ctx.hasChanges());
    EXPECT_FALSE(ctx.objectWithID(accountID)->isDeleted());

    // Nullify: the tag leaves every item.
    auto tag = ctx.objectWithID(tagID);
    ctx.deleteObject(tag);
    save(ctx);
    FetchRequest tagged("Item");
    tagged.setPredicateFormat("tags.@count > 0");
    EXPECT_EQ(ctx.countForFetchRequest(tagged), 0);
    EXPECT_FALSE(tag->managedObjectContext());

    // Cascade: the calendar takes its items along; prepareForDeletion runs on each.
    auto cal = ctx.objectWithID(calID);
    auto evs = cal->objectsForKey<TestEvent>("items");
    ASSERT_EQ(evs.size(), 3u);
    ctx.deleteObject(cal);
    EXPECT_EQ(ctx.deletedObjects().size(), 4u);
    EXPECT_EQ(evs[0]->deletions, 1);
    save(ctx);
    EXPECT_EQ(ctx.countForFetchRequest(FetchRequest("Item")), 0);
    EXPECT_EQ(ctx.objectWithID(accountID)->countForKey("calendars"), 0);
    // With the calendars gone, the account may go.
    ctx.deleteObject(ctx.objectWithID(accountID));
    save(ctx);
    ManagedObjectContext fresh(psc);
    EXPECT_EQ(fresh.countForFetchRequest(FetchRequest("Account")), 0);
}

TEST_F(ContextTest, ChangeTrackingHooksAndDependentKeys)
{
    const ObjectID id = insertSaved("Event", {{"title", "before"}, {"start", 10.0}});
    ManagedObjectContext ctx(psc);
    auto ev = std::dynamic_pointer_cast<TestEvent>(ctx.objectWithID(id));
    ASSERT_TRUE(ev);
    QStringList observed;
    const int token = ev->addObserver("title", [&](ManagedObject&, const QString& k, const QVariant& o, const QVariant& n) {
        observed << k + "=" + o.toString() + ">" + n.toString();
    });
    ev->setValue("after", "title");
    ev->setValue(20.0, "end");
    EXPECT_EQ(observed, QStringList({"title=before>after"}));
    EXPECT_EQ(ev->changes, QStringList({"title:before->after", "duration:->10"}));
    EXPECT_TRUE(ev->isUpdated());
    const QVariantMap changed = ev->changedValues();
    EXPECT_EQ(changed.keys(), QStringList({"end", "title"}));
    const QVariantMap committed = ev->committedValuesForKeys({"title", "end", "location"});
    EXPECT_EQ(committed.value("title").toString(), "before");
    EXPECT_TRUE(isNullMarker(committed.value("end")));
    EXPECT_TRUE(isNullMarker(committed.value("location")));
    EXPECT_FALSE(committed.contains("start"));

    // Set back: not a changed value any more, but still updated, and the save writes it.
    ev->setValue("before", "title");
    ev->removeObserver(token);
    EXPECT_FALSE(ev->changedValues().contains("title"));
    EXPECT_TRUE(ev->isUpdated());
    // Primitive access: no tracking, no hook.
    ev->setPrimitiveValue("quiet", "location");
    EXPECT_FALSE(ev->changedValues().contains("location"));
    EXPECT_EQ(ev->stringForKey("location"), "quiet");

    int saves = 0;
    QStringList savedKeys;
    ctx.addDidSaveObserver([&](const SaveNotification& n) {
        ++saves;
        savedKeys = n.changedKeys.value(id);
    });
    save(ctx);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(savedKeys, QStringList({"title", "end", "location"}));
    EXPECT_EQ(ev->willSaves, 1);
    EXPECT_FALSE(ev->isUpdated());
    EXPECT_TRUE(ev->changedValues().isEmpty());
    // The untracked value went along with the object's other changes.
    ManagedObjectContext fresh(psc);
    EXPECT_EQ(fresh.objectWithID(id)->stringForKey("location"), "quiet");

    // isChangedKey answers key by key as changedValues does; the next save reports only the new
    // change (the untracked value was settled by the last one).
    ev->setValue("again", "title");
    ev->setValue(10.0, "start"); // the stored value: not a change
    auto tag = insert(ctx, "Tag", {{"name", "t"}});
    tag->addObject(ev, "items");
    for (const char* key : {"title", "start", "end", "location", "calendar", "tags", "scratch", "noSuchKey"})
        EXPECT_EQ(ev->isChangedKey(QString::fromLatin1(key)), ev->changedValues().contains(QString::fromLatin1(key))) << key;
    EXPECT_TRUE(ev->isChangedKey("tags"));
    save(ctx);
    EXPECT_EQ(savedKeys, QStringList({"title", "tags"}));
}

// An attribute's committed value is the one last read or saved, however it changed since.
TEST_F(ContextTest, CommittedValuesFollowReadsAndSaves)
{
    const ObjectID id = insertSaved("Event", {{"title", "stored"}});
    ManagedObjectContext ctx(psc);
    auto ev = ctx.objectWithID(id);
    auto committedTitle = [&] { return ev->committedValuesForKeys({"title"}).value("title").toString(); };
    ev->setPrimitiveValue("quiet", "title");
    EXPECT_EQ(committedTitle(), "stored");
    ev->setValue("loud", "title");
    EXPECT_EQ(committedTitle(), "stored");
    {
        ManagedObjectContext other(psc);
        auto theirs = other.objectWithID(id);
        theirs->setValue("theirs", "title");
        theirs->setValue(5.0, "start");
        save(other);
    }
    // A refresh that keeps our change: their row becomes the committed state.
    ctx.refreshObject(ev, true);
    EXPECT_EQ(ev->stringForKey("title"), "loud");
    EXPECT_EQ(committedTitle(), "theirs");
    EXPECT_EQ(ev->doubleForKey("start"), 5.0);
    EXPECT_EQ(ev->changedValues().keys(), QStringList({"title"}));
    save(ctx);
    EXPECT_EQ(committedTitle(), "loud");
    EXPECT_TRUE(ev->changedValues().isEmpty());
    ev->setValue("again", "title");
    ctx.rollback();
    EXPECT_EQ(ev->stringForKey("title"), "loud");
    EXPECT_EQ(committedTitle(), "loud");
}

// A new object holds only the values set: the others read as their defaults through every path
// (reads, untracked writes, saves, another writer's row kept under ours, rollback).
TEST_F(ContextTest, NewObjectsReadUnsetValuesAsTheirDefaults)
{
    ManagedObjectContext ctx(psc);
    auto task = ctx.insertNewObject("Task");
    EXPECT_EQ(task->integerForKey("priority"), 0);
    EXPECT_FALSE(task->boolForKey("flagged"));
    EXPECT_FALSE(task->valueForKey("title").toString().isNull()); // its default is ""
    EXPECT_FALSE(task->valueForKey("start").isValid());
    // The default written again without tracking; a null string still differs from "".
    task->setPrimitiveValue(0, "priority");
    task->setPrimitiveValue(QString(), "title");
    EXPECT_TRUE(task->valueForKey("title").toString().isNull());
    const QVariantMap values{{"end", 3.0}, {"start", 1.0}, {"count64", 64}, {"flagged", true}, {"completed", 2.0},
                             {"info", QVariantMap{{"k", "v"}}}, {"data", QByteArray("x")}, {"scratch", "s"}};
    for (auto it = values.begin(); it != values.end(); ++it)
        task->setValue(it.value(), it.key());
    auto expectValues = [&](qint64 priority, double end) {
        EXPECT_EQ(task->integerForKey("priority"), priority);
        EXPECT_EQ(task->doubleForKey("end"), end);
        EXPECT_EQ(task->doubleForKey("start"), 1.0);
        EXPECT_EQ(task->integerForKey("count64"), 64);
        EXPECT_TRUE(task->boolForKey("flagged"));
        EXPECT_EQ(task->valueForKey("info").toMap().value("k").toString(), "v");
        EXPECT_EQ(task->dataForKey("data"), QByteArray("x"));
        EXPECT_TRUE(task->stringForKey("title").isEmpty());
    };
    expectValues(0, 3.0);
    EXPECT_TRUE(task->valueForKey("title").toString().isNull());
    EXPECT_EQ(task->stringForKey("scratch"), "s");
    save(ctx);
    EXPECT_EQ(task->committedValuesForKeys({"end"}).value("end").toDouble(), 3.0);
    EXPECT_FALSE(task->hasChanges());
    {
        ManagedObjectContext other(psc);
        auto theirs = other.objectWithID(task->objectID());
        theirs->setValue(9.0, "end");
        save(other);
    }
    task->setValue(5, "priority");
    ctx.refreshObject(task, true);
    expectValues(5, 9.0);
    EXPECT_EQ(task->changedValues().keys(), QStringList({"priority"}));
    ctx.rollback();
    expectValues(0, 9.0);
}

// Each insert is announced once, in order, by the next change notice, also when the unsaved
// lists were compacted in between (objects inserted and deleted again leave them).
TEST_F(ContextTest, ChangeNoticesNameEachInsertOnce)
{
    ManagedObjectContext ctx(psc);
    std::vector<ObjectList> notices;
    ctx.addObjectsDidChangeObserver([&](const ObjectsDidChange& c) {
        if (!c.inserted.empty())
            notices.push_back(c.inserted);
    });
    auto a = insert(ctx, "Tag", {{"name", "a"}});
    auto b = insert(ctx, "Tag", {{"name", "b"}});
    ctx.processPendingChanges();
    auto c = insert(ctx, "Tag", {{"name", "c"}});
    auto d = insert(ctx, "Calendar", {{"title", "d"}});
    auto e = insert(ctx, "Tag", {{"name", "e"}});
    ctx.deleteObject(a);
    ctx.deleteObject(c);
    EXPECT_EQ(ctx.insertedObjects(), ObjectList({b, d, e}));
    FetchRequest tags("Tag");
    tags.setSortDescriptors({SortDescriptor("name", true)});
    EXPECT_EQ(ctx.executeFetchRequest(tags), ObjectList({b, e}));
    ctx.processPendingChanges();
    ctx.processPendingChanges();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], ObjectList({a, b}));
    EXPECT_EQ(notices[1], ObjectList({d, e}));
}

TEST_F(ContextTest, WillSaveMayInsertAndValidationFailsWholeSave)
{
    ManagedObjectContext ctx(psc);
    int passes = 0;
    ctx.addWillSaveObserver([&](ManagedObjectContext&) { ++passes; });
    insert(ctx, "Event", {{"title", "spawn one"}});
    save(ctx);
    EXPECT_GE(passes, 2);
    FetchRequest logs("LogEntry");
    const auto found = ctx.executeFetchRequest(logs);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->stringForKey("message"), "made by spawn one");

    // Two invalid objects: one error with both details, nothing written, changes kept.
    insert(ctx, "LogEntry", {});
    insert(ctx, "LogEntry", {});
    insert(ctx, "Event", {{"title", "valid"}});
    Error e;
    EXPECT_FALSE(ctx.save(&e));
    EXPECT_EQ(e.code, ValidationMultipleErrorsError);
    EXPECT_EQ(e.domain, kObjectStoreErrorDomain);
    EXPECT_EQ(e.detailedErrors.size(), 2);
    EXPECT_EQ(e.detailedErrors[0].code, ValidationMissingMandatoryPropertyError);
    EXPECT_EQ(ctx.insertedObjects().size(), 3u);
    ManagedObjectContext other(psc);
    EXPECT_EQ(other.countForFetchRequest(FetchRequest("Event")), 1);
    for (auto& o : ctx.insertedObjects())
        if (o->entityName() == "LogEntry")
            o->setValue("now valid", "message");
    save(ctx);
    EXPECT_EQ(other.countForFetchRequest(FetchRequest("Event")), 2);
}

TEST_F(ContextTest, RollbackResetRefreshAndPermanentIDs)
{
    ManagedObjectContext ctx(psc);
    auto cal = insert(ctx, "Calendar", {{"title", "C"}});
    save(ctx);
    auto ev = insert(ctx, "Event", {{"title", "temp"}});
    ev->setObject(cal, "calendar");
    cal->setValue("changed", "title");
    ctx.rollback();
    EXPECT_FALSE(ctx.hasChanges());
    EXPECT_EQ(cal->stringForKey("title"), "C");
    EXPECT_EQ(cal->countForKey("items"), 0);
    EXPECT_FALSE(ev->managedObjectContext());

    // Permanent IDs before the save keep through it.
    auto ev2 = insert(ctx, "Event", {{"title", "early id"}});
    ASSERT_TRUE(ctx.obtainPermanentIDs({ev2}));
    const ObjectID early = ev2->objectID();
    EXPECT_FALSE(early.isTemporaryID());
    EXPECT_TRUE(ev2->isInserted());
    save(ctx);
    EXPECT_EQ(ev2->objectID(), early);

    // Refresh without merge drops our change; with merge keeps it over the stored row.
    ManagedObjectContext other(psc);
    auto otherCal = other.objectWithID(cal->objectID());
    otherCal->setValue(42, "sortOrder");
    save(other);
    cal->setValue("mine", "title");
    ctx.refreshObject(cal, true);
    EXPECT_EQ(cal->stringForKey("title"), "mine");
    EXPECT_EQ(cal->integerForKey("sortOrder"), 42);
    ctx.refreshObject(cal, false);
    EXPECT_TRUE(cal->isFault());
    EXPECT_EQ(cal->stringForKey("title"), "C");
    EXPECT_FALSE(ctx.hasChanges());

    ctx.userInfo().insert("k", 1);
    ctx.reset();
    EXPECT_TRUE(ctx.registeredObjects().empty());
    EXPECT_EQ(ctx.userInfo().value("k").toInt(), 1);
    EXPECT_FALSE(cal->managedObjectContext());
}

TEST_F(ContextTest, VanishedRowsAreInaccessible)
{
    ManagedObjectContext ctx(psc);
    auto cal = insert(ctx, "Calendar", {{"title", "gone soon"}});
    save(ctx);
    const ObjectID id = cal->objectID();
    ManagedObjectContext other(psc);
    auto fault = other.objectWithID(id);
    ctx.deleteObject(cal);
    save(ctx);
    EXPECT_THROW(fault->valueForKey("title"), ObjectInaccessibleException);
    Error e;
    EXPECT_FALSE(other.existingObjectWithID(id, &e));
    EXPECT_EQ(e.code, ObjectInaccessibleError);
    EXPECT_FALSE(other.objectWithID(ObjectID::permanent("another-store", "Calendar", 1)));
}

// Many objects by ID in a few queries: in the order asked, rows that are gone left out, objects
// in memory as they are.
TEST_F(ContextTest, ExistingObjectsWithIDsReadsTheMissingRowsTogether)
{
    std::vector<ObjectID> ids;
    ObjectID goneID;
    {
        ManagedObjectContext ctx(psc);
        for (const char* t : {"a", "b", "c", "d"})
            insert(ctx, "Event", {{"title", t}});
        auto cal = insert(ctx, "Calendar", {{"title", "C"}});
        auto gone = insert(ctx, "Task", {{"title", "gone"}});
        save(ctx);
        FetchRequest events("Event");
        events.setSortDescriptors({{"title"}});
        for (const auto& o : ctx.executeFetchRequest(events))
            ids.push_back(o->objectID());
        ids.insert(ids.begin() + 2, cal->objectID());
        goneID = gone->objectID();
        ctx.deleteObject(gone);
        save(ctx);
    }
    ids.insert(ids.begin() + 1, goneID);
    ManagedObjectContext ctx(psc);
    auto held = ctx.existingObjectWithID(ids[2]); // "b", in memory with an unsaved title
    held->setValue("b changed", "title");
    ctx.objectWithID(ids[4]); // "c", a fault
    const quint64 before = sql::TEST_statementsHandedOut();
    const ObjectList found = ctx.existingObjectsWithIDs(ids);
    EXPECT_LE(sql::TEST_statementsHandedOut() - before, 2u) << "one query per table";
    EXPECT_EQ(titles(found), QStringList({"a", "b changed", "C", "c", "d"}));
    EXPECT_EQ(found[1], held);
    EXPECT_FALSE(ctx.objectRegisteredForID(goneID));
}

// Many objects by ID without reading: the first use of one reads every one still unread, a row
// gone since then fails alone, and objects in memory come as they are.
TEST_F(ContextTest, ObjectsWithIDsAreReadTogetherWhenFirstUsed)
{
    std::vector<ObjectID> ids;
    {
        ManagedObjectContext ctx(psc);
        ObjectList made;
        for (const char* t : {"a", "b", "c", "d", "e"})
            made.push_back(insert(ctx, "Event", {{"title", t}}));
        made.push_back(insert(ctx, "Calendar", {{"title", "C"}}));
        save(ctx);
        for (const auto& o : made)
            ids.push_back(o->objectID());
    }
    ManagedObjectContext ctx(psc);
    auto held = ctx.existingObjectWithID(ids[1]);
    held->setValue("b changed", "title");
    const quint64 before = sql::TEST_statementsHandedOut();
    const ObjectList objects = ctx.objectsWithIDs(ids);
    EXPECT_EQ(sql::TEST_statementsHandedOut(), before) << "nothing read yet";
    ASSERT_EQ(objects.size(), ids.size());
    EXPECT_EQ(objects[1], held);
    for (size_t i : {0u, 2u, 3u, 4u, 5u})
        EXPECT_TRUE(objects[i]->isFault()) << i;

    // Another writer deletes "d" before anything is read here.
    {
        ManagedObjectContext other(psc);
        other.deleteObject(other.existingObjectWithID(ids[3]));
        save(other);
    }
    const quint64 beforeRead = sql::TEST_statementsHandedOut();
    EXPECT_EQ(objects[0]->valueForKey("title").toString(), "a");
    EXPECT_LE(sql::TEST_statementsHandedOut() - beforeRead, 2u) << "one query per table";
    for (size_t i : {2u, 4u, 5u})
        EXPECT_FALSE(objects[i]->isFault()) << i;
    EXPECT_EQ(objects[5]->valueForKey("title").toString(), "C");
    EXPECT_EQ(held->valueForKey("title").toString(), "b changed");
    EXPECT_THROW(objects[3]->valueForKey("title"), ObjectInaccessibleException);
    EXPECT_FALSE(ctx.objectRegisteredForID(ids[3]));

    // Read once as a group: a member turned back into a fault is read alone.
    ctx.refreshObject(objects[2], false);
    const quint64 beforeAlone = sql::TEST_statementsHandedOut();
    EXPECT_EQ(objects[2]->valueForKey("title").toString(), "c");
    EXPECT_EQ(sql::TEST_statementsHandedOut() - beforeAlone, 1u);
}

TEST_F(ContextTest, MergeFromAnotherThreadAndConflicts)
{
    ManagedObjectContext main(psc);
    main.setMergePolicy(MergePolicy::StoreTrumpByProperty);
    auto cal = insert(main, "Calendar", {{"title", "shared"}, {"sortOrder", 1}});
    auto doomed = insert(main, "Event", {{"title", "doomed"}});
    auto ev = insert(main, "Event", {{"title", "kept"}});
    ev->setObject(cal, "calendar");
    save(main);
    EXPECT_EQ(cal->countForKey("items"), 1);

    std::vector<SaveNotification> received;
    std::mutex m;
    const int token = psc->addDidSaveObserver([&](const SaveNotification& n) {
        std::lock_guard l(m);
        received.push_back(n);
    });
    ManagedObjectContext bg(psc, ConcurrencyType::PrivateQueue);
    const ObjectID calID = cal->objectID(), doomedID = doomed->objectID();
    bg.performAndWait([&] {
        auto c = bg.objectWithID(calID);
        c->setValue("from background", "title");
        auto added = bg.insertNewObject("Event");
        added->setValue("added", "title");
        added->setObject(c, "calendar");
        bg.deleteObject(bg.objectWithID(doomedID));
        Error e;
        EXPECT_TRUE(bg.save(&e)) << e.description().toStdString();
    });
    psc->removeDidSaveObserver(token);
    ASSERT_EQ(received.size(), 1u);
    // Our own unsaved change on a key the other save didn't touch survives the merge.
    cal->setValue(5, "sortOrder");
    std::vector<ObjectList> didChange;
    main.addObjectsDidChangeObserver([&](const ObjectsDidChange& c) { didChange.push_back(c.deleted); });
    main.mergeChangesFromContextDidSave(received[0]);
    EXPECT_EQ(cal->stringForKey("title"), "from background");
    EXPECT_EQ(cal->integerForKey("sortOrder"), 5);
    EXPECT_EQ(cal->countForKey("items"), 2);
    EXPECT_FALSE(doomed->managedObjectContext());
    EXPECT_FALSE(main.objectRegisteredForID(doomedID));
    ASSERT_EQ(didChange.size(), 1u);
    EXPECT_EQ(didChange[0], ObjectList({doomed}));
    // Merging the same information again (rows already gone) is harmless.
    main.mergeChangesFromContextDidSave(received[0]);
    save(main);

    // Stale write: another writer changed the title since we read it.
    ManagedObjectContext strict(psc);
    auto mine = strict.objectWithID(calID);
    mine->stringForKey("title");
    bg.performAndWait([&] {
        bg.objectWithID(calID)->setValue("theirs", "title");
        EXPECT_TRUE(bg.save());
    });
    mine->setValue("ours", "title");
    Error e;
    EXPECT_FALSE(strict.save(&e));
    EXPECT_EQ(e.code, MergeConflictError);
    strict.setMergePolicy(MergePolicy::StoreTrumpByProperty);
    mine->setValue(99, "sortOrder");
    EXPECT_TRUE(strict.save(&e)) << e.description().toStdString();
    EXPECT_EQ(mine->stringForKey("title"), "theirs");
    ManagedObjectContext check(psc);
    auto stored = check.objectWithID(calID);
    EXPECT_EQ(stored->stringForKey("title"), "theirs");
    EXPECT_EQ(stored->integerForKey("sortOrder"), 99);
}

TEST_F(ContextTest, ValuesOfEveryKindRoundTrip)
{
    ObjectID id;
    const PredicatePtr filter = Predicate::fromFormat("title BEGINSWITH[c] %@ AND priority > 2", {"x"});
    {
        ManagedObjectContext ctx(psc);
        auto t = insert(ctx, "Task", {{"title", QString()}, {"priority", 70000}, {"flagged", true}, {"count64", Q_INT64_C(1) << 40},
                                      {"start", 12.5}, {"data", QByteArray("\0\1\2", 3)},
                                      {"info", QVariantMap{{"list", QVariantList{1, "two"}}, {"nested", QVariantMap{{"a", true}}}}},
                                      {"filter", QVariant::fromValue(filter)}, {"scratch", "not stored"}});
        t->setDate(platform::noDateTime, "completed");
        EXPECT_EQ(t->integerForKey("priority"), static_cast<qint16>(70000));
        save(ctx);
        id = t->objectID();
    }
    ManagedObjectContext ctx(psc);
    auto t = ctx.objectWithID(id);
    EXPECT_EQ(t->stringForKey("title"), "");
    EXPECT_FALSE(t->valueForKey("title").isNull() && !t->valueForKey("title").isValid());
    EXPECT_EQ(t->integerForKey("count64"), Q_INT64_C(1) << 40);
    EXPECT_TRUE(t->boolForKey("flagged"));
    EXPECT_EQ(t->dateForKey("start"), 12.5);
    EXPECT_EQ(t->dateForKey("completed"), platform::noDateTime);
    EXPECT_EQ(t->dataForKey("data"), QByteArray("\0\1\2", 3));
    EXPECT_EQ(t->valueForKey("info").toMap().value("list").toList().value(1).toString(), "two");
    const PredicatePtr back = t->valueForKey("filter").value<PredicatePtr>();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *filter);
    EXPECT_FALSE(t->valueForKey("scratch").isValid());
}

// A read by description answers what a read by name does, for a fault (the row is read first),
// an inherited attribute through its declaring entity's description, an unsaved write and a
// derived transient.
TEST_F(ContextTest, ReadsByDescriptionAgreeWithReadsByName)
{
    const ObjectID id = insertSaved("Event", {{"title", "Lunch"}, {"start", 100.0}, {"location", "Cafe"}});
    ManagedObjectContext ctx(psc);
    auto ev = ctx.objectWithID(id);
    ASSERT_TRUE(ev->isFault());
    const EntityDescription* item = model->entity("Item");
    const EntityDescription* event = model->entity("Event");
    ASSERT_TRUE(item && event);
    EXPECT_EQ(ev->valueForAttribute(item->attribute("title")).toString(), "Lunch");
    EXPECT_FALSE(ev->isFault());
    ev->setValue(QStringLiteral("Supper"), "title");
    for (const AttributeDescription* a : event->attributes())
        EXPECT_EQ(ev->valueForAttribute(a), ev->valueForKey(a->name())) << a->name().toStdString();
    EXPECT_EQ(ev->valueForAttribute(event->attribute("title")).toString(), "Supper");
    EXPECT_EQ(ev->valueForAttribute(event->attribute("scratch")).toString(), "from 100");
}

// The copy sets what setValue would (hooks run, the file gets it): the same entity by description,
// a sibling entity by name; transients and skipped keys stay.
TEST_F(ContextTest, CopiedAttributesRunTheHooksAndReachTheFile)
{
    ManagedObjectContext ctx(psc);
    auto source = insert(ctx, "Event", {{"title", "Standup"}, {"start", 100.0}, {"end", 160.0}, {"priority", 3}, {"location", "Room 2"}});
    source->setValue("held in memory", "scratch");
    save(ctx);
    auto copy = std::dynamic_pointer_cast<TestEvent>(insert(ctx, "Event", {}));
    ASSERT_TRUE(copy);
    copy->copyAttributeValues(*source, {QStringLiteral("end")});
    auto task = insert(ctx, "Task", {});
    task->copyAttributeValues(*source);
    EXPECT_TRUE(copy->changes.contains("title:->Standup")) << copy->changes.join(' ').toStdString();
    EXPECT_FALSE(copy->valueForKey("scratch").isValid());
    EXPECT_EQ(task->dateForKey("end"), 160.0);
    save(ctx);

    ManagedObjectContext fresh(psc);
    Error e;
    auto storedCopy = fresh.existingObjectWithID(copy->objectID(), &e);
    auto storedTask = fresh.existingObjectWithID(task->objectID(), &e);
    ASSERT_TRUE(storedCopy && storedTask) << e.description().toStdString();
    EXPECT_EQ(storedCopy->stringForKey("title"), "Standup");
    EXPECT_EQ(storedCopy->dateForKey("start"), 100.0);
    EXPECT_EQ(storedCopy->dateForKey("end"), platform::noDateTime);
    EXPECT_EQ(storedCopy->integerForKey("priority"), 3);
    EXPECT_EQ(storedCopy->stringForKey("location"), "Room 2");
    EXPECT_EQ(storedTask->stringForKey("title"), "Standup");
    EXPECT_EQ(storedTask->integerForKey("priority"), 3);
}

} // namespace
// An object's list slots are made at the first use of a list: a fetched object reads a list it
// never used from the file while its context holds it, and as empty once the context let it go,
// whether the slots were made before or not.
TEST_F(ContextTest, ListSlotsMadeOnFirstUseReadLikeAnyOther)
{
    {
        ManagedObjectContext ctx(psc);
        for (const char* title : {"Work", "Home"}) {
            auto cal = insert(ctx, "Calendar", {{"title", title}});
            for (int k = 0; k < 2; ++k)
                insert(ctx, "Event", {{"title", QStringLiteral("%1 %2").arg(title).arg(k)}})->setObject(cal, "calendar");
        }
        save(ctx);
    }
    ManagedObjectContext ctx(psc);
    ObjectPtr work, home;
    for (const ObjectPtr& cal : ctx.executeFetchRequest(FetchRequest("Calendar")))
        (cal->stringForKey("title") == "Work" ? work : home) = cal;
    ASSERT_TRUE(work && home);
    EXPECT_EQ(work->countForKey("items"), 2);
    // An event's to-one set before its new calendar's list was ever used joins that list.
    FetchRequest firstWork("Event");
    firstWork.setPredicateFormat("title == %@", {"Work 0"});
    auto moved = ctx.executeFetchRequest(firstWork).at(0);
    moved->setObject(home, "calendar");
    EXPECT_EQ(home->countForKey("items"), 3);
    EXPECT_EQ(work->countForKey("items"), 1);
    ctx.reset();
    EXPECT_TRUE(work->objectsForKey("items").empty());
    EXPECT_TRUE(home->objectsForKey("children").empty());
}

// A transient the class derives is made on its first read and kept; a write is judged against
// it (the same value is no change); a refresh of the row makes it again from the new values.
TEST_F(ContextTest, DerivedTransientsAreMadeOnFirstUse)
{
    const ObjectID id = insertSaved("Event", {{"title", "Lunch"}, {"start", 100.0}});
    ManagedObjectContext ctx(psc);
    auto ev = std::dynamic_pointer_cast<TestEvent>(ctx.executeFetchRequest(FetchRequest("Event")).at(0));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->derivations, 0);
    EXPECT_EQ(ev->valueForKey("scratch").toString(), "from 100");
    EXPECT_EQ(ev->primitiveValueForKey("scratch").toString(), "from 100");
    EXPECT_EQ(ev->derivations, 1);
    ev->setValue(QStringLiteral("from 100"), "scratch");
    EXPECT_TRUE(ev->changes.isEmpty());
    ev->setValue(QStringLiteral("mine"), "scratch");
    EXPECT_EQ(ev->changes, QStringList({"scratch:from 100->mine"}));
    EXPECT_EQ(ev->valueForKey("scratch").toString(), "mine");
    {
        ManagedObjectContext other(psc);
        other.objectWithID(id)->setValue(200.0, "start");
        save(other);
    }
    ctx.refreshObject(ev, false);
    EXPECT_EQ(ev->valueForKey("scratch").toString(), "from 200");
}

} // namespace objectstore::test
