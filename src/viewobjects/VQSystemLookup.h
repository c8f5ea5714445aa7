#pragma once
// The system side of view objects: class names of system values for log lines, and the lookup
// of a system item by CorvaneID that relationship loading of system-built copies would use.
#include "viewobjects/VQIntermediaryObject.h"

#include <functional>

namespace vqobjects {

// The system value a variant holds, or null for another kind.
template <class S> const S* systemValue(const VQSystemObject& object)
{
    auto* const* p = std::get_if<const S*>(&object);
    return p ? *p : nullptr;
}

// "EKEvent", "EKReminder", "EKCalendar", "EKRecurrenceRule", "EKAlarm", "EKParticipant", or
// "(null)" for none.
QString systemObjectClassName(const VQSystemObject& object);

// Calls the block once with the system item the identifier names (none when unknown or when the
// system calendar bridge installed no lookup).
using SystemObjectLookup = std::function<void(const CorvaneIDPtr& id, const std::function<void(const VQSystemObject&)>& block)>;
void setSystemObjectLookup(SystemObjectLookup lookup);
void withSystemObjectForCorvaneID(const CorvaneIDPtr& id, const std::function<void(const VQSystemObject&)>& block);

} // namespace vqobjects
