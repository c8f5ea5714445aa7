#pragma once
// The rows of a time pane's alarm list: one row per alarm, or the empty-list row while there is
// none. A row keeps no alarm of its own; its controls are the value, and it tells its delegate
// (the time pane) that the user changed it, pressed plus or minus, or asked for an alarm at a
// fixed date. Relative triggers are seconds before the pane's reference date (negative: after).
// Return in a count field ends its editing and, unhandled by the field, travels on to the row's
// parent as a key press. Main thread.
#include "platform/time/TimeValue.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AlarmRowView;
class QComboBox;
class QLineEdit;
class QNDatePicker;
class QPushButton;
class QToolButton;

class AlarmRowDelegate {
public:
    virtual ~AlarmRowDelegate() = default;
    virtual void alarmValueChanged(AlarmRowView* row) { Q_UNUSED(row) }
    virtual void toggleAlarmRowTypes(AlarmRowView* row) { Q_UNUSED(row) }
    virtual void addAlarmRow() {}
    virtual void removeAlarmRow(AlarmRowView* row) { Q_UNUSED(row) }
};

// Unit menu item tags.
namespace AlarmUnit {
constexpr int MinutesBefore = 10, HoursBefore = 11, DaysBefore = 12, MinutesAfter = 13, HoursAfter = 14,
              DaysAfter = 15, FixedDate = 16, OnTheDay = 17;
// Seconds per unit of a tag; 0 for the tags without a unit.
double secondsPerUnit(int tag);
} // namespace AlarmUnit

class AlarmRowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 26;
    enum class Kind { None, Absolute, Relative, AllDayRelative };

    explicit AlarmRowView(QWidget* parent = nullptr);
    virtual Kind kind() const = 0;

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // A hidden plus button keeps its place, without image and disabled.
    void setPlusButtonIsHidden(bool hidden);
    bool plusButtonIsHidden() const;
    void setDelegate(AlarmRowDelegate* delegate) { m_delegate = delegate; }
    AlarmRowDelegate* delegate() const { return m_delegate; }
    // Moves the keyboard focus into the row.
    virtual void makeActive() {}
    QToolButton* minusButton() const { return m_minus; }
    QToolButton* plusButton() const { return m_plus; }

public slots:
    void addAlarmRowButtonClicked();
    void removeAlarmRowButtonClicked();

    // Tells the delegate the row's value changed.
    void sendValueChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

    AlarmRowDelegate* m_delegate = nullptr;

private:
    int m_tag = 0;
    QToolButton* m_minus;
    QToolButton* m_plus;
};

class NoAlarmsAlarmRow : public AlarmRowView {
    Q_OBJECT
public:
    explicit NoAlarmsAlarmRow(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::None; }
    QPushButton* noneButton() const { return m_none; }

private:
    QPushButton* m_none;
};

class AbsoluteAlarmRowView : public AlarmRowView {
    Q_OBJECT
public:
    explicit AbsoluteAlarmRowView(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::Absolute; }
    std::optional<platform::TimeValue> absoluteTrigger() const;
    void setAbsoluteAlarmTrigger(platform::TimeValue date);
    void makeActive() override;
    QNDatePicker* datePicker() const { return m_picker; }

private:
    QNDatePicker* m_picker;
};

// The base of the two relative rows: a count field and a unit menu.
class CountedAlarmRowView : public AlarmRowView {
    Q_OBJECT
public:
    QLineEdit* textField() const { return m_field; }
    QComboBox* timeUnitPopup() const { return m_units; }
    int selectedUnitTag() const;
    void makeActive() override;

protected:
    CountedAlarmRowView(std::initializer_list<std::pair<int, const char*>> units, QWidget* parent);
    void selectUnitTag(int tag);
    // After a unit other than the fixed date was chosen and the delegate told.
    virtual void unitChangedToValue() {}

    QLineEdit* m_field;
    QComboBox* m_units;

private:
    void timeUnitChanged();
};

class RelativeAlarmRowView : public CountedAlarmRowView {
    Q_OBJECT
public:
    explicit RelativeAlarmRowView(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::Relative; }
    double relativeTrigger() const;
    void setRelativeAlarmTrigger(double seconds);
};

class AllDayRelativeAlarmRowView : public CountedAlarmRowView {
    Q_OBJECT
public:
    explicit AllDayRelativeAlarmRowView(QWidget* parent = nullptr);
    Kind kind() const override { return Kind::AllDayRelative; }
    double relativeTrigger() const;
    void setRelativeAlarmTrigger(double seconds);
    platform::TimeValue referenceDate() const { return m_referenceDate; }
    void setReferenceDate(platform::TimeValue date) { m_referenceDate = date; }
    void makeActive() override;
    QNDatePicker* timePicker() const { return m_timePicker; }

protected:
    void unitChangedToValue() override { adjustLayout(true); }

private:
    void adjustLayout(bool animated);

    QNDatePicker* m_timePicker;
    platform::TimeValue m_referenceDate = 0;
    // The unit menu as first laid out, restored when the count comes back.
    float m_unitsX = 0, m_unitsWidth = 0;
};

// The count a field holds, read as a whole number from its leading digits (0 for none).
qint64 alarmCountFromText(const QString& text);
