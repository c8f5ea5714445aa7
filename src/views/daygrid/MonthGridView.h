#pragma once
// A plain month grid over the calendar view base: a row of weekday names over six weeks of seven
// days, each day a cell with its number and one line per item (events, all-day first, then tasks,
// then notes; "+N more" when they don't fit): all-day and multi-day events as coloured bars that
// join across days, timed events after their start time. Its controller moves the window to a
// month and opens items. Sizes follow the font; colours come from the palette.
//
// Mouse: a click selects the item under it (Control adds to the selection), a double click
// opens the item's editor or a new event on the day; a right click shows the item's row menu or
// the empty-space menu. Keyboard: the arrows move between days (Up and Down between the items of
// a day first), Return opens the selected item's summary, Delete deletes the selection.
//
// Thread rules: main thread.
#include "views/daygrid/CalendarViewController.h"

class KRDMonthGridView : public KRDCalendarView {
    Q_OBJECT
public:
    static constexpr int kColumns = 7;
    static constexpr int kRows = 6;

    explicit KRDMonthGridView(QWidget* parent = nullptr);

    // Shows the six weeks around the month of the time, starting on the first weekday.
    void setMonth(platform::TimeValue t);
    // The weekday the rows start on, 1 (Sunday) to 7 (Saturday). Unset (0), it follows the month
    // view's setting (0 there: today's weekday), and the locale's when that is out of range.
    int firstWeekday() const;
    void setFirstWeekday(int weekday);
    // What the grid draws: the weekday name over a column and the number of a cell's day.
    QString weekdayTitle(int column) const;
    QString dayTitle(int index) const;
    platform::TimeValue dayAtIndex(int index) const;
    QRect cellRect(int index) const;
    // Heights taken from the font: the weekday row, a day number's line and an item's line.
    int weekdayRowHeight() const;
    int dayTitleHeight() const;
    int itemHeight() const;
    platform::TimeValue month() const { return m_month; }
    int dayCount() const { return kColumns * kRows; }

    QRect rectForTime(platform::TimeValue t) const override;
    // The start of the day under the point; "no date" outside the grid.
    platform::TimeValue timeAtPoint(QPoint p) const override;
    bool answersTimeAtPoint() const override { return true; }
    // Lays the items out and records where each is drawn.
    void layoutItems();
    // The IDs drawn in a day's cell, in order.
    QStringList itemsShownOnDay(platform::TimeValue t) const;
    // A bar's stretch of days within one week row (cells first to last, on one line): its title
    // runs over the whole stretch, not only its first cell.
    struct BarRun {
        QString id;
        int first = 0;
        int last = 0;
        int line = 0;
    };
    QList<BarRun> barRuns() const;
    QRect barTitleRect(const BarRun& run) const;
    // The bar's fill and the colour its title is drawn in on it.
    QColor barFillColor(const BarRun& run) const;
    QColor barTextColor(const BarRun& run) const;

    // The day the keyboard is on (an index into the grid).
    int focusedDay() const { return m_focusedDay; }
    void setFocusedDay(int index);
    void selectItemAboveSelection() override;
    void selectItemBelowSelection() override;
    void selectItemRightOfSelection() override;
    void selectItemLeftOfSelection() override;

    bool emptyMenuAnswers(EmptyMenuCommand command) const override;
    void createNewEvent(EmptyMenuController& sender) override;
    void createNewTask(EmptyMenuController& sender) override;

signals:
    void itemActivated(const QString& id);
    void itemDoubleClicked(const QString& id);
    void newItemRequested(const QString& itemClass, platform::TimeValue day, const QRect& rect);

protected:
    void drawRect(QPainter& painter, const QRect& dirtyRect) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int dayIndexAt(QPoint p) const;
    QStringList orderedItemsOfDay(platform::TimeValue day) const;
    bool isBar(const QString& id) const;
    // The day's lines: bars on the lines they hold in the week (`barLine`, filled as days are
    // laid out from the week's first), "" where a line is free, then the other items.
    QStringList linesOfDay(int index, QHash<QString, int>& barLine) const;
    // The rectangle of a cell's item line, and of a bar's fill on it.
    QRect lineRect(int index, int line) const;
    QRect barRect(int index, int line, const QString& id) const;
    void drawItem(QPainter& painter, const QString& id, int index, int lineNumber);
    void drawBarTitles(QPainter& painter);
    void selectOnly(const QString& id);
    void moveFocus(int delta);
    void announce();
    void showContextMenu(QPoint p);

    platform::TimeValue m_month = platform::noDateTime;
    int m_firstWeekday = 0;
    int m_focusedDay = 0;
    QHash<int, QStringList> m_shownByDay;   // day index -> IDs drawn
    QHash<int, int> m_hiddenCountByDay;     // day index -> items not drawn
};

class KRDMonthGridViewController : public KRDCalendarViewController {
    Q_OBJECT
public:
    explicit KRDMonthGridViewController(QObject* parent = nullptr);

    KRDMonthGridView* gridView() const { return qobject_cast<KRDMonthGridView*>(calendarView()); }
    // Moves the grid to the month of the time and loads it.
    void showMonth(platform::TimeValue t);
    void jumpToDate(platform::TimeValue date) override;
    int _numberOfColumnsToUseInAllDayItemProfileForView(const KRDCalendarView* view) const override;

protected:
    KRDCalendarView* makeCalendarView() override;
};
