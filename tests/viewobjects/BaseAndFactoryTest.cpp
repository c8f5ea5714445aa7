// The view-object base and the factory on a real store file: the kind table, refused objects,
// identity, equality in hashed sets, and when (and how often) relationships load.
#include "ViewObjectFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "viewobjects/VQContainers.h"
#include "viewobjects/VQDetails.h"
#include "viewobjects/VQEvent.h"
#include "viewobjects/VQFactory.h"
#include "viewobjects/VQRecurrenceRule.h"
#include "viewobjects/VQTask.h"

#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalNote.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "store/KRViewFetchOperations.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QSet>
#include <QThread>

#include <atomic>
#include <thread>
#include <unordered_set>

using objectstore::ObjectPtr;

namespace {

// Each test makes model objects in the fixture's store, saves them and then reads them back as
// view copies, built singly, by identifier or in a batch. Plain values are there as soon as a copy
// exists, while relationships wait for the first read, so most checks come down to which reads
// trigger a load. The shared load counter makes that visible: a test notes it, reads, and compares
// the difference. The threaded tests rely on the same counter, on atomics and on joins to show
// that concurrent readers neither load twice nor overtake the store's queue.
class BaseAndFactory : public ViewObjectFixture {};

// The cast also accepts a class derived from T, so a match means "at least a T". An empty pointer
// gives false instead of failing.
template <class T> bool isA(const std::shared_ptr<VQIntermediaryObject>& o) { return dynamic_cast<T*>(o.get()) != nullptr; }

} // namespace

// Several kinds share one view class: events, occurrences and exceptions give VQEvent, tasks and
// projects give VQTask, attendees and organizers give VQAttendee. A new kind needs an object above
// the save and a row in the table.
TEST_F(BaseAndFactory, TheKindTableGivesEachKindItsViewClassInOrder)
{
    auto root = newEvent(QStringLiteral("Root"), local(2026, 3, 2, 9), local(2026, 3, 2, 10));
    auto occurrence = store->insertNewObjectOfType<KRCalEventOccurrence>();
    occurrence->setRootItem(root);
    auto exception = store->insertNewObjectOfType<KRCalEventException>();
    exception->setRootItem(root);
    auto task = store->insertNewObjectOfType<KRCalTask>();
    auto project = store->insertNewObjectOfType<KRProject>();
    auto note = store->insertNewObjectOfType<KRCalNote>();
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    auto location = store->insertNewObjectOfType<KRLocation>();
    auto group = store->insertNewObjectOfType<KRSmartGroup>();
    auto attendee = store->insertNewObjectOfType<KRCalAttendee>();
    auto organizer = store->insertNewObjectOfType<KRCalOrganizer>();
    auto tag = store->insertNewObjectOfType<KRTag>();
    auto context = store->insertNewObjectOfType<KRContext>();
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    save();

    // The label goes into the failure trace, because a failing check inside the loop would
    // otherwise not tell which kind it was about.
    struct Row {
        const char* what;
        ObjectPtr object;
        std::function<bool(const std::shared_ptr<VQIntermediaryObject>&)> expected;
    };
    const std::vector<Row> rows = {
        {"event", root, isA<VQEvent>},
        {"occurrence", occurrence, isA<VQEvent>},
        {"exception", exception, isA<VQEvent>},
        {"task", task, isA<VQTask>},
        {"project", project, isA<VQTask>},
        {"calendar", calendar, isA<VQCalendar>},
        {"tag", tag, isA<VQTag>},
        {"context", context, isA<VQContext>},
        {"sync account", account, isA<VQSyncAccount>},
        {"rule", rule, isA<VQRecurrenceRule>},
        {"alarm", alarm, isA<VQAlarm>},
        {"location", location, isA<VQLocation>},
        {"smart group", group, isA<VQSmartFilter>},
        {"attendee", attendee, isA<VQAttendee>},
        {"organizer", organizer, isA<VQAttendee>},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The factory gets just the generic object pointer, so the view class has to be chosen
        // from the object's own kind.
        auto copy = VQFactory::VQObjectForManagedObject(row.object);
        ASSERT_TRUE(copy);
        EXPECT_TRUE(row.expected(copy));
        // A project's identity names a calendar too; this one has none.
        if (row.object != project) {
            // The identity is dereferenced on the next line, so a missing one must end the test
            // here.
            ASSERT_TRUE(copy->corvaneID());
            EXPECT_TRUE(copy->corvaneID()->isIDForObject(row.object));
        }
        // Neither building the copy nor asking for its identity may load relationships; this check
        // comes last in the loop so that it covers both.
        EXPECT_TRUE(copy->relationshipsAreFaulted());
    }
    // A note has no view class, so the factory returns nothing for it, just as it does for null.
    // That differs from handing a wrong kind to a class's own initializer, which returns an empty
    // copy.
    EXPECT_FALSE(VQFactory::VQObjectForManagedObject(note));
    EXPECT_FALSE(VQFactory::VQObjectForManagedObject(nullptr));
}

