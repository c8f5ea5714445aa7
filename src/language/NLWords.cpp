#include "language/NLWords.h"

#include <unicode/brkiter.h>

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
} // namespace

std::vector<NLWord> nlWords(const QString& s, qsizetype start, qsizetype length)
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
    // Enclosing ranges run to the next word; the first also covers what precedes it.
    for (size_t i = 0; i < words.size(); ++i) {
        const qsizetype from = i == 0 ? start : words[i].word.start;
        const qsizetype to = i + 1 < words.size() ? words[i + 1].word.start : start + length;
        words[i].enclosing = {from, to - from};
    }
    static const icu::UnicodeString empty;
    it->setText(empty); // the iterator must not keep pointing into s
    return words;
}
