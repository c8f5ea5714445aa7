/*
 * Prepares settings, builds the sidebar on request and turns user actions into Qt events sent
 * straight to the outline's viewport. SetUp() creates no sidebar: a test first fills and saves the
 * store, then calls open(). The row, menu and drop helpers go through the sidebar pointer, which
 * is null until that call. Sidebar and task list are joined by a plain pointer, so the list has to
 * outlive the sidebar.
 */
#pragma once
// The task filter sidebar over the default store, shown offscreen with a task list that records
// what a selected group hands it, plus ways to drive it as a user: right clicks, drops and the
// answers to its alerts.
#include "TasksFixture.h"

#include "views/tasks/TaskFilterSidebar.h"

#include "common/widgets/BlockAlert.h"
#include "model/KRContext.h"
#include "model/KRProject.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>

namespace taskstest {

using kr::test::settings;

// Each setter logs its name before storing the value, so a test can check the order of the calls
// as well as the last value of each.
struct RecordingTaskList : TaskListController {
    QStringList calls;
    QString title;
    // Starts at -1 to tell "not set yet" from 0; the optional below does the same for a flag whose
    // false is a real value.
    qint64 projectType = -1, sortMode = -1, groupingMode = -1;
    std::optional<bool> ascending;
    bool showCustomGrouping = false, allowReordering = false;
    KRGroup::DropAction newTaskDefaults;
    KRFetchRequestPtr request;

    void setTitle(const QString& t) override { calls << "title"; title = t; }
    void setProjectType(qint64 t) override { calls << "projectType"; projectType = t; }
    void setApplyNewTaskDefaultsBlock(const KRGroup::DropAction& b) override { calls << "defaults"; newTaskDefaults = b; }
    void setShowCustomGroupingOptions(bool s) override { calls << "customGrouping"; showCustomGrouping = s; }
    void setSortMode(qint64 m) override { calls << "sortMode"; sortMode = m; }
    void setAllowReordering(bool a) override { calls << "reordering"; allowReordering = a; }
    void setGroupingMode(qint64 m) override { calls << "groupingMode"; groupingMode = m; }
    void setSortAscending(bool a) override { calls << "ascending"; ascending = a; }
    void setFetchRequest(const KRFetchRequestPtr& r) override { calls << "request"; request = r; }
};

class SidebarFixture : public TasksFixture {
protected:
    void SetUp() override
    {
        TasksFixture::SetUp();
        // Writes back the value each key has now, so it must run before the two changes below;
        // after them it would read the fixture's own values.
        for (const QString& key : {KRDefaultKeys::KRDSidebarTaskViewLastState, KRDefaultKeys::KRTaskShowCompletedTasks,
                                   KRDefaultKeys::KRTaskGroupings, QStringLiteral("KRTaskMode2"), KRDefaultKeys::KRGroupManagerTasksOptions})
            setSetting(key, settings().objectForKey(key));
        setSetting(QStringLiteral("KRTaskMode2"), 1);
        setSetting(KRDefaultKeys::KRDSidebarTaskViewLastState, QVariantMap());
    }
    void TearDown() override
    {
        // The sidebar goes first, while the base fixture it was built on is still set up.
        sidebar.reset();
        TasksFixture::TearDown();
    }

    // A new sidebar, loaded, shown and appeared, as at launch.
    TaskFilterSidebarController& open()
    {
        // On a second call the new sidebar is constructed before the assignment destroys the old
        // one, and row pointers from the old one are then no longer valid.
        sidebar = std::make_unique<TaskFilterSidebarController>();
        sidebar->setTaskViewController(&list);
        sidebar->view()->resize(260, 700);
        sidebar->view()->show();
        sidebar->viewWillAppear(false);
        return *sidebar;
    }
    // The first row whose group has the tag, or whose group or header has the name.
    QTreeWidgetItem* row(qint64 tag) const
    {
        // Rows without a group, such as headers, give null and are skipped, so they can be found
        // by name but not by tag.
        for (QTreeWidgetItem* item : sidebar->allRows())
            if (auto g = sidebar->groupForItem(item); g && g->tag == tag)
                return item;
        return nullptr;
    }
    QTreeWidgetItem* row(const QString& name) const
    {
        for (QTreeWidgetItem* item : sidebar->allRows())
            if (item->text(0) == name)
                return item;
        return nullptr;
    }
    QString selectedName() const
    {
        // Empty both when nothing is selected and when several rows are.
        const auto selected = sidebar->outlineView()->selectedItems();
        return selected.size() == 1 ? selected.first()->text(0) : QString();
    }
    // A right click on a row (null: below the rows); the menu it opened.
    QMenu* rightClick(QTreeWidgetItem* item)
    {
        QTreeWidget* outline = sidebar->outlineView();
        // Points are in viewport coordinates. The spot for null lies 5 pixels above the bottom
        // edge, so it is empty space as long as the rows do not fill the viewport.
        const QPoint point = item ? outline->visualItemRect(item).center() : QPoint(10, outline->viewport()->height() - 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, outline->viewport()->mapToGlobal(point));
        // sendEvent() delivers at once, so the menu is already filled for this row on return.
        // Callers hide it before they open it again.
        QApplication::sendEvent(outline->viewport(), &event);
        return sidebar->tasksGroupMenu();
    }
    static QAction* menuItem(QMenu* menu, int tag) { return TNFilterSidebarController::itemWithTag(menu, tag); }
    static QList<int> visibleTags(QMenu* menu)
    {
        QList<int> out;
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator())
                out << a->data().toInt();
        return out;
    }
    // Presses a button (by index) of the next application-modal alert once it is up.
    static void answerNextModal(int index)
    {
        // The timer has no parent because it must outlive this call: it fires inside the event
        // loop of the modal alert, while the code that opened the alert is still waiting.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [poll, index] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // deleteLater() rather than delete, because the timer's own slot is still running.
                poll->deleteLater();
                Blocks::alertButtons(box).at(index)->click();
            }
        });
        poll->start(10);
    }
    // Drops tasks (by identifier text) on a row through the outline's viewport; true when taken.
    bool drop(QTreeWidgetItem* item, const QStringList& ids)
    {
        QTreeWidget* outline = sidebar->outlineView();
        QMimeData data;
        // The identifiers travel as one UTF-8 text with a line for each, so "a" and "b" become
        // "a\nb".
        data.setData(kTaskDragType, ids.join(QLatin1Char('\n')).toUtf8());
        const QPointF point = outline->visualItemRect(item).center();
        QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &enter);
        QDragMoveEvent move(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &move);
        // A refused move ends the drag here, as with a real one, where no drop follows on a place
        // that did not accept it.
        if (!move.isAccepted())
            return false;
        QDropEvent dropEvent(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &dropEvent);
        return dropEvent.isAccepted();
    }
    std::shared_ptr<KRProject> project(const QString& title)
    {
        // Inserted but not saved; the test calls save() itself once its objects are complete.
        auto p = store->insertNewObjectOfType<KRProject>();
        p->setTitle(title);
        return p;
    }
    std::shared_ptr<KRContext> context(const QString& title)
    {
        auto c = store->insertNewObjectOfType<KRContext>();
        c->setValue(title, QStringLiteral("title"));
        return c;
    }
    // Lets queued rebuilds run.
    static void settle() { kr::test::waitFor([] { return false; }, 30); }

    // Declared before the sidebar, because members are destroyed in reverse order and the sidebar
    // points to this list.
    RecordingTaskList list;
    std::unique_ptr<TaskFilterSidebarController> sidebar;
};

} // namespace taskstest
