/*
 * Writes a repeat pattern into the rule behind m_rule and turns a rule back into a readable,
 * localised phrase. Each setter first calls begin() for type, interval and end, then stores the
 * day or month lists it was given and replaces the nth-weekday list, with an empty one where the
 * pattern has none. The description goes the other way: it switches on the type, picks a phrase by
 * which lists are filled, and puts names and ordinals into its placeholders. The file ends with
 * plain dumps of a rule and its lists for logging.
 */
#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "platform/strings/LocalizedStrings.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include <algorithm>
#include <set>

namespace {

// The English phrase is itself the lookup key, so editing one in this file also changes which
// translation is found.
QString tr(const char* key) { return platform::strings::localizedString(QString::fromUtf8(key)); }

// Fills "%@" and "%d" placeholders in order.
QString fill(const QString& format, const QStringList& args)
{
    // A single pass over the format, so a "%@" inside an inserted argument is not filled again.
    // Arguments go by position, whatever the placeholder's letter: "Every %d Weeks on %@" with
    // {"2", "Mon"} gives "Every 2 Weeks on Mon". A translation must therefore keep the
    // placeholders in the same order.
    QString out;
    int next = 0;
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size() && (format[i + 1] == QLatin1Char('@') || format[i + 1] == QLatin1Char('d'))) {
            // A placeholder without an argument becomes empty text; surplus arguments are ignored.
            out += next < args.size() ? args[next] : QString();
            ++next;
            // Steps onto the placeholder's letter; the loop's own increment then passes it.
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}

enum class NameWidth { Full, Short };

QString weekdayName(int day, NameWidth width)
{
    UErrorCode ec = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icu::Locale::getDefault(), ec);
    int32_t count = 0;
    const icu::UnicodeString* names = symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE,
                                                          width == NameWidth::Full ? icu::DateFormatSymbols::WIDE : icu::DateFormatSymbols::ABBREVIATED);
    // ICU's table is 1-based (entry 0 is empty), Sunday first.
    if (U_FAILURE(ec) || day < 1 || day >= count)
        return {};
    // ICU and Qt both store UTF-16, which is what allows the cast. The constructor copies the
    // characters, as it must: the names belong to symbols, which is destroyed on return.
    return QString(reinterpret_cast<const QChar*>(names[day].getBuffer()), names[day].length());
}

QString monthName(int month, NameWidth width)
{
    UErrorCode ec = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icu::Locale::getDefault(), ec);
    int32_t count = 0;
    const icu::UnicodeString* names = symbols.getMonths(count, icu::DateFormatSymbols::STANDALONE,
                                                        width == NameWidth::Full ? icu::DateFormatSymbols::WIDE : icu::DateFormatSymbols::ABBREVIATED);
    // Unlike the weekday table this one starts at 0, hence "> count" here and "month - 1" below.
    // With twelve entries, month 12 reads names[11] and month 13 gives an empty string.
    if (U_FAILURE(ec) || month < 1 || month > count)
        return {};
    return QString(reinterpret_cast<const QChar*>(names[month - 1].getBuffer()), names[month - 1].length());
}

// "a", "a and b", "a, b and c".
QString joined(const QStringList& parts)
{
    QString out;
    for (int i = 0; i < parts.size(); ++i) {
        // With two parts the second is already the last, so no comma appears. The spaces around
        // "and" belong to the lookup key.
        if (i > 0)
            out += i == parts.size() - 1 ? tr(" and ") : QStringLiteral(", ");
        out += parts[i];
    }
    return out;
}

// True when the set has exactly size entries, all in the same week and all on allowed days. Size
// and range together prove that the whole group is covered only if no day is repeated in the set.
bool sameWeekAndDays(const QList<KRNthWeekDay>& set, int size, int low, int high, bool exactPair = false)
{
    // Also keeps an empty set away from first() below, as the callers pass sizes of 2, 5 and 7.
    if (set.size() != size)
        return false;
    const qint64 week = set.first().weekNum;
    for (const auto& d : set) {
        if (d.weekNum != week)
            return false;
        // With exactPair only days 1 and 7 pass, and low and high are ignored.
        if (exactPair ? (d.dow != 1 && d.dow != 7) : (d.dow < low || d.dow > high))
            return false;
    }
    return true;
}

} // namespace

// Common first step of the setters. m_rule must be set, as it is used without a test. An interval
// of 0 is only warned about and still stored; an empty end is passed on as "no end".
void KRCalRecurrenceRuleBusinessLogic::begin(qint64 type, qint64 interval, const KRRecurrenceEndOpt& end)
{
    if (interval == 0)
        qWarning("Warning! Creating a recurrence rule with an interval of 0");
    m_rule->setRecurrenceType(type);
    m_rule->setInterval(interval);
    m_rule->setRecurrenceEnd(end);
}

