#pragma once
// Making a Toodledo account: its own built-in task and notes calendars, the projects, contexts,
// tasks and notes no account syncs yet, and the store's default calendars when no other account
// has such a calendar.
//
// Thread rules: the main thread, on the given store (saved here).
#include <memory>

class KRModelStore;
class KRSyncAccountToodledo;

namespace ToodledoAccount {
std::shared_ptr<KRSyncAccountToodledo> addAccountUsingStore(KRModelStore* store);
// Installs the kind's synccore::AccountEngine: adding, the browser sign-in, the account
// information after it and the completed-tasks choice of a first sync.
void installAccountEngine();
} // namespace ToodledoAccount
