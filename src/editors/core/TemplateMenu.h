#pragma once
// The template button's menu of both editors: one item per template, sorted by template title
// and then title (case ignored, in the user's collation), each carrying the template's
// identifier; one disabled "No Templates" when there is none. Main thread.
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;

struct TemplateMenuEntry {
    QString templateTitle;
    QString title;
    QString menuTitle; // what the item shows
    QString identifier; // the item's data
};

// Empties the menu and fills it; `chosen` runs with the item the user picks.
void fillTemplateMenu(QMenu* menu, std::vector<TemplateMenuEntry> entries, const std::function<void(QAction*)>& chosen);
