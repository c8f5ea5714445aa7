/*
 * Prepares the process in which the account pane tests run. It sets up the defaults and the store
 * file first, then registers the sync engines, and last installs the account engines through which
 * the pane signs in. Tests that remove an engine must put it back, since this setup serves the
 * whole folder.
 */
#include "support/StoreTestProgram.h"

#include "model/KRSyncAccount.h"
#include "sync/cloud/KROnlineAccount.h"
#include "sync/cloud/SyncOperationKROnline.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/scheduler/ApplicationSyncController.h"
#include "sync/toodledo/SyncOperationToodledo.h"
#include "sync/toodledo/ToodledoAccount.h"

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .setUp =
        [](kr::test::TestProcess& p) {
            kr::test::useDefaultsAndStoreFile(p);
            KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
            // The cloud and Toodledo engines share this function, which hands their operations to
            // the one shared sync controller.
            const auto queue = [](const std::shared_ptr<SyncOperation>& op) { ApplicationSyncController::shared()->addSyncOperation(op); };
            SyncOperationKROnline::registerEngine(queue);
            SyncOperationToodledo::registerEngine(queue);
            GoogleOAuth2Settings::registerDefaults();
            SyncOperationGoogleCalendar::registerEngine();
            GoogleAccount::installTokenTest();
            // The pane reaches the engines as start-up installs them.
            KROnlineAccount::installAccountEngine();
            GoogleAccount::installAccountEngines();
            ToodledoAccount::installAccountEngine();
            return QString();
        });
