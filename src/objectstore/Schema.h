#pragma once
// Internal: how the model lies in the file. One table per root entity (sub-entities share it,
// told apart by Z_ENT), Z_PK and Z_OPT columns, a column per stored attribute, key (and entity)
// columns per to-one, join tables for many-to-many, order columns for ordered to-many.
#include "objectstore/Model.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace objectstore::schema {

enum class PropKind { Attribute, ToOne, ToManyByInverse, ToManyByJoin, Transient };

// Z_1 / Z_1_ENT: the forward side's owner; Z_2 / Z_2_ENT: its member. Z_1_ORDER is the
// member's position in the owner's list, Z_2_ORDER the owner's position in the member's.
struct JoinTable {
    QString name;
    const RelationshipDescription* forward = nullptr;
    const RelationshipDescription* reverse = nullptr; // null when the to-many has no inverse
};

struct TableMap;

struct PropMap {
    PropKind kind = PropKind::Transient;
    const PropertyDescription* property = nullptr;
    const AttributeDescription* attribute = nullptr;
    const RelationshipDescription* relationship = nullptr;
    // Attribute and to-one: the column in the owner's table; to-one also its entity column.
    QString column;
    QString entColumn;
    int selectIndex = -1;    // position in the owning table's select list
    int entSelectIndex = -1;
    // To-many by inverse: the destination's table, its key column pointing back, and (ordered)
    // the destination's order column.
    const TableMap* destTable = nullptr;
    QString fkColumn;
    QString orderColumn;
    // To-many by join: the table and which side this is.
    const JoinTable* join = nullptr;
    bool forward = true;
    // A stored relationship: the attribute the model's derived-column hook keeps from it, or null.
    const PropMap* derived = nullptr;
};

struct TableMap {
    QString name;
    const EntityDescription* root = nullptr;
    QStringList columns;     // besides Z_PK, Z_ENT, Z_OPT
    QStringList types;       // SQL declared types, parallel to columns
    // "Z_PK, Z_ENT, Z_OPT, c1, c2..." and the same prefixed with an alias.
    QString selectList(const QString& alias = {}) const;
    // "SELECT <select list> FROM <table> WHERE Z_PK = ?", made once: faults are filled by it
    // one row at a time, and building the text each time cost more than the read.
    QString rowByKeySql;
    QStringList indexSql;    // CREATE INDEX IF NOT EXISTS ...
    QSet<QString> indexNames; // the names of indexSql's indexes, upper-cased
};

struct EntityMap {
    const EntityDescription* entity = nullptr;
    int ent = 0;
    const TableMap* table = nullptr;
    std::vector<PropMap> props; // by property index
    QList<int> kindEnts;        // this entity's number and every sub-entity's
    bool sharesTable = false;   // other entities live in the same table
    // SQL condition on alias.Z_ENT ("" when every row of the table qualifies).
    QString entFilter(const QString& alias, bool includeSubentities) const;
};

class Schema {
public:
    // entityNumbers: stored numbers by entity name (missing ones are given new numbers here and
    // reported through newNumbers).
    static std::unique_ptr<Schema> build(const ManagedObjectModel& model, QHash<QString, int> entityNumbers);

    const ManagedObjectModel& model() const { return *m_model; }
    const EntityMap* entity(const EntityDescription* e) const;
    const EntityMap* entity(const QString& name) const;
    const EntityMap* entityForNumber(int ent) const;
    const std::vector<std::unique_ptr<TableMap>>& tables() const { return m_tables; }
    const std::vector<std::unique_ptr<JoinTable>>& joins() const { return m_joins; }
    const QHash<QString, int>& entityNumbers() const { return m_numbers; }

private:
    const ManagedObjectModel* m_model = nullptr;
    std::vector<std::unique_ptr<TableMap>> m_tables;
    std::vector<std::unique_ptr<JoinTable>> m_joins;
    std::vector<std::unique_ptr<EntityMap>> m_entities;
    QHash<const EntityDescription*, EntityMap*> m_byEntity;
    QHash<QString, EntityMap*> m_byName;
    QHash<int, EntityMap*> m_byNumber;
    QHash<QString, int> m_numbers;
};

QString columnType(AttributeType type);

} // namespace objectstore::schema
