/*
 * Turns one typed sentence into a dictionary of fields. parseText() resets the state of the last
 * sentence and runs preProcess(), tokenize(), parse() and postProcess() in that order. The
 * tokenizers work on the token list in turn: each cuts typed tokens out of the type-0 stretches
 * and leaves tokens typed earlier alone, so the order of the calls decides which reading wins. The
 * grammar then pulls the tokens through nextToken() and fills the dictionary, which the
 * post-processing helpers change in place.
 */
#include "language/NLParser.h"
#include "platform/StaticInit.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "language/NLDateDetector.h"
#include "language/NLDays.h"
#include "language/NLScanners.h"
#include "language/NLWords.h"
#include "platform/icu/IcuSupport.h"
#include "platform/time/Clock.h"

#include <cmath>
#include <array>
#include <map>

// ---- Pipeline ----

namespace {
// Builds one log line for the whole dictionary. A length is a custom type that QVariant has no
// text for by itself, so it supplies its own description.
QString describe(const QVariantMap& result)
{
    QStringList parts;
    for (auto it = result.begin(); it != result.end(); ++it) {
        const QString value = it.value().canConvert<NLDateComponents>() ? it.value().value<NLDateComponents>().description()
                                                                           : it.value().toString();
        parts << QStringLiteral("%1 = %2").arg(it.key(), value);
    }
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral("; ")));
}
} // namespace

// The preferred date is not reset here and holds for later sentences until it is set again. A
// blank sentence gives an empty dictionary and an overlong one only a description. Neither reaches
// the four steps, so that description is not trimmed or capitalised.
QVariantMap NLParser::parseText(const QString& input)
{
    if (loggingOn()) {
        logInfo(QStringLiteral("[NLParser parseText:]  ****** Starting a new parse ******"));
        logInfo(QStringLiteral("[NLParser parseText:]  Parsing text: %1").arg(input));
        if (m_preferredDate)
            logInfo(QStringLiteral("[NLParser parseText:]  Preferred date: %1").arg(formatDateTime(*m_preferredDate)));
    }
    m_text = input;
    m_currentTokenIndex = 0;
    m_tokenList.clear();
    m_parsedObjects.clear();
    // The neutral value: it is neither "am" nor "pm", so tokenizeDateTime() chooses
    // NLDayHalf::ByHour unless a later step changes it. Without the reset, the "every morning" of
    // one sentence would still decide the hours of the next.
    m_amPmAffinity = QStringLiteral("o'clock");
    m_unitsDateText.clear();

    if (input.trimmed().isEmpty())
        return m_parsedObjects;
    if (input.size() > kMaxSentenceLength) {
        // Rewriting and the detector are not meant for pages of text: the sentence is the title.
        m_parsedObjects.insert(nlkeys::description, input);
        return m_parsedObjects;
    }
    // Rewriting has to be finished before tokenize(), because tokens are ranges of the text as it
    // stands when they are made.
    preProcess();
    tokenize();
    parse();
    postProcess();
    if (loggingOn())
        logInfo(QStringLiteral("[NLParser parseText:]  Done parsing, parsedObjects: %1").arg(describe(m_parsedObjects)));
    return m_parsedObjects;
}

// Also moves reading back to the first token. The tokenizers below replace the list without
// touching the index, which works as long as the grammar has not begun to read.
void NLParser::setTokenList(NLTokenList tokens)
{
    m_tokenList = std::move(tokens);
    m_currentTokenIndex = 0;
}

// The list keeps ownership, so the pointer must not be deleted, nor used after the next
// parseText() has cleared the list. Past the end the index stands still and every further call
// gives null again.
NLToken* NLParser::nextToken()
{
    if (m_currentTokenIndex >= qsizetype(m_tokenList.size()))
        return nullptr;
    return m_tokenList[m_currentTokenIndex++].get();
}

// Tested before a log text is put together, so that token and dictionary descriptions are not
// built when no log area is on.
bool NLParser::loggingOn() { return KRLogging::areas() != 0; }
QString NLParser::tokenListDescription() const
{
    QStringList tokens;
    for (const auto& t : m_tokenList)
        tokens << t->description();
    return QStringLiteral("(%1)").arg(tokens.join(QStringLiteral(", ")));
}

