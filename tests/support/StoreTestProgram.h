#pragma once
// The common start of a test program over the default store, once its QApplication exists: the
// running test clock, the registered defaults, Berlin (a zone with daylight-saving changes) as
// the display zone, and the store file in `storeFolder`, which must outlive the tests. Programs
// set TZ=Europe/Berlin before making the QApplication, so that the machine's zone agrees.
#include "support/TestClock.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "store/KRCalCalendarStore.h"

#include <QDir>
#include <QTemporaryDir>

namespace kr::test {

inline void startStoreTestProgram(const QTemporaryDir& storeFolder)
{
    startTestClock();
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("Europe/Berlin"), KRDefaultKeys::KRTimeZoneSupport);
    resetDefaultTimeZone();
    KRCalCalendarStore::setStorePathOverride(QDir(storeFolder.path()).filePath(QStringLiteral("pim.corvanedata")));
}

} // namespace kr::test
