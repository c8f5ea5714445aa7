#pragma once
// Three companions of the week grid: the current-time line, the split view between the all-day
// and the timed pane, and the recorder that holds reload requests while reloads are deferred.
// Main thread only.
#include "common/widgets/LayerBackedView.h"

#include <QColor>
#include <QSplitter>

#include <functional>
#include <vector>

// The line at the current time. It is given a frame 1 point high; the line runs through its middle
// from `lineStartOffset` to the right edge.
class VQCalenderTimeIndicatorView : public VQLayerBackedView {
    Q_OBJECT
public:
    explicit VQCalenderTimeIndicatorView(QWidget* parent = nullptr);
    void setLineColor(const QColor& color);
    QColor lineColor() const { return m_lineColor; }
    // The x of the represented date's column; kept for the week view, not drawn.
    void setTimeBubbleOffset(double offset);
    double timeBubbleOffset() const { return m_timeBubbleOffset; }
    void setLineStartOffset(double offset);
    double lineStartOffset() const { return m_lineStartOffset; }

protected:
    void drawRect(QPainter& painter, const QRect& dirtyRect) override;

private:
    QColor m_lineColor = Qt::red;
    double m_timeBubbleOffset = 0;
    double m_lineStartOffset = 0;
};

// The panes one above the other, with a thin divider in a colour of its own.
class VQCalendarWeekSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit VQCalendarWeekSplitView(QWidget* parent = nullptr);
    // An invalid colour draws the divider in the palette's window-text colour.
    void setDividerColor(const QColor& color);
    QColor dividerColor() const { return m_dividerColor; }

protected:
    QSplitterHandle* createHandle() override;

private:
    QColor m_dividerColor;
};

// Records calls while reloads are deferred. `run` replays each once: the calls recorded during
// the latest pass of the event loop first, and within a pass the latest call first.
class VQCalendarWeekViewDeferer : public QObject {
    Q_OBJECT
public:
    explicit VQCalendarWeekViewDeferer(QObject* parent = nullptr) : QObject(parent) {}
    void record(std::function<void()> call);
    bool hasRecordedCalls() const { return !m_groups.empty(); }
    void run();

private:
    std::vector<std::vector<std::function<void()>>> m_groups;
    bool m_groupOpen = false;
};
