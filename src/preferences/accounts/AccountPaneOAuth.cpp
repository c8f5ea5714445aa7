// The Google Calendar, Google Tasks and Toodledo sides of the pane: their sign-ins in the system
// browser and their detail views.
//
// A browser sign-in sends PKCE and a "state" and listens on 127.0.0.1 only; an answer whose
// "state" differs is refused before its code is traded, so a forged answer never stores a token.
// Tokens go only to the account's keychain item; the account keeps "OAuth" as its password.
#include "preferences/accounts/AccountPreferencesViewController.h"
#include "preferences/accounts/AccountPaneWidgets.h"

#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRContext.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/http/HttpClient.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/AccountEngines.h"
#include "sync/core/SyncDate.h"
#include "sync/core/SyncErrors.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/oauth2/OAuth2SignIn.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using AccountText::loc;
using namespace accountpane;

namespace {
// Google and Toodledo sign-ins put this marker in the password field once an address is known;
// clearCredentials empties the field again when a sign-in fails.
const QString kOAuthPassword = QStringLiteral("OAuth");
// Key under which the Google token answer carries the address that becomes the account's user
// name.
const QString kEmail = QStringLiteral("email");
const QString kGoogleTasksScope = QStringLiteral("https://www.googleapis.com/auth/tasks");
// Entry of serverDateStates that gives the next sync an upper bound after the window of past
// events has grown.
const QString kNextSyncMaxDate = QStringLiteral("NextSyncMaxDate");
// Entry of serverDateStates that is taken out when the window shrinks, so the next sync does not
// go by the old cleanup date.
const QString kAgedEventsLastCleanupDate = QStringLiteral("AgedEventsLastCleanupDate");
const QString kSyncMetaDataInNotes = QStringLiteral("syncMetaDataInNotes");
const QString kSyncNotes = QStringLiteral("syncNotes");
const QString kSyncAlarms = QStringLiteral("syncAlarms");
// Dates from SyncDate are plain seconds, so adding this moves one forward by a day.
constexpr double kSecondsPerDay = 86400;



} // namespace

// ---- Browser sign-in ----

void AccountPreferencesViewController::startBrowserSignIn(std::unique_ptr<OAuth2SignIn> signIn, std::function<void(qint64, const QString&)> done)
{
    // One slot holds the running sign-in. An earlier one is cancelled first, because the move into
    // m_browserSignIn further down destroys it.
    if (m_browserSignIn)
        m_browserSignIn->cancel();
    // The sheet is built on first use and kept for later sign-ins, so its connections are made
    // once.
    if (!m_browserSheet) {
        m_browserSheet = new QDialog(this);
        m_browserSheet->setWindowModality(Qt::WindowModal);
        m_browserSheet->setWindowTitle(loc(QStringLiteral("Sign In")));
        auto* layout = new QVBoxLayout(m_browserSheet);
        layout->addWidget(new QLabel(loc(QStringLiteral("Sign in on the page that opened in your browser.")), m_browserSheet));
        auto* cancel = makeButton(loc(QStringLiteral("Cancel")), loc(QStringLiteral("Cancel sign-in")), m_browserSheet);
        // The button cancels the sign-in but does not close the sheet; the completion handler
        // passed to start() hides it.
        connect(cancel, &QPushButton::clicked, this, [this] { closeBrowserSignIn(); });
        // Esc and the window's close button arrive as rejected, so they cancel the sign-in just as
        // the button does.
        connect(m_browserSheet, &QDialog::rejected, this, [this] { closeBrowserSignIn(); });
        layout->addWidget(cancel);
    }
    // The Google and Toodledo callers have made the client already, since they pass it to the
    // sign-in they build. This covers a caller that did not need one.
    if (!m_signInHttp)
        m_signInHttp = std::make_unique<platform::http::HttpClient>();
    m_browserSignIn = std::move(signIn);
    m_browserSignIn->setOpenBrowser([](const QUrl& url) { services().openBrowser(url); });
    m_browserSheet->open();
    QPointer<AccountPreferencesViewController> self(this);
    // This pointer serves as an identity: the queued clean-up compares it with the slot and never
    // dereferences it.
    OAuth2SignIn* running = m_browserSignIn.get();
    m_browserSignIn->start([self, running, done = std::move(done)](const platform::http::HttpError& error) {
        if (!self)
            return;
        // The sign-in object is still on the stack; it goes once this call has returned.
        platform::dispatch::mainQueue().async([self, running] {
            // Another sign-in may have taken the slot before this queued step runs. The pointers
            // then differ and the newer object stays.
            if (self && self->m_browserSignIn.get() == running)
                self->m_browserSignIn.reset();
        });
        // The sign-in has ended by now. Signals are blocked while the sheet hides, so no rejected
        // signal can lead back into closeBrowserSignIn and cancel it.
        if (self->m_browserSheet->isVisible()) {
            const QSignalBlocker block(self->m_browserSheet);
            self->m_browserSheet->hide();
        }
        // Runs before the queued reset, so a caller may still read the sign-in object inside done,
        // as the Toodledo handler does through its raw pointer. Success is reported as code 0.
        done(error ? error.code : 0, error.message);
    });
}

