/*
 * Fills a new sync account with the local data it is to sync, and takes an account out of the
 * store again. Setup picks a sequence by the account's concrete type: default calendars are
 * settled first, then calendars, projects, contexts, tasks and notes are linked or moved and given
 * sync info records. The task and note steps read the default calendars set earlier and do nothing
 * without them, so the order matters. Removal first ends the account's running sync, then either
 * moves tasks and notes to the built-in calendars or has the scheduler erase local data, and
 * finally deletes the account and saves.
 */
#include "sync/scheduler/KRSyncAccountSetup.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRModelStore.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/keychain/Keychain.h"

using namespace objectstore;

namespace KRSyncAccountSetup {
namespace {
KRModelStore* storeOf(const KRSyncAccount& account) { return KRModelStore::storeReferenceForContext(account.managedObjectContext()); }

// Fetches through the store behind the account's context, so the result isn't limited to objects
// of this account; callers narrow it with the format. An account without a store gives an empty
// list, which lets callers loop without a check.
ObjectList all(const KRSyncAccount& account, const QString& className, bool withSubEntities, const QString& format = {},
               const QVariantList& args = {})
{
    KRModelStore* store = storeOf(account);
    if (!store)
        return {};
    return store->objectsForFetchRequest(store->makeRequest(className, format, args, withSubEntities, 0));
}

// Every account that syncs the calendar is this one (none counts too).
bool syncedByNoOtherAccount(const KRSyncAccount& account, const KRCalCalendar& calendar)
{
    // Accounts are compared by object ID, not by pointer. For account A, a calendar synced by {A}
    // or by nobody passes, while one synced by {A, B} fails at B.
    for (const auto& other : calendar.syncAccounts())
        if (other->objectID() != account.objectID())
            return false;
    return true;
}

// Works from the account's whole calendarsToSync list, so calendars linked before this call are
// passed along as well as those just added.
void attachCalendarsToSync(KRSyncAccount& account)
{
    ObjectList calendars;
    for (const auto& c : account.calendarsToSync())
        calendars.push_back(c);
    account.addSyncInfoForCalendarsAndTheirChildren(calendars, false);
}

// A null calendar is accepted and skipped, because validation may still leave the account without
// a default.
void attachDefaultCalendar(KRSyncAccount& account, const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (calendar)
        account.addSyncInfoForCalendarsAndTheirChildren({calendar}, false);
}

void addEach(KRSyncAccount& account, const ObjectList& objects, unsigned needsSync)
{
    for (const auto& o : objects)
        account.addSyncInfoForObject(std::dynamic_pointer_cast<KRCalStoreObject>(o), needsSync);
}

// Changes only the calendar relation of each item. With no target the items keep their present
// calendar and the number left behind is logged.
void moveToCalendar(const ObjectList& items, const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (!calendar) {
        KR_LOG_ERROR(QStringLiteral("No calendar to move %1 items to; they stay").arg(items.size()));
        return;
    }
    for (const auto& item : items)
        item->setObject(calendar, QStringLiteral("calendar"));
}
} // namespace

void addAllUnsyncedCalendars(KRSyncAccount& account)
{
    // Read once before the loop, since it depends on the account and not on the calendar being
    // looked at.
    const bool eventsOnly = KRSyncCapabilities::has(account, KRSyncCapabilities::TakesCalendarsWithEvents);
    for (const auto& o : all(account, QStringLiteral("KRCalCalendar"), false)) {
        auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(o);
        if (!calendar || !account.canAddCalendar(calendar.get()) || !syncedByNoOtherAccount(account, *calendar))
            continue;
        // For an account with this capability, a calendar with 0 events is passed over, while one
        // with a single event is linked.
        if (eventsOnly && calendar->countForKey(QStringLiteral("events")) == 0)
            continue;
        // Calendars already linked to this account also pass the filter above, so this check keeps
        // the account from being added to them twice.
        if (!calendar->containsObject(account.shared_from_this(), QStringLiteral("syncAccounts")))
            calendar->addObject(account.shared_from_this(), QStringLiteral("syncAccounts"));
    }
    attachCalendarsToSync(account);
}

// Links one given calendar without the canAddCalendar and other-account checks that
// addAllUnsyncedCalendars makes. A null calendar is ignored, so the result of a built-in lookup
// can be passed straight in.
void addCalendar(KRSyncAccount& account, const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (!calendar)
        return;
    if (!calendar->containsObject(account.shared_from_this(), QStringLiteral("syncAccounts")))
        calendar->addObject(account.shared_from_this(), QStringLiteral("syncAccounts"));
    account.addSyncInfoForCalendarsAndTheirChildren({calendar}, false);
}

void addDefaultTaskCalendar(KRSyncAccount& account)
{
    // Validation runs only when no default is set, so an existing choice is kept. The getter is
    // then read again to pick up whatever validation has set.
    if (!account.defaultTaskCalendar())
        account.validateDefaultTaskCalendar();
    attachDefaultCalendar(account, account.defaultTaskCalendar());
}

void addDefaultNotesCalendar(KRSyncAccount& account)
{
    if (!account.defaultNotesCalendar())
        account.validateDefaultNotesCalendar();
    attachDefaultCalendar(account, account.defaultNotesCalendar());
}

void addAllUnsyncedProjects(KRSyncAccount& account)
{
    // Only projects with no sync info at all are newly linked; a project with even one record,
    // from whichever account, is left as it is.
    for (const auto& p : all(account, QStringLiteral("KRProject"), false, QStringLiteral("syncInfo.@count == 0")))
        if (!p->containsObject(account.shared_from_this(), QStringLiteral("syncAccounts")))
            p->addObject(account.shared_from_this(), QStringLiteral("syncAccounts"));
    // The records are made from the account's own project list, read after the loop above, so it
    // covers both the new links and projects linked earlier.
    ObjectList projects;
    for (const auto& p : account.projects())
        projects.push_back(p);
    addEach(account, projects, KRNeedsSyncSet);
}

void addAllUnsyncedContexts(KRSyncAccount& account)
{
    for (const auto& c : all(account, QStringLiteral("KRContext"), true, QStringLiteral("syncInfo.@count == 0")))
        if (!c->containsObject(account.shared_from_this(), QStringLiteral("syncAccounts")))
            c->addObject(account.shared_from_this(), QStringLiteral("syncAccounts"));
    // Read after the linking loop, so newly linked contexts are included with those the account
    // already had.
    addEach(account, account.contexts(), KRNeedsSyncSet);
}

// Moves the tasks of the built-in task calendar into the account's default one, then gives them
// records. It needs addDefaultTaskCalendar to have run, as it returns without a change when either
// calendar is missing.
void addAllUnsyncedTasks(KRSyncAccount& account)
{
    auto target = account.defaultTaskCalendar();
    auto builtIn = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(storeOf(account));
    if (!target || !builtIn)
        return;
    // The list is fetched once and used for both steps. After the move these tasks no longer match
    // the calendar condition, so a second fetch would miss them.
    const auto tasks = all(account, QStringLiteral("KRCalTask"), false, QStringLiteral("calendar == %@ AND isEKReminder == NO"), {objectVariant(builtIn)});
    moveToCalendar(tasks, target);
    addEach(account, tasks, KRNeedsSyncSet);
}

void addAllUnsyncedTaskTemplates(KRSyncAccount& account)
{
    auto target = account.defaultTaskCalendar();
    auto builtIn = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(storeOf(account));
    if (!target || !builtIn)
        return;
    // Templates are fetched by their own entity name, since the task fetch in addAllUnsyncedTasks
    // leaves sub-entities out.
    const auto templates =
        all(account, QStringLiteral("KRCalTaskTemplate"), false, QStringLiteral("calendar == %@ AND isEKReminder == NO"), {objectVariant(builtIn)});
    moveToCalendar(templates, target);
    addEach(account, templates, KRNeedsSyncSet);
}

void addAllUnsyncedNotesIncludingVoiceNotes(KRSyncAccount& account, bool includingVoiceNotes)
{
    auto target = account.defaultNotesCalendar();
    auto builtIn = KRCalCalendar::KRBuiltInNotesCalendarUsingStore(storeOf(account));
    if (!target || !builtIn)
        return;
    const auto notes = all(account, QStringLiteral("KRCalNote"), true, QStringLiteral("calendar == %@"), {objectVariant(builtIn)});
    // With 5 notes, 2 of them voice notes, and includingVoiceNotes false, 3 notes move to the
    // target and 2 stay in the built-in calendar.
    for (const auto& o : notes) {
        auto note = std::dynamic_pointer_cast<KRCalNote>(o);
        if (note && (includingVoiceNotes || !note->isVoiceNote()))
            note->setObject(target, QStringLiteral("calendar"));
    }
    // Every note gets a record, moved or not.
    addEach(account, notes, KRNeedsSyncSet);
}

void addAllTags(KRSyncAccount& account) { addEach(account, all(account, QStringLiteral("KRTag"), true), KRNeedsSyncSet); }
void addAllSmartFilters(KRSyncAccount& account) { addEach(account, all(account, QStringLiteral("KRSmartGroup"), true), KRNeedsSyncKeep); }
void addAllLocationBookmarks(KRSyncAccount& account)
{
    addEach(account, all(account, QStringLiteral("KRLocationBookmark"), true), KRNeedsSyncKeep);
}
void addAllBeacons(KRSyncAccount& account) { addEach(account, all(account, QStringLiteral("KRBeacon"), true), KRNeedsSyncKeep); }

// The first matching type decides and the rest are not tried; an account of none of these types is
// left unchanged. Within a branch, default calendars come before the task and note steps that move
// items into them.
void addAccountUsingStore(KRSyncAccount& account)
{
    if (dynamic_cast<KRSyncAccountGoogleCalendar*>(&account)) {
        addAllUnsyncedCalendars(account);
    } else if (dynamic_cast<KRSyncAccountGoogleTask*>(&account)) {
        addDefaultTaskCalendar(account);
        addAllUnsyncedProjects(account);
        addAllUnsyncedTasks(account);
    } else if (dynamic_cast<KRSyncAccountCloud*>(&account)) {
        addDefaultTaskCalendar(account);
        addDefaultNotesCalendar(account);
        addCalendar(account, KRCalCalendar::KRBuiltInTravelCalendarUsingStore(storeOf(account)));
        addAllUnsyncedCalendars(account);
        addAllUnsyncedProjects(account);
        addAllUnsyncedContexts(account);
        addAllUnsyncedTasks(account);
        addAllUnsyncedTaskTemplates(account);
        addAllUnsyncedNotesIncludingVoiceNotes(account, true);
        addAllTags(account);
        addAllSmartFilters(account);
        addAllLocationBookmarks(account);
        addAllBeacons(account);
    } else if (dynamic_cast<KRSyncAccountToodledo*>(&account)) {
        addDefaultTaskCalendar(account);
        addDefaultNotesCalendar(account);
        addAllUnsyncedProjects(account);
        addAllUnsyncedContexts(account);
        addAllUnsyncedTasks(account);
        addAllUnsyncedNotesIncludingVoiceNotes(account, false);
    } else if (dynamic_cast<KRSyncAccountEvernote*>(&account)) {
        addDefaultNotesCalendar(account);
        addAllUnsyncedNotesIncludingVoiceNotes(account, false);
    }
}

// ---- Removal ----

namespace {
// Deletes the account for good, so data to be kept must have been moved out of its default
// calendars before this runs.
void finalStep(const std::shared_ptr<KRSyncAccount>& account, KRModelStore* store)
{
    // The keychain entry is named after the account's object ID, so it is removed while the
    // account still exists to supply that name.
    OAuth2KeychainStore::removeAuthFromKeychainForName(account->objectID().uriRepresentation().toString());
    if (auto c = account->defaultTaskCalendar())
        store->deleteObject(c);
    if (auto c = account->defaultNotesCalendar())
        store->deleteObject(c);
    // The default calendars may also be in this list; the isDeleted check skips those already
    // deleted above.
    for (const auto& c : account->calendarsToSync())
        if (!c->isDeleted())
            store->deleteObject(c);
    store->deleteObject(account);
    store->saveChanges();
}

void removeStoppedAccount(const std::shared_ptr<KRSyncAccount>& account, bool keepData, KRModelStore* store,
                          const std::function<void(ResetOutcome)>& completion, const std::shared_ptr<ApplicationSyncController>& scheduler)
{
    // This branch finishes before the function returns and doesn't use the scheduler; the other
    // one finishes in the scheduler's callback.
    if (keepData) {
        auto builtInTasks = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store);
        auto builtInNotes = KRCalCalendar::KRBuiltInNotesCalendarUsingStore(store);
        if (auto c = account->defaultTaskCalendar()) {
            // Sub-entities are included and reminders aren't filtered out, so this fetch is wider
            // than the one in addAllUnsyncedTasks. It must come before finalStep, which deletes
            // the calendar.
            moveToCalendar(all(*account, QStringLiteral("KRCalTask"), true, QStringLiteral("calendar == %@"), {objectVariant(c)}), builtInTasks);
        }
        if (auto c = account->defaultNotesCalendar())
            moveToCalendar(all(*account, QStringLiteral("KRCalNote"), true, QStringLiteral("calendar == %@"), {objectVariant(c)}), builtInNotes);
        finalStep(account, store);
        if (completion)
            completion(ResetOutcome::Done);
        return;
    }
    const ObjectID id = account->objectID();
    scheduler->eraseLocalAndSync(account, [id, store, completion](ResetOutcome outcome) {
        // With any other outcome the account, its calendars and its keychain entry stay in place,
        // and the caller learns the outcome through completion.
        if (outcome == ResetOutcome::Done) {
            // The account is looked up again by ID because it may have been deleted while the
            // erase ran. In that case there is nothing left to delete, and completion still
            // reports Done.
            if (auto a = std::dynamic_pointer_cast<KRSyncAccount>(store->objectWithID(id)); a && !a->isDeleted())
                finalStep(a, store);
        }
        if (completion)
            completion(outcome);
    });
}
} // namespace

