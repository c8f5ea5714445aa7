#pragma once
// Managed objects: one stored row as a C++ object, owned (std::shared_ptr) by the registry of the
// context that made it and used on that context's thread only. Subclass per entity, give the
// class to the entity with EntityBuilder::factory<T>(), write typed accessors over valueForKey /
// setValue and override the hooks.
//
// Values travel as QVariant: strings QString, integers qint64 (Integer16/32 too), booleans bool,
// doubles double, dates TimeValue double (null = no date), binary QByteArray, transformables
// whatever they hold. In key-value access a to-one value is an ObjectRef variant
// (objectVariant / managedObjectFromVariant) and a to-many value a QVariantList of those.
#include "objectstore/Error.h"
#include "objectstore/Model.h"
#include "objectstore/ObjectID.h"
#include "objectstore/predicate/Predicate.h"
#include "platform/time/TimeValue.h"

#include <QSet>
#include <QUrl>
#include <QVariant>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace objectstore {

class ManagedObjectContext;
class ManagedObject;
struct FetchPeers;
using ObjectPtr = std::shared_ptr<ManagedObject>;
using ObjectList = std::vector<ObjectPtr>;

// Variant forms of an object for key-value access and predicates.
QVariant objectVariant(const ObjectPtr& object);
// The managed object a variant carries (ObjectRef of a managed object), else null.
ObjectPtr managedObjectFromVariant(const QVariant& value);
QVariantList objectVariantList(const ObjectList& objects);
ObjectList managedObjectsFromVariant(const QVariant& value); // QVariantList or one object

// committedValuesForKeys reports a stored null as this marker, so that "no value" and "key not
// asked for" differ.
QVariant nullMarker();
bool isNullMarker(const QVariant& value);

// awakeFromSnapshotEvents flags.
enum SnapshotEvent : unsigned {
    SnapshotEventUndoInsertion = 1 << 1,
    SnapshotEventUndoDeletion = 1 << 2,
    SnapshotEventUndoUpdate = 1 << 3,
    SnapshotEventRollback = 1 << 4,
    SnapshotEventRefresh = 1 << 5,
    SnapshotEventMergePolicy = 1 << 6,
};

// Observer of value changes: object, key, old value, new value.
using ValueObserver = std::function<void(ManagedObject&, const QString&, const QVariant&, const QVariant&)>;

namespace detail {
struct ObjectAccess;

// One bit per property of an object (what changed since the last save): inline up to 64
// properties, beyond that on the heap. Every object holds one, and a vector<bool> cost a heap
// block and 40 bytes each.
class PropertyBits {
public:
    PropertyBits() = default;
    explicit PropertyBits(size_t count);
    PropertyBits(const PropertyBits& other);
    PropertyBits(PropertyBits&& other) noexcept;
    PropertyBits& operator=(const PropertyBits& other);
    PropertyBits& operator=(PropertyBits&& other) noexcept;
    ~PropertyBits() { release(); }

    class Ref {
    public:
        Ref& operator=(bool on)
        {
            *m_word = on ? (*m_word | m_bit) : (*m_word & ~m_bit);
            return *this;
        }
        operator bool() const { return *m_word & m_bit; }

    private:
        friend class PropertyBits;
        Ref(uint64_t* word, uint64_t bit) : m_word(word), m_bit(bit) {}
        uint64_t* m_word;
        uint64_t m_bit;
    };

    size_t size() const { return m_size; }
    bool operator[](size_t i) const { return words()[i / 64] & (uint64_t(1) << (i % 64)); }
    Ref operator[](size_t i) { return Ref(&words()[i / 64], uint64_t(1) << (i % 64)); }
    void clearAll();

private:
    bool inlineBits() const { return m_size <= 64; }
    const uint64_t* words() const { return inlineBits() ? &m_inline : m_heap; }
    uint64_t* words() { return inlineBits() ? &m_inline : m_heap; }
    size_t wordCount() const { return (m_size + 63) / 64; }
    void release();

