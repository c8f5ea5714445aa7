#pragma once
// Alarms and alarm firing rows in the form the data model needs; the alarm subsystem adds its
// scheduling rules on these classes.
#include "model/KRCalStoreObject.h"

#include "platform/time/TimeValue.h"

struct EKAlarm;

#include <functional>

class KRAlarmNotification;

class KRCalAlarm final : public KRCalStoreObject, public KRSyncableObjectProtocol {
public:
    // Seconds before the item's time (negative: after).
    qint64 relativeTrigger() const { return integerForKey(QStringLiteral("relativeTrigger")); }
    void setRelativeTrigger(qint64 seconds) { setValue(seconds, QStringLiteral("relativeTrigger")); }
    platform::TimeValue absoluteTriggerTime() const { return dateForKey(QStringLiteral("absoluteTriggerDate")); }
    // Setting an absolute trigger clears the relative one.
    void setAbsoluteTriggerTime(platform::TimeValue t);
    bool usesRelativeTrigger() const { return platform::isNoDate(absoluteTriggerTime()); }
    qint64 action() const { return integerForKey(QStringLiteral("action")); }
    void setAction(qint64 a) { setValue(a, QStringLiteral("action")); }

    // The absolute time when set; else noDateTime for an item without time; else the item time
    // minus the relative trigger.
    platform::TimeValue triggerTimeRelativeTo(platform::TimeValue itemTime) const;
    std::vector<std::shared_ptr<KRAlarmNotification>> notifications() const;

    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;

    static void defineEntities(objectstore::ModelBuilder& b);

    // New alarms in store for the system calendar's alarms, in their order: a relative offset
    // (the system counts positive offsets after the start) becomes the relative trigger, else an
    // absolute date the absolute trigger; an alarm with neither gets no trigger. Places and
    // proximity are not taken over.
    static std::vector<std::shared_ptr<KRCalAlarm>> alarmsFromEKAlarms(const std::vector<EKAlarm>& alarms, KRModelStore* store);

    // The alarm subsystem's save hook (keeps the firing rows in step with a changed alarm);
    // without one a changed alarm moves no rows. Install at start-up, before stores save.
    using SaveHook = std::function<void(KRCalAlarm& alarm, KRModelStore* store)>;
    static void setSaveHook(SaveHook hook);
    void calendarStoreWillSave(KRModelStore* store) override;

protected:
    void prepareForDeletion() override;
};

class KRAlarmNotification final : public KRCalStoreObject {
public:
    platform::TimeValue timeToFire() const { return dateForKey(QStringLiteral("dateToFire")); }
    void setTimeToFire(platform::TimeValue t) { setDate(t, QStringLiteral("dateToFire")); }
    std::shared_ptr<KRCalAlarm> parentAlarm() const { return objectForKey<KRCalAlarm>(QStringLiteral("parentAlarm")); }
    void setParentAlarm(const std::shared_ptr<KRCalAlarm>& a) { setObject(a, QStringLiteral("parentAlarm")); }
    // The event, else the task, else the note the row fires for.
    KRObjectPtr calendarItem() const;
    // Withdraws the delivered or scheduled user notification of the row and forgets it.
    void removeScheduledNotification();
    QVariant localNotification() const { return valueForKey(QStringLiteral("localNotification")); }
    void setLocalNotification(const QVariant& n) { setValue(n, QStringLiteral("localNotification")); }

    // Takes a row's user notification (the value kept in localNotification) out of the
    // notification centre; installed by the alarm subsystem, any thread. Without one nothing
    // leaves the centre.
    using NotificationRemover = std::function<void(const QVariant& localNotification)>;
    static void setNotificationRemover(NotificationRemover remover);

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    // A new firing time unschedules the row in the save that sets it; a deletion unschedules it
    // unless it happens in a migration or a merge (it was handled where it was made).
    void willSave() override;
    void prepareForDeletion() override;
};

// YES when a row of the set has the same parent alarm and fires less than a second from `time`.
bool AlarmNotificationExistsInSet(const std::vector<std::shared_ptr<KRAlarmNotification>>& rows, const KRCalAlarm* alarm,
                                  platform::TimeValue time);
