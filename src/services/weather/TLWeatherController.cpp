/*
 * Decides when weather is asked for and from which place, and tells views when to look again. At
 * start it reads the cache file or begins to look for a location; a fix, a report, a settings
 * change or the aged timer then leads to postReady. Views answer the notice by calling
 * fetchReport, which hands out a fresh report or starts a request whose result is announced by the
 * next notice. State changes on the main thread, with m_alive keeping late callbacks away from a
 * destroyed controller and m_fetching limiting requests to one at a time.
 */
#include "services/weather/TLWeatherController.h"
#include "platform/StaticInit.h"

#include "places/KRMapUtilities.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/host/HostServices.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <atomic>
#include <cmath>

using platform::location::LocationFix;
using platform::location::LocationManager;

namespace {
// Shared by the controllers of the process and not the same as m_weatherTimer being set:
// fetchReport drops the timer object but leaves this true, so settingsChanged still knows during a
// fetch that refreshing was in use.
std::atomic<bool> g_hasRefreshTimer{false};

// Debug lines are written only while the "debug only" logging bit is set.
void debugLine(const QString& text) { KR_LOG_AREA(KRLoggingDebugOnly, KRLogLevel::Debug, text); }

// The machine's place when the desktop has no positioning source: "latitude,longitude".
std::optional<LocationFix> fixedLocationFromSettings()
{
    // QStringList::value gives an empty string for a missing part, so an unset or short setting
    // fails the checks below instead of reading past the list. "47.37, 8.54" is accepted with its
    // space; "47,37,8,54" has four parts and is not.
    const QStringList parts = KRDefaultKeys::sharedGroupDefaults().stringForKey(KRLocationFixedPlace).split(QLatin1Char(','));
    bool latOk = false, lonOk = false;
    const double lat = parts.value(0).trimmed().toDouble(&latOk), lon = parts.value(1).trimmed().toDouble(&lonOk);
    if (parts.size() != 2 || !latOk || !lonOk || std::abs(lat) > 90 || std::abs(lon) > 180)
        return std::nullopt;
    return LocationFix{lat, lon, 0, 0};
}

constexpr int kLocationDenied = 1;
constexpr int kLocationNotFound = 0;
} // namespace

// ---- making ----

TLWeatherController::Environment TLWeatherController::Environment::system()
{
    Environment env;
    // A factory rather than a finished manager, since initLocationServices makes one only when it
    // is needed and throws it away when access is denied. The fixed place is read anew each time
    // one is made.
    env.makeLocationManager = [] {
        auto manager = std::make_unique<LocationManager>();
        manager->setFixedPlace(fixedLocationFromSettings());
        return manager;
    };
    // The service addresses and the key are read once here, so later changes to those settings do
    // not reach this client.
    env.client = std::make_shared<TLWeatherClient>(TLWeatherClient::configFromSettings());
    env.dataPath = QDir(KRDefaultKeys::appContainerPath()).filePath(kCacheFileName);
    env.setupAssistantIsActive = [] { return host::setupAssistantIsActive(); };
    return env;
}

TLWeatherController& TLWeatherController::sharedWeather()
{
    // Kept through a pointer that is not deleted, so the destructor does not run while other
    // static objects are being torn down at exit.
    static TLWeatherController* shared = new TLWeatherController(Environment::system());
    return *shared;
}

