// Completion, repetition, children carried over, project upkeep, alarm rows and templates.
#include "TaskFixture.h"

#include "model/KRCalAlarm.h"

// How each rule moves a task due 10 March 2026 (a Tuesday), repeating from its due date.
TEST_F(TaskFixture, RepetitionRules)
{
    // Frequency 0 is daily, 1 weekly, 2 monthly and 3 yearly, and the interval multiplies it: 0
    // with interval 3 goes from 10 to 13 March. In the weekday list 2 stands for Monday, so {2, 3,
    // 4, 5, 6} moves Tuesday the 10th to Wednesday the 11th, while {2} alone waits for Monday the
    // 16th.
    struct Case {
        const char* name;
        int frequency, interval;
        QVariantList weekdays;
        platform::TimeValue expectedDue;
    } cases[] = {
        {"daily", 0, 1, {}, local(2026, 3, 11, 23, 59, 59)},
        {"every 3 days", 0, 3, {}, local(2026, 3, 13, 23, 59, 59)},
        {"weekly", 1, 1, {}, local(2026, 3, 17, 23, 59, 59)},
        {"weekdays", 1, 1, {2, 3, 4, 5, 6}, local(2026, 3, 11, 23, 59, 59)},
        {"weekly on Monday", 1, 1, {2}, local(2026, 3, 16, 23, 59, 59)},
        {"monthly", 2, 1, {}, local(2026, 4, 10, 23, 59, 59)},
        {"yearly", 3, 1, {}, local(2027, 3, 10, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = QString::fromLatin1(c.name);
        // Without a third argument the due is date-only and is held as the last second of its day,
        // hence the 23:59:59 in the table.
        auto task = newTask(title, local(2026, 3, 10));
        task->setNotes(QStringLiteral("notes"));
        task->addObject(newAlarm(900), QStringLiteral("alarms"));
        auto rule = newRule(c.frequency, c.interval);
        // The plain weekly case runs a rule that has no day list at all and moves a full seven
        // days, to 17 March.
        if (!c.weekdays.isEmpty())
            rule->setDaysOfTheWeek(c.weekdays);
        task->setRecurrenceRule(rule, false);
        save();
        // Completing a repeating task closes this object and returns a new open one for the next
        // date. The closed task keeps its own due of 10 March.
        auto next = task->_setIsComplete(true);
        ASSERT_TRUE(next);
        save();
        EXPECT_TRUE(task->isCompleted());
        EXPECT_EQ(task->dueTime(), local(2026, 3, 10, 23, 59, 59));
        // The completed task has the same title but is no longer open, so one hit proves that
        // exactly one successor was made.
        auto open = openTasksTitled(title);
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open.front()->dueTime(), c.expectedDue);
        EXPECT_EQ(open.front()->notes(), QStringLiteral("notes"));
        EXPECT_EQ(open.front()->alarms().size(), 1u);
        EXPECT_TRUE(open.front()->hasRecurrence());
    }
}

TEST_F(TaskFixture, OccurrenceCountsDownAndEnds)
{
    auto task = newTask(QStringLiteral("Counted"), local(2026, 3, 10));
    // The third argument limits the series to three occurrences, this first task included. Each
    // completion hands a count lowered by one to the next task: 3, then 2, then 1.
    task->setRecurrenceRule(newRule(0, 1, 3), false);
    save();
    auto second = task->_setIsComplete(true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->recurrenceRule()->recurrenceEnd()->occurrenceCount(), 2);
    auto third = second->_setIsComplete(true);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->recurrenceRule()->recurrenceEnd()->occurrenceCount(), 1);
    // A count of 1 marks the last occurrence, so completing it returns null. Callers must expect
    // null even from a task that has a rule.
    EXPECT_FALSE(third->_setIsComplete(true));
    save();
    EXPECT_TRUE(openTasksTitled(QStringLiteral("Counted")).empty());
}

