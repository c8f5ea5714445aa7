// Stored (JSON) form of predicate trees and the check applied to predicates from outside.
#include "objectstore/predicate/Predicate.h"

#include "objectstore/predicate/PredicateValues.h"

#include <QJsonArray>
#include <QUrl>

#include <cmath>

namespace objectstore {

using namespace predicate_values;

namespace {

// One table serves both directions: predicateJson looks up the name for an operator,
// JsonReader::predicate the operator for a name. The names are part of the stored form, so
// changing one makes trees saved under the old name unreadable.
struct OperatorName {
    Operator op;
    const char* name;
};
// An operator without an entry here would be written with no "operator" member, and reading that
// tree back would then fail with an unknown operator.
constexpr OperatorName kOperatorNames[] = {
    {Operator::LessThan, "<"},          {Operator::LessThanOrEqual, "<="}, {Operator::GreaterThan, ">"},
    {Operator::GreaterThanOrEqual, ">="}, {Operator::EqualTo, "=="},     {Operator::NotEqualTo, "!="},
    {Operator::Matches, "MATCHES"},     {Operator::Like, "LIKE"},          {Operator::BeginsWith, "BEGINSWITH"},
    {Operator::EndsWith, "ENDSWITH"},   {Operator::In, "IN"},              {Operator::CustomSelector, "CUSTOM"},
    {Operator::Contains, "CONTAINS"},   {Operator::Between, "BETWEEN"},
};

// Values: null, bool, number, string as themselves; lists as arrays; the rest tagged.
bool valueToJson(const QVariant& v, QJsonValue* out)
{
    // The order of these tests decides the stored form: bool and integers are picked out before
    // the general numeric case, so they don't end up as plain JSON doubles.
    if (isNil(v)) {
        *out = QJsonValue::Null;
    } else if (v.typeId() == QMetaType::Bool) {
        *out = v.toBool();
    } else if (isIntegral(v)) {
        // Integers keep their kind, also beyond a double's exact range.
        QJsonObject o;
        // The digits are kept as text because a JSON number is read back as a double, which is
        // exact only up to 2^53. The integer 3 becomes {"int":"3"} while the double 3.0 becomes
        // the bare number 3, so the reader can tell them apart.
        o.insert(QStringLiteral("int"), QString::number(v.toLongLong()));
        *out = o;
    } else if (isNumeric(v)) {
        const double d = v.toDouble();
        // JSON has no notation for NaN or infinity, so such a constant makes the whole tree fail
        // to store instead of turning into null.
        if (!std::isfinite(d))
            return false;
        *out = d;
    } else if (isString(v)) {
        *out = v.toString();
    } else if (v.typeId() == QMetaType::QUrl) {
        QJsonObject o;
        o.insert(QStringLiteral("url"), v.toUrl().toString());
        *out = o;
    } else if (isList(v)) {
        // Members are converted recursively, and a single one that can't be stored fails the whole
        // list, so a shortened list is never written.
        QJsonArray a;
        for (const QVariant& e : toList(v)) {
            QJsonValue j;
            if (!valueToJson(e, &j))
                return false;
            a.append(j);
        }
        *out = a;
    } else if (v.typeId() == QMetaType::QVariantMap) {
        QJsonObject inner;
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) {
            QJsonValue j;
            if (!valueToJson(it.value(), &j))
                return false;
            inner.insert(it.key(), j);
        }
        // The wrapper keeps a dictionary's own keys apart from the tags. A map holding "int" with
        // the text "5" is written as {"dictionary":{"int":"5"}} and so isn't read back as the
        // integer 5.
        QJsonObject o;
        o.insert(QStringLiteral("dictionary"), inner);
        *out = o;
    } else {
        // Whatever has no stored form ends here, an object reference for example. expressionJson
        // turns the false into a message naming the type.
        return false;
    }
    return true;
}

// Inverse of valueToJson. On false, *out may already hold a partial or useless value, so callers
// must look at the result before using it.
bool valueFromJson(const QJsonValue& j, QVariant* out)
{
    switch (j.type()) {
    case QJsonValue::Null:
        *out = QVariant();
        return true;
    case QJsonValue::Bool:
        *out = j.toBool();
        return true;
    // A bare number is read as a double even when it is whole, since integers have their own
    // tagged form.
    case QJsonValue::Double:
        *out = j.toDouble();
        return true;
    case QJsonValue::String:
        *out = j.toString();
        return true;
    case QJsonValue::Array: {
        QVariantList l;
        for (const QJsonValue& e : j.toArray()) {
            QVariant v;
            if (!valueFromJson(e, &v))
                return false;
            l.append(v);
        }
        *out = l;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject o = j.toObject();
        // A tagged value has exactly one member, its tag. Extra members make it unreadable, so no
        // tag can win over another by the order of the tests below.
        if (o.size() != 1)
            return false;
        if (o.contains(QStringLiteral("int"))) {
            bool ok = false;
            // The tag must hold text: a JSON number here gives an empty string from toString(),
            // the conversion fails and ok stays false. Text outside the 64-bit signed range fails
            // the same way.
            const qlonglong v = o.value(QStringLiteral("int")).toString().toLongLong(&ok);
            *out = v;
            return ok;
        }
        if (o.contains(QStringLiteral("url"))) {
            // Strict mode refuses malformed text where the default tolerant mode would try to
            // correct it into some other URL.
            const QUrl u(o.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
            *out = u;
            return u.isValid();
        }
        if (o.value(QStringLiteral("dictionary")).isObject()) {
            QVariantMap m;
            const QJsonObject inner = o.value(QStringLiteral("dictionary")).toObject();
            for (auto it = inner.begin(); it != inner.end(); ++it) {
                QVariant v;
                if (!valueFromJson(it.value(), &v))
                    return false;
                m.insert(it.key(), v);
            }
            *out = m;
            return true;
        }
        return false;
    }
    // A member that is absent arrives as Undefined and lands here, so a constant without "value"
    // is an error, whereas a stored null is a proper null constant.
    default:
        return false;
    }
}

// JsonReader::expression compares against these same literals, so a new or changed name has to be
// added in both places.
QString expressionTypeName(ExpressionType t)
{
    switch (t) {
    case ExpressionType::Constant: return QStringLiteral("constant");
    case ExpressionType::EvaluatedObject: return QStringLiteral("self");
    case ExpressionType::Variable: return QStringLiteral("variable");
    case ExpressionType::KeyPath: return QStringLiteral("keyPath");
    case ExpressionType::Function: return QStringLiteral("function");
    case ExpressionType::Subquery: return QStringLiteral("subquery");
    case ExpressionType::Aggregate: return QStringLiteral("aggregate");
    }
    return {};
}

// Declared ahead because the two writers call each other: comparisons contain expressions, and a
// subquery expression contains a predicate.
bool predicateJson(const PredicatePtr& p, QJsonObject* out, QString* error);

// Builds the object locally and assigns *out only once the whole subtree has succeeded. On failure
// *error holds the message from the node that failed, and callers just pass the false upwards. The
// expression must not be null, as it is dereferenced at once.
bool expressionJson(const ExpressionPtr& e, QJsonObject* out, QString* error)
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), expressionTypeName(e->type()));
    switch (e->type()) {
    case ExpressionType::Constant: {
        QJsonValue v;
        if (!valueToJson(e->constantValue(), &v)) {
            *error = QStringLiteral("a constant of type %1 can't be stored").arg(QString::fromLatin1(e->constantValue().typeName()));
            return false;
        }
        o.insert(QStringLiteral("value"), v);
        break;
    }
    case ExpressionType::EvaluatedObject:
        break;
    case ExpressionType::Variable:
        o.insert(QStringLiteral("name"), e->variable());
        break;
    case ExpressionType::KeyPath:
        o.insert(QStringLiteral("keyPath"), e->keyPath());
        // No operand means the path starts at the evaluated object. That is stored by leaving the
        // member out, and the reader turns the absence back into a null operand.
        if (e->operand()) {
            QJsonObject operand;
            if (!expressionJson(e->operand(), &operand, error))
                return false;
            o.insert(QStringLiteral("operand"), operand);
        }
        break;
    case ExpressionType::Function:
    // Function arguments and aggregate elements live in the same list of the expression, so both
    // kinds share the "elements" member; just a function adds its name.
    case ExpressionType::Aggregate: {
        if (e->type() == ExpressionType::Function)
            o.insert(QStringLiteral("name"), e->function());
        QJsonArray a;
        for (const auto& x : e->arguments()) {
            QJsonObject j;
            if (!expressionJson(x, &j, error))
                return false;
            a.append(j);
        }
        o.insert(QStringLiteral("elements"), a);
        break;
    }
    case ExpressionType::Subquery: {
        QJsonObject coll, pred;
        // The || stops at the first failure, so the predicate is not attempted after a failed
        // collection and can't overwrite its message.
        if (!expressionJson(e->operand(), &coll, error) || !predicateJson(e->subqueryPredicate(), &pred, error))
            return false;
        o.insert(QStringLiteral("collection"), coll);
        o.insert(QStringLiteral("name"), e->variable());
        o.insert(QStringLiteral("predicate"), pred);
        break;
    }
    }
    *out = o;
    return true;
}

