/*
 * Evaluates, prints, compares and rewrites predicate trees in memory. A comparison first reduces
 * its two expressions to QVariants, walking key paths segment by segment through objects, maps and
 * lists, and then applies its operator to the results. Variables travel down the tree in a map,
 * and a subquery adds its own binding to a copy of it. Trees are put together by static factories
 * that drop or replace null children, so the later walks over them dereference without checking.
 * Text form and equality follow the same distinctions, such as 1 against 1.0, and substitution
 * builds new nodes instead of changing existing ones.
 */
#include "objectstore/predicate/Predicate.h"

#include "objectstore/predicate/PredicateSql.h"
#include "objectstore/predicate/PredicateValues.h"
#include "platform/time/TimeValue.h"

#include <QDebug>
#include <QUrl>

#include <cmath>

namespace objectstore {

using namespace predicate_values;

// ---- Objects in variants --------------------------------------------------------------------------

bool operator==(const ObjectRef& a, const ObjectRef& b)
{
    // Covers two null references as well, which count as equal.
    if (a.m_ptr == b.m_ptr)
        return true;
    if (!a.m_ptr || !b.m_ptr)
        return false;
    // Two different pointers may still stand for one object, so the object itself decides.
    return a.m_ptr->isSameObject(*b.m_ptr);
}

QVariant objectVariant(const ObjectRef& ref) { return QVariant::fromValue(ref); }
QVariant objectVariant(const KeyValueCoding* borrowed) { return QVariant::fromValue(ObjectRef(borrowed)); }

// Only a variant holding exactly an ObjectRef gives an object. No conversion is tried, and a null
// reference gives null just as any other type does, so callers need a single null test.
const KeyValueCoding* objectFromVariant(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<ObjectRef>())
        return value.value<ObjectRef>().get();
    return nullptr;
}

QVariant KeyValueCoding::valueForKeyPath(const QString& keyPath) const
{
    // Wraps this object so that the free function can treat it like any other target. The path
    // "self" hands the wrapper itself back.
    return objectstore::valueForKeyPath(objectVariant(this), keyPath);
}

namespace {

// One step of a path on a single value. A missing map key and a target that has no keys both give
// an invalid variant, so a path that leads nowhere ends as nil rather than as an error.
QVariant valueForKey(const QVariant& target, const QString& key)
{
    if (const KeyValueCoding* o = objectFromVariant(target))
        return o->valueForKey(key);
    if (target.typeId() == QMetaType::QVariantMap)
        return target.toMap().value(key);
    if (target.typeId() == QMetaType::QVariantHash)
        return target.toHash().value(key);
    return {};
}

// Folds the values for one collection operator. An operator it doesn't know falls through to the
// end and gives an invalid variant.
QVariant aggregateOf(const QString& op, const QVariantList& values)
{
    // Counted before the loop, so nil entries count here although the other operators skip them.
    if (op == QLatin1String("@count"))
        return qlonglong(values.size());
    QVariant best;
    double sum = 0;
    int n = 0;
    bool integral = true;
    for (const QVariant& v : values) {
        if (isNil(v))
            continue;
        if (op == QLatin1String("@min") || op == QLatin1String("@max")) {
            int r = 0;
            // A value that can't be ordered against the best so far is passed over. For @min over
            // 3, nil, 1: 3 becomes the best, nil is skipped, and 1 compares below 3 and replaces
            // it.
            if (best.isValid() && !orderedCompare(v, best, 0, &r))
                continue;
            if (!best.isValid() || (op == QLatin1String("@min") ? r < 0 : r > 0))
                best = v;
            continue;
        }
        if (!isNumeric(v))
            continue;
        // One fractional value makes the whole sum a double: 1 and 2 give the integer 3, while 1
        // and 2.5 give 3.5.
        integral = integral && isIntegral(v);
        sum += v.toDouble();
        ++n;
    }
    // With no numeric value @sum is the integer 0, whereas @avg below has nothing to divide by and
    // gives an invalid variant.
    if (op == QLatin1String("@sum"))
        return integral ? QVariant(qlonglong(sum)) : QVariant(sum);
    if (op == QLatin1String("@avg"))
        return n ? QVariant(sum / n) : QVariant();
    return best;
}

} // namespace

