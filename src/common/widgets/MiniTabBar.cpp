/*
 * Mirrors a tab view as a row of icon buttons, with the tab view deciding what is selected. A
 * press checks the button and emits clicked, which asks the tab view to select the item; its
 * selection signal then comes back through synchronizeSelection and sets the check marks. A change
 * in the number of tabs runs synchronizeButtonsWithTabs, which removes and adds buttons. The
 * layout is the one record of which buttons exist, so lookups walk it afresh.
 */
#include "common/widgets/MiniTabBar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

// Works on a converted copy, so the caller's image is unchanged. SourceIn keeps the alpha already
// in the picture and replaces its colour: a pixel of alpha 128 ends up as the given colour at
// about half strength, and a clear pixel stays clear.
QImage miniTabTemplateImage(const QImage& image, const QColor& color)
{
    if (image.isNull())
        return {};
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

// Fits the image into the frame, scaling down only, centred.
static QRectF fittedRect(const QImage& image, const QRectF& frame)
{
    // A 32 by 16 image in a 16 by 16 frame becomes 16 by 8 at (0, 4); an 8 by 8 image keeps its
    // size and sits at (4, 4).
    QSizeF s = image.size();
    if (s.width() > frame.width() || s.height() > frame.height())
        s.scale(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center() - QPointF(s.width() / 2, s.height() / 2), s);
}

// ---- MiniTabBarButton ----

MiniTabBarButton::MiniTabBarButton(QWidget* parent) : QAbstractButton(parent)
{
    // Without this, setChecked() would have no effect and the bar could not show a selection.
    setCheckable(true);
    setText(QString());
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kSize, kSize);
}

void MiniTabBarButton::setImage(const QImage& image)
{
    m_image = image;
    update();
}

MiniTabBarView* MiniTabBarButton::enclosingTabBarView() const { return miniTab_superviewOfClass<MiniTabBarView>(); }

void MiniTabBarButton::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A template image: the text colour, or the highlight colour while on.
    const QColor c = isChecked() ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText);
    p.drawImage(fittedRect(m_image, rect()), miniTabTemplateImage(m_image, c));
}

// Replaces the base class's press handling, which would toggle on release. Pressing the selected
// button does nothing, so a click cannot leave the bar without a selection. The old button is
// unchecked before clicked is emitted, so handlers find this one as the selected button.
void MiniTabBarButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    MiniTabBarView* bar = enclosingTabBarView();
    MiniTabBarButton* selected = bar ? bar->selectedButton() : nullptr;
    if (selected == this)
        return;
    if (selected)
        selected->setChecked(false);
    setChecked(true);
    emit clicked(true);
}

// Accepted and dropped: the press has done the work, and the rest of the click should not travel
// on to the parent.
void MiniTabBarButton::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void MiniTabBarButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// ---- MiniTabBarView ----

MiniTabBarView::MiniTabBarView(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stackView = new QWidget(this);
    outer->addWidget(m_stackView);
    m_stackLayout = new QHBoxLayout(m_stackView);
    m_stackLayout->setContentsMargins(0, 0, 0, 0);
    // Buttons sit between two stretches: the centre of the stack.
    m_stackLayout->addStretch(1);
    m_stackLayout->addStretch(1);
}

// Dropping the old connections first also prevents doubled signals when the same tab view is set
// again. Tabs already present get their buttons at the next change in number or a direct call to
// synchronizeButtonsWithTabs().
void MiniTabBarView::setTabView(TabView* tabView)
{
    if (m_tabView)
        disconnect(m_tabView, nullptr, this, nullptr);
    m_tabView = tabView;
    if (!tabView)
        return;
    connect(tabView, &TabView::didSelectTabViewItem, this, [this] { synchronizeSelection(); });
    connect(tabView, &TabView::numberOfTabViewItemsChanged, this, [this, tabView] {
        if (tabView == m_tabView)
            synchronizeButtonsWithTabs();
    });
}

// The two stretches are layout items without a widget, so the cast gives null for them and they
// are skipped.
QList<MiniTabBarButton*> MiniTabBarView::allButtons() const
{
    QList<MiniTabBarButton*> out;
    for (int i = 0; i < m_stackLayout->count(); ++i)
        if (auto* b = qobject_cast<MiniTabBarButton*>(m_stackLayout->itemAt(i)->widget()))
            out.append(b);
    return out;
}

QList<TabViewItem*> MiniTabBarView::allTabViewItemsAttachedToButtons() const
{
    QList<TabViewItem*> out;
    for (MiniTabBarButton* b : allButtons())
        out.append(b->tabViewItem());
    return out;
}

MiniTabBarButton* MiniTabBarView::buttonForTabViewItem(const TabViewItem* item) const
{
    for (MiniTabBarButton* b : allButtons())
        if (b->tabViewItem() == item)
            return b;
    return nullptr;
}

