#pragma once
// The "Account" pane: lists the store's sync accounts, adds the kinds that may still be added,
// signs accounts in (a sheet for the cloud service, the system browser for Google and Toodledo),
// shows each kind's options, syncs now, resets a sync and chooses what an account syncs. Every
// account setting lives in the account object and is saved with the default store; a save asked
// for while a sync runs waits for the sync's end.
//
// Files: AccountPreferencesViewController.cpp (list, lifecycle, common fields, saving, emoji),
// AccountPaneSync.cpp (sync now, notices, resets, objects to sync), AccountPaneCloud.cpp and
// AccountPaneOAuth.cpp (the kinds' sign-ins and detail views).
//
// Engines: the pane links none. It adds accounts, signs in and sends the services' requests
// through the kinds' synccore::AccountEngine, and asks an account's capabilities
// (KRSyncCapabilities) rather than its class; a kind whose engine start-up did not install is not
// offered.
//
// Secrets: passwords and tokens are never logged or written to settings; OAuth tokens live only
// in the account's keychain item, which the sign-in writes after its "state" check passed.
//
// Thread rules: main thread. Engine answers and sign-in completions arrive elsewhere or later;
// they are moved to the main queue and find the pane through a QPointer, so answers after the
// pane closed are dropped.
#include "preferences/PreferencePane.h"
#include "preferences/accounts/AccountRows.h"

#include "common/widgets/Popover.h"
#include "editors/fields/KREmojiKeyboardView.h"
#include "platform/notifications/NotificationCenter.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class KRCalCalendar;
class KRCalCalendarStore;
class KRPopover;
class KRSyncAccount;
class OAuth2SignIn;
class SyncDate;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTreeWidget;
class QTextBrowser;
namespace platform::http {
class HttpClient;
}

// What the pane asks of the world; each has a working default, tests replace them.
struct AccountPaneServices {
    // Asks the scheduler for a sync of the account (options as the scheduler's).
    std::function<void(const std::shared_ptr<KRSyncAccount>& account, quint64 options)> syncAccount;
    // A warning notification (identifier "Alert-SyncPreference").
    std::function<void(const QString& title, const QString& text)> notify;
    // Opens an address in the system browser (the OAuth authorise pages, the password page).
    std::function<void(const QUrl& url)> openBrowser;
    // Titles of the mirrored system event calendars; none while system events are not mirrored.
    std::function<std::optional<QStringList>()> systemEventCalendarTitles;
};

class AccountPreferencesViewController : public QWidget, public KRPreferencePane, public KREmojiViewDelegate {
    Q_OBJECT
public:
    static const QString kIdentifier;
    static const QString kNotificationIdentifier;
    // The sign-in sheets' code for a sign-in the user closed.
    static constexpr qint64 kSignInClosedCode = -1000;
    static constexpr qint64 kCloudRefusedCode = 22;
    static constexpr quint64 kFullSyncOptions = 3;
    static constexpr int kSaveRetryMs = 1000;
    // Objects-to-sync kinds (the title label's tag).
    enum ObjectsToSyncKind { ObjectsNone = 0, ObjectsCalendars = 1, ObjectsProjects = 2, ObjectsContexts = 3 };

    explicit AccountPreferencesViewController(QWidget* parent = nullptr);
    ~AccountPreferencesViewController() override;

    static void setServices(AccountPaneServices services);
    static AccountPaneServices& services();

    // ---- Pane ----
    QString paneIdentifier() const override { return kIdentifier; }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;
    QWidget* paneView() override { return this; }

    // ---- Lists and selection ----
    std::shared_ptr<KRSyncAccount> selectedSyncAccount() const;
    void setSelectedSyncAccount(const std::shared_ptr<KRSyncAccount>& account);
    void setupUserAccountListSelectingAccount(const std::shared_ptr<KRSyncAccount>& account);
    void setupAvailableAccountList();
    const std::vector<AccountRow>& userAccountRows() const { return m_userRows; }
    const std::vector<AccountRow>& availableAccountRows() const { return m_availableRows; }
    bool isAvailableAccountsViewShowing() const;
    // Selects a row of either list as the user would (the table's selection handler runs).
    void selectUserAccountRow(int row);
    void selectAvailableAccountRow(int row);

