/*
 * Draws and operates one span of a calendar item as a widget. A setter stores its value and calls
 * refresh(), which updates the completion button, accessible name and cursor and asks for a
 * repaint; painting then derives shape, colours and text lines from the stored content. All
 * geometry hangs on the torn edge: teeth count gives tooth depth, which shifts the text rectangle,
 * which in turn places the button and the lines. Mouse input changes selection only with the
 * delegate's consent, and then becomes a resize, a possible drag or a menu request. The delegate
 * may destroy the view during such a call, so code that goes on afterwards checks a QPointer
 * first.
 */
#include "views/week/widgets/ItemView.h"
#include "platform/StaticInit.h"

#include "views/week/widgets/HourRuler.h"
#include "common/date/DateFunctions.h"
#include "common/colors/Contrast.h"

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace itemview {

// Each known image is painted on first request and kept for the life of the process. QPixmap needs
// a running GUI application, so this can't be called during static initialisation.
QPixmap completionImage(const QString& name)
{
    static QHash<QString, QPixmap> cache;
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    // Unknown names leave before the cache is written, so they never take up an entry.
    if (name != kCheckedImage && name != kUncheckedImage && name != kSelectedImage)
        return {};
    QPixmap pm(kCompletionButtonSize, kCompletionButtonSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = name == kSelectedImage ? QColor(Qt::white) : QColor(90, 90, 90);
    p.setPen(QPen(ink, 1.2));
    p.drawEllipse(QRectF(1, 1, 12, 12));
    if (name == kCheckedImage) {
        p.drawLine(QPointF(4, 7), QPointF(6, 10));
        p.drawLine(QPointF(6, 10), QPointF(10.5, 4));
    }
    // The painter must let go of the pixmap before it is copied into the cache.
    p.end();
    cache.insert(name, pm);
    return pm;
}

} // namespace itemview

namespace {
// Scales the three colour channels and keeps alpha: with factor 0.5, (200, 100, 50) becomes about
// (100, 50, 25).
QColor darkened(const QColor& c, double factor)
{
    return QColor::fromRgbF(float(c.redF() * factor), float(c.greenF() * factor), float(c.blueF() * factor), c.alphaF());
}
} // namespace

VQCalendarItemView::VQCalendarItemView(QWidget* parent) : VQLayerBackedView(parent)
{
    setBackgroundColor(QColor());
    // Without tracking, Qt sends moves only while a button is held, and the resize cursor could
    // not appear on hover.
    setMouseTracking(true);
    // The clock the other screens use (the same ICU pattern), not Qt's locale.
    m_uses24 = in24Mode();
    m_completionButton = new QPushButton(this);
    m_completionButton->setFlat(true);
    m_completionButton->setFocusPolicy(Qt::NoFocus);
    m_completionButton->setIconSize(QSize(itemview::kCompletionButtonSize, itemview::kCompletionButtonSize));
    m_completionButton->hide();
    connect(m_completionButton, &QPushButton::clicked, this, [this] {
        // The button selects its task first; the completion is asked for whether or not it did.
        setSelected(true, true, nullptr);
        if (m_delegate)
            m_delegate->calendarItemViewDidSelectCompletion(this);
        if (onComplete)
            onComplete(this);
    });
}

void VQCalendarItemView::setContent(const VQItemViewContent& content)
{
    m_content = content;
    refresh();
}

void VQCalendarItemView::setAllDay(bool allDay) { m_allDay = allDay; refresh(); }
void VQCalendarItemView::setUses24HourClock(bool on) { m_uses24 = on; refresh(); }
// Passes no delegate request, so this form can't be refused and sends no notice.
void VQCalendarItemView::setSelected(bool selected) { setSelected(selected, false, nullptr); }

// The order is ask, change state, redraw, notify, so the delegate already sees the new state in
// its did-call. Asking for the state the view already has succeeds without any call.
bool VQCalendarItemView::setSelected(bool selected, bool sendDelegate, const QInputEvent* event)
{
    if (selected == m_selected)
        return true;
    if (sendDelegate) {
        // A missing delegate counts as a refusal, for deselecting as well as selecting.
        const bool allowed = m_delegate && (selected ? m_delegate->calendarItemViewWillSelect(this, event)
                                                     : m_delegate->calendarItemViewWillDeselect(this, event));
        if (!allowed)
            return false;
    }
    m_selected = selected;
    refresh();
    if (sendDelegate && m_delegate) {
        // The delegate may drop this view while it handles the notice.
        QPointer<VQCalendarItemView> self(this);
        if (selected)
            m_delegate->calendarItemViewDidSelect(this, event);
        else
            m_delegate->calendarItemViewDidDeselect(this, event);
        if (!self)
            return true;
    }
    return true;
}

// Only stores what the page hands over. What is painted comes from setContent(), so nothing is
// refreshed here.
void VQCalendarItemView::setItem(const std::shared_ptr<VQCalendarItem>& item, const VQCalendarDateRange& range, int64_t dayInterval)
{
    m_item = item;
    m_dateRange = range;
    m_dayInterval = dayInterval;
}

// The handle shares no real ownership, as its deleter does nothing: locking it doesn't keep the
// view alive, and a handle that is empty or whose view is gone gives nullptr. The cast is valid
// only for handles obtained from viewHandle().
VQCalendarItemView* VQCalendarItemView::fromHandle(const std::weak_ptr<void>& handle)
{
    return static_cast<VQCalendarItemView*>(handle.lock().get());
}

void VQCalendarItemView::setDragging(bool dragging)
{
    m_dragging = dragging;
    refresh();
}

void VQCalendarItemView::refresh()
{
    // Completion wins over selection: a completed task keeps the checked image even while
    // selected.
    const QString name = m_content.completed ? itemview::kCheckedImage
                         : (m_selected && !m_dragging) ? itemview::kSelectedImage
                                                       : itemview::kUncheckedImage;
    m_completionButton->setIcon(QIcon(itemview::completionImage(name)));
    m_completionButton->setAccessibleName(m_content.completed ? tr("Completed") : tr("Not completed"));
    setAccessibleName(m_content.title + QLatin1Char(' ') + timeText());
    setCursor(Qt::ArrowCursor);
    // Content and the all-day flag move or hide the button without any size change, so the
    // placement is run by hand. The null argument is fine because resizeEvent() never reads it.
    resizeEvent(nullptr);
    update();
}

QColor VQCalendarItemView::fillColor() const
{
    QColor c = m_content.color.isValid() ? m_content.color : QColor(Qt::gray);
    c.setAlphaF(float(m_selected && !m_dragging ? itemview::kSelectedFillAlpha : itemview::kNormalFillAlpha));
    return c;
}

// Blends in the order drawRect() paints, page, under-fill, item fill, so that contrast is measured
// against what is really behind the text. A change to the fills there must be repeated here.
QColor VQCalendarItemView::effectiveBackgroundColor() const
{
    const QColor page = palette().color(QPalette::Base);
    return KRContrast::over(fillColor(), KRContrast::over(itemview::kUnderFill, page));
}

QColor VQCalendarItemView::textColor() const
{
    // Selected: white on the strong fill, as designed. Otherwise the design's darkened item colour
    // where it reads on the fill as drawn over this page, else the nearest one that does (a dark
    // desktop theme, a very light item colour).
    if (m_selected && !m_dragging)
        return Qt::white;
    const QColor wanted = m_content.color.isValid() ? darkened(m_content.color, itemview::kDarkenFactor) : QColor(Qt::black);
    return KRContrast::readableOn(wanted, effectiveBackgroundColor());
}

// An invalid start gives an empty string. Zones are compared as zones, not by offset, so a second
// zone showing the same clock time still gets its suffix.
QString VQCalendarItemView::timeText() const
{
    if (!m_content.start.isValid())
        return {};
    const QTimeZone display = m_content.displayZone.isValid() ? m_content.displayZone : QTimeZone::systemTimeZone();
    const QDateTime local = m_content.start.toTimeZone(display);
    QString text = hourruler::timeText(local.time(), m_uses24);
    if (m_content.itemZone.isValid() && m_content.itemZone != display) {
        const QDateTime there = m_content.start.toTimeZone(m_content.itemZone);
        // The abbreviation is taken at the start instant, so it follows daylight saving on that
        // date; the zone id stands in when there is none.
        QString abbreviation = m_content.itemZone.abbreviation(m_content.start);
        if (abbreviation.isEmpty())
            abbreviation = QString::fromUtf8(m_content.itemZone.id());
        text += QStringLiteral(" (%1 %2)").arg(hourruler::timeText(there.time(), m_uses24), abbreviation);
    }
    return text;
}

double VQCalendarItemView::minTextHeightForTime() const
{
    return QFontMetricsF(font()).lineSpacing();
}

// Zero means straight edges. At 100 points wide, 100 * 0.125 = 12.5 gives 12 teeth; the width
// guard ensures at least one tooth past this point, since 13 points give 1.625.
int VQCalendarItemView::teethCount() const
{
    if (m_allDay || !m_content.isTask || !(m_content.continuesBefore || m_content.continuesAfter) || width() <= 12)
        return 0;
    return int(std::floor(float(itemview::kTeethPerPoint * width())));
}

// Half a tooth's width, so the slopes run at 45 degrees: 100 points with 12 teeth give about 4.2.
// Zero when there are no teeth, which lets callers use it unconditionally.
double VQCalendarItemView::tornDepth() const
{
    const int n = teethCount();
    return n > 0 ? width() / double(n) * 0.5 : 0.0;
}

// For a timed, untorn view of 100 x 40 this is x 5, y 2, 93 wide and 36 high. A task moves only
// the left edge, to x 25, leaving 73 of width and room for the button.
QRectF VQCalendarItemView::textRect() const
{
    const double marker = m_allDay ? 0.0 : itemview::kMarkerWidth;
    const double d = tornDepth();
    QRectF r(marker + 2, 2 + (m_content.continuesBefore ? d : 0), width() - marker - 4, height() - 4 - d);
    if (m_content.isTask)
        r.adjust(itemview::kTaskTextShift, 0, 0, 0);
    return r;
}

// The height of the text rectangle picks the form. With a line spacing of 15, a height below 15
// shows nothing, 15 up to but not including 30 gives one line, and 30 or more gives time and title
// on separate lines.
QString VQCalendarItemView::displayText() const
{
    if (m_allDay || !m_content.beginsToday)
        return m_content.title;
    const QRectF r = textRect();
    if (r.height() < minTextHeightForTime())
        return {};
    if (2 * minTextHeightForTime() > r.height()) {
        const QString both = timeText() + QStringLiteral(" - ") + m_content.title;
        // One line in a narrow column keeps the title: the ruler beside it tells the time.
        if (QFontMetricsF(font()).horizontalAdvance(both) > r.width())
            return m_content.title;
        return both;
    }
    // The location is added without checking for room; drawnLines() drops whatever doesn't fit.
    QString text = timeText() + QLatin1Char('\n') + m_content.title;
    if (!m_content.location.isEmpty())
        text += QLatin1Char('\n') + m_content.location;
    return text;
}

// Traces one closed outline clockwise from the top left. Both edges use the same tooth width, so
// the last tooth ends exactly at the right side.
QPainterPath VQCalendarItemView::shape() const
{
    QPainterPath path;
    const int n = teethCount();
    const QRectF bounds(rect());
    if (n <= 0) {
        path.addRect(bounds);
        return path;
    }
    const double w = width() / double(n);
    const double d = w * 0.5;
    // A zigzag along each edge that continues; straight elsewhere.
    path.moveTo(0, m_content.continuesBefore ? d : 0);
    if (m_content.continuesBefore)
        for (int i = 0; i < n; ++i) {
            // Each tooth rises to the view's edge and falls back to depth d. For width 16 there
            // are 2 teeth, w is 8 and d is 4: (0,4), (4,0), (8,4), (12,0), (16,4).
            path.lineTo(w * i + w * 0.5, 0);
            path.lineTo(w * (i + 1), d);
        }
    else
        path.lineTo(bounds.width(), 0);
    const double bottom = bounds.height() - (m_content.continuesAfter ? d : 0);
    path.lineTo(bounds.width(), bottom);
    // Counts down because the outline is now travelling right to left; counting up would make it
    // cross itself.
    if (m_content.continuesAfter)
        for (int i = n; i > 0; --i) {
            path.lineTo(w * i - w * 0.5, bounds.height());
            path.lineTo(w * (i - 1), bottom);
        }
    else
        path.lineTo(0, bottom);
    path.closeSubpath();
    return path;
}

// Only a repaint is needed, as no geometry depends on opacity. While the view is dragged the value
// is kept but viewAlpha() returns the drag opacity instead.
void VQCalendarItemView::setLayoutAlpha(double alpha)
{
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (alpha == m_layoutAlpha)
        return;
    m_layoutAlpha = alpha;
    update();
}

void VQCalendarItemView::paintEvent(QPaintEvent* event)
{
    // A view below full opacity (dragged, or dimmed by its layout) is drawn whole into a layer at
    // that opacity, so overlapping fills don't add up inside it.
    if (viewAlpha() >= 1.0) {
        VQLayerBackedView::paintEvent(event);
        return;
    }
    QPixmap layer(size());
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        drawRect(lp, rect());
    }
    QPainter p(this);
    p.setOpacity(viewAlpha());
    p.drawPixmap(0, 0, layer);
}

