// Task and event rows built from stored items: subtasks, checklist and reminder flags, the
// parent walk, equality, priority colours, edits through the row, and the event line's past
// styles, zone line, location and time texts at a fixed clock.
#include "FocusFixture.h"

#include "model/KRCalAttendee.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "views/focus/EventRow.h"
#include "views/focus/TaskRow.h"

#include <set>

using namespace focustest;

namespace {

// Adds nothing to the base fixture. Tests whose texts or colours depend on the time set the clock
// themselves.
class Rows : public FocusFixture {};

// Reduces a row list to its titles, so that one comparison checks both which rows are there and
// their order.
QStringList titles(const TaskRowList& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out << r->title;
    return out;
}

} // namespace

TEST_F(Rows, SubtasksSortedGivenOrderFirstLevelDueOrderBelow)
{
    const auto day = local(2026, 6, 10, 9);
    auto parent = task(QStringLiteral("Parent"), day);
    // B is due an hour after the parent's time and A two hours after, so due order gives B, A
    // while title order gives A, B. The first level can tell the two orders apart.
    auto b = task(QStringLiteral("B"), day + 3600);
    auto a = task(QStringLiteral("A"), day + 7200);
    parent->addSubTasksObject(b);
    parent->addSubTasksObject(a);
    auto late = task(QStringLiteral("late"), day + 9000);
    auto early = task(QStringLiteral("early"), day + 100);
    // Added in the wrong order on purpose: late is due at +9000 seconds and early at +100, so the
    // order of adding must not show through.
    a->addSubTasksObject(late);
    a->addSubTasksObject(early);
    save();

    // By title at the first level; by due date below it.
    const auto row = TaskRow::taskRowWithTask(*parent, [](const KRCalTask& x, const KRCalTask& y) {
        // The comparison answers with a negative, zero or positive number, not with true or false
        // as a standard library sort expects.
        return QString::compare(x.title(), y.title());
    });
    EXPECT_EQ(titles(row->subtasks), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(titles(row->subtasks[0]->subtasks), (QStringList{QStringLiteral("early"), QStringLiteral("late")}));
    // The link to the parent row is weak, so a subtask row does not keep its parent alive. It must
    // be locked before use and can come back empty.
    EXPECT_EQ(row->subtasks[0]->parentTaskRow.lock(), row);
    EXPECT_EQ(row->subtasks[0]->subtasks[0]->parentTaskRow.lock(), row->subtasks[0]);

    // A listed parent takes its listed child under it.
    const auto rows = TaskRow::taskRowsWithTasks({parent, b});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->title, QStringLiteral("Parent"));

    // Only the first level loses completed rows.
    b->setCompletedTime(day);
    // One completed task on each level: B directly under the parent and early under A. Stripping
    // may remove the first and has to leave the second.
    early->setCompletedTime(day);
    save();
    // The row is built anew because rows hold values read at the time they were made; the earlier
    // one still shows both tasks as open.
    auto stripped = TaskRow::taskRowWithTask(*parent);
    stripped->stripCompletedSubtasks();
    EXPECT_EQ(titles(stripped->subtasks), (QStringList{QStringLiteral("A")}));
    EXPECT_EQ(stripped->subtasks[0]->subtasks.size(), 2u);
}

