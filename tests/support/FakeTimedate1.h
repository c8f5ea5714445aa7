#pragma once
// A stand-in for the time and date service, org.freedesktop.timedate1 at
// /org/freedesktop/timedate1, on the test program's session bus (code under test takes the bus
// connection it should use). It serves the properties Timezone, LocalRTC, CanNTP, NTP,
// NTPSynchronized, TimeUSec and RTCTimeUSec (the times from platform::Clock), records SetTimezone
// and SetNTP, applies them and announces the change with PropertiesChanged, as the real service
// does. changeProperty() makes the same announcement for a change made outside the program.
//
// Thread rules: see BusService. Records and changeProperty from any thread.
#include "support/BusService.h"
#include "support/Wait.h"

#include <QMutex>
#include <QVariantMap>

namespace kr::test {

class FakeTimedate1 : public BusService {
public:
    static constexpr const char* kService = "org.freedesktop.timedate1";
    static constexpr const char* kPath = "/org/freedesktop/timedate1";
    static constexpr const char* kInterface = "org.freedesktop.timedate1";

    explicit FakeTimedate1(const QString& timezone = QStringLiteral("UTC"));
    ~FakeTimedate1() override;

    QList<RecordedCall> calls() const;
    bool waitForCalls(int count, int timeoutMs = kDefaultWaitMs) const;

    QVariant property(const QString& name) const;
    // Sets a property and emits PropertiesChanged for it.
    void changeProperty(const QString& name, const QVariant& value);

    // Called by the exported object on the service thread.
    void recordCall(const QString& member, const QVariantList& arguments);

protected:
    bool exportObjects(QDBusConnection& bus) override;

private:
    mutable QMutex m_mutex;
    QVariantMap m_properties;   // guarded by m_mutex
    QList<RecordedCall> m_calls; // guarded by m_mutex
};

} // namespace kr::test
