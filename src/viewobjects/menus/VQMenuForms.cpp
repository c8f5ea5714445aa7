// The item menus' forms, made with Qt Designer and compiled in. Each action of a form reaches the
// controller hook of its name (actionCut -> cut, actionDelete -> deleteItems, ...).
#include "viewobjects/menus/VQMenuController.h"

#include "ui_EmptyMenu.h"
#include "ui_EventRowMenu.h"
#include "ui_TaskRowMenu.h"

#include <QAction>
#include <QMenu>

namespace {

// Matches the menu's own actions to hooks by object name. Actions in submenus aren't visited, and
// one with a name not in the table stays unconnected.
void connectHooks(QMenu& menu, VQMenuController& owner)
{
    // Each entry calls through the controller, so a virtual override is the one that runs.
    const struct {
        const char* action;
        void (*hook)(VQMenuController&);
    } hooks[] = {
        {"actionCut", [](VQMenuController& c) { c.cut(); }},
        {"actionCopy", [](VQMenuController& c) { c.copy(); }},
        {"actionPaste", [](VQMenuController& c) { c.paste(); }},
        {"actionDuplicate", [](VQMenuController& c) { c.duplicate(); }},
        {"actionDelete", [](VQMenuController& c) { c.deleteItems(); }},
    };
    // The hook pointer is copied into the connection because the table ends with this function.
    // With the owner as context, Qt drops the connection when the controller is destroyed, so the
    // captured reference isn't used after that.
    for (QAction* action : menu.actions())
        for (const auto& h : hooks)
            if (action->objectName() == QLatin1String(h.action))
                QObject::connect(action, &QAction::triggered, &owner, [&owner, hook = h.hook] { hook(owner); });
}

// setupUi creates the actions, so it has to come before connectHooks. The menu has no parent; the
// controller that stores it deletes it.
template <class Form> QMenu* makeMenu(VQMenuController& owner)
{
    auto* menu = new QMenu;
    Form form;
    form.setupUi(menu);
    connectHooks(*menu, owner);
    return menu;
}

} // namespace

VQMenuController::MenuBuilder VQMenuController::builtInMenu(const QString& nibName)
{
    if (nibName == QLatin1String("EventRowMenu"))
        return &makeMenu<Ui::EventRowMenu>;
    if (nibName == QLatin1String("TaskRowMenu"))
        return &makeMenu<Ui::TaskRowMenu>;
    if (nibName == QLatin1String("EmptyMenu"))
        return &makeMenu<Ui::EmptyMenu>;
    return {};
}
