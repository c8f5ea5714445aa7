// The first-sync question and the three reset procedures behind it: erase the account's local
// data, merge (delete only what the server already has), or mark everything unsynced; each ends
// by confirming the first sync and starting a full sync.
//
// A procedure takes an automatic backup first and changes nothing when it fails; its deletions
// are one save of its own store, so a failure or a closed store leaves nothing half-erased. A
// procedure refused while a sync runs still calls its finish block (outcome Busy) and tells the
// user; the question then comes again at the next pass through the gate.
//
// Threads: questions, answers, the panel and finish blocks on the main thread; the bodies on the
// store's background queue with a store of their own that ignores the account's records.
#include "sync/scheduler/ApplicationSyncController.h"

#include "sync/scheduler/SyncProgressPanel.h"
#include "sync/scheduler/SyncSchedulerSupport.h"

#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/host/HostServices.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStore.h"

#include <QElapsedTimer>

using namespace objectstore;

namespace {
// Scaled delay in seconds, used twice: before a body is started, so the panel can appear, and
// before a finish block runs, after the panel has been hidden.
constexpr double kPanelDelay = 0.125;
constexpr int kProgressEvery = 10;
const QString kErasingText = QStringLiteral("Erasing from Local Database");

// The handler is set by one caller and read from the store's background queue when a body runs, so
// both sides go through this lock.
std::mutex g_backupMutex;
std::function<QString()> g_backup; // guarded by g_backupMutex

// Gives the archive's path, or an empty string, which the caller takes as failure and as the order
// to change nothing.
QString runBackup()
{
    // The handler is copied under the lock and called after the lock is released. A backup can
    // take long, and a handler that itself called setBackupHandler would deadlock if the mutex
    // were still held.
    std::function<QString()> backup;
    {
        std::lock_guard lock(g_backupMutex);
        backup = g_backup;
    }
    if (backup)
        return backup();
    return KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, true, true);
}

using syncscheduler::syncLogging;

QString localized(const QString& key) { return platform::strings::localizedString(key); }

// An empty result means "show no alert", which finishResetSync relies on. Done needs no message,
// and AccountGone has no account left to name in one. A failed save shares StoreClosed with a
// closed database, so that text has to cover both cases.
QString outcomeMessage(ResetOutcome outcome)
{
    switch (outcome) {
    case ResetOutcome::Busy:
        return localized(QStringLiteral("The account's data can't be reset while a sync is running. Try again when the sync has finished."));
    case ResetOutcome::BackupFailed:
        return localized(QStringLiteral("The backup before resetting the account's data failed, so nothing was changed."));
    case ResetOutcome::StoreClosed:
        return localized(QStringLiteral("The database closed or could not be saved while the account's data was reset, so nothing was changed."));
    case ResetOutcome::AccountGone:
    case ResetOutcome::Done:
        break;
    }
    return {};
}

// Compares object IDs instead of pointers, and gives false when either side is null. An account
// without a default calendar or folder therefore matches nothing.
bool sameID(const ObjectPtr& a, const ObjectPtr& b) { return a && b && a->objectID() == b->objectID(); }

// What the account's kind keeps of each kind of item.
struct Kinds {
    bool events = false, eventTemplates = false, tasks = false, taskTemplates = false, notes = false;
};

Kinds kindsFor(const KRSyncAccount& a)
{
    // Filled by position: the order here must stay that of the fields of Kinds, or one kind's
    // support would decide about another kind's deletion.
    return {a.supportsClass(QStringLiteral("KRCalEvent")), a.supportsClass(QStringLiteral("KRCalEventTemplate")),
            a.supportsClass(QStringLiteral("KRCalTask")), a.supportsClass(QStringLiteral("KRCalTaskTemplate")),
            a.supportsClass(QStringLiteral("KRCalNote"))};
}
} // namespace

void ApplicationSyncController::setBackupHandler(std::function<QString()> handler)
{
    std::lock_guard lock(g_backupMutex);
    g_backup = std::move(handler);
}

SyncProgressPanel* ApplicationSyncController::progressPanel() const { return m_statusHud.get(); }

// ---- The question ----

