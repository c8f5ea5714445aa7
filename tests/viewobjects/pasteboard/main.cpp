// Offscreen clipboard; dates in English in one fixed zone.
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <unicode/locid.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("Europe/Berlin"), QStringLiteral("KRTimeZoneSupport"));
    resetDefaultTimeZone();
    return RUN_ALL_TESTS();
}
