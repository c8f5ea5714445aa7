#pragma once
// The pattern pickers of the custom repeat sheet, one per frequency. Each keeps the values of its
// frequency and turns clicks on its day, month and ordinal-weekday controls into them. Controls
// are found by their tag (the "tag" property): weekdays 101-107, days 101-131, months 101-112.
// Number lists are invalid variants when there is none; nth weekdays a list of entries used as a
// set. Main thread.
#include "common/widgets/LayerBackedView.h"

#include <QSet>
#include <QVariant>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;

// Finds a control by its tag below `root`; logs and skips controls that are not buttons.
namespace PickerTags {
QWidget* viewWithTag(const QWidget* root, int tag);
void setTag(QWidget* view, int tag);
QVariant readButtons(const QWidget* root, int first, int last, const char* function);
void writeButtons(const QWidget* root, int first, int last, const QVariant& values, const char* function);
} // namespace PickerTags

class KRDCustomRecurrenceView : public VQLayerBackedView {
    Q_OBJECT
public:
    static constexpr int kWidth = 210, kBaseHeight = 135;
    explicit KRDCustomRecurrenceView(QWidget* parent = nullptr);
    // 210 wide, 135 plus the heights of the picker views it holds.
    QSize sizeHint() const override;
};

class KRDCustomDailyRecurrencePicker : public QWidget {
    Q_OBJECT
public:
    explicit KRDCustomDailyRecurrencePicker(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {210, 40}; }
};

class KRDCustomWeeklyRecurrencePicker : public QWidget {
    Q_OBJECT
public:
    explicit KRDCustomWeeklyRecurrencePicker(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {210, 80}; }
    QVariant recurrenceDaysOfTheWeek() const { return m_days; }
    void setRecurrenceDaysOfTheWeek(const QVariant& days) { m_days = days; }
    void updateInterfaceToReflectState();
    void dowButtonPressed();

private:
    QVariant m_days;
};

class KRDCustomMonthlyRecurrencePicker : public QWidget {
    Q_OBJECT
public:
    // Day-pop-up tags beyond the weekdays 1-7.
    static constexpr int kEveryDay = 100, kWeekday = 101, kWeekendDay = 102;

    explicit KRDCustomMonthlyRecurrencePicker(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {210, 242}; }

    QVariant recurrenceDaysOfTheMonth() const { return m_days; }
    void setRecurrenceDaysOfTheMonth(const QVariant& days) { m_days = days; }
    QVariant nthWeekDaysOfTheMonth() const { return m_nth; }
    void setNthWeekDaysOfTheMonth(const QVariant& nth) { m_nth = nth; }

    virtual void updateInterfaceToReflectState();
    virtual void setInterfaceIsUsingNthWeekdayRule(bool nth);
    virtual bool interfaceIsUsingNthWeekdayRule() const;

    void domButtonPressed();
    virtual void nthQualifierSelected();
    virtual void nthDaySelected();
    void monthlyRecurrenceTypeChanged();

    static QSet<int> weekendSet() { return {1, 7}; }
    static QSet<int> weekdaySet() { return {2, 3, 4, 5, 6}; }
    static QSet<int> everydaySet() { return {1, 2, 3, 4, 5, 6, 7}; }

    QButtonGroup* dayVsNthOptionPicker() const { return m_mode; }
    QComboBox* nthQualifierField() const { return m_qualifier; }
    QComboBox* nthDayField() const { return m_day; }

protected:
    struct ForYearly {};
    // The yearly picker's base: the ordinal-weekday pop-ups without days or mode.
    KRDCustomMonthlyRecurrencePicker(ForYearly, QWidget* parent);
    void buildNthPopUps(int y);
    void _updateNthWeekdayVarsBasedFromInterface();
    // Shows the entries in the pop-ups; false when there is none.
    bool showNthWeekDays();
    virtual void rederive();

    QVariant m_days;
    QVariant m_nth;
    QButtonGroup* m_mode = nullptr;
    QComboBox* m_qualifier = nullptr;
    QComboBox* m_day = nullptr;
};

class KRDCustomYearlyRecurrencePicker : public KRDCustomMonthlyRecurrencePicker {
    Q_OBJECT
public:
    explicit KRDCustomYearlyRecurrencePicker(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {210, 228}; }

    QVariant recurrenceMonthsOfTheYear() const { return m_months; }
    void setRecurrenceMonthsOfTheYear(const QVariant& months) { m_months = months; }
    QCheckBox* nthDayCheckbox() const { return m_checkbox; }

    void updateInterfaceToReflectState() override;
    void setInterfaceIsUsingNthWeekdayRule(bool nth) override;
    bool interfaceIsUsingNthWeekdayRule() const override;
    void moyButtonPressed();
    void addNthRuleCheckboxToggled() { rederive(); }

protected:
    void rederive() override;

private:
    QVariant m_months;
    QCheckBox* m_checkbox = nullptr;
};
