// Offscreen clipboard; dates in English in one fixed zone; the default store in a folder of its own.
#include "support/DisplayZone.h"
#include "store/KRCalCalendarStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::useEnglishInBerlin();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