// A batch reads its tasks in memory order and builds rows in list order, listed subtasks taking
// the values read ahead: each row equals the one-row path's. A row or identifier kept alone
// outlives its list (rows of a batch share storage).
TEST_F(Rows, BatchRowsEqualTheOneRowPathAndOutliveTheirList)
{
    const auto day = local(2026, 6, 10, 9);
    std::vector<std::shared_ptr<KRCalTask>> tasks;
    // Due times repeat every seven tasks, so T0 and T7 are due at the same moment and due dates
    // alone cannot identify a task.
    for (int i = 0; i < 70; ++i)
        tasks.push_back(task(QStringLiteral("T%1").arg(i), day + (i % 7) * 3600.0));
    // A listed chain (T0 > T1 > T2) and a task with an unlisted subtask.
    tasks[0]->addSubTasksObject(tasks[1]);
    tasks[1]->addSubTasksObject(tasks[2]);
    // This subtask is kept out of `tasks`, so it is not in the list given to the batch, and its
    // values have to be read on the way instead of ahead.
    tasks[3]->addSubTasksObject(task(QStringLiteral("unlisted"), day));
    save();
    const std::set<KRCalTask*> underListed{tasks[1].get(), tasks[2].get()};
    // An order unlike the one the objects were made in; the chain's parent comes last.
    std::vector<std::shared_ptr<KRCalTask>> list;
    // Odd numbers go down from T69 to T1, then even ones from T68 to T0. T1 lands at index 34, T2
    // at 68 and T0 at 69, so both subtasks come before the parent that takes them in.
    for (int i = 69; i >= 0; i -= 2)
        list.push_back(tasks[size_t(i)]);
    for (int i = 68; i >= 0; i -= 2)
        list.push_back(tasks[size_t(i)]);

    TaskRowPtr kept;
    CorvaneIDPtr keptID;
    {
        const auto rows = TaskRow::taskRowsWithTasks(list);
        // T1 and T2 move under their parents, which leaves 68 rows for the 70 listed tasks.
        ASSERT_EQ(rows.size(), list.size() - underListed.size());
        size_t r = 0;
        for (const auto& t : list) {
            if (underListed.count(t.get()))
                continue;
            // `r` moves on only for tasks that have a top-level row, which keeps it in step with
            // the list. The comparison includes subtasks, so the nested rows are checked too.
            EXPECT_TRUE(rows[r]->isEqual(*TaskRow::taskRowWithTask(*t))) << t->title().toStdString();
            ++r;
        }
        ASSERT_EQ(rows.back()->title, QStringLiteral("T0"));
        ASSERT_EQ(titles(rows.back()->subtasks), QStringList{QStringLiteral("T1")});
        EXPECT_EQ(titles(rows.back()->subtasks[0]->subtasks), QStringList{QStringLiteral("T2")});
        // The first entries of the list, T69, T67, T65, T63 and T61, are all top-level, so rows 3
        // and 4 stand for `list[3]` and `list[4]`. The row and the identifier are taken from
        // different rows, so each has to survive alone.
        kept = rows[3];
        keptID = rows[4]->corvaneID;
    }
    // The list of rows is gone by now. Reading the title works only if the kept row also keeps
    // alive the storage it shared with the others.
    EXPECT_EQ(kept->title, list[3]->title());
    EXPECT_EQ(keptID->stringValue(), CorvaneID::CorvaneIDFromObject(list[4])->stringValue());
}

