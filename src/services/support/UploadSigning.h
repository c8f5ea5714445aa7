#pragma once
// Signing of an object upload (PUT of one object into a bucket, path style) with the object
// store's version-4 request signature: HMAC-SHA256 over the canonical request, keyed by a key
// derived from the secret, the day, the region and the service. Pure functions, any thread.
#include "platform/time/TimeValue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace support {

struct UploadTarget {
    QUrl endpoint; // scheme, host and port
    QString bucket;
    QString region;
    QString accessKeyID;
    QString secretKey; // never logged
};

struct SignedRequest {
    QUrl url; // endpoint/bucket/object
    QList<QPair<QByteArray, QByteArray>> headers;
};

extern const QByteArray kSigningAlgorithm;
extern const QByteArray kSigningService;

// https, or any scheme on a loopback host (test servers).
bool isSecureOrLoopback(const QUrl& url);
// The headers of a PUT of `body` as object `objectName` at time `now`.
SignedRequest signPut(const UploadTarget& target, const QString& objectName, const QByteArray& body, platform::TimeValue now);
// The Host header value the network stack sends for the URL.
QByteArray hostHeader(const QUrl& url);

} // namespace support
