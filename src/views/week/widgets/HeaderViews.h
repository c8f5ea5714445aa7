#pragma once
// The headers above the week grid: the title strip (month and year at the left, the date changer
// at the right) and the row of day titles of one page, a reusable page of the day-titles scroll
// view. Main thread only.
#include "views/week/widgets/InfiniteScrollView.h"

#include <QDate>
#include <QPushButton>

namespace headertitles {
struct Title {
    QString months; // "March", or "Mar - Apr"
    QString year;   // "2016": drawn ultra-light in the secondary colour
    QString text() const { return months + QLatin1Char(' ') + year; }
};
// The visible days' title; the second date's year when the range crosses months.
Title monthTitle(QDate first, QDate last, const QLocale& locale);
// The short day name and the day number.
QString dayLabel(QDate date, const QLocale& locale);

constexpr QSize kDateChangerSize{133, 25};
constexpr int kDateChangerRightInset = 16;
constexpr int kDateChangerTopInset = 13;
constexpr int kSegmentWidths[3] = {30, 65, 30};
} // namespace headertitles

// The momentary "<", "Today", ">" control: nothing stays selected; Tab reaches each segment and
// Space presses it.
class VQDateChanger : public QWidget {
    Q_OBJECT
public:
    enum Segment { Previous = 0, Today = 1, Next = 2 };
    explicit VQDateChanger(QWidget* parent = nullptr);
    QPushButton* segment(int index) const { return m_segments[index]; }

signals:
    void segmentClicked(int segment);

private:
    QPushButton* m_segments[3];
};

class VQInternalCalendarWeekTitleView : public VQLayerBackedView {
    Q_OBJECT
public:
    explicit VQInternalCalendarWeekTitleView(QWidget* parent = nullptr);
    void setDateRange(QDate first, QDate last);
    headertitles::Title title() const { return m_title; }
    VQDateChanger* dateChanger() const { return m_dateChanger; }
    void setTitleFontSize(double size);

protected:
    void drawRect(QPainter& painter, const QRect& dirtyRect) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VQDateChanger* m_dateChanger;
    headertitles::Title m_title;
    double m_fontSize = 20;
};

// One day's title; today's day number sits in a circle of the tint colour.
class VQDayTitleView : public VQLayerBackedView {
    Q_OBJECT
public:
    explicit VQDayTitleView(QWidget* parent = nullptr);
    void setDate(QDate date, bool isToday);
    QDate date() const { return m_date; }
    bool isToday() const { return m_isToday; }
    QString text() const { return m_text; }
    void setTintColor(const QColor& color) { m_tint = color; update(); }
    QRectF circleRect() const;
    // Where the weekday's name is drawn on today's title: it ends where the badge begins.
    QRectF todayNameRect() const { return m_isToday ? QRectF(circleRect().left() - nameWidth(), 0, nameWidth(), height()) : QRectF(); }

protected:
    void drawRect(QPainter& painter, const QRect& dirtyRect) override;

private:
    QRectF numberRect() const;
    double nameWidth() const;
    QDate m_date;
    QString m_text;
    QColor m_tint = QColor(0, 122, 255);
    bool m_isToday = false;
};

// The day titles of one page, side by side in equal columns.
class VQInternalCalendarWeekDaysHeaderView : public VQInfiniteScrollViewReusableView {
    Q_OBJECT
public:
    explicit VQInternalCalendarWeekDaysHeaderView(QWidget* parent = nullptr);
    void setDateRange(QDate first, int days, QDate today);
    QList<VQDayTitleView*> dayTitles() const;
    // Titles kept hidden for the next range.
    int recycledTitleCount() const { return int(m_recycled.size()); }
    void prepareForReuse() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTitles();
    QList<VQDayTitleView*> m_titles;
    QList<VQDayTitleView*> m_recycled;
};
