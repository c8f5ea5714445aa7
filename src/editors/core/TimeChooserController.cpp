/*
 * Runs the pane where an item's start, end, all-day state, repetition and alarms are edited. A
 * user action calls a slot that stores values and emits change signals; the signals, or the slot
 * itself, then bring the controls into line. The repeat pop-up's position is computed back from
 * the stored rule instead of being kept as a value. Alarms live twice, as entries in m_alarms and
 * as rows in m_rows, paired by index through each row's tag. Optional rows come and go through
 * changeHeight, which keeps one running total of the pane's height.
 */
#include "editors/core/TimeChooserController.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/DatePicker.h"
#include "common/colors/Contrast.h"
#include "platform/time/Clock.h"
#include "platform/strings/LocalizedStrings.h"
#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"
#include "recurrence/KRRecurrenceRuleValue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

using platform::TimeValue;
using platform::strings::localizedString;

namespace {
constexpr int kRowHeight = 26;
constexpr int kLabelHeight = 20;
constexpr int kMargin = 6;

std::optional<TimeValue> timeOf(const QVariant& v) { return timeValueFromVariant(v); }

// Makes a strip with a horizontal layout for the caller to fill. Its height is fixed because the
// pane's total is kept by adding and subtracting row heights.
QWidget* row(QWidget* parent, int height)
{
    auto* w = new QWidget(parent);
    w->setFixedHeight(height);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(8, 0, 8, 0);
    l->setSpacing(4);
    return w;
}
} // namespace

TimeChooserController::TimeChooserController(QObject* parent, int interfaceHeight)
    : SubEditorViewController(interfaceHeight, parent)
{
}

// ---- interface ----