// Rows of one batch share what they read of projects, contexts and calendars: each row still
// gets its own colour (own, first tag's, inherited), and the identifier the store would give its task.
TEST_F(Rows, BatchRowsKeepTheirOwnProjectContextAndColour)
{
    auto work = store->insertNewObjectOfType<KRCalCalendar>();
    work->setTitle(QStringLiteral("Work"));
    work->setColor(QColor(Qt::blue));
    calendar->setColor(QColor(Qt::green));
    auto red = store->insertNewObjectOfType<KRProject>();
    red->setTitle(QStringLiteral("Red"));
    red->setItemColor(QColor(Qt::red));
    auto plain = store->insertNewObjectOfType<KRProject>();
    plain->setTitle(QStringLiteral("Plain"));
    auto home = store->insertNewObjectOfType<KRContext>();
    home->setTitle(QStringLiteral("Home"));
    auto phone = store->insertNewObjectOfType<KRContext>();
    phone->setTitle(QStringLiteral("Phone"));
    // One task to build and the colour its row must have. An invalid `own`, a null `context` or a
    // null `tag` means that the task has none.
    struct Case {
        const char* name;
        std::shared_ptr<KRProject> project;
        std::shared_ptr<KRCalCalendar> calendar;
        std::shared_ptr<KRContext> context;
        QColor own, expected;
        std::shared_ptr<KRTag> tag;
    };
    auto yellowTag = store->insertNewObjectOfType<KRTag>();
    yellowTag->setTitle(QStringLiteral("Yellow"));
    yellowTag->setColor(QColor(Qt::yellow));
    auto clearTag = store->insertNewObjectOfType<KRTag>();
    clearTag->setTitle(QStringLiteral("Clear"));
    // A colour with alpha 0 counts as no colour, so a task with this tag goes on to the project's
    // and the calendar's colour.
    clearTag->setColor(QColor(0, 0, 0, 0));
    // The order of choice is the task's own colour, its first tag's, the project's, then the
    // calendar's. The last two cases share the project Plain but sit in a green and a blue
    // calendar, so a colour remembered by project alone would give the last one green.
    const std::vector<Case> cases = {
        {"own colour", red, calendar, home, QColor(Qt::magenta), QColor(Qt::magenta), yellowTag},
        {"project's", red, calendar, nullptr, {}, QColor(Qt::red)},
        {"first tag's", red, calendar, nullptr, {}, QColor(Qt::yellow), yellowTag},
        {"same project, other calendar", red, work, phone, {}, QColor(Qt::red)},
        {"transparent tag, calendar's", plain, calendar, home, {}, QColor(Qt::green), clearTag},
        {"same project, calendar's", plain, work, nullptr, {}, QColor(Qt::blue)},
    };
    std::vector<std::shared_ptr<KRCalTask>> tasks;
    for (const auto& c : cases) {
        auto t = task(QString::fromLatin1(c.name));
        t->setProject(c.project);
        t->setCalendar(c.calendar);
        t->setContext(c.context);
        if (c.own.isValid())
            t->setItemColor(c.own);
        if (c.tag)
            t->addObject(c.tag, QStringLiteral("tags"));
        tasks.push_back(t);
    }
    auto child = task(QStringLiteral("child"));
    tasks.front()->addSubTasksObject(child);
    // The child is listed last and ends up under the first task. Seven tasks thus give six rows,
    // and row i still belongs to case i.
    tasks.push_back(child);
    save();

    const auto rows = TaskRow::taskRowsWithTasks(tasks);
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i]->taskColor, cases[i].expected) << cases[i].name;
        // Also compared with the colour the task works out for itself, so the batch and the model
        // cannot drift apart unnoticed.
        EXPECT_EQ(rows[i]->taskColor, tasks[i]->color()) << cases[i].name;
        EXPECT_EQ(rows[i]->projectTitle, cases[i].project->title()) << cases[i].name;
        EXPECT_EQ(rows[i]->projectObjectID, cases[i].project->objectID()) << cases[i].name;
        EXPECT_EQ(rows[i]->contextTitle, cases[i].context ? cases[i].context->title() : QString()) << cases[i].name;
        // Without a context the row holds an empty title and a default identifier, not the values
        // of the context read for the task before it.
        EXPECT_EQ(rows[i]->contextObjectID, cases[i].context ? cases[i].context->objectID() : objectstore::ObjectID()) << cases[i].name;
        ASSERT_TRUE(rows[i]->corvaneID) << cases[i].name;
        EXPECT_EQ(rows[i]->corvaneID->stringValue(), CorvaneID::CorvaneIDFromObject(tasks[i])->stringValue()) << cases[i].name;
    }
    EXPECT_EQ(titles(rows.front()->subtasks), QStringList{QStringLiteral("child")});
}

