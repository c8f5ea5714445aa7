// Fetching: synchronous, counted, in the background under cancellable tokens, and as dictionaries.

#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "store/SaveGate.h"
#include "store/StoreRuntime.h"
#include "store/StoreServices.h"

#include <QUuid>

using namespace objectstore;
namespace dispatch = platform::dispatch;

namespace {
const QStringList kCommonEventPropertyNames{QStringLiteral("startDateInternal"), QStringLiteral("endDateInternal"),
                                            QStringLiteral("occurrenceDateInternal"), QStringLiteral("hasRecurrenceInternal")};

// Keeps the request's temporary store busy for the life of one fetch.
class TempStoreBusy {
public:
    // A null request, or one without a temporary store, leaves m_store null, and then both the
    // constructor and the destructor do nothing.
    explicit TempStoreBusy(const KRFetchRequestPtr& request) : m_store(request ? request->tempStore : nullptr)
    {
        if (m_store)
            m_store->increaseActiveFetchCount();
    }
    // Releasing in the destructor covers every way out of the fetching method, early error returns
    // included, so the count cannot stay raised after a failed fetch.
    ~TempStoreBusy()
    {
        if (m_store)
            m_store->decreaseActiveFetchCount();
    }
    // A copy would lower the count a second time for a single raise, so copying is ruled out.
    TempStoreBusy(const TempStoreBusy&) = delete;
    TempStoreBusy& operator=(const TempStoreBusy&) = delete;

private:
    // Shared ownership keeps the temporary store alive until the count has been lowered, even if
    // the request is changed or dropped meanwhile.
    std::shared_ptr<KRCalTemporaryCalendarStore> m_store;
};

} // namespace

// Runs the request on the store's own context, then lets _processFetchedData add system events
// where they apply. A null request, a missing context and a failed fetch all give an empty list,
// so a caller cannot tell an error from no matches; only the log can.
ObjectList KRCalCalendarStore::objectsForFetchRequest(const KRFetchRequestPtr& request) const
{
    if (!request) {
        KR_LOG_WARN(QStringLiteral("Call made to objectsForFetchRequest with a nil request - that's probably not expected"));
        return {};
    }
    auto* ctx = managedObjectContext();
    if (!ctx)
        return {};
    TempStoreBusy busy(request);
    Error err;
    ObjectList found = ctx->executeFetchRequest(*request, &err);
    if (err) {
        KR_LOG_ERROR(QStringLiteral("ERROR during objectsForFetchRequest: %1!").arg(err.description()));
        return {};
    }
    ObjectList out;
    // The empty token means this fetch cannot be cancelled. The block writes to a local variable,
    // so it has to run before this call returns for the result to carry anything.
    Internals::_processFetchedData(*this, found, request, {}, [&out](const ObjectList& merged) { out = merged; });
    return out;
}

// Hands the fetched rows to the finish block, with system events appended when the request has an
// ekPredicate and the services offer them. Three fetched rows and two system events reach the
// block as one list of five, rows first; nothing is sorted or checked for duplicates here.
void KRCalCalendarStore::Internals::_processFetchedData(const KRCalCalendarStore& self, const ObjectList& results, const KRFetchRequestPtr& request, const QString& token,
                                             const ObjectsBlock& finish)
{
    auto services = StoreServices::current();
    // Each hook is tested before it is called, since either may be unset. If one condition fails,
    // the rows go on unchanged and the token is not looked at.
    const bool withSystemEvents = request && request->ekPredicate && services->fetchEventsWithSearchPredicate && services->enabledEvents &&
                                  services->enabledEvents();
    if (!withSystemEvents) {
        if (finish)
            finish(results);
        return;
    }
    // The lambda captures everything by reference, the parameters included, so the service must
    // call it back before this method returns.
    services->fetchEventsWithSearchPredicate(request->ekPredicate, [&](const ObjectList& events) {
        // The token is tested again because a cancel may arrive while the events are being
        // gathered; the finish block is then not called. An empty token skips the test, which is
        // how synchronous fetches and fetches that have already retired their token come through.
        if (!token.isEmpty() && !Internals::isFetchTokenActive(self, token))
            return;
        ObjectList merged = results;
        merged.insert(merged.end(), events.begin(), events.end());
        if (finish)
            finish(merged);
    });
}

