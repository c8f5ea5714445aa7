// The cloud service's sign-in, new-user sheet and detail actions against a local server playing
// the service.
#include "AccountPaneFixture.h"

#include "common/date/NSDateExtensions.h"
#include "model/KRCalCalendar.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/time/Clock.h"
#include "preferences/KRPreferencesWindow.h"
#include "support/HttpServer.h"
#include "sync/cloud/CloudTestSupport.h"
#include "sync/cloud/SyncOperationKROnline.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace accountstest;
using cloudtest::jsonReply;
using kr::test::HttpReply;
using kr::test::HttpRoute;

namespace {


// Fixture that makes the cloud engine talk to a server on this machine. SetUp writes the server's
// address under KROnlineBaseURLKey and swaps the engine's sign-in alert and user notifier for
// functions that do nothing. TearDown undoes both, because the defaults and the two hooks are
// shared by the whole process and would otherwise reach into the next test.
class CloudPane : public AccountPaneTest {
protected:
    void SetUp() override
    {
        AccountPaneTest::SetUp();
        // An ASSERT here leaves SetUp, so a server that did not start never gets its address
        // stored. GoogleTest then skips the test body but still runs TearDown.
        ASSERT_EQ(server.start(), QString());
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(server.url(QStringLiteral("/api")).toString(), KROnlineBaseURLKey);
        SyncOperationKROnline::setSignInAlert([](SyncOperationKROnline&) {});
        SyncOperationKROnline::setUserNotifier([](const QString&, const QString&) {});
    }
    void TearDown() override
    {
        SyncOperationKROnline::setSignInAlert({});
        SyncOperationKROnline::setUserNotifier({});
        // Overwrites the address with a null value so that no later test reads that of a stopped
        // server.
        KRDefaultKeys::sharedGroupDefaults().setObject(QVariant(), KROnlineBaseURLKey);
        AccountPaneTest::TearDown();
    }
    // Takes the path without a leading slash and puts "/api/" in front, to match the base address
    // stored in SetUp: "users/auth" is served as "/api/users/auth". A reply with times set to 1
    // can be registered ahead of a lasting one for the same path, which gives an error first and
    // the real answer afterwards.
    void route(const char* method, const char* path, const HttpReply& reply, int times = -1)
    {
        server.addRoute(HttpRoute{method, QByteArray("/api/") + path, std::nullopt, reply, times});
    }
    // Returns null when the store holds no cloud account, which tests use to prove that none was
    // made.
    std::shared_ptr<KRSyncAccountCloud> cloudAccount() const
    {
        auto all = store->fetchObjects<KRSyncAccountCloud>();
        return all.empty() ? nullptr : all.front();
    }
    // Walks through the sheet as a user would. The fields are filled after the sheet opens,
    // because opening it sets them from the account. The call returns before the server has
    // answered, so callers that expect an answer wait with answered().
    void signIn(AccountPreferencesViewController& pane, const QString& user, const QString& password)
    {
        pane.kroShowUserAccountSignInForAccount(pane.selectedSyncAccount());
        pane.kroUserNameField()->setText(user);
        pane.kroPasswordField()->setText(password);
        pane.kroPerformUserAccountSignIn();
    }
    // The sign-in's answer has been handled: the sheet closed or shows an error.
    static bool answered(const AccountPreferencesViewController& pane)
    {
        // A success closes the sheet, while a refusal leaves it open with the error label shown.
        // isHidden() looks at the label's own state, whereas isVisible() would also depend on its
        // parents.
        return !pane.kroSignInSheet()->isVisible() || !pane.kroSignInErrorLabel()->isHidden();
    }

    kr::test::HttpServer server;
};

} // namespace

