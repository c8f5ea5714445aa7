// Store operations around the default store: the concurrent background queue, the calls that
// tell the main application about a close, the services of the system calendar bridge, event
// fetches with their prefetching, statistics and temporary stores.
#include "StoreFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "store/CorvaneID.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "store/StoreServices.h"
#include "platform/dispatch/ProgramEnd.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QThread>

#include <mutex>

using namespace objectstore;

namespace {
// Installs services for one test and takes them away again.
struct ScopedServices {
    // The services hold for the whole process. Tests declare this object after the locals their
    // callbacks refer to, so it is destroyed first and no callback outlives its data.
    explicit ScopedServices(StoreServices services) { StoreServices::install(std::move(services)); }
    ~ScopedServices() { StoreServices::reset(); }
};

KRFetchRequestPtr eventsTitled(KRCalCalendarStore* store, const QString& title)
{
    auto r = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"));
    r->setPredicateFormat(QStringLiteral("title == %@"), {title});
    return r;
}
} // namespace

class StoreOperationsTest : public StoreFixture {
protected:
    // Removes the events, tasks and accounts a test left in the shared store. Calendars and
    // reminder lists are not among them, so some tests delete those themselves, and calendar
    // counts are compared as differences.
    void TearDown() override
    {
        for (const char* cls : {"KRCalEvent", "KRCalTask", "KRSyncAccount"})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QLatin1String(cls), true)));
        // Comes before the fixture's own TearDown, so the deletions are written, and announced,
        // while the observer is still in place.
        store->saveChanges();
        StoreFixture::TearDown();
    }
};

TEST_F(StoreOperationsTest, ConcurrentQueueBlockHoldsTheBackgroundQueueAndMayCloseTheStore)
{
    std::mutex orderMutex;
    QStringList order;
    // The blocks run away from the main thread, so the list they write to is locked.
    auto note = [&](const QString& what) {
        std::lock_guard lock(orderMutex);
        order << what;
    };
    std::atomic<bool> done{false};
    const ObjectID calendarID = calendar->objectID();
    KRCalCalendarStore::Internals::performBlockInConcurrentQueue(*store, [&](KRCalCalendarStore* own) {
        EXPECT_NE(own, store);
        EXPECT_EQ(calstore::currentThreadTempStore(), nullptr);
        // Gives the main thread time to hand over the next block while this one is still busy. If
        // the background queue were not held, that block would be noted first.
        QThread::msleep(50);
        auto ev = newEvent(own, QStringLiteral("From the concurrent queue"), 1, 2);
        ev->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(own->objectWithID(calendarID)));
        EXPECT_FALSE(own->saveChanges().isError());
        // Closing from here waits for neither this block nor the background queue holding it.
        KRCalCalendarStore::closePersistentStore();
        // The store is open again before the block ends, so the next block and the count at the
        // end find a file to work with.
        KRCalCalendarStore::reopenPersistentStore();
        // Noted last, so that the recorded order covers the whole block, including the close and
        // the reopening.
        note(QStringLiteral("concurrent"));
    });
    store->performBlock([&](KRCalCalendarStore*) {
        note(QStringLiteral("next block"));
        done = true;
    });
    // The save inside the block is merged on the main thread, so this wait has to turn the event
    // loop.
    ASSERT_TRUE(spinUntil([&] { return done.load(); }, 10000));
    EXPECT_EQ(order, (QStringList{QStringLiteral("concurrent"), QStringLiteral("next block")}));
    EXPECT_EQ(store->countOfObjectsForFetchRequest(eventsTitled(store, QStringLiteral("From the concurrent queue"))), 1);

    // Only the default store has a background queue.
    auto other = std::make_unique<KRCalCalendarStore>(std::make_shared<ManagedObjectContext>(KRCalCalendarStore::persistentStoreCoordinator()));
    bool ran = false;
    KRCalCalendarStore::Internals::performBlockInConcurrentQueue(*other, [&](KRCalCalendarStore*) { ran = true; });
    // A block for a concurrent queue need not run before the call returns, so its absence is
    // checked only after a while.
    spinUntil([] { return false; }, 100);
    EXPECT_FALSE(ran);
    other->invalidateStoreReference();
}

