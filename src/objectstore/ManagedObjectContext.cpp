/*
 * Holds the in-memory side of an object store: a registry keeps one object per ID, fills it from
 * its SQLite row when needed, and tracks unsaved inserts, updates and deletions. Data comes in
 * through readRow, decodeRow and fillFromRow, while to-many lists are queried separately and
 * merged with unsaved links by adoptToMany. The flags on an object decide its state; the pending
 * lists may keep entries whose flag has since been cleared, and these are filtered out when a list
 * is read. Refresh, rollback and merging put committed or stored state back, and lists that may
 * have gone stale are forgotten so that they are queried again. A context belongs to one thread or
 * private queue, and its observers are told about changes in batches.
 */
#include "objectstore/ManagedObjectContext.h"

#include "platform/dispatch/Dispatch.h"
#include "objectstore/ContextImpl.h"
#include "platform/time/TimeValue.h"

#include <QDebug>

#include <sqlite3.h>

#include <unordered_set>

namespace objectstore {

// ---- Impl: objects and rows -------------------------------------------------------------------

void ManagedObjectContext::Impl::checkThread() const
{
    // Q_ASSERT_X compiles to nothing when QT_NO_DEBUG is defined, so code must not count on this
    // check to stop a call from another thread in such builds.
    Q_ASSERT_X(owner.load() == std::this_thread::get_id(), "ManagedObjectContext",
               "a context is used on a thread other than its own");
}

// Null means that no store is open, and the error is set. Callers keep the shared pointer for as
// long as they use entity maps taken from it, since those live inside the schema.
std::shared_ptr<const schema::Schema> ManagedObjectContext::Impl::schema(Error* error) const
{
    auto s = store->currentSchema();
    if (!s)
        fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    return s;
}

// Builds an object bound to this context but leaves registering it to the caller. With forRow the
// value vector stays empty with its capacity reserved, which is the state fillFromRow looks for
// before it appends instead of assigning.
ObjectPtr ManagedObjectContext::Impl::newObject(const EntityDescription* entity, const ObjectID& id, bool forRow)
{
    ObjectPtr o = entity->makeInstance();
    o->m_entity = entity;
    o->m_context = q;
    o->m_id = id;
    if (!forRow) {
        o->resetStorage();
        return o;
    }
    // What resetStorage gives a new instance, but the values only reserved: fillFromRow appends
    // the row's, so no value slot is written twice.
    o->m_values.reserve(static_cast<size_t>(entity->attributeCount()));
    o->m_changed = detail::PropertyBits(entity->properties().size());
    o->m_toOne.holdAll(static_cast<size_t>(entity->toOneCount()));
    return o;
}

// The registry holds a strong reference, so the object outlives its callers' pointers until it is
// unregistered, pruned or the context is reset.
ObjectPtr ManagedObjectContext::Impl::makeObject(const EntityDescription* entity, const ObjectID& id)
{
    ObjectPtr o = newObject(entity, id);
    registry[id] = o;
    return o;
}

// Never touches the database: a permanent ID that isn't registered yet yields a fault, so a
// non-null result does not prove that the row exists. Use existingObjectWithID for that.
ObjectPtr ManagedObjectContext::Impl::objectWithID(const ObjectID& id)
{
    if (id.isNull())
        return nullptr;
    // The registry is asked before the temporary-ID test, because this context's own unsaved
    // objects are registered under temporary IDs and must be found.
    auto it = registry.find(id);
    if (it != registry.end())
        return it->second;
    if (id.isTemporaryID())
        return nullptr; // an unsaved object of another context
    const EntityDescription* e = psc->model()->entity(id.entityName());
    if (!e || id.storeUUID() != store->storeUUID())
        return nullptr;
    ObjectPtr o = makeObject(e, id);
    o->m_fault = true;
    return o;
}

// Reads the row the statement stands on. The two outputs are indexed differently: `values` by
// attribute slot, `toOneIDs` by property index, so the latter must already be large enough for
// each property index. Entries of toOneIDs that belong to other kinds of property are left as they
// were.
void ManagedObjectContext::Impl::decodeRow(const schema::Schema& s, const QString& uuid, const schema::EntityMap& em,
                                           const sql::Statement& st, std::vector<QVariant>& values,
                                           std::vector<ObjectID>& toOneIDs)
{
    // Straight on the statement: this runs for every column of every fetched row. Each column's
    // value is taken once (the connections are single-threaded, so no lock guards it); text is
    // read as the UTF-8 it is stored in (asking for UTF-16 makes SQLite convert each value).
    sqlite3_stmt* h = st.handle();
    // The slot of an attribute: assigned, or appended when `values` was handed over empty (slots
    // follow the property order, so each is the next one).
    auto put = [&values](int slot, auto&&... value) {
        const auto at = static_cast<size_t>(slot);
        if (at < values.size()) {
            values[at] = QVariant(std::forward<decltype(value)>(value)...);
            return;
        }
        // Fills a gap with invalid values so that the appended one lands on its own slot: with 2
        // values held and slot 4 to write, slots 2 and 3 are created first.
        if (at > values.size())
            values.resize(at);
        values.emplace_back(std::forward<decltype(value)>(value)...);
    };
    for (const schema::PropMap& pm : em.props) {
        const int i = pm.property->index();
        if (pm.kind == schema::PropKind::Attribute) {
            const int slot = pm.attribute->slot();
            const int c = pm.selectIndex;
            sqlite3_value* v = sqlite3_column_value(h, c);
            // NULL has to be told apart before any conversion, since SQLite would hand out 0 or an
            // empty result for it and a missing number would become a real zero.
            if (sqlite3_value_type(v) == SQLITE_NULL) {
                const auto at = static_cast<size_t>(slot);
                // In append mode a NULL still needs its slot, or the values after it would no
                // longer be the next ones; put without a value appends an invalid QVariant.
                if (at >= values.size())
                    put(slot);
                else if (values[at].isValid())
                    values[at] = QVariant();
                continue;
            }
            switch (pm.attribute->type()) {
            case AttributeType::String: {
                // The text is taken before its length, because sqlite3_value_text may convert the
                // value and sqlite3_value_bytes must count the bytes of the converted form.
                const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
                put(slot, QString::fromUtf8(text, sqlite3_value_bytes(v)));
                break;
            }
            case AttributeType::Integer16:
            case AttributeType::Integer32:
            case AttributeType::Integer64:
                put(slot, qlonglong(sqlite3_value_int64(v)));
                break;
            case AttributeType::Boolean:
                put(slot, sqlite3_value_int64(v) != 0);
                break;
            case AttributeType::Double:
            case AttributeType::Float:
            case AttributeType::Date:
                put(slot, sqlite3_value_double(v));
                break;
            case AttributeType::Binary:
                put(slot, st.blob(c));
                break;
            case AttributeType::Transformable:
                // NULL columns were skipped above, so the transformer is only asked to decode a
                // value that is really stored.
                put(slot, ValueTransformer::transformer(pm.attribute->transformerName())->decode(st.blob(c)));
                break;
            }
        } else if (pm.kind == schema::PropKind::Transient) {
            if (pm.attribute)
                put(pm.attribute->slot(), pm.attribute->defaultValue());
        } else if (pm.kind == schema::PropKind::ToOne) {
            sqlite3_value* key = sqlite3_column_value(h, pm.selectIndex);
            if (sqlite3_value_type(key) == SQLITE_NULL) {
                if (!toOneIDs[i].isNull())
                    toOneIDs[i] = ObjectID();
                continue;
            }
            // The link is stored as a key plus an entity number. The number gives the target's
            // actual entity, whose name goes into the ID; if the schema doesn't know the number,
            // the to-one becomes null.
            const auto* target = s.entityForNumber(static_cast<int>(sqlite3_value_int64(sqlite3_column_value(h, pm.entSelectIndex))));
            const qint64 pk = sqlite3_value_int64(key);
            ObjectID& id = toOneIDs[i];
            if (!target)
                id = ObjectID();
            else if (id.isNull() || id.primaryKey() != pk || id.entityName() != target->entity->name() || id.storeUUID() != uuid)
                id = ObjectID::permanent(uuid, target->entity->name(), pk);
            // else: the ID the last row held (rows read together often share a target)
        }
    }
}

// Makes the object mirror the row `st` stands on, both for the first read of a fault and for a
// re-read. Unsaved values and links are overwritten, so a caller that wants to keep them (see
// refresh) must copy them first.
void ManagedObjectContext::Impl::fillFromRow(ManagedObject* o, const schema::Schema& s, const QString& uuid,
                                             const schema::EntityMap& em, const sql::Statement& st)
{
    if (!o->m_fault)
        ++linkEpoch; // a refresh: to-ones may move away from lists that hold the object
    // An object never read, saved or changed holds what resetStorage left: its lists and flags
    // need no clearing, only the row's values and to-ones.
    const size_t attributes = static_cast<size_t>(em.entity->attributeCount());
    // Made for this row (newObject's forRow): its values are appended below.
    const bool bySlot = !o->m_valueHeld;
    // Example with 3 attributes: an object from newObject's forRow path has 0 values and room for
    // 3, so it is fresh and gets them appended. One that went through resetStorage has 3 values
    // and is pristine, so they are assigned by slot. Committed state or any flag rules out both.
    const bool fresh = bySlot && o->m_values.empty() && o->m_values.capacity() >= attributes && !o->m_hasCommitted && o->m_flags == 0;
    const bool pristine = fresh || (bySlot && !o->m_hasCommitted && o->m_flags == 0 && o->m_values.size() == attributes);
    if (!fresh && (!bySlot || o->m_values.size() != attributes))
        o->resetStorage(); // a row is held whole, by slot
    o->commitValues(); // the row is the committed state: no second copy of its values
    // One buffer for every row: decodeRow sets each to-one's entry, the only ones read here.
    std::vector<ObjectID>& ids = rowToOneIDs;
    if (ids.size() < em.props.size())
        ids.resize(em.props.size());
    // If decoding throws, m_fault keeps its old value, because it is cleared only at the very end;
    // a fault therefore stays a fault and is not taken for a filled object.
    try {
        decodeRow(s, uuid, em, st, o->m_values, ids);
    } catch (...) {
        o->m_values.resize(attributes); // every slot there, as for any object
        throw;
    }
    if (o->m_values.size() != attributes)
        o->m_values.resize(attributes);
    if (!pristine)
        o->m_listsEmpty = false; // lists not made are read again, as made ones are forgotten below
    for (const schema::PropMap& pm : em.props) {
        const int i = pm.property->index();
        if (pm.kind == schema::PropKind::ToOne) {
            const size_t slot = pm.relationship->slot();
            // The target is kept as an ID without an object, so reading a row never creates or
            // reads its targets. The same ID goes into the committed side, which makes the link
            // count as unchanged.
            o->m_toOne.set(slot, ManagedObject::ToOneSlot{ids[i], nullptr});
            o->m_committedOne[slot] = ids[i];
            continue;
        }
        if (pristine) {
            if (pm.kind == schema::PropKind::Transient && pm.relationship && pm.relationship->isToMany())
                o->toManySlot(i).loaded = true; // a transient list is never read
            continue;
        }
        if (pm.kind == schema::PropKind::ToManyByInverse || pm.kind == schema::PropKind::ToManyByJoin) {
            // A default slot is not loaded, so the next use of the list queries it again.
            if (o->toManySlotIfMade(i)) // slots not made yet hold nothing to forget
                o->toManySlot(i) = ManagedObject::ToManySlot();
        } else if (pm.kind == schema::PropKind::Transient) {
            if (pm.relationship) {
                if (pm.relationship->isToMany()) {
                    ManagedObject::ToManySlot empty;
                    empty.loaded = true;
                    o->toManySlot(i) = std::move(empty);
                } else
                    o->setToOneSlot(i, ManagedObject::ToOneSlot());
            }
        }
    }
    if (!pristine)
        o->m_changed.clearAll();
    // The row SQL must keep its column order: readRow takes the entity number from column 1, and
    // column 2 supplies m_opt.
    o->m_opt = st.int64(2);
    o->m_fault = false;
    o->m_gone = false;
    o->m_readTime = platform::currentTime();
}

// The result has three outcomes. True means filled; false with an error means the read failed;
// false without one means there is no row to read, which callers take as the object being gone. An
// entity without a mapping and a temporary ID also end in the last case.
bool ManagedObjectContext::Impl::readRow(ManagedObject* o, Error* error)
{
    auto s = schema(error);
    if (!s)
        return false;
    const schema::EntityMap* em = s->entity(o->m_entity);
    if (!em || o->m_id.isTemporaryID())
        return false;
    auto reader = store->acquireReader(error);
    if (!reader)
        return false;
    Error e;
    sql::Statement* st = reader->cached(em->table->rowByKeySql, &e);
    if (!st)
        return fail(error, e);
    st->bindInt(1, o->m_id.primaryKey());
    // The statement is cached on the connection and used again, so each return after the step
    // resets it first; left open, it would also hold its read transaction.
    if (!st->step(&e)) {
        st->reset();
        if (e.isError())
            return fail(error, e);
        return false;
    }
    // The mapping named by the row is used only if it belongs to the object's own entity. The
    // object's slots are laid out for that entity, so another entity's mapping would put values in
    // the wrong places.
    const schema::EntityMap* rowEm = s->entityForNumber(static_cast<int>(st->int64(1)));
    fillFromRow(o, *s, store->storeUUID(), rowEm && rowEm->entity == o->m_entity ? *rowEm : *em, *st);
    st->reset();
    return true;
}

// Tries to read the whole group of peers first and falls back to a single row. Returns only with a
// filled object; otherwise it throws ObjectInaccessibleException.
void ManagedObjectContext::Impl::fillFault(ManagedObject* o)
{
    if (fillFaultWithPeers(o)) {
        if (o->m_fault) // its row was not among those read
            throw ObjectInaccessibleException(o->m_id.uriString());
        return;
    }
    Error e;
    if (readRow(o, &e)) {
        o->awakeFromFetch();
        return;
    }
    // Only a missing row marks the object as gone. After a read error the row may well exist, so
    // the object stays an ordinary fault.
    if (!e.isError())
        o->m_gone = true;
    throw ObjectInaccessibleException(o->m_id.uriString());
}

// Reads all remaining faults of the group together: with 50 live faults in it, the first one
// touched causes one existingObjectsWithIDs call for all 50. True means that the group read ran
// without an error, not that `o` was found, so fillFault checks m_fault again.
bool ManagedObjectContext::Impl::fillFaultWithPeers(ManagedObject* o)
{
    const std::shared_ptr<FetchPeers> peers = o->m_peers;
    if (!peers || !peers->faults)
        return false;
    std::vector<ObjectID> ids;
    // Members are weak pointers, so a group doesn't keep dropped objects alive. Those that were
    // filled, vanished or left the context in the meantime are passed over.
    for (const auto& w : peers->members)
        if (ObjectPtr p = w.lock(); p && p->m_fault && !p->m_gone && p->m_context == o->m_context)
            ids.push_back(p->m_id);
    // Cleared before the read starts, so that a fault fired during it cannot start the same group
    // read again.
    peers->faults = false; // read once as a group; later faults of its members are read alone
    if (ids.size() < 2)
        return false;
    // Fills what it finds (as a fetch would, hooks included) and takes gone rows' objects out.
    Error e;
    q->existingObjectsWithIDs(ids, &e);
    return !e.isError();
}

// Builds a query whose columns are the member's key, the member's entity number and the owner's
// key, in this order for both kinds of relationship. `owners` is pasted in as the right-hand side
// of the key test, such as "= ?" for one owner, so it must be SQL and not a value. The result is
// empty for a relationship with no stored source.
QString ManagedObjectContext::Impl::toManyMembersSql(const schema::Schema& s, const schema::PropMap& pm, const QString& owners,
                                                   bool ordered)
{
    if (pm.kind == schema::PropKind::ToManyByInverse) {
        const QString fk = sql::quoteIdentifier(pm.fkColumn);
        QString where = fk + QLatin1Char(' ') + owners;
        const QString ent = s.entity(pm.relationship->destinationEntity())->entFilter(QString(), true);
        // The entity test is unary-plussed: without statistics SQLite takes the Z_ENT index over the
        // key's and reads every row of the kind to find a few owners' members.
        if (!ent.isEmpty())
            where += QStringLiteral(" AND +") + ent;
        // The three-argument arg() replaces its markers in a single pass, so a percent sign
        // followed by a digit inside a name or filter is not replaced a second time.
        const QString text = QStringLiteral("SELECT Z_PK, Z_ENT, %1 FROM %2 WHERE %3").arg(fk, sql::quoteIdentifier(pm.destTable->name), where);
        if (!ordered)
            return text;
        // Sorting by owner first keeps each owner's members together when several owners are asked
        // for. The key comes last so that members with equal order values still arrive in the same
        // order each time.
        return text + QStringLiteral(" ORDER BY %1, %2").arg(fk, pm.orderColumn.isEmpty() ? QStringLiteral("Z_PK")
                                                                                           : sql::quoteIdentifier(pm.orderColumn) + QStringLiteral(", Z_PK"));
    }
    if (pm.kind == schema::PropKind::ToManyByJoin) {
        const QString j = sql::quoteIdentifier(pm.join->name);
        // Going forward, the owner is in Z_1 and its members are in Z_2; going backward the two
        // swap places, but the result columns keep their meaning.
        const QString text = pm.forward ? QStringLiteral("SELECT Z_2, Z_2_ENT, Z_1 FROM %1 WHERE Z_1 %2").arg(j, owners)
                                        : QStringLiteral("SELECT Z_1, Z_1_ENT, Z_2 FROM %1 WHERE Z_2 %2").arg(j, owners);
        if (!ordered)
            return text;
        return text + (pm.forward ? QStringLiteral(" ORDER BY Z_1, Z_1_ORDER, Z_2") : QStringLiteral(" ORDER BY Z_2, Z_2_ORDER, Z_1"));
    }
    return {};
}

// Fills one to-many list and returns true, or logs the reason and returns false without marking
// the list as loaded.
bool ManagedObjectContext::Impl::loadToMany(ManagedObject* o, int index)
{
    auto& slot = o->toManySlot(index);
    // An owner that was never saved, or whose row is gone, has no stored members, so no query is
    // made.
    if (o->m_id.isTemporaryID() || o->m_gone) {
        slot.objects.clear();
        ManagedObject::commitMembers(slot);
        return true;
    }
    // Reading the list for the owner's peers at the same time saves one query per owner; the code
    // below is the path for a single owner.
    if (loadToManyWithPeers(o, index))
        return true;
    Error e;
    auto failed = [&] {
        qWarning().noquote() << "objectstore: can't read" << o->m_entity->properties()[index]->name() << "of"
                             << o->m_id.uriString() << ":" << e.description();
        return false;
    };
    auto s = schema(&e);
    if (!s)
        return failed();
    const schema::EntityMap* em = s->entity(o->m_entity);
    const schema::PropMap& pm = em->props[index];
    const QString sqlText = toManyMembersSql(*s, pm, QStringLiteral("= ?"));
    // No SQL means that the relationship isn't stored, so an empty list is the right answer and
    // not a failure.
    if (sqlText.isEmpty()) {
        slot.objects.clear();
        return true;
    }
    auto reader = store->acquireReader(&e);
    if (!reader)
        return failed();
    sql::Statement* st = reader->cached(sqlText, &e);
    if (!st)
        return failed();
    st->bindInt(1, o->m_id.primaryKey());
    const QString uuid = store->storeUUID();
    std::vector<ObjectID> ids;
    while (st->step(&e)) {
        const auto* target = s->entityForNumber(static_cast<int>(st->int64(1)));
        if (target)
            ids.push_back(ObjectID::permanent(uuid, target->entity->name(), st->int64(0)));
    }
    // The statement is finished before adoptToMany looks up and creates objects, so no query is
    // open while the lists are built.
    st->reset();
    if (e.isError())
        return failed();
    adoptToMany(o, pm.relationship, ids);
    return true;
}

// Splits what was read into a committed list and a current one. Example: the stored members are A,
// B and C, B's unsaved to-one already points to another owner, and D was linked here before the
// list was read. The committed list becomes A, B, C and the current one A, C, D, so both unsaved
// changes remain visible as a difference.
void ManagedObjectContext::Impl::adoptToMany(ManagedObject* o, const RelationshipDescription* r, const std::vector<ObjectID>& ids)
{
    auto& slot = o->toManySlot(r->index());
    ObjectList members, current;
    members.reserve(ids.size());
    current.reserve(ids.size());
    // A member whose unsaved to-one points elsewhere has left the list in memory.
    const RelationshipDescription* inverse = r->inverseRelationship();
    const bool byToOne = inverse && !inverse->isToMany();
    for (const ObjectID& id : ids) {
        // Unregistered members come back as faults, so a long list costs one query and no row
        // reads. Members deleted in this context are left out of both lists and thus don't show up
        // as a removal.
        ObjectPtr t = objectWithID(id);
        if (!t || (t->m_flags & FlagDeleted))
            continue;
        members.push_back(t);
        // A fault has no unsaved to-one, so the stored list is believed for it and the fault isn't
        // fired just to check.
        if (byToOne && !t->m_fault) {
            const auto& back = t->toOneSlot(inverse->index());
            // A resolved link is compared by object and an unresolved one by ID, which avoids
            // creating the target only for this test.
            if (back.resolved() ? back.object.get() != o : back.id != o->m_id)
                continue;
        }
        current.push_back(t);
    }
    if (!slot.added().empty()) {
        std::unordered_set<const ManagedObject*> held;
        for (const auto& t : current)
            held.insert(t.get());
        for (const auto& t : slot.added()) {
            if (!t->m_context || (t->m_flags & FlagDeleted) || held.count(t.get()))
                continue;
            if (byToOne) {
                const auto& back = t->toOneSlot(inverse->index());
                if (back.resolved() ? back.object.get() != o : back.id != o->m_id)
                    continue;
            }
            current.push_back(t);
            held.insert(t.get());
        }
        // From here on the additions are part of the current list; kept here as well, they would
        // be joined again at the next read.
        slot.addedToWrite().clear();
    }
    // Usually nothing unsaved moved: the read list is both the current and the committed one.
    if (current == members) {
        slot.objects = std::move(current);
        ManagedObject::commitMembers(slot);
    } else {
        slot.objects = std::move(current);
        slot.committedToWrite() = std::move(members);
        slot.committedCopied = true;
        slot.committedKnown = true;
    }
    slot.loaded = true;
    // Records which linkEpoch the list was built in; refreshes and rollbacks raise that number, so
    // a list built before them can be recognised.
    slot.epoch = linkEpoch;
}

// An index outside the property range marks no single property but still marks the object as
// updated. An object that is already inserted, updated or deleted is not queued again.
void ManagedObjectContext::Impl::markChanged(ManagedObject* o, int index)
{
    if (index >= 0 && index < static_cast<int>(o->m_changed.size()))
        o->m_changed[index] = true;
    if (o->m_flags & (FlagInserted | FlagDeleted | FlagUpdated))
        return;
    o->m_flags |= FlagUpdated;
    // Two lists with different lifetimes: `updated` stands for the unsaved state, while the
    // pending one is emptied each time changes are announced.
    addTo(updated, o, FlagUpdated);
    pending.updated.push_back(o->shared_from_this());
}

// byEntity stores positions in `all`, not pointers, so `all` may only be shortened or reordered
// through retain or clear, which keep both in step.
void ManagedObjectContext::Impl::PendingList::push_back(const ObjectPtr& o)
{
    byEntity[o->m_entity].push_back(static_cast<uint32_t>(all.size()));
    all.push_back(o);
}

void ManagedObjectContext::Impl::PendingList::clear()
{
    all.clear();
    byEntity.clear();
    announced = 0;
}

// Drops entries and renumbers the positions in byEntity. Example: `all` is A, B, C, D with 2
// announced, and B is dropped. C and D move to 1 and 2, announced falls to 1, and an entity's
// positions 1 and 3 become just 2. The order of what remains is unchanged.
template <class Keep> void ManagedObjectContext::Impl::PendingList::retain(Keep keep)
{
    constexpr uint32_t kDropped = ~uint32_t(0);
    std::vector<uint32_t> placeNow(all.size(), kDropped);
    size_t kept = 0;
    size_t announcedKept = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // `keep` is called exactly once per entry, from front to back. compact depends on this, as
        // its test marks an object at its first place in order to reject the later ones.
        if (!keep(all[i]))
            continue;
        if (i < announced)
            ++announcedKept;
        placeNow[i] = static_cast<uint32_t>(kept);
        if (kept != i)
            all[kept] = std::move(all[i]);
        ++kept;
    }
    if (kept == all.size())
        return;
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
    announced = announcedKept;
    for (auto& [e, places] : byEntity) {
        for (uint32_t& p : places)
            p = placeNow[p];
        std::erase(places, kDropped);
    }
}

