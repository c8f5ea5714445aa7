#pragma once
// The cloud service's sync engine: set-up, the step tables of every operation type, the account
// pane's single-purpose operations, the request frame (watchdog, resends, session restarts, the
// service's error answers) and sign-in and sessions. Record fetch and send steps are added by
// later work; in the tables they complete at once.
//
// Requests: one in flight at a time. The HTTP client lives on a thread of its own with an event
// loop; its completions are moved onto the operation's sync queue before any field is touched.
// A request that stays unanswered for 120 s is cancelled and resent, twice at most; each resend
// starts the step's watchdog again so the step ends with the request's own time-out text. An
// invalid or expired session (ids 32, 33) opens a new session and resends, at most
// kMaxSessionRestarts times per request, never while the session is being closed.
//
// Secrets: the password never leaves the process; its MD5 digest, the e-mail, the new user's
// record and the session id are on the client's redaction list and registered as log secrets.
//
// Threads: steps and request completions on the sync queue; the request watchdog on the timer
// thread. The request frame's mutex (SyncRequestFrame) is held while an answer is handled; the
// caller's completion runs while it is held.
#include "platform/http/HttpClient.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/KROnlineSendState.h"
#include "sync/core/SyncEngineQueue.h"
#include "sync/core/SyncOperation.h"
#include "sync/core/SyncRequestFrame.h"

#include <functional>
#include <memory>

class ABContact;
class KRCalAttachmentInfo;
class KRSyncAccount;
class KROnlineFetchSteps;

// Settings of the service: where it is and the key this program presents to it.
extern const QString KROnlineBaseURLKey;
extern const QString KROnlineAPIKeyKey;
extern const QString kKROnlineDefaultBaseURL;

// Operation types of the account pane.
extern const QString kSyncTypeVerifyUser;
extern const QString kSyncTypeCreateNewUser;
extern const QString kSyncTypeDataStatistics;
extern const QString kSyncTypeFetchTaskmail;
extern const QString kSyncTypeResetServer;

// Results keys of the engine.
extern const QString kKROResultUserAuthResponse;
extern const QString kKROResultDataStatistics;
extern const QString kKROResultTaskmail;

// Codes the engine reports itself in KROSyncErrorDomain, and the service's error ids it knows.
enum KROSyncErrorCode : qint64 {
    KROErrorInternal = 0,
    KROErrorSignInRefused = 22,
    KROErrorUserExists = 25,
    KROErrorSessionActive = 31,
    KROErrorSessionInvalid = 32,
    KROErrorSessionExpired = 33,
    KROErrorMissingRecord = 700,
    KROErrorServerInternal = 701,
    KROErrorResetNotConfirmed = 702,
};

class SyncOperationKROnline : public SyncOperation {
public:
    using Response = platform::http::Response;
    using HttpError = platform::http::HttpError;
    // (the HTTP answer, the decoded JSON or an invalid QVariant, the transport error).
    using RequestCompletion = std::function<void(const Response& response, const QVariant& answer, const HttpError& error)>;
    // Shows the sign-in alert for a refused sign-in; runs on the main queue.
    using SignInAlert = std::function<void(SyncOperationKROnline& operation)>;
    // Delivers the "items were not sent" notice.
    using UserNotifier = std::function<void(const QString& title, const QString& text)>;

    static constexpr double kRequestTimeoutSeconds = 120;
    static constexpr double kResourceTimeoutSeconds = 340;
    static constexpr int kMaxRequestResends = 2;
    static constexpr int kMaxSessionRestarts = 3;
    static constexpr double kClockSkewWarningSeconds = 300;
    static constexpr int kFetchBucketSize = 50;
    static const QString kAPIVersion;
    static const QString kAccountEntity;

    // Registers the engine with the factory and the service's setting defaults (the API key
    // and base URL live in memory only, never written to the settings file). Every operation
    // made gets `queue`, where the account pane's operations and retries go.
    static void registerEngine(SyncEngineQueue queue);
    static void setSignInAlert(SignInAlert alert);
    static void setUserNotifier(UserNotifier notifier);

    ~SyncOperationKROnline() override;

