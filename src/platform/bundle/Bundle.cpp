/*
 * Answers which program is running: info values are fixed at build time, while the identifier
 * starts from the build's value and can be replaced under a mutex.
 */
#include "platform/bundle/Bundle.h"

#include <mutex>

namespace platform::bundle {

namespace {
std::mutex g_mutex;
QString& identifier()
{
    static QString id = QStringLiteral(KR_BUNDLE_ID);
    return id;
}
} // namespace

QString mainBundleIdentifier()
{
    // The returned copy is made before the lock is released.
    std::lock_guard lock(g_mutex);
    return identifier();
}

void setMainBundleIdentifier(const QString& id)
{
    std::lock_guard lock(g_mutex);
    identifier() = id;
}

QVariant infoValue(const QString& key)
{
    if (key == QLatin1String("CFBundleShortVersionString"))
        return QStringLiteral(KR_VERSION);
    if (key == QLatin1String("CFBundleVersion"))
        return QStringLiteral(KR_BUILD_NUMBER);
    if (key == QLatin1String("CFBundleIdentifier"))
        return mainBundleIdentifier();
    return {};
}

} // namespace platform::bundle
