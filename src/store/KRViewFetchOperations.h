#pragma once
// Operations of the store's view-object fetches: a fetch in a context of its own that returns
// view objects (copies that outlive the context and cross threads), the expansion of recurring
// view events into start dates, and the operation that makes the occurrence cache complete for a
// window and returns the window's occurrences as view objects.
//
// Each operation runs once, as the block of a platform Operation (`operation()`), on a queue or
// started in place with start(). Its settings are made before it runs; its results are read
// after it finished. Results are guarded by the operation's mutex (set on one queue, read on
// another). Cancellation goes through the platform Operation; the name of that operation is the
// fetch's token, which is how a fetch's operations are found and cancelled together.
//
// View objects: the store hands out KRViewEvent values built by KRViewObjectFactory; the view
// objects install a builder that adds the full copy to each (KRViewEvent::viewObject).
#include "objectstore/Forward.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/threads/LockOrder.h"
#include "platform/threads/OrderedMutex.h"
#include "platform/time/TimeValue.h"
#include "store/KRFetchRequest.h"
#include "store/KRViewEvent.h"

#include <QHash>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class KRCalCalendarStore;
namespace objectstore {
class ManagedObject;
class ManagedObjectContext;
using ObjectPtr = std::shared_ptr<ManagedObject>;
using ObjectList = std::vector<ObjectPtr>;
} // namespace objectstore

using VQObjectPtr = std::shared_ptr<const KRViewEvent>;
using VQObjectList = std::vector<VQObjectPtr>;

struct KRViewObjectFactory {
    // The view objects of a batch of fetched objects, in order, passing by objects it builds
    // nothing for. Built as one batch, so the copies can share what they have in common.
    using Builder = std::function<VQObjectList(const objectstore::ObjectList& objects, bool preFetchRelationships)>;
    static VQObjectList VQObjectsForManagedObjects(const objectstore::ObjectList& objects, bool preFetchRelationships);
    // A batch of one; null for an object the builder builds nothing for.
    static VQObjectPtr VQObjectForManagedObject(const objectstore::ObjectPtr& object, bool preFetchRelationships);
    // Empty restores the least builder (events only, no full copy).
    static void setBuilder(Builder builder);
    // The least view event of a stored event (null for other objects): what the expansion and
    // the views' placing read. Installed builders start from it.
    static std::shared_ptr<KRViewEvent> leastViewEvent(const objectstore::ObjectPtr& object);
};

// Shared by the three operations: the platform operation and the fetch's token.
class KRViewFetchOperation {
public:
    virtual ~KRViewFetchOperation() = default;
    const platform::dispatch::OperationPtr& operation() const { return m_operation; }
    QString fetchID() const { return m_operation->name(); }
    void setFetchID(const QString& token) { m_operation->setName(token); }
    bool isCancelled() const { return m_operation->isCancelled(); }
    void cancel() { m_operation->cancel(); }
    void waitUntilFinished() const { m_operation->waitUntilFinished(); }
    // Runs the work on the calling thread (not through the platform operation).
    void start();

protected:
    KRViewFetchOperation();
    // The work; runs at most once whichever way it is started.
    virtual void main() = 0;
    // Ties the platform operation to the object: a queued operation whose object is gone does nothing.
    template <class T> static std::shared_ptr<T> adopt(std::shared_ptr<T> op)
    {
        *op->m_self = op;
        return op;
    }
    mutable OrderedMutex m_mutex{ViewFetchRank, "viewFetchMutex"}; // the results of the subclasses and m_started

private:
    void runOnce();
    std::shared_ptr<std::weak_ptr<KRViewFetchOperation>> m_self = std::make_shared<std::weak_ptr<KRViewFetchOperation>>();
    platform::dispatch::OperationPtr m_operation;
    bool m_started GUARDED_BY(m_mutex) = false;
};

class KRCoreDataFetchOperation final : public KRViewFetchOperation {
public:
    static std::shared_ptr<KRCoreDataFetchOperation> create() { return adopt(std::shared_ptr<KRCoreDataFetchOperation>(new KRCoreDataFetchOperation())); }
    static std::shared_ptr<KRCoreDataFetchOperation> make(const KRFetchRequestPtr& request, const QString& fetchID);

