#pragma once
// Adding the note service's account: one per store, with its notes calendar, the ordinary notes
// of the built-in notes calendar moved in (voice notes stay, flagged all the same), and its notes
// calendar made the store's default when it is the only sync-account notes calendar.
//
// Threads: the thread of the store's context.
#include <memory>

class KRModelStore;
class KRCalCalendarStore;
class KRSyncAccountEvernote;

namespace KREvernoteAccountSetup {
// YES only while the store holds no account of this kind.
bool canAddAccountWithStore(KRModelStore* store);
// The new account, saved; null when the store already has one.
std::shared_ptr<KRSyncAccountEvernote> addAccountUsingStore(KRCalCalendarStore* store);
} // namespace KREvernoteAccountSetup