// Completion may be empty; if given, it gets AccountGone when the account, store or scheduler is
// no longer there, and otherwise the result of the removal. The store is held as a plain pointer
// by the callbacks, so it must outlive them.
void removeAccountKeepingData(const std::shared_ptr<KRSyncAccount>& account, bool keepData, KRModelStore* store,
                              std::function<void(ResetOutcome)> completion, std::shared_ptr<ApplicationSyncController> scheduler)
{
    if (!account || !store) {
        if (completion)
            completion(ResetOutcome::AccountGone);
        return;
    }
    const ObjectID id = account->objectID();
    if (!scheduler)
        scheduler = ApplicationSyncController::shared();
    // The account's own sync ends first, whatever it waits for (a busy server's Retry-After among
    // them): the account's data must not go under it. At once when none runs.
    std::weak_ptr<ApplicationSyncController> weak = scheduler; // the waiting block is kept by the scheduler's queue
    scheduler->cancelSyncOperationsOfAccount(id, [id, keepData, store, completion, weak] {
        // The block may run much later, so it carries the ID and fetches the account afresh
        // instead of relying on the object passed in.
        auto live = std::dynamic_pointer_cast<KRSyncAccount>(store->objectWithID(id));
        auto stopped = weak.lock();
        if (!live || live->isDeleted() || !stopped) {
            if (completion)
                completion(ResetOutcome::AccountGone);
            return;
        }
        removeStoppedAccount(live, keepData, store, completion, stopped);
    });
}

} // namespace KRSyncAccountSetup
