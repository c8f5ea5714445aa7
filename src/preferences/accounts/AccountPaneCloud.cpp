// The cloud service's side of the pane: the sign-in and new-user sheets, the detail view with
// its colours, icons, switches and defaults, and the requests to the service (statistics, task
// e-mail, server reset). The requests are the cloud engine's operations on the scheduler's queue,
// reached through its synccore::AccountEngine.
#include "preferences/accounts/AccountPreferencesViewController.h"
#include "preferences/accounts/AccountPaneWidgets.h"

#include "common/date/NSDateExtensions.h"
#include "editors/fields/EditorAlerts.h"
#include "model/KRCalCalendar.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "preferences/KRPreferencesWindow.h"
#include "common/settings/KRDefaultKeys.h"
#include "sync/core/AccountEngines.h"
#include "sync/core/SyncErrors.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using AccountText::loc;
using namespace accountpane;

namespace {
// The help page of a refused sign-in; a setting so that a build can point it elsewhere.
const QString kSignInHelpURLKey = QStringLiteral("KROnlineSignInHelpURL");
const QString kDefaultSignInHelpURL = QStringLiteral("https://corvane.com/support/sync-sign-in");
// Keys of the values kept on the account itself: the two switches of the detail view and the task
// e-mail address last received.
const QString kPlainTextNotesOnly = QStringLiteral("plainTextNotesOnly");
const QString kSyncSettings = QStringLiteral("syncSettings");
const QString kTaskMail = QStringLiteral("taskMail");

// The cloud kind's engine; null when start-up installed none.
std::shared_ptr<const synccore::AccountEngine> cloudEngine() { return synccore::accountEngine(AccountKinds::kCloud); }


// The sheet belongs to its parent and blocks only that parent's window. It is returned hidden, and
// the callers keep it and open it again for each use.
QDialog* makeSheet(QWidget* parent, const QString& title)
{
    auto* d = new QDialog(parent);
    d->setWindowModality(Qt::WindowModal);
    d->setWindowTitle(title);
    return d;
}

} // namespace

// Callers test the returned text for emptiness to tell success from failure, so a result without
// an error entry must give an empty string and one with an error must give some text.
QString AccountPreferencesViewController::syncErrorText(const QVariantMap& results) const
{
    if (!results.contains(kSyncResultError))
        return {};
    const auto error = results.value(kSyncResultError).value<SyncError>();
    const QString text = error.message();
    // An error without the service's text is still a failure.
    return text.isEmpty() ? loc(QStringLiteral("The service could not be reached. Please try again later.")) : text;
}

// The indexes follow the order of the sheet's labels: 0 first name, 1 last name, 2 e-mail, 3
// password. An index outside that range gives null.
QLineEdit* AccountPreferencesViewController::kroCreateAccountField(int index) const
{
    return index >= 0 && index < 4 ? m_kroCreateFields[index] : nullptr;
}

