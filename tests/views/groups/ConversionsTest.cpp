// Tasks into events and projects, events into tasks.
#include "GroupsFixture.h"

#include "model/KRCalAlarm.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "views/groups/ItemConversions.h"

using namespace groupstest;

namespace {

using Conversions = GroupsFixture;

} // namespace

// Each case gives a task's dates, the flags that say whether their time of day counts, the default
// event duration in seconds, and the expected event. A lone due time is the event's end: 17:00
// less 3600 seconds starts it at 16:00. A lone start time is its start: 9:00 plus 3600 ends it at
// 10:00. All-day events end 86399 seconds after midnight, at 23:59:59.
TEST_F(Conversions, TaskTimesBecomeEventTimes)
{
    const platform::TimeValue day = local(2026, 12, 14);
    const struct {
        const char* name;
        platform::TimeValue start, due;
        bool startTimed, dueTimed;
        qint64 duration;
        platform::TimeValue expectStart, expectEnd;
        bool allDay;
    } cases[] = {
        {"due with time", platform::noDateTime, local(2026, 12, 20, 17), false, true, 3600, local(2026, 12, 20, 16), local(2026, 12, 20, 17), false},
        {"start only", local(2026, 12, 20, 9), platform::noDateTime, true, false, 3600, local(2026, 12, 20, 9), local(2026, 12, 20, 10), false},
        {"due without time", platform::noDateTime, local(2026, 12, 20), false, false, 3600, local(2026, 12, 20), local(2026, 12, 20) + 86399, true},
        {"no dates, timed", platform::noDateTime, platform::noDateTime, false, true, 3600, local(2026, 12, 14, 15), local(2026, 12, 14, 16), false},
        {"no dates, a day long", platform::noDateTime, platform::noDateTime, false, true, 86400, day, day + 86399, true},
        {"no dates, untimed", platform::noDateTime, platform::noDateTime, false, false, 3600, day, day + 86399, true},
    };
    // Matters for the tasks without dates: they fall on this day, and the timed one starts at the
    // next full hour, so 14:20 gives 15:00.
    platform::Clock::set(local(2026, 12, 14, 14, 20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting(KRDefaultKeys::KRDefaultNewEventDuration, c.duration);
        auto t = task(QString::fromLatin1(c.name));
        // Set even when the date is missing, because the flag alone can decide: "no dates, timed"
        // and "no dates, untimed" differ in nothing but dueTimed, and one gives a timed event, the
        // other an all-day one.
        t->setDueDateIncludesTime(c.dueTimed);
        t->setStartDateIncludesTime(c.startTimed);
        if (!platform::isNoDate(c.start))
            t->setStartTime(c.start);
        if (!platform::isNoDate(c.due))
            t->setDueTime(c.due);
        save();
        auto e = ItemConversions::eventFromTask(*t);
        ASSERT_NE(e, nullptr);
        save();
        EXPECT_EQ(e->calendar(), calendar);
        EXPECT_EQ(e->isAllDay(), c.allDay);
        EXPECT_DOUBLE_EQ(e->startTime(), c.expectStart);
        EXPECT_DOUBLE_EQ(e->endTime(), c.expectEnd);
        EXPECT_EQ(e->title(), t->title());
    }
}

// Gives one task every part the conversion has to carry over, then checks both sides: the event
// must have received the parts and the task must still have them.
TEST_F(Conversions, TaskPartsAreCopiedChecklistsBecomeNotes)
{
    auto list = task(QStringLiteral("Packing"), local(2026, 12, 20, 17));
    list->setType(1);
    list->setNotes(QStringLiteral("For the trip"));
    auto done = task(QStringLiteral("Socks"));
    done->setIsCompleted(true);
    auto open = task(QStringLiteral("Passport"));
    list->addSubTasksObject(done);
    list->addSubTasksObject(open);
    for (int i = 0; i < 2; ++i) {
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        // The two alarms get different triggers, -600 and -1200.
        alarm->setRelativeTrigger(-600 * (i + 1));
        list->addObject(alarm, QStringLiteral("alarms"));
    }
    auto place = store->insertNewObjectOfType<KRLocation>();
    place->setTitle(QStringLiteral("Station"));
    list->addObject(place, QStringLiteral("locations"));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setDailyRecurrenceWithInterval(2, std::nullopt);
    list->setRecurrenceRule(rule, true);
    save();

    auto e = ItemConversions::eventFromTask(*list);
    save();
    const QString notes = e->notes();
    // The task's own notes come first, then the heading. The entries are looked up one by one
    // below, so the test does not depend on the order of the subtasks.
    EXPECT_TRUE(notes.startsWith(QStringLiteral("For the trip\nChecklist\n"))) << notes.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("- [X] Socks\n")));
    EXPECT_TRUE(notes.contains(QStringLiteral("- [ ] Passport\n")));
    EXPECT_EQ(e->alarms().size(), 2u);
    EXPECT_EQ(e->locations().size(), 1u);
    // The place and the rule must be new objects. If they were shared, a change made through the
    // event would also reach the task.
    EXPECT_NE(e->locations()[0], place);
    ASSERT_NE(e->recurrenceRule(), nullptr);
    EXPECT_NE(e->recurrenceRule(), rule);
    // The task keeps its own.
    EXPECT_EQ(list->alarms().size(), 2u);
    EXPECT_EQ(list->subTasks().size(), 2u);
}

