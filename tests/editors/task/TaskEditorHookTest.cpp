// The task editor behind the calendar views' hook, edited by keyboard in a popover as a host
// shows it; and the template title pane.
#include "TaskEditorFixture.h"

#include "editors/event/hook/EventEditorRegistration.h"

#include "common/widgets/Popover.h"
#include "model/KRCalEvent.h"

#include <QCheckBox>
#include <QLineEdit>

using namespace tasktest;

namespace {
// Gives these tests a suite name of their own; the store, the settings and the helpers come from
// the base.
class TaskEditorHook : public TaskEditorFixture {};
} // namespace

TEST_F(TaskEditorHook, TasksOpenInTheTaskEditorAndSaveThroughThePopover)
{
    auto t = task(QStringLiteral("Draft"), day);
    auto event = KRCalEvent::eventWithDefaults(home, day, true, store);
    save();
    EXPECT_NE(dynamic_cast<KRDEventItemEditor*>(KRDItemEditors::makeEditor(KRDItemEditorKind::Event).get()), nullptr);
    auto made = KRDItemEditors::makeEditor(KRDItemEditorKind::Task);
    // made keeps ownership and item is only a view of it, so made has to live as long as the
    // popover uses the editor.
    auto* item = dynamic_cast<KRDTaskItemEditor*>(made.get());
    ASSERT_NE(item, nullptr);
    // The refusal must leave the editor usable, because the same object is set up with the real
    // task on the next line.
    EXPECT_FALSE(item->setupEditorWithItem(CorvaneID::CorvaneIDFromObject(event))) << "an event is not a task";
    ASSERT_TRUE(item->setupEditorWithItem(CorvaneID::CorvaneIDFromObject(t)));

    QWidget anchor;
    anchor.resize(200, 100);
    anchor.show();
    KRPopover popover;
    item->refuseFirstResponder();
    popover.setContentViewController(item->viewController());
    popover.setContentSize(item->viewController()->view()->sizeHint());
    // The order decides what closing does. Discarded changes close without saving, a cancel asks
    // for confirmation, and only then is a save tried, whose result decides whether the popover
    // may close. The last key typed in this test is a letter and not Escape, so the save is the
    // path taken.
    popover.setShouldClose([&] {
        if (item->discardChanges())
            return true;
        if (item->userCanceledEditor())
            return item->confirmCancelChangesIfNecessary();
        return item->saveEditorChanges();
    });
    popover.showRelativeToRect(QRect(10, 10, 20, 20), &anchor, Qt::BottomEdge);
    item->allowFirstResponder();
    QLineEdit* title = item->editor()->titleField();
    // Selecting everything first makes the typing replace "Draft" instead of adding to it.
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Final"));
    popover.performClose();
    EXPECT_FALSE(popover.isShown());
    item->removeAllSubEditors();
    EXPECT_EQ(reload(t)->title(), QStringLiteral("Final"));
}

TEST_F(TaskEditorHook, TheTemplateTitlePaneShowsEmptyForNoneAndFocusesOnlyWhenTold)
{
    for (const bool focus : {false, true}) {
        TemplateTitleController pane;
        QWidget window;
        pane.view()->setParent(&window);
        // A second field takes the focus first, so that the pass with focus false can show that
        // the pane leaves it there.
        QLineEdit elsewhere(&window);
        elsewhere.move(0, 80);
        window.show();
        window.activateWindow();
        // A widget gets keyboard focus only in an active window, so the focus checks mean nothing
        // before this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        elsewhere.setFocus();
        pane.setTemplateName(QString());
        pane.setBecomeFirstResponderWhenBecomingActive(focus);
        pane.viewBecameActive();
        EXPECT_TRUE(pane.templateNameField()->text().isEmpty());
        EXPECT_EQ(pane.templateNameField()->hasFocus(), focus);
        // QTest sends the keys straight to the given field, so typing works in the unfocused pass
        // too.
        QTest::keyClicks(pane.templateNameField(), QStringLiteral("Morning"));
        EXPECT_EQ(pane.templateName(), QStringLiteral("Morning"));
        pane.showInMenuBox()->click();
        EXPECT_TRUE(pane.showTemplateInMenu());
    }
}
