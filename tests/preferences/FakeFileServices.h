#pragma once
// The two desktop services the Advanced pane hands files to, on the test program's bus: the file
// manager (org.freedesktop.FileManager1, ShowItems) and the portal's mail composer
// (org.freedesktop.portal.Desktop, org.freedesktop.portal.Email.ComposeEmail). Each records what
// it was asked; the composer records the files behind the descriptors it was handed, read on
// arrival. refuse() makes every later call fail.
//
// Thread rules: see BusService; records from any thread.
#include "support/BusService.h"
#include "support/Wait.h"

#include <QMutex>
#include <QStringList>
#include <QVariantMap>

namespace prefstest {

class FakeFileService : public kr::test::BusService {
public:
    struct Call {
        QString member;
        QStringList uris;         // ShowItems
        QVariantMap options;      // ComposeEmail, without the descriptors
        QStringList attachedFiles; // ComposeEmail: the files the descriptors stand for
        QList<QByteArray> attachedStarts; // their first bytes
    };

    static FakeFileService* fileManager();
    static FakeFileService* emailPortal();
    ~FakeFileService() override;

    QList<Call> calls() const;
    bool waitForCalls(int count, int timeoutMs = kr::test::kDefaultWaitMs) const;
    void refuse();

    // Called on the service's side.
    void record(const Call& call);
    bool refusing() const;

protected:
    FakeFileService(const QString& name, const QString& path);
    bool exportObjects(QDBusConnection& bus) override;

private:
    const QString m_path;
    mutable QMutex m_mutex;
    QList<Call> m_calls;    // guarded by m_mutex
    bool m_refuse = false;  // guarded by m_mutex
};

} // namespace prefstest
