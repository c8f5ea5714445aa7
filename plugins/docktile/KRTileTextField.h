#pragma once
// A read-only label placed by a frame (origin and size in the parent's top-left coordinates) that
// can be turned about its frame origin. Nothing around the text is drawn: no bezel, no background.
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

class KRTileTextField : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(int fontSize READ fontSize)

public:
    KRTileTextField(const QRectF& frame, QWidget* parent);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setTextFont(const QFont& font);
    QFont textFont() const { return m_font; }
    int fontSize() const { return m_font.pixelSize(); }
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_color; }
    void setAlignment(Qt::Alignment alignment);

    // Makes the frame just large enough for the text in the current font.
    void sizeToFit();
    // Degrees; negative turns the text upwards to the right.
    void setFrameRotation(double degrees);
    double frameRotation() const { return m_rotation; }

    QPointF frameOrigin() const { return m_origin; }
    // The unrotated size of the frame.
    QSizeF boundsSize() const { return m_size; }

    // Width and line height of a text set in a font.
    static QSizeF measure(const QString& text, const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void placeWidget();

    QString m_text;
    QFont m_font;
    QColor m_color = Qt::black;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    QPointF m_origin;
    QSizeF m_size;
    double m_rotation = 0.0;
};
