/*
 * Copies system reminders into tasks and writes tasks back as reminders, and does the same between
 * reminder lists and project rows. On the way in a change test runs first, and only a difference
 * leads to the full copy, which replaces alarms, locations and the rule with new rows. On the way
 * out the reminder is found or begun, its list chosen, its values filled in and saved, and then
 * the task takes its identifier, icon and colour data. Both directions leave the reminder's date
 * components on the task, because the change test compares those and not the converted dates.
 */
#include "systemcalendar/SystemReminders.h"

#include "common/logging/KRLog.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRCalTaskBusinessLogic.h"
#include "model/KRLocation.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

using platform::eventstore::SourceTypeBirthdays;
using platform::eventstore::SourceTypeCalDAV;
using platform::eventstore::SourceTypeExchange;
using platform::eventstore::SourceTypeLocal;

namespace systemcalendar {

namespace {

#define EK_LOG(message) KR_LOG_AREA(KRLoggingEK, KRLogLevel::Info, message)

const QString kReminderExtraIcon = QStringLiteral("iconString");
const QString kReminderExtraColor = QStringLiteral("itemColor");
const QString kStartComponentsKey = QStringLiteral("startDateComponents");
// The spelling is part of the key. The copy, the change test and the write back all go through
// this constant, so a different spelling would no longer find values already stored.
const QString kDueComponentsKey = QStringLiteral("endDateComponennts");

// The components' instant: in their zone, floating and date-only ones in the local zone.
std::optional<double> instantOf(const EKDateComponents& c)
{
    // An empty zone name gives no instant, so modelComponents passes on nullopt as ownDate and
    // only the year, month, day and time fields describe the date.
    if (c.timeZone.isEmpty())
        return std::nullopt;
    const QTimeZone zone = c.timeZone == QLatin1String("UTC") ? QTimeZone::utc() : QTimeZone(c.timeZone.toUtf8());
    if (!zone.isValid())
        return std::nullopt;
    // A missing hour counts as 0, so date-only components with a zone give the start of that day.
    // Impossible dates such as 30 February make the QDateTime invalid and end as nullopt.
    const QDateTime t(QDate(c.year, c.month, c.day), QTime(c.hour.value_or(0), c.minute, c.second), zone);
    return t.isValid() ? std::optional(platform::fromQDateTime(t)) : std::nullopt;
}

std::optional<KRReminderDateComponents> modelComponents(const std::optional<EKDateComponents>& c)
{
    if (!c)
        return std::nullopt;
    KRReminderDateComponents out;
    out.year = c->year;
    out.month = c->month;
    out.day = c->day;
    if (c->hasTime()) {
        out.hour = *c->hour;
        out.minute = c->minute;
    }
    out.ownDate = instantOf(*c);
    return out;
}

bool isLocationAlarm(const EKAlarm& alarm) { return alarm.structuredLocation.has_value(); }

bool dueIncludesTime(const KRCalTask& task) { return !platform::isNoDate(task.dueTime()) && task.dueDateIncludesTime(); }

qint64 relativeTriggerFor(const KRCalTask& task, double offset)
{
    // System offsets are negative before the due time, while the model counts seconds before it as
    // positive. An offset of -900 (15 minutes before) becomes 900 for a due date with a time, and
    // kDateOnlyAlarmBase + 900 for one without. Copy and comparison both use this function, so
    // they agree on the form.
    return dueIncludesTime(task) ? qint64(-offset) : kDateOnlyAlarmBase - qint64(offset);
}

std::vector<std::shared_ptr<KRLocation>> locationsOf(const KRCalTask& task) { return task.objectsForKey<KRLocation>(QStringLiteral("locations")); }

KRModelStore* storeOf(const KRCalTask& task) { return task.store(); }

void deleteAll(KRModelStore* store, const objectstore::ObjectList& objects)
{
    // Without a store there is nothing to delete from; callers still replace the task's relations
    // themselves.
    if (!store)
        return;
    for (const auto& o : objects)
        store->deleteObject(o);
}

template <class T> objectstore::ObjectList objectList(const std::vector<std::shared_ptr<T>>& v) { return objectstore::ObjectList(v.begin(), v.end()); }

} // namespace

QString safeExternalCalendarIdentifier(const EKReminder& r)
{
    // For these three source types the item identifier is preferred; for others the external one
    // is, unless it is empty. The choice has to stay stable, since the result is stored as the
    // task's externalIdentifier and later used to find the reminder again.
    const bool byItem = r.sourceType == SourceTypeLocal || r.sourceType == SourceTypeCalDAV || r.sourceType == SourceTypeBirthdays;
    QString id = byItem || r.calendarItemExternalIdentifier.isEmpty() ? r.calendarItemIdentifier : r.calendarItemExternalIdentifier;
    // Reached only when the item identifier was chosen and is empty. The external one is the last
    // resort, and the result can still be empty, which is logged as an error.
    if (id.isEmpty()) {
        EK_LOG(QStringLiteral("safeExternalCalendarIdentifier got a nil identifier.  Using calendarItemExternalIdentifier instead"));
        id = r.calendarItemExternalIdentifier;
        if (id.isEmpty())
            KR_LOG_ERROR(QStringLiteral("safeExternalCalendarIdentifier got nil calendarItemExternalIdentifier!"));
    }
    return id;
}

int reminderPriorityForTaskPriority(qint64 p, int current)
{
    // Top and High both become 1, so the reminder alone can't tell them apart afterwards. A value
    // outside the known ones keeps the reminder's current priority instead of resetting it.
    switch (p) {
    case KRTaskPriority::None: return 0;
    case KRTaskPriority::Top:
    case KRTaskPriority::High: return 1;
    case KRTaskPriority::Normal: return 5;
    case KRTaskPriority::Low: return 9;
    default: return current;
    }
}

QVariant variantFromComponents(const std::optional<EKDateComponents>& c)
{
    // No components become an invalid QVariant, which componentsFromVariant turns back into
    // nullopt. The two functions must stay exact inverses, or the change test would see a
    // difference in an untouched reminder.
    if (!c)
        return {};
    QVariantMap m{{QStringLiteral("year"), c->year}, {QStringLiteral("month"), c->month}, {QStringLiteral("day"), c->day}};
    if (c->hasTime()) {
        m.insert(QStringLiteral("hour"), *c->hour);
        m.insert(QStringLiteral("minute"), c->minute);
        m.insert(QStringLiteral("second"), c->second);
    }
    if (!c->timeZone.isEmpty())
        m.insert(QStringLiteral("timeZone"), c->timeZone);
    return m;
}

std::optional<EKDateComponents> componentsFromVariant(const QVariant& value)
{
    const QVariantMap m = value.toMap();
    if (m.isEmpty())
        return std::nullopt;
    EKDateComponents c;
    c.year = m.value(QStringLiteral("year")).toInt();
    c.month = m.value(QStringLiteral("month")).toInt();
    c.day = m.value(QStringLiteral("day")).toInt();
    // The hour key alone marks a time of day, because variantFromComponents writes hour, minute
    // and second together or not at all. A date-only value keeps its hour unset, which is
    // different from midnight.
    if (m.contains(QStringLiteral("hour"))) {
        c.hour = m.value(QStringLiteral("hour")).toInt();
        c.minute = m.value(QStringLiteral("minute")).toInt();
        c.second = m.value(QStringLiteral("second")).toInt();
    }
    c.timeZone = m.value(QStringLiteral("timeZone")).toString();
    return c;
}

std::optional<EKDateComponents> componentsForDate(platform::TimeValue date, bool includesTime, bool recurs, int sourceType)
{
    if (platform::isNoDate(date))
        return std::nullopt;
    // The day is taken in the local zone, so an instant at 23:30 UTC on 4 March is written as 5
    // March in a zone two hours ahead.
    const QDateTime local = platform::toQDateTime(date).toLocalTime();
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    EKDateComponents c;
    c.year = local.date().year();
    c.month = local.date().month();
    c.day = local.date().day();
    // Four forms come out. A time gives hour, minute and zone, without the seconds. A repeating
    // all-day date gives 00:00 with the zone. An all-day date in an Exchange list gives the day
    // with the zone but no hour. Any other all-day date gives only year, month and day.
    if (includesTime) {
        c.hour = local.time().hour();
        c.minute = local.time().minute();
        c.timeZone = zone;
    } else if (recurs) {
        c.hour = 0; // the start of the day
        c.minute = 0;
        c.timeZone = zone;
    } else if (sourceType == SourceTypeExchange) {
        c.timeZone = zone;
    }
    return c;
}

// ---- reminder to task ----

void copyDataFromEkReminder(KRCalTask& task, const EKReminder& r, bool asReminder, const ProjectForList& projectForList)
{
    KRModelStore* store = storeOf(task);
    // With asReminder false the task takes the reminder's contents only: identifier, icon, colour
    // and project are left as they are.
    if (asReminder)
        task.setValue(QVariant(safeExternalCalendarIdentifier(r)), QStringLiteral("externalIdentifier"));
    // Phase 1: plain values.
    task.setTitle(r.title);
    deleteAll(store, objectList(locationsOf(task)));
    task.setObjects({}, QStringLiteral("locations"));
    auto* logic = task.businessLogic();
    // The dates must be set before the alarms are made in phase 2, because relativeTriggerFor
    // reads the task's due time to choose between the timed and the date-only form.
    logic->setStartDateInfo(modelComponents(r.startDateComponents));
    logic->setDueDateInfo(modelComponents(r.dueDateComponents));
    // The components are kept just as the reminder gave them. The change test compares these maps,
    // so a zone or a missing hour that the converted date can't show still counts.
    task.setValue(variantFromComponents(r.startDateComponents), kStartComponentsKey);
    task.setValue(variantFromComponents(r.dueDateComponents), kDueComponentsKey);
    task.setCompletedTime(r.completed ? r.completionDate : platform::noDateTime);
    task.setValue(false, QStringLiteral("readOnly"));
    task.setNotes(r.notes);
    // createdDate holds the reminder's modification stamp here; it is what step 1 of the change
    // test reads. A reminder without a stamp leaves the earlier value in place.
    if (!platform::isNoDate(r.lastModifiedDate))
        task.setDate(r.lastModifiedDate, QStringLiteral("createdDate"));
    if (asReminder) {
        const QVariant icon = logic->extraDictionaryValueForKey(kReminderExtraIcon, r.calendarItemIdentifier);
        // A missing or empty stored icon leaves the task's icon alone instead of clearing it.
        if (icon.typeId() == QMetaType::QString && !icon.toString().isEmpty())
            task.setIcon(icon.toString());
        const QVariant color = logic->extraDictionaryValueForKey(kReminderExtraColor, r.calendarItemIdentifier);
        if (color.isValid())
            task.setItemColor(color.value<QColor>());
    }
    task.setPriority(KRCalTaskBusinessLogic::KRCalPriorityForEKPriority(r.priority));

    // Phase 2: related rows, made anew.
    deleteAll(store, objectList(task.alarms()));
    // Both calls get the full alarm list and divide it between them: krAlarmsForEKAlarms skips
    // alarms with a structured location, and krLocationsForEKAlarms takes only those, provided
    // they have a title.
    task.setObjects(objectList(krAlarmsForEKAlarms(task, r.alarms, store)), QStringLiteral("alarms"));
    task.setObjects(objectList(krLocationsForEKAlarms(r.alarms, store)), QStringLiteral("locations"));
    if (auto old = task.recurrenceRule())
        deleteAll(store, {old});
    std::shared_ptr<KRCalRecurrenceRule> rule;
    if (r.hasRecurrenceRules())
        rule = KRCalRecurrenceRule::recurrenceRuleFromEKRecurrenceRule(&r.recurrenceRules.last(), store);
    // Set even when null, so that a reminder that no longer repeats doesn't leave the task with
    // its former rule.
    task.setRecurrenceRule(rule, false);

    // Phase 3: the project of its list.
    if (asReminder && projectForList) {
        // An unknown list is logged, and the null project is still set, so the task doesn't stay
        // in the project of a list it has left.
        auto project = projectForList(r.calendarIdentifier);
        if (!project)
            KR_LOG_ERROR(QStringLiteral("EKReminder Project is NULL: Calendar: %1, project: (null)").arg(r.calendarIdentifier));
        task.setProject(project);
    }
}

bool updateDataIfNecessaryFromEkReminder(KRCalTask& task, const EKReminder& reminder, const ProjectForList& projectForList)
{
    if (!coreDataPropertiesNeedUpdating(task, reminder))
        return false;
    copyDataFromEkReminder(task, reminder, true, projectForList);
    return true;
}

bool coreDataPropertiesNeedUpdating(const KRCalTask& task, const EKReminder& r)
{
    // Step 1: the modification stamps.
    const platform::TimeValue created = task.dateForKey(QStringLiteral("createdDate"));
    // Stamps that differ by the tolerance or more settle the question at once. Close stamps don't
    // prove equality, so the values are still compared, except when both sides are completed. If
    // either stamp is missing, the values alone decide.
    if (!platform::isNoDate(r.lastModifiedDate) && !platform::isNoDate(created)) {
        if (std::abs(r.lastModifiedDate - created) >= kReminderStampTolerance)
            return true;
        if (r.completed && task.isCompleted())
            return false;
    }
    // Step 2: dates and plain values.
    if (componentsFromVariant(task.valueForKey(kDueComponentsKey)) != r.dueDateComponents)
        return true;
    if (componentsFromVariant(task.valueForKey(kStartComponentsKey)) != r.startDateComponents)
        return true;
    if (task.title() != r.title || task.isCompleted() != r.completed)
        return true;
    // A task without a project counts as stale, since it can't be matched to the reminder's list.
    const auto project = task.project();
    if (!project || project->externalIdentifier() != r.calendarIdentifier)
        return true;
    // Priorities outside 0 to 9 are left out of the test, so such a value can't by itself cause a
    // copy.
    if (r.priority >= 0 && r.priority <= 9 && task.priority() != KRCalTaskBusinessLogic::KRCalPriorityForEKPriority(r.priority))
        return true;
    // Step 3: alarms. Alarms the task has and the reminder lacks don't end the test: notes,
    // places and rules are still compared.
    if (r.hasAlarms() && !task.hasAlarm() && !krAlarmsAreSameAsEkAlarms(task, r.alarms))
        return true;
    if (task.hasLocation() && !krLocationsAreSameAsEkAlarms(task, r.alarms))
        return true;
    // Step 4: notes and rules.
    if (task.notes() != r.notes)
        return true;
    const auto rule = task.recurrenceRule();
    // Past this line a rule on the task means the reminder has rules too, which is why first()
    // below has an element to return.
    if (bool(rule) != r.hasRecurrenceRules())
        return true;
    return rule && !rule->isEqualToEkRecurrenceRule(&r.recurrenceRules.first());
}

std::vector<std::shared_ptr<KRCalAlarm>> krAlarmsForEKAlarms(const KRCalTask& task, const std::vector<EKAlarm>& alarms, KRModelStore* store)
{
    std::vector<std::shared_ptr<KRCalAlarm>> out;
    if (!store)
        return out;
    for (const EKAlarm& a : alarms) {
        if (isLocationAlarm(a))
            continue;
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        if (!alarm)
            continue;
        // A nonzero offset wins over an absolute date. With offset 0 and no date the row is still
        // made, with neither trigger set here, so the number of alarms stays equal to the
        // reminder's timed ones.
        if (a.relativeOffset != 0)
            alarm->setRelativeTrigger(relativeTriggerFor(task, a.relativeOffset));
        else if (!platform::isNoDate(a.absoluteDate))
            alarm->setAbsoluteTriggerTime(a.absoluteDate);
        out.push_back(std::move(alarm));
    }
    return out;
}

bool krAlarmsAreSameAsEkAlarms(const KRCalTask& task, const std::vector<EKAlarm>& alarms)
{
    std::vector<const EKAlarm*> timed;
    for (const EKAlarm& a : alarms)
        if (!isLocationAlarm(a))
            timed.push_back(&a);
    const auto own = task.alarms();
    if (timed.empty() && own.empty())
        return true;
    // With equal counts, pairing each own alarm with a different system alarm proves that the sets
    // match in any order. Own triggers 900 and 900 against 900 and 600 fail: the first 900 is used
    // up and the second finds no partner.
    if (timed.size() != own.size())
        return false;
    for (const auto& alarm : own) {
        auto match = std::find_if(timed.begin(), timed.end(), [&](const EKAlarm* a) {
            if (!a)
                return false;
            if (a->relativeOffset != 0)
                return alarm->usesRelativeTrigger() && alarm->relativeTrigger() == relativeTriggerFor(task, a->relativeOffset);
            // Either both have no absolute date or the dates are exactly equal; no tolerance
            // applies here, unlike the modification stamps.
            return platform::isNoDate(a->absoluteDate) == platform::isNoDate(alarm->absoluteTriggerTime()) &&
                   (platform::isNoDate(a->absoluteDate) || a->absoluteDate == alarm->absoluteTriggerTime());
        });
        if (match == timed.end())
            return false;
        *match = nullptr; // used up
    }
    return true;
}

std::vector<std::shared_ptr<KRLocation>> krLocationsForEKAlarms(const std::vector<EKAlarm>& alarms, KRModelStore* store)
{
    std::vector<std::shared_ptr<KRLocation>> out;
    if (!store)
        return out;
    for (const EKAlarm& a : alarms) {
        // An alarm without a title gives no location row; timed alarms leave here as well.
        if (!a.structuredLocation || a.structuredLocation->title.isEmpty())
            continue;
        const EKStructuredLocation& place = *a.structuredLocation;
        auto location = store->insertNewObjectOfType<KRLocation>();
        if (!location)
            continue;
        // The system's title can carry title and description in one text, as propertiesForLocation
        // writes it. When it can't be split, the whole text becomes the title.
        const QVariantMap parts = KRLocation::locationProperties(place.title);
        if (!parts.isEmpty()) {
            location->setTitle(parts.value(QStringLiteral("title")).toString());
            if (parts.contains(QStringLiteral("locationDescription")))
                location->setLocationDescription(parts.value(QStringLiteral("locationDescription")).toString());
        } else {
            location->setTitle(place.title);
        }
        // Coordinates are set only when both are present; otherwise the row is still made, from
        // its title, radius and proximity.
        if (place.latitude && place.longitude)
            location->setLocationCoordinates(KRCoordinate{*place.latitude, *place.longitude});
        else
            EK_LOG(QStringLiteral("A location alarm without coordinates: %1").arg(place.title));
        location->setLocationNotificationRadius(place.radius == 0 ? kDefaultLocationRadius : place.radius);
        location->setProximity(a.proximity);
        location->setValue(false, QStringLiteral("enable"));
        out.push_back(std::move(location));
    }
    return out;
}

bool krLocationsAreSameAsEkAlarms(const KRCalTask& task, const std::vector<EKAlarm>& alarms)
{
    std::vector<const EKAlarm*> places;
    for (const EKAlarm& a : alarms)
        if (isLocationAlarm(a))
            places.push_back(&a);
    const auto own = locationsOf(task);
    // The same pairing as for timed alarms: equal counts first, then each location uses up one
    // alarm, so duplicates must occur equally often on both sides.
    if (places.size() != own.size())
        return false;
    for (const auto& location : own) {
        const KRCoordinate c = location->locationCoordinates();
        auto match = std::find_if(places.begin(), places.end(), [&](const EKAlarm* a) {
            if (!a)
                return false;
            const EKStructuredLocation& place = *a->structuredLocation;
            return !place.title.isEmpty() && location->proximity() == a->proximity && location->locationNotificationRadius() == place.radius &&
                   place.latitude == c.latitude && place.longitude == c.longitude && propertiesForLocation(*location) == place.title;
        });
        if (match == places.end())
            return false;
        *match = nullptr;
    }
    return true;
}

QString propertiesForLocation(const KRLocation& location)
{
    const QString description = location.locationDescription();
    // "Office" with the description "Second floor" becomes two lines in one text. Both values go
    // through a single arg call, so a title that itself contains "%2" is not replaced a second
    // time.
    return description.isEmpty() ? location.title() : QStringLiteral("%1\n%2").arg(location.title(), description);
}

// ---- task to reminder ----

std::vector<EKAlarm> ekAlarmsWithEKCalendar(const KRCalTask& task, const Calendar& list)
{
    std::vector<EKAlarm> out;
    for (const auto& alarm : task.alarms()) {
        EKAlarm a;
        // Alarms are written with absolute dates: a relative one is worked out from the task's due
        // time first. One that yields no date is dropped.
        a.absoluteDate = alarm->usesRelativeTrigger() ? alarm->triggerTimeRelativeTo(task.dueTime()) : alarm->absoluteTriggerTime();
        if (!platform::isNoDate(a.absoluteDate))
            out.push_back(a);
    }
    // Location alarms go only to local and CalDAV lists; a list of another source gets the timed
    // alarms alone.
    if (list.sourceType != SourceTypeLocal && list.sourceType != SourceTypeCalDAV)
        return out;
    for (const auto& location : locationsOf(task)) {
        EKAlarm a;
        EKStructuredLocation place;
        place.title = propertiesForLocation(*location);
        place.radius = location->locationNotificationRadius();
        const KRCoordinate c = location->locationCoordinates();
        place.latitude = c.latitude;
        place.longitude = c.longitude;
        a.structuredLocation = place;
        a.proximity = int(location->proximity());
        out.push_back(a);
    }
    return out;
}

bool saveChangesToEKStore(KRCalTask& task, EventStore& store, bool commit, const ReminderSaveContext& context, QString* errorOut)
{
    // Phase 1: the reminder and its list.
    EKReminder reminder;
    const QString existing = task.externalIdentifier();
    if (!existing.isEmpty())
        if (auto found = store.reminderWithIdentifier(existing))
            reminder = *found;
    std::optional<Calendar> list;
    auto project = task.project();
    // A project backed by a reminder list decides the list itself. Any other task moves to the
    // default project, if there is one, and is written to the system's default reminder list.
    if (std::dynamic_pointer_cast<KRProjectEK>(project)) {
        list = context.listForProject ? context.listForProject(project) : std::nullopt;
    } else {
        if (auto fallback = context.defaultProject ? context.defaultProject() : nullptr)
            task.setProject(fallback);
        list = store.defaultCalendarForNewReminders();
    }
    // Nothing has been written to the system store yet, so a task without a list fails here with
    // only its project possibly changed.
    if (!list) {
        const QString error = QStringLiteral("no reminder list for the task \"%1\"").arg(task.title());
        KR_LOG_WARN(error);
        if (errorOut)
            *errorOut = error;
        return false;
    }
    reminder.calendarIdentifier = list->calendarIdentifier;

    // Phase 2: values.
    if (task.title().isEmpty())
        task.setPrimitiveValue(krmodel::localized(QStringLiteral("New Task")), QStringLiteral("title"));
    reminder.title = task.title();
    // Rule, alarms and locations are rewritten only when changed or on the first write; otherwise
    // the found reminder keeps its own.
    const QVariantMap changed = task.changedValues();
    const bool firstWrite = existing.isEmpty();
    if (changed.contains(QStringLiteral("recurrenceRule")) || firstWrite) {
        reminder.recurrenceRules.clear();
        if (auto rule = task.recurrenceRule())
            if (auto ek = rule->ekRule())
                reminder.recurrenceRules << *ek;
    }
    // Read after the rules are settled, because componentsForDate gives a repeating all-day date
    // an hour of 0, and a rule just added or removed must count.
    const bool recurs = reminder.hasRecurrenceRules();
    reminder.startDateComponents = componentsForDate(task.startTime(), task.startDateIncludesTime(), recurs, list->sourceType);
    reminder.dueDateComponents = componentsForDate(task.dueTime(), task.dueDateIncludesTime(), recurs, list->sourceType);
    // The task keeps what is being written, so the next change test finds the same components and
    // doesn't copy the reminder back for its dates.
    task.setValue(variantFromComponents(reminder.startDateComponents), kStartComponentsKey);
    task.setValue(variantFromComponents(reminder.dueDateComponents), kDueComponentsKey);
    reminder.completed = task.isCompleted();
    reminder.completionDate = reminder.completed ? task.completedTime() : platform::noDateTime;
    reminder.priority = reminderPriorityForTaskPriority(task.priority(), reminder.priority);
    // Rebuilding replaces relative offsets with absolute dates, so alarms that nobody changed are
    // left in the form the system holds.
    if (changed.contains(QStringLiteral("alarms")) || changed.contains(QStringLiteral("locations")) || firstWrite)
        reminder.alarms = ekAlarmsWithEKCalendar(task, *list);
    reminder.notes = task.notes();

    // Phase 3: the write; the task takes the identifier whatever the outcome.
    QString error;
    const bool ok = store.saveReminder(reminder, commit, &error);
    if (!ok) {
        KR_LOG_WARN(QStringLiteral("(KRCalTask): %1 save failed: %2").arg(task.title(), error));
        if (errorOut)
            *errorOut = error;
    }
    // After a failed save the task keeps its former identifier, which is empty on a first write.
    // The comparison below avoids marking the task as changed for an equal value.
    const QString safe = ok ? safeExternalCalendarIdentifier(reminder) : existing;
    if (safe != task.externalIdentifier())
        task.setValue(QVariant(safe), QStringLiteral("externalIdentifier"));
    // Icon and colour data are written only for a task with an identifier. A failed save of an
    // already known reminder still goes on to them.
    if (safe.isEmpty())
        return ok;
    auto* logic = task.businessLogic();
    if (changed.contains(QStringLiteral("icon")) || (!firstWrite && !task.icon().isEmpty()))
        logic->setExtraDictionaryValue(task.icon(), kReminderExtraIcon);
    const QVariant storedColor = logic->extraDictionaryValueForKey(kReminderExtraColor, QString());
    // Written when the colour changed, when it differs from the stored one, or on later writes
    // whenever it is valid. A cleared colour is passed as an empty QVariant, not as an invalid
    // QColor.
    if (changed.contains(QStringLiteral("itemColor")) || storedColor.value<QColor>() != task.itemColor() ||
        (!firstWrite && task.itemColor().isValid()))
        logic->setExtraDictionaryValue(task.itemColor().isValid() ? QVariant(task.itemColor()) : QVariant(), kReminderExtraColor);
    return ok;
}

// ---- reminder lists ----

void setEkCalendar(KRProjectEK& row, const Calendar& list)
{
    row.setValue(QVariant(list.calendarIdentifier), QStringLiteral("externalIdentifier"));
    row.setTitle(list.title.isEmpty() ? krmodel::localized(QStringLiteral("Default Reminder")) : list.title);
    const QColor color = platform::eventstore::calendarColor(list);
    // Black is taken as "no colour". The change test below uses the same rule and the same
    // substitute title; if only one of them changed, rows would be reported stale after every
    // copy.
    row.setItemColor(color == QColor(Qt::black) ? QColor() : color);
}

bool coreDataPropertiesNeedUpdating(const KRProjectEK& row, const Calendar& list)
{
    const QString title = list.title.isEmpty() ? krmodel::localized(QStringLiteral("Default Reminder")) : list.title;
    if (row.title() != title)
        return true;
    const QColor color = platform::eventstore::calendarColor(list);
    if (color != QColor(Qt::black))
        return row.itemColor() != color;
    // For a black list the row should have no colour, so any valid one is a difference.
    return row.itemColor().isValid();
}

bool updateDataIfNecessaryFromEkCalendar(KRProjectEK& row, const Calendar& list)
{
    if (!coreDataPropertiesNeedUpdating(row, list))
        return false;
    setEkCalendar(row, list);
    return true;
}

bool saveChangesToEKStore(KRProjectEK& row, EventStore& store, bool commit, QString* errorOut)
{
    // Starts as a new reminder list and is replaced by the stored one when the row's identifier is
    // found.
    Calendar list = EventStore::calendarForEntityType(platform::eventstore::EntityType::Reminder);
    if (!row.externalIdentifier().isEmpty())
        if (auto found = store.calendarWithIdentifier(row.externalIdentifier()))
            list = *found;
    // An immutable list keeps its title and colour but still goes through the save below. A row
    // without a valid colour leaves the list's colour untouched.
    if (!list.immutable) {
        list.title = row.title();
        if (row.itemColor().isValid())
            list.color = platform::eventstore::calendarColorText(row.itemColor());
    }
    QString error;
    const bool ok = store.saveCalendar(list, commit, &error);
    if (!ok) {
        KR_LOG_WARN(QStringLiteral("ERROR (KRProjectEK): %1 save failed: %2").arg(row.title(), error));
        if (errorOut)
            *errorOut = error;
    }
    // Doesn't depend on the outcome of the save: the row takes the list's identifier whenever
    // there is one and it differs.
    if (!list.calendarIdentifier.isEmpty() && list.calendarIdentifier != row.externalIdentifier())
        row.setValue(QVariant(list.calendarIdentifier), QStringLiteral("externalIdentifier"));
    return ok;
}

} // namespace systemcalendar
