#pragma once
// Making the cloud service's account and keeping track of the shared preferences it syncs.
//
// Thread rules: everything here works on the default store, on the main thread.
#include "platform/notifications/NotificationCenter.h"

#include <memory>

class KRModelStore;
class KRSyncAccountCloud;

namespace KROnlineAccount {

// A store holds at most one cloud account (sub-entities not counted).
bool canAddAccountWithStore(KRModelStore* store);
// Inserts the account with its defaults and attachments, saves, and then makes its default task
// and notes calendars the store's when its own are the store's only internal ones of that kind.
// The caller asks canAddAccountWithStore first.
std::shared_ptr<KRSyncAccountCloud> addAccountUsingStore(KRModelStore* store);
// The handler of KRSettingToBeSyncedByCloud: a syncable key marks every cloud account of the
// default store (edit time, preferencesNeedSync) and saves; other keys are ignored.
platform::NotificationCenter::Handler userPreferencesChangedHandler();
// Installs the kind's synccore::AccountEngine: adding, the sign-in check, the password page and
// the service's requests (statistics, task mail, server reset) for the account pane.
void installAccountEngine();

} // namespace KROnlineAccount
