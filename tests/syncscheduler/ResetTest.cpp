// The first-sync question and the account resets: which objects an erase or merge deletes per
// account kind, what marking unsynced keeps, the answers, and the refusals (busy, failed backup,
// a forged answer) that must change nothing.
#include "SchedulerFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "shell/AppDelegate.h"
#include "shell/NeighbourServices.h"
#include "model/KRCalNote.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "support/Check.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>

#include <filesystem>


// Puts accounts, calendars and items with known records in the store, starts a reset on the
// controller and compares the titles and records that are left. The helpers don't save, so a case
// lays out its objects, saves, adds the records and saves again before the reset. run starts a
// procedure and turns the event loop until its finish block reports. Afterwards the context is
// refreshed, so the checks read what the reset stored and not values loaded earlier. The last
// cases reach the same erase through the first-sync question, by a direct answer or by a signal
// from the notification server.
class Reset : public SchedulerFixture {
protected:
    std::shared_ptr<KRCalTask> task(const std::shared_ptr<KRCalCalendar>& c, const QString& title)
    {
        auto t = insert<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(c);
        return t;
    }
    // The object's record for the account, with the server's identifier when given.
    void record(const std::shared_ptr<KRSyncAccount>& a, const KRObjectPtr& o, const QString& uid = {})
    {
        // The record starts out as up to date. An empty identifier stands for an object the server
        // hasn't been given yet, which is what a merge goes by.
        auto r = a->addSyncInfoForObject(o, KRNeedsSyncClear);
        ASSERT_TRUE(r);
        r->setUid(uid);
    }
    std::shared_ptr<KRCalCalendar> synced(const std::shared_ptr<KRSyncAccount>& a, const QString& title)
    {
        auto c = calendar(title);
        c->addObject(a, QStringLiteral("syncAccounts"));
        return c;
    }
    template <class T>
    QStringList titles()
    {
        QStringList out;
        // Projects are dropped even where the fetch returns them, as are objects deleted but not
        // yet saved. The titles are then sorted, so a comparison doesn't hang on the order of the
        // fetch.
        for (const auto& o : store->fetchObjects<T>({}, {}, true))
            if (!o->isDeleted() && !dynamic_cast<KRProject*>(o.get()))
                out << o->stringForKey(QStringLiteral("title"));
        out.sort();
        return out;
    }
    // Runs a procedure and waits for its finish block.
    ResetOutcome run(void (ApplicationSyncController::*procedure)(const std::shared_ptr<KRSyncAccount>&, ApplicationSyncController::FinishBlock),
                     const std::shared_ptr<KRSyncAccount>& a)
    {
        std::optional<ResetOutcome> outcome;
        ((*controller).*procedure)(a, [&](ResetOutcome o) { outcome = o; });
        EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }, 15000));
        // If the block hasn't run within 15 s, this gives an outcome that no case here expects, so
        // the caller's comparison fails along with the wait.
        return outcome.value_or(ResetOutcome::AccountGone);
    }
};

TEST_F(Reset, FirstSyncTest)
{
    auto never = account<KRSyncAccountToodledo>(QStringLiteral("Never"), std::nullopt);
    auto same = account<KRSyncAccountToodledo>(QStringLiteral("Same"), 5.0);
    auto renamed = account<KRSyncAccountToodledo>(QStringLiteral("Renamed"), 5.0);
    // The name is changed after the account was set up as synced, so it no longer matches the one
    // from the last sync and the next sync counts as a first one.
    renamed->setUsername(QStringLiteral("new-name@example.org"));
    auto notes = account<KRSyncAccountEvernote>(QStringLiteral("Notes"), 5.0);
    // The same change on an Evernote account makes no difference: the table below expects false
    // for it.
    notes->setUsername(QStringLiteral("new-name@example.org"));
    auto noLast = account<KRSyncAccountToodledo>(QStringLiteral("NoLast"), 5.0);
    // With no name stored from the last sync there is nothing to compare with, and that too counts
    // as a first sync.
    noLast->setValue(QVariant(), QStringLiteral("lastSyncUserName"));
    const struct {
        std::shared_ptr<KRSyncAccount> account;
        bool first;
    } cases[] = {{never, true}, {same, false}, {renamed, true}, {notes, false}, {noLast, true}};
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationSyncController::nextSyncWillBeFirstTimeForAccount(*c.account), c.first) << qPrintable(c.account->title());
}

