#pragma once
// Class-wide state shared by the store's source files.
#include "objectstore/ObjectStore.h"
#include "platform/time/TimeValue.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class KRCalCalendarStore;

struct StoreInternals {
    // Coordinator, model and location.
    std::mutex fileMutex;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    QString storePath;
    int failedOpens = 0;
    std::function<void(const QString&)> fatalOpenHandler;
    std::function<void(const QString&, const QString&)> setAsideHandler;
    int busyAttempts = 5;
    int busyPauseMs = 1000;
    int busyTimeoutMs = 10000;

    // Held from a close until the matching reopen; stores and opens wait while it is.
    std::mutex creationMutex;
    std::condition_variable creationCond;
    bool closed = false;

    // The save condition: the running save's start ("no date" = idle) and its kind of store.
    std::mutex saveMutex;
    std::condition_variable saveCond;
    double saveStartTime = platform::noDateTime;
    int saveStoreType = 0;

    std::atomic<bool> backupInProgress{false};

    // Background blocks still queued or running.
    std::mutex pendingMutex;
    std::condition_variable pendingCond;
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

private:
    struct Hop {
        std::function<void()> work;
        bool done = false;
    };
    std::mutex hopMutex;
    std::condition_variable hopCond;
    std::deque<std::shared_ptr<Hop>> hops;
};
