/*
 * Draws and measures the rows of a day list: task rows, event rows and the section headers, with
 * the small widgets they hold. A row object enters through setObjectValue, which fills the labels
 * and icons, then picks colours, then places the parts; a change of style or selection repeats
 * only the colour step, a resize only the placing. Title, label and time colours depend on the
 * row's surface, so the surface is worked out before they are set. The static height functions
 * load a row into a cell given by the caller and measure its own labels, which keeps fonts and
 * gaps in step with the placing. All of it belongs to the GUI thread, including the shared cache
 * of all-day marks.
 */
#include "views/today/Cells.h"

#include "common/colors/Contrast.h"
#include "common/colors/KRColor.h"
#include "common/date/DateFunctions.h"
#include "common/widgets/DrawingHelpers.h"
#include "common/widgets/EventIconView.h"
#include "model/KRCalTask.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/groups/KRGroup.h"
#include "views/week/WeekTheme.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Measuring widths and offsets of the line layouts.
constexpr int kTaskTextLeft = 28;
// layoutParts places task text at this offset; heightForTask uses it only when asked for a narrow
// cell.
constexpr int kTaskTextLeftNarrow = 24;
constexpr int kGapBeforeIcons = 5;
constexpr int kEventTextLeft = 59;
constexpr int kTimeBlockWidth = 54;
constexpr int kIconMeasureWidth = 60;
constexpr int kSecondLineGap = 5;
constexpr double kIconGap = 5.0;

// An invalid colour counts as not light here, while contrasting() below takes it for white.
bool isLight(const QColor& c) { return c.isValid() && colorIsLight(KRColor::fromQColor(c)); }
QColor contrasting(const QColor& c) { return contrastingTextColor(KRColor::fromQColor(c.isValid() ? c : QColor(Qt::white))).toQColor(); }

// The time block's width in the time label's font: at least the design's, wide enough that
// "00:00" with the wider of the AM and PM symbols stays on one line, and wider still for a row
// whose lines are longer (a start on an earlier day shows its date).
int timeBlockWidth(const TimeBlockLabel* time)
{
    // The start time is drawn bold: measure in bold.
    QFont bold = time->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int clock = fm.horizontalAdvance(QStringLiteral("00:00 ")) + std::max(fm.horizontalAdvance(shortAMSymbol()), fm.horizontalAdvance(shortPMSymbol()));
    // A short date, so rows that show one keep the titles in line with the others.
    const int date = fm.horizontalAdvance(QStringLiteral("00/00/00"));
    // The largest of the four wins, and the 4 extra pixels keep measured text off the block's
    // edge. With a clock of 48, a date of 56 and a widest line of 70, the block is 74 wide.
    return std::max({kTimeBlockWidth, clock + 4, date + 4, time->widestLineInBold() + 4});
}
// Keeps the 5 pixels between block and text (59 - 54) however wide the block grows: a block of 74
// puts the text at 79.
int eventTextLeft(const TimeBlockLabel* time) { return timeBlockWidth(time) + (kEventTextLeft - kTimeBlockWidth); }

// A row's summary opens beside the list's whole width, never over its columns (the times).
QRect summaryAnchor(const QWidget* cell)
{
    // The rectangle is in the cell's own coordinates: for a cell 10 pixels inside its list, the
    // left edge is -10 and the width is the list's. Without a parent the cell itself is the
    // anchor.
    const QWidget* list = cell->parentWidget() ? cell->parentWidget() : cell;
    return QRect(QPoint(cell->mapFrom(list, QPoint(0, 0)).x(), 0), QSize(list->width(), cell->height()));
}

// Text without a colour of its own: the palette's, so it reads on light and dark themes alike.
QColor defaultTextColor() { return QApplication::palette().color(QPalette::Text); }

// The row's surface: the highlight when selected, the item's colour in the background style
// (white without one, as the list paints it), else the list's base.
QColor rowSurface(bool selected, qint64 style, const QColor& itemColor)
{
    const QPalette& p = QApplication::palette();
    if (selected)
        return p.color(QPalette::Highlight);
    // The list paints no background of its own: rows lie on the window's colour, which also shows
    // through a past row's faded fill.
    const QColor under = p.color(QPalette::Window);
    // The item's colour may be translucent, so it is blended over the window's colour; contrast is
    // then judged against what is seen, not against the raw colour.
    if (style == todaycells::ColorStyleBackground)
        return KRContrast::over(itemColor.isValid() ? itemColor : QColor(Qt::white), under);
    return under;
}

// A text colour that reads on the surface: the highlight's own text colour on a selected row,
// else the wanted colour, each moved only as far as it must (a dark theme, a dark calendar colour).
QColor readableText(const QColor& wanted, const QColor& surface, bool selected)
{
    // Even the palette's own pair may fall short (white on a light theme's mid blue).
    if (selected)
        return KRContrast::readableOn(QApplication::palette().color(QPalette::HighlightedText), surface);
    // An invalid wanted colour falls back to the palette's text colour, so callers may pass a
    // row's colour without checking it.
    return KRContrast::readableOn(wanted.isValid() ? wanted : defaultTextColor(), surface);
}

