// A "tasks" page applied through the objects and through the task rows into two copies of one
// store leaves every row of every table the same; the rows take only the plain records.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/SeededStoreFile.h"
#include "support/StoreFileRows.h"
#include "support/TestClock.h"
#include "sync/cloud/KROnlineFetchSteps.h"
#include "sync/cloud/KROnlineIncomingMerge.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/KROnlineRecordKinds.h"
#include "sync/cloud/SyncOperationKROnline.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace {

using T = KROnlineObjectTransformer;

constexpr double kBase = 1767268800.0 - 978307200.0; // 2026-01-01 12:00 GMT as a time value

class CloudTaskRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::set(kBase + 3 * 86400.0);
        SyncOperationKROnline::registerEngine({});
        master = dir.filePath(QStringLiteral("master.corvanedata"));
        kr::test::writeSeededStoreFile(master, [this](KRCalCalendarStore& store) { seed(store); });
    }
    void TearDown() override { kr::test::startTestClock(); }

    // Stored tasks "s1".."s12" with this account's records, as the service gave them a day before
    // the page: s1, s6, s10-s12 plain; s2 and s3 with notes; s4 tagged; s5 completed; s6's record
    // flagged for sending; s7 edited here after the service's copy; s8 a subtask of s9; s10 with
    // a timed due date, s11 an all-day one.
    void seed(KRCalCalendarStore& store)
    {
        auto account = store.insertNewObjectOfType<KRSyncAccountCloud>();
        account->setUsername(QStringLiteral("rows@example.com"));
        auto calendar = store.insertNewObjectOfType<KRInternalCalendar>();
        calendar->setTitle(QStringLiteral("Tasks"));
        calendar->setType(KRCalCalendarTypeInternalForSyncAccount);
        account->setDefaultTaskCalendar(calendar);
        auto tag = store.insertNewObjectOfType<KRTag>();
        tag->setTitle(QStringLiteral("errand"));
        ASSERT_FALSE(store.saveChanges().isError());
        store.setSyncAccountsToIgnore({account});
        std::vector<std::shared_ptr<KRCalTask>> tasks;
        for (int i = 1; i <= 12; ++i) {
            auto task = store.insertNewObjectOfType<KRCalTask>();
            task->setTitle(QStringLiteral("Stored %1").arg(i));
            task->setCalendar(calendar);
            if (i == 2)
                task->setNotes(QStringLiteral("kept notes"));
            if (i == 3)
                task->setNotes(QStringLiteral("old notes"));
            if (i == 4)
                task->setObjects({tag}, QStringLiteral("tags"));
            if (i == 5)
                task->setCompletedTime(kBase);
            if (i == 9)
                tasks[7]->setParentTask(task);
            if (i == 10) {
                task->setIsAllDayFlag(false);
                task->setEndTime(kBase + 3600.0);
            }
            if (i == 11)
                task->setEndTime(kBase);
            auto record = account->addSyncInfoForObject(task, KRNeedsSyncClear);
            record->setUid(QStringLiteral("s%1").arg(i));
            if (i == 6)
                record->markNeedsSync();
            record->setLastModified(i == 7 ? kBase + 2 * 86400.0 : kBase);
            tasks.push_back(task);
        }
        ASSERT_FALSE(store.saveChanges().isError());
        accountID = account->objectID();
    }

    static QVariantMap record(const QString& uid, QVariantMap values)
    {
        values.insert(QStringLiteral("uid"), uid);
        values.insert(QStringLiteral("lastUpdated"), T::dateToJson(kBase + 86400.0));
        return values;
    }

    // The pages applied to a fresh copy of the master through one path, each saved; the copy's
    // rows after them, and how many records the rows took.
    QStringList apply(const std::vector<QVariantList>& pages, bool rows, const QString& name, int* taken,
                      const std::function<void(KRCalCalendarStore&, KRSyncAccount&)>& before = {})
    {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(master, path));
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, path);
        {
            KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
            auto account = std::dynamic_pointer_cast<KRSyncAccount>(store.objectWithID(accountID));
            auto op = SyncOperationKROnline::makeForAccount(account, kSyncTypeFullTwoWay, {});
            op->initializeStoreForSync(&store);
            if (before)
                before(store, *account);
            const KROnlineRecordKinds kinds(op->transformer());
            *taken = 0;
            for (const QVariantList& page : pages) {
                KROnlineIncomingMerge merge(op->transformer());
                merge.setWritesTaskRows(rows);
                appliedCounts.push_back(merge.applyPage(page, QStringLiteral("tasks"), QStringLiteral("KRCalTask"),
                                                        kinds.attributeUpdater(QStringLiteral("tasks")), &store, KROnlineFetchSteps::kMaxRecordBytes));
                *taken += merge.pendingTaskRows();
                merge.savePage(&store, false);
                EXPECT_FALSE(store.managedObjectContext()->hasChanges());
            }
            op->initializeStoreForSync(nullptr);
        }
        psc->removePersistentStore();
        return testsupport::storeFileRows(path).filter(QRegularExpression(QStringLiteral("^(?!Z_METADATA\\|)")));
    }

    QTemporaryDir dir;
    QString master;
    objectstore::ObjectID accountID;
    std::vector<int> appliedCounts;
};

