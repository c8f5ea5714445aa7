#pragma once
// What the sync core needs of the world outside the store: the link with the main application,
// the no-idle-sleep assertion and the user notifications. Each has a process-wide instance that
// start-up (or a test) may replace.
//
// Thread rules: install before operations run; calls come on the main thread.
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// Application and session notices (default notification centre, main thread).
extern const QString kApplicationWillTerminateNotification;
extern const QString kApplicationDidFinishLaunchingNotification;
extern const QString kApplicationDidBecomeActiveNotification;
extern const QString kWorkspaceWillSleepNotification;
extern const QString kWorkspaceDidWakeNotification;

// Turns logind's PrepareForSleep(true/false) on the power-assertion bus into the will-sleep and
// did-wake notices above. Main thread.
class SyncSleepWatcher : public QObject {
    Q_OBJECT
public:
    bool start();
    void stop();

private slots:
    void prepareForSleep(bool sleeping);

private:
    bool m_started = false;
};

// Calls on the main application. The default goes through the host's relay
// (common/host/HostServices.h): start and end notices never launch it, the sign-in request may.
class SyncMainApplicationLink {
public:
    virtual ~SyncMainApplicationLink() = default;
    virtual void syncStarted(const QString& accountURI);
    virtual void syncEnded();
    virtual void openSyncAccountLogin(const QString& accountURI);
};

// The no-idle-sleep assertion over logind: Inhibit("idle", who, why, "block") hands out a file
// descriptor that holds the lock until it is closed. Without logind: a warning, and the sync runs.
class SyncPowerAssertion {
public:
    // The bus logind is asked on; the system bus unless set (tests use their session bus).
    static void setBus(const QDBusConnection& bus);
    static QDBusConnection bus();

    // Takes the lock; false (and a warning line with the reason) when logind refused or is absent.
    bool create(const QString& why, QString* failure);
    void release();
    bool isHeld() const { return m_fd.isValid(); }

private:
    QDBusUnixFileDescriptor m_fd;
};

namespace synccore {
std::shared_ptr<SyncMainApplicationLink> mainApplicationLink();
// Null puts the default back.
void setMainApplicationLink(std::shared_ptr<SyncMainApplicationLink> link);
} // namespace synccore