// Builds the sheets and the detail view on first use and keeps them. The detail view serves as the
// mark that this has been done, so methods that touch these widgets can call this first at little
// cost.
void AccountPreferencesViewController::kroLoadNIB()
{
    if (m_kroDetailView)
        return;

    // The sign-in sheet.
    m_kroSignInSheet = makeSheet(this, loc(QStringLiteral("Sign In")));
    auto* signIn = new QGridLayout(m_kroSignInSheet);
    m_kroUserNameField = new QLineEdit(m_kroSignInSheet);
    m_kroUserNameField->setAccessibleName(loc(QStringLiteral("E-mail")));
    m_kroPasswordField = new QLineEdit(m_kroSignInSheet);
    m_kroPasswordField->setEchoMode(QLineEdit::Password);
    m_kroPasswordField->setAccessibleName(loc(QStringLiteral("Password")));
    auto* userLabel = new QLabel(loc(QStringLiteral("&E-mail:")), m_kroSignInSheet);
    auto* passwordLabel = new QLabel(loc(QStringLiteral("&Password:")), m_kroSignInSheet);
    userLabel->setBuddy(m_kroUserNameField);
    passwordLabel->setBuddy(m_kroPasswordField);
    m_kroSignInError = new QLabel(m_kroSignInSheet);
    m_kroSignInError->setStyleSheet(QStringLiteral("color: red"));
    m_kroSignInError->setAccessibleName(loc(QStringLiteral("Sign-in error")));
    // The error label and the help button start hidden; a failed check shows the label, and a
    // failure answer from the service shows both.
    m_kroSignInError->hide();
    m_kroHelpErrorButton = makeButton(loc(QStringLiteral("Help")), loc(QStringLiteral("Sign-in help")), m_kroSignInSheet);
    m_kroHelpErrorButton->hide();
    auto* newUser = makeButton(loc(QStringLiteral("Create Account…")), loc(QStringLiteral("Create Account")), m_kroSignInSheet);
    auto* cancel = makeButton(loc(QStringLiteral("Cancel")), loc(QStringLiteral("Cancel")), m_kroSignInSheet);
    m_kroSignInOk = makeButton(loc(QStringLiteral("OK")), loc(QStringLiteral("Sign In")), m_kroSignInSheet);
    m_kroSignInOk->setDefault(true);
    signIn->addWidget(userLabel, 0, 0);
    signIn->addWidget(m_kroUserNameField, 0, 1, 1, 3);
    signIn->addWidget(passwordLabel, 1, 0);
    signIn->addWidget(m_kroPasswordField, 1, 1, 1, 3);
    signIn->addWidget(m_kroSignInError, 2, 0, 1, 3);
    signIn->addWidget(m_kroHelpErrorButton, 2, 3);
    signIn->addWidget(newUser, 3, 0);
    signIn->addWidget(cancel, 3, 2);
    signIn->addWidget(m_kroSignInOk, 3, 3);
    // The user name is tested after trimming, so one made only of blanks leaves OK disabled. The
    // password is taken as typed, and blanks in it count.
    auto signInCheck = [this] { m_kroSignInOk->setEnabled(!kroUserName().isEmpty() && !m_kroPasswordField->text().isEmpty()); };
    connect(m_kroUserNameField, &QLineEdit::textChanged, this, signInCheck);
    connect(m_kroPasswordField, &QLineEdit::textChanged, this, signInCheck);
    connect(m_kroSignInOk, &QPushButton::clicked, this, [this] { kroPerformUserAccountSignIn(); });
    connect(cancel, &QPushButton::clicked, m_kroSignInSheet, &QDialog::reject);
    // Passing true carries what has been typed here over to the new-user sheet.
    connect(newUser, &QPushButton::clicked, this, [this] { kroPerformNewUserCreation(true); });
    connect(m_kroHelpErrorButton, &QPushButton::clicked, this, [this] { kroHelpForLoginError(); });
    auto* forgot = makeButton(loc(QStringLiteral("Forgot Password?")), loc(QStringLiteral("Forgot Password")), m_kroSignInSheet);
    connect(forgot, &QPushButton::clicked, this, [this] { forgotPassword(); });
    signIn->addWidget(forgot, 3, 1);

    // The new-user sheet.
    m_kroCreateSheet = makeSheet(this, loc(QStringLiteral("Create Account")));
    auto* create = new QGridLayout(m_kroCreateSheet);
    // The order of the labels fixes the field indexes that kroPerformNewUserCreation and
    // kroCreateNewAccount use, so a change here must be made there too.
    const char* const labels[] = {"&First Name:", "&Last Name:", "&E-mail:", "&Password:"};
    for (int i = 0; i < 4; ++i) {
        m_kroCreateFields[i] = new QLineEdit(m_kroCreateSheet);
        auto* label = new QLabel(loc(QString::fromLatin1(labels[i])), m_kroCreateSheet);
        label->setBuddy(m_kroCreateFields[i]);
        // Drops the shortcut mark and the colon for screen readers: "&First Name:" is read as
        // "First Name".
        m_kroCreateFields[i]->setAccessibleName(label->text().remove(u'&').remove(u':'));
        create->addWidget(label, i, 0);
        create->addWidget(m_kroCreateFields[i], i, 1, 1, 2);
        // The handler looks at all four fields and at the OK button, some of which do not exist
        // yet at this point. That works because no text is set until the whole sheet has been
        // built.
        connect(m_kroCreateFields[i], &QLineEdit::textChanged, this, [this] {
            bool all = true;
            for (QLineEdit* f : m_kroCreateFields)
                all = all && !f->text().isEmpty();
            m_kroCreateOk->setEnabled(all);
        });
    }
    m_kroCreateFields[3]->setEchoMode(QLineEdit::Password);
    auto* createCancel = makeButton(loc(QStringLiteral("Cancel")), loc(QStringLiteral("Cancel")), m_kroCreateSheet);
    m_kroCreateOk = makeButton(loc(QStringLiteral("OK")), loc(QStringLiteral("Create Account")), m_kroCreateSheet);
    create->addWidget(createCancel, 4, 1);
    create->addWidget(m_kroCreateOk, 4, 2);
    connect(createCancel, &QPushButton::clicked, m_kroCreateSheet, &QDialog::reject);
    connect(m_kroCreateOk, &QPushButton::clicked, this, [this] { kroCreateNewAccount(); });

    // The detail view.
    m_kroDetailView = new QWidget(this);
    // Hidden explicitly, since a child that was never hidden would appear together with the pane.
    // kroShowUserAccountDetail hands it to showDetailView when there is an account to display.
    m_kroDetailView->hide();
    auto* detail = new QGridLayout(m_kroDetailView);
    m_kroTaskColor = makeButton(QString(), loc(QStringLiteral("Task calendar colour")), m_kroDetailView);
    m_kroNoteColor = makeButton(QString(), loc(QStringLiteral("Notes calendar colour")), m_kroDetailView);
    m_kroTaskIcon = makeButton(QString(), loc(QStringLiteral("Task calendar icon")), m_kroDetailView);
    m_kroNoteIcon = makeButton(QString(), loc(QStringLiteral("Notes calendar icon")), m_kroDetailView);
    m_kroPlainNotesSwitch = new QCheckBox(loc(QStringLiteral("Plain text notes only")), m_kroDetailView);
    m_kroSyncSettingsSwitch = new QCheckBox(loc(QStringLiteral("Sync settings")), m_kroDetailView);
    m_kroDefaultTasksButton = makeButton(loc(QStringLiteral("Make Default")), loc(QStringLiteral("Make default for new tasks")), m_kroDetailView);
    m_kroDefaultNotesButton = makeButton(loc(QStringLiteral("Make Default")), loc(QStringLiteral("Make default for new notes")), m_kroDetailView);
    detail->addWidget(new QLabel(loc(QStringLiteral("Tasks")), m_kroDetailView), 0, 0);
    detail->addWidget(m_kroTaskColor, 0, 1);
    detail->addWidget(m_kroTaskIcon, 0, 2);
    detail->addWidget(m_kroDefaultTasksButton, 0, 3);
    detail->addWidget(new QLabel(loc(QStringLiteral("Notes")), m_kroDetailView), 1, 0);
    detail->addWidget(m_kroNoteColor, 1, 1);
    detail->addWidget(m_kroNoteIcon, 1, 2);
    detail->addWidget(m_kroDefaultNotesButton, 1, 3);
    detail->addWidget(m_kroPlainNotesSwitch, 2, 0, 1, 4);
    detail->addWidget(m_kroSyncSettingsSwitch, 3, 0, 1, 4);
    // Places the action buttons three to a row from grid row 4 on. The fourth has column 3, so it
    // goes to row 4 + 3 / 3 = 5, column 3 % 3 = 0. The counter is captured by reference and moves
    // on with each call.
    int column = 0;
    auto action = [&](const char* text, void (AccountPreferencesViewController::*slot)()) {
        auto* b = makeButton(loc(QString::fromLatin1(text)), loc(QString::fromLatin1(text)).remove(QStringLiteral("…")), m_kroDetailView);
        connect(b, &QPushButton::clicked, this, slot);
        detail->addWidget(b, 4 + column / 3, column % 3);
        ++column;
    };
    action("Calendars…", &AccountPreferencesViewController::kroShowCalendarsToSync);
    action("Projects…", &AccountPreferencesViewController::kroShowProjectsToSync);
    action("Contexts…", &AccountPreferencesViewController::kroShowContextsToSync);
    action("Data Statistics…", &AccountPreferencesViewController::kroShowDataStatistics);
    action("Task Email…", &AccountPreferencesViewController::kroShowTaskEmail);
    action("Reset Server…", &AccountPreferencesViewController::kroShowResetServer);

    // The last argument chooses the account's task calendar when true and its notes calendar when
    // false.
    wireCalendarControls(m_kroTaskColor, m_kroTaskIcon, true);
    wireCalendarControls(m_kroNoteColor, m_kroNoteIcon, false);
    // Makes a click handler for one account key. The account is looked up at the time of the
    // click, because the same switches serve whichever account is selected, and a value that is
    // already stored is not saved again.
    auto storeSwitch = [this](const QString& key) {
        return [this, key](bool on) {
            auto account = selectedSyncAccount();
            if (!account || account->boolForKey(key) == on)
                return;
            account->setValue(on, key);
            saveAccountChangesToDatabase();
        };
    };
    // Uses clicked, which setChecked does not emit. With toggled, filling the switches for another
    // account would run the storing handler.
    connect(m_kroPlainNotesSwitch, &QCheckBox::clicked, this, storeSwitch(kPlainTextNotesOnly));
    connect(m_kroSyncSettingsSwitch, &QCheckBox::clicked, this, storeSwitch(kSyncSettings));
    connect(m_kroDefaultTasksButton, &QPushButton::clicked, this, [this] { kroMakeDefaultForTasks(); });
    connect(m_kroDefaultNotesButton, &QPushButton::clicked, this, [this] { kroMakeDefaultForNotes(); });

    // The statistics and task e-mail sheets.
    m_kroStatisticsSheet = makeSheet(this, loc(QStringLiteral("Data Statistics")));
    auto* stats = new QVBoxLayout(m_kroStatisticsSheet);
    m_kroStatisticsLabel = new QLabel(m_kroStatisticsSheet);
    m_kroStatisticsLabel->setAccessibleName(loc(QStringLiteral("Data Statistics")));
    stats->addWidget(m_kroStatisticsLabel);
    auto* statsOk = makeButton(loc(QStringLiteral("OK")), loc(QStringLiteral("Close")), m_kroStatisticsSheet);
    connect(statsOk, &QPushButton::clicked, m_kroStatisticsSheet, &QDialog::accept);
    stats->addWidget(statsOk);
    m_kroTaskmailSheet = makeSheet(this, loc(QStringLiteral("Task Email")));
    auto* mail = new QVBoxLayout(m_kroTaskmailSheet);
    m_kroTaskmailLabel = new QLabel(m_kroTaskmailSheet);
    // Makes the address selectable, so that part of it, or an error text below it, can be copied
    // by hand as well as with the button.
    m_kroTaskmailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_kroTaskmailLabel->setAccessibleName(loc(QStringLiteral("Task e-mail address")));
    mail->addWidget(m_kroTaskmailLabel);
    auto* copy = makeButton(loc(QStringLiteral("Copy")), loc(QStringLiteral("Copy address")), m_kroTaskmailSheet);
    auto* renew = makeButton(loc(QStringLiteral("New Address…")), loc(QStringLiteral("New address")), m_kroTaskmailSheet);
    auto* mailOk = makeButton(loc(QStringLiteral("OK")), loc(QStringLiteral("Close")), m_kroTaskmailSheet);
    connect(copy, &QPushButton::clicked, this, [this] { kroCopyTaskmailToClipboard(); });
    connect(renew, &QPushButton::clicked, this, [this] { kroGenerateNewTaskmail(); });
    connect(mailOk, &QPushButton::clicked, m_kroTaskmailSheet, &QDialog::accept);
    mail->addWidget(copy);
    mail->addWidget(renew);
    mail->addWidget(mailOk);
}

