// A page of Google tasks applied through the objects and through the page writer into two copies
// of one store, each with the list's numbering as the list's last page has it, leaves every row of
// every table the same.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/SeededStoreFile.h"
#include "support/StoreFileRows.h"
#include "support/TestClock.h"
#include "sync/gtasks/GoogleTasksObjectTransformer.h"
#include "sync/gtasks/SyncOperationGoogleTasks.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr double kBase = 1767268800.0 - 978307200.0; // 2026-01-01 12:00 GMT as a time value
const QString kListID = QStringLiteral("list-1");
const QString kUpdated = QStringLiteral("2026-01-02T12:00:00.000Z"); // a day after kBase

QString position(int i) { return QStringLiteral("%1").arg(i, 20, 10, QLatin1Char('0')); }

class PageRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::set(kBase + 3 * 86400.0);
        SyncOperationGoogleTasks::registerEngine();
        master = dir.filePath(QStringLiteral("master.corvanedata"));
        kr::test::writeSeededStoreFile(master, [this](KRCalCalendarStore& store) { seed(store); });
    }
    void TearDown() override { kr::test::startTestClock(); }

    // One list of stored tasks "s1".."s15", numbered 1..15 in Google's order, each with this
    // account's record; tasks 3 and 4 hold notes, task 5 a subtask (task 6), task 11 two (13, 14).
    void seed(KRCalCalendarStore& store)
    {
        auto account = store.insertNewObjectOfType<KRSyncAccountGoogleTask>();
        account->setUsername(QStringLiteral("rows@example.com"));
        auto calendar = store.insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Tasks"));
        account->setDefaultTaskCalendar(calendar);
        account->addObject(calendar, QStringLiteral("calendarsToSync"));
        auto project = store.insertNewObjectOfType<KRProject>();
        project->setTitle(QStringLiteral("List"));
        project->setCalendar(calendar);
        account->addSyncInfoForObject(project, KRNeedsSyncClear)->setUid(kListID);
        ASSERT_FALSE(store.saveChanges().isError());
        store.setSyncAccountsToIgnore({account});
        std::vector<std::shared_ptr<KRCalTask>> tasks;
        for (int i = 1; i <= 15; ++i) {
            auto task = store.insertNewObjectOfType<KRCalTask>();
            task->setTitle(QStringLiteral("Stored %1").arg(i));
            task->setCalendar(calendar);
            task->setProject(project);
            task->setSequence(i);
            if (i == 3)
                task->setNotes(QStringLiteral("kept notes"));
            if (i == 4)
                task->setNotes(QStringLiteral("old notes"));
            if (i == 6)
                task->setParentTask(tasks[4]);
            if (i == 13 || i == 14)
                task->setParentTask(tasks[10]);
            auto record = account->addSyncInfoForObject(task, KRNeedsSyncClear);
            record->setUid(QStringLiteral("s%1").arg(i));
            record->setSyncToken(QStringLiteral("\"e1\""));
            // Task 7 was edited here after Google's copy: the page's older copy loses.
            record->setLastModified(i == 7 ? kBase + 2 * 86400.0 : kBase);
            record->setXProperty(position(i * 10), GoogleTasksKeys::kLastGoogleTaskPosition);
            record->setXProperty(qint64(i), GoogleTasksKeys::kLastLocalTaskSequence);
            tasks.push_back(task);
        }
        ASSERT_FALSE(store.saveChanges().isError());
        accountID = account->objectID();
        projectID = project->objectID();
    }

    static QJsonObject task(const QString& id, int place, QJsonObject values)
    {
        values.insert(QStringLiteral("id"), id);
        values.insert(QStringLiteral("etag"), QStringLiteral("\"e2\""));
        values.insert(QStringLiteral("updated"), kUpdated);
        values.insert(QStringLiteral("position"), position(place));
        if (!values.contains(QStringLiteral("status")))
            values.insert(QStringLiteral("status"), QStringLiteral("needsAction"));
        return values;
    }

    // The page applied to a fresh copy of the master through one path, as the list's last page
    // is; the copy's rows after it, and how many tasks the writer took.
    QStringList apply(const QJsonArray& page, bool rows, const QString& name, size_t* taken)
    {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(master, path));
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, path);
        {
            KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
            auto account = std::dynamic_pointer_cast<KRSyncAccount>(store.objectWithID(accountID));
            auto op = std::dynamic_pointer_cast<SyncOperationGoogleTasks>(
                SyncOperation::createSyncOperationWithAccount(account, kSyncTypeFullTwoWay, {}));
            op->initializeStoreForSync(&store);
            op->pageRows().setEnabled(rows);
            auto project = std::dynamic_pointer_cast<KRProject>(store.objectWithID(projectID));
            op->beginTaskPage(&store, page);
            for (const QJsonValue& v : page)
                op->transformer().transformIncomingTask(v.toObject(), project, &store);
            *taken = op->pageRows().pending().size();
            op->endTaskPage();
            while (!op->resequenceMarkedProjects(&store)) {
            }
            EXPECT_FALSE(store.saveChanges().isError());
            EXPECT_FALSE(op->pageRows().hasPending());
            // Subtasks of a parent new on the page record its saved URI: they don't count as
            // moved here on the next run.
            for (const QString& uid : subtasksOfNewParent) {
                auto record = op->recordForUID(uid, QStringLiteral("KRCalTask"), &store);
                auto task = record ? std::dynamic_pointer_cast<KRCalTask>(record->sourceObject()) : nullptr;
                EXPECT_TRUE(task && !SyncOperationGoogleTasks::taskPositionHasChanged(*task, *record)) << uid.toStdString();
            }
            op->initializeStoreForSync(nullptr);
        }
        psc->removePersistentStore();
        return testsupport::storeFileRows(path).filter(QRegularExpression(QStringLiteral("^(?!Z_METADATA\\|)")));
    }

    QStringList subtasksOfNewParent;
    QTemporaryDir dir;
    QString master;
    objectstore::ObjectID accountID, projectID;
};

