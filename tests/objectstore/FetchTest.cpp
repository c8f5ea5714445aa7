// Fetching: the shared predicate table run as SQL and as pending changes, sorting, limits,
// sub-entities, result kinds and bad key paths.
#include "PredicateCases.h"
#include "TestModel.h"

#include "objectstore/EntityHints.h"
#include "objectstore/FetchCompiler.h"
#include "objectstore/FetchRows.h"
#include "objectstore/ReadsOnWriter.h"
#include "objectstore/StoreImpl.h"

#include <unicode/locid.h>

namespace objectstore::test {
namespace {

using namespace predicate_cases;

// Builds the model behind the shared predicate table. It covers the shapes a key path can take:
// attributes of four types, a to-one with its inverse list (project and items), and a to-many on
// both sides (tags and items), which is kept in join rows.
std::shared_ptr<const ManagedObjectModel> makeSampleModel()
{
    ModelBuilder b(1);
    b.entity("Item")
        .attribute("name", AttributeType::String)
        .attribute("title", AttributeType::String)
        .attribute("notes", AttributeType::String)
        .attribute("priority", AttributeType::Integer64)
        .attribute("flagged", AttributeType::Boolean)
        .attribute("due", AttributeType::Date)
        .attribute("completed", AttributeType::Date)
        .toOne("project", "Project", "items")
        .toMany("tags", "Tag", "items");
    b.entity("Project").attribute("name", AttributeType::String).attribute("title", AttributeType::String).toMany("items", "Item", "project");
    b.entity("Tag").attribute("name", AttributeType::String).attribute("title", AttributeType::String).toMany("items", "Item", "tags");
    return b.build();
}

// Keeps a store that is empty after SetUp. Each test inserts the samples into a context of its
// own, which lets the first one run the same table before the save, on pending inserts, and after
// it, on stored rows.
class PredicateSqlTableTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests use psc without checking
    // it again.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        model = makeSampleModel();
        psc = PersistentStoreCoordinator::create(model);
        Error e;
        ASSERT_TRUE(psc->addPersistentStore(dir.filePath("s.sqlite"), {}, &e)) << e.description().toStdString();
    }

    // Inserts the samples into ctx; returns the objects by entity and name.
    QHash<QString, ObjectPtr> insertSamples(ManagedObjectContext& ctx)
    {
        // Projects and tags must be made before the items, because an item's sample names them and
        // is linked by looking those names up in this map. The entity prefix in the key keeps a
        // project and a tag of the same name apart.
        QHash<QString, ObjectPtr> byName;
        for (const auto& p : sampleProjects()) {
            auto o = ctx.insertNewObject("Project");
            o->setValuesForKeys(p);
            byName.insert("Project/" + p.value("name").toString(), o);
        }
        for (const auto& t : sampleTags()) {
            auto o = ctx.insertNewObject("Tag");
            o->setValuesForKeys(t);
            byName.insert("Tag/" + t.value("name").toString(), o);
        }
        for (const auto& i : sampleItems()) {
            auto o = ctx.insertNewObject("Item");
            // In the samples, project and tags hold names instead of objects, so these two keys
            // are resolved through byName. What remains is an attribute and is set as it stands.
            for (auto it = i.begin(); it != i.end(); ++it) {
                if (it.key() == "project")
                    o->setObject(byName.value("Project/" + it.value().toString()), "project");
                else if (it.key() == "tags")
                    for (const QString& t : it.value().toStringList())
                        o->addObject(byName.value("Tag/" + t), "tags");
                else
                    o->setValue(it.value(), it.key());
            }
        }
        return byName;
    }

    // Runs one case and returns the names found. References to samples in the arguments are first
    // replaced from objects, as the object itself or as its ID depending on asIDs, so one row of
    // the table exercises both argument forms.
    QStringList run(ManagedObjectContext& ctx, const PredicateCase& c, const QHash<QString, ObjectPtr>& objects, bool asIDs)
    {
        const QVariantList args = resolveSampleArguments(c.arguments, [&](const SampleRef& r) {
            ObjectPtr o = objects.value(r.entity + "/" + r.name);
            return asIDs ? QVariant::fromValue(o->objectID()) : objectVariant(o);
        });
        FetchRequest req("Item");
        QString parseError;
        EXPECT_TRUE(req.setPredicateFormat(c.format, args, &parseError)) << parseError.toStdString();
        // The names are compared as lists, so the order has to be fixed; the expected lists of the
        // table are therefore in name order.
        req.setSortDescriptors({{"name"}});
        Error e;
        const auto found = ctx.executeFetchRequest(req, &e);
        // An empty result can be the right answer of a case, so a failed fetch has to be told
        // apart by the error and not by the list.
        EXPECT_FALSE(e.isError()) << c.format.toStdString() << ": " << e.description().toStdString();
        QStringList names;
        for (auto& o : found)
            names << o->stringForKey("name");
        return names;
    }

    // Members are destroyed in reverse order, so the coordinator is released before this
    // directory, with the store file in it, is removed. Keep it declared ahead of psc.
    QTemporaryDir dir;
    std::shared_ptr<const ManagedObjectModel> model;
    std::shared_ptr<PersistentStoreCoordinator> psc;
};

