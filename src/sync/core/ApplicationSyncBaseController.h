#pragma once
// The base of the sync scheduler: the one shared instance, the accounts in display order, three
// cached facts about them, the organizer's identity and the latest full sync of any account.
//
// Thread rules: allAccounts and the cache are for the main thread (the default store); callers on
// a background store pass their own store to allAccountsUsingStore / organizerEmailUsingStore.
#include "common/settings/KRDefaultKeys.h"
#include "platform/notifications/NotificationCenter.h"

#include <QString>

#include <memory>
#include <vector>

class KRModelStore;
class KRSyncAccount;

inline const QString& KROwnerName = KRDefaultKeys::KROwnerName;
inline const QString& KROwnerEmail = KRDefaultKeys::KROwnerEmail;
// Appended to a Google user name without "@".
extern const QString kGoogleConsumerMailDomain;

class ApplicationSyncBaseController {
public:
    // Made once per process; a subclass installs itself with setSharedSyncController before the
    // first call.
    static ApplicationSyncBaseController& sharedSyncController();
    static void setSharedSyncController(std::shared_ptr<ApplicationSyncBaseController> controller);

    ApplicationSyncBaseController();
    virtual ~ApplicationSyncBaseController();

    // Every account, every kind, stably sorted by titleOrType.
    static std::vector<std::shared_ptr<KRSyncAccount>> allAccountsUsingStore(KRModelStore* store);
    std::vector<std::shared_ptr<KRSyncAccount>> allAccounts() const;

    void clearSyncAccountCache() { m_cacheLoaded = false; }
    void updateSyncAccountCache();
    bool hasMultipleProjectSyncAccounts();
    bool hasMultipleContextSyncAccounts();
    bool hasEvernoteSyncAccounts();

    QString organizerName() const;
    QString organizerEmail() const;
    static QString organizerEmailUsingStore(KRModelStore* store);
    void setOrganizerName(const QString& name);
    void setOrganizerEmail(const QString& email);
    // Seconds since 2001 of the latest lastFullSyncDate of all accounts; 0 for none.
    double lastSyncTimeForAllServices() const;

private:
    void loadCacheIfNeeded();

    bool m_hasMultipleProjectSyncAccounts = false;
    bool m_hasMultipleContextSyncAccounts = false;
    bool m_hasEvernoteSyncAccounts = false;
    bool m_cacheLoaded = false;
    platform::ObserverToken m_accountsChanged;
};
