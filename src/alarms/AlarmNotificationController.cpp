/*
 * Keeps the notification centre's schedule in step with the alarm rows in the store. Maintenance
 * makes rows for coming firings and deletes old ones; a change to the rows starts a short timer,
 * and the pass that follows turns unscheduled rows into notifications, earliest first, and marks
 * them as scheduled. Store work runs in blocks given to the calendar store, and what belongs to
 * the main thread is posted back there. A snooze adds a new row, which takes the same path, and a
 * reset empties the centre and rebuilds the rows.
 */
#include "alarms/AlarmNotificationController.h"
#include "platform/StaticInit.h"

#include "alarms/AlarmRules.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/GoneRows.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "objectstore/predicate/Predicate.h"
#include "platform/dispatch/HandOver.h"
#include "platform/time/Clock.h"
#include "platform/time/WallClockTimer.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>

#include <unicode/unistr.h>

using platform::TimeValue;
using platform::UserNotification;
using Limits = kralarms::AlarmLimits;

namespace kralarms {

namespace {
// The first two keys name the entries of the map that scheduleRow stores in a row; the remover in
// installModelHooks reads the identifier back from it. The third goes into the notification's
// userInfo.
const QString kIdentifierKey = QStringLiteral("identifier");
const QString kDeliveryKey = QStringLiteral("deliveryDate");
const QString kCorvaneIDKey = QStringLiteral("corvaneID");
constexpr uint32_t kShortDate = 3;
constexpr uint32_t kShortDateShortTime = 6;
constexpr uint32_t kShortTime = 7;

KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }
bool setting(const QString& key) { return settings().boolForKey(key); }

// Work posted to the main thread from the store's queue.
char g_onMainHandOver;

// The call is queued even when made on the main thread, so fn never runs before onMain returns.
// Without an application object there is no main loop to post to, and fn is dropped.
void onMain(std::function<void()> fn)
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, platform::dispatch::handedOver<&g_onMainHandOver>(std::move(fn)), Qt::QueuedConnection);
}

QString displayZoneId()
{
    icu::UnicodeString id;
    defaultTimeZone().getID(id);
    // The length is passed along because ICU's buffer need not end in a null character.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(id.getBuffer()), id.length());
}

// Narrows a request and keeps the condition it already has; a request without one just gets the
// new condition.
void andPredicate(const KRFetchRequestPtr& request, const QString& format, const QVariantList& args = {})
{
    auto extra = objectstore::Predicate::fromFormat(format, args);
    request->setPredicate(request->predicate() ? objectstore::Predicate::andPredicate({request->predicate(), extra}) : extra);
}

// The rows a pass may deliver: unscheduled, in the window, of a kind that is switched on, of an
// alarm that shows on screen, not of a completed task. Filtering here (not after the fetch)
// keeps rows that are never delivered from using up the free places.
KRFetchRequestPtr deliverableRowsRequest(KRCalCalendarStore* store)
{
    auto request = store->alarmNotificationFetchRequestWithAlarmsNeedingToBeSyncedWithMaxAvailable(0);
    if (!request)
        return nullptr;
    // The cut to the free places is made in runPass, after the rows have been sorted; a limit here
    // could leave out earlier firings.
    request->setFetchLimit(0);
    QStringList kinds;
    if (setting(KRDefaultKeys::KRNotificationsEvents))
        kinds << QStringLiteral("event != nil");
    if (setting(KRDefaultKeys::KRNotificationsTasks))
        kinds << QStringLiteral("(task != nil AND task.completedDate == nil)");
    if (setting(KRDefaultKeys::KRNotificationsNotes))
        kinds << QStringLiteral("note != nil");
    // With each kind switched off the bracket below would be empty, so there is no request at all,
    // which runPass takes as no rows.
    if (kinds.isEmpty())
        return nullptr;
    // The kinds get brackets of their own so that the alarm conditions hold for each of them. With
    // events and notes switched on, the end reads "AND (event != nil OR note != nil)". An alarm
    // without an action counts as one that shows on screen.
    andPredicate(request, QStringLiteral("parentAlarm != nil AND (parentAlarm.action == nil OR parentAlarm.action IN {0, 3, 6}) AND (")
                              + kinds.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
    return request;
}

// What the fetch can't say: templates and calendars that make no alarms on this device.
bool deliverable(const KRAlarmNotification& row)
{
    auto alarm = row.parentAlarm();
    const KRObjectPtr root = alarm ? rootCalendarItem(*alarm) : nullptr;
    if (std::dynamic_pointer_cast<KRCalEventTemplate>(root) || std::dynamic_pointer_cast<KRCalTaskTemplate>(root))
        return false;
    // An event without a calendar is refused like one whose calendar makes no alarms here. Rows of
    // tasks and notes have no such switch and pass.
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(row.calendarItem())) {
        auto calendar = event->calendar();
        return calendar && calendar->generateAlarmsForThisDevice();
    }
    return true;
}
} // namespace

