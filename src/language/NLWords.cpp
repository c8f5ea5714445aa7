#include "language/NLWords.h"

#include "language/NLScanners.h"

#include <unicode/brkiter.h>

#include <array>
#include <memory>

namespace {

// One iterator per thread, cloned from a prototype: creating one loads the rule data.
icu::BreakIterator* wordIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale("en_US_POSIX"), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return it.get();
}

// The word-break classes ASCII characters have in ICU's rules. The colon joins nothing there;
// the full stop joins letters only under the root rules.
enum class WB : unsigned char { Other, CR, LF, Newline, Space, Letter, Digit, Underscore, MidNum, Quote, FullStop };

constexpr WB classOfChar(char16_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return WB::Letter;
    if (c >= '0' && c <= '9')
        return WB::Digit;
    switch (c) {
    case '\r': return WB::CR;
    case '\n': return WB::LF;
    case '\v':
    case '\f': return WB::Newline;
    case ' ': return WB::Space;
    case '_': return WB::Underscore;
    case '.': return WB::FullStop;
    case ',':
    case ';': return WB::MidNum;
    case '\'': return WB::Quote;
    default: return WB::Other;
    }
}

constexpr auto kClasses = [] {
    std::array<WB, 128> table{};
    for (char16_t c = 0; c < 128; ++c)
        table[c] = classOfChar(c);
    return table;
}();

inline WB classOf(char16_t c) { return c < 128 ? kClasses[c] : WB::Other; }

// Whether the characters at i - 1 and i stay together.
bool joined(const std::vector<WB>& c, size_t i, nlwords::Rules rules)
{
    const WB before = c[i - 1];
    const WB at = c[i];
    const WB beforeThat = i >= 2 ? c[i - 2] : WB::Other;
    const WB after = i + 1 < c.size() ? c[i + 1] : WB::Other;
    const auto isLineEnd = [](WB w) { return w == WB::CR || w == WB::LF || w == WB::Newline; };
    const auto isWordy = [](WB w) { return w == WB::Letter || w == WB::Digit; };
    if (before == WB::CR && at == WB::LF)
        return true;
    if (isLineEnd(before) || isLineEnd(at))
        return false;
    if (before == WB::Space && at == WB::Space)
        return true;
    if (isWordy(before) && isWordy(at))
        return true;
    // Letters around an apostrophe ("don't"), and a full stop under the root rules.
    const auto isLetterMid = [rules](WB w) { return w == WB::Quote || (w == WB::FullStop && rules == nlwords::Rules::Root); };
    if (before == WB::Letter && isLetterMid(at) && after == WB::Letter)
        return true;
    if (beforeThat == WB::Letter && isLetterMid(before) && at == WB::Letter)
        return true;
    // Digits around a separator ("3,000", "1.5").
    const auto isNumberMid = [](WB w) { return w == WB::MidNum || w == WB::Quote || w == WB::FullStop; };
    if (before == WB::Digit && isNumberMid(at) && after == WB::Digit)
        return true;
    if (beforeThat == WB::Digit && isNumberMid(before) && at == WB::Digit)
        return true;
    if (at == WB::Underscore && (isWordy(before) || before == WB::Underscore))
        return true;
    return before == WB::Underscore && isWordy(at);
}

// ICU gives a piece a word status when it holds a letter or a digit, or two underscores or more.
bool isWord(QStringView piece)
{
    for (const QChar c : piece) {
        const WB w = classOf(c.unicode());
        if (w == WB::Letter || w == WB::Digit)
            return true;
    }
    return piece.size() >= 2 && classOf(piece[0].unicode()) == WB::Underscore;
}

void fillEnclosing(std::vector<NLWord>& words, qsizetype start, qsizetype length)
{
    // Enclosing ranges run to the next word; the first also covers what precedes it.
    for (size_t i = 0; i < words.size(); ++i) {
        const qsizetype from = i == 0 ? start : words[i].word.start;
        const qsizetype to = i + 1 < words.size() ? words[i + 1].word.start : start + length;
        words[i].enclosing = {from, to - from};
    }
}

} // namespace

namespace nlwords {

std::vector<bool> asciiBreaks(QStringView s, Rules rules)
{
    std::vector<WB> classes(size_t(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i)
        classes[size_t(i)] = classOf(s[i].unicode());
    std::vector<bool> breaks(size_t(s.size()) + 1, true);
    for (size_t i = 1; i < classes.size(); ++i)
        breaks[i] = !joined(classes, i, rules);
    return breaks;
}

} // namespace nlwords

std::vector<NLWord> nlWords(const QString& s, qsizetype start, qsizetype length)
{
    if (length <= 0 || start < 0 || start + length > s.size())
        return {};
    const QStringView text = QStringView(s).sliced(start, length);
    if (!nlscan::isAscii(text))
        return nlWordsICU(s, start, length);
    std::vector<NLWord> words;
    const std::vector<bool> breaks = nlwords::asciiBreaks(text);
    qsizetype b = 0;
    for (qsizetype e = 1; e <= length; ++e) {
        if (!breaks[size_t(e)])
            continue;
        if (isWord(text.sliced(b, e - b)))
            words.push_back({{start + b, e - b}, {start + b, e - b}});
        b = e;
    }
    fillEnclosing(words, start, length);
    return words;
}

std::vector<NLWord> nlWordsICU(const QString& s, qsizetype start, qsizetype length)
{
    std::vector<NLWord> words;
    icu::BreakIterator* it = wordIterator();
    if (!it || length <= 0 || start < 0 || start + length > s.size())
        return words;
    const icu::UnicodeString text(false, reinterpret_cast<const char16_t*>(s.utf16() + start), int32_t(length));
    it->setText(text);
    int32_t b = it->first();
    for (int32_t e = it->next(); e != icu::BreakIterator::DONE; b = e, e = it->next()) {
        if (it->getRuleStatus() == UBRK_WORD_NONE)
            continue;
        words.push_back({{start + b, e - b}, {start + b, e - b}});
    }
    fillEnclosing(words, start, length);
    static const icu::UnicodeString empty;
    it->setText(empty); // the iterator must not keep pointing into s
    return words;
}
