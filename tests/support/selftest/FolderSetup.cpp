// The support services deliver to the test's event loop, so the program needs an application object.
#include "support/TestMain.h"

KR_TEST_FOLDER_SETUP();
