/*
 * Converts between QVariant trees and JSON text, and packs and unpacks zlib and gzip data in
 * memory. Values are checked before writing, and parsing accepts an object or array as the root.
 * Both compression directions grow an output buffer in a loop around one zlib stream, which must
 * be ended on each way out once it is initialised. Failures come back as nullopt, some of them
 * also logged.
 */
#include "common/json/JsonHelpers.h"

#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <zlib.h>

#include <cmath>
#include <limits>

namespace {

// Checks the whole tree before Qt converts it, so one unsuitable value refuses everything. The
// root has depth 0 and anything deeper than 512 is refused, which bounds the recursion.
bool isJsonValue(const QVariant& v, int depth)
{
    if (depth > 512)
        return false;
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        // JSON has no notation for NaN or infinity.
        return std::isfinite(v.toDouble());
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& e : v.toList())
            if (!isJsonValue(e, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        for (const QVariant& e : v.toMap())
            if (!isJsonValue(e, depth + 1))
                return false;
        return true;
    default:
        return false;
    }
}

bool isContainer(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::QVariantMap || t == QMetaType::QVariantHash || t == QMetaType::QVariantList
        || t == QMetaType::QStringList;
}

// error must not be null, as it is read after parsing. It is also set by hand when the document is
// neither an object nor an array, so callers can describe every failure.
std::optional<QVariant> parse(const QByteArray& bytes, QJsonParseError* error)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, error);
    if (error->error != QJsonParseError::NoError)
        return std::nullopt;
    if (doc.isObject())
        return doc.object().toVariantMap();
    if (doc.isArray())
        return doc.array().toVariantList();
    error->error = QJsonParseError::IllegalValue;
    return std::nullopt;
}

QString describe(const QJsonParseError& e) { return QStringLiteral("%1 at offset %2").arg(e.errorString()).arg(e.offset); }

} // namespace