// Writes one node and recurses into its children, with the same contract as expressionJson: *out
// is set only on success, *error on failure. A null predicate is a reported error here, at the
// root as well as inside a compound or subquery.
bool predicateJson(const PredicatePtr& p, QJsonObject* out, QString* error)
{
    QJsonObject o;
    if (!p) {
        *error = QStringLiteral("no predicate");
        return false;
    }
    switch (p->kind()) {
    case Predicate::Kind::True:
        o.insert(QStringLiteral("type"), QStringLiteral("true"));
        break;
    case Predicate::Kind::False:
        o.insert(QStringLiteral("type"), QStringLiteral("false"));
        break;
    case Predicate::Kind::Block:
        *error = QStringLiteral("a block predicate can't be stored");
        return false;
    case Predicate::Kind::Compound: {
        // Indexed by the numeric value of CompoundType (Not = 0, And = 1, Or = 2), so the order of
        // the names must follow the enum.
        static const char* names[] = {"NOT", "AND", "OR"};
        o.insert(QStringLiteral("type"), QLatin1String(names[int(p->compoundType())]));
        QJsonArray subs;
        for (const auto& s : p->subpredicates()) {
            QJsonObject j;
            if (!predicateJson(s, &j, error))
                return false;
            subs.append(j);
        }
        o.insert(QStringLiteral("subpredicates"), subs);
        break;
    }
    case Predicate::Kind::Comparison: {
        o.insert(QStringLiteral("type"), QStringLiteral("comparison"));
        for (const auto& n : kOperatorNames)
            if (n.op == p->operatorType())
                o.insert(QStringLiteral("operator"), QLatin1String(n.name));
        if (p->operatorType() == Operator::CustomSelector)
            o.insert(QStringLiteral("selector"), p->customSelectorName());
        // Defaults are left out to keep the stored form short: no "modifier" means Direct, no
        // "options" means 0. The reader relies on the same defaults.
        if (p->modifier() != Modifier::Direct)
            o.insert(QStringLiteral("modifier"), p->modifier() == Modifier::Any ? QStringLiteral("ANY") : QStringLiteral("ALL"));
        // Stored as the bit sum of ComparisonOption values: case plus diacritic insensitive is 1 +
        // 2 = 3.
        if (p->options())
            o.insert(QStringLiteral("options"), p->options());
        QJsonObject l, r;
        if (!expressionJson(p->leftExpression(), &l, error) || !expressionJson(p->rightExpression(), &r, error))
            return false;
        o.insert(QStringLiteral("left"), l);
        o.insert(QStringLiteral("right"), r);
        break;
    }
    }
    *out = o;
    return true;
}

