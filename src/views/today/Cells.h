#pragma once
// The cells of the day list: a task line (check box, priority bar, title, date line, project and
// context, status icons), an event line (title, location, the time block or the all-day image,
// status icons) and the collapsible section header. Each cell is filled from a row value and
// measures the height a row needs with one kept measuring cell per kind.
//
// Colour styles: 0 plain, 1 text in the item's colour, 2 the item's colour as the row background
// (any other value acts as 0). Past styles (events): 3 fades an event of today that is over to
// alpha 0.35, 1 draws its title in italics.
//
// Thread rules: main thread only.
#include "common/widgets/Popover.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/focus/SummaryViewController.h"
#include "views/focus/EventRow.h"
#include "views/focus/TaskRow.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class EventIconView;
class KRDBaseCalendarViewController;
class QPushButton;

namespace todaycells {
inline constexpr int kMinimumRowHeight = 40;
inline constexpr int kRowPadding = 10;
inline constexpr double kOverdueFillAlpha = 0.85;
inline constexpr double kImageAlpha = 0.4;
enum ColorStyle : qint64 { ColorStylePlain = 0, ColorStyleText = 1, ColorStyleBackground = 2 };
// Style 2's light and dark label greys.
QColor labelColorForStyle(qint64 style, const QColor& itemColor);
} // namespace todaycells

// The completion box: circular for tasks, square for checklist items; an overdue open task's box
// is filled red. Only a user's click reports a change (userToggled); setting it by code is silent,
// so filling a cell never writes to the store.
class KRDCompletionBox final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Shape { Circle, Square };
    explicit KRDCompletionBox(QWidget* parent = nullptr);
    Shape shape() const { return m_shape; }
    void setShape(Shape shape);
    void setOverdue(bool overdue);
    bool isOverdue() const { return m_overdue; }
    QColor offFillColor() const;
    QColor outlineColor() const;
    // Without a report.
    void setOnSilently(bool on);
    QSize sizeHint() const override { return {18, 18}; }

signals:
    void userToggled(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    Shape m_shape = Shape::Circle;
    bool m_overdue = false;
};

class TaskTableCell final : public QWidget {
    Q_OBJECT
public:
    explicit TaskTableCell(QWidget* parent = nullptr);

    void setObjectValue(const TaskRowPtr& row);
    TaskRowPtr taskRow() const { return m_row; }
    qint64 colorStyle() const { return m_colorStyle; }
    void setColorStyle(qint64 style);
    void setSummaryDelegate(KRDBaseCalendarViewController* delegate) { m_summaryDelegate = delegate; }

    QColor titleColorConsideringColorStyle() const { return m_titleColor; }
    QColor labelColorConsideringColorStyle() const;
    // The date line's colour after the style (light on a dark style-2 row).
    QColor startDueDateColor() const;
    // Images turn into white silhouettes on a dark style-2 row.
    bool tintsImagesWhite() const;
    void showQuickLookSummaryPoppver();
    // A selected row's text is drawn on the highlight.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // What the text lies on: the highlight, the calendar's colour in the background style, or the base.
    QColor surfaceColor() const;

    KRDCompletionBox* completionButton() const { return m_box; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* dateLabel() const { return m_date; }
    QLabel* projectLabel() const { return m_project; }
    QLabel* contextLabel() const { return m_context; }
    QLabel* iconLabel() const { return m_icon; }
    EventIconView* iconView() const { return m_iconView; }
    QWidget* priorityColorView() const { return m_priority; }
    int iconToTitleSpacing() const { return m_iconSpacing; }

    // The row height for a width; `instance` is a cell kept for measuring.
    static int heightForTask(const TaskRowPtr& row, TaskTableCell& instance, int maxWidth, bool narrowCell);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutParts();
    void applyColors();

    TaskRowPtr m_row;
    qint64 m_colorStyle = todaycells::ColorStyleText;
    QPointer<KRDBaseCalendarViewController> m_summaryDelegate;
    bool m_selected = false;
    QColor m_titleColor = Qt::black;
    int m_iconSpacing = 0;
    KRDCompletionBox* m_box;
    QWidget* m_priority;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_date;
    QLabel* m_project;
    QLabel* m_projectImage;
    QLabel* m_context;
    QLabel* m_contextImage;
    EventIconView* m_iconView;
};

// The event line's time block: lines of pieces, each in its colour and weight, right-aligned and
// from the top. Painted rather than shown as rich text: a rich-text label keeps a text document of
// its own (some 15 kB), one for every event row of a full day. Its text() is the plain text.
class TimeBlockLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // colors[i] is the colour of pieces[i].
    void setPieces(const std::vector<EventTimePiece>& pieces, const QList<QColor>& colors);
    // The widest line as if all of it were bold (the block's width is measured so).
    int widestLineInBold() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Run {
        QString text;
        bool bold;
        QColor color;
    };
    QFont runFont(bool bold) const;
    int lineHeight() const;
    int lineWidth(const QList<Run>& line, bool allBold) const;

