// The task time pane's coupling rules, the template time panes, the action menu, the context
// and percent panes' reminder rules and the percent label.
#include "TaskEditorFixture.h"

#include "common/date/NSDateExtensions.h"
#include "platform/strings/LocalizedStrings.h"

#include <QComboBox>
#include <QMenu>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

using namespace tasktest;

namespace {

// Checks the task time pane, the two template time panes, the context and percent panes, the
// action menu and the percent label on their own, with no editor around them. Each test feeds a
// pane through its setters or named properties, then reads back both the stored values and the
// widgets that show them. Tests of the task time pane start from activePane, which hands back a
// pane already filled and activated. Values set by property after that may need a second
// viewWillBecomeActive before the rows are read, so the order of calls matters.
class TaskPanes : public TaskEditorFixture {
protected:
    // A pane in a shown window, as the editor's stack holds it.
    std::unique_ptr<TaskTimeChooser> activePane(std::optional<platform::TimeValue> start, std::optional<platform::TimeValue> due)
    {
        auto pane = std::make_unique<TaskTimeChooser>();
        pane->view();
        // Both time flags go on before the dates arrive. A date-only due is held at 23:59:59 and a
        // date-only start at 0:00:00, so with the flags off an hour passed in, such as day + 3600,
        // would not survive.
        pane->setEndDateIncludesTime(true);
        pane->setStartDateIncludesTime(true);
        pane->setStartDate(variantFromTimeValue(start));
        pane->setEndDate(variantFromTimeValue(due));
        pane->viewWillBecomeActive();
        return pane;
    }
};

} // namespace

TEST_F(TaskPanes, WithoutADueDateAlarmsGoAndCannotBeAdded)
{
    auto pane = activePane(std::nullopt, day);
    pane->setProperty("alarms", QVariantList{QVariantMap{{EditorKeys::relativeTrigger, -900.0}}});
    // The alarm was stored after activePane had already activated the pane, so the pane is
    // activated again before its rows are counted.
    pane->viewWillBecomeActive();
    ASSERT_EQ(pane->alarmRows().size(), 1);
    // An invalid variant clears the due. The alarm rows and the stored list must both go, since a
    // list left behind would still hold an alarm with nothing to count from.
    pane->setEndDate(QVariant());
    EXPECT_TRUE(pane->alarmRows().isEmpty());
    EXPECT_TRUE(pane->property("alarms").toList().isEmpty());
    EXPECT_TRUE(pane->noAlarmsView()->plusButtonIsHidden());
    // Compared with the looked-up string instead of a literal, so rewording the hint does not
    // break the test.
    EXPECT_EQ(pane->noAlarmsView()->plusButton()->toolTip(),
              platform::strings::localizedString(QStringLiteral("AlarmsRequireDueDate")));
    // Giving the due back makes adding possible again; the removed alarm is not expected to
    // return.
    pane->setEndDate(day);
    EXPECT_FALSE(pane->noAlarmsView()->plusButtonIsHidden());
}

