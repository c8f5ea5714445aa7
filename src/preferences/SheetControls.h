#pragma once
// Controls the edit sheets share: a colour well, an icon button that opens the emoji picker, and
// the end of a save (the sheet stays open and tells the user when the item is gone or the store
// refused the save). Main thread.
#include "editors/fields/KREmojiKeyboardView.h"

#include "store/CorvaneID.h"
#include "store/KRCalCalendarStore.h"

#include <QColor>
#include <QPointer>
#include <QPushButton>

class KRModelStore;
class QDialog;

class KRColorWell : public QPushButton {
    Q_OBJECT
public:
    explicit KRColorWell(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

signals:
    void colorChanged(const QColor& color);

private:
    QColor m_color;
};

// Its title is the icon: one emoji, or empty for none.
class KRIconButton : public QPushButton, public KREmojiViewDelegate {
    Q_OBJECT
public:
    explicit KRIconButton(QWidget* parent = nullptr);
    // Opens the picker unless one is open.
    void openIconPicker();
    bool pickerIsOpen() const { return !m_picker.isNull(); }
    void emojiKeyDidUseEmoji(const QString& emoji) override;
    void emojiKeyBoardViewDidPressBackSpace() override;
    void emojiKeyDidClose() override;

signals:
    // The picker chose an icon (empty: none).
    void iconPicked(const QString& icon);

private:
    QPointer<QWidget> m_picker;
};

// The colour row of the tag and project sheets: the well while there is a colour (with a remove
// button where the item may go without one), else the no-colour text and an add button.
struct KRColorItems {
    KRColorWell* well = nullptr;
    QPushButton* add = nullptr;
    QPushButton* remove = nullptr;
    QWidget* noColor = nullptr;
    // Shows `color` (invalid: none) without announcing it as the user's pick.
    void show(const QColor& color, bool removable) const;
};

namespace EditSheets {
// A random opaque colour: what "add colour" starts from.
QColor randomOpaqueColor();
inline constexpr int kSaved = 1;
inline constexpr int kClosed = 0;

// Saves the store; on failure rolls nothing back, tells the user and answers false (the sheet
// stays open so nothing typed is lost).
bool saveOrReport(KRModelStore* store, const QString& what);
// Tells the user that the item went away while its sheet was open.
void reportDeleted(const QString& what);
// The item to save: the one with the ID, or a new one without an ID. Null (and reported) when
// the item was deleted meanwhile.
template <class T>
std::shared_ptr<T> fetchOrInsert(KRCalCalendarStore* store, const CorvaneIDPtr& id, const QString& what)
{
    if (!id)
        return store->insertNewObjectOfType<T>();
    auto item = std::dynamic_pointer_cast<T>(store->fetchObjectWithID(id));
    if (!item || item->isDeleted()) {
        reportDeleted(what);
        return nullptr;
    }
    return item;
}
// Drops what a refused save left in the default store, so it can't ride along with the next save
// of someone else.
void dropUnsavedChanges(bool& saveFailed);
} // namespace EditSheets