void TimeChooserController::buildInterface(QWidget* view)
{
    m_mainLayout = new QVBoxLayout(view);
    m_mainLayout->setContentsMargins(0, kMargin, 0, kMargin);
    m_mainLayout->setSpacing(0);

    auto makePicker = [&](QWidget* parent, unsigned elements, const char* name) {
        auto* p = new QNDatePicker(parent);
        p->setDatePickerElements(elements);
        p->setAccessibleName(localizedString(QString::fromLatin1(name)));
        parent->layout()->addWidget(p);
        return p;
    };
    QWidget* startRow = row(view, kRowHeight);
    startRow->layout()->addWidget(new QLabel(localizedString(QStringLiteral("Starts:")), startRow));
    m_startDatePicker = makePicker(startRow, KRDatePickerElements::kYearMonthDay, "Start Date");
    m_startTimePicker = makePicker(startRow, KRDatePickerElements::kHourMinute, "Start Time");
    QWidget* endRow = row(view, kRowHeight);
    endRow->layout()->addWidget(new QLabel(localizedString(QStringLiteral("Ends:")), endRow));
    m_endDatePicker = makePicker(endRow, KRDatePickerElements::kYearMonthDay, "End Date");
    m_endTimePicker = makePicker(endRow, KRDatePickerElements::kHourMinute, "End Time");
    QWidget* allDayRow = row(view, 24);
    m_allDayBox = new QCheckBox(localizedString(QStringLiteral("All-day")), allDayRow);
    m_allDayBox->setAccessibleName(localizedString(QStringLiteral("All-day")));
    allDayRow->layout()->addWidget(m_allDayBox);

    QWidget* repeatRow = row(view, kRowHeight);
    m_repeatPopUp = new QComboBox(repeatRow);
    m_repeatPopUp->setAccessibleName(localizedString(QStringLiteral("Repeat")));
    for (const char* title : {"None", "Every Day", "Every Week", "Every 2 Weeks", "Every Month", "Every Year", "",
                              "Custom\u2026"})
        m_repeatPopUp->addItem(localizedString(QString::fromUtf8(title)));
    // Position 6 separates the fixed choices from the custom one and can't be chosen.
    if (auto* model = qobject_cast<QStandardItemModel*>(m_repeatPopUp->model()))
        model->item(NotAChoice)->setFlags(Qt::NoItemFlags);
    m_recurrenceDescription = new QLabel(repeatRow);
    repeatRow->layout()->addWidget(new QLabel(localizedString(QStringLiteral("Repeat:")), repeatRow));
    repeatRow->layout()->addWidget(m_repeatPopUp);
    repeatRow->layout()->addWidget(m_recurrenceDescription);

    // Built hidden and outside m_mainLayout. Being in that layout is what marks the row as shown,
    // and its height must be the same kEndRepeatRowHeight that showing and hiding add and take
    // away.
    m_endRepeatRow = row(nullptr, kEndRepeatRowHeight);
    m_endRepeatRow->setParent(view);
    m_endRepeatRow->hide();
    m_endRepeatPopUp = new QComboBox(m_endRepeatRow);
    m_endRepeatPopUp->setAccessibleName(localizedString(QStringLiteral("End Repeat")));
    for (const char* title : {"Never", "After", "On Date"})
        m_endRepeatPopUp->addItem(localizedString(QString::fromLatin1(title)));
    m_countField = new QLineEdit(m_endRepeatRow);
    m_countField->setAccessibleName(localizedString(QStringLiteral("Occurrences")));
    m_countField->setFixedWidth(44);
    m_countLabel = new QLabel(localizedString(QStringLiteral("times")), m_endRepeatRow);
    m_endRepeatDateField = new QNDatePicker(m_endRepeatRow);
    m_endRepeatDateField->setDatePickerElements(KRDatePickerElements::kYearMonthDay);
    m_endRepeatDateField->setAccessibleName(localizedString(QStringLiteral("End Repeat Date")));
    for (QWidget* w : {static_cast<QWidget*>(m_endRepeatPopUp), static_cast<QWidget*>(m_countField),
                       static_cast<QWidget*>(m_countLabel), static_cast<QWidget*>(m_endRepeatDateField)})
        m_endRepeatRow->layout()->addWidget(w);

    m_alarmLabel = new QLabel(localizedString(QStringLiteral("Alarms:")), view);
    m_alarmLabel->setFixedHeight(kLabelHeight);
    m_alarmLabel->setContentsMargins(8, 0, 8, 0);
    m_alarmStack = new QWidget(view);
    m_alarmStack->setAccessibleName(localizedString(QStringLiteral("Alarms")));
    m_alarmLayout = new QVBoxLayout(m_alarmStack);
    m_alarmLayout->setContentsMargins(0, 0, 0, 0);
    m_alarmLayout->setSpacing(0);

    for (QWidget* w : {startRow, endRow, allDayRow, repeatRow})
        m_mainLayout->addWidget(w);
    m_mainLayout->addWidget(m_alarmLabel);
    m_mainLayout->addWidget(m_alarmStack);
    // The stretch takes up spare height, so the rows stay together at the top while the pane's
    // height is being animated.
    m_mainLayout->addStretch(1);

    // Controls to values.
    for (QNDatePicker* p : {m_startDatePicker, m_startTimePicker}) {
        // Both pickers are bound to the one startDate property, so the day and the time of day are
        // two views of a single value. The action slot then only has to carry the change on to the
        // end date.
        p->bind(this, "startDate");
        connect(p, &QNDatePicker::actionTriggered, this, &TimeChooserController::startDateChanged_);
    }
    for (QNDatePicker* p : {m_endDatePicker, m_endTimePicker}) {
        p->bind(this, "endDate");
        connect(p, &QNDatePicker::actionTriggered, this, &TimeChooserController::endDateChanged_);
    }
    // The dates turn red while the start lies after the end, lightened on a dark field until it
    // reads; otherwise they take the palette's text colour.
    connect(this, &TimeChooserController::dateColorChanged, this, [this] {
        const QColor wanted = dateColor();
        for (QNDatePicker* p : {m_startDatePicker, m_startTimePicker, m_endDatePicker, m_endTimePicker})
            p->setTextColor(wanted.isValid() ? KRContrast::readableOn(wanted, p->palette().color(QPalette::Base)) : QColor());
    });
    connect(this, &TimeChooserController::disableRecurrenceEditingChanged, this, [this] {
        m_repeatPopUp->setEnabled(!m_disableRecurrenceEditing);
        m_endRepeatRow->setEnabled(!m_disableRecurrenceEditing);
    });
    // Uses clicked, which Qt emits for the user's clicks but not for setChecked. The next
    // connection can therefore update the box from the value without calling setIsAllDay again.
    connect(m_allDayBox, &QCheckBox::clicked, this, [this](bool on) { setIsAllDay(on); });
    connect(this, &TimeChooserController::isAllDayChanged, this, [this] { m_allDayBox->setChecked(m_isAllDay); });
    // QComboBox emits activated only for a choice made by the user, so selectRepeatPosition can
    // move the pop-up without it being taken for a new choice. The same holds for the end-repeat
    // pop-up below.
    connect(m_repeatPopUp, &QComboBox::activated, this, &TimeChooserController::recurrenceMenuSelectionChanged);
    connect(m_endRepeatPopUp, &QComboBox::activated, this, &TimeChooserController::endRecurrenceOptionChanged);
    connect(m_countField, &QLineEdit::editingFinished, this, &TimeChooserController::endRecurrenceOccurrencesChanged);
    connect(m_endRepeatDateField, &QNDatePicker::actionTriggered, this, &TimeChooserController::endRecurrenceDateChanged);
    // The pop-up shows what the values stand for, whoever set them.
    for (auto signal : {&TimeChooserController::recurrenceTypeChanged, &TimeChooserController::recurrenceIntervalChanged,
                        &TimeChooserController::recurrenceDaysOfTheWeekChanged,
                        &TimeChooserController::recurrenceDaysOfTheMonthChanged,
                        &TimeChooserController::recurrenceMonthsOfTheYearChanged,
                        &TimeChooserController::nthWeekDaysOfTheMonthChanged,
                        &TimeChooserController::hasRecurrenceChanged})
        connect(this, signal, this, [this] {
            m_recurrenceDescription->setText(recurrenceDescription());
            // While the custom sheet is open the pop-up stays on Custom, even if the values still
            // stand for a fixed choice. In all other cases it follows the values.
            if (m_repeatPopUp->currentIndex() != customPosition() || !m_sheet || !m_sheet->sheetWindow() ||
                !m_sheet->sheetWindow()->isVisible())
                selectRepeatPosition(recurrenceMenuSelection());
        });
}

void TimeChooserController::awakeFromNib()
{
    // Loading a row's interface wakes the owner again; the set-up runs once.
    if (m_loaded)
        return;
    SubEditorViewController::awakeFromNib();
    // Alarms set before the view was made stay: viewWillBecomeActive draws them.
    m_rows.clear();
    // Set before the first alarm row is made, because making that row can lead back into this
    // method and the check at the top must already hold then.
    m_loaded = true;
    // With this set, a start date picked by the user moves the end along with it; see
    // startDateChanged_.
    m_preserveDuration = true;
    m_noAlarmsView = qobject_cast<NoAlarmsAlarmRow*>(_getNewAlarmRowOfType(AlarmRowView::Kind::None));
    // The designed height includes the "no alarms" row, which starts out hidden, so its height is
    // taken off here. With a design of 200 and a row of 24 the pane starts at 176, and
    // showNoAlarmsRow brings it back to 200.
    m_targetHeight = heightConstant();
    if (m_noAlarmsView) {
        m_noAlarmsView->setParent(m_alarmStack);
        m_noAlarmsView->hide();
        m_targetHeight -= m_noAlarmsView->height();
        setHeightConstant(m_targetHeight);
    }
}

