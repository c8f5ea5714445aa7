// The rewriting steps that run before tokenizing: fields, bracketed passages and recurrence
// phrases leave the text for the result; colloquial dates and times become forms the date
// detector reads.
#include "language/NLParser.h"

#include "common/date/DateFunctions.h"
#include "language/NLDateDetector.h"
#include "language/NLDays.h"
#include "language/NLScanners.h"
#include "language/NLWords.h"
#include "platform/time/Clock.h"

#include <cmath>

namespace {
// Whether the text holds any of the literals; each step checks the literal its pattern cannot
// match without before running it, which saves most regular-expression runs.
bool holdsAny(const QString& text, std::initializer_list<const char*> literals)
{
    return nlscan::containsAnyWord(text, literals);
}

} // namespace

// Some steps hand state to later ones. handleRecurrence may set the am/pm affinity that
// swapNumbersForTimes appends, and swapCommonDates stores the date text that swapInLocation looks
// for. Bracketed passages go first, so no other step rewrites the words inside them.
void NLParser::rewriteForDetector()
{
    // Later steps read what earlier ones wrote: the recurrence's "today" becomes a date, and "@"
    // turns into "at" only after hour numbers, so "@ 3" stays no time.
    swapIgnoreTextForMarker();
    handleRecurrence(nlkeys::repeatFrequency, nlkeys::repeatInterval);
    swapCommonDates();
    fix24HourTimes();
    swapNumbersForTimes();
    swapAtSign();
    swapInLocation();
    swapSingleDigitDates();
    obfuscateMeals();
}

void NLParser::extractTextWithLabel(const QString& label, const QString& key)
{
    if (label.isEmpty())
        return;
    // The last field with this label on its line; its value runs to the next label of this
    // parser, not to any "word:" (a time such as 10:30 is no label).
    if (!m_text.contains(u':'))
        return;
    // With no labels from the parser, the field's own label is the only one that can end the
    // value. The conditional yields a temporary QString, which this reference keeps alive to the
    // end of the method.
    const QString& others = allFieldLabels().isEmpty() ? label : allFieldLabels();
    std::optional<nlscan::FieldMatch> field;
    if (nlscan::isAscii(m_text) && nlscan::isAscii(others) && nlscan::isAscii(label)) {
        field = nlscan::fieldByLine(m_text, label, others);
    } else {
        // Anchored at line starts: a leading ".*" tried from every position costs the square of the length.
        const NLRegex& pattern = NLRegex::cached(nlscan::fieldPattern(label, others), nlscan::kFieldOptions);
        if (const auto m = pattern.firstMatch(m_text))
            field = nlscan::FieldMatch{m->group(2), m->group(4), m->group(6).start};
    }
    if (!field)
        return;
    const QString value = m_text.mid(field->value.start, field->value.length);
    // An empty value sets no key, but the label is still cut from the text below.
    if (!value.isEmpty())
        m_parsedObjects.insert(key, value);
    // The cut runs from the label to the start of the next one, so in "Call Ann project: Home
    // tags: x" it takes everything from "project" up to "tags", and the tags field stays for its
    // own call.
    m_text = nlReplaced(m_text, {field->label.start, field->end - field->label.start}, QString());
}

// Puts markers in place of passages in parentheses, or in square brackets when there are no
// parentheses, and keeps the originals in m_ignoreTextDict. A passage ends at the first closing
// sign, and one that is never closed runs to the end of the text. The dictionary is cleared even
// when nothing matches, so no passage of an earlier sentence lingers.
void NLParser::swapIgnoreTextForMarker()
{
    static const NLRegex parentheses(QStringLiteral("\\([^)]*(\\)|$)"));
    static const NLRegex brackets(QStringLiteral("\\[[^\\]]*(\\]|$)"));
    m_ignoreTextDict.clear();
    if (!m_text.contains(u'(') && !m_text.contains(u'['))
        return;
    auto matches = parentheses.allMatches(m_text);
    if (matches.empty())
        matches = brackets.allMatches(m_text);
    // Works from the back, so the ranges of earlier matches stay valid while the text changes
    // length. Numbers therefore count from the end: "(a) x (b)" becomes "__1__ x __0__".
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const QString marker = QStringLiteral("__%1__").arg(m_ignoreTextDict.size());
        m_ignoreTextDict.insert(marker, it->text(m_text, 0));
        m_text = nlReplaced(m_text, it->whole(), marker);
    }
}