// Leaves both the slot and the sheet as they are. The completion handler in startBrowserSignIn
// hides the sheet and queues the release of the object, so neither may be done here as well.
void AccountPreferencesViewController::closeBrowserSignIn()
{
    if (m_browserSignIn)
        m_browserSignIn->cancel();
}

// Changes the account object and nothing else: the keychain item is removed separately where that
// is needed, and the change is stored by the refreshAfterSignIn that follows in each failure path.
void AccountPreferencesViewController::clearCredentials(const std::shared_ptr<KRSyncAccount>& account)
{
    account->setUsername(QString());
    account->setPassword(QString());
}

// Common end of the sign-in paths, whether they succeeded, failed or were cancelled. The account
// is saved first, then the list is rebuilt with this account selected, then its detail is shown,
// so the pane shows the stored state.
void AccountPreferencesViewController::refreshAfterSignIn(const std::shared_ptr<KRSyncAccount>& account)
{
    saveAccountChangesToDatabase();
    setupUserAccountListSelectingAccount(account);
    showSelectedUserAccountSpecificDetail();
}

void AccountPreferencesViewController::googleSignIn(const std::shared_ptr<KRSyncAccount>& account, const QString& scope, bool calendar)
{
    // Shared by Google Calendar and Google Tasks, which differ in the scope they ask for and in
    // the calendar flag. That flag adds nothing but the check against the system's calendars at
    // the end.
    if (!account)
        return;
    // Held by shared pointer because two sides need the same object: the sign-in works with it,
    // and the completion handler reads the address from its tokenResponseParameters.
    auto auth = std::make_shared<OAuth2Authentication>();
    auth->serviceProvider = OAuth2KeychainStore::kGoogleServiceProvider;
    auth->clientID = GoogleOAuth2Settings::clientID();
    auth->clientSecret = GoogleOAuth2Settings::clientSecret();
    auth->authorizationURL = GoogleOAuth2Settings::authorizationURL();
    auth->tokenURL = GoogleOAuth2Settings::tokenURL();
    auth->scope = scope;
    if (!m_signInHttp)
        m_signInHttp = std::make_unique<platform::http::HttpClient>();
    // The engine names the keychain item for this account. An account kind without an engine stops
    // here, before a sheet or browser opens.
    const auto engine = synccore::accountEngineFor(*account);
    if (!engine)
        return;
    const QString itemName = engine->keychainItemName(*account);
    auto signIn = std::make_unique<OAuth2SignIn>(*m_signInHttp, auth, itemName);
    startBrowserSignIn(std::move(signIn), [this, account, auth, itemName, calendar](qint64 code, const QString& message) {
        // The captured pointer keeps the object alive while the user is in the browser, but the
        // account itself may be deleted meanwhile. Nothing is then written or shown for it.
        if (account->isDeleted())
            return;
        // Closing the sign-in is not an error. The user name and password stay as they were and no
        // notice appears.
        if (code == kSignInClosedCode || code == OAuth2SignIn::kErrorClosed) {
            refreshAfterSignIn(account);
            return;
        }
        // Trimmed, so an address made of blanks counts as missing in the test below.
        const QString email = auth->tokenResponseParameters.value(kEmail).toString().trimmed();
        // Two failures meet here: an error code, and a code of 0 whose answer had no address. In
        // the second case a token has been obtained, which is why the keychain item is removed for
        // code 0 alone.
        if (code != 0 || email.isEmpty()) {
            // Without the address the account cannot be told apart: the token is not kept.
            if (code == 0)
                OAuth2KeychainStore::removeAuthFromKeychainForName(itemName);
            clearCredentials(account);
            // With an error code the sign-in's own message comes first and the general text
            // second; with code 0 there is no such message, so both texts are fixed ones.
            postUserNotification(code != 0 ? message : loc(QStringLiteral("Failed User Authorization")),
                                 code != 0 ? loc(QStringLiteral("OAuth2 Authorization Failed Error")) : loc(QStringLiteral("The answer named no account.")));
            refreshAfterSignIn(account);
            return;
        }
        account->setUsername(email);
        account->setPassword(kOAuthPassword);
        // Sync records made under one address do not fit another. If the last sync ran as A and
        // the user now signs in as B, the next sync becomes a first sync; signing in as A again,
        // or an account that has never synced, leaves the setting alone.
        const QString last = account->lastSyncUserName();
        if (!last.isEmpty() && last != email)
            ApplicationSyncController::setFirstSync(true, account, m_store);
        // The same Google calendars may already reach the system's own calendar list. Each title
        // that contains the address posts a notice, so two matching titles post two; if the titles
        // cannot be had, the check is skipped. It warns and does not stop the sign-in.
        if (calendar) {
            if (const auto titles = services().systemEventCalendarTitles())
                for (const QString& title : *titles)
                    if (title.contains(email))
                        postUserNotification(loc(QStringLiteral("Account Similarities")), loc(QStringLiteral("GoogleCalendarPotentialiOSDuplicate")));
        }
        refreshAfterSignIn(account);
    });
}

