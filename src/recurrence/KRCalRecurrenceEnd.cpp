/*
 * Builds, compares, copies and prints the end of a recurrence. The count decides how the time is
 * read: with -1 the time is the end itself, with another value it is only a cache. The factories
 * move a given time to the end of its day; copy() carries over a time already stored as it is.
 */
#include "recurrence/KRCalRecurrenceEnd.h"

#include "common/date/DateFunctions.h"
#include "platform/strings/LocalizedStrings.h"

using platform::TimeValue;

KRCalRecurrenceEnd KRCalRecurrenceEnd::recurrenceEndWithEndTime(TimeValue t)
{
    KRCalRecurrenceEnd end;
    end.m_endTime = platform::isNoDate(t) ? platform::noDateTime : endOfDayForTime(defaultTimeZone(), t);
    return end;
}

KRCalRecurrenceEnd KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(qint64 count)
{
    // A count of -1 gives an end by date without a date, since usesEndDate() tests for just that
    // value.
    KRCalRecurrenceEnd end;
    end.m_count = count;
    return end;
}

KRCalRecurrenceEnd KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(qint64 count, TimeValue cachedEndTime)
{
    KRCalRecurrenceEnd end = recurrenceEndWithOccurrenceCount(count);
    if (!platform::isNoDate(cachedEndTime))
        end.m_endTime = endOfDayForTime(defaultTimeZone(), cachedEndTime);
    return end;
}

bool KRCalRecurrenceEnd::isEqualToRecurrenceEnd(const KRCalRecurrenceEnd& other) const
{
    if (m_count != other.m_count || usesEndDate() != other.usesEndDate())
        return false;
    // Two count ends get here only with equal counts, and are then equal whatever their cached
    // times.
    return !usesEndDate() || timesAreEqual(m_endTime, other.m_endTime);
}

KRCalRecurrenceEnd KRCalRecurrenceEnd::copy() const
{
    if (usesEndDate()) {
        KRCalRecurrenceEnd end;
        end.m_endTime = m_endTime;
        return end;
    }
    return recurrenceEndWithOccurrenceCount(m_count);
}

QString KRCalRecurrenceEnd::description() const
{
    using platform::strings::localizedString;
    if (usesEndDate()) {
        const QString date = platform::isNoDate(m_endTime) ? QStringLiteral("(null)") : platform::toQDateTime(m_endTime).toUTC().toString(Qt::ISODate);
        return localizedString(QStringLiteral("End On: %@")).replace(QStringLiteral("%@"), date);
    }
    return localizedString(QStringLiteral("End After %d Occurrences")).replace(QStringLiteral("%d"), QString::number(m_count));
}
