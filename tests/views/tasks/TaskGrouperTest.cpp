// Splitting task lists into sections, and what a drop on each section does.
#include "TasksFixture.h"

#include "views/tasks/TaskGrouper.h"

#include "model/KRContext.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"

using namespace taskstest;
using Tasks = std::vector<std::shared_ptr<KRCalTask>>;

namespace {

// Keeps the order of the sections and includes empty ones, so a comparison checks both.
QStringList titles(const TaskSections& sections)
{
    QStringList out;
    for (const auto& s : sections)
        out.append(s.title);
    return out;
}

// "Section: task, task" per section, for whole-result comparisons.
QStringList contents(const TaskSections& sections)
{
    // A section without tasks gives its title, a colon and a space. A section without a title
    // starts with the colon, as in ": top".
    QStringList out;
    for (const auto& s : sections) {
        QStringList items;
        for (const auto& t : s.items)
            items.append(t->title());
        out.append(s.title + QStringLiteral(": ") + items.join(QStringLiteral(", ")));
    }
    return out;
}

// Returns the first section of that title, or null. The pointer leads into the caller's list, so
// that list must outlive it and cannot be a temporary.
const TaskSection* section(const TaskSections& sections, const QString& title)
{
    for (const auto& s : sections)
        if (s.title == title)
            return &s;
    return nullptr;
}

} // namespace

TEST_F(TasksFixture, ActionSectionsFollowTheSortDirection)
{
    auto next = task(QStringLiteral("next"));
    next->setAction(1);
    auto reference = task(QStringLiteral("ref"));
    reference->setAction(10);
    TaskGrouper grouper({next, reference});
    // Ascending comes last, so the grouper stays that way and the indices used after the loop
    // count from "None" at 0.
    for (bool ascending : {false, true}) {
        grouper.setSortAscending(ascending);
        const TaskSections sections = grouper.groupByAction();
        // Two tasks but eleven sections: actions without tasks get a section as well, so that
        // there is something to drop on.
        ASSERT_EQ(sections.size(), 11u);
        EXPECT_EQ(sections.front().title, ascending ? QStringLiteral("None") : QStringLiteral("Reference"));
        EXPECT_EQ(sections.back().title, ascending ? QStringLiteral("Reference") : QStringLiteral("None"));
    }
    const TaskSections sections = grouper.groupByAction();
    EXPECT_EQ(contents(sections)[1], QStringLiteral("Next Action: next"));
    EXPECT_TRUE(section(sections, QStringLiteral("Waiting"))->items.empty());
    // The section predicate agrees with the membership, and a drop moves the task without saving.
    EXPECT_TRUE(sections[1].sectionPredicate->evaluate(*next));
    EXPECT_TRUE(section(sections, QStringLiteral("Waiting"))->dropTask(next));
    // Waiting stands for action 5, which replaces the task's former action 1.
    EXPECT_EQ(next->action(), 5);
    EXPECT_TRUE(next->hasChanges());
}

