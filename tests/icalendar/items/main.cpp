#include "support/TestClock.h"

#include "platform/icu/IcuSupport.h"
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
    // Local-zone readings (all-day dates, floating times) differ from UTC here.
    platform::icu_support::setDefaultTimeZone(QStringLiteral("America/New_York"));
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
