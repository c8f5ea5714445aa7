// The five cases of one root against its window, the processing of a request's events (now, or
// as a pipeline of background fetches) and the cache's upkeep; the front's entries at the end.
#include "store/OccurrenceCache.h"


#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "store/KRStoredEventExpander.h"
#include "store/NSPredicateExtensions.h"
#include "store/StoreNeighbours.h"
#include "store/StoreServices.h"

#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>

using namespace objectstore;
using platform::TimeValue;
using platform::isNoDate;
using platform::noDateTime;
namespace dispatch = platform::dispatch;
namespace px = NSPredicateExtensions;

namespace {

const QString kExpansionKeyIDDictionary = QStringLiteral("ExpansionKeyIDDictionary");
const QString kExpansionKeyStartDate = QStringLiteral("ExpansionKeyStartDate");
const QString kExpansionKeyEndDate = QStringLiteral("ExpansionKeyEndDate");
const QString kRootEventEntity = QStringLiteral("KRCalEvent");
const QString kOccurrenceEntity = QStringLiteral("KRCalEventOccurrence");
const QString kExceptionEntity = QStringLiteral("KRCalEventException");
const QString kRuleRelationship = QStringLiteral("recurrenceRule");
const QString kRuleEntity = QStringLiteral("KRCalRecurrenceRule");
// Seconds between two looks at IsSaving() while a save of fetched rows is put off.
constexpr double kWrapUpRetrySeconds = 0.1;
constexpr int kResetBatchSize = 350;

// How long the asynchronous processing waits for the system calendar's events.
std::atomic<double> gSystemEventsWaitSeconds{30.0};

// Gives null for a null object as well as for one of another type, so callers need a single test.
std::shared_ptr<KRCalEvent> asEvent(const ObjectPtr& o) { return std::dynamic_pointer_cast<KRCalEvent>(o); }

// The pointer is borrowed: it stays valid only as long as the list or handle it was taken from.
KRCalEventException* asException(const ObjectPtr& o) { return dynamic_cast<KRCalEventException*>(o.get()); }

// Compares object IDs rather than addresses, and a null on either side counts as different.
bool sameID(const ObjectPtr& a, const ManagedObject* b) { return a && b && a->isObjectIDEqualTo(b); }

// Appends the objects not already present (an object can be reached through two cases).
void appendOnce(ObjectList& out, QSet<const ManagedObject*>& seen, const ObjectList& more)
{
    // Presence is judged by address, and the set is handed in so that several calls can share it.
    // The first list to bring an object decides its place: {a, b} followed by {b, c} gives a, b,
    // c. Null entries are dropped.
    for (const auto& o : more)
        if (o && !seen.contains(o.get())) {
            seen.insert(o.get());
            out.push_back(o);
        }
}

// The rows of a root's cache: what the cache code may delete.
ObjectList cachedRowsOf(const KRCalEvent& root)
{
    // The rows are copied into a list of their own, so the caller can delete them while walking it
    // without touching the relationship being read. The root and objects that are not occurrences
    // are left out, because the caller deletes whatever comes back.
    ObjectList rows;
    for (auto& o : root.occurrences())
        if (o.get() != &root && dynamic_cast<KRCalEventOccurrence*>(o.get()))
            rows.push_back(o);
    return rows;
}

// Exceptions that replace the root's own first start (deleted ones count).
bool hasExceptionAtStart(const KRCalEvent& root, const ObjectList& exceptions)
{
    // The test uses the date an exception replaces, not the date it now has. An exception moved
    // from the root's first day to a later one still counts, and the root itself must then stay
    // out of the results.
    const TimeValue start = root.startTime();
    for (const auto& o : exceptions)
        if (auto* e = asException(o); e && sameID(e->exceptionRoot(), &root) && e->originalOccurrenceDate() == start)
            return true;
    return false;
}

} // namespace

// The value is atomic because the wait reads it on the fetch queue. It is loaded when a wait
// begins, so a change also reaches requests already under way that have not got that far.
void OccurrenceCache::TEST_setSystemEventsWaitSeconds(double seconds) { gSystemEventsWaitSeconds = seconds; }

// ---------------------------------------------------------------- one root against its cache

ObjectList OccurrenceCache::occurrencesForEvent(const std::shared_ptr<KRCalEvent>& event, TimeValue start, TimeValue end,
                                                const ObjectList& exceptions)
{
    // The expander takes typed events, so entries that are not events drop out here. Deleted
    // exceptions are passed on with the others, since the expander has to know which dates they
    // replace.
    KRStoredEventExpander::Events own;
    for (const auto& o : exceptions)
        if (auto e = asEvent(o))
            own.push_back(std::move(e));
    ObjectList out;
    for (auto& e : KRStoredEventExpander::OccurrencesForEvent(event, start, end, own))
        out.push_back(e);
    return out;
}

ObjectList OccurrenceCache::rowsOf(const std::shared_ptr<KRCalEvent>& event, TimeValue start, TimeValue end) const
{
    // Without a request there are no rows to read, and callers treat the empty list like a window
    // without occurrences.
    auto request = KRCalCalendarStore::Internals::eventOccurrenceFetchRequestForEvent(*m_store, event, start, end);
    return request ? m_store->objectsForFetchRequest(request) : ObjectList();
}