// Each choice pairs the number used in the action's identifier with the length in seconds. The
// number has no fixed unit: 120 stands for 7200 seconds, but 86400 for 86400 seconds, so lengths
// must be taken from the second value.
const QList<SnoozeChoice>& snoozeChoices()
{
    static const QList<SnoozeChoice> choices{{1, 60},       {5, 300},       {15, 900},           {30, 1800},
                                             {60, 3600},    {120, 7200},    {86400, 86400},      {172800, 172800}};
    return choices;
}

// Looks the action up in the list rather than parsing its number: "Snooze15" gives 900 / 60 = 15,
// and "Snooze86400" gives 1440. An action that isn't in the list gives 0, which snoozeAlarm
// ignores.
qint64 snoozeMinutesForAction(const QString& action)
{
    if (!action.startsWith(kSnoozeActionPrefix))
        return 0;
    for (const auto& choice : snoozeChoices())
        if (action == kSnoozeActionPrefix + QString::number(choice.number))
            return choice.seconds / 60;
    return 0;
}

// ---- set-up ----

AlarmNotificationController::AlarmNotificationController(platform::UserNotificationCenter& center, QObject* parent)
    : QObject(parent), m_center(center)
{
    m_enabled = computeEnabled();
    m_passTimer.setSingleShot(true);
    m_passTimer.setInterval(int(Limits::kPassDelay * 1000));
    connect(&m_passTimer, &QTimer::timeout, this, [this] { passTimerFired(); });
    auto& notifications = platform::NotificationCenter::defaultCenter();
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    m_storeObserver = platform::ObserverToken(
        notifications,
        notifications.addObserver(KRCalendarStoreChangedNotification, store, [this](const platform::Notification& n) { storeChanged(n); }));
    m_refreshObserver = platform::ObserverToken(
        notifications,
        notifications.addObserver(DatabaseRefreshedNotification, nullptr, [this](const platform::Notification& n) { databaseRefreshed(n); }));
    // Runs once the observers are in place and before a possible reset. When each kind is switched
    // off, resetAlarms skips the rebuild and just empties the centre.
    recoverFromDamagedSchedule();
    if (!m_enabled)
        resetAlarms();
}

// Passes under way hold their own reference to this flag. A passFinished still waiting in the main
// thread's queue finds it false and leaves the deleted controller alone.
AlarmNotificationController::~AlarmNotificationController() { *m_alive = false; }

bool AlarmNotificationController::computeEnabled()
{
    return setting(KRDefaultKeys::KRNotificationsEvents) || setting(KRDefaultKeys::KRNotificationsTasks)
           || setting(KRDefaultKeys::KRNotificationsNotes);
}

// A lost schedule: rows that think they are scheduled are scheduled again by the next pass.
void AlarmNotificationController::recoverFromDamagedSchedule()
{
    if (!m_center.scheduleWasDamaged())
        return;
    KR_LOG_WARN(QStringLiteral("LOCAL ALARMS: the notification schedule was damaged; scheduling the alarm rows again"));
    KRCalCalendarStore::defaultCalendarStore()->performBlock([](KRCalCalendarStore* s) {
        s->setName(QStringLiteral("Alarm Schedule Recovery Store"));
        s->setTracksChangesForSync(false);
        const TimeValue now = platform::Clock::now();
        // noDateTime stands for "no date", so the range ends one below it to take in real times
        // alone. Rows from before the pass window keep their mark.
        auto request = s->alarmNotificationFetchRequestWithAlarmsBetween(now - Limits::kPassWindow, platform::noDateTime - 1);
        andPredicate(request, QStringLiteral("localNotification != nil"));
        for (const auto& row : s->objectsForFetchRequest<KRAlarmNotification>(*request))
            row->setLocalNotification(QVariant());
        s->saveChanges();
    });
}

// ---- reacting to changes ----