// Null and a wrong kind are told apart: null gives no copy at all, while a task given to the event
// initializer gives a copy without identity. That copy already counts as loaded, so later reads
// have nothing to fetch.
TEST_F(BaseAndFactory, AWrongObjectGivesAnEmptyCopyThatLoadsNothing)
{
    EXPECT_FALSE(VQEvent::initWithKRCalEvent(nullptr));
    auto task = store->insertNewObjectOfType<KRCalTask>();
    save();
    auto copy = VQEvent::initWithKRCalEvent(task);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->corvaneID());
    EXPECT_FALSE(copy->relationshipsAreFaulted());
    // Taken after the copy is built, so the comparison below covers the two relationship reads and
    // nothing else.
    const quint64 loads = vqobjects::relationshipLoadCount();
    EXPECT_FALSE(copy->rootItem());
    EXPECT_FALSE(copy->tags());
    EXPECT_EQ(vqobjects::relationshipLoadCount(), loads);
    // Copies without identity equal only themselves.
    auto other = VQEvent::initWithKRCalEvent(task);
    // Both copies came from the same task, yet neither has an identity to compare, so they must
    // not be taken for the same item.
    EXPECT_FALSE(copy->isEqual(*other));
    EXPECT_TRUE(copy->isEqual(*copy));
}

TEST_F(BaseAndFactory, CopiesOfOneItemAreOneEntryInHashedSets)
{
    auto event = newEvent(QStringLiteral("Dentist"), local(2026, 3, 2, 9), local(2026, 3, 2, 10));
    // Same title and times as the first event on purpose: if equality looked at values instead of
    // identity, the two would merge and the set sizes below would be 1.
    auto other = newEvent(QStringLiteral("Dentist"), local(2026, 3, 2, 9), local(2026, 3, 2, 10));
    save();
    VQPtr<VQEvent> a = VQEvent::initWithKRCalEvent(event);
    VQPtr<VQEvent> b = VQEvent::initWithKRCalEvent(event);
    VQPtr<VQEvent> c = VQEvent::initWithKRCalEvent(other);
    // Makes two copies of one event differ in a value. They must still be equal and hash alike, or
    // an edited copy could no longer be found in a set.
    b->setTitle(QStringLiteral("changed on the copy"));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);

    // Three handles go in and two entries stay, because a and b name the same event.
    QSet<VQPtr<VQEvent>> qset{a, b, c};
    EXPECT_EQ(qset.size(), 2);
    // The standard container hashes through std::hash and the Qt one through qHash, so both hashes
    // have to agree with equality; each is tested separately.
    std::unordered_set<VQPtr<VQEvent>> stdset{a, b, c};
    EXPECT_EQ(stdset.size(), 2u);
    // A calendar item handle finds the event copy: equality is by identity across view classes.
    QSet<VQPtr<VQCalendarItem>> items{VQPtr<VQCalendarItem>(a)};
    EXPECT_TRUE(items.contains(VQPtr<VQCalendarItem>(b)));
    QHash<VQPtr<VQEvent>, int> byEvent;
    // The second assignment goes through an equal key, so it overwrites the value 1 with 2 instead
    // of adding an entry.
    byEvent[a] = 1;
    byEvent[b] = 2;
    EXPECT_EQ(byEvent.size(), 1);
}

TEST_F(BaseAndFactory, ByIdentifierAndGoneItems)
{
    EXPECT_FALSE(VQIntermediaryObject::ObjectWithCorvaneID<VQEvent>(nullptr));
    auto event = newEvent(QStringLiteral("Lunch"), local(2026, 3, 3, 12), local(2026, 3, 3, 13));
    save();
    // Taken after the save, since an identity made from an unsaved object differs from the saved
    // one.
    const CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(event);
    auto copy = VQIntermediaryObject::ObjectWithCorvaneID<VQEvent>(id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), QStringLiteral("Lunch"));
    EXPECT_TRUE(copy->corvaneID()->isEqual(*id));

    // Once the deletion is saved the identifier names nothing in the store. The lookup still
    // returns a copy that keeps the identifier but has blank values, so callers cannot use a null
    // result to detect a deleted item.
    store->deleteObject(event);
    save();
    auto gone = VQIntermediaryObject::ObjectWithCorvaneID<VQEvent>(id);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->corvaneID()->isEqual(*id));
    EXPECT_TRUE(gone->title().isEmpty());
    // A gone item still has an identity, so it starts out unloaded, unlike the copy of a wrong
    // kind, which starts out loaded.
    EXPECT_TRUE(gone->relationshipsAreFaulted());
    // Nothing to load: the relationships count as loaded and stay empty.
    EXPECT_FALSE(gone->tags());
    EXPECT_FALSE(gone->relationshipsAreFaulted());
}

