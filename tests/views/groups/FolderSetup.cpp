/*
 * Hands this folder's test program the Berlin store setup to run.
 */
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(kr::test::berlinStoreSetup());
