// Offscreen menus and clipboard on the system clock; dates in English in one fixed zone; the
// default store in a folder of its own.
#include "support/DisplayZone.h"
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .clock = std::nullopt,
    .setUp =
        [](kr::test::TestProcess& p) {
            kr::test::useEnglishInBerlin();
            return kr::test::useStoreFile(p);
        });
