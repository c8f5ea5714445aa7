/*
 * Implements a date field that can also show "None", and the pop-up that opens over it with a
 * second field and, for dates, a calendar. The user's edits arrive through dateTimeChanged and go
 * to the bound model through updateControlValue; changes of the model come back through
 * observedValueChanged into setDateValue. m_showingValue marks the changes made by the code
 * itself, so they are not taken for edits. A click builds a new pop-up, whose pickers are bound to
 * the field's model or, when it has none, to the field's own dateValue.
 */
#include "common/widgets/DatePicker.h"

#include "common/date/DateFunctions.h"

#include "platform/icu/IcuSupport.h"
#include "platform/strings/LocalizedStrings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QtDebug>

#include <unicode/datefmt.h>

#include <algorithm>
#include <cmath>

using platform::TimeValue;

// ---- QNDatePicker ----

QNDatePicker::QNDatePicker(QWidget* parent) : QDateTimeEdit(parent)
{
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setCalendarPopup(false);
    setDatePickerElements(KRDatePickerElements::kYearMonthDay);
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!m_showingValue)
            userEdited();
    });
}

// The pop-up is a top-level window without a parent, so Qt's object tree does not delete it along
// with the field.
QNDatePicker::~QNDatePicker() { delete m_expandedWindow.data(); }

void QNDatePicker::setDatePickerElements(unsigned elements)
{
    m_elements = elements;
    // A new format can change the value the edit holds and so emit dateTimeChanged, which must not
    // count as an edit by the user.
    m_showingValue = true;
    setDisplayFormat(KRDatePickerElements::displayFormat(elements));
    m_showingValue = false;
}

void QNDatePicker::showPlatformValue(const QDateTime& value)
{
    // setDateTime emits its signal before it returns, so the flag has to be up for this one call
    // only.
    m_showingValue = true;
    setDateTime(value);
    m_showingValue = false;
}

std::optional<TimeValue> QNDatePicker::dateValue() const
{
    // The edit still holds a date under "None"; it is not a value and is not handed out.
    if (m_isNoDate)
        return std::nullopt;
    return platform::fromQDateTime(dateTime());
}

// Shows a value without writing it to the model, which is the task of updateControlValue.
// dateValueChanged is emitted on each call, even when the value stays the same, but
// actionTriggered is not.
void QNDatePicker::setDateValue(std::optional<TimeValue> value)
{
    if (!m_enableNoDateTime) {
        setIsNoDate(false);
        // Without a no-date state the field keeps what it shows when given nothing.
        if (value)
            showPlatformValue(platform::toQDateTime(*value).toLocalTime());
    } else {
        setIsNoDate(!value);
        if (value) {
            showPlatformValue(platform::toQDateTime(*value).toLocalTime());
        } else {
            // The edit cannot be empty, so it holds its latest possible date under "None";
            // dateValue() does not report it.
            showPlatformValue(maximumDateTime());
            update();
        }
    }
    emit dateValueChanged();
}

void QNDatePicker::setIsNoDate(bool noDate)
{
    // The option wins: while it is off, a request for no date is treated as false.
    const bool value = m_enableNoDateTime && noDate;
    if (value == m_isNoDate)
        return;
    m_isNoDate = value;
    if (value) {
        // The date text is drawn in a clear colour while "None" is shown over it.
        if (!m_prevTextPalette) {
            // Saved only when nothing is stored yet, since a second save would keep the clear
            // colours as the ones to restore.
            m_prevTextPalette = palette();
            QPalette hidden = palette();
            hidden.setColor(QPalette::Text, Qt::transparent);
            hidden.setColor(QPalette::HighlightedText, Qt::transparent);
            hidden.setColor(QPalette::Highlight, Qt::transparent);
            setPalette(hidden);
            // The field draws the text: a palette it was given of its own would keep it showing.
            lineEdit()->setPalette(hidden);
        }
    } else if (m_prevTextPalette) {
        setPalette(*m_prevTextPalette);
        lineEdit()->setPalette(*m_prevTextPalette);
        // Emptied so that the next change to no date saves the palette in force then, not this
        // older one.
        m_prevTextPalette.reset();
        showTextColor();
    }
    // sizeHint() depends on the state just changed, so the layout has to ask for it again.
    updateGeometry();
    layoutNoDateLabel();
    update();
    emit isNoDateChanged(value);
}

