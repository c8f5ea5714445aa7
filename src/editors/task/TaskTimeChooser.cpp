/*
 * Adapts the general time chooser to tasks and to templates. The task pane treats start and due as
 * dates that may lack a time of day: an includes-time flag says which, the date holds the full
 * instant, and a separate picker time is kept in step with it. Setters call one another to keep
 * these together, and their equality checks end the recursion. The Repeat menu gains a with-parent
 * group, so positions are converted between this menu and the base class's numbering. The template
 * panes replace dates by an amount and a unit, converted to seconds and stored through the end
 * date.
 */
#include "editors/task/TaskTimeChooser.h"

#include "common/date/NSDateExtensions.h"
#include "common/widgets/DatePicker.h"
#include "common/widgets/SubDatePicker.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <cmath>

using platform::TimeValue;
using platform::strings::localizedString;

namespace {

// The task pane hides the all-day row (24) and adds the completed row (26).
constexpr int kTaskPaneHeight = TimeChooserController::kInterfaceHeight + 2;
constexpr double kDay = 86400.0;

// Empty when the variant holds no time, so callers test for a date and read it in one step.
std::optional<TimeValue> timeOf(const QVariant& v) { return timeValueFromVariant(v); }

// Two variants without a time count as equal, because two empty optionals compare equal.
bool sameTime(const QVariant& a, const QVariant& b) { return timeOf(a) == timeOf(b); }

// Year, month, day, hour and minute: seconds and fractions dropped.
TimeValue wholeMinute(TimeValue t) { return std::floor(t / 60.0) * 60.0; }

} // namespace

// ---- repeat type pop-up ----

int TimeChooserTaskRecurrenceTypeTransformer::positionForType(qint64 type)
{
    // Type 3, repeating with the parent task, has no row in this box. It gives -1, which leaves
    // the box without a selection.
    return type >= 0 && type <= 2 ? int(type) : -1;
}

qint64 TimeChooserTaskRecurrenceTypeTransformer::typeForPosition(int position)
{
    // A position outside the three rows, such as -1 for no selection, falls back to type 0, from
    // the due date.
    return position >= 0 && position <= 2 ? position : 0;
}

// ---- task pane ----

TaskTimeChooser::TaskTimeChooser(QObject* parent) : TimeChooserController(parent, kTaskPaneHeight) {}

