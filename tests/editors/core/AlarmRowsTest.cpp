/*
 * Feeds alarm rows with triggers in seconds and checks the count, unit and time they show, then
 * reads the trigger back. User input is simulated on the child widgets, and a counting delegate
 * shows which callback each action reaches: a changed value, a switch of row type, or adding and
 * removing a row. Positive triggers lie before the reference moment and negative ones after it.
 */
#include "editors/core/AlarmRows.h"

#include "common/widgets/DatePicker.h"
#include "platform/time/TimeValue.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

struct Recorder : AlarmRowDelegate {
    int adds = 0, removes = 0, changes = 0, toggles = 0;
    void alarmValueChanged(AlarmRowView*) override { ++changes; }
    void toggleAlarmRowTypes(AlarmRowView*) override { ++toggles; }
    void addAlarmRow() override { ++adds; }
    void removeAlarmRow(AlarmRowView*) override { ++removes; }
};

// Builds a local wall-clock time in a fixed year, with midnight as the default, so the expected
// hours do not depend on the time zone of the machine.
platform::TimeValue local(int month, int day, int hour = 0, int minute = 0)
{
    return platform::fromQDateTime(QDateTime(QDate(2026, month, day), QTime(hour, minute)));
}

// Setting the index from code does not emit activated(), which QComboBox keeps for choices by the
// user, so the signal is emitted by hand.
void chooseUnit(QComboBox* menu, int tag)
{
    menu->setCurrentIndex(menu->findData(tag));
    emit menu->activated(menu->currentIndex());
}

} // namespace

TEST(AlarmRows, RelativeRowShowsWholeUnitsAndReadsBackWhatItWasGiven)
{
    struct Case {
        double seconds;
        const char* count;
        int tag;
    };
    // A larger unit is used only for a whole count of at least two. 7200 seconds become 2 hours,
    // but 3600 stay 60 minutes and 86400 stay 24 hours; 4500 seconds are 1.25 hours and so show as
    // 75 minutes.
    const Case cases[] = {
        {900, "15", AlarmUnit::MinutesBefore},   {3600, "60", AlarmUnit::MinutesBefore},
        {7200, "2", AlarmUnit::HoursBefore},     {86400, "24", AlarmUnit::HoursBefore},
        {172800, "2", AlarmUnit::DaysBefore},    {4500, "75", AlarmUnit::MinutesBefore},
        {0, "0", AlarmUnit::MinutesBefore},      {-1800, "30", AlarmUnit::MinutesAfter},
        {-7200, "2", AlarmUnit::HoursAfter},     {5400, "90", AlarmUnit::MinutesBefore},
        {-259200, "3", AlarmUnit::DaysAfter},
    };
    RelativeAlarmRowView row;
    for (const Case& c : cases) {
        row.setRelativeAlarmTrigger(c.seconds);
        EXPECT_EQ(row.textField()->text(), QString::fromLatin1(c.count)) << c.seconds;
        EXPECT_EQ(row.selectedUnitTag(), c.tag) << c.seconds;
        EXPECT_EQ(row.relativeTrigger(), c.seconds);
    }
    // The fixed-date item has no unit.
    row.timeUnitPopup()->setCurrentIndex(row.timeUnitPopup()->findData(AlarmUnit::FixedDate));
    EXPECT_EQ(row.relativeTrigger(), 0);
}

TEST(AlarmRows, RelativeRowReportsTypingAndTheFixedDateChoice)
{
    Recorder recorder;
    RelativeAlarmRowView row;
    row.setDelegate(&recorder);
    row.setRelativeAlarmTrigger(900);
    row.show();
    QTest::keyClick(row.textField(), Qt::Key_0);
    EXPECT_EQ(recorder.changes, 1);
    // The typed 0 is appended to the "15" already in the field, which makes 150 minutes.
    EXPECT_EQ(row.relativeTrigger(), 150 * 60);
    chooseUnit(row.timeUnitPopup(), AlarmUnit::HoursBefore);
    EXPECT_EQ(recorder.changes, 2);
    chooseUnit(row.timeUnitPopup(), AlarmUnit::FixedDate);
    EXPECT_EQ(recorder.toggles, 1);
    // Choosing the fixed date asks for another row type and must not count as a changed value too,
    // so this stays at 2.
    EXPECT_EQ(recorder.changes, 2);
}

