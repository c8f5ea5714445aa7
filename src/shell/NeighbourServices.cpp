/*
 * Holds the process's current sync and alarm controllers and hands them out as shared pointers. An
 * empty slot is filled with a plain base-class object on the first request, and installing null
 * empties it again. The base alarm methods only log.
 */
#include "shell/NeighbourServices.h"

#include "common/logging/KRLog.h"
#include "store/CorvaneID.h"

#include <mutex>

void KRAlarmControlling::resetAlarms() { KR_LOG_INFO(QStringLiteral("Alarm reset asked for; alarms are not available")); }

void KRAlarmControlling::killAllFuture(bool future, bool purgeOld, bool recreateUpcoming)
{
    KR_LOG_INFO(QStringLiteral("Alarm rebuild asked for (%1 %2 %3); alarms are not available")
                    .arg(int(future))
                    .arg(int(purgeOld))
                    .arg(int(recreateUpcoming)));
}

void KRAlarmControlling::snoozeAlarm(const std::shared_ptr<CorvaneID>& row, qint64 minutes)
{
    KR_LOG_INFO(QStringLiteral("Snooze for %1 minutes asked for %2; alarms are not available")
                    .arg(minutes)
                    .arg(row ? row->stringValue() : QString()));
}

namespace KRNeighbourServices {
namespace {
std::mutex g_mutex; // guards the two pointers; the objects themselves follow their own rules
std::shared_ptr<KRSyncControlling> g_sync;
std::shared_ptr<KRAlarmControlling> g_alarms;

template <class T>
std::shared_ptr<T> current(std::shared_ptr<T>& slot)
{
    // The test and the creation share one lock, so two threads asking first get the same object.
    std::lock_guard lock(g_mutex);
    if (!slot)
        slot = std::make_shared<T>();
    // The caller's copy keeps the controller alive after the slot is replaced.
    return slot;
}
} // namespace

std::shared_ptr<KRSyncControlling> sync() { return current(g_sync); }
std::shared_ptr<KRAlarmControlling> alarms() { return current(g_alarms); }

void setSync(std::shared_ptr<KRSyncControlling> controller)
{
    // The old controller may be destroyed while the lock is held, so its destructor must not call
    // sync() or alarms().
    std::lock_guard lock(g_mutex);
    g_sync = std::move(controller);
}

void setAlarms(std::shared_ptr<KRAlarmControlling> controller)
{
    std::lock_guard lock(g_mutex);
    g_alarms = std::move(controller);
}
} // namespace KRNeighbourServices
