// Events moved between own calendars and a calendar of the data server on the program's own bus.
#include "support/SystemCalendarRows.h"
#include "editors/event/KRDEventEditorController.h"
#include "editors/fields/KRDCalSpanRequest.h"
#include "../EventEditorFixture.h"

#include "support/Wait.h"
#include "support/eds/EdsSession.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "recurrence/KRCalRecurrenceEnd.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "systemcalendar/EventKitController.h"

#include "common/widgets/SubDatePicker.h"

#include <QCoreApplication>

using kr::test::EdsDeadline;
using kr::test::EdsSession;
using kr::test::waitFor;
using namespace eventtest;

namespace {

// Milliseconds, so 30 seconds, for waits that depend on the data server's calendars reaching the
// controller's cache.
constexpr int kSlowWaitMs = 30000;

using kr::test::serverEvents;

} // namespace

// Gives each test a new calendar on the data server together with its row in the local store, so
// that a test can name it as a move target by its ID. The session and the bridge are set up once
// for the suite.
class SystemMoveTest : public EventEditorFixture {
protected:
    static void SetUpTestSuite()
    {
        EdsSession::shared();
        systemcalendar::installSystemCalendarBridge();
    }
    void SetUp() override
    {
        // The session is shared by the suite, so a failed start is reported here, in each test,
        // before anything uses it.
        ASSERT_EQ(EdsSession::shared().error(), QString());
        EventEditorFixture::SetUp();
        controller = &systemcalendar::EventKitController::defaultController();
        KRDefaultKeys::sharedGroupDefaults().setBool(true, KRDefaultKeys::KREventKitSupportOn);
        ASSERT_TRUE(waitFor([&] { return !controller->cacheIsBeingUpdated(); }, kSlowWaitMs));
        // Fills uid, which the later steps search by. The order matters: the calendar must first
        // show up in the controller's store, then its row can be written locally, and only then
        // can the fetch find it.
        ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Shared"), &uid), QString());
        ASSERT_TRUE(waitFor([&] { return controller->eventKitStore().calendarWithIdentifier(uid).has_value(); }, kSlowWaitMs));
        ASSERT_TRUE(kr::test::updateSystemCalendarRows(*controller, store));
        auto rows = store->fetchObjects<KRCalCalendarEK>(QStringLiteral("externalIdentifier == %@"), {uid});
        ASSERT_FALSE(rows.empty());
        systemCalendar = rows.front();
    }
    void TearDown() override
    {
        EdsSession::shared().removeSources({uid});
    }

    systemcalendar::EventKitController* controller = nullptr;
    QString uid;
    std::shared_ptr<KRCalCalendarEK> systemCalendar;
};

// Accepting the move takes the series out of the local store and creates it on the server with its
// rule.
TEST_F(SystemMoveTest, AnOwnSeriesMovedInTheEditorIsRemadeOnTheServerAndDeletedHere)
{
    auto root = weekly(QStringLiteral("Choir"), day);
    // Taken now because the save deletes root, and the ID is needed afterwards to show that it is
    // gone.
    const auto rootID = CorvaneID::CorvaneIDFromObject(root);
    AlertAnswers alerts({EditorAlerts::kFirstButtonReturn});
    auto editor = open(root);
    editor->setCalendarID(CorvaneID::CorvaneIDFromObject(systemCalendar));
    // The question comes when the calendar is chosen, before any save.
    ASSERT_EQ(alerts.shown.size(), 1);
    ASSERT_TRUE(editor->saveEditorChanges());

    ASSERT_EQ(delegate.did.size(), 1);
    EXPECT_FALSE(delegate.did.first().error.isError()) << qPrintable(delegate.did.first().error.description());
    EXPECT_NE(std::dynamic_pointer_cast<KRCalEventEK>(delegate.did.first().event), nullptr);
    const auto held = serverEvents(uid);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.front().summary, QStringLiteral("Choir"));
    EXPECT_TRUE(held.front().hasRule);
    EXPECT_EQ(store->fetchEventWithID(rootID), nullptr);
    EXPECT_FALSE(store->hasChanges());
}

// The second button refuses the move, so the save that follows must leave the series in the local
// store and the server calendar empty.
TEST_F(SystemMoveTest, ARefusedMoveOfASeriesLeavesBothSidesAlone)
{
    auto root = weekly(QStringLiteral("Band"), day);
    const auto rootID = CorvaneID::CorvaneIDFromObject(root);
    AlertAnswers alerts({EditorAlerts::kFirstButtonReturn + 1});
    auto editor = open(root);
    editor->setCalendarID(CorvaneID::CorvaneIDFromObject(systemCalendar));
    // Lets work queued by the refusal run before the calendar is checked.
    QCoreApplication::processEvents();
    // Refused while editing: the calendar is back and nothing is written.
    ASSERT_TRUE(editor->calendarID()->isIDForObject(home));
    ASSERT_TRUE(editor->saveEditorChanges());
    EXPECT_TRUE(serverEvents(uid).empty());
    EXPECT_NE(store->fetchEventWithID(rootID), nullptr);
    EXPECT_FALSE(store->hasChanges());
}

