#pragma once
// The conversions the row menus offer: a task becomes an event or a project, an event becomes a
// task. Each makes the new item in the default store from what the two kinds share; whether the
// source goes is the caller's question (the menus ask after converting, or before for projects).
//
// Thread rules: main thread, default store.
#include <QString>

#include <memory>

class KRCalCalendarStore;
class KRCalEvent;
class KRCalTask;
class KRProject;

namespace ItemConversions {

// The event a task becomes, inserted into the default store (not saved). It lies in the default
// event calendar, a system event when that calendar is a system one; its times come from the
// task's due date, else its start date, else the next whole hour, with KRDefaultNewEventDuration.
std::shared_ptr<KRCalEvent> eventFromTask(const KRCalTask& task);

// The task an event becomes, with the defaults of new tasks (not saved). The event may live in a
// temporary store (system events).
std::shared_ptr<KRCalTask> taskFromEvent(const KRCalEvent& event);

// Makes the project, moves the task's subtasks into it as plain tasks, deletes the task and saves.
std::shared_ptr<KRProject> convertTaskToProject(KRCalTask& task);

// A checklist's notes: its own notes, then a "Checklist" heading and one "- [X] title" or
// "- [ ] title" line per subtask.
QString checklistText(const KRCalTask& task);

} // namespace ItemConversions