    union {
        uint64_t m_inline = 0;
        uint64_t* m_heap;
    };
    uint32_t m_size = 0;
};
// A vector behind one pointer, made with its first element: every object holds one and few
// use it (an object's kept old values, only while a read or saved object has unsaved changes).
template <class T> class RareVector {
public:
    RareVector() = default;
    RareVector(const RareVector& other) { *this = other; }
    RareVector(RareVector&&) noexcept = default;
    RareVector& operator=(const RareVector& other)
    {
        if (this != &other)
            m_items = other.empty() ? nullptr : std::make_unique<std::vector<T>>(*other.m_items);
        return *this;
    }
    RareVector& operator=(RareVector&&) noexcept = default;
    bool empty() const { return !m_items || m_items->empty(); }
    T* begin() { return m_items ? m_items->data() : nullptr; }
    T* end() { return m_items ? m_items->data() + m_items->size() : nullptr; }
    const T* begin() const { return m_items ? m_items->data() : nullptr; }
    const T* end() const { return m_items ? m_items->data() + m_items->size() : nullptr; }
    template <class... Args> T& emplace_back(Args&&... args)
    {
        if (!m_items)
            m_items = std::make_unique<std::vector<T>>();
        return m_items->emplace_back(std::forward<Args>(args)...);
    }
    void clear() { m_items.reset(); }

private:
    std::unique_ptr<std::vector<T>> m_items;
};
} // namespace detail

class ManagedObject : public KeyValueCoding, public std::enable_shared_from_this<ManagedObject> {
public:
    ManagedObject();
    ~ManagedObject() override;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    // ---- Identity ----
    ObjectID objectID() const;
    const EntityDescription& entity() const { return *m_entity; }
    QString entityName() const;
    // The owning context; null once the object left it (reset, context gone, deletion saved).
    ManagedObjectContext* managedObjectContext() const { return m_context; }
    // The object's URI; a class may override it (the default is objectID().uriRepresentation()).
    virtual QUrl uriRepresentation() const;
    // Same stored object (equal IDs), whatever the context.
    bool isObjectIDEqualTo(const ManagedObject* other) const;

    // ---- State ----
    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    bool isFault() const { return m_fault; }
    bool hasChanges() const; // inserted, updated or deleted
    bool hasPersistentChangedValues() const;
    // Keys changed since the last save with their current values (to-one: object variant,
    // to-many: list variant).
    QVariantMap changedValues() const;
    // The keys of changedValues(), without reading any list.
    QStringList changedKeys() const;
    // Whether `key` is among changedKeys(), without building the list.
    bool isChangedKey(const QString& key) const;
    // The values of the last saved state; a stored null is nullMarker(). Empty keys = all.
    QVariantMap committedValuesForKeys(const QStringList& keys = {}) const;

    // ---- Key-value access (change tracked, hooks and observers run) ----
    QVariant valueForKey(const QString& key) const override;
    QVariant valueForKeyPath(const QString& keyPath) const override;
    void setValue(const QVariant& value, const QString& key);
    void setValueForKeyPath(const QVariant& value, const QString& keyPath);
    // valueForKey of an attribute by its description, for hot paths that look the attribute up
    // once (EntityDescription::attribute) instead of by name on every read. `a` must be declared
    // by this object's entity or one it inherits from (an inherited attribute has one
    // description); the reference lives until the object's next change or refault.
    const QVariant& valueForAttribute(const AttributeDescription* a) const;
    // Without change tracking, hooks or inverse upkeep; the value is still coerced to the kind.
    QVariant primitiveValueForKey(const QString& key) const;
    void setPrimitiveValue(const QVariant& value, const QString& key);
    // Several values at once; keys not in the entity are ignored.
    void setValuesForKeys(const QVariantMap& values);
    // The stored attributes of `source` that this entity has too, set as setValue would one by
    // one (tracked, hooks and observers run); transients and `skipKeys` are left. Attributes
    // inherited from the source's entity are found by description, not by name.
    void copyAttributeValues(const ManagedObject& source, const QSet<QString>& skipKeys = {});
    QVariantMap dictionaryWithValuesForKeys(const QStringList& keys) const;

