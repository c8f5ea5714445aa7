// Over the calendar data server, whose threads run until the end.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(kr::test::berlinStoreSetup({.waitForQueuesAtEnd = true}));