void NLParser::logInfo(const QString& text) { KR_LOG_INFO(text); }
void NLParser::logWarn(const QString& text) { KR_LOG_WARN(text); }
void NLParser::logError(const QString& text) { KR_LOG_ERROR(text); }

// ---- Tokenizers ----

namespace {
// Copies typed tokens and hands every type-0 token to `split`, which appends its pieces.
template <class Split> NLTokenList rebuild(const NLTokenList& tokens, Split split)
{
    // Tokens are visited in sentence order, which lets a `split` that stops after one match find
    // the earliest one. For typed tokens only the pointer is copied, so the old and the new list
    // share the token itself.
    NLTokenList out;
    for (const auto& t : tokens) {
        if (t->type() != 0)
            out.push_back(t);
        else
            split(t, out);
    }
    return out;
}

// Keeps the text beside a match as a type-0 token over the same string, so that later tokenizers
// can still read it. Where two matches touch, or a match begins its chunk, the stretch is empty
// and no token is added.
void addGap(NLTokenList& out, const NLToken::Ptr& from, qsizetype start, qsizetype end)
{
    if (end > start)
        out.push_back(NLToken::tokenWithString(from->string(), start, end - start, 0));
}
} // namespace

void NLParser::tokenizeDateTime(int dateType, int durationType)
{
    const platform::TimeValue now = platform::currentTime();
    // "every morning at 6:30": the recurrence's part of the day holds for an hour without am/pm.
    const NLDayHalf half = m_amPmAffinity == QLatin1String("am") ? NLDayHalf::Morning
                         : m_amPmAffinity == QLatin1String("pm") ? NLDayHalf::Afternoon
                                                                 : NLDayHalf::ByHour;
    // One reading of the clock serves both the detector and the test for a passed time below, so
    // the two cannot disagree when a minute or a day ends in between.
    const NLDateDetector detector(now, half);
    m_tokenList = rebuild(m_tokenList, [&](const NLToken::Ptr& token, NLTokenList& out) {
        qsizetype p = token->start();
        for (const NLDetectedDate& m : detector.matches(token->string(), token->start(), token->length())) {
            addGap(out, token, p, m.range.start);
            if (m.date) {
                // A time without a day lands on the preferred day; a written day stands ("the
                // 23rd", "15.01.2027", "this weekend" as much as "Friday"). Only a preferred day
                // needs the matched text.
                const platform::TimeValue date = m_preferredDate && !m.dayWritten
                    ? preferredDateForString(token->string().mid(m.range.start, m.range.length), *m.date)
                    : *m.date;
                NLDateValue value{date, m.hasTime};
                // A bare time that has passed today means tomorrow (a range once its end has
                // passed); with a preferred day the time belongs to that day as it stands.
                const bool timeOnly = m.hasTime && !m.dayWritten;
                // With the clock at 15:00, a bare 14:00 has passed and moves to tomorrow, while
                // 14:00 with a length of 7200 seconds ends at 16:00 and stays today. A time equal
                // to now stays too. Moving by a calendar day instead of 86400 seconds keeps the
                // clock time across a daylight-saving change.
                if (timeOnly && !m_preferredDate && value.time + m.duration < now)
                    value.time = nldays::addingDays(value.time, 1);
                auto t = NLToken::tokenWithString(token->string(), m.range.start, m.range.length, dateType, value);
                if (loggingOn())
                    logInfo(QStringLiteral("[NLParser tokenizeDateTimeUsingTokenType:]  Adding token to array: %1 (isTimeOnly: %2)")
                                .arg(t->description())
                                .arg(timeOnly ? 1 : 0));
                out.push_back(std::move(t));
            }
            // A range gives two tokens over the same stretch of text, the start first and its
            // length after it: 14:00 to 16:00 becomes a date token for 14:00 and a length of 7200
            // seconds. A grammar has to expect them in that order.
            if (m.duration != 0) {
                NLDateComponents length;
                length.second = int(std::trunc(m.duration));
                auto t = NLToken::tokenWithString(token->string(), m.range.start, m.range.length, durationType, length);
                if (loggingOn())
                    logInfo(QStringLiteral("[NLParser tokenizeDateTimeUsingTokenType:]  Adding token to array: %1").arg(t->description()));
                out.push_back(std::move(t));
            }
            p = m.range.end();
        }
        addGap(out, token, p, token->end());
    });
}

