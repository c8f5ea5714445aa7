/*
 * Builds the rows of an alarm list and converts between what their controls show and a trigger.
 * The base row owns the plus and minus buttons and forwards clicks and edits to the delegate,
 * doing nothing while there is none. The counted rows combine a number with a unit menu whose item
 * tags choose the conversion; picking the fixed date item asks the delegate for another row type
 * instead of reporting a value. The all-day row needs its reference date set before a trigger is
 * written or read, as both are computed from it.
 */
#include "editors/core/AlarmRows.h"

#include "common/date/DateFunctions.h"
#include "common/widgets/Animation.h"
#include "common/widgets/DatePicker.h"
#include "common/widgets/SubDatePicker.h"
#include "platform/strings/LocalizedStrings.h"

#include <QApplication>
#include <QComboBox>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

using platform::TimeValue;
using platform::strings::localizedString;

namespace {
constexpr int kButtonWidth = 22;
constexpr int kFieldX = 4, kFieldWidth = 44, kUnitsX = 52, kUnitsWidth = 130;
constexpr int kTimeX = 186, kTimeWidth = 60;
constexpr int kControlHeight = 22;

// The tag travels as item data, so reading the choice does not depend on the translated title.
void fillUnits(QComboBox* menu, std::initializer_list<std::pair<int, const char*>> items)
{
    for (const auto& [tag, title] : items)
        menu->addItem(localizedString(QString::fromLatin1(title)), tag);
}

// Without a selection this gives 0, a tag no unit has, so secondsPerUnit() answers 0 as well.
int tagOf(const QComboBox* menu) { return menu->currentIndex() < 0 ? 0 : menu->currentData().toInt(); }

// A tag the menu lacks leaves the selection as it was.
void selectTag(QComboBox* menu, int tag)
{
    const int i = menu->findData(tag);
    if (i >= 0)
        menu->setCurrentIndex(i);
}
} // namespace

// The sign carries the direction, so count times unit is the trigger: 3 hours after gives 3 *
// -3600 = -10800.
double AlarmUnit::secondsPerUnit(int tag)
{
    switch (tag) {
    case MinutesBefore:
        return 60;
    case HoursBefore:
        return 3600;
    case DaysBefore:
        return 86400;
    case MinutesAfter:
        return -60;
    case HoursAfter:
        return -3600;
    case DaysAfter:
        return -86400;
    default:
        return 0;
    }
}

// Cuts the text after an optional sign and the digits behind it, because toLongLong() rejects
// trailing characters: "15 min" reads as 15 and "-5" as -5. A number too large for 64 bits gives
// 0.
qint64 alarmCountFromText(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == QLatin1Char('-') || t[end] == QLatin1Char('+')))
        ++end;
    while (end < t.size() && t[end].isDigit())
        ++end;
    return t.left(end).toLongLong();
}

// ---- base row ----

AlarmRowView::AlarmRowView(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(kRowHeight);
    // 186 + 60 + 44 + 8 = 298: at this width the minus button starts at 250, just clear of the
    // time column that ends at 246.
    setMinimumWidth(kTimeX + kTimeWidth + 2 * kButtonWidth + 8);
    m_minus = new QToolButton(this);
    m_minus->setText(QStringLiteral("\u2212"));
    m_minus->setAccessibleName(localizedString(QStringLiteral("Remove Alarm")));
    m_plus = new QToolButton(this);
    m_plus->setAccessibleName(localizedString(QStringLiteral("Add Alarm")));
    setPlusButtonIsHidden(false);
    connect(m_minus, &QToolButton::clicked, this, &AlarmRowView::removeAlarmRowButtonClicked);
    connect(m_plus, &QToolButton::clicked, this, &AlarmRowView::addAlarmRowButtonClicked);
}

void AlarmRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int y = (height() - kControlHeight) / 2;
    m_plus->setGeometry(width() - kButtonWidth - 2, y, kButtonWidth, kControlHeight);
    m_minus->setGeometry(width() - 2 * kButtonWidth - 4, y, kButtonWidth, kControlHeight);
}

// The enabled flag is what plusButtonIsHidden() reads, so text and flag must change together.
void AlarmRowView::setPlusButtonIsHidden(bool hidden)
{
    m_plus->setText(hidden ? QString() : QStringLiteral("+"));
    m_plus->setEnabled(!hidden);
}

bool AlarmRowView::plusButtonIsHidden() const { return !m_plus->isEnabled(); }

void AlarmRowView::addAlarmRowButtonClicked()
{
    if (m_delegate)
        m_delegate->addAlarmRow();
}

void AlarmRowView::removeAlarmRowButtonClicked()
{
    if (m_delegate)
        m_delegate->removeAlarmRow(this);
}

void AlarmRowView::sendValueChanged()
{
    if (m_delegate)
        m_delegate->alarmValueChanged(this);
}

// ---- empty list ----

NoAlarmsAlarmRow::NoAlarmsAlarmRow(QWidget* parent) : AlarmRowView(parent)
{
    m_none = new QPushButton(localizedString(QStringLiteral("None")), this);
    m_none->setFlat(true);
    m_none->setAccessibleName(localizedString(QStringLiteral("No Alarms")));
    m_none->setGeometry(kFieldX, (kRowHeight - kControlHeight) / 2, kUnitsX + kUnitsWidth - kFieldX, kControlHeight);
    minusButton()->hide();
    // The none button adds an alarm exactly as the plus button does.
    connect(m_none, &QPushButton::clicked, this, &AlarmRowView::addAlarmRowButtonClicked);
}

// ---- fixed date ----

AbsoluteAlarmRowView::AbsoluteAlarmRowView(QWidget* parent) : AlarmRowView(parent)
{
    m_picker = new QNDatePicker(this);
    m_picker->setDatePickerElements(KRDatePickerElements::kYearMonthDay | KRDatePickerElements::kHourMinute);
    m_picker->setAccessibleName(localizedString(QStringLiteral("Alarm Date")));
    m_picker->setGeometry(kFieldX, (kRowHeight - kControlHeight) / 2, kTimeX + kTimeWidth - kFieldX, kControlHeight);
    connect(m_picker, &QNDatePicker::actionTriggered, this, &AlarmRowView::sendValueChanged);
}

std::optional<TimeValue> AbsoluteAlarmRowView::absoluteTrigger() const { return m_picker->dateValue(); }

void AbsoluteAlarmRowView::setAbsoluteAlarmTrigger(TimeValue date) { m_picker->setDateValue(date); }

void AbsoluteAlarmRowView::makeActive() { m_picker->setFocus(Qt::OtherFocusReason); }

// ---- counted rows ----

CountedAlarmRowView::CountedAlarmRowView(std::initializer_list<std::pair<int, const char*>> units, QWidget* parent)
    : AlarmRowView(parent)
{
    const int y = (kRowHeight - kControlHeight) / 2;
    m_field = new QLineEdit(this);
    m_field->setAccessibleName(localizedString(QStringLiteral("Alarm Count")));
    m_field->setGeometry(kFieldX, y, kFieldWidth, kControlHeight);
    m_units = new QComboBox(this);
    m_units->setAccessibleName(localizedString(QStringLiteral("Alarm Unit")));
    m_units->setGeometry(kUnitsX, y, kUnitsWidth, kControlHeight);
    fillUnits(m_units, units);
    // textEdited and activated fire for the user's input, not for setText() or setCurrentIndex(),
    // so writing a trigger into the row does not return to the delegate as a change through them.
    connect(m_field, &QLineEdit::textEdited, this, &AlarmRowView::sendValueChanged);
    connect(m_units, &QComboBox::activated, this, &CountedAlarmRowView::timeUnitChanged);
}

