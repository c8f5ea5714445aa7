/*
 * Turns positions from a Qt Positioning source, or one fixed place, into LocationFix reports, and
 * the source's errors into failure codes and authorization changes. Starting chooses the fixed
 * place first, then the source, and otherwise reports a failure. Source positions are filtered
 * against the last reported fix before they go out. m_updating records what the caller asked for
 * and m_sourceRunning whether the source still has to be stopped; after an error the two can
 * differ.
 */
#include "platform/location/LocationManager.h"

#include "platform/time/Clock.h"

#include <QGeoPositionInfoSource>
#include <QMetaObject>
#include <QtMath>

#include <cmath>

namespace platform::location {

// Six decimals resolve about 0.1 m of latitude; the accuracy is rounded to whole metres.
QString LocationFix::description() const
{
    return QStringLiteral("<%1,%2> +/- %3m @ %4")
        .arg(latitude, 0, 'f', 6)
        .arg(longitude, 0, 'f', 6)
        .arg(horizontalAccuracy, 0, 'f', 0)
        .arg(toQDateTime(timestamp).toString(Qt::ISODate));
}

// Haversine formula on a sphere, which keeps its precision for places close together. Two places
// one degree of latitude apart on the same meridian give 2 * 6371000 * 0.0087266, about 111195 m.
double distanceBetween(const LocationFix& a, const LocationFix& b)
{
    constexpr double kEarthRadius = 6371000.0;
    const double dLat = qDegreesToRadians(b.latitude - a.latitude);
    const double dLon = qDegreesToRadians(b.longitude - a.longitude);
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(qDegreesToRadians(a.latitude)) *
                                                                    std::cos(qDegreesToRadians(b.latitude)) *
                                                                    std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can lift the root slightly above 1 for places on opposite sides of the globe, and
    // asin would then return NaN.
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

LocationManager::LocationManager(QObject* parent)
    : LocationManager(std::unique_ptr<QGeoPositionInfoSource>(QGeoPositionInfoSource::createDefaultSource(nullptr)), parent)
{
}

LocationManager::LocationManager(std::unique_ptr<QGeoPositionInfoSource> source, QObject* parent)
    : QObject(parent), m_source(std::move(source))
{
    // Registered so that the fix can also travel through queued signal connections.
    qRegisterMetaType<LocationFix>();
    if (m_source) {
        connect(m_source.get(), &QGeoPositionInfoSource::positionUpdated, this, &LocationManager::positionUpdated);
        connect(m_source.get(), &QGeoPositionInfoSource::errorOccurred, this,
                [this](QGeoPositionInfoSource::Error e) { sourceFailed(int(e)); });
    }
}

LocationManager::~LocationManager()
{
    if (m_source && m_sourceRunning)
        m_source->stopUpdates();
}

// The status is compared before and after, so a signal goes out only on a real change: a first
// place without any source goes from denied to authorized, while with a working source nothing is
// emitted.
void LocationManager::setFixedPlace(std::optional<LocationFix> place)
{
    const AuthorizationStatus before = authorizationStatus();
    m_fixedPlace = place;
    if (authorizationStatus() != before)
        emit didChangeAuthorization(authorizationStatus());
}

AuthorizationStatus LocationManager::authorizationStatus() const
{
    // A fixed place needs no access, so it outranks an earlier refusal. Without one, a refusal
    // lasts for the life of this object.
    if (m_fixedPlace)
        return StatusAuthorized;
    return m_source && !m_denied ? StatusAuthorized : StatusDenied;
}

// Does nothing while updates are on. A failure leaves m_updating set, so after one the caller must
// call stopUpdatingLocation() before starting again.
void LocationManager::startUpdatingLocation()
{
    if (m_updating)
        return;
    m_updating = true;
    if (m_fixedPlace) {
        // Reported from the event loop, like a source's first fix.
        QMetaObject::invokeMethod(this, [this] {
            // Checked again, because updates may have been stopped or the place cleared before the
            // event loop got here.
            if (m_updating && m_fixedPlace) {
                LocationFix fix = *m_fixedPlace;
                // Only the copy gets the current time; the stored place keeps its own timestamp.
                fix.timestamp = Clock::now();
                report(fix);
            }
        }, Qt::QueuedConnection);
        return;
    }
    if (!m_source) {
        QMetaObject::invokeMethod(this, [this] {
            if (m_updating)
                emit didFailWithError(ErrorDenied, QStringLiteral("No positioning source is available."));
        }, Qt::QueuedConnection);
        return;
    }
    // A wish for 100 m or better asks for satellite positioning only; the default of 1000 m leaves
    // every method open.
    m_source->setPreferredPositioningMethods(m_desiredAccuracy <= 100 ? QGeoPositionInfoSource::SatellitePositioningMethods
                                                                      : QGeoPositionInfoSource::AllPositioningMethods);
    m_source->startUpdates();
    m_sourceRunning = true;
}

void LocationManager::stopUpdatingLocation()
{
    m_updating = false;
    // A source that stopped itself (refused, failed) or never started warns when stopped again.
    if (m_source && m_sourceRunning)
        m_source->stopUpdates();
    m_sourceRunning = false;
}

void LocationManager::positionUpdated(const QGeoPositionInfo& info)
{
    // Drops positions that arrive after a stop, and those of a source still running when a fixed
    // place was set.
    if (!m_updating || m_fixedPlace || !info.isValid())
        return;
    LocationFix fix;
    fix.latitude = info.coordinate().latitude();
    fix.longitude = info.coordinate().longitude();
    const double accuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
    // The attribute is NaN when the source gives no accuracy; a NaN would make the comparison
    // below false every time.
    fix.horizontalAccuracy = std::isnan(accuracy) ? 0 : accuracy;
    fix.timestamp = info.timestamp().isValid() ? fromQDateTime(info.timestamp()) : Clock::now();
    // A nearby fix still passes when it is more accurate. With a filter of 500 m and a last fix
    // accurate to 50 m, a fix 100 m away is dropped at 80 m accuracy and reported at 20 m. The
    // last fix survives a stop, so it also counts after a restart.
    if (m_lastReported && m_distanceFilter > 0 && distanceBetween(*m_lastReported, fix) < m_distanceFilter &&
        fix.horizontalAccuracy >= m_lastReported->horizontalAccuracy)
        return;
    report(fix);
}

void LocationManager::report(const LocationFix& fix)
{
    m_lastReported = fix;
    emit didUpdateLocation(fix);
}

void LocationManager::sourceFailed(int error)
{
    // Only a time-out leaves the source running.
    if (error != QGeoPositionInfoSource::UpdateTimeoutError && error != QGeoPositionInfoSource::NoError)
        m_sourceRunning = false;
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        // The change of status is announced once, while the failure below is reported for each
        // refusal.
        if (!m_denied) {
            m_denied = true;
            emit didChangeAuthorization(StatusDenied);
        }
        emit didFailWithError(ErrorDenied, QStringLiteral("Access to the location was refused."));
        break;
    case QGeoPositionInfoSource::UpdateTimeoutError:
        emit didFailWithError(ErrorLocationUnknown, QStringLiteral("No location was found in time."));
        break;
    case QGeoPositionInfoSource::NoError:
        break;
    default:
        emit didFailWithError(ErrorOther, QStringLiteral("The positioning source failed."));
    }
}

} // namespace platform::location
