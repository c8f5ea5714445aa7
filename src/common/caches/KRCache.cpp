/*
 * Provides the process-wide named caches on top of ObjectCache and posts a notification when the
 * shared one changes. Each mutator hands the base class a wrapped completion, so the announcement
 * comes after the change to memory and disk. The base's synchronous forms call these overrides and
 * so announce as well.
 */
#include "common/caches/KRCache.h"
#include "platform/StaticInit.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/container/Containers.h"
#include "platform/notifications/NotificationCenter.h"

namespace KRCloudPreferences {

void sendPreferencesChangedNotification(const QString& key)
{
    // Holds its own copy of the key, since a queued post may run after the caller's string is
    // gone.
    auto post = [key] {
        platform::NotificationCenter::defaultCenter().post(KRSettingToBeSyncedByCloud, nullptr,
                                                           QVariantMap{{QStringLiteral("defaultKey"), key}});
    };
    if (platform::dispatch::isMainThread())
        post();
    else
        platform::dispatch::mainQueue().async(post);
}

} // namespace KRCloudPreferences

KRCache& KRCache::sharedCache()
{
    // Built once even when threads race for the first call, and never deleted, so no destructor
    // waits on its queue at exit.
    static KRCache* c = new KRCache(kSharedCacheName); // process lifetime
    return *c;
}

KRCache& KRCache::eventKitExtraDataCache()
{
    // The name is also the folder on disk: another name would leave the stored values behind.
    static KRCache* c = new KRCache(QStringLiteral("EventKitExtraData"));
    return *c;
}

KRCache& KRCache::calendarDisplayCache()
{
    static KRCache* c = new KRCache(QStringLiteral("calendarDisplayCache"));
    return *c;
}

KRCache& KRCache::travelCache()
{
    static KRCache* c = new KRCache(QStringLiteral("travelShadeCacheName"));
    return *c;
}

KRCache::KRCache(const QString& name, const QString& rootPath) : ObjectCache(name, rootPath) {}

void KRCache::announceChange()
{
    // The flag is read when the completion runs, not when the change is requested. Whoever sets it
    // around asynchronous changes must keep it on until they have run, for instance by calling
    // waitUntilIdle().
    if (!ignorePreferenceChanges.load() && name() == kSharedCacheName)
        KRCloudPreferences::sendPreferencesChangedNotification(KRCacheSharedCache);
}

void KRCache::setObject(const QVariant& object, const QString& key, Completion completion)
{
    // An empty key or invalid value is dropped by the base before anything is queued, so it isn't
    // announced.
    ObjectCache::setObject(object, key, [this, completion = std::move(completion)](ObjectCache& c, const QString& k, const QVariant& o) {
        if (completion)
            completion(c, k, o);
        announceChange();
    });
}

void KRCache::removeObjectForKey(const QString& key, Completion completion)
{
    // Removing a key that isn't there still completes, and so is still announced.
    ObjectCache::removeObjectForKey(key, [this, completion = std::move(completion)](ObjectCache& c, const QString& k, const QVariant& o) {
        if (completion)
            completion(c, k, o);
        announceChange();
    });
}

void KRCache::removeAllObjects(ClearCompletion completion)
{
    // One announcement covers the whole clearing, however many keys it held.
    ObjectCache::removeAllObjects([this, completion = std::move(completion)](ObjectCache& c) {
        if (completion)
            completion(c);
        announceChange();
    });
}

void KRCache::syncWithCloud()
{
    // An explicit request: ignorePreferenceChanges doesn't hold it back.
    if (name() == kSharedCacheName)
        KRCloudPreferences::sendPreferencesChangedNotification(KRDefaultKeys::KRForceSettingsSyncKey);
}

QUrl KRCache::sandboxURL()
{
    // An empty result isn't remembered, so the container is looked up again on each call until
    // there is a path.
    if (m_ubiquitousURL.isEmpty()) {
        if (auto path = platform::containers::cloudDocumentContainerPath())
            m_ubiquitousURL = QUrl::fromLocalFile(*path);
    }
    return m_ubiquitousURL;
}

const QString KRCacheSharedCache KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCacheSharedCache");
const QString KRSettingToBeSyncedByCloud KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSettingToBeSyncedByCloud");
// Both sharedCache() and the name checks above use this, so it must be constructed before their
// first call.
const QString KRCache::kSharedCacheName KR_CONSTANT_LEVEL(0) = QStringLiteral("PersistedLocalData");