    // ---- Account pane operations: made, set up and queued on the engine's queue; null when
    // the account has no cloud engine or the engine no queue ----
    static std::shared_ptr<SyncOperationKROnline> verifyUserWithAccount(const std::shared_ptr<KRSyncAccount>& account, bool userInteractive,
                                                                        CompletionBlock completion);
    static std::shared_ptr<SyncOperationKROnline> createNewUserWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                           const QVariantMap& newUser, CompletionBlock completion);
    static std::shared_ptr<SyncOperationKROnline> dataStatisticsWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                            CompletionBlock completion);
    static std::shared_ptr<SyncOperationKROnline> fetchTaskMailWithAccount(const std::shared_ptr<KRSyncAccount>& account, bool generateNew,
                                                                           bool userInteractive, CompletionBlock completion);
    static std::shared_ptr<SyncOperationKROnline> resetServerWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                         CompletionBlock completion);
    // A new full sync of the account, without delegate or completion, queued behind whatever
    // the engine's queue holds; null as above.
    static std::shared_ptr<SyncOperationKROnline> retryCloudSyncForAccount(const std::shared_ptr<KRSyncAccount>& account);
    // Made the same way without queueing (the pane's operations call this first).
    static std::shared_ptr<SyncOperationKROnline> makeForAccount(const std::shared_ptr<KRSyncAccount>& account, const QString& type,
                                                                 CompletionBlock completion);

    // ---- Requests ----
    // `pathAndQuery` relative to the base URL, query values already encoded (encodeQuery).
    void sendRequest(const QString& pathAndQuery, const QByteArray& method, const QByteArray& body, RequestCompletion completion);
    void requestTimedOut();
    static bool isURLRequestTimeoutError(const HttpError& error);
    static QString errorMessageFromFailedRequestError(const HttpError& error);
    // NO when the answer carries no error object; otherwise reported and YES.
    bool handleErrorResponse(const QVariant& answer, const QString& title, bool terminal = true);
    // The value percent-encoded for a query ("+", "&", "#" and "=" included).
    static QString encodeQuery(const QString& value);
    // 32 lower-case hexadecimal digits of the MD5 of the UTF-8 bytes.
    static QString passwordDigest(const QString& password);

    // ---- Steps ----
    void authenticate();
    void startSession();
    void endSession();
    void alertUserIfAllDataNotSynced();
    void initServerDateStates();
    void createNewUser();
    void fetchDataStatisticsFromKRO();
    bool paneCredentials(const QString& where, QString* email, QString* phash);
    void fetchTaskmailFromKRO();
    void resetKROServer();
    void fullSyncCompletion();
    void fetchObjectsFromKRO(); // KROnlineFetchSteps.cpp

    // ---- Outgoing steps (SyncOperationKROnlineSend.cpp, SyncOperationKROnlinePreferences.cpp) ----
    void sendObjectsToKRO();
    void sendDeletedObjectsToKRO();
    void deleteBadObjects();
    void fetchPreferencesFromKRO();
    void sendPreferencesToKRO();
    void updateLocalPreferences();
    void prefetchAttachmentsToSend();
    void requestUploadURLs();
    void uploadBinaryFilesToKRO();
    void sendAttachmentsToKRO();
    // A multipart POST of the file (one part "file") to an absolute https address (plain http
    // only to a loopback host); a 240 s request watchdog.
    void uploadFile(const QString& path, const QString& urlString, RequestCompletion completion);
    // The upload's MIME type by the file's extension, compared exactly.
    static QByteArray mimeTypeForUpload(const QString& path);
    // Downloads the stored file to `path` (written beside it, renamed when complete); a 240 s
    // watchdog, no resend. The completion gets the path on success.
    void downloadFile(const QString& blobKey, const QString& path, qint64 expectedSize,
                      std::function<void(const Response& response, const QString& path, const HttpError& error)> completion);
    void prefetchUnresolvedAttachments();
    void fetchBinaryFilesFromKRO();

    // ---- Contacts (SyncOperationKROnlineContacts.cpp) ----
    void sendContactsToKRO();
    void buildContactUIDRecordIDCache();
    void matchFetchedAttachmentsToExistingContacts();
    void fetchContactsFromKRO();
    // The person's cloud uid from its URL entry labelled "Corvane", made and added when missing
    // (the address book is saved by the caller).
    static QString corvaneUidForContact(ABContact& contact);
    // The alert text for an attachment that cannot be sent, naming its owner; empty without one.
    static QString errorMessageForOutgoingAttachment(const KRCalAttachmentInfo& attachment);
    // {"KRCacheSharedCache": the shared cache's entries, colours as text}.
    static QVariantMap getCurrentUserPreferences();
    const KROnlineSendState& sendState() const { return m_sendState; }

    // ---- Collectors and state ----
    void addBadObjectUid(const QString& uid, const QString& kind);
    void updateSyncObjectCountForKey(const QString& key, qint64 amount);
    static QString modAfterURLParmWithDate(platform::TimeValue date);
    QVariantMap serverDateStates() const;
    void setServerDateStates(const QVariantMap& states);

    QVariantMap userAuthResponse() const { return m_userAuthResponse; }
    QVariantMap sessionStartResponse() const { return m_sessionStartResponse; }
    QString standardFetchURLParms() const { return m_standardFetchURLParms; }
    double serverTimeDifferential() const { return m_serverTimeDifferential; }
    bool shouldSyncAttachments() const { return m_shouldSyncAttachments; }
    qint64 alertPresentationStyle() const { return m_alertPresentationStyle; }
    void setAlertPresentationStyle(qint64 style) { m_alertPresentationStyle = style; }
    void setCreateNewUserDict(const QVariantMap& d) { m_createNewUserDict = d; }
    void setGenerateNewTaskmail(bool b) { m_generateNewTaskmail = b; }
    bool didNotSyncAllItems() const { return m_didNotSyncAllItems; }
    void setDidNotSyncAllItems(bool b) { m_didNotSyncAllItems = b; }
    QVariantMap badObjects() const { return m_badObjects; }
    QVariantMap syncObjectCountDict() const { return m_syncObjectCountDict; }
    KROnlineObjectTransformer& transformer() { return m_transformer; }
    // The client's redacted request log (tests and support archives).
    QStringList requestLog() const;
    QUrl baseUrl() const { return m_baseUrl; }

