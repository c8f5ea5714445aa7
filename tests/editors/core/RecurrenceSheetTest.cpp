/*
 * Exercises the custom repeat sheet and its weekly, monthly and yearly pickers, first each picker
 * alone and then through the sheet. Setters store values and updateInterfaceToReflectState puts
 * them on the controls, while clicks and pop-up choices carry them the other way. The sheet fills
 * its pickers during setup, from the reference date or from given values, and on OK it hands out
 * just what the shown frequency uses. The tests run the setup call themselves, after the delegate
 * and date are set.
 */
#include "editors/core/KRDCustomRecurrenceRuleController.h"

#include "editors/core/EditorTypes.h"

#include "support/Screenshots.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each pair is weekday, then week. Weekdays run from 1 for Sunday to 7 for Saturday and week -1
// means the last, so {3, 3} is the third Tuesday and {2, -1} the last Monday.
QVariant nth(std::initializer_list<std::pair<int, int>> entries)
{
    QVariantList out;
    for (const auto& [day, week] : entries)
        out.append(EditorValues::nthWeekDay(day, week));
    return out;
}

QVariant numbers(std::initializer_list<int> values) { return EditorValues::numberList(QList<int>(values)); }

// The tag must belong to a button below root, because the cast gives null for anything else and
// there would be no widget to click.
void press(QWidget* root, int tag)
{
    QTest::mouseClick(qobject_cast<QAbstractButton*>(PickerTags::viewWithTag(root, tag)), Qt::LeftButton);
}

// Qt emits activated only for a user's choice, not for setCurrentIndex, so it is sent by hand to
// reach the picker's handler. A tag the pop-up lacks gives index -1, which clears the selection.
void choose(QComboBox* popup, int tag)
{
    popup->setCurrentIndex(popup->findData(tag));
    emit popup->activated(popup->currentIndex());
}

struct Answers : KRDCustomRecurrencePickerDelegate {
    int saves = 0, cancels = 0;
    void customRecurrencePickerDidSave(KRDCustomRecurrenceRuleController*) override { ++saves; }
    void customRecurrencePickerDidCancel(KRDCustomRecurrenceRuleController*) override { ++cancels; }
};

struct Sheet : ::testing::Test {
    // Window and delegate are declared before the sheet, so both outlive it.
    QWidget editorWindow;
    Answers answers;
    KRDCustomRecurrenceRuleController sheet;
    // Tuesday 17 March 2026, the third Tuesday of the month.
    const platform::TimeValue tuesday17 = platform::fromQDateTime(QDateTime(QDate(2026, 3, 17), QTime(10, 0)));
    void SetUp() override
    {
        editorWindow.setGeometry(200, 150, 320, 420);
        editorWindow.show();
        sheet.setDelegate(&answers);
        sheet.setCenterPoint(QRectF(editorWindow.frameGeometry()).center());
        sheet.setReferenceDate(tuesday17);
        sheet.setFrameTrackingWindow(&editorWindow);
    }
};

} // namespace

TEST(RecurrencePickers, WeeklyButtonsGiveSortedWeekdays)
{
    KRDCustomWeeklyRecurrencePicker weekly;
    weekly.show();
    press(&weekly, 106);
    press(&weekly, 102);
    // Running the handler again without a click must not change the result. The buttons were
    // pressed as 6, then 2, yet the list comes out ascending.
    weekly.dowButtonPressed();
    EXPECT_EQ(weekly.recurrenceDaysOfTheWeek(), numbers({2, 6}));
    weekly.setRecurrenceDaysOfTheWeek(numbers({1, 7}));
    weekly.updateInterfaceToReflectState();
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(PickerTags::viewWithTag(&weekly, 101))->isChecked());
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(PickerTags::viewWithTag(&weekly, 102))->isChecked());
}