void AlarmNotificationController::storeChanged(const platform::Notification& n)
{
    if (!m_enabled)
        return;
    // A change that carries the ReloadAllOfType key always leads to a pass; others matter only if
    // they touched alarm rows, as a pass reads what it schedules from those.
    if (!n.userInfo.contains(ReloadAllOfType)) {
        const QStringList rows{QStringLiteral("KRAlarmNotification")};
        if (KRCalCalendarStore::ObjectTypesModifiedInNotification(n, &rows).isEmpty())
            return;
    }
    schedulePass();
}

// Unlike storeChanged, which asks whether the key is there, this looks at its value: a refresh
// marked true leaves the schedule alone, and one that is not rebuilds it.
void AlarmNotificationController::databaseRefreshed(const platform::Notification& n)
{
    if (n.userInfo.value(ReloadAllOfType).toBool())
        return;
    resetAlarms();
}

// Starting a running timer sets it back, so a burst of changes leads to one pass, kPassDelay after
// the last of them.
void AlarmNotificationController::schedulePass() { m_passTimer.start(); }

void AlarmNotificationController::passTimerFired()
{
    // runPass asks again, because the store may close between this check and the moment the block
    // runs.
    if (!KRCalCalendarStore::persistentStoreIsOpen())
        return;
    // The block works on these copies, so the counter and the flag live on if the controller goes
    // first. The centre is held by plain pointer and must outlive a pass under way. The controller
    // itself is touched on the main thread alone, after the flag has been read.
    auto passes = m_passes;
    auto alive = m_alive;
    platform::UserNotificationCenter* center = &m_center;
    KRCalCalendarStore::defaultCalendarStore()->performBlock([passes, alive, center, this](KRCalCalendarStore* s) {
        runPass(s, *center);
        // Counts passes that ended early as well, and passFinished follows for those too; neither
        // says that something was scheduled.
        ++*passes;
        onMain([alive, this] {
            if (*alive)
                emit passFinished();
        });
    });
}

// ---- the pass ----

namespace {
const QString kLogArea = QStringLiteral("LOCAL ALARMS");

// One row of a pass; whether the centre took it.
bool scheduleRow(KRAlarmNotification& row, platform::UserNotificationCenter& center, TimeValue now)
{
    // Each return of false leaves the row unmarked, so a later pass may try it again, and it uses
    // up no place in the schedule.
    if (!deliverable(row))
        return false;
    UserNotification n = AlarmNotificationController::notificationForRow(row);
    // The body is empty when the alarm has no item or the item has no date to show.
    if (n.informativeText.isEmpty())
        return false;
    if (row.timeToFire() < now - Limits::kDueNow)
        KR_LOG_WARN(QStringLiteral("LOCAL ALARMS: alarm for %1 at %2 is late; showing it now").arg(n.title, dateText(row.timeToFire())));
    if (!center.scheduleNotification(n))
        return false;
    // Written after the centre has accepted the notification, as this mark is what keeps later
    // passes from scheduling the row twice. It also holds the identifier needed to withdraw the
    // notification.
    row.setLocalNotification(QVariantMap{{kIdentifierKey, n.identifier}, {kDeliveryKey, n.deliveryTime}});
    return true;
}
} // namespace