// ---- Recurrence phrases ----

void NLParser::handleRecurrence(const QString& frequencyKey, const QString& intervalKey)
{
    // Only these words open or close a phrase (lower-cased words hold them as the text does).
    if (!holdsAny(m_text, {"every", "repeat", "daily", "weekly", "monthly", "yearly", "days", "ends", "day's"}))
        return;
    const QString todayPhrase = m_preferredDate ? QStringLiteral("%1 ").arg(formatDate(*m_preferredDate)) : QStringLiteral("today ");
    // The scan keeps a phrase as start and end, with -1 for unset. "every" or "repeat" opens it, a
    // number or "other" sets the interval, a unit or weekday closes it, and an unrelated word
    // drops it. In "Water plants every 3 days" it opens at "every", takes interval 3 and closes as
    // daily at "days".
    qsizetype start = -1;
    qsizetype end = -1;
    int interval = 1;
    auto setFrequency = [&](int f) { m_parsedObjects.insert(frequencyKey, f); };
    auto open = [&] { return start != -1; };
    auto reset = [&] {
        start = end = -1;
        m_replacementString.reset();
        interval = 1;
    };
    // Reads digits up to the first other character, so "2nd" gives 2, and 0 means no number. It
    // stops once the value is above 100000, so the result is at most 1000009 and cannot overflow.
    auto leadingInteger = [](const QString& w) {
        int value = 0;
        for (QChar c : w) {
            if (c < u'0' || c > u'9' || value > 100000)
                break;
            value = value * 10 + (c.unicode() - u'0');
        }
        return value;
    };
    // Each rule says whether the scan goes on.
    for (const NLWord& word : nlWords(m_text, 0, m_text.size())) {
        const QString w = nlscan::lowered(QStringView(m_text).sliced(word.word.start, word.word.length));
        const qsizetype wordStart = word.enclosing.start;
        const qsizetype wordEnd = word.enclosing.end();
        // A word that closes a phrase without an open one, such as "daily", becomes the whole
        // phrase itself.
        auto closeAt = [&](int frequency, const QString& replacement) {
            setFrequency(frequency);
            m_replacementString = replacement;
            if (!open())
                start = wordStart;
            end = wordEnd;
        };
        // This moves the start even when a phrase is open, while "every" keeps an open start. So
        // "repeat every week" is cut from "repeat" on.
        if (w.startsWith(QLatin1String("repeat"))) {
            start = wordStart;
            continue;
        }
        if (w == QLatin1String("daily") || w == QLatin1String("weekly") || w == QLatin1String("monthly") || w == QLatin1String("yearly")) {
            const int f = w == QLatin1String("daily") ? NLRepeatDaily : w == QLatin1String("weekly") ? NLRepeatWeekly
                        : w == QLatin1String("monthly")                                          ? NLRepeatMonthly
                                                                                                 : NLRepeatYearly;
            closeAt(f, todayPhrase);
            break;
        }
        if (w == QLatin1String("every")) {
            if (!open())
                start = wordStart;
            continue;
        }
        if (open() && w == QLatin1String("other")) {
            interval = 2;
            continue;
        }
        if (open() && leadingInteger(w) != 0) {
            interval = leadingInteger(w);
            continue;
        }
        // Must come before the test for "week" below, which would take "weekday" as weekly. The
        // plural is a phrase on its own, while the singular counts only after an opening word and
        // otherwise drops the scan's state. "weekend" follows the same rule.
        if (w.startsWith(QLatin1String("weekday"))) {
            if (open() || w.endsWith(QLatin1String("days"))) {
                closeAt(NLRepeatEveryWeekday, nextWeekday());
                break;
            }
            reset();
            continue;
        }
        if (w.startsWith(QLatin1String("weekend"))) {
            if (open() || w.endsWith(QLatin1String("ends"))) {
                closeAt(NLRepeatEveryWeekendDay, nextWeekendDay());
                break;
            }
            reset();
            continue;
        }
        // Bare units count only inside an open phrase, so "one day" in plain text is no
        // recurrence.
        if (open()) {
            if (w.startsWith(QLatin1String("day"))) {
                closeAt(NLRepeatDaily, QStringLiteral(" "));
                break;
            }
            if (w.startsWith(QLatin1String("morning"))) {
                closeAt(NLRepeatDaily, todayPhrase);
                // swapNumbersForTimes appends this later: "every morning at 7" ends with "7 am".
                m_amPmAffinity = QStringLiteral("am");
                break;
            }
            if (w.startsWith(QLatin1String("afternoon")) || w.startsWith(QLatin1String("evening")) || w.startsWith(QLatin1String("night"))) {
                closeAt(NLRepeatDaily, QStringLiteral(" "));
                m_amPmAffinity = QStringLiteral("pm");
                break;
            }
            if (w.startsWith(QLatin1String("week")) || w.startsWith(QLatin1String("month")) || w.startsWith(QLatin1String("year"))) {
                closeAt(w.startsWith(QLatin1String("week")) ? NLRepeatWeekly : w.startsWith(QLatin1String("month")) ? NLRepeatMonthly : NLRepeatYearly,
                        todayPhrase);
                break;
            }
        }
        // A plural such as "Mondays" needs no opening word, but "Monday" alone is left for the
        // date steps. The series then starts on the next such day.
        if (const auto day = weekdayForString(w);
            day && (open() || w.endsWith(QLatin1String("days")) || w.endsWith(QLatin1String("day's")))) {
            closeAt(NLRepeatWeekly, QStringLiteral("next %1 ").arg(*day));
            break;
        }
        // A word that fits no rule breaks the phrase: in "every single day", "single" drops the
        // start, and "day" then closes nothing.
        reset();
    }
    // An opening word whose phrase never closed, such as a final "repeat", leaves the text and the
    // interval key untouched.
    if (start == -1 || end == -1)
        return;
    // "every month on the 1st", "every 2 weeks on Friday": the day written after the phrase is
    // where the series starts, not the end of an event that starts today.
    if (m_replacementString == todayPhrase && dateFollows(end))
        m_replacementString = QStringLiteral(" ");
    m_parsedObjects.insert(intervalKey, interval);
    // The loop ends at the first completed phrase, so a second one stays in the text. Both offsets
    // refer to the text as scanned, which is why nothing may change m_text before this point.
    m_text = nlReplaced(m_text, {start, end - start}, m_replacementString.value_or(QString()));
    if (loggingOn())
        logInfo(QStringLiteral("[NLTaskParser_en handleRecurrence]  Text: %1").arg(m_text));
}