int CountedAlarmRowView::selectedUnitTag() const { return tagOf(m_units); }

void CountedAlarmRowView::selectUnitTag(int tag) { selectTag(m_units, tag); }

void CountedAlarmRowView::makeActive() { m_field->setFocus(Qt::OtherFocusReason); }

void CountedAlarmRowView::timeUnitChanged()
{
    if (selectedUnitTag() == AlarmUnit::FixedDate) {
        if (m_delegate)
            m_delegate->toggleAlarmRowTypes(this);
        return;
    }
    sendValueChanged();
    unitChangedToValue();
}

// ---- relative, timed items ----

RelativeAlarmRowView::RelativeAlarmRowView(QWidget* parent)
    : CountedAlarmRowView({{AlarmUnit::MinutesBefore, "minutes before"},
                           {AlarmUnit::HoursBefore, "hours before"},
                           {AlarmUnit::DaysBefore, "days before"},
                           {AlarmUnit::MinutesAfter, "minutes after"},
                           {AlarmUnit::HoursAfter, "hours after"},
                           {AlarmUnit::DaysAfter, "days after"},
                           {AlarmUnit::FixedDate, "at a date"}},
                          parent)
{
}

// A negative count turns the direction round: -5 minutes before gives -300, the same as 5 minutes
// after.
double RelativeAlarmRowView::relativeTrigger() const
{
    return double(alarmCountFromText(m_field->text())) * AlarmUnit::secondsPerUnit(selectedUnitTag());
}

// Shows the magnitude in the field and leaves the sign to the unit. 7200 gives m = 120, shown as 2
// hours before; 5400 stays 90 minutes; 86400 is 24 hours, as a day count needs more than 1440
// minutes; -172800 becomes 2 days after. Zero shows as 0 minutes before.
void RelativeAlarmRowView::setRelativeAlarmTrigger(double seconds)
{
    const double m = seconds / 60.0;
    double value = m;
    int tag = m < 0 ? AlarmUnit::MinutesAfter : AlarmUnit::MinutesBefore;
    // Whole hours from 61 minutes on, whole days from two days on; anything else, the half hours
    // included, stays in minutes so that the count reads back as it was written.
    if (std::abs(m) > 60 && std::fmod(m, 60.0) == 0) {
        value = m / 60;
        tag = value > 0 ? AlarmUnit::HoursBefore : AlarmUnit::HoursAfter;
        if (std::abs(m) > 1440 && std::fmod(m, 1440.0) == 0) {
            value = m / 1440;
            tag = value > 0 ? AlarmUnit::DaysBefore : AlarmUnit::DaysAfter;
        }
    }
    // The field takes whole numbers, so a trigger that is not a whole number of minutes is rounded
    // to the nearest minute.
    m_field->setText(QString::number(std::llround(std::abs(value))));
    selectUnitTag(tag);
}

// ---- relative, all-day items ----

AllDayRelativeAlarmRowView::AllDayRelativeAlarmRowView(QWidget* parent)
    : CountedAlarmRowView({{AlarmUnit::DaysBefore, "days before"},
                           {AlarmUnit::DaysAfter, "days after"},
                           {AlarmUnit::OnTheDay, "on the day"},
                           {AlarmUnit::FixedDate, "at a date"}},
                          parent)
{
    const int y = (kRowHeight - kControlHeight) / 2;
    m_timePicker = new QNDatePicker(this);
    m_timePicker->setDatePickerElements(KRDatePickerElements::kHourMinute);
    m_timePicker->setAccessibleName(localizedString(QStringLiteral("Alarm Time")));
    m_timePicker->setGeometry(kTimeX, y, kTimeWidth, kControlHeight);
    m_unitsX = float(m_units->x());
    m_unitsWidth = float(m_units->width());
    connect(m_timePicker, &QNDatePicker::actionTriggered, this, &AlarmRowView::sendValueChanged);
}

