/*
 * Runs an HTTP request through an HttpClient and hands the outcome to a completion block.
 * fetchWithRequest() makes a fetcher, enters it in a main-thread set that keeps it alive without
 * the caller, and begins it; finish() sorts the answer into success or error, calls the block and
 * queues the removal from the set. Each start, stop or retry of a running transfer raises a
 * generation number, and an answer carrying an older one is dropped.
 */
#include "platform/http/HalvardHttpFetcher.h"
#include "platform/StaticInit.h"

#include "platform/dispatch/Dispatch.h"

#include <QLoggingCategory>
#include <QThread>

#include <set>

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace platform::http {

namespace {
// Main thread only.
std::set<std::shared_ptr<HalvardHttpFetcher>>& liveFetchers()
{
    static std::set<std::shared_ptr<HalvardHttpFetcher>> list;
    return list;
}
// A request that carries a validator asks "has it changed?": 304 answers "no".
bool isConditional(const Request& request)
{
    return std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return header.first.compare(kIfNoneMatchHeader, Qt::CaseInsensitive) == 0 ||
               header.first.compare(kIfModifiedSinceHeader, Qt::CaseInsensitive) == 0;
    });
}
void onMain(dispatch::Block block)
{
    if (dispatch::isMainThread())
        block();
    else
        dispatch::mainQueue().async(std::move(block));
}
} // namespace

std::shared_ptr<HalvardHttpFetcher> HalvardHttpFetcher::fetchWithRequest(const Request& request, CompleteBlock block)
{
    auto fetcher = std::make_shared<HalvardHttpFetcher>(request);
    // Queued, off the main thread, before the transfer starts, and so ahead of the removal that
    // finish() queues.
    onMain([fetcher] { liveFetchers().insert(fetcher); });
    fetcher->beginFetchWithCompletionBlock(std::move(block));
    return fetcher;
}

// Reads the live set, so call it on the main thread. A finished fetcher still counts until its
// queued removal has run.
int HalvardHttpFetcher::liveFetcherCount() { return static_cast<int>(liveFetchers().size()); }

HalvardHttpFetcher::~HalvardHttpFetcher()
{
    stopFetching();
    // The last reference may go on another thread (the live list is the main thread's): the
    // client ends on its own.
    if (m_client && m_client->thread() != QThread::currentThread())
        m_client.release()->deleteLater();
}

bool HalvardHttpFetcher::beginFetchWithCompletionBlock(CompleteBlock block)
{
    if (m_request.url.isEmpty()) {
        qCWarning(lcHttp) << "HalvardHttpFetcher: beginFetchWithDelegate requires a request";
        return false;
    }
    // Never cleared here: a second begin is refused, and only retry() runs the request again.
    if (m_used) {
        qCWarning(lcHttp) << "HalvardHttpFetcher: fetch object being reused; this should never happen";
        return false;
    }
    m_used = true;
    m_block = std::move(block);
    startTransfer();
    return true;
}

void HalvardHttpFetcher::startTransfer()
{
    m_client = std::make_unique<HttpClient>();
    m_client->setAllowPlainHttp(true);
    m_client->setLogsQueries(false);
    m_response.reset();
    std::weak_ptr<HalvardHttpFetcher> weak = weak_from_this();
    // If a retry raises this from 1 to 2, a late answer that captured 1 no longer matches and is
    // ignored.
    const quint64 generation = ++m_generation;
    m_transfer = m_client->send(m_request, [weak, generation](const Response& response) {
        // A fetcher stopped or destroyed meanwhile: its block is not told.
        auto self = weak.lock();
        if (self && self->m_generation == generation)
            self->finish(response);
    });
}

void HalvardHttpFetcher::finish(const Response& response)
{
    auto self = shared_from_this(); // alive through the block
    // Cleared before the block runs, so a stopFetching() from inside the block returns at once.
    m_transfer.reset();
    CompleteBlock block = std::move(m_block);
    m_block = nullptr;
    if (!response.error) {
        m_response = response;
        if (block) {
            // A 204 succeeds, and so does a 304 to a request with a validator; a 304 nobody asked
            // for, or a 404, becomes an error that carries the status and the body.
            if (response.status < 300 || (response.status == kHTTPStatusNotModified && isConditional(m_request)))
                block(response.body, {});
            else
                block(std::nullopt, {kHTTPStatusDomain, response.status,
                                     QStringLiteral("HTTP status %1").arg(response.status), response.body});
        }
    } else if (block) {
        block(std::nullopt, response.error);
    }
    // Released after its block, from the main queue.
    dispatch::mainQueue().async([self] { liveFetchers().erase(self); });
}

void HalvardHttpFetcher::stopFetching()
{
    if (!m_transfer)
        return;
    // Raised before the cancel, so that an answer delivered during or after it finds no match.
    ++m_generation;
    m_block = nullptr;
    m_transfer->cancel();
    m_transfer.reset();
    // A stopped fetcher leaves the live list too (unless it is being destroyed, and so is not in it).
    if (auto self = weak_from_this().lock())
        dispatch::mainQueue().async([self] { liveFetchers().erase(self); });
}

void HalvardHttpFetcher::retry()
{
    if (!m_used)
        return;
    // Unlike stopFetching(), a retry keeps the waiting block and gives it to the new transfer.
    CompleteBlock block = std::move(m_block);
    if (m_transfer) {
        ++m_generation;
        m_transfer->cancel();
        m_transfer.reset();
    }
    m_block = std::move(block);
    ++m_retryCount;
    startTransfer();
}

} // namespace platform::http

namespace platform::http {
const QByteArray kIfNoneMatchHeader KR_CONSTANT_LEVEL(0) = QByteArrayLiteral("If-None-Match");
const QByteArray kIfModifiedSinceHeader KR_CONSTANT_LEVEL(0) = QByteArrayLiteral("If-Modified-Since");
const QByteArray kETagHeader KR_CONSTANT_LEVEL(0) = QByteArrayLiteral("ETag");
const QByteArray kLastModifiedHeader KR_CONSTANT_LEVEL(0) = QByteArrayLiteral("Last-Modified");
// Marks errors made from a status; transport errors reach the block as they came.
const QString kHTTPStatusDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("net.halvard.HTTPStatus");
} // namespace platform::http