// A weekly parent gets one child of each kind, and each fares differently when the parent is
// completed: Item is a checklist item with a due, Own has a rule of its own, Plain has neither,
// and Done is already completed.
TEST_F(TaskFixture, CompletingCarriesChildrenOver)
{
    auto parent = newTask(QStringLiteral("Parent"), local(2026, 3, 10));
    parent->setType(1);
    parent->setRecurrenceRule(newRule(1), false);
    auto item = newTask(QStringLiteral("Item"), local(2026, 3, 8));
    item->setType(1);
    item->setParentTask(parent);
    auto own = newTask(QStringLiteral("Own"), local(2026, 3, 9));
    own->setRecurrenceRule(newRule(0), false);
    own->setParentTask(parent);
    auto plain = newTask(QStringLiteral("Plain"));
    plain->setParentTask(parent);
    auto done = newTask(QStringLiteral("Done"));
    done->setParentTask(parent);
    done->setIsCompleted(true);
    // Read before the parent is completed, to show later that a child already done is not stamped
    // with a new time.
    const platform::TimeValue doneAt = done->completedTime();
    save();

    auto next = parent->_setIsComplete(true);
    ASSERT_TRUE(next);
    save();
    EXPECT_EQ(next->dueTime(), local(2026, 3, 17, 23, 59, 59));
    EXPECT_TRUE(item->isCompleted());
    auto items = openTasksTitled(QStringLiteral("Item"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items.front()->parentTask()->isObjectIDEqualTo(next.get()));
    // The new Item moves by the same seven days as its parent, from 8 to 15 March, so it is still
    // due two days before it.
    EXPECT_EQ(items.front()->dueTime(), local(2026, 3, 15, 23, 59, 59));
    EXPECT_FALSE(items.front()->hasRecurrence());
    // A child with its own rule stays open and is itself moved under the next parent, so its
    // series goes on undisturbed.
    EXPECT_FALSE(own->isCompleted());
    EXPECT_TRUE(own->parentTask()->isObjectIDEqualTo(next.get()));
    EXPECT_TRUE(plain->isCompleted());
    EXPECT_EQ(done->completedTime(), doneAt);
    EXPECT_TRUE(next->hasChildren());
}

TEST_F(TaskFixture, RepeatingSubtaskOfCompletedParentMakesNoOccurrence)
{
    auto parent = newTask(QStringLiteral("P"));
    auto child = newTask(QStringLiteral("C"), local(2026, 3, 10));
    child->setRecurrenceRule(newRule(0), false);
    child->setParentTask(parent);
    parent->setCompletedTime(platform::currentTime());
    // The daily rule and the due would give a next date, but under a completed parent no successor
    // is made and the result is null.
    EXPECT_FALSE(child->_setIsComplete(true));
    // Re-opening the child re-opens its parent.
    child->setIsCompleted(false);
    EXPECT_FALSE(parent->isCompleted());
}

TEST_F(TaskFixture, PercentCompleteAndProjects)
{
    auto project = newProject(QStringLiteral("Trip"));
    project->setAutomaticallyCompleteProjectWithLastTask(true);
    auto a = newTask(QStringLiteral("A"));
    auto b = newTask(QStringLiteral("B"));
    a->setProject(project);
    b->setProject(project);
    save();
    // Percentages are held between 0 and 100: 150 becomes 100 and counts as completion, and -5
    // further down becomes 0.
    a->setPercentComplete(150);
    EXPECT_TRUE(a->isCompleted());
    EXPECT_EQ(a->percentComplete(), 100);
    // The project closes with its last open task, so A alone is not enough while B is open.
    EXPECT_FALSE(project->isCompleted());
    b->setIsCompleted(true);
    EXPECT_TRUE(project->isCompleted());
    // A value of 40 on a completed task re-opens it, and the automatically completed project opens
    // again with it.
    a->setPercentComplete(40);
    EXPECT_FALSE(a->isCompleted());
    EXPECT_EQ(a->percentComplete(), 40);
    EXPECT_FALSE(project->isCompleted());
    b->setPercentComplete(-5);
    EXPECT_EQ(b->percentComplete(), 0);
    save();
}

TEST_F(TaskFixture, SequentialProjectKeepsOneNextAction)
{
    auto project = newProject(QStringLiteral("Seq"), 1);
    // The sequences are given with gaps and out of order, and both C and Done claim action 1, so
    // that saving has something to put right.
    auto make = [&](const char* title, qint64 seq, qint64 action) {
        auto t = newTask(QString::fromLatin1(title));
        t->setProject(project);
        t->setSequence(seq);
        t->setAction(action);
        return t;
    };
    auto a = make("A", 5, 5);
    auto b = make("B", 2, 0);
    auto c = make("C", 9, 1);
    auto done = make("Done", 1, 1);
    done->setCompletedTime(platform::currentTime());
    auto parent = make("Checklist", 3, 0);
    parent->setType(1);
    auto item = make("Item", 4, 0);
    item->setType(1);
    item->setParentTask(parent);
    save();
    // Open top-level tasks are ordered by their old sequence 2, 3, 5, 9 and renumbered 1 to 4: B,
    // Checklist, A, C. B comes first and gets action 1, C loses the 1 it had, and A keeps its
    // different action 5. Done and Item keep their values, because completed tasks and subtasks
    // take no part.
    struct Expect {
        std::shared_ptr<KRCalTask> task;
        qint64 seq, action;
    } expected[] = {{b, 1, 1}, {parent, 2, 0}, {a, 3, 5}, {c, 4, 0}, {done, 1, 1}, {item, 4, 0}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.task->title().toStdString());
        EXPECT_EQ(e.task->sequence(), e.seq);
        EXPECT_EQ(e.task->action(), e.action);
    }
    // Completing the Next Action hands it on.
    b->setIsCompleted(true);
    save();
    EXPECT_EQ(b->action(), 0);
    // Checklist was second in line, so it moves up to sequence 1 and takes over the action that B
    // gives up.
    EXPECT_EQ(parent->action(), 1);
    EXPECT_EQ(parent->sequence(), 1);
    EXPECT_EQ(c->action(), 0);
    // Completed tasks must be left out of the count, since Done was seen above to hold action 1
    // while closed.
    int nextActions = 0;
    for (auto& t : project->tasks())
        nextActions += (!t->isCompleted() && t->action() == 1) ? 1 : 0;
    EXPECT_EQ(nextActions, 1);
}

