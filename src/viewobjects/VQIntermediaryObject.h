#pragma once
// View objects: value copies of stored items (and of system calendar items) that views, menus,
// editors and fetches hold instead of managed objects. A copy carries the CorvaneID of its item,
// is filled once when built and never writes back.
//
// Building: a view class T is built through the static operations below (make<T> runs the
// hooks in the order the copy roads need); a null object gives null, an object of the wrong
// class an empty copy (no identity, nothing to load) and the log line.
//
// Relationships (the copies of related objects) load on the first read of any relationship
// getter, all at once and once only: on the main thread through the default store, elsewhere
// inside the default store's performBlockAndWait (inline when already on its queue), or at build
// time with prefetching. m_faultMutex serialises the first load, so two threads reading at once
// load once (the second waits, also on the main thread); after the load the relationship members
// are only read. An off-main read waits for the store's background queue: code holding up that
// queue must not read an unloaded relationship.
//
// Thread rules: build on any thread; then read on any thread. The base's five values are atomic
// each (m_idMutex guards corvaneID and externalIdentifier); the subclasses' own values are plain:
// filled by the building thread, then read. Setters exist for editors; they are not for use
// while other threads read.
#include "objectstore/Forward.h"
#include "store/CorvaneID.h"


#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

class KRCalCalendarStore;

// Equality by CorvaneID for handles of view objects; two handles without identity are never
// equal (unless they are the same object).
bool VQObjectsEqual(const class VQIntermediaryObject* a, const class VQIntermediaryObject* b);
size_t VQObjectHash(const class VQIntermediaryObject* object);