// Reads the whole result before the first call of the block, so stopping early saves calls but no
// reading. System events are not added here, unlike in objectsForFetchRequest.
void KRCalCalendarStore::enumerateObjectsForFetchRequest(const KRFetchRequestPtr& request,
                                                         const std::function<void(const ObjectPtr&, int, bool*)>& block) const
{
    auto* ctx = managedObjectContext();
    if (!request || !ctx)
        return;
    Error err;
    const ObjectList all = ctx->executeFetchRequest(*request, &err);
    if (err) {
        KR_LOG_ERROR(QStringLiteral("ERROR during enumerateObjectsForFetchRequest: %1!").arg(err.description()));
        return;
    }
    bool stop = false;
    // The flag is checked before each call: a block that sets it at index 2 of 5 has been called
    // three times.
    for (int i = 0; i < int(all.size()) && !stop; ++i)
        block(all[size_t(i)], i, &stop);
}

// Turns the -1 of checkedCount into 0 for callers that only show a number. Code that must tell a
// failed count from an empty result needs checkedCount itself.
qint64 KRCalCalendarStore::countOfObjectsForFetchRequest(const KRFetchRequestPtr& request) const
{
    if (!request || !managedObjectContext())
        return 0;
    Error err;
    const qint64 n = Internals::checkedCount(*this, request, &err);
    if (n < 0) {
        KR_LOG_ERROR(QStringLiteral("ERROR during countOfObjectsForFetchRequest: %1!").arg(err.description()));
        return 0;
    }
    return n;
}

// Gives the count, or -1 with the reason in error, which may be null. Both a missing request and a
// missing context count as failures here, whereas countOfObjectsForFetchRequest answers 0 for them
// without an error in the log.
qint64 KRCalCalendarStore::Internals::checkedCount(const KRCalCalendarStore& self, const KRFetchRequestPtr& request, Error* error)
{
    auto* ctx = self.managedObjectContext();
    if (!request || !ctx) {
        if (error)
            *error = Error(FetchError, request ? QStringLiteral("the store has no context") : QStringLiteral("no fetch request"));
        return -1;
    }
    // The count passes the save gate first, so the calling thread may be held here before the
    // query starts.
    self.m_state->runtime->saveGate().waitBeforeCount(Internals::storeType(self));
    Error err;
    const int n = ctx->countForFetchRequest(*request, &err);
    if (n < 0 || err) {
        // A negative count can come back without an error set. One is made up then, so that -1
        // always has a reason to go with it when the caller asks for one.
        if (error)
            *error = err ? err : Error(FetchError, QStringLiteral("the count of %1 failed").arg(request->entityName()));
        return -1;
    }
    return n;
}

// Registers a fresh token as active. A fetch counts as alive for as long as its token stays in
// this list, so the token has to be added before the job is queued; otherwise the job could find
// it missing and take itself for cancelled.
QString KRCalCalendarStore::Internals::newFetchToken(KRCalCalendarStore& self)
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    OrderedLock lock(self.m_state->mutex);
    self.m_state->activeFetchTokens << token;
    return token;
}

// An empty token is never active, so callers that allow fetches without a token must test for that
// before asking.
bool KRCalCalendarStore::Internals::isFetchTokenActive(const KRCalCalendarStore& self, const QString& token)
{
    OrderedLock lock(self.m_state->mutex);
    return !token.isEmpty() && self.m_state->activeFetchTokens.contains(token);
}

QStringList KRCalCalendarStore::Internals::TEST_activeFetchTokens(const KRCalCalendarStore& self)
{
    OrderedLock lock(self.m_state->mutex);
    return self.m_state->activeFetchTokens;
}

// Cancelling only removes the token. A query already running goes on, and its result is dropped at
// the next token check without the finish block being called. The fetches use the same method to
// retire their own token when done; an unknown token changes nothing.
void KRCalCalendarStore::cancelFetchRequest(const QString& token)
{
    OrderedLock lock(m_state->mutex);
    m_state->activeFetchTokens.removeAll(token);
}

QString KRCalCalendarStore::fetchObjectsInBackgroundForFetchRequest(const KRFetchRequestPtr& request, ObjectsBlock finish)
{
    return Internals::_fetchObjectsInBackgroundForFetchRequest(*this, request, true, std::move(finish));
}