void QNDatePicker::setTextColor(const QColor& color)
{
    m_textColor = color;
    if (!m_isNoDate)
        showTextColor(); // else when the date shows again
}

void QNDatePicker::showTextColor()
{
    // The inherited palette's roles per group: the disabled group keeps its own dimmed text.
    const QPalette inherited = parentWidget() ? parentWidget()->palette() : QApplication::palette(this);
    // The other roles are kept from the field's own palette, but its text role may still hold an
    // earlier m_textColor. That is why the inherited colour is read from the parent: an invalid
    // m_textColor then really brings it back.
    QPalette p = palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool own = m_textColor.isValid() && group != QPalette::Disabled;
        p.setColor(group, QPalette::Text, own ? m_textColor : inherited.color(group, QPalette::Text));
    }
    setPalette(p);
    // The field draws the text: it was given a palette of its own while "None" showed.
    lineEdit()->setPalette(p);
}

QString QNDatePicker::noDateString() const { return platform::strings::localizedString(QStringLiteral("None")); }

QColor QNDatePicker::noDateColor() const
{
    // The colour follows the focus, so both focus events call layoutNoDateLabel to set it anew.
    return hasFocus() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Disabled, QPalette::WindowText);
}

QSize QNDatePicker::sizeHint() const
{
    QSize s = QDateTimeEdit::sizeHint();
    // Rounded up so the last letter is not cut: a text 30.2 wide gives 31 plus the inset. The
    // height stays that of the date field.
    if (m_isNoDate)
        s.setWidth(int(std::ceil(QFontMetricsF(noDateFont()).horizontalAdvance(noDateString()))) + kNoDateTextInset);
    return s;
}

void QNDatePicker::layoutNoDateLabel()
{
    if (!m_noDateLabel) {
        // "None" lies over the field's text, which is drawn in a clear colour meanwhile.
        m_noDateLabel = new QLabel(this);
        // Clicks pass through the label to the field, where they open the pop-up.
        m_noDateLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_noDateLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    m_noDateLabel->setVisible(m_isNoDate);
    if (!m_isNoDate)
        return;
    m_noDateLabel->setText(noDateString());
    m_noDateLabel->setFont(noDateFont());
    QPalette p = m_noDateLabel->palette();
    p.setColor(QPalette::WindowText, noDateColor());
    m_noDateLabel->setPalette(p);
    const int textHeight = int(std::ceil(QFontMetricsF(noDateFont()).height()));
    // Centred vertically, then one lower: a field 22 high with text 15 high gives ceil(3.5) + 1 =
    // 5. The width stops at 0 when the field is narrower than the inset.
    m_noDateLabel->setGeometry(kNoDateTextInset, int(std::ceil((height() - textHeight) / 2.0)) + 1,
                               std::max(0, width() - kNoDateTextInset), textHeight);
    m_noDateLabel->raise();
}

void QNDatePicker::resizeEvent(QResizeEvent* event)
{
    QDateTimeEdit::resizeEvent(event);
    layoutNoDateLabel();
}

void QNDatePicker::focusInEvent(QFocusEvent* event)
{
    QDateTimeEdit::focusInEvent(event);
    layoutNoDateLabel();
}

void QNDatePicker::focusOutEvent(QFocusEvent* event)
{
    QDateTimeEdit::focusOutEvent(event);
    layoutNoDateLabel();
}

void QNDatePicker::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QDateTimeEdit::mousePressEvent(event);
        return;
    }
    // A single click opens the pop-up over the field and goes no further.
    event->accept();
    openExpandedWindow();
}

void QNDatePicker::mouseDoubleClickEvent(QMouseEvent* event)
{
    // An earlier press may have opened the pop-up, so it is hidden before the base class handles
    // the double click.
    if (m_expandedWindow)
        m_expandedWindow->hide();
    QDateTimeEdit::mouseDoubleClickEvent(event);
}

