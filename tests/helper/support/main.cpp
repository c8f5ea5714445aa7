// Widgets on the offscreen platform; settings, logs and the default store in folders of their own.
#include "support/TestClock.h"
#include "helper/CorvaneState.h"
#include "store/KRCalCalendarStore.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application object and so destroyed after it: the folder and the paths
    // below outlast the application and everything RUN_ALL_TESTS runs.
    QTemporaryDir home;
    // The three variables are set before the first use of CorvaneState or the store, so that paths
    // looked up through QStandardPaths fall inside the temporary folder.
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    CorvaneState::defaultState();
    QDir().mkpath(home.path() + QStringLiteral("/store"));
    KRCalCalendarStore::setStorePathOverride(QDir(home.path()).filePath(QStringLiteral("store/pim.corvanedata")));
    return RUN_ALL_TESTS();
}
