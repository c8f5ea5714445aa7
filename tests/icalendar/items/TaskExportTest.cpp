// Task export: one VTODO per task, subtasks after their parent, and the import reading it back.
#include "ItemsFixture.h"

#include "icalitems/ICSTaskExport.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRTag.h"

#include <QTemporaryFile>

namespace {

// Takes the hour and minute as UTC, so the display zone the test program sets does not shift them:
// exportUtc(2026, 3, 2, 19) is 19:00Z.
platform::TimeValue exportUtc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return platform::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()));
}

// Gives the value of the first X property with this name. A missing property and one with an empty
// value both come back as an empty string, so the isEmpty() checks below accept either.
QString xValue(const ICToDo& t, const QString& name)
{
    for (const auto& x : t.xProperties)
        if (x->name == name)
            return x->value;
    return {};
}

} // namespace

class TaskExport : public ItemsFixture {
protected:
    // Inserts a task with only a title and a calendar. Due date, parent and rule are left to each
    // test, and nothing is saved here.
    std::shared_ptr<KRCalTask> task(const QString& title)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(store->defaultTaskCalendar());
        return t;
    }
};

// Builds a chain of three tasks, exports it from its top, checks the calendar in memory, then
// writes it to a file and imports that.
TEST_F(TaskExport, SubtasksFollowTheirParentWithItsUID)
{
    auto parent = task(QStringLiteral("Move house"));
    auto child = task(QStringLiteral("Pack"));
    auto grandchild = task(QStringLiteral("Buy boxes"));
    // The links are set on the children, yet only the parent is handed to the export below. The
    // other two VTODOs appear because the export walks down from it.
    child->setParentTask(parent);
    grandchild->setParentTask(child);
    child->setSequence(2);
    parent->setObjects({KRTag::tagNamed(QStringLiteral("Home"), true, store), KRTag::tagNamed(QStringLiteral("Big"), true, store)},
                       QStringLiteral("tags"));
    // Puts the parent in a project on purpose: without this, the later check for an empty project
    // property would also pass for a task that has no project.
    parent->setProject(KRProject::InboxUsingCalendarStore(store));
    auto loc = store->insertNewObjectOfType<KRLocation>();
    loc->setTitle(QStringLiteral("New flat"));
    // The line break has to be escaped in the iCalendar text and restored on reading, which the
    // last checks of this test compare.
    loc->setLocationDescription(QStringLiteral("Floor 2\nLeft door"));
    loc->setLocationNotificationRadius(150);
    parent->addObject(loc, QStringLiteral("locations"));
    parent->setDueDateIncludesTime(true);
    parent->setDueTime(exportUtc(2026, 3, 2, 19));

    auto cal = ICCalendar::create();
    KRCalTaskICS::addTaskToICCalendar(*parent, *cal);
    // Stops the test on a wrong count, since the lines below index the first three entries.
    ASSERT_EQ(cal->toDos.size(), 3u);
    EXPECT_EQ(cal->toDos[0]->summary->value, QStringLiteral("Move house"));
    EXPECT_EQ(cal->toDos[1]->summary->value, QStringLiteral("Pack"));
    EXPECT_EQ(cal->toDos[2]->summary->value, QStringLiteral("Buy boxes"));
    EXPECT_TRUE(xValue(*cal->toDos[0], QStringLiteral("X-KR-TASK-55-PARENT_TASK")).isEmpty());
    // The link is the parent's UID as text. The test sets no UID itself, so it compares with the
    // one written in the same calendar.
    EXPECT_EQ(xValue(*cal->toDos[1], QStringLiteral("X-KR-TASK-55-PARENT_TASK")), cal->toDos[0]->uniqueIdentifier->uid);
    EXPECT_EQ(xValue(*cal->toDos[1], QStringLiteral("X-KR-TASK-75-SEQUENCE")), QStringLiteral("2"));
    EXPECT_EQ(xValue(*cal->toDos[2], QStringLiteral("X-KR-TASK-55-PARENT_TASK")), cal->toDos[1]->uniqueIdentifier->uid);
    // Inbox is not written; both tags share one property.
    EXPECT_TRUE(xValue(*cal->toDos[0], QStringLiteral("X-KR-TASK-30-PROJECT")).isEmpty());
    // The order of the tags within the property is not part of the check: "Home,Big" and
    // "Big,Home" both pass once sorted.
    QStringList tags = xValue(*cal->toDos[0], QStringLiteral("X-KR-TASK-45-TAGS")).split(u',');
    tags.sort();
    EXPECT_EQ(tags, (QStringList{QStringLiteral("Big"), QStringLiteral("Home")}));
    // This task has no recurrence rule, so its due time is written as a UTC instant; the repeating
    // task in the next test keeps its zone instead.
    EXPECT_TRUE(cal->toDos[0]->dateDue->isUTC());

    // Read back through the import: the parent links, the tags split, the location's two lines.
    cal->setMethod(ICAL_METHOD_REQUEST);
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write(cal->iCalStringAsChar());
    // Closing flushes the text so that the import, which opens the file by name, sees all of it.
    // The file stays on disk until f goes out of scope.
    f.close();
    const ImportResult r = import(f.fileName());
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.items.size(), 3u);
    // The index says which task is which, so the import must return the items in file order,
    // parent first.
    auto p2 = std::dynamic_pointer_cast<KRCalTask>(r.items[0]);
    auto c2 = std::dynamic_pointer_cast<KRCalTask>(r.items[1]);
    auto g2 = std::dynamic_pointer_cast<KRCalTask>(r.items[2]);
    // Compares pointers, not content: the UID read from the property must lead to the same object
    // the import returned.
    EXPECT_EQ(c2->parentTask(), p2);
    EXPECT_EQ(g2->parentTask(), c2);
    EXPECT_EQ(c2->sequence(), 2);
    EXPECT_EQ(p2->dueTime(), parent->dueTime());
    EXPECT_EQ(p2->tags().size(), 2u);
    const auto locs = p2->objectsForKey<KRLocation>(QStringLiteral("locations"));
    ASSERT_EQ(locs.size(), 1u);
    EXPECT_EQ(locs[0]->locationDescription(), QStringLiteral("Floor 2\nLeft door"));
    EXPECT_DOUBLE_EQ(locs[0]->locationNotificationRadius(), 150);
}

