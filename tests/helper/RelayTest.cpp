// The store-change relay between the helper's default store and the main application.
#include "LinkFixture.h"

#include "shell/LinkNames.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "objectstore/ObjectStore.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/StoreServices.h"
#include "sync/core/SyncCoreServices.h"

#include <QElapsedTimer>
#include <QTest>

#include <functional>

using kr::test::waitFor;
using objectstore::ObjectList;

namespace {
KRCalCalendarStore* store() { return KRCalCalendarStore::defaultCalendarStore(); }

// n saved events of the class.
template <class T = KRCalEvent>
ObjectList savedEvents(int n)
{
    ObjectList out;
    for (int i = 0; i < n; ++i) {
        auto e = store()->insertNewObjectOfType<T>();
        e->setTitle(QStringLiteral("e%1").arg(i));
        out.push_back(e);
    }
    // One save covers all n objects, so a connected peer gets them in a single dictionary. The
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_FALSE(store()->saveChanges().isError());
    return out;
}

QStringList urisOf(const ObjectList& objects)
{
    QStringList out;
    for (const auto& o : objects)
        out << o->objectID().uriString();
    return out;
}

// A copy of one notification, stamped with the milliseconds since the fixture's clock started.
struct Posted {
    QString name;
    QVariantMap userInfo;
    qint64 atMs;
};
} // namespace

TEST(RelayDictionary, ListsUpToFiftyObjectsDeletedFirstAndSkipsSystemMirrors)
{
    const ObjectList events = savedEvents(60);
    const ObjectList mirrors = savedEvents<KRCalEventEK>(3);
    // Takes n events starting at from, so slice(0, 30) and slice(30, 30) share no object and
    // together use all 60.
    auto slice = [&](int from, int n) { return ObjectList(events.begin() + from, events.begin() + from + n); };
    struct Case {
        const char* what;
        QVariantMap userInfo;
        QVariantMap expected; // without "bundleID"; empty: nothing to send
    };
    // The limit of fifty holds for the lists taken together: 30 deleted and 30 inserted make 60,
    // so one reload flag replaces both. The mirror case passes 50 + 3 = 53 objects and still
    // expects a list, which shows that mirrors are dropped before the count is made.
    const Case cases[] = {
        {"fifty inserted", {{NSInsertedObjectsKey, objectVariantList(slice(0, 50))}},
         {{QStringLiteral("inserted"), urisOf(slice(0, 50))}}},
        {"fifty-one inserted", {{NSInsertedObjectsKey, objectVariantList(slice(0, 51))}}, {{ReloadAllOfType, true}}},
        {"thirty deleted and thirty inserted", {{NSDeletedObjectsKey, objectVariantList(slice(0, 30))},
                                                {NSInsertedObjectsKey, objectVariantList(slice(30, 30))}},
         {{ReloadAllOfType, true}}},
        {"mirrors do not count", {{NSUpdatedObjectsKey, objectVariantList(ObjectList(events.begin(), events.begin() + 50))},
                                  {NSInsertedObjectsKey, objectVariantList(mirrors)}},
         {{QStringLiteral("updated"), urisOf(slice(0, 50))}}},
        {"only mirrors", {{NSUpdatedObjectsKey, objectVariantList(mirrors)}}, {}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        QVariantMap d = KRCalCalendarStore::crossProcessCalendarStoreChangeDictionaryForNotification(c.userInfo);
        // With nothing to send the dictionary must be wholly empty, without even the sender's
        // bundleID, so this case leaves the loop before that key is looked at.
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(d.isEmpty()) << c.what;
            continue;
        }
        // take() removes the key, so the comparison below covers the whole remainder and an
        // unexpected extra entry fails it.
        EXPECT_EQ(d.take(QStringLiteral("bundleID")).toString(), QStringLiteral("com.trelmont.corvane.helper")) << c.what;
        EXPECT_EQ(d, c.expected) << c.what;
    }
}

