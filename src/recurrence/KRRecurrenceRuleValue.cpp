/*
 * Copies rules by value and gives each copy a business logic of its own on demand. Copy
 * construction, assignment and ruleWithRule all leave the logic pointer empty, and businessLogic()
 * fills it on the first call.
 */
#include "recurrence/KRRecurrenceRuleValue.h"

#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"

KRRecurrenceRuleValue::KRRecurrenceRuleValue() = default;

KRRecurrenceRuleValue::KRRecurrenceRuleValue(const KRRecurrenceRuleValue& other) { *this = other; }

KRRecurrenceRuleValue& KRRecurrenceRuleValue::operator=(const KRRecurrenceRuleValue& other)
{
    if (this == &other)
        return *this;
    m_type = other.m_type;
    m_interval = other.m_interval;
    m_fdow = other.m_fdow;
    m_daysOfTheWeek = other.m_daysOfTheWeek;
    m_daysOfTheMonth = other.m_daysOfTheMonth;
    m_monthsOfTheYear = other.m_monthsOfTheYear;
    m_end = other.m_end;
    m_nthWeekDays = other.m_nthWeekDays;
    m_zone = other.m_zone;
    m_startWallClock = other.m_startWallClock;
    m_zoneRules = other.m_zoneRules;
    // The logic holds a plain pointer to the rule it was made for, so copies never share one.
    // Dropping it here also ends any reference that businessLogic() returned for this object
    // earlier.
    m_logic.reset();
    return *this;
}

std::shared_ptr<KRRecurrenceRuleValue> KRRecurrenceRuleValue::ruleWithRule(const RecurrenceRuleReadOnlyPropertiesProcotol& rule)
{
    auto copy = std::make_shared<KRRecurrenceRuleValue>();
    // A rule of this class is copied whole by assignment; another kind is read through its
    // getters.
    if (auto* value = dynamic_cast<const KRRecurrenceRuleValue*>(&rule)) {
        *copy = *value;
        return copy;
    }
    copy->m_type = rule.recurrenceType();
    copy->m_interval = rule.interval();
    copy->m_fdow = rule.fdow();
    copy->m_daysOfTheWeek = rule.daysOfTheWeek();
    copy->m_daysOfTheMonth = rule.daysOfTheMonth();
    copy->m_monthsOfTheYear = rule.monthsOfTheYear();
    copy->m_end = rule.recurrenceEnd();
    copy->m_nthWeekDays = rule.nthWeekDaysOfTheMonth();
    copy->m_zone = rule.creationTimeZone();
    copy->m_startWallClock = rule.startWallClock();
    copy->m_zoneRules = rule.creationZoneRules();
    return copy;
}

KRCalRecurrenceRuleBusinessLogic& KRRecurrenceRuleValue::businessLogic()
{
    if (!m_logic)
        m_logic = std::make_shared<KRCalRecurrenceRuleBusinessLogic>(this);
    return *m_logic;
}