TEST_F(TasksFixture, PrioritySectionsByTaskMode)
{
    // The two tasks are ranked in different ways, one by a number and one by a letter code, so
    // each task mode finds only one of them ranked.
    auto top = task(QStringLiteral("top"));
    top->setPriority(1);
    auto lettered = task(QStringLiteral("B2"));
    lettered->setFCPriority(KRCalFCPriority(QStringLiteral("B2")));
    TaskGrouper grouper({top, lettered});
    grouper.setSortAscending(true);
    // In mode 0 the sections go by letter, after one with an empty title: blank at 0, A at 1, B at
    // 2, and 27 in all. Modes 1 and 2 use the five named priorities.
    const struct {
        int mode;
        size_t count;
        QString first;
    } cases[] = {{0, 27, QString()}, {1, 5, QStringLiteral("Top")}, {2, 5, QStringLiteral("Top")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        grouper.setTaskMode(c.mode);
        const TaskSections sections = grouper.groupByPriority();
        EXPECT_EQ(sections.size(), c.count);
        EXPECT_EQ(sections.front().title, c.first);
    }
    grouper.setTaskMode(1);
    EXPECT_EQ(titles(grouper.groupByPriority()),
              (QStringList{"Top", "High", KRTaskPriorityDisplayName(10), "Low", "None"}));
    EXPECT_EQ(contents(grouper.groupByPriority()).first(), QStringLiteral("Top: top"));

    grouper.setTaskMode(0);
    const TaskSections letters = grouper.groupByPriority();
    // The section goes by the letter alone, so B2 is filed under B.
    EXPECT_EQ(contents(letters)[2], QStringLiteral("B: B2"));
    // "top" has a number priority but no letter, so it lands in the section without a title.
    EXPECT_EQ(contents(letters)[0], QStringLiteral(": top"));
    ASSERT_TRUE(letters[1].dropTask(lettered));
    // A task left without a letter would give an empty string here and fail the comparison, where
    // reading the empty optional directly would throw.
    EXPECT_EQ(lettered->fcPriority()->abcComponent().value_or(QString()), QStringLiteral("A"));
}

TEST_F(TasksFixture, TagSectionsHoldATaskInEveryTagAndNoneDropsAllTags)
{
    auto a = store->insertNewObjectOfType<KRTag>();
    a->setTitle(QStringLiteral("A"));
    auto b = store->insertNewObjectOfType<KRTag>();
    b->setTitle(QStringLiteral("B"));
    auto both = task(QStringLiteral("both"));
    both->addObject(a, QStringLiteral("tags"));
    both->addObject(b, QStringLiteral("tags"));
    auto plain = task(QStringLiteral("plain"));
    save();

    TaskGrouper grouper({both, plain});
    grouper.setSortAscending(true);
    // The format is filled in with each tag to make that section's predicate. It says ANY because
    // a task can have several tags. The last argument is the predicate of the "None" section.
    const TaskSections sections = grouper.groupByClass(QStringLiteral("KRTag"), QStringLiteral("ANY tags == %@"), nullptr);
    // "both" is listed twice, so the items of all sections together can outnumber the tasks.
    EXPECT_EQ(contents(sections), (QStringList{"A: both", "B: both", "None: plain"}));
    // No predicate was passed for "None", so the section has none.
    EXPECT_EQ(sections.back().sectionPredicate, nullptr);

    ASSERT_TRUE(sections[0].dropTask(plain));
    EXPECT_EQ(plain->tags().size(), 1u);
    // Dropping on a tag adds that tag, while dropping on "None" removes both tags at once.
    ASSERT_TRUE(sections.back().dropTask(both));
    EXPECT_TRUE(both->tags().empty());
}

TEST_F(TasksFixture, ContextsWithoutTasksGiveOneNoneSectionWithoutDrop)
{
    // Office exists in the store but no task uses it, so it gets no section. Contexts differ in
    // this from actions and priorities, whose empty sections are kept.
    auto office = store->insertNewObjectOfType<KRContext>();
    office->setValue(QStringLiteral("Office"), QStringLiteral("title"));
    auto one = task(QStringLiteral("one"));
    auto two = task(QStringLiteral("two"));
    save();
    TaskGrouper grouper({one, two});
    const auto notPredicate = objectstore::Predicate::fromFormat(QStringLiteral("context == nil"));
    const TaskSections sections = grouper.groupByClass(QStringLiteral("KRContext"), QStringLiteral("context == %@"), notPredicate);
    EXPECT_EQ(contents(sections), (QStringList{"None: one, two"}));
    // The predicate passed in comes back as the very same object, not as a copy.
    EXPECT_EQ(sections[0].sectionPredicate, notPredicate);
    // With no context section beside it, "None" refuses drops. Where there are others, as in the
    // account test below, it accepts them and clears the context.
    EXPECT_FALSE(sections[0].dropTask(one));
}

TEST(TaskGrouperTitles, CalendarSectionTitles)
{
    // Built from the localized text, so the cases hold in any language the tests run in.
    const QString marker = krmodel::localized(QStringLiteral("Default Task Calendar"));
    // A title made of the marker and a name in brackets is cut down to the name: marker plus "
    // (x)" gives "x". Anything that does not fit this form exactly, such as brackets without a
    // space or with nothing inside, is kept whole.
    const struct {
        QString title;
        QString shown;
    } cases[] = {
        {marker + QStringLiteral(" (") + krmodel::localized(QStringLiteral("iOS Reminders")) + QStringLiteral(")"),
         krmodel::localized(QStringLiteral("iOS Reminders"))},
        {marker, marker},
        {marker + QStringLiteral(" (x)"), QStringLiteral("x")},
        // Too short to hold a name: kept whole rather than cut out of range.
        {marker + QStringLiteral(" ("), marker + QStringLiteral(" (")},
        {marker + QStringLiteral("()"), marker + QStringLiteral("()")},
        {marker + QStringLiteral(" ()"), marker + QStringLiteral(" ()")},
        {QStringLiteral("Work"), QStringLiteral("Work")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaskGrouper::calendarSectionTitle(c.title), c.shown) << c.title.toStdString();
}

TEST_F(TasksFixture, CalendarSectionsPutMirroredRemindersFirst)
{
    auto reminders = KRCalCalendar::KRBuiltInReminderCalendarUsingStore(store);
    ASSERT_NE(reminders, nullptr);
    auto homeTask = task(QStringLiteral("home"));
    auto onReminders = task(QStringLiteral("on the reminder calendar"));
    // Being on the reminder calendar does not make the task a mirrored reminder. That takes the
    // flag set further down, and the test checks both states.
    onReminders->setCalendar(reminders);
    save();

    TaskGrouper grouper({homeTask, onReminders});
    grouper.setSortAscending(true);
    const QString format = QStringLiteral("calendar == %@");
    const QString reminderTitle = krmodel::localized(QStringLiteral("iOS Reminders"));
    // Not a mirrored reminder: filed under its calendar, whose title loses the marker.
    EXPECT_TRUE(contents(grouper.groupByClass(QStringLiteral("KRCalCalendar"), format, nullptr))
                    .contains(reminderTitle + QStringLiteral(": on the reminder calendar")));
    EXPECT_FALSE(titles(grouper.groupByClass(QStringLiteral("KRCalCalendar"), format, nullptr)).contains(QStringLiteral("Reminders")));
    // Everything was saved before the grouping, so a change found here could only come from the
    // grouping itself.
    EXPECT_FALSE(store->hasChanges()) << "grouping changes nothing in the store";

    // Set only after the check for changes, as it changes the store. The grouper was made earlier
    // but still sees the flag, because it shares the task objects and looks at them when it
    // groups.
    onReminders->setIsEKReminder(true);
    const TaskSections sections = grouper.groupByClass(QStringLiteral("KRCalCalendar"), format, nullptr);
    ASSERT_FALSE(sections.empty());
    EXPECT_EQ(contents(sections).first(), QStringLiteral("Reminders: on the reminder calendar"));
    EXPECT_TRUE(contents(sections).contains(QStringLiteral("Home: home")));
    // "None" closes the list although both tasks are filed elsewhere.
    EXPECT_EQ(sections.back().title, QStringLiteral("None"));
    EXPECT_FALSE(sections.front().ddValueBlock) << "calendar sections take no drops";
}

// A synced task dropped on a context or project of another account (or of none) leaves its
// account: project and context cleared, the new account's default task calendar, or the
// built-in task calendar without one.
TEST_F(TasksFixture, DropsOnContextsAndProjectsMoveTheTaskToTheGroupsAccount)
{
    auto cloud = store->insertNewObjectOfType<KRSyncAccountCloud>();
    cloud->setValue(QStringLiteral("Cloud"), QStringLiteral("title"));
    auto other = store->insertNewObjectOfType<KRSyncAccountGoogleTask>();
    other->setValue(QStringLiteral("Other"), QStringLiteral("title"));
    auto otherCalendar = store->insertNewObjectOfType<KRCalCalendar>();
    otherCalendar->setTitle(QStringLiteral("Other tasks"));
    other->setDefaultTaskCalendar(otherCalendar);
    otherCalendar->addObject(other, QStringLiteral("syncAccounts"));
    // Ties the fixture's calendar to Cloud, so a task filed there belongs to a different account
    // from the context Elsewhere.
    calendar->addObject(cloud, QStringLiteral("syncAccounts"));

    auto elsewhere = store->insertNewObjectOfType<KRContext>();
    elsewhere->setValue(QStringLiteral("Elsewhere"), QStringLiteral("title"));
    elsewhere->addObject(other, QStringLiteral("syncAccounts"));
    auto local = store->insertNewObjectOfType<KRContext>();
    local->setValue(QStringLiteral("Local"), QStringLiteral("title"));
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("Garden"));

    auto first = task(QStringLiteral("first"));
    auto second = task(QStringLiteral("second"));
    auto third = task(QStringLiteral("third"));
    // Each context needs a task of its own, as unused ones get no section. "third" has no context
    // and fills "None".
    first->setContext(elsewhere);
    second->setContext(local);
    third->setProject(project);
    save();
    const auto builtIn = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store);

    TaskGrouper grouper({first, second, third});
    grouper.setSortAscending(true);
    const TaskSections contexts = grouper.groupByClass(QStringLiteral("KRContext"), QStringLiteral("context == %@"), nullptr);
    // Fixes the order, because the drops below pick the sections by index: 0 is another account's
    // context, 1 has no account.
    ASSERT_EQ(titles(contexts), (QStringList{"Elsewhere", "Local", "None"}));

    // Onto another account's context.
    auto moving = task(QStringLiteral("moving"));
    // Gives the task a project, so that the drop has something to clear.
    moving->setProject(project);
    ASSERT_TRUE(contexts[0].dropTask(moving));
    EXPECT_EQ(moving->project(), nullptr);
    // The task takes the default task calendar of the context's account, since its old calendar
    // belongs to the account it leaves.
    EXPECT_EQ(moving->calendar(), otherCalendar);
    EXPECT_EQ(moving->context(), elsewhere);

    // Onto a context without account: the built-in task calendar, never no calendar.
    auto unsyncing = task(QStringLiteral("unsyncing"));
    ASSERT_TRUE(contexts[1].dropTask(unsyncing));
    EXPECT_EQ(unsyncing->calendar(), builtIn);
    EXPECT_EQ(unsyncing->context(), local);

    // Same account on both sides: nothing but the context changes.
    auto staying = task(QStringLiteral("staying"));
    // The calendar already belongs to the context's account, so there is no change of account and
    // the project may stay.
    staying->setCalendar(otherCalendar);
    staying->setProject(project);
    ASSERT_TRUE(contexts[0].dropTask(staying));
    EXPECT_EQ(staying->calendar(), otherCalendar);
    EXPECT_EQ(staying->project(), project);

    // "None" clears the context.
    ASSERT_TRUE(contexts.back().dropTask(first));
    EXPECT_EQ(first->context(), nullptr);

    // Projects: the project's own section, and "None" files into the Inbox.
    const TaskSections projects = grouper.groupByClass(QStringLiteral("KRProject"), QStringLiteral("project == %@"), nullptr);
    // Points into projects, which has to stay alive for as long as garden is used.
    const TaskSection* garden = section(projects, QStringLiteral("Garden"));
    ASSERT_NE(garden, nullptr);
    auto plain = task(QStringLiteral("plain"));
    // Neither this calendar nor the project was given an account, so the drop sets the project
    // without moving the task.
    plain->setCalendar(builtIn);
    ASSERT_TRUE(garden->dropTask(plain));
    EXPECT_EQ(plain->project(), project);
    EXPECT_FALSE(plain->isEKReminder());
    ASSERT_TRUE(projects.back().dropTask(plain));
    // Unlike "None" among the contexts, this one does not leave the field empty: the task always
    // ends up in a project, here the Inbox.
    ASSERT_NE(plain->project(), nullptr);
    EXPECT_TRUE(plain->project()->isInbox());
}