// Before the view is loaded the list is only stored. Afterwards the rows are rebuilt before the
// signal goes out, and since reloadAlarmRows may drop entries and emit by itself, listeners can
// hear the signal twice for one call.
void TimeChooserController::setAlarms(const QVariantList& alarms)
{
    if (alarms == m_alarms)
        return;
    m_alarms = alarms;
    if (m_loaded && isViewLoaded())
        reloadAlarmRows();
    emit alarmsChanged();
}

void TimeChooserController::reloadAlarmRows()
{
    // An entry must hold exactly one trigger; others are dropped, so rows and entries stay paired.
    QVariantList valid;
    for (const QVariant& v : std::as_const(m_alarms)) {
        const QVariantMap entry = v.toMap();
        // The two tests differ only when exactly one key is present. An entry with just a relative
        // trigger of 900 stays; one with both triggers or with neither is dropped.
        if (entry.contains(EditorKeys::relativeTrigger) != entry.contains(EditorKeys::absoluteTriggerDate))
            valid.append(entry);
        else
            KR_LOG_WARN(QStringLiteral("Skipping an alarm entry without exactly one trigger: %1")
                            .arg(QStringList(entry.keys()).join(QLatin1Char(','))));
    }
    if (valid.size() != m_alarms.size()) {
        m_alarms = valid;
        emit alarmsChanged();
    }
    // Uses _removeAlarmRowView, not removeAlarmRow: the rows go but the entries must stay, since
    // the new rows are built from them.
    while (!m_rows.isEmpty())
        _removeAlarmRowView(m_rows.first());
    if (!m_alarms.isEmpty()) {
        // Loops over a copy of the list, so a change to m_alarms while a row is being built can't
        // disturb the iteration.
        for (const QVariant& entry : QVariantList(m_alarms))
            _addAlarmRowWithAlarmInfo(entry.toMap(), false);
    } else {
        showNoAlarmsRow();
    }
}

void TimeChooserController::viewWillBecomeActive()
{
    SubEditorViewController::viewWillBecomeActive();
    // Asking for the view creates it if need be; everything below works on its controls and rows.
    view();
    reloadAlarmRows();
    // When one all-day value governs both dates, the two time flags are derived from it; otherwise
    // they stay as set through setIncludesTimeFlags.
    if (_usesSingleAllDayProperty())
        m_startIncludesTime = m_endIncludesTime = !m_isAllDay;
    updateTimePickers();
    // This has to come before _showOrHideEndRecurrencePickerAsNecessary, which looks only at the
    // pop-up's index. If the pop-up were still on None, that call would switch off a stored
    // repetition.
    selectRepeatPosition(recurrenceMenuSelection());
    updateEndRecurrenceControls();
    _showOrHideEndRecurrencePickerAsNecessary();
}

// The sum is kept in m_targetHeight because heightConstant lags behind during an animation. From
// 200, adding 26 and at once 24 ends at 250, even if the first animation has only reached 210 when
// the second begins.
void TimeChooserController::changeHeight(double delta)
{
    // Changes made while an earlier one still runs aim at the sum of both.
    m_targetHeight += delta;
    animateHeightConstant(m_targetHeight, 0.2, nullptr);
}

void TimeChooserController::setIncludesTimeFlags(bool start, bool end)
{
    m_startIncludesTime = start;
    m_endIncludesTime = end;
}

void TimeChooserController::updateTimePickers()
{
    if (!m_startTimePicker)
        return;
    m_startTimePicker->setVisible(m_startIncludesTime);
    m_endTimePicker->setVisible(m_endIncludesTime);
}

// ---- dates ----

void TimeChooserController::setStartDate(const QVariant& date)
{
    // Validity is compared separately, so going from no date to a date, or back, counts as a
    // change whatever sameValue makes of the two.
    if (EditorValues::sameValue(date, m_startDate) && date.isValid() == m_startDate.isValid())
        return;
    // When the end was known first and no duration is set, the first start date yields it: an end
    // of 7200 and a start of 3600 give 3600 seconds. Later start dates leave the duration alone.
    if (!m_startDate.isValid() && m_endDate.isValid() && date.isValid() && duration() == 0)
        setDuration(m_endDate.toDouble() - date.toDouble());
    m_startDate = date;
    emit startDateChanged();
    emit dateColorChanged();
}

void TimeChooserController::setEndDate(const QVariant& date)
{
    if (EditorValues::sameValue(date, m_endDate) && date.isValid() == m_endDate.isValid())
        return;
    // The mirror of the case in setStartDate, so the duration comes out the same whichever date
    // arrives first.
    if (!m_endDate.isValid() && m_startDate.isValid() && date.isValid() && duration() == 0)
        setDuration(date.toDouble() - m_startDate.toDouble());
    m_endDate = date;
    emit endDateChanged();
    emit dateColorChanged();
}

QColor TimeChooserController::dateColor() const
{
    const auto s = timeOf(m_startDate), e = timeOf(m_endDate);
    // Equal dates aren't marked, as only a start strictly after the end counts. An invalid colour
    // stands for the normal text colour, also when either date is missing.
    return s && e && *s > *e ? QColor(Qt::red) : QColor();
}

// Runs for the user's picker action, not for each call of setStartDate. With a duration of 3600,
// moving the start from 9:00 to 11:00 puts the end at 12:00.
void TimeChooserController::startDateChanged_()
{
    if (m_preserveDuration && timeOf(m_startDate))
        setEndDate(*timeOf(m_startDate) + duration());
}

// An end picked by the user redefines the duration, which later moves of the start then keep. It
// isn't limited to positive values: an end before the start gives a negative one.
void TimeChooserController::endDateChanged_()
{
    if (timeOf(m_startDate) && timeOf(m_endDate))
        setDuration(*timeOf(m_endDate) - *timeOf(m_startDate));
}

