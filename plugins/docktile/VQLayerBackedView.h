#pragma once
// Base of the plug-in's custom views: always backed by its own painting, top-left origin, white
// unless told otherwise, with the backing's colour, border and corner radius as view properties.
// The plug-in links nothing of the helper, so it carries this class itself.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>

class QPainter;

class VQLayerBackedView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)

public:
    explicit VQLayerBackedView(const QRect& frame = QRect(), QWidget* parent = nullptr);
    VQLayerBackedView(const QRect& frame, bool wantsLayer, QWidget* parent = nullptr);

    // A backing is always made, whatever the flag.
    void setWantsLayer(bool wantsLayer);
    bool wantsLayer() const { return m_wantsLayer; }

    bool isFlipped() const { return m_flipViewCoordinates; }
    void setOpaque(bool opaque);
    bool isOpaque() const { return m_internalIsOpaque; }
    void setAllowsVibrancy(bool allows) { m_internalAllowsVibrancy = allows; }
    bool allowsVibrancy() const { return m_internalAllowsVibrancy; }
    static bool isCompatibleWithResponsiveScrolling() { return true; }

    // An invalid colour means none.
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBorderColor(const QColor& color);
    QColor borderColor() const { return m_borderColor; }
    void setBorderWidth(double width);
    double borderWidth() const { return m_borderWidth; }
    void setCornerRadius(double radius);
    double cornerRadius() const { return m_cornerRadius; }

    QPointF center() const;
    // Moves the frame so that its middle is the point; a coordinate that is not a number counts as 0.
    void setCenter(QPointF center);

    // The view and its subviews as drawn now.
    QImage snapshot();

protected:
    void paintEvent(QPaintEvent* event) override;
    // The backing's fill and border; subclasses draw over it after calling this.
    virtual void drawRect(QPainter& painter, const QRectF& dirtyRect);

private:
    void commonLayerBackedInit(bool wantsLayer);

    bool m_internalIsOpaque = false;
    bool m_internalAllowsVibrancy = false;
    bool m_flipViewCoordinates = true;
    bool m_wantsLayer = false;
    QColor m_backgroundColor;
    QColor m_borderColor;
    double m_borderWidth = 0.0;
    double m_cornerRadius = 0.0;
};
