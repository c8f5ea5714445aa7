/*
 * Builds the row menus from item tables and leads a chosen item back to the controller that owns
 * the menu. The RowMenuController constructor registers a factory under the nib name; the menu it
 * makes calls menuNeedsUpdate before it shows and dispatch when an item is triggered. Each action
 * carries its selector as object name and its tag as data, which the small helpers read back.
 */
#include "views/groups/menus/RowMenuSupport.h"

#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "common/widgets/BlockAlert.h"
#include "objectstore/ManagedObject.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>

namespace rowmenus {

KRCalCalendarStore* menuStore() { return KRCalCalendarStore::defaultCalendarStore(); }

QMenu* buildMenu(const std::vector<MenuEntry>& items, const QString& accessibleName, std::function<void(QAction*)> triggered)
{
    // Created without a parent, so whoever receives the menu is responsible for its lifetime.
    auto* menu = new QMenu;
    menu->setTitle(accessibleName);
    menu->setAccessibleName(accessibleName);
    for (const MenuEntry& entry : items) {
        const QString title = QString::fromLatin1(entry.title);
        if (title == QLatin1String("-")) {
            menu->addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (!*entry.selector) {
            QMenu* sub = menu->addMenu(localized(title));
            sub->setAccessibleName(localized(title));
            // The tag goes on the action that stands for the submenu, which is where submenuOf
            // looks for it.
            action = sub->menuAction();
        } else {
            action = menu->addAction(localized(title));
            action->setObjectName(QString::fromLatin1(entry.selector));
            QObject::connect(action, &QAction::triggered, menu, [action, triggered] { triggered(action); });
        }
        action->setData(entry.tag);
    }
    return menu;
}

QString selectorOf(const QAction* item) { return item ? item->objectName() : QString(); }

// A missing item and an item without data both read as 0, the tag that stands for none.
qint64 tagOf(const QAction* item) { return item ? item->data().toLongLong() : 0; }

QMenu* submenuOf(QMenu& menu, qint64 tag)
{
    for (QAction* action : menu.actions())
        if (action->menu() && tagOf(action) == tag)
            return action->menu();
    return nullptr;
}

bool requiresSelection(const QAction* item)
{
    static const QStringList selectors{QStringLiteral("duplicate:"), QStringLiteral("delete:"), QStringLiteral("cut:"), QStringLiteral("copy:")};
    return selectors.contains(selectorOf(item));
}

QMessageBox* confirm(QWidget* window, const QString& message, const QString& informative, const QStringList& buttons,
                     std::function<void(bool suppress)> confirmed, bool withSuppressionBox)
{
    QStringList others = buttons;
    // The last title becomes the cancel button, so the list must not be empty. From {"Delete",
    // "Keep"}, "Keep" is taken off and "Delete" is left at index 0.
    const QString cancel = others.takeLast();
    // The alert is known only once made; the answer reads its check box through this.
    auto made = std::make_shared<QPointer<QMessageBox>>();
    QMessageBox* alert = Blocks::showSheetModalForWindow(
        window, message, informative, Blocks::AlertStyle::Warning, cancel, others,
        [confirmed, made](int index) {
            // The pointer is null if the alert is already destroyed, and the check box is null if
            // none was asked for; in both cases suppress is passed as false.
            const QCheckBox* box = *made ? (*made)->checkBox() : nullptr;
            if (index == 0)
                confirmed(box && box->isChecked());
        },
        [] {});
    *made = alert;
    if (alert && withSuppressionBox)
        alert->setCheckBox(new QCheckBox(localized(QStringLiteral("Do not ask again")), alert));
    return alert;
}

RowMenuController::RowMenuController(const QString& nibName, const std::vector<MenuEntry>& items, const QString& title, QObject* parent)
    : VQMenuController(nibName, parent)
{
    // The factory copies the table and the title because it may run after the constructor has
    // ended. The cast requires that the nib name is used only by controllers derived from this
    // class.
    VQMenuController::registerMenu(nibName, [items, title](VQMenuController& owner) {
        auto& self = static_cast<RowMenuController&>(owner);
        QMenu* menu = buildMenu(items, title, [&self](QAction* item) { self.dispatch(item); });
        QObject::connect(menu, &QMenu::aboutToShow, &self, [&self] { self.menuNeedsUpdate(); });
        return menu;
    });
}

QList<CorvaneIDPtr> RowMenuController::selectedIDs() const
{
    // An empty row list is returned as it is; only nullopt leads on to the view objects.
    if (auto rows = rowIDs())
        return *rows;
    QList<CorvaneIDPtr> ids;
    for (const auto& item : m_items)
        if (item && item->corvaneID())
            ids << item->corvaneID();
    return ids;
}

void RowMenuController::copy()
{
    const std::optional<QList<CorvaneIDPtr>> rows = rowIDs();
    // View objects are copied directly. Rows give only identifiers, so below each stored object is
    // fetched and made into a view object through its dictionary; one that is not found or has no
    // dictionary is left out.
    if (!rows) {
        VQMenuController::copyVQItems({m_items.begin(), m_items.end()});
        return;
    }
    QList<std::shared_ptr<VQCalendarItem>> items;
    for (const auto& id : *rows)
        menuStore()->fetchObjectWithIDAndPerformBlock(id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
            if (!object)
                return;
            if (const auto dictionary = dictionaryForObject(object))
                if (auto item = VQCalendarItem::initWithItemDictionary(*dictionary))
                    items << item;
        });
    VQMenuController::copyVQItems(items);
}

void RowMenuController::cut() { KR_LOG_INFO(QStringLiteral("Cut!")); }

} // namespace rowmenus
