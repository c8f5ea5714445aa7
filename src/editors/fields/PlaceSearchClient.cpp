/*
 * Searches places and looks up their details at a Nominatim service. queryPlaces() gives names
 * with references, and resolvePlace() takes one such reference and gives the position and address.
 * Both send through get(), which completes with either a body or an error text, and then parse the
 * JSON with static methods. Running transfers are held in m_transfers so the destructor can cancel
 * them; after a cancel, or once the client is gone, the caller's completion is not called.
 */
#include "editors/fields/PlaceSearchClient.h"
#include "platform/StaticInit.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "contacts/ABContact.h"
#include "platform/http/HttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>

#include <cmath>

namespace {

const QString kDefaultServiceURL = QStringLiteral("https://nominatim.openstreetmap.org");
const QString kKeyParameter = QStringLiteral("key");
constexpr double kMetresPerDegree = 111320.0;

// The order of the keys is their rank. A value that is missing, blank or not a string is passed
// over, so the next key gets its turn.
QString firstOf(const QJsonObject& o, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString v = o.value(QLatin1String(key)).toString().trimmed();
        if (!v.isEmpty())
            return v;
    }
    return {};
}

// "node" 123 -> "N123"; empty for anything else.
QString referenceFor(const QJsonObject& result)
{
    const QString type = result.value(QStringLiteral("osm_type")).toString();
    const QJsonValue id = result.value(QStringLiteral("osm_id"));
    const qint64 number = id.isString() ? id.toString().toLongLong() : qint64(id.toDouble());
    if (number <= 0 || (type != QLatin1String("node") && type != QLatin1String("way") && type != QLatin1String("relation")))
        return {};
    // The lookup call wants the type's first letter before the id, so "way" 45 becomes "W45".
    return type.left(1).toUpper() + QString::number(number);
}

// Takes the text "59.9" as well as the number 59.9. A missing value is neither and leaves ok
// false, so it cannot pass for the coordinate 0.
double coordinateValue(const QJsonValue& v, bool* ok)
{
    const double d = v.isString() ? v.toString().toDouble(ok) : v.toDouble();
    if (!v.isString())
        *ok = v.isDouble();
    return d;
}

} // namespace

OpenPlaceSearchClient::OpenPlaceSearchClient(Config config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_http(std::make_unique<platform::http::HttpClient>())
{
    m_http->setTimeoutSeconds(kTimeoutSeconds);
    m_http->setMaxBodyBytes(kMaxBodyBytes);
    m_http->setRedactedKeys({kKeyParameter});
    // The query is what the user typed: the log shows addresses only.
    m_http->setLogsQueries(false);
}

// The client is still a live QObject during this body, so the completions find it and erase from
// the emptied list, not from the one being walked.
OpenPlaceSearchClient::~OpenPlaceSearchClient()
{
    // Cancelling completes at once, and completions edit the list: take it first.
    const auto inFlight = std::exchange(m_transfers, {});
    for (const auto& transfer : inFlight)
        transfer->cancel();
}

void OpenPlaceSearchClient::registerDefaults()
{
    KRDefaultKeys::sharedGroupDefaults().registerDefaults({
        {KRPlaceSearchServiceURL, kDefaultServiceURL},
        {KRPlaceSearchServiceKey, QString()},
    });
}

OpenPlaceSearchClient::Config OpenPlaceSearchClient::configFromSettings()
{
    registerDefaults();
    auto& s = KRDefaultKeys::sharedGroupDefaults();
    Config c;
    c.base = QUrl(s.stringForKey(KRPlaceSearchServiceURL));
    c.key = s.stringForKey(KRPlaceSearchServiceKey);
    return c;
}

QString OpenPlaceSearchClient::withoutKey(QString text) const
{
    // An empty search text would match at every position and fill the message with marks.
    if (!m_config.key.isEmpty())
        text.replace(m_config.key, QStringLiteral("…"));
    return text;
}

// A refused address calls done before get() returns, so callers must be ready for an answer during
// the call.
void OpenPlaceSearchClient::get(const QString& path, QList<QPair<QString, QString>> query, std::function<void(QByteArray, QString)> done)
{
    if (platform::http::HttpClient::checkAddress(m_config.base, false)) {
        done({}, tr("The place service's address is not a secure (https) address."));
        return;
    }
    if (!m_config.key.isEmpty())
        query.append({kKeyParameter, m_config.key});
    QUrl url = m_config.base;
    // Trailing slashes go because path starts with one: base path "/api/" and "/search" give
    // "/api/search". setQuery() below replaces any query the base address had.
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    QUrlQuery q;
    q.setQueryItems(query);
    url.setQuery(q);

    platform::http::Request request;
    request.url = url;
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    request.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("Corvane-Helper")));
    QPointer<OpenPlaceSearchClient> self(this);
    // Weak: the completion lives inside the transfer it would otherwise keep alive.
    auto handle = std::make_shared<std::weak_ptr<platform::http::Transfer>>();
    auto transfer = m_http->send(request, [self, handle, done](const platform::http::Response& response) {
        if (!self)
            return;
        // Removed before done runs, since done may destroy the client. If the transfer completes
        // inside send(), the handle is not set yet and nothing is removed.
        if (auto finished = handle->lock())
            std::erase(self->m_transfers, finished);
        if (response.error) {
            if (response.error.code == platform::http::URLErrorCancelled)
                return;
            done({}, self->withoutKey(response.error.message));
            return;
        }
        if (response.status != 200) {
            done({}, tr("The place service answered with status %1.").arg(response.status));
            return;
        }
        done(response.body, {});
    });
    *handle = transfer;
    // A transfer that finished inside send() has already had its completion; stored here, it would
    // not be removed by it any more.
    if (transfer && !transfer->isFinished())
        m_transfers.push_back(transfer);
}

