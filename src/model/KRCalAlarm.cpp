/*
 * Works out when an alarm fires, ties each firing row to its user notification, and declares the
 * two entities in the object store, where the values live under string keys. Work outside the
 * model goes through two process-wide hooks that share one mutex: one lets the alarm subsystem
 * react when an alarm is saved, the other takes a user notification out of the notification
 * centre. A saved alarm is handed to its hook with its store, while a firing row withdraws its own
 * notification when its date changes or it is deleted. Until a hook is installed, its step is
 * skipped.
 */
#include "model/KRCalAlarm.h"

#include "model/KRCalCalendar.h"
#include "model/KRItemRowRules.h"
#include "model/KRModelStore.h"
#include "model/KRSyncAccount.h"
#include "platform/systemcalendar/EKEvent.h"

#include <cmath>
#include <mutex>

using namespace objectstore;

namespace {
std::mutex g_hookMutex; // guards the two hooks
KRCalAlarm::SaveHook g_saveHook;
KRAlarmNotification::NotificationRemover g_remover;

// Returns a copy made under the lock, so the caller runs the hook with the mutex released. A hook
// may then install another hook; run under this non-recursive mutex, that would deadlock.
template <class F>
F currentHook(const F& slot)
{
    std::lock_guard lock(g_hookMutex);
    return slot;
}

const QString kLocalNotification = QStringLiteral("localNotification");
} // namespace

void KRCalAlarm::setSaveHook(SaveHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_saveHook = std::move(hook);
}

void KRCalAlarm::calendarStoreWillSave(KRModelStore* store)
{
    if (isDeleted())
        return;
    if (auto hook = currentHook(g_saveHook))
        hook(*this, store);
}

void KRAlarmNotification::setNotificationRemover(NotificationRemover remover)
{
    std::lock_guard lock(g_hookMutex);
    g_remover = std::move(remover);
}

void KRCalAlarm::setAbsoluteTriggerTime(platform::TimeValue t)
{
    setDate(t, QStringLiteral("absoluteTriggerDate"));
    // Clearing the absolute time with a no-date value leaves the relative trigger alone; only a
    // real date replaces it.
    if (!platform::isNoDate(t))
        setValue(QVariant(), QStringLiteral("relativeTrigger"));
}

platform::TimeValue KRCalAlarm::triggerTimeRelativeTo(platform::TimeValue itemTime) const
{
    return krmodel::alarmFireTime(absoluteTriggerTime(), relativeTrigger(), itemTime);
}

// An absolute time wins even when the item has no time. Otherwise the trigger counts back from the
// item: an item at 10000 with a trigger of 900 fires at 9100, and with -900 at 10900.
platform::TimeValue krmodel::alarmFireTime(platform::TimeValue absolute, qint64 relativeTrigger, platform::TimeValue itemTime)
{
    if (!platform::isNoDate(absolute))
        return absolute;
    if (platform::isNoDate(itemTime))
        return platform::noDateTime;
    return itemTime - double(relativeTrigger);
}

std::vector<std::shared_ptr<KRAlarmNotification>> KRCalAlarm::notifications() const
{
    return objectsForKey<KRAlarmNotification>(QStringLiteral("notifications"));
}

std::vector<std::shared_ptr<KRSyncAccount>> KRCalAlarm::syncAccountsToCreateRecordsForOnInsert() const
{
    // The accounts are those of the calendar that holds the alarm's owner: the task, else the
    // note, else an event. Events are a to-many relationship, and only the first one is asked.
    // Without an owner or a calendar the list is empty.
    KRObjectPtr owner = objectForKey(QStringLiteral("task"));
    if (!owner)
        owner = objectForKey(QStringLiteral("note"));
    if (!owner) {
        auto events = objectsForKey(QStringLiteral("events"));
        if (!events.empty())
            owner = events.front();
    }
    auto calendar = owner ? owner->objectForKey<KRCalCalendar>(QStringLiteral("calendar")) : nullptr;
    return calendar ? calendar->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>{};
}

bool KRCalAlarm::shouldUpdateSyncInfoRecordsOnSave() const
{
    static const QSet<QString> ignored{QStringLiteral("notifications"), QStringLiteral("syncInfo"), QStringLiteral("url"),
                                       QStringLiteral("events"), QStringLiteral("task")};
    return krmodel::changedOutsideIgnoreSet(this, ignored);
}

void KRCalAlarm::prepareForDeletion()
{
    // With bookkeeping suspended no deletion records are written, but the base class's step still
    // runs.
    if (!deletionBookkeepingSuspended())
        krmodel::writeDeletedItemRecords(this, false, false);
    KRCalStoreObject::prepareForDeletion();
}

