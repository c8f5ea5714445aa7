// The weather service and the place service on a local server answering from recorded fixtures.
#include "services/weather/TLWeatherClient.h"

#include "support/Check.h"
#include "support/HttpServer.h"
#include "support/TestData.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

using namespace kr::test;

namespace {

// Runs the weather client against a local HTTP server that answers from fixture files, from bodies
// built in the test or with faults such as a stalled reply. A test adds its route first, builds a
// client from config(), then waits in the event loop until the callback has filled an Outcome. The
// failure cases also search the error text for this key. The archive test at the end needs no
// server: it writes values to bytes and checks that damaged bytes are refused.
constexpr char kKey[] = "s3cret-key";

// An empty report alone could mean a failure or a callback that has not run yet; done tells the
// two apart.
struct Outcome {
    bool done = false;
    std::optional<TLWeatherReport> report;
    QString error;
};

class ClientTest : public ::testing::Test {
protected:
    // The server must be running before config() asks it for its addresses.
    void SetUp() override { KR_ASSERT_OK(server.start()); }

    TLWeatherClient::Config config(int timeoutMs = 15000) const
    {
        TLWeatherClient::Config c;
        c.forecastBase = server.url(QStringLiteral("/"));
        c.geocodingBase = server.url(QStringLiteral("/geo"));
        c.key = QString::fromLatin1(kKey);
        c.timeoutMs = timeoutMs;
        return c;
    }

    // The callback writes into a local by reference, so the function has to wait for it before
    // returning. The wait of 20 s is longer than the default client timeout of 15 s, so a request
    // that times out still gets to report.
    Outcome fetch(TLWeatherClient& client)
    {
        Outcome out;
        client.fetchReport(KRPlacemark{"London", "United Kingdom", 51.5, -0.12}, [&](std::optional<TLWeatherReport> r, const QString& e) {
            out.done = true;
            out.report = std::move(r);
            out.error = e;
        });
        EXPECT_TRUE(waitFor([&] { return out.done; }, 20000));
        return out;
    }

    void answer(HttpReply reply) { server.addRoute({"GET", "/v1/forecast", std::nullopt, std::move(reply)}); }

