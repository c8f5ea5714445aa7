/*
 * Syncs folders, contexts, tasks and notes with Toodledo: it defines the ordered steps and carries
 * their requests. A request goes from sendRequest through getAccessToken to transport;
 * handleCompletion takes the answer and resends, gives up or passes it to the completion. That
 * completion is wrapped by sendRequest, which replaces a refused token and sends the same data
 * again. The steps share m_auth for the tokens, m_serverState as this run's copy of the account's
 * state, and m_requests for the request in flight. setUpEngine must run before a request is sent,
 * since it starts the client and sets the base address.
 */
#include "sync/toodledo/SyncOperationToodledo.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRSyncAccount.h"
#include "platform/http/RetryAfter.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/oauth2/OAuth2TokenService.h"
#include "sync/toodledo/ToodledoEngineSupport.h"
#include "sync/toodledo/ToodledoText.h"
#include "sync/toodledo/ToodledoValues.h"

#include <QJsonDocument>
#include <QUuid>

using platform::http::HttpClient;
using platform::http::HttpError;
using platform::http::Request;
using platform::http::Response;
using platform::http::RetryAfter;
using namespace ToodledoValues;
using ToodledoText::tr;
using namespace ToodledoEngine;
using ToodledoText::trFormat;
using objectstore::ObjectPtr;

namespace {

const QString kClassName = QStringLiteral("SyncOperationToodledo");
// The key under which the snapshot carries this run's server state.
const QString kServerStateKey = QStringLiteral("serverState");
// Marks the requests that create items. It is matched against the end of the path: "tasks/add.php"
// matches, "tasks/edit.php" does not. handleCompletion won't resend a match after a timeout or a
// lost connection.
const QString kAddPathSuffix = QStringLiteral("/add.php");

// Registers the defaults before reading, so a setting read before registerEngine has run still
// finds its built-in value.
QString settingText(const QString& key)
{
    ToodledoSettings::registerDefaults();
    return KRDefaultKeys::sharedGroupDefaults().stringForKey(key);
}

} // namespace

// ---- Settings ----

namespace ToodledoSettings {

// settingText calls this at every read, possibly from several threads; the once flag makes the
// repeats cheap and the first one complete before anyone goes on.
void registerDefaults()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // In memory only: the settings file never receives the built-in secret.
        KRDefaultKeys::sharedGroupDefaults().registerDefaults({
            {kAPIURLKey, QStringLiteral("https://api.toodledo.com/3")},
            {kClientSecretKey, QStringLiteral("apn6m42y4m3n3b39")},
            {kRedirectURIKey, QStringLiteral("http://127.0.0.1")},
        });
    });
}

QUrl apiURL()
{
    // Trailing slashes are cut because the callers add their own: a base ending in "/3//" becomes
    // "/3", and the token address then ends in "/3/account/token.php".
    QString base = settingText(kAPIURLKey);
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base);
}
// Built on apiURL, so changing the base setting moves sign-in and token renewal along with the
// data requests.
QUrl authorizationURL() { return QUrl(apiURL().toString() + QStringLiteral("/account/authorize.php")); }
QUrl tokenURL() { return QUrl(apiURL().toString() + QStringLiteral("/account/token.php")); }
QString clientSecret() { return settingText(kClientSecretKey); }
QString redirectURI() { return settingText(kRedirectURIKey); }

// Fills in what identifies the application but no user tokens; those come from a sign-in or from
// the stored item.
OAuth2Authentication authentication()
{
    OAuth2Authentication auth;
    auth.serviceProvider = kServiceProvider;
    auth.clientID = kClientID;
    auth.clientSecret = clientSecret();
    auth.authorizationURL = authorizationURL();
    auth.tokenURL = tokenURL();
    auth.redirectURI = redirectURI();
    auth.scope = kScope;
    auth.clientCredentialsInBasicHeader = true;
    return auth;
}

// The outcome of the lookup is not returned. Without a stored item the caller still gets an
// object, and must ask canAuthorize before using it.
OAuth2Authentication authForKeychainItemName(const QString& itemName)
{
    OAuth2Authentication auth = authentication();
    OAuth2KeychainStore::authorizeFromKeychainForName(itemName, auth);
    return auth;
}

} // namespace ToodledoSettings

