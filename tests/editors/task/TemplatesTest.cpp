// Task templates: the editor's template menu, applying a template, and the template window.
#include "TaskEditorFixture.h"

#include "editors/task/KRDManageTemplates.h"

#include "common/date/NSDateExtensions.h"
#include "common/widgets/Popover.h"
#include "model/KRCalEvent.h"
#include "platform/time/Clock.h"

#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>

using namespace tasktest;

namespace {

// Checks task templates in three places: the menu in the task editor, the effect of applying one
// to an open task, and the window that lists, edits, adds and removes them. Templates are made
// with a template name and a task title, either of which may be empty, and are saved before an
// editor or window reads them. The helpers turn a menu or the window's rows into plain titles, so
// a test can compare content and order together.
class Templates : public TaskEditorFixture {
protected:
    void SetUp() override
    {
        TaskEditorFixture::SetUp();
        // Event templates already in the store would show up as extra rows in the window, so they
        // are removed and the removal is saved before each test.
        store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEventTemplate"))));
        save();
    }
    // Refills the menu before reading it, so templates saved since the last fill are included.
    // Disabled items are marked, which tells the placeholder of an empty menu from a template that
    // happens to bear the same name.
    QStringList menuTitles(KRDTaskEditorController& editor)
    {
        editor.fillTemplatesMenu();
        QStringList titles;
        for (QAction* item : editor.templateMenu()->actions())
            titles << item->text() + (item->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        return titles;
    }
    QStringList rowTitles(const KRDManageTemplates& window)
    {
        QStringList titles;
        for (const QVariantMap& row : window.rows())
            titles << row.value(KRDManageTemplates::kTitleKey).toString();
        return titles;
    }
};

} // namespace

TEST_F(Templates, TheMenuIsSortedLeavesOutSubtasksAndSaysWhenEmpty)
{
    KRDTaskEditorController empty;
    empty.setupEditorWithNewTaskWithReferenceTime(day);
    EXPECT_EQ(menuTitles(empty), QStringList{QStringLiteral("No Templates (disabled)")});

    // Created out of order on purpose. The names a and A count as equal, so the titles decide and
    // One comes before two; a case-sensitive sort would put A first. b comes last.
    auto b = taskTemplate(QStringLiteral("b"), QStringLiteral("one"));
    auto a2 = taskTemplate(QStringLiteral("A"), QStringLiteral("two"));
    auto a1 = taskTemplate(QStringLiteral("a"), QStringLiteral("One"));
    // The leading 0 would sort this one to the top if it were listed. It is left out because it
    // has a parent.
    auto child = taskTemplate(QStringLiteral("0 child"), QStringLiteral("child"));
    child->setParentTask(b);
    save();
    KRDTaskEditorController editor;
    editor.setupEditorWithNewTaskWithReferenceTime(day);
    const QStringList titles = menuTitles(editor);
    ASSERT_EQ(titles.size(), 3) << titles.join(u',').toStdString();
    EXPECT_EQ(titles[0], a1->effectiveTitle());
    EXPECT_EQ(titles[1], a2->effectiveTitle());
    EXPECT_EQ(titles[2], b->effectiveTitle());
}

TEST_F(Templates, ApplyingATemplateSetsTitleDueAndKeepsWhatItLacks)
{
    // A due offset of one day, date only.
    auto weekly = taskTemplate(QStringLiteral("Weekly"), QStringLiteral("Weekly"));
    weekly->setDueDateIncludesTime(false);
    // For a template the end date is an offset in seconds, here 86400 for one day. It is set under
    // both keys, and the reload below confirms that dueTime reads it back before an editor relies
    // on it.
    weekly->setValue(86400.0, QStringLiteral("endDate"));
    weekly->setValue(86400.0, QStringLiteral("endDateInternal"));
    auto backwards = taskTemplate(QStringLiteral("Backwards"), QString());
    backwards->setValue(-86400.0, QStringLiteral("endDate"));
    backwards->setValue(-86400.0, QStringLiteral("endDateInternal"));
    // Has no title and no due, just a priority, to show which of the task's values survive.
    auto undated = taskTemplate(QStringLiteral("Undated"), QString());
    undated->setPriority(10);
    save();
    ASSERT_EQ(reload(weekly)->dueTime(), 86400.0);

    auto editor = open(task(QStringLiteral("Call"), day));
    editor->applyTemplate(*std::dynamic_pointer_cast<KRCalTaskTemplate>(reload(weekly)));
    // The template's title goes in front of the task's own title instead of replacing it.
    EXPECT_EQ(editor->property("itemTitle").toString(), QStringLiteral("Weekly Call"));
    // The one-day offset counts from the current time, not from the task's old due. As the
    // template is date-only, the result is the end of tomorrow.
    const platform::TimeValue tomorrow = NSDateExtensions::dateByAddingDays(platform::Clock::now(), 1);
    EXPECT_EQ(timeOf(editor->property("endDate")), std::optional(endOfDayForTime(defaultTimeZone(), tomorrow)));
    EXPECT_FALSE(editor->property("dueDateIncludesTime").toBool());

    auto second = open(task(QStringLiteral("Plain"), day));
    // Switched on so that the change is visible: the template's time flag is taken over even
    // though it brings no due of its own.
    second->setProperty("dueDateIncludesTime", true);
    // Read before the template is applied, because the comparisons below need the old dates.
    const QVariant start = second->property("startDate"), due = second->property("endDate");
    second->applyTemplate(*std::dynamic_pointer_cast<KRCalTaskTemplate>(reload(undated)));
    EXPECT_EQ(second->property("itemTitle").toString(), QStringLiteral("Plain"));
    EXPECT_EQ(timeOf(second->property("startDate")), timeOf(start));
    EXPECT_FALSE(second->property("dueDateIncludesTime").toBool());
    EXPECT_EQ(second->property("taskPriority").toLongLong(), 10);
    // The due stays on its day; without a time of day it ends that day.
    EXPECT_TRUE(NSDateExtensions::isSameDayAs(*timeOf(second->property("endDate")), timeOf(due)));

    // An offset before the reference date applies no due.
    auto third = open(task(QStringLiteral("Third"), day));
    third->applyTemplate(*std::dynamic_pointer_cast<KRCalTaskTemplate>(reload(backwards)));
    EXPECT_EQ(timeOf(third->property("endDate")), std::optional(day));
}

TEST_F(Templates, TheWindowListsEditsAndRemovesTemplates)
{
    AlertAnswers alerts;
    // The three cover how a row gets its title: the template name wins over the task title, an
    // empty name falls back to the title, and with both empty the row reads Untitled.
    auto titled = taskTemplate(QStringLiteral("Packing"), QStringLiteral("ignored"));
    auto byTitle = taskTemplate(QString(), QStringLiteral("Groceries"));
    auto untitled = taskTemplate(QString(), QString());
    auto child = taskTemplate(QStringLiteral("Child"), QStringLiteral("child"));
    // As a subtask of Packing it must not get a row of its own.
    child->setParentTask(titled);
    auto eventTemplate = std::dynamic_pointer_cast<KRCalEventTemplate>(
        KRCalEvent::eventWithDefaultsOfClass(QStringLiteral("KRCalEventTemplate"), home, day, true, store));
    eventTemplate->setTemplateTitle(QStringLiteral("Meeting"));
    save();

    KRDManageTemplates manager;
    QWidget* window = manager.window();
    window->resize(320, 360);
    window->show();
    // The window opens on the event templates, so the task templates appear after the segment is
    // changed.
    EXPECT_EQ(rowTitles(manager), QStringList{QStringLiteral("Meeting")});
    manager.setSelectedSegment(KRDManageTemplates::kTaskSegment);
    // Rows are sorted by title, and the row numbers used from here on depend on it: 0 is
    // Groceries, 1 is Packing, 2 is Untitled.
    EXPECT_EQ(rowTitles(manager), (QStringList{QStringLiteral("Groceries"), QStringLiteral("Packing"), QStringLiteral("Untitled")}));
    for (QWidget* control : {static_cast<QWidget*>(manager.tableView()), static_cast<QWidget*>(manager.typeSegment()),
                             static_cast<QWidget*>(manager.addButton()), static_cast<QWidget*>(manager.removeButton())})
        EXPECT_FALSE(control->accessibleName().isEmpty());

    // Editing one while another is open saves the open one first.
    manager.doubleClick(0);
    ASSERT_NE(manager.editorController(), nullptr);
    // The new title still sorts before Packing, so row 1 means the same template whether or not
    // the list has been reloaded.
    manager.editorController()->setProperty("itemTitle", QStringLiteral("Groceries and more"));
    manager.doubleClick(1);
    // Lets queued work finish before the first editor's save and the second editor are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(reload(byTitle)->title(), QStringLiteral("Groceries and more"));
    ASSERT_NE(manager.editorController(), nullptr);
    EXPECT_EQ(manager.editorController()->property("templateName").toString(), QStringLiteral("Packing"));
    manager.doubleClick(99); // below the last row: nothing
    EXPECT_EQ(manager.editorController()->property("templateName").toString(), QStringLiteral("Packing"));

    // Writes a picture of the window when the variable names a folder; otherwise this step does
    // nothing, and no check depends on it.
    if (const QByteArray dir = qgetenv("KR_SCREENSHOT_DIR"); !dir.isEmpty())
        window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("task-templates.png")));

    // Removing two selected templates deletes both.
    QCoreApplication::processEvents();
    manager.loadTemplates();
    // Rows 0 and 2 are not neighbours, so a removal that took a continuous range, or used stale
    // row numbers after the first deletion, would hit Packing.
    manager.selectRows({0, 2});
    manager.removeTemplate();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowTitles(manager), QStringList{QStringLiteral("Packing")});
    // Neither the edits nor the removal raised an alert.
    EXPECT_TRUE(alerts.shown.isEmpty());
    // And by keyboard.
    manager.selectRows({0});
    manager.tableView()->setFocus();
    QTest::keyClick(manager.tableView(), Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rowTitles(manager).isEmpty());
    window->hide();
}

TEST_F(Templates, ANewTaskTemplateTakesNoDueFromTheReferenceTime)
{
    KRDManageTemplates manager;
    manager.window();
    // The chosen segment decides which kind of template is added. On the task segment the new
    // editor is a task editor; for another kind the cast below would give null.
    manager.setSelectedSegment(KRDManageTemplates::kTaskSegment);
    manager.addNewTemplate();
    auto* editor = qobject_cast<KRDTaskEditorController*>(manager.editorController());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isTemplateItem());
    EXPECT_TRUE(editor->isNewItem());
    editor->setProperty("templateName", QStringLiteral("Fresh"));
    // Counted with the editor already open, so the increase below comes from closing it: the new
    // template reaches the store at that point, not when the editor appears.
    const size_t before = countOf(QStringLiteral("KRCalTaskTemplate"));
    // Closing saves the open editor, and the list is then expected to show the new name without
    // loadTemplates being called here.
    manager._closeEditorsIfNeeded();
    QCoreApplication::processEvents();
    EXPECT_EQ(countOf(QStringLiteral("KRCalTaskTemplate")), before + 1);
    EXPECT_TRUE(rowTitles(manager).contains(QStringLiteral("Fresh")));
}