// The base class builds first, since everything after that changes or extends its widgets. All
// four start and due pickers must be allowed to show "None", because a task may have no dates or
// only dates without times.
void TaskTimeChooser::buildInterface(QWidget* view)
{
    TimeChooserController::buildInterface(view);
    auto* main = qobject_cast<QVBoxLayout*>(view->layout());
    allDayCheckBox()->parentWidget()->hide();
    startTimePicker()->setEnableNoDateTime(true);
    endTimePicker()->setEnableNoDateTime(true);
    startDatePicker()->setEnableNoDateTime(true);
    endDatePicker()->setEnableNoDateTime(true);
    // The pickers were bound before they could show "None": show the values again.
    startDatePicker()->setDateValue(timeOf(startDate()));
    endDatePicker()->setDateValue(timeOf(endDate()));
    if (auto* endLabel = endDatePicker()->parentWidget()->findChild<QLabel*>())
        endLabel->setText(localizedString(QStringLiteral("Due:")));
    endDatePicker()->setAccessibleName(localizedString(QStringLiteral("Due Date")));
    endTimePicker()->setAccessibleName(localizedString(QStringLiteral("Due Time")));

    // The completed row, after the due row.
    auto* completedRow = new QWidget(view);
    completedRow->setFixedHeight(26);
    auto* rowLayout = new QHBoxLayout(completedRow);
    rowLayout->setContentsMargins(8, 0, 8, 0);
    rowLayout->setSpacing(4);
    rowLayout->addWidget(new QLabel(localizedString(QStringLiteral("Completed:")), completedRow));
    m_completedDatePicker = new QNDatePicker(completedRow);
    m_completedDatePicker->setDatePickerElements(KRDatePickerElements::kYearMonthDay);
    m_completedDatePicker->setEnableNoDateTime(true);
    m_completedDatePicker->setAccessibleName(localizedString(QStringLiteral("Completed Date")));
    m_completedTimePicker = new QNDatePicker(completedRow);
    m_completedTimePicker->setDatePickerElements(KRDatePickerElements::kHourMinute);
    m_completedTimePicker->setEnableNoDateTime(true);
    m_completedTimePicker->setAccessibleName(localizedString(QStringLiteral("Completed Time")));
    rowLayout->addWidget(m_completedDatePicker);
    rowLayout->addWidget(m_completedTimePicker);
    if (main)
        main->insertWidget(2, completedRow);
    // The two completed pickers edit one instant through two properties, and each setter updates
    // the other value where needed.
    m_completedDatePicker->bind(this, "completedDate");
    m_completedTimePicker->bind(this, "completedTimePickerDate");

    // The time pickers edit the time of day only; their no-date state is the includes-time flag.
    startTimePicker()->bind(this, "startTimePickerDate");
    endTimePicker()->bind(this, "dueTimePickerDate");
    // The picker's "None" state and the flag drive each other: this sets the flag, and
    // updateTimePickers sets the picker from the flag. The flag setter returns when nothing
    // changed, which ends the loop.
    connect(startTimePicker(), &QNDatePicker::isNoDateChanged, this, [this](bool noDate) { setStartDateIncludesTime(!noDate); });
    connect(endTimePicker(), &QNDatePicker::isNoDateChanged, this, [this](bool noDate) { setEndDateIncludesTime(!noDate); });

    // The with-parent group after "None".
    QComboBox* menu = repeatPopUpMenu();
    // The three rows are inserted in ascending order, so each index is right when it is used. The
    // blank first and last rows separate the group; they are real rows, so they count in every
    // position and move the base menu's row 1 to row 4.
    menu->insertItem(1, QString());
    menu->insertItem(WithParent, localizedString(QStringLiteral("With Parent Task")));
    menu->insertItem(LastWithParentPosition, QString());
    if (auto* model = qobject_cast<QStandardItemModel*>(menu->model())) {
        model->item(1)->setFlags(Qt::NoItemFlags);
        model->item(LastWithParentPosition)->setFlags(Qt::NoItemFlags);
    }

    m_repeatTypePopUp = new QComboBox(menu->parentWidget());
    m_repeatTypePopUp->setAccessibleName(localizedString(QStringLiteral("Repeat From")));
    // The order of the titles fixes the type codes: 0 from due, 1 from completion, 2 from start.
    for (const char* title : {"From Due Date", "From Completion Date", "From Start Date"})
        m_repeatTypePopUp->addItem(localizedString(QString::fromLatin1(title)));
    menu->parentWidget()->layout()->addWidget(m_repeatTypePopUp);
    connect(m_repeatTypePopUp, &QComboBox::activated, this, [this](int position) {
        setTaskRecurrenceType(TimeChooserTaskRecurrenceTypeTransformer::typeForPosition(position));
        validateRecurrenceRule();
    });
    // Brings both pop-ups in line with the current state. It runs whenever the type or the
    // presence of a repetition changes, so setting either of them can move the Repeat menu's
    // selection.
    auto showType = [this] {
        m_repeatTypePopUp->setCurrentIndex(TimeChooserTaskRecurrenceTypeTransformer::positionForType(m_taskRecurrenceType));
        m_repeatTypePopUp->setVisible(property("hasRecurrence").toBool());
        selectRepeatPosition(recurrenceMenuSelection());
    };
    connect(this, &TaskTimeChooser::taskRecurrenceTypeChanged, this, showType);
    connect(this, &TimeChooserController::hasRecurrenceChanged, this, showType);
    showType();
}

void TaskTimeChooser::awakeFromNib()
{
    // Only the first call resets the flags. A later one would wipe includes-time flags set in the
    // meantime, though the base class still gets every call.
    const bool first = !m_awoken;
    TimeChooserController::awakeFromNib();
    if (!first)
        return;
    m_awoken = true;
    setIncludesTimeFlags(false, false);
    validateRecurrenceTypeOptions();
}

void TaskTimeChooser::viewWillBecomeActive()
{
    TimeChooserController::viewWillBecomeActive();
    validatePresenceOfExistingAlarms();
    validateRecurrenceTypeOptions();
}

