#pragma once
// Tasks that mirror system reminders and projects that mirror reminder lists: the copy from the
// system, the change test and the write back.
//
// A mirrored task (isEKReminder) keeps the reminder's safe identifier in externalIdentifier, the
// reminder's last modification in createdDate and the date components last exchanged in
// startDateComponents / endDateComponennts. Icon and colour live in "EventKitExtraData" under
// the safe identifier.
//
// Thread rule: each function works on the store of the objects it is given, on that store's
// thread.
#include "platform/eventstore/EventStore.h"
#include "platform/systemcalendar/EKReminder.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KRCalAlarm;
class KRCalTask;
class KRLocation;
class KRModelStore;
class KRProject;
class KRProjectEK;

namespace systemcalendar {

using platform::eventstore::Calendar;
using platform::eventstore::EventStore;

// Seconds before a date-only due that its time alarms count from (the end of that day).
constexpr qint64 kDateOnlyAlarmBase = 86399;
// Radius given to a place whose system radius is 0.
constexpr double kDefaultLocationRadius = 100.0;
// Stamps closer than this are the same modification.
constexpr double kReminderStampTolerance = 0.05;

// Local, CalDAV and birthdays: the item identifier; others the external identifier, else the
// item identifier. Empty (logged) when the reminder has none.
QString safeExternalCalendarIdentifier(const EKReminder& reminder);

// Reminder priority (0, 1 to 9) for a task priority; other task values keep current.
int reminderPriorityForTaskPriority(qint64 taskPriority, int current);

// Components as stored on a task (Transformable attribute) and back.
QVariant variantFromComponents(const std::optional<EKDateComponents>& components);
std::optional<EKDateComponents> componentsFromVariant(const QVariant& value);
// The components a task date is written with (local zone; floating days for local and CalDAV
// lists, zoned days for Exchange).
std::optional<EKDateComponents> componentsForDate(platform::TimeValue date, bool includesTime, bool recurs, int sourceType);

// ---- reminder to task ----
using ProjectForList = std::function<std::shared_ptr<KRProject>(const QString& listIdentifier)>;
// Fills the task. asReminder: the task keeps the reminder (identifier, project of its list);
// otherwise it becomes a plain task and the caller sets its project.
void copyDataFromEkReminder(KRCalTask& task, const EKReminder& reminder, bool asReminder, const ProjectForList& projectForList);
// Copies when the change test says so; true when it did.
bool updateDataIfNecessaryFromEkReminder(KRCalTask& task, const EKReminder& reminder, const ProjectForList& projectForList);
bool coreDataPropertiesNeedUpdating(const KRCalTask& task, const EKReminder& reminder);

std::vector<std::shared_ptr<KRCalAlarm>> krAlarmsForEKAlarms(const KRCalTask& task, const std::vector<EKAlarm>& alarms, KRModelStore* store);
bool krAlarmsAreSameAsEkAlarms(const KRCalTask& task, const std::vector<EKAlarm>& alarms);
std::vector<std::shared_ptr<KRLocation>> krLocationsForEKAlarms(const std::vector<EKAlarm>& alarms, KRModelStore* store);
bool krLocationsAreSameAsEkAlarms(const KRCalTask& task, const std::vector<EKAlarm>& alarms);
QString propertiesForLocation(const KRLocation& location);

// ---- task to reminder ----
// The task's alarms as absolute alarms, plus one location alarm per place for local and CalDAV
// lists.
std::vector<EKAlarm> ekAlarmsWithEKCalendar(const KRCalTask& task, const Calendar& list);
// Writes the task into its reminder (a new one when it has none) and saves it with the commit
// flag. listForProject gives the list of a reminder-list project; defaultProject the project of
// the system's default list. A failed save is logged; the task keeps its values.
struct ReminderSaveContext {
    std::function<std::optional<Calendar>(const std::shared_ptr<KRProject>&)> listForProject;
    std::function<std::shared_ptr<KRProject>()> defaultProject;
};
bool saveChangesToEKStore(KRCalTask& task, EventStore& store, bool commit, const ReminderSaveContext& context, QString* error = nullptr);

// ---- reminder lists ----
void setEkCalendar(KRProjectEK& row, const Calendar& list);
bool updateDataIfNecessaryFromEkCalendar(KRProjectEK& row, const Calendar& list);
bool coreDataPropertiesNeedUpdating(const KRProjectEK& row, const Calendar& list);
// Title and colour to the list (a new local list when the row has none); logged on failure.
bool saveChangesToEKStore(KRProjectEK& row, EventStore& store, bool commit, QString* error = nullptr);

} // namespace systemcalendar
