#pragma once
// One Google API query at a time (Calendar and Tasks), signed with the account's token. The token
// is renewed before use when it is at its end, and once more when Google answers 401; a renewed
// token is saved to the account's keychain item. Answers report Google's clock against ours from "Date".
//
// Thread rules: lives on the HttpClient's thread; completions run there, once per query.
#include "platform/http/HttpClient.h"
#include "platform/time/TimeValue.h"
#include "sync/gcal/GoogleRequests.h"
#include "sync/oauth2/OAuth2Authentication.h"

#include <QJsonObject>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// HTTP statuses of Google's answers are reported in this domain.
extern const QString kGoogleHTTPStatusDomain;

class GoogleClient {
public:
    struct Query {
        QByteArray method = "GET";
        QStringList pathSegments; // below the API root, each encoded as one segment
        QUrlQuery query;
        std::optional<QJsonObject> body;
        QList<QPair<QByteArray, QByteArray>> headers; // such as If-Match; in a batch, the part's own
    };
    struct Result {
        int status = 0;
        QJsonObject json;
        // Set when the query failed (transport, refusal, renewal, undecodable answer).
        std::optional<GoogleRequests::FailedQuery> failure;
        std::optional<qint64> retryAfterSeconds;
        // Google's clock minus ours, when the answer had a readable "Date".
        std::optional<double> serverTimeDifferential;
    };
    using Completion = std::function<void(const Result&)>;

    // One request of a batch: its id comes back with its answer.
    struct BatchPart {
        QString requestID;
        Query query;
    };
    struct BatchAnswer {
        int status = 0;
        QJsonObject json;
        std::optional<qint64> retryAfterSeconds; // a throttled part's own Retry-After
    };
    struct BatchResult {
        // Set when the batch as a whole failed; then no answer is read.
        std::optional<GoogleRequests::FailedQuery> failure;
        std::map<QString, BatchAnswer> answers; // by request id
        std::optional<qint64> retryAfterSeconds;
    };
    using BatchCompletion = std::function<void(const BatchResult&)>;

    GoogleClient(platform::http::HttpClient& http, std::shared_ptr<OAuth2Authentication> auth, QString keychainItemName,
                         QUrl apiBase);

    void execute(const Query& query, Completion done);
    // Sends the parts as one multipart/mixed request to the batch endpoint ("batch/<api path>"
    // beside the API root); each part is answered by its request id.
    void executeBatch(const QList<BatchPart>& parts, BatchCompletion done);
    // The answers of a multipart/mixed batch body, by request id ("response-" prefix removed).
    static std::map<QString, BatchAnswer> parseBatchAnswer(const QByteArray& contentType, const QByteArray& body);
    // Stops the query in flight; its completion reports -999.
    void cancel();

    // Seconds Google's clock is ahead of `localNow`; nullopt when the header does not read as a date.
    static std::optional<double> serverTimeDifferentialFromDate(const QByteArray& dateHeader, platform::TimeValue localNow);

private:
    void renewThen(std::function<void()> next, const Completion& done);
    void send(const Query& query, bool mayRenew, Completion done);
    void sendBatch(const QList<BatchPart>& parts, bool mayRenew, BatchCompletion done);
    QUrl urlFor(const Query& query) const;

    platform::http::HttpClient& m_http;
    std::shared_ptr<OAuth2Authentication> m_auth;
    QString m_itemName;
    QUrl m_apiBase;
    std::shared_ptr<platform::http::Transfer> m_transfer; // the query or renewal in flight
};
