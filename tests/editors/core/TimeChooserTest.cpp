/*
 * Tests the pane that edits an item's dates, repeat rule and alarms, first by itself and then tied
 * to a TestEditor. The Pane fixture fixes the clock and clears the settings; a test writes values
 * as Qt properties, calls activate() and then works the controls or calls their handlers. Results
 * are read back from the properties and from the widgets, since the two have to agree. The alarm
 * tests rest on a pairing by position between alarms() and alarmRows(), the layout checks on the
 * sum in expectedHeight(). Tests with an editor check that values pass in both directions.
 */
#include "EditorFixture.h"

#include "editors/core/TimeChooserController.h"

#include "common/colors/Contrast.h"
#include "common/widgets/DatePicker.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "support/Screenshots.h"
#include "support/TestClock.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QStyle>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

using platform::TimeValue;

namespace {

// Takes the fields as local time, so the value depends on the process's zone, which main() sets
// before the application starts. The year is fixed at 2026, where 17 and 31 March are both
// Tuesdays; the weekday numbers in the tests depend on that.
TimeValue local(int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return platform::fromQDateTime(QDateTime(QDate(2026, month, day), QTime(hour, minute, second)));
}

QVariant numbers(std::initializer_list<int> values) { return EditorValues::numberList(QList<int>(values)); }

// A pane whose rows' interface holds no row at all.
class PaneWithoutRows : public TimeChooserController {
protected:
    // Kind::None still goes to the base class, so the row for an empty list exists and the pane
    // can be shown. Other kinds give null, which is the failure that addAlarmRow() has to survive.
    AlarmRowView* makeAlarmRow(AlarmRowView::Kind kind) override
    {
        return kind == AlarmRowView::Kind::None ? TimeChooserController::makeAlarmRow(kind) : nullptr;
    }
};

struct Pane : ::testing::Test {
    // Declared before the pane, so it is constructed first and destroyed after the pane is gone.
    kr::test::ClockRestorer clock;
    TimeChooserController pane;
    void SetUp() override
    {
        // The settings are cleared and the clock is set before view() is first asked for, so what
        // the pane reads while building its view doesn't depend on an earlier test or on today's
        // date.
        clearEditorSettings();
        platform::Clock::set(local(3, 1, 12));
        pane.view()->resize(320, 200);
    }
    // Stands in for the host showing the pane. Tests that need loaded controls write their
    // properties first and call this afterwards.
    void activate() { pane.viewWillBecomeActive(); }
    // Designed height less the empty-list row, plus the rows and the end-of-repeat row shown.
    double expectedHeight()
    {
        // The designed height already contains the empty-list row, so that row is taken off and
        // then either the alarm rows or the empty-list row is added. No alarm and one alarm
        // therefore give the same height, and three alarms give two row heights more.
        double h = TimeChooserController::kInterfaceHeight - AlarmRowView::kRowHeight;
        h += pane.alarmRows().size() * AlarmRowView::kRowHeight;
        if (pane.alarmRows().isEmpty())
            h += AlarmRowView::kRowHeight;
        if (pane.isShowingEndRepeatOption())
            h += TimeChooserController::kEndRepeatRowHeight;
        return h;
    }
};

} // namespace