// Works in two steps: the fetch queue finds the matching object IDs in a context of its own, then
// the main queue fetches those objects in the store's context and calls the block. With
// clearTokenWhenDone false, a successful fetch leaves its token active and the temporary store
// counted as busy, so whoever continues the work must end both.
QString KRCalCalendarStore::Internals::_fetchObjectsInBackgroundForFetchRequest(KRCalCalendarStore& self, const KRFetchRequestPtr& request, bool clearTokenWhenDone,
                                                                     ObjectsBlock finish)
{
    // Nothing to fetch: the block still hears back, at once.
    if (!request || !persistentStoreIsOpen() || !self.m_state->fetchQueue) {
        if (finish)
            finish({});
        return {};
    }
    const QString token = Internals::newFetchToken(self);
    // Raised before the job is queued, so the temporary store counts as busy during the wait in
    // the queue too. Each path that ends the fetch has to lower it once.
    if (request->tempStore)
        request->tempStore->increaseActiveFetchCount();
    // The worker gets its own copy, because the caller may change the request after this returns.
    // Only IDs are wanted from it, so the property list and the prefetching are emptied: they
    // serve objects that this step does not make.
    auto idRequest = std::make_shared<KRFetchRequest>(*request);
    idRequest->setResultType(FetchResultType::ObjectIDs);
    idRequest->setPropertiesToFetch({});
    idRequest->setRelationshipKeyPathsForPrefetching({});
    const int type = Internals::storeType(self);
    const QString storeName = self.name();
    // The jobs hold self by reference, which does not keep the store alive. The weak pointer lets
    // the main queue step notice that the store has gone and leave before it touches self.
    std::weak_ptr<bool> alive = self.m_state->alive;
    self.m_state->fetchQueue->async([&self, alive, token, idRequest, type, storeName, clearTokenWhenDone, finish] {
        std::vector<ObjectID> ids;
        Error err;
        // Waits out a save of the other kind before reading. The type, the operation name and the
        // store name are taken before queuing and passed along, so the job need not ask self for
        // them.
        self.m_state->runtime->saveGate().waitWhileOtherKindSaves(type, QStringLiteral("fetchObjectsInBackgroundForFetchRequest"), storeName);
        // The fetch itself runs without the save lock: its read transaction sees one committed
        // state of the file, and a save that starts meanwhile need not wait for it.
        auto psc = existingPersistentStoreCoordinator();
        if (psc && psc->hasStore()) {
            // This context lives only inside this block, on the fetch queue. IDs are what leaves
            // it; the objects handed to the caller come from the store's own context later on.
            ManagedObjectContext ctx(psc);
            ids = ctx.fetchObjectIDs(*idRequest, &err);
        } else {
            err = Error(CoordinatorNotOpenError, QStringLiteral("the store is closed"));
        }
        if (err)
            KR_LOG_ERROR(QStringLiteral("ERROR during fetchObjectsForFetchRequest: %1!").arg(err.description()));
        const bool failed = err.isError();
        dispatch::mainQueue().async([&self, alive, token, ids = std::move(ids), idRequest, failed, clearTokenWhenDone, finish] {
            // This test comes first, since the token check below already reads the state of self.
            if (!alive.lock())
                return;
            if (!Internals::isFetchTokenActive(self, token)) { // cancelled: the temporary store is free of it all the same
                if (idRequest->tempStore)
                    idRequest->tempStore->decreaseActiveFetchCount();
                return;
            }
            // A failed fetch still ends: its block gets nothing and its token goes.
            ObjectList objects;
            // With no IDs there is nothing to look up, so the second query is skipped and the
            // block receives an empty list.
            if (!failed && !ids.empty()) {
                KRFetchRequest byID(idRequest->entityName());
                QVariantList list;
                list.reserve(int(ids.size()));
                for (const auto& id : ids)
                    list << QVariant::fromValue(id);
                // The argument list holds one value, itself a list, which fills the single %@.
                // Passing the IDs as the arguments directly would supply one argument for each ID
                // instead.
                byID.setPredicateFormat(QStringLiteral("self IN %@"), {QVariant(list)});
                Error e;
                objects = self.managedObjectContext() ? self.managedObjectContext()->executeFetchRequest(byID, &e) : ObjectList();
                if (e) {
                    KR_LOG_ERROR(QStringLiteral("ERROR _processFetchedIDs: %1!").arg(e.description()));
                    objects.clear();
                }
            }
            // A failure ends the fetch whatever clearTokenWhenDone says, since no later step would
            // have anything to work on.
            const bool ends = clearTokenWhenDone || failed;
            if (ends)
                self.cancelFetchRequest(token);
            // The token was removed just above when the fetch ends here, so an empty one is
            // passed: the old token would look cancelled and the block would not be called with
            // the system events.
            Internals::_processFetchedData(self, objects, idRequest, ends ? QString() : token, finish);
            // Lowered after the processing, so the temporary store still counts as busy while the
            // merged list is handed over.
            if (ends && idRequest->tempStore)
                idRequest->tempStore->decreaseActiveFetchCount();
        });
    });
    return token;
}