// Rebuilds a tree from JSON by recursive descent. A null result means failure and is passed up
// unchanged through the callers, while the reason stays in error. One instance reads one tree,
// since error is not reset between calls.
class JsonReader {
public:
    QString error;

    PredicatePtr predicate(const QJsonValue& jv, int depth)
    {
        // Predicates and expressions share one depth count, starting at 0 for the root and growing
        // by one per level. This bounds the recursion, so deeply nested input gives an error and
        // doesn't exhaust the stack.
        if (depth > 200)
            return fail(QStringLiteral("the predicate is nested too deeply"));
        if (!jv.isObject())
            return fail(QStringLiteral("a predicate must be a JSON object"));
        const QJsonObject o = jv.toObject();
        const QString type = o.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("true"))
            return Predicate::truePredicate();
        if (type == QLatin1String("false"))
            return Predicate::falsePredicate();
        if (type == QLatin1String("NOT") || type == QLatin1String("AND") || type == QLatin1String("OR")) {
            QList<PredicatePtr> subs;
            // A missing or non-array "subpredicates" reads as an empty list. AND and OR go on with
            // no children, while NOT is refused below because it needs exactly one.
            for (const QJsonValue& s : o.value(QStringLiteral("subpredicates")).toArray()) {
                PredicatePtr p = predicate(s, depth + 1);
                if (!p)
                    return nullptr;
                subs << p;
            }
            const CompoundType ct = type == QLatin1String("NOT") ? CompoundType::Not
                                  : type == QLatin1String("AND") ? CompoundType::And : CompoundType::Or;
            if (ct == CompoundType::Not && subs.size() != 1)
                return fail(QStringLiteral("NOT needs exactly one subpredicate"));
            return Predicate::compound(ct, subs);
        }
        if (type == QLatin1String("comparison")) {
            const QString opName = o.value(QStringLiteral("operator")).toString();
            const OperatorName* found = nullptr;
            for (const auto& n : kOperatorNames)
                if (opName == QLatin1String(n.name))
                    found = &n;
            if (!found)
                return fail(QStringLiteral("unknown operator '%1'").arg(opName));
            const QString modName = o.value(QStringLiteral("modifier")).toString();
            Modifier mod = Modifier::Direct;
            if (modName == QLatin1String("ANY"))
                mod = Modifier::Any;
            else if (modName == QLatin1String("ALL"))
                mod = Modifier::All;
            else if (!modName.isEmpty())
                return fail(QStringLiteral("unknown modifier '%1'").arg(modName));
            const int options = o.value(QStringLiteral("options")).toInt(0);
            // The known bits add up to 1 + 2 + 4 = 7, so 5 (case insensitive and normalized)
            // passes, while 8 leaves a bit outside the mask and is refused.
            if (options & ~(CaseInsensitive | DiacriticInsensitive | Normalized))
                return fail(QStringLiteral("unknown comparison options %1").arg(options));
            ExpressionPtr l = expression(o.value(QStringLiteral("left")), depth + 1);
            // The right side is read only after the left one succeeded; either failure has already
            // recorded its message, so a plain null return is enough.
            ExpressionPtr r = l ? expression(o.value(QStringLiteral("right")), depth + 1) : nullptr;
            if (!l || !r)
                return nullptr;
            // A custom selector has its own factory, which takes the selector name but neither
            // modifier nor options. Such a comparison can be read back for inspection; refusing it
            // is the job of validatePredicate.
            if (found->op == Operator::CustomSelector)
                return Predicate::customSelector(l, r, o.value(QStringLiteral("selector")).toString());
            return Predicate::comparison(l, r, found->op, mod, options);
        }
        return fail(QStringLiteral("unknown predicate type '%1'").arg(type));
    }

    ExpressionPtr expression(const QJsonValue& jv, int depth)
    {
        if (depth > 200)
            return failE(QStringLiteral("the predicate is nested too deeply"));
        if (!jv.isObject())
            return failE(QStringLiteral("an expression must be a JSON object"));
        const QJsonObject o = jv.toObject();
        const QString type = o.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("constant")) {
            QVariant v;
            if (!valueFromJson(o.value(QStringLiteral("value")), &v))
                return failE(QStringLiteral("unreadable constant"));
            return Expression::constant(v);
        }
        if (type == QLatin1String("self"))
            return Expression::self();
        if (type == QLatin1String("variable"))
            return Expression::variable(o.value(QStringLiteral("name")).toString());
        if (type == QLatin1String("keyPath")) {
            const QString path = o.value(QStringLiteral("keyPath")).toString();
            if (path.isEmpty())
                return failE(QStringLiteral("empty key path"));
            ExpressionPtr operand;
            // An absent operand leaves the pointer null, meaning the evaluated object. One that is
            // present but unreadable fails the key path, since dropping it would silently make the
            // path start from a different object.
            if (o.contains(QStringLiteral("operand")) && !(operand = expression(o.value(QStringLiteral("operand")), depth + 1)))
                return nullptr;
            return Expression::keyPath(path, operand);
        }
        if (type == QLatin1String("function") || type == QLatin1String("aggregate")) {
            QList<ExpressionPtr> elements;
            for (const QJsonValue& e : o.value(QStringLiteral("elements")).toArray()) {
                ExpressionPtr x = expression(e, depth + 1);
                if (!x)
                    return nullptr;
                elements << x;
            }
            // The function name is taken as it is, known to the evaluator or not. Reading checks
            // the form of the tree, not whether it may be used.
            return type == QLatin1String("function") ? Expression::function(o.value(QStringLiteral("name")).toString(), elements)
                                                     : Expression::aggregate(elements);
        }
        if (type == QLatin1String("subquery")) {
            ExpressionPtr coll = expression(o.value(QStringLiteral("collection")), depth + 1);
            // With no collection the predicate is skipped and p stays null, so the single test
            // below covers a failure of either part.
            PredicatePtr p = coll ? predicate(o.value(QStringLiteral("predicate")), depth + 1) : nullptr;
            if (!p)
                return nullptr;
            return Expression::subquery(coll, o.value(QStringLiteral("name")).toString(), p);
        }
        return failE(QStringLiteral("unknown expression type '%1'").arg(type));
    }

