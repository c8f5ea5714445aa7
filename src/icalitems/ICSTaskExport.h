#pragma once
// A task, with its subtasks, as VTODOs (the form in which a task is mailed). Main thread, default
// store objects; nothing in the store changes.
#include "icalendar/ICalendar.h"

class KRCalTask;

namespace KRCalTaskICS {

// Appends the task's VTODO (the UID it was imported with, else a new one) to the calendar's to-dos, then its subtasks' VTODOs with
// this UID as their parent; a recurring task with a date also appends its VTIMEZONE.
void addTaskToICCalendar(const KRCalTask& task, ICCalendar& calendar, const QString& parentTaskUid = {});
// A calendar with METHOD REQUEST holding the task and its subtasks, as UTF-8 text.
QByteArray taskEmailData(const KRCalTask& task);

} // namespace KRCalTaskICS