TEST_F(Pane, RepeatPopUpReadsWhatTheValuesStandFor)
{
    // One row of the table: the recurrence values to write and the pop-up position they should
    // read as. Positions 0 to 5 are the fixed choices and 7 is the custom one.
    struct Case {
        const char* name;
        TimeValue reference;
        bool repeats;
        qint64 type;
        qulonglong interval;
        // An empty QVariant here means that no list is set, which is not the same as a list
        // without entries: weekly with {} reads as position 2, weekly with numbers({}) as 7.
        QVariant week, month, year, nth;
        qint64 position;
    };
    // Weekdays count from 1 for Sunday, so the list {3} matches tue17 and reads as plain weekly,
    // while {2} is a Monday and reads as custom. With none as the reference there is no day to
    // compare with, and {5} still reads as plain weekly.
    const TimeValue tue17 = local(3, 17, 10), tue31 = local(3, 31, 10), none = 63113904000.0;
    const QVariant nthSet = QVariantList{EditorValues::nthWeekDay(3, 3)};
    const Case cases[] = {
        {"off", tue17, false, 1, 1, {}, {}, {}, {}, 0},
        {"daily", tue17, true, 0, 1, {}, {}, {}, {}, 1},
        {"weekly on the start's day", tue17, true, 1, 1, numbers({3}), {}, {}, {}, 2},
        {"weekly without days", tue17, true, 1, 1, {}, {}, {}, {}, 2},
        {"two weeks", tue17, true, 1, 2, numbers({3}), {}, {}, {}, 3},
        {"weekly on another day", tue17, true, 1, 1, numbers({2}), {}, {}, {}, 7},
        {"weekly on two days", tue17, true, 1, 1, numbers({2, 6}), {}, {}, {}, 7},
        {"weekly, empty list", tue17, true, 1, 1, numbers({}), {}, {}, {}, 7},
        {"every 3 days", tue17, true, 0, 3, {}, {}, {}, {}, 7},
        {"monthly on the 31st", tue31, true, 2, 1, {}, numbers({31}), {}, {}, 4},
        {"monthly with an nth weekday", tue17, true, 2, 1, {}, {}, {}, nthSet, 7},
        {"yearly", tue17, true, 3, 1, {}, {}, numbers({3}), {}, 5},
        {"every 2 years", tue17, true, 3, 2, {}, {}, {}, {}, 7},
        {"no reference date", none, true, 1, 1, numbers({5}), {}, {}, {}, 2},
        {"unknown type", tue17, true, 9, 1, {}, {}, {}, {}, 7},
    };
    for (const Case& c : cases) {
        // The same pane serves the whole table, so a round writes the lists it doesn't use as
        // well. Otherwise the {31} of the monthly row would still be set in the rows after it.
        pane.setProperty("recurrenceReferenceTime", c.reference);
        pane.setProperty("recurrenceType", c.type);
        pane.setProperty("recurrenceInterval", c.interval);
        pane.setProperty("recurrenceDaysOfTheWeek", c.week);
        pane.setProperty("recurrenceDaysOfTheMonth", c.month);
        pane.setProperty("recurrenceMonthsOfTheYear", c.year);
        pane.setProperty("nthWeekDaysOfTheMonth", c.nth);
        pane.setProperty("hasRecurrence", c.repeats);
        EXPECT_EQ(pane.recurrenceMenuSelection(), c.position) << c.name;
    }
}

