// The derived columns read the same whichever path wrote a row: items of every kind, and sync
// records marked as the save marks them, are saved as objects into one file, then written into a
// second file by the row writers, which copy the plain values, work out each derived column from
// the stored lists with the column's rule and each record's marks from the mark its scenario made;
// every row of every table of the two files must match.
#include "TaskFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalNote.h"
#include "model/KRDerivedColumns.h"
#include "model/KRLocation.h"
#include "model/KRSyncAccount.h"
#include "objectstore/FetchRows.h"
#include "objectstore/JoinRows.h"
#include "objectstore/RowWriteBatch.h"
#include "platform/time/Clock.h"
#include "support/StoreFileRows.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <map>

namespace {

using objectstore::EntityDescription;
using objectstore::ManagedObjectContext;
using objectstore::ObjectID;
using objectstore::RelationshipDescription;

bool isKindOfAny(const EntityDescription& entity, const QStringList& names)
{
    const auto& model = *KRModel::model();
    return std::any_of(names.begin(), names.end(), [&](const QString& name) { return entity.isKindOfEntity(model.entity(name)); });
}

// The rules that apply to rows of `entity`. Every column the table names is derived wherever it
// stands: one that `entity` has with no rule claiming it for `entity` fails (an entity left out
// of a rule would otherwise be copied as plain and pass), as does a rule claiming a column
// `entity` lacks.
std::vector<const krmodel::DerivedColumn*> rulesFor(const EntityDescription& entity)
{
    std::vector<const krmodel::DerivedColumn*> out;
    for (const krmodel::DerivedColumn& c : krmodel::derivedColumns()) {
        const bool claimed = isKindOfAny(entity, c.entities);
        const bool present = entity.attribute(c.column) != nullptr;
        if (claimed && present)
            out.push_back(&c);
        else if (claimed)
            ADD_FAILURE() << "a rule claims " << c.column.toStdString() << " for " << entity.name().toStdString() << ", which lacks it";
        else if (present)
            ADD_FAILURE() << entity.name().toStdString() << " has " << c.column.toStdString() << ", which no rule claims for it";
    }
    return out;
}

// The mark each saved record's scenario made, and when, by the record's key.
using RecordMarks = std::map<qint64, std::pair<krmodel::RecordMark, platform::TimeValue>>;

// One entity's stored rows, in key order: the plain values, and per row the number of members
// of each rule's source.
struct EntityRows {
    const EntityDescription* entity = nullptr;
    QStringList keys;                          // attributes and to-ones, then the derived columns
    std::vector<bool> toOne;                   // per plain key
    std::vector<ObjectID> ids;
    std::vector<QVariantList> values;
};

// Whether rows of `entity` carry the record marks; the same checks as rulesFor.
bool carriesMarks(const EntityDescription& entity)
{
    const bool claimed = isKindOfAny(entity, krmodel::recordMarkEntities());
    for (const QString& column : krmodel::recordMarkColumns())
        if (claimed != (entity.attribute(column) != nullptr))
            ADD_FAILURE() << entity.name().toStdString() << (claimed ? " lacks " : " has, unclaimed, ") << column.toStdString();
    return claimed;
}

bool readRows(ManagedObjectContext& from, const EntityDescription& entity, const RecordMarks& marks, EntityRows& out)
{
    out.entity = &entity;
    const auto rules = rulesFor(entity);
    const bool marked = carriesMarks(entity);
    const auto isDerived = [&](const QString& key) {
        return std::any_of(rules.begin(), rules.end(), [&key](const krmodel::DerivedColumn* c) { return c->column == key; })
               || (marked && krmodel::recordMarkColumns().contains(key));
    };
    std::vector<objectstore::PropertyToFetch> fetched{objectstore::PropertyToFetch(QStringLiteral("self"))};
    for (const auto* p : entity.properties()) {
        if (p->isTransient() || isDerived(p->name()))
            continue;
        const auto* r = dynamic_cast<const RelationshipDescription*>(p);
        if (r && r->isToMany())
            continue;
        out.keys << p->name();
        out.toOne.push_back(r != nullptr);
        fetched.emplace_back(p->name());
    }
    objectstore::FetchRequest request(entity.name());
    request.setIncludesSubentities(false);
    request.setPropertiesToFetch(fetched);
    std::map<qint64, std::pair<ObjectID, QVariantList>> byKey;
    objectstore::Error error;
    if (!objectstore::fetchRows(from, request, [&](const objectstore::FetchedRow& row) {
            QVariantList values;
            for (int i = 0; i < int(out.toOne.size()); ++i)
                values << (out.toOne[size_t(i)] ? (row.objectID(i + 1).isNull() ? QVariant() : QVariant::fromValue(row.objectID(i + 1)))
                                                 : row.storedValue(i + 1));
            byKey.emplace(row.objectID(0).primaryKey(), std::make_pair(row.objectID(0), values));
        }, &error)) {
        ADD_FAILURE() << entity.name().toStdString() << ": " << error.description().toStdString();
        return false;
    }
    for (auto& [key, row] : byKey) {
        out.ids.push_back(row.first);
        out.values.push_back(std::move(row.second));
    }
    // The derived columns: each worked out by its rule from the members stored.
    for (const krmodel::DerivedColumn* c : rules) {
        out.keys << c->column;
        const auto* source = entity.relationship(c->source);
        if (!source) {
            ADD_FAILURE() << c->column.toStdString() << " follows " << c->source.toStdString() << ", which "
                          << entity.name().toStdString() << " lacks";
            return false;
        }
        for (size_t i = 0; i < out.ids.size(); ++i) {
            qint64 members = 0;
            if (source->isToMany()) {
                std::vector<ObjectID> ids;
                if (!from.storedMemberIDs({out.ids[i]}, c->source, &ids, &error)) {
                    ADD_FAILURE() << error.description().toStdString();
                    return false;
                }
                members = qint64(ids.size());
            } else {
                members = from.existingObjectWithID(out.ids[i])->objectForKey(c->source) ? 1 : 0;
            }
            out.values[i] << krmodel::derivedValue(c->id, members);
        }
    }
    // The records' marks: as their scenario marked them.
    if (marked) {
        out.keys << krmodel::recordMarkColumns();
        for (size_t i = 0; i < out.ids.size(); ++i) {
            const auto mark = marks.find(out.ids[i].primaryKey());
            if (mark == marks.end()) {
                ADD_FAILURE() << "a record no scenario marked, of " << entity.name().toStdString();
                return false;
            }
            out.values[i] << krmodel::recordMarkValues(mark->second.first, mark->second.second);
        }
    }
    return true;
}

// Every row of `from` written into the empty `to` in one batch, keys taken in the same order.
void copyByRows(ManagedObjectContext& from, ManagedObjectContext& to, const RecordMarks& marks)
{
    std::vector<EntityRows> tables;
    for (const EntityDescription* e : KRModel::model()->entities()) {
        if (e->isAbstract())
            continue;
        EntityRows rows;
        ASSERT_TRUE(readRows(from, *e, marks, rows));
        if (!rows.ids.empty())
            tables.push_back(std::move(rows));
    }
    objectstore::RowWriteBatch batch(to);
    objectstore::Error error;
    ASSERT_TRUE(batch.begin(&error)) << error.description().toStdString();
    // Kinds that share a table share its keys: they are taken in the saved rows' key order.
    QHash<ObjectID, ObjectID> newID;
    std::map<QString, std::map<qint64, ObjectID>> byTable;
    for (const EntityRows& t : tables)
        for (const ObjectID& id : t.ids)
            byTable[t.entity->rootEntity()->name()].emplace(id.primaryKey(), id);
    for (const auto& [table, rows] : byTable)
        for (auto run = rows.begin(); run != rows.end();) {
            auto end = std::find_if(run, rows.end(), [&run](const auto& r) { return r.second.entityName() != run->second.entityName(); });
            const auto ids = batch.reserveIDs(run->second.entityName(), int(std::distance(run, end)), &error);
            ASSERT_EQ(ids.size(), size_t(std::distance(run, end))) << error.description().toStdString();
            for (const ObjectID& id : ids) {
                ASSERT_EQ(id.primaryKey(), run->first) << table.toStdString();
                newID.insert(run->second, id);
                ++run;
            }
        }
    const auto mapped = [&newID](const ObjectID& id) { return QVariant::fromValue(newID.value(id)); };
    for (EntityRows& t : tables) {
        for (QVariantList& row : t.values)
            for (size_t k = 0; k < t.toOne.size(); ++k)
                if (t.toOne[k] && !row[qsizetype(k)].isNull())
                    row[qsizetype(k)] = mapped(row[qsizetype(k)].value<ObjectID>());
        std::vector<ObjectID> ids;
        for (const ObjectID& id : t.ids)
            ids.push_back(newID.value(id));
        ASSERT_TRUE(batch.insertRows(t.entity->name(), t.keys, ids, t.values, &error)) << error.description().toStdString();
    }
    // Many-to-many lists, in their stored order, from whichever side writes them.
    for (const EntityRows& t : tables)
        for (const RelationshipDescription* r : t.entity->relationships()) {
            if (!r->isManyToMany() || r->isTransient())
                continue;
            std::vector<objectstore::JoinList> lists;
            for (const ObjectID& owner : t.ids) {
                objectstore::JoinList list{newID.value(owner), {}};
                for (const auto& member : from.existingObjectWithID(owner)->objectsForKey(r->name()))
                    list.members.push_back(newID.value(member->objectID()));
                if (!list.members.empty())
                    lists.push_back(std::move(list));
            }
            objectstore::Error refused;
            if (!lists.empty() && !objectstore::replaceJoinRows(to, t.entity->name(), r->name(), lists, &refused))
                ASSERT_TRUE(refused.description().contains(QStringLiteral("forward side"))) << refused.description().toStdString();
        }
    ASSERT_TRUE(batch.commit(&error)) << error.description().toStdString();
}

// Every row of a file but its metadata (its UUID is the file's own), without the row versions
// (they count saves: the rows written once stand for rows some scenarios saved twice).
QStringList fileRows(const QString& path)
{
    return testsupport::storeFileRows(path)
        .filter(QRegularExpression(QStringLiteral("^(?!Z_METADATA\\|)")))
        .replaceInStrings(QRegularExpression(QStringLiteral("\\|Z_OPT=\\d+")), QString());
}

class DerivedColumnsTest : public TaskFixture {
protected:
    std::shared_ptr<KRCalAlarm> alarm(qint64 before)
    {
        auto a = insert<KRCalAlarm>();
        a->setRelativeTrigger(-before);
        return a;
    }