void ManagedObjectContext::Impl::addTo(PendingList& list, ManagedObject* o, unsigned)
{
    list.push_back(o->shared_from_this());
}

// Cleans the list in place and returns a copy, so callers can loop over the result while the
// context changes. Duplicates are normal: a refresh clears FlagUpdated but leaves the old entry,
// and the next change appends the object again.
ObjectList ManagedObjectContext::Impl::compact(PendingList& list, unsigned flag)
{
    // Each live object once, at its first place.
    list.retain([flag](const ObjectPtr& o) {
        if (!(o->m_flags & flag) || !o->m_context || (o->m_flags & FlagSeen))
            return false;
        o->m_flags |= FlagSeen;
        return true;
    });
    // The marker bit is shared with ofKind and has to be off again before anything else uses it,
    // or objects would be skipped as already seen.
    for (auto& o : list.all)
        o->m_flags &= ~FlagSeen;
    return list.all;
}

// Stops at the first entry that still carries the flag and leaves the list as it is, which makes
// it cheaper than compact when only a yes or no is needed.
bool ManagedObjectContext::Impl::anyLive(const PendingList& list, unsigned flag)
{
    for (auto& o : list.all)
        if ((o->m_flags & flag) && o->m_context)
            return true;
    return false;
}

// Finds the listed objects of one entity through byEntity, without walking the entries of
// unrelated entities. The result follows the order in which the objects were added.
ObjectList ManagedObjectContext::Impl::ofKind(PendingList& list, unsigned flag, const EntityDescription* entity, bool subentities)
{
    std::vector<uint32_t> found;
    size_t lists = 0;
    for (auto& [e, places] : list.byEntity) {
        if (subentities ? !e->isKindOfEntity(entity) : e != entity)
            continue;
        ++lists;
        // Places of objects that left the list are dropped here; `all` keeps them until compact.
        std::erase_if(places, [&](uint32_t p) {
            const ManagedObject* o = list.all[p].get();
            return !(o->m_flags & flag) || !o->m_context;
        });
        found.insert(found.end(), places.begin(), places.end());
    }
    // One entity's positions are already ascending; only joining several entities' lists mixes
    // them. Positions 0, 3 and 1, 2 are sorted back to 0, 1, 2, 3.
    if (lists > 1)
        std::sort(found.begin(), found.end());
    ObjectList out;
    out.reserve(found.size());
    for (uint32_t p : found) {
        const ObjectPtr& o = list.all[p];
        if (!(o->m_flags & FlagSeen)) {
            o->m_flags |= FlagSeen;
            out.push_back(o);
        }
    }
    for (auto& o : out)
        o->m_flags &= ~FlagSeen;
    return out;
}

