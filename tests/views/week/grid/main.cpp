// The week grid under the offscreen platform: one fixed font, the Fusion style, scale 1,
// animations finishing at once, and a display zone with daylight-saving changes.
#include "support/TestClock.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/Animation.h"
#include "store/KRCalCalendarStore.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Prepares one process for the grid tests and then runs them. The environment variables are set
// first because Qt reads them while QApplication is constructed. Defaults, time zone and store
// path are set before RUN_ALL_TESTS, so the tests start with them in place.
int main(int argc, char** argv)
{
    qputenv("TZ", "Europe/Berlin");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // addApplicationFont returns -1 when the font can't be loaded; the application font then stays
    // as it was.
    if (id >= 0)
        QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).value(0), 11));
    KRAnimations::setEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("Europe/Berlin"), KRDefaultKeys::KRTimeZoneSupport);
    resetDefaultTimeZone();
    // The destructor removes the directory, so the object has to live until RUN_ALL_TESTS has
    // returned.
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