// Compares the window S..E with the cached span CS..CE and picks one of five ways to answer. For a
// cache of 100..200, the window 50..250 is case 1, 200..300 case 2, 50..150 case 3, 150..250 case
// 4 and 120..180 case 5. Each path hands over its result once, and only the background fetch of
// case 5 can do so after this method has returned.
void OccurrenceCache::expandRoot(const std::shared_ptr<KRCalEvent>& event, TimeValue S, TimeValue E, qint64 limit,
                                 const ObjectList& exceptions, bool wait, ObjectsBlock finish) const
{
    // Holds finish by reference, so it may only be used while this call is running. The background
    // block in case 5 has to capture finish itself.
    auto deliver = [&finish](const ObjectList& list) {
        if (finish)
            finish(list);
    };
    if (!event || isNoDate(S) || isNoDate(E)) {
        KR_LOG_WARN(QStringLiteral("nil date passed to expandEvent:forDatesBetween:and:"));
        deliver({});
        return;
    }
    // A window that ends before it starts holds nothing, and must not turn the cache inside out.
    if (E < S) {
        KR_LOG_WARN(QStringLiteral("expandEvent:forDatesBetween:and: window ends before it starts; nothing to expand"));
        deliver({});
        return;
    }
    // Copies from before any expansion. Cases 3 and 4 read the event's window again afterwards,
    // because expanding can move it.
    const TimeValue CS = event->occurrenceCacheStartTime();
    const TimeValue CE = event->occurrenceCacheEndTime();

    // The given exceptions of this root, and the detached ones reaching into the window.
    ObjectList eventExceptions, detached;
    for (const auto& o : exceptions) {
        auto* e = asException(o);
        // The list may hold exceptions of many roots, as it does when processFetched passes
        // everything it fetched, so those of other roots are skipped.
        if (!e || !sameID(e->rootItem(), event.get()))
            continue;
        eventExceptions.push_back(o);
        // A deleted exception stays in eventExceptions, where it informs the expansion, but is
        // kept out of detached, which goes into the results. The overlap test includes both edges:
        // an exception ending exactly at S is in.
        if (!e->isDeletedException() && e->endTime() >= S && e->occurrenceTime() <= E)
            detached.push_back(o);
    }
    const bool exceptionAtStart = hasExceptionAtStart(*event, exceptions);
    auto rowsOver = [&](TimeValue a, TimeValue b) { return rowsOf(event, a, b); };
    // Found objects first, then the expanded ones, then the root; each once.
    auto combine = [](const ObjectList& found, const ObjectList& expanded, const std::shared_ptr<KRCalEvent>& root) {
        ObjectList out;
        QSet<const ManagedObject*> seen;
        appendOnce(out, seen, found);
        appendOnce(out, seen, expanded);
        if (root)
            appendOnce(out, seen, {root});
        return out;
    };
    // The limit only decides whether an expansion is still needed; it does not shorten the result.
    // With a limit of 5, five found objects leave 0 and the expansion is skipped, while four leave
    // 1 and it runs over its whole part of the window.
    auto limitReached = [&](const ObjectList& found) { return limit != KRStoredEventExpander::kNoLimit && limit - qint64(found.size()) < 1; };

    // 1. No cache, or the cache lies strictly inside the window: rebuilt for the whole window.
    if (isNoDate(CS) || isNoDate(CE) || (S < CS && CE < E)) {
        if (!isNoDate(CS) || !isNoDate(CE)) {
            // The old rows and the old window go before the new expansion starts. Otherwise the
            // rows of the former span would stand beside the freshly expanded ones for the same
            // dates.
            for (auto& row : cachedRowsOf(*event))
                m_store->deleteEventObjectBypassingAutomaticHandling(row);
            event->setOccurrenceCacheWindow(noDateTime, noDateTime);
        }
        deliver(occurrencesForEvent(event, S, E, eventExceptions));
        return;
    }

    // Needed for windows of zero length at an edge. With a cache of 100..200, the window 200..200
    // satisfies CE <= S, yet the cache covers it and case 5 must answer it.
    const bool inside = CS <= S && E <= CE;
    // 2. No overlap (touching counts as none): the union is expanded, the gap filled.
    if (!inside && (CE <= S || E <= CS)) {
        // The root's own exceptions are used here instead of the given list, because the expansion
        // below covers dates outside the requested window, for which the given list need not be
        // complete.
        ObjectList own;
        for (auto& e : event->exceptions())
            own.push_back(e);
        ObjectList out;
        // Expanding the union keeps the cached span in one piece, since a single pair of dates
        // cannot describe two separate spans. With a cache of 100..200 and a window of 300..400,
        // 100..400 is expanded, and the test below lets through only what touches 300..400.
        for (auto& o : occurrencesForEvent(event, std::min(S, CS), std::max(CE, E), own)) {
            auto e = asEvent(o);
            if (e && e->occurrenceTime() <= E && e->endTime() >= S)
                out.push_back(o);
        }
        deliver(out);
        return;
    }

    // 3. Starts before the cache, ends inside it.
    if (S < CS) {
        // The rows are read first because their number decides whether the limit leaves anything
        // to expand.
        ObjectList found = rowsOver(CS, E);
        found.insert(found.end(), detached.begin(), detached.end());
        // Stops one short of the cache so that an occurrence at its first moment is not expanded
        // on top of its row. For a cache of 100..200 and a window of 50..150, rows are read for
        // 100..150 and 50..99 is expanded.
        const ObjectList expanded = limitReached(found) ? ObjectList() : occurrencesForEvent(event, S, CS - 1, eventExceptions);
        // Must be read after the expansion. If the limit kept that from running, the window is
        // unchanged, and a root that ends before it is not added to the answer.
        const TimeValue newCS = event->occurrenceCacheStartTime();
        const bool withRoot = newCS <= event->endTime() && event->startTime() <= E && !exceptionAtStart && event->endTime() >= S;
        deliver(combine(found, expanded, withRoot ? event : nullptr));
        return;
    }

    // 4. Starts inside the cache, ends after it.
    if (CE < E) {
        // The mirror image of case 3: for a cache of 100..200 and a window of 150..250, rows are
        // read for 150..200 and 201..250 is expanded.
        ObjectList found = rowsOver(S, CE);
        found.insert(found.end(), detached.begin(), detached.end());
        const ObjectList expanded = limitReached(found) ? ObjectList() : occurrencesForEvent(event, CE + 1, E, eventExceptions);
        // Read after the expansion for the same reason as in case 3, here to tell whether the
        // cache now reaches the root's start.
        const TimeValue newCE = event->occurrenceCacheEndTime();
        const bool withRoot = S <= event->endTime() && event->startTime() <= newCE && !exceptionAtStart && event->startTime() <= E;
        deliver(combine(found, expanded, withRoot ? event : nullptr));
        return;
    }

    // 5. Inside the cache: rows only.
    const bool withRoot = event->endTime() >= S && event->startTime() <= E && !exceptionAtStart;
    // Only the default store fetches in the background. Other stores answer before returning even
    // when wait is false, and processNow relies on that.
    if (!wait && m_store->isDefaultStore()) {
        auto request = KRCalCalendarStore::Internals::eventOccurrenceFetchRequestForEvent(*m_store, event, S, E);
        // Without a request the code falls through to the direct path, which finds no rows but
        // still delivers the detached exceptions and the root.
        if (request) {
            // Everything is captured by value, because this call has ended by the time the block
            // runs. The shared pointer keeps the event alive until then, and combine can be copied
            // since it captures nothing.
            m_store->fetchObjectsInBackgroundForFetchRequest(request, [detached, withRoot, event, combine, finish](const ObjectList& rows) {
                ObjectList found = rows;
                found.insert(found.end(), detached.begin(), detached.end());
                if (finish)
                    finish(combine(found, {}, withRoot ? event : nullptr));
            });
            return;
        }
    }
    ObjectList found = rowsOver(S, E);
    found.insert(found.end(), detached.begin(), detached.end());
    deliver(combine(found, {}, withRoot ? event : nullptr));
}

