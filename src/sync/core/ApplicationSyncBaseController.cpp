/*
 * Holds the process's shared sync controller and answers questions about the accounts in a store.
 * The account flags are counted in one pass over the accounts, kept until cleared, and counted
 * again whenever an account is saved or deleted. The organizer's address comes from the settings
 * first and is otherwise derived from the accounts, whose sorted order then decides between
 * candidates. The shared slot has its own mutex, while the cached flags have none and rely on
 * being used from one thread.
 */
#include "sync/core/ApplicationSyncBaseController.h"
#include "platform/StaticInit.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRModelStore.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "store/DefaultStore.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex g_sharedMutex;

// Guarded by g_sharedMutex. Made after the notification centre, so at exit it goes first and its
// observer token still finds the centre.
std::shared_ptr<ApplicationSyncBaseController>& sharedSlot()
{
    platform::NotificationCenter::defaultCenter();
    static std::shared_ptr<ApplicationSyncBaseController> slot;
    return slot;
}
} // namespace

ApplicationSyncBaseController& ApplicationSyncBaseController::sharedSyncController()
{
    // The lock is held while the instance is made, so the constructor must not call back into
    // sharedSyncController: std::mutex is not recursive and the call would block on itself.
    std::lock_guard lock(g_sharedMutex);
    auto& slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<ApplicationSyncBaseController>();
    return *slot;
}

void ApplicationSyncBaseController::setSharedSyncController(std::shared_ptr<ApplicationSyncBaseController> controller)
{
    std::lock_guard lock(g_sharedMutex);
    // The slot gives up its former controller here, and references handed out earlier do not keep
    // that one alive, so installing belongs before the first use. After a null, the next
    // sharedSyncController call makes a base instance.
    sharedSlot() = std::move(controller);
}

ApplicationSyncBaseController::ApplicationSyncBaseController()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    m_accountsChanged = platform::ObserverToken(
        center, center.addObserver(KRSyncAccountSavedOrDeletedNotification, nullptr, [this](const platform::Notification&) { updateSyncAccountCache(); }));
}

ApplicationSyncBaseController::~ApplicationSyncBaseController() = default;

std::vector<std::shared_ptr<KRSyncAccount>> ApplicationSyncBaseController::allAccountsUsingStore(KRModelStore* store)
{
    if (!store)
        return {};
    auto accounts = store->fetchObjects<KRSyncAccount>({}, {}, true);
    std::stable_sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) { return a->titleOrType() < b->titleOrType(); });
    return accounts;
}

std::vector<std::shared_ptr<KRSyncAccount>> ApplicationSyncBaseController::allAccounts() const
{
    return allAccountsUsingStore(calstore::defaultModelStore());
}

void ApplicationSyncBaseController::updateSyncAccountCache()
{
    int projects = 0, contexts = 0;
    bool evernote = false;
    for (const auto& account : allAccounts()) {
        // One account can count for both kinds. With one account supporting projects and contexts
        // and another supporting projects only, projects is 2 and contexts is 1, so only the
        // project flag becomes true.
        projects += account->supportsClass(QStringLiteral("KRProject")) ? 1 : 0;
        contexts += account->supportsClass(QStringLiteral("KRContext")) ? 1 : 0;
        evernote = evernote || KRSyncCapabilities::has(*account, KRSyncCapabilities::NoteReminders);
    }
    m_hasMultipleContextSyncAccounts = contexts > 1;
    m_hasMultipleProjectSyncAccounts = projects > 1;
    m_hasEvernoteSyncAccounts = evernote;
    m_cacheLoaded = true;
}

void ApplicationSyncBaseController::loadCacheIfNeeded()
{
    // clearSyncAccountCache only lowers m_cacheLoaded; the old flags stay in place until the next
    // question comes through here and recounts them.
    if (!m_cacheLoaded)
        updateSyncAccountCache();
}

bool ApplicationSyncBaseController::hasMultipleProjectSyncAccounts() { loadCacheIfNeeded(); return m_hasMultipleProjectSyncAccounts; }
bool ApplicationSyncBaseController::hasMultipleContextSyncAccounts() { loadCacheIfNeeded(); return m_hasMultipleContextSyncAccounts; }
bool ApplicationSyncBaseController::hasEvernoteSyncAccounts() { loadCacheIfNeeded(); return m_hasEvernoteSyncAccounts; }

QString ApplicationSyncBaseController::organizerName() const
{
    const QString name = KRDefaultKeys::sharedGroupDefaults().stringForKey(KROwnerName);
    return name.isEmpty() ? QString(QLatin1String("")) : name;
}

QString ApplicationSyncBaseController::organizerEmail() const
{
    return organizerEmailUsingStore(calstore::defaultModelStore());
}

QString ApplicationSyncBaseController::organizerEmailUsingStore(KRModelStore* store)
{
    const QString stored = KRDefaultKeys::sharedGroupDefaults().stringForKey(KROwnerEmail);
    if (!stored.isEmpty())
        return stored;
    QString candidate;
    for (const auto& account : allAccountsUsingStore(store)) {
        // The consumer service's address; its calendar account wins over its task account.
        if (!KRSyncCapabilities::has(*account, KRSyncCapabilities::ConsumerMailDomain))
            continue;
        const bool calendar = account->supportsClass(QStringLiteral("KRCalEvent"));
        QString name = account->username().trimmed();
        // A blank name is skipped before the calendar check, so a calendar account without a user
        // name does not end the search.
        if (name.isEmpty())
            continue;
        if (!name.contains(QLatin1Char('@')))
            name += QLatin1Char('@') + kGoogleConsumerMailDomain;
        candidate = name;
        if (calendar)
            break;
    }
    return candidate.isNull() ? QString(QLatin1String("")) : candidate;
}

void ApplicationSyncBaseController::setOrganizerName(const QString& name) { KRDefaultKeys::sharedGroupDefaults().setObject(name, KROwnerName); }
// Storing an empty address brings back the one derived from the accounts, since
// organizerEmailUsingStore returns the stored text only when it is not empty.
void ApplicationSyncBaseController::setOrganizerEmail(const QString& email) { KRDefaultKeys::sharedGroupDefaults().setObject(email, KROwnerEmail); }

double ApplicationSyncBaseController::lastSyncTimeForAllServices() const
{
    double latest = 0;
    bool any = false;
    for (const auto& account : allAccounts())
        if (account->hasLastFullSyncDate()) {
            // The first date found is taken as it is, because comparing it with the initial 0
            // would lose a date before 2001: a single date of -5 gives -5, not 0.
            latest = any ? std::max(latest, account->lastFullSyncDate()) : account->lastFullSyncDate();
            any = true;
        }
    return latest;
}

const QString kGoogleConsumerMailDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("gmail.com");