// Removing the entry may release the last reference, so a caller that goes on using the object
// must hold a pointer of its own.
void ManagedObjectContext::Impl::unregister(ManagedObject* o)
{
    auto it = registry.find(o->m_id);
    // The stored pointer is compared too, so that an entry now belonging to another object under
    // the same ID is left alone.
    if (it != registry.end() && it->second.get() == o)
        registry.erase(it);
}

// Leaves the context: relationships are cut so that object cycles don't outlive it.
void ManagedObjectContext::Impl::detach(ManagedObject* o, bool gone)
{
    // The registry is not touched here; callers erase the entry or clear the whole table
    // themselves.
    o->m_context = nullptr;
    o->m_flags = 0;
    o->m_peers.reset();
    for (auto& s : o->m_toOne)
        s = ManagedObject::ToOneSlot();
    // The emptied lists are marked as loaded, so that using the object later does not try to read
    // them without a context.
    o->m_toMany.forEach([](ManagedObject::ToManySlot& s) {
        s = ManagedObject::ToManySlot();
        s.loaded = true;
    });
    if (gone) {
        o->m_gone = true;
        o->m_fault = true;
    }
}

// Another context deleted the rows: the objects leave ours, and loaded relationships forget them.
void ManagedObjectContext::Impl::forgetDeletedElsewhere(const std::vector<ManagedObject*>& objects)
{
    if (objects.empty())
        return;
    // Holds the objects until the end, since unregistering them below may drop the last other
    // reference while detach still needs them.
    ObjectList keep;
    keep.reserve(objects.size());
    std::unordered_set<ObjectID, RegistryHash> ids; // for to-ones not yet resolved
    for (ManagedObject* o : objects) {
        keep.push_back(o->shared_from_this());
        o->m_flags |= FlagGoneElsewhere;
        ids.insert(o->m_id);
    }
    auto gone = [](const ObjectPtr& x) { return x && (x->m_flags & FlagGoneElsewhere); };
    for (auto& [id, other] : registry) {
        // A fault takes its links from its row when it is read, so there is nothing to cut in it.
        if ((other->m_flags & FlagGoneElsewhere) || other->m_fault)
            continue;
        for (auto* r : other->m_entity->relationships()) {
            const int i = r->index();
            if (r->isToMany()) {
                if (!other->toManySlotIfMade(i))
                    continue; // no list read or linked: nothing to forget
                auto& slot = other->toManySlot(i);
                if (slot.loaded && std::any_of(slot.objects.begin(), slot.objects.end(), gone)) {
                    ManagedObject::keepCommittedMembers(slot);
                    std::erase_if(slot.objects, gone);
                }
                // The committed list loses the member as well; otherwise its absence would look
                // like a removal made here that still has to be saved.
                if (slot.committedCopied)
                    std::erase_if(slot.committedToWrite(), gone);
                if (!slot.added().empty())
                    std::erase_if(slot.addedToWrite(), gone);
            } else {
                const auto& slot = other->toOneSlot(i);
                // This is a copy of the ID and not a reference, because the slot is overwritten
                // before the committed ID is compared with it.
                const ObjectID target = slot.resolved() ? (gone(slot.object) ? slot.object->m_id : ObjectID()) : slot.id;
                if (target.isNull() || !ids.count(target))
                    continue;
                other->setToOneSlot(i, ManagedObject::ToOneSlot());
                // If the committed link names some other object, it stays, and the cleared link
                // remains an unsaved change against it.
                if (other->committedID(i) == target)
                    other->setCommitted(i, QVariant());
            }
        }
    }
    // Runs after the sweep, which recognises the objects by FlagGoneElsewhere; clearing the flag
    // any earlier would leave links behind.
    for (ManagedObject* o : objects) {
        o->m_flags &= ~(FlagUpdated | FlagDeleted | FlagInserted | FlagGoneElsewhere);
        unregister(o);
        detach(o, true);
    }
}

