// The cloud account: one per store, its defaults, the service's fixed uids on its records, its
// resources folder name and the marks of shared preference edits.
#include "sync/cloud/KROnlineAccount.h"

#include "common/caches/KRCache.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRModelStore.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/DefaultStore.h"
#include "support/TestClock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The tests share the process's default store, so each one starts and ends with a wipe instead of
// opening a store of its own.
class CloudAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = calstore::defaultModelStore();
        ASSERT_NE(store, nullptr);
        wipe();
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
    }
    void TearDown() override { wipe(); }
    // Deletes what these tests create and saves, so that neither records nor pending changes reach
    // the next test. A failed assertion here returns from this helper only; the calling SetUp goes
    // on.
    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRTag"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                store->deleteObject(o);
        // Calendars are removed selectively: unsaved ones, those whose title starts with "T:" and
        // those named exactly "Work". Others stay in the store. A test that saves a calendar under
        // another title would leave it behind for the tests that follow.
        for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true)))
            if (o->isInserted() || std::dynamic_pointer_cast<KRCalCalendar>(o)->title().startsWith(QStringLiteral("T:")) ||
                std::dynamic_pointer_cast<KRCalCalendar>(o)->title() == QStringLiteral("Work"))
                store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }
    // Inserts without saving; the caller saves once its objects are complete.
    std::shared_ptr<KRCalCalendar> calendar(const QString& title)
    {
        auto c = store->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(title);
        c->setType(KRCalCalendarTypeLocal);
        return c;
    }

    kr::test::ClockRestorer clock;
    KRModelStore* store = nullptr;
};

TEST_F(CloudAccountTest, OneAccountPerStoreWithItsDefaults)
{
    ASSERT_TRUE(KROnlineAccount::canAddAccountWithStore(store));
    auto account = KROnlineAccount::addAccountUsingStore(store);
    ASSERT_TRUE(account);
    // The same question was answered with yes before the account was added, so this pins the limit
    // of one account per store.
    EXPECT_FALSE(KROnlineAccount::canAddAccountWithStore(store));
    EXPECT_TRUE(account->boolForKey(QStringLiteral("syncSettings")));
    EXPECT_TRUE(account->boolForKey(QStringLiteral("preferencesNeedSync")));
    // Pins the number of synced classes; adding or removing one means changing this number too.
    EXPECT_EQ(account->supportedClassType().size(), 17);
    // Untranslated keys show as themselves.
    EXPECT_EQ(account->serviceTitle(), QStringLiteral("Cloud Sync"));
    EXPECT_EQ(account->shortTitle(), QStringLiteral("Corvane Sync"));
    EXPECT_EQ(account->htmlDescription(), platform::strings::localizedString(QStringLiteral("KRODescription")));
    // The comparison above would also hold if the key had no text at all, since both sides would
    // then show the key. This line rules that out.
    EXPECT_NE(account->htmlDescription(), QStringLiteral("KRODescription"));
    EXPECT_EQ(account->serviceImageName(), QStringLiteral("cloud-sync"));
    auto travel = KRCalCalendar::KRBuiltInTravelCalendarUsingStore(store);
    ASSERT_TRUE(travel);
    bool synced = false;
    // Matched by object ID rather than by pointer, and gathered with |= so that the calendar may
    // stand anywhere in the list.
    for (const auto& c : account->calendarsToSync())
        synced |= c->objectID() == travel->objectID();
    EXPECT_TRUE(synced);
}