TEST_F(TasksFixture, DateSectionsByDayInListOrder)
{
    auto mon9 = task(QStringLiteral("mon 9"));
    mon9->setDueDateIncludesTime(true);
    mon9->setDueTime(local(2026, 3, 9, 9));
    auto mon17 = task(QStringLiteral("mon 17"));
    mon17->setDueDateIncludesTime(true);
    mon17->setDueTime(local(2026, 3, 9, 17));
    auto tue = task(QStringLiteral("tue"));
    tue->setDueTime(local(2026, 3, 10, 9));
    auto undated = task(QStringLiteral("undated"));
    // Left out of the first grouper on purpose. It serves to test a section's predicate on a task
    // that is not in the list, and later to return to a day already passed.
    auto monAgain = task(QStringLiteral("mon again"));
    monAgain->setDueDateIncludesTime(true);
    monAgain->setDueTime(local(2026, 3, 9, 12));

    TaskGrouper grouper({mon9, mon17, tue, undated});
    const TaskSections byDue = grouper.groupByDateType(TaskGrouper::DueDate, 4);
    ASSERT_EQ(byDue.size(), 3u);
    // The direction has not been set, and "No Dates" comes first. Sorting ascending moves it to
    // the end.
    EXPECT_EQ(contents(byDue)[0], krmodel::localized(QStringLiteral("No Dates")) + QStringLiteral(": undated"));
    // 9:00 and 17:00 share a section because only the day counts.
    EXPECT_EQ(byDue[1].items, (Tasks{mon9, mon17}));
    EXPECT_EQ(byDue[2].items, (Tasks{tue}));
    EXPECT_NE(byDue[1].title, byDue[2].title);
    // The predicate covers the whole day, not just the listed tasks: 12:00 on the same Monday
    // passes too.
    EXPECT_TRUE(byDue[1].sectionPredicate->evaluate(*monAgain));

    grouper.setSortAscending(true);
    EXPECT_EQ(grouper.groupByDateType(TaskGrouper::DueDate, 4).back().items, (Tasks{undated}));

    // A list that comes back to a day already seen makes a second section of that day.
    TaskGrouper unsorted({mon9, tue, monAgain});
    const TaskSections again = unsorted.groupByDateType(TaskGrouper::DueDate, 4);
    // The sections are No Dates, which is empty, then Monday, Tuesday and Monday again. One
    // section per day needs a list sorted by date, which sortByDate provides.
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[1].title, again[3].title);

    // Drops: a day section gives the task that day, "No Dates" takes the date away.
    ASSERT_TRUE(byDue[2].dropTask(mon9));
    EXPECT_TRUE(isSameDayInDefaultTimeZone(mon9->dueTime(), local(2026, 3, 10)));
    ASSERT_TRUE(byDue[0].dropTask(tue));
    EXPECT_TRUE(platform::isNoDate(tue->dueTime()));
}

