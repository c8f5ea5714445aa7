#pragma once
// Set-ups of test folders over the default store (TestMain.h). The store file lies in the
// process's temporary folder, which outlives the tests; display-zone settings are read once per
// process, so each folder's processes set theirs before any test runs.
#include "support/EndTestProgram.h"
#include "support/TestMain.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"

#include <QTemporaryDir>

namespace kr::test {

inline void registerDefaultSettings()
{
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
}

// The registered defaults with Berlin, a zone with daylight-saving changes, as the display zone.
inline void useBerlinDisplayZone()
{
    registerDefaultSettings();
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("Europe/Berlin"), KRDefaultKeys::KRTimeZoneSupport);
    resetDefaultTimeZone();
}

// The store file in that folder (StorePrograms.cpp).
void useStoreFileIn(const QTemporaryDir& folder);

// A FolderSetup::setUp of folders that need the store file and nothing else.
inline QString useStoreFile(TestProcess& p)
{
    useStoreFileIn(p.folder());
    return {};
}

// A FolderSetup::setUp: the registered defaults and the store file.
inline QString useDefaultsAndStoreFile(TestProcess& p)
{
    registerDefaultSettings();
    return useStoreFile(p);
}

// A FolderSetup::tearDown for folders whose store, bridge or sync queues run threads.
inline int waitForQueuesAndCloseStore(int rc, TestProcess& p)
{
    return endTestProgram(rc, p.folder());
}

struct BerlinStoreOptions {
    Application application = Application::Widgets;
    // After the zone and the store file: the folder's own steps.
    std::function<QString(TestProcess&)> more{};
    // Before the application object, after TZ.
    std::function<void(TestProcess&)> beforeApplication{};
    // Views fetch on the store's queues: the program waits for them before static teardown.
    bool waitForQueuesAtEnd = true;
};

// Views and editors over the default store: Berlin as the machine's zone (TZ, so that it agrees)
// and as the display zone, the registered defaults and the store file.
inline FolderSetup berlinStoreSetup(BerlinStoreOptions o = {})
{
    return {
        .application = o.application,
        .beforeApplication =
            [before = o.beforeApplication](TestProcess& p) {
                qputenv("TZ", "Europe/Berlin");
                if (before)
                    before(p);
            },
        .setUp =
            [more = o.more](TestProcess& p) {
                useBerlinDisplayZone();
                useStoreFileIn(p.folder());
                return more ? more(p) : QString();
            },
        .tearDown = o.waitForQueuesAtEnd ? std::function<int(int, TestProcess&)>(waitForQueuesAndCloseStore) : nullptr,
    };
}

} // namespace kr::test
