#pragma once
// The small sheet in which the user composes a repetition the time pane's repeat pop-up cannot
// express: frequency, interval and the days, months or ordinal weekdays that go with it. It lives
// in a borderless window of its own, centred on the editor's window and attached to it as a child
// window (a parent-relative popup where the window system places windows itself). The delegate
// copies the values on OK; nothing is written anywhere else. A new sheet is made for every
// opening. Main thread.
#include "editors/core/RecurrencePickers.h"

#include "common/widgets/FrameTrackingWindow.h"
#include "common/widgets/ViewController.h"
#include "platform/time/TimeValue.h"

#include <QPointF>
#include <QPointer>
#include <QVariant>

class KRDCustomRecurrenceRuleController;
class QComboBox;
class QPushButton;
class QSpinBox;

class KRDCustomRecurrencePickerDelegate {
public:
    virtual ~KRDCustomRecurrencePickerDelegate() = default;
    virtual void customRecurrencePickerDidSave(KRDCustomRecurrenceRuleController* sheet) { Q_UNUSED(sheet) }
    virtual void customRecurrencePickerDidCancel(KRDCustomRecurrenceRuleController* sheet) { Q_UNUSED(sheet) }
};

class KRDCustomRecurrenceRuleController : public QTViewController {
    Q_OBJECT
public:
    // Frequencies, the positions of the frequency pop-up and the rule types alike.
    enum Frequency { Daily = 0, Weekly = 1, Monthly = 2, Yearly = 3 };
    static constexpr int kPickerTop = 72;

    explicit KRDCustomRecurrenceRuleController(QObject* parent = nullptr);
    ~KRDCustomRecurrenceRuleController() override;

    void setDelegate(KRDCustomRecurrencePickerDelegate* d) { m_delegate = d; }
    void setCenterPoint(QPointF p) { m_centerPoint = p; }
    QPointF centerPoint() const { return m_centerPoint; }
    void setReferenceDate(platform::TimeValue date) { m_referenceDate = date; }
    platform::TimeValue referenceDate() const { return m_referenceDate; }
    void setFrameTrackingWindow(QWidget* window);
    QWidget* frameTrackingWindow() const { return m_trackedWindow; }

    // Exactly one of these after the setters; each loads the view, which shows the window.
    void setupEditorWithDefaultValues();
    void setupEditorWithRecurrenceType(qint64 type, qulonglong interval, const QVariant& daysOfTheWeek,
                                       const QVariant& daysOfTheMonth, const QVariant& monthsOfTheYear,
                                       const QVariant& nthWeekDays);

    qint64 recurrenceType() const { return m_type; }
    qulonglong interval() const { return m_interval; }
    void setInterval(qulonglong interval);
    QVariant recurrenceDaysOfTheWeek() const { return m_daysOfTheWeek; }
    QVariant recurrenceDaysOfTheMonth() const { return m_daysOfTheMonth; }
    QVariant recurrenceMonthsOfTheYear() const { return m_monthsOfTheYear; }
    QVariant nthWeekDaysOfTheMonth() const { return m_nth; }

    void frequencyChanged();
    void okClicked();
    void cancelClicked();
    void switchToDailyOptionsAndUpdateMenu(bool updateMenu) { showFrequency(Daily, updateMenu); }
    void switchToWeeklyOptionsAndUpdateMenu(bool updateMenu) { showFrequency(Weekly, updateMenu); }
    void switchToMonthlyOptionsAndUpdateMenu(bool updateMenu) { showFrequency(Monthly, updateMenu); }
    void switchToYearlyOptionsAndUpdateMenu(bool updateMenu) { showFrequency(Yearly, updateMenu); }

    FrameTrackingWindow* sheetWindow() const { return m_window; }
    QComboBox* frequencyPopup() const { return m_frequencyPopup; }
    QSpinBox* intervalField() const { return m_intervalField; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QWidget* currentPickerView() const { return m_current; }
    KRDCustomDailyRecurrencePicker* dailyView() const { return m_daily; }
    KRDCustomWeeklyRecurrencePicker* weeklyView() const { return m_weekly; }
    KRDCustomMonthlyRecurrencePicker* monthlyView() const { return m_monthly; }
    KRDCustomYearlyRecurrencePicker* yearlyView() const { return m_yearly; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void showFrequency(int frequency, bool updateMenu);
    void _addAndPositionCenterView(QWidget* picker);
    void _syncValuesFromSubEditors();
    void closeWindow();

    KRDCustomRecurrencePickerDelegate* m_delegate = nullptr;
    QPointF m_centerPoint;
    platform::TimeValue m_referenceDate = 0;
    QPointer<QWidget> m_trackedWindow;
    qint64 m_type = Weekly;
    qulonglong m_interval = 1;
    QVariant m_daysOfTheWeek, m_daysOfTheMonth, m_monthsOfTheYear, m_nth;

    QPointer<FrameTrackingWindow> m_window;
    KRDCustomRecurrenceView* m_view = nullptr;
    QComboBox* m_frequencyPopup = nullptr;
    QSpinBox* m_intervalField = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QWidget* m_current = nullptr;
    KRDCustomDailyRecurrencePicker* m_daily = nullptr;
    KRDCustomWeeklyRecurrencePicker* m_weekly = nullptr;
    KRDCustomMonthlyRecurrencePicker* m_monthly = nullptr;
    KRDCustomYearlyRecurrencePicker* m_yearly = nullptr;
};
