#pragma once
// The base of the custom views: a widget that paints its own background colour, border and
// corner radius, white by default, with y growing downwards; plus three small swatch views.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <mutex>
#include <optional>

class VQLayerBackedView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
public:
    explicit VQLayerBackedView(QWidget* parent = nullptr);
    // `wantsLayer` is kept for callers; the view paints its own background either way.
    VQLayerBackedView(const QRect& frame, bool wantsLayer, QWidget* parent = nullptr);

    void setWantsLayer(bool) {}
    bool wantsLayer() const { return true; }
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

    // The middle of the frame, in the parent's coordinates.
    QPointF center() const;
    // Moves the frame so its middle lies on the point; a coordinate that is not a number is 0.
    void setCenter(QPointF center);

    // An image of the view as it is drawn now, children included.
    QImage snapshot();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Subclasses draw their content here, over the background and under the border.
    virtual void drawRect(QPainter& painter, const QRect& dirtyRect);

private:
    void commonLayerBackedInit();

    bool m_internalIsOpaque = false;
    bool m_internalAllowsVibrancy = false;
    bool m_flipViewCoordinates = true;
    QColor m_backgroundColor;
    QColor m_borderColor;
    double m_borderWidth = 0;
    double m_cornerRadius = 0;
};

// The rounded colour chip of a calendar.
class KRCalendarCircleView : public VQLayerBackedView {
    Q_OBJECT
public:
    explicit KRCalendarCircleView(QWidget* parent = nullptr);
    KRCalendarCircleView(const QRect& frame, bool wantsLayer, QWidget* parent = nullptr);
    void setCalendarColor(const std::optional<QColor>& color);
    std::optional<QColor> calendarColor() const { return m_calendarColor; }

private:
    std::optional<QColor> m_calendarColor;
};

// A plain colour sample: shape 0 fills the rectangle, any other shape the inscribed oval.
class ColorSampleView : public QWidget {
    Q_OBJECT
public:
    explicit ColorSampleView(QWidget* parent = nullptr);
    explicit ColorSampleView(const QRect& frame, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const;
    void setShape(unsigned shape);
    unsigned shape() const { return m_shape; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable std::mutex m_colorMutex;
    QColor m_color;
    unsigned m_shape = 0;
};

// A red disc with a white date text on it.
class CircleDateView : public QWidget {
    Q_OBJECT
public:
    explicit CircleDateView(QWidget* parent = nullptr);
    explicit CircleDateView(const QRect& frame, QWidget* parent = nullptr);

    bool isOpaque() const { return true; }
    bool isFlipped() const { return true; }
    bool hasInitialized() const { return m_hasInitialized; }
    bool hasTextLayer() const { return m_hasText; }
    // The disc's outline in view coordinates (empty before initialisation).
    QPainterPath circlePath() const { return m_circle.translated(m_circlePosition); }

    // Sets the geometry; the first non-zero frame initialises the disc, later ones reshape it.
    void setFrame(const QRect& frame);
    void initializeControl();
    void setCircleWithPath();
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    void setFont(const QFont& font);
    QFont font() const { return m_font; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_hasInitialized = false;
    bool m_hasText = false;
    QPainterPath m_circle;
    QPointF m_circlePosition;
    QString m_title;
    QFont m_font;
    QFont m_textFont;
    QSize m_circleSize;
};
