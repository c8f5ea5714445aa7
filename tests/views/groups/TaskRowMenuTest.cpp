// The task row menu: validation opened as a real menu, and every command's store effect.
#include "GroupsFixture.h"

#include "common/widgets/BlockAlert.h"
#include "model/KRCalRecurrenceRule.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/groups/KRGroupManager.h"
#include "views/groups/menus/RowMenuServices.h"
#include "views/groups/menus/TaskRowMenuController.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

using namespace groupstest;

namespace {

// Plays the owner of the menu: it lends a window and notes how many rows each delete callback
// reports. An empty vector therefore means that the host was never told of a deletion.
struct TaskHost : TaskRowMenuControllerDelegate {
    QWidget* delegateWindow() override { return &window; }
    void taskRowMenuControllerDidDeleteTaskRows(TaskRowMenuController&, const TaskRowList& rows,
                                                const std::vector<std::shared_ptr<VQCalendarItem>>&) override
    {
        deletedRows.push_back(rows.size());
    }
    QWidget window;
    std::vector<size_t> deletedRows;
};

class TaskRowMenu : public GroupsFixture {
protected:
    // The base setup has to run first because it opens the store and empties it. The skip question
    // is then switched on, since one test turns it off by ticking its checkbox.
    void SetUp() override
    {
        GroupsFixture::SetUp();
        controller.setDelegate(&host);
        setSetting(TaskRowMenuController::kSuppressConfirmSkip, false);
    }
    // Opens the menu as the user would and reads each item's state: "title" or "(title)" when off.
    QMap<QString, QString> openMenu()
    {
        QMenu* menu = controller.menu();
        // popup() returns at once, where exec() would wait for the user. Showing the menu makes it
        // emit aboutToShow, as it does when a user opens it.
        menu->popup(QPoint(0, 0));
        QMap<QString, QString> states;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) {
                // Commands are keyed by object name, such as "toggleFlag:". Items without a name
                // are keyed by the number in their data, such as "400" for Project.
                const QString key = a->objectName().isEmpty() ? QString::number(a->data().toLongLong()) : a->objectName();
                states[key] = a->isEnabled() ? a->text() : QStringLiteral("(%1)").arg(a->text());
            }
        // A picture is written only when the environment variable names a directory, and it is
        // taken while the menu is still open.
        if (const QByteArray dir = qgetenv("KR_SCREENSHOT_DIR"); !dir.isEmpty())
            menu->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("TaskRowMenu.png")));
        menu->hide();
        return states;
    }
    static TaskRowPtr row(const std::shared_ptr<KRCalTask>& t) { return TaskRow::taskRowWithTask(*t); }
    // Builds the item from the dictionary made for the task at the time of the call, so an item
    // can be left over after its task is deleted.
    static std::shared_ptr<VQCalendarItem> item(const std::shared_ptr<KRCalTask>& t)
    {
        return VQCalendarItem::initWithItemDictionary(*VQItemDictionaryForTask(t));
    }
    // A task due at a time of day.
    std::shared_ptr<KRCalTask> timedTask(const QString& title, platform::TimeValue due)
    {
        auto t = task(title);
        t->setDueDateIncludesTime(true);
        t->setDueTime(due);
        return t;
    }
    // Makes a timed task that repeats every day: interval 1 with no end given.
    std::shared_ptr<KRCalTask> repeating(const QString& title, platform::TimeValue due)
    {
        auto t = timedTask(title, due);
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        rule->setDailyRecurrenceWithInterval(1, std::nullopt);
        t->setRecurrenceRule(rule, true);
        return t;
    }
    // Clicks a button of the open question by its place; in the questions answered here 0 goes
    // ahead and 1 cancels. The ASSERT leaves only this helper when no question is open, and the
    // test itself goes on.
    void answer(int button)
    {
        ASSERT_NE(controller.currentAlert(), nullptr);
        Blocks::alertButtons(controller.currentAlert())[button]->click();
    }
    // Reads the store again on each call, so it also finds tasks that a command has made. The
    // check on the entity name keeps out templates, which are tasks by class as well and may carry
    // the same title.
    std::vector<std::shared_ptr<KRCalTask>> titled(const QString& title)
    {
        std::vector<std::shared_ptr<KRCalTask>> out;
        for (const auto& t : all<KRCalTask>(QStringLiteral("KRCalTask")))
            if (t->title() == title && t->entityName() == QLatin1String("KRCalTask"))
                out.push_back(t);
        return out;
    }

    // Declared before the controller, which is given its address. Members are destroyed in reverse
    // order, so the host outlives the controller.
    TaskHost host;
    TaskRowMenuController controller;
};

} // namespace

