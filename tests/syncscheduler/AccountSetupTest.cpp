// A new account takes over what no other account syncs; a removed account takes its calendars
// with it and keeps or erases its tasks and notes.
#include "SchedulerFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRCalNote.h"
#include "model/KRSmartGroup.h"
#include "model/KRTag.h"
#include "platform/keychain/Keychain.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

#include <QTemporaryDir>

// Runs the set-up and removal of accounts against the fixture's store and reads the outcome back
// from the objects themselves or from a new fetch. A case first lays out calendars and items and
// saves them. It then either goes through newAccount, which creates an account, lets
// KRSyncAccountSetup claim data for it and saves, or calls the removal with a finish block that
// stores the outcome. recordOf then shows which items the account holds a record for. The keychain
// lives in a temporary folder of the test object, so a case starts without tokens from the one
// before.
class AccountSetup : public SchedulerFixture {
protected:
    void SetUp() override
    {
        // The fixture comes up first and the keychain is swapped in after it; TearDown undoes the
        // two in reverse.
        SchedulerFixture::SetUp();
        keychain = std::make_shared<platform::keychain::FileKeychain>(dir.filePath(QStringLiteral("keychain.json")));
        platform::keychain::setShared(keychain);
    }
    void TearDown() override
    {
        platform::keychain::setShared(nullptr);
        SchedulerFixture::TearDown();
    }
    template <class T>
    std::shared_ptr<T> newAccount(const QString& title)
    {
        // With no last sync passed, this stands for an account that has yet to sync, unlike the
        // accounts made with 1.0.
        auto a = account<T>(title, std::nullopt);
        KRSyncAccountSetup::addAccountUsingStore(*a);
        save();
        return a;
    }
    std::shared_ptr<KRAbstractSyncInfo> recordOf(const KRObjectPtr& o, const std::shared_ptr<KRSyncAccount>& a)
    {
        // Accounts are matched by object ID, so the result doesn't depend on both sides holding
        // the same instance. Records without an account are passed over, and an object without a
        // matching record gives null, so callers assert the result before they read from it.
        for (const auto& r : o->objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo")))
            if (r->account() && r->account()->objectID() == a->objectID())
                return r;
        return nullptr;
    }
    // Leaves the note unsaved; the caller saves once all its items are in place.
    std::shared_ptr<KRCalNote> note(const std::shared_ptr<KRCalCalendar>& c, const QString& title, bool voice)
    {
        auto n = insert<KRCalNote>();
        n->setValue(title, QStringLiteral("title"));
        n->setIsVoiceNote(voice);
        n->setCalendar(c);
        return n;
    }

    QTemporaryDir dir;
    std::shared_ptr<platform::keychain::FileKeychain> keychain;
};

TEST_F(AccountSetup, GoogleCalendarTakesUnsyncedCalendarsThatHoldEvents)
{
    auto other = account<KRSyncAccountCloud>(QStringLiteral("Other"), 1.0);
    calendar(QStringLiteral("Empty"));
    auto withEvent = calendar(QStringLiteral("With event"));
    auto e = event(withEvent, QStringLiteral("Meeting"));
    auto taken = calendar(QStringLiteral("Taken"));
    auto e2 = event(taken, QStringLiteral("Theirs"));
    // This link marks the calendar as synced by the other account, and it has to be saved before
    // the new account looks for free calendars.
    taken->addObject(other, QStringLiteral("syncAccounts"));
    save();

    auto gcal = newAccount<KRSyncAccountGoogleCalendar>(QStringLiteral("GCal"));
    QStringList synced;
    for (const auto& c : gcal->calendarsToSync())
        synced << c->title();
    // Comparing the whole list also catches extras: "Empty" is missing because it holds no event,
    // "Taken" because another account syncs it.
    EXPECT_EQ(synced, QStringList{QStringLiteral("With event")});
    ASSERT_TRUE(recordOf(withEvent, gcal));
    // The calendar's record starts out marked as needing a sync, so the existing calendar counts
    // as a change still to be sent.
    EXPECT_TRUE(recordOf(withEvent, gcal)->needsSync());
    ASSERT_TRUE(recordOf(e, gcal));
    EXPECT_FALSE(recordOf(e2, gcal));
}

TEST_F(AccountSetup, VoiceNotesMoveOnlyForTheCloudButAlwaysGetARecord)
{
    auto builtIn = KRCalCalendar::KRBuiltInNotesCalendarUsingStore(store);
    ASSERT_TRUE(builtIn);
    auto plain = note(builtIn, QStringLiteral("Plain"), false);
    auto voice = note(builtIn, QStringLiteral("Voice"), true);
    save();

    auto td = newAccount<KRSyncAccountToodledo>(QStringLiteral("TD"));
    ASSERT_TRUE(td->defaultNotesCalendar());
    EXPECT_TRUE(plain->objectForKey(QStringLiteral("calendar"))->isObjectIDEqualTo(td->defaultNotesCalendar().get()));
    EXPECT_TRUE(voice->objectForKey(QStringLiteral("calendar"))->isObjectIDEqualTo(builtIn.get())) << "Toodledo leaves voice notes";
    EXPECT_TRUE(recordOf(voice, td)) << "yet records them";

    // Back to the built-in calendar, then a cloud account takes both.
    plain->setCalendar(builtIn);
    // The voice note already carries a Toodledo record here, and the cloud account is still
    // expected to take it.
    save();
    auto cloud = newAccount<KRSyncAccountCloud>(QStringLiteral("Cloud"));
    ASSERT_TRUE(cloud->defaultNotesCalendar());
    for (const auto& n : {plain, voice})
        EXPECT_TRUE(n->objectForKey(QStringLiteral("calendar"))->isObjectIDEqualTo(cloud->defaultNotesCalendar().get()));
}

TEST_F(AccountSetup, UnsyncedTasksMoveToTheAccountsTaskCalendar)
{
    auto builtIn = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store);
    auto t = insert<KRCalTask>();
    t->setTitle(QStringLiteral("Loose"));
    t->setCalendar(builtIn);
    auto reminder = insert<KRCalTask>();
    reminder->setTitle(QStringLiteral("Reminder"));
    // This flag is what sets the second task apart: both start in the built-in calendar, and the
    // flagged one has to stay there.
    reminder->setIsEKReminder(true);
    reminder->setCalendar(builtIn);
    save();
    auto gt = newAccount<KRSyncAccountGoogleTask>(QStringLiteral("GT"));
    ASSERT_TRUE(gt->defaultTaskCalendar());
    EXPECT_TRUE(t->objectForKey(QStringLiteral("calendar"))->isObjectIDEqualTo(gt->defaultTaskCalendar().get()));
    ASSERT_TRUE(recordOf(t, gt));
    EXPECT_TRUE(recordOf(t, gt)->needsSync());
    EXPECT_TRUE(reminder->objectForKey(QStringLiteral("calendar"))->isObjectIDEqualTo(builtIn.get()));
}

