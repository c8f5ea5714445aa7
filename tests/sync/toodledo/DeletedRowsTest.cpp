// Tasks Toodledo reports deleted, applied through the objects and through the rows into two
// copies of one store, leave every row of every table the same and take back the same scheduled
// notifications.
#include "StoreCopyRows.h"
#include "ToodledoFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRModel.h"
#include "model/KRTag.h"
#include "sync/toodledo/ToodledoObjectTransformer.h"
#include "support/SeededStoreFile.h"

#include <QFile>

namespace toodledo_test {
namespace {

constexpr double kDeletionBase = 1767268800.0; // 2026-01-01 12:00 GMT
constexpr double kDeletionDay = 86400.0;

struct Applied {
    QStringList rows;
    QStringList unscheduled; // identifiers of the notifications taken back, sorted
    bool unsaved = false;    // the deletions left changes for the objects' save
};

// One store file made once: tasks of the Toodledo account, some also synced by a second account.
class DeletedRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::set(kDeletionBase);
        SyncOperationToodledo::registerEngine({}); // nothing here queues an operation of its own
        KRAlarmNotification::setNotificationRemover([this](const QVariant& n) { m_unscheduled << n.toMap().value(QStringLiteral("identifier")).toString(); });
        master = dir.filePath(QStringLiteral("master.corvanedata"));
        kr::test::writeSeededStoreFile(master, [this](KRCalCalendarStore& store) { seed(store); });
    }
    void TearDown() override
    {
        KRAlarmNotification::setNotificationRemover({});
        platform::Clock::useSystemTime();
    }

    void seed(KRCalCalendarStore& store)
    {
        auto account = store.insertNewObjectOfType<KRSyncAccountToodledo>();
        account->setTitle(QStringLiteral("Toodledo"));
        account->setValue(true, QStringLiteral("syncAlarms"));
        KRSyncAccountSetup::addDefaultTaskCalendar(*account);
        auto other = store.insertNewObjectOfType<KRSyncAccountCloud>();
        other->setTitle(QStringLiteral("Cloud"));
        auto errands = store.insertNewObjectOfType<KRProject>();
        errands->setTitle(QStringLiteral("Errands"));
        auto steps = store.insertNewObjectOfType<KRProject>();
        steps->setTitle(QStringLiteral("Steps"));
        steps->setType(1);
        auto home = KRTag::tagNamed(QStringLiteral("home"), true, &store);
        ASSERT_FALSE(store.saveChanges().isError());
        auto calendar = account->defaultTaskCalendar();

        std::map<int, std::shared_ptr<KRCalTask>> t;
        for (int i = 1; i <= 17; ++i) {
            auto task = store.insertNewObjectOfType<KRCalTask>();
            task->setTitle(QStringLiteral("Task %1").arg(i));
            task->setCalendar(calendar);
            task->setProject(errands);
            account->addSyncInfoForObject(task, KRNeedsSyncClear)->setUid(QString::number(i));
            t[i] = task;
        }
        const auto alarm = [&](const std::shared_ptr<KRCalTask>& task, qint64 before) {
            auto a = store.insertNewObjectOfType<KRCalAlarm>();
            a->setRelativeTrigger(before);
            a->setObject(task, QStringLiteral("task"));
            return a;
        };
        const auto rule = [&](std::initializer_list<int> users) {
            auto r = store.insertNewObjectOfType<KRCalRecurrenceRule>();
            r->setRecurrenceType(1);
            r->setInterval(1);
            for (int i : users) {
                t[i]->setDueTime(kDeletionBase + 3 * kDeletionDay);
                t[i]->setRecurrenceRule(r, false);
            }
        };
        // 1 plain with a tag; 2 alarms within the notification horizon; 3 notes.
        t[1]->setObjects({home}, QStringLiteral("tags"));
        t[2]->setDueTime(kDeletionBase + 2 * kDeletionDay);
        alarm(t[2], 600);
        alarm(t[2], 3600);
        t[3]->setNotes(QStringLiteral("<body>notes</body>"));
        // 4 a parent of 5 and 6 (6 with an alarm and notes), also synced by the other account.
        t[5]->setParentTask(t[4]);
        t[6]->setParentTask(t[4]);
        t[6]->setNotes(QStringLiteral("sub notes"));
        t[6]->setDueTime(kDeletionBase + kDeletionDay);
        alarm(t[6], 60);
        other->addSyncInfoForObject(t[4], KRNeedsSyncClear)->setUid(QStringLiteral("c4"));
        // 7, 8, 9 in a sequential project, 8 also synced by the other account.
        for (int i : {7, 8, 9})
            t[i]->setProject(steps);
        other->addSyncInfoForObject(t[8], KRNeedsSyncClear)->setUid(QStringLiteral("c8"));
        // 10 also synced by the other account, with its alarm.
        other->addSyncInfoForObject(t[10], KRNeedsSyncClear)->setUid(QStringLiteral("c10"));
        other->addSyncInfoForObject(alarm(t[10], 900), KRNeedsSyncClear)->setUid(QStringLiteral("c10a"));
        // 11 repeats alone; 12 shares its rule with 13.
        rule({11});
        rule({12, 13});
        // 14 has a place: its deletion hooks are the objects' (the place's own records).
        auto place = store.insertNewObjectOfType<KRLocation>();
        place->setObject(t[14], QStringLiteral("task"));
        // 15 is the root of 17; 16 has an attachment. Lists a row deletion would have to follow.
        t[17]->setObject(t[15], QStringLiteral("rootItem"));
        auto attachment = store.insertNewObjectOfType<KRCalAttachmentInfo>();
        attachment->setCalendarItem(t[16]);
        attachment->setRelationshipPath(QStringLiteral("https://example.com/"));
        ASSERT_FALSE(store.saveChanges().isError());
        // The notification centre holds one of task 2's notifications.
        auto rows = t[2]->objectsForKey(QStringLiteral("notifications"));
        ASSERT_FALSE(rows.empty());
        rows.front()->setValue(QVariantMap{{QStringLiteral("identifier"), QStringLiteral("n2")}}, QStringLiteral("localNotification"));
        ASSERT_FALSE(store.saveChanges().isError());
        for (auto& record : store.fetchObjects<KRAbstractSyncInfo>())
            record->setNeedsSync(false);
        ASSERT_FALSE(store.saveChanges().isError());
        accountID = account->objectID();
    }

