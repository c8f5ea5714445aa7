/*
 * Turns a fetch request into the SQL text and numbered parameters of one SQLite query over the
 * root table t0. The compile step walks the predicate tree down to its comparisons, where resolve
 * turns each key path into a column, an object key or a to-many collection, adding joins to the
 * current scope on the way. Two outcomes are kept apart throughout: a recorded error fails the
 * whole fetch, while an unsupported construct only raises a flag, so that the predicate or the
 * sort is left to be done in memory. Parameters, joins and alias numbers are shared member state,
 * so compile has to run before columnFor and fromClause.
 */
#include "objectstore/FetchCompiler.h"

#include "objectstore/EntityHints.h"
#include "objectstore/ManagedObject.h"
#include "objectstore/Sqlite.h"
#include "objectstore/predicate/PredicateValues.h"

#include "platform/strings/JsonText.h"

#include <vector>

namespace objectstore {

using schema::PropKind;
using sql::quoteIdentifier;
namespace pv = predicate_values;

namespace {

// Lists of up to this many plain values get a mark each; the 501st member switches to one JSON
// array in a single parameter. SQLite caps the number of parameters in a statement, so long lists
// can't grow mark by mark.
constexpr int kInlineListLimit = 500;
// Object keys beyond this many are bound as one JSON array instead of a mark each.
constexpr size_t kInlineKeyLimit = 16;

// These have no plain SQL form here: between two key paths they go through pred_string even when
// no options are set.
bool isStringOperator(Operator op)
{
    return op == Operator::Matches || op == Operator::Like || op == Operator::BeginsWith || op == Operator::EndsWith
        || op == Operator::Contains;
}

bool isOrdering(Operator op)
{
    return op == Operator::LessThan || op == Operator::LessThanOrEqual || op == Operator::GreaterThan
        || op == Operator::GreaterThanOrEqual;
}

// Equality maps to IS and IS NOT because they treat NULL as a value: two NULL columns are equal,
// and NULL IS NOT 5 is true, where = and <> would give NULL. An empty result means the operator
// has no infix form.
QString sqlOperator(Operator op)
{
    switch (op) {
    case Operator::LessThan: return QStringLiteral("<");
    case Operator::LessThanOrEqual: return QStringLiteral("<=");
    case Operator::GreaterThan: return QStringLiteral(">");
    case Operator::GreaterThanOrEqual: return QStringLiteral(">=");
    case Operator::EqualTo: return QStringLiteral("IS");
    case Operator::NotEqualTo: return QStringLiteral("IS NOT");
    default: return {};
    }
}

// Mirrors an operator for swapped sides; it does not negate it. "5 < age" becomes "age > 5", and
// "5 <= age" becomes "age >= 5". Equality reads the same both ways and is returned unchanged.
Operator flipped(Operator op)
{
    switch (op) {
    case Operator::LessThan: return Operator::GreaterThan;
    case Operator::LessThanOrEqual: return Operator::GreaterThanOrEqual;
    case Operator::GreaterThan: return Operator::LessThan;
    case Operator::GreaterThanOrEqual: return Operator::LessThanOrEqual;
    default: return op;
    }
}

// A null attribute, which stands for a count or an aggregate, is not text.
bool isTextAttribute(const AttributeDescription* a)
{
    return a && a->type() == AttributeType::String;
}

// Booleans and dates are in the numeric group, so a string compared with one of them counts as a
// type mismatch in scalarCompare.
bool isNumericAttribute(const AttributeDescription* a)
{
    if (!a)
        return true; // counts and aggregates
    switch (a->type()) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Boolean:
    case AttributeType::Double:
    case AttributeType::Float:
    case AttributeType::Date:
        return true;
    default:
        return false;
    }
}

// The object ID a value stands for (an object or an ID), null otherwise.
ObjectID idOfValue(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<ObjectID>())
        return v.value<ObjectID>();
    if (const KeyValueCoding* k = objectFromVariant(v))
        if (auto* mo = dynamic_cast<const ManagedObject*>(k))
            return mo->objectID();
    return {};
}

// Wider than idOfValue: a null ObjectID, or an object that isn't a ManagedObject, is still an
// object value although it yields no usable ID. scalarCompare needs this to keep such values from
// being bound against plain columns.
bool isObjectValue(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<ObjectID>() || objectFromVariant(v) != nullptr;
}

} // namespace

// What a key path resolves to, with the kind deciding which fields are filled. Column sets sql and
// attribute; ToOne and Self set sql to the key and entSql to the entity number; ToMany leaves sql
// empty and sets relationship, owner and rest instead, because a collection has no single column.
struct FetchCompiler::Operand {
    enum Kind { Column, ToOne, Self, ToMany } kind = Column;
    QString sql;
    QString entSql;
    const AttributeDescription* attribute = nullptr;
    const RelationshipDescription* relationship = nullptr;
    const EntityDescription* entity = nullptr; // ToOne: destination (null = any); Self: the scope's
    // ToMany: the scope that holds the relationship, which the subquery links back to through its
    // alias. The scope carries pointers to the join list and alias table, so an operand must not
    // outlive them.
    Scope owner;
    // ToMany: the segments after the relationship. "items" leaves it empty, "items.title" leaves
    // [title] and "items.@count" leaves [@count].
    QStringList rest;
};

// Keeps the first message, so a later failure on the way out can't hide the original cause. It
// returns false so that callers can fail in one statement.
bool FetchCompiler::failWith(const QString& message)
{
    if (m_error.isEmpty())
        m_error = message;
    return false;
}

// Raises the in-memory flag without recording an error. Callers then return an empty string or
// false, and compile tells the two cases apart by looking at m_error first.
void FetchCompiler::unsupported(const QString& why)
{
    (void)why;
    m_inMemory = true;
}

