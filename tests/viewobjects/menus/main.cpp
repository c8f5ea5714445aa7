// Offscreen menus and clipboard; dates in English in one fixed zone; the default store in a folder of its own.
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "store/KRCalCalendarStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <QApplication>

#include <gtest/gtest.h>

#include <unicode/locid.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("Europe/Berlin"), QStringLiteral("KRTimeZoneSupport"));
    resetDefaultTimeZone();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
