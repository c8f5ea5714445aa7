#pragma once
// An outline view that reports a force click on a row, a record of an outline's state, and small
// helpers for views and outlines.
#include <QMouseEvent>
#include <QPointF>
#include <QRectF>
#include <QTreeView>
#include <QVariantList>

#include <memory>

// Reports a force click (a press that reaches pressure stage 2) with beginForceTouchAtRow
// instead of handling it as a click. A press from a device without pressure is a plain click;
// the stages come from tablet pressure or from pressureChanged.
class ForceTouchOutlineView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int kForceClickStage = 2;
    // Pressure (0 to 1) from which a press counts as stage 2.
    static constexpr double kForceClickPressure = 0.75;

    using QTreeView::QTreeView;
    // The row of a point in viewport coordinates, counting visible rows from 0; -1 on no row.
    int rowAtPoint(const QPoint& point) const;
    bool isTrackingPressure() const { return m_tracking; }
    // A pressure change while the press is tracked, at a stage of 1 or 2.
    void pressureChanged(int stage, const QPoint& viewportPoint);

signals:
    void beginForceTouchAtRow(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;

private:
    void endTracking();
    bool m_tracking = false;
    bool m_forceClickHandled = false;
    std::unique_ptr<QMouseEvent> m_pressEvent;
};

struct OutlineViewState {
    QVariantList expandedRows;
    QVariantList selectedRows;
    QRectF visibleRect;
};

namespace Extras {
// Moves the view so that the middle of its frame lies on the point (parent coordinates).
void setCenterPoint(QWidget* view, QPointF point);
// Whether the view's window is active and its focus is the view or lies inside it.
bool isFirstResponderOrTheSuperviewOfFirstResponder(const QWidget* view);
// Expands every top-level node of the outline, without their children.
void expandAllTopLevelNodes(QTreeView* outline);
} // namespace Extras

namespace DisableSubsAdditions {
// Gives every control below the view, at any depth, the enabled state, and redraws each.
void setSubViewsEnabled(QWidget* view, bool enabled);
} // namespace DisableSubsAdditions
