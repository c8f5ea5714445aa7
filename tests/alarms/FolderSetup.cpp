// The default store in a folder of its own and the settings' defaults. Run with
// KR_ALARMS_CENTRE_CHILD set, the program is the helper's notification centre alone (the restart
// tests start it, stop it with SIGTERM or SIGKILL and start it again).
#include "CentreChild.h"

#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(
    .setUp =
        [](kr::test::TestProcess& p) {
            KRDefaultKeys::initializeDefaults();
            return kr::test::useStoreFile(p);
        },
    .isChild = [](int, char**) { return qEnvironmentVariableIsSet(kCentreChildVariable); },
    .runChild = [](int, char**) { return runCentreChild(); },
    .childStage = kr::test::ChildStage::AfterClock);