namespace {

// Comparing pointers is enough, because the registry keeps a single object per ID within a
// context.
bool holds(const ObjectList& list, const ManagedObject* o)
{
    return std::any_of(list.begin(), list.end(), [o](const ObjectPtr& x) { return x.get() == o; });
}

// A to-many after a refresh that keeps unsaved changes: our adds and removals (against the list we
// last read) applied to the stored list, so that another writer's adds and removals survive too.
ObjectList joinedMembers(const ObjectList& local, const ObjectList& committed, const ObjectList& stored)
{
    // Example: the list was last read as A, B, C. Here B was removed and D added, so local is A,
    // C, D; another writer removed C and added E, so stored is A, B, E. The first loop keeps A and
    // D, the second adds E but not B, and the result is A, D, E.
    ObjectList out;
    for (const auto& x : local)
        if (!(holds(committed, x.get()) && !holds(stored, x.get()))) // still ours, or not removed by them
            out.push_back(x);
    for (const auto& x : stored)
        if (!holds(committed, x.get()) && !holds(local, x.get())) // added by them
            out.push_back(x);
    return out;
}

} // namespace

// Without mergeChanges the object turns back into a fault and its unsaved changes are dropped.
// With it, the local state is copied, the row is read again and the changed properties are put
// back on top. The properties named in storeWinsKeys keep the stored value instead, except for
// lists, which are always joined. Inserted objects have no row and are left alone.
void ManagedObjectContext::Impl::refresh(ManagedObject* o, bool mergeChanges, const QStringList* storeWinsKeys)
{
    if (o->m_flags & FlagInserted)
        return;
    ++linkEpoch;
    // A fault has no loaded values to merge, so it is reset here even when mergeChanges is set.
    if (!mergeChanges || o->m_fault) {
        if (o->m_fault && !mergeChanges)
            return;
        const bool wasDeleted = o->m_flags & FlagDeleted;
        // Called while the values are still there, so that the hook can look at them; resetStorage
        // then drops them.
        o->willTurnIntoFault();
        o->m_flags &= ~(FlagUpdated | FlagDeleted);
        o->resetStorage();
        o->m_fault = true;
        o->didTurnIntoFault();
        // Comes after the object's own flags are cleared. It puts links back and calls refresh for
        // the objects that the deletion had cascaded to.
        if (wasDeleted)
            undoDeleteEffects(o);
        return;
    }
    // Keep our changes on top of the stored row; additions to unloaded lists become loaded lists.
    for (auto* r : o->m_entity->relationships()) {
        const ManagedObject::ToManySlot* slot = r->isToMany() ? o->toManySlotIfMade(r->index()) : nullptr;
        if (!slot || slot->loaded || slot->added().empty())
            continue;
        try {
            o->manyList(r->index());
        } catch (const ObjectInaccessibleException&) {
            // unreadable now: the additions stay and join the list when it is read
        }
    }
    // The copies must be taken before readRow, which overwrites values and links and clears the
    // changed bits.
    std::vector<QVariant> local = o->allValues(); // by slot
    const ManagedObject::ToOneSlots localOne = o->m_toOne;
    std::vector<ManagedObject::ToManySlot> localMany = o->copyOfToManySlots(); // by slot
    auto slotOf = [&](const PropertyDescription* p) { return static_cast<const RelationshipDescription*>(p)->slot(); };
    const detail::PropertyBits changed = o->m_changed;
    const bool wasUpdated = o->m_flags & FlagUpdated;
    Error e;
    // Each failing return of readRow happens before the object is touched, so after a read error
    // the unsaved state is still complete. Without an error the row no longer exists and the
    // object leaves the context.
    if (!readRow(o, &e)) {
        if (!e.isError())
            forgetDeletedElsewhere(o);
        return;
    }
    bool stillChanged = false;
    for (auto* p : o->m_entity->properties()) {
        const int i = p->index();
        // Transient properties have no stored counterpart, so their in-memory values are always
        // carried over, changed or not.
        if (p->isTransient()) {
            if (p->isAttribute()) {
                const auto slot = static_cast<size_t>(static_cast<const AttributeDescription*>(p)->slot());
                o->valueSlotAt(slot) = local[slot];
            } else {
                if (static_cast<const RelationshipDescription*>(p)->isToMany())
                    o->toManySlot(i) = localMany[slotOf(p)];
                else
                    o->setToOneSlot(i, localOne[slotOf(p)]);
            }
            continue;
        }
        if (!changed[i])
            continue;
        const bool toMany = p->isRelationship() && static_cast<const RelationshipDescription*>(p)->isToMany();
        if (toMany) {
            // Lists are joined whatever the policy: both sides' members are kept.
            ObjectList stored;
            try {
                stored = o->manyList(i);
            } catch (const ObjectInaccessibleException&) {
                o->toManySlot(i) = localMany[slotOf(p)]; // unreadable now: ours stays as it was
                o->m_changed[i] = true;
                stillChanged = true;
                continue;
            }
            const ManagedObject::ToManySlot& mine = localMany[slotOf(p)];
            const ObjectList was = ManagedObject::committedMembers(mine);
            // The list just read stays the committed one (what the next save diffs against).
            auto& slot = o->toManySlot(i);
            ManagedObject::keepCommittedMembers(slot);
            slot.loaded = true;
            slot.objects = joinedMembers(mine.objects, was, stored);
            o->m_changed[i] = true;
            stillChanged = true;
            continue;
        }
        // The value just read simply stays in place; what follows only decides whether a warning
        // is due. If both sides hold the same value, nothing was lost and nothing is logged.
        if (storeWinsKeys && storeWinsKeys->contains(p->name())) {
            bool lost;
            if (p->isAttribute()) {
                lost = !sameValue(local[static_cast<size_t>(static_cast<const AttributeDescription*>(p)->slot())], o->valueAt(i));
            } else {
                const ManagedObject::ToOneSlot& mine = localOne[slotOf(p)];
                lost = (mine.resolved() ? (mine.object ? mine.object->m_id : ObjectID()) : mine.id) != o->committedID(i);
            }
            if (lost)
                qWarning().noquote() << "objectstore: another save changed" << p->name() << "of" << o->m_id.uriString()
                                     << "too; its stored value replaces the unsaved one";
            continue;
        }
        stillChanged = true;
        o->m_changed[i] = true;
        if (p->isAttribute())
            o->valueToWrite(i) = local[static_cast<size_t>(static_cast<const AttributeDescription*>(p)->slot())];
        else
            o->setToOneSlot(i, localOne[slotOf(p)]);
    }
    // If each change gave way to the store, nothing is left to save. The old entry in `updated`
    // stays behind and is dropped the next time the list is compacted.
    if (wasUpdated && !stillChanged)
        o->m_flags &= ~FlagUpdated;
    o->awakeFromSnapshotEvents(SnapshotEventRefresh | (storeWinsKeys ? unsigned(SnapshotEventMergePolicy) : 0u));
}