void OpenPlaceSearchClient::queryPlaces(const QString& input, double radiusMetres, const QString& placeType,
                                        const KRCoordinate& centre, PlacesCompletion done)
{
    Q_UNUSED(placeType) // the service has no place types
    const double dLat = radiusMetres / kMetresPerDegree;
    // A degree of longitude shrinks with the cosine of the latitude. The floor of 0.01 keeps the
    // division bounded near the poles.
    const double cosLat = std::max(0.01, std::cos(centre.latitude * M_PI / 180.0));
    const double dLon = radiusMetres / (kMetresPerDegree * cosLat);
    // Left, top, right, bottom. For 11132 m around latitude 60, longitude 10: dLat is 0.1, the
    // cosine 0.5 and dLon 0.2, so the box is 9.8, 60.1, 10.2, 59.9. With bounded set to 0 the box
    // only favours places inside it; others can still be returned.
    const QString viewbox = QStringLiteral("%1,%2,%3,%4")
                                .arg(centre.longitude - dLon, 0, 'f', 6)
                                .arg(centre.latitude + dLat, 0, 'f', 6)
                                .arg(centre.longitude + dLon, 0, 'f', 6)
                                .arg(centre.latitude - dLat, 0, 'f', 6);
    get(QStringLiteral("/search"),
        {{QStringLiteral("q"), input},
         {QStringLiteral("format"), QStringLiteral("jsonv2")},
         {QStringLiteral("addressdetails"), QStringLiteral("1")},
         {QStringLiteral("limit"), QString::number(m_config.limit)},
         {QStringLiteral("viewbox"), viewbox},
         {QStringLiteral("bounded"), QStringLiteral("0")}},
        [done](const QByteArray& body, const QString& error) {
            if (!error.isEmpty()) {
                done({}, error);
                return;
            }
            QString parseError;
            auto places = placesFromJson(body, &parseError);
            // An empty list with an empty error means nothing usable was found, not a failure.
            done(places, parseError);
        });
}

