// Lookup by identifier, URI and object ID; deletion by ID.

#include "common/logging/KRLog.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRTag.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "store/StoreServices.h"
#include "store/SystemCalendarWrites.h"

using namespace objectstore;

// Maps a class name to its entity through the model behind the context's coordinator. The result
// is empty in two cases: with no context, which is logged, and for a class the model doesn't know,
// which is not.
QString KRCalCalendarStore::entityNameForClass(const QString& className) const
{
    auto* ctx = managedObjectContext();
    if (!ctx) {
        KR_LOG_ERROR(QStringLiteral("ERROR: couldn't get entityDescriptionForClass because my managedObjectContext is nil \n %1").arg(className));
        return {};
    }
    const auto* entity = ctx->persistentStoreCoordinator()->model()->entity(className);
    return entity ? entity->name() : QString();
}

// Turning a URI into an ID needs only a coordinator, so one that already exists is asked first and
// the context's own is the fallback. With neither, the result is a null ID, which objectWithURI
// treats as not found.
ObjectID KRCalCalendarStore::managedObjectIDForURIRepresentation(const QUrl& uri) const
{
    auto psc = existingPersistentStoreCoordinator();
    if (!psc && managedObjectContext())
        psc = managedObjectContext()->persistentStoreCoordinator();
    return psc ? psc->managedObjectIDForURIRepresentation(uri) : ObjectID();
}

QUrl KRCalCalendarStore::URIForObject(const ObjectPtr& object) const
{
    return object ? object->uriRepresentation() : QUrl();
}

ObjectPtr KRCalCalendarStore::objectWithURI(const QUrl& uri) const
{
    // URIs with the "krek" scheme don't name rows of the store file, so they must branch off
    // before the coordinator is asked. The service hook may be unset, and then the result is null
    // without a warning. The const_cast is there because the hook takes a mutable store.
    if (uri.scheme() == QLatin1String("krek")) {
        auto services = StoreServices::current();
        return services->krCalCalendarWithObjectURI ? services->krCalCalendarWithObjectURI(uri, const_cast<KRCalCalendarStore*>(this)) : nullptr;
    }
    const ObjectID id = managedObjectIDForURIRepresentation(uri);
    if (id.isNull()) {
        KR_LOG_WARN(QStringLiteral("Attempt to resolve objectURI (%1) returned nil result.  It looks like this URI references an object that "
                                   "no longer exists")
                        .arg(uri.toString()));
        return nullptr;
    }
    return objectWithID(id);
}

// The result can be shorter than `ids`: null IDs and objects that can't be loaded are left out, so
// positions must not be matched up between the two lists. The order of those found is kept, and an
// ID given twice is looked up twice.
ObjectList KRCalCalendarStore::objectsWithIDs(const QList<ObjectID>& ids) const
{
    ObjectList out;
    out.reserve(size_t(ids.size()));
    auto* ctx = managedObjectContext();
    if (!ctx)
        return out;
    for (const auto& id : ids) {
        Error err;
        // A null ID never reaches the context; it takes the same path as a failed lookup and is
        // logged only when debug logging is on.
        if (auto o = id.isNull() ? nullptr : ctx->existingObjectWithID(id, &err))
            out.push_back(o);
        else if (calstore::debugLoggingEnabled())
            KR_LOG_ERROR(QStringLiteral("ERROR (KRCalCalendarStore) multi-fetching objectID: %1, %2!").arg(id.uriString(), err.description()));
    }
    return out;
}

namespace {
ObjectPtr reminderTaskFor(const KRCalCalendarStore& store, const CorvaneID& id)
{
    const ObjectList found = store.objectsForFetchRequest(KRCalCalendarStore::Internals::taskFetchRequestWithExternalIdentifier(store, id.safeIdentifier()));
    // Duplicates for one identifier are tolerated: they are logged and the first one fetched is
    // used.
    if (found.size() > 1)
        KR_LOG_WARN(QStringLiteral("Found more than 1 matching KRCalTaskEK for identifier: %1").arg(id.safeIdentifier()));
    return found.empty() ? nullptr : found.front();
}

// Stored objects and reminder tasks are found in the store itself; every other item through
// the system calendar bridge.
bool isResolvedInStore(const CorvaneID& id)
{
    // An object ID decides first, whatever the type. For example, an ID without one goes to the
    // store when its type is "KRCalTask" and to the bridge when it is "KRCalEventEK".
    return !id.managedObjectID().isNull() || id.objectType() == QLatin1String("KRCalTask");
}

ObjectPtr ekObjectInto(const CorvaneIDPtr& id, KRCalTemporaryCalendarStore* temp)
{
    auto services = StoreServices::current();
    return services->ekObjectWithIdentifier ? services->ekObjectWithIdentifier(id, temp) : nullptr;
}

ObjectPtr resolveInStore(const KRCalCalendarStore& store, const CorvaneID& id)
{
    // The object ID wins over the identifier. Without either, the answer is null and no query is
    // run for an empty identifier.
    if (!id.managedObjectID().isNull())
        return store.objectWithID(id.managedObjectID());
    return id.safeIdentifier().isEmpty() ? nullptr : reminderTaskFor(store, id);
}
} // namespace