// Moves the reference date by the count, puts the picked time of day on that day, and returns the
// distance back to the reference. With a midnight reference and no clock change, 1 day before at
// 9:00 is 86400 - 32400 = 54000, and on the day at 9:00 is -32400. On the day ignores whatever
// count the hidden field still holds.
double AllDayRelativeAlarmRowView::relativeTrigger() const
{
    const TimeValue r = m_referenceDate;
    const qint64 n = alarmCountFromText(m_field->text());
    TimeValue day = r;
    if (selectedUnitTag() == AlarmUnit::DaysBefore)
        day = r - double(n) * 86400;
    else if (selectedUnitTag() == AlarmUnit::DaysAfter)
        day = r + double(n) * 86400;
    // An empty picker falls back to the reference date's own time of day.
    const TimeValue timeOfDay = m_timePicker->dateValue().value_or(r);
    const TimeValue moment = timeCombiningDateAndTimeOfDay(defaultTimeZone(), day, timeOfDay);
    return r - moment;
}

// The inverse of relativeTrigger(): the alarm's moment is the reference minus the seconds, its
// calendar day gives count and unit, and its clock time goes to the picker. Changing the reference
// date later does not refresh these controls.
void AllDayRelativeAlarmRowView::setRelativeAlarmTrigger(double seconds)
{
    const TimeValue r = m_referenceDate;
    const int64_t c = daysBetweenTimes(defaultTimeZone(), r, r - seconds);
    m_field->setText(QString::number(std::llabs(c)));
    selectUnitTag(c == 0 ? AlarmUnit::OnTheDay : c > 0 ? AlarmUnit::DaysBefore : AlarmUnit::DaysAfter);
    m_timePicker->setDateValue(r - seconds);
    // Must follow selectUnitTag(), since the layout is chosen from the selected tag.
    adjustLayout(false);
}

// The field's hidden flag is the record of the current layout, so a call that finds it already
// matching the unit returns without moving the focus. isHidden() is used because isVisible() would
// also be false while the row's parents are not shown.
void AllDayRelativeAlarmRowView::adjustLayout(bool animated)
{
    QRect menu = m_units->geometry();
    bool showField;
    if (!m_field->isHidden() && selectedUnitTag() == AlarmUnit::OnTheDay) {
        // On the day has no count: the menu takes the field's place, its right edge kept.
        showField = false;
        menu.setX(2);
        // With the menu first at 52 and 130 wide, the width becomes 52 - 2 + 130 = 180, so the
        // right edge stays at 182. Position and width come from the saved values, so a call in the
        // middle of an animation still ends at the right place.
        menu.setWidth(int(m_unitsX - 2 + m_unitsWidth));
    } else if (m_field->isHidden() && selectedUnitTag() != AlarmUnit::OnTheDay) {
        showField = true;
        menu.setX(int(m_unitsX));
        menu.setWidth(int(m_unitsWidth));
    } else {
        return;
    }
    m_field->setHidden(!showField);
    if (!animated) {
        m_units->setGeometry(menu);
        makeActive();
        return;
    }
    // No start value is set, so the move begins at the menu's current geometry.
    auto* move = new QPropertyAnimation(m_units, "geometry");
    move->setEndValue(menu);
    move->setDuration(100);
    move->setEasingCurve(QEasingCurve::InQuad);
    // The row may be deleted while the animation runs; the guard then keeps the callback from
    // touching it.
    QPointer<AllDayRelativeAlarmRowView> guard(this);
    KRAnimations::run(move, [guard] {
        if (guard)
            guard->makeActive();
    });
}

// On the day hides the count field, and the time picker takes the focus in its place.
void AllDayRelativeAlarmRowView::makeActive()
{
    if (m_field->isHidden())
        m_timePicker->setFocus(Qt::OtherFocusReason);
    else
        m_field->setFocus(Qt::OtherFocusReason);
}
