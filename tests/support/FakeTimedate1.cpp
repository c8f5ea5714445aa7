/*
 * Serves a clock service over D-Bus from a small property map kept behind one mutex. A method call
 * on the exported object is logged, then written into the map, then announced with
 * PropertiesChanged; a change made by a test takes the last two steps through the same function.
 * Property reads from the bus use that map too, except the two times, which are worked out anew at
 * each read.
 */
#include "support/FakeTimedate1.h"

#include "platform/time/TimeValue.h"

#include <QDBusMessage>

namespace kr::test {

namespace {

qulonglong nowInMicroseconds()
{
    // The product is a double, cut to whole microseconds by the cast: 2 seconds give 2000000.
    return qulonglong(platform::toUnixSeconds(platform::currentTime()) * 1e6);
}

// Holds no values of its own: the getters look them up in the service by name, so the bus and a
// test calling property() see the same state.
class TimedateObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.timedate1")
    Q_PROPERTY(QString Timezone READ timezone)
    Q_PROPERTY(bool LocalRTC READ localRTC)
    Q_PROPERTY(bool CanNTP READ canNTP)
    Q_PROPERTY(bool NTP READ ntp)
    Q_PROPERTY(bool NTPSynchronized READ ntpSynchronized)
    Q_PROPERTY(qulonglong TimeUSec READ timeUSec)
    Q_PROPERTY(qulonglong RTCTimeUSec READ timeUSec)
public:
    explicit TimedateObject(FakeTimedate1* service) : m_service(service) {}

    QString timezone() const { return value(QStringLiteral("Timezone")).toString(); }
    bool localRTC() const { return value(QStringLiteral("LocalRTC")).toBool(); }
    bool canNTP() const { return value(QStringLiteral("CanNTP")).toBool(); }
    bool ntp() const { return value(QStringLiteral("NTP")).toBool(); }
    bool ntpSynchronized() const { return value(QStringLiteral("NTPSynchronized")).toBool(); }
    qulonglong timeUSec() const { return nowInMicroseconds(); }

public slots:
    void SetTimezone(const QString& timezone, bool interactive)
    {
        // Logged before the change, so a test that sees the new value finds the call already
        // recorded.
        m_service->recordCall(QStringLiteral("SetTimezone"), {timezone, interactive});
        m_service->changeProperty(QStringLiteral("Timezone"), timezone);
    }

    void SetNTP(bool useNTP, bool interactive)
    {
        m_service->recordCall(QStringLiteral("SetNTP"), {useNTP, interactive});
        m_service->changeProperty(QStringLiteral("NTP"), useNTP);
    }

private:
    QVariant value(const QString& name) const { return m_service->property(name); }

    FakeTimedate1* m_service;
};

} // namespace

FakeTimedate1::FakeTimedate1(const QString& timezone) : BusService(QString::fromLatin1(kService))
{
    m_properties = {
        {QStringLiteral("Timezone"), timezone},
        {QStringLiteral("LocalRTC"), false},
        {QStringLiteral("CanNTP"), true},
        {QStringLiteral("NTP"), true},
        {QStringLiteral("NTPSynchronized"), true},
    };
}

FakeTimedate1::~FakeTimedate1()
{
    // Stop while the mutex and the map still exist: the exported object reaches them through its
    // pointer to this service.
    stop();
}

bool FakeTimedate1::exportObjects(QDBusConnection& bus)
{
    return exportObject(bus, kPath, new TimedateObject(this), true);
}

void FakeTimedate1::recordCall(const QString& member, const QVariantList& arguments)
{
    QMutexLocker lock(&m_mutex);
    m_calls.append({QString::fromLatin1(kPath), QString::fromLatin1(kInterface), member, arguments});
}

QList<RecordedCall> FakeTimedate1::calls() const
{
    QMutexLocker lock(&m_mutex);
    return unsharedCopy(m_calls);
}

bool FakeTimedate1::waitForCalls(int count, int timeoutMs) const
{
    // Each check takes and frees the lock inside calls(), so calls can be recorded between checks.
    return waitFor([&] { return calls().size() >= count; }, timeoutMs);
}

QVariant FakeTimedate1::property(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    return m_properties.value(name);
}

void FakeTimedate1::changeProperty(const QString& name, const QVariant& value)
{
    {
        // The lock ends with this block: the signal goes out without it, and whoever reacts to the
        // signal reads the new value.
        QMutexLocker lock(&m_mutex);
        m_properties.insert(name, value);
    }
    sendSignal(QString::fromLatin1(kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
               QStringLiteral("PropertiesChanged"),
               {QString::fromLatin1(kInterface), QVariantMap{{name, value}}, QStringList()});
}

} // namespace kr::test

#include "FakeTimedate1.moc"
