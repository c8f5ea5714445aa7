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
// - Selection by input goes through the delegate (will-select may refuse, did-select follows); a
//   view without a delegate is never selected by input. Ctrl (the command key) or Shift toggles,
//   Meta (the control key) or the right button asks for the context menu.
#include "common/widgets/LayerBackedView.h"

#include <QDateTime>
#include <QPointer>
#include <QPushButton>
#include <QTimeZone>

#include "common/date/VQCalendarDateRange.h"

#include <functional>
#include <optional>
#include <memory>

class QInputEvent;
class VQCalendarItem;
class VQCalendarItemLayoutAttributes;
class VQCalendarItemView;

namespace itemview {
constexpr double kEdgeWidth = 5.0;
constexpr int kCompletionButtonSize = 14;
constexpr double kNormalFillAlpha = 0.4;
// Filled under every item, before its own fill.
extern const QColor kUnderFill;
constexpr double kSelectedFillAlpha = 0.95;
constexpr double kDraggingViewAlpha = 0.55;
constexpr double kDarkenFactor = 0.5;
constexpr double kTeethPerPoint = 0.125;
constexpr double kMarkerWidth = 3.0;
constexpr double kTaskTextShift = 20.0;
extern const QString kCheckedImage;
extern const QString kUncheckedImage;
extern const QString kSelectedImage;
// 14 x 14 images of the completion button by name; an unknown name gives a null pixmap.
QPixmap completionImage(const QString& name);
enum ResizeEdge : unsigned { kStartEdge = 1, kEndEdge = 2 };
} // namespace itemview

// The requests of an item view; the week page answers them. Events may be null (no input event).
class VQCalendarItemViewDelegate {
public:
    virtual ~VQCalendarItemViewDelegate() = default;
    virtual bool calendarItemViewWillSelect(VQCalendarItemView*, const QInputEvent*) { return true; }
    virtual void calendarItemViewDidSelect(VQCalendarItemView*, const QInputEvent*) {}
    virtual bool calendarItemViewWillDeselect(VQCalendarItemView*, const QInputEvent*) { return true; }
    virtual void calendarItemViewDidDeselect(VQCalendarItemView*, const QInputEvent*) {}
    virtual void calendarItemViewDidDoubleClick(VQCalendarItemView*, const QInputEvent*) {}
    virtual void calendarItemViewShowContextualMenu(VQCalendarItemView*, const QInputEvent*) {}
    virtual void calendarItemViewDidSelectCompletion(VQCalendarItemView*) {}
    virtual void calendarItemViewBeginResizing(VQCalendarItemView*, const QInputEvent*, unsigned) {}
    // The pointer moved far enough with the button held after a press on the selected view.
    virtual void calendarItemViewBeginDragging(VQCalendarItemView*, const QInputEvent*) {}
    virtual void calendarItemViewQuickLook(VQCalendarItemView*, const QInputEvent*) {}
};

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
    // Without delegate calls.
    void setSelected(bool selected);
    // With delegate calls the delegate may refuse; returns whether the state is now `selected`.
    bool setSelected(bool selected, bool sendDelegate, const QInputEvent* event = nullptr);
    bool isSelected() const { return m_selected; }

    // The item this span draws, the page's days and the day of the span (all-day spans: 0).
    void setItem(const std::shared_ptr<VQCalendarItem>& item, const VQCalendarDateRange& range, int64_t dayInterval);
    const std::shared_ptr<VQCalendarItem>& item() const { return m_item; }
    const VQCalendarDateRange& dateRange() const { return m_dateRange; }
    int64_t dayInterval() const { return m_dayInterval; }
    void setLayoutAttributes(std::shared_ptr<VQCalendarItemLayoutAttributes> attributes) { m_attributes = std::move(attributes); }
    const std::shared_ptr<VQCalendarItemLayoutAttributes>& layoutAttributes() const { return m_attributes; }
    void setDelegate(VQCalendarItemViewDelegate* delegate) { m_delegate = delegate; }
    VQCalendarItemViewDelegate* delegate() const { return m_delegate; }
    // The page the view belongs to.
    void setInternalWeekView(QWidget* page) { m_page = page; }
    QWidget* internalWeekView() const { return m_page; }
    // Views of the same page that start at or below this one and overlap it.
    void setIntersectingEventViews(QList<VQCalendarItemView*> views) { m_intersecting = std::move(views); }
    const QList<VQCalendarItemView*>& intersectingEventViews() const { return m_intersecting; }
    // What the item's `evenView` holds: it expires with this view.
    std::weak_ptr<void> viewHandle() const { return m_handle; }
    static VQCalendarItemView* fromHandle(const std::weak_ptr<void>& handle);
    void setDragging(bool dragging);
    bool isDragging() const { return m_dragging; }
    // The opacity the page's layout gives the view (1.0 unless it says otherwise); a drag dims it.
    void setLayoutAlpha(double alpha);
    double viewAlpha() const { return m_dragging ? itemview::kDraggingViewAlpha : m_layoutAlpha; }

    QColor fillColor() const;
    QColor textColor() const;
    // The opaque colour the text lies on: the page's base under the under-fill and the fill.
    QColor effectiveBackgroundColor() const;
    // "9 AM", with " (3 PM CET)" when the item's zone is not the display zone.
    QString timeText() const;
    // Time and title on two lines, or "time - title" when the text rectangle is low; the title only
    // in later columns and for all-day spans.
    QString displayText() const;
    // The lines as painted: those that fit the text rectangle, each elided to its width.
    QStringList drawnLines() const;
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
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    double minTextHeightForTime() const;
    QPainterPath shape() const;
    unsigned edgeAt(QPointF p) const;

    void rightMouseDown(QMouseEvent* event);

    VQItemViewContent m_content;
    QPushButton* m_completionButton = nullptr;
    std::shared_ptr<VQCalendarItem> m_item;
    VQCalendarDateRange m_dateRange;
    int64_t m_dayInterval = 0;
    std::shared_ptr<VQCalendarItemLayoutAttributes> m_attributes;
    VQCalendarItemViewDelegate* m_delegate = nullptr;
    QWidget* m_page = nullptr;
    QList<VQCalendarItemView*> m_intersecting;
    std::shared_ptr<VQCalendarItemView> m_handle{this, [](VQCalendarItemView*) {}};
    bool m_allDay = false;
    bool m_selected = false;
    double m_layoutAlpha = 1.0;
    bool m_dragging = false;
    // Where the press that may start a drag was; none once the drag began or the button is up.
    std::optional<QPointF> m_dragPress;
    bool m_uses24 = false;
};
