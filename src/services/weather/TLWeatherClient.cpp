/*
 * Turns a position or a place name into a web request, and the JSON answer into a weather report
 * or a placemark. fetchReport and geocode build only the query; both pass it to get, which adds
 * the key, sends the request and boils the outcome down to either a body or an error text. The
 * callers then parse the body, with number as the common gate for numeric values. A completion
 * gets a value with an empty error, or no value with a text to show. A cancelled request is the
 * exception: it ends without a completion.
 */
#include "services/weather/TLWeatherClient.h"
#include "platform/StaticInit.h"

#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimeZone>
#include <QUrlQuery>

#include <cmath>

namespace {
const QString kForecastPath = QStringLiteral("/v1/forecast");
const QString kSearchPath = QStringLiteral("/v1/search");
// Used both to add the key to a request and to name what the HTTP client redacts, so the two
// cannot drift apart.
const QString kKeyParameter = QStringLiteral("apikey");
// Must not exceed TLWeatherReport::kMaxForecastDays, or reportFromJson turns down the very answer
// that was asked for.
constexpr int kForecastDays = 7;

std::optional<double> number(const QJsonValue& v)
{
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}

// The WMO codes in groups: glyph of the weather-icon font and the words.
struct CodeGroup {
    int from, to;
    const char* glyph;
    const char* words;
};
// Both ends of a range count, and the ranges do not overlap, so the order of the rows does not
// matter. Numbers in the gaps, such as 4 or 50, belong to no group and give an empty glyph and
// empty words.
const CodeGroup kCodes[] = {
    {0, 0, "A", "Clear"},          {1, 1, "A", "Mainly clear"},  {2, 2, "B", "Partly cloudy"}, {3, 3, "C", "Overcast"},
    {45, 48, "D", "Fog"},          {51, 57, "E", "Drizzle"},     {61, 67, "F", "Rain"},        {71, 77, "G", "Snow"},
    {80, 82, "F", "Rain showers"}, {85, 86, "G", "Snow showers"}, {95, 99, "H", "Thunderstorm"},
};
} // namespace

TLWeatherClient::TLWeatherClient(Config config, QObject* parent) : QObject(parent), m_config(std::move(config))
{
    // Redaction goes by parameter name, so it needs no knowledge of the key's value.
    m_http.setRedactedKeys({kKeyParameter});
}

void TLWeatherClient::registerDefaults()
{
    KRDefaultKeys::sharedGroupDefaults().registerDefaults({
        {KRWeatherServiceURL, QStringLiteral("https://api.open-meteo.com")},
        {KRWeatherServiceKey, QString()},
        {KRGeocodingServiceURL, QStringLiteral("https://geocoding-api.open-meteo.com")},
    });
}

TLWeatherClient::Config TLWeatherClient::configFromSettings()
{
    // The defaults have to be registered before the reads below; otherwise an address the user
    // never set would not come back as the public service's.
    registerDefaults();
    auto& s = KRDefaultKeys::sharedGroupDefaults();
    Config c;
    c.forecastBase = QUrl(s.stringForKey(KRWeatherServiceURL));
    c.geocodingBase = QUrl(s.stringForKey(KRGeocodingServiceURL));
    c.key = s.stringForKey(KRWeatherServiceKey);
    return c;
}

// Code 63 falls in the group 61 to 67 and gives "F". An unknown code gives a null string, and
// reportFromJson still accepts the report.
QString TLWeatherClient::glyphForCode(int code)
{
    for (const auto& g : kCodes)
        if (code >= g.from && code <= g.to)
            return QString::fromLatin1(g.glyph);
    return {};
}

QString TLWeatherClient::conditionForCode(int code)
{
    for (const auto& g : kCodes)
        if (code >= g.from && code <= g.to)
            return QString::fromLatin1(g.words);
    return {};
}

QString TLWeatherClient::withoutKey(QString text) const
{
    // Replacing an empty string would put the ellipsis between all the characters of the text, so
    // a keyless service leaves the text alone.
    if (!m_config.key.isEmpty())
        text.replace(m_config.key, QStringLiteral("…"));
    return text;
}

