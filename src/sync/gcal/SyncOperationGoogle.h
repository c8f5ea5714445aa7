#pragma once
// The frame both Google engines (Calendar and Tasks) stand on: the signed query client on a
// thread of its own, one query at a time under the request watchdog, the authenticate step, the
// message of a failed query with its re-sign-in flag, and the re-sign-in request at completion.
//
// Requests: each query runs under a watchdog of `timeoutSeconds` (300 s for every caller, longer
// than the step's own). When it fires and no error is recorded yet, the engine's time-out alert
// is logged (terminal); in every case the query and the operation are cancelled. Answers are moved
// onto the operation's sync queue before the caller's block runs.
//
// Threads: steps and query blocks on the sync queue; the client and its transfers on the client
// thread; the request watchdog on the timer thread. The request frame (SyncRequestFrame) keeps
// the query in flight and its watchdog under its own mutex; an answer and the watchdog are both
// taken on the sync queue, and only the first counts. m_auth is read and renewed on the client
// thread only, after authenticate (sync queue) has set it up before the first query.
#include "sync/core/SyncOperation.h"
#include "sync/core/SyncRecordLookup.h"
#include "sync/core/SyncRequestFrame.h"
#include "sync/gcal/GoogleClient.h"
#include "sync/gcal/GoogleRequests.h"

#include <memory>
#include <mutex>

class SyncOperationGoogle : public SyncOperation {
public:
    using QueryCompletion = std::function<void(const GoogleClient::Result& result)>;
    // Who is asked whether another operation of an account waits in the sync queue (by the
    // account's object URI text); the shared scheduler's queue unless a test replaced it.
    using QueuedOperationsCheck = std::function<bool(const QString& accountURI, const SyncOperation* except)>;

    ~SyncOperationGoogle() override;

    // ---- Requests ----
    void executeQuery(const GoogleClient::Query& query, QueryCompletion done,
                      int timeoutSeconds = GoogleRequests::kRequestTimeoutSeconds);
    using BatchCompletion = std::function<void(const GoogleClient::BatchResult& result)>;
    // The same for a batch of queries, answered per request id.
    void executeBatch(const QList<GoogleClient::BatchPart>& parts, BatchCompletion done,
                      int timeoutSeconds = GoogleRequests::kRequestTimeoutSeconds);
    // The message of a failed query (localized); a refused sign-in marks the operation for a new one.
    QString errorMessageFromFailedQuery(const GoogleRequests::FailedQuery& failure);
    // The terminal alert of a failed query under the step's title key, "Google Server Error" text.
    void reportFailedQuery(const QString& titleKey, const GoogleRequests::FailedQuery& failure);
    bool reauthorizeAndTryAgain() const { return m_reauthorizeAndTryAgain.load(); }

    // ---- A page of fetched items ----
    // Between beginPage and endPage (in the store block) this account's records of the classes
    // with the page's uids are read once and looked up in memory; an empty class name then means
    // any of them. A uid outside the page, and any uid outside a page, is asked of the store.
    void beginPage(KRCalCalendarStore* store, const QStringList& classNames, const QStringList& uids);
    void endPage() { m_pageRecords.clear(); }
    // The items of the page's uids (of a class beginPage read) in a few queries, with the named
    // relationships, so applying the page reads no item's row one by one.
    void prefetchPageItems(KRCalCalendarStore* store, const QStringList& uids, const QString& className, const QStringList& relationships) const
    {
        m_pageRecords.prefetchSources(store, uids, className, relationships);
    }
    std::shared_ptr<KRAbstractSyncInfo> recordForUID(const QString& uid, const QString& className, KRCalCalendarStore* store) const;
    objectstore::ObjectPtr objectForUID(const QString& uid, const QString& className, KRCalCalendarStore* store) const;
    // The record with the uid for an item made from Google (SyncOperation::setUID).
    std::shared_ptr<KRAbstractSyncInfo> attachUID(const QString& uid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store);

    // ---- Steps ----
    void authenticate();

    // The account's keychain item name (its object URI text), from the snapshot.
    QString keychainItemName() const;
    // The client's request log, with its secrets hidden (tests, support archives).
    QStringList requestLog() const;

    static void setQueuedOperationsCheck(QueuedOperationsCheck check);
    // Who asks the user to sign in again (by the account's object URI text); the main
    // application's sign-in unless a test replaced it.
    using SignInRequest = std::function<void(const QString& accountURI)>;
    static void setSignInRequest(SignInRequest request);

protected:
    struct EngineCodes {
        QString domain;     // the engine's error domain
        qint64 timeout = 0; // a query's watchdog fired
        qint64 noToken = 0; // no usable sign-in token
        QList<qint64> clearedOnSuccess; // codes whose messages a successful sync removes
    };
    SyncOperationGoogle(EngineCodes codes, QUrl apiBase);
    // Starts the client thread; called once by the maker after the base set-up.
    void setUpClient();
    void syncOperationWillComplete() override;
    const EngineCodes& codes() const { return m_codes; }
    static QString tr(const QString& key);

private:
    // Makes a query about to start the one in flight: the request watchdog and the step's cancel
    // handler. Its answer counts while finishing the returned request succeeds.
    std::shared_ptr<void> armRequest(int timeoutSeconds);
    void handleRequestTimeout();
    // Stops the query in flight on the client's thread; its completion reports -999.
    void cancelQuery();

    const EngineCodes m_codes;
    const QUrl m_apiBase;
    std::unique_ptr<GoogleClient> m_client; // lives on the frame's client thread
    std::shared_ptr<OAuth2Authentication> m_auth;
    std::atomic<bool> m_reauthorizeAndTryAgain{false};

    SyncRecordLookup m_pageRecords; // while a page is applied (sync queue only)
    QStringList m_pageClasses;

    SyncRequestFrame m_requests; // last: it stops before the members an answer reaches go
};