TEST_F(TaskPanes, TheRepeatTypeFollowsTheDatesItCountsFrom)
{
    // The types, as the cases use them: 0 counts from the due, 1 from the completion, 2 from the
    // start. When the date a type counts from is cleared, the type falls back to one that still
    // has its date. A start at day, a due at day + 3600 and type 2 becomes 0 once the start goes,
    // because the due remains; without a due it becomes 1, which needs neither date.
    struct Case {
        const char* what;
        std::optional<platform::TimeValue> start, due;
        qint64 type;
        std::function<void(TaskTimeChooser&)> change;
        qint64 expected;
    };
    const Case cases[] = {
        {"no due: from due becomes from completion", day, day + 3600, 0, [](TaskTimeChooser& p) { p.setEndDate({}); }, 1},
        {"no start, a due: from start becomes from due", day, day + 3600, 2, [](TaskTimeChooser& p) { p.setStartDate({}); }, 0},
        {"no start, no due: from start becomes from completion", day, std::nullopt, 2,
         [](TaskTimeChooser& p) { p.setStartDate({}); }, 1},
        {"from completion stays", day, day + 3600, 1, [](TaskTimeChooser& p) { p.setEndDate({}); }, 1},
    };
    for (const Case& c : cases) {
        auto pane = activePane(c.start, c.due);
        // The repetition is switched on before its type is set and the date cleared, so the pane
        // has a running repetition to adjust.
        pane->setProperty("hasRecurrence", true);
        pane->setTaskRecurrenceType(c.type);
        c.change(*pane);
        EXPECT_EQ(pane->taskRecurrenceType(), c.expected) << c.what;
    }
    // The offered choices follow the dates in the same way. With just a start, 0 is withheld and 2
    // is offered, and clearing the start withdraws 2 as well.
    auto pane = activePane(day, std::nullopt);
    EXPECT_FALSE(pane->isRepeatTypeOffered(0)) << "no due date: no repeating from it";
    EXPECT_TRUE(pane->isRepeatTypeOffered(2));
    pane->setStartDate({});
    EXPECT_FALSE(pane->isRepeatTypeOffered(2));
}

TEST_F(TaskPanes, RepeatingWithTheParentIsOfferedOnlyUnderARepeatingParent)
{
    auto pane = activePane(day, day + 3600);
    EXPECT_FALSE(pane->isRepeatPositionOffered(TaskTimeChooser::WithParent));
    // The pane does not look up the parent here; it is told through this flag, and the choice is
    // withheld until then.
    pane->setShowRepeatsWithParentOption(true);
    EXPECT_TRUE(pane->isRepeatPositionOffered(TaskTimeChooser::WithParent));

    // The weekly pattern (the event pane's position 2) sits at 5 here.
    pane->chooseRepeatPosition(5);
    EXPECT_TRUE(pane->property("hasRecurrence").toBool());
    EXPECT_EQ(pane->property("recurrenceType").toLongLong(), 1);
    EXPECT_EQ(pane->recurrenceMenuSelection(), 5);
    // An end after three occurrences gives the next choice something to clear.
    pane->setProperty("recurrenceEnd", EditorValues::recurrenceEndVariant(KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(3)));

    // Repeating with the parent replaces the task's own repetition. The type becomes 3,
    // hasRecurrence goes off, and the end and weekdays become invalid variants, not empty values,
    // so nothing of the weekly pattern stays behind.
    pane->chooseRepeatPosition(TaskTimeChooser::WithParent);
    EXPECT_EQ(pane->taskRecurrenceType(), 3);
    EXPECT_FALSE(pane->property("hasRecurrence").toBool());
    EXPECT_FALSE(pane->property("recurrenceEnd").isValid());
    EXPECT_FALSE(pane->property("recurrenceDaysOfTheWeek").isValid());
    EXPECT_EQ(pane->recurrenceMenuSelection(), TaskTimeChooser::WithParent);
    // The popup's index equals the position constant, so entries added to or taken out of the menu
    // must keep the two aligned.
    EXPECT_EQ(pane->repeatPopUpMenu()->currentIndex(), TaskTimeChooser::WithParent);
}