void KRCalRecurrenceRuleBusinessLogic::setDailyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceDaily, interval, end);
    // Without this, weekdays left from an earlier monthly or yearly pattern would stay in the
    // rule.
    m_rule->setNthWeekDaysOfTheMonth({});
}

void KRCalRecurrenceRuleBusinessLogic::setWeeklyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceWeekly, interval, end);
    m_rule->setNthWeekDaysOfTheMonth({});
}

void KRCalRecurrenceRuleBusinessLogic::setWeeklyRecurrenceWithInterval(qint64 interval, const QList<int>& daysOfTheWeek, const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceWeekly, interval, end);
    // Stored in the order given; _weekdayString() sorts its own copy when it needs to.
    m_rule->setDaysOfTheWeek(daysOfTheWeek);
    m_rule->setNthWeekDaysOfTheMonth({});
}

void KRCalRecurrenceRuleBusinessLogic::setMonthlyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceMonthly, interval, end);
    m_rule->setNthWeekDaysOfTheMonth({});
}

void KRCalRecurrenceRuleBusinessLogic::setMonthlyRecurrenceWithInterval(qint64 interval, const QList<int>& daysOfTheMonth, const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceMonthly, interval, end);
    // The order given here is also the order shown: {15, 1} is described as "15th and 1st".
    m_rule->setDaysOfTheMonth(daysOfTheMonth);
    m_rule->setNthWeekDaysOfTheMonth({});
}

void KRCalRecurrenceRuleBusinessLogic::setMonthlyRecurrenceWithInterval(qint64 interval, int dayOfTheWeek, qint64 weekOfTheMonth,
                                                                        const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceMonthly, interval, end);
    m_rule->setNthWeekDaysOfTheMonth({KRNthWeekDay{dayOfTheWeek, weekOfTheMonth}});
}

void KRCalRecurrenceRuleBusinessLogic::setMonthlyRecurrenceWithInterval(qint64 interval, const QList<int>& daysOfTheWeek, qint64 weekOfTheMonth,
                                                                        const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceMonthly, interval, end);
    // Every weekday is paired with the same week, which is the shape the group tests recognise.
    // Days {1, 7} in week 2 become {1, 2} and {7, 2}, described as "2nd Weekend". An empty day
    // list leaves a plain monthly rule.
    QList<KRNthWeekDay> days;
    for (int d : daysOfTheWeek)
        days.append(KRNthWeekDay{d, weekOfTheMonth});
    m_rule->setNthWeekDaysOfTheMonth(days);
}

void KRCalRecurrenceRuleBusinessLogic::setYearlyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceYearly, interval, end);
    m_rule->setNthWeekDaysOfTheMonth({});
}

namespace {
// Takes the list by value, so sorting leaves the caller's list alone.
QList<int> sortedMonths(QList<int> months)
{
    std::sort(months.begin(), months.end());
    return months;
}
} // namespace

void KRCalRecurrenceRuleBusinessLogic::setYearlyRecurrenceWithInterval(qint64 interval, const QList<int>& monthsOfTheYear, const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceYearly, interval, end);
    m_rule->setMonthsOfTheYear(sortedMonths(monthsOfTheYear));
    // The list must be empty for the description to reach its months-only form, because nth
    // weekdays are tested first.
    m_rule->setNthWeekDaysOfTheMonth({});
}

void KRCalRecurrenceRuleBusinessLogic::setYearlyRecurrenceWithInterval(qint64 interval, int dayOfTheWeek, qint64 weekOfTheMonth,
                                                                       const QList<int>& monthsOfTheYear, const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceYearly, interval, end);
    m_rule->setMonthsOfTheYear(sortedMonths(monthsOfTheYear));
    m_rule->setNthWeekDaysOfTheMonth({KRNthWeekDay{dayOfTheWeek, weekOfTheMonth}});
}

void KRCalRecurrenceRuleBusinessLogic::setYearlyRecurrenceWithInterval(qint64 interval, const QList<int>& daysOfTheWeek, qint64 weekOfTheMonth,
                                                                       const QList<int>& monthsOfTheYear, const KRRecurrenceEndOpt& end)
{
    begin(KRRecurrenceYearly, interval, end);
    m_rule->setMonthsOfTheYear(sortedMonths(monthsOfTheYear));
    QList<KRNthWeekDay> days;
    for (int d : daysOfTheWeek)
        days.append(KRNthWeekDay{d, weekOfTheMonth});
    m_rule->setNthWeekDaysOfTheMonth(days);
}

