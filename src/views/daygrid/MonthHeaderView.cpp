/*
 * Shows a month title in one rich-text label, with the text before the first digit in a different
 * weight and colour from the rest. A changed date leads to updateMonthLabelText, which formats the
 * reference date, splits the text with runsForTitle and joins the runs as HTML spans made by
 * htmlRun. The constructor creates the label, which stays empty until a reference date is set.
 */
#include "views/daygrid/MonthHeaderView.h"

#include "common/date/DateFormatterCache.h"
#include "common/widgets/DrawingHelpers.h"
#include "views/week/WeekTheme.h"

#include <QApplication>
#include <QPalette>
#include <QResizeEvent>

namespace {

constexpr uint32_t kMonthAndYearFormatter = 20;  // "MMMM yyyy" in the user's locale

QString htmlRun(const KRDMonthHeaderView::Run& run)
{
    // Family and text are escaped so that they can't be read as markup. Colour and text go in
    // through one arg() call, so a "%1" within the text isn't replaced. pixelSize() is -1 for a
    // font sized in points, hence the fallback.
    return QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px; font-weight:%3; color:%4;\">%5</span>")
        .arg(run.font.family().toHtmlEscaped())
        .arg(run.font.pixelSize() > 0 ? run.font.pixelSize() : qRound(run.font.pointSizeF()))
        .arg(run.font.weight())
        .arg(run.color.name(QColor::HexArgb), run.text.toHtmlEscaped());
}

} // namespace

KRDMonthHeaderView::KRDMonthHeaderView(QWidget* parent) : KRDMonthHeaderView(QRect(0, 0, 400, 52), parent) {}

KRDMonthHeaderView::KRDMonthHeaderView(const QRect& frame, QWidget* parent) : VQLayerBackedView(frame, true, parent)
{
    setBackgroundColor(HeaderBackgroundColor());
    setAllowsVibrancy(true);
    setOpaque(false);
    setAccessibleName(tr("Month header"));
    setupMonthLabel();
}

QColor KRDMonthHeaderView::HeaderTextColor() { return QApplication::palette().color(QPalette::WindowText); }

QColor KRDMonthHeaderView::SecondaryHeaderTextColor() { return QApplication::palette().color(QPalette::PlaceholderText); }

QColor KRDMonthHeaderView::DisabledHeaderTextColor()
{
    return VQCalendarWeekViewTheme::defaultTheme()->values().inactiveHeaderDayLabelColor.toQColor();
}

// Leaves 8 pixels at each side, so a width of 400 gives a label of 384; below 16 the width stays
// at 0 instead of going negative.
QRect KRDMonthHeaderView::labelFrame() const { return QRect(8, 5, std::max(0, width() - 16), 42); }

void KRDMonthHeaderView::setupMonthLabel()
{
    // A second call replaces the label instead of stacking another on top.
    delete m_label;
    m_label = new QLabel(this);
    m_label->setGeometry(labelFrame());
    m_label->setTextFormat(Qt::RichText);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    m_label->setAutoFillBackground(false);
    m_label->setFrameShape(QFrame::NoFrame);
    m_label->setAttribute(Qt::WA_TranslucentBackground);
}

void KRDMonthHeaderView::resizeEvent(QResizeEvent* event)
{
    VQLayerBackedView::resizeEvent(event);
    if (m_label)
        m_label->setGeometry(labelFrame());
}

void KRDMonthHeaderView::setReferenceDate(std::optional<platform::TimeValue> date)
{
    if (date == m_referenceDate)
        return;
    m_referenceDate = date;
    updateMonthLabelText();
}

void KRDMonthHeaderView::setEndingDate(std::optional<platform::TimeValue> date)
{
    if (date == m_endingDate)
        return;
    m_endingDate = date;
    updateMonthLabelText();
}

// "March 2024" becomes "March " and "2024". A title that starts with a digit is a single run in
// the light font, one without digits a single run in the regular font, and an empty one gives no
// runs.
std::vector<KRDMonthHeaderView::Run> KRDMonthHeaderView::runsForTitle(const QString& text)
{
    qsizetype digit = 0;
    while (digit < text.size() && !text.at(digit).isDigit())
        ++digit;
    std::vector<Run> runs;
    if (digit > 0)
        runs.push_back({text.left(digit), KRFonts::krFontOfSize(kTitleFontSize, false), HeaderTextColor()});
    if (digit < text.size())
        runs.push_back({text.mid(digit), KRFonts::ultraLightKRFontOfSize(kTitleFontSize, false), SecondaryHeaderTextColor()});
    return runs;
}

void KRDMonthHeaderView::updateMonthLabelText()
{
    // Without a reference date the label keeps the text it has.
    if (!m_referenceDate || !m_label)
        return;
    const QString text = KRDateFormatterCacheController::sharedController().formatterForType(kMonthAndYearFormatter)->stringFromTime(*m_referenceDate);
    m_runs = runsForTitle(text);
    QString html;
    for (const Run& run : m_runs)
        html += htmlRun(run);
    m_label->setText(html);
    // Screen readers get the plain title instead of the HTML.
    m_label->setAccessibleName(text);
}
