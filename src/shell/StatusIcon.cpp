/*
 * Draws the tray icon and its spinner frames in a color readable on the panel. A caller can sample
 * the panel's color, put it into a palette with paletteForPanel() and pass that palette on to
 * make() or spinnerFrame(). The icon from make() also carries a theme name when the symbolic file
 * is installed. Pixmaps and screens need a running QGuiApplication.
 */
#include "shell/StatusIcon.h"
#include "platform/StaticInit.h"

#include "common/colors/Contrast.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QStandardPaths>

// The resource file's initialiser must be called outside any namespace.
static void initShellResources() { Q_INIT_RESOURCE(shell); }

namespace statusicon {

namespace {

constexpr int kSize = 22;

// Hands out the pixmaps it was given and the name of a theme icon, so that a tray reading the
// icon's name finds the symbolic one while the others take the drawn glyph.
class NamedIconEngine : public QIconEngine {
public:
    NamedIconEngine(QIcon pixmaps, QString name) : m_pixmaps(std::move(pixmaps)), m_name(std::move(name)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override { m_pixmaps.paint(painter, rect, Qt::AlignCenter, mode, state); }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override { return m_pixmaps.pixmap(size, mode, state); }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override { return m_pixmaps.actualSize(size, mode, state); }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override { return m_pixmaps.availableSizes(mode, state); }
    QString iconName() override { return m_name; }
    // QIcon clones its engine when a shared icon is changed; copying both members keeps the theme
    // name through that.
    QIconEngine* clone() const override { return new NamedIconEngine(m_pixmaps, m_name); }
    QString key() const override { return QStringLiteral("NamedIconEngine"); }

private:
    QIcon m_pixmaps;
    QString m_name;
};

QPixmap tinted(const QImage& mask, const QColor& color, int size)
{
    // Only the mask's alpha counts in the end. The aspect ratio is kept, so a 44x22 mask asked for
    // at 22 comes out as 22x11.
    QImage image = mask.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // SourceIn multiplies the fill by the alpha already there, so clear areas stay clear and
    // smooth edges stay soft.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    p.end();
    return QPixmap::fromImage(image);
}

QIcon named(const QIcon& pixmaps)
{
    const QString name = installedSymbolicName();
    // The QIcon takes ownership of the engine.
    return name.isEmpty() ? pixmaps : QIcon(new NamedIconEngine(pixmaps, name));
}

} // namespace

QColor panelColor(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Window); }

QColor glyphColor(const QPalette& palette)
{
    return KRContrast::readableOn(palette.color(QPalette::Active, QPalette::WindowText), panelColor(palette), kMinimumRatio);
}

QString installedSymbolicName()
{
    // The lookup runs again for each icon made, so a file installed later is picked up by the next
    // one.
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, kSymbolicPath).isEmpty() ? QString() : kSymbolicName;
}

std::optional<QColor> sampledPanelColor(const QRect& geometry)
{
    if (geometry.isEmpty())
        return std::nullopt;
    QScreen* screen = QGuiApplication::screenAt(geometry.center());
    if (!screen)
        return std::nullopt;
    // grabWindow() counts from the screen's own corner: on a screen starting at x 1920, an icon at
    // 1930 becomes 10.
    const QRect local = geometry.translated(-screen->geometry().topLeft());
    const QImage shot = screen->grabWindow(0, local.x(), local.y(), 1, 1).toImage();
    if (shot.isNull())
        return std::nullopt;
    // On a scaled screen the grab can hold more than one pixel; the first is enough.
    return shot.pixelColor(0, 0);
}

QPalette paletteForPanel(const QPalette& palette, const QColor& panel)
{
    QPalette out = palette;
    // This is the same group and role panelColor() reads, which is how the sampled color reaches
    // glyphColor().
    out.setColor(QPalette::Active, QPalette::Window, panel);
    return out;
}

QIcon make(const QString& maskPath, const QPalette& palette)
{
    // Read by the name's suffix alone: guessing from the contents loads every image plug-in Qt has.
    QImageReader reader(maskPath, QFileInfo(maskPath).suffix().toLatin1());
    // With detection off, a file whose suffix doesn't match its format fails to read and yields
    // the null icon below.
    reader.setAutoDetectImageFormat(false);
    const QImage mask = reader.read();
    if (mask.isNull())
        return QIcon();
    const QColor color = glyphColor(palette);
    QIcon icon;
    // Twice the size for panels at scale 2.
    for (int size : {kSize, 2 * kSize})
        icon.addPixmap(tinted(mask, color, size));
    return named(icon);
}

QIcon make(const QPalette& palette)
{
    // The comma expression registers the resources once, before the mask's ":/" path is read.
    static const bool initialised = (initShellResources(), true);
    Q_UNUSED(initialised)
    return make(kMaskPath, palette);
}

QIcon spinnerFrame(int frame, int frames, const QPalette& palette)
{
    const QColor color = glyphColor(palette);
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(kSize / 2.0, kSize / 2.0);
    for (int i = 0; i < frames; ++i) {
        // Counts how many steps ago a tick was the leading one. With 8 frames at frame 2, tick 2
        // has age 0 and alpha 255, tick 1 has age 1 and alpha 230, and tick 3 wraps to age 7 and
        // alpha 80. The frame must not be negative.
        const int age = (frame - i + frames) % frames;
        QColor tick = color;
        tick.setAlpha(255 - age * 200 / frames);
        p.setPen(QPen(tick, 2, Qt::SolidLine, Qt::RoundCap));
        // The tick ends 9 from the centre and its round cap adds 1, which stays inside the half
        // width of 11.
        p.drawLine(0, -5, 0, -9);
        // Rotations add up, so 8 frames put the ticks 45 degrees apart.
        p.rotate(360.0 / frames);
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace statusicon

namespace statusicon {
const QString kMaskPath KR_CONSTANT_LEVEL(0) = QStringLiteral(":/shell/statusMenuIcon.png");
const QString kSymbolicName KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.helper-symbolic");
// The base name must stay equal to kSymbolicName, since installedSymbolicName() tests this path
// but returns that name.
const QString kSymbolicPath KR_CONSTANT_LEVEL(0) = QStringLiteral("icons/hicolor/symbolic/apps/com.trelmont.corvane.helper-symbolic.svg");
} // namespace statusicon
