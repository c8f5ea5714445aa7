/*
 * Each overridden request becomes one line of text, the call's name followed by its arguments,
 * appended to a mutex-guarded list that a test reads back through calls(). Nothing is carried out,
 * so a test compares strings in call order instead of effects. isHelperSynching() is the
 * exception: it leaves no line and answers from a flag the test sets.
 */
#pragma once
// Stand-ins for the sync engine and the alarm controller that record what the shell asked of
// them (those subsystems are not part of this program), and a log capture.
#include "shell/NeighbourServices.h"
#include "objectstore/ManagedObject.h"
#include "store/CorvaneID.h"

#include <QStringList>

#include <atomic>
#include <mutex>

// What a stand-in was asked, in order; read from any thread.
class CallLog {
public:
    // Returns a copy made under the lock, so the caller can walk it while another thread goes on
    // recording.
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

protected:
    void record(const QString& what)
    {
        std::lock_guard lock(m_mutex);
        m_calls << what;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_calls; // guarded by m_mutex
};

class RecordingSync : public KRSyncControlling, public CallLog {
public:
    std::atomic<bool> synching{false};
    bool isHelperSynching() const override { return synching.load(); }
    void syncAccount(const objectstore::ObjectPtr& account, quint64 options) override
    {
        // A null account is written as an empty string, so the line then has two spaces before the
        // options.
        record(QStringLiteral("syncAccount %1 %2").arg(account ? account->objectID().uriString() : QString()).arg(options));
    }
    bool syncAllWithSyncType(quint64 type) override
    {
        record(QStringLiteral("syncAll %1").arg(type));
        return true;
    }
    void syncSubscribedCalendars() override { record(QStringLiteral("syncSubscribed")); }
    void setAutoSyncMinutes(qint64 minutes) override { record(QStringLiteral("autoSync %1").arg(minutes)); }
    void cancelAllSyncOperations() override { record(QStringLiteral("cancelAll")); }
    void handleFirstTimeSyncForAccount(const objectstore::ObjectPtr& account, int answer) override
    {
        record(QStringLiteral("firstSync %1 %2").arg(account ? account->objectID().uriString() : QString()).arg(answer));
    }
    void startupSync() override { record(QStringLiteral("startupSync")); }
};

class RecordingAlarms : public KRAlarmControlling, public CallLog {
public:
    void startupCheck() override { record(QStringLiteral("startupCheck")); }
    void resetAlarms() override { record(QStringLiteral("resetAlarms")); }
    // The flags print as 1 or 0: true, false, true reads "killAllFuture 1 0 1".
    void killAllFuture(bool a, bool b, bool c) override { record(QStringLiteral("killAllFuture %1 %2 %3").arg(a).arg(b).arg(c)); }
    void snoozeAlarm(const std::shared_ptr<CorvaneID>& row, qint64 minutes) override
    {
        record(QStringLiteral("snooze %1 %2").arg(row ? row->stringValue() : QString()).arg(minutes));
    }
};