private:
    // Returning nullptr_t lets "return fail(...)" serve where a PredicatePtr is expected, and
    // failE converts it to an ExpressionPtr. The first message is kept, because it comes from the
    // node where reading actually broke.
    std::nullptr_t fail(const QString& m)
    {
        if (error.isEmpty())
            error = m;
        return nullptr;
    }
    ExpressionPtr failE(const QString& m) { return fail(m); }
};

} // namespace

// Failure is reported inside the result: a tree that can't be stored gives an object whose sole
// member is "error", with no partial tree beside it. A null predicate gives {"error":"no
// predicate"}. Callers that must not save such an object have to test for that member.
QJsonObject predicateToJson(const PredicatePtr& predicate)
{
    QJsonObject out;
    QString error;
    if (!predicateJson(predicate, &out, &error)) {
        QJsonObject e;
        e.insert(QStringLiteral("error"), error);
        return e;
    }
    return out;
}

PredicateParseResult predicateFromJson(const QJsonObject& json)
{
    PredicateParseResult r;
    // A written tree has no "error" member at its root, so its presence marks a failed write.
    // Testing it first passes on the original reason instead of complaining about an unknown type.
    if (json.contains(QStringLiteral("error"))) {
        r.error = QStringLiteral("The stored predicate could not be written: %1").arg(json.value(QStringLiteral("error")).toString());
        return r;
    }
    JsonReader reader;
    // Offsets belong to format strings, so on failure position stays -1 and token empty; just the
    // message is filled in. A successful read says nothing about which key paths or operators the
    // tree uses, so a predicate from outside still has to go through validatePredicate.
    r.predicate = reader.predicate(json, 0);
    if (!r.predicate)
        r.error = QStringLiteral("Unreadable stored predicate: %1").arg(reader.error);
    return r;
}