    // ---- Lifecycle ----
    void addAccount();
    void removeAccount();
    void userAccountEnabled(bool on);
    void renameSelectedAccount(const QString& title);
    void signInForAccount(const std::shared_ptr<KRSyncAccount>& account);
    void showSelectedUserAccountSpecificDetail();
    void setSharedUserAccountDetailFieldsForAccount(const std::shared_ptr<KRSyncAccount>& account);
    // Saves now, or at the end of the running sync. False when a save now failed (it is reported).
    bool saveAccountChangesToDatabase();
    bool saveAfterSync() const { return m_saveAfterSync; }
    void showAccountInfo(const AccountRow& row);
    void postUserNotification(const QString& title, const QString& text);
    static QString formatDateForDisplay(std::optional<double> date);

    // ---- Emoji picker ----
    void openEmojiPickerForSender(QPushButton* button, const std::shared_ptr<KRCalCalendar>& calendar);
    bool isEmojiPickerOpen() const { return m_emojiPickerPopover != nullptr; }
    void emojiKeyDidUseEmoji(const QString& emoji) override;
    void emojiKeyBoardViewDidPressBackSpace() override;
    void emojiKeyDidClose() override;

    // ---- Sync now, notices, resets ----
    void performSync();
    void syncStarted(const platform::Notification& notification);
    void syncEnded();
    void databaseChanged(const platform::Notification& notification);
    void performResetSync();
    void chooseResetSyncRow(int row);
    const std::vector<ResetSyncSheetRow>& resetSyncRows() const { return m_resetRows; }
    void afterReset();

    // ---- Objects to sync ----
    void showObjectsToSync(ObjectsToSyncKind kind, QList<QVariantMap> rows, bool fetching);
    QList<QVariantMap>& objectsToSyncRows() { return m_objectsRows; }
    int objectsToSyncKind() const { return m_objectsKind; }
    bool objectsToSyncIsFetching() const { return m_objectsFetching; }
    void saveObjectsToSync();
    void dismissObjectsToSync();

    // ---- Cloud ----
    // The main application's way to the cloud account's sign-in or information sheet: opens the
    // preference window, selects this pane and the account's row. False when the window has no
    // account pane or the account is not listed (the pane is still shown then).
    static bool showKROUserAccountSignInForAccount(KRPreferencesHost& host, const std::shared_ptr<KRSyncAccount>& account);
    static bool showKROAccountInfoSheetForAccount(KRPreferencesHost& host, const std::shared_ptr<KRSyncAccount>& account);
    // Help for a refused sign-in, and the service's password page, in the browser.
    void kroHelpForLoginError();
    void forgotPassword();
    void kroShowUserAccountSignInForAccount(const std::shared_ptr<KRSyncAccount>& account);
    QString kroUserName() const;
    void kroPerformUserAccountSignIn();
    void kroPerformNewUserCreation(bool fromSignInSheet);
    void kroCreateNewAccount();
    void kroShowUserAccountDetail(const std::shared_ptr<KRSyncAccount>& account);
    void kroShowCalendarsToSync();
    void kroShowProjectsToSync();
    void kroShowContextsToSync();
    void kroShowDataStatistics();
    void kroShowTaskEmail();
    void kroCopyTaskmailToClipboard();
    void kroGenerateNewTaskmail();
    void kroShowResetServer();
    void kroMakeDefaultForTasks();
    void kroMakeDefaultForNotes();
    bool kroIsFetchingDataStatistics() const { return m_kroFetchingStatistics; }
    QVariantMap kroDataStatisticsDict() const { return m_kroStatistics; }
    QString kroTaskmailAddress() const { return m_kroTaskmail; }

    // ---- Google ----
    void gCalShowUserAccountSignInForAccount(const std::shared_ptr<KRSyncAccount>& account);
    void gTaskShowUserAccountSignInForAccount(const std::shared_ptr<KRSyncAccount>& account);
    void gCalShowUserAccountDetail(const std::shared_ptr<KRSyncAccount>& account);
    void gTaskShowUserAccountDetail(const std::shared_ptr<KRSyncAccount>& account);
    void gCalEventStatusChanged(bool on);
    void gCalAlarmSettingSelected(int index);
    void gCalSyncPreviousSelected(int index);
    void gCalShowCalendarsToSync();
    void gTaskMetaDataChanged(bool on);

    // ---- Toodledo ----
    void toodledoShowUserAccountSignInForAccount(const std::shared_ptr<KRSyncAccount>& account);
    void toodledoShowUserAccountDetail(const std::shared_ptr<KRSyncAccount>& account);
    void toodledoSyncNotesChanged(bool on);
    void toodledoSyncAlarmsChanged(bool on);
    void toodledoShowContextsToSync();

