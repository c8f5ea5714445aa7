/*
 * Tests the event editor from opening an event to what is stored after saving, along with the
 * helper functions that compare and build alarms and repeat rules. A typical test saves an event,
 * opens it, sets editor properties and calls saveEditorChanges(), which compares them with the
 * event, asks about the span for a series and reports to the delegate. AlertAnswers holds the
 * replies to such questions in order and records what was shown. Later tests cover the status,
 * address, notes and attendee panes and the templates. Tests with unsaved objects end in a
 * rollback, because the store is shared.
 */
#include "EventEditorFixture.h"

#include "editors/core/EditorTypes.h"
#include "editors/event/EditorItemBuilding.h"
#include "editors/event/EventPanes.h"
#include "editors/fields/KRDCalSpanRequest.h"

#include "common/widgets/SubDatePicker.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalTask.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "recurrence/KRRecurrenceRuleValue.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QCoreApplication>

using namespace eventtest;
namespace build = EditorItemBuilding;

namespace {

// An alarm row as the editor holds it is a map with one trigger key; which key is present decides
// the kind of alarm.
QVariantMap relative(double seconds) { return {{EditorKeys::relativeTrigger, seconds}}; }
QVariantMap absolute(double time) { return {{EditorKeys::absoluteTriggerDate, variantFromTimeValue(time)}}; }
// A property without a time gives noDateTime and not 0, so a missing value can't be taken for a
// time.
double timeOf(const QVariant& v) { return timeValueFromVariant(v).value_or(platform::noDateTime); }

} // namespace

class EventEditorTest : public EventEditorFixture {};

TEST_F(EventEditorTest, AlarmComparisonMatchesRowsOnceAndByKind)
{
    // Tests whether a relative value is present, not whether it differs from zero, so alarm(0) is
    // a relative alarm at the start and alarm(std::nullopt, day) one with a fixed date.
    auto alarm = [&](std::optional<qint64> relativeSeconds, double absoluteTime = 0) {
        auto a = store->insertNewObjectOfType<KRCalAlarm>();
        if (relativeSeconds)
            a->setRelativeTrigger(*relativeSeconds);
        else
            a->setAbsoluteTriggerTime(absoluteTime);
        return a;
    };
    struct Case {
        const char* name;
        QVariantList rows;
        std::vector<std::shared_ptr<KRCalAlarm>> stored;
        bool same;
    };
    // In the second case the first row uses up the stored 900 and the second finds just the 600,
    // so the lists differ. Asking for each row whether a match exists somewhere would wrongly call
    // them the same. The third case keeps a fixed date from matching the relative 0.
    const Case cases[] = {
        {"two equal rows, two equal alarms", {relative(900), relative(900)}, {alarm(900), alarm(900)}, true},
        {"one row cannot match two alarms", {relative(900), relative(900)}, {alarm(900), alarm(600)}, false},
        {"an absolute row is no relative alarm of 0 s", {absolute(day)}, {alarm(0)}, false},
        {"same fixed date", {absolute(day)}, {alarm(std::nullopt, day)}, true},
        {"counts differ", {relative(900)}, {}, false},
        {"both empty", {}, {}, true},
    };
    auto editor = open(event(QStringLiteral("Alarms"), day));
    for (const Case& c : cases) {
        editor->setProperty("alarms", c.rows);
        EXPECT_EQ(build::alarmsAreSame(*editor, c.stored), c.same) << c.name;
    }
    // Drops the alarms and the event made here, none of which was saved, so they don't reach the
    // next test.
    store->rollbackChanges();
}