void QNDatePicker::keyPressEvent(QKeyEvent* event)
{
    // The special handling below applies only while "None" shows in the focused field; otherwise
    // the base class edits the date as usual.
    if (!m_isNoDate || !hasFocus()) {
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab);
        return;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isDigit()) {
        // A digit starts editing the default start time of today.
        setDateValue(defaultStartTimeForDay(defaultTimeZone(), platform::currentTime()));
        // The date is set before the key is passed on, so the base class types the digit into a
        // visible date and not into the one hidden under "None".
        QDateTimeEdit::keyPressEvent(event);
        // Written even if the digit left the value as it was, because the default start time
        // itself is new to the model.
        updateControlValue(dateValue());
        emit actionTriggered();
        return;
    }
    // Other keys end here, so they cannot alter the hidden date.
    event->accept();
}

bool QNDatePicker::focusNextPrevChild(bool next)
{
    // Without a date there are no sections to move between: Tab leaves the field.
    if (m_isNoDate)
        return QWidget::focusNextPrevChild(next);
    return QDateTimeEdit::focusNextPrevChild(next);
}

void QNDatePicker::userEdited()
{
    // A change to the date hidden under "None" is no edit and is reported to nobody.
    if (m_isNoDate)
        return;
    // Without a binding this call would only set the value just read and emit dateValueChanged a
    // second time.
    if (m_binding)
        updateControlValue(dateValue());
    emit dateValueChanged();
    emit actionTriggered();
}

// Hands a value to the model, or just shows it when there is no binding. With a binding the field
// is not set directly here, so noDateSelected and openExpandedWindow call setDateValue first.
void QNDatePicker::updateControlValue(std::optional<TimeValue> value)
{
    if (!m_binding) {
        setDateValue(value);
        return;
    }
    QString error;
    if (!m_binding->writeControlValue(variantFromTimeValue(value), &error)) {
        // The model keeps its value; the user sees why.
        auto* alert = new QMessageBox(QMessageBox::Warning, QString(), error, QMessageBox::Ok, window());
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
    }
}

void QNDatePicker::bind(QObject* object, const QByteArray& keyPath, const KRBindingOptions& options)
{
    // The old binding goes first, so that two models do not feed one field.
    unbind();
    m_binding = new KRValueBinding(object, keyPath, options, [this](const QVariant& v) { observedValueChanged(v); }, this);
}

void QNDatePicker::unbind() { delete m_binding.data(); }

QObject* QNDatePicker::valueBindingObservedObject() const { return m_binding ? m_binding->observedObject() : nullptr; }

QByteArray QNDatePicker::valueBindingObservedKeyPath() const { return m_binding ? m_binding->keyPath() : QByteArray(); }

// Null without a binding; setDatePicker dereferences it only after valueBindingObservedObject()
// has given an object.
const KRBindingOptions* QNDatePicker::valueBindingOptions() const { return m_binding ? &m_binding->options() : nullptr; }

void QNDatePicker::observedValueChanged(const QVariant& value) { setDateValue(timeValueFromVariant(value)); }

QRect QNDatePicker::expandedWindowFrame()
{
    using View = QNPVPDatePickerExpandedView;
    // The pop-up's own field lies exactly over this one: the same top left and height, and a
    // frame like this one's, so the text stays in place whatever the font and style.
    const QPoint g = mapToGlobal(QPoint(0, 0));
    // How much higher this field is than the pop-up's standard one, negative when it is lower. A
    // field 3 higher makes the pop-up 3 higher, and the view's constructor works its field height
    // back out of that size, so the two calculations must change together.
    const int grow = height() - View::kFieldHeight;
    if (KRDatePickerElements::hasDate(m_elements))
        return {g.x() - View::kFieldLeft, g.y() - View::kDateFieldTop, View::kDateSize.width(), View::kDateSize.height() + grow};
    if (KRDatePickerElements::hasTimeOnly(m_elements))
        return {g.x() - View::kFieldLeft, g.y() - View::kTimeFieldTop, View::kTimeSize.width(), View::kTimeSize.height() + grow};
    // With neither a date nor a time alone there is no field to line up with, and the view creates
    // no pickers for such elements either.
    return window()->frameGeometry();
}