// Fetches the events through a narrowed copy of the request, then passes them to processEventData
// with the caller's request to get the occurrences. Callers should expect writes to the store from
// this call, although it is const.
ObjectList KRCalCalendarStore::eventsAndOccurrencesForFetchRequest(const KRFetchRequestPtr& request) const
{
    if (!request) {
        KR_LOG_WARN(QStringLiteral("Call made to eventsAndOccurrencesForFetchRequest with a nil request - that's probably not expected"));
        return {};
    }
    TempStoreBusy busy(request);
    // Taken before prepareEventRequest, which adds the common relationships to the caller's own
    // request; read afterwards, the list would no longer show what the caller asked for.
    const QStringList asked = request->relationshipKeyPathsForPrefetching();
    Internals::prepareEventRequest(*this, *request);
    // The fetch prefetches the to-ones and what the caller asked for: the fetched events are
    // peers, so the first read of a common list (alarms, exceptions, tags) reads it for all of
    // them in one query, and a window nobody asks the lists of reads none.
    auto run = std::make_shared<KRFetchRequest>(*request);
    QStringList prefetch = asked;
    for (const QString& key : Internals::commonEventToOneRelationships(*this))
        if (!prefetch.contains(key))
            prefetch << key;
    run->setRelationshipKeyPathsForPrefetching(prefetch);
    const ObjectList events = objectsForFetchRequest(run);
    // The processing makes and saves occurrence rows: logically a read, physically a write.
    ObjectList out;
    Internals::processEventData(const_cast<KRCalCalendarStore&>(*this), events, request, {}, true, [&out](const ObjectList& all) { out = all; });
    return out;
}

// Changes the request in place. Paths already listed are not added twice, so preparing the same
// request again leaves its prefetch list as it was, while any properties the caller had chosen are
// replaced by the common ones.
void KRCalCalendarStore::Internals::prepareEventRequest(const KRCalCalendarStore& self, KRFetchRequest& request)
{
    QStringList prefetch = request.relationshipKeyPathsForPrefetching();
    for (const QString& key : self.m_state->commonlyUsedEventRelationships)
        if (!prefetch.contains(key))
            prefetch << key;
    request.setRelationshipKeyPathsForPrefetching(prefetch);
    request.setPropertiesToFetch(Internals::commonEventProperties(self));
}

// Counts by doing the full fetch with its occurrence processing, so it costs as much as the list
// itself and may save rows as well.
qint64 KRCalCalendarStore::Internals::countOfEventsAndOccurrencesForFetchRequest(const KRCalCalendarStore& self, const KRFetchRequestPtr& request)
{
    return qint64(self.eventsAndOccurrencesForFetchRequest(request).size());
}

// Picks the to-one relationships out of the common list by asking the model, and keeps the answer
// for later calls. For names a, b and c where only b is to-many, the result is a and c.
QStringList KRCalCalendarStore::Internals::commonEventToOneRelationships(const KRCalCalendarStore& self)
{
    OrderedLock lock(self.m_state->mutex);
    if (!self.m_state->commonEventToOnes) {
        auto* ctx = self.managedObjectContext();
        const auto* entity = ctx ? ctx->persistentStoreCoordinator()->model()->entity(QStringLiteral("KRCalEvent")) : nullptr;
        // Without a context or the entity the relationships cannot be told apart, so the whole
        // list is returned and not stored; a later call tries again.
        if (!entity)
            return self.m_state->commonlyUsedEventRelationships;
        QStringList toOnes;
        for (const QString& name : self.m_state->commonlyUsedEventRelationships)
            if (const auto* r = entity->relationship(name); r && !r->isToMany())
                toOnes << name;
        self.m_state->commonEventToOnes = toOnes;
    }
    return *self.m_state->commonEventToOnes;
}

