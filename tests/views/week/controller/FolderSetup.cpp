// One fixed font, the Fusion style, scale 1, animations finishing at once; Berlin as the display
// zone; the default store in its own file.
#include "support/StoreTestProgram.h"
#include "support/WidgetLook.h"

KR_TEST_FOLDER_SETUP(kr::test::berlinStoreSetup({.more = kr::test::useFixedWidgetLook, .beforeApplication = kr::test::useScaleOne}));
