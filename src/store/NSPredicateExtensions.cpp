/*
 * Searches and rewrites predicate trees by recursion: compounds are walked through their
 * subpredicates in order, and the work is done at the comparisons, on their left and right
 * expressions. The rewriting functions leave the given tree alone and build new compounds through
 * mapCompound, where a null result means that a subpredicate is dropped. The searching functions
 * return the matches, or the constants compared with a key path. A null predicate is accepted by
 * the public functions and gives null, false or an empty result.
 */
#include "store/NSPredicateExtensions.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"

using namespace objectstore;

namespace NSPredicateExtensions {

namespace {
using Kind = Predicate::Kind;

bool isSelf(const ExpressionPtr& e)
{
    // An operand means the path is followed from some other expression, so "self" counts only
    // without one. Case is ignored for this word alone; other key paths are compared exactly.
    return e && (e->type() == ExpressionType::EvaluatedObject
                 || (e->type() == ExpressionType::KeyPath && !e->operand() && e->keyPath().compare(QLatin1String("self"), Qt::CaseInsensitive) == 0));
}
bool isKeyPath(const ExpressionPtr& e, const QString& keyPath) { return e && e->type() == ExpressionType::KeyPath && e->keyPath() == keyPath; }
bool usesKeyPath(const ExpressionPtr& e, const QString& keyPath)
{
    return keyPath == kKRPredicateSelfExpression ? isSelf(e) : isKeyPath(e, keyPath);
}
// Compared by value, and two nulls are not the same, so searching for a null expression finds
// nothing.
bool sameExpression(const ExpressionPtr& a, const ExpressionPtr& b) { return a && b && *a == *b; }

PredicatePtr rebuild(const PredicatePtr& c, ExpressionPtr left, ExpressionPtr right)
{
    // A custom selector comparison carries a selector name, which the general factory isn't given,
    // so it is rebuilt through a factory of its own.
    if (c->operatorType() == Operator::CustomSelector)
        return Predicate::customSelector(std::move(left), std::move(right), c->customSelectorName());
    return Predicate::comparison(std::move(left), std::move(right), c->operatorType(), c->modifier(), c->options());
}

// A compound of the same type over the non-null results; null when none is left and
// `nullWhenEmpty`.
PredicatePtr mapCompound(const PredicatePtr& p, const std::function<PredicatePtr(const PredicatePtr&)>& fn, bool nullWhenEmpty)
{
    QList<PredicatePtr> subs;
    for (const auto& s : p->subpredicates())
        if (auto r = fn(s))
            subs << r;
    // A compound left with one subpredicate stays a compound. Without `nullWhenEmpty`, one left
    // with none is returned empty, and the caller must be ready for that.
    if (subs.isEmpty() && nullWhenEmpty)
        return nullptr;
    return Predicate::compound(p->compoundType(), subs);
}

void unexpected(const char* operation, const PredicatePtr& p)
{
    KR_LOG_ERROR(QStringLiteral("%1: Unexpected type of predicate!  %2").arg(QLatin1String(operation), p ? p->format() : QStringLiteral("(null)")));
}
} // namespace

PredicatePtr predicateByReplacingKeyPath(const PredicatePtr& p, const QString& oldKeyPath, const QString& newKeyPath)
{
    if (!p)
        return nullptr;
    if (p->kind() == Kind::Compound)
        return mapCompound(p, [&](const PredicatePtr& s) { return predicateByReplacingKeyPath(s, oldKeyPath, newKeyPath); }, false);
    if (p->kind() != Kind::Comparison) {
        unexpected("predicateByReplacingKeyPath", p);
        return nullptr;
    }
    auto swap = [&](const ExpressionPtr& e) { return usesKeyPath(e, oldKeyPath) ? Expression::keyPath(newKeyPath) : e; };
    return rebuild(p, swap(p->leftExpression()), swap(p->rightExpression()));
}

PredicatePtr predicateByRemovingSubpredicatesWithKeyPath(const PredicatePtr& p, const QString& keyPath)
{
    if (!p)
        return nullptr;
    if (p->kind() == Kind::Compound)
        return mapCompound(p, [&](const PredicatePtr& s) { return predicateByRemovingSubpredicatesWithKeyPath(s, keyPath); }, false);
    if (p->kind() != Kind::Comparison) {
        unexpected("predicateByRemovingSubpredicatesWithKeyPath", p);
        return p;
    }
    // A match on either side is enough. Null makes the enclosing compound drop the comparison; for
    // a lone comparison it is the whole result.
    return usesKeyPath(p->leftExpression(), keyPath) || usesKeyPath(p->rightExpression(), keyPath) ? nullptr : p;
}

PredicatePtr predicateByRemovingSubPredicateWithLeftExpression(const PredicatePtr& p, const ExpressionPtr& left)
{
    if (!p)
        return nullptr;
    // Emptied compounds vanish upwards: when x is the only comparison of an inner compound and
    // that is the only member of the outer one, removing x gives null for the whole tree.
    if (p->kind() == Kind::Compound)
        return mapCompound(p, [&](const PredicatePtr& s) { return predicateByRemovingSubPredicateWithLeftExpression(s, left); }, true);
    if (p->kind() != Kind::Comparison)
        return nullptr;
    return sameExpression(p->leftExpression(), left) ? nullptr : p;
}

PredicatePtr predicateByReplacingLeftKeyPathsFromMapping(const PredicatePtr& p, const QHash<QString, QString>& mapping)
{
    if (!p)
        return nullptr;
    if (p->kind() == Kind::Compound)
        return mapCompound(p, [&](const PredicatePtr& s) { return predicateByReplacingLeftKeyPathsFromMapping(s, mapping); }, true);
    if (p->kind() != Kind::Comparison)
        return nullptr;
    const auto& l = p->leftExpression();
    // Only the left side is mapped, and only once: with a to b and b to c in the mapping, a
    // becomes b.
    if (l && l->type() == ExpressionType::KeyPath && mapping.contains(l->keyPath()))
        return rebuild(p, Expression::keyPath(mapping.value(l->keyPath())), p->rightExpression());
    return p;
}

bool containsKeyPath(const PredicatePtr& p, const QString& keyPath)
{
    if (!p)
        return false;
    if (p->kind() == Kind::Compound)
        return std::any_of(p->subpredicates().begin(), p->subpredicates().end(), [&](const PredicatePtr& s) { return containsKeyPath(s, keyPath); });
    if (p->kind() != Kind::Comparison) {
        unexpected("containsKeyPath", p);
        return false;
    }
    return isKeyPath(p->leftExpression(), keyPath) || isKeyPath(p->rightExpression(), keyPath);
}

bool containsNilKeyPath(const PredicatePtr& p)
{
    if (!p)
        return false;
    if (p->kind() == Kind::Compound)
        return std::any_of(p->subpredicates().begin(), p->subpredicates().end(), [](const PredicatePtr& s) { return containsNilKeyPath(s); });
    if (p->kind() != Kind::Comparison) {
        unexpected("containsNilKeyPath", p);
        return false;
    }
    // An empty path is looked for, not an absent expression, which doesn't count.
    auto nilPath = [](const ExpressionPtr& e) { return e && e->type() == ExpressionType::KeyPath && e->keyPath().isEmpty(); };
    return nilPath(p->leftExpression()) || nilPath(p->rightExpression());
}

bool containsSelfExpression(const PredicatePtr& p) { return subpredicateContainingSelf(p) != nullptr; }

PredicatePtr subpredicateContainingSelf(const PredicatePtr& p)
{
    if (!p)
        return nullptr;
    if (p->kind() == Kind::Compound) {
        // The result is the direct subpredicate, not the comparison deep inside it: for `a == 1
        // AND (SELF IN b OR c == 2)` it is the whole OR part.
        for (const auto& s : p->subpredicates())
            if (subpredicateContainingSelf(s))
                return s;
        return nullptr;
    }
    if (p->kind() == Kind::Comparison && (isSelf(p->leftExpression()) || isSelf(p->rightExpression())))
        return p;
    return nullptr;
}

QList<PredicatePtr> subPredicatesWithLeftExpression(const PredicatePtr& p, const ExpressionPtr& left)
{
    QList<PredicatePtr> out;
    if (!p)
        return out;
    if (p->kind() == Kind::Compound) {
        // Matches are gathered depth first whatever the compound's type, so a comparison under a
        // negation is listed like any other.
        for (const auto& s : p->subpredicates())
            out += subPredicatesWithLeftExpression(s, left);
    } else if (p->kind() == Kind::Comparison && sameExpression(p->leftExpression(), left)) {
        out << p;
    }
    return out;
}

QList<PredicatePtr> subPredicatesWithLeftKeyPath(const PredicatePtr& p, const QString& keyPath)
{
    return subPredicatesWithLeftExpression(p, Expression::keyPath(keyPath));
}

PredicatePtr subPredicateForLeftKeyPath(const PredicatePtr& p, const QString& keyPath)
{
    const auto all = subPredicatesWithLeftKeyPath(p, keyPath);
    return all.isEmpty() ? nullptr : all.first();
}

QVariant constantValueForLeftKeyPath(const PredicatePtr& p, const QString& keyPath)
{
    // Only the first match is looked at: if its right side isn't constant the result is invalid,
    // even when a later comparison has a constant. The operator isn't checked either, so `n > 5`
    // gives 5 just as `n == 5` does.
    auto c = subPredicateForLeftKeyPath(p, keyPath);
    if (!c || !c->rightExpression() || c->rightExpression()->type() != ExpressionType::Constant)
        return {};
    return c->rightExpression()->constantValue();
}

QVariant constantValueForOperator(const PredicatePtr& p, Operator op)
{
    // Reads a single comparison and doesn't descend into compounds; what stands on the left is not
    // checked.
    if (!p || p->kind() != Kind::Comparison || p->operatorType() != op)
        return {};
    const auto& r = p->rightExpression();
    return r && r->type() == ExpressionType::Constant ? r->constantValue() : QVariant();
}

QVariant constantValueForOneOfOperators(const PredicatePtr& p, const QList<Operator>& ops)
{
    for (Operator op : ops)
        if (QVariant v = constantValueForOperator(p, op); v.isValid())
            return v;
    return {};
}

bool isComparisonPredicateWithLeftKeyPaths(const PredicatePtr& p, const QSet<QString>& keyPaths, ExpressionType rightType)
{
    if (!p || p->kind() != Kind::Comparison)
        return false;
    const auto& l = p->leftExpression();
    const auto& r = p->rightExpression();
    return l && l->type() == ExpressionType::KeyPath && keyPaths.contains(l->keyPath()) && r && r->type() == rightType;
}

bool isPredicateWithConstantValueEqualToLeftKeyPath(const PredicatePtr& p, const QString& keyPath)
{
    return p && p->kind() == Kind::Comparison && p->operatorType() == Operator::EqualTo
           && isComparisonPredicateWithLeftKeyPaths(p, {keyPath}, ExpressionType::Constant);
}

bool isSimpleAndPredicate(const PredicatePtr& p)
{
    if (!p || p->kind() != Kind::Compound || p->compoundType() != CompoundType::And)
        return false;
    // A nested compound makes this false; an And without subpredicates passes, as all_of holds for
    // an empty range.
    return std::all_of(p->subpredicates().begin(), p->subpredicates().end(), [](const PredicatePtr& s) { return s && s->kind() == Kind::Comparison; });
}

QSet<QString> leftKeyPaths(const PredicatePtr& p)
{
    QSet<QString> out;
    if (!p)
        return out;
    if (p->kind() == Kind::Compound) {
        for (const auto& s : p->subpredicates())
            out.unite(leftKeyPaths(s));
    } else if (p->kind() == Kind::Comparison && p->leftExpression() && p->leftExpression()->type() == ExpressionType::KeyPath) {
        // A path used in several comparisons is listed once; paths on the right side are not
        // collected.
        out.insert(p->leftExpression()->keyPath());
    }
    return out;
}

ExpressionPtr constantValueForKeyPath(const QString& keyPath, const PredicatePtr& p)
{
    if (!p)
        return nullptr;
    if (p->kind() == Kind::Compound) {
        // Unlike constantValueForLeftKeyPath, the search goes on past a comparison without a
        // constant: for `n > m AND 5 < n` and the key path n it returns the expression holding 5.
        for (const auto& s : p->subpredicates())
            if (auto e = constantValueForKeyPath(keyPath, s))
                return e;
        return nullptr;
    }
    if (p->kind() != Kind::Comparison) {
        unexpected("expressionInPredicate", p);
        return nullptr;
    }
    const auto& l = p->leftExpression();
    const auto& r = p->rightExpression();
    // The expression is returned rather than its value, so a caller can tell a constant that holds
    // null from no match at all, which is a null pointer.
    if (r && r->type() == ExpressionType::Constant && isKeyPath(l, keyPath))
        return r;
    if (l && l->type() == ExpressionType::Constant && isKeyPath(r, keyPath))
        return l;
    return nullptr;
}

} // namespace NSPredicateExtensions

namespace NSPredicateExtensions {
// Passed as the key path to the replacing and removing functions that go through usesKeyPath, it
// means the evaluated object itself. Functions that compare key paths directly, such as
// containsKeyPath, treat it as an ordinary path; containsSelfExpression answers that question for
// them.
const QString kKRPredicateSelfExpression KR_CONSTANT_LEVEL(0) = QStringLiteral("KRPredicateSelfExpression");
} // namespace NSPredicateExtensions