TEST_F(TasksFixture, SortedByDateThenSplitAtLocalMidnightsOfShortAndLongDays)
{
    auto due = [this](const char* title, platform::TimeValue t) {
        auto x = task(QString::fromUtf8(title));
        x->setDueDateIncludesTime(true);
        x->setDueTime(t);
        return x;
    };
    // Berlin: 29 March 2026 has 23 hours, 25 October 25.
    auto shortLate = due("short 23:30", local(2026, 3, 29, 23, 30));
    auto longFirst = due("long 0:00", local(2026, 10, 25));
    auto undated = task(QStringLiteral("undated"));
    auto shortEarly = due("short 0:30", local(2026, 3, 29, 0, 30));
    // The first moment after the short day. Counting 24 hours from midnight on the 29th would
    // reach 1:00 on the 30th and wrongly take this task into the 29th.
    auto afterShort = due("after short", local(2026, 3, 30));
    // The last second of the long day. Here 24 hours from midnight would end at 23:00 and wrongly
    // leave this task out.
    auto longLast = due("long 23:59:59", local(2026, 10, 25, 23, 59, 59));
    auto afterLong = due("after long", local(2026, 10, 26));
    // Due at the same moment as shortLate but later in the list, so the result shows whether equal
    // dates keep their order.
    auto tie = due("tie", local(2026, 3, 29, 23, 30));
    // It must sort as a real date ahead of the others and not be taken for a missing one.
    auto beforeEpoch = due("before 2001", local(1999, 12, 31)); // a negative time value

    Tasks tasks{shortLate, longFirst, undated, beforeEpoch, shortEarly, afterShort, longLast, afterLong, tie};
    TaskGrouper::sortByDate(tasks, TaskGrouper::DueDate, true);
    EXPECT_EQ(tasks, (Tasks{beforeEpoch, shortEarly, shortLate, tie, afterShort, longFirst, longLast, afterLong, undated}));
    // Taken out so that the sections below hold only the days around the clock changes, plus the
    // undated task.
    std::erase(tasks, beforeEpoch);

    TaskGrouper grouper(tasks);
    grouper.setSortAscending(true);
    const TaskSections sections = grouper.groupByDateType(TaskGrouper::DueDate, 4);
    // One each for 29 March, 30 March, 25 October and 26 October, and one for the undated task.
    ASSERT_EQ(sections.size(), 5u);
    EXPECT_EQ(sections[0].items, (Tasks{shortEarly, shortLate, tie}));
    EXPECT_EQ(sections[1].items, (Tasks{afterShort}));
    EXPECT_EQ(sections[2].items, (Tasks{longFirst, longLast}));
    EXPECT_EQ(sections[3].items, (Tasks{afterLong}));
    EXPECT_EQ(sections[4].items, (Tasks{undated}));

    // Descending: undated first, equal dates still in their first order.
    TaskGrouper::sortByDate(tasks, TaskGrouper::DueDate, false);
    // Not simply the ascending list reversed: shortLate still stands before tie.
    EXPECT_EQ(tasks, (Tasks{undated, afterLong, longLast, longFirst, afterShort, shortLate, tie, shortEarly}));
}