// Minutes and months are told apart by two letters, the other units by their first. Hours and days
// with a fraction are turned into minutes, 0.5 days into 720. An unknown unit leaves all
// components unset.
NLDateComponents NLParser::componentsForLength(float amount, const QString& unitWord)
{
    const QString unit = unitWord.toLower();
    const bool whole = std::floor(amount) == amount;
    NLDateComponents c;
    if (unit.startsWith(QLatin1String("mi")))
        c.minute = int(amount);
    else if (unit.startsWith(u'h'))
        whole ? void(c.hour = int(amount)) : void(c.minute = int(amount * 60));
    else if (unit.startsWith(u'd'))
        whole ? void(c.day = int(amount)) : void(c.minute = int(amount * 1440));
    else if (unit.startsWith(u'w'))
        c.weekOfMonth = int(amount);
    else if (unit.startsWith(QLatin1String("mo")))
        c.month = int(amount);
    else if (unit.startsWith(u'y'))
        c.year = int(amount);
    return c;
}

void NLParser::tokenizeDuration(int durationType)
{
    static const NLRegex pattern(nlscan::kLengthPattern);
    // Lives outside the lambda and so counts for the whole sentence: only the first length becomes
    // a token, and a second one, in the same chunk or a later one, remains text.
    bool found = false;
    m_tokenList = rebuild(m_tokenList, [&](const NLToken::Ptr& token, NLTokenList& out) {
        // ASCII text without a unit's letters holds no length either.
        const QString& s = token->string();
        const QStringView text = QStringView(s).sliced(token->start(), token->length());
        const bool ascii = nlscan::isAscii(text);
        const bool possible = !found && nlscan::containsAnyWord(text, {" for "})
            && (!ascii || nlscan::containsAnyWord(text, {"min", "hr", "hour", "day", "wk", "week", "mo", "yr", "year"}));
        // ASCII text goes through the hand-written scanner and other text through the pattern.
        // Both have to accept the same lengths, so a change to kLengthPattern needs its
        // counterpart in firstLength(). Groups 2 and 4 are the amount and the unit.
        std::optional<nlscan::LengthMatch> m;
        if (possible && ascii) {
            m = nlscan::firstLength(s, token->start(), token->length());
        } else if (possible) {
            if (const auto p = pattern.firstMatch(s, token->start(), token->length()))
                m = nlscan::LengthMatch{p->whole(), p->group(2), p->group(4)};
        }
        if (!m) {
            out.push_back(token);
            return;
        }
        found = true;
        // "1.5" and "hours" give 90 minutes; "an" and "hour" give one hour, since floatFromText()
        // also reads the small number words.
        const NLDateComponents length = componentsForLength(floatFromText(s.mid(m->number.start, m->number.length)),
                                                            s.mid(m->unit.start, m->unit.length));
        addGap(out, token, token->start(), m->whole.start);
        auto t = NLToken::tokenWithString(s, m->whole.start, m->whole.length, durationType, length);
        if (loggingOn())
            logInfo(QStringLiteral("[NLParser tokenizeDurationUsingTokenType:]  Adding token to array: %1").arg(t->description()));
        out.push_back(std::move(t));
        addGap(out, token, m->whole.end(), token->end());
    });
}