// True only when the detector's first match begins at the first non-blank character after the
// offset and has dayWritten set. A date further on does not count. The offset belongs to the uncut
// text, so the call has to come before the phrase is replaced.
bool NLParser::dateFollows(qsizetype from) const
{
    qsizetype first = from;
    while (first < m_text.size() && m_text[first].isSpace())
        ++first;
    if (first >= m_text.size())
        return false;
    const auto found = NLDateDetector(platform::currentTime()).matches(m_text, first);
    return !found.empty() && found.front().range.start == first && found.front().dayWritten;
}

// ---- Dates and times ----

void NLParser::swapExpr(const QString& expression, const QString& replacement)
{
    swapExpr(expression, [&] { return replacement; });
}

// Replaces one occurrence, the last on the first line that holds the word: in "today or today" the
// second changes. The callable runs only after a match, which saves formatting dates that are not
// needed.
void NLParser::swapExpr(const QString& expression, const std::function<QString()>& replacement)
{
    if (!nlscan::containsWord(m_text, expression))
        return; // the expressions are plain words
    std::optional<NLRange> found;
    if (nlscan::isAscii(m_text) && nlscan::isAscii(expression)) {
        found = nlscan::lastWordOfFirstLine(m_text, expression);
    } else if (const auto m = NLRegex::cached(nlscan::wordPattern(expression), nlscan::kWordOptions).firstMatch(m_text)) {
        // Group 2 is the word alone, so the text around it is kept.
        found = m->group(2);
    }
    if (found)
        m_text = nlReplaced(m_text, *found, replacement());
}

