// Copies of stored objects, checked in the store file: what a copy shares with its original,
// what it gets its own copy of, and that the original keeps everything it had.
#include "StoreFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "model/NotesContainer.h"
#include "store/ManagedObjectExtensions.h"

using namespace objectstore;

namespace {
// Reduces a list to its object IDs, so a comparison does not depend on order and works between
// objects read through different contexts. Duplicates collapse in the set, so where the number of
// members matters the tests check the list's size as well.
QSet<ObjectID> idsOf(const ObjectList& list)
{
    QSet<ObjectID> out;
    for (const auto& o : list)
        out.insert(o->objectID());
    return out;
}
} // namespace

// A task with what it shares (calendar, tag), what it owns (an alarm, its notes, a sub-task with
// an alarm of its own) and a sync record, all saved.
class CopyingTest : public StoreFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the steps below use its store and calendar.
        StoreFixture::SetUp();
        // Kept under its own type because addSyncInfoForObject is called on it further down, while
        // the account field only holds a general ObjectPtr.
        auto cloud = store->insertNewObjectOfType<KRSyncAccountCloud>();
        account = cloud;
        tag = store->insertNewObjectOfType<KRTag>();
        tag->setValue(QStringLiteral("garden"), QStringLiteral("title"));
        task = store->insertNewObjectOfType<KRCalTask>();
        task->setValue(QStringLiteral("Water the plants"), QStringLiteral("title"));
        task->setObject(calendar, QStringLiteral("calendar"));
        task->setObjects({tag}, QStringLiteral("tags"));
        alarm = alarmOf(task, -600);
        auto container = store->insertNewObjectOfType<NotesContainer>();
        container->setNotes(QStringLiteral("Twice in July"));
        notes = container;
        task->setObject(notes, QStringLiteral("notesInfo"));
        subTask = store->insertNewObjectOfType<KRCalTask>();
        subTask->setValue(QStringLiteral("Fill the can"), QStringLiteral("title"));
        subTask->setObject(task, QStringLiteral("parentTask"));
        subAlarm = alarmOf(subTask, -60);
        // The tasks are in the store before the sync record is made for one of them; the second
        // save then writes the record. A failed save ends SetUp here, and the test body is not
        // run.
        ASSERT_FALSE(store->saveChanges().isError());
        record = cloud->addSyncInfoForObject(task, 1);
        ASSERT_FALSE(store->saveChanges().isError());
    }
    void TearDown() override
    {
        // Fetches the tasks by type rather than from the fields, because the tests also leave
        // copies behind that no field points to. This has to come before the base TearDown, as it
        // still needs the store.
        store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTask"))));
        store->deleteObjects({tag, account});
        store->saveChanges();
        StoreFixture::TearDown();
    }

    // Links the alarm from its own side by setting "task"; the tests read the link back through
    // the owner's "alarms". The caller has to save.
    ObjectPtr alarmOf(const ObjectPtr& owner, qint64 trigger)
    {
        auto a = store->insertNewObjectOfType<KRCalAlarm>();
        a->setValue(trigger, QStringLiteral("relativeTrigger"));
        a->setObject(owner, QStringLiteral("task"));
        return a;
    }
    // The object as the store file holds it, read through a context of its own.
    ObjectPtr saved(ManagedObjectContext& fresh, const ObjectPtr& object) { return fresh.existingObjectWithID(object->objectID()); }

    // The same objects are compared by pointer while a test stays in the fixture's context, and by
    // ID once it reads through a fresh one.
    ObjectPtr account, tag, task, alarm, notes, subTask, subAlarm, record;
};

