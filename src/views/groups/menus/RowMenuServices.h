#pragma once
// What the row menus need of the item editors, which provide the real forms: the span question
// of a repeating event, the calendar submenu, moving an event to another calendar, the action
// submenu, and the modal read-only notice. Each hook has a least form here; the editors (and
// tests) replace them through rowMenuServices().
//
// Thread rules: main thread only.
#include "store/CorvaneID.h"

#include <functional>
#include <vector>

class QMenu;
class QWidget;

// Spans of a repeating event's change or delete.
namespace EventSpan {
constexpr int kCancel = -1;
constexpr int kThisOccurrence = 0;
constexpr int kFutureOccurrences = 1;
constexpr int kAllOccurrences = 2;
extern const std::vector<int> kOptionsForSystemEvents;
extern const std::vector<int> kOptionsForRoots;
extern const std::vector<int> kOptionsForOccurrences;
} // namespace EventSpan

struct RowMenuServices {
    // Asks modally which span to delete (isDelete) or change; a span of the options or kCancel.
    std::function<int(const std::vector<int>& options, bool isDelete)> spanRequest;
    // Fills the menu with the calendars events can move to, the selected one marked, and calls
    // `chosen` with the calendar the user picks.
    std::function<void(QMenu& menu, const CorvaneIDPtr& selectedCalendar, std::function<void(const CorvaneIDPtr&)> chosen)> calendarSelector;
    // Moves the event (all occurrences) to the calendar and saves.
    std::function<void(const CorvaneIDPtr& calendar, const CorvaneIDPtr& event)> setCalendarForEvent;
    // Fills the menu with the 11 action items, tags 0 to 10.
    std::function<void(QMenu& menu)> fillActionMenu;
    // The application-modal "Read Only" notice.
    std::function<void()> readOnlyNotice;
};

// The hooks in use; the least forms until replaced.
RowMenuServices& rowMenuServices();
// Puts the least forms back.
void resetRowMenuServices();
