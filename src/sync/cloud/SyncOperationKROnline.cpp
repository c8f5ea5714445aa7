/*
 * Runs an account's sync with the KROnline service as a chain of steps, along with the single
 * calls an account pane makes. registerEngine installs a factory; the static methods build an
 * operation through it, set its fields and hand it to its queue. A step sends with sendRequest,
 * and handleCompletion deals with time-outs, busy answers and refused sessions before the step's
 * completion sees the answer and ends the step with syncStepDidComplete. authenticate has to come
 * before startSession, whose request carries the user ID, and the session ID then goes into later
 * requests. The two alert hooks are shared by all operations.
 */
#include "sync/cloud/SyncOperationKROnline.h"
#include "platform/StaticInit.h"

#include "sync/cloud/KROnlineFetchSteps.h"

#include "common/collections/CollectionHelpers.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/strings/StringHelpers.h"
#include "common/host/HostServices.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/http/RetryAfter.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/scheduler/ApplicationSyncController.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <openssl/evp.h>

#include <cmath>

using platform::http::HttpClient;
using platform::http::HttpError;
using platform::http::Request;
using platform::http::Response;
using platform::http::RetryAfter;
namespace dispatch = platform::dispatch;
using namespace HalvardNSStringAdditions;

namespace {

const QString kClassName = QStringLiteral("SyncOperationKROnline");
const QString kBuiltInAPIKey = QStringLiteral("3e3a254af88bd45a76e633c419b21bab");
// Key in the step's dictionary, set by endSession before it sends anything. handleCompletion looks
// for it so that a session refused while it is being ended is not started again.
const QString kEndSessionMark = QStringLiteral("endSession");
// Used twice: as the key in the account snapshot and as the attribute initServerDateStates writes
// on the stored account.
const QString kServerDateStatesKey = QStringLiteral("serverDateStates");
const QString kSyncAttachmentsViaWifiOnly = QStringLiteral("syncAttachmentsViaWifiOnly");
// Query keys and body fields that never reach a log.
const QStringList kRedactedKeys = {QStringLiteral("email"), QStringLiteral("phash"), QStringLiteral("password"),
                                   QStringLiteral("user"), QStringLiteral("sessionID"), QStringLiteral("apiKey")};
// handleErrorResponse searches for this text inside the service's message, so it must stay exactly
// as the service words it and must not be localized.
const QString kNoJSONMessage = QStringLiteral("No JSON object could be decoded");

// The deletion dates a first sync takes from the session record.
const QStringList kDeletionDateKeys = {
    QStringLiteral("lastCalendarDelete"),      QStringLiteral("lastContextDelete"),       QStringLiteral("lastBeaconDelete"),
    QStringLiteral("lastTagDelete"),           QStringLiteral("lastSmartGroupDelete"),    QStringLiteral("lastFolderDelete"),
    QStringLiteral("lastTaskDelete"),          QStringLiteral("lastEventDelete"),         QStringLiteral("lastNoteDelete"),
    QStringLiteral("lastVoiceNoteDelete"),     QStringLiteral("lastTaskTemplateDelete"),  QStringLiteral("lastEventTemplateDelete"),
    QStringLiteral("lastExceptionDelete"),     QStringLiteral("lastAlarmDelete"),         QStringLiteral("lastAttendeeDelete"),
    QStringLiteral("lastDelegateDelete"),      QStringLiteral("lastLocationDelete"),      QStringLiteral("lastAttachmentDelete"),
};

// Hooks are set and read on different threads. Readers copy the hook under this lock and call the
// copy after letting go, so a hook may itself call a setter without a deadlock.
std::mutex g_hooksMutex;
SyncOperationKROnline::SignInAlert g_signInAlert;   // guarded by g_hooksMutex
SyncOperationKROnline::UserNotifier g_userNotifier; // guarded by g_hooksMutex

QString tr(const QString& key) { return platform::strings::localizedString(key); }
// "KRO Server Error" takes the message as its one argument.
QString serverErrorText(const QString& message) { return SyncOperation::localizedFormat(QStringLiteral("KRO Server Error"), message); }

// The service reports a failure as a JSON object under "error", as in {"error": {"id": 5, "msg":
// "text"}}. An answer that is null, is a list, or holds something other than an object under that
// key gives an empty map, which the callers read as no service error.
QVariantMap errorObject(const QVariant& answer)
{
    return answer.typeId() == QMetaType::QVariantMap ? answer.toMap().value(QStringLiteral("error")).toMap() : QVariantMap();
}

// An empty stored value counts as unset, so clearing the setting brings back the fallback instead
// of giving an empty base URL or key.
QString settingText(const QString& key, const QString& fallback)
{
    const QString v = KRDefaultKeys::sharedGroupDefaults().objectForKey(key).toString();
    return v.isEmpty() ? fallback : v;
}

} // namespace

// ---- Registration and set-up ----

void SyncOperationKROnline::registerEngine(SyncEngineQueue queue)
{
    // Defaults live in memory only: the settings file never receives the built-in key.
    KRDefaultKeys::sharedGroupDefaults().registerDefaults({{KROnlineAPIKeyKey, kBuiltInAPIKey}, {KROnlineBaseURLKey, kKROnlineDefaultBaseURL}});
    // The factory keeps the queue and gives each new operation a copy, since enqueue refuses an
    // operation without one. setUpEngine runs here, on a finished object, and must come before any
    // step because it starts the HTTP client that send uses without a null check.
    SyncOperation::registerEngine(kAccountEntity, [queue = std::move(queue)](const std::shared_ptr<KRSyncAccount>& account, const QString& type) {
        auto op = SyncOperation::make<SyncOperationKROnline>(account, type);
        op->m_queue = queue;
        op->setUpEngine();
        return std::shared_ptr<SyncOperation>(op);
    });
}

void SyncOperationKROnline::setSignInAlert(SignInAlert alert)
{
    // An empty function is allowed and takes the hook away: handleErrorResponse then shows the
    // account's own login instead.
    std::lock_guard g(g_hooksMutex);
    g_signInAlert = std::move(alert);
}

void SyncOperationKROnline::setUserNotifier(UserNotifier notifier)
{
    // With an empty function alertUserIfAllDataNotSynced goes back to posting a notification
    // through the platform's notification center.
    std::lock_guard g(g_hooksMutex);
    g_userNotifier = std::move(notifier);
}

SyncOperationKROnline::SyncOperationKROnline() : m_transformer(this) {}

SyncOperationKROnline::~SyncOperationKROnline() = default;

void SyncOperationKROnline::setAccountSpecificDataForAccount(const std::shared_ptr<KRSyncAccount>& account, QVariantMap& snapshot)
{
    // The date states are kept twice, in the member that the steps read and change and in the
    // snapshot. Without an account the states are empty and the Wi-Fi flag is false, so
    // attachments are not held back.
    m_serverDateStates = account ? account->serverDateStates() : QVariantMap();
    snapshot.insert(kServerDateStatesKey, m_serverDateStates);
    snapshot.insert(kSyncAttachmentsViaWifiOnly, account ? account->valueForKey(kSyncAttachmentsViaWifiOnly).toBool() : false);
}

