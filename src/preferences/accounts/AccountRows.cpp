#include "preferences/accounts/AccountRows.h"

#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"
#include "sync/cloud/KROnlineAccount.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/toodledo/ToodledoAccount.h"

namespace AccountText {
QString loc(const QString& key) { return platform::strings::localizedString(key); }
} // namespace AccountText

namespace AccountKinds {

const std::vector<AccountKind>& all()
{
    static const std::vector<AccountKind> kinds = [] {
        auto always = [](KRModelStore* store) { return store != nullptr; };
        std::vector<AccountKind> k;
        k.push_back({kCloud, AccountText::loc(QStringLiteral("Cloud Sync")), QStringLiteral("cloud-sync"), KROnlineAccount::canAddAccountWithStore,
                     [](KRModelStore* s) -> std::shared_ptr<KRSyncAccount> { return KROnlineAccount::addAccountUsingStore(s); }});
        k.push_back({kGoogleCalendar, AccountText::loc(QStringLiteral("Google Calendar")), QStringLiteral("googkr"), always,
                     [](KRModelStore* s) -> std::shared_ptr<KRSyncAccount> { return GoogleAccount::addCalendarAccountUsingStore(s); }});
        k.push_back({kGoogleTask, AccountText::loc(QStringLiteral("Google Tasks")), QStringLiteral("googkr"), always,
                     [](KRModelStore* s) -> std::shared_ptr<KRSyncAccount> { return GoogleAccount::addTasksAccountUsingStore(s); }});
        k.push_back({kToodledo, AccountText::loc(QStringLiteral("Toodledo")), QStringLiteral("toodledo"), always,
                     [](KRModelStore* s) -> std::shared_ptr<KRSyncAccount> { return ToodledoAccount::addAccountUsingStore(s); }});
        return k;
    }();
    return kinds;
}

const AccountKind* kindOfClass(const QString& className)
{
    for (const AccountKind& kind : all())
        if (kind.className == className)
            return &kind;
    return nullptr;
}

QString serviceImageOf(const KRSyncAccount& account)
{
    const AccountKind* kind = kindOfClass(account.entityName());
    return kind ? kind->serviceImage : kAppIcon;
}

} // namespace AccountKinds

AccountRow AccountRow::forAccount(const KRSyncAccount& account)
{
    AccountRow row;
    row.accountClass = account.entityName();
    row.accountObjectID = account.objectID().uriRepresentation().toString();
    row.accountType = account.serviceTitle();
    row.accountTypeImage = AccountKinds::serviceImageOf(account);
    if (account.isAuthenticated()) {
        const QString title = account.title();
        row.accountDetailText = title.isEmpty() ? account.username() : title;
        row.accountDetailTextColor = Qt::black;
    } else {
        row.accountDetailText = AccountText::loc(AccountText::kNotSetUp);
        row.accountDetailTextColor = Qt::red;
    }
    if (account.enabled()) {
        row.accountTypeTextColor = Qt::black;
    } else {
        row.accountTypeTextColor = Qt::gray;
        row.accountDetailTextColor = Qt::gray;
    }
    return row;
}

std::vector<ResetSyncSheetRow> ResetSyncSheetRow::rowsForAccount(const KRSyncAccount& account)
{
    using AccountText::loc;
    const QString title = account.titleOrType();
    const QString image = AccountKinds::serviceImageOf(account);
    auto row = [&](unsigned type, const char* heading, const char* center, const QString& description) {
        return ResetSyncSheetRow{type, loc(QString::fromLatin1(heading)), AccountKinds::kAppIcon, QString::fromLatin1(center), image, description};
    };
    // A table without the key shows the key itself, which has no placeholder to fill.
    auto format = [&](const QString& key) {
        // One pass: a title holding "%1" is not read as a placeholder.
        const QString text = loc(key);
        if (text.contains(QStringLiteral("%2")))
            return text.arg(title, title);
        return text.contains(QStringLiteral("%1")) ? text.arg(title) : text;
    };
    const QString erase = format(QStringLiteral("EraseSyncDescription"));
    const QString upload = format(QStringLiteral("UploadAsNewDescription"));
    if (dynamic_cast<const KRSyncAccountCloud*>(&account))
        return {row(EraseLocal, "Erase local data", "SyncArrowRight", erase), row(Merge, "Merge data", "SyncArrowLeft", upload)};
    return {row(EraseLocal, "Erase local data", "SyncArrowRight", erase),
            row(Merge, "Merge data", "SyncBothSides", format(QStringLiteral("MergeSyncDescription"))),
            row(UploadAsNew, "Upload all data as NEW", "SyncArrowLeft", upload)};
}