TEST_F(Reset, EraseTakesTheKindsOfTheAccountClassAndSparesSharedObjects)
{
    auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("GCal"), 5.0);
    auto other = account<KRSyncAccountCloud>(QStringLiteral("Other"), 5.0);
    auto c = synced(gcal, QStringLiteral("Work"));
    event(c, QStringLiteral("Mine"));
    auto shared = event(c, QStringLiteral("Shared"));
    task(c, QStringLiteral("Task in Work"));
    save();
    // This record is what protects the shared event: another account also syncs it, so erasing for
    // Google Calendar must leave it. "Mine" has no such record and goes.
    record(other, shared, QStringLiteral("other-1"));
    save();

    EXPECT_EQ(run(&ApplicationSyncController::eraseLocalAndSync, gcal), ResetOutcome::Done);
    store->managedObjectContext()->refreshAllObjects();
    EXPECT_EQ(titles<KRCalEvent>(), QStringList{QStringLiteral("Shared")});
    EXPECT_EQ(titles<KRCalTask>(), QStringList{QStringLiteral("Task in Work")}) << "Google Calendar keeps no tasks";
    // The erase puts the account back to the state before its first sync, so the next one fetches
    // everything again.
    EXPECT_TRUE(gcal->firstTimeSync());
    EXPECT_FALSE(gcal->hasLastFullSyncDate());
    // The account's resetting mark and the progress panel must both be gone by the time the finish
    // block has run.
    EXPECT_FALSE(controller->isResettingAccount(gcal->objectID()));
    EXPECT_EQ(controller->progressPanel(), nullptr);
    EXPECT_FALSE(std::filesystem::is_empty(KRCalCalendarStore::automaticBackupDirectory().toStdString())) << "backup taken";
}

TEST_F(Reset, EraseOfAToodledoAccountTakesTasksAndNotesButNoEventsOrBuiltInCalendars)
{
    auto builtIn = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store);
    auto td = account<KRSyncAccountToodledo>(QStringLiteral("TD"), 5.0);
    // Gives the account its own task calendar, which the erase has to empty but keep.
    td->validateDefaultTaskCalendar();
    auto own = td->defaultTaskCalendar();
    ASSERT_TRUE(own);
    own->addObject(td, QStringLiteral("syncAccounts"));
    auto c = synced(td, QStringLiteral("Lists"));
    event(c, QStringLiteral("Event in Lists"));
    task(c, QStringLiteral("Listed"));
    task(own, QStringLiteral("Own"));
    // Links the built-in calendar to the account as well, so the erase comes across it and has to
    // spare it on purpose.
    builtIn->addObject(td, QStringLiteral("syncAccounts"));
    save();
    // The record starts as needing a sync, so finding it cleared afterwards shows that the erase
    // changed it.
    td->addSyncInfoForObject(builtIn, KRNeedsSyncSet);
    save();

    EXPECT_EQ(run(&ApplicationSyncController::eraseLocalAndSync, td), ResetOutcome::Done);
    store->managedObjectContext()->refreshAllObjects();
    EXPECT_EQ(titles<KRCalEvent>(), QStringList{QStringLiteral("Event in Lists")});
    EXPECT_TRUE(titles<KRCalTask>().isEmpty());
    QStringList calendars = titles<KRCalCalendar>();
    EXPECT_TRUE(calendars.contains(own->title())) << "the account's own task calendar stays";
    EXPECT_TRUE(calendars.contains(QStringLiteral("Lists"))) << "still holds an event";
    for (const auto& r : builtIn->objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo")))
        if (r->account() && r->account()->objectID() == td->objectID())
            EXPECT_FALSE(r->needsSync()) << "the built-in calendar stays and stops needing a sync";
}

TEST_F(Reset, MergeDeletesOnlyWhatTheServerHasAndKeepsRecords)
{
    auto td = account<KRSyncAccountToodledo>(QStringLiteral("TD"), 5.0);
    auto c = synced(td, QStringLiteral("Lists"));
    auto known = task(c, QStringLiteral("Known to the server"));
    auto local = task(c, QStringLiteral("Made here since"));
    task(c, QStringLiteral("No record"));
    save();
    // Three tasks, three states: a record with an identifier, a record without one, and no record
    // at all. A merge deletes just the first, because the server can send that one back.
    record(td, known, QStringLiteral("srv-1"));
    record(td, local);
    save();

    EXPECT_EQ(run(&ApplicationSyncController::mergeSync, td), ResetOutcome::Done);
    store->managedObjectContext()->refreshAllObjects();
    EXPECT_EQ(titles<KRCalTask>(), (QStringList{QStringLiteral("Made here since"), QStringLiteral("No record")}));
    EXPECT_FALSE(local->objectsForKey(QStringLiteral("syncInfo")).empty()) << "merging keeps the records";
}

