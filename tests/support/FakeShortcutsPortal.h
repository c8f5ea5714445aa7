#pragma once
// A stand-in for the desktop portal's GlobalShortcuts interface (org.freedesktop.portal.Desktop at
// /org/freedesktop/portal/desktop) on the test program's bus. It answers the version probe, makes
// sessions (CreateSession's Response follows the reply on the request path, as the real portal
// does), records BindShortcuts and Session.Close, and activate() reports a press of a bound shortcut
// the way the desktop would. refuseSessions() makes it answer every later CreateSession with
// response 2 (the user or the desktop said no).
//
// Thread rules: see BusService. Records, activate and refuseSessions from any thread.
#include "support/BusService.h"
#include "support/Wait.h"

#include <QMutex>
#include <QStringList>
#include <QVariantMap>

namespace kr::test {

class FakeShortcutsPortal : public BusService {
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

    // One BindShortcuts: the session and each shortcut's id with its preferred trigger.
    struct Binding {
        QString session;
        QMap<QString, QString> triggers;
    };

    FakeShortcutsPortal();
    ~FakeShortcutsPortal() override;

    QList<Binding> bindings() const;
    QStringList closedSessions() const;
    bool waitForBindings(int count, int timeoutMs = kDefaultWaitMs) const;
    void refuseSessions();
    // Emits Activated for the shortcut id in session.
    void activate(const QString& session, const QString& id);

    // Called on the service's side.
    uint sessionResponse() const;
    void recordBinding(const Binding& binding);
    void recordClose(const QString& session);

protected:
    bool exportObjects(QDBusConnection& bus) override;

private:
    mutable QMutex m_mutex;
    QList<Binding> m_bindings;  // guarded by m_mutex
    QStringList m_closed;       // guarded by m_mutex
    uint m_sessionResponse = 0; // guarded by m_mutex
};

} // namespace kr::test