void VQCalendarItemView::drawRect(QPainter& painter, const QRect&)
{
    painter.save();
    const QPainterPath path = shape();
    painter.fillPath(path, itemview::kUnderFill);
    painter.fillPath(path, fillColor());
    if (!m_allDay && !(m_selected && !m_dragging)) {
        QColor marker = m_content.color.isValid() ? m_content.color : QColor(Qt::gray);
        // The stripe is opaque and stops short by the tooth depth, so it doesn't stick out past a
        // torn bottom edge.
        painter.fillRect(QRectF(0, 0, itemview::kMarkerWidth, height() - tornDepth()), marker);
    }
    const QStringList lines = drawnLines();
    if (!lines.isEmpty()) {
        QFont f = font();
        f.setStrikeOut(m_content.isTask && m_content.completed);
        painter.setFont(f);
        painter.setPen(textColor());
        const QRectF r = textRect();
        const QFontMetricsF fm(f);
        double y = r.top();
        for (const QString& line : lines) {
            // drawText() with a point takes the baseline, so the ascent is added to the top of the
            // line.
            painter.drawText(QPointF(r.left(), y + fm.ascent()), line);
            y += fm.lineSpacing();
        }
    }
    painter.restore();
}

QStringList VQCalendarItemView::drawnLines() const
{
    const QString text = displayText();
    if (text.isEmpty())
        return {};
    const QRectF r = textRect();
    const QFontMetricsF fm(font());
    // Cut to the lines that fit; each is elided to the width.
    QStringList lines = text.split(QLatin1Char('\n'));
    // Rounds down, so no line is half cut: 40 points at a spacing of 15 leave room for 2. A
    // rectangle lower than one line leaves none, all-day titles included.
    const int fit = std::max(0, int(r.height() / fm.lineSpacing()));
    if (lines.size() > fit)
        lines = lines.mid(0, fit);
    for (QString& line : lines)
        line = fm.elidedText(line, Qt::ElideRight, r.width());
    return lines;
}

