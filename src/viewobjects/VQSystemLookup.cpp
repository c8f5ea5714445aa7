/*
 * Names system values for log lines and passes look-ups by CorvaneID to one process-wide function,
 * which the bridge installs at start-up.
 */
#include "viewobjects/VQSystemLookup.h"

#include <mutex>

namespace vqobjects {

namespace {
std::mutex g_lookupMutex;
SystemObjectLookup g_lookup; // guarded by g_lookupMutex
} // namespace

QString systemObjectClassName(const VQSystemObject& object)
{
    // The order must follow the alternatives of VQSystemObject: index 3 is a KRSystemCalendar
    // pointer and gives "EKCalendar".
    static const char* const names[] = {"(null)", "EKEvent", "EKReminder", "EKCalendar", "EKRecurrenceRule", "EKAlarm", "EKParticipant"};
    const size_t index = object.index();
    // A pointer alternative holding null is no object either.
    const bool isNull = std::visit([](auto value) {
        if constexpr (std::is_same_v<decltype(value), std::monostate>)
            return true;
        else
            return value == nullptr;
    }, object);
    return QString::fromLatin1(isNull ? names[0] : names[index]);
}

void setSystemObjectLookup(SystemObjectLookup lookup)
{
    std::lock_guard lock(g_lookupMutex);
    g_lookup = std::move(lookup);
}

void withSystemObjectForCorvaneID(const CorvaneIDPtr& id, const std::function<void(const VQSystemObject&)>& block)
{
    SystemObjectLookup lookup;
    {
        std::lock_guard lock(g_lookupMutex);
        // Copied so that the look-up and its block run without the lock; a nested look-up from the
        // block would otherwise lock the same non-recursive mutex again.
        lookup = g_lookup;
    }
    if (lookup && id)
        lookup(id, block);
    else
        block(VQSystemObject{});
}

} // namespace vqobjects
