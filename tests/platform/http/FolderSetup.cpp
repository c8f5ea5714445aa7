// The HTTP client tests need an application object for the client's event loop.
#include "support/TestMain.h"

KR_TEST_FOLDER_SETUP();
