#pragma once
// What the two Google account kinds need of the sync layer: the token test behind their
// isAuthenticated (the account's own keychain item with the shared Google client), and making a
// new account with the data it takes over.
//
// Thread rules: installTokenTest once at start-up; the token test runs on any thread (one
// keychain read); the add operations on the thread of the store.
#include <QString>

#include <memory>

class KRModelStore;
class KRSyncAccount;
class KRSyncAccountGoogleCalendar;
class KRSyncAccountGoogleTask;

namespace GoogleAccount {

// The keychain item of an account: its object URI as text.
QString keychainItemName(const KRSyncAccount& account);
// Makes both Google kinds answer isAuthenticated from their keychain item.
void installTokenTest();

// Inserts the account with alarmType "Calendar Default", takes over every plain calendar with
// events that no account syncs, and saves.
std::shared_ptr<KRSyncAccountGoogleCalendar> addCalendarAccountUsingStore(KRModelStore* store);
// Inserts the account with its task calendar, takes over the unsynced projects and the built-in
// calendar's tasks, saves, and makes its task calendar the store's default when it is the store's
// first account task calendar.
std::shared_ptr<KRSyncAccountGoogleTask> addTasksAccountUsingStore(KRModelStore* store);
// Installs the synccore::AccountEngine of both Google kinds: adding, the keychain item and the
// calendar account's list of calendars to sync.
void installAccountEngines();

} // namespace GoogleAccount
