#pragma once
// The current position as the editor's place search needs it: the last known fix, whether location
// is allowed at all, live updates with their callbacks. LocationManagerSource serves it from the
// platform's location manager and remembers the last fix it reported.
//
// Thread rules: main thread.
#include "platform/location/LocationManager.h"

#include <QObject>

#include <functional>
#include <optional>

class EditorLocationSource {
public:
    virtual ~EditorLocationSource() = default;
    virtual std::optional<platform::location::LocationFix> lastKnownLocation() const = 0;
    // False when location services are off or the program may not use them.
    virtual bool isLocationAllowed() const = 0;
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    // Set by the location entry; called on the main thread.
    std::function<void()> didUpdateLocations;
    std::function<void(int status)> didChangeAuthorization;
};

class LocationManagerSource : public QObject, public EditorLocationSource {
    Q_OBJECT
public:
    // Uses (does not own) the manager.
    explicit LocationManagerSource(platform::location::LocationManager* manager, QObject* parent = nullptr);

    std::optional<platform::location::LocationFix> lastKnownLocation() const override { return m_last; }
    bool isLocationAllowed() const override;
    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;

private:
    platform::location::LocationManager* m_manager;
    std::optional<platform::location::LocationFix> m_last;
};
