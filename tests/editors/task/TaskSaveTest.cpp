// The task save: only changed fields, the skip rule, new tasks, the date check, calendars and
// the reminder mark, the pattern follow-up and a failed store save.
#include "TaskEditorFixture.h"

#include "common/date/NSDateExtensions.h"
#include "model/KRCalRecurrenceRule.h"
#include "platform/notifications/NotificationCenter.h"

#include <QCoreApplication>

using namespace tasktest;

namespace {

// Checks what saving a task editor writes to the store and when it refuses. A test makes a task,
// saves the store, opens an editor on the task, changes named properties and calls
// saveEditorChanges, then reads the result through reload. A result of true means the editor may
// close, even if nothing was written; false keeps it open. The fixture also counts store change
// notifications, which is how a test tells a save that wrote something from one that did not.
class TaskSave : public TaskEditorFixture {
protected:
    void SetUp() override
    {
        TaskEditorFixture::SetUp();
        auto& center = platform::NotificationCenter::defaultCenter();
        m_token = platform::ObserverToken(center, center.addObserver(KRCalendarStoreChangedNotification, nullptr,
                                                                     [this](const platform::Notification&) { ++storeChanges; }));
    }
    // Returns how many store changes act causes. Pending events are processed first, so
    // notifications from earlier saves are delivered before the counter is reset; they are
    // processed again afterwards to catch those that act left in the queue. Without the first
    // pass, a store save made while preparing the test could be counted as the editor's.
    int changesDuring(const std::function<void()>& act)
    {
        QCoreApplication::processEvents();
        storeChanges = 0;
        act();
        QCoreApplication::processEvents();
        return storeChanges;
    }

    int storeChanges = 0;

private:
    // Holds the registration whose callback captures this and raises storeChanges, so it must not
    // outlive the fixture.
    platform::ObserverToken m_token;
};

} // namespace

TEST_F(TaskSave, AnUntouchedTaskWritesNothingAndACompletionAloneSaves)
{
    auto t = task(QStringLiteral("Water plants"), day);
    save();
    {
        auto editor = open(t);
        // With no edits the save succeeds and the store stays silent: no change notification at
        // all.
        EXPECT_EQ(changesDuring([&] { EXPECT_TRUE(editor->saveEditorChanges()); }), 0);
        EXPECT_FALSE(editor->saveEditorChanges()) << "an editor saves once";
    }
    // A fresh editor is needed because the first one has used up its single save.
    auto editor = open(t);
    // Setting the completed date is enough to complete the task; no separate flag is set, and
    // isCompleted follows after the reload.
    editor->setProperty("completedDate", day + 60);
    EXPECT_EQ(changesDuring([&] { EXPECT_TRUE(editor->saveEditorChanges()); }), 1);
    EXPECT_EQ(reload(t)->completedTime(), day + 60);
    EXPECT_TRUE(reload(t)->isCompleted());
}

TEST_F(TaskSave, OnlyTheChangedValueIsWritten)
{
    struct Case {
        const char* key;
        QVariant value;
        // Tells from the reloaded task whether the value arrived, as each key has its own getter.
        std::function<bool(const KRCalTask&)> written;
    };
    const Case cases[] = {
        {"itemTitle", QStringLiteral("Renamed"), [](const KRCalTask& t) { return t.title() == QStringLiteral("Renamed"); }},
        {"flagged", true, [](const KRCalTask& t) { return t.flagged(); }},
        {"taskPriority", qint64(5), [](const KRCalTask& t) { return t.priority() == 5; }},
        {"taskAction", qint64(4), [](const KRCalTask& t) { return t.action() == 4; }},
        {"percentComplete", qint64(30), [](const KRCalTask& t) { return t.percentComplete() == 30; }},
        {"icon", QStringLiteral("\U0001F4DE"), [](const KRCalTask& t) { return t.icon() == QStringLiteral("\U0001F4DE"); }},
        {"sensitivity", uint(2), [](const KRCalTask& t) { return t.sensitivity() == 2; }},
    };
    for (const Case& c : cases) {
        // Every case gets its own task, so a value written in one round cannot hide a failure in
        // the next.
        auto t = task(QStringLiteral("Original"), day);
        save();
        auto editor = open(t);
        editor->setProperty(c.key, c.value);
        ASSERT_TRUE(editor->saveEditorChanges()) << c.key;
        auto saved = reload(t);
        EXPECT_TRUE(c.written(*saved)) << c.key;
        // Everything else as it was.
        auto check = open(saved);
        check->setProperty(c.key, c.value);
        // Once the editor holds the same value as the saved task, no field may differ; an empty
        // name means no difference was found.
        EXPECT_EQ(check->firstDifferenceFromTask(saved.get()), QString()) << c.key;
    }
}

