#pragma once
// The sidebar container of the calendar views: its sidebars are the tabs of its tab view, one per
// sidebar controller, the controller being the tab's identifier. Here only what the shared
// controls rely on; the calendar views fill in the rest.
#include "common/widgets/TabView.h"
#include "common/widgets/ViewController.h"

class ParentSidebarViewController : public QTViewController {
    Q_OBJECT
public:
    explicit ParentSidebarViewController(QObject* parent = nullptr);
    // The tab view; a container that lays its view out differently says where its tab view is.
    virtual TabView* tabView();
    // Adds a tab for the sidebar controller, which becomes a child of the container.
    TabViewItem* addSidebarViewController(QTViewController* sidebar);

protected:
    QWidget* loadView() override;
};