    std::shared_ptr<KRLocation> place(const QString& title)
    {
        auto l = insert<KRLocation>();
        l->setTitle(title);
        return l;
    }

    std::shared_ptr<KRCalAttendee> attendee(const QString& email)
    {
        auto a = insert<KRCalAttendee>();
        a->setEmail(email);
        return a;
    }
};

struct ItemCase {
    const char* name;
    std::function<void()> build;
};

TEST_F(DerivedColumnsTest, EveryKindReadsTheSameWrittenBySaveOrByRows)
{
    const platform::TimeValue day = local(2026, 12, 17, 9);
    const platform::TimeValue marked = local(2026, 12, 16, 8), later = marked + 60;
    platform::Clock::set(marked);
    // Each record with the mark its scenario makes; keyed once the saves gave them their keys.
    std::vector<std::pair<std::shared_ptr<KRAbstractSyncInfo>, std::pair<krmodel::RecordMark, platform::TimeValue>>> records;
    const std::vector<ItemCase> cases{
        {"a bare task and event", [&] {
             newTask(QStringLiteral("Bare"));
             newEvent(day, day + 3600);
         }},
        {"a task with every list", [&] {
             auto task = newTask(QStringLiteral("Full"), day);
             task->addObject(alarm(600), QStringLiteral("alarms"));
             task->addObject(alarm(60), QStringLiteral("alarms"));
             task->addObject(place(QStringLiteral("Office")), QStringLiteral("locations"));
             task->setNotes(QStringLiteral("notes"));
             task->setRecurrenceRule(newRule(1), false);
             newTask(QStringLiteral("Child"))->setParentTask(task);
             newTask(QStringLiteral("Second child"))->setParentTask(task);
         }},
        {"a task whose lists changed before its save", [&] {
             auto task = newTask(QStringLiteral("Changed"), day);
             auto gone = alarm(300);
             task->addObject(gone, QStringLiteral("alarms"));
             task->addObject(alarm(30), QStringLiteral("alarms"));
             task->removeObject(gone, QStringLiteral("alarms"));
             auto child = newTask(QStringLiteral("Moved child"));
             task->addSubTasksObject(child);
             auto other = newTask(QStringLiteral("Other parent"));
             child->setParentTask(other);
             task->addSubTasksObject(newTask(QStringLiteral("Stays")));
         }},
        {"an event with every list", [&] {
             auto event = newEvent(day + 86400, day + 90000);
             event->addAlarm(alarm(900));
             event->addAlarm(alarm(0));
             event->setAttendees({attendee(QStringLiteral("a@example.test")), attendee(QStringLiteral("b@example.test"))});
             event->setLocations({place(QStringLiteral("Hall"))});
             event->setNotes(QStringLiteral("agenda"));
             event->setRecurrenceRule(newRule(0, 1, 3), false);
         }},
        {"templates of both kinds", [&] {
             auto task = insert<KRCalTaskTemplate>();
             task->setTitle(QStringLiteral("Task template"));
             task->addObject(alarm(120), QStringLiteral("alarms"));
             auto event = insert<KRCalEventTemplate>();
             event->setTemplateTitle(QStringLiteral("Event template"));
             event->addAlarm(alarm(240));
             event->setAttendees({attendee(QStringLiteral("t@example.test"))});
         }},
        {"records as made and as the save marks them", [&] {
             auto account = insert<KRSyncAccountCloud>();
             auto kept = newEvent(day + 3600, day + 7200);
             auto renamed = newEvent(day + 7200, day + 9000);
             auto flagged = newTask(QStringLiteral("Flagged"));
             auto received = newTask(QStringLiteral("Received"));
             using krmodel::RecordMark;
             records.push_back({account->addSyncInfoForObject(kept, KRNeedsSyncClear), {RecordMark::Settled, marked}});
             records.push_back({account->addSyncInfoForObject(renamed, KRNeedsSyncClear), {RecordMark::Changed, later}});
             records.push_back({account->addSyncInfoForObject(flagged, KRNeedsSyncSet), {RecordMark::Changed, marked}});
             // Flagged, then settled as a received page leaves its account's copy.
             auto settled = account->addSyncInfoForObject(received, KRNeedsSyncSet);
             records.push_back({settled, {RecordMark::Settled, later}});
             save();
             platform::Clock::set(later);
             renamed->setTitle(QStringLiteral("Renamed"));
             krmodel::markRecord(*settled, RecordMark::Settled, later);
         }},
        {"a note, which keeps no derived column", [&] {
             auto note = insert<KRCalNote>();
             note->setTitle(QStringLiteral("Note"));
             note->setNotes(QStringLiteral("body"));
         }},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.build();
        save();
    }
    RecordMarks marks;
    for (const auto& [record, mark] : records) {
        ASSERT_TRUE(record);
        marks.emplace(record->objectID().primaryKey(), mark);
    }
    closeStore();

    // Read from the saved file by a context of its own, written into a fresh one by rows.
    const QString rowsPath = m_dir.filePath(QStringLiteral("rows.corvanedata"));
    auto savedFile = objectstore::PersistentStoreCoordinator::create(KRModel::model());
    auto rowsFile = objectstore::PersistentStoreCoordinator::create(KRModel::model());
    objectstore::Error error;
    ASSERT_TRUE(savedFile->addPersistentStore(storePath(), {}, &error)) << error.description().toStdString();
    ASSERT_TRUE(rowsFile->addPersistentStore(rowsPath, {}, &error)) << error.description().toStdString();
    {
        ManagedObjectContext from(savedFile), to(rowsFile);
        copyByRows(from, to, marks);
    }
    savedFile->removePersistentStore();
    rowsFile->removePersistentStore();

    const QStringList saved = fileRows(storePath());
    const QStringList written = fileRows(rowsPath);
    // Each rule's column stands in the saved rows at least once with a value beyond its default.
    for (const QString& column : [] {
             QStringList columns = krmodel::recordMarkColumns();
             for (const krmodel::DerivedColumn& c : krmodel::derivedColumns())
                 columns << c.column;
             return columns;
         }()) {
        const QRegularExpression set(QStringLiteral("\\|Z%1=[1-9]").arg(column.toUpper()));
        EXPECT_FALSE(saved.filter(set).isEmpty()) << column.toStdString();
    }
    EXPECT_EQ(written.join('\n').toStdString(), saved.join('\n').toStdString());
}

} // namespace