// ---- Registration and set-up ----

struct SyncOperationToodledo::PendingRequest {
    // One POST, shared between transport, handleCompletion and delayed resends, so a resend
    // carries the same body and keeps its counts.
    QString path;
    // Contains the access token, which is why a request with a refused token is built anew by
    // sendRequest instead of being resent as it is.
    QByteArray body;
    // Handed back unchanged to the completion, so a step can tell which of its objects the answer
    // belongs to.
    QVariant reference;
    RequestCompletion completion;
    // Grows with each wait for a busy service and is passed to waitBeforeResend along with the
    // time left.
    int busyWaits = 0;
    // Set once and not moved by resends, so all busy waits of a request draw on the same stretch
    // of time.
    platform::TimeValue firstSent = 0;
};

// Installs the login test and the factory for Toodledo accounts. Each operation made by the
// factory gets a copy of the queue, which fetchAccountInfoWithAccount uses to queue the operation
// itself.
void SyncOperationToodledo::registerEngine(SyncEngineQueue queue)
{
    ToodledoSettings::registerDefaults();
    KRSyncAccountToodledo::setAuthenticationTest([](const KRSyncAccountToodledo& account) {
        // The account's URI is the name of the keychain item. makeSignIn and keychainItemName use
        // the same name; if one of them changed, stored tokens would no longer be found.
        return ToodledoSettings::authForKeychainItemName(account.uriRepresentation().toString()).canAuthorize();
    });
    SyncOperation::registerEngine(kAccountEntity, [queue = std::move(queue)](const std::shared_ptr<KRSyncAccount>& account, const QString& type) {
        auto op = SyncOperation::make<SyncOperationToodledo>(account, type);
        op->m_queue = queue;
        // Runs after construction because the operation must already be held by a shared pointer
        // and have its account before it is used further.
        op->setUpEngine();
        return std::shared_ptr<SyncOperation>(op);
    });
}

// Returns null without an account, since there would be no item name under which to keep the
// tokens.
std::unique_ptr<OAuth2SignIn> SyncOperationToodledo::makeSignIn(platform::http::HttpClient& http, const std::shared_ptr<KRSyncAccount>& account)
{
    if (!account)
        return nullptr;
    auto auth = std::make_shared<OAuth2Authentication>(ToodledoSettings::authentication());
    return std::make_unique<OAuth2SignIn>(http, auth, account->uriRepresentation().toString());
}

std::shared_ptr<SyncOperationToodledo> SyncOperationToodledo::makeForAccount(const std::shared_ptr<KRSyncAccount>& account, const QString& type,
                                                                             CompletionBlock completion)
{
    // The cast gives null when no operation was made or when it belongs to another engine.
    return std::dynamic_pointer_cast<SyncOperationToodledo>(SyncOperation::createSyncOperationWithAccount(account, type, std::move(completion)));
}

// Queues a run that only reads the account info, with the credentials passed in; getAccessToken
// finds m_auth set and skips the keychain. Null means that nothing was queued.
std::shared_ptr<SyncOperationToodledo> SyncOperationToodledo::fetchAccountInfoWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                                          const OAuth2Authentication& auth, bool userInteractive,
                                                                                          CompletionBlock completion)
{
    auto op = makeForAccount(account, kSyncTypeFetchAccountInfo, std::move(completion));
    if (!op || !op->m_queue)
        return nullptr;
    op->setAuthentication(auth);
    // Must come after the operation is made, because setUpEngine has already set the alert row
    // style that this replaces.
    if (userInteractive)
        op->m_alertPresentationStyle = KRSyncAlertNotification;
    op->m_queue(op);
    return op;
}

SyncOperationToodledo::SyncOperationToodledo() : m_transformer(this)
{
    // Task pages go through the page writer; what it can't take stays on the objects.
    m_transformer.setWritesRows(true);
}

SyncOperationToodledo::~SyncOperationToodledo() = default;

