// Sync now and its mark, the deferred save, the buttons per sync state, resets with their
// questions, and the objects-to-sync answers.
#include "AccountPaneFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "common/date/NSDateExtensions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "objectstore/Sqlite.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "sync/scheduler/ApplicationSyncController.h"
#include "sync/scheduler/KRSyncAccountSetup.h"
#include "support/RowSetAside.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace accountstest;

namespace {
// Settings key that the Google Tasks reset consults: with 0 stored it asks its question, and once
// the answer "Simple" has stored 2 it asks no more.
const QString kTaskMode2 = QStringLiteral("KRTaskMode2");

// Stands in for a sync that begins. The pane finds the row to mark by the account's address, which
// travels as a QUrl under "objectURI", so an address that belongs to no account can be posted too.
void postStart(const QString& uri)
{
    platform::NotificationCenter::defaultCenter().post(KRSyncStatusStartedNotification, nullptr, {{QStringLiteral("objectURI"), QUrl(uri)}});
}
// The end names no account, so the pane has to clear its mark and do its waiting save on this
// notification alone.
void postEnd() { platform::NotificationCenter::defaultCenter().post(KRSyncStatusEndedNotification); }
} // namespace

// Walks one sync through its life: request, start, a rename in the middle, end. The rename must
// stay in memory until the end and must then reach the store without another call to the pane.
TEST_F(AccountPaneTest, SyncNowMarksTheRowUntilTheEndAndARenameMeanwhileIsSavedThen)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("A"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    auto b = account<KRSyncAccountGoogleCalendar>(QStringLiteral("B"), QStringLiteral("bob@example.com"), QStringLiteral("OAuth"));
    save();
    AccountPreferencesViewController pane;
    select(pane, a);
    EXPECT_EQ(pane.selectedSyncAccount(), a);
    pane.performSync();
    // One request is recorded as the account's address, a space and a number. Comparing the whole
    // list also proves that nothing else was requested.
    EXPECT_EQ(syncRequests, QStringList{uriOf(a) + QStringLiteral(" 3")});

    // A start for something that is no account comes first; it must neither mark a row nor keep
    // the next start from marking A.
    postStart(QStringLiteral("x-unknown://nothing"));
    postStart(uriOf(a));
    // The mark may arrive later than the post, hence the wait. It is an ASSERT because the
    // deferred save below only means something while a sync is known to run.
    ASSERT_TRUE(kr::test::waitFor([&] { return pane.userAccountRows()[0].isSyncing; }));
    EXPECT_FALSE(pane.userAccountRows()[1].isSyncing);

    pane.userAccountTitleField()->setText(QStringLiteral("A renamed"));
    // QLineEdit::setText does not emit editingFinished, so the rename that ends an edit is called
    // by hand with the field's text.
    pane.renameSelectedAccount(pane.userAccountTitleField()->text());
    // The rename changes the account object at once but only raises this flag instead of saving;
    // the end notification later turns the flag into a save.
    EXPECT_TRUE(pane.saveAfterSync());
    EXPECT_TRUE(store->hasChanges()) << "nothing is saved while the sync runs";
    // The rebuilt list keeps the mark.
    EXPECT_TRUE(pane.userAccountRows()[0].isSyncing);

    postEnd();
    // Waiting for the store to have no changes is waiting for the deferred save itself. The mark
    // and the flag must be cleared by then, and the new title must have survived.
    ASSERT_TRUE(kr::test::waitFor([&] { return !store->hasChanges(); }));
    EXPECT_FALSE(pane.userAccountRows()[0].isSyncing);
    EXPECT_FALSE(pane.saveAfterSync());
    EXPECT_EQ(a->title(), QStringLiteral("A renamed"));

    // A pane closed while its save waits still saves.
    {
        // The block ends the pane's life while B's sync is still marked as running. No end is
        // posted for it, so the save has to come from closing the pane.
        AccountPreferencesViewController closing;
        select(closing, b);
        postStart(uriOf(b));
        // B is the second account, hence row 1. Without a running sync the rename would be saved
        // straight away and the closing would have nothing left to do.
        ASSERT_TRUE(kr::test::waitFor([&] { return closing.userAccountRows()[1].isSyncing; }));
        closing.renameSelectedAccount(QStringLiteral("B renamed"));
        EXPECT_TRUE(store->hasChanges());
    }
    // Checked outside the block, after the pane's destructor has run, and with a wait because the
    // save may still be under way then.
    EXPECT_TRUE(kr::test::waitFor([&] { return !store->hasChanges(); }));
    EXPECT_EQ(b->title(), QStringLiteral("B renamed"));
}

