/*
 * Connects a D-Bus signal to the recorder's slot and reads the stored messages back by index or
 * count.
 */
#include "support/SignalRecorder.h"

#include "support/BusService.h"

namespace kr::test {

bool SignalRecorder::listen(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                            const QString& name)
{
    return bus.connect(service, path, interface, name, this, SLOT(record(QDBusMessage)));
}

QVariantList SignalRecorder::arguments(int index) const
{
    QVariantList plain;
    // An index out of range yields a default message without arguments, so the result is an empty
    // list.
    for (const QVariant& a : m_messages.value(index).arguments())
        plain.append(plainDBusValue(a));
    return plain;
}

bool SignalRecorder::waitForCount(int count, int timeoutMs) const
{
    return waitFor([&] { return m_messages.size() >= count; }, timeoutMs);
}

} // namespace kr::test
