#pragma once
// Place suggestions for the editor's location field, and the address of a picked place.
//
// PlaceSearchClient is what the location entry needs of a place service: a query (text, radius,
// place type, centre) giving places, and the resolution of one place to an address dictionary (the
// address book's keys: Street, City, State, ZIP, Country, CountryCode), a coordinate and a name.
//
// OpenPlaceSearchClient answers it from a web service in the shape of the OpenStreetMap search API:
// GET <base>/search?q=&format=jsonv2&addressdetails=1&limit=&viewbox=&bounded=0 (the viewbox is the
// square of the radius around the centre; it biases, it does not bound) and
// GET <base>/lookup?osm_ids=<N|W|R><id>&format=jsonv2&addressdetails=1. The place type has no
// counterpart there and is not sent. Address and key come from the settings
// KRPlaceSearchServiceURL and KRPlaceSearchServiceKey (sent as "key", never logged). HTTPS only
// (plain HTTP to the loopback host for tests); answers over 1 MiB, after 15 s, with another status
// than 200 or of another shape are errors.
//
// Thread rules: main thread; completions run on it, at most once, and never after the client is gone.
#include "model/KRLocation.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace platform::http {
class HttpClient;
class Transfer;
} // namespace platform::http

extern const QString KRPlaceSearchServiceURL;
extern const QString KRPlaceSearchServiceKey;

// One suggestion; `reference` is the client's own handle for resolving it.
struct KRPlace {
    QString displayName;
    QString reference;
};

Q_DECLARE_METATYPE(KRPlace)

struct KRPlaceSearchPlacemark {
    QVariantMap addressDictionary;
    KRCoordinate coordinate;
};

class PlaceSearchClient {
public:
    using PlacesCompletion = std::function<void(const std::vector<KRPlace>& places, const QString& error)>;
    // Either a placemark with its name, or an error.
    using ResolveCompletion = std::function<void(const KRPlaceSearchPlacemark& placemark, const QString& name, const QString& error)>;

    virtual ~PlaceSearchClient() = default;
    virtual void queryPlaces(const QString& input, double radiusMetres, const QString& placeType, const KRCoordinate& centre,
                             PlacesCompletion done) = 0;
    virtual void resolvePlace(const KRPlace& place, ResolveCompletion done) = 0;
};

class OpenPlaceSearchClient : public QObject, public PlaceSearchClient {
    Q_OBJECT
public:
    struct Config {
        QUrl base;
        QString key;
        int limit = 10;
    };
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
    static constexpr double kTimeoutSeconds = 15;

    explicit OpenPlaceSearchClient(Config config, QObject* parent = nullptr);
    ~OpenPlaceSearchClient() override;
    static void registerDefaults();
    static Config configFromSettings();

    void queryPlaces(const QString& input, double radiusMetres, const QString& placeType, const KRCoordinate& centre,
                     PlacesCompletion done) override;
    void resolvePlace(const KRPlace& place, ResolveCompletion done) override;

    platform::http::HttpClient& http() { return *m_http; }

    // Parsers of the two answers (public for the fixtures' sake).
    static std::vector<KRPlace> placesFromJson(const QByteArray& body, QString* error);
    static bool placemarkFromJson(const QByteArray& body, KRPlaceSearchPlacemark* placemark, QString* name, QString* error);

private:
    void get(const QString& path, QList<QPair<QString, QString>> query, std::function<void(QByteArray, QString)> done);
    QString withoutKey(QString text) const;

    Config m_config;
    std::unique_ptr<platform::http::HttpClient> m_http;
    std::vector<std::shared_ptr<platform::http::Transfer>> m_transfers; // in flight, cancelled with the client
};
