/*
 * Measures and paints text with one shared layout step. Plain text goes through layoutLines, which
 * splits, wraps and shortens it for a given box; sizeThatFits, textRect and drawRect rest on that
 * result, so the measured block and the painted lines agree. A rich text document, once set, takes
 * the place of the plain text in measuring and painting. Setters store a value and request a
 * repaint; no layout is cached, so their order does not matter.
 */
#include "views/week/widgets/Label.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <climits>
#include <cmath>

VQLabel::VQLabel(QWidget* parent) : VQLayerBackedView(parent)
{
    m_font = font();
    m_font.setPixelSize(12);
}

VQLabel::~VQLabel()
{
    // The document is created without a parent, so the label owns it and has to free it; deleting
    // null does nothing.
    delete m_document;
}

// Leaves m_document alone: while rich text is set, that is still what gets drawn, and the new
// plain text shows once setAttributedText clears it.
void VQLabel::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    update();
}

void VQLabel::setAttributedText(const QString& html)
{
    delete m_document;
    // Nulled because empty HTML builds no new document; a null m_document is what sends measuring
    // and drawing back to m_text.
    m_document = nullptr;
    if (!html.isEmpty()) {
        m_document = new QTextDocument;
        // QTextDocument has a margin of its own by default, which would inset rich text against
        // plain text and enlarge its measured size.
        m_document->setDocumentMargin(0);
        m_document->setHtml(html);
    }
    update();
}

void VQLabel::setVerticalAlignment(unsigned alignment) { m_verticalAlignment = alignment; update(); }
void VQLabel::setLabelFont(const QFont& font) { m_font = font; update(); }

void VQLabel::setTextColor(const QColor& color)
{
    if (color.isValid())
        m_color = color;
    update();
}

void VQLabel::setTextAlignment(unsigned alignment) { m_alignment = alignment; update(); }
void VQLabel::setLineBreakMode(unsigned mode) { m_lineBreakMode = mode; update(); }

QStringList VQLabel::layoutLines(double width, double height) const
{
    const QFontMetricsF fm(m_font);
    const double lineHeight = fm.lineSpacing();
    // Whole lines only: a height of 50 with a line spacing of 15 gives int(3.33) = 3. One line is
    // kept even in a lower box. The no-limit height is caught first because its quotient would not
    // fit an int.
    const int maxLines = height >= vqlabel::kNoLimit ? INT_MAX : std::max(1, int(height / lineHeight));
    // The no-limit width is far beyond what Qt's text layout can hold, so it is capped.
    const double w = std::min(width, 1e7);
    QStringList lines;
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (const QString& p : paragraphs) {
        if (m_lineBreakMode == vqlabel::kWordWrap || m_lineBreakMode == vqlabel::kCharWrap) {
            // Greedy wrapping; a word wider than the line is broken at characters.
            QString line;
            const bool byChar = m_lineBreakMode == vqlabel::kCharWrap;
            const QStringList words = byChar ? QStringList() : p.split(QLatin1Char(' '));
            auto pushChars = [&](const QString& s) {
                for (QChar c : s) {
                    // The isEmpty test puts at least one character on a line, so a width below one
                    // glyph gives one character per line instead of empty lines.
                    if (!line.isEmpty() && fm.horizontalAdvance(line + c) > w) {
                        lines.append(line);
                        line.clear();
                    }
                    line += c;
                }
            };
            if (byChar) {
                pushChars(p);
            } else {
                for (const QString& word : words) {
                    const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                    if (fm.horizontalAdvance(candidate) <= w) {
                        line = candidate;
                    } else if (!line.isEmpty() && fm.horizontalAdvance(word) <= w) {
                        lines.append(line);
                        line = word;
                    } else {
                        // The word is wider than a whole line: it starts in the space left on the
                        // current line, and its remainder stays in line for the words that follow.
                        if (!line.isEmpty())
                            line += QLatin1Char(' ');
                        pushChars(word);
                    }
                    // One line beyond the limit is enough to stop; the surplus is cut off after
                    // the loop.
                    if (lines.size() > maxLines)
                        break;
                }
            }
            lines.append(line);
        } else {
            lines.append(p);
        }
        if (lines.size() >= maxLines)
            break;
    }
    if (lines.size() > maxLines)
        lines = lines.mid(0, maxLines);
    // Cut every line that does not fit; the last visible one is truncated at its end.
    const Qt::TextElideMode elide = m_lineBreakMode == vqlabel::kTruncateHead     ? Qt::ElideLeft
                                    : m_lineBreakMode == vqlabel::kTruncateMiddle ? Qt::ElideMiddle
                                    : m_lineBreakMode == vqlabel::kClip           ? Qt::ElideNone
                                                                                  : Qt::ElideRight;
    for (QString& l : lines)
        if (elide != Qt::ElideNone && fm.horizontalAdvance(l) > w)
            l = fm.elidedText(l, elide, w);
    return lines;
}