ObjectPtr KRCalCalendarStore::fetchObjectWithID(const CorvaneIDPtr& id) const
{
    // System calendars and events are reached through the system calendar bridge only.
    return id && isResolvedInStore(*id) ? resolveInStore(*this, *id) : nullptr;
}

ObjectPtr KRCalCalendarStore::fetchEventWithID(const CorvaneIDPtr& id) const
{
    if (!id)
        return nullptr;
    // Tested before the object ID, so an ID of this type is refused even if it carries one.
    if (id->objectType() == QLatin1String("KRCalEventEK")) {
        KR_LOG_ERROR(QStringLiteral("Use a temporary store if you want a KRCalEventEK!"));
        return nullptr;
    }
    return id->managedObjectID().isNull() ? nullptr : objectWithID(id->managedObjectID());
}

// The block runs exactly once, before this method returns, also when nothing was found. Its second
// argument is the store the object was looked up in: this store, or a temporary one for items
// behind the bridge.
void KRCalCalendarStore::fetchObjectWithIDAndPerformBlock(const CorvaneIDPtr& id,
                                                          const std::function<void(const ObjectPtr&, KRCalCalendarStore*)>& block)
{
    if (!id || isResolvedInStore(*id)) {
        block(id ? resolveInStore(*this, *id) : nullptr, this);
        return;
    }
    auto temp = KRCalTemporaryCalendarStore::TemporaryStore();
    if (!temp) {
        block(nullptr, this);
        return;
    }
    // Invalidation is taken over by hand so that the temporary store lasts through the block. Its
    // reference is invalidated right afterwards, so the block should finish its work with the
    // object before returning.
    temp->setAutomaticallyInvalidateStore(false);
    block(ekObjectInto(id, temp.get()), temp.get());
    temp->invalidateStoreReference();
}


void KRCalCalendarStore::fetchObjectsWithIDsAndPerformBlock(const QList<CorvaneIDPtr>& ids,
                                                            const std::function<void(const ObjectPtr&, KRCalCalendarStore*, bool*)>& block)
{
    // One temporary store for the whole run, only when some item lives in the system calendar.
    std::shared_ptr<KRCalTemporaryCalendarStore> temp;
    if (std::any_of(ids.begin(), ids.end(), [](const CorvaneIDPtr& id) { return id && !isResolvedInStore(*id); })) {
        temp = KRCalTemporaryCalendarStore::TemporaryStore();
        if (temp)
            temp->setAutomaticallyInvalidateStore(false);
    }
    // Only the outermost call on this store owns the flag. A block that calls this method again
    // finds it already set, gets `outer` false, and leaves both the flag and any pending save to
    // the first call.
    const bool outer = !m_state->processingFetchBlocks;
    m_state->processingFetchBlocks = true;
    if (temp)
        temp->m_state->processingFetchBlocks = true;
    bool stop = false;
    for (const auto& id : ids) {
        // A block that sets `stop` is the last to run; the IDs after it aren't even resolved.
        if (stop)
            break;
        // Each ID up to a stop gets its call, with a null object for a null ID, a failed lookup or
        // a temporary store that couldn't be made. In that last case the block is handed this
        // store instead.
        if (!id || isResolvedInStore(*id))
            block(id ? resolveInStore(*this, *id) : nullptr, this, &stop);
        else
            block(temp ? ekObjectInto(id, temp.get()) : nullptr, temp ? temp.get() : this, &stop);
    }
    if (temp) {
        temp->m_state->processingFetchBlocks = false;
        // Saves the blocks asked for are gathered into one here. It has to come before the
        // reference is invalidated, and the request is reset before saving so that one raised
        // during the save isn't wiped out.
        if (temp->m_state->needsToSaveAfterFetchBlocks) {
            temp->m_state->needsToSaveAfterFetchBlocks = false;
            temp->saveChanges();
        }
        temp->invalidateStoreReference();
    }
    if (!outer)
        return;
    // Cleared before the save below, so that saveChanges no longer sees the store as being inside
    // a fetch block.
    m_state->processingFetchBlocks = false;
    if (m_state->needsToSaveAfterFetchBlocks) {
        m_state->needsToSaveAfterFetchBlocks = false;
        saveChanges();
    }
}

