// Fetches that return view objects, run off the main thread on the default store's operation
// queues: fetches on "com.trelmont.corvane.fetchqueue", occurrence operations one at a time on
// "com.trelmont.corvane.createrecurrencequeue", the joins on
// "com.trelmont.corvane.fetchResultsCoordinationQueue". All operations of one fetch carry its
// token as their name, which is how cancellation finds them.
#include "store/BlockRunner.h"
#include "store/KRCalCalendarStoreImpl.h"

#include "common/logging/KRLog.h"
#include "model/KRCalEvent.h"
#include "store/KRViewFetchOperations.h"
#include "store/NSPredicateExtensions.h"
#include "store/StoreServices.h"

#include <QUuid>

using namespace objectstore;
namespace dispatch = platform::dispatch;
namespace px = NSPredicateExtensions;

namespace {

const QString kViewExceptionEntity = QStringLiteral("KRCalEventException");

QString newVQToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool repeats(const VQObjectPtr& o) { return o && o->recurrenceRule != nullptr; }

} // namespace

// The answer concerns the calling thread and the default store's queue, not the store it is asked
// on. The existence check comes first, so without a default store the answer is simply false.
bool KRCalCalendarStore::isOnBackgroundWorkQueue() const
{
    KRCalCalendarStore* def = hasDefaultCalendarStore() ? defaultCalendarStore() : nullptr;
    return def && def->m_state->backgroundWorkQueue && def->m_state->backgroundWorkQueue->isCurrent();
}

// The found flag separates two cases that both give an empty list: the predicate fixes no calendar
// at all, or it fixes a calendar value that yields no objects. The caller passes a null list in
// the first case and an empty one in the second.
ObjectList KRCalCalendarStore::Internals::_calendarsArrayFromEventFetchRequest(const KRCalCalendarStore&, const KRFetchRequestPtr& request, bool* found)
{
    if (found)
        *found = false;
    const ExpressionPtr constant = request ? px::constantValueForKeyPath(QStringLiteral("calendar"), request->predicate()) : nullptr;
    if (!constant)
        return {};
    if (found)
        *found = true;
    return managedObjectsFromVariant(constant->constantValue());
}

// Returns null for a request without both window dates. The caller still wraps that in an
// operation, but neither queues it nor waits for it.
KRFetchRequestPtr KRCalCalendarStore::Internals::_exceptionsFetchRequestBasedOnEventFetchRequest(const KRCalCalendarStore& self, const KRFetchRequestPtr& request)
{
    if (!request || platform::isNoDate(request->eventPredicateStartDate) || platform::isNoDate(request->eventPredicateEndDate))
        return nullptr;
    // The edits below go to a copy, because the caller runs the original request for the events
    // themselves.
    auto out = std::make_shared<KRFetchRequest>(*request);
    out->setPropertiesToFetch({});
    out->setEntityName(self.entityNameForClass(kViewExceptionEntity));
    out->setIncludesSubentities(false);
    // Exceptions whose own date, or the date of the occurrence they replace, is in the window.
    const PredicatePtr p = px::predicateByReplacingKeyPath(request->predicate(), px::kKRPredicateSelfExpression, QStringLiteral("exceptionRoot"));
    // The whole predicate is used twice, with just the start date key swapped. For an occurrence
    // moved from 3 March to 10 March, a window covering either day alone finds the exception.
    out->setPredicate(Predicate::orPredicate(
        {px::predicateByReplacingKeyPath(p, QStringLiteral("startDateInternal"), QStringLiteral("occurrenceDateInternal")),
         px::predicateByReplacingKeyPath(p, QStringLiteral("startDateInternal"), QStringLiteral("originalOccurrenceDateInternal"))}));
    return out;
}

