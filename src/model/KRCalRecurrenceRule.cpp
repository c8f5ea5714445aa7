#include "model/KRCalRecurrenceRule.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "model/KRModelStore.h"

#include <QVariantMap>

using namespace objectstore;

bool KRCalRecurrenceRule::hasLiveUserOtherThan(const ManagedObject* except) const
{
    for (const char* key : {"events", "tasks"})
        for (auto& user : objectsForKey(QString::fromLatin1(key)))
            if (user.get() != except && !user->isDeleted())
                return true;
    return false;
}

void KRCalRecurrenceRule::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("KRCalRecurrenceRule"))
        .factory<KRCalRecurrenceRule>()
        .attribute(QStringLiteral("recurrenceType"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("interval"), AttributeType::Integer64, krmodel::withDefault(1))
        .attribute(QStringLiteral("firstDayOfTheWeek"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("daysOfTheWeek"), AttributeType::Transformable)
        .attribute(QStringLiteral("daysOfTheMonth"), AttributeType::Transformable)
        .attribute(QStringLiteral("monthsOfTheYear"), AttributeType::Transformable)
        .attribute(QStringLiteral("weeksOfTheYear"), AttributeType::Transformable)
        .attribute(QStringLiteral("daysOfTheYear"), AttributeType::Transformable)
        .attribute(QStringLiteral("setPositions"), AttributeType::Transformable)
        .attribute(QStringLiteral("recurrenceEnd"), AttributeType::Transformable)
        // The nth-weekday parts belong to their rule.
        .toMany(QStringLiteral("nthWeekDaysOfTheMonth"), QStringLiteral("KRCalNthWeekDay"), QStringLiteral("recurrenceRule"), DeleteRule::Cascade)
        // Users outlive the rule; their hooks delete the rule once none is left.
        .toMany(QStringLiteral("events"), QStringLiteral("KRCalEvent"), QStringLiteral("recurrenceRule"), DeleteRule::Nullify)
        .toMany(QStringLiteral("tasks"), QStringLiteral("KRCalTask"), QStringLiteral("recurrenceRule"), DeleteRule::Nullify);
}

void KRCalNthWeekDay::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("KRCalNthWeekDay"))
        .factory<KRCalNthWeekDay>()
        .attribute(QStringLiteral("dayOfTheWeek"), AttributeType::Integer64, krmodel::withDefault(1))
        .attribute(QStringLiteral("weekNumber"), AttributeType::Integer64, krmodel::withDefault(0))
        .toOne(QStringLiteral("recurrenceRule"), QStringLiteral("KRCalRecurrenceRule"), QStringLiteral("nthWeekDaysOfTheMonth"), DeleteRule::Nullify);
}

// ---- Rule values used by the event rules ----

KRCalRecurrenceEnd KRCalRecurrenceEnd::recurrenceEndWithEndDate(platform::TimeValue endDate)
{
    KRCalRecurrenceEnd end;
    end.m_endDate = endDate;
    return end;
}

QVariant KRCalRecurrenceEnd::toVariant() const
{
    if (!isValid())
        return {};
    QVariantMap m;
    if (usesEndDate())
        m.insert(QStringLiteral("endDate"), m_endDate);
    else
        m.insert(QStringLiteral("occurrenceCount"), m_count);
    if (!platform::isNoDate(m_cachedEndDate))
        m.insert(QStringLiteral("cachedEndDate"), m_cachedEndDate);
    return m;
}

KRCalRecurrenceEnd KRCalRecurrenceEnd::fromVariant(const QVariant& value)
{
    const QVariantMap m = value.toMap();
    KRCalRecurrenceEnd end;
    if (m.contains(QStringLiteral("endDate")))
        end.m_endDate = m.value(QStringLiteral("endDate")).toDouble();
    else
        end.m_count = m.value(QStringLiteral("occurrenceCount")).toInt();
    if (m.contains(QStringLiteral("cachedEndDate")))
        end.m_cachedEndDate = m.value(QStringLiteral("cachedEndDate")).toDouble();
    return end;
}

void KRCalRecurrenceRule::setRecurrenceEnd(const KRCalRecurrenceEnd& end)
{
    setValue(end.toVariant(), QStringLiteral("recurrenceEnd"));
}

void KRCalRecurrenceRule::setRecurrence(int type, int interval, const KRCalRecurrenceEnd& end)
{
    setRecurrenceType(type);
    setInterval(interval < 1 ? 1 : interval);
    setRecurrenceEnd(end);
}

void KRCalRecurrenceRule::setDaysOfTheWeek(const QVariantList& days)
{
    setValue(QVariant(), QStringLiteral("daysOfTheMonth"));
    setValue(QVariant(), QStringLiteral("monthsOfTheYear"));
    setValue(days.isEmpty() ? QVariant() : QVariant(days), QStringLiteral("daysOfTheWeek"));
}

void KRCalRecurrenceRule::makeRuleExplicitForTime(platform::TimeValue anchor)
{
    if (platform::isNoDate(anchor))
        return;
    switch (recurrenceType()) {
    case 1:
        if (daysOfTheWeek().isEmpty())
            setValue(QVariantList{weekdayForTime(anchor)}, QStringLiteral("daysOfTheWeek"));
        break;
    case 2:
        if (daysOfTheMonth().isEmpty() && daysOfTheWeek().isEmpty() && countForKey(QStringLiteral("nthWeekDaysOfTheMonth")) == 0)
            setValue(QVariantList{NSDateExtensions::dayOfMonth(anchor)}, QStringLiteral("daysOfTheMonth"));
        break;
    case 3:
        if (monthsOfTheYear().isEmpty())
            setValue(QVariantList{NSDateExtensions::month(anchor)}, QStringLiteral("monthsOfTheYear"));
        break;
    default:
        break;
    }
}

void KRCalRecurrenceRule::copyDataFromRecurrenceRule(const KRCalRecurrenceRule& other)
{
    for (const auto* attribute : other.entity().attributes())
        if (!attribute->isTransient())
            setValue(other.valueForKey(attribute->name()), attribute->name());
    KRModelStore* s = store();
    if (!s)
        return;
    const ObjectList old = objectsForKey(QStringLiteral("nthWeekDaysOfTheMonth"));
    ObjectList parts;
    for (auto& part : other.objectsForKey(QStringLiteral("nthWeekDaysOfTheMonth"))) {
        auto copy = s->insertNewObjectOfType<KRCalNthWeekDay>();
        if (!copy)
            continue;
        for (const auto* attribute : part->entity().attributes())
            if (!attribute->isTransient())
                copy->setValue(part->valueForKey(attribute->name()), attribute->name());
        parts.push_back(copy);
    }
    setObjects(parts, QStringLiteral("nthWeekDaysOfTheMonth"));
    s->deleteObjects(old);
}
