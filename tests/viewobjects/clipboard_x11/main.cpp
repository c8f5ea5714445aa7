// Starts an X display of its own before the application object (the xcb platform), so the
// clipboard is the X server's and another process sees it. Started again with one of the
// arguments of SecondProcess.h, the program acts as that other process on the same display.
#include "SecondProcess.h"

#include "support/DisplayZone.h"
#include "support/XvfbDisplay.h"
#include "store/KRCalCalendarStore.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

QString g_displayError;

int main(int argc, char** argv)
{
    const bool other = argc > 1 && secondprocess::isRole(argv[1]);
    kr::test::XvfbDisplay display;
    if (!other)
        g_displayError = display.start();
    qputenv("QT_QPA_PLATFORM", g_displayError.isEmpty() ? "xcb" : "offscreen");
    QGuiApplication app(argc, argv);
    kr::test::useEnglishInBerlin();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    if (other)
        return secondprocess::run(app.arguments().mid(1));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
