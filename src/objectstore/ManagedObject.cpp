/*
 * Implements the objects of an object graph: attribute values, to-one and to-many relationships,
 * access by key and change notification. Accessors look the key up in the entity, fire the fault,
 * then work by property index. Tracked relationship setters go through linkOne, manyAdd and
 * manyRemove, which also update the inverse side, mark the change with track and call notify.
 * To-one slots may hold just an id until oneTarget resolves it, and lists are made and loaded on
 * first use by manyList. Committed values are kept beside the current ones so that the two can be
 * compared. The context's linkEpoch counter, shared by its objects, tells when a loaded list may
 * be relied on as exact.
 */
#include "objectstore/ManagedObject.h"

#include "objectstore/ContextImpl.h"

#include <QDebug>

#include <algorithm>

namespace objectstore {

namespace {
// An empty type whose metatype alone carries the meaning: a QVariant holding it is valid, so it
// can be told from an absent value. The equality makes two such variants compare equal.
struct NullMarker {
    bool operator==(const NullMarker&) const { return true; }
};

// Whether `value` reads exactly as `def` does, to every reader.
bool sameAsDefault(const QVariant& value, const QVariant& def)
{
    // An invalid variant matches only another invalid one; this comes first because the checks
    // below need a real type on both sides.
    if (!value.isValid() || !def.isValid())
        return value.isValid() == def.isValid();
    // The types are compared before the values because QVariant's own comparison converts between
    // numbers: int 1 and double 1.0 would count as equal.
    if (value.metaType() != def.metaType() || value != def)
        return false;
    // Equal but told apart by readers: a null string or byte array against an empty one.
    if (value.metaType() == QMetaType::fromType<QString>())
        return qvariant_cast<QString>(value).isNull() == qvariant_cast<QString>(def).isNull();
    if (value.metaType() == QMetaType::fromType<QByteArray>())
        return qvariant_cast<QByteArray>(value).isNull() == qvariant_cast<QByteArray>(def).isNull();
    return true;
}

} // namespace

// Stands for a null in maps where the key must stay present, as in committedValuesForKeys.
QVariant nullMarker()
{
    return QVariant::fromValue(NullMarker{});
}

// Only the type is checked, since one marker holds nothing that could differ from another.
bool isNullMarker(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<NullMarker>();
}

// An empty pointer becomes an invalid variant, so a null to-one reads as no value instead of as a
// reference to nothing.
QVariant objectVariant(const ObjectPtr& object)
{
    if (!object)
        return {};
    return objectstore::objectVariant(ObjectRef(std::static_pointer_cast<const KeyValueCoding>(object)));
}

// The variant yields a plain pointer. Locking the object's own weak pointer joins its existing
// ownership, where a new shared pointer built from the plain one would delete the object a second
// time. A variant without a managed object gives null, as does an object that no shared pointer
// owns any longer.
ObjectPtr managedObjectFromVariant(const QVariant& value)
{
    const KeyValueCoding* k = objectFromVariant(value);
    auto* mo = dynamic_cast<const ManagedObject*>(k);
    return mo ? const_cast<ManagedObject*>(mo)->weak_from_this().lock() : nullptr;
}

// Order and length are kept: a null pointer becomes an invalid entry instead of being dropped.
QVariantList objectVariantList(const ObjectList& objects)
{
    QVariantList out;
    out.reserve(static_cast<qsizetype>(objects.size()));
    for (const auto& o : objects)
        out << objectVariant(o);
    return out;
}

// Takes a list or a single object. Entries that hold no managed object are left out, so the result
// can be shorter than the input, and an invalid variant gives an empty list; that is how setValue
// with no value empties a to-many.
ObjectList managedObjectsFromVariant(const QVariant& value)
{
    ObjectList out;
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& v : value.toList())
            if (auto o = managedObjectFromVariant(v))
                out.push_back(std::move(o));
    } else if (auto o = managedObjectFromVariant(value)) {
        out.push_back(std::move(o));
    }
    return out;
}

// Equality without conversion between types; two invalid variants are equal. A null and an empty
// QString of the same type count as equal here, unlike in sameAsDefault.
bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    if (a.metaType() != b.metaType())
        return false;
    return a == b;
}

ManagedObject::ManagedObject() = default;

ManagedObject::~ManagedObject() = default;

// ---- Internal helpers ------------------------------------------------------------------------

void ManagedObject::fire() const
{
    // Callers run this before touching values or slots, since a fault's storage doesn't hold its
    // real contents yet.
    if (!m_fault)
        return;
    // Filling loads state the object stands for already, hence the cast in a const method. A fault
    // without a context, or one marked gone, has nowhere to read from and throws with its id.
    if (m_context && !m_gone) {
        m_context->impl()->fillFault(const_cast<ManagedObject*>(this));
        return;
    }
    throw ObjectInaccessibleException(m_id.uriString());
}

const PropertyDescription* ManagedObject::propertyOrWarn(const QString& key) const
{
    // The entity may be null, in which case no key is known; callers treat a null result as
    // nothing to do.
    const PropertyDescription* p = m_entity ? m_entity->property(key) : nullptr;
    if (!p)
        qDebug().noquote() << "objectstore: entity" << entityName() << "has no key" << key;
    return p;
}

const RelationshipDescription* ManagedObject::relationshipOrWarn(const QString& key, bool toMany) const
{
    const RelationshipDescription* r = m_entity ? m_entity->relationship(key) : nullptr;
    // A relationship of the wrong kind is refused like an unknown one, so callers may use the
    // result's slot without checking isToMany again. To-ones and to-manys are numbered separately,
    // and a slot of one kind would index the wrong storage.
    if (!r || r->isToMany() != toMany) {
        qWarning().noquote() << "objectstore: entity" << entityName() << "has no" << (toMany ? "to-many" : "to-one")
                             << "relationship" << key;
        return nullptr;
    }
    return r;
}

const ManagedObject::ToOneSlot& ManagedObject::toOneSlot(int index) const
{
    // The cast is unchecked: index must be that of a to-one relationship. The reference lasts only
    // until another to-one is set, which may replace the array.
    return m_toOne[static_cast<const RelationshipDescription*>(m_entity->properties()[index])->slot()];
}

void ManagedObject::setToOneSlot(int index, ToOneSlot value)
{
    m_toOne.set(static_cast<const RelationshipDescription*>(m_entity->properties()[index])->slot(), std::move(value));
}

detail::PropertyBits::PropertyBits(size_t count) : m_size(static_cast<uint32_t>(count))
{
    // Few properties fit in the object itself; more need an array of words. The empty parentheses
    // zero the new words, so no property starts out as changed.
    if (!inlineBits())
        m_heap = new uint64_t[wordCount()]();
}

// Assignment begins with release, so this relies on the members having their starting values
// before the body runs.
detail::PropertyBits::PropertyBits(const PropertyBits& other) { *this = other; }

detail::PropertyBits::PropertyBits(PropertyBits&& other) noexcept { *this = std::move(other); }

detail::PropertyBits& detail::PropertyBits::operator=(const PropertyBits& other)
{
    // Without this check release would free the words that are about to be copied.
    if (this == &other)
        return *this;
    release();
    m_size = other.m_size;
    // copy_n returns the end of what it wrote, so subtracting wordCount gives the start of the new
    // array.
    if (inlineBits())
        m_inline = other.m_inline;
    else
        m_heap = std::copy_n(other.m_heap, wordCount(), new uint64_t[wordCount()]) - wordCount();
    return *this;
}