void AlarmNotificationController::runPass(KRCalCalendarStore* s, platform::UserNotificationCenter& center)
{
    // Phase 1: is there room, and what may be shown.
    if (!KRCalCalendarStore::persistentStoreIsOpen()) {
        KR_LOG_WARN(QStringLiteral("LOCAL ALARMS: Persistent Store closed before we could process notification for onCreateLocalTimer.  Bailing out."));
        return;
    }
    s->setName(QStringLiteral("Alarm Notification Creation Store"));
    s->setTracksChangesForSync(false);
    const int scheduled = center.scheduledNotificationCount();
    const int free = Limits::kMaxScheduled - scheduled;
    if (free <= 0) {
        KR_LOG_WARN(QStringLiteral("WARNING: LocalAlarmController hit max alarms - cannot schedule any more local alarms"));
        return;
    }
    auto request = deliverableRowsRequest(s);
    auto rows = request ? s->objectsForFetchRequest<KRAlarmNotification>(*request) : std::vector<std::shared_ptr<KRAlarmNotification>>{};
    // Places may run out, so the order decides which rows get one: the earliest firings go first.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return rowFiresBefore(*a, *b); });
    if (rows.empty()) {
        KR_LOG_AREA(KRLoggingAlarms, KRLogLevel::Info,
                    QStringLiteral("LOCAL ALARMS: didn't find any future alarm notifications to schedule.  Ending now."));
        return;
    }

    // Phase 2: hand them to the centre, earliest first. Rows due now (or missed while the helper
    // was not running) are shown at once rather than dropped.
    const TimeValue now = platform::Clock::now();
    // Starts from what the centre already holds and grows with accepted rows. If the limit were 10
    // and 8 were scheduled, the loop would go on until two rows had been taken, passing over
    // refused ones.
    int count = scheduled;
    for (const auto& row : rows) {
        if (count >= Limits::kMaxScheduled) {
            KR_LOG_AREA(KRLoggingAlarms, KRLogLevel::Info,
                        QStringLiteral("LOCAL ALARMS: We've hit the maximum alarms allowed by iOS - not setting alarm for %1").arg(dateText(row->timeToFire())));
            break;
        }
        // Another writer may have deleted the row since the fetch, and reading it then throws;
        // such a row is left out and the pass goes on with the next.
        if (krmodel::leftOutIfGone(kLogArea, *row, [&] { return scheduleRow(*row, center, now); }))
            ++count;
    }

    // Phase 3: record what was scheduled.
    s->saveChanges();
    if (alarmLogging()) {
        const auto list = center.scheduledNotifications();
        KR_LOG_INFO(list.isEmpty() ? QStringLiteral("LOCAL ALARMS: Scheduled Local Notifications: None")
                                   : QStringLiteral("LOCAL ALARMS: Scheduled Local Notifications"));
        for (const auto& n : list)
            KR_LOG_INFO(QStringLiteral("\tLocal Notification To Fire At %1: %2 <%3>").arg(dateText(n.deliveryTime), n.informativeText, n.soundName));
    }
}

// ---- content ----

QString AlarmNotificationController::identifierForRow(const KRAlarmNotification& row)
{
    // Built from the row's own ID, so the same row gets the same identifier in each pass. A row
    // without an ID gives an empty string.
    auto id = CorvaneID::CorvaneIDFromObject(const_cast<KRAlarmNotification&>(row).self());
    return id ? kAlarmIdentifierPrefix + id->stringValue() : QString();
}

QString AlarmNotificationController::alarmSoundForAlarm(const KRAlarmNotification& row)
{
    auto alarm = row.parentAlarm();
    const KRObjectPtr item = alarm ? rootCalendarItem(*alarm) : nullptr;
    if (!item)
        return {};
    // Tasks have a sound setting of their own; events and notes share the general one. The item is
    // the one the alarm belongs to, and without it no sound is named.
    if (std::dynamic_pointer_cast<KRCalTask>(item))
        return settings().stringForKey(KRDefaultKeys::KRAlarmNotificationNotificationSoundTaskDefault);
    return settings().stringForKey(KRDefaultKeys::KRAlarmNotificationNotificationSoundDefault);
}

// Picks the time that stands for the item and formats it as briefly as it can. An empty result
// makes scheduleRow drop the row. A task without a due time shows its start as a bare date, and a
// note's pinned date is shown with its time unless it has none.
QString AlarmNotificationController::bodyForAlarm(const KRAlarmNotification& row)
{
    auto alarm = row.parentAlarm();
    const KRObjectPtr root = alarm ? rootCalendarItem(*alarm) : nullptr;
    if (!root)
        return {};
    TimeValue t = platform::noDateTime;
    bool dateOnly = false;
    if (auto task = std::dynamic_pointer_cast<KRCalTask>(root)) {
        if (!platform::isNoDate(task->dueTime())) {
            t = task->dueTime();
            dateOnly = !task->dueDateIncludesTime();
        } else {
            t = task->startTime();
            dateOnly = true;
        }
    } else if (auto note = std::dynamic_pointer_cast<KRCalNote>(root)) {
        t = note->dateToPinOnCalendar();
    } else if (auto rootEvent = std::dynamic_pointer_cast<KRCalEvent>(root)) {
        // The occurrence this row fires for, not its firing time plus the trigger: a snoozed row
        // fires later but still belongs to the same start.
        auto event = row.objectForKey<KRCalEvent>(QStringLiteral("event"));
        // A row without an event of its own falls back to the event the alarm belongs to.
        if (!event)
            event = rootEvent;
        t = event->occurrenceTime();
        dateOnly = event->isAllDay();
    }
    if (platform::isNoDate(t))
        return {};
    auto& formatters = KRDateFormatterCacheController::sharedController();
    if (dateOnly)
        return formatters.formatterForType(kShortDate)->stringFromTime(t);
    // Today is judged when the text is made. Something at 15:00 on that day shows the time alone,
    // while 15:00 on another day shows date and time; items with a date alone have returned above.
    if (isSameDayInDefaultTimeZone(t, platform::Clock::now()))
        return formatters.formatterForType(kShortTime)->stringFromTime(t);
    return formatters.formatterForType(kShortDateShortTime)->stringFromTime(t);
}

