// The default store of this test process lives in a folder of its own.
#include "support/StoreTestProgram.h"

#include <gtest/gtest.h>

KR_TEST_FOLDER_SETUP(
    .setUp =
        [](kr::test::TestProcess& p) {
            GTEST_FLAG_SET(death_test_style, "threadsafe");
            return kr::test::useStoreFile(p);
        });