TEST_F(BaseAndFactory, RelationshipsLoadOnceOnFirstReadOrAtBuildWithPrefetching)
{
    auto event = newEvent(QStringLiteral("Review"), local(2026, 3, 4, 9), local(2026, 3, 4, 10));
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("work"));
    // The event gets a tag and notes but no attendees or locations, so one load has to deal with
    // both present and absent relationships.
    event->setTags({tag});
    event->setNotes(QStringLiteral("bring the slides"));
    save();

    quint64 loads = vqobjects::relationshipLoadCount();
    auto lazy = VQEvent::initWithKRCalEvent(event);
    // Building the copy leaves the counter alone; the first tags() call below is what moves it.
    EXPECT_EQ(vqobjects::relationshipLoadCount(), loads);
    ASSERT_TRUE(lazy->tags());
    EXPECT_EQ(lazy->tags()->size(), 1);
    EXPECT_EQ(lazy->tags()->first()->title(), QStringLiteral("work"));
    EXPECT_EQ(lazy->notes(), QStringLiteral("bring the slides"));
    EXPECT_FALSE(lazy->attendees()); // no attendees: none made
    // Tags, notes and attendees were all read, some of them repeatedly, for one load in total: the
    // first read brings in everything, and the notes come with it.
    EXPECT_EQ(vqobjects::relationshipLoadCount(), loads + 1);

    loads = vqobjects::relationshipLoadCount();
    // The second argument asks for the relationships at build time. The one load is counted before
    // any read, and the reads that follow add none.
    auto prefetched = VQIntermediaryObject::initWithManagedObject<VQEvent>(event, true);
    EXPECT_FALSE(prefetched->relationshipsAreFaulted());
    EXPECT_EQ(vqobjects::relationshipLoadCount(), loads + 1);
    EXPECT_EQ(prefetched->notes(), QStringLiteral("bring the slides"));
    EXPECT_EQ(prefetched->tags()->size(), 1);
    EXPECT_EQ(vqobjects::relationshipLoadCount(), loads + 1);

    // Without tags the loaded list is empty, not absent; without locations there is no set.
    auto bare = newEvent(QStringLiteral("Bare"), local(2026, 3, 4, 11), local(2026, 3, 4, 12));
    save();
    auto bareCopy = VQEvent::initWithKRCalEvent(bare);
    ASSERT_TRUE(bareCopy->tags());
    EXPECT_TRUE(bareCopy->tags()->isEmpty());
    EXPECT_FALSE(bareCopy->locations());
}

// The copy has to outlive the context it was built from: the worker's store is invalidated and its
// thread has ended before the relationships are first read.
TEST_F(BaseAndFactory, ACopyBuiltOnAWorkerAndReadFromTwoThreadsLoadsOnce)
{
    auto event = newEvent(QStringLiteral("Standup"), local(2026, 3, 5, 9), local(2026, 3, 5, 9, 15));
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("team"));
    event->setTags({tag});
    save();
    // The identifier is what crosses to the worker, which fetches its own instance of the event;
    // the model object made here stays with this thread's context.
    const CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(event);

    // Built on a worker from a context of its own, as the store's fetch operation does.
    std::shared_ptr<VQEvent> copy;
    std::thread builder([&] {
        // A second context over the same coordinator reads the same saved data, which is why the
        // save above has to come first.
        auto context = std::make_shared<objectstore::ManagedObjectContext>(KRCalCalendarStore::persistentStoreCoordinator());
        KRCalCalendarStore workerStore(context);
        copy = std::dynamic_pointer_cast<VQEvent>(VQFactory::VQObjectForManagedObject(workerStore.fetchObjectWithID(id)));
        workerStore.invalidateStoreReference();
    });
    // Joining before the copy is touched makes the worker's write to the shared pointer visible
    // here and ends its use of it.
    builder.join();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), QStringLiteral("Standup"));

    const quint64 loads = vqobjects::relationshipLoadCount();
    std::atomic<int> seen{0};
    // Each reader counts itself only if it saw the complete tag list, so a reader that met a
    // half-loaded copy would leave the count below 2.
    auto read = [&] {
        auto tags = copy->tags();
        if (tags && tags->size() == 1 && tags->first()->title() == QLatin1String("team"))
            seen.fetch_add(1);
    };
    std::thread first(read), second(read);
    // The readers wait for the store's queue; the main loop keeps running for its merges.
    spinUntil([&] { return seen.load() == 2; });
    first.join();
    second.join();
    EXPECT_EQ(seen.load(), 2);
    // Two threads made the first read of the same copy and the counter rose by one: one of them
    // loaded, and the other used that result.
    EXPECT_EQ(vqobjects::relationshipLoadCount(), loads + 1);
}

