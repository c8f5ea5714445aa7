#pragma once
// VQLabel: a non-editable text drawn straight into its bounds, at the top, in the middle or at the
// bottom. Paragraphs are lines; the line break mode wraps them (word, character) or cuts each to
// one line (clip, truncate head, tail, middle); text below the bounds is cut. Main thread only.
#include "common/widgets/LayerBackedView.h"

#include <QColor>
#include <QFont>
#include <QSizeF>

class QTextDocument;

namespace vqlabel {
enum VerticalAlignment : unsigned { kTop = 0, kMiddle = 1, kBottom = 2 };
enum TextAlignment : unsigned { kLeft = 0, kRight = 1, kCenter = 2, kJustified = 3, kNatural = 4 };
enum LineBreakMode : unsigned { kWordWrap = 0, kCharWrap = 1, kClip = 2, kTruncateHead = 3, kTruncateTail = 4, kTruncateMiddle = 5 };
// Measuring box without a limit.
constexpr double kNoLimit = 3.4028234663852886e38;
} // namespace vqlabel

class VQLabel : public VQLayerBackedView {
    Q_OBJECT
public:
    explicit VQLabel(QWidget* parent = nullptr);
    ~VQLabel() override;

    void setText(const QString& text);
    QString text() const { return m_text; }
    // Rich text (HTML); when set it replaces the text and its attributes. Empty clears it.
    void setAttributedText(const QString& html);
    bool hasAttributedText() const { return m_document != nullptr; }
    void setVerticalAlignment(unsigned alignment);
    unsigned verticalAlignment() const { return m_verticalAlignment; }
    void setLabelFont(const QFont& font);
    QFont labelFont() const { return m_font; }
    // An invalid colour keeps the previous one.
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_color; }
    void setTextAlignment(unsigned alignment);
    unsigned textAlignment() const { return m_alignment; }
    void setLineBreakMode(unsigned mode);
    unsigned lineBreakMode() const { return m_lineBreakMode; }

    // The text block's size within `size`, not rounded; zero without text.
    QSizeF sizeThatFits(QSizeF size) const;
    void sizeToFit();
    // Where the text block is drawn, in the label's coordinates.
    QRectF textRect() const;

protected:
    void drawRect(QPainter& painter, const QRect& dirtyRect) override;

private:
    QStringList layoutLines(double width, double height) const;
    Qt::Alignment horizontalFlags() const;

    QString m_text;
    QTextDocument* m_document = nullptr;
    QFont m_font;
    QColor m_color = Qt::black;
    unsigned m_verticalAlignment = vqlabel::kTop;
    unsigned m_alignment = vqlabel::kLeft;
    unsigned m_lineBreakMode = vqlabel::kTruncateTail;
};
