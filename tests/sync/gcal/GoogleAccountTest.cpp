// The Google account kinds: new accounts, the calendar choice, feeds on Google's side, the token
// test and excluded task lists.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRModelStore.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "platform/keychain/Keychain.h"
#include "store/DefaultStore.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/oauth2/OAuth2KeychainStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs the Google account classes against the program's default model store, with a keychain file
// in a temporary folder as the shared keychain. SetUp empties the store of accounts, sync records
// and calendar objects before it installs the keychain and the token test; TearDown takes both out
// again and empties the store, since these are shared by the whole program. Where a test attaches
// sync records itself, it saves the objects first. The effect of a call is then read back from the
// account's date states, its exclusion list or the store.
class GoogleAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = calstore::defaultModelStore();
        ASSERT_NE(store, nullptr);
        wipe();
        // The file lies in the fixture's temporary folder, so a token written by one test goes
        // with the folder and doesn't reach the next.
        keychain = std::make_shared<platform::keychain::FileKeychain>(dir.filePath(QStringLiteral("keychain.json")));
        platform::keychain::setShared(keychain);
        GoogleAccount::installTokenTest();
    }
    void TearDown() override
    {
        // An empty function takes the token test out; without one, isAuthenticated answers false.
        KRSetGoogleTokenTest({});
        platform::keychain::setShared(nullptr);
        wipe();
    }
    void wipe()
    {
        // Accounts and their records go first and the calendars last, after the events and tasks
        // that belong to them. One save after the loop writes the deletions.
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRCalEvent", "KRCalTask", "KRCalCalendar"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }
    // Gives an unsaved local calendar. The caller can still change it, as the feed case does with
    // the type and the read-only flag, and has to save it.
    std::shared_ptr<KRCalCalendar> calendar(const QString& title)
    {
        auto c = store->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(title);
        c->setType(KRCalCalendarTypeLocal);
        return c;
    }
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }

    QTemporaryDir dir;
    std::shared_ptr<platform::keychain::FileKeychain> keychain;
    KRModelStore* store = nullptr;
};

TEST_F(GoogleAccountTest, NewCalendarAccountUsesCalendarDefaultsAndTakesCalendarsWithEvents)
{
    auto withEvents = calendar(QStringLiteral("Home"));
    auto empty = calendar(QStringLiteral("Empty"));
    // One event is what sets the two calendars apart.
    store->insertNewObjectOfType<KRCalEvent>()->setCalendar(withEvents);
    save();

    auto account = GoogleAccount::addCalendarAccountUsingStore(store);
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->isInserted()) << "saved";
    EXPECT_EQ(account->alarmType(), KRSyncAccountGoogleCalendar::AlarmCalendarDefault);
    // A sync record for the new account is what marks a calendar as taken into the sync.
    EXPECT_TRUE(store->syncInfoForItem(withEvents, account));
    EXPECT_FALSE(store->syncInfoForItem(empty, account));
    EXPECT_EQ(KRSyncAccountGoogleCalendar::alarmTypes(), (QList<qint64>{0, 1, 2, 3, 4}));
    EXPECT_EQ(KRSyncAccountGoogleCalendar::alarmTypeNames().size(), 5);
}

TEST_F(GoogleAccountTest, OnlyTheFirstTasksAccountTakesOverTheDefaultTaskCalendar)
{
    auto* calendarStore = calstore::defaultModelStore();
    auto first = GoogleAccount::addTasksAccountUsingStore(store);
    ASSERT_TRUE(first && first->defaultTaskCalendar());
    EXPECT_EQ(calendarStore->defaultTaskCalendar(), first->defaultTaskCalendar());

    // The second account gets a default task calendar of its own, so the last check tells whether
    // it has overwritten the store's default.
    auto second = GoogleAccount::addTasksAccountUsingStore(store);
    ASSERT_TRUE(second && second->defaultTaskCalendar());
    EXPECT_EQ(calendarStore->defaultTaskCalendar(), first->defaultTaskCalendar()) << "a second account leaves the default alone";
}

TEST_F(GoogleAccountTest, UnselectedCalendarLosesItsDateStatesAndStaysOnGoogle)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
    auto kept = calendar(QStringLiteral("Kept"));
    auto dropped = calendar(QStringLiteral("Dropped"));
    // Saved before the rows below take the object IDs, so that they name stored objects.
    save();
    account->addSyncInfoForObject(kept, KRNeedsSyncClear)->setUid(QStringLiteral("g-kept"));
    account->addSyncInfoForObject(dropped, KRNeedsSyncClear)->setUid(QStringLiteral("g-dropped"));
    // NextSyncMaxDate lies in the same dictionary as the calendar dates but names no calendar, so
    // dropping a calendar must leave it in place.
    account->setServerDateStates({{QStringLiteral("g-kept"), 1.0}, {QStringLiteral("g-dropped"), 2.0}, {QStringLiteral("NextSyncMaxDate"), 3.0}});
    account->setClientDateStates({{QStringLiteral("g-dropped"), 2.0}});
    account->setExcludedCalendars({QStringLiteral("g-old")});
    save();

    // A row holds the calendar's object ID, Google's uid and the choice made. The unselected uid
    // becomes the whole exclusion list, so g-old is gone, and its entry leaves both date
    // dictionaries.
    account->saveCalendarsToSync({QVariantMap{{QStringLiteral("objectID"), QVariant::fromValue(kept->objectID())}, {QStringLiteral("selected"), true},
                                              {QStringLiteral("uid"), QStringLiteral("g-kept")}},
                                  QVariantMap{{QStringLiteral("objectID"), QVariant::fromValue(dropped->objectID())},
                                              {QStringLiteral("selected"), false},
                                              {QStringLiteral("uid"), QStringLiteral("g-dropped")}}});
    save();
    EXPECT_EQ(account->excludedCalendars(), QStringList{QStringLiteral("g-dropped")}) << "the list is replaced";
    // QMap sorts its keys, capitals before small letters, hence NextSyncMaxDate first.
    EXPECT_EQ(account->serverDateStates().keys(), (QStringList{QStringLiteral("NextSyncMaxDate"), QStringLiteral("g-kept")}));
    EXPECT_TRUE(account->clientDateStates().isEmpty());
    EXPECT_TRUE(store->fetchObjects<KRDeletedItem>().empty());

    // The calendar editor's exclusion appends, even a second time.
    account->excludeCalendarFromSync(QStringLiteral("g-kept"));
    account->excludeCalendarFromSync(QStringLiteral("g-kept"));
    EXPECT_EQ(account->excludedCalendars().count(QStringLiteral("g-kept")), 2);
    // A dictionary never set stays unset.
    auto fresh = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
    // Null and an empty map are different stored values; removing from a dictionary that was never
    // written must not write an empty one.
    fresh->removeDateStatesForCalendars({QStringLiteral("x")});
    EXPECT_TRUE(fresh->valueForKey(QStringLiteral("serverDateStates")).isNull());
}

