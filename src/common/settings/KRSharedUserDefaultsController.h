#pragma once
// The one object through which the whole system reads and writes settings (reach it through
// KRDefaultKeys::sharedGroupDefaults()). Reads come from an in-memory copy of the shared suite plus
// the registered defaults; writes go to the copy and the suite, are observed key by key, relayed
// to the main application and announced with NSUserDefaultsDidChangeNotification. Any thread.
#include "platform/settings/SettingsSuite.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

// Posted on platform::NotificationCenter::defaultCenter() with the store as object after a write.
extern const QString NSUserDefaultsDidChangeNotification;

class KRSharedUserDefaultsController;

// Keeps one key observation alive; dropping it stops the callbacks.
class KRSettingsObservation {
public:
    KRSettingsObservation() = default;
    KRSettingsObservation(KRSettingsObservation&&) noexcept;
    KRSettingsObservation& operator=(KRSettingsObservation&&) noexcept;
    KRSettingsObservation(const KRSettingsObservation&) = delete;
    KRSettingsObservation& operator=(const KRSettingsObservation&) = delete;
    ~KRSettingsObservation();
    void reset();
    bool isActive() const { return m_token != 0; }

private:
    friend class KRSharedUserDefaultsController;
    using Remover = std::function<void(quint64)>;
    KRSettingsObservation(std::weak_ptr<Remover> owner, quint64 token) : m_owner(std::move(owner)), m_token(token) {}
    std::weak_ptr<Remover> m_owner;
    quint64 m_token = 0;
};

// Groups the writes of its lifetime into one file replacement.
class KRSettingsBatch {
public:
    explicit KRSettingsBatch(KRSharedUserDefaultsController& store);
    ~KRSettingsBatch();
    KRSettingsBatch(const KRSettingsBatch&) = delete;
    KRSettingsBatch& operator=(const KRSettingsBatch&) = delete;

private:
    KRSharedUserDefaultsController& m_store;
};

class KRSharedUserDefaultsController {
public:
    using KeyCallback = std::function<void(const QString& key)>;

    // Over the shared suite of the application group (sharedContainer()).
    KRSharedUserDefaultsController();
    // Over any suite (tests, tools).
    explicit KRSharedUserDefaultsController(std::shared_ptr<platform::settings::SettingsSuite> suite);
    ~KRSharedUserDefaultsController();
    KRSharedUserDefaultsController(const KRSharedUserDefaultsController&) = delete;
    KRSharedUserDefaultsController& operator=(const KRSharedUserDefaultsController&) = delete;

    // The suite named KRDefaultKeys::appContainerName(), made once.
    static std::shared_ptr<platform::settings::SettingsSuite> sharedContainer();
    std::shared_ptr<platform::settings::SettingsSuite> suite() const { return m_suite; }

    // ---- reading (the in-memory copy only) ----
    QVariant objectForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;      // strings; numbers as their text; else null
    QVariantList arrayForKey(const QString& key) const;  // empty unless an array
    QVariantMap dictionaryForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;      // numbers and strings; else 0
    float floatForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    QUrl URLForKey(const QString& key) const;            // URL values, URL text or URL data
    QDateTime dateForKey(const QString& key) const;      // invalid unless a date
    bool hasValueForKey(const QString& key) const;

    // ---- writing ----
    // The one write path: copy, suite, observers, relay, announcement. An invalid QVariant removes
    // the key from the suite and the copy (the copy then falls back to the registered default).
    void setObject(const QVariant& value, const QString& key);
    void setInteger(qint64 value, const QString& key);
    void setFloat(float value, const QString& key);
    void setDouble(double value, const QString& key);
    void setBool(bool value, const QString& key);
    void setURL(const QUrl& url, const QString& key);
    // Removes the stored value; the copy falls back to the registered default. No relay, no announcement.
    void removeObjectForKey(const QString& key);
    // For a value someone else already wrote to the suite: copy, observers, relay, announcement.
    void setCachedObject(const QVariant& value, const QString& key);
    // Defaults live in the copy only and never replace a value the copy holds.
    void registerDefaults(const QVariantMap& defaults);
    QVariantMap registeredDefaults() const;

    // Key-value coding: reads the copy; a set changes the copy only (no suite write, no relay).
    QVariant valueForKey(const QString& key) const { return objectForKey(key); }
    void setValueForKey(const QVariant& value, const QString& key);

    // ---- re-reading ----
    // Copies every value of the suite into the copy (no observers, no announcement).
    void reloadSettings();
    // Re-reads one key from the suite with observers and the announcement; no relay.
    void reloadKey(const QString& key);

    // ---- many writes in a row ----
    // Suite writes between these are kept and written to the file once, at the outermost end.
    void beginBatch() { m_suite->beginBatch(); }
    bool endBatch() { return m_suite->endBatch(); }

    // ---- passed through to the suite ----
    bool synchronize();
    QVariantMap dictionaryRepresentation() const;
    QVariantMap persistentDomainForName(const QString& name) const;
    void removePersistentDomainForName(const QString& name);
    void setPersistentDomain(const QVariantMap&, const QString&) {}
    QStringList volatileDomainNames() const;
    QVariantMap volatileDomainForName(const QString& name) const;
    void setVolatileDomain(const QVariantMap& values, const QString& name);
    void removeVolatileDomainForName(const QString& name);
    bool objectIsForcedForKey(const QString&) const { return false; }
    bool objectIsForcedForKey(const QString&, const QString&) const { return false; }

    // ---- observation ----
    // Called on the writing thread around each observed change of the key (empty key: every key).
    KRSettingsObservation observeKey(const QString& key, KeyCallback didChange, KeyCallback willChange = {});

    // ---- relay to the main application ----
    // Installed by the helper shell: sends xpc_refreshSetting for a key when the main application
    // is connected (it must not launch it). Without one, nothing is sent or queued.
    static void setRelay(KeyCallback relay);
    void notifyHelperOfKeyChange(const QString& key);

private:
    struct Observer {
        quint64 token;
        QString key;
        KeyCallback didChange;
        KeyCallback willChange;
        std::atomic<bool> active{true};
    };
    void willChange(const QString& key);
    void didChange(const QString& key);
    std::vector<std::shared_ptr<Observer>> observersFor(const QString& key) const;
    void removeObserver(quint64 token);
    void storeInCache(const QString& key, const QVariant& value);
    void restoreDefaultInCache(const QString& key);
    // The calling thread's copy of m_cache, refreshed when the generation moved on. Readers take
    // no lock and write no shared memory while nothing changes, so they don't contend.
    const QHash<QString, QVariant>& threadCache() const;
    // Runs `change` on m_cache under the exclusive lock and moves the generation on.
    template <typename Change>
    void changeCache(Change change);
    void announce();

    std::shared_ptr<platform::settings::SettingsSuite> m_suite;
    mutable std::shared_mutex m_cacheMutex;
    QHash<QString, QVariant> m_cache;          // guarded by m_cacheMutex
    std::atomic<quint64> m_cacheGeneration{1}; // bumped under m_cacheMutex at each change of m_cache
    const quint64 m_instanceId;                // names this controller in the threads' copies
    QVariantMap m_savedDefaults;               // guarded by m_cacheMutex
    mutable std::mutex m_observerMutex;
    std::vector<std::shared_ptr<Observer>> m_observers;
    std::atomic<int> m_observerCount{0};
    quint64 m_nextToken = 1;
    std::shared_ptr<std::function<void(quint64)>> m_remover;
};
