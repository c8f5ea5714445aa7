// The default store of this program lives in a folder of its own.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(.setUp = kr::test::useStoreFile);