TEST_F(GoogleAccountTest, FeedsOnGoogleSideByIdDomain)
{
    auto google = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
    auto cloud = store->insertNewObjectOfType<KRSyncAccountCloud>();
    save();
    struct Case {
        const char* uid;
        bool readOnly;
        bool googleAccount;
        bool subscribed;
    };
    // A calendar counts as subscribed when it is read-only, belongs to a Google account and has a
    // uid that ends in one of Google's feed domains. In the last row the domain stands in the
    // middle of the uid, which doesn't count. The fifth row differs from the first in nothing but
    // the read-only flag.
    const Case cases[] = {
        {"en.usa#holiday@group.v.calendar.google.com", true, true, true},
        {"abc@group.calendar.google.com", true, true, true},
        {"de.german#holiday@holiday.calendar.google.com", true, true, true},
        {"xyz@import.calendar.google.com", true, true, true},
        {"en.usa#holiday@group.v.calendar.google.com", false, true, false}, // writable: a calendar of one's own
        {"someone@example.com", true, true, false},
        {"abc@group.calendar.google.com", true, false, false}, // no Google account syncs it
        {"abc@group.calendar.google.com.evil", true, true, false},
    };
    for (const Case& c : cases) {
        auto cal = calendar(QString::fromLatin1(c.uid));
        cal->setReadOnly(c.readOnly);
        // Both branches are cast to the base class, since the conditional needs one common type.
        auto account = c.googleAccount ? std::static_pointer_cast<KRSyncAccount>(google) : std::static_pointer_cast<KRSyncAccount>(cloud);
        cal->addObject(account, QStringLiteral("syncAccounts"));
        save();
        account->addSyncInfoForObject(cal, KRNeedsSyncClear)->setUid(QString::fromLatin1(c.uid));
        save();
        EXPECT_EQ(KRSyncAccountGoogleCalendar::isSubscribedCalendar(*cal), c.subscribed) << c.uid << " readOnly " << c.readOnly;
    }
    // This calendar has no sync record and so no uid with a domain to look at; its own
    // subscription type has to decide.
    auto feed = calendar(QStringLiteral("Feed"));
    feed->setType(KRCalCalendarTypeSubscription);
    feed->setReadOnly(true);
    feed->addObject(google, QStringLiteral("syncAccounts"));
    save();
    EXPECT_TRUE(KRSyncAccountGoogleCalendar::isSubscribedCalendar(*feed)) << "a subscription without record";
}

TEST_F(GoogleAccountTest, AuthenticatedOnlyWithAUsableTokenOfItsOwnItem)
{
    auto signedIn = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
    auto other = store->insertNewObjectOfType<KRSyncAccountGoogleTask>();
    save();
    EXPECT_FALSE(signedIn->isAuthenticated()) << "no item";

    // A refresh token alone is enough; no access token is set.
    OAuth2Authentication auth;
    auth.refreshToken = QStringLiteral("refresh");
    ASSERT_TRUE(OAuth2KeychainStore::saveAuthToKeychainForName(GoogleAccount::keychainItemName(*signedIn), auth));
    EXPECT_TRUE(signedIn->isAuthenticated());
    EXPECT_FALSE(other->isAuthenticated()) << "each account has its own item";

    // The keychain item is still there, so this false answer comes from the missing test and not
    // from the keychain.
    KRSetGoogleTokenTest({});
    EXPECT_FALSE(signedIn->isAuthenticated()) << "no test installed";
    GoogleAccount::installTokenTest();
    // The token test is back in place before the item goes, so the next false answer is due to the
    // keychain.
    ASSERT_TRUE(OAuth2KeychainStore::removeAuthFromKeychainForName(GoogleAccount::keychainItemName(*signedIn)));
    EXPECT_FALSE(signedIn->isAuthenticated());
}

TEST_F(GoogleAccountTest, ExcludedTaskListsAreRecordedBySentId)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountGoogleTask>();
    auto sent = store->insertNewObjectOfType<KRProject>();
    auto unsent = store->insertNewObjectOfType<KRProject>();
    save();
    account->addSyncInfoForObject(sent, KRNeedsSyncClear)->setUid(QStringLiteral("list-1"));
    // A record without a uid: Google has given this list no id under which it could be excluded.
    account->addSyncInfoForObject(unsent, KRNeedsSyncClear);
    save();
    // The null entry and the list without a uid are passed over, which leaves list-1 as the one
    // key written.
    account->excludeProjects({sent, unsent, nullptr});
    EXPECT_EQ(account->clientDateStates().keys(), QStringList{QStringLiteral("list-1")});
}
