/*
 * Gives the edit sheets their colour and icon controls and the shared steps around saving. The
 * controls keep the current choice and announce it by signal, while KRColorItems switches the
 * colour row between its two states. The save helpers report failure to the user and leave it to
 * the sheet to stay open or discard.
 */
#include "preferences/SheetControls.h"

#include "common/colors/KRColor.h"
#include "common/widgets/Popover.h"
#include "editors/fields/EditorAlerts.h"
#include "model/KRModelStore.h"

#include <QColorDialog>
#include <QPixmap>

KRColorWell::KRColorWell(QWidget* parent) : QPushButton(parent)
{
    setAccessibleName(tr("Colour"));
    connect(this, &QPushButton::clicked, this, [this] {
        // Cancelling returns an invalid colour, which leaves the current one alone.
        const QColor picked = QColorDialog::getColor(m_color.isValid() ? m_color : Qt::black, this, tr("Colour"), QColorDialog::ShowAlphaChannel);
        if (picked.isValid())
            setColor(picked);
    });
    setColor(QColor());
}

void KRColorWell::setColor(const QColor& color)
{
    m_color = color;
    QPixmap swatch(24, 14);
    swatch.fill(color.isValid() ? color : QColor(Qt::transparent));
    setIcon(QIcon(swatch));
    // Sent on each call, even for an unchanged colour or one set by code; callers that only
    // display a value must block signals.
    emit colorChanged(color);
}

KRIconButton::KRIconButton(QWidget* parent) : QPushButton(parent)
{
    setAccessibleName(tr("Icon"));
    connect(this, &QPushButton::clicked, this, &KRIconButton::openIconPicker);
}

void KRIconButton::openIconPicker()
{
    // The pointer is cleared by emojiKeyDidClose or by the popover's destruction, so the picker
    // can open again.
    if (m_picker)
        return;
    m_picker = KREmojiKeyboardView::emojiPickerPopoverWithDelegate(this, rect(), this);
}

void KRIconButton::emojiKeyDidUseEmoji(const QString& emoji)
{
    setText(emoji);
    emit iconPicked(emoji);
}

void KRIconButton::emojiKeyBoardViewDidPressBackSpace()
{
    setText(QString());
    emit iconPicked(QString());
}

void KRIconButton::emojiKeyDidClose()
{
    // The picker is closing already; it goes with its popover.
    m_picker = nullptr;
}

void KRColorItems::show(const QColor& color, bool removable) const
{
    const bool has = color.isValid();
    if (has && well->color() != color) {
        const QSignalBlocker quiet(well);
        well->setColor(color);
    }
    // Without a colour the well is only hidden and still holds its last one, so read color() only
    // while the row shows a colour.
    well->setHidden(!has);
    noColor->setHidden(has);
    remove->setHidden(!has || !removable);
    add->setHidden(has);
}

namespace EditSheets {

QColor randomOpaqueColor()
{
    QColor c = expanded::randomColor().toQColor();
    // The random colour may carry its own alpha, so it is forced to full.
    c.setAlphaF(1.0);
    return c;
}

bool saveOrReport(KRModelStore* store, const QString& what)
{
    const objectstore::Error error = store->saveChanges();
    if (!error.isError())
        return true;
    EditorAlerts::showError(QObject::tr("The %1 could not be saved: %2").arg(what, error.description()));
    return false;
}

void reportDeleted(const QString& what)
{
    EditorAlerts::showError(QObject::tr("The %1 was deleted while you edited it. Close this window to go on.").arg(what));
}

void dropUnsavedChanges(bool& saveFailed)
{
    // The rollback covers the whole default store, so it runs only after a refused save; clearing
    // the flag makes a second call harmless.
    if (saveFailed)
        if (KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore())
            store->rollbackChanges();
    saveFailed = false;
}

} // namespace EditSheets
