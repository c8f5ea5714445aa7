// The week widgets: one fixed font, the Fusion style, scale 1 and animations finishing at once,
// so geometry and text sizes are the same on every machine.
#include "support/WidgetLook.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .beforeApplication = kr::test::useScaleOne,
    .setUp = kr::test::useFixedWidgetLook);