void SyncOperationToodledo::setAccountSpecificDataForAccount(const std::shared_ptr<KRSyncAccount>& account, QVariantMap& snapshot)
{
    // The operation works on its own copy; fetch steps write it back inside their store blocks.
    m_serverState = account ? account->serverState() : QVariantMap();
    snapshot.insert(kServerStateKey, m_serverState);
}

// Prepares what each run needs before its first step: the base address, the HTTP client and the
// style of alerts. The client's keys to redact matter for the request and body lines that
// transport logs.
void SyncOperationToodledo::setUpEngine()
{
    m_baseUrl = ToodledoSettings::apiURL();
    m_requests.start(QStringLiteral("Toodledo HTTP"), [](HttpClient& client) {
        client.setTimeoutSeconds(kResourceTimeoutSeconds);
        client.setRedactedKeys(OAuth2TokenService::redactedKeys());
    });

    addSyncErrorToClearOnSuccessfulSync(ToodledoErrorClearedOnSuccess);
    m_alertPresentationStyle = KRSyncAlertRow;
    // Unique to this run, whatever address a later operation gets.
    m_pendingParentMarker = QStringLiteral("pendingParentID:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The step keeps a plain pointer to the operation, so the steps must not outlive it.
void SyncOperationToodledo::addStep(std::vector<SyncStep>& steps, const QString& name, void (SyncOperationToodledo::*method)())
{
    SyncOperationToodledo* self = this;
    steps.push_back(makeStep(name, [self, method] { (self->*method)(); }, kStepTimeoutSeconds));
}

// Builds one step list per sync type, and the order within a list is part of the logic. In both
// lists that send, folders and contexts go up before tasks and notes, and tasks and notes are
// fetched before they are sent.
SyncOperation::StepTable SyncOperationToodledo::defineSyncSteps()
{
    using S = SyncOperationToodledo;
    StepTable table;
    auto resetPending = [this](std::vector<SyncStep>& steps) {
        steps.push_back(makeStep(QStringLiteral("resetPendingObjects"), [this] { resetPendingObjects(); }, kStepTimeoutSeconds));
    };
    auto sendFoldersAndContexts = [this](std::vector<SyncStep>& steps) {
        addStep(steps, QStringLiteral("sendFoldersToToodledo"), &S::sendFoldersToToodledo);
        addStep(steps, QStringLiteral("sendDeletedFoldersToToodledo"), &S::sendDeletedFoldersToToodledo);
        addStep(steps, QStringLiteral("sendContextsToToodledo"), &S::sendContextsToToodledo);
        addStep(steps, QStringLiteral("sendDeletedContextsToToodledo"), &S::sendDeletedContextsToToodledo);
    };
    auto sendTasksAndNotes = [this](std::vector<SyncStep>& steps) {
        addStep(steps, QStringLiteral("sendTasksToToodledo"), &S::sendTasksToToodledo);
        addStep(steps, QStringLiteral("sendDeletedTasksToToodledo"), &S::sendDeletedTasksToToodledo);
        addStep(steps, QStringLiteral("sendNotesToToodledo"), &S::sendNotesToToodledo);
        addStep(steps, QStringLiteral("sendDeletedNotesToToodledo"), &S::sendDeletedNotesToToodledo);
    };

    // The full run also fetches folders, contexts and deletions, which the upload run leaves out,
    // and ends with two closing steps of its own.
    std::vector<SyncStep> full;
    resetPending(full);
    addStep(full, QStringLiteral("fetchAccountInfoFromToodledo"), &S::fetchAccountInfoFromToodledo);
    sendFoldersAndContexts(full);
    addStep(full, QStringLiteral("fetchFoldersFromToodledo"), &S::fetchFoldersFromToodledo);
    addStep(full, QStringLiteral("fetchContextsFromToodledo"), &S::fetchContextsFromToodledo);
    addStep(full, QStringLiteral("fetchTasksFromToodledo"), &S::fetchTasksFromToodledo);
    addStep(full, QStringLiteral("fetchDeletedTasksFromToodledo"), &S::fetchDeletedTasksFromToodledo);
    addStep(full, QStringLiteral("fetchNotesFromToodledo"), &S::fetchNotesFromToodledo);
    addStep(full, QStringLiteral("fetchDeletedNotesFromToodledo"), &S::fetchDeletedNotesFromToodledo);
    sendTasksAndNotes(full);
    addStep(full, QStringLiteral("stopSyncingNotes"), &S::stopSyncingNotes);
    addStep(full, QStringLiteral("fullSyncCompletion"), &S::fullSyncCompletion);
    table[kSyncTypeFullTwoWay] = full;

    std::vector<SyncStep> upload;
    resetPending(upload);
    addStep(upload, QStringLiteral("fetchAccountInfoFromToodledo"), &S::fetchAccountInfoFromToodledo);
    sendFoldersAndContexts(upload);
    // Toodledo has no conditional edit: the tasks and notes changed there since the last fetch
    // are read first, so an edit here never overwrites a newer copy (no request when none changed).
    addStep(upload, QStringLiteral("fetchTasksFromToodledo"), &S::fetchTasksFromToodledo);
    addStep(upload, QStringLiteral("fetchNotesFromToodledo"), &S::fetchNotesFromToodledo);
    sendTasksAndNotes(upload);
    table[kSyncTypeUploadOnly] = upload;

    // This list sends no objects, so it has no resetPendingObjects step.
    std::vector<SyncStep> info;
    addStep(info, QStringLiteral("fetchAccountInfoFromToodledo"), &S::fetchAccountInfoFromToodledo);
    table[kSyncTypeFetchAccountInfo] = info;
    return table;
}

// ---- Logging and state ----

void SyncOperationToodledo::log(const QString& method, const QString& text) const
{
    conditionalLog(QStringLiteral("[%1 %2]  %3").arg(kClassName, method, text));
}

void SyncOperationToodledo::logError(const QString& method, const QString& text) const
{
    KR_LOG_ERROR(KRLogging::withoutSecrets(QStringLiteral("[%1 %2]  %3").arg(kClassName, method, text)));
}

// There is no client until setUpEngine has started it; the log is empty until then.
QStringList SyncOperationToodledo::requestLog() const { return m_requests.client() ? m_requests.client()->requestLog() : QStringList(); }

// Read from the account dictionary rather than from the account object, and must give the same
// text as the account's uriRepresentation.
QString SyncOperationToodledo::keychainItemName() const { return syncAccountDictionary().value(QStringLiteral("objectURI")).toUrl().toString(); }

qint64 SyncOperationToodledo::subscriptionLevel() const
{
    // -1 stands for an unknown level: no account info yet, no "pro" field, or a value that isn't a
    // number. Callers must keep it apart from level 0.
    if (!m_accountInfo || !m_accountInfo->contains(QStringLiteral("pro")))
        return -1;
    return jsonToInteger(m_accountInfo->value(QStringLiteral("pro")), -1);
}

void SyncOperationToodledo::storeServerState(KRCalCalendarStore* store)
{
    // If the account can't be found in this store, the state is simply not written.
    if (auto account = syncAccountWithStore(store))
        account->setServerState(m_serverState);
}

// ---- Request layer ----

bool SyncOperationToodledo::isURLRequestTimeoutError(const HttpError& error)
{
    // requestTimedOut cancels the transfer, so a request that ran out of time shows up here as a
    // cancelled one.
    return error.domain == platform::http::kURLErrorDomain && error.code == platform::http::URLErrorCancelled;
}

bool SyncOperationToodledo::isKeepAliveRequestTimeoutError(const HttpError& error)
{
    return error.domain == platform::http::kURLErrorDomain && error.code == platform::http::URLErrorNetworkConnectionLost;
}

QString SyncOperationToodledo::errorMessageFromFailedRequestError(const HttpError& error)
{
    if (error.code == platform::http::URLErrorCancelled)
        return tr(QStringLiteral("Toodledo Request Timeout Error Message"));
    QString description = error.message;
    // An error without text is shown by its domain and code, so the user's message is not left
    // blank.
    if (description.isEmpty())
        description = QStringLiteral("{domain = %1; code = %2}").arg(error.domain).arg(error.code);
    return trFormat(QStringLiteral("Toodledo HTTP Error Message"), description);
}

// Code 1 is left out: it gets no new token, although handleErrorResponse treats all of 1 to 3 as a
// reason to sign in again.
bool SyncOperationToodledo::responseDemandsAccessTokenRefresh(const QVariant& answer)
{
    const qint64 code = errorCodeOf(answer);
    return code == 2 || code == 3;
}

// Lists the codes for which handleErrorResponse withdraws the terminal flag, whatever the caller
// asked for.
bool SyncOperationToodledo::isNeverTerminalCode(qint64 code)
{
    switch (code) {
    case 202:
    case 204:
    case 205:
    case 206:
    case 302:
    case 304:
    case 305:
    case 306:
        return true;
    default:
        // Both ends belong to the range: 604 and 616 are in, 603 and 617 are out.
        return code >= 604 && code <= 616;
    }
}

// Returns whether the record was an error at all, so a caller can go on with the record on false.
// Login errors ask for a sign-in and log no alert here; the other codes become a sync alert.
bool SyncOperationToodledo::handleErrorResponse(const QVariant& record, const QString& title, bool terminal, KRCalCalendarStore* store)
{
    const qint64 code = errorCodeOf(record);
    if (code == 0)
        return false;
    const QString message = trFormat(QStringLiteral("Toodledo Server Error"), jsonToString(record.toMap().value(kErrorDescKey), QString()));
    if (code >= 1 && code <= 3) {
        // The token is gone or refused: the main application asks the user to sign in again.
        showLoginForAccount();
        return true;
    }
    if (isNeverTerminalCode(code))
        terminal = false;
    logSyncAlert(title, message, ToodledoSyncErrorDomain, code, terminal, unsigned(m_alertPresentationStyle), store);
    return true;
}

// Calls done at once with an error when there are no credentials, at once without one when the
// token is still usable, and later on the sync queue after a renewal. One case does not call done:
// a refused refresh token ends the step here, so a caller must not rely on done for cleaning up.
void SyncOperationToodledo::getAccessToken(std::function<void(const HttpError& error)> done)
{
    const QString where = QStringLiteral("getAccessToken");
    // Looked up once per operation; credentials given through setAuthentication take precedence.
    if (!m_auth)
        m_auth = std::make_shared<OAuth2Authentication>(ToodledoSettings::authForKeychainItemName(keychainItemName()));
    if (!m_auth->canAuthorize()) {
        logError(where, QStringLiteral("Bad authentication object, cannot authorize"));
        done(HttpError{ToodledoSyncErrorDomain, ToodledoErrorNoCredentials, tr(QStringLiteral("OAuth2 Authorization Failed Error")), {}});
        return;
    }
    if (m_auth->hasUsableAccessToken(platform::toQDateTime(platform::Clock::now()))) {
        // Registered before done runs, because the token then goes into a request body that is
        // logged.
        KRLogging::registerSecret(m_auth->accessToken);
        done({});
        return;
    }
    // Renewed on the client's thread; the token service saves the renewed tokens to the item.
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    // A copy of the shared pointer keeps the credentials alive while the renewal runs on the
    // client's thread.
    auto auth = m_auth;
    const QString itemName = keychainItemName();
    QMetaObject::invokeMethod(m_requests.client(), [this, weak, auth, itemName, done = std::move(done)]() mutable {
        OAuth2TokenService::refresh(*m_requests.client(), auth, itemName, [weak, done = std::move(done)](const HttpError& error) mutable {
            auto self = std::static_pointer_cast<SyncOperationToodledo>(weak.lock());
            // The operation ended during the renewal: the answer is dropped and done is not
            // called.
            if (!self)
                return;
            // Back to the sync queue, since done goes on to change the operation's state and send
            // the request.
            self->dispatchToSyncQueue([self, error, done = std::move(done)] {
                // Only status 400 from the token service counts as a refusal. A lost connection,
                // for example, goes to done as an ordinary error.
                if (error && error.domain == OAuth2TokenService::kErrorDomain && error.code == 400) {
                    // The refresh token was refused: only a new sign-in helps.
                    self->logError(QStringLiteral("getAccessToken"), QStringLiteral("Toodledo Invalid Refresh Token Error: %1").arg(error.message));
                    self->logSyncAlert(tr(QStringLiteral("Toodledo")), tr(QStringLiteral("OAuth2 Authorization Failed Error")), error.domain, error.code, true,
                                       KRSyncAlertNotification, nullptr);
                    self->syncStepDidComplete();
                    return;
                }
                if (!error && self->m_auth)
                    KRLogging::registerSecret(self->m_auth->accessToken);
                done(error);
            });
        });
    });
}

// Sends one POST for the current step and reports through completion. It wraps that completion so
// a refused token is renewed and the request repeated without the step noticing.
void SyncOperationToodledo::sendRequest(const QString& path, const QVariantMap& data, const QVariant& reference, RequestCompletion completion)
{
    // The step's watchdog stops the request in flight and drops its late answer.
    setStepCancelHandler(m_requests.stepCancelHandler(weak_from_this()));

    getAccessToken([this, path, data, reference, completion](const HttpError& tokenError) {
        if (tokenError) {
            // The step still hears of a failed token: it gets an empty response and answer with
            // the error, and nothing is sent.
            completion(Response{}, QVariant(), reference, tokenError);
            return;
        }
        QString body = QStringLiteral("access_token=") + m_auth->accessToken;
        // With token T and form text "f=1" the body is "access_token=T&f=1"; with no data it is
        // just "access_token=T".
        if (const QString form = queryStringFromDict(data); !form.isEmpty())
            body += u'&' + form;
        auto request = std::make_shared<PendingRequest>();
        request->path = path;
        request->body = body.toUtf8();
        request->reference = reference;
        request->firstSent = platform::Clock::now();
        request->completion = [this, path, data, completion](const Response& response, const QVariant& answer, const QVariant& ref,
                                                             const HttpError& error) {
            // The limit stops an endless loop when the server refuses new tokens too. Once it is
            // reached, the refusal goes to the step like any other answer.
            if (responseDemandsAccessTokenRefresh(answer) && m_accessTokenRefreshCounter < kMaxForcedTokenRefreshes) {
                log(QStringLiteral("sendRequest:"), QStringLiteral("Toodledo:  Blank out the access token (to trigger a refresh), increment the "
                                                                   "counter, and make a recursive call to re-send the request"));
                // Without this, getAccessToken would find the old token still unexpired and send
                // it again.
                m_auth->clearAccessToken();
                ++m_accessTokenRefreshCounter;
                // Starts from the original data, so the new body gets the new token, and a new
                // PendingRequest starts its waits and times afresh.
                sendRequest(path, data, ref, completion);
                return;
            }
            // Reset before the completion, which may send the next request; that one then has its
            // full number of renewals.
            m_accessTokenRefreshCounter = 0;
            completion(response, answer, ref, error);
        };
        transport(request);
    });
}

// Used for the first sending and for each resend; the request's body and counts stay as they are.
void SyncOperationToodledo::transport(const std::shared_ptr<PendingRequest>& request)
{
    const QString where = QStringLiteral("sendRequest:");
    Request r;
    r.method = "POST";
    r.url = QUrl(m_baseUrl.toString() + u'/' + request->path);
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"charset", "UTF-8"}};
    r.body = request->body;
    log(where, QStringLiteral("Request: POST: %1  {Content-Type = application/x-www-form-urlencoded; charset = UTF-8}").arg(m_requests.client()->redactedUrl(r.url)));
    log(where, QStringLiteral("HTTP Body: %1").arg(m_requests.client()->redactedBody(r.body, "application/x-www-form-urlencoded")));

    // handleCompletion calls transport while it holds this same mutex, so the mutex must allow the
    // same thread to lock it again.
    std::lock_guard g(m_requests.mutex());
    // Every request gets the step's whole time, which outlasts the request's own watchdog.
    restartStepWatchdog();
    // The answer runs while the frame's operation, and so `this`, is held.
    m_requests.send(weak_from_this(), request, r, kRequestTimeoutSeconds,
                    [this, request](const Response& response) { handleCompletion(request, response); });
}

