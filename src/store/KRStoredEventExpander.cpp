#include "store/KRStoredEventExpander.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <algorithm>

using namespace objectstore;
using platform::TimeValue;
using platform::isNoDate;
using platform::noDateTime;

namespace {

// A missing cache date reads as time 0 in the window comparisons.
TimeValue orZero(TimeValue t) { return isNoDate(t) ? 0.0 : t; }

// Attributes a row never takes from its root.
const QSet<QString>& rowSkipKeys()
{
    static const QSet<QString> keys{QStringLiteral("occurrenceCacheStartDate"), QStringLiteral("occurrenceCacheEndDate"),
                                    QStringLiteral("externalIdentifier")};
    return keys;
}

// The row's own copy of the root's related objects of one kind.
template <class T> std::vector<std::shared_ptr<T>> copiesOf(const std::vector<std::shared_ptr<T>>& sources, KRModelStore* store)
{
    std::vector<std::shared_ptr<T>> out;
    for (const auto& source : sources)
        if (auto copy = std::dynamic_pointer_cast<T>(store->insertNewObjectOfType(source->className()))) {
            copy->copyPropertiesFromObject(*source, true);
            out.push_back(std::move(copy));
        }
    return out;
}

} // namespace

TimeValue KRStoredEventExpander::ruleEndTime(const KRCalEvent& event)
{
    auto rule = event.recurrenceRule();
    if (!rule)
        return noDateTime;
    const KRRecurrenceEndOpt end = rule->recurrenceEnd();
    if (!end)
        return noDateTime;
    if (end->usesEndDate() || end->hasCachedEndDate())
        return end->endTime();
    return noDateTime;
}

std::shared_ptr<KRCalEvent> KRStoredEventExpander::_getExceptionForTime(TimeValue time, const Events& exceptions)
{
    for (const auto& e : exceptions)
        if (auto* exception = dynamic_cast<KRCalEventException*>(e.get()))
            if (timesAreEqual(exception->originalOccurrenceTime(), time))
                return e;
    return nullptr;
}

std::shared_ptr<KRCalEvent> KRStoredEventExpander::getExistingOccurrenceOf(const std::shared_ptr<KRCalEvent>& root, TimeValue time,
                                                                           const Events& rows, const Events& exceptions,
                                                                           TimeValue cacheStart, TimeValue cacheEnd)
{
    if (auto exception = _getExceptionForTime(time, exceptions))
        return exception;
    if (root->occurrenceTime() == time)
        return root;
    if (cacheStart <= time && time <= cacheEnd)
        for (const auto& row : rows)
            if (row.get() != root.get() && dynamic_cast<KRCalEventOccurrence*>(row.get()) && timesAreEqual(row->occurrenceTime(), time))
                return row;
    return nullptr;
}

std::shared_ptr<KRCalEventOccurrence> KRStoredEventExpander::createOccurrenceForEvent(const std::shared_ptr<KRCalEvent>& root,
                                                                                      KRModelStore* store, TimeValue time, double duration)
{
    auto row = store ? store->insertNewObjectOfType<KRCalEventOccurrence>() : nullptr;
    if (!row)
        return nullptr;
    // 1-2. The root's values at the row's own start.
    row->copyPropertiesFromObject(*root, true, rowSkipKeys());
    row->setRootItem(root);
    row->setObject(root, QStringLiteral("occurrenceRoot"));
    const bool allDay = root->isAllDay();
    row->setOccurrenceTime(time);
    // 3. An all-day row ends at the end of its last day.
    const TimeValue end = allDay ? endOfDayForTime(defaultTimeZone(), timeByAddingDays(time, int(duration))) : time + duration;
    row->setEndTime(end);

    // 4. Shared with the root: calendar, tags, alarms, rule. The rule is shared as it is: making
    // it explicit for the row's start would change the series.
    row->setCalendar(root->calendar());
    row->setTags(root->tags());
    row->setAlarms(root->alarms());
    row->setObject(root->recurrenceRule(), QStringLiteral("recurrenceRule"));

    // 5-6. Own copies of what the row may change alone. The count caches save faulting the
    // relationships of roots that have none.
    if (root->hasNotes())
        row->setNotes(root->notes());
    if (root->integerForKey(QStringLiteral("attendeeCountInternal")) > 0)
        row->setAttendees(copiesOf(root->attendees(), store));
    if (root->integerForKey(QStringLiteral("locationCountInternal")) > 0)
        row->setLocations(copiesOf(root->locations(), store));
    if (auto organizer = root->organizer()) {
        auto copies = copiesOf(std::vector<std::shared_ptr<KRCalOrganizer>>{organizer}, store);
        if (!copies.empty())
            row->setOrganizer(copies.front());
    }
    return row;
}

