/*
 * Tests the account preferences pane as a list: which account kinds it offers, how it words and
 * colours its rows, and what adding, renaming, removing or asking about an account does to the
 * store. It also covers the reminders switch, names for screen readers and the delivery of
 * warnings. Most checks compare the pane's row data with the store after an action, where
 * hasChanges() being false shows that the pane saved its own work. Removals and closed sign-ins
 * finish later, so those results are waited for.
 */
#include "AccountPaneFixture.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "support/NotificationServer.h"
#include "support/Screenshots.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QTextBrowser>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace accountstest;

namespace {
// Keeps the pane's order, so the comparisons below check the order of the offers as well as their
// presence.
QStringList kinds(const AccountPreferencesViewController& pane)
{
    QStringList out;
    for (const AccountRow& r : pane.availableAccountRows())
        out << r.accountClass;
    return out;
}
} // namespace

TEST_F(AccountPaneTest, AnEmptyStoreOffersEveryKindAndACloudAccountHidesItsOwn)
{
    {
        // This pane is gone before the account is added, so the next one starts from the saved
        // store.
        AccountPreferencesViewController pane;
        EXPECT_TRUE(pane.userAccountRows().empty());
        EXPECT_TRUE(pane.isAvailableAccountsViewShowing());
        EXPECT_EQ(pane.selectedSyncAccount(), nullptr);
        EXPECT_EQ(kinds(pane), (QStringList{AccountKinds::kCloud, AccountKinds::kGoogleCalendar, AccountKinds::kGoogleTask, AccountKinds::kToodledo}));
    }
    auto cloud = account<KRSyncAccountCloud>(QStringLiteral("Mine"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    save();
    AccountPreferencesViewController pane;
    EXPECT_EQ(kinds(pane), (QStringList{AccountKinds::kGoogleCalendar, AccountKinds::kGoogleTask, AccountKinds::kToodledo}));
    ASSERT_EQ(pane.userAccountRows().size(), 1u);

    // Removal asks first; the row goes when the removal has finished, and the kind is offered again.
    select(pane, cloud);
    // The fixture adds this number to the first button's code, so 1 presses the second button and
    // 0 the first, which confirms the removal.
    answers = {1}; // Cancel
    pane.removeAccount();
    EXPECT_EQ(pane.userAccountRows().size(), 1u);
    EXPECT_FALSE(cloud->isDeleted());
    answers = {0};
    pane.removeAccount();
    EXPECT_TRUE(kr::test::waitFor([&] { return pane.userAccountRows().empty(); }));
    EXPECT_EQ(alerts.last(), QStringLiteral("Remove the selected sync account?"));
    EXPECT_EQ(kinds(pane).first(), AccountKinds::kCloud);
    EXPECT_TRUE(pane.isAvailableAccountsViewShowing());
    // Fetching by the base class shows that no account of another kind was left behind either.
    EXPECT_TRUE(store->fetchObjects<KRSyncAccount>({}, {}, true).empty());
}

TEST_F(AccountPaneTest, RowsShowTitleUserOrNotSetUpInTheirColours)
{
    struct Case {
        const char* title;
        const char* user;
        const char* password;
        bool enabled;
        const char* detail;
        QColor typeColor;
        QColor detailColor;
    };
    // A title wins over the user name, which stands in when the title is empty. An account without
    // a password reads as not set up even when it has a title and a user. Gray for a disabled
    // account wins over the red of a missing setup, as the last case shows.
    const Case cases[] = {
        {"Work", "ann@example.com", "pw", true, "Work", Qt::black, Qt::black},
        {"", "ann@example.com", "pw", true, "ann@example.com", Qt::black, Qt::black},
        {"Work", "ann@example.com", "pw", false, "Work", Qt::gray, Qt::gray},
        {"Work", "ann@example.com", "", true, "<account not yet setup>", Qt::black, Qt::red},
        {"Work", "", "", false, "<account not yet setup>", Qt::gray, Qt::gray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.detail) + (c.enabled ? " enabled" : " disabled"));
        // The row is built straight from the unsaved object, with no pane involved, and the object
        // is deleted at the end of the pass.
        auto a = account<KRSyncAccountCloud>(QString::fromLatin1(c.title), QString::fromLatin1(c.user), QString::fromLatin1(c.password), c.enabled);
        const AccountRow row = AccountRow::forAccount(*a);
        EXPECT_EQ(row.accountDetailText, QString::fromLatin1(c.detail));
        EXPECT_EQ(row.accountTypeTextColor, c.typeColor);
        EXPECT_EQ(row.accountDetailTextColor, c.detailColor);
        store->deleteObject(a);
    }
}

TEST_F(AccountPaneTest, ALongAccountNameFitsTheListElidedWithItsFullTextAsTip)
{
    const QString title = QStringLiteral("Family calendar shared with the whole street and the school");
    account<KRSyncAccountCloud>(title, QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    save();
    AccountPreferencesViewController pane;
    // The width is fixed so that the long title cannot fit in its column, whatever size the pane
    // would choose for itself.
    pane.resize(560, 460);
    pane.show();
    auto* list = pane.findChild<QTreeWidget*>(QStringLiteral("userAccountsTableView"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(kr::test::waitFor([&] { return list->isVisible() && list->topLevelItemCount() == 1; }));
    // Lets pending layout and resize events run, since the column sizes measured below depend on
    // them.
    QCoreApplication::processEvents();
    EXPECT_EQ(list->topLevelItem(0)->toolTip(1), title);
    // The empty sync-mark column is hidden and the name's column ends inside the list.
    EXPECT_TRUE(list->isColumnHidden(2));
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // The section's left edge plus its width is its right edge, in the same coordinates as the
    // viewport's width.
    EXPECT_LE(list->header()->sectionViewportPosition(1) + list->header()->sectionSize(1), list->viewport()->width());
}

TEST_F(AccountPaneTest, GoogleKindIsStoredBeforeItsSignInAndEveryControlHasAName)
{
    auto cloud = account<KRSyncAccountCloud>(QStringLiteral("Home sync"), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    save();
    AccountPreferencesViewController pane;
    pane.resize(720, 420);
    // Index 0 is Google Calendar only because the saved cloud account hides the cloud kind, which
    // comes first in an empty store.
    pane.selectAvailableAccountRow(0); // Google Calendar, the cloud kind being taken
    auto gcal = store->fetchObjects<KRSyncAccountGoogleCalendar>();
    ASSERT_EQ(gcal.size(), 1u);
    // The new account is already saved here, while its sign-in is still open.
    EXPECT_FALSE(store->hasChanges());
    // This fixture only records the address and opens nothing, so the sign-in gets no answer and
    // has to be closed by the test.
    EXPECT_EQ(browserOpened.size(), 1);
    pane.closeBrowserSignIn();
    EXPECT_TRUE(kr::test::waitFor([&] { return pane.currentBrowserSignIn() == nullptr; }));
    ASSERT_EQ(pane.userAccountRows().size(), 2u);
    const AccountRow* row = nullptr;
    for (const AccountRow& r : pane.userAccountRows())
        if (r.accountClass == AccountKinds::kGoogleCalendar)
            row = &r;
    ASSERT_NE(row, nullptr);
    // Closing the sign-in leaves the account in the list, unfinished and selected, so it can be
    // set up later.
    EXPECT_EQ(row->accountDetailText, QStringLiteral("<account not yet setup>"));
    EXPECT_EQ(row->accountDetailTextColor, QColor(Qt::red));
    EXPECT_EQ(pane.selectedSyncAccount(), gcal.front());

    // A title emptied falls back to the user name in a signed-in account's row.
    select(pane, cloud);
    // A null title is stored as an empty one and saved at once; only the row's text falls back,
    // while the account's title stays empty.
    pane.renameSelectedAccount(QString());
    EXPECT_TRUE(cloud->title().isEmpty());
    EXPECT_FALSE(store->hasChanges());
    for (const AccountRow& r : pane.userAccountRows())
        if (r.accountClass == AccountKinds::kCloud)
            EXPECT_EQ(r.accountDetailText, QStringLiteral("ann@example.com"));

    // Every control of the pane and its loaded views can be told by a screen reader.
    select(pane, gcal.front());
    pane.show();
    kr::test::grabAndSave(&pane, QStringLiteral("account-list"));
    for (QWidget* w : pane.findChildren<QWidget*>()) {
        // Controls are buttons, line edits, combo boxes and item views. The list inside a combo
        // box is left out, as the combo box speaks for it.
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                             (qobject_cast<QAbstractItemView*>(w) && !w->parent()->inherits("QComboBox") && !qobject_cast<QComboBox*>(w->parentWidget()));
        // Headers, the popup's container and widgets whose names begin with qt_ are Qt's own inner
        // parts, not controls the pane has to name.
        if (!control || w->inherits("QHeaderView") || w->inherits("QComboBoxPrivateContainer") || w->objectName().startsWith(QStringLiteral("qt_")))
            continue;
        const auto* b = qobject_cast<QAbstractButton*>(w);
        // A button may rely on its visible text; the other controls need an accessible name. Each
        // must also be reachable with the Tab key.
        EXPECT_TRUE(!w->accessibleName().isEmpty() || (b && !b->text().isEmpty())) << w->metaObject()->className() << " " << w->objectName().toStdString();
        EXPECT_NE(w->focusPolicy() & Qt::TabFocus, 0) << w->metaObject()->className();
    }
}

TEST_F(AccountPaneTest, TheInformationSheetShowsTheKindsDescriptionAndChangesNothing)
{
    AccountPreferencesViewController pane;
    for (const AccountRow& row : pane.availableAccountRows()) {
        SCOPED_TRACE(row.accountClass.toStdString());
        pane.showAccountInfo(row);
        EXPECT_TRUE(pane.accountInfoSheet()->isVisible());
        EXPECT_FALSE(pane.accountInfoView()->toPlainText().trimmed().isEmpty());
        // With openLinks off the text browser does not load a clicked link into itself, so the
        // description stays in place.
        EXPECT_FALSE(pane.accountInfoView()->openLinks());
        // Closes the sheet so that the next kind opens it anew.
        pane.accountInfoSheet()->reject();
    }
    EXPECT_FALSE(store->hasChanges());
    EXPECT_TRUE(store->fetchObjects<KRSyncAccount>({}, {}, true).empty());
}

// A system-calendar option switch writes its setting and rests, disabled, until the bridge has had
// its moment; the other switch stays usable.
TEST_F(AccountPaneTest, ASystemCalendarOptionSwitchWritesItsSettingAndRestsAMoment)
{
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // These settings are shared beyond this test, so the old value is kept here and written back
    // at the end. The checks use its opposite and so hold whichever way the switch began.
    const bool before = settings.boolForKey(KRDefaultKeys::KREKReminderSupportOn);
    AccountPreferencesViewController pane;
    QCheckBox* reminders = pane.ekRemindersSwitch();
    ASSERT_NE(reminders, nullptr);
    EXPECT_EQ(reminders->isChecked(), before);
    reminders->click();
    // The setting changes with the click itself, before the rest period is over.
    EXPECT_EQ(settings.boolForKey(KRDefaultKeys::KREKReminderSupportOn), !before);
    EXPECT_FALSE(reminders->isEnabled());
    EXPECT_TRUE(pane.ekEventsSwitch()->isEnabled());
    EXPECT_TRUE(kr::test::waitFor([&] { return reminders->isEnabled(); }, 30000));
    settings.setBool(before, KRDefaultKeys::KREKReminderSupportOn);
}

TEST_F(AccountPaneTest, WarningsGoToTheDesktopsNotificationServer)
{
    kr::test::NotificationServer server;
    // The server has to be on the bus before the notification center starts.
    ASSERT_EQ(server.start(), QString());
    auto& center = platform::UserNotificationCenter::defaultCenter();
    ASSERT_TRUE(center.start(QDBusConnection::sessionBus()));
    // Only the notify hook is cleared in this copy, so the fixture's other recorders stay in use.
    AccountPaneServices s = AccountPreferencesViewController::services();
    s.notify = nullptr; // the real delivery
    AccountPreferencesViewController::setServices(s);
    AccountPreferencesViewController pane;
    // An empty title arrives as "Warning", while the second call's own title is passed on
    // unchanged.
    pane.postUserNotification(QString(), QStringLiteral("The answer named no account."));
    pane.postUserNotification(QStringLiteral("Account Similarities"), QStringLiteral("GoogleCalendarPotentialiOSDuplicate"));
    ASSERT_TRUE(server.waitForNotifications(2));
    EXPECT_EQ(server.notifications()[0].summary, QStringLiteral("Warning"));
    EXPECT_EQ(server.notifications()[0].body, QStringLiteral("The answer named no account."));
    EXPECT_EQ(server.notifications()[1].summary, QStringLiteral("Account Similarities"));
    // A warning needs no answer, so it must not carry the action button. An empty action list
    // passes as well.
    EXPECT_TRUE(server.notifications()[0].actions.isEmpty() || !server.notifications()[0].actions.contains(QStringLiteral("KRActionButton")));
    // Stops the center while the local server still exists, since the server goes away when the
    // test returns.
    center.stop();
}
