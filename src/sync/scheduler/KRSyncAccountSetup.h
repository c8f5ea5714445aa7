#pragma once
// Account set-up and removal. A new account takes over the data that exists in the store and no
// other account syncs, so that its first sync uploads it; a removed account takes its calendars
// with it, and its tasks and notes are kept in the built-in calendars or erased.
//
// The attaching operations make records through the account's record operations and never talk
// to a service; none saves except through the batch counter's intermediate saves (the kind's
// creation saves at its end).
//
// Thread rules: attaching runs on the thread of the account's store; removal on the main thread
// with the default store.
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <functional>
#include <memory>

class KRModelStore;
class KRSyncAccount;


namespace KRSyncAccountSetup {
void addAllUnsyncedCalendars(KRSyncAccount& account);
void addCalendar(KRSyncAccount& account, const std::shared_ptr<KRCalCalendar>& calendar);
void addDefaultTaskCalendar(KRSyncAccount& account);
void addDefaultNotesCalendar(KRSyncAccount& account);
void addAllUnsyncedProjects(KRSyncAccount& account);
void addAllUnsyncedContexts(KRSyncAccount& account);
void addAllUnsyncedTasks(KRSyncAccount& account);
void addAllUnsyncedTaskTemplates(KRSyncAccount& account);
void addAllUnsyncedNotesIncludingVoiceNotes(KRSyncAccount& account, bool includingVoiceNotes);
void addAllTags(KRSyncAccount& account);
void addAllSmartFilters(KRSyncAccount& account);
void addAllLocationBookmarks(KRSyncAccount& account);
void addAllBeacons(KRSyncAccount& account);

// The kind's attaching operations in its order (the cloud kind's travel calendar included);
// nothing for kinds without data to take over.
void addAccountUsingStore(KRSyncAccount& account);

// The account's own sync operations are cancelled first and the rest waits until they have
// stopped (at once when none runs, so a wait for a busy server never holds a removal).
// Keeping: the account's tasks, task templates and notes move to the built-in calendars. Not
// keeping: the scheduler erases the account's local data first (refused while another account
// syncs: the account stays and the completion gets the outcome). Then the token goes, the default calendars,
// the synced calendars and the account are deleted and the store saved. The erase goes through
// `scheduler`, the shared one unless given.
void removeAccountKeepingData(const std::shared_ptr<KRSyncAccount>& account, bool keepData, KRModelStore* store,
                              std::function<void(ResetOutcome)> completion, std::shared_ptr<ApplicationSyncController> scheduler = nullptr);
} // namespace KRSyncAccountSetup