namespace JSONWriting {

std::optional<QString> jsonRepresentation(const QVariant& value)
{
    // A bare string or number is refused at the root, though it is fine inside a container.
    if (!isContainer(value) || !isJsonValue(value, 0))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromVariant(value);
    if (doc.isNull()) {
        KR_LOG_ERROR(QStringLiteral("JSON Encoding Error: %1").arg(QStringLiteral("the value could not be serialised")));
        return std::nullopt;
    }
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

} // namespace JSONWriting

namespace JSONParsing {

std::optional<QVariant> jsonValue(const QByteArray& utf8)
{
    QJsonParseError error{};
    auto result = parse(utf8, &error);
    if (!result) {
        // The text may hold tokens: only a redacted, shortened copy goes into the log.
        KR_LOG_ERROR(QStringLiteral("JSON NSData Parsing Error: %1\n%2")
                         .arg(describe(error), KRLogging::redactedForLog(QString::fromUtf8(utf8))));
    }
    return result;
}

std::optional<QVariant> jsonValue(const QString& text)
{
    QJsonParseError error{};
    auto result = parse(text.toUtf8(), &error);
    // Text containing "DOCTYPE", such as an HTML page in place of JSON, still gives nullopt but
    // isn't logged.
    if (!result && !text.contains(QLatin1String("DOCTYPE"))) {
        KR_LOG_ERROR(QStringLiteral("JSON NSString Parsing Error: %1\n%2").arg(describe(error), KRLogging::redactedForLog(text)));
    }
    return result;
}

} // namespace JSONParsing

namespace Compression {

namespace {

// The buffer may grow to maximumSize + 1, and that extra byte tells a result of exactly the limit
// from a larger one. With 1000 bytes of input and a limit of 5000 it starts at 1500 and grows by
// 4096, capped to 5001; once 5001 bytes are written the data is refused. Empty input is returned
// as it is.
std::optional<QByteArray> inflateWith(const QByteArray& data, int windowBits, qsizetype maximumSize)
{
    if (data.isEmpty())
        return data;
    // avail_in is a uInt, so a larger size would be cut down by the cast.
    if (data.size() > qsizetype(std::numeric_limits<uInt>::max()))
        return std::nullopt;
    z_stream s{};
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    if (inflateInit2(&s, windowBits) != Z_OK)
        return std::nullopt;
    const qsizetype half = std::max<qsizetype>(data.size() / 2, 4096);
    QByteArray out(std::min(data.size() + data.size() / 2, maximumSize + 1), Qt::Uninitialized);
    bool done = false;
    while (!done) {
        if (qsizetype(s.total_out) >= out.size()) {
            if (out.size() > maximumSize) {
                inflateEnd(&s);
                KR_LOG_WARN(QStringLiteral("Inflate refused: the data unpacks to more than %1 bytes").arg(maximumSize));
                return std::nullopt;
            }
            out.resize(std::min(out.size() + half, maximumSize + 1));
        }
        // Worked out anew each round because resize may have moved the buffer; total_out keeps the
        // write position.
        s.next_out = reinterpret_cast<Bytef*>(out.data()) + s.total_out;
        s.avail_out = uInt(out.size() - qsizetype(s.total_out));
        const int status = inflate(&s, Z_SYNC_FLUSH);
        if (status == Z_STREAM_END) {
            // Used-up input is an error only while output space is left. With a full buffer zlib
            // may still hold pending output, so the loop grows the buffer and calls again.
            done = true;
        } else if (status != Z_OK || (s.avail_in == 0 && s.avail_out > 0)) {
            // Corrupt data, or input used up before the stream's end (cut short).
            inflateEnd(&s);
            return std::nullopt;
        }
    }
    if (qsizetype(s.total_out) > maximumSize) {
        inflateEnd(&s);
        KR_LOG_WARN(QStringLiteral("Inflate refused: the data unpacks to more than %1 bytes").arg(maximumSize));
        return std::nullopt;
    }
    if (inflateEnd(&s) != Z_OK)
        return std::nullopt;
    out.truncate(qsizetype(s.total_out));
    return out;
}

std::optional<QByteArray> deflateWith(const QByteArray& data, bool gzip)
{
    if (data.isEmpty())
        return data;
    if (data.size() > qsizetype(std::numeric_limits<uInt>::max()))
        return std::nullopt;
    z_stream s{};
    // 31 is the 15-bit window plus 16, which makes zlib write a gzip header and trailer;
    // deflateInit writes the zlib form.
    const int init = gzip ? deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY)
                          : deflateInit(&s, Z_DEFAULT_COMPRESSION);
    if (init != Z_OK)
        return std::nullopt;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    QByteArray out(16384, Qt::Uninitialized);
    for (;;) {
        if (qsizetype(s.total_out) >= out.size())
            out.resize(out.size() + 16384);
        s.next_out = reinterpret_cast<Bytef*>(out.data()) + s.total_out;
        s.avail_out = uInt(out.size() - qsizetype(s.total_out));
        const int status = deflate(&s, Z_FINISH);
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&s);
            return std::nullopt;
        }
        // Space left over means that deflate has written everything. A buffer filled exactly to
        // 16384 may hide more output, so it grows to 32768 and deflate is called again with
        // Z_FINISH.
        if (s.avail_out != 0)
            break;
    }
    deflateEnd(&s);
    out.truncate(qsizetype(s.total_out));
    return out;
}

} // namespace

std::optional<QByteArray> zlibInflate(const QByteArray& data, qsizetype maximumSize) { return inflateWith(data, MAX_WBITS, maximumSize); }
std::optional<QByteArray> zlibDeflate(const QByteArray& data) { return deflateWith(data, false); }
// Adding 32 turns on zlib's header detection, so this accepts both gzip and zlib data, while
// zlibInflate takes the zlib form only.
std::optional<QByteArray> gzipInflate(const QByteArray& data, qsizetype maximumSize) { return inflateWith(data, MAX_WBITS + 32, maximumSize); }
std::optional<QByteArray> gzipDeflate(const QByteArray& data) { return deflateWith(data, true); }

} // namespace Compression
