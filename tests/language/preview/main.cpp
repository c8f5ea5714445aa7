// Offscreen text documents; English parsers; Berlin time in English; the default store in a
// folder of its own.
#include "support/DisplayZone.h"
#include "language/NLLanguageParsers.h"
#include "store/KRCalCalendarStore.h"
#include "support/TestClock.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::useEnglishInBerlin();
    kr::test::startTestClock();
    nllanguage::installLanguageParsers();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
