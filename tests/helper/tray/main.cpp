// An X display of its own before the application object, which connects to it once; without one
// the program still runs (offscreen) so the tests fail with the reason.
#include "support/TestClock.h"
#include "support/XvfbDisplay.h"
#include "helper/CorvaneState.h"
#include "store/KRCalCalendarStore.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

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
    CorvaneState::defaultState();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