// Only stops the transfer. The decision to resend or give up falls in handleCompletion, when the
// cancelled answer arrives.
void SyncOperationToodledo::requestTimedOut() { m_requests.cancelTransfer(); }

// Judges an answer in a fixed order: stale requests are dropped, then timeouts and lost
// connections, then busy answers, then the body and the status. Each resend returns early;
// whatever remains reaches the completion exactly once, with an error or an answer.
void SyncOperationToodledo::handleCompletion(const std::shared_ptr<PendingRequest>& request, const Response& response)
{
    const QString where = QStringLiteral("sendRequest:");
    std::lock_guard g(m_requests.mutex());
    log(where, QStringLiteral("Response: %1, with data: %2").arg(response.status).arg(m_requests.client()->redactedBody(response.body, response.mediaType())));
    // An answer for a request that is no longer in flight (cut off by the step's watchdog).
    if (!m_requests.finish(request))
        return;

    // A copy, because the checks below may put an error of their own in its place.
    HttpError error = response.error;
    // Resends after a delay keep the request current, so the step's watchdog can still drop it.
    auto resendAfter = [this, request](double seconds) {
        m_requests.resendAfter(weak_from_this(), request, seconds, [this, request] { transport(request); });
    };
    if (isURLRequestTimeoutError(error)) {
        // Timeouts and lost connections share this count: a timeout followed by a lost connection
        // makes the latter number 2.
        const qint64 resends = m_requests.countResend();
        // With a limit of N, the first N timeouts are resent and the next one falls through with
        // its error. An add is not resent even once, as it may already have been applied.
        if (resends <= kMaxTimeoutResends && !request->path.endsWith(kAddPathSuffix)) {
            logError(where, QStringLiteral("Timeout #%1, retrying...").arg(resends));
            transport(request);
            return;
        }
        logError(where, QStringLiteral("The request has timed out, aborting."));
    } else if (isKeepAliveRequestTimeoutError(error)) {
        const qint64 resends = m_requests.countResend();
        // An add may have been applied before the connection went: sent again it would add
        // the same items twice. The next run finds them at Toodledo instead.
        if (request->path.endsWith(kAddPathSuffix)) {
            logError(where, QStringLiteral("The connection was lost during an add, not resent."));
        } else if (resends <= kMaxLostConnectionResends) {
            logError(where, QStringLiteral("Keepalive connection lost #%1, retrying...").arg(resends));
            // Restarted before the pause as well as in transport, so the delay doesn't eat into
            // time the step has already used.
            restartStepWatchdog();
            resendAfter(kLostConnectionDelaySeconds);
            return;
        }
        logError(where, QStringLiteral("The connection is lost, aborting."));
    }

    QVariant answer;
    // A token whose calls are used up is answered 429 with code 3: a new token lets the run go
    // on (the refresh below), where a wait would end it and every run until the token expires.
    const bool tokenUsedUp = response.status == 429 && responseDemandsAccessTokenRefresh(QJsonDocument::fromJson(response.body).toVariant());
    // A used-up token skips the waiting; its body is decoded below and code 3 makes the wrapper in
    // sendRequest fetch a new token.
    if (!error && RetryAfter::isBusyStatus(response.status) && !tokenUsedUp) {
        // A busy service: wait out its Retry-After while the step's time allows.
        const double secondsLeft = kDefaultSyncStepTimeout - (platform::Clock::now() - request->firstSent);
        // A request first sent 30 seconds ago has kDefaultSyncStepTimeout less 30 seconds left,
        // however often it was resent since. No value means that no further wait is allowed.
        const auto wait = RetryAfter::waitBeforeResend(response.status, response.retryAfterSeconds, request->busyWaits, secondsLeft);
        if (wait) {
            ++request->busyWaits;
            resendAfter(double(*wait));
            return;
        }
        // Reached only when waiting is over.
        noteServiceBusy(response.retryAfterSeconds);
        // A wait the service asked for ends the run (quietly, unless it is past the step); a busy
        // answer without one is a failure the run reports (its error record, else its status).
        if (response.retryAfterSeconds)
            error = RetryAfter::giveUpError(response.status, response.retryAfterSeconds, secondsLeft);
    }
    // An unreadable body is an error of its own only below status 400. On a failed status the
    // answer stays empty, and the next check reports the status instead.
    if (!error && !response.body.isEmpty()) {
        HttpError decodeError;
        const QJsonDocument doc = response.json(&decodeError);
        if (!decodeError)
            answer = doc.toVariant();
        else if (response.status < 400)
            error = HttpError{ToodledoSyncErrorDomain, ToodledoErrorUnreadableReply, decodeError.message, {}};
    }
    // A failed status without Toodledo's error record (a web page, say) is a failure of its own,
    // never a quiet end: the run's results say so.
    if (!error && response.status >= 400 && errorCodeOf(answer) == 0)
        error = HttpError{kHTTPStatusErrorDomain, response.status, QStringLiteral("HTTP status %1").arg(response.status), {}};
    // Resends return before this line, so the count covers one request with all its repeats and
    // the next request starts at zero.
    m_requests.resetResends();
    // Runs with the mutex still held; a step that sends its next request from here locks it again
    // in transport.
    request->completion(response, answer, request->reference, error);
}

