#include "common/widgets/Popover.h"

#include "common/colors/Contrast.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <QVBoxLayout>

namespace {
constexpr double kEdgeRatio = 3.0;
} // namespace

// A tool window rather than a system popup: a popup would be closed by the system on any outside
// press and on a modal question of its content, with no chance to refuse.
KRPopover::KRPopover(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(tr("Popover"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
}

KRPopover::~KRPopover()
{
    qApp->removeEventFilter(this);
    // The content view belongs to its controller, not to the popover.
    if (m_content && m_content->isViewLoaded() && m_content->view()->parentWidget() == this)
        m_content->view()->setParent(nullptr);
}

QRect KRPopover::keptOnScreen(QRect frame, const QRect& screen)
{
    // Taller or wider than the screen: as large as it is, the content's own scrolling takes the rest.
    frame.setSize(frame.size().boundedTo(screen.size()));
    // Then moved in, so no edge is cut off (an anchor near a corner, a short screen).
    frame.moveLeft(std::clamp(frame.left(), screen.left(), screen.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), screen.top(), screen.bottom() - frame.height() + 1));
    return frame;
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
    frame = keptOnScreen(frame, screen);
    if (frame.size() != size)
        resize(frame.size());
    move(frame.topLeft());
    emit willShow();
    m_shown = true;
    m_willCloseSent = false;
    show();
    raise();
    activateWindow();
    qApp->installEventFilter(this);
    emit didShow();
}

void KRPopover::performClose()
{
    if (!m_shown)
        return;
    if (m_shouldClose && !m_shouldClose())
        return;
    closeNow();
}

void KRPopover::closeNow()
{
    if (!m_shown)
        return;
    m_willCloseSent = true;
    emit willClose();
    hide();
}

bool KRPopover::isOutsidePress(QObject* watched) const
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    // A modal window is up (a question of the content): the press belongs to it.
    if (QApplication::activeModalWidget())
        return false;
    for (QWidget* w = widget->window(); w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == this)
            return false;
    return true;
}

bool KRPopover::eventFilter(QObject* watched, QEvent* event)
{
    if (m_shown && m_behavior != Behavior::ApplicationDefined && event->type() == QEvent::MouseButtonPress
        && isOutsidePress(watched)) {
        // A press travels up the parents as copies with one timestamp: ask once per press. The
        // press itself goes on.
        const quint64 stamp = static_cast<QInputEvent*>(event)->timestamp();
        if (stamp != m_lastOutsidePress) {
            m_lastOutsidePress = stamp;
            performClose();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KRPopover::keyPressEvent(QKeyEvent* event)
{
    const bool cancelKey = event->key() == Qt::Key_Escape
                           || (event->key() == Qt::Key_Period && event->modifiers().testFlag(Qt::ControlModifier));
    if (cancelKey) {
        m_cancelKeyClose = true;
        performClose();
        m_cancelKeyClose = false;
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
    qApp->removeEventFilter(this);
    if (!m_willCloseSent)
        emit willClose();
    m_shown = false;
    emit didClose();
}

void KRPopover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A rounded panel of the palette's window colour; its hairline edge is a graphic, so 3:1
    // against the panel, which over a window of the same colour is all that sets it apart.
    const QColor panel = palette().color(QPalette::Window);
    p.setPen(QPen(KRContrast::readableOn(palette().color(QPalette::Mid), panel, kEdgeRatio), 1));
    p.setBrush(panel);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}
