// Whole runs against the fake Toodledo: folders and contexts, paged tasks with late parents,
// batched sends with children waiting for their parents, deletions, the note switch, a local
// edit meeting an older Toodledo copy, a round trip of a task with its meta block, places and
// beacons in it, and the warning for a repeat from the start date.
#include "ToodledoFixture.h"
#include "support/InsertRefusal.h"

#include "model/KRCalAlarm.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "model/KRUserMessage.h"
#include "model/NotesContainer.h"
#include "common/date/NSDateExtensions.h"

using namespace toodledo_test;

namespace {

// `modified` is a time here; Toodledo sends it as seconds since 1970.
QVariantMap taskRecord(int id, platform::TimeValue modified, const QVariantMap& extra = {})
{
    // The defaults go in first and extra after them, so a caller can replace a field as well as
    // add one: a title in extra takes the place of "Task 700". Priority 1 is on Toodledo's scale
    // and is expected as 10 in the store.
    QVariantMap r{{QStringLiteral("id"), QString::number(id)},
                  {QStringLiteral("title"), QStringLiteral("Task %1").arg(id)},
                  {QStringLiteral("modified"), platform::toUnixSeconds(modified)},
                  {QStringLiteral("completed"), 0},
                  {QStringLiteral("priority"), 1}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

// The element that leads a task page: num counts the records of that page, total those of all
// pages. For 120 tasks the pages carry 50, 50 and 20 as num and 120 as total each time.
QVariantMap summary(int num, int total) { return {{QStringLiteral("num"), num}, {QStringLiteral("total"), total}}; }

// An add answer naming ids for refs 1..count.
HttpReply addAnswer(int firstID, int count)
{
    QVariantList list;
    // Refs start again at 1 in each request, while the ids run on from firstID: addAnswer(2051,
    // 50) gives ref "1" the id 2051 and ref "50" the id 2100. The refs are strings, the ids
    // numbers.
    for (int i = 1; i <= count; ++i)
        list << QVariantMap{{QStringLiteral("id"), firstID + i - 1}, {QStringLiteral("ref"), QString::number(i)}};
    return json(list);
}

} // namespace

class SyncStepsTest : public ToodledoFixture {
protected:
    std::shared_ptr<KRAbstractSyncInfo> syncedAs(const objectstore::ObjectPtr& object, const QString& uid)
    {
        // A clear sync flag together with a uid makes the object look as if an earlier run had
        // synced it. Nothing is saved here, so the caller can still change the returned record,
        // and has to save before the run.
        auto record = account->addSyncInfoForObject(object, KRNeedsSyncClear);
        record->setUid(uid);
        return record;
    }
    std::shared_ptr<KRProject> project(const QString& title)
    {
        // The project gets no sync record here; the caller decides whether it counts as unsent or
        // as already synced.
        auto p = store->insertNewObjectOfType<KRProject>();
        p->setTitle(title);
        return p;
    }
    // The park both place tests give a task: a titled, described place with a radius.
    std::shared_ptr<KRLocation> parkFor(const std::shared_ptr<KRCalTask>& task)
    {
        // These values are repeated in the meta text of the test for unchanged places. A change to
        // one side alone would make that place count as changed and be replaced.
        auto park = store->insertNewObjectOfType<KRLocation>();
        park->setTitle(QStringLiteral("Park"));
        park->setLocationDescription(QStringLiteral("North gate"));
        park->setLocationCoordinates({48.85, 2.35});
        park->setLocationNotificationRadius(150);
        park->setProximity(2);
        park->setCalendarItem(task);
        return park;
    }
    // One full two-way run whose only task page holds `tasks`; the rest of the service answers empty.
    void runWithTaskPage(const QVariantList& tasks)
    {
        route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
        // num and total are the same, so the first page is also the last and the step asks once.
        route(QStringLiteral("tasks/get.php"), json(QVariantList{summary(int(tasks.size()), int(tasks.size()))} + tasks));
        quietService();
        run(kSyncTypeFullTwoWay);
        EXPECT_FALSE(error());
        // The run works in its own context, so the objects this test holds have to be read again
        // before they are checked.
        refresh();
    }
};

TEST_F(SyncStepsTest, FolderListKeepsUnsentAndArchivedProjectsAndDropsRemovedOnes)
{
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    route(QStringLiteral("folders/get.php"), fixture(QStringLiteral("folders-get.json")));
    route(QStringLiteral("contexts/get.php"), fixture(QStringLiteral("contexts-get.json")));
    // The new folder's add is refused, so it has no Toodledo id when the list arrives.
    route(QStringLiteral("folders/add.php"), json(QByteArrayLiteral("[{\"errorCode\":606,\"errorDesc\":\"Folder name taken\"}]")));
    route(QStringLiteral("folders/edit.php"), json(QByteArrayLiteral("[]")));
    quietService();
    // Three local projects meet the list: one without a Toodledo id, one with the id 103 and one
    // with the id 109. A project may be dropped only when it has an id that the list no longer
    // names, so the unsent one must survive although the list lacks it.
    auto unsent = project(QStringLiteral("Never sent"));
    account->addSyncInfoForObject(unsent, KRNeedsSyncSet);
    auto archived = project(QStringLiteral("Archived here"));
    syncedAs(archived, QStringLiteral("103"));
    auto removed = project(QStringLiteral("Removed there"));
    syncedAs(removed, QStringLiteral("109"));
    ASSERT_FALSE(store->saveChanges().isError());

    run(kSyncTypeFullTwoWay);
    // The streamed part is evaluated only when the expectation fails, that is, when there is an
    // error to read a message from.
    EXPECT_FALSE(error()) << error()->message().toStdString();
    ASSERT_EQ(requestsTo(QStringLiteral("folders/add.php")).size(), 1);
    EXPECT_EQ(field(requestsTo(QStringLiteral("folders/add.php"))[0].body, QStringLiteral("name")), QStringLiteral("Never sent"));

    QStringList titles;
    for (const auto& p : all<KRProject>())
        titles << p->title();
    // The fetch promises no order, so the titles are sorted before they are compared. "Untitled"
    // and "Work" come from the folder list; "Removed there" is the one that goes.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Archived here"), QStringLiteral("Never sent"), QStringLiteral("Untitled"), QStringLiteral("Work")}));
    EXPECT_EQ(all<KRContext>().size(), 2u);
    EXPECT_EQ(account->serverState().value(ToodledoStamp::kLastEditFolder).toLongLong(), 1790000100);

    // Unchanged stamps: the next run asks for no list at all.
    run(kSyncTypeFullTwoWay);
    // The server's list covers both runs, so a count of 1 means that the second run asked for
    // nothing.
    EXPECT_EQ(requestsTo(QStringLiteral("folders/get.php")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("contexts/get.php")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("tasks/get.php")).size(), 1);
}

TEST_F(SyncStepsTest, TasksArriveInPagesAndChildrenFindParentsFromLaterPages)
{
    auto state = account->serverState();
    // This flag set to false makes the first fetch ask for open tasks, which shows up as comp=0 in
    // the requests. It serves that one fetch and must be gone from the state afterwards.
    state.insert(ToodledoStamp::kSyncCompletedTasksFresh, false);
    account->setServerState(state);
    ASSERT_FALSE(store->saveChanges().isError());
    const double modified = platform::Clock::now();
    QVariantList pages[3];
    // The ids run from 1000 to 1119, and i / 50 spreads them over the pages as 0 to 49, 50 to 99
    // and 100 to 119.
    for (int i = 0; i < 120; ++i) {
        QVariantMap extra;
        if (i == 0) // a child on page 1 whose parent is on page 2
            extra.insert(QStringLiteral("parent"), 1060);
        pages[i / 50] << taskRecord(1000 + i, modified, extra);
    }
    // The parent is a checklist: its child becomes a checklist item.
    QVariantMap parent = pages[1][10].toMap();
    parent.insert(QStringLiteral("meta"), QStringLiteral("{\"type\":1}"));
    pages[1][10] = parent;
    // The size is taken before the summary goes in, so it counts tasks alone: 50, 50 and 20.
    for (auto& page : pages)
        page.prepend(summary(page.size(), 120));
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    // Each page serves one request, in the order they are routed and whatever start was asked for.
    // That is why the start values are collected and compared separately below.
    for (const auto& page : pages)
        route(QStringLiteral("tasks/get.php"), json(page), 1);
    quietService();

    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(error());
    const auto gets = requestsTo(QStringLiteral("tasks/get.php"));
    ASSERT_EQ(gets.size(), 3);
    QStringList starts;
    for (const auto& g : gets) {
        starts << field(g.body, QStringLiteral("start"));
        EXPECT_EQ(field(g.body, QStringLiteral("num")), QStringLiteral("50"));
        EXPECT_EQ(field(g.body, QStringLiteral("comp")), QStringLiteral("0"));
        EXPECT_TRUE(field(g.body, QStringLiteral("after")).isEmpty()); // a first sync
        EXPECT_TRUE(field(g.body, QStringLiteral("fields")).contains(QStringLiteral("meta")));
    }
    EXPECT_EQ(starts, (QStringList{QStringLiteral("0"), QStringLiteral("50"), QStringLiteral("100")}));

    EXPECT_EQ(all<KRCalTask>().size(), 120u);
    auto child = taskWithUID(QStringLiteral("1000"));
    ASSERT_NE(child, nullptr);
    // The child arrived before its parent, so the link can be made only once a later page has
    // brought 1060. Both the parent and the checklist type have to reach a task that was already
    // stored.
    ASSERT_NE(child->parentTask(), nullptr);
    EXPECT_EQ(store->UIDForItem(child->parentTask(), account), QStringLiteral("1060"));
    EXPECT_EQ(child->type(), 1);
    EXPECT_EQ(child->priority(), 10);
    const QVariantMap stored = account->serverState();
    EXPECT_EQ(stored.value(ToodledoStamp::kLastEditTask).toLongLong(), 1790000300);
    EXPECT_FALSE(stored.contains(ToodledoStamp::kSyncCompletedTasksFresh));

    // The next run asks only for what changed after the stamp, without "comp".
    account->setServerState({});
    ASSERT_FALSE(store->saveChanges().isError());
}

TEST_F(SyncStepsTest, APagedStepEndsOnAnErrorReplyInsteadOfAskingAgain)
{
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    // This route has no count, so a step that asked again would meet the same error each time. One
    // request shows that the step gives up, and the request for notes shows that the run goes on
    // to later steps.
    route(QStringLiteral("tasks/get.php"), fixture(QStringLiteral("error-205.json")));
    quietService();
    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(error()); // 205 never ends a run
    EXPECT_EQ(requestsTo(QStringLiteral("tasks/get.php")).size(), 1);
    // Without a stamp the next run fetches the tasks again, so nothing is lost by skipping this
    // step.
    EXPECT_FALSE(account->serverState().contains(ToodledoStamp::kLastEditTask));
    EXPECT_EQ(requestsTo(QStringLiteral("notes/get.php")).size(), 1);
}

// The file refuses a task of the first page: the store rolls that page back, so the run ends
// before the last page moves the stamp past it, and the next run brings the task.
TEST_F(SyncStepsTest, APageWhoseSaveFailsEndsTheRunAndComesAgain)
{
    const double modified = platform::Clock::now();
    QVariantList pages[2];
    for (int i = 0; i < 60; ++i)
        pages[i / 50] << taskRecord(1000 + i, modified);
    for (auto& page : pages)
        page.prepend(summary(page.size(), 60));
    // Each run asks from the first page again.
    server.setHandler([pages](const kr::test::HttpRequest& r) -> std::optional<HttpReply> {
        if (r.path != "/3/tasks/get.php")
            return std::nullopt;
        return json(pages[qBound(0, field(r.body, QStringLiteral("start")).toInt() / 50, 1)]);
    });
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    quietService(false);

    // Task 1005 is i = 5 and so belongs to the first page. One refused row is enough to fail the
    // save of the whole page.
    kr::test::InsertRefusal refusal(KRCalCalendarStore::coreDataStoreURL(), QStringLiteral("ZKRCALTASK"), QStringLiteral("ZTITLE"),
                                    QStringLiteral("Task 1005"));
    run(kSyncTypeFullTwoWay);
    // The refusal has to end before the second run, which must be able to save the very same row.
    refusal.end();
    EXPECT_TRUE(error()) << "the run ends";
    EXPECT_EQ(requestsTo(QStringLiteral("tasks/get.php")).size(), 1) << "no later page is fetched";
    EXPECT_FALSE(taskWithUID(QStringLiteral("1005")));
    EXPECT_FALSE(account->serverState().contains(ToodledoStamp::kLastEditTask));

    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(error());
    EXPECT_TRUE(taskWithUID(QStringLiteral("1005"))) << "the refused page comes again";
    // Exactly 60 shows that the page fetched twice left no doubles behind.
    EXPECT_EQ(all<KRCalTask>().size(), 60u);
    EXPECT_EQ(account->serverState().value(ToodledoStamp::kLastEditTask).toLongLong(), 1790000300);
}

TEST_F(SyncStepsTest, NewTasksGoUpFiftyAtATime)
{
    for (int i = 0; i < 120; ++i)
        newTask(QStringLiteral("New %1").arg(i));
    ASSERT_FALSE(store->saveChanges().isError());
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    // The three answers hand out ids 2001 to 2050, 2051 to 2100 and 2101 to 2120. The ranges do
    // not overlap, so the 120 different uids at the end prove that each ref was matched within its
    // own batch.
    route(QStringLiteral("tasks/add.php"), addAnswer(2001, 50), 1);
    route(QStringLiteral("tasks/add.php"), addAnswer(2051, 50), 1);
    route(QStringLiteral("tasks/add.php"), addAnswer(2101, 20), 1);
    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(error());
    const auto adds = requestsTo(QStringLiteral("tasks/add.php"));
    ASSERT_EQ(adds.size(), 3);
    QList<int> sizes;
    for (const auto& a : adds)
        sizes << int(listField(a.body, QStringLiteral("tasks")).size());
    EXPECT_EQ(sizes, (QList<int>{50, 50, 20}));
    const QVariantMap first = listField(adds[0].body, QStringLiteral("tasks")).first().toMap();
    EXPECT_EQ(first.value(QStringLiteral("ref")).toString(), QStringLiteral("1"));
    // A new task has no Toodledo id yet; the ref alone links the answer to it.
    EXPECT_FALSE(first.contains(QStringLiteral("id")));
    EXPECT_TRUE(requestsTo(QStringLiteral("tasks/edit.php")).isEmpty());

    QSet<QString> uids;
    for (const auto& task : all<KRCalTask>()) {
        auto record = recordOf(task);
        ASSERT_NE(record, nullptr);
        // Once the answer is applied the record must be neither in flight nor waiting, or the next
        // run would send the task a second time.
        EXPECT_FALSE(record->pendingSync());
        EXPECT_FALSE(record->needsSync());
        uids.insert(record->uid());
    }
    EXPECT_EQ(uids.size(), 120);
}

TEST_F(SyncStepsTest, AChildWaitsForItsParentsIdInTheNextRequest)
{
    auto parent = newTask(QStringLiteral("Parent"));
    auto child = newTask(QStringLiteral("Child"));
    // Both tasks are new, so the child cannot name its parent by a Toodledo id in the first
    // request. It is held back although the batch has room for it.
    child->setParentTask(parent);
    ASSERT_FALSE(store->saveChanges().isError());
    // Whichever position the parent had, its ref names the id; the child's ref is not in flight.
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    route(QStringLiteral("tasks/add.php"), json(QByteArrayLiteral("[{\"id\":500,\"ref\":\"1\"},{\"id\":500,\"ref\":\"2\"}]")), 1);
    route(QStringLiteral("tasks/add.php"), json(QByteArrayLiteral("[{\"id\":501,\"ref\":\"1\"},{\"id\":501,\"ref\":\"2\"}]")), 1);
    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(error());
    const auto adds = requestsTo(QStringLiteral("tasks/add.php"));
    ASSERT_EQ(adds.size(), 2);
    const QVariantList firstBatch = listField(adds[0].body, QStringLiteral("tasks"));
    ASSERT_EQ(firstBatch.size(), 1);
    EXPECT_EQ(firstBatch[0].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Parent"));
    const QVariantList secondBatch = listField(adds[1].body, QStringLiteral("tasks"));
    ASSERT_EQ(secondBatch.size(), 1);
    EXPECT_EQ(secondBatch[0].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Child"));
    // The 500 comes from the first answer, so that answer has to be applied before the second
    // request is built.
    EXPECT_EQ(secondBatch[0].toMap().value(QStringLiteral("parent")).toInt(), 500);
    EXPECT_EQ(recordOf(child)->uid(), QStringLiteral("501"));
    // The wait marker is unique to the run, not an address.
    EXPECT_TRUE(op->pendingParentMarker().startsWith(QStringLiteral("pendingParentID:")));
    // The 36 characters match a UUID written without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(op->pendingParentMarker().size(), QStringLiteral("pendingParentID:").size() + 36);
}

TEST_F(SyncStepsTest, RefusedDeleteRequestKeepsItsDeletionRecords)
{
    // The uid has to be saved before the task is deleted, so that the deletion record can name the
    // id to send. An ASSERT in here leaves only the lambda, not the test.
    auto addDeletion = [&](const QString& uid) {
        auto task = newTask(QStringLiteral("Doomed %1").arg(uid));
        ASSERT_FALSE(store->saveChanges().isError());
        recordOf(task)->setUid(uid);
        ASSERT_FALSE(store->saveChanges().isError());
        store->deleteObject(task);
        ASSERT_FALSE(store->saveChanges().isError());
    };
    addDeletion(QStringLiteral("901"));
    addDeletion(QStringLiteral("902"));
    const auto deletionCount = [&] { return store->fetchObjects<KRDeletedItem>(QString(), {}, false).size(); };
    ASSERT_EQ(deletionCount(), 2u);
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    // The first answer is one error for the whole request, so it says nothing about either id and
    // both records must stay. The second answer has an entry per id, and there even a 605 settles
    // the deletion.
    route(QStringLiteral("tasks/delete.php"), json(QByteArrayLiteral("{\"errorCode\":4,\"errorDesc\":\"Service down\"}")), 1);
    route(QStringLiteral("tasks/delete.php"), json(QByteArrayLiteral("[901,{\"errorCode\":605,\"errorDesc\":\"Not found\",\"ref\":902}]")));
    run(kSyncTypeUploadOnly);
    ASSERT_EQ(requestsTo(QStringLiteral("tasks/delete.php")).size(), 1);
    QVariantList ids = listField(requestsTo(QStringLiteral("tasks/delete.php"))[0].body, QStringLiteral("tasks"));
    // The order in which the ids are sent is not fixed, so they are sorted by number before the
    // comparison.
    std::sort(ids.begin(), ids.end(), [](const QVariant& a, const QVariant& b) { return a.toInt() < b.toInt(); });
    EXPECT_EQ(ids, (QVariantList{901, 902}));
    EXPECT_EQ(deletionCount(), 2u);
    // An answer per id removes them all, refusals included.
    run(kSyncTypeUploadOnly);
    // The count includes the refused request of the first run: the kept records led to exactly one
    // more.
    EXPECT_EQ(requestsTo(QStringLiteral("tasks/delete.php")).size(), 2);
    EXPECT_EQ(deletionCount(), 0u);
}

TEST_F(SyncStepsTest, TurningNotesOffKeepsUnsentNotesAndNotesOtherAccountsSync)
{
    auto makeNote = [&](const QString& title) {
        auto note = store->insertNewObjectOfType<KRCalNote>();
        note->setTitle(title);
        return note;
    };
    // Four notes cover the cases. "Synced" exists for this account alone and goes, "Unsent" has no
    // copy on Toodledo and stays, "Shared" loses this account's record but stays for the other
    // account, and "Local" was never synced.
    auto synced = makeNote(QStringLiteral("Synced"));
    syncedAs(synced, QStringLiteral("301"));
    auto unsent = makeNote(QStringLiteral("Unsent"));
    account->addSyncInfoForObject(unsent, KRNeedsSyncSet);
    auto shared = makeNote(QStringLiteral("Shared"));
    syncedAs(shared, QStringLiteral("302"));
    auto other = store->insertNewObjectOfType<KRSyncAccountCloud>();
    other->addSyncInfoForObject(shared, KRNeedsSyncClear);
    makeNote(QStringLiteral("Local"));
    account->setValue(false, QStringLiteral("syncNotes"));
    auto state = account->serverState();
    // The stamp is put in first so that its absence at the end shows that the run removed it.
    state.insert(ToodledoStamp::kLastEditNote, 1790000500);
    account->setServerState(state);
    ASSERT_FALSE(store->saveChanges().isError());

    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    quietService();
    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(error());
    EXPECT_TRUE(requestsTo(QStringLiteral("notes/get.php")).isEmpty());
    EXPECT_TRUE(requestsTo(QStringLiteral("notes/add.php")).isEmpty());

    QStringList titles;
    for (const auto& n : all<KRCalNote>())
        titles << n->title();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Local"), QStringLiteral("Shared"), QStringLiteral("Unsent")}));
    EXPECT_EQ(recordOf(shared), nullptr);
    // The other account's record has to survive; losing it would cut the note off from that
    // account's sync.
    EXPECT_NE(store->syncInfoForItem(shared, other), nullptr);
    EXPECT_FALSE(account->serverState().contains(ToodledoStamp::kLastEditNote));
    EXPECT_TRUE(account->hasLastFullSyncDate());
}

TEST_F(SyncStepsTest, ALocalEditOutlivesAnOlderToodledoCopy)
{
    auto task = newTask(QStringLiteral("Edited here"));
    ASSERT_FALSE(store->saveChanges().isError());
    auto record = recordOf(task);
    record->setUid(QStringLiteral("700"));
    // The edit here is dated now and the incoming copy an hour earlier, so the local title must be
    // kept. The edit flag has to outlive the fetch as well, because the upload still depends on
    // it.
    record->setLastModified(platform::Clock::now());
    record->setNeedsSync(true);
    ASSERT_FALSE(store->saveChanges().isError());
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    route(QStringLiteral("tasks/get.php"),
          json(QVariantList{summary(1, 1), taskRecord(700, platform::Clock::now() - 3600, {{QStringLiteral("title"), QStringLiteral("Old copy")}})}));
    route(QStringLiteral("tasks/edit.php"), json(QByteArrayLiteral("[{\"id\":\"700\",\"ref\":\"1\"}]")));
    quietService();
    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(error());
    EXPECT_EQ(taskWithUID(QStringLiteral("700"))->title(), QStringLiteral("Edited here"));
    const auto edits = requestsTo(QStringLiteral("tasks/edit.php"));
    ASSERT_EQ(edits.size(), 1);
    const QVariantMap sent = listField(edits[0].body, QStringLiteral("tasks")).first().toMap();
    EXPECT_EQ(sent.value(QStringLiteral("id")).toString(), QStringLiteral("700"));
    EXPECT_EQ(sent.value(QStringLiteral("title")).toString(), QStringLiteral("Edited here"));
}

TEST_F(SyncStepsTest, AnUploadReadsToodledosNewerCopiesBeforeItSendsEdits)
{
    // The account last fetched tasks at 1790000000; Toodledo's stamp (the fixture's) has moved since.
    const struct {
        const char* name;
        bool webIsLater;
        QString expectedTitle;
    } cases[] = {
        {"an edit here after the web's copy goes up", false, QStringLiteral("Edited here")},
        {"a copy edited on the web after the edit here wins", true, QStringLiteral("Web copy")},
    };
    int id = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case takes an id of its own, 701 and then 702, so that the task left by the first
        // case does not meet the answers of the second.
        const QString uid = QString::number(++id);
        const double editedHere = platform::Clock::now();
        auto task = newTask(QStringLiteral("Edited here"));
        ASSERT_FALSE(store->saveChanges().isError());
        auto record = recordOf(task);
        record->setUid(uid);
        record->setLastModified(editedHere);
        record->setNeedsSync(true);
        // This replaces the whole state and leaves just the task stamp. It is older than the
        // account answer's, which is what makes an upload read tasks before it sends any.
        account->setServerState({{ToodledoStamp::kLastEditTask, 1790000000}});
        ASSERT_FALSE(store->saveChanges().isError());
        // The server keeps the requests of both cases. This mark lets mid() below look at those of
        // the current case alone.
        const qsizetype seen = server.requests().size();
        route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")), 1);
        route(QStringLiteral("tasks/get.php"),
              json(QVariantList{summary(1, 1), taskRecord(uid.toInt(), editedHere + (c.webIsLater ? 60 : -60),
                                                          {{QStringLiteral("title"), QStringLiteral("Web copy")}})}),
              1);
        route(QStringLiteral("tasks/edit.php"), json(QStringLiteral("[{\"id\":\"%1\",\"ref\":\"1\"}]").arg(uid).toUtf8()), 1);
        run(kSyncTypeUploadOnly);
        EXPECT_FALSE(error());
        refresh();

        QList<kr::test::HttpRequest> reads, edits;
        for (const auto& r : server.requests().mid(seen)) {
            if (r.path == "/3/tasks/get.php")
                reads << r;
            else if (r.path == "/3/tasks/edit.php")
                edits << r;
        }
        ASSERT_EQ(reads.size(), 1);
        EXPECT_EQ(field(reads[0].body, QStringLiteral("after")), QStringLiteral("1790000000")) << "only what changed since the last fetch";
        EXPECT_EQ(taskWithUID(uid)->title(), c.expectedTitle);
        // The upload has to follow when the local edit wins. When the web copy wins, an edit is
        // not required, but one that is sent must carry the web title, as the loop below checks.
        if (!c.webIsLater) {
            EXPECT_EQ(edits.size(), 1);
        }
        for (const auto& edit : edits) // never the older copy
            EXPECT_EQ(listField(edit.body, QStringLiteral("tasks")).first().toMap().value(QStringLiteral("title")).toString(), c.expectedTitle);
    }
}

TEST_F(SyncStepsTest, ATaskWithItsMetaBlockSurvivesTheRoundTrip)
{
    // The values differ from what plain fields of the service would bring back, so the task has to
    // return whole through its fields and its meta block together.
    auto task = newTask(QStringLiteral("Round trip"));
    task->setIcon(QStringLiteral("📦x"));
    task->setItemColor(QColor(0x12, 0x34, 0x56));
    task->setPriority(5);
    task->setAction(4);
    task->setFlagged(true);
    task->setSensitivity(2);
    const double due = NSDateExtensions::dateUsingHour(platform::Clock::now(), 15, 30, 0);
    task->setIsAllDayFlag(false);
    task->setEndTime(due);
    task->setObjects({KRTag::tagNamed(QStringLiteral("home"), true, store)}, QStringLiteral("tags"));
    task->setNotes(QStringLiteral("<p>one &amp; <b>two</b></p>"));
    task->notesInfo()->setIsHTML(true);
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    // The trigger is in seconds and remind in minutes: 900 / 60 gives the 15 expected in the sent
    // task.
    alarm->setRelativeTrigger(900);
    alarm->setObject(task, QStringLiteral("task"));
    ASSERT_FALSE(store->saveChanges().isError());
    const QColor color = task->itemColor(); // as the store keeps it

    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    route(QStringLiteral("tasks/add.php"), json(QByteArrayLiteral("[{\"id\":\"800\",\"ref\":\"1\"}]")));
    run(kSyncTypeUploadOnly);
    const auto adds = requestsTo(QStringLiteral("tasks/add.php"));
    ASSERT_EQ(adds.size(), 1);
    QVariantMap sent = listField(adds[0].body, QStringLiteral("tasks")).first().toMap();
    // The scales differ: the local 5 goes out as 2 and has to be 5 again after the return trip.
    EXPECT_EQ(sent.value(QStringLiteral("priority")).toInt(), 2);
    EXPECT_EQ(sent.value(QStringLiteral("remind")).toInt(), 15);
    EXPECT_EQ(sent.value(QStringLiteral("tag")).toString(), QStringLiteral("home"));
    // The enclosing paragraph is dropped and the entity becomes a plain ampersand, while the bold
    // tag stays. On the way back the text is escaped again and wrapped in a body element, so the
    // notes match in content but not letter by letter.
    EXPECT_EQ(sent.value(QStringLiteral("note")).toString(), QStringLiteral("one & <b>two</b>"));
    // The sent value is taken after adjustedToGMT(), not from due itself, yet the returned task
    // must hold exactly due again.
    EXPECT_EQ(sent.value(QStringLiteral("duetime")).toDouble(), platform::toUnixSeconds(NSDateExtensions::adjustedToGMT(due)));

    // The same record comes back to a store that has lost the task.
    store->deleteObject(task);
    ASSERT_FALSE(store->saveChanges().isError());
    for (auto& d : store->fetchObjects<KRDeletedItem>(QString(), {}, false))
        store->deleteObject(d);
    ASSERT_FALSE(store->saveChanges().isError());
    // A ref belongs to an add request and has no place in a fetched record. The id 801 differs
    // from the 800 given before, so the record comes in as a new task and cannot lean on anything
    // left from the old one.
    sent.remove(QStringLiteral("ref"));
    sent.insert(QStringLiteral("id"), QStringLiteral("801"));
    sent.insert(QStringLiteral("modified"), platform::toUnixSeconds(platform::Clock::now()));
    route(QStringLiteral("tasks/get.php"), json(QVariantList{summary(1, 1), sent}));
    quietService();
    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(error());
    auto back = taskWithUID(QStringLiteral("801"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->title(), QStringLiteral("Round trip"));
    EXPECT_EQ(back->icon(), QStringLiteral("📦x"));
    EXPECT_EQ(back->itemColor(), color);
    EXPECT_EQ(back->priority(), 5);
    EXPECT_EQ(back->action(), 4);
    EXPECT_TRUE(back->flagged());
    EXPECT_EQ(back->sensitivity(), 2);
    EXPECT_EQ(back->dueTime(), due);
    EXPECT_TRUE(back->dueDateIncludesTime());
    ASSERT_EQ(back->tags().size(), 1u);
    EXPECT_EQ(back->tags()[0]->stringForKey(QStringLiteral("title")), QStringLiteral("home"));
    EXPECT_EQ(back->notes(), QStringLiteral("<body>one &amp; <b>two</b></body>"));
    refresh(); // the alarms were set from the alarm's side in the sync's own context
    ASSERT_EQ(back->alarms().size(), 1u);
    EXPECT_EQ(back->alarms()[0]->relativeTrigger(), 900);
    EXPECT_EQ(back->alarms()[0]->action(), 0);
}

TEST_F(SyncStepsTest, AnUnchangedAlarmIsKeptAndAChangedOneReplaced)
{
    // Two synced tasks with the same alarm; Toodledo sends one unchanged and one moved.
    std::map<int, objectstore::ObjectID> alarmOf;
    for (int id : {950, 951}) {
        auto task = newTask(QStringLiteral("Alarmed %1").arg(id));
        auto record = syncedAs(task, QString::number(id));
        // Two hours back makes the local copies older than the incoming records, which are dated
        // now, so those are applied.
        record->setLastModified(platform::Clock::now() - 7200);
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        alarm->setRelativeTrigger(900);
        alarm->setObject(task, QStringLiteral("task"));
        ASSERT_FALSE(store->saveChanges().isError());
        // The id is read after the save, when the alarm is in the store, and serves below to tell
        // a kept alarm from a new one with the same values.
        alarmOf[id] = alarm->objectID();
    }
    // The offset is in seconds like the local trigger: 900 matches the stored alarm, 1800 does
    // not.
    const auto withAlarm = [](int id, int offset) {
        const QString meta = QStringLiteral("{\"alarms\":[{\"offset\":%1,\"action\":0,\"seq\":0}]}").arg(offset);
        return taskRecord(id, platform::Clock::now(), {{QStringLiteral("meta"), meta}});
    };
    runWithTaskPage({withAlarm(950, 900), withAlarm(951, 1800)});

    const auto kept = taskWithUID(QStringLiteral("950"))->alarms();
    ASSERT_EQ(kept.size(), 1u);
    // Equal values are not enough here: the same object id shows that the alarm itself was left in
    // place and not deleted and made again.
    EXPECT_EQ(kept[0]->objectID(), alarmOf[950]);
    const auto moved = taskWithUID(QStringLiteral("951"))->alarms();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved[0]->objectID(), alarmOf[951]);
    EXPECT_EQ(moved[0]->relativeTrigger(), 1800);
    EXPECT_EQ(all<KRCalAlarm>().size(), 2u); // the replaced one deleted, not detached
}

TEST_F(SyncStepsTest, UnchangedPlacesAreKeptAndAFolderlessTaskLandsInTheInbox)
{
    // Two synced tasks with the same place, the second in a Toodledo folder; Toodledo sends the
    // first place unchanged, the second with another radius, and neither task in a folder.
    auto folder = store->insertNewObjectOfType<KRProject>();
    folder->setTitle(QStringLiteral("Work"));
    syncedAs(folder, QStringLiteral("300"));
    std::map<int, objectstore::ObjectID> placeOf;
    for (int id : {960, 961}) {
        auto task = newTask(QStringLiteral("Placed %1").arg(id));
        // Just the second task starts in a folder, so the check at the end covers both a task that
        // never had one and a task that has to leave one.
        if (id == 961)
            task->setProject(folder);
        syncedAs(task, QString::number(id))->setLastModified(platform::Clock::now() - 7200);
        auto park = parkFor(task);
        ASSERT_FALSE(store->saveChanges().isError());
        placeOf[id] = park->objectID();
    }
    recordOf(folder)->setNeedsSync(false); // filing the task marked it
    ASSERT_FALSE(store->saveChanges().isError());
    // Everything but the radius repeats what parkFor() sets. With 150 the place counts as
    // unchanged; with 300 this single difference is enough to have it replaced.
    const auto withPlace = [](int id, int radius) {
        const QString meta = QStringLiteral("{\"locations\":[{\"title\":\"Park\",\"desc\":\"North gate\",\"lat\":48.85,\"long\":2.35,"
                                            "\"radius\":%1,\"proximity\":2}]}")
                                 .arg(radius);
        return taskRecord(id, platform::Clock::now(), {{QStringLiteral("meta"), meta}});
    };
    runWithTaskPage({withPlace(960, 150), withPlace(961, 300)});

    auto kept = taskWithUID(QStringLiteral("960"));
    const auto keptPlaces = kept->objectsForKey<KRLocation>(QStringLiteral("locations"));
    ASSERT_EQ(keptPlaces.size(), 1u);
    EXPECT_EQ(keptPlaces[0]->objectID(), placeOf[960]);
    auto moved = taskWithUID(QStringLiteral("961"));
    const auto movedPlaces = moved->objectsForKey<KRLocation>(QStringLiteral("locations"));
    ASSERT_EQ(movedPlaces.size(), 1u);
    EXPECT_NE(movedPlaces[0]->objectID(), placeOf[961]);
    EXPECT_EQ(movedPlaces[0]->locationNotificationRadius(), 300);
    // Two places in all means that the replaced one was deleted and not left without a task.
    EXPECT_EQ(all<KRLocation>().size(), 2u);
    // The incoming records name no folder. Both tasks must then end in the inbox project and not
    // without any project, so the null check comes first.
    for (const auto& task : {kept, moved}) {
        ASSERT_NE(task->project(), nullptr);
        EXPECT_TRUE(task->project()->isInbox()) << task->title().toStdString();
    }
}

TEST_F(SyncStepsTest, ContextsGoUpOneAtATimeAndAnAddWithoutIdIsReported)
{
    for (const char* title : {"Phone", "Errands"}) {
        auto context = store->insertNewObjectOfType<KRContext>();
        context->setTitle(QString::fromLatin1(title));
        account->addSyncInfoForObject(context, KRNeedsSyncSet);
    }
    auto changed = store->insertNewObjectOfType<KRContext>();
    changed->setTitle(QStringLiteral("Desk"));
    // This context already has an id and is marked as changed, so it goes through edit.php while
    // the two new ones go through add.php.
    syncedAs(changed, QStringLiteral("250"))->setNeedsSync(true);
    ASSERT_FALSE(store->saveChanges().isError());
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    // An id of "0" counts as no id, so this context stays without a uid and the error is counted.
    // The next answer is a bare object and not an array, and it has to be accepted just the same.
    route(QStringLiteral("contexts/add.php"), json(QByteArrayLiteral("[{\"id\":\"0\",\"name\":\"x\"}]")), 1);
    route(QStringLiteral("contexts/add.php"), json(QByteArrayLiteral("{\"id\":\"251\",\"name\":\"x\"}")), 1);
    // The answer names 999 although 250 was sent. The edit must not take over an id from it.
    route(QStringLiteral("contexts/edit.php"), json(QByteArrayLiteral("[{\"id\":\"999\",\"name\":\"Desk\"}]")));
    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(error()); // 6004 does not end the run
    const auto adds = requestsTo(QStringLiteral("contexts/add.php"));
    ASSERT_EQ(adds.size(), 2);
    for (const auto& add : adds) {
        EXPECT_TRUE(field(add.body, QStringLiteral("id")).isEmpty());
        EXPECT_FALSE(field(add.body, QStringLiteral("name")).isEmpty());
    }
    const auto edits = requestsTo(QStringLiteral("contexts/edit.php"));
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(field(edits[0].body, QStringLiteral("id")), QStringLiteral("250"));
    EXPECT_EQ(field(edits[0].body, QStringLiteral("name")), QStringLiteral("Desk"));
    // The edit keeps the uid it had; one add got an id, the other none.
    EXPECT_EQ(recordOf(changed)->uid(), QStringLiteral("250"));
    QStringList uids;
    for (const auto& c : all<KRContext>())
        if (c != changed)
            uids << recordOf(c)->uid();
    // Which of the two contexts is sent first is not fixed, so the uids are compared as a sorted
    // list, in which the empty one comes first.
    uids.sort();
    EXPECT_EQ(uids, (QStringList{QString(), QStringLiteral("251")}));
    // The counter is asked of the class and not of this run, so other errors may have raised it
    // too; hence at least 1 and not exactly 1.
    EXPECT_GE(SyncOperation::countOfSyncErrors(), 1);
}

TEST_F(SyncStepsTest, DeletedTasksGoAndUnknownIdsChangeNothing)
{
    auto kept = newTask(QStringLiteral("Kept"));
    auto gone = newTask(QStringLiteral("Gone"));
    ASSERT_FALSE(store->saveChanges().isError());
    recordOf(kept)->setUid(QStringLiteral("10"));
    recordOf(gone)->setUid(QStringLiteral("11"));
    ASSERT_FALSE(store->saveChanges().isError());
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    // The first element is a header with the count. Of the two ids, 11 belongs to a local task and
    // 77 to none, and the unknown one must be passed over without an error.
    route(QStringLiteral("tasks/deleted.php"), json(QByteArrayLiteral("[{\"num\":2},{\"id\":\"11\",\"stamp\":1790000400},{\"id\":\"77\",\"stamp\":1790000400}]")));
    route(QStringLiteral("tasks/edit.php"), json(QByteArrayLiteral("[{\"id\":\"10\",\"ref\":\"1\"}]")));
    quietService();
    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(error());
    QStringList titles;
    for (const auto& t : all<KRCalTask>())
        titles << t->title();
    EXPECT_EQ(titles, QStringList{QStringLiteral("Kept")});
    // Toodledo's own deletion leaves nothing to send back.
    EXPECT_TRUE(store->fetchObjects<KRDeletedItem>(QString(), {}, false).empty());
    // The deletion stamp has to move on although one of the ids was not found here.
    EXPECT_EQ(account->serverState().value(ToodledoStamp::kLastDeleteTask).toLongLong(), 1790000400);
}

TEST_F(SyncStepsTest, AChildWhoseParentIsRefusedIsReportedOnceAndLeftOut)
{
    auto parent = newTask(QStringLiteral("Parent"));
    auto child = newTask(QStringLiteral("Child"));
    child->setParentTask(parent);
    ASSERT_FALSE(store->saveChanges().isError());
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    // The first request holds the parent alone; refusals are given for refs 1 and 2 so that the
    // scenario does not depend on the ref it got.
    route(QStringLiteral("tasks/add.php"),
          json(QByteArrayLiteral("[{\"errorCode\":601,\"errorDesc\":\"Bad title\",\"ref\":\"1\"},{\"errorCode\":601,\"errorDesc\":\"Bad title\",\"ref\":\"2\"}]")), 1);
    route(QStringLiteral("tasks/add.php"), json(QByteArrayLiteral("[]")));
    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(error());
    const auto adds = requestsTo(QStringLiteral("tasks/add.php"));
    ASSERT_EQ(adds.size(), 2);
    EXPECT_EQ(listField(adds[0].body, QStringLiteral("tasks")).size(), 1);
    // The parent never receives an id, so the child has nothing to name as its parent. It is left
    // out of the second request, which carries an empty task list.
    EXPECT_TRUE(listField(adds[1].body, QStringLiteral("tasks")).isEmpty());
    auto childRecord = recordOf(child);
    // The child is no longer marked for sending, and it must not look as if Toodledo had accepted
    // it either: it has neither a token nor a uid.
    EXPECT_FALSE(childRecord->needsSync());
    EXPECT_TRUE(childRecord->syncToken().isEmpty());
    EXPECT_TRUE(childRecord->uid().isEmpty());
}

TEST_F(SyncStepsTest, PlacesAndBeaconsRideInMetaAndComeBack)
{
    auto beacon = store->insertNewObjectOfType<KRBeacon>();
    beacon->setValue(QStringLiteral("Office door"), QStringLiteral("title"));
    beacon->setValue(QStringLiteral("F7826DA6-4FA2-4E98-8024-BC5B71E0893E"), QStringLiteral("proximityUUID"));
    beacon->setValue(qint64(7), QStringLiteral("beaconMajor"));
    beacon->setValue(qint64(42), QStringLiteral("beaconMinor"));
    auto task = newTask(QStringLiteral("Places"));
    auto park = parkFor(task);
    // The second place has no coordinates of its own and is defined by its beacon. It is titled
    // "Door" while the beacon is titled "Office door", a difference that matters when it comes
    // back.
    auto door = store->insertNewObjectOfType<KRLocation>();
    door->setTitle(QStringLiteral("Door"));
    door->setObject(beacon, QStringLiteral("beacon"));
    door->setCalendarItem(task);
    ASSERT_FALSE(store->saveChanges().isError());

    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    route(QStringLiteral("tasks/add.php"), json(QByteArrayLiteral("[{\"id\":\"900\",\"ref\":\"1\"}]")));
    run(kSyncTypeUploadOnly);
    const auto adds = requestsTo(QStringLiteral("tasks/add.php"));
    ASSERT_EQ(adds.size(), 1);
    QVariantMap sent = listField(adds[0].body, QStringLiteral("tasks")).first().toMap();
    // The meta block is a string of JSON inside the task's JSON, so it has to be parsed a second
    // time.
    const QVariantMap meta = QJsonDocument::fromJson(sent.value(QStringLiteral("meta")).toString().toUtf8()).toVariant().toMap();
    const QVariantList places = meta.value(QStringLiteral("locations")).toList();
    ASSERT_EQ(places.size(), 2) << sent.value(QStringLiteral("meta")).toString().toStdString();
    QStringList beacons;
    for (const QVariant& p : places)
        if (p.toMap().contains(QStringLiteral("beac")))
            beacons << p.toMap().value(QStringLiteral("beac")).toString();
    // A beacon travels as its UUID, major and minor joined by slashes, here with 7 and 42 at the
    // end. A place without a beacon has no such key at all.
    EXPECT_EQ(beacons, QStringList{QStringLiteral("F7826DA6-4FA2-4E98-8024-BC5B71E0893E/7/42")});

    // Back to a store that lost the task, with a third place naming a beacon this device lacks.
    store->deleteObject(task);
    ASSERT_FALSE(store->saveChanges().isError());
    for (auto& d : store->fetchObjects<KRDeletedItem>(QString(), {}, false))
        store->deleteObject(d);
    ASSERT_FALSE(store->saveChanges().isError());
    QVariantMap echoed = meta;
    echoed.insert(QStringLiteral("locations"), places + QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Elsewhere")},
                                                                                 {QStringLiteral("beac"), QStringLiteral("0000/1/2")}}});
    sent.remove(QStringLiteral("ref"));
    sent.insert(QStringLiteral("id"), QStringLiteral("901"));
    sent.insert(QStringLiteral("modified"), platform::toUnixSeconds(platform::Clock::now()));
    // The changed block has to become a string again, because that is the form in which a fetched
    // task carries it.
    sent.insert(QStringLiteral("meta"), QString::fromUtf8(QJsonDocument::fromVariant(echoed).toJson(QJsonDocument::Compact)));
    route(QStringLiteral("tasks/get.php"), json(QVariantList{summary(1, 1), sent}));
    quietService();
    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(error());
    refresh();
    auto back = taskWithUID(QStringLiteral("901"));
    ASSERT_NE(back, nullptr);
    const auto locations = back->objectsForKey<KRLocation>(QStringLiteral("locations"));
    // Three places were sent and two are kept: the one that names 0000/1/2 matches no beacon in
    // the store and is left out.
    ASSERT_EQ(locations.size(), 2u);
    for (const auto& l : locations) {
        if (l->beacon()) {
            // The place must point to the beacon already in the store, found through the three
            // parts of the key, and not to a second copy. It then shows the beacon's title in
            // place of the "Door" it was sent from.
            EXPECT_EQ(l->beacon()->objectID(), beacon->objectID());
            EXPECT_EQ(l->title(), QStringLiteral("Office door"));
        } else {
            EXPECT_EQ(l->title(), QStringLiteral("Park"));
            EXPECT_EQ(l->locationDescription(), QStringLiteral("North gate"));
            EXPECT_EQ(l->locationCoordinates(), (KRCoordinate{48.85, 2.35}));
            EXPECT_EQ(l->locationNotificationRadius(), 150);
            EXPECT_EQ(l->proximity(), 2);
        }
    }
}

TEST_F(SyncStepsTest, ARepeatFromTheStartWithADueDateIsSentWithAWarning)
{
    auto task = newTask(QStringLiteral("Weekly"));
    task->setIsAllDayFlag(true);
    // The end time gives the task its due date. Together with the repeat from the start set below,
    // it forms the combination that the warning is about.
    task->setEndTime(NSDateExtensions::dateUsingHour(platform::Clock::now(), 12, 0, 0));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setRecurrenceType(KRRecurrenceWeekly);
    rule->setInterval(1);
    task->setRecurrenceRule(rule, false);
    task->setRecurrenceType(2); // from the start date
    ASSERT_FALSE(store->saveChanges().isError());

    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    route(QStringLiteral("tasks/add.php"), json(QByteArrayLiteral("[{\"id\":\"910\",\"ref\":\"1\"}]")));
    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(error()); // a warning, not the end of the run
    const auto adds = requestsTo(QStringLiteral("tasks/add.php"));
    ASSERT_EQ(adds.size(), 1);
    const QVariantMap sent = listField(adds[0].body, QStringLiteral("tasks")).first().toMap();
    const QVariantMap meta = QJsonDocument::fromJson(sent.value(QStringLiteral("meta")).toString().toUtf8()).toVariant().toMap();
    // The repeat's starting point travels in the meta block as rType, next to the ordinary repeat
    // field, which must be filled as well.
    EXPECT_EQ(meta.value(QStringLiteral("rType")).toInt(), 2);
    EXPECT_FALSE(sent.value(QStringLiteral("repeat")).toString().isEmpty());
    refresh();
    // The loop adds 1 for each message with this code, so other messages do not matter, while a
    // warning given twice would fail.
    int warnings = 0;
    for (const auto& m : all<KRUserMessage>())
        warnings += m->code() == ToodledoErrorRepeatFromStartWithDue;
    EXPECT_EQ(warnings, 1);
    // The warning does not hold the task back: it was sent and took the id from the answer.
    EXPECT_EQ(recordOf(task)->uid(), QStringLiteral("910"));
}