void SyncOperationKROnline::setUpEngine()
{
    // 1. The client on a thread of its own, so requests run whatever the caller's thread does.
    m_baseUrl = QUrl(settingText(KROnlineBaseURLKey, kKROnlineDefaultBaseURL));
    m_requests.start(QStringLiteral("KROnline HTTP"), [](HttpClient& client) {
        client.setTimeoutSeconds(kResourceTimeoutSeconds);
        client.setRedactedKeys(kRedactedKeys);
    });

    // 2. Transient failures that a successful run clears.
    for (qint64 code : {qint64(platform::http::URLErrorCancelled), qint64(KROErrorMissingRecord), qint64(19), qint64(KROErrorSignInRefused),
                        qint64(KROErrorSessionActive), qint64(KROErrorSessionInvalid), qint64(KROErrorSessionExpired),
                        qint64(platform::http::URLErrorCannotFindHost)})
        addSyncErrorToClearOnSuccessfulSync(code);

    // 3.-4. Attachments stay off a connection other than Wi-Fi when the account asks so.
    m_alertPresentationStyle = KRSyncAlertRow;
    // Attachments are on unless two things hold together: the account asks for Wi-Fi only and the
    // device is not on Wi-Fi now. The test is made once, at set-up, so a connection that changes
    // during the run does not change the flag here.
    m_shouldSyncAttachments = true;
    if (syncAccountDictionary().value(kSyncAttachmentsViaWifiOnly).toBool() && !ApplicationSyncController::shared()->isConnectedViaWifi())
        m_shouldSyncAttachments = false;
    log(QStringLiteral("init"), QStringLiteral("Syncing Attachments: %1").arg(m_shouldSyncAttachments ? QStringLiteral("YES") : QStringLiteral("NO")));
}

// ---- Step tables ----

void SyncOperationKROnline::addStep(std::vector<SyncStep>& steps, const QString& name, void (SyncOperationKROnline::*method)(), int timeout,
                                    bool isFinal)
{
    // The step functions capture the plain pointer, so a step must not be run after the operation
    // is gone. With a null method the step gets completeNotBuiltStep in its place, which keeps the
    // step in the table under its name.
    SyncOperationKROnline* self = this;
    steps.push_back(makeStep(name, method ? std::function<void()>([self, method] { (self->*method)(); })
                                          : std::function<void()>([self, name] { self->completeNotBuiltStep(name); }),
                             timeout, isFinal));
}

void SyncOperationKROnline::completeNotBuiltStep(const QString& name)
{
    // Completing at once is what lets the run go on to the next step; a step that only logged
    // would hold the run until its time-out.
    log(name, QStringLiteral("Nothing to do"));
    syncStepDidComplete();
}

SyncOperation::StepTable SyncOperationKROnline::defineSyncSteps()
{
    using S = SyncOperationKROnline;
    constexpr int kFileTimeout = 600;
    StepTable table;
    auto resetPending = [this](std::vector<SyncStep>& steps) {
        steps.push_back(makeStep(QStringLiteral("resetPendingObjects"), [this] { resetPendingObjects(); }));
    };

    // The order carries dependencies. authenticate supplies the user ID for startSession, which
    // supplies the session ID and clock difference. Objects are fetched before local ones are
    // sent, and upload URLs are requested before files are uploaded. fullSyncCompletion stands
    // after all transfers because it records the date that startSession later uses to tell a first
    // sync from a repeated one.
    std::vector<SyncStep> full;
    resetPending(full);
    addStep(full, QStringLiteral("authenticate"), &S::authenticate);
    addStep(full, QStringLiteral("startSession"), &S::startSession);
    addStep(full, QStringLiteral("fetchObjectsFromKRO"), &S::fetchObjectsFromKRO);
    addStep(full, QStringLiteral("sendObjectsToKRO"), &S::sendObjectsToKRO);
    addStep(full, QStringLiteral("sendDeletedObjectsToKRO"), &S::sendDeletedObjectsToKRO);
    addStep(full, QStringLiteral("prefetchUnresolvedAttachments"), &S::prefetchUnresolvedAttachments);
    addStep(full, QStringLiteral("buildContactUIDRecordIDCache"), &S::buildContactUIDRecordIDCache);
    addStep(full, QStringLiteral("matchFetchedAttachmentsToExistingContacts"), &S::matchFetchedAttachmentsToExistingContacts);
    addStep(full, QStringLiteral("fetchContactsFromKRO"), &S::fetchContactsFromKRO);
    addStep(full, QStringLiteral("fetchBinaryFilesFromKRO"), &S::fetchBinaryFilesFromKRO, kFileTimeout);
    addStep(full, QStringLiteral("prefetchAttachmentsToSend"), &S::prefetchAttachmentsToSend);
    addStep(full, QStringLiteral("sendContactsToKRO"), &S::sendContactsToKRO);
    addStep(full, QStringLiteral("requestUploadURLs"), &S::requestUploadURLs);
    addStep(full, QStringLiteral("uploadBinaryFilesToKRO"), &S::uploadBinaryFilesToKRO, kFileTimeout);
    addStep(full, QStringLiteral("sendAttachmentsToKRO"), &S::sendAttachmentsToKRO);
    addStep(full, QStringLiteral("fetchPreferencesFromKRO"), &S::fetchPreferencesFromKRO);
    addStep(full, QStringLiteral("sendPreferencesToKRO"), &S::sendPreferencesToKRO);
    addStep(full, QStringLiteral("updateLocalPreferences"), &S::updateLocalPreferences);
    addStep(full, QStringLiteral("deleteBadObjects"), &S::deleteBadObjects);
    // The 0 is the time-out argument, given only to reach isFinal behind it. endSession and the
    // closing alert are marked final; fullSyncCompletion between them is not, as it stores the
    // date of a completed full sync.
    addStep(full, QStringLiteral("endSession"), &S::endSession, 0, true);
    addStep(full, QStringLiteral("fullSyncCompletion"), &S::fullSyncCompletion);
    addStep(full, QStringLiteral("alertUserIfAllDataNotSynced"), &S::alertUserIfAllDataNotSynced, 0, true);
    table[kSyncTypeFullTwoWay] = full;

    // Sends only: there are no fetch or preference steps and no fullSyncCompletion, so an upload
    // leaves the last full sync date alone. It still needs the sign-in and a session, since the
    // session request is built from the user's ID.
    std::vector<SyncStep> upload;
    resetPending(upload);
    addStep(upload, QStringLiteral("authenticate"), &S::authenticate);
    addStep(upload, QStringLiteral("startSession"), &S::startSession);
    addStep(upload, QStringLiteral("sendObjectsToKRO"), &S::sendObjectsToKRO);
    addStep(upload, QStringLiteral("sendDeletedObjectsToKRO"), &S::sendDeletedObjectsToKRO);
    addStep(upload, QStringLiteral("prefetchAttachmentsToSend"), &S::prefetchAttachmentsToSend);
    addStep(upload, QStringLiteral("sendContactsToKRO"), &S::sendContactsToKRO);
    addStep(upload, QStringLiteral("requestUploadURLs"), &S::requestUploadURLs);
    addStep(upload, QStringLiteral("uploadBinaryFilesToKRO"), &S::uploadBinaryFilesToKRO);
    addStep(upload, QStringLiteral("sendAttachmentsToKRO"), &S::sendAttachmentsToKRO);
    addStep(upload, QStringLiteral("endSession"), &S::endSession, 0, true);
    addStep(upload, QStringLiteral("alertUserIfAllDataNotSynced"), &S::alertUserIfAllDataNotSynced, 0, true);
    table[kSyncTypeUploadOnly] = upload;

    // The short runs hold just what their request needs. Creating a user cannot sign in first.
    // Statistics and Taskmail put the e-mail and digest in their own query, so they need no
    // earlier step. A reset sends both the user ID and the session ID and therefore runs
    // authenticate and startSession before it.
    std::vector<SyncStep> verify, create, statistics, taskmail, reset;
    addStep(verify, QStringLiteral("authenticate"), &S::authenticate);
    addStep(create, QStringLiteral("createNewUser"), &S::createNewUser);
    addStep(statistics, QStringLiteral("fetchDataStatisticsFromKRO"), &S::fetchDataStatisticsFromKRO);
    addStep(taskmail, QStringLiteral("fetchTaskmailFromKRO"), &S::fetchTaskmailFromKRO);
    addStep(reset, QStringLiteral("authenticate"), &S::authenticate);
    addStep(reset, QStringLiteral("startSession"), &S::startSession);
    addStep(reset, QStringLiteral("resetKROServer"), &S::resetKROServer);
    table[kSyncTypeVerifyUser] = verify;
    table[kSyncTypeCreateNewUser] = create;
    table[kSyncTypeDataStatistics] = statistics;
    table[kSyncTypeFetchTaskmail] = taskmail;
    table[kSyncTypeResetServer] = reset;
    return table;
}

