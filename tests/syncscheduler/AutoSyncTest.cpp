// Uploads after store changes: the quiet period, the classes that count, the accounts concerned,
// the retries while a sync runs or sync is suspended, the ignore list and cloud preferences.
#include "SchedulerFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "common/caches/KRCache.h"
#include "model/KRProject.h"
#include "platform/notifications/NotificationCenter.h"

#include <sqlite3.h>

// Saves edits to synced tasks and watches what the controller makes of them: the set of collected
// IDs, the timer, and the runs that RecordingEngine writes down instead of syncing. Most cases
// begin with syncedTask, which leaves a task with an up-to-date record and nothing collected, so
// what follows stems from the case's own edit. From there a save collects the ID and arms the
// timer, and when that fires the accounts whose records need a sync upload. Times run at a tenth
// of their real length, so 4 s become 400 ms.
class AutoSync : public SchedulerFixture {
protected:
    // A synced calendar of the account holding one task whose record is up to date.
    std::shared_ptr<KRCalTask> syncedTask(const std::shared_ptr<KRSyncAccount>& a, const QString& title)
    {
        auto c = calendar(title + QStringLiteral(" list"));
        c->addObject(a, QStringLiteral("syncAccounts"));
        auto t = insert<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(c);
        save();
        // Saving may already have made a record for the task. If so it is marked as up to date,
        // and if not a clear one is added below, so either way the task ends with a record that
        // needs no sync.
        for (const auto& record : t->objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo")))
            record->setNeedsSync(false);
        if (t->objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo")).empty())
            a->addSyncInfoForObject(t, KRNeedsSyncClear);
        save();
        turn(); // the inserts' own collection passes
        // Has to follow the turn of the event loop: a collection still waiting there would
        // otherwise arm the timer again after it was cleared.
        controller->voidAutoSync();
        return t;
    }
    void edit(const std::shared_ptr<KRCalTask>& t, const QString& title)
    {
        t->setTitle(title);
        save();
    }
    size_t uploads() const
    {
        // Counts upload-only runs, including those a test starts by hand; full syncs are left out.
        size_t n = 0;
        for (const auto& r : RecordingEngine::recorded())
            n += r.type == kSyncTypeUploadOnly ? 1 : 0;
        return n;
    }
};

TEST_F(AutoSync, ThreeSavesHalfASecondApartGiveOneUploadAfterTheQuietPeriod)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 1.0);
    auto t = syncedTask(a, QStringLiteral("Buy milk"));
    for (int i = 0; i < 3; ++i) {
        edit(t, QStringLiteral("Buy milk %1").arg(i));
        EXPECT_TRUE(controller->autoSyncTimerIsArmed());
        // Three rounds take about 150 ms in all, and the last edit is then some 50 ms old, still
        // within the quiet period.
        turn(50); // 0.5 s at this test's scale
    }
    EXPECT_TRUE(RecordingEngine::recorded().empty()) << "each save restarts the quiet period";
    EXPECT_EQ(controller->notificationSet().size(), 1) << "one task, one ID";
    ASSERT_TRUE(spinUntil([this] { return uploads() == 1; }));
    ASSERT_TRUE(waitIdle());
    // Leaves time for a second upload to show itself, should one of the earlier saves have kept a
    // timer of its own.
    turn(500);
    EXPECT_EQ(RecordingEngine::recorded().size(), 1u);
    EXPECT_EQ(RecordingEngine::recorded()[0].account, QStringLiteral("Cloud"));
    EXPECT_TRUE(controller->notificationSet().isEmpty());
}

TEST_F(AutoSync, ChangesOutsideTheSyncedClassesAreNotCollected)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 1.0);
    syncedTask(a, QStringLiteral("Anything"));
    auto inbox = store->fetchObjects<KRInternalProject>();
    auto internal = store->fetchObjects<KRInternalCalendar>();
    // At least one of the two lists must hold something, or the loops below would change nothing
    // and the test would pass without testing.
    ASSERT_FALSE(inbox.empty() && internal.empty());
    for (auto& p : inbox)
        p->setValue(QStringLiteral("Inbox renamed"), QStringLiteral("title"));
    for (auto& c : internal)
        c->setTitle(c->title() + QStringLiteral(" renamed"));
    save();
    EXPECT_TRUE(controller->notificationSet().isEmpty());
}

