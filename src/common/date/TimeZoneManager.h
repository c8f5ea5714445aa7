#pragma once
// The list a time-zone chooser offers: the automatic choice, then every known zone that has an
// abbreviation, as {"name", "abbrevName", "timeZoneName"} maps. Built once per process, off the
// main thread; a published list is never changed.
#include <QVariantList>

#include <memory>

class TimeZoneManager {
public:
    using RegionList = std::shared_ptr<const QVariantList>;

    // The current list; the first call builds it (concurrent first callers wait for one build).
    // Null between resetRegionsArray and the end of its rebuild.
    static RegionList getRegionsArray();
    // Builds the list in the background so that it is ready before a chooser opens.
    static void prepareTimeZones();
    // Drops the list at once and rebuilds it in the background.
    static void resetRegionsArray();
    // Builds a new list at the current moment and publishes it.
    static void _generateRegionsArray();
    // Background priority of the work queues.
    static int priorityToUse() { return -32768; }
};