TEST_F(PageRowsTest, RowsMatchTheObjectSave)
{
    const QString title = QStringLiteral("title");
    const QString notes = QStringLiteral("notes");
    const QString due = QStringLiteral("due");
    const QString parent = QStringLiteral("parent");
    // Tasks the writer leaves to the objects come first, so both paths hand out keys in the same
    // order: a replaced note, a deletion, a parent and its child new together, a stored task
    // moving under that new parent, a new completed task; a new subtask the writer takes until
    // a completion through the objects, giving the same parent another subtask, touches that
    // parent.
    const QJsonArray page{
        task(QStringLiteral("s4"), 45, {{title, QStringLiteral("Notes replaced")}, {notes, QStringLiteral("new notes")}}),
        task(QStringLiteral("s9"), 90, {{QStringLiteral("deleted"), true}}),
        task(QStringLiteral("n1"), 5, {{title, QStringLiteral("New parent")}}),
        task(QStringLiteral("n2"), 6, {{title, QStringLiteral("Its child")}, {parent, QStringLiteral("n1")}}),
        task(QStringLiteral("s15"), 8, {{title, QStringLiteral("Under a new parent")}, {parent, QStringLiteral("n1")}}),
        task(QStringLiteral("n3"), 7,
             {{title, QStringLiteral("New, done")}, {QStringLiteral("status"), QStringLiteral("completed")},
              {QStringLiteral("completed"), QStringLiteral("2026-01-02T10:00:00.000Z")}}),
        task(QStringLiteral("n9"), 101, {{title, QStringLiteral("Subtask given back")}, {parent, QStringLiteral("s10")}}),
        task(QStringLiteral("s2"), 102,
             {{title, QStringLiteral("Done")}, {QStringLiteral("status"), QStringLiteral("completed")},
              {QStringLiteral("completed"), QStringLiteral("2026-01-02T10:00:00.000Z")}, {parent, QStringLiteral("s10")}}),
        // The writer's: changed tasks (notes added, kept; a subtask keeping its parent; a local
        // edit that wins; a parent gained, moved to another, dropped), new tasks (plain, under a
        // stored parent, with notes, a due date alone, HTML notes) placed between stored ones.
        task(QStringLiteral("s1"), 95, {{title, QStringLiteral("Moved last")}, {notes, QStringLiteral("line one\nline two")},
                                        {due, QStringLiteral("2026-02-03T00:00:00.000Z")}}),
        task(QStringLiteral("s3"), 30, {{title, QStringLiteral("Notes kept")}, {notes, QStringLiteral("kept notes")}}),
        task(QStringLiteral("s6"), 55, {{title, QStringLiteral("Still a subtask")}, {parent, QStringLiteral("s5")}}),
        task(QStringLiteral("s7"), 71, {{title, QStringLiteral("Older than the local edit")}}),
        task(QStringLiteral("s8"), 125, {{title, QStringLiteral("Gains a parent")}, {parent, QStringLiteral("s12")}}),
        task(QStringLiteral("s13"), 126, {{title, QStringLiteral("Moves to another parent")}, {parent, QStringLiteral("s12")}}),
        task(QStringLiteral("s14"), 145, {{title, QStringLiteral("Loses its parent")}}),
        task(QStringLiteral("n4"), 15, {{title, QStringLiteral("New plain")}}),
        task(QStringLiteral("n5"), 52, {{title, QStringLiteral("New subtask")}, {parent, QStringLiteral("s5")}}),
        task(QStringLiteral("n6"), 53, {{title, QStringLiteral("New with notes")}, {notes, QStringLiteral("a\nb")}}),
        task(QStringLiteral("n7"), 99, {{due, QStringLiteral("2026-02-10T00:00:00.000Z")}}),
        task(QStringLiteral("n8"), 1, {{title, QStringLiteral("HTML notes")}, {notes, QStringLiteral("<b>bold</b>")}}),
        // A stored parent gaining a new subtask and tasks moved in: its count is right at the end.
        task(QStringLiteral("n10"), 127, {{title, QStringLiteral("New beside moved ones")}, {parent, QStringLiteral("s12")}}),
    };
    subtasksOfNewParent = {QStringLiteral("n2"), QStringLiteral("s15")};
    size_t viaObjectsTaken = 0, viaRowsTaken = 0;
    const QStringList viaObjects = apply(page, false, QStringLiteral("objects.corvanedata"), &viaObjectsTaken);
    const QStringList viaRows = apply(page, true, QStringLiteral("rows.corvanedata"), &viaRowsTaken);
    EXPECT_EQ(viaObjectsTaken, 0u);
    EXPECT_EQ(viaRowsTaken, 13u); // n9 (given back later), s1, s3, s6, s8, s13, s14, n4..n8, n10
    ASSERT_FALSE(viaObjects.isEmpty());
    EXPECT_EQ(viaRows.join('\n').toStdString(), viaObjects.join('\n').toStdString());
}

} // namespace
