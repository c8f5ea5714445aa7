// Widgets on the offscreen platform (no tray there); the default store in a folder of its own.
#include "support/StoreTestProgram.h"

#include "helper/CorvaneState.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .setUp =
        [](kr::test::TestProcess& p) {
            CorvaneState::defaultState(); // the loggers, before any test captures lines
            return kr::test::useStoreFile(p);
        });
