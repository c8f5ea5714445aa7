// The group sidebar's menus and what their items do to the store, driven by right clicks, the +
// button, keys and the alerts' buttons.
#include "SidebarFixture.h"

#include "preferences/KRDEditProjectController.h"
#include "views/tasks/SmartRuleSheet.h"

#include "model/KRReminderBridge.h"
#include "preferences/KRDEditContextController.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace taskstest;

namespace {

// The order counts, because the tests compare this list with a menu's visible items from top to
// bottom. The title comes first, so mid(1) leaves the four commands without it.
const QList<int> kNewItems{GroupMenuTag::kNewTitle, GroupMenuTag::kNewProject, GroupMenuTag::kNewContext, GroupMenuTag::kNewTag,
                           GroupMenuTag::kNewSmartFilter};

} // namespace

class GroupSidebar : public SidebarFixture {
protected:
    // The row of a project, with the Projects folder opened.
    QTreeWidgetItem* projectRow(const QString& title)
    {
        // QTreeWidget has no visual rectangle for a row inside a collapsed folder, and
        // rightClick() aims at that rectangle's centre, so the folder is opened first. The sidebar
        // must already exist, so call open() before this.
        row(KRGroupTag::kProjects)->setExpanded(true);
        return row(title);
    }
};

// The + button and a click below the rows offer only the new items; a row's menu depends on what
// the row stands for.
TEST_F(GroupSidebar, MenusShowTheItemsOfWhereTheyOpen)
{
    auto garden = project(QStringLiteral("Garden"));
    auto done = project(QStringLiteral("Done"));
    done->setIsCompleted(true);
    save();
    // Written before open(), so the sidebar is built with the switch already on; the check mark on
    // the Starred row is tested against it further down.
    setSetting(KRDefaultKeys::KRTaskShowCompletedTasks, QVariantMap{{QStringLiteral("Starred"), true}});
    open();

    // The click returns with the menu still open, which is why it can be picked up as the active
    // popup and has to be hidden by hand.
    QTest::mouseClick(sidebar->plusButton(), Qt::LeftButton);
    QMenu* plus = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(visibleTags(plus), kNewItems);
    plus->hide();
    EXPECT_EQ(visibleTags(rightClick(nullptr)), kNewItems) << "empty space";

    struct Case {
        QTreeWidgetItem* row;
        QList<int> visible;
        const char* what;
    };
    const QList<int> projectItems{GroupMenuTag::kEdit, GroupMenuTag::kDelete, GroupMenuTag::kDuplicateProject, GroupMenuTag::kCloseProject};
    // The rows are looked up while this list is built, so open() has to come first. The project
    // case also expands the Projects folder as a side effect of projectRow().
    const QList<Case> cases{
        {row(KRGroupTag::kStarred), {GroupMenuTag::kShowCompleted}, "fixed group offering the switch"},
        {row(KRGroupTag::kCompleted), {}, "fixed group without the switch"},
        {projectRow(QStringLiteral("Garden")), projectItems, "open project"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.row, nullptr) << c.what;
        QMenu* menu = rightClick(c.row);
        // A row's own items come first, then the new commands without their title. Completed
        // expects 0 + 4 = 4 tags, Garden 4 + 4 = 8.
        const QList<int> expected = c.visible + kNewItems.mid(1);
        EXPECT_EQ(visibleTags(menu), expected) << c.what;
        menu->hide();
    }
    QMenu* menu = rightClick(row(KRGroupTag::kStarred));
    EXPECT_TRUE(menuItem(menu, GroupMenuTag::kShowCompleted)->isChecked()) << "check mark from the setting";
    menu->hide();
    EXPECT_EQ(projectRow(QStringLiteral("Done")), nullptr) << "closed projects are not listed";
    menu = rightClick(projectRow(QStringLiteral("Garden")));
    EXPECT_TRUE(menuItem(menu, GroupMenuTag::kEdit)->isEnabled());
    EXPECT_TRUE(menuItem(menu, GroupMenuTag::kDelete)->isEnabled());
    menu->hide();
}

