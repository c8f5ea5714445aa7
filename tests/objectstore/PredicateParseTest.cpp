// Parsing: errors, the numbers a parsed tree exposes, and the text and JSON round trips.
#include "PredicateCases.h"

#include "objectstore/predicate/Predicate.h"

#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

using namespace objectstore;
using namespace objectstore::predicate_cases;

TEST(PredicateParse, ErrorsNameThePositionAndToken)
{
    const struct {
        const char* format;
        QVariantList args;
        // Zero-based offset into the format. When the text runs out it equals the length: "title
        // ==" has 8 characters, so 8.
        int position;
        // The offending text as written, or "end of text" when something is still expected after
        // the last character. An unclosed string is reported from its opening quote, and a
        // placeholder with a missing or unsuitable argument as the placeholder itself.
        const char* token;
    } cases[] = {
        {"", {}, 0, "end of text"},
        {"title ==", {}, 8, "end of text"},
        {"title == 'abc", {}, 9, "'abc"},
        {"(title == 1", {}, 11, "end of text"},
        {"title === 1", {}, 8, "="},
        {"title ~ 1", {}, 6, "~"},
        {"title == %@", {}, 9, "%@"},
        {"%K == 1", {5}, 0, "%K"},
        {"title BETWEEN 1", {}, 15, "end of text"},
        {"title ==[x] 1", {}, 8, "x"},
        {"AND title == 1", {}, 0, "AND"},
        {"title == 1 garbage", {}, 11, "garbage"},
        {"title == 12abc", {}, 9, "12abc"},
        {"title == 1 AND", {}, 14, "end of text"},
        {"title == %z", {1}, 9, "%z"},
        {"priority == %d", {"five"}, 12, "%d"},
        {"title IN {1, 2", {}, 14, "end of text"},
    };
    for (const auto& c : cases) {
        const auto r = Predicate::parse(c.format, c.args);
        EXPECT_FALSE(r.ok()) << c.format;
        EXPECT_EQ(r.position, c.position) << c.format << ": " << r.error.toStdString();
        EXPECT_EQ(r.token.toStdString(), c.token) << c.format << ": " << r.error.toStdString();
        // The message quotes the whole format, so a log line is enough to find the predicate it
        // came from.
        EXPECT_TRUE(r.error.contains(c.format)) << r.error.toStdString();
        // A format from code that doesn't parse selects nothing instead of failing later.
        EXPECT_EQ(Predicate::fromFormat(c.format, c.args)->kind(), Predicate::Kind::False);
    }
}

TEST(PredicateParse, DeepNestingIsAnErrorNotACrash)
{
    // Parentheses, NOT and braces are three separate ways to nest, and each needs the depth limit:
    // 100000 levels of recursion could exhaust the stack. The brackets are never closed, so the
    // limit has to be reported on the way in, before the end of the text is reached.
    for (const QString& f : {QString("(").repeated(100000) + "a == 1", QString("NOT ").repeated(100000) + "a == 1",
                             "a IN " + QString("{").repeated(100000)}) {
        const auto r = Predicate::parse(f);
        EXPECT_FALSE(r.ok());
        // The message contains the format, here at least 100000 characters long, so just its start
        // is printed.
        EXPECT_TRUE(r.error.contains("nested too deeply")) << r.error.left(200).toStdString();
    }
    // The limit must still leave room for ordinary nesting; 50 balanced levels have to parse.
    EXPECT_TRUE(Predicate::parse(QString("(").repeated(50) + "a == 1" + QString(")").repeated(50)).ok());
}

