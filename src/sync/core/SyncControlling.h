#include "objectstore/Forward.h"

#pragma once
// What the shell and the views ask of the sync scheduler. The scheduler implements it; until one is
// installed (the shell's neighbour services) this least stand-in answers: nothing syncs, and each
// request is logged.
//
// Thread rules: isHelperSynching() and suspended() from any thread, everything else on the main
// thread.

#include <QtGlobal>

#include <atomic>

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