TEST_F(TaskPanes, TimeFlagsMoveTheDatesAndTheAlarmRowKind)
{
    // Both dates have to fall on day's own calendar date, because the expected values below are
    // built from day and not from the dates passed in.
    auto pane = activePane(day + 600, day + 7200);
    pane->setProperty("alarms", QVariantList{QVariantMap{{EditorKeys::relativeTrigger, -900.0}}});
    pane->viewWillBecomeActive();
    ASSERT_EQ(pane->alarmRows().size(), 1);
    EXPECT_EQ(pane->alarmRows().first()->kind(), AlarmRowView::Kind::Relative);

    // Dropping the time moves the due to the last second of its day and turns the alarm row into
    // the all-day kind at once, without another activation. Dropping it for the start goes the
    // other way, to midnight.
    pane->setEndDateIncludesTime(false);
    EXPECT_EQ(timeOf(pane->endDate()), std::optional(NSDateExtensions::dateUsingHour(day, 23, 59, 59)));
    EXPECT_EQ(pane->alarmRows().first()->kind(), AlarmRowView::Kind::AllDayRelative);
    pane->setStartDateIncludesTime(false);
    EXPECT_EQ(timeOf(pane->startDate()), std::optional(NSDateExtensions::dateUsingHour(day, 0, 0, 0)));

    // A start moved past a date-only due takes the due to its day.
    const platform::TimeValue later = NSDateExtensions::dateByAddingDays(day, 3);
    pane->setStartDate(later);
    EXPECT_EQ(timeOf(pane->endDate()), std::optional(NSDateExtensions::endOfDay(later)));
}

TEST_F(TaskPanes, ACompletedTimeWithoutADateCompletesToday)
{
    auto pane = activePane(std::nullopt, std::nullopt);
    const platform::TimeValue ten = NSDateExtensions::dateUsingHour(day, 10, 0, 0);
    // Just the time of day is taken from the picker; the date comes from the current day.
    pane->setCompletedTimePickerDate(ten);
    const auto completed = timeOf(pane->completedDate());
    ASSERT_TRUE(completed);
    EXPECT_TRUE(NSDateExtensions::isToday(*completed));
    // Putting ten's time of day onto the completed date changes nothing exactly when that date
    // already has it, so this checks the hour without naming today's date.
    EXPECT_EQ(NSDateExtensions::dateUsingTimeFrom(*completed, ten), *completed);
    pane->setCompletedDate({});
    EXPECT_FALSE(pane->completedTimePickerDate().isValid());
}

TEST_F(TaskPanes, TemplatePanesShowOffsetsAndLengthsInWholeUnits)
{
    TemplateTaskTimeChooser taskPane;
    taskPane.view();
    // In the template pane the end date is an offset in seconds, not a point in time: 172800 /
    // 86400 gives 2 days. Typing 3 into the amount field writes 3 * 86400 = 259200 back.
    taskPane.setEndDate(172800.0);
    EXPECT_EQ(taskPane.intervalPicker()->amount(), 2);
    EXPECT_EQ(taskPane.intervalPicker()->unit(), KRIntervalPicker::Days);
    taskPane.intervalPicker()->amountField()->setValue(3);
    EXPECT_EQ(timeOf(taskPane.endDate()), std::optional(259200.0));

    struct Length {
        double seconds;
        qint64 amount;
        KRIntervalPicker::Unit unit;
    };
    // The length is shown in the largest unit that divides it evenly. 5400 seconds are one and a
    // half hours, so they read as 90 minutes; 7200 read as 2 hours; 172800 would be 48 hours but
    // read as 2 days.
    for (const Length& l : {Length{5400, 90, KRIntervalPicker::Minutes}, Length{7200, 2, KRIntervalPicker::Hours},
                            Length{172800, 2, KRIntervalPicker::Days}}) {
        TemplateEventTimeChooser eventPane;
        eventPane.view();
        // Unlike the task pane above, this one takes real dates, and the picker shows the distance
        // between them.
        eventPane.setStartDate(day);
        eventPane.setEndDate(day + l.seconds);
        EXPECT_EQ(eventPane.intervalPicker()->amount(), l.amount) << l.seconds;
        EXPECT_EQ(eventPane.intervalPicker()->unit(), l.unit) << l.seconds;
    }
}

