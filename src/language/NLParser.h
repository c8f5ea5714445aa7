#pragma once
// The parser base of the natural-language entry. parseText() runs four steps over one sentence:
// pre-processing rewrites the text (fields, bracketed passages and recurrence phrases go straight
// into the result; relative days, lengths and hour numbers become forms the date detector reads),
// tokenizing cuts it into date, length and word tokens, parsing runs a generated grammar over the
// tokens, and post-processing tidies the result dictionary (keys below).
//
// Thread rules: a parser instance has no lock; it parses one sentence at a time, on the main
// thread. The dictionary parseText() returns stays the instance's until the next parse.
#include "language/NLRegex.h"
#include "language/NLToken.h"
#include "platform/time/TimeValue.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace nlkeys {
extern const QString description;
extern const QString location;
extern const QString startDate;
extern const QString startDateHasTime;
extern const QString endDate;
extern const QString endDateHasTime;
extern const QString dueDate;
extern const QString dueDateHasTime;
extern const QString duration;
extern const QString repeatFrequency;
extern const QString repeatInterval;
extern const QString calendar;
extern const QString project;
extern const QString context;
extern const QString tags;
extern const QString breakfast;
extern const QString lunch;
extern const QString dinner;
extern const QString ignoreTexts;
} // namespace nlkeys

// "repeatFrequency" values.
enum NLRepeatFrequency : int {
    NLRepeatDaily = 0,
    NLRepeatWeekly = 1,
    NLRepeatMonthly = 2,
    NLRepeatYearly = 3,
    NLRepeatEveryWeekday = -57,
    NLRepeatEveryWeekendDay = -27,
};

class NLParser {
public:
    virtual ~NLParser() = default;

    // A sentence longer than this is taken as a title only.
    static constexpr qsizetype kMaxSentenceLength = 1000;

    // The parse-result dictionary of one sentence; empty when the grammar rejects it.
    QVariantMap parseText(const QString& text);

    // ---- State (public for the grammars and tests) ----
    const QString& text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }
    const NLTokenList& tokenList() const { return m_tokenList; }
    void setTokenList(NLTokenList tokens);
    // The next token, or null when the list is used up.
    NLToken* nextToken();
    QVariantMap& parsedObjects() { return m_parsedObjects; }
    std::optional<platform::TimeValue> preferredDate() const { return m_preferredDate; }
    void setPreferredDate(std::optional<platform::TimeValue> date) { m_preferredDate = date; }
    const QString& amPmAffinity() const { return m_amPmAffinity; }
    const QHash<QString, QString>& ignoreTextDict() const { return m_ignoreTextDict; }

    static void logInfo(const QString& text);
    static void logWarn(const QString& text);
    static void logError(const QString& text);
    static bool loggingOn();
    // The token list as one log text.
    QString tokenListDescription() const;

    // ---- Rewriting steps, in the order the English parsers run them ----
    // Every step below after the field extraction, in its order.
    void rewriteForDetector();
    void extractTextWithLabel(const QString& label, const QString& key);
    void swapIgnoreTextForMarker();
    void handleRecurrence(const QString& frequencyKey, const QString& intervalKey);
    void swapCommonDates();
    void swapExpr(const QString& expression, const QString& replacement);
    void swapExpr(const QString& expression, const std::function<QString()>& replacement);
    void fix24HourTimes();
    void swapNumbersForTimes();
    void swapAtSign();
    void swapInLocation();
    void swapSingleDigitDates();
    void swapDayAfterTomorrow(platform::TimeValue now);
    // Whether a day is written right after `from` (blanks skipped).
    bool dateFollows(qsizetype from) const;
    void obfuscateMeals();

    // ---- Tokenizers ----
    void tokenizeDateTime(int dateType, int durationType);
    void tokenizeDuration(int durationType);
    // `mustHold`: a lower-case word no match is without (in any case); chunks without it are passed by.
    void tokenizeExpr(int type, const QString& pattern, bool stopAfterFirstMatch, const char* mustHold = nullptr);
    // The shared part of the word tokenizers: every type-0 chunk cut into words, each classified
    // by classify(word, previous token); see the language parsers.
    struct WordRules {
        int word, marker;
        // The keyword a word is, or `word`; `previous` is the token before it in the chunk.
        std::function<int(QStringView w, const NLToken* previous)> keyword;
        // Keywords that read as a word when a word of the same chunk follows them.
        std::function<bool(int type)> demotable;
    };
    void tokenizeWords(const WordRules& rules);
    // Whether the word is the keyword in any case (a length check first: most words are not).
    static bool isKeyword(QStringView w, QLatin1StringView keyword)
    {
        return w.size() == keyword.size() && w.compare(keyword, Qt::CaseInsensitive) == 0;
    }

    // ---- Post-processing operations ----
    std::optional<QString> unobfuscateMealsForKey(const QString& key);
    void replaceIgnoreTextAndRemoveMarkersForKeys(const QStringList& keys);
    // The bracketed passages put back in place of their markers; false when the text holds none.
    bool putPassagesBack(QString& value) const;
    // The text under the key; empty when missing.
    QString textForKey(const QString& key) const;
    // Meal flag, trimming and the capital letter of "description" and "location", the ignored
    // texts appended and the bracketed passages put back.
    void tidyTextFields();
    // start + duration under `endKey` when the sentence gave no end.
    void deriveEnd(const QString& endKey, const QString& endHasTimeKey);

    // ---- Word tables and dates ----
    static int digitFromWord(const QString& word);
    static float floatFromText(const QString& text);
    static std::optional<QString> weekdayForAbbreviation(const QString& word);
    static std::optional<QString> weekdayForString(const QString& word);
    static std::optional<QString> monthNameForAbbreviation(const QString& word);
    static std::optional<QString> monthNameForString(const QString& word);
    static bool countsThings(const QString& word);
    static QString thisDayName();
    static QString nextWeekday();
    static QString nextWeekendDay();
    platform::TimeValue preferredDateForString(const QString& matched, platform::TimeValue date) const;
    static QString formatDate(platform::TimeValue t);     // "MMM dd, yyyy"
    static QString formatDateTime(platform::TimeValue t); // "MMM dd, yyyy hh:mma"
    // A length from a number and a unit word ("min", "hours", "wk", ...), as the rewriting and
    // the length tokenizer build it.
    static NLDateComponents componentsForLength(float amount, const QString& unit);

protected:
    virtual void preProcess() {}
    virtual void tokenize() {}
    virtual void parse() {}
    virtual void postProcess() {}
    // Every field label of this parser, as one alternation: a field's value ends at the next one.
    virtual QString allFieldLabels() const { return {}; }

private:
    QString m_text;
    NLTokenList m_tokenList;
    qsizetype m_currentTokenIndex = 0;
    QVariantMap m_parsedObjects;
    std::optional<platform::TimeValue> m_preferredDate;
    QString m_amPmAffinity = QStringLiteral("o'clock");
    std::optional<QString> m_replacementString;
    QHash<QString, QString> m_ignoreTextDict;
    // The date that "in N units" was rewritten to; an "in" right before it is part of the title
    // ("Check in in 30 minutes"), not a place.
    QString m_unitsDateText;
};
