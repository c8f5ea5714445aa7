/*
 * Builds view copies from a stored object, an identity or a system object, and loads their
 * relationships later, on first need. Each build resets the state flags and then calls a virtual
 * hook that reads the plain values. Relationships stay marked as faulted until a read loads them
 * under m_faultMutex, from the system lookup or from the store, on the store's queue when off the
 * main thread. The two identifiers have their own mutex, and equality and hashing rest on the
 * identity.
 */
#include "viewobjects/VQIntermediaryObject.h"

#include "objectstore/ManagedObject.h"
#include "objectstore/ManagedObjectContext.h"
#include "viewobjects/VQBatchReads.h"
#include "viewobjects/VQSystemLookup.h"

#include "common/logging/KRLog.h"
#include "platform/dispatch/Dispatch.h"
#include "store/KRCalCalendarStore.h"

using objectstore::ObjectPtr;

namespace {
// Raised by the two base relationship hooks, so a load counts only when it gets as far as one of
// them. Atomic because loads can run on several threads.
std::atomic<quint64> g_relationshipLoads{0};
} // namespace

quint64 vqobjects::relationshipLoadCount() { return g_relationshipLoads.load(); }

bool VQObjectsEqual(const VQIntermediaryObject* a, const VQIntermediaryObject* b)
{
    // Two nulls count as equal, which fits the hash of 0 that null gets below.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return a->isEqual(*b);
}

size_t VQObjectHash(const VQIntermediaryObject* object) { return object ? object->hash() : 0; }

VQIntermediaryObject::~VQIntermediaryObject() = default;

CorvaneIDPtr VQIntermediaryObject::corvaneID() const
{
    // The pointer is copied out under the lock, so the caller's reference stays good when another
    // thread sets a new identity.
    std::lock_guard lock(m_idMutex);
    return m_corvaneID;
}

void VQIntermediaryObject::setCorvaneID(const CorvaneIDPtr& id)
{
    std::lock_guard lock(m_idMutex);
    m_corvaneID = id;
}

QString VQIntermediaryObject::externalIdentifier() const
{
    std::lock_guard lock(m_idMutex);
    return m_externalIdentifier;
}

void VQIntermediaryObject::setExternalIdentifier(const QString& identifier)
{
    std::lock_guard lock(m_idMutex);
    m_externalIdentifier = identifier;
}

std::function<QString()> VQIntermediaryObject::externalIdentifierSource() const
{
    // A weak reference, so the returned function does not keep the copy alive; once the copy is
    // gone it gives an empty string. The identifier is read at each call, so a later change is
    // seen.
    std::weak_ptr<const VQIntermediaryObject> self = weak_from_this();
    return [self] {
        auto copy = self.lock();
        return copy ? copy->externalIdentifier() : QString();
    };
}

// The base accepts nothing. A view class has to override this, or building from a stored object
// only logs the wrong type.
bool VQIntermediaryObject::acceptsManagedObject(const objectstore::ManagedObject&) const { return false; }

bool VQIntermediaryObject::acceptsSystemObject(const VQSystemObject&) const { return false; }

bool VQIntermediaryObject::isEqual(const VQIntermediaryObject& other) const
{
    if (this == &other)
        return true;
    // Each identity is fetched under its own lock, one after the other. The two locks are not held
    // together, so comparing a with b and b with a on two threads cannot deadlock.
    const auto mine = corvaneID();
    const auto theirs = other.corvaneID();
    return mine && theirs && mine->isEqual(*theirs);
}

size_t VQIntermediaryObject::hash() const
{
    // Agrees with isEqual: equal identifiers hash alike; copies without identity fall back to
    // their address, as they equal only themselves.
    const auto id = corvaneID();
    // Setting another identity changes the hash, so a copy must keep its identity while it sits in
    // a set or serves as a key.
    return id ? size_t(id->hash()) : std::hash<const void*>()(this);
}

void VQIntermediaryObject::logWrongObjectType(const QString& objectClass, const char* initializer) const
{
    KR_LOG_ERROR(QStringLiteral("Wrong object type [%1] passed to %2 when initializing instance of [%3]")
                     .arg(objectClass, QString::fromLatin1(initializer), className()));
}

// ---- copy roads ----

void VQIntermediaryObject::buildFromManagedObject(const ObjectPtr& object, bool preFetch, const char* initializer)
{
    if (!object)
        return;
    if (!acceptsManagedObject(*object)) {
        logWrongObjectType(object->entityName(), initializer);
        return;
    }
    // The reset in _commonInit has to come before the property hook, or it would undo flags the
    // hook sets.
    setCorvaneID(CorvaneID::CorvaneIDFromObject(object));
    _commonInit();
    _initializeWithPropertiesFromManagedObject(object);
    // Runs the same hook as the lazy load, under the same mutex. The base hook clears the faulted
    // flag, so later reads do not load again.
    if (preFetch) {
        KRCalCalendarStore* store = KRCalCalendarStore::storeReferenceForContext(object->managedObjectContext());
        std::lock_guard lock(m_faultMutex);
        _doFireRelationshipFaultWithStore(store, object);
    }
}