// A batch reads tags from the tags' side and sync accounts once: each row still takes its first
// tag in the task's own order, sees unsaved links and new tags, and names its task's account.
TEST_F(Rows, BatchRowsTakeTheFirstTagAndAccountOfTheirTask)
{
    calendar->setColor(QColor(Qt::green));
    auto yellow = store->insertNewObjectOfType<KRTag>();
    yellow->setTitle(QStringLiteral("Yellow"));
    yellow->setColor(QColor(Qt::yellow));
    auto clear = store->insertNewObjectOfType<KRTag>();
    clear->setTitle(QStringLiteral("Clear"));
    clear->setColor(QColor(0, 0, 0, 0));
    auto yellowFirst = task(QStringLiteral("yellow, clear"));
    yellowFirst->addObject(yellow, QStringLiteral("tags"));
    yellowFirst->addObject(clear, QStringLiteral("tags"));
    // The same two tags as above in the other order. A batch that reads tags from the tags' side
    // has to bring back this order for each task.
    auto clearFirst = task(QStringLiteral("clear, yellow"));
    clearFirst->addObject(clear, QStringLiteral("tags"));
    clearFirst->addObject(yellow, QStringLiteral("tags"));
    auto untagged = task(QStringLiteral("none"));
    auto tagLater = task(QStringLiteral("tagged unsaved"));
    auto untagLater = task(QStringLiteral("untagged unsaved"));
    untagLater->addObject(yellow, QStringLiteral("tags"));
    auto newTag = task(QStringLiteral("new tag unsaved"));
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    account->setValue(QStringLiteral("Cloud"), QStringLiteral("title"));
    auto reminder = task(QStringLiteral("reminder"));
    reminder->setIsEKReminder(true);
    save();
    // Both tasks are linked to the account, though only `untagged` may name it in its row, since
    // the other is a mirrored reminder.
    account->addSyncInfoForObject(untagged, 1);
    account->addSyncInfoForObject(reminder, 1);
    save();
    // From here to the building of the rows nothing is saved. Links read from the store file alone
    // would miss the tag added, the tag removed and the new tag.
    tagLater->addObject(yellow, QStringLiteral("tags"));
    untagLater->removeObject(yellow, QStringLiteral("tags"));
    auto red = store->insertNewObjectOfType<KRTag>();
    red->setTitle(QStringLiteral("Red"));
    red->setColor(QColor(Qt::red));
    newTag->addObject(red, QStringLiteral("tags"));

    const std::vector<std::shared_ptr<KRCalTask>> tasks{yellowFirst, clearFirst, untagged, tagLater, untagLater, newTag, reminder};
    // Only the first tag is looked at: "clear, yellow" gets the calendar's green and not yellow,
    // because a transparent first tag does not pass the choice on to the second.
    const std::vector<QColor> expected{QColor(Qt::yellow), QColor(Qt::green), QColor(Qt::green), QColor(Qt::yellow),
                                       QColor(Qt::green), QColor(Qt::red), QColor(Qt::green)};
    const auto rows = TaskRow::taskRowsWithTasks(tasks);
    ASSERT_EQ(rows.size(), tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
        // The one-row path reads the same unsaved state, so both ways of building a row must agree
        // on colour and account.
        const auto single = TaskRow::taskRowWithTask(*tasks[i]);
        EXPECT_EQ(rows[i]->taskColor, expected[i]) << qPrintable(rows[i]->title);
        EXPECT_EQ(rows[i]->taskColor, single->taskColor) << qPrintable(rows[i]->title);
        EXPECT_EQ(rows[i]->syncAccountObjectID, single->syncAccountObjectID) << qPrintable(rows[i]->title);
    }
    EXPECT_EQ(rows[2]->syncAccountObjectID, account->objectID());
    EXPECT_TRUE(rows[0]->syncAccountObjectID.isNull());
    EXPECT_TRUE(rows[6]->syncAccountObjectID.isNull()); // a mirrored reminder names none
    // Leaves no pending changes behind at the end of the test.
    save();
}

TEST_F(Rows, ChecklistAndReminderFlags)
{
    auto list = task(QStringLiteral("Packing"));
    list->setType(1);
    auto item = task(QStringLiteral("Socks"));
    // The item has the same type as its parent, so the type alone does not say which of the two it
    // is. Its place under a checklist makes it a child.
    item->setType(1);
    list->addSubTasksObject(item);
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    account->setValue(QStringLiteral("Cloud"), QStringLiteral("title"));
    auto reminder = task(QStringLiteral("Mirrored"));
    reminder->setIsEKReminder(true);
    auto synced = task(QStringLiteral("Synced"));
    save();
    // The reminder gets the same link as the ordinary task, so the missing account in its row
    // comes from its being a reminder and not from a missing link.
    account->addSyncInfoForObject(reminder, 1);
    account->addSyncInfoForObject(synced, 1);
    save();

    const auto listRow = TaskRow::taskRowWithTask(*list);
    EXPECT_TRUE(listRow->isChecklistParent);
    EXPECT_FALSE(listRow->isChecklistChild);
    ASSERT_EQ(listRow->subtasks.size(), 1u);
    EXPECT_TRUE(listRow->subtasks[0]->isChecklistChild);
    // A checklist is one level deep: an item in it cannot take subtasks of its own.
    EXPECT_FALSE(listRow->subtasks[0]->supportsSubtasks());

    const auto reminderRow = TaskRow::taskRowWithTask(*reminder);
    EXPECT_TRUE(reminderRow->isEKReminder);
    EXPECT_TRUE(reminderRow->syncAccountObjectID.isNull());
    EXPECT_FALSE(reminderRow->supportsSubtasks());
    EXPECT_EQ(TaskRow::taskRowWithTask(*synced)->syncAccountObjectID, account->objectID());

    // Open and undated: no date line.
    EXPECT_TRUE(TaskRow::taskRowWithTask(*synced)->startDueDateString.isEmpty());
}