// Cuts out what matches a pattern as tokens that carry a type but no value. `mustHold` is a text
// every match contains: a chunk without it skips the pattern, so a wrong one silently loses
// matches, and null searches every chunk. `stopAfterFirstMatch` limits the whole list to one
// match, not each chunk.
void NLParser::tokenizeExpr(int type, const QString& patternText, bool stopAfterFirstMatch, const char* mustHold)
{
    const NLRegex& pattern = NLRegex::cached(patternText, NLRegex::CaseInsensitive);
    bool stopped = false;
    m_tokenList = rebuild(m_tokenList, [&](const NLToken::Ptr& token, NLTokenList& out) {
        std::vector<NLMatch> matches;
        if (!stopped && (!mustHold || nlscan::containsAnyWord(QStringView(token->string()).sliced(token->start(), token->length()), {mustHold}))) {
            if (stopAfterFirstMatch) {
                if (auto m = pattern.firstMatch(token->string(), token->start(), token->length()))
                    matches.push_back(*m);
            } else {
                matches = pattern.allMatches(token->string(), token->start(), token->length());
            }
        }
        if (matches.empty()) {
            out.push_back(token);
            return;
        }
        // Reached only after a match, so chunks without one do not end the search.
        stopped = stopAfterFirstMatch;
        qsizetype p = token->start();
        for (const NLMatch& m : matches) {
            addGap(out, token, p, m.whole().start);
            auto t = NLToken::tokenWithString(token->string(), m.whole().start, m.whole().length, type);
            if (loggingOn())
                logInfo(QStringLiteral("[NLParser tokenizeExprUsingTokenType:]  Adding token to array: %1").arg(t->description()));
            out.push_back(std::move(t));
            p = m.whole().end();
        }
        addGap(out, token, p, token->end());
    });
}

// Cuts each remaining chunk into word tokens, judging a word together with the one before it. The
// token covers the word's enclosing range, so that joined runs keep what stands between words,
// while the keyword test sees the bare word. Tokens already in the new list may still change
// through `previous`, which shares them.
void NLParser::tokenizeWords(const WordRules& rules)
{
    auto addIgnoreText = [this](const NLToken& marker) {
        const QString old = m_parsedObjects.value(nlkeys::ignoreTexts).toString();
        m_parsedObjects.insert(nlkeys::ignoreTexts, old.isEmpty() ? marker.text() : QStringLiteral("%1 %2").arg(old, marker.text()));
    };
    m_tokenList = rebuild(m_tokenList, [&](const NLToken::Ptr& chunk, NLTokenList& out) {
        NLToken::Ptr previous; // reset at every chunk: a keyword is never demoted by the next chunk
        for (const NLWord& word : nlWords(chunk->string(), chunk->start(), chunk->length())) {
            const QStringView w = QStringView(chunk->string()).sliced(word.word.start, word.word.length);
            auto token = NLToken::tokenWithString(chunk->string(), word.enclosing.start, word.enclosing.length, rules.word);
            // At least four characters, so that the underscores at the start and at the end are
            // not the same ones: "___" is a plain word.
            if (w.size() >= 4 && w.startsWith(QLatin1String("__")) && w.endsWith(QLatin1String("__"))) {
                // A protected-text marker joins the word run before it.
                token->setType(rules.marker);
                if (previous && previous->type() == rules.word) {
                    previous->append(*token);
                    // Type 0 marks the token as used up: its text is now part of the word before
                    // it, and the test below keeps it out of the list.
                    token->setType(0);
                }
            } else if (const int keyword = rules.keyword(w, previous.get()); keyword != rules.word) {
                token->setType(keyword);
            } else if (previous && previous->type() == rules.marker) {
                // ... or starts the run after it.
                previous->append(*token);
                previous->setType(rules.word);
                // The marker was held back when it was met, so the joined token enters the list
                // here, once: "__0__ lunch" ends as a single word token.
                token = previous;
                previous.reset();
            } else if (previous && rules.demotable(previous->type())) {
                // The keyword is already in the list, and changing the shared token changes it
                // there. Only the arrival of a plain word shows that the keyword was part of the
                // text.
                previous->setType(rules.word);
            }
            // A marker waits for the next word to decide whether it can join a run.
            if (token->type() != 0 && token->type() != rules.marker)
                out.push_back(token);
            // No plain word followed the marker, so it has no run to join. It is collected under
            // ignoreTexts, from where tidyTextFields() adds it to the description.
            if (previous && previous->type() == rules.marker)
                addIgnoreText(*previous);
            previous = token;
        }
        // The chunk's last word has no successor to settle it, so a marker waiting there is
        // collected now.
        if (previous && previous->type() == rules.marker)
            addIgnoreText(*previous);
    });
}

