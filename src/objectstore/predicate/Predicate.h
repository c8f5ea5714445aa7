#pragma once
// Predicates: an immutable tree (parsed from a format string or built in code) that is evaluated
// in memory here and compiled to SQL by the fetch layer. Nodes are shared and never change, so a
// tree can be cached and handed between threads; rewriting builds new nodes.
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace objectstore {

// ---- Key-value access ------------------------------------------------------------------------
// What the evaluator needs of a stored (or any) object. A to-one value is returned as an
// ObjectRef inside a QVariant (objectVariant()), a to-many value as a QVariantList of such
// variants (order is irrelevant to predicates), a missing value as a null QVariant, a date as a
// TimeValue double.
class KeyValueCoding {
public:
    virtual ~KeyValueCoding() = default;
    virtual QVariant valueForKey(const QString& key) const = 0;
    // Dotted path; the default walks valueForKey through to-one objects, dictionaries and
    // collections (a collection yields the list of its members' values).
    virtual QVariant valueForKeyPath(const QString& keyPath) const;
    // Identity for ==, != and IN between objects: the same object by default. A stored object
    // compares equal to another instance of itself (same ID) from another context.
    virtual bool isSameObject(const KeyValueCoding& other) const { return this == &other; }
    // Lets an object equal a value that stands for it (its object ID, say). False by default.
    virtual bool matchesValue(const QVariant& value) const { (void)value; return false; }
};

// A reference to a key-value object, the form in which objects travel inside QVariants. It may
// own the object (shared) or just point at it (the owner keeps it alive while predicates run).
class ObjectRef {
public:
    ObjectRef() = default;
    explicit ObjectRef(std::shared_ptr<const KeyValueCoding> owned) : m_ptr(owned.get()), m_owner(std::move(owned)) {}
    explicit ObjectRef(const KeyValueCoding* borrowed) : m_ptr(borrowed) {}
    const KeyValueCoding* get() const { return m_ptr; }
    const KeyValueCoding* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // Identity through isSameObject.
    friend bool operator==(const ObjectRef& a, const ObjectRef& b);
    friend bool operator!=(const ObjectRef& a, const ObjectRef& b) { return !(a == b); }

private:
    const KeyValueCoding* m_ptr = nullptr;
    std::shared_ptr<const KeyValueCoding> m_owner;
};

QVariant objectVariant(const ObjectRef& ref);
QVariant objectVariant(const KeyValueCoding* borrowed);
// The object carried by a variant, or null when it carries none.
const KeyValueCoding* objectFromVariant(const QVariant& value);

// Value of a key path on any evaluated thing: an object, a QVariantMap, a list (each member's
// value, flattened one level like to-many paths). Handles "@count", "@sum", "@avg", "@min",
// "@max" and "self"/"SELF" segments.
QVariant valueForKeyPath(const QVariant& target, const QString& keyPath);

// ---- Tree ----------------------------------------------------------------------------------------
class Predicate;
class Expression;
using PredicatePtr = std::shared_ptr<const Predicate>;
using ExpressionPtr = std::shared_ptr<const Expression>;

enum class CompoundType { Not = 0, And = 1, Or = 2 };

enum class Operator {
    LessThan = 0,
    LessThanOrEqual = 1,
    GreaterThan = 2,
    GreaterThanOrEqual = 3,
    EqualTo = 4,
    NotEqualTo = 5,
    Matches = 6,
    Like = 7,
    BeginsWith = 8,
    EndsWith = 9,
    In = 10,
    CustomSelector = 11,
    Contains = 99,
    Between = 100,
};

enum class Modifier { Direct = 0, All = 1, Any = 2 };

enum ComparisonOption { CaseInsensitive = 1, DiacriticInsensitive = 2, Normalized = 4 };

enum class ExpressionType {
    Constant = 0,
    EvaluatedObject = 1, // SELF
    Variable = 2,        // $name
    KeyPath = 3,
    Function = 4,
    Subquery = 13,
    Aggregate = 14,      // {a, b, c}
};

// Evaluated object and the substitution variables in force.
using PredicateBlock = std::function<bool(const QVariant& object, const QVariantMap& variables)>;

class Expression {
public:
    static ExpressionPtr constant(const QVariant& value);
    static ExpressionPtr self();
    static ExpressionPtr variable(const QString& name);
    // A key path read from `operand` (the evaluated object when null). May contain "@count" etc.
    static ExpressionPtr keyPath(const QString& path, ExpressionPtr operand = nullptr);
    // Functions known to the evaluator: "now" (no arguments, a TimeValue). Others fail to evaluate.
    static ExpressionPtr function(const QString& name, const QList<ExpressionPtr>& arguments);
    static ExpressionPtr aggregate(const QList<ExpressionPtr>& elements);
    // SUBQUERY(collection, $variable, predicate): the members for which the predicate holds.
    static ExpressionPtr subquery(ExpressionPtr collection, const QString& variable, PredicatePtr predicate);

    ExpressionType type() const { return m_type; }
    const QVariant& constantValue() const { return m_constant; }
    // Key path text (KeyPath), variable name without '$' (Variable, Subquery), function name.
    const QString& keyPath() const { return m_text; }
    const QString& variable() const { return m_text; }
    const QString& function() const { return m_text; }
    // The key path's operand (null = evaluated object), the subquery's collection.
    const ExpressionPtr& operand() const { return m_operand; }
    // Function arguments or aggregate elements.
    const QList<ExpressionPtr>& arguments() const { return m_arguments; }
    const QList<ExpressionPtr>& elements() const { return m_arguments; }
    const PredicatePtr& subqueryPredicate() const { return m_predicate; }

    QVariant evaluate(const QVariant& object, const QVariantMap& variables = {}) const;
    // Stable text that the parser reads back.
    QString format() const;
    bool operator==(const Expression& other) const;

    Expression(ExpressionType t) : m_type(t) {}
    ExpressionType m_type;
    QVariant m_constant;
    QString m_text;
    ExpressionPtr m_operand;
    QList<ExpressionPtr> m_arguments;
    PredicatePtr m_predicate;
};

struct PredicateParseResult {
    PredicatePtr predicate;   // null on error
    QString error;            // "Unexpected token 'AND' at position 12: expected a value"
    int position = -1;        // 0-based offset in the format string
    QString token;
    bool ok() const { return predicate != nullptr; }
};

class Predicate {
public:
    enum class Kind { True, False, Compound, Comparison, Block };

    // Format strings: comparisons (= == != <> < <= > >= IN CONTAINS BEGINSWITH ENDSWITH LIKE MATCHES
    // BETWEEN, options [c] [d] [n]), AND/OR/NOT (also && || !), ANY/SOME/ALL/NONE, nil, YES/NO,
    // numbers, quoted strings, {lists}, SELF, $variables, key paths with @count, SUBQUERY.
    // Arguments fill %@ (any value), %K (a key path), %d %i %ld %lld %u (integers) and %f (doubles)
    // in order; inside quotes %@ is plain text. A QDateTime argument becomes a TimeValue, and a
    // single value given to IN a list of one.
    static PredicateParseResult parse(const QString& format, const QVariantList& arguments = {});
    // Convenience for formats written in code: a parse error logs and yields FALSEPREDICATE.
    static PredicatePtr fromFormat(const QString& format, const QVariantList& arguments = {});

    static PredicatePtr truePredicate();
    static PredicatePtr falsePredicate();
    static PredicatePtr compound(CompoundType type, const QList<PredicatePtr>& subpredicates);
    static PredicatePtr andPredicate(const QList<PredicatePtr>& subpredicates) { return compound(CompoundType::And, subpredicates); }
    static PredicatePtr orPredicate(const QList<PredicatePtr>& subpredicates) { return compound(CompoundType::Or, subpredicates); }
    static PredicatePtr notPredicate(PredicatePtr p) { return compound(CompoundType::Not, {std::move(p)}); }
    static PredicatePtr comparison(ExpressionPtr left, ExpressionPtr right, Operator op,
                                   Modifier modifier = Modifier::Direct, int options = 0);
    // A comparison by a named selector: kept for inspection, refused by validation, false when evaluated.
    static PredicatePtr customSelector(ExpressionPtr left, ExpressionPtr right, const QString& selector);
    static PredicatePtr block(PredicateBlock block);

    Kind kind() const { return m_kind; }
    CompoundType compoundType() const { return m_compoundType; }
    const QList<PredicatePtr>& subpredicates() const { return m_subpredicates; }
    const ExpressionPtr& leftExpression() const { return m_left; }
    const ExpressionPtr& rightExpression() const { return m_right; }
    Operator operatorType() const { return m_operator; }
    Modifier modifier() const { return m_modifier; }
    int options() const { return m_options; }
    const QString& customSelectorName() const { return m_selector; }
    const PredicateBlock& blockFunction() const { return m_block; }

    bool evaluate(const QVariant& object, const QVariantMap& variables = {}) const;
    bool evaluate(const KeyValueCoding& object, const QVariantMap& variables = {}) const;

    // Stable text form; parse(format()) gives an equal tree (blocks print as "BLOCKPREDICATE",
    // which doesn't parse).
    QString format() const;
    // Structural equality (blocks equal only to themselves).
    bool operator==(const Predicate& other) const;
    bool operator!=(const Predicate& other) const { return !(*this == other); }

    Predicate(Kind k) : m_kind(k) {}
    Kind m_kind;
    CompoundType m_compoundType = CompoundType::And;
    QList<PredicatePtr> m_subpredicates;
    ExpressionPtr m_left, m_right;
    Operator m_operator = Operator::EqualTo;
    Modifier m_modifier = Modifier::Direct;
    int m_options = 0;
    QString m_selector;
    PredicateBlock m_block;
};

// Replaces $variables by constants (unknown variables stay as they are).
PredicatePtr substituteVariables(const PredicatePtr& predicate, const QVariantMap& variables);

// Stored form: a JSON object that fromJson reads back to an equal tree. Constants keep their
// kind (string, number, bool, null, date as TimeValue, list, dictionary); objects and blocks
// can't be stored (toJson leaves an "error" member, fromJson refuses it).
QJsonObject predicateToJson(const PredicatePtr& predicate);
PredicateParseResult predicateFromJson(const QJsonObject& json);

// For predicates from outside (synced, imported): every key path must be allowed, every operator
// one of `operators` (all but CustomSelector when empty); blocks, custom selectors, functions
// and unknown key paths are refused. Key paths are checked by their first segment through to
// the last plain segment ("calendar.title" must be listed as is; "tags.@count" as "tags").
struct PredicateValidation {
    bool ok = true;
    QString error;
};
PredicateValidation validatePredicate(const PredicatePtr& predicate, const QStringList& allowedKeyPaths,
                                      const QList<Operator>& allowedOperators = {});

} // namespace objectstore

Q_DECLARE_METATYPE(objectstore::ObjectRef)
Q_DECLARE_METATYPE(objectstore::PredicatePtr)
