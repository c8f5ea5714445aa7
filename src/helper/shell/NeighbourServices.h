#pragma once
// What the helper shell needs of the sync engine and the alarm controller, which sit above it
// in the building order. Start-up installs the real controllers (app/Wiring.cpp); until a
// subsystem exists its least stand-in answers: nothing syncs, alarms are only logged.
//
// Thread rules: install and reset on the main thread before/after the link serves calls;
// isHelperSynching() is read on the link's thread, everything else on the main thread.
#include "objectstore/ObjectStore.h"

#include <QtGlobal>

#include <atomic>
#include <memory>

class CorvaneID;

class KRSyncControlling {
public:
    virtual ~KRSyncControlling() = default;
    // Any sync operation queued or running; safe off the main thread.
    virtual bool isHelperSynching() const { return false; }
    // The least start-up sync reads the accounts, which opens the default store.
    virtual void startupSync();
    virtual void syncAccount(const objectstore::ObjectPtr& account, quint64 options);
    virtual bool syncAllWithSyncType(quint64 type);
    virtual void syncSubscribedCalendars();
    virtual void setAutoSyncMinutes(qint64 minutes);
    virtual bool suspended() const { return m_suspended; }
    virtual void setSuspended(bool on) { m_suspended = on; }
    virtual void cancelAllSyncOperations() {}
    // 0 erase local data, 1 merge, 2 upload everything, 3 plain sync.
    virtual void handleFirstTimeSyncForAccount(const objectstore::ObjectPtr& account, int answer);

private:
    std::atomic<bool> m_suspended{false};
};

class KRAlarmControlling {
public:
    virtual ~KRAlarmControlling() = default;
    virtual void startupCheck() {}
    virtual void resetAlarms();
    virtual void killAllFuture(bool future, bool purgeOld, bool recreateUpcoming);
    // Fires the alarm row again `minutes` from now.
    virtual void snoozeAlarm(const std::shared_ptr<CorvaneID>& alarmRow, qint64 minutes);
};

namespace KRNeighbourServices {
// Shared, so a reset while a call runs doesn't pull the controller away from under it.
std::shared_ptr<KRSyncControlling> sync();
std::shared_ptr<KRAlarmControlling> alarms();
// Null puts the least stand-in back.
void setSync(std::shared_ptr<KRSyncControlling> controller);
void setAlarms(std::shared_ptr<KRAlarmControlling> controller);
} // namespace KRNeighbourServices