bool ApplicationSyncController::nextSyncWillBeFirstTimeForAccount(const KRSyncAccount& account)
{
    // A missing date and distantPast both count as "never fully synced". setFirstSync writes
    // distantPast, so an account that has been reset answers true here until a later full-sync
    // date is stored.
    if (!account.hasLastFullSyncDate() || account.lastFullSyncDate() <= NSDateExtensions::distantPast)
        return true;
    // For these accounts the date alone decides; the user name comparison below is skipped.
    if (KRSyncCapabilities::has(account, KRSyncCapabilities::SessionSignIn))
        return false;
    // A changed login makes the local data belong to another server account, so the question is
    // due again. With "anna" stored as the last synced name and "ben" as the present one the
    // answer is true; with "anna" in both it is false. A name that was never stored also gives
    // true.
    const QVariant last = account.valueForKey(QStringLiteral("lastSyncUserName"));
    return last.isNull() || account.username() != last.toString();
}

void ApplicationSyncController::showFirstTimeSyncForAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    if (syncLogging())
        KR_LOG_INFO(QStringLiteral("showFirstTimeSyncForAccount: %1").arg(account->titleWithAccountName()));
    auto& center = platform::UserNotificationCenter::defaultCenter();
    // Each question uses the same identifier, whichever account it is about, so the one shown
    // before is withdrawn first and at most the newest stays.
    if (m_firstTimeSyncNotificationShown)
        center.removeDeliveredNotificationWithIdentifier(kResetSyncNotificationID);
    platform::UserNotification n;
    n.identifier = kResetSyncNotificationID;
    n.title = account->titleWithAccountName();
    n.informativeText = localized(QStringLiteral("ResetSyncAccountDesktopNotificationMessage"));
    n.actionButtonTitle = localized(QStringLiteral("Merge data"));
    n.additionalActions = {{kEraseLocalDataAction, localized(QStringLiteral("Erase local data"))}};
    // The notification carries the account's ID, not the account, because the answer can come much
    // later and the account has to be looked up again then.
    n.userInfo = {{kCorvaneIDKey, CorvaneID::CorvaneIDFromObject(account)->stringValue()}};
    m_firstTimeSyncNotificationShown = center.deliverNotification(n);
}

void ApplicationSyncController::handleFirstTimeSyncForAccount(const ObjectPtr& object, int answer)
{
    auto account = std::dynamic_pointer_cast<KRSyncAccount>(object);
    if (!account) {
        KR_LOG_WARN(QStringLiteral("handleFirstTimeSyncForAccount: not a sync account; answer ignored"));
        return;
    }
    if (syncLogging())
        KR_LOG_INFO(QStringLiteral("handleFirstTimeSyncForAccount: %1").arg(account->titleWithAccountName()));
    std::weak_ptr<ApplicationSyncController> weak = weak_from_this();
    // The finish block keeps only the ID and a weak controller. It runs after the background work
    // and a further delay, when the account may have been deleted or the controller dropped, so it
    // looks both up again and does nothing if either is gone.
    const ObjectID id = account->objectID();
    // After a finished procedure: mark the first sync, save, and sync in full through the gate.
    FinishBlock confirm = [weak, id](ResetOutcome outcome) {
        auto self = weak.lock();
        // After any outcome but Done the account is left as it was: no flag is set and no sync
        // starts.
        if (!self || outcome != ResetOutcome::Done)
            return;
        auto* store = KRCalCalendarStore::defaultCalendarStore();
        auto a = std::dynamic_pointer_cast<KRSyncAccount>(store->objectWithID(id));
        if (!a || a->isDeleted())
            return;
        a->setFirstTimeSync(true);
        // The flag is saved before the sync is asked for, so the stored account already carries it
        // when the operation is queued.
        store->saveChanges();
        self->syncAccount(a, KRSyncOptionFullSync);
    };
    switch (answer) {
    case KRFirstSyncErase: eraseLocalAndSync(account, confirm); break;
    case KRFirstSyncMerge: mergeSync(account, confirm); break;
    case KRFirstSyncMarkUnsynced: setAllDataAsUnsynched(account, confirm); break;
    // The one answer that resets nothing: it takes no backup, sets no flag and goes straight to
    // the gate.
    case KRFirstSyncJustSync: syncAccount(account, KRSyncOptionFullSync); break;
    default: KR_LOG_WARN(QStringLiteral("handleFirstTimeSyncForAccount: unknown answer %1").arg(answer));
    }
}

