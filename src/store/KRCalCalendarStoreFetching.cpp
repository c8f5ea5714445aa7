// Fetching: synchronous, counted, in the background under cancellable tokens, and as dictionaries.
#include "store/KRCalCalendarStore.h"

#include "common/logging/KRLog.h"
#include "store/StoreInternals.h"

#include <QUuid>

using namespace objectstore;
namespace dispatch = platform::dispatch;

namespace {
const QStringList kCommonEventRelationships{QStringLiteral("recurrenceRule"), QStringLiteral("alarms"), QStringLiteral("calendar"),
                                            QStringLiteral("exceptions"),     QStringLiteral("rootItem"), QStringLiteral("tags")};

// Waits while a store of another kind saves. Never touches the other store's save state.
void waitForOtherKindOfSave(std::unique_lock<std::mutex>& lock, int storeType, const QString& what, const QString& storeName)
{
    auto& S = StoreInternals::get();
    if (S.saveStartTime == platform::noDateTime || S.saveStoreType == storeType)
        return;
    const double began = platform::currentTime();
    KR_LOG_WARN(QStringLiteral("[%1] %2 is waiting on a merge operation to complete. Store Type(%3) started saving at: %4.  Currently it's %5")
                    .arg(storeName, what)
                    .arg(S.saveStoreType)
                    .arg(S.saveStartTime, 0, 'f')
                    .arg(began, 0, 'f'));
    S.saveCond.wait(lock, [&] { return S.saveStartTime == platform::noDateTime || S.saveStoreType == storeType; });
    KR_LOG_WARN(QStringLiteral("%1 can now proceed with the fetch (waited %2 seconds)").arg(what).arg(platform::currentTime() - began, 0, 'f'));
}
} // namespace

ObjectList KRCalCalendarStore::objectsForFetchRequest(const KRFetchRequestPtr& request) const
{
    if (!request) {
        KR_LOG_WARN(QStringLiteral("Call made to objectsForFetchRequest with a nil request - that's probably not expected"));
        return {};
    }
    auto* ctx = managedObjectContext();
    if (!ctx)
        return {};
    Error err;
    ObjectList out = ctx->executeFetchRequest(*request, &err);
    if (err) {
        KR_LOG_ERROR(QStringLiteral("ERROR during objectsForFetchRequest: %1!").arg(err.description()));
        return {};
    }
    return out;
}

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
    for (int i = 0; i < int(all.size()) && !stop; ++i)
        block(all[size_t(i)], i, &stop);
}

qint64 KRCalCalendarStore::countOfObjectsForFetchRequest(const KRFetchRequestPtr& request) const
{
    auto* ctx = managedObjectContext();
    if (!request || !ctx)
        return 0;
    auto& S = StoreInternals::get();
    {
        std::unique_lock lock(S.saveMutex);
        const int type = storeType();
        while (S.saveStartTime != platform::noDateTime && S.saveStoreType != type) {
            KR_LOG_WARN(QStringLiteral("countOfObjectsForFetchRequest is waiting on a merge operation to complete"));
            if (S.saveCond.wait_for(lock, std::chrono::seconds(2)) == std::cv_status::timeout) {
                // The save belongs to another store: count anyway, leave its state alone.
                KR_LOG_ERROR(QStringLiteral("countOfObjectsForFetchRequest timed out waiting for merge to complete!  Proceeding with count."));
                break;
            }
        }
    }
    Error err;
    const int n = ctx->countForFetchRequest(*request, &err);
    if (err) {
        KR_LOG_ERROR(QStringLiteral("ERROR during countOfObjectsForFetchRequest: %1!").arg(err.description()));
        return 0;
    }
    return n;
}

QString KRCalCalendarStore::newFetchToken()
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::lock_guard lock(m_mutex);
    m_activeFetchTokens << token;
    return token;
}

bool KRCalCalendarStore::isFetchTokenActive(const QString& token) const
{
    std::lock_guard lock(m_mutex);
    return !token.isEmpty() && m_activeFetchTokens.contains(token);
}

QStringList KRCalCalendarStore::activeFetchTokens() const
{
    std::lock_guard lock(m_mutex);
    return m_activeFetchTokens;
}