TEST_F(StoreOperationsTest, ClosingAndReopeningTellTheMainApplicationWithoutWaitingForIt)
{
    std::mutex callsMutex;
    QStringList calls;
    StoreServices services;
    // The message is only recorded and nothing is answered. If the close or the reopening waited
    // for the main application, the test would get stuck here.
    services.sendToMainApplication = [&](const QString& call) {
        std::lock_guard lock(callsMutex);
        calls << call;
    };
    ScopedServices scoped(std::move(services));
    bool refreshed = false;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(DatabaseRefreshedNotification, nullptr,
                                                                                 [&](const platform::Notification&) { refreshed = true; });
    KRCalCalendarStore::closePersistentStore();
    {
        // The lock is confined to this block. Reopening sends the next message, and the callback
        // could not record it while the main thread still held the mutex.
        std::lock_guard lock(callsMutex);
        EXPECT_EQ(calls, QStringList{kXPCDatabaseWillClose});
    }
    KRCalCalendarStore::reopenPersistentStore();
    // The refresh is announced on a later turn of the main queue, unlike the message about
    // closing, which is there as soon as the close returns.
    ASSERT_TRUE(spinUntil([&] { return refreshed; }));
    std::lock_guard lock(callsMutex);
    EXPECT_EQ(calls, (QStringList{kXPCDatabaseWillClose, kXPCDatabaseRefreshed}));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(StoreOperationsTest, QueuedReminderAndListDeletionsReachTheBridgeOnTheNextSave)
{
    // The test queues three objects, saves once as the bridge and once as the user, and looks at
    // what each save hands on. A reminder list and a task go to different services.
    auto list = store->insertNewObjectOfType<KRProjectEK>();
    list->setValue(QStringLiteral("Groceries"), QStringLiteral("title"));
    auto reminder = store->insertNewObjectOfType<KRCalTask>();
    reminder->setValue(QStringLiteral("Milk"), QStringLiteral("title"));
    ASSERT_FALSE(store->saveChanges().isError());

    ObjectList deletedReminders, deletedLists;
    StoreServices services;
    services.deleteReminder = [&](const ObjectPtr& task) { deletedReminders.push_back(task); };
    services.deleteProject = [&](const ObjectPtr& project) { deletedLists.push_back(project); };
    ScopedServices scoped(std::move(services));

    store->deleteReminderForTaskOnSave(reminder);
    store->deleteReminderForTaskOnSave(list);
    // Neither a task nor a reminder list: left alone.
    store->deleteReminderForTaskOnSave(calendar);
    // A save the bridge itself makes leaves them queued for the next one.
    store->setEventKitControllerOperation(true);
    // Each save in this test changes the title first, so that there is something to save.
    calendar->setTitle(QStringLiteral("Home, written by the bridge"));
    ASSERT_FALSE(store->saveChanges().isError());
    // Switched off before the next change, as otherwise that save would count as the bridge's own
    // and leave the queue untouched again.
    store->setEventKitControllerOperation(false);
    EXPECT_TRUE(deletedReminders.empty());
    // The reminder, the list and the calendar make three: queuing does not look at the type. They
    // are told apart only when a save works through the queue, and the calendar then reaches
    // neither service.
    EXPECT_EQ(KRCalCalendarStore::Internals::ekRemindersToDelete(*store).size(), 3);
    calendar->setTitle(QStringLiteral("Home, edited"));
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_EQ(deletedReminders, ObjectList{reminder});
    EXPECT_EQ(deletedLists, ObjectList{list});
    // The queue is emptied as a whole, including the calendar that no service was asked about, so
    // nothing is left to be tried again.
    EXPECT_TRUE(KRCalCalendarStore::Internals::ekRemindersToDelete(*store).isEmpty());

    // Once handled, a later save asks nothing of the bridge.
    calendar->setTitle(QStringLiteral("Home"));
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_EQ(deletedReminders.size(), 1u);
    // The shared clean-up covers the task but not the list. Its save writes this deletion as well.
    store->deleteObject(list);
}

TEST_F(StoreOperationsTest, ObjectURIsResolveMirroredCalendarsThroughTheBridgeAndStoredObjectsThroughTheFile)
{
    const QUrl mirrored(QStringLiteral("krek://calendar/7"));
    // Without services nobody can answer for a mirrored calendar, so the lookup gives null instead
    // of failing.
    EXPECT_EQ(store->objectWithURI(mirrored), nullptr);
    {
        StoreServices services;
        services.krCalCalendarWithObjectURI = [&](const QUrl& uri, KRCalCalendarStore* in) {
            // The store that was asked is passed along, so a bridge can make or find the calendar
            // in the right context.
            EXPECT_EQ(in, store);
            return uri == mirrored ? ObjectPtr(calendar) : nullptr;
        };
        ScopedServices scoped(std::move(services));
        EXPECT_EQ(store->objectWithURI(mirrored), calendar);
    }
    // The services are gone again here, so this address is resolved from the store alone. The
    // result is the same object the fixture holds, not a second one for the row.
    EXPECT_EQ(store->objectWithURI(calendar->objectID().uriRepresentation()), calendar);

    auto gone = newEvent(store, QStringLiteral("Gone"), 1, 2);
    gone->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    // Taken after the save and before the deletion, so it is the address of a row that really
    // existed and then went away.
    const QUrl goneURI = gone->objectID().uriRepresentation();
    store->deleteObject(gone);
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_EQ(store->objectWithURI(goneURI), nullptr);
    EXPECT_EQ(store->objectWithURI(QUrl(QStringLiteral("not a store URI"))), nullptr);
}

// A system event joins a fetch when the request carries a predicate for system events and
// mirroring is switched on. The test adds these one after the other and counts the searches.
TEST_F(StoreOperationsTest, SystemEventsJoinFetchesOnlyWhileEventsAreMirrored)
{
    auto stored = newEvent(store, QStringLiteral("Stored"), 100, 200);
    stored->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    auto temp = KRCalTemporaryCalendarStore::TemporaryStore();
    // The system event lives in a temporary store, so it can be returned with a fetch without
    // becoming part of the default store's context.
    auto system = temp->insertNewObjectOfType<KRCalEventEK>();
    system->setTitle(QStringLiteral("From the system"));

    bool mirrored = false;
    int searches = 0;
    StoreServices services;
    // Reads the local variable on each call, so the test can switch mirroring on later without
    // installing the services again.
    services.enabledEvents = [&] { return mirrored; };
    // Hands over its result before it returns, so the synchronous fetch below has the system event
    // at once.
    services.fetchEventsWithSearchPredicate = [&](const PredicatePtr&, const std::function<void(const ObjectList&)>& block) {
        ++searches;
        block({system});
    };
    ScopedServices scoped(std::move(services));

    auto request = eventsTitled(store, QStringLiteral("Stored"));
    EXPECT_EQ(sortedTitles(store->objectsForFetchRequest(request)), QStringList{QStringLiteral("Stored")});
    request->ekPredicate = Predicate::truePredicate();
    EXPECT_EQ(sortedTitles(store->objectsForFetchRequest(request)), QStringList{QStringLiteral("Stored")});
    // Neither fetch has searched: the first request had no predicate for system events, and the
    // second had one while mirroring was off.
    EXPECT_EQ(searches, 0);

    mirrored = true;
    // The titles are compared sorted, so the test does not fix an order between stored and system
    // events.
    EXPECT_EQ(sortedTitles(store->objectsForFetchRequest(request)), (QStringList{QStringLiteral("From the system"), QStringLiteral("Stored")}));
    ObjectList delivered;
    bool finished = false;
    // The same request once more through the background path, which has to add the system event
    // just as the synchronous one does.
    store->fetchObjectsInBackgroundForFetchRequest(request, [&](const ObjectList& list) {
        delivered = list;
        finished = true;
    });
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_EQ(sortedTitles(delivered), (QStringList{QStringLiteral("From the system"), QStringLiteral("Stored")}));
    temp->invalidateStoreReference();
}

TEST_F(StoreOperationsTest, EventFetchesAskForTheCommonEventPropertiesAndRelationshipsOnce)
{
    // The three events run from 1000 to 1102 and lie inside the window from 900 to 2000, while the
    // fourth starts at 5000 and lies outside. Both the count and the fetch must therefore give 3.
    for (int i = 0; i < 3; ++i)
        newEvent(store, QStringLiteral("In the window %1").arg(i), 1000 + i, 1100 + i)->setCalendar(calendar);
    newEvent(store, QStringLiteral("After it"), 5000, 5100)->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());

    auto request = store->eventFetchRequestWithStartDate(900, 2000);
    // The caller's own key path is set first. The fetch has to keep it at the front and add the
    // common ones behind it, not replace it.
    request->setRelationshipKeyPathsForPrefetching({QStringLiteral("tags")});
    EXPECT_EQ(KRCalCalendarStore::Internals::countOfEventsAndOccurrencesForFetchRequest(*store, request), 3);
    // The same request is used for a second call on purpose: the names the count has already added
    // must not be added again.
    EXPECT_EQ(store->eventsAndOccurrencesForFetchRequest(request).size(), 3u);
    EXPECT_EQ(request->relationshipKeyPathsForPrefetching(),
              (QStringList{QStringLiteral("tags"), QStringLiteral("recurrenceRule"), QStringLiteral("alarms"), QStringLiteral("calendar"),
                           QStringLiteral("exceptions"), QStringLiteral("rootItem")}));
    // Only the key paths are collected, in the order in which the request holds them, since the
    // comparison below is exact.
    QStringList properties;
    for (const auto& p : request->propertiesToFetch())
        properties << p.keyPath;
    EXPECT_EQ(properties, (QStringList{QStringLiteral("startDateInternal"), QStringLiteral("endDateInternal"),
                                       QStringLiteral("occurrenceDateInternal"), QStringLiteral("hasRecurrenceInternal")}));
}