TEST_F(TasksFixture, ProgressSections)
{
    // Fixes the present at 15:00 on 9 March 2026. Every section below is worked out from this
    // moment, so the dates and the clock must be changed together.
    platform::Clock::set(local(2026, 3, 9, 15));
    auto due = [this](const char* title, platform::TimeValue t, bool timed) {
        auto x = task(QString::fromUtf8(title));
        x->setDueDateIncludesTime(timed);
        x->setDueTime(t);
        return x;
    };
    auto later = due("tonight", local(2026, 3, 9, 20), true);
    // Its time value is midnight, 15 hours before the clock, yet it is not overdue: without a
    // time, the task is due for the whole day.
    auto today = due("today", local(2026, 3, 9), false);
    auto tomorrow = due("tomorrow", local(2026, 3, 10), false);
    auto week = due("in 5 days", local(2026, 3, 14), false);
    auto month = due("in 20 days", local(2026, 3, 29), false);
    // 22 days to the end of March and 23 in April make 45, past the limit of 30.
    auto far = due("in 45 days", local(2026, 4, 23), false);
    auto undated = task(QStringLiteral("undated"));

    TaskGrouper grouper({later, today, tomorrow, week, month, far, undated});
    grouper.setSortAscending(true);
    // There is no "Overdue" section here, as no task is late. It appears only when it has tasks,
    // and it then shifts the index of the others by one.
    EXPECT_EQ(contents(grouper.groupForProgress()),
              (QStringList{"Due today: tonight, today", "Due Tomorrow: tomorrow", "Due within a week: in 5 days",
                           "Due within 30 days: in 20 days", "Due in more than 30 days: in 45 days", "Undated: undated"}));

    // Past its time today: overdue, not due today.
    auto missed = due("missed", local(2026, 3, 9, 10), true);
    TaskGrouper withOverdue({missed, later});
    withOverdue.setSortAscending(true);
    const TaskSections sections = withOverdue.groupForProgress();
    // Only the first two are compared, because the later sections are present but empty. They are
    // kept for the drops below.
    EXPECT_EQ(contents(sections).mid(0, 2), (QStringList{"Overdue: missed", "Due today: tonight"}));
    grouper.setSortAscending(false);
    EXPECT_EQ(grouper.groupForProgress().front().title, QStringLiteral("Undated"));

    // Drops: Due Tomorrow gives tomorrow, Undated takes the due date away.
    ASSERT_TRUE(sections[2].dropTask(missed));
    // With "Overdue" at 0 and "Due today" at 1, index 2 is "Due Tomorrow", which is 10 March by
    // the fixed clock.
    EXPECT_TRUE(isSameDayInDefaultTimeZone(missed->dueTime(), local(2026, 3, 10)));
    ASSERT_TRUE(sections.back().dropTask(missed));
    EXPECT_TRUE(platform::isNoDate(missed->dueTime()));
    // "Within a week" names no single day that a drop could set, unlike "Due Tomorrow".
    EXPECT_FALSE(sections[3].dropTask(missed)) << "within a week takes no drops";
}