TEST_F(EventEditorTest, PatternComparisonAndBuiltRules)
{
    auto editor = open(event(QStringLiteral("Pattern"), day));
    editor->setProperty("hasRecurrence", true);
    editor->setProperty("recurrenceType", qint64(KRRecurrenceWeekly));
    editor->setProperty("recurrenceInterval", qulonglong(1));

    KRRecurrenceRuleValue plain;
    plain.setRecurrenceType(KRRecurrenceWeekly);
    // The rule starts its week on day 1 and the editor on day 2, a difference that has to be
    // ignored as long as the rule names no weekdays.
    plain.setFdow(1);
    editor->setProperty("recurrenceFirstDayOfTheWeek", 2);
    // Without days or ordinal weekdays the first day of the week does not count.
    EXPECT_TRUE(build::recurrencePatternIsSame(*editor, &plain));
    // A list on one side only differs, even an empty one.
    editor->setProperty("recurrenceDaysOfTheWeek", EditorValues::numberList({}));
    EXPECT_FALSE(build::recurrencePatternIsSame(*editor, &plain));
    editor->setProperty("hasRecurrence", false);
    // A null rule stands for an event that doesn't repeat, so it equals an editor with the
    // recurrence off whatever the other recurrence properties still hold.
    EXPECT_TRUE(build::recurrencePatternIsSame(*editor, nullptr));
    EXPECT_FALSE(build::recurrencePatternIsSame(*editor, &plain));

    // First Monday and third Friday stay two weeks in the built rule.
    editor->setProperty("hasRecurrence", true);
    editor->setProperty("recurrenceType", qint64(KRRecurrenceMonthly));
    // Removes the empty weekday list from above, which would otherwise go into the monthly
    // pattern.
    editor->setProperty("recurrenceDaysOfTheWeek", QVariant());
    // The pairs are weekday and week: {2, 1} is the first Monday and {6, 3} the third Friday. The
    // built rule must keep each weekday with its own week.
    editor->setProperty("nthWeekDaysOfTheMonth", QVariantList{EditorValues::nthWeekDay(2, 1), EditorValues::nthWeekDay(6, 3)});
    KRRecurrenceRuleValue built;
    ASSERT_TRUE(build::applyRecurrencePattern(*editor, built));
    EXPECT_EQ(built.nthWeekDaysOfTheMonth(), (QList<KRNthWeekDay>{{2, 1}, {6, 3}}));
    // Closes the circle: a rule built from the editor has to compare as equal to that editor, or
    // an unchanged event would look changed on saving.
    EXPECT_TRUE(build::recurrencePatternIsSame(*editor, &built));

    // An unknown type builds nothing and leaves nothing in the store.
    editor->setProperty("recurrenceType", qint64(9));
    EXPECT_EQ(build::generateRecurrenceRule(*editor, store), nullptr);
    store->rollbackChanges();
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(EventEditorTest, AnOwnEventOpensWithAllItsValues)
{
    // 90 minutes, so that an end taken from the default hour would show up in the check of the end
    // date.
    auto e = event(QStringLiteral("Dentist"), day, 5400);
    e->setIcon(QStringLiteral("🦷"));
    e->setItemColor(QColor(Qt::red));
    e->setBusyStatus(KRCalEvent::BusyStatusTentative);
    e->setSensitivity(2);
    e->setUrl(QStringLiteral("https://example.org/visit"));
    e->setNotes(QStringLiteral("Bring the card"));
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setRelativeTrigger(-900);
    e->setAlarms({alarm});
    auto tag = KRTag::tagNamed(QStringLiteral("Health"), true, store);
    e->setTags({tag});
    auto place = store->insertNewObjectOfType<KRLocation>();
    place->setTitle(QStringLiteral("Clinic"));
    place->setLocationDescription(QStringLiteral("1 Main Street"));
    place->setLocationCoordinates({52.5, 13.4});
    e->setLocations({place});
    save();

    auto editor = open(e);
    EXPECT_EQ(editor->property("itemTitle").toString(), QStringLiteral("Dentist"));
    EXPECT_EQ(editor->property("icon").toString(), QStringLiteral("🦷"));
    EXPECT_EQ(editor->property("itemColor").value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(timeOf(editor->property("startDate")), day);
    EXPECT_EQ(timeOf(editor->property("endDate")), day + 5400);
    EXPECT_EQ(editor->property("busyStatus").toLongLong(), KRCalEvent::BusyStatusTentative);
    EXPECT_EQ(editor->property("sensitivity").toUInt(), 2u);
    EXPECT_EQ(editor->property("URL").toString(), QStringLiteral("https://example.org/visit"));
    EXPECT_EQ(editor->property("notes").toString(), QStringLiteral("Bring the card"));
    // The trigger must arrive with its sign and value unchanged, because the comparison on saving
    // is made against the stored alarm.
    EXPECT_EQ(editor->property("alarms").toList(), QVariantList{relative(-900)});
    ASSERT_EQ(editor->property("tags").toList().size(), 1);
    EXPECT_EQ(editor->property("tags").toList().first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Health"));
    EXPECT_EQ(editor->locationTitle(), QStringLiteral("Clinic"));
    EXPECT_EQ(editor->locationDescription(), QStringLiteral("1 Main Street"));
    EXPECT_EQ(editor->property("locationCoordinates").toPointF(), QPointF(52.5, 13.4));
    ASSERT_TRUE(editor->calendarID());
    EXPECT_TRUE(editor->calendarID()->isIDForObject(home));
    EXPECT_FALSE(editor->property("hasRecurrence").toBool());
    // Loading goes through the same properties as editing, so this makes sure that filling them
    // doesn't count as a change. Monitoring stays off for a single event; for a series it is on,
    // as the rule change test shows.
    EXPECT_FALSE(editor->_changesHaveBeenMade());
    EXPECT_FALSE(editor->kvoMonitoringEnabled());
}

TEST_F(EventEditorTest, ClosingUnchangedWritesNothingButTellsTheHost)
{
    auto e = event(QStringLiteral("Lunch"), day);
    // The place is there so that the comparison has a related object to find unchanged, not just
    // plain values.
    auto place = store->insertNewObjectOfType<KRLocation>();
    place->setTitle(QStringLiteral("Cafe"));
    e->setLocations({place});
    save();
    auto editor = open(e);
    // Saving succeeds even though there is nothing to write, and the host still gets one call
    // before and one after, so it can close the editor in the usual way.
    ASSERT_TRUE(editor->saveEditorChanges());
    EXPECT_FALSE(store->hasChanges());
    EXPECT_FALSE(reload(e)->hasChanges());
    ASSERT_EQ(delegate.will.size(), 1);
    ASSERT_EQ(delegate.did.size(), 1);
    EXPECT_FALSE(delegate.did.first().error.isError());
    EXPECT_FALSE(delegate.did.first().changesOccurrences);
    // A finished save is not run twice.
    EXPECT_FALSE(editor->saveEditorChanges());
}

TEST_F(EventEditorTest, OnlyTheChangedValuesAreWritten)
{
    auto e = event(QStringLiteral("Call"), day);
    auto place = store->insertNewObjectOfType<KRLocation>();
    place->setTitle(QStringLiteral("Office"));
    e->setLocations({place});
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setRelativeTrigger(-600);
    e->setAlarms({alarm});
    e->setIcon(QStringLiteral("📞"));
    save();

    auto editor = open(e);
    // Two of the values change; the place, the alarm and the icon are left alone and must survive
    // the save.
    editor->setProperty("itemTitle", QStringLiteral("Call back"));
    editor->setProperty("busyStatus", qint64(KRCalEvent::BusyStatusFree));
    ASSERT_TRUE(editor->_changesHaveBeenMade());
    ASSERT_TRUE(editor->saveEditorChanges());
    ASSERT_EQ(delegate.did.size(), 1);
    EXPECT_FALSE(delegate.did.first().error.isError());

    auto saved = reload(e);
    EXPECT_EQ(saved->title(), QStringLiteral("Call back"));
    EXPECT_EQ(saved->busyStatus(), KRCalEvent::BusyStatusFree);
    // What the user left alone keeps its stored objects: no new alarm, no new place.
    ASSERT_EQ(saved->alarms().size(), 1u);
    // Compares the pointers, so an alarm replaced by a new one with the same trigger would fail
    // here.
    EXPECT_EQ(saved->alarms().front(), alarm);
    ASSERT_EQ(saved->locations().size(), 1u);
    EXPECT_EQ(saved->locations().front(), place);
    EXPECT_EQ(saved->icon(), QStringLiteral("📞"));
    EXPECT_EQ(saved->startDate(), day);
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(EventEditorTest, ClearingTheOnlyPlaceRemovesItAndANewAlarmKindIsSaved)
{
    auto e = event(QStringLiteral("Walk"), day);
    auto place = store->insertNewObjectOfType<KRLocation>();
    place->setTitle(QStringLiteral("Park"));
    e->setLocations({place});
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    // A relative trigger of 0 is the awkward case: read without regard to the kind, the stored
    // alarm and the new fixed date could be confused.
    alarm->setRelativeTrigger(0);
    e->setAlarms({alarm});
    save();

    auto editor = open(e);
    // An empty title is enough to remove the place, which had no other details; an empty location
    // must not be stored in its stead.
    editor->setLocationTitle(QString());
    editor->setProperty("alarms", QVariantList{absolute(day - 3600)});
    ASSERT_TRUE(editor->saveEditorChanges());
    auto saved = reload(e);
    EXPECT_TRUE(saved->locations().empty());
    ASSERT_EQ(saved->alarms().size(), 1u);
    EXPECT_FALSE(saved->alarms().front()->usesRelativeTrigger());
    EXPECT_EQ(saved->alarms().front()->absoluteTriggerTime(), day - 3600);
}

TEST_F(EventEditorTest, ANewEventWithoutTitleIsSavedAsNewEvent)
{
    KRDEventEditorController editor;
    editor.view();
    editor.setUpdateDelegate(&delegate);
    editor.setupEditorWithNewEventWithReferenceTime(day, true);
    EXPECT_TRUE(editor.isNewItem());
    EXPECT_EQ(timeOf(editor.property("startDate")), day);
    // All-day turns a new event free unless the user picked a status.
    editor.setProperty("isAllDay", true);
    // The free status follows from all-day and goes back to busy with it, because no status was
    // picked by hand in this test.
    EXPECT_EQ(editor.property("busyStatus").toLongLong(), KRCalEvent::BusyStatusFree);
    editor.setProperty("isAllDay", false);
    EXPECT_EQ(editor.property("busyStatus").toLongLong(), KRCalEvent::BusyStatusBusy);

    // The time pane puts a timed event back on a time of its own: the save keeps what it shows.
    const double shown = timeOf(editor.property("startDate"));
    ASSERT_TRUE(editor.saveEditorChanges());
    ASSERT_EQ(delegate.did.size(), 1);
    // The event is made by the editor, so the delegate's record is where the test gets hold of it.
    const KRCalEvent::Ptr made = delegate.did.first().event;
    ASSERT_TRUE(made);
    EXPECT_EQ(made->title(), KRCalEvent::DefaultTitle());
    EXPECT_EQ(made->startDate(), shown);
    EXPECT_FALSE(made->hasChanges());
    EXPECT_EQ(delegate.will.size(), 1);
}

TEST_F(EventEditorTest, ANewEventTakesTheDatesAViewPlaced)
{
    struct Case {
        const char* name;
        double start, end;
        bool allDay;
        double wantEnd; // seconds after the start
    };
    // The first span, from 900 to 2700 seconds after day, keeps its 1800 seconds. The second ends
    // 600 seconds before it starts, so its end is replaced by the start plus 3600.
    const Case cases[] = {
        {"pulled out", day + 900, day + 2700, false, 1800},
        {"an end before the start: the default length", day, day - 600, false, 3600},
    };
    for (const Case& c : cases) {
        // A fresh editor for each case, so the dates of the first can't show through in the
        // second.
        KRDEventEditorController editor;
        editor.view();
        editor.setUpdateDelegate(&delegate);
        editor.setupEditorWithNewEventValues(c.start, c.end, c.allDay);
        EXPECT_TRUE(editor.isNewItem()) << c.name;
        EXPECT_EQ(timeOf(editor.property("startDate")), c.start) << c.name;
        EXPECT_EQ(timeOf(editor.property("endDate")), c.start + c.wantEnd) << c.name;
        EXPECT_FALSE(editor.property("isAllDay").toBool()) << c.name;
    }
    KRDEventEditorController allDay;
    allDay.view();
    allDay.setupEditorWithNewEventValues(day, day + 3600, true);
    EXPECT_TRUE(allDay.property("isAllDay").toBool());
}

TEST_F(EventEditorTest, ASeriesRuleChangeAsksAtOnceAndOnlyOnce)
{
    auto root = weekly(QStringLiteral("Standup"), day);
    AlertAnswers alerts({EditorAlerts::kFirstButtonReturn});
    auto editor = open(root);
    ASSERT_TRUE(editor->kvoMonitoringEnabled());
    // For a series the question comes with the change itself and doesn't wait for the save. The
    // first button settles the span on future occurrences.
    editor->setProperty("recurrenceInterval", qulonglong(2));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(editor->spanOfChanges(), KRDCalSpanRequest::kSpanFutureOccurrences);
    // The span is already decided, so a further change to the rule must not ask again.
    editor->setProperty("recurrenceInterval", qulonglong(3));
    EXPECT_EQ(alerts.shown.size(), 1);
    // The span is settled: the save asks nothing more.
    ASSERT_TRUE(editor->saveEditorChanges());
    EXPECT_EQ(alerts.shown.size(), 1);
    // The open event is the root, the first of the series, so a change from here onwards reaches
    // the rule of the root itself. The later value 3 wins over 2.
    EXPECT_EQ(reload(root)->recurrenceRule()->interval(), 3);
}

TEST_F(EventEditorTest, ARefusedCalendarChangeIsRolledBack)
{
    auto root = weekly(QStringLiteral("Review"), day);
    // This question has two buttons, so the second one is Cancel; the question on saving has
    // three.
    AlertAnswers alerts({EditorAlerts::kFirstButtonReturn + 1}); // Cancel
    auto editor = open(root);
    editor->setCalendarID(CorvaneID::CorvaneIDFromObject(work));
    ASSERT_EQ(alerts.shown.size(), 1);
    // Runs what the editor may have posted to the event loop before the calendar and the pop-up
    // are read.
    QCoreApplication::processEvents();
    ASSERT_TRUE(editor->calendarID());
    EXPECT_TRUE(editor->calendarID()->isIDForObject(home));
    // The pop-up shows the old calendar again.
    ASSERT_TRUE(editor->calendarSelector()->selectedMenuItem());
    EXPECT_EQ(editor->calendarSelector()->selectedMenuItem()->text(), QStringLiteral("Home"));
    // A refused change must leave the span open, or a later change to the series would be saved
    // without asking.
    EXPECT_EQ(editor->spanOfChanges(), KRDCalSpanRequest::kSpanUndecided);
}

TEST_F(EventEditorTest, CancellingTheSpanQuestionKeepsTheEditorOpenAndAsksAgain)
{
    auto root = weekly(QStringLiteral("Yoga"), day);
    const int cancel = EditorAlerts::kFirstButtonReturn + 2; // this, all, Cancel
    // Two replies in order: the first save is cancelled, the second gets the middle button for all
    // occurrences.
    AlertAnswers alerts({cancel, EditorAlerts::kFirstButtonReturn + 1});
    auto editor = open(root);
    editor->setProperty("itemTitle", QStringLiteral("Hot yoga"));

    // Cancelling makes the save return false and is reported to the delegate as an error with code
    // -1, while the store and the event stay as they were.
    EXPECT_FALSE(editor->saveEditorChanges());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown.first().buttons,
              (QStringList{QStringLiteral("Change This Occurrence"), QStringLiteral("Change All Occurrences"), QStringLiteral("Cancel")}));
    ASSERT_EQ(delegate.did.size(), 1);
    EXPECT_EQ(delegate.did.first().error.domain, QStringLiteral("KRDCalendarItemEditorDomain"));
    EXPECT_EQ(delegate.did.first().error.code, -1);
    // The editor must have left its saving state, or the second attempt below would be turned
    // away.
    EXPECT_FALSE(editor->isSaving());
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(reload(root)->title(), QStringLiteral("Yoga"));

    // Asked again; all occurrences this time.
    ASSERT_TRUE(editor->saveEditorChanges());
    EXPECT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(reload(root)->title(), QStringLiteral("Hot yoga"));
    // The delegate still holds the record of the cancelled save, so the successful one is the
    // last.
    EXPECT_TRUE(delegate.did.last().changesOccurrences);
}

TEST_F(EventEditorTest, MovingAWeeklyEventToAnotherDayShiftsItsPatternFirst)
{
    auto root = weekly(QStringLiteral("Swim"), day);
    const int monday = weekdayForTime(day);
    const double tuesday = timeByAddingDays(day, 1);
    auto editor = open(root);
    // Decided beforehand, so that the pattern can be changed without a question to answer; this
    // test queues no replies.
    editor->setSpanOfChanges(KRDCalSpanRequest::kSpanAllOccurrences);

    // Another time on the same day leaves the pattern alone.
    build::updateRecurrenceToMatchNewDate(*editor, day + 3600, day);
    EXPECT_EQ(EditorValues::numbersOf(editor->property("recurrenceDaysOfTheWeek")), QList<int>{monday});
    build::updateRecurrenceToMatchNewDate(*editor, tuesday, day);
    EXPECT_EQ(EditorValues::numbersOf(editor->property("recurrenceDaysOfTheWeek")), QList<int>{weekdayForTime(tuesday)});
    // The scratch rule went with its store.
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(EventEditorTest, SupportedItems)
{
    auto birthdays = store->insertNewObjectOfType<KRCalCalendarEK>();
    birthdays->setType(KRCalCalendarTypeBirthday);
    auto travel = store->insertNewObjectOfType<KRInternalCalendar>();
    // An internal calendar with this ID is refused, like a birthday calendar, whereas a read-only
    // calendar doesn't rule an event out.
    travel->setInternalID(2);
    auto readOnly = store->insertNewObjectOfType<KRCalCalendar>();
    readOnly->setReadOnly(true);
    // Puts a new event on the given calendar, so that the calendar is what differs between the
    // checks.
    auto on = [&](const KRCalCalendar::Ptr& calendar) {
        auto e = event(QStringLiteral("On"), day);
        e->setCalendar(calendar);
        return e;
    };
    EXPECT_FALSE(KRDEventEditorController::EditorSupportsItem(store->insertNewObjectOfType<KRCalTask>()));
    EXPECT_FALSE(KRDEventEditorController::EditorSupportsItem(on(birthdays)));
    EXPECT_FALSE(KRDEventEditorController::EditorSupportsItem(on(travel)));
    EXPECT_TRUE(KRDEventEditorController::EditorSupportsItem(on(readOnly)));
    EXPECT_TRUE(KRDEventEditorController::EditorSupportsItem(event(QStringLiteral("Any"), day)));
    // SetUp doesn't delete calendars, so the three made here would stay in the store for later
    // tests if they were saved.
    store->rollbackChanges();
}

TEST_F(EventEditorTest, WithASystemCalendarOnlyIconCommentsAndURLAreOffered)
{
    auto editor = open(event(QStringLiteral("Sys"), day));
    // Makes a separate ID by way of its string and changes the type on that one. It then looks
    // like the ID of a system calendar, although no such calendar is in the store.
    auto systemID = CorvaneID::CorvaneIDFromString(CorvaneID::CorvaneIDFromObject(work)->stringValue());
    systemID->setObjectType(QStringLiteral("KRCalCalendarEK"));
    editor->setCalendarID(systemID);
    const auto options = editor->allSubEditors();
    ASSERT_EQ(options.size(), 4);
    for (int i = 0; i < options.size(); ++i) {
        // Of the four sections the tags are the one not offered. The tool tip must carry the note
        // in just that case, so the two checks are opposites.
        const bool offered = options[i].type != SubEditorSectionTypeTags;
        EXPECT_EQ(editor->enableSubEditorOptionAtIndex(i), offered) << options[i].type.toStdString();
        EXPECT_EQ(editor->toolTipForSubEditorOptionAtIndex(i).endsWith(QStringLiteral(". Not available for EK Events")), !offered);
    }
    store->rollbackChanges();
}

TEST_F(EventEditorTest, ACalendarChangeMovesTheEventOrTheWholeSeries)
{
    // An event that doesn't repeat moves without a question, so no replies are queued for it.
    auto single = event(QStringLiteral("Single"), day);
    save();
    auto editor = open(single);
    editor->setCalendarID(CorvaneID::CorvaneIDFromObject(work));
    ASSERT_TRUE(editor->saveEditorChanges());
    EXPECT_EQ(reload(single)->calendar(), work);

    // Confirmed while editing: the whole series moves without a span question.
    auto root = weekly(QStringLiteral("Series"), day);
    AlertAnswers alerts({EditorAlerts::kFirstButtonReturn});
    auto seriesEditor = open(root);
    seriesEditor->setCalendarID(CorvaneID::CorvaneIDFromObject(work));
    // Confirming the move settles the span on all occurrences at once, because a series can't be
    // split between calendars here. The save then finds it decided and shows no second alert.
    EXPECT_EQ(seriesEditor->spanOfChanges(), KRDCalSpanRequest::kSpanAllOccurrences);
    ASSERT_TRUE(seriesEditor->saveEditorChanges());
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(reload(root)->calendar(), work);
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(EventEditorTest, MovingWithoutAnEditorTakesTheWholeSeries)
{
    auto root = weekly(QStringLiteral("Class"), day);
    // Takes the calendar's ID first and the event's second. The call saves by itself, as the check
    // for open changes shows, and asks nothing even for a series.
    KRDEventEditorController::SetCalendarIDForEventID(CorvaneID::CorvaneIDFromObject(work), CorvaneID::CorvaneIDFromObject(root));
    EXPECT_EQ(reload(root)->calendar(), work);
    EXPECT_FALSE(store->hasChanges());
    // Not an event: nothing happens.
    KRDEventEditorController::SetCalendarIDForEventID(CorvaneID::CorvaneIDFromObject(home), CorvaneID::CorvaneIDFromObject(work));
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(EventEditorTest, StatusAndURLPanesTieToTheEditor)
{
    // Must come before the editor is opened, so that its factory makes the event panes that the
    // casts below expect.
    registerEventEditorPanes();
    auto e = event(QStringLiteral("Tied"), day);
    e->setBusyStatus(KRCalEvent::BusyStatusTentative);
    e->setUrl(QStringLiteral("https://example.org"));
    save();
    auto editor = open(e);
    auto* status = qobject_cast<StatusController*>(editor->subEditorFactory()->statusChooser());
    auto* url = qobject_cast<URLEditorController*>(editor->subEditorFactory()->URLEditor());
    ASSERT_TRUE(status && url);
    status->view();
    url->view();
    EXPECT_EQ(status->busyStatus(), KRCalEvent::BusyStatusTentative);
    EXPECT_EQ(status->statusPopUp()->currentIndex(), 2);
    EXPECT_EQ(url->urlField()->text(), QStringLiteral("https://example.org"));

    // Picking the shown status still counts as the user's choice.
    status->busyStatusPicked(2);
    EXPECT_TRUE(editor->property("_busyStatusWasExplicitlySet").toBool());
    status->busyStatusPicked(3);
    EXPECT_EQ(editor->property("busyStatus").toLongLong(), KRCalEvent::BusyStatusUnavailable);
    url->urlField()->setText(QString());
    // setText() doesn't emit textEdited(), which is kept for typing, so the test sends the signal
    // itself.
    emit url->urlField()->textEdited(QString());
    EXPECT_EQ(editor->property("URL").toString(), QString());

    // A calendar that offers busy and free only.
    editor->setProperty("calendarAvailabilityMask", qulonglong(3));
    auto* model = qobject_cast<QStandardItemModel*>(status->statusPopUp()->model());
    ASSERT_TRUE(model);
    EXPECT_EQ((QList<bool>{model->item(0)->isEnabled(), model->item(1)->isEnabled(), model->item(2)->isEnabled(),
                           model->item(3)->isEnabled()}),
              (QList<bool>{true, true, false, false}));
    // The registered pane makers are shared state, so they are put back for the tests that follow.
    SubEditorFactory::resetPaneMakers();
}

TEST_F(EventEditorTest, NotesSwitchedToPlainAndBackKeepTheirFormattingUnlessEdited)
{
    NotesEditorController notes;
    notes.view();
    notes.setIsRichText(true);
    const QString rich = QStringLiteral("<b>bold</b> words");
    notes.setNotes(rich);
    // Option 0 is plain text and option 1 rich text. Going to plain keeps the formatted text
    // aside, so going back without an edit restores it and not just the words.
    notes.toggleRichTextOption(0);
    EXPECT_FALSE(notes.isRichText());
    EXPECT_EQ(notes.notes(), QStringLiteral("bold words"));
    notes.toggleRichTextOption(1);
    EXPECT_EQ(notes.notes(), rich);

    notes.toggleRichTextOption(0);
    // An edit makes the text kept aside out of date. Going back must now show the new words, or
    // the edit would be lost.
    notes.commentsField()->setPlainText(QStringLiteral("plain now"));
    notes.toggleRichTextOption(1);
    EXPECT_TRUE(notes.isRichText());
    EXPECT_EQ(notes.notes(), QStringLiteral("plain now"));
}

TEST_F(EventEditorTest, AHiddenBusyRowShrinksThePaneOnce)
{
    StatusController status;
    status.view();
    const double height = status.heightConstant();
    status.setShowBusyStatusSelector(false);
    const double shrunk = status.heightConstant();
    EXPECT_LT(shrunk, height);
    // Hiding a row that is hidden already must not take its height off a second time, or showing
    // it again wouldn't lead back to the first height.
    status.setShowBusyStatusSelector(false);
    EXPECT_EQ(status.heightConstant(), shrunk);
    status.setShowBusyStatusSelector(true);
    EXPECT_EQ(status.heightConstant(), height);
}

TEST_F(EventEditorTest, TemplatesMenuIsSortedAndSaysWhenThereIsNone)
{
    auto editor = open(event(QStringLiteral("Menu"), day));
    editor->fillTemplatesMenu();
    // Without templates the menu holds one disabled entry that says so, instead of opening empty.
    ASSERT_EQ(editor->templateMenu()->actions().size(), 1);
    EXPECT_EQ(editor->templateMenu()->actions().first()->text(), QStringLiteral("No Templates"));
    EXPECT_FALSE(editor->templateMenu()->actions().first()->isEnabled());

    // Added in an order that differs from the expected one. Sorting by character codes would put
    // Alpha before alpha; here case doesn't decide, and the entry titled A comes before the one
    // titled b.
    for (const auto& [name, title] : {std::pair{"beta", "x"}, std::pair{"Alpha", "b"}, std::pair{"alpha", "A"}}) {
        auto t = KRCalEventTemplate::eventTemplate(store);
        t->setTemplateTitle(QString::fromLatin1(name));
        t->setTitle(QString::fromLatin1(title));
    }
    save();
    // The menu isn't tied to the store, so it has to be filled again, and the entry for no
    // templates must be gone.
    editor->fillTemplatesMenu();
    QStringList titles;
    for (QAction* a : editor->templateMenu()->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("beta")}));
}

TEST_F(EventEditorTest, ApplyingATemplateKeepsTheDayAndAddsToTitleAndTags)
{
    auto e = event(QStringLiteral("with Ann"), day);
    e->setTags({KRTag::tagNamed(QStringLiteral("Mine"), true, store)});
    auto timed = KRCalEventTemplate::eventTemplate(store);
    timed->setTitle(QStringLiteral("Lunch"));
    timed->setIsAllDay(false);
    // Lies a week before the event and carries 17 seconds. Applying it takes the time of day but
    // neither the date nor the seconds, so the start becomes 12:00:00 on the event's own day.
    timed->setStartDate(day - 7 * 86400 + 3 * 3600 + 17); // 12:00:17 a week earlier
    timed->setEndDate(timed->startDate() + 5400);
    timed->setTags({KRTag::tagNamed(QStringLiteral("Food"), true, store)});
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setRelativeTrigger(-300);
    timed->setAlarms({alarm});
    save();

    auto editor = open(e);
    // Gives the editor an alarm that the template has to replace. Title and tags are treated
    // differently: the template's title goes in front and its tags are added behind.
    editor->setProperty("alarms", QVariantList{relative(-900)});
    editor->applyTemplate(*timed);
    EXPECT_EQ(editor->property("itemTitle").toString(), QStringLiteral("Lunch with Ann"));
    QStringList tags;
    for (const QVariant& t : editor->property("tags").toList())
        tags << t.toMap().value(QStringLiteral("title")).toString();
    EXPECT_EQ(tags, (QStringList{QStringLiteral("Mine"), QStringLiteral("Food")}));
    EXPECT_EQ(editor->property("alarms").toList(), QVariantList{relative(-300)});
    EXPECT_EQ(timeOf(editor->property("startDate")), day + 3 * 3600);
    EXPECT_EQ(timeOf(editor->property("endDate")), day + 3 * 3600 + 5400);

    // All-day templates keep their number of days.
    for (int days : {1, 3}) {
        auto allDay = KRCalEventTemplate::eventTemplate(store);
        allDay->setIsAllDay(true);
        const double first = startOfDayForTime(defaultTimeZone(), day - 30 * 86400);
        allDay->setStartDate(first);
        // The last second of the last day: for days = 3 that is the day two after the first, so
        // one day needs no step at all.
        allDay->setEndDate(endOfDayForTime(defaultTimeZone(), timeByAddingDays(first, days - 1)));
        // The round before moved the start to midnight, so it is set to 09:00 again to show that
        // the template does that each time.
        editor->setProperty("startDate", variantFromTimeValue(day));
        editor->applyTemplate(*allDay);
        const double start = timeOf(editor->property("startDate"));
        EXPECT_EQ(start, startOfDayForTime(defaultTimeZone(), day)) << days;
        EXPECT_EQ(timeOf(editor->property("endDate")), endOfDayForTime(defaultTimeZone(), timeByAddingDays(start, days - 1))) << days;
    }
    store->rollbackChanges();
}

TEST_F(EventEditorTest, AMovedOccurrenceCannotSpeakForTheWholeSeries)
{
    auto root = weekly(QStringLiteral("Piano"), day);
    KRCalEvent::Ptr occurrence;
    // The range of 21 days holds several occurrences of the weekly series; the one a week after
    // the root is picked by its occurrence date.
    for (const auto& object : store->eventsAndOccurrencesForFetchRequest(store->eventFetchRequestWithStartDate(day, timeByAddingDays(day, 21))))
        if (auto row = std::dynamic_pointer_cast<KRCalEvent>(object); row && row->occurrenceDate() == timeByAddingDays(day, 7))
            occurrence = row;
    ASSERT_TRUE(occurrence);
    AlertAnswers alerts({EditorAlerts::kFirstButtonReturn});
    auto editor = open(occurrence);
    EXPECT_FALSE(editor->isRootEvent());
    // Moves this one occurrence by an hour. Its new dates can't hold for the series as a whole, so
    // the question offers this or future occurrences, while the title change of a root offers this
    // or all.
    editor->setProperty("startDate", variantFromTimeValue(timeByAddingDays(day, 7) + 3600));
    editor->setProperty("endDate", variantFromTimeValue(timeByAddingDays(day, 7) + 7200));
    ASSERT_TRUE(editor->saveEditorChanges());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown.first().buttons, (QStringList{QStringLiteral("Change This Occurrence"),
                                                         QStringLiteral("Change Future Occurrences"), QStringLiteral("Cancel")}));
}

// Attendees are shown in their own section, opened by itself when there are any, and never
// count as a change or get written.
TEST_F(EventEditorTest, AttendeesAreShownAndNeverWritten)
{
    registerEventEditorPanes();
    // An event without attendees has the usual four sections, so the extra one depends on the
    // event and not on the registered panes.
    auto plain = open(event(QStringLiteral("Alone"), day));
    EXPECT_EQ(plain->allSubEditors().size(), 4) << "no attendees, no section";

    auto e = event(QStringLiteral("Review"), day);
    std::vector<std::shared_ptr<KRCalAttendee>> people;
    struct Person {
        const char* name;
        const char* email;
        qint64 status;
    };
    // The second entry has an empty name, so both the fallback to the address and the declined
    // status are covered.
    for (const Person& p : {Person{"Ann Lee", "ann@example.com", KRCalAttendee::StatusAccepted}, Person{"", "bob@example.com", KRCalAttendee::StatusDeclined}}) {
        auto a = store->insertNewObjectOfType<KRCalAttendee>();
        a->setCommonName(QString::fromUtf8(p.name));
        a->setEmail(QString::fromLatin1(p.email));
        a->setStatus(p.status);
        people.push_back(a);
    }
    e->setAttendees(people);
    save();

    auto editor = open(e);
    const QVariantList entries = editor->property("attendees").toList();
    ASSERT_EQ(entries.size(), 2);
    QStringList names;
    for (const QVariant& entry : entries)
        names << entry.toMap().value(QStringLiteral("name")).toString();
    // Sorted because the test doesn't rely on the order in which the store returns the attendees.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Ann Lee", "bob@example.com"})) << "an attendee without a name shows the address";
    auto* pane = qobject_cast<AttendeeChooserController*>(editor->subEditorViewControllerForSectionType(SubEditorSectionTypeAttendees));
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(editor->shownSubEditors().contains(pane)) << "opened by itself";
    EXPECT_TRUE(pane->attendeeField()->text().contains(QStringLiteral("Ann Lee")));
    // The tool tip gives the status in words after the address, so the field itself can stay
    // short.
    EXPECT_TRUE(pane->attendeeField()->toolTip().contains(QStringLiteral("bob@example.com>: declined")));
    EXPECT_TRUE(pane->attendeeField()->isReadOnly());

    // Filling in the attendees must not mark the editor as changed, and the save after it leaves
    // both in the store.
    EXPECT_FALSE(editor->_changesHaveBeenMade());
    ASSERT_TRUE(editor->saveEditorChanges());
    EXPECT_EQ(reload(e)->attendees().size(), 2u);
    EXPECT_FALSE(store->hasChanges());
}