// A single event moves with no alert prepared for it, while a series asks once and stays when
// refused. The server count therefore remains 1, which is the dinner moved first.
TEST_F(SystemMoveTest, MovingWithoutAnEditorConfirmsASeriesOnly)
{
    auto single = event(QStringLiteral("Dinner"), day);
    save();
    KRDEventEditorController::SetCalendarIDForEventID(CorvaneID::CorvaneIDFromObject(systemCalendar), CorvaneID::CorvaneIDFromObject(single));
    const auto held = serverEvents(uid);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.front().summary, QStringLiteral("Dinner"));

    auto series = weekly(QStringLiteral("Run"), day);
    AlertAnswers refuse({EditorAlerts::kFirstButtonReturn + 1});
    KRDEventEditorController::SetCalendarIDForEventID(CorvaneID::CorvaneIDFromObject(systemCalendar), CorvaneID::CorvaneIDFromObject(series));
    EXPECT_EQ(refuse.shown.size(), 1);
    EXPECT_EQ(serverEvents(uid).size(), 1u);
    EXPECT_NE(reload(series), nullptr);
}

// Builds a series of three on the server, finds its second occurrence, and renames from there on
// through the editor.
TEST_F(SystemMoveTest, ASystemSeriesIsEditedInItsOwnStoreWithThisOrFutureOccurrences)
{
    auto temp = KRCalTemporaryCalendarStore::TemporaryStore();
    // Keeps the store usable through the steps below; it is then invalidated by hand once the
    // series is saved.
    temp->setAutomaticallyInvalidateStore(false);
    auto series = temp->insertNewObjectOfType<KRCalEventEK>();
    // The calendar is looked up again by object ID in temp, so the series is linked to that
    // store's own object and not to the one held by the main store.
    series->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(temp->objectWithID(systemCalendar->objectID())));
    series->setTitle(QStringLiteral("Rounds"));
    series->setStartTime(day);
    series->setEndTime(day + 1800);
    auto rule = temp->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setWeeklyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(3));
    series->setRecurrenceRule(rule, true);
    ASSERT_FALSE(temp->saveChanges().isError());
    temp->invalidateStoreReference();

    auto reader = KRCalTemporaryCalendarStore::TemporaryStore();
    reader->setAutomaticallyInvalidateStore(false);
    CorvaneIDPtr second;
    const double secondStart = timeByAddingDays(day, 7);
    QList<double> starts;
    // The range runs from one day before to 22 days after the start. It covers days 0, 7 and 14,
    // and would also catch a fourth occurrence on day 21, so a count of three shows that the
    // rule's end was kept.
    for (const auto& o : controller->eventsWithStartDate(day - 86400, day + 22 * 86400, objectstore::ObjectList{systemCalendar}, reader.get())) {
        starts << std::static_pointer_cast<KRCalEvent>(o)->startTime();
        // Only the ID is kept, since the reader and its objects are given up before the editor
        // opens.
        if (std::static_pointer_cast<KRCalEvent>(o)->startTime() == secondStart)
            second = CorvaneID::CorvaneIDFromObject(o);
    }
    ASSERT_EQ(starts.size(), 3);
    reader->invalidateStoreReference();
    ASSERT_TRUE(second);

    AlertAnswers alerts({EditorAlerts::kFirstButtonReturn + 1}); // future occurrences
    KRDEventEditorController editor;
    editor.view();
    editor.setUpdateDelegate(&delegate);
    // The block receives the occurrence found for the ID. It has run by the time the call returns,
    // as the checks below read the editor straight away.
    store->fetchObjectWithIDAndPerformBlock(second, [&](const objectstore::ObjectPtr& o, KRCalCalendarStore*) {
        editor.setupEditorWithEvent(std::dynamic_pointer_cast<KRCalEvent>(o));
    });
    EXPECT_EQ(editor.property("itemTitle").toString(), QStringLiteral("Rounds"));
    // A missing start date becomes 0 and fails the comparison.
    EXPECT_EQ(timeValueFromVariant(editor.property("startDate")).value_or(0), secondStart);
    EXPECT_TRUE(editor.property("hasRecurrence").toBool());
    editor.setProperty("itemTitle", QStringLiteral("Late rounds"));
    ASSERT_TRUE(editor.saveEditorChanges());
    ASSERT_EQ(alerts.shown.size(), 1);
    // Confirms that the prepared answer, first button plus one, was "Change Future Occurrences";
    // in the move tests the same offset means refusal.
    EXPECT_EQ(alerts.shown.first().buttons, (QStringList{QStringLiteral("Change This Occurrence"), QStringLiteral("Change Future Occurrences"),
                                                         QStringLiteral("Cancel")}));
    ASSERT_EQ(delegate.did.size(), 1);
    EXPECT_FALSE(delegate.did.first().error.isError()) << qPrintable(delegate.did.first().error.description());
    QStringList titles;
    for (const auto& held : serverEvents(uid))
        titles << held.summary;
    // The series is split: the first occurrence keeps "Rounds" and the later ones become "Late
    // rounds". Renaming the whole series would leave no "Rounds" behind, so both titles are
    // checked.
    EXPECT_TRUE(titles.contains(QStringLiteral("Late rounds"))) << qPrintable(titles.join(QStringLiteral(", ")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Rounds"))) << qPrintable(titles.join(QStringLiteral(", ")));
}
