// The cloud kind as the account pane reaches it (synccore::AccountEngine).
#include "sync/cloud/KROnlineAccount.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRSyncAccount.h"
#include "sync/cloud/SyncOperationKROnline.h"
#include "sync/core/AccountEngines.h"

namespace {

// Holds no state: the calls are passed on to KROnlineAccount or to a SyncOperationKROnline
// factory. The request methods return true when the factory gave back an operation, which says
// nothing about the outcome of the request; that is left to the completion, which is moved into
// the factory and must not be used here afterwards.
class CloudAccountEngine final : public synccore::AccountEngine {
public:
    bool canAddAccount(KRModelStore* store) const override { return KROnlineAccount::canAddAccountWithStore(store); }
    std::shared_ptr<KRSyncAccount> addAccount(KRModelStore* store) const override { return KROnlineAccount::addAccountUsingStore(store); }
    // Keeps the scheme, host and port of the configured address and replaces the rest of the
    // location: a path and query of /api/v2?x=1 become /forgot. An unset or empty setting falls
    // back to the built-in base address.
    QUrl passwordPage() const override
    {
        // The service's web host: the API address without its path.
        QUrl page(KRDefaultKeys::sharedGroupDefaults().stringForKey(KROnlineBaseURLKey));
        if (page.isEmpty())
            page = QUrl(kKROnlineDefaultBaseURL);
        page.setPath(QStringLiteral("/forgot"));
        page.setQuery(QString());
        return page;
    }
    bool verifyUser(const std::shared_ptr<KRSyncAccount>& account, Completion done) const override
    {
        return SyncOperationKROnline::verifyUserWithAccount(account, true, std::move(done)) != nullptr;
    }
    bool createUser(const std::shared_ptr<KRSyncAccount>& account, const QVariantMap& newUser, Completion done) const override
    {
        return SyncOperationKROnline::createNewUserWithAccount(account, newUser, std::move(done)) != nullptr;
    }
    bool fetchDataStatistics(const std::shared_ptr<KRSyncAccount>& account, Completion done) const override
    {
        return SyncOperationKROnline::dataStatisticsWithAccount(account, std::move(done)) != nullptr;
    }
    bool fetchTaskMail(const std::shared_ptr<KRSyncAccount>& account, bool generateNew, Completion done) const override
    {
        // A new address is the user's request; the plain fetch runs quietly.
        return SyncOperationKROnline::fetchTaskMailWithAccount(account, generateNew, generateNew, std::move(done)) != nullptr;
    }
    bool resetServer(const std::shared_ptr<KRSyncAccount>& account, Completion done) const override
    {
        return SyncOperationKROnline::resetServerWithAccount(account, std::move(done)) != nullptr;
    }
};

} // namespace

void KROnlineAccount::installAccountEngine()
{
    // Registered under the account entity's name, the key that ties this engine to cloud accounts.
    // The shared pointer keeps the engine alive after this function returns.
    synccore::installAccountEngine(SyncOperationKROnline::kAccountEntity, std::make_shared<CloudAccountEngine>());
}