void NLParser::swapCommonDates()
{
    // The dates are formatted only for a sentence that holds the word; most hold none of them.
    const platform::TimeValue now = platform::currentTime();
    // Without this, swapInLocation could compare against a date left from an earlier sentence.
    m_unitsDateText.clear();
    // This check looks for substrings, so "know" passes it for "now". The whole-word search in
    // swapExpr then leaves "know" alone.
    if (holdsAny(m_text, {"now", "midnight", "noon", "today", "tomorrow"})) {
        // Before "tomorrow" becomes a date of its own.
        swapDayAfterTomorrow(now);
        swapExpr(QStringLiteral("now"), [now] { return formatDateTime(now); });
        swapExpr(QStringLiteral("midnight"), QStringLiteral("12AM"));
        swapExpr(QStringLiteral("noon"), QStringLiteral("12PM"));
        // Uses the same clock reading as "now" and "tomorrow", so the dates agree even if midnight
        // passes during the rewriting.
        swapExpr(QStringLiteral("today"), [now] { return formatDate(now); });
        swapExpr(QStringLiteral("tomorrow"), [now] { return formatDate(nldays::addingDays(now, 1)); });
    }

    // Weekday words written out, so the detector reads them.
    std::vector<nlscan::WeekdayMatch> matches;
    if (nlscan::isAscii(m_text)) {
        matches = nlscan::weekdaysByLine(m_text);
    } else {
        static const NLRegex weekdays(nlscan::kWeekdayPattern, nlscan::kWeekdayOptions);
        for (const NLMatch& m : weekdays.allMatches(m_text))
            matches.push_back({m.group(2), m.group(3)});
    }
    // From the last match to the first, because the ranges were all measured on the text before
    // any replacement.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const QString abbreviation = m_text.mid(it->day.start, it->day.length);
        const QString day = weekdayForAbbreviation(abbreviation).value_or(QString());
        // After a qualifier even "we" and "wed" are written out, with the qualifier put back as
        // typed. Without one those two stay, since both are also ordinary English words.
        if (it->qualifier.found()) {
            const NLRange r{it->qualifier.start, it->day.end() - it->qualifier.start};
            m_text = nlReplaced(m_text, r, m_text.mid(it->qualifier.start, it->qualifier.length) + day);
        } else if (abbreviation.compare(QLatin1String("we"), Qt::CaseInsensitive) != 0
                   && abbreviation.compare(QLatin1String("wed"), Qt::CaseInsensitive) != 0) {
            m_text = nlReplaced(m_text, it->day, day);
        }
    }

    // "in 2 hours"
    if (!holdsAny(m_text, {" in "}))
        return;
    // The amount is a run without blanks and the blanks before the unit are optional, so "in 2
    // hours" and "in 2hours" both give "2" and "hours". Only the first match is tried, and it
    // stays as text when its amount is not above 0.
    static const NLRegex inUnits(QStringLiteral("( +in +)([^ ]+)( *)((min(ute)?|hr|hour|day|wk|week|mo(nth)?|yr|year)s?\\.?)"));
    if (const auto m = inUnits.firstMatch(m_text)) {
        const float amount = floatFromText(m->text(m_text, 2));
        if (amount > 0) {
            const NLDateComponents length = componentsForLength(amount, m->text(m_text, 4));
            const platform::TimeValue when = length.addedTo(now);
            // Minutes or hours need a time of day in the result, while "in 3 days" gives a date
            // alone. The text is also kept in m_unitsDateText, which must equal what is written
            // here for swapInLocation to find it.
            const bool withTime = length.minute || length.hour;
            m_unitsDateText = withTime ? formatDateTime(when) : formatDate(when);
            m_text = nlReplaced(m_text, m->whole(), QStringLiteral(" %1").arg(m_unitsDateText));
        }
    }
}

