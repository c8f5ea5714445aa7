#pragma once
// The one source of weather: finds the user's place (or uses the fixed place of the setting
// KRWeatherPlacemark), asks the weather service for a report, keeps the newest in memory and in
// "weather2.data" of the group container, and announces WeatherReadyForViewingNotification when
// there is something new to show. A report is fresh for 1200 s after its time stamp or after the
// last successful request; a one-shot 1205 s timer, restarted at each hand-out, makes the views
// ask again once it has aged.
//
// Thread rules: everything on the main thread. Only the cache file is read (at start) and written
// (after a fetch) on the serial queue "com.trelmont.corvane.weathercache"; what those find comes
// back to the main thread before any state changes or notice is posted.
#include "services/weather/TLWeatherClient.h"
#include "services/weather/TLWeatherReport.h"

#include "common/timers/Timers.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/location/LocationManager.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

extern const QString WeatherReadyForViewingNotification;
// The machine's own place, "latitude,longitude", used as the current location when set.
extern const QString KRLocationFixedPlace;

class TLWeatherController : public QObject {
    Q_OBJECT
public:
    using ReportCallback = std::function<void(const TLWeatherReport&)>;
    using ErrorCallback = std::function<void()>;

    // What the controller works with; the shared one uses the system's.
    struct Environment {
        // Makes the location manager (called on the main thread when location use starts).
        std::function<std::unique_ptr<platform::location::LocationManager>()> makeLocationManager;
        std::shared_ptr<TLWeatherClient> client;
        QString dataPath; // the cache file
        std::function<bool()> setupAssistantIsActive;
        static Environment system();
    };

    static constexpr double kFreshSeconds = 1200;
    static constexpr int kRefreshTimerMs = 1205 * 1000;
    static constexpr double kDistanceFilterMetres = 1700;
    static constexpr double kFixMaxAgeSeconds = 1800;
    static constexpr double kFixNoticeDelaySeconds = 2;
    static const QString kCacheFileName;

    // Made on the first call (main thread) with the system's environment; lives for the process.
    static TLWeatherController& sharedWeather();
    explicit TLWeatherController(Environment environment, QObject* parent = nullptr);
    ~TLWeatherController() override;

    bool usable() const;
    bool isReportFresh() const;
    // Hands out a fresh report or starts getting one (see the file comment).
    void fetchReport(ReportCallback onReport, ErrorCallback onError);
    const std::optional<TLWeatherReport>& latestReport() const { return m_latestReport; }
    void settingsChanged();

    void startRefreshTimer();
    void stopRefreshTimer();
    static bool hasRefreshTimer();
    void refreshWeatherTimer();
    void callCallback(const ReportCallback& callback, const std::optional<TLWeatherReport>& report);

    void initLocationServices(bool startUpdates);
    void locationManagerStartStop(bool start);
    // The place of KRWeatherPlacemark; a damaged value is removed from the settings.
    static std::optional<KRPlacemark> readPlacemarkFromDefaults();
    QString dataURL() const { return m_env.dataPath; }
    void showError(const QString& text);
    static QString backgroundSessionIdentifier() { return QStringLiteral("net.halvard.weather.backgroundsession"); }

    // The last accepted fix; a missing or 1800 s old fix starts location updates (it is still
    // returned).
    std::optional<platform::location::LocationFix> userLocation();
    const std::optional<KRPlacemark>& forcedPlacemark() const { return m_forcedPlacemark; }
    double lastRequestTime() const { return m_lastRequestTime; }
    bool locationUsable() const { return m_locationUsable; }
    bool gettingLocation() const { return m_gettingLocation; }
    bool loading() const { return m_loading; }
    bool fetching() const { return m_fetching; }
    QString errorInfo() const { return m_errorInfo; }
    platform::location::LocationManager* locationManager() const { return m_locationManager.get(); }

    // The location manager's reports.
    void locationManagerDidUpdateToLocation(const platform::location::LocationFix& fix);
    void locationManagerDidFailWithError(int code, const QString& message);
    void locationManagerDidChangeAuthorizationStatus(int status);

private:
    void readCache();
    void cacheWasRead(std::optional<TLWeatherReport> report, bool damaged);
    void fetchDidFinish(std::optional<TLWeatherReport> report, const QString& error, const ErrorCallback& onError);
    void setLastRequestTime(double t);
    void postReady();

    Environment m_env;
    std::shared_ptr<platform::dispatch::SerialQueue> m_cacheQueue;
    std::optional<TLWeatherReport> m_latestReport;
    std::optional<platform::location::LocationFix> m_userLocation;
    std::optional<KRPlacemark> m_forcedPlacemark;
    double m_lastRequestTime = 0;
    bool m_locationUsable = false;
    bool m_gettingLocation = false;
    bool m_loading = false;
    bool m_fetching = false;
    QString m_errorInfo;
    QString m_lastLocationFailure; // the line logged for the last failure, until a fix comes
    std::unique_ptr<platform::location::LocationManager> m_locationManager;
    std::unique_ptr<QTimer> m_weatherTimer;
    std::shared_ptr<HalvardBlockTimer> m_locationBlockTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // cleared in the destructor
};
