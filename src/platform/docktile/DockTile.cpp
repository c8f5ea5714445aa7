/*
 * Draws the tile off screen: a content view is sized once, when it is installed, and each
 * display() paints it into a new image, keeps that as the latest and passes it to the handler, if
 * one is set.
 */
#include "platform/docktile/DockTile.h"

#include <QPainter>
#include <QWidget>

namespace platform {

DockTile::DockTile(DockNotificationCenter* notificationCenter, DockNotificationCenter* distributedNotificationCenter)
    : m_notificationCenter(notificationCenter), m_distributedNotificationCenter(distributedNotificationCenter)
{
}

DockTile::~DockTile() = default;

QSize DockTile::size() const { return {kSide, kSide}; }

void DockTile::setContentView(std::shared_ptr<QWidget> view)
{
    m_contentView = std::move(view);
    if (m_contentView)
        m_contentView->setGeometry(0, 0, kSide, kSide);
}

// Borrowed: the pointer is good only while the tile or another holder keeps its share.
QWidget* DockTile::contentView() const { return m_contentView.get(); }

void DockTile::display()
{
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised; unfilled, they would show wherever the view paints
    // nothing.
    image.fill(Qt::transparent);
    if (m_contentView) {
        // No window background: only what the view and its subviews paint ends up in the icon.
        m_contentView->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    // Stored and counted first, so a handler that reads image() or displayCount() sees this
    // rendering.
    m_image = image;
    ++m_displayCount;
    if (m_displayHandler)
        m_displayHandler(m_image);
}

DockNotificationCenter* DockTile::notificationCenter() const { return m_notificationCenter; }

DockNotificationCenter* DockTile::distributedNotificationCenter() const { return m_distributedNotificationCenter; }

void DockTile::setDisplayHandler(DisplayHandler handler) { m_displayHandler = std::move(handler); }

} // namespace platform
