/*
 * Converts one account's tokens between the fields in memory, the form-encoded text that is
 * persisted and the JSON answer of a token endpoint. Both readers look for a token before they
 * assign anything, so a rejected input leaves the earlier state intact. Expiry is held as an
 * absolute time; the relative lifetime in an answer is added to the time the caller passes in.
 */
#include "sync/oauth2/OAuth2Authentication.h"

#include <QTimeZone>
#include <QUrlQuery>

namespace {
const QString kAccessToken = QStringLiteral("access_token");
const QString kRefreshToken = QStringLiteral("refresh_token");
const QString kTokenType = QStringLiteral("token_type");
const QString kScope = QStringLiteral("scope");
const QString kExpiresIn = QStringLiteral("expires_in");
const QString kExpirationDate = QStringLiteral("expiration_date"); // seconds since 1970, persistence text only
} // namespace

bool OAuth2Authentication::hasUsableAccessToken(const QDateTime& now) const
{
    if (accessToken.isEmpty())
        return false;
    // Without an expiry the token counts as usable. With one at 13:00:00 and the 60-second margin,
    // 12:58:59 passes and 12:59:00 does not.
    return !expirationDate || now.addSecs(kExpiryMarginSeconds) < *expirationDate;
}

void OAuth2Authentication::clearAccessToken()
{
    accessToken.clear();
    expirationDate.reset();
}

QString OAuth2Authentication::persistenceResponseString() const
{
    QUrlQuery q;
    const auto add = [&](const QString& key, const QString& value) {
        // QUrlQuery expects items already percent-encoded, so a value a&b goes in as a%26b;
        // unencoded, a percent sequence inside a token would come back decoded.
        if (!value.isEmpty())
            q.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(kAccessToken, accessToken);
    add(kRefreshToken, refreshToken);
    add(kTokenType, tokenType);
    add(kScope, scope);
    if (expirationDate)
        add(kExpirationDate, QString::number(expirationDate->toSecsSinceEpoch()));
    return q.toString(QUrl::FullyEncoded);
}

bool OAuth2Authentication::setKeysForPersistenceResponseString(const QString& text)
{
    const QUrlQuery q(text);
    const auto value = [&](const QString& key) { return q.queryItemValue(key, QUrl::FullyDecoded); };
    if (value(kAccessToken).isEmpty() && value(kRefreshToken).isEmpty())
        return false;
    accessToken = value(kAccessToken);
    refreshToken = value(kRefreshToken);
    tokenType = value(kTokenType);
    // A text without a scope keeps the current one, while a missing refresh token or type empties
    // its field.
    if (!value(kScope).isEmpty())
        scope = value(kScope);
    bool ok = false;
    const qint64 expiry = value(kExpirationDate).toLongLong(&ok);
    expirationDate = ok ? std::optional(QDateTime::fromSecsSinceEpoch(expiry, Qt::UTC)) : std::nullopt;
    return true;
}

bool OAuth2Authentication::setKeysForResponseJson(const QJsonObject& json, const QDateTime& now)
{
    const QString access = json.value(kAccessToken).toString();
    if (access.isEmpty())
        return false;
    accessToken = access;
    if (const QString refresh = json.value(kRefreshToken).toString(); !refresh.isEmpty())
        refreshToken = refresh;
    tokenType = json.value(kTokenType).toString(QStringLiteral("Bearer"));
    if (json.contains(kScope))
        scope = json.value(kScope).toString();
    // A missing lifetime becomes -1 and so no expiry; 3600 at 12:00 gives 13:00, and 0 is expired
    // at once.
    const double expiresIn = json.value(kExpiresIn).toDouble(-1);
    expirationDate = expiresIn >= 0 ? std::optional(now.addSecs(qint64(expiresIn))) : std::nullopt;
    tokenResponseParameters = json.toVariantMap();
    for (const QString& secret : {kAccessToken, kRefreshToken, QStringLiteral("id_token")})
        tokenResponseParameters.remove(secret);
    return true;
}
