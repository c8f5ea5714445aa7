#pragma once
// Opening the store file: a legacy container's files moved in first, a locked or busy file
// waited for (never replaced), a file that can be read but not opened set aside under a dated
// name before a fresh store is made (never deleted), and, for the shared file, what follows: the
// user told of a set-aside or a fatal failure, data fixes, the version recorded.
//
// Lock: openMutex (platform/threads/LockOrder.h) guards the retry policy, the handlers and the count of files
// set aside; it is never held while a file is opened or moved or a handler runs.
#include "platform/threads/OrderedMutex.h"
#include "platform/threads/LockOrder.h"

#include "objectstore/Error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace objectstore {
class PersistentStoreCoordinator;
}

struct StoreOpenOutcome {
    bool opened = false;
    bool existedBefore = false;
    QStringList setAsidePaths; // the damaged files moved away
    int attempts = 0;
    objectstore::Error lastError;
};

class StoreOpener {
public:
    using Coordinator = std::shared_ptr<objectstore::PersistentStoreCoordinator>;
    using FatalHandler = std::function<void(const QString& message)>;
    using SetAsideHandler = std::function<void(const QString& original, const QString& setAside)>;

    // Attaches the file at `path` to the coordinator (calstore::attachStoreFile).
    StoreOpenOutcome attach(const Coordinator& coordinator, const QString& path, const QString& legacyFolder);
    // Opens the shared coordinator's file at `path` from the legacy container's place; a fatal
    // failure goes to the fatal handler.
    void openShared(const Coordinator& coordinator, const QString& path);
    static bool moveLegacyContainer(const QString& legacyFolder, const QString& storeFolder);

    StoreOpener() = default;

    struct BusyPolicy {
        int attempts = 5;
        int pauseMs = 1000;
        int timeoutMs = 10000;
    };
    BusyPolicy busyPolicy();
    void setBusyPolicy(const BusyPolicy& policy);
    // Set at wiring or by tests; null for the defaults.
    void setFatalHandler(FatalHandler handler);
    void setSetAsideHandler(SetAsideHandler handler);

private:
    // One attempt's failure: true when the file was set aside and a fresh attempt may follow.
    bool setAsideAfterFailure(const objectstore::Error& error, const QString& path, StoreOpenOutcome& out);
    int countFailedOpen();
    FatalHandler fatalHandler();
    SetAsideHandler setAsideHandler();

    OrderedMutex m_mutex{StoreOpenRank, "openMutex"};
    BusyPolicy m_busy GUARDED_BY(m_mutex);
    int m_failedOpens GUARDED_BY(m_mutex) = 0;
    FatalHandler m_fatal GUARDED_BY(m_mutex);
    SetAsideHandler m_setAside GUARDED_BY(m_mutex);

    friend struct StoreLockAccess;
};