// Goes through taskEmailData and checks its bytes twice: parsed by libical for structure, and as
// raw text for the exact zone parameters and trigger.
TEST_F(TaskExport, RepeatingTasksStartAtTheirDueDateInTheirZone)
{
    auto t = task(QStringLiteral("Water plants"));
    t->setDueDateIncludesTime(true);
    // 17:00Z is 18:00 in Berlin on 2 March, when the zone is one hour ahead of UTC, hence
    // 20260302T180000 in the text below.
    t->setDueTime(exportUtc(2026, 3, 2, 17));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setWeeklyRecurrenceWithInterval(1, {2}, std::nullopt);
    // This zone decides the TZID of the written times and is also written in an X property of its
    // own.
    rule->setCreationTimeZone(QStringLiteral("Europe/Berlin"));
    t->setRecurrenceRule(rule, false);
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    // A positive number of seconds means before the due time: 900 / 60 = 15, written as -PT15M.
    alarm->setRelativeTrigger(900);
    t->addObject(alarm, QStringLiteral("alarms"));

    const QString text = QString::fromUtf8(KRCalTaskICS::taskEmailData(*t));
    // ComponentPtr owns the parsed tree. Components fetched from it below are borrowed and must
    // not be freed separately.
    ical::ComponentPtr root(icalparser_parse_string(text.toUtf8().constData()));
    ASSERT_TRUE(root);
    // libical keeps going after a bad line and records an error property in the tree, so a root
    // that is not null does not yet prove the text good.
    EXPECT_EQ(icalcomponent_count_errors(root.get()), 0);
    EXPECT_EQ(icalcomponent_get_method(root.get()), ICAL_METHOD_REQUEST);
    // DUE and DTSTART both name Europe/Berlin, but the zone must be defined once.
    EXPECT_EQ(icalcomponent_count_components(root.get(), ICAL_VTIMEZONE_COMPONENT), 1);
    icalcomponent* todo = icalcomponent_get_first_component(root.get(), ICAL_VTODO_COMPONENT);
    ASSERT_TRUE(todo);
    EXPECT_TRUE(text.contains(QStringLiteral("DUE;TZID=Europe/Berlin:20260302T180000"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("DTSTART;TZID=Europe/Berlin:20260302T180000")));
    EXPECT_TRUE(text.contains(QStringLiteral("FREQ=WEEKLY")));
    EXPECT_TRUE(text.contains(QStringLiteral("X-KR-TASK-35-RRULE_CREATION_TZ:Europe/Berlin")));
    // Checks that the property is present, not what value it has.
    EXPECT_TRUE(text.contains(QStringLiteral("X-KR-TASK-65-RECURRENCE-TYPE:")));
    // A task's alarms count from its due date.
    EXPECT_TRUE(text.contains(QStringLiteral("TRIGGER;RELATED=END:-PT15M"))) << text.toStdString();
}

// Follows a UID from an imported file through saving and export, then checks that copying the
// task's data leaves the UID behind.
TEST_F(TaskExport, ImportedTasksKeepTheirUIDsAndCopiesGetNewOnes)
{
    const ImportResult r = import(importFixture(QStringLiteral("tasks.ics")));
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.items.size(), 2u);
    auto parent = std::dynamic_pointer_cast<KRCalTask>(r.items[0]);
    ASSERT_TRUE(parent);
    ASSERT_FALSE(store->saveChanges().isError());

    auto cal = ICCalendar::create();
    KRCalTaskICS::addTaskToICCalendar(*parent, *cal);
    ASSERT_EQ(cal->toDos.size(), 2u);
    // The expected UIDs are those in tasks.ics; the export must reuse them instead of making new
    // ones.
    EXPECT_EQ(cal->toDos[0]->uniqueIdentifier->uid, QStringLiteral("todo-parent@example.com"));
    EXPECT_EQ(cal->toDos[1]->uniqueIdentifier->uid, QStringLiteral("todo-child@example.com"));
    EXPECT_EQ(xValue(*cal->toDos[1], QStringLiteral("X-KR-TASK-55-PARENT_TASK")), QStringLiteral("todo-parent@example.com"));

    // A copy is another item: it must not claim the original's UID.
    auto copy = task(QStringLiteral("Copy"));
    // Copying must leave the copy's UID empty, so that the export below has none of the original's
    // to write.
    copy->copyTaskDataFromTask(*parent, false);
    EXPECT_TRUE(copy->icalUID().isEmpty());
    auto copied = ICCalendar::create();
    KRCalTaskICS::addTaskToICCalendar(*copy, *copied);
    ASSERT_FALSE(copied->toDos.empty());
    EXPECT_NE(copied->toDos[0]->uniqueIdentifier->uid, QStringLiteral("todo-parent@example.com"));
}
