/*
 * Carries a Google operation's queries from the sync queue to the HTTP client's thread and their
 * answers back, each under a watchdog and a cancel handler. setUpClient must come first, then
 * authenticate, which fills the token object the client was built with. For each page of fetched
 * items, beginPage loads the sync records that the lookups then consult before the store. A
 * refused sign-in is only remembered when its message is made; the request for a new one waits
 * until the operation completes.
 */
#include "sync/gcal/SyncOperationGoogle.h"

#include "platform/http/RetryAfter.h"

#include "model/KRAbstractSyncInfo.h"

#include "common/logging/KRLog.h"
#include "platform/strings/LocalizedStrings.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <QMetaObject>

#include <algorithm>

using namespace platform::http;
using GoogleRequests::FailedQuery;

using platform::http::RetryAfter;

namespace {
std::mutex g_checkMutex; // guards g_queuedCheck and g_signInRequest
// Both hooks are shared by all operations and may be empty: the check then falls back to the
// application's own sync queue, the request to showGoogleOAuth.
SyncOperationGoogle::QueuedOperationsCheck g_queuedCheck;
SyncOperationGoogle::SignInRequest g_signInRequest;

bool otherOperationOfAccountWaits(const QString& accountURI, const SyncOperation* except)
{
    SyncOperationGoogle::QueuedOperationsCheck check;
    {
        std::lock_guard g(g_checkMutex);
        // Copied under the lock but called outside it: the mutex is not recursive, so a check that
        // set a hook itself would otherwise deadlock.
        check = g_queuedCheck;
    }
    if (check)
        return check(accountURI, except);
    return ApplicationSyncController::shared()->syncOperationQueue().hasWaitingOperation([&](const SyncOperation& op) {
        return &op != except && op.syncAccountDictionary().value(QStringLiteral("objectURI")).toUrl().toString() == accountURI;
    });
}
} // namespace

SyncOperationGoogle::SyncOperationGoogle(EngineCodes codes, QUrl apiBase) : m_codes(std::move(codes)), m_apiBase(std::move(apiBase)) {}

SyncOperationGoogle::~SyncOperationGoogle()
{
    // The Google client uses the HTTP client: it goes first, on their thread.
    m_requests.shutDown([this] { m_client.reset(); });
}

void SyncOperationGoogle::setQueuedOperationsCheck(QueuedOperationsCheck check)
{
    std::lock_guard g(g_checkMutex);
    g_queuedCheck = std::move(check);
}

void SyncOperationGoogle::setSignInRequest(SignInRequest request)
{
    std::lock_guard g(g_checkMutex);
    g_signInRequest = std::move(request);
}

QString SyncOperationGoogle::tr(const QString& key) { return platform::strings::localizedString(key); }

void SyncOperationGoogle::setUpClient()
{
    // This object must exist before the client is built from it. authenticate later assigns into
    // the same object instead of replacing the pointer.
    m_auth = std::make_shared<OAuth2Authentication>();
    m_requests.start(QStringLiteral("Google HTTP"), [this](HttpClient& http) {
        http.setTimeoutSeconds(GoogleRequests::kRequestTimeoutSeconds);
        m_client = std::make_unique<GoogleClient>(http, m_auth, keychainItemName(), m_apiBase);
    });
    for (qint64 code : m_codes.clearedOnSuccess)
        addSyncErrorToClearOnSuccessfulSync(code);
}

QString SyncOperationGoogle::keychainItemName() const
{
    // The account's URI string also identifies the account in otherOperationOfAccountWaits and in
    // the sign-in request, so its form must stay the same in all three.
    return syncAccountDictionary().value(QStringLiteral("objectURI")).toUrl().toString();
}

QStringList SyncOperationGoogle::requestLog() const { return m_requests.client() ? m_requests.client()->requestLog() : QStringList(); }

// ---- Requests ----

std::shared_ptr<void> SyncOperationGoogle::armRequest(int timeoutSeconds)
{
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    // The number means nothing: the pointer is the token by which m_requests tells this query from
    // another, in watch and later in finish.
    auto request = std::make_shared<int>(0);
    m_requests.watch(weak, request, timeoutSeconds, [weak] {
        if (auto self = std::static_pointer_cast<SyncOperationGoogle>(weak.lock()))
            self->handleRequestTimeout();
    });
    // A cancelled step must stop the query in flight, not wait for its answer. The answer is
    // dropped from here on: it could reach the sync queue before the operation counts as
    // cancelled and overwrite the error that cancelled the step.
    setStepCancelHandler([weak, drop = m_requests.stepCancelHandler(weak)] {
        drop();
        if (auto self = std::static_pointer_cast<SyncOperationGoogle>(weak.lock()))
            self->cancelQuery();
    });
    return request;
}

