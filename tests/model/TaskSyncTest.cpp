// Task sync records across calendar moves and deletions, reminder-backed tasks, and the
// reminder mapping logic.
#include "TaskFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRCalTaskBusinessLogic.h"
#include "model/KRReminderBridge.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"

class TaskSyncFixture : public TaskFixture {
protected:
    void SetUp() override
    {
        TaskFixture::SetUp();
        m_cloud = insert<KRSyncAccountCloud>();
        m_otherCloud = insert<KRSyncAccountCloud>();
        m_synced = insert<KRCalCalendar>();
        m_synced->setTitle(QStringLiteral("Synced"));
        // Two accounts on one calendar, so that a task in it gets two sync records and a test can
        // tell one record handled from all handled.
        m_synced->addObject(m_cloud, QStringLiteral("syncAccounts"));
        m_synced->addObject(m_otherCloud, QStringLiteral("syncAccounts"));
        save();
    }
    void TearDown() override
    {
        // The hooks are static and outlive the test, and handlers set by a test refer to its local
        // counters, which are gone by now. They are cleared before the base teardown runs.
        EventKitController::setAuthorizationStatusProvider({});
        EventKitController::setReminderHandlers({}, {});
        krmodel::setSettingValue(QStringLiteral("KREKReminderSupportOn"), QVariant());
        // These members hold objects of the store, so they are let go before the base class tears
        // down.
        m_cloud.reset();
        m_otherCloud.reset();
        m_synced.reset();
        TaskFixture::TearDown();
    }
    std::shared_ptr<KRSyncAccountCloud> m_cloud, m_otherCloud;
    std::shared_ptr<KRCalCalendar> m_synced;
};

TEST_F(TaskSyncFixture, RecordsFollowSavesMovesAndDeletions)
{
    auto task = newTask(QStringLiteral("Synced task"));
    task->setCalendar(m_synced);
    save();
    auto records = krmodel::syncInfoOf(task.get());
    ASSERT_EQ(records.size(), 2u);
    // Cleared and saved first, so that a mark seen later can come only from the change under test.
    for (auto& r : records)
        r->setNeedsSync(false);
    save();
    // Only an ignored field changed: nothing to sync.
    task->setValue(QStringLiteral("x"), QStringLiteral("iconString"));
    save();
    for (auto& r : krmodel::syncInfoOf(task.get()))
        EXPECT_FALSE(r->needsSync());
    task->setTitle(QStringLiteral("Renamed"));
    save();
    for (auto& r : krmodel::syncInfoOf(task.get()))
        EXPECT_TRUE(r->needsSync());

    // Moving to a calendar without accounts leaves a tombstone for each old account, no records.
    task->setCalendar(m_calendar);
    save();
    EXPECT_EQ(m_store->fetchObjects<KRDeletedItem>().size(), 2u);
    EXPECT_EQ(krmodel::syncInfoOf(task.get()).size(), 0u);

    // Deleting through a store that ignores one account leaves a tombstone for the other only.
    auto second = newTask(QStringLiteral("Second"));
    second->setCalendar(m_synced);
    save();
    // Counts the two tombstones the move has left, so that the deletion below is judged by what it
    // adds.
    const size_t before = m_store->fetchObjects<KRDeletedItem>().size();
    auto syncStore = freshStore();
    syncStore->setSyncAccountsToIgnoreObjectIds({m_cloud->objectID()});
    // An object belongs to the store it was fetched from, so the task is fetched again through
    // syncStore before it is deleted there. That store ignores m_cloud, which leaves one new
    // tombstone, for m_otherCloud.
    syncStore->deleteObject(refetch<KRCalTask>(*second, syncStore.get()));
    save(syncStore.get());
    EXPECT_EQ(syncStore->fetchObjects<KRDeletedItem>().size(), before + 1);
}

// The save's hook pass runs a changed task's hook once and marks each record once, even when
// the hook itself adds changes, and stores the caches the hook keeps, asked key by key.
TEST_F(TaskSyncFixture, AChangedTaskIsMarkedOnceAndKeepsItsCaches)
{
    auto task = newTask(QStringLiteral("Synced task"));
    task->setCalendar(m_synced);
    save();
    for (auto& r : krmodel::syncInfoOf(task.get()))
        r->setNeedsSync(false);
    save();

    // A record found already marked during a sync is remembered: a second marking in the same
    // save would remember a record that was clear before it.
    m_store->setSyncControllerIsSynching(true);
    task->setTitle(QStringLiteral("Renamed"));
    auto alarm = m_store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setRelativeTrigger(600);
    task->addObject(alarm, QStringLiteral("alarms"));
    // A second change to the same field, after an alarm was added: several changes to one task
    // that the single save below has to treat as one.
    task->setTitle(QStringLiteral("Renamed again"));
    save();
    m_store->setSyncControllerIsSynching(false);
    const auto records = krmodel::syncInfoOf(task.get());
    ASSERT_EQ(records.size(), 2u);
    for (auto& r : records) {
        EXPECT_TRUE(r->needsSync());
        EXPECT_FALSE(platform::isNoDate(r->lastModified()));
        // needsSync shows that the record was marked, and its absence from the remembered IDs
        // shows that this happened once.
        EXPECT_FALSE(m_store->rememberedSyncInfoIDs().contains(r->objectID()));
    }
    // Read through a second store, so the values must have reached the file. The test itself sets
    // neither alarmCountInternal nor the alarm's sequence; both come from the save.
    auto back = rereadTask(*task);
    EXPECT_EQ(back->title(), QStringLiteral("Renamed again"));
    EXPECT_EQ(back->integerForKey(QStringLiteral("alarmCountInternal")), 1);
    ASSERT_EQ(back->alarms().size(), 1u);
    EXPECT_EQ(back->alarms().front()->integerForKey(QStringLiteral("sequence")), 0);
}

