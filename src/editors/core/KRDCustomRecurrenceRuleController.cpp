/*
 * Drives a small sheet for composing a custom repeat rule: a frequency pop-up, an interval field
 * and four pickers, one of them shown at a time. A setup call asks for view(), which builds the
 * widgets and then the window, and afterwards fills the pickers. While the sheet is open, m_type
 * and m_interval follow the controls as the user changes them, but the day, month and ordinal
 * values stay in the pickers until OK copies them into the members. The delegate then reads the
 * result through the getters. Centre point and reference date must be set before the setup call,
 * which uses them once.
 */
#include "editors/core/KRDCustomRecurrenceRuleController.h"

#include "editors/core/EditorTypes.h"

#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "platform/strings/LocalizedStrings.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

using platform::strings::localizedString;

namespace {
// Height of the OK and Cancel buttons, and the space between the shown picker and them.
constexpr int kOkHeight = 24, kOkGap = 10;
}

KRDCustomRecurrenceRuleController::KRDCustomRecurrenceRuleController(QObject* parent) : QTViewController(parent) {}

KRDCustomRecurrenceRuleController::~KRDCustomRecurrenceRuleController()
{
    // The view lives in the sheet window; both go with the sheet.
    if (m_window) {
        // Asking first keeps the destructor from building a view just to detach it. The view has
        // to leave the window before the delete, because a QWidget destroys its children.
        if (isViewLoaded())
            view()->setParent(nullptr);
        delete m_window.data();
    }
}

QWidget* KRDCustomRecurrenceRuleController::loadView()
{
    m_view = new KRDCustomRecurrenceView;
    m_view->setAccessibleName(localizedString(QStringLiteral("Custom Repeat")));
    // The frequency row: the pop-up and the interval field.
    auto* frequencyRow = new QWidget(m_view);
    frequencyRow->setObjectName(QStringLiteral("frequencyStackView"));
    frequencyRow->setGeometry(0, 8, KRDCustomRecurrenceView::kWidth, kPickerTop - 16);
    m_frequencyPopup = new QComboBox(frequencyRow);
    m_frequencyPopup->setAccessibleName(localizedString(QStringLiteral("Frequency")));
    // The order must match the Frequency enum: the pop-up's index is used directly as the rule
    // type.
    for (const char* title : {"Daily", "Weekly", "Monthly", "Yearly"})
        m_frequencyPopup->addItem(localizedString(QString::fromLatin1(title)));
    m_frequencyPopup->setGeometry(76, 0, 128, 24);
    auto* frequencyLabel = new QLabel(localizedString(QStringLiteral("Frequency:")), frequencyRow);
    frequencyLabel->setGeometry(4, 0, 70, 24);
    auto* everyLabel = new QLabel(localizedString(QStringLiteral("Every")), frequencyRow);
    everyLabel->setGeometry(4, 28, 70, 24);
    m_intervalField = new QSpinBox(frequencyRow);
    m_intervalField->setRange(1, 999);
    m_intervalField->setAccessibleName(localizedString(QStringLiteral("Interval")));
    m_intervalField->setGeometry(76, 28, 60, 24);
    // Keeps m_interval current on each change, so OK has nothing to collect from this field.
    connect(m_intervalField, &QSpinBox::valueChanged, this, [this](int v) { m_interval = qulonglong(v); });
    // activated fires for a user's choice only, not for setCurrentIndex, so showFrequency can move
    // the pop-up without coming back through frequencyChanged.
    connect(m_frequencyPopup, &QComboBox::activated, this, &KRDCustomRecurrenceRuleController::frequencyChanged);

    m_daily = new KRDCustomDailyRecurrencePicker(m_view);
    m_weekly = new KRDCustomWeeklyRecurrencePicker(m_view);
    m_monthly = new KRDCustomMonthlyRecurrencePicker(m_view);
    m_yearly = new KRDCustomYearlyRecurrencePicker(m_view);
    // Unless hidden explicitly, all four would appear together when the window is shown;
    // _addAndPositionCenterView later shows the one that is needed.
    for (QWidget* picker : {static_cast<QWidget*>(m_daily), static_cast<QWidget*>(m_weekly),
                            static_cast<QWidget*>(m_monthly), static_cast<QWidget*>(m_yearly)})
        picker->hide();
    m_okButton = new QPushButton(localizedString(QStringLiteral("OK")), m_view);
    m_okButton->setDefault(true);
    m_okButton->setAccessibleName(localizedString(QStringLiteral("OK")));
    m_cancelButton = new QPushButton(localizedString(QStringLiteral("Cancel")), m_view);
    m_cancelButton->setAccessibleName(localizedString(QStringLiteral("Cancel")));
    connect(m_okButton, &QPushButton::clicked, this, &KRDCustomRecurrenceRuleController::okClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &KRDCustomRecurrenceRuleController::cancelClicked);
    // An interval of 0 may have been set before the view existed, and the field starts at 1. A
    // larger one, say 5000, is cut to 999 by the field's range, and the resulting valueChanged
    // writes 999 back to m_interval.
    m_interval = m_interval == 0 ? 1 : m_interval;
    m_intervalField->setValue(int(m_interval));
    // Gives the view a real size before viewDidLoad, which centres the window by it.
    m_view->resize(m_view->sizeHint());
    return m_view;
}