// ---------------------------------------------------------------- processing a request's events

// Requests derived from the event request.
struct OccurrenceCache::DerivedRequests {
    ObjectList calendars;
    // Tells a request without a calendar restriction from one restricted to an empty list. When
    // false, nullptr is passed on instead of the address of calendars.
    bool hasCalendars = false;
    // Set when the request names particular objects through SELF. That changes which roots are
    // fetched and leaves the system calendar's events out.
    PredicatePtr selfSubpredicate;
    KRFetchRequestPtr exceptions;
    KRFetchRequestPtr recurring; // null: none to fetch
};

OccurrenceCache::DerivedRequests OccurrenceCache::derivedRequests(const ObjectList& events, const KRFetchRequestPtr& request, TimeValue S,
                                                                  TimeValue E) const
{
    DerivedRequests derived;
    derived.calendars = KRCalCalendarStore::Internals::_calendarsArrayFromEventFetchRequest(*m_store, request, &derived.hasCalendars);
    derived.selfSubpredicate = px::subpredicateContainingSelf(request->predicate());
    derived.exceptions = KRCalCalendarStore::Internals::_exceptionsFetchRequestBasedOnEventFetchRequest(*m_store, request);
    // A request for a window also needs roots that start outside it but may recur into it. A
    // request for particular objects must not bring in others, so it gets a second query only if
    // the first found nothing.
    if (!derived.selfSubpredicate) {
        derived.recurring = KRCalCalendarStore::Internals::eventFetchRequestWithPossibleOccurrencesBetween(*m_store, S, E, derived.hasCalendars ? &derived.calendars : nullptr);
    } else if (events.empty()) {
        // Covers an event whose own dates miss the window while its repetitions may fall into it,
        // such as one from January asked for over June. Only the SELF condition is kept, and it is
        // set on a copy so that the caller's request keeps its full predicate.
        derived.recurring = std::make_shared<KRFetchRequest>(*request);
        derived.recurring->setPredicate(derived.selfSubpredicate);
    }
    // Every root's rule is read (its cached end, the expansion): one query for all of them.
    if (derived.recurring) {
        // The list is extended rather than replaced, so relationships the request already
        // prefetches are kept.
        QStringList prefetch = derived.recurring->relationshipKeyPathsForPrefetching();
        if (!prefetch.contains(kRuleRelationship))
            derived.recurring->setRelationshipKeyPathsForPrefetching(prefetch << kRuleRelationship);
    }
    return derived;
}

void OccurrenceCache::processEventData(const ObjectList& events, const KRFetchRequestPtr& request, const QString& token, bool wait,
                                       ObjectsBlock finish) const
{
    // A null request takes the same path as one without dates. It still ends in wrapUp, which
    // retires the token and calls finish.
    const TimeValue S = request ? request->eventPredicateStartDate : noDateTime;
    const TimeValue E = request ? request->eventPredicateEndDate : noDateTime;
    // Without both window dates there is nothing to expand over: the events as found.
    if (isNoDate(S) || isNoDate(E)) {
        KR_LOG_WARN(QStringLiteral("processEventData: request without both event window dates; returning %1 events unexpanded").arg(events.size()));
        wrapUp(events, request, token, std::move(finish));
        return;
    }
    const DerivedRequests derived = derivedRequests(events, request, S, E);
    // The system calendar is asked only for plain window requests, only if both hooks are
    // installed and the setting is on, and not for a token that has already been cancelled.
    const bool withSystemEvents = !derived.selfSubpredicate && StoreNeighbours::get().fetchSystemEvents && StoreServices::current()->enabledEvents &&
                                  StoreServices::current()->enabledEvents() && (token.isEmpty() || KRCalCalendarStore::Internals::isFetchTokenActive(*m_store, token));
    // A store other than the default is processed within this call whatever wait says.
    if (wait || !m_store->isDefaultStore())
        processNow(events, request, derived, token, wait, withSystemEvents, std::move(finish));
    else
        processInBackground(events, request, derived, token, withSystemEvents, std::move(finish));
}