// Holds the in-memory evaluator and the SQL compiler to one table of expected names, so a
// difference between the two shows up as a failed case naming its format.
TEST_F(PredicateSqlTableTest, SqlAndPendingChangesAgreeWithTheTable)
{
    // Unsaved: every row comes from the pending inserts, evaluated in memory.
    ManagedObjectContext pendingCtx(psc);
    const auto pendingObjects = insertSamples(pendingCtx);
    for (const auto& c : predicateCases())
        EXPECT_EQ(run(pendingCtx, c, pendingObjects, false), c.expected) << "in memory: " << c.format.toStdString();

    Error e;
    ASSERT_TRUE(pendingCtx.save(&e)) << e.description().toStdString();
    // Saved, read by a fresh context: every case must compile to SQL and select the same rows.
    ManagedObjectContext ctx(psc);
    // The same keys now lead to ctx's own objects, found by the IDs the saved objects carry. That
    // way the object form of an argument does not hand the fetch objects belonging to pendingCtx.
    QHash<QString, ObjectPtr> saved;
    for (auto it = pendingObjects.begin(); it != pendingObjects.end(); ++it)
        saved.insert(it.key(), ctx.objectWithID(it.value()->objectID()));
    auto s = psc->impl()->currentSchema();
    for (const auto& c : predicateCases()) {
        EXPECT_EQ(run(ctx, c, saved, false), c.expected) << "SQL with objects: " << c.format.toStdString();
        EXPECT_EQ(run(ctx, c, saved, true), c.expected) << "SQL with IDs: " << c.format.toStdString();
        // These arguments still hold unresolved sample references, which run replaces before
        // fetching. The direct compile below passes c.arguments as they are, so such cases are
        // checked by their results alone.
        if (hasSampleRef(c.arguments))
            continue;
        FetchRequest req("Item");
        req.setPredicateFormat(c.format, c.arguments);
        FetchCompiler compiler(*s, psc->storeUUID());
        CompiledQuery q;
        ASSERT_TRUE(compiler.compile(*s->entity("Item"), req, &q, &e));
        // The results above would also be right if the compiler left the predicate to be evaluated
        // in memory after reading the rows. This flag is what shows that the condition went into
        // the SQL.
        EXPECT_FALSE(q.predicateInMemory) << c.format.toStdString();
    }
}

TEST_F(PredicateSqlTableTest, ValuesAreBoundAndUnknownKeysAreErrors)
{
    ManagedObjectContext ctx(psc);
    insertSamples(ctx);
    Error e;
    ASSERT_TRUE(ctx.save(&e));

    // The text closes a quote and carries SQL of its own. Pasted into the statement it would match
    // rows through OR 1=1 or drop the table; bound as a value it is just a title that no item has.
    const QString hostile = "x' OR 1=1; DROP TABLE ZITEM; --";
    FetchRequest req("Item");
    req.setPredicateFormat("title == %@ OR name == %@", {hostile, hostile});
    EXPECT_TRUE(ctx.executeFetchRequest(req, &e).empty());
    EXPECT_FALSE(e.isError());
    // The five sample items are still there, so the table was neither dropped nor emptied by the
    // fetch before.
    EXPECT_EQ(ctx.countForFetchRequest(FetchRequest("Item"), &e), 5);

    auto s = psc->impl()->currentSchema();
    FetchCompiler compiler(*s, psc->storeUUID());
    CompiledQuery q;
    ASSERT_TRUE(compiler.compile(*s->entity("Item"), req, &q, &e));
    EXPECT_FALSE(q.where.contains("DROP"));
    // One parameter for each %@, although both carry the same text; equal values are not folded
    // into one.
    EXPECT_EQ(q.params.size(), 2);

    // Four ways for a key path to fail: an unknown key on the entity itself, one behind a to-one,
    // one behind a to-many, and a step through an attribute, which has nothing behind it. The
    // format parses in each case, as it knows no entity; the error comes when the fetch is run.
    for (const char* format : {"nosuch == 1", "project.nosuch == 'a'", "tags.nosuch == 'a'", "title.length == 2"}) {
        FetchRequest bad("Item");
        ASSERT_TRUE(bad.setPredicateFormat(format));
        // A new Error in each round, so that a code left by the previous format cannot satisfy the
        // check.
        Error err;
        EXPECT_TRUE(ctx.executeFetchRequest(bad, &err).empty());
        EXPECT_EQ(err.code, FetchError) << format;
        EXPECT_TRUE(err.message.contains("key path")) << err.message.toStdString();
    }
    FetchRequest badSort("Item");
    badSort.setSortDescriptors({{"nosuch"}});
    // A count reports failure as -1, which keeps it apart from 0 for no matches. The unknown sort
    // key fails the count even though order has no influence on a number.
    EXPECT_EQ(ctx.countForFetchRequest(badSort, &e), -1);
    EXPECT_EQ(ctx.countForFetchRequest(FetchRequest("NoEntity"), &e), -1);
    EXPECT_EQ(e.code, FetchError);
}

// Lists beyond the inline limit go to SQLite as one JSON text: texts needing escapes and
// integers must match exactly as they do inline.
TEST_F(PredicateSqlTableTest, LongInListsMatchAsShortOnes)
{
    ManagedObjectContext ctx(psc);
    // The first name is the one that stays out of the list below. The others contain what JSON has
    // to escape or encode: a quote, a backslash, a tab and newline, accented and 4-byte
    // characters, and a control character.
    const QStringList names = {"plain", "quo\"te", "back\\slash", "tab\tnew\nline", "\u00e9t\u00e9 \U0001F4E6", "ctl\x01"};
    for (int i = 0; i < names.size(); ++i) {
        auto o = ctx.insertNewObject("Item");
        o->setValue(names[i], "name");
        o->setValue(qint64(1000 + i), "priority");
    }
    Error e;
    ASSERT_TRUE(ctx.save(&e));
    QVariantList texts, numbers;
    // The fillers make the lists long enough to leave the inline form and match nothing
    // themselves: no item is called filler, and the numbers run from 0 down to -599 while the
    // priorities are 1000 to 1005.
    for (int i = 0; i < 600; ++i) {
        texts << QStringLiteral("filler %1").arg(i);
        numbers << qint64(-i);
    }
    for (int i = 1; i < names.size(); ++i)
        texts << names[i];
    // Two integer widths on purpose, as both must compare equal to the stored 64-bit priority.
    // 1001 and 1003 belong to the second and fourth item, hence the count of 2 below.
    numbers << qint64(1001) << int(1003);
    const auto count = [&](const QString& format, const QVariantList& list) {
        FetchRequest req("Item");
        // The list is wrapped once more so that it is the single argument of the single %@. Passed
        // bare, its elements would be taken as separate arguments.
        req.setPredicateFormat(format, QVariantList{QVariant(list)});
        return ctx.countForFetchRequest(req, &e);
    };
    // With six names and the first left out of the list, five match here and the negated form
    // below finds the one that remains. A text damaged by escaping would lower this count and
    // raise that one.
    EXPECT_EQ(count("name IN %@", texts), int(names.size()) - 1);
    EXPECT_EQ(count("priority IN %@", numbers), 2);
    EXPECT_EQ(count("NOT name IN %@", texts), 1);
}

