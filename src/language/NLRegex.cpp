/*
 * Compiles patterns with ICU and reports matches as offset ranges into the searched string.
 * firstMatch(), allMatches() and, through the latter, replaceAll() all go through run(), which
 * borrows a matcher, collects the groups and hands the matcher back. A pattern that does not
 * compile, a range outside the string and a search that hits a limit all give an empty result, so
 * callers see them as no match.
 */
#include "language/NLRegex.h"

#include "common/logging/KRLog.h"
#include "platform/icu/IcuSupport.h"

#include <unicode/regex.h>

#include <map>
#include <mutex>

namespace {
// In ICU's steps of roughly a millisecond; a sentence that needs more is given up on.
constexpr int32_t kTimeLimit = 200;
constexpr int32_t kStackLimitBytes = 256 * 1024;
} // namespace

// The match keeps offsets only, so `s` must be the string that was searched.
QString NLMatch::text(const QString& s, int n) const
{
    const NLRange r = group(n);
    return r.found() ? s.mid(r.start, r.length) : QString();
}

NLRegex::NLRegex(const QString& pattern, int options) : m_source(pattern)
{
    uint32_t flags = 0;
    if (options & CaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & UnicodeWords)
        flags |= UREGEX_UWORD;
    if (options & Multiline)
        flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(platform::icu_support::toUnicode(pattern), flags, parseError, status));
    // On failure m_pattern stays null; run() checks it before it borrows a matcher, which needs
    // the pattern.
    if (U_SUCCESS(status))
        m_pattern = std::move(compiled);
    else
        KR_LOG_ERROR(QStringLiteral("Regular expression does not compile (%1): %2").arg(QString::fromLatin1(u_errorName(status)), pattern));
}

NLRegex::~NLRegex() = default;

const NLRegex& NLRegex::cached(const QString& pattern, int options)
{
    static std::mutex mutex; // guards patterns
    static std::map<std::pair<QString, int>, std::unique_ptr<NLRegex>> patterns;
    std::lock_guard lock(mutex);
    // The options are part of the key, so one text with two option sets is compiled twice. Entries
    // are never erased and sit behind a pointer, so the returned reference stays good while the
    // map grows.
    auto& slot = patterns[{pattern, options}];
    if (!slot)
        slot = std::make_unique<NLRegex>(pattern, options);
    return *slot;
}

std::unique_ptr<icu::RegexMatcher> NLRegex::borrowMatcher() const
{
    {
        // The lock ends with this block, so making a new matcher below does not hold up other
        // threads.
        std::lock_guard lock(m_poolMutex);
        if (!m_pool.empty()) {
            auto matcher = std::move(m_pool.back());
            m_pool.pop_back();
            return matcher;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(status));
    if (U_FAILURE(status))
        return nullptr;
    // Both limits outlast reset().
    matcher->setTimeLimit(kTimeLimit, status);
    matcher->setStackLimit(kStackLimitBytes, status);
    return U_SUCCESS(status) ? std::move(matcher) : nullptr;
}

void NLRegex::returnMatcher(std::unique_ptr<icu::RegexMatcher> matcher) const
{
    // Static because reset() keeps a reference to the string, and pooled matchers outlive this
    // call.
    static const icu::UnicodeString empty;
    matcher->reset(empty); // it must not keep pointing into the caller's text
    std::lock_guard lock(m_poolMutex);
    m_pool.push_back(std::move(matcher));
}

std::vector<NLMatch> NLRegex::run(const QString& s, qsizetype start, qsizetype length, bool all) const
{
    std::vector<NLMatch> out;
    if (!m_pattern)
        return out;
    // A negative length means up to the end of the string.
    if (length < 0)
        length = s.size() - start;
    if (start < 0 || start + length > s.size())
        return out;
    std::unique_ptr<icu::RegexMatcher> m = borrowMatcher();
    if (!m)
        return out;
    // Aliases the buffer of `s` without copying; `false` says that no terminating null is
    // promised. Both must live until the matcher is reset or destroyed below.
    const icu::UnicodeString text(false, reinterpret_cast<const char16_t*>(s.utf16()), int32_t(s.size()));
    UErrorCode status = U_ZERO_ERROR;
    m->reset(text);
    // ^ and $ also match at the region's edges, but the offsets found still count from the start
    // of `s`.
    m->region(int32_t(start), int32_t(start + length), status);
    const int32_t groups = m->groupCount();
    while (U_SUCCESS(status) && m->find(status)) {
        NLMatch match;
        match.groups.reserve(size_t(groups) + 1);
        for (int32_t g = 0; g <= groups; ++g) {
            const int32_t b = m->start(g, status);
            const int32_t e = m->end(g, status);
            match.groups.push_back(b < 0 ? NLRange{} : NLRange{b, e - b});
        }
        out.push_back(std::move(match));
        if (!all)
            break;
    }
    // One that ran out of time or stack may keep an error in it: it is dropped, not pooled.
    if (U_SUCCESS(status))
        returnMatcher(std::move(m));
    else
        m.reset();
    if (U_FAILURE(status)) {
        KR_LOG_WARN(QStringLiteral("Regular expression given up (%1): %2").arg(QString::fromLatin1(u_errorName(status)), m_source));
        // Matches found before the limit was hit are dropped too, so a caller never gets a partial
        // list.
        out.clear();
    }
    return out;
}

std::optional<NLMatch> NLRegex::firstMatch(const QString& s, qsizetype start, qsizetype length) const
{
    auto found = run(s, start, length, false);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::vector<NLMatch> NLRegex::allMatches(const QString& s, qsizetype start, qsizetype length) const
{
    return run(s, start, length, true);
}

QString NLRegex::replaceAll(const QString& s, const QString& replacement) const
{
    const auto matches = allMatches(s);
    QString out = s;
    // Going from last to first keeps the earlier offsets valid in `out`: with "(\d)" and "<$1>",
    // "a1b2" becomes "a1b<2>", then "a<1>b<2>".
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        QString with;
        for (qsizetype i = 0; i < replacement.size(); ++i) {
            // Only one digit is read, so "$12" is group 1 followed by "2"; a "$" without a digit
            // is copied as it is.
            if (replacement[i] == u'$' && i + 1 < replacement.size() && replacement[i + 1].isDigit()) {
                with += it->text(s, replacement[i + 1].digitValue());
                ++i;
            } else {
                with += replacement[i];
            }
        }
        out = nlReplaced(out, it->whole(), with);
    }
    return out;
}

QString nlReplaced(const QString& s, const NLRange& r, const QString& with)
{
    // A group that took no part has start -1, so the text comes back unchanged.
    if (!r.found())
        return s;
    QString out = s;
    out.replace(r.start, r.length, with);
    return out;
}
