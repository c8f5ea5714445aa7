#pragma once
// A small month grid painted by hand: an optional month-and-year title, the one-letter weekday
// row and four to six week rows. It marks today (red disc), the selected days (grey), the day
// under a drag (green disc) and, when its owner gives one, a heat map of per-day counts. A click
// picks a day (the owner's action, else the tap notifications; a double click cancels the single
// tap), a right click opens the day's empty-space menu, and events, tasks and notes dropped on a
// day move there.
//
// Times are time values in the display zone; "no date" marks an empty selection.
//
// Thread rules: main thread only.
#include "platform/time/TimeValue.h"
#include "common/widgets/Popover.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/focus/SummaryViewController.h"
#include "views/calendar/EmptyMenu.h"

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>

class KRDBaseCalendarViewController;
class QMimeData;
class QTimer;

extern const QString MiniMonthDayTappedNotification;
extern const QString MiniMonthDayTappedSingleNotification;

class KRDMiniMonthView : public QWidget, public EmptyMenuControllerDelegate {
    Q_OBJECT
public:
    // Drag kinds taken, in the order they are offered.
    static const QString kEventDragType;
    static const QString kTaskDragType;
    static const QString kNoteDragType;
    static QStringList acceptedDragTypes();
    // The span question of a dropped repeating event: 0 this, 1 future, 2 all, -1 cancel.
    enum SpanOptions { SpanOptionsForEKEvents, SpanOptionsForRootKREvents, SpanOptionsForKREventOcurrences };
    using SpanRequest = std::function<int(SpanOptions options)>;

    // Made in code: margin 5, neighbouring months' days and the month name shown.
    explicit KRDMiniMonthView(QWidget* parent = nullptr);
    ~KRDMiniMonthView() override;

    // ---- month and selection ----
    platform::TimeValue firstTimeInMonth() const { return m_firstTimeInMonth; }
    platform::TimeValue firstTimeInView() const { return m_firstTimeInView; }
    // Stores 00:00 of the given day (a first of a month) and sets the grid up; no redraw.
    void setFirstTimeInMonth(platform::TimeValue t);
    platform::TimeValue selectedRangeStartTime() const { return m_selectedStart; }
    platform::TimeValue selectedRangeEndTime() const { return m_selectedEnd; }
    // Clamped to the shown month; either end "no date" clears both.
    void setSelectedRange(platform::TimeValue start, platform::TimeValue end);
    void setDisplayedDate(platform::TimeValue date);
    // The first selected day at the current time of day.
    platform::TimeValue displayedDate() const;
    int rowCount() const { return m_rowCount; }

    // ---- heat map: day number (display zone) to count ----
    void setHeatMap(const QHash<qint64, double>& counts, quint64 maxCount);
    bool hasHeatMap() const { return m_hasHeatMap; }
    // The fill of a day with this count: none for 0; yellow up to 0.3 of max, orange up to 0.6,
    // red above.
    static QColor heatColor(double count, quint64 heatMax);

    // ---- options ----
    double margin() const { return m_margin; }
    void setMargin(double m) { m_margin = m; update(); }
    bool singleColumn() const { return m_singleColumn; }
    void setSingleColumn(bool on) { m_singleColumn = on; update(); }
    bool showsNonMonthDays() const { return m_showsNonMonthDays; }
    void setShowsNonMonthDays(bool on) { m_showsNonMonthDays = on; update(); }
    bool showsMonthName() const { return m_showsMonthName; }
    void setShowsMonthName(bool on) { m_showsMonthName = on; update(); }
    // The view moves its own month and selection on a click and uses larger fonts.
    bool onMyOwn() const { return m_onMyOwn; }
    void setOnMyOwn(bool on) { m_onMyOwn = on; update(); }
    // The owner's click action; with one set no tap notification is posted.
    void setAction(std::function<void()> action) { m_action = std::move(action); }
    // Makes new items from the empty-space menu.
    void setEditorDelegate(KRDBaseCalendarViewController* delegate);
    void setSpanRequest(SpanRequest request) { m_spanRequest = std::move(request); }

    // ---- geometry ----
    struct Geometry {
        double rowHeight = 0, colWidth = 0, leftMargin = 0, fontSize = 0, titleFontSize = 0;
        QRectF headerRect, calendarRect;
    };
    Geometry geometryForSize(const QSizeF& bounds) const;
    static double heightForWidth(double width) { return width * double(0.55f); }
    double heightWithWidth(double width) const;
    // The day under a point: no date off the grid with daysOnly, else the month's first (above)
    // or last day (after the month, when neighbouring days are not shown).
    platform::TimeValue timeAtPoint(const QPointF& p, bool daysOnly) const;
    QRectF cellRect(int row, int column) const;
    platform::TimeValue draggedOnTime() const { return m_draggedOnTime; }
    QPointF lastTappedPoint() const { return m_lastTappedPoint; }

    // ---- drops ----
    // Moves the dragged items to the day under the point; false when nothing may move (then
    // nothing changed by this drop stays).
    bool performDrop(const QMimeData& data, const QPointF& point, bool copyOnly = false);

    EmptyMenuController* emptyMenuController();
    void singleTapWithDate(platform::TimeValue date);

    // EmptyMenuControllerDelegate
    bool emptyMenuAnswers(EmptyMenuCommand command) const override;
    void createNewEvent(EmptyMenuController& sender) override;
    void createNewTask(EmptyMenuController& sender) override;
    void colorDay(EmptyMenuController& sender) override;
    void removeColorDay(EmptyMenuController& sender) override;

    QSize sizeHint() const override { return {220, 170}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int firstWeekdaySetting() const;
    void setupMonth(platform::TimeValue first);
    void drawHeader(QPainter& p, const Geometry& g, int firstWeekday);
    void drawGrid(QPainter& p, const Geometry& g);
    // A click on a day, or a key that picks one; moves the own month when onMyOwn.
    void pickDate(platform::TimeValue date, bool fromClick);
    void showDayMenu(const QPoint& at, platform::TimeValue day);
    void updateAccessibleText();
    bool dropItem(const QString& id, platform::TimeValue dropDay);

    platform::TimeValue m_firstTimeInMonth = platform::noDateTime;
    platform::TimeValue m_firstTimeInView = platform::noDateTime;
    platform::TimeValue m_selectedStart = platform::noDateTime;
    platform::TimeValue m_selectedEnd = platform::noDateTime;
    platform::TimeValue m_draggedOnTime = platform::noDateTime;
    int m_rowCount = 6;
    double m_margin = 5.0;
    bool m_singleColumn = false;
    bool m_showsNonMonthDays = true;
    bool m_showsMonthName = true;
    bool m_onMyOwn = false;
    QHash<qint64, double> m_heatMap;
    bool m_hasHeatMap = false;
    quint64 m_heatMax = 0;
    QPointF m_lastTappedPoint;
    std::function<void()> m_action;
    QPointer<KRDBaseCalendarViewController> m_editorDelegate;
    SpanRequest m_spanRequest;
    std::unique_ptr<EmptyMenuController> m_emptyMenu;
    QTimer* m_singleTap = nullptr;
    platform::TimeValue m_pendingTapDate = platform::noDateTime;
};
