// The helper's start-up and shut-down, seen from outside, on the system clock.
#include "support/TestMain.h"

KR_TEST_FOLDER_SETUP(.clock = std::nullopt);
