#pragma once
// The overlap profiler over stored events and tasks, keyed by their CorvaneID text: the calendar
// views' twin of WeekItemProfiler, with the same runs. Items must be read on their context's
// thread.
#include "views/week/OverlapProfiler.h"

#include <memory>

class KRCalCalendarItemProtocol;

struct VQStoredItemAdapter {
    using Item = std::shared_ptr<KRCalCalendarItemProtocol>;
    static constexpr bool kTieBreaksInAllDayOrder = false;
    static QString key(const Item& item);
    static bool isTask(const Item& item);
    static bool isAllDay(const Item& item);
    static bool isAllDayOrMultiDay(const Item& item);
    static bool isTravelEvent(const Item& item);
    static bool isOverdue(const Item& item);
    static QString title(const Item& item);
    static platform::TimeValue startTime(const Item& item);
    static platform::TimeValue endTime(const Item& item);
    static std::optional<QVariantMap> allDayProfile(const Item& item, int settingsMask);
};

class ItemProfiler : public overlapprofiler::Profiler<VQStoredItemAdapter> {
public:
    static QString profileKeyForItem(const VQStoredItemAdapter::Item& item) { return VQStoredItemAdapter::key(item); }
};