// Both time pickers stay visible here, and a missing time is shown as "None" in the picker. The
// flags must already hold their new values when this runs.
void TaskTimeChooser::updateTimePickers()
{
    if (!startTimePicker())
        return;
    startTimePicker()->setVisible(true);
    endTimePicker()->setVisible(true);
    startTimePicker()->setIsNoDate(!startDateIncludesTime());
    endTimePicker()->setIsNoDate(!endDateIncludesTime());
}

// Alarms are counted from the due date, or from the current time when the task has none.
TimeValue TaskTimeChooser::alarmReferenceDate() const { return timeOf(endDate()).value_or(platform::Clock::now()); }

// ---- dates ----

void TaskTimeChooser::setStartDate(const QVariant& date)
{
    TimeChooserController::setStartDate(date);
    // The date is read back after the base class has stored it, so the steps below work on the
    // value actually kept.
    const auto start = timeOf(startDate());
    if (startDateIncludesTime() && start && !m_startTime.isValid()) {
        m_startTime = variantFromTimeValue(wholeMinute(*start));
        emit startTimePickerDateChanged();
    }
    // A due that is earlier than the new start is moved; an equal or later one stays. For example,
    // a date-only due on the 2nd moves to the end of the 3rd when the start becomes the 3rd at
    // 10:00.
    const auto due = timeOf(endDate());
    if (start && due && *start > *due) {
        // A due without a time of day keeps none: it ends the start's day.
        if (endDateIncludesTime()) {
            const QVariant previousTime = m_dueTime;
            setEndDate(variantFromTimeValue(*start));
            if (const auto t = timeOf(previousTime))
                setDueTimePickerDate(variantFromTimeValue(NSDateExtensions::dateUsingTimeFrom(*start, *t)));
        } else {
            setEndDate(variantFromTimeValue(NSDateExtensions::endOfDay(*start)));
        }
    }
    // Whether a start exists decides if "From Start Date" may be used, so the repeat type is
    // checked after each change.
    validateRecurrenceRule();
    if (endDatePicker())
        endDatePicker()->setDefaultDate(start);
}

void TaskTimeChooser::setEndDate(const QVariant& date)
{
    TimeChooserController::setEndDate(date);
    // The picker time is filled from the due only while it is empty, so a time already chosen is
    // not overwritten. It is cut to the whole minute, while the due itself keeps its seconds.
    if (const auto due = timeOf(endDate()); due && endDateIncludesTime() && !m_dueTime.isValid()) {
        m_dueTime = variantFromTimeValue(wholeMinute(*due));
        emit dueTimePickerDateChanged();
    }
    // The alarm rows are checked only once their view exists, as dates can be set before the pane
    // is built.
    if (noAlarmsView())
        validatePresenceOfExistingAlarms();
    validateRecurrenceRule();
    if (startDatePicker())
        startDatePicker()->setDefaultDate(timeOf(endDate()));
}

// Switching the flag also changes the stored date. Turning it off clears the picker time and moves
// a start at 14:30 to 00:00:00, so the old time is lost; turning it on again takes the picker time
// from the start and gives 00:00.
void TaskTimeChooser::setStartDateIncludesTime(bool flag)
{
    if (flag == startDateIncludesTime())
        return;
    // The flag is stored before the signal and the picker update, because both lead to code that
    // reads it.
    setIncludesTimeFlags(flag, endDateIncludesTime());
    emit startDateIncludesTimeChanged();
    updateTimePickers();
    if (flag) {
        if (!m_startTime.isValid() && startDate().isValid()) {
            m_startTime = variantFromTimeValue(wholeMinute(*timeOf(startDate())));
            emit startTimePickerDateChanged();
        }
        return;
    }
    // No time of day: the start moves to the beginning of its day.
    if (m_startTime.isValid()) {
        m_startTime = QVariant();
        emit startTimePickerDateChanged();
    }
    if (const auto start = timeOf(startDate()))
        setStartDate(variantFromTimeValue(NSDateExtensions::dateUsingHour(*start, 0, 0, 0)));
}