// Sends one GET and calls done with a body and an empty error, or with an empty body and a text.
// An unusable base address calls done before this method returns, so callers must have their own
// state set before they call. The query is taken by value, which keeps the key out of the caller's
// copy.
void TLWeatherClient::get(const QUrl& base, const QString& path, QUrlQuery query, std::function<void(QByteArray, QString)> done)
{
    if (!base.isValid() || platform::http::HttpClient::checkAddress(base, false)) {
        done({}, QStringLiteral("The weather service's address is not a secure (https) address."));
        return;
    }
    if (!m_config.key.isEmpty())
        query.addQueryItem(kKeyParameter, m_config.key);
    QUrl url = base;
    QString basePath = base.path();
    // Each path constant starts with a slash, so those at the end of the base are dropped: a base
    // path of "/weather/" and "/v1/search" give "/weather/v1/search".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    url.setQuery(query);
    platform::http::Request request;
    request.url = url;
    // The setting is in milliseconds and the request in seconds; dividing by 1000.0 keeps
    // fractions, so 1500 becomes 1.5 rather than 1.
    request.timeoutSeconds = m_config.timeoutMs / 1000.0;
    request.maxBodyBytes = m_config.maxBodyBytes;
    // The answer comes later and may find this object gone; the QPointer then reads as null and
    // the callback returns without touching it.
    const QPointer<TLWeatherClient> self(this);
    m_http.send(request, [self, done = std::move(done)](const platform::http::Response& response) {
        using namespace platform::http;
        // Cancelled: the client is going away with this object.
        if (!self || response.error.code == URLErrorCancelled)
            return;
        // The two codes with their own wording are tested before the general error, which would
        // otherwise take them too. The status is looked at only when the transfer itself reported
        // no error.
        if (response.error.code == URLErrorDataLengthExceedsMaximum) {
            done({}, QStringLiteral("The weather service's answer is too large."));
        } else if (response.error.code == URLErrorTimedOut) {
            done({}, QStringLiteral("The weather service did not answer in time."));
        } else if (response.error) {
            // The client's texts can name the URL, which carries the key.
            done({}, self->withoutKey(QStringLiteral("The weather service could not be reached (%1).").arg(response.error.code)));
        } else if (response.status == 429) {
            done({}, QStringLiteral("The weather service is busy (too many requests)."));
        } else if (response.status != 200) {
            // Only 200 brings a usable body, so other success codes such as 204 end here as well.
            done({}, QStringLiteral("The weather service answered with status %1.").arg(response.status));
        } else {
            done(response.body, QString());
        }
    });
}

// Builds the report in two parts, current conditions and daily forecast. Either part may be
// absent, but a part that is present must be complete: one bad value rejects the whole answer. On
// failure the reason goes to error, if given; on success error is left untouched.
std::optional<TLWeatherReport> TLWeatherClient::reportFromJson(const QByteArray& body, const QString& placeName, QString* error)
{
    auto bad = [error](const QString& why) {
        if (error)
            *error = QStringLiteral("The weather service's answer is unreadable: %1.").arg(why);
        return std::nullopt;
    };
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return bad(QStringLiteral("not a JSON object"));
    const QJsonObject root = doc.object();
    // The times in the answer carry no zone of their own, so this offset places them. A missing
    // offset counts as 0, which is UTC.
    const int offset = root.value(QStringLiteral("utc_offset_seconds")).toInt();
    auto timeOf = [offset](const QJsonValue& v) -> std::optional<platform::TimeValue> {
        QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODate);
        if (!t.isValid())
            return std::nullopt;
        // Keeps the clock reading and changes only its zone: 14:00 with an offset of 7200 becomes
        // the instant 12:00 UTC. Converting to the zone instead would shift the reading.
        t.setTimeZone(QTimeZone(offset));
        return platform::fromQDateTime(t);
    };
    TLWeatherReport r;
    r.placeName = placeName;
    const QJsonObject current = root.value(QStringLiteral("current")).toObject();
    // An absent or empty "current" is no error; the report then has no current conditions and is
    // stamped with the present time.
    if (!current.isEmpty()) {
        const auto temperature = number(current.value(QStringLiteral("temperature_2m")));
        const auto code = number(current.value(QStringLiteral("weather_code")));
        const auto when = timeOf(current.value(QStringLiteral("time")));
        if (!temperature || !code || !when)
            return bad(QStringLiteral("current conditions incomplete"));
        r.current = TLWeatherConditions{*temperature, glyphForCode(int(*code)), conditionForCode(int(*code)), QString()};
        // A stamp ahead of the local clock would lengthen the time the report counts as fresh, so
        // it is capped at now.
        r.timestamp = std::min(*when, platform::Clock::now());
    } else {
        r.timestamp = platform::Clock::now();
    }
    const QJsonObject daily = root.value(QStringLiteral("daily")).toObject();
    const QJsonArray highs = daily.value(QStringLiteral("temperature_2m_max")).toArray();
    const QJsonArray lows = daily.value(QStringLiteral("temperature_2m_min")).toArray();
    const QJsonArray codes = daily.value(QStringLiteral("weather_code")).toArray();
    // The three lists are parallel, with index i meaning the same day in each, so 7 highs with 6
    // lows cannot be matched up. Three missing lists have size 0 each, pass this test and give an
    // empty forecast.
    if (highs.size() != lows.size() || highs.size() != codes.size() || highs.size() > TLWeatherReport::kMaxForecastDays)
        return bad(QStringLiteral("forecast lists differ"));
    for (qsizetype i = 0; i < highs.size(); ++i) {
        const auto high = number(highs[i]), low = number(lows[i]), code = number(codes[i]);
        if (!high || !low || !code)
            return bad(QStringLiteral("forecast day %1 incomplete").arg(i));
        r.forecast.push_back({*high, *low, glyphForCode(int(*code)), conditionForCode(int(*code))});
    }
    return r;
}