void QNDatePicker::openExpandedWindow()
{
    const QRect frame = expandedWindowFrame();
    // Opening the pop-up on "None" already chooses a date: the default one or, without it, the
    // current time. It is shown and written to the model before the user picks anything.
    if (m_isNoDate) {
        const TimeValue start = m_defaultDate.value_or(platform::currentTime());
        setDateValue(start);
        updateControlValue(start);
    }
    // Each opening builds a new pop-up with the current elements and no-date setting. The old one
    // goes through deleteLater, so that it is not destroyed in the middle of one of its own
    // events.
    if (m_expandedWindow)
        m_expandedWindow->deleteLater();
    auto* popup = new QNDatePickerExpandedWindow(frame, m_elements, m_enableNoDateTime);
    m_expandedWindow = popup;
    // Comes before show(), because this call binds the pop-up's pickers and starts the tracking of
    // the field's window.
    popup->setParentDatePicker(this);
    popup->show();
    popup->raise();
    // The pop-up has to become active first, since changeEvent hides it when it stops being so.
    popup->activateWindow();
}

// Finds which unit stands at a position (0 to 2) of the locale's short date by formatting a known
// day and looking for its numbers. The probe lies 18 days before 2001-01-01, plus six hours. From
// "14/12/2000" index 0 takes "14" and gives the day, index 1 takes "12" and gives the month, and
// index 2 takes "2000" and gives the year.
int QNDatePicker::CurrentLocaleCalendarUnitAtIndex(int index)
{
    // 2000-12-14 06:00 GMT: the month (12) and the day (14) cannot be mistaken for each other.
    constexpr TimeValue probe = -18 * 86400.0 + 6 * 3600.0;
    std::unique_ptr<icu::DateFormat> fmt(icu::DateFormat::createDateInstance(icu::DateFormat::kShort));
    if (!fmt)
        return kMonthUnit;
    const QString text = platform::icu_support::format(*fmt, probe);
    // The fixed positions below need two digits, a separator, two digits, a separator and four
    // digits. A shorter form such as "12/14/00" has 8 characters, so it is logged and answered
    // with the month.
    if (text.size() != 10) {
        qCritical().noquote() << QStringLiteral("Unexpected date format as I try to determine the date components: %1")
                                     .arg(text);
        return kMonthUnit;
    }
    QString part;
    switch (index) {
    case 0:
        part = text.mid(0, 2);
        break;
    case 1:
        part = text.mid(3, 2);
        break;
    case 2:
        part = text.mid(6);
        break;
    default:
        return kMonthUnit;
    }
    if (part == QLatin1String("12"))
        return kMonthUnit;
    if (part == QLatin1String("14"))
        return kDayUnit;
    return kYearUnit;
}

// ---- QNDatePickerExpandedWindow ----

QNDatePickerExpandedWindow::QNDatePickerExpandedWindow(const QRect& contentRect, unsigned elements, bool showingNoDate)
    : FrameTrackingWindow(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // The view paints only inside its outline, so the corners and the space beside the tab have to
    // let the background through.
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(contentRect);
    m_expandedView = new QNPVPDatePickerExpandedView(contentRect.size(), elements, showingNoDate, this);
    m_expandedView->setGeometry(0, 0, contentRect.width(), contentRect.height());
}

void QNDatePickerExpandedWindow::setParentDatePicker(QNDatePicker* picker)
{
    m_parentDatePicker = picker;
    m_expandedView->setDatePicker(picker);
    if (picker)
        automaticallyTrackFrameWithWindow(picker->window());
}

void QNDatePickerExpandedWindow::changeEvent(QEvent* event)
{
    FrameTrackingWindow::changeEvent(event);
    // The pop-up goes away when it stops being the active window.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        m_expandedView->dismissMe();
}