// ---- Post-processing ----

namespace {
// Puts the marked meal words of the text back; returns the first meal, lower-cased.
std::optional<QString> unmarkedMeal(QString& value)
{
    // The marks contain an underscore, so most work is saved for a text without one. Otherwise
    // `value` is changed in place, by the scanner for ASCII text and by the pattern for the rest.
    if (!value.contains(u'_'))
        return std::nullopt;
    if (nlscan::isAscii(value))
        return nlscan::unmarkMeals(value);
    static const NLRegex pattern(nlscan::kMealMarkPattern);
    const auto m = pattern.firstMatch(value);
    if (!m)
        return std::nullopt;
    // Taken before the replacement, because the match's positions refer to the text that still has
    // its marks.
    QString meal = m->text(value, 2).toLower();
    value = pattern.replaceAll(value, QStringLiteral("$2"));
    return meal;
}

// Trims spaces and tabs only. A text of nothing else ends up empty, which is tested before the
// first character is read. A surrogate is half of a character and has no capital of its own, so it
// is left as it is.
QString trimmedAndCapitalised(QString s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    s = s.mid(b, e - b);
    // Written only when it changes: writing a shared string copies it.
    if (!s.isEmpty() && !std::as_const(s)[0].isSurrogate() && std::as_const(s)[0].toUpper() != std::as_const(s)[0])
        s[0] = std::as_const(s)[0].toUpper();
    return s;
}
} // namespace

// A missing key and an empty text look the same to the caller, and looking does not create the
// key.
QString NLParser::textForKey(const QString& key) const
{
    const auto it = m_parsedObjects.constFind(key);
    return it == m_parsedObjects.cend() ? QString() : it->toString();
}

// Writes the text back only when a meal was found, so a missing key is not created.
std::optional<QString> NLParser::unobfuscateMealsForKey(const QString& key)
{
    QString value = textForKey(key);
    auto meal = unmarkedMeal(value);
    if (meal)
        m_parsedObjects.insert(key, value);
    return meal;
}

// The result tells the caller to write `value` back. It can be true with nothing replaced, when no
// marker in the text has a stored passage.
bool NLParser::putPassagesBack(QString& value) const
{
    static const NLRegex pattern(QStringLiteral("__[0-9]+__"));
    if (m_ignoreTextDict.isEmpty() || !value.contains(QLatin1String("__")))
        return false; // no passage to put back, and a marker without one stays
    const auto matches = pattern.allMatches(value);
    // Works from the last match to the first, so that earlier positions stay valid. In "__0__ and
    // __1__" the markers start at 0 and 10; filling in the first would shift the second. The
    // matches are found beforehand, so a passage that itself looks like a marker is not replaced
    // again.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const QString passage = m_ignoreTextDict.value(it->text(value, 0));
        if (!passage.isEmpty())
            value = nlReplaced(value, it->whole(), passage);
    }
    return true;
}

void NLParser::replaceIgnoreTextAndRemoveMarkersForKeys(const QStringList& keys)
{
    for (const QString& key : keys) {
        QString value = textForKey(key);
        if (putPassagesBack(value))
            m_parsedObjects.insert(key, value);
    }
}