UserNotification AlarmNotificationController::notificationForRow(const KRAlarmNotification& row)
{
    UserNotification n;
    n.identifier = identifierForRow(row);
    n.deliveryTime = row.timeToFire();
    // Rows set relative to an all-day item carry the display time zone's name along with their
    // delivery time; for others the field stays as it was.
    if (rowIsRelativeOffsetToAllDayItem(row))
        n.deliveryTimeZone = displayZoneId();
    n.soundName = alarmSoundForAlarm(row);
    // Title, subtitle and body come from the item the alarm hangs on, while the repeat setting and
    // the Complete button go by the row's own item.
    auto alarm = row.parentAlarm();
    const KRObjectPtr root = alarm ? rootCalendarItem(*alarm) : nullptr;
    auto item = std::dynamic_pointer_cast<KRCoreCalCalendarItemProtocol>(root);
    if (item)
        n.title = item->titleAndIconString();
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(root))
        n.subtitle = event->locationAbbreviation();
    else if (auto task = std::dynamic_pointer_cast<KRCalTask>(root))
        n.subtitle = task->locationAbbreviation();
    n.informativeText = bodyForAlarm(row);
    const KRObjectPtr owner = row.calendarItem();
    const bool isTask = std::dynamic_pointer_cast<KRCalTask>(owner) != nullptr;
    if (std::dynamic_pointer_cast<KRCalEvent>(owner))
        n.repeatsEveryMinute = setting(KRDefaultKeys::KRAlarmNotificationNotificationRepeat);
    else if (std::dynamic_pointer_cast<KRCalNote>(owner))
        n.repeatsEveryMinute = setting(KRDefaultKeys::KRAlarmNotificationNotificationTaskRepeat);
    n.actionButtonTitle = localizedFormat(QStringLiteral("Snooze"), QStringLiteral("Snooze"));
    // Complete first: it stays a button where the snooze lengths go behind "Snooze…".
    if (isTask)
        n.additionalActions.append({kCompleteAction, localizedFormat(kCompleteAction, kCompleteAction)});
    // The identifier is what comes back when the user picks a length, and snoozeMinutesForAction
    // must find it again, so both sides have to build it from the prefix and choice.number. The
    // visible title uses the seconds instead.
    for (const auto& choice : snoozeChoices())
        n.additionalActions.append({kSnoozeActionPrefix + QString::number(choice.number),
                                    localizedFormat(QStringLiteral("Snooze for %@"), QStringLiteral("Snooze for %@"),
                                                    {durationString(double(choice.seconds))})});
    n.moreActionsTitle = localizedFormat(QStringLiteral("Snooze…"), QStringLiteral("Snooze…"));
    // Cuts the prefix off again, so userInfo holds the bare ID: "Alarm-X" becomes "X".
    n.userInfo.insert(kCorvaneIDKey, n.identifier.mid(kAlarmIdentifierPrefix.size()));
    return n;
}

// ---- row supply and maintenance ----

