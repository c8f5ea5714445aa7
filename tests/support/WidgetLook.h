#pragma once
// Widgets whose geometry and text sizes are the same on every machine: the Fusion style, the
// installed DejaVu Sans at 11 points, scale 1 and animations that finish at once.
#include "support/TestMain.h"

#include "common/widgets/Animation.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStyleFactory>

namespace kr::test {

// Before the application object.
inline void useScaleOne(TestProcess&)
{
    qputenv("QT_SCALE_FACTOR", "1");
}

inline QString useFixedWidgetLook(TestProcess&)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (id >= 0)
        QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).value(0), 11));
    KRAnimations::setEnabled(false);
    return {};
}

} // namespace kr::test