TEST_F(Reset, MarkUnsyncedKeepsServerIDsOnlyWhereTheServiceNeedsThem)
{
    auto cloud = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 5.0);
    auto td = account<KRSyncAccountToodledo>(QStringLiteral("TD"), 5.0);
    auto gt = account<KRSyncAccountGoogleTask>(QStringLiteral("GT"), 5.0);
    auto folder = insert<KRProject>();
    folder->setValue(QStringLiteral("Default list"), QStringLiteral("title"));
    // Makes one of the two lists the account's default, so both have records but are treated
    // differently.
    gt->setValue(objectstore::objectVariant(folder), QStringLiteral("defaultFolder"));
    auto otherList = insert<KRProject>();
    otherList->setValue(QStringLiteral("Other list"), QStringLiteral("title"));
    auto t = task(calendar(QStringLiteral("C")), QStringLiteral("T"));
    save();
    record(cloud, t, QStringLiteral("cloud-1"));
    record(td, t, QStringLiteral("td-1"));
    record(gt, folder, QStringLiteral("gt-folder"));
    record(gt, otherList, QStringLiteral("gt-list"));
    save();

    const struct {
        std::shared_ptr<KRSyncAccount> account;
        // A null string stands for a record whose identifier was cleared. The cloud record keeps
        // its own and the Toodledo one loses it. For Google Tasks the default list keeps
        // "gt-folder" while the other list loses "gt-list", and the empty entry sorts first.
        QStringList uidsAfter;
    } cases[] = {{cloud, {QStringLiteral("cloud-1")}}, {td, {QString()}}, {gt, {QString(), QStringLiteral("gt-folder")}}};
    for (const auto& c : cases) {
        // Marking an account unsynced queues its sync; the next account's reset would be refused.
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(run(&ApplicationSyncController::setAllDataAsUnsynched, c.account), ResetOutcome::Done);
        store->managedObjectContext()->refreshAllObjects();
        QStringList uids;
        for (const auto& r : c.account->syncInfo()) {
            uids << r->uid();
            EXPECT_TRUE(r->needsSync());
        }
        uids.sort();
        EXPECT_EQ(uids, c.uidsAfter) << qPrintable(c.account->title());
        EXPECT_TRUE(c.account->firstTimeSync());
    }
}

TEST_F(Reset, RefusedWhileASyncRunsTheFinishBlockHearsItAndNothingIsErased)
{
    auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("GCal"), 5.0);
    event(synced(gcal, QStringLiteral("Work")), QStringLiteral("Keep me"));
    save();
    RecordingEngine::hold = true;
    controller->syncAccount(gcal, KRSyncOptionFullSync);
    ASSERT_TRUE(controller->isSynching());
    for (auto procedure : {&ApplicationSyncController::eraseLocalAndSync, &ApplicationSyncController::mergeSync,
                           &ApplicationSyncController::setAllDataAsUnsynched}) {
        std::optional<ResetOutcome> outcome;
        ((*controller).*procedure)(gcal, [&](ResetOutcome o) { outcome = o; });
        // Checked without waiting: a refusal must call the finish block before the procedure
        // returns.
        EXPECT_EQ(outcome, ResetOutcome::Busy);
    }
    // One alert for each of the three procedures tried.
    EXPECT_EQ(alerts.size(), 3) << "the user is told";
    RecordingEngine::release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(titles<KRCalEvent>(), QStringList{QStringLiteral("Keep me")});
}

