#pragma once
// Sorts of long item lists that read each item's sort keys once, in the orders of the
// comparisons they name (KRCalTask.h, KRCalEvent.h). For lists of hundreds of items and more,
// where reading the keys at every comparison dominates.
#include <memory>
#include <vector>

namespace objectstore {
class ManagedObject;
}
class KRCalEvent;

// KRCompareTasksByDueDate(a, b, nullptr)'s order, stable. Top-level tasks compare by their due
// date, priority and folded title read once; subtasks and objects that are no tasks are compared
// by KRCompareTasksByDueDate itself.
void KRSortTasksByDueDate(std::vector<std::shared_ptr<objectstore::ManagedObject>>& objects);

// KRCompareEventsMultiDayFirst's order, stable; null entries first.
void KRSortEventsMultiDayFirst(std::vector<std::shared_ptr<KRCalEvent>>& events);