void OccurrenceCache::processFetched(const ObjectList& events, TimeValue S, TimeValue E, bool wait, const ObjectList& X, const ObjectList& R,
                                     const Sink& sink) const
{
    // Roots can arrive twice, through the recurring query and among the found events. The ID set
    // lets each in once, since a second expansion would put its occurrences into the sink again:
    // nothing removes duplicates there.
    ObjectList recurring;
    QSet<ObjectID> recurringIDs;
    for (const auto& o : R)
        if (!recurringIDs.contains(o->objectID())) {
            recurringIDs.insert(o->objectID());
            recurring.push_back(o);
        }
    for (const auto& o : events) {
        auto e = asEvent(o);
        if (e && e->hasRecurrence()) {
            if (!recurringIDs.contains(o->objectID())) {
                recurringIDs.insert(o->objectID());
                recurring.push_back(o);
            }
        } else {
            // Events without recurrence are already complete answers and need no expansion.
            sink->push_back(o);
        }
    }
    // Exceptions whose root lies outside the window.
    for (const auto& o : X)
        if (auto* x = asException(o); x && !x->isDeletedException()) {
            auto root = x->rootItem();
            // Exceptions of roots in the recurring list are held back here. They are added later
            // together with their root, and adding them now as well would list them twice.
            if (!root || !recurringIDs.contains(root->objectID()))
                sink->push_back(o);
        }
    // Roots whose cache holds the window are answered by one row fetch for all of them.
    std::vector<std::shared_ptr<KRCalEvent>> inside;
    ObjectList rest;
    for (const auto& o : recurring) {
        auto e = asEvent(o);
        if (!e)
            continue;
        // Comes before any decision on the root, so that the expansion below finds the rule's
        // cached end in place.
        e->cacheEndDateIfNecessary();
        const TimeValue cs = e->occurrenceCacheStartTime(), ce = e->occurrenceCacheEndTime();
        // The same condition as case 5 of expandRoot, taken out so that many roots can share one
        // query. A reversed window is sent to expandRoot instead, which logs it and delivers
        // nothing. Without wait each root goes through expandRoot, which can fetch in the
        // background.
        if (wait && !isNoDate(cs) && !isNoDate(ce) && cs <= S && E <= ce && !(E < S))
            inside.push_back(e);
        else
            rest.push_back(o);
    }
    if (!inside.empty()) {
        ObjectList roots(inside.begin(), inside.end());
        // The rows' lists (tags) are not prefetched: the rows of one fetch are peers, so the
        // first list read reads it for all of them in one query, and a month nobody asks
        // the tags of reads none.
        auto rows = KRCalCalendarStore::Internals::eventOccurrencesFetchRequestForEvents(*m_store, roots, S, E);
        const ObjectList found = rows ? m_store->objectsForFetchRequest(rows) : ObjectList();
        sink->insert(sink->end(), found.begin(), found.end());
        // These roots bypass expandRoot, so their detached exceptions and the roots themselves are
        // added here by the same rules. The set keeps out exceptions of roots in rest, which
        // expandRoot handles.
        QSet<ObjectID> insideIDs;
        for (const auto& e : inside)
            insideIDs.insert(e->objectID());
        for (const auto& o : X)
            if (auto* x = asException(o); x && !x->isDeletedException() && x->rootItem() && insideIDs.contains(x->rootItem()->objectID()) &&
                                          x->endTime() >= S && x->occurrenceTime() <= E)
                sink->push_back(o);
        for (const auto& e : inside)
            if (e->endTime() >= S && e->startTime() <= E && !hasExceptionAtStart(*e, X))
                sink->push_back(e);
    }
    // The block holds the shared sink by value because case 5 may call it after this method has
    // returned. The sink is therefore complete on return only when no root took the background
    // path.
    for (const auto& o : rest) {
        auto e = asEvent(o);
        expandRoot(e, S, E, KRStoredEventExpander::kNoLimit, X, wait,
                   [sink](const ObjectList& list) { sink->insert(sink->end(), list.begin(), list.end()); });
    }
}

void OccurrenceCache::processNow(const ObjectList& events, const KRFetchRequestPtr& request, const DerivedRequests& derived,
                                 const QString& token, bool wait, bool withSystemEvents, ObjectsBlock finish) const
{
    const TimeValue S = request->eventPredicateStartDate, E = request->eventPredicateEndDate;
    ObjectList systemEvents;
    // The block fills a local variable by reference, so it has to run before this method returns.
    // The background variant passes false in place of true and keeps the events in a shared object
    // instead.
    if (withSystemEvents)
        StoreNeighbours::get().fetchSystemEvents(S, E, derived.hasCalendars ? &derived.calendars : nullptr, m_store, request->tempStore, true,
                                                 [&systemEvents](const ObjectList& found) { systemEvents = found; });
    const ObjectList X = m_store->objectsForFetchRequest(derived.exceptions);
    const ObjectList R = derived.recurring ? m_store->objectsForFetchRequest(derived.recurring) : ObjectList();
    auto results = std::make_shared<ObjectList>();
    // The results are complete after this call: this method is used when wait is set or the store
    // is not the default one, and in both cases expandRoot delivers before it returns.
    processFetched(events, S, E, wait, X, R, results);
    results->insert(results->end(), systemEvents.begin(), systemEvents.end());
    wrapUp(*results, request, token, std::move(finish));
}

