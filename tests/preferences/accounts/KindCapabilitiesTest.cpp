// What the pane offers and asks follows each kind's capabilities and installed engine, not its class.
#include "AccountPaneFixture.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "sync/core/AccountEngines.h"
#include "sync/toodledo/ToodledoAccount.h"
#include "model/KRSyncAccountCapabilities.h"

#include <QDialog>

using namespace accountstest;

namespace {
const QString kTaskModeSetting = QStringLiteral("KRTaskMode2");

// Lists the kinds in the order of the pane's rows, so comparing the result checks the order as
// well as the content.
QStringList offeredKinds(const AccountPreferencesViewController& pane)
{
    QStringList out;
    for (const AccountRow& r : pane.availableAccountRows())
        out << r.accountClass;
    return out;
}
} // namespace

TEST_F(AccountPaneTest, TheResetSheetAndTheFirstSyncQuestionFollowTheKindsCapabilities)
{
    struct Case {
        QString kind;
        size_t sheetRows;   // with records: two where a reset can't merge
        QString question;   // without records, before the first sync
    };
    // Only the cloud kind uploads on a reset instead of merging, so its sheet has two rows and the
    // others three. Google Tasks and Toodledo each ask their own question before a first sync.
    const Case cases[] = {
        {AccountKinds::kCloud, 2, QString()},
        {AccountKinds::kGoogleCalendar, 3, QString()},
        {AccountKinds::kGoogleTask, 3, QStringLiteral("SimpleTaskGTaskQuestion")},
        {AccountKinds::kToodledo, 3, QStringLiteral("ToodledoResetSyncQuestion")},
    };
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // The task mode is a shared setting, so its value is kept here and put back after the loop.
    const QVariant mode = settings.objectForKey(kTaskModeSetting);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        settings.setObject(0, kTaskModeSetting);
        // The kind is known only by name at run time, so the new object has to be cast and
        // checked.
        auto a = std::dynamic_pointer_cast<KRSyncAccount>(store->insertNewObjectOfType(c.kind));
        ASSERT_NE(a, nullptr);
        a->setUsername(QStringLiteral("ann@example.com"));
        a->setPassword(QStringLiteral("OAuth"));
        a->setEnabled(true);
        save();
        {
            // The inner block ends the pane's life before wipe() runs on the objects it shows.
            AccountPreferencesViewController pane;
            select(pane, a);

            alerts.clear();
            syncRequests.clear();
            answers = {0}; // "No" to completed tasks, "Simple" to the task mode
            // With no sync records there is nothing to choose between, so the sync is requested at
            // once and the sheet stays closed.
            pane.performResetSync();
            EXPECT_FALSE(pane.resetSyncSheet()->isVisible());
            EXPECT_EQ(alerts, c.question.isEmpty() ? QStringList() : QStringList{c.question});
            EXPECT_EQ(syncRequests, QStringList{uriOf(a) + QStringLiteral(" 3")});

            // A single record tied to the account is enough to make the same call open the sheet.
            auto record = store->insertNewObjectOfType<KRCalTaskSyncInfo>();
            record->setValue(objectstore::objectVariant(a), QStringLiteral("account"));
            save();
            pane.performResetSync();
            EXPECT_TRUE(pane.resetSyncSheet()->isVisible());
            ASSERT_EQ(pane.resetSyncRows().size(), c.sheetRows);
            // Ties the row count to the capability in both directions: two rows exactly when the
            // kind has it.
            EXPECT_EQ(c.sheetRows == 2, KRSyncCapabilities::has(*a, KRSyncCapabilities::ResetUploadsInsteadOfMerge));
            EXPECT_EQ(pane.resetSyncRows().back().centerImage, QStringLiteral("SyncArrowLeft"));
            pane.resetSyncSheet()->reject();
        }
        wipe();
    }
    settings.setObject(mode, kTaskModeSetting);
}

TEST_F(AccountPaneTest, AKindWhoseEngineIsNotInstalledIsNeitherOfferedNorSignedIn)
{
    auto toodledo = account<KRSyncAccountToodledo>(QStringLiteral("T"), QString(), QString());
    save();
    // Installing a null engine removes the kind's engine for the whole process.
    synccore::installAccountEngine(AccountKinds::kToodledo, nullptr);
    // The destructor puts the engine back however the test ends, since other tests rely on it.
    struct Reinstall {
        ~Reinstall() { ToodledoAccount::installAccountEngine(); }
    } reinstall;

    AccountPreferencesViewController pane;
    EXPECT_EQ(offeredKinds(pane), (QStringList{AccountKinds::kCloud, AccountKinds::kGoogleCalendar, AccountKinds::kGoogleTask}));
    pane.signInForAccount(toodledo);
    EXPECT_EQ(pane.currentBrowserSignIn(), nullptr);
    EXPECT_TRUE(browserOpened.isEmpty());
    // The existing account keeps its row; only offering the kind and signing in depend on the
    // engine.
    EXPECT_EQ(pane.userAccountRows().size(), 1u);
}