// Days count from Sunday = 1 to Saturday = 7, so the weekend is the pair 1 and 7, which no single
// range could express.
bool KRCalRecurrenceRuleBusinessLogic::containsOnlyWeekends(const QList<KRNthWeekDay>& set) { return sameWeekAndDays(set, 2, 1, 7, true); }
// 2 to 6 is Monday to Friday.
bool KRCalRecurrenceRuleBusinessLogic::containsOnlyWeekdays(const QList<KRNthWeekDay>& set) { return sameWeekAndDays(set, 5, 2, 6); }
bool KRCalRecurrenceRuleBusinessLogic::containsEveryDayOfTheWeek(const QList<KRNthWeekDay>& set) { return sameWeekAndDays(set, 7, 1, 7); }

// ---- Texts ----

QString KRCalRecurrenceRuleBusinessLogic::_ordinalStringForInt(qint64 n)
{
    const char* format = "%dth";
    const qint64 lastTwo = n % 100;
    // Numbers ending in 10 to 20 keep "th": 112 leaves 12 and gives "112th", while 22 goes on to
    // the switch and gives "22nd". A negative remainder stays negative in C++, so it matches none
    // of the cases.
    if (lastTwo < 10 || lastTwo > 20) {
        switch (n % 10) {
        case 1: format = "%dst"; break;
        case 2: format = "%dnd"; break;
        case 3: format = "%drd"; break;
        default: break;
        }
    }
    return fill(tr(format), {QString::number(n)});
}

// Words the interval as part of the noun: for "month", 1 gives "month", 2 "other month" and 3 "3rd
// month", ready to follow "every".
QString KRCalRecurrenceRuleBusinessLogic::_intervalModifierString(const QString& noun) const
{
    const qint64 n = m_rule->interval();
    if (n == 1)
        return noun;
    if (n == 2)
        return fill(tr("other %@"), {noun});
    return _ordinalStringForInt(n) + QLatin1Char(' ') + noun;
}

QString KRCalRecurrenceRuleBusinessLogic::_weekdayString() const
{
    // An unset list is treated like an empty one. The single day is tested first and gets its full
    // name; groups get one word, and other selections a list of short names.
    const QList<int> days = m_rule->daysOfTheWeek().value_or(QList<int>());
    if (days.size() == 1)
        return weekdayName(days.first(), NameWidth::Full);
    if (isWeekendDayList(days))
        return tr("Weekend");
    if (isWorkWeekdayList(days))
        return tr("Weekday");
    if (isAllWeekdaysList(days))
        return tr("day");
    // Sorts a copy, so the rule keeps its order. Days {6, 2} read "Mon and Fri" in English, and
    // Sunday, being 1, comes first.
    QList<int> sorted = days;
    std::sort(sorted.begin(), sorted.end());
    QStringList names;
    for (int d : sorted)
        names << weekdayName(d, NameWidth::Short);
    return joined(names);
}

QString KRCalRecurrenceRuleBusinessLogic::_monthString() const
{
    QList<int> months = m_rule->monthsOfTheYear().value_or(QList<int>());
    // No months give an empty string; one month gets its full name, several get short names in
    // calendar order.
    if (months.isEmpty())
        return {};
    if (months.size() == 1)
        return monthName(months.first(), NameWidth::Full);
    std::sort(months.begin(), months.end());
    QStringList names;
    for (int m : months)
        names << monthName(m, NameWidth::Short);
    return joined(names);
}

