// The shared case table run through the parser and the in-memory evaluator, plus what only memory
// evaluation does (dictionaries, strings, lists, blocks, variables).
#include "PredicateCases.h"

#include "objectstore/predicate/Predicate.h"

#include <QDateTime>
#include <QHash>

#include <gtest/gtest.h>

using namespace objectstore;
using namespace objectstore::predicate_cases;

namespace {

// Key-value objects over the sample maps; relationships resolve through the graph.
class SampleGraph;

// Answers plain keys from its sample map and looks relationships up in the graph by name on each
// call. Objects therefore hold no pointers to one another, and the inverse pair Item.project and
// Project.items makes no ownership cycle.
class SampleObject : public KeyValueCoding {
public:
    SampleObject(const SampleGraph* graph, QString entity, QVariantMap values)
        : m_graph(graph), m_entity(std::move(entity)), m_values(std::move(values)) {}
    QVariant valueForKey(const QString& key) const override;
    const QString& entity() const { return m_entity; }
    QString name() const { return m_values.value("name").toString(); }

private:
    // Not owned: the graph owns its objects, so it must outlive them. A copied graph would share
    // objects that still point at the first one.
    const SampleGraph* m_graph;
    QString m_entity;
    QVariantMap m_values;
};

class SampleGraph {
public:
    SampleGraph()
    {
        // The order of the three loops doesn't matter, because an object resolves its
        // relationships when a key is read, not when it is built.
        for (const auto& m : sampleProjects())
            m_objects.insert(key("Project", m.value("name").toString()), std::make_shared<SampleObject>(this, "Project", m));
        for (const auto& m : sampleTags())
            m_objects.insert(key("Tag", m.value("name").toString()), std::make_shared<SampleObject>(this, "Tag", m));
        for (const auto& m : sampleItems()) {
            auto o = std::make_shared<SampleObject>(this, "Item", m);
            // Items are also kept in a vector because QHash has no dependable order, while the
            // expected names are listed in sample order.
            m_items.push_back(o);
            m_objects.insert(key("Item", o->name()), o);
        }
    }
    // An unknown name yields a null pointer from the hash and so an invalid QVariant, which
    // predicates see as nil.
    QVariant object(const QString& entity, const QString& name) const
    {
        auto o = m_objects.value(key(entity, name));
        return o ? objectVariant(ObjectRef(std::static_pointer_cast<const KeyValueCoding>(o))) : QVariant();
    }
    const std::vector<std::shared_ptr<SampleObject>>& items() const { return m_items; }

private:
    // The entity is part of the key because names repeat across entities: "Project/home" and
    // "Tag/home" are different objects.
    static QString key(const QString& e, const QString& n) { return e + '/' + n; }
    QHash<QString, std::shared_ptr<SampleObject>> m_objects;
    std::vector<std::shared_ptr<SampleObject>> m_items;
};

// Defined after SampleGraph because it calls the graph's methods and needs the complete class.
QVariant SampleObject::valueForKey(const QString& key) const
{
    if (m_entity == "Item" && key == "project")
        return m_values.contains("project") ? m_graph->object("Project", m_values.value("project").toString()) : QVariant();
    // An item without tags gives an empty list rather than nil, so "tags.@count == 0" selects b
    // and e.
    if (m_entity == "Item" && key == "tags") {
        QVariantList tags;
        for (const QString& t : m_values.value("tags").toStringList())
            tags << m_graph->object("Tag", t);
        return tags;
    }
    // The inverse is computed by scanning the items for those whose project is this one: "work"
    // finds a and d, hence a count of 2. Reading an item's project returns from the first branch,
    // so the two directions don't recurse into each other.
    if (m_entity == "Project" && key == "items") {
        QVariantList items;
        for (const auto& item : m_graph->items())
            if (item->valueForKey("project") == m_graph->object("Project", name()))
                items << m_graph->object("Item", item->name());
        return items;
    }
    // A key absent from the map gives an invalid QVariant, so "notes == nil" matches b, which has
    // no notes, but not d, whose notes are an empty string.
    return m_values.value(key);
}

QStringList matchingNames(const SampleGraph& graph, const PredicatePtr& p)
{
    QStringList out;
    for (const auto& item : graph.items())
        if (p->evaluate(*item))
            out << item->name();
    return out;
}

// Pass the graph that will be evaluated: an argument is then the very object that an item's
// relationship returns.
QVariantList resolved(const SampleGraph& graph, const QVariantList& args)
{
    return resolveSampleArguments(args, [&](const SampleRef& r) { return graph.object(r.entity, r.name); });
}

} // namespace