// Puts back the links that deleting this object had cut and revives the objects deleted along with
// it. Effects are recorded only under the object passed to deleteObject, so for any other object
// this does nothing.
void ManagedObjectContext::Impl::undoDeleteEffects(ManagedObject* root)
{
    auto it = deleteEffects.find(root);
    if (it == deleteEffects.end())
        return;
    // Moved out and erased before use, because the refreshes at the end call this method again and
    // could otherwise meet the same entry.
    DeleteEffects fx = std::move(it->second);
    deleteEffects.erase(it);
    // Undone backwards, since each position was taken from the list as it stood at that moment.
    // From A, B, C, removing A and then B records position 0 twice; putting back B and then A
    // gives A, B, C again, while the forward order would give B, A, C.
    for (auto u = fx.unlinks.rbegin(); u != fx.unlinks.rend(); ++u) {
        ManagedObject* t = u->target.get();
        if (t->m_context != q || t->m_fault)
            continue; // a fault reads the link back from its row
        const int ii = u->inverse->index();
        if (u->inverse->isToMany()) {
            auto& slot = t->toManySlot(ii);
            // A negative position means that the link was an addition to a list not loaded at the
            // time. If the list has been loaded since, the member goes into the list itself.
            if (u->position < 0) {
                ObjectList& list = slot.loaded ? slot.objects : slot.addedToWrite();
                if (!holds(list, u->member.get()))
                    list.push_back(u->member);
            } else if (slot.loaded && !holds(slot.objects, u->member.get())) {
                ManagedObject::keepCommittedMembers(slot);
                // The position is capped at the current length, because the list may have become
                // shorter since the deletion.
                slot.objects.insert(slot.objects.begin() + std::min<std::ptrdiff_t>(u->position, std::ssize(slot.objects)), u->member);
            }
        } else {
            t->setToOneSlot(ii, ManagedObject::ToOneSlot{ObjectID(), u->member});
        }
    }
    for (const auto& c : fx.cascaded)
        if (c->m_context == q && (c->m_flags & FlagDeleted))
            refresh(c.get(), false, nullptr);
}

// Deletes one object and follows its delete rules, writing down in `fx` what is needed to undo it.
// Objects of other contexts, already deleted ones and those whose row is gone are silently left as
// they are.
void ManagedObjectContext::Impl::deleteRecursive(const ObjectPtr& o, DeleteEffects& fx)
{
    if (!o || o->m_context != q || (o->m_flags & FlagDeleted))
        return;
    if (o->m_gone)
        return;
    try {
        // The values and links must be loaded first, because the hook and the delete rules below
        // work on them.
        o->fire();
    } catch (const ObjectInaccessibleException&) {
        return;
    }
    const bool wasInserted = o->m_flags & FlagInserted;
    // Set before any relationship is followed, so that cycles end: if A cascades to B and B back
    // to A, the second visit to A returns at once.
    o->m_flags |= FlagDeleted;
    o->m_flags &= ~FlagUpdated;
    o->prepareForDeletion();
    for (auto* r : o->m_entity->relationships()) {
        const int i = r->index();
        // A separate copy of the targets, since unlinking and nested deletions change the very
        // lists this would otherwise loop over.
        ObjectList targets;
        if (r->isToMany())
            targets = o->manyList(i);
        else if (ObjectPtr t = o->oneTarget(i))
            targets.push_back(t);
        for (const auto& t : targets) {
            if (r->deleteRule() == DeleteRule::Cascade) {
                const bool wasDeleted = t->m_flags & FlagDeleted;
                deleteRecursive(t, fx);
                // Only objects deleted by this very call are recorded, so undoing it doesn't
                // revive one the user had deleted before. Unsaved targets have left the context by
                // now and cannot be brought back from a row.
                if (!wasDeleted && (t->m_flags & FlagDeleted) && t->m_context == q)
                    fx.cascaded.push_back(t);
            }
            if (r->deleteRule() == DeleteRule::Nullify || r->deleteRule() == DeleteRule::Cascade) {
                // The order matters: recordUnlink reads the position in the target's list, and
                // unlinkInverse then removes the object from it.
                recordUnlink(o, r, t, fx);
                o->unlinkInverse(r, t.get());
            }
        }
    }
    if (wasInserted) {
        // Never saved: it simply goes away.
        o->m_flags &= ~(FlagInserted | FlagDeleted);
        unregister(o.get());
        detach(o.get(), false);
        // detach has reset the flags, so the mark is set again to let anyone still holding the
        // object see that it was deleted.
        o->m_flags |= FlagDeleted;
        return;
    }
    deleted.push_back(o);
    pending.deleted.push_back(o);
}

