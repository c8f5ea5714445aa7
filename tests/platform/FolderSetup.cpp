// The platform tests need an application object for the main queue and D-Bus.
#include "support/TestMain.h"

KR_TEST_FOLDER_SETUP();