TEST_F(BaseAndFactory, AReadOffTheMainThreadWaitsForTheBusyStoreQueue)
{
    auto event = newEvent(QStringLiteral("Call"), local(2026, 3, 6, 9), local(2026, 3, 6, 10));
    event->setNotes(QStringLiteral("dial in"));
    save();
    auto copy = VQEvent::initWithKRCalEvent(event);

    std::atomic<bool> blockRunning{false}, blockDone{false}, readDone{false};
    std::atomic<bool> readAfterBlock{false};
    // Keeps the store's queue occupied for 300 ms and raises blockDone as its last step, so a
    // reader that sees the flag set must have waited for the whole block.
    store->performBlock([&](KRCalCalendarStore*) {
        blockRunning = true;
        QThread::msleep(300);
        blockDone = true;
    });
    // The reader may start only once the block is running; otherwise its read could get in first
    // and the test would say nothing about waiting.
    ASSERT_TRUE(spinUntil([&] { return blockRunning.load(); }));
    // The flag is sampled after notes() returns. A read that slipped past the busy queue would
    // find blockDone still false.
    std::thread reader([&] {
        const QString notes = copy->notes();
        readAfterBlock = blockDone.load() && notes == QLatin1String("dial in");
        readDone = true;
    });
    // Spins before joining, so this thread keeps handling events while the reader waits for its
    // load.
    ASSERT_TRUE(spinUntil([&] { return readDone.load(); }));
    reader.join();
    EXPECT_TRUE(readAfterBlock.load());
}

TEST_F(BaseAndFactory, ABatchSharesOneCalendarCopyYetEachItemHandsOutItsOwn)
{
    calendar->setColor(QColor(10, 20, 30));
    auto work = store->insertNewObjectOfType<KRCalCalendar>();
    work->setTitle(QStringLiteral("Work"));
    const ObjectPtr first = newEvent(QStringLiteral("A"), local(2026, 3, 5, 9), local(2026, 3, 5, 10));
    const ObjectPtr second = newEvent(QStringLiteral("B"), local(2026, 3, 5, 11), local(2026, 3, 5, 12));
    auto elsewhere = newEvent(QStringLiteral("C"), local(2026, 3, 5, 13), local(2026, 3, 5, 14));
    elsewhere->setCalendar(work);
    save();

    // Results keep the input order and the null entry is dropped rather than kept as an empty
    // place: four go in, three come out. Indexes match the input here only because the null is
    // last.
    const auto copies = VQFactory::VQObjectsForManagedObjects({first, second, elsewhere, nullptr});
    ASSERT_EQ(copies.size(), 3u);
    auto a = std::dynamic_pointer_cast<VQEvent>(copies[0]);
    auto b = std::dynamic_pointer_cast<VQEvent>(copies[1]);
    auto c = std::dynamic_pointer_cast<VQEvent>(copies[2]);
    ASSERT_TRUE(a && b && c);

    // Read from two threads at once, an item still makes one copy of its own.
    VQPtr<VQCalendar> fromOne, fromTwo;
    // Both threads ask the same item, so creating the item's own calendar copy on demand must
    // itself hold up under concurrent calls.
    std::thread one([&] { fromOne = a->calendar(); });
    std::thread two([&] { fromTwo = a->calendar(); });
    one.join();
    two.join();
    ASSERT_TRUE(fromOne);
    // Compares addresses, not identity: two separate copies of one calendar would be equal and
    // hide a double creation.
    EXPECT_EQ(fromOne.get(), fromTwo.get());
    EXPECT_EQ(a->calendar().get(), fromOne.get());

    // Each item's copy holds the calendar's identity and values, as a copy built alone does...
    const auto alone = VQCalendar::initWithKRCalCalendar(calendar);
    for (const auto& item : {a, b}) {
        const auto own = item->calendar();
        EXPECT_TRUE(own->isEqual(*alone));
        EXPECT_EQ(own->title(), QStringLiteral("Home"));
        EXPECT_EQ(own->color(), alone->color());
        // The colour set above, 10, 20, 30, reads as 0a, 14, 1e in hexadecimal.
        EXPECT_EQ(own->color().name(), QStringLiteral("#0a141e"));
    }
    EXPECT_EQ(c->calendar()->title(), QStringLiteral("Work"));
    EXPECT_FALSE(c->calendar()->isEqual(*alone));

    // ... and is its own: changing one item's copy leaves the other's alone.
    EXPECT_NE(a->calendar().get(), b->calendar().get());
    // calendar() must return the same copy on each call, or the new title would be lost before the
    // next line reads it.
    a->calendar()->setTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(a->calendar()->title(), QStringLiteral("Renamed"));
    EXPECT_EQ(b->calendar()->title(), QStringLiteral("Home"));

    // Outside a batch nothing is shared.
    EXPECT_EQ(VQSharedCalendarCopies::current(), nullptr);
}