void TaskTimeChooser::setEndDateIncludesTime(bool flag)
{
    if (flag == endDateIncludesTime())
        return;
    setIncludesTimeFlags(startDateIncludesTime(), flag);
    emit endDateIncludesTimeChanged();
    updateTimePickers();
    if (flag) {
        // After a date-only period the due stands at 23:59:59, so the picker time becomes
        // 23:59:00. The due is left alone and keeps its 59 seconds.
        if (!m_dueTime.isValid() && endDate().isValid()) {
            m_dueTime = variantFromTimeValue(wholeMinute(*timeOf(endDate())));
            emit dueTimePickerDateChanged();
        }
    } else {
        // No time of day: the due moves to the end of its day.
        if (m_dueTime.isValid()) {
            m_dueTime = QVariant();
            emit dueTimePickerDateChanged();
        }
        if (const auto due = timeOf(endDate()))
            setEndDate(variantFromTimeValue(NSDateExtensions::dateUsingHour(*due, 23, 59, 59)));
    }
    // Relative alarms of a date-only due are counted in days.
    _updateRelativeAlarmRowsToProperType();
}

void TaskTimeChooser::setStartTimePickerDate(const QVariant& time)
{
    const auto t = timeOf(time);
    // Stops the binding from echoing a value back. The comparison uses the full instant, so the
    // same clock time on another day is still taken as a change.
    if (sameTime(time, m_startTime) && t.has_value() == m_startTime.isValid())
        return;
    // Seconds are dropped, as the picker shows hours and minutes only: 3725 seconds becomes 3720.
    m_startTime = t ? variantFromTimeValue(wholeMinute(*t)) : QVariant();
    emit startTimePickerDateChanged();
    // The day comes from the start and the time from the picker; "None" gives the beginning of the
    // day. Without a start only the picker time is stored, and no date is made up.
    if (const auto start = timeOf(startDate()))
        setStartDate(variantFromTimeValue(t ? NSDateExtensions::dateUsingTimeFrom(*start, wholeMinute(*t))
                                            : NSDateExtensions::dateUsingHour(*start, 0, 0, 0)));
}

void TaskTimeChooser::setDueTimePickerDate(const QVariant& time)
{
    const auto t = timeOf(time);
    if (sameTime(time, m_dueTime) && t.has_value() == m_dueTime.isValid())
        return;
    // Has to be worked out before m_dueTime is overwritten. It is true only when the due gains or
    // loses its time of day, since a move from 9:00 to 10:00 leaves the alarm rows' type as it is.
    const bool kindChanged = t.has_value() != m_dueTime.isValid();
    m_dueTime = t ? variantFromTimeValue(wholeMinute(*t)) : QVariant();
    emit dueTimePickerDateChanged();
    if (const auto due = timeOf(endDate()))
        setEndDate(variantFromTimeValue(t ? NSDateExtensions::dateUsingTimeFrom(*due, wholeMinute(*t))
                                          : NSDateExtensions::dateUsingHour(*due, 23, 59, 59)));
    // Relative alarms of a date-only due are counted in days.
    if (kindChanged)
        _updateRelativeAlarmRowsToProperType();
}

void TaskTimeChooser::setCompletedDate(const QVariant& date)
{
    if (sameTime(date, m_completedDate) && date.isValid() == m_completedDate.isValid())
        return;
    // A value that holds no time is stored as an invalid variant, so isValid() can be relied on
    // afterwards.
    m_completedDate = timeOf(date) ? date : QVariant();
    emit completedDateChanged();
    // Clearing the date clears the time too, and a first date also fills the time. An existing
    // time is kept when only the date changes.
    if (!m_completedDate.isValid() && m_completedTime.isValid()) {
        m_completedTime = QVariant();
        emit completedTimePickerDateChanged();
    } else if (m_completedDate.isValid() && !m_completedTime.isValid()) {
        m_completedTime = m_completedDate;
        emit completedTimePickerDateChanged();
    }
}

void TaskTimeChooser::setCompletedTimePickerDate(const QVariant& time)
{
    const auto t = timeOf(time);
    if (sameTime(time, m_completedTime) && t.has_value() == m_completedTime.isValid())
        return;
    // Unlike start and due, the completed time keeps its seconds.
    m_completedTime = t ? time : QVariant();
    emit completedTimePickerDateChanged();
    // A completed task has no date-only form, so removing the time removes the completion date.
    // m_completedTime is already empty by then, and setCompletedDate does not announce it twice.
    if (!t) {
        setCompletedDate(QVariant());
        return;
    }
    // Without a completed date the task completes today at that time.
    const TimeValue day = timeOf(m_completedDate).value_or(platform::Clock::now());
    setCompletedDate(variantFromTimeValue(NSDateExtensions::dateUsingTimeFrom(day, *t)));
}

