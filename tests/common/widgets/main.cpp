// The widget tests need an application object; they run under the offscreen platform with
// animations finishing at once unless a test turns them back on.
#include "support/TestClock.h"
#include "common/widgets/Animation.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KRAnimations::setEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    return RUN_ALL_TESTS();
}
