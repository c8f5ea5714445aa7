// The default store in a folder of its own; widgets offscreen.
#include "support/StoreTestProgram.h"

#include "helper/CorvaneState.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .setUp =
        [](kr::test::TestProcess& p) {
            CorvaneState::defaultState();
            return kr::test::useStoreFile(p);
        });