void KRCalCalendarStore::cancelFetchRequest(const QString& token)
{
    std::lock_guard lock(m_mutex);
    m_activeFetchTokens.removeAll(token);
}

QString KRCalCalendarStore::fetchObjectsInBackgroundForFetchRequest(const KRFetchRequestPtr& request, ObjectsBlock finish)
{
    return _fetchObjectsInBackgroundForFetchRequest(request, true, std::move(finish));
}

QString KRCalCalendarStore::_fetchObjectsInBackgroundForFetchRequest(const KRFetchRequestPtr& request, bool clearTokenWhenDone,
                                                                     ObjectsBlock finish)
{
    // Nothing to fetch: the block still hears back, at once.
    if (!request || !persistentStoreIsOpen()) {
        if (finish)
            finish({});
        return {};
    }
    const QString token = newFetchToken();
    auto idRequest = std::make_shared<KRFetchRequest>(*request);
    idRequest->setResultType(FetchResultType::ObjectIDs);
    idRequest->setPropertiesToFetch({});
    idRequest->setRelationshipKeyPathsForPrefetching({});
    const int type = storeType();
    const QString storeName = name();
    std::weak_ptr<bool> alive = m_alive;
    m_fetchQueue->async([this, alive, token, idRequest, type, storeName, clearTokenWhenDone, finish] {
        auto& S = StoreInternals::get();
        std::vector<ObjectID> ids;
        Error err;
        {
            std::unique_lock lock(S.saveMutex);
            waitForOtherKindOfSave(lock, type, QStringLiteral("fetchObjectsInBackgroundForFetchRequest"), storeName);
        }
        // The fetch itself runs without the save lock: its read transaction sees one committed
        // state of the file, and a save that starts meanwhile need not wait for it.
        auto psc = existingPersistentStoreCoordinator();
        if (psc && psc->hasStore()) {
            ManagedObjectContext ctx(psc);
            ids = ctx.fetchObjectIDs(*idRequest, &err);
        } else {
            err = Error(CoordinatorNotOpenError, QStringLiteral("the store is closed"));
        }
        if (err)
            KR_LOG_ERROR(QStringLiteral("ERROR during fetchObjectsForFetchRequest: %1!").arg(err.description()));
        const bool failed = err.isError();
        dispatch::mainQueue().async([this, alive, token, ids = std::move(ids), idRequest, failed, clearTokenWhenDone, finish] {
            if (!alive.lock() || !isFetchTokenActive(token))
                return;
            // A failed fetch still ends: its block gets nothing and its token goes.
            ObjectList objects;
            if (!failed && !ids.empty()) {
                KRFetchRequest byID(idRequest->entityName());
                QVariantList list;
                list.reserve(int(ids.size()));
                for (const auto& id : ids)
                    list << QVariant::fromValue(id);
                byID.setPredicateFormat(QStringLiteral("self IN %@"), {QVariant(list)});
                Error e;
                objects = managedObjectContext() ? managedObjectContext()->executeFetchRequest(byID, &e) : ObjectList();
                if (e) {
                    KR_LOG_ERROR(QStringLiteral("ERROR _processFetchedIDs: %1!").arg(e.description()));
                    objects.clear();
                }
            }
            if (clearTokenWhenDone || failed)
                cancelFetchRequest(token);
            if (finish)
                finish(objects);
        });
    });
    return token;
}

ObjectList KRCalCalendarStore::eventsAndOccurrencesForFetchRequest(const KRFetchRequestPtr& request) const
{
    if (!request) {
        KR_LOG_WARN(QStringLiteral("Call made to eventsAndOccurrencesForFetchRequest with a nil request - that's probably not expected"));
        return {};
    }
    request->setRelationshipKeyPathsForPrefetching(request->relationshipKeyPathsForPrefetching() + kCommonEventRelationships);
    return objectsForFetchRequest(request);
}