    // ---- Sign-in in the browser ----
    // The running sign-in, if any; closing its sheet ends it as closed by the user.
    OAuth2SignIn* currentBrowserSignIn() const { return m_browserSignIn.get(); }
    void closeBrowserSignIn();

    // ---- Interface objects (tests and screenshots reach them by these) ----
    QTreeWidget* userAccountsTableView() const { return m_userAccountsTable; }
    QListWidget* availableAccountsTableView() const { return m_availableAccountsTable; }
    QLineEdit* userAccountTitleField() const { return m_titleField; }
    QLineEdit* userAccountUsernameField() const { return m_usernameField; }
    QLabel* userAccountLastSyncedDateField() const { return m_lastSyncedField; }
    // The items of the selected account still waiting to go up (changed here, in flight, or
    // refused by the service and kept for the next sync), with the text above them. They are read
    // in a background block after each selection and shown when they arrive; the answer of an
    // earlier selection is dropped.
    QLabel* itemsNotSyncedLabel() const { return m_itemsNotSyncedLabel; }
    QListWidget* itemsNotSyncedList() const { return m_itemsNotSyncedList; }
    // At most kItemsNotSyncedShown titles, sorted, and how many records wait in all.
    struct ItemsNotSynced {
        QStringList titles;
        int total = 0;
        bool failed = false; // the read failed: nothing is known
    };
    static constexpr int kItemsNotSyncedShown = 200;
    // Reads in the store given (a block store when the pane asks).
    static ItemsNotSynced itemsNotSyncedForAccount(KRCalCalendarStore& store, const std::shared_ptr<KRSyncAccount>& account);
    QCheckBox* userAccountEnabledButton() const { return m_enabledButton; }
    QPushButton* syncButton() const { return m_syncButton; }
    QPushButton* resetSyncButton() const { return m_resetSyncButton; }
    QDialog* resetSyncSheet() const { return m_resetSyncSheet; }
    QDialog* objectsToSyncSheet() const { return m_objectsSheet; }
    QDialog* kroSignInSheet() const { return m_kroSignInSheet; }
    QLineEdit* kroUserNameField() const { return m_kroUserNameField; }
    QLineEdit* kroPasswordField() const { return m_kroPasswordField; }
    QPushButton* kroSignInOkButton() const { return m_kroSignInOk; }
    QLabel* kroSignInErrorLabel() const { return m_kroSignInError; }
    QDialog* kroCreateAccountSheet() const { return m_kroCreateSheet; }
    QLineEdit* kroCreateAccountField(int index) const; // 0 first, 1 last name, 2 e-mail, 3 password
    QPushButton* kroCreateAccountOkButton() const { return m_kroCreateOk; }
    QDialog* kroDataStatisticsSheet() const { return m_kroStatisticsSheet; }
    QLabel* kroDataStatisticsLabel() const { return m_kroStatisticsLabel; }
    QDialog* kroTaskmailSheet() const { return m_kroTaskmailSheet; }
    QCheckBox* kroSyncSettingsSwitch() const { return m_kroSyncSettingsSwitch; }
    QCheckBox* kroMakeNotesPlainSwitch() const { return m_kroPlainNotesSwitch; }
    QPushButton* kroMakeDefaultForTasksButton() const { return m_kroDefaultTasksButton; }
    QPushButton* kroMakeDefaultForNotesButton() const { return m_kroDefaultNotesButton; }
    QComboBox* gCalAlarmSettingPopUp() const { return m_gCalAlarmPopUp; }
    QComboBox* gCalSyncPreviousPopUp() const { return m_gCalSyncPreviousPopUp; }
    QCheckBox* gCalEventStatusSwitch() const { return m_gCalEventStatusSwitch; }
    QCheckBox* ekEventsSwitch() const { return m_ekEventsSwitch; }
    QCheckBox* ekRemindersSwitch() const { return m_ekRemindersSwitch; }
    // A system-calendar option switch rests (disabled) this long after a click.
    static constexpr int kEKOptionRestMs = 2000;
    void ekOptionCheckboxToggled(QAbstractButton* box);
    QCheckBox* toodledoSyncNotesSwitch() const { return m_toodledoNotesSwitch; }
    QCheckBox* toodledoSyncAlarmsSwitch() const { return m_toodledoAlarmsSwitch; }
    QDialog* browserSignInSheet() const { return m_browserSheet; }
    QDialog* accountInfoSheet() const { return m_infoSheet; }
    QTextBrowser* accountInfoView() const { return m_infoView; }

private:
    // Set-up
    void buildMainView();
    void buildResetSyncSheet();
    void buildObjectsToSyncSheet();
    void kroLoadNIB();
    void gCalLoadNIB();
    void gTaskLoadNIB();
    void toodledoLoadNIB();
    void observeNotifications();
    void fillUserAccountTable();

