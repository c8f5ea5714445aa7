/*
 * Moves the shared cache's entries to and from the preferences document. currentPreferences
 * collects them with colours as text, merge settles service against local group by group, and
 * applyIncomingPreferences writes the outcome back and turns the texts into colours again.
 */
#include "sync/cloud/KROnlinePreferences.h"

#include "common/caches/KRCache.h"
#include "common/colors/KRColor.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notifications/NotificationCenter.h"

#include <QColor>

namespace kroPreferenceValues {
const QString kColorKeyPrefix = QStringLiteral("UIColor");
} // namespace kroPreferenceValues

namespace KROnlinePreferences {

QVariantMap currentPreferences()
{
    KRCache& cache = KRCache::sharedCache();
    QVariantMap entries;
    for (const QString& key : cache.allKeys()) {
        QVariant value = cache.objectForKey(key);
        if (!value.isValid() || value.isNull())
            continue;
        if (value.typeId() == QMetaType::QColor)
            value = expanded::stringFromColor(KRColor::fromQColor(value.value<QColor>()));
        entries.insert(key, value);
    }
    return {{KRCacheSharedCache, entries}};
}

QVariantMap merge(const QVariantMap& fromService, const QVariantMap& local, const QVariantMap& marks, platform::TimeValue serviceEdit)
{
    QVariantMap merged = fromService;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        // With a service edit at 150, a group marked 200 is taken from local, while one marked 150
        // keeps the service's value, as does a group without a mark.
        if (it.value().toDouble() <= serviceEdit)
            continue;
        if (local.contains(it.key()))
            merged.insert(it.key(), local.value(it.key()));
        else
            merged.remove(it.key());
    }
    return merged;
}

void applyIncomingPreferences(const QVariantMap& preferences)
{
    const QVariantMap group = preferences.value(KRCacheSharedCache).toMap();
    if (group.isEmpty())
        return;
    KRCache& cache = KRCache::sharedCache();
    cache.ignorePreferenceChanges = true;
    for (auto it = group.cbegin(); it != group.cend(); ++it) {
        QVariant value = it.value();
        // Only texts are turned into colours; another type under such a key is stored as it came.
        if (it.key().startsWith(kroPreferenceValues::kColorKeyPrefix) && value.typeId() == QMetaType::QString)
            value = expanded::colorWithString(value.toString()).toQColor();
        cache.setObject(value, it.key());
    }
    // The flag may fall only once the cache is idle, or writes still under way would count as
    // local changes.
    cache.waitUntilIdle();
    cache.ignorePreferenceChanges = false;
    platform::dispatch::mainQueue().async(
        [] { platform::NotificationCenter::defaultCenter().post(KRDefaultKeys::KRReloadSettings); });
}

} // namespace KROnlinePreferences