// ---- The main application's way in ----

AccountPreferencesViewController* AccountPreferencesViewController::paneShowingAccount(KRPreferencesHost& host, const std::shared_ptr<KRSyncAccount>& account)
{
    // Opens the preferences before asking for their window, and does so even for a null account,
    // for which the result is still null. On success the pane is in front and the account's row is
    // selected, which the sign-in and info sheets below build on.
    host.openPreferences();
    KRPreferencesWindow* window = host.preferencesWindowController();
    if (!window || !account)
        return nullptr;
    for (int i = 0; i < window->paneCount(); ++i) {
        auto* pane = dynamic_cast<AccountPreferencesViewController*>(window->paneAtIndex(i));
        // An object of a derived class would pass the cast as well, so the identifier has the last
        // word on which pane is meant.
        if (!pane || pane->paneIdentifier() != kIdentifier)
            continue;
        window->selectPaneAtIndex(i);
        // The rows hold the account's object ID as URI text, so the account is brought into the
        // same form before comparing.
        const QString uri = account->objectID().uriRepresentation().toString();
        for (size_t row = 0; row < pane->m_userRows.size(); ++row) {
            if (pane->m_userRows[row].accountObjectID == uri) {
                pane->selectUserAccountRow(int(row));
                return pane;
            }
        }
        // The pane was found but has no row for this account. It stays selected in the window, and
        // the caller learns from null that no sheet can be shown.
        return nullptr;
    }
    return nullptr;
}