// ---- repetition ----

void TaskTimeChooser::setTaskRecurrenceType(qint64 type)
{
    if (type == m_taskRecurrenceType)
        return;
    // Types 0 to 2 match the rows of the "Repeat From" box. Type 3 means repeating with the parent
    // and is chosen in the Repeat menu.
    m_taskRecurrenceType = type;
    emit taskRecurrenceTypeChanged();
}

void TaskTimeChooser::setShowRepeatsWithParentOption(bool show)
{
    if (show == m_showWithParent)
        return;
    m_showWithParent = show;
    emit showRepeatsWithParentOptionChanged();
    validateRecurrenceTypeOptions();
}

// Keeps a repeating task from counting from a date it does not have. Without a due, type 0 becomes
// 1; without a start, type 2 becomes 0 if there is a due and 1 otherwise. Type 3 depends on
// neither date and is left alone.
void TaskTimeChooser::validateRecurrenceRule()
{
    const bool repeats = property("hasRecurrence").toBool();
    const bool hasDue = endDate().isValid(), hasStart = startDate().isValid();
    if (!hasDue && repeats && m_taskRecurrenceType == 0)
        setTaskRecurrenceType(1);
    if (!hasStart && repeats && m_taskRecurrenceType == 2)
        setTaskRecurrenceType(hasDue ? 0 : 1);
    validateRecurrenceTypeOptions();
}

// Rows are hidden, not removed, because their positions are used as codes and would shift. The
// state is also kept in the item's data, where it can be read without asking the view. A box that
// is not built yet is ignored.
void TaskTimeChooser::setRowOffered(QComboBox* box, int row, bool offered)
{
    if (!box || row < 0 || row >= box->count())
        return;
    if (auto* list = qobject_cast<QListView*>(box->view()))
        list->setRowHidden(row, !offered);
    box->setItemData(row, offered, Qt::UserRole + 1);
}

// Completion is always possible as a starting point, while due and start are offered only when the
// task has that date.
bool TaskTimeChooser::isRepeatTypeOffered(qint64 type) const
{
    if (type == 0)
        return endDate().isValid();
    if (type == 2)
        return startDate().isValid();
    return type == 1;
}

bool TaskTimeChooser::isRepeatPositionOffered(int position) const
{
    if (position >= 1 && position <= LastWithParentPosition)
        return m_showWithParent;
    return true;
}

void TaskTimeChooser::validateRecurrenceTypeOptions()
{
    // Type 1 is left out because it is always offered.
    for (qint64 type : {0, 2})
        setRowOffered(m_repeatTypePopUp, TimeChooserTaskRecurrenceTypeTransformer::positionForType(type), isRepeatTypeOffered(type));
    for (int position = 1; position <= LastWithParentPosition; ++position)
        setRowOffered(repeatPopUpMenu(), position, isRepeatPositionOffered(position));
}

int TaskTimeChooser::customPosition() const { return Custom + kPositionShift; }

// Converts the current state to a row of this menu. Type 3 is tested before hasRecurrence because
// choosing the parent turns hasRecurrence off, and the other order would show "None" for it.
qint64 TaskTimeChooser::recurrenceMenuSelection() const
{
    if (m_taskRecurrenceType == 3)
        return WithParent;
    if (!property("hasRecurrence").toBool())
        return NoRepeat;
    const qint64 own = TimeChooserController::recurrenceMenuSelection();
    // A result equal to customPosition() is already in this menu's numbering, and adding the shift
    // again would miss the Custom row. Other rows are moved past the inserted group.
    return own == customPosition() ? own : own + kPositionShift;
}

void TaskTimeChooser::chooseRepeatPosition(int position)
{
    if (!repeatPopUpMenu() || position < 0 || position >= repeatPopUpMenu()->count())
        return;
    // Setting the index from code does not emit activated, so the handler is called directly to
    // apply the choice.
    repeatPopUpMenu()->setCurrentIndex(position);
    recurrenceMenuSelectionChanged();
}

