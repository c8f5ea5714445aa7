// The web window tests, with the shell's shared state.
#include "support/WebEngineTestMain.h"

#include "helper/CorvaneState.h"

KR_TEST_FOLDER_SETUP(kr::test::webEngineSetup([](kr::test::TestProcess&) { CorvaneState::defaultState(); }));
