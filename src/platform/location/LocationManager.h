#pragma once
// The current location: fixes from a fixed place (given by the caller, for instance from a
// setting) or from a Qt Positioning source (the system's, or one the caller hands over, such as
// an NMEA log). Reports fixes, failures and changes of access as the weather controller reads
// them: access statuses 0 not determined, 2 denied, 3 authorized; failure codes 0 no location
// found, 1 access denied, 2 other.
//
// Thread rules: main thread (the sources deliver on the thread that made them).
#include "platform/time/TimeValue.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QGeoPositionInfo;
class QGeoPositionInfoSource;

namespace platform::location {

struct LocationFix {
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = 0; // metres; 0 when the source does not say
    TimeValue timestamp = 0;
    QString description() const;
};

enum AuthorizationStatus { StatusNotDetermined = 0, StatusRestricted = 1, StatusDenied = 2, StatusAuthorized = 3 };
enum LocationError { ErrorLocationUnknown = 0, ErrorDenied = 1, ErrorOther = 2 };

class LocationManager : public QObject {
    Q_OBJECT
public:
    // Over the system's default positioning source (none on a machine without one).
    explicit LocationManager(QObject* parent = nullptr);
    // Over the given source (owned).
    LocationManager(std::unique_ptr<QGeoPositionInfoSource> source, QObject* parent);
    ~LocationManager() override;

    // With a fixed place, updates report it and the positioning source stays idle.
    void setFixedPlace(std::optional<LocationFix> place);
    // Authorized with a fixed place or a working source; denied without either or after the
    // source refused access.
    AuthorizationStatus authorizationStatus() const;

    void setDesiredAccuracy(double metres) { m_desiredAccuracy = metres; }
    // A fix no more accurate than the last one and closer to it than this is not reported.
    void setDistanceFilter(double metres) { m_distanceFilter = metres; }
    double distanceFilter() const { return m_distanceFilter; }
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const { return m_updating; }

    // A fix of the system's: kilometre accuracy asked for.
    static constexpr double kAccuracyKilometer = 1000;

signals:
    void didUpdateLocation(const platform::location::LocationFix& fix);
    void didFailWithError(int code, const QString& message);
    void didChangeAuthorization(int status);

private:
    void positionUpdated(const QGeoPositionInfo& info);
    void sourceFailed(int error);
    void report(const LocationFix& fix);

    std::unique_ptr<QGeoPositionInfoSource> m_source;
    std::optional<LocationFix> m_fixedPlace;
    std::optional<LocationFix> m_lastReported;
    double m_desiredAccuracy = kAccuracyKilometer;
    double m_distanceFilter = 0;
    bool m_updating = false;
    bool m_sourceRunning = false; // started and not stopped by us or by its own failure
    bool m_denied = false;
};

// Metres between two places on the earth's surface.
double distanceBetween(const LocationFix& a, const LocationFix& b);

} // namespace platform::location

Q_DECLARE_METATYPE(platform::location::LocationFix)
