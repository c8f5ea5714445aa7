// The default store of this test process lives in a folder of its own.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(.setUp = kr::test::useStoreFile);