// ---- Account pane operations ----

std::shared_ptr<SyncOperationKROnline> SyncOperationKROnline::makeForAccount(const std::shared_ptr<KRSyncAccount>& account, const QString& type,
                                                                             CompletionBlock completion)
{
    // The cast gives null when the created operation is of another class or none was created. The
    // callers test for that before they set fields, and enqueue passes the null on.
    return std::dynamic_pointer_cast<SyncOperationKROnline>(SyncOperation::createSyncOperationWithAccount(account, type, std::move(completion)));
}

std::shared_ptr<SyncOperationKROnline> SyncOperationKROnline::enqueue(const std::shared_ptr<SyncOperationKROnline>& op)
{
    // Null tells the caller that nothing was queued, in which case the operation does not run.
    // Callers set every field before this call, because the queue may start the operation as soon
    // as it has it.
    if (!op || !op->m_queue)
        return nullptr;
    op->m_queue(op);
    return op;
}

std::shared_ptr<SyncOperationKROnline> SyncOperationKROnline::retryCloudSyncForAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    return enqueue(std::dynamic_pointer_cast<SyncOperationKROnline>(SyncOperation::createSyncOperationWithAccount(account, {}, kSyncTypeFullTwoWay)));
}

std::shared_ptr<SyncOperationKROnline> SyncOperationKROnline::verifyUserWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                                    bool userInteractive, CompletionBlock completion)
{
    auto op = makeForAccount(account, kSyncTypeVerifyUser, std::move(completion));
    // Only a check the user asked for raises a notification. Otherwise the style stays
    // KRSyncAlertRow, as setUpEngine left it.
    if (op && userInteractive)
        op->m_alertPresentationStyle = KRSyncAlertNotification;
    return enqueue(op);
}

std::shared_ptr<SyncOperationKROnline> SyncOperationKROnline::createNewUserWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                                       const QVariantMap& newUser, CompletionBlock completion)
{
    auto op = makeForAccount(account, kSyncTypeCreateNewUser, std::move(completion));
    if (op) {
        // The createNewUser step reads this map and stops without a request when it is empty, so
        // it has to be in place before the operation is queued.
        op->m_createNewUserDict = newUser;
        op->m_alertPresentationStyle = KRSyncAlertNotification;
    }
    return enqueue(op);
}

std::shared_ptr<SyncOperationKROnline> SyncOperationKROnline::dataStatisticsWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                                        CompletionBlock completion)
{
    auto op = makeForAccount(account, kSyncTypeDataStatistics, std::move(completion));
    if (op)
        op->m_alertPresentationStyle = KRSyncAlertNotification;
    return enqueue(op);
}

std::shared_ptr<SyncOperationKROnline> SyncOperationKROnline::fetchTaskMailWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                                       bool generateNew, bool userInteractive,
                                                                                       CompletionBlock completion)
{
    auto op = makeForAccount(account, kSyncTypeFetchTaskmail, std::move(completion));
    if (op) {
        // Picks between yes and no for generateNew in the step's query. Unlike the alert style
        // below, it is set whether or not the user started the call.
        op->m_generateNewTaskmail = generateNew;
        if (userInteractive)
            op->m_alertPresentationStyle = KRSyncAlertNotification;
    }
    return enqueue(op);
}

std::shared_ptr<SyncOperationKROnline> SyncOperationKROnline::resetServerWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                                     CompletionBlock completion)
{
    auto op = makeForAccount(account, kSyncTypeResetServer, std::move(completion));
    if (op)
        op->m_alertPresentationStyle = KRSyncAlertNotification;
    return enqueue(op);
}

// ---- Logging ----

void SyncOperationKROnline::log(const QString& method, const QString& text) const
{
    conditionalLog(QStringLiteral("[%1 %2]  %3").arg(kClassName, method, text));
}

void SyncOperationKROnline::logError(const QString& method, const QString& text) const
{
    // Only secrets registered with KRLogging can be taken out of the text. That is why the steps
    // register the digest, the e-mail and the session ID as soon as they have them, before the
    // request that could put them in a log line.
    KR_LOG_ERROR(KRLogging::withoutSecrets(QStringLiteral("[%1 %2]  %3").arg(kClassName, method, text)));
}

// The client exists only once setUpEngine has started it; before that the log is an empty list.
QStringList SyncOperationKROnline::requestLog() const { return m_requests.client() ? m_requests.client()->requestLog() : QStringList(); }

// ---- Requests ----

QString SyncOperationKROnline::encodeQuery(const QString& value) { return encodeQueryString(value); }

