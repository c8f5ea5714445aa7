/*
 * Runs Google Tasks sync operations end to end against a local server, so a test can compare what
 * the store holds afterwards with what the server was given. Setup empties the store, points the
 * engine's API and token addresses at the loopback server and creates one signed-in account. A
 * test then seeds tasks on either side and runs an operation by type: it executes on the worker
 * queue while the test's thread pumps Qt events until the results arrive. The lookup and counting
 * helpers read the outcome back by title, sequence number or request path.
 */
#pragma once
// What the task engine's tests share: the program's store emptied around each test, a keychain
// file, the stand-in of the task API on the loopback server, a Google Tasks account with its task
// calendar and sign-in token, and runs of one operation on a worker queue.
#include "objectstore/ManagedObjectContext.h"
#include "support/services/FakeGoogleTasks.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRUserMessage.h"
#include "model/NotesContainer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/keychain/Keychain.h"
#include "platform/time/Clock.h"
#include "platform/time/TimeValue.h"
#include "store/KRCalCalendarStore.h"
#include "support/HttpServer.h"
#include "support/TestClock.h"
#include "sync/core/SyncClock.h"
#include "sync/gcal/GoogleMetaData.h"
#include "sync/gtasks/GoogleTasksObjectTransformer.h"
#include "sync/gtasks/SyncOperationGoogleTasks.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using kr::test::HttpServer;

namespace gtaskstest {
// Handles the calling thread's Qt events between checks, so work posted to that thread can
// complete during the wait. A timeout gives false and no test failure of its own, so callers wrap
// the call in EXPECT_TRUE.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}
} // namespace gtaskstest

class GoogleTasksFixture : public ::testing::Test {
protected:
    // The order matters: the keychain must be installed before newAccount() stores a token in it,
    // and the server is started before its URLs go into the settings.
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        wipe();
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
        synccore::setDelayScale(0.05);
        keychain = std::make_shared<platform::keychain::FileKeychain>(dir.filePath(QStringLiteral("keychain.json")));
        platform::keychain::setShared(keychain);
        ASSERT_EQ(server.start(), QString());
        fake = std::make_unique<FakeGoogleTasks>(server);
        SyncOperationGoogleTasks::registerEngine();
        auto& settings = KRDefaultKeys::sharedGroupDefaults();
        settings.setValueForKey(server.url(QStringLiteral("/tasks/v1/")).toString(), GoogleTasksSettings::kAPIURLKey);
        settings.setValueForKey(server.url(QStringLiteral("/token")).toString(), GoogleOAuth2Settings::kTokenURLKey);
        // Counts sign-in requests instead of prompting anyone. The handler captures this fixture,
        // so TearDown() has to remove it before the fixture is destroyed.
        SyncOperationGoogle::setSignInRequest([this](const QString&) { ++signIns; });