QVariant valueForKeyPath(const QVariant& target, const QString& keyPath)
{
    const QStringList segments = keyPath.split(QLatin1Char('.'));
    QVariant current = target;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& seg = segments[i];
        // Means the current value wherever it stands in the path, so it is skipped and not looked
        // up as a key.
        if (seg.compare(QLatin1String("self"), Qt::CaseInsensitive) == 0)
            continue;
        if (seg.startsWith(QLatin1Char('@'))) {
            // A nil value has no members and a single value is its own only member, so operators
            // also work on something that isn't a list.
            const QVariantList members = isNil(current) ? QVariantList() : (isList(current) ? toList(current) : QVariantList{current});
            // Counts the members reached so far; any segments after @count are not read.
            if (seg == QLatin1String("@count"))
                return aggregateOf(seg, members);
            const QString rest = segments.mid(i + 1).join(QLatin1Char('.'));
            QVariantList values;
            for (const QVariant& m : members)
                values.append(rest.isEmpty() ? m : valueForKeyPath(m, rest));
            return aggregateOf(seg, values);
        }
        if (isNil(current)) // counting through a missing to-one counts nothing, as SQL's outer join does
            return segments.last() == QLatin1String("@count") ? QVariant(qlonglong(0)) : QVariant();
        if (isList(current)) {
            // A to-many step: every member's value, one level flattened.
            QVariantList out;
            // A member without a value still adds an entry, so the list can hold nils that a later
            // operator has to skip.
            for (const QVariant& m : toList(current)) {
                const QVariant v = valueForKey(m, seg);
                if (isList(v))
                    out.append(toList(v));
                else
                    out.append(v);
            }
            current = out;
        } else {
            current = normalize(valueForKey(current, seg));
        }
    }
    return current;
}

// ---- Expressions ----------------------------------------------------------------------------------

ExpressionPtr Expression::constant(const QVariant& value)
{
    auto e = std::make_shared<Expression>(ExpressionType::Constant);
    // Normalized once here, which is why evaluate() returns constants as they are but normalizes
    // the object and the variables on every call.
    e->m_constant = normalize(value);
    return e;
}
ExpressionPtr Expression::self() { return std::make_shared<Expression>(ExpressionType::EvaluatedObject); }
ExpressionPtr Expression::variable(const QString& name)
{
    auto e = std::make_shared<Expression>(ExpressionType::Variable);
    e->m_text = name;
    return e;
}
ExpressionPtr Expression::keyPath(const QString& path, ExpressionPtr operand)
{
    auto e = std::make_shared<Expression>(ExpressionType::KeyPath);
    // Without an operand the path starts at the evaluated object; with one it starts at the
    // operand's result, as when counting the members a subquery returns.
    e->m_text = path;
    e->m_operand = std::move(operand);
    return e;
}
ExpressionPtr Expression::function(const QString& name, const QList<ExpressionPtr>& arguments)
{
    auto e = std::make_shared<Expression>(ExpressionType::Function);
    // The name is kept as spelled. Evaluation ignores its case, but equality doesn't, so now() and
    // NOW() evaluate alike and still compare as different.
    e->m_text = name;
    e->m_arguments = arguments;
    return e;
}
ExpressionPtr Expression::aggregate(const QList<ExpressionPtr>& elements)
{
    auto e = std::make_shared<Expression>(ExpressionType::Aggregate);
    // Elements share the field that holds function arguments, so formatting and substitution can
    // treat both kinds in one branch.
    e->m_arguments = elements;
    return e;
}
ExpressionPtr Expression::subquery(ExpressionPtr collection, const QString& variable, PredicatePtr predicate)
{
    auto e = std::make_shared<Expression>(ExpressionType::Subquery);
    e->m_operand = std::move(collection);
    // Stored without the dollar sign, which format() adds. The same spelling is the key in the
    // variables map.
    e->m_text = variable;
    e->m_predicate = std::move(predicate);
    return e;
}

