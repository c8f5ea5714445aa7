#pragma once
// The sync engines as the account pane sees them: adding an account of a kind, the sign-in's
// keychain item and browser flow, and the service's own requests, without linking an engine. Each
// engine library has an adapter beside its account code; start-up installs them by account entity
// (app/Wiring.cpp). A kind with no engine installed can't be added, and its requests queue nothing.
//
// Thread rules: install on the main thread while no pane is open; look-ups from any thread; the
// engines' calls on the main thread. Request completions run where the engine ends them.
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class KRModelStore;
class KRSyncAccount;
class OAuth2Authentication;
class OAuth2SignIn;
namespace platform::http {
class HttpClient;
}

namespace synccore {

// Keys of the requests' results besides kSyncResultError (SyncErrors.h), which marks a failure;
// the engines answer under the same texts.
extern const QString kAccountResultDataStatistics;
extern const QString kAccountResultTaskMail;
extern const QString kAccountResultEmail;

class AccountEngine {
public:
    using Completion = std::function<void(const QVariantMap& results)>;
    virtual ~AccountEngine();

    // ---- Adding ----
    // Whether the store may take another account of the kind; any store by default.
    virtual bool canAddAccount(KRModelStore* store) const;
    // Inserts the account with what it takes over, and saves; null when it could not.
    virtual std::shared_ptr<KRSyncAccount> addAccount(KRModelStore* store) const = 0;

    // ---- Sign-in ----
    // The keychain item of the account's tokens: its object URI as text by default.
    virtual QString keychainItemName(const KRSyncAccount& account) const;
    // The sign-in in the system browser with the service's own client; null for kinds that sign
    // in otherwise or with a client the caller sets up.
    virtual std::unique_ptr<OAuth2SignIn> makeBrowserSignIn(platform::http::HttpClient& http, const std::shared_ptr<KRSyncAccount>& account) const;
    // The service's page for a forgotten password; empty when it has none.
    virtual QUrl passwordPage() const;

    // ---- Requests on the scheduler's queue ----
    // Each says whether it queued; a kind without the request queues nothing.
    virtual bool verifyUser(const std::shared_ptr<KRSyncAccount>& account, Completion done) const;
    virtual bool createUser(const std::shared_ptr<KRSyncAccount>& account, const QVariantMap& newUser, Completion done) const;
    virtual bool fetchDataStatistics(const std::shared_ptr<KRSyncAccount>& account, Completion done) const;
    // The task mail address; generateNew asks the service for a new one (a user's request).
    virtual bool fetchTaskMail(const std::shared_ptr<KRSyncAccount>& account, bool generateNew, Completion done) const;
    virtual bool resetServer(const std::shared_ptr<KRSyncAccount>& account, Completion done) const;
    // After a browser sign-in: the account's information (its kAccountResultEmail) read with the
    // sign-in's tokens.
    virtual bool fetchAccountInfo(const std::shared_ptr<KRSyncAccount>& account, const OAuth2Authentication& auth, Completion done) const;
    // The calendars the account may sync as the pane's rows: local ones, then the service's not
    // seen among them. rows runs once, on any thread.
    virtual bool fetchCalendarsToSync(const std::shared_ptr<KRSyncAccount>& account, std::function<void(const QVariantList& rows)> rows) const;

    // ---- First sync ----
    // Whether the next first sync takes the service's completed tasks too (kinds that have
    // KRSyncCapabilities::FirstSyncAsksForCompletedTasks); no save.
    virtual void setFirstSyncTakesCompletedTasks(KRSyncAccount& account, bool take) const;
};

// Null uninstalls.
void installAccountEngine(const QString& accountEntity, std::shared_ptr<const AccountEngine> engine);
// The engine of the kind or of the account's kind; null when none is installed.
std::shared_ptr<const AccountEngine> accountEngine(const QString& accountEntity);
std::shared_ptr<const AccountEngine> accountEngineFor(const KRSyncAccount& account);

} // namespace synccore