// Enumerators are compared as integers, so renumbering an enum fails here even where all code
// using the names still compiles.
TEST(PredicateParse, InspectionNumbers)
{
    auto p = Predicate::fromFormat("ANY tags.title CONTAINS[cd] %@", {"x"});
    ASSERT_EQ(p->kind(), Predicate::Kind::Comparison);
    // ANY ends up in the modifier and [cd] in the options, where 3 carries both letters; the key
    // path keeps neither.
    EXPECT_EQ(int(p->operatorType()), 99);
    EXPECT_EQ(int(p->modifier()), 2);
    EXPECT_EQ(p->options(), 3);
    EXPECT_EQ(int(p->leftExpression()->type()), 3);
    EXPECT_EQ(p->leftExpression()->keyPath(), "tags.title");
    EXPECT_EQ(int(p->rightExpression()->type()), 0);
    EXPECT_EQ(p->rightExpression()->constantValue(), QVariant("x"));

    auto n = Predicate::fromFormat("NOT (parentAlarm IN %@)", {list({1, 2})});
    ASSERT_EQ(n->kind(), Predicate::Kind::Compound);
    // NOT is a compound with a single subpredicate. The list argument of IN stays one constant
    // holding two values.
    EXPECT_EQ(int(n->compoundType()), 0);
    ASSERT_EQ(n->subpredicates().size(), 1);
    EXPECT_EQ(int(n->subpredicates()[0]->operatorType()), 10);
    EXPECT_EQ(n->subpredicates()[0]->rightExpression()->constantValue().toList().size(), 2);

    // AND binds tighter than OR; runs of one connective are one compound
    auto c = Predicate::fromFormat("a == 1 AND b == 2 AND c == 3 OR d == 4");
    // The top level is the OR with two parts: the AND group and "d == 4". The group holds its
    // three comparisons side by side, not as nested pairs.
    ASSERT_EQ(int(c->compoundType()), 2);
    ASSERT_EQ(c->subpredicates().size(), 2);
    EXPECT_EQ(int(c->subpredicates()[0]->compoundType()), 1);
    EXPECT_EQ(c->subpredicates()[0]->subpredicates().size(), 3);

    auto ops = [](const char* f) { return int(Predicate::fromFormat(f)->operatorType()); };
    EXPECT_EQ(ops("a < 1"), 0);
    // "=<" and "=>" are accepted as other spellings of "<=" and ">=", and the operator words below
    // work in lower case too.
    EXPECT_EQ(ops("a =< 1"), 1);
    EXPECT_EQ(ops("a => 1"), 3);
    EXPECT_EQ(ops("a = 1"), 4);
    EXPECT_EQ(ops("a <> 1"), 5);
    EXPECT_EQ(ops("a matches 'x'"), 6);
    EXPECT_EQ(ops("a like 'x'"), 7);
    EXPECT_EQ(ops("a beginswith 'x'"), 8);
    EXPECT_EQ(ops("a ENDSWITH 'x'"), 9);
    EXPECT_EQ(ops("a BETWEEN {1, 2}"), 100);

    auto between = Predicate::fromFormat("a BETWEEN %@", {list({1, 2})});
    // Unlike IN above, BETWEEN turns a list argument into an aggregate expression, so its bounds
    // are read through elements() and not constantValue().
    EXPECT_EQ(int(between->rightExpression()->type()), 14);
    EXPECT_EQ(between->rightExpression()->elements().size(), 2);
    EXPECT_EQ(int(Predicate::fromFormat("SELF IN %@", {list({})})->leftExpression()->type()), 1);
    EXPECT_EQ(int(Predicate::fromFormat("$x == 1")->leftExpression()->type()), 2);
    EXPECT_EQ(int(Predicate::fromFormat("now() > 1")->leftExpression()->type()), 4);
    EXPECT_EQ(int(Predicate::fromFormat("ALL a > 1")->modifier()), 1);
    // NONE has no modifier of its own: it parses as NOT around an ANY comparison, so code that
    // walks the tree meets a compound first.
    auto none = Predicate::fromFormat("NONE a > 1");
    EXPECT_EQ(int(none->compoundType()), 0);
    EXPECT_EQ(int(none->subpredicates()[0]->modifier()), 2);
    // The @count suffix remains part of the key path text.
    EXPECT_EQ(Predicate::fromFormat("calendar.syncAccounts.@count == 0")->leftExpression()->keyPath(),
              "calendar.syncAccounts.@count");
    // A leading "self." is dropped, so both spellings give the same key path.
    EXPECT_EQ(Predicate::fromFormat("self.rootItem == 1")->leftExpression()->keyPath(), "rootItem");
    // The # lets a reserved word serve as a key; it is not part of the key path.
    EXPECT_EQ(Predicate::fromFormat("#in == 1")->leftExpression()->keyPath(), "in");
}

