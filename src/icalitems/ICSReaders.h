#pragma once
// The readers that turn iCalendar events and to-dos into store items (the class operations of
// events and tasks for iCalendar input), and the product's own extension properties.
//
// Threads: the event operations work in the store they are given and insert into the store of
// the event's own context (the default store on the main thread for a file import, a block
// store inside its block for a feed refresh). The task operations use the default store and
// run on the main thread. Nothing here saves: the caller does.
//
// Logging: only UIDs, at the verbose level (descriptions and texts travel in support archives).
#include "icalendar/ICalendar.h"
#include "icalitems/ICSImportError.h"

#include <QHash>

#include <memory>

class KRCalCalendar;
class KRCalCalendarStore;
class KRCalEvent;
class KRCalEventException;
class KRCalTask;
class KRModelStore;

namespace KRCalEventICS {

// How the reader finds the local event when none is given.
enum class Lookup {
    // Search the store by UID, then by standalone exception UID.
    Find,
    // The "null marker" of feeds: masters are always new; a VEVENT with RECURRENCE-ID still joins
    // its series, searched in the given calendar only (a feed never reaches the user's own events).
    NewUnlessRecurrence,
};

// Text of the separator between UID and recurrence date in a standalone exception UID.
extern const QString kStandaloneSeparator;

// meetingUID split at "~~": the UID, and the recurrence date text when present.
QStringList meetingUIDComponents(const KRCalEvent& event);
// "UID~~yyyyMMdd" (date start) or "UID~~yyyyMMddTHHmmssZ" for a VEVENT with RECURRENCE-ID, else
// its UID.
QString standaloneExceptionUIDForICEvent(const ICEvent& ic);
// The standalone exception UIDs a stored event of the VEVENT may carry: the above, and the local
// date-time form earlier versions wrote.
QStringList standaloneExceptionUIDsToFind(const ICEvent& ic);

// The one to take of events sharing a meetingUID: a root before its exceptions (which carry the
// series' UID once read); never an occurrence row or a template. With a calendar, only its events.
std::shared_ptr<KRCalEvent> rootEventAmong(const std::vector<std::shared_ptr<KRCalEvent>>& found,
                                           const std::shared_ptr<KRCalCalendar>& calendar = {});

// The store's event for the VEVENT: by UID, then by standalone UID; a root before its rows.
// With a calendar, only that calendar's events are searched.
std::shared_ptr<KRCalEvent> findLocalEventForICEvent(const ICEvent& ic, KRModelStore* store,
                                                     const std::shared_ptr<KRCalCalendar>& calendar = {});

// Fills an event from the VEVENT; an error only without VEVENT or calendar.
ICSImportErrorOpt populateEvent(KRCalEvent& event, const ICEvent* ic, const ICCalendar* cal);
// Whether the VEVENT's recurrence is what the stored rule holds (none, or one RRULE of the
// forms it keeps exactly).
bool ruleKeptExactly(const ICEvent& ic);
// A series' EXDATEs as deleted exceptions, its RDATEs as exceptions with the series' values.
// Returns the exceptions it made or changed, so a caller that prunes stale exceptions keeps them.
std::vector<std::shared_ptr<KRCalEventException>> readExceptionAndExtraDates(KRCalCalendarStore& store, const std::shared_ptr<KRCalEvent>& series, const ICEvent& ic);

// Applies a REPLY to the local event: only the answering attendee's status changes.
bool handleReplyInICEvent(const ICEvent& ic, const ICCalendar& cal, const std::shared_ptr<KRCalEvent>& localEvent,
                          ICSImportErrorOpt* error);

// Makes or updates the event of a VEVENT. localEvent given: that event is updated (or its
// series' exception); otherwise `lookup` says how to find it. localCalendar: where new events go
// (the store's default event calendar when null). Returns the event made or changed; -3 returns
// the local event unchanged; 99 returns the deleted exception.
std::shared_ptr<KRCalEvent> eventFromICEvent(const ICEventPtr& ic, const ICCalendar& cal, const std::shared_ptr<KRCalEvent>& localEvent,
                                             Lookup lookup, const std::shared_ptr<KRCalCalendar>& localCalendar, KRModelStore* store,
                                             ICSImportErrorOpt* error);

// The first VEVENT of a file, in the default store; null and an error for an unreadable file.
std::shared_ptr<KRCalEvent> eventFromICSFile(const QString& path, ICSImportErrorOpt* error);

} // namespace KRCalEventICS

namespace KRCalTaskICS {

// VTODO UID -> task read from it, shared by the VTODOs of one file.
using TaskTable = QHash<QString, std::shared_ptr<KRCalTask>>;

ICSImportErrorOpt populateTask(KRCalTask& task, const ICToDo* ic, const ICCalendar* cal, TaskTable* table);
// A new task in the default store's default task calendar, filled from the VTODO (it stays
// inserted when filling reports an error).
std::shared_ptr<KRCalTask> taskFromICToDo(const ICToDoPtr& ic, const ICCalendar& cal, TaskTable* table, ICSImportErrorOpt* error);

} // namespace KRCalTaskICS

namespace icsproperties {

// Names of the product's own properties.
extern const QString kEventTags;
extern const QString kEventIcon;
extern const QString kEventSensitivity;
extern const QString kEventStatus;
extern const QString kAllDayEvent;
extern const QString kBusyStatus;
extern const QString kIntendedStatus;
extern const QString kApptSequence;
extern const QString kTaskCreationZone;
extern const QString kTaskType;
extern const QString kTaskRecurrenceType;
extern const QString kTaskAction;
extern const QString kTaskFlagged;
extern const QString kTaskSensitivity;
extern const QString kTaskFCPriority;
extern const QString kTaskContext;
extern const QString kTaskProject;
extern const QString kTaskStartDate;
extern const QString kTaskTags;
extern const QString kTaskIcon;
extern const QString kTaskParent;
extern const QString kTaskSequence;
extern const QString kTaskLocation;
extern const QString kAlarmAction;
extern const QString kAlarmSound;
extern const QString kAlarmEmail;
extern const QString kAlarmSequence;
// The product's own PRODID: its files write relative event alarms as if RELATED=START.
extern const QString kOwnProductPrefix;

// The leading integer of a text (0 when it has no digits).
qint64 leadingInteger(const QString& text);
// Tag titles of a tag property: split on "," (titles hold no commas), trimmed, empties dropped.
QStringList tagTitles(const QString& value);
// Busy status 0..3 as "BUSY", "FREE", "TENTATIVE", "OOF"; empty for others.
QString busyText(int busyStatus);

} // namespace icsproperties
