// The Google Calendar tests run on the program's own store file and the loopback web server.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(.setUp = kr::test::useStoreFile);