QString SyncOperationKROnline::passwordDigest(const QString& password)
{
    // The service takes the MD5 of the password's UTF-8 bytes as lower-case hex, so the result has
    // 32 characters, all of which may stand in a query without escaping. An empty password also
    // gives 32 characters, so callers that need a password must test the password and not the
    // digest. An empty string comes back only when the digest could not be computed.
    const QByteArray bytes = password.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QUrl SyncOperationKROnline::requestUrl(const QString& pathAndQuery) const
{
    QString base = m_baseUrl.toString();
    while (base.endsWith(u'/'))
        base.chop(1);
    // Escaped as a whole: characters a URL may not carry are escaped; the query's own
    // separators and the values' escapes stay.
    return QUrl(base + u'/' + pathAndQuery, QUrl::TolerantMode);
}

bool SyncOperationKROnline::isURLRequestTimeoutError(const HttpError& error)
{
    // A time-out shows up here as a cancelled transfer, since requestTimedOut ends one by
    // cancelling it. The domain is compared too, because the same number in another domain, such
    // as an HTTP status or a service error ID, means something else.
    return error.domain == platform::http::kURLErrorDomain && error.code == platform::http::URLErrorCancelled;
}

QString SyncOperationKROnline::errorMessageFromFailedRequestError(const HttpError& error)
{
    if (error.code == platform::http::URLErrorCancelled)
        return tr(QStringLiteral("Request Timeout Error Message"));
    // An error without text is shown by its domain and code, so the user's message is never left
    // blank after the "KRO Server Error" wording.
    QString description = error.message;
    if (description.isEmpty())
        description = QStringLiteral("{domain = %1; code = %2}").arg(error.domain).arg(error.code);
    return serverErrorText(description);
}

void SyncOperationKROnline::sendRequest(const QString& pathAndQuery, const QByteArray& method, const QByteArray& body, RequestCompletion completion)
{
    // The request is shared because it outlives this call: the same object is sent again after a
    // time-out, a busy answer or a session restart, and carries its counters and completion along.
    auto request = std::make_shared<PendingRequest>();
    request->pathAndQuery = pathAndQuery;
    request->method = method;
    request->body = body;
    request->completion = std::move(completion);
    // Set once and left alone by the resends, so the waits for a busy service are all measured
    // from the first try and cannot add up beyond the step's time.
    request->firstSent = platform::Clock::now();
    // The step's watchdog stops the request in flight and drops its late answer.
    setStepCancelHandler(m_requests.stepCancelHandler(weak_from_this()));
    send(request);
}

void SyncOperationKROnline::send(const std::shared_ptr<PendingRequest>& request)
{
    // An absolute URL wins over the path and is used as it stands, without the base URL.
    const QUrl url = request->absoluteUrl.isEmpty() ? requestUrl(request->pathAndQuery) : request->absoluteUrl;
    Request r;
    r.method = request->method;
    r.url = url;
    r.headers = {{"Content-Type", request->contentType.isEmpty() ? QByteArray("application/json") : request->contentType}, {"charset", "utf-8"}};
    if (!request->body.isEmpty())
        r.body = request->body;
    log(QStringLiteral("sendRequest:usingMethod:withBody:completionBlock:"),
        QStringLiteral("Request: %1: %2  %3")
            .arg(QString::fromLatin1(request->method), m_requests.client()->redactedUrl(url), QStringLiteral("{Content-Type = application/json; charset = utf-8}")));
    // The body is logged only for the default JSON type, where the client can redact fields by
    // key. A request with a content type of its own has its body kept out of the log.
    if (!request->body.isEmpty() && request->contentType.isEmpty())
        log(QStringLiteral("sendRequest:usingMethod:withBody:completionBlock:"),
            QStringLiteral("HTTP Body: %1").arg(m_requests.client()->redactedBody(request->body, "application/json")));

    // The answer runs while the frame's operation, and so `this`, is held.
    m_requests.send(weak_from_this(), request, r, request->timeoutSeconds,
                    [this, request](const Response& response) { handleCompletion(request, response); });
}

void SyncOperationKROnline::requestTimedOut() { m_requests.cancelTransfer(); }

// Takes one answer through fixed stages: still wanted, timed out, busy, decoded, HTTP status,
// session. A stage either sends again and returns or leaves its result in error. The later stages
// are skipped once error is set, so the completion gets the first failure found. For one try the
// completion runs at most once, and not at all when the watchdog has cut the request off.
void SyncOperationKROnline::handleCompletion(const std::shared_ptr<PendingRequest>& request, const Response& response)
{
    const QString where = QStringLiteral("sendRequest:usingMethod:withBody:completionBlock:");
    std::lock_guard g(m_requests.mutex());
    log(where, QStringLiteral("Response: %1, with data: %2")
                   .arg(response.status)
                   .arg(m_requests.client()->redactedBody(response.body, response.mediaType())));

    // An answer for a request that is no longer in flight (cut off by the step's watchdog).
    if (!m_requests.finish(request))
        return;

    // A copy, since the stages below put their own errors in it while the completion still gets
    // the response as it came.
    HttpError error = response.error;
    if (isURLRequestTimeoutError(error)) {
        // The comparison includes the limit: were it 3, counts 1, 2 and 3 would send again and
        // count 4 would give up. A request with resendOnTimeout off gives up on the first
        // time-out. Giving up falls through with error still set, so the completion reports the
        // time-out.
        const qint64 resends = m_requests.countResend();
        if (resends <= kMaxRequestResends && request->resendOnTimeout) {
            logError(where, QStringLiteral("Timeout #%1, retrying...").arg(resends));
            // A resend gets the step's whole time-out, so the step ends with this request's text.
            restartStepWatchdog();
            send(request);
            return;
        }
        logError(where, QStringLiteral("The request has timed out, aborting."));
    }

    QVariant answer;
    if (!error) {
        // A busy service: wait out its Retry-After while the step's time allows.
        if (RetryAfter::isBusyStatus(response.status)) {
            // What is left of the step's time since the first try. With a time-out of 300 seconds
            // and 40 gone, 260 are left, and waitBeforeResend decides from that and from the
            // earlier waits whether another wait fits.
            const double secondsLeft = kDefaultSyncStepTimeout - (platform::Clock::now() - request->firstSent);
            const auto wait = RetryAfter::waitBeforeResend(response.status, response.retryAfterSeconds, request->busyWaits, secondsLeft);
            if (wait) {
                ++request->busyWaits;
                m_requests.resendAfter(weak_from_this(), request, double(*wait), [this, request] { send(request); });
                return;
            }
            // Reached when no further wait is granted. The run is told that the service is busy,
            // and the error set here keeps the busy page's body from being decoded as data.
            noteServiceBusy(response.retryAfterSeconds);
            error = RetryAfter::giveUpError(response.status, response.retryAfterSeconds, secondsLeft);
        }
    }
    // An empty body is no error here and leaves the answer null; the step decides whether it
    // needed data. Requests with rawAnswer get their bytes through the response, and their answer
    // stays null too.
    if (!error && !response.body.isEmpty() && !request->rawAnswer) {
        HttpError decodeError;
        const QJsonDocument doc = response.json(&decodeError);
        if (decodeError)
            error = decodeError;
        else
            answer = doc.toVariant();
    }
    // A failing status with the service's own error object is left without an error, so that
    // handleErrorResponse can show the service's message. A 404 with an empty body has no such
    // object and becomes "HTTP status 404". A body that could not be decoded keeps its decoding
    // error.
    if (!error && response.status >= 400 && errorObject(answer).isEmpty())
        error = HttpError{QStringLiteral("net.halvard.HTTPStatus"), response.status, QStringLiteral("HTTP status %1").arg(response.status), {}};

    const QVariantMap serviceError = errorObject(answer);
    const int id = serviceError.value(QStringLiteral("id")).toInt();
    if (!error && !serviceError.isEmpty() && (id == KROErrorSessionInvalid || id == KROErrorSessionExpired)) {
        // The session is already gone, which is what the step wanted. The answer goes on to
        // endSession's completion, which does not look at it.
        if (stepDictionary().contains(kEndSessionMark)) {
            log(where, QStringLiteral("Ignoring invalid or timed out session. because we're ending the session"));
        } else if (request->sessionRestarts < kMaxSessionRestarts) {
            ++request->sessionRestarts;
            // The refused ID is saved before the session record is cleared, because
            // restartSessionForRequest needs it to find and replace the ID in the waiting request.
            // Clearing the record also means that endSession has nothing to end should the restart
            // fail.
            request->sessionID = m_sessionStartResponse.value(QStringLiteral("sessionID")).toString();
            m_sessionStartResponse.clear();
            restartSessionForRequest(request);
            return;
        } else {
            // A service that refuses every new session would otherwise restart for ever.
            logError(where, QStringLiteral("Too many session restarts (%1), giving up").arg(request->sessionRestarts));
            error = HttpError{KROSyncErrorDomain, id, tr(QStringLiteral("Too Many Session Restarts Error")), {}};
            // The refused answer is dropped, so the completion sees one failure, the restart
            // error, and not a service error as well.
            answer = QVariant();
        }
    }
    // Has to come before the completion, which may send a request itself, as the one for a session
    // restart does. That request then starts with its own count of time-outs.
    m_requests.resetResends();
    request->completion(response, answer, error);
}

QString SyncOperationKROnline::sessionRequestPath(const QString& deviceName) const
{
    // The device name must come already encoded; the other values are encoded here. They all go
    // into one arg call, which fills the places in a single pass. In chained calls an escape such
    // as %20 in an earlier value could be taken for a place marker by the next.
    return QStringLiteral("session/start?userID=%1&apiKey=%2&deviceID=%3&ver=%4")
        .arg(encodeQuery(m_userAuthResponse.value(QStringLiteral("id")).toString()),
             encodeQuery(settingText(KROnlineAPIKeyKey, kBuiltInAPIKey)), deviceName, encodeQuery(kAPIVersion));
}

void SyncOperationKROnline::keepSession(const QVariantMap& session)
{
    // The one place where a new session takes effect, for startSession and for a restart alike.
    // The record, the log secret and the query prefix for fetches must change together, or fetches
    // would go on using the old ID.
    m_sessionStartResponse = session;
    const QString sessionID = session.value(QStringLiteral("sessionID")).toString();
    if (!sessionID.isEmpty())
        KRLogging::registerSecret(sessionID);
    m_standardFetchURLParms = QStringLiteral("?sessionID=%1&bucketSize=%2").arg(encodeQuery(sessionID)).arg(kFetchBucketSize);
}

void SyncOperationKROnline::restartSessionForRequest(const std::shared_ptr<PendingRequest>& request)
{
    log(QStringLiteral("restartSessionForRequest:usingMethod:withBody:completionBlock:"), QStringLiteral("Restarting session"));
    QString device = host::deviceName();
    device.remove(QRegularExpression(QStringLiteral("\\s")));
    // Taken from the request and not from m_sessionStartResponse, which the caller has cleared by
    // now.
    const QString oldID = request->sessionID;
    auto restart = std::make_shared<PendingRequest>();
    restart->pathAndQuery = sessionRequestPath(encodeQuery(device));
    restart->method = "GET";
    restart->firstSent = platform::Clock::now();
    // With its counter at the limit, a session error on this request goes straight to the give-up
    // branch of handleCompletion instead of asking for yet another session.
    restart->sessionRestarts = kMaxSessionRestarts; // the restart itself never restarts
    // The waiting request's completion is still owed a call. On success it comes through the
    // resend; on failure it is called below with the restart's answer and error, so the step ends
    // instead of waiting for its time-out.
    restart->completion = [this, request, oldID](const Response& response, const QVariant& answer, const HttpError& error) {
        const QVariantMap session = answer.toMap().value(QStringLiteral("session")).toMap();
        if (!error && errorObject(answer).isEmpty() && !session.isEmpty()) {
            keepSession(session);
            // The resent request carries the new session, not the one the service refused.
            const QString newID = session.value(QStringLiteral("sessionID")).toString();
            if (!oldID.isEmpty() && oldID != newID) {
                request->pathAndQuery.replace(QStringLiteral("sessionID=") + encodeQuery(oldID), QStringLiteral("sessionID=") + encodeQuery(newID));
                // Builds the ID as JSON writes it, quotes and escapes included: for abc the array
                // text is ["abc"], and cutting one character from each end leaves "abc" in its
                // quotes. Replacing the quoted form changes only whole strings, not a longer value
                // that happens to contain the ID.
                const QByteArray quotedOld = QJsonDocument(QJsonArray{oldID}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
                const QByteArray quotedNew = QJsonDocument(QJsonArray{newID}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
                request->body.replace(quotedOld, quotedNew);
            }
            send(request);
            return;
        }
        logSyncAlert(tr(QStringLiteral("Failed Starting Sync Session")), tr(QStringLiteral("Too Many Session Restarts Error")), nullptr);
        request->completion(response, answer, error);
    };
    send(restart);
}

// True means the answer held a service error and has been reported, so the caller must not report
// it again or use the answer as data. It does not end the step; the caller still calls
// syncStepDidComplete.
bool SyncOperationKROnline::handleErrorResponse(const QVariant& answer, const QString& title, bool terminal)
{
    const QVariantMap error = errorObject(answer);
    if (error.isEmpty())
        return false;
    const qint64 id = KROnlineObjectTransformer::jsonToInt(error.value(QStringLiteral("id")), 0);
    const QString msg = error.value(QStringLiteral("msg")).toString();
    unsigned options = unsigned(m_alertPresentationStyle);
    qint64 code = id;
    QString text;
    // Tested before the ID, so this message is treated as an internal server error and kept from
    // the user whatever ID came with it.
    if (msg.contains(kNoJSONMessage)) {
        code = KROErrorServerInternal;
        options = KRSyncAlertNone;
    } else if (id == KROErrorInternal) {
        code = KROErrorServerInternal;
    } else if (id == KROErrorSignInRefused) {
        // Only a real sync asks the user to sign in again; for a pane operation the message alone
        // is enough. The prompt runs on the main queue and holds just a weak reference, so it is
        // dropped if the operation has ended by then.
        if (syncOperationPerformsActualSync()) {
            std::weak_ptr<SyncOperation> weak = weak_from_this();
            dispatch::mainQueue().async([weak] {
                auto self = std::static_pointer_cast<SyncOperationKROnline>(weak.lock());
                if (!self)
                    return;
                SignInAlert alert;
                {
                    std::lock_guard g(g_hooksMutex);
                    alert = g_signInAlert;
                }
                if (alert)
                    alert(*self);
                else
                    self->showLoginForAccount();
            });
        }
    } else if (id == KROErrorUserExists) {
        text = tr(QStringLiteral("User Already Exists Error Message"));
    } else if (id == KROErrorSessionActive) {
        text = tr(QStringLiteral("Session Already Active Message"));
        options = KRSyncAlertNone;
    }
    // The service's own message is shown unless a branch above chose a localized text. The code
    // may differ from the service's ID, since internal errors are all logged as
    // KROErrorServerInternal.
    logSyncAlert(title, serverErrorText(text.isEmpty() ? msg : text), KROSyncErrorDomain, code, terminal, options, nullptr);
    return true;
}

// ---- Sign-in and sessions ----

void SyncOperationKROnline::authenticate()
{
    const QString where = QStringLiteral("authenticate");
    log(where, QStringLiteral("Starting"));

    // The travel calendar always syncs with the service.
    performBlockAndWait([this](KRCalCalendarStore* store) {
        // Both objects are looked up in the store of this block. The accounts are compared by
        // object ID and not by pointer, because the same account may be held as different objects.
        // When the account is already listed, the block returns without a save.
        auto account = syncAccountWithStore(store);
        auto travel = KRCalCalendar::KRBuiltInTravelCalendarUsingStore(store);
        if (!account || !travel)
            return;
        const auto accounts = travel->syncAccounts();
        const bool synced = std::any_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a && a->objectID() == account->objectID(); });
        if (synced)
            return;
        KRSyncAccountSetup::addCalendar(*account, travel);
        account->addSyncInfoForCalendarsAndTheirChildren({travel}, true);
        // A failed save is only logged; signing in does not depend on the travel calendar and goes
        // on.
        if (store->saveChanges().isError())
            logError(QStringLiteral("authenticate"), QStringLiteral("Could not save the travel calendar's sync records"));
    });

    // The user record stays with the operation, so a further pass through this step needs no
    // request. The travel calendar is checked before this, with or without a kept record.
    if (!m_userAuthResponse.isEmpty()) {
        log(where, QStringLiteral("Using previously cached response"));
        syncStepDidComplete();
        return;
    }
    const QVariantMap snapshot = syncAccountDictionary();
    const QString email = stringByTrimming(snapshot.value(QStringLiteral("username")).toString());
    // The e-mail is trimmed but the password is not, since spaces can belong to a password. The
    // digest goes into the query unencoded because it is only hex digits.
    const QString phash = passwordDigest(snapshot.value(QStringLiteral("password")).toString());
    KRLogging::registerSecret(phash);
    if (!email.isEmpty())
        KRLogging::registerSecret(email);
    const QString title = tr(QStringLiteral("Failed User Authorization"));
    sendRequest(QStringLiteral("users/auth?email=%1&phash=%2").arg(encodeQuery(email), phash), "GET", {},
                [this, title, where](const Response&, const QVariant& answer, const HttpError& error) {
                    if (error) {
                        logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true,
                                     unsigned(m_alertPresentationStyle), nullptr);
                    } else if (!handleErrorResponse(answer, title)) {
                        // An answer without an error must still hold a user record. An empty one
                        // is reported as an invalid response, since startSession would otherwise
                        // send an empty user ID.
                        const QVariantMap user = answer.toMap().value(QStringLiteral("user")).toMap();
                        if (!user.isEmpty()) {
                            m_userAuthResponse = user;
                            setResult(kKROResultUserAuthResponse, user);
                        } else {
                            logSyncAlert(title, tr(QStringLiteral("KRO Invalid Response")), KROSyncErrorDomain, KROErrorMissingRecord, true,
                                         unsigned(m_alertPresentationStyle), nullptr);
                        }
                    }
                    syncStepDidComplete();
                });
}

