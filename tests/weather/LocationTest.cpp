// The location service over a Qt Positioning source fed an NMEA log, and over a fixed place.
#include "platform/location/LocationManager.h"

#include "support/TestData.h"
#include "support/Wait.h"

#include <QFile>
#include <QNmeaPositionInfoSource>

#include <gtest/gtest.h>

using namespace kr::test;
using platform::location::LocationFix;
using platform::location::LocationManager;

TEST(LocationManager, ReportsTheLogsFixesWithTheirAccuracy)
{
    // Simulation mode replays the log at the pace of its own timestamps, so the fixes arrive in
    // real time and the test has to wait for them.
    auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
    source->setUserEquivalentRangeError(50); // Qt doubles it
    // The file is a child of the source, and the source goes to the manager as a unique_ptr, so
    // nothing is deleted by hand here.
    auto* log = new QFile(dataPath("fixes.nmea"), source);
    ASSERT_TRUE(log->open(QIODevice::ReadOnly));
    source->setDevice(log);
    LocationManager manager(std::unique_ptr<QGeoPositionInfoSource>(source), nullptr);
    manager.setDistanceFilter(1700);
    EXPECT_EQ(manager.authorizationStatus(), platform::location::StatusAuthorized);
    std::vector<LocationFix> fixes;
    QObject::connect(&manager, &LocationManager::didUpdateLocation, [&](const LocationFix& f) { fixes.push_back(f); });
    manager.startUpdatingLocation();
    ASSERT_TRUE(waitFor([&] { return fixes.size() == 2; }, 10000));
    // Accuracy is 2 * 50 * the horizontal dilution in the log: a dilution of 25 gives 2500, and 9
    // gives 900.
    EXPECT_DOUBLE_EQ(fixes[0].horizontalAccuracy, 2500);
    EXPECT_DOUBLE_EQ(fixes[1].horizontalAccuracy, 900);
    EXPECT_EQ(fixes[1].timestamp - fixes[0].timestamp, 1.0);
    EXPECT_EQ(platform::toQDateTime(fixes[0].timestamp).toUTC(), QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC));
}

TEST(LocationManager, FixedPlaceAndNoSource)
{
    LocationManager none(nullptr, nullptr);
    EXPECT_EQ(none.authorizationStatus(), platform::location::StatusDenied);
    int failures = 0;
    // The comparison adds 0 or 1, so a failure with another code is not counted.
    QObject::connect(&none, &LocationManager::didFailWithError, [&](int code, const QString&) { failures += code == 1; });
    none.startUpdatingLocation();
    EXPECT_TRUE(waitFor([&] { return failures == 1; }));

    // With a fixed place the same manager turns from denied to authorized, although it still has
    // no source.
    none.setFixedPlace(LocationFix{52.52, 13.41, 0, 0});
    EXPECT_EQ(none.authorizationStatus(), platform::location::StatusAuthorized);
    none.stopUpdatingLocation();
    std::optional<LocationFix> got;
    // Connected before the start, so that a fix delivered during the call itself is not missed.
    QObject::connect(&none, &LocationManager::didUpdateLocation, [&](const LocationFix& f) { got = f; });
    none.startUpdatingLocation();
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
    EXPECT_DOUBLE_EQ(got->latitude, 52.52);
}
