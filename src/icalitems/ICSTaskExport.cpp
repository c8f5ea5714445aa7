/*
 * Turns a task and its tree of subtasks into VTODO components, and wraps them in a calendar as
 * mail text. One function builds and appends the VTODO of one task, then calls itself for the
 * subtasks, passing the UID it has just written so that they can name their parent. Standard
 * properties come first; what iCalendar has no field for goes into extension properties named in
 * icsproperties. The task is read and not changed, so a UID made up here lives in the output
 * alone.
 */
#include "icalitems/ICSTaskExport.h"

#include "icalitems/ICSReaders.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRTag.h"

using platform::TimeValue;
using namespace icsproperties;

namespace KRCalTaskICS {

void addTaskToICCalendar(const KRCalTask& task, ICCalendar& calendar, const QString& parentTaskUid)
{
    const TimeValue start = task.startTime();
    const TimeValue due = task.dueTime();
    const auto rule = task.recurrenceRule();

    // Phase 1: the zone. A recurring task with a date is written in its rule's zone, with that
    // zone's VTIMEZONE; everything else in UTC.
    ICZone zone = iczone::gmt();
    // The start date decides which offset rules the VTIMEZONE has to cover; the due date stands in
    // when there is no start.
    const TimeValue zoneDate = platform::isNoDate(start) ? due : start;
    if (rule && !platform::isNoDate(zoneDate)) {
        // An empty zone name and one that cannot be resolved end the same way, in the local zone,
        // so zone is not null from here on.
        zone = rule->creationTimeZone().isEmpty() ? nullptr : iczone::zoneWithName(rule->creationTimeZone());
        if (!zone)
            zone = iczone::local();
        if (auto tz = ICTimeZone::timezoneWithTimezone(zone, zoneDate))
            calendar.timeZoneComponents.push_back(tz);
    }

    // Phase 2: the standard properties.
    auto ic = ICToDo::create();
    // The generated UID is not stored on the task, so a task without an icalUID goes out under a
    // new UID at each export.
    ic->uniqueIdentifier = ICUID::uidWithUID(task.icalUID().isEmpty() ? KRAbstractSyncInfo::generateUuidString() : task.icalUID());
    ic->summary = ICSummary::initWithString(task.title());
    ic->priority = ICPriority::priorityWithValue(int(task.priority()));
    // The last argument asks for a date-only value: a due date without a time is written as a day,
    // not as midnight.
    if (!platform::isNoDate(due))
        ic->setDateDue(ICDate::dateWithDate(due, zone, !task.dueDateIncludesTime()));
    // For these recurring tasks DTSTART repeats the due date, because an RRULE counts from
    // DTSTART. The task's real start is not lost: it travels in the kTaskStartDate property below.
    if (rule && task.recurrenceType() != 2) {
        // A copy, so that DTSTART and DUE do not share one date object and a later change to one
        // leaves the other alone.
        if (ic->dateDue)
            ic->dateTimeStart = std::make_shared<ICDate>(*ic->dateDue);
    } else if (!platform::isNoDate(start)) {
        ic->dateTimeStart = ICDate::dateWithDate(start, zone, !task.startDateIncludesTime());
    }
    // Tests the stored value rather than the number, so a progress that was never set is left out
    // while a stored 0 is written.
    if (task.valueForKey(QStringLiteral("percentComplete")).isValid())
        ic->percentComplete = ICPercentComplete::percentCompleteWithValue(int(task.percentComplete()));
    if (task.isCompleted())
        ic->dateCompleted = ICDate::dateWithUTCDate(task.completedTime());
    if (const QString notes = task.notes(); !notes.isEmpty())
        ic->descriptioniCal = std::make_shared<ICDescription>(notes);

    // Phase 3: alarms count from the due date (RELATED=END).
    for (const auto& alarm : task.orderedAlarms()) {
        if (!alarm)
            continue;
        auto display = ICAlarmDisplay::create();
        // A DISPLAY alarm must have a DESCRIPTION, so the title serves as its text.
        display->setDescription(task.title());
        auto trigger = std::make_shared<ICAlarmTrigger>();
        if (!alarm->usesRelativeTrigger()) {
            trigger->setDateTime(ICDate::dateWithUTCDate(alarm->absoluteTriggerTime()));
        } else {
            trigger->setIsRelative(true);
            trigger->setRelativeToStartTime(false);
            // The sign is turned round: a relative trigger stored as 900 seconds becomes a
            // duration of -900, which is 15 minutes before the due date.
            trigger->setDuration(ICDuration::durationWithDurationValue(ICDurationValue::durationFromInt(int(-alarm->relativeTrigger()))));
        }
        display->setTrigger(trigger);
        const QVariant action = alarm->valueForKey(QStringLiteral("action"));
        if (action.isValid() && !action.isNull())
            display->xProperties.push_back(ICXProperty::xPropertyWithName(kAlarmAction, QString::number(action.toLongLong())));
        // Sound and email follow the same rule as the action above: an absent or null value gives
        // no property, while an empty text that is set is still written.
        for (const auto& [key, name] : {std::pair{QStringLiteral("sound"), kAlarmSound}, std::pair{QStringLiteral("email"), kAlarmEmail}}) {
            const QVariant v = alarm->valueForKey(key);
            if (v.isValid() && !v.isNull())
                display->xProperties.push_back(ICXProperty::xPropertyWithName(name, v.toString()));
        }
        const QVariant seq = alarm->valueForKey(QStringLiteral("sequence"));
        if (seq.isValid() && !seq.isNull())
            display->xProperties.push_back(ICXProperty::xPropertyWithName(kAlarmSequence, QString::number(seq.toLongLong())));
        ic->alarms.push_back(display);
    }

    // Phase 4: the rule as read from a file while unchanged, else through the one RRULE writer (a
    // date UNTIL for a date-only start).
    const auto number = [&task](const QString& key) -> std::optional<QString> {
        // Keeps "not set" apart from zero: a missing or null value gives no property, a stored 0
        // gives "0".
        const QVariant v = task.valueForKey(key);
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        return QString::number(v.toLongLong());
    };
    if (rule) {
        const TimeValue ruleStart = platform::isNoDate(zoneDate) ? TimeValue(0) : zoneDate;
        // Follows the same preference as zoneDate: the start decides when there is one, otherwise
        // the due date.
        const bool dateOnly = platform::isNoDate(start) ? !task.dueDateIncludesTime() : !task.startDateIncludesTime();
        ic->recurrenceRules = rule->iCRecurrenceRulesForExport(ruleStart, dateOnly);
        // The rule's own zone name is kept even where phase 1 had to fall back to the local zone.
        if (!rule->creationTimeZone().isEmpty())
            ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskCreationZone, rule->creationTimeZone()));
    }

    // Phase 5: the product's own properties, in the order they are written.
    if (auto v = number(QStringLiteral("typeInteger")))
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskType, *v));
    if (rule)
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskRecurrenceType, QString::number(task.recurrenceType())));
    if (auto v = number(QStringLiteral("actionInteger")))
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskAction, *v));
    if (auto v = number(QStringLiteral("flaggedInteger")))
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskFlagged, *v));
    if (auto v = number(QStringLiteral("sensitivity")))
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskSensitivity, *v));
    if (auto p = task.fcPriority())
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskFCPriority, p->priorityString()));
    if (auto c = task.context())
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskContext, c->title()));
    // The inbox is where tasks without a chosen project sit, so it is not written as a project.
    if (auto p = task.project(); p && p != KRProject::InboxUsingCalendarStore(task.store()))
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskProject, p->title()));
    // Written in UTC beside DTSTART, since DTSTART may hold the due date for a recurring task.
    if (!platform::isNoDate(start))
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskStartDate, start, iczone::gmt(), !task.startDateIncludesTime()));
    if (const auto tags = task.tags(); !tags.empty()) {
        QStringList titles;
        for (const auto& t : tags)
            titles << t->title();
        // The comma is the separator tagTitles splits on, so a title must not contain one.
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskTags, titles.join(u',')));
    }
    if (!task.icon().isEmpty())
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskIcon, task.icon()));
    // The sequence orders a subtask under its parent, so it is written only together with the
    // parent's UID.
    if (!parentTaskUid.isEmpty()) {
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskParent, parentTaskUid));
        ic->xProperties.push_back(ICXProperty::xPropertyWithName(kTaskSequence, QString::number(task.sequence())));
    }
    for (const auto& loc : task.objectsForKey<KRLocation>(QStringLiteral("locations"))) {
        const KRCoordinate c = loc->locationCoordinates();
        // Narrowing to float first limits the written coordinates to single precision.
        auto x = ICXProperty::xPropertyWithName(kTaskLocation, double(float(c.latitude)), double(float(c.longitude)));
        x->xParameters.push_back(ICXParameter::parameterWithName(QStringLiteral("X-TITLE"), loc->title()));
        x->xParameters.push_back(ICXParameter::parameterWithName(QStringLiteral("X-RADIUS"), QString::number(loc->locationNotificationRadius())));
        // A parameter value cannot hold a raw line break, so each one becomes the two characters
        // backslash and n.
        x->xParameters.push_back(ICXParameter::parameterWithName(QStringLiteral("X-DESC"), QString(loc->locationDescription()).replace(u'\n', QLatin1String("\\n"))));
        ic->xProperties.push_back(x);
    }
    calendar.toDos.push_back(ic);

    // Phase 6: subtasks after their parent.
    const QString uid = ic->uniqueIdentifier->uid;
    // A deleted subtask is skipped with everything below it, as the recursion does not enter it.
    // The UID is read back from the VTODO because it may have been generated above.
    for (const auto& sub : task.subTasks())
        if (sub && !sub->isDeleted())
            addTaskToICCalendar(*sub, calendar, uid);
}

QByteArray taskEmailData(const KRCalTask& task)
{
    auto cal = ICCalendar::create();
    cal->setMethod(ICAL_METHOD_REQUEST);
    // No parent UID is passed, so the mailed task stands as a top-level one even if it is itself a
    // subtask.
    addTaskToICCalendar(task, *cal);
    return cal->iCalStringAsChar();
}

} // namespace KRCalTaskICS