TEST_F(Pane, FixedChoicesClearTheListsAndCustomCancelChangesNothing)
{
    pane.setProperty("startDate", local(3, 17, 10));
    pane.setProperty("endDate", local(3, 17, 11));
    pane.setProperty("recurrenceReferenceTime", local(3, 17, 10));
    pane.setProperty("recurrenceType", 3);
    // March alone would be the start's own month and read as plain yearly; the added September
    // makes the rule custom, position 7.
    pane.setProperty("recurrenceMonthsOfTheYear", numbers({3, 9}));
    pane.setProperty("hasRecurrence", true);
    activate();
    EXPECT_EQ(pane.repeatPopUpMenu()->currentIndex(), 7);
    EXPECT_TRUE(pane.isShowingEndRepeatOption());
    pane._processRecurrenceMenuSelectionChangingToIndex(5);
    // The fixed choice has to remove the list, not empty it, because a list that is present but
    // empty would still read as custom.
    EXPECT_FALSE(pane.property("recurrenceMonthsOfTheYear").isValid());
    EXPECT_EQ(pane.repeatPopUpMenu()->currentIndex(), 5);
    EXPECT_EQ(pane.property("recurrenceType").toLongLong(), 3);
    EXPECT_TRUE(pane.property("hasRecurrence").toBool());

    // Custom, then Cancel: every value and the pop-up as before.
    pane._processRecurrenceMenuSelectionChangingToIndex(0);
    EXPECT_FALSE(pane.isShowingEndRepeatOption());
    // setCurrentIndex() doesn't emit activated(), the signal of a user's pick, so the test calls
    // the handler itself.
    pane.repeatPopUpMenu()->setCurrentIndex(7);
    pane.recurrenceMenuSelectionChanged();
    ASSERT_NE(pane.customRecurrenceSheet(), nullptr);
    EXPECT_TRUE(pane.customRecurrenceSheet()->sheetWindow()->isVisible());
    // Opening the sheet must not touch the pane's values: the rule was switched off above and
    // stays off until OK is pressed.
    EXPECT_FALSE(pane.property("hasRecurrence").toBool());
    QTest::mouseClick(pane.customRecurrenceSheet()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(pane.repeatPopUpMenu()->currentIndex(), 0);
    EXPECT_FALSE(pane.isShowingEndRepeatOption());
    EXPECT_FALSE(pane.property("hasRecurrence").toBool());
    EXPECT_EQ(pane.heightConstant(), expectedHeight());

    // Custom, then OK: the sheet's values.
    pane.repeatPopUpMenu()->setCurrentIndex(7);
    pane.recurrenceMenuSelectionChanged();
    KRDCustomRecurrenceRuleController* sheet = pane.customRecurrenceSheet();
    // Monthly is the third frequency. No day is picked in the sheet, so it takes the start's day:
    // the pane gets {17}, and since the reference is the 17th too, the pop-up shows the fixed
    // monthly choice 4 and not custom.
    sheet->frequencyPopup()->setCurrentIndex(2);
    sheet->frequencyChanged();
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_TRUE(pane.property("hasRecurrence").toBool());
    EXPECT_EQ(pane.property("recurrenceType").toLongLong(), 2);
    EXPECT_EQ(pane.property("recurrenceDaysOfTheMonth"), numbers({17}));
    EXPECT_EQ(pane.repeatPopUpMenu()->currentIndex(), 4);
    EXPECT_FALSE(pane.recurrenceDescriptionField()->text().isEmpty());
    // Position 6 can't be chosen.
    EXPECT_FALSE(pane.repeatPopUpMenu()->model()->flags(pane.repeatPopUpMenu()->model()->index(6, 0)) &
                 Qt::ItemIsEnabled);
}

// Switching all-day on widens 10:30 to 11:15 into the whole day, 86399 seconds from 00:00:00 to
// 23:59:59. Switching it off doesn't bring the old times back but puts the event at 08:00 with the
// default length of an hour.
TEST_F(Pane, AllDayRederivesBothDates)
{
    pane.setProperty("startDate", local(3, 17, 10, 30));
    pane.setProperty("endDate", local(3, 17, 11, 15));
    activate();
    pane.setIsAllDay(true);
    EXPECT_EQ(pane.startDate().toDouble(), local(3, 17));
    EXPECT_EQ(pane.endDate().toDouble(), local(3, 17, 23, 59, 59));
    EXPECT_EQ(pane.duration(), 86399);
    // isVisibleTo() tells whether the picker would show if the pane did, so the check works
    // although the pane's window was not opened.
    EXPECT_FALSE(pane.startTimePicker()->isVisibleTo(pane.view()));
    pane.setIsAllDay(false);
    EXPECT_EQ(pane.startDate().toDouble(), local(3, 17, 8));
    EXPECT_EQ(pane.endDate().toDouble(), local(3, 17, 9));
    EXPECT_TRUE(pane.startTimePicker()->isVisibleTo(pane.view()));
    KRDefaultKeys::sharedGroupDefaults().setInteger(1800, EditorKeys::KRDefaultNewEventDuration);
    // The value is already false, yet the pane acts on this write as well: with a default length
    // of 1800 seconds the end moves from 09:00 to 08:30.
    pane.setIsAllDay(false);
    EXPECT_EQ(pane.endDate().toDouble(), local(3, 17, 8, 30));
    // Without the setting the default length is an hour again. The 09:30 expected below thus shows
    // the kept half hour, where the default would give 10:00.
    KRDefaultKeys::sharedGroupDefaults().setObject(QVariant(), EditorKeys::KRDefaultNewEventDuration);
    // Changing the start in the controls keeps the length.
    pane.setProperty("startDate", local(3, 17, 9));
    pane.startDateChanged_();
    EXPECT_EQ(pane.endDate().toDouble(), local(3, 17, 9, 30));
}

TEST_F(Pane, AlarmRowsFollowTheListAndTheHeightRule)
{
    pane.setProperty("startDate", local(3, 17, 10));
    pane.setProperty("endDate", local(3, 17, 11));
    activate();
    // indexOf() gives -1 for a widget that is not in the layout, so this says that the row for the
    // empty list is in place.
    EXPECT_NE(pane.alarmStackView()->layout()->indexOf(pane.noAlarmsView()), -1);
    EXPECT_EQ(pane.heightConstant(), expectedHeight());
    // The button of the empty-list row adds the first alarm and the two calls add one each, which
    // makes three rows and three entries. With the settings cleared a new alarm gets a trigger of
    // 900.
    QTest::mouseClick(pane.noAlarmsView()->noneButton(), Qt::LeftButton);
    pane.addAlarmRow();
    pane.addAlarmRow();
    ASSERT_EQ(pane.alarmRows().size(), 3);
    EXPECT_EQ(pane.alarms().size(), 3);
    EXPECT_EQ(pane.alarms().first().toMap().value(EditorKeys::relativeTrigger).toDouble(), 900);
    EXPECT_EQ(pane.alarmStackView()->layout()->indexOf(pane.noAlarmsView()), -1);
    EXPECT_EQ(pane.heightConstant(), expectedHeight());
    kr::test::grabAndSave(pane.view(), QStringLiteral("time_pane_three_alarms"));

    // The rows' values reach the list by position.
    auto* last = qobject_cast<RelativeAlarmRowView*>(pane.alarmRows()[2]);
    // Setting the value on the row isn't enough; alarmValueChanged() carries it into the list, at
    // the position the row holds. Here that is entry 2.
    last->setRelativeAlarmTrigger(7200);
    pane.alarmValueChanged(last);
    EXPECT_EQ(pane.alarms()[2].toMap().value(EditorKeys::relativeTrigger).toDouble(), 7200);

    // The middle one goes: the last becomes tag 1 and keeps its plus button.
    QTest::mouseClick(pane.alarmRows()[1]->minusButton(), Qt::LeftButton);
    ASSERT_EQ(pane.alarmRows().size(), 2);
    EXPECT_EQ(pane.alarmRows()[1], last);
    EXPECT_EQ(last->tag(), 1);
    EXPECT_FALSE(last->plusButtonIsHidden());
    EXPECT_TRUE(pane.alarmRows()[0]->plusButtonIsHidden());
    // The entry has moved along with its row, from position 2 to 1. If the list and the rows were
    // shortened at different places, the default 900 would be found here.
    EXPECT_EQ(pane.alarms()[1].toMap().value(EditorKeys::relativeTrigger).toDouble(), 7200);
    QTest::mouseClick(last->minusButton(), Qt::LeftButton);
    // The plus button belongs to the last row, so the first row gets it once it is the one row
    // left.
    EXPECT_FALSE(pane.alarmRows()[0]->plusButtonIsHidden());
    QTest::mouseClick(pane.alarmRows()[0]->minusButton(), Qt::LeftButton);
    EXPECT_TRUE(pane.alarms().isEmpty());
    EXPECT_NE(pane.alarmStackView()->layout()->indexOf(pane.noAlarmsView()), -1);
    EXPECT_EQ(pane.heightConstant(), expectedHeight());
}

TEST_F(Pane, RowKindsFollowAllDayAndTheFixedDateToggle)
{
    pane.setProperty("startDate", local(3, 17));
    pane.setProperty("endDate", local(3, 17, 23, 59, 59));
    pane.setProperty("isAllDay", true);
    // An all-day item gets another kind of row for the same relative trigger key. The 54000
    // seconds are 15 hours, a value that can't be mistaken for the timed default of 900 after the
    // switch.
    pane.setProperty("alarms", QVariantList{QVariantMap{{EditorKeys::relativeTrigger, 54000.0}}});
    activate();
    ASSERT_EQ(pane.alarmRows().size(), 1);
    EXPECT_EQ(pane.alarmRows()[0]->kind(), AlarmRowView::Kind::AllDayRelative);
    // To timed: one row takes the timed default.
    KRDefaultKeys::sharedGroupDefaults().setInteger(-1, EditorKeys::KRDefaultAlarm);
    pane.setIsAllDay(false);
    ASSERT_EQ(pane.alarmRows()[0]->kind(), AlarmRowView::Kind::Relative);
    EXPECT_EQ(pane.alarms()[0].toMap().value(EditorKeys::relativeTrigger).toDouble(), 900);
    // To a fixed date: the reference less the trigger.
    pane.toggleAlarmRowTypes(pane.alarmRows()[0]);
    ASSERT_EQ(pane.alarmRows()[0]->kind(), AlarmRowView::Kind::Absolute);
    EXPECT_EQ(pane.alarms()[0].toMap().value(EditorKeys::absoluteTriggerDate).toDouble(),
              pane.startDate().toDouble() - 900);
    EXPECT_EQ(pane.heightConstant(), expectedHeight());
}

TEST_F(Pane, AnAlarmIsListedOnlyWithItsRow)
{
    PaneWithoutRows broken;
    broken.view();
    broken.setProperty("startDate", local(3, 17, 10));
    broken.viewWillBecomeActive();
    // Capturing starts after the pane is active, so the single message counted below comes from
    // addAlarmRow(). When no row can be made the list must stay empty too, or entries and rows
    // would no longer match by position.
    EditorLogCapture log;
    broken.addAlarmRow();
    EXPECT_TRUE(broken.alarms().isEmpty());
    EXPECT_TRUE(broken.alarmRows().isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("Error creating new alarm row")), 1);
}

