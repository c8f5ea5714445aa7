#pragma once
// Rendering checks: images of widgets, written out as PNG files when KR_TEST_IMAGE_DIR is set.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QWidget>

namespace testimages {

inline QImage render(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline void save(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("KR_TEST_IMAGE_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

inline QImage renderAndSave(QWidget* w, const QString& name)
{
    QImage img = render(w);
    save(img, name);
    return img;
}

// Colour distance on each channel, for antialiased edges.
inline bool near(QColor a, QColor b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace testimages

#include <ostream>
// Readable failures for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
