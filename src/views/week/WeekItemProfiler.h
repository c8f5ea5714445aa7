#pragma once
// The overlap profiler over the week view's items (VQCalendarItem), keyed by their CorvaneID text.
// The layouts call it on the thread that prepares them, with settings captured on the main thread.
#include "views/week/OverlapProfiler.h"
#include "views/week/WeekItems.h"

struct VQCalendarItemAdapter {
    using Item = VQItemPtr;
    static constexpr bool kTieBreaksInAllDayOrder = true;
    static QString key(const Item& item) { return weekItemKey(*item); }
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

class WeekItemProfiler : public overlapprofiler::Profiler<VQCalendarItemAdapter> {
public:
    static QString profileKeyForItem(const VQItemPtr& item) { return weekItemKey(*item); }
    // The timed items of the day (events that are neither all-day nor travel events, and tasks)
    // whose display span touches it, sorted earliest first; the profile gets their spans.
    static VQItemList profileIntraDayEvents(const VQItemList& events, const VQItemList& tasks, VQProfileDictionary& profile,
                                            platform::TimeValue day, int minimumDurationMinutes, const VQProfilerSettings& settings);
};
