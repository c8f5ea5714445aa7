#include "views/groups/menus/RowMenuSupport.h"

#include "common/helpers/SharedHelpers.h"
#include "common/widgets/BlockAlert.h"
#include "store/KRCalCalendarStore.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>

namespace rowmenus {

KRCalCalendarStore* menuStore() { return KRCalCalendarStore::defaultCalendarStore(); }

QMenu* buildMenu(const std::vector<ItemSpec>& items, const QString& accessibleName, std::function<void(QAction*)> triggered)
{
    auto* menu = new QMenu;
    menu->setTitle(accessibleName);
    menu->setAccessibleName(accessibleName);
    for (const ItemSpec& spec : items) {
        const QString title = QString::fromLatin1(spec.title);
        if (title == QLatin1String("-")) {
            menu->addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (!*spec.selector) {
            QMenu* sub = menu->addMenu(localized(title));
            sub->setAccessibleName(localized(title));
            action = sub->menuAction();
        } else {
            action = menu->addAction(localized(title));
            action->setObjectName(QString::fromLatin1(spec.selector));
            QObject::connect(action, &QAction::triggered, menu, [action, triggered] { triggered(action); });
        }
        action->setData(spec.tag);
    }
    return menu;
}

QString selectorOf(const QAction* item) { return item ? item->objectName() : QString(); }

qint64 tagOf(const QAction* item) { return item ? item->data().toLongLong() : 0; }

QList<QAction*> allItems(QMenu& menu)
{
    QList<QAction*> items;
    for (QAction* action : menu.actions()) {
        items << action;
        if (action->menu())
            items << allItems(*action->menu());
    }
    return items;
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
    const QString cancel = others.takeLast();
    // The alert is known only once made; the answer reads its check box through this.
    auto made = std::make_shared<QPointer<QMessageBox>>();
    QMessageBox* alert = Blocks::showSheetModalForWindow(
        window, message, informative, Blocks::AlertStyle::Warning, cancel, others,
        [confirmed, made](int index) {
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

} // namespace rowmenus
