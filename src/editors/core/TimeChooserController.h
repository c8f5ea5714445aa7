#pragma once
// The event editor's time pane: start and end (a date picker and a time picker each), all-day,
// the repeat pop-up with its end-of-repeat row and custom sheet, and the alarm list. It keeps
// values only; the editor ties thirteen of its properties to its own two ways. The pane's height
// is always its designed height less one empty-list row, plus the rows in the alarm stack, plus
// the end-of-repeat row while shown. Main thread.
#include "editors/core/AlarmRows.h"
#include "editors/core/EditorTypes.h"
#include "editors/core/KRDCustomRecurrenceRuleController.h"
#include "editors/core/SubEditorViewController.h"

#include <QColor>
#include <QPointer>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QNDatePicker;
class QVBoxLayout;

class TimeChooserController : public SubEditorViewController,
                              public AlarmRowDelegate,
                              public KRDCustomRecurrencePickerDelegate {
    Q_OBJECT
    Q_PROPERTY(QVariant startDate READ startDate WRITE setStartDate NOTIFY startDateChanged)
    Q_PROPERTY(QVariant endDate READ endDate WRITE setEndDate NOTIFY endDateChanged)
    Q_PROPERTY(bool isAllDay READ isAllDay WRITE setIsAllDay NOTIFY isAllDayChanged)
    Q_PROPERTY(QVariantList alarms READ alarms WRITE setAlarms NOTIFY alarmsChanged)
    Q_PROPERTY(bool hasRecurrence MEMBER m_hasRecurrence NOTIFY hasRecurrenceChanged)
    Q_PROPERTY(double recurrenceReferenceTime MEMBER m_recurrenceReferenceTime NOTIFY recurrenceReferenceTimeChanged)
    Q_PROPERTY(qint64 recurrenceType MEMBER m_recurrenceType NOTIFY recurrenceTypeChanged)
    Q_PROPERTY(qulonglong recurrenceInterval MEMBER m_recurrenceInterval NOTIFY recurrenceIntervalChanged)
    Q_PROPERTY(QVariant recurrenceEnd MEMBER m_recurrenceEnd NOTIFY recurrenceEndChanged)
    Q_PROPERTY(QVariant recurrenceDaysOfTheWeek MEMBER m_daysOfTheWeek NOTIFY recurrenceDaysOfTheWeekChanged)
    Q_PROPERTY(QVariant recurrenceDaysOfTheMonth MEMBER m_daysOfTheMonth NOTIFY recurrenceDaysOfTheMonthChanged)
    Q_PROPERTY(QVariant recurrenceMonthsOfTheYear MEMBER m_monthsOfTheYear NOTIFY recurrenceMonthsOfTheYearChanged)
    Q_PROPERTY(QVariant nthWeekDaysOfTheMonth MEMBER m_nth NOTIFY nthWeekDaysOfTheMonthChanged)
    Q_PROPERTY(bool disableRecurrenceEditing MEMBER m_disableRecurrenceEditing NOTIFY disableRecurrenceEditingChanged)
    Q_PROPERTY(QColor dateColor READ dateColor NOTIFY dateColorChanged)
public:
    // Repeat pop-up positions.
    enum RepeatPosition { NoRepeat = 0, EveryDay = 1, EveryWeek = 2, EveryTwoWeeks = 3, EveryMonth = 4, EveryYear = 5,
                          NotAChoice = 6, Custom = 7 };
    static constexpr int kInterfaceHeight = 160;
    static constexpr int kEndRepeatRowHeight = 26;

    // `interfaceHeight`: the designed height of a pane with more rows (the task panes).
    explicit TimeChooserController(QObject* parent = nullptr, int interfaceHeight = kInterfaceHeight);

    QVariant startDate() const { return m_startDate; }
    // The task panes couple more values to the dates.
    virtual void setStartDate(const QVariant& date);
    QVariant endDate() const { return m_endDate; }
    virtual void setEndDate(const QVariant& date);
    bool isAllDay() const { return m_isAllDay; }
    // Re-derives both dates on every call, also with the value it already has.
    void setIsAllDay(bool allDay);
    QVariantList alarms() const { return m_alarms; }
    // Alarms set from outside (the editor's tie, which comes after the pane is shown) redraw the
    // rows, so that rows and entries stay paired and the item's alarms are what the pane shows.
    void setAlarms(const QVariantList& alarms);
    bool startDateIncludesTime() const { return m_startIncludesTime; }
    bool endDateIncludesTime() const { return m_endIncludesTime; }
    bool preserveDurationWhenSettingStartDate() const { return m_preserveDuration; }
    // Red while the start lies after the end; invalid (the palette's text colour) otherwise.
    QColor dateColor() const;

    // One line saying how the item repeats; empty without repetition.
    QString recurrenceDescription() const;
    QLabel* recurrenceDescriptionField() const { return m_recurrenceDescription; }

    // The repeat pop-up position the values stand for.
    virtual qint64 recurrenceMenuSelection() const;

    // Hooks of the task and template panes.
    virtual bool _usesSingleAllDayProperty() const { return true; }
    virtual bool _useAllDayStyleRelativeAlarm() const { return !m_startIncludesTime; }
    virtual bool allowAnyAlarms() const { return true; }
    virtual platform::TimeValue alarmReferenceDate() const;

    void awakeFromNib() override;
    void viewWillBecomeActive() override;

    // Actions of the controls.
    void startDateChanged_();
    void endDateChanged_();
    // The task pane's menu has positions of its own.
    virtual void recurrenceMenuSelectionChanged();
    void _processRecurrenceMenuSelectionChangingToIndex(int index);
    void endRecurrenceOptionChanged();
    void endRecurrenceOccurrencesChanged();
    void endRecurrenceDateChanged();

    // Alarm rows.
    void addAlarmRow() override;
    void removeAlarmRow(AlarmRowView* row) override;
    void alarmValueChanged(AlarmRowView* row) override;
    void toggleAlarmRowTypes(AlarmRowView* row) override;
    void validatePresenceOfExistingAlarms();
    double _defaultAlarmRelativeOffset() const;

    // The custom sheet's answers.
    void customRecurrencePickerDidSave(KRDCustomRecurrenceRuleController* sheet) override;
    void customRecurrencePickerDidCancel(KRDCustomRecurrenceRuleController* sheet) override;

    void showEndRecurrencePicker();
    void hideEndRecurrencePicker();
    bool isShowingEndRepeatOption() const;

    // Controls, for the editor's keyboard order and for tests.
    QNDatePicker* startDatePicker() const { return m_startDatePicker; }
    QNDatePicker* startTimePicker() const { return m_startTimePicker; }
    QNDatePicker* endDatePicker() const { return m_endDatePicker; }
    QNDatePicker* endTimePicker() const { return m_endTimePicker; }
    QCheckBox* allDayCheckBox() const { return m_allDayBox; }
    QComboBox* repeatPopUpMenu() const { return m_repeatPopUp; }
    QComboBox* endRecurrencePopup() const { return m_endRepeatPopUp; }
    QLineEdit* endRecurrenceCountTextField() const { return m_countField; }
    QLabel* endRecurrenceCountLabel() const { return m_countLabel; }
    QNDatePicker* endRecurrenceDateField() const { return m_endRepeatDateField; }
    QWidget* endRecurrencePicker() const { return m_endRepeatRow; }
    QWidget* alarmStackView() const { return m_alarmStack; }
    NoAlarmsAlarmRow* noAlarmsView() const { return m_noAlarmsView; }
    const QList<AlarmRowView*>& alarmRows() const { return m_rows; }
    KRDCustomRecurrenceRuleController* customRecurrenceSheet() const { return m_sheet; }

signals:
    void startDateChanged();
    void endDateChanged();
    void isAllDayChanged();
    void alarmsChanged();
    void hasRecurrenceChanged();
    void recurrenceReferenceTimeChanged();
    void recurrenceTypeChanged();
    void recurrenceIntervalChanged();
    void recurrenceEndChanged();
    void recurrenceDaysOfTheWeekChanged();
    void recurrenceDaysOfTheMonthChanged();
    void recurrenceMonthsOfTheYearChanged();
    void nthWeekDaysOfTheMonthChanged();
    void disableRecurrenceEditingChanged();
    void dateColorChanged();

protected:
    void buildInterface(QWidget* view) override;
    // Stands in for loading one row of a kind from the rows' interface; nothing when there is none.
    virtual AlarmRowView* makeAlarmRow(AlarmRowView::Kind kind);
    // The position the pop-up shows for custom values (the task pane has its own).
    virtual int customPosition() const { return Custom; }
    virtual void _showOrHideEndRecurrencePickerAsNecessary();
    void setRecurrenceLists(const QVariant& week, const QVariant& month, const QVariant& year, const QVariant& nth);
    void setHasRecurrence(bool b);
    void selectRepeatPosition(qint64 position);
    void setRecurrenceEnd(const QVariant& end);
    // The task panes keep the two flags apart instead of deriving them from all-day.
    void setIncludesTimeFlags(bool start, bool end);
    virtual void updateTimePickers();
    void _updateRelativeAlarmRowsToProperType();

private:
    void updateEndRecurrenceControls();
    void setEndRecurrenceVisibility(int index);
    void changeHeight(double delta);

    AlarmRowView* _getNewAlarmRowOfType(AlarmRowView::Kind kind);
    AlarmRowView* _addAlarmRowWithAlarmInfo(const QVariantMap& entry, bool select);
    void _removeAlarmRowView(AlarmRowView* row);
    void _swapAlarmRow(AlarmRowView* oldRow, AlarmRowView* newRow);
    void reloadAlarmRows();
    void showNoAlarmsRow();
    void hideNoAlarmsRow();
    QVariantMap entryOfRow(AlarmRowView* row) const;
    void setRowTrigger(AlarmRowView* row, const QVariantMap& entry);
    void replaceAlarm(int index, const QVariantMap& entry);

    QVariant m_startDate, m_endDate;
    bool m_isAllDay = false;
    QVariantList m_alarms;
    bool m_hasRecurrence = false;
    double m_recurrenceReferenceTime = 63113904000.0;
    qint64 m_recurrenceType = 0;
    qulonglong m_recurrenceInterval = 1;
    QVariant m_recurrenceEnd, m_daysOfTheWeek, m_daysOfTheMonth, m_monthsOfTheYear, m_nth;
    bool m_disableRecurrenceEditing = false;
    bool m_startIncludesTime = true, m_endIncludesTime = true;
    bool m_preserveDuration = false;

    bool m_loaded = false;
    double m_targetHeight = 0;
    QList<AlarmRowView*> m_rows;
    NoAlarmsAlarmRow* m_noAlarmsView = nullptr;
    QPointer<KRDCustomRecurrenceRuleController> m_sheet;

    QNDatePicker* m_startDatePicker = nullptr;
    QNDatePicker* m_startTimePicker = nullptr;
    QNDatePicker* m_endDatePicker = nullptr;
    QNDatePicker* m_endTimePicker = nullptr;
    QCheckBox* m_allDayBox = nullptr;
    QComboBox* m_repeatPopUp = nullptr;
    QLabel* m_recurrenceDescription = nullptr;
    QWidget* m_endRepeatRow = nullptr;
    QComboBox* m_endRepeatPopUp = nullptr;
    QLineEdit* m_countField = nullptr;
    QLabel* m_countLabel = nullptr;
    QNDatePicker* m_endRepeatDateField = nullptr;
    QLabel* m_alarmLabel = nullptr;
    QWidget* m_alarmStack = nullptr;
    QVBoxLayout* m_alarmLayout = nullptr;
    QVBoxLayout* m_mainLayout = nullptr;
};
