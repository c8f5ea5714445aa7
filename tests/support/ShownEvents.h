#pragma once
// What a window of the calendar shows: events, occurrence rows and changed occurrences whose start
// falls in [from, to), cancelled occurrences left out, as the store's window fetch returns them.
#include "model/KRCalEvent.h"
#include "platform/time/TimeValue.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <memory>
#include <vector>

namespace kr::test {

inline std::vector<std::shared_ptr<KRCalEvent>> shownEvents(const KRCalCalendarStore& store, platform::TimeValue from, platform::TimeValue to)
{
    std::vector<std::shared_ptr<KRCalEvent>> out;
    for (const auto& o : store.eventsAndOccurrencesForFetchRequest(store.eventFetchRequestWithStartDate(from, to))) {
        auto e = std::dynamic_pointer_cast<KRCalEvent>(o);
        if (!e || e->isDeleted())
            continue;
        if (auto ex = std::dynamic_pointer_cast<KRCalEventException>(e); ex && ex->isDeletedException())
            continue;
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace kr::test
