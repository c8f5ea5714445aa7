/*
 * Resolves zone identifiers, stores and settings, each with a fallback, for the event code.
 * sameZone builds on zoneNamed, which keeps its zones in a cache per thread and falls back to the
 * default zone.
 */
#include "model/KREventSupport.h"

#include "common/date/DateFunctions.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "platform/icu/IcuSupport.h"

#include <QHash>

#include <memory>

namespace krevent {

KRModelStore* storeOrDefault(KRModelStore* store) { return store ? store : KRModelStore::defaultCalendarStore(); }

const icu::TimeZone& zoneNamed(const QString& zoneId)
{
    if (zoneId.isEmpty())
        return defaultTimeZone();
    thread_local QHash<QString, std::shared_ptr<icu::TimeZone>> cache;
    auto it = cache.constFind(zoneId);
    if (it == cache.constEnd()) {
        // A failed lookup is cached as null too, so an unknown name isn't created again. Shared
        // pointers keep the zone's address stable when the hash grows.
        std::shared_ptr<icu::TimeZone> zone = platform::icu_support::createTimeZone(zoneId);
        it = cache.insert(zoneId, std::move(zone));
    }
    return *it ? **it : defaultTimeZone();
}

QString displayZoneId()
{
    icu::UnicodeString id;
    defaultTimeZone().getID(id);
    return platform::icu_support::fromUnicode(id);
}

bool sameZone(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && b.isEmpty();
    if (a == b)
        return true;
    // Unknown names resolve to the default zone here and so match it.
    return zoneNamed(a) == zoneNamed(b);
}

QVariant setting(const QString& key, const QVariant& fallback)
{
    const QVariant v = krmodel::settingValue(key);
    return v.isValid() && !v.isNull() ? v : fallback;
}

} // namespace krevent