void TLWeatherClient::fetchReport(const KRPlacemark& place, ReportCompletion completion)
{
    // Only the coordinates are filled in, because the overload below reads nothing else from the
    // fix.
    platform::location::LocationFix fix;
    fix.latitude = place.latitude;
    fix.longitude = place.longitude;
    fetchReport(fix, place.name, std::move(completion));
}

void TLWeatherClient::fetchReport(const platform::location::LocationFix& fix, const QString& placeName, ReportCompletion completion)
{
    QUrlQuery q;
    // Format 'f' avoids exponents for values near zero, and four decimals are about 11 m of
    // latitude: 47.376887 is sent as 47.3769.
    q.addQueryItem(QStringLiteral("latitude"), QString::number(fix.latitude, 'f', 4));
    q.addQueryItem(QStringLiteral("longitude"), QString::number(fix.longitude, 'f', 4));
    q.addQueryItem(QStringLiteral("current"), QStringLiteral("temperature_2m,weather_code"));
    q.addQueryItem(QStringLiteral("daily"), QStringLiteral("weather_code,temperature_2m_max,temperature_2m_min"));
    // Makes the service count days and give times in the zone of the place; reportFromJson undoes
    // the shift with the offset in the answer.
    q.addQueryItem(QStringLiteral("timezone"), QStringLiteral("auto"));
    q.addQueryItem(QStringLiteral("forecast_days"), QString::number(kForecastDays));
    get(m_config.forecastBase, kForecastPath, q, [placeName, completion = std::move(completion)](const QByteArray& body, const QString& error) {
        if (!error.isEmpty()) {
            completion(std::nullopt, error);
            return;
        }
        // Stays empty when parsing succeeds, so the completion can tell success by the error
        // alone.
        QString why;
        auto report = reportFromJson(body, placeName, &why);
        completion(report, why);
    });
}

void TLWeatherClient::geocode(const QString& name, PlaceCompletion completion)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("name"), name);
    q.addQueryItem(QStringLiteral("count"), QStringLiteral("1"));
    q.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    get(m_config.geocodingBase, kSearchPath, q, [completion = std::move(completion)](const QByteArray& body, const QString& error) {
        if (!error.isEmpty()) {
            completion(std::nullopt, error);
            return;
        }
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
        const QJsonArray results = doc.object().value(QStringLiteral("results")).toArray();
        // Tested before the empty list, because a broken body also yields no results and would
        // otherwise be told to the user as an unknown place. A readable object without "results"
        // does mean that nothing was found.
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            completion(std::nullopt, QStringLiteral("The place service's answer is unreadable."));
            return;
        }
        if (results.isEmpty()) {
            completion(std::nullopt, QStringLiteral("No place of that name was found."));
            return;
        }
        const QJsonObject first = results.first().toObject();
        const auto lat = number(first.value(QStringLiteral("latitude"))), lon = number(first.value(QStringLiteral("longitude")));
        // Without both coordinates in range the placemark would be useless for a forecast. Name
        // and country are not required and come out empty when missing.
        if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) {
            completion(std::nullopt, QStringLiteral("The place service's answer is unreadable."));
            return;
        }
        completion(KRPlacemark{first.value(QStringLiteral("name")).toString(), first.value(QStringLiteral("country")).toString(), *lat, *lon},
                   QString());
    });
}

// The text of each constant is also the key the setting is stored under, so changing it would lose
// the values users have saved.
const QString KRWeatherServiceURL KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeatherServiceURL");
const QString KRWeatherServiceKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeatherServiceKey");
const QString KRGeocodingServiceURL KR_CONSTANT_LEVEL(0) = QStringLiteral("KRGeocodingServiceURL");