// Replaces the first occurrence if no letter or digit stands directly before it, and takes a
// preceding "the " along. In "Pay the day after tomorrow" the phrase is found at 8 with length 18,
// and the article widens that to 4 and 22.
void NLParser::swapDayAfterTomorrow(platform::TimeValue now)
{
    static const QString phrase = QStringLiteral("day after tomorrow");
    static const QString article = QStringLiteral("the ");
    qsizetype at = m_text.indexOf(phrase, 0, Qt::CaseInsensitive);
    if (at < 0 || (at > 0 && m_text[at - 1].isLetterOrNumber()))
        return;
    qsizetype length = phrase.size();
    // The character before "the " is checked too, so the end of "breathe " is not taken for the
    // article. The test for the text's start comes first and keeps the index from going below 0.
    if (at >= article.size() && QStringView(m_text).sliced(at - article.size(), article.size()).compare(article, Qt::CaseInsensitive) == 0
        && (at == article.size() || !m_text[at - article.size() - 1].isLetterOrNumber())) {
        at -= article.size();
        length += article.size();
    }
    m_text = nlReplaced(m_text, {at, length}, formatDate(nldays::addingDays(now, 2)));
}

void NLParser::fix24HourTimes()
{
    // The pattern needs two digits in a row as well.
    const auto twoDigits = std::adjacent_find(m_text.cbegin(), m_text.cend(), [](QChar a, QChar b) {
        return a >= u'0' && a <= u'9' && b >= u'0' && b <= u'9';
    });
    if (twoDigits == m_text.cend() || !holdsAny(m_text, {"hr", "hour"}))
        return;
    // Needs at least three digits, so "24 hours" is left alone. In "at 1400 hours" group 2 is "14"
    // and group 4 is "00 ", which gives " at 14:00" and blanks. For "900 hours" the first group
    // falls back to one digit, giving 9:00. An "at" is written even where the text had none.
    static const NLRegex pattern(QStringLiteral("( +at +)?([0-9]{1,2})(:)?([0-9]{2} ?)(hr|hour)(s)?"));
    m_text = pattern.replaceAll(m_text, QStringLiteral(" at $2:$4 "));
}

void NLParser::swapNumbersForTimes()
{
    // Rewrites the number with the current affinity, so "3" becomes "3 pm" when that is "pm".
    auto swapHour = [this](const NLRange& hour) {
        const QString number = m_text.mid(hour.start, hour.length);
        m_text = nlReplaced(m_text, hour, QStringLiteral("%1 %2").arg(int(floatFromText(number))).arg(m_amPmAffinity));
    };
    const bool ascii = nlscan::isAscii(m_text);
    std::optional<NLRange> hour;
    if (ascii) {
        hour = nlscan::hourAtTheEnd(m_text);
    } else if (holdsAny(m_text, {"at"})) {
        static const NLRegex atTheEnd(nlscan::kHourAtTheEndPattern);
        if (const auto m = atTheEnd.firstMatch(m_text))
            hour = m->group(3);
    }
    // An hour at the end settles the matter, so at most one number per sentence gets the affinity.
    if (hour) {
        swapHour(*hour);
        return;
    }
    // "3-5" reads as hours, but "Jan 5-7" stays a day range.
    if (!holdsAny(m_text, {"-", "to", "thru", "through"}))
        return;
    std::optional<nlscan::WordAndHour> found;
    if (ascii) {
        found = nlscan::hourBeforeRange(m_text);
    } else {
        static const NLRegex beforeRange(nlscan::kHourBeforeRangePattern);
        if (const auto m = beforeRange.firstMatch(m_text))
            found = nlscan::WordAndHour{m->group(3), m->group(5)};
    }
    // The word before the number decides: "Meet 3-5" becomes "Meet 3 pm-5", with only the first
    // hour marked, while a month name or a counting noun leaves the range as it is.
    if (found && !monthNameForString(m_text.mid(found->word.start, found->word.length))
        && !countsThings(m_text.mid(found->word.start, found->word.length)))
        swapHour(found->hour);
}