    HttpServer server;
};

HttpReply fromFile(const char* name, int status = 200)
{
    HttpReply r;
    r.status = status;
    // setBodyFromFile() returns an error text, empty on success, so a missing fixture fails the
    // test here and not later as a puzzling answer.
    EXPECT_TRUE(r.setBodyFromFile(dataPath(QString::fromLatin1(name))).isEmpty());
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

} // namespace

TEST_F(ClientTest, ReadsAForecast)
{
    answer(fromFile("forecast.json"));
    TLWeatherClient client(config());
    const Outcome out = fetch(client);
    ASSERT_TRUE(out.report) << qPrintable(out.error);
    const TLWeatherReport& r = *out.report;
    EXPECT_EQ(r.placeName, "London");
    ASSERT_TRUE(r.current);
    EXPECT_DOUBLE_EQ(r.current->temperatureCelsius, 17.4);
    EXPECT_EQ(r.current->condition, "Overcast");
    // Stops the test before the indexes below, up to 5, could run past the end.
    ASSERT_EQ(r.forecast.size(), 7u);
    EXPECT_DOUBLE_EQ(r.forecast[0].highCelsius, 21.0);
    EXPECT_DOUBLE_EQ(r.forecast[5].lowCelsius, -3.5);
    EXPECT_EQ(r.forecast[1].condition, "Rain");
    EXPECT_EQ(r.forecast[1].glyph, TLWeatherClient::glyphForCode(61));
    EXPECT_EQ(r.timestamp, platform::fromQDateTime(QDateTime(QDate(2020, 6, 1), QTime(12, 0), Qt::UTC)));

    const HttpRequest request = server.requests().value(0);
    // The latitude is sent with four decimals: 51.5 becomes 51.5000.
    EXPECT_TRUE(request.query.contains("latitude=51.5000"));
    EXPECT_TRUE(request.query.contains(QByteArray("apikey=") + kKey));
}

TEST_F(ClientTest, FailuresAreErrorsThatNeverShowTheKey)
{
    struct Case {
        const char* name;
        HttpReply reply;
        int timeoutMs;
    };
    HttpReply huge;
    // Ten bytes over the limit. The body is all spaces, so it holds no report either way.
    huge.body = QByteArray(TLWeatherClient::kMaxBodyBytes + 10, ' ');
    HttpReply truncated = fromFile("forecast.json");
    // The connection is cut after 200 bytes, in the middle of a body that would otherwise be
    // valid.
    truncated.resetAfterBytes = 200;
    HttpReply stalled;
    stalled.stall = true;
    HttpReply notJson;
    notJson.body = "<html>busy</html>";
    const Case cases[] = {
        {"server error", fromFile("ratelimit.json", 500), 15000},
        {"rate limited", fromFile("ratelimit.json", 429), 15000},
        {"wrong types", fromFile("malformed.json"), 15000},
        {"lists of different lengths", fromFile("mismatched.json"), 15000},
        {"not JSON", notJson, 15000},
        {"cut short", truncated, 15000},
        {"over 1 MiB", huge, 15000},
        {"no answer", stalled, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case leaves exactly one route for the forecast path, so no
        // earlier reply can answer.
        HttpServer own;
        KR_ASSERT_OK(own.start());
        own.addRoute({"GET", "/v1/forecast", std::nullopt, c.reply});
        // Just the stalled case shortens the timeout, to 300 ms; otherwise it would take the full
        // 15 s to fail.
        TLWeatherClient::Config cfg = config(c.timeoutMs);
        cfg.forecastBase = own.url(QStringLiteral("/"));
        TLWeatherClient client(cfg);
        Outcome out;
        client.fetchReport(KRPlacemark{"London", {}, 51.5, -0.12}, [&](std::optional<TLWeatherReport> r, const QString& e) {
            out.done = true;
            out.report = std::move(r);
            out.error = e;
        });
        ASSERT_TRUE(waitFor([&] { return out.done; }, 20000));
        EXPECT_FALSE(out.report);
        EXPECT_FALSE(out.error.isEmpty());
        // The key travels in the query, as ReadsAForecast shows, so an error text quoting the
        // request address would reveal it.
        EXPECT_FALSE(out.error.contains(QString::fromLatin1(kKey)));
    }
}

TEST_F(ClientTest, OnlySecureAddressesOrThisMachine)
{
    TLWeatherClient::Config cfg = config();
    // Plain http to another host must be turned down with an error that names https. The fixture's
    // server sees no request at all.
    cfg.forecastBase = QUrl(QStringLiteral("http://weather.example.org/"));
    TLWeatherClient client(cfg);
    const Outcome out = fetch(client);
    EXPECT_FALSE(out.report);
    EXPECT_TRUE(out.error.contains("https"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ClientTest, GeocodesAPlaceName)
{
    HttpReply found = fromFile("search.json");
    // The path is the geocoding base, /geo, followed by the client's own /v1/search.
    server.addRoute({"GET", "/geo/v1/search", std::nullopt, found});
    TLWeatherClient client(config());
    std::optional<KRPlacemark> place;
    bool done = false;
    client.geocode(QStringLiteral("London"), [&](std::optional<KRPlacemark> p, const QString&) {
        place = p;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(place);
    EXPECT_EQ(*place, (KRPlacemark{"London", "United Kingdom", 51.50853, -0.12574}));
    EXPECT_TRUE(server.requests().value(0).query.contains("name=London"));
}

TEST(WeatherArchives, StrictReaders)
{
    TLWeatherReport r;
    r.timestamp = 1000;
    r.placeName = "London";
    r.current = TLWeatherConditions{17.4, "C", "Overcast", "Wind"};
    // The two days use different units, so a reader that assumed one unit would not give back the
    // same bytes.
    r.forecast = {{21, 12, "C", "Overcast"}, {19, 11, "F", "Rain"}};
    const QByteArray data = r.archive();
    const auto back = TLWeatherReport::unarchive(data);
    ASSERT_TRUE(back);
    // Comparing the archives covers all the stored fields in one check, whether or not the type
    // can be compared.
    EXPECT_EQ(back->archive(), data);

    QByteArray otherVersion = data;
    otherVersion[5] = 9;
    // Empty, three bytes short, one byte too long, no archive at all, and one altered byte.
    // Leftover bytes count as damage too, so the reader must use up its input exactly.
    for (const QByteArray& bad : {QByteArray(), data.left(data.size() - 3), data + "x", QByteArray("garbage"), otherVersion}) {
        QString why;
        EXPECT_FALSE(TLWeatherReport::unarchive(bad, &why));
        EXPECT_FALSE(why.isEmpty());
    }
    const KRPlacemark place{"Berlin", "Germany", 52.52, 13.41};
    EXPECT_EQ(KRPlacemark::unarchive(place.archive()), place);
    // A latitude of 95 is beyond the pole. archive() writes it, and the range check comes on
    // reading.
    EXPECT_FALSE(KRPlacemark::unarchive(KRPlacemark{"Nowhere", {}, 95, 0}.archive()));
    EXPECT_FALSE(KRPlacemark::unarchive(data)); // a report is no place
}