TEST(PredicateParse, QuotedFormatsOfTheSystem)
{
    // Long formats as callers write them, tabs included.
    const char* formats[] = {
        "((startDateInternal <= %@ AND endDateInternal >= %@ AND isAllDay == 0) OR (startDateInternal <= %@ AND "
        "endDateInternal >= %@ AND isAllDay == 1))\t\tOR\t\t\t(((endDateInternal <= %@ AND isAllDay == 0) OR "
        "(endDateInternal <= %@ AND isAllDay == 1)) AND %@ >= %@ AND %@ <= %@ AND completedDate == nil)\t\tOR\t\t"
        "((endDateInternal == nil AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 1) OR "
        "(endDateInternal == nil AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 0))",
        "((proximity > 0 AND locationNotificationRadius != -1) OR beacon != nil) AND (task != nil OR context != nil "
        "OR savedFilter != nil)",
        "relationshipPath LIKE ':*' AND syncInfo.@count > 0",
        "typeInteger == nil OR NOT (typeInteger == %d AND parentTask <> nil)",
        "childCountInternal > 0 && parentTask != nil",
        "icon != nil && icon != ''",
        "key1 == %@ and key2 == %@ and code in %@",
        "title MATCHES[cd] %@ OR ANY tags.title MATCHES[cd] %@ OR project.title MATCHES[cd] %@",
        "readOnly == TRUE",
    };
    QVariantList args;
    // Twelve is the number of placeholders in the first format. The other formats use fewer, and
    // surplus arguments are no error. Parsing accepts a double for %d and doesn't check that a
    // number suits MATCHES or IN.
    for (int i = 0; i < 12; ++i)
        args << double(i);
    for (const char* f : formats) {
        const auto r = Predicate::parse(f, args);
        EXPECT_TRUE(r.ok()) << f << ": " << r.error.toStdString();
    }
}

TEST(PredicateParse, TextAndJsonRoundTrips)
{
    for (const auto& c : predicateCases()) {
        SCOPED_TRACE(c.format.toStdString());
        // Stored predicates hold object URIs in place of objects.
        const QVariantList args = resolveSampleArguments(c.arguments, [](const SampleRef& r) {
            return QVariant(QUrl("x-coredata://STORE/" + r.entity + "/p" + r.name));
        });
        const auto r = Predicate::parse(c.format, args);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        // Cases with object arguments go through JSON alone. The check also looks inside lists, so
        // "project IN %@" is left out of the text trip as well.
        if (!hasSampleRef(c.arguments)) {
            const QString text = r.predicate->format();
            // No arguments are passed this time: the printed text must carry each constant as a
            // literal.
            const auto back = Predicate::parse(text);
            ASSERT_TRUE(back.ok()) << text.toStdString() << ": " << back.error.toStdString();
            EXPECT_TRUE(*back.predicate == *r.predicate) << text.toStdString();
            // Printing may respell the original, so the text is compared with its own reprint and
            // not with the case's format.
            EXPECT_EQ(back.predicate->format(), text);
        }
        const QJsonObject json = predicateToJson(r.predicate);
        // Going through bytes, not just the QJsonObject, also covers what writing and reading JSON
        // does to numbers and strings.
        const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
        const auto fromJson = predicateFromJson(QJsonDocument::fromJson(bytes).object());
        ASSERT_TRUE(fromJson.ok()) << bytes.toStdString() << ": " << fromJson.error.toStdString();
        EXPECT_TRUE(*fromJson.predicate == *r.predicate) << bytes.toStdString();
    }
}

TEST(PredicateParse, RoundTripsKeepKindsAndEscapes)
{
    // Values that are easy to damage: a string with a quote, a backslash and a newline, an integer
    // too wide for 32 bits, nil, and a list of mixed kinds. 3.0 is here because, written as 3, it
    // would read back as an integer.
    const QVariantList args = {QString("quote \" back\\slash\nline"), 1.5, qint64(1) << 60, 3.0, true, QVariant(),
                               QVariantList{"a", 2}};
    auto p = Predicate::fromFormat("a == %@ AND b == %@ AND c == %@ AND d == %@ AND e == %@ AND f == %@ AND g IN %@", args);
    const auto text = Predicate::parse(p->format());
    ASSERT_TRUE(text.ok()) << p->format().toStdString();
    EXPECT_TRUE(*text.predicate == *p) << p->format().toStdString();
    const auto json = predicateFromJson(predicateToJson(p));
    ASSERT_TRUE(json.ok());
    EXPECT_TRUE(*json.predicate == *p);
    // Index 2 is the comparison on c, since the chain of ANDs is one flat compound. The value is
    // checked directly, apart from the tree's own equality.
    EXPECT_EQ(json.predicate->subpredicates()[2]->rightExpression()->constantValue().toLongLong(), qint64(1) << 60);

    // Empty compounds and single-element compounds survive the JSON form exactly.
    for (const auto& q : {Predicate::andPredicate({}), Predicate::orPredicate({}),
                          Predicate::andPredicate({Predicate::truePredicate()})}) {
        // A one-element AND must not shrink to the predicate inside it, and the two empty
        // compounds must stay distinct because they evaluate to opposite results.
        const auto back = predicateFromJson(predicateToJson(q));
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE(*back.predicate == *q);
    }
    // Variables, functions, subqueries
    for (const char* f : {"n >= $low", "now() > 5", "SUBQUERY(items, $i, $i.n > 1).@count == 2", "#in.yes == 1"}) {
        auto q = Predicate::fromFormat(f);
        // These formats are already spelled the way format() prints them, so the text must match
        // exactly. That includes the # before "in", without which the word would read as an
        // operator.
        EXPECT_EQ(q->format(), f);
        const auto back = predicateFromJson(predicateToJson(q));
        ASSERT_TRUE(back.ok()) << f;
        EXPECT_TRUE(*back.predicate == *q) << f;
    }
}