// ---- Reset for a first sync ----

void ApplicationSyncController::setFirstSync(bool firstSync, const std::shared_ptr<KRSyncAccount>& account, KRModelStore* store)
{
    // Changes the account in memory only; the caller must save the store it passes. A null account
    // means every account of that store, handled by one recursive call each. The runProcedureBody
    // block relies on the missing save, since its rollback must also undo what is set here.
    if (firstSync) {
        KR_LOG_INFO(QStringLiteral("ApplicationSyncController: Setting First Sync to YES for account: %1")
                        .arg(account ? account->titleWithAccountName() : QStringLiteral("(all)")));
        // Posted to the main thread because this method also runs on the store's background queue,
        // while the filters are cleared through the default store.
        platform::dispatch::mainQueue().async([] { KRCalCalendarStore::defaultCalendarStore()->clearAllViewFilters(); });
    } else {
        KR_LOG_INFO(QStringLiteral("Setting First Sync to NO"));
    }
    if (!account) {
        for (const auto& a : allAccountsUsingStore(store))
            setFirstSync(firstSync, a, store);
        return;
    }
    // Dropping the saved date states makes the next sync compare from nothing. The server's states
    // are always dropped, the client's only for accounts whose kind does not keep them.
    if (!KRSyncCapabilities::has(*account, KRSyncCapabilities::KeepsClientDatesOnReset))
        account->setValue(QVariantMap(), QStringLiteral("clientDateStates"));
    account->setValue(QVariantMap(), QStringLiteral("serverDateStates"));
    // While this flag is set, _autosyncHandler and _handleSettingsAutoSync pass the account over,
    // so no automatic upload slips in before the first full sync.
    account->setFirstTimeSync(firstSync);
    account->setLastFullSyncDate(NSDateExtensions::distantPast);
    if (KRSyncCapabilities::has(*account, KRSyncCapabilities::KeepsWifiSyncDate))
        account->setDate(NSDateExtensions::distantPast, QStringLiteral("lastWifiFullSyncDate"));
    account->setServerState({});
}

// ---- Starting a procedure ----

void ApplicationSyncController::eraseLocalAndSync(const std::shared_ptr<KRSyncAccount>& account, FinishBlock finish)
{
    startProcedure(Procedure::Erase, account, std::move(finish));
}

void ApplicationSyncController::mergeSync(const std::shared_ptr<KRSyncAccount>& account, FinishBlock finish)
{
    startProcedure(Procedure::Merge, account, std::move(finish));
}

void ApplicationSyncController::setAllDataAsUnsynched(const std::shared_ptr<KRSyncAccount>& account, FinishBlock finish)
{
    startProcedure(Procedure::MarkUnsynced, account, std::move(finish));
}

void ApplicationSyncController::startProcedure(Procedure procedure, const std::shared_ptr<KRSyncAccount>& account, FinishBlock finish)
{
    // Indexed by the value of Procedure, so the lines must stay in the order Erase, Merge,
    // MarkUnsynced.
    static const char* const kBusyLines[] = {"eraseLocalAndSync called - but is already running!", "mergeSync called - but is already running!",
                                             "setAllDataAsUnsynched called - but is already running!"};
    if (!account) {
        // On a refusal the finish block is called at once, inside this call. For a procedure that
        // was started it comes later from the main queue, so callers must cope with both.
        if (finish)
            finish(ResetOutcome::AccountGone);
        return;
    }
    // A reset of any account refuses a new one, not just a reset of the same account: there is a
    // single m_resetSyncBlock and a single panel, and a second procedure would overwrite the first
    // one's finish block.
    if (isSynching() || !m_resettingAccounts.isEmpty()) {
        KR_LOG_WARN(QString::fromLatin1(kBusyLines[int(procedure)]));
        host::showAlert(account->titleWithAccountName(), outcomeMessage(ResetOutcome::Busy));
        if (finish)
            finish(ResetOutcome::Busy);
        return;
    }
    m_resetSyncBlock = std::move(finish);
    const ObjectID id = account->objectID();
    const QString title = account->titleWithAccountName();
    // Entered before the delayed start, so a second request made while the panel is being drawn is
    // already refused. finishResetSync takes the ID out again, which means every way out of the
    // body has to end there.
    m_resettingAccounts.insert(id);
    if (!m_statusHud) {
        m_statusHud = std::make_unique<SyncProgressPanel>(SyncProgressPanel::Mode::Text);
        m_statusHud->show();
    }
    m_statusHud->setText(kErasingText);
    std::weak_ptr<ApplicationSyncController> weak = weak_from_this();
    // The panel is drawn before the work is queued.
    platform::dispatch::mainQueue().after(synccore::scaledDelay(kPanelDelay), [weak, procedure, id, title] {
        if (auto self = weak.lock())
            self->runProcedureBody(procedure, id, title);
    });
}

