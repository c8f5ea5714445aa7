/*
 * Builds the list of time zones for a chooser and shares it across threads through one
 * process-wide record. Readers take a pointer to a finished list under a short lock, while
 * building happens outside that lock, so a long build doesn't hold up readers of an existing list.
 * A new list replaces the old pointer, and holders of the old one keep it alive. Where both locks
 * are needed, buildMutex is taken before listMutex.
 */
#include "common/date/TimeZoneManager.h"

#include "platform/icu/IcuSupport.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/TimeValue.h"

#include <QThreadPool>
#include <QTimeZone>
#include <QVariantMap>

#include <atomic>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace icu_support = platform::icu_support;

namespace {

struct Regions {
    std::mutex buildMutex; // one build at a time; first callers wait on it
    std::mutex listMutex;  // guards `list` only
    TimeZoneManager::RegionList list;
    // Also guarded by listMutex. Stays true after a reset, when the list is null, so readers then
    // get null instead of starting a build of their own.
    bool built = false;
};

Regions& regions()
{
    static auto* r = new Regions; // outlives background builds still running at exit
    return *r;
}

TimeZoneManager::RegionList currentList()
{
    Regions& r = regions();
    std::lock_guard lock(r.listMutex);
    return r.list;
}

void publish(TimeZoneManager::RegionList list)
{
    Regions& r = regions();
    std::lock_guard lock(r.listMutex);
    r.list = std::move(list);
    r.built = true;
}

TimeZoneManager::RegionList buildList()
{
    auto list = std::make_shared<QVariantList>();
    list->reserve(50);
    // One moment for the whole list, so each zone's summer or winter abbreviation is chosen for
    // the same instant.
    const UDate now = platform::toUDate(platform::currentTime());
    const icu::Locale& locale = icu::Locale::getDefault();
    UErrorCode ec = U_ZERO_ERROR;
    // The system's zone names (the zone table of the time-zone database), in its order.
    for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
        const QString name = QString::fromUtf8(id);
        if (name.isEmpty())
            continue;
        auto zone = icu_support::createTimeZone(name);
        if (!zone)
            continue;
        icu::UnicodeString abbrev;
        zone->getDisplayName(zone->inDaylightTime(now, ec), icu::TimeZone::SHORT, locale, abbrev);
        if (U_FAILURE(ec)) {
            // ICU calls do nothing when handed a failed status, so without this reset one bad zone
            // would drop all those after it.
            ec = U_ZERO_ERROR;
            continue;
        }
        const QString abbrevName = icu_support::fromUnicode(abbrev);
        if (abbrevName.isEmpty())
            continue;
        list->append(QVariantMap{{QStringLiteral("name"), name},
                                 {QStringLiteral("abbrevName"), abbrevName},
                                 {QStringLiteral("timeZoneName"), name}});
    }
    // Added at the front after the loop, as plain text and not a map like the zones, so zones
    // start at index 1.
    list->prepend(platform::strings::localizedString(QStringLiteral("TZAutomatic")));
    return list;
}

void runInBackground(std::function<void()> work)
{
    // The lowest priority of the shared pool's queue.
    QThreadPool::globalInstance()->start(std::move(work), TimeZoneManager::priorityToUse() < 0 ? -1 : 0);
}

} // namespace

TimeZoneManager::RegionList TimeZoneManager::getRegionsArray()
{
    Regions& r = regions();
    {
        std::lock_guard lock(r.listMutex);
        if (r.built)
            return r.list;
    }
    std::lock_guard build(r.buildMutex);
    {
        // Another caller may have finished the build while this one waited for buildMutex.
        std::lock_guard lock(r.listMutex);
        if (r.built)
            return r.list;
    }
    publish(buildList());
    return currentList();
}

void TimeZoneManager::prepareTimeZones()
{
    runInBackground([] { getRegionsArray(); });
}

void TimeZoneManager::resetRegionsArray()
{
    publish(nullptr);
    runInBackground([] { _generateRegionsArray(); });
}

void TimeZoneManager::_generateRegionsArray()
{
    Regions& r = regions();
    // Waits for a build already under way, so the list made after the reset is published last and
    // not overwritten by the older one.
    std::lock_guard build(r.buildMutex);
    publish(buildList());
}
