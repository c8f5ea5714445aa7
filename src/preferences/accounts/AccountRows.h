#pragma once
// The row models of the account pane and the table of account kinds it can create.
//
// Thread rules: main thread, on the default store.
#include <QColor>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class AccountPreferencesViewController;
class KRModelStore;
class KRSyncAccount;

// One kind of account the pane can add, in the order the kinds list offers them. Adding goes
// through the kind's engine as start-up installed it (synccore::AccountEngine).
struct AccountKind {
    using PaneStep = void (AccountPreferencesViewController::*)(const std::shared_ptr<KRSyncAccount>& account);
    QString className;     // the account entity
    QString serviceTitle;  // shown in both lists
    QString serviceImage;  // name of the kind's image
    PaneStep signIn = nullptr;      // the pane's sign-in of an account of the kind
    PaneStep showDetail = nullptr;  // the pane's view of the kind's options

    // False without an installed engine, so that a kind nobody can sync is not offered.
    bool canAddAccountWithStore(KRModelStore* store) const;
    // Inserts the account with what it takes over, and saves; null when it could not.
    std::shared_ptr<KRSyncAccount> addAccountUsingStore(KRModelStore* store) const;
};

namespace AccountKinds {
extern const QString kCloud;
extern const QString kGoogleCalendar;
extern const QString kGoogleTask;
extern const QString kToodledo;
extern const QString kAppIcon;

// Cloud, Google Calendar, Google Tasks, Toodledo.
const std::vector<AccountKind>& all();
// The kind of an account's class; null for a kind the pane does not create.
const AccountKind* kindOfClass(const QString& className);
const AccountKind* kindOf(const KRSyncAccount& account);
// The image of the account's service ("AppIcon" for other kinds).
QString serviceImageOf(const KRSyncAccount& account);
} // namespace AccountKinds

// A row of the accounts list or of the kinds list.
struct AccountRow {
    bool disabled = false;
    QString accountClass;
    QString accountObjectID;  // object URI; empty in the kinds list
    QString accountTypeImage;
    QString accountType;
    QColor accountTypeTextColor = Qt::black;
    QString accountDetailText;
    QColor accountDetailTextColor = Qt::black;
    bool isSyncing = false;

    // The row of a stored account: title, else user name, for a signed-in account; the
    // not-set-up text in red otherwise; both lines grey when the account is disabled.
    static AccountRow forAccount(const KRSyncAccount& account);
};

// A choice of the reset-sync sheet.
struct ResetSyncSheetRow {
    enum Type : unsigned { EraseLocal = 1, Merge = 2, UploadAsNew = 3 };
    unsigned resetSyncType = 0;
    QString heading;
    QString leftImage;
    QString centerImage;
    QString rightImage;
    QString resetSyncTypeDescription;

    // Three rows for most kinds; two for kinds whose reset can't merge, the second uploading.
    static std::vector<ResetSyncSheetRow> rowsForAccount(const KRSyncAccount& account);
};

namespace AccountText {
extern const QString kNotSetUp;
extern const QString kNotSynced;
extern const QString kItemsNotSynced; // %1: how many
extern const QString kAllItemsSynced;
extern const QString kUntitledItem;
extern const QString kItemsNotSyncedUnreadable;
// Looked up in the common strings table; a missing key shows as itself.
QString loc(const QString& key);
} // namespace AccountText
