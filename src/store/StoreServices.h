#include "objectstore/Error.h"
#include "objectstore/Forward.h"
#include "objectstore/predicate/Predicate.h"

#pragma once
// What the store needs of the subsystems built above it. Each fills in its part at start-up and
// test fixtures reset them. Until a part is filled in: system calendar events are not mirrored
// and there is no system item to find or delete, the main application is not told anything,
// the sync accounts are those in the store file, and no user notification is scheduled.

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class CorvaneID;
class KRCalCalendarStore;
class KRCalTemporaryCalendarStore;
struct KRViewEvent;
namespace platform::dispatch {
class Operation;
}

// The system calendar's share of a view-object event fetch: the operation to queue beside the
// store's own and, once it finished, its view events (none when it was cancelled).
struct SystemEventFetch {
    std::shared_ptr<platform::dispatch::Operation> operation;
    std::function<std::vector<std::shared_ptr<const KRViewEvent>>()> results;
};

// Calls to the main application.
extern const QString kXPCDatabaseWillClose;
extern const QString kXPCDatabaseRefreshed;

struct StoreServices {
    // ---- system calendar bridge ----
    // Mirroring of system calendar events is on and allowed.
    std::function<bool()> enabledEvents;
    // Calls the block once, before returning, with the system events matching the predicate.
    std::function<void(const objectstore::PredicatePtr& predicate, const std::function<void(const objectstore::ObjectList&)>& block)>
        fetchEventsWithSearchPredicate;
    // The mirrored calendar row of the store whose "krek" URI this is, or null.
    std::function<objectstore::ObjectPtr(const QUrl& uri, KRCalCalendarStore* store)> krCalCalendarWithObjectURI;
    // The system item (or occurrences, by span) behind a mirrored object.
    std::function<void(const objectstore::ObjectPtr& event, int span)> deleteEvent;
    std::function<void(const objectstore::ObjectPtr& task)> deleteReminder;
    std::function<void(const objectstore::ObjectPtr& project)> deleteProject;
    // A system item made or found in the temporary store, or null for kinds it doesn't know.
    std::function<objectstore::ObjectPtr(const std::shared_ptr<CorvaneID>& id, KRCalTemporaryCalendarStore* store)> ekObjectWithIdentifier;
    std::function<void(KRCalCalendarStore* store)> removeCalendarCacheForStore;
    // The system events of [start, end] in the calendars (null: every one) for a view fetch with
    // the token. Unset: none.
    std::function<SystemEventFetch(double start, double end, const objectstore::ObjectList* calendars, const QString& token)> systemEventFetch;
    // Writes new system-backed objects to the system calendar (event writes wait for
    // commitBatch); the first failure, every object still tried.
    std::function<objectstore::Error(const objectstore::ObjectList& objects)> insertObjectsIntoEKStore;
    // Writes what waits in the system calendar's batch.
    std::function<objectstore::Error()> commitBatch;
    // Writes a system-backed event for a store span (0 this occurrence, 1 this and the following
    // ones, 2 the whole series); it waits for commitBatch.
    std::function<objectstore::Error(const objectstore::ObjectPtr& event, int span)> updateEvent;

    // ---- inter-process link ----
    // Sends a call without arguments to the main application when it is connected; never
    // launches it.
    std::function<void(const QString& call)> sendToMainApplication;

    // ---- sync engine ----
    // Every sync account, in the sync controller's order.
    std::function<objectstore::ObjectList()> allSyncAccounts;

    // ---- alarms ----
    // How many user notifications are scheduled.
    std::function<qint64()> scheduledNotificationCount;

    // The services in force; the missing ones answer as the header says.
    static std::shared_ptr<const StoreServices> current();
    static void install(StoreServices services);
    static void reset() { install({}); }
};
