// The weather controller on the settable clock, with the weather service on a local server and
// the location from an NMEA log.
#include "services/weather/TLWeatherController.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/Clock.h"

#include "support/Check.h"
#include "support/HttpServer.h"
#include "support/TestClock.h"
#include "support/TestData.h"
#include "support/Wait.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QNmeaPositionInfoSource>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace kr::test;
using platform::location::LocationFix;
using platform::location::LocationManager;

namespace {

// The fixes of fixes.nmea were taken at 12:00:00 and 12:00:01 UTC on 14 December 2026.
const platform::TimeValue kNow = platform::fromQDateTime(QDateTime(QDate(2026, 12, 14), QTime(12, 0, 30), Qt::UTC));
// Given to the client in make(); AFailedFetchKeepsThePreviousReportAndNamesNoKey looks for it in
// the error text.
constexpr char kSettingsKey[] = "k3y-in-settings";

// Denied gives a location manager without a source, Idle a source that never delivers a fix, and
// Nmea one that replays the recorded log.
enum class Location { Denied, Idle, Nmea };

// Prepares a controller with a fixed clock, its own server, an empty cache folder and counters for
// what it reports. Settings, routes and cache file have to be in place before make(), because the
// new controller starts reading its cache and place at once. After that a test either calls
// request() and waits for a notice or error, or passes fixes and failures straight to the
// controller's location methods.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before a controller exists, so that ages of reports and fixes are counted from kNow.
        platform::Clock::set(kNow);
        auto& s = KRDefaultKeys::sharedGroupDefaults();
        // The settings are shared by the whole process; a place or switch left by one test would
        // change the next.
        for (const QString& key : {KRDefaultKeys::KRWeatherPlacemark, KRDefaultKeys::KRWeatherLastRequestTime,
                                   KRDefaultKeys::KRCalendarWeatherShowing})
            s.removeObjectForKey(key);
        KR_ASSERT_OK(server.start());
        observation = platform::NotificationCenter::defaultCenter().addObserver(
            WeatherReadyForViewingNotification, nullptr, [this](const platform::Notification&) {
                ++notices;
                // Once false it stays false, so one notice on the wrong thread is remembered
                // whatever follows.
                noticesOnMainThread = noticesOnMainThread && QThread::currentThread() == qApp->thread();
            });
    }
    void TearDown() override
    {
        // The controller goes while the server and folder it uses still exist. The observer has to
        // be removed as well, because its callback points to this fixture.
        controller.reset();
        platform::NotificationCenter::defaultCenter().removeObserver(observation);
    }

    // The folder is new for each test, so there is no cache until writeCache() or the controller
    // creates one.
    QString cachePath() const { return dir.filePath(TLWeatherController::kCacheFileName); }

    void make(Location location)
    {
        TLWeatherController::Environment env;
        // The controller calls this when it wants a manager, after make()'s own variables may be
        // gone, so location is captured by value.
        env.makeLocationManager = [this, location]() -> std::unique_ptr<LocationManager> {
            ++managersMade;
            // With no source, the controller ends up without a usable manager: locationManager()
            // is then expected to be empty.
            if (location == Location::Denied)
                return std::make_unique<LocationManager>(nullptr, nullptr);
            // Simulation mode replays the log at the pace of its recorded times. Real-time mode
            // reads data as it arrives, and from the empty buffer none does.
            auto* source = new QNmeaPositionInfoSource(
                location == Location::Nmea ? QNmeaPositionInfoSource::SimulationMode : QNmeaPositionInfoSource::RealTimeMode);
            source->setUserEquivalentRangeError(50); // Qt doubles it: HDOP 25 -> 2500 m, HDOP 9 -> 900 m
            // The device is a child of the source and is deleted with it; the source itself passes
            // to the manager below. Both casts are needed because the two branches have unrelated
            // pointer types.
            QIODevice* device = location == Location::Nmea ? static_cast<QIODevice*>(new QFile(dataPath("fixes.nmea"), source))
                                                           : static_cast<QIODevice*>(new QBuffer(source));
            device->open(QIODevice::ReadOnly);
            source->setDevice(device);
            return std::make_unique<LocationManager>(std::unique_ptr<QGeoPositionInfoSource>(source), nullptr);
        };
        TLWeatherClient::Config config;
        config.forecastBase = server.url(QStringLiteral("/"));
        config.key = QString::fromLatin1(kSettingsKey);
        config.timeoutMs = 5000;
        env.client = std::make_shared<TLWeatherClient>(config);
        env.dataPath = cachePath();
        env.setupAssistantIsActive = [] { return false; };
        controller = std::make_unique<TLWeatherController>(std::move(env));
    }

    // Without data, a valid report with this stamp is written; with data, the stamp is ignored. A
    // failed ASSERT leaves just this helper, not the calling test.
    void writeCache(platform::TimeValue stamp, const QByteArray& data = {})
    {
        QFile f(cachePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data.isNull() ? report(stamp).archive() : data);
    }

    // It includes current conditions, since a report without them is not handed out.
    static TLWeatherReport report(platform::TimeValue stamp)
    {
        TLWeatherReport r;
        r.timestamp = stamp;
        r.placeName = "London";
        r.current = TLWeatherConditions{17.4, "C", "Overcast", {}};
        r.forecast = {{21, 12, "C", "Overcast"}};
        return r;
    }

    // Stores a place, which spares the controller the search for a location.
    void fixPlace() { KRDefaultKeys::sharedGroupDefaults().setObject(KRPlacemark{"London", "UK", 51.5, -0.12}.archive(), KRDefaultKeys::KRWeatherPlacemark); }

    // Routes are tried in the order they were added, and times limits how often one is used: with
    // 1 it answers once and the next matching route takes over, with 0 it is passed over.
    void answer(const char* fixture, int status = 200, int delayMs = 0, int times = -1)
    {
        HttpReply r;
        r.status = status;
        r.delayMs = delayMs;
        EXPECT_TRUE(r.setBodyFromFile(dataPath(QString::fromLatin1(fixture))).isEmpty());
        server.addRoute({"GET", "/v1/forecast", std::nullopt, r, times});
    }

    // Asks for a report; counts the callbacks.
    void request()
    {
        controller->fetchReport([this](const TLWeatherReport&) { ++reportsHandedOut; }, [this] { ++errors; });
    }

    // Members are destroyed in reverse order, so this one goes last, after the controller and the
    // server.
    ClockRestorer clock;
    QTemporaryDir dir;
    HttpServer server;
    std::unique_ptr<TLWeatherController> controller;
    platform::NotificationCenter::Token observation = 0;
    int notices = 0;
    bool noticesOnMainThread = true;
    int managersMade = 0;
    int reportsHandedOut = 0;
    int errors = 0;
};

} // namespace