// The mark carries its own number, the 1-based position of the value just appended, so the third
// value gives "?3". Marks may therefore appear in the SQL in another order than they were bound,
// which matters because calls to bind inside one argument list have no fixed order.
QString FetchCompiler::bind(const QVariant& value)
{
    QVariant v = value;
    // Booleans are compared as the integers 0 and 1.
    if (v.typeId() == QMetaType::Bool)
        v = QVariant::fromValue<qint64>(v.toBool() ? 1 : 0);
    m_params << v;
    return QStringLiteral("?%1").arg(m_params.size());
}

// One counter serves the t, s and j prefixes, so a nested subquery gets aliases that differ from
// those around it and can still refer to the outer ones.
QString FetchCompiler::newAlias(const QString& prefix)
{
    return prefix + QString::number(++m_aliasCounter);
}

// Walks the path one segment at a time, moving cur to the destination of each to-one it crosses.
// It returns at the first attribute, at a final to-one or at a to-many. On false, m_error tells an
// invalid path from one that is valid but can't be expressed in SQL.
bool FetchCompiler::resolve(const Scope& scope, const QStringList& segments, Operand* out)
{
    Scope cur = scope;
    for (int i = 0; i < segments.size(); ++i) {
        const QString& seg = segments[i];
        const bool last = i == segments.size() - 1;
        // Only a leading "self" is special. Followed by more segments it is skipped, so
        // "self.name" resolves exactly like "name".
        if (i == 0 && (seg == QLatin1String("self") || seg == QLatin1String("SELF"))) {
            if (last) {
                out->kind = Operand::Self;
                out->sql = cur.alias + QStringLiteral(".Z_PK");
                out->entSql = cur.alias + QStringLiteral(".Z_ENT");
                out->entity = cur.em->entity;
                return true;
            }
            continue;
        }
        const PropertyDescription* prop = cur.em->entity->property(seg);
        if (!prop)
            return failWith(QStringLiteral("unknown key path '%1' for entity %2").arg(segments.join(QLatin1Char('.')), cur.em->entity->name()));
        const schema::PropMap& pm = cur.em->props[prop->index()];
        switch (pm.kind) {
        case PropKind::Transient:
            unsupported(QStringLiteral("transient key"));
            return false;
        case PropKind::Attribute:
            if (!last) {
                // A collection operator after an attribute or a path through a value: memory only.
                if (segments[i + 1].startsWith(QLatin1Char('@'))) {
                    unsupported(QStringLiteral("operator on attribute"));
                    return false;
                }
                return failWith(QStringLiteral("key path '%1' continues past the attribute %2").arg(segments.join(QLatin1Char('.')), seg));
            }
            out->kind = Operand::Column;
            out->sql = cur.alias + QLatin1Char('.') + quoteIdentifier(pm.column);
            out->attribute = pm.attribute;
            return true;
        case PropKind::ToOne: {
            if (last) {
                out->kind = Operand::ToOne;
                out->sql = cur.alias + QLatin1Char('.') + quoteIdentifier(pm.column);
                out->entSql = cur.alias + QLatin1Char('.') + quoteIdentifier(pm.entColumn);
                out->relationship = pm.relationship;
                out->entity = pm.relationship->destinationEntity();
                return true;
            }
            // Such a relationship names no single destination table, so there is nothing to join.
            // As the last segment it is fine, since the key and entity columns sit in the owner's
            // own row.
            if (pm.relationship->isAnyEntity()) {
                unsupported(QStringLiteral("path through an any-entity relationship"));
                return false;
            }
            const schema::EntityMap* dest = m_schema.entity(pm.relationship->destinationEntity());
            // Collects the entities the query depends on besides the root; compile hands them out
            // as relatedEntities. An entity can appear more than once, because reusing a join adds
            // it again.
            m_related.push_back(dest->entity);
            // The join is keyed by parent alias and segment, so "author.name" and "author.age"
            // share one join, while the same relationship reached from another alias gets its own.
            // A left join keeps rows whose to-one is empty, with their joined columns reading
            // NULL, and since it matches on the primary key it can't multiply rows.
            const QString key = cur.alias + QLatin1Char('.') + seg;
            QString alias = cur.joinAliases->value(key);
            if (alias.isEmpty()) {
                alias = newAlias(QStringLiteral("t"));
                cur.joinAliases->insert(key, alias);
                *cur.joins << QStringLiteral("LEFT JOIN %1 %2 ON %2.Z_PK = %3.%4")
                                  .arg(quoteIdentifier(dest->table->name), alias, cur.alias, quoteIdentifier(pm.column));
            }
            // The next segment continues from the joined table but appends to the same list. A
            // deeper join therefore follows the one whose alias its ON clause uses.
            cur = Scope{dest, alias, cur.joins, cur.joinAliases};
            break;
        }
        case PropKind::ToManyByInverse:
        case PropKind::ToManyByJoin:
            // No join is made for a to-many, as it would repeat the owner's row once per member.
            // The walk stops here and the rest is left for a correlated subquery.
            m_related.push_back(pm.relationship->destinationEntity());
            out->kind = Operand::ToMany;
            out->relationship = pm.relationship;
            out->owner = cur;
            out->rest = segments.mid(i + 1);
            return true;
        }
    }
    return failWith(QStringLiteral("empty key path"));
}

