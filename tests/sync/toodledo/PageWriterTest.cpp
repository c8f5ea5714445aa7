// A page of received tasks applied through the objects and through the row writer into two
// copies of one store leaves every row of every table the same.
#include "StoreCopyRows.h"
#include "ToodledoFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRCalAlarm.h"
#include "model/KRModel.h"
#include "model/KRTag.h"
#include "sync/toodledo/ToodledoObjectTransformer.h"
#include "support/SeededStoreFile.h"

#include <QFile>

namespace toodledo_test {
namespace {

// Days in this test count from this instant: the earlier sync runs at day 0, page records are
// stamped day 1 and the page is applied at day 10. Dates inside page records are built from this
// Unix-seconds value.
constexpr double kPageBase = 1767268800.0; // 2026-01-01 12:00 GMT, as Toodledo counts (from 1970)
// The clock and the dates set directly on stored records take this value, while page records take
// kPageBase. Keep the two apart, since the engine is handed page dates as Unix seconds.
const platform::TimeValue kPageBaseTime = platform::fromUnixSeconds(kPageBase); // the same instant here
constexpr double kOneDay = 86400.0;

// A store file made once, copied for each path.
class PageWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixing the time gives both paths the same "now", so rows that depend on it can be
        // compared. At day 10 the page's due dates of days 11 to 20 still lie ahead, and task 1's,
        // day 3, has passed.
        platform::Clock::set(kPageBaseTime + 10 * kOneDay);
        SyncOperationToodledo::registerEngine({}); // nothing here queues an operation of its own
        master = dir.filePath(QStringLiteral("master.corvanedata"));
        // A failed ASSERT inside seed leaves only that function, so the code after it here still
        // runs. GoogleTest then skips the test body because SetUp recorded a fatal failure.
        kr::test::writeSeededStoreFile(master, [this](KRCalCalendarStore& store) { seed(store); });
    }
    // The clock is set through a static call, so it has to be put back or later tests in the same
    // program would run at day 10.
    void TearDown() override { platform::Clock::useSystemTime(); }

    // Builds the master in stages with a save between them: account, project and tag, then tasks 1
    // to 7 with their sync records, then the sync flags, then the tasks of an earlier sync. Task 3
    // does not occur in the page, so it shows that a stored task the page leaves out comes through
    // both paths alike.
    void seed(KRCalCalendarStore& store)
    {
        auto account = store.insertNewObjectOfType<KRSyncAccountToodledo>();
        account->setTitle(QStringLiteral("Toodledo"));
        account->setValue(true, QStringLiteral("syncAlarms"));
        account->setValue(true, QStringLiteral("syncNotes"));
        KRSyncAccountSetup::addDefaultTaskCalendar(*account);
        auto project = store.insertNewObjectOfType<KRProject>();
        project->setTitle(QStringLiteral("Errands"));
        // Only "home" is made here. Page records tagged "home,work" therefore combine a tag the
        // master already has with one this seeding does not create.
        KRTag::tagNamed(QStringLiteral("home"), true, &store);
        ASSERT_FALSE(store.saveChanges().isError());
        // Page records name this project by its uid: "folder" 900 on tasks 1 and 61. The tasks
        // seeded here are given no project, so for task 1 that folder is a move.
        account->addSyncInfoForObject(project, KRNeedsSyncClear)->setUid(QStringLiteral("900"));
        auto calendar = account->defaultTaskCalendar();
        std::vector<std::shared_ptr<KRAbstractSyncInfo>> records;
        for (int i = 1; i <= 7; ++i) {
            auto task = store.insertNewObjectOfType<KRCalTask>();
            task->setTitle(QStringLiteral("Task %1").arg(i));
            task->setCalendar(calendar);
            auto record = account->addSyncInfoForObject(task, KRNeedsSyncClear);
            record->setUid(QString::number(i));
            // Task 4 was edited here after Toodledo's copy: the page's older copy loses.
            record->setLastModified(i == 4 ? kPageBaseTime + 5 * kOneDay : kPageBaseTime);
            records.push_back(record);
            // The page's record for task 6 carries no meta, has the plain note "kept" and names no
            // tag. The colour, icon and sensitivity set here should survive it, the notes should
            // stay and the tag should go.
            if (i == 6) {
                // Stored values a record without a meta block leaves alone.
                task->setItemColor(QColor(QStringLiteral("#808000")));
                task->setIcon(QStringLiteral("!"));
                task->setSensitivity(2);
                task->setNotes(QStringLiteral("<body>kept</body>"));
                task->setObjects({KRTag::tagNamed(QStringLiteral("home"), true, &store)}, QStringLiteral("tags"));
            }
            // The page's record for task 2 has neither note nor tag and brings a reminder of its
            // own. Notes, a tag and an alarm are stored here so that there is something to drop
            // and replace.
            if (i == 2) {
                task->setNotes(QStringLiteral("old notes"));
                task->setObjects({KRTag::tagNamed(QStringLiteral("home"), true, &store)}, QStringLiteral("tags"));
                auto alarm = store.insertNewObjectOfType<KRCalAlarm>();
                alarm->setRelativeTrigger(-600);
                alarm->setObject(task, QStringLiteral("task"));
            }
        }
        // The tasks and records are saved before the flags are set below, so whatever this save
        // does to the flags does not decide the state the test starts from.
        ASSERT_FALSE(store.saveChanges().isError());
        // Sent records are clear; tasks 4 and 6 changed here too, earlier than Toodledo's copy for 6.
        for (size_t i = 0; i < records.size(); ++i)
            records[i]->setNeedsSync(i + 1 == 4 || i + 1 == 6);
        ASSERT_FALSE(store.saveChanges().isError());
        // Taken after the saves and before seedSyncedTasks, because applyPage finds the account by
        // this ID. The same ID is later looked up in each copy of the master.
        accountID = account->objectID();
        seedSyncedTasks(store);
    }

