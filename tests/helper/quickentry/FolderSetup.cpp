// Offscreen windows; the English parsers behind the model; the default store in a folder of its own.
#include "support/StoreTestProgram.h"

#include "language/NLLanguageParsers.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .setUp =
        [](kr::test::TestProcess& p) {
            nllanguage::installLanguageParsers();
            return kr::test::useStoreFile(p);
        });