// Builds the FROM part of a subquery over the members, under alias s, and appends the terms that
// tie it to the owner's row to link. Both branches add a term, so link isn't empty afterwards and
// callers can write WHERE without a check.
QString FetchCompiler::subqueryFrom(const Operand& left, const QString& s, QStringList* link)
{
    const RelationshipDescription* rel = left.relationship;
    const Scope& owner = left.owner;
    const schema::PropMap& pm = owner.em->props[rel->index()];
    const schema::EntityMap* dest = m_schema.entity(rel->destinationEntity());
    QString from;
    // With an inverse to-one, the member's own table holds the owner's key in a foreign key
    // column, so one table is enough.
    if (pm.kind == PropKind::ToManyByInverse) {
        from = quoteIdentifier(dest->table->name) + QLatin1Char(' ') + s;
        *link << QStringLiteral("%1.%2 = %3.Z_PK").arg(s, quoteIdentifier(pm.fkColumn), owner.alias);
    } else {
        const QString j = newAlias(QStringLiteral("j"));
        // The two columns of a join table are fixed, and the side of the relationship decides
        // which one holds the owner. Going forward the owner's key is in Z_1 and the member's in
        // Z_2; from the other side they swap.
        const QString mine = pm.forward ? QStringLiteral("Z_1") : QStringLiteral("Z_2");
        const QString theirs = pm.forward ? QStringLiteral("Z_2") : QStringLiteral("Z_1");
        from = QStringLiteral("%1 %2 JOIN %3 %4 ON %4.Z_PK = %2.%5")
                   .arg(quoteIdentifier(pm.join->name), j, quoteIdentifier(dest->table->name), s, theirs);
        *link << QStringLiteral("%1.%2 = %3.Z_PK").arg(j, mine, owner.alias);
    }
    // The member table may be shared by several entities, so the subquery also needs the
    // destination's entity filter, here with its subentities. An empty filter means there is
    // nothing to restrict.
    const QString ent = dest->entFilter(s, true);
    if (!ent.isEmpty())
        *link << ent;
    return from;
}

// Tests the members of a collection with a correlated EXISTS. The inner callback receives the
// subquery's scope and returns the condition for one member; without a callback the test is only
// that the collection has members. An empty condition is passed on as "can't compile".
QString FetchCompiler::toManyExists(const Operand& left, const std::function<QString(const Scope&)>& inner, Modifier modifier)
{
    const schema::EntityMap* dest = m_schema.entity(left.relationship->destinationEntity());
    const QString s = newAlias(QStringLiteral("s"));
    // The subquery has joins of its own. Paths resolved inside it must join within its FROM
    // clause, not in the root query.
    QStringList subJoins;
    QHash<QString, QString> subAliases;
    Scope sub{dest, s, &subJoins, &subAliases};
    QStringList link;
    const QString from = subqueryFrom(left, s, &link);
    // The callback has to run before the body is put together, because resolving the member's path
    // is what fills subJoins.
    const QString cond = inner ? inner(sub) : QString();
    if (inner && cond.isEmpty())
        return {};
    QString body = QStringLiteral("SELECT 1 FROM %1").arg(from);
    if (!subJoins.isEmpty())
        body += QLatin1Char(' ') + subJoins.join(QLatin1Char(' '));
    body += QStringLiteral(" WHERE ") + link.join(QStringLiteral(" AND "));
    if (!inner)
        return QStringLiteral("EXISTS (%1)").arg(body);
    // ALL is written as "no member fails". IS NOT 1 counts a NULL condition as a failure as well
    // as 0, so a member with no value breaks ALL. An empty collection satisfies ALL, whereas the
    // ANY form below is false for it.
    if (modifier == Modifier::All)
        return QStringLiteral("NOT EXISTS (%1 AND (%2) IS NOT 1)").arg(body, cond);
    return QStringLiteral("EXISTS (%1 AND (%2))").arg(body, cond);
}

// Returns a scalar subquery that can stand wherever a column can, which lets scalarCompare treat
// it like one. An empty field counts the members; otherwise the field is resolved inside the
// subquery and must end at a stored attribute.
QString FetchCompiler::toManyAggregate(const Operand& left, const QString& function, const QString& field)
{
    const schema::EntityMap* dest = m_schema.entity(left.relationship->destinationEntity());
    const QString s = newAlias(QStringLiteral("s"));
    QStringList subJoins;
    QHash<QString, QString> subAliases;
    Scope sub{dest, s, &subJoins, &subAliases};
    QString value = QStringLiteral("COUNT(*)");
    if (!field.isEmpty()) {
        Operand f;
        // Resolving comes before the text is built, since a path such as "product.price" adds its
        // join to subJoins.
        if (!resolve(sub, field.split(QLatin1Char('.')), &f))
            return {};
        if (f.kind != Operand::Column) {
            unsupported(QStringLiteral("aggregate over a relationship"));
            return {};
        }
        value = QStringLiteral("%1(%2)").arg(function, f.sql);
    }
    QStringList link;
    const QString from = subqueryFrom(left, s, &link);
    QString body = QStringLiteral("SELECT %1 FROM %2").arg(value, from);
    if (!subJoins.isEmpty())
        body += QLatin1Char(' ') + subJoins.join(QLatin1Char(' '));
    body += QStringLiteral(" WHERE ") + link.join(QStringLiteral(" AND "));
    // SQL's SUM over no rows is NULL, so an empty collection is made to total 0. AVG, MIN and MAX
    // stay NULL, and so match a comparison with nil.
    if (function == QLatin1String("SUM"))
        return QStringLiteral("COALESCE((%1), 0)").arg(body);
    return QLatin1Char('(') + body + QLatin1Char(')');
}

