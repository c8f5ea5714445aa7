#pragma once
// One HTTP request whose whole body, or error, goes to a completion block. Callers fire a fetch
// and forget the fetcher: the class keeps every running fetcher alive until shortly after its
// block has run. Statuses of 300 and more become errors of "net.halvard.HTTPStatus" with the
// status as code and the body in HttpError::body; redirects to http(s) addresses are followed.
// A conditional request (one carrying If-None-Match or If-Modified-Since) answered 304 is no
// error: its block gets empty data and statusCode() is 304 ("not modified").
// Plain http is allowed (subscribed feeds are often served without TLS); other schemes are not.
// Its log lines show addresses without their query, which may hold a private feed's key.
//
// Thread rules: start and use a fetcher on a thread with an event loop; its transfer and block
// run there. A large body wants a thread that does nothing else (subscriptions have one): what
// Qt reads waits in that thread's event queue until the thread takes it. The live list is touched on the main thread
// only (a fetcher started elsewhere joins it through the main queue).
#include "platform/http/HttpClient.h"

#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace platform::http {

extern const QString kHTTPStatusDomain;
// The validators of conditional requests and the answers that carry them.
extern const QByteArray kIfNoneMatchHeader;
extern const QByteArray kIfModifiedSinceHeader;
extern const QByteArray kETagHeader;
extern const QByteArray kLastModifiedHeader;
constexpr int kHTTPStatusNotModified = 304;

class HalvardHttpFetcher : public std::enable_shared_from_this<HalvardHttpFetcher> {
public:
    // data is set on success (empty for an empty body); error is set otherwise.
    using CompleteBlock = std::function<void(const std::optional<QByteArray>& data, const HttpError& error)>;

    // Makes a fetcher, keeps it in the live list, starts it and returns it.
    static std::shared_ptr<HalvardHttpFetcher> fetchWithRequest(const Request& request, CompleteBlock block);
    // Fetchers started and not yet released.
    static int liveFetcherCount();

    HalvardHttpFetcher() = default;
    explicit HalvardHttpFetcher(const Request& request) : m_request(request) {}
    ~HalvardHttpFetcher();
    HalvardHttpFetcher(const HalvardHttpFetcher&) = delete;
    HalvardHttpFetcher& operator=(const HalvardHttpFetcher&) = delete;

    // Starts the transfer; false (logged, nothing started) for a fetcher without a request or
    // one already used. The fetcher must be owned by a shared_ptr.
    bool beginFetchWithCompletionBlock(CompleteBlock block);
    // Cancels the transfer, if any, without calling the block.
    void stopFetching();
    // Stops and starts the same request again with an empty buffer.
    void retry();

    int statusCode() const { return m_response ? m_response->status : 0; }
    std::optional<Response> response() const { return m_response; }
    Request request() const { return m_request; }
    int retryCount() const { return m_retryCount; }
    bool automaticRetry() const { return m_automaticRetry; }
    // The request log of the fetcher's client (see HttpClient::requestLog).
    QStringList requestLog() const { return m_client ? m_client->requestLog() : QStringList(); }
    QVariant userData;
    QVariant objectPosted;

private:
    void startTransfer();
    void finish(const Response& response);

    Request m_request;
    bool m_hasRequestSet = false;
    std::unique_ptr<HttpClient> m_client;
    std::shared_ptr<Transfer> m_transfer;
    std::optional<Response> m_response;
    CompleteBlock m_block;
    bool m_used = false;
    quint64 m_generation = 0; // the transfer whose completion counts
    int m_retryCount = 0;
    bool m_automaticRetry = true; // kept for callers; the fetcher itself never retries
};

} // namespace platform::http