TEST_F(Pane, EndOfRepeatCountAndDate)
{
    pane.setProperty("startDate", local(3, 17, 10));
    pane.setProperty("endDate", local(3, 17, 11));
    pane.setProperty("hasRecurrence", true);
    pane.setProperty("recurrenceType", 0);
    activate();
    ASSERT_TRUE(pane.isShowingEndRepeatOption());
    // Choice 1 ends the repeat after a count, which starts at 1, and choice 2 ends it on a date.
    pane.endRecurrencePopup()->setCurrentIndex(1);
    pane.endRecurrenceOptionChanged();
    auto end = pane.property("recurrenceEnd").value<KRCalRecurrenceEnd>();
    EXPECT_EQ(end.occurrenceCount(), 1);
    EXPECT_TRUE(pane.endRecurrenceCountTextField()->isVisibleTo(pane.view()));

    pane.endRecurrenceCountTextField()->setFocus();
    // Four inputs that are not a positive whole number: zero, a negative one, digits with a
    // letter, and nothing. They have to beep once and put the last good count back into the field
    // and the rule.
    for (const QString& typed : {QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("2a"), QString()}) {
        const int beeps = EditorBeep::count();
        pane.endRecurrenceCountTextField()->selectAll();
        // Needed for the empty input: keyClicks() with no text sends nothing, so without this key
        // the selected 1 would stay in the field and be accepted.
        QTest::keyClick(pane.endRecurrenceCountTextField(), Qt::Key_Backspace);
        QTest::keyClicks(pane.endRecurrenceCountTextField(), typed);
        QTest::keyClick(pane.endRecurrenceCountTextField(), Qt::Key_Return);
        EXPECT_EQ(EditorBeep::count(), beeps + 1) << typed.toStdString();
        EXPECT_EQ(pane.endRecurrenceCountTextField()->text(), QStringLiteral("1"));
        EXPECT_EQ(pane.property("recurrenceEnd").value<KRCalRecurrenceEnd>().occurrenceCount(), 1);
    }
    pane.endRecurrenceCountTextField()->selectAll();
    QTest::keyClicks(pane.endRecurrenceCountTextField(), QStringLiteral("12"));
    QTest::keyClick(pane.endRecurrenceCountTextField(), Qt::Key_Return);
    EXPECT_EQ(pane.property("recurrenceEnd").value<KRCalRecurrenceEnd>().occurrenceCount(), 12);

    pane.endRecurrencePopup()->setCurrentIndex(2);
    pane.endRecurrenceOptionChanged();
    // value() gives a copy, so the recurrence end has to be read again after a change. The first
    // date offered is the last second of 17 March, the day the event is on.
    end = pane.property("recurrenceEnd").value<KRCalRecurrenceEnd>();
    EXPECT_TRUE(end.usesEndDate());
    EXPECT_EQ(end.endTime(), local(3, 17, 23, 59, 59));
    // An end before the event's end beeps and keeps the end.
    const int beeps = EditorBeep::count();
    // 10 March lies a week before the event itself, so the date is refused and the end chosen
    // above stays.
    pane.endRecurrenceDateField()->setDateValue(local(3, 10));
    pane.endRecurrenceDateChanged();
    EXPECT_EQ(EditorBeep::count(), beeps + 1);
    EXPECT_EQ(pane.property("recurrenceEnd").value<KRCalRecurrenceEnd>().endTime(), local(3, 17, 23, 59, 59));
}