// Fault mended: only the first sync record of a task or note was looked at, so leaving a
// calendar of two accounts could keep the other account's record and send it no deletion.
TEST_F(TaskSyncFixture, AMoveLooksAtEverySyncRecordOfTasksAndNotes)
{
    // One item will lose the Toodledo account and the other the cloud account. Whichever record
    // comes first, one of the two items leaves the account of the other record, so looking at the
    // first alone cannot pass.
    auto toodledo = insert<KRSyncAccountToodledo>();
    auto shared = insert<KRCalCalendar>();
    shared->addObject(m_cloud, QStringLiteral("syncAccounts"));
    shared->addObject(toodledo, QStringLiteral("syncAccounts"));
    auto cloudOnly = insert<KRCalCalendar>();
    cloudOnly->addObject(m_cloud, QStringLiteral("syncAccounts"));
    auto toodledoOnly = insert<KRCalCalendar>();
    toodledoOnly->addObject(toodledo, QStringLiteral("syncAccounts"));
    save();
    // Makers rather than ready objects, so that each kind gets two new items inside the loop and
    // goes through the same steps by way of the common base type.
    const std::vector<std::pair<const char*, std::function<std::shared_ptr<KRCalStoreObject>()>>> kinds{
        {"task", [&] { return newTask(QStringLiteral("Task")); }},
        {"note", [&] { return insert<KRCalNote>(); }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        auto toCloud = make();
        auto toToodledo = make();
        for (auto& item : {toCloud, toToodledo})
            item->setValue(objectVariant(shared), QStringLiteral("calendar"));
        save();
        m_store->syncInfoForItem(toCloud, toodledo)->setUid(QStringLiteral("td-1"));
        m_store->syncInfoForItem(toToodledo, toodledo)->setUid(QStringLiteral("td-2"));
        // Kept as pointers to show that the move leaves the same record in place; a new record for
        // the same account would not compare equal.
        const auto keptCloud = m_store->syncInfoForItem(toCloud, m_cloud);
        const auto keptToodledo = m_store->syncInfoForItem(toToodledo, toodledo);
        // Read before the move, because the record is gone afterwards and its uid is needed for
        // the expected tombstone.
        const QString leavingCloudUid = m_store->syncInfoForItem(toToodledo, m_cloud)->uid();
        save();
        // Tombstones from earlier saves, such as those of the task round when the notes follow,
        // would otherwise be counted below. Their deletion is written by the same save as the
        // moves.
        for (auto& t : m_store->fetchObjects<KRDeletedItem>())
            m_store->deleteObject(t);

        toCloud->setValue(objectVariant(cloudOnly), QStringLiteral("calendar"));
        toToodledo->setValue(objectVariant(toodledoOnly), QStringLiteral("calendar"));
        save();
        EXPECT_EQ(m_store->syncInfoForItem(toCloud, m_cloud), keptCloud);
        EXPECT_FALSE(m_store->syncInfoForItem(toCloud, toodledo));
        EXPECT_EQ(m_store->syncInfoForItem(toToodledo, toodledo), keptToodledo);
        EXPECT_FALSE(m_store->syncInfoForItem(toToodledo, m_cloud));
        QStringList written;
        for (auto& t : m_store->fetchObjects<KRDeletedItem>())
            written << t->uid() + QLatin1Char('@') + t->storageUID();
        // The fetch asks for no order, so both lists are sorted before they are compared.
        written.sort();
        QStringList expected{QStringLiteral("td-1@-/-"), leavingCloudUid + QStringLiteral("@-/-")};
        expected.sort();
        EXPECT_EQ(written, expected);
    }
}

TEST_F(TaskSyncFixture, ReminderModeMakesReminderBackedTasks)
{
    EventKitController::setAuthorizationStatusProvider([](int type) { return type == 1 ? 3 : 0; });
    krmodel::setSettingValue(QStringLiteral("KREKReminderSupportOn"), true);
    krmodel::setSettingValue(QStringLiteral("KRDefaultTaskCalendarID_URL"), QStringLiteral("reminders://"));
    krmodel::setSettingValue(QStringLiteral("KRTaskDefaultStartDate2"), 0);
    auto tag = insert<KRTag>();
    save();
    // The setting holds the tag's URI, hence the save before it. With a default tag in place, the
    // empty tag list below shows that a reminder-backed task does not take it.
    krmodel::setSettingValue(QStringLiteral("KRDefaultTagsTasks"), QVariantList{tag->uriRepresentation().toString()});
    int updates = 0, deletions = 0;
    EventKitController::setReminderHandlers([&](KRCalTask*) { ++updates; }, [&](KRCalTask*) { ++deletions; });

    auto task = KRCalTask::taskWithDefaults();
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isEKReminder());
    EXPECT_TRUE(task->tags().empty());
    // With the start date setting at 0, the start falls on the beginning of the due day in the
    // default time zone.
    EXPECT_EQ(task->startTime(), startOfDayForTime(defaultTimeZone(), task->dueTime()));
    ASSERT_TRUE(task->calendar());
    EXPECT_TRUE(task->calendar()->isObjectIDEqualTo(KRCalCalendar::KRBuiltInReminderCalendarUsingStore(m_store.get()).get()));
    EXPECT_TRUE(task->syncAccountsToCreateRecordsForOnInsert().empty());
    save();
    // One save of the new task calls the update handler once. The calendar gives no accounts, so
    // no sync records appear either.
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(krmodel::syncInfoOf(task.get()).empty());

    // No longer reminder-backed: its system reminder goes at the next save.
    task->setIsEKReminder(false);
    save();
    EXPECT_EQ(deletions, 1);
}

