#pragma once
// Inspecting and rewriting predicate trees (AND / OR / NOT over comparisons). The key path
// kKRPredicateSelfExpression stands for SELF where an operation takes a key path.
#include "objectstore/predicate/Predicate.h"

#include <QSet>
#include <QString>
#include <QVariant>

namespace NSPredicateExtensions {

extern const QString kKRPredicateSelfExpression;

using objectstore::ExpressionPtr;
using objectstore::PredicatePtr;

// Copies of the tree. Null where nothing is left (see each).
PredicatePtr predicateByReplacingKeyPath(const PredicatePtr& p, const QString& oldKeyPath, const QString& newKeyPath);
// Compounds keep what is left (an empty AND is true); a lone matching comparison gives null.
PredicatePtr predicateByRemovingSubpredicatesWithKeyPath(const PredicatePtr& p, const QString& keyPath);
PredicatePtr predicateByRemovingSubPredicateWithLeftExpression(const PredicatePtr& p, const ExpressionPtr& left);
PredicatePtr predicateByReplacingLeftKeyPathsFromMapping(const PredicatePtr& p, const QHash<QString, QString>& mapping);

bool containsKeyPath(const PredicatePtr& p, const QString& keyPath);
bool containsNilKeyPath(const PredicatePtr& p);
bool containsSelfExpression(const PredicatePtr& p);
// The first direct subpredicate that holds SELF (itself for a comparison), or null.
PredicatePtr subpredicateContainingSelf(const PredicatePtr& p);
QList<PredicatePtr> subPredicatesWithLeftExpression(const PredicatePtr& p, const ExpressionPtr& left);
QList<PredicatePtr> subPredicatesWithLeftKeyPath(const PredicatePtr& p, const QString& keyPath);
PredicatePtr subPredicateForLeftKeyPath(const PredicatePtr& p, const QString& keyPath);
QVariant constantValueForLeftKeyPath(const PredicatePtr& p, const QString& keyPath);
QVariant constantValueForOperator(const PredicatePtr& p, objectstore::Operator op);
QVariant constantValueForOneOfOperators(const PredicatePtr& p, const QList<objectstore::Operator>& ops);
bool isComparisonPredicateWithLeftKeyPaths(const PredicatePtr& p, const QSet<QString>& keyPaths, objectstore::ExpressionType rightType);
bool isPredicateWithConstantValueEqualToLeftKeyPath(const PredicatePtr& p, const QString& keyPath);
bool isSimpleAndPredicate(const PredicatePtr& p);
QSet<QString> leftKeyPaths(const PredicatePtr& p);
// The constant expression compared with the key path on either side, or null.
ExpressionPtr constantValueForKeyPath(const QString& keyPath, const PredicatePtr& p);

} // namespace NSPredicateExtensions
