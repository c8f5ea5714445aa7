// The note service's tests run on the program's own store file and a fake note store on the
// loopback web server. A GUI application (offscreen): note bodies with style sheets go through
// styled text.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(.application = kr::test::Application::Gui, .setUp = kr::test::useStoreFile);