    // Typed attribute helpers.
    QString stringForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    // platform::noDateTime when there is no date.
    platform::TimeValue dateForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    // platform::noDateTime stores no date.
    void setDate(platform::TimeValue value, const QString& key);

    // To-one.
    ObjectPtr objectForKey(const QString& key) const;
    template <class T> std::shared_ptr<T> objectForKey(const QString& key) const
    {
        return std::dynamic_pointer_cast<T>(objectForKey(key));
    }
    // The target's ID without filling anything (null when empty).
    ObjectID objectIDForKey(const QString& key) const;
    // objectIDForKey by the to-one's description, for hot paths that look it up once
    // (EntityDescription::relationship); `r` must be a to-one of this object's entity or above.
    ObjectID objectIDForRelationship(const RelationshipDescription* r) const;
    void setObject(const ObjectPtr& value, const QString& key);

    // To-many (ordered ones in order; unordered in a stable order). Mutators keep the inverse.
    ObjectList objectsForKey(const QString& key) const;
    template <class T> std::vector<std::shared_ptr<T>> objectsForKey(const QString& key) const
    {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : objectsForKey(key))
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }
    int countForKey(const QString& key) const;
    bool containsObject(const ObjectPtr& value, const QString& key) const;
    void addObject(const ObjectPtr& value, const QString& key);
    void addObjects(const ObjectList& values, const QString& key);
    void removeObject(const ObjectPtr& value, const QString& key);
    void removeObjects(const ObjectList& values, const QString& key);
    void setObjects(const ObjectList& values, const QString& key);
    // Ordered to-many: insert at an index (moves the object when it is already a member).
    void insertObject(const ObjectPtr& value, int index, const QString& key);
    void removeObjectAt(int index, const QString& key);

    // ---- Observation ----
    // Calls `observer` after each tracked change of `key` (empty key = every key). Returns a
    // token for removeObserver.
    int addObserver(const QString& key, ValueObserver observer);
    void removeObserver(int token);

    // ---- KeyValueCoding for predicates ----
    bool isSameObject(const KeyValueCoding& other) const override;
    bool matchesValue(const QVariant& value) const override;

protected:
    // ---- Lifecycle hooks ----
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    virtual void awakeFromSnapshotEvents(unsigned flags) { (void)flags; }
    // The value of a transient attribute that holds none yet, made on its first read (or before
    // a write, so that a change is judged against it) and kept. Lets a class derive transients
    // from stored values when they are used instead of in awakeFromFetch for every fetched row.
    // Null by default; must not read the same key.
    virtual QVariant derivedTransientValue(const QString& key) const { (void)key; return {}; }
    // Before every save of a changed, inserted or deleted object. May change this or other
    // objects and insert new ones; the save repeats the pass until nothing new appears.
    virtual void willSave() {}
    virtual void didSave() {}
    virtual void prepareForDeletion() {}
    virtual void willTurnIntoFault() {}
    virtual void didTurnIntoFault() {}
    // After a tracked change (setValue, to-many mutators, dependent keys).
    virtual void didChangeValueForKey(const QString& key, const QVariant& oldValue, const QVariant& newValue)
    {
        (void)key; (void)oldValue; (void)newValue;
    }
    // Save validation; return false with an error to refuse the save.
    virtual bool validateForInsert(Error* error) { (void)error; return true; }
    virtual bool validateForUpdate(Error* error) { (void)error; return true; }
    virtual bool validateForDelete(Error* error) { (void)error; return true; }