// ---- QNPVPDatePickerExpandedView ----

QNPVPDatePickerExpandedView::QNPVPDatePickerExpandedView(const QSize& size, unsigned elements, bool showingNoDate,
                                                         QWidget* parent)
    : QWidget(parent), m_enableNoDateTime(showingNoDate), m_elements(elements)
{
    resize(size);
    const int w = size.width(), h = size.height();
    using Style = QNSubDatePicker::Style;
    // The field is as high as the picker it covers; the rest keeps its place below it.
    const bool hasDate = KRDatePickerElements::hasDate(elements);
    // Reverses the sum in expandedWindowFrame: the standard height without its field is taken off,
    // and the field's height remains. A pop-up 3 higher than standard gives kFieldHeight + 3; the
    // result is kept at 1 or more for very low sizes.
    m_fieldHeight = std::max(1, h - ((hasDate ? kDateSize : kTimeSize).height() - kFieldHeight));
    const int fieldGrowth = m_fieldHeight - kFieldHeight;
    if (hasDate) {
        m_smallPicker = new QNSubDatePicker(Style::TextField, KRDatePickerElements::kYearMonthDay, this);
        m_smallPicker->setGeometry(kFieldLeft, kDateFieldTop, 100, m_fieldHeight);
        m_visualPicker = new QNSubDatePicker(Style::ClockAndCalendar, KRDatePickerElements::kYearMonthDay, this);
        // Placed from the bottom edge, so the calendar moves down by as much as the field above it
        // grows.
        m_visualPicker->setGeometry((w - 139) / 2, h - 10 - 148, 139, 148);
        // Makes a double click on a day in the calendar close the pop-up; the small field gets no
        // delegate.
        m_visualPicker->setQnDelegate(this);
    } else if (KRDatePickerElements::hasTimeOnly(elements)) {
        m_smallPicker = new QNSubDatePicker(Style::TextField, elements, this);
        m_smallPicker->setGeometry(kFieldLeft, kTimeFieldTop, 70, m_fieldHeight);
    }
    // A frameless field places its text by other rules than the framed one it covers.
    if (m_smallPicker) {
        m_smallPicker->textField()->setFrame(true);
        m_smallPicker->textField()->setFixedHeight(m_fieldHeight);
    }
    if (showingNoDate) {
        m_noDateButton = new QToolButton(this);
        m_noDateButton->setAutoRaise(true);
        m_noDateButton->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
        m_noDateButton->setIconSize(QSize(14, 14));
        // Half the growth keeps the button level with the middle of the field: at a growth of 4
        // its top goes from 10 to 12 beside a calendar, and from 6 to 8 without one.
        m_noDateButton->setGeometry(m_visualPicker ? QRect(105, 10 + fieldGrowth / 2, 18, 18) : QRect(80, 6 + fieldGrowth / 2, 18, 18));
        connect(m_noDateButton, &QToolButton::clicked, this, [this] { noDateSelected(); });
    }
    // Until a picker is set, the two pickers share the view's own date.
    for (QNSubDatePicker* sub : {m_smallPicker, m_visualPicker}) {
        // The time layout has no calendar, and other elements give neither picker.
        if (!sub)
            continue;
        connect(sub, &QNSubDatePicker::userChangedDateValue, this, [this, sub] {
            m_aDate = sub->dateValue();
            // A picker with a binding is passed over, since its value comes from what it is bound
            // to.
            for (QNSubDatePicker* other : {m_smallPicker, m_visualPicker})
                if (other && other != sub && !other->valueBinding())
                    other->setDateValue(m_aDate);
        });
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    m_closeObservation = platform::ObserverToken(
        center, center.addObserver(shouldCloseNotification(), nullptr, [this](const platform::Notification&) { dismissMe(); }));
}

// Binds the pop-up's pickers to what the field shows. It is meant to be called once per view,
// because each call with a picker connects userChangedDateValue to actionTriggered again.
void QNPVPDatePickerExpandedView::setDatePicker(QNDatePicker* picker)
{
    m_picker = picker;
    if (!picker)
        return;
    for (QNSubDatePicker* sub : {m_smallPicker, m_visualPicker}) {
        if (!sub)
            continue;
        // With a bound field the pickers use the same object, key path and options, so they work
        // on the model directly and not by way of the field.
        if (QObject* observed = picker->valueBindingObservedObject()) {
            sub->bindValue(observed, picker->valueBindingObservedKeyPath(), *picker->valueBindingOptions());
        } else {
            KRBindingOptions continuous;
            continuous.continuouslyUpdatesValue = true;
            sub->bindValue(picker, "dateValue", continuous);
        }
        // The pickers take the parent's action.
        connect(sub, &QNSubDatePicker::userChangedDateValue, picker, &QNDatePicker::actionTriggered);
    }
}

void QNPVPDatePickerExpandedView::dismissMe()
{
    // A view without a host window is its own window and is left alone. The host is only hidden;
    // the field deletes it at the next opening or in its destructor.
    if (window() != this)
        window()->hide();
}

void QNPVPDatePickerExpandedView::noDateSelected()
{
    if (m_picker) {
        m_picker->setDateValue(std::nullopt);
        m_picker->updateControlValue(std::nullopt);
    }
    dismissMe();
}

void QNPVPDatePickerExpandedView::subDatePickerChangedDateValueWithADoubleClick(QNSubDatePicker*) { dismissMe(); }

void QNPVPDatePickerExpandedView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        dismissMe();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A closed outline through the points, each corner rounded with the radius.
static QPainterPath roundedOutline(const QList<QPointF>& pts, double radius)
{
    QPainterPath path;
    const int n = int(pts.size());
    for (int i = 0; i < n; ++i) {
        // Adding n before the modulo keeps the index from going negative: with 6 points, the one
        // before point 0 is (0 + 5) % 6 = 5.
        const QPointF prev = pts[(i + n - 1) % n], cur = pts[i], next = pts[(i + 1) % n];
        auto toward = [&](QPointF target) {
            const QPointF d = target - cur;
            const double len = std::hypot(d.x(), d.y());
            // Going at most halfway keeps the roundings of two neighbouring corners from
            // overlapping: at radius 5, an edge 8 long gives 4 to each. The test on len below
            // avoids a division by zero when two points coincide.
            const double r = std::min(radius, len / 2);
            return len > 0 ? cur + d * (r / len) : cur;
        };
        const QPointF a = toward(prev), b = toward(next);
        if (i == 0)
            path.moveTo(a);
        else
            path.lineTo(a);
        // The corner itself is the control point, so the curve leaves and meets both edges in
        // their own direction.
        path.quadTo(cur, b);
    }
    path.closeSubpath();
    return path;
}

void QNPVPDatePickerExpandedView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 3, -2, -3);
    QPainterPath outline;
    // Tells the calendar layout from the time layout by height alone. The inset has taken 6 off,
    // so a view has to be higher than 56 to get the tab.
    if (r.height() > 50) {
        // A tab at the top left holding the text field, the body with the calendar below it.
        const double t = m_enableNoDateTime ? 133 : 0.45 * r.width();
        // The tab deepens with the field it holds: a field 4 higher than standard gives 24.
        const double tabDepth = 20 + (m_fieldHeight - kFieldHeight);
        outline = roundedOutline({r.bottomLeft(), r.topLeft(), QPointF(t, r.top()), QPointF(t, r.top() + tabDepth),
                                  QPointF(r.right(), r.top() + tabDepth), r.bottomRight()},
                                 5);
    } else {
        outline.addRoundedRect(r, 5, 5);
    }
    p.save();
    // The clip gives the fill its shape, as fillRect alone would also colour the corners and the
    // area beside the tab.
    p.setClipPath(outline);
    p.fillRect(event->rect(), palette().color(QPalette::Base));
    // The clip is lifted before the outline is drawn, since it would cut off the outer half of the
    // line.
    p.restore();
    p.strokePath(outline, QPen(palette().color(QPalette::Mid), 1));
}