TEST_F(Pane, AnEditorLoadsAnItemWithItsTimesUnchanged)
{
    // The set-ups write the dates before all-day; the pane re-derives dates on every all-day
    // write, so a tie that passed unchanged values would move them.
    struct Case {
        TimeValue start, end;
        bool allDay;
    };
    // One timed item of 45 minutes and one all-day item over two days. Times worked out anew by
    // the pane would be an hour from 08:00 for the first, so a wrong load shows at once.
    for (const Case c : {Case{local(3, 17, 10, 30), local(3, 17, 11, 15), false},
                         Case{local(3, 17), local(3, 18, 23, 59, 59), true}}) {
        TestEditor editor;
        editor.view();
        editor.setProperty("startDate", c.start);
        editor.setProperty("endDate", c.end);
        editor.setProperty("isAllDay", c.allDay);
        // Writes the same value a second time on purpose: it must not reach the pane as a change,
        // or 10:30 to 11:15 would become 08:00 to 09:00.
        editor.setProperty("isAllDay", c.allDay);
        auto* pane = qobject_cast<TimeChooserController*>(editor.timeChooserController());
        ASSERT_NE(pane, nullptr);
        pane->viewWillBecomeActive();
        EXPECT_EQ(editor.property("startDate").toDouble(), c.start);
        EXPECT_EQ(editor.property("endDate").toDouble(), c.end);
        EXPECT_EQ(pane->startDate().toDouble(), c.start);
        EXPECT_EQ(pane->isAllDay(), c.allDay);
        // And a change in the pane reaches the editor.
        pane->addAlarmRow();
        EXPECT_EQ(editor.property("alarms").toList().size(), 1);
    }
}

