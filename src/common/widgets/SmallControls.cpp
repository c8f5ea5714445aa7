/*
 * Customises stock Qt widgets by overriding a few event handlers, paint steps or size
 * calculations. The most involved control is a text field that grows with its text: inside a
 * layout, a change drops the cached size and the layout asks again through sizeHint; elsewhere the
 * field measures the text, emits willChangeHeight and resizes itself. Both routes share one cached
 * size, which is bypassed while the field has focus. The other controls swallow Control-clicks,
 * paint a coloured button or a placeholder, or place a split view controller's view in a tab.
 */
#include "common/widgets/SmallControls.h"

#include "common/widgets/ParentSidebarViewController.h"
#include "common/widgets/SplitViewController.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextDocument>

#include <cfloat>
#include <cmath>

// ---- NSButtonWithRightClick ----

void NSButtonWithRightClick::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        // Ignored whole: no highlight, no tracking, no action.
        m_ignoringClick = true;
        event->accept();
        return;
    }
    // Clears a flag left by an ignored press whose release never reached this widget.
    m_ignoringClick = false;
    QPushButton::mousePressEvent(event);
}

void NSButtonWithRightClick::mouseReleaseEvent(QMouseEvent* event)
{
    // The flag decides here, not the modifier keys, so releasing Control before the mouse button
    // still ends the ignored click, and QPushButton gets no release without its press.
    if (m_ignoringClick && event->button() == Qt::LeftButton) {
        m_ignoringClick = false;
        event->accept();
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

// ---- KRColoredButtonCell ----

void KRColoredButtonCell::setCustomColor(const QColor& color)
{
    m_customColor = color;
    update();
}

void KRColoredButtonCell::setDrawLineColor(const QColor& color)
{
    m_drawLineColor = color;
    update();
}

void KRColoredButtonCell::setDrawUIKitBezel(bool draw)
{
    m_drawUIKitBezel = draw;
    update();
}

void KRColoredButtonCell::paintEvent(QPaintEvent* event)
{
    if (isDown()) {
        // A pressed button shows the standard bezel.
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter p(this);
    // The line colour is resolved in steps: m_drawLineColor if valid, else m_customColor, else the
    // palette's window text.
    QColor stroke = palette().color(QPalette::WindowText);
    if (m_customColor.isValid()) {
        stroke = m_customColor;
        p.fillRect(rect(), m_customColor);
    }
    if (m_drawUIKitBezel) {
        if (m_drawLineColor.isValid())
            stroke = m_drawLineColor;
        p.setPen(QPen(stroke, 1.0));
        // The half-pixel offsets put the lines on the centres of the first and last pixel rows: at
        // height 20 they run at y 0.5 and 19.5.
        p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
        p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }
    // Only the label is drawn through the style; drawing the whole button would cover the fill and
    // the lines.
    QStyleOptionButton option;
    initStyleOption(&option);
    p.drawControl(QStyle::CE_PushButtonLabel, option);
}

// ---- TSTTextGrowth ----

static double g_textGrowthMinimumHeight = 0;

TSTTextGrowth::TSTTextGrowth(QWidget* parent) : QPlainTextEdit(parent)
{
    m_drawsBackgroundWhileEditing = true;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Matches the zero margin that layOut measures with; any other value would make the shown text
    // wrap at a different width than the measured text.
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { textDidChange(); });
}

// The value is static, so the field that calls this last sets the floor for all. It takes effect
// in measureNewSizeAndAlertDelegate; intrinsicContentSize does not consult it.
void TSTTextGrowth::awakeFromNib() { g_textGrowthMinimumHeight = float(height()); }

double TSTTextGrowth::minimumHeight() { return g_textGrowthMinimumHeight; }

void TSTTextGrowth::setUsesSingleLineMode(bool single)
{
    m_singleLineMode = single;
    setLineWrapMode(single ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    invalidateIntrinsicContentSize();
}

static bool layoutContains(const QLayout* layout, const QWidget* w)
{
    if (!layout)
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // A widget or spacer item has no nested layout, and the null check above ends the
        // recursion there.
        if (item->widget() == w || layoutContains(item->layout(), w))
            return true;
    }
    return false;
}

bool TSTTextGrowth::usingAutoLayout() const { return parentWidget() && layoutContains(parentWidget()->layout(), this); }

void TSTTextGrowth::setObjectValue(const QString& value)
{
    // setPlainText emits textChanged before it returns. The flag makes textDidChange ignore that,
    // so a value set by the program causes no willChangeHeight and no direct resize.
    m_settingValue = true;
    setPlainText(value);
    m_settingValue = false;
    invalidateIntrinsicContentSize();
}

void TSTTextGrowth::invalidateIntrinsicContentSize()
{
    // m_lastSize itself is kept, because measureNewSizeAndAlertDelegate compares the new height
    // with it.
    m_hasLastSize = false;
    updateGeometry();
}

QSizeF TSTTextGrowth::platformIntrinsicSize() const
{
    // A wrapping field has no width of its own; its height is one line.
    return {-1, std::ceil(QFontMetricsF(font()).lineSpacing()) + 5};
}

// In single-line mode the text may not measure taller than the field is now; otherwise FLT_MAX
// leaves the height uncapped.
double TSTTextGrowth::layoutHeightLimit() const { return m_singleLineMode ? height() : double(FLT_MAX); }

QSizeF TSTTextGrowth::layOut(const QString& text, double width) const
{
    // Measuring in a separate document leaves the live one undisturbed and allows text the field
    // does not contain, such as the placeholder.
    QTextDocument doc;
    doc.setDefaultFont(font());
    doc.setDocumentMargin(0);
    doc.setPlainText(text);
    // Without a text width the document does not wrap, so in single-line mode the width argument
    // has no effect.
    if (!m_singleLineMode)
        doc.setTextWidth(width);
    const double h = std::min(doc.size().height(), layoutHeightLimit());
    return {doc.idealWidth(), h};
}

QSize TSTTextGrowth::intrinsicContentSize() const
{
    // The cache serves only a field that is not being edited; during editing each call measures
    // again.
    if (!m_isEditing && m_hasLastSize)
        return m_lastSize.toSize();
    const QSizeF base = platformIntrinsicSize();
    const double layoutWidth = m_preferredMaxLayoutWidth > 0 ? m_preferredMaxLayoutWidth : width();
    QString text = toPlainText();
    if (text.isEmpty())
        text = placeholderText();
    const QSizeF used = layOut(text, layoutWidth);
    double h = used.height() + 5;
    double w = base.width();
    // The base width is -1, so the text's own width takes over: 40.2 used becomes 43.2 and is
    // rounded up to 44 below, while very short text gets 15.
    if (layoutWidth > base.width())
        w = std::max(used.width() + 3, 15.0);
    // The font alone sets a single line's height, so the result does not depend on the current
    // height that layoutHeightLimit returns.
    if (m_singleLineMode)
        h = base.height();
    m_lastSize = QSizeF(std::ceil(w), std::ceil(h));
    m_hasLastSize = true;
    return m_lastSize.toSize();
}

QSize TSTTextGrowth::sizeHint() const { return intrinsicContentSize(); }

void TSTTextGrowth::measureNewSizeAndAlertDelegate(bool alertDelegate)
{
    if (m_lastSize.height() == 0)
        m_lastSize = size();
    // performInitialSizing raises m_isEditing to get past this return.
    if (!m_isEditing && m_hasLastSize)
        return;
    const double width = std::max<double>(this->width(), m_preferredMaxLayoutWidth);
    const QSizeF used = layOut(toPlainText(), width);
    double newHeight = used.height() + (m_singleLineMode ? 0 : 5);
    newHeight = std::max(newHeight, g_textGrowthMinimumHeight);
    newHeight = std::ceil(newHeight);
    // Small differences are ignored: from 40 to 42 nothing happens, from 40 to 45 the field
    // resizes. The signal comes first, so a directly connected slot still finds the old height on
    // the field.
    if (m_lastSize.height() > 0 && std::abs(m_lastSize.height() - newHeight) > kHeightSlack) {
        if (alertDelegate)
            emit willChangeHeight(this, newHeight);
        resize(this->width(), int(newHeight));
    }
    m_lastSize = QSizeF(platformIntrinsicSize().width(), newHeight);
    m_hasLastSize = true;
}

void TSTTextGrowth::performInitialSizing()
{
    // The editing flag is borrowed to force a measurement despite a cached size, then restored so
    // that a field really in use stays marked as such. Passing false keeps this sizing silent.
    const bool wasEditing = m_isEditing;
    m_isEditing = true;
    measureNewSizeAndAlertDelegate(false);
    m_isEditing = wasEditing;
}

void TSTTextGrowth::textDidChange()
{
    if (m_settingValue)
        return;
    // A layout owns its widgets' geometry, so a direct resize there would be undone at its next
    // pass.
    if (usingAutoLayout())
        invalidateIntrinsicContentSize();
    else
        measureNewSizeAndAlertDelegate(true);
}

void TSTTextGrowth::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    m_isEditing = true;
    if (!m_drawsBackgroundWhileEditing) {
        viewport()->setAutoFillBackground(false);
        setBackgroundVisible(false);
    }
}

void TSTTextGrowth::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    m_isEditing = false;
    viewport()->setAutoFillBackground(true);
}