TEST_F(TaskFixture, CompletionFromCompletionDateStripsTheRule)
{
    auto task = newTask(QStringLiteral("Monthly"), local(2026, 3, 15));
    task->setRecurrenceType(1);
    auto rule = newRule(2);
    rule->setValue(QVariantList{15}, QStringLiteral("daysOfTheMonth"));
    task->setRecurrenceRule(rule, true);
    // The day list is removed from the very rule object passed in, which the test still holds. A
    // caller cannot count on getting its rule back unchanged.
    EXPECT_FALSE(rule->daysOfTheMonth());
}

TEST_F(TaskFixture, AlarmRowsFollowTheDue)
{
    // Midnight today plus one calendar day keeps the alarm in the future and well inside the
    // planning window at whatever hour the test runs.
    const platform::TimeValue tomorrow = timeByAddingDays(startOfDayForTime(defaultTimeZone(), platform::currentTime()), 1);
    auto task = newTask(QStringLiteral("Alarmed"), tomorrow + 10 * 3600, true);
    auto alarm = newAlarm(900);
    task->addObject(alarm, QStringLiteral("alarms"));
    save();
    auto rows = task->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications"));
    ASSERT_EQ(rows.size(), 1u);
    // The alarm offset is in seconds before the due: 900 before 10:00 gives 09:45.
    EXPECT_EQ(rows.front()->timeToFire(), tomorrow + 10 * 3600 - 900);
    task->setEndTime(tomorrow + 14 * 3600);
    save();
    rows = task->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications"));
    // There is still one row. Saving the new due of 14:00 replaces the planned 09:45 with 13:45
    // and does not add a second row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->timeToFire(), tomorrow + 14 * 3600 - 900);

    // Fault mended: a completed task keeps no future rows and gets none back.
    task->setIsCompleted(true);
    save();
    EXPECT_EQ(task->countForKey(QStringLiteral("notifications")), 0);
    task->setEndTime(tomorrow + 16 * 3600);
    save();
    EXPECT_EQ(task->countForKey(QStringLiteral("notifications")), 0);
    // This task is completed before its first save, which covers the insert, while the steps above
    // cover later edits.
    auto late = newTask(QStringLiteral("Completed on insert"), tomorrow + 10 * 3600, true);
    late->addObject(newAlarm(600), QStringLiteral("alarms"));
    late->setCompletedTime(platform::currentTime());
    save();
    EXPECT_EQ(late->countForKey(QStringLiteral("notifications")), 0);

    // Removing an alarm deletes it and its row.
    task->setIsCompleted(false);
    save();
    // The alarm stayed on the task while it was completed, so re-opening can plan its row again
    // for the due of 16:00 tomorrow.
    EXPECT_EQ(task->countForKey(QStringLiteral("notifications")), 1);
    task->removeObject(alarm, QStringLiteral("alarms"));
    save();
    // After the save a deleted object may be flagged as deleted or already detached from its
    // context, and either one shows that it is gone.
    EXPECT_TRUE(alarm->isDeleted() || alarm->managedObjectContext() == nullptr);
    EXPECT_EQ(task->countForKey(QStringLiteral("notifications")), 0);
}

