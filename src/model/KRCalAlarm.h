#pragma once
// Alarms and alarm firing rows in the form the data model needs; the alarm subsystem adds its
// scheduling rules on these classes.
#include "model/KRCalStoreObject.h"

#include "platform/time/TimeValue.h"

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

    static void defineEntities(objectstore::ModelBuilder& b);
};

// YES when a row of the set has the same parent alarm and fires less than a second from `time`.
bool AlarmNotificationExistsInSet(const std::vector<std::shared_ptr<KRAlarmNotification>>& rows, const KRCalAlarm* alarm,
                                  platform::TimeValue time);