detail::PropertyBits& detail::PropertyBits::operator=(PropertyBits&& other) noexcept
{
    if (this == &other)
        return *this;
    release();
    // The source is left with size 0 and a zeroed word, so the heap words have one owner again.
    m_size = std::exchange(other.m_size, 0);
    m_inline = std::exchange(other.m_inline, 0); // the heap pointer too
    return *this;
}

void detail::PropertyBits::clearAll() { std::fill_n(words(), wordCount(), 0); }

void detail::PropertyBits::release()
{
    // Asked while m_size still describes the storage; resetting the size first would lose track of
    // whether there are heap words to free.
    if (!inlineBits())
        delete[] m_heap;
    m_size = 0;
    m_inline = 0;
}

ManagedObject::ToOneSlots& ManagedObject::ToOneSlots::operator=(const ToOneSlots& other)
{
    if (this == &other)
        return *this;
    // The mask is copied first because count() comes from it. The array is packed, with an element
    // for each held slot only, so n is the number of held slots and not of to-one relationships.
    m_held = other.m_held;
    const size_t n = count();
    m_slots = n ? std::make_unique<ToOneSlot[]>(n) : nullptr;
    std::copy_n(other.m_slots.get(), n, m_slots.get());
    return *this;
}

ManagedObject::ToOneSlots& ManagedObject::ToOneSlots::operator=(ToOneSlots&& other) noexcept
{
    m_slots = std::move(other.m_slots);
    // The source's mask is zeroed along with its array; otherwise it would claim slots it has no
    // elements for.
    m_held = std::exchange(other.m_held, 0);
    return *this;
}

void ManagedObject::ToOneSlots::holdAll(size_t count)
{
    Q_ASSERT(count <= 64);
    // Sets the lowest count bits: for 3 slots, (1 << 3) - 1 = 7, binary 111. A count of 64 has its
    // own case because shifting a 64-bit value by 64 is undefined.
    m_held = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    m_slots = count ? std::make_unique<ToOneSlot[]>(count) : nullptr;
}

void ManagedObject::ToOneSlots::clear()
{
    m_slots.reset();
    m_held = 0;
}

const ManagedObject::ToOneSlot& ManagedObject::ToOneSlots::operator[](size_t slot) const
{
    static const ToOneSlot none;
    // A slot that isn't held reads as one shared empty slot, so reading never allocates.
    return (m_held >> slot & 1) ? m_slots[placeOf(slot)] : none;
}

void ManagedObject::ToOneSlots::set(size_t slot, ToOneSlot value)
{
    Q_ASSERT(slot < 64);
    if (ToOneSlot* held = find(slot)) {
        *held = std::move(value);
        return;
    }
    // An unheld slot reads as empty already, so storing an empty value would only take room.
    if (value.empty())
        return;
    // Set one at a time: a new object sets one to three of its to-ones.
    const size_t n = count();
    const size_t at = placeOf(slot);
    auto grown = std::make_unique<ToOneSlot[]>(n + 1);
    // Keeps the packed array in slot order. With slots 1 and 4 held, setting slot 3 gives at = 1:
    // slot 1 stays in place 0, the new value goes to place 1, slot 4 moves to place 2, and the
    // mask goes from 10010 to 11010. The mask is updated last because count and placeOf had to see
    // the old one.
    std::move(m_slots.get(), m_slots.get() + at, grown.get());
    grown[at] = std::move(value);
    std::move(m_slots.get() + at, m_slots.get() + n, grown.get() + at + 1);
    m_slots = std::move(grown);
    m_held |= uint64_t(1) << slot;
}

ManagedObject::ToManySlot& ManagedObject::ToManySlot::operator=(const ToManySlot& other)
{
    if (this == &other)
        return *this;
    objects = other.objects;
    // The extra part is owned by a unique pointer, so it is copied in depth; the member objects
    // themselves stay shared between both lists.
    m_extra = other.m_extra ? std::make_unique<Extra>(*other.m_extra) : nullptr;
    epoch = other.epoch;
    committedCount = other.committedCount;
    loaded = other.loaded;
    committedKnown = other.committedKnown;
    committedCopied = other.committedCopied;
    return *this;
}

const ObjectList& ManagedObject::ToManySlot::noMembers()
{
    static const ObjectList none;
    return none;
}

ManagedObject::ToManySlot& ManagedObject::ToManySlots::make(size_t slot, ToManySlot value)
{
    // A slot may be made only once; a second one would leave the first without an entry in the
    // table.
    Q_ASSERT(slot < 64 && !find(slot));
    // One more at a time: a new object fills one to four of its lists.
    const size_t n = m_table ? count() : 0;
    const size_t at = m_table ? placeOf(slot) : 0;
    // Entry 0 holds the mask and the entries after it the slot pointers in slot order, hence n +
    // 2: the mask, the old slots and the new one. With slots 0 and 5 made, making slot 2 gives at
    // = 1: slot 0 stays in entry 1, the new one takes entry 2 and slot 5 moves to entry 3.
    auto grown = std::make_unique<Entry[]>(n + 2);
    grown[0].held = (m_table ? m_table[0].held : 0) | uint64_t(1) << slot;
    for (size_t i = 0; i < n; ++i)
        grown[1 + i + (i >= at ? 1 : 0)].slot = m_table[1 + i].slot;
    // Each slot is allocated on its own, so references to other slots stay valid when the table is
    // replaced. Methods here hold such references across calls that may make more slots.
    auto* made = new ToManySlot(std::move(value));
    grown[1 + at].slot = made;
    m_table = std::move(grown);
    return *made;
}

void ManagedObject::ToManySlots::clear()
{
    // The table holds plain pointers, so the slots must be deleted before it is dropped.
    // References returned by toManySlot end here.
    forEach([](ToManySlot& s) { delete &s; });
    m_table.reset();
}

ManagedObject::ToManySlot& ManagedObject::toManySlot(int index) const
{
    const size_t slot = static_cast<const RelationshipDescription*>(m_entity->properties()[index])->slot();
    // Made on demand even for a const object: the new slot says just what its absence said, so no
    // reader sees a difference.
    auto& many = const_cast<ManagedObject*>(this)->m_toMany;
    if (ToManySlot* made = many.find(slot))
        return *made;
    return many.make(slot, unmadeToManySlot());
}

ManagedObject::ToManySlot ManagedObject::unmadeToManySlot() const
{
    ToManySlot slot;
    // An object out of its context reads no list: its lists are what they hold.
    slot.loaded = !m_context || m_listsEmpty;
    // No list of this object has stored members, so the empty list is also its committed state.
    if (m_listsEmpty) {
        // Empty, so exact whatever moved before (see linkEpoch).
        slot.committedKnown = true;
        slot.epoch = linkEpoch();
    }
    return slot;
}

ManagedObject::ToManySlot* ManagedObject::toManySlotIfMade(int index) const
{
    // Null means the list was never touched; such a list is in the state unmadeToManySlot
    // describes.
    return m_toMany.find(static_cast<const RelationshipDescription*>(m_entity->properties()[index])->slot());
}