TEST_F(TaskRowMenu, ValidationFollowsTheSelection)
{
    auto open1 = task(QStringLiteral("open 1"));
    auto open2 = task(QStringLiteral("open 2"));
    auto done = task(QStringLiteral("done"));
    done->setIsCompleted(true);
    auto starred = task(QStringLiteral("starred"));
    starred->setFlagged(true);
    auto daily = repeating(QStringLiteral("daily"), local(2026, 12, 15, 9));
    save();
    // The stored task stays an ordinary one. Only the ID of this row is replaced, by one that the
    // parser takes for a system reminder, and the ASSERT below makes sure of that before the case
    // relies on it.
    auto reminder = row(open1);
    reminder->corvaneID = CorvaneID::CorvaneIDFromString(QStringLiteral("R:::KRCalTask:::%1:::sys-1:::1")
                                                             .arg(open1->objectID().uriRepresentation().toString()));
    ASSERT_TRUE(reminder->corvaneID->isIDForEKObject());

    // A command is offered only when it fits the whole selection. With open and completed tasks
    // mixed, one completion title cannot suit them all, so the item is off, and the same goes for
    // the star. Project, Context and the conversion to an event want a single task, while Action
    // also takes several.
    const struct {
        const char* name;
        TaskRowList rows;
        // Lists only the items that matter for the case; the others are not checked.
        QMap<QString, QString> expect;
    } cases[] = {
        {"two open",
         {row(open1), row(open2)},
         {{"toggleCompletion:", "Mark as Complete"}, {"toggleFlag:", "Make Starred"}, {"skipOccurrence:", "(Skip Occurrence)"},
          {"convertToEvent:", "(Convert to Event)"}, {"makeTemplate:", "(Make Template)"}, {"share:", "(Share)"}, {"delete:", "Delete"},
          {"400", "(Project)"}, {"450", "(Context)"}, {"500", "Action"}}},
        {"open and completed, starred and not", {row(open1), row(done), row(starred)}, {{"toggleCompletion:", "(Mark as Complete)"}, {"toggleFlag:", "(Make Starred)"}}},
        {"one starred repeating",
         {row(starred)},
         {{"toggleFlag:", "Remove Star"}, {"convertToEvent:", "Convert to Event"}, {"makeTemplate:", "Make Template"}, {"400", "Project"}}},
        {"repeating and single", {row(daily), row(open2)}, {{"skipOccurrence:", "(Skip Occurrence)"}}},
        {"repeating", {row(daily)}, {{"skipOccurrence:", "Skip Occurrence"}}},
        {"a reminder", {reminder}, {{"toggleFlag:", "(Make Starred)"}, {"convertToProject:", "(Convert to Project)"}}},
        {"nothing",
         {},
         {{"duplicate:", "(Duplicate)"}, {"delete:", "(Delete)"}, {"cut:", "(Cut)"}, {"copy:", "(Copy)"}, {"makeTemplate:", "(Make Template)"},
          {"convertToEvent:", "(Convert to Event)"}, {"paste:", "(Paste)"}}},
    };
    // Paste depends on the clipboard, and content left there by something else could switch it on
    // in the case with no rows.
    QGuiApplication::clipboard()->clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One controller runs through all the cases, so each opening has to work out every state
        // afresh, turning items on again as well as off.
        controller.setTaskRows(c.rows);
        const QMap<QString, QString> states = openMenu();
        // value() gives an empty string for an unknown key, so an item missing from the menu fails
        // here too.
        for (auto it = c.expect.cbegin(); it != c.expect.cend(); ++it)
            EXPECT_EQ(states.value(it.key()), it.value()) << it.key().toStdString();
    }
}