QLabel* makeLabel(QWidget* parent, const QString& name, double pointSize, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    QFont f = label->font();
    f.setPointSizeF(pointSize);
    label->setFont(f);
    label->setWordWrap(wrap);
    // Titles and places are user text: as plain text, something like "<b>" is shown literally
    // instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    // Clicks pass through the label to the widget beneath, so the text does not block selecting
    // the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void setTextColor(QLabel* label, const QColor& color)
{
    // QLabel draws its text in the WindowText role, so only that role changes and the rest of the
    // palette is kept.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

int fittingHeight(const QLabel* label, int width)
{
    // An empty label takes no height, where Qt would still report a line. A wrapping label is
    // measured for the width, raised to at least 1 because a crowded row can leave zero or less.
    if (label->text().isEmpty())
        return 0;
    return label->wordWrap() ? label->heightForWidth(std::max(1, width)) : label->sizeHint().height();
}

// The space the status icons need, at most 60 wide to wrap in. Without icons it is zero in both
// directions, so the text gets that width back.
QSize iconSize(const EventIconView* view)
{
    const QSize s = view->sizeThatFits(QSize(kIconMeasureWidth, int(FLT_MAX)));
    return view->iconCount() ? s : QSize(0, 0);
}

// The all-day mark: a small calendar sheet drawn in the given colour, at the given opacity. Rows
// share one drawing per colour and opacity: a pixmap painted in place keeps its paint engine (some
// kilobytes) as long as it lives, and every row of a full day holds one.
QPixmap allDayImage(const QColor& color, double alpha)
{
    // Entries stay for the life of the program, one per colour and opacity in use. There is no
    // lock, so a call from another thread would race on the hash.
    static QHash<std::pair<QRgb, int>, QImage> drawn; // the main thread's
    // Opacity is keyed in thousandths, which gives a whole number to compare: 0.5 becomes 500, and
    // opacities that round to the same thousandth share a drawing.
    const std::pair<QRgb, int> key(color.rgba(), int(std::lround(alpha * 1000)));
    auto it = drawn.constFind(key);
    if (it == drawn.cend()) {
        QImage sheet(16, 16, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(Qt::transparent);
        QPainter p(&sheet);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 1.5));
        p.drawRoundedRect(QRectF(2, 3, 12, 11), 2, 2);
        p.fillRect(QRectF(2, 3, 12, 3), color);
        p.end();
        // Fading is done on the finished sheet in a second pass. Drawing with a translucent colour
        // instead would darken the places where the outline and the filled header overlap.
        if (alpha < 1.0) {
            QImage faded(sheet.size(), QImage::Format_ARGB32_Premultiplied);
            faded.fill(Qt::transparent);
            QPainter f(&faded);
            f.setOpacity(alpha);
            f.drawImage(0, 0, sheet);
            f.end();
            sheet = faded;
        }
        // A copy without the paint engine the drawing made.
        it = drawn.insert(key, sheet.copy());
    }
    return QPixmap::fromImage(*it);
}

} // namespace

// ---- the time block ----

void TimeBlockLabel::setPieces(const std::vector<EventTimePiece>& pieces, const QList<QColor>& colors)
{
    // Starts with one empty line, since a piece continues the line before it and only a newline
    // opens another. The pieces "10:00\n" and "11:00" give two lines: the first splits into
    // "10:00" and an empty part, which opens line two without adding a run, and the second piece
    // lands there.
    m_lines = {QList<Run>()};
    QString plain;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const QStringList parts = pieces[i].text.split(QLatin1Char('\n'));
        for (qsizetype j = 0; j < parts.size(); ++j) {
            if (j > 0)
                m_lines.append(QList<Run>());
            // Colours pair with pieces by index, and every part of a split piece keeps its piece's
            // colour. A missing entry gives an invalid colour instead of reading past the end.
            if (!parts[j].isEmpty())
                m_lines.last().append(Run{parts[j], pieces[i].bold, colors.value(qsizetype(i))});
        }
        plain += pieces[i].text;
    }
    // Without text even the first empty line goes, so the block's height hint has no line in it.
    if (plain.isEmpty())
        m_lines.clear();
    setText(plain); // for assistive tools; also asks the layout to measure again
    update();
}

QFont TimeBlockLabel::runFont(bool bold) const
{
    QFont f = font();
    if (bold)
        f.setBold(true);
    return f;
}

// The taller of the two weights, used for every line, so lines keep an even step whichever weight
// they hold.
int TimeBlockLabel::lineHeight() const
{
    return std::max(QFontMetrics(runFont(false)).height(), QFontMetrics(runFont(true)).height());
}

// Adds up the runs' widths. With allBold each run is measured in bold whatever its own weight,
// which gives the width of the block's column rather than of the drawn line.
int TimeBlockLabel::lineWidth(const QList<Run>& line, bool allBold) const
{
    const QFontMetrics plainMetrics(runFont(false)), boldMetrics(runFont(true));
    int w = 0;
    for (const Run& run : line)
        w += (allBold || run.bold ? boldMetrics : plainMetrics).horizontalAdvance(run.text);
    return w;
}