void VQIntermediaryObject::buildFromCorvaneID(const CorvaneIDPtr& id)
{
    // The identity is set even when no object is found, so the copy still equals others of that
    // identity; its values keep their defaults.
    auto fill = [&](const ObjectPtr& object) {
        setCorvaneID(id);
        _commonInit();
        if (object) {
            _initializeWithPropertiesFromManagedObject(object);
        } else {
            KR_LOG_WARN(QStringLiteral("No managed objects found while initializing a %1 <%2>")
                            .arg(className(), id ? id->stringValue() : QStringLiteral("(null)")));
        }
    };
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store || !id) {
        fill(nullptr);
        return;
    }
    // Tells whether the fetch ran the block. If it did not, the copy is still filled below, as for
    // a missing object.
    bool called = false;
    store->fetchObjectWithIDAndPerformBlock(id, [&](const ObjectPtr& object, KRCalCalendarStore*) {
        called = true;
        // An object of the wrong kind is treated as not found.
        fill(object && acceptsManagedObject(*object) ? object : nullptr);
    });
    if (!called)
        fill(nullptr);
}

void VQIntermediaryObject::buildFromSystemObject(const VQSystemObject& object)
{
    if (!acceptsSystemObject(object)) {
        logWrongObjectType(vqobjects::systemObjectClassName(object), "initWithEKObject:");
        return;
    }
    _commonInit();
    _initializeWithPropertiesFromEKObject(object);
    // Has to follow _commonInit, which sets this flag to false.
    setIsEventKitObject(true);
}

// ---- hooks ----

void VQIntermediaryObject::_commonInit()
{
    setIsEventKitObject(false);
    setRelationshipsAreFaulted(true);
}

void VQIntermediaryObject::_initializeWithPropertiesFromManagedObject(const ObjectPtr&) {}

// This mark sends loadRelationships to the system lookup. An override that does not reach the base
// leaves it unset, and the load goes to the store.
void VQIntermediaryObject::_initializeWithPropertiesFromEKObject(const VQSystemObject&) { setWasInitializedDirectlyFromEKObject(true); }

void VQIntermediaryObject::_doFireRelationshipFaultWithStore(KRCalCalendarStore*, const ObjectPtr&)
{
    g_relationshipLoads.fetch_add(1);
    // A cleared flag lets readers past without the lock, so an override has to fill its members
    // before it calls the base.
    setRelationshipsAreFaulted(false);
}

void VQIntermediaryObject::_doFireRelationshipFaultWithEKObject(const VQSystemObject&)
{
    g_relationshipLoads.fetch_add(1);
    setRelationshipsAreFaulted(false);
}

// ---- relationship loading ----

void VQIntermediaryObject::_fireRelationshipFaultIfNecessary() const
{
    if (!relationshipsAreFaulted())
        return;
    // The load fills this copy's relationship members once; readers see them whole afterwards.
    auto* self = const_cast<VQIntermediaryObject*>(this);
    std::lock_guard lock(m_faultMutex);
    // Tested again under the lock: when two threads both saw the flag set, the second waits here
    // and then finds the work done.
    if (!relationshipsAreFaulted())
        return;
    self->loadRelationships();
    // A hook that found nothing still counts as loaded: there is no later retry.
    self->setRelationshipsAreFaulted(false);
}

void VQIntermediaryObject::loadRelationships()
{
    const CorvaneIDPtr id = corvaneID();
    if (wasInitializedDirectlyFromEKObject()) {
        // The block may not run if no system object is found; the caller then clears the flag
        // itself.
        vqobjects::withSystemObjectForCorvaneID(id, [this](const VQSystemObject& object) { _doFireRelationshipFaultWithEKObject(object); });
        return;
    }
    // Off the main thread the default store is asked for only when there is one already.
    KRCalCalendarStore* store = KRCalCalendarStore::hasDefaultCalendarStore() || platform::dispatch::isMainThread()
                                    ? KRCalCalendarStore::defaultCalendarStore()
                                    : nullptr;
    if (!store || !id) {
        // The hook still runs, so overrides must cope with a null object and a null store.
        _doFireRelationshipFaultWithStore(store, nullptr);
        return;
    }
    auto resolve = [this, id](KRCalCalendarStore* in) {
        bool called = false;
        in->fetchObjectWithIDAndPerformBlock(id, [&](const ObjectPtr& object, KRCalCalendarStore* resolvedIn) {
            called = true;
            // The hook gets the store that the fetch hands to the block, which need not be the one
            // asked.
            _doFireRelationshipFaultWithStore(resolvedIn, object);
        });
        if (!called)
            _doFireRelationshipFaultWithStore(in, nullptr);
    };
    if (platform::dispatch::isMainThread()) {
        resolve(store);
        return;
    }
    // Off the main thread the default store's context is not ours: read inside a block on the
    // store's queue (run inline when this thread already runs one) and wait for it.
    bool ran = false;
    store->performBlockAndWait([&](KRCalCalendarStore* blockStore) {
        ran = true;
        resolve(blockStore);
    });
    // If the block was not run, the load ends as it does without a store.
    if (!ran)
        _doFireRelationshipFaultWithStore(nullptr, nullptr);
}
