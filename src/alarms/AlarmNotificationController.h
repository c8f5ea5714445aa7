#pragma once
// Delivers alarms: keeps rows (KRAlarmNotification) for every firing up to the end of the day 56
// days ahead, and hands the earliest unscheduled rows of the next three days to the user
// notification centre, never more than 62 scheduled at once.
//
//   store change touching rows --0.2 s--> pass (store queue) --> centre.scheduleNotification
//   every 4 h (KRLastPushAlarmCheck)   --> maintenance: purge rows older than 14 days, supply rows
//   reset (main application)           --> centre cleared at once, all rows rebuilt 3 s later
//   snooze (notification answer)       --> a new row of the same alarm and item, minutes ahead
//
// A notification's identifier is "Alarm-" and the row's CorvaneID string; the centre keeps what
// it was handed across restarts (UserNotificationCenter), the row keeps it in
// localNotification until its firing time changes or it is deleted.
//
// Thread rules: the controller lives on the main thread (observers, timers, reset, snooze,
// the periodic job). Passes and maintenance run on the store's background queue in block
// stores that don't track changes for sync; they never wait for the main thread (the centre's
// schedule may be used from any thread).
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/time/TimeValue.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class CorvaneID;
class KRAlarmNotification;
class KRCalCalendarStore;

namespace platform {
class WallClockTimer;
}

namespace kralarms {

extern const QString kAlarmIdentifierPrefix;
extern const QString kCompleteAction;
extern const QString kSnoozeActionPrefix;

struct AlarmLimits {
    static constexpr int kMaxScheduled = 62;
    static constexpr double kPassDelay = 0.2;
    static constexpr double kPassWindow = 259200.0;     // 3 days either side of now
    static constexpr double kDueNow = 5.0;              // due this soon: shown at once
    static constexpr double kSupplyAhead = 4838400.0;   // 56 days
    static constexpr double kSupplyInterval = 14400.0;  // 4 hours
    static constexpr double kPurgeAfter = 1209600.0;    // 14 days
    static constexpr double kResetRebuildDelay = 3.0;
    static constexpr double kStartupPassDelay = 1.5;
    static constexpr qint64 kActionButtonSnoozeMinutes = 9;
};

// The snooze lengths offered, in the order shown: action identifier suffix and seconds.
struct SnoozeChoice {
    qint64 number;  // the digits after "Snooze"
    qint64 seconds;
};
const QList<SnoozeChoice>& snoozeChoices();
// Minutes for an offered snooze action ("Snooze86400" -> 1440); 0 for anything not offered.
qint64 snoozeMinutesForAction(const QString& action);

class AlarmNotificationController : public QObject {
    Q_OBJECT
public:
    // Observes the default store; `center` is the centre notifications go to.
    explicit AlarmNotificationController(platform::UserNotificationCenter& center = platform::UserNotificationCenter::defaultCenter(),
                                         QObject* parent = nullptr);
    ~AlarmNotificationController() override;

    // Whether a sync runs now (the periodic maintenance waits for its end); default: never.
    void setSyncStateProvider(std::function<bool()> isSynching) { m_isSynching = std::move(isSynching); }

    bool enabled() const { return m_enabled; }
    // Registers the periodic row supply (first call only) and queues a pass soon after.
    void startupCheck();
    void resetAlarms();
    void killAllFuture(bool killFuture, bool purgeOld, bool recreateUpcoming);
    // A new firing of the row's alarm for its item `minutes` from now; nothing for a row that is gone.
    void snoozeAlarm(const std::shared_ptr<CorvaneID>& row, qint64 minutes);

    // Restarts the 0.2 s wait for a pass.
    void schedulePass();
    // Block-store work, public for the tests that drive it step by step.
    static void runPass(KRCalCalendarStore* store, platform::UserNotificationCenter& center);
    static void createUpcomingAlarms(KRCalCalendarStore* store);
    static void maintain(KRCalCalendarStore* store, bool killFuture, bool purgeOld, bool recreateUpcoming);

    // Content of a row's notification.
    static platform::UserNotification notificationForRow(const KRAlarmNotification& row);
    static QString identifierForRow(const KRAlarmNotification& row);
    static QString bodyForAlarm(const KRAlarmNotification& row);
    static QString alarmSoundForAlarm(const KRAlarmNotification& row);

    // Finished passes and maintenance runs, for tests.
    int completedPasses() const { return m_passes->load(); }
    int completedMaintenance() const { return m_maintenance->load(); }
    int pendingSyncWaits() const { return m_syncEnded.isActive() ? 1 : 0; }

signals:
    void passFinished();

private:
    void storeChanged(const platform::Notification& n);
    void databaseRefreshed(const platform::Notification& n);
    void passTimerFired();
    void periodicRun();
    void armPeriodicJob(platform::TimeValue at);
    void recoverFromDamagedSchedule();
    static bool computeEnabled();

    platform::UserNotificationCenter& m_center;
    bool m_enabled = false;
    bool m_startupChecked = false;
    QTimer m_passTimer;
    platform::WallClockTimer* m_periodic = nullptr;
    platform::ObserverToken m_storeObserver;
    platform::ObserverToken m_refreshObserver;
    platform::ObserverToken m_syncEnded; // at most one waiting observer
    std::function<bool()> m_isSynching;
    std::shared_ptr<std::atomic<int>> m_passes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> m_maintenance = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Installs the model hooks (the alarm save hook, row unscheduling through the default centre).
void installModelHooks();
void uninstallModelHooks();

} // namespace kralarms
