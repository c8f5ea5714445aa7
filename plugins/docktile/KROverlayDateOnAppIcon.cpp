/*
 * Draws the application icon and lays two tilted text fields, month and day, over it. The
 * constructor sizes both fields once from placeholder texts; updateDate then changes only the
 * texts and refits the day's font to that fixed frame. Painting goes from the base's backing to
 * the icon in drawRect, and Qt paints the child fields after that. The date source is shared by
 * all views in the process.
 */
#include "KROverlayDateOnAppIcon.h"

#include "KRTileTextField.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QtDebug>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

// A function-local static, built at first use. An empty function makes updateDate read the system
// clock.
std::function<QDateTime()>& dateSource()
{
    static std::function<QDateTime()> source;
    return source;
}

QString toQString(const icu::UnicodeString& s)
{
    // Both sides hold UTF-16, so the buffer can be read as QChar. The length is passed because the
    // ICU buffer need not end in a null; QString makes its own copy.
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// The date in the pattern, in the system's local time zone and the current locale, upper-cased
// by that locale's rules.
QString formatUpper(UDate date, const char16_t* pattern)
{
    // ICU reports errors through this variable, which must start as success. A failure yields an
    // empty text, and the field then draws nothing.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::getDefault();
    icu::SimpleDateFormat formatter(icu::UnicodeString(pattern), locale, status);
    if (U_FAILURE(status)) {
        qWarning("dock tile: no date formatter (%s)", u_errorName(status));
        return {};
    }
    // A fresh zone each time, so a time-zone change shows at the next update.
    formatter.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString text;
    formatter.format(date, text);
    return toQString(text.toUpper(locale));
}

// sizeToFit measures the current font and text, so it must follow both setters. Centring matters
// later, when a shorter or longer text goes into the same frame.
void styleField(KRTileTextField* field, const QString& text, int fontSize, const QColor& color)
{
    field->setTextFont(KROverlayDateOnAppIcon::boldSystemFont(fontSize));
    field->setTextColor(color);
    field->setText(text);
    field->setAlignment(Qt::AlignHCenter);
    field->sizeToFit();
    field->setFrameRotation(-9.0);
}

} // namespace

QFont KROverlayDateOnAppIcon::boldSystemFont(int size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    // Sizes are in the tile's own units, which are its pixels.
    font.setPixelSize(size);
    return font;
}

void KROverlayDateOnAppIcon::setCurrentDateSource(std::function<QDateTime()> source)
{
    dateSource() = std::move(source);
}

std::shared_ptr<KROverlayDateOnAppIcon> KROverlayDateOnAppIcon::initWithFrame(const QRect& frame, bool wantsLayer)
{
    // Qt can't construct a QWidget without a QApplication, so the type is checked before anything
    // is built.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qWarning("dock tile: views need a widget application; the tile stays empty");
        return nullptr;
    }
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<KROverlayDateOnAppIcon>(new KROverlayDateOnAppIcon(frame, wantsLayer));
}

KROverlayDateOnAppIcon::KROverlayDateOnAppIcon(const QRect& frame, bool wantsLayer)
    : VQLayerBackedView(frame, wantsLayer)
{
    // Replaces the white that the base constructor set, which would show through the icon's
    // transparent parts.
    setBackgroundColor(Qt::transparent);
    m_appIconPath = QStringLiteral(":/KRDockTilePlugin/AppIconDateEmpty.png");

    // The fields are children of this view, so Qt deletes them with it. Their zero size is filled
    // in by styleField.
    m_dateField = new KRTileTextField(QRectF(25.0, 48.0, 0, 0), this);
    m_dateField->setObjectName(QStringLiteral("dateField"));
    styleField(m_dateField, QStringLiteral("20"), 54, QColor::fromRgbF(1, 1, 1, 0.9f));

    m_monthField = new KRTileTextField(QRectF(23.0, 32.0, 0, 0), this);
    m_monthField->setObjectName(QStringLiteral("monthField"));
    styleField(m_monthField, QStringLiteral("MAR"), 24, QColor::fromRgbF(1, 1, 1, 0.95f));
}

void KROverlayDateOnAppIcon::updateDate()
{
    // Read once, so that month and day come from the same instant even around midnight.
    const QDateTime now = dateSource() ? dateSource()() : QDateTime::currentDateTime();
    const UDate date = UDate(now.toMSecsSinceEpoch());
    m_monthField->setText(formatUpper(date, u"MMM"));
    m_dateField->setText(formatUpper(date, u"d"));
    // Must follow the day's setText, because the fit measures the field's current text.
    calcDateFontSizeToFit();
}

void KROverlayDateOnAppIcon::calcDateFontSizeToFit()
{
    const QSizeF bounds = m_dateField ? m_dateField->boundsSize() : QSizeF(0, 0);
    const QString text = m_dateField ? m_dateField->text() : QString();
    // Stops at the first size that is too large and takes the one before it: if 48 fails, 47 is
    // used; if 42 already fails, 41; if 53 still fits, the loop ends at 54 and 53 is used.
    int size = int(kMinimumDateFontSize);
    for (; size <= int(kMaximumDateFontSize); ++size) {
        const QSizeF measured = KRTileTextField::measure(text, boldSystemFont(size));
        if (measured.width() > bounds.width() || measured.height() > bounds.height())
            break;
    }
    if (m_dateField)
        m_dateField->setTextFont(boldSystemFont(size - 1));
}

void KROverlayDateOnAppIcon::drawRect(QPainter& painter, const QRectF& dirtyRect)
{
    VQLayerBackedView::drawRect(painter, dirtyRect);
    const QImage icon(m_appIconPath);
    if (icon.isNull()) {
        // Static, so repeated redraws give one warning per process.
        static bool warned = false;
        if (!warned)
            qWarning() << "dock tile: icon resource missing:" << m_appIconPath << "- drawing the date alone";
        warned = true;
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), icon);
}
