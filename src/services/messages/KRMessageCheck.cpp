/*
 * Fetches a small JSON message at most about once a day, caches it and shows it as a notification.
 * A timer drives check(), which either evaluates the cached copy or starts a download whose
 * callback stores the body and then evaluates it. The file's modification time decides when to
 * fetch again, while the last message id in the shared settings keeps a message from being shown
 * twice. File age and the message's date window are both measured with the program's clock.
 */
#include "services/messages/KRMessageCheck.h"
#include "platform/StaticInit.h"

#include "common/files/FileLocations.h"
#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "helper/BundleIdentifiers.h"
#include "platform/time/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QTimeZone>

#include <limits>

namespace {

// Bigger files are no message; reading them whole would only waste memory.
constexpr qint64 kMaximumMessageBytes = 1024 * 1024;

QDateTime now() { return platform::toQDateTime(platform::Clock::now()); }

} // namespace

KRMessageCheck::KRMessageCheck(QObject* parent) : QObject(parent)
{
    // Set before any check can run, so evaluate() has somewhere to deliver even if setDeliverer()
    // is not called.
    m_deliver = [](const platform::UserNotification& n) { platform::UserNotificationCenter::defaultCenter().deliverNotification(n); };
    m_timer.setInterval(kIntervalSeconds * 1000);
    connect(&m_timer, &QTimer::timeout, this, &KRMessageCheck::check);
}

void KRMessageCheck::setupMessageCheck()
{
    m_timer.start();
    // The timer first fires after a whole interval, so the first check is run by hand.
    check();
}

QString KRMessageCheck::cachePath()
{
    return QDir(expanded::cachesDirectory()).filePath(KRBundleIdentifiers::getCorvaneMainBundleID() + QLatin1Char('/') + kCacheFileName);
}

QUrl KRMessageCheck::messageURL()
{
    const QUrl url(KRDefaultKeys::sharedGroupDefaults().stringForKey(kMessageURLKey));
    if (url.scheme() == QLatin1String("https"))
        return url;
    // The host must be a numeric loopback address: QHostAddress does not resolve names, so plain
    // http to "localhost" is refused. Anything refused comes back as an empty URL, which check()
    // sees as invalid.
    if (url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback())
        return url;
    return {};
}

void KRMessageCheck::check()
{
    // A copy older than a day is fetched again, or no later message would ever arrive.
    const QFileInfo cached(cachePath());
    // An empty file counts as missing. A copy 86399 seconds old is still used; at 86400 it is
    // fetched again.
    const bool fresh = cached.exists() && cached.size() > 0
                       && cached.lastModified().secsTo(now()) < kIntervalSeconds;
    if (!fresh) {
        const QUrl url = messageURL();
        if (url.isValid()) {
            download(url);
            // The download's callback evaluates and emits checkFinished(), so going on here would
            // do both twice. Without a usable address the run falls through to the cached copy,
            // however old it is.
            return;
        }
        KR_LOG_INFO(QStringLiteral("No https message address is set; the server message is not fetched"));
    }
    QFile file(cachePath());
    // A missing file has size 0 and is skipped here. The size is tested before anything is read
    // into memory.
    if (file.size() > 0 && file.size() <= kMaximumMessageBytes && file.open(QIODevice::ReadOnly))
        evaluate(file.readAll());
    emit checkFinished();
}

void KRMessageCheck::download(const QUrl& url)
{
    platform::http::Request request;
    request.url = url;
    request.timeoutSeconds = m_timeoutMs / 1000.0;
    request.maxBodyBytes = kMaximumMessageBytes;
    // The reply can arrive after this object is gone; the guarded pointer is then null and the
    // callback stops.
    const QPointer<KRMessageCheck> self(this);
    m_http.send(request, [self](const platform::http::Response& response) {
        // Cancelled: the client is going away with this object.
        if (!self || response.error.code == platform::http::URLErrorCancelled)
            return;
        // An error or a status from 300 up falls back to the cached copy. A body that
        // downloadFinished() turns down does not: that run ends with checkFinished() and no
        // message.
        if (!response.error && response.status < 300)
            self->downloadFinished(response.body);
        else if (QFile cached(cachePath()); cached.size() > 0 && cached.size() <= kMaximumMessageBytes && cached.open(QIODevice::ReadOnly))
            self->evaluate(cached.readAll()); // a failed refresh still shows what was cached
        emit self->checkFinished();
    });
}