// The result tells whether the pane and the account's row were found, not whether the user signed
// in: the sheet is opened without waiting, and the service's answer arrives later.
bool AccountPreferencesViewController::showKROUserAccountSignInForAccount(KRPreferencesHost& host, const std::shared_ptr<KRSyncAccount>& account)
{
    auto* pane = paneShowingAccount(host, account);
    if (pane)
        pane->kroShowUserAccountSignInForAccount(account);
    return pane != nullptr;
}

// Takes the same way through paneShowingAccount, then describes the account as a row, the form
// showAccountInfo works with. False means that nothing was shown for the account.
bool AccountPreferencesViewController::showKROAccountInfoSheetForAccount(KRPreferencesHost& host, const std::shared_ptr<KRSyncAccount>& account)
{
    auto* pane = paneShowingAccount(host, account);
    if (pane)
        pane->showAccountInfo(AccountRow::forAccount(*account));
    return pane != nullptr;
}

void AccountPreferencesViewController::kroHelpForLoginError()
{
    // A page set under the key wins; an empty or absent setting falls back to the built-in
    // address.
    const QString page = KRDefaultKeys::sharedGroupDefaults().stringForKey(kSignInHelpURLKey);
    services().openBrowser(QUrl(page.isEmpty() ? kDefaultSignInHelpURL : page));
}

void AccountPreferencesViewController::forgotPassword()
{
    // The address of the page comes from the engine. With no engine installed, or an engine that
    // gives an empty address, the button does nothing.
    const auto engine = cloudEngine();
    if (const QUrl page = engine ? engine->passwordPage() : QUrl(); !page.isEmpty())
        services().openBrowser(page);
}

// ---- Sign-in ----

QString AccountPreferencesViewController::kroUserName() const
{
    // Blanks around the name and its letter case do not matter: " ABC " becomes "abc". Before the
    // sheet has been built the name is empty.
    return m_kroUserNameField ? m_kroUserNameField->text().trimmed().toLower() : QString();
}

// Without an account the form is blank and the focus is on the user name. With one the name is
// filled in and the focus goes to the password, which is never prefilled here.
void AccountPreferencesViewController::kroShowUserAccountSignInForAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    kroLoadNIB();
    m_kroUserNameField->setText(account ? account->username() : QString());
    m_kroPasswordField->clear();
    // Set by hand, because the fields emit textChanged only when their text really changes, so the
    // check on them may not have run. The password is empty at this point in any case.
    m_kroSignInOk->setEnabled(false);
    // The sheet is used again for other accounts, so a lock left by an earlier one has to be
    // lifted before the test below.
    m_kroUserNameField->setEnabled(true);
    // The user of an account that has synced is not changed here.
    if (account && account->hasLastFullSyncDate() && account->lastFullSyncDate() > NSDateExtensions::distantPast && !kroUserName().isEmpty())
        m_kroUserNameField->setEnabled(false);
    m_kroSignInSheet->open();
    (account ? m_kroPasswordField : m_kroUserNameField)->setFocus();
}

