// Widgets on the offscreen platform; settings, logs and the default store in folders of their own.
#include "store/KRCalCalendarStoreImpl.h"
#include "support/StoreTestProgram.h"
#include "support/XdgFolders.h"

#include "helper/CorvaneState.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .beforeApplication = kr::test::useOwnXdgFolders,
    .setUp =
        [](kr::test::TestProcess& p) {
            CorvaneState::defaultState();
            QDir().mkpath(p.folder().filePath(QStringLiteral("store")));
            calstore::TEST_setStorePathOverride(p.folder().filePath(QStringLiteral("store/pim.corvanedata")));
            return QString();
        });