void KRDCustomRecurrenceRuleController::viewDidLoad()
{
    // The window: the view's size centred on the centre point, borderless, above the editor.
    const QSize size = m_view->size();
    // With a centre point of (400, 300) and a view of 300 by 200, the top left corner lands at
    // (250, 200).
    const QRect content(QPoint(int(m_centerPoint.x() - size.width() * 0.5), int(m_centerPoint.y() - size.height() * 0.5)),
                        size);
    m_window = new FrameTrackingWindow(m_trackedWindow, Qt::Tool | Qt::FramelessWindowHint);
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setAccessibleName(localizedString(QStringLiteral("Custom Repeat")));
    // Has to happen before show(), so that the view comes up together with its window.
    m_view->setParent(m_window);
    m_view->move(0, 0);
    m_window->setGeometry(content);
    // A child window here does not move with its parent by itself: it follows the editor's moves.
    m_window->automaticallyTrackFrameWithWindow(m_trackedWindow);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Before the window exists the target is only stored, and viewDidLoad hands it over; afterwards
// the tracking is switched at once.
void KRDCustomRecurrenceRuleController::setFrameTrackingWindow(QWidget* window)
{
    if (window == m_trackedWindow)
        return;
    m_trackedWindow = window;
    if (m_window)
        m_window->automaticallyTrackFrameWithWindow(window);
}

void KRDCustomRecurrenceRuleController::setInterval(qulonglong interval)
{
    m_interval = interval;
    // The limit is applied before the conversion, so a value too large for an int cannot wrap
    // round to a negative one.
    if (m_intervalField)
        m_intervalField->setValue(int(qMin<qulonglong>(interval, 999)));
}

// Derives a starting choice for each picker from the reference date, so that switching frequency
// finds a sensible selection waiting. The value members are not filled here; that happens on OK.
// The interval is left as it was.
void KRDCustomRecurrenceRuleController::setupEditorWithDefaultValues()
{
    // Not just a check: the call loads the view on first use, and the picker pointers below are
    // null until then.
    if (!view())
        return;
    const int weekday = NSDateExtensions::dayOfWeek(m_referenceDate);
    const int day = NSDateExtensions::dayOfMonth(m_referenceDate);
    const int month = NSDateExtensions::month(m_referenceDate);
    const int week = NSDateExtensions::weekOfMonth(m_referenceDate);

    m_weekly->setRecurrenceDaysOfTheWeek(EditorValues::numberList({weekday}));
    m_monthly->setRecurrenceDaysOfTheMonth(EditorValues::numberList({day}));
    m_yearly->setRecurrenceMonthsOfTheYear(EditorValues::numberList({month}));
    m_weekly->updateInterfaceToReflectState();
    m_monthly->updateInterfaceToReflectState();
    m_yearly->updateInterfaceToReflectState();

    const QVariant nth = QVariantList{EditorValues::nthWeekDay(weekday, week)};
    m_monthly->setNthWeekDaysOfTheMonth(nth);
    m_yearly->setNthWeekDaysOfTheMonth(nth);
    m_monthly->updateInterfaceToReflectState();
    m_yearly->updateInterfaceToReflectState();

    // Done after the ordinal weekday has been filled in: both pickers open with the ordinal rule
    // off, yet have a value ready if the user turns it on.
    m_monthly->setInterfaceIsUsingNthWeekdayRule(false);
    m_yearly->setInterfaceIsUsingNthWeekdayRule(false);
    showFrequency(Weekly, true);
    // showFrequency does not touch m_type, so it is taken from the pop-up, which has just been set
    // to Weekly.
    m_type = m_frequencyPopup->currentIndex();
}

// Opens the sheet on an existing rule. The values go both to the members and to the pickers, so
// until OK the getters return the days, months and ordinals passed in here.
void KRDCustomRecurrenceRuleController::setupEditorWithRecurrenceType(qint64 type, qulonglong interval,
                                                                      const QVariant& daysOfTheWeek,
                                                                      const QVariant& daysOfTheMonth,
                                                                      const QVariant& monthsOfTheYear,
                                                                      const QVariant& nthWeekDays)
{
    if (!view())
        return;
    m_type = type;
    setInterval(interval);
    m_daysOfTheWeek = daysOfTheWeek;
    m_daysOfTheMonth = daysOfTheMonth;
    m_monthsOfTheYear = monthsOfTheYear;
    m_nth = nthWeekDays;
    // Another type is still kept in m_type but brings up no picker; on OK it reaches the default
    // case of _syncValuesFromSubEditors, which leaves the stored values alone.
    if (type >= Daily && type <= Yearly)
        showFrequency(int(type), true);
    m_weekly->setRecurrenceDaysOfTheWeek(daysOfTheWeek);
    m_monthly->setRecurrenceDaysOfTheMonth(daysOfTheMonth);
    m_monthly->setNthWeekDaysOfTheMonth(nthWeekDays);
    m_yearly->setRecurrenceMonthsOfTheYear(monthsOfTheYear);
    m_yearly->setNthWeekDaysOfTheMonth(nthWeekDays);
    m_weekly->updateInterfaceToReflectState();
    m_monthly->updateInterfaceToReflectState();
    m_yearly->updateInterfaceToReflectState();
}

void KRDCustomRecurrenceRuleController::frequencyChanged()
{
    const int position = m_frequencyPopup->currentIndex();
    if (position < Daily || position > Yearly) {
        KR_LOG_ERROR(QStringLiteral("Unexpected frequency index! (%1)").arg(position));
        return;
    }
    m_type = position;
    // The pop-up already shows the choice, so it need not be updated.
    showFrequency(position, false);
}

// Changes only what is displayed. Since OK goes by m_type, a caller that means to change the rule
// must set that as well.
void KRDCustomRecurrenceRuleController::showFrequency(int frequency, bool updateMenu)
{
    QWidget* pickers[] = {m_daily, m_weekly, m_monthly, m_yearly};
    if (frequency < Daily || frequency > Yearly)
        return;
    if (updateMenu)
        m_frequencyPopup->setCurrentIndex(frequency);
    _addAndPositionCenterView(pickers[frequency]);
}

// Swaps the visible picker and lays out everything that depends on its height. For a picker 100
// high the buttons start at 72 + 100 + 10 = 182. Cancel ends 104 from the right edge and OK begins
// 96 from it, which leaves 8 between them and a margin of 12.
void KRDCustomRecurrenceRuleController::_addAndPositionCenterView(QWidget* picker)
{
    if (m_current && m_current != picker)
        m_current->hide();
    m_current = picker;
    const int height = picker->sizeHint().height();
    picker->setGeometry((KRDCustomRecurrenceView::kWidth - picker->sizeHint().width()) / 2, kPickerTop,
                        picker->sizeHint().width(), height);
    picker->show();
    const int okTop = kPickerTop + height + kOkGap;
    m_cancelButton->setGeometry(KRDCustomRecurrenceView::kWidth - 188, okTop, 84, kOkHeight);
    m_okButton->setGeometry(KRDCustomRecurrenceView::kWidth - 96, okTop, 84, kOkHeight);
    // Only the shown picker counts towards the natural size.
    const QSize natural(KRDCustomRecurrenceView::kWidth, KRDCustomRecurrenceView::kBaseHeight + height);
    m_view->setFixedSize(natural);
    // The window grows and shrinks about its centre, where the editor's centre was.
    if (m_window) {
        // Read before the resize, which keeps the top left corner in place and so shifts the
        // centre.
        const QPoint centre = m_window->geometry().center();
        m_window->resize(natural);
        m_window->setFrameTopLeftPoint(QPoint(centre.x() - natural.width() / 2, centre.y() - natural.height() / 2));
    }
}

// Takes over the values of the current frequency and clears those that do not belong to it, so no
// leftovers from another picker reach the delegate. Monthly yields either days or ordinal
// weekdays, never both, while Yearly keeps its months and adds the ordinals only if that rule is
// on.
void KRDCustomRecurrenceRuleController::_syncValuesFromSubEditors()
{
    switch (m_type) {
    case Daily:
        m_daysOfTheWeek = m_daysOfTheMonth = m_monthsOfTheYear = m_nth = QVariant();
        break;
    case Weekly:
        m_daysOfTheWeek = m_weekly->recurrenceDaysOfTheWeek();
        m_daysOfTheMonth = m_monthsOfTheYear = m_nth = QVariant();
        break;
    case Monthly: {
        const bool nth = m_monthly->interfaceIsUsingNthWeekdayRule();
        m_daysOfTheWeek = m_monthsOfTheYear = QVariant();
        m_daysOfTheMonth = nth ? QVariant() : m_monthly->recurrenceDaysOfTheMonth();
        m_nth = nth ? m_monthly->nthWeekDaysOfTheMonth() : QVariant();
        break;
    }
    case Yearly:
        m_daysOfTheWeek = m_daysOfTheMonth = QVariant();
        m_monthsOfTheYear = m_yearly->recurrenceMonthsOfTheYear();
        m_nth = m_yearly->interfaceIsUsingNthWeekdayRule() ? m_yearly->nthWeekDaysOfTheMonth() : QVariant();
        break;
    default:
        break;
    }
}

void KRDCustomRecurrenceRuleController::okClicked()
{
    // Must precede the delegate call, because the delegate reads the values from this object.
    _syncValuesFromSubEditors();
    if (m_delegate)
        m_delegate->customRecurrencePickerDidSave(this);
    // Still uses members, so the delegate must not delete the sheet directly inside its callback;
    // deleteLater is fine.
    closeWindow();
}

// Skips the sync, so days, months and ordinals stay as they were, though type and interval may
// already carry the user's changes.
void KRDCustomRecurrenceRuleController::cancelClicked()
{
    if (m_delegate)
        m_delegate->customRecurrencePickerDidCancel(this);
    closeWindow();
}

void KRDCustomRecurrenceRuleController::closeWindow()
{
    if (!m_window)
        return;
    // Only hides the window; the destructor deletes it.
    m_window->hide();
}