TEST(RecurrencePickers, MonthlyOrdinalWeekdaysBothWays)
{
    KRDCustomMonthlyRecurrencePicker monthly;
    monthly.show();
    choose(monthly.nthQualifierField(), -1);
    choose(monthly.nthDayField(), KRDCustomMonthlyRecurrencePicker::kWeekendDay);
    EXPECT_TRUE(monthly.interfaceIsUsingNthWeekdayRule());
    EXPECT_TRUE(EditorValues::sameNthWeekDays(monthly.nthWeekDaysOfTheMonth(), nth({{1, -1}, {7, -1}})));
    // The picker gives either days or ordinal weekdays; the form not in use comes back as an
    // invalid value.
    EXPECT_FALSE(monthly.recurrenceDaysOfTheMonth().isValid());

    struct Case {
        QVariant entries;
        int week;
        int day; // expected day pop-up tag; 0: left as it was
    };
    // Sunday with Saturday reads back as the weekend entry, Monday to Friday as the weekday entry
    // and a single day as itself. Monday with Wednesday matches no entry, so the week changes to 1
    // while the day pop-up stays.
    const Case cases[] = {
        {nth({{1, -1}, {7, -1}}), -1, KRDCustomMonthlyRecurrencePicker::kWeekendDay},
        {nth({{2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}}), 2, KRDCustomMonthlyRecurrencePicker::kWeekday},
        {nth({{4, 3}}), 3, 4},
        {nth({{2, 1}, {4, 1}}), 1, 0},
    };
    for (const Case& c : cases) {
        // Read anew on each pass: the last case is compared with the 4 that the case before it
        // left behind.
        const int before = monthly.nthDayField()->currentData().toInt();
        monthly.setNthWeekDaysOfTheMonth(c.entries);
        monthly.updateInterfaceToReflectState();
        EXPECT_EQ(monthly.nthQualifierField()->currentData().toInt(), c.week);
        EXPECT_EQ(monthly.nthDayField()->currentData().toInt(), c.day ? c.day : before);
    }
    // Day pop-up tags outside the table give no set.
    monthly.nthDayField()->addItem(QStringLiteral("?"), 50);
    choose(monthly.nthDayField(), 50);
    EXPECT_FALSE(monthly.nthWeekDaysOfTheMonth().isValid());

    // A day button switches back to days.
    press(&monthly, 105);
    EXPECT_FALSE(monthly.interfaceIsUsingNthWeekdayRule());
    EXPECT_EQ(monthly.recurrenceDaysOfTheMonth(), numbers({5}));
}

TEST(RecurrencePickers, YearlyMonthsAndTheOrdinalCheckBox)
{
    KRDCustomYearlyRecurrencePicker yearly;
    yearly.show();
    yearly.setNthWeekDaysOfTheMonth(nth({{3, 3}}));
    press(&yearly, 103);
    press(&yearly, 111);
    EXPECT_EQ(yearly.recurrenceMonthsOfTheYear(), numbers({3, 11}));
    EXPECT_TRUE(yearly.nthWeekDaysOfTheMonth().isValid());
    // Setting the ordinal days does not tick the box, although the picker already returns them.
    // Choosing from the pop-up below does tick it.
    EXPECT_FALSE(yearly.nthDayCheckbox()->isChecked());
    choose(yearly.nthQualifierField(), 2);
    EXPECT_TRUE(yearly.nthDayCheckbox()->isChecked());
    EXPECT_EQ(yearly.nthWeekDaysOfTheMonth().toList().size(), 1);
    EXPECT_EQ(yearly.nthWeekDaysOfTheMonth().toList().first().toMap().value(EditorKeys::weekNumber).toInt(), 2);
}

TEST_F(Sheet, DefaultsComeFromTheStartAndTheWindowCentresOnTheEditor)
{
    sheet.setupEditorWithDefaultValues();
    ASSERT_NE(sheet.sheetWindow(), nullptr);
    EXPECT_TRUE(sheet.sheetWindow()->isVisible());
    EXPECT_EQ(sheet.sheetWindow()->parentWidget(), &editorWindow);
    // One pixel of slack, since the centre of an even-sized integer rectangle is rounded.
    EXPECT_NEAR(sheet.sheetWindow()->geometry().center().x(), editorWindow.frameGeometry().center().x(), 1);
    EXPECT_NEAR(sheet.sheetWindow()->geometry().center().y(), editorWindow.frameGeometry().center().y(), 1);
    // It moves with the editor.
    const QPoint offset = sheet.sheetWindow()->frameGeometry().topLeft() - editorWindow.frameGeometry().topLeft();
    editorWindow.move(editorWindow.pos() + QPoint(40, 25));
    // The sheet follows through the editor window's move, so pending events have to run before the
    // offset is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.sheetWindow()->frameGeometry().topLeft() - editorWindow.frameGeometry().topLeft(), offset);
    EXPECT_EQ(sheet.currentPickerView(), sheet.weeklyView());
    EXPECT_EQ(sheet.recurrenceType(), 1);
    EXPECT_EQ(sheet.interval(), 1u);
    // All pickers are filled from Tuesday 17 March, not just the weekly one on show: weekday 3,
    // day 17, month 3. The 17th lies in the third run of seven days (15 to 21), hence {3, 3}.
    EXPECT_EQ(sheet.weeklyView()->recurrenceDaysOfTheWeek(), numbers({3}));
    EXPECT_EQ(sheet.monthlyView()->recurrenceDaysOfTheMonth(), numbers({17}));
    EXPECT_FALSE(sheet.monthlyView()->interfaceIsUsingNthWeekdayRule());
    EXPECT_EQ(sheet.yearlyView()->recurrenceMonthsOfTheYear(), numbers({3}));
    EXPECT_FALSE(sheet.yearlyView()->nthDayCheckbox()->isChecked());
    EXPECT_TRUE(EditorValues::sameNthWeekDays(sheet.monthlyView()->nthWeekDaysOfTheMonth(), nth({{3, 3}})));
    EXPECT_TRUE(EditorValues::sameNthWeekDays(sheet.yearlyView()->nthWeekDaysOfTheMonth(), nth({{3, 3}})));
    for (QWidget* w : {static_cast<QWidget*>(sheet.frequencyPopup()), static_cast<QWidget*>(sheet.intervalField()),
                       static_cast<QWidget*>(sheet.okButton()), static_cast<QWidget*>(sheet.cancelButton())})
        EXPECT_FALSE(w->accessibleName().isEmpty());
}

