// The common tests need an application object for the main queue, timers and D-Bus.
#include "support/TestMain.h"

KR_TEST_FOLDER_SETUP();
