/*
 * Runs a settings pane where the user adds, renames, enables, signs in, syncs and removes sync
 * accounts. The two lists mirror m_userRows and m_availableRows by row number, and a selected
 * account row is resolved through its object URI into m_selectedSyncAccount, which the detail page
 * and the actions read. A change goes to the account object first, then to
 * saveAccountChangesToDatabase, which puts the save off while a sync runs. Background answers and
 * notices hop to the main queue and check there that the pane still exists.
 * m_ignoreTableViewSelectionChange keeps list rebuilds from being taken for a user's choice.
 */
#include "preferences/accounts/AccountPreferencesViewController.h"
#include "platform/StaticInit.h"
#include "preferences/accounts/AccountPaneWidgets.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/widgets/Popover.h"
#include "editors/fields/EditorAlerts.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/SyncDate.h"
#include "sync/core/SyncErrors.h"
#include "sync/oauth2/OAuth2SignIn.h"
#include "sync/scheduler/ApplicationSyncController.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

#include "platform/http/HttpClient.h"

#include <algorithm>

#include <QCheckBox>
#include <QTimer>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

using AccountText::loc;
using namespace accountpane;

namespace {

// The attribute every kind of synced item shows its name in.
const QString kItemTitleKey = QStringLiteral("title");

// Builds a fresh set of callbacks on each call, so setServices can take single defaults from it
// without touching the set in use.
AccountPaneServices defaultServices()
{
    AccountPaneServices s;
    s.syncAccount = [](const std::shared_ptr<KRSyncAccount>& account, quint64 options) {
        ApplicationSyncController::shared()->syncAccount(account, options);
    };
    s.notify = [](const QString& title, const QString& text) {
        // Each notification gets the same identifier, whatever its title and text.
        platform::UserNotification n;
        n.identifier = AccountPreferencesViewController::kNotificationIdentifier;
        n.title = title;
        n.informativeText = text;
        platform::UserNotificationCenter::defaultCenter().deliverNotification(n);
    };
    s.openBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The mirrored system calendars are rows of the default store while mirroring is on.
    s.systemEventCalendarTitles = []() -> std::optional<QStringList> {
        KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
        if (!store || !KRDefaultKeys::sharedGroupDefaults().boolForKey(KRDefaultKeys::KREventKitSupportOn))
            return std::nullopt;
        QStringList titles;
        for (const auto& calendar : store->fetchObjects<KRCalCalendarEK>())
            titles << calendar->title();
        return titles;
    };
    return s;
}

// The set lives in a function-local static, so it is built on first use and does not depend on the
// order in which globals are initialised.
AccountPaneServices& servicesStorage()
{
    static AccountPaneServices s = defaultServices();
    return s;
}

// The values are the tree's column indexes and must stay in step with the header labels and the
// column count of 3 in buildMainView.
enum TreeColumn { ColumnType = 0, ColumnDetail = 1, ColumnSyncing = 2 };

// A save the pane still owed when it closed: made once no operation runs any more.
void saveWhenIdle(KRCalCalendarStore* store)
{
    // The check repeats every kSaveRetryMs until the sync controller is idle. The timer captures
    // the store alone, because the pane that owed the save is already being destroyed.
    if (ApplicationSyncController::shared()->isSynching()) {
        QTimer::singleShot(AccountPreferencesViewController::kSaveRetryMs, [store] { saveWhenIdle(store); });
        return;
    }
    // A failure is only logged here, since the pane that would have raised an alert is gone.
    const objectstore::Error error = store->saveChanges();
    if (error.isError())
        KR_LOG_ERROR(QStringLiteral("[AccountPreferencesViewController]  the account changes could not be saved: %1").arg(error.message));
}

} // namespace

// Replaces the whole set, not just the callbacks given: an empty member falls back to its default,
// not to the one installed before. Passing an empty AccountPaneServices therefore restores all the
// defaults, and callers of services() need not test these four callbacks for null.
void AccountPreferencesViewController::setServices(AccountPaneServices services)
{
    AccountPaneServices d = defaultServices();
    if (!services.syncAccount)
        services.syncAccount = d.syncAccount;
    if (!services.notify)
        services.notify = d.notify;
    if (!services.openBrowser)
        services.openBrowser = d.openBrowser;
    if (!services.systemEventCalendarTitles)
        services.systemEventCalendarTitles = d.systemEventCalendarTitles;
    servicesStorage() = std::move(services);
}

// Hands out the shared set by reference, so a change made through it reaches every pane.
AccountPaneServices& AccountPreferencesViewController::services() { return servicesStorage(); }

// ---- Set-up ----

AccountPreferencesViewController::AccountPreferencesViewController(QWidget* parent)
    : QWidget(parent), m_store(KRCalCalendarStore::defaultCalendarStore())
{
    // The order matters from here on: the widgets must exist before the lists are filled, and the
    // lists must be filled before a notice can ask for a refresh. The closing addAccount leaves
    // the pane on the kinds list with no account selected.
    setObjectName(kIdentifier);
    buildMainView();
    buildResetSyncSheet();
    buildObjectsToSyncSheet();
    setupUserAccountListSelectingAccount(nullptr);
    setupAvailableAccountList();
    observeNotifications();
    addAccount();
}

AccountPreferencesViewController::~AccountPreferencesViewController()
{
    // The observers go first, so that no new notice is relayed to a pane that is being torn down.
    m_observers.clear();
    // Dropped without its completion: a closing pane changes no account.
    m_browserSignIn.reset();
    // A set m_saveAfterSync means that a change was accepted but not yet written. The pane's retry
    // timer dies with it, so the duty passes to saveWhenIdle, which needs no pane.
    if (m_saveAfterSync && m_store)
        saveWhenIdle(m_store);
}

QIcon AccountPreferencesViewController::toolbarItemImage() const { return QIcon::fromTheme(QStringLiteral("system-users")); }

