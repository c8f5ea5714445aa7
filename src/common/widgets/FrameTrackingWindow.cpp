#include "common/widgets/FrameTrackingWindow.h"

#include <QEvent>

FrameTrackingWindow::FrameTrackingWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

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
    m_offset = frameGeometry().topLeft() - window->frameGeometry().topLeft();
    window->installEventFilter(this);
}

bool FrameTrackingWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tracked && event->type() == QEvent::Move)
        move(m_tracked->frameGeometry().topLeft() + m_offset);
    return QWidget::eventFilter(watched, event);
}
