/*
 * Checks that showing the upgrade view inside a window turns off the menu action, button and field
 * around it while the view itself stays enabled, that updateDatabase() leaves a store file on
 * disk, and that hiding the view turns the three back on.
 */
#include "services/upgrade/KRDUpgradeDBViewController.h"

#include "store/KRCalCalendarStore.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(UpgradeView, DisablesTheWindowWhileShownAndOpensTheStore)
{
    QMainWindow window;
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    QAction* quit = file->addAction(QStringLiteral("Quit"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* button = new QPushButton(QStringLiteral("OK"));
    auto* field = new QLineEdit;
    layout->addWidget(button);
    layout->addWidget(field);
    // The view is handed none of the controls it has to disable; being placed in the same window
    // before show() is all that links it to them.
    auto* view = new KRDUpgradeDBViewController;
    layout->addWidget(view);
    window.setCentralWidget(central);
    window.show();

    EXPECT_EQ(view->headerView()->text(), QStringLiteral("Upgrading database"));
    EXPECT_EQ(view->progressIndicator()->maximum(), 0); // spinning
    EXPECT_FALSE(quit->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(view->isEnabled());
    EXPECT_FALSE(KRDUpgradeDBViewController::validateUserInterfaceItem(quit));

    view->updateDatabase();
    EXPECT_TRUE(QFileInfo::exists(KRCalCalendarStore::coreDataStoreURL()));

    view->hide();
    EXPECT_TRUE(quit->isEnabled());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(field->isEnabled());
}