TEST_F(Rows, DateLineCarriesTheOverdueAndCompletedLooks)
{
    // Colours are stored as red, green, blue and alpha between 0 and 1, so this list is opaque
    // red.
    setSetting(KRDefaultKeys::KRColorTaskOverdue, QVariantList{1.0, 0.0, 0.0, 1.0});
    platform::Clock::set(local(2026, 6, 10, 12)); // the fixture puts the clock back
    auto late = task(QStringLiteral("Late"), local(2026, 6, 9, 9));
    late->setDueDateIncludesTime(true);
    // Due two days after the fixed clock and already completed: the completed look has to win
    // although the date is still ahead.
    auto done = task(QStringLiteral("Done"), local(2026, 6, 12));
    done->setIsCompleted(true);
    auto ahead = task(QStringLiteral("Ahead"), local(2026, 6, 20));
    save();

    const auto lateRow = TaskRow::taskRowWithTask(*late);
    EXPECT_EQ(lateRow->startDueDateColor, QColor(Qt::red));
    EXPECT_EQ(lateRow->startDueDateFont.pointSizeF(), TaskRow::kDateLineFontSize);
    EXPECT_EQ(lateRow->startDueDateFont.weight(), QFont::Light);
    EXPECT_TRUE(TaskRow::taskRowWithTask(*done)->startDueDateString.startsWith(QStringLiteral("Completed on")));
    EXPECT_EQ(TaskRow::taskRowWithTask(*done)->startDueDateColor, QColor::fromRgbF(0.333f, 0.333f, 0.333f));
    // An open task that is not yet due leaves the colour unset, so an invalid colour here means
    // that nothing special applies.
    EXPECT_FALSE(TaskRow::taskRowWithTask(*ahead)->startDueDateColor.isValid());
    // The same overdue task, asked directly with these flags, answers with the light label colour.
    // The colour thus depends on the call and not on the task alone.
    EXPECT_EQ(late->startDueDateDescriptionWithFontSize(11, true, false, true).color, KRCalTask::lightColorLabelText());
}

// Parents that loop: the walk ends and the row is still built.
TEST_F(Rows, LoopingParentsEndTheWalk)
{
    auto top = task(QStringLiteral("Top"));
    auto child = task(QStringLiteral("Child"));
    // Child hangs under Top, whose own ancestors will go round in a circle, so walking up from
    // Child never reaches a task without a parent.
    top->addSubTasksObject(child);
    auto other = task(QStringLiteral("Other"));
    // Top and Other are each other's parent; Child's ancestors loop without passing through it.
    top->setParentTask(other);
    other->setParentTask(top);
    const auto row = TaskRow::taskRowWithTask(*top);
    // Walking up from Child gives Top, Other, Top and so on without meeting Child, so the walk has
    // to notice any repeated ancestor. Other is left out, being its own ancestor through Top.
    EXPECT_EQ(titles(row->subtasks), (QStringList{QStringLiteral("Child")}));

    // A subtask that is its own ancestor is left out.
    const auto otherRow = TaskRow::taskRowWithTask(*other);
    EXPECT_TRUE(otherRow->subtasks.empty());
    // The loop was never saved, and dropping the changes keeps it out of the store file.
    store->rollbackChanges();
}

TEST_F(Rows, EqualityComparesEachFieldAndTheDateLineByText)
{
    auto t = task(QStringLiteral("Write"), local(2026, 6, 10, 9));
    auto sub = task(QStringLiteral("Draft"));
    t->addSubTasksObject(sub);
    save();
    const auto base = TaskRow::taskRowWithTask(*t);
    // Two rows built separately from an unchanged task are equal, so the differences found below
    // come from the changes and not from the building.
    EXPECT_TRUE(base->isEqual(*TaskRow::taskRowWithTask(*t)));

    // Each entry alters one field to a value the base row does not have. Fields are set directly,
    // so moving the due date by 60 seconds does not rewrite the date line's text, and the date has
    // to be compared by itself.
    const std::vector<std::pair<const char*, std::function<void(TaskRow&)>>> changes = {
        {"flagged", [](TaskRow& r) { r.flagged = !r.flagged; }},
        {"due includes time", [](TaskRow& r) { r.dueDateIncludesTime = !r.dueDateIncludesTime; }},
        {"completed", [](TaskRow& r) { r.completedDate = 1000; }},
        {"priority", [](TaskRow& r) { r.priority = 10; }},
        {"action", [](TaskRow& r) { r.action = 3; }},
        {"title", [](TaskRow& r) { r.title += QLatin1Char('!'); }},
        {"project title", [](TaskRow& r) { r.projectTitle = QStringLiteral("P"); }},
        {"due date", [](TaskRow& r) { r.dueDate += 60; }},
        {"colour", [](TaskRow& r) { r.taskColor = Qt::magenta; }},
        {"date line text", [](TaskRow& r) { r.startDueDateString += QLatin1Char(' '); }},
        {"subtask title", [](TaskRow& r) { r.subtasks[0]->title = QStringLiteral("x"); }},
        {"no subtasks", [](TaskRow& r) { r.subtasks.clear(); }},
    };
    for (const auto& [name, change] : changes) {
        // A fresh row for each change, so that an earlier change cannot hide a field that the
        // comparison skips.
        auto copy = TaskRow::taskRowWithTask(*t);
        change(*copy);
        EXPECT_FALSE(base->isEqual(*copy)) << name;
        // Checked from both sides, because a comparison that walks only its own subtasks could
        // miss those the other row has in excess.
        EXPECT_FALSE(copy->isEqual(*base)) << name;
    }
}

