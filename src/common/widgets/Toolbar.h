#pragma once
// A toolbar of identified items with a validating delegate, and the button item that enables its
// button by asking that delegate or the button's target.
#include <QAbstractButton>
#include <QPointer>
#include <QToolBar>

#include <optional>

class KRToolbar;

// An item of a toolbar: an identifier and the widget it shows.
class ToolbarItem : public QObject {
    Q_OBJECT
public:
    explicit ToolbarItem(const QString& itemIdentifier, QObject* parent = nullptr);
    QString itemIdentifier() const { return m_identifier; }
    QWidget* view() const { return m_view; }
    void setView(QWidget* view) { m_view = view; }
    KRToolbar* toolbar() const { return m_toolbar; }
    // Sets the item's enabled state; the base does nothing.
    virtual void validate() {}

private:
    friend class KRToolbar;
    QString m_identifier;
    QPointer<QWidget> m_view;
    QPointer<KRToolbar> m_toolbar;
};

// What a toolbar asks of its delegate; an empty answer means the delegate does not say.
class ToolbarDelegate {
public:
    virtual ~ToolbarDelegate() = default;
    virtual std::optional<bool> validateToolbarItem(ToolbarItem*) { return std::nullopt; }
    virtual std::optional<bool> validateUserInterfaceItem(ToolbarItem*) { return std::nullopt; }
};

class KRToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit KRToolbar(QWidget* parent = nullptr);
    ToolbarDelegate* delegate() const { return m_delegate; }
    void setDelegate(ToolbarDelegate* delegate) { m_delegate = delegate; }
    QList<ToolbarItem*> items() const;
    // The toolbar keeps an item nobody else owns.
    void insertItem(ToolbarItem* item, int index);
    void addItem(ToolbarItem* item) { insertItem(item, int(items().size())); }
    void validateVisibleItems();

private:
    ToolbarDelegate* m_delegate = nullptr;
    QList<QPointer<ToolbarItem>> m_items;
};

// A button's action: a slot (or invokable) of a target object, or of the window's focused widget
// when there is no target, found by its name.
struct KRButtonAction {
    QPointer<QObject> target;
    QByteArray action; // the method's normalized signature, e.g. "newEvent()"
};
void setButtonAction(QAbstractButton* button, QObject* target, const char* signature);
KRButtonAction buttonAction(const QAbstractButton* button);
// Whether `object` has the action's method.
bool respondsToAction(const QObject* object, const QByteArray& action);

class ToolbarButtonItem : public ToolbarItem {
    Q_OBJECT
public:
    explicit ToolbarButtonItem(const QString& itemIdentifier, QObject* parent = nullptr);
    QAbstractButton* toolbarButton() const { return m_button; }
    void setToolbarButton(QAbstractButton* button);
    void validate() override;

private:
    QPointer<QAbstractButton> m_button;
};

namespace Halvard {
// Index of the first item with that identifier; -1 when none.
int indexForToolbarItemIdentifier(const KRToolbar* toolbar, const QString& identifier);
} // namespace Halvard