// Covers an all-day event, whose task must have no times of day, and a timed repeating one, whose
// start and end become the task's start and due times.
TEST_F(Conversions, EventsBecomeTasks)
{
    setSetting(QStringLiteral("KRTaskDefaultImportance"), 5);
    auto allDay = event(QStringLiteral("Holiday"), local(2026, 12, 24), local(2026, 12, 24, 23, 59), true);
    auto weekly = event(QStringLiteral("Standup"), local(2026, 12, 15, 9), local(2026, 12, 15, 9, 15));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    // A daily rule with an interval of 7 repeats every week.
    rule->setDailyRecurrenceWithInterval(7, std::nullopt);
    weekly->setRecurrenceRule(rule, true);
    save();

    auto t1 = ItemConversions::taskFromEvent(*allDay);
    save();
    EXPECT_EQ(t1->title(), QStringLiteral("Holiday"));
    EXPECT_FALSE(t1->dueDateIncludesTime());
    EXPECT_FALSE(t1->startDateIncludesTime());
    EXPECT_EQ(t1->priority(), 5);

    auto t2 = ItemConversions::taskFromEvent(*weekly);
    save();
    EXPECT_TRUE(t2->dueDateIncludesTime());
    EXPECT_DOUBLE_EQ(t2->startTime(), local(2026, 12, 15, 9));
    EXPECT_DOUBLE_EQ(t2->dueTime(), local(2026, 12, 15, 9, 15));
    EXPECT_EQ(t2->recurrenceType(), 0u);
    // The task repeats through a rule of its own, not through the event's object.
    ASSERT_NE(t2->recurrenceRule(), nullptr);
    EXPECT_NE(t2->recurrenceRule(), rule);
}

// The parent turns into the project and its subtasks into the project's tasks. They are given type
// 1 beforehand so that the change to type 0 can be seen.
TEST_F(Conversions, TaskWithSubtasksBecomesProject)
{
    auto parent = task(QStringLiteral("Move house"));
    parent->setIcon(QStringLiteral("box"));
    for (const char* title : {"Boxes", "Van", "Keys"}) {
        auto sub = task(QString::fromLatin1(title));
        sub->setType(1);
        parent->addSubTasksObject(sub);
    }
    save();
    auto made = ItemConversions::convertTaskToProject(*parent);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->title(), QStringLiteral("Move house"));
    EXPECT_EQ(made->icon(), QStringLiteral("box"));
    for (const auto& t : all<KRCalTask>(QStringLiteral("KRCalTask")))
        EXPECT_FALSE(t->entityName() == QLatin1String("KRCalTask") && t->title() == QLatin1String("Move house"));
    const auto tasks = made->tasks();
    ASSERT_EQ(tasks.size(), 3u);
    for (const auto& t : tasks) {
        EXPECT_EQ(t->parentTask(), nullptr);
        EXPECT_EQ(t->type(), 0);
    }
}
