/*
 * Relays the location manager's two signals to the callbacks of EditorLocationSource. A new fix is
 * stored before didUpdateLocations runs, so the callback already reads it from
 * lastKnownLocation().
 */
#include "editors/fields/EditorLocationSource.h"

LocationManagerSource::LocationManagerSource(platform::location::LocationManager* manager, QObject* parent)
    : QObject(parent), m_manager(manager)
{
    connect(manager, &platform::location::LocationManager::didUpdateLocation, this, [this](const platform::location::LocationFix& fix) {
        m_last = fix;
        if (didUpdateLocations)
            didUpdateLocations();
    });
    connect(manager, &platform::location::LocationManager::didChangeAuthorization, this, [this](int status) {
        if (didChangeAuthorization)
            didChangeAuthorization(status);
    });
}

bool LocationManagerSource::isLocationAllowed() const
{
    // Anything but denied or restricted counts as allowed, so a user who has not been asked yet
    // does not block the look-up.
    const auto status = m_manager->authorizationStatus();
    return status != platform::location::StatusDenied && status != platform::location::StatusRestricted;
}

void LocationManagerSource::startUpdatingLocation() { m_manager->startUpdatingLocation(); }

void LocationManagerSource::stopUpdatingLocation() { m_manager->stopUpdatingLocation(); }