std::vector<ManagedObject::ToManySlot> ManagedObject::copyOfToManySlots() const
{
    std::vector<ToManySlot> out(static_cast<size_t>(m_entity->toManyCount()));
    for (auto* r : m_entity->relationships())
        if (r->isToMany()) {
            // Lists that were never made are filled in within the copy only, so copying costs the
            // object itself no slots.
            const ToManySlot* made = toManySlotIfMade(r->index());
            out[r->slot()] = made ? *made : unmadeToManySlot();
        }
    return out;
}

bool ManagedObject::toManyLoaded(int index) const
{
    const ToManySlot* slot = toManySlotIfMade(index);
    // For an unmade list this must agree with what unmadeToManySlot puts in loaded, or the answer
    // would change once the slot is made.
    return slot ? slot->loaded : !m_context || m_listsEmpty;
}

unsigned ManagedObject::linkEpoch() const
{
    // The number of times links in this context were changed without inverse upkeep. A list whose
    // noted epoch equals it was read after the last such change and still agrees with the to-ones,
    // which lets linkInverse append without a scan. Objects without a context use 0.
    return m_context ? m_context->impl()->linkEpoch : 0;
}

void ManagedObject::toOnesChangedWithoutInverses()
{
    // Epochs noted in lists before this no longer match, so linkInverse goes back to scanning
    // those lists.
    if (m_context)
        ++m_context->impl()->linkEpoch;
}

QVariant ManagedObject::committedValue(int index) const
{
    if (!m_hasCommitted)
        return {};
    if (m_entity->properties()[index]->isRelationship()) {
        const ObjectID id = committedID(index);
        return id.isNull() ? QVariant() : QVariant::fromValue(id);
    }
    // Only attributes written since the last commit have an entry here; for the others the current
    // value is still the committed one.
    for (const auto& [i, value] : m_committedValues)
        if (i == index)
            return value;
    return valueAt(index);
}

const QVariant& ManagedObject::valueAt(int index) const
{
    return valueInSlot(static_cast<size_t>(static_cast<const AttributeDescription*>(m_entity->properties()[index])->slot()));
}

const QVariant& ManagedObject::valueInSlot(size_t slot) const
{
    // Two layouts share m_values. With a zero mask there is one value per attribute, indexed by
    // slot. Otherwise only held values are stored, packed in slot order, and the rest read as the
    // entity's default: with slots 2 and 6 held, slot 6 is m_values[1] and slot 3 is its default.
    if (!m_valueHeld)
        return m_values[slot];
    return (m_valueHeld >> slot & 1) ? m_values[valuePlace(slot)] : m_entity->attributeAtSlot(static_cast<int>(slot))->defaultValue();
}

QVariant& ManagedObject::valueSlot(int index)
{
    return valueSlotAt(static_cast<size_t>(static_cast<const AttributeDescription*>(m_entity->properties()[index])->slot()));
}

QVariant& ManagedObject::valueSlotAt(size_t slot)
{
    // The returned reference holds only until another value gets a slot, since an insertion shifts
    // or reallocates the vector.
    if (!m_valueHeld)
        return m_values[slot];
    const size_t at = valuePlace(slot);
    if (!(m_valueHeld >> slot & 1)) {
        // Grown by a quarter: doubling would leave a large import's objects a third empty, and
        // most new objects hold one to three values.
        if (m_values.size() == m_values.capacity()) {
            // For example, 8 full places become 8 + 1 + 2 = 11, and 1 becomes 2.
            m_values.reserve(m_values.size() + 1 + m_values.size() / 4);
            if (m_context) {
                // Notes the largest number of values seen for this entity when one of its objects
                // had to grow; keepOnlySetValues reserves that much for later objects, which then
                // needn't grow.
                size_t& held = m_context->impl()->newValuesHeld[m_entity];
                held = std::max(held, m_values.size() + 1); // with the one made below
            }
        }
        // Starts as the default, so making the slot changes nothing a reader sees. The place was
        // worked out from the mask without this slot, and the bit is set only once the value is
        // there.
        m_values.insert(m_values.begin() + static_cast<std::ptrdiff_t>(at), m_entity->attributeAtSlot(static_cast<int>(slot))->defaultValue());
        m_valueHeld |= uint64_t(1) << slot;
    }
    return m_values[at];
}

// Puts a new object into the packed layout, where only values that were set take room. Entities
// with more attributes than the mask can cover get the full layout with the defaults written in.
void ManagedObject::keepOnlySetValues()
{
    const int count = m_entity->attributeCount();
    if (count > kMostSparseSlots) {
        // Too many for the mask: every slot held, as for a fetched object.
        resetStorage();
        // resetStorage leaves the values invalid, and the full layout never falls back on the
        // entity's defaults, so they are stored here.
        for (int slot = 0; slot < count; ++slot)
            m_values[static_cast<size_t>(slot)] = m_entity->attributeAtSlot(slot)->defaultValue();
        return;
    }
    // A new instance's storage is empty: only the change bits are made here, the to-ones and
    // lists each when first set (the values as below).
    m_changed = detail::PropertyBits(m_entity->properties().size());
    // Marks the packed layout while no value is held. With a zero mask, valueInSlot would index
    // straight into the empty vector.
    m_valueHeld = kSparseValues;
    int transients = 0;
    for (int slot = 0; slot < count; ++slot)
        transients += m_entity->attributeAtSlot(slot)->isTransient() ? 1 : 0;
    // Swapping with a new vector gives the old memory back, which clear would keep.
    std::vector<QVariant>().swap(m_values);
    // Room for the transient values at least, or for as many as earlier objects of this entity
    // came to hold: with 2 transients and a noted 5, room is 5.
    size_t room = static_cast<size_t>(transients);
    if (m_context) {
        const auto& held = m_context->impl()->newValuesHeld;
        if (auto it = held.find(m_entity); it != held.end())
            room = std::max(room, it->second);
    }
    m_values.reserve(room);
    // Transients get their slots at once, so attributeValue can later store a derived value
    // without an insertion that would move other values under a reader's reference.
    for (int slot = 0; slot < count; ++slot)
        if (m_entity->attributeAtSlot(slot)->isTransient())
            valueSlotAt(static_cast<size_t>(slot));
}

// One value per attribute in slot order, whichever layout the object uses.
std::vector<QVariant> ManagedObject::allValues() const
{
    if (!m_valueHeld)
        return m_values;
    std::vector<QVariant> out;
    out.reserve(static_cast<size_t>(m_entity->attributeCount()));
    for (size_t slot = 0; slot < static_cast<size_t>(m_entity->attributeCount()); ++slot)
        out.push_back(valueInSlot(slot));
    return out;
}

ObjectID ManagedObject::committedID(int index) const
{
    const size_t slot = static_cast<const RelationshipDescription*>(m_entity->properties()[index])->slot();
    // The vector may still be empty, as it is sized only when first written or committed; a slot
    // beyond it has a null id.
    return m_hasCommitted && slot < m_committedOne.size() ? m_committedOne[slot] : ObjectID();
}