// Fault mended: editing a task planned rows for alarms in the past and months ahead. Rows are
// planned from now to 30 days ahead, on insert and on edits alike.
TEST_F(TaskFixture, AlarmRowsArePlannedOnlyWithinThirtyDays)
{
    // A fixed clock lets the edges of the window be tested to the second.
    platform::Clock::set(local(2026, 5, 10, 12));
    const platform::TimeValue now = platform::currentTime();
    // The time the alarm fires decides, not the due. With an alarm of 900 seconds, a due at now +
    // 2592000 + 900 fires exactly 30 days ahead and is still planned, and one second more falls
    // outside.
    const struct {
        const char* title;
        platform::TimeValue due;
        bool planned;
    } cases[] = {
        {"two days ago", now - 2 * 86400, false},
        {"in sixty days", now + 60 * 86400, false},
        {"tomorrow", now + 86400, true},
        {"last second of the window", now + 2592000 + 900, true},
        {"one second later", now + 2592000 + 901, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto task = newTask(QString::fromLatin1(c.title), c.due, true);
        task->addObject(newAlarm(900), QStringLiteral("alarms"));
        save();
        EXPECT_EQ(task->countForKey(QStringLiteral("notifications")), c.planned ? 1 : 0);
        // Renaming touches neither the due nor the alarm, yet the save must leave the same number
        // of rows as the insert did.
        task->setTitle(task->title() + QStringLiteral(" (renamed)"));
        save();
        EXPECT_EQ(task->countForKey(QStringLiteral("notifications")), c.planned ? 1 : 0);
    }
}

// Fault mended: a template made from a timed due keeps its time of day.
TEST_F(TaskFixture, TemplatesKeepRelativeDues)
{
    const platform::TimeValue today0 = startOfDayForTime(defaultTimeZone(), platform::currentTime());
    // Both sources were due three days ago, but applying their templates gives a due today: 09:30
    // for this one (9.5 * 3600 seconds), the end of the day for the date-only one.
    auto timed = newTask(QStringLiteral("Standup"), timeByAddingDays(today0, -3) + 9.5 * 3600, true);
    auto dateOnly = newTask(QStringLiteral("Review"), timeByAddingDays(today0, -3));
    auto child = newTask(QStringLiteral("Sub"));
    child->setParentTask(dateOnly);
    save();
    struct Case {
        std::shared_ptr<KRCalTask> source;
        platform::TimeValue expectedDue;
    } cases[] = {{timed, today0 + 9.5 * 3600}, {dateOnly, endOfDayForTime(defaultTimeZone(), today0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source->title().toStdString());
        auto tmpl = std::dynamic_pointer_cast<KRCalTaskTemplate>(c.source->insertNewTemplateObject());
        ASSERT_TRUE(tmpl);
        save();
        auto applied = insert<KRCalTask>();
        tmpl->applyTemplateToTask(applied.get());
        EXPECT_EQ(applied->dueTime(), c.expectedDue);
        EXPECT_EQ(applied->title(), c.source->title());
        // Subtasks of a template are templates too, but must not appear in the menu by themselves.
        // Only the date-only source has a child, so the loop does nothing for the other.
        for (auto& sub : tmpl->subTasks())
            EXPECT_FALSE(std::dynamic_pointer_cast<KRCalTaskTemplate>(sub)->showInMenu());
    }
    auto noDue = insert<KRCalTaskTemplate>();
    noDue->setTitle(QStringLiteral("Someday"));
    // A start without a due is not carried over: the applied task ends up with neither date.
    noDue->setStartTime(local(2026, 1, 1));
    auto applied = insert<KRCalTask>();
    noDue->applyTemplateToTask(applied.get());
    EXPECT_EQ(applied->dueTime(), platform::noDateTime);
    EXPECT_EQ(applied->startTime(), platform::noDateTime);
    EXPECT_EQ(noDue->effectiveTitle(), QStringLiteral("Someday"));
    noDue->setTitle(QString());
    EXPECT_EQ(noDue->effectiveTitle(), QStringLiteral("Unnamed Template"));
    save();
}

// Fault mended: the time of day was kept as seconds since midnight, so a due on a daylight-saving
// day came out an hour off on other days. The wall clock is kept, whatever day it is applied on.
TEST_F(TaskFixture, TemplatesKeepTheWallClockTimeAcrossDaylightSavingChanges)
{
    // On 8 March New York skips an hour, so 14:30 is only 13.5 hours after midnight and that count
    // would give 13:30 on an ordinary day. On 1 November an hour repeats, so 23:15 is 24.25 hours
    // after midnight and would spill over to 00:15 the next day.
    auto source = newTask(QStringLiteral("Call"), local(2026, 3, 8, 14, 30), true);
    auto later = newTask(QStringLiteral("Pay"), local(2026, 11, 1, 23, 15), true);
    save();
    auto fromSpring = std::dynamic_pointer_cast<KRCalTaskTemplate>(source->insertNewTemplateObject());
    auto fromAutumn = std::dynamic_pointer_cast<KRCalTaskTemplate>(later->insertNewTemplateObject());
    ASSERT_TRUE(fromSpring && fromAutumn);
    save();
    const struct {
        int y, m, d;
    } days[] = {{2026, 6, 15}, {2026, 3, 8}, {2026, 11, 1}, {2027, 1, 20}};
    for (const auto& day : days) {
        SCOPED_TRACE(QDate(day.y, day.m, day.d).toString(Qt::ISODate).toStdString());
        // The applied due falls on the current day, so the clock is moved before the templates are
        // used. The days cover summer, winter and both change days.
        platform::Clock::set(local(day.y, day.m, day.d, 9));
        for (const auto& [templ, h, mi] : {std::tuple{fromSpring, 14, 30}, std::tuple{fromAutumn, 23, 15}}) {
            auto applied = insert<KRCalTask>();
            templ->applyTemplateToTask(applied.get());
            EXPECT_EQ(applied->dueTime(), local(day.y, day.m, day.d, h, mi)) << templ->title().toStdString();
        }
    }
    save();
}

TEST_F(TaskFixture, ChecklistChildrenAndCopies)
{
    auto list = newTask(QStringLiteral("List"), local(2026, 3, 10));
    list->setType(1);
    list->setPriority(5);
    auto child = insert<KRCalTask>();
    child->setTitle(QStringLiteral("Mine"));
    // The list passes on neither its due nor its priority of 5, and the child keeps the title it
    // had.
    list->becomeTheParentOfThisNewTask(child.get());
    EXPECT_EQ(child->title(), QStringLiteral("Mine"));
    EXPECT_EQ(child->dueTime(), platform::noDateTime);
    EXPECT_EQ(child->priority(), 0);
    EXPECT_TRUE(child->isChecklistItem());
    // Being a checklist item depends on the parent here, so detaching the child ends it.
    child->setParentTask(nullptr);
    EXPECT_FALSE(child->isChecklistItem());

    // A copy reaches one level of subtasks and is open.
    auto top = newTask(QStringLiteral("Top"));
    auto mid = newTask(QStringLiteral("Mid"));
    auto leaf = newTask(QStringLiteral("Leaf"));
    mid->setParentTask(top);
    leaf->setParentTask(mid);
    top->setCompletedTime(platform::currentTime());
    top->setValue(QStringLiteral("ext-1"), QStringLiteral("externalIdentifier"));
    auto copy = insert<KRCalTask>();
    // The completion time and the external identifier are left out, so the copy starts as an open
    // task with no tie to an outside record. Mid is copied with it, Leaf is not.
    copy->copyTaskDataFromTask(*top);
    EXPECT_FALSE(copy->isCompleted());
    EXPECT_TRUE(copy->externalIdentifier().isEmpty());
    ASSERT_EQ(copy->subTasks().size(), 1u);
    EXPECT_TRUE(copy->subTasks().front()->subTasks().empty());
    save();
}