void TaskTimeChooser::recurrenceMenuSelectionChanged()
{
    // Read once at the start, because changing the type below runs the code that selects the menu
    // row again.
    const int position = repeatPopUpMenu()->currentIndex();
    if (position == WithParent) {
        // The type is set first: when hasRecurrence goes off later, the menu is selected again,
        // and only type 3 keeps it on the parent row. The task's own end and pattern lists are
        // emptied, since the parent now decides the repetition.
        setTaskRecurrenceType(3);
        setRecurrenceEnd(QVariant());
        setRecurrenceLists({}, {}, {}, {});
        _showOrHideEndRecurrencePickerAsNecessary();
        return;
    }
    // Ignores an empty selection and the rows of the inserted group, which stand for no pattern of
    // the task's own.
    if (position < NoRepeat || (position > NoRepeat && position < FirstPatternPosition))
        return;
    // Leaving the with-parent choice: the task repeats by its own dates again.
    if (m_taskRecurrenceType == 3)
        setTaskRecurrenceType(endDate().isValid() ? 0 : 1);
    // The base class does not know about the inserted rows, so row 4 here is passed on as its row
    // 1. "None" comes before them and needs no shift.
    _processRecurrenceMenuSelectionChangingToIndex(position == NoRepeat ? int(NoRepeat) : position - kPositionShift);
    validateRecurrenceRule();
    // The row is chosen again from the resulting state, so the menu shows what the task holds now
    // and not merely what was clicked.
    selectRepeatPosition(recurrenceMenuSelection());
}

void TaskTimeChooser::_showOrHideEndRecurrencePickerAsNecessary()
{
    const int position = repeatPopUpMenu()->currentIndex();
    // "None" and the with-parent group have no repetition of their own, so there is no end to
    // pick.
    if (position <= LastWithParentPosition) {
        hideEndRecurrencePicker();
        setHasRecurrence(false);
        return;
    }
    showEndRecurrencePicker();
    // The Custom row shows the end picker but leaves hasRecurrence as it stands.
    if (position != customPosition())
        setHasRecurrence(true);
}

// ---- interval picker ----

KRIntervalPicker::KRIntervalPicker(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_amount = new QSpinBox(this);
    m_amount->setRange(0, 9999);
    m_amount->setAccessibleName(localizedString(QStringLiteral("Amount")));
    m_unit = new QComboBox(this);
    m_unit->setAccessibleName(localizedString(QStringLiteral("Unit")));
    // The order must match the Unit values, because unit() casts the row straight to a Unit.
    for (const char* title : {"minutes", "hours", "days"})
        m_unit->addItem(localizedString(QString::fromLatin1(title)));
    layout->addWidget(m_amount);
    layout->addWidget(m_unit);
    // The spin box also reports changes made by setInterval. m_setting holds those back, so
    // intervalChanged stands for user edits only.
    auto changed = [this] {
        if (!m_setting)
            emit intervalChanged();
    };
    connect(m_amount, &QSpinBox::valueChanged, this, changed);
    connect(m_unit, &QComboBox::activated, this, changed);
}

void KRIntervalPicker::setInterval(qint64 amount, Unit unit)
{
    m_setting = true;
    // Clamped before it is narrowed to int: 12000 becomes 9999 and -3 becomes 0.
    m_amount->setValue(int(std::clamp<qint64>(amount, m_amount->minimum(), m_amount->maximum())));
    m_unit->setCurrentIndex(int(unit));
    m_setting = false;
}

qint64 KRIntervalPicker::amount() const { return m_amount->value(); }

// With no row selected the index is -1, which is raised to 0 and read as minutes.
KRIntervalPicker::Unit KRIntervalPicker::unit() const { return Unit(qBound(0, m_unit->currentIndex(), 2)); }

double KRIntervalPicker::unitLength(Unit unit)
{
    switch (unit) {
    case Minutes:
        return 60;
    case Hours:
        return 3600;
    case Days:
        return kDay;
    }
    return 60;
}

// An amount of 2 in hours gives 2 * 3600 = 7200 seconds. A day always counts as 86400 seconds,
// whatever the calendar says.
double KRIntervalPicker::seconds() const { return double(amount()) * unitLength(unit()); }

