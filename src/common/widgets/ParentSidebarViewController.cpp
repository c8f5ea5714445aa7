/*
 * Hosts sidebar controllers as tabs: each one added becomes a child controller first, then its
 * title and view go into a new item of whatever tabView() returns, while null adds nothing.
 */
#include "common/widgets/ParentSidebarViewController.h"

ParentSidebarViewController::ParentSidebarViewController(QObject* parent) : QTViewController(parent) {}

QWidget* ParentSidebarViewController::loadView() { return new TabView; }

TabView* ParentSidebarViewController::tabView() { return qobject_cast<TabView*>(view()); }

TabViewItem* ParentSidebarViewController::addSidebarViewController(QTViewController* sidebar)
{
    if (!sidebar)
        return nullptr;
    addChildViewController(sidebar);
    auto* item = new TabViewItem(sidebar);
    item->setLabel(sidebar->title());
    item->setView(sidebar->view());
    tabView()->addTabViewItem(item);
    return item;
}
