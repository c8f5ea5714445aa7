// An X display of its own before the application object, which connects to it once; without one
// the program still runs (offscreen) so the tests fail with the reason.
#include "support/StoreTestProgram.h"

#include "helper/CorvaneState.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .display = kr::test::Display::Xvfb,
    .setUp =
        [](kr::test::TestProcess& p) {
            CorvaneState::defaultState();
            return kr::test::useStoreFile(p);
        });
