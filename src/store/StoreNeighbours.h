#include "objectstore/Forward.h"

#pragma once
// What the store needs of subsystems built elsewhere (the system calendar bridge, the sync
// controller, the occurrence cache, the user's alerts), as replaceable functions. Each starts
// with the answer of a program that has none of them: no mirrored system calendars, no sync
// running, nothing cached to reset, alerts written to the log. The subsystems install their own
// functions when they start; tests install theirs.
//
// Thread rule: install before the store is used; the functions themselves may be called on any
// thread the calling operation runs on.

#include <QString>

#include <functional>
#include <memory>

class KRCalCalendar;
class KRCalCalendarStore;
class KRCalTemporaryCalendarStore;

struct StoreNeighbours {
    // ---- system calendar bridge ----
    std::function<bool()> enabledEvents = [] { return false; };
    std::function<bool()> isResettingCalendarCache = [] { return false; };
    std::function<bool()> isResettingCache = [] { return false; };
    std::function<bool()> cacheIsBeingUpdated = [] { return false; };
    // The mirrored row of the system's default calendar for new events, or null.
    std::function<std::shared_ptr<KRCalCalendar>(KRCalCalendarStore*)> defaultEKCalendarUsingStore =
        [](KRCalCalendarStore*) { return std::shared_ptr<KRCalCalendar>(); };
    // Deletes the mirrored rows of the kinds (bit 1 calendars with their items, bit 2 reminder
    // lists with their tasks) from the store, without sync tracking. Default: the rows that
    // exist are deleted through the store.
    std::function<void(int kinds, KRCalCalendarStore*)> removeAllCacheObjectsInKRCacheForEntityType;

    // The system calendar's events of [start, end] in the calendars (null: all), handed to the
    // block once. With a temporary store they are live events made in it, else the store's cached
    // rows. `synchronous`: the block runs before the call returns; otherwise on any thread, and
    // the event processing waits a bounded time for it. Unset: none.
    std::function<void(double start, double end, const objectstore::ObjectList* calendars, KRCalCalendarStore* store,
                       const std::shared_ptr<KRCalTemporaryCalendarStore>& tempStore, bool synchronous,
                       std::function<void(const objectstore::ObjectList&)> block)>
        fetchSystemEvents;

    // ---- sync controller ----
    std::function<bool()> isSynching = [] { return false; };

    // ---- occurrence cache ----
    // Replaces the store's own rebuild of the occurrence cache when set (tests count calls).
    std::function<void(KRCalCalendarStore*)> resetOccurrenceCache;

    // ---- the user ----
    // A message the user must see (title, text). Default: logged as an error.
    std::function<void(const QString& title, const QString& text)> alertUser;

    static StoreNeighbours& get();
};
