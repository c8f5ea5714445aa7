// The cloud engine's tests run on the program's own store file and a fake service on the
// loopback web server.
#include "support/StoreTestProgram.h"

#include <QStandardPaths>

KR_TEST_FOLDER_SETUP(
    .setUp =
        [](kr::test::TestProcess& p) {
            // Caches and settings the tests write stay out of the user's own folders.
            QStandardPaths::setTestModeEnabled(true);
            return kr::test::useStoreFile(p);
        });