// Words whose numbers count things, not hours: "chapters 4-6", "pages 10 to 12".
bool NLParser::countsThings(const QString& word)
{
    // Whole words are compared, ignoring case, so singular and plural each need an entry of their
    // own.
    static const char* const nouns[] = {"chapter", "chapters", "page", "pages", "pp", "item", "items", "lesson", "lessons",
                                        "section", "sections", "question", "questions", "exercise", "exercises", "step", "steps",
                                        "slide", "slides", "unit", "units", "part", "parts", "verse", "verses", "episode",
                                        "episodes", "level", "levels", "grade", "grades", "ages", "aged", "room", "rooms",
                                        "row", "rows", "table", "tables", "act", "acts", "scene", "scenes", "issue", "issues",
                                        "task", "tasks", "points", "week", "weeks", "day", "days"};
    for (const char* noun : nouns)
        if (word.compare(QLatin1String(noun), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Changes each "@", even inside a word: "Lunch@Joe's" becomes "Lunch at Joe's".
void NLParser::swapAtSign() { m_text.replace(QLatin1String("@"), QLatin1String(" at ")); }

// Lets a place after "in" use the "at" keyword, as the English tokenizer has none for "in": "Meet
// in Paris" becomes "Meet at Paris". The search is case-sensitive and needs a blank on both sides.
void NLParser::swapInLocation()
{
    static const QString in = QStringLiteral(" in ");
    static const QString at = QStringLiteral(" at ");
    if (m_unitsDateText.isEmpty()) {
        m_text.replace(in, at);
        return;
    }
    // An "in" directly before the date computed from a length such as "in 2 hours" is kept. Both
    // strings have four characters, so i stays valid after a replacement.
    for (qsizetype i = m_text.indexOf(in); i >= 0; i = m_text.indexOf(in, i + in.size())) {
        if (!QStringView(m_text).sliced(i + in.size()).startsWith(m_unitsDateText))
            m_text.replace(i, in.size(), at);
    }
}

// Pads a one-digit second number after a one-digit first: "Due 5/3" becomes "Due 5/03". The first
// digit needs a blank before it, so a date at the start of a line and "12/3" are left alone, as is
// "5/12". The greedy start of the pattern picks the last such date on each line.
void NLParser::swapSingleDigitDates()
{
    if (!m_text.contains(u'/'))
        return;
    static const NLRegex pattern(QStringLiteral("^(.* [1-9]/)([1-9])(\\D|$)(.*)"), NLRegex::Multiline);
    const auto matches = pattern.allMatches(m_text);
    // Each insertion shifts what follows it, so the later lines are done first.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it)
        m_text.insert(it->group(2).start, u'0');
}

// Puts an underscore before each meal word and keeps its case: "Lunch at 1" becomes "_Lunch at 1".
// The underscore joins the word, so it no longer matches as a whole word and a second run would
// add nothing. nlscan::unmarkMeals takes the mark off again.
void NLParser::obfuscateMeals()
{
    if (!holdsAny(m_text, {"breakfast", "lunch", "dinner"}))
        return;
    if (nlscan::isAscii(m_text)) {
        m_text = nlscan::markMeals(m_text);
        return;
    }
    static const NLRegex pattern(nlscan::kMealWordPattern);
    m_text = pattern.replaceAll(m_text, QStringLiteral("_$1"));
}
