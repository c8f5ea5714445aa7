// The default store in a folder of its own; widgets offscreen.
#include "support/TestClock.h"
#include "helper/CorvaneState.h"
#include "store/KRCalCalendarStore.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is being constructed, so the variable has to
    // be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    CorvaneState::defaultState();
    // Declared before the tests run and destroyed when main returns, so the folder outlives them.
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