void ManagedObject::setCommitted(int index, const QVariant& value)
{
    const PropertyDescription* p = m_entity->properties()[index];
    if (p->isRelationship()) {
        // The relationship must be a to-one. The vector grows straight to its full size, and a
        // value that is no ObjectID stores a null one. committedValue shows none of this until
        // m_hasCommitted is set.
        const size_t slot = static_cast<const RelationshipDescription*>(p)->slot();
        if (m_committedOne.size() <= slot)
            m_committedOne.resize(static_cast<size_t>(m_entity->toOneCount()));
        m_committedOne[slot] = value.value<ObjectID>();
        return;
    }
    for (auto& [i, held] : m_committedValues)
        if (i == index) {
            held = value;
            return;
        }
    m_committedValues.emplace_back(index, value);
}

QVariant& ManagedObject::valueToWrite(int index)
{
    // Sets the committed value aside before the first write after a commit; later writes find the
    // entry and leave it. With 1 committed, writing 2 and then 3 keeps 1. Transients are skipped
    // because they are not stored.
    if (m_hasCommitted && !m_entity->properties()[index]->isTransient()
        && std::none_of(m_committedValues.begin(), m_committedValues.end(), [index](const auto& e) { return e.first == index; }))
        m_committedValues.emplace_back(index, valueAt(index));
    return valueSlot(index);
}

void ManagedObject::commitValues()
{
    // Dropping the old values is what makes the current ones committed, as committedValue falls
    // back on them. The to-one ids are only given room here; setCommitted writes them.
    m_committedValues.clear();
    m_committedOne.resize(static_cast<size_t>(m_entity->toOneCount()));
    m_hasCommitted = true;
}

const ObjectPtr* ManagedObject::committedBegin(const ToManySlot& slot)
{
    // Unknown members give null for both ends, so callers loop over an empty range.
    if (!slot.committedKnown)
        return nullptr;
    // Until a copy is made, the committed members are the first committedCount entries of the live
    // list, which appending doesn't disturb.
    return slot.committedCopied ? slot.committed().data() : slot.objects.data();
}

const ObjectPtr* ManagedObject::committedEnd(const ToManySlot& slot)
{
    if (!slot.committedKnown)
        return nullptr;
    // With 3 members committed and 2 appended since, the end is the start plus 3.
    return slot.committedCopied ? slot.committed().data() + slot.committed().size() : slot.objects.data() + slot.committedCount;
}

ObjectList ManagedObject::committedMembers(const ToManySlot& slot)
{
    return ObjectList(committedBegin(slot), committedEnd(slot));
}

// Must run before any change to a list other than an append, since erasing or inserting would
// shift the committed members at its front. With a, b, c committed and d appended, removing a
// first copies a, b, c. Later calls do nothing, so the first copy stays.
void ManagedObject::keepCommittedMembers(ToManySlot& slot)
{
    if (!slot.committedKnown || slot.committedCopied)
        return;
    slot.committedToWrite().assign(slot.objects.begin(), slot.objects.begin() + static_cast<std::ptrdiff_t>(slot.committedCount));
    slot.committedCopied = true;
}

void ManagedObject::commitMembers(ToManySlot& slot)
{
    // The swap frees the copy's memory; from here the live list itself serves as the committed one
    // again.
    if (slot.committedCopied)
        ObjectList().swap(slot.committedToWrite());
    slot.committedCopied = false;
    slot.committedCount = static_cast<uint32_t>(slot.objects.size());
    slot.committedKnown = true;
}

const QVariant& ManagedObject::attributeValue(const PropertyDescription* p) const
{
    // The description first: a stored attribute's value is not read here, so that a caller can
    // take its place (to prefetch it) without waiting on memory.
    if (!p->isTransient())
        return valueAt(p->index());
    // A derived value is kept in the slot, so deriving normally happens once. An invalid result
    // isn't told apart from an empty slot and is derived again at the next read.
    const QVariant& value = valueAt(p->index());
    if (value.isValid())
        return value;
    // Derived before its slot is taken: deriving reads other values.
    QVariant derived = derivedTransientValue(p->name());
    QVariant& slot = const_cast<ManagedObject*>(this)->valueSlot(p->index());
    slot = std::move(derived);
    return slot;
}

ObjectPtr ManagedObject::oneTarget(int index) const
{
    ToOneSlot* slot = const_cast<ManagedObject*>(this)->m_toOne.find(
        static_cast<const RelationshipDescription*>(m_entity->properties()[index])->slot());
    if (!slot)
        return nullptr;
    // A slot read from the store holds an id only. It is looked up on first use and the pointer
    // kept in its place, so later calls skip the look-up.
    if (!slot->resolved()) {
        slot->object = m_context ? m_context->impl()->objectWithID(slot->id) : nullptr;
        slot->id = ObjectID();
    }
    return slot->object;
}

ObjectList& ManagedObject::writableList(int index)
{
    toManySlot(index);
    return manyList(index);
}

ObjectList& ManagedObject::manyList(int index) const
{
    // A list known empty is read without making its slot (an import counts the lists of
    // thousands of new objects). Writers make the slot first (writableList), so nothing is ever
    // added to this one.
    static ObjectList none;
    if ((m_listsEmpty || !m_context) && !toManySlotIfMade(index)) {
        Q_ASSERT(none.empty());
        return none;
    }
    auto* self = const_cast<ManagedObject*>(this);
    // This reference survives the load below even if that makes slots for other lists, since each
    // slot is a separate allocation.
    auto& slot = toManySlot(index);
    if (!slot.loaded) {
        // A list that can't be read stays unloaded (the next use tries again) and is an error now.
        if (m_context && !m_context->impl()->loadToMany(self, index))
            throw ObjectInaccessibleException(m_id.uriString());
        // Set only after the load succeeded. The noted epoch marks the list as agreeing with the
        // to-ones as of now.
        slot.loaded = true;
        slot.epoch = linkEpoch();
    }
    return slot.objects;
}

void ManagedObject::track(int index)
{
    // The context does the bookkeeping when there is one; an object on its own only sets its
    // change bit.
    if (m_context)
        m_context->impl()->markChanged(this, index);
    else if (index >= 0 && index < static_cast<int>(m_changed.size()))
        m_changed[index] = true;
}

void ManagedObject::notify(const QString& key, const QVariant& oldValue, const QVariant& newValue)
{
    // The object's own hook runs first, and also when there are no observers.
    didChangeValueForKey(key, oldValue, newValue);
    if (!m_observers || m_observers->list.empty())
        return;
    // Observers may remove themselves while being called.
    const auto observers = m_observers->list;
    // Because this runs over a copy, an observer removed during the round is still called in it,
    // and one added waits for the next change. An observer with an empty key is called for each
    // key.
    for (const auto& o : observers)
        if (o.key.isEmpty() || o.key == key)
            o.fn(*this, key, oldValue, newValue);
}

std::vector<std::pair<QString, QVariant>> ManagedObject::dependentsBefore(const QString& key) const
{
    std::vector<std::pair<QString, QVariant>> out;
    if (!m_entity->hasDependentKeys())
        return out;
    // Must run before the change, as these are the old values reported later. Each entry pairs a
    // dependent key with what it reads now.
    for (const QString& d : m_entity->keysDependingOn(key))
        out.emplace_back(d, valueForKey(d));
    return out;
}

void ManagedObject::notifyDependents(const std::vector<std::pair<QString, QVariant>>& before)
{
    // The new values are read here, so this belongs after the property and its inverse are up to
    // date. Observers are told even when a dependent value came out the same.
    for (const auto& [key, old] : before)
        notify(key, old, valueForKey(key));
}

