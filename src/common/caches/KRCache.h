#pragma once
// Named caches that survive restarts. The shared cache "PersistedLocalData" holds local data that
// travels with the cloud account as preferences: each of its changes is announced to the cloud
// account (unless ignorePreferenceChanges is on, as while the cloud sync itself writes).
#include "common/caches/ObjectCache.h"

#include <QUrl>

#include <atomic>

extern const QString KRCacheSharedCache;
// Posted (on the main thread, no object, {"defaultKey": key}) when a preference must be synced.
extern const QString KRSettingToBeSyncedByCloud;

namespace KRCloudPreferences {
// Posts KRSettingToBeSyncedByCloud with the key: at once on the main thread, else queued to it.
void sendPreferencesChangedNotification(const QString& key);
} // namespace KRCloudPreferences

class KRCache : public ObjectCache {
public:
    static const QString kSharedCacheName;

    static KRCache& sharedCache();            // "PersistedLocalData"
    static KRCache& eventKitExtraDataCache(); // "EventKitExtraData"
    static KRCache& calendarDisplayCache();   // "calendarDisplayCache"
    static KRCache& travelCache();            // "travelShadeCacheName"

    explicit KRCache(const QString& name, const QString& rootPath = ObjectCache::defaultRootPath());
    ~KRCache() override { waitUntilIdle(); } // queued completions use this object

    std::atomic<bool> ignorePreferenceChanges{false};

    using ObjectCache::removeAllObjects;
    using ObjectCache::removeObjectForKey;
    using ObjectCache::setObject;
    void setObject(const QVariant& object, const QString& key, Completion completion) override;
    void removeObjectForKey(const QString& key, Completion completion) override;
    void removeAllObjects(ClearCompletion completion) override;

    QStringList allKeys() { return diskKeys(); }
    // Asks the cloud account to sync the preferences (shared cache only).
    void syncWithCloud();
    // The cloud-document container; empty on this platform.
    QUrl sandboxURL();
    static bool iCloudAvailable() { return false; }

private:
    void announceChange();
    QUrl m_ubiquitousURL;
};