private:
    friend class ManagedObjectContext;
    friend struct detail::ObjectAccess;

    // Relationship state, one slot per relationship of each kind (RelationshipDescription::slot()),
    // so that objects of entities with many attributes and few relationships stay small.
    struct ToOneSlot {
        ObjectID id;       // the target's ID from the row, until it is resolved (then null)
        ObjectPtr object;  // when resolved
        bool resolved() const { return id.isNull(); }
        bool empty() const { return id.isNull() && !object; }
    };
    // The to-one slots an object holds, in slot order, and which they are (a bit per slot): a
    // row's every one, a new object's only those set, as most of an inserted object's to-ones
    // stay empty (an import makes thousands). A slot not held reads as empty.
    class ToOneSlots {
    public:
        ToOneSlots() = default;
        ToOneSlots(const ToOneSlots& other) { *this = other; }
        ToOneSlots(ToOneSlots&& other) noexcept { *this = std::move(other); }
        ToOneSlots& operator=(const ToOneSlots& other);
        ToOneSlots& operator=(ToOneSlots&& other) noexcept;
        // Every one of `count` slots held, empty (a row's).
        void holdAll(size_t count);
        void clear();
        const ToOneSlot& operator[](size_t slot) const;
        ToOneSlot* find(size_t slot) { return (m_held >> slot & 1) ? &m_slots[placeOf(slot)] : nullptr; }
        // Holds the slot first unless it isn't held and `value` is empty.
        void set(size_t slot, ToOneSlot value);
        ToOneSlot* begin() { return m_slots.get(); }
        ToOneSlot* end() { return m_slots.get() + count(); }

    private:
        size_t count() const { return static_cast<size_t>(std::popcount(m_held)); }
        size_t placeOf(size_t slot) const { return static_cast<size_t>(std::popcount(m_held & ((uint64_t(1) << slot) - 1))); }
        std::unique_ptr<ToOneSlot[]> m_slots;
        uint64_t m_held = 0;
    };
    struct ToManySlot {
        ToManySlot() = default;
        ToManySlot(const ToManySlot& other) { *this = other; }
        ToManySlot(ToManySlot&&) noexcept = default;
        ToManySlot& operator=(const ToManySlot& other);
        ToManySlot& operator=(ToManySlot&&) noexcept = default;

        ObjectList objects;
        // The committed list is `committed` when copied, else the first `committedCount` members
        // of `objects`: appending keeps it without a copy, so a list that grows by thousands
        // between saves is never copied whole.
        const ObjectList& committed() const { return m_extra ? m_extra->committed : noMembers(); }
        ObjectList& committedToWrite() { return extra().committed; }
        // While not loaded: members whose to-one was pointed here since the last save, in order.
        // Loading appends those still pointing here, so linking never has to read the list.
        const ObjectList& added() const { return m_extra ? m_extra->added : noMembers(); }
        ObjectList& addedToWrite() { return extra().added; }
        unsigned epoch = 0; // the context's link epoch when the list was read or made
        uint32_t committedCount : 29 = 0;
        uint32_t loaded : 1 = 0;
        uint32_t committedKnown : 1 = 0; // the list as last read or saved is known (committedMembers)
        uint32_t committedCopied : 1 = 0;

    private:
        // Out of line: most slots (every list an import fills) never need either.
        struct Extra {
            ObjectList committed;
            ObjectList added;
        };
        Extra& extra()
        {
            if (!m_extra)
                m_extra = std::make_unique<Extra>();
            return *m_extra;
        }
        static const ObjectList& noMembers();
        std::unique_ptr<Extra> m_extra;
    };
    // The to-many slots made, in slot order, behind one pointer: the first entry is a bit per
    // slot made, the others the slots. An entity has up to ten lists and an object uses few.
    class ToManySlots {
    public:
        ToManySlots() = default;
        ToManySlots(const ToManySlots&) = delete;
        ToManySlots& operator=(const ToManySlots&) = delete;
        ~ToManySlots() { clear(); }
        explicit operator bool() const { return m_table != nullptr; }
        ToManySlot* find(size_t slot) const
        {
            return m_table && (m_table[0].held >> slot & 1) ? m_table[1 + placeOf(slot)].slot : nullptr;
        }
        ToManySlot& make(size_t slot, ToManySlot value);
        void clear();
        template <class F> void forEach(F f) const
        {
            for (size_t i = 0; m_table && i < count(); ++i)
                f(*m_table[1 + i].slot);
        }

    private:
        union Entry {
            uint64_t held;
            ToManySlot* slot;
        };
        size_t count() const { return static_cast<size_t>(std::popcount(m_table[0].held)); }
        size_t placeOf(size_t slot) const { return static_cast<size_t>(std::popcount(m_table[0].held & ((uint64_t(1) << slot) - 1))); }
        std::unique_ptr<Entry[]> m_table;
    };
    struct Observer {
        int token;
        QString key;
        ValueObserver fn;
    };

    // Internal helpers (ManagedObject.cpp).
    const ToOneSlot& toOneSlot(int index) const; // by property index
    void setToOneSlot(int index, ToOneSlot value);
    // A to-many's slot, made on its first use (see m_toMany).
    ToManySlot& toManySlot(int index) const;
    // The slot when it was made, else null: a list not read and nothing added to it (loaded and
    // empty for an object out of its context or with m_listsEmpty).
    ToManySlot* toManySlotIfMade(int index) const;
    // The state of a slot not made yet.
    ToManySlot unmadeToManySlot() const;
    // Every to-many slot's state, those not made as toManySlot would make them.
    std::vector<ToManySlot> copyOfToManySlots() const;
    bool toManyLoaded(int index) const;
    // The context's link epoch (0 without a context), and a bump of it.
    unsigned linkEpoch() const;
    void toOnesChangedWithoutInverses();
    // The committed value of a property (null until the object was read or saved); a to-one's
    // is its target's ObjectID.
    QVariant committedValue(int index) const;
    ObjectID committedID(int index) const; // of a to-one
    void setCommitted(int index, const QVariant& value);
    // The value of the attribute at property index `index`, and by its slot (m_values, or the
    // attribute's default where an object keeping only its set values holds none).
    const QVariant& valueAt(int index) const;
    const QVariant& valueInSlot(size_t slot) const;
    // Writable attribute value without keeping the committed one (made where none is held).
    QVariant& valueSlot(int index);
    QVariant& valueSlotAt(size_t slot);
    // Writable attribute value; keeps the committed value first (see m_committedValues).
    QVariant& valueToWrite(int index);
    // Storage of a new instance made by insertNewObject: only the values set are held (see
    // m_valueHeld), and the to-ones set (m_toOne).
    void keepOnlySetValues();
    // Every attribute's value by slot, defaults included.
    std::vector<QVariant> allValues() const;
    // The committed state becomes the current one (after a read or a save).
    void commitValues();
    // The list as last read or saved (committedKnown), and the copy taken before a change that
    // is not an append.
    static const ObjectPtr* committedBegin(const ToManySlot& slot);
    static const ObjectPtr* committedEnd(const ToManySlot& slot);
    static ObjectList committedMembers(const ToManySlot& slot);
    static void keepCommittedMembers(ToManySlot& slot);
    static void commitMembers(ToManySlot& slot);
    // Whether a property counts among changedKeys().
    bool changedProperty(const PropertyDescription* p) const;
    void fire() const;
    const PropertyDescription* propertyOrWarn(const QString& key) const;
    const RelationshipDescription* relationshipOrWarn(const QString& key, bool toMany) const;
    // An attribute's value, a transient without a value derived first.
    const QVariant& attributeValue(const PropertyDescription* p) const;
    // setValue of an attribute of this entity.
    void setAttributeValue(const AttributeDescription* a, const QVariant& value);
    ObjectPtr oneTarget(int index) const;
    // The list to read (a list known empty may be a shared empty one) and to change.
    ObjectList& manyList(int index) const;
    ObjectList& writableList(int index);
    void track(int index);
    void notify(const QString& key, const QVariant& oldValue, const QVariant& newValue);
    std::vector<std::pair<QString, QVariant>> dependentsBefore(const QString& key) const;
    void notifyDependents(const std::vector<std::pair<QString, QVariant>>& before);
    bool sameContext(const ObjectPtr& other) const;
    void linkOne(const RelationshipDescription* r, const ObjectPtr& target, bool tracked);
    void unlinkInverse(const RelationshipDescription* r, ManagedObject* target);
    void linkInverse(const RelationshipDescription* r, const ObjectPtr& target);
    bool manyAdd(const RelationshipDescription* r, const ObjectPtr& value, int at);
    bool manyRemove(const RelationshipDescription* r, const ObjectPtr& value);
    void resetStorage();

    const EntityDescription* m_entity = nullptr;
    ManagedObjectContext* m_context = nullptr;
    ObjectID m_id;
    ObjectID m_newID;              // the permanent ID a running save gives an inserted object
    bool m_fault = false;
    bool m_gone = false;           // row vanished (fault can't be filled)
    // A to-many slot not made is a loaded, empty list whose saved state is known (empty): an
    // inserted object's. Kept through its saves until a refresh or rollback forgets its lists.
    bool m_listsEmpty = false;
    bool m_hasCommitted = false;   // read or saved at least once
    int m_saveGeneration = -1;     // the save whose willSave pass saw the object
    // Attribute values by AttributeDescription::slot(): relationships take no value slot. An
    // inserted object keeps only the values set (and its transients, so that deriving one on a
    // read never moves the others), in slot order: m_valueHeld then has a bit for each slot
    // held (kSparseValues marks the mode), a slot's place being the number of held slots below
    // it; a slot not held reads as the attribute's default. Most of a new object's attributes
    // keep their defaults, and an import makes thousands of objects. Zero for an object holding
    // its whole row by slot (a fetched one).
    std::vector<QVariant> m_values;
    uint64_t m_valueHeld = 0;
    static constexpr uint64_t kSparseValues = uint64_t(1) << 63;
    static constexpr int kMostSparseSlots = 63; // entities with more attributes hold them all
    size_t valuePlace(size_t slot) const
    {
        return static_cast<size_t>(std::popcount(m_valueHeld & ((uint64_t(1) << slot) - 1)));
    }
    // Committed attribute values: an attribute not listed here has its current value as the
    // committed one. Writers keep the old value first (valueToWrite), so reading a row copies
    // no value and only changed attributes cost a second copy.
    detail::RareVector<std::pair<int, QVariant>> m_committedValues;
    std::vector<ObjectID> m_committedOne; // to-one targets as last saved/read, by slot()
    ToOneSlots m_toOne;                   // by RelationshipDescription::slot()
    // By RelationshipDescription::slot(); each made on its list's first use, none held until
    // then: most fetched objects pass through a window without touching a list, and an inserted
    // object (thousands in an import) uses few of its lists.
    ToManySlots m_toMany;
    detail::PropertyBits m_changed;      // keys changed since the last save
    unsigned m_flags = 0;                // context bookkeeping
    qint64 m_opt = 0;                    // row version read
    double m_readTime = 0;               // when the values were read (staleness)
    struct Observers {
        std::vector<Observer> list;
        int nextToken = 1;
    };
    std::unique_ptr<Observers> m_observers; // made by the first addObserver: few objects have any
    // The objects the last fetch that read this one read with it (ContextImpl.h: FetchPeers).
    std::shared_ptr<FetchPeers> m_peers;
};

} // namespace objectstore