// Also called from refresh() with a null event, so the argument must stay unread. The button
// appears only for tasks, in a view at least as large as the button both ways.
void VQCalendarItemView::resizeEvent(QResizeEvent*)
{
    const bool fits = width() >= itemview::kCompletionButtonSize && height() >= itemview::kCompletionButtonSize;
    m_completionButton->setVisible(m_content.isTask && fits);
    if (m_content.isTask) {
        const QRectF r = textRect();
        const double y = m_allDay ? (height() - itemview::kCompletionButtonSize) * 0.5 : r.top() + 2;
        // Undoes the task shift to land in the gap left of the text: for a timed task the text
        // starts at 25, so the button sits at 25 - 20 + 2 = 7.
        m_completionButton->setGeometry(int(r.left() - itemview::kTaskTextShift + 2), int(y),
                                        itemview::kCompletionButtonSize, itemview::kCompletionButtonSize);
    }
}

// All-day events show the cursor at both ends and all-day tasks at neither. A timed task shows it
// only at an end that carries a time of day.
bool VQCalendarItemView::hasResizeCursor(unsigned edge) const
{
    if (m_content.readOnly)
        return false;
    if (m_allDay)
        return !m_content.isTask;
    if (!m_content.isTask)
        return true;
    return edge == itemview::kStartEdge ? m_content.startIncludesTime : m_content.endIncludesTime;
}