// Reduces the expression to a value. `object` stays the same all the way down, including inside a
// subquery, where SELF therefore still means the outer object and a member is reached only through
// the subquery's variable.
QVariant Expression::evaluate(const QVariant& object, const QVariantMap& variables) const
{
    switch (m_type) {
    case ExpressionType::Constant:
        return m_constant;
    case ExpressionType::EvaluatedObject:
        return normalize(object);
    case ExpressionType::Variable:
        return normalize(variables.value(m_text));
    case ExpressionType::KeyPath:
        return valueForKeyPath(m_operand ? m_operand->evaluate(object, variables) : object, m_text);
    case ExpressionType::Function:
        // The one function evaluated here, and only without arguments; every other call gives an
        // invalid variant.
        if (m_text.compare(QLatin1String("now"), Qt::CaseInsensitive) == 0 && m_arguments.isEmpty())
            return platform::currentTime();
        return {};
    case ExpressionType::Aggregate: {
        QVariantList out;
        for (const auto& e : m_arguments)
            out.append(e->evaluate(object, variables));
        return out;
    }
    case ExpressionType::Subquery: {
        const QVariant coll = m_operand ? m_operand->evaluate(object, variables) : QVariant();
        QVariantList out;
        // A copy, so the binding ends with this subquery. If an outer variable has the same name,
        // the member hides it inside the predicate.
        QVariantMap vars = variables;
        for (const QVariant& m : toList(coll)) {
            vars.insert(m_text, m);
            // Without a predicate no member is kept, in line with the FALSEPREDICATE that format()
            // prints for that case. The result is the list of matching members, not their number.
            if (m_predicate && m_predicate->evaluate(object, vars))
                out.append(m);
        }
        return out;
    }
    }
    return {};
}

namespace {

// Escapes quotes, backslashes and the three common control characters, so that a value can't end
// the literal early or break the line. Other characters pass through unchanged.
QString quoted(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default: out += c;
        }
    }
    return out + QLatin1Char('"');
}

QString formatValue(const QVariant& v)
{
    if (isNil(v))
        return QStringLiteral("nil");
    // Tested ahead of the number forms so that a bool prints as YES or NO whatever those tests
    // make of it.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
    if (isIntegral(v))
        return v.toString();
    if (isNumeric(v)) {
        const double d = v.toDouble();
        // A whole double keeps a ".0", so 3.0 prints as "3.0" and stays apart from the integer 3;
        // plain number formatting would drop the fraction. The bound also keeps the cast to
        // qlonglong in range.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qlonglong(d)) + QLatin1String(".0");
        // Seventeen significant digits are enough to get the same double back from the text.
        return QString::number(d, 'g', 17);
    }
    if (isString(v))
        return quoted(v.toString());
    if (v.typeId() == QMetaType::QUrl)
        return quoted(v.toUrl().toString());
    if (isList(v)) {
        QStringList parts;
        for (const QVariant& e : toList(v))
            parts << formatValue(e);
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    if (objectFromVariant(v))
        return QStringLiteral("<object>");
    return quoted(v.toString());
}

} // namespace

