// The day's section tree with reminders of the desktop's task lists, mirrored through the system
// calendar bridge over the data server on this program's own bus.
#include "support/SystemCalendarRows.h"
#include "support/TestClock.h"
#include "support/Wait.h"
#include "support/eds/EdsSession.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalTask.h"
#include "platform/systemcalendar/EKReminder.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "views/focus/FocusItem.h"

#include <gtest/gtest.h>

#include <unicode/gregocal.h>

using kr::test::EdsDeadline;
using kr::test::EdsSession;
using kr::test::waitFor;
using Keys = KRDefaultKeys;
using systemcalendar::EventKitController;

namespace {

// Limit in milliseconds for waits on work the data server finishes in its own time. Waits whose
// condition is a constant false use much shorter limits, because they run to the end.
constexpr int kSlowWaitMs = 30000;

// Turns a wall-clock hour in defaultTimeZone() into seconds counted from the start of 2001 in UTC.
// ICU returns milliseconds since 1970, so the value is divided by 1000 and then reduced by the
// 978307200 seconds between the two starting points.
platform::TimeValue local(int y, int mo, int d, int h = 0)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(defaultTimeZone(), status);
    // A new calendar holds the current moment, and set() with six fields leaves the milliseconds
    // alone. Without clearing, they would end up in the result and equal arguments would give
    // different times.
    cal.clear();
    // ICU counts months from zero, so June comes in as 6 and is passed as 5.
    cal.set(y, mo - 1, d, h, 0, 0);
    return cal.getTime(status) / 1000.0 - 978307200.0;
}

EKDateComponents day(int y, int m, int d) { return EKDateComponents{y, m, d, std::nullopt, 0, 0, {}}; }

// The store, the controller and the server session are shared by the tests of this suite. Each
// test therefore works in sources it creates itself, whose identifiers are kept for TearDown to
// remove.
class SystemTree : public ::testing::Test {
protected:
    // Runs once, before the first test. The session is requested before the bridge is installed;
    // whether it came up without an error is checked in SetUp, for each test.
    static void SetUpTestSuite()
    {
        EdsSession::shared();
        systemcalendar::installSystemCalendarBridge();
    }

    void SetUp() override
    {
        ASSERT_EQ(EdsSession::shared().error(), QString());
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        controller = &EventKitController::defaultController();
        auto& s = Keys::sharedGroupDefaults();
        for (const QString& key : {Keys::KREventKitSupportOn, Keys::KREKReminderSupportOn})
            if (!s.boolForKey(key))
                s.setBool(true, key);
        ASSERT_TRUE(controller->enabledReminders());
        // A cache update that is still running has to end before the test body adds its own data.
        waitIdle();
    }

    // Waits after removing the sources, so that the next test does not start in the middle of a
    // cache update on the same controller.
    void TearDown() override
    {
        EdsSession::shared().removeSources(created);
        waitIdle();
    }

    // Polls until neither cache is updating, then lets another 50 ms pass with a condition that
    // cannot become true. A timeout fails the test but returns from this helper alone; the caller
    // carries on.
    void waitIdle()
    {
        ASSERT_TRUE(waitFor([&] { return !controller->cacheIsBeingUpdated() && !controller->reminderCacheIsBeingUpdated(); }, kSlowWaitMs));
        waitFor([] { return false; }, 50);
    }

    // Creates the source on the server, waits until the controller's event store knows its
    // identifier, then updates the calendar rows in the app's store. It uses EXPECT because the
    // ASSERT macros cannot be used in a function that returns a value.
    QString addCalendar(const QString& name)
    {
        QString uid;
        EXPECT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, name, &uid), QString());
        created << uid;
        EXPECT_TRUE(waitFor([&] { return controller->eventKitStore().calendarWithIdentifier(uid).has_value(); }, kSlowWaitMs));
        EXPECT_TRUE(kr::test::updateSystemCalendarRows(*controller, store));
        return uid;
    }

    // Writes through the controller's event store, not through the app's store, so the event
    // enters from the system side.
    void saveEvent(const QString& calendar, const QString& title, platform::TimeValue start, platform::TimeValue end)
    {
        EKEvent event;
        event.calendarIdentifier = calendar;
        event.title = title;
        event.startDate = start;
        event.endDate = end;
        QString error;
        EXPECT_TRUE(controller->eventKitStore().saveEvent(event, 0, true, &error)) << qPrintable(error);
    }

    // Same path as addCalendar but through the reminder store, and without the step that updates
    // calendar rows.
    QString addList(const QString& name)
    {
        QString uid;
        EXPECT_EQ(EdsSession::shared().createSource(EdsSession::Kind::TaskList, name, &uid), QString());
        created << uid;
        EXPECT_TRUE(waitFor([&] { return controller->eventKitReminderStore().calendarWithIdentifier(uid).has_value(); }, kSlowWaitMs));
        return uid;
    }

    void save(const QString& list, const QString& title, std::optional<EKDateComponents> due, bool completed = false)
    {
        EKReminder r;
        r.calendarIdentifier = list;
        r.title = title;
        r.dueDateComponents = due;
        r.completed = completed;
        if (completed)
            r.completionDate = platform::currentTime();
        QString error;
        EXPECT_TRUE(controller->eventKitReminderStore().saveReminder(r, true, &error)) << qPrintable(error);
    }

    // The first wait lets updates set off by earlier saves finish; the second makes the import
    // complete before the caller reads the tree.
    void importReminders()
    {
        waitIdle();
        controller->updateEKReminderCacheData();
        waitIdle();
    }

    // The sections' titles with their task rows' titles; the root must answer exactly once.
    QStringList tree(platform::TimeValue date, const QStringList& wanted, std::vector<TaskRowPtr>* rows = nullptr)
    {
        auto root = std::make_shared<KRDFocusRootItem>(date, Keys::KRTodaySidebarViewSections);
        root->overrideGroupSettings = wanted;
        int calls = 0;
        KRDFocusItemList sections;
        root->fetchSubItemsWithCompletion([&](const KRDFocusItemList&, const KRDFocusItemList& now, bool) {
            ++calls;
            sections = now;
        });
        EXPECT_TRUE(waitFor([&] { return calls > 0; }, kSlowWaitMs));
        // Goes on listening for 100 ms after the first answer, so that a second one would be
        // counted before the comparison below.
        waitFor([] { return false; }, 100);
        EXPECT_EQ(calls, 1);
        QStringList out;
        for (const auto& section : sections) {
            QStringList titles;
            for (const auto& item : section->items()) {
                // Items that are neither tasks nor events add no title. Only task rows are
                // collected in rows, which is appended to and not cleared.
                if (auto t = std::dynamic_pointer_cast<KRDTaskFocusItem>(item)) {
                    titles << t->taskRow()->title;
                    if (rows)
                        rows->push_back(t->taskRow());
                } else if (auto e = std::dynamic_pointer_cast<KRDEventFocusItem>(item)) {
                    titles << e->eventRow()->title;
                }
            }
            // A section with one row reads "Due today: Post office". One without rows would still
            // give its title and a colon, so a section missing from the expected list was not
            // delivered at all.
            out << section->title + QStringLiteral(": ") + titles.join(QStringLiteral(", "));
        }
        return out;
    }

    KRCalCalendarStore* store = nullptr;
    EventKitController* controller = nullptr;
    QStringList created;
    kr::test::ClockRestorer clockRestorer;
};

} // namespace