// The system events are asked for at once and waited for (at most gSystemEventsWaitSeconds) on
// the fetch queue, behind the row fetches of the processing.
void OccurrenceCache::processInBackground(const ObjectList& events, const KRFetchRequestPtr& request, const DerivedRequests& derived,
                                          const QString& token, bool withSystemEvents, ObjectsBlock finish) const
{
    const TimeValue S = request->eventPredicateStartDate, E = request->eventPredicateEndDate;
    // Shared by the blocks of one request. Each block holds a reference, so a system events answer
    // that arrives after the wait has run out still writes into a live object.
    struct Pending {
        // The system events may be delivered on a different thread from the one that collects the
        // results, so their list is guarded.
        OrderedMutex mutex{SystemEventsRank, "systemEventsMutex"};
        ObjectList systemEvents GUARDED_BY(mutex);
        Sink results = std::make_shared<ObjectList>(); // main queue only
    };
    auto pending = std::make_shared<Pending>();
    std::shared_ptr<dispatch::Group> group;
    if (withSystemEvents) {
        group = std::make_shared<dispatch::Group>();
        // Entered before the fetch is started, because the answer may come at once and its leave()
        // needs a matching enter().
        group->enter();
        auto once = std::make_shared<std::atomic<bool>>(false);
        StoreNeighbours::get().fetchSystemEvents(S, E, derived.hasCalendars ? &derived.calendars : nullptr, m_store, request->tempStore, false,
                                                 [pending, group, once](const ObjectList& found) {
                                                     // exchange returns the previous value: the first
                                                     // call gets false and goes on, and a repeated call
                                                     // gets true and stops. A second leave() would
                                                     // unbalance the group.
                                                     if (once->exchange(true))
                                                         return;
                                                     {
                                                         // The events are stored before the group is left, so
                                                         // a waiter released by leave() finds them. The lock
                                                         // ends with the inner block and is not held during
                                                         // leave().
                                                         OrderedLock lock(pending->mutex);
                                                         pending->systemEvents = found;
                                                     }
                                                     group->leave();
                                                 });
    }
    // The blocks below hold the store as a raw pointer. Each one that runs on delivery first
    // checks this token and gives up if the store is gone.
    std::weak_ptr<bool> alive = KRCalCalendarStore::Internals::alive(*m_store);
    auto recurringRequest = derived.recurring;
    // The blocks work on a copy because the entries at the end of the file create the cache object
    // as a temporary, which no longer exists when they run.
    const OccurrenceCache self = *this;
    KRCalCalendarStore* store = m_store;
    store->fetchObjectsInBackgroundForFetchRequest(derived.exceptions, [=](const ObjectList& X) {
        if (!alive.lock())
            return;
        // Cancellation is checked after each fetch, so that no further query or expansion is
        // started for a request nobody waits for.
        if (!token.isEmpty() && !KRCalCalendarStore::Internals::isFetchTokenActive(*store, token)) {
            KR_LOG_VERBOSE(QStringLiteral("Fetch request cancelled before hitting additionalRecurringEventRequest"));
            // Still goes through wrapUp, without a finish block, so that changed rows are saved
            // and the temporary store's count of active fetches goes down.
            self.wrapUp({}, request, token, nullptr);
            return;
        }
        auto afterRecurring = [=](const ObjectList& R) {
            if (!alive.lock())
                return;
            // Checked again because the request can be cancelled while the recurring roots are
            // being fetched.
            if (!token.isEmpty() && !KRCalCalendarStore::Internals::isFetchTokenActive(*store, token)) {
                KR_LOG_VERBOSE(QStringLiteral("Fetch request cancelled before processing results"));
                self.wrapUp({}, request, token, nullptr);
                return;
            }
            // With wait false, roots whose cache covers the window only queue their row fetches
            // here. Their rows reach pending->results later, which is why the results are not read
            // straight after this call.
            self.processFetched(events, S, E, false, X, R, pending->results);
            // Behind the row fetches the step queued: their deliveries come first.
            KRCalCalendarStore::Internals::mainCoreDataQueue(*store).async([=] {
                // The wait takes place on the fetch queue, so the main queue stays free to deliver
                // rows in the meantime. With no group there is nothing to wait for and the block
                // passes straight on.
                if (group && !group->wait(gSystemEventsWaitSeconds.load()))
                    KR_LOG_WARN(QStringLiteral("processEventData: the system calendar's events did not arrive within %1 s; "
                                               "finishing without them")
                                    .arg(gSystemEventsWaitSeconds.load()));
                // Going back to the main queue places this block behind the row deliveries queued
                // there earlier, and keeps pending->results on the one queue that may touch it.
                dispatch::mainQueue().async([=] {
                    if (!alive.lock())
                        return;
                    ObjectList results = *pending->results;
                    {
                        // Events that miss the wait but arrive before this point are still taken
                        // along.
                        OrderedLock lock(pending->mutex);
                        results.insert(results.end(), pending->systemEvents.begin(), pending->systemEvents.end());
                    }
                    self.wrapUp(results, request, token, finish);
                });
            });
        };
        // With no roots to fetch, the second step runs at once with an empty list, and recurring
        // events among those already found are still expanded.
        if (recurringRequest)
            store->fetchObjectsInBackgroundForFetchRequest(recurringRequest, afterRecurring);
        else
            afterRecurring({});
    });
}

namespace {

// Saves the store on the main queue once no store saves (polled).
void saveWhenNoOtherSaveRuns(KRCalCalendarStore* store, const std::weak_ptr<bool>& alive)
{
    // Rescheduling instead of looping leaves the main queue free between looks. The store may be
    // destroyed during any of these pauses, so each round tests alive before using the pointer.
    dispatch::mainQueue().after(kWrapUpRetrySeconds, [store, alive] {
        if (!alive.lock())
            return;
        if (KRCalCalendarStore::IsSaving()) {
            saveWhenNoOtherSaveRuns(store, alive);
            return;
        }
        if (auto err = store->saveChanges())
            KR_LOG_ERROR(QStringLiteral("the occurrence rows of a fetch could not be saved: %1").arg(err.description()));
    });
}

} // namespace

void OccurrenceCache::wrapUp(const ObjectList& results, const KRFetchRequestPtr& request, const QString& token, ObjectsBlock finish) const
{
    // 1. The rows and windows the expansions changed. While another store saves, the results
    // go out now and the save follows once that save has ended.
    if (KRCalCalendarStore::Internals::autoSaveAfterProcessingEvents(*m_store) && m_store->hasChanges()) {
        // Only the default store puts its save off. Another store saves at once, even if a save is
        // running elsewhere.
        if (KRCalCalendarStore::IsSaving() && m_store->isDefaultStore()) {
            KR_LOG_VERBOSE(QStringLiteral("_wraupUpProcessingEventData called while there's an active save.  Delaying wrapup"));
            saveWhenNoOtherSaveRuns(m_store, KRCalCalendarStore::Internals::alive(*m_store));
        } else if (auto err = m_store->saveChanges()) {
            KR_LOG_ERROR(QStringLiteral("the occurrence rows of a fetch could not be saved: %1").arg(err.description()));
        }
    }
    // 2. A cancelled token: no finish block.
    if (!token.isEmpty() && !KRCalCalendarStore::Internals::isFetchTokenActive(*m_store, token)) {
        // The count has to go down for a cancelled request too, or the temporary store would go on
        // counting a fetch that has ended.
        if (request && request->tempStore)
            request->tempStore->decreaseActiveFetchCount();
        return;
    }
    // 3-4.
    if (finish)
        finish(results);
    if (!token.isEmpty()) {
        m_store->cancelFetchRequest(token);
        if (request && request->tempStore)
            request->tempStore->decreaseActiveFetchCount();
    }
}