TEST_F(CopyingTest, AShallowCopySharesWhatCanBeSharedAndTakesNothingFromTheOriginal)
{
    // The copy is made in the task's own context and is not in the file until the save below, so
    // the first checks look at unsaved state.
    auto copy = QXCopying::shallowCopyWithZone(*task);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->stringForKey(QStringLiteral("title")), QStringLiteral("Water the plants"));
    EXPECT_EQ(copy->objectForKey(QStringLiteral("calendar")), calendar);
    EXPECT_EQ(copy->objectsForKey(QStringLiteral("tags")), ObjectList{tag});
    // The alarm, the notes and the sub-task can have one owner only: they stay with the original.
    EXPECT_TRUE(copy->objectsForKey(QStringLiteral("alarms")).empty());
    EXPECT_FALSE(copy->objectForKey(QStringLiteral("notesInfo")));
    EXPECT_TRUE(copy->objectsForKey(QStringLiteral("subTasks")).empty());
    EXPECT_TRUE(copy->objectsForKey(QStringLiteral("syncInfo")).empty());
    ASSERT_FALSE(store->saveChanges().isError());

    // A second context on the same coordinator shows what was saved, not what the first context
    // holds in memory. Had the copy taken over the notes, for example, the original's "notesInfo"
    // would no longer name them here.
    ManagedObjectContext fresh(KRCalCalendarStore::existingPersistentStoreCoordinator());
    auto original = saved(fresh, task);
    EXPECT_EQ(idsOf(original->objectsForKey(QStringLiteral("alarms"))), QSet<ObjectID>{alarm->objectID()});
    EXPECT_EQ(original->objectIDForKey(QStringLiteral("notesInfo")), notes->objectID());
    EXPECT_EQ(idsOf(original->objectsForKey(QStringLiteral("subTasks"))), QSet<ObjectID>{subTask->objectID()});
    // Checks the tag from its own side: sharing adds the copy to the tag's tasks without pushing
    // the original out.
    EXPECT_EQ(idsOf(saved(fresh, tag)->objectsForKey(QStringLiteral("tasks"))), (QSet<ObjectID>{task->objectID(), copy->objectID()}));
}

