/*
 * Prepares one process for the account tests and runs them: a Qt application without a display, a
 * test clock, default settings, a store in a temporary directory and the sync engines.
 */
#include "support/TestClock.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/cloud/SyncOperationKROnline.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/toodledo/SyncOperationToodledo.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    KRDefaultKeys::sharedGroupDefaults().registerDefaults(KRDefaultKeys::defaultDictionary());
    QTemporaryDir dir;
    // Set before any test runs; the directory lasts until main returns.
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
    SyncOperationKROnline::registerEngine();
    SyncOperationToodledo::registerEngine();
    GoogleOAuth2Settings::registerDefaults();
    SyncOperationGoogleCalendar::registerEngine();
    GoogleAccount::installTokenTest();
    return RUN_ALL_TESTS();
}
