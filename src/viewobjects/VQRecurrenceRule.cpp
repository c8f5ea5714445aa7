/*
 * Fills rule copies from a stored rule or a system rule, together with the small weekday copies
 * that belong to them. Ordinal weekdays are kept twice, as plain values in KRRecurrenceRuleValue
 * and as VQNthWeekDay copies, and both places that write them here keep the two lists alike in
 * length and order. Nothing is loaded later: a rule copy is complete once its initializing hook
 * has run.
 */
#include "viewobjects/VQRecurrenceRule.h"

#include "model/KRCalRecurrenceRule.h"
#include "platform/systemcalendar/EKRecurrenceRule.h"
#include "recurrence/RecurrenceConversions.h"

std::shared_ptr<VQNthWeekDay> VQNthWeekDay::initWithDayOfWeek(qint64 day, qint64 week)
{
    auto copy = std::make_shared<VQNthWeekDay>();
    copy->m_value = KRNthWeekDay{day, week};
    return copy;
}

bool VQNthWeekDay::acceptsManagedObject(const objectstore::ManagedObject& object) const
{
    return dynamic_cast<const KRCalNthWeekDay*>(&object);
}

void VQNthWeekDay::_initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object)
{
    if (auto* day = dynamic_cast<const KRCalNthWeekDay*>(object.get()))
        m_value = day->value();
}

VQRecurrenceRule::VQRecurrenceRule()
{
    // A copy of a system rule of unknown frequency keeps these: daily, interval 0, no end.
    setInterval(0);
}

bool VQRecurrenceRule::acceptsManagedObject(const objectstore::ManagedObject& object) const
{
    return dynamic_cast<const KRCalRecurrenceRule*>(&object);
}

bool VQRecurrenceRule::acceptsSystemObject(const VQSystemObject& object) const
{
    // The first test fails when the variant holds another kind, the second when it holds a rule
    // pointer that is null.
    auto* const* rule = std::get_if<const EKRecurrenceRule*>(&object);
    return rule && *rule;
}

void VQRecurrenceRule::_initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object)
{
    auto* rule = dynamic_cast<const KRCalRecurrenceRule*>(object.get());
    if (!rule)
        return;
    setDaysOfTheMonth(rule->daysOfTheMonth());
    setDaysOfTheWeek(rule->daysOfTheWeek());
    setFdow(rule->fdow());
    setMonthsOfTheYear(rule->monthsOfTheYear());
    setInterval(rule->interval());
    setRecurrenceEnd(rule->recurrenceEnd());
    setCreationTimeZone(rule->creationTimeZone());
    setStartWallClock(rule->startWallClock());
    setCreationZoneRules(rule->creationZoneRules());
    setRecurrenceType(rule->recurrenceType());
    // Null and deleted weekdays are left out of both lists in the same step, so one index names
    // the same weekday in either.
    QList<KRNthWeekDay> values;
    QList<std::shared_ptr<const VQNthWeekDay>> copies;
    for (const auto& day : rule->objectsForKey<KRCalNthWeekDay>(QStringLiteral("nthWeekDaysOfTheMonth")))
        if (auto copy = day && !day->isDeleted() ? VQNthWeekDay::initWithKRCalNthWeekDay(day) : nullptr) {
            values << copy->value();
            copies << copy;
        }
    // The qualified call matters: the override below would rebuild the copies from the values and
    // lose the stored weekdays' identity.
    KRRecurrenceRuleValue::setNthWeekDaysOfTheMonth(values);
    m_nthWeekDayCopies = copies;
}

// The value {3, 2}, the second Tuesday, becomes one plain copy with dow 3 and weekNum 2.
void VQRecurrenceRule::setNthWeekDaysOfTheMonth(const QList<KRNthWeekDay>& days)
{
    KRRecurrenceRuleValue::setNthWeekDaysOfTheMonth(days);
    m_nthWeekDayCopies.clear();
    for (const KRNthWeekDay& day : days)
        m_nthWeekDayCopies << generateNthWeekDayWithDayOfWeek(day.dow, day.weekNum);
}

void VQRecurrenceRule::_initializeWithPropertiesFromEKObject(const VQSystemObject& object)
{
    auto* const* rule = std::get_if<const EKRecurrenceRule*>(&object);
    if (rule && *rule)
        krrecurrence::applyEKRule(**rule, *this);
}
