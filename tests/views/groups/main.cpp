/*
 * Prepares one process for the group view tests: environment, application, test clock, default
 * settings and a store path in a temporary folder are in place before the tests run.
 */
#include "support/TestClock.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "store/KRCalCalendarStore.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A zone with daylight-saving changes, for the machine and for the display.
    qputenv("TZ", "Europe/Berlin");
    // Qt picks its platform plugin while QApplication is constructed, so this must come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("Europe/Berlin"), KRDefaultKeys::KRTimeZoneSupport);
    resetDefaultTimeZone();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
