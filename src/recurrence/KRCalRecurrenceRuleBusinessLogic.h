#pragma once
// Rebuilding a recurrence rule as a whole, one builder per frequency, and its one line of
// readable text. Works on a represented rule through RecurrenceRuleBusinessLogicProtocol, so the
// stored rule and the view-side copy share it. Holds the rule weakly (a plain pointer that the
// owning rule sets and outlives); keeps nothing between calls; used on the rule's thread.
#include "recurrence/RecurrenceRuleProtocols.h"

#include <QList>
#include <QString>

class KRCalRecurrenceRuleBusinessLogic {
public:
    explicit KRCalRecurrenceRuleBusinessLogic(RecurrenceRuleBusinessLogicProtocol* rule = nullptr) : m_rule(rule) {}
    RecurrenceRuleBusinessLogicProtocol* representedRule() const { return m_rule; }
    void setRepresentedRule(RecurrenceRuleBusinessLogicProtocol* rule) { m_rule = rule; }

    // Builders: type, interval, end, the named lists, then the ordinal weekdays (none for the
    // forms without them). Lists a builder does not name keep their values.
    void setDailyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end);
    void setWeeklyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end);
    void setWeeklyRecurrenceWithInterval(qint64 interval, const QList<int>& daysOfTheWeek, const KRRecurrenceEndOpt& end);
    void setMonthlyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end);
    void setMonthlyRecurrenceWithInterval(qint64 interval, const QList<int>& daysOfTheMonth, const KRRecurrenceEndOpt& end);
    void setMonthlyRecurrenceWithInterval(qint64 interval, int dayOfTheWeek, qint64 weekOfTheMonth, const KRRecurrenceEndOpt& end);
    void setMonthlyRecurrenceWithInterval(qint64 interval, const QList<int>& daysOfTheWeek, qint64 weekOfTheMonth, const KRRecurrenceEndOpt& end);
    void setYearlyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end);
    void setYearlyRecurrenceWithInterval(qint64 interval, const QList<int>& monthsOfTheYear, const KRRecurrenceEndOpt& end);
    void setYearlyRecurrenceWithInterval(qint64 interval, int dayOfTheWeek, qint64 weekOfTheMonth, const QList<int>& monthsOfTheYear,
                                         const KRRecurrenceEndOpt& end);
    void setYearlyRecurrenceWithInterval(qint64 interval, const QList<int>& daysOfTheWeek, qint64 weekOfTheMonth,
                                         const QList<int>& monthsOfTheYear, const KRRecurrenceEndOpt& end);

    static bool containsOnlyWeekends(const QList<KRNthWeekDay>& set);
    static bool containsOnlyWeekdays(const QList<KRNthWeekDay>& set);
    static bool containsEveryDayOfTheWeek(const QList<KRNthWeekDay>& set);

    // "Every 2 Weeks on Mon, Wed and Fri", "Last Fri of Every Month", …
    QString humanReadableDescription() const;

    // 1st, 2nd, 3rd, 4th, 11th, 21st, 111th.
    static QString _ordinalStringForInt(qint64 n);

private:
    void begin(qint64 type, qint64 interval, const KRRecurrenceEndOpt& end);
    QString _weekdayString() const;
    QString _monthString() const;
    QString _intervalModifierString(const QString& noun) const;

    RecurrenceRuleBusinessLogicProtocol* m_rule = nullptr;
};
