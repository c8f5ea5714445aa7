// The default store in a folder of its own, the settings' defaults, the test clock. Run with
// KR_ALARMS_CENTRE_CHILD set, the program is the helper's notification centre alone (the restart
// tests start it, stop it with SIGTERM or SIGKILL and start it again).
#include "CentreChild.h"

#include "support/TestClock.h"
#include "common/settings/KRDefaultKeys.h"
#include "store/KRCalCalendarStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kr::test::startTestClock();
    if (qEnvironmentVariableIsSet(kCentreChildVariable))
        return runCentreChild();
    ::testing::InitGoogleTest(&argc, argv);
    KRDefaultKeys::initializeDefaults();
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    return RUN_ALL_TESTS();
}
