// The Toodledo engine's tests run on the program's own store file, a file keychain and a fake
// Toodledo on the loopback web server.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(.setUp = kr::test::useStoreFile);