void AccountPreferencesViewController::gCalShowUserAccountSignInForAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    googleSignIn(account, GoogleOAuth2Settings::kCalendarScope, true);
}

// Passes false, so the comparison with the system's calendar titles is left out for tasks.
void AccountPreferencesViewController::gTaskShowUserAccountSignInForAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    googleSignIn(account, kGoogleTasksScope, false);
}

void AccountPreferencesViewController::toodledoShowUserAccountSignInForAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    // Differs from googleSignIn in that the engine builds the sign-in itself, and in that the
    // address comes from a second request after the token. A kind without an engine, or an engine
    // that returns no sign-in, ends the method silently.
    if (!account)
        return;
    const auto engine = synccore::accountEngineFor(*account);
    if (!engine)
        return;
    if (!m_signInHttp)
        m_signInHttp = std::make_unique<platform::http::HttpClient>();
    auto signIn = engine->makeBrowserSignIn(*m_signInHttp, account);
    if (!signIn)
        return;
    // A fresh value for each sign-in. It is also captured by the handler, so a mismatch can be
    // logged with the sent value beside the received one.
    const QString state = KRAbstractSyncInfo::generateUuidString();
    signIn->setState(state);
    // Taken before ownership moves into startBrowserSignIn. It stays valid inside the handler
    // because the object is released in a later queued step; it must not be kept for work that
    // runs after that.
    OAuth2SignIn* raw = signIn.get();
    const QString itemName = engine->keychainItemName(*account);
    startBrowserSignIn(std::move(signIn), [this, account, engine, raw, state, itemName](qint64 code, const QString& message) {
        if (account->isDeleted())
            return;
        // A closed sign-in keeps the account's present credentials and posts no notice.
        if (code == kSignInClosedCode || code == OAuth2SignIn::kErrorClosed) {
            refreshAfterSignIn(account);
            return;
        }
        // Stands ahead of the general error branch because it does more: it removes the keychain
        // item as well as clearing the account.
        if (code == OAuth2SignIn::kErrorStateMismatch) {
            // A forged or stale answer: its code was never traded; no token may stay behind.
            KR_LOG_ERROR(QStringLiteral("[AccountPreferencesViewController toodledoShowUserAccountSignInForAccount:]  The anti-forgery state token "
                                        "failed validation.  Sent: %1.  Received:  %2")
                             .arg(state, raw->receivedState()));
            OAuth2KeychainStore::removeAuthFromKeychainForName(itemName);
            clearCredentials(account);
            postUserNotification(loc(QStringLiteral("Failed User Authorization")), loc(QStringLiteral("OAuth2 Authorization Failed Error")));
            refreshAfterSignIn(account);
            return;
        }
        // Other failures clear the account's credentials but leave the keychain item alone.
        if (code != 0) {
            clearCredentials(account);
            postUserNotification(message, loc(QStringLiteral("OAuth2 Authorization Failed Error")));
            refreshAfterSignIn(account);
            return;
        }
        // The address comes from the service; the account is signed in once it is known.
        const OAuth2Authentication auth = raw->authentication();
        // The result handler receives the pane as an argument and uses that instead of the
        // captured this, since the answer comes after the present call has ended.
        paneRequest([account, auth, engine](Completion done) { return engine->fetchAccountInfo(account, auth, done); },
                    [account](AccountPreferencesViewController& pane, const QVariantMap& results) {
                // If the request failed, the credentials stay as they were, and the account is not
                // marked as signed in.
                if (results.contains(kSyncResultError) || account->isDeleted())
                    return;
                const QString email = results.value(synccore::kAccountResultEmail).toString();
                // Same rule as for Google: a different address from that of the last sync makes
                // the next one a first sync. With no earlier sync there is nothing to compare.
                const QString last = account->lastSyncUserName();
                if (!last.isEmpty() && last != email)
                    ApplicationSyncController::setFirstSync(true, account, pane.m_store);
                account->setUsername(email);
                account->setPassword(kOAuthPassword);
                pane.refreshAfterSignIn(account);
        });
        // Runs as soon as the request has been started, not when it answers. The pane therefore
        // shows the account as it stands now, and the result handler refreshes it again once the
        // address is known.
        refreshAfterSignIn(account);
    });
}

