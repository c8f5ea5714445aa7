/*
 * Readies a complete, isolated environment before each test and takes it down afterwards. The
 * hooks installed during setup are process-wide and two of them capture the fixture, so teardown
 * replaces them before the object goes away. A test normally calls signIn() if it needs a token,
 * then run(), which starts the operation on the worker queue while the test thread keeps the Qt
 * event loop turning. The last operation stays in `op` for inspection after run() returns.
 */
#pragma once
// What the calendar engine's test fixtures share: the program's store emptied around each test,
// a keychain file, the loopback server as the calendar API, a Google Calendar account without a
// lower window bound, its sign-in token, and runs of one operation on a worker queue. Operations
// the engine queues are collected in `queued`, never run.
#include "common/settings/KRDefaultKeys.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/keychain/Keychain.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "support/HttpServer.h"
#include "support/TestClock.h"
#include "sync/core/SyncClock.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

class GoogleCalendarFixture : public ::testing::Test {
protected:
    // Polls `done` between event loop passes of up to 5 ms each. The condition is tested once more
    // after the loop, so one that becomes true just as the time runs out still counts as success.
    static bool spinUntil(const std::function<bool()>& done, int timeoutMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        wipe();
        synccore::setDelayScale(0.05);
        keychain = std::make_shared<platform::keychain::FileKeychain>(dir.filePath(QStringLiteral("keychain.json")));
        platform::keychain::setShared(keychain);
        // The server has to be listening before its URL is written to the defaults below.
        ASSERT_EQ(server.start(), QString());
        SyncOperationGoogleCalendar::registerEngine();
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(server.url(QStringLiteral("/calendar/v3/")).toString(), GoogleOAuth2Settings::kCalendarAPIURLKey);
        // Installed before newAccount(), so an operation queued while the account is saved is
        // collected too.
        SyncOperationGoogleCalendar::setOperationQueue([this](const std::shared_ptr<SyncOperation>& op) {
            std::lock_guard g(queuedMutex);
            queued.push_back(op);
        });
        // Gives the same answer for every account and operation; a test flips the flag to change
        // it.
        SyncOperationGoogle::setQueuedOperationsCheck([this](const QString&, const SyncOperation*) { return otherOperationWaits.load(); });
        newAccount();
    }
    void TearDown() override
    {
        SyncOperationGoogleCalendar::setOperationQueue({});
        SyncOperationGoogle::setQueuedOperationsCheck({});
        platform::keychain::setShared(nullptr);
        wipe();
    }
    // Used at both ends of a test because the default store is shared, and objects left behind
    // would show up in the next one. Deletions for the six entities are written by a single save.
    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRUserMessage", "KRCalEvent", "KRCalCalendar"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }
    void newAccount()
    {
        account = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
        account->setTitle(QStringLiteral("Google"));
        account->setEnabled(true);
        account->setValue(qint64(0), QStringLiteral("syncMinDate")); // no lower bound
        ASSERT_FALSE(store->saveChanges().isError());
    }
    // Needs the account to exist, since the keychain item's name is derived from it. Expiry is
    // counted from the platform clock: a test that moves that clock more than 3600 seconds ahead
    // has an expired token.
    void signIn()
    {
        OAuth2Authentication auth;
        auth.accessToken = QStringLiteral("access");
        auth.refreshToken = QStringLiteral("refresh");
        auth.expirationDate = platform::toQDateTime(platform::Clock::now()).addSecs(3600);
        ASSERT_TRUE(OAuth2KeychainStore::saveAuthToKeychainForName(GoogleAccount::keychainItemName(*account), auth));
    }
    // Runs one operation of the account to its end; its error, if any.
    std::optional<SyncError> run(const QString& type, const std::function<void(SyncOperationGoogleCalendar&)>& prepare = {})
    {
        std::atomic<bool> done{false};
        op = std::dynamic_pointer_cast<SyncOperationGoogleCalendar>(
            SyncOperation::createSyncOperationWithAccount(account, type, [&](const QVariantMap&) { done = true; }));
        // ASSERT_NE can't be used in a function that returns a value, so the failure is recorded
        // here and the null case leaves by hand. An empty result therefore means success only if
        // no expectation failed.
        EXPECT_NE(op, nullptr);
        if (!op)
            return std::nullopt;
        // Runs on the test thread, before the operation is handed to the worker.
        if (prepare)
            prepare(*op);
        // The task holds its own reference, so the operation outlives a later change of the member
        // `op`.
        worker->async([o = op] { o->start(); });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        // The condition is never true, so this handles events for a further 50 ms, letting work
        // posted around completion run before the error is read.
        spinUntil([] { return false; }, 50);
        return op->syncError();
    }

    kr::test::ClockRestorer clock;
    QTemporaryDir dir;
    std::shared_ptr<platform::keychain::FileKeychain> keychain;
    kr::test::HttpServer server;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRSyncAccountGoogleCalendar> account;
    std::shared_ptr<SyncOperationGoogleCalendar> op;
    std::shared_ptr<platform::dispatch::SerialQueue> worker = platform::dispatch::SerialQueue::create(QStringLiteral("gcal test worker"));
    // Hold this when reading `queued` as well, because the engine's hook may append from the
    // worker.
    std::mutex queuedMutex;
    std::vector<std::shared_ptr<SyncOperation>> queued; // guarded by queuedMutex
    // Atomic because the test thread sets it while an operation on the worker may be asking.
    std::atomic<bool> otherOperationWaits{false};
};
