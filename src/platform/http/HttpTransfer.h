#pragma once
// One request in flight and the connection it travels on. The client speaks HTTP/1.1 over its own
// sockets, each with a bounded read buffer: it reads no faster than it takes the body, and what it
// doesn't read stays with the server (TCP's window holds it back). So a transfer holds at most its
// body limit, plus one read buffer, whatever the server sends and however busy the client's thread.
//
// Thread rules: lives on the client's thread; only `finished` is read from other threads. The
// client keeps the state alive until it completes; socket callbacks hold it while they run.
#include "platform/http/BodyDecoder.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ResponseParser.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QSaveFile>
#include <QSslSocket>

#include <atomic>
#include <memory>
#include <optional>

namespace platform {
class WallClockTimer;
}

namespace platform::http {

class HttpTransferState : public std::enable_shared_from_this<HttpTransferState> {
public:
    // What a socket reads from the system before the client takes it.
    static constexpr qint64 kSocketReadBufferBytes = 64 * 1024;

    HttpTransferState(HttpClient* client, const Request& request, HttpClient::Completion done);
    ~HttpTransferState();

    // On the client's thread, once the address passed the client's checks.
    void begin(const QUrl& url, double timeoutSeconds, qint64 maxBodyBytes);
    // Ends the request with the error, unless it has already finished.
    void abortWith(qint64 code, const QString& message);

    const Request& request() const { return m_request; }

    QPointer<HttpClient> client;
    std::atomic<bool> finished{false};

private:
    // ---- The connection ----
    void sendTo();
    void attach(QSslSocket* socket);
    void writeRequest();
    void readAnswer();
    void connectionEnded(QAbstractSocket::SocketError error);
    void releaseConnection(bool reusable);
    // ---- The answer ----
    bool onHead();
    bool onBody(QByteArrayView bytes);
    bool writeDownload(QByteArrayView bytes);
    void onEnd(bool reusable);
    bool followRedirect(const QByteArray& location);
    void redirectTo(const QUrl& to, const HttpError& refusal);
    bool retryWithCredentials();
    // ---- The end ----
    void armTimeout();
    void complete();

    Request m_request; // its method, headers and body change as redirects demand
    HttpClient::Completion m_done;
    QUrl m_url; // where the current attempt goes
    qint64 m_maxBytes = HttpClient::kDefaultMaxBodyBytes;
    double m_timeoutSeconds = HttpClient::kDefaultTimeoutSeconds;
    std::unique_ptr<platform::WallClockTimer> m_timer;
    QList<QUrl> m_visited; // the request's address and every redirect

    QSslSocket* m_socket = nullptr; // the current attempt's connection, a child of the client
    QString m_connectionKey;
    bool m_reusedConnection = false; // taken from the idle ones: the server may have closed it
    bool m_retriedConnection = false;
    bool m_triedCredentials = false;
    qint64 m_answerBytes = 0; // read on this attempt's connection
    ResponseParser m_parser;
    QByteArray m_readBuffer; // one socket read, reused

    // The current answer.
    int m_status = 0;
    int m_interimStatus = 0; // the last 1xx seen
    std::optional<double> m_interimSince; // when this attempt's first 1xx came (platform::Clock)
    HttpHeaderList m_headers;
    QByteArray m_body;
    qint64 m_received = 0; // body bytes, decoded
    qint64 m_wireBytes = 0; // body bytes as sent
    std::unique_ptr<BodyDecoder> m_decoder;     // set while the answer is compressed
    std::unique_ptr<QSaveFile> m_download;      // the answer streams here instead of m_body
    std::optional<qint64> m_retryAfterSeconds;

    qint64 m_error = 0;
    QString m_errorMessage;
};

} // namespace platform::http
