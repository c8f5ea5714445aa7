#pragma once
// The occurrences of a stored repeating event inside a time window, made to exist in the store:
// the root for its own first start, an exception where one replaces the occurrence (found by its
// original date, within 1 s), or a cached occurrence row, inserted when none exists yet. The
// root's cache window is widened afterwards; nothing is saved.
//
// Cache window marks: a start of distantPast means the rows are complete back to the first
// occurrence, an end of distantFuture - 1 s that they are complete up to the rule's end. The
// distant future itself is the "no date" value (63113904000), so it never marks the end.
//
// Thread rule: the caller is on the thread that owns the event's context.
#include "model/KRCalEvent.h"
#include "recurrence/KRRecurringEventExpander.h"

#include <memory>
#include <vector>

class KRCalCalendarStore;

class KRStoredEventExpander : public KRRecurringEventExpander {
public:
    using Events = std::vector<std::shared_ptr<KRCalEvent>>;

    static constexpr platform::TimeValue kCacheStartComplete = -63114076800.0;       // distant past
    static constexpr platform::TimeValue kCacheEndComplete = 63113904000.0 - 1.0;    // distant future - 1 s
    static constexpr qint64 kNoLimit = 2147483647;

    // In start order: the root, non-deleted exceptions and rows whose start lies in
    // [start, end]. `exceptions` are the root's, deleted ones included. A root without a rule
    // logs a warning, loses the rule and gives nothing.
    static Events OccurrencesForEvent(const std::shared_ptr<KRCalEvent>& event, platform::TimeValue start, platform::TimeValue end,
                                      const Events& exceptions);
    // The event that stands for the occurrence at `time`, or null. Rows count only inside the
    // cache window [cacheStart, cacheEnd].
    static std::shared_ptr<KRCalEvent> getExistingOccurrenceOf(const std::shared_ptr<KRCalEvent>& root, platform::TimeValue time,
                                                               const Events& rows, const Events& exceptions,
                                                               platform::TimeValue cacheStart, platform::TimeValue cacheEnd);
    // A new, unsaved row of the root starting at `time`.
    static std::shared_ptr<KRCalEventOccurrence> createOccurrenceForEvent(const std::shared_ptr<KRCalEvent>& root, KRModelStore* store,
                                                                          platform::TimeValue time, double duration);
    // The first exception whose original date is within 1 s of the time.
    static std::shared_ptr<KRCalEvent> _getExceptionForTime(platform::TimeValue time, const Events& exceptions);
    static void _setMinOccurrenceCacheDate(platform::TimeValue start, KRCalEvent& event);
    static void _setMaxOccurrenceCacheDate(platform::TimeValue end, KRCalEvent& event);
    // The rule's last moment when it ends by date or has a cached end; noDateTime otherwise.
    static platform::TimeValue ruleEndTime(const KRCalEvent& event);
};