QRectF VQCalendarItemView::edgeRect(unsigned edge) const
{
    const double e = itemview::kEdgeWidth;
    if (m_allDay)
        return edge == itemview::kStartEdge ? QRectF(0, 0, e, height()) : QRectF(width() - e, 0, e, height());
    return edge == itemview::kStartEdge ? QRectF(0, 0, width(), e) : QRectF(0, height() - e, width(), e);
}

// The start strip is tested first and wins where the two overlap: in a timed view 8 points high, a
// point at y 4 lies in both and counts as the start. Zero means no edge.
unsigned VQCalendarItemView::edgeAt(QPointF p) const
{
    if (edgeRect(itemview::kStartEdge).contains(p))
        return itemview::kStartEdge;
    if (edgeRect(itemview::kEndEdge).contains(p))
        return itemview::kEndEdge;
    return 0;
}

void VQCalendarItemView::mouseMoveEvent(QMouseEvent* event)
{
    const unsigned edge = edgeAt(event->position());
    if (edge && hasResizeCursor(edge))
        setCursor(m_allDay ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    else
        setCursor(Qt::ArrowCursor);
    if (m_dragPress && (event->buttons() & Qt::LeftButton) && m_selected &&
        (event->position() - *m_dragPress).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the call, so one press starts at most one drag however many moves follow.
        m_dragPress.reset();
        if (m_delegate)
            m_delegate->calendarItemViewBeginDragging(this, event);
        return;
    }
    VQLayerBackedView::mouseMoveEvent(event);
}

void VQCalendarItemView::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragPress.reset();
    VQLayerBackedView::mouseReleaseEvent(event);
}