// ---- Validation -----------------------------------------------------------------------------------

namespace {

// Walks a tree and stops at the first node that isn't permitted, leaving the reason in error. The
// lists are held by reference and belong to the caller, so a Validator must not outlive them.
struct Validator {
    const QStringList& keys;
    const QList<Operator>& ops;
    QString error;

    bool expression(const ExpressionPtr& e)
    {
        switch (e->type()) {
        case ExpressionType::Constant:
        case ExpressionType::EvaluatedObject:
            return true;
        case ExpressionType::KeyPath: {
            // The allowed list describes paths from the evaluated object. A path read from some
            // other expression can't be matched against it, even when its text is listed.
            if (e->operand())
                return fail(QStringLiteral("key path '%1' on a computed value is not allowed").arg(e->keyPath()));
            QStringList segs = e->keyPath().split(QLatin1Char('.'));
            // "tags.@count" is checked as "tags"; an operator in the middle is refused.
            while (!segs.isEmpty() && segs.last() == QLatin1String("@count"))
                segs.removeLast();
            const QString base = segs.join(QLatin1Char('.'));
            if (base.contains(QLatin1Char('@')) || !keys.contains(base))
                return fail(QStringLiteral("key path '%1' is not allowed").arg(e->keyPath()));
            return true;
        }
        case ExpressionType::Aggregate:
            // Elements may be key paths themselves, so a list such as {title, secret} is refused
            // unless both paths are allowed.
            for (const auto& x : e->elements())
                if (!expression(x))
                    return false;
            return true;
        case ExpressionType::Variable:
            return fail(QStringLiteral("variable $%1 is not allowed").arg(e->variable()));
        case ExpressionType::Function:
            return fail(QStringLiteral("function %1() is not allowed").arg(e->function()));
        case ExpressionType::Subquery:
            return fail(QStringLiteral("SUBQUERY is not allowed"));
        }
        // Fallback for a type outside the enum: it is refused, not let through.
        return false;
    }

