#pragma once
// The Toodledo sync engine: its step tables, the form request layer every step talks through,
// the sign-in token, and the fetch and send steps of folders, contexts, tasks and notes.
//
// Requests: a form POST whose body starts "access_token=" (the token goes only in the https
// body), one in flight at a time. A request unanswered for 240 s is cancelled and resent, twice
// at most; a lost connection (-1005) is resent 15 s later; one counter serves both. A reply with
// "errorCode" 2 or 3 renews the token and resends, twice at most. 429 and 503 wait out their
// Retry-After within the step's time.
//
// Service errors (codes 1-3 ask the main application for a sign-in; 202, 204-206, 302, 304-306
// and 604-616 never end a run) go through handleErrorResponse.
//
// Threads: steps, replies and store work on the sync queue (store work inside performBlockAndWait);
// the HTTP client and the token renewal on the client's own thread; the request watchdog on the
// timer thread. The request frame's mutex (SyncRequestFrame) is held while an answer is handled.
// Everything else is touched on the sync queue only.
#include "objectstore/Error.h"
#include "platform/http/HttpClient.h"
#include "sync/core/SyncEngineQueue.h"
#include "sync/core/SyncOperation.h"
#include "sync/oauth2/OAuth2Authentication.h"
#include "sync/toodledo/ToodledoObjectTransformer.h"

#include "sync/oauth2/OAuth2SignIn.h"

#include "sync/core/SyncRequestFrame.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Operation type of the account pane's account-information fetch.
extern const QString kSyncTypeFetchAccountInfo;

// The run's result with the titles of the items Toodledo refused, left to go up in a later run.
extern const QString kSyncResultItemsNotSynced;

// Codes the engine reports in ToodledoSyncErrorDomain.
enum ToodledoSyncErrorCode : qint64 {
    ToodledoErrorClearedOnSuccess = 6000,
    ToodledoErrorNoCredentials = 6003,
    ToodledoErrorFolderWithoutID = 6004,
    ToodledoErrorContextWithoutID = 6005,
    ToodledoErrorNoTaskCalendar = 6006,
    ToodledoErrorNoNotesCalendar = 6007,
    ToodledoErrorRepeatFromStartWithDue = 6008,
    ToodledoErrorChildWithoutParentID = 6009,
    // A reply that is not JSON, or no list where one belongs (an empty body included).
    ToodledoErrorUnreadableReply = 6010,
};

// The service's client and addresses, as settings with registered defaults so that a build or a
// test can point them elsewhere. The secret is a setting default, never a constant in requests.
namespace ToodledoSettings {
extern const QString kAPIURLKey;
extern const QString kClientSecretKey;
// The redirect registered for the client id: a loopback address whose port the sign-in picks.
extern const QString kRedirectURIKey;
extern const QString kClientID;
extern const QString kScope;
extern const QString kServiceProvider;

void registerDefaults();
QUrl apiURL();
QUrl authorizationURL();
QUrl tokenURL();
QString clientSecret();
QString redirectURI();
// A new authentication of the service, without tokens.
OAuth2Authentication authentication();
// The authentication filled from the account's keychain item; canAuthorize() says whether
// usable credentials were found.
OAuth2Authentication authForKeychainItemName(const QString& itemName);
} // namespace ToodledoSettings

// Keys of serverState.
namespace ToodledoStamp {
extern const QString kLastEditFolder;
extern const QString kLastEditContext;
extern const QString kLastEditTask;
extern const QString kLastDeleteTask;
extern const QString kLastEditNote;
extern const QString kLastDeleteNote;
extern const QString kSyncCompletedTasksFresh;
} // namespace ToodledoStamp

class SyncOperationToodledo : public SyncOperation {
public:
    using Response = platform::http::Response;
    using HttpError = platform::http::HttpError;
    // (the HTTP answer, the decoded JSON or an invalid QVariant, the reference, the error).
    using RequestCompletion = std::function<void(const Response& response, const QVariant& answer, const QVariant& reference, const HttpError& error)>;