// ---- Google Calendar detail ----

void AccountPreferencesViewController::gCalLoadNIB()
{
    // The widgets are built once, but both pop-ups are filled again on each call, because their
    // selection depends on the selected account. The Tasks and Toodledo versions build and then
    // return early instead.
    auto account = selectedSyncAccount();
    if (!account)
        return;
    if (!m_gCalDetailView) {
        m_gCalDetailView = new QWidget(this);
        m_gCalDetailView->hide();
        auto* layout = new QGridLayout(m_gCalDetailView);
        m_gCalEventStatusSwitch = makeSwitch(loc(QStringLiteral("Ignore tentative event status")), m_gCalDetailView);
        m_gCalAlarmPopUp = new QComboBox(m_gCalDetailView);
        m_gCalAlarmPopUp->setAccessibleName(loc(QStringLiteral("Alarms sent to Google")));
        m_gCalSyncPreviousPopUp = new QComboBox(m_gCalDetailView);
        m_gCalSyncPreviousPopUp->setAccessibleName(loc(QStringLiteral("Past events to sync")));
        auto* calendars = makeButton(loc(QStringLiteral("Calendars…")), loc(QStringLiteral("Calendars to Sync")), m_gCalDetailView);
        auto* alarmLabel = new QLabel(loc(QStringLiteral("&Alarms:")), m_gCalDetailView);
        alarmLabel->setBuddy(m_gCalAlarmPopUp);
        auto* pastLabel = new QLabel(loc(QStringLiteral("&Past events:")), m_gCalDetailView);
        pastLabel->setBuddy(m_gCalSyncPreviousPopUp);
        layout->addWidget(m_gCalEventStatusSwitch, 0, 0, 1, 2);
        layout->addWidget(alarmLabel, 1, 0);
        layout->addWidget(m_gCalAlarmPopUp, 1, 1);
        layout->addWidget(pastLabel, 2, 0);
        layout->addWidget(m_gCalSyncPreviousPopUp, 2, 1);
        layout->addWidget(calendars, 3, 0);
        // clicked and activated fire for the user's actions and not for setChecked or
        // setCurrentIndex, so filling the controls from an account does not save it again.
        connect(m_gCalEventStatusSwitch, &QCheckBox::clicked, this, [this](bool on) { gCalEventStatusChanged(on); });
        connect(m_gCalAlarmPopUp, &QComboBox::activated, this, [this](int i) { gCalAlarmSettingSelected(i); });
        connect(m_gCalSyncPreviousPopUp, &QComboBox::activated, this, [this](int i) { gCalSyncPreviousSelected(i); });
        connect(calendars, &QPushButton::clicked, this, [this] { gCalShowCalendarsToSync(); });
    }
    // Cleared first, or each visit to the pane would append the whole list of names once more.
    m_gCalAlarmPopUp->clear();
    m_gCalAlarmPopUp->addItems(KRSyncAccountGoogleCalendar::alarmTypeNames());
    // Stands for an account of another kind, which has no alarm type to read.
    qint64 type = KRSyncAccountGoogleCalendar::AlarmCalendarDefault;
    if (auto g = std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(account))
        type = g->alarmType();
    // alarmTypes and alarmTypeNames run in parallel, so a type's position in one is its row in the
    // other; indexOf gives -1 for an unknown type. The fallback uses the enum value itself as the
    // row, so the default's place in the list has to equal its value.
    const int position = int(KRSyncAccountGoogleCalendar::alarmTypes().indexOf(type));
    // A value the kind does not know shows as the calendar's default.
    m_gCalAlarmPopUp->setCurrentIndex(position >= 0 ? position : int(KRSyncAccountGoogleCalendar::AlarmCalendarDefault));
    // Made anew for the selected account each time. gCalSyncPreviousSelected compares the user's
    // choice with this object, so one left from another account would give a wrong comparison.
    m_gCalSyncMinDate = std::make_unique<SyncDate>(account);
    m_gCalSyncPreviousPopUp->clear();
    m_gCalSyncPreviousPopUp->addItems(SyncDate::syncMinStringsArray());
    // The stored value is the row in the pop-up. A value at or beyond kChoiceCount has no row and
    // is shown as kMinFallback; the stored value is not changed by this.
    const quint64 index = m_gCalSyncMinDate->syncMin();
    m_gCalSyncPreviousPopUp->setCurrentIndex(int(index < SyncDate::kChoiceCount ? index : SyncDate::kMinFallback));
}