namespace {
// A firing of an item's alarm that has no row yet.
struct MissingRow {
    std::shared_ptr<KRCalAlarm> alarm;
    TimeValue fire = platform::noDateTime;
    // The name of the row's relation to its item: "event", "task" or "note".
    QString ownerKey;
};

// The firings in (now, end] of one item's alarms that have no row. Only reads: it throws for an
// item (or its calendar, alarms, rows) whose row another writer deleted.
std::vector<MissingRow> missingRowsOf(const objectstore::ObjectPtr& item, TimeValue now, TimeValue end)
{
    if (item->isDeleted())
        return {};
    TimeValue itemTime = platform::noDateTime;
    QString ownerKey;
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(item)) {
        auto calendar = event->calendar();
        // The same test as in deliverable, made here so that no rows are created which a pass
        // would refuse.
        if (!calendar || !calendar->generateAlarmsForThisDevice()) {
            KR_LOG_AREA(KRLoggingAlarms, KRLogLevel::Info,
                        QStringLiteral("%1's calendar is set not to generate alarms, so we skipped generating an alarm").arg(event->title()));
            return {};
        }
        auto exception = std::dynamic_pointer_cast<KRCalEventException>(event);
        // An exception can stand for an occurrence that was removed from its series; that one must
        // not ring.
        if (exception && exception->isDeletedException())
            return {};
        itemTime = event->occurrenceTime();
        ownerKey = QStringLiteral("event");
    } else if (auto task = std::dynamic_pointer_cast<KRCalTask>(item)) {
        if (task->isCompleted())
            return {};
        itemTime = task->dueTime();
        ownerKey = QStringLiteral("task");
    } else if (auto note = std::dynamic_pointer_cast<KRCalNote>(item)) {
        itemTime = note->dateToPinOnCalendar();
        ownerKey = QStringLiteral("note");
    } else {
        KR_LOG_WARN(QStringLiteral("WARNING: hit unknown kind of calendar item when testing for local alarms: %1").arg(item->entityName()));
        return {};
    }
    const auto rows = item->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications"));
    std::vector<MissingRow> missing;
    for (const auto& alarm : item->objectsForKey<KRCalAlarm>(QStringLiteral("alarms"))) {
        const TimeValue fire = alarm->triggerTimeRelativeTo(itemTime);
        // The window leaves out its start and takes in its end: with now = 1000 and end = 5000,
        // firings at 1001 and 5000 count, those at 1000 and 5001 don't. The check against the
        // existing rows lets the supply run again and again without making duplicates.
        if (platform::isNoDate(fire) || fire <= now || fire > end || AlarmNotificationExistsInSet(rows, alarm.get(), fire))
            continue;
        missing.push_back({alarm, fire, ownerKey});
    }
    return missing;
}
} // namespace

void AlarmNotificationController::createUpcomingAlarms(KRCalCalendarStore* s)
{
    // Phase 1: the items whose alarms may fire from now to the end of the day 56 days ahead.
    const TimeValue now = platform::Clock::now();
    const TimeValue end = endOfDayForTime(defaultTimeZone(), now + Limits::kSupplyAhead);
    const bool useSystemAlarms = setting(KRDefaultKeys::KREventKitUseKRAlarms);
    objectstore::ObjectList items;
    {
        // This request sets no time range for events; missingRowsOf applies the window to the
        // firing times. Tasks and notes are already narrowed by date in their requests.
        auto events = s->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"), true);
        andPredicate(events, QStringLiteral("alarms.@count > 0"));
        // missingRowsOf reads the rows of each item, so they are loaded along with the items
        // instead of one item at a time.
        events->setRelationshipKeyPathsForPrefetching({QStringLiteral("notifications")});
        for (const auto& o : s->objectsForFetchRequest(events)) {
            // typeid compares the exact class, so a subclass that is not named here stays out,
            // where a dynamic cast would let it in. A new kind of event that should ring has to be
            // added to this list.
            const bool plain = typeid(*o) == typeid(KRCalEvent) || typeid(*o) == typeid(KRCalEventOccurrence)
                               || typeid(*o) == typeid(KRCalEventException);
            if (plain || (useSystemAlarms && typeid(*o) == typeid(KRCalEventEK)))
                items.push_back(o);
        }
    }
    if (auto tasks = s->taskFetchRequestWithTasksDueBetween(now, end, false, nullptr)) {
        if (!useSystemAlarms)
            andPredicate(tasks, QStringLiteral("isEKReminder == NO AND alarms.@count > 0"));
        tasks->setRelationshipKeyPathsForPrefetching({QStringLiteral("notifications")});
        for (const auto& o : s->objectsForFetchRequest(tasks))
            items.push_back(o);
    }
    // Notes are looked up only while their alarms are switched on. Events and tasks get rows
    // regardless of their switches, which deliverableRowsRequest applies later.
    if (setting(KRDefaultKeys::KRNotificationsNotes)) {
        if (auto notes = s->noteFetchRequestWithNotesPinnedOnDateBetween(now, end)) {
            andPredicate(notes, QStringLiteral("isDateToPinForTask == YES"));
            for (const auto& o : s->objectsForFetchRequest(notes))
                items.push_back(o);
        }
    }

    // Phase 2: a row for every firing in (now, end] that has none. An item another writer deleted
    // since the fetch is left out (its reads throw before any row of it is made).
    for (const auto& item : items) {
        const std::vector<MissingRow> missing = krmodel::leftOutIfGone(kLogArea, *item, [&] { return missingRowsOf(item, now, end); });
        for (const MissingRow& m : missing) {
            auto row = s->insertNewObjectOfType<KRAlarmNotification>();
            if (!row)
                continue;
            // The alarm and the time identify the firing, and the owner relation ties it to this
            // very item, which for an event may be one occurrence. The row has no schedule mark
            // yet, so a pass can pick it up.
            row->setParentAlarm(m.alarm);
            row->setTimeToFire(m.fire);
            row->setObject(item, m.ownerKey);
        }
    }
    // Settings are written on the main thread. The stamp is the time at which the supply began,
    // and startupCheck reads it to place the next periodic run.
    onMain([now] { settings().setObject(platform::toQDateTime(now), KRDefaultKeys::KRLastPushAlarmCheck); });
}