// Reduces an expression to a value that needs no row. False alone only means that it isn't a
// constant, but an unsubstituted variable also records an error, so callers must check m_error
// after each call.
bool FetchCompiler::constantValue(const Scope& scope, const Expression& e, QVariant* out)
{
    (void)scope;
    switch (e.type()) {
    case ExpressionType::Constant:
        *out = pv::normalize(e.constantValue());
        return true;
    case ExpressionType::Aggregate: {
        // A list is constant only if all its elements are; a single key path inside it makes the
        // whole list non-constant.
        QVariantList list;
        for (const auto& el : e.elements()) {
            QVariant v;
            if (!el || !constantValue(scope, *el, &v))
                return false;
            list << v;
        }
        *out = list;
        return true;
    }
    case ExpressionType::Function:
        // A function is evaluated once, here, instead of per row. That is possible only when its
        // arguments are constants, as it is evaluated without an object.
        for (const auto& a : e.arguments())
            if (a && a->type() != ExpressionType::Constant)
                return false;
        *out = pv::normalize(e.evaluate(QVariant()));
        return true;
    case ExpressionType::Variable:
        failWith(QStringLiteral("unsubstituted variable $%1").arg(e.variable()));
        return false;
    default:
        return false;
    }
}

// Compares a column, or a count or aggregate when attribute is null, with a constant. A test that
// can't hold or can't fail because of the value's type becomes the literal "0" or "1". An empty
// string is different: it means the comparison has to be done in memory.
QString FetchCompiler::scalarCompare(const QString& column, const AttributeDescription* attribute, Operator op,
                                     int options, const QVariant& value)
{
    // Archived bytes can't be compared by meaning in SQL; only the presence of a value can be
    // tested.
    if (attribute && (attribute->type() == AttributeType::Transformable || attribute->type() == AttributeType::Binary)) {
        if ((op == Operator::EqualTo || op == Operator::NotEqualTo) && pv::isNil(value))
            return column + (op == Operator::EqualTo ? QStringLiteral(" IS NULL") : QStringLiteral(" IS NOT NULL"));
        unsupported(QStringLiteral("comparison of an archived value"));
        return {};
    }
    const bool text = isTextAttribute(attribute);
    const bool numeric = isNumericAttribute(attribute);
    // A number never equals or orders against a string, and objects never equal plain values.
    auto mismatched = [&](const QVariant& v) {
        if (pv::isNil(v))
            return false;
        if (isObjectValue(v))
            return true;
        if (text)
            return !pv::isString(v);
        if (numeric)
            return !pv::isNumeric(v);
        return false;
    };
    switch (op) {
    case Operator::EqualTo:
    case Operator::NotEqualTo: {
        const bool eq = op == Operator::EqualTo;
        // Nil is handled before the type test, as it fits a column of any type.
        if (pv::isNil(value))
            return column + (eq ? QStringLiteral(" IS NULL") : QStringLiteral(" IS NOT NULL"));
        if (pv::isList(value)) {
            unsupported(QStringLiteral("list equality"));
            return {};
        }
        // Values of different types are unequal, so = is false and != is true. Comparing a text
        // column with 5 gives "0" for equality without binding anything.
        if (mismatched(value))
            return eq ? QStringLiteral("0") : QStringLiteral("1");
        // String options need pred_string, which isn't built into SQLite and has to be registered
        // on the connection. It receives the operator and options as numbers written into the SQL,
        // so the enum values and that function must agree. Without options the plain comparison
        // below can use an index on the column.
        if (options && pv::isString(value))
            return QStringLiteral("pred_string(%1, %2, %3, %4)").arg(static_cast<int>(op)).arg(options).arg(column, bind(value));
        return QStringLiteral("%1 %2 %3").arg(column, sqlOperator(op), bind(value));
    }
    case Operator::LessThan:
    case Operator::LessThanOrEqual:
    case Operator::GreaterThan:
    case Operator::GreaterThanOrEqual:
        // Nothing orders against nil, a list or a value of another type, so all of these match no
        // row.
        if (pv::isNil(value) || mismatched(value) || pv::isList(value))
            return QStringLiteral("0");
        if (options && pv::isString(value))
            return QStringLiteral("pred_string(%1, %2, %3, %4)").arg(static_cast<int>(op)).arg(options).arg(column, bind(value));
        return QStringLiteral("%1 %2 %3").arg(column, sqlOperator(op), bind(value));
    case Operator::Matches:
    case Operator::Like:
    case Operator::BeginsWith:
    case Operator::EndsWith:
    case Operator::Contains:
        if (!pv::isString(value) || (attribute && !text))
            return QStringLiteral("0");
        return QStringLiteral("pred_string(%1, %2, %3, %4)").arg(static_cast<int>(op)).arg(options).arg(column, bind(value));
    case Operator::In: {
        if (pv::isNil(value))
            return QStringLiteral("0");
        if (pv::isString(value) && !pv::isList(value)) {
            // "x IN 'text'": the text contains x.
            if (attribute && !text)
                return QStringLiteral("0");
            return QStringLiteral("pred_string(%1, %2, %3, %4)").arg(static_cast<int>(Operator::In)).arg(options).arg(column, bind(value));
        }
        // A single value that is neither nil nor a string is treated as a list of one.
        const QVariantList list = pv::isList(value) ? pv::toList(value) : QVariantList{value};
        if (options) {
            // IN compares exactly, so with options each string member gets its own pred_string
            // equality call, and the calls are joined with OR.
            QStringList parts;
            for (const QVariant& m : list)
                if (pv::isString(m))
                    parts << QStringLiteral("pred_string(%1, %2, %3, %4)").arg(static_cast<int>(Operator::EqualTo)).arg(options).arg(column, bind(m));
            return parts.isEmpty() ? QStringLiteral("0") : QLatin1Char('(') + parts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        }
        // SQL's IN never matches NULL, so nil members are set aside and tested separately. [nil,
        // 3, 4] becomes "(c IS NULL OR c IN (?1, ?2))" when nothing was bound before.
        bool hasNil = false;
        QVariantList members;
        for (const QVariant& m : list) {
            if (pv::isNil(m))
                hasNil = true;
            else if (!mismatched(m))
                members << (m.typeId() == QMetaType::Bool ? QVariant::fromValue<qint64>(m.toBool()) : m);
        }
        QString inSql;
        if (members.size() > kInlineListLimit) {
            // Written straight: a QJsonArray cost several thousand instructions a member, and a
            // sync page asks for a thousand uids.
            QByteArray json("[");
            for (const QVariant& m : members) {
                if (json.size() > 1)
                    json += ',';
                platform::strings::appendJsonValue(json, m);
            }
            json += ']';
            inSql = QStringLiteral("%1 IN (SELECT value FROM json_each(%2))").arg(column, bind(QString::fromUtf8(json)));
        } else if (!members.isEmpty()) {
            QStringList marks;
            for (const QVariant& m : members)
                marks << bind(m);
            inSql = QStringLiteral("%1 IN (%2)").arg(column, marks.join(QStringLiteral(", ")));
        }
        if (hasNil)
            return inSql.isEmpty() ? column + QStringLiteral(" IS NULL") : QStringLiteral("(%1 IS NULL OR %2)").arg(column, inSql);
        // An empty list, or one whose members were all dropped, matches nothing.
        return inSql.isEmpty() ? QStringLiteral("0") : inSql;
    }
    case Operator::Between: {
        // Both bounds are inclusive, and there must be exactly two, neither nil nor of the wrong
        // type; otherwise no row matches.
        const QVariantList bounds = pv::toList(value);
        if (bounds.size() != 2 || pv::isNil(bounds[0]) || pv::isNil(bounds[1]) || mismatched(bounds[0]) || mismatched(bounds[1]))
            return QStringLiteral("0");
        if (options && pv::isString(bounds[0])) {
            // The numeric arguments fill %1 to %3 one after another, and %3 is used twice. The
            // column and the two marks then fill %4 to %6 together, giving "at least the first and
            // at most the second" under the same string options.
            return QStringLiteral("(pred_string(%1, %3, %4, %5) AND pred_string(%2, %3, %4, %6))")
                .arg(static_cast<int>(Operator::GreaterThanOrEqual)).arg(static_cast<int>(Operator::LessThanOrEqual)).arg(options)
                .arg(column, bind(bounds[0]), bind(bounds[1]));
        }
        return QStringLiteral("%1 BETWEEN %2 AND %3").arg(column, bind(bounds[0]), bind(bounds[1]));
    }
    case Operator::CustomSelector:
        unsupported(QStringLiteral("custom selector"));
        return {};
    }
    return {};
}

