#pragma once
// The controllers the shell drives: the sync scheduler (through sync core's KRSyncControlling)
// and the alarm controller. Start-up installs the real ones (app/Wiring.cpp); until then the
// least stand-ins answer: nothing syncs, alarms are only logged.
//
// Thread rules: install and reset on the main thread before/after the link serves calls;
// isHelperSynching() is read on the link's thread, everything else on the main thread.
#include "sync/core/SyncControlling.h"

#include <QtGlobal>

#include <memory>

class CorvaneID;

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