// Passages go back in last, after unmarking, trimming and capitalising, so protected text keeps
// the form it was typed in. A description that starts with a marker begins with an underscore,
// which has no capital, and the passage behind it is not altered.
void NLParser::tidyTextFields()
{
    // Each text is read once and written back once.
    QString description = textForKey(nlkeys::description);
    QString location = textForKey(nlkeys::location);
    bool descriptionChanged = false;
    bool locationChanged = false;
    if (!description.isEmpty()) {
        if (const auto meal = unmarkedMeal(description)) {
            // The meal comes in lower case, so its first letter is enough; anything but "b" and
            // "l" counts as dinner. Only the description sets such a flag, while the location
            // merely loses its marks.
            const QString& key = meal->startsWith(u'b') ? nlkeys::breakfast : meal->startsWith(u'l') ? nlkeys::lunch : nlkeys::dinner;
            m_parsedObjects.insert(key, true);
        }
        description = trimmedAndCapitalised(std::move(description));
        descriptionChanged = true;
    }
    if (!location.isEmpty()) {
        unmarkedMeal(location);
        location = trimmedAndCapitalised(std::move(location));
        locationChanged = true;
    }
    const QString ignored = textForKey(nlkeys::ignoreTexts);
    if (!ignored.isEmpty()) {
        // Filling both places in one call keeps a "%1" or "%2" typed by the user from being taken
        // for a place to fill.
        description = QStringLiteral("%1 %2").arg(description, ignored);
        descriptionChanged = true;
    }
    descriptionChanged = putPassagesBack(description) || descriptionChanged;
    locationChanged = putPassagesBack(location) || locationChanged;
    if (descriptionChanged)
        m_parsedObjects.insert(nlkeys::description, description);
    if (locationChanged)
        m_parsedObjects.insert(nlkeys::location, location);
}

// Works out an end from start and length, but never replaces one that is already there. A start at
// 14:00 with 90 minutes ends at 15:30. Whether the end has a time is taken over from the start,
// and only if the start says so. It has to run after the grammar has stored both values.
void NLParser::deriveEnd(const QString& endKey, const QString& endHasTimeKey)
{
    if (!m_parsedObjects.contains(nlkeys::startDate) || !m_parsedObjects.contains(nlkeys::duration) || m_parsedObjects.contains(endKey))
        return;
    const auto length = m_parsedObjects.value(nlkeys::duration).value<NLDateComponents>();
    m_parsedObjects.insert(endKey, length.addedTo(m_parsedObjects.value(nlkeys::startDate).toDouble()));
    if (m_parsedObjects.contains(nlkeys::startDateHasTime))
        m_parsedObjects.insert(endHasTimeKey, m_parsedObjects.value(nlkeys::startDateHasTime));
}

// ---- Word tables and dates ----

