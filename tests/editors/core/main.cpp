// The editor tests run under the offscreen platform with the fixed test font, animations that
// finish at once unless a test turns them on, a display zone with daylight-saving changes and
// the settings defaults registered.
#include "support/TestClock.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/Animation.h"

#include <QApplication>
#include <QFont>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("TZ", "Europe/Berlin");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);
    KRAnimations::setEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("Europe/Berlin"), KRDefaultKeys::KRTimeZoneSupport);
    resetDefaultTimeZone();
    return RUN_ALL_TESTS();
}
