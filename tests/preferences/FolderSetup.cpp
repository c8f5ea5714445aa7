/*
 * Prepares the widgets test process: default settings and preference transformers are registered
 * before the store file is set up.
 */
#include "support/StoreTestProgram.h"

#include "editors/fields/PreferencesBindingTransformers.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .setUp =
        [](kr::test::TestProcess& p) {
            kr::test::registerDefaultSettings();
            registerPreferenceTransformers();
            return kr::test::useStoreFile(p);
        });
