// Occurrence rows and exceptions of repeating events.
//
// Both run their hooks on the thread of the saving store's context. An exception clears the
// cached rows at its original date inside the save that inserts or changes it, so no row made by
// an earlier expansion survives beside it, whether the store then closes or not.
#include "model/KRCalEvent.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRModelStore.h"

#include <QStringList>

#include <execinfo.h>

#include <cstdlib>

using namespace objectstore;
using platform::TimeValue;
using platform::isNoDate;
using platform::noDateTime;

namespace {

const QString kOriginal = QStringLiteral("originalOccurrenceDate");
const QString kOriginalInternal = QStringLiteral("originalOccurrenceDateInternal");
const QString kOccurrenceInternal = QStringLiteral("occurrenceDateInternal");

// Rows and exceptions are matched to expanded starts within this tolerance.
constexpr double kSameOccurrenceTolerance = 1.0;

QString callStack()
{
    void* frames[32];
    const int n = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, n);
    QStringList lines;
    for (int i = 1; symbols && i < n; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

void warnRowMutator(const char* operation)
{
    KR_LOG_WARN(QStringLiteral("KRCalEventOccurrence Warning!  %1 is being called - this should only be called on the root event.\n%2")
                    .arg(QString::fromLatin1(operation), callStack()));
}

bool rootIsAllDay(const KRCalEventException& exception)
{
    auto root = exception.exceptionRoot();
    return root ? root->isAllDay() : exception.isAllDay();
}

} // namespace

// ---- Rows ----

void KRCalEventOccurrence::addExceptionsObject(const std::shared_ptr<KRCalEvent>&) { warnRowMutator("addExceptionsObject:"); }
void KRCalEventOccurrence::removeExceptionsObject(const std::shared_ptr<KRCalEvent>&) { warnRowMutator("removeExceptionsObject:"); }

void KRCalEventOccurrence::_myPrepareForDeletion(KRModelStore* store)
{
    // A row is a cache entry: no deleted-item records, and the attachment files are the root's.
    if (!store)
        return;
    cancelAndRemoveAlarms();
    cascadeDeleteRecurrenceRule(store);
}

// ---- Exceptions ----

void KRCalEventException::setOriginalOccurrenceDate(TimeValue t)
{
    if (!isNoDate(t) && rootIsAllDay(*this)) {
        const TimeValue day = startOfDayForTime(defaultTimeZone(), t);
        setDate(day, kOriginal);
        setDate(NSDateExtensions::adjustedToGMT(day), kOriginalInternal);
        return;
    }
    setDate(t, kOriginal);
    setDate(t, kOriginalInternal);
}

double KRCalEventException::originalOccurrenceTime() const
{
    const TimeValue t = originalOccurrenceDate();
    return isNoDate(t) ? 0.0 : t;
}

TimeValue KRCalEventException::effectiveOccurrenceDate() const
{
    const TimeValue original = originalOccurrenceDate();
    return isNoDate(original) ? occurrenceTime() : original;
}

void KRCalEventException::_setupTransientDateFields()
{
    KRCalEvent::_setupTransientDateFields();
    if (KRModelStore::MigrationIsInProgress())
        return;
    setPrimitiveValue(derivedTransientValue(kOriginal), kOriginal);
}

QVariant KRCalEventException::derivedTransientValue(const QString& key) const
{
    if (key != kOriginal || KRModelStore::MigrationIsInProgress())
        return KRCalEvent::derivedTransientValue(key);
    const TimeValue stored = dateForKey(kOriginalInternal);
    const TimeValue local = !isNoDate(stored) && rootIsAllDay(*this) ? NSDateExtensions::adjustedFromGMT(stored) : stored;
    return isNoDate(local) ? QVariant() : QVariant(local);
}

void KRCalEventException::makeExceptionFromEvent(const KRCalEvent& occurrence)
{
    // 1-2. Root first, so that the copy shares the series' rule instead of making its own.
    auto root = occurrence.rootItem();
    setRootItem(root);
    setExceptionRoot(root);
    const QString meetingUID = occurrence.meetingUID();
    const qint64 meetingSequence = occurrence.meetingSequence();
    // Attributes, alarms (new alarms with the same values), attendees, locations, attachments,
    // notes, calendar, tags and the rule.
    copyEventDataFromEvent(occurrence);
    setMeetingUID(meetingUID);
    setMeetingSequence(meetingSequence);
    setOccurrenceCacheWindow(noDateTime, noDateTime);

    // 3. Where the occurrence was as last saved; its current start when never saved.
    const QVariant committed = occurrence.committedValueForKey(kOccurrenceInternal);
    TimeValue original = committed.isValid() && !isNullMarker(committed) && !committed.isNull() ? committed.toDouble()
                                                                                                  : occurrence.occurrenceDateInternal();
    if (!isNoDate(original) && root && root->isAllDay())
        original = NSDateExtensions::adjustedFromGMT(original);
    setOriginalOccurrenceDate(original);

    // 5. Alarm rows that fire for the occurrence go; the exception makes its own.
    if (KRModelStore* s = store())
        for (auto& row : occurrence.notifications())
            s->deleteObject(row);
    updateIconString();
}

std::shared_ptr<KRCalEventException> KRCalEventException::ExceptionBasedOnException(const KRCalEventException& exception,
                                                                                    const std::shared_ptr<KRCalEvent>& newRoot,
                                                                                    KRModelStore* store)
{
    if (!store || !newRoot)
        return nullptr;
    auto copy = store->insertNewObjectOfType<KRCalEventException>();
    if (!copy)
        return nullptr;
    copy->setRootItem(newRoot);
    copy->setExceptionRoot(newRoot);
    copy->copyEventDataFromEvent(exception);
    copy->setIsDeletedException(exception.isDeletedException());
    copy->setOccurrenceCacheWindow(noDateTime, noDateTime);
    // After the root is set, so that an all-day new root keeps the day.
    copy->setOriginalOccurrenceDate(exception.originalOccurrenceDate());
    return copy;
}

void KRCalEventException::calendarStoreWillInsert(KRModelStore* store)
{
    _saveActionWithStore(store);
    KRCalEvent::calendarStoreWillInsert(store);
}

void KRCalEventException::calendarStoreWillSave(KRModelStore* store)
{
    _saveActionWithStore(store);
    KRCalEvent::calendarStoreWillSave(store);
}

void KRCalEventException::_saveActionWithStore(KRModelStore* store)
{
    if (!store || KRModelStore::MigrationIsInProgress())
        return;
    if (isDeletedException())
        cancelAndRemoveAlarms();
    if (isDeleted())
        return;
    auto root = rootItem();
    if (!root) {
        KR_LOG_ERROR(QStringLiteral("ERROR: KRCalEventException (%1) calendarStoreWillSave is getting nil for rootItem.  This isn't expected.")
                         .arg(objectID().uriRepresentation().toString()));
        return;
    }
    // The rows at the original date, unsaved ones included, go in this same save.
    const TimeValue date = dateForKey(kOriginalInternal);
    if (isNoDate(date))
        return;
    const FetchRequest request = store->makeRequest(
        QStringLiteral("KRCalEventOccurrence"), QStringLiteral("rootItem == %@ AND occurrenceDateInternal >= %@ AND occurrenceDateInternal <= %@"),
        {objectVariant(root), QVariant(date - kSameOccurrenceTolerance), QVariant(date + kSameOccurrenceTolerance)}, false, 0);
    Error error;
    const ObjectList rows = store->objectsForFetchRequest(request, &error);
    if (error.isError())
        return;
    for (const auto& row : rows)
        store->deleteEventObjectBypassingAutomaticHandling(row);
}
