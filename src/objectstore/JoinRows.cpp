// Join rows written without objects: the many-to-many path beside insertRows and updateRows.
#include "objectstore/JoinRows.h"

#include "objectstore/ContextImpl.h"
#include "objectstore/Schema.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

namespace objectstore {

namespace {

using schema::PropKind;
using schema::PropMap;

Error joinError(const QString& message) { return Error(PersistentStoreSaveError, QStringLiteral("replaceJoinRows: ") + message); }

// An ID with an empty store UUID passes, while one naming another store fails. The entity is
// looked up by name in the model, so an unknown name fails and a subentity of `kind` passes.
bool isSavedOfKind(const ObjectID& id, const EntityDescription* kind, const ManagedObjectModel& model, const QString& uuid)
{
    if (id.isNull() || id.isTemporaryID() || (!id.storeUUID().isEmpty() && id.storeUUID() != uuid))
        return false;
    const EntityDescription* e = model.entity(id.entityName());
    return e && e->isKindOfEntity(kind);
}

} // namespace

// Works in two phases: the key and the IDs of all lists are checked first, then each owner's
// stored join rows are compared with its new list. Deletions run at once, insertions wait in
// `pending`, and the changed keys gather in `write` until write.end() finishes the job.
bool replaceJoinRows(ManagedObjectContext& context, const QString& entityName, const QString& key, const std::vector<JoinList>& lists,
                     Error* error)
{
    ManagedObjectContext::Impl* d = context.impl();
    d->checkThread();

    // ---- what to write: the relationship's join table, every ID checked
    auto s = d->rowWriteSchema(QStringLiteral("replaceJoinRows"), error);
    if (!s)
        return false;
    const ManagedObjectModel& model = *d->psc->model();
    const EntityDescription* entity = model.entity(entityName);
    const schema::EntityMap* em = entity ? s->entity(entity) : nullptr;
    const PropertyDescription* prop = entity ? entity->property(key) : nullptr;
    const PropMap* pm = prop && em ? &em->props[static_cast<size_t>(prop->index())] : nullptr;
    // An unknown entity, an unmapped one and an unknown key all arrive here as a null `pm`, so
    // this one test covers them along with the wrong kind of relationship.
    if (!pm || pm->kind != PropKind::ToManyByJoin || !pm->forward)
        return fail(error, joinError(QStringLiteral("%1 is no many-to-many of %2 from its forward side").arg(key, entityName)));
    const RelationshipDescription* inverse = pm->join->reverse;
    // The rows written below carry one place, the member's in the owner's list; an ordered inverse
    // would get no place for its own side.
    if (inverse && inverse->isOrdered())
        return fail(error, joinError(QStringLiteral("the inverse of %1 is ordered").arg(key)));
    const EntityDescription* memberKind = pm->relationship->destinationEntity();
    // Whether an owner's or a member's column derives from the list, asked once.
    const bool ownerDerives = DerivedRefresh::derives(*s, *entity, key);
    const bool memberDerives = inverse && DerivedRefresh::derives(*s, *inverse->entity(), inverse->name());
    const QString uuid = d->store->storeUUID();
    // Checked before the transaction opens, so a bad ID in the last list fails the call with
    // nothing written for the earlier ones.
    for (const JoinList& list : lists) {
        if (!isSavedOfKind(list.owner, entity, model, uuid))
            return fail(error, joinError(QStringLiteral("%1 names no saved %2").arg(list.owner.uriString(), entityName)));
        for (const ObjectID& member : list.members)
            if (!isSavedOfKind(member, memberKind, model, uuid))
                return fail(error, joinError(QStringLiteral("%1 names no saved %2").arg(member.uriString(), memberKind->name())));
    }
    if (lists.empty())
        return true;
    const bool ordered = pm->relationship->isOrdered();
    const QString table = sql::quoteIdentifier(pm->join->name);

    // ---- the writes, in one transaction (the open batch's, if any): per owner, the stored members
    // diffed against the new list
    ManagedObjectContext::Impl::RowWrite write(*d, uuid, error);
    if (!write.w)
        return false;
    {
        sql::Connection& c = write.w->connection();
        Error e;
        // The three statements are prepared in a chain, each tried only if the one before it
        // succeeded: a null `insSt` therefore stands for a failure of any of them, with its error
        // in `e`.
        sql::Statement* readSt = c.cached(QStringLiteral("SELECT Z_2, Z_2_ENT, Z_1_ORDER FROM %1 WHERE Z_1 = ?").arg(table), &e);
        sql::Statement* delSt = readSt ? c.cached(QStringLiteral("DELETE FROM %1 WHERE Z_1 = ? AND Z_2 = ?").arg(table), &e) : nullptr;
        // Members staying in an ordered list are inserted again without a deletion first, so the
        // insert has to be able to replace a row it conflicts with.
        const QString insert = QStringLiteral("INSERT OR REPLACE INTO %1 (Z_1, Z_1_ENT, Z_2, Z_2_ENT, Z_1_ORDER) VALUES ").arg(table);
        const QString oneRow = QStringLiteral("(?, ?, ?, ?, ?)");
        sql::Statement* insSt = delSt ? c.cached(insert + oneRow, &e) : nullptr;
        if (!insSt)
            return write.fail(e, error);
        // New join rows go in kRowsPerInsert at a time (the rest one by one), after the owner's
        // deletions; an owner named twice sees the rows of its first list written before its second.
        constexpr size_t kRowsPerInsert = 64;
        // Values stand in the insert's column order: owner key, owner entity number, member key,
        // member entity number, place.
        std::vector<std::array<qint64, 5>> pending;
        std::unordered_set<qint64> owners;
        // With 150 rows pending, two statements write 64 each and the last 22 go through `insSt`.
        // Below 64 the long statement isn't prepared at all. On failure the error is left in `e`
        // for the caller to pass to write.fail().
        auto flush = [&]() -> bool {
            size_t at = 0;
            if (pending.size() >= kRowsPerInsert) {
                QStringList rows;
                for (size_t k = 0; k < kRowsPerInsert; ++k)
                    rows << oneRow;
                sql::Statement* many = c.cached(insert + rows.join(QStringLiteral(", ")), &e);
                if (!many)
                    return false;
                for (; at + kRowsPerInsert <= pending.size(); at += kRowsPerInsert) {
                    int b = 1;
                    for (size_t r = at; r < at + kRowsPerInsert; ++r)
                        for (qint64 v : pending[r])
                            many->bindInt(b++, v);
                    if (!many->run(&e))
                        return false;
                }
            }
            for (; at < pending.size(); ++at) {
                for (int k = 0; k < 5; ++k)
                    insSt->bindInt(k + 1, pending[at][size_t(k)]);
                if (!insSt->run(&e))
                    return false;
            }
            pending.clear();
            return true;
        };
        struct Stored {
            int ent;
            qint64 place;
        };
        std::unordered_map<qint64, Stored> was; // by the stored member's key
        std::unordered_set<qint64> now;
        for (const JoinList& list : lists) {
            const qint64 owner = list.owner.primaryKey();
            // The owner may belong to a subentity of `entityName`, so the entity number stored
            // with it comes from its own map, not from `em`.
            const schema::EntityMap* ownerMap = s->entity(list.owner.entityName());
            if (!owners.insert(owner).second && !flush())
                return write.fail(e, error);
            was.clear();
            now.clear();
            // A row inserted by this batch has no join rows until the batch writes some.
            ManagedObjectContext::Impl::RowBatch* batch = d->rowBatch;
            // A fresh owner skips the read, leaving `was` empty so that its members all count as
            // joined. Entering it in joinOwners makes a second list for it in the same batch read
            // the table.
            const bool fresh = batch && batch->inserted.contains(list.owner) && !batch->joinOwners.contains(list.owner);
            if (batch)
                batch->joinOwners.insert(list.owner);
            if (!fresh) {
                readSt->bindInt(1, owner);
                while (readSt->step(&e))
                    was.emplace(readSt->int64(0), Stored{int(readSt->int64(1)), readSt->int64(2)});
                // The loop also ends when a step fails, hence the check of `e` after it; resetting
                // first releases the cached statement on both paths.
                readSt->reset();
                if (e.isError())
                    return write.fail(e, error);
            }
            // An ordered list written again in full only when a place moved, as a save skips an unchanged list.
            bool moved = was.size() != list.members.size();
            for (size_t k = 0; k < list.members.size(); ++k) {
                const qint64 member = list.members[k].primaryKey();
                now.insert(member);
                const auto stored = was.find(member);
                moved |= stored == was.end() || stored->second.place != static_cast<qint64>(k);
            }
            if (!moved)
                continue;
            // An unordered list can get this far merely because places differ, with nothing to
            // delete or insert; `changed` then stays false and the owner isn't reported as
            // updated.
            bool changed = false;
            for (const auto& [member, stored] : was) {
                if (now.count(member))
                    continue;
                delSt->bindInt(1, owner);
                delSt->bindInt(2, member);
                if (!delSt->run(&e))
                    return write.fail(e, error);
                changed = true;
                if (inverse) {
                    // A member that left isn't in the caller's list, so its ID is rebuilt from the
                    // entity number and key in the join row.
                    const ObjectID left = ObjectID::permanent(uuid, s->entityForNumber(stored.ent)->entity->name(), member);
                    noteChangedKey(write.n, left, inverse->name());
                    if (memberDerives)
                        write.derived.note(*s, left, inverse->name());
                }
            }
            for (size_t k = 0; k < list.members.size(); ++k) {
                const ObjectID& member = list.members[k];
                // Take A, B, C stored and A, C, D given. B is already deleted; an ordered list
                // queues A at 0, C at 1 and D at 2, an unordered one just D at 2. Either way D
                // alone is noted under the inverse, since A and C keep their owner.
                const bool joined = !was.count(member.primaryKey());
                if (!joined && !ordered)
                    continue;
                pending.push_back({owner, ownerMap->ent, member.primaryKey(), s->entity(member.entityName())->ent, static_cast<qint64>(k)});
                changed = true;
                if (joined && inverse) {
                    noteChangedKey(write.n, member, inverse->name());
                    if (memberDerives)
                        write.derived.note(*s, member, inverse->name());
                }
            }
            if (changed) {
                noteChangedKey(write.n, list.owner, key);
                if (ownerDerives)
                    write.derived.note(*s, list.owner, key);
            }
        }
        // Writes what the last owners left queued; without it, rows pending since the latest flush
        // would be lost while their changes were still announced.
        if (!flush())
            return write.fail(e, error);
    }
    // After the commit: registered objects read again on next use, observers told.
    return write.end(*s, error);
}

} // namespace objectstore