TLWeatherController::TLWeatherController(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_cacheQueue(platform::dispatch::SerialQueue::create(QStringLiteral("com.trelmont.corvane.weathercache")))
{
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    m_lastRequestTime = settings.doubleForKey(KRDefaultKeys::KRWeatherLastRequestTime);
    // Has to be known before location updates are considered, because a fixed place makes them
    // needless.
    m_forcedPlacemark = readPlacemarkFromDefaults();
    initLocationServices(false);
    m_locationUsable = false;
    m_fetching = false;
    if (QFile::exists(m_env.dataPath)) {
        // Set before the read is queued, so that usable() is false until cacheWasRead has judged
        // the file. Location updates wait for that too, as a fresh cached report makes them
        // unnecessary for now.
        m_loading = true;
        readCache();
    } else if (m_locationManager && !m_forcedPlacemark) {
        locationManagerStartStop(true);
    }
}

TLWeatherController::~TLWeatherController()
{
    *m_alive = false;
    KR_LOG_ERROR(QStringLiteral("!!!!!!!!!!!!!!!! WEATHER WAS DEALLOCED"));
    if (m_locationManager)
        m_locationManager->stopUpdatingLocation();
    if (m_weatherTimer)
        stopRefreshTimer();
    // The flag cleared at the top comes first so that blocks already waiting on the main queue do
    // nothing once they run.
    m_cacheQueue.reset(); // waits for a cache write still running
}

// ---- the cache file ----

void TLWeatherController::readCache()
{
    // Path and flag are copied because the block runs on the cache queue. It captures this only to
    // pass it on; the pointer is used on the main thread, after the flag was checked.
    const QString path = m_env.dataPath;
    std::weak_ptr<bool> alive = m_alive;
    m_cacheQueue->async([this, path, alive] {
        QFile file(path);
        std::optional<TLWeatherReport> report;
        // Starts as true, so a file that exists but cannot be opened is treated like one that
        // cannot be decoded.
        bool damaged = true;
        if (file.open(QIODevice::ReadOnly)) {
            QString why;
            report = TLWeatherReport::unarchive(file.readAll(), &why);
            damaged = !report;
        }
        // Everything the file told is acted on in the main thread.
        platform::dispatch::mainQueue().async([this, alive, report, damaged] {
            if (auto a = alive.lock(); a && *a)
                cacheWasRead(report, damaged);
        });
    });
}

void TLWeatherController::cacheWasRead(std::optional<TLWeatherReport> report, bool damaged)
{
    if (damaged)
        debugLine(QStringLiteral("Weather:  Init Report Damaged"));
    // Only the report's own time stamp counts here, not the last request. With 1200 s, a report
    // stamped 1000 s ago is kept and one stamped exactly 1200 s ago is dropped.
    if (report && report->timestamp + kFreshSeconds > platform::Clock::now()) {
        m_latestReport = report;
        m_loading = false;
        postReady();
        return;
    }
    // A stale or damaged report is not kept.
    m_loading = false;
    // With no report in memory, a location fix has to come first and its notice will follow. A
    // fixed place needs no fix, so views are told at once and their fetchReport starts the
    // request.
    if (m_locationManager && !m_forcedPlacemark)
        locationManagerStartStop(true);
    else if (m_forcedPlacemark)
        postReady();
}

// ---- state ----

bool TLWeatherController::isReportFresh() const
{
    if (!m_latestReport)
        return false;
    // Two windows, either of which is enough. The service may stamp its data well before the
    // request: data already 900 s old on arrival would be fresh for only 300 s by its stamp, but
    // stays so for 1200 s by the request time. A request time of 0 means none and closes the
    // second window.
    const double now = platform::Clock::now();
    if (m_latestReport->timestamp + kFreshSeconds > now)
        return true;
    return m_lastRequestTime != 0 && now < m_lastRequestTime + kFreshSeconds;
}

bool TLWeatherController::usable() const
{
    // One source is enough, whether a report, a location that worked or a fixed place, but nothing
    // counts while the cache is being read or while weather is switched off.
    return (m_latestReport || m_locationUsable || m_forcedPlacemark) && !m_loading &&
           KRDefaultKeys::sharedGroupDefaults().boolForKey(KRDefaultKeys::KRCalendarWeatherShowing);
}

void TLWeatherController::setLastRequestTime(double t)
{
    // Also written to the settings, so that a cached report taken over after a restart keeps its
    // second window in isReportFresh.
    m_lastRequestTime = t;
    KRDefaultKeys::sharedGroupDefaults().setDouble(t, KRDefaultKeys::KRWeatherLastRequestTime);
}

void TLWeatherController::postReady()
{
    // The notice is queued rather than posted directly, so observers that call back into the
    // controller do not meet it halfway through a change.
    std::weak_ptr<bool> alive = m_alive;
    platform::dispatch::mainQueue().async([this, alive] {
        if (auto a = alive.lock(); a && *a)
            platform::NotificationCenter::defaultCenter().post(WeatherReadyForViewingNotification, this);
    });
}

// ---- requests ----

void TLWeatherController::fetchReport(ReportCallback onReport, ErrorCallback onError)
{
    // A fresh report is the only case in which onReport is called, and that happens before this
    // method returns. Otherwise the callback is not kept: the new report is announced by the ready
    // notice, and the caller gets it by calling again.
    if (isReportFresh()) {
        if (m_latestReport->current && !m_latestReport->forecast.empty())
            callCallback(onReport, m_latestReport);
        return;
    }
    // userLocation() also starts updates when the fix is missing or old. An old fix is still
    // returned, so the request goes out with it while a newer one is sought.
    if (!m_forcedPlacemark && !userLocation()) {
        // After settingsChanged the fix is gone while m_locationUsable can still be true; updates
        // are then running and the caller just waits for the notice. Only when no location has
        // worked is onError called, here directly and not through the queue.
        if (!m_locationUsable) {
            locationManagerStartStop(true);
            if (onError)
                onError();
        }
        return;
    }
    if (m_fetching)
        return; // the running fetch announces its report
    // Set before the client is called, because an unusable service address makes it answer at
    // once. Set afterwards, the flag would overwrite the false from fetchDidFinish and block later
    // fetches.
    m_fetching = true;
    m_weatherTimer.reset(); // the class-wide flag keeps its value
    std::weak_ptr<bool> alive = m_alive;
    auto done = [this, alive, onError](std::optional<TLWeatherReport> report, const QString& error) {
        if (auto a = alive.lock(); a && *a)
            fetchDidFinish(std::move(report), error, onError);
    };
    // A fixed place wins over the location. In the other branch m_userLocation has a value, since
    // userLocation() returned one above.
    if (m_forcedPlacemark)
        m_env.client->fetchReport(*m_forcedPlacemark, done);
    else
        m_env.client->fetchReport(*m_userLocation, LocalizedCurrentLocation::currentLocationStringForCurrentLanguage(), done);
}

void TLWeatherController::fetchDidFinish(std::optional<TLWeatherReport> report, const QString& error, const ErrorCallback& onError)
{
    if (report && error.isEmpty()) {
        // Recorded only on success, so a failed request does not extend freshness and the next
        // call may try again.
        setLastRequestTime(platform::Clock::now());
        // Only the file write leaves the main thread.
        const QByteArray data = report->archive();
        const QString path = m_env.dataPath;
        // The block holds copies of the bytes and the path and never touches the controller. The
        // queue is serial, so writes land in the order of the fetches.
        m_cacheQueue->async([data, path] {
            // QSaveFile replaces the old file only on commit, so a write that fails or is
            // interrupted leaves the previous cache whole.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
                KR_LOG_ERROR(QStringLiteral("Weather: data writing to disk exception: %1").arg(file.errorString()));
        });
        // Moves the report away, so it has to come after archive(). On failure the former report
        // stays in memory.
        m_latestReport = std::move(report);
        debugLine(QStringLiteral("Weather:  data has been received %1").arg(m_latestReport->placeName));
        postReady();
    } else {
        const QString text = error.isEmpty() ? QStringLiteral("The weather service gave no report.") : error;
        KR_LOG_ERROR(QStringLiteral("Weather Networking Error: %1").arg(text));
        m_errorInfo = text;
        if (onError) {
            std::weak_ptr<bool> alive = m_alive;
            // Queued so that it runs after m_fetching is cleared below; an error callback that
            // calls fetchReport again can then start a new request.
            platform::dispatch::mainQueue().async([alive, onError] {
                if (auto a = alive.lock(); a && *a)
                    onError();
            });
        }
    }
    m_fetching = false;
}

void TLWeatherController::callCallback(const ReportCallback& callback, const std::optional<TLWeatherReport>& report)
{
    if (!report)
        return;
    // The timer is started again only after the callback returns, so its full period counts from
    // the latest hand-out.
    stopRefreshTimer();
    if (callback)
        callback(*report);
    startRefreshTimer();
}

// ---- refresh timer ----

bool TLWeatherController::hasRefreshTimer() { return g_hasRefreshTimer; }

void TLWeatherController::startRefreshTimer()
{
    if (!KRDefaultKeys::sharedGroupDefaults().boolForKey(KRDefaultKeys::KRCalendarWeatherShowing))
        return;
    // While weather is switched off, the return above leaves both flag and timer as they were;
    // clearing them is up to stopRefreshTimer.
    g_hasRefreshTimer = true;
    m_weatherTimer = std::make_unique<QTimer>();
    m_weatherTimer->setSingleShot(true);
    // The 5 s beyond kFreshSeconds matter: when the timer fires, a report received just before the
    // hand-out has already aged, so the views' next fetchReport makes a request instead of handing
    // out the same one.
    m_weatherTimer->setInterval(kRefreshTimerMs);
    connect(m_weatherTimer.get(), &QTimer::timeout, this, &TLWeatherController::refreshWeatherTimer);
    m_weatherTimer->start();
}

void TLWeatherController::stopRefreshTimer()
{
    m_weatherTimer.reset();
    g_hasRefreshTimer = false;
}

// Because postReady only queues the notice, a view's fetchReport cannot delete the timer while its
// own timeout signal is still being delivered.
void TLWeatherController::refreshWeatherTimer() { postReady(); }

// ---- settings ----

std::optional<KRPlacemark> TLWeatherController::readPlacemarkFromDefaults()
{
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    const QVariant value = settings.objectForKey(KRDefaultKeys::KRWeatherPlacemark);
    // An unset value has another type and ends here without a warning; only bytes that fail to
    // decode count as damaged.
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    QString why;
    auto place = KRPlacemark::unarchive(value.toByteArray(), &why);
    if (!place) {
        KR_LOG_WARN(QStringLiteral("Weather: the fixed place setting is damaged (%1) and is removed").arg(why));
        // Removing the value means the warning is logged once rather than at each read, and the
        // user's location is used from then on.
        settings.removeObjectForKey(KRDefaultKeys::KRWeatherPlacemark);
    }
    return place;
}

void TLWeatherController::settingsChanged()
{
    debugLine(QStringLiteral("Weather:  Settings Changed"));
    m_forcedPlacemark = readPlacemarkFromDefaults();
    // Report, request time and fix are cleared together so that nothing from the old place still
    // counts as fresh.
    setLastRequestTime(0);
    m_latestReport.reset();
    m_userLocation.reset();
    // Read before stopRefreshTimer, which clears the flag.
    const bool hadTimer = hasRefreshTimer();
    stopRefreshTimer();
    if (KRDefaultKeys::sharedGroupDefaults().boolForKey(KRDefaultKeys::KRCalendarWeatherShowing)) {
        if (hadTimer)
            startRefreshTimer();
        // A fixed place stops the updates, and its absence starts them.
        locationManagerStartStop(!m_forcedPlacemark);
    } else {
        locationManagerStartStop(false);
    }
    postReady();
}

void TLWeatherController::showError(const QString& text)
{
    platform::UserNotification n;
    n.identifier = QStringLiteral("Alert-Weather");
    const QString title = platform::strings::localizedString(QStringLiteral("WeatherError"));
    // Getting the key itself back means there is no translation; the title is then left empty
    // rather than showing the key to the user.
    n.title = title == QLatin1String("WeatherError") ? QString() : title;
    n.informativeText = text;
    platform::UserNotificationCenter::defaultCenter().deliverNotification(n);
}

// ---- location ----

void TLWeatherController::initLocationServices(bool startUpdates)
{
    // No manager is made while the setup assistant is active.
    if (m_env.setupAssistantIsActive && m_env.setupAssistantIsActive())
        return;
    if (!m_locationManager && m_env.makeLocationManager) {
        m_locationManager = m_env.makeLocationManager();
        if (m_locationManager) {
            m_locationManager->setDesiredAccuracy(LocationManager::kAccuracyKilometer);
            m_locationManager->setDistanceFilter(kDistanceFilterMetres);
            connect(m_locationManager.get(), &LocationManager::didUpdateLocation, this, &TLWeatherController::locationManagerDidUpdateToLocation);
            connect(m_locationManager.get(), &LocationManager::didFailWithError, this, &TLWeatherController::locationManagerDidFailWithError);
            connect(m_locationManager.get(), &LocationManager::didChangeAuthorization, this,
                    &TLWeatherController::locationManagerDidChangeAuthorizationStatus);
        }
    }
    if (m_locationManager && m_locationManager->authorizationStatus() == platform::location::StatusDenied) {
        // Each later start of updates tries again to make one.
        m_locationManager->disconnect(this);
        m_locationManager.reset();
        return;
    }
    // locationManagerStartStop calls back here with false when there is no manager, so this line
    // is not reached a second time and the two methods cannot recurse endlessly.
    if (startUpdates && !m_forcedPlacemark && !isReportFresh())
        locationManagerStartStop(true);
}

void TLWeatherController::locationManagerStartStop(bool start)
{
    // A repeated start or stop is ignored, so callers need not check m_gettingLocation themselves.
    if (start == m_gettingLocation)
        return;
    if (!m_locationManager)
        initLocationServices(false);
    if (start) {
        if (m_locationManager)
            m_locationManager->startUpdatingLocation();
    } else {
        if (m_locationManager)
            m_locationManager->stopUpdatingLocation();
        // Stopping also drops the delayed notice of an earlier fix.
        m_locationBlockTimer.reset();
    }
    m_gettingLocation = start;
}

std::optional<LocationFix> TLWeatherController::userLocation()
{
    // With 1800 s and a clock at 10000, a fix from 8199 counts as old and one from 8200 does not.
    if (!m_userLocation || m_userLocation->timestamp < platform::Clock::now() - kFixMaxAgeSeconds)
        locationManagerStartStop(true);
    return m_userLocation;
}

void TLWeatherController::locationManagerDidUpdateToLocation(const LocationFix& fix)
{
    // Repeated and late deliveries are ignored, so the stored fix only moves forward in time.
    if (m_userLocation && m_userLocation->timestamp >= fix.timestamp)
        return;
    // A radius of 2000 m is turned down and exactly 1700 m accepted. The earlier fix, if there is
    // one, stays in use meanwhile.
    if (fix.horizontalAccuracy > kDistanceFilterMetres) {
        debugLine(QStringLiteral("Weather:  Location has too low of an accuracy: %1").arg(fix.description()));
        return; // updates go on
    }
    debugLine(QStringLiteral("Weather:  Location is %1").arg(fix.description()));
    debugLine(QStringLiteral("Weather: Location Received: %1").arg(fix.description()));
    m_userLocation = fix;
    m_lastLocationFailure.clear();
    // Must come before the new block timer is made, because stopping resets m_locationBlockTimer.
    locationManagerStartStop(false);
    m_locationUsable = true;
    std::weak_ptr<bool> alive = m_alive;
    m_locationBlockTimer = HalvardBlockTimer::blockTimerWithTimeout(kFixNoticeDelaySeconds, [this, alive] {
        if (auto a = alive.lock(); a && *a) {
            debugLine(QStringLiteral("Weather: Location Weather Viewing Notification"));
            postReady();
        }
    });
}

void TLWeatherController::locationManagerDidFailWithError(int code, const QString& message)
{
    if (code == kLocationDenied) {
        if (m_locationManager)
            m_locationManager->stopUpdatingLocation();
        // Cleared by hand because the manager was stopped directly; left true, it would make the
        // next locationManagerStartStop(true) return at once. The other failures leave updates
        // running.
        m_gettingLocation = false;
        m_errorInfo = QStringLiteral("Access to Location Services denied.");
    } else if (code != kLocationNotFound) {
        m_errorInfo = message;
    } else {
        m_errorInfo = QStringLiteral("Location could not be determined.");
    }
    // A desktop without a positioning source or a place set is a usual state, not a fault: said
    // once at info level rather than as an error on every popover open.
    const QString line = QStringLiteral("Weather: no location (%1/%2)").arg(m_errorInfo, message);
    // An unchanged failure is logged once. An accepted fix clears the stored line, so the same
    // failure is logged again if it returns later.
    if (line != m_lastLocationFailure)
        KR_LOG_INFO(line);
    m_lastLocationFailure = line;
    m_locationUsable = false;
}

void TLWeatherController::locationManagerDidChangeAuthorizationStatus(int status)
{
    if (status == platform::location::StatusAuthorized && m_locationManager) {
        // Calls the manager directly, since updates may have been requested before access was
        // granted; m_gettingLocation is then already true and locationManagerStartStop(true) would
        // do nothing.
        m_locationManager->startUpdatingLocation();
        m_gettingLocation = true;
    }
}

const QString WeatherReadyForViewingNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("WeatherReadyForViewingNotification");
// This text is the settings key that fixedLocationFromSettings reads, so renaming it would drop a
// place already set.
const QString KRLocationFixedPlace KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLocationFixedPlace");
const QString TLWeatherController::kCacheFileName KR_CONSTANT_LEVEL(0) = QStringLiteral("weather2.data");