        newAccount();
    }

    // The Google Tasks account with its task calendar and a valid token.
    void newAccount()
    {
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setValue(QStringLiteral("Tasks"), QStringLiteral("title"));
        account = store->insertNewObjectOfType<KRSyncAccountGoogleTask>();
        account->setTitle(QStringLiteral("Google Tasks"));
        account->setDefaultTaskCalendar(calendar);
        account->addObject(calendar, QStringLiteral("calendarsToSync"));
        ASSERT_FALSE(store->saveChanges().isError());
        OAuth2Authentication auth;
        auth.clientID = QStringLiteral("client");
        auth.accessToken = QStringLiteral("access-1");
        auth.refreshToken = QStringLiteral("refresh-1");
        // The expiry is reckoned from platform::Clock, so a test that moves this clock more than
        // 3600 seconds ahead leaves the token expired.
        auth.expirationDate = platform::toQDateTime(platform::Clock::now()).addSecs(3600);
        // The token is filed under the account's URI, which is why the account is created and
        // saved first.
        ASSERT_TRUE(OAuth2KeychainStore::saveAuthToKeychainForName(account->uriRepresentation().toString(), auth));
    }

    void TearDown() override
    {
        SyncOperationGoogle::setSignInRequest({});
        wipe();
        platform::keychain::setShared(nullptr);
    }

    // Runs before and after each test. The casts spare the internal project and internal calendar,
    // whichever fetch returns them; one save at the end commits the deletions for all the
    // entities.
    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRUserMessage", "KRCalTask", "KRCalCalendar"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                if (!dynamic_cast<KRInternalProject*>(o.get()) && !dynamic_cast<KRInternalCalendar*>(o.get()))
                    store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    // Starts an operation; `wait` returns its results once it has finished (and, with `refresh`,
    // the main store's objects are read again).
    std::function<QVariantMap()> start(const QString& type, bool refresh = true)
    {
        // Held by shared pointers and copied into both lambdas, because the callback may run after
        // start() has returned. The results are written under the mutex before the flag is set, so
        // a waiter that sees the flag reads the complete map.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto results = std::make_shared<QVariantMap>();
        auto m = std::make_shared<std::mutex>();
        auto op = SyncOperation::createSyncOperationWithAccount(account, type, [=](const QVariantMap& r) {
            std::lock_guard g(*m);
            *results = r;
            *done = true;
        });
        EXPECT_NE(op, nullptr);
        lastOperation = op;
        // The failure is already recorded, so callers get a callable that yields an empty map and
        // need no null check.
        if (!op)
            return [] { return QVariantMap(); };
        // Returns without waiting, which lets a test act while the operation runs. The queued
        // lambda holds its own reference to the operation.
        worker->async([op] { op->start(); });
        // Waits for the callback and then for isFinished(), since results can be delivered before
        // the operation counts as finished. Each wait has its own 60-second limit; after a timeout
        // the map is returned as it stands.
        return [=, this] {
            EXPECT_TRUE(gtaskstest::spinUntil([&] { return done->load(); }));
            EXPECT_TRUE(gtaskstest::spinUntil([&] { return op->isFinished(); }));
            if (refresh)
                store->managedObjectContext()->refreshAllObjects();
            std::lock_guard g(*m);
            return *results;
        };
    }
    QVariantMap run(const QString& type) { return start(type)(); }
    // Gives an empty string when there is no error, so success is checked by comparing with
    // QString(). Domain "D", code 404 and message "gone" would read "D 404 gone".
    static QString errorOf(const QVariantMap& results)
    {
        const auto e = results.value(kSyncResultError).value<SyncError>();
        return e.isNull() ? QString() : QStringLiteral("%1 %2 %3").arg(e.domain).arg(e.code).arg(e.message());
    }

    std::shared_ptr<KRProject> projectTitled(const QString& title)
    {
        for (auto& p : store->fetchObjects<KRProject>(QStringLiteral("title == %@"), {title}, true))
            return p;
        return nullptr;
    }
    // A fetch of KRCalTask can also return projects, so these are skipped; a list and a task
    // sharing a title are still told apart.
    std::shared_ptr<KRCalTask> taskTitled(const QString& title)
    {
        for (auto& t : store->fetchObjects<KRCalTask>(QStringLiteral("title == %@"), {title}, true))
            if (!std::dynamic_pointer_cast<KRProject>(t))
                return t;
        return nullptr;
    }
    // A list "Work" of tasks T1..Tn on Google, synced once: the tasks' Google ids.
    QStringList syncedList(int n, QString* list)
    {
        *list = fake->addList(QStringLiteral("Work"));
        QStringList ids;
        // Ids are in creation order: with n = 3, ids[0] belongs to T1 and ids[2] to T3.
        for (int i = 1; i <= n; ++i)
            ids << fake->addTask(*list, QStringLiteral("T%1").arg(i));
        EXPECT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
        return ids;
    }
    // The task is left unsaved, and the sequence is taken as given, with no check for duplicates
    // among its siblings.
    std::shared_ptr<KRCalTask> newTask(const QString& title, const std::shared_ptr<KRProject>& project, qint64 sequence,
                                       const std::shared_ptr<KRCalTask>& parent = nullptr)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(calendar);
        t->setProject(project);
        t->setSequence(sequence);
        if (parent)
            t->setParentTask(parent);
        return t;
    }
    // Each named task carries its number, and its record notes the same number.
    void expectNumbers(const QMap<QString, qint64>& expected)
    {
        // The trace names the title in any failure. A missing task or record ends the whole check,
        // leaving later titles untested.
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            auto task = taskTitled(it.key());
            ASSERT_TRUE(task);
            EXPECT_EQ(task->sequence(), it.value());
            auto record = store->syncInfoForItem(task, account);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->xProperties().value(GoogleTasksKeys::kLastLocalTaskSequence).toLongLong(), it.value());
        }
    }
    QStringList userMessages()
    {
        QStringList out;
        for (auto& m : store->fetchObjects<KRUserMessage>())
            out << m->title() + QStringLiteral(" / ") + m->text();
        return out;
    }
    // Counts exact path matches among all requests the server holds, including those of an earlier
    // syncedList(); compare counts from before and after to isolate one run.
    int requestsTo(const QByteArray& path) const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }

    kr::test::ClockRestorer clock;
    // Set by each start() call, so a test can reach the operation while it is running.
    std::shared_ptr<SyncOperation> lastOperation;
    // Members are destroyed in reverse order, so the keychain goes before the directory holding
    // its file, and the fake before the server it was built on.
    QTemporaryDir dir;
    std::shared_ptr<platform::keychain::FileKeychain> keychain;
    HttpServer server;
    std::unique_ptr<FakeGoogleTasks> fake;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar;
    std::shared_ptr<KRSyncAccountGoogleTask> account;
    std::shared_ptr<platform::dispatch::SerialQueue> worker = platform::dispatch::SerialQueue::create(QStringLiteral("test worker"));
    // Atomic because the sign-in handler may be called from the worker while the test's thread
    // reads the count.
    std::atomic<int> signIns{0};
};