    // Tasks 8-13 as an earlier sync left them (applied at the page base), two firing rows with a
    // user notification scheduled, and a record without account on task 13.
    void seedSyncedTasks(KRCalCalendarStore& store)
    {
        // The clock goes back to day 0 so that this sync lies ten days before the page under test.
        // It must return to day 10 before the function ends.
        platform::Clock::set(kPageBaseTime);
        // The same text as `kept` in the test body. Tasks 8 and 11 receive it again there, which
        // is what makes their alarms count as unchanged, so edit both strings together.
        const QString alarm = QStringLiteral("{\"alarms\":[{\"offset\":900,\"action\":0,\"seq\":0}],\"percent\":40}");
        const QVariantList earlier{
            task(QStringLiteral("8"), {{QStringLiteral("title"), QStringLiteral("Kept alarm")}, {QStringLiteral("duetime"), kPageBase + 15 * kOneDay},
                                       {QStringLiteral("meta"), alarm}}),
            task(QStringLiteral("9"), {{QStringLiteral("title"), QStringLiteral("Alarm replaced")}, {QStringLiteral("duedate"), kPageBase + 16 * kOneDay},
                                       {QStringLiteral("remind"), 30}}),
            task(QStringLiteral("10"), {{QStringLiteral("title"), QStringLiteral("To complete")}, {QStringLiteral("duedate"), kPageBase + 14 * kOneDay},
                                        {QStringLiteral("remind"), 10}, {QStringLiteral("note"), QStringLiteral("n")}}),
            task(QStringLiteral("11"), {{QStringLiteral("title"), QStringLiteral("Completed")}, {QStringLiteral("duedate"), kPageBase + 13 * kOneDay},
                                        {QStringLiteral("completed"), kPageBase + 5 * kOneDay}, {QStringLiteral("meta"), alarm}}),
            task(QStringLiteral("12"), {{QStringLiteral("title"), QStringLiteral("Notes replaced")}, {QStringLiteral("note"), QStringLiteral("first")},
                                        {QStringLiteral("tag"), QStringLiteral("home")}}),
            task(QStringLiteral("13"), {{QStringLiteral("title"), QStringLiteral("Another record")}}),
        };
        // Applied through the objects, so the master's contents do not depend on the row writer
        // being tested.
        applyPage(store, earlier, false);
        auto account = std::dynamic_pointer_cast<KRSyncAccount>(store.objectWithID(accountID));
        // Each of the two tasks must have exactly one firing row, which gets a scheduled
        // notification named after the uid, "n8" and "n9". These are the identifiers the test
        // later expects to be withdrawn.
        for (const QString& uid : {QStringLiteral("8"), QStringLiteral("9")}) {
            auto task = std::dynamic_pointer_cast<KRCalTask>(store.sourceObjectForUID(uid, QStringLiteral("KRCalTask"), account));
            ASSERT_TRUE(task);
            const auto rows = task->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications"));
            ASSERT_EQ(rows.size(), 1u) << uid.toStdString();
            rows.front()->setLocalNotification(QVariantMap{{QStringLiteral("identifier"), QStringLiteral("n") + uid}});
        }
        // A second sync record on task 13, with no account set. It keeps that task out of the row
        // writer, so task 13 is not among the 15 rows the test expects.
        auto orphan = store.insertNewObjectOfType<KRCalTaskSyncInfo>();
        orphan->setSourceObject(store.sourceObjectForUID(QStringLiteral("13"), QStringLiteral("KRCalTask"), account));
        orphan->setObjectType(QStringLiteral("KRCalTask"));
        ASSERT_FALSE(store.saveChanges().isError());
        platform::Clock::set(kPageBaseTime + 10 * kOneDay);
    }

