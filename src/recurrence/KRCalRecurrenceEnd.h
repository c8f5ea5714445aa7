#pragma once
// The end of a recurrence rule: a value, copied freely between threads.
//
// An end is by date exactly when its count is -1; its end time is then 23:59:59 of the end day
// in the display zone. Otherwise it ends after `occurrenceCount` occurrences and may carry the
// cached end of that series (23:59:59 of the day of the last occurrence); copies drop the cached
// end and equality ignores it. A rule without an end holds no value (std::optional).
#include "platform/time/TimeValue.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class KRCalRecurrenceEnd {
public:
    // An end by date without a date.
    KRCalRecurrenceEnd() = default;

    // End by date: 23:59:59 of the time's day in the display zone (noDateTime stays none).
    static KRCalRecurrenceEnd recurrenceEndWithEndTime(platform::TimeValue t);
    static KRCalRecurrenceEnd recurrenceEndWithEndDate(platform::TimeValue dateOrNoDate) { return recurrenceEndWithEndTime(dateOrNoDate); }
    // Count end without a cached end.
    static KRCalRecurrenceEnd recurrenceEndWithOccurrenceCount(qint64 count);
    // Count end; a cached end other than noDateTime is moved to 23:59:59 of its day.
    static KRCalRecurrenceEnd recurrenceEndWithOccurrenceCount(qint64 count, platform::TimeValue cachedEndTime);

    bool usesEndDate() const { return m_count == -1; }
    bool hasCachedEndDate() const { return !usesEndDate() && !platform::isNoDate(m_endTime); }
    // The raw end time (end by date, or the cached end of a count end); noDateTime when none.
    platform::TimeValue endTime() const { return m_endTime; }
    void setEndTime(platform::TimeValue t) { m_endTime = t; }
    platform::TimeValue cachedEndTime() const { return m_endTime; }
    qint64 occurrenceCount() const { return m_count; }

    bool isEqualToRecurrenceEnd(const KRCalRecurrenceEnd& other) const;
    bool operator==(const KRCalRecurrenceEnd& other) const { return isEqualToRecurrenceEnd(other); }
    // The copy a rule copy holds: an end by date keeps its time, a count end loses its cached end.
    KRCalRecurrenceEnd copy() const;
    // "End On: …" or "End After … Occurrences", localised.
    QString description() const;

private:
    platform::TimeValue m_endTime = platform::noDateTime;
    qint64 m_count = -1;
};

using KRRecurrenceEndOpt = std::optional<KRCalRecurrenceEnd>;
