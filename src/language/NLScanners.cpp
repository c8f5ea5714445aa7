#include "language/NLScanners.h"
#include "platform/StaticInit.h"

#include "language/NLWords.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace nlscan {

namespace {
char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Whether s holds the lower-case ASCII word w at i, in any case.
bool hasAt(const QString& s, qsizetype i, const char* w)
{
    for (; *w; ++w, ++i)
        if (i >= s.size() || lowerAscii(s[i].unicode()) != char16_t(*w))
            return false;
    return true;
}

// What ICU's \w is in ASCII.
bool isWordChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool isLineEnd(char16_t c) { return c >= 0x0a && c <= 0x0d; }

// The hour words of the patterns, in the patterns' order: the first that lets the rest match wins.
constexpr const char* kHourWords[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "1", "2", "3",
                                      "4",   "5",   "6",     "7",    "8",    "9",   "10",    "11",    "12"};

// The end of the first hour word at i for which `rest` holds there; -1 when none does.
template <class Rest> qsizetype hourAt(const QString& s, qsizetype i, Rest rest)
{
    for (const char* w : kHourWords)
        if (hasAt(s, i, w) && rest(i + qsizetype(std::strlen(w))))
            return i + qsizetype(std::strlen(w));
    return -1;
}

qsizetype skipBlanks(const QString& s, qsizetype i)
{
    while (i < s.size() && s[i] == u' ')
        ++i;
    return i;
}

// The weekday forms of the pattern below, each alternative's longest form first and its shortest
// (which no other alternative begins with) last.
const std::vector<std::vector<const char*>> kWeekdayForms = {{"monday", "mon", "mo"},
                                                             {"tuesday", "tues", "tue", "tu"},
                                                             {"wednesday", "wed", "we"},
                                                             {"thursday", "thurs", "thur", "thu", "th"},
                                                             {"friday", "fri", "fr"},
                                                             {"saturday", "sat", "sa"}};

// The weekday form at i that ends before a blank, a comma or the line's end (lineEnd): the
// longest first, each with and then without a dot.
std::optional<NLRange> weekdayFormAt(const QString& s, qsizetype i, qsizetype lineEnd)
{
    auto endsWell = [&](qsizetype e) { return e == lineEnd || (e < lineEnd && (s[e] == u' ' || s[e] == u',')); };
    // Every form begins with one of these letters; most words begin with none.
    const char16_t first = i < s.size() ? lowerAscii(s[i].unicode()) : 0;
    if (first != u'm' && first != u't' && first != u'w' && first != u'f' && first != u's')
        return std::nullopt;
    for (const auto& forms : kWeekdayForms) {
        if (!hasAt(s, i, forms.back()))
            continue;
        for (const char* f : forms) {
            if (!hasAt(s, i, f))
                continue;
            const qsizetype e = i + qsizetype(std::strlen(f));
            if (e < lineEnd && s[e] == u'.' && endsWell(e + 1))
                return NLRange{i, e + 1 - i};
            if (endsWell(e))
                return NLRange{i, e - i};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

bool isAscii(QStringView s)
{
    const char16_t* p = s.utf16();
    char16_t any = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        any |= p[i];
    return any <= 0x7f;
}

QString lowered(QStringView s)
{
    QString out(s.size(), Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    const char16_t* p = s.utf16();
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (p[i] > 0x7f)
            return s.toString().toLower();
        o[i] = lowerAscii(p[i]);
    }
    return out;
}

namespace {
// s lowered into out; false when s is not all ASCII.
bool loweredAscii(QStringView s, std::string& out)
{
    out.resize(size_t(s.size()));
    const char16_t* p = s.utf16();
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (p[i] > 0x7f)
            return false;
        out[size_t(i)] = char(lowerAscii(p[i]));
    }
    return true;
}
} // namespace

namespace {
// The last whole string asked about, with its lowering. Holding a copy keeps its buffer from
// being written in place, so the same buffer means the same text; raw-data strings are never
// kept (nullptr).
struct Lowered {
    QString source;
    std::string text;
    bool ascii = false;
};
const Lowered* loweredOnce(const QString& s)
{
    thread_local Lowered last;
    const bool same = !last.source.isNull() && last.source.constData() == s.constData() && last.source.size() == s.size();
    if (!same) {
        if (!const_cast<QString&>(s).data_ptr().d_ptr())
            return nullptr;
        last.source = s;
        last.ascii = loweredAscii(s, last.text);
    }
    return &last;
}
} // namespace

bool containsWord(const QString& s, QStringView word)
{
    thread_local std::string lowerWord;
    const Lowered* lowered = loweredOnce(s);
    if (!lowered)
        return containsWord(QStringView(s), word);
    if (!lowered->ascii || !loweredAscii(word, lowerWord))
        return s.contains(word, Qt::CaseInsensitive);
    return lowered->text.find(lowerWord) != std::string::npos;
}

bool containsWord(QStringView s, QStringView word)
{
    thread_local std::string text, lowerWord;
    if (!loweredAscii(s, text) || !loweredAscii(word, lowerWord))
        return s.contains(word, Qt::CaseInsensitive);
    return text.find(lowerWord) != std::string::npos;
}

namespace {
bool containsAnyLowered(QStringView s, bool ascii, const std::string& text, std::initializer_list<const char*> lowerWords)
{
    if (!ascii) {
        for (const char* w : lowerWords)
            if (s.contains(QLatin1StringView(w), Qt::CaseInsensitive))
                return true;
        return false;
    }
    // Word by word: the library's search skips to each first letter, which beats one pass that
    // tries every word at every letter for the few short words asked here.
    const std::string_view t(text);
    for (const char* w : lowerWords)
        if (*w && t.find(w) != std::string_view::npos)
            return true;
    return false;
}
} // namespace

bool containsAnyWord(QStringView s, std::initializer_list<const char*> lowerWords)
{
    thread_local std::string text;
    const bool ascii = loweredAscii(s, text);
    return containsAnyLowered(s, ascii, text, lowerWords);
}

bool containsAnyWord(const QString& s, std::initializer_list<const char*> lowerWords)
{
    const Lowered* lowered = loweredOnce(s);
    if (!lowered)
        return containsAnyWord(QStringView(s), lowerWords);
    return containsAnyLowered(s, lowered->ascii, lowered->text, lowerWords);
}

// "(at)( +)HOUR(\W*)$": the hour of the first "at", then blanks, then an hour, then nothing but
// non-word characters to the end.
std::optional<NLRange> hourAtTheEnd(const QString& s)
{
    // Where the trailing non-word characters begin.
    qsizetype tail = s.size();
    while (tail > 0 && !isWordChar(s[tail - 1].unicode()))
        --tail;
    for (qsizetype p = 0; p + 1 < s.size(); ++p) {
        if (!hasAt(s, p, "at") || p + 2 >= s.size() || s[p + 2] != u' ')
            continue;
        const qsizetype h = skipBlanks(s, p + 2);
        const qsizetype e = hourAt(s, h, [&](qsizetype end) { return end >= tail; });
        if (e >= 0)
            return NLRange{h, e - h};
    }
    return std::nullopt;
}

// "(^|( +))([^ ]+)( +)HOUR((( *)-( *))|( +)(to|thru|through)( +))([0-9])": the first run of
// non-blanks followed by blanks, an hour and a joiner before a digit; gives the run and the hour.
std::optional<WordAndHour> hourBeforeRange(const QString& s)
{
    auto isDigit = [&](qsizetype i) { return i < s.size() && s[i] >= u'0' && s[i] <= u'9'; };
    auto joinerThenDigit = [&](qsizetype i) {
        const qsizetype b = skipBlanks(s, i);
        if (b < s.size() && s[b] == u'-')
            return isDigit(skipBlanks(s, b + 1));
        if (b == i)
            return false;
        for (const char* w : {"to", "thru", "through"}) {
            const qsizetype after = b + qsizetype(std::strlen(w));
            if (hasAt(s, b, w) && after < s.size() && s[after] == u' ')
                return isDigit(skipBlanks(s, after));
        }
        return false;
    };
    for (qsizetype p = skipBlanks(s, 0); p < s.size();) {
        qsizetype runEnd = p;
        while (runEnd < s.size() && s[runEnd] != u' ')
            ++runEnd;
        const qsizetype h = skipBlanks(s, runEnd);
        if (h > runEnd) {
            const qsizetype e = hourAt(s, h, joinerThenDigit);
            if (e >= 0)
                return WordAndHour{{p, runEnd - p}, {h, e - h}};
        }
        p = h;
    }
    return std::nullopt;
}

// "^(.*? +)(last +|this +|next +)?(WEEKDAY\.?)([ ,]|$)(.*)" over every line: the first weekday of
// each line that follows a blank.
std::vector<WeekdayMatch> weekdaysByLine(const QString& s)
{
    std::vector<WeekdayMatch> out;
    for (qsizetype lineStart = 0; lineStart < s.size();) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < s.size() && !isLineEnd(s[lineEnd].unicode()))
            ++lineEnd;
        for (qsizetype q = lineStart + 1; q < lineEnd; ++q) {
            if (s[q - 1] != u' ' || s[q] == u' ')
                continue;
            std::optional<WeekdayMatch> found;
            for (const char* qualifier : {"last", "this", "next"}) {
                const qsizetype after = q + 4;
                if (!hasAt(s, q, qualifier) || after >= lineEnd || s[after] != u' ')
                    continue;
                if (const auto day = weekdayFormAt(s, skipBlanks(s, after), lineEnd))
                    found = WeekdayMatch{{q, day->start - q}, *day};
            }
            if (!found)
                if (const auto day = weekdayFormAt(s, q, lineEnd))
                    found = WeekdayMatch{{}, *day};
            if (found) {
                out.push_back(*found);
                break;
            }
        }
        lineStart = lineEnd + 1;
    }
    return out;
}

std::optional<LengthMatch> firstLength(const QString& s, qsizetype start, qsizetype length)
{
    const qsizetype end = start + length;
    const auto at = [&](qsizetype i, const char* w) {
        for (; *w; ++w, ++i)
            if (i >= end || lowerAscii(s[i].unicode()) != char16_t(*w))
                return false;
        return true;
    };
    const auto blanksFrom = [&](qsizetype i) {
        while (i < end && s[i] == u' ')
            ++i;
        return i;
    };
    // The unit's end at i, the pattern's alternatives in order, each taking its optional parts.
    const auto unitAt = [&](qsizetype i) -> qsizetype {
        static constexpr std::pair<const char*, const char*> kUnits[] = {{"min", "ute"}, {"hr", nullptr},  {"hour", nullptr},
                                                                         {"day", nullptr}, {"wk", nullptr},  {"week", nullptr},
                                                                         {"mo", "nth"},   {"yr", nullptr},  {"year", nullptr}};
        for (const auto& [word, more] : kUnits) {
            if (!at(i, word))
                continue;
            qsizetype e = i + qsizetype(std::strlen(word));
            if (more && at(e, more))
                e += qsizetype(std::strlen(more));
            if (at(e, "s"))
                ++e;
            if (at(e, "."))
                ++e;
            return e;
        }
        return -1;
    };
    for (qsizetype p = start; p < end; ++p) {
        // A match found from later in a run of blanks is found from its first blank.
        if (s[p] != u' ' || (p > start && s[p - 1] == u' '))
            continue;
        const qsizetype word = blanksFrom(p);
        if (!at(word, "for"))
            continue;
        const qsizetype number = blanksFrom(word + 3);
        if (number == word + 3)
            continue;
        qsizetype runEnd = number;
        while (runEnd < end && s[runEnd] != u' ')
            ++runEnd;
        // The number gives back its characters one by one until a unit follows it.
        for (qsizetype k = runEnd; k > number; --k) {
            const qsizetype unit = k == runEnd ? blanksFrom(k) : k;
            if (const qsizetype e = unitAt(unit); e >= 0)
                return LengthMatch{{p, e - p}, {number, k - number}, {unit, e - unit}};
        }
    }
    return std::nullopt;
}

QString markMeals(const QString& s)
{
    static constexpr const char* kMeals[] = {"breakfast", "lunch", "dinner"};
    const std::vector<bool> breaks = nlwords::asciiBreaks(s, nlwords::Rules::Root);
    QString out;
    qsizetype copied = 0;
    for (qsizetype p = 0; p < s.size(); ++p) {
        if (!breaks[size_t(p)])
            continue;
        for (const char* meal : kMeals) {
            const qsizetype e = p + qsizetype(std::strlen(meal));
            if (!hasAt(s, p, meal) || !breaks[size_t(e)])
                continue;
            out += QStringView(s).sliced(copied, p - copied);
            out += u'_';
            copied = p;
            p = e - 1;
            break;
        }
    }
    if (copied == 0 && out.isEmpty())
        return s;
    out += QStringView(s).sliced(copied);
    return out;
}

std::optional<QString> unmarkMeals(QString& s)
{
    static constexpr const char* kMeals[] = {"breakfast", "lunch", "dinner"};
    std::optional<QString> first;
    QString out;
    qsizetype copied = 0;
    for (qsizetype p = s.indexOf(u'_'); p >= 0; p = s.indexOf(u'_', p + 1)) {
        for (const char* meal : kMeals) {
            if (!hasAt(s, p + 1, meal))
                continue;
            if (!first)
                first = QString::fromLatin1(meal);
            out += QStringView(s).sliced(copied, p - copied);
            copied = p + 1;
            break;
        }
    }
    if (first) {
        out += QStringView(s).sliced(copied);
        s = out;
    }
    return first;
}

QString wordPattern(const QString& word) { return QStringLiteral("^(.*)(\\b%1\\b)(.*)").arg(word); }

std::optional<NLRange> lastWordOfFirstLine(const QString& s, QStringView word)
{
    const qsizetype n = word.size();
    if (n == 0)
        return std::nullopt;
    // The word breaks a pattern's \b reads.
    const std::vector<bool> breaks = nlwords::asciiBreaks(s, nlwords::Rules::Root);
    auto wordAt = [&](qsizetype p) {
        for (qsizetype j = 0; j < n; ++j)
            if (lowerAscii(s[p + j].unicode()) != lowerAscii(word[j].unicode()))
                return false;
        return breaks[size_t(p)] && breaks[size_t(p + n)];
    };
    for (qsizetype lineStart = 0; lineStart < s.size();) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < s.size() && !isLineEnd(s[lineEnd].unicode()))
            ++lineEnd;
        for (qsizetype p = lineEnd - n; p >= lineStart; --p)
            if (wordAt(p))
                return NLRange{p, n};
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

QString fieldPattern(const QString& label, const QString& others)
{
    // What may not stand right before a label: "Local:" holds no "cal:".
    static const QString labelStart = QStringLiteral("(?<![\\p{L}\\p{N}_])");
    return QStringLiteral("^(.* *)%1(%2)( *: *)(.*?)( *)(%1(?:%3) *:.*|$)").arg(labelStart, label, others);
}

std::optional<FieldMatch> fieldByLine(const QString& s, QStringView label, QStringView others)
{
    auto wordBefore = [&](qsizetype i) { return i > 0 && isWordChar(s[i - 1].unicode()); };
    // The end of "word *:" at i for the first of the words that fits there; -1 when none does.
    auto labelledAt = [&](qsizetype i, qsizetype lineEnd, QStringView words, qsizetype* wordEnd) -> qsizetype {
        if (wordBefore(i))
            return -1;
        for (const QStringView w : words.tokenize(u'|')) {
            if (i + w.size() > lineEnd)
                continue;
            qsizetype j = 0;
            while (j < w.size() && lowerAscii(s[i + j].unicode()) == lowerAscii(w[j].unicode()))
                ++j;
            if (j < w.size())
                continue;
            const qsizetype colon = skipBlanks(s, i + j);
            if (colon < lineEnd && s[colon] == u':') {
                *wordEnd = i + j;
                return colon + 1;
            }
        }
        return -1;
    };
    for (qsizetype lineStart = 0; lineStart < s.size();) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < s.size() && !isLineEnd(s[lineEnd].unicode()))
            ++lineEnd;
        // The leading ".*" is greedy: the line's last label wins.
        std::optional<NLRange> found;
        qsizetype afterColon = -1;
        for (qsizetype p = lineStart; p < lineEnd; ++p) {
            qsizetype wordEnd = 0;
            if (const qsizetype c = labelledAt(p, lineEnd, label, &wordEnd); c >= 0) {
                found = NLRange{p, wordEnd - p};
                afterColon = c;
            }
        }
        if (found) {
            // The value is lazy: it ends at the first place where blanks lead to a label or the end.
            const qsizetype valueStart = skipBlanks(s, afterColon);
            for (qsizetype v = valueStart;; ++v) {
                const qsizetype w = skipBlanks(s, v);
                qsizetype unused = 0;
                if (w == lineEnd || labelledAt(w, lineEnd, others, &unused) >= 0)
                    return FieldMatch{*found, {valueStart, v - valueStart}, w};
            }
        }
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

} // namespace nlscan

