// Settings and caches in folders of their own.
#include "support/TestMain.h"
#include "support/XdgFolders.h"

KR_TEST_FOLDER_SETUP(.beforeApplication = kr::test::useOwnXdgFolders);
