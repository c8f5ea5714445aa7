// The token tests use a keychain file of their own and the loopback web server.
#include "support/TestMain.h"

KR_TEST_FOLDER_SETUP();