// The order matters: future rows are deleted before new ones are made, as the other way round
// would delete the fresh rows too. createUpcomingAlarms doesn't save, so the one save at the end
// stores deletions and new rows together.
void AlarmNotificationController::maintain(KRCalCalendarStore* s, bool killFuture, bool purgeOld, bool recreateUpcoming)
{
    s->setName(QStringLiteral("alarmMajorWork"));
    s->setTracksChangesForSync(false);
    const TimeValue now = platform::Clock::now();
    if (killFuture)
        for (const auto& row : s->objectsForFetchRequest(s->alarmNotificationFetchRequestWithAlarmsBetween(now, platform::noDateTime - 1)))
            s->deleteObject(row);
    // The negated noDateTime serves as a lower bound before any real date, so the range takes in
    // whatever is older than kPurgeAfter.
    if (purgeOld)
        for (const auto& row : s->objectsForFetchRequest(s->alarmNotificationFetchRequestWithAlarmsBetween(-platform::noDateTime, now - Limits::kPurgeAfter)))
            s->deleteObject(row);
    if (recreateUpcoming)
        createUpcomingAlarms(s);
    s->saveChanges();
}

void AlarmNotificationController::killAllFuture(bool killFuture, bool purgeOld, bool recreateUpcoming)
{
    auto count = m_maintenance;
    // The counter is captured as a shared copy and goes up after maintain has saved, so it tells
    // when the work is done, not when it was asked for.
    KRCalCalendarStore::defaultCalendarStore()->performBlock([=](KRCalCalendarStore* s) {
        maintain(s, killFuture, purgeOld, recreateUpcoming);
        ++*count;
    });
}

// ---- periodic job, reset ----

void AlarmNotificationController::startupCheck()
{
    // Later calls do nothing until resetAlarms clears the flag. The controller's state is read
    // when the delayed timer fires, since alarms may have been switched off in between.
    if (m_startupChecked)
        return;
    m_startupChecked = true;
    QTimer::singleShot(int(Limits::kStartupPassDelay * 1000), this, [this] {
        if (m_enabled)
            schedulePass();
    });
    const QDateTime last = settings().dateForKey(KRDefaultKeys::KRLastPushAlarmCheck);
    const TimeValue now = platform::Clock::now();
    // The next run is due one interval after the last, but never at once. With an interval of 24
    // hours, a run 10 hours ago puts the next 14 hours ahead; one 30 hours ago is overdue, and the
    // next comes 24 hours from now.
    TimeValue first = last.isValid() ? platform::fromQDateTime(last) + Limits::kSupplyInterval : now;
    if (first <= now)
        first = now + Limits::kSupplyInterval;
    armPeriodicJob(first);
}

void AlarmNotificationController::armPeriodicJob(TimeValue at)
{
    if (!m_periodic)
        m_periodic = new platform::WallClockTimer(this);
    // Each firing arms the next one, counted from the moment it ran. The stamp is written even
    // when periodicRun merely waits for a sync to end.
    m_periodic->start(at, [this] {
        periodicRun();
        settings().setObject(platform::currentDateTimeUtc(), KRDefaultKeys::KRLastPushAlarmCheck);
        armPeriodicJob(platform::Clock::now() + Limits::kSupplyInterval);
    });
}

void AlarmNotificationController::periodicRun()
{
    // Without a callback to ask, no sync is assumed. The periodic job keeps future rows, purges
    // old ones and fills in missing ones.
    if (!m_isSynching || !m_isSynching()) {
        killAllFuture(false, true, true);
        return;
    }
    // One waiting observer, however many periods the sync outlasts.
    if (m_syncEnded.isActive())
        return;
    auto& center = platform::NotificationCenter::defaultCenter();
    m_syncEnded = platform::ObserverToken(center, center.addObserver(KRSyncStatusEndedNotification, nullptr, [this](const platform::Notification&) {
        // Queued so that the token is released after the handler has returned, not from inside it,
        // and the work runs on the controller's thread. isActive turns false then, and a later
        // period can wait again.
        QMetaObject::invokeMethod(this, [this] {
            m_syncEnded.reset();
            killAllFuture(false, true, true);
        }, Qt::QueuedConnection);
    }));
}