QString AccountPreferencesViewController::toolbarItemLabel() const { return loc(QStringLiteral("Account")); }


void AccountPreferencesViewController::buildMainView()
{
    auto* layout = new QHBoxLayout(this);

    // Left: the accounts, with add and remove below.
    auto* left = new QVBoxLayout;
    m_userAccountsTable = new QTreeWidget(this);
    m_userAccountsTable->setObjectName(QStringLiteral("userAccountsTableView"));
    m_userAccountsTable->setAccessibleName(loc(QStringLiteral("Sync accounts")));
    m_userAccountsTable->setColumnCount(3);
    m_userAccountsTable->setHeaderLabels({loc(QStringLiteral("Service")), loc(QStringLiteral("Account")), QString()});
    m_userAccountsTable->setRootIsDecorated(false);
    m_userAccountsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // The account's name takes the room the service and the sync mark leave, elided with its
    // full text as a tool tip, so the list never scrolls sideways.
    m_userAccountsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_userAccountsTable->setTextElideMode(Qt::ElideRight);
    auto* header = m_userAccountsTable->header();
    // The last column is the narrow sync mark. Left to stretch, it would take the room meant for
    // the account's name.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(ColumnType, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColumnDetail, QHeaderView::Stretch);
    header->setSectionResizeMode(ColumnSyncing, QHeaderView::ResizeToContents);
    // m_selectedSyncAccount is refreshed even while the ignore flag is set, so it follows the
    // table during a rebuild. The flag holds back only the switch of the right-hand page.
    connect(m_userAccountsTable, &QTreeWidget::itemSelectionChanged, this, [this] {
        readInSelectedSyncAccount();
        if (!m_ignoreTableViewSelectionChange)
            showSelectedUserAccountSpecificDetail();
    });
    left->addWidget(m_userAccountsTable);
    auto* buttons = new QHBoxLayout;
    m_addButton = makeButton(QStringLiteral("+"), loc(QStringLiteral("Add Account")), this);
    m_removeButton = makeButton(QStringLiteral("-"), loc(QStringLiteral("Remove Account")), this);
    connect(m_addButton, &QPushButton::clicked, this, [this] { addAccount(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { removeAccount(); });
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_removeButton);
    buttons->addStretch();
    left->addLayout(buttons);
    // The system-calendar options: each switch is bound to its setting and rests for a moment
    // after a click, while the bridge starts or stops mirroring.
    const auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    m_ekEventsSwitch = new QCheckBox(loc(QStringLiteral("Show system calendars")), this);
    m_ekRemindersSwitch = new QCheckBox(loc(QStringLiteral("Show system reminders")), this);
    for (const auto& [box, key] : {std::pair{m_ekEventsSwitch, KRDefaultKeys::KREventKitSupportOn},
                                   std::pair{m_ekRemindersSwitch, KRDefaultKeys::KREKReminderSupportOn}}) {
        // The stored setting is read before clicked is connected. That signal comes from the
        // user's clicks and not from setChecked, so filling in the state writes nothing back.
        box->setChecked(defaults.boolForKey(key));
        // The init captures copy the pointer and the key for each switch, as the structured
        // bindings end with their loop pass. The setting is written before the switch is disabled
        // for its rest.
        connect(box, &QCheckBox::clicked, this, [this, box = box, key = key](bool on) {
            KRDefaultKeys::sharedGroupDefaults().setBool(on, key);
            ekOptionCheckboxToggled(box);
        });
        left->addWidget(box);
    }
    layout->addLayout(left, 1);

    // Right: the kinds list while adding, the account's settings otherwise.
    m_rightHand = new QStackedWidget(this);
    // This page is added first and so has index 0, and the settings page has index 1.
    // isAvailableAccountsViewShowing, addAccount and showSelectedUserAccountSpecificDetail depend
    // on those two numbers.
    auto* kindsBox = new QWidget(m_rightHand);
    auto* kindsLayout = new QVBoxLayout(kindsBox);
    kindsLayout->addWidget(new QLabel(loc(QStringLiteral("Choose a service to add:")), kindsBox));
    m_availableAccountsTable = new QListWidget(kindsBox);
    m_availableAccountsTable->setObjectName(QStringLiteral("availableAccountsTableView"));
    m_availableAccountsTable->setAccessibleName(loc(QStringLiteral("Services")));
    connect(m_availableAccountsTable, &QListWidget::itemSelectionChanged, this, [this] {
        if (m_ignoreTableViewSelectionChange)
            return;
        const int row = m_availableAccountsTable->currentRow();
        // The current row can outlive its selection, for example after clearSelection, so the item
        // must also be selected before an account is created for it.
        if (row >= 0 && m_availableAccountsTable->currentItem() && m_availableAccountsTable->currentItem()->isSelected())
            selectAvailableAccountRow(row);
    });
    kindsLayout->addWidget(m_availableAccountsTable);
    m_infoButton = makeButton(loc(QStringLiteral("About this service")), loc(QStringLiteral("About this service")), kindsBox);
    connect(m_infoButton, &QPushButton::clicked, this, [this] {
        // The button works on the current row, which may remain after the selection has been
        // cleared. With no current row, -1 fails the range check and nothing opens.
        const int row = m_availableAccountsTable->currentRow();
        if (row >= 0 && row < int(m_availableRows.size()))
            showAccountInfo(m_availableRows[size_t(row)]);
    });
    kindsLayout->addWidget(m_infoButton);
    m_rightHand->addWidget(kindsBox);

    auto* settings = new QWidget(m_rightHand);
    auto* form = new QVBoxLayout(settings);
    // Adds one labelled line to the form. The buddy link makes the mnemonic in a label such as
    // "&Title:" move the focus to its field. The lambda captures by reference and must not be kept
    // beyond this method.
    auto field = [&](const QString& label, QWidget* w) {
        auto* row = new QHBoxLayout;
        auto* l = new QLabel(label, settings);
        l->setBuddy(w);
        row->addWidget(l);
        row->addWidget(w, 1);
        form->addLayout(row);
    };
    m_titleField = new QLineEdit(settings);
    m_titleField->setAccessibleName(loc(QStringLiteral("Account title")));
    // editingFinished comes on Return and also when the field loses focus, so it often arrives
    // with the text unchanged. renameSelectedAccount filters those out.
    connect(m_titleField, &QLineEdit::editingFinished, this, [this] { renameSelectedAccount(m_titleField->text()); });
    field(loc(QStringLiteral("&Title:")), m_titleField);
    m_usernameField = new QLineEdit(settings);
    m_usernameField->setReadOnly(true);
    m_usernameField->setAccessibleName(loc(QStringLiteral("User name")));
    field(loc(QStringLiteral("&User:")), m_usernameField);
    m_lastSyncedField = new QLabel(settings);
    m_lastSyncedField->setAccessibleName(loc(QStringLiteral("Last synced")));
    field(loc(QStringLiteral("Last Synced:")), m_lastSyncedField);
    m_itemsNotSyncedLabel = new QLabel(settings);
    m_itemsNotSyncedLabel->setWordWrap(true);
    form->addWidget(m_itemsNotSyncedLabel);
    m_itemsNotSyncedList = new QListWidget(settings);
    m_itemsNotSyncedList->setAccessibleName(loc(QStringLiteral("Items not synced yet")));
    m_itemsNotSyncedList->setSelectionMode(QAbstractItemView::NoSelection);
    m_itemsNotSyncedList->setMaximumHeight(100);
    m_itemsNotSyncedLabel->setBuddy(m_itemsNotSyncedList);
    form->addWidget(m_itemsNotSyncedList);
    m_enabledButton = new QCheckBox(loc(QStringLiteral("&Enabled")), settings);
    m_enabledButton->setAccessibleName(loc(QStringLiteral("Account enabled")));
    // clicked rather than toggled, so that filling in the check mark for another account does not
    // enable or disable that account.
    connect(m_enabledButton, &QCheckBox::clicked, this, [this](bool on) { userAccountEnabled(on); });
    form->addWidget(m_enabledButton);
    auto* actions = new QHBoxLayout;
    m_syncButton = makeButton(loc(QStringLiteral("Sync Now")), loc(QStringLiteral("Sync Now")), settings);
    // Created without text because its caption depends on the account's sync state.
    // resetSyncButtonEnabled sets the caption later, while the accessible name stays the same.
    m_resetSyncButton = makeButton(QString(), loc(QStringLiteral("Reset Sync")), settings);
    m_signInButton = makeButton(loc(QStringLiteral("Sign In…")), loc(QStringLiteral("Sign In")), settings);
    connect(m_syncButton, &QPushButton::clicked, this, [this] { performSync(); });
    connect(m_resetSyncButton, &QPushButton::clicked, this, [this] { performResetSync(); });
    connect(m_signInButton, &QPushButton::clicked, this, [this] { signInForAccount(selectedSyncAccount()); });
    actions->addWidget(m_syncButton);
    actions->addWidget(m_resetSyncButton);
    actions->addWidget(m_signInButton);
    actions->addStretch();
    form->addLayout(actions);
    // Holds the view of the selected account's kind, which showDetailView swaps in and out.
    m_detailArea = new QScrollArea(settings);
    m_detailArea->setWidgetResizable(true);
    m_detailArea->setAccessibleName(loc(QStringLiteral("Account options")));
    form->addWidget(m_detailArea, 1);
    m_rightHand->addWidget(settings);
    layout->addWidget(m_rightHand, 2);

    m_infoSheet = new QDialog(this);
    m_infoSheet->setWindowModality(Qt::WindowModal);
    auto* infoLayout = new QVBoxLayout(m_infoSheet);
    m_infoView = new QTextBrowser(m_infoSheet);
    // The description is the program's own text; nothing in it is fetched from the network.
    m_infoView->setOpenLinks(false);
    m_infoView->setOpenExternalLinks(false);
    m_infoView->setAccessibleName(loc(QStringLiteral("Service description")));
    infoLayout->addWidget(m_infoView);
    auto* close = makeButton(loc(QStringLiteral("OK")), loc(QStringLiteral("Close")), m_infoSheet);
    // Closing goes through reject. The dialog is a child of the pane and is reused, so its text is
    // set anew each time it opens.
    connect(close, &QPushButton::clicked, m_infoSheet, &QDialog::reject);
    infoLayout->addWidget(close);
}

void AccountPreferencesViewController::observeNotifications()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    // A QPointer turns null when the pane is destroyed, which a captured this would not. It is
    // tested on the main queue, just before use, because the pane may go away between the post and
    // its handling.
    QPointer<AccountPreferencesViewController> self(this);
    // Notices may be posted from sync queues; the pane handles them on the main queue.
    auto relay = [self](void (AccountPreferencesViewController::*handler)(const platform::Notification&)) {
        return [self, handler](const platform::Notification& n) {
            // The notice is captured by value, because the reference passed to the observer need
            // not outlive the post that delivered it.
            platform::dispatch::mainQueue().async([self, handler, n] {
                if (self)
                    (self.data()->*handler)(n);
            });
        };
    };
    m_observers.emplace_back(center, center.addObserver(KRSyncStatusStartedNotification, nullptr, relay(&AccountPreferencesViewController::syncStarted)));
    // syncEnded takes no notice, so its signature does not fit relay and the same hop to the main
    // queue is written out here.
    m_observers.emplace_back(center, center.addObserver(KRSyncStatusEndedNotification, nullptr, [self](const platform::Notification&) {
        platform::dispatch::mainQueue().async([self] {
            if (self)
                self->syncEnded();
        });
    }));
    m_observers.emplace_back(center, center.addObserver(DatabaseRefreshedNotification, nullptr, relay(&AccountPreferencesViewController::databaseChanged)));
    m_observers.emplace_back(center, center.addObserver(KRCalendarStoreChangedNotification, m_store, relay(&AccountPreferencesViewController::databaseChanged)));
}

