/*
 * Turns a reminder's priority and date components into the task's own values, and keeps extra
 * values in a side cache under the item's external identifier. The date setters write to the
 * represented task and do nothing without one. The cache methods also work for a view-side copy,
 * and stop when the identifier is empty.
 */
#include "model/KRCalTaskBusinessLogic.h"

#include "model/KRCalTask.h"
#include "model/KRModelSupport.h"

#include "common/date/DateFunctions.h"

qint64 KRCalTaskBusinessLogic::KRCalPriorityForEKPriority(qint64 p)
{
    // The scale runs backwards, 1 being the most urgent: 3 gives High, 5 Normal, 7 Low. 0 and
    // numbers outside 1-9 give None.
    if (p == 0)
        return KRTaskPriority::None;
    if (p >= 1 && p <= 4)
        return KRTaskPriority::High;
    if (p == 5)
        return KRTaskPriority::Normal;
    if (p >= 6 && p <= 9)
        return KRTaskPriority::Low;
    return KRTaskPriority::None;
}

bool KRCalTaskBusinessLogic::componentsHaveTime(const KRReminderDateComponents& c)
{
    if (!c.hour || !c.minute)
        return false;
    // Midnight counts as no time, so 00:00 makes a date-only value while 00:01 keeps its time.
    return !(*c.hour == 0 && *c.minute == 0);
}

namespace {
double dateOf(const KRReminderDateComponents& c)
{
    if (c.ownDate)
        return *c.ownDate;
    icu::Calendar& cal = calendarForTimeZone(defaultTimeZone());
    UErrorCode status = U_ZERO_ERROR;
    // The calendar is held by reference, so fields left from earlier use, milliseconds included,
    // must go first.
    cal.clear();
    // ICU counts months from 0, hence the - 1. Absent fields fall back to 1 January 2001, 00:00.
    cal.set(c.year.value_or(2001), c.month.value_or(1) - 1, c.day.value_or(1), c.hour.value_or(0), c.minute.value_or(0), 0);
    const UDate d = cal.getTime(status);
    return U_FAILURE(status) ? platform::noDateTime : platform::fromUDate(d);
}
} // namespace

void KRCalTaskBusinessLogic::setStartDateInfo(const std::optional<KRReminderDateComponents>& start)
{
    if (!m_task)
        return;
    // Absent components clear only the date; the includes-time flag keeps its value.
    if (!start) {
        m_task->setStartTime(platform::noDateTime);
        return;
    }
    m_task->setStartDateIncludesTimeInteger(componentsHaveTime(*start));
    m_task->setStartTime(dateOf(*start));
}

void KRCalTaskBusinessLogic::setDueDateInfo(const std::optional<KRReminderDateComponents>& due)
{
    if (!m_task)
        return;
    if (!due) {
        m_task->setEndTime(platform::noDateTime);
        return;
    }
    // The due side stores the opposite flag: 00:00 gives all-day true, 09:30 false.
    m_task->setIsAllDayFlag(!componentsHaveTime(*due));
    m_task->setEndTime(dateOf(*due));
}

QString KRCalTaskBusinessLogic::externalIdentifier() const
{
    // The copy's function wins even when a task is set too.
    if (m_copyIdentifier)
        return m_copyIdentifier();
    return m_task ? m_task->externalIdentifier() : QString();
}

QVariant KRCalTaskBusinessLogic::extraDictionaryValueForKey(const QString& key, const QString& itemIdentifier) const
{
    const QString id = externalIdentifier();
    if (id.isEmpty())
        return {};
    QVariant entry = krmodel::eventKitExtraData(id);
    // An entry found only under the older item identifier is moved to the external one, so this
    // const read may write to the cache.
    if (!entry.isValid() && !itemIdentifier.isEmpty() && itemIdentifier != id) {
        entry = krmodel::eventKitExtraData(itemIdentifier);
        if (entry.isValid()) {
            krmodel::setEventKitExtraData(id, entry);
            krmodel::setEventKitExtraData(itemIdentifier, QVariant());
        }
    }
    return entry.toMap().value(key);
}

void KRCalTaskBusinessLogic::setExtraDictionaryValue(const QVariant& value, const QString& key)
{
    const QString id = externalIdentifier();
    if (id.isEmpty())
        return;
    // This is a copy of the entry, so the change takes effect only when the whole map is written
    // back below.
    QVariantMap entry = krmodel::eventKitExtraData(id).toMap();
    const bool isString = value.typeId() == QMetaType::QString;
    // An empty string, a null or an invalid value removes the key; 0 and false are stored.
    if ((isString && value.toString().isEmpty()) || !value.isValid() || value.isNull())
        entry.remove(key);
    else
        entry.insert(key, value);
    krmodel::setEventKitExtraData(id, entry);
}