void SyncOperationGoogle::cancelQuery()
{
    // There is no client before setUpClient, and then nothing to cancel. Otherwise the cancel is
    // handed to the client's thread, where m_client is used.
    if (m_requests.client())
        QMetaObject::invokeMethod(m_requests.client(), [this] { m_client->cancel(); });
}

// Arms the watchdog before handing the query to the client's thread, so time spent waiting there
// counts too. After a timeout, a cancelled step or the operation's end, `done` is not called, so a
// caller must not leave necessary cleanup to it.
void SyncOperationGoogle::executeQuery(const GoogleClient::Query& query, QueryCompletion done, int timeoutSeconds)
{
    const auto request = armRequest(timeoutSeconds);
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    QMetaObject::invokeMethod(m_requests.client(), [this, weak, request, query, done = std::move(done)] {
        m_client->execute(query, [weak, request, done](const GoogleClient::Result& result) {
            // The weak pointer lets the operation go while the query is out; once locked, `self`
            // travels with the queued block and keeps the operation alive until `done` has
            // returned.
            if (auto self = std::static_pointer_cast<SyncOperationGoogle>(weak.lock()))
                self->dispatchToSyncQueue([self, request, result, done] {
                    // This test must stay first: a dropped answer may neither note a busy service
                    // nor reach the step.
                    if (!self->m_requests.finish(request))
                        return;
                    // The wait is noted before `done`, so it is already known when the step reacts
                    // to the failure.
                    if (result.failure && RetryAfter::isBusyStatus(int(result.failure->code)))
                        self->noteServiceBusy(result.retryAfterSeconds);
                    done(result);
                });
        });
    });
}

// Works as executeQuery does, with one watchdog and one token for the whole batch. `done` also
// gets the parts that failed on their own, so the caller must look at each answer's status.
void SyncOperationGoogle::executeBatch(const QList<GoogleClient::BatchPart>& parts, BatchCompletion done, int timeoutSeconds)
{
    const auto request = armRequest(timeoutSeconds);
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    QMetaObject::invokeMethod(m_requests.client(), [this, weak, request, parts, done = std::move(done)] {
        m_client->executeBatch(parts, [weak, request, done](const GoogleClient::BatchResult& result) {
            if (auto self = std::static_pointer_cast<SyncOperationGoogle>(weak.lock()))
                self->dispatchToSyncQueue([self, request, result, done] {
                    if (!self->m_requests.finish(request))
                        return;
                    if (result.failure && RetryAfter::isBusyStatus(int(result.failure->code)))
                        self->noteServiceBusy(result.retryAfterSeconds);
                    // A part throttled on its own asks for the same wait as a whole answer.
                    for (const auto& [id, answer] : result.answers)
                        if (RetryAfter::isBusyStatus(answer.status))
                            self->noteServiceBusy(answer.retryAfterSeconds);
                    done(result);
                });
        });
    });
}

// The watchdog took the query's place: its answer, when it comes, no longer counts.
void SyncOperationGoogle::handleRequestTimeout()
{
    // An error already recorded is the earlier cause and is kept; the query and the operation are
    // cancelled either way.
    if (!syncError())
        logSyncAlert(tr(QStringLiteral("Sync Timed Out")), tr(QStringLiteral("SyncTimeout")), m_codes.domain, m_codes.timeout, true, nullptr);
    cancelQuery();
    cancel();
}

QString SyncOperationGoogle::errorMessageFromFailedQuery(const FailedQuery& failure)
{
    const GoogleRequests::FailureMessage message = GoogleRequests::messageForFailedQuery(failure);
    if (message.reauthorize)
        m_reauthorizeAndTryAgain = true;
    return message.key.isEmpty() ? message.text : tr(message.key);
}

void SyncOperationGoogle::reportFailedQuery(const QString& titleKey, const FailedQuery& failure)
{
    const QString text = localizedFormat(QStringLiteral("Google Server Error"), errorMessageFromFailedQuery(failure));
    // The alert joins the engine's domain with the query's own code; the query's domain survives
    // only in the text of a failure that has no key.
    logSyncAlert(tr(titleKey), text, m_codes.domain, failure.code, true, nullptr);
}

