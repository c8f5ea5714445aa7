/*
 * Keeps an alarm's rows in step with the alarm as it is saved, and puts its trigger into words for
 * display. The save hook reads which values changed and then deletes the alarm, inserts rows for
 * its new owner or moves the rows it has. It schedules nothing itself: a new or moved row waits
 * for the controller's next pass. The description functions only read the alarm and share the
 * hook's sign rule, by which a positive relative trigger counts seconds before the item and a
 * negative one seconds after it.
 */
#include "alarms/AlarmRules.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/strings/StringHelpers.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRModelStore.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"

#include <QRegularExpression>

using platform::TimeValue;

namespace kralarms {

namespace {
const QString kEvents = QStringLiteral("events");
const QString kTask = QStringLiteral("task");
const QString kNote = QStringLiteral("note");
// The singular key is the row's link to its one event; the plural one above is the alarm's link to
// all its events. Tasks and notes use the same key on both.
const QString kEvent = QStringLiteral("event");
const QString kSequence = QStringLiteral("sequence");
const QString kAbsolute = QStringLiteral("absoluteTriggerDate");
const QString kRelative = QStringLiteral("relativeTrigger");
constexpr uint32_t kShortTimeFormatter = 7;
constexpr uint32_t kMediumDateShortTimeFormatter = 5;



// A trigger value as whole seconds; none and the null marker count as 0.
qint64 wholeSeconds(const QVariant& v)
{
    if (!v.isValid() || v.isNull() || v.typeId() == QMetaType::Nullptr)
        return 0;
    // The fraction is cut toward zero, so 90.9 gives 90 and -90.9 gives -90.
    return qint64(v.toDouble());
}

// The row's item time for the alarm's owner kind.
TimeValue itemTimeOf(const KRObjectPtr& item)
{
    // A null item fails all three casts and ends at noDateTime, as does an item of another kind,
    // so callers must be ready for no date.
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(item))
        return event->occurrenceTime();
    if (auto task = std::dynamic_pointer_cast<KRCalTask>(item))
        return task->dueTime();
    if (auto note = std::dynamic_pointer_cast<KRCalNote>(item))
        return note->dateToPinOnCalendar();
    return platform::noDateTime;
}

// Both ends count as inside. An event at 10:00 with a trigger of 900 fires at 09:45; saved at
// 09:50, that firing is already past and gets no row.
bool inHorizon(TimeValue fire, TimeValue now) { return !platform::isNoDate(fire) && now <= fire && fire <= now + kSaveHookRowHorizon; }

// The item must not be null, since the log line reads its title. ownerKey names the row's link to
// the item and has to be one of the keys that rowIsRelativeOffsetToAllDayItem looks up later.
void insertRow(KRModelStore* store, KRCalAlarm& alarm, const KRObjectPtr& item, const QString& ownerKey, TimeValue fire)
{
    auto row = store->insertNewObjectOfType<KRAlarmNotification>();
    if (!row)
        return;
    row->setParentAlarm(alarm.self<KRCalAlarm>());
    row->setTimeToFire(fire);
    row->setObject(item, ownerKey);
    if (alarmLogging())
        KR_LOG_INFO(QStringLiteral("ALARM LOGGING (KRCalAlarm:calendarStoreWillSave:): created a row for %1 at %2")
                        .arg(item->stringForKey(QStringLiteral("title")), dateText(fire)));
}

// The alarm moved to another owner: rows for the new owner within the horizon.
void addRowsForOwner(KRCalAlarm& alarm, KRModelStore* store, bool useSystemAlarms)
{
    // One reading of the clock serves the whole call, so all events of the alarm are measured
    // against the same horizon.
    const TimeValue now = platform::Clock::now();
    if (auto task = alarm.objectForKey<KRCalTask>(kTask)) {
        // A completed task gets no row, and neither does a system reminder while the setting
        // leaves system items' alarms out. The return below also ends the search: an alarm with a
        // task never reaches its events or note.
        if ((!useSystemAlarms && task->isEKReminder()) || task->isCompleted())
            return;
        const TimeValue fire = alarm.triggerTimeRelativeTo(task->dueTime());
        // The check against the task's present rows stops a second row for the same alarm and time
        // when the hook runs again.
        if (inHorizon(fire, now) && !AlarmNotificationExistsInSet(task->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications")), &alarm, fire))
            insertRow(store, alarm, task, kTask, fire);
        return;
    }
    const auto events = alarm.objectsForKey<KRCalEvent>(kEvents);
    if (!events.empty()) {
        // The first event decides for the whole list whether these are system events.
        if (!useSystemAlarms && std::dynamic_pointer_cast<KRCalEventEK>(events.front()))
            return;
        for (const auto& event : events) {
            auto calendar = event->calendar();
            // The calendar is tested per event, so one muted or missing calendar skips its own
            // event and the others still get their rows.
            if (!calendar || !calendar->generateAlarmsForThisDevice()) {
                KR_LOG_AREA(KRLoggingAlarms, KRLogLevel::Info,
                            QStringLiteral("%1's calendar is set not to generate alarms, so we skipped generating an alarm").arg(event->title()));
                continue;
            }
            const TimeValue fire = alarm.triggerTimeRelativeTo(event->occurrenceTime());
            if (!inHorizon(fire, now))
                continue;
            auto exception = std::dynamic_pointer_cast<KRCalEventException>(event);
            // A deleted exception stands for an occurrence removed from its series, so it must not
            // ring.
            if (exception && exception->isDeletedException())
                continue;
            if (!AlarmNotificationExistsInSet(event->notifications(), &alarm, fire))
                insertRow(store, alarm, event, kEvent, fire);
        }
        return;
    }
    if (auto note = alarm.objectForKey<KRCalNote>(kNote)) {
        // The same rule as every other row: absolute time, else pin date minus trigger.
        const TimeValue fire = alarm.triggerTimeRelativeTo(note->dateToPinOnCalendar());
        if (inHorizon(fire, now) && !AlarmNotificationExistsInSet(note->notifications(), &alarm, fire))
            insertRow(store, alarm, note, kNote, fire);
    }
}

// The scheduled notification is withdrawn before the time changes, because the row holds on to it
// only until its firing time changes. In the other order the old notification could still appear
// at the old time.
void moveRow(KRAlarmNotification& row, TimeValue fire)
{
    row.removeScheduledNotification();
    row.setTimeToFire(fire);
    if (alarmLogging())
        KR_LOG_INFO(QStringLiteral("ALARM LOGGING (KRCalAlarm:calendarStoreWillSave:): moved a row to %1").arg(dateText(fire)));
}
} // namespace

bool alarmLogging() { return KRLogging::isEnabled(KRLoggingAlarms); }
QString dateText(TimeValue t) { return platform::toQDateTime(t).toString(Qt::ISODate); }

// The hook, as a table of what changed:
//   "events" changed and none left          -> the alarm is deleted
//   only "sequence"                         -> nothing
//   owner changed (+ a trigger change)      -> (old rows deleted,) rows for the new owner
//   trigger changed (absolute and/or relative)
//       absolute now set                    -> every row fires at it
//       absolute removed                    -> every row recomputed from its item time
//       only the relative one, by d seconds -> every row moves d seconds
void alarmWillSave(KRCalAlarm& alarm, KRModelStore* store)
{
    if (!store)
        return;
    const QVariantMap changed = alarm.changedValues();
    // An empty event list alone is not enough to delete: an alarm that moved from an event to a
    // task or note has lost its events too, but must live on.
    if (changed.contains(kEvents) && alarm.objectsForKey(kEvents).empty() && !alarm.objectForKey(kTask)
        && !alarm.objectForKey(kNote)) {
        store->deleteObject(alarm.self());
        return;
    }
    // A change of order alone leaves all firing times as they are, so it stops here before the
    // settings and rows are read.
    if (changed.size() == 1 && changed.contains(kSequence))
        return;
    const bool absoluteChanged = changed.contains(kAbsolute);
    const bool relativeChanged = changed.contains(kRelative);
    const bool ownerChanged = changed.contains(kEvents) || changed.contains(kTask) || changed.contains(kNote);
    const bool useSystemAlarms = KRDefaultKeys::sharedGroupDefaults().boolForKey(KRDefaultKeys::KREventKitUseKRAlarms);
    const auto rows = alarm.notifications();

    if (ownerChanged) {
        // With the trigger changed as well, the present rows carry times worked out from the old
        // trigger, so they go before new ones are made. With only the owner changed they stay, and
        // the duplicate check keeps events that were already linked from getting a second row.
        if (absoluteChanged || relativeChanged) {
            KR_LOG_WARN(QStringLiteral("ALARM LOGGING (KRCalAlarm:calendarStoreWillSave:): Both calendarItemChanged AND the trigger time "
                                       "changed on an alarm.  This isn't bad, but highly unusual (%1)")
                            .arg(rootCalendarItem(alarm) ? rootCalendarItem(alarm)->stringForKey(QStringLiteral("title")) : QString()));
            for (const auto& row : rows)
                store->deleteObject(row);
        }
        addRowsForOwner(alarm, store, useSystemAlarms);
        return;
    }
    if (absoluteChanged) {
        // A removed absolute trigger leaves the relative one in force: rows count from their item.
        const bool absoluteSet = !alarm.usesRelativeTrigger();
        for (const auto& row : rows) {
            if (row->isDeleted())
                continue;
            // Each row is counted from its own item, so the rows of an alarm with several events
            // get different times again once the absolute trigger is gone.
            const TimeValue fire = absoluteSet ? alarm.absoluteTriggerTime() : alarm.triggerTimeRelativeTo(itemTimeForRow(*row));
            // A row whose item yields no date keeps its old time and its notification.
            if (!platform::isNoDate(fire))
                moveRow(*row, fire);
        }
        return;
    }
    if (relativeChanged) {
        const qint64 now = wholeSeconds(alarm.valueForKey(kRelative));
        const qint64 before = wholeSeconds(alarm.committedValueForKey(kRelative));
        // Going from no value to 0, or a change below one second, moves nothing and so leaves the
        // scheduled notifications alone.
        if (now == before)
            return;
        for (const auto& row : rows)
            if (!row->isDeleted())
                moveRow(*row, row->timeToFire() + double(before - now));
    }
}

// The hook is set on the class, not on one alarm or store.
void installSaveHook() { KRCalAlarm::setSaveHook(alarmWillSave); }

// For events the answer is the root of the first one, or that event itself when it has no root.
// Null means the alarm has no owner, which callers must check.
KRObjectPtr rootCalendarItem(const KRCalAlarm& alarm)
{
    if (auto task = alarm.objectForKey(kTask))
        return task;
    if (auto note = alarm.objectForKey(kNote))
        return note;
    const auto events = alarm.objectsForKey<KRCalEvent>(kEvents);
    if (events.empty())
        return nullptr;
    auto root = events.front()->rootItem();
    return root ? KRObjectPtr(root) : KRObjectPtr(events.front());
}

// Answers for tasks and events; an alarm on a note gives false and so gets the plain wording in
// detailedDescription.
bool isRelativeOffsetToAllDayItem(const KRCalAlarm& alarm)
{
    if (!alarm.usesRelativeTrigger())
        return false;
    if (auto task = alarm.objectForKey<KRCalTask>(kTask))
        return task->isAllDay();
    const auto events = alarm.objectsForKey<KRCalEvent>(kEvents);
    return !events.empty() && events.front()->isAllDay();
}

TimeValue itemTimeForRow(const KRAlarmNotification& row) { return itemTimeOf(row.calendarItem()); }

// Asks the row's own item rather than the alarm's first event, and covers notes too. A row without
// a parent alarm gives false.
bool rowIsRelativeOffsetToAllDayItem(const KRAlarmNotification& row)
{
    auto alarm = row.parentAlarm();
    if (!alarm || !alarm->usesRelativeTrigger())
        return false;
    if (auto task = row.objectForKey<KRCalTask>(kTask))
        return task->isAllDay();
    if (auto event = row.objectForKey<KRCalEvent>(kEvent))
        return event->isAllDay();
    if (auto note = row.objectForKey(kNote))
        return note->boolForKey(QStringLiteral("isAllDay"));
    return false;
}

// Equal times are settled by object ID, so sorting gives the same order on each run and a cut-off
// at a maximum count picks the same rows.
bool rowFiresBefore(const KRAlarmNotification& a, const KRAlarmNotification& b)
{
    if (a.timeToFire() != b.timeToFire())
        return a.timeToFire() < b.timeToFire();
    return a.objectID() < b.objectID();
}

// ---- descriptions ----

QString localizedFormat(const QString& key, const QString& fallback, const QStringList& arguments)
{
    // A lookup that returns nothing or the key itself counts as untranslated.
    QString text = platform::strings::localizedString(key);
    if (text.isEmpty() || text == key)
        text = fallback;
    static const QRegularExpression placeholder(QStringLiteral("%(@|ld|d)"));
    qsizetype next = 0;
    QString out;
    qsizetype from = 0;
    // Placeholders are filled from left to right: "%ld days before at %@" with "3" and "09:00"
    // gives "3 days before at 09:00". The result is built piece by piece, so a percent sign inside
    // an argument is not taken for a placeholder. Missing arguments become empty text and surplus
    // ones are ignored.
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(from, m.capturedStart() - from);
        out += next < arguments.size() ? arguments.at(next++) : QString();
        from = m.capturedEnd();
    }
    out += text.mid(from);
    return out;
}

QString detailedDescriptionWithAlarmDictionary(const QVariantMap& alarm, qint64 dayOffset, TimeValue date)
{
    QString result;
    const QVariant absolute = alarm.value(kAbsolute);
    const bool hasAbsolute = absolute.isValid() && !absolute.isNull() && absolute.typeId() != QMetaType::Nullptr;
    // The day wording needs both a day count of 0 or more and a date. A caller passes -1 to turn
    // it off; then an absolute trigger wins over the relative one.
    if (dayOffset >= 0 && !platform::isNoDate(date)) {
        const QString time = KRDateFormatterCacheController::sharedController().formatterForType(kShortTimeFormatter)->stringFromTime(date);
        if (dayOffset == 0)
            result = localizedFormat(QStringLiteral("SameDayAtSpecificTime"), QStringLiteral("On the day at %@"), {time});
        else if (dayOffset == 1)
            result = localizedFormat(QStringLiteral("DayBeforeAtSpecificTime"), QStringLiteral("The day before at %@"), {time});
        else
            result = localizedFormat(QStringLiteral("DaysBeforeAtSpecificTime"), QStringLiteral("%ld days before at %@"),
                                     {QString::number(dayOffset), time});
    } else if (hasAbsolute) {
        // The absolute trigger may arrive as a date object or as a plain number, which is taken as
        // a TimeValue.
        const TimeValue t = absolute.typeId() == QMetaType::QDateTime ? platform::fromQDateTime(absolute.toDateTime()) : absolute.toDouble();
        result = KRDateFormatterCacheController::sharedController().formatterForType(kMediumDateShortTimeFormatter)->stringFromTime(t);
    } else {
        const qint64 seconds = wholeSeconds(alarm.value(kRelative));
        result = relativeOffsetString(double(seconds));
        // Exactly 0 gets neither word. A trigger of 900 is "before", one of -900 "after".
        if (seconds > 0)
            result += localizedFormat(QStringLiteral("before"), QStringLiteral("before"));
        else if (seconds < 0)
            result += localizedFormat(QStringLiteral("after"), QStringLiteral("after"));
    }
    KR_LOG_AREA(KRLoggingDebugOnly, KRLogLevel::Info, QStringLiteral("Alarm Description %1").arg(result));
    return result;
}

qint64 relativeDaysOffsetFromDate(const KRCalAlarm& alarm, TimeValue date)
{
    // Calendar days are compared in the default time zone, not spans of 24 hours. An item at
    // midnight with a trigger of 54000 seconds (15 hours) fires at 09:00 on the previous day,
    // although less than a full day lies between.
    return daysBetweenTimes(defaultTimeZone(), date, date - double(alarm.relativeTrigger()));
}

// 0 can mean the same day, but it is also the answer for timed items, notes and alarms without an
// owner. Callers must therefore check for an all-day item first, as detailedDescription does.
qint64 relativeDaysOffset(const KRCalAlarm& alarm)
{
    const KRObjectPtr root = rootCalendarItem(alarm);
    if (auto task = std::dynamic_pointer_cast<KRCalTask>(root))
        return task->isAllDay() ? relativeDaysOffsetFromDate(alarm, task->endTime()) : 0;
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(root))
        return event->isAllDay() ? relativeDaysOffsetFromDate(alarm, event->startTime()) : 0;
    return 0;
}

QString detailedDescription(const KRCalAlarm& alarm)
{
    QVariantMap values{{kRelative, alarm.valueForKey(kRelative)}, {kAbsolute, alarm.valueForKey(kAbsolute)}};
    // Timed items, notes and absolute triggers take this way out, with -1 and no date to switch
    // off the day wording.
    if (!isRelativeOffsetToAllDayItem(alarm))
        return detailedDescriptionWithAlarmDictionary(values, -1, platform::noDateTime);
    const KRObjectPtr root = rootCalendarItem(alarm);
    // Stays without a date if the root is neither task nor event, and the text then falls back to
    // the plain offset.
    TimeValue date = platform::noDateTime;
    if (auto task = std::dynamic_pointer_cast<KRCalTask>(root))
        date = alarm.triggerTimeRelativeTo(task->dueTime());
    else if (auto event = std::dynamic_pointer_cast<KRCalEvent>(root))
        date = alarm.triggerTimeRelativeTo(event->occurrenceTime());
    return detailedDescriptionWithAlarmDictionary(values, relativeDaysOffset(alarm), date);
}

} // namespace kralarms
