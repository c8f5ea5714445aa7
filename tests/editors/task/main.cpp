/*
 * Runs the linked Google Tests under an offscreen QApplication, with the default settings
 * registered and the calendar store's path pointed into a temporary folder.
 */
#include "support/TestClock.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "store/KRCalCalendarStore.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    // Declared in main so the folder outlasts the tests; its destructor deletes it.
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
