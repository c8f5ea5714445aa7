#pragma once
// What the task and event row menus share: their menus made from a table of items, the items'
// selectors and tags, the alerts on the host's window and the commands every item menu has.
//
// Thread rules: main thread only.
#include "store/CorvaneID.h"
#include "viewobjects/menus/VQMenuController.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QMessageBox;
class QWidget;

class KRCalCalendarStore;

namespace rowmenus {

// The default store the commands work on.
KRCalCalendarStore* menuStore();

// One item of a row menu: its action (the selector name, e.g. "toggleFlag:"), its title key and
// its tag (0 for none). A title of "-" is a separator; a submenu has an empty selector.
struct ItemSpec {
    const char* selector;
    const char* title;
    qint64 tag = 0;
};

// A menu of the items (titles looked up in the strings table), each with its selector as object
// name and its tag as data, and its accessible name; `triggered` is told each chosen item.
QMenu* buildMenu(const std::vector<ItemSpec>& items, const QString& accessibleName, std::function<void(QAction*)> triggered);
QString selectorOf(const QAction* item);
qint64 tagOf(const QAction* item);
// Every item, submenus' own items included.
QList<QAction*> allItems(QMenu& menu);
// The items that need a selection.
bool requiresSelection(const QAction* item);

// The alert of a command: a window-modal sheet on the host's window whose first button (index 0)
// confirms; `confirmed` runs for it, with the suppression check box's state when one was asked.
QMessageBox* confirm(QWidget* window, const QString& message, const QString& informative, const QStringList& buttons,
                     std::function<void(bool suppress)> confirmed, bool withSuppressionBox = false);

} // namespace rowmenus
