#pragma once
// A stand-in for the login manager, org.freedesktop.login1 with its Manager at
// /org/freedesktop/login1. It runs on the test program's session bus, not the system bus: code
// under test takes the bus connection it should use, and the test hands it one to this bus.
//
// Inhibit(what, who, why, mode) is recorded and answered with a real file descriptor (the write
// end of a pipe); the lock counts as released once every copy of it is closed, which the test can
// ask. emitPrepareForSleep() announces a suspend (true) or a resume (false).
//
// Thread rules: see BusService. Records and emit functions from any thread.
#include "support/BusService.h"
#include "support/Wait.h"

#include <QMutex>
#include <vector>

namespace kr::test {

class FakeLogin1 : public BusService {
public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

    struct Inhibitor {
        QString what;
        QString who;
        QString why;
        QString mode;
    };

    FakeLogin1();
    ~FakeLogin1() override;

    QList<Inhibitor> inhibitors() const;
    bool waitForInhibitors(int count, int timeoutMs = kDefaultWaitMs) const;
    // Whether the caller closed the descriptor it got for the index-th Inhibit.
    bool isReleased(int index) const;
    bool waitForRelease(int index, int timeoutMs = kDefaultWaitMs) const;

    void emitPrepareForSleep(bool start) const;

    // Called by the exported object on the service thread: records the call and returns the
    // descriptor to hand out (-1 when no pipe could be made).
    int recordInhibit(const Inhibitor& inhibitor);

protected:
    bool exportObjects(QDBusConnection& bus) override;

private:
    mutable QMutex m_mutex;
    QList<Inhibitor> m_inhibitors; // guarded by m_mutex
    std::vector<int> m_readEnds;   // guarded by m_mutex; one per inhibitor, -1 when none
};

} // namespace kr::test