TEST_F(TaskSave, ANewTaskIsMadeOnCloseButNotOnEscape)
{
    // Counts are compared with this starting value, so tasks already in the store do not matter.
    const size_t before = countOf(QStringLiteral("KRCalTask"));
    {
        KRDTaskEditorController editor;
        editor.setupEditorWithNewTaskWithReferenceTime(day);
        QTest::keyClick(editor.titleField(), Qt::Key_Escape);
        // After Escape the call still returns true, so the editor may close, but no task is made.
        EXPECT_TRUE(editor.saveEditorChanges());
    }
    EXPECT_EQ(countOf(QStringLiteral("KRCalTask")), before);
    // Sends an ordinary key to another widget, so Escape is no longer the last key pressed when
    // the second editor saves.
    QTest::keyClick(&scratch, Qt::Key_A);
    KRDTaskEditorController editor;
    editor.setupEditorWithNewTaskWithReferenceTime(day);
    EXPECT_TRUE(editor.saveEditorChanges());
    EXPECT_EQ(countOf(QStringLiteral("KRCalTask")), before + 1);
}

TEST_F(TaskSave, AStartAfterTheDueBeepsAndKeepsTheEditorOpen)
{
    auto t = task(QStringLiteral("Backwards"), day);
    t->setStartDateIncludesTime(true);
    t->setStartTime(day - 3600);
    save();
    auto editor = open(t);
    // The start is at day - 3600, so a due at day - 7200 lies an hour before it.
    editor->setProperty("endDate", day - 7200);
    const int beeps = EditorBeep::count();
    EXPECT_FALSE(editor->saveEditorChanges());
    EXPECT_EQ(EditorBeep::count(), beeps + 1);
    // The refused attempt has to reset the saving state and must not count as the editor's one
    // save, because the same editor saves successfully once the due is put right.
    EXPECT_FALSE(editor->isSaving());
    editor->setProperty("endDate", day + 3600);
    EXPECT_TRUE(editor->saveEditorChanges());
    EXPECT_EQ(reload(t)->dueTime(), day + 3600);
}