void AlarmNotificationController::resetAlarms()
{
    // Tests the value from before the call, as m_enabled is worked out anew at the end. The centre
    // is emptied at once while the rows follow after a delay; they must be made again, because the
    // old ones still carry the mark of a schedule that is gone.
    if (m_enabled) {
        // With a stamp this far back, startupCheck finds the run overdue and counts a full
        // interval from now.
        settings().setObject(QDateTime::fromSecsSinceEpoch(-62135596800LL, QTimeZone::utc()), KRDefaultKeys::KRLastPushAlarmCheck);
        QTimer::singleShot(int(Limits::kResetRebuildDelay * 1000), this, [this] {
            killAllFuture(true, true, true);
            // Cleared so that startupCheck runs again: it asks for the pass that schedules the new
            // rows, if alarms are still on, and restarts the periodic timer.
            m_startupChecked = false;
            startupCheck();
        });
    }
    m_center.removeAllScheduledNotifications();
    m_enabled = computeEnabled();
}

// ---- answers ----

void AlarmNotificationController::snoozeAlarm(const std::shared_ptr<CorvaneID>& id, qint64 minutes)
{
    if (!id || minutes < 1)
        return;
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(id, [id, minutes](const objectstore::ObjectPtr& object,
                                                                                                   KRCalCalendarStore* store) {
        auto row = std::dynamic_pointer_cast<KRAlarmNotification>(object);
        const KRObjectPtr item = row ? row->calendarItem() : nullptr;
        // The notification may be answered long after it was shown, so row, alarm or item may have
        // been deleted by then; the snooze is logged and dropped.
        if (!row || !row->parentAlarm() || !item || !store) {
            KR_LOG_WARN(QStringLiteral("Snooze for an alarm that is gone: %1").arg(id->stringValue()));
            return;
        }
        auto snoozed = store->insertNewObjectOfType<KRAlarmNotification>();
        snoozed->setParentAlarm(row->parentAlarm());
        // A second row is added and the answered one stays as it is. 15 minutes put the new firing
        // 900 seconds from now, not from the old firing time. Saving it is a change to the alarm
        // rows, the kind storeChanged answers with a pass.
        snoozed->setTimeToFire(platform::Clock::now() + double(minutes) * 60.0);
        // Copies whichever owner relations are set, so that bodyForAlarm still finds the
        // occurrence the first alarm was for.
        for (const QString& key : {QStringLiteral("event"), QStringLiteral("task"), QStringLiteral("note")})
            if (auto owner = row->objectForKey(key))
                snoozed->setObject(owner, key);
        store->saveChanges();
        if (KRLogging::areas() != 0)
            KR_LOG_INFO(QStringLiteral("Snooze %1 hit for : %2").arg(minutes).arg(id->stringValue()));
    });
}

// ---- model hooks ----

void installModelHooks()
{
    installSaveHook();
    KRAlarmNotification::setNotificationRemover([](const QVariant& scheduled) {
        // The value is the map scheduleRow stored in the row. A row that was never scheduled
        // yields an empty identifier, and there is nothing to withdraw.
        const QString identifier = scheduled.toMap().value(kIdentifierKey).toString();
        if (!identifier.isEmpty())
            platform::UserNotificationCenter::defaultCenter().removeScheduledNotification(identifier);
    });
}

void uninstallModelHooks()
{
    KRCalAlarm::setSaveHook({});
    KRAlarmNotification::setNotificationRemover({});
}

} // namespace kralarms

namespace kralarms {
// The prefix is added in identifierForRow and cut off by its length in notificationForRow. Rows
// store the full identifier, so after a change of the prefix the marks already saved would still
// hold the old form.
const QString kAlarmIdentifierPrefix KR_CONSTANT_LEVEL(0) = QStringLiteral("Alarm-");
const QString kCompleteAction KR_CONSTANT_LEVEL(0) = QStringLiteral("Complete");
const QString kSnoozeActionPrefix KR_CONSTANT_LEVEL(0) = QStringLiteral("Snooze");
} // namespace kralarms