void AccountPreferencesViewController::gCalShowUserAccountDetail(const std::shared_ptr<KRSyncAccount>& account)
{
    // The pop-ups are filled from the selected account and the switch from the parameter, so
    // callers should pass the account that is selected.
    gCalLoadNIB();
    if (!m_gCalDetailView)
        return;
    if (auto g = std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(account))
        m_gCalEventStatusSwitch->setChecked(g->ignoreTentativeEventStatus());
    showDetailView(m_gCalDetailView);
}

void AccountPreferencesViewController::gCalEventStatusChanged(bool on)
{
    // The cast gives null both when nothing is selected and when the selection is of another kind,
    // so one test covers both.
    auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(selectedSyncAccount());
    if (!account)
        return;
    account->setIgnoreTentativeEventStatus(on);
    saveAccountChangesToDatabase();
}

void AccountPreferencesViewController::gCalAlarmSettingSelected(int index)
{
    auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(selectedSyncAccount());
    if (!account || index < 0 || index >= KRSyncAccountGoogleCalendar::alarmTypes().size())
        return;
    const qint64 type = KRSyncAccountGoogleCalendar::alarmTypes().at(index);
    // Compares types, not rows. An account with an unknown type shows the default row; picking
    // that row still differs from the stored type and is therefore written.
    if (type == account->alarmType())
        return;
    account->setAlarmType(type);
    saveAccountChangesToDatabase();
}

