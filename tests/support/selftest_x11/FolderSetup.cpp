// An X display of its own before the application object, which connects to it once. Without one
// the program still runs (offscreen) so the tests fail with the reason.
#include "support/TestMain.h"

KR_TEST_FOLDER_SETUP(.application = kr::test::Application::Widgets, .display = kr::test::Display::Xvfb);
