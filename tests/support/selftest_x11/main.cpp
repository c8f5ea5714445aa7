// Starts an X display of its own before the application object, which connects to it once.
// Without one the program still runs (offscreen) so the tests fail with the reason.
#include "support/TestClock.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <gtest/gtest.h>

QString g_displayError;

int main(int argc, char** argv)
{
    kr::test::XvfbDisplay display;
    g_displayError = display.start();
    qputenv("QT_QPA_PLATFORM", g_displayError.isEmpty() ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    return RUN_ALL_TESTS();
}