// The window and calendars go into a newly built predicate, so the search text of the original
// request has to be applied again here. Without it, a search would also bring in recurring events
// that do not match.
KRFetchRequestPtr KRCalCalendarStore::Internals::_additionalRecurringEventRequestBasedOnEventFetchRequest(const KRCalCalendarStore& self, const KRFetchRequestPtr& request,
                                                                                              const ObjectList* calendars)
{
    auto out = Internals::eventFetchRequestWithPossibleOccurrencesBetween(self, request->eventPredicateStartDate, request->eventPredicateEndDate, calendars);
    if (out && !request->searchString.isEmpty())
        Internals::_updatePredicateForEventFetchRequest(self, *out, request->searchString, request->searchComments);
    return out;
}

// ---------------------------------------------------------------- plain fetches

std::vector<std::shared_ptr<const KRViewEvent>> KRCalCalendarStore::Internals::vqObjectsForFetchRequest(const KRCalCalendarStore&, const KRFetchRequestPtr& request)
{
    // Started directly instead of being queued, so the results can be read on the next line. The
    // token is not handed out, and cancelVQFetchRequest would not find the operation on a queue.
    auto op = KRCoreDataFetchOperation::make(request, newVQToken());
    op->start();
    return op->fetchedVQObjects();
}

qint64 KRCalCalendarStore::Internals::countOfVQObjectsForFetchRequest(const KRCalCalendarStore&, const KRFetchRequestPtr& request)
{
    auto op = KRCoreDataFetchOperation::make(request, newVQToken());
    // Has to be set before start(), since the operation runs with the settings it has then.
    op->onlyReturnCount = true;
    op->start();
    return op->fetchedCount();
}

// Returns at once with the token that cancels the fetch. The finish block is called later on the
// main queue, and not at all if the fetch was cancelled or has no results.
QString KRCalCalendarStore::Internals::fetchVQObjectsInBackgroundWithFetchRequest(KRCalCalendarStore&, const KRFetchRequestPtr& request, VQBlock finish)
{
    KRCalCalendarStore* def = defaultCalendarStore();
    const QString token = newVQToken();
    auto op = KRCoreDataFetchOperation::make(request, token);
    // The fetch is added ahead of the block that waits for it on the same queue. In the reverse
    // order, a waiting block could occupy the place the fetch needs.
    KRCalCalendarStore::Internals::fetchQueue(*def)->addOperation(op->operation());
    // The completion keeps the operation until it ran; a cancelled one delivers nothing.
    KRCalCalendarStore::Internals::fetchQueue(*def)->addOperationWithBlock([finish, strong = op] {
        strong->waitUntilFinished();
        if (strong->isCancelled() || !strong->hasResults())
            return;
        const VQObjectList objects = strong->fetchedVQObjects();
        dispatch::mainQueue().async([finish, objects] {
            if (finish)
                finish(objects);
        });
    });
    return token;
}

void KRCalCalendarStore::Internals::scheduleSearchOperation(KRCalCalendarStore& self, const dispatch::OperationPtr& operation)
{
    // Only the default store has a fetch queue.
    if (auto queue = Internals::fetchQueue(self))
        queue->addOperation(operation);
}

// Works by name on all three queues, so one token reaches the fetches, the occurrence operation
// and the join. The completion block of a plain fetch carries no token; it still runs, sees the
// cancelled fetch and delivers nothing. An unknown token matches nothing.
void KRCalCalendarStore::Internals::cancelVQFetchRequest(KRCalCalendarStore&, const QString& token)
{
    KRCalCalendarStore* def = defaultCalendarStore();
    for (const auto& queue : {KRCalCalendarStore::Internals::fetchQueue(*def), KRCalCalendarStore::Internals::createOccurrenceQueue(*def), KRCalCalendarStore::Internals::fetchResultsCoordinationQueue(*def)})
        if (queue)
            for (const auto& op : queue->operations())
                if (op->name() == token)
                    op->cancel();
}

// ---------------------------------------------------------------- events with occurrences

QString KRCalCalendarStore::Internals::fetchVQEventsAndOccurrencesInBackgroundWithFetchRequest(KRCalCalendarStore& self, const KRFetchRequestPtr& request, VQBlock finish)
{
    return Internals::_fetchVQEventsAndOccurrencesInBackgroundWithFetchRequest(self, request, false, std::move(finish));
}