int NLParser::digitFromWord(const QString& word)
{
    // The position in the table gives the number, so the order of the words matters: "three" is at
    // index 2 and gives 3. Words outside the table, "ten" among them, give 0.
    static const char* const digits[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    for (int i = 0; i < 9; ++i)
        if (word.compare(QLatin1String(digits[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    // "for an hour", "in a week"
    if (word.compare(QLatin1String("a"), Qt::CaseInsensitive) == 0 || word.compare(QLatin1String("an"), Qt::CaseInsensitive) == 0)
        return 1;
    return 0;
}

// Reads an amount written in digits or as a word, and answers 0 when it is neither. Leading white
// space and a sign are accepted, and reading stops at the first character that does not fit:
// "1.5x" gives 1.5.
float NLParser::floatFromText(const QString& text)
{
    // The leading decimal number, as far as it reads.
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    const qsizetype b = i;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
    }
    bool ok = false;
    // For "an" no digits were collected, the conversion fails and the word table answers 1. Zero
    // and negative numbers take the same way and end as 0.
    const float value = text.mid(b, i - b).toFloat(&ok);
    if (ok && value > 0 && std::isfinite(value))
        return std::min(value, 1.0e6f); // lengths beyond this are typing errors, and int conversions stay defined
    return float(digitFromWord(text));
}

namespace {
// The name whose abbreviation the word's first letters are, in any case. ASCII letters are
// compared by hand (no other character lowers to one of the letters of these abbreviations),
// other text is lowered first.
template <size_t N>
std::optional<QString> nameForPrefix(QStringView word, const std::pair<const char*, const char*> (&names)[N], qsizetype length)
{
    // Cuts the word to the abbreviation's length and compares only that, so what follows is
    // ignored: "Thurs" becomes "Th" and names "thursday". A word shorter than the abbreviation,
    // such as "t", names nothing. A null `lowered` means that the prefix is ASCII.
    const QStringView prefix = word.left(length);
    QString lowered;
    if (!nlscan::isAscii(prefix))
        lowered = nlscan::lowered(prefix);
    for (const auto& [abbreviation, name] : names) {
        const QLatin1StringView a(abbreviation);
        const bool same = lowered.isNull() ? prefix.size() == a.size() && prefix.compare(a, Qt::CaseInsensitive) == 0
                                           : lowered == a;
        if (same)
            return QString::fromLatin1(name);
    }
    return std::nullopt;
}

constexpr std::pair<const char*, const char*> kWeekdayNames[] = {{"su", "sunday"}, {"mo", "monday"}, {"tu", "tuesday"}, {"we", "wednesday"},
                                                                 {"th", "thursday"}, {"fr", "friday"}, {"sa", "saturday"}};
constexpr std::pair<const char*, const char*> kMonthNames[] = {
    {"jan", "january"}, {"feb", "february"}, {"mar", "mar"},      {"apr", "april"},   {"may", "may"},      {"jun", "june"},
    {"jul", "july"},    {"aug", "august"},   {"sep", "september"}, {"oct", "october"}, {"nov", "november"}, {"dec", "december"}};
} // namespace

std::optional<QString> NLParser::weekdayForAbbreviation(const QString& word) { return nameForPrefix(word, kWeekdayNames, 2); }

// A word holding a name's abbreviation anywhere but not at its start names nothing, so the
// abbreviation at the start answers both.
std::optional<QString> NLParser::weekdayForString(const QString& word) { return weekdayForAbbreviation(word); }

// Three letters are needed here, as two would leave "ma" (mar, may) and "ju" (jun, jul) undecided.
std::optional<QString> NLParser::monthNameForAbbreviation(const QString& word) { return nameForPrefix(word, kMonthNames, 3); }

std::optional<QString> NLParser::monthNameForString(const QString& word) { return monthNameForAbbreviation(word); }

namespace {
// The two shared formats, per thread and per display zone (a zone change makes new ones).
QString formatWith(const char* pattern, platform::TimeValue t)
{
    // The last two texts are kept too: one "now" (and the day after it) is formatted several
    // times over a sentence.
    struct Cached {
        quint64 generation = ~0ull;
        std::unique_ptr<icu::SimpleDateFormat> format;
        std::array<std::optional<platform::TimeValue>, 2> lastTime;
        std::array<QString, 2> lastText;
        size_t older = 0; // the slot replaced next
    };
    // An ICU format object must not be used by two threads at once, so each thread has its own.
    // The key is the pattern's address, not its text, so callers should pass constants; a pattern
    // built at run time could get another one's entry.
    thread_local std::map<const char*, Cached> cache;
    Cached& c = cache[pattern];
    const quint64 generation = platform::icu_support::defaultTimeZoneGeneration();
    // The kept texts belong to the old zone as much as the format does, so they are dropped with
    // it. If no format can be made the result is an empty text, and the next call tries again.
    if (!c.format || c.generation != generation) {
        c.format = platform::icu_support::createDateFormat(QString::fromLatin1(pattern), QStringLiteral("en_US_POSIX"), &defaultTimeZone());
        c.generation = generation;
        c.lastTime = {};
    }
    if (!c.format)
        return QString();
    for (size_t i = 0; i < c.lastTime.size(); ++i)
        if (c.lastTime[i] == t)
            return c.lastText[i];
    // The two slots take turns: now and tomorrow fill slots 0 and 1, and a third time replaces
    // now. A hit does not change whose turn it is.
    const size_t slot = c.older;
    c.older = 1 - slot;
    c.lastText[slot] = platform::icu_support::format(*c.format, t);
    c.lastTime[slot] = t;
    return c.lastText[slot];
}
// Gives texts such as "Jan 05, 2027", and with the second pattern "Jan 05, 2027 02:30PM".
constexpr const char* kDatePattern = "MMM dd, yyyy";
constexpr const char* kDateTimePattern = "MMM dd, yyyy hh:mma";
} // namespace

QString NLParser::formatDate(platform::TimeValue t) { return formatWith(kDatePattern, t); }
QString NLParser::formatDateTime(platform::TimeValue t) { return formatWith(kDateTimePattern, t); }

// The full English name whatever the user's language, because the format's locale is fixed. The
// "Sat" and "Sun" tests below depend on that.
QString NLParser::thisDayName() { return formatWith("EEEE", platform::currentTime()); }

// Names a working day relative to now: "today " from Monday to Friday, "next Monday " at the
// weekend. The trailing blank is part of the answer.
QString NLParser::nextWeekday()
{
    const QString today = thisDayName();
    return today.startsWith(QLatin1String("Sat")) || today.startsWith(QLatin1String("Sun")) ? QStringLiteral("next Monday ")
                                                                                            : QStringLiteral("today ");
}

// The counterpart for the weekend: both Saturday and Sunday answer "today ", the other days "next
// Saturday ".
QString NLParser::nextWeekendDay()
{
    const QString today = thisDayName();
    return today.startsWith(QLatin1String("Sat")) || today.startsWith(QLatin1String("Sun")) ? QStringLiteral("today ")
                                                                                            : QStringLiteral("next Saturday ");
}

// Checks the matched text once more for a day of its own. A numeric date, a month's first three
// letters or a letter followed by "day", as in "Friday" or "today", keeps the detector's date.
// "15:30" holds none of these and goes to the preferred day.
platform::TimeValue NLParser::preferredDateForString(const QString& matched, platform::TimeValue date) const
{
    static const NLRegex namesADay(
        QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]{2}/[0-9]{2}/[0-9]{2}|jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec|[a-z]day"));
    if (!m_preferredDate || namesADay.firstMatch(matched))
        return date;
    return NSDateExtensions::dateUsingTimeFrom(*m_preferredDate, date);
}

namespace nlkeys {
// The keys under which the tokenizers, the grammar and the post-processing exchange values.
// parseText() returns the dictionary with them, so a changed text here also changes what its
// callers have to look up.
const QString description KR_CONSTANT_LEVEL(0) = QStringLiteral("description");
const QString location KR_CONSTANT_LEVEL(0) = QStringLiteral("location");
const QString startDate KR_CONSTANT_LEVEL(0) = QStringLiteral("startDate");
const QString startDateHasTime KR_CONSTANT_LEVEL(0) = QStringLiteral("startDateHasTime");
const QString endDate KR_CONSTANT_LEVEL(0) = QStringLiteral("endDate");
const QString endDateHasTime KR_CONSTANT_LEVEL(0) = QStringLiteral("endDateHasTime");
const QString dueDate KR_CONSTANT_LEVEL(0) = QStringLiteral("dueDate");
const QString dueDateHasTime KR_CONSTANT_LEVEL(0) = QStringLiteral("dueDateHasTime");
// Holds an NLDateComponents value, not a number of seconds; deriveEnd() reads it back as that
// type.
const QString duration KR_CONSTANT_LEVEL(0) = QStringLiteral("duration");
const QString repeatFrequency KR_CONSTANT_LEVEL(0) = QStringLiteral("repeatFrequency");
const QString repeatInterval KR_CONSTANT_LEVEL(0) = QStringLiteral("repeatInterval");
const QString calendar KR_CONSTANT_LEVEL(0) = QStringLiteral("calendar");
const QString project KR_CONSTANT_LEVEL(0) = QStringLiteral("project");
const QString context KR_CONSTANT_LEVEL(0) = QStringLiteral("context");
const QString tags KR_CONSTANT_LEVEL(0) = QStringLiteral("tags");
const QString breakfast KR_CONSTANT_LEVEL(0) = QStringLiteral("breakfast");
const QString lunch KR_CONSTANT_LEVEL(0) = QStringLiteral("lunch");
const QString dinner KR_CONSTANT_LEVEL(0) = QStringLiteral("dinner");
// Gathers the markers that joined no word run, separated by blanks. tidyTextFields() reads it but
// does not remove it, so the entry stays in the result.
const QString ignoreTexts KR_CONSTANT_LEVEL(0) = QStringLiteral("ignoreTexts");
} // namespace nlkeys