// Projects of a Google Tasks account and the system's default reminder list are not offered for
// deletion; pressed Delete on the synced one only tells why, and nothing is deleted.
TEST_F(GroupSidebar, ProjectsThatMustStayCannotBeDeleted)
{
    setSetting(QStringLiteral("KREKReminderSupportOn"), true);
    // The provider is set on the class rather than on an object of this test, so it is in force
    // for the sidebar that open() builds and does not go away with it.
    EventKitController::setAuthorizationStatusProvider([](int) { return 3; });
    // Inserted directly because project() makes a plain KRProject, and this case needs the
    // KRProjectEK type.
    auto reminders = store->insertNewObjectOfType<KRProjectEK>();
    reminders->setTitle(QStringLiteral("Reminders"));
    auto synced = project(QStringLiteral("Synced"));
    auto account = store->insertNewObjectOfType<KRSyncAccountGoogleTask>();
    // This relation is the one difference between the synced project and an ordinary one that
    // project() returns.
    synced->addObject(account, QStringLiteral("syncAccounts"));
    save();
    open();

    for (const QString& title : {QStringLiteral("Reminders"), QStringLiteral("Synced")}) {
        QTreeWidgetItem* item = row(KRGroupTag::kProjects);
        item->setExpanded(true);
        ASSERT_NE(row(title), nullptr) << title.toStdString();
        QMenu* menu = rightClick(row(title));
        // Two different properties are tested: Delete stays in the menu but is disabled, while
        // Duplicate is not shown.
        EXPECT_FALSE(menuItem(menu, GroupMenuTag::kDelete)->isEnabled()) << title.toStdString();
        EXPECT_FALSE(menuItem(menu, GroupMenuTag::kDuplicateProject)->isVisible()) << title.toStdString();
        menu->hide();
    }

    // The key acts on the current row and does not go through the menu, so the disabled menu item
    // cannot stop it; the sidebar has to refuse the delete by itself.
    sidebar->outlineView()->setCurrentItem(row(QStringLiteral("Synced")));
    QTest::keyClick(sidebar->outlineView(), Qt::Key_Delete);
    QMessageBox* alert = sidebar->currentAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Synced"));
    EXPECT_EQ(alert->icon(), QMessageBox::Information);
    // A single button means the alert offers no choice that could delete the project. The size is
    // asserted first because first() needs a non-empty list.
    ASSERT_EQ(Blocks::alertButtons(alert).size(), 1);
    Blocks::alertButtons(alert).first()->click();
    EXPECT_FALSE(synced->isDeleted());
    EventKitController::setAuthorizationStatusProvider(nullptr);
}

// Delete asks first: Cancel keeps the item, Delete removes it from the store file.
TEST_F(GroupSidebar, DeleteAsksAndThenDeletesAndSaves)
{
    auto home = context(QStringLiteral("Home"));
    save();
    open();
    row(KRGroupTag::kContexts)->setExpanded(true);

    // Cancel has to be the first pass: it leaves the row and the context in place for the second
    // pass, which would find nothing to click after a delete.
    for (const bool confirm : {false, true}) {
        QMenu* menu = rightClick(row(QStringLiteral("Home")));
        menuItem(menu, GroupMenuTag::kDelete)->trigger();
        menu->hide();
        // trigger() returns while this alert is still up, so the alert can be inspected and
        // answered here, without answerNextModal().
        QMessageBox* alert = sidebar->currentAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), QStringLiteral("Delete Context"));
        EXPECT_EQ(alert->informativeText(), QStringLiteral("The context is removed from every task. This cannot be undone."));
        const auto buttons = Blocks::alertButtons(alert);
        ASSERT_EQ(buttons.size(), 2);
        // Button 0 confirms and button 1 cancels, so the context count is still 1 after the first
        // pass and 0 after the second.
        buttons.at(confirm ? 0 : 1)->click();
        settle();
        EXPECT_EQ(store->fetchObjects<KRContext>().size(), confirm ? 0u : 1u);
    }
    EXPECT_FALSE(store->hasChanges()) << "the delete was saved";
    EXPECT_EQ(row(QStringLiteral("Home")), nullptr) << "the outline followed";
}