// ---- Steps ----

// ---- A page of fetched items ----

void SyncOperationGoogle::beginPage(KRCalCalendarStore* store, const QStringList& classNames, const QStringList& uids)
{
    // Only the page's records: the account's whole set costs more than the page.
    m_pageRecords.clear();
    const auto account = syncAccountWithStore(store);
    m_pageRecords.loadUIDs(store, account, classNames, uids);
    // Kept for lookups without a class name, which try the classes in this order.
    m_pageClasses = classNames;
}

std::shared_ptr<KRAbstractSyncInfo> SyncOperationGoogle::recordForUID(const QString& uid, const QString& className, KRCalCalendarStore* store) const
{
    // Without a class name the page can answer only if it knows the uid under each of its classes;
    // with classes A and B, a uid known under A alone goes to the store. The isEmpty test matters
    // because all_of is true for an empty list, which would turn each lookup before the first page
    // into "no record".
    if (className.isEmpty() && !m_pageClasses.isEmpty() &&
        std::all_of(m_pageClasses.cbegin(), m_pageClasses.cend(), [&](const QString& kind) { return m_pageRecords.knows(uid, kind); })) {
        for (const QString& kind : m_pageClasses)
            if (auto record = m_pageRecords.record(uid, kind))
                return record;
        // Known under each class but recorded under none: the absence is itself the answer, and
        // the store is not searched.
        return nullptr;
    }
    if (!className.isEmpty() && m_pageRecords.knows(uid, className))
        return m_pageRecords.record(uid, className);
    return std::dynamic_pointer_cast<KRAbstractSyncInfo>(syncInfoObjectForUID(uid, className, store));
}

objectstore::ObjectPtr SyncOperationGoogle::objectForUID(const QString& uid, const QString& className, KRCalCalendarStore* store) const
{
    // A known uid without an object gives null here, with no second search in the store.
    return m_pageRecords.knows(uid, className) ? m_pageRecords.source(uid, className) : sourceObjectForUID(uid, className, store);
}

// Ties a uid to an object through the page's records when they know the pair, else through setUID.
// The second way must also remember the record, or later lookups on the page would miss it;
// without an object there is no entity name to file it under.
std::shared_ptr<KRAbstractSyncInfo> SyncOperationGoogle::attachUID(const QString& uid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store)
{
    if (object && m_pageRecords.knows(uid, object->entityName()))
        return m_pageRecords.attach(uid, object, syncAccountWithStore(store).get());
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(setUID(uid, object, store));
    if (object)
        m_pageRecords.remember(uid, object->entityName(), record);
    return record;
}

// Copies the stored tokens into the client's object and blocks until that is done, so they are in
// place before the step completes. It must not run on the client's own thread, where Qt's blocking
// call would deadlock.
void SyncOperationGoogle::authenticate()
{
    OAuth2Authentication stored = OAuth2KeychainStore::authForGoogleFromKeychainForName(
        keychainItemName(), GoogleOAuth2Settings::clientID(), GoogleOAuth2Settings::clientSecret());
    if (stored.canAuthorize()) {
        // The client thread reads the tokens only once a query starts, after this step.
        QMetaObject::invokeMethod(m_requests.client(), [this, stored] { *m_auth = stored; }, Qt::BlockingQueuedConnection);
    } else {
        logSyncAlert(tr(QStringLiteral("Login Failure")), tr(QStringLiteral("No Auth Token")), m_codes.domain, m_codes.noToken, true, nullptr);
    }
    // Completes the step with or without tokens; a missing token shows only in the alert logged
    // above.
    syncStepDidComplete();
}

void SyncOperationGoogle::syncOperationWillComplete()
{
    if (!m_reauthorizeAndTryAgain)
        return;
    // Another operation of this account would only be refused again: ask once that has run.
    const QString uri = keychainItemName();
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    const SyncOperation* self = this;
    platform::dispatch::mainQueue().async([weak, uri, self] {
        auto op = std::static_pointer_cast<SyncOperationGoogle>(weak.lock());
        // Both tests run later, on the main queue: if the operation is gone by then, nothing is
        // asked. `self` serves only for comparison, while `op` keeps the object alive.
        if (!op || otherOperationOfAccountWaits(uri, self))
            return;
        SignInRequest request;
        {
            std::lock_guard g(g_checkMutex);
            request = g_signInRequest;
        }
        if (request)
            request(uri);
        else
            op->showGoogleOAuth();
    });
}