// Selects the one-step list in defineSyncSteps; fetchAccountInfoWithAccount passes it.
const QString kSyncTypeFetchAccountInfo KR_CONSTANT_LEVEL(0) = QStringLiteral("Fetch-account-info");
const QString kSyncResultItemsNotSynced KR_CONSTANT_LEVEL(0) = QStringLiteral("itemsNotSynced");
namespace ToodledoSettings {
// These three names are used both for registering the defaults and for reading. A new spelling
// would leave values already stored under the old one unread.
const QString kAPIURLKey KR_CONSTANT_LEVEL(0) = QStringLiteral("ToodledoAPIURL");
const QString kClientSecretKey KR_CONSTANT_LEVEL(0) = QStringLiteral("ToodledoOAuth2ClientSecret");
const QString kRedirectURIKey KR_CONSTANT_LEVEL(0) = QStringLiteral("ToodledoOAuth2RedirectURI");
const QString kClientID KR_CONSTANT_LEVEL(0) = QStringLiteral("Corvane");
// Has to cover what the steps do: read the account, tasks and notes, and write changes back.
const QString kScope KR_CONSTANT_LEVEL(0) = QStringLiteral("basic tasks notes write");
const QString kServiceProvider KR_CONSTANT_LEVEL(0) = QStringLiteral("Toodledo");
} // namespace ToodledoSettings
namespace ToodledoStamp {
// The lastedit and lastdelete names are the fields of Toodledo's account info, so their spelling
// must match the service's.
const QString kLastEditFolder KR_CONSTANT_LEVEL(0) = QStringLiteral("lastedit_folder");
const QString kLastEditContext KR_CONSTANT_LEVEL(0) = QStringLiteral("lastedit_context");
const QString kLastEditTask KR_CONSTANT_LEVEL(0) = QStringLiteral("lastedit_task");
const QString kLastDeleteTask KR_CONSTANT_LEVEL(0) = QStringLiteral("lastdelete_task");
const QString kLastEditNote KR_CONSTANT_LEVEL(0) = QStringLiteral("lastedit_note");
const QString kLastDeleteNote KR_CONSTANT_LEVEL(0) = QStringLiteral("lastdelete_note");
const QString kSyncCompletedTasksFresh KR_CONSTANT_LEVEL(0) = QStringLiteral("SyncCompletedTasksFresh");
} // namespace ToodledoStamp
// registerEngine files the factory under this entity name, so it must equal the entity name of the
// accounts it is to serve.
const QString SyncOperationToodledo::kAccountEntity KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncAccountToodledo");
