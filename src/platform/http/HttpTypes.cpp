/*
 * Looks up response headers without regard to case and builds on that: the media type comes from a
 * header, the content-type check from the media type, and JSON is decoded only after that check
 * passes.
 */
#include "platform/http/HttpTypes.h"
#include "platform/StaticInit.h"

#include <QJsonParseError>

namespace platform::http {

QByteArray Response::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QByteArray Response::mediaType() const
{
    QByteArray type = header("Content-Type");
    // Parameters are cut off first, so "Text/Calendar; charset=utf-8" becomes "text/calendar".
    const qsizetype semicolon = type.indexOf(';');
    if (semicolon >= 0)
        type.truncate(semicolon);
    return type.trimmed().toLower();
}

HttpError Response::checkContentType(const QList<QByteArray>& accepted) const
{
    // The type is already lower case and is compared exactly, so the entries of `accepted` must be
    // lower case too.
    const QByteArray type = mediaType();
    if (accepted.contains(type))
        return {};
    return {kHttpClientErrorDomain, ClientErrorUnacceptableContentType,
            QStringLiteral("Request failed: unacceptable content-type: %1").arg(QString::fromLatin1(type.isEmpty() ? "none" : type)), {}};
}

// `error` must not be null: it is written on success as well, which clears an earlier error.
QJsonDocument Response::json(HttpError* error) const
{
    static const QList<QByteArray> kJSONTypes{"application/json", "text/json"};
    if (HttpError e = checkContentType(kJSONTypes)) {
        *error = e;
        return {};
    }
    QJsonParseError parse;
    QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = {kHttpClientErrorDomain, ClientErrorUndecodableJSON,
                  QStringLiteral("The answer is not valid JSON: %1 at offset %2").arg(parse.errorString()).arg(parse.offset), {}};
        return {};
    }
    *error = {};
    return doc;
}

} // namespace platform::http

namespace platform::http {
// An HttpError counts as set by its domain alone, so an empty domain here would make failures read
// as successes.
const QString kURLErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("NSURLErrorDomain");
const QString kHttpClientErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("KRHttpClientErrorDomain");
} // namespace platform::http