void SyncOperationKROnline::startSession()
{
    const QString where = QStringLiteral("startSession");
    log(where, QStringLiteral("Starting"));
    const QString title = tr(QStringLiteral("Failed Starting Sync Session"));
    sendRequest(sessionRequestPath(encodeQuery(host::deviceName())), "GET", {},
                [this, title, where](const Response&, const QVariant& answer, const HttpError& error) {
                    if (error) {
                        logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true, nullptr);
                        syncStepDidComplete();
                        return;
                    }
                    if (handleErrorResponse(answer, title)) {
                        syncStepDidComplete();
                        return;
                    }
                    const QVariantMap session = answer.toMap().value(QStringLiteral("session")).toMap();
                    // Stored before the check, so an answer without a session also clears any
                    // earlier one, and endSession then finds nothing to end.
                    m_sessionStartResponse = session;
                    if (session.isEmpty()) {
                        logSyncAlert(title, tr(QStringLiteral("KRO Invalid Response")), KROSyncErrorDomain, KROErrorMissingRecord, true, nullptr);
                        syncStepDidComplete();
                        return;
                    }
                    keepSession(session);
                    // Server time minus device time, in seconds: a server at 1000 and a device at
                    // 970 give +30, and a device that runs ahead gives a negative number. Starting
                    // from 0 means that a session record without a readable serverTime applies no
                    // correction.
                    m_serverTimeDifferential = 0;
                    if (const auto serverTime = KROnlineObjectTransformer::jsonToDate(session.value(QStringLiteral("serverTime"))))
                        m_serverTimeDifferential = *serverTime - platform::Clock::now();
                    if (std::fabs(m_serverTimeDifferential) > kClockSkewWarningSeconds)
                        KR_LOG_WARN(QStringLiteral("[%1 %2]  Warning: device time is more than 5 minutes off from the server (%3 seconds), this could "
                                                   "affect sync accuracy.")
                                        .arg(kClassName, where)
                                        .arg(m_serverTimeDifferential, 0, 'f', 1));
                    else
                        log(where, QStringLiteral("Server time differential: %1 seconds").arg(m_serverTimeDifferential, 0, 'f', 1));
                    // A missing date and the distant past both mean that no full sync has
                    // completed. Only then are the deletion dates taken from the session; later
                    // syncs keep the ones they have reached.
                    const auto last = lastFullSyncDate();
                    if (!last || *last == NSDateExtensions::distantPast)
                        initServerDateStates();
                    syncStepDidComplete();
                });
}