QString Expression::format() const
{
    switch (m_type) {
    case ExpressionType::Constant:
        return formatValue(m_constant);
    case ExpressionType::EvaluatedObject:
        return QStringLiteral("SELF");
    case ExpressionType::Variable:
        return QLatin1Char('$') + m_text;
    case ExpressionType::KeyPath: {
        if (m_operand)
            return m_operand->format() + QLatin1Char('.') + m_text;
        // A key spelled like a reserved word is escaped with '#'.
        const QString first = m_text.section(QLatin1Char('.'), 0, 0).toUpper();
        // Only the first segment is checked, since the escape goes in front of the whole path.
        return isReservedWord(first) ? QLatin1Char('#') + m_text : m_text;
    }
    case ExpressionType::Function:
    case ExpressionType::Aggregate: {
        QStringList parts;
        for (const auto& e : m_arguments)
            parts << e->format();
        if (m_type == ExpressionType::Function)
            return m_text + QLatin1Char('(') + parts.join(QLatin1String(", ")) + QLatin1Char(')');
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    case ExpressionType::Subquery:
        return QStringLiteral("SUBQUERY(%1, $%2, %3)")
            .arg(m_operand ? m_operand->format() : QStringLiteral("nil"), m_text,
                 m_predicate ? m_predicate->format() : QStringLiteral("FALSEPREDICATE"));
    }
    return {};
}

static bool sameExpressions(const QList<ExpressionPtr>& a, const QList<ExpressionPtr>& b);
// Two missing expressions are equal, and a missing one never equals one that is there.
static bool sameExpression(const ExpressionPtr& a, const ExpressionPtr& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}
static bool sameExpressions(const QList<ExpressionPtr>& a, const QList<ExpressionPtr>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!sameExpression(a[i], b[i]))
            return false;
    return true;
}

// A constant list and a {..} of the same constants evaluate alike; the text form can't tell them
// apart, so neither does equality.
static bool constantListMatchesAggregate(const Expression& list, const Expression& aggregate)
{
    const QVariantList values = toList(list.constantValue());
    if (values.size() != aggregate.elements().size())
        return false;
    // Each value is wrapped as a constant again, so the elements pass the same type checks as
    // single constants: a list holding 1 doesn't match {1.0}. A nested list can match a nested
    // {..} the same way.
    for (qsizetype i = 0; i < values.size(); ++i)
        if (!(*Expression::constant(values[i]) == *aggregate.elements()[i]))
            return false;
    return true;
}

// Structural equality, sensitive to the order of arguments and elements.
bool Expression::operator==(const Expression& other) const
{
    // Both mixed pairings have to be handled before the type check below, which would reject them.
    // Testing each direction keeps the comparison symmetric.
    if (m_type == ExpressionType::Constant && other.m_type == ExpressionType::Aggregate && isList(m_constant))
        return constantListMatchesAggregate(*this, other);
    if (m_type == ExpressionType::Aggregate && other.m_type == ExpressionType::Constant && isList(other.m_constant))
        return constantListMatchesAggregate(other, *this);
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case ExpressionType::Constant:
        // Equal values alone aren't enough: 1, 1.0 and YES have different text forms, so integral
        // against fractional and bool against number are kept apart.
        return equalValues(m_constant, other.m_constant)
               && isIntegral(m_constant) == isIntegral(other.m_constant)
               && (m_constant.typeId() == QMetaType::Bool) == (other.m_constant.typeId() == QMetaType::Bool);
    case ExpressionType::EvaluatedObject:
        return true;
    case ExpressionType::Variable:
        return m_text == other.m_text;
    case ExpressionType::KeyPath:
        return m_text == other.m_text && sameExpression(m_operand, other.m_operand);
    case ExpressionType::Function:
        return m_text == other.m_text && sameExpressions(m_arguments, other.m_arguments);
    case ExpressionType::Aggregate:
        return sameExpressions(m_arguments, other.m_arguments);
    case ExpressionType::Subquery:
        return m_text == other.m_text && sameExpression(m_operand, other.m_operand)
               && ((!m_predicate && !other.m_predicate)
                   || (m_predicate && other.m_predicate && *m_predicate == *other.m_predicate));
    }
    return false;
}

// ---- Predicates -----------------------------------------------------------------------------------

