/*
 * Creates the note service's account in a store together with its notes calendar, then moves the
 * ordinary notes in and saves. The calendar has to exist before the notes are moved, and the
 * choice of a new default is made before the save but applied after it.
 */
#include "sync/notes/KREvernoteAccountSetup.h"

#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRModelStore.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

namespace KREvernoteAccountSetup {

bool canAddAccountWithStore(KRModelStore* store)
{
    // A null store gives false, so addAccountUsingStore() returns null for it too.
    return store && store->fetchObjects<KRSyncAccountEvernote>().empty();
}

std::shared_ptr<KRSyncAccountEvernote> addAccountUsingStore(KRCalCalendarStore* store)
{
    if (!canAddAccountWithStore(store))
        return nullptr;
    auto account = store->insertNewObjectOfType<KRSyncAccountEvernote>();
    if (!account)
        return nullptr;
    // 2.-3. Its notes calendar; the store's default when no other account has one.
    KRSyncAccountSetup::addDefaultNotesCalendar(*account);
    auto calendar = account->defaultNotesCalendar();
    // A count of 1 is the new calendar alone; with another account's calendar present it is 2 and
    // the default stays.
    const bool makeDefault = calendar && calendar->isInserted() && KRCalCalendar::countOfInternalSyncAccountCalendarsWithInternalID(1, store) == 1;
    // 4. The ordinary notes move in; voice notes stay where they are.
    KRSyncAccountSetup::addAllUnsyncedNotesIncludingVoiceNotes(*account, false);
    if (store->saveChanges().isError())
        KR_LOG_ERROR(QStringLiteral("KRSyncAccountEvernote: the new account could not be saved"));
    if (makeDefault)
        store->setDefaultNotesCalendar(calendar);
    return account;
}

} // namespace KREvernoteAccountSetup