protected:
    SyncOperationKROnline();
    StepTable defineSyncSteps() override;
    void setAccountSpecificDataForAccount(const std::shared_ptr<KRSyncAccount>& account, QVariantMap& snapshot) override;

private:
    friend class SyncOperation;
    friend class KROnlineFetchSteps;
    friend class KROnlineIncomingMerge; // logs a skipped record as the fetch step
    struct PendingRequest {
        QString pathAndQuery;
        QByteArray method;
        QByteArray body;
        RequestCompletion completion;
        int sessionRestarts = 0;
        QString sessionID; // the session the service refused, replaced on the resend
        int busyWaits = 0;
        platform::TimeValue firstSent = 0;
        // Uploads: an address of their own, their body's type and a longer watchdog.
        QUrl absoluteUrl;
        QByteArray contentType;
        double timeoutSeconds = kRequestTimeoutSeconds;
        bool resendOnTimeout = true;
        bool rawAnswer = false; // a file, not JSON
    };

    void setUpEngine();
    void send(const std::shared_ptr<PendingRequest>& request);
    void handleCompletion(const std::shared_ptr<PendingRequest>& request, const Response& response);
    void restartSessionForRequest(const std::shared_ptr<PendingRequest>& request);
    QUrl requestUrl(const QString& pathAndQuery) const;
    void log(const QString& method, const QString& text) const;
    void logError(const QString& method, const QString& text) const;
    QString sessionRequestPath(const QString& deviceName) const;
    void keepSession(const QVariantMap& session);
    void addStep(std::vector<SyncStep>& steps, const QString& name, void (SyncOperationKROnline::*method)(), int timeout = 0, bool isFinal = false);
    void completeNotBuiltStep(const QString& name);
    // Queues the operation; null when there is none or no queue to take it.
    static std::shared_ptr<SyncOperationKROnline> enqueue(const std::shared_ptr<SyncOperationKROnline>& op);

    QUrl m_baseUrl;
    SyncEngineQueue m_queue; // set when made, never changed

    // ---- touched on the sync queue only ----
    QVariantMap m_userAuthResponse;
    QVariantMap m_sessionStartResponse;
    QString m_standardFetchURLParms;
    double m_serverTimeDifferential = 0;
    KROnlineObjectTransformer m_transformer;
    QVariantMap m_serverDateStates;
    QVariantMap m_badObjects;
    QVariantMap m_syncObjectCountDict;
    bool m_shouldSyncAttachments = true;
    qint64 m_alertPresentationStyle = KRSyncAlertRow;
    QVariantMap m_createNewUserDict;
    bool m_generateNewTaskmail = false;
    bool m_didNotSyncAllItems = false;
    KROnlineSendState m_sendState;
    std::unique_ptr<KROnlineFetchSteps> m_fetchSteps; // made by the first fetch step

    // Last, so the client's thread ends before the members its answers reach go.
    SyncRequestFrame m_requests;
};