TEST(PredicateEvaluation, CaseTable)
{
    SampleGraph graph;
    for (const auto& c : predicateCases()) {
        SCOPED_TRACE(c.format.toStdString());
        const auto r = Predicate::parse(c.format, resolved(graph, c.arguments));
        // A parse failure ends the whole test here, before the predicate is used; a wrong
        // selection below is recorded and the loop goes on.
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(matchingNames(graph, r.predicate), c.expected);
    }
}

TEST(PredicateEvaluation, Dictionaries)
{
    const QVariantMap event{{"title", "Standup"},
                            {"info", QVariantMap{{"count", 3}, {"owner", QVariantMap{{"name", "Ana"}}}}},
                            {"attendees", QVariantList{QVariantMap{{"name", "Ana"}}, QVariantMap{{"name", "Bo"}}}}};
    // A path through a missing key gives nil, and counting through one gives 0. ALL fails because
    // of "Bo", and the SUBQUERY counts that same single attendee.
    const struct {
        const char* format;
        bool expected;
    } cases[] = {
        {"title == 'Standup' AND info.count > 2", true},
        {"info.owner.name ==[c] 'ana'", true},
        {"info.missing.name == nil", true},
        {"ANY attendees.name == 'Bo'", true},
        {"attendees.@count == 2", true},
        {"info.missing.list.@count == 0", true},
        {"ALL attendees.name BEGINSWITH 'A'", false},
        {"SUBQUERY(attendees, $a, $a.name BEGINSWITH 'B').@count == 1", true},
    };
    for (const auto& c : cases) {
        const auto r = Predicate::parse(c.format);
        ASSERT_TRUE(r.ok()) << c.format << ": " << r.error.toStdString();
        EXPECT_EQ(r.predicate->evaluate(event), c.expected) << c.format;
    }
}

TEST(PredicateEvaluation, StringsAndListsAsSelf)
{
    // Filtering a list of file names and a list of values, as callers do with SELF.
    const QStringList files = {"Store.db", "Store.db-wal", "Other.db"};
    auto begins = Predicate::fromFormat("self BEGINSWITH %@", {"Store.db"});
    QStringList kept;
    for (const QString& f : files)
        if (begins->evaluate(f))
            kept << f;
    EXPECT_EQ(kept, (QStringList{"Store.db", "Store.db-wal"}));

    // NOT applies to the whole IN comparison, so 1 and 3 are dropped and 2 and 4 stay.
    auto notIn = Predicate::fromFormat("NOT SELF IN %@", {list({1, 3})});
    QVariantList left;
    for (const QVariant& v : QVariantList{1, 2, 3, 4})
        if (notIn->evaluate(v))
            left << v;
    EXPECT_EQ(left, (QVariantList{2, 4}));

    // Numbers compare by value across types: the int 2 equals the double 2.0.
    EXPECT_TRUE(Predicate::fromFormat("SELF == %@", {2.0})->evaluate(2));
    EXPECT_TRUE(Predicate::fromFormat("SELF.@count == 3")->evaluate(QVariantList{1, 2, 3}));
    EXPECT_TRUE(Predicate::fromFormat("SELF CONTAINS 2")->evaluate(QVariantList{1, 2, 3}));
    EXPECT_TRUE(Predicate::fromFormat("SELF.@max == 3 AND SELF.@sum == 6 AND SELF.@avg == 2")->evaluate(QVariantList{1, 2, 3}));
}

