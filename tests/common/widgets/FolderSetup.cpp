// The widget tests run with animations finishing at once unless a test turns them back on.
#include "support/TestMain.h"

#include "common/widgets/Animation.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .setUp =
        [](kr::test::TestProcess&) {
            KRAnimations::setEnabled(false);
            return QString();
        });