PredicatePtr Predicate::fromFormat(const QString& format, const QVariantList& arguments)
{
    // A format that doesn't parse is logged and becomes a predicate that matches nothing, so a
    // caller can't tell it from a valid predicate without matches. Placed under a NOT, it would
    // match everything.
    PredicateParseResult r = parse(format, arguments);
    if (!r.ok()) {
        qWarning().noquote() << r.error;
        return falsePredicate();
    }
    return r.predicate;
}

PredicatePtr Predicate::truePredicate()
{
    // One shared instance, created on first use; initialization of a function's static is
    // thread-safe in C++.
    static const PredicatePtr p = std::make_shared<Predicate>(Kind::True);
    return p;
}
PredicatePtr Predicate::falsePredicate()
{
    static const PredicatePtr p = std::make_shared<Predicate>(Kind::False);
    return p;
}
PredicatePtr Predicate::compound(CompoundType type, const QList<PredicatePtr>& subpredicates)
{
    auto p = std::make_shared<Predicate>(Kind::Compound);
    p->m_compoundType = type;
    // Nulls are left out here because evaluate(), format() and equality dereference every
    // subpredicate. The compound may end up empty: AND is then true, and both OR and NOT are
    // false.
    for (const auto& s : subpredicates)
        if (s)
            p->m_subpredicates << s;
    return p;
}
PredicatePtr Predicate::comparison(ExpressionPtr left, ExpressionPtr right, Operator op, Modifier modifier, int options)
{
    auto p = std::make_shared<Predicate>(Kind::Comparison);
    // A missing side becomes a constant nil, so that evaluation and formatting can rely on both
    // sides being there.
    p->m_left = left ? std::move(left) : Expression::constant({});
    p->m_right = right ? std::move(right) : Expression::constant({});
    p->m_operator = op;
    p->m_modifier = modifier;
    p->m_options = options;
    return p;
}
PredicatePtr Predicate::customSelector(ExpressionPtr left, ExpressionPtr right, const QString& selector)
{
    auto p = std::make_shared<Predicate>(Kind::Comparison);
    p->m_left = left ? std::move(left) : Expression::constant({});
    p->m_right = right ? std::move(right) : Expression::constant({});
    // Carries only a name. In memory compareScalar answers false for this operator, so such a
    // comparison matches nothing here.
    p->m_operator = Operator::CustomSelector;
    p->m_selector = selector;
    return p;
}
PredicatePtr Predicate::block(PredicateBlock block)
{
    auto p = std::make_shared<Predicate>(Kind::Block);
    // The block may be empty; evaluation then gives false instead of calling it.
    p->m_block = std::move(block);
    return p;
}

