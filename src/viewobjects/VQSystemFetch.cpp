/*
 * Turns what the system calendar bridge reads into view copies, and gives VQSystemLookup a
 * function that finds one event, calendar or project by the object type in its CorvaneID.
 */
#include "viewobjects/VQSystemFetch.h"

#include "viewobjects/VQSystemLookup.h"

namespace vqobjects {

std::optional<std::vector<VQPtr<VQEvent>>> VQEventsFromSystemFetch(const systemcalendar::KREKEventFetchOperation& operation)
{
    // Unset and empty differ: a fetch that read the system and found no events gives an empty
    // vector.
    const auto values = operation.fetchedSystemEvents();
    if (!values)
        return std::nullopt;
    std::vector<VQPtr<VQEvent>> copies;
    copies.reserve(values->size());
    for (const KRSystemEvent& event : *values)
        copies.emplace_back(VQIntermediaryObject::initWithEKObject<VQEvent>(&event));
    return copies;
}

void installSystemObjectLookup()
{
    setSystemObjectLookup([](const CorvaneIDPtr& id, const std::function<void(const VQSystemObject&)>& block) {
        // The identifier is read without a null test because withSystemObjectForCorvaneID passes
        // on non-null ones only.
        const QString type = id->objectType();
        if (type == QLatin1String("KRCalEventEK")) {
            if (auto event = systemcalendar::ekEventWithIdentifier(id)) {
                // This value lives on the stack, so the pointer given to the block is good only
                // during the call.
                const KRSystemEvent value = systemcalendar::systemEventValue(*event);
                block(&value);
                return;
            }
        } else if (type == QLatin1String("KRCalCalendarEK") || type == QLatin1String("KRProjectEK")) {
            const auto calendar = type == QLatin1String("KRProjectEK") ? systemcalendar::ekProjectWithIdentifier(id)
                                                                       : systemcalendar::ekCalendarWithIdentifier(id);
            if (calendar) {
                const KRSystemCalendar value = systemcalendar::systemCalendarValue(*calendar);
                block(&value);
                return;
            }
        }
        // Reached for other types and for items not found; the returns above keep the block to one
        // call.
        block(VQSystemObject{});
    });
}

} // namespace vqobjects
