#pragma once
// Internal: predicate trees and sort descriptors to parameterised SQL over the schema. Values are
// always bound (numbered parameters); a key path the model doesn't know is an error.
#include "objectstore/Error.h"
#include "objectstore/FetchRequest.h"
#include "objectstore/Schema.h"

#include <QHash>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace objectstore {

struct CompiledQuery {
    QString from;        // "ZEVENT t0 LEFT JOIN ..."
    QString where;       // "" = every row
    QString orderBy;     // "" = none
    QVariantList params; // ?1, ?2, ... in order
    bool predicateInMemory = false; // the predicate can't be expressed in SQL (blocks, transient keys...)
    bool sortInMemory = false;
    // Entities the predicate or the sort reads through relationships: unsaved changes to objects of
    // these can change the answer without touching the fetched rows themselves.
    std::vector<const EntityDescription*> relatedEntities;
};

class FetchCompiler {
public:
    FetchCompiler(const schema::Schema& schema, const QString& storeUUID) : m_schema(schema), m_uuid(storeUUID) {}

    // false with an error for unknown key paths, bad values or unknown entities.
    bool compile(const schema::EntityMap& entity, const FetchRequest& request, CompiledQuery* out, Error* error);
    // An expression for a key path (dictionary results; "self" is the row's ID); "" with an error
    // when it isn't a column.
    QString columnFor(const QString& keyPath, const AttributeDescription** attribute, bool* isToOne, Error* error);
    // FROM text with every join added so far (columnFor may add some after compile).
    QString fromClause() const;

private:
    struct Scope {
        const schema::EntityMap* em = nullptr;
        QString alias;
        QStringList* joins = nullptr;
        QHash<QString, QString>* joinAliases = nullptr;
    };
    struct Operand;

    QString bind(const QVariant& value);
    QString newAlias(const QString& prefix);
    bool resolve(const Scope& scope, const QStringList& segments, Operand* out);
    QString predicate(const Scope& scope, const Predicate& p, bool negate);
    QString comparison(const Scope& scope, const Predicate& p);
    QString compareOperand(const Scope& scope, const Operand& left, Operator op, int options, Modifier modifier,
                           const QVariant& right, bool rightIsKeyPath, const QString& rightSql);
    QString toManyExists(const Operand& left, const std::function<QString(const Scope&)>& inner, Modifier modifier);
    QString subqueryFrom(const Operand& left, const QString& alias, QStringList* link);
    QString toManyAggregate(const Operand& left, const QString& function, const QString& field);
    bool constantValue(const Scope& scope, const Expression& e, QVariant* out);
    QString scalarCompare(const QString& column, const AttributeDescription* attribute, Operator op, int options, const QVariant& value);
    QString objectCompare(const QString& pkColumn, const QString& entColumn, const EntityDescription* target,
                          Operator op, const QVariant& value);
    void unsupported(const QString& why);
    bool failWith(const QString& message);

    const schema::Schema& m_schema;
    QString m_uuid;
    QVariantList m_params;
    int m_aliasCounter = 0;
    QString m_error;
    bool m_inMemory = false;
    std::vector<const EntityDescription*> m_related;
    Scope m_root;
    QStringList m_rootJoins;
    QHash<QString, QString> m_rootJoinAliases;
};

} // namespace objectstore