TEST_F(StoreOperationsTest, StatisticsListAnAccountOnlyWhenItsCalendarsHoldItems)
{
    // Rows by title, per section title ("" for the sections without one).
    auto statistics = [this] {
        // Turns the nested lists into maps so rows can be looked up by title. A section without a
        // title yields an empty string, so all such sections share one map.
        QMap<QString, QMap<QString, qint64>> out;
        for (const QVariantMap& section : store->calendarStoreStatistics()) {
            auto& rows = out[section.value(QStringLiteral("SecTitle")).toString()];
            for (const QVariant& row : section.value(QStringLiteral("data")).toList())
                rows[row.toMap().value(QStringLiteral("title")).toString()] = row.toMap().value(QStringLiteral("value")).toLongLong();
        }
        return out;
    };
    StoreServices services;
    services.scheduledNotificationCount = [] { return qint64(4); };
    ScopedServices scoped(std::move(services));
    // Calendars and other leftovers of earlier tests are still in the store. The totals are
    // therefore measured before and after, and only the difference is checked.
    const auto before = statistics();

    auto busy = store->insertNewObjectOfType<KRSyncAccountCloud>();
    busy->setValue(QStringLiteral("Busy"), QStringLiteral("title"));
    // The busy account gets the fixture's calendar, which receives two events below. The idle one
    // gets a calendar that stays empty, and a third calendar belongs to no account.
    busy->setObjects({calendar}, QStringLiteral("calendarsToSync"));
    auto idle = store->insertNewObjectOfType<KRSyncAccountCloud>();
    idle->setValue(QStringLiteral("Idle"), QStringLiteral("title"));
    auto empty = store->insertNewObjectOfType<KRCalCalendar>();
    idle->setObjects({empty}, QStringLiteral("calendarsToSync"));
    newEvent(store, QStringLiteral("One"), 1, 2)->setCalendar(calendar);
    newEvent(store, QStringLiteral("Two"), 3, 4)->setCalendar(calendar);
    auto unsyncedCalendar = store->insertNewObjectOfType<KRCalCalendar>();
    newEvent(store, QStringLiteral("Unsynced"), 5, 6)->setCalendar(unsyncedCalendar);
    auto reminder = store->insertNewObjectOfType<KRCalTask>();
    // This flag marks the task as a reminder item, which is the row of the totals it is looked for
    // in.
    reminder->setValue(true, QStringLiteral("isEKReminder"));
    reminder->setObject(unsyncedCalendar, QStringLiteral("calendar"));
    ASSERT_FALSE(store->saveChanges().isError());
    const auto after = statistics();

    // The whole map is compared, so kinds of which the account has none must not appear as rows
    // with 0.
    EXPECT_EQ(after.value(busy->titleWithAccountName()), (QMap<QString, qint64>{{QStringLiteral("Events"), 2}}));
    EXPECT_FALSE(after.contains(idle->titleWithAccountName()));
    const auto& total = after.value(QString());
    const auto& totalBefore = before.value(QString());
    EXPECT_EQ(total.value(QStringLiteral("iOS Reminder Items")) - totalBefore.value(QStringLiteral("iOS Reminder Items")), 1);
    // One and Two hang on a calendar with an account, so only the third event counts as unsynced.
    EXPECT_EQ(total.value(QStringLiteral("Unsynced Events")) - totalBefore.value(QStringLiteral("Unsynced Events")), 1);
    // Two more calendars, the empty one and the unsynced one. The fixture's calendar was saved
    // before the first measurement and is in both.
    EXPECT_EQ(total.value(QStringLiteral("Calendars")) - totalBefore.value(QStringLiteral("Calendars")), 2);
    // An absolute number, because it comes from the service above and not from the store.
    EXPECT_EQ(total.value(QStringLiteral("Notifications")), 4);
    EXPECT_EQ(total.keys().size(), 10);
    // The shared clean-up leaves calendars alone, so these two are removed here and its save
    // writes the deletion.
    store->deleteObjects({empty, unsyncedCalendar});
}