TEST_F(TaskRowMenu, StarCompleteActionAndCopy)
{
    auto a = task(QStringLiteral("a"));
    auto b = task(QStringLiteral("b"));
    auto gone = task(QStringLiteral("gone"));
    save();
    // The item is made while its task exists, and the task is deleted afterwards. The commands
    // below then meet a selected item with nothing behind it and have to pass over it while still
    // changing the other two.
    const auto goneItem = item(gone);
    store->deleteObject(gone);
    save();
    controller.setTaskItems({item(a), item(b), goneItem});
    controller.toggleFlag();
    controller.actionSelected(3);
    EXPECT_TRUE(a->flagged() && b->flagged());
    EXPECT_EQ(b->action(), 3);
    controller.toggleCompletion();
    EXPECT_TRUE(a->isCompleted() && b->isCompleted());

    controller.setTaskRows({row(a), row(b)});
    // Starting from an empty clipboard shows that the task content found below comes from this
    // copy.
    QGuiApplication::clipboard()->clear();
    controller.copy();
    EXPECT_TRUE(VQMenuController::canPasteType(VQMenuController::PasteKind::Task));
    EXPECT_FALSE(VQMenuController::canPasteType(VQMenuController::PasteKind::Event));
    // The copied tasks are enough to turn Paste on at the next opening.
    EXPECT_EQ(openMenu().value(QStringLiteral("paste:")), QStringLiteral("Paste"));
}

TEST_F(TaskRowMenu, DueMovesKeepTimesAndDistances)
{
    // Today is 2026-12-14, noon.
    const platform::TimeValue tomorrowNoon = local(2026, 12, 15, 12);
    // A timed task keeps its time of day, so 15:30 on the 20th becomes 15:30 on the 15th.
    auto timed = timedTask(QStringLiteral("timed"), local(2026, 12, 20, 15, 30));
    auto untimed = task(QStringLiteral("untimed"));
    untimed->setDueDateIncludesTime(false);
    // Without a time only the day counts, which is why this task is checked by day and not by the
    // exact value.
    untimed->setDueTime(local(2026, 12, 20));
    auto late = task(QStringLiteral("late start"));
    late->setStartDateIncludesTime(true);
    // This start would fall after the new due, so it keeps its distance. The due goes back five
    // days, from the 20th to the 15th, and the start goes from the 18th to the 13th, still two
    // days ahead.
    late->setStartTime(local(2026, 12, 18, 12));
    late->setDueDateIncludesTime(true);
    late->setDueTime(local(2026, 12, 20, 12));
    auto early = timedTask(QStringLiteral("early start"), local(2026, 12, 20, 12));
    early->setStartDateIncludesTime(true);
    // Already earlier than the new due on the 15th, so this start stays where it is.
    early->setStartTime(local(2026, 12, 10, 8));
    auto undue = task(QStringLiteral("start only"));
    undue->setStartDateIncludesTime(true);
    // Starts on the 19th and has no due, so there is no distance to keep and the start is set to
    // the new due itself.
    undue->setStartTime(local(2026, 12, 19, 8));
    save();
    controller.setTaskRows({row(timed), row(untimed), row(late), row(early), row(undue)});
    controller.makeDueTomorrow();
    EXPECT_DOUBLE_EQ(timed->dueTime(), local(2026, 12, 15, 15, 30));
    EXPECT_TRUE(isSameDayInDefaultTimeZone(untimed->dueTime(), tomorrowNoon));
    EXPECT_DOUBLE_EQ(late->startTime(), local(2026, 12, 13, 12));
    EXPECT_DOUBLE_EQ(early->startTime(), local(2026, 12, 10, 8));
    // Without a due the start moves to the new due, not by a distance to "no date".
    EXPECT_DOUBLE_EQ(undue->startTime(), tomorrowNoon);
    EXPECT_TRUE(isSameDayInDefaultTimeZone(undue->dueTime(), tomorrowNoon));
}

