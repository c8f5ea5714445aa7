/*
 * Turns items into profile entries and supplies the item queries that the overlap profiler calls
 * through its adapters. For a day, the settings become a bit mask, each item answers it with a map
 * or nothing, fromProfile converts the map to an entry, and the items that touch the day are kept
 * and sorted by those entries. One adapter forwards to view items; the other serves stored items
 * and finds events and tasks by dynamic cast, since some answers exist on one of those types
 * alone.
 */
#include "views/week/ItemProfiler.h"
#include "views/week/WeekItemProfiler.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "store/CorvaneID.h"
#include "viewobjects/VQCalendarItem.h"

using platform::TimeValue;
namespace pk = profilekeys;

// ---- entries and settings ----

VQProfileEntry VQProfileEntry::fromProfile(const QVariantMap& p)
{
    VQProfileEntry e;
    auto time = [&](const QString& key) {
        const QVariant v = p.value(key);
        return v.isValid() ? v.toDouble() : platform::noDateTime;
    };
    e.startTime = time(pk::kStartTimeKey);
    e.endTime = time(pk::kEndTimeKey);
    e.continuesBefore = p.value(pk::kContinuesBeforeKey).toBool();
    e.continuesAfter = p.value(pk::kContinuesAfterKey).toBool();
    const QVariant calendar = p.value(pk::kCalendarIdentifierKey);
    // The calendar may arrive as an ID object or as plain text. A null ID leaves the identifier
    // empty, as does a missing value.
    if (calendar.canConvert<CorvaneIDPtr>()) {
        if (const CorvaneIDPtr id = calendar.value<CorvaneIDPtr>())
            e.calendarIdentifier = id->stringValue();
    } else if (calendar.isValid()) {
        e.calendarIdentifier = calendar.toString();
    }
    return e;
}

VQProfilerSettings VQProfilerSettings::current()
{
    const KRSharedUserDefaultsController& s = KRDefaultKeys::sharedGroupDefaults();
    // The values fill the struct by position, so this order must follow the member order:
    // taskStyle, then overdueOnToday.
    return {s.integerForKey(KRDefaultKeys::KRTasksShowInCalendarStyle), s.boolForKey(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday)};
}

// ---- view items ----

bool VQCalendarItemAdapter::isTask(const Item& item) { return item->calendarItemIsTask(); }
bool VQCalendarItemAdapter::isAllDay(const Item& item) { return item->calendarItemIsAllDay(); }
bool VQCalendarItemAdapter::isAllDayOrMultiDay(const Item& item) { return item->calendarItemIsAllDayOrMultiDay(); }
bool VQCalendarItemAdapter::isTravelEvent(const Item& item) { return item->calendarItemIsTravelEvent(); }
bool VQCalendarItemAdapter::isOverdue(const Item& item) { return item->calendarItemIsOverdue(); }
QString VQCalendarItemAdapter::title(const Item& item) { return item->calendarItemTitle(); }
TimeValue VQCalendarItemAdapter::startTime(const Item& item) { return item->calendarItemStartTime(); }
TimeValue VQCalendarItemAdapter::endTime(const Item& item) { return item->calendarItemEndTime(); }
std::optional<QVariantMap> VQCalendarItemAdapter::allDayProfile(const Item& item, int settingsMask)
{
    return item->allDayItemProfileStartEndTimesWithSettings(settingsMask);
}

// Rebuilds the profile for one day and returns the items placed in it. Earlier entries and
// maxDepth are gone afterwards, so a profile cannot collect several days through repeated calls.
VQItemList WeekItemProfiler::profileIntraDayEvents(const VQItemList& events, const VQItemList& tasks, VQProfileDictionary& profile,
                                                   TimeValue day, int minimumDurationMinutes, const VQProfilerSettings& settings)
{
    const icu::TimeZone& zone = defaultTimeZone();
    const TimeValue dayStart = startOfDayForTime(zone, day);
    const TimeValue dayEnd = endOfDayForTime(zone, day);
    profile.clear();
    VQItemList result;
    // For example, style 1 with overdue tasks on today gives 1024 | 4096 = 5120.
    const int mask = settings.mask();
    auto offer = [&](const VQItemPtr& item) {
        std::optional<QVariantMap> p = item->timedItemProfileStartEndTimesWithSettings(mask, minimumDurationMinutes, dayStart);
        if (!p)
            return;
        VQProfileEntry e = VQProfileEntry::fromProfile(*p);
        // The bounds are read through the new entry, so the test uses the display span, which may
        // differ from the item's own dates.
        const TimeValue s = startOf(&e, item), end = endOf(&e, item);
        // Both comparisons are strict: an item ending exactly at dayStart or starting exactly at
        // dayEnd is kept.
        if (end < dayStart || s > dayEnd)
            return;
        profile.entries.insert(weekItemKey(*item), e);
        result.append(item);
    };
    for (const VQItemPtr& event : events) {
        if (!event->calendarItemIsAllDay() && !event->calendarItemIsTravelEvent())
            offer(event);
    }
    // Tasks skip the all-day and travel checks above; whether one takes part rests on its profile
    // operation and the day test.
    for (const VQItemPtr& task : tasks)
        offer(task);
    // Sorting comes last because it is handed the profile, which must already hold an entry for
    // each item in the result.
    sortItems(result, profile, overlapprofiler::timedBefore);
    return result;
}

// ---- stored items ----

namespace {
const KRCalEvent* asEvent(const VQStoredItemAdapter::Item& item) { return dynamic_cast<const KRCalEvent*>(item.get()); }
const KRCalTask* asTask(const VQStoredItemAdapter::Item& item) { return dynamic_cast<const KRCalTask*>(item.get()); }
} // namespace

QString VQStoredItemAdapter::key(const Item& item)
{
    // An item without an ID gets an empty key, so such items cannot be told apart by key.
    const CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(item);
    return id ? id->stringValue() : QString();
}
bool VQStoredItemAdapter::isTask(const Item& item) { return asTask(item) != nullptr; }
bool VQStoredItemAdapter::isAllDay(const Item& item) { return item->isAllDay(); }
bool VQStoredItemAdapter::isAllDayOrMultiDay(const Item& item)
{
    const KRCalEvent* e = asEvent(item);
    // Anything that is not an event has only its all-day flag to go by.
    return e ? e->isAllDayOrMultiDay() : item->isAllDay();
}
bool VQStoredItemAdapter::isTravelEvent(const Item& item)
{
    const KRCalEvent* e = asEvent(item);
    return e && e->isTravelEvent();
}
bool VQStoredItemAdapter::isOverdue(const Item& item)
{
    const KRCalTask* t = asTask(item);
    return t && t->isOverdue();
}
QString VQStoredItemAdapter::title(const Item& item) { return item->title(); }
TimeValue VQStoredItemAdapter::startTime(const Item& item) { return item->startTime(); }
TimeValue VQStoredItemAdapter::endTime(const Item& item) { return item->endTime(); }
std::optional<QVariantMap> VQStoredItemAdapter::allDayProfile(const Item& item, int settingsMask)
{
    // Only tasks take the settings mask; events answer without it, and an item of neither type has
    // no all-day profile.
    if (const KRCalTask* t = asTask(item))
        return t->allDayItemProfileStartEndTimesWithSettings(settingsMask);
    if (const KRCalEvent* e = asEvent(item))
        return e->allDayItemProfileStartEndTimes();
    return std::nullopt;
}