void OpenPlaceSearchClient::resolvePlace(const KRPlace& place, ResolveCompletion done)
{
    if (place.reference.isEmpty()) {
        done({}, {}, tr("The place has no reference to look up."));
        return;
    }
    get(QStringLiteral("/lookup"),
        {{QStringLiteral("osm_ids"), place.reference},
         {QStringLiteral("format"), QStringLiteral("jsonv2")},
         {QStringLiteral("addressdetails"), QStringLiteral("1")}},
        [done](const QByteArray& body, const QString& error) {
            if (!error.isEmpty()) {
                done({}, {}, error);
                return;
            }
            KRPlaceSearchPlacemark placemark;
            QString name, parseError;
            if (!placemarkFromJson(body, &placemark, &name, &parseError))
                done({}, {}, parseError);
            else
                done(placemark, name, {});
        });
}

std::vector<KRPlace> OpenPlaceSearchClient::placesFromJson(const QByteArray& body, QString* error)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isArray()) {
        *error = tr("The place service's answer could not be read.");
        return {};
    }
    std::vector<KRPlace> places;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        KRPlace place{o.value(QStringLiteral("display_name")).toString().trimmed(), referenceFor(o)};
        // An entry without a reference could not be resolved later, so it is dropped, as is one
        // without a name. Elements that are not objects read as empty ones and go the same way.
        if (!place.displayName.isEmpty() && !place.reference.isEmpty())
            places.push_back(place);
    }
    return places;
}

// Uses the first element only. placemark and name are written only on success, error only on
// failure; none of them may be null.
bool OpenPlaceSearchClient::placemarkFromJson(const QByteArray& body, KRPlaceSearchPlacemark* placemark, QString* name, QString* error)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isArray()) {
        *error = tr("The place service's answer could not be read.");
        return false;
    }
    if (doc.array().isEmpty()) {
        *error = tr("The place could not be found.");
        return false;
    }
    const QJsonObject o = doc.array().first().toObject();
    bool latOk = false, lonOk = false;
    const double lat = coordinateValue(o.value(QStringLiteral("lat")), &latOk);
    const double lon = coordinateValue(o.value(QStringLiteral("lon")), &lonOk);
    if (!latOk || !lonOk || !std::isfinite(lat) || !std::isfinite(lon) || std::abs(lat) > 90 || std::abs(lon) > 180) {
        *error = tr("The place service gave no position for the place.");
        return false;
    }
    const QJsonObject a = o.value(QStringLiteral("address")).toObject();
    QVariantMap address;
    auto put = [&](const QString& key, const QString& value) {
        if (!value.isEmpty())
            address.insert(key, value);
    };
    const QString road = firstOf(a, {"road", "pedestrian", "footway", "street"});
    const QString number = firstOf(a, {"house_number"});
    // Road and number join as "Storgata 5"; if one is missing the other stands alone, with no
    // stray space.
    put(ABKeys::kABAddressStreetKey, number.isEmpty() ? road : road.isEmpty() ? number : road + QLatin1Char(' ') + number);
    put(ABKeys::kABAddressCityKey, firstOf(a, {"city", "town", "village", "hamlet", "municipality"}));
    put(ABKeys::kABAddressStateKey, firstOf(a, {"state", "province", "region"}));
    put(ABKeys::kABAddressZIPKey, firstOf(a, {"postcode"}));
    put(ABKeys::kABAddressCountryKey, firstOf(a, {"country"}));
    put(ABKeys::kABAddressCountryCodeKey, firstOf(a, {"country_code"}).toUpper());
    placemark->addressDictionary = address;
    placemark->coordinate = {lat, lon};
    *name = firstOf(o, {"name"});
    // Without a name of its own the place takes the display name up to the first comma: "Storgata
    // 5, Oslo, Norway" gives "Storgata 5".
    if (name->isEmpty())
        *name = o.value(QStringLiteral("display_name")).toString().section(QLatin1Char(','), 0, 0).trimmed();
    return true;
}

// These texts are the keys in the stored settings, so changing one loses sight of the value saved
// under it.
const QString KRPlaceSearchServiceURL KR_CONSTANT_LEVEL(0) = QStringLiteral("KRPlaceSearchServiceURL");
const QString KRPlaceSearchServiceKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRPlaceSearchServiceKey");
