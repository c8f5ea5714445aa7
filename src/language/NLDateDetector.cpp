#include "language/NLDateDetector.h"

#include "common/date/DateFunctions.h"
#include "language/NLDays.h"
#include "language/NLScanners.h"

#include <algorithm>
#include <array>

namespace {

// ---- Lexemes: numbers, words and single other characters, blanks skipped ----

enum class Kind { Number, Word, Other };

struct Lexeme {
    Kind kind;
    qsizetype start;
    qsizetype end;
    QStringView text; // lower case; into the text or the lexer's store
    int value = 0; // numbers only (capped)
    int digits = 0;
    // Words only, read once: the month (1-12), the full weekday and the weekday its first three
    // letters may stand for (1-7), 0 when none.
    int month = 0;
    int weekday = 0;
    int weekdayShort = 0;
    bool mayStart = false; // whether a match can begin here
};

bool isApostrophe(QChar c) { return c == u'\'' || c == u'\u2019'; }

// Words that are not lower-case already are lowered into strings the lexemes point into: ASCII
// words into `asciiLowered`, whose room for the whole range is reserved before its first word so its
// characters never move, other words into strings of their own in `store` (a string's
// characters stay where they are when the store grows).
std::vector<Lexeme> lex(const QString& s, qsizetype from, qsizetype to, QString& asciiLowered, std::vector<QString>& store)
{
    std::vector<Lexeme> out;
    out.reserve(size_t((to - from) / 3 + 4));
    const QStringView text(s);
    qsizetype i = from;
    while (i < to) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        const qsizetype b = i;
        if (c >= u'0' && c <= u'9') {
            int value = 0;
            while (i < to && s[i] >= u'0' && s[i] <= u'9') {
                if (value < 100000)
                    value = value * 10 + (s[i].unicode() - u'0');
                ++i;
            }
            out.push_back({Kind::Number, b, i, text.sliced(b, i - b), value, int(i - b)});
        } else if (c.isLetter()) {
            // Letters with inner apostrophes ("o'clock").
            bool lower = true; // ASCII lower-case letters and plain apostrophes only
            bool ascii = true;
            while (i < to && (s[i].isLetter() || (isApostrophe(s[i]) && i + 1 < to && s[i + 1].isLetter() && i > b))) {
                lower = lower && ((s[i] >= u'a' && s[i] <= u'z') || s[i] == u'\'');
                ascii = ascii && s[i].unicode() < 0x80;
                ++i;
            }
            if (lower) {
                out.push_back({Kind::Word, b, i, text.sliced(b, i - b)});
            } else if (ascii) {
                if (asciiLowered.capacity() < to - from)
                    asciiLowered.reserve(to - from); // before the first word only: nothing points into it yet
                const qsizetype at = asciiLowered.size();
                for (qsizetype k = b; k < i; ++k) {
                    const char16_t c = s[k].unicode();
                    asciiLowered.append(QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c));
                }
                out.push_back({Kind::Word, b, i, QStringView(asciiLowered.constData() + at, i - b)});
            } else {
                QString word = nlscan::lowered(text.sliced(b, i - b));
                if (word.contains(QChar(u'\u2019')))
                    word.replace(QChar(u'\u2019'), QChar(u'\''));
                out.push_back({Kind::Word, b, i, store.emplace_back(std::move(word))});
            }
        } else {
            // A surrogate pair stays one character, so no range ends inside it.
            i += (c.isHighSurrogate() && i + 1 < to && s[i + 1].isLowSurrogate()) ? 2 : 1;
            out.push_back({Kind::Other, b, i, text.sliced(b, i - b)});
        }
    }
    return out;
}

// ---- Calendar days ----

using nldays::Day;
using nldays::dayOf;
using nldays::plusDays;
using nldays::timeOf;
using nldays::weekdayOf;

struct TimeOfDay {
    int hour, minute;
    bool meridiem; // am/pm or a 24-hour form was written; bare range ends take the next fitting hour
    bool guessed = false; // no am/pm: the half of the day came from the hour ("7 o'clock", "3:30")

    int minutes() const { return hour * 60 + minute; }
};

// What a lone hour number may be read as.
enum class Bare {
    No,
    RangeEnd, // the end of a range takes the hour that fits after its start
    Hour,     // after "at": an hour of the working day, as "o'clock" reads it
};

// A part of the day written after a day or alone, and the time it stands for.
enum class Part { None, Morning, Afternoon, Evening, Night };

constexpr int kMorningHour = 9;
constexpr int kAfternoonHour = 15;
constexpr int kEveningHour = 19;
constexpr int kNightHour = 20;

// An hour without am/pm: working hours in the morning, 1 to 6 in the afternoon.
TimeOfDay guessedHalf(int hour, int minute)
{
    return TimeOfDay{hour <= 6 ? hour + 12 : hour, minute, true, true};
}

// The start of a part of the day.
TimeOfDay partTime(Part part)
{
    const int hour = part == Part::Morning ? kMorningHour : part == Part::Afternoon ? kAfternoonHour : part == Part::Evening ? kEveningHour : kNightHour;
    return TimeOfDay{hour, 0, true};
}

// An hour written without am/pm takes the half of the day its part names ("tonight at 9",
// "every morning at 6:30"); one written with am/pm or as a 24-hour time stays.
TimeOfDay inPart(TimeOfDay t, Part part)
{
    if (!t.guessed || part == Part::None)
        return t;
    if (part == Part::Morning && t.hour > 12)
        t.hour -= 12;
    else if (part != Part::Morning && t.hour < 12)
        t.hour += 12;
    t.guessed = false;
    return t;
}

bool validDay(int year, int month, int day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(month, isLeapYear(year));
}

bool before(const Day& a, const Day& b)
{
    return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

constexpr std::array<QStringView, 12> kMonths = {u"january", u"february", u"march", u"april", u"may", u"june",
                                                 u"july", u"august", u"september", u"october", u"november", u"december"};
constexpr std::array<QStringView, 7> kWeekdays = {u"sunday", u"monday", u"tuesday", u"wednesday", u"thursday", u"friday", u"saturday"};

// 1-12 for a month name or its three-letter form ("sept" too); 0 otherwise.
int monthNumber(QStringView w)
{
    if (w.isEmpty())
        return 0;
    for (int i = 0; i < 12; ++i) {
        const QStringView full = kMonths[i];
        if (w.front() != full.front())
            continue; // every form below begins with the name's first letter
        if (w == full || (w.size() == 3 && full.startsWith(w)) || (i == 8 && w == u"sept"))
            return i + 1;
    }
    return 0;
}

// 1 (Sunday) to 7 for a full weekday name, or with `abbreviated` also its first three letters.
int weekdayNumber(QStringView w, bool abbreviated)
{
    if (w.isEmpty())
        return 0;
    for (int i = 0; i < 7; ++i) {
        const QStringView full = kWeekdays[i];
        if (w.front() != full.front())
            continue;
        if (w == full || (abbreviated && w.size() >= 3 && full.startsWith(w)))
            return i + 1;
    }
    return 0;
}

// ---- The matcher over one run of lexemes ----

class Reader {
public:
    Reader(const std::vector<Lexeme>& lx, platform::TimeValue now, NLDayHalf half) : m_lx(lx), m_now(now), m_half(half) {}

    // `follows` is the day of a match that ends right before this one, alone or with a dash between.
    std::optional<NLDetectedDate> matchAt(size_t i, size_t* next, const std::optional<Day>& follows, Day* day) const;

private:
    struct DateTime {
        std::optional<Day> day;
        std::optional<TimeOfDay> time;
        std::optional<TimeOfDay> rangeEnd;
        int dayRangeEnd = 0; // last day of "Jan 5-7"
        Part part = Part::None;
        size_t next = 0;
    };

    const Lexeme* at(size_t i) const { return i < m_lx.size() ? &m_lx[i] : nullptr; }
    bool isWord(size_t i, const char* w) const
    {
        const Lexeme* l = at(i);
        return l && l->kind == Kind::Word && l->text == QLatin1String(w);
    }
    bool isOther(size_t i, char16_t c) const
    {
        const Lexeme* l = at(i);
        return l && l->kind == Kind::Other && l->text.size() == 1 && l->text[0] == c;
    }
    // The lexemes from i up to `end` are one number: a lone hour.
    bool loneNumber(size_t i, size_t end) const { return end == i + 1 && m_lx[i].kind == Kind::Number; }
    // No blank between lexemes i and i + 1.
    bool joined(size_t i) const { return at(i) && at(i + 1) && m_lx[i].end == m_lx[i + 1].start; }
    bool ordinalAfter(size_t i) const
    {
        const Lexeme* l = at(i + 1);
        return joined(i) && l->kind == Kind::Word
            && (l->text == QLatin1String("st") || l->text == QLatin1String("nd") || l->text == QLatin1String("rd")
                || l->text == QLatin1String("th"));
    }

    std::optional<Day> yearless(int month, int day) const
    {
        const Day& now = today();
        Day d{now.year, month, day};
        if (!validDay(d.year, month, day) && !(month == 2 && day == 29))
            return std::nullopt;
        if (before(d, now) || !validDay(d.year, month, day))
            ++d.year; // a day that has passed this year means next year's
        while (!validDay(d.year, month, day))
            ++d.year; // February 29th
        return d;
    }
    std::optional<Day> dated(int year, int month, int day) const
    {
        if (year < 100)
            year += 2000;
        return validDay(year, month, day) ? std::optional<Day>(Day{year, month, day}) : std::nullopt;
    }
    // An optional ", 2027" after a day; returns the year or 0, advancing i.
    int yearAfter(size_t* i) const
    {
        size_t j = *i;
        if (isOther(j, u','))
            ++j;
        const Lexeme* y = at(j);
        if (y && y->kind == Kind::Number && y->digits == 4) {
            *i = j + 1;
            return y->value;
        }
        return 0;
    }

    std::optional<Day> weekday(size_t i, size_t* next) const;
    std::optional<Day> date(size_t i, size_t* next, int* dayRangeEnd) const;
    std::optional<Day> dayOfMonth(size_t i, size_t* next) const;
    std::optional<Day> endOf(size_t i, size_t* next) const;
    std::optional<Day> weekPhrase(size_t i, int shift, size_t* next) const;
    bool abbreviationIsDay(size_t i, size_t after) const;
    Part partAt(size_t i) const;
    std::optional<TimeOfDay> pastOrTo(size_t i, size_t* next) const;
    std::optional<TimeOfDay> time(size_t i, size_t* next, Bare bare) const;
    bool timeFollows(size_t i) const;
    bool namesWeekday(size_t i) const;
    bool bareHourEnds(size_t i) const;
    std::optional<DateTime> dateTime(size_t i, bool afterAt) const;

    const std::vector<Lexeme>& m_lx;
    platform::TimeValue m_now;
    NLDayHalf m_half;
    // The day of m_now, worked out once a match needs it: most lexemes start none.
    const Day& today() const
    {
        if (!m_today)
            m_today = dayOf(m_now);
        return *m_today;
    }
    mutable std::optional<Day> m_today;
};

std::optional<Day> Reader::weekday(size_t i, size_t* next) const
{
    const Lexeme* l = at(i);
    if (!l || l->kind != Kind::Word)
        return std::nullopt;
    int shift = 0; // 0 the coming one (today included), 1 next, -1 last
    const bool qualified = l->text == QLatin1String("next") || l->text == QLatin1String("this") || l->text == QLatin1String("last");
    if (qualified) {
        shift = l->text == QLatin1String("next") ? 1 : l->text == QLatin1String("last") ? -1 : 0;
        l = at(++i);
        if (!l || l->kind != Kind::Word)
            return std::nullopt;
        if (auto d = weekPhrase(i, shift, next))
            return d;
    }
    int target = qualified ? l->weekdayShort : l->weekday;
    size_t after = i + 1;
    if (isOther(after, u'.') && joined(i))
        ++after;
    // The rewriting leaves "wed" alone (it is also a word); before a time, or ending the text, it is the day.
    if (!target && l->text == QLatin1String("wed") && (after >= m_lx.size() || timeFollows(after)))
        target = l->weekdayShort;
    if (!target && l->weekdayShort && abbreviationIsDay(i, after))
        target = l->weekdayShort;
    if (!target)
        return std::nullopt;
    *next = after;
    const int today = weekdayOf(this->today());
    int delta = (target - today + 7) % 7;
    if (shift > 0 && delta == 0)
        delta = 7;
    if (shift < 0)
        delta = delta == 0 ? -7 : delta - 7;
    return plusDays(this->today(), delta);
}

// "this weekend": the coming Saturday, or today on a weekend day; "next week": its Monday.
std::optional<Day> Reader::weekPhrase(size_t i, int shift, size_t* next) const
{
    constexpr int kSunday = 1;
    constexpr int kMonday = 2;
    constexpr int kSaturday = 7;
    const int today = weekdayOf(this->today());
    if (shift == 0 && isWord(i, "weekend")) {
        *next = i + 1;
        return plusDays(this->today(), today == kSunday ? 0 : kSaturday - today);
    }
    if (shift == 1 && isWord(i, "week")) {
        *next = i + 1;
        const int delta = (kMonday - today + 7) % 7;
        return plusDays(this->today(), delta == 0 ? 7 : delta);
    }
    return std::nullopt;
}

// A weekday's short form ("Fri", "Tues") is also a word ("sat", "sun"); it names the day before
// a time, in a range with another weekday ("Mon-Tue"), and first in the text unless it is one of
// those words.
bool Reader::abbreviationIsDay(size_t i, size_t after) const
{
    if (timeFollows(after))
        return true;
    if (isOther(after, u'-') && at(after + 1) && m_lx[after + 1].weekdayShort)
        return true;
    if (i >= 2 && isOther(i - 1, u'-') && m_lx[i - 2].weekdayShort)
        return true;
    const QStringView w = m_lx[i].text;
    return i == 0 && w != u"sat" && w != u"sun" && w != u"wed";
}

// "end of the month", "end of this year": the last day of the current month or year.
std::optional<Day> Reader::endOf(size_t i, size_t* next) const
{
    if (!isWord(i, "end") || !isWord(i + 1, "of"))
        return std::nullopt;
    size_t j = i + 2;
    if (isWord(j, "the") || isWord(j, "this"))
        ++j;
    const Day& now = today();
    if (isWord(j, "month")) {
        *next = j + 1;
        return Day{now.year, now.month, daysInMonth(now.month, isLeapYear(now.year))};
    }
    if (isWord(j, "year")) {
        *next = j + 1;
        return Day{now.year, 12, 31};
    }
    return std::nullopt;
}

// "morning", "afternoon", "evening" or "night" at i.
Part Reader::partAt(size_t i) const
{
    static const std::pair<const char*, Part> parts[] = {
        {"morning", Part::Morning}, {"afternoon", Part::Afternoon}, {"evening", Part::Evening}, {"night", Part::Night}};
    for (const auto& [word, part] : parts)
        if (isWord(i, word))
            return part;
    return Part::None;
}

std::optional<Day> Reader::date(size_t i, size_t* next, int* dayRangeEnd) const
{
    const Lexeme* l = at(i);
    if (!l)
        return std::nullopt;
    if (l->kind == Kind::Word) {
        static const std::pair<const char*, int> relative[] = {{"today", 0}, {"tomorrow", 1}, {"yesterday", -1}};
        for (const auto& [word, days] : relative)
            if (l->text == QLatin1String(word)) {
                *next = i + 1;
                return plusDays(today(), days);
            }
        if (auto d = weekday(i, next))
            return d;
        if (l->text == QLatin1String("the")) {
            if (auto d = endOf(i + 1, next))
                return d;
            return dayOfMonth(i + 1, next);
        }
        if (auto d = endOf(i, next))
            return d;
        // "Jan 5", "January 5th, 2027", "Jan 5-7"
        const int month = l->month;
        size_t j = i + 1;
        if (month && isOther(j, u'.') && joined(i))
            ++j;
        const Lexeme* n = at(j);
        if (!month || !n || n->kind != Kind::Number || n->digits > 2)
            return std::nullopt;
        const int day = n->value;
        size_t k = j + 1;
        if (ordinalAfter(j))
            ++k;
        if (isOther(k, u'-') && at(k + 1) && m_lx[k + 1].kind == Kind::Number && m_lx[k + 1].digits <= 2
            && m_lx[k + 1].value > day && validDay(2000, month, m_lx[k + 1].value)) {
            *dayRangeEnd = m_lx[k + 1].value;
            k += 2;
        }
        const int year = yearAfter(&k);
        const auto d = year ? dated(year, month, day) : yearless(month, day);
        if (d)
            *next = k;
        return d;
    }
    if (l->kind != Kind::Number)
        return std::nullopt;
    // 2026-12-25
    if (l->digits == 4 && isOther(i + 1, u'-') && joined(i) && joined(i + 1) && at(i + 2) && m_lx[i + 2].kind == Kind::Number
        && isOther(i + 3, u'-') && joined(i + 2) && joined(i + 3) && at(i + 4) && m_lx[i + 4].kind == Kind::Number) {
        const auto d = dated(l->value, m_lx[i + 2].value, m_lx[i + 4].value);
        if (d)
            *next = i + 5;
        return d;
    }
    // 15.01.2027, 15.01.27: the day first, and a year, so "1.5" stays a number; a two-digit year
    // only after a two-digit day and month, so a version ("2.10.12") stays one too
    if (l->digits <= 2 && isOther(i + 1, u'.') && joined(i) && joined(i + 1) && at(i + 2) && m_lx[i + 2].kind == Kind::Number
        && m_lx[i + 2].digits <= 2 && isOther(i + 3, u'.') && joined(i + 2) && joined(i + 3) && at(i + 4)
        && m_lx[i + 4].kind == Kind::Number
        && (m_lx[i + 4].digits == 4 || (m_lx[i + 4].digits == 2 && l->digits == 2 && m_lx[i + 2].digits == 2))) {
        const auto d = dated(m_lx[i + 4].value, m_lx[i + 2].value, l->value);
        if (d)
            *next = i + 5;
        return d;
    }
    // 3/05, 3/05/2027, 12/25/26
    if (l->digits <= 2 && isOther(i + 1, u'/') && joined(i) && joined(i + 1) && at(i + 2) && m_lx[i + 2].kind == Kind::Number
        && m_lx[i + 2].digits <= 2) {
        const int month = l->value;
        const int day = m_lx[i + 2].value;
        if (isOther(i + 3, u'/') && joined(i + 2) && joined(i + 3) && at(i + 4) && m_lx[i + 4].kind == Kind::Number
            && (m_lx[i + 4].digits == 2 || m_lx[i + 4].digits == 4)) {
            const auto d = dated(m_lx[i + 4].value, month, day);
            if (d)
                *next = i + 5;
            return d;
        }
        const auto d = yearless(month, day);
        if (d)
            *next = i + 3;
        return d;
    }
    // "5 Jan", "5th of January 2027"
    if (l->digits <= 2) {
        size_t j = i + 1;
        if (ordinalAfter(i))
            ++j;
        if (isWord(j, "of"))
            ++j;
        const Lexeme* m = at(j);
        const int month = m && m->kind == Kind::Word ? m->month : 0;
        if (!month)
            return std::nullopt;
        // "Room 3 Dec 17, 2026": the number belongs to the words before, the day to the month.
        if (j == i + 1 && at(j + 1) && m_lx[j + 1].kind == Kind::Number && m_lx[j + 1].digits <= 2
            && validDay(2000, month, m_lx[j + 1].value)
            && (j + 2 >= m_lx.size() || (isOther(j + 2, u',') && joined(j + 1)) || ordinalAfter(j + 1)))
            return std::nullopt;
        size_t k = j + 1;
        const int year = yearAfter(&k);
        const auto d = year ? dated(year, month, l->value) : yearless(month, l->value);
        if (d)
            *next = k;
        return d;
    }
    return std::nullopt;
}

// "the 23rd", "the 5th of January": a day of the month, this month's when it is still to come.
// A day number followed by a word of its own ("the 3rd floor") is no date.
std::optional<Day> Reader::dayOfMonth(size_t i, size_t* next) const
{
    const Lexeme* n = at(i);
    if (!n || n->kind != Kind::Number || n->digits > 2)
        return std::nullopt;
    int unused = 0;
    if (auto d = date(i, next, &unused); d && !unused)
        return d;
    if (!ordinalAfter(i) || n->value < 1 || n->value > 31)
        return std::nullopt;
    const size_t k = i + 2;
    static constexpr std::array<QStringView, 9> kFollowers = {u"at", u"from", u"for", u"to", u"until", u"till", u"thru", u"through", u"with"};
    const Lexeme* f = at(k);
    if (f && f->kind == Kind::Word && std::find(kFollowers.begin(), kFollowers.end(), f->text) == kFollowers.end())
        return std::nullopt;
    Day d = today();
    d.day = n->value;
    for (int months = 0; months < 12 && (!validDay(d.year, d.month, d.day) || before(d, today())); ++months) {
        d.month = d.month % 12 + 1;
        d.year += d.month == 1 ? 1 : 0;
    }
    if (!validDay(d.year, d.month, d.day))
        return std::nullopt;
    *next = k;
    return d;
}

// A weekday name, with or without next/this/last, starts at i.
bool Reader::namesWeekday(size_t i) const
{
    const Lexeme* l = at(i);
    if (!l || l->kind != Kind::Word)
        return false;
    if (l->weekday || l->weekdayShort)
        return true;
    const bool qualified = l->text == QLatin1String("next") || l->text == QLatin1String("this") || l->text == QLatin1String("last");
    return qualified && at(i + 1) && m_lx[i + 1].weekdayShort;
}

// A time at i, or "at" and a time.
bool Reader::timeFollows(size_t i) const
{
    size_t k = i;
    return time(i, &k, Bare::No) || (isWord(i, "at") && time(i + 1, &k, Bare::No));
}

// A lone hour after "at" is a time when the sentence goes on with no more of a number: its end,
// punctuation, a length or a day ("at 9 for 3 hours", "at 3 Dec 17, 2026"), not "at 5 Main St".
bool Reader::bareHourEnds(size_t i) const
{
    const Lexeme* l = at(i);
    if (!l || isWord(i, "for"))
        return true;
    if (l->kind == Kind::Other)
        return l->text == u"," || l->text == u"." || l->text == u";" || l->text == u"!" || l->text == u"?";
    size_t k = i;
    int range = 0;
    return date(isWord(i, "on") ? i + 1 : i, &k, &range).has_value();
}

std::optional<TimeOfDay> Reader::time(size_t i, size_t* next, Bare bare) const
{
    const Lexeme* l = at(i);
    if (!l)
        return std::nullopt;
    if (l->kind == Kind::Word) {
        if (l->text == QLatin1String("noon") || l->text == QLatin1String("midnight")) {
            *next = i + 1;
            return TimeOfDay{l->text == QLatin1String("noon") ? 12 : 0, 0, true};
        }
        return pastOrTo(i, next);
    }
    if (l->kind != Kind::Number || l->digits > 2)
        return std::nullopt;
    int hour = l->value;
    int minute = 0;
    bool clockForm = false;
    size_t j = i + 1;
    if (isOther(j, u':') && joined(i) && joined(j) && at(j + 1) && m_lx[j + 1].kind == Kind::Number && m_lx[j + 1].digits == 2) {
        minute = m_lx[j + 1].value;
        clockForm = true;
        j += 2;
    }
    if (minute > 59)
        return std::nullopt;
    // am/pm, also written "a.m." or "p.m."
    const Lexeme* w = at(j);
    int meridiem = 0; // 1 am, 2 pm
    if (w && w->kind == Kind::Word) {
        if (w->text == QLatin1String("am") || w->text == QLatin1String("pm")) {
            meridiem = w->text[0] == u'a' ? 1 : 2;
            ++j;
        } else if ((w->text == QLatin1String("a") || w->text == QLatin1String("p")) && isOther(j + 1, u'.') && isWord(j + 2, "m")) {
            meridiem = w->text[0] == u'a' ? 1 : 2;
            j += 3;
            if (isOther(j, u'.'))
                ++j;
        } else if (w->text == QLatin1String("o'clock") && hour >= 1 && hour <= 12) {
            *next = j + 1;
            return guessedHalf(hour, minute);
        }
    }
    if (meridiem) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        *next = j;
        return TimeOfDay{hour % 12 + (meridiem == 2 ? 12 : 0), minute, true};
    }
    // "3:30" reads as "3 o'clock" does; "03:30" and "14:00" are 24-hour times.
    if (clockForm && l->digits == 1 && hour >= 1) {
        *next = j;
        return guessedHalf(hour, minute);
    }
    if (clockForm && hour <= 23) {
        *next = j;
        return TimeOfDay{hour, minute, true};
    }
    if (bare == Bare::RangeEnd && hour >= 1 && hour <= 12) {
        *next = j;
        return TimeOfDay{hour, minute, false};
    }
    if (bare == Bare::Hour && hour >= 1 && hour <= 12) {
        *next = j;
        return guessedHalf(hour, minute);
    }
    return std::nullopt;
}

// "half past 3", "quarter past 4", "quarter to 5pm": an hour as "at 3" reads it, and its minutes.
std::optional<TimeOfDay> Reader::pastOrTo(size_t i, size_t* next) const
{
    const bool half = isWord(i, "half");
    if (!(half || isWord(i, "quarter")))
        return std::nullopt;
    const bool past = isWord(i + 1, "past");
    if (!past && (half || !isWord(i + 1, "to")))
        return std::nullopt;
    const Lexeme* n = at(i + 2);
    if (!n || n->kind != Kind::Number || isOther(i + 3, u':'))
        return std::nullopt;
    size_t k = i + 2;
    auto t = time(i + 2, &k, Bare::Hour);
    if (!t)
        return std::nullopt;
    if (past) {
        t->minute = half ? 30 : 15;
    } else {
        t->hour = (t->hour + 23) % 24;
        t->minute = 45;
    }
    *next = k;
    return t;
}

std::optional<Reader::DateTime> Reader::dateTime(size_t i, bool afterAt) const
{
    DateTime dt;
    size_t n = i;
    // "tonight", "this evening": today and its part
    std::optional<Day> day;
    if (isWord(i, "tonight")) {
        day = today();
        dt.part = Part::Night;
        n = i + 1;
    } else if (isWord(i, "this") && partAt(i + 1) != Part::None) {
        day = today();
        dt.part = partAt(i + 1);
        n = i + 2;
    } else {
        day = date(i, &n, &dt.dayRangeEnd);
        // "Mon-Tue", "Monday - Wednesday": a range of days, as "Jan 5-7" is
        if (day && !dt.dayRangeEnd && namesWeekday(i) && isOther(n, u'-') && namesWeekday(n + 1)) {
            size_t k = n + 1;
            if (auto last = weekday(n + 1, &k)) {
                while (!before(*day, *last))
                    *last = plusDays(*last, 7);
                dt.dayRangeEnd = day->day + int(nldays::civilDays(*last) - nldays::civilDays(*day));
                n = k;
            }
        }
    }
    if (day) {
        dt.day = day;
        if (dt.dayRangeEnd) {
            dt.next = n;
            return dt;
        }
        // "tomorrow evening", "Friday afternoon"
        if (dt.part == Part::None && partAt(n) != Part::None)
            dt.part = partAt(n++);
        dt.next = n;
        if (dt.part != Part::None)
            dt.time = partTime(dt.part);
        size_t j = n;
        if (isOther(j, u','))
            ++j;
        const bool afterAtWord = isWord(j, "at");
        if (afterAtWord || isWord(j, "from"))
            ++j;
        size_t k = j;
        if (auto t = time(j, &k, afterAtWord ? Bare::Hour : Bare::No); t && (!loneNumber(j, k) || bareHourEnds(k))) {
            dt.time = inPart(*t, dt.part);
            dt.next = k;
        }
    } else if (auto t = time(i, &n, afterAt ? Bare::Hour : Bare::No); t && (!loneNumber(i, n) || bareHourEnds(n))) {
        dt.time = t;
        dt.next = n;
    } else {
        return std::nullopt;
    }
    // A preference for a half of the day ("every morning") holds for an hour without am/pm.
    if (dt.time && dt.part == Part::None && m_half != NLDayHalf::ByHour)
        dt.time = inPart(*dt.time, m_half == NLDayHalf::Morning ? Part::Morning : Part::Afternoon);
    // A time range: "3pm-5pm", "8am until 6"
    if (dt.time) {
        size_t j = dt.next;
        if (isOther(j, u'-') || isWord(j, "to") || isWord(j, "until") || isWord(j, "till") || isWord(j, "thru") || isWord(j, "through")) {
            size_t k = j + 1;
            if (auto end = time(j + 1, &k, Bare::RangeEnd)) {
                dt.rangeEnd = end;
                dt.next = k;
            }
        }
        // "3pm friday", "3pm on friday"
        if (!dt.day) {
            size_t j2 = dt.next;
            if (isWord(j2, "on"))
                ++j2;
            size_t k = j2;
            int unused = 0;
            if (auto d = date(j2, &k, &unused); d && !unused) {
                dt.day = d;
                dt.next = k;
            }
        }
    }
    return dt;
}

std::optional<NLDetectedDate> Reader::matchAt(size_t i, size_t* next, const std::optional<Day>& follows, Day* dayOut) const
{
    if (!m_lx[i].mayStart)
        return std::nullopt;
    // A match starts a word: "q3" or "x12/25" hold no date.
    if (i > 0 && joined(i - 1) && m_lx[i - 1].kind != Kind::Other)
        return std::nullopt;
    size_t first = i;
    const bool forWord = isWord(i, "for");
    // "by" goes with "the end of the month"; before other dates the task grammar reads it as a due word.
    const bool byEnd = isWord(i, "by") && (isWord(i + 1, "end") || (isWord(i + 1, "the") && isWord(i + 2, "end")));
    if (isWord(i, "at") || isWord(i, "on") || isWord(i, "from") || byEnd || forWord)
        ++first;
    auto dt = dateTime(first, isWord(i, "at"));
    if (!dt && first != i) {
        first = i;
        dt = dateTime(i, false);
    }
    // "for" goes with a day ("slides for Monday"); before a time it stays a word of the title.
    if (!dt || (forWord && first != i && !dt->day))
        return std::nullopt;
    // ... and ends one: "5pmx" is no time.
    if (dt->next < m_lx.size() && joined(dt->next - 1) && m_lx[dt->next].kind != Kind::Other)
        return std::nullopt;

    NLDetectedDate found;
    const qsizetype end = m_lx[dt->next - 1].end;
    found.range = {m_lx[i].start, end - m_lx[i].start};
    found.timeTextLength = end - m_lx[first].start;
    found.hasTime = dt->time.has_value();
    found.dayWritten = dt->day.has_value();
    Day day = dt->day ? *dt->day : today();
    // "Monday - Wednesday": a weekday right after another day is the first such day from it on.
    while (follows && dt->day && before(day, *follows) && namesWeekday(first))
        day = plusDays(day, 7);
    *dayOut = day;
    TimeOfDay t = dt->time.value_or(TimeOfDay{12, 0, true});
    // "7-9pm": the pm written at the end holds for a start without its own, when it fits before the end.
    if (dt->rangeEnd && t.guessed && t.hour < 12 && dt->rangeEnd->meridiem && !dt->rangeEnd->guessed && dt->rangeEnd->hour >= 12
        && t.minutes() + 12 * 60 < dt->rangeEnd->minutes())
        t.hour += 12;
    found.date = timeOf(day, t.hour, t.minute);
    if (dt->rangeEnd) {
        TimeOfDay e = *dt->rangeEnd;
        platform::TimeValue endTime = timeOf(day, e.hour, e.minute);
        if (!e.meridiem && endTime <= *found.date && e.hour < 12)
            endTime = timeOf(day, e.hour + 12, e.minute);
        if (endTime <= *found.date)
            endTime = timeOf(dayOf(*found.date, 1), e.hour, e.minute);
        found.duration = endTime - *found.date;
    } else if (dt->dayRangeEnd) {
        found.duration = timeOf(Day{day.year, day.month, dt->dayRangeEnd}, 12, 0) - *found.date;
    }
    *next = dt->next;
    return found;
}

} // namespace