TEST(TaskReminderLogic, PriorityScaleAndDateComponents)
{
    // Reminder priorities 1 to 4 become 5, 5 becomes 10 and 6 to 9 become 15. The table tests the
    // ends of these ranges; 0 and values outside the scale, here 10 and -1, give 0.
    const std::pair<qint64, qint64> priorities[] = {{0, 0}, {1, 5}, {4, 5}, {5, 10}, {6, 15}, {9, 15}, {10, 0}, {-1, 0}};
    for (auto [reminder, task] : priorities)
        EXPECT_EQ(KRCalTaskBusinessLogic::KRCalPriorityForEKPriority(reminder), task) << reminder;
    KRReminderDateComponents c;
    c.hour = 17;
    c.minute = 30;
    EXPECT_TRUE(KRCalTaskBusinessLogic::componentsHaveTime(c));
    // Midnight counts as no time, so a reminder set for exactly 0:00 reads as a date alone, just
    // like one whose hour is missing.
    c.hour = 0;
    c.minute = 0;
    EXPECT_FALSE(KRCalTaskBusinessLogic::componentsHaveTime(c));
    c.hour.reset();
    EXPECT_FALSE(KRCalTaskBusinessLogic::componentsHaveTime(c));
}

TEST_F(TaskSyncFixture, ReminderSideCacheMovesToTheLastingKey)
{
    auto task = newTask(QStringLiteral("Reminder"));
    task->setValue(QStringLiteral("ext-7"), QStringLiteral("externalIdentifier"));
    krmodel::setEventKitExtraData(QStringLiteral("item-7"), QVariantMap{{QStringLiteral("icon"), QStringLiteral("star")}});
    KRCalTaskBusinessLogic* logic = task->businessLogic();
    // The lookup finds the data under the item key and moves it: the old entry is gone afterwards,
    // and the data lives on under the external identifier, "ext-7".
    EXPECT_EQ(logic->extraDictionaryValueForKey(QStringLiteral("icon"), QStringLiteral("item-7")).toString(), QStringLiteral("star"));
    EXPECT_FALSE(krmodel::eventKitExtraData(QStringLiteral("item-7")).isValid());
    // Writing a null string takes the icon out but leaves the entry for "ext-7" in place, as the
    // next two checks show.
    logic->setExtraDictionaryValue(QString(), QStringLiteral("icon"));
    EXPECT_TRUE(krmodel::eventKitExtraData(QStringLiteral("ext-7")).isValid());
    EXPECT_FALSE(logic->extraDictionaryValueForKey(QStringLiteral("icon"), QString()).isValid());

    KRReminderDateComponents due;
    due.year = 2026;
    due.month = 3;
    due.day = 12;
    // Components without an hour give a due date without a time, stored as the last second of that
    // day: March 12 becomes 23:59:59.
    logic->setDueDateInfo(due);
    EXPECT_FALSE(task->dueDateIncludesTime());
    EXPECT_EQ(task->dueTime(), local(2026, 3, 12, 23, 59, 59));
    logic->setStartDateInfo(std::nullopt);
    EXPECT_EQ(task->startTime(), platform::noDateTime);
    // The side data is kept under a key outside the task, so it is removed by hand and cannot
    // reach a later test.
    krmodel::setEventKitExtraData(QStringLiteral("ext-7"), QVariant());
}