void SyncOperationKROnline::initServerDateStates()
{
    QVariantMap states = serverDateStates();
    bool changed = false;
    // Only keys with a readable date are taken over; the others keep their present state. If none
    // has one, neither the member nor the store is touched.
    for (const QString& key : kDeletionDateKeys) {
        if (const auto date = KROnlineObjectTransformer::jsonToDate(m_sessionStartResponse.value(key))) {
            states.insert(key, *date);
            changed = true;
        }
    }
    if (changed) {
        setServerDateStates(states);
        performBlockAndWait([this, states](KRCalCalendarStore* store) {
            if (auto account = syncAccountWithStore(store)) {
                // The member alone would be lost with the operation, so the same map is saved on
                // the account, where setAccountSpecificDataForAccount finds it for the next run.
                // The block captures a copy of the states.
                account->setValue(states, kServerDateStatesKey);
                if (store->saveChanges().isError())
                    logError(QStringLiteral("initServerDateStates"), QStringLiteral("Could not save the server date states"));
            }
        });
    }
    log(QStringLiteral("initServerDateStates"), QStringLiteral("serverDateStates = %1").arg(QVariant(states).toString()));
}

void SyncOperationKROnline::endSession()
{
    const QString where = QStringLiteral("endSession");
    log(where, QStringLiteral("Starting"));
    // Set before the session check and the request, as handleCompletion must find it when the
    // answer arrives.
    stepDictionary().insert(kEndSessionMark, true);
    if (m_sessionStartResponse.isEmpty()) {
        log(where, QStringLiteral("Not currently in a sync session, skipping"));
        syncStepDidComplete();
        return;
    }
    const QString sessionID = m_sessionStartResponse.value(QStringLiteral("sessionID")).toString();
    sendRequest(QStringLiteral("session/end?sessionID=%1").arg(encodeQuery(sessionID)), "GET", {},
                [this, where](const Response&, const QVariant&, const HttpError& error) {
                    // The answer does not change the run's outcome.
                    if (error)
                        logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                    syncStepDidComplete();
                });
}