// Feeds timeBlockWidth, so a long line such as a date widens the column. Zero without lines, where
// the column's other minimums decide.
int TimeBlockLabel::widestLineInBold() const
{
    int w = 0;
    for (const auto& line : m_lines)
        w = std::max(w, lineWidth(line, true));
    return w;
}

// Uses the weights really drawn and counts lines, not wrapping: three lines of 14 pixels need 42
// plus the margins.
QSize TimeBlockLabel::sizeHint() const
{
    int w = 0;
    for (const auto& line : m_lines)
        w = std::max(w, lineWidth(line, false));
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), int(m_lines.size()) * lineHeight() + m.top() + m.bottom());
}

QSize TimeBlockLabel::minimumSizeHint() const { return sizeHint(); }

// The width is ignored because lines break only at the newlines in the text; a narrower block
// never becomes taller.
int TimeBlockLabel::heightForWidth(int) const { return sizeHint().height(); }

void TimeBlockLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = contentsRect();
    const int step = lineHeight();
    // One ascent for both weights puts bold and plain runs of a line on a common baseline.
    const int ascent = std::max(QFontMetrics(runFont(false)).ascent(), QFontMetrics(runFont(true)).ascent());
    int y = r.top();
    for (const auto& line : m_lines) {
        // QRect::right() is the last pixel inside, hence the 1. In a block 54 wide starting at 0,
        // a line of 40 begins at 53 + 1 - 40 = 14 and ends flush with the edge.
        int x = r.right() + 1 - lineWidth(line, false); // right-aligned, as the block's column
        for (const Run& run : line) {
            const QFont f = runFont(run.bold);
            p.setFont(f);
            p.setPen(run.color);
            p.drawText(QPoint(x, y + ascent), run.text);
            x += QFontMetrics(f).horizontalAdvance(run.text);
        }
        y += step;
    }
}

// In the background style the grey goes against the item's colour: dark (0.3) on a light one, pale
// (0.7) on a dark one. Other styles share one middle grey. Callers still pass the result through
// readableText.
QColor todaycells::labelColorForStyle(qint64 style, const QColor& itemColor)
{
    if (style == ColorStyleBackground)
        return QColor::fromRgbF(isLight(itemColor) ? 0.3f : 0.7f, isLight(itemColor) ? 0.3f : 0.7f, isLight(itemColor) ? 0.3f : 0.7f, 1.0f);
    return QColor::fromRgbF(0.42f, 0.42f, 0.42f, 1.0f);
}

// ---- the completion box ----

KRDCompletionBox::KRDCompletionBox(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("completionButton"));
    setCheckable(true);
    // A click on the box leaves the keyboard focus where it was, so the list keeps handling keys.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Completed"));
    setFixedSize(sizeHint());
}

void KRDCompletionBox::setShape(Shape shape)
{
    if (shape != m_shape) {
        m_shape = shape;
        update();
    }
}

void KRDCompletionBox::setOverdue(bool overdue)
{
    if (overdue != m_overdue) {
        m_overdue = overdue;
        update();
    }
}

// The fill of an unchecked box. Being overdue shows only then, since paintEvent uses the highlight
// colour for a checked one.
QColor KRDCompletionBox::offFillColor() const
{
    return m_overdue ? QColor::fromRgbF(1.0f, 0.0f, 0.0f, float(todaycells::kOverdueFillAlpha)) : QColor(Qt::transparent);
}

QColor KRDCompletionBox::outlineColor() const { return m_overdue ? offFillColor() : QColor(Qt::lightGray); }

// For showing a row's state: the blocker holds back the button's own signals until it goes out of
// scope, and userToggled comes only from nextCheckState. Loading a row therefore cannot write back
// to its task.
void KRDCompletionBox::setOnSilently(bool on)
{
    const QSignalBlocker block(this);
    setChecked(on);
}

// Qt calls this when the button is clicked, not from setChecked, which makes it the place to tell
// a user's toggle from a program's. The base class flips the state first, so isChecked() is
// already the new value when the signal goes out.
void KRDCompletionBox::nextCheckState()
{
    QAbstractButton::nextCheckState();
    emit userToggled(isChecked());
}

void KRDCompletionBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for half the outline's width and its smoothing, which the widget's
    // edge would otherwise cut off.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath path;
    if (m_shape == Shape::Circle)
        path.addEllipse(r);
    else
        path.addRoundedRect(r, 3, 3);
    p.fillPath(path, isChecked() ? palette().highlight().color() : offFillColor());
    p.setPen(QPen(isChecked() ? palette().highlight().color() : outlineColor(), 1.2));
    p.drawPath(path);
    if (isChecked()) {
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The tick's points scale with the box. At 20 by 20 the inset square is 17 wide from 1.5,
        // so the stroke runs from about (5.8, 10) down to (9, 13.7) and up to (14.8, 6.3).
        p.drawPolyline(QPolygonF({QPointF(r.left() + r.width() * 0.25, r.center().y()), QPointF(r.center().x() - 1, r.bottom() - r.height() * 0.28),
                                  QPointF(r.right() - r.width() * 0.22, r.top() + r.height() * 0.28)}));
    }
}

// ---- the task cell ----