// Keeps those of the fixed names that the model knows as attributes of the event entity, in their
// listed order. An empty list serves as the sign that nothing is cached, so a call made before the
// model can be reached returns nothing and the next one looks again.
std::vector<PropertyToFetch> KRCalCalendarStore::Internals::commonEventProperties(const KRCalCalendarStore& self)
{
    OrderedLock lock(self.m_state->mutex);
    if (self.m_state->commonlyUsedEventProperties.empty()) {
        auto* ctx = self.managedObjectContext();
        const auto* entity = ctx ? ctx->persistentStoreCoordinator()->model()->entity(QStringLiteral("KRCalEvent")) : nullptr;
        for (const QString& name : kCommonEventPropertyNames)
            if (entity && entity->attribute(name))
                self.m_state->commonlyUsedEventProperties.emplace_back(name);
    }
    return self.m_state->commonlyUsedEventProperties;
}

// Chains a plain background fetch and the occurrence processing under one token, which is the one
// returned. Cancelling it does not stop the inner fetch, which has its own token; the result is
// dropped when the inner fetch reports back.
QString KRCalCalendarStore::fetchEventsAndOccurrencesInBackgroundForFetchRequest(const KRFetchRequestPtr& request, ObjectsBlock finish)
{
    // The occurrence processing works on events only, so a request for another entity is refused:
    // the block gets an empty list and the returned token is empty.
    if (!request || request->entityName() != entityNameForClass(QStringLiteral("KRCalEvent"))) {
        KR_LOG_WARN(QStringLiteral("WARNING: potentially invalid fetch request sent to fetchEventsAndOccurrencesInBackgroundForFetchRequest"));
        if (finish)
            finish({});
        return {};
    }
    Internals::prepareEventRequest(*this, *request);
    // Nothing to fetch from: the block still hears back, at once, and no token is made.
    if (!persistentStoreIsOpen() || !m_state->fetchQueue) {
        if (finish)
            finish({});
        return {};
    }
    // One token for the whole fetch: the event fetch's own token ends when its objects arrive,
    // the processing carries this one to its wrap-up.
    const QString token = Internals::newFetchToken(*this);
    // The temporary store is counted twice from here on, once for the whole fetch and once by the
    // inner fetch, which releases its own share. This one must last until the processing has
    // ended.
    if (request->tempStore)
        request->tempStore->increaseActiveFetchCount();
    std::weak_ptr<bool> alive = m_state->alive;
    Internals::_fetchObjectsInBackgroundForFetchRequest(*this, request, true, [this, alive, token, request, finish](const ObjectList& events) {
        if (!alive.lock())
            return;
        // The inner fetch calls this block even when the outer token was cancelled, so the outer
        // share of the busy count has to be given back here.
        if (!Internals::isFetchTokenActive(*this, token)) {
            if (request->tempStore)
                request->tempStore->decreaseActiveFetchCount();
            return;
        }
        Internals::processEventData(*this, events, request, token, false, finish);
    });
    return token;
}

// Turns managed objects into maps of objectID plus the asked properties. Maps in the input pass
// through unchanged, and items that are neither are dropped, so the result can be shorter than the
// input.
QList<QVariantMap> calstore::dictionaryValuesForArray(const QVariantList& items, const QStringList& properties)
{
    QList<QVariantMap> out;
    out.reserve(items.size());
    for (const QVariant& v : items) {
        if (v.typeId() == QMetaType::QVariantMap) {
            out << v.toMap();
            continue;
        }
        auto object = managedObjectFromVariant(v);
        if (!object)
            continue;
        QVariantMap d{{QStringLiteral("objectID"), QVariant::fromValue(object->objectID())}};
        for (const QString& p : properties) {
            QVariant value;
            // A key path the object cannot answer costs only that entry, not the row or the whole
            // list, so one property list can serve mixed objects.
            try {
                value = object->valueForKeyPath(p);
            } catch (const std::exception&) {
                continue;
            }
            // Null values are left out: an object with a title but no icon, asked for both, gives
            // a map with objectID and title only. Readers must test for a key and not expect it.
            if (value.isValid() && !value.isNull())
                d.insert(p, value);
        }
        out << d;
    }
    return out;
}