TEST_F(TaskSave, CalendarsReadOnlyAndReminders)
{
    auto readOnly = calendarNamed(QStringLiteral("Feed"));
    readOnly->setReadOnly(true);
    auto context = store->insertNewObjectOfType<KRContext>();
    context->setValue(QStringLiteral("Desk"), QStringLiteral("title"));
    auto t = task(QStringLiteral("Move me"));
    t->setContext(context);
    auto templ = taskTemplate(QStringLiteral("Reminder template"), QString());
    save();
    const auto address = [](const KRCalCalendar::Ptr& c) { return c->objectID().uriRepresentation().toString(); };

    {
        auto editor = open(t);
        // The editor accepts the read-only calendar as a choice; the save then puts the task into
        // the default task calendar and still succeeds.
        editor->setCalendarID(address(readOnly));
        ASSERT_TRUE(editor->saveEditorChanges());
        EXPECT_EQ(reload(t)->calendar(), store->defaultTaskCalendar()) << "a read-only calendar takes no tasks";
    }
    auto reminders = KRCalCalendar::KRBuiltInReminderCalendarUsingStore(store);
    {
        auto editor = open(t);
        editor->setCalendarID(address(reminders));
        // The editor counts as a reminder as soon as the calendar is chosen, before anything is
        // saved.
        ASSERT_TRUE(editor->isReminder());
        ASSERT_TRUE(editor->saveEditorChanges());
        auto saved = reload(t);
        EXPECT_TRUE(saved->isEKReminder());
        EXPECT_EQ(saved->context(), nullptr) << "a reminder shows no context and keeps none";
    }
    {
        auto editor = open(templ);
        editor->setCalendarID(address(reminders));
        ASSERT_TRUE(editor->saveEditorChanges());
        auto saved = reload(templ);
        EXPECT_FALSE(saved->isEKReminder());
        // A template is not marked as a reminder itself. It carries this text in its external
        // identifier instead, so code looking for reminder templates cannot rely on isEKReminder.
        EXPECT_EQ(saved->externalIdentifier(), QStringLiteral("ekreminder"));
    }
    {
        // The first block with the reminder calendar left this task marked as a reminder; moving
        // it to an ordinary calendar has to take the mark off again.
        auto editor = open(reload(t));
        editor->setCalendarID(address(work));
        ASSERT_TRUE(editor->saveEditorChanges());
        EXPECT_FALSE(reload(t)->isEKReminder());
    }
}

TEST_F(TaskSave, MovingTheDateARepetitionCountsFromMovesThePattern)
{
    // Type 2 counts from the start and type 0 from the due, so both dates get their turn as the
    // one the pattern follows.
    for (const qint64 countsFrom : {qint64(2), qint64(0)}) {
        auto t = task(QStringLiteral("Weekly"), day + 3600);
        t->setStartDateIncludesTime(true);
        t->setStartTime(day);
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        // The rule begins on the weekday of the date it counts from, so the pattern and the date
        // agree before the move.
        rule->setWeeklyRecurrenceWithInterval(1, QList<int>{weekdayForTime(countsFrom == 2 ? day : day + 3600)}, std::nullopt);
        t->setRecurrenceRule(rule, true);
        t->setRecurrenceType(quint64(countsFrom));
        save();
        auto editor = open(t);
        // Both dates one day later.
        editor->setProperty("endDate", day + 86400 + 3600);
        editor->setProperty("startDate", day + 86400);
        ASSERT_TRUE(editor->saveEditorChanges());
        auto saved = reload(t);
        ASSERT_NE(saved->safeRecurrenceRule(), nullptr);
        const auto days = saved->safeRecurrenceRule()->daysOfTheWeek();
        ASSERT_TRUE(days.has_value()) << countsFrom;
        // One expected weekday serves both types, which holds as long as an hour after day is
        // still the same date.
        EXPECT_EQ(*days, QList<int>{weekdayForTime(day + 86400)}) << countsFrom;
    }
}

TEST_F(TaskSave, AFailedStoreSaveIsShownAndKeepsTheEditorOpen)
{
    AlertAnswers alerts;
    auto t = task(QStringLiteral("Keep"), day);
    save();
    auto editor = open(t);
    editor->setProperty("itemTitle", QStringLiteral("Kept"));
    // Closing the store makes the editor's save fail. It is reopened before the first check,
    // because a failing ASSERT leaves the test at once and would leave the store closed for the
    // tests that follow.
    KRCalCalendarStore::closePersistentStore();
    const bool closed = editor->saveEditorChanges();
    KRCalCalendarStore::reopenPersistentStore();
    EXPECT_FALSE(closed);
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_FALSE(editor->isSaving());
    // The edit is still in the editor, and the failed attempt did not use up its one save, so the
    // same editor can try again.
    EXPECT_EQ(editor->property("itemTitle").toString(), QStringLiteral("Kept"));
    // The next try writes it.
    EXPECT_TRUE(editor->saveEditorChanges());
    EXPECT_EQ(reload(t)->title(), QStringLiteral("Kept"));
}