// Remembers where `o` sits in t's inverse of r so that undoing the deletion can put it back.
void ManagedObjectContext::Impl::recordUnlink(const ObjectPtr& o, const RelationshipDescription* r, const ObjectPtr& t,
                                              DeleteEffects& fx)
{
    // Nothing is recorded for a target that is a fault, as it will take the link from its row when
    // it is read.
    const RelationshipDescription* inv = r->inverseRelationship();
    if (!inv || !t || t->m_gone || t->m_fault || t->m_context != q)
        return;
    const int ii = inv->index();
    if (inv->isToMany()) {
        const auto& slot = t->toManySlot(ii);
        // A list that isn't loaded knows just its unsaved additions, so there is no position to
        // remember; -1 tells undoDeleteEffects so.
        if (!slot.loaded) {
            if (std::find(slot.added().begin(), slot.added().end(), o) != slot.added().end())
                fx.unlinks.push_back({t, inv, o, -1});
            return;
        }
        auto at = std::find(slot.objects.begin(), slot.objects.end(), o);
        if (at != slot.objects.end())
            fx.unlinks.push_back({t, inv, o, at - slot.objects.begin()});
    } else if (t->toOneSlot(ii).resolved() && t->toOneSlot(ii).object == o) {
        // For a to-one inverse the position carries no meaning and is not looked at when undoing.
        fx.unlinks.push_back({t, inv, o, 0});
    }
}

// Lets go of objects that only the registry still holds, unless they carry unsaved changes. It
// makes a single pass: if dropping an object releases the last outside link to one already passed,
// that one stays until the next call.
void ManagedObjectContext::Impl::pruneUnreferenced()
{
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->second.use_count() == 1 && !(it->second->m_flags & (FlagInserted | FlagUpdated | FlagDeleted)))
            it = registry.erase(it);
        else
            ++it;
    }
}

void ManagedObjectContext::Impl::fireDidChange(const ObjectsDidChange& c)
{
    // Loops over a copy, so an observer may add or remove observers from within its callback. One
    // removed during the round is still called in it.
    const auto obs = observers;
    for (const auto& o : obs)
        if (o.didChange)
            o.didChange(c);
}

// ---- Context ---------------------------------------------------------------------------------

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator, ConcurrencyType type)
    : d(std::make_unique<Impl>())
{
    d->q = this;
    d->psc = std::move(coordinator);
    d->store = d->psc->impl();
    // Starts from the store's present count, so that writes made before this context existed don't
    // count as news to it.
    d->rowWritesKnown = d->store->rowWrites.load();
    d->type = type;
    d->owner = std::this_thread::get_id();
    // The owner is first the creating thread and is then replaced by the one the queue runs on.
    // The sync call makes sure this has happened before the constructor returns.
    if (type == ConcurrencyType::PrivateQueue) {
        d->queue = platform::dispatch::SerialQueue::create(QStringLiteral("objectstore.context"));
        d->queue->sync([this] { d->owner = std::this_thread::get_id(); });
    }
}

// Objects may outlive the context because callers hold shared pointers, so each is detached rather
// than left with a pointer to a destroyed context. The work runs on the context's queue, or
// directly if that queue is already current.
ManagedObjectContext::~ManagedObjectContext()
{
    auto teardown = [this] {
        for (auto& [id, o] : d->registry)
            d->detach(o.get(), false);
        d->registry.clear();
        d->inserted.clear();
        d->updated.clear();
        d->deleted.clear();
        d->pending = ObjectsDidChange();
    };
    if (d->queue && !d->queue->isCurrent())
        d->queue->sync(teardown);
    else
        teardown();
}

const std::shared_ptr<PersistentStoreCoordinator>& ManagedObjectContext::persistentStoreCoordinator() const { return d->psc; }
ConcurrencyType ManagedObjectContext::concurrencyType() const { return d->type; }

// With a private queue the block runs later and the call returns at once; without one it has
// already run on the calling thread when the call returns.
void ManagedObjectContext::perform(std::function<void()> block)
{
    if (d->queue)
        d->queue->async(std::move(block));
    else
        block();
}

void ManagedObjectContext::performAndWait(const std::function<void()>& block)
{
    if (d->queue)
        d->queue->sync(block);
    else
        block();
}

// Hands the context over without any locking, so the previous thread must have finished with it by
// then.
void ManagedObjectContext::bindToCurrentThread() { d->owner = std::this_thread::get_id(); }
bool ManagedObjectContext::isOnOwningThread() const { return d->owner.load() == std::this_thread::get_id(); }

// Returns null for an unknown or abstract entity. The object is registered under a temporary ID
// and is announced to observers only by the next processPendingChanges.
ObjectPtr ManagedObjectContext::insertNewObject(const QString& entityName)
{
    d->checkThread();
    const EntityDescription* e = d->psc->model()->entity(entityName);
    if (!e || e->isAbstract()) {
        qWarning().noquote() << "objectstore: can't insert an object of entity" << entityName
                             << (e ? "(abstract)" : "(unknown)");
        return nullptr;
    }
    ObjectPtr o = e->makeInstance();
    o->m_entity = e;
    o->m_context = this;
    o->m_id = ObjectID::temporary(entityName);
    o->keepOnlySetValues(); // the rest read as their defaults
    d->registry[o->m_id] = o;
    o->m_listsEmpty = true; // each list's slot is made when it is first used
    o->m_flags = FlagInserted;
    o->m_readTime = platform::currentTime();
    d->inserted.push_back(o); // announced from there (see pending)
    // The hook comes last, so it sees an object that is registered, flagged as inserted and able
    // to reach its context.
    o->awakeFromInsert();
    return o;
}

void ManagedObjectContext::deleteObject(const ObjectPtr& object)
{
    d->checkThread();
    if (!object)
        return;
    if (object->m_context != this) {
        qWarning().noquote() << "objectstore: deleting an object of another context" << object->m_id.uriString();
        return;
    }
    Impl::DeleteEffects fx;
    const bool wasDeleted = object->m_flags & FlagDeleted;
    d->deleteRecursive(object, fx);
    // Deleting an object twice leaves `fx` empty the second time, and storing it would wipe out
    // the record of the first deletion. An object that was never saved has left the context, so
    // there is nothing to undo for it either.
    if (!wasDeleted && (object->m_flags & FlagDeleted) && object->m_context == this)
        d->deleteEffects[object.get()] = std::move(fx);
}

ObjectPtr ManagedObjectContext::objectWithID(const ObjectID& id)
{
    d->checkThread();
    return d->objectWithID(id);
}

// The result follows the order of `ids` but may be shorter, since IDs without an object are
// skipped. Faults among them are grouped, so that firing one can read the others too.
ObjectList ManagedObjectContext::objectsWithIDs(const std::vector<ObjectID>& ids)
{
    d->checkThread();
    ObjectList out, faults;
    out.reserve(ids.size());
    for (const ObjectID& id : ids) {
        ObjectPtr o = d->objectWithID(id);
        if (!o)
            continue;
        if (o->m_fault && !o->m_gone)
            faults.push_back(o);
        out.push_back(std::move(o));
    }
    d->makePeers(faults, true);
    return out;
}

// Unlike objectWithID, this reads the row of a fault before returning it. An object already filled
// is returned as it is, without asking the store whether its row still exists.
ObjectPtr ManagedObjectContext::existingObjectWithID(const ObjectID& id, Error* error)
{
    d->checkThread();
    ObjectPtr o = d->objectWithID(id);
    if (!o) {
        fail(error, Error(ObjectInaccessibleError, QStringLiteral("no object for %1").arg(id.uriString())));
        return nullptr;
    }
    if (!o->m_fault && !o->m_gone)
        return o;
    Error e;
    if (!o->m_gone && d->readRow(o.get(), &e)) {
        o->awakeFromFetch();
        return o;
    }
    // No row and no error means that the object is gone: it is removed from the registry and cut
    // from the context. The local pointer `o` keeps it alive through both calls.
    if (!e.isError()) {
        o->m_gone = true;
        d->unregister(o.get());
        d->detach(o.get(), true);
        e = Error(ObjectInaccessibleError, QStringLiteral("the object %1 no longer exists").arg(id.uriString()));
    }
    fail(error, e);
    return nullptr;
}