    KRFetchRequestPtr request;
    bool preFetchRelationships = false;
    bool includeDeletedExceptions = false;
    bool onlyReturnCount = false;

    // A copy of `request` that also prefetches what building view objects reads of every item
    // (its calendar, and its tags for the colour), so that the copies cost no query per item.
    static KRFetchRequestPtr requestPrefetchingForViewObjects(const KRFetchRequestPtr& request);
    // The same for a fetch in `context`: tags only when the context may hold any
    // (contextMayHoldTags), as without a tag no item has tags to read.
    static KRFetchRequestPtr requestPrefetchingForViewObjects(const KRFetchRequestPtr& request, objectstore::ManagedObjectContext& context);
    // Whether any tag exists in the context, stored or inserted (a failed count answers yes). On
    // the context's thread.
    static bool contextMayHoldTags(objectstore::ManagedObjectContext& context);

    VQObjectList fetchedVQObjects() const;
    qint64 fetchedCount() const;
    // Whether it ran to its end (a cancelled or failed run leaves its results unset).
    bool hasResults() const;

    objectstore::ObjectList _fetchObjectsUsingManagedObjectContext(objectstore::ManagedObjectContext& context);
    VQObjectList _convertManagedObjectsToVQ(const objectstore::ObjectList& objects);

private:
    KRCoreDataFetchOperation() = default;
    void main() override;
    VQObjectList m_objects GUARDED_BY(m_mutex);
    qint64 m_count GUARDED_BY(m_mutex) = 0;
    bool m_hasResults GUARDED_BY(m_mutex) = false;
};

class KRRecurringEventExpansionOperation final : public KRViewFetchOperation {
public:
    static std::shared_ptr<KRRecurringEventExpansionOperation> create() { return adopt(std::shared_ptr<KRRecurringEventExpansionOperation>(new KRRecurringEventExpansionOperation())); }
    VQObjectList recurringRootEvents;
    platform::TimeValue recurrenceStartDate = platform::noDateTime;
    platform::TimeValue recurrenceEndDate = platform::noDateTime;
    // Per view event, the start dates of its occurrences reaching into the window.
    std::vector<std::pair<VQObjectPtr, std::vector<platform::TimeValue>>> eventOccurrenceResults() const;

private:
    KRRecurringEventExpansionOperation() = default;
    void main() override;
    std::vector<std::pair<VQObjectPtr, std::vector<platform::TimeValue>>> m_results GUARDED_BY(m_mutex);
};

class KRGetActualOccurrencesForDates final : public KRViewFetchOperation {
public:
    static std::shared_ptr<KRGetActualOccurrencesForDates> create() { return adopt(std::shared_ptr<KRGetActualOccurrencesForDates>(new KRGetActualOccurrencesForDates())); }
    std::shared_ptr<KRCoreDataFetchOperation> exceptionsFetchOperation;
    VQObjectList allRecurringEvents;
    platform::TimeValue fetchStartDate = platform::noDateTime;
    platform::TimeValue fetchEndDate = platform::noDateTime;
    bool onlyReturnCount = false;
    // The store to work in, set only when the operation runs in place on that store's thread;
    // null: the default store (inside a background block when off the main thread).
    KRCalCalendarStore* calStore = nullptr;

    VQObjectList allEventOccurrences() const;
    qint64 occurrencesCount() const;

    // In store S, on S's thread: rows for the dates not cached, cache windows widened without gaps.
    void _cacheAndFetchVQOccurrencesUsingStore(KRCalCalendarStore* store);

private:
    KRGetActualOccurrencesForDates() = default;
    void main() override;
    void _getOccurrenceDates();
    VQObjectList m_exceptions;
    std::vector<std::pair<VQObjectPtr, std::vector<platform::TimeValue>>> m_dates;
    VQObjectList m_occurrences GUARDED_BY(m_mutex);
    qint64 m_count GUARDED_BY(m_mutex) = 0;
};