// Queues the work even when called on the main queue, so it runs after the caller has moved on. If
// the pane is gone by then, the work is dropped without a word to the caller.
void AccountPreferencesViewController::onMain(std::function<void(AccountPreferencesViewController&)> apply)
{
    QPointer<AccountPreferencesViewController> self(this);
    platform::dispatch::mainQueue().async([self, apply = std::move(apply)] {
        if (self)
            apply(*self);
    });
}

// ---- Lists ----

void AccountPreferencesViewController::setupUserAccountListSelectingAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    // The table passes through states with no selection while it is rebuilt. Without the flag,
    // each of them would switch the right-hand page to the kinds list.
    m_ignoreTableViewSelectionChange = true;
    auto accounts = m_store ? m_store->fetchObjects<KRSyncAccount>({}, {}, true)
                            : std::vector<std::shared_ptr<KRSyncAccount>>{};
    // Titles are compared in lower case and in the user's locale. The sort is stable, so accounts
    // titled "Work" and "work" compare equal and keep the order in which they were fetched.
    std::stable_sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a->title().toLower(), b->title().toLower()) < 0;
    });
    m_userRows.clear();
    int selected = -1;
    // Accounts are matched by the URI of their object ID, not by pointer or title. A null account
    // leaves this empty and selects nothing.
    const QString wanted = account ? account->objectID().uriRepresentation().toString() : QString();
    for (const auto& a : accounts) {
        AccountRow row = AccountRow::forAccount(*a);
        // The size before the push is the index the row is about to get: with two rows stored, a
        // match on the third account gives 2.
        if (!wanted.isEmpty() && row.accountObjectID == wanted)
            selected = int(m_userRows.size());
        // A sync that runs keeps its mark through a rebuild.
        row.isSyncing = !m_syncingObjectID.isEmpty() && row.accountObjectID == m_syncingObjectID;
        m_userRows.push_back(std::move(row));
    }
    // The index is worked out again from the marks, because a rename or a new account can move the
    // syncing row. If the account being synced was in row 0 and another now sorts before it, this
    // becomes 1. It stays -1 when no listed account syncs.
    m_syncingRow = -1;
    for (size_t i = 0; i < m_userRows.size(); ++i)
        if (m_userRows[i].isSyncing)
            m_syncingRow = int(i);
    fillUserAccountTable();
    // fillUserAccountTable restores the selection by row number, and after a new sort that row may
    // hold another account. It is cleared before the wanted row is selected.
    m_userAccountsTable->clearSelection();
    if (selected >= 0) {
        m_userAccountsTable->setCurrentItem(m_userAccountsTable->topLevelItem(selected));
        m_userAccountsTable->topLevelItem(selected)->setSelected(true);
    }
    // Called outright because clearing a table with nothing selected sends no signal, and
    // m_selectedSyncAccount would then keep its former value.
    readInSelectedSyncAccount();
    m_ignoreTableViewSelectionChange = false;
}