TEST(PredicateParse, UnstorableAndMalformedJson)
{
    auto block = Predicate::block([](const QVariant&, const QVariantMap&) { return true; });
    // A block is code and has no JSON form. Writing it still returns an object, and the failure
    // shows when that object is read back.
    EXPECT_FALSE(predicateFromJson(predicateToJson(block)).ok());
    const auto bad = QJsonDocument::fromJson(
        R"({"type":"comparison","operator":"~~","left":{"type":"keyPath","keyPath":"a"},"right":{"type":"constant","value":1}})");
    // Both sides of this comparison are well formed, leaving the operator as the sole reason to
    // refuse it; the message must name it.
    const auto r = predicateFromJson(bad.object());
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error.contains("~~"));
    // NOT needs something to negate, so an empty list is an error here although AND and OR accept
    // one.
    EXPECT_FALSE(predicateFromJson(QJsonDocument::fromJson(R"({"type":"NOT","subpredicates":[]})").object()).ok());
    // An empty object is also what QJsonDocument gives for text that isn't valid JSON, so
    // unreadable input ends up as this error.
    EXPECT_FALSE(predicateFromJson(QJsonObject()).ok());
}

TEST(PredicateParse, ValidationOfOutsidePredicates)
{
    // Paths are matched in full: "project" alone doesn't admit what lies behind it, which is why
    // "project.title" has its own entry.
    const QStringList keys = {"title", "endDateInternal", "tags", "project", "project.title"};
    // An empty operator list means no restriction on operators, so the checks without one test
    // keys and expression kinds.
    auto ok = [&](const PredicatePtr& p, const QList<Operator>& ops = {}) { return validatePredicate(p, keys, ops).ok; };
    // Counting a listed to-many needs no entry of its own: "tags" covers "tags.@count".
    EXPECT_TRUE(ok(Predicate::fromFormat("title ==[c] 'x' AND (endDateInternal >= 5 OR tags.@count == 0)")));
    EXPECT_TRUE(ok(Predicate::fromFormat("project.title BEGINSWITH 'a' AND endDateInternal BETWEEN {1, 2}")));
    EXPECT_FALSE(ok(Predicate::fromFormat("calendar == nil")));
    EXPECT_FALSE(ok(Predicate::fromFormat("project.owner.name == 'x'")));
    // Having "tags" in the list is not enough for other collection operators followed by a further
    // key.
    EXPECT_FALSE(ok(Predicate::fromFormat("tags.@sum.n == 1")));
    // Variables, functions, subqueries, custom selectors and blocks are refused even when the keys
    // they use are listed.
    EXPECT_FALSE(ok(Predicate::fromFormat("title == $x")));
    EXPECT_FALSE(ok(Predicate::fromFormat("now() > 1")));
    EXPECT_FALSE(ok(Predicate::fromFormat("SUBQUERY(tags, $t, $t.title == 'a').@count > 0")));
    EXPECT_FALSE(ok(Predicate::customSelector(Expression::keyPath("title"), Expression::constant("x"), "isFoo:")));
    EXPECT_FALSE(ok(Predicate::block([](const QVariant&, const QVariantMap&) { return true; })));
    // The key is listed, so this fails purely because MATCHES is not among the two operators
    // passed.
    EXPECT_FALSE(ok(Predicate::fromFormat("title MATCHES 'x'"), {Operator::EqualTo, Operator::Contains}));
    // The first half of the OR is valid, so validation has to go on to the second half and name
    // the key it rejects.
    const auto v = validatePredicate(Predicate::fromFormat("title == 1 OR calendar == 2"), keys);
    EXPECT_TRUE(v.error.contains("calendar"));
}