TEST_F(Reset, FailedBackupErasesNothing)
{
    auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("GCal"), 5.0);
    event(synced(gcal, QStringLiteral("Work")), QStringLiteral("Keep me"));
    save();
    // A file where the backup folder should be: the real backup fails.
    const QString folder = KRCalCalendarStore::automaticBackupDirectory();
    // The folder may be left from an earlier backup and has to go before a file can take its
    // place. The parent is created so that opening this file can't fail for lack of it.
    QDir(folder).removeRecursively();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(run(&ApplicationSyncController::eraseLocalAndSync, gcal), ResetOutcome::BackupFailed);
    // Clears the way again, so later backups can create their folder.
    QFile::remove(folder);
    store->managedObjectContext()->refreshAllObjects();
    EXPECT_EQ(titles<KRCalEvent>(), QStringList{QStringLiteral("Keep me")});
    // The backup comes before any change, so the account also keeps its past sync and isn't put
    // back to a first one.
    EXPECT_FALSE(gcal->firstTimeSync());
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_FALSE(controller->isResettingAccount(gcal->objectID()));
}

TEST_F(Reset, AnswersEraseThenSyncInFullOrJustSyncAndAskAgain)
{
    // A fatal failure inside the helper would return just from the helper, so this macro is needed
    // to end the test as well.
    ASSERT_NO_FATAL_FAILURE(startNotifications());

    auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("GCal"), std::nullopt);
    event(synced(gcal, QStringLiteral("Work")), QStringLiteral("Local"));
    save();
    // "Just sync" marks nothing, so the gate asks again.
    controller->handleFirstTimeSyncForAccount(gcal, KRFirstSyncJustSync);
    // The question reaching the notification server, with no run recorded, shows that the sync
    // stopped at the gate.
    ASSERT_TRUE(server->waitForNotifications(1));
    EXPECT_TRUE(RecordingEngine::recorded().empty());

    // The run is held: a full sync that ends marks the first sync done.
    RecordingEngine::hold = true;
    controller->handleFirstTimeSyncForAccount(gcal, KRFirstSyncErase);
    // The erase runs first and the sync follows it, so the wait covers both and the event is
    // already gone when the run is recorded.
    ASSERT_TRUE(spinUntil([] { return RecordingEngine::recorded().size() == 1; }, 15000));
    EXPECT_EQ(RecordingEngine::recorded()[0].type, kSyncTypeFullTwoWay);
    store->managedObjectContext()->refreshAllObjects();
    EXPECT_TRUE(gcal->firstTimeSync());
    EXPECT_TRUE(titles<KRCalEvent>().isEmpty());
    RecordingEngine::release();
    ASSERT_TRUE(waitIdle());
}

TEST_F(Reset, OnlyTheNotificationServerCanAnswerTheQuestion)
{
    ASSERT_NO_FATAL_FAILURE(startNotifications());
    auto& center = platform::UserNotificationCenter::defaultCenter();
    AppDelegate delegate;
    // The centre and the neighbour services outlive this test, while the delegate is a local, so
    // both are set back to null at the end.
    center.setDelegate(&delegate);
    KRNeighbourServices::setSync(controller);

    auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("GCal"), std::nullopt);
    event(synced(gcal, QStringLiteral("Work")), QStringLiteral("Local"));
    save();
    controller->syncAccount(gcal, KRSyncOptionFullSync);
    ASSERT_TRUE(server->waitForNotifications(1));
    turn(500); // the new event's own upload passes the gate too and asks again
    // Read after the pause above, since asking again may change the id, and the signals below must
    // carry the current one.
    const quint32 id = center.serverIdForIdentifier(kResetSyncNotificationID);
    ASSERT_NE(id, 0u);

    // Another peer on the bus sends the same signal: ignored.
    QDBusConnection forger = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("forger"));
    QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    // Path, interface, id and action are all those of a real answer, so the sender is the one
    // thing left to tell them apart.
    forged << id << kEraseLocalDataAction;
    ASSERT_TRUE(forger.send(forged));
    // An id this process never delivered, from the server itself: ignored too.
    server->emitActionInvoked(id + 100, kEraseLocalDataAction);
    // Signals arrive through the event loop, so without this pause the checks below would pass
    // before either could have had an effect.
    turn(500);
    EXPECT_FALSE(controller->isResettingAccount(gcal->objectID()));
    EXPECT_EQ(titles<KRCalEvent>(), QStringList{QStringLiteral("Local")});

    server->emitActionInvoked(id, kEraseLocalDataAction);
    // A count of exactly one also shows that neither of the ignored signals started a sync.
    ASSERT_TRUE(spinUntil([] { return RecordingEngine::recorded().size() == 1; }, 15000));
    store->managedObjectContext()->refreshAllObjects();
    EXPECT_TRUE(titles<KRCalEvent>().isEmpty());

    center.setDelegate(nullptr);
    KRNeighbourServices::setSync(nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("forger"));
}
