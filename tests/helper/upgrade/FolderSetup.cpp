// Offscreen windows on the system clock; the store in a folder of its own.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(.application = kr::test::Application::Widgets, .clock = std::nullopt, .setUp = kr::test::useStoreFile);