QString KRCalCalendarStore::fetchEventsAndOccurrencesInBackgroundForFetchRequest(const KRFetchRequestPtr& request, ObjectsBlock finish)
{
    if (!request || request->entityName() != entityNameForClass(QStringLiteral("KRCalEvent"))) {
        KR_LOG_WARN(QStringLiteral("WARNING: potentially invalid fetch request sent to fetchEventsAndOccurrencesInBackgroundForFetchRequest"));
        if (finish)
            finish({});
        return {};
    }
    request->setRelationshipKeyPathsForPrefetching(request->relationshipKeyPathsForPrefetching() + kCommonEventRelationships);
    // The token is only known once the call returns; a fetch that answers at once (closed
    // store) still reaches the caller's block.
    auto tokenHolder = std::make_shared<QString>();
    std::weak_ptr<bool> alive = m_alive;
    const QString token = _fetchObjectsInBackgroundForFetchRequest(request, false, [this, alive, tokenHolder, finish](const ObjectList& events) {
        if (!tokenHolder->isEmpty()) {
            if (!alive.lock() || !isFetchTokenActive(*tokenHolder))
                return;
            cancelFetchRequest(*tokenHolder);
        }
        if (finish)
            finish(events);
    });
    *tokenHolder = token;
    return token;
}

QList<QVariantMap> KRCalCalendarStore::dictionaryValuesForArray(const QVariantList& items, const QStringList& properties)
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
            try {
                value = object->valueForKeyPath(p);
            } catch (const std::exception&) {
                continue;
            }
            if (value.isValid() && !value.isNull())
                d.insert(p, value);
        }
        out << d;
    }
    return out;
}

namespace {
QStringList dictionaryProperties(QStringList names)
{
    if (names.removeAll(QStringLiteral("titleAndIconString")) > 0)
        names << QStringLiteral("title") << QStringLiteral("icon");
    return names;
}

QList<QVariantMap> withObjectType(QList<QVariantMap> rows, const QString& entity)
{
    for (auto& r : rows)
        r.insert(QStringLiteral("objectType"), entity);
    return rows;
}
} // namespace

QList<QVariantMap> KRCalCalendarStore::objectsForFetchRequestReturningDictionaries(const KRFetchRequestPtr& request,
                                                                                   const QStringList& properties) const
{
    if (!request) {
        KR_LOG_WARN(QStringLiteral("Call made to objectsForFetchRequest:returnResultsAsDictionariesWithProperties: with a nil "
                                   "request/properties - that's probably not expected"));
        return {};
    }
    return withObjectType(dictionaryValuesForArray(objectVariantList(objectsForFetchRequest(request)), dictionaryProperties(properties)),
                          request->entityName());
}

QString KRCalCalendarStore::fetchObjectsInBackgroundReturningDictionaries(const KRFetchRequestPtr& request, const QStringList& properties,
                                                                          DictionariesBlock finish)
{
    if (!request) {
        if (finish)
            finish({});
        return {};
    }
    const QString token = newFetchToken();
    auto copy = std::make_shared<KRFetchRequest>(*request);
    const QStringList names = dictionaryProperties(properties);
    const int type = storeType();
    const QString storeName = name();
    std::weak_ptr<bool> alive = m_alive;
    m_fetchQueue->async([this, alive, token, copy, names, type, storeName, finish] {
        auto& S = StoreInternals::get();
        QList<QVariantMap> rows;
        {
            std::unique_lock lock(S.saveMutex);
            waitForOtherKindOfSave(lock, type, QStringLiteral("fetchObjectsInBackgroundForFetchRequest:returnResultsAsDictionariesWithProperties:"),
                                   storeName);
        }
        auto psc = existingPersistentStoreCoordinator();
        if (psc && psc->hasStore()) {
            ManagedObjectContext ctx(psc);
            Error err;
            const ObjectList objects = ctx.executeFetchRequest(*copy, &err);
            if (err)
                KR_LOG_ERROR(QStringLiteral("ERROR during _executeFetchRequest:inContext:returnResultsAsDictionariesWithCalStoreProperties:  %1!")
                                 .arg(err.description()));
            rows = withObjectType(dictionaryValuesForArray(objectVariantList(objects), names), copy->entityName());
        }
        if (!alive.lock() || !isFetchTokenActive(token))
            return;
        cancelFetchRequest(token);
        if (finish)
            finish(rows);
    });
    return token;
}