// The menu is requested even when the delegate refused the selection, but not when handling it
// destroyed the view.
void VQCalendarItemView::rightMouseDown(QMouseEvent* event)
{
    QPointer<VQCalendarItemView> self(this);
    if (!m_selected)
        setSelected(true, true, event);
    if (self && m_delegate)
        m_delegate->calendarItemViewShowContextualMenu(this, event);
}

void VQCalendarItemView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // Qt delivers a quick second click as a double click in place of a press, so other buttons
        // are passed on as presses; otherwise a fast second right click would not ask for the
        // menu.
        mousePressEvent(event);
        return;
    }
    if (m_delegate)
        m_delegate->calendarItemViewDidDoubleClick(this, event);
}

// Selection is settled first, then an edge press may start a resize, and only a press that starts
// none is remembered as a possible drag. That order keeps a resize from turning into a drag.
void VQCalendarItemView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton || (event->button() == Qt::LeftButton && (event->modifiers() & Qt::MetaModifier))) {
        rightMouseDown(event);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        VQLayerBackedView::mousePressEvent(event);
        return;
    }
    QPointer<VQCalendarItemView> self(this);
    // A plain press on a selected view leaves it selected, which is what allows a drag of the
    // selection to begin.
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))
        setSelected(!m_selected, true, event);
    else if (!m_selected)
        setSelected(true, true, event);
    if (!self)
        return;
    if (const unsigned edge = edgeAt(event->position()); edge && !m_content.readOnly && m_delegate) {
        m_delegate->calendarItemViewBeginResizing(this, event, edge);
        return;
    }
    // Read-only items never resize; for the rest the delegate decides whether it may start.
    if (const unsigned edge = edgeAt(event->position()); edge && !m_content.readOnly && onBeginResize) {
        onBeginResize(this, edge);
        return;
    }
    // Stored even if the press deselected the view or selection was refused; mouseMoveEvent()
    // checks the selection again before it begins a drag.
    m_dragPress = event->position();
    if (onPress)
        onPress(this);
}

namespace itemview {
// White at 102 / 255 = 0.4 opacity, which lightens the page beneath the item's own fill.
const QColor kUnderFill KR_CONSTANT_LEVEL(0) = QColor(255, 255, 255, 102);
// These names serve completionImage() as keys that choose what to paint; no image is loaded by
// them.
const QString kCheckedImage KR_CONSTANT_LEVEL(0) = QStringLiteral("completionButton_OSX_checked");
const QString kUncheckedImage KR_CONSTANT_LEVEL(0) = QStringLiteral("completionButton_OSX_unchecked");
const QString kSelectedImage KR_CONSTANT_LEVEL(0) = QStringLiteral("completionButton_OSX_selected");
} // namespace itemview
