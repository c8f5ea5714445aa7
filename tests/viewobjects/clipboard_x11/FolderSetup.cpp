// An X display of its own before the application object (the xcb platform), so the clipboard is
// the X server's and another process sees it. Started again with one of the arguments of
// SecondProcess.h, the program acts as that other process on the same display.
#include "SecondProcess.h"

#include "support/DisplayZone.h"
#include "support/StoreTestProgram.h"

#include <QCoreApplication>

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Gui,
    .display = kr::test::Display::Xvfb,
    .clock = std::nullopt,
    .setUp =
        [](kr::test::TestProcess& p) {
            kr::test::useEnglishInBerlin();
            return kr::test::useStoreFile(p);
        },
    .isChild = [](int argc, char** argv) { return argc > 1 && secondprocess::isRole(argv[1]); },
    .runChild = [](int, char**) { return secondprocess::run(QCoreApplication::arguments().mid(1)); });
