// Edits of repeating series: one occurrence (an exception), this and the following ones (a split
// into two series) or the whole series, for updates and deletions; the exception for one
// original date.
//
// The caller changes the event (a row, an exception or the root) in the store's context first;
// these operations rearrange the series and save nothing, so one save stores the whole edit.
// Thread rule: on the thread that owns the store's context.

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/NotesContainer.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/KRStoredEventExpander.h"
#include "store/ManagedObjectExtensions.h"
#include "store/StoreServices.h"
#include "store/SystemCalendarWrites.h"

#include <QtGlobal>

using namespace objectstore;
using platform::TimeValue;
using platform::isNoDate;
using platform::noDateTime;

namespace {

const QString kOccurrenceInternal = QStringLiteral("occurrenceDateInternal");
const QString kCalendar = QStringLiteral("calendar");
const QString kRecurrenceRuleKey = QStringLiteral("recurrenceRule");
constexpr double kSameOccurrenceTolerance = 1.0;

bool isAbsent(const QVariant& v) { return !v.isValid() || v.isNull() || isNullMarker(v); }

// 23:59:59 of the day before the date's day, in the display zone.
TimeValue endOfDayBefore(TimeValue date) { return startOfDayForTime(defaultTimeZone(), date) - 1; }

// The occurrence's date where it was before the edit, as a local date; its current one when it
// was never saved.
TimeValue savedOccurrenceDate(const KRCalEvent& event, const KRCalEvent& root)
{
    const QVariant committed = event.committedValueForKey(kOccurrenceInternal);
    TimeValue internal = isAbsent(committed) ? event.occurrenceDateInternal() : committed.toDouble();
    if (isNoDate(internal))
        return event.occurrenceTime();
    return root.isAllDay() ? NSDateExtensions::adjustedFromGMT(internal) : internal;
}

// A never-saved root's exceptions and cached occurrences on a date, as the fetches of
// exceptionForEvent would find them: the file holds no row naming such a root and every unsaved
// object naming it is in its lists, so its lists are searched, each member tested as those
// fetches' predicates test it (here with the root left out: the list is the root's). The fetches
// would test every unsaved object of the kind instead, so a large import's look-ups of
// exceptions grew with the square of its size.
const PredicatePtr& exceptionOnDate()
{
    static const PredicatePtr p = Predicate::fromFormat(QStringLiteral("(originalOccurrenceDateInternal == $date AND isAllDay == 0) OR "
                                                                       "(originalOccurrenceDateInternal == $floating AND isAllDay == 1)"));
    return p;
}

const PredicatePtr& occurrenceOnDate()
{
    static const PredicatePtr p = Predicate::fromFormat(QStringLiteral("(occurrenceDateInternal == $date AND isAllDay == 0) OR "
                                                                       "(occurrenceDateInternal == $floating AND isAllDay == 1)"));
    return p;
}

template<class T>
ObjectList unsavedRootsMembersOn(const KRCalEvent& root, const QString& key, const PredicatePtr& onDate, TimeValue when)
{
    const QVariantMap variables{{QStringLiteral("date"), QVariant(when)}, {QStringLiteral("floating"), QVariant(floatingTimeFromTime(when))}};
    ObjectList out;
    for (auto& o : root.objectsForKey(key))
        if (std::dynamic_pointer_cast<T>(o) && o->managedObjectContext() && !o->isDeleted() && onDate->evaluate(*o, variables))
            out.push_back(o);
    return out;
}

std::vector<std::shared_ptr<KRCalEventException>> exceptionsOnOrAfter(const KRCalEvent& root, TimeValue date)
{
    std::vector<std::shared_ptr<KRCalEventException>> out;
    for (auto& e : root.exceptions())
        if (auto x = std::dynamic_pointer_cast<KRCalEventException>(e); x && !x->isDeleted() && x->originalOccurrenceDate() >= date - kSameOccurrenceTolerance)
            out.push_back(std::move(x));
    return out;
}

ObjectList rowsOnOrAfter(const KRCalEvent& root, TimeValue date)
{
    ObjectList out;
    for (auto& o : root.occurrences())
        if (o.get() != &root && dynamic_cast<KRCalEventOccurrence*>(o.get()) && !o->isDeleted() &&
            o->occurrenceTime() >= date - kSameOccurrenceTolerance)
            out.push_back(o);
    return out;
}

void logSeriesEdit(const char* verb, const KRCalEvent& event, int span)
{
    KR_LOG_AREA(KRLoggingRecurrenceOnly, KRLogLevel::Verbose,
                QStringLiteral("%1 recurring %2 (%3) for span type %4.  Recurrence Rule: %5")
                    .arg(QLatin1String(verb), event.className(), event.title())
                    .arg(span)
                    .arg(event.recurrenceRule() ? event.recurrenceRule()->humanReadableDescription() : QStringLiteral("(null)")));
}

} // namespace