// An opened item's alarms reach the pane after it was first shown: they are drawn, and rows
// and entries stay paired, so a removed row removes its own alarm and nothing else.
TEST_F(Pane, AnEditorShowsTheItemsAlarmsAndEditsThemAsShown)
{
    const QVariantMap stored{{EditorKeys::relativeTrigger, -900.0}};
    TestEditor editor;
    editor.setProperty("startDate", local(3, 17, 10));
    editor.setProperty("endDate", local(3, 17, 11));
    // The alarms are in the editor before its view is asked for, and the test doesn't activate the
    // pane itself. The row must be there all the same, with the -900 kept as stored.
    editor.setProperty("alarms", QVariantList{stored});
    editor.view();
    auto* pane = qobject_cast<TimeChooserController*>(editor.timeChooserController());
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->alarmRows().size(), 1);
    EXPECT_EQ(pane->alarmStackView()->layout()->indexOf(pane->noAlarmsView()), -1);
    EXPECT_EQ(pane->alarmRows()[0]->kind(), AlarmRowView::Kind::Relative);
    EXPECT_EQ(pane->alarms(), QVariantList{stored});

    // A later load (another item into the same editor) redraws the rows too.
    const QVariantMap other{{EditorKeys::absoluteTriggerDate, double(local(3, 17, 9))}};
    editor.setProperty("alarms", QVariantList{stored, other});
    ASSERT_EQ(pane->alarmRows().size(), 2);
    EXPECT_EQ(pane->alarmRows()[1]->kind(), AlarmRowView::Kind::Absolute);

    // Removes the first of two alarms of different kinds. If the rows and the entries were out of
    // step, the relative entry would be left over in place of the fixed date.
    QTest::mouseClick(pane->alarmRows()[0]->minusButton(), Qt::LeftButton);
    EXPECT_EQ(editor.property("alarms").toList(), QVariantList{other});
    ASSERT_EQ(pane->alarmRows().size(), 1);
    EXPECT_EQ(pane->alarmRows()[0]->kind(), AlarmRowView::Kind::Absolute);
}