namespace {

// Applies one operator to two values already evaluated. Operands of the wrong type make the
// ordering and string operators false and raise no error.
bool compareScalar(Operator op, int options, const QVariant& l, const QVariant& r)
{
    switch (op) {
    case Operator::EqualTo:
        return equalValues(l, r, options);
    case Operator::NotEqualTo:
        // Plain negation, so whatever equalValues doesn't match counts as different, values of
        // unrelated types included.
        return !equalValues(l, r, options);
    case Operator::LessThan:
    case Operator::LessThanOrEqual:
    case Operator::GreaterThan:
    case Operator::GreaterThanOrEqual: {
        int c = 0;
        // When the values have no order all four operators are false, so a failed "less than"
        // doesn't imply "greater than or equal".
        if (!orderedCompare(l, r, options, &c))
            return false;
        return op == Operator::LessThan ? c < 0
             : op == Operator::LessThanOrEqual ? c <= 0
             : op == Operator::GreaterThan ? c > 0 : c >= 0;
    }
    case Operator::Matches:
    case Operator::Like:
    case Operator::BeginsWith:
    case Operator::EndsWith:
        return isString(l) && isString(r) && compareStrings(op, options, l.toString(), r.toString());
    case Operator::Contains:
        // On a list this is membership, with the string options applied to each member; on a
        // string it looks for a substring.
        if (isList(l)) {
            for (const QVariant& m : toList(l))
                if (equalValues(m, r, options))
                    return true;
            return false;
        }
        return isString(l) && isString(r) && compareStrings(op, options, l.toString(), r.toString());
    case Operator::In:
        // Without this a nil right side would reach the loop below as a list of one and be
        // compared with the left value.
        if (isNil(r))
            return false;
        // A string on the right makes IN a substring test rather than a membership test.
        if (isString(r) && !isList(r))
            return isString(l) && compareStrings(Operator::In, options, l.toString(), r.toString());
        for (const QVariant& m : isList(r) ? toList(r) : QVariantList{r})
            if (equalValues(l, m, options))
                return true;
        return false;
    case Operator::Between: {
        const QVariantList bounds = toList(r);
        // Needs exactly two bounds, low one first, and both are inclusive: 5 BETWEEN {1, 5} is
        // true, and 3 BETWEEN {5, 1} is false because the bounds are not swapped.
        if (bounds.size() != 2)
            return false;
        return compareScalar(Operator::GreaterThanOrEqual, options, l, bounds[0])
               && compareScalar(Operator::LessThanOrEqual, options, l, bounds[1]);
    }
    case Operator::CustomSelector:
        return false;
    }
    return false;
}

// Evaluates both sides once, then decides whether the operator applies to the left value as a
// whole or to its members one by one.
bool evaluateComparison(const Predicate& p, const QVariant& object, const QVariantMap& variables)
{
    const QVariant l = p.leftExpression()->evaluate(object, variables);
    const QVariant r = p.rightExpression()->evaluate(object, variables);
    const Operator op = p.operatorType();
    Modifier mod = p.modifier();
    // A to-many on the left without a modifier reads as ANY, as it does in SQL; CONTAINS keeps
    // its collection meaning and a list compared to a list for equality is compared as a whole.
    if (mod == Modifier::Direct && isList(l) && op != Operator::Contains
        && !((op == Operator::EqualTo || op == Operator::NotEqualTo) && isList(r)))
        mod = Modifier::Any;
    // A list gets here only for CONTAINS or for equality with another list. Otherwise it has
    // become ANY, so a to-many holding 1 and 2 satisfies both "== 1" and "!= 1".
    if (mod == Modifier::Direct)
        return compareScalar(op, p.options(), l, r);
    // Nil counts as an empty collection, for which ANY is false and ALL is true; a single value
    // counts as a collection of one.
    const QVariantList members = isNil(l) ? QVariantList() : (isList(l) ? toList(l) : QVariantList{l});
    for (const QVariant& m : members) {
        const bool hit = compareScalar(op, p.options(), m, r);
        if (mod == Modifier::Any && hit)
            return true;
        // One miss settles ALL: for "ALL x > 2" with 3 and 1, the 3 passes and the 1 ends the loop
        // with false.
        if (mod == Modifier::All && !hit)
            return false;
    }
    return mod == Modifier::All;
}

} // namespace

bool Predicate::evaluate(const QVariant& object, const QVariantMap& variables) const
{
    switch (m_kind) {
    case Kind::True:
        return true;
    case Kind::False:
        return false;
    case Kind::Block:
        return m_block ? m_block(object, variables) : false;
    case Kind::Comparison:
        return evaluateComparison(*this, object, variables);
    case Kind::Compound:
        switch (m_compoundType) {
        case CompoundType::Not:
            // Only the first subpredicate is negated. An empty NOT is read as the negation of
            // true, and value(0) gives null there where indexing would run out of range.
            return !(m_subpredicates.value(0) ? m_subpredicates[0]->evaluate(object, variables) : true);
        case CompoundType::And:
            // Stops at the first false, so later subpredicates, blocks among them, may not run.
            // Cheap tests are best placed first.
            for (const auto& s : m_subpredicates)
                if (!s->evaluate(object, variables))
                    return false;
            return true;
        case CompoundType::Or:
            for (const auto& s : m_subpredicates)
                if (s->evaluate(object, variables))
                    return true;
            return false;
        }
    }
    return false;
}