// Switching show-completed on the Projects group twice puts the setting back where it was.
TEST_F(GroupSidebar, ShowCompletedSwitchesTheSettingOfTheGroup)
{
    open();
    // Reads the setting afresh at each call. A missing entry gives an invalid QVariant, which
    // toBool() turns into false, so the test also works when the group has no entry yet.
    const auto value = [] { return settings().dictionaryForKey(KRDefaultKeys::KRTaskShowCompletedTasks).value(QStringLiteral("Projects")); };
    const bool first = value().toBool();
    // If the setting starts as false, the passes expect true and then false. Before each trigger
    // the check mark must still show the opposite of the expected value.
    for (const bool expected : {!first, first}) {
        QMenu* menu = rightClick(row(KRGroupTag::kProjects));
        ASSERT_TRUE(menuItem(menu, GroupMenuTag::kShowCompleted)->isVisible());
        EXPECT_EQ(menuItem(menu, GroupMenuTag::kShowCompleted)->isChecked(), !expected);
        menuItem(menu, GroupMenuTag::kShowCompleted)->trigger();
        menu->hide();
        EXPECT_EQ(value().toBool(), expected);
        // Lets a queued rebuild finish before the next pass looks up the row again.
        settle();
    }
}

// Closing a project asks only while a task is open; Cancel changes nothing, Complete completes
// the open tasks and the project.
TEST_F(GroupSidebar, ClosingAProjectAsksOnlyWhileATaskIsOpen)
{
    // One project holds a completed task and the other an open task, so the two differ in just the
    // condition that decides whether the question appears.
    auto finished = project(QStringLiteral("Finished"));
    auto doneTask = task(QStringLiteral("done"));
    doneTask->setProjectAndUpdateSyncAccountForProject(finished);
    doneTask->setIsCompleted(true);
    auto busy = project(QStringLiteral("Busy"));
    auto openTask = task(QStringLiteral("open"));
    openTask->setProjectAndUpdateSyncAccountForProject(busy);
    save();
    open();
    // The row is looked up at each call, not kept, because an earlier close can have rebuilt the
    // outline; the folder is expanded again for the same reason.
    const auto close = [this](const QString& title) {
        row(KRGroupTag::kProjects)->setExpanded(true);
        QMenu* menu = rightClick(row(title));
        menuItem(menu, GroupMenuTag::kCloseProject)->trigger();
        menu->hide();
        settle();
    };

    close(QStringLiteral("Finished")); // no question: nothing is answered, nothing blocks
    EXPECT_TRUE(finished->isCompleted());

    // The answer must be arranged before the close: the alert is modal, and trigger() does not
    // return until a button is pressed. Button 1 is Cancel.
    answerNextModal(1);
    close(QStringLiteral("Busy"));
    EXPECT_FALSE(busy->isCompleted());
    EXPECT_FALSE(openTask->isCompleted());

    // After Cancel the project is still open and still has its row, so the same close can be
    // repeated, this time with button 0, Complete.
    answerNextModal(0);
    close(QStringLiteral("Busy"));
    EXPECT_TRUE(busy->isCompleted());
    EXPECT_TRUE(openTask->isCompleted());
    EXPECT_FALSE(store->hasChanges());
}

// A duplicated project has copies of its tasks, open at 0 %.
TEST_F(GroupSidebar, DuplicateCopiesTheProjectWithItsTasksReopened)
{
    auto garden = project(QStringLiteral("Garden"));
    auto mow = task(QStringLiteral("mow"));
    mow->setProjectAndUpdateSyncAccountForProject(garden);
    // The source task is completed on purpose; with an open one the test could not tell reopening
    // from plain copying.
    mow->setIsCompleted(true);
    save();
    open();
    row(KRGroupTag::kProjects)->setExpanded(true);
    QMenu* menu = rightClick(row(QStringLiteral("Garden")));
    menuItem(menu, GroupMenuTag::kDuplicateProject)->trigger();
    menu->hide();

    // The copy has the same title as its source, so it is told apart by object identity. This
    // relies on the store returning the same object for a project that is already loaded. There is
    // no settle() first: the copy must exist as soon as trigger() returns.
    std::shared_ptr<KRProject> copy;
    for (const auto& p : store->fetchObjects<KRProject>())
        if (p->title() == QLatin1String("Garden") && p != garden)
            copy = p;
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->tasks().size(), 1u);
    EXPECT_EQ(copy->tasks().front()->title(), QStringLiteral("mow"));
    EXPECT_FALSE(copy->tasks().front()->isCompleted());
    EXPECT_EQ(copy->tasks().front()->percentComplete(), 0);
    EXPECT_TRUE(mow->isCompleted()) << "the source keeps its task";
    EXPECT_FALSE(store->hasChanges());
}

