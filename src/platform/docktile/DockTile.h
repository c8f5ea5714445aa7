#pragma once
// One application's tile in the Dock: a square image drawn by a content view that a plug-in
// installs. display() renders the view into a transparent image and hands it to the Dock, which
// shows it as the application's icon.
//
// Every operation a plug-in calls is virtual: the plug-in carries its own copy of this code, and
// the calls must reach the Dock's.
#include <QImage>
#include <QSize>

#include <functional>
#include <memory>

class QWidget;

namespace platform {

class DockNotificationCenter;

class DockTile {
public:
    static constexpr int kSide = 128;
    using DisplayHandler = std::function<void(const QImage& image)>;

    // The centres are the Dock's process centre and its distributed centre; either may be null
    // when the Dock offers none. They must outlive every plug-in that observes them.
    explicit DockTile(DockNotificationCenter* notificationCenter = nullptr,
                      DockNotificationCenter* distributedNotificationCenter = nullptr);
    virtual ~DockTile();
    DockTile(const DockTile&) = delete;
    DockTile& operator=(const DockTile&) = delete;

    virtual QSize size() const;
    // Takes a share of the view and gives it the tile's size; nullptr leaves the tile empty.
    virtual void setContentView(std::shared_ptr<QWidget> view);
    virtual QWidget* contentView() const;
    // Renders the content view (or nothing) into a fresh transparent image and hands it on.
    virtual void display();

    virtual DockNotificationCenter* notificationCenter() const;
    virtual DockNotificationCenter* distributedNotificationCenter() const;

    // The Dock's side.
    void setDisplayHandler(DisplayHandler handler);
    QImage image() const { return m_image; }
    int displayCount() const { return m_displayCount; }

private:
    DockNotificationCenter* m_notificationCenter;
    DockNotificationCenter* m_distributedNotificationCenter;
    std::shared_ptr<QWidget> m_contentView;
    DisplayHandler m_displayHandler;
    QImage m_image;
    int m_displayCount = 0;
};

} // namespace platform