// Goes from cheap to costly: the event's own dates, the limits of its rule, the stored rows, the
// stored exceptions, and only then a computed expansion. It returns at the first certain answer.
bool OccurrenceCache::eventHasOccurrenceBetween(const KRCalCalendarStore& store, const KRCalEvent* event, double S, double E)
{
    if (!event)
        return false;
    if (dynamic_cast<const KRCalEventEK*>(event)) {
        // For these events only their own dates can give a yes. A no therefore does not rule out
        // another occurrence in the range, which is what the warning tells.
        if (event->endTime() >= S && event->startTime() <= E)
            return true;
        KR_LOG_WARN(QStringLiteral("WARNING: KRCalEventEK sent to KRCalCalendarStore:event:hasOccurrenceBetween:and: -- this method doesn't "
                                   "search for other occurrences of EK events to see if they might fall in the given date range"));
        return false;
    }
    if (event->endTime() >= S && event->occurrenceTime() <= E)
        return true;
    auto rule = event->recurrenceRule();
    // A rule yields nothing before the event's start, so an event that starts at or after E has no
    // repetition in the range.
    if (!(event->startTime() < E) || !rule)
        return false;
    const KRRecurrenceEndOpt end = rule->recurrenceEnd();
    // Takes the fixed end date if the rule uses one, else the cached end of a count rule. With
    // neither, the end is unknown and the search goes on rather than answering no.
    const TimeValue ruleEnd = !end ? noDateTime : end->usesEndDate() ? end->endTime() : end->hasCachedEndDate() ? end->cachedEndTime() : noDateTime;
    if (!isNoDate(ruleEnd) && ruleEnd <= S)
        return false;
    // The event passed in may itself be an occurrence, while the rows and the expansion belong to
    // its root.
    auto root = event->rootItem();
    if (!root)
        return false;
    auto rows = KRCalCalendarStore::Internals::eventOccurrenceFetchRequestForEvent(store, root, S, E);
    if (rows && store.countOfObjectsForFetchRequest(rows) > 0)
        return true;
    if (rows) {
        // The same request is reused with its window and only the entity exchanged, so an
        // occurrence moved into the range as an exception is found too.
        rows->setEntityName(store.entityNameForClass(kExceptionEntity));
        if (store.countOfObjectsForFetchRequest(rows) > 0)
            return true;
    }
    const double duration = KRRecurringEventExpander::durationUsedByExpansionForEvent(*root);
    // One hit settles the question, so the expansion is limited to a single result.
    return !KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*rule, root->startTime(), duration, root->isAllDay(), S, E, 1).empty();
}

void OccurrenceCache::setCachedEndDateForRecurringEvent(KRCalEvent* event)
{
    if (!event || !event->isRootEvent())
        return;
    auto rule = event->recurrenceRule();
    const KRRecurrenceEndOpt end = rule ? rule->recurrenceEnd() : std::nullopt;
    // Only count rules get a cached end, as a rule with an end date already states its own. Very
    // high counts are skipped, because the end is found by stepping through all occurrences.
    if (!end || end->usesEndDate() || end->occurrenceCount() > KRCalCalendarStore::kMaxCountForCachedEnd)
        return;
    const double duration = KRRecurringEventExpander::durationUsedByExpansionForEvent(*event);
    // The range is open towards the future and the count does the limiting, so the last entry is
    // the end of the series: with a count of 3, the third time is stored. If nothing comes back,
    // the previous value stays.
    const auto times = KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*rule, event->startTime(), duration, event->isAllDay(),
                                                                                     event->startTime(), NSDateExtensions::distantFuture,
                                                                                     end->occurrenceCount());
    if (!times.empty())
        rule->setCachedRecurrenceEndTime(times.back());
}

// ---------------------------------------------------------------- pre-expansion

void OccurrenceCache::expandForNotification(const platform::Notification& notification, TimeValue start, TimeValue end) const
{
    // Looks for recurring roots among the inserted and updated objects whose cache does not cover
    // start..end, and hands their IDs to a background expansion.
    if (notification.name != KRCalendarStoreChangedNotification || !m_store->isDefaultStore())
        return;
    QVariantMap ids;
    for (const QString& key : {NSInsertedObjectsKey, NSUpdatedObjectsKey}) {
        QVariantList set;
        for (const auto& o : KRCalCalendarStore::objectsForKey(notification.userInfo, key)) {
            auto e = asEvent(o);
            if (!e || e->entityName() != kRootEventEntity || !e->hasRecurrence())
                continue;
            const TimeValue cs = e->occurrenceCacheStartTime(), ce = e->occurrenceCacheEndTime();
            // A cache that matches the range exactly is enough. For a range of 100..250, a cache
            // of 100..250 is skipped and one of 100..200 is queued.
            if (isNoDate(cs) || isNoDate(ce) || cs > start || ce < end)
                set << QVariant::fromValue(o->objectID());
        }
        if (!set.isEmpty())
            ids.insert(key, set);
    }
    if (ids.isEmpty())
        return;
    expandInBackground({QVariantMap{{kExpansionKeyIDDictionary, ids}, {kExpansionKeyStartDate, start}, {kExpansionKeyEndDate, end}}});
}

void OccurrenceCache::expandInBackground(const QList<QVariantMap>& expansionData) const
{
    // Read from this store before the block starts, so that the block's store ignores the same
    // accounts without reaching back to this one.
    const QSet<ObjectID> ignored = m_store->syncAccountsToIgnoreObjectIds();
    m_store->performBlock([expansionData, ignored](KRCalCalendarStore* blockStore) {
        blockStore->setSyncAccountsToIgnoreObjectIds(ignored);
        blockStore->setName(QStringLiteral("cache expansion"));
        // Each expansion ends in wrapUp, which would otherwise save every time. The single save
        // after the loop covers them all.
        KRCalCalendarStore::Internals::setAutoSaveAfterProcessingEvents(*blockStore, false);
        for (const QVariantMap& data : expansionData)
            OccurrenceCache(*blockStore)
                .expandObjectIDs(data.value(kExpansionKeyIDDictionary).toMap(), data.value(kExpansionKeyStartDate).toDouble(),
                                 data.value(kExpansionKeyEndDate).toDouble());
        if (auto err = blockStore->saveChanges())
            KR_LOG_ERROR(QStringLiteral("cache expansion could not be saved: %1").arg(err.description()));
    });
}