// ---- KRDTextViewWithPlaceholder ----

void KRDTextViewWithPlaceholder::setCustomPlaceholder(const QString& placeholder)
{
    // QString's == treats null and empty as equal, so the null state is compared separately.
    if (placeholder == m_customPlaceholder && placeholder.isNull() == m_customPlaceholder.isNull())
        return;
    m_customPlaceholder = placeholder;
    viewport()->update();
}

bool KRDTextViewWithPlaceholder::isShowingPlaceholder() const
{
    return document()->isEmpty() && !hasFocus() && !m_customPlaceholder.isEmpty();
}

void KRDTextViewWithPlaceholder::paintEvent(QPaintEvent* event)
{
    QTextEdit::paintEvent(event);
    if (!isShowingPlaceholder())
        return;
    // QTextEdit draws its contents on the viewport, so the painter must open there and not on the
    // widget.
    QPainter p(viewport());
    p.setPen(m_placeholderColor);
    p.setFont(font());
    p.drawText(viewport()->rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_customPlaceholder);
}

void KRDTextViewWithPlaceholder::focusInEvent(QFocusEvent* event)
{
    // update() only queues the repaint, so paintEvent runs after the focus change and
    // isShowingPlaceholder sees the new state.
    viewport()->update();
    QTextEdit::focusInEvent(event);
}

