#pragma once
// A plain month grid over the calendar view base: six weeks of seven days, each day a cell with
// its number and one line per item (events, all-day first, then tasks, then notes; "+N more"
// when they don't fit), and its controller, which moves the window to a month and opens items.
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
    static constexpr int kDayTitleHeight = 18;
    static constexpr int kItemHeight = 16;

    explicit KRDMonthGridView(QWidget* parent = nullptr);

    // Shows the six weeks around the month of the time, starting on the locale's first day of
    // the week.
    void setMonth(platform::TimeValue t);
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
    QRect cellRect(int index) const;
    int dayIndexAt(QPoint p) const;
    platform::TimeValue dayAtIndex(int index) const;
    QStringList orderedItemsOfDay(platform::TimeValue day) const;
    void selectOnly(const QString& id);
    void moveFocus(int delta);
    void announce();
    void showContextMenu(QPoint p);

    platform::TimeValue m_month = platform::noDateTime;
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
