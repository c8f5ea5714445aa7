/*
 * Keeps the full string apart from the text QLabel holds and recomputes the shown version when the
 * string, the size or the font changes.
 */
#include "common/widgets/ElidingLabel.h"

#include <QEvent>
#include <QFontMetrics>

KRElidingLabel::KRElidingLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void KRElidingLabel::setFullText(const QString& text)
{
    m_full = text;
    setAccessibleName(text);
    elide();
}

QSize KRElidingLabel::minimumSizeHint() const
{
    // Room for the ellipsis and a character: the layout may give it no more.
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("M…")), fm.height()};
}

QSize KRElidingLabel::sizeHint() const
{
    // Measures m_full, since a width taken from the shown text would shrink along with the cut.
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_full) + 2 * margin(), fm.height()};
}

void KRElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void KRElidingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void KRElidingLabel::elide()
{
    // Cuts from m_full rather than from text(), so widening the label brings back characters an
    // earlier cut removed.
    const QString shown = QFontMetrics(font()).elidedText(m_full, Qt::ElideRight, contentsRect().width() - 2 * margin());
    setText(shown);
    setToolTip(shown == m_full ? QString() : m_full);
}
