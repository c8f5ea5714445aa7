/*
 * Runs this folder's tests with a widgets application, defaults and a store file.
 */
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(.application = kr::test::Application::Widgets, .setUp = kr::test::useDefaultsAndStoreFile);
