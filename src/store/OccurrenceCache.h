#pragma once
// The occurrence cache: turning recurring roots into their occurrences of a window, keeping the
// cached rows and each root's cache window, and the wrap-up that saves what an expansion made.
//
// Each root's cache window [occurrenceCacheStartDate, occurrenceCacheEndDate] is the span for
// which every occurrence exists in the store (the root, an exception or a row). A request inside
// it is answered from rows; a request outside it expands the rule, which makes the missing rows and
// widens the window contiguously (never leaving a gap marked as cached).
//
// An OccurrenceCache is a view of one store: its rows live in that store's context, so it is
// used on the store's thread like every store operation. The asynchronous processing (default
// store) runs its fetches on the store's fetch queue and everything else on the main queue. No
// lock: the only state beyond the store is how long the processing waits for the system
// calendar's events, an atomic.
#include "store/KRFetchRequest.h"

#include "platform/time/TimeValue.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class KRCalCalendarStore;
class KRCalEvent;
namespace objectstore {
class ManagedObject;
}
namespace platform {
struct Notification;
}

class OccurrenceCache {
public:
    using ObjectPtr = std::shared_ptr<objectstore::ManagedObject>;
    using ObjectList = std::vector<ObjectPtr>;
    using ObjectsBlock = std::function<void(const ObjectList&)>;
    using TimeValue = platform::TimeValue;

    explicit OccurrenceCache(KRCalCalendarStore& store) : m_store(&store) {}

    // KRCalCalendarStore::processEventData.
    void processEventData(const ObjectList& events, const KRFetchRequestPtr& request, const QString& token, bool wait,
                          ObjectsBlock finish) const;
    // One recurring root against its cache window (the five cases in the source).
    void expandRoot(const std::shared_ptr<KRCalEvent>& event, TimeValue start, TimeValue end, qint64 limit,
                    const ObjectList& exceptions, bool wait, ObjectsBlock finish) const;
    // The root's occurrences of the window by its rule, rows made where missing; never limited.
    static ObjectList occurrencesForEvent(const std::shared_ptr<KRCalEvent>& event, TimeValue start, TimeValue end,
                                          const ObjectList& exceptions);
    // Saves what the expansions made (when the store asks for it), then hands over.
    void wrapUp(const ObjectList& results, const KRFetchRequestPtr& request, const QString& token, ObjectsBlock finish) const;
    static bool eventHasOccurrenceBetween(const KRCalCalendarStore& store, const KRCalEvent* event, double start, double end);
    static void setCachedEndDateForRecurringEvent(KRCalEvent* event);
    // Pre-expansion of the recurring events of a store change, in a background block.
    void expandForNotification(const platform::Notification& notification, TimeValue start, TimeValue end) const;
    void expandInBackground(const QList<QVariantMap>& expansionData) const;
    void expandObjectIDs(const QVariantMap& idDictionary, TimeValue start, TimeValue end) const;
    // Every window and row dropped and the cached rule ends cleared; saved and announced.
    void reset() const;
    // Rules left without items deleted; a changed rule end drops its root's cache.
    void cleanUpRecurrenceRuleChanges() const;

    static void TEST_setSystemEventsWaitSeconds(double seconds);

private:
    struct DerivedRequests;
    using Sink = std::shared_ptr<ObjectList>;
    DerivedRequests derivedRequests(const ObjectList& events, const KRFetchRequestPtr& request, TimeValue start, TimeValue end) const;
    // The processing given the exceptions X and the recurring events R; results go to the sink,
    // also those of row fetches that arrive later.
    void processFetched(const ObjectList& events, TimeValue start, TimeValue end, bool wait, const ObjectList& X, const ObjectList& R,
                        const Sink& sink) const;
    void processNow(const ObjectList& events, const KRFetchRequestPtr& request, const DerivedRequests& derived, const QString& token,
                    bool wait, bool withSystemEvents, ObjectsBlock finish) const;
    void processInBackground(const ObjectList& events, const KRFetchRequestPtr& request, const DerivedRequests& derived,
                             const QString& token, bool withSystemEvents, ObjectsBlock finish) const;
    ObjectList rowsOf(const std::shared_ptr<KRCalEvent>& event, TimeValue start, TimeValue end) const;
    void clearCachedRuleEnds() const;
    void dropWindowsAndRows() const;

    KRCalCalendarStore* m_store;
};