TaskTableCell::TaskTableCell(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TaskRowCell"));
    m_priority = new QWidget(this);
    m_priority->setObjectName(QStringLiteral("priorityColorView"));
    m_priority->setAutoFillBackground(true);
    m_box = new KRDCompletionBox(this);
    m_icon = makeLabel(this, QStringLiteral("iconLabel"), 13, false);
    m_title = makeLabel(this, QStringLiteral("titleLabel"), 13, true);
    m_date = makeLabel(this, QStringLiteral("dateLabel"), TaskRow::kDateLineFontSize, false);
    m_date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_project = makeLabel(this, QStringLiteral("projectLabel"), 11, true);
    m_projectImage = makeLabel(this, QStringLiteral("projectImageView"), 11, false);
    m_context = makeLabel(this, QStringLiteral("contextLabel"), 11, true);
    m_contextImage = makeLabel(this, QStringLiteral("contextImageView"), 11, false);
    m_iconView = new EventIconView(this);
    m_iconView->setObjectName(QStringLiteral("iconView"));
    // The handler looks up m_row at the time of the click, so a cell reused for another row
    // completes the row it shows now. With no row the click changes only the box.
    connect(m_box, &KRDCompletionBox::userToggled, this, [this](bool on) {
        if (m_row)
            m_row->setIsCompleted(on);
    });
}

void TaskTableCell::setColorStyle(qint64 style)
{
    m_colorStyle = style;
    applyColors();
}

// Shows a row, replacing the one before. Content comes first, then colours, then placing, because
// placing measures the finished labels and icons.
void TaskTableCell::setObjectValue(const TaskRowPtr& row)
{
    // A null row is stored and nothing else happens: the old texts stay on screen, but clicks and
    // summaries no longer reach a row.
    m_row = row;
    if (!row)
        return;
    // 1. The priority bar (none for priority 0).
    QPalette pal = m_priority->palette();
    pal.setColor(QPalette::Window, row->priorityColor().isValid() ? row->priorityColor() : QColor(Qt::transparent));
    m_priority->setPalette(pal);
    m_priority->setVisible(row->priorityColor().isValid());
    // 2. Project and context, or a checklist item's square box.
    const bool checklist = row->isChecklistChild;
    // The row's hidden parts are skipped by layoutParts, so the next label or the date moves left
    // into their place.
    m_project->setVisible(!checklist && row->hasProject());
    m_projectImage->setVisible(!checklist && row->hasProject());
    m_context->setVisible(!checklist && row->hasContext());
    m_contextImage->setVisible(!checklist && row->hasContext());
    m_box->setShape(checklist ? KRDCompletionBox::Shape::Square : KRDCompletionBox::Shape::Circle);
    // 3. and 4. The box, silently; red while an open task is overdue.
    m_box->setOnSilently(row->isCompleted());
    m_box->setOverdue(row->isOverdue);
    // 5. The icon closes its gap when empty.
    m_icon->setText(row->icon);
    m_icon->setVisible(!row->icon.isEmpty());
    m_iconSpacing = row->icon.isEmpty() ? 0 : int(kIconGap);
    m_title->setText(row->title);
    m_date->setText(row->startDueDateString);
    if (row->startDueDateFont != QFont())
        m_date->setFont(row->startDueDateFont);
    m_project->setText(row->projectTitle);
    m_context->setText(row->contextTitle);
    m_contextImage->setText(QStringLiteral("@"));
    // 7. Status icons; an action of 0 leaves the last one, as the previous row set it.
    m_iconView->setHasAlarm(row->hasAlarm);
    m_iconView->setHasNote(row->hasNote);
    m_iconView->setHasRecurrence(row->hasRecurrence);
    m_iconView->setIsFlagged(row->flagged);
    m_iconView->setHasLocation(row->hasLocation);
    if (row->action != KRTaskAction::None)
        m_iconView->setTaskAction(int(row->action));
    m_iconView->layout();
    m_title->setAccessibleName(row->title);
    m_box->setAccessibleDescription(row->title);
    applyColors();
    layoutParts();
}