std::vector<std::shared_ptr<const KRViewEvent>> KRCalCalendarStore::Internals::vqEventsAndOccurrencesWithFetchRequest(KRCalCalendarStore& self, const KRFetchRequestPtr& request)
{
    VQObjectList out;
    // Passing true for wait makes the finish block run before the call returns, which is why it
    // may write to a local by reference. A null request or a cancelled fetch leaves the list
    // empty.
    Internals::_fetchVQEventsAndOccurrencesInBackgroundWithFetchRequest(self, request, true, [&out](const VQObjectList& list) { out = list; });
    return out;
}

// Starts the fetches, then runs a join that waits for them, expands the recurring events and
// delivers one merged list. On the background work queue the join runs in place before this
// returns; elsewhere it goes to the coordination queue, and the call blocks just when wait is set.
// A null request gets a token, but its finish block is not called.
QString KRCalCalendarStore::Internals::_fetchVQEventsAndOccurrencesInBackgroundWithFetchRequest(KRCalCalendarStore& self, const KRFetchRequestPtr& request, bool wait,
                                                                                    VQBlock finish)
{
    KRCalCalendarStore* def = defaultCalendarStore();
    const QString token = newVQToken();
    if (!request)
        return token;
    // Without both window dates nothing can be expanded: the events as found.
    const bool windowless = platform::isNoDate(request->eventPredicateStartDate) || platform::isNoDate(request->eventPredicateEndDate);
    if (windowless)
        KR_LOG_WARN(QStringLiteral("fetchVQEventsAndOccurrences: request without both event window dates; no occurrences are made"));

    // 2. The four fetches, side by side.
    bool hasCalendars = false;
    const ObjectList calendars = Internals::_calendarsArrayFromEventFetchRequest(self, request, &hasCalendars);
    auto events = KRCoreDataFetchOperation::make(request, token);
    auto exceptions = KRCoreDataFetchOperation::make(Internals::_exceptionsFetchRequestBasedOnEventFetchRequest(self, request), token);
    // Deleted exceptions are fetched for the occurrence operation, which reads this fetch through
    // exceptionsFetchOperation. The join keeps them out of the results.
    exceptions->includeDeletedExceptions = true;
    auto additional = KRCoreDataFetchOperation::make(
        windowless ? nullptr : Internals::_additionalRecurringEventRequestBasedOnEventFetchRequest(self, request, hasCalendars ? &calendars : nullptr), token);
    // The system calendar's share, from the bridge (a windowless request has none).
    SystemEventFetch system;
    auto services = StoreServices::current();
    if (!windowless && services->systemEventFetch && services->enabledEvents && services->enabledEvents())
        system = services->systemEventFetch(request->eventPredicateStartDate, request->eventPredicateEndDate,
                                            hasCalendars ? &calendars : nullptr, token);
    const std::vector<std::shared_ptr<KRCoreDataFetchOperation>> fetches{events, exceptions, additional};
    // Determined here, on the caller's thread. Inside the join the answer could differ, because
    // that may run on the coordination queue.
    const bool inPlace = self.isOnBackgroundWorkQueue();
    // An operation without a request is not queued. The join repeats this test before waiting, as
    // it would otherwise wait for something that was not started.
    for (const auto& op : fetches)
        if (op->request)
            KRCalCalendarStore::Internals::fetchQueue(*def)->addOperation(op->operation());
    if (system.operation)
        KRCalCalendarStore::Internals::fetchQueue(*def)->addOperation(system.operation);

    // 3. The occurrence operation, not queued yet.
    auto occurrences = KRGetActualOccurrencesForDates::create();
    occurrences->exceptionsFetchOperation = exceptions;
    // The shared token lets cancelVQFetchRequest find this operation once the join has queued it.
    occurrences->setFetchID(token);
    occurrences->fetchStartDate = request->eventPredicateStartDate;
    occurrences->fetchEndDate = request->eventPredicateEndDate;

    // 4. The join.
    KRCalCalendarStore* asked = &self;
    // Captures by value, so the operations stay alive after this method has returned. The store is
    // captured as a bare pointer, which is used just for the in-place case, where the join ends
    // before the caller goes on.
    auto join = [=] {
        auto finished = [](const std::shared_ptr<KRCoreDataFetchOperation>& op) {
            if (op->request)
                op->waitUntilFinished();
        };
        for (const auto& op : fetches)
            finished(op);
        if (system.operation)
            system.operation->waitUntilFinished();
        // One cancelled fetch drops the whole result, since a partial list would look complete. It
        // is asked after the fetches and again after the expansion, and in both cases finish is
        // not called.
        auto cancelled = [&] {
            for (const auto& op : fetches)
                if (op->request && op->isCancelled())
                    return true;
            return occurrences->isCancelled();
        };
        if (cancelled())
            return;
        // Recurring events aside, each once; exceptions of roots outside the window added.
        VQObjectList results, recurring;
        QSet<QString> recurringIDs;
        // Both the event fetch and the additional fetch can return the same recurring event. If A
        // is in both lists, the first copy is kept and A is expanded once; otherwise each of its
        // occurrences would appear twice.
        auto addRecurring = [&](const VQObjectPtr& o) {
            if (!recurringIDs.contains(o->corvaneID)) {
                recurringIDs.insert(o->corvaneID);
                recurring.push_back(o);
            }
        };
        // Within a window, a recurring event is held back here and shows up through its
        // occurrences. Without a window it is listed as it was found.
        for (const auto& o : events->fetchedVQObjects()) {
            if (repeats(o) && !windowless)
                addRecurring(o);
            else
                results.push_back(o);
        }
        // Non-repeating events from this fetch are dropped; it is here to supply recurring events
        // that the first fetch did not return.
        for (const auto& o : additional->fetchedVQObjects())
            if (repeats(o))
                addRecurring(o);
        // Compares by address, so it recognises the very objects taken from the exceptions fetch
        // and not equal copies. The results list keeps those objects alive while the set is in
        // use.
        QSet<const KRViewEvent*> shown;
        for (const auto& o : exceptions->fetchedVQObjects())
            if (!o->isDeletedException) {
                results.push_back(o);
                shown.insert(o.get());
            }
        // The occurrences, made in &self store when the join runs on its queue.
        if (!windowless) {
            // Can be set no earlier, because the list is known once the fetches have finished. It
            // must be in place before the operation starts.
            occurrences->allRecurringEvents = recurring;
            // In place, the operation works on the store that was asked and runs on this thread.
            // Otherwise it takes its turn on the occurrence queue while the join waits.
            if (inPlace) {
                occurrences->calStore = asked;
                occurrences->start();
            } else {
                KRCalCalendarStore::Internals::createOccurrenceQueue(*def)->addOperation(occurrences->operation());
                occurrences->waitUntilFinished();
            }
        }
        if (cancelled())
            return;
        // Exceptions already listed, and deleted ones, are not repeated.
        for (const auto& o : occurrences->allEventOccurrences())
            if (!o->isDeletedException && !shown.contains(o.get()))
                results.push_back(o);
        // System events come expanded by the system.
        if (system.results)
            for (const auto& o : system.results())
                results.push_back(o);
        if (!finish)
            return;
        // A waiting caller needs the list before the call returns, so finish runs here on the
        // join's own thread. Sent to the main queue, it could run after the caller has already
        // read its result.
        if (wait) {
            finish(results);
            return;
        }
        dispatch::mainQueue().async([finish, results] { finish(results); });
    };
    if (inPlace) {
        join();
        return token;
    }
    // Carries the token as its name, so a cancel reaches the join too. It spends its time blocked,
    // and on a queue of its own it takes no place from the fetches it waits for.
    auto joinOp = std::make_shared<dispatch::Operation>(join, token);
    KRCalCalendarStore::Internals::fetchResultsCoordinationQueue(*def)->addOperation(joinOp);
    if (wait) {
        // The fetches may wait for a store queue whose save waits for the main thread's merge: a
        // waiting main thread serves those merges.
        if (dispatch::isMainThread())
            BlockRunner::waitOnMainServing([&joinOp] { return joinOp->isFinished(); });
        else
            joinOp->waitUntilFinished();
    }
    return token;
}