void KRCalCalendarStore::deleteObjectWithID(const ObjectID& id)
{
    if (id.isNull())
        return;
    if (auto o = objectWithID(id))
        deleteObject(o);
}

void KRCalCalendarStore::Internals::deleteObjectsWithDictionariesOfIDs(KRCalCalendarStore& self, const QList<QVariantMap>& dictionaries)
{
    // An entry without "objectID" yields a null ID, which deleteObjectWithID ignores.
    for (const auto& d : dictionaries)
        self.deleteObjectWithID(d.value(QStringLiteral("objectID")).value<ObjectID>());
}

// Queues just the object ID; the reminder itself is deleted when
// _processPendingEKRemindersToDelete works through the queue.
void KRCalCalendarStore::deleteReminderForTaskOnSave(const ObjectPtr& taskOrList)
{
    if (taskOrList)
        m_state->systemWrites->queueReminderDeletion(taskOrList->objectID());
}

void KRCalCalendarStore::Internals::_processPendingEKRemindersToDelete(KRCalCalendarStore& self)
{
    // The queue holds IDs only, so this store is passed along as the lookup that turns them back
    // into objects.
    self.m_state->systemWrites->deleteQueuedReminders([&self](const ObjectID& id) { return self.objectWithID(id); });
}

// ---------------------------------------------------------------- view filters

namespace {
// Drops null entries and those without an object ID, so items known only by a system identifier
// take no part in the filters below.
QList<ObjectID> idsOf(const QList<CorvaneIDPtr>& ids)
{
    QList<ObjectID> out;
    for (const auto& id : ids)
        if (id && !id->managedObjectID().isNull())
            out << id->managedObjectID();
    return out;
}
} // namespace

PredicatePtr KRCalCalendarStore::predicateForCalendarFilter(const QList<CorvaneIDPtr>& calendars) const
{
    return Predicate::fromFormat(QStringLiteral("calendar IN %@"), {QVariant(objectVariantList(objectsWithIDs(idsOf(calendars))))});
}

PredicatePtr KRCalCalendarStore::Internals::predicateForTaskTagFilter(const KRCalCalendarStore& self, const QList<CorvaneIDPtr>& tags)
{
    const ObjectList resolved = self.objectsWithIDs(idsOf(tags));
    auto predicate = Predicate::fromFormat(QStringLiteral("ANY tags IN %@"), {QVariant(objectVariantList(resolved))});
    auto noTag = KRTag::NoTag();
    // Compared by object ID, since the resolved tag and the one from NoTag() may be different
    // instances of the same row.
    const bool hasNoTag = noTag && std::any_of(resolved.begin(), resolved.end(), [&](const ObjectPtr& t) { return t->objectID() == noTag->objectID(); });
    // An item without tags can never satisfy "ANY tags IN", so it needs a condition of its own.
    // Filtering by tag A and the built-in tag gives: ANY tags IN {A, No Tag} OR tags.@count == 0.
    if (hasNoTag)
        predicate = Predicate::orPredicate({predicate, Predicate::fromFormat(QStringLiteral("tags.@count == 0"))});
    return predicate;
}

PredicatePtr KRCalCalendarStore::Internals::predicateForSavedFilter(const KRCalCalendarStore& self, const ObjectPtr& savedFilter, int type)
{
    if (!savedFilter)
        return nullptr;
    auto related = [&](const char* key) {
        // The entity is asked first, so a relationship it doesn't define counts as an empty list
        // instead of being read.
        return savedFilter->entity().relationship(QLatin1String(key)) ? savedFilter->objectsForKey<ManagedObject>(QLatin1String(key))
                                                                      : std::vector<std::shared_ptr<ManagedObject>>();
    };
    auto identifiers = [](const std::vector<std::vector<std::shared_ptr<ManagedObject>>>& lists) {
        QList<CorvaneIDPtr> out;
        for (const auto& list : lists)
            for (const auto& o : list)
                if (auto id = CorvaneID::CorvaneIDFromObject(o))
                    out << id;
        return out;
    };
    if (type == 0) {
        const auto ids = identifiers({related("eventCalendars"), related("eventTags"), related("noteTags")});
        return ids.isEmpty() ? nullptr : self.predicateForCalendarFilter(ids);
    }
    if (type == 1) {
        const auto ids = identifiers({related("noteTags"), related("taskTags")});
        return ids.isEmpty() ? nullptr : Internals::predicateForTaskTagFilter(self, ids);
    }
    return nullptr;
}

void KRCalCalendarStore::clearAllViewFilters()
{
    // Posted with this store as the sender, so observers can tell which store it concerns.
    platform::NotificationCenter::defaultCenter().post(KRDSignificantCalendarChangeNotification, this);
}