QString KRCalRecurrenceRuleBusinessLogic::humanReadableDescription() const
{
    if (!m_rule)
        return {};
    const qint64 n = m_rule->interval();
    const QString count = QString::number(n);
    const QList<KRNthWeekDay> nth = m_rule->nthWeekDaysOfTheMonth();
    const QList<int> daysOfMonth = m_rule->daysOfTheMonth().value_or(QList<int>());
    const QList<int> daysOfWeek = m_rule->daysOfTheWeek().value_or(QList<int>());

    // The (ordinal, day) pair of the ordinal forms.
    auto ordinalPair = [&]() -> QStringList {
        // Needs a non-empty nth, which both callers check. The first entry's week can stand for
        // all of them because the group tests accept only sets that share one week.
        const KRNthWeekDay& any = nth.first();
        // The last-week marker is caught before it could be printed as a number.
        QString ordinal = any.weekNum == kLastWeekOfTheMonth ? tr("Last") : _ordinalStringForInt(any.weekNum);
        QString day;
        if (nth.size() == 1)
            day = weekdayName(int(any.dow), NameWidth::Short);
        else if (containsOnlyWeekends(nth))
            day = tr("Weekend");
        else if (containsOnlyWeekdays(nth))
            day = tr("Weekday");
        else if (containsEveryDayOfTheWeek(nth))
            day = tr("Day");
        else {
            // A mixed set has no single ordinal that fits, so it is dropped and a general phrase
            // takes the day's place.
            ordinal.clear();
            day = tr("Custom Monthly Recurrence");
        }
        return {ordinal, day};
    };

    switch (m_rule->recurrenceType()) {
    case KRRecurrenceDaily:
        return n == 1 ? tr("Every Day") : fill(tr("Every %d Days"), {count});
    case KRRecurrenceWeekly:
        if (!daysOfWeek.isEmpty())
            return n == 1 ? fill(tr("Every %@"), {_weekdayString()}) : fill(tr("Every %d Weeks on %@"), {count, _weekdayString()});
        return n == 1 ? tr("Every Week") : fill(tr("Every %d Weeks"), {count});
    case KRRecurrenceMonthly:
        // Days of the month win over nth weekdays if a rule has both. Days {1, 15} with interval 2
        // give "1st and 15th of every other month".
        if (!daysOfMonth.isEmpty()) {
            QStringList ordinals;
            for (int d : daysOfMonth)
                ordinals << _ordinalStringForInt(d);
            return joined(ordinals) + fill(tr(" of every %@"), {_intervalModifierString(tr("month"))});
        }
        if (!nth.isEmpty()) {
            const QStringList pair = ordinalPair();
            // The count goes last because its placeholder comes third in the longer phrase.
            return n == 1 ? fill(tr("%@ %@ of Every Month"), pair) : fill(tr("%@ %@ of Every %d Months"), pair + QStringList{count});
        }
        return n == 1 ? tr("Every Month") : fill(tr("Every %d Months"), {count});
    case KRRecurrenceYearly:
        // Week 4, day 5 and month 11 at interval 1 give "4th Thu in November" in English.
        if (!nth.isEmpty()) {
            const QStringList args = ordinalPair() + QStringList{_monthString()};
            return n == 1 ? fill(tr("%@ %@ in %@"), args) : fill(tr("%@ %@ in %@ Every %d Years"), args + QStringList{count});
        }
        // The interval is worded into the month here: November at interval 2 becomes "Every other
        // November".
        if (!m_rule->monthsOfTheYear().value_or(QList<int>()).isEmpty())
            return fill(tr("Every %@"), {_intervalModifierString(_monthString())});
        return n == 1 ? tr("Every Year") : fill(tr("Every %d Years"), {count});
    default:
        // An unknown type still yields a phrase for the user, while the log gets the full dump of
        // the rule.
        KR_LOG_ERROR(QStringLiteral("Failed to intepret repeating pattern into a readable string: %1").arg(m_rule->detailedDescription()));
        return tr("Custom Repeat");
    }
}

// ---- Shared helpers of the protocols ----

QString RecurrenceRuleReadOnlyPropertiesProcotol::detailedDescription() const
{
    // Indexed by the raw type number, so the order must follow the numeric values of the types.
    static const char* const types[] = {"Type: Daily\n", "Type: Weekly\n", "Type: Monthly\n", "Type: Yearly\n"};
    const qint64 type = recurrenceType();
    QString out = QStringLiteral("KRCalRecurrence Description:\n");
    // The range test comes before the table is read, so an unknown type is printed as such and not
    // used as an index.
    out += QString::fromLatin1(type >= 0 && type <= 3 ? types[type] : "Type: Unknown!!\n");
    out += QStringLiteral("reccurenceInterval: %1\n").arg(interval());
    out += QStringLiteral("firstDayOfTheWeek: %1\n").arg(fdow());
    out += QStringLiteral("monthsOfTheYear: %1\n").arg(krrecurrence::listDescription(monthsOfTheYear()));
    QStringList nth;
    for (const auto& d : nthWeekDaysOfTheMonth())
        nth << QStringLiteral("{dow %1, week %2}").arg(d.dow).arg(d.weekNum);
    out += QStringLiteral("nthWeekDaysOfTheMonth: (%1)\n").arg(nth.join(QStringLiteral(", ")));
    out += QStringLiteral("daysOfTheMonth: %1\n").arg(krrecurrence::listDescription(daysOfTheMonth()));
    out += QStringLiteral("daysOfTheWeek: %1\n").arg(krrecurrence::listDescription(daysOfTheWeek()));
    const KRRecurrenceEndOpt end = recurrenceEnd();
    out += QStringLiteral("recurrenceEnd: %1\n").arg(end ? end->description() : QStringLiteral("(null)"));
    return out;
}

namespace krrecurrence {

QList<int> allDaysFromSet(const QList<KRNthWeekDay>& set)
{
    // The std::set drops repeats and sorts: day 7 in weeks 1 and 3 plus day 2 in week 1 give {2,
    // 7}. The week numbers are lost.
    std::set<int> days;
    for (const auto& d : set)
        days.insert(int(d.dow));
    return QList<int>(days.begin(), days.end());
}

QString listDescription(const KRRuleList& list)
{
    // An unset list prints as "(null)" and an empty one as "()", so a log can tell them apart; {1,
    // 15} prints as "(1, 15)".
    if (!list)
        return QStringLiteral("(null)");
    QStringList parts;
    for (int v : *list)
        parts << QString::number(v);
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace krrecurrence