TEST_F(BaseAndFactory, TheStoresFetchCarriesCopiesOfOneBatch)
{
    auto work = store->insertNewObjectOfType<KRCalCalendar>();
    work->setTitle(QStringLiteral("Work"));
    newEvent(QStringLiteral("A"), local(2026, 4, 7, 9), local(2026, 4, 7, 10));
    newEvent(QStringLiteral("B"), local(2026, 4, 7, 11), local(2026, 4, 7, 12));
    newEvent(QStringLiteral("C"), local(2026, 4, 7, 13), local(2026, 4, 7, 14))->setCalendar(work);
    save();
    // The range is the single day of 7 April, which holds the three events made above; the size
    // check further down counts on no others lying in it.
    const auto request = store->eventFetchRequestWithStartDate(local(2026, 4, 7, 0), local(2026, 4, 8, 0));

    // The store's least builder carries no copy.
    for (const auto& view : KRCalCalendarStore::Internals::vqObjectsForFetchRequest(*store, request))
        EXPECT_EQ(view->viewObject, nullptr);

    // From here on the same fetch call fills viewObject. The builder is set through a static call,
    // not on this store, so it has to be taken out again.
    VQFactory::installStoreBuilder();
    // Uninstalls in a destructor because a failed ASSERT returns early; a plain call at the end
    // would then be skipped and the builder would stay in place for later tests.
    struct Uninstall {
        ~Uninstall() { VQFactory::uninstallStoreBuilder(); }
    } uninstall;
    QHash<QString, std::shared_ptr<const VQEvent>> byTitle;
    for (const auto& view : KRCalCalendarStore::Internals::vqObjectsForFetchRequest(*store, request)) {
        auto copy = std::dynamic_pointer_cast<const VQEvent>(view->viewObject);
        ASSERT_TRUE(copy);
        // The fetched row carries its own identity, times and all-day flag beside the copy, and
        // the two must agree.
        EXPECT_EQ(copy->corvaneID()->stringValue(), view->corvaneID);
        EXPECT_EQ(copy->startTime(), view->startTime);
        EXPECT_EQ(copy->isAllDay(), view->isAllDay);
        byTitle.insert(copy->title(), copy);
    }
    ASSERT_EQ(byTitle.size(), 3);
    // One calendar copy per calendar while unasked; asking gives the item its own.
    EXPECT_TRUE(byTitle[QStringLiteral("A")]->sharesCalendarCopyWith(*byTitle[QStringLiteral("B")]));
    EXPECT_FALSE(byTitle[QStringLiteral("A")]->sharesCalendarCopyWith(*byTitle[QStringLiteral("C")]));
    // The sharing checks had to come before this: calendar() gives the item a copy of its own,
    // after which it no longer shares.
    EXPECT_EQ(byTitle[QStringLiteral("C")]->calendar()->title(), QStringLiteral("Work"));
    EXPECT_EQ(byTitle[QStringLiteral("A")]->calendar()->title(), QStringLiteral("Home"));
    // Only A was asked for its calendar, not B. One side taking its own copy is enough to end the
    // sharing.
    EXPECT_FALSE(byTitle[QStringLiteral("A")]->sharesCalendarCopyWith(*byTitle[QStringLiteral("B")]));
}