void SyncOperationKROnline::alertUserIfAllDataNotSynced()
{
    if (m_didNotSyncAllItems) {
        const QString title = tr(QStringLiteral("Sync"));
        const QString text = tr(QStringLiteral("SyncDidNotSyncAllItems"));
        UserNotifier notifier;
        {
            std::lock_guard g(g_hooksMutex);
            notifier = g_userNotifier;
        }
        // A set notifier replaces the platform's notification altogether and is called on this
        // thread; the platform's own is posted from the main queue.
        if (notifier) {
            notifier(title, text);
        } else {
            dispatch::mainQueue().async([title, text] {
                platform::UserNotification n;
                // A fresh UUID gives every notification its own identifier, so a later one does
                // not replace an earlier one that is still shown.
                n.identifier = kSyncAlertIdentifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
                n.title = title;
                n.informativeText = text;
                n.soundName = QStringLiteral("default");
                platform::UserNotificationCenter::defaultCenter().deliverNotification(n);
            });
        }
    }
    // Cleared after the message so that the same shortfall is not reported twice.
    m_didNotSyncAllItems = false;
    // A run that stopped says so in its results, also when its error was kept from the user (a
    // network failure, a web page or a busy answer in place of data).
    if (const auto error = syncError(); error && !syncResults().contains(kSyncResultError))
        setResult(kSyncResultError, QVariant::fromValue(*error));
    syncStepDidComplete();
}

// ---- Single-purpose operations ----

void SyncOperationKROnline::createNewUser()
{
    const QString where = QStringLiteral("createNewUser");
    // Reported only in the log: no alert is raised and no result is set, and the step completes as
    // usual.
    if (m_createNewUserDict.isEmpty()) {
        logError(where, QStringLiteral("Cannot create new user: missing required data"));
        syncStepDidComplete();
        return;
    }
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("user"), QJsonObject::fromVariantMap(m_createNewUserDict)}}).toJson(QJsonDocument::Compact);
    const QString title = tr(QStringLiteral("Failed Creating New User Account"));
    // A reply without an error counts as success, and nothing from it is kept in the results. The
    // two failure paths exclude each other, so the user gets one message.
    sendRequest(QStringLiteral("users"), "PUT", body, [this, title](const Response&, const QVariant& answer, const HttpError& error) {
        if (error)
            logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true, unsigned(m_alertPresentationStyle), nullptr);
        else
            handleErrorResponse(answer, title);
        syncStepDidComplete();
    });
}

// The account's e-mail and password digest for a pane operation, both registered as log secrets;
// without them the step logs and completes.
bool SyncOperationKROnline::paneCredentials(const QString& where, QString* email, QString* phash)
{
    const QVariantMap snapshot = syncAccountDictionary();
    *email = stringByTrimming(snapshot.value(QStringLiteral("username")).toString());
    const QString password = snapshot.value(QStringLiteral("password")).toString();
    // The password itself is tested, because the digest of an empty one is not empty.
    if (email->isEmpty() || password.isEmpty()) {
        const QString what = where == QStringLiteral("fetchTaskmailFromKRO") ? QStringLiteral("fetch Taskmail address") : QStringLiteral("fetch data statistics");
        logError(where, QStringLiteral("Cannot %1: missing ID and/or password").arg(what));
        // The step is completed here, so a caller that gets false must simply return; completing
        // again would move the run on twice.
        syncStepDidComplete();
        return false;
    }
    *phash = passwordDigest(password);
    KRLogging::registerSecret(*phash);
    KRLogging::registerSecret(*email);
    return true;
}

void SyncOperationKROnline::fetchDataStatisticsFromKRO()
{
    const QString where = QStringLiteral("fetchDataStatisticsFromKRO");
    QString email, phash;
    if (!paneCredentials(where, &email, &phash))
        return;
    const QString title = tr(QStringLiteral("Failed Fetching Data Statistics"));
    // Three outcomes without a transfer error: a service error is reported by handleErrorResponse,
    // a filled object becomes the result, and anything that is not an object, such as a list or an
    // empty body, gives a warning in the log. An empty object passes without a result or a
    // warning.
    sendRequest(QStringLiteral("users/dataStatistics?email=%1&phash=%2").arg(encodeQuery(email), phash), "GET", {},
                [this, title](const Response&, const QVariant& answer, const HttpError& error) {
                    if (error)
                        logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true,
                                     unsigned(m_alertPresentationStyle), nullptr);
                    else if (!handleErrorResponse(answer, title) && !answer.toMap().isEmpty())
                        setResult(kKROResultDataStatistics, answer.toMap());
                    else if (answer.typeId() != QMetaType::QVariantMap)
                        KR_LOG_WARN(QStringLiteral("[%1 fetchDataStatisticsFromKRO]  The statistics are not a dictionary").arg(kClassName));
                    syncStepDidComplete();
                });
}

