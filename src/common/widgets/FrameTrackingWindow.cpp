/*
 * Makes a window follow another one at a fixed offset, by filtering the tracked window's events
 * and repeating its moves.
 */
#include "common/widgets/FrameTrackingWindow.h"

#include <QEvent>

FrameTrackingWindow::FrameTrackingWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

// The two unnamed arguments are ignored.
FrameTrackingWindow::FrameTrackingWindow(const QRect& contentRect, unsigned, bool, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(contentRect);
}

FrameTrackingWindow::~FrameTrackingWindow()
{
    if (m_tracked)
        m_tracked->removeEventFilter(this);
}

void FrameTrackingWindow::automaticallyTrackFrameWithWindow(QWidget* window)
{
    if (m_tracked)
        m_tracked->removeEventFilter(this);
    m_tracked = window;
    if (!window)
        return;
    // Records the present distance first, so tracking starts without a jump.
    updateTrackingOffset();
    window->installEventFilter(this);
}

void FrameTrackingWindow::updateTrackingOffset()
{
    // With this window at (120, 80) and the tracked one at (100, 50) the offset is (20, 30).
    if (m_tracked)
        m_offset = frameGeometry().topLeft() - m_tracked->frameGeometry().topLeft();
}

void FrameTrackingWindow::setFrameTopLeftPoint(const QPoint& topLeft)
{
    move(topLeft);
    // An explicit move through here sets the distance kept from then on.
    updateTrackingOffset();
}

bool FrameTrackingWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only moves are followed: a resize that keeps the corner in place moves nothing.
    if (watched == m_tracked && event->type() == QEvent::Move)
        setFrameTopLeftPoint(m_tracked->frameGeometry().topLeft() + m_offset);
    // The event is passed on, so the tracked window still handles its own move.
    return QWidget::eventFilter(watched, event);
}
