/*
 * Puts an event and its calendar through a whole store cycle: insert, link, save, close, reopen
 * and read back. The first context lives in a block of its own, so the only thing carried over to
 * the second half is the event's URI string. The second context resolves that URI to an object,
 * follows its relationship and then finds the same object by predicate.
 */
#include "TestModel.h"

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
        // Only the event's side was set; the calendar's items must follow at once, before any
        // save.
        EXPECT_EQ(cal->countForKey("items"), 1);
        EXPECT_TRUE(ev->objectID().isTemporaryID());
        // Copied now because saving replaces the event's temporary ID with a permanent one.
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
    // The old coordinator is let go before the same path is opened again, so what follows is read
    // from the stored file.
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
    // The event is found through a request for Item: its calendar is Home and its start, 100, is
    // below 150. The result must be the very instance that ctx already holds, as the pointer
    // comparison below shows.
    req.setPredicateFormat("calendar.title == %@ AND start < %@", {"Home", 150.0});
    auto found = ctx.executeFetchRequest(req, &e);
    ASSERT_EQ(found.size(), 1u) << e.description().toStdString();
    EXPECT_EQ(found[0], ev);
}

} // namespace
} // namespace objectstore::test