// A shared handle to a view object that compares and hashes by the object's CorvaneID, so that
// QSet, QHash and std::unordered_set of copies hold one entry per item.
template <class T> class VQPtr : public std::shared_ptr<T> {
public:
    VQPtr() = default;
    VQPtr(std::nullptr_t) {}
    VQPtr(std::shared_ptr<T> p) : std::shared_ptr<T>(std::move(p)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    VQPtr(const VQPtr<U>& other) : std::shared_ptr<T>(other)
    {
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    VQPtr(const std::shared_ptr<U>& other) : std::shared_ptr<T>(other)
    {
    }
};

template <class A, class B> bool operator==(const VQPtr<A>& a, const VQPtr<B>& b)
{
    return VQObjectsEqual(a.get(), b.get());
}
template <class T> size_t qHash(const VQPtr<T>& p, size_t seed = 0)
{
    return VQObjectHash(p.get()) ^ seed;
}
template <class T> struct std::hash<VQPtr<T>> {
    size_t operator()(const VQPtr<T>& p) const { return VQObjectHash(p.get()); }
};

// System objects a copy can be built from (values handed over by the system calendar bridge).
struct KRSystemEvent;
struct KRSystemReminder;
struct KRSystemCalendar;
struct EKRecurrenceRule;
struct KRSystemAlarm;
struct KRSystemParticipant;
using VQSystemObject = std::variant<std::monostate, const KRSystemEvent*, const KRSystemReminder*, const KRSystemCalendar*,
                                    const EKRecurrenceRule*, const KRSystemAlarm*, const KRSystemParticipant*>;

class VQIntermediaryObject : public std::enable_shared_from_this<VQIntermediaryObject> {
public:
    virtual ~VQIntermediaryObject();

    // ---- identity ----
    CorvaneIDPtr corvaneID() const;
    void setCorvaneID(const CorvaneIDPtr& id);
    QString externalIdentifier() const;
    void setExternalIdentifier(const QString& identifier);
    bool isEventKitObject() const { return m_isEventKitObject.load(); }
    void setIsEventKitObject(bool on) { m_isEventKitObject.store(on); }
    bool wasInitializedDirectlyFromEKObject() const { return m_wasInitializedDirectlyFromEKObject.load(); }
    bool relationshipsAreFaulted() const { return m_relationshipsAreFaulted.load(std::memory_order_acquire); }

    // The view class's name ("VQEvent") for log lines.
    virtual QString className() const = 0;
    // Whether a stored object is of the class this view class copies (subclasses included); the
    // name of that class for log lines. The base copies no class.
    virtual bool acceptsManagedObject(const objectstore::ManagedObject& object) const;
    virtual QString CoreDataClass() const { return {}; }
    // Whether a system object is of the kind this view class copies.
    virtual bool acceptsSystemObject(const VQSystemObject& object) const;

    // Equal: both are view objects with equal CorvaneIDs.
    bool isEqual(const VQIntermediaryObject& other) const;
    size_t hash() const;

    // Loads every relationship the first time; every relationship getter calls it.
    void _fireRelationshipFaultIfNecessary() const;

    // ---- building ----
    // A copy of a stored object; null for none. With prefetching the related copies are made at
    // once, through the store registered for the object's context.
    template <class T> static std::shared_ptr<T> initWithManagedObject(const objectstore::ObjectPtr& object, bool preFetch = false)
    {
        if (!object)
            return nullptr;
        auto copy = std::make_shared<T>();
        copy->buildFromManagedObject(object, preFetch, "initWithManagedObject:preFetchRelationships:");
        return copy;
    }
    // A copy of what the default store resolves for the identifier, on the calling thread. An
    // identifier it can't resolve leaves a copy holding only that identifier.
    template <class T> static std::shared_ptr<T> initWithCorvaneID(const CorvaneIDPtr& id)
    {
        auto copy = std::make_shared<T>();
        copy->buildFromCorvaneID(id);
        return copy;
    }
    template <class T> static std::shared_ptr<T> ObjectWithCorvaneID(const CorvaneIDPtr& id)
    {
        return id ? initWithCorvaneID<T>(id) : nullptr;
    }
    // A copy of a system object.
    template <class T> static std::shared_ptr<T> initWithEKObject(const VQSystemObject& object)
    {
        auto copy = std::make_shared<T>();
        copy->buildFromSystemObject(object);
        return copy;
    }

protected:
    VQIntermediaryObject() = default;

    // Hooks (see each view class for what it copies). The relationship hooks build the related
    // copies and end by running the inherited hook, so the base clears the faulted state last.
    virtual void _commonInit();
    virtual void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object);
    virtual void _initializeWithPropertiesFromEKObject(const VQSystemObject& object);
    virtual void _doFireRelationshipFaultWithStore(KRCalCalendarStore* store, const objectstore::ObjectPtr& object);
    virtual void _doFireRelationshipFaultWithEKObject(const VQSystemObject& object);

    // The copy's external identifier as a business-logic object reads it: it holds the copy
    // weakly, so the copy that owns the logic is not kept alive by it.
    std::function<QString()> externalIdentifierSource() const;
    void setWasInitializedDirectlyFromEKObject(bool on) { m_wasInitializedDirectlyFromEKObject.store(on); }
    void setRelationshipsAreFaulted(bool on) { m_relationshipsAreFaulted.store(on, std::memory_order_release); }
    // The wrong-class log line.
    void logWrongObjectType(const QString& objectClass, const char* initializer) const;

public:
    // The copy roads, in the order the hooks run; used by the static builders and by view
    // classes that build related copies.
    void buildFromManagedObject(const objectstore::ObjectPtr& object, bool preFetch, const char* initializer);
    void buildFromCorvaneID(const CorvaneIDPtr& id);
    void buildFromSystemObject(const VQSystemObject& object);

private:
    void loadRelationships();

    mutable std::mutex m_idMutex;
    CorvaneIDPtr m_corvaneID;     // guarded by m_idMutex
    QString m_externalIdentifier; // guarded by m_idMutex
    std::atomic<bool> m_isEventKitObject{false};
    std::atomic<bool> m_wasInitializedDirectlyFromEKObject{false};
    std::atomic<bool> m_relationshipsAreFaulted{false};
    mutable std::mutex m_faultMutex; // one first load at a time
};

// Counts relationship loads, for tests and benchmarks that check a copy loads once.
namespace vqobjects {
quint64 relationshipLoadCount();
} // namespace vqobjects