class RelayReceiving : public LinkFixture {
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        auto& center = platform::NotificationCenter::defaultCenter();
        // The clock runs before the observers are added, since their callback reads it for each
        // post.
        clock.start();
        // Both names feed one list, so a test sees which of the two was posted and in what order.
        for (const QString& name : {KRCalendarStoreChangedNotification, DatabaseRefreshedNotification})
            tokens.emplace_back(center, center.addObserver(name, nullptr, [this](const platform::Notification& n) {
                posted.push_back({n.name, n.userInfo, clock.elapsed()});
            }));
    }
    void TearDown() override
    {
        // The callbacks write to posted through this. As posted is declared after tokens it is
        // destroyed first, so the tokens have to be dropped here, ahead of the base's tear-down
        // and of the members' own destruction.
        tokens.clear();
        LinkFixture::TearDown();
    }
    QElapsedTimer clock;
    std::vector<platform::ObserverToken> tokens;
    std::vector<Posted> posted;
};

TEST_F(RelayReceiving, ABurstIsProcessedOnceASecondAfterItsLastDictionaryAndTooManyBecomeAReload)
{
    const ObjectList events = savedEvents(60);
    // Drops whatever the save itself posted; from here on the list holds only what the relayed
    // dictionaries cause.
    posted.clear();
    // half(0) names events 0 to 29 and half(30) names events 30 to 59. Neither exceeds fifty
    // alone, but merged they make 60 and force the reload.
    auto half = [&](int from) { return QStringList(urisOf(events).mid(from, 30)); };
    store()->handleCalendarStoreNotification({{QStringLiteral("updated"), half(0)}});
    // Half a second falls inside the one-second wait, so the second dictionary must start the wait
    // again. Were the delay counted from the first one, the post would come about 500 ms after
    // lastAt and miss the bound checked below.
    QTest::qWait(500);
    const qint64 lastAt = clock.elapsed();
    store()->handleCalendarStoreNotification({{QStringLiteral("updated"), half(30)}, {QStringLiteral("bundleID"), QStringLiteral("x")}});
    ASSERT_TRUE(waitFor([&] { return !posted.empty(); }));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, DatabaseRefreshedNotification);
    EXPECT_EQ(posted[0].userInfo, (QVariantMap{{ReloadAllOfType, true}}));
    // The bound is 50 ms short of the full second to leave room for timer tolerance.
    EXPECT_GE(posted[0].atMs - lastAt, 950);

    // A reload followed by lists stays a reload.
    posted.clear();
    // The loop does not turn between these two calls, so they fall into one burst. Two URIs are
    // far below the limit, which leaves the earlier flag as the only cause of a refresh.
    store()->handleCalendarStoreNotification({{ReloadAllOfType, true}});
    store()->handleCalendarStoreNotification({{QStringLiteral("inserted"), half(0).mid(0, 2)}});
    ASSERT_TRUE(waitFor([&] { return !posted.empty(); }));
    EXPECT_EQ(posted[0].name, DatabaseRefreshedNotification);
}