// Switching on stretches the dates to whole days; switching off picks a default start on the same
// day and the default duration. The former times aren't remembered, so on and off again doesn't
// bring them back. Without a start date only the flags and the alarm rows change.
void TimeChooserController::setIsAllDay(bool allDay)
{
    m_isAllDay = allDay;
    m_startIncludesTime = m_endIncludesTime = !allDay;
    emit isAllDayChanged();
    updateTimePickers();
    if (const auto start = timeOf(m_startDate)) {
        if (allDay) {
            // With no end date the start stands in for it, so the item covers just the start's own
            // day.
            const TimeValue end = timeOf(m_endDate).value_or(*start);
            setStartDate(NSDateExtensions::beginningOfDay(*start));
            setEndDate(NSDateExtensions::endOfDay(end));
            setDuration(*timeOf(m_endDate) - *timeOf(m_startDate));
        } else {
            const TimeValue proposed = defaultStartTimeForDay(defaultTimeZone(), *start);
            setStartDate(proposed);
            // Must come before setEndDate, which adds duration() to the new start; until here the
            // duration is still that of the all-day span.
            setDuration(double(
                KRDefaultKeys::sharedGroupDefaults().integerForKey(EditorKeys::KRDefaultNewEventDuration)));
            setEndDate(proposed + duration());
        }
    }
    // Comes last because the default offset of an all-day alarm is worked out from the end date,
    // which has just been changed.
    _updateRelativeAlarmRowsToProperType();
}

// The moment that relative alarms are converted against. With no start date this is the current
// time, so a conversion still has something to count from.
platform::TimeValue TimeChooserController::alarmReferenceDate() const
{
    return timeOf(m_startDate).value_or(platform::Clock::now());
}

// ---- repeat pop-up ----

qint64 TimeChooserController::recurrenceMenuSelection() const
{
    if (!m_hasRecurrence)
        return NoRepeat;
    const double r = m_recurrenceReferenceTime;
    const bool noDate = platform::isNoDate(r);
    const bool noNth = m_nth.toList().isEmpty();
    // A missing list puts no limit on the rule and counts as plain. A list that is present must
    // hold just one value, the reference date's own: with a reference weekday of 3, [3] is still
    // Every Week while [3, 5] is custom. With no reference date a single value of any kind will
    // do, and an empty list is custom.
    auto plainSingle = [&](const QVariant& list, int own) {
        if (!list.isValid())
            return true;
        const QList<int> values = EditorValues::numbersOf(list);
        return values.size() == 1 && (noDate || values.first() == own);
    };
    const bool weeklyPlain = m_recurrenceType == 1 && plainSingle(m_daysOfTheWeek, noDate ? 0 : weekdayForTime(r));
    const bool monthlyPlain = m_recurrenceType == 2 && noNth &&
                              plainSingle(m_daysOfTheMonth, noDate ? 0 : NSDateExtensions::dayOfMonth(r));
    const bool yearlyPlain =
        m_recurrenceType == 3 && noNth && plainSingle(m_monthsOfTheYear, noDate ? 0 : NSDateExtensions::month(r));
    if (m_recurrenceType == 0 && m_recurrenceInterval == 1)
        return EveryDay;
    if (weeklyPlain && m_recurrenceInterval == 1)
        return EveryWeek;
    if (weeklyPlain && m_recurrenceInterval == 2)
        return EveryTwoWeeks;
    if (monthlyPlain && m_recurrenceInterval == 1)
        return EveryMonth;
    if (yearlyPlain && m_recurrenceInterval == 1)
        return EveryYear;
    return customPosition();
}

QString TimeChooserController::recurrenceDescription() const
{
    if (!m_hasRecurrence)
        return {};
    // Keeps "no list" apart from an empty list: an invalid variant becomes nullopt, not a list
    // without values.
    auto ruleList = [](const QVariant& v) -> KRRuleList {
        if (!v.isValid())
            return std::nullopt;
        return EditorValues::numbersOf(v);
    };
    // The text comes from a temporary rule filled with the current values, so nothing has to be
    // stored or kept up to date for it.
    KRRecurrenceRuleValue rule;
    rule.setRecurrenceType(m_recurrenceType);
    rule.setInterval(qint64(m_recurrenceInterval));
    rule.setDaysOfTheWeek(ruleList(m_daysOfTheWeek));
    rule.setDaysOfTheMonth(ruleList(m_daysOfTheMonth));
    rule.setMonthsOfTheYear(ruleList(m_monthsOfTheYear));
    QList<KRNthWeekDay> nth;
    for (const QVariant& e : m_nth.toList()) {
        const QVariantMap m = e.toMap();
        nth.append({m.value(EditorKeys::dayOfTheWeek).toLongLong(), m.value(EditorKeys::weekNumber).toLongLong()});
    }
    rule.setNthWeekDaysOfTheMonth(nth);
    return rule.businessLogic().humanReadableDescription();
}

// Does nothing before the pop-up exists, so values may be set before the view is made;
// viewWillBecomeActive selects the position later.
void TimeChooserController::selectRepeatPosition(qint64 position)
{
    if (m_repeatPopUp && position >= 0 && position < m_repeatPopUp->count())
        m_repeatPopUp->setCurrentIndex(int(position));
}

void TimeChooserController::setHasRecurrence(bool b)
{
    if (m_hasRecurrence == b)
        return;
    m_hasRecurrence = b;
    emit hasRecurrenceChanged();
}

void TimeChooserController::setRecurrenceLists(const QVariant& week, const QVariant& month, const QVariant& year,
                                               const QVariant& nth)
{
    // Stores and signals only a real change, and treats a missing list as different from an empty
    // one. Each signal goes out before the next list is stored, so a listener can see new and old
    // lists side by side until the last one is set.
    auto set = [this](QVariant& member, const QVariant& value, void (TimeChooserController::*signal)()) {
        if (member.isValid() == value.isValid() && (!value.isValid() || member == value))
            return;
        member = value;
        emit(this->*signal)();
    };
    set(m_daysOfTheWeek, week, &TimeChooserController::recurrenceDaysOfTheWeekChanged);
    set(m_daysOfTheMonth, month, &TimeChooserController::recurrenceDaysOfTheMonthChanged);
    set(m_monthsOfTheYear, year, &TimeChooserController::recurrenceMonthsOfTheYearChanged);
    set(m_nth, nth, &TimeChooserController::nthWeekDaysOfTheMonthChanged);
}

