#pragma once
// Recurrence rules in the form the data model needs: the stored rule shared by the events of a
// series (or owned by a task), with its nth-weekday parts. The recurrence subsystem adds the
// rule's behaviour on these classes.
#include "model/KRCalStoreObject.h"

#include "platform/time/TimeValue.h"

#include <QVariantList>

// The end of a rule: after a number of occurrences (with the cached time of the last one once it
// is known) or at a date. A default-made end is no end.
class KRCalRecurrenceEnd {
public:
    KRCalRecurrenceEnd() = default;
    explicit KRCalRecurrenceEnd(int occurrenceCount) : m_count(occurrenceCount) {}
    static KRCalRecurrenceEnd recurrenceEndWithOccurrenceCount(int count) { return KRCalRecurrenceEnd(count); }
    static KRCalRecurrenceEnd recurrenceEndWithEndDate(platform::TimeValue endDate);

    bool isValid() const { return m_count > 0 || !platform::isNoDate(m_endDate); }
    bool usesEndDate() const { return !platform::isNoDate(m_endDate); }
    // -1 for an end by date.
    int occurrenceCount() const { return usesEndDate() ? -1 : m_count; }
    platform::TimeValue endDate() const { return m_endDate; }
    platform::TimeValue cachedEndDate() const { return m_cachedEndDate; }
    void setCachedEndDate(platform::TimeValue t) { m_cachedEndDate = t; }

    QVariant toVariant() const;
    static KRCalRecurrenceEnd fromVariant(const QVariant& value);
    bool operator==(const KRCalRecurrenceEnd&) const = default;

private:
    int m_count = 0;
    platform::TimeValue m_endDate = platform::noDateTime;
    platform::TimeValue m_cachedEndDate = platform::noDateTime;
};

class KRCalRecurrenceRule final : public KRCalStoreObject {
public:
    // 0 daily, 1 weekly, 2 monthly, 3 yearly.
    qint64 recurrenceType() const { return integerForKey(QStringLiteral("recurrenceType")); }
    void setRecurrenceType(qint64 t) { setValue(t, QStringLiteral("recurrenceType")); }
    qint64 interval() const { return integerForKey(QStringLiteral("interval")); }
    void setInterval(qint64 i) { setValue(i, QStringLiteral("interval")); }
    QVariantList daysOfTheWeek() const { return valueForKey(QStringLiteral("daysOfTheWeek")).toList(); }
    QVariantList daysOfTheMonth() const { return valueForKey(QStringLiteral("daysOfTheMonth")).toList(); }
    QVariantList monthsOfTheYear() const { return valueForKey(QStringLiteral("monthsOfTheYear")).toList(); }
    KRCalRecurrenceEnd recurrenceEnd() const { return KRCalRecurrenceEnd::fromVariant(valueForKey(QStringLiteral("recurrenceEnd"))); }
    // Replaces the end; the change is seen by recurrenceEndChanged until the next save.
    void setRecurrenceEnd(const KRCalRecurrenceEnd& end);
    bool recurrenceEndChanged() const { return keyChanged(QStringLiteral("recurrenceEnd")); }

    void setDailyRecurrenceWithInterval(int interval, const KRCalRecurrenceEnd& end) { setRecurrence(0, interval, end); }
    void setWeeklyRecurrenceWithInterval(int interval, const KRCalRecurrenceEnd& end) { setRecurrence(1, interval, end); }
    void setMonthlyRecurrenceWithInterval(int interval, const KRCalRecurrenceEnd& end) { setRecurrence(2, interval, end); }
    void setYearlyRecurrenceWithInterval(int interval, const KRCalRecurrenceEnd& end) { setRecurrence(3, interval, end); }
    // Weekdays 1 (Sunday) to 7; the days of the month and the months are cleared.
    void setDaysOfTheWeek(const QVariantList& days);
    // Fills what the rule leaves implicit from the anchor: a weekly rule's weekday, a monthly
    // rule's day of the month, a yearly rule's month (display zone).
    void makeRuleExplicitForTime(platform::TimeValue anchor);
    // Every attribute of the other rule, with its nth-weekday parts made anew in this store.
    void copyDataFromRecurrenceRule(const KRCalRecurrenceRule& other);

    // True when an event or task other than `except` uses the rule and is not deleted.
    bool hasLiveUserOtherThan(const objectstore::ManagedObject* except) const;

    static void defineEntities(objectstore::ModelBuilder& b);

private:
    void setRecurrence(int type, int interval, const KRCalRecurrenceEnd& end);
};

// One "nth weekday of the month" part of a rule.
class KRCalNthWeekDay final : public KRCalStoreObject {
public:
    static void defineEntities(objectstore::ModelBuilder& b);
};