void AccountPreferencesViewController::fillUserAccountTable()
{
    // The former value is put back at the end instead of plain false, so a caller that already
    // suppresses selection handling keeps it suppressed after this call.
    const bool ignoring = std::exchange(m_ignoreTableViewSelectionChange, true);
    // Clearing the table destroys its items, so the selection is remembered as row numbers. That
    // is right only while the rows keep their order; a caller that reorders or removes rows must
    // set the selection itself afterwards.
    QList<int> selectedRows;
    for (auto* item : m_userAccountsTable->selectedItems())
        selectedRows << m_userAccountsTable->indexOfTopLevelItem(item);
    m_userAccountsTable->clear();
    for (const AccountRow& row : m_userRows) {
        auto* item = new QTreeWidgetItem(m_userAccountsTable);
        item->setText(ColumnType, row.accountType);
        item->setForeground(ColumnType, row.accountTypeTextColor);
        item->setIcon(ColumnType, QIcon::fromTheme(row.accountTypeImage));
        item->setText(ColumnDetail, row.accountDetailText);
        item->setForeground(ColumnDetail, row.accountDetailTextColor);
        item->setToolTip(ColumnDetail, row.accountDetailText);
        item->setText(ColumnSyncing, row.isSyncing ? loc(QStringLiteral("Syncing…")) : QString());
        // Gives assistive tools the service and the account in one text. Type "A" with detail "B"
        // reads "A, B".
        item->setData(ColumnType, Qt::AccessibleTextRole, row.accountType + QStringLiteral(", ") + row.accountDetailText);
    }
    // The sync mark's column takes room only while an account syncs.
    m_userAccountsTable->setColumnHidden(
        ColumnSyncing, std::none_of(m_userRows.begin(), m_userRows.end(), [](const AccountRow& r) { return r.isSyncing; }));
    for (int r : selectedRows)
        if (auto* item = m_userAccountsTable->topLevelItem(r))
            item->setSelected(true);
    m_ignoreTableViewSelectionChange = ignoring;
}