void KRMessageCheck::downloadFinished(const QByteArray& body)
{
    if (body.isEmpty() || body.size() > kMaximumMessageBytes)
        return;
    // The scheduler keeps a date under this key, so a date is what goes there.
    KRDefaultKeys::sharedGroupDefaults().setObject(now(), kJobKey);
    // Invalid UTF-8 turns into replacement characters, so the text no longer encodes to the same
    // bytes and the body is refused before it can replace the cached copy.
    const QString text = QString::fromUtf8(body);
    if (text.toUtf8() != body)
        return;
    // QSaveFile does not create missing folders. It writes to a temporary file and puts it in
    // place on commit, so a failed write leaves the former copy as it was.
    QDir().mkpath(QFileInfo(cachePath()).absolutePath());
    QSaveFile file(cachePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        return;
    // The copy's age is read against the program's clock, so it is stamped with it.
    if (QFile copy(cachePath()); copy.open(QIODevice::ReadWrite))
        copy.setFileTime(now(), QFileDevice::FileModificationTime);
    evaluate(body);
}

QDateTime KRMessageCheck::parseMessageDate(const QString& text)
{
    // "2024-05-01T08:00:00Z" has exactly 20 characters; fractions of a second or a numeric offset
    // change the length and are refused.
    if (text.size() != 20)
        return {};
    QDateTime date = QDateTime::fromString(text, kDateFormat);
    if (!date.isValid())
        return {};
    // The quoted Z in the format is a plain letter, so the parsed date is in local time. Setting
    // the zone keeps the fields: 08:00 stays 08:00 and becomes 08:00 UTC.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

bool KRMessageCheck::evaluate(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        return false;
    const QJsonObject message = document.object();
    const QJsonValue showValue = message.value(QStringLiteral("dateToShow"));
    const QJsonValue expireValue = message.value(QStringLiteral("dateToExpire"));
    if (!showValue.isString() || !expireValue.isString() || message.size() < kMinimumKeys)
        return false;
    const QDateTime show = parseMessageDate(showValue.toString());
    const QDateTime expire = parseMessageDate(expireValue.toString());
    if (!show.isValid() || !expire.isValid())
        return false;
    const QDateTime current = now();
    // Both ends of the window are included: a message still shows at the very second it expires.
    if (current < show || expire < current)
        return false;
    // A missing or non-numeric id can't be ordered after the last one: never shown.
    const QJsonValue idValue = message.value(QStringLiteral("id"));
    if (!idValue.isDouble())
        return false;
    // A fraction such as 7.5 is no integer and yields the smallest value, which can't exceed the
    // stored id. With 7 stored, 7 is refused and 8 is shown.
    const qint64 id = idValue.toInteger(std::numeric_limits<qint64>::min());
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    if (id <= settings.integerForKey(KRDefaultKeys::KRMessageLastMessageID))
        return false;
    // Stored only once all checks have passed, so a message that is still too early keeps its
    // chance. From here on this id and all lower ones are refused.
    settings.setInteger(id, KRDefaultKeys::KRMessageLastMessageID);

    platform::UserNotification notification;
    notification.identifier = kNotificationIdentifier;
    // Title and description are optional: when one is missing or not a string, its field keeps its
    // default and the message still goes out.
    if (message.value(QStringLiteral("title")).isString())
        notification.title = message.value(QStringLiteral("title")).toString();
    if (message.value(QStringLiteral("description")).isString())
        notification.informativeText = message.value(QStringLiteral("description")).toString();
    notification.actionButtonTitle = localized(QStringLiteral("View"));
    // The whole message travels along, so whoever handles the notification can read its other
    // keys.
    notification.userInfo = message.toVariantMap();
    m_deliver(notification);
    return true;
}

const QString KRMessageCheck::kJobKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMessageCheck");
const QString KRMessageCheck::kCacheFileName KR_CONSTANT_LEVEL(0) = QStringLiteral("message.txt");
const QString KRMessageCheck::kNotificationIdentifier KR_CONSTANT_LEVEL(0) = QStringLiteral("Alert-ServerMessage");
const QString KRMessageCheck::kDateFormat KR_CONSTANT_LEVEL(0) = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
const QString KRMessageCheck::kMessageURLKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMessageURL");