TEST_F(Pane, EntriesWithoutExactlyOneTriggerAreDropped)
{
    // Capturing starts before the alarms are written, so the messages count whether the entries
    // are dropped on writing or on activation.
    EditorLogCapture log;
    pane.setProperty("startDate", local(3, 17, 10));
    // Of the four entries the first and the last have one trigger and stay; the second has both
    // and the third has none. The fixed date therefore moves from position 3 to position 1.
    pane.setProperty("alarms", QVariantList{QVariantMap{{EditorKeys::relativeTrigger, 600.0}},
                                            QVariantMap{{EditorKeys::relativeTrigger, 60.0},
                                                        {EditorKeys::absoluteTriggerDate, local(3, 17, 9)}},
                                            QVariantMap{}, QVariantMap{{EditorKeys::absoluteTriggerDate, local(3, 17, 9)}}});
    activate();
    ASSERT_EQ(pane.alarms().size(), 2);
    ASSERT_EQ(pane.alarmRows().size(), 2);
    EXPECT_EQ(pane.alarmRows()[1]->kind(), AlarmRowView::Kind::Absolute);
    EXPECT_EQ(log.count(QStringLiteral("Skipping an alarm entry")), 2);
}

TEST_F(Pane, EveryControlIsNamedAndReachableByKeyboard)
{
    pane.setProperty("startDate", local(3, 17, 10));
    pane.setProperty("endDate", local(3, 17, 11));
    pane.setProperty("hasRecurrence", true);
    pane.setProperty("alarms", QVariantList{QVariantMap{{EditorKeys::relativeTrigger, 600.0}}});
    activate();
    pane.view()->show();
    pane.repeatPopUpMenu()->setCurrentIndex(7);
    pane.recurrenceMenuSelectionChanged();
    TestEditor editor;
    editor.view()->show();
    // Walks the pane, the custom repeat sheet opened above and a complete editor. A control that
    // takes the focus must have an accessible name or, for a button, a text, or a screen reader
    // has nothing to say for it.
    for (QWidget* root : {pane.view(), pane.customRecurrenceSheet()->view(), editor.view()}) {
        int reachable = 0;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            // Passes over widgets that can't take the focus, that are hidden, or that take it on
            // behalf of their parent; in the last case the parent is the one checked.
            if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(root) || w->parentWidget()->focusProxy() == w)
                continue;
            if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
                continue; // the inner field of a date or number field
            const auto* button = qobject_cast<QAbstractButton*>(w);
            EXPECT_TRUE(!w->accessibleName().isEmpty() || (button && !button->text().isEmpty()))
                << w->metaObject()->className();
            reachable += (w->focusPolicy() & Qt::TabFocus) ? 1 : 0;
        }
        // Guards against a loop that has skipped nearly everything and so would pass without
        // checking much.
        EXPECT_GT(reachable, 5);
    }
    pane.setProperty("disableRecurrenceEditing", true);
    EXPECT_FALSE(pane.repeatPopUpMenu()->isEnabled());
}