void OccurrenceCache::expandObjectIDs(const QVariantMap& idDictionary, TimeValue start, TimeValue end) const
{
    // A set, because an object can be listed as both inserted and updated and needs only one
    // expansion.
    QSet<ObjectID> ids;
    for (const QString& key : {NSUpdatedObjectsKey, NSInsertedObjectsKey})
        for (const QVariant& v : idDictionary.value(key).toList())
            ids.insert(v.value<ObjectID>());
    for (const ObjectID& id : ids)
        if (auto event = asEvent(m_store->objectWithID(id)))
            (void)KRCalCalendarStore::Internals::expandEvent(*m_store, event, start, end);
    if (ids.size() > KRCalCalendarStore::kPreExpansionAnalyzeThreshold)
        calstore::MarkDatabaseAsNeedingAnalyze();
}

// ---------------------------------------------------------------- rebuilding and clean-up

void OccurrenceCache::reset() const
{
    // An installed hook replaces the whole reset, including the saves and notifications below.
    if (auto replacement = StoreNeighbours::get().resetOccurrenceCache) {
        replacement(m_store);
        return;
    }
    KR_LOG_INFO(QStringLiteral("Reset Occurrence Cache"));
    // Pending changes are saved apart from the reset, so a failure is logged for the step it
    // belongs to. The reset goes on either way.
    if (auto err = m_store->saveChanges())
        KR_LOG_ERROR(QStringLiteral("Reset Occurrence Cache: pending changes could not be saved: %1").arg(err.description()));
    clearCachedRuleEnds();
    dropWindowsAndRows();
    if (auto err = m_store->saveChanges())
        KR_LOG_ERROR(QStringLiteral("Reset Occurrence Cache could not be saved: %1").arg(err.description()));
    calstore::MarkDatabaseAsNeedingAnalyze();
    KR_LOG_INFO(QStringLiteral("Reset Occurrence Cache Complete"));
    // Other stores stop here; only the default store's reset is announced to observers and to the
    // main application.
    if (!m_store->isDefaultStore())
        return;
    platform::NotificationCenter::defaultCenter().post(DatabaseRefreshedNotification, nullptr);
    if (auto services = StoreServices::current(); services->sendToMainApplication)
        services->sendToMainApplication(kXPCDatabaseRefreshed);
}

// The cached ends of count rules.
void OccurrenceCache::clearCachedRuleEnds() const
{
    auto rules = KRCalCalendarStore::Internals::requestWithFormat(*m_store, QStringLiteral("KRCalRecurrenceRule"), QStringLiteral("occurrenceCount > 0 AND endDate != nil"), {});
    m_store->enumerateObjectsForFetchRequest(rules, [](const ObjectPtr& o, int, bool*) {
        auto rule = std::dynamic_pointer_cast<KRCalRecurrenceRule>(o);
        const KRRecurrenceEndOpt end = rule ? rule->recurrenceEnd() : std::nullopt;
        // Rules with a fixed end date keep it: only an end derived from the occurrence count is
        // cleared.
        if (end && end->hasCachedEndDate())
            rule->setCachedRecurrenceEndTime(noDateTime);
    });
}

// Every root's window, then every row, in batches.
void OccurrenceCache::dropWindowsAndRows() const
{
    const QStringList prefetch{QStringLiteral("attendees"),    QStringLiteral("alarms"),         QStringLiteral("attachments"),
                               QStringLiteral("exceptions"),   QStringLiteral("extraDictionary"), QStringLiteral("notesInfo"),
                               QStringLiteral("notifications"), QStringLiteral("occurrences"),     QStringLiteral("organizer"),
                               QStringLiteral("syncInfo")};
    auto windows = KRCalCalendarStore::Internals::requestWithFormat(*m_store, kRootEventEntity, QStringLiteral("occurrenceCacheStartDate != nil"), {});
    auto rows = KRCalCalendarStore::Internals::newRequest(*m_store, kOccurrenceEntity);
    // Both requests get the same batch size and prefetching, so a large calendar is worked through
    // in portions of kResetBatchSize.
    for (auto& r : {windows, rows})
        if (r) {
            r->setFetchBatchSize(kResetBatchSize);
            r->setRelationshipKeyPathsForPrefetching(prefetch);
        }
    // Windows and rows must go together. A window left standing without its rows would send a
    // request into case 5, which reads rows only and would miss the repetitions.
    m_store->enumerateObjectsForFetchRequest(windows, [](const ObjectPtr& o, int, bool*) {
        if (auto e = asEvent(o))
            e->setOccurrenceCacheWindow(noDateTime, noDateTime);
    });
    KRCalCalendarStore* store = m_store;
    m_store->enumerateObjectsForFetchRequest(rows, [store](const ObjectPtr& o, int, bool*) { store->deleteEventObjectBypassingAutomaticHandling(o); });
}

void OccurrenceCache::cleanUpRecurrenceRuleChanges() const
{
    auto* ctx = m_store->managedObjectContext();
    if (!ctx)
        return;
    // Rules are told by their entity before a cast: the other changed objects are many (the
    // rows of an expansion), and a failing cast is dear.
    const EntityDescription* rules = ctx->persistentStoreCoordinator()->model()->entity(kRuleEntity);
    auto isRule = [rules](const ObjectPtr& o) { return rules && o->entity().isKindOfEntity(rules); };
    for (const auto& o : ctx->updatedObjects()) {
        auto rule = isRule(o) ? std::dynamic_pointer_cast<KRCalRecurrenceRule>(o) : nullptr;
        if (!rule || rule->isDeleted())
            continue;
        const ObjectList items = rule->calendarItems();
        // A rule that no calendar item refers to any more has no use and is deleted.
        if (items.empty()) {
            m_store->deleteObject(rule);
            continue;
        }
        // Only a changed end leads to a dump here, and only in the default store; other changes to
        // a rule leave the cache as it is.
        if (!m_store->isDefaultStore() || !rule->recurrenceEndChanged())
            continue;
        auto item = asEvent(items.front());
        // The item found may be an occurrence or an exception, while the cache belongs to the
        // root.
        auto root = item ? item->rootItem() : nullptr;
        // A root with a temporary ID has not been saved yet and is left alone.
        if (root && !root->objectID().isTemporaryID())
            root->dumpOccurrenceCache();
    }
    // New rules are only checked for having no item. Their cache is not dumped, unlike that of
    // updated rules whose end changed.
    for (const auto& o : ctx->insertedObjects()) {
        auto rule = isRule(o) ? std::dynamic_pointer_cast<KRCalRecurrenceRule>(o) : nullptr;
        if (rule && !rule->isDeleted() && rule->calendarItems().empty())
            m_store->deleteObject(rule);
    }
}

