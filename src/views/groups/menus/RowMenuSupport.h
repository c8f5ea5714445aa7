#pragma once
// What the task and event row menus share: their menus made from a table of items, the items'
// selectors and tags, the alerts on the host's window and the commands every item menu has.
//
// Thread rules: main thread only.
#include "store/CorvaneID.h"
#include "viewobjects/menus/VQMenuController.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class VQCalendarItem;

class KRCalCalendarStore;

namespace rowmenus {

// The default store the commands work on.
KRCalCalendarStore* menuStore();

// One item of a row menu: its action (the selector name, e.g. "toggleFlag:"), its title key and
// its tag (0 for none). A title of "-" is a separator; a submenu has an empty selector.
struct MenuEntry {
    const char* selector;
    const char* title;
    qint64 tag = 0;
};

// A menu of the items (titles looked up in the strings table), each with its selector as object
// name and its tag as data, and its accessible name; `triggered` is told each chosen item.
QMenu* buildMenu(const std::vector<MenuEntry>& items, const QString& accessibleName, std::function<void(QAction*)> triggered);
QString selectorOf(const QAction* item);
qint64 tagOf(const QAction* item);
// The submenu of the tag; none when the menu has no such submenu.
QMenu* submenuOf(QMenu& menu, qint64 tag);
// The items that need a selection.
bool requiresSelection(const QAction* item);

// The alert of a command: a window-modal sheet on the host's window whose first button (index 0)
// confirms; `confirmed` runs for it, with the suppression check box's state when one was asked.
QMessageBox* confirm(QWidget* window, const QString& message, const QString& informative, const QStringList& buttons,
                     std::function<void(bool suppress)> confirmed, bool withSuppressionBox = false);

// What the task and event menus share: the menu made from their item table, the view-object
// selection, copy (the view objects themselves, or the rows' stored items), cut and the alert.
class RowMenuController : public VQMenuController {
    Q_OBJECT
public:
    using Items = std::vector<std::shared_ptr<VQCalendarItem>>;

    // Validates every item and prepares the submenus before the menu shows.
    virtual void menuNeedsUpdate() = 0;
    void copy() override;
    void paste() override { pasteToHost(); }
    void cut() override;
    // The alert of the last command that asked, while it is open.
    QMessageBox* currentAlert() const { return m_alert; }

protected:
    RowMenuController(const QString& nibName, const std::vector<MenuEntry>& items, const QString& title, QObject* parent);
    virtual void dispatch(QAction* item) = 0;
    virtual void pasteToHost() = 0;
    // The rows' identifiers in order; nothing when the selection is view objects.
    virtual std::optional<QList<CorvaneIDPtr>> rowIDs() const = 0;
    // The item dictionary of a row's stored item, for the clipboard.
    virtual std::optional<QVariantMap> dictionaryForObject(const objectstore::ObjectPtr& object) const = 0;
    // The selection's identifiers: the rows', else the view objects'.
    QList<CorvaneIDPtr> selectedIDs() const;

    Items m_items;
    QPointer<QMessageBox> m_alert;
};

} // namespace rowmenus
