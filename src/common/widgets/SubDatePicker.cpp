/*
 * Lets the user edit a date in a text field or a small month calendar and holds it as an optional
 * time value. Values from the program pass through setDateValue, which updates the widget and
 * emits dateValueChanged; edits pass through userChanged, which also writes to the binding and
 * emits userChangedDateValue. The m_showing flag keeps the two apart by muting the widget's change
 * signals while it is being updated. Helper functions convert variants and build the display
 * pattern from the locale and the clock setting.
 */
#include "platform/time/Clock.h"
#include "common/widgets/SubDatePicker.h"

#include "common/date/DateFunctions.h"

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

using platform::TimeValue;

std::optional<TimeValue> timeValueFromVariant(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        return dt.isValid() ? std::optional<TimeValue>(platform::fromQDateTime(dt)) : std::nullopt;
    }
    bool ok = false;
    const double t = value.toDouble(&ok);
    if (!ok || platform::isNoDate(t))
        return std::nullopt;
    return t;
}

QVariant variantFromTimeValue(std::optional<TimeValue> value) { return value ? QVariant(*value) : QVariant(); }

namespace {

// Drops the seconds field and the separator before it from a time pattern, outside quoted text.
QString withoutSeconds(const QString& pattern)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // A doubled quote flips the flag twice, so an escaped quote leaves the state as it was.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('s')) {
            out += c;
            continue;
        }
        while (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('s'))
            ++i;
        // Removes one separator before the seconds: "h:mm:ss AP" becomes "h:mm AP". A letter,
        // digit or closing quote is kept because it belongs to another field or to literal text.
        if (!out.isEmpty() && !out.back().isLetterOrNumber() && out.back() != QLatin1Char('\''))
            out.chop(1);
    }
    return out;
}

// The index must lie inside the pattern; it is not checked here.
bool isDayPeriod(const QString& pattern, qsizetype i) { return pattern[i] == QLatin1Char('a') || pattern[i] == QLatin1Char('A'); }

} // namespace

QString KRDatePickerElements::withClock(const QString& pattern, bool use24Hours)
{
    // Rewrites the hour field and the day period and copies the rest: "h:mm AP" becomes "H:mm" on
    // a 24-hour clock, and "HH:mm" becomes "h:mm AP" on a 12-hour one.
    QString out;
    bool quoted = false, hasDayPeriod = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        // A closing quote arrives with quoted already false, so it needs its own test to be
        // copied.
        if (quoted || c == QLatin1Char('\'')) {
            out += c;
        } else if (isDayPeriod(pattern, i)) {
            hasDayPeriod = true;
            // The day period may be one letter or two, as in "A" or "AP", and is consumed as one
            // token.
            const qsizetype length = i + 1 < pattern.size() && (pattern[i + 1] == QLatin1Char('p') || pattern[i + 1] == QLatin1Char('P')) ? 2 : 1;
            const QString token = pattern.mid(i, length);
            i += length - 1;
            // On a 24-hour clock the day period goes together with one neighbouring space: the one
            // before it, or, when it leads the pattern, the one after it, so "AP h:mm" becomes
            // "H:mm".
            if (!use24Hours)
                out += token;
            else if (!out.isEmpty() && out.back().isSpace())
                out.chop(1); // the space that set the day period apart
            else if (i + 1 < pattern.size() && pattern[i + 1].isSpace())
                ++i;
        } else if (c == QLatin1Char('h') || c == QLatin1Char('H')) {
            // One letter: no leading zero on a 12-hour clock, the locale's choice on a 24-hour one.
            const bool twice = i + 1 < pattern.size() && pattern[i + 1] == c;
            if (twice)
                ++i;
            out += use24Hours ? (twice ? QStringLiteral("HH") : QStringLiteral("H")) : QStringLiteral("h");
        } else {
            out += c;
        }
    }
    // A 12-hour time needs a day period to be unambiguous, so one is appended when the pattern had
    // none.
    if (!use24Hours && !hasDayPeriod && out.contains(QLatin1Char('h')))
        out += QStringLiteral(" AP");
    return out;
}

QString KRDatePickerElements::displayFormat(unsigned elements, const QLocale& locale)
{
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    // The clock the other screens use (ICU's preferred hour pattern), whatever Qt's locale says.
    QString time = withClock(withoutSeconds(locale.timeFormat(QLocale::ShortFormat)), in24Mode());
    // Seconds were stripped above and return only when all the bits of the mask are set, so the
    // locale's own pattern does not decide whether they show.
    if ((elements & kHourMinuteSecond) == kHourMinuteSecond)
        time.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    if (hasDate(elements) && (elements & kTimeMask))
        return date + QLatin1Char(' ') + time;
    if (hasDate(elements))
        return date;
    return time;
}

