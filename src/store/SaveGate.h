#pragma once
// The save gate: one save runs at a time across every store over one file (one gate per file, in
// its StoreRuntime).
//
// A save enters before it writes and leaves when its did-save ran (or it failed). Another save
// waits for it, serving the main thread's hops when it waits there, and after timeoutMs() fails
// (enter returns false) rather than run beside it. A save after a merge doesn't wait: it runs
// inside the merged save's announcement. Fetches of one kind of store wait while a store of the
// other kind saves. Lock: SaveGate::mutex (platform/threads/LockOrder.h); no save work runs under it.
#include "platform/threads/OrderedMutex.h"
#include "platform/threads/LockOrder.h"

#include "platform/time/TimeValue.h"

#include <QString>

#include <atomic>
#include <condition_variable>

class SaveGate {
public:
    SaveGate() = default;

    // Waits until no other save runs and marks a save of storeType as running. False when the
    // gate stayed shut for timeoutMs().
    bool enter(int storeType, bool afterMerge, const QString& storeName);
    // Marks a save of storeType as running without waiting (tests hold the gate so).
    void TEST_hold(int storeType);
    // The running save ended; frees the gate and wakes the waiters.
    void leave();
    bool isSaving();
    // The running save's start ("no date" when idle) and its kind of store.
    struct State {
        double startTime;
        int storeType;
    };
    State state();

    // Waits while a store of another kind saves. Never changes the other save's state.
    void waitWhileOtherKindSaves(int storeType, const QString& what, const QString& storeName);
    // The same for a count, which gives up after a while and counts anyway.
    void waitBeforeCount(int storeType);

    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    OrderedMutex m_mutex{SaveGateRank, "saveMutex"};
    std::condition_variable_any m_cond;
    double m_startTime GUARDED_BY(m_mutex) = platform::noDateTime; // "no date" = idle
    int m_storeType GUARDED_BY(m_mutex) = 0;
    std::atomic<int> m_timeoutMs{60000};

    friend struct StoreLockAccess;
};