// Compares a row key with an object, an ID or a list of them. A null target means that the column
// may point at any entity, in which case a key alone is ambiguous and the entity number has to
// match too.
QString FetchCompiler::objectCompare(const QString& pkColumn, const QString& entColumn, const EntityDescription* target,
                                     Operator op, const QVariant& value)
{
    // Key (and entity number when the column may point at any entity) of a value; false when the
    // value can't be a row of the target.
    // A list's members are mostly of one entity: its map is looked up again only when the name changes.
    QString lastName;
    const schema::EntityMap* lastMap = nullptr;
    auto keyOf = [&](const QVariant& v, qint64* pk, int* ent) {
        const ObjectID id = idOfValue(v);
        // A temporary ID has no stored row yet, and an ID from another store may carry the same
        // key number as an unrelated row here.
        if (id.isNull() || id.isTemporaryID() || id.storeUUID() != m_uuid)
            return false;
        if (QString name = id.entityName(); !lastMap || name != lastName) {
            lastMap = m_schema.entity(name);
            lastName = std::move(name);
        }
        const schema::EntityMap* em = lastMap;
        if (!em)
            return false;
        // Keys are compared only within one entity hierarchy. Without this test, key 7 of an
        // unrelated entity would match row 7 of the target.
        if (target && em->entity->rootEntity() != target->rootEntity())
            return false;
        *pk = id.primaryKey();
        *ent = em->ent;
        return true;
    };
    const bool anyEntity = !target;
    switch (op) {
    case Operator::EqualTo:
    case Operator::NotEqualTo: {
        const bool eq = op == Operator::EqualTo;
        // Keys are positive: "> 0" is a range the planner can take the key's index for, which it
        // never does for IS NOT NULL (a root's rule among thousands of single events).
        if (pv::isNil(value))
            return pkColumn + (eq ? QStringLiteral(" IS NULL") : QStringLiteral(" > 0"));
        qint64 pk;
        int ent;
        // A value that can't be a row of the target equals no row, so EqualTo is false and
        // NotEqualTo is true for every row, including those with an empty relationship.
        if (!keyOf(value, &pk, &ent))
            return eq ? QStringLiteral("0") : QStringLiteral("1");
        // "=", not IS: the key is bound, so both agree, and only "=" lets the planner take a
        // key's index, which holds linked rows only.
        QString c = anyEntity ? QStringLiteral("(%1 = %2 AND %3 = %4)").arg(pkColumn, bind(pk), entColumn, bind(ent))
                              : QStringLiteral("%1 = %2").arg(pkColumn, bind(pk));
        // With an empty column the equality is NULL, and IS NOT 1 turns that into true: a row with
        // no linked object does differ from the given one.
        return eq ? c : QStringLiteral("(%1) IS NOT 1").arg(c);
    }
    case Operator::In: {
        if (pv::isNil(value))
            return QStringLiteral("0");
        const QVariantList list = pv::isList(value) ? pv::toList(value) : QVariantList{value};
        QStringList parts;
        // Only keys of a known target can share one IN list. For any-entity columns, each member
        // needs its own pair of key and entity tests, which goes straight into parts.
        std::vector<qint64> keys;
        bool hasNil = false;
        for (const QVariant& m : list) {
            qint64 pk;
            int ent;
            // Members without a matching key, such as unsaved objects, are left out and don't make
            // the test fail.
            if (pv::isNil(m))
                hasNil = true;
            else if (keyOf(m, &pk, &ent)) {
                if (anyEntity)
                    parts << QStringLiteral("(%1 = %2 AND %3 = %4)").arg(pkColumn, bind(pk), entColumn, bind(ent));
                else
                    keys.push_back(pk);
            }
        }
        if (keys.size() > kInlineKeyLimit) {
            // Many keys as one JSON array: one short statement, prepared once, whatever the count.
            const QByteArray json = sql::keysAsJsonArray(keys.data(), keys.size());
            parts << QStringLiteral("%1 IN (SELECT value FROM json_each(%2))").arg(pkColumn, bind(QString::fromLatin1(json)));
        } else if (!keys.empty()) {
            QStringList marks;
            for (qint64 pk : keys)
                marks << bind(pk);
            parts << QStringLiteral("%1 IN (%2)").arg(pkColumn, marks.join(QStringLiteral(", ")));
        }
        if (hasNil)
            parts << pkColumn + QStringLiteral(" IS NULL");
        // The parts are alternatives, and the parentheses keep their OR together when the text is
        // placed next to an AND.
        return parts.isEmpty() ? QStringLiteral("0") : QLatin1Char('(') + parts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    }
    default:
        unsupported(QStringLiteral("ordering of objects"));
        return {};
    }
}

