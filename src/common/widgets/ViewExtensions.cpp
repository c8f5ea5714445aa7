/*
 * Holds back a left press from a pressure-reporting device until it proves to be a force click or
 * an ordinary one. The press is cloned and tracked; reaching the force stage emits the row once
 * and swallows the click, while a move or release before that replays the stored press to
 * QTreeView and then passes on the current event. The free functions centre a widget, test where
 * the focus lies, expand top-level nodes and switch the controls inside a view on or off.
 */
#include "common/widgets/ViewExtensions.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTextEdit>

#include <cmath>

// ---- ForceTouchOutlineView ----

int ForceTouchOutlineView::rowAtPoint(const QPoint& point) const
{
    const QModelIndex target = indexAt(point);
    if (!target.isValid())
        return -1;
    // Counts down from the first row with indexBelow, which skips the children of collapsed nodes,
    // so the cost grows with the row's position. Row and parent are compared but not the column,
    // as the point may lie in another column than the walk. With the first node expanded, its
    // first child gives 1.
    int row = 0;
    for (QModelIndex i = model() ? model()->index(0, 0, rootIndex()) : QModelIndex(); i.isValid(); i = indexBelow(i)) {
        if (i.row() == target.row() && i.parent() == target.parent())
            return row;
        ++row;
    }
    return -1;
}

static bool reportsPressure(const QMouseEvent* event)
{
    const QPointingDevice* device = event->pointingDevice();
    return device && device->capabilities().testFlag(QInputDevice::Capability::Pressure);
}

void ForceTouchOutlineView::mousePressEvent(QMouseEvent* event)
{
    m_forceClickHandled = false;
    if (event->button() == Qt::LeftButton && reportsPressure(event)) {
        // Hold the press back until it is clear whether it becomes a force click.
        m_tracking = true;
        // Qt's event is valid only during this call, so a copy is kept for endTracking to replay.
        m_pressEvent.reset(event->clone());
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void ForceTouchOutlineView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_tracking) {
        QTreeView::mouseMoveEvent(event);
        return;
    }
    // A move without a change of position leaves the press pending; after a force click, moves are
    // swallowed until the release.
    if (m_forceClickHandled || (m_pressEvent && event->position() == m_pressEvent->position())) {
        event->accept();
        return;
    }
    // A drag before any force click: the press goes on as an ordinary one.
    endTracking();
    QTreeView::mouseMoveEvent(event);
}

void ForceTouchOutlineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_tracking) {
        QTreeView::mouseReleaseEvent(event);
        return;
    }
    const bool handled = m_forceClickHandled;
    // Replays a pending press first, so that QTreeView gets press and release as a pair and can
    // make a click of them.
    endTracking();
    if (handled)
        event->accept();
    else
        QTreeView::mouseReleaseEvent(event);
}

void ForceTouchOutlineView::tabletEvent(QTabletEvent* event)
{
    if (m_tracking && event->pressure() >= kForceClickPressure)
        pressureChanged(kForceClickStage, viewport()->mapFrom(this, event->position().toPoint()));
    QTreeView::tabletEvent(event);
}

void ForceTouchOutlineView::pressureChanged(int stage, const QPoint& viewportPoint)
{
    if (!m_tracking || m_forceClickHandled || stage != kForceClickStage)
        return;
    m_forceClickHandled = true;
    emit beginForceTouchAtRow(rowAtPoint(viewportPoint));
}

void ForceTouchOutlineView::endTracking()
{
    const bool replay = !m_forceClickHandled && m_pressEvent;
    // Press and flag are cleared before QTreeView runs, since its press handling can emit signals
    // whose slots lead back into this view.
    std::unique_ptr<QMouseEvent> press = std::move(m_pressEvent);
    m_tracking = false;
    if (replay)
        QTreeView::mousePressEvent(press.get());
}

// ---- Extras ----

namespace Extras {

void setCenterPoint(QWidget* view, QPointF point)
{
    if (!view)
        return;
    const QRect f = view->geometry();
    // Dividing by 2.0 keeps the half: width 101 centred on 100 gives 49.5, which lround takes to
    // 50.
    view->move(int(std::lround(point.x() - f.width() / 2.0)), int(std::lround(point.y() - f.height() / 2.0)));
}

bool isFirstResponderOrTheSuperviewOfFirstResponder(const QWidget* view)
{
    if (!view || !view->window() || !view->window()->isActiveWindow())
        return false;
    const QWidget* focus = view->window()->focusWidget();
    for (const QWidget* w = focus; w; w = w->parentWidget())
        if (w == view)
            return true;
    return false;
}

void expandAllTopLevelNodes(QTreeView* outline)
{
    if (!outline || !outline->model())
        return;
    QAbstractItemModel* model = outline->model();
    const QModelIndex first = model->index(0, 0, outline->rootIndex());
    if (!first.isValid())
        return;
    const QModelIndex parent = first.parent();
    for (int r = 0; r < model->rowCount(parent); ++r)
        outline->expand(model->index(r, 0, parent));
}

} // namespace Extras

namespace DisableSubsAdditions {

// Controls take an enabled state; plain containers pass it on to their insides only.
static bool isControl(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractItemView*>(w);
}

void setSubViewsEnabled(QWidget* view, bool enabled)
{
    if (!view)
        return;
    for (QObject* child : view->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow())
            continue;
        if (isControl(w))
            w->setEnabled(enabled);
        // Goes into controls too, so that the line edit inside a spin box gets the state as well.
        setSubViewsEnabled(w, enabled);
        w->update();
    }
}

} // namespace DisableSubsAdditions