// Recomputes every colour from the row, the style and the selection, so it can run after a change
// to any of them. It does nothing until a row is set.
void TaskTableCell::applyColors()
{
    if (!m_row)
        return;
    // 6. The title colour.
    m_titleColor = m_colorStyle == todaycells::ColorStyleBackground ? contrasting(m_row->titleColor())
                   : m_colorStyle == todaycells::ColorStyleText    ? m_row->titleColor()
                                                                   : defaultTextColor();
    if (!m_titleColor.isValid())
        m_titleColor = defaultTextColor();
    // The reference for all text below: selecting a row changes this surface, so a colour that
    // read well before may have to move.
    const QColor surface = surfaceColor();
    m_titleColor = readableText(m_titleColor, surface, m_selected);
    setTextColor(m_title, m_titleColor);
    setTextColor(m_icon, m_titleColor);
    const QColor labels = readableText(labelColorConsideringColorStyle(), surface, m_selected);
    // The two image labels get this colour only for the moment; the loop below replaces it with
    // their own, which also carries an opacity.
    for (QLabel* l : {m_project, m_context, m_projectImage, m_contextImage})
        setTextColor(l, labels);
    setTextColor(m_date, readableText(startDueDateColor(), surface, m_selected));
    const double imageAlpha = tintsImagesWhite() ? 1.0 : todaycells::kImageAlpha;
    for (QLabel* l : {m_projectImage, m_contextImage}) {
        QColor c = tintsImagesWhite() ? QColor(Qt::white) : labels;
        c.setAlphaF(float(imageAlpha));
        setTextColor(l, c);
    }
    // The project's image in the same colour, a line high; none without an image.
    QImage image = m_row ? KRGroup::imageNamed(m_row->projectImageRepresentation) : QImage();
    if (image.isNull()) {
        m_projectImage->clear();
    } else {
        QColor c = tintsImagesWhite() ? QColor(Qt::white) : labels;
        c.setAlphaF(float(imageAlpha));
        image = HalvardExtensions::imageTintedWithColor(image, c);
        // Scaling is done in device pixels and the ratio is recorded on the image afterwards. With
        // a line height of 15 and a ratio of 2, the picture is scaled to fit 30 by 30 and shows at
        // 15, sharp.
        const qreal dpr = m_projectImage->devicePixelRatioF();
        const int side = m_projectImage->fontMetrics().height();
        image = image.scaled(QSize(side, side) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(dpr);
        m_projectImage->setPixmap(QPixmap::fromImage(image));
    }
}

// Returning early for an unchanged state spares the list a full recolouring, image tinting
// included.
void TaskTableCell::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    applyColors();
}

QColor TaskTableCell::surfaceColor() const { return rowSurface(m_selected, m_colorStyle, m_row ? m_row->titleColor() : QColor()); }

QColor TaskTableCell::labelColorConsideringColorStyle() const
{
    return todaycells::labelColorForStyle(m_colorStyle, m_row ? m_row->titleColor() : QColor());
}

// True on a dark item colour in the background style, where grey images would sink into the fill.
// applyColors then draws them at full opacity too.
bool TaskTableCell::tintsImagesWhite() const
{
    return m_colorStyle == todaycells::ColorStyleBackground && m_row && !isLight(m_row->titleColor());
}

// The first that applies wins: the light text for a dark coloured row, the row's own date colour,
// else the ordinary label colour.
QColor TaskTableCell::startDueDateColor() const
{
    if (tintsImagesWhite())
        return KRCalTask::lightColorLabelText();
    return m_row && m_row->startDueDateColor.isValid() ? m_row->startDueDateColor : labelColorConsideringColorStyle();
}

// Needs both a delegate and a row; otherwise the request is dropped quietly.
void TaskTableCell::showQuickLookSummaryPoppver()
{
    if (m_summaryDelegate && m_row)
        m_summaryDelegate->showSummaryViewForCorvaneID(m_row->corvaneID, summaryAnchor(this), this, KRDBaseCalendarViewController::kMaxXEdge);
}

void TaskTableCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

// Places everything by hand from the current width. The first line holds icon, title and status
// icons; the second holds project, context and date, starting below the title however many lines
// it wraps to.
void TaskTableCell::layoutParts()
{
    const int w = width();
    const QSize icons = iconSize(m_iconView);
    m_priority->setGeometry(0, 0, 3, height());
    m_box->move(5, 11);
    const int left = kTaskTextLeftNarrow + (w >= 0 ? 0 : 0);
    // What is left between the text's start and the status icons: a cell 300 wide with 40 of icons
    // gives 300 - 24 - 5 - 40 - 4 = 227. The minimum of 1 keeps a very narrow cell from producing
    // a negative width.
    const int textWidth = std::max(1, w - left - kGapBeforeIcons - icons.width() - 4);
    int x = left;
    if (m_icon->isVisible()) {
        m_icon->adjustSize();
        m_icon->move(x, 5);
        x += m_icon->width() + m_iconSpacing;
    }
    // The item's icon shares the title's line, so its width and gap come off the title alone.
    const int titleWidth = std::max(1, textWidth - (x - left));
    const int titleHeight = std::max(fittingHeight(m_title, titleWidth), 1);
    m_title->setGeometry(x, 5, titleWidth, titleHeight);
    m_iconView->setGeometry(w - icons.width() - 4, 5, icons.width(), icons.height());
    int y = 5 + titleHeight + kSecondLineGap;
    int lx = left;
    // lx moves on past each visible image and label, 2 pixels between the pair and 8 after it. A
    // context without a project thus starts at the left edge.
    for (auto [image, label] : {std::pair{m_projectImage, m_project}, std::pair{m_contextImage, m_context}}) {
        if (!label->isVisible())
            continue;
        image->adjustSize();
        image->move(lx, y);
        lx += image->width() + 2;
        // On the second line a label takes its natural one-line width; heightForTask switches
        // wrapping on again for the project before it measures.
        label->setWordWrap(false);
        label->adjustSize();
        label->move(lx, y);
        lx += label->width() + 8;
    }
    // The date gets the rest of the line and is right-aligned within it. Long names can use the
    // line up, and the width is then 0 instead of negative.
    m_date->setGeometry(lx, y, std::max(0, w - lx - 4), m_date->sizeHint().height());
}