// ---- template panes ----

namespace {
// The row goes to the top of the view's layout. The view owns the row and the row owns the picker,
// so the returned pointer must not be deleted.
KRIntervalPicker* addIntervalRow(QWidget* view, const QString& label)
{
    auto* row = new QWidget(view);
    row->setFixedHeight(26);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(new QLabel(label, row));
    auto* picker = new KRIntervalPicker(row);
    picker->setAccessibleName(label);
    layout->addWidget(picker);
    layout->addStretch(1);
    if (auto* main = qobject_cast<QVBoxLayout*>(view->layout()))
        main->insertWidget(0, row);
    return picker;
}
} // namespace

void TemplateTaskTimeChooser::buildInterface(QWidget* view)
{
    TaskTimeChooser::buildInterface(view);
    // The offset stands in for the dates.
    startDatePicker()->parentWidget()->hide();
    endDatePicker()->parentWidget()->hide();
    m_picker = addIntervalRow(view, localizedString(QStringLiteral("Due after:")));
    // The unit is fixed because the due of a task template is shown in whole days.
    m_picker->unitPopUp()->setEnabled(false);
    connect(m_picker, &KRIntervalPicker::intervalChanged, this, &TemplateTaskTimeChooser::intervalChanged);
}

void TemplateTaskTimeChooser::setEndDate(const QVariant& date)
{
    TaskTimeChooser::setEndDate(date);
    // The due is read as seconds, and part of a day is cut off: 259200 and 345599 both show 3
    // days. A missing due shows 0. The picker is still null while the parent class builds its
    // interface.
    if (m_picker)
        m_picker->setInterval(qint64(std::trunc(timeOf(endDate()).value_or(0) / kDay)), KRIntervalPicker::Days);
}

// An entry of 3 days stores 259200 seconds. It calls the parent class's setter by name, so this
// class's setEndDate does not write the picker while the user is editing it.
void TemplateTaskTimeChooser::intervalChanged()
{
    // Days from the reference date, the due's own form in a template.
    TaskTimeChooser::setEndDate(variantFromTimeValue(m_picker->seconds()));
}

void TemplateEventTimeChooser::buildInterface(QWidget* view)
{
    TimeChooserController::buildInterface(view);
    // Only the end row is hidden, because the duration replaces the end while the start is still
    // chosen as a date.
    endDatePicker()->parentWidget()->hide();
    m_picker = addIntervalRow(view, localizedString(QStringLiteral("Duration:")));
    connect(m_picker, &KRIntervalPicker::intervalChanged, this, &TemplateEventTimeChooser::intervalChanged);
}

void TemplateEventTimeChooser::setEndDate(const QVariant& date)
{
    TimeChooserController::setEndDate(date);
    showDuration();
}

// Picks the largest unit that divides the duration exactly: 172800 seconds is 2 days, 7200 is 2
// hours, and 5400 is 90 minutes. If either date is missing the result is 0 minutes, and a negative
// duration is raised to 0 by the picker.
void TemplateEventTimeChooser::showDuration()
{
    if (!m_picker)
        return;
    const auto start = timeOf(startDate()), end = timeOf(endDate());
    const double d = start && end ? *end - *start : 0;
    const qint64 whole = qint64(d);
    KRIntervalPicker::Unit unit = KRIntervalPicker::Minutes;
    // Days are tested before hours, since every whole number of days is also a whole number of
    // hours.
    if (whole != 0 && whole % 86400 == 0)
        unit = KRIntervalPicker::Days;
    else if (whole != 0 && whole % 3600 == 0)
        unit = KRIntervalPicker::Hours;
    m_picker->setInterval(qint64(std::trunc(d / KRIntervalPicker::unitLength(unit))), unit);
}

// The new end is the start plus the duration, so without a start the entry has no effect on the
// dates. Calling the base setter by name leaves the picker as typed; through this class's
// setEndDate, 60 minutes would turn into 1 hour during editing.
void TemplateEventTimeChooser::intervalChanged()
{
    const auto start = timeOf(startDate());
    if (start)
        TimeChooserController::setEndDate(variantFromTimeValue(*start + m_picker->seconds()));
}