    static constexpr double kRequestTimeoutSeconds = 240;
    // A step outlives its request's watchdog, so a stalled request ends with its own resends
    // and text rather than the step's time-out.
    static constexpr int kStepTimeoutSeconds = 250;
    static constexpr double kResourceTimeoutSeconds = 340;
    static constexpr double kLostConnectionDelaySeconds = 15;
    static constexpr int kMaxTimeoutResends = 2;
    static constexpr int kMaxLostConnectionResends = 99;
    static constexpr int kMaxForcedTokenRefreshes = 2;
    static constexpr int kPageSize = 50;
    static const QString kAccountEntity;

    // Registers the engine with the factory and the service's setting defaults. Every operation
    // made gets `queue`, where the account pane's fetch goes.
    static void registerEngine(SyncEngineQueue queue);
    // The account pane's fetch after a sign-in: an operation preset with the authentication,
    // queued on the engine's queue (null without one). Its results carry "email" on success.
    static std::shared_ptr<SyncOperationToodledo> fetchAccountInfoWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                              const OAuth2Authentication& auth, bool userInteractive,
                                                                              CompletionBlock completion);
    // The browser sign-in of the account pane: the authorization code with the service's client,
    // scope and a random "state" checked on return, answered on a loopback port; the tokens go
    // to the account's keychain item. Main thread, with an HttpClient living there.
    static std::unique_ptr<OAuth2SignIn> makeSignIn(platform::http::HttpClient& http, const std::shared_ptr<KRSyncAccount>& account);
    static std::shared_ptr<SyncOperationToodledo> makeForAccount(const std::shared_ptr<KRSyncAccount>& account, const QString& type,
                                                                 CompletionBlock completion);

    ~SyncOperationToodledo() override;

    // ---- Request layer ----
    void sendRequest(const QString& path, const QVariantMap& data, const QVariant& reference, RequestCompletion completion);
    void requestTimedOut();
    static bool isURLRequestTimeoutError(const HttpError& error);
    static bool isKeepAliveRequestTimeoutError(const HttpError& error);
    static QString errorMessageFromFailedRequestError(const HttpError& error);
    // True when the record carried an error (reported, or a sign-in asked for).
    bool handleErrorResponse(const QVariant& record, const QString& title, bool terminal, KRCalCalendarStore* store);
    static bool responseDemandsAccessTokenRefresh(const QVariant& answer);
    static bool isNeverTerminalCode(qint64 code);

    // ---- Steps ----
    void fetchAccountInfoFromToodledo();
    void fetchFoldersFromToodledo();
    void fetchContextsFromToodledo();
    void fetchTasksFromToodledo();
    void fetchDeletedTasksFromToodledo();
    void fetchNotesFromToodledo();
    void fetchDeletedNotesFromToodledo();
    void sendFoldersToToodledo();
    void sendContextsToToodledo();
    void sendDeletedFoldersToToodledo();
    void sendDeletedContextsToToodledo();
    void sendTasksToToodledo();
    void sendNotesToToodledo();
    void sendDeletedTasksToToodledo();
    void sendDeletedNotesToToodledo();
    void stopSyncingNotes();
    void fullSyncCompletion();

    // ---- State ----
    // accountInfo "pro", or -1 when unknown.
    qint64 subscriptionLevel() const;
    std::optional<QVariantMap> accountInfo() const { return m_accountInfo; }
    QVariantMap serverState() const { return m_serverState; }
    // Toodledo's clock minus ours, from this run's account information (its "Date", else its
    // stamps when they lie ahead of our clock); 0 before it arrives. A received "modified" less
    // this is the moment on our clock, comparable with a record's lastModified.
    double serverClockOffset() const { return m_serverClockOffset; }
    bool syncAlarms() const { return syncAccountDictionary().value(QStringLiteral("syncAlarms")).toBool(); }
    bool syncNotesEnabled() const { return syncAccountDictionary().value(QStringLiteral("syncNotes")).toBool(); }
    qint64 alertPresentationStyle() const { return m_alertPresentationStyle; }
    void setAlertPresentationStyle(qint64 style) { m_alertPresentationStyle = style; }
    void setAuthentication(const OAuth2Authentication& auth) { m_auth = std::make_shared<OAuth2Authentication>(auth); }
    QMap<QString, QStringList>& orphanTasks() { return m_orphanTasks; }
    // The marker of a child task left out of a batch while its parent has no id; one per run.
    QString pendingParentMarker() const { return m_pendingParentMarker; }
    ToodledoObjectTransformer& transformer() { return m_transformer; }
    QString keychainItemName() const;
    // The client's redacted request log (tests and support archives).
    QStringList requestLog() const;
    // Links the recorded children to their parents in the store.
    void resolveOrphanTasksWithStore(KRCalCalendarStore* store);
    // Deletes the objects of a "deleted" reply's records of `className` with their records (no
    // deleted-item record for this account); with the page writer on, tasks that need no model
    // logic go as rows first. Unsaved. The number of records, summary element left out.
    qint64 applyDeletedRecords(const QVariantList& records, const QString& className, KRCalCalendarStore* store);

    void log(const QString& method, const QString& text) const;
    void logError(const QString& method, const QString& text) const;

