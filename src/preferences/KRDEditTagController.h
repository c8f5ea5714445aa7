#pragma once
// The sheet that makes or changes a tag: title, colour (or none) and icon. It keeps the tag only
// until its controls are filled, then its CorvaneID. Saving writes the colour (clear for none) and
// the icon (empty for none) every time and ends with 1; a tag deleted meanwhile or a failed save
// is reported and the sheet stays open. Cancel writes nothing and ends with 0. Main thread.
#include "preferences/SheetControls.h"
#include "store/CorvaneID.h"

#include <QDialog>

#include <memory>

class KRTag;
class QLabel;
class QLineEdit;

class KRDEditTagController : public QDialog {
    Q_OBJECT
public:
    // Colours this transparent or more count as none.
    static constexpr double kNoColorAlpha = 0.01;

    explicit KRDEditTagController(QWidget* parent = nullptr);

    void setupEditorForTag(const std::shared_ptr<KRTag>& tag);
    void windowDidLoad();

    CorvaneIDPtr tagID() const { return m_tagID; }
    QLineEdit* titleField() const { return m_title; }
    KRColorWell* colorWell() const { return m_color; }
    KRIconButton* iconButton() const { return m_icon; }
    QPushButton* removeColorButton() const { return m_remove; }
    QLabel* noColorLabel() const { return m_noColor; }

    QColor itemColor() const { return m_itemColor; }
    // A missing or nearly transparent colour becomes none and hides the well.
    void setItemColor(const QColor& color);
    void addColor();
    void removeColor() { setItemColor(QColor()); }

    void save();
    void cancel();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showHideColorItems();

    CorvaneIDPtr m_tagID;
    std::shared_ptr<KRTag> m_temporaryTag;
    QColor m_itemColor;
    bool m_loaded = false;
    bool m_saveFailed = false; // the store holds this sheet's unsaved changes

    QLineEdit* m_title;
    KRColorWell* m_color;
    KRIconButton* m_icon;
    QPushButton* m_add;
    QPushButton* m_remove;
    QLabel* m_noColor;
};