namespace {
// Replaces the combined name with the two real properties, added at the end: titleAndIconString,
// notes becomes notes, title, icon. However often the combined name occurs, the pair is added
// once.
QStringList dictionaryProperties(QStringList names)
{
    if (names.removeAll(QStringLiteral("titleAndIconString")) > 0)
        names << QStringLiteral("title") << QStringLiteral("icon");
    return names;
}

// Tags each row with the entity name of the request, not of the object itself, so rows of
// sub-entities carry the requested name; an objectType already in a row is overwritten.
QList<QVariantMap> withObjectType(QList<QVariantMap> rows, const QString& entity)
{
    for (auto& r : rows)
        r.insert(QStringLiteral("objectType"), entity);
    return rows;
}
} // namespace

QList<QVariantMap> KRCalCalendarStore::Internals::objectsForFetchRequestReturningDictionaries(const KRCalCalendarStore& self, const KRFetchRequestPtr& request,
                                                                                   const QStringList& properties)
{
    if (!request) {
        KR_LOG_WARN(QStringLiteral("Call made to objectsForFetchRequest:returnResultsAsDictionariesWithProperties: with a nil "
                                   "request/properties - that's probably not expected"));
        return {};
    }
    return withObjectType(calstore::dictionaryValuesForArray(objectVariantList(self.objectsForFetchRequest(request)), dictionaryProperties(properties)),
                          request->entityName());
}

// Does the whole job on the fetch queue, the finish block included, so a block that needs the main
// thread must go there itself. System events are not merged in, unlike in the synchronous version.
QString KRCalCalendarStore::Internals::fetchObjectsInBackgroundReturningDictionaries(KRCalCalendarStore& self, const KRFetchRequestPtr& request, const QStringList& properties,
                                                                          DictionariesBlock finish)
{
    // A closed store is not turned away here: the job finds no coordinator with a store and
    // delivers an empty list under its token.
    if (!request || !self.m_state->fetchQueue) {
        if (finish)
            finish({});
        return {};
    }
    const QString token = Internals::newFetchToken(self);
    if (request->tempStore)
        request->tempStore->increaseActiveFetchCount();
    auto copy = std::make_shared<KRFetchRequest>(*request);
    const QStringList names = dictionaryProperties(properties);
    const int type = Internals::storeType(self);
    const QString storeName = self.name();
    std::weak_ptr<bool> alive = self.m_state->alive;
    self.m_state->fetchQueue->async([&self, alive, token, copy, names, type, storeName, finish] {
        QList<QVariantMap> rows;
        self.m_state->runtime->saveGate().waitWhileOtherKindSaves(
            type, QStringLiteral("fetchObjectsInBackgroundForFetchRequest:returnResultsAsDictionariesWithProperties:"), storeName);
        auto psc = existingPersistentStoreCoordinator();
        if (psc && psc->hasStore()) {
            ManagedObjectContext ctx(psc);
            Error err;
            const ObjectList objects = ctx.executeFetchRequest(*copy, &err);
            if (err)
                KR_LOG_ERROR(QStringLiteral("ERROR during _executeFetchRequest:inContext:returnResultsAsDictionariesWithCalStoreProperties:  %1!")
                                 .arg(err.description()));
            // The rows are built while the local context still exists, so the block receives plain
            // maps and needs no objects from it.
            rows = withObjectType(calstore::dictionaryValuesForArray(objectVariantList(objects), names), copy->entityName());
        }
        if (!alive.lock())
            return;
        if (!Internals::isFetchTokenActive(self, token)) {
            if (copy->tempStore)
                copy->tempStore->decreaseActiveFetchCount();
            return;
        }
        // The token is retired before the block runs, so a cancel from inside the block has no
        // effect on this fetch.
        self.cancelFetchRequest(token);
        if (finish)
            finish(rows);
        if (copy->tempStore)
            copy->tempStore->decreaseActiveFetchCount();
    });
    return token;
}

// ---------------------------------------------------------------- statistics

namespace {
// Translates the title here, so callers pass the untranslated text. The number becomes a string,
// ready for display.
QVariantMap statisticsRow(const QString& title, qint64 value)
{
    return {{QStringLiteral("title"), platform::strings::localizedString(title)}, {QStringLiteral("value"), QString::number(value)}};
}
} // namespace