TEST_F(Rows, PriorityColourFromSettingsCachedOnceFound)
{
    TaskRow row;
    // Without a priority the colour is invalid, which is not the same as the transparent colour
    // expected below for a priority whose setting is empty.
    EXPECT_FALSE(row.priorityColor().isValid());
    row.priority = 5;
    setSetting(KRDefaultKeys::KRCalPriorityColor_5_background, QVariantList{});
    // An empty setting gives transparent, and that answer must not be kept: the same row has to
    // find blue once the setting holds a colour.
    EXPECT_EQ(row.priorityColor(), QColor(Qt::transparent));
    setSetting(KRDefaultKeys::KRCalPriorityColor_5_background, QVariantList{0.0, 0.0, 1.0, 1.0});
    EXPECT_EQ(row.priorityColor(), QColor(Qt::blue));
}

TEST_F(Rows, EditsGoThroughTheDefaultStore)
{
    auto t = task(QStringLiteral("Call"));
    save();
    auto row = TaskRow::taskRowWithTask(*t);
    // One call changes the stored task, updates the row and saves, which is why the store has no
    // pending changes afterwards.
    row->setValueForKeyPath(true, QStringLiteral("isCompleted"));
    EXPECT_TRUE(t->isCompleted());
    EXPECT_TRUE(row->isCompleted());
    EXPECT_FALSE(store->hasChanges());

    row->setValueForKeyPath(QStringLiteral("Call back"), QStringLiteral("title"));
    EXPECT_EQ(t->title(), QStringLiteral("Call back"));
    EXPECT_FALSE(store->hasChanges());

    // Gone from the store: the row reads open and nothing is written.
    store->deleteObject(t);
    save();
    // The row read completed before the task was deleted. Setting it once more has to find no
    // task, write nothing and leave the row reading open.
    row->setIsCompleted(true);
    EXPECT_FALSE(row->isCompleted());
}

// ---- event rows ----

TEST_F(Rows, EventPastStylesOnlyOnTheReferenceDay)
{
    platform::Clock::set(local(2026, 6, 10, 15));
    // The spaces and the line break around the title are there to be trimmed when the row is
    // built.
    auto morning = event(QStringLiteral("  Standup \n"), local(2026, 6, 10, 9), local(2026, 6, 10, 10));
    auto yesterday = event(QStringLiteral("Yesterday"), local(2026, 6, 9), local(2026, 6, 9, 23, 59), true);
    auto allToday = event(QStringLiteral("Today"), local(2026, 6, 10), local(2026, 6, 10, 23, 59), true);
    save();
    auto row = EventRow::eventRowWithEvent(*morning);
    EXPECT_EQ(row->title, QStringLiteral("Standup"));

    struct Case {
        const char* name;
        platform::TimeValue reference;
        qint64 style;
        bool over;
        double alpha;
        bool italic;
    };
    // The event ended at 10 and the clock stands at 15, so it is over by time. Style 3 fades it to
    // 0.35, style 1 makes it italic and style 0 changes nothing. Seen from 11 June it does not
    // count as past, and with a reference of 0 only the clock decides.
    const Case cases[] = {
        {"today, faded", local(2026, 6, 10), 3, true, 0.35, false},
        {"today, italic", local(2026, 6, 10), 1, true, 1.0, true},
        {"today, plain", local(2026, 6, 10), 0, true, 1.0, false},
        {"another day", local(2026, 6, 11), 3, false, 1.0, false},
        {"no reference", 0, 3, true, 0.35, false},
    };
    for (const auto& c : cases) {
        // The same row is used for all cases, so past state, colours and italics have to be worked
        // out on each call and not remembered.
        row->referenceTime = c.reference;
        row->pastAppointmentStyle = c.style;
        EXPECT_EQ(row->isInThePast(), c.over) << c.name;
        // `QColor` stores alpha as a whole number, so 0.35 does not come back exactly and is
        // compared with a tolerance.
        EXPECT_NEAR(row->titleColor().alphaF(), c.alpha, 0.01) << c.name;
        EXPECT_NEAR(row->timeColor().alphaF(), c.alpha, 0.01) << c.name;
        EXPECT_EQ(row->titleIsItalic(), c.italic) << c.name;
    }
    EXPECT_TRUE(EventRow::eventRowWithEvent(*yesterday)->isInThePast());
    // An all-day event of today ends at 23:59, after the fixed 15:00, so it is not past yet, while
    // yesterday's is.
    EXPECT_FALSE(EventRow::eventRowWithEvent(*allToday)->isInThePast());
}