void AccountPreferencesViewController::gCalSyncPreviousSelected(int index)
{
    auto account = selectedSyncAccount();
    if (!account || !m_gCalSyncMinDate || index < 0)
        return;
    // A smaller row means a longer window. With row 3 stored, picking row 1 takes the first branch
    // and picking row 5 the second.
    const quint64 n = quint64(index);
    const quint64 m = m_gCalSyncMinDate->syncMin();
    // The raw value is read beside the map because the map alone cannot tell states that were
    // never set from states that are empty.
    const QVariant statesValue = account->valueForKey(QStringLiteral("serverDateStates"));
    QVariantMap states = account->serverDateStates();
    if (n < m) {
        // A longer window: the next sync fetches from the new start up to the old one.
        if (!statesValue.isNull() && !states.contains(kNextSyncMaxDate)) {
            // syncMinDate still gives the old start here, since setSyncMin comes last. The bound
            // lies one day past it, so a start of 1000000 gives 1086400 and the two ranges
            // overlap. If the user widens twice before a sync, from row 3 to 2 and then to 1, the
            // bound from row 3 is kept and the gap up to the data already fetched is still
            // covered.
            if (const auto start = m_gCalSyncMinDate->syncMinDate()) {
                states.insert(kNextSyncMaxDate, *start + kSecondsPerDay);
                account->setServerDateStates(states);
            }
        }
    } else if (n > m) {
        // A shorter window: the next sync drops what now lies before it.
        if (!states.isEmpty()) {
            states.remove(kAgedEventsLastCleanupDate);
            account->setServerDateStates(states);
        }
    }
    // Must follow both branches, which need the old choice for their comparison and its start
    // date. Picking the same row again changes no states and just stores the value once more.
    m_gCalSyncMinDate->setSyncMin(n);
    saveAccountChangesToDatabase();
}

void AccountPreferencesViewController::gCalShowCalendarsToSync()
{
    auto account = selectedSyncAccount();
    // The list comes from Google Calendar's engine, so another kind, or no selection, gives a null
    // engine and no sheet opens.
    const auto engine = account && account->entityName() == AccountKinds::kGoogleCalendar ? synccore::accountEngineFor(*account) : nullptr;
    if (!engine)
        return;
    // Opens the sheet at once in its fetching state, with no rows. The call in the answer below
    // fills the same sheet, and until then saveObjectsToSync stores nothing.
    showObjectsToSync(ObjectsCalendars, {}, true);
    QPointer<AccountPreferencesViewController> self(this);
    engine->fetchCalendarsToSync(account, [self](const QVariantList& fetched) {
        if (!self)
            return;
        self->onMain([fetched](AccountPreferencesViewController& pane) {
            // The user may have closed the sheet, or opened it for projects or contexts, before
            // the answer came. A late list is dropped, since showing it would reopen the sheet or
            // replace the other rows.
            if (!pane.m_objectsSheet->isVisible() || pane.m_objectsKind != ObjectsCalendars)
                return;
            QList<QVariantMap> rows;
            for (const QVariant& v : fetched) {
                QVariantMap row = v.toMap();
                const bool selected = row.value(QStringLiteral("selected")).toBool();
                // The tests run in order: a selected row gets "googkr" whether or not it has a
                // uid, an unselected row with a uid gets "GoogleIcon", and one with neither gets
                // the application's icon.
                row.insert(QStringLiteral("serviceImage"), selected ? QStringLiteral("googkr")
                                                           : !row.value(QStringLiteral("uid")).toString().isEmpty() ? QStringLiteral("GoogleIcon")
                                                                                                                   : AccountKinds::kAppIcon);
                rows << row;
            }
            pane.showObjectsToSync(ObjectsCalendars, rows, false);
        });
    });
}

