// Offscreen text documents; English parsers; Berlin time in English; the default store in a
// folder of its own.
#include "support/DisplayZone.h"
#include "support/StoreTestProgram.h"

#include "language/NLLanguageParsers.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Gui,
    .setUp =
        [](kr::test::TestProcess& p) {
            kr::test::useEnglishInBerlin();
            nllanguage::installLanguageParsers();
            return kr::test::useStoreFile(p);
        });
