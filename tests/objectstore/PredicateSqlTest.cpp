// The SQL functions give the evaluator's answers, row by row.
#include "objectstore/predicate/PredicateSql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace objectstore;

namespace {

// Runs the predicate SQL functions on a private in-memory SQLite database, so the tests can hold
// their answers against the C++ string functions. The constructor opens the connection and
// registers the functions before any query. The helpers prepare a one-row SELECT, bind the
// arguments, step once and copy the result out before finalizing. The tests sweep a grid of
// inputs, then pin single cases of folding, matching and nil handling.
struct Db {
    sqlite3* db = nullptr;
    Db()
    {
        sqlite3_open(":memory:", &db);
        // EXPECT, since gtest's ASSERT macros return from the function and can't be used in a
        // constructor.
        EXPECT_TRUE(registerPredicateSqlFunctions(db));
    }
    ~Db() { sqlite3_close(db); }

    // pred_string(op, options, left, right); a null QVariant binds NULL.
    int stringOp(Operator op, int options, const QVariant& l, const QVariant& r)
    {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT pred_string(?, ?, ?, ?)", -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_int(st, 1, int(op));
        sqlite3_bind_int(st, 2, options);
        bindValue(st, 3, l);
        bindValue(st, 4, r);
        EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
        const int type = sqlite3_column_type(st, 0);
        const int v = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        // sqlite3_column_int reads NULL as 0, which would pass for false. Returning -1 makes a
        // NULL result fail against an expected 0 or 1.
        return type == SQLITE_NULL ? -1 : v;
    }
    QString fold(const QString& s, int options)
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT pred_fold(?, ?)", -1, &st, nullptr);
        const QByteArray b = s.toUtf8();
        sqlite3_bind_text(st, 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, options);
        sqlite3_step(st);
        // The text belongs to the statement, so it is copied into a QString before the finalize.
        const QString out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    }
    static void bindValue(sqlite3_stmt* st, int i, const QVariant& v)
    {
        if (!v.isValid()) {
            sqlite3_bind_null(st, i);
        } else if (v.typeId() == QMetaType::QString) {
            const QByteArray b = v.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, because b is gone when this branch
            // ends, before the statement is stepped.
            sqlite3_bind_text(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        } else {
            // Integers go in as doubles too: 5 is bound as 5.0.
            sqlite3_bind_double(st, i, v.toDouble());
        }
    }
};

} // namespace

TEST(PredicateSql, StringFunctionAgreesWithEvaluator)
{
    Db db;
    const QStringList texts = {"", "Caf\u00e9", "CAFE", "cafe au lait", "R\u00e9sum\u00e9", "Stra\u00dfe", "STRASSE",
                               "a*b", "abc", "\U0001F600 smile", "\uFB01le", "x.y", "ABC"};
    // The same patterns go to every operator, so "(" also reaches Matches as an unclosed group;
    // both sides must still agree on it.
    const QStringList patterns = {"caf", "cafe", "CAF\u00c9", "a\\*b", "*b*", "?bc", "caf.*", "(", "resume",
                                  "strasse", "\U0001F600*", "", "x.y", "[a-c]+"};
    const Operator ops[] = {Operator::LessThan, Operator::LessThanOrEqual, Operator::GreaterThan,
                            Operator::GreaterThanOrEqual, Operator::EqualTo, Operator::NotEqualTo, Operator::Matches,
                            Operator::Like, Operator::BeginsWith, Operator::EndsWith, Operator::Contains};
    // 13 texts, 14 patterns, 11 operators and 4 option values make 8008 comparisons.
    for (const QString& t : texts)
        for (const QString& p : patterns)
            for (Operator op : ops)
                for (int options : {0, 1, 2, 3})
                    EXPECT_EQ(db.stringOp(op, options, t, p), compareStrings(op, options, t, p) ? 1 : 0)
                        << t.toStdString() << " " << int(op) << "/" << options << " " << p.toStdString();
}

TEST(PredicateSql, FoldingAndWholeStringMatching)
{
    Db db;
    EXPECT_EQ(db.fold("Caf\u00c9", 3), "cafe");
    EXPECT_EQ(db.fold("Caf\u00c9", 1), "caf\u00e9");
    EXPECT_EQ(db.fold("Caf\u00c9", 2), "CafE");
    // Folding can lengthen a string: the sharp s becomes "ss", so both sides end up as "strasse".
    EXPECT_EQ(foldString("Stra\u00dfe", 1), foldString("STRASSE", 1));
    EXPECT_TRUE(compareStrings(Operator::EqualTo, CaseInsensitive, "Stra\u00dfe", "strasse"));
    // decomposed and composed forms are one text once diacritics are ignored
    EXPECT_TRUE(compareStrings(Operator::EqualTo, DiacriticInsensitive, "Re\u0301sume\u0301", "R\u00e9sum\u00e9"));
    // "abc" occurs inside "xabc", but Matches has to cover the whole string.
    EXPECT_FALSE(compareStrings(Operator::Matches, 0, "xabc", "abc"));
    EXPECT_TRUE(compareStrings(Operator::Matches, CaseInsensitive, "ABC", "abc"));
    EXPECT_TRUE(compareStrings(Operator::Matches, CaseInsensitive | DiacriticInsensitive, "\u00c9t\u00e9", "ete"));
    // The pattern is a\*b after C++ unescaping, so the star is literal; as a wildcard it would
    // also accept "axb" below.
    EXPECT_TRUE(compareStrings(Operator::Like, 0, "a*b", "a\\*b"));
    EXPECT_FALSE(compareStrings(Operator::Like, 0, "axb", "a\\*b"));
    // The emoji takes two UTF-16 units in a QString, yet one "?" must consume it whole.
    EXPECT_TRUE(compareStrings(Operator::Like, 0, "\U0001F600", "?"));
    // code point order, as SQLite's BINARY collation orders UTF-8
    EXPECT_TRUE(compareStrings(Operator::LessThan, 0, "\uFFFD", "\U0001F600"));
}

TEST(PredicateSql, NilAndNonTextSides)
{
    Db db;
    // Two nils are equal here, whereas SQL's own NULL = NULL yields NULL, which stringOp would
    // report as -1.
    EXPECT_EQ(db.stringOp(Operator::EqualTo, 1, QVariant(), QVariant()), 1);
    EXPECT_EQ(db.stringOp(Operator::EqualTo, 1, QVariant(), "a"), 0);
    EXPECT_EQ(db.stringOp(Operator::NotEqualTo, 1, QVariant(), "a"), 1);
    EXPECT_EQ(db.stringOp(Operator::Contains, 1, QVariant(), "a"), 0);
    // A number is not turned into text for a string operator, so 5 doesn't begin with "5".
    EXPECT_EQ(db.stringOp(Operator::BeginsWith, 0, 5, "5"), 0);
    EXPECT_EQ(db.stringOp(Operator::EqualTo, 0, 5, 5.0), 1);
}