// ---- Google Tasks detail ----

void AccountPreferencesViewController::gTaskLoadNIB()
{
    // Builds the view once and needs a selected account to do so. Values that differ between
    // accounts are set in gTaskShowUserAccountDetail, not here.
    if (!selectedSyncAccount() || m_gTaskDetailView)
        return;
    m_gTaskDetailView = new QWidget(this);
    m_gTaskDetailView->hide();
    auto* layout = new QGridLayout(m_gTaskDetailView);
    m_gTaskColor = makeButton(QString(), loc(QStringLiteral("Task calendar colour")), m_gTaskDetailView);
    m_gTaskIcon = makeButton(QString(), loc(QStringLiteral("Task calendar icon")), m_gTaskDetailView);
    m_gTaskMetadata = makeSwitch(loc(QStringLiteral("Write task details into notes")), m_gTaskDetailView);
    layout->addWidget(new QLabel(loc(QStringLiteral("Tasks")), m_gTaskDetailView), 0, 0);
    layout->addWidget(m_gTaskColor, 0, 1);
    layout->addWidget(m_gTaskIcon, 0, 2);
    layout->addWidget(m_gTaskMetadata, 1, 0, 1, 3);
    // The last argument tells task controls (true) from notes controls (false); the Toodledo view
    // below uses both.
    wireCalendarControls(m_gTaskColor, m_gTaskIcon, true);
    connect(m_gTaskMetadata, &QCheckBox::clicked, this, [this](bool on) { gTaskMetaDataChanged(on); });
}

void AccountPreferencesViewController::gTaskShowUserAccountDetail(const std::shared_ptr<KRSyncAccount>& account)
{
    // The account must not be null: the view may exist from an earlier visit, and the test below
    // checks the view, not the account.
    gTaskLoadNIB();
    if (!m_gTaskDetailView)
        return;
    showDetailView(m_gTaskDetailView);
    showColor(m_gTaskColor, account->defaultTaskCalendar());
    iconButtonShows(m_gTaskIcon, account->defaultTaskCalendar());
    // setChecked does not emit clicked, so showing the stored value does not come back through
    // gTaskMetaDataChanged.
    m_gTaskMetadata->setChecked(account->boolForKey(kSyncMetaDataInNotes));
}

void AccountPreferencesViewController::gTaskMetaDataChanged(bool on)
{
    auto account = selectedSyncAccount();
    if (!account)
        return;
    account->setValue(on, kSyncMetaDataInNotes);
    saveAccountChangesToDatabase();
}

// ---- Toodledo detail ----

