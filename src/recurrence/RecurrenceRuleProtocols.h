#pragma once
// What readers and builders of recurrence rules see of a rule, stored or view-side.
//
// Rule types: 0 daily, 1 weekly, 2 monthly, 3 yearly. Weekdays 1 (Sunday) … 7 (Saturday);
// ordinal weeks 1 … 5 and -1 for the last. A list is absent (std::nullopt) or present; a present
// but empty list is a fault the expansion reports. Implementations are used on one thread at a time.
#include "recurrence/KRCalRecurrenceEnd.h"

#include <QList>
#include <QString>

#include <optional>

enum KRRecurrenceType : qint64 {
    KRRecurrenceDaily = 0,
    KRRecurrenceWeekly = 1,
    KRRecurrenceMonthly = 2,
    KRRecurrenceYearly = 3,
};

inline constexpr qint64 kLastWeekOfTheMonth = -1;

using KRRuleList = std::optional<QList<int>>;

// One ordinal weekday as a value (the nthWeekDayProtocol numbers).
struct KRNthWeekDay {
    qint64 dow = 1;
    qint64 weekNum = 0;
    bool operator==(const KRNthWeekDay&) const = default;
};

class RecurrenceRuleReadOnlyPropertiesProcotol {
public:
    virtual ~RecurrenceRuleReadOnlyPropertiesProcotol() = default;
    virtual qint64 recurrenceType() const = 0;
    virtual qint64 interval() const = 0;
    virtual qint64 fdow() const = 0;
    virtual KRRuleList daysOfTheWeek() const = 0;
    virtual KRRuleList daysOfTheMonth() const = 0;
    virtual KRRuleList monthsOfTheYear() const = 0;
    virtual KRRecurrenceEndOpt recurrenceEnd() const = 0;
    virtual QList<KRNthWeekDay> nthWeekDaysOfTheMonth() const = 0;
    // Zone id; empty reads as the display zone.
    virtual QString creationTimeZone() const = 0;
    // The wall clock ("yyyyMMddTHHmmss", in the rule's zone) of a series start that fell in an
    // hour the zone skipped: later occurrences keep that time of day. Empty for none; it counts
    // only while it still names the series' start (krrecurrence::seriesStartLocal).
    virtual QString startWallClock() const { return {}; }
    // The VTIMEZONE text of a zone a calendar file defined, kept so the series steps by the
    // file's rules in every year (krrecurrence::clockOfRule); creationTimeZone still names a
    // system zone for everything else. Empty for none.
    virtual QString creationZoneRules() const { return {}; }
    // Multi-line text for logs.
    virtual QString detailedDescription() const;
};

class RecurrenceRuleBusinessLogicProtocol : public RecurrenceRuleReadOnlyPropertiesProcotol {
public:
    virtual void setRecurrenceType(qint64 type) = 0;
    virtual void setInterval(qint64 interval) = 0;
    virtual void setFdow(qint64 fdow) = 0;
    virtual void setDaysOfTheWeek(const KRRuleList& days) = 0;
    virtual void setDaysOfTheMonth(const KRRuleList& days) = 0;
    virtual void setMonthsOfTheYear(const KRRuleList& months) = 0;
    virtual void setRecurrenceEnd(const KRRecurrenceEndOpt& end) = 0;
    // Replaces the whole set with new ordinal weekdays of this rule's kind of storage (made
    // through generateNthWeekDayWithDayOfWeek); an empty list leaves none.
    virtual void setNthWeekDaysOfTheMonth(const QList<KRNthWeekDay>& days) = 0;
    virtual void setCreationTimeZone(const QString& zoneId) = 0;
};

namespace krrecurrence {
// The distinct weekdays of a set of ordinal weekdays, ascending (AllDaysFromSet).
QList<int> allDaysFromSet(const QList<KRNthWeekDay>& set);
// The text of a list for logs: "(1, 2)" or "(null)".
QString listDescription(const KRRuleList& list);
} // namespace krrecurrence