void AccountPreferencesViewController::setupAvailableAccountList()
{
    // Filling the list must not look like a click, as selectAvailableAccountRow would create an
    // account for it. The flag ends as false, even if the caller had set it.
    m_ignoreTableViewSelectionChange = true;
    m_availableRows.clear();
    m_availableAccountsTable->clear();
    for (const AccountKind& kind : AccountKinds::all()) {
        // A kind that cannot be added is left out of the list and of m_availableRows alike. Both
        // must skip the same kinds, because a list row is used directly as an index into the
        // vector.
        if (!kind.canAddAccountWithStore(m_store))
            continue;
        AccountRow row;
        row.accountClass = kind.className;
        row.accountType = kind.serviceTitle;
        row.accountTypeImage = kind.serviceImage;
        auto* item = new QListWidgetItem(QIcon::fromTheme(row.accountTypeImage), row.accountType, m_availableAccountsTable);
        item->setData(Qt::AccessibleTextRole, row.accountType);
        m_availableRows.push_back(std::move(row));
    }
    m_availableAccountsTable->clearSelection();
    // The current row is dropped along with the selection, so the info button has no row to act on
    // until the user picks one.
    m_availableAccountsTable->setCurrentRow(-1);
    m_ignoreTableViewSelectionChange = false;
}

bool AccountPreferencesViewController::isAvailableAccountsViewShowing() const { return m_rightHand->currentIndex() == 0; }

// Selects without the ignore flag, so the selection signal loads the account and shows its
// settings just as a click does. A row out of range only clears the selection, and if there was
// one the pane returns to the kinds list.
void AccountPreferencesViewController::selectUserAccountRow(int row)
{
    m_userAccountsTable->clearSelection();
    if (auto* item = m_userAccountsTable->topLevelItem(row)) {
        m_userAccountsTable->setCurrentItem(item);
        item->setSelected(true);
    }
}

void AccountPreferencesViewController::selectAvailableAccountRow(int row)
{
    if (row < 0 || row >= int(m_availableRows.size()))
        return;
    const QString kindClass = m_availableRows[size_t(row)].accountClass;
    const AccountKind* kind = AccountKinds::kindOfClass(kindClass);
    if (!kind)
        return;
    // This kind gets no account object here: its sign-in starts with a null account, and the save
    // and list rebuild below are skipped.
    if (kindClass == AccountKinds::kCloud) {
        kroShowUserAccountSignInForAccount(nullptr);
    } else {
        // Asked again at the moment of the click, because the list was filled earlier and the
        // store's accounts may have changed since.
        if (!kind->canAddAccountWithStore(m_store))
            return;
        // Stored before its sign-in opens, so that it is listed (not set up) whatever the sign-in does.
        auto account = kind->addAccountUsingStore(m_store);
        if (!account)
            return;
        // The save comes before the rebuild and the sign-in. While a sync runs it is only noted
        // for later, yet the account is still listed, as the rebuild does not wait for the save.
        saveAccountChangesToDatabase();
        setupUserAccountListSelectingAccount(account);
        (this->*kind->signIn)(account);
    }
    // The row is released so that the same service can be chosen again: a click on a row that is
    // still selected would send no selection change.
    m_ignoreTableViewSelectionChange = true;
    m_availableAccountsTable->clearSelection();
    m_ignoreTableViewSelectionChange = false;
}

// Treats a deleted account as no selection without clearing the member. Callers should use this
// method rather than the field, which may still hold the deleted object.
std::shared_ptr<KRSyncAccount> AccountPreferencesViewController::selectedSyncAccount() const
{
    if (m_selectedSyncAccount && m_selectedSyncAccount->isDeleted())
        return nullptr;
    return m_selectedSyncAccount;
}

// Sets the member alone and leaves the table's selection as it is, so the next
// readInSelectedSyncAccount overwrites the value with whatever the table has selected.
void AccountPreferencesViewController::setSelectedSyncAccount(const std::shared_ptr<KRSyncAccount>& account) { m_selectedSyncAccount = account; }

// Goes from the selected item to its row, from there to the stored URI and then to the object in
// the store. If a step fails, or the object is not a sync account, the result is null, and that
// null replaces the former selection.
void AccountPreferencesViewController::readInSelectedSyncAccount()
{
    std::shared_ptr<KRSyncAccount> account;
    const auto items = m_userAccountsTable->selectedItems();
    if (!items.isEmpty() && m_store) {
        const int row = m_userAccountsTable->indexOfTopLevelItem(items.first());
        if (row >= 0 && row < int(m_userRows.size()))
            account = std::dynamic_pointer_cast<KRSyncAccount>(m_store->objectWithURI(m_userRows[size_t(row)].accountObjectID));
    }
    m_selectedSyncAccount = account;
}

// ---- Lifecycle ----

void AccountPreferencesViewController::addAccount()
{
    if (!isAvailableAccountsViewShowing())
        m_rightHand->setCurrentIndex(0);
    // Without the flag, clearing the selection would reach showSelectedUserAccountSpecificDetail,
    // which finds no account and calls this method again.
    m_ignoreTableViewSelectionChange = true;
    m_userAccountsTable->clearSelection();
    m_selectedSyncAccount = nullptr;
    m_ignoreTableViewSelectionChange = false;
}