// Picks the SQL form by the kind of the left operand. When the right side is a key path, its
// column arrives ready in rightSql and right is unused; otherwise right holds the constant. For a
// collection it calls itself once per nesting level through toManyExists.
QString FetchCompiler::compareOperand(const Scope& scope, const Operand& left, Operator op, int options, Modifier modifier,
                                      const QVariant& right, bool rightIsKeyPath, const QString& rightSql)
{
    (void)scope;
    switch (left.kind) {
    case Operand::Column:
        if (rightIsKeyPath) {
            if (options || isStringOperator(op))
                return QStringLiteral("pred_string(%1, %2, %3, %4)").arg(static_cast<int>(op)).arg(options).arg(left.sql, rightSql);
            const QString o = sqlOperator(op);
            if (o.isEmpty()) {
                unsupported(QStringLiteral("key path operator"));
                return {};
            }
            return QStringLiteral("%1 %2 %3").arg(left.sql, o, rightSql);
        }
        return scalarCompare(left.sql, left.attribute, op, options, right);
    case Operand::ToOne:
    case Operand::Self:
        if (rightIsKeyPath) {
            if (op == Operator::EqualTo || op == Operator::NotEqualTo)
                return QStringLiteral("%1 %2 %3").arg(left.sql, sqlOperator(op), rightSql);
            unsupported(QStringLiteral("object key path comparison"));
            return {};
        }
        return objectCompare(left.sql, left.entSql, left.kind == Operand::Self ? left.entity : left.entity, op, right);
    case Operand::ToMany: {
        if (rightIsKeyPath) {
            unsupported(QStringLiteral("to-many against key path"));
            return {};
        }
        // Gives an empty string when the path ends at the relationship itself, so a plain
        // collection falls through to the member test.
        const QString first = left.rest.value(0);
        if (first == QLatin1String("@count")) {
            // The comma operator records the error and then yields the empty string this method
            // has to return.
            if (left.rest.size() > 1)
                return failWith(QStringLiteral("nothing may follow @count")), QString();
            // The null attribute passed on with the count makes scalarCompare treat it as a
            // number.
            const QString count = toManyAggregate(left, QStringLiteral("COUNT"), {});
            return count.isEmpty() ? QString() : scalarCompare(count, nullptr, op, options, right);
        }
        static const QHash<QString, QString> aggregates{{QStringLiteral("@sum"), QStringLiteral("SUM")},
                                                        {QStringLiteral("@avg"), QStringLiteral("AVG")},
                                                        {QStringLiteral("@min"), QStringLiteral("MIN")},
                                                        {QStringLiteral("@max"), QStringLiteral("MAX")}};
        if (aggregates.contains(first)) {
            if (left.rest.size() < 2)
                return failWith(QStringLiteral("%1 needs a key").arg(first)), QString();
            const QString agg = toManyAggregate(left, aggregates.value(first), left.rest.mid(1).join(QLatin1Char('.')));
            return agg.isEmpty() ? QString() : scalarCompare(agg, nullptr, op, options, right);
        }
        Operator memberOp = op;
        if (op == Operator::Contains) // the collection holds the value
            memberOp = Operator::EqualTo;
        const QStringList rest = left.rest;
        return toManyExists(left,
                            [&](const Scope& sub) -> QString {
                                Operand m;
                                // With no segments left, the member itself is the operand and is
                                // compared by key. Otherwise the path goes on from the member, and
                                // if it meets another to-many, a second EXISTS is nested in this
                                // one.
                                if (rest.isEmpty()) {
                                    m.kind = Operand::Self;
                                    m.sql = sub.alias + QStringLiteral(".Z_PK");
                                    m.entSql = sub.alias + QStringLiteral(".Z_ENT");
                                    m.entity = sub.em->entity;
                                } else if (!resolve(sub, rest, &m)) {
                                    return {};
                                }
                                return compareOperand(sub, m, memberOp, options, Modifier::Direct, right, false, {});
                            },
                            modifier == Modifier::All ? Modifier::All : Modifier::Any);
    }
    }
    return {};
}