TEST_F(StoreOperationsTest, TemporaryStoreEndsItsOwnUseWhenItsLastFetchFinishes)
{
    auto temp = KRCalTemporaryCalendarStore::TemporaryStore();
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->name(), QStringLiteral("Temp Store"));
    // Asked to end while two fetches use it: the second one to finish ends it.
    temp->increaseActiveFetchCount();
    temp->increaseActiveFetchCount();
    // With two fetches counted, the call only leaves a wish to end. The count goes from 2 to 1 and
    // the store stays usable, then from 1 to 0 and it ends.
    temp->invalidateStoreReference();
    EXPECT_FALSE(KRCalCalendarStore::Internals::isInvalidated(*temp));
    temp->decreaseActiveFetchCount();
    EXPECT_FALSE(KRCalCalendarStore::Internals::isInvalidated(*temp));
    temp->decreaseActiveFetchCount();
    EXPECT_TRUE(KRCalCalendarStore::Internals::isInvalidated(*temp));
    // One decrease more than there were increases: the count stays at 0 and does not go negative.
    temp->decreaseActiveFetchCount();
    EXPECT_EQ(temp->activeFetchCount(), 0);

    // A fetch that carries a temporary store keeps it for its run; a background fetch until its
    // block has run.
    auto forSync = KRCalTemporaryCalendarStore::TemporaryStore();
    auto request = eventsTitled(store, QStringLiteral("Anything"));
    request->tempStore = forSync;
    store->objectsForFetchRequest(request);
    // Nobody asked this store to end. The fetch counted itself in and out, and the return to 0 was
    // enough.
    EXPECT_TRUE(KRCalCalendarStore::Internals::isInvalidated(*forSync));
    auto forBackground = KRCalTemporaryCalendarStore::TemporaryStore();
    request->tempStore = forBackground;
    bool stillUsableInBlock = false;
    bool finished = false;
    store->fetchObjectsInBackgroundForFetchRequest(request, [&](const ObjectList&) {
        // Inside the block the fetch must still be counted, as the results may belong to the
        // temporary store and would be of no use once it has ended.
        stillUsableInBlock = !KRCalCalendarStore::Internals::isInvalidated(*forBackground) && forBackground->activeFetchCount() == 1;
        finished = true;
    });
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(stillUsableInBlock);
    EXPECT_TRUE(KRCalCalendarStore::Internals::isInvalidated(*forBackground));

    // A background fetch cancelled before its answer lets go of it too, whatever its kind.
    using Start = std::function<QString(const KRFetchRequestPtr&)>;
    // Three ways to start a background fetch, brought to one signature so the same steps run for
    // each. Their blocks do nothing, because a cancelled fetch does not call them.
    const struct {
        const char* kind;
        Start start;
    } cancelled[] = {
        {"objects", [&](const KRFetchRequestPtr& r) { return store->fetchObjectsInBackgroundForFetchRequest(r, [](const ObjectList&) {}); }},
        {"dictionaries", [&](const KRFetchRequestPtr& r) {
             return KRCalCalendarStore::Internals::fetchObjectsInBackgroundReturningDictionaries(*store, r, {QStringLiteral("title")}, [](const QList<QVariantMap>&) {});
         }},
        {"events and occurrences",
         [&](const KRFetchRequestPtr& r) { return store->fetchEventsAndOccurrencesInBackgroundForFetchRequest(r, [](const ObjectList&) {}); }},
    };
    for (const auto& c : cancelled) {
        SCOPED_TRACE(c.kind);
        // Each round needs a new store, since the one before has ended. The request is the same
        // object with its store exchanged.
        auto dropped = KRCalTemporaryCalendarStore::TemporaryStore();
        request->tempStore = dropped;
        const QString token = c.start(request);
        ASSERT_FALSE(token.isEmpty());
        store->cancelFetchRequest(token);
        // There is no block to wait for after a cancel, so the test waits for the queues to run
        // dry before it looks at the count.
        ASSERT_TRUE(platform::dispatch::waitUntilQueuesAreIdle(30));
        EXPECT_EQ(dropped->activeFetchCount(), 0);
        EXPECT_TRUE(KRCalCalendarStore::Internals::isInvalidated(*dropped));
    }

    // Automatic invalidation off: the owner ends it.
    auto kept = KRCalTemporaryCalendarStore::TemporaryStore();
    // The same rise to 1 and fall to 0 as above now leaves the store usable, until the explicit
    // call at the end.
    kept->setAutomaticallyInvalidateStore(false);
    kept->increaseActiveFetchCount();
    kept->decreaseActiveFetchCount();
    EXPECT_FALSE(KRCalCalendarStore::Internals::isInvalidated(*kept));
    kept->invalidateStoreReference();
}

