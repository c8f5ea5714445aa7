#pragma once
// The time panes of the task editor and of the two template editors, on top of the event time pane.
//
// TaskTimeChooser: a start and a due date, each of which may be missing or carry no time of day,
// a completed date, and the repeat type that says which date a repetition counts from (0 due,
// 1 completion, 2 start, 3 with the parent task). Alarms count from the due date and need one.
// Its repeat menu is the event pane's with three positions after "None": 1 to 3 are the group of
// the with-parent choice (2 is the choice itself), 4 and up the event pane's positions 1 and up.
//
// TemplateTaskTimeChooser edits a task template's due offset (the due date's seconds since the
// reference date) in whole days; TemplateEventTimeChooser an event template's length.
// Main thread.
#include "editors/core/TimeChooserController.h"

#include <QVariant>

class QComboBox;
class QSpinBox;

// Repeat type to the repeat-type pop-up's position: 0, 1 and 2 each at its own place; none for 3.
namespace TimeChooserTaskRecurrenceTypeTransformer {
int positionForType(qint64 type);
qint64 typeForPosition(int position);
} // namespace TimeChooserTaskRecurrenceTypeTransformer

class TaskTimeChooser : public TimeChooserController {
    Q_OBJECT
    Q_PROPERTY(QVariant startDate READ startDate WRITE setStartDate NOTIFY startDateChanged)
    Q_PROPERTY(QVariant endDate READ endDate WRITE setEndDate NOTIFY endDateChanged)
    Q_PROPERTY(qint64 taskRecurrenceType READ taskRecurrenceType WRITE setTaskRecurrenceType NOTIFY taskRecurrenceTypeChanged)
    Q_PROPERTY(bool showRepeatsWithParentOption READ showRepeatsWithParentOption WRITE setShowRepeatsWithParentOption NOTIFY showRepeatsWithParentOptionChanged)
    Q_PROPERTY(bool startDateIncludesTime READ startDateIncludesTime WRITE setStartDateIncludesTime NOTIFY startDateIncludesTimeChanged)
    Q_PROPERTY(bool endDateIncludesTime READ endDateIncludesTime WRITE setEndDateIncludesTime NOTIFY endDateIncludesTimeChanged)
    Q_PROPERTY(QVariant startTimePickerDate READ startTimePickerDate WRITE setStartTimePickerDate NOTIFY startTimePickerDateChanged)
    Q_PROPERTY(QVariant dueTimePickerDate READ dueTimePickerDate WRITE setDueTimePickerDate NOTIFY dueTimePickerDateChanged)
    Q_PROPERTY(QVariant completedDate READ completedDate WRITE setCompletedDate NOTIFY completedDateChanged)
    Q_PROPERTY(QVariant completedTimePickerDate READ completedTimePickerDate WRITE setCompletedTimePickerDate NOTIFY completedTimePickerDateChanged)
public:
    // Repeat menu positions of this pane.
    enum TaskRepeatPosition { WithParent = 2, LastWithParentPosition = 3, FirstPatternPosition = 4 };
    static constexpr int kPositionShift = 3;

    explicit TaskTimeChooser(QObject* parent = nullptr);

    void setStartDate(const QVariant& date) override;
    void setEndDate(const QVariant& date) override;
    qint64 taskRecurrenceType() const { return m_taskRecurrenceType; }
    void setTaskRecurrenceType(qint64 type);
    bool showRepeatsWithParentOption() const { return m_showWithParent; }
    void setShowRepeatsWithParentOption(bool show);
    void setStartDateIncludesTime(bool flag);
    void setEndDateIncludesTime(bool flag);
    QVariant startTimePickerDate() const { return m_startTime; }
    void setStartTimePickerDate(const QVariant& time);
    QVariant dueTimePickerDate() const { return m_dueTime; }
    void setDueTimePickerDate(const QVariant& time);
    QVariant completedDate() const { return m_completedDate; }
    void setCompletedDate(const QVariant& date);
    QVariant completedTimePickerDate() const { return m_completedTime; }
    void setCompletedTimePickerDate(const QVariant& time);

