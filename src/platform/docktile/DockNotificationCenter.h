#pragma once
// The notification centres of the Dock's process as a tile plug-in sees them. A plug-in links
// nothing of the host, so the host hands its centres over with each tile (see DockTile).
#include <QString>
#include <QVariantMap>

#include <functional>

namespace platform {

// Posted by the Dock when the system clock was set (also after a time-zone change or a resume).
inline constexpr char kSystemClockDidChangeNotification[] = "NSSystemClockDidChangeNotification";
// Posted by the Dock when the local calendar day changed (midnight, or a clock set across days).
inline constexpr char kCalendarDayChangedNotification[] = "NSCalendarDayChangedNotification";

class DockNotificationCenter {
public:
    using Token = quint64;
    using Handler = std::function<void(const QString& name, const QVariantMap& userInfo)>;

    virtual ~DockNotificationCenter() = default;
    // Observes every notification of that name, whatever its sender; delivered on the main thread.
    virtual Token addObserver(const QString& name, Handler handler) = 0;
    virtual void removeObserver(Token token) = 0;
};

} // namespace platform
