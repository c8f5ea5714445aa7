/*
 * Rebuilds a menu from template entries: it sorts its own copy of them, adds one action per entry
 * and connects each action to the caller's callback.
 */
#include "editors/core/TemplateMenu.h"

#include "platform/strings/LocalizedStrings.h"

#include <QMenu>

#include <algorithm>

void fillTemplateMenu(QMenu* menu, std::vector<TemplateMenuEntry> entries, const std::function<void(QAction*)>& chosen)
{
    if (!menu)
        return;
    menu->clear();
    auto compare = [](const QString& a, const QString& b) { return QString::localeAwareCompare(a.toLower(), b.toLower()); };
    std::stable_sort(entries.begin(), entries.end(), [&](const TemplateMenuEntry& a, const TemplateMenuEntry& b) {
        // Titles that differ only in case, such as "Work" and "work", tie here and the item title
        // decides; if that ties too, the given order stays.
        if (const int c = compare(a.templateTitle, b.templateTitle))
            return c < 0;
        return compare(a.title, b.title) < 0;
    });
    for (const TemplateMenuEntry& entry : entries) {
        QAction* item = menu->addAction(entry.menuTitle);
        item->setData(entry.identifier);
        QObject::connect(item, &QAction::triggered, menu, [chosen, item] {
            if (chosen)
                chosen(item);
        });
    }
    if (menu->isEmpty())
        menu->addAction(platform::strings::localizedString(QStringLiteral("No Templates")))->setEnabled(false);
}