// With the clock at noon on 10 June, Post office is due today and Pharmacy, two days earlier, is
// overdue. Bakery belongs to the next day. Library is completed and Someday has no date, so
// neither may appear in any tree.
TEST_F(SystemTree, MirroredRemindersFillTheTaskSections)
{
    platform::Clock::set(local(2026, 6, 10, 12));
    const QString list = addList(QStringLiteral("Errands"));
    save(list, QStringLiteral("Post office"), day(2026, 6, 10));
    save(list, QStringLiteral("Pharmacy"), day(2026, 6, 8));
    save(list, QStringLiteral("Bakery"), day(2026, 6, 11));
    save(list, QStringLiteral("Library"), day(2026, 6, 10), true);
    save(list, QStringLiteral("Someday"), std::nullopt);
    importReminders();

    const QStringList wanted{Keys::KRTodayShowDueTasks, Keys::KRTodayShowOverdueTasks};
    std::vector<TaskRowPtr> rows;
    EXPECT_EQ(tree(local(2026, 6, 10), wanted, &rows), (QStringList{"Due today: Post office", "Overdue: Pharmacy"}));
    // Both sections are requested again, yet Pharmacy is missing: overdue tasks are listed under
    // the current day, not under the following one.
    EXPECT_EQ(tree(local(2026, 6, 11), wanted), (QStringList{"Due Tomorrow: Bakery"}));

    // Rows of mirrored reminders: no sync account, no subtasks, filed under their list.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row->title.toStdString());
        EXPECT_TRUE(row->isEKReminder);
        EXPECT_TRUE(row->syncAccountObjectID.isNull());
        EXPECT_FALSE(row->supportsSubtasks());
        EXPECT_EQ(row->projectTitle, QStringLiteral("Errands"));
    }

    // Completed here, written back to the system, and still gone after the next import.
    auto postOffice = store->fetchObjects<KRCalTask>(QStringLiteral("title == %@"), {QStringLiteral("Post office")});
    // One match also shows that the import did not store the reminder twice.
    ASSERT_EQ(postOffice.size(), 1u);
    postOffice.front()->setIsCompleted(true);
    ASSERT_FALSE(store->saveChanges().isError());
    importReminders();
    // With its only row gone, the due section is left out and not listed empty.
    EXPECT_EQ(tree(local(2026, 6, 10), wanted), (QStringList{"Overdue: Pharmacy"}));
}

// Each event must appear under its own day alone. The exact strings also catch a second copy,
// which would add its title to the joined list.
TEST_F(SystemTree, SystemEventsFillTheEventSectionOnce)
{
    platform::Clock::set(local(2026, 6, 10, 8));
    const QString calendar = addCalendar(QStringLiteral("Work"));
    saveEvent(calendar, QStringLiteral("Dentist"), local(2026, 6, 10, 10), local(2026, 6, 10, 11));
    saveEvent(calendar, QStringLiteral("Review"), local(2026, 6, 11, 9), local(2026, 6, 11, 10));
    // Unlike importReminders, this requests no update and just waits for the caches to come to
    // rest.
    waitIdle();

    const QStringList wanted{Keys::KRTodayShowEvents};
    EXPECT_EQ(tree(local(2026, 6, 10), wanted), (QStringList{"Events: Dentist"}));
    EXPECT_EQ(tree(local(2026, 6, 11), wanted), (QStringList{"Events: Review"}));
}
