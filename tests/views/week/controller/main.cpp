// The week controller under the offscreen platform over the default store in its own file: one
// fixed font, the Fusion style, animations finishing at once, Berlin as the display zone.
#include "support/StoreTestProgram.h"

#include "common/widgets/Animation.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("TZ", "Europe/Berlin");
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
    QTemporaryDir dir;
    kr::test::startStoreTestProgram(dir);
    return RUN_ALL_TESTS();
}