void MiniTabBarView::insertButtonForTabViewItem(TabViewItem* item, int index)
{
    if (!item)
        return;
    auto* button = new MiniTabBarButton(m_stackView);
    button->setTabViewItem(item);
    // An identifier of another type leaves the button without an image: it paints nothing but
    // still takes its 16 by 16 place.
    if (auto* source = dynamic_cast<MiniTabBarItem*>(item->identifier()))
        button->setImage(source->icon());
    connect(button, &QAbstractButton::clicked, this, [this, button] { didClickTabButton(button); });
    // After the buttons already there, whatever the index.
    m_stackLayout->insertWidget(m_stackLayout->count() - 1, button);
    button->show();
    if (m_tabView) {
        // The button is in the layout by now, so a synchronizeButtonsWithTabs() set off by this
        // insertion finds the item attached and adds no second button.
        if (m_tabView->indexOfTabViewItem(item) < 0)
            m_tabView->insertTabViewItem(item, index);
        m_tabView->selectTabViewItem(item);
    }
}

// Leaving the layout at once takes the button out of allButtons(), while the deferred deletion
// allows removal from within one of the button's own signals.
void MiniTabBarView::removeButton(MiniTabBarButton* button)
{
    if (!button)
        return;
    m_stackLayout->removeWidget(button);
    button->hide();
    button->deleteLater();
}

int MiniTabBarView::viewIndexOfSelectedButton() const
{
    const auto buttons = allButtons();
    for (int i = int(buttons.size()) - 1; i >= 0; --i)
        if (buttons[i]->isChecked())
            return i;
    return kNotFound;
}

MiniTabBarButton* MiniTabBarView::selectedButton() const
{
    const int i = viewIndexOfSelectedButton();
    return i == kNotFound ? nullptr : allButtons()[i];
}

// Removal comes first, so the attached list holds the survivors alone. With tabs A, C, D and
// buttons A, B, C, button B goes and D is inserted with index 2.
void MiniTabBarView::synchronizeButtonsWithTabs()
{
    if (!m_tabView)
        return;
    const QList<TabViewItem*> tabs = m_tabView->tabViewItems();
    for (MiniTabBarButton* b : allButtons())
        if (!b->tabViewItem() || !tabs.contains(b->tabViewItem()))
            removeButton(b);
    const QList<TabViewItem*> attached = allTabViewItemsAttachedToButtons();
    for (int i = 0; i < tabs.size(); ++i)
        if (!attached.contains(tabs[i]))
            insertButtonForTabViewItem(tabs[i], i);
    updateGeometry();
    m_stackLayout->invalidate();
}

void MiniTabBarView::synchronizeSelection()
{
    if (!m_tabView)
        return;
    MiniTabBarButton* button = buttonForTabViewItem(m_tabView->selectedTabViewItem());
    if (!button)
        return;
    // setChecked() emits toggled but not clicked, so this does not loop back into
    // didClickTabButton.
    for (MiniTabBarButton* b : allButtons())
        b->setChecked(b == button);
}

void MiniTabBarView::didClickTabButton(MiniTabBarButton* button)
{
    if (m_tabView && button)
        m_tabView->selectTabViewItem(button->tabViewItem());
}

void MiniTabBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A clear background and a 1-point line along the bottom edge.
    p.setPen(QPen(palette().color(QPalette::Dark), 1.0));
    // A 1-wide line centred half a unit above the bottom fills exactly the last row: at height 20
    // it covers 19 to 20.
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

// ---- MiniTabBarButtonCell ----

MiniTabBarButtonCell::MiniTabBarButtonCell(QWidget* parent) : QAbstractButton(parent) { setCheckable(true); }

void MiniTabBarButtonCell::setImage(const QImage& image)
{
    m_image = image;
    updateGeometry();
    update();
}

// The 2 extra points leave room for the glow, 1 on each side: a 14 by 14 image asks for 16 by 16.
QSize MiniTabBarButtonCell::sizeHint() const { return m_image.isNull() ? QSize(16, 16) : m_image.size() + QSize(2, 2); }

void MiniTabBarButtonCell::drawImage(QPainter& painter, const QImage& image, const QRectF& frame, bool on)
{
    if (image.isNull())
        return;
    const QRectF target = fittedRect(image, frame);
    if (on) {
        // A 1-point blue glow around the image's shape.
        const QImage glow = miniTabTemplateImage(image, QColor(0, 0, 255));
        painter.save();
        painter.setOpacity(0.5);
        // Eight tinted copies, one per neighbouring offset, go under the image so that their rim
        // shows around it; restoring the painter brings the image itself back to full opacity.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (dx || dy)
                    painter.drawImage(target.translated(dx, dy), glow);
        painter.restore();
    }
    painter.drawImage(target, image);
}

void MiniTabBarButtonCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    drawImage(p, m_image, rect(), isChecked());
}
