#pragma once
// View-side fetching of system items: the system item a CorvaneID names (an event occurrence, a
// reminder, a reminder list, a calendar) as a value, and the operation that reads the system
// events of a window straight into view events (or only counts them), optionally narrowed by a
// text. Neither makes store objects or touches a temporary store.
//
// Thread rules: the look-ups run on the caller's thread; the operation runs on the thread of the
// queue it is added to (the store's fetch queue) and its results are read after it finished.
#include "model/KRCalEventBusinessLogic.h"
#include "platform/eventstore/EventStore.h"
#include "platform/systemcalendar/EKReminder.h"
#include "store/CorvaneID.h"
#include "store/KRViewFetchOperations.h"

#include <functional>
#include <optional>

namespace systemcalendar {

// The system event the identifier names: for a repeating event the occurrence of its
// occurrence date (the nearest within a day of it in its own calendar; none, logged, when missing).
std::optional<EKEvent> ekEventWithIdentifier(const CorvaneIDPtr& identifier);
std::optional<EKReminder> ekReminderWithIdentifier(const CorvaneIDPtr& identifier);
std::optional<platform::eventstore::Calendar> ekProjectWithIdentifier(const CorvaneIDPtr& identifier);
// A calendar that changed its identifier is found again by title and account (logged).
std::optional<platform::eventstore::Calendar> ekCalendarWithIdentifier(const CorvaneIDPtr& identifier);

// The CorvaneID of a system event value.
CorvaneIDPtr corvaneIDForEvent(const EKEvent& event);
// The view event of a system event value.
std::shared_ptr<const KRViewEvent> viewEventForEvent(const EKEvent& event);

// A system event or calendar as the view copies read it (the copies stand on this library, so
// they take these values rather than the event store's). The calendar is looked up by the
// event's calendar identifier; one the store no longer lists gives an empty calendar value.
KRSystemCalendar systemCalendarValue(const platform::eventstore::Calendar& calendar);
KRSystemEvent systemEventValue(const EKEvent& event);

// The full view copy of a system event for KRViewEvent::viewObject. The view objects install one
// (they stand on this library); without it the operation's view events carry no copy. Called on
// the fetch's thread; install at start-up, before fetches run.
using SystemViewCopyBuilder = std::function<std::shared_ptr<const VQIntermediaryObject>(const KRSystemEvent& event)>;
void setSystemViewCopyBuilder(SystemViewCopyBuilder builder);

class KREKEventFetchOperation final : public KRViewFetchOperation {
public:
    static std::shared_ptr<KREKEventFetchOperation> create()
    {
        return adopt(std::shared_ptr<KREKEventFetchOperation>(new KREKEventFetchOperation()));
    }

    // Settings, made before it runs.
    platform::TimeValue startDate = platform::noDateTime;
    platform::TimeValue endDate = platform::noDateTime;
    std::optional<objectstore::ObjectList> calendars; // nullopt: every calendar the filter allows
    bool onlyReturnCount = false;
    QString searchString;
    bool searchComments = false;

    // Results: unset when cancelled before the system was asked. The store's combined fetch
    // takes the view events; view code builds VQEvent copies from the values
    // (vqobjects::VQEventsFromSystemFetch). Both hold the same events in the same order.
    std::optional<VQObjectList> fetchedVQObjects() const;
    std::optional<std::vector<KRSystemEvent>> fetchedSystemEvents() const;
    qint64 fetchedCount() const;

    // Title or location matching the search text, or (with searchComments) notes containing it.
    std::vector<EKEvent> _filteredEKEventsWithTextSearchFromArray(const std::vector<EKEvent>& events) const;

private:
    KREKEventFetchOperation() = default;
    void main() override;
    void setEmpty();
    std::optional<VQObjectList> m_objects; // guarded by m_mutex
    std::optional<std::vector<KRSystemEvent>> m_systemEvents; // guarded by m_mutex
    qint64 m_count = 0;                    // guarded by m_mutex
};

} // namespace systemcalendar