void KRCalAlarm::defineEntities(ModelBuilder& b)
{
    // The names are the same strings the accessors pass, so a rename has to be made in both
    // places. Deleting an alarm takes its firing rows and sync records along, but only unlinks the
    // event, task or note.
    b.entity(QStringLiteral("KRCalAlarm"))
        .factory<KRCalAlarm>()
        .attribute(QStringLiteral("absoluteTriggerDate"), AttributeType::Date)
        .attribute(QStringLiteral("relativeTrigger"), AttributeType::Integer64)
        .attribute(QStringLiteral("action"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("email"), AttributeType::String)
        .attribute(QStringLiteral("sound"), AttributeType::String)
        .attribute(QStringLiteral("url"), AttributeType::String)
        .attribute(QStringLiteral("sequence"), AttributeType::Integer64, krmodel::withDefault(0))
        // Firings belong to their alarm.
        .toMany(QStringLiteral("notifications"), QStringLiteral("KRAlarmNotification"), QStringLiteral("parentAlarm"), DeleteRule::Cascade)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRAlarmSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade)
        .toMany(QStringLiteral("events"), QStringLiteral("KRCalEvent"), QStringLiteral("alarms"), DeleteRule::Nullify)
        .toOne(QStringLiteral("task"), QStringLiteral("KRCalTask"), QStringLiteral("alarms"), DeleteRule::Nullify)
        .toOne(QStringLiteral("note"), QStringLiteral("KRCalNote"), QStringLiteral("alarms"), DeleteRule::Nullify);
}

// ---- Rows ----

KRObjectPtr KRAlarmNotification::calendarItem() const
{
    if (auto e = objectForKey(QStringLiteral("event")))
        return e;
    if (auto t = objectForKey(QStringLiteral("task")))
        return t;
    return objectForKey(QStringLiteral("note"));
}

void KRAlarmNotification::removeScheduledNotification()
{
    const QVariant scheduled = valueForKey(kLocalNotification);
    // A row without a notification stops here, and the value is cleared before the remover runs,
    // so a second call does nothing.
    if (!scheduled.isValid())
        return;
    setValue(QVariant(), kLocalNotification);
    krmodel::removeScheduledNotification(scheduled);
}

void KRAlarmNotification::willSave()
{
    KRCalStoreObject::willSave();
    if (isDeleted())
        return;
    // Both values are the current ones, so a notification stored in the same save as a changed
    // dateToFire is withdrawn too.
    const QVariant scheduled = valueForKey(kLocalNotification);
    if (!scheduled.isValid() || !keyChanged(QStringLiteral("dateToFire")))
        return;
    krmodel::removeScheduledNotification(scheduled);
    setPrimitiveValue(QVariant(), kLocalNotification);
}

void KRAlarmNotification::prepareForDeletion()
{
    if (!deletionBookkeepingSuspended())
        krmodel::removeScheduledNotification(valueForKey(kLocalNotification));
    KRCalStoreObject::prepareForDeletion();
}

void krmodel::removeScheduledNotification(const QVariant& localNotification)
{
    if (!localNotification.isValid())
        return;
    if (auto remove = currentHook(g_remover))
        remove(localNotification);
}

void KRAlarmNotification::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("KRAlarmNotification"))
        .factory<KRAlarmNotification>()
        .attribute(QStringLiteral("dateToFire"), AttributeType::Date, krmodel::indexedAttribute())
        .attribute(QStringLiteral("localNotification"), AttributeType::Transformable)
        .toOne(QStringLiteral("parentAlarm"), QStringLiteral("KRCalAlarm"), QStringLiteral("notifications"), DeleteRule::Nullify)
        .toOne(QStringLiteral("event"), QStringLiteral("KRCalEvent"), QStringLiteral("notifications"), DeleteRule::Nullify)
        .toOne(QStringLiteral("task"), QStringLiteral("KRCalTask"), QStringLiteral("notifications"), DeleteRule::Nullify)
        .toOne(QStringLiteral("note"), QStringLiteral("KRCalNote"), QStringLiteral("notifications"), DeleteRule::Nullify);
}

bool AlarmNotificationExistsInSet(const std::vector<std::shared_ptr<KRAlarmNotification>>& rows, const KRCalAlarm* alarm,
                                  platform::TimeValue time)
{
    for (const auto& row : rows) {
        if (!row || row->isDeleted())
            continue;
        auto parent = row->parentAlarm();
        // Parents are compared by object ID, so two instances of one alarm count as the same. The
        // limit is strict: times 0.9 seconds apart match, times exactly 1.0 apart do not.
        if (parent && parent->isObjectIDEqualTo(alarm) && std::fabs(row->timeToFire() - time) < 1.0)
            return true;
    }
    return false;
}

std::vector<std::shared_ptr<KRCalAlarm>> KRCalAlarm::alarmsFromEKAlarms(const std::vector<EKAlarm>& alarms, KRModelStore* store)
{
    std::vector<std::shared_ptr<KRCalAlarm>> out;
    if (!store)
        return out;
    for (const EKAlarm& a : alarms) {
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        if (!alarm)
            continue;
        // The sign flips: an offset of -900, a quarter of an hour before the start, becomes a
        // trigger of 900. A zero offset counts as absent, so the absolute date is tried next.
        if (a.relativeOffset != 0)
            alarm->setRelativeTrigger(qint64(-a.relativeOffset));
        else if (!platform::isNoDate(a.absoluteDate))
            alarm->setAbsoluteTriggerTime(a.absoluteDate);
        out.push_back(std::move(alarm));
    }
    return out;
}
