// The browser engine runs offscreen, without its sandbox (tests may run as root), beside the
// program's own store file.
#include "helper/CorvaneState.h"
#include "store/KRCalCalendarStore.h"
#include "support/TestClock.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The engine's own prebuilt code frees some objects through a base of another size; that is no
// fault of ours, and the sanitizer would stop the program on it.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    CorvaneState::defaultState();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