    // The deletions of `uids` applied to a fresh copy of the master through one path.
    Applied apply(const QStringList& uids, bool rows, const QString& name)
    {
        m_unscheduled.clear();
        const QString path = dir.filePath(name);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(master, path));
        QVariantList reply{QVariantMap{{QStringLiteral("num"), uids.size()}}};
        for (const QString& uid : uids)
            reply << QVariantMap{{QStringLiteral("id"), uid}, {QStringLiteral("stamp"), kDeletionBase}};
        Applied out;
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, path);
        {
            KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
            auto account = std::dynamic_pointer_cast<KRSyncAccount>(store.objectWithID(accountID));
            auto op = SyncOperation::make<SyncOperationToodledo>(account, kSyncTypeFullTwoWay);
            op->initializeStoreForSync(&store);
            op->transformer().setWritesRows(rows);
            EXPECT_EQ(op->applyDeletedRecords(reply, QStringLiteral("KRCalTask"), &store), uids.size());
            out.unsaved = store.hasChanges();
            EXPECT_FALSE(store.saveChanges().isError());
        }
        psc->removePersistentStore();
        out.rows = storeCopyRows(path);
        out.unscheduled = m_unscheduled;
        out.unscheduled.sort();
        return out;
    }

    QTemporaryDir dir;
    QString master;
    objectstore::ObjectID accountID;
    QStringList m_unscheduled;
};

TEST_F(DeletedRowsTest, RowsMatchTheObjectDeletion)
{
    struct Case {
        const char* name;
        QStringList uids;
        bool allRows; // every task went as rows
    };
    const Case cases[] = {
        {"plain task with a tag", {"1"}, true},
        {"alarms within the horizon, one scheduled", {"2"}, true},
        {"notes", {"3"}, true},
        {"parent with its subtasks", {"4"}, true},
        {"subtask, the parent stays", {"6"}, true},
        {"subtask reported before its parent", {"5", "4"}, true},
        {"next action of a sequential project", {"7"}, true},
        {"another account's records", {"10"}, true},
        {"repeating alone", {"11"}, true},
        {"repeating with a shared rule", {"12"}, true},
        {"a place: left to the objects", {"14"}, false},
        {"another task rooted here: left to the objects", {"15"}, false},
        {"an attachment: left to the objects", {"16"}, false},
        {"many, unknown and repeated ids", {"999", "3", "8", "2", "10", "3", "13", "12", "1"}, true},
        {"rows and objects in one reply", {"14", "1", "9"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Applied viaObjects = apply(c.uids, false, QStringLiteral("objects.corvanedata"));
        const Applied viaRows = apply(c.uids, true, QStringLiteral("rows.corvanedata"));
        ASSERT_FALSE(viaObjects.rows.isEmpty());
        EXPECT_NE(viaObjects.rows, storeCopyRows(master)); // something was deleted
        const auto missingFrom = [](const QStringList& from, const QStringList& other) {
            QStringList out;
            for (const QString& row : other)
                if (!from.contains(row))
                    out << row;
            return out.join('\n').toStdString();
        };
        EXPECT_EQ(missingFrom(viaRows.rows, viaObjects.rows), "") << "rows the objects wrote and the rows did not";
        EXPECT_EQ(missingFrom(viaObjects.rows, viaRows.rows), "") << "rows the rows wrote and the objects did not";
        EXPECT_EQ(viaRows.unscheduled, viaObjects.unscheduled);
        EXPECT_EQ(viaRows.unsaved, !c.allRows);
    }
}

} // namespace
} // namespace toodledo_test