    // One page through one path, as the engine's paged fetch applies it.
    void applyPage(KRCalCalendarStore& store, const QVariantList& page, bool rows, size_t expectedRows = 0)
    {
        auto account = std::dynamic_pointer_cast<KRSyncAccount>(store.objectWithID(accountID));
        auto op = SyncOperation::make<SyncOperationToodledo>(account, kSyncTypeFullTwoWay);
        op->initializeStoreForSync(&store);
        ToodledoObjectTransformer& transformer = op->transformer();
        // The path is chosen before beginPage, which receives the whole page, header included,
        // before any single record is transformed.
        transformer.setWritesRows(rows);
        transformer.beginPage(&store, QStringLiteral("KRCalTask"), page);
        // The header record, recognised by its "num" key, is not a task and is passed over. The
        // seeding page has no header, so the same loop serves both.
        for (const QVariant& record : page)
            if (!record.toMap().contains(QStringLiteral("num")))
                transformer.transformIncomingTask(record.toMap(), &store);
        // The objects' changes are saved before the pending rows are written. The page lists the
        // objects' records first for the same reason: keys are then handed out in the same order
        // on both paths.
        EXPECT_FALSE(store.saveChanges().isError());
        // On the object path nothing may be pending, whatever count was passed. On the row path
        // the exact count shows that the writer really took its tasks; equal results alone would
        // also come from leaving everything to the objects.
        EXPECT_EQ(transformer.pendingRowCount(), rows ? expectedRows : 0u);
        objectstore::Error e;
        EXPECT_TRUE(transformer.writePageRows(&store, &e)) << e.description().toStdString();
        transformer.endPage();
        op->initializeStoreForSync(nullptr);
    }

    static QVariantMap task(const QString& id, const QVariantMap& values)
    {
        QVariantMap out = values;
        // Inserting into the map replaces an existing key, so an "id" or "modified" among the
        // values is overwritten. The day 1 stamp is newer than the day 0 of most seeded records
        // and older than the day 5 of task 4, whose local edit therefore wins.
        out.insert(QStringLiteral("id"), id);
        out.insert(QStringLiteral("modified"), kPageBase + kOneDay);
        return out;
    }

    // The page applied to a fresh copy of the master through one path: the copy's rows after it,
    // then the user notifications withdrawn, sorted.
    QStringList apply(const QVariantList& page, bool rows, const QString& name, size_t expectedRows)
    {
        const QString path = dir.filePath(name);
        // QFile::copy does not overwrite an existing file, so one left under this name would make
        // the copy fail.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(master, path));
        QStringList withdrawn;
        // The remover is installed for the whole program and holds a reference to the local list.
        // It has to be cleared before this function returns.
        KRAlarmNotification::setNotificationRemover(
            [&withdrawn](const QVariant& scheduled) { withdrawn << scheduled.toMap().value(QStringLiteral("identifier")).toString(); });
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, path);
        {
            // The inner block ends the store's life before the file is detached and its rows are
            // read.
            KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
            applyPage(store, page, rows, expectedRows);
        }
        psc->removePersistentStore();
        KRAlarmNotification::setNotificationRemover({});
        withdrawn.sort();
        // The withdrawn notifications travel as one extra last line, so comparing the two lists
        // covers them too. They are sorted because the paths may withdraw them in a different
        // order.
        return storeCopyRows(path) << QStringLiteral("withdrawn: ") + withdrawn.join(u',');
    }

    QTemporaryDir dir;
    QString master;
    objectstore::ObjectID accountID;
};

