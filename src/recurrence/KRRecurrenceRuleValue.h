#pragma once
// A recurrence rule as a plain value with the stored rule's properties, used
// off the store's thread (view fetches) and wherever a rule is needed without a store.
#include "recurrence/RecurrenceRuleProtocols.h"

#include <memory>

class KRCalRecurrenceRuleBusinessLogic;

class KRRecurrenceRuleValue : public RecurrenceRuleBusinessLogicProtocol {
public:
    KRRecurrenceRuleValue();
    // Copies take the values; each copy attaches a business logic of its own.
    KRRecurrenceRuleValue(const KRRecurrenceRuleValue& other);
    KRRecurrenceRuleValue& operator=(const KRRecurrenceRuleValue& other);
    // A copy of any rule's values.
    static std::shared_ptr<KRRecurrenceRuleValue> ruleWithRule(const RecurrenceRuleReadOnlyPropertiesProcotol& rule);

    qint64 recurrenceType() const override { return m_type; }
    qint64 interval() const override { return m_interval; }
    qint64 fdow() const override { return m_fdow; }
    KRRuleList daysOfTheWeek() const override { return m_daysOfTheWeek; }
    KRRuleList daysOfTheMonth() const override { return m_daysOfTheMonth; }
    KRRuleList monthsOfTheYear() const override { return m_monthsOfTheYear; }
    KRRecurrenceEndOpt recurrenceEnd() const override { return m_end; }
    QList<KRNthWeekDay> nthWeekDaysOfTheMonth() const override { return m_nthWeekDays; }
    QString creationTimeZone() const override { return m_zone; }
    QString startWallClock() const override { return m_startWallClock; }
    QString creationZoneRules() const override { return m_zoneRules; }

    void setRecurrenceType(qint64 type) override { m_type = type; }
    void setInterval(qint64 interval) override { m_interval = interval; }
    void setFdow(qint64 fdow) override { m_fdow = fdow; }
    void setDaysOfTheWeek(const KRRuleList& days) override { m_daysOfTheWeek = days; }
    void setDaysOfTheMonth(const KRRuleList& days) override { m_daysOfTheMonth = days; }
    void setMonthsOfTheYear(const KRRuleList& months) override { m_monthsOfTheYear = months; }
    void setRecurrenceEnd(const KRRecurrenceEndOpt& end) override { m_end = end; }
    void setNthWeekDaysOfTheMonth(const QList<KRNthWeekDay>& days) override { m_nthWeekDays = days; }
    void setCreationTimeZone(const QString& zoneId) override { m_zone = zoneId; }
    void setStartWallClock(const QString& wallClock) { m_startWallClock = wallClock; }
    void setCreationZoneRules(const QString& zoneRules) { m_zoneRules = zoneRules; }

    // The attached business logic (builders and descriptions), made on first use.
    KRCalRecurrenceRuleBusinessLogic& businessLogic();

private:
    qint64 m_type = KRRecurrenceDaily;
    qint64 m_interval = 1;
    qint64 m_fdow = 0;
    KRRuleList m_daysOfTheWeek;
    KRRuleList m_daysOfTheMonth;
    KRRuleList m_monthsOfTheYear;
    KRRecurrenceEndOpt m_end;
    QList<KRNthWeekDay> m_nthWeekDays;
    QString m_zone;
    QString m_startWallClock;
    QString m_zoneRules;
    std::shared_ptr<KRCalRecurrenceRuleBusinessLogic> m_logic;
};