// Six items in the order of their start: delta 0, Alpha 100, charlie 200, bravo 300, Echo 400,
// éclair 500, each lasting 50. Events and tasks alternate, beginning with an event, and the
// priorities run 0, 1, 2, 0, 1, 2. The expected lists in the tests below are worked out from this.
class FetchTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        ManagedObjectContext ctx(psc);
        const QStringList names = {"delta", "Alpha", "charlie", "bravo", "Echo", "\u00e9clair"};
        int i = 0;
        for (const QString& n : names) {
            auto o = insert(ctx, i % 2 ? "Task" : "Event", {{"title", n}, {"start", 100.0 * i}, {"end", 100.0 * i + 50}, {"priority", i % 3}});
            // The calendar is made in the first pass, before the first link to it. Delta, Alpha
            // and charlie join it; the other three keep no calendar, which gives the tests rows
            // with an empty to-one.
            if (i == 0)
                cal = insert(ctx, "Calendar", {{"title", "Zed"}});
            if (i < 3)
                o->setObject(cal, "calendar");
            ++i;
        }
        save(ctx);
    }
    // The context that made this object ends with SetUp, so the tests take its ID and look the
    // calendar up in their own contexts.
    ObjectPtr cal;
};

TEST_F(FetchTest, SortingLimitsAndSubentities)
{
    // Collations follow the default locale when a connection opens (the test runs under POSIX).
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale previous = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // The store is taken out and added again so that its connections open under the locale set
    // above; connections already open would keep the collation they started with.
    ASSERT_TRUE(psc->removePersistentStore());
    ASSERT_TRUE(psc->addPersistentStore(path));
    ManagedObjectContext ctx(psc);
    FetchRequest req("Item");
    // The default comparison goes by character code: capitals come before small letters, and é,
    // outside ASCII, after both. Ignoring case below moves Echo between delta and éclair.
    req.setSortDescriptors({{"title", true, SortComparison::Default}});
    EXPECT_EQ(titles(ctx.executeFetchRequest(req)), QStringList({"Alpha", "Echo", "bravo", "charlie", "delta", "\u00e9clair"}));
    req.setSortDescriptors({{"title", true, SortComparison::CaseInsensitive}});
    EXPECT_EQ(titles(ctx.executeFetchRequest(req)), QStringList({"Alpha", "bravo", "charlie", "delta", "Echo", "\u00e9clair"}));
    // Under the locale é counts as an e with an accent, so éclair is compared with Echo letter by
    // letter and follows it, l coming after h. Descending order therefore starts with éclair.
    req.setSortDescriptors({{"title", false, SortComparison::LocalizedCaseInsensitive}});
    EXPECT_EQ(titles(ctx.executeFetchRequest(req)), QStringList({"\u00e9clair", "Echo", "delta", "charlie", "bravo", "Alpha"}));
    // By priority downwards and then start, the full order is charlie, éclair, Alpha, Echo, delta,
    // bravo. Skipping one and taking three gives éclair, Alpha, Echo, and the count below respects
    // the same window instead of reporting six.
    req.setSortDescriptors({{"priority", false}, {"start", true}});
    req.setFetchOffset(1);
    req.setFetchLimit(3);
    EXPECT_EQ(titles(ctx.executeFetchRequest(req)), QStringList({"\u00e9clair", "Alpha", "Echo"}));
    EXPECT_EQ(ctx.countForFetchRequest(req), 3);

    FetchRequest events("Event");
    EXPECT_EQ(ctx.countForFetchRequest(events), 3);
    FetchRequest items("Item");
    items.setIncludesSubentities(false);
    EXPECT_EQ(ctx.countForFetchRequest(items), 0); // abstract: no rows of its own
    FetchRequest tasks("Task");
    // Three items are in Zed, but delta and charlie are events, so Alpha is the one task. Tasks
    // without a calendar do not match.
    tasks.setPredicateFormat("calendar.title == 'Zed'");
    EXPECT_EQ(titles(ctx.executeFetchRequest(tasks)), QStringList({"Alpha"}));

    // Sorting through a to-one.
    FetchRequest byCal("Item");
    // Descending order puts the rows without a calendar after those of Zed. Among the three in Zed
    // the title decides; the order of the rest is not checked.
    byCal.setSortDescriptors({{"calendar.title", false}, {"title"}});
    EXPECT_EQ(titles(ctx.executeFetchRequest(byCal)).mid(0, 3), QStringList({"Alpha", "charlie", "delta"}));
    icu::Locale::setDefault(previous, status);
}