// Stores the name and password on the account, adding one first if none is selected, and then asks
// the service to verify them. The answer goes to kroHandleSignInAnswer; until then the sheet stays
// open.
void AccountPreferencesViewController::kroPerformUserAccountSignIn()
{
    const QString user = kroUserName();
    const QString password = m_kroPasswordField->text();
    auto showError = [this](const QString& text) {
        m_kroSignInError->setText(text);
        m_kroSignInError->show();
    };
    // OK is disabled in this state, but the method can also be called without the button, so it
    // checks for itself before anything is added or saved.
    if (user.isEmpty() || password.isEmpty()) {
        showError(loc(QStringLiteral("Username or Password are empty.")));
        return;
    }
    // Clears the outcome of an earlier attempt, so that an old error does not stand beside a new
    // request.
    m_kroSignInError->hide();
    m_kroHelpErrorButton->hide();

    // An account that is already selected is used again, so a second attempt after a refusal
    // changes that account instead of adding another.
    auto account = selectedSyncAccount();
    if (!account) {
        const AccountKind* kind = AccountKinds::kindOfClass(AccountKinds::kCloud);
        if (!kind->canAddAccountWithStore(m_store)) {
            showError(loc(QStringLiteral("Quit and Restart to fix this error")));
            return;
        }
        account = kind->addAccountUsingStore(m_store);
        if (!account) {
            showError(loc(QStringLiteral("Unknown Error")));
            return;
        }
        // The new account is selected and listed before the service has confirmed it. If the check
        // fails it remains in the list, without a password, and the user can try again.
        m_selectedSyncAccount = account;
        setupUserAccountListSelectingAccount(account);
        setupAvailableAccountList();
    }
    account->setUsername(user);
    account->setPassword(password);
    // The credentials must be stored before the request goes out. If saving fails, the service is
    // not asked and the sheet shows why.
    if (!saveAccountChangesToDatabase()) {
        showError(loc(QStringLiteral("The account could not be saved.")));
        return;
    }
    // Keeps a second click from sending the same request while the first is under way;
    // kroHandleSignInAnswer sets the button again.
    m_kroSignInOk->setEnabled(false);
    // The first function starts the operation and yields false when no engine is installed. The
    // second gets the pane as an argument but captures the account, so the answer is applied to
    // the account it was asked for even if another has been selected meanwhile.
    paneRequest([account](Completion done) { return cloudEngine() && cloudEngine()->verifyUser(account, done); },
                [account](AccountPreferencesViewController& pane, const QVariantMap& results) { pane.kroHandleSignInAnswer(account, results); });
}

void AccountPreferencesViewController::kroHandleSignInAnswer(const std::shared_ptr<KRSyncAccount>& account, const QVariantMap& results)
{
    // Computed anew instead of simply enabled, because the fields may have been edited or emptied
    // while the request was out.
    m_kroSignInOk->setEnabled(!kroUserName().isEmpty() && !m_kroPasswordField->text().isEmpty());
    // The account may have been deleted while the service was working; then there is nothing left
    // to update.
    if (account->isDeleted())
        return;
    QString message = syncErrorText(results);
    if (!message.isEmpty()) {
        // A refused user keeps no password, so the account no longer counts as signed in.
        account->setPassword(QString());
        saveAccountChangesToDatabase();
        // Only a refusal by the service gets the authorization text. Other failures, such as a
        // lost connection, keep the message from syncErrorText. In both cases the sheet stays open
        // for another try.
        if (results.value(kSyncResultError).value<SyncError>().code == kCloudRefusedCode)
            message = loc(QStringLiteral("Failed User Authorization Error"));
        m_kroSignInError->setText(message);
        m_kroSignInError->show();
        m_kroHelpErrorButton->show();
        setupUserAccountListSelectingAccount(account);
        return;
    }
    // On success the list and the detail view are brought up to date first, and the sheet closes
    // last.
    setupUserAccountListSelectingAccount(account);
    showSelectedUserAccountSpecificDetail();
    m_kroSignInSheet->accept();
}

// Called from the sign-in sheet it takes over the typed name and password, the name already
// trimmed and in lower case; otherwise all four fields start empty.
void AccountPreferencesViewController::kroPerformNewUserCreation(bool fromSignInSheet)
{
    kroLoadNIB();
    const QString email = fromSignInSheet ? kroUserName() : QString();
    const QString password = fromSignInSheet ? m_kroPasswordField->text() : QString();
    // The sign-in sheet is closed before the new one opens, so the two do not stand over the same
    // window together.
    if (fromSignInSheet)
        m_kroSignInSheet->reject();
    m_kroCreateFields[0]->clear();
    m_kroCreateFields[1]->clear();
    m_kroCreateFields[2]->setText(email);
    m_kroCreateFields[3]->setText(password);
    // The name fields have just been cleared, so the form cannot be complete yet. Their
    // textChanged handler enables OK once all four fields have text.
    m_kroCreateOk->setEnabled(false);
    m_kroCreateSheet->open();
    m_kroCreateFields[0]->setFocus();
}