bool ManagedObject::sameContext(const ObjectPtr& other) const
{
    // Null passes, so that a relationship can be cleared; two objects that both have no context
    // also match.
    if (!other || other->m_context == m_context)
        return true;
    qWarning().noquote() << "objectstore: a relationship can't join objects of two contexts:" << m_id.uriString()
                         << other->m_id.uriString();
    return false;
}

void ManagedObject::resetStorage()
{
    // Cleared and value-initialised rather than assigned a prototype: an object is made for
    // every fetched row, and copying a prototype slot (three lists each) costs more than the row.
    const size_t n = m_entity->properties().size();
    // Cleared before resizing, since resize alone would keep the old values. The zero mask selects
    // the full layout with one value per attribute.
    m_values.clear();
    m_valueHeld = 0;
    m_values.resize(static_cast<size_t>(m_entity->attributeCount()));
    m_committedValues.clear();
    m_committedOne.clear(); // sized when first read or saved
    m_hasCommitted = false;
    m_changed = detail::PropertyBits(n);
    // Every to-one gets its place in one allocation, so filling them doesn't grow the array one by
    // one.
    m_toOne.holdAll(static_cast<size_t>(m_entity->toOneCount()));
    m_toMany.clear(); // made on first use
    m_listsEmpty = false;
}

// Removes `this` from target's inverse of r.
void ManagedObject::unlinkInverse(const RelationshipDescription* r, ManagedObject* target)
{
    const RelationshipDescription* inv = r->inverseRelationship();
    if (!inv || !target || target->m_gone)
        return;
    // The target must be filled before its slots are read; a fault's lists and to-ones don't show
    // its real links.
    target->fire();
    const int ii = inv->index();
    if (inv->isToMany() && !r->isToMany() && !target->toManySlot(ii).loaded) {
        // Not loaded: we are a member when we were linked here since the last save, or when the
        // stored row points here.
        auto& added = target->toManySlot(ii).addedToWrite();
        auto it = std::find_if(added.begin(), added.end(), [this](const ObjectPtr& o) { return o.get() == this; });
        const bool wasLinked = it != added.end();
        // Undoing a pending addition is enough for a link made since the save. Otherwise the
        // target counts as changed only if our committed id names it. A null target id is ruled
        // out because it would equal the null id of a row that points nowhere.
        if (wasLinked)
            added.erase(it);
        else if (committedID(r->index()) != target->m_id || target->m_id.isNull())
            return;
        target->track(ii);
        target->notify(inv->name(), QVariantList{objectVariant(shared_from_this())}, QVariant());
        return;
    }
    if (inv->isToMany()) {
        auto& list = target->writableList(ii);
        auto it = std::find_if(list.begin(), list.end(), [this](const ObjectPtr& o) { return o.get() == this; });
        if (it == list.end()) {
            // A list read after our to-one moved leaves us out already; the stored one still
            // holds us, so the target changed all the same.
            const auto& stored = target->toManySlot(ii);
            if (std::any_of(committedBegin(stored), committedEnd(stored), [this](const ObjectPtr& o) { return o.get() == this; }))
                target->track(ii);
            return;
        }
        // Keeps this object alive through the erase, which may drop the last reference to it, and
        // serves as the old value below.
        ObjectPtr removed = *it;
        keepCommittedMembers(target->toManySlot(ii));
        list.erase(it);
        target->track(ii);
        target->notify(inv->name(), QVariantList{objectVariant(removed)}, QVariant());
    } else if (target->oneTarget(ii).get() == this) {
        // Reached only while the target still names this object, so a link it has since made to
        // another one is left alone.
        ObjectPtr old = target->oneTarget(ii);
        target->setToOneSlot(ii, ToOneSlot());
        target->track(ii);
        target->notify(inv->name(), objectVariant(old), QVariant());
    }
}

// Makes target's inverse of r point at `this`.
void ManagedObject::linkInverse(const RelationshipDescription* r, const ObjectPtr& target)
{
    const RelationshipDescription* inv = r->inverseRelationship();
    if (!inv || !target)
        return;
    target->fire();
    const int ii = inv->index();
    ObjectPtr self = shared_from_this();
    // A target with a temporary id doesn't take this way; its list is made and filled in the
    // branch below.
    if (inv->isToMany() && !r->isToMany() && !target->toManySlot(ii).loaded && !target->m_id.isTemporaryID()) {
        // Not loaded: remembered, and joined with the stored members when the list is read.
        target->toManySlot(ii).addedToWrite().push_back(self);
        target->track(ii);
        target->notify(inv->name(), QVariant(), QVariantList{objectVariant(self)});
        return;
    }
    if (inv->isToMany()) {
        auto& list = target->writableList(ii);
        // From a to-one, our slot pointed elsewhere until now, so we aren't a member of a list
        // that is exact (see linkEpoch): no scan, and setting the to-one of n objects stays linear.
        // An unsaved object whose to-ones were only set with upkeep is in exactly the lists its
        // to-ones name, whatever the epoch.
        const bool exact = !r->isToMany()
            && (target->toManySlot(ii).epoch == linkEpoch() || (m_flags & (FlagInserted | FlagToOnesUntracked)) == FlagInserted);
        // Many-to-many lists, and lists noted at an older epoch, may contain this object already;
        // without the scan it would be in them twice.
        if (!exact && std::any_of(list.begin(), list.end(), [this](const ObjectPtr& o) { return o.get() == this; }))
            return;
        // An append leaves the committed members at the front in place, so no copy of them is
        // needed.
        list.push_back(self);
        target->track(ii);
        target->notify(inv->name(), QVariant(), QVariantList{objectVariant(self)});
        return;
    }
    // Held as a strong reference because it is still needed as the old value after the slot is
    // overwritten.
    ObjectPtr previous = target->oneTarget(ii);
    if (previous.get() == this)
        return;
    if (previous) {
        // One-to-one: the target's former partner loses it.
        if (r->isToMany())
            previous->manyRemove(r, target);
        else if (previous->oneTarget(r->index()) == target) {
            // Set directly instead of through linkOne, which would come back to the target and
            // clear and announce its slot in between.
            previous->setToOneSlot(r->index(), ToOneSlot());
            previous->track(r->index());
            previous->notify(r->name(), objectVariant(target), QVariant());
        }
    }
    target->setToOneSlot(ii, ToOneSlot{ObjectID(), self});
    target->track(ii);
    target->notify(inv->name(), objectVariant(previous), objectVariant(self));
}

void ManagedObject::linkOne(const RelationshipDescription* r, const ObjectPtr& target, bool tracked)
{
    fire();
    const int i = r->index();
    ObjectPtr old = oneTarget(i);
    if (old == target)
        return;
    if (!tracked) {
        // The untracked way, used by setPrimitiveValue: the inverse stays as it was and nobody is
        // told. The flag and the raised epoch record that lists may no longer match the to-ones,
        // so linkInverse scans them again.
        setToOneSlot(i, ToOneSlot{ObjectID(), target});
        m_flags |= FlagToOnesUntracked;
        toOnesChangedWithoutInverses();
        return;
    }
    // Taken before the slot changes, or the old dependent values would be lost.
    const auto before = dependentsBefore(r->name());
    // Our own slot moves first, so a list loaded while the inverses are updated already goes by
    // the new target; unlinkInverse allows for finding this object gone from the old one's list.
    setToOneSlot(i, ToOneSlot{ObjectID(), target});
    track(i);
    if (old)
        unlinkInverse(r, old.get());
    if (target)
        linkInverse(r, target);
    notify(r->name(), objectVariant(old), objectVariant(target));
    notifyDependents(before);
}

