#pragma once
// The date pickers inside the date picker's pop-up: a text field or a month calendar. A double
// click on the calendar that follows a click which changed the date is reported to the delegate.
#include "common/widgets/ValueBinding.h"

#include "platform/time/TimeValue.h"

#include <QDate>
#include <QPointer>
#include <QLocale>
#include <QWidget>

#include <optional>

class QCalendarWidget;
class QDateTimeEdit;
class QNSubDatePicker;

class QNSubDatePicketDelegate {
public:
    virtual ~QNSubDatePicketDelegate() = default;
    virtual void subDatePickerChangedDateValueWithADoubleClick(QNSubDatePicker* picker) = 0;
};

// Date-picker element flags.
namespace KRDatePickerElements {
constexpr unsigned kHourMinute = 0x0C;
constexpr unsigned kHourMinuteSecond = 0x0E;
constexpr unsigned kYearMonth = 0xC0;
constexpr unsigned kYearMonthDay = 0xE0;
constexpr unsigned kDateMask = 0xE0;
constexpr unsigned kTimeMask = 0x0E;
inline bool hasDate(unsigned elements) { return elements & kDateMask; }
// Time only when no date element is set: date elements win.
inline bool hasTimeOnly(unsigned elements) { return !(elements & kDateMask) && (elements & kTimeMask); }
// A Qt time pattern on the given clock: hours as 'H' without a day period, or as 'h' with one.
QString withClock(const QString& pattern, bool use24Hours);
// The locale's short date and time patterns for the elements: seconds only with the second
// element, whatever the locale's short time pattern holds; the hours on the application's clock
// (in24Mode), so the editors' times read like the views'.
QString displayFormat(unsigned elements, const QLocale& locale = QLocale());
} // namespace KRDatePickerElements

class QNSubDatePicker : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QVariant dateValue READ dateValueVariant WRITE setDateValueVariant NOTIFY dateValueChanged)
public:
    enum class Style { TextField, ClockAndCalendar };
    QNSubDatePicker(Style style, unsigned elements, QWidget* parent = nullptr);

    Style style() const { return m_style; }
    unsigned datePickerElements() const { return m_elements; }
    std::optional<platform::TimeValue> dateValue() const { return m_value; }
    void setDateValue(std::optional<platform::TimeValue> value);
    QVariant dateValueVariant() const;
    void setDateValueVariant(const QVariant& value);

    void setQnDelegate(QNSubDatePicketDelegate* delegate) { m_delegate = delegate; }
    QNSubDatePicketDelegate* qnDelegate() const { return m_delegate; }

    // Ties the value to a property of a model object, replacing any earlier binding.
    void bindValue(QObject* object, const QByteArray& keyPath, const KRBindingOptions& options);
    KRValueBinding* valueBinding() const { return m_binding; }

    QDateTimeEdit* textField() const { return m_field; }
    QCalendarWidget* calendar() const { return m_calendar; }

signals:
    void dateValueChanged();
    // A change made by the user.
    void userChangedDateValue();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showValue();
    void userChanged(std::optional<platform::TimeValue> value);

    Style m_style;
    unsigned m_elements;
    std::optional<platform::TimeValue> m_value;
    QDateTimeEdit* m_field = nullptr;
    QCalendarWidget* m_calendar = nullptr;
    QNSubDatePicketDelegate* m_delegate = nullptr;
    QPointer<KRValueBinding> m_binding;
    bool m_showing = false;
    QDate m_dateAtPress;
    bool m_clickChangedDate = false;
};

// Time values to and from the variants models hold: a number of seconds, a QDateTime, or nothing.
std::optional<platform::TimeValue> timeValueFromVariant(const QVariant& value);
QVariant variantFromTimeValue(std::optional<platform::TimeValue> value);