TEST_F(ControllerTest, CacheIsUsedOnlyWhileUnder1200SecondsOld)
{
    // One second on each side of the limit of 1200.
    for (const double age : {1199.0, 1201.0}) {
        SCOPED_TRACE(age);
        notices = 0;
        writeCache(kNow - age);
        make(Location::Idle);
        // The cache is read in the background, so right after construction the controller is still
        // loading and not yet usable. waitFor() then runs the event loop until the result has
        // arrived.
        EXPECT_TRUE(controller->loading());
        EXPECT_FALSE(controller->usable());
        ASSERT_TRUE(waitFor([&] { return !controller->loading(); }));
        if (age < 1200) {
            ASSERT_TRUE(controller->latestReport());
            EXPECT_TRUE(waitFor([&] { return notices == 1; }));
            EXPECT_TRUE(controller->usable());
            EXPECT_FALSE(controller->gettingLocation());
        } else {
            EXPECT_FALSE(controller->latestReport());
            EXPECT_TRUE(controller->gettingLocation()); // looks for the place instead
            EXPECT_FALSE(controller->usable());
        }
        // Ended before the next pass, so the old controller can neither add a notice to the new
        // count nor touch the rewritten cache file.
        controller.reset();
    }
}

TEST_F(ControllerTest, DamagedCacheIsDroppedAndTheLocationIsSoughtFromTheMainThread)
{
    // The stamp of 0 plays no part here, because data is given.
    writeCache(0, QByteArray("this is no weather report"));
    make(Location::Nmea);
    ASSERT_TRUE(waitFor([&] { return !controller->loading(); }));
    EXPECT_FALSE(controller->latestReport());
    EXPECT_TRUE(controller->gettingLocation());

    // The log's first fix is 2500 m off and is passed over; the 900 m one is taken.
    ASSERT_TRUE(waitFor([&] { return controller->locationUsable(); }, 10000));
    const auto fix = controller->userLocation();
    ASSERT_TRUE(fix);
    EXPECT_DOUBLE_EQ(fix->horizontalAccuracy, 900);
    EXPECT_NEAR(fix->latitude, 51.5, 1e-9);
    EXPECT_FALSE(controller->gettingLocation());
    EXPECT_TRUE(controller->usable());
    EXPECT_EQ(notices, 0); // the notice follows 2 s after the fix
    // The wait of 5 s leaves room for the delay of 2 s.
    EXPECT_TRUE(waitFor([&] { return notices == 1; }, 5000));
    EXPECT_TRUE(noticesOnMainThread);
}