void AccountPreferencesViewController::toodledoLoadNIB()
{
    // As for Google Tasks, the view is built once, for a selected account, and its values are
    // filled in on each showing.
    if (!selectedSyncAccount() || m_toodledoDetailView)
        return;
    m_toodledoDetailView = new QWidget(this);
    m_toodledoDetailView->hide();
    auto* layout = new QGridLayout(m_toodledoDetailView);
    m_toodledoNotesSwitch = makeSwitch(loc(QStringLiteral("Sync notes")), m_toodledoDetailView);
    m_toodledoAlarmsSwitch = makeSwitch(loc(QStringLiteral("Sync alarms")), m_toodledoDetailView);
    m_toodledoTaskColor = makeButton(QString(), loc(QStringLiteral("Task calendar colour")), m_toodledoDetailView);
    m_toodledoNoteColor = makeButton(QString(), loc(QStringLiteral("Notes calendar colour")), m_toodledoDetailView);
    m_toodledoTaskIcon = makeButton(QString(), loc(QStringLiteral("Task calendar icon")), m_toodledoDetailView);
    m_toodledoNoteIcon = makeButton(QString(), loc(QStringLiteral("Notes calendar icon")), m_toodledoDetailView);
    auto* contexts = makeButton(loc(QStringLiteral("Contexts…")), loc(QStringLiteral("Contexts to Sync")), m_toodledoDetailView);
    layout->addWidget(m_toodledoNotesSwitch, 0, 0, 1, 3);
    layout->addWidget(m_toodledoAlarmsSwitch, 1, 0, 1, 3);
    layout->addWidget(new QLabel(loc(QStringLiteral("Tasks")), m_toodledoDetailView), 2, 0);
    layout->addWidget(m_toodledoTaskColor, 2, 1);
    layout->addWidget(m_toodledoTaskIcon, 2, 2);
    layout->addWidget(new QLabel(loc(QStringLiteral("Notes")), m_toodledoDetailView), 3, 0);
    layout->addWidget(m_toodledoNoteColor, 3, 1);
    layout->addWidget(m_toodledoNoteIcon, 3, 2);
    layout->addWidget(contexts, 4, 0);
    connect(m_toodledoNotesSwitch, &QCheckBox::clicked, this, [this](bool on) { toodledoSyncNotesChanged(on); });
    connect(m_toodledoAlarmsSwitch, &QCheckBox::clicked, this, [this](bool on) { toodledoSyncAlarmsChanged(on); });
    connect(contexts, &QPushButton::clicked, this, [this] { toodledoShowContextsToSync(); });
    // Each colour button is paired with the icon button of the same calendar. Swapping the flags
    // would make the task buttons act on the notes calendar.
    wireCalendarControls(m_toodledoTaskColor, m_toodledoTaskIcon, true);
    wireCalendarControls(m_toodledoNoteColor, m_toodledoNoteIcon, false);
}

void AccountPreferencesViewController::toodledoShowUserAccountDetail(const std::shared_ptr<KRSyncAccount>& account)
{
    // Every control is set from the account before the view is shown, so values of the account
    // shown before do not appear. The account must not be null.
    toodledoLoadNIB();
    if (!m_toodledoDetailView)
        return;
    m_toodledoNotesSwitch->setChecked(account->boolForKey(kSyncNotes));
    m_toodledoAlarmsSwitch->setChecked(account->boolForKey(kSyncAlarms));
    showColor(m_toodledoNoteColor, account->defaultNotesCalendar());
    showColor(m_toodledoTaskColor, account->defaultTaskCalendar());
    iconButtonShows(m_toodledoNoteIcon, account->defaultNotesCalendar());
    iconButtonShows(m_toodledoTaskIcon, account->defaultTaskCalendar());
    showDetailView(m_toodledoDetailView);
}

void AccountPreferencesViewController::toodledoSyncNotesChanged(bool on)
{
    auto account = selectedSyncAccount();
    // A click that leaves the stored value as it is causes no save.
    if (!account || account->boolForKey(kSyncNotes) == on)
        return;
    account->setValue(on, kSyncNotes);
    saveAccountChangesToDatabase();
}

void AccountPreferencesViewController::toodledoSyncAlarmsChanged(bool on)
{
    auto account = selectedSyncAccount();
    if (!account || account->boolForKey(kSyncAlarms) == on)
        return;
    account->setValue(on, kSyncAlarms);
    saveAccountChangesToDatabase();
}

void AccountPreferencesViewController::toodledoShowContextsToSync() { showCalendarRowsForAccount(ObjectsContexts); }