namespace {
// A pane that allows no alarms, as the task pane does for a task without a due date.
class PaneWithoutAlarms : public TimeChooserController {
public:
    // Can be changed so that one pane goes from allowing alarms to refusing them and back. The
    // pane isn't told of the change, so validatePresenceOfExistingAlarms() has to be called after
    // it.
    bool allowed = true;
    bool allowAnyAlarms() const override { return allowed; }
};
} // namespace

TEST_F(Pane, PanesThatAllowNoAlarmsDropThemAndDisableAdding)
{
    PaneWithoutAlarms p;
    p.view();
    p.setProperty("startDate", local(3, 17, 10));
    p.viewWillBecomeActive();
    p.addAlarmRow();
    p.addAlarmRow();
    p.allowed = false;
    // Two alarms exist at this point. The call has to empty the list and the rows together, hide
    // the plus button of the empty-list row and say in its tool tip why it is gone.
    p.validatePresenceOfExistingAlarms();
    EXPECT_TRUE(p.alarms().isEmpty());
    EXPECT_TRUE(p.alarmRows().isEmpty());
    EXPECT_TRUE(p.noAlarmsView()->plusButtonIsHidden());
    EXPECT_EQ(p.noAlarmsView()->plusButton()->toolTip(),
              platform::strings::localizedString(QStringLiteral("AlarmsRequireDueDate")));
    p.allowed = true;
    p.validatePresenceOfExistingAlarms();
    EXPECT_FALSE(p.noAlarmsView()->plusButtonIsHidden());
    EXPECT_TRUE(p.noAlarmsView()->plusButton()->toolTip().isEmpty());
}

// The date fields write in the palette's text colour of their state in a light and a dark palette;
// a start after the end turns them red, still readable on the field.
TEST_F(Pane, DateFieldsTakeThePalettesTextColour)
{
    QPalette dark;
    for (const auto& [role, color] : {std::pair{QPalette::Base, QColor(0x2d, 0x2d, 0x2d)}, {QPalette::Window, QColor(0x35, 0x35, 0x35)},
                                      {QPalette::Text, QColor(0xee, 0xee, 0xec)}, {QPalette::WindowText, QColor(0xee, 0xee, 0xec)}})
        dark.setColor(role, color);
    // Has to follow the loop: setColor() without a group writes the colour for all groups and
    // would overwrite this one for disabled text.
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8a, 0x8a, 0x86));
    const struct {
        const char* name;
        QPalette palette;
    } palettes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", dark}};
    int day = 10; // new dates each round: the colour is set when the dates change
    for (const auto& c : palettes) {
        SCOPED_TRACE(c.name);
        ++day;
        pane.view()->setPalette(c.palette);
        activate();
        QNDatePicker* start = pane.startDatePicker();
        // Reads the palette of the line edit inside the date field at the time of the call, so the
        // same lambda serves before and after a date change.
        const auto drawnText = [&](QPalette::ColorGroup group) { return start->findChild<QLineEdit*>()->palette().color(group, QPalette::Text); };
        pane.setProperty("startDate", local(3, day, 10));
        pane.setProperty("endDate", local(3, day, 11));
        EXPECT_EQ(drawnText(QPalette::Active), c.palette.color(QPalette::Active, QPalette::Text));
        EXPECT_EQ(drawnText(QPalette::Disabled), c.palette.color(QPalette::Disabled, QPalette::Text));

        pane.setProperty("endDate", local(3, day, 9));
        const QColor reversed = drawnText(QPalette::Active);
        // Checks the hue loosely, red more than twice the green, and then the contrast with the
        // field's background, so that one fixed red doesn't have to suit both palettes.
        EXPECT_GT(reversed.red(), 2 * reversed.green()) << reversed.name().toStdString();
        EXPECT_GE(KRContrast::ratio(reversed, c.palette.color(QPalette::Base)), 4.5);
        // With the end after the start again the field must go back to the palette's own colour
        // and not keep the red.
        pane.setProperty("endDate", local(3, day, 11));
        EXPECT_EQ(drawnText(QPalette::Active), c.palette.color(QPalette::Active, QPalette::Text));
    }
}
