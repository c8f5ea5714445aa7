#pragma once
// Records the D-Bus signals a test listens for, as the code under test would receive them: on a
// connection of the test's choosing, delivered through the listening thread's event loop (wait
// with waitForCount, which pumps it).
//
// Thread rules: one thread, the one that made it.
#include "support/Wait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace kr::test {

class SignalRecorder : public QObject {
    Q_OBJECT
public:
    // Listens to signal name of interface at path from service (empty: from anyone) on bus.
    // False when the match could not be added.
    bool listen(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                const QString& name);

    const QList<QDBusMessage>& messages() const { return m_messages; }
    // The arguments of the index-th signal, made plain (plainDBusValue).
    QVariantList arguments(int index) const;
    bool waitForCount(int count, int timeoutMs = kDefaultWaitMs) const;

private slots:
    void record(const QDBusMessage& message) { m_messages.append(message); }

private:
    QList<QDBusMessage> m_messages;
};

} // namespace kr::test
