#pragma once
// The date and time field of the editors and preferences. It can hold no date (showing the
// localized "None"), a single click opens a pop-up laid exactly over the field with the same text
// field and, for dates, a month calendar below it, and it writes the changes made through its own
// paths into the model property its value is bound to.
#include "common/widgets/FrameTrackingWindow.h"
#include "common/widgets/SubDatePicker.h"
#include "common/widgets/ValueBinding.h"

#include "platform/notifications/NotificationCenter.h"
#include "platform/time/TimeValue.h"

#include <QDateTimeEdit>
#include <QPalette>
#include <QPointer>

#include <optional>

class QToolButton;
class QNDatePicker;
class QNPVPDatePickerExpandedView;

class QNDatePicker : public QDateTimeEdit {
    Q_OBJECT
    Q_PROPERTY(QVariant dateValue READ dateValueVariant WRITE setDateValueVariant NOTIFY dateValueChanged)
    Q_PROPERTY(bool isNoDate READ isNoDate WRITE setIsNoDate NOTIFY isNoDateChanged)
public:
    static constexpr int kNoDateTextInset = 10;
    // Calendar units answered by CurrentLocaleCalendarUnitAtIndex.
    static constexpr int kYearUnit = 4, kMonthUnit = 8, kDayUnit = 16;

    explicit QNDatePicker(QWidget* parent = nullptr);
    ~QNDatePicker() override;

    unsigned datePickerElements() const { return m_elements; }
    void setDatePickerElements(unsigned elements);

    bool enableNoDateTime() const { return m_enableNoDateTime; }
    void setEnableNoDateTime(bool enable) { m_enableNoDateTime = enable; }
    bool isNoDate() const { return m_isNoDate; }
    void setIsNoDate(bool noDate);

    // Nothing while no date is held.
    std::optional<platform::TimeValue> dateValue() const;
    void setDateValue(std::optional<platform::TimeValue> value);
    QVariant dateValueVariant() const { return variantFromTimeValue(dateValue()); }
    void setDateValueVariant(const QVariant& value) { setDateValue(timeValueFromVariant(value)); }

    std::optional<platform::TimeValue> defaultDate() const { return m_defaultDate; }
    void setDefaultDate(std::optional<platform::TimeValue> date) { m_defaultDate = date; }

    // Writes a value through the value binding; without one, shows it.
    void updateControlValue(std::optional<platform::TimeValue> value);
    void bind(QObject* object, const QByteArray& keyPath, const KRBindingOptions& options = {});
    void unbind();
    QObject* valueBindingObservedObject() const;
    QByteArray valueBindingObservedKeyPath() const;
    const KRBindingOptions* valueBindingOptions() const;

    class QNDatePickerExpandedWindow* expandedWindow() const { return m_expandedWindow; }
    // Opens the pop-up, as a single click does.
    void openExpandedWindow();
    // The frame of the pop-up for the picker as it is placed now, in screen coordinates.
    QRect expandedWindowFrame();

    // The colour the date is written in; an invalid one is the palette's own text colour, so an
    // enabled field reads as enabled and a disabled one as disabled. Kept while "None" shows.
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_textColor; }

    QString noDateString() const;
    QFont noDateFont() const { return font(); }
    QColor noDateColor() const;
    QSize sizeHint() const override;

    // Which unit (year 4, month 8, day 16) the current locale shows at position 0, 1 or 2 of a
    // short date.
    static int CurrentLocaleCalendarUnitAtIndex(int index);

signals:
    void dateValueChanged();
    void isNoDateChanged(bool noDate);
    // A change made through the picker's own paths (typing, the pop-up): the control's action.
    void actionTriggered();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void showPlatformValue(const QDateTime& value);
    void layoutNoDateLabel();
    void showTextColor();
    void userEdited();
    void observedValueChanged(const QVariant& value);

    unsigned m_elements = 0xE0;
    bool m_enableNoDateTime = false;
    bool m_isNoDate = false;
    std::optional<platform::TimeValue> m_defaultDate;
    QPointer<class QNDatePickerExpandedWindow> m_expandedWindow;
    std::optional<QPalette> m_prevTextPalette;
    QColor m_textColor;
    QPointer<KRValueBinding> m_binding;
    bool m_showingValue = false;
    class QLabel* m_noDateLabel = nullptr;
};

class QNDatePickerExpandedWindow : public FrameTrackingWindow {
    Q_OBJECT
public:
    QNDatePickerExpandedWindow(const QRect& contentRect, unsigned elements, bool showingNoDate);
    QNDatePicker* parentDatePicker() const { return m_parentDatePicker; }
    void setParentDatePicker(QNDatePicker* picker);
    QNPVPDatePickerExpandedView* expandedView() const { return m_expandedView; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QPointer<QNDatePicker> m_parentDatePicker;
    QNPVPDatePickerExpandedView* m_expandedView;
};

class QNPVPDatePickerExpandedView : public QWidget, public QNSubDatePicketDelegate {
    Q_OBJECT
public:
    // The pop-up's sizes for a field 22 high; a higher field makes the pop-up higher by as much.
    static constexpr QSize kDateSize{190, 190};
    static constexpr QSize kTimeSize{115, 30};
    static constexpr int kFieldHeight = 22;
    // Where the text field lies in the pop-up.
    static constexpr int kFieldLeft = 3;
    static constexpr int kDateFieldTop = 9;
    static constexpr int kTimeFieldTop = 4;

    // The notification that closes every open pop-up.
    static QString shouldCloseNotification() { return QStringLiteral("QNPVPShouldCloseExpandedDatePicker"); }

    QNPVPDatePickerExpandedView(const QSize& size, unsigned elements, bool showingNoDate, QWidget* parent = nullptr);

    QNSubDatePicker* smallPicker() const { return m_smallPicker; }
    QNSubDatePicker* visualPicker() const { return m_visualPicker; }
    QToolButton* noDateButton() const { return m_noDateButton; }
    bool enableNoDateTime() const { return m_enableNoDateTime; }
    std::optional<platform::TimeValue> aDate() const { return m_aDate; }
    unsigned datePickerElements() const { return m_elements; }

    void setDatePicker(QNDatePicker* picker);
    void dismissMe();
    void dismissMeNoAnimation() { dismissMe(); }
    void noDateSelected();
    void subDatePickerChangedDateValueWithADoubleClick(QNSubDatePicker* picker) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QNDatePicker> m_picker;
    QNSubDatePicker* m_smallPicker = nullptr;
    QNSubDatePicker* m_visualPicker = nullptr;
    QToolButton* m_noDateButton = nullptr;
    bool m_enableNoDateTime = false;
    std::optional<platform::TimeValue> m_aDate;
    unsigned m_elements = 0;
    int m_fieldHeight = kFieldHeight;
    platform::ObserverToken m_closeObservation;
};
