// Task codes, letter-number priorities, dates and creation defaults on a real store file.
#include "TaskFixture.h"

#include "model/KRCalFCPriority.h"
#include "model/KRContext.h"
#include "model/KRTag.h"

#include "common/date/NSDateExtensions.h"

TEST_F(TaskFixture, CodesFromOutsideGetSafeNames)
{
    // Each lookup has its own answer for codes it does not know: priority falls back to "None",
    // action and icon to an empty string. A code can be known to one and not another, as 15 is
    // "Low" but no action. 1LL << 40 would become 0 if cut to 32 bits and show the action "None",
    // so the empty string proves that the full width is compared.
    struct Case {
        qint64 code;
        const char* priority;
        const char* action;
        const char* icon;
    } cases[] = {{0, "None", "None", ""},        {1, "Top", "Next Action", "NextAction"}, {3, "None", "Planning", "Planning"},
                 {9, "None", "Canceled", "Cancelled"}, {10, "Normal", "Reference", "Reference"}, {15, "Low", "", ""},
                 {-1, "None", "", ""},           {42, "None", "", ""},         {1LL << 40, "None", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(KRTaskPriorityDisplayName(c.code), QString::fromUtf8(c.priority));
        EXPECT_EQ(KRTaskActionDisplayName(c.code), QString::fromUtf8(c.action));
        EXPECT_EQ(KRCalTask::iconNameForAction(c.code), QString::fromUtf8(c.icon));
    }
    // Set after the loop, because the table expects "Normal" for code 10 and this mode renames it
    // to "Medium".
    krmodel::setSettingValue(QStringLiteral("KRTaskMode2"), 1);
    EXPECT_EQ(KRTaskPriorityDisplayName(10), QStringLiteral("Medium"));

    auto task = newTask(QStringLiteral("Codes"));
    // Codes outside the accepted range read back as 0, while 2 is kept.
    for (qint64 code : {7LL, -1LL, 2LL}) {
        task->setSensitivityCode(code);
        EXPECT_EQ(task->sensitivity(), code == 2 ? 2 : 0);
    }
}

TEST(TaskFCPriority, ParsesAndWritesBack)
{
    // The first letter and the first run of digits count, in either order: "7A" gives A and 7,
    // "A12x" gives 12 and "AB1" gives A and 1. A missing number is -1. Digits without a letter are
    // dropped, so "12" is written back as an empty string.
    struct Case {
        const char* text;
        const char* letter;
        qint64 number;
        const char* written;
    } cases[] = {{"A2", "A", 2, "A2"}, {"B", "B", -1, "B"}, {"", "", -1, ""}, {"12", "", -1, ""},
                 {"A12x", "A", 12, "A12"}, {"7A", "A", 7, "A7"}, {"AB1", "A", 1, "A1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const KRCalFCPriority p(QString::fromUtf8(c.text));
        EXPECT_EQ(p.letter(), QString::fromUtf8(c.letter));
        EXPECT_EQ(p.numericComponent(), c.number);
        EXPECT_EQ(p.priorityString(), QString::fromUtf8(c.written));
        // Storing and loading must keep the letter and the number, including the -1 that stands
        // for no number.
        auto back = KRCalFCPriorityTransformer::reverseTransformedValue(KRCalFCPriorityTransformer::transformedValue(p));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->letter(), p.letter());
        EXPECT_EQ(back->numericComponent(), p.numericComponent());
    }
    KRCalFCPriority bare;
    // A number set on its own is not written either, since the text needs a letter.
    bare.setNumericComponent(3);
    EXPECT_EQ(bare.priorityString(), QString());
    // Bytes that cannot be read still give an object, with no letter and the number 0, not -1. A
    // value of the wrong type, such as the string in the last check, gives null.
    auto junk = KRCalFCPriorityTransformer::reverseTransformedValue(QByteArray("\xff\xfe"));
    ASSERT_TRUE(junk);
    EXPECT_FALSE(junk->abcComponent().has_value());
    EXPECT_EQ(junk->numericComponent(), 0);
    EXPECT_FALSE(KRCalFCPriorityTransformer::reverseTransformedValue(QStringLiteral("A1")));
}

TEST_F(TaskFixture, DateOnlyAndTimedDatesAreStoredAndReadBack)
{
    auto task = newTask(QStringLiteral("Dates"));
    // While the due is date-only, the 14:30 is dropped and the last second of the day is kept.
    task->setEndTime(local(2026, 3, 12, 14, 30));
    EXPECT_EQ(task->dueTime(), local(2026, 3, 12, 23, 59, 59));
    // The stored value is a floating one, not tied to a zone. This is what lets a date-only due
    // keep its day when the zone changes.
    EXPECT_EQ(task->dateForKey(QStringLiteral("endDateInternal")), floating(2026, 3, 12, 23, 59, 59));
    // Turning the time on keeps the stored value until a new due is set.
    task->setDueDateIncludesTime(true);
    EXPECT_EQ(task->dueTime(), local(2026, 3, 12, 23, 59, 59));
    task->setStartDateIncludesTime(true);
    task->setStartTime(local(2026, 3, 10, 9, 15));
    save();
    auto copy = rereadTask(*task);
    EXPECT_EQ(copy->startTime(), local(2026, 3, 10, 9, 15));
    EXPECT_TRUE(copy->startDateIncludesTime());

    // Clearing a date also resets its time flag: the task is all-day again without a due, and the
    // start loses its time setting in the same way.
    task->setEndTime(platform::noDateTime);
    EXPECT_TRUE(task->isAllDay());
    task->setStartTime(platform::noDateTime);
    EXPECT_FALSE(task->startDateIncludesTime());
    EXPECT_EQ(task->dueTime(), platform::noDateTime);
}

TEST_F(TaskFixture, DateOnlyDueKeepsItsDayWhenTheZoneChanges)
{
    auto task = newTask(QStringLiteral("Zone"), local(2026, 3, 12));
    auto timed = newTask(QStringLiteral("Timed"), local(2026, 3, 12, 10), true);
    save();
    // Read before the zone changes, since a timed due must stay the same moment whatever its
    // wall-clock time becomes.
    const platform::TimeValue instant = timed->dueTime();
    useZone(QStringLiteral("Europe/Berlin"));
    // The store is reopened after the zone change, so both tasks are read afresh under the new
    // zone and not taken from objects already in memory.
    reopenStore();
    auto reread = refetch<KRCalTask>(*task, m_store.get());
    auto rereadTimed = refetch<KRCalTask>(*timed, m_store.get());
    EXPECT_EQ(reread->dueTime(), local(2026, 3, 12, 23, 59, 59));
    EXPECT_EQ(rereadTimed->dueTime(), instant);
}

// Fault mended: without a start there is nothing to measure from, so the due stays.
TEST_F(TaskFixture, SetDurationWithoutStartKeepsTheDue)
{
    auto task = newTask(QStringLiteral("Duration"), local(2026, 5, 8, 17), true);
    task->setDuration(3600);
    EXPECT_EQ(task->dueTime(), local(2026, 5, 8, 17));
    task->setStartDateIncludesTime(true);
    task->setStartTime(local(2026, 5, 8, 9));
    // The due is counted from the start: 09:00 plus 7200 seconds is 11:00, which replaces the old
    // 17:00.
    task->setDuration(7200);
    EXPECT_EQ(task->dueTime(), local(2026, 5, 8, 11));
}

TEST_F(TaskFixture, MovingDatesFollowsTheTable)
{
    // A start later than the due pulls the due along, here from 8 to 10 May. If either date is
    // missing, the other is set as given and nothing is made up for the gap.
    struct Case {
        platform::TimeValue start, due, expectStart, expectDue;
    } cases[] = {
        {local(2026, 5, 10), local(2026, 5, 8), local(2026, 5, 10), local(2026, 5, 10, 23, 59, 59)},
        {platform::noDateTime, local(2026, 5, 8), platform::noDateTime, local(2026, 5, 8, 23, 59, 59)},
        {local(2026, 5, 1), platform::noDateTime, local(2026, 5, 1), platform::noDateTime},
    };
    for (const Case& c : cases) {
        auto task = newTask(QStringLiteral("Move"));
        KRCalTask::UpdateTask(task.get(), c.start, c.due);
        EXPECT_EQ(task->startTime(), c.expectStart);
        EXPECT_EQ(task->dueTime(), c.expectDue);
    }
    // Start moved three days on: the due follows by three calendar days.
    auto task = newTask(QStringLiteral("Span"), local(2026, 6, 9));
    task->setStartTime(local(2026, 6, 2));
    // The old start of 2 June gives the shift: three days to 5 June, which takes the due from 9 to
    // 12 June.
    KRCalTask::ChangeStartDatesWithDate(local(2026, 6, 5), {task});
    EXPECT_EQ(task->startTime(), local(2026, 6, 5));
    EXPECT_EQ(task->dueTime(), local(2026, 6, 12, 23, 59, 59));
    // A due moved before the start keeps the distance of three days.
    auto early = newTask(QStringLiteral("Early"), local(2026, 6, 9));
    early->setStartTime(local(2026, 6, 6));
    // The new due of 1 June lies before the start of 6 June, so the start moves as well. The old
    // distance from 6 to 9 June is three days, which gives 29 May.
    KRCalTask::ChangeDueDatesWithDate(local(2026, 6, 1), {early});
    EXPECT_EQ(early->startTime(), local(2026, 5, 29));
    EXPECT_EQ(early->dueTime(), local(2026, 6, 1, 23, 59, 59));
}

TEST_F(TaskFixture, DefaultDateRules)
{
    const platform::TimeValue wednesday = local(2026, 3, 11, 15, 20);
    const platform::TimeValue friday = local(2026, 3, 13, 15, 20);
    const platform::TimeValue sunday = local(2026, 3, 15, 15, 20);
    // Most rules keep the time of day. Rule 3 gives the next Friday, and from a Friday the one a
    // week later, never the same day. Rule 6 adds a month and stops at its last day, so 31 January
    // becomes 28 February. Rule 7 gives the last day of the month at midnight, 29 February in
    // 2024. Rule 0 and the unknown 99 give no date.
    struct Case {
        int rule;
        platform::TimeValue base, expected;
    } cases[] = {
        {1, wednesday, wednesday},
        {2, wednesday, local(2026, 3, 12, 15, 20)},
        {5, wednesday, local(2026, 3, 18, 15, 20)},
        {12, wednesday, local(2026, 3, 17, 15, 20)},
        {3, wednesday, friday},
        {3, friday, local(2026, 3, 20, 15, 20)},
        {4, sunday, local(2026, 3, 16, 15, 20)},
        {6, local(2026, 1, 31, 10), local(2026, 2, 28, 10)},
        {7, local(2024, 2, 15, 10), local(2024, 2, 29)},
        {0, wednesday, platform::noDateTime},
        {99, wednesday, platform::noDateTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(KRCalTask::DefaultTimeHandler(c.rule, c.base), c.expected);
    }
}

TEST_F(TaskFixture, NewTaskTakesDefaultsAndLandsInTheInbox)
{
    krmodel::setSettingValue(QStringLiteral("KRTaskDefaultImportance"), 5);
    // This address matches no project. The new task must fall back to the Inbox, and the useless
    // setting is removed, as checked further down.
    krmodel::setSettingValue(QStringLiteral("KRDefaultProjectTasks"), QStringLiteral("x-coredata://nowhere/KRProject/p999"));
    auto tag = insert<KRTag>();
    tag->setValue(QStringLiteral("Work"), QStringLiteral("title"));
    save();
    // The tag was saved first, so its address names a stored row. The junk entry is skipped
    // without spoiling the valid one.
    krmodel::setSettingValue(QStringLiteral("KRDefaultTagsTasks"), QVariantList{tag->uriRepresentation().toString(), QStringLiteral("junk")});
    auto task = KRCalTask::taskWithDefaults();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->priority(), 5);
    EXPECT_TRUE(task->isAllDay());
    EXPECT_EQ(task->sequence(), 32267);
    const platform::TimeValue now = platform::currentTime();
    EXPECT_EQ(task->dueTime(), endOfDayForTime(defaultTimeZone(), now));
    EXPECT_EQ(task->startTime(), startOfDayForTime(defaultTimeZone(), now));
    ASSERT_TRUE(task->project());
    EXPECT_TRUE(task->project()->isInbox());
    EXPECT_FALSE(krmodel::settingValue(QStringLiteral("KRDefaultProjectTasks")).isValid());
    ASSERT_EQ(task->tags().size(), 1u);
    ASSERT_TRUE(task->fcPriority());
    // The letter priority exists from the start but is blank, so it can be read without a null
    // check on a new task.
    EXPECT_EQ(task->fcPriority()->priorityString(), QString());

    // The empty title and the missing project are filled in by the time the task is saved and read
    // back.
    task->setTitle(QString());
    task->setProject(nullptr);
    save();
    auto copy = rereadTask(*task);
    EXPECT_EQ(copy->title(), QStringLiteral("New Task"));
    ASSERT_TRUE(copy->project());
    EXPECT_TRUE(copy->project()->isInbox());
}

TEST_F(TaskFixture, ParseResultFillsTheTask)
{
    auto ctx = insert<KRContext>();
    ctx->setValue(QStringLiteral("Phone"), QStringLiteral("title"));
    for (const char* t : {"Work", "Home", "Other"}) {
        auto tag = insert<KRTag>();
        tag->setValue(QString::fromLatin1(t), QStringLiteral("title"));
    }
    save();
    // The title comes from the description, not from the raw text. The lunch entry puts 12:00 on
    // the start date and turns its time on. The frequency -57 becomes a weekly rule for Monday to
    // Friday.
    const QVariantMap result{{QStringLiteral("description"), QStringLiteral("Call Bob")},
                             {QStringLiteral("lunch"), true},
                             {QStringLiteral("startDate"), local(2026, 4, 2)},
                             {QStringLiteral("repeatFrequency"), -57},
                             {QStringLiteral("context"), QStringLiteral("phone")},
                             {QStringLiteral("tags"), QStringLiteral(" work ,HOME, nothing")}};
    auto task = KRCalTask::taskFromParseResult(result, QStringLiteral("call bob at lunch"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->title(), QStringLiteral("Call Bob"));
    EXPECT_EQ(task->startTime(), local(2026, 4, 2, 12));
    EXPECT_TRUE(task->startDateIncludesTime());
    ASSERT_TRUE(task->recurrenceRule());
    EXPECT_EQ(task->recurrenceRule()->recurrenceType(), 1);
    EXPECT_EQ(task->recurrenceRule()->daysOfTheWeek(), KRRuleList(QList<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(task->recurrenceType(), 0u);
    // Names are matched without regard to case, so "phone" finds "Phone".
    ASSERT_TRUE(task->context());
    // Tag names are split at commas and trimmed. "nothing" matches no tag and adds none, which
    // leaves Work and Home.
    EXPECT_EQ(task->tags().size(), 2u);
}

TEST_F(TaskFixture, DeletedTaskReportsNoCachedRelations)
{
    auto task = newTask(QStringLiteral("Gone"));
    task->setNotes(QStringLiteral("text"));
    task->addObject(newAlarm(600), QStringLiteral("alarms"));
    save();
    // Both answers are true before the deletion, so the checks after it show that they really
    // change. No save is needed in between.
    EXPECT_TRUE(task->hasNotes());
    EXPECT_TRUE(task->hasAlarm());
    m_store->deleteObject(task);
    EXPECT_FALSE(task->hasNotes());
    EXPECT_FALSE(task->hasAlarm());
    EXPECT_FALSE(task->hasRecurrence());
    EXPECT_FALSE(task->hasChildren());
}

TEST_F(TaskFixture, ColourFallsBackThroughTagProjectAndCalendar)
{
    auto task = newTask(QStringLiteral("Colour"));
    auto tag = insert<KRTag>();
    // An alpha of 0.01 is as good as transparent, so the tag is passed over and the project's blue
    // is used.
    tag->setColor(QColor::fromRgbF(1, 0, 0, 0.01f));
    task->setObjects({tag}, QStringLiteral("tags"));
    auto project = newProject(QStringLiteral("Blue"));
    project->setItemColor(QColor(0, 0, 255));
    task->setProject(project);
    EXPECT_EQ(task->color(), QColor(0, 0, 255));
    task->setProject(nullptr);
    // With project and calendar both gone and the tag still passed over, black is the last resort.
    task->setCalendar(nullptr);
    EXPECT_EQ(task->color(), QColor(Qt::black));
}