std::shared_ptr<KRCalEvent> KRCalCalendarStore::updateEvent(const std::shared_ptr<KRCalEvent>& event, int span)
{
    std::shared_ptr<KRCalEvent> result;
    return updateEvent(event, span, &result, nullptr) ? result : nullptr;
}

bool KRCalCalendarStore::updateEvent(const std::shared_ptr<KRCalEvent>& event, int span, std::shared_ptr<KRCalEvent>* resultEvent,
                                     objectstore::Error* error)
{
    auto setResult = [resultEvent](const std::shared_ptr<KRCalEvent>& e) {
        if (resultEvent)
            *resultEvent = e;
    };
    if (!event)
        return false;
    logSeriesEdit("Updating", *event, span);
    auto invalidSpan = [&] {
        if (span >= SpanThisEvent && span <= SpanAllEvents)
            return false;
        KR_LOG_ERROR(QStringLiteral("Error: Invalid span option sent to updateSpan"));
        if (error)
            *error = objectstore::Error(objectstore::ValidationError, QStringLiteral("Invalid span option"));
        return true;
    };
    // 1. The system calendar applies spans itself: the bridge writes the event by span (its own
    // writes of the mirror aren't edits).
    if (dynamic_cast<KRCalEventEK*>(event.get())) {
        if (invalidSpan())
            return false;
        setResult(event);
        if (isEventKitControllerOperation())
            return true;
        if (const objectstore::Error e = Internals::updateEKEvent(*this, event, span)) {
            KR_LOG_ERROR(QStringLiteral("updateEvent: the system calendar refused the change of %1: %2").arg(event->title(), e.description()));
            if (error)
                *error = e;
            return false;
        }
        return true;
    }
    // 2.
    auto rule = event->recurrenceRule();
    auto root = event->rootItem();
    if (!rule || !root) {
        setResult(event);
        return true;
    }
    if (invalidSpan())
        return false;

    // 3. A changed pattern decides the span: the whole series from the root, a split elsewhere.
    const bool isRoot = event->isRootEvent();
    bool samePattern = true;
    int effective = span;
    const QVariant savedRuleValue = event->committedValueForKey(kRecurrenceRuleKey);
    if (!isAbsent(savedRuleValue)) {
        ObjectPtr saved = managedObjectFromVariant(savedRuleValue);
        if (!saved)
            saved = objectWithID(savedRuleValue.value<ObjectID>());
        auto savedRule = std::dynamic_pointer_cast<KRCalRecurrenceRule>(saved);
        samePattern = !savedRule || savedRule->hasSameRecurrencePatternAs(*rule);
        if (!samePattern) {
            effective = isRoot ? SpanAllEvents : SpanFutureEvents;
        } else if (!isRoot) {
            auto rootRule = root->recurrenceRule();
            const KRRecurrenceEndOpt rootEnd = rootRule ? rootRule->recurrenceEnd() : std::nullopt;
            const KRRecurrenceEndOpt ownEnd = rule->recurrenceEnd();
            if (rootRule && (!rootEnd || !ownEnd || !rootEnd->isEqualToRecurrenceEnd(*ownEnd)))
                rootRule->setRecurrenceEnd(ownEnd);
        }
    }

    // ---- span 2: all occurrences ----
    if (effective == SpanAllEvents) {
        const bool moved = event->keyChanged(kOccurrenceInternal);
        const bool calendarChanged = event->keyChanged(kCalendar);
        if (!isRoot) {
            // The series keeps its own times and identity; every other change becomes its change.
            const TimeValue start = root->startTime(), end = root->endTime(), occurrence = root->occurrenceTime();
            const QString uid = root->meetingUID();
            const qint64 sequence = root->meetingSequence();
            root->copyEventDataFromEvent(*event);
            root->setStartTime(start);
            root->setEndTime(end);
            root->setOccurrenceTime(occurrence);
            root->setMeetingUID(uid);
            root->setMeetingSequence(sequence);
            setResult(nullptr);
        } else {
            setResult(root);
        }
        const auto exceptions = root->exceptions();
        if (moved) {
            for (auto& e : exceptions)
                deleteEventObjectBypassingAutomaticHandling(e);
        } else if (calendarChanged) {
            for (auto& e : exceptions)
                e->setCalendar(root->calendar());
        }
        root->dumpOccurrenceCache();
        return true;
    }

    // ---- span 1: this and the following occurrences ----
    if (effective == SpanFutureEvents) {
        if (isRoot)
            return updateEvent(event, SpanAllEvents, resultEvent, error);
        const bool moved = event->keyChanged(kOccurrenceInternal);
        const TimeValue split = savedOccurrenceDate(*event, *root);
        const TimeValue rootCacheEnd = root->occurrenceCacheEndTime();
        if (!isNoDate(rootCacheEnd) && rootCacheEnd > split)
            root->setDate(KRStoredEventExpander::kCacheEndComplete, QStringLiteral("occurrenceCacheEndDate"));

        // The old series' new end: as many occurrences as precede the split for a count end,
        // else the end of the day before.
        auto rootRule = root->recurrenceRule();
        const KRRecurrenceEndOpt rootEnd = rootRule ? rootRule->recurrenceEnd() : std::nullopt;
        KRRecurrenceEndOpt oldSeriesEnd;
        if (samePattern && rootEnd && !rootEnd->usesEndDate()) {
            // Counted by stepping, so a deleted occurrence still counts (as the rule's count does)
            // and nothing is saved on the way.
            const double duration = KRRecurringEventExpander::durationUsedByExpansionForEvent(*root);
            qint64 kept = 0;
            for (TimeValue t : KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*rootRule, root->startTime(), duration,
                                                                                            root->isAllDay(), root->startTime(), split - 1,
                                                                                            KRStoredEventExpander::kNoLimit))
                if (t >= root->startTime() && t < split)
                    ++kept;
            rule->setRecurrenceEnd(KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(std::max<qint64>(1, rootEnd->occurrenceCount() - kept)));
            oldSeriesEnd = KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(kept);
        } else {
            oldSeriesEnd = KRCalRecurrenceEnd::recurrenceEndWithEndTime(endOfDayBefore(split));
        }
        auto newRule = insertNewObjectOfType<KRCalRecurrenceRule>();
        newRule->copyDataFromRecurrenceRule(*rule);
        if (rootRule)
            rootRule->setRecurrenceEnd(oldSeriesEnd);
        root->setMeetingSequence(root->meetingSequence() + 1);

        // The new series starts at the edited occurrence.
        auto newRoot = insertNewObjectOfType<KRCalEvent>();
        newRoot->copyEventDataFromEvent(*event);
        newRoot->setRootItem(newRoot);
        const TimeValue start = event->occurrenceTime();
        const double length = event->endTime() - start;
        newRoot->setStartTime(start);
        newRoot->setOccurrenceTime(start);
        newRoot->setEndTime(start + length);
        newRoot->setRecurrenceRule(newRule, true);

        // Later exceptions follow the new series unless the occurrence moved.
        for (auto& e : exceptionsOnOrAfter(*root, split)) {
            if (!moved)
                KRCalEventException::ExceptionBasedOnException(*e, newRoot, this);
            deleteEventObjectBypassingAutomaticHandling(e);
        }
        for (auto& row : rowsOnOrAfter(*root, split))
            deleteEventObjectBypassingAutomaticHandling(row);
        if (!event->isDeleted() && dynamic_cast<KRCalEventOccurrence*>(event.get()))
            deleteEventObjectBypassingAutomaticHandling(event);
        setResult(newRoot);
        return true;
    }

    // ---- span 0: this occurrence only ----
    if (dynamic_cast<KRCalEventException*>(event.get())) {
        setResult(event);
        return true;
    }
    auto exception = insertNewObjectOfType<KRCalEventException>();
    exception->makeExceptionFromEvent(*event);
    if (!isRoot) {
        deleteEventObjectBypassingAutomaticHandling(event);
    } else {
        // The root keeps the series' values but for the all-day flag and the calendar.
        const bool allDay = root->isAllDay();
        auto calendar = root->calendar();
        auto notes = root->notesInfo();
        ManagedObjectExtensions::discardChanges(*root);
        if (notes)
            ManagedObjectExtensions::discardChanges(*notes);
        root->setIsAllDay(allDay);
        root->setCalendar(calendar);
        if (notes && !notes->isDeleted() && !notes->objectForKey(QStringLiteral("event")) && !notes->objectForKey(QStringLiteral("task")) &&
            !notes->objectForKey(QStringLiteral("note")))
            deleteObject(notes);
        root->didDiscardChanges();
        if (root->hasChanges())
            root->dumpOccurrenceCache();
        exception->setRootItem(root);
        exception->setExceptionRoot(root);
    }
    setResult(exception);
    return true;
}

