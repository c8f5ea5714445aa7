#pragma once
// The rules of stored alarms and their firing rows that the data model leaves to this
// subsystem: the save hook that moves, adds and deletes rows when an alarm changes, the one-line
// description of when an alarm fires, and the row's item and time look-ups the scheduler uses.
//
// Thread rules: every function works on objects of one context and runs on that context's
// thread (the main thread for the default store, the store's queue for block stores).
#include "model/KRCalAlarm.h"

#include <QString>
#include <QVariant>

class KRModelStore;

namespace kralarms {

// Rows are made this far ahead by the save hook; the periodic supply fills in the rest.
inline constexpr double kSaveHookRowHorizon = 2592000.0; // 30 days

// The alarm log area (detail lines only while it is on) and the dates in its lines.
bool alarmLogging();
QString dateText(platform::TimeValue t);

// The save hook of a changed (not newly inserted) alarm; see the table in AlarmRules.cpp.
void alarmWillSave(KRCalAlarm& alarm, KRModelStore* store);
// Installs alarmWillSave as the model's hook.
void installSaveHook();

// The task, else the note, else the root item of any one of the events; null for none.
KRObjectPtr rootCalendarItem(const KRCalAlarm& alarm);
// NO for an absolute alarm; else whether the task (else an event) is all-day; NO for notes.
bool isRelativeOffsetToAllDayItem(const KRCalAlarm& alarm);
// The time a row's alarm counts from: the event's occurrence time, the task's due time, the
// note's pin date; noDateTime for no item.
platform::TimeValue itemTimeForRow(const KRAlarmNotification& row);
// The row's parent is relative and its item all-day (the task first, then the event, the note).
bool rowIsRelativeOffsetToAllDayItem(const KRAlarmNotification& row);
// Strict weak order of rows: by exact firing time, then by object identity.
bool rowFiresBefore(const KRAlarmNotification& a, const KRAlarmNotification& b);

// Descriptions. The day offset is how many calendar days before the item's day the alarm's day
// lies (negative: none to show); `date` is the item time used for the time of day, noDateTime for
// none. "relativeTrigger" and "absoluteTriggerDate" are read from the dictionary.
QString detailedDescriptionWithAlarmDictionary(const QVariantMap& alarm, qint64 relativeDaysOffset, platform::TimeValue date);
qint64 relativeDaysOffsetFromDate(const KRCalAlarm& alarm, platform::TimeValue date);
qint64 relativeDaysOffset(const KRCalAlarm& alarm);
QString detailedDescription(const KRCalAlarm& alarm);

// A text of the "CorvaneCommon" table with its placeholders ("%@", "%ld") filled in order; the
// fallback wording when the table has none for the key.
QString localizedFormat(const QString& key, const QString& fallback, const QStringList& arguments = {});

} // namespace kralarms