// Adds a fresh local account whatever is selected, unlike the sign-in, and saves it before the
// service is asked to create the user. If the service refuses, the local account remains but loses
// its password.
void AccountPreferencesViewController::kroCreateNewAccount()
{
    const AccountKind* kind = AccountKinds::kindOfClass(AccountKinds::kCloud);
    if (!kind->canAddAccountWithStore(m_store))
        return;
    auto account = kind->addAccountUsingStore(m_store);
    if (!account)
        return;
    setupAvailableAccountList();
    const QString email = m_kroCreateFields[2]->text();
    const QString password = m_kroCreateFields[3]->text();
    account->setUsername(email);
    account->setPassword(password);
    saveAccountChangesToDatabase();
    // The names cannot be read back from the account, on which only user name and password are
    // set, so they travel to the engine in this map.
    const QVariantMap newUser{{QStringLiteral("email"), email},
                              {QStringLiteral("password"), password},
                              {QStringLiteral("firstName"), m_kroCreateFields[0]->text()},
                              {QStringLiteral("lastName"), m_kroCreateFields[1]->text()}};
    m_kroCreateOk->setEnabled(false);
    paneRequest([account, newUser](Completion done) { return cloudEngine() && cloudEngine()->createUser(account, newUser, done); },
                [account](AccountPreferencesViewController& pane, const QVariantMap& results) {
            // The sheet closes on success and on failure alike. The error is therefore kept in a
            // local text and shown as an alert at the very end, after the list, the detail view
            // and the sheet have been dealt with.
            const QString message = pane.syncErrorText(results);
            if (!message.isEmpty() && !account->isDeleted()) {
                account->setPassword(QString());
                pane.saveAccountChangesToDatabase();
            }
            pane.setupUserAccountListSelectingAccount(account);
            pane.showSelectedUserAccountSpecificDetail();
            pane.m_kroCreateSheet->accept();
            if (!message.isEmpty())
                EditorAlerts::showError(loc(QStringLiteral("The account could not be created.")) + QLatin1Char('\n') + message);
    });
}

// ---- Detail ----

void AccountPreferencesViewController::colorWellChanged(const std::shared_ptr<KRCalCalendar>& calendar, const QColor& color)
{
    // A cancelled colour dialog returns an invalid colour, so this test is also what makes Cancel
    // leave the calendar unchanged.
    if (!selectedSyncAccount() || !calendar || !color.isValid())
        return;
    calendar->setColor(color);
    saveAccountChangesToDatabase();
}

// Connects one colour button and one icon button for good. The calendar is looked up at each click
// through the selected account, so the wiring need not be repeated when the selection changes;
// with no account or calendar a click does nothing.
void AccountPreferencesViewController::wireCalendarControls(QPushButton* colorWell, QPushButton* iconButton, bool taskCalendar)
{
    auto calendarOf = [this, taskCalendar]() -> std::shared_ptr<KRCalCalendar> {
        auto account = selectedSyncAccount();
        if (!account)
            return nullptr;
        return taskCalendar ? account->defaultTaskCalendar() : account->defaultNotesCalendar();
    };
    connect(colorWell, &QPushButton::clicked, this, [this, colorWell, calendarOf] {
        auto calendar = calendarOf();
        if (!calendar)
            return;
        // The dialog opens on the colour held in the button's "color" property and blocks until it
        // is closed.
        colorWellChanged(calendar, QColorDialog::getColor(colorWell->property("color").value<QColor>(), this));
        // The button is painted from the calendar, not from the picked colour, so after Cancel it
        // still shows what is stored.
        showColor(colorWell, calendar);
    });
    connect(iconButton, &QPushButton::clicked, this, [this, iconButton, calendarOf] {
        if (auto calendar = calendarOf())
            openEmojiPickerForSender(iconButton, calendar);
    });
}

void AccountPreferencesViewController::iconButtonShows(QPushButton* button, const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (calendar && !calendar->icon().isEmpty())
        button->setText(calendar->icon());
}

// Fills the detail view from the account and then puts it on show. The widgets are shared by the
// cloud accounts, so this has to run whenever a different one is selected.
void AccountPreferencesViewController::kroShowUserAccountDetail(const std::shared_ptr<KRSyncAccount>& account)
{
    kroLoadNIB();
    auto task = account->defaultTaskCalendar();
    auto notes = account->defaultNotesCalendar();
    showColor(m_kroTaskColor, task);
    showColor(m_kroNoteColor, notes);
    iconButtonShows(m_kroTaskIcon, task);
    iconButtonShows(m_kroNoteIcon, notes);
    // Setting the switches from code does not emit clicked, so displaying an account writes
    // nothing to it.
    m_kroPlainNotesSwitch->setChecked(account->boolForKey(kPlainTextNotesOnly));
    m_kroSyncSettingsSwitch->setChecked(account->boolForKey(kSyncSettings));
    auto storeTask = m_store ? m_store->defaultTaskCalendar() : nullptr;
    auto storeNotes = m_store ? m_store->defaultNotesCalendar() : nullptr;
    // Compares object IDs, not pointers, so two objects that stand for the same stored calendar
    // count as equal. Without a store or a calendar there is nothing to compare.
    if (task && storeTask && task->objectID() == storeTask->objectID())
        m_kroDefaultTasksButton->setEnabled(false);
    if (notes && storeNotes && notes->objectID() == storeNotes->objectID())
        m_kroDefaultNotesButton->setEnabled(false);
    showDetailView(m_kroDetailView);
}