// Builds the sections in display order: reminders, one section for each sync account with content,
// then the totals. Every figure is its own count query, three for each synced calendar, so an
// account with four calendars costs twelve.
QList<QVariantMap> KRCalCalendarStore::calendarStoreStatistics() const
{
    // Counts go through the default store when there is one, so the figures do not depend on which
    // store was asked.
    const KRCalCalendarStore* counter = hasDefaultCalendarStore() ? defaultCalendarStore() : this;
    auto count = [counter](const QString& className, bool withSubEntities, const QString& format = {}, const QVariantList& args = {}) -> qint64 {
        auto request = counter->fetchRequestForAllObjectsOfType(className, withSubEntities);
        if (!request)
            return 0;
        if (!format.isEmpty())
            request->setPredicateFormat(format, args);
        return counter->countOfObjectsForFetchRequest(request);
    };
    const QString unsynced = QStringLiteral("calendar.syncAccounts.@count == 0");
    QList<QVariantMap> sections;
    sections << QVariantMap{{QStringLiteral("data"),
                             QVariantList{statisticsRow(QStringLiteral("iOS Reminder Items"),
                                                        count(QStringLiteral("KRCalTask"), true, QStringLiteral("isEKReminder == YES")))}}};

    auto services = StoreServices::current();
    const ObjectList accounts = services->allSyncAccounts
                                    ? services->allSyncAccounts()
                                    : counter->objectsForFetchRequest(counter->fetchRequestForAllObjectsOfType(QStringLiteral("KRSyncAccount"), true));
    for (const auto& object : accounts) {
        auto account = std::dynamic_pointer_cast<KRSyncAccount>(object);
        if (!account)
            continue;
        qint64 events = 0, tasks = 0, notes = 0;
        for (const auto& calendar : account->calendarsToSync()) {
            // Two lists deep on purpose: the outer one is the argument list, the inner one the
            // single value for %@, which IN needs as a collection.
            const QVariantList inCalendar{QVariant(QVariantList{objectVariant(calendar)})};
            events += count(QStringLiteral("KRCalEvent"), false, QStringLiteral("calendar in (%@)"), inCalendar);
            tasks += count(QStringLiteral("KRCalTask"), false, QStringLiteral("calendar in (%@)"), inCalendar);
            notes += count(QStringLiteral("KRCalNote"), false, QStringLiteral("calendar in (%@)"), inCalendar);
        }
        QVariantList rows;
        if (events > 0)
            rows << statisticsRow(QStringLiteral("Events"), events);
        if (tasks > 0)
            rows << statisticsRow(QStringLiteral("Tasks"), tasks);
        if (notes > 0)
            rows << statisticsRow(QStringLiteral("Notes"), notes);
        // An account whose counts are all zero gets no section, so the number of sections varies.
        // The first and last sections carry no SecTitle key.
        if (!rows.isEmpty())
            sections << QVariantMap{{QStringLiteral("SecTitle"), account->titleWithAccountName()}, {QStringLiteral("data"), rows}};
    }

    const qint64 notifications = services->scheduledNotificationCount ? services->scheduledNotificationCount() : 0;
    sections << QVariantMap{
        {QStringLiteral("data"),
         QVariantList{
             statisticsRow(QStringLiteral("Unsynced Events"), count(QStringLiteral("KRCalEvent"), false, unsynced)),
             statisticsRow(QStringLiteral("Unsynced Tasks"), count(QStringLiteral("KRCalTask"), true, QStringLiteral("isEKReminder == NO AND ") + unsynced)),
             statisticsRow(QStringLiteral("Note Items"), count(QStringLiteral("KRCalNote"), true, unsynced)),
             statisticsRow(QStringLiteral("Projects"), count(QStringLiteral("KRProject"), true)),
             statisticsRow(QStringLiteral("Tags"), count(QStringLiteral("KRTag"), true)),
             statisticsRow(QStringLiteral("Contexts"), count(QStringLiteral("KRContext"), true)),
             statisticsRow(QStringLiteral("Calendars"), count(QStringLiteral("KRCalCalendar"), true)),
             statisticsRow(QStringLiteral("Templates"),
                           count(QStringLiteral("KRCalEventTemplate"), true) + count(QStringLiteral("KRCalTaskTemplate"), true)),
             statisticsRow(QStringLiteral("Notifications"), notifications),
         }}};
    return sections;
}
