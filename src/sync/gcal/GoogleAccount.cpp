/*
 * Creates the calendar and task accounts in a store and saves them, and lets the account model ask
 * whether an account has a usable token. Each add function inserts the account, completes its
 * setup and saves last, so one save covers everything it made.
 */
#include "sync/gcal/GoogleAccount.h"

#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

namespace GoogleAccount {

// Names the keychain entry by the account's object ID, so code that stores the authorisation has
// to use the same name for the token test to find it.
QString keychainItemName(const KRSyncAccount& account) { return account.objectID().uriRepresentation().toString(); }

void installTokenTest()
{
    // The keychain is read at each call and no result is kept, so the test follows later changes
    // to the entry.
    KRSetGoogleTokenTest([](const KRSyncAccount& account) {
        return OAuth2KeychainStore::authForGoogleFromKeychainForName(keychainItemName(account), GoogleOAuth2Settings::clientID(),
                                                                     GoogleOAuth2Settings::clientSecret())
            .canAuthorize();
    });
}

std::shared_ptr<KRSyncAccountGoogleCalendar> addCalendarAccountUsingStore(KRModelStore* store)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
    account->setAlarmType(KRSyncAccountGoogleCalendar::AlarmCalendarDefault);
    KRSyncAccountSetup::addAccountUsingStore(*account);
    // A failed save is only logged, so a returned account does not prove that it was stored.
    if (store->saveChanges().isError())
        KR_LOG_ERROR(QStringLiteral("[KRSyncAccountGoogleCalendar addAccountUsingStore:]  Could not save the new account"));
    return account;
}

std::shared_ptr<KRSyncAccountGoogleTask> addTasksAccountUsingStore(KRModelStore* store)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountGoogleTask>();
    KRSyncAccountSetup::addDefaultTaskCalendar(*account);
    // Counted before the save: afterwards the new calendar is no longer told apart.
    auto task = account->defaultTaskCalendar();
    // True only for a calendar inserted but not yet saved, on an account that supports tasks, with
    // a count of exactly 1; a count of 2 leaves the present default alone.
    const bool firstTaskCalendar = task && task->isInserted() && account->supportsClass(QStringLiteral("KRCalTask")) &&
                                   KRCalCalendar::countOfInternalSyncAccountCalendarsWithInternalID(0, store) == 1;
    KRSyncAccountSetup::addAllUnsyncedProjects(*account);
    KRSyncAccountSetup::addAllUnsyncedTasks(*account);
    // Returns before the default is changed, so it is not pointed at a calendar whose save failed.
    if (store->saveChanges().isError()) {
        KR_LOG_ERROR(QStringLiteral("[KRSyncAccountGoogleTask addAccountUsingStore:]  Could not save the new account"));
        return account;
    }
    auto* calendarStore = KRCalCalendarStore::defaultCalendarStore();
    if (firstTaskCalendar && calendarStore)
        calendarStore->setDefaultTaskCalendar(task);
    return account;
}

} // namespace GoogleAccount