NLDateDetector::NLDateDetector(platform::TimeValue now, NLDayHalf half) : m_now(now), m_half(half) {}

std::vector<NLDetectedDate> NLDateDetector::matches(const QString& s, qsizetype start, qsizetype length) const
{
    std::vector<NLDetectedDate> out;
    if (length < 0)
        length = s.size() - start;
    if (start < 0 || length <= 0 || start + length > s.size())
        return out;
    QString asciiLowered;
    std::vector<QString> lowered;
    std::vector<Lexeme> lx = lex(s, start, start + length, asciiLowered, lowered);
    // Only numbers and these words begin a date or a time, so the reader tries no other lexeme.
    static constexpr std::array<QStringView, 19> kStarters = {
        u"at", u"on", u"from", u"today", u"tomorrow", u"yesterday", u"next", u"this", u"last", u"noon",
        u"midnight", u"the", u"wed", u"by", u"for", u"tonight", u"end", u"half", u"quarter"};
    for (Lexeme& l : lx) {
        if (l.kind == Kind::Word && l.text.size() >= 3) {
            l.month = monthNumber(l.text);
            // A full name is also the form of its first letters, and no two weekdays share those.
            l.weekdayShort = weekdayNumber(l.text, true);
            l.weekday = l.weekdayShort && l.text == kWeekdays[size_t(l.weekdayShort - 1)] ? l.weekdayShort : 0;
        }
        l.mayStart = l.kind == Kind::Number
            || (l.kind == Kind::Word
                && (l.month || l.weekdayShort || std::find(kStarters.begin(), kStarters.end(), l.text) != kStarters.end()));
    }
    const Reader reader(lx, m_now, m_half);
    std::optional<nldays::Day> previousDay; // of the match that ended at previousEnd
    size_t previousEnd = 0;
    for (size_t i = 0; i < lx.size();) {
        size_t next = i + 1;
        const bool follows = previousDay
            && (i == previousEnd || (i == previousEnd + 1 && lx[previousEnd].kind == Kind::Other && lx[previousEnd].text == u"-"));
        nldays::Day day{};
        if (auto m = reader.matchAt(i, &next, follows ? previousDay : std::nullopt, &day)) {
            out.push_back(*m);
            previousDay = day;
            previousEnd = next;
            i = next;
        } else {
            ++i;
        }
    }
    return out;
}