// ---------------------------------------------------------------- the front's entries

void calstore::TEST_setSystemEventsWaitSeconds(double seconds) { OccurrenceCache::TEST_setSystemEventsWaitSeconds(seconds); }

void KRCalCalendarStore::Internals::processEventData(KRCalCalendarStore& self, const ObjectList& events, const KRFetchRequestPtr& request, const QString& token, bool wait,
                                          ObjectsBlock finish)
{
    OccurrenceCache(self).processEventData(events, request, token, wait, std::move(finish));
}

void KRCalCalendarStore::Internals::_doExpansionForEvent(KRCalCalendarStore& self, const std::shared_ptr<KRCalEvent>& event, TimeValue start, TimeValue end, qint64 limit,
                                              const ObjectList& exceptions, bool wait, ObjectsBlock finish)
{
    OccurrenceCache(self).expandRoot(event, start, end, limit, exceptions, wait, std::move(finish));
}

ObjectList KRCalCalendarStore::Internals::_occurrencesForEvent(KRCalCalendarStore&, const std::shared_ptr<KRCalEvent>& event, TimeValue start, TimeValue end, qint64,
                                                    const ObjectList& exceptions)
{
    return OccurrenceCache::occurrencesForEvent(event, start, end, exceptions);
}

void KRCalCalendarStore::Internals::_wrapUpProcessingEventData(KRCalCalendarStore& self, const ObjectList& results, const KRFetchRequestPtr& request, const QString& token,
                                                    ObjectsBlock finish)
{
    OccurrenceCache(self).wrapUp(results, request, token, std::move(finish));
}

bool KRCalCalendarStore::eventHasOccurrenceBetween(const KRCalEvent* event, double start, double end) const
{
    return OccurrenceCache::eventHasOccurrenceBetween(*this, event, start, end);
}

void KRCalCalendarStore::setCachedEndDateForRecurringEvent(KRCalEvent* event) { OccurrenceCache::setCachedEndDateForRecurringEvent(event); }

void KRCalCalendarStore::CacheExpansionForNewEventsFromNotification(const platform::Notification& notification, TimeValue start, TimeValue end)
{
    OccurrenceCache(*this).expandForNotification(notification, start, end);
}

void KRCalCalendarStore::Internals::_doCacheExpansionForEventData(KRCalCalendarStore& self, const QList<QVariantMap>& expansionData)
{
    OccurrenceCache(self).expandInBackground(expansionData);
}

void KRCalCalendarStore::Internals::_handleCacheExpansionForObjectIDs(KRCalCalendarStore& self, const QVariantMap& idDictionary, TimeValue start, TimeValue end)
{
    OccurrenceCache(self).expandObjectIDs(idDictionary, start, end);
}

void KRCalCalendarStore::resetOccurrenceCache() { OccurrenceCache(*this).reset(); }

void KRCalCalendarStore::Internals::_cleanupRecurrenceRuleChanges(KRCalCalendarStore& self) { OccurrenceCache(self).cleanUpRecurrenceRuleChanges(); }

ObjectList KRCalCalendarStore::Internals::expandEvent(KRCalCalendarStore& self, const std::shared_ptr<KRCalEvent>& event, TimeValue start, TimeValue end)
{
    if (!event || isNoDate(start) || isNoDate(end)) {
        KR_LOG_WARN(QStringLiteral("nil date passed to expandEvent:forDatesBetween:and:"));
        return {};
    }
    auto request = self.eventFetchRequestWithStartDate(start, end);
    if (!request)
        return {};
    // The SELF condition has to be a direct part of this AND. derivedRequests picks it out with
    // subpredicateContainingSelf, and can then look for the event without the date conditions if
    // its own dates miss the window.
    request->setPredicate(Predicate::andPredicate({request->predicate(), Predicate::fromFormat(QStringLiteral("self == %@"), {objectVariant(event)})}));
    return self.eventsAndOccurrencesForFetchRequest(request);
}

void KRCalCalendarStore::Internals::expandEvent(KRCalCalendarStore& self, const std::shared_ptr<KRCalEvent>& event, TimeValue start, TimeValue end, ObjectsBlock finish)
{
    // Other stores and incomplete arguments go through the direct variant, which logs a missing
    // event or date and returns an empty list. finish is then called before this method returns;
    // otherwise it is called from the background fetch.
    if (!self.isDefaultStore() || !event || isNoDate(start) || isNoDate(end)) {
        const ObjectList out = Internals::expandEvent(self, event, start, end);
        if (finish)
            finish(out);
        return;
    }
    auto request = self.eventFetchRequestWithStartDate(start, end);
    request->setPredicate(Predicate::andPredicate({request->predicate(), Predicate::fromFormat(QStringLiteral("self == %@"), {objectVariant(event)})}));
    self.fetchEventsAndOccurrencesInBackgroundForFetchRequest(request, std::move(finish));
}

QList<ObjectID> KRCalCalendarStore::Internals::objectIDsForArrayOfManagedObjects(const KRCalCalendarStore&, const ObjectList& objects)
{
    // Null, deleted and not yet saved objects are left out, so the result can be shorter than the
    // input and positions in the two lists need not match.
    QList<ObjectID> out;
    out.reserve(objects.size());
    for (const auto& o : objects)
        if (o && !o->isDeleted() && !o->objectID().isTemporaryID())
            out << o->objectID();
    return out;
}
