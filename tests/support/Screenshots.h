#pragma once
// Images of the states a view test checks, written as PNG files into the folder named by
// KR_SCREENSHOT_DIR when it is set, and never otherwise.
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace kr::test {

inline QImage grabImage(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline void saveScreenshot(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("KR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

inline QImage grabAndSave(QWidget* w, const QString& name)
{
    QImage image = grabImage(w);
    saveScreenshot(image, name);
    return image;
}

} // namespace kr::test