TEST_F(StoreOperationsTest, TemporaryStoreSaveAnnouncesWithoutWritingTheFile)
{
    auto temp = KRCalTemporaryCalendarStore::TemporaryStore();
    auto scratch = newEvent(temp.get(), QStringLiteral("Scratch"), 1, 2);
    // The temporary store holds one ordinary event and one system event, so that the deletion and
    // the save can be seen to treat them differently.
    auto system = temp->insertNewObjectOfType<KRCalEventEK>();
    system->setTitle(QStringLiteral("System event"));
    ObjectList bridgeDeleted;
    StoreServices services;
    services.deleteEvent = [&](const ObjectPtr& event, int span) {
        // The span reaches the service as it was given to deleteEvent.
        EXPECT_EQ(span, 2);
        bridgeDeleted.push_back(event);
    };
    ScopedServices scoped(std::move(services));
    temp->deleteEvent(scratch, 2); // not a system event: left alone
    temp->deleteEvent(system, 2);
    EXPECT_EQ(bridgeDeleted, ObjectList{system});

    EXPECT_FALSE(temp->saveChanges().isError());
    // The save of a temporary store is announced although nothing is written, so observers learn
    // of changes to system events in the same way as of stored ones.
    ASSERT_EQ(posted.size(), 1u);
    // The system event was never saved, only inserted and deleted in the temporary context, and
    // still has to be announced as deleted, both as an object and by its ID.
    EXPECT_EQ(KRCalCalendarStore::objectsForKey(posted[0], NSDeletedObjectsKey), ObjectList{system});
    EXPECT_EQ(calstore::deletedObjectIDs(posted[0]), QSet<ObjectID>{system->objectID()});
    EXPECT_TRUE(KRCalCalendarStore::objectsForKey(posted[0], NSInsertedObjectsKey).empty());
    // The scratch event never reaches the file; the temporary context still holds it.
    EXPECT_EQ(store->countOfObjectsForFetchRequest(eventsTitled(store, QStringLiteral("Scratch"))), 0);
    // The pending scratch event is neither written nor discarded by the save, so the context goes
    // on reporting changes.
    EXPECT_TRUE(temp->hasChanges());
    temp->invalidateStoreReference();
}

