#pragma once
// Names the editors share: the section types (also the stored form of the remembered sections),
// the keys of alarm and nth-weekday entries, and the settings the editors read.
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "recurrence/KRCalRecurrenceEnd.h"
#include "common/settings/KRDefaultKeys.h"

extern const QString SubEditorSectionTypeIcon;
extern const QString SubEditorSectionTypeTags;
extern const QString SubEditorSectionTypeAttendees;
extern const QString SubEditorSectionTypeComments;
extern const QString SubEditorSectionTypeURL;
extern const QString SubEditorSectionTypeAttachments;
extern const QString SubEditorSectionTypePhotos;
extern const QString SubEditorSectionTypeProjectContext;
extern const QString SubEditorSectionTypeActionPriorityPercent;
extern const QString SubEditorSectionTypeSubtasks;

namespace EditorKeys {
// An alarm entry holds exactly one of these.
extern const QString relativeTrigger;
extern const QString absoluteTriggerDate;
// An nth-weekday entry.
extern const QString dayOfTheWeek;
extern const QString weekNumber;

extern const QString SuppressConfirmDiscardEditorChanges;
inline const QString& KRDefaultNewEventDuration = KRDefaultKeys::KRDefaultNewEventDuration;
inline const QString& KRDefaultAlarm = KRDefaultKeys::KRDefaultAlarm;
} // namespace EditorKeys

Q_DECLARE_METATYPE(KRCalRecurrenceEnd)

namespace EditorValues {
// An nth-weekday entry.
inline QVariantMap nthWeekDay(int dayOfTheWeek, int weekNumber)
{
    return {{EditorKeys::dayOfTheWeek, dayOfTheWeek}, {EditorKeys::weekNumber, weekNumber}};
}
// Nth-weekday entries are a set: equal when they hold the same entries in any order.
bool sameNthWeekDays(const QVariant& a, const QVariant& b);
// Variants equal as the ties and the pickers see them: numbers by value, sets of nth weekdays
// in any order.
bool sameValue(const QVariant& a, const QVariant& b);
inline QVariant recurrenceEndVariant(const KRCalRecurrenceEnd& end) { return QVariant::fromValue(end); }
// A number list or nothing: an invalid variant stays nothing, an empty list stays an empty list.
QVariant numberList(const QList<int>& values);
QList<int> numbersOf(const QVariant& list);
} // namespace EditorValues

// The system beep, counted so that a caller can tell it sounded.
namespace EditorBeep {
void beep();
int count();
} // namespace EditorBeep