// Returns the height a row needs at a width. The cell is a working copy: it is resized and left
// holding this row, so a cell on display should not be passed in.
int TaskTableCell::heightForTask(const TaskRowPtr& row, TaskTableCell& cell, int maxWidth, bool narrowCell)
{
    cell.setGeometry(0, 0, maxWidth, todaycells::kMinimumRowHeight);
    cell.setObjectValue(row);
    const QSize icons = iconSize(cell.m_iconView);
    const int textWidth = maxWidth - (narrowCell ? kTaskTextLeftNarrow : kTaskTextLeft) - kGapBeforeIcons - icons.width();
    const int title = fittingHeight(cell.m_title, textWidth);
    // Counted for checklist items too, whose project and context are hidden.
    cell.m_project->setWordWrap(true);
    // The project is measured wrapped, but at least one line is counted. That minimum matters for
    // a row with only a context, whose empty project label would measure 0.
    const int second = (row->hasProject() || row->hasContext()) ? kSecondLineGap + std::max(fittingHeight(cell.m_project, textWidth), cell.m_project->fontMetrics().height()) : 0;
    // Text and status icons stand side by side, so the taller one counts, not their sum. A title
    // of 32 with a second part of 5 + 14 beats icons of 16 and gives 51 plus the padding.
    return std::max(std::max(title + second, icons.height()) + todaycells::kRowPadding, todaycells::kMinimumRowHeight);
}

// ---- the event cell ----

EventTitleTableCell::EventTitleTableCell(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EventRowCell"));
    m_icon = makeLabel(this, QStringLiteral("iconLabel"), 13, false);
    m_title = makeLabel(this, QStringLiteral("titleLabel"), 13, true);
    m_location = makeLabel(this, QStringLiteral("locationLabel"), 11, true);
    // Its lines break where the text says, never inside a time.
    m_time = new TimeBlockLabel(this);
    m_time->setObjectName(QStringLiteral("timeLabel"));
    // The column's width is measured from this label's font, so changing the size here also moves
    // where titles begin.
    QFont timeFont = m_time->font();
    timeFont.setPointSizeF(10);
    m_time->setFont(timeFont);
    m_time->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_allDay = makeLabel(this, QStringLiteral("allDayImageView"), 11, false);
    m_iconView = new EventIconView(this);
    m_iconView->setObjectName(QStringLiteral("iconView"));
}

void EventTitleTableCell::setColorStyle(qint64 style)
{
    m_colorStyle = style;
    applyColors();
}

void EventTitleTableCell::setPastApppointmentStyle(qint64 style)
{
    m_pastStyle = style;
    applyColors();
}

// Same order as for tasks, and here it is stricter: applyColors also fills the time block, whose
// lines decide where layoutParts starts the text.
void EventTitleTableCell::setObjectValue(const EventRowPtr& row)
{
    m_row = row;
    if (!row)
        return;
    m_title->setText(row->title);
    m_title->setAccessibleName(row->title);
    m_location->setText(row->location);
    m_location->setVisible(!row->location.isEmpty());
    m_allDay->setVisible(row->isAllDay);
    // The time block and the all-day mark share the left column, so exactly one of them is shown.
    m_time->setVisible(!row->isAllDay);
    m_icon->setText(row->icon);
    m_icon->setVisible(!row->icon.isEmpty());
    // Without a place the title is alone in the row, and layoutParts centres it vertically.
    m_titleCentered = row->location.isEmpty();
    m_iconView->setHasAlarm(row->hasAlarm);
    m_iconView->setHasNote(row->hasNote);
    m_iconView->setHasRecurrence(row->hasRecurrence);
    m_iconView->setHasBrokenRecurrence(row->hasBrokenRecurrence);
    m_iconView->setIsMeeting(row->isMeeting);
    m_iconView->layout();
    applyColors();
    layoutParts();
}

// Turns a row colour into a text colour for the current style. In the background style a faded
// past row keeps the colour it was given, and other rows take one that contrasts with it.
QColor EventTitleTableCell::styled(const QColor& rowColor) const
{
    if (m_colorStyle == todaycells::ColorStyleBackground) {
        const bool faded = m_row && m_row->isInThePast() && m_pastStyle == EventRow::PastStyleFaded;
        return faded ? rowColor : contrasting(rowColor);
    }
    if (m_colorStyle == todaycells::ColorStyleText && rowColor.isValid())
        return rowColor;
    return defaultTextColor();
}

QColor EventTitleTableCell::titleColorConsideringColorStyle() const
{
    if (!m_row)
        return defaultTextColor();
    // The past style belongs to the cell, while the row object is shared. Setting it on a copy
    // gives the colour for this cell without changing what other holders of the row see.
    EventRow row = *m_row;
    row.pastAppointmentStyle = m_pastStyle;
    return styled(row.titleColor());
}

QColor EventTitleTableCell::labelColorConsideringColorStyle() const
{
    if (!m_row)
        return defaultTextColor();
    EventRow row = *m_row;
    row.pastAppointmentStyle = m_pastStyle;
    return styled(row.locationColor());
}

void EventTitleTableCell::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    applyColors();
}

QColor EventTitleTableCell::surfaceColor() const { return rowSurface(m_selected, m_colorStyle, m_row ? m_row->titleColor() : QColor()); }

