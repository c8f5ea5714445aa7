#pragma once
// The base of the calendar items' context menus, and copy and paste of items.
//
// A controller loads its menu on first use from the menu form named by its `nibName`: a builder
// registered under that name, else one of the forms compiled in ("EventRowMenu", "TaskRowMenu",
// "EmptyMenu", made with Qt Designer, whose actions call the hooks of their names); then it calls
// menuDidLoad. Concrete menus override the hooks.
//
// The class operations copy items to the clipboard in the forms of VQItemPasteboard.h and paste
// them back as new stored items: only the pasted items' identifiers are read, and they resolve
// only through the store; gone or foreign objects are logged and skipped.
//
// Thread rules: main thread (menus, clipboard, the default store's main context).
#include "platform/time/TimeValue.h"
#include "store/CorvaneID.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QClipboard;
class QMenu;
class VQCalendarItem;

class VQMenuController : public QObject {
    Q_OBJECT
public:
    // Makes the menu of a form with the controller as the owner of its actions.
    using MenuBuilder = std::function<QMenu*(VQMenuController& owner)>;
    static void registerMenu(const QString& nibName, MenuBuilder builder);

    explicit VQMenuController(QString nibName = {}, QObject* parent = nullptr);
    ~VQMenuController() override;

    const QString& nibName() const { return m_nibName; }
    void setNibName(const QString& name) { m_nibName = name; }
    QObject* target() const { return m_target; }
    void setTarget(QObject* target) { m_target = target; }

    // Loads the menu on first use; none when the form is unknown (the next call tries again).
    QMenu* menu();
    void setMenu(QMenu* menu);

    // Hooks; the base does nothing.
    virtual void menuDidLoad() {}
    virtual void duplicate() {}
    virtual void cut() {}
    virtual void paste() {}
    virtual void copy() {}
    virtual bool deleteItems() { return false; }

    // ---- clipboard ----
    enum class PasteKind { Any, Event, Task };
    static void copyVQItems(const QList<std::shared_ptr<VQCalendarItem>>& items);
    // The stored events and tasks of the identifiers, as items; rows whose object is gone or of
    // another kind are left out. No rows leave the clipboard empty.
    static void copyItemRows(const QList<CorvaneIDPtr>& rows);
    static bool canPasteType(PasteKind kind);
    // New stored items for the pasted ones, each pasted item once, in one save. With a time
    // (not noDateTime) events land on its day keeping their time of day and length, tasks by
    // their due and start rules.
    static void pasteVQItemsWithSelectedTime(platform::TimeValue t);

private:
    // The builder of a form compiled in; none for another name.
    static MenuBuilder builtInMenu(const QString& nibName);

    QString m_nibName;
    QPointer<QObject> m_target;
    QPointer<QMenu> m_menu;
};
