// The progress panel is a window: the offscreen platform serves.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(.application = kr::test::Application::Widgets, .setUp = kr::test::useStoreFile);
