// The new-subscription window tests, beside the program's own store file.
#include "support/StoreTestProgram.h"
#include "support/WebEngineTestMain.h"

#include "helper/CorvaneState.h"

KR_TEST_FOLDER_SETUP(kr::test::webEngineSetup([](kr::test::TestProcess& p) {
    CorvaneState::defaultState();
    kr::test::useStoreFileIn(p.folder());
}));
