/*
 * Turns stored calendar objects into view copies that can cross threads, and runs the fetches and
 * expansions that produce them. Each operation takes its inputs before it starts, works without
 * its lock and publishes under m_mutex for the accessors. For a window, view copies of repeating
 * roots are expanded to start dates, the stored roots are looked up, and KRStoredEventExpander
 * inserts the rows still missing. The order matters: exceptions are collected before dates are
 * matched, and new rows are saved before a separate context reads them back.
 */
#include "store/KRViewFetchOperations.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRTag.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/dispatch/Dispatch.h"
#include "recurrence/KRRecurringEventExpander.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/KRStoredEventExpander.h"

#include <QThread>

#include <algorithm>

using namespace objectstore;
using platform::TimeValue;
using platform::isNoDate;
using platform::noDateTime;

namespace {

// Held just long enough to copy or swap gBuilder, never while a builder runs, so a slow conversion
// blocks no other caller.
OrderedMutex gFactoryMutex{ViewBuilderRank, "viewBuilderMutex"};
KRViewObjectFactory::Builder gBuilder GUARDED_BY(gFactoryMutex);

bool isDeletedExceptionObject(const ObjectPtr& o)
{
    auto* e = dynamic_cast<KRCalEventException*>(o.get());
    return e && e->isDeletedException();
}

} // namespace

// Copies plain values out of an event and leaves viewObject null. Null for anything that isn't an
// event.
std::shared_ptr<KRViewEvent> KRViewObjectFactory::leastViewEvent(const ObjectPtr& object)
{
    auto event = std::dynamic_pointer_cast<KRCalEvent>(object);
    if (!event)
        return nullptr;
    auto vq = std::make_shared<KRViewEvent>();
    vq->corvaneID = CorvaneID::CorvaneIDFromObject(object)->stringValue();
    // The rule is copied only when hasRecurrence() agrees; otherwise it stays null and
    // expansionRule() reports none.
    if (auto rule = event->recurrenceRule(); rule && event->hasRecurrence())
        vq->recurrenceRule = KRRecurrenceRuleValue::ruleWithRule(*rule);
    // The start comes from occurrenceTime(), and expansionStartTime() hands it on as the start of
    // the series.
    vq->startTime = event->occurrenceTime();
    vq->endTime = event->endTime();
    vq->duration = event->duration();
    vq->isAllDay = event->isAllDay();
    if (auto* exception = dynamic_cast<KRCalEventException*>(event.get())) {
        vq->isDeletedException = exception->isDeletedException();
        vq->origionalOccurrenceDate = exception->originalOccurrenceDate();
    }
    return vq;
}

VQObjectList KRViewObjectFactory::VQObjectsForManagedObjects(const ObjectList& objects, bool preFetchRelationships)
{
    // The builder is copied under the lock and called after its release. A setBuilder() meanwhile
    // affects the next call, not this one.
    Builder builder;
    {
        OrderedLock lock(gFactoryMutex);
        builder = gBuilder;
    }
    if (builder)
        return builder(objects, preFetchRelationships);
    VQObjectList out;
    out.reserve(objects.size());
    // The least builder drops what isn't an event, so positions need not match the input: two
    // events and a tag give two results.
    for (const auto& o : objects)
        if (auto vq = leastViewEvent(o))
            out.push_back(std::move(vq));
    return out;
}

VQObjectPtr KRViewObjectFactory::VQObjectForManagedObject(const ObjectPtr& object, bool preFetchRelationships)
{
    VQObjectList one = VQObjectsForManagedObjects({object}, preFetchRelationships);
    return one.empty() ? nullptr : one.front();
}

// An empty builder brings back the least view events.
void KRViewObjectFactory::setBuilder(Builder builder)
{
    OrderedLock lock(gFactoryMutex);
    gBuilder = std::move(builder);
}

// ---------------------------------------------------------------- base

KRViewFetchOperation::KRViewFetchOperation()
{
    // The shared holder is captured and read when the block runs, because no shared pointer to
    // this object exists yet during construction. Locking it then keeps the operation alive
    // through runOnce(); if it is already gone, the block does nothing.
    m_operation = std::make_shared<platform::dispatch::Operation>([self = m_self] {
        if (auto op = self->lock())
            op->runOnce();
    });
}