// Each case builds a single account in an emptied store and opens a new pane on it, so no button
// state carries over from the case before.
TEST_F(AccountPaneTest, ButtonsAndLastSyncFollowTheAccountsState)
{
    // The first fields describe the account, the later ones what the pane must show. A null
    // lastSynced stands for a real date, whose text depends on the clock, so the test only rules
    // out "Not Synced".
    struct Case {
        const char* name;
        bool enabled;
        const char* password;
        bool firstTime;
        bool synced;
        bool syncShown;
        const char* resetTitle; // empty: hidden
        const char* lastSynced;
    };
    // The password decides between the first two: both wait for a first sync, but with "" the
    // reset button is hidden as well. The third shows that a disabled account offers neither
    // button although it has synced.
    const Case cases[] = {
        {"waiting for its first sync", true, "pw", true, false, false, "FirstTimeSync", "Not Synced"},
        {"first sync without password", true, "", true, false, false, "", "Not Synced"},
        {"disabled", false, "pw", false, true, false, "", nullptr},
        {"synced", true, "pw", false, true, true, "Reset Sync", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        auto a = account<KRSyncAccountCloud>(QStringLiteral("A"), QStringLiteral("ann@example.com"), QString::fromLatin1(c.password), c.enabled);
        // A synced account gets a date 3600 before now; the others get distantPast, which the pane
        // must show as "Not Synced" and not as a date.
        markSynced(a, c.synced ? platform::Clock::now() - 3600 : NSDateExtensions::distantPast);
        a->setFirstTimeSync(c.firstTime);
        save();
        AccountPreferencesViewController pane;
        select(pane, a);
        EXPECT_FALSE(pane.isAvailableAccountsViewShowing());
        // The pane is never shown, so isVisible() would be false for its buttons in each case.
        // isHidden() tells whether the button itself was hidden.
        EXPECT_EQ(!pane.syncButton()->isHidden(), c.syncShown);
        EXPECT_EQ(pane.resetSyncButton()->isHidden(), QString::fromLatin1(c.resetTitle).isEmpty());
        // The text is compared for hidden buttons too: with an empty resetTitle the button must be
        // hidden and also carry no title.
        EXPECT_EQ(pane.resetSyncButton()->text(), QString::fromLatin1(c.resetTitle));
        if (c.lastSynced)
            EXPECT_EQ(pane.userAccountLastSyncedDateField()->text(), QString::fromLatin1(c.lastSynced));
        else
            EXPECT_NE(pane.userAccountLastSyncedDateField()->text(), QStringLiteral("Not Synced"));
    }
}

// A rename saves at once when no sync runs, so a commit that fails inside it must reach the user
// as an alert.
TEST_F(AccountPaneTest, AFailedSaveIsReported)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("A"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    save();
    AccountPreferencesViewController pane;
    select(pane, a);
    // Armed directly before the rename and disarmed directly after it, so that only the pane's own
    // save can fail and not a later one.
    objectstore::sql::failure::TEST_failNextCommit();
    pane.renameSelectedAccount(QStringLiteral("B"));
    objectstore::sql::failure::TEST_failNextCommit(false);
    // Fatal on purpose, since first() on an empty list is not allowed.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("The account could not be saved."))) << alerts.first().toStdString();
    // With the failure disarmed this save goes through, so the test does not end with a change
    // still waiting in the store.
    save();
}

// Uses an unrelated unsaved calendar as a probe: whether it is still pending tells whether the
// pane saved the store.
TEST_F(AccountPaneTest, TheEnabledSwitchSavesOnlyAChange)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("A"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    save();
    AccountPreferencesViewController pane;
    select(pane, a);
    auto other = store->insertNewObjectOfType<KRCalCalendar>();
    other->setTitle(QStringLiteral("T: pending"));
    // The account is already enabled, so the switch changes nothing and the probe must stay
    // unsaved.
    pane.userAccountEnabled(true);
    EXPECT_TRUE(store->hasChanges()) << "the same value saves nothing";
    pane.userAccountEnabled(false);
    // Saving writes the whole store and not just the account, so a real change takes the probe
    // along and nothing stays pending.
    EXPECT_FALSE(store->hasChanges());
    EXPECT_FALSE(a->enabled());
    EXPECT_EQ(pane.userAccountRows()[0].accountTypeTextColor, QColor(Qt::gray));
    // The probe was written by the pane's save, so it has to be deleted and that deletion saved.
    store->deleteObject(other);
    save();
}

TEST_F(AccountPaneTest, ResetOpensTheSheetForSyncedDataAndOtherwiseAsksTheKindsQuestion)
{
    // Task records alone are enough for the sheet; the cloud's has two rows.
    auto cloud = account<KRSyncAccountCloud>(QStringLiteral("C"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    auto toodledo = account<KRSyncAccountToodledo>(QStringLiteral("T"), QStringLiteral("ann@example.org"), QStringLiteral("OAuth"));
    auto tasks = account<KRSyncAccountGoogleTask>(QStringLiteral("G"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
    save();
    // A single task record, tied to the account through its "account" value, with no calendar or
    // event behind it.
    auto record = store->insertNewObjectOfType<KRCalTaskSyncInfo>();
    record->setValue(objectstore::objectVariant(cloud), QStringLiteral("account"));
    save();
    AccountPreferencesViewController pane;

    select(pane, cloud);
    pane.performResetSync();
    EXPECT_TRUE(pane.resetSyncSheet()->isVisible());
    // Fatal because the lines below read row 1.
    ASSERT_EQ(pane.resetSyncRows().size(), 2u);
    EXPECT_EQ(pane.resetSyncRows()[1].resetSyncType, 2u);
    EXPECT_EQ(pane.resetSyncRows()[1].heading, QStringLiteral("Merge data"));
    EXPECT_EQ(pane.resetSyncRows()[1].centerImage, QStringLiteral("SyncArrowLeft"));
    // Closing the sheet without a choice must not start a sync.
    pane.resetSyncSheet()->reject();
    EXPECT_TRUE(syncRequests.isEmpty());

    // Toodledo without records: first sync, the completed-tasks question, then a sync.
    select(pane, toodledo);
    // Answers are the index of the button pressed in the question that comes next.
    answers = {0}; // "No"
    pane.performResetSync();
    EXPECT_FALSE(pane.resetSyncSheet()->isVisible());
    EXPECT_EQ(alerts.last(), QStringLiteral("ToodledoResetSyncQuestion"));
    // The whole map is compared: "No" is stored as false under this one key and nothing else is
    // added.
    EXPECT_EQ(toodledo->serverState(), (QVariantMap{{QStringLiteral("SyncCompletedTasksFresh"), false}}));
    EXPECT_TRUE(toodledo->firstTimeSync());
    EXPECT_EQ(syncRequests, QStringList{uriOf(toodledo) + QStringLiteral(" 3")});

    // Google Tasks: "Cancel" changes nothing; with the simple task mode there is no question.
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // The settings are shared by the whole process, so the mode found here is put back at the end
    // of the test.
    const QVariant mode = settings.objectForKey(kTaskMode2);
    settings.setObject(0, kTaskMode2);
    select(pane, tasks);
    // Cleared so that the counts below belong to the Google Tasks account alone and not to the
    // Toodledo sync before.
    syncRequests.clear();
    alerts.clear();
    // 2 is "Cancel": the question appears, but the mode stays 0 and no sync is requested.
    answers = {2};
    pane.performResetSync();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("SimpleTaskGTaskQuestion")});
    EXPECT_TRUE(syncRequests.isEmpty());
    EXPECT_EQ(settings.objectForKey(kTaskMode2).toInt(), 0);
    answers = {0}; // "Simple"
    pane.performResetSync();
    // "Simple" stores mode 2 and goes on to the sync, which makes one request.
    EXPECT_EQ(settings.objectForKey(kTaskMode2).toInt(), 2);
    EXPECT_EQ(syncRequests.size(), 1);
    alerts.clear();
    // Mode 2 is now stored, so the same call skips the question and syncs directly, raising the
    // count from 1 to 2.
    pane.performResetSync();
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(syncRequests.size(), 2);
    settings.setObject(mode, kTaskMode2);
}

// "Merge data" merges; "Upload all data as NEW" forgets the service's identifiers.
TEST_F(AccountPaneTest, MergeKeepsRemoteIdentifiersAndUploadAsNewDropsThem)
{
    // The handler just hands back a path, so no backup is written by it. It is set for the whole
    // process and therefore taken out again after the loop.
    ApplicationSyncController::setBackupHandler([] { return QStringLiteral("/tmp/accounts-test-backup"); });
    // The row is an index into the reset sheet's rows, and uidKept says whether the identifier set
    // below may survive the choice.
    struct Case {
        int row;
        bool uidKept;
    };
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.row);
        wipe();
        syncRequests.clear();
        auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("G"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
        auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("T: synced"));
        KRSyncAccountSetup::addCalendar(*gcal, calendar);
        auto event = store->insertNewObjectOfType<KRCalEvent>();
        event->setTitle(QStringLiteral("Lunch"));
        event->setCalendar(calendar);
        event->setStartDate(platform::Clock::now());
        event->setEndDate(platform::Clock::now() + 3600);
        save();
        // The record starts with nothing to send, so whatever the reset does to it comes from the
        // chosen row.
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(gcal->addSyncInfoForObject(event, KRNeedsSyncClear));
        ASSERT_NE(record, nullptr);
        // A filled identifier makes the event one that the service already knows; this is what the
        // two choices treat differently.
        record->setUid(QStringLiteral("remote-1"));
        save();

        AccountPreferencesViewController pane;
        select(pane, gcal);
        pane.performResetSync();
        // Google Calendar offers three rows where the cloud account had two, so index 2 exists
        // here.
        ASSERT_EQ(pane.resetSyncRows().size(), 3u);
        pane.chooseResetSyncRow(c.row);
        EXPECT_FALSE(pane.resetSyncSheet()->isVisible());
        // The reset goes on after the sheet has closed. The sync request is the sign that it got
        // as far as syncing, so the records are read only after it.
        ASSERT_TRUE(kr::test::waitFor([&] { return !syncRequests.isEmpty(); }, 20000));
        bool anyUidLeft = false;
        // Looks at each record the account has now, since the reset may have replaced the one
        // created above.
        for (const auto& r : gcal->syncInfo())
            anyUidLeft = anyUidLeft || !r->uid().isEmpty();
        // When merging, a live record of this event must not lack an identifier. Records marked as
        // deleted are passed over.
        if (c.uidKept) {
            // Merged data is matched by the service's identifiers; nothing is sent as new.
            for (const auto& r : gcal->syncInfo())
                EXPECT_FALSE(r->uid().isEmpty() && !r->isDeleted() && r->sourceObject() == event);
        } else {
            // Stricter than the merge case: no record of the account may hold an identifier, not
            // even a deleted one.
            EXPECT_FALSE(anyUidLeft);
        }
        for (auto& c2 : store->fetchObjects<KRCalCalendar>(QStringLiteral("title BEGINSWITH 'T:'")))
            store->deleteObject(c2);
        save();
    }
    ApplicationSyncController::setBackupHandler({});
}

// Deselects two of three calendars in the sheet and checks one of them and the one left selected,
// once for each answer to the question.
TEST_F(AccountPaneTest, DeselectedCalendarsAreKeptOrDeletedAsAnswered)
{
    for (const int answer : {1, 0}) { // "Keep", then "Delete"
        SCOPED_TRACE(answer);
        wipe();
        auto cloud = account<KRSyncAccountCloud>(QStringLiteral("C"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
        std::vector<std::shared_ptr<KRCalCalendar>> calendars;
        // Inserted out of order, so the sheet has to sort them. In the vector, index 0 is "T:
        // b-second" and index 1 is "T: A-first".
        for (const char* title : {"T: b-second", "T: A-first", "T: c-third"}) {
            auto c = store->insertNewObjectOfType<KRCalCalendar>();
            c->setTitle(QString::fromLatin1(title));
            KRSyncAccountSetup::addCalendar(*cloud, c);
            calendars.push_back(c);
        }
        save();
        AccountPreferencesViewController pane;
        select(pane, cloud);
        pane.kroShowCalendarsToSync();
        EXPECT_TRUE(pane.objectsToSyncSheet()->isVisible());
        EXPECT_EQ(pane.objectsToSyncKind(), AccountPreferencesViewController::ObjectsCalendars);
        // Sorted by title without regard to case.
        QStringList titles;
        // Only titles with the test's prefix are compared, so other calendars in the list do not
        // disturb the check.
        for (const QVariantMap& row : pane.objectsToSyncRows())
            if (row.value(QStringLiteral("title")).toString().startsWith(QStringLiteral("T:")))
                titles << row.value(QStringLiteral("title")).toString();
        EXPECT_EQ(titles, (QStringList{QStringLiteral("T: A-first"), QStringLiteral("T: b-second"), QStringLiteral("T: c-third")}));
        // Taken by reference: the deselection must land in the pane's own rows, because
        // saveObjectsToSync works from those.
        for (QVariantMap& row : pane.objectsToSyncRows()) {
            const QString t = row.value(QStringLiteral("title")).toString();
            if (t == QStringLiteral("T: A-first") || t == QStringLiteral("T: c-third"))
                row.insert(QStringLiteral("selected"), false);
        }
        alerts.clear();
        answers = {answer};
        pane.saveObjectsToSync();
        // Two calendars were deselected, yet the question comes once for both.
        EXPECT_EQ(alerts, QStringList{QStringLiteral("Calendars To Sync")});
        EXPECT_FALSE(pane.objectsToSyncSheet()->isVisible());
        EXPECT_EQ(pane.objectsToSyncKind(), AccountPreferencesViewController::ObjectsNone);
        EXPECT_FALSE(store->hasChanges());
        const bool deleted = answer == 0;
        // Index 1 was deselected, so it goes when the answer is 0. A deleted object may either
        // still say so or have lost its context after the save, and both count as gone.
        EXPECT_EQ(calendars[1]->isDeleted() || calendars[1]->managedObjectContext() == nullptr, deleted);
        // Index 0 stayed selected, so it must survive even the answer "Delete".
        EXPECT_FALSE(calendars[0]->isDeleted());
        for (auto& c : store->fetchObjects<KRCalCalendar>(QStringLiteral("title BEGINSWITH 'T:'")))
            store->deleteObject(c);
        save();
    }
}

// The account is deleted through the store and not through the pane, which has to notice this by
// itself and drop its selection.
TEST_F(AccountPaneTest, AnAccountDeletedElsewhereTakesThePaneBackToTheKinds)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("A"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    save();
    AccountPreferencesViewController pane;
    select(pane, a);
    ASSERT_FALSE(pane.isAvailableAccountsViewShowing());
    store->deleteObject(a);
    save();
    EXPECT_TRUE(kr::test::waitFor([&] { return pane.isAvailableAccountsViewShowing(); }));
    EXPECT_EQ(pane.selectedSyncAccount(), nullptr);
}

// The row of the selected account goes without a notice naming it (another process deleted it,
// and a refresh comes first): the pane, holding the account read, looks again, finds it gone and
// goes back to the kinds instead of showing it on.
TEST_F(AccountPaneTest, AnAccountWhoseRowIsGoneUnnamedTakesThePaneBackToTheKinds)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("A"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    save();
    AccountPreferencesViewController pane;
    select(pane, a);
    ASSERT_FALSE(pane.isAvailableAccountsViewShowing());
    {
        // Held in a block of its own so that the row is missing only for the checks inside it.
        kr::test::RowSetAside aside(KRCalCalendarStore::coreDataStoreURL(), *a);
        // The notification carries the store and no account, so the pane can't tell from it what
        // changed and has to look for its account again.
        platform::NotificationCenter::defaultCenter().post(DatabaseRefreshedNotification, store);
        EXPECT_TRUE(kr::test::waitFor([&] { return pane.isAvailableAccountsViewShowing(); }));
        EXPECT_EQ(pane.selectedSyncAccount(), nullptr);
    }
}

// An item counts as waiting when its record is pending or needs a sync, and only records of the
// selected account count. The list must empty itself once those marks are gone.
TEST_F(AccountPaneTest, TheItemsNotSyncedYetAreListedUntilASyncSendsThem)
{
    auto toodledo = account<KRSyncAccountToodledo>(QStringLiteral("T"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
    auto other = account<KRSyncAccountGoogleCalendar>(QStringLiteral("G"), QStringLiteral("bob@example.com"), QStringLiteral("OAuth"));
    markSynced(toodledo, platform::Clock::now() - 3600);
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("T: items"));
    KRSyncAccountSetup::addCalendar(*toodledo, calendar);
    // The calendar belongs to both accounts, so the pane can't pick the items by calendar; it has
    // to go by the account that owns the record.
    KRSyncAccountSetup::addCalendar(*other, calendar);
    std::map<QString, std::shared_ptr<KRAbstractSyncInfo>> records;
    // A refused add (still in flight), an edit not sent yet, one synced, and one only the other account waits for.
    for (const char* title : {"refused add", "Edited here", "synced", "other account's"}) {
        auto event = store->insertNewObjectOfType<KRCalEvent>();
        event->setTitle(QString::fromLatin1(title));
        event->setCalendar(calendar);
        event->setStartDate(platform::Clock::now());
        event->setEndDate(platform::Clock::now() + 3600);
        save();
        const bool others = QString::fromLatin1(title) == QStringLiteral("other account's");
        // The explicit base pointer gives both branches a common type, as the two account classes
        // differ.
        const std::shared_ptr<KRSyncAccount> owner = others ? std::shared_ptr<KRSyncAccount>(other) : toodledo;
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(owner->addSyncInfoForObject(event, KRNeedsSyncClear));
        ASSERT_NE(record, nullptr);
        records[QString::fromLatin1(title)] = record;
    }
    // The two ways of waiting: sent but still pending, and changed but not sent. The event
    // "synced" gets neither mark and must not be listed.
    records[QStringLiteral("refused add")]->setPendingSync(true);
    records[QStringLiteral("Edited here")]->setNeedsSync(true);
    records[QStringLiteral("other account's")]->setNeedsSync(true);
    save();

    AccountPreferencesViewController pane;
    const auto listed = [&] {
        QStringList out;
        for (int i = 0; i < pane.itemsNotSyncedList()->count(); ++i)
            out << pane.itemsNotSyncedList()->item(i)->text();
        return out;
    };
    // The list and its label are filled in the background, so the label is polled until it holds
    // the text.
    const auto labelSays = [&](const QString& text) { return kr::test::waitFor([&] { return pane.itemsNotSyncedLabel()->text().contains(text); }); };
    // Read in the background: the later of two quick selections is what the pane shows.
    select(pane, other);
    // The other account has one waiting item and this one has two, so "(2)" can't come from a late
    // result of the first selection.
    select(pane, toodledo);
    ASSERT_TRUE(labelSays(QStringLiteral("(2)"))) << pane.itemsNotSyncedLabel()->text().toStdString();
    // The reverse of the order in which the events were created, so the list doesn't simply follow
    // creation.
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("Edited here"), QStringLiteral("refused add")}));
    EXPECT_FALSE(pane.itemsNotSyncedList()->isHidden());

    // A sync that sent them leaves nothing to list.
    records[QStringLiteral("refused add")]->setPendingSync(false);
    records[QStringLiteral("Edited here")]->setNeedsSync(false);
    save();
    // Called directly in place of an end notification; it makes the pane read the records again.
    pane.syncEnded();
    ASSERT_TRUE(labelSays(QStringLiteral("Every item is synced.")));
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_TRUE(pane.itemsNotSyncedList()->isHidden());
}

// The list is capped for display while the number in the label is not, so the two must differ when
// more items wait than are shown.
TEST_F(AccountPaneTest, TheItemsNotSyncedYetShowAFewTitlesAndCountThemAll)
{
    auto toodledo = account<KRSyncAccountToodledo>(QStringLiteral("T"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
    markSynced(toodledo, platform::Clock::now() - 3600);
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("T: many"));
    KRSyncAccountSetup::addCalendar(*toodledo, calendar);
    // Five more than the cap, so a label that counted the shown rows would give a different
    // number.
    const int waiting = AccountPreferencesViewController::kItemsNotSyncedShown + 5;
    std::vector<std::shared_ptr<KRCalEvent>> events;
    for (int i = 0; i < waiting; ++i) {
        auto event = store->insertNewObjectOfType<KRCalEvent>();
        // Padded to three digits, as in "Item 007", so that sorting by text and by number agree.
        event->setTitle(QStringLiteral("Item %1").arg(i, 3, 10, QChar(u'0')));
        event->setCalendar(calendar);
        event->setStartDate(platform::Clock::now());
        event->setEndDate(platform::Clock::now() + 3600);
        events.push_back(event);
    }
    save();
    for (const auto& event : events)
        std::dynamic_pointer_cast<KRAbstractSyncInfo>(toodledo->addSyncInfoForObject(event, KRNeedsSyncClear))->setNeedsSync(true);
    save();

    AccountPreferencesViewController pane;
    select(pane, toodledo);
    // Rows arrive from the background read, so the count is compared with the cap only once there
    // are some.
    ASSERT_TRUE(kr::test::waitFor([&] { return pane.itemsNotSyncedList()->count() > 0; }));
    EXPECT_EQ(pane.itemsNotSyncedList()->count(), AccountPreferencesViewController::kItemsNotSyncedShown);
    EXPECT_TRUE(pane.itemsNotSyncedLabel()->text().contains(QStringLiteral("(%1)").arg(waiting))) << pane.itemsNotSyncedLabel()->text().toStdString();
}
