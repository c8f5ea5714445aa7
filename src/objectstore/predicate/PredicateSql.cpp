/*
 * Gives predicate strings one set of rules for C++ callers and for SQLite. Text is folded first
 * according to its options and then compared, except that regular expressions fold only diacritics
 * and leave case to the regex engine. The SQL functions are thin wrappers that unpack SQLite
 * values and call the same folding and comparing code, so a change to a rule here reaches both
 * sides at once. They must be registered on a connection before a statement that uses them is
 * prepared there. The only state is a small per-thread cache of compiled patterns.
 */
#include "objectstore/predicate/PredicateSql.h"

#include "platform/icu/IcuSupport.h"

#include <QHash>

#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <list>

namespace objectstore {

using platform::icu_support::fromUnicode;
using platform::icu_support::toUnicode;

namespace {

// Decomposes, drops the marks and recomposes: "é" becomes "e" plus U+0301, the mark goes and "e"
// is left. Only non-spacing marks are dropped, so spacing and enclosing marks stay. If ICU fails
// before the stripping, the input comes back unchanged.
icu::UnicodeString removeDiacritics(const icu::UnicodeString& in)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return in;
    icu::UnicodeString decomposed = nfd->normalize(in, status);
    if (U_FAILURE(status))
        return in;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        // A code point above U+FFFF takes two UTF-16 units, so the step depends on the character
        // just read.
        i += U16_LENGTH(c);
    }
    icu::UnicodeString out = nfc->normalize(stripped, status);
    return U_FAILURE(status) ? stripped : out;
}

// Full case folding can change the length: "Straße" becomes "strasse". Case folding alone doesn't
// normalize, so a composed and a decomposed "é" stay different unless DiacriticInsensitive is set
// too.
icu::UnicodeString fold(const icu::UnicodeString& in, int options)
{
    icu::UnicodeString s = in;
    if (options & DiacriticInsensitive)
        s = removeDiacritics(s);
    if (options & CaseInsensitive)
        s.foldCase(U_FOLD_CASE_DEFAULT);
    return s;
}

// Code point order (what SQLite's BINARY collation gives on UTF-8): UTF-16 order with the
// surrogates moved above U+E000..U+FFFF.
int compareCodePoints(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y)
            continue;
        // Only the first differing unit needs the shift. U+FF5E against U+1F600 compares 0xFF5E
        // with the surrogate 0xD83D; shifted they are 0xF75E and 0xF83D, so the emoji sorts after,
        // as its code point does.
        auto fix = [](char16_t u) -> int {
            if (u >= 0xD800 && u <= 0xDFFF)
                return u + 0x2000;
            if (u >= 0xE000)
                return u - 0x800;
            return u;
        };
        return fix(x) < fix(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// * any run, ? one code point, \ escapes the next one. Iterative with one backtrack point.
bool likeMatch(const QList<uint>& text, const QList<uint>& pattern)
{
    // starP is the latest * seen and starT the text position where its run currently ends.
    // Remembering one star is enough, because whatever an earlier star could absorb, the later one
    // can absorb as well.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            uint pc = pattern[p];
            if (pc == '*') {
                starP = p++;
                starT = t;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++t;
                continue;
            }
            // A backslash that ends the pattern has nothing to escape and matches itself.
            bool escaped = pc == '\\' && p + 1 < pattern.size();
            uint lit = escaped ? pattern[p + 1] : pc;
            if (lit == text[t]) {
                p += escaped ? 2 : 1;
                ++t;
                continue;
            }
        }
        if (starP < 0)
            return false;
        // Mismatch after a star: the star takes one more character and matching resumes behind it.
        // With "*ab" on "aab" the first try fails at the second "a", then starT becomes 1 and "ab"
        // matches.
        p = starP + 1;
        t = ++starT;
    }
    // The text is used up, so what is left of the pattern may only be stars, which match an empty
    // run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Compiled patterns are reused: SQL calls the matcher once per row with the same pattern.
std::shared_ptr<icu::RegexPattern> compiledPattern(const QString& pattern, bool caseInsensitive)
{
    struct Entry {
        QString pattern;
        bool ci;
        std::shared_ptr<icu::RegexPattern> compiled;
    };
    // One list per thread, so no lock is needed. The most recently used entry is at the front and
    // the list holds at most 32; callers share ownership, so a pattern in use survives being
    // dropped from it.
    thread_local std::list<Entry> cache;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->ci == caseInsensitive && it->pattern == pattern) {
            cache.splice(cache.begin(), cache, it);
            return cache.front().compiled;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError perr;
    std::shared_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(toUnicode(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, perr, status));
    // A failed compile is cached as a null pointer, so a bad pattern isn't compiled again for each
    // row.
    if (U_FAILURE(status))
        compiled.reset();
    cache.push_front({pattern, caseInsensitive, compiled});
    if (cache.size() > 32)
        cache.pop_back();
    return compiled;
}

