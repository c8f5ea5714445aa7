/*
 * Turns the day, month and ordinal-weekday controls of the repeat sheet into recurrence values and
 * back. The setters only store, so new values appear once updateInterfaceToReflectState is called;
 * in the other direction a click handler rereads the controls into the same members. The handlers
 * hang on signals that setChecked and setCurrentIndex do not emit, so filling the controls from
 * code does not feed back into the values. Buttons are found by tag and stand for their tag minus
 * 100, while the pop-ups carry their values as item data.
 */
#include "editors/core/RecurrencePickers.h"

#include "editors/core/EditorTypes.h"

#include "common/logging/KRLog.h"
#include "platform/strings/LocalizedStrings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>

using platform::strings::localizedString;

namespace {
const char* const kTagProperty = "tag";

QPushButton* toggle(QWidget* parent, const QString& title, int tag, const QString& accessible, QRect frame)
{
    auto* b = new QPushButton(title, parent);
    b->setCheckable(true);
    b->setAccessibleName(accessible);
    b->setGeometry(frame);
    PickerTags::setTag(b, tag);
    return b;
}
} // namespace

// ---- tags ----

void PickerTags::setTag(QWidget* view, int tag) { view->setProperty(kTagProperty, tag); }

// Searches the whole tree below root and returns the first match, or null. Tag ranges overlap
// between pickers (101 is a weekday, a day and a month), so the search has to start at the picker
// concerned.
QWidget* PickerTags::viewWithTag(const QWidget* root, int tag)
{
    // The isValid test keeps untagged widgets out: their missing property would read as 0 and
    // match a search for tag 0.
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->property(kTagProperty).isValid() && w->property(kTagProperty).toInt() == tag)
            return w;
    return nullptr;
}

// A missing control gives null silently, a control of another type gives null and a log entry
// naming the calling function. The callers skip both.
static QAbstractButton* buttonWithTag(const QWidget* root, int tag, const char* function)
{
    QWidget* w = PickerTags::viewWithTag(root, tag);
    if (!w)
        return nullptr;
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (!b)
        KR_LOG_ERROR(QStringLiteral("%1 Found unexpected view type (%2) with tag %3")
                         .arg(QLatin1String(function), QLatin1String(w->metaObject()->className()))
                         .arg(tag));
    return b;
}

// Walks the tags upwards, so the result is sorted whatever the order of clicks: with 102 and 106
// checked it is [2, 6].
QVariant PickerTags::readButtons(const QWidget* root, int first, int last, const char* function)
{
    QVariantList out;
    for (int tag = first; tag <= last; ++tag)
        if (QAbstractButton* b = buttonWithTag(root, tag, function); b && b->isChecked())
            out.append(tag - 100);
    return out;
}

// Sets the buttons both ways: a value absent from the list switches its button off, so no earlier
// selection shines through.
void PickerTags::writeButtons(const QWidget* root, int first, int last, const QVariant& values, const char* function)
{
    const QList<int> on = EditorValues::numbersOf(values);
    for (int tag = first; tag <= last; ++tag)
        if (QAbstractButton* b = buttonWithTag(root, tag, function))
            b->setChecked(on.contains(tag - 100));
}

// ---- main view ----

KRDCustomRecurrenceView::KRDCustomRecurrenceView(QWidget* parent) : VQLayerBackedView(parent)
{
    setOpaque(true);
    setBackgroundColor(QColor(246, 246, 246));
    setCornerRadius(6);
}

// Adds only pickers that are direct children and not hidden. The yearly picker passes the monthly
// cast because it derives from it: 135 + 228 gives 363. isHidden is used rather than isVisible
// because children of a view not yet on screen are not visible but still need their room.
QSize KRDCustomRecurrenceView::sizeHint() const
{
    int height = kBaseHeight;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden() && (qobject_cast<KRDCustomDailyRecurrencePicker*>(w) || qobject_cast<KRDCustomWeeklyRecurrencePicker*>(w) ||
            qobject_cast<KRDCustomMonthlyRecurrencePicker*>(w)))
            height += w->sizeHint().height();
    return {kWidth, height};
}

// ---- daily ----