void SyncOperationKROnline::fetchTaskmailFromKRO()
{
    const QString where = QStringLiteral("fetchTaskmailFromKRO");
    QString email, phash;
    if (!paneCredentials(where, &email, &phash))
        return;
    const QString title = tr(QStringLiteral("Failed Fetching Taskmail"));
    sendRequest(QStringLiteral("users/taskMail?email=%1&phash=%2&generateNew=%3")
                    .arg(encodeQuery(email), phash, m_generateNewTaskmail ? QStringLiteral("yes") : QStringLiteral("no")),
                "GET", {}, [this, title](const Response&, const QVariant& answer, const HttpError& error) {
                    if (error) {
                        logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true,
                                     unsigned(m_alertPresentationStyle), nullptr);
                    } else if (!handleErrorResponse(answer, title)) {
                        // A reply without an address sets no result and raises no alert, so
                        // whoever reads kKROResultTaskmail must allow for its absence.
                        const QString mail = answer.toMap().value(QStringLiteral("taskMail")).toString();
                        if (!mail.isEmpty())
                            setResult(kKROResultTaskmail, mail);
                    }
                    syncStepDidComplete();
                });
}

void SyncOperationKROnline::resetKROServer()
{
    const QString where = QStringLiteral("resetKROServer");
    // Both IDs come from the steps before this one in the reset table. They are read as text, so a
    // numeric user ID 42 goes into the body as the string "42".
    const QString userID = m_userAuthResponse.value(QStringLiteral("id")).toString();
    const QString sessionID = m_sessionStartResponse.value(QStringLiteral("sessionID")).toString();
    if (userID.isEmpty() || sessionID.isEmpty()) {
        logError(where, QStringLiteral("Cannot reset KRO server: missing user ID and/or session ID"));
        syncStepDidComplete();
        return;
    }
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("userID"), userID}, {QStringLiteral("sessionID"), sessionID}}).toJson(QJsonDocument::Compact);
    const QString title = tr(QStringLiteral("Failed Resetting KRO Server"));
    sendRequest(QStringLiteral("users/deleteData"), "POST", body, [this, title](const Response&, const QVariant& answer, const HttpError& error) {
        if (error) {
            logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true, unsigned(m_alertPresentationStyle), nullptr);
        } else if (!handleErrorResponse(answer, title)) {
            // The reset counts as confirmed only when the reply has a value at deleteData, then
            // status. If either level is missing, the lookup ends in an invalid value, and a JSON
            // null is a null one; both raise the alert. The value itself is not examined.
            const QVariant status = answer.toMap().value(QStringLiteral("deleteData")).toMap().value(QStringLiteral("status"));
            if (!status.isValid() || status.isNull())
                logSyncAlert(title, tr(QStringLiteral("Failed Resetting KRO Server Message")), KROSyncErrorDomain, KROErrorResetNotConfirmed, true,
                             unsigned(m_alertPresentationStyle), nullptr);
        }
        syncStepDidComplete();
    });
}

void SyncOperationKROnline::fullSyncCompletion()
{
    // Taken from the device's clock, without the server difference. startSession reads this date
    // to tell a first sync, so it is set only here, at the end of a full run.
    setLastFullSyncDate(platform::Clock::now());
    // The totals are only for the log, so their text is not built while sync logging is off.
    if (KRLogging::isEnabled(KRLoggingSync)) {
        const QString where = QStringLiteral("fullSyncCompletion");
        const QString dashes(40, u'-');
        log(where, QStringLiteral("Sync Object Counts:"));
        log(where, dashes);
        // A map keeps its labels in ascending order.
        for (auto it = m_syncObjectCountDict.cbegin(); it != m_syncObjectCountDict.cend(); ++it)
            log(where, QStringLiteral("%1: %2").arg(it.key(), 32).arg(it.value().toLongLong()));
        log(where, dashes);
        log(where, QStringLiteral("serverDateStates: %1").arg(QString::fromUtf8(QJsonDocument::fromVariant(m_serverDateStates).toJson(QJsonDocument::Compact))));
    }
    syncStepDidComplete();
}

// ---- Collectors ----

void SyncOperationKROnline::addBadObjectUid(const QString& uid, const QString& kind)
{
    if (uid.isEmpty())
        return;
    // The map hands out copies, so the list has to be put back after the change. An UID added
    // twice is kept twice.
    QVariantList list = m_badObjects.value(kind).toList();
    list << uid;
    m_badObjects.insert(kind, list);
}

void SyncOperationKROnline::updateSyncObjectCountForKey(const QString& key, qint64 amount)
{
    // A key not seen before counts as 0, so callers need not prepare it: 3 on a new key gives 3,
    // and 5 more give 8.
    m_syncObjectCountDict.insert(key, qint64(m_syncObjectCountDict.value(key).toLongLong() + amount));
}

QString SyncOperationKROnline::modAfterURLParmWithDate(platform::TimeValue date)
{
    return QStringLiteral("modAfter=") + KROnlineObjectTransformer::dateToJson(date);
}

QVariantMap SyncOperationKROnline::serverDateStates() const { return m_serverDateStates; }

// Changes the copy in memory only. A caller that wants the states to last must also save them on
// the account, as initServerDateStates does.
void SyncOperationKROnline::setServerDateStates(const QVariantMap& states) { m_serverDateStates = states; }

const QString KROnlineBaseURLKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KROnlineBaseURL");
const QString KROnlineAPIKeyKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KROnlineAPIKey");
const QString kKROnlineDefaultBaseURL KR_CONSTANT_LEVEL(0) = QStringLiteral("https://sync.corvane.com/api");
// The type strings are the keys of the table in defineSyncSteps and are what the static methods
// ask for, so each must be unique: with two alike, the later steps would replace the earlier ones.
const QString kSyncTypeVerifyUser KR_CONSTANT_LEVEL(0) = QStringLiteral("Verify-user-account");
const QString kSyncTypeCreateNewUser KR_CONSTANT_LEVEL(0) = QStringLiteral("Create-new-user");
const QString kSyncTypeDataStatistics KR_CONSTANT_LEVEL(0) = QStringLiteral("Data-statistics");
const QString kSyncTypeFetchTaskmail KR_CONSTANT_LEVEL(0) = QStringLiteral("Fetch-Taskmail");
const QString kSyncTypeResetServer KR_CONSTANT_LEVEL(0) = QStringLiteral("Reset-server");
// The names under which the steps leave their results for the completion of a pane operation. A
// result is set only on success, so a missing one means that the call gave no data.
const QString kKROResultUserAuthResponse KR_CONSTANT_LEVEL(0) = QStringLiteral("userAuthResponse");
const QString kKROResultDataStatistics KR_CONSTANT_LEVEL(0) = QStringLiteral("dataStatistics");
const QString kKROResultTaskmail KR_CONSTANT_LEVEL(0) = QStringLiteral("taskmail");
const QString SyncOperationKROnline::kAPIVersion KR_CONSTANT_LEVEL(0) = QStringLiteral("1.0");
// registerEngine registers the factory under this name, so it has to match the entity of the
// accounts that are meant to sync through this class.
const QString SyncOperationKROnline::kAccountEntity KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncAccountCloud");
