// The Toodledo kind as the account pane reaches it (synccore::AccountEngine).
#include "sync/toodledo/ToodledoAccount.h"

#include "model/KRSyncAccount.h"
#include "sync/core/AccountEngines.h"
#include "sync/oauth2/OAuth2SignIn.h"
#include "sync/toodledo/SyncOperationToodledo.h"

namespace {

// Forwards the generic account calls to the Toodledo code and keeps no state of its own: the
// store, account and sign-in data arrive with each call.
class ToodledoAccountEngine final : public synccore::AccountEngine {
public:
    std::shared_ptr<KRSyncAccount> addAccount(KRModelStore* store) const override { return ToodledoAccount::addAccountUsingStore(store); }
    std::unique_ptr<OAuth2SignIn> makeBrowserSignIn(platform::http::HttpClient& http, const std::shared_ptr<KRSyncAccount>& account) const override
    {
        return SyncOperationToodledo::makeSignIn(http, account);
    }
    bool fetchAccountInfo(const std::shared_ptr<KRSyncAccount>& account, const OAuth2Authentication& auth, Completion done) const override
    {
        // Only whether an operation came back is reported, so true means one was returned, not
        // that the information has arrived; that is left to `done`.
        return SyncOperationToodledo::fetchAccountInfoWithAccount(account, auth, true, std::move(done)) != nullptr;
    }
    void setFirstSyncTakesCompletedTasks(KRSyncAccount& account, bool take) const override
    {
        // Changes a copy and sets it back whole, so the other server state keys survive and a
        // repeated call replaces the earlier choice.
        QVariantMap state = account.serverState();
        state.insert(ToodledoStamp::kSyncCompletedTasksFresh, take);
        account.setServerState(state);
    }
};

} // namespace

void ToodledoAccount::installAccountEngine()
{
    // One shared instance is registered under the account's entity name, so per-account data must
    // not be kept in it.
    synccore::installAccountEngine(SyncOperationToodledo::kAccountEntity, std::make_shared<ToodledoAccountEngine>());
}
