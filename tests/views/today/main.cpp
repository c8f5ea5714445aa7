#include "support/StoreTestProgram.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "language/NLLanguageParsers.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("TZ", "Europe/Berlin");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir storeFolder;
    kr::test::startStoreTestProgram(storeFolder);
    nllanguage::installLanguageParsers();
    // No weather row: these tests are about the list, not the weather service.
    KRDefaultKeys::sharedGroupDefaults().setObject(false, KRDefaultKeys::KRCalendarWeatherShowing);
    return RUN_ALL_TESTS();
}