bool ManagedObject::manyAdd(const RelationshipDescription* r, const ObjectPtr& valueRef, int at)
{
    const ObjectPtr value = valueRef; // the caller's reference may point into the list we change
    if (!value || !sameContext(value))
        return false;
    fire();
    const int i = r->index();
    auto& list = writableList(i);
    // Must come before the erase and insert below, while the committed members still lead the
    // list.
    if (at >= 0)
        keepCommittedMembers(toManySlot(i)); // a move or an insertion, not an append
    const RelationshipDescription* inverse = r->inverseRelationship();
    // Used only for appends to members that are filled, since reading a fault's to-one would need
    // a fetch. Insertions scan the list anyway because they need the member's current place.
    if (at < 0 && inverse && !inverse->isToMany() && !value->m_fault) {
        // The member's to-one says whether it is in the list already: appending stays linear.
        if (value->oneTarget(inverse->index()).get() == this)
            return false;
    } else if (auto it = std::find(list.begin(), list.end(), value); it != list.end()) {
        // False means nothing changed, so callers skip the dependent keys. In an unordered
        // relationship a position can't move a member that is already there.
        if (at < 0 || !r->isOrdered())
            return false;
        list.erase(it); // a move within an ordered relationship
    }
    // The position counts after the erase: moving a to 2 in a, b, c leaves b, c and gives b, c, a.
    // A position past the end appends.
    if (at < 0 || at > static_cast<int>(list.size()))
        list.push_back(value);
    else
        list.insert(list.begin() + at, value);
    track(i);
    const RelationshipDescription* inv = r->inverseRelationship();
    if (inv && !inv->isToMany()) {
        // The member leaves its former owner.
        ObjectPtr former = value->oneTarget(inv->index());
        // Done before linkInverse, so the former owner's list gives the member up before its
        // to-one names this object. For a move within the same list the owner is this object and
        // nothing is removed.
        if (former && former.get() != this)
            former->manyRemove(r, value);
    }
    linkInverse(r, value);
    notify(r->name(), QVariant(), QVariantList{objectVariant(value)});
    return true;
}

bool ManagedObject::manyRemove(const RelationshipDescription* r, const ObjectPtr& valueRef)
{
    const ObjectPtr value = valueRef; // the caller's reference may point into the list we change
    if (!value)
        return false;
    fire();
    const int i = r->index();
    auto& list = writableList(i);
    auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end())
        return false;
    // The erase would shift the committed members at the front of the list, so they are copied
    // first.
    keepCommittedMembers(toManySlot(i));
    list.erase(it);
    track(i);
    // unlinkInverse edits the member's side directly and doesn't call back into manyRemove, so the
    // two sides can't chase each other.
    unlinkInverse(r, value.get());
    notify(r->name(), QVariantList{objectVariant(value)}, QVariant());
    return true;
}

// ---- Identity and state ----------------------------------------------------------------------

ObjectID ManagedObject::objectID() const { return m_id; }

QString ManagedObject::entityName() const { return m_entity ? m_entity->name() : QString(); }

QUrl ManagedObject::uriRepresentation() const { return m_id.uriRepresentation(); }

bool ManagedObject::isObjectIDEqualTo(const ManagedObject* other) const
{
    // Comparing ids makes two instances of one stored object, held by different contexts, count as
    // the same.
    return other && (other == this || other->m_id == m_id);
}

bool ManagedObject::isInserted() const { return m_flags & FlagInserted; }
bool ManagedObject::isUpdated() const { return m_flags & FlagUpdated; }
bool ManagedObject::isDeleted() const { return m_flags & FlagDeleted; }
// Reads the flags only; whether a value really differs from the committed one is for
// changedProperty to say.
bool ManagedObject::hasChanges() const { return m_flags & (FlagInserted | FlagUpdated | FlagDeleted); }

bool ManagedObject::hasPersistentChangedValues() const
{
    // Goes by the change bits without comparing values, so a value changed and set back still
    // counts here, while changedKeys leaves it out.
    if (m_fault)
        return false;
    if (isInserted())
        return true;
    for (size_t i = 0; i < m_changed.size(); ++i)
        if (m_changed[i] && !m_entity->properties()[i]->isTransient())
            return true;
    return false;
}

QVariantMap ManagedObject::changedValues() const
{
    QVariantMap out;
    // The qualified call bypasses an override of valueForKey in a subclass, so the map holds this
    // class's own reading of each key.
    for (const QString& key : changedKeys())
        out.insert(key, ManagedObject::valueForKey(key));
    return out;
}

bool ManagedObject::changedProperty(const PropertyDescription* p) const
{
    const int i = p->index();
    // The bit is needed but doesn't settle it: an attribute taken from 1 to 2 and back to 1 has
    // its bit set, yet isn't reported. For an inserted object the bit is enough, as there is no
    // stored value to compare with.
    if (!m_changed[i] || p->isTransient())
        return false;
    if (p->isAttribute())
        return isInserted() || !sameValue(valueAt(i), committedValue(i));
    // Lists aren't compared member by member; the bit alone decides.
    if (static_cast<const RelationshipDescription*>(p)->isToMany())
        return true;
    const auto& slot = toOneSlot(i);
    // An unresolved slot already holds the id, so no target is looked up just to compare.
    const ObjectID now = slot.resolved() ? (slot.object ? slot.object->objectID() : ObjectID()) : slot.id;
    return isInserted() || now != committedID(i);
}

QStringList ManagedObject::changedKeys() const
{
    QStringList out;
    if (m_fault)
        return out;
    for (auto* p : m_entity->properties())
        if (changedProperty(p))
            out << p->name();
    return out;
}

bool ManagedObject::isChangedKey(const QString& key) const
{
    if (m_fault || !m_entity)
        return false;
    const PropertyDescription* p = m_entity->property(key);
    return p && changedProperty(p);
}

QVariantMap ManagedObject::committedValuesForKeys(const QStringList& keys) const
{
    QVariantMap out;
    // An inserted object has no stored values, so the map is empty, not full of null markers.
    if (isInserted() || !m_entity)
        return out;
    fire();
    auto add = [&](const PropertyDescription* p) {
        const int i = p->index();
        if (p->isTransient())
            return;
        if (p->isAttribute()) {
            const QVariant& was = committedValue(i);
            // The marker keeps the key in the map, so a committed null can be told from a key that
            // wasn't returned.
            out.insert(p->name(), was.isValid() ? was : nullMarker());
            return;
        }
        auto* r = static_cast<const RelationshipDescription*>(p);
        if (!r->isToMany()) {
            const ObjectID id = committedID(i);
            // The id is turned into an object of this context; without a context, or with a null
            // id, the key gets the null marker.
            ObjectPtr o = id.isNull() || !m_context ? nullptr : m_context->impl()->objectWithID(id);
            out.insert(p->name(), o ? objectVariant(o) : nullMarker());
        } else {
            const auto& slot = toManySlot(i);
            // Reading the list may make its committed members known, and slot is a reference, so
            // the check below sees that. If they are still unknown, the current members are
            // returned instead.
            if (!slot.committedKnown)
                manyList(i);
            out.insert(p->name(), slot.committedKnown ? objectVariantList(committedMembers(slot)) : objectVariantList(manyList(i)));
        }
    };
    if (keys.isEmpty()) {
        for (auto* p : m_entity->properties())
            add(p);
    } else {
        for (const QString& k : keys)
            if (auto* p = m_entity->property(k))
                add(p);
    }
    return out;
}

