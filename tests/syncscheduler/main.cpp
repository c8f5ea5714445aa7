/*
 * Prepares the Qt application, the test clock and the store path before any test runs.
 */
#include "support/TestClock.h"
#include "store/KRCalCalendarStore.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The progress panel is a window: the offscreen platform serves.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    // Must outlive the test run, since its destructor deletes the directory with the store.
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
