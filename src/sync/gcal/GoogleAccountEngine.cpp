// The two Google kinds as the account pane reaches them (synccore::AccountEngine). Their
// browser sign-in is the pane's own, with the shared Google client and the kind's scope.
#include "sync/gcal/GoogleAccount.h"

#include "model/KRSyncAccount.h"
#include "sync/core/AccountEngines.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"

namespace {

class GoogleAccountEngine : public synccore::AccountEngine {
public:
    QString keychainItemName(const KRSyncAccount& account) const override { return GoogleAccount::keychainItemName(account); }
};

class GoogleCalendarAccountEngine final : public GoogleAccountEngine {
public:
    std::shared_ptr<KRSyncAccount> addAccount(KRModelStore* store) const override { return GoogleAccount::addCalendarAccountUsingStore(store); }
    bool fetchCalendarsToSync(const std::shared_ptr<KRSyncAccount>& account, std::function<void(const QVariantList&)> rows) const override
    {
        auto calendarAccount = std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(account);
        if (!calendarAccount)
            return false;
        SyncOperationGoogleCalendar::fetchCalendarsToSync(calendarAccount, std::move(rows));
        return true;
    }
};

class GoogleTasksAccountEngine final : public GoogleAccountEngine {
public:
    std::shared_ptr<KRSyncAccount> addAccount(KRModelStore* store) const override { return GoogleAccount::addTasksAccountUsingStore(store); }
};

} // namespace

void GoogleAccount::installAccountEngines()
{
    synccore::installAccountEngine(SyncOperationGoogleCalendar::kAccountEntity, std::make_shared<GoogleCalendarAccountEngine>());
    // The tasks engine's library lies beside this one; its kind's entity is named here.
    synccore::installAccountEngine(QStringLiteral("KRSyncAccountGoogleTask"), std::make_shared<GoogleTasksAccountEngine>());
}