TEST_F(AutoSync, OnlyAccountsWithAutomaticSyncWhoseRecordsNeedSyncUpload)
{
    auto on = account<KRSyncAccountCloud>(QStringLiteral("On"), 1.0);
    auto off = account<KRSyncAccountToodledo>(QStringLiteral("Off"), 1.0);
    off->setAutomaticSyncEnabled(false);
    save();
    auto offTask = syncedTask(off, QStringLiteral("Off task"));
    edit(offTask, QStringLiteral("Off task, edited"));
    // The other account has automatic sync on, so the edit is collected. The set still has to
    // empty once the quiet period is over, though no account uploads.
    ASSERT_TRUE(spinUntil([this] { return controller->notificationSet().isEmpty(); }));
    turn(300);
    EXPECT_EQ(uploads(), 0u) << "the only record belongs to an account without automatic sync";

    // With automatic sync off for every account nothing is even collected.
    on->setAutomaticSyncEnabled(false);
    save();
    edit(offTask, QStringLiteral("Off task, again"));
    EXPECT_TRUE(controller->notificationSet().isEmpty());
    EXPECT_FALSE(controller->autoSyncTimerIsArmed());
}

TEST_F(AutoSync, ChangeSavedWhileASyncRunsIsUploadedAfterIt)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 1.0);
    auto t = syncedTask(a, QStringLiteral("Report"));
    RecordingEngine::hold = true;
    controller->syncAccount(a, KRSyncOptionUploadOnly);
    // The edit must fall in the middle of a run, so the test waits for the engine to start before
    // it saves.
    ASSERT_TRUE(spinUntil([] { return RecordingEngine::recorded().size() == 1; }));
    edit(t, QStringLiteral("Report, final"));
    turn(1000); // two and a half retries at this scale
    EXPECT_EQ(RecordingEngine::recorded().size(), 1u) << "nothing starts while the upload runs";
    RecordingEngine::release();
    // The upload started by hand is the first of the two, and the one for the edit made meanwhile
    // is the second.
    ASSERT_TRUE(spinUntil([this] { return uploads() == 2; }, 3000));
    ASSERT_TRUE(waitIdle());
}

TEST_F(AutoSync, SuspendedSyncKeepsTheChangesAndRetries)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 1.0);
    auto t = syncedTask(a, QStringLiteral("Call"));
    controller->setSuspended(true);
    edit(t, QStringLiteral("Call back"));
    // At this scale 600 ms stand for 6 s, long enough for the quiet period to end and a 4 s retry
    // to find sync still suspended.
    turn(600);
    EXPECT_EQ(uploads(), 0u);
    EXPECT_EQ(controller->notificationSet().size(), 1);
    EXPECT_TRUE(controller->autoSyncTimerIsArmed()) << "re-armed every 4 s";
    controller->setSuspended(false);
    // The limit leaves room for the retry that is already armed, which may have most of its 400 ms
    // to go.
    ASSERT_TRUE(spinUntil([this] { return uploads() == 1; }, 3000));
}

TEST_F(AutoSync, IgnoredObjectCountsOnceWhenPopped)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 1.0);
    auto t = syncedTask(a, QStringLiteral("Draft"));
    controller->pushIgnoreObjectIDForAutosync(t->objectID());
    controller->pushIgnoreObjectIDForAutosync(t->objectID());
    edit(t, QStringLiteral("Draft 1"));
    edit(t, QStringLiteral("Draft 2"));
    turn(400);
    EXPECT_TRUE(controller->notificationSet().isEmpty());
    EXPECT_EQ(uploads(), 0u);
    controller->popIgnoreObjectIDForAutosync(t->objectID()); // one pop undoes both pushes
    // The edits held back are handed over by the pop: two saves of one task come out as one ID.
    EXPECT_EQ(controller->notificationSet().size(), 1);
    ASSERT_TRUE(spinUntil([this] { return uploads() == 1; }));
    ASSERT_TRUE(waitIdle());
    turn(300);
    EXPECT_EQ(uploads(), 1u);
}