bool Predicate::evaluate(const KeyValueCoding& object, const QVariantMap& variables) const
{
    // The variant refers to the caller's object, which has to stay alive while the predicate runs.
    return evaluate(objectVariant(&object), variables);
}

namespace {

QString operatorText(Operator op)
{
    switch (op) {
    case Operator::LessThan: return QStringLiteral("<");
    case Operator::LessThanOrEqual: return QStringLiteral("<=");
    case Operator::GreaterThan: return QStringLiteral(">");
    case Operator::GreaterThanOrEqual: return QStringLiteral(">=");
    case Operator::EqualTo: return QStringLiteral("==");
    case Operator::NotEqualTo: return QStringLiteral("!=");
    case Operator::Matches: return QStringLiteral("MATCHES");
    case Operator::Like: return QStringLiteral("LIKE");
    case Operator::BeginsWith: return QStringLiteral("BEGINSWITH");
    case Operator::EndsWith: return QStringLiteral("ENDSWITH");
    case Operator::In: return QStringLiteral("IN");
    case Operator::Contains: return QStringLiteral("CONTAINS");
    case Operator::Between: return QStringLiteral("BETWEEN");
    // No text is needed, as format() prints the selector's name before it would ask for an
    // operator.
    case Operator::CustomSelector: return {};
    }
    return {};
}

} // namespace

QString Predicate::format() const
{
    switch (m_kind) {
    case Kind::True:
        return QStringLiteral("TRUEPREDICATE");
    case Kind::False:
        return QStringLiteral("FALSEPREDICATE");
    case Kind::Block:
        return QStringLiteral("BLOCKPREDICATE");
    case Kind::Compound: {
        if (m_compoundType == CompoundType::Not)
            return QStringLiteral("NOT (%1)").arg(m_subpredicates.value(0) ? m_subpredicates[0]->format()
                                                                           : QStringLiteral("TRUEPREDICATE"));
        // Prints the constant that an empty AND or OR evaluates to, since joining no parts would
        // leave an empty string.
        if (m_subpredicates.isEmpty())
            return m_compoundType == CompoundType::And ? QStringLiteral("TRUEPREDICATE") : QStringLiteral("FALSEPREDICATE");
        QStringList parts;
        for (const auto& s : m_subpredicates) {
            // A nested AND or OR gets parentheses so that the grouping survives in the text: an OR
            // of a and (b AND c) prints as "a OR (b AND c)". NOT brings its own.
            const bool wrap = s->kind() == Kind::Compound && s->compoundType() != CompoundType::Not;
            parts << (wrap ? QLatin1Char('(') + s->format() + QLatin1Char(')') : s->format());
        }
        return parts.join(m_compoundType == CompoundType::And ? QLatin1String(" AND ") : QLatin1String(" OR "));
    }
    case Kind::Comparison: {
        if (m_operator == Operator::CustomSelector)
            return QStringLiteral("%1 %2: %3").arg(m_left->format(), m_selector, m_right->format());
        QString out;
        if (m_modifier == Modifier::Any)
            out += QLatin1String("ANY ");
        else if (m_modifier == Modifier::All)
            out += QLatin1String("ALL ");
        out += m_left->format() + QLatin1Char(' ') + operatorText(m_operator);
        // Options follow the operator in a fixed order, so equal option sets give the same text,
        // for example BEGINSWITH[cd].
        QString opts;
        if (m_options & CaseInsensitive)
            opts += QLatin1Char('c');
        if (m_options & DiacriticInsensitive)
            opts += QLatin1Char('d');
        if (m_options & Normalized)
            opts += QLatin1Char('n');
        if (!opts.isEmpty())
            out += QLatin1Char('[') + opts + QLatin1Char(']');
        return out + QLatin1Char(' ') + m_right->format();
    }
    }
    return {};
}