QSizeF VQLabel::sizeThatFits(QSizeF size) const
{
    if (m_document) {
        // The document's height depends on its width, so the width is set before the size is read.
        m_document->setTextWidth(std::min(size.width(), 1e7));
        return m_document->documentLayout()->documentSize();
    }
    if (m_text.isEmpty())
        return {0, 0};
    const QFontMetricsF fm(m_font);
    const QStringList lines = layoutLines(size.width(), size.height());
    double w = 0;
    for (const QString& l : lines)
        w = std::max(w, fm.horizontalAdvance(l));
    return {w, lines.size() * fm.lineSpacing()};
}

void VQLabel::sizeToFit()
{
    const QSizeF s = sizeThatFits(QSizeF(vqlabel::kNoLimit, vqlabel::kNoLimit));
    // Rounded up so that drawing finds room for the same lines: three lines of 14.5 need 43.5, and
    // 44 / 14.5 still gives 3, while 43 would give 2.
    resize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

QRectF VQLabel::textRect() const
{
    QRectF r(rect());
    if (m_verticalAlignment == vqlabel::kTop)
        return r;
    // A label 40 high with a block of 16 has 24 to spare: bottom shifts by 24, middle by 12. A
    // block taller than the label makes this negative and moves it up.
    const double spare = r.height() - sizeThatFits(r.size()).height();
    if (m_verticalAlignment == vqlabel::kBottom)
        r.translate(0, spare);
    else if (m_verticalAlignment == vqlabel::kMiddle)
        r.translate(0, spare * 0.5);
    return r;
}

Qt::Alignment VQLabel::horizontalFlags() const
{
    switch (m_alignment) {
    case vqlabel::kRight:
        return Qt::AlignRight;
    case vqlabel::kCenter:
        return Qt::AlignHCenter;
    case vqlabel::kJustified:
        return Qt::AlignJustify;
    // kLeft, kNatural and values outside the enumeration end here.
    default:
        return Qt::AlignLeft;
    }
}

void VQLabel::drawRect(QPainter& painter, const QRect&)
{
    const QRectF r = textRect();
    painter.save();
    // textRect shifts the rectangle without shrinking it, so part of it can lie outside the label;
    // the clip keeps the painting inside.
    painter.setClipRect(rect());
    if (m_document) {
        m_document->setTextWidth(r.width());
        painter.translate(r.topLeft());
        m_document->drawContents(&painter);
    } else if (!m_text.isEmpty()) {
        painter.setFont(m_font);
        painter.setPen(m_color);
        const QFontMetricsF fm(m_font);
        double y = r.top();
        for (const QString& line : layoutLines(r.width(), r.height())) {
            painter.drawText(QRectF(r.left(), y, r.width(), fm.lineSpacing()), horizontalFlags() | Qt::AlignTop, line);
            y += fm.lineSpacing();
        }
    }
    painter.restore();
}
