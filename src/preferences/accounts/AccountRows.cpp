/*
 * Turns stored accounts into the text, colours and images that the account pane's lists and reset
 * sheet show, and ties an account's class name to the pane steps and engine of its kind. A lookup
 * takes the entity name and searches one table, built on first use; the row builders get the
 * service image from the same match. Adding an account hands the kind's class name to the sync
 * engine lookup. Headings and the not-set-up text pass through loc(), while class and image names
 * are used untranslated.
 */
#include "preferences/accounts/AccountRows.h"
#include "platform/StaticInit.h"

#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "platform/strings/LocalizedStrings.h"
#include "preferences/accounts/AccountPreferencesViewController.h"
#include "sync/core/AccountEngines.h"

namespace AccountText {
QString loc(const QString& key) { return platform::strings::localizedString(key); }
} // namespace AccountText

namespace AccountKinds {

const std::vector<AccountKind>& all()
{
    using Pane = AccountPreferencesViewController;
    // Filled on the first call. The entries copy kCloud and the other keys, so nothing may call
    // this before those globals are constructed. The titles are translated once, at that moment,
    // and keep that language afterwards.
    static const std::vector<AccountKind> kinds{
        {kCloud, AccountText::loc(QStringLiteral("Cloud Sync")), QStringLiteral("cloud-sync"), &Pane::kroShowUserAccountSignInForAccount,
         &Pane::kroShowUserAccountDetail},
        {kGoogleCalendar, AccountText::loc(QStringLiteral("Google Calendar")), QStringLiteral("googkr"), &Pane::gCalShowUserAccountSignInForAccount,
         &Pane::gCalShowUserAccountDetail},
        {kGoogleTask, AccountText::loc(QStringLiteral("Google Tasks")), QStringLiteral("googkr"), &Pane::gTaskShowUserAccountSignInForAccount,
         &Pane::gTaskShowUserAccountDetail},
        {kToodledo, AccountText::loc(QStringLiteral("Toodledo")), QStringLiteral("toodledo"), &Pane::toodledoShowUserAccountSignInForAccount,
         &Pane::toodledoShowUserAccountDetail},
    };
    return kinds;
}

// Exact, case-sensitive search. The pointer leads into the static table, so it stays valid after
// the call and callers must not delete it.
const AccountKind* kindOfClass(const QString& className)
{
    for (const AccountKind& kind : all())
        if (kind.className == className)
            return &kind;
    return nullptr;
}

const AccountKind* kindOf(const KRSyncAccount& account) { return kindOfClass(account.entityName()); }

QString serviceImageOf(const KRSyncAccount& account)
{
    const AccountKind* kind = kindOf(account);
    // Both Google kinds give the same image, so an image name cannot be turned back into a kind.
    return kind ? kind->serviceImage : kAppIcon;
}

} // namespace AccountKinds

bool AccountKind::canAddAccountWithStore(KRModelStore* store) const
{
    // The engine is looked up on each call and not kept in the kind, so one installed after the
    // table was built is found too.
    const auto engine = synccore::accountEngine(className);
    return engine && engine->canAddAccount(store);
}

std::shared_ptr<KRSyncAccount> AccountKind::addAccountUsingStore(KRModelStore* store) const
{
    const auto engine = synccore::accountEngine(className);
    // Groups as (engine && store) ? ... : nullptr, so a null store gives null without reaching the
    // engine.
    return engine && store ? engine->addAccount(store) : nullptr;
}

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
    // Must follow the sign-in test because it overwrites the detail colour: an account neither
    // signed in nor enabled keeps the not-set-up text but shows it grey, not red.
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
    // The lambdas hold references to locals of this call and must not outlive it.
    auto row = [&](unsigned type, const char* heading, const char* center, const QString& description) {
        return ResetSyncSheetRow{type, loc(QString::fromLatin1(heading)), AccountKinds::kAppIcon, QString::fromLatin1(center), image, description};
    };
    // A table without the key shows the key itself, which has no placeholder to fill.
    auto format = [&](const QString& key) {
        // One pass: a title holding "%1" is not read as a placeholder.
        const QString text = loc(key);
        // Both placeholders get the same title, filled together by the two-argument arg().
        if (text.contains(QStringLiteral("%2")))
            return text.arg(title, title);
        // arg() on a text without a placeholder logs a warning, so such a text is returned as it
        // is.
        return text.contains(QStringLiteral("%1")) ? text.arg(title) : text;
    };
    const QString erase = format(QStringLiteral("EraseSyncDescription"));
    const QString upload = format(QStringLiteral("UploadAsNewDescription"));
    // The second row keeps the type Merge (2) although it carries the upload text and arrow, so
    // the type alone does not tell the two layouts apart.
    if (KRSyncCapabilities::has(account, KRSyncCapabilities::ResetUploadsInsteadOfMerge))
        return {row(EraseLocal, "Erase local data", "SyncArrowRight", erase), row(Merge, "Merge data", "SyncArrowLeft", upload)};
    return {row(EraseLocal, "Erase local data", "SyncArrowRight", erase),
            row(Merge, "Merge data", "SyncBothSides", format(QStringLiteral("MergeSyncDescription"))),
            row(UploadAsNew, "Upload all data as NEW", "SyncArrowLeft", upload)};
}

namespace AccountKinds {
// kindOfClass() compares these four names with entityName(), so a changed spelling takes that
// class out of the table.
const QString kCloud KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncAccountCloud");
const QString kGoogleCalendar KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncAccountGoogleCalendar");
const QString kGoogleTask KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncAccountGoogleTask");
const QString kToodledo KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncAccountToodledo");
const QString kAppIcon KR_CONSTANT_LEVEL(0) = QStringLiteral("AppIcon");
} // namespace AccountKinds
namespace AccountText {
// Also the lookup key in forAccount(), so rewording it changes which table entry is found.
const QString kNotSetUp KR_CONSTANT_LEVEL(0) = QStringLiteral("<account not yet setup>");
const QString kNotSynced KR_CONSTANT_LEVEL(0) = QStringLiteral("Not Synced");
const QString kItemsNotSynced KR_CONSTANT_LEVEL(0) =
    QStringLiteral("Items not synced yet (%1): changed since the last sync, or refused by the service. The next sync sends them again.");
const QString kAllItemsSynced KR_CONSTANT_LEVEL(0) = QStringLiteral("Every item is synced.");
const QString kUntitledItem KR_CONSTANT_LEVEL(0) = QStringLiteral("(untitled)");
const QString kItemsNotSyncedUnreadable KR_CONSTANT_LEVEL(0) = QStringLiteral("The items not synced yet could not be read.");
} // namespace AccountText