bool EventTitleTableCell::isTitleItalics() const
{
    return m_row && m_pastStyle == EventRow::PastStyleItalic && m_row->isInThePast();
}

// The all-day mark and status icons fade only for past rows in the faded style; the other past
// styles leave them at full strength.
double EventTitleTableCell::imageAlpha() const
{
    return m_row && m_row->isInThePast() && m_pastStyle == EventRow::PastStyleFaded ? EventRow::kFadedAlpha : 1.0;
}

// Besides colours this sets the title's slant and rebuilds the time block, both of which can
// change measured widths. setObjectValue therefore runs it before layoutParts.
void EventTitleTableCell::applyColors()
{
    if (!m_row)
        return;
    const QColor surface = surfaceColor();
    const QColor title = readableText(titleColorConsideringColorStyle(), surface, m_selected);
    setTextColor(m_title, title);
    setTextColor(m_icon, title);
    setTextColor(m_location, readableText(labelColorConsideringColorStyle(), surface, m_selected));
    QFont f = m_title->font();
    f.setItalic(isTitleItalics());
    m_title->setFont(f);
    // The time block in the style's colour.
    EventRow row = *m_row;
    row.pastAppointmentStyle = m_pastStyle;
    const QColor timeColor = m_colorStyle == todaycells::ColorStyleBackground ? title
                             : m_colorStyle == todaycells::ColorStyleText    ? row.timeColor()
                                                                             : defaultTextColor();
    const std::vector<EventTimePiece> pieces = row.attributedTimeStringUsingTimeColor(timeColor);
    // Rebuilt with one entry per piece, in the pieces' order, because setPieces matches the two
    // lists by index. A piece without a colour of its own takes the style's time colour.
    m_timeColors.clear();
    for (const EventTimePiece& piece : pieces)
        m_timeColors << readableText(piece.color.isValid() ? piece.color : timeColor, surface, m_selected);
    m_time->setPieces(pieces, m_timeColors);
    // White is used only on a dark fill in the background style; otherwise the mark follows the
    // label colour.
    const bool white = m_colorStyle == todaycells::ColorStyleBackground && !isLight(row.titleColor());
    m_allDay->setPixmap(allDayImage(white ? QColor(Qt::white) : labelColorConsideringColorStyle(), imageAlpha()));
    auto* opacity = m_iconView->graphicsEffect();
    Q_UNUSED(opacity)
    m_iconView->setWindowOpacity(imageAlpha());
}

void EventTitleTableCell::showQuickLookSummaryPoppver()
{
    if (m_summaryDelegate && m_row)
        m_summaryDelegate->showSummaryViewForCorvaneID(m_row->corvaneID, summaryAnchor(this), this, Qt::LeftEdge);
}

void EventTitleTableCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

// Must run after the time block has its pieces, since the block's width sets the left edge of
// everything to its right.
void EventTitleTableCell::layoutParts()
{
    const int w = width(), h = height();
    const QSize icons = iconSize(m_iconView);
    const int textLeft = eventTextLeft(m_time);
    m_allDay->setGeometry(4, (h - 16) / 2, 16, 16);
    // Leaves 5 pixels above and below the times; in a row lower than 10 the block collapses to 0
    // instead of a negative height.
    m_time->setGeometry(0, 5, timeBlockWidth(m_time), std::max(0, h - 10));
    int x = textLeft;
    if (m_icon->isVisible()) {
        m_icon->adjustSize();
        m_icon->move(x, 5);
        x += m_icon->width() + int(kIconGap);
    }
    // The last term is the room the item's icon took, 0 without one. At a width of 300, text from
    // 59 and icons of 20 leave 300 - 59 - 5 - 20 = 216.
    const int textWidth = std::max(1, w - textLeft - kGapBeforeIcons - icons.width() - (x - textLeft));
    const int titleHeight = std::max(1, fittingHeight(m_title, textWidth));
    // A lone title sits in the middle of the row; with a place it moves to the top.
    const int titleY = m_titleCentered ? (h - titleHeight) / 2 : 5;
    // The title's top was chosen above: in a row 44 high, a lone title of 16 starts at (44 - 16) /
    // 2 = 14, where one with a place starts at 5.
    m_title->setGeometry(x, titleY, textWidth, titleHeight);
    // The place starts at the text's left edge, under the item's icon, yet wraps at the title's
    // width; heightForEvent measures it at that same reduced width.
    m_location->setGeometry(textLeft, titleY + titleHeight + kSecondLineGap, textWidth, fittingHeight(m_location, textWidth));
    m_iconView->setGeometry(w - icons.width() - 4, 5, icons.width(), icons.height());
}

