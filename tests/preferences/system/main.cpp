/*
 * Runs the GoogleTest cases inside a QApplication, with a temporary folder that lives until they
 * end.
 */
#include "support/StoreTestProgram.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Must come before QApplication, which loads its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "Europe/Berlin");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir dir;
    kr::test::startStoreTestProgram(dir);
    return RUN_ALL_TESTS();
}