    // Common
    void readInSelectedSyncAccount();
    void syncButtonEnabled(bool on);
    void resetSyncButtonEnabled(bool on, const QString& title);
    void showDetailView(QWidget* view);
    void askSimpleTaskQuestionThenSync();
    void askToodledoCompletedTasksQuestionThenSync(const std::shared_ptr<KRSyncAccount>& account);
    bool hasSyncRecords(const std::shared_ptr<KRSyncAccount>& account) const;
    // Runs `apply` on the main queue with the pane, unless it is gone.
    void onMain(std::function<void(AccountPreferencesViewController&)> apply);
    QString syncErrorText(const QVariantMap& results) const;
    // The listed pane of the host's window showing the account's row selected; null when none.
    static AccountPreferencesViewController* paneShowingAccount(KRPreferencesHost& host, const std::shared_ptr<KRSyncAccount>& account);
    // A sync runs (marked by its start notice) or operations other than the pane's own are queued.
    bool syncIsRunning() const;
    void saveIfIdle();
    // Queues one of the pane's engine requests: `answer` gets the results on the main queue.
    // `start` queues the operation with the completion it is given and says whether it did.
    using Completion = std::function<void(const QVariantMap& results)>;
    void paneRequest(const std::function<bool(Completion)>& start, std::function<void(AccountPreferencesViewController&, const QVariantMap&)> answer);

    // Sign-ins
    void kroHandleSignInAnswer(const std::shared_ptr<KRSyncAccount>& account, const QVariantMap& results);
    void googleSignIn(const std::shared_ptr<KRSyncAccount>& account, const QString& scope, bool calendar);
    void startBrowserSignIn(std::unique_ptr<OAuth2SignIn> signIn, std::function<void(qint64 code, const QString& message)> done);
    void clearCredentials(const std::shared_ptr<KRSyncAccount>& account);
    void refreshAfterSignIn(const std::shared_ptr<KRSyncAccount>& account);
    void showCalendarRowsForAccount(ObjectsToSyncKind kind);
    void colorWellChanged(const std::shared_ptr<KRCalCalendar>& calendar, const QColor& color);
    void iconButtonShows(QPushButton* button, const std::shared_ptr<KRCalCalendar>& calendar);
    // The colour well and icon button of the selected account's task or notes calendar.
    void wireCalendarControls(QPushButton* colorWell, QPushButton* iconButton, bool taskCalendar);
    // Asks a critical OK/Cancel question; the selected account after OK, else none.
    std::shared_ptr<KRSyncAccount> confirmedAccount(const QString& message, const QString& informative);
    void kroTaskmailAnswer(const std::shared_ptr<KRSyncAccount>& account, const QVariantMap& results);

    KRCalCalendarStore* m_store = nullptr;
    // Counts the reads of the list of items not synced; only the latest one is shown (main thread).
    quint64 m_itemsNotSyncedRead = 0;
    void loadItemsNotSynced(const std::shared_ptr<KRSyncAccount>& account);
    void showItemsNotSynced(const ItemsNotSynced& items);

    // Lists
    std::vector<AccountRow> m_userRows;
    std::vector<AccountRow> m_availableRows;
    std::shared_ptr<KRSyncAccount> m_selectedSyncAccount;
    bool m_ignoreTableViewSelectionChange = false;
    int m_syncingRow = -1; // index into m_userRows of the row whose sync runs
    QString m_syncingObjectID;
    bool m_saveAfterSync = false;
    // Engine requests of the pane itself on the scheduler's queue; they are no reason to wait.
    int m_paneRequests = 0;
    // Retries a waiting save while some other operation (no actual sync, so no end notice) runs.
    QTimer* m_saveRetry = nullptr;
    std::vector<platform::ObserverToken> m_observers;

    // Emoji
    QPointer<KRPopover> m_emojiPickerPopover;
    std::shared_ptr<KRCalCalendar> m_emojiCalendar;
    QPointer<QPushButton> m_emojiButton;