void TimeChooserController::recurrenceMenuSelectionChanged()
{
    _processRecurrenceMenuSelectionChangingToIndex(m_repeatPopUp->currentIndex());
}

void TimeChooserController::_processRecurrenceMenuSelectionChangingToIndex(int index)
{
    // Type and interval for the five fixed choices, at position minus one: Every 2 Weeks is
    // position 3 and reads fixed[2], type 1 with interval 2. The order must match the titles added
    // in buildInterface.
    static const std::pair<qint64, qulonglong> fixed[] = {{0, 1}, {1, 1}, {1, 2}, {2, 1}, {3, 1}};
    if (index >= EveryDay && index <= EveryYear) {
        // Type and interval are both stored before the first signal, because the listener works
        // out the pop-up's position from the two together.
        m_recurrenceType = fixed[index - 1].first;
        m_recurrenceInterval = fixed[index - 1].second;
        setHasRecurrence(true);
        emit recurrenceTypeChanged();
        emit recurrenceIntervalChanged();
        // The fixed choices carry no lists. With an old list such as [3, 5] still there, the
        // signals above move the pop-up to Custom; clearing it moves the pop-up back to the user's
        // choice before the end-repeat row is decided.
        setRecurrenceLists({}, {}, {}, {});
        _showOrHideEndRecurrencePickerAsNecessary();
        return;
    }
    // None ends the repetition. Type and interval keep their old values, which don't count while
    // hasRecurrence is false.
    if (index != Custom) {
        setHasRecurrence(false);
        setRecurrenceLists({}, {}, {}, {});
        _showOrHideEndRecurrencePickerAsNecessary();
        return;
    }
    // Custom: the sheet answers later; the values stay until it does.
    QWidget* window = view()->window();
    const QRect frame = window ? window->frameGeometry() : QRect();
    // At most one sheet exists at a time; a previous one is deleted before its successor is made,
    // and deleting a null pointer does nothing.
    delete m_sheet.data();
    m_sheet = new KRDCustomRecurrenceRuleController(this);
    m_sheet->setDelegate(this);
    m_sheet->setCenterPoint(QPointF(frame.x() + frame.width() * 0.5, frame.y() + frame.height() * 0.5));
    m_sheet->setReferenceDate(timeOf(m_startDate).value_or(platform::Clock::now()));
    m_sheet->setFrameTrackingWindow(window);
    // A rule that is already custom is handed to the sheet for further editing. Coming from None
    // or a fixed choice, the sheet starts with its default values.
    if (recurrenceMenuSelection() == customPosition())
        m_sheet->setupEditorWithRecurrenceType(m_recurrenceType, m_recurrenceInterval, m_daysOfTheWeek,
                                               m_daysOfTheMonth, m_monthsOfTheYear, m_nth);
    else
        m_sheet->setupEditorWithDefaultValues();
    // The pop-up is on Custom now, so the end-repeat row appears while the sheet is open.
    // hasRecurrence isn't touched until the sheet is saved.
    _showOrHideEndRecurrencePickerAsNecessary();
}

void TimeChooserController::customRecurrencePickerDidSave(KRDCustomRecurrenceRuleController* sheet)
{
    setHasRecurrence(true);
    m_recurrenceType = sheet->recurrenceType();
    emit recurrenceTypeChanged();
    m_recurrenceInterval = sheet->interval();
    emit recurrenceIntervalChanged();
    setRecurrenceLists(sheet->recurrenceDaysOfTheWeek(), sheet->recurrenceDaysOfTheMonth(),
                       sheet->recurrenceMonthsOfTheYear(), sheet->nthWeekDaysOfTheMonth());
    // The position is worked out from the saved values, not simply left on Custom: a sheet saved
    // with type 0 and interval 1 shows Every Day.
    selectRepeatPosition(recurrenceMenuSelection());
    _showOrHideEndRecurrencePickerAsNecessary();
}

// No value was changed while the sheet was open, so selecting by the values restores the earlier
// position. If that was None, the end-repeat row goes away again.
void TimeChooserController::customRecurrencePickerDidCancel(KRDCustomRecurrenceRuleController*)
{
    selectRepeatPosition(recurrenceMenuSelection());
    _showOrHideEndRecurrencePickerAsNecessary();
}

// Decides by the pop-up's index alone, so callers must have set the right position first. For the
// custom position hasRecurrence is left as it is, because the sheet may still be cancelled.
void TimeChooserController::_showOrHideEndRecurrencePickerAsNecessary()
{
    const int index = m_repeatPopUp->currentIndex();
    if (index == NoRepeat) {
        hideEndRecurrencePicker();
        setHasRecurrence(false);
        return;
    }
    showEndRecurrencePicker();
    if (index != customPosition())
        setHasRecurrence(true);
}

// The layout itself is the record of whether the row is shown. Showing or hiding twice therefore
// returns early and can't count the row's height twice.
bool TimeChooserController::isShowingEndRepeatOption() const
{
    return m_endRepeatRow && m_mainLayout->indexOf(m_endRepeatRow) >= 0;
}

void TimeChooserController::showEndRecurrencePicker()
{
    if (isShowingEndRepeatOption())
        return;
    updateEndRecurrenceControls();
    // Between the repeat row and the alarm label.
    m_mainLayout->insertWidget(m_mainLayout->indexOf(m_alarmLabel), m_endRepeatRow);
    m_endRepeatRow->show();
    changeHeight(kEndRepeatRowHeight);
}