KRDCustomDailyRecurrencePicker::KRDCustomDailyRecurrencePicker(QWidget* parent) : QWidget(parent)
{
    setFixedSize(210, 40);
}

// ---- weekly ----

KRDCustomWeeklyRecurrencePicker::KRDCustomWeeklyRecurrencePicker(QWidget* parent) : QWidget(parent)
{
    setFixedSize(210, 80);
    QLocale locale;
    for (int day = 1; day <= 7; ++day) {
        // Day 1 is Sunday, Qt's day 7.
        const int qtDay = day == 1 ? 7 : day - 1;
        // The short name is the title and the full name goes to accessibility. The buttons are 28
        // wide at a step of 29, so the seventh starts at 178 and ends at 206, inside the width of
        // 210.
        auto* b = toggle(this, locale.dayName(qtDay, QLocale::ShortFormat), 100 + day, locale.dayName(qtDay),
                         QRect(4 + (day - 1) * 29, 28, 28, 24));
        connect(b, &QPushButton::clicked, this, &KRDCustomWeeklyRecurrencePicker::dowButtonPressed);
    }
}

void KRDCustomWeeklyRecurrencePicker::updateInterfaceToReflectState()
{
    PickerTags::writeButtons(this, 101, 107, m_days, __func__);
}

// The clicked button has already changed state when this runs, so rereading the whole row includes
// it and no single toggle has to be tracked.
void KRDCustomWeeklyRecurrencePicker::dowButtonPressed()
{
    m_days = PickerTags::readButtons(this, 101, 107, __func__);
}

// ---- monthly ----

KRDCustomMonthlyRecurrencePicker::KRDCustomMonthlyRecurrencePicker(QWidget* parent) : QWidget(parent)
{
    setFixedSize(210, 242);
    m_mode = new QButtonGroup(this);
    auto* onDays = new QRadioButton(localizedString(QStringLiteral("Each")), this);
    auto* onNth = new QRadioButton(localizedString(QStringLiteral("On the")), this);
    onDays->setGeometry(4, 2, 200, 20);
    onNth->setGeometry(4, 186, 200, 20);
    // The ids 1 and 2 are how the mode is read and set later; they belong to the group and are
    // unrelated to the control tags.
    m_mode->addButton(onDays, 1);
    m_mode->addButton(onNth, 2);
    onDays->setChecked(true);
    // idClicked does not fire when code checks a radio button, so
    // setInterfaceIsUsingNthWeekdayRule can change the mode without causing a rederive.
    connect(m_mode, &QButtonGroup::idClicked, this, &KRDCustomMonthlyRecurrencePicker::monthlyRecurrenceTypeChanged);
    for (int day = 1; day <= 31; ++day) {
        // Seven days to a row: day 31 lands in row 4, column 2, at y 150, and ends at 178, just
        // above the second radio button at 186.
        const int row = (day - 1) / 7, column = (day - 1) % 7;
        auto* b = toggle(this, QString::number(day), 100 + day, localizedString(QStringLiteral("Day %1")).arg(day),
                         QRect(4 + column * 29, 26 + row * 31, 28, 28));
        connect(b, &QPushButton::clicked, this, &KRDCustomMonthlyRecurrencePicker::domButtonPressed);
    }
    buildNthPopUps(210);
}

// Leaves the mode group and both pop-ups null. The derived constructor must call buildNthPopUps,
// and the derived class must override the methods that use m_mode.
KRDCustomMonthlyRecurrencePicker::KRDCustomMonthlyRecurrencePicker(ForYearly, QWidget* parent) : QWidget(parent) {}

