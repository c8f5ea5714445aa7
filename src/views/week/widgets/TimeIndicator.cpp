/*
 * Draws the current-time line and the divider between the week panes, and holds postponed calls
 * until they are replayed. The line's setters store a value and ask for a repaint, which reads it
 * back in `drawRect`. Divider handles keep no colour but ask their split view while painting.
 * Recorded calls are gathered into one group per event-loop pass, and `run` empties the groups
 * from the newest back.
 */
#include "views/week/widgets/TimeIndicator.h"

#include <QPainter>
#include <QTimer>
#include <QtGlobal>

#include <cstdio>

VQCalenderTimeIndicatorView::VQCalenderTimeIndicatorView(QWidget* parent) : VQLayerBackedView(parent)
{
    setOpaque(false);
    setBackgroundColor(QColor());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VQCalenderTimeIndicatorView::setLineColor(const QColor& color)
{
    m_lineColor = color;
    update();
}

void VQCalenderTimeIndicatorView::setTimeBubbleOffset(double offset)
{
    m_timeBubbleOffset = offset;
    update();
}

void VQCalenderTimeIndicatorView::setLineStartOffset(double offset)
{
    m_lineStartOffset = offset;
    update();
}

void VQCalenderTimeIndicatorView::drawRect(QPainter& painter, const QRect&)
{
    painter.save();
    painter.setPen(QPen(m_lineColor, 1.0));
    // In a frame 1 point high y is 0.5, so the 1-wide pen fills the row from 0 to 1 instead of
    // straddling two.
    const double y = height() * 0.5;
    painter.drawLine(QPointF(m_lineStartOffset, y), QPointF(width(), y));
    painter.restore();
}

namespace {
class DividerHandle : public QSplitterHandle {
public:
    DividerHandle(Qt::Orientation o, VQCalendarWeekSplitView* parent) : QSplitterHandle(o, parent), m_owner(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor c = m_owner->dividerColor();
        p.fillRect(rect(), c.isValid() ? c : palette().color(QPalette::WindowText));
    }

private:
    VQCalendarWeekSplitView* m_owner;
};
} // namespace

VQCalendarWeekSplitView::VQCalendarWeekSplitView(QWidget* parent) : QSplitter(Qt::Vertical, parent)
{
    setHandleWidth(1);
    setChildrenCollapsible(false);
}

void VQCalendarWeekSplitView::setDividerColor(const QColor& color)
{
    m_dividerColor = color;
    // A splitter has one handle per pane, the first of them hidden, so `count()` covers them all.
    for (int i = 0; i < count(); ++i)
        handle(i)->update();
}

QSplitterHandle* VQCalendarWeekSplitView::createHandle()
{
    return new DividerHandle(orientation(), this);
}

void VQCalendarWeekViewDeferer::record(std::function<void()> call)
{
    if (!m_groupOpen) {
        // Calls of one pass of the event loop form one group.
        m_groups.emplace_back();
        m_groupOpen = true;
        // With `this` as context the timer is dropped if the deferer is destroyed first.
        QTimer::singleShot(0, this, [this] { m_groupOpen = false; });
    }
    m_groups.back().push_back(std::move(call));
}

void VQCalendarWeekViewDeferer::run()
{
    std::fputs("[VQCalendarWeekViewDeferer run]\n", stderr);
    m_groupOpen = false;
    // Taken out before replaying: a replayed call may record again.
    while (!m_groups.empty()) {
        std::vector<std::function<void()>> group = std::move(m_groups.back());
        m_groups.pop_back();
        // Calls a and b of one pass and c of a later one run as c, b, a.
        for (auto it = group.rbegin(); it != group.rend(); ++it)
            (*it)();
    }
}
