// The store's view fetches over the data server: system events and reminders come with view
// copies that carry the item's identity, its calendar or list and its times.
#include "BridgeFixture.h"

#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "systemcalendar/SystemViewFetching.h"
#include "viewobjects/VQContainers.h"
#include "viewobjects/VQEvent.h"
#include "viewobjects/VQFactory.h"
#include "viewobjects/VQTask.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QDateTime>

namespace {

// DTEND is exclusive in iCalendar, so the all-day event from 11 to 12 March covers 11 March alone.
// Both events lie inside the window from 9 to 13 March that the test fetches.
const QString kCopiesSeed = QStringLiteral(
    "BEGIN:VCALENDAR\nVERSION:2.0\n"
    "BEGIN:VEVENT\nUID:vc-timed\nDTSTART:20300310T090000Z\nDTEND:20300310T103000Z\nSUMMARY:Timed copy\nEND:VEVENT\n"
    "BEGIN:VEVENT\nUID:vc-allday\nDTSTART;VALUE=DATE:20300311\nDTEND;VALUE=DATE:20300312\nSUMMARY:All-day copy\nEND:VEVENT\n"
    "END:VCALENDAR\n");

} // namespace

// Keeps the store builder installed for the length of one test. It goes in after the base fixture
// is up and comes out before the base is torn down, so it is not left behind for a test that
// doesn't install it.
class StoreViewCopies : public BridgeFixture {
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        VQFactory::installStoreBuilder();
    }
    void TearDown() override
    {
        VQFactory::uninstallStoreBuilder();
        BridgeFixture::TearDown();
    }
};

// Publishes two events from a second process, fetches view events through the store and compares
// each attached copy with what the event store reports for the same UID. The expected start and
// end come from the system event, so only the all-day rule for the end is spelled out here.
TEST_F(StoreViewCopies, SystemEventsComeWithCopiesOfTheirIdentityCalendarAndTimes)
{
    const QString calendar = addCalendar(QStringLiteral("Copied events"));
    ASSERT_EQ(runOtherProgram({QStringLiteral("--publish"), calendar, kCopiesSeed}), 0);
    updateRows();
    // The synchronous fetch below holds the main thread, which a cache update's save still
    // merging would wait for: let the seed's own change notice run first.
    waitFor([&] { return !controller->updateIsPending(); }, kSlowWaitMs);
    waitIdle();
    const auto found = KRCalCalendarStore::Internals::vqEventsAndOccurrencesWithFetchRequest(*store,
        store->eventFetchRequestWithStartDate(at("2030-03-09T00:00:00Z"), at("2030-03-13T00:00:00Z")));

    // The flag picks the expected end as well as the expected isAllDay value.
    struct Case {
        const char* uid;
        const char* title;
        bool allDay;
    };
    for (const Case& c : {Case{"vc-timed", "Timed copy", false}, Case{"vc-allday", "All-day copy", true}}) {
        SCOPED_TRACE(c.uid);
        const auto system = controller->eventKitStore().calendarItemWithIdentifier(QString::fromLatin1(c.uid));
        ASSERT_TRUE(system.has_value());
        // The UID is turned into the same identity string the view objects carry, which ties a
        // fetched view to its system event without relying on titles.
        const QString id = corvaneIDForEvent(*system)->stringValue();
        auto view = std::find_if(found.begin(), found.end(), [&](const auto& v) { return v->corvaneID == id; });
        ASSERT_NE(view, found.end());
        // The search above stops at the first match, so the count is what catches an event
        // delivered twice, for example once live and once from a cached row.
        EXPECT_EQ(std::count_if(found.begin(), found.end(), [&](const auto& v) { return v->corvaneID == id; }), 1);

        // The cast gives null both when the view has no copy and when the copy is of another type,
        // so one check covers both.
        auto copy = std::dynamic_pointer_cast<const VQEvent>((*view)->viewObject);
        ASSERT_NE(copy, nullptr);
        ASSERT_TRUE(copy->corvaneID());
        EXPECT_EQ(copy->corvaneID()->stringValue(), id);
        EXPECT_TRUE(copy->isEventKitObject());
        EXPECT_EQ(copy->title(), QString::fromLatin1(c.title));
        EXPECT_EQ(copy->isAllDay(), c.allDay);
        EXPECT_EQ(copy->startTime(), system->startDate);
        // An all-day event ends one second before its last midnight.
        EXPECT_EQ(copy->endTime(), c.allDay ? system->endDate - 1 : system->endDate);
        ASSERT_NE(copy->calendar(), nullptr);
        EXPECT_EQ(copy->calendar()->title(), QStringLiteral("Copied events"));
    }
}