// Places both pop-ups at height y. Their item data, not the localized titles, is what gets stored
// and looked up, so titles may change freely but the data may not.
void KRDCustomMonthlyRecurrencePicker::buildNthPopUps(int y)
{
    m_qualifier = new QComboBox(this);
    m_qualifier->setAccessibleName(localizedString(QStringLiteral("Week of the Month")));
    const std::pair<int, const char*> weeks[] = {{1, "first"}, {2, "second"}, {3, "third"},
                                                 {4, "fourth"}, {5, "fifth"}, {-1, "last"}};
    for (const auto& [tag, title] : weeks)
        m_qualifier->addItem(localizedString(QString::fromLatin1(title)), tag);
    m_qualifier->setGeometry(4, y, 96, 24);
    m_day = new QComboBox(this);
    m_day->setAccessibleName(localizedString(QStringLiteral("Day of the Week")));
    QLocale locale;
    for (int day = 1; day <= 7; ++day)
        m_day->addItem(locale.dayName(day == 1 ? 7 : day - 1), day);
    m_day->addItem(localizedString(QStringLiteral("day")), kEveryDay);
    m_day->addItem(localizedString(QStringLiteral("weekday")), kWeekday);
    m_day->addItem(localizedString(QStringLiteral("weekend day")), kWeekendDay);
    m_day->setGeometry(104, y, 102, 24);
    connect(m_qualifier, &QComboBox::activated, this, &KRDCustomMonthlyRecurrencePicker::nthQualifierSelected);
    connect(m_day, &QComboBox::activated, this, &KRDCustomMonthlyRecurrencePicker::nthDaySelected);
}

// The two radio buttons exclude each other, so checking one is enough to clear the other.
void KRDCustomMonthlyRecurrencePicker::setInterfaceIsUsingNthWeekdayRule(bool nth)
{
    m_mode->button(nth ? 2 : 1)->setChecked(true);
}

bool KRDCustomMonthlyRecurrencePicker::interfaceIsUsingNthWeekdayRule() const { return m_mode->checkedId() == 2; }

// Combines the chosen week with each day the day pop-up stands for: "last" and "weekend day" give
// two entries, day 1 and day 7, both with week -1. A pop-up without a selection reads as 0 and
// leaves m_nth invalid.
void KRDCustomMonthlyRecurrencePicker::_updateNthWeekdayVarsBasedFromInterface()
{
    const int q = m_qualifier->currentData().toInt();
    const int d = m_day->currentData().toInt();
    auto entries = [q](const QSet<int>& days) {
        QVariantList out;
        // A QSet has no fixed order, so the days are tried in sequence to keep the entries
        // ordered.
        for (int day : {1, 2, 3, 4, 5, 6, 7})
            if (days.contains(day))
                out.append(EditorValues::nthWeekDay(day, q));
        return QVariant(out);
    };
    if (d >= 1 && d <= 7)
        m_nth = entries({d});
    else if (d == kEveryDay)
        m_nth = entries(everydaySet());
    else if (d == kWeekday)
        m_nth = entries(weekdaySet());
    else if (d == kWeekendDay)
        m_nth = entries(weekendSet());
    else
        m_nth = QVariant();
}

// Reads the values of the current mode and invalidates those of the other, so that after this call
// only one of the two patterns is set.
void KRDCustomMonthlyRecurrencePicker::rederive()
{
    if (interfaceIsUsingNthWeekdayRule()) {
        m_days = QVariant();
        _updateNthWeekdayVarsBasedFromInterface();
    } else {
        m_nth = QVariant();
        m_days = PickerTags::readButtons(this, 101, 131, __func__);
    }
}

// Touching a day chooses the day mode as well, sparing the user a click on the radio button.
void KRDCustomMonthlyRecurrencePicker::domButtonPressed()
{
    setInterfaceIsUsingNthWeekdayRule(false);
    m_days = PickerTags::readButtons(this, 101, 131, __func__);
}

// Both calls are virtual, so in the yearly picker the same handler ticks the checkbox and runs
// that picker's own rederive.
void KRDCustomMonthlyRecurrencePicker::nthQualifierSelected()
{
    setInterfaceIsUsingNthWeekdayRule(true);
    rederive();
}

void KRDCustomMonthlyRecurrencePicker::nthDaySelected()
{
    setInterfaceIsUsingNthWeekdayRule(true);
    rederive();
}

void KRDCustomMonthlyRecurrencePicker::monthlyRecurrenceTypeChanged() { rederive(); }