// Changes a row in each way that matters to a fetch: a new one that matches, a deleted match, a
// match edited out of the range, and a row edited into it. The merged result is then new 250,
// Alpha 260, Echo 400, éclair 500.
TEST_F(FetchTest, PendingChangesAreIncludedOrLeftOut)
{
    ManagedObjectContext ctx(psc);
    FetchRequest req("Item");
    req.setPredicateFormat("start >= 200");
    req.setSortDescriptors({{"start"}});
    auto all = ctx.executeFetchRequest(req);
    ASSERT_EQ(titles(all), QStringList({"charlie", "bravo", "Echo", "\u00e9clair"}));
    insert(ctx, "Event", {{"title", "new"}, {"start", 250.0}});
    ctx.deleteObject(all[1]);      // bravo goes
    all[0]->setValue(10.0, "start");  // charlie no longer matches
    auto alpha = ctx.executeFetchRequest(FetchRequest("Task"));
    for (auto& t : alpha)
        if (t->stringForKey("title") == "Alpha")
            t->setValue(260.0, "start"); // Alpha now matches
    EXPECT_EQ(titles(ctx.executeFetchRequest(req)), QStringList({"new", "Alpha", "Echo", "\u00e9clair"}));
    EXPECT_EQ(ctx.countForFetchRequest(req), 4);
    EXPECT_EQ(ctx.fetchObjectIDs(req).size(), 4u);
    // The limit has to count merged rows. Charlie and bravo, the first two matches in the file,
    // are just the ones the unsaved changes take away, so a limit applied to the stored rows alone
    // would lose new and Alpha.
    req.setFetchLimit(2);
    EXPECT_EQ(titles(ctx.executeFetchRequest(req)), QStringList({"new", "Alpha"}));
    req.setFetchLimit(0);
    req.setIncludesPendingChanges(false);
    EXPECT_EQ(ctx.countForFetchRequest(req), 4);
    // The store's state alone: the deleted and the changed rows still match there.
    EXPECT_EQ(titles(ctx.executeFetchRequest(req)), QStringList({"charlie", "bravo", "Echo", "\u00e9clair"}));
}

// Unsaved changes are kept by entity: a fetch sees those of its own kinds only, in the order they
// were made, across sub-entities, and not those that were undone.
TEST_F(FetchTest, PendingChangesOfEachKindKeepTheirOrder)
{
    ManagedObjectContext ctx(psc);
    for (const auto& [entity, title] : std::vector<std::pair<QString, QString>>{
             {"Task", "t1"}, {"Event", "e1"}, {"Tag", "x"}, {"Task", "t2"}, {"Event", "e2"}, {"Task", "t3"}})
        insert(ctx, entity, entity == "Tag" ? QVariantMap{{"name", title}} : QVariantMap{{"title", title}, {"start", 900.0}});
    // No sort is given, so this relies on pending inserts coming after the stored rows in the
    // order they were made: the last task is t3.
    ctx.deleteObject(ctx.executeFetchRequest(FetchRequest("Task")).back()); // t3, never saved: gone
    // Echo goes from 400 to 950 after the inserts were made, yet it is expected ahead of them,
    // since stored rows come first even when an unsaved change is what makes them match.
    for (auto& o : ctx.executeFetchRequest(FetchRequest("Item")))
        if (o->stringForKey("title") == "Echo")
            o->setValue(950.0, "start"); // a stored Event now matches too
    struct Case {
        QString entity;
        bool subentities;
        QStringList expected;
    };
    // Tag x appears in none of the lists, being of another kind. Item without its sub-entities
    // finds nothing, as the entity is abstract and its rows belong to Event and Task.
    for (const Case& c : {Case{"Item", true, {"Echo", "t1", "e1", "t2", "e2"}}, Case{"Task", true, {"t1", "t2"}},
                          Case{"Event", false, {"Echo", "e1", "e2"}}, Case{"Item", false, {}}}) {
        FetchRequest req(c.entity);
        req.setIncludesSubentities(c.subentities);
        req.setPredicateFormat("start >= 900");
        EXPECT_EQ(titles(ctx.executeFetchRequest(req)), c.expected) << c.entity.toStdString();
    }
    EXPECT_TRUE(ctx.hasChanges());
    // Undoing drops the inserts and puts Echo back to 400, so the same condition, which no other
    // stored item reaches, must find nothing afterwards.
    ctx.rollback();
    EXPECT_FALSE(ctx.hasChanges());
    FetchRequest after("Item");
    after.setPredicateFormat("start >= 900");
    EXPECT_TRUE(ctx.executeFetchRequest(after).empty());
}

// The events themselves have no unsaved change here; only the objects they point to do. A fetch
// that looked just at changed events would trust the stored titles and return the wrong one.
TEST_F(FetchTest, PendingChangesOnRelatedObjectsAnswerAsMemoryDoes)
{
    ManagedObjectContext ctx(psc);
    auto home = insert(ctx, "Calendar", {{"title", "Home"}});
    auto work = insert(ctx, "Calendar", {{"title", "Work"}});
    auto blue = insert(ctx, "Tag", {{"name", "blue"}});
    auto red = insert(ctx, "Tag", {{"name", "red"}});
    auto a = insert(ctx, "Event", {{"title", "in home"}});
    auto b = insert(ctx, "Event", {{"title", "in work"}});
    a->setObject(home, "calendar");
    a->addObject(blue, "tags");
    b->setObject(work, "calendar");
    b->addObject(red, "tags");
    save(ctx);

    // Unsaved: the calendars swap titles, the tags swap names.
    home->setValue("Work", "title");
    // From here on the event named in work leads to a calendar titled Home and a tag named blue,
    // while the file still says the opposite. That is why the fetches below give in work, and in
    // home once pending changes are left out.
    work->setValue("Home", "title");
    blue->setValue("red", "name");
    red->setValue("blue", "name");
    for (const QString& format : {QString("calendar.title == 'Home'"), QString("ANY tags.name == 'blue'")}) {
        SCOPED_TRACE(format.toStdString());
        FetchRequest req("Event");
        req.setPredicateFormat(format);
        EXPECT_EQ(titles(ctx.executeFetchRequest(req)), QStringList{"in work"});
        EXPECT_EQ(ctx.countForFetchRequest(req), 1);
        EXPECT_EQ(ctx.fetchObjectIDs(req), std::vector<ObjectID>{b->objectID()});
        req.setIncludesPendingChanges(false);
        EXPECT_EQ(titles(ctx.executeFetchRequest(req)), QStringList{"in home"});
    }
    // Sorting through a to-one follows the unsaved titles too.
    FetchRequest sorted("Event");
    // Keeps the events of the fixture out of the result, so that two rows remain: in work under
    // the unsaved title Home, then in home under Work.
    sorted.setPredicateFormat("title BEGINSWITH 'in '");
    sorted.setSortDescriptors({{"calendar.title"}});
    EXPECT_EQ(titles(ctx.executeFetchRequest(sorted)), QStringList({"in work", "in home"}));
}