// Editing a smart filter opens the sheet with that filter, and Save changes it (the rules were
// lost when the sheet opened empty).
TEST_F(GroupSidebar, EditingASmartFilterOpensItAndSavesIt)
{
    auto smart = store->insertNewObjectOfType<KRSmartGroup>();
    smart->setTitle(QStringLiteral("Starred work"));
    smart->setGroupEntityName(QStringLiteral("KRCalTask"));
    // One comparison in the predicate is what the rule editor is later expected to show as one
    // row.
    smart->setPredicate(objectstore::Predicate::fromFormat(QStringLiteral("flaggedInteger == 1")));
    save();
    open();
    QMenu* menu = rightClick(row(QStringLiteral("Starred work")));
    menuItem(menu, GroupMenuTag::kEdit)->trigger();
    menu->hide();

    // The cast gives null both when no sheet is open and when a sheet of another type is, so the
    // assert covers both cases.
    auto* sheet = qobject_cast<KRDEditSmartRuleFilterController*>(sidebar->editViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->titleField()->text(), QStringLiteral("Starred work"));
    EXPECT_EQ(sheet->ruleEditor()->rowCount(), 1);
    sheet->titleField()->setText(QStringLiteral("Starred"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(sidebar->editViewController(), nullptr);
    // Still one filter, so Save changed the existing object instead of inserting a second one
    // beside it.
    ASSERT_EQ(store->fetchObjects<KRSmartGroup>().size(), 1u);
    EXPECT_EQ(smart->title(), QStringLiteral("Starred"));
}

// The + menu's New Project opens the project sheet; Save makes the project and the outline shows it.
TEST_F(GroupSidebar, NewProjectFromThePlusMenu)
{
    open();
    // Fetches the + button's menu without a mouse click; the click itself is covered by the first
    // test.
    QMenu* plus = sidebar->plusButtonAction();
    menuItem(plus, GroupMenuTag::kNewProject)->trigger();
    plus->hide();
    auto* sheet = qobject_cast<KRDEditProjectController*>(sidebar->editViewController());
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->titleField(), QStringLiteral("Garden"));
    sheet->save();
    settle();
    // Looks in the store first and in the outline afterwards, so a failure shows whether the save
    // or the rebuild went wrong.
    EXPECT_NE(KRProject::projectWithTitle(QStringLiteral("Garden"), store), nullptr);
    row(KRGroupTag::kProjects)->setExpanded(true);
    EXPECT_NE(row(QStringLiteral("Garden")), nullptr);
}

// Every control of the sidebar has an accessible name.
TEST_F(GroupSidebar, ControlsHaveAccessibleNames)
{
    open();
    // The search goes through nested children too. It checks widgets that can take focus and are
    // not hidden, and leaves out scroll bars and the outline's direct children, such as the
    // viewport and header that Qt creates itself.
    for (QWidget* w : sidebar->view()->findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus && !w->isHidden() && !qobject_cast<QScrollBar*>(w) && w->parentWidget() != sidebar->outlineView())
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    // A closed menu counts as hidden, so the loop above would pass it over; it is checked on its
    // own.
    EXPECT_FALSE(sidebar->tasksGroupMenu()->accessibleName().isEmpty());
}

// The keyboard reaches the row actions: Return edits the current row, the menu key opens its menu.
TEST_F(GroupSidebar, KeysActOnTheCurrentRow)
{
    context(QStringLiteral("Home"));
    save();
    open();
    row(KRGroupTag::kContexts)->setExpanded(true);
    QTreeWidget* outline = sidebar->outlineView();
    outline->setCurrentItem(row(QStringLiteral("Home")));
    QTest::keyClick(outline, Qt::Key_Return);
    ASSERT_NE(qobject_cast<KRDEditContextController*>(sidebar->editViewController()), nullptr);
    // The sheet is dismissed and queued work is run before the next key, so that the menu key
    // meets the outline without an open editor.
    sidebar->editViewController()->reject();
    settle();

    QTest::keyClick(outline, Qt::Key_Menu);
    EXPECT_TRUE(sidebar->tasksGroupMenu()->isVisible());
    // No mouse was involved, so this shows that the menu key makes the current row the clicked
    // one, which is the row the menu's items then act on.
    EXPECT_EQ(sidebar->clickedItem(), row(QStringLiteral("Home")));
    EXPECT_TRUE(menuItem(sidebar->tasksGroupMenu(), GroupMenuTag::kDelete)->isVisible());
    sidebar->tasksGroupMenu()->hide();
}