// Makes the account's task calendar the default of the whole store, not just of this account. The
// button is disabled afterwards, since a second click would change nothing.
void AccountPreferencesViewController::kroMakeDefaultForTasks()
{
    auto account = selectedSyncAccount();
    if (!account || !account->defaultTaskCalendar())
        return;
    m_store->setDefaultTaskCalendar(account->defaultTaskCalendar());
    m_kroDefaultTasksButton->setEnabled(false);
    saveAccountChangesToDatabase();
}

// Does the same for the notes calendar. The two defaults are independent, so tasks and notes may
// go to different accounts.
void AccountPreferencesViewController::kroMakeDefaultForNotes()
{
    auto account = selectedSyncAccount();
    if (!account || !account->defaultNotesCalendar())
        return;
    m_store->setDefaultNotesCalendar(account->defaultNotesCalendar());
    m_kroDefaultNotesButton->setEnabled(false);
    saveAccountChangesToDatabase();
}

// Serves the three selection lists. The model classes deliver the eligible objects as maps, this
// method adds the entries for display, and showObjectsToSync presents the result.
void AccountPreferencesViewController::showCalendarRowsForAccount(ObjectsToSyncKind kind)
{
    auto account = selectedSyncAccount();
    if (!account)
        return;
    QList<QVariantMap> rows;
    if (kind == ObjectsCalendars)
        rows = KRCalCalendar::eligibleCalendarsToSyncWithAccount(account, m_store);
    else if (kind == ObjectsContexts)
        rows = KRContext::eligibleContextsToSyncWithAccount(account, m_store);
    else
        for (QVariantMap& r : KRProject::eligibleProjectsToSyncWithAccount(account, m_store))
            rows << r;
    const QString image = AccountKinds::serviceImageOf(*account);
    // Iterates by reference, because the entries are added to the rows in place.
    for (QVariantMap& row : rows) {
        // A row that is selected for this account carries the service's image, the others the
        // application's own icon.
        const bool selected = row.value(QStringLiteral("selected")).toBool();
        row.insert(QStringLiteral("serviceImage"), selected ? image : AccountKinds::kAppIcon);
        // The default project always syncs.
        if (kind == ObjectsProjects && row.value(QStringLiteral("defaultProject")).toBool())
            row.insert(QStringLiteral("disabled"), true);
    }
    showObjectsToSync(kind, rows, false);
}

void AccountPreferencesViewController::kroShowCalendarsToSync() { showCalendarRowsForAccount(ObjectsCalendars); }
void AccountPreferencesViewController::kroShowProjectsToSync() { showCalendarRowsForAccount(ObjectsProjects); }
void AccountPreferencesViewController::kroShowContextsToSync() { showCalendarRowsForAccount(ObjectsContexts); }

// ---- Requests to the service ----

void AccountPreferencesViewController::kroShowDataStatistics()
{
    auto account = selectedSyncAccount();
    if (!account)
        return;
    kroLoadNIB();
    // The flag, the emptied map and the waiting text are set before the request starts, so that
    // the answer replaces them whenever it arrives. The flag stays true until the answer has been
    // handled.
    m_kroFetchingStatistics = true;
    m_kroStatistics.clear();
    m_kroStatisticsLabel->setText(loc(QStringLiteral("Fetching…")));
    // The handler needs only the pane: the figures are displayed and kept there, and nothing is
    // written to the account.
    paneRequest([account](Completion done) { return cloudEngine() && cloudEngine()->fetchDataStatistics(account, done); },
                [](AccountPreferencesViewController& pane, const QVariantMap& results) {
            const QString error = pane.syncErrorText(results);
            if (!error.isEmpty()) {
                // The sheet says what went wrong instead of fetching for ever.
                pane.m_kroFetchingStatistics = false;
                pane.m_kroStatisticsLabel->setText(error);
                return;
            }
            // The map is sorted by key, so the lines follow the order of the untranslated keys.
            // Entries "a" with 3 and "b" with 12 give "a: 3" and below it "b: 12", with the keys
            // passed through loc.
            pane.m_kroStatistics = results.value(synccore::kAccountResultDataStatistics).toMap();
            pane.m_kroFetchingStatistics = false;
            QStringList lines;
            for (auto it = pane.m_kroStatistics.cbegin(); it != pane.m_kroStatistics.cend(); ++it)
                lines << QStringLiteral("%1: %2").arg(loc(it.key()), it.value().toString());
            pane.m_kroStatisticsLabel->setText(lines.join(u'\n'));
    });
    // Opening does not wait for the sheet to be closed, so the label can still change while the
    // user is looking at it.
    m_kroStatisticsSheet->open();
}