// Comparing UTF-16 units would go wrong here: U+1F600 is stored as a pair starting with 0xD83D,
// below 0xE000 and 0xFF21, though its code point is above both. The store orders by code point, so
// the sort in memory has to do the same.
TEST_F(FetchTest, MemorySortsTextByCodePointAsTheStoreDoes)
{
    ManagedObjectContext ctx(psc);
    // A private-use character, a full-width letter and one above the 16-bit range, in code point order.
    const QStringList texts = {QString("x") + QChar(0xFF41), QString::fromUcs4(U"x\U0001F600"), QString(QChar(0xE000)),
                               QString(QChar(0xFF21)), QString::fromUcs4(U"\U0001F600")};
    for (const QString& t : texts)
        insert(ctx, "Tag", {{"name", t}});
    save(ctx);
    for (SortComparison how : {SortComparison::Default, SortComparison::CaseInsensitive}) {
        SCOPED_TRACE(static_cast<int>(how));
        FetchRequest req("Tag");
        req.setPredicateFormat("name != 'pending'");
        req.setSortDescriptors({{"name", true, how}});
        const QStringList inStore = titles(ctx.executeFetchRequest(req), "name");
        EXPECT_EQ(inStore, texts);
        // An unsaved tag that matches the request forces the result to be merged and sorted in
        // memory. Its name is then removed, leaving the stored texts to compare in both orders.
        auto pending = insert(ctx, "Tag", {{"name", "unrelated"}});
        QStringList inMemory = titles(ctx.executeFetchRequest(req), "name");
        inMemory.removeAll("unrelated");
        EXPECT_EQ(inMemory, inStore);
        // Without this the next round would start with a pending change, and its first fetch would
        // no longer show the store's own order.
        ctx.deleteObject(pending);
    }
}

TEST_F(FetchTest, ResultKindsAndHints)
{
    ManagedObjectContext ctx(psc);
    FetchRequest req("Item");
    req.setPredicateFormat("calendar == %@", {QVariant::fromValue(cal->objectID())});
    req.setSortDescriptors({{"start"}});
    const auto ids = ctx.fetchObjectIDs(req);
    // Delta, Alpha and charlie are the items of Zed. The request is for Item, but each ID carries
    // the concrete entity of its row, as the two checks below show.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].entityName(), "Event");
    EXPECT_EQ(ids[1].entityName(), "Task");
    EXPECT_TRUE(ctx.registeredObjects().empty()); // IDs don't materialise objects

    req.setRelationshipKeyPathsForPrefetching({"calendar"});
    auto objects = ctx.executeFetchRequest(req);
    ASSERT_EQ(objects.size(), 3u);
    // This just looks among the objects the context already has, and there were none before the
    // fetch. A calendar that is found with its values filled in was therefore brought by the
    // prefetch.
    auto calendar = ctx.objectRegisteredForID(cal->objectID());
    ASSERT_TRUE(calendar);
    EXPECT_FALSE(calendar->isFault());

    FetchRequest dict("Item");
    dict.setPropertiesToFetch({PropertyToFetch("title"), PropertyToFetch("calTitle", "calendar.title", {}), PropertyToFetch("calendar"),
                               PropertyToFetch("self")});
    dict.setSortDescriptors({{"start"}});
    dict.setFetchLimit(2);
    const auto rows = ctx.fetchDictionaries(dict);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("title").toString(), "delta");
    EXPECT_EQ(rows[0].value("calTitle").toString(), "Zed");
    EXPECT_EQ(rows[0].value("calendar").value<ObjectID>(), cal->objectID());
    EXPECT_EQ(rows[0].value("self").value<ObjectID>(), ids[0]) << "the row's own ID, of its sub-entity";
    EXPECT_EQ(rows[1].value("self").value<ObjectID>(), ids[1]);

    // Grouping by priority makes three groups of two. The last one, priority 2, holds charlie
    // ending at 250 and éclair ending at 550, so its latest end is 550.
    FetchRequest agg("Item");
    agg.setPropertiesToFetch({PropertyToFetch("n", "start", "count"), PropertyToFetch("latest", "end", "max"),
                              PropertyToFetch("priority")});
    agg.setPropertiesToGroupBy({"priority"});
    const auto groups = ctx.fetchDictionaries(agg);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].value("n").toInt(), 2);
    EXPECT_EQ(groups[2].value("latest").toDouble(), 550.0);

    // Rows read in place give what the dictionaries hold; functions are refused.
    dict.setPropertiesToFetch({PropertyToFetch("title"), PropertyToFetch("calendar"), PropertyToFetch("self"), PropertyToFetch("priority"),
                               PropertyToFetch("info"), PropertyToFetch("calPriority", "calendar.sortOrder", {})});
    // Zero lifts the limit of 2 set above, so the comparison covers all six items, including the
    // three without a calendar.
    dict.setFetchLimit(0);
    objects[0]->setValue(QVariantMap{{"k", 1}, {"s", "text"}}, "info");
    // Fetched dictionaries and rows are compared as stored values, so the map has to reach the
    // file before either is read.
    ASSERT_TRUE(ctx.save());
    const auto all = ctx.fetchDictionaries(dict);
    ASSERT_EQ(all.size(), 6);
    int at = 0;
    // Columns are addressed by their position in the list of properties: title 0, calendar 1, self
    // 2, priority 3, info 4, calPriority 5. Both reads use the same request and sort, which lets
    // at pair the rows up.
    ASSERT_TRUE(fetchRows(ctx, dict, [&](const FetchedRow& row) {
        const QVariantMap& d = all[at++];
        EXPECT_EQ(row.value(0), d.value("title"));
        EXPECT_EQ(row.objectID(1), d.value("calendar").value<ObjectID>());
        EXPECT_EQ(row.objectID(2), d.value("self").value<ObjectID>());
        EXPECT_EQ(row.int64(3), d.value("priority").toLongLong());
        EXPECT_EQ(row.value(4), d.value("info"));
        // Where the item has no calendar, the dictionary's empty value converts to 0, and the row
        // must read as 0 too.
        EXPECT_EQ(row.int64(5), d.value("calPriority").toLongLong());
        EXPECT_TRUE(row.objectID(0).isNull()) << "an attribute is no to-one";
        // The same targets named without an ID (rows of two kinds, a to-one that may be empty).
        for (const int toOne : {1, 2}) {
            EXPECT_EQ(row.rowRef(toOne).objectID(), row.objectID(toOne));
            EXPECT_EQ(row.rowRef(toOne).isNull(), row.objectID(toOne).isNull());
            EXPECT_EQ(row.rowRef(toOne).key(), row.objectID(toOne).primaryKey());
        }
        EXPECT_TRUE(row.rowRef(0).isNull());
    }));
    // The checks above sit inside the callback and would pass unnoticed if it were not called;
    // this shows that it ran for six rows.
    EXPECT_EQ(at, 6);
    Error refused;
    EXPECT_FALSE(fetchRows(ctx, agg, [](const FetchedRow&) {}, &refused));
    EXPECT_TRUE(refused.isError());
}