void AccountPreferencesViewController::removeAccount()
{
    const auto items = m_userAccountsTable->selectedItems();
    if (items.isEmpty())
        return;
    const int row = m_userAccountsTable->indexOfTopLevelItem(items.first());
    if (row < 0 || row >= int(m_userRows.size()))
        return;
    // The URI is copied before the alert opens. The alert runs an event loop in which notices can
    // rebuild m_userRows, so the row number may mean another account once the user has answered.
    const QString uri = m_userRows[size_t(row)].accountObjectID;
    EditorAlert alert{EditorAlert::Style::Warning, loc(QStringLiteral("Remove the selected sync account?")), loc(QStringLiteral("RemoveAccountMessage")),
                      {loc(QStringLiteral("Remove Account")), loc(QStringLiteral("Cancel"))}};
    if (EditorAlerts::runModal(alert) != EditorAlerts::kFirstButtonReturn)
        return;
    // Looked up only after the answer, as the account may have gone while the alert was open. In
    // that case there is nothing left to remove.
    auto account = std::dynamic_pointer_cast<KRSyncAccount>(m_store->objectWithURI(uri));
    if (!account)
        return;
    QPointer<AccountPreferencesViewController> self(this);
    // The removal reports through a callback, so the list is left alone until the outcome is
    // known. The row stays visible in the meantime.
    KRSyncAccountSetup::removeAccountKeepingData(account, false, m_store, [self, uri](ResetOutcome outcome) {
        if (!self)
            return;
        // The pane is tested again inside the queued block, since it can be closed between the
        // callback and its turn on the main queue.
        platform::dispatch::mainQueue().async([self, uri, outcome] {
            if (!self)
                return;
            if (outcome != ResetOutcome::Done) {
                // The account stays; the scheduler has told the user why.
                self->setupUserAccountListSelectingAccount(self->selectedSyncAccount());
                return;
            }
            self->m_ignoreTableViewSelectionChange = true;
            // The row is found by its URI, because its number may have changed while the removal
            // was under way.
            std::erase_if(self->m_userRows, [&](const AccountRow& r) { return r.accountObjectID == uri; });
            if (self->m_syncingObjectID == uri)
                self->m_syncingObjectID.clear();
            self->fillUserAccountTable();
            // The kinds are asked again, as canAddAccountWithStore may answer differently now that
            // the store holds one account less.
            self->setupAvailableAccountList();
            self->m_ignoreTableViewSelectionChange = false;
            // The refill above reselects by row number, which may now be the account that followed
            // the removed one. addAccount clears that selection and shows the kinds list.
            self->addAccount();
        });
    });
}

void AccountPreferencesViewController::userAccountEnabled(bool on)
{
    auto account = selectedSyncAccount();
    if (!account)
        return;
    // An unchanged state is not saved, but the list and the details are still refreshed, which
    // brings the check mark back in line with the account.
    if (account->enabled() != on) {
        account->setEnabled(on);
        saveAccountChangesToDatabase();
    }
    setupUserAccountListSelectingAccount(account);
    // Needed because the rebuild suppresses selection handling, so the buttons would otherwise
    // keep the state they had before the change.
    showSelectedUserAccountSpecificDetail();
}

void AccountPreferencesViewController::renameSelectedAccount(const QString& title)
{
    auto account = selectedSyncAccount();
    // Stops the many editingFinished signals that carry no change from causing a save and a
    // rebuild.
    if (!account || account->title() == title)
        return;
    account->setTitle(title);
    saveAccountChangesToDatabase();
    // The list is sorted by title, so the renamed account may move. Passing it along keeps it
    // selected in its new row.
    setupUserAccountListSelectingAccount(account);
}

void AccountPreferencesViewController::signInForAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    if (!account)
        return;
    // signIn is a pointer to a member of this class held by the kind, so each kind picks its own
    // method. An account of no known kind is left as it is.
    if (const AccountKind* kind = AccountKinds::kindOf(*account))
        (this->*kind->signIn)(account);
}

void AccountPreferencesViewController::showSelectedUserAccountSpecificDetail()
{
    auto account = selectedSyncAccount();
    if (!account) {
        addAccount();
        return;
    }
    // The kind's own view.
    if (const AccountKind* kind = AccountKinds::kindOf(*account))
        (this->*kind->showDetail)(account);
    // Runs after the kind's own view has been set up, so for the shared fields the values written
    // here are the ones that stay.
    setSharedUserAccountDetailFieldsForAccount(account);
    if (isAvailableAccountsViewShowing())
        m_rightHand->setCurrentIndex(1);

    // The buttons follow the account's sync state.
    if (account->enabled() && !account->password().isEmpty()) {
        // A first sync still to come leaves no Sync Now button: the other button takes its place,
        // under the first-time caption. Otherwise both can show, with Sync Now hidden again if the
        // controller says the next sync would be a first one.
        if (account->firstTimeSync()) {
            syncButtonEnabled(false);
            resetSyncButtonEnabled(true, loc(QStringLiteral("FirstTimeSync")));
        } else {
            syncButtonEnabled(!ApplicationSyncController::nextSyncWillBeFirstTimeForAccount(*account));
            resetSyncButtonEnabled(true, loc(QStringLiteral("Reset Sync")));
        }
    } else {
        // A disabled account, or one with no password stored, can neither sync nor reset, so both
        // buttons are hidden.
        syncButtonEnabled(false);
        resetSyncButtonEnabled(false, QString());
    }
}

void AccountPreferencesViewController::syncButtonEnabled(bool on) { m_syncButton->setHidden(!on); }

// Shows the button only when it is both wanted and has a caption. A call with true and an empty
// title hides it, so that no blank button appears.
void AccountPreferencesViewController::resetSyncButtonEnabled(bool on, const QString& title)
{
    const bool show = on && !title.isEmpty();
    m_resetSyncButton->setHidden(!show);
    m_resetSyncButton->setEnabled(show);
    m_resetSyncButton->setText(show ? title : QString());
}

void AccountPreferencesViewController::setSharedUserAccountDetailFieldsForAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    if (!account) {
        m_titleField->clear();
        m_usernameField->clear();
        m_lastSyncedField->clear();
        m_enabledButton->setChecked(false);
        m_itemsNotSyncedLabel->clear();
        m_itemsNotSyncedList->clear();
        m_itemsNotSyncedList->hide();
        return;
    }
    // Setting the text from code does not send editingFinished, so showing an account never counts
    // as renaming it.
    m_titleField->setText(account->title());
    m_enabledButton->setChecked(account->enabled());
    m_usernameField->setText(account->username());
    // An account counts as never synced when it has no date, and also when its date is distantPast
    // or earlier, which would otherwise be displayed as a real day.
    const bool never = !account->hasLastFullSyncDate() || account->lastFullSyncDate() <= NSDateExtensions::distantPast;
    m_lastSyncedField->setText(never ? loc(AccountText::kNotSynced) : formatDateForDisplay(account->lastFullSyncDate()));

    // The list of waiting items arrives later from the store's block. Until then the label and the
    // list keep what they showed before.
    loadItemsNotSynced(account);
}