namespace nlscan {
const QString kWeekdayPattern KR_CONSTANT_LEVEL(0) = QStringLiteral(
    "^(.*? +)(last +|this +|next +)?(mo(n(day)?)?\\.?|tu(e(s(day)?)?)?\\.?|we(d(nesday)?)?\\.?|"
    "th(u(r(s(day)?)?)?)?\\.?|fr(i(day)?)?\\.?|sa(t(urday)?)?\\.?)([ ,]|$)(.*)");
const QString kHourAtTheEndPattern KR_CONSTANT_LEVEL(0) =
    QStringLiteral("(at)( +)(one|two|three|four|five|six|seven|eight|nine|1|2|3|4|5|6|7|8|9|10|11|12)(\\W*)$");
const QString kHourBeforeRangePattern KR_CONSTANT_LEVEL(0) = QStringLiteral(
    "(^|( +))([^ ]+)( +)(one|two|three|four|five|six|seven|eight|nine|1|2|3|4|5|6|7|8|9|10|11|12)"
    "((( *)-( *))|( +)(to|thru|through)( +))([0-9])");
const QString kMealMarkPattern KR_CONSTANT_LEVEL(0) = QStringLiteral("(_)(breakfast|lunch|dinner)");
const QString kLengthPattern KR_CONSTANT_LEVEL(0) =
    QStringLiteral("( +for +)([^ ]+)( *)((min(ute)?|hr|hour|day|wk|week|mo(nth)?|yr|year)s?\\.?)");
const QString kMealWordPattern KR_CONSTANT_LEVEL(0) = QStringLiteral("\\b(breakfast|lunch|dinner)\\b");
} // namespace nlscan
