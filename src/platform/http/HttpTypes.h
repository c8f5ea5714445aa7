#pragma once
// Values of the HTTP client: requests, responses, errors and the URL-loading error codes.
#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace platform::http {

extern const QString kURLErrorDomain;
// Client-side checks of an answer (content type, JSON).
extern const QString kHttpClientErrorDomain;

// Transport failures, with the URL-loading codes the sync engines and their error table know.
enum URLErrorCode : qint64 {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorHTTPTooManyRedirects = -1007,
    URLErrorRedirectToNonExistentLocation = -1010,
    URLErrorNotConnectedToInternet = -1009,
    URLErrorBadServerResponse = -1011,
    URLErrorCannotDecodeContentData = -1016,
    URLErrorRequiresSecureConnection = -1022,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
    URLErrorCannotWriteToFile = -3003,
};

enum ClientErrorCode : qint64 {
    ClientErrorUnacceptableContentType = 1,
    ClientErrorUndecodableJSON = 2,
};

struct HttpError {
    QString domain;
    qint64 code = 0;
    QString message;
    // The answer's body, for errors made of an HTTP status.
    QByteArray body;

    bool isNull() const { return domain.isEmpty(); }
    explicit operator bool() const { return !isNull(); }
};

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct Request {
    struct FilePart {
        QString fileName;
        QByteArray contentType = "application/octet-stream";
        QByteArray data;
    };

    QByteArray method = "GET";
    QUrl url; // relative: against the client's base URL
    HttpHeaderList headers;
    QByteArray body;
    // 0: the client's time-out.
    double timeoutSeconds = 0;
    // Set: the body goes to this file (replaced whole on success, untouched on failure).
    QString downloadPath;
    // Set: a multipart form with this one part named "file" is sent instead of body.
    std::optional<FilePart> file;
    // 0: the client's limit.
    qint64 maxBodyBytes = 0;
};

struct Response {
    QUrl url; // the final address, after redirects
    int status = 0;
    HttpHeaderList headers;
    QByteArray body; // empty when downloaded to a file
    // Seconds to wait, from a 429 or 503 answer's Retry-After.
    std::optional<qint64> retryAfterSeconds;
    HttpError error; // transport failures only; statuses are the caller's to judge

    QByteArray header(const QByteArray& name) const;
    // The media type without parameters, lower case ("text/calendar").
    QByteArray mediaType() const;
    // Null when the answer's media type is one of `accepted`, else an error whose text is
    // "unacceptable content-type: <type>".
    HttpError checkContentType(const QList<QByteArray>& accepted) const;
    // The body as JSON of an accepted type ("application/json" and "text/json"): a content-type
    // error, or a decoding error, in `error`.
    QJsonDocument json(HttpError* error) const;
};

} // namespace platform::http