    QList<QList<Run>> m_lines;
};

class EventTitleTableCell final : public QWidget {
    Q_OBJECT
public:
    explicit EventTitleTableCell(QWidget* parent = nullptr);

    void setObjectValue(const EventRowPtr& row);
    EventRowPtr eventRow() const { return m_row; }
    qint64 colorStyle() const { return m_colorStyle; }
    void setColorStyle(qint64 style);
    qint64 pastApppointmentStyle() const { return m_pastStyle; }
    void setPastApppointmentStyle(qint64 style);
    void setSummaryDelegate(KRDBaseCalendarViewController* delegate) { m_summaryDelegate = delegate; }

    QColor titleColorConsideringColorStyle() const;
    QColor labelColorConsideringColorStyle() const;
    bool isTitleItalics() const;
    // The opacity of the all-day image and the status icons.
    double imageAlpha() const;
    bool titleIsCentered() const { return m_titleCentered; }
    void showQuickLookSummaryPoppver();
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QColor surfaceColor() const;
    // The colours the time block is drawn in, after they were made to read on the surface.
    QList<QColor> timeColors() const { return m_timeColors; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* locationLabel() const { return m_location; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* allDayImageView() const { return m_allDay; }
    QLabel* iconLabel() const { return m_icon; }
    EventIconView* iconView() const { return m_iconView; }

    static int heightForEvent(const EventRowPtr& row, EventTitleTableCell& instance, int maxWidth);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor styled(const QColor& rowColor) const;
    void applyColors();
    void layoutParts();

    EventRowPtr m_row;
    qint64 m_colorStyle = todaycells::ColorStyleText;
    qint64 m_pastStyle = EventRow::PastStyleFaded;
    QPointer<KRDBaseCalendarViewController> m_summaryDelegate;
    bool m_selected = false;
    QList<QColor> m_timeColors;
    bool m_titleCentered = true;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_location;
    TimeBlockLabel* m_time;
    QLabel* m_allDay;
    EventIconView* m_iconView;
};

// A section's header: the title in capitals, an optional image and a button that toggles the
// section ("Hide"/"Show", shown while hovered) or runs another action of the list.
class KRDFocusDayItemGroupRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight() { return 23; }
    explicit KRDFocusDayItemGroupRow(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    void setImage(const QPixmap& image);
    bool canBeCollapsed() const { return m_canBeCollapsed; }
    void setCanBeCollapsed(bool on);
    bool isCollapsed() const { return m_collapsed; }
    void setIsCollapsed(bool on) { m_collapsed = on; }
    bool showCollapseAlways() const { return m_showAlways; }
    void setShowCollapseAlways(bool on) { m_showAlways = on; }
    QString collapseShowText() const { return m_showText; }
    QString collapseHideText() const { return m_hideText; }
    void setCollapseShowText(const QString& text);
    void setCollapseHideText(const QString& text);
    void setCollapseAction(std::function<void(KRDFocusDayItemGroupRow&)> action) { m_action = std::move(action); }
    QObject* representedObject() const { return m_represented; }
    void setRepresentedObject(QObject* object) { m_represented = object; }
    void setSelected(bool selected);
    QPushButton* collapseButton() const { return m_button; }
    QLabel* label() const { return m_label; }
    void collapseButtonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateButtonTitle();

    QLabel* m_label;
    QLabel* m_image;
    QPushButton* m_button;
    bool m_canBeCollapsed = false;
    bool m_collapsed = false;
    bool m_showAlways = false;
    QString m_showText;
    QString m_hideText;
    QPointer<QObject> m_represented;
    std::function<void(KRDFocusDayItemGroupRow&)> m_action;
};
