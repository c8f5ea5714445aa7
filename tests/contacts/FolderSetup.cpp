/*
 * Sets this folder's tests up to run with a GUI application.
 */
#include "support/TestMain.h"

KR_TEST_FOLDER_SETUP(.application = kr::test::Application::Gui);