TEST(AlarmRows, AllDayRowCountsDaysAndHidesTheCountOnTheDay)
{
    Recorder recorder;
    AllDayRelativeAlarmRowView row;
    row.setDelegate(&recorder);
    row.setReferenceDate(local(3, 12));
    row.show();
    const QRect menu = row.timeUnitPopup()->geometry();

    // Counts back from midnight of the event's day: 54000 seconds are 15 hours, which lands at
    // 9:00 on the day before and shows as 1 day.
    row.setRelativeAlarmTrigger(54000);
    EXPECT_EQ(row.textField()->text(), QStringLiteral("1"));
    EXPECT_EQ(row.selectedUnitTag(), AlarmUnit::DaysBefore);
    EXPECT_EQ(platform::toQDateTime(*row.timePicker()->dateValue()).toLocalTime().time(), QTime(9, 0));
    EXPECT_EQ(row.relativeTrigger(), 54000);

    // 32400 seconds after midnight are 9:00 on the day itself, so there are no days to count.
    row.setRelativeAlarmTrigger(-32400);
    EXPECT_EQ(row.selectedUnitTag(), AlarmUnit::OnTheDay);
    EXPECT_TRUE(row.textField()->isHidden());
    // The menu takes over the room of the hidden count: its left edge moves while its right edge
    // stays. Choosing days again must restore the old geometry exactly.
    EXPECT_EQ(row.timeUnitPopup()->x(), 2);
    EXPECT_EQ(row.timeUnitPopup()->geometry().right(), menu.right());
    EXPECT_EQ(row.relativeTrigger(), -32400);

    chooseUnit(row.timeUnitPopup(), AlarmUnit::DaysBefore);
    EXPECT_FALSE(row.textField()->isHidden());
    EXPECT_EQ(row.timeUnitPopup()->geometry(), menu);
    EXPECT_EQ(recorder.changes, 1);
    chooseUnit(row.timeUnitPopup(), AlarmUnit::FixedDate);
    EXPECT_EQ(recorder.toggles, 1);
}

TEST(AlarmRows, EmptyListRowAndPlusMinusButtons)
{
    Recorder recorder;
    NoAlarmsAlarmRow none;
    none.setDelegate(&recorder);
    none.show();
    QTest::mouseClick(none.noneButton(), Qt::LeftButton);
    QTest::mouseClick(none.plusButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.adds, 2);
    none.setPlusButtonIsHidden(true);
    EXPECT_TRUE(none.plusButtonIsHidden());
    // Hiding the plus button also disables it, but the other button of the row keeps adding
    // alarms.
    EXPECT_FALSE(none.plusButton()->isEnabled());
    EXPECT_TRUE(none.noneButton()->isEnabled());
    QTest::mouseClick(none.noneButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.adds, 3);

    RelativeAlarmRowView row;
    row.setDelegate(&recorder);
    row.show();
    QTest::mouseClick(row.minusButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.removes, 1);
    // These controls need a name for screen readers.
    for (QWidget* w : {static_cast<QWidget*>(row.textField()), static_cast<QWidget*>(row.timeUnitPopup()),
                       static_cast<QWidget*>(row.minusButton()), static_cast<QWidget*>(row.plusButton())})
        EXPECT_FALSE(w->accessibleName().isEmpty());
}

namespace {
// Counts the Return keys that reach the parent, which happens only if the focused child leaves the
// event unaccepted.
class KeyCatcher : public QWidget {
public:
    int returns = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override { returns += e->key() == Qt::Key_Return ? 1 : 0; }
};
} // namespace

TEST(AlarmRows, ReturnInTheCountTravelsOnAndEndsEditing)
{
    KeyCatcher parent;
    auto* row = new RelativeAlarmRowView(&parent);
    parent.show();
    QSignalSpy finished(row->textField(), &QLineEdit::editingFinished);
    row->textField()->setFocus();
    QTest::keyClicks(row->textField(), QStringLiteral("5"));
    QTest::keyClick(row->textField(), Qt::Key_Return);
    EXPECT_EQ(parent.returns, 1);
    // Return must end the editing exactly once, although the key also travels on to the parent.
    EXPECT_EQ(finished.count(), 1);
}
