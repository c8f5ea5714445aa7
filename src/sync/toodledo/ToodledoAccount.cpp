/*
 * Creates a Toodledo sync account in the given store, runs the shared account setup on it and
 * saves, then may make its calendars the defaults. Whether a calendar qualifies is settled before
 * the save, and the defaults change only after the save succeeds. The account is returned even
 * when saving fails.
 */
#include "sync/toodledo/ToodledoAccount.h"

#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

namespace ToodledoAccount {

std::shared_ptr<KRSyncAccountToodledo> addAccountUsingStore(KRModelStore* store)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountToodledo>();
    KRSyncAccountSetup::addAccountUsingStore(*account);
    // A calendar made just now becomes the store's default when it is the only one of its kind
    // that a sync account has.
    auto task = account->defaultTaskCalendar();
    auto notes = account->defaultNotesCalendar();
    // A count of 1 means the new calendar is the only one; with another account's calendar present
    // it is 2, and the default stays.
    const bool takeTask = task && task->isInserted() && KRCalCalendar::countOfInternalSyncAccountCalendarsWithInternalID(0, store) == 1;
    const bool takeNotes = notes && notes->isInserted() && KRCalCalendar::countOfInternalSyncAccountCalendarsWithInternalID(1, store) == 1;
    if (store->saveChanges().isError()) {
        KR_LOG_ERROR(QStringLiteral("[KRSyncAccountToodledo addAccountUsingStore:]  Could not save the new account"));
        return account;
    }
    auto* calendarStore = KRCalCalendarStore::defaultCalendarStore();
    if (takeTask && calendarStore)
        calendarStore->setDefaultTaskCalendar(task);
    if (takeNotes && calendarStore)
        calendarStore->setDefaultNotesCalendar(notes);
    return account;
}

} // namespace ToodledoAccount