TEST_F(StoreOperationsTest, UpdatingASystemEventWritesItThroughTheBridgeBySpan)
{
    auto temp = KRCalTemporaryCalendarStore::TemporaryStore();
    auto system = temp->insertNewObjectOfType<KRCalEventEK>();
    system->setTitle(QStringLiteral("System event"));
    std::vector<std::pair<ObjectPtr, int>> written;
    // Starts out as no error, and the service returns its current value on each call. Assigning to
    // it later is enough to make the bridge refuse.
    objectstore::Error refusal;
    StoreServices services;
    services.updateEvent = [&](const ObjectPtr& event, int span) {
        written.emplace_back(event, span);
        return refusal;
    };
    ScopedServices scoped(std::move(services));

    std::shared_ptr<KRCalEvent> result;
    objectstore::Error error;
    // The span for future events arrives at the service as 1, and the updated object handed back
    // is the same system event.
    EXPECT_TRUE(temp->updateEvent(system, KRCalCalendarStore::SpanFutureEvents, &result, &error));
    EXPECT_EQ(result, system);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], std::make_pair(ObjectPtr(system), 1));

    // A refused write and a span out of range are failures; the latter never reaches the bridge.
    refusal = objectstore::Error(objectstore::PersistentStoreSaveError, QStringLiteral("read-only calendar"));
    // The service is called here and its error is passed on, so the caller can show why the write
    // was refused.
    EXPECT_FALSE(temp->updateEvent(system, KRCalCalendarStore::SpanThisEvent, &result, &error));
    EXPECT_TRUE(error.description().contains(QStringLiteral("read-only calendar")));
    EXPECT_FALSE(temp->updateEvent(system, 5, &result, &error));
    // Two calls in all, the accepted and the refused one. The span of 5 was turned down before the
    // service was asked.
    EXPECT_EQ(written.size(), 2u);
    // Drops what is still pending in the temporary context before the store is ended.
    temp->rollbackChanges();
    temp->invalidateStoreReference();
}