void KRDTextViewWithPlaceholder::focusOutEvent(QFocusEvent* event)
{
    viewport()->update();
    QTextEdit::focusOutEvent(event);
}

// ---- KRTabViewItem ----

KRTabViewItem::KRTabViewItem(QObject* identifier, QObject* parent) : TabViewItem(identifier, parent) {}

KRTabViewItem::~KRTabViewItem() = default;

ParentSidebarViewController* KRTabViewItem::parentTabbedSidebar() const
{
    // The QPointer clears itself when the sidebar is destroyed, and qobject_cast passes the null
    // on.
    return qobject_cast<ParentSidebarViewController*>(m_parentTabbedSidebar.data());
}

void KRTabViewItem::setParentTabbedSidebar(ParentSidebarViewController* sidebar) { m_parentTabbedSidebar = sidebar; }

KRDSplitViewController* KRTabViewItem::splitViewController() const
{
    return qobject_cast<KRDSplitViewController*>(m_splitViewController.data());
}

void KRTabViewItem::setSplitViewController(KRDSplitViewController* controller)
{
    // Null is ignored, so a controller set earlier stays in place.
    if (!controller)
        return;
    QWidget* v = controller->view();
    // The frame must be copied before setView replaces the view it is read from.
    if (view())
        v->setGeometry(view()->geometry());
    setView(v);
    // The item adopts only a controller without a parent; one that already has an owner keeps it.
    if (!controller->parent())
        controller->setParent(this);
    m_splitViewController = controller;
}