bool regexMatch(const QString& text, const QString& pattern, int options)
{
    // Only the diacritics option is applied to the pattern text. Folding its case would turn
    // escapes such as \D into \d and change their meaning, so case goes in as a compile flag.
    const int diacritics = options & DiacriticInsensitive;
    auto compiled = compiledPattern(diacritics ? foldString(pattern, diacritics) : pattern, options & CaseInsensitive);
    if (!compiled)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it has to be a named local declared
    // before the matcher.
    icu::UnicodeString subject = fold(toUnicode(text), diacritics);
    std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(subject, status));
    if (U_FAILURE(status) || !m)
        return false;
    bool result = m->matches(status);
    return U_SUCCESS(status) && result;
}

} // namespace

QString foldString(const QString& text, int options)
{
    if (!(options & (CaseInsensitive | DiacriticInsensitive)))
        return text;
    return fromUnicode(fold(toUnicode(text), options));
}

bool compareStrings(Operator op, int options, const QString& left, const QString& right)
{
    if (op == Operator::Matches)
        return regexMatch(left, right, options);
    const QString l = foldString(left, options);
    const QString r = foldString(right, options);
    switch (op) {
    case Operator::LessThan: return compareCodePoints(l, r) < 0;
    case Operator::LessThanOrEqual: return compareCodePoints(l, r) <= 0;
    case Operator::GreaterThan: return compareCodePoints(l, r) > 0;
    case Operator::GreaterThanOrEqual: return compareCodePoints(l, r) >= 0;
    case Operator::EqualTo: return l == r;
    case Operator::NotEqualTo: return l != r;
    case Operator::Like: return likeMatch(l.toUcs4(), r.toUcs4());
    case Operator::BeginsWith: return l.startsWith(r);
    case Operator::EndsWith: return l.endsWith(r);
    case Operator::Contains: return l.contains(r);
    // With the operands in this order, In on two strings asks whether the left one is a substring
    // of the right one.
    case Operator::In: return r.contains(l);
    default: return false;
    }
}

namespace {

QString textArg(sqlite3_value* v)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
}

void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // Numbers and blobs pass through with their type intact, so a column of mixed types can be
    // folded.
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    const QByteArray out = foldString(textArg(argv[0]), sqlite3_value_int(argv[1])).toUtf8();
    // The buffer dies on return, so SQLite must take its own copy.
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

void stringFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // Never NULL, and nil or non-text sides answer as the evaluator does, so that NOT agrees too.
    const auto op = Operator(sqlite3_value_int(argv[0]));
    const int lt = sqlite3_value_type(argv[2]), rt = sqlite3_value_type(argv[3]);
    // Without text on both sides only equality can hold: two NULLs are equal, two numbers compare
    // as doubles, and a blob equals nothing here. For NULL against 'a', NotEqualTo gives 1 and the
    // other operators give 0.
    if (lt != SQLITE_TEXT || rt != SQLITE_TEXT) {
        bool equal = false;
        if (lt == SQLITE_NULL || rt == SQLITE_NULL)
            equal = lt == rt;
        else if (lt != SQLITE_TEXT && lt != SQLITE_BLOB && rt != SQLITE_TEXT && rt != SQLITE_BLOB)
            equal = sqlite3_value_double(argv[2]) == sqlite3_value_double(argv[3]);
        int result = 0;
        if (op == Operator::EqualTo)
            result = equal;
        else if (op == Operator::NotEqualTo)
            result = !equal;
        sqlite3_result_int(ctx, result);
        return;
    }
    sqlite3_result_int(ctx, compareStrings(op, sqlite3_value_int(argv[1]), textArg(argv[2]), textArg(argv[3])) ? 1 : 0);
}

} // namespace

bool registerPredicateSqlFunctions(sqlite3* db)
{
    // Deterministic lets SQLite reuse results for equal arguments and accept the functions in
    // indexes, so they must depend on nothing but their arguments.
    int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
#ifdef SQLITE_INNOCUOUS
    flags |= SQLITE_INNOCUOUS;
#endif
    int rc1 = sqlite3_create_function_v2(db, "pred_fold", 2, flags, nullptr, foldFunction, nullptr, nullptr, nullptr);
    int rc2 = sqlite3_create_function_v2(db, "pred_string", 4, flags, nullptr, stringFunction, nullptr, nullptr, nullptr);
    return rc1 == SQLITE_OK && rc2 == SQLITE_OK;
}

} // namespace objectstore