ObjectPtr ManagedObjectContext::objectRegisteredForID(const ObjectID& id) const
{
    d->checkThread();
    auto it = d->registry.find(id);
    return it != d->registry.end() ? it->second : nullptr;
}

ObjectPtr ManagedObjectContext::objectForURI(const QUrl& uri)
{
    return objectWithID(d->psc->managedObjectIDForURIRepresentation(uri));
}

// Although const, these three compact the underlying lists as they read them, so they belong on
// the context's own thread like any change.
ObjectList ManagedObjectContext::insertedObjects() const { return Impl::compact(d->inserted, FlagInserted); }
ObjectList ManagedObjectContext::updatedObjects() const { return Impl::compact(d->updated, FlagUpdated); }
ObjectList ManagedObjectContext::deletedObjects() const { return Impl::compact(d->deleted, FlagDeleted); }

ObjectList ManagedObjectContext::registeredObjects() const
{
    ObjectList out;
    out.reserve(d->registry.size());
    for (auto& [id, o] : d->registry)
        out.push_back(o);
    return out;
}

bool ManagedObjectContext::hasChanges() const
{
    return Impl::anyLive(d->inserted, FlagInserted) || Impl::anyLive(d->updated, FlagUpdated) || Impl::anyLive(d->deleted, FlagDeleted);
}

void ManagedObjectContext::processPendingChanges()
{
    d->checkThread();
    auto& inserted = d->inserted;
    // Inserts have no pending list of their own. With 5 entries in `inserted` and 3 of them
    // announced, the last 2 are reported now.
    if (inserted.announced == inserted.all.size() && d->pending.updated.empty() && d->pending.deleted.empty()
        && d->pending.refreshed.empty() && d->pending.invalidated.empty() && !d->pending.invalidatedAll)
        return;
    ObjectsDidChange c = std::move(d->pending);
    // The pending set is emptied before the observers run, so changes they make are collected for
    // the next round and not lost or reported twice.
    d->pending = ObjectsDidChange();
    c.inserted.assign(inserted.all.begin() + static_cast<std::ptrdiff_t>(inserted.announced), inserted.all.end());
    inserted.announced = inserted.all.size();
    d->fireDidChange(c);
}

bool ManagedObjectContext::save(Error* error)
{
    d->checkThread();
    // Faults may fire in the middle of a save and throw; the exception is turned into the usual
    // false result with an error.
    try {
        return d->save(error);
    } catch (const ObjectInaccessibleException& x) {
        // A row or list the save needed could not be read; nothing was written.
        return fail(error, Error(PersistentStoreSaveError, QStringLiteral("the save could not read %1").arg(x.uri())));
    }
}

bool ManagedObjectContext::isSaving() const { return d->saving; }

// Drops inserted objects from the context and returns updated and deleted ones to their committed
// state. Attributes and to-ones come from memory without a query, while to-many lists are
// forgotten and read again on next use.
void ManagedObjectContext::rollback()
{
    d->checkThread();
    ++d->linkEpoch;
    ObjectsDidChange c;
    for (auto& o : Impl::compact(d->inserted, FlagInserted)) {
        d->unregister(o.get());
        d->detach(o.get(), false);
        c.invalidated.push_back(o);
    }
    d->inserted.clear();
    auto restore = [&](const ObjectPtr& o, unsigned event) {
        o->m_flags &= ~(FlagUpdated | FlagDeleted);
        if (o->m_fault)
            return;
        o->m_listsEmpty = false; // every list is read again
        for (auto* p : o->m_entity->properties()) {
            const int i = p->index();
            o->m_changed[i] = false;
            if (p->isAttribute()) {
                if (!p->isTransient())
                    o->valueSlot(i) = o->committedValue(i);
            } else if (static_cast<const RelationshipDescription*>(p)->isToMany()) {
                if (ManagedObject::ToManySlot* slot = o->toManySlotIfMade(i))
                    *slot = ManagedObject::ToManySlot();
            } else if (!p->isTransient()) {
                // Back to the committed ID without an object, so the target is looked up again
                // when it is asked for.
                o->setToOneSlot(i, ManagedObject::ToOneSlot{o->committedID(i), nullptr});
            }
        }
        o->awakeFromSnapshotEvents(SnapshotEventRollback | event);
        c.refreshed.push_back(o);
    };
    // Objects that only lost an inserted partner still hold it in loaded lists: reload them.
    for (auto& [id, o] : d->registry)
        if (!o->m_fault && !(o->m_flags & (FlagUpdated | FlagDeleted)))
            for (auto* r : o->m_entity->relationships())
                if (r->isToMany() && !o->m_id.isTemporaryID() && o->toManySlotIfMade(r->index()) && o->toManyLoaded(r->index()))
                    o->toManySlot(r->index()) = ManagedObject::ToManySlot();
    for (auto& o : Impl::compact(d->updated, FlagUpdated))
        restore(o, SnapshotEventUndoUpdate);
    for (auto& o : Impl::compact(d->deleted, FlagDeleted))
        restore(o, SnapshotEventUndoDeletion);
    d->updated.clear();
    d->deleted.clear();
    d->deleteEffects.clear();
    // The changes waiting to be announced have just been undone, so they are discarded, and
    // observers get the invalidated and refreshed objects instead.
    d->pending = ObjectsDidChange();
    if (!c.invalidated.empty() || !c.refreshed.empty())
        d->fireDidChange(c);
}

void ManagedObjectContext::reset()
{
    d->checkThread();
    // Done while the registry still holds each object, so cutting the links of one cannot destroy
    // another that is yet to be visited.
    for (auto& [id, o] : d->registry)
        d->detach(o.get(), false);
    // A new table, not a cleared one: the buckets of a once large context would stay behind.
    decltype(d->registry)().swap(d->registry);
    d->inserted.clear();
    d->updated.clear();
    d->deleted.clear();
    d->deleteEffects.clear();
    d->pending = ObjectsDidChange();
    ObjectsDidChange c;
    // Observers get this single mark in place of a list of all the objects that left.
    c.invalidatedAll = true;
    d->fireDidChange(c);
}

void ManagedObjectContext::refreshObject(const ObjectPtr& object, bool mergeChanges)
{
    d->checkThread();
    if (!object || object->m_context != this)
        return;
    d->refresh(object.get(), mergeChanges, nullptr);
}

void ManagedObjectContext::refreshAllObjects()
{
    d->checkThread();
    // Pruning first avoids refreshing objects that nobody uses any more.
    d->pruneUnreferenced();
    // A copy is needed, because refresh may remove objects from the registry. The same removal is
    // why the context is checked again for each object in the loop.
    ObjectList all = registeredObjects();
    for (auto& o : all) {
        if (o->m_context != this)
            continue;
        if (o->hasChanges())
            d->refresh(o.get(), true, nullptr);
        else
            d->refresh(o.get(), false, nullptr);
    }
}

// Replaces temporary IDs by permanent ones without saving the objects. Null entries, objects of
// other contexts and those with a permanent ID are ignored.
bool ManagedObjectContext::obtainPermanentIDs(const ObjectList& objects, Error* error)
{
    d->checkThread();
    auto s = d->schema(error);
    if (!s)
        return false;
    // Grouped by root entity, as keys are allocated per root and subentities draw from the same
    // range.
    std::map<int, ObjectList> byRoot;
    for (const auto& o : objects)
        if (o && o->m_context == this && o->m_id.isTemporaryID())
            byRoot[s->entity(o->m_entity->rootEntity())->ent].push_back(o);
    if (byRoot.empty())
        return true;
    OrderedLock w(d->store->writerMutex);
    sql::Connection* c = d->store->writer.get();
    if (!c)
        return fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    Error e;
    sql::Transaction tx(*c);
    // An immediate transaction takes SQLite's write lock at the start, before the key counters are
    // read, so two writers cannot hand out the same keys.
    if (!tx.begin(sql::Transaction::Mode::Immediate, &e))
        return fail(error, e);
    std::vector<std::pair<ObjectPtr, ObjectID>> assigned;
    const QString uuid = d->store->storeUUID();
    for (auto& [root, list] : byRoot) {
        // Reserves a consecutive run and returns its first key, or 0 on failure. For 3 objects and
        // a first key of 41, they get 41, 42 and 43.
        const qint64 first = d->store->allocateKeys(*c, root, static_cast<int>(list.size()), &e);
        if (!first)
            return fail(error, e);
        for (size_t i = 0; i < list.size(); ++i)
            assigned.emplace_back(list[i], ObjectID::permanent(uuid, list[i]->m_entity->name(), first + static_cast<qint64>(i)));
    }
    if (!tx.commit(&e))
        return fail(error, e);
    // Objects are changed only after the commit, so a failure before it leaves them all with their
    // temporary IDs. Each is unregistered while it still has the old ID, because unregister looks
    // it up by that.
    for (auto& [o, id] : assigned) {
        d->unregister(o.get());
        o->m_id = id;
        d->registry[id] = o;
    }
    return true;
}