// Handles the answer both to showing the address and to asking for a new one. The account passed
// in is the one the request was made for, which need not be the selected one any more.
void AccountPreferencesViewController::kroTaskmailAnswer(const std::shared_ptr<KRSyncAccount>& account, const QVariantMap& results)
{
    const QString error = syncErrorText(results);
    if (!error.isEmpty()) {
        // The last known address stays above the error. m_kroTaskmail itself is left alone, so
        // Copy still gives the plain address.
        m_kroTaskmailLabel->setText(m_kroTaskmail + QLatin1Char('\n') + error);
        return;
    }
    const QString mail = results.value(synccore::kAccountResultTaskMail).toString();
    // Nothing needs storing when the service sent no address, the account has been deleted, or the
    // address is the stored one, which spares a needless save.
    if (mail.isEmpty() || account->isDeleted() || mail == account->stringForKey(kTaskMail))
        return;
    m_kroTaskmail = mail;
    m_kroTaskmailLabel->setText(mail);
    account->setValue(mail, kTaskMail);
    saveAccountChangesToDatabase();
}

void AccountPreferencesViewController::kroShowTaskEmail()
{
    auto account = selectedSyncAccount();
    if (!account)
        return;
    kroLoadNIB();
    // Shows the stored address at once and lets the answer correct it, so the sheet is useful
    // before the service has replied.
    m_kroTaskmail = account->stringForKey(kTaskMail);
    m_kroTaskmailLabel->setText(m_kroTaskmail);
    // False asks for the current address; kroGenerateNewTaskmail passes true to have it replaced.
    paneRequest([account](Completion done) { return cloudEngine() && cloudEngine()->fetchTaskMail(account, false, done); },
                [account](AccountPreferencesViewController& pane, const QVariantMap& results) { pane.kroTaskmailAnswer(account, results); });
    m_kroTaskmailSheet->open();
}

void AccountPreferencesViewController::kroCopyTaskmailToClipboard()
{
    QGuiApplication::clipboard()->clear();
    // Copies the member and not the label's text, which may have an error message below the
    // address.
    QGuiApplication::clipboard()->setText(m_kroTaskmail);
}

// Takes untranslated texts and translates them here. Null means either that the user did not press
// OK or that no account is selected, so callers have one case to test. The selection is read after
// the alert has closed.
std::shared_ptr<KRSyncAccount> AccountPreferencesViewController::confirmedAccount(const QString& message, const QString& informative)
{
    EditorAlert alert{EditorAlert::Style::Critical, loc(message), loc(informative), {loc(QStringLiteral("OK")), loc(QStringLiteral("Cancel"))}};
    if (EditorAlerts::runModal(alert) != EditorAlerts::kFirstButtonReturn)
        return nullptr;
    return selectedSyncAccount();
}

// Asks first, because the request replaces the current address. The answer takes the same path as
// in kroShowTaskEmail, where a new address is displayed and saved.
void AccountPreferencesViewController::kroGenerateNewTaskmail()
{
    auto account = confirmedAccount(QStringLiteral("Generate New Task Email Address?"), QStringLiteral("GenerateNewTaskmailMessage"));
    if (!account)
        return;
    paneRequest([account](Completion done) { return cloudEngine() && cloudEngine()->fetchTaskMail(account, true, done); },
                [account](AccountPreferencesViewController& pane, const QVariantMap& results) { pane.kroTaskmailAnswer(account, results); });
}

// Nothing happens locally until the service has answered: a cancelled question sends no request,
// and a failed reset leaves the account's sync state as it was.
void AccountPreferencesViewController::kroShowResetServer()
{
    auto account = confirmedAccount(QStringLiteral("Reset Corvane Sync Server?"), QStringLiteral("ResetSyncAreYouSure"));
    if (!account)
        return;
    paneRequest([account](Completion done) { return cloudEngine() && cloudEngine()->resetServer(account, done); },
                [account](AccountPreferencesViewController& pane, const QVariantMap& results) {
            const QString error = pane.syncErrorText(results);
            if (!error.isEmpty()) {
                EditorAlerts::showError(loc(QStringLiteral("The server could not be reset.")) + QLatin1Char('\n') + error);
                return;
            }
            // The reset has succeeded, but an account deleted in the meantime has no sync state
            // left to mark.
            if (account->isDeleted())
                return;
            // Set only after the service has confirmed the reset, and saved before anything is
            // reported.
            ApplicationSyncController::setFirstSync(true, account, pane.m_store);
            pane.saveAccountChangesToDatabase();
            pane.showSelectedUserAccountSpecificDetail();
            // This alert is modal and holds up the code until it is closed, so it comes after the
            // state has been saved and the detail view refreshed.
            EditorAlerts::runModal({EditorAlert::Style::Informational, loc(QStringLiteral("ResetSyncSuccessful")), QString(), {loc(QStringLiteral("OK"))}});
    });
}