TEST_F(CopyingTest, ADeepCopyOwnsCopiesOfWhatTheOriginalOwnsAndTheOriginalKeepsItsOwn)
{
    // Owned: cascade relationships, followed through to-many members; shared objects and sync
    // records are not owned.
    const QXCopying::ObjectsByID owned = QXCopying::ownedIDs(*task);
    // Only the map's keys are compared. subAlarm is reached through subTask, two steps from the
    // task, while the task itself, the calendar, the tag and the sync record must be absent.
    EXPECT_EQ(QSet<ObjectID>(owned.keyBegin(), owned.keyEnd()),
              (QSet<ObjectID>{alarm->objectID(), notes->objectID(), subTask->objectID(), subAlarm->objectID()}));

    auto copy = QXCopying::deepCopyWithZone(*task);
    ASSERT_TRUE(copy);
    ASSERT_FALSE(store->saveChanges().isError());

    ManagedObjectContext fresh(KRCalCalendarStore::existingPersistentStoreCoordinator());
    auto deep = saved(fresh, copy);
    EXPECT_EQ(deep->objectIDForKey(QStringLiteral("calendar")), calendar->objectID());
    EXPECT_EQ(idsOf(deep->objectsForKey(QStringLiteral("tags"))), QSet<ObjectID>{tag->objectID()});

    const ObjectList alarms = deep->objectsForKey(QStringLiteral("alarms"));
    // Exactly one alarm, with a different ID but the same -600 trigger, means it was duplicated
    // and neither shared nor moved. The size check must be fatal, since the next lines index the
    // list.
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_NE(alarms[0]->objectID(), alarm->objectID());
    EXPECT_EQ(alarms[0]->integerForKey(QStringLiteral("relativeTrigger")), -600);

    auto deepNotes = deep->objectForKey(QStringLiteral("notesInfo"));
    ASSERT_TRUE(deepNotes);
    EXPECT_NE(deepNotes->objectID(), notes->objectID());
    EXPECT_EQ(deepNotes->stringForKey(QStringLiteral("notes")), QStringLiteral("Twice in July"));

    // The copied sub-task hangs under the copy, with a copy of its own alarm.
    const ObjectList subTasks = deep->objectsForKey(QStringLiteral("subTasks"));
    ASSERT_EQ(subTasks.size(), 1u);
    EXPECT_NE(subTasks[0]->objectID(), subTask->objectID());
    EXPECT_EQ(subTasks[0]->stringForKey(QStringLiteral("title")), QStringLiteral("Fill the can"));
    const ObjectList subAlarms = subTasks[0]->objectsForKey(QStringLiteral("alarms"));
    ASSERT_EQ(subAlarms.size(), 1u);
    EXPECT_NE(subAlarms[0]->objectID(), subAlarm->objectID());
    // The two alarms have different triggers on purpose: -60 shows that this one came from the
    // sub-task's alarm and not from the parent's, which has -600.
    EXPECT_EQ(subAlarms[0]->integerForKey(QStringLiteral("relativeTrigger")), -60);

    // The sync record stays the original's alone.
    EXPECT_FALSE(idsOf(deep->objectsForKey(QStringLiteral("syncInfo"))).contains(record->objectID()));
    // The record names a single source object, so a copy that had taken it over would show up here
    // as a changed ID.
    EXPECT_EQ(saved(fresh, record)->objectIDForKey(QStringLiteral("sourceObject")), task->objectID());

    // The sets must match exactly, which catches both an owned object that moved to the copy and a
    // new duplicate attached to the original by mistake.
    auto original = saved(fresh, task);
    EXPECT_EQ(idsOf(original->objectsForKey(QStringLiteral("alarms"))), QSet<ObjectID>{alarm->objectID()});
    EXPECT_EQ(original->objectIDForKey(QStringLiteral("notesInfo")), notes->objectID());
    EXPECT_EQ(idsOf(original->objectsForKey(QStringLiteral("subTasks"))), QSet<ObjectID>{subTask->objectID()});
    EXPECT_EQ(idsOf(saved(fresh, subTask)->objectsForKey(QStringLiteral("alarms"))), QSet<ObjectID>{subAlarm->objectID()});
}

TEST_F(CopyingTest, RepointingReplacesOnlyTheRelatedObjectsTheMapNames)
{
    // shed will be on the task but not in the map, so it must survive; lawn and work are the
    // replacements and are not linked to the task beforehand.
    auto shed = store->insertNewObjectOfType<KRTag>();
    shed->setValue(QStringLiteral("shed"), QStringLiteral("title"));
    auto lawn = store->insertNewObjectOfType<KRTag>();
    lawn->setValue(QStringLiteral("lawn"), QStringLiteral("title"));
    auto work = store->insertNewObjectOfType<KRCalCalendar>();
    task->setObjects({tag, shed}, QStringLiteral("tags"));
    ASSERT_FALSE(store->saveChanges().isError());

    // Each key is the ID of an object now related to the task, and its value is the object to put
    // in its place. With tag mapped to lawn, the tags {tag, shed} become {lawn, shed}; the alarm
    // and the notes have no entry and stay.
    QXCopying::setRelationshipsToObjectsByIDs(*task, {{tag->objectID(), lawn}, {calendar->objectID(), work}});
    // This compares lists, not sets, so lawn must also stand where tag stood, ahead of shed.
    EXPECT_EQ(task->objectsForKey(QStringLiteral("tags")), (ObjectList{lawn, shed}));
    EXPECT_EQ(task->objectForKey(QStringLiteral("calendar")), work);
    EXPECT_EQ(task->objectsForKey(QStringLiteral("alarms")), ObjectList{alarm});
    EXPECT_EQ(task->objectForKey(QStringLiteral("notesInfo")), notes);

    // No field holds these three, so this class's TearDown would not delete them; its save does
    // write the deletion made here.
    store->deleteObjects({shed, lawn, work});
}
