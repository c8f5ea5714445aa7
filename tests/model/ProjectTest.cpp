// Projects and the Inbox on a real store file.
#include "TaskFixture.h"

#include "model/KRCalCalendar.h"
#include "model/KRContext.h"
#include "model/KRSyncAccount.h"

// Each test builds its objects in the fixture's store and checks how projects are looked up by
// title, how the Inbox is found or made on demand, and what a task takes over from the project it
// is put in. Order matters around save(): the Inbox lookup saves a new Inbox itself when nothing
// else is pending, and otherwise leaves it unsaved for the caller. Instances from different
// stores, or from before and after a reopen, are compared by object ID, while pointer equality is
// kept for cases where the same instance must come back.
TEST_F(TaskFixture, InboxIsMadeOnceAndSavedOnlyWhenNothingWasPending)
{
    // Clears whatever the fixture left pending, so the lookup below is free to save the new Inbox
    // itself.
    save();
    auto inbox = KRProject::InboxUsingCalendarStore(m_store.get());
    ASSERT_TRUE(inbox);
    EXPECT_TRUE(inbox->isInbox());
    EXPECT_FALSE(m_store->hasChanges());
    auto again = KRProject::InboxUsingCalendarStore(m_store.get());
    EXPECT_TRUE(again->isObjectIDEqualTo(inbox.get()));
    // The Inbox is an internal project, so a title search among ordinary projects does not return
    // it.
    EXPECT_FALSE(KRProject::projectWithTitle(QStringLiteral("Inbox"), m_store.get()));
    EXPECT_EQ(inbox->imageRepresentation(), QStringLiteral("inbox"));
}

TEST_F(TaskFixture, InboxWithPendingChangesWaitsForTheCallersSave)
{
    // This unsaved task is the pending change: the lookup must not save it as a side effect, so
    // the Inbox stays merely inserted.
    newTask(QStringLiteral("pending"));
    auto inbox = KRProject::InboxUsingCalendarStore(m_store.get());
    EXPECT_TRUE(inbox->isInserted());
    auto other = insert<KRInternalProject>();
    other->setTitle(QStringLiteral("Not the inbox"));
    EXPECT_FALSE(other->isInbox());
    save();
    auto second = insert<KRInternalProject>();
    second->setTitle(QStringLiteral("Inbox"));
    save();
    // Two inboxes: the first fetched is used.
    EXPECT_TRUE(KRProject::InboxUsingCalendarStore(m_store.get()));
}

// A store that never saw the Inbox finds the saved one among the other internal projects (the
// lookup reads the internal projects and tests their titles), and an unsaved one of its own too.
TEST_F(TaskFixture, InboxIsFoundByTitleAmongInternalProjects)
{
    auto other = insert<KRInternalProject>();
    other->setTitle(QStringLiteral("Not the inbox"));
    save();
    auto inbox = KRProject::InboxUsingCalendarStore(m_store.get());
    ASSERT_TRUE(inbox);
    auto fresh = freshStore();
    auto found = KRProject::InboxUsingCalendarStore(fresh.get());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->isObjectIDEqualTo(inbox.get()));
    EXPECT_FALSE(fresh->hasChanges());

    // An unsaved Inbox of a context is found there before any is saved.
    m_store->deleteObject(inbox);
    // The deletion must reach the file first, or the new store would find the saved Inbox instead
    // of having only its own.
    save();
    auto empty = freshStore();
    auto pending = insert<KRInternalProject>(empty.get());
    pending->setTitle(QStringLiteral("Inbox"));
    auto again = KRProject::InboxUsingCalendarStore(empty.get());
    EXPECT_EQ(again, pending);
}

