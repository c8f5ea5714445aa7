#pragma once
// The strip of toggle buttons with which the user opens and closes an editor's optional sections.
// It knows nothing of sections: its delegate (the editor) says how many options there are and
// what each looks like, and hears which one the user switched. With a preference key, the
// identifiers of the options switched on are remembered in the shared settings, in the order
// they were switched on, so that the next editor of the kind opens them by itself. Button i
// carries the tag i + 100. Main thread.
#include "common/widgets/MiniTabBar.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QStringList>
#include <QWidget>

class KRDEditorFieldPickerDelegate {
public:
    virtual ~KRDEditorFieldPickerDelegate() = default;
    virtual int numberOfSubEditorOptions() = 0;
    virtual QImage imageForSubEditorOptionAtIndex(int index) = 0;
    virtual QString toolTipForSubEditorOptionAtIndex(int index) = 0;
    virtual QString identifierForSubEditorOptionAtIndex(int index) = 0;
    virtual bool enableSubEditorOptionAtIndex(int index) = 0;
    // The user switched option i on, or off (also when it became unavailable while on).
    virtual void showSubEditorAtIndex(int index) { Q_UNUSED(index) }
    virtual void hideSubEditorAtIndex(int index) { Q_UNUSED(index) }
};

// One button of the strip: an on/off image button drawn with the glow of the small tab buttons.
class KRDEditorButton : public MiniTabBarButtonCell {
    Q_OBJECT
public:
    explicit KRDEditorButton(QWidget* parent = nullptr);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // The frame as computed, before rounding to whole pixels.
    QRectF exactFrame() const { return m_exactFrame; }
    void setExactFrame(const QRectF& frame);

private:
    int m_tag = 0;
    QRectF m_exactFrame;
};

class KRDEditorFieldPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFirstTag = 100;
    static constexpr int kButtonHeight = 20;

    explicit KRDEditorFieldPicker(QWidget* parent = nullptr);

    void setDelegate(KRDEditorFieldPickerDelegate* delegate) { m_delegate = delegate; }
    KRDEditorFieldPickerDelegate* delegate() const { return m_delegate; }
    QString preferenceKey() const { return m_preferenceKey; }
    void setPreferenceKey(const QString& key) { m_preferenceKey = key; }

    // Builds the strip anew from the delegate; every button starts off.
    void reloadAllOptions();
    // Asks the delegate again for image, tool tip and enabled state of every button.
    void refreshInfoOnExistingOptions();
    QSet<int> activeOptions() const;
    // Silent: neither the delegate nor the settings hear of these.
    void setOptionAtIndex(int index, bool on);
    void resetSelectedOptions();
    KRDEditorButton* buttonAtIndex(int index) const;

    // The identifiers remembered under the key; nothing when the stored value is not a list.
    static QStringList SubEditorsToAutomaticallyOpenForKey(const QString& key);

public slots:
    void optionClicked(QObject* sender);

private:
    void fillButton(KRDEditorButton* button);
    QList<KRDEditorButton*> buttons() const;

    KRDEditorFieldPickerDelegate* m_delegate = nullptr;
    QString m_preferenceKey;
};
