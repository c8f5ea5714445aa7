#pragma once
// Rendering checks: images of widgets, written out as PNG files when KR_SCREENSHOT_DIR is set.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QWidget>

#include "support/Screenshots.h"

namespace testimages {

inline QImage render(QWidget* w) { return kr::test::grabImage(w); }

inline void save(const QImage& image, const QString& name) { kr::test::saveScreenshot(image, name); }

inline QImage renderAndSave(QWidget* w, const QString& name) { return kr::test::grabAndSave(w, name); }

// Colour distance on each channel, for antialiased edges.
inline bool near(QColor a, QColor b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace testimages

#include <ostream>
#include "support/QStringPrinting.h"
