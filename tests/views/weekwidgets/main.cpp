// The week widgets under the offscreen platform: one fixed font, the Fusion style, scale 1 and
// animations finishing at once, so geometry and text sizes are the same on every machine.
#include "support/TestClock.h"
#include "common/widgets/Animation.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStyleFactory>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (id >= 0)
        QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).value(0), 11));
    KRAnimations::setEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    return RUN_ALL_TESTS();
}