void ApplicationSyncController::showProgress(double fraction, const QString& status)
{
    // startProcedure has normally made the panel already, and then only its text and fraction
    // change. One in progress mode is made only when none exists.
    if (!m_statusHud) {
        m_statusHud = std::make_unique<SyncProgressPanel>(SyncProgressPanel::Mode::Progress);
        m_statusHud->show();
    }
    m_statusHud->setText(status);
    m_statusHud->setProgress(fraction);
}

void ApplicationSyncController::finishResetSync(const ObjectID& accountID, ResetOutcome outcome)
{
    if (m_statusHud) {
        m_statusHud->hide();
        m_statusHud.reset();
    }
    // The account leaves the set before the finish block is scheduled. That block usually asks for
    // a full sync, and the gate queues nothing for an account still listed here.
    m_resettingAccounts.remove(accountID);
    const QString message = outcomeMessage(outcome);
    if (!message.isEmpty()) {
        // The account is fetched again because it may have vanished during the reset; the alert
        // then has an empty title.
        auto account = std::dynamic_pointer_cast<KRSyncAccount>(KRCalCalendarStore::defaultCalendarStore()->objectWithID(accountID));
        host::showAlert(account ? account->titleWithAccountName() : QString(), message);
    }
    // The block is moved out and the member cleared before the delay, so a procedure started in
    // the meantime can store its own block without either one being lost or called twice.
    FinishBlock block = std::move(m_resetSyncBlock);
    m_resetSyncBlock = nullptr;
    platform::dispatch::mainQueue().after(synccore::scaledDelay(kPanelDelay), [block, outcome] {
        if (block)
            block(outcome);
    });
}

// ---- The bodies ----

struct ApplicationSyncController::Reset {
    // Lives only inside the background block: store and account belong to that block's store, and
    // deletions go through it. The controller is weak and is touched only from the main queue, for
    // progress.
    KRCalCalendarStore* store;
    std::shared_ptr<KRSyncAccount> account;
    bool merge;
    std::weak_ptr<ApplicationSyncController> controller;

    // O(x): never an object another account syncs; erasing takes the rest, merging only what the
    // server already has.
    bool owns(const ObjectPtr& object) const
    {
        // An object whose entity has no sync records cannot be shown to exist on the server, so an
        // erase takes it and a merge leaves it.
        if (!object->entity().relationship(QStringLiteral("syncInfo")))
            return !merge;
        bool hasServerRecord = false;
        for (const auto& record : object->objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo"))) {
            // One record owned by another account is enough to keep the object, in an erase too.
            // Records without an owner are passed over.
            const auto owner = record->account();
            if (owner && owner->objectID() != account->objectID())
                return false;
            // A non-empty uid stands for a copy on the server. In a merge, an event whose only
            // record has an empty uid is kept, while one with a uid is deleted; an erase deletes
            // both.
            if (owner && !record->uid().isEmpty())
                hasServerRecord = true;
        }
        return !merge || hasServerRecord;
    }

    void progress(int index, int count, const QString& kindName) const
    {
        // Reports every tenth object, to keep the main queue from filling with updates. With 25
        // objects it posts at index 0, 10 and 20, as 0.0, 0.4 and 0.8, so the fraction never
        // reaches 1 by itself.
        if (index % kProgressEvery != 0)
            return;
        const double fraction = count ? double(index) / double(count) : 0.0;
        const QString text = localized(QStringLiteral("Cleaning up: %1")).arg(localized(kindName));
        auto weak = controller;
        platform::dispatch::mainQueue().async([weak, fraction, text] {
            if (auto self = weak.lock())
                self->showProgress(fraction, text);
        });
    }