void KRStoredEventExpander::_setMinOccurrenceCacheDate(TimeValue start, KRCalEvent& event)
{
    const TimeValue current = event.occurrenceCacheStartTime();
    if (!isNoDate(current) && !(start < current))
        return;
    event.setDate(start, QStringLiteral("occurrenceCacheStartDate"));
    if (start != kCacheStartComplete && !isNoDate(start) && !(event.startTime() < start))
        event.setDate(kCacheStartComplete, QStringLiteral("occurrenceCacheStartDate"));
}

void KRStoredEventExpander::_setMaxOccurrenceCacheDate(TimeValue end, KRCalEvent& event)
{
    const TimeValue current = event.occurrenceCacheEndTime();
    if (!isNoDate(current) && !(end > current))
        return;
    event.setDate(end, QStringLiteral("occurrenceCacheEndDate"));
    const TimeValue ruleEnd = ruleEndTime(event);
    if (!isNoDate(end) && end != kCacheEndComplete && !isNoDate(ruleEnd) && !(ruleEnd > end))
        event.setDate(kCacheEndComplete, QStringLiteral("occurrenceCacheEndDate"));
}

KRStoredEventExpander::Events KRStoredEventExpander::OccurrencesForEvent(const std::shared_ptr<KRCalEvent>& event, TimeValue start,
                                                                         TimeValue end, const Events& exceptions)
{
    // 1. A root without a rule (older files, sync).
    auto rule = event ? event->recurrenceRule() : nullptr;
    if (!rule) {
        KR_LOG_WARN(QStringLiteral("%1 hit unexpected condition!  Event has a nil recurrence rule: %2")
                        .arg(QStringLiteral("OccurrencesForEvent:forTimesBetween:and:usingExceptions:"),
                             event ? event->objectID().uriRepresentation().toString() : QStringLiteral("(null)")));
        if (event)
            event->setRecurrenceRule(nullptr, false);
        return {};
    }

    // 2-3. The starts; a type outside 0-3 gives none.
    const double duration = durationUsedByExpansionForEvent(*event);
    const Dates times = PerformExpansionWithRecurrenceRule(*rule, event->startTime(), duration, event->isAllDay(), start, end, kNoLimit);

    // 4-5. Candidate rows from the cache window.
    auto* store = KRCalCalendarStore::storeReferenceForContext(event->managedObjectContext());
    const TimeValue cs = orZero(event->occurrenceCacheStartTime());
    const TimeValue ce = orZero(event->occurrenceCacheEndTime());
    Events rows;
    if (cs >= start && ce <= end) {
        rows = event->occurrences();
    } else if (cs <= end && ce >= start && store) {
        for (auto& o : store->objectsForFetchRequest(KRCalCalendarStore::Internals::eventOccurrenceFetchRequestForEvent(*store, event, start, end)))
            if (auto row = std::dynamic_pointer_cast<KRCalEvent>(o))
                rows.push_back(std::move(row));
    }

    // 6. One event per start inside the window.
    Events out;
    for (TimeValue t : times) {
        if (t < start || t > end)
            continue;
        auto existing = getExistingOccurrenceOf(event, t, rows, exceptions, cs, ce);
        if (!existing) {
            if (auto row = createOccurrenceForEvent(event, store, t, duration))
                out.push_back(row);
            continue;
        }
        if (auto* exception = dynamic_cast<KRCalEventException*>(existing.get()); exception && exception->isDeletedException())
            continue;
        out.push_back(std::move(existing));
    }
    // A date the series gained off its rule (a calendar file's RDATE) is an exception no start
    // above names: it stands for itself.
    for (const auto& e : exceptions) {
        auto* exception = dynamic_cast<KRCalEventException*>(e.get());
        if (!exception || exception->isDeletedException() || exception->isDeleted() || exception->exceptionRoot().get() != event.get())
            continue;
        const TimeValue original = exception->originalOccurrenceDate();
        if (original < start || original > end || std::find(times.begin(), times.end(), original) != times.end())
            continue;
        out.push_back(e);
    }

    // 7. The window grows; up to the last start when the stepping ran past the end.
    _setMinOccurrenceCacheDate(start, *event);
    _setMaxOccurrenceCacheDate(times.empty() ? end : std::max(end, times.back()), *event);
    return out;
}
