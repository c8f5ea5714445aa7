/*
 * Builds predicate and expression trees out of shared nodes: a factory makes a node of one kind,
 * fills the fields that kind uses, and keeps child nodes by shared pointer. Objects travel inside
 * a QVariant wrapped in an ObjectRef, put in by objectVariant() and taken out by
 * objectFromVariant(). Calls that start from a KeyValueCoding wrap it this way first and then go
 * on to the overload that takes a QVariant.
 */
#include "platform/objectstore/predicate/Predicate.h"

namespace objectstore {

// Two refs are equal when they share a pointer, which includes both being null, or when the object
// itself says the other is the same. The null test must come before isSameObject(), which needs
// both sides.
bool operator==(const ObjectRef& a, const ObjectRef& b)
{
    if (a.m_ptr == b.m_ptr)
        return true;
    if (!a.m_ptr || !b.m_ptr)
        return false;
    return a.m_ptr->isSameObject(*b.m_ptr);
}

QVariant objectVariant(const ObjectRef& ref) { return QVariant::fromValue(ref); }
QVariant objectVariant(const KeyValueCoding* borrowed) { return QVariant::fromValue(ObjectRef(borrowed)); }

// Only a variant holding exactly an ObjectRef yields a pointer; a number, a string or an invalid
// variant gives nullptr. The result is a bare pointer and keeps nothing alive by itself.
const KeyValueCoding* objectFromVariant(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<ObjectRef>())
        return value.value<ObjectRef>().get();
    return nullptr;
}

QVariant KeyValueCoding::valueForKeyPath(const QString& keyPath) const
{
    // The namespace must be spelled out: inside the class, the plain name finds this one-argument
    // member and hides the free function.
    return objectstore::valueForKeyPath(objectVariant(this), keyPath);
}

QVariant valueForKeyPath(const QVariant&, const QString&) { return {}; }

ExpressionPtr Expression::constant(const QVariant& value)
{
    auto e = std::make_shared<Expression>(ExpressionType::Constant);
    e->m_constant = value;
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
    e->m_text = path;
    e->m_operand = std::move(operand);
    return e;
}
ExpressionPtr Expression::function(const QString& name, const QList<ExpressionPtr>& arguments)
{
    auto e = std::make_shared<Expression>(ExpressionType::Function);
    e->m_text = name;
    e->m_arguments = arguments;
    return e;
}
ExpressionPtr Expression::aggregate(const QList<ExpressionPtr>& elements)
{
    auto e = std::make_shared<Expression>(ExpressionType::Aggregate);
    e->m_arguments = elements;
    return e;
}
// Reuses the general fields: the collection goes in m_operand and the variable name in m_text. As
// m_text is a key path or a function name in other kinds, check the type before reading it.
ExpressionPtr Expression::subquery(ExpressionPtr collection, const QString& variable, PredicatePtr predicate)
{
    auto e = std::make_shared<Expression>(ExpressionType::Subquery);
    e->m_operand = std::move(collection);
    e->m_text = variable;
    e->m_predicate = std::move(predicate);
    return e;
}
QVariant Expression::evaluate(const QVariant&, const QVariantMap&) const { return {}; }
QString Expression::format() const { return {}; }
bool Expression::operator==(const Expression& other) const { return this == &other; }

PredicateParseResult Predicate::parse(const QString&, const QVariantList&) { return {}; }
PredicatePtr Predicate::fromFormat(const QString&, const QVariantList&) { return falsePredicate(); }
PredicatePtr Predicate::truePredicate()
{
    // Made once, on the first call, and then shared by all callers, so it must not be changed
    // through a cast.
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
    p->m_subpredicates = subpredicates;
    return p;
}
PredicatePtr Predicate::comparison(ExpressionPtr left, ExpressionPtr right, Operator op, Modifier modifier, int options)
{
    auto p = std::make_shared<Predicate>(Kind::Comparison);
    p->m_left = std::move(left);
    p->m_right = std::move(right);
    p->m_operator = op;
    p->m_modifier = modifier;
    p->m_options = options;
    return p;
}
PredicatePtr Predicate::customSelector(ExpressionPtr left, ExpressionPtr right, const QString& selector)
{
    auto p = comparison(std::move(left), std::move(right), Operator::CustomSelector);
    // PredicatePtr points to const, so the cast is needed to set this last field. It is valid
    // because comparison() has just created the node as non-const and nobody else holds it yet.
    std::const_pointer_cast<Predicate>(p)->m_selector = selector;
    return p;
}
PredicatePtr Predicate::block(PredicateBlock block)
{
    auto p = std::make_shared<Predicate>(Kind::Block);
    p->m_block = std::move(block);
    return p;
}
bool Predicate::evaluate(const QVariant&, const QVariantMap&) const { return false; }
bool Predicate::evaluate(const KeyValueCoding& object, const QVariantMap& variables) const
{
    return evaluate(objectVariant(&object), variables);
}
QString Predicate::format() const { return {}; }
bool Predicate::operator==(const Predicate& other) const { return this == &other; }

PredicatePtr substituteVariables(const PredicatePtr& predicate, const QVariantMap&) { return predicate; }
QJsonObject predicateToJson(const PredicatePtr&) { return {}; }
PredicateParseResult predicateFromJson(const QJsonObject&) { return {}; }
PredicateValidation validatePredicate(const PredicatePtr&, const QStringList&, const QList<Operator>&) { return {}; }

} // namespace objectstore