protected:
    SyncOperationToodledo();
    StepTable defineSyncSteps() override;
    void setAccountSpecificDataForAccount(const std::shared_ptr<KRSyncAccount>& account, QVariantMap& snapshot) override;

private:
    friend class SyncOperation;
    struct PendingRequest;
    struct FetchKind;
    struct SendKind;

    void setUpEngine();
    void getAccessToken(std::function<void(const HttpError& error)> done);
    void transport(const std::shared_ptr<PendingRequest>& request);
    void handleCompletion(const std::shared_ptr<PendingRequest>& request, const Response& response);
    void addStep(std::vector<SyncStep>& steps, const QString& name, void (SyncOperationToodledo::*method)());

    // The step families.
    bool fetchIsCurrent(const QString& stampKey, const QString& method);
    // The shared reply handling of the fetches: true when the reply is an array to store.
    bool fetchReplyIsGood(const QString& method, const QString& title, const QVariant& answer, const HttpError& error);
    void fetchWholeList(const FetchKind& kind);
    void fetchPaged(const FetchKind& kind);
    void fetchDeleted(const FetchKind& kind);
    // After a fetch's store block: when its save failed, the stamp it moved goes back to
    // `stateBefore` and the run ends with the kind's alert. Whether it failed.
    bool endRunOnFailedFetchSave(const objectstore::Error& saved, const QVariantMap& stateBefore, const FetchKind& kind);
    void storeServerState(KRCalCalendarStore* store);
    void noteServerClock(const Response& response);
    void noteItemNotSynced(const std::shared_ptr<KRAbstractSyncInfo>& record);
    void sendOneFolderOrContext(const SendKind& kind);
    void sendDeletedFolderOrContext(const SendKind& kind);
    void sendBatch(const SendKind& kind);
    void sendDeletedBatch(const SendKind& kind);

    QUrl m_baseUrl;
    SyncEngineQueue m_queue; // set when made, never changed

    // ---- touched on the sync queue only ----
    qint64 m_accessTokenRefreshCounter = 0;
    qint64 m_alertPresentationStyle = KRSyncAlertRow;
    std::optional<QVariantMap> m_accountInfo;
    double m_serverClockOffset = 0;
    QStringList m_itemsNotSynced;
    QVariantMap m_serverState;
    bool m_isSendingUpdatedFolders = false;
    bool m_isSendingUpdatedContexts = false;
    bool m_isSendingUpdatedTasks = false;
    bool m_isSendingUpdatedNotes = false;
    qint64 m_pageStartIndex = 0;
    QMap<QString, QStringList> m_orphanTasks; // parent uid -> child object URIs
    std::shared_ptr<OAuth2Authentication> m_auth;
    QString m_pendingParentMarker;
    ToodledoObjectTransformer m_transformer;

    // Last, so the client's thread ends before the members its answers reach go.
    SyncRequestFrame m_requests;
};