TEST_F(CloudTaskRowsTest, RowsMatchTheObjectSave)
{
    const QString title = QStringLiteral("title");
    const QString note = QStringLiteral("note");
    const QString due = QStringLiteral("dueDate");
    const QString dueHasTime = QStringLiteral("dueDateHasTime");
    const QString start = QStringLiteral("startDate");
    const QString startHasTime = QStringLiteral("startDateHasTime");
    const QString day = T::dateToJson(kBase + 5 * 86400.0);
    // Records the rows leave to the objects come first, so that both paths hand out new keys in
    // the same order: replaced notes, a cleared tag list, an uncompleted task, an older copy than
    // the local edit, a subtask and its parent, a uid twice, a new parent and its new child, a
    // key the rows don't read.
    const QVariantList page{
        record(QStringLiteral("s3"), {{title, QStringLiteral("Notes replaced")}, {note, QStringLiteral("new notes")}}),
        record(QStringLiteral("s4"), {{title, QStringLiteral("Tags cleared")}}),
        record(QStringLiteral("s5"), {{title, QStringLiteral("Open again")}}),
        record(QStringLiteral("s7"), {{title, QStringLiteral("Older than the local edit")}}),
        record(QStringLiteral("s8"), {{title, QStringLiteral("Loses its parent")}}),
        record(QStringLiteral("s9"), {{title, QStringLiteral("Loses its subtask")}}),
        record(QStringLiteral("d1"), {{title, QStringLiteral("Twice, first")}}),
        record(QStringLiteral("d1"), {{title, QStringLiteral("Twice, second")}}),
        record(QStringLiteral("n1"), {{title, QStringLiteral("New parent")}}),
        record(QStringLiteral("n2"), {{title, QStringLiteral("Its child")}, {QStringLiteral("parent"), QStringLiteral("n1")}}),
        record(QStringLiteral("n3"), {{title, QStringLiteral("Sequenced")}, {QStringLiteral("seq"), QStringLiteral("7")}}),
        // The rows': changed tasks (a new note and a timed due date, notes kept with an all-day
        // due date, a flagged record, a timed due date dropped, an all-day one made timed, a title
        // alone), new tasks (plain with notes, HTML notes and a creation date, no
        // title, a timed start, an all-day start).
        record(QStringLiteral("s1"), {{title, QStringLiteral("Changed")}, {note, QStringLiteral("first\r\nsecond")}, {dueHasTime, QStringLiteral("1")},
                                      {due, T::dateToJson(kBase + 7200.0)}, {QStringLiteral("priority"), QStringLiteral("5")}}),
        record(QStringLiteral("s2"), {{title, QStringLiteral("Notes kept")}, {note, QStringLiteral("kept notes")}, {due, day}}),
        record(QStringLiteral("s6"), {{title, QStringLiteral("Flag settled")}, {QStringLiteral("flagged"), QStringLiteral("1")}}),
        record(QStringLiteral("s10"), {{title, QStringLiteral("Stored 10")}}),
        record(QStringLiteral("s11"), {{title, QStringLiteral("Stored 11")}, {dueHasTime, QStringLiteral("1")}, {due, T::dateToJson(kBase)}}),
        record(QStringLiteral("s12"), {{title, QStringLiteral("Stored 12")}}),
        record(QStringLiteral("n4"), {{title, QStringLiteral("New")}, {note, QStringLiteral("a\nb")}, {due, day}}),
        record(QStringLiteral("n5"), {{title, QStringLiteral("HTML")}, {note, QStringLiteral("<b>bold</b>")},
                                      {QStringLiteral("createdDate"), T::dateToJson(kBase - 86400.0)}}),
        record(QStringLiteral("n6"), {{QStringLiteral("priority"), QStringLiteral("1")}}),
        record(QStringLiteral("n7"), {{title, QStringLiteral("Starts at a time")}, {startHasTime, QStringLiteral("1")}, {start, T::dateToJson(kBase + 600.0)},
                                      {dueHasTime, QStringLiteral("1")}, {due, T::dateToJson(kBase + 4000.0)}}),
        record(QStringLiteral("n8"), {{title, QStringLiteral("Starts on a day")}, {start, day}}),
    };
    int viaObjectsTaken = 0, viaRowsTaken = 0;
    const QStringList viaObjects = apply({page}, false, QStringLiteral("objects.corvanedata"), &viaObjectsTaken);
    const QStringList viaRows = apply({page}, true, QStringLiteral("rows.corvanedata"), &viaRowsTaken);
    EXPECT_EQ(viaObjectsTaken, 0);
    EXPECT_EQ(viaRowsTaken, 11); // s1, s2, s6, s10-s12, n4-n8
    ASSERT_EQ(appliedCounts.size(), 2u);
    EXPECT_EQ(appliedCounts[0], appliedCounts[1]);
    ASSERT_FALSE(viaObjects.isEmpty());
    EXPECT_EQ(viaRows.join('\n').toStdString(), viaObjects.join('\n').toStdString());
}