ObjectList ManagedObjectContext::executeFetchRequest(const FetchRequest& request, Error* error)
{
    d->checkThread();
    ObjectList out;
    if (!d->fetchObjects(request, &out, error))
        return {};
    return out;
}

std::vector<ObjectID> ManagedObjectContext::fetchObjectIDs(const FetchRequest& request, Error* error)
{
    d->checkThread();
    std::vector<ObjectID> out;
    if (!d->fetchObjectIDs(request, &out, error))
        return {};
    return out;
}

// Failure gives -1, which keeps it apart from a request that matches nothing and gives 0.
int ManagedObjectContext::countForFetchRequest(const FetchRequest& request, Error* error)
{
    d->checkThread();
    int n = 0;
    if (!d->fetchCount(request, &n, error))
        return -1;
    return n;
}

QList<QVariantMap> ManagedObjectContext::fetchDictionaries(const FetchRequest& request, Error* error)
{
    d->checkThread();
    QList<QVariantMap> out;
    if (!d->fetchDictionaries(request, &out, error))
        return {};
    return out;
}

// Empties the loaded lists chosen by `unload`, so that their next use queries them again. A list
// with unsaved changes is kept whatever `unload` would say, as forgetting it would lose them.
void ManagedObjectContext::Impl::forgetLoadedListsWhere(const std::function<bool(const RelationshipDescription*)>& unload)
{
    for (auto& [id, o] : registry) {
        if (o->m_fault || o->m_id.isTemporaryID() || (!o->m_toMany && !o->m_listsEmpty))
            continue;
        for (auto* r : o->m_entity->relationships()) {
            const int i = r->index();
            // A transient list is never read from the file, so it can't be stale.
            if (r->isToMany() && !r->isTransient() && o->toManyLoaded(i) && !o->m_changed[i] && unload(r))
                o->toManySlot(i) = ManagedObject::ToManySlot();
        }
    }
}

// A new row can only join lists whose destination is its entity or one of that entity's ancestors;
// all other loaded lists stay valid and are kept.
void ManagedObjectContext::Impl::forgetListsGaining(const std::vector<ObjectID>& insertedIDs)
{
    if (insertedIDs.empty())
        return;
    std::unordered_set<const EntityDescription*> insertedKinds;
    QString lastName; // a save lists its inserts by entity, so most names repeat the last
    for (const ObjectID& id : insertedIDs) {
        QString name = id.entityName();
        if (name == lastName)
            continue;
        if (const EntityDescription* e = psc->model()->entity(name))
            insertedKinds.insert(e);
        lastName = std::move(name);
    }
    // Remembers the verdict per relationship, since the test runs for each loaded list and many
    // objects share the same relationship.
    std::unordered_map<const RelationshipDescription*, bool> mayGain;
    forgetLoadedListsWhere([&](const RelationshipDescription* r) {
        auto [it, added] = mayGain.try_emplace(r, false);
        if (added)
            for (const EntityDescription* e : insertedKinds)
                if (e->isKindOfEntity(r->destinationEntity()))
                    it->second = true;
        return it->second;
    });
}

void ManagedObjectContext::Impl::forgetListsAfterOtherWrites()
{
    // Read once and kept, so that a write landing while the lists are being forgotten still
    // differs from the known count next time.
    const quint64 writes = store->rowWrites.load();
    if (writes == rowWritesKnown)
        return;
    rowWritesKnown = writes;
    forgetLoadedListsWhere([](const RelationshipDescription*) { return true; });
}

void ManagedObjectContext::Impl::countOwnRowWrite()
{
    // Only when nothing else was written unseen since the last look: that still counts.
    const quint64 writes = ++store->rowWrites;
    // Example: 7 writes are known and ours makes 8, so the known count becomes 8. If another
    // context wrote in between, ours makes 9; 9 - 1 is not 7, the known count stays 7, and the
    // next check forgets the lists.
    if (writes - 1 == rowWritesKnown)
        rowWritesKnown = writes;
}

// Brings another context's save into this one: deletions first, then updates, then lists that may
// have gained members. Our own saves and those of a different store are ignored, and so are IDs
// that aren't registered here.
void ManagedObjectContext::mergeChangesFromContextDidSave(const SaveNotification& n)
{
    d->checkThread();
    if (n.context == this)
        return;
    if (!n.storeUUID.isEmpty() && n.storeUUID != d->store->storeUUID())
        return;
    d->merging = true;
    ObjectsDidChange c;
    std::vector<ManagedObject*> gone;
    for (const ObjectID& id : n.deletedIDs) {
        auto it = d->registry.find(id);
        if (it == d->registry.end())
            continue;
        // The raw pointers stay valid because c.deleted holds the same objects until the observers
        // have been told.
        gone.push_back(it->second.get());
        c.deleted.push_back(it->second);
    }
    d->forgetDeletedElsewhere(gone);
    gone.clear();
    const bool storeTrumps = d->policy == MergePolicy::StoreTrumpByProperty || d->policy == MergePolicy::Rollback;
    for (const ObjectID& id : n.updatedIDs) {
        auto it = d->registry.find(id);
        if (it == d->registry.end())
            continue;
        ObjectPtr o = it->second;
        // A fault holds nothing outdated; it will get the new row when it is read.
        if (o->m_fault)
            continue;
        const QStringList keys = n.changedKeys.value(id);
        if (o->hasChanges()) {
            // The changed keys are passed only under a policy where the store wins. Otherwise null
            // is passed, and refresh keeps each unsaved value over the stored one.
            d->refresh(o.get(), true, storeTrumps ? &keys : nullptr);
        } else {
            Error e;
            if (!d->readRow(o.get(), &e)) {
                // A missing row means that it was deleted since that save. Such objects are
                // collected and forgotten together after the loop.
                if (!e.isError()) {
                    gone.push_back(o.get());
                    c.deleted.push_back(o);
                }
                continue;
            }
            o->awakeFromSnapshotEvents(SnapshotEventRefresh);
        }
        // The refresh above may have found the row gone and detached the object, which then must
        // not be reported as updated.
        if (o->m_context == this)
            c.updated.push_back(o);
    }
    d->forgetDeletedElsewhere(gone);
    // Loaded to-many lists that can hold a kind of object the save inserted may now miss members.
    d->forgetListsGaining(n.insertedIDs);
    // Cleared before the observers are called, so isMerging is already false inside their
    // callbacks.
    d->merging = false;
    if (!c.deleted.empty() || !c.updated.empty())
        d->fireDidChange(c);
}

bool ManagedObjectContext::isMerging() const { return d->merging; }
MergePolicy ManagedObjectContext::mergePolicy() const { return d->policy; }
void ManagedObjectContext::setMergePolicy(MergePolicy policy) { d->policy = policy; }
double ManagedObjectContext::stalenessInterval() const { return d->staleness; }
void ManagedObjectContext::setStalenessInterval(double seconds) { d->staleness = seconds; }
QVariantMap& ManagedObjectContext::userInfo() { return d->userInfo; }
const QVariantMap& ManagedObjectContext::userInfo() const { return d->userInfo; }

// Each entry carries just one of the three callbacks, so whoever notifies must test for an empty
// one. Tokens come from one counter shared by all kinds of observer, which lets removeObserver
// work from the number alone.
int ManagedObjectContext::addDidSaveObserver(std::function<void(const SaveNotification&)> observer)
{
    const int t = d->nextToken++;
    d->observers.push_back({t, std::move(observer), nullptr, nullptr});
    return t;
}

int ManagedObjectContext::addWillSaveObserver(std::function<void(ManagedObjectContext&)> observer)
{
    const int t = d->nextToken++;
    d->observers.push_back({t, nullptr, std::move(observer), nullptr});
    return t;
}

int ManagedObjectContext::addObjectsDidChangeObserver(std::function<void(const ObjectsDidChange&)> observer)
{
    const int t = d->nextToken++;
    d->observers.push_back({t, nullptr, nullptr, std::move(observer)});
    return t;
}

void ManagedObjectContext::removeObserver(int token)
{
    // A token that is unknown or already removed matches nothing, so removing twice does no harm.
    std::erase_if(d->observers, [token](const Impl::Observer& o) { return o.token == token; });
}

} // namespace objectstore
