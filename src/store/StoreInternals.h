#pragma once
// Class-wide state shared by the store's source files.
//
// Lock order: creationMutex, fileMutex, saveMutex, pendingMutex, hopMutex. A thread may take a
// mutex only while it holds none later in that list; debug builds abort on any other order
// (OrderedMutex). Today none is held while another is taken, and no hook, hop, block or SQLite
// call runs under one: keep it so, and give a new mutex its place here.
#include "objectstore/ObjectStore.h"
#include "platform/time/TimeValue.h"
#include "store/OrderedMutex.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class KRCalCalendarStore;

struct StoreInternals {
    enum LockRank { CreationRank, FileRank, SaveRank, PendingRank, HopRank };

    // Coordinator, model and location.
    OrderedMutex fileMutex{FileRank, "fileMutex"};
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    QString storePath;
    int failedOpens = 0;
    std::function<void(const QString&)> fatalOpenHandler;
    std::function<void(const QString&, const QString&)> setAsideHandler;
    int busyAttempts = 5;
    int busyPauseMs = 1000;
    int busyTimeoutMs = 10000;

    // Held from a close until the matching reopen; stores and opens wait while it is.
    OrderedMutex creationMutex{CreationRank, "creationMutex"};
    std::condition_variable_any creationCond;
    bool closed = false;

    // The save gate: the running save's start ("no date" = idle) and its kind of store. One save
    // runs at a time; another waits for it (enterSaveGate), up to saveGateTimeoutMs, and then
    // fails rather than run beside it.
    OrderedMutex saveMutex{SaveRank, "saveMutex"};
    std::condition_variable_any saveCond;
    double saveStartTime = platform::noDateTime;
    int saveStoreType = 0;
    int saveGateTimeoutMs = 60000;

    std::atomic<bool> backupInProgress{false};

    // Background blocks still queued or running.
    OrderedMutex pendingMutex{PendingRank, "pendingMutex"};
    std::condition_variable_any pendingCond;
    int pendingBlocks = 0;

    std::function<void(const QVariantMap&)> changeRelay;

    static StoreInternals& get();

    // Runs work on the main thread for a background thread and waits for it. The main thread
    // runs it from its event loop, or at once when it is itself waiting for background work
    // (waitOnMainServing), so a main thread that waits for a block never deadlocks the
    // block's merge.
    void runOnMainAndWait(const std::function<void()>& work);
    void waitOnMainServing(const std::function<bool()>& finished);
    void drainMainHops();

    // Waits until no other save runs and marks a save of the kind as running. A save after a
    // merge doesn't wait: it runs inside the merged save's announcement. On the main thread the
    // hops of background saves are served meanwhile. False when the gate stayed shut for
    // saveGateTimeoutMs.
    bool enterSaveGate(int storeType, bool afterMerge, const QString& storeName);

private:
    struct Hop {
        std::function<void()> work;
        bool done = false;
    };
    OrderedMutex hopMutex{HopRank, "hopMutex"};
    std::condition_variable_any hopCond;
    std::deque<std::shared_ptr<Hop>> hops;
};