QNSubDatePicker::QNSubDatePicker(Style style, unsigned elements, QWidget* parent)
    : QWidget(parent), m_style(style), m_elements(elements)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (style == Style::TextField) {
        m_field = new QDateTimeEdit(this);
        m_field->setDisplayFormat(KRDatePickerElements::displayFormat(elements));
        m_field->setButtonSymbols(QAbstractSpinBox::NoButtons);
        m_field->setFrame(false);
        layout->addWidget(m_field);
        connect(m_field, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& dt) {
            // showValue also changes the field, and that must not count as an edit.
            if (!m_showing)
                userChanged(platform::fromQDateTime(dt));
        });
    } else {
        m_calendar = new QCalendarWidget(this);
        m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        m_calendar->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
        m_calendar->setGridVisible(false);
        // The arrows move between months; a month menu's arrow would cover the month's name in
        // so narrow a bar.
        if (auto* month = m_calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton")))
            month->setMenu(nullptr);
        QFont small = m_calendar->font();
        small.setPixelSize(9);
        m_calendar->setFont(small);
        layout->addWidget(m_calendar);
        if (auto* grid = m_calendar->findChild<QTableView*>()) {
            // Seven narrow columns share the small calendar's width.
            for (QHeaderView* header : {grid->horizontalHeader(), grid->verticalHeader()}) {
                header->setMinimumSectionSize(0);
                header->setSectionResizeMode(QHeaderView::Stretch);
            }
            // A table receives its mouse events on the viewport, so the filter has to sit there.
            grid->viewport()->installEventFilter(this);
        }
        // eventFilter stored m_dateAtPress before the calendar handled the press, so this compares
        // the clicked day with the earlier selection.
        connect(m_calendar, &QCalendarWidget::clicked, this,
                [this](QDate day) { m_clickChangedDate = day != m_dateAtPress; });
        connect(m_calendar, &QCalendarWidget::selectionChanged, this, [this] {
            if (m_showing)
                return;
            // The calendar changes the day and keeps the time of day.
            QDateTime dt = m_value ? platform::toQDateTime(*m_value) : platform::currentDateTimeLocal();
            // With 3 May 14:30 stored, picking 7 May gives 7 May 14:30. Without a stored value the
            // current time of day is used.
            dt.setDate(m_calendar->selectedDate());
            userChanged(platform::fromQDateTime(dt));
        });
    }
    showValue();
}

QVariant QNSubDatePicker::dateValueVariant() const { return variantFromTimeValue(m_value); }

void QNSubDatePicker::setDateValueVariant(const QVariant& value) { setDateValue(timeValueFromVariant(value)); }

void QNSubDatePicker::setDateValue(std::optional<TimeValue> value)
{
    // An unchanged value emits nothing, which also stops a value that echoes back from a binding.
    if (value == m_value)
        return;
    m_value = value;
    showValue();
    emit dateValueChanged();
}

void QNSubDatePicker::showValue()
{
    m_showing = true;
    // An empty value displays the current moment, but m_value stays empty until the user picks
    // something.
    const QDateTime dt = m_value ? platform::toQDateTime(*m_value) : platform::currentDateTimeLocal();
    if (m_field)
        m_field->setDateTime(dt.toLocalTime());
    if (m_calendar)
        m_calendar->setSelectedDate(dt.toLocalTime().date());
    // The widgets emit their change signals inside the setters above, so the flag can drop as soon
    // as those return.
    m_showing = false;
}

void QNSubDatePicker::userChanged(std::optional<TimeValue> value)
{
    // The value is stored before the binding is written, so if the same value comes back through
    // setDateValue, its equality check ends the round trip.
    m_value = value;
    if (m_binding)
        m_binding->writeControlValue(variantFromTimeValue(value));
    emit dateValueChanged();
    emit userChangedDateValue();
}

void QNSubDatePicker::bindValue(QObject* object, const QByteArray& keyPath, const KRBindingOptions& options)
{
    // The previous binding goes first, so that it cannot keep feeding values into this picker.
    // Values from the new one enter through setDateValue and therefore do not count as user edits.
    delete m_binding.data();
    m_binding = new KRValueBinding(object, keyPath, options,
                                   [this](const QVariant& v) { setDateValue(timeValueFromVariant(v)); }, this);
}

bool QNSubDatePicker::eventFilter(QObject* watched, QEvent* event)
{
    // A click changed the date when the day it picked differs from the one selected at its press.
    if (m_calendar && event->type() == QEvent::MouseButtonPress) {
        // The filter runs before the calendar handles the press, so this is still the old
        // selection. A double click's second press arrives as a different event type and leaves it
        // untouched.
        m_dateAtPress = m_calendar->selectedDate();
    } else if (m_calendar && event->type() == QEvent::MouseButtonDblClick) {
        // Only a double click whose first click picked a new date counts.
        if (m_clickChangedDate && m_delegate)
            m_delegate->subDatePickerChangedDateValueWithADoubleClick(this);
        // The double click is consumed even when the delegate is not told, so the calendar does
        // not act on it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