// Only the row goes; m_recurrenceEnd keeps its value, and showEndRecurrencePicker fills the
// controls from it next time.
void TimeChooserController::hideEndRecurrencePicker()
{
    if (!isShowingEndRepeatOption())
        return;
    m_mainLayout->removeWidget(m_endRepeatRow);
    m_endRepeatRow->hide();
    changeHeight(-kEndRepeatRowHeight);
}

// ---- end of the repetition ----

void TimeChooserController::setRecurrenceEnd(const QVariant& end)
{
    m_recurrenceEnd = end;
    emit recurrenceEndChanged();
}

void TimeChooserController::updateEndRecurrenceControls()
{
    if (!m_endRepeatPopUp)
        return;
    if (!m_recurrenceEnd.isValid()) {
        m_endRepeatPopUp->setCurrentIndex(0);
        setEndRecurrenceVisibility(0);
        return;
    }
    const auto end = m_recurrenceEnd.value<KRCalRecurrenceEnd>();
    if (end.usesEndDate()) {
        m_endRepeatPopUp->setCurrentIndex(2);
        // The real date has to be set after this call, which fills the field with the event's end
        // as a starting value. The count below follows the same order, as it would otherwise be
        // reset to 1.
        setEndRecurrenceVisibility(2);
        m_endRepeatDateField->setDateValue(end.endTime());
    } else {
        m_endRepeatPopUp->setCurrentIndex(1);
        setEndRecurrenceVisibility(1);
        m_countField->setText(QString::number(end.occurrenceCount()));
    }
}

// Shows the fields for Never (0), After (1) or On Date (2) and gives the visible field a starting
// value: the event's end date or a count of 1.
void TimeChooserController::setEndRecurrenceVisibility(int index)
{
    switch (index) {
    case 2:
        m_endRepeatDateField->show();
        m_countField->hide();
        m_countLabel->hide();
        m_endRepeatDateField->setDateValue(timeOf(m_endDate));
        break;
    case 1:
        m_endRepeatDateField->hide();
        m_countField->show();
        m_countLabel->show();
        m_countField->setText(QStringLiteral("1"));
        break;
    case 0:
        m_endRepeatDateField->hide();
        m_countField->hide();
        m_countLabel->hide();
        break;
    default:
        break;
    }
}

void TimeChooserController::endRecurrenceOptionChanged()
{
    const int index = m_endRepeatPopUp->currentIndex();
    // Comes first because it fills the field that is read next: choosing After stores a count of 1
    // at once, and On Date stores the event's end. If there is no date to read, the repetition is
    // left without an end.
    setEndRecurrenceVisibility(index);
    if (index == 1)
        setRecurrenceEnd(EditorValues::recurrenceEndVariant(
            KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(m_countField->text().toLongLong())));
    else if (index == 2 && m_endRepeatDateField->dateValue())
        setRecurrenceEnd(EditorValues::recurrenceEndVariant(
            KRCalRecurrenceEnd::recurrenceEndWithEndDate(*m_endRepeatDateField->dateValue())));
    else
        setRecurrenceEnd(QVariant());
}