TEST_F(TaskFixture, ProjectTypesAndOpenProjects)
{
    // Set before any project is inserted, because a new project takes its type from this setting
    // when it is made.
    krmodel::setSettingValue(QStringLiteral("KRTaskDefaultProjectType"), 2);
    auto p = newProject(QStringLiteral("Garden"));
    EXPECT_EQ(insert<KRProject>()->type(), 2);
    auto closed = newProject(QStringLiteral("Closed"));
    closed->setIsCompleted(true);
    EXPECT_EQ(p->imageRepresentation(), QStringLiteral("Folders"));
    p->setType(100);
    EXPECT_EQ(p->imageRepresentation(), QStringLiteral("Folders_Evernote"));
    // Makes sure an Inbox exists, so its absence from the open projects shows that it was left
    // out.
    KRProject::InboxUsingCalendarStore(m_store.get());
    save();
    QStringList titles;
    for (auto& open : KRProject::allOpenProjects())
        titles << open->title();
    EXPECT_TRUE(titles.contains(QStringLiteral("Garden")));
    EXPECT_FALSE(titles.contains(QStringLiteral("Closed")));
    EXPECT_FALSE(titles.contains(QStringLiteral("Inbox")));
    EXPECT_TRUE(KRProject::projectWithTitle(QStringLiteral("Garden"), m_store.get()));
    // Title lookup is case-sensitive.
    EXPECT_FALSE(KRProject::projectWithTitle(QStringLiteral("garden"), m_store.get()));
}

TEST_F(TaskFixture, ParallelProjectsAreNotRenumberedNorDuringSync)
{
    auto parallel = newProject(QStringLiteral("Par"), 0);
    auto seq = newProject(QStringLiteral("Seq"), 1);
    auto a = newTask(QStringLiteral("a"));
    a->setProject(parallel);
    a->setSequence(7);
    // The flag has to be on while save() runs; the sequence numbers set by hand, 7 and 9, must
    // come through that save unchanged.
    m_store->setSyncControllerIsSynching(true);
    auto b = newTask(QStringLiteral("b"));
    b->setProject(seq);
    b->setSequence(9);
    save();
    m_store->setSyncControllerIsSynching(false);
    EXPECT_EQ(a->sequence(), 7);
    EXPECT_EQ(b->sequence(), 9);
}

TEST_F(TaskFixture, MovingATaskToAProjectMovesItsCalendar)
{
    auto google = insert<KRSyncAccountGoogleTask>();
    auto googleCalendar = insert<KRCalCalendar>();
    // Calendar and folder share just this account, which is how the move below gets from the
    // folder to the calendar.
    googleCalendar->addObject(google, QStringLiteral("syncAccounts"));
    auto folder = newProject(QStringLiteral("Folder"));
    folder->addObject(google, QStringLiteral("syncAccounts"));
    auto list = insert<KRProjectEK>();
    list->setTitle(QStringLiteral("Reminders"));
    auto task = newTask(QStringLiteral("Move me"));
    // Gives the task a context, so that the later move to the reminder list can be seen to clear
    // it.
    task->setContext(insert<KRContext>());
    save();

    task->setProjectAndUpdateSyncAccountForProject(folder);
    EXPECT_TRUE(task->calendar()->isObjectIDEqualTo(googleCalendar.get()));
    EXPECT_FALSE(task->isEKReminder());
    // The Inbox with no account that allows tasks without a project: the built-in task calendar.
    task->setProjectAndUpdateSyncAccountForProject(KRProject::InboxUsingCalendarStore(m_store.get()));
    EXPECT_TRUE(task->calendar()->isObjectIDEqualTo(KRCalCalendar::KRBuiltInTaskCalendarUsingStore(m_store.get()).get()));
    // Moving into a KRProjectEK turns the task into a reminder, drops its context and switches it
    // to the built-in reminder calendar.
    task->setProjectAndUpdateSyncAccountForProject(list);
    EXPECT_TRUE(task->isEKReminder());
    EXPECT_FALSE(task->context());
    EXPECT_TRUE(task->calendar()->isObjectIDEqualTo(KRCalCalendar::KRBuiltInReminderCalendarUsingStore(m_store.get()).get()));
    save();

    // The cached Inbox of the default store is dropped when the store closes.
    auto inbox = KRProject::Inbox();
    ASSERT_TRUE(inbox);
    EXPECT_EQ(KRProject::Inbox(), inbox);
    reopenStore();
    auto again = KRProject::Inbox();
    ASSERT_TRUE(again);
    // The local pointer keeps the old instance alive, so the new one cannot reuse its address and
    // the comparison is meaningful.
    EXPECT_NE(again, inbox);
    EXPECT_TRUE(again->isObjectIDEqualTo(inbox.get()));
}