TEST_F(Sheet, SizesFollowTheShownPicker)
{
    sheet.setupEditorWithDefaultValues();
    const std::pair<int, int> sizes[] = {{0, 40}, {1, 80}, {2, 242}, {3, 228}};
    for (const auto& [frequency, height] : sizes) {
        sheet.frequencyPopup()->setCurrentIndex(frequency);
        // Called directly because changing the index from code does not count as a user's choice.
        // Monthly, for example, then gives a view 135 + 242 = 377 high.
        sheet.frequencyChanged();
        EXPECT_EQ(sheet.view()->size(), QSize(210, 135 + height)) << frequency;
        EXPECT_EQ(sheet.okButton()->y(), KRDCustomRecurrenceRuleController::kPickerTop + height + 10);
        if (frequency == 2)
            kr::test::grabAndSave(sheet.view(), QStringLiteral("custom_repeat_monthly"));
    }
}

TEST_F(Sheet, OkCollectsTheShownFrequencysValues)
{
    struct Case {
        const char* name;
        int frequency;
        std::function<void(KRDCustomRecurrenceRuleController&)> touch;
        // An empty entry is an invalid QVariant and means that the sheet must return nothing for
        // that part.
        QVariant week, month, year, nthSet;
    };
    const Case cases[] = {
        {"monthly untouched", 2, {}, {}, numbers({17}), {}, {}},
        {"yearly, box off", 3, [](auto& s) { s.yearlyView()->setNthWeekDaysOfTheMonth(nth({{3, 3}})); }, {}, {},
         numbers({3}), {}},
        {"yearly, box on", 3,
         [](auto& s) {
             s.yearlyView()->nthDayCheckbox()->setChecked(true);
             s.yearlyView()->addNthRuleCheckboxToggled();
         },
         {}, {}, numbers({3}), nth({{3, 3}})},
        {"daily", 0, {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sheet for every case, so no value or hidden window carries over from the one
        // before.
        KRDCustomRecurrenceRuleController s;
        Answers a;
        s.setDelegate(&a);
        s.setReferenceDate(tuesday17);
        s.setupEditorWithDefaultValues();
        s.frequencyPopup()->setCurrentIndex(c.frequency);
        s.frequencyChanged();
        // Cases without a touch step hold an empty function, and calling that would throw.
        if (c.touch)
            c.touch(s);
        QTest::mouseClick(s.okButton(), Qt::LeftButton);
        EXPECT_EQ(a.saves, 1);
        EXPECT_EQ(s.recurrenceType(), c.frequency);
        EXPECT_EQ(s.recurrenceDaysOfTheWeek(), c.week);
        // In the monthly case the 17 comes from the reference date alone, as nothing was clicked.
        // The ordinal days prepared at setup are left out because the picker is in day mode.
        EXPECT_EQ(s.recurrenceDaysOfTheMonth(), c.month);
        EXPECT_EQ(s.recurrenceMonthsOfTheYear(), c.year);
        // The two yearly cases hold the same {3, 3}; the check box alone decides whether it is
        // handed out.
        EXPECT_TRUE(EditorValues::sameNthWeekDays(s.nthWeekDaysOfTheMonth(), c.nthSet));
        EXPECT_FALSE(s.sheetWindow()->isVisible());
    }
}

TEST_F(Sheet, GivenValuesShowTheirFrequencyAndCancelOnlyTells)
{
    // Every third month on the last Monday. With ordinal days given and no month days, the monthly
    // picker opens in ordinal mode.
    sheet.setupEditorWithRecurrenceType(2, 3, {}, {}, {}, nth({{2, -1}}));
    EXPECT_EQ(sheet.currentPickerView(), sheet.monthlyView());
    EXPECT_EQ(sheet.frequencyPopup()->currentIndex(), 2);
    EXPECT_EQ(sheet.interval(), 3u);
    EXPECT_TRUE(sheet.monthlyView()->interfaceIsUsingNthWeekdayRule());
    EXPECT_EQ(sheet.monthlyView()->nthQualifierField()->currentData().toInt(), -1);
    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(answers.cancels, 1);
    EXPECT_EQ(answers.saves, 0);
    EXPECT_FALSE(sheet.sheetWindow()->isVisible());
}