void TimeChooserController::endRecurrenceOccurrencesChanged()
{
    const QString text = m_countField->text();
    // Checked by hand because toLongLong would also take signs and surrounding spaces. "12"
    // passes; "", "+5" and "1.5" become 0 and are refused, as is a number too large for
    // toLongLong, which returns 0 on overflow.
    bool digitsOnly = !text.isEmpty();
    for (QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const qint64 count = digitsOnly ? text.toLongLong() : 0;
    if (count > 0) {
        setRecurrenceEnd(
            EditorValues::recurrenceEndVariant(KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(count)));
        return;
    }
    EditorBeep::beep();
    const auto end = m_recurrenceEnd.value<KRCalRecurrenceEnd>();
    // Puts back the last accepted count, or 1 if the repetition has no end or ends on a date. The
    // stored value isn't changed by a refused entry.
    m_countField->setText(QString::number(m_recurrenceEnd.isValid() && !end.usesEndDate() ? end.occurrenceCount() : 1));
    m_countField->setFocus(Qt::OtherFocusReason);
}

void TimeChooserController::endRecurrenceDateChanged()
{
    const auto chosen = m_endRepeatDateField->dateValue();
    const auto eventEnd = timeOf(m_endDate);
    // The repetition may end at the very moment the event ends but not before it. Without an end
    // date on the event, any chosen date is accepted.
    if (!chosen || (eventEnd && *chosen < *eventEnd)) {
        EditorBeep::beep();
        const auto end = m_recurrenceEnd.value<KRCalRecurrenceEnd>();
        // Returns to the stored end date if there is one, otherwise to the event's end, which may
        // be empty.
        m_endRepeatDateField->setDateValue(m_recurrenceEnd.isValid() && end.usesEndDate()
                                               ? std::optional<TimeValue>(end.endTime())
                                               : eventEnd);
        m_endRepeatDateField->setFocus(Qt::OtherFocusReason);
        return;
    }
    setRecurrenceEnd(EditorValues::recurrenceEndVariant(KRCalRecurrenceEnd::recurrenceEndWithEndDate(*chosen)));
}

// ---- alarm rows ----

AlarmRowView* TimeChooserController::makeAlarmRow(AlarmRowView::Kind kind)
{
    switch (kind) {
    case AlarmRowView::Kind::None:
        return new NoAlarmsAlarmRow;
    case AlarmRowView::Kind::Absolute:
        return new AbsoluteAlarmRowView;
    case AlarmRowView::Kind::Relative:
        return new RelativeAlarmRowView;
    case AlarmRowView::Kind::AllDayRelative:
        return new AllDayRelativeAlarmRowView;
    }
    return nullptr;
}

// Every row is made through here, so each one has this object as its delegate and an all-day row
// also has its reference date. Callers must be ready for a null result.
AlarmRowView* TimeChooserController::_getNewAlarmRowOfType(AlarmRowView::Kind kind)
{
    AlarmRowView* row = makeAlarmRow(kind);
    if (!row) {
        KR_LOG_ERROR(QStringLiteral("Error creating new alarm row"));
        return nullptr;
    }
    if (auto* allDay = qobject_cast<AllDayRelativeAlarmRowView*>(row))
        allDay->setReferenceDate(alarmReferenceDate());
    row->setDelegate(this);
    return row;
}

// The counterpart of entryOfRow: one writes an entry into a row, the other reads it back. The "no
// alarms" row has no trigger, so this does nothing for it and entryOfRow gives an empty map.
void TimeChooserController::setRowTrigger(AlarmRowView* row, const QVariantMap& entry)
{
    if (auto* a = qobject_cast<AbsoluteAlarmRowView*>(row))
        a->setAbsoluteAlarmTrigger(timeOf(entry.value(EditorKeys::absoluteTriggerDate)).value_or(0));
    else if (auto* r = qobject_cast<RelativeAlarmRowView*>(row))
        r->setRelativeAlarmTrigger(entry.value(EditorKeys::relativeTrigger).toDouble());
    else if (auto* d = qobject_cast<AllDayRelativeAlarmRowView*>(row))
        d->setRelativeAlarmTrigger(entry.value(EditorKeys::relativeTrigger).toDouble());
}

QVariantMap TimeChooserController::entryOfRow(AlarmRowView* row) const
{
    if (auto* a = qobject_cast<AbsoluteAlarmRowView*>(row))
        return {{EditorKeys::absoluteTriggerDate, variantFromTimeValue(a->absoluteTrigger())}};
    if (auto* r = qobject_cast<RelativeAlarmRowView*>(row))
        return {{EditorKeys::relativeTrigger, r->relativeTrigger()}};
    if (auto* d = qobject_cast<AllDayRelativeAlarmRowView*>(row))
        return {{EditorKeys::relativeTrigger, d->relativeTrigger()}};
    return {};
}

// Adds the row only; m_alarms is the caller's business. reloadAlarmRows already has the entry in
// the list, while addAlarmRow appends it after success.
AlarmRowView* TimeChooserController::_addAlarmRowWithAlarmInfo(const QVariantMap& entry, bool select)
{
    const bool absolute = entry.contains(EditorKeys::absoluteTriggerDate);
    const AlarmRowView::Kind kind = absolute                           ? AlarmRowView::Kind::Absolute
                                    : _useAllDayStyleRelativeAlarm() ? AlarmRowView::Kind::AllDayRelative
                                                                     : AlarmRowView::Kind::Relative;
    AlarmRowView* row = _getNewAlarmRowOfType(kind);
    if (!row)
        return nullptr;
    if (m_rows.isEmpty())
        hideNoAlarmsRow();
    m_alarmLayout->addWidget(row);
    row->show();
    if (select)
        row->makeActive();
    changeHeight(row->height());
    // Only the last row offers the plus button. The new row isn't in m_rows yet, so the loop hides
    // the button on the earlier ones and leaves it on this one.
    for (AlarmRowView* r : m_rows)
        r->setPlusButtonIsHidden(true);
    // The tag is the row's index in m_rows and also the index of its entry in m_alarms. It is set
    // before the trigger, so a row that reports a change in response already carries the right
    // index.
    row->setTag(int(m_rows.size()));
    m_rows.append(row);
    setRowTrigger(row, entry);
    return row;
}

void TimeChooserController::addAlarmRow()
{
    const QVariantMap entry{{EditorKeys::relativeTrigger, _defaultAlarmRelativeOffset()}};
    // The entry goes in only together with its row, so rows and entries never drift apart.
    if (!_addAlarmRowWithAlarmInfo(entry, true))
        return;
    m_alarms.append(entry);
    emit alarmsChanged();
}

double TimeChooserController::_defaultAlarmRelativeOffset() const
{
    if (!_useAllDayStyleRelativeAlarm()) {
        const qint64 setting = KRDefaultKeys::sharedGroupDefaults().integerForKey(EditorKeys::KRDefaultAlarm);
        // A setting of -1 is replaced by 900 seconds, a quarter of an hour.
        return setting != -1 ? double(setting) : 900.0;
    }
    const TimeValue end = timeOf(m_endDate).value_or(alarmReferenceDate());
    // Counts back from the end date to 9:00 on the same day: for an end at 23:59:59 this gives
    // 53999 seconds.
    return end - NSDateExtensions::dateUsingHour(end, 9, 0, 0);
}

void TimeChooserController::_removeAlarmRowView(AlarmRowView* row)
{
    m_alarmLayout->removeWidget(row);
    row->hide();
    // Deleted later and not at once, because the call may come from the row's own button. It also
    // keeps the row valid for the height and tag read below.
    row->deleteLater();
    changeHeight(-row->height());
    const int tag = row->tag();
    // When the last row goes, the one before it becomes the last and gets the plus button back.
    if (m_rows.size() == tag + 1) {
        m_rows.removeAt(tag);
        if (!m_rows.isEmpty())
            m_rows.last()->setPlusButtonIsHidden(false);
    } else {
        // Rows behind the removed one move up by one, and their tags must follow: of 0, 1, 2,
        // removing 1 turns tag 2 into 1. Stale tags would make later edits hit the wrong entry.
        for (int i = tag + 1; i < m_rows.size(); ++i)
            m_rows[i]->setTag(m_rows[i]->tag() - 1);
        m_rows.removeAt(tag);
    }
    if (m_rows.isEmpty())
        showNoAlarmsRow();
}

// Removes the row together with its entry at the same index. By the time the signal goes out, rows
// and entries match again.
void TimeChooserController::removeAlarmRow(AlarmRowView* row)
{
    const int tag = row->tag();
    _removeAlarmRowView(row);
    if (tag >= 0 && tag < m_alarms.size()) {
        m_alarms.removeAt(tag);
        emit alarmsChanged();
    }
}

// An index without an entry is ignored. This covers a new row that reports a change before
// addAlarmRow has appended its entry.
void TimeChooserController::replaceAlarm(int index, const QVariantMap& entry)
{
    if (index < 0 || index >= m_alarms.size())
        return;
    m_alarms.removeAt(index);
    m_alarms.insert(index, entry);
    emit alarmsChanged();
}

void TimeChooserController::alarmValueChanged(AlarmRowView* row) { replaceAlarm(row->tag(), entryOfRow(row)); }

void TimeChooserController::toggleAlarmRowTypes(AlarmRowView* row)
{
    const TimeValue reference = alarmReferenceDate();
    AlarmRowView* replacement = nullptr;
    if (auto* a = qobject_cast<AbsoluteAlarmRowView*>(row)) {
        replacement = _getNewAlarmRowOfType(AlarmRowView::Kind::Relative);
        // A relative trigger counts seconds back from the reference date, so it is reference minus
        // trigger: 9:45 against 10:00 gives 900. The other branch subtracts in the same way and
        // gets 9:45 back. A row without a date becomes an offset of 0.
        if (replacement)
            setRowTrigger(replacement, {{EditorKeys::relativeTrigger, reference - a->absoluteTrigger().value_or(reference)}});
    } else {
        const double seconds = entryOfRow(row).value(EditorKeys::relativeTrigger).toDouble();
        replacement = _getNewAlarmRowOfType(AlarmRowView::Kind::Absolute);
        if (replacement)
            setRowTrigger(replacement, {{EditorKeys::absoluteTriggerDate, reference - seconds}});
    }
    if (replacement)
        _swapAlarmRow(row, replacement);
}

// Puts the new row in the old one's place, in m_rows, m_alarms and the layout alike. The new row
// must already hold its trigger, as its entry is read from it here.
void TimeChooserController::_swapAlarmRow(AlarmRowView* oldRow, AlarmRowView* newRow)
{
    const int tag = oldRow->tag();
    newRow->setTag(tag);
    newRow->setPlusButtonIsHidden(oldRow->plusButtonIsHidden());
    m_rows[tag] = newRow;
    replaceAlarm(tag, entryOfRow(newRow));
    m_alarmLayout->removeWidget(oldRow);
    oldRow->hide();
    oldRow->deleteLater();
    // The tag also serves as the layout index, because the "no alarms" row is in this layout only
    // while there are no alarm rows.
    m_alarmLayout->insertWidget(tag, newRow);
    newRow->show();
    // Only the difference in height counts; rows of equal height leave the pane as it is.
    changeHeight(newRow->height() - oldRow->height());
}

void TimeChooserController::_updateRelativeAlarmRowsToProperType()
{
    const bool allDay = _useAllDayStyleRelativeAlarm();
    // The rows are collected first because _swapAlarmRow writes to m_rows, which must not happen
    // while looping over it. Absolute rows fit both modes and are left alone.
    QList<AlarmRowView*> toConvert;
    for (AlarmRowView* row : m_rows)
        if ((allDay && row->kind() == AlarmRowView::Kind::Relative) ||
            (!allDay && row->kind() == AlarmRowView::Kind::AllDayRelative))
            toConvert.append(row);
    for (AlarmRowView* row : toConvert) {
        AlarmRowView* replacement =
            _getNewAlarmRowOfType(allDay ? AlarmRowView::Kind::AllDayRelative : AlarmRowView::Kind::Relative);
        if (!replacement)
            continue;
        // One converted row takes the default offset of its new kind; several keep their seconds.
        const double seconds = toConvert.size() == 1 ? _defaultAlarmRelativeOffset()
                                                     : entryOfRow(row).value(EditorKeys::relativeTrigger).toDouble();
        setRowTrigger(replacement, {{EditorKeys::relativeTrigger, seconds}});
        _swapAlarmRow(row, replacement);
    }
}

void TimeChooserController::showNoAlarmsRow()
{
    // Does nothing if alarm rows exist or the row is already in the layout, so its height is added
    // just once however often this is called.
    if (!m_noAlarmsView || !m_rows.isEmpty() || m_alarmLayout->indexOf(m_noAlarmsView) >= 0)
        return;
    m_alarmLayout->addWidget(m_noAlarmsView);
    m_noAlarmsView->show();
    changeHeight(m_noAlarmsView->height());
}

// The row is only taken out of the layout and hidden, not deleted, since the same object is shown
// again when the last alarm goes.
void TimeChooserController::hideNoAlarmsRow()
{
    if (!m_noAlarmsView || m_alarmLayout->indexOf(m_noAlarmsView) < 0)
        return;
    m_alarmLayout->removeWidget(m_noAlarmsView);
    m_noAlarmsView->hide();
    changeHeight(-m_noAlarmsView->height());
}

// Needs the "no alarms" row that awakeFromNib makes, so the view must be loaded first. Where
// alarms aren't allowed, it deletes the existing ones and turns off adding new ones.
void TimeChooserController::validatePresenceOfExistingAlarms()
{
    if (allowAnyAlarms()) {
        m_noAlarmsView->setPlusButtonIsHidden(false);
        m_noAlarmsView->plusButton()->setToolTip(QString());
        return;
    }
    // Goes through removeAlarmRow so that the entries disappear too. Working from the end means no
    // tags have to be shifted, and the last removal brings up the "no alarms" row whose button is
    // then hidden.
    while (!m_rows.isEmpty())
        removeAlarmRow(m_rows.last());
    m_noAlarmsView->setPlusButtonIsHidden(true);
    m_noAlarmsView->plusButton()->setToolTip(localizedString(QStringLiteral("AlarmsRequireDueDate")));
}