    bool predicate(const PredicatePtr& p)
    {
        if (!p)
            return fail(QStringLiteral("missing predicate"));
        switch (p->kind()) {
        case Predicate::Kind::True:
        case Predicate::Kind::False:
            return true;
        case Predicate::Kind::Block:
            return fail(QStringLiteral("block predicates are not allowed"));
        case Predicate::Kind::Compound:
            // The position in the tree makes no difference: a forbidden node is refused even under
            // an OR whose other branches would decide the result.
            for (const auto& s : p->subpredicates())
                if (!predicate(s))
                    return false;
            return true;
        case Predicate::Kind::Comparison: {
            const Operator op = p->operatorType();
            // Tested before the operator list, so a custom selector is refused even when the
            // caller names CustomSelector among the allowed operators.
            if (op == Operator::CustomSelector)
                return fail(QStringLiteral("custom selector '%1' is not allowed").arg(p->customSelectorName()));
            // An empty list means no restriction, not that nothing is allowed. The message gives
            // the enum's number, 99 for CONTAINS for example.
            if (!ops.isEmpty() && !ops.contains(op))
                return fail(QStringLiteral("operator %1 is not allowed").arg(int(op)));
            // Both sides are checked because a key path may stand on either side of the operator.
            return expression(p->leftExpression()) && expression(p->rightExpression());
        }
        }
        return false;
    }

    // Overwrites without a check, unlike the reader's version; the walk ends at the first failure,
    // so there is no earlier message to lose.
    bool fail(const QString& m)
    {
        error = m;
        return false;
    }
};

} // namespace

// Inspects the tree without evaluating or changing it. A null predicate is not ok, so the result
// of a failed parse can be passed in directly. An empty allowedKeyPaths refuses the key paths it
// meets, in contrast to an empty operator list.
PredicateValidation validatePredicate(const PredicatePtr& predicate, const QStringList& allowedKeyPaths,
                                      const QList<Operator>& allowedOperators)
{
    // Initialized in member order: keys, ops, then an empty error, which stays empty when the tree
    // passes.
    Validator v{allowedKeyPaths, allowedOperators, {}};
    PredicateValidation r;
    r.ok = v.predicate(predicate);
    r.error = v.error;
    return r;
}

} // namespace objectstore