TEST_F(RelayReceiving, ListedObjectsAreAnnouncedAndNamesOfNothingAreSkipped)
{
    const ObjectList events = savedEvents(3);
    const auto gone = events[2];
    // The URI is noted before the deletion. The list and gone still hold the object afterwards, so
    // its ID can be read again for the check on deleted IDs.
    const QString goneURI = gone->objectID().uriString();
    store()->deleteObject(gone);
    ASSERT_FALSE(store()->saveChanges().isError());
    posted.clear();
    LogCapture log;
    // One dictionary mixes a live event, a URI of another store, text that is no URI, a deleted
    // event and an unknown key. Each bad entry must be dropped by itself without losing the good
    // ones around it.
    store()->handleCalendarStoreNotification({
        {QStringLiteral("updated"), QStringList{events[0]->objectID().uriString(), QStringLiteral("x-coredata://other/KRCalEvent/p1")}},
        {QStringLiteral("inserted"), QStringList{QStringLiteral("not a uri")}},
        {QStringLiteral("deleted"), QStringList{goneURI}},
        {QStringLiteral("junk"), 5},
    });
    ASSERT_TRUE(waitFor([&] { return !posted.empty(); }));
    ASSERT_EQ(posted[0].name, KRCalendarStoreChangedNotification);
    const QVariantMap& info = posted[0].userInfo;
    EXPECT_EQ(KRCalCalendarStore::objectsForKey(info, NSUpdatedObjectsKey), ObjectList{events[0]});
    // The key stays although its only entry was dropped: the list is empty, not absent.
    EXPECT_TRUE(info.contains(NSInsertedObjectsKey));
    EXPECT_TRUE(KRCalCalendarStore::objectsForKey(info, NSInsertedObjectsKey).empty());
    // A deleted row can no longer be handed out as an object, so the object list is empty and the
    // deletion is announced by ID alone, which deletedObjectIDs() reads.
    EXPECT_TRUE(KRCalCalendarStore::objectsForKey(info, NSDeletedObjectsKey).empty());
    EXPECT_EQ(calstore::deletedObjectIDs(info), QSet<objectstore::ObjectID>{gone->objectID()});
    // The foreign URI and the malformed text account for the two lines; the lower bound tolerates
    // a further one.
    EXPECT_GE(log.count(QStringLiteral("names nothing here")), 2);
    EXPECT_EQ(log.count(QStringLiteral("ignored \"junk\"")), 1);
    // Processing must leave the store's action back at idle, even after a dictionary with bad
    // entries.
    EXPECT_EQ(store()->currentAction(), KRModelStore::Idle);
}

TEST_F(RelayReceiving, SavesReachTheMainApplicationAndItsChangesAreNotSentBack)
{
    MainPeer main(QStringLiteral("main"));
    // The peer is connected before the events are saved, so that this save is the first call it
    // receives.
    connectPeer(main);
    const ObjectList events = savedEvents(2);
    ASSERT_TRUE(main.waitForCalls(1));
    auto call = main.calls()[0];
    EXPECT_EQ(call.member, QStringLiteral("xpc_processChangedDictionary"));
    EXPECT_EQ(call.interface, KRLinkNames::basicInterface());
    QVariantMap sent = call.arguments.value(0).toMap();
    QStringList inserted = sent.value(QStringLiteral("inserted")).toStringList();
    // Both sides are sorted because the test only cares which objects are named, not in which
    // order the save lists them.
    inserted.sort();
    QStringList expected = urisOf(events);
    expected.sort();
    EXPECT_EQ(inserted, expected);
    EXPECT_EQ(sent.value(QStringLiteral("bundleID")).toString(), QStringLiteral("com.trelmont.corvane.helper"));

    posted.clear();
    main.send(QStringLiteral("xpc_processChangedDictionary"),
              {QVariantMap{{QStringLiteral("updated"), QStringList{events[0]->objectID().uriString()}}}},
              KRLinkNames::basicInterface());
    ASSERT_TRUE(waitFor([&] { return !posted.empty(); }));
    EXPECT_EQ(posted[0].name, KRCalendarStoreChangedNotification);
    // An echo would travel over the bus and arrive late, so the test gives it 200 ms before
    // counting. The one call still there is the save from the first half.
    QTest::qWait(200);
    EXPECT_EQ(main.calls().size(), 1);
}

