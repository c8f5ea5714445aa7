// A zone with daylight-saving changes, for the machine and for the display.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(kr::test::berlinStoreSetup({.application = kr::test::Application::Core}));