// ---- Key-value access ------------------------------------------------------------------------

QVariant ManagedObject::valueForKey(const QString& key) const
{
    const PropertyDescription* p = propertyOrWarn(key);
    if (!p)
        return {};
    // Fired only after the key is known to exist, so a mistyped key doesn't cause a fetch.
    fire();
    const int i = p->index();
    if (p->isAttribute())
        return attributeValue(p);
    auto* r = static_cast<const RelationshipDescription*>(p);
    if (!r->isToMany())
        return objectVariant(oneTarget(i));
    return objectVariantList(manyList(i));
}

const QVariant& ManagedObject::valueForAttribute(const AttributeDescription* a) const
{
    // Saves the look-up by name. The description must belong to this entity or one it inherits
    // from, because its slot is used as it is. The reference lasts until the object's values next
    // change.
    Q_ASSERT(a && m_entity && m_entity->isKindOfEntity(a->entity()));
    fire();
    return attributeValue(a);
}

QVariant ManagedObject::valueForKeyPath(const QString& keyPath) const
{
    return KeyValueCoding::valueForKeyPath(keyPath);
}

void ManagedObject::setValue(const QVariant& value, const QString& key)
{
    const PropertyDescription* p = propertyOrWarn(key);
    if (!p)
        return;
    // Only logged; the change still goes ahead.
    if (m_flags & FlagDeleted)
        qDebug().noquote() << "objectstore: changing deleted object" << m_id.uriString();
    fire();
    if (p->isAttribute()) {
        setAttributeValue(static_cast<const AttributeDescription*>(p), value);
        return;
    }
    auto* r = static_cast<const RelationshipDescription*>(p);
    if (!r->isToMany()) {
        // Accepts an object or, within a context, an ObjectID. A value that is neither counts as
        // null and clears the relationship.
        ObjectPtr target = managedObjectFromVariant(value);
        if (!target && value.metaType() == QMetaType::fromType<ObjectID>() && m_context)
            target = m_context->impl()->objectWithID(value.value<ObjectID>());
        if (!sameContext(target))
            return;
        linkOne(r, target, true);
        return;
    }
    setObjects(managedObjectsFromVariant(value), key);
}

void ManagedObject::setAttributeValue(const AttributeDescription* a, const QVariant& value)
{
    // Coerced first, so the comparison and the stored value both use the attribute's own type.
    // Setting an equal value ends here, with no change marked and no notification.
    QVariant v = a->coerce(value);
    if (sameValue(v, attributeValue(a)))
        return;
    const int i = a->index();
    const auto before = dependentsBefore(a->name());
    // A copy and not a reference: the write overwrites the value and may move the whole vector.
    QVariant old = valueInSlot(static_cast<size_t>(a->slot()));
    valueToWrite(i) = v;
    track(i);
    notify(a->name(), old, v);
    notifyDependents(before);
}

void ManagedObject::copyAttributeValues(const ManagedObject& source, const QSet<QString>& skipKeys)
{
    if (m_flags & FlagDeleted)
        qDebug().noquote() << "objectstore: changing deleted object" << m_id.uriString();
    // Both are filled up front, since the loop reads the source's slots directly, without going
    // through fire.
    source.fire();
    fire();
    // The skipped keys by their index in the source: a look-up per key, not per attribute.
    std::vector<int> skipped;
    skipped.reserve(static_cast<size_t>(skipKeys.size()));
    for (const QString& key : skipKeys)
        if (const AttributeDescription* a = source.m_entity->attribute(key))
            skipped.push_back(a->index());
    // A sub-entity shares its parents' property descriptions (and indexes).
    const bool inherited = m_entity->isKindOfEntity(source.m_entity);
    for (const PropertyDescription* p : source.m_entity->properties()) {
        if (!p->isAttribute() || p->isTransient() || std::find(skipped.begin(), skipped.end(), p->index()) != skipped.end())
            continue;
        const auto* a = static_cast<const AttributeDescription*>(p);
        // For an unrelated entity attributes are matched by name, and those missing here are left
        // out. setAttributeValue coerces to our own type and notifies for each value that differs.
        const AttributeDescription* mine = inherited ? a : m_entity->attribute(a->name());
        if (mine)
            setAttributeValue(mine, source.valueInSlot(static_cast<size_t>(a->slot())));
    }
}

void ManagedObject::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    // Splits at the last dot: for a.b.c the object at a.b is read and its c is set. If no object
    // is found there, nothing happens.
    const int dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        setValue(value, keyPath);
        return;
    }
    ObjectPtr owner = managedObjectFromVariant(valueForKeyPath(keyPath.left(dot)));
    if (owner)
        owner->setValue(value, keyPath.mid(dot + 1));
}

QVariant ManagedObject::primitiveValueForKey(const QString& key) const
{
    return valueForKey(key);
}

// Writes without notifying, marking a change or updating inverses. The committed values are still
// set aside, and flags or the raised epoch record that something changed behind the tracking.
void ManagedObject::setPrimitiveValue(const QVariant& value, const QString& key)
{
    const PropertyDescription* p = propertyOrWarn(key);
    if (!p)
        return;
    fire();
    const int i = p->index();
    if (p->isAttribute()) {
        QVariant v = static_cast<const AttributeDescription*>(p)->coerce(value);
        // A new object's default set again takes no slot (awakeFromInsert hooks set several).
        const auto* a = static_cast<const AttributeDescription*>(p);
        // An unheld slot already reads as the default, so writing the default again would only
        // take room. A held slot must be written even then, or it would keep its former value.
        if (!m_valueHeld || (m_valueHeld >> a->slot() & 1) || !sameAsDefault(v, a->defaultValue()))
            valueToWrite(i) = std::move(v);
        // The save compares this object's values with the committed ones; a transient value
        // (a derived cache filled after a read) is never stored, so it costs the save nothing.
        if (!p->isTransient())
            m_flags |= FlagValuesUntracked;
        return;
    }
    auto* r = static_cast<const RelationshipDescription*>(p);
    if (!r->isToMany()) {
        linkOne(r, managedObjectFromVariant(value), false);
        return;
    }
    auto& slot = toManySlot(i);
    // The whole list is replaced next, so the committed members at its front must be copied out
    // first.
    keepCommittedMembers(slot);
    slot.objects = managedObjectsFromVariant(value);
    // Keeps manyList from loading over the members just given. The list's noted epoch isn't
    // renewed, so once the counter goes up the list no longer counts as exact.
    slot.loaded = true;
    toOnesChangedWithoutInverses();
}

void ManagedObject::setValuesForKeys(const QVariantMap& values)
{
    // Values are set in the map's key order, and unknown keys are skipped without the log line
    // setValue would write.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (m_entity->property(it.key()))
            setValue(it.value(), it.key());
}