TEST_F(FetchTest, ReadsOnTheWriterSeeEveryCommitAndStayOutOfItsTransactions)
{
    ManagedObjectContext ctx(psc);
    PersistentStoreCoordinator::Impl& store = *psc->impl();
    FetchRequest tasks("Task");
    tasks.setSortDescriptors({{"title", true, SortComparison::CaseInsensitive}});
    // Tells whether a read would be given the writer's connection by acquiring a reader and
    // comparing the pointers. The acquired handle is a temporary and is gone once the comparison
    // is done.
    auto lent = [&] { return store.acquireReader(nullptr).get() == store.writer.get(); };
    auto other = openStore(path); // another process's coordinator on the same file
    {
        // Lending lasts as long as this object lives, so the enclosing block marks its extent and
        // the check after the block expects a pooled reader again.
        ReadsOnWriter onWriter(ctx);
        EXPECT_TRUE(lent());
        EXPECT_EQ(titles(ctx.executeFetchRequest(tasks)), QStringList({"Alpha", "bravo", "\u00e9clair"}));
        // Commits of another connection and of this context's own save are both seen.
        ManagedObjectContext otherCtx(other);
        insert(otherCtx, "Task", {{"title", "Foxtrot"}});
        save(otherCtx);
        insert(ctx, "Task", {{"title", "Golf"}});
        save(ctx);
        {
            // A second scope on the same context ends before the first. The check after it makes
            // sure that the inner end does not stop the lending the outer one still asks for.
            ReadsOnWriter nested(ctx);
            EXPECT_EQ(titles(ctx.executeFetchRequest(tasks)), QStringList({"Alpha", "bravo", "Foxtrot", "Golf", "\u00e9clair"}));
        }
        EXPECT_TRUE(lent());
        QStringList viaRows;
        FetchRequest dict("Task");
        dict.setPropertiesToFetch({PropertyToFetch("title")});
        ASSERT_TRUE(fetchRows(ctx, dict, [&](const FetchedRow& row) { viaRows << row.value(0).toString(); }));
        // Three tasks of the fixture plus Foxtrot from the other connection and Golf from this
        // context: reading rows in place goes through the same choice of connection and sees both
        // commits.
        EXPECT_EQ(viaRows.size(), 5);
        // Inside the writer's transaction a pooled reader answers: the writer would show rows
        // not yet committed.
        std::lock_guard w(store.writerMutex);
        // IMMEDIATE starts the write transaction at once instead of at the first write, so the
        // writer is inside one when lent is asked. The rollback ends it before the scope does.
        ASSERT_TRUE(store.writer->exec("BEGIN IMMEDIATE", nullptr));
        EXPECT_FALSE(lent());
        ASSERT_TRUE(store.writer->exec("ROLLBACK", nullptr));
    }
    EXPECT_FALSE(lent());
    // Another store's context is not lent this store's writer.
    ManagedObjectContext otherCtx(other);
    ReadsOnWriter onOther(otherCtx);
    EXPECT_FALSE(lent());
}

// Prefetched to-many lists (with the fetch or afterwards) hold what reading them one by one gives,
// in the same order, and reading them (and their members' values) afterwards runs no query.
TEST_F(FetchTest, PrefetchedToManyListsMatchLazyReadsWithoutQueries)
{
    {
        ManagedObjectContext ctx(psc);
        auto home = ctx.existingObjectWithID(cal->objectID());
        ASSERT_TRUE(home);
        // Inserted out of title order, so that the ordered children list has an order of its own
        // to keep; sorting by title would give a different list.
        for (const char* name : {"b child", "a child", "c child"})
            home->addObject(insert(ctx, "Calendar", {{"title", name}}), "children");
        // An owner without members, as is the unused tag below. Prefetching has to note that such
        // a list is empty, or its first read would still run a query.
        insert(ctx, "Calendar", {{"title", "Empty"}});
        FetchRequest all("Item");
        all.setSortDescriptors({{"start"}});
        const ObjectList items = ctx.executeFetchRequest(all);
        ASSERT_EQ(items.size(), 6u);
        auto red = insert(ctx, "Tag", {{"name", "red"}});
        auto blue = insert(ctx, "Tag", {{"name", "blue"}});
        insert(ctx, "Tag", {{"name", "unused"}});
        items[0]->addObject(blue, "tags");
        items[0]->addObject(red, "tags");
        items[2]->addObject(red, "tags");
        items[5]->addObject(blue, "tags");
        save(ctx);
    }
    const struct {
        const char* entity;
        const char* sortKey;
        const char* key;
        const char* memberKey;
    } cases[] = {
        {"Calendar", "title", "items", "title"},    // by inverse
        {"Calendar", "title", "children", "title"}, // ordered, by inverse
        {"Item", "start", "tags", "name"},          // join, one side
        {"Tag", "name", "items", "title"},          // join, the other side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entity) + "." + c.key);
        enum Mode { Lazy, WithTheFetch, AfterTheFetch };
        // Uses a new context in each call, so nothing loaded for one mode helps the next. The
        // count starts after the fetch and any prefetch, and covers reading both the lists and the
        // member values that titles needs.
        auto lists = [&](Mode mode, qint64* queriesAfterFetch) {
            ManagedObjectContext ctx(psc);
            FetchRequest req(c.entity);
            req.setSortDescriptors({{c.sortKey}});
            if (mode == WithTheFetch)
                req.setRelationshipKeyPathsForPrefetching({c.key});
            const ObjectList owners = ctx.executeFetchRequest(req);
            if (mode == AfterTheFetch)
                ctx.prefetchRelationships(owners, {c.key});
            const quint64 before = sql::TEST_statementsHandedOut();
            QList<QStringList> out;
            for (const auto& o : owners)
                out << titles(o->objectsForKey(c.key), c.memberKey);
            *queriesAfterFetch = qint64(sql::TEST_statementsHandedOut() - before);
            return out;
        };
        qint64 lazyQueries = 0, prefetchedQueries = 0, laterQueries = 0;
        const auto lazy = lists(Lazy, &lazyQueries);
        EXPECT_EQ(lists(WithTheFetch, &prefetchedQueries), lazy);
        EXPECT_EQ(lists(AfterTheFetch, &laterQueries), lazy);
        // Shows that the counter does register these reads; without it, the two zeros below could
        // come from a counter that misses them.
        EXPECT_GT(lazyQueries, 0);
        EXPECT_EQ(prefetchedQueries, 0);
        EXPECT_EQ(laterQueries, 0);
    }
}

