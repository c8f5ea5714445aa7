#pragma once
// Plays the main application on the test's bus: a connection of its own that can own the main
// application's name, records the calls the helper sends it, and calls the helper. An intruder is
// the same without the name.
//
// Thread rules: made and dropped on the test's thread; calls and records from any thread (the
// recording runs on the bus's thread, behind a mutex).
#include "support/BusService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QString>

#include <memory>

class MainPeer {
public:
    explicit MainPeer(const QString& connectionName);
    ~MainPeer();

    bool takeMainName();
    bool releaseMainName();
    void disconnect();
    QString uniqueName() const { return m_bus.baseService(); }

    // A blocking call of the helper; the reply or error message.
    QDBusMessage call(const QString& member, const QVariantList& arguments = {}, const QString& interface = {}) const;
    // One-way: sent, not waited for.
    void send(const QString& member, const QVariantList& arguments = {}, const QString& interface = {}) const;

    QList<kr::test::RecordedCall> calls() const;
    bool waitForCalls(int count, int timeoutMs = 5000) const;

private:
    class Recorder;
    QString m_name;
    QDBusConnection m_bus{QString()};
    std::unique_ptr<Recorder> m_recorder;
    mutable QMutex m_mutex;
    QList<kr::test::RecordedCall> m_calls; // guarded by m_mutex
    bool m_connected = false;
};