TEST_F(PageWriterTest, RowsMatchTheObjectSave)
{
    const QString meta = QStringLiteral("{\"alarms\":[{\"offset\":900,\"action\":0,\"seq\":0}],\"color\":\"#3366CC\",\"icon\":\"xF0x9Fx93xA6\","
                                        "\"percent\":40,\"sensitivity\":1,\"type\":0}");
    // The cast to an integer matters: QString::arg would write a double with six significant
    // digits, 1.76831e+09, instead of 1768305600 for day 12.
    const QString soonAlarm = QStringLiteral("{\"alarms\":[{\"date\":%1,\"action\":1,\"seq\":3,\"sound\":\"Bell\"},{\"offset\":60,\"seq\":1}]}")
                                  .arg(qint64(kPageBase + 12 * kOneDay));
    const QString kept = QStringLiteral("{\"alarms\":[{\"offset\":900,\"action\":0,\"seq\":0}],\"percent\":40}");
    // Task 9 was stored with a 30 minute reminder and a scheduled row. This alarm at a fixed date
    // differs from it, so the old one is replaced and "n9" withdrawn.
    const QString replaced = QStringLiteral("{\"alarms\":[{\"date\":%1,\"action\":1,\"seq\":0}]}").arg(qint64(kPageBase + 17 * kOneDay));
    // Records the writer leaves to the objects come first, so both paths hand out keys in the same
    // order. Task 1 moves to a project, task 13 has a record without account: the objects' part.
    const QVariantList page{
        QVariantMap{{QStringLiteral("num"), 20}, {QStringLiteral("total"), 20}},
        task(QStringLiteral("1"), {{QStringLiteral("title"), QStringLiteral("Moved")}, {QStringLiteral("folder"), QStringLiteral("900")},
                                   {QStringLiteral("duedate"), kPageBase + 3 * kOneDay},
                                   {QStringLiteral("tag"), QStringLiteral("home,work")}, {QStringLiteral("note"), QStringLiteral("new\nnotes")},
                                   {QStringLiteral("meta"), meta}}),
        task(QStringLiteral("13"), {{QStringLiteral("title"), QStringLiteral("Another record, retitled")}}),
        task(QStringLiteral("4"), {{QStringLiteral("title"), QStringLiteral("Older than the local edit")}}),
        task(QStringLiteral("51"), {{QStringLiteral("title"), QStringLiteral("Parent")}}),
        task(QStringLiteral("50"), {{QStringLiteral("title"), QStringLiteral("Child")}, {QStringLiteral("parent"), QStringLiteral("51")}}),
        task(QStringLiteral("52"), {{QStringLiteral("title"), QStringLiteral("Weekly")}, {QStringLiteral("duedate"), kPageBase + 12 * kOneDay},
                                    {QStringLiteral("repeat"), QStringLiteral("FREQ=WEEKLY")}}),
        task(QStringLiteral("60"), {{QStringLiteral("title"), QStringLiteral("Bare")}}),
        // Stored alarms: replaced along with notes and tags dropped; kept with their firing row
        // unscheduled by a new title; kept and moved by a new due date; replaced with a scheduled row.
        task(QStringLiteral("2"), {{QStringLiteral("title"), QStringLiteral("Alarms replaced")}, {QStringLiteral("remind"), 30},
                                   {QStringLiteral("duedate"), kPageBase + 11 * kOneDay}}),
        task(QStringLiteral("65"), {{QStringLiteral("title"), QStringLiteral("New before changed")}, {QStringLiteral("duedate"), kPageBase + 13 * kOneDay},
                                    {QStringLiteral("meta"), soonAlarm}}),
        task(QStringLiteral("8"), {{QStringLiteral("title"), QStringLiteral("Kept alarm, retitled")}, {QStringLiteral("duetime"), kPageBase + 15 * kOneDay},
                                   {QStringLiteral("meta"), kept}}),
        task(QStringLiteral("9"), {{QStringLiteral("title"), QStringLiteral("Alarm replaced")}, {QStringLiteral("duedate"), kPageBase + 16 * kOneDay},
                                   {QStringLiteral("meta"), replaced}}),
        // Completed by the page (its firing row stays); re-opened (percent 0, a row again); notes replaced.
        task(QStringLiteral("10"), {{QStringLiteral("title"), QStringLiteral("To complete")}, {QStringLiteral("duedate"), kPageBase + 14 * kOneDay},
                                    {QStringLiteral("remind"), 10}, {QStringLiteral("note"), QStringLiteral("n")},
                                    {QStringLiteral("completed"), kPageBase + 9 * kOneDay}}),
        task(QStringLiteral("11"), {{QStringLiteral("title"), QStringLiteral("Completed")}, {QStringLiteral("duedate"), kPageBase + 12 * kOneDay},
                                    {QStringLiteral("meta"), kept}}),
        task(QStringLiteral("12"), {{QStringLiteral("title"), QStringLiteral("Notes replaced")}, {QStringLiteral("note"), QStringLiteral("second")},
                                    {QStringLiteral("tag"), QStringLiteral("home")}}),
        task(QStringLiteral("5"), {{QStringLiteral("title"), QStringLiteral("Changed by rows")}, {QStringLiteral("duedate"), kPageBase + 14 * kOneDay},
                                   {QStringLiteral("tag"), QStringLiteral("home,work")}, {QStringLiteral("note"), QStringLiteral("new\nnotes")},
                                   {QStringLiteral("priority"), 3}, {QStringLiteral("meta"), meta}}),
        task(QStringLiteral("6"), {{QStringLiteral("title"), QStringLiteral("Notes kept, tag dropped")}, {QStringLiteral("note"), QStringLiteral("kept")},
                                   {QStringLiteral("duetime"), kPageBase + 12 * kOneDay}, {QStringLiteral("remind"), 10}}),
        task(QStringLiteral("7"), {{QStringLiteral("title"), QStringLiteral("Same tags")}, {QStringLiteral("meta"), soonAlarm}}),
        task(QStringLiteral("61"), {{QStringLiteral("title"), QStringLiteral("Full")}, {QStringLiteral("folder"), QStringLiteral("900")},
                                    {QStringLiteral("tag"), QStringLiteral("work, home,work")}, {QStringLiteral("note"), QStringLiteral("a <b>\nb")},
                                    {QStringLiteral("duedate"), kPageBase + 20 * kOneDay}, {QStringLiteral("priority"), 2}, {QStringLiteral("star"), 1},
                                    {QStringLiteral("status"), 3}, {QStringLiteral("added"), kPageBase - kOneDay}, {QStringLiteral("meta"), meta}}),
        task(QStringLiteral("62"), {{QStringLiteral("title"), QStringLiteral("Timed, done")}, {QStringLiteral("duetime"), kPageBase + 11 * kOneDay + 3600},
                                    {QStringLiteral("starttime"), kPageBase + 11 * kOneDay}, {QStringLiteral("completed"), kPageBase + 9 * kOneDay},
                                    {QStringLiteral("remind"), 30}}),
        task(QStringLiteral("63"), {{QStringLiteral("title"), QString()}, {QStringLiteral("startdate"), kPageBase + 10 * kOneDay},
                                    {QStringLiteral("duedate"), kPageBase + 15 * kOneDay}, {QStringLiteral("remind"), 60}}),
        task(QStringLiteral("64"), {{QStringLiteral("title"), QStringLiteral("Soon")}, {QStringLiteral("duedate"), kPageBase + 13 * kOneDay},
                                    {QStringLiteral("meta"), soonAlarm}}),
    };
    const QStringList viaObjects = apply(page, false, QStringLiteral("objects.corvanedata"), 0);
    // The 15 are tasks 60, 2, 65, 8 to 12, 5 to 7 and 61 to 64. The six before them, 1, 13, 4, 51,
    // 50 and 52, add no pending row. Adding a record or moving it between the groups changes this
    // number.
    const QStringList viaRows = apply(page, true, QStringLiteral("rows.corvanedata"), 15); // the tasks from "60" on
    ASSERT_FALSE(viaObjects.isEmpty());
    // Checked against a literal because both paths could also agree by withdrawing nothing.
    EXPECT_EQ(viaObjects.last().toStdString(), "withdrawn: n8,n9");
    // Joined into one text, so the order of the rows counts as well as their contents, and a
    // failure is printed as a difference by lines.
    EXPECT_EQ(viaRows.join('\n').toStdString(), viaObjects.join('\n').toStdString());
}

} // namespace
} // namespace toodledo_test