// The counterpart of heightForTask, with the same effect on the cell passed in. Its widths follow
// layoutParts, so a change to the gaps there has to be made here as well.
int EventTitleTableCell::heightForEvent(const EventRowPtr& row, EventTitleTableCell& cell, int maxWidth)
{
    cell.setGeometry(0, 0, maxWidth, todaycells::kMinimumRowHeight);
    cell.setObjectValue(row);
    const QSize icons = iconSize(cell.m_iconView);
    // The row is already loaded at this point, which matters because the text's left edge depends
    // on the times the row shows.
    int textWidth = maxWidth - eventTextLeft(cell.m_time) - kGapBeforeIcons - icons.width();
    // The title's room as laid out: after the item's icon, when it has one.
    if (!row->icon.isEmpty()) {
        cell.m_icon->adjustSize();
        textWidth -= cell.m_icon->width() + int(kIconGap);
    }
    textWidth = std::max(1, textWidth);
    int text = fittingHeight(cell.m_title, textWidth);
    if (!row->location.isEmpty())
        text += kSecondLineGap + fittingHeight(cell.m_location, textWidth);
    // Text, status icons and times are columns, so the tallest decides. A title of 16 and a place
    // of 14 make 16 + 5 + 14 = 35, which outweighs two time lines of 13.
    int h = std::max(text, icons.height());
    // An all-day row hides its time block, so its height must not count.
    if (!row->isAllDay)
        h = std::max(h, cell.m_time->sizeHint().height());
    return std::max(h + todaycells::kRowPadding, todaycells::kMinimumRowHeight);
}

// ---- the section header ----

KRDFocusDayItemGroupRow::KRDFocusDayItemGroupRow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("KRDFocusDayItemGroupRow"));
    setFixedHeight(rowHeight());
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("groupLabel"));
    QFont f = m_label->font();
    f.setPointSize(12);
    f.setWeight(QFont::Medium);
    m_label->setFont(f);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_image = new QLabel(this);
    m_image->setAlignment(Qt::AlignCenter);
    m_image->setScaledContents(false);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("collapseButton"));
    m_button->setFlat(true);
    m_button->setFixedSize(80, 18);
    m_showText = tr("Show");
    m_hideText = tr("Hide");
    connect(m_button, &QPushButton::clicked, this, &KRDFocusDayItemGroupRow::collapseButtonClicked);
    // A new header starts without a button; the owner has to switch collapsing on.
    setCanBeCollapsed(false);
    setSelected(false);
}

void KRDFocusDayItemGroupRow::setText(const QString& text)
{
    m_label->setText(text);
    setAccessibleName(text);
    m_button->setAccessibleName(text);
}

QString KRDFocusDayItemGroupRow::text() const { return m_label->text(); }

// A null pixmap hides the label, so passing one is the way to remove the picture.
void KRDFocusDayItemGroupRow::setImage(const QPixmap& image)
{
    m_image->setPixmap(image);
    m_image->setVisible(!image.isNull());
}

void KRDFocusDayItemGroupRow::setCanBeCollapsed(bool on)
{
    m_canBeCollapsed = on;
    m_button->setVisible(on);
}

// A new text shows at once only when the title is always shown. Otherwise it is kept and appears
// the next time updateButtonTitle runs, for example when the pointer enters.
void KRDFocusDayItemGroupRow::setCollapseShowText(const QString& text)
{
    m_showText = text;
    if (m_showAlways)
        updateButtonTitle();
}

void KRDFocusDayItemGroupRow::setCollapseHideText(const QString& text)
{
    m_hideText = text;
    if (m_showAlways)
        updateButtonTitle();
}

// The title names what a click will do, not the present state: a collapsed section offers the
// "show" text.
void KRDFocusDayItemGroupRow::updateButtonTitle()
{
    m_button->setText(m_collapsed ? m_showText : m_hideText);
    QFont f = m_button->font();
    f.setBold(true);
    m_button->setFont(f);
}

// The state flips before the action runs, so the action reads the new state from the header it is
// handed. The title follows afterwards.
void KRDFocusDayItemGroupRow::collapseButtonClicked()
{
    m_collapsed = !m_collapsed;
    if (m_action)
        m_action(*this);
    // An empty title means the button is currently kept blank, and a click should not make the
    // text appear.
    if (!m_button->text().isEmpty())
        updateButtonTitle();
}

void KRDFocusDayItemGroupRow::setSelected(bool selected)
{
    // Unselected text takes the week theme's header colour, read again on each call, with dark
    // grey when the theme gives no valid one.
    const QColor header = VQCalendarWeekViewTheme::defaultTheme()->values().headerBackgroundColor.toQColor();
    setTextColor(m_label, selected ? QColor(Qt::white) : (header.isValid() ? header : QColor(Qt::darkGray)));
}

void KRDFocusDayItemGroupRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    m_label->setGeometry(9, 0, std::max(0, w - 18), h);
    // The picture gets a square at the right end, as wide as the header is high and one pixel
    // short at the bottom. The button lies in the same corner, 5 pixels from the edge.
    m_image->setGeometry(w - h, 0, h, h - 1);
    m_button->move(w - m_button->width() - 5, (h - m_button->height()) / 2);
}

// Hovering reveals the button's title, but only on headers that can be collapsed.
void KRDFocusDayItemGroupRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (m_canBeCollapsed)
        updateButtonTitle();
}

void KRDFocusDayItemGroupRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Only an expanded section loses its title when the pointer leaves. A collapsed one keeps it,
    // so the hidden rows still have a visible way back.
    if (!m_collapsed && !m_showAlways)
        m_button->setText(QString());
}
