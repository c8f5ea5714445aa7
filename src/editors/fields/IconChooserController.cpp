/*
 * Builds a row of four buttons and keeps it in step with one icon string and one colour. Clicks,
 * picker callbacks and the colour panel all end in setIcon() or setItemColor(), which store the
 * value, refresh the buttons and emit the change signal. An invalid colour means no colour and
 * decides which buttons are visible. The picker lives from openIconPicker() until
 * emojiKeyDidClose(), while the colour panel is made once and then reused.
 */
#include "editors/fields/IconChooserController.h"

#include "common/colors/KRColor.h"
#include "common/widgets/Popover.h"
#include "platform/strings/LocalizedStrings.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QPixmap>
#include <QToolButton>

using platform::strings::localizedString;

IconChooserController::IconChooserController(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(localizedString(QStringLiteral("Icon")));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_iconButton = new QToolButton(this);
    m_iconButton->setAccessibleName(localizedString(QStringLiteral("Choose Icon")));
    connect(m_iconButton, &QToolButton::clicked, this, &IconChooserController::openIconPicker);
    layout->addWidget(m_iconButton);

    m_colorWell = new QToolButton(this);
    m_colorWell->setAccessibleName(localizedString(QStringLiteral("Colour")));
    connect(m_colorWell, &QToolButton::clicked, this, &IconChooserController::addColor);
    layout->addWidget(m_colorWell);

    m_removeColorButton = new QToolButton(this);
    m_removeColorButton->setText(QStringLiteral("×"));
    m_removeColorButton->setAccessibleName(localizedString(QStringLiteral("Remove Colour")));
    connect(m_removeColorButton, &QToolButton::clicked, this, &IconChooserController::removeColor);
    layout->addWidget(m_removeColorButton);

    m_noColorText = new QToolButton(this);
    m_noColorText->setText(localizedString(QStringLiteral("No Colour")));
    m_noColorText->setAccessibleName(localizedString(QStringLiteral("Add Colour")));
    connect(m_noColorText, &QToolButton::clicked, this, &IconChooserController::addColor);
    layout->addWidget(m_noColorText);
    layout->addStretch(1);

    // The setters return early or emit signals, so the first state of the buttons is drawn
    // directly.
    refreshIconButton();
    showHideColorItems();
}

IconChooserController::~IconChooserController()
{
    if (m_picker) {
        // Closing reports back to a pane that is going away.
        KRPopover* picker = m_picker;
        // With the pointer cleared first, an emojiKeyDidClose() call during the delete finds no
        // picker and returns at once.
        m_picker = nullptr;
        picker->disconnect(this);
        delete picker;
    }
}

void IconChooserController::setIcon(const QString& icon)
{
    // An unchanged icon emits nothing, which ends the round trip when the owner binds this
    // property in both directions.
    if (icon == m_icon)
        return;
    m_icon = icon;
    refreshIconButton();
    emit iconChanged(m_icon);
}

void IconChooserController::refreshIconButton()
{
    QFont font = m_iconButton->font();
    // The size depends on m_icon, 12 points for the word shown without an icon and 16 for an
    // emoji, so it is set again on each change.
    font.setPointSize(iconFontSize());
    m_iconButton->setFont(font);
    m_iconButton->setText(m_icon.isEmpty() ? localizedString(QStringLiteral("None")) : m_icon);
}

void IconChooserController::setItemColor(const QColor& colour)
{
    // Every invalid colour becomes the same default QColor, so listeners get one form of "no
    // colour".
    const QColor next = colour.isValid() ? colour : QColor();
    // An equal colour emits no signal, which stops a two-way binding from looping, but the buttons
    // are still brought up to date.
    if (next == m_itemColor && next.isValid() == m_itemColor.isValid()) {
        showHideColorItems();
        return;
    }
    m_itemColor = next;
    showHideColorItems();
    emit itemColorChanged(m_itemColor);
}

void IconChooserController::refreshColorWell()
{
    QPixmap swatch(24, 14);
    swatch.fill(m_itemColor.isValid() ? m_itemColor : QColor(Qt::transparent));
    m_colorWell->setIcon(QIcon(swatch));
}

void IconChooserController::showHideColorItems()
{
    const bool hasColour = m_itemColor.isValid();
    m_colorWell->setVisible(hasColour);
    m_removeColorButton->setVisible(hasColour);
    m_noColorText->setVisible(!hasColour);
    if (hasColour)
        refreshColorWell();
}

void IconChooserController::showEvent(QShowEvent* event)
{
    showHideColorItems();
    QWidget::showEvent(event);
}

void IconChooserController::openIconPicker()
{
    // Only one picker at a time; a second click while it exists does nothing.
    if (m_picker)
        return;
    m_picker = KREmojiKeyboardView::emojiPickerPopoverWithDelegate(this, m_iconButton->rect(), m_iconButton);
}

void IconChooserController::emojiKeyDidUseEmoji(const QString& emoji)
{
    // The icon is stored before closing, because closing can lead to emojiKeyDidClose(), which
    // lets go of the picker.
    setIcon(emoji);
    if (m_picker)
        m_picker->performClose();
}

void IconChooserController::emojiKeyBoardViewDidPressBackSpace() { setIcon(QString()); }

void IconChooserController::emojiKeyDidClose()
{
    if (!m_picker)
        return;
    // The member is cleared before performClose(), so if closing calls back into this method, the
    // nested call returns at the check above. deleteLater() puts off the deletion until the event
    // loop runs, as the popover may still be executing the code that called here.
    KRPopover* picker = m_picker;
    m_picker = nullptr;
    if (picker->isShown())
        picker->performClose();
    picker->deleteLater();
}

void IconChooserController::addColor()
{
    // An item without a colour first gets a random opaque one, so the panel below opens on a valid
    // colour and the colour well becomes visible.
    if (!m_itemColor.isValid()) {
        QColor random = expanded::randomColor().toQColor();
        random.setAlphaF(1.0);
        setItemColor(random);
    }
    if (!m_colorPanel) {
        m_colorPanel = new QColorDialog(m_itemColor, this);
        // Without OK and Cancel there is nothing to confirm: each colour picked in the panel goes
        // straight to setItemColor().
        m_colorPanel->setOption(QColorDialog::NoButtons);
        m_colorPanel->setAccessibleName(localizedString(QStringLiteral("Colours")));
        connect(m_colorPanel, &QColorDialog::currentColorChanged, this, [this](const QColor& c) {
            if (c.isValid())
                setItemColor(c);
        });
    } else {
        // The item's colour may have changed through the setter since the panel was last used.
        m_colorPanel->setCurrentColor(m_itemColor);
    }
    m_colorPanel->show();
    m_colorPanel->raise();
}

// Hides the panel but keeps it for the next addColor(), which then starts from a new random colour
// because the item's colour is invalid.
void IconChooserController::removeColor()
{
    showHideColorItems();
    if (m_colorPanel)
        m_colorPanel->hide();
    setItemColor(QColor());
}