void AccountPreferencesViewController::loadItemsNotSynced(const std::shared_ptr<KRSyncAccount>& account)
{
    // Each read gets its own number, and only the latest may show its answer. If account A starts
    // read 5 and the user then picks B, which starts read 6, the answer for 5 no longer matches
    // and is dropped.
    const quint64 read = ++m_itemsNotSyncedRead;
    if (!m_store)
        return;
    QPointer<AccountPreferencesViewController> self(this);
    // Only the ID goes into the block, and the account is looked up again in the store handed to
    // it, so the pane's own object is not used there.
    const objectstore::ObjectID accountID = account->objectID();
    m_store->performBlock([self, read, accountID](KRCalCalendarStore* store) {
        const auto account = std::dynamic_pointer_cast<KRSyncAccount>(store->objectWithID(accountID));
        ItemsNotSynced items = account ? itemsNotSyncedForAccount(*store, account) : ItemsNotSynced{};
        platform::dispatch::mainQueue().async([self, read, items = std::move(items)] {
            // A later selection has its own read on the way.
            if (self && read == self->m_itemsNotSyncedRead)
                self->showItemsNotSynced(items);
        });
    });
}

void AccountPreferencesViewController::showItemsNotSynced(const ItemsNotSynced& items)
{
    m_itemsNotSyncedList->clear();
    m_itemsNotSyncedList->addItems(items.titles);
    // The label reports the outcome even when there are no titles, so an empty list can be hidden.
    m_itemsNotSyncedList->setVisible(!items.titles.isEmpty());
    // A failed read is tested first. Its total is 0, which would otherwise be announced as
    // everything being synced.
    if (items.failed)
        m_itemsNotSyncedLabel->setText(loc(AccountText::kItemsNotSyncedUnreadable));
    else
        m_itemsNotSyncedLabel->setText(items.total == 0 ? loc(AccountText::kAllItemsSynced) : loc(AccountText::kItemsNotSynced).arg(items.total));
}

AccountPreferencesViewController::ItemsNotSynced AccountPreferencesViewController::itemsNotSyncedForAccount(KRCalCalendarStore& store,
                                                                                                         const std::shared_ptr<KRSyncAccount>& account)
{
    ItemsNotSynced out;
    if (!account)
        return out;
    // Only the waiting records are read, and the items of the first few of them.
    const auto request = store.makeRequest(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("account == %@ AND (needsSync == 1 OR pendingSync == 1)"),
                                           {objectstore::objectVariant(account)}, true, 0);
    // Kept apart from an empty result, because no records means that nothing waits, while an error
    // means that the number is unknown.
    objectstore::Error error;
    const auto records = store.objectsForFetchRequest(request, &error);
    if (error.isError()) {
        out.failed = true;
        return out;
    }
    // Counts the waiting records, not the titles shown. With three records of which one has a
    // deleted item, the label says 3 and the list holds two names.
    out.total = int(records.size());
    for (const auto& object : records) {
        // The limit applies to the titles gathered, so records skipped for a missing or deleted
        // item do not use up a place.
        if (out.titles.size() >= kItemsNotSyncedShown)
            break;
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
        const auto item = record ? record->sourceObject() : nullptr;
        if (!item || item->isDeleted())
            continue;
        const QString title = item->stringForKey(kItemTitleKey).trimmed();
        // A title made only of spaces is empty after trimming and also gets the untitled text, so
        // no blank line appears in the list.
        out.titles << (title.isEmpty() ? loc(AccountText::kUntitledItem) : title);
    }
    // Sorted after the cut, so these are the first titles found put in order, not the
    // alphabetically first of all waiting items.
    out.titles.sort(Qt::CaseInsensitive);
    return out;
}

QString AccountPreferencesViewController::formatDateForDisplay(std::optional<double> date)
{
    // No date gives an empty string, so a caller that wants some words for it has to supply them.
    if (!date)
        return {};
    constexpr uint32_t kMediumDateShortTime = 5;
    return KRDateFormatterCacheController::sharedController().formatterForType(kMediumDateShortTime)->stringFromTime(*date);
}

// Starts an operation on behalf of the pane and counts it until its answer has been handled on the
// main queue. start must return whether it queued the work, and must not call the completion when
// it returns false, or the count would drop twice.
void AccountPreferencesViewController::paneRequest(const std::function<bool(Completion)>& start,
                                                   std::function<void(AccountPreferencesViewController&, const QVariantMap&)> answer)
{
    // Counted before start runs, so the new operation is not taken for a sync by syncIsRunning
    // while it is being queued.
    ++m_paneRequests;
    QPointer<AccountPreferencesViewController> self(this);
    const bool queued = start([self, answer = std::move(answer)](const QVariantMap& results) {
        platform::dispatch::mainQueue().async([self, answer, results] {
            if (!self)
                return;
            // The answer runs while the request is still counted. If its operation is still in the
            // queue, a save made by the answer then goes through at once instead of being put off.
            answer(*self, results);
            --self->m_paneRequests;
        });
    });
    if (!queued)
        --m_paneRequests;
}

// True while a listed account is marked as syncing or the queue holds more than the pane's own
// requests. With two requests counted, two operations mean no sync and three mean that something
// else is running.
bool AccountPreferencesViewController::syncIsRunning() const
{
    return m_syncingRow >= 0 || ApplicationSyncController::shared()->syncOperationQueue().operationCount() > m_paneRequests;
}

// Does nothing unless a save is owed and no sync runs, so extra calls do no harm. When the sync
// has not ended, the timer keeps running and tries again.
void AccountPreferencesViewController::saveIfIdle()
{
    if (!m_saveAfterSync || syncIsRunning())
        return;
    m_saveRetry->stop();
    // Cleared before saving, so that if the save has to be put off again, the flag and the timer
    // set by that call survive.
    m_saveAfterSync = false;
    saveAccountChangesToDatabase();
}

