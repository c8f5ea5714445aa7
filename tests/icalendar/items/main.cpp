#include "support/TestClock.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "store/KRCalCalendarStore.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The picker is a real window, shown on the offscreen platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Local-zone readings (all-day dates, floating times) differ from UTC here. The display zone
    // comes from the setting, read once: without it the first use would install the machine's zone.
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("America/New_York"), KRDefaultKeys::KRTimeZoneSupport);
    resetDefaultTimeZone();
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
