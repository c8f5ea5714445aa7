// The picker is a real window, shown on the offscreen platform. Local-zone readings (all-day
// dates, floating times) differ from UTC here. The display zone comes from the setting, read
// once: without it the first use would install the machine's zone.
#include "support/StoreTestProgram.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .setUp =
        [](kr::test::TestProcess& p) {
            KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("America/New_York"), KRDefaultKeys::KRTimeZoneSupport);
            resetDefaultTimeZone();
            return kr::test::useStoreFile(p);
        });
