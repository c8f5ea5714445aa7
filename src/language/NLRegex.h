#pragma once
// ICU regular expressions over QString (both UTF-16, so offsets agree), compiled once per pattern
// and run with a time and a stack limit: several rewriting patterns backtrack badly on long or
// odd input, and a match that runs out of either counts as no match (logged).
//
// Thread rules: a compiled pattern may be shared by any threads. Matchers are dear to make (a
// word-boundary pattern loads break rules into each), so each pattern keeps the ones it made in a
// pool and a call borrows one; the pool's lock is held only while borrowing and returning.
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <unicode/regex.h>

// One capture group's range; start -1 when the group took no part.
struct NLRange {
    qsizetype start = -1;
    qsizetype length = 0;
    bool found() const { return start >= 0; }
    qsizetype end() const { return start + length; }
};

struct NLMatch {
    std::vector<NLRange> groups; // 0 is the whole match
    const NLRange& whole() const { return groups.front(); }
    NLRange group(int n) const { return n < int(groups.size()) ? groups[n] : NLRange{}; }
    QString text(const QString& s, int n) const;
};

class NLRegex {
public:
    // Multiline: ^ and $ match at every line's start and end.
    enum Option { CaseInsensitive = 1, UnicodeWords = 2, Multiline = 4 };
    // Case-insensitive with Unicode word boundaries is what every caller but two wants.
    explicit NLRegex(const QString& pattern, int options = CaseInsensitive | UnicodeWords);
    ~NLRegex();
    NLRegex(const NLRegex&) = delete;
    NLRegex& operator=(const NLRegex&) = delete;

    // A compiled pattern kept for the life of the process: compiling is far dearer than matching
    // (case-insensitive letter classes especially). Any thread may call it.
    static const NLRegex& cached(const QString& pattern, int options = CaseInsensitive | UnicodeWords);

    bool isValid() const { return m_pattern != nullptr; }
    std::optional<NLMatch> firstMatch(const QString& s, qsizetype start = 0, qsizetype length = -1) const;
    std::vector<NLMatch> allMatches(const QString& s, qsizetype start = 0, qsizetype length = -1) const;
    // Every match replaced by the template; "$n" stands for group n.
    QString replaceAll(const QString& s, const QString& replacement) const;

private:
    std::vector<NLMatch> run(const QString& s, qsizetype start, qsizetype length, bool all) const;
    std::unique_ptr<icu::RegexMatcher> borrowMatcher() const;
    void returnMatcher(std::unique_ptr<icu::RegexMatcher> matcher) const;

    std::unique_ptr<icu::RegexPattern> m_pattern;
    QString m_source;
    mutable std::mutex m_poolMutex; // guards m_pool
    mutable std::vector<std::unique_ptr<icu::RegexMatcher>> m_pool;
};

// Replaces [start, start + length) of s.
QString nlReplaced(const QString& s, const NLRange& r, const QString& with);