// The main application writes to the same file through its own connection; what it relays here
// must reach lists this store had loaded, though no merge names them.
TEST_F(RelayReceiving, ARowTheMainApplicationWroteJoinsAListLoadedHere)
{
    auto calendar = store()->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("shared"));
    auto here = store()->insertNewObjectOfType<KRCalEvent>();
    here->setTitle(QStringLiteral("here"));
    here->setCalendar(calendar);
    ASSERT_FALSE(store()->saveChanges().isError());
    // Reading the count loads the relationship while it has one member. Without this the later
    // read could simply fetch both rows from the file, and the test would prove nothing about a
    // list already loaded.
    ASSERT_EQ(calendar->countForKey(QStringLiteral("events")), 1);

    // A second coordinator opens the same file with the same model, so its writes bypass the
    // default store's own coordinator.
    auto elsewhere = objectstore::PersistentStoreCoordinator::create(KRCalCalendarStore::persistentStoreCoordinator()->model());
    objectstore::Error e;
    ASSERT_TRUE(elsewhere->addPersistentStore(KRCalCalendarStore::coreDataStoreURL(), {}, &e)) << qPrintable(e.description());
    std::vector<objectstore::ObjectID> written;
    {
        // The context lives in a block of its own so that it is gone before its store is removed
        // at the end.
        objectstore::ManagedObjectContext theirs(elsewhere);
        // The calendar is passed by object ID, as the object itself belongs to the other store's
        // context. The new row's ID comes back in written and is what the relayed dictionary
        // names.
        ASSERT_TRUE(theirs.insertRows(QStringLiteral("KRCalEvent"), {QStringLiteral("title"), QStringLiteral("calendar")},
                                      {{QStringLiteral("there"), QVariant::fromValue(calendar->objectID())}}, &written, &e))
            << qPrintable(e.description());
    }
    ASSERT_EQ(written.size(), 1u);
    posted.clear();
    store()->handleCalendarStoreNotification({{QStringLiteral("inserted"), QStringList{written[0].uriString()}}});
    ASSERT_TRUE(waitFor([&] { return !posted.empty(); }));
    QStringList titles;
    for (const auto& o : calendar->objectsForKey(QStringLiteral("events")))
        titles << o->stringForKey(QStringLiteral("title"));
    titles.sort();
    EXPECT_EQ(titles, QStringList({QStringLiteral("here"), QStringLiteral("there")}));
    elsewhere->removePersistentStore(nullptr);
}

// Lower layers reach the main application through the host relay the wiring installs: each call
// on the protocol that declares it, the store's notices as well.
TEST_F(LinkFixture, TheHostRelayCarriesLowerLayersCallsOnTheirProtocols)
{
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    const QString account = QStringLiteral("x-coredata://A/KRSyncAccount/p1");
    struct Case {
        std::function<void()> send;
        QString member;
        QString interface;
        QVariantList arguments;
    };
    // Only the login request goes out on the main interface, the other three on the basic one, so
    // a relay that used a single interface for everything would fail here.
    const Case cases[] = {
        {[&] { synccore::mainApplicationLink()->syncStarted(account); }, QStringLiteral("xpc_syncStartedNotification"),
         KRLinkNames::basicInterface(), {account}},
        {[] { synccore::mainApplicationLink()->syncEnded(); }, QStringLiteral("xpc_syncEndedNotification"), KRLinkNames::basicInterface(), {}},
        {[&] { synccore::mainApplicationLink()->openSyncAccountLogin(account); }, QStringLiteral("xpc_openSyncAccountLogin"),
         KRLinkNames::mainInterface(), {account}},
        {[] { StoreServices::current()->sendToMainApplication(kXPCDatabaseWillClose); }, kXPCDatabaseWillClose,
         KRLinkNames::basicInterface(), {}},
    };
    int expected = 0;
    for (const Case& c : cases) {
        c.send();
        // Each case sends exactly one call, which arrives asynchronously. The counter is raised
        // first, so the test waits for call n and then reads index n - 1.
        ASSERT_TRUE(main.waitForCalls(++expected)) << qPrintable(c.member);
        const auto call = main.calls().at(expected - 1);
        EXPECT_EQ(call.member, c.member);
        EXPECT_EQ(call.interface, c.interface) << qPrintable(c.member);
        EXPECT_EQ(call.arguments, c.arguments) << qPrintable(c.member);
    }
}