// The first read of a to-many list reads that list for every object of the same fetch: the other
// owners' lists then cost no query and hold what prefetching gives, unsaved changes included.
TEST_F(FetchTest, FirstListReadReadsTheFetchPeersLists)
{
    {
        ManagedObjectContext ctx(psc);
        FetchRequest all("Item");
        all.setSortDescriptors({{"start"}});
        const ObjectList items = ctx.executeFetchRequest(all);
        ASSERT_EQ(items.size(), 6u);
        // Gives the calendar case a second owner with items. With Zed alone there would be no peer
        // whose list the first read could bring along.
        items[4]->setObject(insert(ctx, "Calendar", {{"title", "Home"}}), "calendar");
        auto red = insert(ctx, "Tag", {{"name", "red"}});
        items[0]->addObject(red, "tags");
        items[3]->addObject(red, "tags"); // a task: the list of a sub-entity's peers too
        save(ctx);
    }
    const struct {
        const char* entity;
        const char* sortKey;
        const char* key;
        const char* memberKey;
    } cases[] = {
        {"Calendar", "title", "items", "title"}, // by inverse
        {"Item", "start", "tags", "name"},       // join
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entity) + "." + c.key);
        auto lists = [&](bool prefetched, qint64* queriesAfterFirst) {
            // The insert below is never saved, so it ends with this context, and the second call
            // starts from the same file as the first.
            ManagedObjectContext ctx(psc);
            FetchRequest req(c.entity);
            req.setSortDescriptors({{c.sortKey}});
            if (prefetched)
                req.setRelationshipKeyPathsForPrefetching({c.key});
            const ObjectList owners = ctx.executeFetchRequest(req);
            EXPECT_GE(owners.size(), 2u);
            // An unsaved change of a peer's list survives the batched read.
            owners.back()->addObject(insert(ctx, c.entity == std::string("Item") ? "Tag" : "Event", {{c.memberKey, "unsaved"}}), c.key);
            // The result is dropped on purpose: this is the read that should load the peers' lists
            // as well. It stands before the counter is taken, so its own query is not counted.
            owners[0]->objectsForKey(c.key);
            const quint64 before = sql::TEST_statementsHandedOut();
            // Starts at the second owner and reads the lists alone. Member values are read later,
            // after the count, as loading those may take queries of its own.
            for (size_t i = 1; i < owners.size(); ++i)
                owners[i]->objectsForKey(c.key);
            *queriesAfterFirst = qint64(sql::TEST_statementsHandedOut() - before);
            QList<QStringList> out;
            for (const auto& o : owners)
                out << titles(o->objectsForKey(c.key), c.memberKey);
            EXPECT_TRUE(out.back().contains("unsaved"));
            return out;
        };
        // Starting at -1 means that a zero below must have been written by the lambda. The
        // prefetched run serves as the reference for the lists; its count is not checked.
        qint64 lazyQueries = -1, prefetchedQueries = -1;
        EXPECT_EQ(lists(false, &lazyQueries), lists(true, &prefetchedQueries));
        EXPECT_EQ(lazyQueries, 0);
    }
}

// Unsaved changes win over prefetched rows: a list changed in memory is kept, and a member whose
// unsaved to-one points elsewhere has left its old owner's list.
TEST_F(FetchTest, PrefetchingKeepsUnsavedListChanges)
{
    ManagedObjectContext ctx(psc);
    auto other = insert(ctx, "Calendar", {{"title", "Other"}});
    auto tag = insert(ctx, "Tag", {{"name", "new"}});
    save(ctx);
    // Empties the context so that the items below come from the store. The objects held in other
    // and tag belong to the time before, hence they are looked up again by ID.
    ctx.reset();
    FetchRequest items("Item");
    items.setPredicateFormat("calendar == %@", {QVariant::fromValue(cal->objectID())});
    items.setSortDescriptors({{"start"}});
    ObjectList mine = ctx.executeFetchRequest(items);
    ASSERT_EQ(mine.size(), 3u);
    mine[0]->addObject(ctx.existingObjectWithID(tag->objectID()), "tags");
    mine[1]->setObject(ctx.existingObjectWithID(other->objectID()), "calendar");

    items.setRelationshipKeyPathsForPrefetching({"tags"});
    // Without the predicate the fetch covers all items again, delta included. The file has no tags
    // for it, so a prefetch that replaced lists blindly would lose the tag added above.
    items.setPredicate(nullptr);
    ctx.executeFetchRequest(items);
    EXPECT_EQ(titles(mine[0]->objectsForKey("tags"), "name"), QStringList({"new"}));

    FetchRequest calendars("Calendar");
    calendars.setPredicateFormat("title == 'Zed'");
    calendars.setRelationshipKeyPathsForPrefetching({"items"});
    const ObjectList zed = ctx.executeFetchRequest(calendars);
    ASSERT_EQ(zed.size(), 1u);
    // In the file Zed still has three items. Alpha, the second, points to Other in memory and must
    // be left out, which leaves delta and charlie.
    EXPECT_EQ(titles(zed[0]->objectsForKey("items")), QStringList({mine[0]->stringForKey("title"), mine[2]->stringForKey("title")}));
}