TEST_F(AccountSetup, RemovalKeepingDataMovesTasksHomeAndDeletesTheAccountsCalendars)
{
    ASSERT_TRUE(KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store));
    auto td = newAccount<KRSyncAccountToodledo>(QStringLiteral("TD"));
    ASSERT_TRUE(td->defaultTaskCalendar());
    auto t = insert<KRCalTask>();
    t->setTitle(QStringLiteral("Mine"));
    t->setCalendar(td->defaultTaskCalendar());
    // A calendar tied to the account by the link alone, to show that removal deletes it even when
    // the user's data is kept.
    auto c = calendar(QStringLiteral("Synced"));
    c->addObject(td, QStringLiteral("syncAccounts"));
    save();
    // The token is filed under the account's object URI, so the name is taken while the account
    // still exists and used again after the removal.
    const QString name = td->objectID().uriRepresentation().toString();
    ASSERT_TRUE(keychain->write(name, OAuth2KeychainStore::kTokenAccount, QStringLiteral("token")));

    std::optional<ResetOutcome> outcome;
    KRSyncAccountSetup::removeAccountKeepingData(td, true, store, [&](ResetOutcome o) { outcome = o; });
    // Checked without turning the event loop: called without a controller, the removal has to
    // finish before it returns.
    EXPECT_EQ(outcome, ResetOutcome::Done);
    EXPECT_TRUE(store->fetchObjects<KRSyncAccount>({}, {}, true).empty());
    ASSERT_TRUE(t->objectForKey(QStringLiteral("calendar")));
    EXPECT_TRUE(t->objectForKey(QStringLiteral("calendar"))->isObjectIDEqualTo(KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store).get()));
    for (const auto& left : store->fetchObjects<KRCalCalendar>({}, {}, true))
        EXPECT_NE(left->title(), QStringLiteral("Synced"));
    EXPECT_EQ(keychain->read(name, OAuth2KeychainStore::kTokenAccount).status, platform::keychain::Status::NotFound);
}