void KRCalCalendarStore::deleteEvent(const std::shared_ptr<KRCalEvent>& event, int span)
{
    if (!event)
        return;
    logSeriesEdit("Deleting", *event, span);
    // 1. System events: the bridge deletes them by span.
    if (dynamic_cast<KRCalEventEK*>(event.get())) {
        if (isEventKitControllerOperation())
            return;
        m_state->systemWrites->queued().remove(event->objectID());
        if (auto services = StoreServices::current(); services->deleteEvent)
            services->deleteEvent(event, span);
        deleteObject(event);
        return;
    }
    // 2.
    auto root = event->rootItem();
    if (!event->recurrenceRule() || !root) {
        deleteEventObjectBypassingAutomaticHandling(event);
        return;
    }
    switch (span) {
    case SpanAllEvents:
        deleteEventObjectBypassingAutomaticHandling(root);
        return;
    case SpanFutureEvents: {
        const bool rootDeleted = event->isRootEvent();
        auto* exception = dynamic_cast<KRCalEventException*>(event.get());
        const TimeValue date = exception ? exception->originalOccurrenceDate() : event->occurrenceTime();
        const auto exceptions = exceptionsOnOrAfter(*root, date);
        const ObjectList rows = rowsOnOrAfter(*root, date);
        if (rootDeleted) {
            deleteEventObjectBypassingAutomaticHandling(root);
            return;
        }
        for (auto& e : exceptions)
            deleteEventObjectBypassingAutomaticHandling(e);
        for (auto& row : rows)
            deleteEventObjectBypassingAutomaticHandling(row);
        const TimeValue end = endOfDayBefore(date);
        if (auto rootRule = root->recurrenceRule())
            rootRule->setRecurrenceEnd(KRCalRecurrenceEnd::recurrenceEndWithEndTime(end));
        root->setMeetingSequence(root->meetingSequence() + 1);
        root->setDate(end, QStringLiteral("occurrenceCacheEndDate"));
        return;
    }
    case SpanThisEvent:
        if (auto* exception = dynamic_cast<KRCalEventException*>(event.get())) {
            exception->setIsDeletedException(true);
            return;
        }
        if (auto deleted = insertNewObjectOfType<KRCalEventException>()) {
            deleted->makeExceptionFromEvent(*event);
            deleted->setIsDeletedException(true);
        }
        if (!event->isRootEvent())
            deleteEventObjectBypassingAutomaticHandling(event);
        return;
    default:
        KR_LOG_ERROR(QStringLiteral("Error: Invalid span option sent to deleteSpan"));
    }
}