TEST_F(FetchTest, WindowQueryUsesTheIndex)
{
    auto s = psc->impl()->currentSchema();
    FetchRequest req("Event");
    req.setPredicateFormat("(end >= %@ AND start <= %@)", {100.0, 300.0});
    FetchCompiler compiler(*s, psc->storeUUID());
    CompiledQuery q;
    Error e;
    ASSERT_TRUE(compiler.compile(*s->entity("Event"), req, &q, &e));
    auto reader = psc->impl()->acquireReader(&e);
    // EXPLAIN QUERY PLAN makes SQLite describe how it would run the statement without running it;
    // the description is in the fourth column, read below. The compiled FROM and WHERE parts are
    // used as they are, with t0 as the name they give the main table.
    const auto plan = reader->query("EXPLAIN QUERY PLAN SELECT t0.Z_PK FROM " + q.from + " WHERE " + q.where, q.params, &e);
    QString text;
    for (const auto& row : plan)
        text += row.value(3).toString() + "\n";
    EXPECT_TRUE(text.contains("USING INDEX")) << text.toStdString();
    ManagedObjectContext ctx(psc);
    // The window is 100 to 300. The first event ends too early and the last starts too late; the
    // tasks that overlap it are of another kind and do not count.
    EXPECT_EQ(ctx.countForFetchRequest(req), 1); // events at 0-50, 200-250, 400-450
}

// A kind marked as few in its shared table (exceptions among cached occurrences) leads a window
// fetch with the entity index instead of walking the other kind's rows through a shared date
// column; an equality on an indexed key still leads, and unmarked kinds keep their date index.
TEST_F(StoreFixture, FewRowsKindLeadsWithTheEntityIndex)
{
    // Row and Change are kept in the table of Happening and share its indexed day column. They
    // differ in the mark on Change, so any difference between their plans for the same window
    // comes from that.
    ModelBuilder b(1);
    b.entity("Happening").attribute("day", AttributeType::Date, {.indexed = true}).toOneAny("root");
    b.entity("Row", "Happening");
    b.entity("Change", "Happening").userInfo({{objectstore::entityhints::kFewRowsInSharedTable, true}});
    Error e;
    auto fewModel = b.build(&e);
    ASSERT_TRUE(fewModel) << e.description().toStdString();
    auto store = openStore(dir.filePath("few.sqlite"), fewModel);
    ASSERT_TRUE(store);
    ManagedObjectContext ctx(store);
    auto root = ctx.insertNewObject("Happening");
    // The days run from 100 to 299, so all 200 rows lie in the window used below, against one of
    // the two changes. Walking the date index would visit all of them to find that one.
    for (int i = 0; i < 200; ++i)
        ctx.insertNewObject("Row")->setValue(QVariant(100.0 + i), "day");
    for (double day : {150.0, 900.0}) {
        auto change = ctx.insertNewObject("Change");
        change->setValue(QVariant(day), "day");
        change->setObject(root, "root");
    }
    ASSERT_TRUE(ctx.save(&e)) << e.description().toStdString();

    auto s = store->impl()->currentSchema();
    auto reader = store->impl()->acquireReader(&e);
    // Returns SQLite's plan for a fetch as text, which names the index and the columns it searches
    // by. Sub-entities are left out so that the condition is on one kind.
    auto plan = [&](const QString& entity, const QString& format, const QVariantList& args) {
        FetchRequest req(entity);
        req.setIncludesSubentities(false);
        req.setPredicateFormat(format, args);
        FetchCompiler compiler(*s, store->storeUUID());
        CompiledQuery q;
        Error ce;
        EXPECT_TRUE(compiler.compile(*s->entity(entity), req, &q, &ce)) << ce.description().toStdString();
        QString text;
        for (const auto& row : reader->query("EXPLAIN QUERY PLAN SELECT t0.Z_PK FROM " + q.from + " WHERE " + q.where, q.params, &ce))
            text += row.value(3).toString() + "\n";
        return text;
    };
    const QString window = QStringLiteral("day >= %@ AND day <= %@");
    const QString changes = plan("Change", window, {100.0, 300.0});
    EXPECT_TRUE(changes.contains("Z_ENT")) << changes.toStdString();
    // The mark must not win over a better key: with an equality on root, the few rows pointing
    // there are found directly, and the entity index is not the one to lead.
    const QString byRoot = plan("Change", "root == %@ AND " + window, {QVariant::fromValue(root->objectID()), 100.0, 300.0});
    EXPECT_TRUE(byRoot.contains("ROOT")) << byRoot.toStdString();
    const QString rows = plan("Row", window, {100.0, 300.0});
    EXPECT_TRUE(rows.contains("DAY")) << rows.toStdString();

    FetchRequest inWindow("Change");
    inWindow.setIncludesSubentities(false);
    inWindow.setPredicateFormat(window, {100.0, 300.0});
    // A context of its own makes the fetch read the file instead of meeting the objects just
    // saved. The change on day 900 is outside the window, so the one on 150 is left, whichever
    // index leads.
    ManagedObjectContext reading(store);
    const ObjectList found = reading.executeFetchRequest(inWindow);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->valueForKey("day").toDouble(), 150.0);
}

} // namespace
} // namespace objectstore::test
