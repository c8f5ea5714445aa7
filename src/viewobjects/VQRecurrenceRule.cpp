#include "viewobjects/VQRecurrenceRule.h"

#include "model/KRCalRecurrenceRule.h"
#include "platform/systemcalendar/EKRecurrenceRule.h"
#include "recurrence/RecurrenceConversions.h"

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
    setRecurrenceType(rule->recurrenceType());
    setNthWeekDaysOfTheMonth(rule->nthWeekDaysOfTheMonth());
}

void VQRecurrenceRule::_initializeWithPropertiesFromEKObject(const VQSystemObject& object)
{
    auto* const* rule = std::get_if<const EKRecurrenceRule*>(&object);
    if (rule && *rule)
        krrecurrence::applyEKRule(**rule, *this);
}