// Sorts a comparison by which sides are key paths and which are constants. Two constants are
// decided at once, a path against a constant or another path is compiled, and anything else, such
// as a function over a key path, is left to memory.
QString FetchCompiler::comparison(const Scope& scope, const Predicate& p)
{
    const Expression* l = p.leftExpression().get();
    const Expression* r = p.rightExpression().get();
    if (!l || !r)
        return failWith(QStringLiteral("incomplete comparison")), QString();
    Operator op = p.operatorType();
    if (op == Operator::CustomSelector) {
        unsupported(QStringLiteral("custom selector"));
        return {};
    }
    // A key path applied to another expression's result isn't a path from the row, so it doesn't
    // count here.
    auto isPath = [](const Expression* e) {
        return (e->type() == ExpressionType::KeyPath && !e->operand()) || e->type() == ExpressionType::EvaluatedObject;
    };
    auto pathOf = [](const Expression* e) {
        return e->type() == ExpressionType::EvaluatedObject ? QStringList{QStringLiteral("self")}
                                                            : e->keyPath().split(QLatin1Char('.'));
    };
    QVariant lv, rv;
    const bool lConst = !isPath(l) && constantValue(scope, *l, &lv);
    // An unsubstituted variable looks like "not constant" in the return value; this check stops
    // before the other side is examined.
    if (!m_error.isEmpty())
        return {};
    const bool rConst = !isPath(r) && constantValue(scope, *r, &rv);
    if (!m_error.isEmpty())
        return {};
    // No row is needed, so the predicate itself gives the answer.
    if (lConst && rConst)
        return p.evaluate(QVariant()) ? QStringLiteral("1") : QStringLiteral("0");
    if (isPath(l) && rConst) {
        Operand left;
        if (!resolve(scope, pathOf(l), &left))
            return {};
        return compareOperand(scope, left, op, p.options(), p.modifier(), rv, false, {});
    }
    if (lConst && isPath(r)) {
        Operand right;
        if (!resolve(scope, pathOf(r), &right))
            return {};
        if (op == Operator::In) {
            // "value IN collection" is the same test as "some member equals value".
            if (right.kind == Operand::ToMany)
                return compareOperand(scope, right, Operator::EqualTo, p.options(), Modifier::Any, lv, false, {});
            // "'abc' IN title" asks whether the title contains 'abc', so the sides swap and the
            // operator becomes Contains.
            if (right.kind == Operand::Column && isTextAttribute(right.attribute) && pv::isString(lv))
                return QStringLiteral("pred_string(%1, %2, %3, %4)").arg(static_cast<int>(Operator::Contains)).arg(p.options()).arg(right.sql, bind(lv));
            unsupported(QStringLiteral("constant IN key path"));
            return {};
        }
        // The column has to be on the left for compareOperand, so the operator is mirrored. String
        // operators have no mirrored form and go to memory.
        if (op == Operator::EqualTo || op == Operator::NotEqualTo || isOrdering(op))
            return compareOperand(scope, right, flipped(op), p.options(), p.modifier(), lv, false, {});
        unsupported(QStringLiteral("constant on the left"));
        return {};
    }
    if (isPath(l) && isPath(r)) {
        Operand left, right;
        // Both paths are resolved in the same scope, so paths through the same relationship share
        // a join.
        if (!resolve(scope, pathOf(l), &left) || !resolve(scope, pathOf(r), &right))
            return {};
        if (left.kind == Operand::ToMany || right.kind == Operand::ToMany) {
            unsupported(QStringLiteral("to-many on both sides"));
            return {};
        }
        return compareOperand(scope, left, op, p.options(), p.modifier(), {}, true, right.sql);
    }
    unsupported(QStringLiteral("expression kind"));
    return {};
}

