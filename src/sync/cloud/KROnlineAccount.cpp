/*
 * Creates the cloud sync account in a store and marks it when a synced preference changes.
 * addAccountUsingStore inserts the account, lets KRSyncAccountSetup fill it, saves, and then may
 * hand its calendars to the default calendar store. The handler from userPreferencesChangedHandler
 * finds the accounts again through the same fetch that canAddAccountWithStore uses. Both paths
 * raise the preferencesNeedSync flag on the account and save it with the store.
 */
#include "sync/cloud/KROnlineAccount.h"

#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

namespace KROnlineAccount {

namespace {
const QString kEntity = QStringLiteral("KRSyncAccountCloud");
const QString kPreferencesNeedSync = QStringLiteral("preferencesNeedSync");

std::vector<std::shared_ptr<KRSyncAccountCloud>> cloudAccounts(KRModelStore* store)
{
    std::vector<std::shared_ptr<KRSyncAccountCloud>> out;
    for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(kEntity, false)))
        if (auto a = std::dynamic_pointer_cast<KRSyncAccountCloud>(o))
            out.push_back(a);
    return out;
}
} // namespace

// A null store gives false rather than reaching the fetch.
bool canAddAccountWithStore(KRModelStore* store) { return store && cloudAccounts(store).empty(); }

std::shared_ptr<KRSyncAccountCloud> addAccountUsingStore(KRModelStore* store)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    account->setValue(true, QStringLiteral("syncSettings"));
    account->setValue(true, kPreferencesNeedSync);
    // Default calendars, the travel calendar, then everything no account syncs yet.
    KRSyncAccountSetup::addAccountUsingStore(*account);

    // The new default calendars become the store's when they are its only internal ones.
    auto task = account->defaultTaskCalendar();
    auto notes = account->defaultNotesCalendar();
    // These four answers are taken before the save, because isInserted no longer holds once the
    // objects are stored. The new calendar is itself part of the count, so 1 means the store has
    // no other internal calendar of that kind; with one older task calendar the count is 2 and the
    // default stays as it is.
    const bool taskIsNew = task && task->isInserted();
    const bool notesIsNew = notes && notes->isInserted();
    const bool takeTask = taskIsNew && account->supportsClass(QStringLiteral("KRCalTask")) &&
                          KRCalCalendar::countOfInternalSyncAccountCalendarsWithInternalID(0, store) == 1;
    const bool takeNotes = notesIsNew && account->supportsClass(QStringLiteral("KRCalNote")) &&
                           KRCalCalendar::countOfInternalSyncAccountCalendarsWithInternalID(1, store) == 1;
    if (store->saveChanges().isError()) {
        KR_LOG_ERROR(QStringLiteral("[KRSyncAccountCloud addAccountUsingStore:]  Could not save the new account"));
        // The account is returned even though it was not saved, so a non-null result does not
        // prove success. The default calendars are left alone in this case.
        return account;
    }
    auto* calendarStore = KRCalCalendarStore::defaultCalendarStore();
    if (takeTask && calendarStore)
        calendarStore->setDefaultTaskCalendar(task);
    if (takeNotes && calendarStore)
        calendarStore->setDefaultNotesCalendar(notes);
    return account;
}

platform::NotificationCenter::Handler userPreferencesChangedHandler()
{
    // The closure captures nothing and looks up the default store at each notification, so it can
    // be installed before that store exists.
    return [](const platform::Notification& note) {
        const QString key = note.userInfo.value(QStringLiteral("defaultKey")).toString();
        if (!KRSyncAccountCloud::syncableUserPreferenceKeys().contains(key))
            return;
        KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
        if (!store)
            return;
        for (const auto& account : cloudAccounts(store)) {
            KRSyncAccountCloud::markUpdatedPreferenceKey(key, *account);
            account->setValue(true, kPreferencesNeedSync);
            // Saved inside the loop: a failure for one account is logged and the next account
            // still gets its mark.
            if (store->saveChanges().isError())
                KR_LOG_ERROR(QStringLiteral("[KRSyncAccountCloud userPreferencesChangedHandler]  Could not save the preference mark"));
        }
    };
}

} // namespace KROnlineAccount
