/*
 * Hashes the body, builds the canonical request around that hash, and signs the hash of the
 * request with a derived key; signPut returns the URL and headers to send. The server repeats the
 * calculation on what it receives, so path, host, stamp and body must go out exactly as signed. No
 * state is kept between calls.
 */
#include "services/support/UploadSigning.h"
#include "platform/StaticInit.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QMessageAuthenticationCode>

namespace support {

namespace {

QByteArray sha256Hex(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(); }

QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    // Qt takes the message first and the key second, the reverse of this helper.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Each path segment encoded but for the unreserved characters.
QByteArray encodedPath(const QString& bucket, const QString& objectName)
{
    return "/" + QUrl::toPercentEncoding(bucket) + "/" + QUrl::toPercentEncoding(objectName);
}

} // namespace

bool isSecureOrLoopback(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    const QHostAddress address(url.host());
    return url.scheme() == QLatin1String("http") && (url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback()));
}

QByteArray hostHeader(const QUrl& url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // The scheme's default port is left out: https with 443 adds nothing, http with 9000 adds
    // ":9000".
    if (url.port() != -1 && url.port() != defaultPort)
        host += ":" + QByteArray::number(url.port());
    return host;
}

SignedRequest signPut(const UploadTarget& target, const QString& objectName, const QByteArray& body, platform::TimeValue now)
{
    const QDateTime moment = platform::toQDateTime(now).toUTC();
    const QByteArray stamp = moment.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const QByteArray day = stamp.left(8);
    const QByteArray path = encodedPath(target.bucket, objectName);
    const QByteArray payloadHash = sha256Hex(body);
    const QByteArray host = hostHeader(target.endpoint);

    // Phase 1: the canonical request.
    const QByteArray signedHeaders = "host;x-amz-content-sha256;x-amz-date";
    // The empty line after the path stands for an empty query, so the endpoint must carry none.
    // The header lines keep the sorted order of signedHeaders.
    const QByteArray canonical = "PUT\n" + path + "\n\n" + "host:" + host + "\n" + "x-amz-content-sha256:" + payloadHash + "\n" +
                                 "x-amz-date:" + stamp + "\n\n" + signedHeaders + "\n" + payloadHash;

    // Phase 2: what is signed, and the key of the day, region and service.
    const QByteArray scope = day + "/" + target.region.toUtf8() + "/" + kSigningService + "/aws4_request";
    const QByteArray toSign = kSigningAlgorithm + "\n" + stamp + "\n" + scope + "\n" + sha256Hex(canonical);
    // Each raw HMAC result keys the next step, in the order of the scope's parts.
    QByteArray key = hmac("AWS4" + target.secretKey.toUtf8(), day);
    key = hmac(key, target.region.toUtf8());
    key = hmac(key, kSigningService);
    key = hmac(key, "aws4_request");
    const QByteArray signature = hmac(key, toSign).toHex();

    SignedRequest out;
    out.url = target.endpoint;
    // The path is already encoded; strict mode keeps its percent signs from being escaped again.
    out.url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    // Host is signed too but not listed, because the network stack sends it itself.
    out.headers = {
        {"x-amz-date", stamp},
        {"x-amz-content-sha256", payloadHash},
        {"Authorization", kSigningAlgorithm + " Credential=" + target.accessKeyID.toUtf8() + "/" + scope +
                              ", SignedHeaders=" + signedHeaders + ", Signature=" + signature},
    };
    return out;
}

} // namespace support

namespace support {
const QByteArray kSigningAlgorithm KR_CONSTANT_LEVEL(0) = QByteArrayLiteral("AWS4-HMAC-SHA256");
const QByteArray kSigningService KR_CONSTANT_LEVEL(0) = QByteArrayLiteral("s3");
} // namespace support