    template <class T>
    void deleteKind(const std::shared_ptr<KRCalCalendar>& calendar, bool withSubEntities, const QString& label, const QString& kindName,
                    const std::function<bool(const std::shared_ptr<T>&)>& skip, const std::function<void(const std::shared_ptr<T>&)>& remove)
    {
        // Goes through one calendar's objects of one kind. Objects already deleted, for instance
        // along with an earlier one, are passed over, then those `skip` names, then those `owns`
        // protects; `remove` gets the rest. Nothing is saved here.
        const auto objects = store->fetchObjects<T>(QStringLiteral("calendar == %@"), {objectVariant(calendar)}, withSubEntities);
        if (objects.empty())
            KR_LOG_INFO(QStringLiteral("    - %1 Calendar had no %2 to delete").arg(calendar->title(), label));
        else
            KR_LOG_INFO(QStringLiteral("    - %1 Calendar had %2 %3 to delete").arg(calendar->title()).arg(objects.size()).arg(label));
        for (size_t i = 0; i < objects.size(); ++i) {
            progress(int(i), int(objects.size()), kindName);
            const auto& o = objects[i];
            if (o->isDeleted() || (skip && skip(o)) || !owns(o))
                continue;
            remove(o);
        }
    }
};

void ApplicationSyncController::runProcedureBody(Procedure procedure, const ObjectID& accountID, const QString& title)
{
    const bool merge = procedure == Procedure::Merge;
    const QString w = merge ? QStringLiteral("Merging") : QStringLiteral("Erasing");
    if (procedure == Procedure::MarkUnsynced)
        KR_LOG_INFO(QStringLiteral("setAllDataAsUnsynched for Account: %1").arg(title));
    else
        KR_LOG_INFO(QStringLiteral("%1 all local data (eraseLocalAndSync)").arg(w));
    std::weak_ptr<ApplicationSyncController> weak = weak_from_this();
    // Every end of the background block goes through this, exactly once per path. It hops to the
    // main thread because finishResetSync touches the panel, the set of accounts and the stored
    // finish block.
    auto finishOnMain = [weak, accountID](ResetOutcome outcome) {
        platform::dispatch::mainQueue().async([weak, accountID, outcome] {
            if (auto self = weak.lock())
                self->finishResetSync(accountID, outcome);
        });
    };
    if (!KRCalCalendarStore::persistentStoreIsOpen()) {
        // Still on the main thread here, so the finish is called directly and without a rollback,
        // as nothing has been changed yet.
        finishResetSync(accountID, ResetOutcome::StoreClosed);
        return;
    }
    KRCalCalendarStore::defaultCalendarStore()->performBlock([=](KRCalCalendarStore* T) {
        // The account is fetched again by ID in this block's own store, since objects stay with
        // their context's thread. This check comes before the backup, so no archive is made for an
        // account that is gone.
        auto account = std::dynamic_pointer_cast<KRSyncAccount>(T->objectWithID(accountID));
        if (!account || account->isDeleted()) {
            KR_LOG_WARN(QStringLiteral("Reset of %1: the account is gone; nothing changed").arg(title));
            finishOnMain(ResetOutcome::AccountGone);
            return;
        }
        if (runBackup().isEmpty()) {
            KR_LOG_ERROR(QStringLiteral("Reset of %1: the automatic backup failed; nothing changed").arg(title));
            finishOnMain(ResetOutcome::BackupFailed);
            return;
        }
        // From here on every exit must lift this setting again: `undo` does it for the failures,
        // and the line after the save does it on success. The exits above come before it and have
        // nothing to undo.
        T->setSyncAccountsToIgnore({account});
        auto undo = [&](ResetOutcome outcome) {
            T->rollbackChanges();
            T->setSyncAccountsToIgnore({});
            finishOnMain(outcome);
        };

        if (procedure == Procedure::MarkUnsynced) {
            // A kind whose upload is its merge keeps every identifier; a kind whose tasks need a
            // folder keeps the default folder's, the service's own list.
            const bool keepUids = KRSyncCapabilities::has(*account, KRSyncCapabilities::ResetUploadsInsteadOfMerge);
            const auto folder = account->defaultFolder();
            const bool keepFolder = KRSyncCapabilities::has(*account, KRSyncCapabilities::TasksNeedFolder);
            for (const auto& record : account->syncInfo()) {
                // For example, with keepUids off and keepFolder on, the record of the default
                // folder keeps its uid and every other record loses it. All records, kept uid or
                // not, are then marked as needing a sync.
                const bool keepUid = keepUids || (keepFolder && folder && sameID(record->sourceObject(), folder));
                if (!keepUid)
                    record->setUid(QString());
                record->setLastModified(NSDateExtensions::distantPast);
                record->setNeedsSync(true);
            }
            setFirstSync(true, account, T);
        } else {
            if (account->calendarsToSync().empty())
                KR_LOG_WARN(QStringLiteral("Account: %1 has no calendars to sync").arg(title));
            setFirstSync(true, account, T);
            Reset r{T, account, merge, weak};
            const Kinds kinds = kindsFor(*account);
            // Read once, so that each kind and the clean-up of calendars further down work on the
            // same list.
            const auto calendars = account->calendarsToSync();
            if (kinds.events) {
                KR_LOG_INFO(QStringLiteral("%1 all Event Data").arg(w));
                for (const auto& c : calendars) {
                    r.deleteKind<KRCalEvent>(
                        c, false, QStringLiteral("events"), QStringLiteral("Events"),
                        [](const std::shared_ptr<KRCalEvent>& e) { return dynamic_cast<KRCalEventTemplate*>(e.get()) != nullptr; },
                        [T](const std::shared_ptr<KRCalEvent>& e) {
                            // Event templates are a subclass of events and have their own pass
                            // below, governed by their own support flag, so this pass skips them.
                            // Events are removed with deleteEvent, unlike the other kinds, which
                            // use the plain delete.
                            KR_LOG_VERBOSE(QStringLiteral("about to delete: %1").arg(e->objectID().uriRepresentation().toString()));
                            T->deleteEvent(e, 2);
                        });
                    const auto left = T->fetchObjects<KRCalEvent>(QStringLiteral("calendar == %@"), {objectVariant(c)});
                    // Only a check for the log: it counts events not marked deleted, including
                    // those `owns` chose to keep, and the procedure goes on whatever the number.
                    int remaining = 0;
                    for (const auto& e : left)
                        remaining += e->isDeleted() ? 0 : 1;
                    if (remaining)
                        KR_LOG_ERROR(QStringLiteral("    - %1 Calendar had %2 events to delete AFTER deleting all the events").arg(c->title()).arg(remaining));
                }
            }
            // A generic lambda, so the same one fits the typed `remove` parameter of each kind.
            auto plainDelete = [T](const auto& o) { T->deleteObject(o); };
            if (kinds.eventTemplates) {
                KR_LOG_INFO(QStringLiteral("%1 all Event Template Data").arg(w));
                for (const auto& c : calendars)
                    r.deleteKind<KRCalEventTemplate>(c, true, QStringLiteral("event templates"), QStringLiteral("Calendar Item Templates"), {},
                                                     plainDelete);
            }
            if (kinds.tasks) {
                KR_LOG_INFO(QStringLiteral("%1 all Task Data").arg(w));
                // Task templates are skipped here for the same reason as event templates: they are
                // deleted below only if the account supports that kind.
                for (const auto& c : calendars)
                    r.deleteKind<KRCalTask>(
                        c, true, QStringLiteral("tasks"), QStringLiteral("Tasks"),
                        [](const std::shared_ptr<KRCalTask>& t) { return dynamic_cast<KRCalTaskTemplate*>(t.get()) != nullptr; }, plainDelete);
            }
            if (kinds.taskTemplates) {
                KR_LOG_INFO(QStringLiteral("%1 all Task Template Data").arg(w));
                for (const auto& c : calendars)
                    r.deleteKind<KRCalTaskTemplate>(c, true, QStringLiteral("task templates"), QStringLiteral("Task Templates"), {}, plainDelete);
            }
            if (kinds.notes) {
                KR_LOG_INFO(QStringLiteral("%1 all Notes Data").arg(w));
                for (const auto& c : calendars)
                    r.deleteKind<KRCalNote>(c, true, QStringLiteral("notes"), QStringLiteral("Notes"), {}, plainDelete);
            }
            // Projects (never the Inbox) and contexts, all at once.
            ObjectList doomed;
            for (const auto& p : account->projects())
                if (!dynamic_cast<KRInternalProject*>(p.get()) && r.owns(p))
                    doomed.push_back(p);
            T->deleteObjects(doomed);
            doomed.clear();
            for (const auto& c : account->contexts())
                if (r.owns(c))
                    doomed.push_back(c);
            T->deleteObjects(doomed);
            // Calendars: the account's own default calendars stay; a built-in one stays and stops
            // needing a sync; an emptied one the account owns goes.
            doomed.clear();
            // Either may be null; sameID then matches no calendar.
            const auto taskCalendar = account->defaultTaskCalendar();
            const auto notesCalendar = account->defaultNotesCalendar();
            for (const auto& c : calendars) {
                if (sameID(c, taskCalendar) || sameID(c, notesCalendar))
                    continue;
                if (auto internal = std::dynamic_pointer_cast<KRInternalCalendar>(c); internal && c->type() == KRCalCalendarTypeInternal) {
                    for (const auto& record : c->objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo")))
                        if (record->account() && record->account()->objectID() == account->objectID())
                            record->setNeedsSync(false);
                    continue;
                }
                // Pending deletions count as gone, and a calendar without items counts as empty.
                // If a merge kept one event that was never uploaded, that item is not deleted,
                // `empty` turns false and the calendar stays with it.
                bool empty = true;
                for (const auto& item : c->calendarItems())
                    empty = empty && item->isDeleted();
                if (empty && r.owns(c))
                    doomed.push_back(c);
            }
            T->deleteObjects(doomed);
            if (!merge) {
                // Only an erase drops the account's deleted-item rows and leftover records; a
                // merge keeps them. Pending changes are processed first, because the loop below
                // tells leftovers by isDeleted. Records of calendars are left alone, since some
                // calendars were kept above.
                T->deleteObjects(account->objectsForKey(QStringLiteral("deletedItems")));
                T->processPending();
                ObjectList records;
                for (const auto& record : account->syncInfo())
                    if (!record->isDeleted() && record->objectType() != QLatin1String("KRCalCalendar")
                        && record->objectType() != QLatin1String("KRInternalCalendar"))
                        records.push_back(record);
                if (!records.empty()) {
                    KR_LOG_INFO(QStringLiteral("We still have some syncInfoRecords, %1").arg(records.size()));
                    T->deleteObjects(records);
                }
            }
            // Replaces the distantPast that setFirstSync wrote earlier in this branch. Marking as
            // unsynced does not come here and keeps distantPast.
            account->setLastFullSyncDate(platform::noDateTime);
            if (KRSyncCapabilities::has(*account, KRSyncCapabilities::KeepsWifiSyncDate))
                account->setDate(platform::noDateTime, QStringLiteral("lastWifiFullSyncDate"));
        }

        // One save: all of it or, when the store closed or the save failed, none of it.
        if (!KRCalCalendarStore::persistentStoreIsOpen()) {
            KR_LOG_ERROR(QStringLiteral("Reset of %1: the store closed; nothing changed").arg(title));
            undo(ResetOutcome::StoreClosed);
            return;
        }
        if (auto err = T->saveChanges(); err.isError()) {
            KR_LOG_ERROR(QStringLiteral("Reset of %1: saving failed (%2); nothing changed").arg(title, err.description()));
            // A failed save is rolled back like a closed store and reported with the same outcome.
            undo(ResetOutcome::StoreClosed);
            return;
        }
        T->setSyncAccountsToIgnore({});
        if (procedure == Procedure::MarkUnsynced)
            KR_LOG_INFO(QStringLiteral("Done setAllDataAsUnsynched for Account: %1").arg(title));
        else
            KR_LOG_INFO(QStringLiteral("Done %1 all local data (eraseLocalAndSync)").arg(w));
        finishOnMain(ResetOutcome::Done);
    });
}