// True means saved or put off, so it does not prove that the data is on disk. False means that
// there is no store or that the save failed, and only a failed save is logged and shown to the
// user.
bool AccountPreferencesViewController::saveAccountChangesToDatabase()
{
    if (syncIsRunning()) {
        // Saved at the sync's end notice, or by the retry once the queue holds nothing else.
        m_saveAfterSync = true;
        // The timer is created at the first deferral and then kept. saveIfIdle can rely on it,
        // because the flag it tests first is set together with it here.
        if (!m_saveRetry) {
            m_saveRetry = new QTimer(this);
            m_saveRetry->setInterval(kSaveRetryMs);
            connect(m_saveRetry, &QTimer::timeout, this, [this] { saveIfIdle(); });
        }
        // Starting a timer that already runs begins its interval anew, so a burst of changes ends
        // in one retry after the last of them.
        m_saveRetry->start();
        return true;
    }
    if (!m_store)
        return false;
    const objectstore::Error error = m_store->saveChanges();
    if (!error.isError())
        return true;
    KR_LOG_ERROR(QStringLiteral("[AccountPreferencesViewController saveAccountChangesToDatabase]  the account could not be saved: %1").arg(error.message));
    EditorAlerts::showError(loc(QStringLiteral("The account could not be saved.")) + QLatin1Char('\n') + error.message);
    return false;
}

void AccountPreferencesViewController::showAccountInfo(const AccountRow& row)
{
    if (row.accountClass == AccountKinds::kCloud)
        kroLoadNIB();
    QString description;
    // The description is a class text of the kind; an existing account answers it, else a
    // throw-away one in a child context that is never saved.
    if (m_store) {
        // The row's class name decides which kind of account is made, and so which description is
        // read. If no sync account results, the sheet opens with an empty text.
        auto obj = m_store->insertTemporaryObjectOfType(row.accountClass);
        if (auto a = std::dynamic_pointer_cast<KRSyncAccount>(obj)) {
            description = a->htmlDescription();
            m_store->deleteObject(a);
        }
    }
    m_infoView->setHtml(QStringLiteral("<html><style type=\"text/css\">body {font-family: sans-serif;color: black;}</style>") + description);
    // open returns at once and blocks only the pane's window, so the text must be set before it.
    m_infoSheet->open();
}

// Goes through services(), so a callback installed with setServices receives the text in place of
// the system notification. An empty title becomes the localised "Warning".
void AccountPreferencesViewController::postUserNotification(const QString& title, const QString& text)
{
    services().notify(title.isEmpty() ? loc(QStringLiteral("Warning")) : title, text);
}

void AccountPreferencesViewController::showDetailView(QWidget* view)
{
    // A null view leaves the present one in place. A view already shown is not taken out and put
    // back.
    if (!view || m_detailArea->widget() == view)
        return;
    // The scroll area deletes the widget it holds; the kinds' views live for the pane's life.
    if (QWidget* old = m_detailArea->takeWidget())
        old->setParent(this), old->hide();
    // From here the scroll area owns the view, until the next call takes it out and gives it back
    // to the pane.
    m_detailArea->setWidget(view);
    // Shown outright, because the view may have been hidden when it was last swapped out.
    view->show();
}

// ---- Emoji picker ----

void AccountPreferencesViewController::openEmojiPickerForSender(QPushButton* button, const std::shared_ptr<KRCalCalendar>& calendar)
{
    // One picker at a time: while it is open, further requests are ignored and the first button
    // and calendar stay its target.
    if (m_emojiPickerPopover || !button)
        return;
    // The picker's callbacks bring at most the emoji, so the button and the calendar it is meant
    // for are kept here. The calendar may be null, and then only the button changes.
    m_emojiButton = button;
    m_emojiCalendar = calendar;
    m_emojiPickerPopover = KREmojiKeyboardView::emojiPickerPopoverWithDelegate(this, button->rect(), button);
}

// Updates the button and the calendar object but neither saves nor closes the picker, so several
// emojis can be tried in turn and the last one stays.
void AccountPreferencesViewController::emojiKeyDidUseEmoji(const QString& emoji)
{
    if (m_emojiButton)
        m_emojiButton->setText(emoji);
    if (m_emojiCalendar)
        m_emojiCalendar->setIcon(emoji);
}

void AccountPreferencesViewController::emojiKeyBoardViewDidPressBackSpace()
{
    if (m_emojiButton)
        m_emojiButton->setText(QString());
    // Stores a null value rather than an empty string, so the calendar has no icon instead of a
    // blank one.
    if (m_emojiCalendar)
        m_emojiCalendar->setValue(QVariant(), QStringLiteral("icon"));
}

void AccountPreferencesViewController::emojiKeyDidClose()
{
    if (m_emojiPickerPopover)
        m_emojiPickerPopover->close();
    // An empty m_emojiPickerPopover is what lets openEmojiPickerForSender open the next picker.
    // The targets are dropped too, so a late key press changes nothing.
    m_emojiPickerPopover = nullptr;
    m_emojiCalendar = nullptr;
    m_emojiButton = nullptr;
}

void AccountPreferencesViewController::ekOptionCheckboxToggled(QAbstractButton* box)
{
    if (!box)
        return;
    box->setEnabled(false);
    // The box is also the timer's context object, so if it is destroyed during the rest the call
    // is dropped and the captured pointer is not used.
    QTimer::singleShot(kEKOptionRestMs, box, [box] { box->setEnabled(true); });
}

// Also set as the pane's object name in the constructor.
const QString AccountPreferencesViewController::kIdentifier KR_CONSTANT_LEVEL(0) = QStringLiteral("AccountPreferences");
const QString AccountPreferencesViewController::kNotificationIdentifier KR_CONSTANT_LEVEL(0) = QStringLiteral("Alert-SyncPreference");
