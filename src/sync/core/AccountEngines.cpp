/*
 * Keeps a process-wide table from account entity name to the engine that handles such accounts,
 * and supplies the base engine's fallback answers. A lookup by account reduces to a lookup by its
 * entity name, and one mutex covers every access to the table. The request fallbacks report an
 * unsupported request through their return value, so an adapter overrides just what its service
 * offers.
 */
#include "sync/core/AccountEngines.h"
#include "platform/StaticInit.h"

#include "model/KRSyncAccount.h"
#include "sync/oauth2/OAuth2SignIn.h"

#include <QHash>

#include <mutex>

namespace synccore {
namespace {
std::mutex g_enginesMutex; // guards g_engines
QHash<QString, std::shared_ptr<const AccountEngine>> g_engines;
} // namespace

AccountEngine::~AccountEngine() = default;

bool AccountEngine::canAddAccount(KRModelStore* store) const { return store != nullptr; }

QString AccountEngine::keychainItemName(const KRSyncAccount& account) const { return account.objectID().uriRepresentation().toString(); }

std::unique_ptr<OAuth2SignIn> AccountEngine::makeBrowserSignIn(platform::http::HttpClient&, const std::shared_ptr<KRSyncAccount>&) const
{
    return nullptr;
}

QUrl AccountEngine::passwordPage() const { return {}; }
// False means that nothing was queued and done is dropped uncalled, so a caller must not wait for
// a callback after it. The other request defaults below work the same way.
bool AccountEngine::verifyUser(const std::shared_ptr<KRSyncAccount>&, Completion) const { return false; }
bool AccountEngine::createUser(const std::shared_ptr<KRSyncAccount>&, const QVariantMap&, Completion) const { return false; }
bool AccountEngine::fetchDataStatistics(const std::shared_ptr<KRSyncAccount>&, Completion) const { return false; }
bool AccountEngine::fetchTaskMail(const std::shared_ptr<KRSyncAccount>&, bool, Completion) const { return false; }
bool AccountEngine::resetServer(const std::shared_ptr<KRSyncAccount>&, Completion) const { return false; }
bool AccountEngine::fetchAccountInfo(const std::shared_ptr<KRSyncAccount>&, const OAuth2Authentication&, Completion) const { return false; }

bool AccountEngine::fetchCalendarsToSync(const std::shared_ptr<KRSyncAccount>&, std::function<void(const QVariantList&)>) const
{
    return false;
}

void AccountEngine::setFirstSyncTakesCompletedTasks(KRSyncAccount&, bool) const {}

void installAccountEngine(const QString& accountEntity, std::shared_ptr<const AccountEngine> engine)
{
    std::lock_guard lock(g_enginesMutex);
    // Inserting under an entity that already has an engine replaces that engine; removing an
    // entity that has none changes nothing.
    if (engine)
        g_engines.insert(accountEntity, std::move(engine));
    else
        g_engines.remove(accountEntity);
}

std::shared_ptr<const AccountEngine> accountEngine(const QString& accountEntity)
{
    std::lock_guard lock(g_enginesMutex);
    // The shared pointer is copied out under the lock, so the caller's engine stays alive even if
    // the entry is replaced or removed afterwards.
    return g_engines.value(accountEntity);
}

std::shared_ptr<const AccountEngine> accountEngineFor(const KRSyncAccount& account) { return accountEngine(account.entityName()); }

} // namespace synccore

namespace synccore {
const QString kAccountResultDataStatistics KR_CONSTANT_LEVEL(0) = QStringLiteral("dataStatistics");
const QString kAccountResultTaskMail KR_CONSTANT_LEVEL(0) = QStringLiteral("taskmail");
const QString kAccountResultEmail KR_CONSTANT_LEVEL(0) = QStringLiteral("email");
} // namespace synccore