std::shared_ptr<KRCalEventException> KRCalCalendarStore::exceptionForEvent(const std::shared_ptr<KRCalEvent>& event, TimeValue date)
{
    if (!event || isNoDate(date))
        return nullptr;
    std::shared_ptr<KRCalEvent> root = event;
    if (!event->isRootEvent()) {
        KR_LOG_WARN(QStringLiteral("WARNING (KRCalCalendarStore): non-root event passed to exceptionForEvent:onDate:.  Getting the root event and proceeding"));
        root = event->rootItem();
        if (!root)
            return nullptr;
    }
    // Pending changes included, so a second call finds the first call's exception.
    const bool neverSaved = root->objectID().isTemporaryID();
    const TimeValue original = root->isAllDay() ? startOfDayForTime(defaultTimeZone(), date) : date;
    ObjectList found;
    if (neverSaved) {
        found = unsavedRootsMembersOn<KRCalEventException>(*root, QStringLiteral("exceptions"), exceptionOnDate(), original);
    } else if (auto request = Internals::eventExceptionFetchRequestForEventOriginalStartDate(*this, root, original)) {
        request->setIncludesPendingChanges(true);
        found = objectsForFetchRequest(request);
    }
    if (!found.empty()) {
        if (found.size() > 1) {
            KR_LOG_WARN(QStringLiteral("WARNING (KRCalCalendarStore): exceptionForEvent:onDate: found multiple exceptions for event '%1' on %2.  "
                                       "Keeping the first, deleting the rest")
                            .arg(root->title())
                            .arg(date, 0, 'f', 0));
            deleteObjects(ObjectList(found.begin() + 1, found.end()));
        }
        return std::dynamic_pointer_cast<KRCalEventException>(found.front());
    }

    auto exception = insertNewObjectOfType<KRCalEventException>();
    if (!exception)
        return nullptr;
    exception->makeExceptionFromEvent(*root);
    exception->setOriginalOccurrenceDate(date);
    const double duration = root->duration();
    exception->setOccurrenceTime(date);
    exception->setStartTime(date);
    exception->setEndTime(date + duration);
    const TimeValue cs = root->occurrenceCacheStartTime(), ce = root->occurrenceCacheEndTime();
    if ((isNoDate(cs) || !(cs > date)) && (isNoDate(ce) || !(ce < date))) {
        ObjectList cached;
        if (neverSaved)
            cached = unsavedRootsMembersOn<KRCalEventOccurrence>(*root, QStringLiteral("rootedItems"), occurrenceOnDate(), date);
        else if (auto rows = Internals::cachedEventOccurrenceFetchRequestForEvent(*this, root, date))
            cached = objectsForFetchRequest(rows);
        if (cached.size() > 1)
            KR_LOG_WARN(QStringLiteral("WARNING (KRCalCalendarStore): Found %1 cached occurrences for event: %2").arg(cached.size()).arg(root->title()));
        for (auto& row : cached)
            deleteEventObjectBypassingAutomaticHandling(row);
    }
    return exception;
}
