#pragma once
// The "Icon" pane: an item's icon (one emoji, chosen in the emoji picker) and colour (a colour
// well, a remove button, and a no-colour button while there is none). Deleting in the picker clears
// the icon and keeps the picker open; choosing an emoji sets it and closes the picker.
//
// Hosting: the editor core makes one pane per editor and binds its own `icon` and `itemColor` to
// the properties here in both directions (the change signals and setters).
//
// Thread rules: main thread.
#include "editors/fields/KREmojiKeyboardView.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "common/widgets/Popover.h"

#include <QColorDialog>

class QToolButton;

class IconChooserController : public QWidget, public KREmojiViewDelegate {
    Q_OBJECT
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(QColor itemColor READ itemColor WRITE setItemColor NOTIFY itemColorChanged)
    Q_PROPERTY(int iconFontSize READ iconFontSize NOTIFY iconChanged)
public:
    explicit IconChooserController(QWidget* parent = nullptr);
    ~IconChooserController() override;

    QString icon() const { return m_icon; }
    void setIcon(const QString& icon);
    // Invalid: no colour.
    QColor itemColor() const { return m_itemColor; }
    void setItemColor(const QColor& colour);
    int iconFontSize() const { return m_icon.isEmpty() ? 12 : 16; }

    void openIconPicker();
    KRPopover* emojiPickerPopover() const { return m_picker; }
    void addColor();
    void removeColor();
    void showHideColorItems();

    void emojiKeyDidUseEmoji(const QString& emoji) override;
    void emojiKeyBoardViewDidPressBackSpace() override;
    void emojiKeyDidClose() override;

    QToolButton* iconButton() const { return m_iconButton; }
    QToolButton* colorWell() const { return m_colorWell; }
    QToolButton* removeColorButton() const { return m_removeColorButton; }
    QToolButton* noColorText() const { return m_noColorText; }
    QColorDialog* colorPanel() const { return m_colorPanel; }

signals:
    void iconChanged(const QString& icon);
    void itemColorChanged(const QColor& colour);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshIconButton();
    void refreshColorWell();

    QString m_icon;
    QColor m_itemColor;
    QPointer<KRPopover> m_picker;
    QPointer<QColorDialog> m_colorPanel;
    QToolButton* m_iconButton = nullptr;
    QToolButton* m_colorWell = nullptr;
    QToolButton* m_removeColorButton = nullptr;
    QToolButton* m_noColorText = nullptr;
};