// Creates a task list and a reminder on the data server, brings them into the reminder cache and
// checks the copy on the fetched view. The identity is taken from the cached row, and the view has
// to carry the same one.
TEST_F(StoreViewCopies, RemindersComeWithCopiesOfTheirIdentityListAndDueDate)
{
    // The setting is written only when it is off; the check below holds in either case.
    if (!settings().boolForKey(KRDefaultKeys::KREKReminderSupportOn))
        settings().setBool(true, KRDefaultKeys::KREKReminderSupportOn);
    ASSERT_TRUE(controller->enabledReminders());
    QString list;
    // createSource returns an error text, empty on success, and hands back the new list's
    // identifier through the last argument.
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::TaskList, QStringLiteral("Copied reminders"), &list), QString());
    created << list;
    // The list is made through the session and not through the reminder store, so the store has to
    // learn of it before a reminder can name it.
    ASSERT_TRUE(waitFor([&] { return controller->eventKitReminderStore().calendarWithIdentifier(list).has_value(); }, kSlowWaitMs));
    EKReminder reminder;
    reminder.calendarIdentifier = list;
    reminder.title = QStringLiteral("Copied reminder");
    // A due date with an hour and minute, in UTC: 15:30 on 12 March 2030 must come back as that
    // same moment and as a due date that includes a time.
    reminder.dueDateComponents = EKDateComponents{2030, 3, 12, 15, 30, 0, QStringLiteral("UTC")};
    QString error;
    ASSERT_TRUE(controller->eventKitReminderStore().saveReminder(reminder, true, &error)) << qPrintable(error);
    // An update already running may have read the list before the save. It is waited out first,
    // then a new one is started and waited for, so the rows read below include the reminder.
    ASSERT_TRUE(waitFor([&] { return !controller->reminderCacheIsBeingUpdated(); }, kSlowWaitMs));
    controller->updateEKReminderCacheData();
    ASSERT_TRUE(waitFor([&] { return !controller->reminderCacheIsBeingUpdated(); }, kSlowWaitMs));
    waitIdle();

    const auto views = KRCalCalendarStore::Internals::vqObjectsForFetchRequest(*store, store->taskFetchRequestForAllReminders());
    auto rows = store->fetchObjects<KRCalTask>(QStringLiteral("title == %@"), {QStringLiteral("Copied reminder")});
    // Exactly one row makes front() valid and shows that the two updates did not leave a
    // duplicate.
    ASSERT_EQ(rows.size(), 1u);
    const QString id = CorvaneID::CorvaneIDFromObject(rows.front())->stringValue();
    auto view = std::find_if(views.begin(), views.end(), [&](const auto& v) { return v->corvaneID == id; });
    ASSERT_NE(view, views.end());
    auto copy = std::dynamic_pointer_cast<const VQTask>((*view)->viewObject);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->corvaneID());
    EXPECT_EQ(copy->corvaneID()->stringValue(), id);
    EXPECT_EQ(copy->title(), QStringLiteral("Copied reminder"));
    EXPECT_TRUE(copy->dueDateIncludesTime());
    EXPECT_EQ(copy->dueDate(), at("2030-03-12T15:30:00Z"));
    ASSERT_NE(copy->project(), nullptr);
    EXPECT_EQ(copy->project()->title(), QStringLiteral("Copied reminders"));
}