// Takes the week from the first entry for the whole list, as the pop-ups can show only one. m_nth
// itself is not changed, so a pattern the pop-ups cannot express stays stored until a control is
// used.
bool KRDCustomMonthlyRecurrencePicker::showNthWeekDays()
{
    const QVariantList entries = m_nth.toList();
    if (entries.isEmpty())
        return false;
    setInterfaceIsUsingNthWeekdayRule(true);
    const QVariantMap first = entries.first().toMap();
    // An unknown week number makes findData return -1, and the pop-up keeps its selection.
    if (const int i = m_qualifier->findData(first.value(EditorKeys::weekNumber).toInt()); i >= 0)
        m_qualifier->setCurrentIndex(i);
    int dayTag = 0;
    if (entries.size() == 1) {
        dayTag = first.value(EditorKeys::dayOfTheWeek).toInt();
    } else {
        // Comparing sets makes the order of the entries irrelevant: days 7 and 1 match weekendSet
        // and select kWeekendDay.
        QSet<int> days;
        for (const QVariant& e : entries)
            days.insert(e.toMap().value(EditorKeys::dayOfTheWeek).toInt());
        if (days == weekendSet())
            dayTag = kWeekendDay;
        else if (days == weekdaySet())
            dayTag = kWeekday;
        else if (days == everydaySet())
            dayTag = kEveryDay;
    }
    // A set that is none of the fixed ones leaves the day pop-up as it is.
    if (const int i = dayTag ? m_day->findData(dayTag) : -1; i >= 0)
        m_day->setCurrentIndex(i);
    return true;
}

// Ordinal weekdays take precedence: the day buttons are written only when m_nth has no entries.
void KRDCustomMonthlyRecurrencePicker::updateInterfaceToReflectState()
{
    if (showNthWeekDays())
        return;
    setInterfaceIsUsingNthWeekdayRule(false);
    PickerTags::writeButtons(this, 101, 131, m_days, __func__);
}

// ---- yearly ----

KRDCustomYearlyRecurrencePicker::KRDCustomYearlyRecurrencePicker(QWidget* parent)
    : KRDCustomMonthlyRecurrencePicker(ForYearly{}, parent)
{
    setFixedSize(210, 228);
    QLocale locale;
    for (int month = 1; month <= 12; ++month) {
        // Four months to a row: December is row 2, column 3, and ends at y 120, above the checkbox
        // at 128.
        const int row = (month - 1) / 4, column = (month - 1) % 4;
        auto* b = toggle(this, locale.monthName(month, QLocale::ShortFormat), 100 + month, locale.monthName(month),
                         QRect(4 + column * 51, 4 + row * 40, 49, 36));
        connect(b, &QPushButton::clicked, this, &KRDCustomYearlyRecurrencePicker::moyButtonPressed);
    }
    m_checkbox = new QCheckBox(localizedString(QStringLiteral("On the")), this);
    m_checkbox->setGeometry(4, 128, 200, 22);
    connect(m_checkbox, &QCheckBox::clicked, this, &KRDCustomYearlyRecurrencePicker::addNthRuleCheckboxToggled);
    buildNthPopUps(154);
}

// Replaces the base version because m_mode is null here; the checkbox holds the mode instead.
void KRDCustomYearlyRecurrencePicker::setInterfaceIsUsingNthWeekdayRule(bool nth) { m_checkbox->setChecked(nth); }

bool KRDCustomYearlyRecurrencePicker::interfaceIsUsingNthWeekdayRule() const { return m_checkbox->isChecked(); }

// Months and ordinal weekdays are not alternatives here, unlike days and ordinal weekdays in the
// monthly picker, so the months are read in either mode.
void KRDCustomYearlyRecurrencePicker::rederive()
{
    if (interfaceIsUsingNthWeekdayRule())
        _updateNthWeekdayVarsBasedFromInterface();
    else
        m_nth = QVariant();
    m_months = PickerTags::readButtons(this, 101, 112, __func__);
}

void KRDCustomYearlyRecurrencePicker::moyButtonPressed()
{
    m_months = PickerTags::readButtons(this, 101, 112, __func__);
}

void KRDCustomYearlyRecurrencePicker::updateInterfaceToReflectState()
{
    showNthWeekDays();
    // Runs whether or not there were entries to show, as the months are kept beside them.
    PickerTags::writeButtons(this, 101, 112, m_months, __func__);
}
