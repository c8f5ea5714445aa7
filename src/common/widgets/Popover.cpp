#include "common/widgets/Popover.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

KRPopover::KRPopover(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
}

KRPopover::~KRPopover()
{
    // The content view belongs to its controller, not to the popover.
    if (m_content && m_content->isViewLoaded() && m_content->view()->parentWidget() == this)
        m_content->view()->setParent(nullptr);
}

void KRPopover::showRelativeToRect(const QRect& rect, QWidget* view, Qt::Edge preferredEdge)
{
    if (!m_content || !view)
        return;
    QWidget* content = m_content->view();
    if (content->parentWidget() != this) {
        content->setParent(this);
        layout()->addWidget(content);
    }
    content->show();
    const QSize size = m_contentSize + QSize(2, 2);
    resize(size);

    const QRect anchor(view->mapToGlobal(rect.topLeft()), rect.size());
    QRect screen(QPoint(-100000, -100000), QSize(200000, 200000));
    if (QScreen* s = view->screen())
        screen = s->availableGeometry();
    auto placed = [&](Qt::Edge edge) {
        switch (edge) {
        case Qt::TopEdge:
            return QRect(QPoint(anchor.center().x() - size.width() / 2, anchor.top() - size.height()), size);
        case Qt::BottomEdge:
            return QRect(QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1), size);
        case Qt::LeftEdge:
            return QRect(QPoint(anchor.left() - size.width(), anchor.center().y() - size.height() / 2), size);
        case Qt::RightEdge:
            return QRect(QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2), size);
        }
        return QRect(anchor.bottomLeft(), size);
    };
    auto opposite = [](Qt::Edge e) {
        switch (e) {
        case Qt::TopEdge:
            return Qt::BottomEdge;
        case Qt::BottomEdge:
            return Qt::TopEdge;
        case Qt::LeftEdge:
            return Qt::RightEdge;
        case Qt::RightEdge:
            return Qt::LeftEdge;
        }
        return e;
    };
    QRect frame = placed(preferredEdge);
    if (!screen.contains(frame)) {
        const QRect other = placed(opposite(preferredEdge));
        if (screen.contains(other))
            frame = other;
    }
    move(frame.topLeft());
    m_shown = true;
    show();
    raise();
}

void KRPopover::performClose()
{
    if (!m_shown)
        return;
    hide();
}

void KRPopover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        performClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KRPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    finishClosing();
}

void KRPopover::finishClosing()
{
    if (!m_shown)
        return;
    m_shown = false;
    emit didClose();
}

void KRPopover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A light, rounded panel with a hairline edge.
    p.setPen(QPen(QColor(0, 0, 0, 60), 1));
    p.setBrush(QColor(250, 250, 250));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}