TEST_F(TaskPanes, TheActionMenuHasElevenFixedItems)
{
    QMenu menu;
    menu.addAction(QStringLiteral("left over"));
    // The fill has to empty the menu first. If it merely appended, the left over item would make
    // 12 entries in the first round, and the second would add another 11.
    for (int fill = 0; fill < 2; ++fill) {
        ContextActionChooser::FillMenuWithActionList(&menu);
        const QList<QAction*> items = menu.actions();
        ASSERT_EQ(items.size(), 11);
        const QStringList titles{"None", "Next Action", "Active", "Planning", "Delegated", "Waiting",
                                 "Hold", "Postponed", "Someday", "Cancelled", "Reference"};
        // An action's code is its place in the list and is also kept in the item's data, so
        // reordering the titles would change what a code means.
        for (int code = 0; code < 11; ++code) {
            EXPECT_EQ(items[code]->text(), titles[code]);
            EXPECT_EQ(items[code]->data().toInt(), code);
            if (code == 0) {
                EXPECT_TRUE(items[code]->icon().isNull());
                continue;
            }
            ASSERT_FALSE(items[code]->icon().isNull()) << code;
            // With no sizes, value(0) yields a default QSize of height -1, so the check fails
            // cleanly instead of reading past the list.
            EXPECT_EQ(items[code]->icon().availableSizes().value(0).height(), 18) << code;
        }
    }
}

TEST_F(TaskPanes, AReminderShowsNoContextAndIsDoneOrNot)
{
    auto context = store->insertNewObjectOfType<KRContext>();
    context->setValue(QStringLiteral("Office"), QStringLiteral("title"));
    save();
    ContextActionChooser chooser;
    chooser.view();
    chooser.setContext(CorvaneID::CorvaneIDFromObject(context)->stringValue());
    chooser.loadContextMenu();
    EXPECT_EQ(chooser.contextPopup()->currentText(), QStringLiteral("Office"));
    // Moving to the reminder calendar disables the popup, shows None and explains why in a
    // tooltip, but leaves the context itself alone. That is why Office comes back when the
    // calendar changes to home below.
    chooser.setProjectCalendarID(reminderCalendarAddress());
    EXPECT_FALSE(chooser.contextPopup()->isEnabled());
    EXPECT_EQ(chooser.contextPopup()->currentData().toLongLong(), KRGroupMenuItemController::tagOfNoneItem());
    EXPECT_FALSE(chooser.contextPopup()->toolTip().isEmpty());
    EXPECT_FALSE(chooser.context().isEmpty()) << "the pane shows None; the value itself stays";
    chooser.setProjectCalendarID(home->objectID().uriRepresentation().toString());
    EXPECT_TRUE(chooser.contextPopup()->isEnabled());
    EXPECT_TRUE(chooser.contextPopup()->toolTip().isEmpty());
    EXPECT_EQ(chooser.contextPopup()->currentText(), QStringLiteral("Office"));

    // Account type 1 leaves no partial progress: 40 drops to 0, while 100 stays. Unlike the
    // context, the old percentage is lost, so going back to type 0 still gives 0.
    for (const auto& [before, after] : {std::pair<qint64, qint64>{40, 0}, {100, 100}}) {
        PriorityPercentEditor percent;
        percent.view();
        percent.setPercentComplete(before);
        percent.setAccountTypeValue(1);
        EXPECT_EQ(percent.percentComplete(), after) << before;
        EXPECT_FALSE(percent.percentSlider()->toolTip().isEmpty());
        percent.setAccountTypeValue(0);
        EXPECT_EQ(percent.percentComplete(), after);
        EXPECT_TRUE(percent.percentSlider()->toolTip().isEmpty());
    }
}

TEST_F(TaskPanes, ThePercentLabelReadsNumbersOnly)
{
    const KRCompletePercentStringTransformer label;
    EXPECT_FALSE(label.transformedValue(QVariant()).isValid());
    // A string is refused even though QVariant could convert "40" to a number; the transformer
    // goes by the type it is given.
    EXPECT_FALSE(label.transformedValue(QStringLiteral("40")).isValid());
    const QString text = label.transformedValue(40).toString();
    EXPECT_TRUE(text.endsWith(u':')) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("40"))) << text.toStdString();
    // The full text is English, so this check depends on the English strings being in use.
    EXPECT_EQ(text, QStringLiteral("40% Completed:"));
}