    // Reset and objects-to-sync sheets
    std::vector<ResetSyncSheetRow> m_resetRows;
    QList<QVariantMap> m_objectsRows;
    int m_objectsKind = ObjectsNone;
    bool m_objectsFetching = false;

    // Cloud
    bool m_kroFetchingStatistics = false;
    QVariantMap m_kroStatistics;
    QString m_kroTaskmail;

    // Google Calendar's past window of the shown account
    std::unique_ptr<SyncDate> m_gCalSyncMinDate;

    // Browser sign-in
    std::unique_ptr<platform::http::HttpClient> m_signInHttp;
    std::unique_ptr<OAuth2SignIn> m_browserSignIn;

    // Widgets of the main view
    QStackedWidget* m_rightHand = nullptr; // page 0 kinds list, page 1 account settings
    QTreeWidget* m_userAccountsTable = nullptr;
    QListWidget* m_availableAccountsTable = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QLineEdit* m_titleField = nullptr;
    QLineEdit* m_usernameField = nullptr;
    QLabel* m_lastSyncedField = nullptr;
    QLabel* m_itemsNotSyncedLabel = nullptr;
    QListWidget* m_itemsNotSyncedList = nullptr;
    QCheckBox* m_enabledButton = nullptr;
    QPushButton* m_syncButton = nullptr;
    QPushButton* m_resetSyncButton = nullptr;
    QPushButton* m_signInButton = nullptr;
    QPushButton* m_infoButton = nullptr;
    QScrollArea* m_detailArea = nullptr;
    QDialog* m_infoSheet = nullptr;
    QTextBrowser* m_infoView = nullptr;

    // Sheets
    QDialog* m_resetSyncSheet = nullptr;
    QListWidget* m_resetSyncTable = nullptr;
    QDialog* m_objectsSheet = nullptr;
    QLabel* m_objectsTitle = nullptr;
    QListWidget* m_objectsList = nullptr;
    QDialog* m_browserSheet = nullptr;

    // Cloud widgets
    QWidget* m_kroDetailView = nullptr;
    QDialog* m_kroSignInSheet = nullptr;
    QLineEdit* m_kroUserNameField = nullptr;
    QLineEdit* m_kroPasswordField = nullptr;
    QPushButton* m_kroSignInOk = nullptr;
    QLabel* m_kroSignInError = nullptr;
    QPushButton* m_kroHelpErrorButton = nullptr;
    QDialog* m_kroCreateSheet = nullptr;
    QLineEdit* m_kroCreateFields[4] = {};
    QPushButton* m_kroCreateOk = nullptr;
    QDialog* m_kroStatisticsSheet = nullptr;
    QLabel* m_kroStatisticsLabel = nullptr;
    QDialog* m_kroTaskmailSheet = nullptr;
    QLabel* m_kroTaskmailLabel = nullptr;
    QPushButton* m_kroTaskColor = nullptr;
    QPushButton* m_kroNoteColor = nullptr;
    QPushButton* m_kroTaskIcon = nullptr;
    QPushButton* m_kroNoteIcon = nullptr;
    QCheckBox* m_kroPlainNotesSwitch = nullptr;
    QCheckBox* m_kroSyncSettingsSwitch = nullptr;
    QPushButton* m_kroDefaultTasksButton = nullptr;
    QPushButton* m_kroDefaultNotesButton = nullptr;

    // Google widgets
    QWidget* m_gCalDetailView = nullptr;
    QCheckBox* m_gCalEventStatusSwitch = nullptr;
    QComboBox* m_gCalAlarmPopUp = nullptr;
    QComboBox* m_gCalSyncPreviousPopUp = nullptr;
    QWidget* m_gTaskDetailView = nullptr;
    QPushButton* m_gTaskColor = nullptr;
    QPushButton* m_gTaskIcon = nullptr;
    QCheckBox* m_gTaskMetadata = nullptr;

    // Toodledo widgets
    QWidget* m_toodledoDetailView = nullptr;
    QCheckBox* m_ekEventsSwitch = nullptr;
    QCheckBox* m_ekRemindersSwitch = nullptr;
    QCheckBox* m_toodledoNotesSwitch = nullptr;
    QCheckBox* m_toodledoAlarmsSwitch = nullptr;
    QPushButton* m_toodledoTaskColor = nullptr;
    QPushButton* m_toodledoNoteColor = nullptr;
    QPushButton* m_toodledoTaskIcon = nullptr;
    QPushButton* m_toodledoNoteIcon = nullptr;
};