TEST_F(ControllerTest, FixedPlaceIsFetchedWithoutLocationAccessAndStaysFreshAfterTheRequest)
{
    fixPlace();
    answer("forecast.json");
    // Location access is refused, yet a stored place is enough to be usable.
    make(Location::Denied);
    EXPECT_FALSE(controller->locationManager());
    EXPECT_FALSE(controller->gettingLocation());
    EXPECT_TRUE(controller->usable());

    request();
    // Nothing is stored yet, so the request starts a fetch. Its callbacks stay silent, and the
    // result shows as a notice and in latestReport().
    EXPECT_TRUE(controller->fetching());
    ASSERT_TRUE(waitFor([&] { return notices == 1; }));
    EXPECT_TRUE(noticesOnMainThread);
    EXPECT_FALSE(controller->fetching());
    EXPECT_EQ(reportsHandedOut, 0); // the views ask again on the notice
    ASSERT_TRUE(controller->latestReport());
    EXPECT_EQ(controller->lastRequestTime(), kNow);
    EXPECT_EQ(KRDefaultKeys::sharedGroupDefaults().doubleForKey(KRDefaultKeys::KRWeatherLastRequestTime), kNow);
    EXPECT_TRUE(server.requests().value(0).query.contains("latitude=51.5000"));

    // The report's own time stamp is years old: the request keeps it fresh.
    platform::Clock::set(kNow + 100);
    EXPECT_TRUE(controller->isReportFresh());
    // Now the stored report is fresh and is handed out inside the call, with no waiting.
    request();
    EXPECT_EQ(reportsHandedOut, 1);
    EXPECT_TRUE(TLWeatherController::hasRefreshTimer());
    // Freshness runs from the request at kNow, so 1201 s later it has just ended.
    platform::Clock::set(kNow + 1201);
    EXPECT_FALSE(controller->isReportFresh());

    // The cache file is written off the main thread and reads back.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(cachePath()); }));
    QFile f(cachePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(TLWeatherReport::unarchive(f.readAll()));
}

TEST_F(ControllerTest, AFreshReportWithoutCurrentConditionsIsNotHandedOut)
{
    fixPlace();
    answer("mismatched.json", 200, 0, 0); // never used
    HttpReply noCurrent;
    // The answer has daily values but no current ones, and one day is enough for a valid report.
    noCurrent.body = R"({"daily":{"weather_code":[3],"temperature_2m_max":[21.0],"temperature_2m_min":[12.0]}})";
    server.addRoute({"GET", "/v1/forecast", std::nullopt, noCurrent});
    make(Location::Denied);
    request();
    ASSERT_TRUE(waitFor([&] { return notices == 1; }));
    ASSERT_TRUE(controller->isReportFresh());
    request();
    // The second request does nothing visible: there are no current conditions to hand out, and
    // the report is too fresh to fetch again. The server's count of 1 confirms it.
    EXPECT_EQ(reportsHandedOut, 0);
    EXPECT_FALSE(controller->fetching());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ControllerTest, ARequestDuringAFetchStartsNoSecondOneAndIsNeverAnswered)
{
    fixPlace();
    // The reply is held back for 400 ms, so the second request arrives while the first is still
    // open.
    answer("forecast.json", 200, 400);
    make(Location::Denied);
    request();
    int secondReports = 0, secondErrors = 0;
    // Counted apart from request(), so an answer to either caller would show.
    controller->fetchReport([&](const TLWeatherReport&) { ++secondReports; }, [&] { ++secondErrors; });
    ASSERT_TRUE(waitFor([&] { return notices == 1; }));
    // Lets callbacks that are still queued run before the counts are expected to be zero.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(secondReports + secondErrors + reportsHandedOut + errors, 0);
}

TEST_F(ControllerTest, AFailedFetchKeepsThePreviousReportAndNamesNoKey)
{
    fixPlace();
    // The first request gets the forecast, the second the 429 reply.
    answer("forecast.json", 200, 0, 1);
    answer("ratelimit.json", 429);
    make(Location::Denied);
    request();
    ASSERT_TRUE(waitFor([&] { return notices == 1; }));
    // 1300 s is past the limit of 1200; with a fresh report the second request would be answered
    // from memory and never reach the failing route.
    platform::Clock::set(kNow + 1300);
    request();
    ASSERT_TRUE(waitFor([&] { return errors == 1; }));
    EXPECT_TRUE(controller->latestReport());
    EXPECT_FALSE(controller->fetching());
    EXPECT_FALSE(controller->errorInfo().isEmpty());
    EXPECT_FALSE(controller->errorInfo().contains(QString::fromLatin1(kSettingsKey)));
}

TEST_F(ControllerTest, WithoutAPlaceARequestSeeksOneAndReportsAnError)
{
    make(Location::Idle);
    EXPECT_TRUE(controller->gettingLocation()); // no cache: sought at once
    // The failure is passed in directly, as the location manager would report it. Code 1 gives the
    // text for refused access, code 0 below the general one; both end the search.
    controller->locationManagerDidFailWithError(1, QStringLiteral("refused"));
    EXPECT_EQ(controller->errorInfo(), "Access to Location Services denied.");
    EXPECT_FALSE(controller->gettingLocation());
    request();
    // The error comes within the call, while a new search for a location starts at the same time.
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(controller->gettingLocation());
    controller->locationManagerDidFailWithError(0, QString());
    EXPECT_EQ(controller->errorInfo(), "Location could not be determined.");
    EXPECT_FALSE(controller->usable());
}

TEST_F(ControllerTest, FixesByTimeAndAccuracy)
{
    make(Location::Idle);
    // A fix 2500 m off is too coarse, so the search goes on; the 900 m fix that follows ends it.
    controller->locationManagerDidUpdateToLocation(LocationFix{51.5, -0.12, 2500, kNow - 10});
    EXPECT_FALSE(controller->locationUsable());
    EXPECT_TRUE(controller->gettingLocation());
    controller->locationManagerDidUpdateToLocation(LocationFix{51.5, -0.12, 900, kNow - 5});
    EXPECT_TRUE(controller->locationUsable());
    EXPECT_FALSE(controller->gettingLocation());
    // A fix no newer than the stored one is ignored.
    controller->locationManagerDidUpdateToLocation(LocationFix{48.8, 2.35, 100, kNow - 5});
    EXPECT_DOUBLE_EQ(controller->userLocation()->latitude, 51.5);

    // An 1801 s old fix is still used while a new one is sought.
    platform::Clock::set(kNow - 5 + 1801);
    const auto old = controller->userLocation();
    ASSERT_TRUE(old);
    EXPECT_DOUBLE_EQ(old->latitude, 51.5);
    EXPECT_TRUE(controller->gettingLocation());
}

TEST_F(ControllerTest, WeatherSwitchedOffIsNotUsableAndStartsNoTimer)
{
    // A stored place alone would make the controller usable, as the earlier test shows, so here
    // the switch decides.
    KRDefaultKeys::sharedGroupDefaults().setBool(false, KRDefaultKeys::KRCalendarWeatherShowing);
    fixPlace();
    make(Location::Denied);
    EXPECT_FALSE(controller->usable());
    // The timer is shared by the whole class and may already be running, so it is stopped first;
    // otherwise the check could not tell who started it.
    controller->stopRefreshTimer();
    controller->startRefreshTimer();
    EXPECT_FALSE(TLWeatherController::hasRefreshTimer());
}

TEST_F(ControllerTest, ADamagedPlaceSettingIsRemoved)
{
    auto& s = KRDefaultKeys::sharedGroupDefaults();
    s.setObject(QByteArray("\x01\x02garbage"), KRDefaultKeys::KRWeatherPlacemark);
    // Reading the bad value also removes it from the settings, so the controller made below finds
    // no place and looks for a location, just as if none had been set.
    EXPECT_FALSE(TLWeatherController::readPlacemarkFromDefaults());
    EXPECT_FALSE(s.objectForKey(KRDefaultKeys::KRWeatherPlacemark).typeId() == QMetaType::QByteArray);
    make(Location::Idle);
    EXPECT_FALSE(controller->forcedPlacemark());
    EXPECT_TRUE(controller->gettingLocation());
}

TEST_F(ControllerTest, ASettingsChangeStartsOver)
{
    fixPlace();
    answer("forecast.json");
    make(Location::Idle);
    EXPECT_FALSE(controller->gettingLocation()); // a fixed place needs no location
    request();
    ASSERT_TRUE(waitFor([&] { return notices == 1; }));
    KRDefaultKeys::sharedGroupDefaults().removeObjectForKey(KRDefaultKeys::KRWeatherPlacemark);
    // Told of the change, the controller forgets the report and the request time, reads the place
    // again and, finding none, starts to look for a location. A second notice tells the views to
    // ask again.
    controller->settingsChanged();
    EXPECT_FALSE(controller->latestReport());
    EXPECT_EQ(controller->lastRequestTime(), 0);
    EXPECT_FALSE(controller->forcedPlacemark());
    EXPECT_TRUE(controller->gettingLocation());
    EXPECT_TRUE(waitFor([&] { return notices == 2; }));
}