TEST(PredicateEvaluation, QuotedPlaceholderIsLiteralText)
{
    // Inside quotes %@ is text, never an argument: the value can't change the predicate.
    auto p = Predicate::fromFormat("self BEGINSWITH '%@'", {"Store"});
    // The prefix looked for is the two characters %@. The unused argument doesn't make the format
    // invalid; if it did, the next expectation would fail too.
    EXPECT_FALSE(p->evaluate(QString("Store.db")));
    EXPECT_TRUE(p->evaluate(QString("%@x")));
}

TEST(PredicateEvaluation, DatesAsArguments)
{
    const QDateTime dt = QDateTime::fromString("2001-01-01T00:10:00Z", Qt::ISODate);
    auto q = Predicate::parse("due == %@", {dt});
    ASSERT_TRUE(q.ok());
    // Dates become seconds since the start of 2001 in UTC while parsing: ten minutes past midnight
    // is 10 * 60 = 600.
    EXPECT_EQ(q.predicate->rightExpression()->constantValue().toDouble(), 600.0);
    EXPECT_TRUE(q.predicate->evaluate(QVariantMap{{"due", 600.0}}));
    // A QDateTime on the object's side is converted as well, so it equals the converted constant.
    EXPECT_TRUE(q.predicate->evaluate(QVariantMap{{"due", dt}}));
}

TEST(PredicateEvaluation, BlocksCompoundsAndVariables)
{
    auto block = Predicate::block([](const QVariant& o, const QVariantMap& vars) {
        return o.toMap().value("n").toInt() > vars.value("min", 0).toInt();
    });
    EXPECT_TRUE(block->evaluate(QVariantMap{{"n", 2}}));
    // The second argument of evaluate reaches the block as its variables. Without it "min" falls
    // back to 0 and 2 > 0 holds; with 5 the same object fails.
    EXPECT_FALSE(block->evaluate(QVariantMap{{"n", 2}}, {{"min", 5}}));

    // An empty AND is true and an empty OR is false, whatever the object.
    EXPECT_TRUE(Predicate::andPredicate({})->evaluate(QVariant()));
    EXPECT_FALSE(Predicate::orPredicate({})->evaluate(QVariant()));
    EXPECT_FALSE(Predicate::andPredicate({Predicate::truePredicate(), block})->evaluate(QVariantMap{{"n", 0}}));
    EXPECT_TRUE(Predicate::notPredicate(block)->evaluate(QVariantMap{{"n", 0}}));

    auto withVar = Predicate::fromFormat("n >= $low AND n <= $high");
    const QVariantMap obj{{"n", 4}};
    EXPECT_TRUE(withVar->evaluate(obj, {{"low", 1}, {"high", 5}}));
    // Substitution puts constants in place of the variables, so the result prints as plain text
    // and evaluates without bindings: 4 >= 5 is false.
    auto bound = substituteVariables(withVar, {{"low", 5}, {"high", 9}});
    EXPECT_EQ(bound->format(), "n >= 5 AND n <= 9");
    EXPECT_FALSE(bound->evaluate(obj));
    EXPECT_TRUE(Predicate::fromFormat("now() > 0")->evaluate(QVariant()));
}

TEST(PredicateEvaluation, MixedKindsNeitherEqualNorOrdered)
{
    const QVariantMap obj{{"n", 5}, {"s", "5"}};
    // A number and a string are unequal even when they look alike, and ordering across kinds or
    // against nil is false. Only != holds, as the opposite of ==.
    EXPECT_FALSE(Predicate::fromFormat("n == '5'")->evaluate(obj));
    EXPECT_FALSE(Predicate::fromFormat("s < 9")->evaluate(obj));
    EXPECT_FALSE(Predicate::fromFormat("n > nil")->evaluate(obj));
    EXPECT_TRUE(Predicate::fromFormat("n != '5'")->evaluate(obj));
    // 64-bit integers compare exactly, beyond a double's precision
    const QVariantMap big{{"n", qint64(9007199254740993LL)}};
    // The object holds 2^53 + 1, which as a double would round to 2^53, the argument. Equality
    // would then hold and the > below would fail.
    EXPECT_FALSE(Predicate::fromFormat("n == %lld", {qint64(9007199254740992LL)})->evaluate(big));
    EXPECT_TRUE(Predicate::fromFormat("n > %lld", {qint64(9007199254740992LL)})->evaluate(big));
}