// The account's own sync is stopped first, whatever it waits for (held here as a wait for a busy
// server would hold it); another account's sync refuses the erase, which runs after it.
TEST_F(AccountSetup, RemovalStopsTheAccountsOwnSyncAndIsRefusedWhileAnotherSyncs)
{
    auto td = newAccount<KRSyncAccountToodledo>(QStringLiteral("TD"));
    // Gives the new account a past full sync, so the sync started further down isn't treated as a
    // first one, which would ask the user before running.
    td->setLastFullSyncDate(platform::Clock::now());
    auto t = insert<KRCalTask>();
    t->setTitle(QStringLiteral("Mine"));
    t->setCalendar(td->defaultTaskCalendar());
    td->defaultTaskCalendar()->addObject(td, QStringLiteral("syncAccounts"));
    save();
    auto other = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Other"));

    // While another account syncs: refused, told, and the account stays.
    RecordingEngine::hold = true;
    controller->syncAccount(other, KRSyncOptionFullSync);
    // Waits until the engine has really begun, so the removal meets a running sync and not just a
    // queued one.
    ASSERT_TRUE(spinUntil([] { return !RecordingEngine::recorded().empty(); }));
    std::optional<ResetOutcome> outcome;
    // Used for both attempts, with the same outcome variable. Passing false asks for the account's
    // tasks to be erased, and the controller lets the removal see and stop running syncs.
    auto remove = [&] { KRSyncAccountSetup::removeAccountKeepingData(td, false, store, [&](ResetOutcome o) { outcome = o; }, controller); };
    remove();
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, ResetOutcome::Busy);
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_FALSE(store->fetchObjects<KRSyncAccount>(QStringLiteral("title == %@"), {QStringLiteral("TD")}, true).empty());
    RecordingEngine::release();
    ASSERT_TRUE(waitIdle());

    // Its own sync, held: cancelled, and the erase runs once it has stopped.
    RecordingEngine::hold = true;
    controller->syncAccount(td, KRSyncOptionFullSync);
    // The recorded runs add up over the test: the first is the other account's, so the second is
    // this account's own.
    ASSERT_TRUE(spinUntil([] { return RecordingEngine::recorded().size() == 2; }));
    // Without this the Busy left from the first attempt would end the wait below at once.
    outcome.reset();
    remove();
    // The engine isn't released here, so the removal's own cancelling must bring the held run to
    // an end.
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 15000));
    EXPECT_EQ(outcome, ResetOutcome::Done);
    store->managedObjectContext()->refreshAllObjects();
    EXPECT_TRUE(store->fetchObjects<KRSyncAccount>(QStringLiteral("title == %@"), {QStringLiteral("TD")}, true).empty());
    EXPECT_TRUE(store->fetchObjects<KRCalTask>(QStringLiteral("title == %@"), {QStringLiteral("Mine")}, true).empty());
}