TEST_F(CloudPane, SignInChecksTheFieldsThenMakesTheAccountWithATrimmedLowerCaseUser)
{
    route("GET", "users/auth", jsonReply(R"({"user": {"id": "u-1", "email": "ann@example.com"}})"));
    AccountPreferencesViewController pane;
    pane.selectAvailableAccountRow(0); // the cloud kind opens the sheet without making an account
    ASSERT_TRUE(pane.kroSignInSheet()->isVisible());
    EXPECT_EQ(cloudAccount(), nullptr);
    EXPECT_FALSE(pane.kroSignInOkButton()->isEnabled());
    // OK needs both fields: a user name alone leaves it disabled, and the password then enables
    // it.
    pane.kroUserNameField()->setText(QStringLiteral("  Ann@Example.COM "));
    EXPECT_FALSE(pane.kroSignInOkButton()->isEnabled());
    pane.kroPasswordField()->setText(QStringLiteral(" Secret "));
    EXPECT_TRUE(pane.kroSignInOkButton()->isEnabled());

    // Calling the sign-in directly goes past the disabled button, so this covers the method's own
    // check for empty fields. It must stop before an account is made.
    pane.kroPasswordField()->clear();
    pane.kroPerformUserAccountSignIn();
    EXPECT_EQ(pane.kroSignInErrorLabel()->text(), QStringLiteral("Username or Password are empty."));
    EXPECT_EQ(cloudAccount(), nullptr);

    pane.kroPasswordField()->setText(QStringLiteral(" Secret "));
    pane.kroPerformUserAccountSignIn();
    // The account is looked up only once the sheet has closed, since the sign-in finishes later,
    // when the server has answered.
    ASSERT_TRUE(kr::test::waitFor([&] { return !pane.kroSignInSheet()->isVisible(); }, 20000));
    auto cloud = cloudAccount();
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->username(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(cloud->password(), QStringLiteral(" Secret "));
    EXPECT_EQ(pane.selectedSyncAccount(), cloud);
    EXPECT_FALSE(pane.isAvailableAccountsViewShowing());
    // A cloud account hides the cloud kind; a second one cannot be made from the sheet.
    EXPECT_EQ(pane.availableAccountRows().front().accountClass, AccountKinds::kGoogleCalendar);
    pane.addAccount();
    signIn(pane, QStringLiteral("bob@example.com"), QStringLiteral("pw"));
    // The route would still accept this user, yet the text is checked without waiting: the pane
    // refuses a second cloud account before any answer could arrive.
    EXPECT_EQ(pane.kroSignInErrorLabel()->text(), QStringLiteral("Quit and Restart to fix this error"));
    EXPECT_EQ(store->fetchObjects<KRSyncAccountCloud>().size(), 1u);
}

TEST_F(CloudPane, EveryRefusalIsAFailureAndLeavesTheAccountWithoutPassword)
{
    // One refusal by the service and the text the pane must show for it.
    struct Case {
        const char* answer;
        const char* shown; // empty: any non-empty text
    };
    // Error 22 is shown with the pane's own wording in place of the service's, while error 40
    // passes the service's message on. An error without a message and an answer that is not JSON
    // must still show some text, so that the sheet never stays open without a reason.
    const Case cases[] = {
        {R"({"error": {"id": 22, "msg": "Invalid e-mail or password"}})", "Failed User Authorization Error"},
        {R"({"error": {"id": 40, "msg": "Account locked"}})", "Account locked"},
        {R"({"error": {"id": 40}})", ""},
        {"not json at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        wipe();
        // The account starts with the stored password "old", so an empty one at the end can only
        // come from the refusal.
        auto cloud = account<KRSyncAccountCloud>(QStringLiteral("C"), QStringLiteral("ann@example.com"), QStringLiteral("old"));
        save();
        // The reply is good for one request, so it is used up in its own pass and the next case's
        // reply gets its turn on the same path.
        server.addRoute(HttpRoute{"GET", "/api/users/auth", std::nullopt, jsonReply(c.answer), 1});
        AccountPreferencesViewController pane;
        select(pane, cloud);
        signIn(pane, QStringLiteral("ann@example.com"), QStringLiteral("wrong"));
        // Waits for either outcome. A sign-in that was wrongly accepted then fails at the next
        // check at once, instead of running into the timeout.
        ASSERT_TRUE(kr::test::waitFor([&] { return answered(pane); }, 30000));
        EXPECT_TRUE(pane.kroSignInSheet()->isVisible());
        EXPECT_FALSE(pane.kroSignInErrorLabel()->isHidden());
        // The first character of an empty C string is zero, which selects the looser check.
        // endsWith leaves room for words the pane puts ahead of the message.
        if (*c.shown)
            EXPECT_TRUE(pane.kroSignInErrorLabel()->text().endsWith(QString::fromLatin1(c.shown))) << pane.kroSignInErrorLabel()->text().toStdString();
        else
            EXPECT_FALSE(pane.kroSignInErrorLabel()->text().isEmpty());
        // The refusal clears the old password and saves that straight away, so the store has no
        // open changes and the row reads as an account that is not set up.
        EXPECT_TRUE(cloud->password().isEmpty());
        EXPECT_FALSE(store->hasChanges());
        EXPECT_EQ(pane.userAccountRows()[0].accountDetailText, QStringLiteral("<account not yet setup>"));
    }
}

TEST_F(CloudPane, TheNewUserSheetKeepsTheAddressAsTypedAndReportsAFailure)
{
    route("PUT", "users", jsonReply(R"({"error": {"id": 25, "msg": "exists"}})"));
    AccountPreferencesViewController pane;
    pane.selectAvailableAccountRow(0);
    pane.kroUserNameField()->setText(QStringLiteral(" Ann@Example.com"));
    pane.kroPasswordField()->setText(QStringLiteral("pw-1"));
    pane.kroPerformNewUserCreation(true);
    EXPECT_FALSE(pane.kroSignInSheet()->isVisible());
    ASSERT_TRUE(pane.kroCreateAccountSheet()->isVisible());
    EXPECT_EQ(pane.kroCreateAccountField(2)->text(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(pane.kroCreateAccountField(3)->text(), QStringLiteral("pw-1"));
    // The address and password are filled in already, so it is the empty names that keep OK
    // disabled.
    EXPECT_FALSE(pane.kroCreateAccountOkButton()->isEnabled());
    pane.kroCreateAccountField(0)->setText(QStringLiteral("Ann"));
    pane.kroCreateAccountField(1)->setText(QStringLiteral("Lee"));
    // What is typed in this sheet goes into the account unchanged, outer spaces and capitals
    // included, unlike the user name of the sign-in sheet.
    pane.kroCreateAccountField(2)->setText(QStringLiteral(" Ann@Example.com "));
    EXPECT_TRUE(pane.kroCreateAccountOkButton()->isEnabled());
    pane.kroCreateNewAccount();
    // The sheet closes on a failure too, so its closing does not mean success. The account stays
    // in the store without a password, and the reason arrives as an alert.
    ASSERT_TRUE(kr::test::waitFor([&] { return !pane.kroCreateAccountSheet()->isVisible(); }, 30000));
    auto cloud = cloudAccount();
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->username(), QStringLiteral(" Ann@Example.com "));
    EXPECT_TRUE(cloud->password().isEmpty());
    // last() must not be called on an empty list, hence the ASSERT.
    ASSERT_FALSE(alerts.isEmpty());
    EXPECT_TRUE(alerts.last().startsWith(QStringLiteral("The account could not be created."))) << alerts.last().toStdString();
}

TEST_F(CloudPane, DetailActionsShowTheirAnswersOrTheirErrors)
{
    auto cloud = account<KRSyncAccountCloud>(QStringLiteral("C"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    // The stored address equals the service's first taskMail reply, so that reply brings no
    // change. The second reply brings a new address.
    cloud->setValue(QStringLiteral("old.x1@mail.example"), QStringLiteral("taskMail"));
    // A sync one minute ago makes this an account that has synced, so the return to a first sync
    // after the server reset can be seen.
    markSynced(cloud, platform::Clock::now() - 60);
    route("GET", "users/auth", jsonReply(R"({"user": {"id": "u-1"}})"));
    route("GET", "session/start", jsonReply(R"({"session": {"sessionID": "S-1", "serverTime": "2026-12-14T13:00:00Z"}})"));
    route("GET", "session/end", jsonReply(R"({"session": {"status": "closed"}})"));
    // The error is served once, then the route below answers, so two fetches in a row see a
    // failure and a success.
    route("GET", "users/dataStatistics", jsonReply(R"({"error": {"id": 701, "msg": "Statistics are resting"}})"), 1);
    route("GET", "users/dataStatistics", jsonReply(R"({"tasks": 12, "events": 3})"));
    route("GET", "users/taskMail", jsonReply(R"({"taskMail": "old.x1@mail.example"})"), 1);
    route("GET", "users/taskMail", jsonReply(R"({"taskMail": "ann.x7@mail.example"})"));
    route("POST", "users/deleteData", jsonReply(R"({"deleteData": {"status": "ok"}})"));
    AccountPreferencesViewController pane;
    select(pane, cloud);

    // Statistics: an error ends the fetching with its text; then the answer.
    pane.kroShowDataStatistics();
    // The flag and the sheet are set before the call returns; the answer comes later through the
    // event loop.
    EXPECT_TRUE(pane.kroIsFetchingDataStatistics());
    EXPECT_TRUE(pane.kroDataStatisticsSheet()->isVisible());
    ASSERT_TRUE(kr::test::waitFor([&] { return !pane.kroIsFetchingDataStatistics(); }, 30000));
    // After the error the dictionary stays empty, and the label must have moved on from its
    // waiting text to some message.
    EXPECT_TRUE(pane.kroDataStatisticsDict().isEmpty());
    EXPECT_FALSE(pane.kroDataStatisticsLabel()->text().isEmpty());
    EXPECT_NE(pane.kroDataStatisticsLabel()->text(), QStringLiteral("Fetching…"));
    pane.kroShowDataStatistics();
    ASSERT_TRUE(kr::test::waitFor([&] { return !pane.kroIsFetchingDataStatistics(); }, 30000));
    EXPECT_EQ(pane.kroDataStatisticsDict().value(QStringLiteral("tasks")).toInt(), 12);

    // Task e-mail: an unchanged address saves nothing; a new one replaces it; copy.
    pane.kroShowTaskEmail();
    EXPECT_EQ(pane.kroTaskmailAddress(), QStringLiteral("old.x1@mail.example"));
    ASSERT_TRUE(server.waitForRequests(3, 30000));
    // The number is the index of the button chosen in the pane's question. Cancelling must send
    // nothing, so the count of requests is the same before and after; index 0 then goes ahead.
    answers = {1}; // "Cancel"
    const int before = int(server.requests().size());
    pane.kroGenerateNewTaskmail();
    EXPECT_EQ(int(server.requests().size()), before);
    answers = {0};
    pane.kroGenerateNewTaskmail();
    // Waits for the address itself to change, because the old one is already there when the
    // request goes out.
    ASSERT_TRUE(kr::test::waitFor([&] { return pane.kroTaskmailAddress() == QStringLiteral("ann.x7@mail.example"); }, 30000));
    EXPECT_EQ(cloud->stringForKey(QStringLiteral("taskMail")), QStringLiteral("ann.x7@mail.example"));
    // The new address is both set on the account and saved, with no save by the test.
    EXPECT_FALSE(store->hasChanges());
    pane.kroCopyTaskmailToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("ann.x7@mail.example"));

    // Server reset: the account waits for a first sync.
    answers = {0, 0};
    pane.kroShowResetServer();
    // The reset finishes after the call returns. It moves the last sync from a minute ago back to
    // distantPast, and the pane then hides the plain sync button and offers the first sync
    // instead.
    ASSERT_TRUE(kr::test::waitFor([&] { return cloud->firstTimeSync(); }, 30000));
    EXPECT_EQ(cloud->lastFullSyncDate(), NSDateExtensions::distantPast);
    EXPECT_EQ(pane.userAccountLastSyncedDateField()->text(), QStringLiteral("Not Synced"));
    EXPECT_TRUE(pane.syncButton()->isHidden());
    EXPECT_EQ(pane.resetSyncButton()->text(), QStringLiteral("FirstTimeSync"));
    EXPECT_TRUE(alerts.contains(QStringLiteral("ResetSyncSuccessful")));
}

TEST_F(CloudPane, TheSettingsSwitchIsStoredAndDefaultButtonsFollowTheStore)
{
    auto cloud = account<KRSyncAccountCloud>(QStringLiteral("C"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    KRSyncAccountSetup::addDefaultTaskCalendar(*cloud);
    KRSyncAccountSetup::addDefaultNotesCalendar(*cloud);
    save();
    AccountPreferencesViewController pane;
    select(pane, cloud);
    EXPECT_FALSE(pane.kroSyncSettingsSwitch()->isChecked());
    // click() goes through the widget's signal, so the connection to the handler is tested along
    // with the handler. The handler must save as well as set the value.
    pane.kroSyncSettingsSwitch()->click();
    EXPECT_TRUE(cloud->boolForKey(QStringLiteral("syncSettings")));
    EXPECT_FALSE(store->hasChanges());
    pane.kroMakeNotesPlainSwitch()->click();
    EXPECT_TRUE(cloud->boolForKey(QStringLiteral("plainTextNotesOnly")));

    pane.kroMakeDefaultForTasks();
    EXPECT_FALSE(pane.kroMakeDefaultForTasksButton()->isEnabled());
    // The store and the account must name the same calendar, which is compared by object ID.
    EXPECT_EQ(store->defaultTaskCalendar()->objectID(), cloud->defaultTaskCalendar()->objectID());
    // A second pane has no widget state from the first, so its disabled button proves that the
    // state is read from the store.
    AccountPreferencesViewController again;
    select(again, cloud);
    EXPECT_FALSE(again.kroMakeDefaultForTasksButton()->isEnabled());
}

namespace {
// The main application's side: one window with the account pane as its second pane.
class Host final : public KRPreferencesHost {
public:
    // Only counts the calls, so the test can tell that the pane asked the host to open the
    // preferences.
    void openPreferences() override { ++opened; }
    // The host keeps ownership. The pointer is null once window has been reset.
    KRPreferencesWindow* preferencesWindowController() override { return window.get(); }
    void releaseNotes() override {}
    QString helperBundlerID() override { return {}; }
    void stopHelper() override {}
    void makeSureHelperIsRunning() override {}
    void initializeData() override {}
    // Public so that the test can destroy the window, and the pane in it, while a request is still
    // running.
    std::unique_ptr<KRPreferencesWindow> window = std::make_unique<KRPreferencesWindow>();
    int opened = 0;
};
} // namespace

TEST_F(CloudPane, TheMainApplicationBringsTheSignInSheetAndPagesOpenInTheBrowser)
{
    auto cloud = account<KRSyncAccountCloud>(QStringLiteral("C"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    markSynced(cloud, platform::Clock::now() - 60);
    Host host;
    // The window takes over the pane, so the test gets a plain pointer back from it. That pointer
    // is valid only until host.window is reset.
    host.window->addPane(std::make_unique<AccountPreferencesViewController>());
    auto* pane = dynamic_cast<AccountPreferencesViewController*>(host.window->paneAtIndex(0));
    ASSERT_NE(pane, nullptr);
    // The static entry point finds the pane through the host: it opens the preferences once,
    // selects the account and brings up its sign-in sheet.
    EXPECT_TRUE(AccountPreferencesViewController::showKROUserAccountSignInForAccount(host, cloud));
    EXPECT_EQ(host.opened, 1);
    EXPECT_EQ(pane->selectedSyncAccount(), cloud);
    EXPECT_TRUE(pane->kroSignInSheet()->isVisible());
    EXPECT_EQ(pane->kroUserNameField()->text(), QStringLiteral("ann@example.com"));
    EXPECT_FALSE(pane->kroUserNameField()->isEnabled()) << "the user of an account that has synced stays";
    // The stored password "pw" is not filled in; it has to be typed again.
    EXPECT_TRUE(pane->kroPasswordField()->text().isEmpty());

    pane->forgotPassword();
    ASSERT_EQ(browserOpened.size(), 1);
    // The page is on the same host as the service but outside its "/api" path. browserOpened
    // records the address instead of starting a browser.
    EXPECT_EQ(browserOpened.first().path(), QStringLiteral("/forgot"));
    EXPECT_EQ(browserOpened.first().host(), QStringLiteral("127.0.0.1"));

    // Answers after the pane closed are dropped.
    route("GET", "users/auth", jsonReply(R"({"user": {"id": "u-1"}})"));
    pane->kroPasswordField()->setText(QStringLiteral("pw"));
    pane->kroPerformUserAccountSignIn();
    // Destroys the pane between the request and the handling of its answer. The pane pointer
    // dangles from here on and must not be used below.
    host.window.reset();
    EXPECT_TRUE(server.waitForRequests(1, 20000));
    // The condition is never true, so this simply gives a late answer 300 ms to arrive and be
    // dropped. The result is ignored for that reason.
    kr::test::waitFor([] { return false; }, 300);
    EXPECT_EQ(cloud->password(), QStringLiteral("pw"));
}
