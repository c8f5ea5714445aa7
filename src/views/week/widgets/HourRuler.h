#pragma once
// The hour ruler beside the timed pane: a label per hour from 1 to 23 (none at midnight, none
// under the bubble or cut by the shown part's edge), the hours evenly over the view's height, and
// a white bubble with the represented time at its place.
// Main thread only.
#include "common/widgets/LayerBackedView.h"
#include "views/week/widgets/ScrollView.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QTime>

#include <memory>
#include <optional>

class VQCalendarWeekViewTheme;

namespace hourruler {
// "1 AM" ... "11 AM", "Noon", "1 PM" ... "11 PM", or "01:00" ... "23:00"; empty for 0 and 24.
QString hourLabel(int hour, bool uses24HourClock);
// Times of items and the bubble: "9 AM", "1:30 PM", or "13:00".
QString timeText(QTime time, bool uses24HourClock);
// Whether the locale writes times with a day-period mark.
bool localeUses24HourClock(const QLocale& locale);
constexpr int kHoursPerDay = 24;
constexpr double kBubbleHeight = 16.0;
constexpr double kLabelRightInset = 6.0;
} // namespace hourruler

class VQHourTimelineView : public VQLayerBackedView {
    Q_OBJECT
public:
    explicit VQHourTimelineView(QWidget* parent = nullptr);
    void setUses24HourClock(bool on);
    bool uses24HourClock() const { return m_uses24; }
    void setLabelFont(const QFont& font);
    void setLabelColor(const QColor& color);
    void setBubbleColor(const QColor& color);
    // The represented time, shown in the bubble when `showsTimeBubble` is on.
    void setTime(QTime time);
    QTime time() const { return m_time; }
    void setShowsTimeBubble(bool on);
    bool showsTimeBubble() const { return m_showsBubble; }

    double hourHeight() const { return height() / double(hourruler::kHoursPerDay); }
    double yForTime(QTime time) const;
    // Where a label sits: vertically centred on its hour line, right-aligned.
    QRectF labelRect(int hour) const;
    QRectF bubbleRect() const;
    // The part of the ruler its scroll view shows; the whole ruler outside one.
    QRectF shownRect() const;

protected:
    void drawRect(QPainter& painter, const QRect& dirtyRect) override;

private:
    QFont m_font;
    QColor m_labelColor = QColor(128, 128, 128);
    QColor m_bubbleColor = Qt::red;
    QTime m_time = QTime(0, 0);
    bool m_uses24 = false;
    bool m_showsBubble = false;
};

// Fills its bounds with a gradient running down the y axis: first stop at the top edge, last at
// the bottom. No gradient draws nothing.
class VQInternalGradientView : public VQLayerBackedView {
    Q_OBJECT
public:
    explicit VQInternalGradientView(QWidget* parent = nullptr);
    void setGradient(std::optional<QGradientStops> stops);
    const std::optional<QGradientStops>& gradient() const { return m_stops; }

protected:
    void drawRect(QPainter& painter, const QRect& dirtyRect) override;

private:
    std::optional<QGradientStops> m_stops;
};

// The ruler as a vertical follower of the timed pane: its document is one hour view, with a
// header that stays at the top and fades the labels out under the top edge.
class VQInternalCalendarDayTimelineView : public VQScrollView {
    Q_OBJECT
public:
    static constexpr QRect kHeaderFrame{0, 0, 100, 20};

    explicit VQInternalCalendarDayTimelineView(QWidget* parent = nullptr);
    VQHourTimelineView* hourView() const { return m_hourView; }
    VQInternalGradientView* gradientHeaderView() const { return m_header; }
    // The height of the whole day; the ruler is as wide as the view.
    void setDayHeight(double height);
    // The header fades from the theme's active background to clear; no theme, no gradient.
    void setTheme(std::shared_ptr<const VQCalendarWeekViewTheme> theme);
    const std::shared_ptr<const VQCalendarWeekViewTheme>& theme() const { return m_theme; }

protected:
    void layoutSubviews() override;
    // Which labels the edge cuts changes with the offset: a moved ruler is drawn again whole.
    void contentOffsetChanged() override;

private:
    VQHourTimelineView* m_hourView;
    VQInternalGradientView* m_header;
    std::shared_ptr<const VQCalendarWeekViewTheme> m_theme;
    double m_dayHeight = 960;
};