TEST_F(AutoSync, CloudPreferenceChangeUploadsToSignedInCloudAccountsAtOnce)
{
    auto cloud = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 1.0);
    cloud->setAutomaticSyncEnabled(false); // not looked at here
    account<KRSyncAccountToodledo>(QStringLiteral("Toodledo"), 1.0);
    auto signedOut = account<KRSyncAccountCloud>(QStringLiteral("Signed out"), 1.0);
    // A cloud account without a password counts as signed out, so it has to be passed over.
    signedOut->setPassword(QString());
    save();
    platform::NotificationCenter::defaultCenter().post(KRSettingToBeSyncedByCloud, nullptr, {});
    // No quiet period is waited for: the upload must already be under way or queued when the post
    // returns.
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(RecordingEngine::recorded().size(), 1u);
    EXPECT_EQ(RecordingEngine::recorded()[0].account, QStringLiteral("Cloud"));
    EXPECT_EQ(RecordingEngine::recorded()[0].type, kSyncTypeUploadOnly);
}

// A record deleted by another thread's save that this store hasn't merged yet reads as a fault
// whose row is gone: the collection skips it instead of throwing out of the event loop.
TEST_F(AutoSync, ARecordDeletedByAnUnmergedSaveIsSkipped)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 1.0);
    auto t = syncedTask(a, QStringLiteral("Gone record"));
    const auto records = t->objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo"));
    ASSERT_EQ(records.size(), 1u);
    edit(t, QStringLiteral("Gone record, edited"));
    // The row has to vanish between the save and the timer firing, so the timer must still be
    // pending here.
    ASSERT_TRUE(controller->autoSyncTimerIsArmed());

    // The row goes behind the store's back, and the store's copy of the record becomes a fault.
    sqlite3* db = nullptr;
    // A second connection straight to the file, so the store's context hears nothing of the
    // deletion.
    ASSERT_EQ(sqlite3_open_v2(KRCalCalendarStore::coreDataStoreURL().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    auto exec = [db](const QByteArray& sql) { return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr); };
    sqlite3_stmt* tables = nullptr;
    // Finds the records' table by its column instead of by a fixed name. If none matches, the name
    // stays empty and the DELETE below fails as bad SQL, which its assertion reports.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%ZNEEDSSYNC%'", -1, &tables, nullptr), SQLITE_OK);
    QByteArray table;
    // The text belongs to the statement, so it is copied into the byte array before the statement
    // is finalized.
    if (sqlite3_step(tables) == SQLITE_ROW)
        table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
    sqlite3_finalize(tables);
    const QByteArray where = " WHERE Z_PK = " + QByteArray::number(records[0]->objectID().primaryKey());
    ASSERT_EQ(exec("DELETE FROM " + table + where), SQLITE_OK);
    // A DELETE that matches no row also returns SQLITE_OK, so the count is what proves the record
    // is gone.
    ASSERT_EQ(sqlite3_changes(db), 1);
    // Comes after the delete, so the next read of the record has to go to the row that no longer
    // exists.
    store->managedObjectContext()->refreshObject(records[0], false);

    ASSERT_TRUE(spinUntil([this] { return controller->notificationSet().isEmpty(); }));
    turn(300);
    EXPECT_EQ(uploads(), 0u) << "the task's only record is gone";

    sqlite3_close(db);
    store->managedObjectContext()->reset(); // the fixture's wipe reads the file afresh
}

// A deleted item carries no record: its own account is the one to upload the deletion.
TEST_F(AutoSync, DeletingASyncedTaskUploadsItsDeletion)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 1.0);
    auto t = syncedTask(a, QStringLiteral("Old chore"));
    store->deleteObject(t);
    save();
    // The upload below depends on this item, since the task and its record are no longer there to
    // point to an account.
    ASSERT_FALSE(store->fetchObjects<KRDeletedItem>().empty()) << "the deletion left a deleted item";
    ASSERT_TRUE(spinUntil([this] { return uploads() == 1; }));
    EXPECT_EQ(RecordingEngine::recorded()[0].account, QStringLiteral("Cloud"));
    ASSERT_TRUE(waitIdle());
}
