#pragma once
// The view-side copy of an event's or task's recurrence rule. It answers the rule protocols, so
// the expander, the descriptions and the rule builders work on it as on the stored rule; a copy
// of a system rule is filled by those same builders (krrecurrence::applyEKRule), so a system
// event's rule reads alike here and in the store. Ordinal weekdays are copied at once; the rule
// has no relationships to load.
#include "viewobjects/VQIntermediaryObject.h"

#include "recurrence/KRRecurrenceRuleValue.h"

// The copy of one ordinal weekday of a rule (the second Tuesday, the last Friday). A stored one is
// copied with its identity; the ones a rule's builders make are plain values without one. It
// can't be made from a system object: system rules hold their weekdays as plain values.
class VQNthWeekDay final : public VQIntermediaryObject {
public:
    static std::shared_ptr<VQNthWeekDay> initWithKRCalNthWeekDay(const objectstore::ObjectPtr& day)
    {
        return initWithManagedObject<VQNthWeekDay>(day);
    }
    // A plain one, as VQRecurrenceRule::generateNthWeekDayWithDayOfWeek makes them.
    static std::shared_ptr<VQNthWeekDay> initWithDayOfWeek(qint64 day, qint64 week);

    QString className() const override { return QStringLiteral("VQNthWeekDay"); }
    QString CoreDataClass() const override { return QStringLiteral("KRCalNthWeekDay"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;

    // 1 Sunday ... 7 Saturday.
    qint64 dayOfTheWeek() const { return m_value.dow; }
    // The week of the month; negative counts from its end.
    qint64 weekNumber() const { return m_value.weekNum; }
    qint64 dow() const { return m_value.dow; }
    qint64 weekNum() const { return m_value.weekNum; }
    // Only while the copy is being filled: copies are read-only once handed out.
    void setDow(qint64 day) { m_value.dow = day; }
    void setWeekNum(qint64 week) { m_value.weekNum = week; }
    KRNthWeekDay value() const { return m_value; }

    // Both values equal; `other` is anything answering dow() and weekNum() (a stored nth weekday,
    // another copy).
    template <class T> bool isEqualToKRCalNthWeekDay(const T& other) const
    {
        return dow() == other.dow() && weekNum() == other.weekNum();
    }

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;

private:
    KRNthWeekDay m_value;
};

class VQRecurrenceRule final : public VQIntermediaryObject, public KRRecurrenceRuleValue {
public:
    VQRecurrenceRule();
    static std::shared_ptr<VQRecurrenceRule> initWithKRCalRecurrenceRule(const objectstore::ObjectPtr& rule)
    {
        return initWithManagedObject<VQRecurrenceRule>(rule);
    }

    QString className() const override { return QStringLiteral("VQRecurrenceRule"); }
    QString CoreDataClass() const override { return QStringLiteral("KRCalRecurrenceRule"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;
    bool acceptsSystemObject(const VQSystemObject& object) const override;

    // The ordinal weekdays as copies, in the order of nthWeekDaysOfTheMonth(): the stored ones
    // with their identity for a copy of a stored rule, plain ones otherwise.
    QList<std::shared_ptr<const VQNthWeekDay>> nthWeekDayCopies() const { return m_nthWeekDayCopies; }
    std::shared_ptr<VQNthWeekDay> generateNthWeekDayWithDayOfWeek(qint64 day, qint64 week) const
    {
        return VQNthWeekDay::initWithDayOfWeek(day, week);
    }
    // The builders' way in while the copy is filled: the values and their plain copies.
    void setNthWeekDaysOfTheMonth(const QList<KRNthWeekDay>& days) override;

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;
    void _initializeWithPropertiesFromEKObject(const VQSystemObject& object) override;

private:
    QList<std::shared_ptr<const VQNthWeekDay>> m_nthWeekDayCopies;
};
