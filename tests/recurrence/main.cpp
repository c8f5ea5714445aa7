#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unicode/locid.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // One display zone with daylight saving for the whole program; it is read once.
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("America/New_York"), QStringLiteral("KRTimeZoneSupport"));
    resetDefaultTimeZone();
    UErrorCode ec = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), ec);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