TEST_F(StoreOperationsTest, FetchingByIdentifiersUsesOneTemporaryStoreForSystemItemsAndSavesOnceAfterwards)
{
    auto stored = newEvent(store, QStringLiteral("Stored"), 1, 2);
    stored->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    // Two IDs of the system type with different identifiers. The type is what sends them to the
    // bridge instead of the file.
    auto systemID = std::make_shared<CorvaneID>();
    systemID->setObjectType(QStringLiteral("KRCalEventEK"));
    systemID->setSafeIdentifier(QStringLiteral("sys-1"));
    auto otherSystemID = std::make_shared<CorvaneID>();
    otherSystemID->setObjectType(QStringLiteral("KRCalEventEK"));
    otherSystemID->setSafeIdentifier(QStringLiteral("sys-2"));

    StoreServices services;
    // Makes the event in the temporary store it is handed and uses the identifier as its title, so
    // the titles seen later show which ID each call was for.
    services.ekObjectWithIdentifier = [](const CorvaneIDPtr& id, KRCalTemporaryCalendarStore* temp) -> ObjectPtr {
        auto event = temp->insertNewObjectOfType<KRCalEventEK>();
        event->setTitle(id->safeIdentifier());
        return event;
    };
    ScopedServices scoped(std::move(services));

    // Saving the stored event was announced as well. Emptying the list leaves only what the blocks
    // cause.
    posted.clear();
    QList<KRCalCalendarStore*> stores;
    QStringList seen;
    store->fetchObjectsWithIDsAndPerformBlock({CorvaneID::CorvaneIDFromObject(stored), systemID, otherSystemID},
                                              [&](const ObjectPtr& object, KRCalCalendarStore* in, bool*) {
                                                  // A failed ASSERT leaves only this block, and the
                                                  // call goes on with the next ID.
                                                  ASSERT_TRUE(object);
                                                  seen << object->stringForKey(QStringLiteral("title"));
                                                  stores << in;
                                                  // Each of the three blocks asks for a save. For the
                                                  // stored event it goes to the default store, which
                                                  // has no changes and announces nothing. The other
                                                  // two go to the temporary store.
                                                  in->saveChanges();
                                              });
    // The blocks run in the order of the IDs, whichever store an object comes from.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Stored"), QStringLiteral("sys-1"), QStringLiteral("sys-2")}));
    ASSERT_EQ(stores.size(), 3);
    EXPECT_EQ(stores[0], store);
    EXPECT_NE(stores[1], store);
    // Both system items share one temporary store, so a block can relate them to each other within
    // one context.
    EXPECT_EQ(stores[1], stores[2]);
    // The two saves the blocks asked of the temporary store ran as one, after the last block.
    EXPECT_EQ(posted.size(), 1u);

    // One system item: found in a temporary store of its own that ends with the call.
    std::shared_ptr<ManagedObjectContext> singleContext;
    store->fetchObjectWithIDAndPerformBlock(systemID, [&](const ObjectPtr& object, KRCalCalendarStore* in) {
        EXPECT_EQ(object->stringForKey(QStringLiteral("title")), QStringLiteral("sys-1"));
        EXPECT_NE(in, store);
        // While the block runs, the temporary store can be found through its context like any
        // other.
        EXPECT_EQ(KRCalCalendarStore::storeReferenceForContext(in->managedObjectContext()), in);
        // The context is kept by shared pointer so that its address stays valid after the call.
        // The store itself ends with the call and is not kept.
        singleContext = in->sharedContext();
    });
    ASSERT_TRUE(singleContext);
    // Null for a context that still exists, so it is the store's own end that removed it from the
    // lookup.
    EXPECT_EQ(KRCalCalendarStore::storeReferenceForContext(singleContext.get()), nullptr);

    // Over stored objects only, no temporary store is made and every call gets this store.
    int calls = 0;
    store->fetchObjectsWithIDsAndPerformBlock({CorvaneID::CorvaneIDFromObject(stored), CorvaneID::CorvaneIDFromObject(calendar)},
                                              [&](const ObjectPtr&, KRCalCalendarStore* in, bool* stop) {
                                                  EXPECT_EQ(in, store);
                                                  ++calls;
                                                  *stop = true;
                                              });
    // The block asks to stop on its first call, so the calendar, second in the list, is never
    // handed over.
    EXPECT_EQ(calls, 1);
}