TEST_F(CloudAccountTest, FixedUidsGoToOneRecordEach)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    auto work = calendar(QStringLiteral("Work"));
    auto secondWork = calendar(QStringLiteral("Work"));
    auto internal = store->insertNewObjectOfType<KRInternalCalendar>();
    internal->setTitle(QStringLiteral("T: tasks"));
    // Both internal calendars get internalID 0, so they compete for the same fixed uid just as the
    // two "Work" calendars do.
    internal->setValue(qint64(0), QStringLiteral("internalID"));
    auto secondInternal = store->insertNewObjectOfType<KRInternalCalendar>();
    secondInternal->setTitle(QStringLiteral("T: tasks 2"));
    secondInternal->setValue(qint64(0), QStringLiteral("internalID"));
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setUid(QStringLiteral("tag-own-uid"));
    ASSERT_FALSE(store->saveChanges().isError());

    // Each calendar's first record is saved before the second calendar asks for one, so the second
    // request meets a stored record that already holds the fixed uid.
    auto workRecord = account->addSyncInfoForObject(work, KRNeedsSyncSet);
    ASSERT_FALSE(store->saveChanges().isError());
    auto secondWorkRecord = account->addSyncInfoForObject(secondWork, KRNeedsSyncSet);
    ASSERT_FALSE(store->saveChanges().isError());
    auto internalRecord = account->addSyncInfoForObject(internal, KRNeedsSyncSet);
    ASSERT_FALSE(store->saveChanges().isError());
    auto secondInternalRecord = account->addSyncInfoForObject(secondInternal, KRNeedsSyncSet);
    auto tagRecord = account->addSyncInfoForObject(tag, KRNeedsSyncSet);
    ASSERT_TRUE(workRecord && secondWorkRecord && internalRecord && secondInternalRecord && tagRecord);

    EXPECT_EQ(workRecord->uid(), QStringLiteral("WorkCalendarUID"));
    // The second calendar's uid has no fixed value to compare with, so the test asks only that it
    // differs from the reserved one and is not empty.
    EXPECT_NE(secondWorkRecord->uid(), QStringLiteral("WorkCalendarUID"));
    EXPECT_FALSE(secondWorkRecord->uid().isEmpty());
    EXPECT_EQ(internalRecord->uid(), QStringLiteral("InternalTaskCalendarUID"));
    EXPECT_NE(secondInternalRecord->uid(), QStringLiteral("InternalTaskCalendarUID"));
    EXPECT_EQ(tagRecord->uid(), QStringLiteral("tag-own-uid"));
    // The overwritable mark is expected on the tag's record, which kept the tag's own uid, and
    // must be absent from the record with the fixed "Work" uid.
    EXPECT_TRUE(tagRecord->modifiedValues().value(KRSyncAccountCloud::kObjectIsOverwritable).toBool());
    EXPECT_FALSE(workRecord->modifiedValues().contains(KRSyncAccountCloud::kObjectIsOverwritable));
    // Looked up again, a record keeps its uid.
    EXPECT_EQ(account->addSyncInfoForObject(work, KRNeedsSyncKeep)->uid(), QStringLiteral("WorkCalendarUID"));
}

TEST_F(CloudAccountTest, PreferenceEditsMarkTheAccount)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    ASSERT_FALSE(store->saveChanges().isError());
    auto handler = KROnlineAccount::userPreferencesChangedHandler();

    // A key outside the shared preferences must leave no trace: no entry in the server state and
    // no flag on the account.
    handler({KRSettingToBeSyncedByCloud, nullptr, {{QStringLiteral("defaultKey"), QStringLiteral("SomeOtherKey")}}});
    EXPECT_TRUE(account->serverState().isEmpty());
    EXPECT_FALSE(account->boolForKey(QStringLiteral("preferencesNeedSync")));

    // Taken before the call, so the stamp stored for the key can be checked as no earlier than the
    // edit.
    const platform::TimeValue before = platform::currentTime();
    handler({KRSettingToBeSyncedByCloud, nullptr, {{QStringLiteral("defaultKey"), KRCacheSharedCache}}});
    const QVariantMap updated = account->serverState().value(KRSyncAccountCloud::kUpdatedPreferenceKeys).toMap();
    ASSERT_TRUE(updated.contains(KRCacheSharedCache));
    EXPECT_GE(updated.value(KRCacheSharedCache).toDouble(), before);
    EXPECT_TRUE(account->boolForKey(QStringLiteral("preferencesNeedSync")));
    // The handler is expected to save its own marks; nothing here saves after calling it.
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(CloudAccountTest, ResourcesFolderNameIsOneSafeName)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("ann@example.com"), QStringLiteral("CS-ann@example.com")},
        {QStringLiteral("../../etc"), QStringLiteral("CS-______etc")},
        {QStringLiteral("a/b\\c"), QStringLiteral("CS-a_b_c")},
        {QStringLiteral("x\ny\tz"), QStringLiteral("CS-x_y_z")},
    };
    for (const auto& [user, folder] : cases)
        EXPECT_EQ(KRSyncAccountCloud::resourcesFolderName(user), folder) << user.toStdString();
}