QVariantMap ManagedObject::dictionaryWithValuesForKeys(const QStringList& keys) const
{
    QVariantMap out;
    for (const QString& k : keys)
        out.insert(k, valueForKey(k));
    return out;
}

// These follow QVariant's conversions: a missing or unconvertible value gives an empty string, 0,
// false or empty data.
QString ManagedObject::stringForKey(const QString& key) const { return valueForKey(key).toString(); }
qint64 ManagedObject::integerForKey(const QString& key) const { return valueForKey(key).toLongLong(); }
bool ManagedObject::boolForKey(const QString& key) const { return valueForKey(key).toBool(); }
double ManagedObject::doubleForKey(const QString& key) const { return valueForKey(key).toDouble(); }
QByteArray ManagedObject::dataForKey(const QString& key) const { return valueForKey(key).toByteArray(); }

platform::TimeValue ManagedObject::dateForKey(const QString& key) const
{
    const QVariant v = valueForKey(key);
    // No value gives noDateTime; converting it directly would give 0, which could pass for a real
    // time.
    return v.isValid() ? v.toDouble() : platform::noDateTime;
}

void ManagedObject::setDate(platform::TimeValue value, const QString& key)
{
    // The reverse of dateForKey: no date is stored as an invalid value, not as the special number.
    setValue(platform::isNoDate(value) ? QVariant() : QVariant(value), key);
}

ObjectPtr ManagedObject::objectForKey(const QString& key) const
{
    const RelationshipDescription* r = relationshipOrWarn(key, false);
    if (!r)
        return nullptr;
    fire();
    return oneTarget(r->index());
}

ObjectID ManagedObject::objectIDForKey(const QString& key) const
{
    const RelationshipDescription* r = relationshipOrWarn(key, false);
    return r ? objectIDForRelationship(r) : ObjectID();
}

ObjectID ManagedObject::objectIDForRelationship(const RelationshipDescription* r) const
{
    Q_ASSERT(r && !r->isToMany() && m_entity && m_entity->isKindOfEntity(r->entity()));
    fire();
    // Reads the id without resolving the slot, so the target isn't fetched. Once resolved, the
    // slot's own id has been cleared and the object is asked instead.
    const auto& slot = toOneSlot(r->index());
    if (!slot.resolved())
        return slot.id;
    return slot.object ? slot.object->objectID() : ObjectID();
}

void ManagedObject::setObject(const ObjectPtr& value, const QString& key)
{
    const RelationshipDescription* r = relationshipOrWarn(key, false);
    if (!r || !sameContext(value))
        return;
    linkOne(r, value, true);
}

ObjectList ManagedObject::objectsForKey(const QString& key) const
{
    const RelationshipDescription* r = relationshipOrWarn(key, true);
    if (!r)
        return {};
    fire();
    // Returned as a copy, so the caller can change the relationship while looping over it.
    return manyList(r->index());
}

int ManagedObject::countForKey(const QString& key) const
{
    const RelationshipDescription* r = relationshipOrWarn(key, true);
    if (!r)
        return 0;
    fire();
    // Counting loads the whole list unless it is known to be empty.
    return static_cast<int>(manyList(r->index()).size());
}

bool ManagedObject::containsObject(const ObjectPtr& value, const QString& key) const
{
    const RelationshipDescription* r = relationshipOrWarn(key, true);
    if (!r || !value)
        return false;
    fire();
    const auto& list = manyList(r->index());
    return std::find(list.begin(), list.end(), value) != list.end();
}

void ManagedObject::addObject(const ObjectPtr& value, const QString& key)
{
    if (const RelationshipDescription* r = relationshipOrWarn(key, true)) {
        const auto before = dependentsBefore(key);
        // The dependent keys were read before the attempt and are announced only if the list
        // changed.
        if (manyAdd(r, value, -1))
            notifyDependents(before);
    }
}

void ManagedObject::addObjects(const ObjectList& values, const QString& key)
{
    for (const auto& v : values)
        addObject(v, key);
}

void ManagedObject::removeObject(const ObjectPtr& value, const QString& key)
{
    if (const RelationshipDescription* r = relationshipOrWarn(key, true)) {
        const auto before = dependentsBefore(key);
        if (manyRemove(r, value))
            notifyDependents(before);
    }
}

void ManagedObject::removeObjects(const ObjectList& values, const QString& key)
{
    for (const auto& v : values)
        removeObject(v, key);
}

void ManagedObject::setObjects(const ObjectList& values, const QString& key)
{
    const RelationshipDescription* r = relationshipOrWarn(key, true);
    if (!r)
        return;
    fire();
    // A copy, because removeObject changes the list while this loop runs.
    const ObjectList current = manyList(r->index());
    for (const auto& o : current)
        if (std::find(values.begin(), values.end(), o) == values.end())
            removeObject(o, key);
    int pos = 0;
    for (const auto& v : values) {
        // For an ordered relationship each value is put at its final place. Setting c, a over a,
        // b, c removes b, moves c to 0 and puts a at 1. Otherwise members that stay keep their
        // places and new ones are appended.
        if (r->isOrdered())
            insertObject(v, pos++, key);
        else
            addObject(v, key);
    }
}

void ManagedObject::insertObject(const ObjectPtr& value, int index, const QString& key)
{
    if (const RelationshipDescription* r = relationshipOrWarn(key, true)) {
        const auto before = dependentsBefore(key);
        // Clamped to 0 because manyAdd takes a negative position to mean an append.
        if (manyAdd(r, value, std::max(0, index)))
            notifyDependents(before);
    }
}

void ManagedObject::removeObjectAt(int index, const QString& key)
{
    const RelationshipDescription* r = relationshipOrWarn(key, true);
    if (!r)
        return;
    fire();
    const auto& list = manyList(r->index());
    if (index < 0 || index >= static_cast<int>(list.size()))
        return;
    // Holds the member itself, since a reference into the list would not survive its removal.
    const ObjectPtr member = list[index];
    removeObject(member, key);
}

int ManagedObject::addObserver(const QString& key, ValueObserver observer)
{
    if (!m_observers)
        m_observers = std::make_unique<Observers>();
    // Tokens count up and aren't used again within an object, so removing with an old token can't
    // hit a newer observer.
    const int token = m_observers->nextToken++;
    m_observers->list.push_back({token, key, std::move(observer)});
    return token;
}

void ManagedObject::removeObserver(int token)
{
    // May be called from inside an observer, as notify loops over a copy of this list.
    if (m_observers)
        std::erase_if(m_observers->list, [token](const Observer& o) { return o.token == token; });
}

bool ManagedObject::isSameObject(const KeyValueCoding& other) const
{
    if (&other == this)
        return true;
    auto* mo = dynamic_cast<const ManagedObject*>(&other);
    // Two instances with one id are the same object here, even when they belong to different
    // contexts.
    return mo && mo->m_id == m_id;
}

bool ManagedObject::matchesValue(const QVariant& value) const
{
    // Lets a bare ObjectID be matched against the object without looking up a second instance.
    if (value.metaType() == QMetaType::fromType<ObjectID>())
        return value.value<ObjectID>() == m_id;
    return false;
}

} // namespace objectstore
