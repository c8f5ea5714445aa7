#pragma once
// VQCalendarItemView: one span of an event or task in a week page: the coloured shape, the time
// and title text, a completion button for tasks, and the 5-point edge strips that start resizes.
//
// Contract (main thread only):
// - Not selected: fill at alpha 0.4, text in the item colour darkened by half. Selected and not
//   dragging: fill at 0.95, white text. Dragging: drawn as not selected, the whole view at 0.55.
// - A timed task that runs on past its end (or began before its start) gets a torn edge:
//   floor(width / 8) teeth.
// - The delegate decides whether a resize may start; read-only items show no resize cursors.
#include "common/widgets/LayerBackedView.h"

#include <QDateTime>
#include <QPointer>
#include <QPushButton>
#include <QTimeZone>

#include <functional>

namespace itemview {
constexpr double kEdgeWidth = 5.0;
constexpr int kCompletionButtonSize = 14;
constexpr double kNormalFillAlpha = 0.4;
constexpr double kSelectedFillAlpha = 0.95;
constexpr double kDraggingViewAlpha = 0.55;
constexpr double kDarkenFactor = 0.5;
constexpr double kTeethPerPoint = 0.125;
constexpr double kMarkerWidth = 3.0;
constexpr double kTaskTextShift = 20.0;
inline const QString kCheckedImage = QStringLiteral("completionButton_OSX_checked");
inline const QString kUncheckedImage = QStringLiteral("completionButton_OSX_unchecked");
inline const QString kSelectedImage = QStringLiteral("completionButton_OSX_selected");
// 14 x 14 images of the completion button by name; an unknown name gives a null pixmap.
QPixmap completionImage(const QString& name);
enum ResizeEdge : unsigned { kStartEdge = 1, kEndEdge = 2 };
} // namespace itemview

// What one span shows; the week page fills it from the item.
struct VQItemViewContent {
    QString title;
    QString location;
    QDateTime start;
    QTimeZone itemZone;    // invalid: the display zone
    QTimeZone displayZone; // invalid: the system zone
    QColor color;
    bool isTask = false;
    bool completed = false;
    bool readOnly = false;
    bool startIncludesTime = true;
    bool endIncludesTime = true;
    bool continuesBefore = false;
    bool continuesAfter = false;
    bool beginsToday = true; // false for the later columns of a multi-day item
};

class VQCalendarItemView : public VQLayerBackedView {
    Q_OBJECT
public:
    explicit VQCalendarItemView(QWidget* parent = nullptr);
    void setContent(const VQItemViewContent& content);
    const VQItemViewContent& content() const { return m_content; }
    void setAllDay(bool allDay);
    bool isAllDay() const { return m_allDay; }
    void setUses24HourClock(bool on);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setDragging(bool dragging);
    bool isDragging() const { return m_dragging; }
    double viewAlpha() const { return m_dragging ? itemview::kDraggingViewAlpha : 1.0; }

    QColor fillColor() const;
    QColor textColor() const;
    // "9 AM", with " (3 PM CET)" when the item's zone is not the display zone.
    QString timeText() const;
    // Time and title on two lines, or "time - title" when the text rectangle is low; the title only
    // in later columns and for all-day spans.
    QString displayText() const;
    QRectF textRect() const;
    int teethCount() const;
    double tornDepth() const;
    QPushButton* completionButton() const { return m_completionButton; }
    // The resize cursors this view shows: none when read-only.
    bool hasResizeCursor(unsigned edge) const;
    QRectF edgeRect(unsigned edge) const;

    // Reports to the page.
    std::function<void(VQCalendarItemView*, unsigned edge)> onBeginResize;
    std::function<void(VQCalendarItemView*)> onPress;
    std::function<void(VQCalendarItemView*)> onComplete;

protected:
    void drawRect(QPainter& painter, const QRect& dirtyRect) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void refresh();
    double minTextHeightForTime() const;
    QPainterPath shape() const;
    unsigned edgeAt(QPointF p) const;

    VQItemViewContent m_content;
    QPushButton* m_completionButton = nullptr;
    bool m_allDay = false;
    bool m_selected = false;
    bool m_dragging = false;
    bool m_uses24 = false;
};