bool Predicate::operator==(const Predicate& other) const
{
    // More than a shortcut: blocks can't be compared, so this is the only way a block predicate
    // equals anything, namely itself.
    if (this == &other)
        return true;
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::True:
    case Kind::False:
        return true;
    case Kind::Block:
        return false;
    case Kind::Compound:
        if (m_compoundType != other.m_compoundType || m_subpredicates.size() != other.m_subpredicates.size())
            return false;
        // Compared in order, so "a AND b" and "b AND a" are different although they evaluate
        // alike.
        for (qsizetype i = 0; i < m_subpredicates.size(); ++i)
            if (!(*m_subpredicates[i] == *other.m_subpredicates[i]))
                return false;
        return true;
    case Kind::Comparison:
        return m_operator == other.m_operator && m_modifier == other.m_modifier && m_options == other.m_options
               && m_selector == other.m_selector && sameExpression(m_left, other.m_left)
               && sameExpression(m_right, other.m_right);
    }
    return false;
}

// ---- Rewriting ------------------------------------------------------------------------------------

static ExpressionPtr substituteExpression(const ExpressionPtr& e, const QVariantMap& variables)
{
    if (!e)
        return e;
    switch (e->type()) {
    case ExpressionType::Variable:
        // Tests for presence, not for a value: a variable mapped to nil becomes a constant nil,
        // while one absent from the map stays a variable that evaluation can still bind.
        return variables.contains(e->variable()) ? Expression::constant(variables.value(e->variable())) : e;
    case ExpressionType::KeyPath:
        // A path without an operand has nothing to replace, so the node itself is shared with the
        // new tree.
        return e->operand() ? Expression::keyPath(e->keyPath(), substituteExpression(e->operand(), variables)) : e;
    case ExpressionType::Function:
    case ExpressionType::Aggregate: {
        QList<ExpressionPtr> args;
        for (const auto& a : e->arguments())
            args << substituteExpression(a, variables);
        return e->type() == ExpressionType::Function ? Expression::function(e->function(), args) : Expression::aggregate(args);
    }
    case ExpressionType::Subquery: {
        // The subquery's own variable stays bound to its members.
        QVariantMap inner = variables;
        inner.remove(e->variable());
        // The collection is evaluated outside the subquery's binding and therefore gets the full
        // map; only the predicate gets the reduced one.
        return Expression::subquery(substituteExpression(e->operand(), variables), e->variable(),
                                    substituteVariables(e->subqueryPredicate(), inner));
    }
    default:
        return e;
    }
}

// Builds a new tree with the given variables filled in and leaves the input as it was, so a parsed
// predicate can serve as a template for many sets of values.
PredicatePtr substituteVariables(const PredicatePtr& predicate, const QVariantMap& variables)
{
    if (!predicate)
        return predicate;
    switch (predicate->kind()) {
    case Predicate::Kind::Compound: {
        QList<PredicatePtr> subs;
        for (const auto& s : predicate->subpredicates())
            subs << substituteVariables(s, variables);
        return Predicate::compound(predicate->compoundType(), subs);
    }
    case Predicate::Kind::Comparison: {
        auto l = substituteExpression(predicate->leftExpression(), variables);
        auto r = substituteExpression(predicate->rightExpression(), variables);
        // Needs its own factory: comparison() takes no selector, and the name would be lost.
        if (predicate->operatorType() == Operator::CustomSelector)
            return Predicate::customSelector(l, r, predicate->customSelectorName());
        return Predicate::comparison(l, r, predicate->operatorType(), predicate->modifier(), predicate->options());
    }
    default:
        // True, false and block predicates hold no expressions to rewrite. A block sees only the
        // variables passed when it is evaluated, not the ones given here.
        return predicate;
    }
}

} // namespace objectstore