// The same page again, a moment later on the service: the tasks hold its values already, so only
// their records take the new time (task rows keep their versions), as through the objects.
TEST_F(CloudTaskRowsTest, APageAgainChangesOnlyTheRecords)
{
    QVariantList page{
        record(QStringLiteral("s1"), {{QStringLiteral("title"), QStringLiteral("Changed")}, {QStringLiteral("note"), QStringLiteral("x")}}),
        record(QStringLiteral("n1"), {{QStringLiteral("title"), QStringLiteral("New")}, {QStringLiteral("dueDate"), T::dateToJson(kBase)}}),
    };
    QVariantList again = page;
    for (QVariant& r : again) {
        QVariantMap json = r.toMap();
        json.insert(QStringLiteral("lastUpdated"), T::dateToJson(kBase + 90000.0));
        r = json;
    }
    int viaObjectsTaken = 0, viaRowsTaken = 0;
    const QStringList viaObjects = apply({page, page, again}, false, QStringLiteral("objects.corvanedata"), &viaObjectsTaken);
    const QStringList viaRows = apply({page, page, again}, true, QStringLiteral("rows.corvanedata"), &viaRowsTaken);
    EXPECT_EQ(viaRowsTaken, 6);
    ASSERT_FALSE(viaObjects.isEmpty());
    EXPECT_EQ(viaRows.join('\n').toStdString(), viaObjects.join('\n').toStdString());
}

// A record made and not saved yet (a placeholder of the run) is the page's uid: the objects find
// it, so the rows take nothing from that page.
TEST_F(CloudTaskRowsTest, UnsavedRecordsKeepThePageOnTheObjects)
{
    const auto placeholder = [](KRCalCalendarStore& store, KRSyncAccount& account) {
        auto task = store.insertNewObjectOfType<KRCalTask>();
        task->setTitle(QStringLiteral("Placeholder"));
        task->setCalendar(account.defaultTaskCalendar());
        account.addSyncInfoForObject(task, KRNeedsSyncClear)->setUid(QStringLiteral("p1"));
    };
    const QVariantList page{record(QStringLiteral("p1"), {{QStringLiteral("title"), QStringLiteral("Its own copy")}}),
                            record(QStringLiteral("n1"), {{QStringLiteral("title"), QStringLiteral("New")}})};
    int viaObjectsTaken = 0, viaRowsTaken = 0;
    const QStringList viaObjects = apply({page}, false, QStringLiteral("objects.corvanedata"), &viaObjectsTaken, placeholder);
    const QStringList viaRows = apply({page}, true, QStringLiteral("rows.corvanedata"), &viaRowsTaken, placeholder);
    EXPECT_EQ(viaRowsTaken, 0);
    ASSERT_FALSE(viaObjects.isEmpty());
    EXPECT_EQ(viaRows.join('\n').toStdString(), viaObjects.join('\n').toStdString());
}

} // namespace