TEST_F(Rows, EventTimeTextsZoneLineAndLocation)
{
    platform::Clock::set(local(2026, 6, 10, 8));
    // Runs from 22:00 on the 9th to 2:00 on the 10th and is viewed from the 10th, so its start
    // lies on another day than the reference.
    auto overnight = event(QStringLiteral("Night"), local(2026, 6, 9, 22), local(2026, 6, 10, 2));
    auto where = store->insertNewObjectOfType<KRLocation>();
    where->setTitle(QStringLiteral("  Main Street 1\nSpringfield \n"));
    overnight->setLocations({where});
    save();
    auto row = EventRow::eventRowWithEvent(*overnight);
    row->referenceTime = local(2026, 6, 10);
    // The location's lines are trimmed and joined with a comma and a space, so a two-line address
    // fits on one.
    EXPECT_EQ(row->location, QStringLiteral("Main Street 1, Springfield"));
    EXPECT_FALSE(row->hasTimeZone);
    EXPECT_NE(row->startTimeString(), row->endTimeString());
    // A start on another day is shown without a clock time, hence no colon. The end falls on the
    // reference day and does show its time.
    EXPECT_FALSE(row->startTimeString().contains(QLatin1Char(':'))) << row->startTimeString().toStdString();
    EXPECT_TRUE(row->endTimeString().contains(QLatin1Char(':'))) << row->endTimeString().toStdString();
    const auto pieces = row->attributedTimeStringUsingTimeColor(Qt::red);
    ASSERT_EQ(pieces.size(), 3u); // start, line break, end: no zone line
    EXPECT_TRUE(pieces[0].bold);

    // A calendar kept in New York: New York's wall clock and a grey zone line first.
    auto away = store->insertNewObjectOfType<KRCalCalendar>();
    away->setTitle(QStringLiteral("Away"));
    // The zone is set on the calendar and not on the event; the row has to take it from there.
    away->setTimeZone(QStringLiteral("America/New_York"));
    auto call = event(QStringLiteral("Call"), local(2026, 6, 10, 18), local(2026, 6, 10, 19));
    call->setCalendar(away);
    save();
    auto zoned = EventRow::eventRowWithEvent(*call);
    zoned->referenceTime = local(2026, 6, 10);
    EXPECT_TRUE(zoned->hasTimeZone);
    // 18:00 in the tests' zone is 12:00 in New York, six hours behind in June. `startDate` holds
    // that wall clock moved into local time, so it is not the moment at which the event really
    // starts.
    EXPECT_EQ(zoned->startDate, local(2026, 6, 10, 12));
    const auto zonedPieces = zoned->attributedTimeStringUsingTimeColor(Qt::red);
    // The zone line comes before the start, the line break and the end, which makes at least four
    // pieces where the event above had three.
    ASSERT_GE(zonedPieces.size(), 4u);
    EXPECT_EQ(zonedPieces[0].text, zoned->timeZoneString());
    EXPECT_FALSE(zoned->timeZoneString().isEmpty());
    // The colour passed in is for the times; the zone line keeps its own.
    EXPECT_NE(zonedPieces[0].color, QColor(Qt::red));
}