void KRViewFetchOperation::runOnce()
{
    {
        // Whether start() or the queued block comes first, main() runs once. The lock is released
        // before main(), which takes it again to publish. A second caller returns at once, without
        // waiting for the first to finish.
        OrderedLock lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    main();
}

void KRViewFetchOperation::start()
{
    if (!isCancelled())
        runOnce();
}

// ---------------------------------------------------------------- the fetch operation

std::shared_ptr<KRCoreDataFetchOperation> KRCoreDataFetchOperation::make(const KRFetchRequestPtr& request, const QString& fetchID)
{
    auto op = create();
    op->request = request;
    op->setFetchID(fetchID);
    return op;
}

namespace {
const QString kTagEntity = QStringLiteral("KRTag");

// Works on a copy, so the caller's request keeps its own key paths. A request already listing
// "calendar" gains just "tags", or nothing when tags is false.
KRFetchRequestPtr requestPrefetching(const KRFetchRequestPtr& request, bool tags)
{
    if (!request)
        return nullptr;
    auto out = std::make_shared<KRFetchRequest>(*request);
    QStringList keys = out->relationshipKeyPathsForPrefetching();
    for (const QString& key : {QStringLiteral("calendar"), QStringLiteral("tags")})
        if ((tags || key != QLatin1String("tags")) && !keys.contains(key))
            keys << key;
    out->setRelationshipKeyPathsForPrefetching(keys);
    return out;
}
} // namespace

KRFetchRequestPtr KRCoreDataFetchOperation::requestPrefetchingForViewObjects(const KRFetchRequestPtr& request)
{
    return requestPrefetching(request, true);
}

KRFetchRequestPtr KRCoreDataFetchOperation::requestPrefetchingForViewObjects(const KRFetchRequestPtr& request, ManagedObjectContext& context)
{
    // With no tags in the store or pending in the context, prefetching them would be wasted work.
    return requestPrefetching(request, contextMayHoldTags(context));
}

bool KRCoreDataFetchOperation::contextMayHoldTags(ManagedObjectContext& context)
{
    // Stored rows count deleted tags too, whose removal from their items' lists waits for the save.
    FetchRequest stored(kTagEntity);
    stored.setIncludesPendingChanges(false);
    if (context.countForFetchRequest(stored) != 0)
        return true;
    // A tag inserted but not yet saved is missing from the stored count, so the pending inserts
    // are searched too.
    if (!context.hasChanges())
        return false;
    const ObjectList inserted = context.insertedObjects();
    return std::any_of(inserted.begin(), inserted.end(), [](const ObjectPtr& o) { return dynamic_cast<const KRTag*>(o.get()); });
}

VQObjectList KRCoreDataFetchOperation::fetchedVQObjects() const
{
    OrderedLock lock(m_mutex);
    return m_objects;
}

qint64 KRCoreDataFetchOperation::fetchedCount() const
{
    OrderedLock lock(m_mutex);
    return m_count;
}

bool KRCoreDataFetchOperation::hasResults() const
{
    OrderedLock lock(m_mutex);
    return m_hasResults;
}

void KRCoreDataFetchOperation::main()
{
    if (isCancelled())
        return;
    auto psc = KRCalCalendarStore::existingPersistentStoreCoordinator();
    if (!psc || !psc->hasStore() || !request) {
        KR_LOG_ERROR(QStringLiteral("KRCoreDataFetchOperation: nothing to fetch from (the store is closed or the request is missing)"));
        return;
    }
    // The context lives for this run only. The objects are therefore converted before it goes, and
    // just the view copies and the count leave.
    ManagedObjectContext context(psc);
    const ObjectList objects = _fetchObjectsUsingManagedObjectContext(context);
    VQObjectList converted;
    if (!onlyReturnCount)
        converted = _convertManagedObjectsToVQ(objects);
    OrderedLock lock(m_mutex);
    // Counts the fetched objects before deleted exceptions are dropped: five objects, two of them
    // deleted exceptions, give a count of 5 but at most three view copies.
    m_count = qint64(objects.size());
    m_objects = std::move(converted);
    m_hasResults = !isCancelled();
}

ObjectList KRCoreDataFetchOperation::_fetchObjectsUsingManagedObjectContext(ManagedObjectContext& context)
{
    if (isCancelled())
        return {};
    Error error;
    // A count reads no relationships, so it runs the plain request; a conversion reads them, so
    // they are prefetched in bulk. main() has already ruled out a null request.
    ObjectList objects = context.executeFetchRequest(onlyReturnCount ? *request : *requestPrefetchingForViewObjects(request, context), &error);
    if (error) {
        KR_LOG_ERROR(QStringLiteral("KRCoreDataFetchOperation [%1]: the fetch of %2 failed: %3")
                         .arg(fetchID(), request->entityName(), error.description()));
        return {};
    }
    return objects;
}

VQObjectList KRCoreDataFetchOperation::_convertManagedObjectsToVQ(const ObjectList& objects)
{
    if (isCancelled())
        return {};
    if (includeDeletedExceptions)
        return KRViewObjectFactory::VQObjectsForManagedObjects(objects, preFetchRelationships);
    // Filtered before the conversion, so no view copy is built for a deleted exception.
    ObjectList shown;
    shown.reserve(objects.size());
    for (const auto& o : objects)
        if (!isDeletedExceptionObject(o))
            shown.push_back(o);
    return KRViewObjectFactory::VQObjectsForManagedObjects(shown, preFetchRelationships);
}

// ---------------------------------------------------------------- expansion of view events

std::vector<std::pair<VQObjectPtr, std::vector<TimeValue>>> KRRecurringEventExpansionOperation::eventOccurrenceResults() const
{
    OrderedLock lock(m_mutex);
    return m_results;
}

void KRRecurringEventExpansionOperation::main()
{
    if (isCancelled())
        return;
    // Collected locally and published in one step, so a cancelled run leaves no partial list.
    std::vector<std::pair<VQObjectPtr, std::vector<TimeValue>>> results;
    for (const auto& event : recurringRootEvents) {
        if (isCancelled())
            return;
        // An event without a start in the window still gets a pair, with an empty list of dates.
        if (event)
            results.emplace_back(event, KRRecurringEventExpander::OccurrencesForVQEvent(*event, recurrenceStartDate, recurrenceEndDate));
    }
    OrderedLock lock(m_mutex);
    m_results = std::move(results);
}

// ---------------------------------------------------------------- rows for a window

VQObjectList KRGetActualOccurrencesForDates::allEventOccurrences() const
{
    OrderedLock lock(m_mutex);
    return m_occurrences;
}

qint64 KRGetActualOccurrencesForDates::occurrencesCount() const
{
    OrderedLock lock(m_mutex);
    return m_count;
}

// Runs the expansion in place through start(), not on a queue, so its results can be read on the
// next line.
void KRGetActualOccurrencesForDates::_getOccurrenceDates()
{
    if (allRecurringEvents.empty())
        return;
    auto expansion = KRRecurringEventExpansionOperation::create();
    expansion->recurringRootEvents = allRecurringEvents;
    expansion->recurrenceStartDate = fetchStartDate;
    expansion->recurrenceEndDate = fetchEndDate;
    expansion->start();
    if (!isCancelled())
        m_dates = expansion->eventOccurrenceResults();
}

void KRGetActualOccurrencesForDates::main()
{
    if (isCancelled())
        return;
    if (exceptionsFetchOperation) {
        // The exceptions must be in hand before dates are matched, or a replaced occurrence would
        // be given a row.
        exceptionsFetchOperation->waitUntilFinished();
        m_exceptions = exceptionsFetchOperation->fetchedVQObjects();
    }
    _getOccurrenceDates();
    if (isCancelled())
        return;
    // The store: given in place, else the default store in a background block (off the main
    // thread), or itself (on the main thread).
    if (calStore) {
        // Used on the current thread, which must be the one that owns this store's context.
        _cacheAndFetchVQOccurrencesUsingStore(calStore);
        return;
    }
    KRCalCalendarStore* def = KRCalCalendarStore::defaultCalendarStore();
    if (!def)
        return;
    if (platform::dispatch::mainQueue().isCurrent()) {
        _cacheAndFetchVQOccurrencesUsingStore(def);
        return;
    }
    // The block captures this and fills the results, so it has to finish before main() returns;
    // hence the waiting form.
    def->performBlockAndWait([this](KRCalCalendarStore* blockStore) {
        blockStore->setName(QStringLiteral("KRGetActualOccurrencesForDates"));
        _cacheAndFetchVQOccurrencesUsingStore(blockStore);
    });
}

void KRGetActualOccurrencesForDates::_cacheAndFetchVQOccurrencesUsingStore(KRCalCalendarStore* store)
{
    auto exceptionFor = [this](TimeValue t) -> VQObjectPtr {
        for (const auto& e : m_exceptions)
            if (e && timesAreEqual(e->origionalOccurrenceDate, t))
                return e;
        return nullptr;
    };
    ObjectList roots;
    VQObjectList foundExceptions, rootsShown;
    for (const auto& [vq, dates] : m_dates) {
        if (isCancelled())
            break;
        // The view copy is only a value. The expander needs the stored root from this store's own
        // context; one that can't be found is skipped.
        auto root = std::dynamic_pointer_cast<KRCalEvent>(store->fetchObjectWithID(CorvaneID::CorvaneIDFromString(vq->corvaneID)));
        if (!root)
            continue;
        roots.push_back(root);
        bool needsRows = false;
        const TimeValue cs = root->occurrenceCacheStartTime(), ce = root->occurrenceCacheEndTime();
        const bool cached = !isNoDate(cs) && !isNoDate(ce);
        for (TimeValue t : dates) {
            // Tested before the root, so an exception replacing the first occurrence is shown
            // instead of the root. An exception already collected isn't added twice.
            if (auto exception = exceptionFor(t)) {
                if (std::find(foundExceptions.begin(), foundExceptions.end(), exception) == foundExceptions.end())
                    foundExceptions.push_back(exception);
                continue;
            }
            // The root stands for its own first start; it never gets a row.
            if (t == root->startTime()) {
                rootsShown.push_back(vq);
                continue;
            }
            // One date outside the cache is enough. With a cache of 1 to 31 January, a start on 4
            // February asks for rows; one on 28 January doesn't.
            if (!cached || t < cs || t > ce)
                needsRows = true;
        }
        if (!needsRows)
            continue;
        // Rows for the missing dates and the window widened without a gap: the expansion covers
        // the union of the cache and the fetch window (an occurrence starting before the window
        // and reaching into it included), reusing the rows already there.
        const double reach = std::max(0.0, vq->endTime - vq->startTime);
        // With a two-hour event and a window from midnight, the expansion begins at 22:00 the day
        // before, so an occurrence from 23:00 to 01:00 is covered.
        TimeValue from = fetchStartDate - reach, to = fetchEndDate;
        if (cached) {
            // The cache is a single start and end, so it can't describe a gap. A cache of 1 to 10
            // March and a window of 20 to 25 March expand from the 1st to the 25th, filling the
            // days between.
            from = std::min(from, cs);
            to = std::max(to, ce);
        }
        // The distant past is a mark, not a date to step from. Starting at the root's first start
        // keeps the mark, since the expander only ever moves the cache start earlier.
        if (cached && from == KRStoredEventExpander::kCacheStartComplete)
            from = root->startTime();
        // These are the stored exceptions, not the view copies in m_exceptions, because the
        // expander casts them to KRCalEventException.
        KRStoredEventExpander::Events exceptions;
        for (auto& e : root->exceptions())
            exceptions.push_back(e);
        // Called for its effects, the inserted rows and the wider cache; the returned list isn't
        // needed. The cap turns an end of 63113904000, which means "no date", into 63113903999.
        KRStoredEventExpander::OccurrencesForEvent(root, from, std::min(to, KRStoredEventExpander::kCacheEndComplete), exceptions);
    }
    // Leaves before the save and publishes an empty result.
    if (isCancelled()) {
        OrderedLock lock(m_mutex);
        m_occurrences.clear();
        m_count = 0;
        return;
    }
    // The read below uses another context, which sees only saved rows. After a failed save it
    // still runs and returns what is stored.
    if (auto err = store->saveChanges())
        KR_LOG_ERROR(QStringLiteral("KRGetActualOccurrencesForDates: the rows could not be saved: %1").arg(err.description()));

    // The rows of the window, read in a context of their own after the save.
    VQObjectList occurrences;
    qint64 count = 0;
    if (!roots.empty()) {
        // Covers every root found, including those whose cache was already complete, since their
        // rows belong in the result too.
        auto rows = KRCoreDataFetchOperation::make(KRCalCalendarStore::Internals::eventOccurrencesFetchRequestForEvents(*store, roots, fetchStartDate, fetchEndDate), fetchID());
        rows->onlyReturnCount = onlyReturnCount;
        rows->start();
        count = rows->fetchedCount();
        occurrences = rows->fetchedVQObjects();
    }
    // The list isn't in date order: rows come first, then roots, then exceptions.
    occurrences.insert(occurrences.end(), rootsShown.begin(), rootsShown.end());
    occurrences.insert(occurrences.end(), foundExceptions.begin(), foundExceptions.end());
    OrderedLock lock(m_mutex);
    // In count mode no rows were converted, so their number is added separately: 8 rows, 1 root
    // and 2 exceptions give 11. m_occurrences is left untouched.
    if (onlyReturnCount) {
        m_count = count + qint64(rootsShown.size() + foundExceptions.size());
        return;
    }
    m_count = qint64(occurrences.size());
    m_occurrences = std::move(occurrences);
}