    qint64 recurrenceMenuSelection() const override;
    bool _usesSingleAllDayProperty() const override { return false; }
    bool _useAllDayStyleRelativeAlarm() const override { return !endDateIncludesTime(); }
    bool allowAnyAlarms() const override { return endDate().isValid(); }
    platform::TimeValue alarmReferenceDate() const override;
    void awakeFromNib() override;
    void viewWillBecomeActive() override;
    void recurrenceMenuSelectionChanged() override;
    // Chooses a repeat menu position as the user would.
    void chooseRepeatPosition(int position);

    void validateRecurrenceRule();
    void validateRecurrenceTypeOptions();
    // Whether a position of the repeat menu or an entry of the repeat-type pop-up is offered now.
    bool isRepeatPositionOffered(int position) const;
    bool isRepeatTypeOffered(qint64 type) const;

    QComboBox* repeatTypePopUp() const { return m_repeatTypePopUp; }
    class QNDatePicker* completedDatePicker() const { return m_completedDatePicker; }
    class QNDatePicker* completedTimePicker() const { return m_completedTimePicker; }

signals:
    void taskRecurrenceTypeChanged();
    void showRepeatsWithParentOptionChanged();
    void startDateIncludesTimeChanged();
    void endDateIncludesTimeChanged();
    void startTimePickerDateChanged();
    void dueTimePickerDateChanged();
    void completedDateChanged();
    void completedTimePickerDateChanged();

protected:
    void buildInterface(QWidget* view) override;
    int customPosition() const override;
    void _showOrHideEndRecurrencePickerAsNecessary() override;
    void updateTimePickers() override;

private:
    void setRowOffered(QComboBox* box, int row, bool offered);

    qint64 m_taskRecurrenceType = 0;
    bool m_showWithParent = false;
    bool m_awoken = false;
    QVariant m_startTime, m_dueTime, m_completedDate, m_completedTime;
    QComboBox* m_repeatTypePopUp = nullptr;
    class QNDatePicker* m_completedDatePicker = nullptr;
    class QNDatePicker* m_completedTimePicker = nullptr;
};

// A whole amount of minutes, hours or days.
class KRIntervalPicker : public QWidget {
    Q_OBJECT
public:
    enum Unit { Minutes = 0, Hours = 1, Days = 2 };
    explicit KRIntervalPicker(QWidget* parent = nullptr);
    void setInterval(qint64 amount, Unit unit);
    qint64 amount() const;
    Unit unit() const;
    double seconds() const;
    static double unitLength(Unit unit);
    QSpinBox* amountField() const { return m_amount; }
    QComboBox* unitPopUp() const { return m_unit; }

signals:
    // The user changed the amount or the unit.
    void intervalChanged();

private:
    QSpinBox* m_amount = nullptr;
    QComboBox* m_unit = nullptr;
    bool m_setting = false;
};

class TemplateTaskTimeChooser : public TaskTimeChooser {
    Q_OBJECT
public:
    explicit TemplateTaskTimeChooser(QObject* parent = nullptr) : TaskTimeChooser(parent) {}
    void setEndDate(const QVariant& date) override;
    void intervalChanged();
    KRIntervalPicker* intervalPicker() const { return m_picker; }

protected:
    void buildInterface(QWidget* view) override;

private:
    KRIntervalPicker* m_picker = nullptr;
};

class TemplateEventTimeChooser : public TimeChooserController {
    Q_OBJECT
    Q_PROPERTY(QVariant endDate READ endDate WRITE setEndDate NOTIFY endDateChanged)
public:
    explicit TemplateEventTimeChooser(QObject* parent = nullptr) : TimeChooserController(parent) {}
    void setEndDate(const QVariant& date) override;
    void intervalChanged();
    KRIntervalPicker* intervalPicker() const { return m_picker; }

protected:
    void buildInterface(QWidget* view) override;

private:
    void showDuration();
    KRIntervalPicker* m_picker = nullptr;
};