// Translates a predicate tree, carrying negation down to the comparisons instead of wrapping SQL
// in NOT. An empty result from one branch empties the whole, because a partly compiled condition
// would select the wrong rows.
QString FetchCompiler::predicate(const Scope& scope, const Predicate& p, bool negate)
{
    switch (p.kind()) {
    case Predicate::Kind::True:
        return negate ? QStringLiteral("0") : QStringLiteral("1");
    case Predicate::Kind::False:
        return negate ? QStringLiteral("1") : QStringLiteral("0");
    case Predicate::Kind::Block:
        unsupported(QStringLiteral("block"));
        return {};
    case Predicate::Kind::Compound: {
        const auto& subs = p.subpredicates();
        if (p.compoundType() == CompoundType::Not) {
            // A NOT without an operand counts as false, and so as true when it is itself negated.
            if (subs.isEmpty() || !subs[0])
                return negate ? QStringLiteral("1") : QStringLiteral("0");
            return predicate(scope, *subs[0], !negate);
        }
        // De Morgan's rule: under negation AND and OR trade places while each part is negated. NOT
        // (a OR b) becomes (NOT a) AND (NOT b).
        const bool isAnd = (p.compoundType() == CompoundType::And) != negate;
        QStringList parts;
        for (const auto& s : subs) {
            if (!s)
                continue;
            const QString part = predicate(scope, *s, negate);
            if (part.isEmpty())
                return {};
            parts << QLatin1Char('(') + part + QLatin1Char(')');
        }
        // An empty AND is true and an empty OR is false. Since isAnd already includes the
        // negation, a negated empty AND gives "0".
        if (parts.isEmpty())
            return isAnd ? QStringLiteral("1") : QStringLiteral("0");
        return parts.join(isAnd ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
    }
    case Predicate::Kind::Comparison: {
        const QString c = comparison(scope, p);
        if (c.isEmpty())
            return {};
        // SQL's NOT would leave NULL as NULL and lose the row. With an empty age, "age > 5" is
        // NULL, and IS NOT 1 makes its negation true.
        return negate ? QStringLiteral("(%1) IS NOT 1").arg(c) : c;
    }
    }
    return {};
}

// Fills out with the parts of the query, and returns false only for an invalid predicate or sort.
// The predicate and the sort can fall back to memory independently of each other, each reported by
// its own flag.
bool FetchCompiler::compile(const schema::EntityMap& entity, const FetchRequest& request, CompiledQuery* out, Error* error)
{
    m_params.clear();
    m_error.clear();
    m_inMemory = false;
    m_rootJoins.clear();
    m_rootJoinAliases.clear();
    // The root scope points at this object's own join list and alias table, so what resolve adds
    // later is what fromClause reads.
    m_root = Scope{&entity, QStringLiteral("t0"), &m_rootJoins, &m_rootJoinAliases};
    QStringList where;
    const QString ent = entity.entFilter(QStringLiteral("t0"), request.includesSubentities());
    // Most rows of a table share its entity number, so with a predicate its own indexed terms
    // bound the scan better: the unary plus keeps the planner off the entity column's index.
    // A kind of few rows adds the number as a range: without table statistics the planner
    // takes it over ranges of shared columns (which walk the other kinds' rows) and still
    // prefers an equality on an indexed key.
    if (!ent.isEmpty())
        where << (request.predicate() ? QLatin1Char('+') + ent : ent);
    // The range names a single entity number, so it is added only when the fetch covers one kind;
    // with several it would drop the rows of the others.
    if (!ent.isEmpty() && request.predicate() && (entity.kindEnts.size() == 1 || !request.includesSubentities())
        && entity.entity->userInfo().value(entityhints::kFewRowsInSharedTable).toBool())
        where << QStringLiteral("t0.Z_ENT BETWEEN %1 AND %1").arg(entity.ent);
    out->predicateInMemory = false;
    if (request.predicate()) {
        const QString w = predicate(m_root, *request.predicate(), false);
        if (!m_error.isEmpty())
            return fail(error, Error(FetchError, m_error));
        // The entity filter stays in the query, so fewer rows have to be tested in memory.
        if (m_inMemory || w.isEmpty()) {
            out->predicateInMemory = true;
            // Joins added for the part that did compile are no longer needed.
            m_rootJoins.clear();
            m_rootJoinAliases.clear();
            // The marks in the dropped condition are gone, so their values must go too, or the
            // parameters would no longer fit the SQL.
            m_params.clear();
        } else if (w != QLatin1String("1")) {
            where << QLatin1Char('(') + w + QLatin1Char(')');
        }
    }
    // Cleared so that an unsupported predicate doesn't count against the sort. A sort in memory is
    // recorded in sortInMemory instead.
    m_inMemory = false;
    QStringList order;
    out->sortInMemory = false;
    // Sort keys bind no values, so the parameters collected for the predicate keep their numbers.
    for (const SortDescriptor& sd : request.sortDescriptors()) {
        Operand o;
        if (!resolve(m_root, sd.keyPath.split(QLatin1Char('.')), &o)) {
            if (!m_error.isEmpty())
                return fail(error, Error(FetchError, QStringLiteral("sort: ") + m_error));
            out->sortInMemory = true;
            break;
        }
        // A collection has no single value to order by.
        if (o.kind != Operand::Column && o.kind != Operand::ToOne && o.kind != Operand::Self) {
            out->sortInMemory = true;
            break;
        }
        QString expr = o.sql;
        // Only text columns take the comparison mode; other columns and object keys sort by their
        // stored value. Both collation names have to be registered on the connection, as SQLite
        // doesn't provide them.
        if (o.kind == Operand::Column && isTextAttribute(o.attribute)) {
            switch (sd.comparison) {
            case SortComparison::Default:
                break;
            case SortComparison::CaseInsensitive:
                expr = QStringLiteral("pred_fold(%1, %2)").arg(o.sql).arg(static_cast<int>(CaseInsensitive));
                break;
            case SortComparison::LocalizedCaseInsensitive:
                expr = o.sql + QStringLiteral(" COLLATE LOCALIZED_NOCASE");
                break;
            case SortComparison::Localized:
                expr = o.sql + QStringLiteral(" COLLATE LOCALIZED");
                break;
            }
        }
        order << expr + (sd.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    // One key that can't be expressed discards the whole clause, since ordering by the earlier
    // keys alone wouldn't give the requested order.
    if (out->sortInMemory)
        order.clear();
    // Rows that tie on all requested keys are ordered by primary key, which makes the order
    // repeatable.
    if (!order.isEmpty())
        order << QStringLiteral("t0.Z_PK");
    out->from = fromClause();
    out->where = where.join(QStringLiteral(" AND "));
    out->orderBy = order.join(QStringLiteral(", "));
    out->params = m_params;
    out->relatedEntities = m_related;
    return true;
}

// Reads the joins as they are at the time of the call. A path resolved by columnFor after compile
// may add one, which a FROM text taken earlier lacks.
QString FetchCompiler::fromClause() const
{
    QString from = quoteIdentifier(m_root.em->table->name) + QStringLiteral(" t0");
    if (!m_rootJoins.isEmpty())
        from += QLatin1Char(' ') + m_rootJoins.join(QLatin1Char(' '));
    return from;
}

// Resolves a key path to what the SELECT list needs, in the root scope set up by compile, so it
// shares the joins made for the predicate and the sort. A path that memory evaluation could handle
// is an error here, because the value has to come from the row.
QString FetchCompiler::columnFor(const QString& keyPath, const AttributeDescription** attribute, bool* isToOne, Error* error)
{
    m_error.clear();
    m_inMemory = false;
    Operand o;
    if (!resolve(m_root, keyPath.split(QLatin1Char('.')), &o)
        || (o.kind != Operand::Column && o.kind != Operand::ToOne && o.kind != Operand::Self)) {
        fail(error, Error(FetchError, m_error.isEmpty() ? QStringLiteral("'%1' isn't a stored value").arg(keyPath) : m_error));
        return {};
    }
    // "self" (or a path ending at an object) reads as that object's ID, as a to-one does.
    *attribute = o.kind == Operand::Column ? o.attribute : nullptr;
    *isToOne = o.kind != Operand::Column;
    // An object takes two columns, the key followed by the entity number, so the reader has to
    // advance by two when isToOne is set.
    return *isToOne ? o.sql + QStringLiteral(", ") + o.entSql : o.sql;
}

} // namespace objectstore