TEST_F(TaskRowMenu, SkipAsksUnlessSuppressedAndKeepsItsSelection)
{
    auto first = repeating(QStringLiteral("water plants"), local(2026, 12, 14, 9));
    auto other = repeating(QStringLiteral("feed cat"), local(2026, 12, 14, 9));
    save();
    controller.setTaskRows({row(first)});
    controller.skipOccurrence();
    controller.setTaskRows({row(other)}); // the answer acts on what was selected when asked
    // The box has to be ticked before the button is clicked, because the answer is what stores the
    // setting.
    controller.currentAlert()->checkBox()->setChecked(true);
    answer(0);
    EXPECT_TRUE(settings().boolForKey(TaskRowMenuController::kSuppressConfirmSkip));
    auto plants = titled(QStringLiteral("water plants"));
    // Skipping moves the task itself to its next date. It stays open, and no second task with the
    // same title is left behind.
    ASSERT_EQ(plants.size(), 1u);
    EXPECT_GT(plants[0]->dueTime(), local(2026, 12, 14, 9));
    EXPECT_FALSE(plants[0]->isCompleted());
    EXPECT_EQ(titled(QStringLiteral("feed cat")).size(), 1u);
    // This task was selected when the answer came, yet it keeps its date.
    EXPECT_DOUBLE_EQ(titled(QStringLiteral("feed cat"))[0]->dueTime(), local(2026, 12, 14, 9));

    // Suppressed: no question.
    controller.skipOccurrence();
    EXPECT_EQ(controller.currentAlert(), nullptr);
    EXPECT_GT(titled(QStringLiteral("feed cat"))[0]->dueTime(), local(2026, 12, 14, 9));
}

TEST_F(TaskRowMenu, ProjectSubmenuAndPerCalendarInbox)
{
    auto t = task(QStringLiteral("file me"));
    save();
    controller.setTaskRows({row(t)});
    // The project submenu is looked at only after the menu has been opened, when its contents
    // belong to the present selection.
    openMenu();
    auto* projects = controller.projectMenuItemController();
    ASSERT_NE(projects, nullptr);
    const auto builtIn = KRCalCalendar::KRBuiltInTaskCalendar();
    EXPECT_EQ(projects->selectedCalendarID(), builtIn->objectID()) << "the Inbox of the built-in task calendar stands in";
    // Choosing in the submenu reaches the command.
    projects->actionForTag(projects->tagOfSelectedItem())->trigger();
    // The item was already marked, but choosing it still runs the command, and the task ends up on
    // the built-in task calendar.
    EXPECT_EQ(t->calendar(), builtIn);

    auto other = store->insertNewObjectOfType<KRCalCalendar>();
    other->setTitle(QStringLiteral("Other"));
    save();
    const auto inboxOnOther = KRGroupManager::sharedManager().projectGroupForInbox(kTaskClass, other);
    // Inboxes exist per calendar, so the project ID alone does not say where the task should go.
    // Passing the calendar with it moves the task there and files it in the Inbox project.
    controller.projectSelected(inboxOnOther->groupCorvaneID, other->objectID());
    EXPECT_EQ(t->calendar(), other);
    EXPECT_TRUE(t->project() && t->project()->isInbox());
}

TEST_F(TaskRowMenu, TemplatesDuplicatesAndDeletes)
{
    auto parent = task(QStringLiteral("parent"));
    auto child = task(QStringLiteral("child"));
    // The copy made below must start afresh, so the original gets both a percentage and a
    // completed state that could wrongly be carried over.
    child->setPercentComplete(50);
    child->setIsCompleted(true);
    parent->addSubTasksObject(child);
    save();

    controller.setTaskRows({row(parent)});
    controller.makeTemplate();
    // Running the command again on the same task must not leave a second template with its title.
    controller.makeTemplate();
    int templates = 0;
    for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTaskTemplate"))))
        templates += std::dynamic_pointer_cast<KRCalTask>(o)->title() == QLatin1String("parent");
    EXPECT_EQ(templates, 1);

    controller.setTaskRows({row(child)});
    controller.duplicate();
    auto children = titled(QStringLiteral("child"));
    ASSERT_EQ(children.size(), 2u);
    // The order of the results is not relied on. The store hands out the same object for the same
    // stored task, so the one that is not the original pointer is the copy.
    auto copy = children[0] == child ? children[1] : children[0];
    EXPECT_FALSE(copy->isCompleted());
    EXPECT_EQ(copy->percentComplete(), 0);
    // The copy stays beside the original, under the same parent.
    EXPECT_EQ(copy->parentTask(), parent);

    // Delete asks with the subtasks text; Cancel keeps, OK deletes and tells the host.
    controller.setTaskRows({row(parent)});
    // The call returns the items it is about to delete while the question is still open. Only the
    // selected row is listed, although the parent has two subtasks by now.
    EXPECT_EQ(controller.deleteTaskItems().size(), 1);
    EXPECT_EQ(controller.currentAlert()->informativeText(), QStringLiteral("Delete Tasks & Subtasks Text"));
    answer(1);
    EXPECT_EQ(titled(QStringLiteral("parent")).size(), 1u);
    EXPECT_TRUE(host.deletedRows.empty());
    // Cancelling keeps the selection, so the command can be given again without setting the rows
    // anew.
    controller.deleteTaskItems();
    answer(0);
    EXPECT_TRUE(titled(QStringLiteral("parent")).empty());
    // The host is told once, with the one selected row; the subtasks do not add to the number.
    EXPECT_EQ(host.deletedRows, std::vector<size_t>{1});
}

