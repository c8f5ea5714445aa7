// The Toodledo account kind: which records and calendars it takes, its sign-in test, what a new
// password clears, and the default calendars of a second account.
#include "ToodledoFixture.h"

#include "sync/toodledo/ToodledoAccount.h"

using namespace toodledo_test;

// Adds nothing to the fixture: the tests share its store, account and helpers, and the name only
// groups them.
class ToodledoAccountTest : public ToodledoFixture {};

TEST_F(ToodledoAccountTest, NotesGetRecordsOnlyWhileNotesSync)
{
    auto note = store->insertNewObjectOfType<KRCalNote>();
    EXPECT_NE(account->addSyncInfoForObject(note, KRNeedsSyncSet), nullptr);
    // Switching the setting off is tested on a second note, because the first already has its
    // record from the line above.
    account->setValue(false, QStringLiteral("syncNotes"));
    auto later = store->insertNewObjectOfType<KRCalNote>();
    EXPECT_EQ(account->addSyncInfoForObject(later, KRNeedsSyncSet), nullptr);
    // The batch call has to leave the refused note out, so the result is an empty list and not a
    // list holding a null.
    EXPECT_TRUE(account->addSyncInfoForObjects({later}, KRNeedsSyncSet, true).empty());
    EXPECT_NE(account->addSyncInfoForObject(newTask(QStringLiteral("Task")), KRNeedsSyncSet), nullptr);
}

TEST_F(ToodledoAccountTest, OnlyBuiltInCalendarsCanBeAdded)
{
    auto user = store->insertNewObjectOfType<KRCalCalendar>();
    user->setValue(QStringLiteral("Mine"), QStringLiteral("title"));
    EXPECT_FALSE(account->canAddCalendar(user.get()));
    // The account has its own task and notes calendars already.
    auto notes = account->defaultNotesCalendar();
    ASSERT_NE(notes, nullptr);
    EXPECT_FALSE(account->canAddCalendar(notes.get()));
    // The local pointer outlives the removal, so the loop below can still compare each calendar
    // against it.
    account->removeAllNotesCalendars();
    for (const auto& c : account->calendarsToSync())
        EXPECT_NE(c, notes);
}

TEST_F(ToodledoAccountTest, ANewPasswordDropsTheOldSessionEntriesOnly)
{
    account->setServerState({{QStringLiteral("token"), QStringLiteral("t")},
                             {QStringLiteral("date"), 5},
                             {QStringLiteral("accountID"), QStringLiteral("a")},
                             {ToodledoStamp::kLastEditTask, 7}});
    ASSERT_FALSE(store->saveChanges().isError());
    // Saved alone first: all four entries survive a new username, so the loss further down can
    // only come from the password.
    account->setUsername(QStringLiteral("ann"));
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_EQ(account->serverState().size(), 4);
    account->setPassword(QStringLiteral("new secret"));
    ASSERT_FALSE(store->saveChanges().isError());
    // Comparing the whole map checks both sides at once: token, date and accountID are gone, and
    // the edit stamp still holds 7.
    EXPECT_EQ(account->serverState(), (QVariantMap{{ToodledoStamp::kLastEditTask, 7}}));
}

TEST_F(ToodledoAccountTest, AuthenticatedWhileTheKeychainHoldsATokenAndFirstAccountKeepsDefaults)
{
    EXPECT_TRUE(account->isAuthenticated());
    // The account object is untouched here, so the changed answer below shows that isAuthenticated
    // depends on the keychain entry.
    ASSERT_TRUE(OAuth2KeychainStore::removeAuthFromKeychainForName(itemName()));
    EXPECT_FALSE(account->isAuthenticated());

    // A second account gets calendars of its own; the store's defaults stay with the first.
    store->setDefaultTaskCalendar(account->defaultTaskCalendar());
    // The store's default is set to the first account's calendar before this call, so a second
    // account that took it over would show.
    auto second = ToodledoAccount::addAccountUsingStore(store);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->defaultTaskCalendar(), nullptr);
    EXPECT_NE(second->defaultTaskCalendar(), account->defaultTaskCalendar());
    EXPECT_EQ(store->defaultTaskCalendar(), account->defaultTaskCalendar());
    EXPECT_EQ(second->supportedClassType(),
              (QStringList{QStringLiteral("KRCalTask"), QStringLiteral("KRCalNote"), QStringLiteral("KRProject"), QStringLiteral("KRContext")}));
}