TEST_F(TaskRowMenu, ConversionsAskAtTheRightTime)
{
    // Length in seconds of the event made from a task, here one hour.
    setSetting(KRDefaultKeys::KRDefaultNewEventDuration, 3600);
    auto t = timedTask(QStringLiteral("call"), local(2026, 12, 15, 17));
    save();
    controller.setTaskRows({row(t)});
    controller.convertToEvent();
    // The question is about the original task, which goes only after the confirming answer.
    EXPECT_EQ(controller.currentAlert()->text(), QStringLiteral("Delete Original Task"));
    answer(0);
    EXPECT_TRUE(titled(QStringLiteral("call")).empty());
    int events = 0;
    // The due time becomes the end of the event: 17:00 less one hour gives a start at 16:00.
    for (const auto& e : all<KRCalEvent>(QStringLiteral("KRCalEvent")))
        events += e->title() == QLatin1String("call") && e->startTime() == local(2026, 12, 15, 16);
    EXPECT_EQ(events, 1);

    auto big = task(QStringLiteral("big"));
    // The subtask shows what becomes of children when their parent turns into a project.
    big->addSubTasksObject(task(QStringLiteral("part")));
    save();
    controller.setTaskRows({row(big)});
    // Here the question comes before anything is changed, so after Cancel the task is still there
    // and the command can be given again.
    controller.convertToProject();
    answer(1); // Cancel
    EXPECT_EQ(titled(QStringLiteral("big")).size(), 1u);
    controller.convertToProject();
    answer(0);
    EXPECT_TRUE(titled(QStringLiteral("big")).empty());
    ASSERT_EQ(titled(QStringLiteral("part")).size(), 1u);
    // The task is gone and a project with its title takes its place, now holding the former
    // subtask.
    EXPECT_EQ(titled(QStringLiteral("part"))[0]->project()->title(), QStringLiteral("big"));
}

TEST_F(TaskRowMenu, RulesFollowDueMovesUnlessRepeatingFromCompletion)
{
    // Thursday the 17th to Monday the 14th.
    const struct {
        // Type 0 lets the rule move with the due date. Type 1 repeats from completion, where the
        // weekday of the due date does not decide the next one, so the rule is left alone.
        quint64 recurrenceType;
        bool follows;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recurrenceType);
        auto t = timedTask(QStringLiteral("weekly"), local(2026, 12, 17, 9));
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        // Weekdays count from Sunday as 1, so 5 is Thursday, the day of the due date. After the
        // move to Monday the 14th the rule has to say 2, or the task would jump back to Thursdays.
        rule->setWeeklyRecurrenceWithInterval(1, QList<int>{5}, std::nullopt);
        t->setRecurrenceRule(rule, true);
        t->setRecurrenceType(c.recurrenceType);
        save();
        // Kept as a value from before the move, to compare with afterwards.
        const KRRuleList before = t->recurrenceRule()->daysOfTheWeek();
        // Each round adds another task with the same title, so the selection is set to the new
        // one.
        controller.setTaskRows({row(t)});
        controller.makeDueToday();
        EXPECT_TRUE(isSameDayInDefaultTimeZone(t->dueTime(), local(2026, 12, 14)));
        // The rule is read from the task again, so the check holds whether the rule was changed in
        // place or replaced.
        EXPECT_EQ(t->recurrenceRule()->daysOfTheWeek(), c.follows ? KRRuleList(QList<int>{2}) : before);
    }
}
