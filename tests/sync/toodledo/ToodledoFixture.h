/*
 * Starts a loopback server, points the Toodledo API address at it and creates an enabled sync
 * account with a stored token, so that a test can run one sync operation against answers it has
 * chosen. SetUp builds this on the shared default store and TearDown clears it again. A test adds
 * its answers with route() or quietService() and then calls run(), which starts the operation on
 * the worker queue and waits for its results callback. After that requestsTo() gives what was
 * sent, error() how the operation ended, and the store helpers what was written locally.
 */
#pragma once
// A Toodledo account on the program's store file, its token in a file keychain, and a fake
// Toodledo v3 on the loopback server; runs one operation to its end.
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "sync/toodledo/SyncOperationToodledo.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/keychain/Keychain.h"
#include "platform/time/Clock.h"
#include "support/HttpServer.h"
#include "support/TestClock.h"
#include "support/TestData.h"
#include "support/Wait.h"
#include "sync/core/SyncClock.h"
#include "sync/core/SyncCoreServices.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/scheduler/ApplicationSyncController.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace toodledo_test {

using kr::test::HttpReply;
using kr::test::HttpRoute;
using kr::test::HttpServer;

inline HttpReply json(const QByteArray& body, int status = 200)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

// A QByteArray argument picks the overload above and goes out as it is; maps and lists come here
// and are serialized first.
inline HttpReply json(const QVariant& value, int status = 200) { return json(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact), status); }

// A file that can't be read fails the test without stopping it, and the reply is still returned.
inline HttpReply fixture(const QString& name, int status = 200)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    const QString problem = r.setBodyFromFile(kr::test::dataPath(name));
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    return r;
}

// The form fields of a request body, decoded.
inline QUrlQuery form(const QByteArray& body)
{
    QUrlQuery q;
    q.setQuery(QString::fromUtf8(body));
    return q;
}
// Compares the still encoded name with its "=", so "a" does not match "ab=2"; the first match
// wins. Only the value is percent-decoded, and a "+" stays a plus. A missing key gives a null
// string.
inline QString field(const QByteArray& body, const QString& key)
{
    for (const QByteArray& pair : body.split('&'))
        if (pair.startsWith(key.toUtf8() + '='))
            return QUrl::fromPercentEncoding(pair.mid(key.toUtf8().size() + 1));
    return {};
}
// A missing field, bad JSON and JSON that is no list all end as an empty list.
inline QVariantList listField(const QByteArray& body, const QString& key)
{
    return QJsonDocument::fromJson(field(body, key).toUtf8()).toVariant().toList();
}

// Records the sign-in requests that go to the main application.
class RecordingLink : public SyncMainApplicationLink {
public:
    void syncStarted(const QString&) override {}
    void syncEnded() override {}
    void openSyncAccountLogin(const QString&) override { ++logins; }
    // Atomic, so a test may read the count while another thread adds to it.
    std::atomic<int> logins{0};
};

class ToodledoFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        // The store outlives a single test, so whatever an earlier run left in it goes first.
        wipe();
        synccore::setDelayScale(0.05);
        synccore::setMainApplicationLink(link);
        keychain = std::make_shared<platform::keychain::FileKeychain>(dir.filePath(QStringLiteral("keychain.json")));
        platform::keychain::setShared(keychain);
        // An empty string from start() means success; any other text is the problem and ends
        // SetUp.
        ASSERT_EQ(server.start(), QString());
        SyncOperationToodledo::registerEngine([](const std::shared_ptr<SyncOperation>& op) { ApplicationSyncController::shared()->addSyncOperation(op); });
        // The address ends in "/3", which is why route() and requestsTo() put "/3/" before their
        // paths.
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(server.url(QStringLiteral("/3")).toString(), ToodledoSettings::kAPIURLKey);

        account = store->insertNewObjectOfType<KRSyncAccountToodledo>();
        account->setTitle(QStringLiteral("Toodledo"));
        account->setEnabled(true);
        account->setValue(true, QStringLiteral("syncNotes"));
        account->setValue(true, QStringLiteral("syncAlarms"));
        KRSyncAccountSetup::addDefaultTaskCalendar(*account);
        KRSyncAccountSetup::addDefaultNotesCalendar(*account);
        ASSERT_FALSE(store->saveChanges().isError());
        // The token comes last because it is filed under the account's URI, so the account has to
        // exist and be saved by then.
        saveToken(QStringLiteral("AT-1"), QStringLiteral("RT-1"), 3600);
    }

    void TearDown() override
    {
        // The link and the keychain are set program-wide; without these two resets the next test
        // would start with this one's.
        synccore::setMainApplicationLink(nullptr);
        platform::keychain::setShared(nullptr);
        wipe();
    }

    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRUserMessage", "KRCalTask", "KRCalNote", "KRContext",
                                   "KRCalAlarm", "KRLocation"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    QString itemName() const { return account->uriRepresentation().toString(); }

    // The expiry counts from the program's clock, not the system's: 3600 is one hour ahead, and a
    // negative value stores a token that has already run out.
    void saveToken(const QString& access, const QString& refresh, int expiresIn)
    {
        OAuth2Authentication auth = ToodledoSettings::authentication();
        auth.accessToken = access;
        auth.refreshToken = refresh;
        auth.expirationDate = platform::toQDateTime(platform::Clock::now()).addSecs(expiresIn);
        ASSERT_TRUE(OAuth2KeychainStore::saveAuthToKeychainForName(itemName(), auth));
    }

    // The path has no leading slash: "tasks/get.php" becomes "/3/tasks/get.php".
    void route(const QString& path, const HttpReply& reply, int times = -1)
    {
        server.addRoute(HttpRoute{"POST", (QStringLiteral("/3/") + path).toUtf8(), std::nullopt, reply, times});
    }
    // Every whole-list and change request answered empty, so a full run reaches its end (the
    // task pages too unless `tasks` is false).
    void quietService(bool tasks = true)
    {
        // These calls answer a bare list, while the paged calls below need a summary element
        // first. account/get.php gets no route here.
        for (const char* path : {"folders/get.php", "contexts/get.php", "tasks/deleted.php", "notes/deleted.php"})
            route(QString::fromLatin1(path), json(QByteArrayLiteral("[]")));
        for (const char* path : {"tasks/get.php", "notes/get.php"})
            if (tasks || qstrcmp(path, "tasks/get.php") != 0)
                route(QString::fromLatin1(path), json(QByteArrayLiteral("[{\"num\":0,\"total\":0}]")));
    }
    // Copies the requests whose path matches exactly, in the order the server lists them.
    QList<kr::test::HttpRequest> requestsTo(const QString& path) const
    {
        QList<kr::test::HttpRequest> out;
        for (const auto& r : server.requests())
            if (r.path == (QStringLiteral("/3/") + path).toUtf8())
                out << r;
        return out;
    }

    // `prepare` runs on the test's thread before the operation starts. The operation stays in `op`
    // after the return, so error() and the test can still look at it.
    QVariantMap run(const QString& type, const std::function<void(SyncOperationToodledo&)>& prepare = {})
    {
        std::atomic<bool> done{false};
        QVariantMap results;
        std::mutex m;
        op = SyncOperationToodledo::makeForAccount(account, type, [&](const QVariantMap& r) {
            // `results` is written under the lock before `done` is set, and the waiting side takes
            // the same lock before it reads.
            std::lock_guard g(m);
            results = r;
            done = true;
        });
        EXPECT_NE(op, nullptr);
        if (!op)
            return {};
        if (prepare)
            prepare(*op);
        // The lambda holds its own reference, so the operation lives through start() even if `op`
        // is replaced.
        worker->async([o = op] { o->start(); });
        EXPECT_TRUE(kr::test::waitFor([&] { return done.load(); }, 30000));
        std::lock_guard g(m);
        return results;
    }
    // Empty both when the operation had no error and when none has been made yet.
    std::optional<SyncError> error() const { return op ? op->syncError() : std::nullopt; }

    // ---- Store helpers ----
    std::shared_ptr<KRCalTask> newTask(const QString& title)
    {
        // The task is inserted but not saved; the caller saves once its other fields are set.
        auto task = store->insertNewObjectOfType<KRCalTask>();
        task->setTitle(title);
        task->setCalendar(account->defaultTaskCalendar());
        return task;
    }
    std::shared_ptr<KRAbstractSyncInfo> recordOf(const objectstore::ObjectPtr& object) { return store->syncInfoForItem(object, account); }
    template <class T> std::vector<std::shared_ptr<T>> all() { return store->fetchObjects<T>(QString(), {}, false); }
    std::shared_ptr<KRCalTask> taskWithUID(const QString& uid)
    {
        // Gives null when nothing is found and also when the object found is no task.
        return std::dynamic_pointer_cast<KRCalTask>(store->sourceObjectForUID(uid, QStringLiteral("KRCalTask"), account));
    }
    void refresh() { store->managedObjectContext()->refreshAllObjects(); }

    // Members are destroyed in reverse order: the worker goes first, then the account and the
    // server, and the clock restorer last.
    kr::test::ClockRestorer clock;
    QTemporaryDir dir;
    HttpServer server;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRSyncAccountToodledo> account;
    std::shared_ptr<SyncOperationToodledo> op;
    std::shared_ptr<platform::keychain::FileKeychain> keychain;
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    std::shared_ptr<platform::dispatch::SerialQueue> worker = platform::dispatch::SerialQueue::create(QStringLiteral("test worker"));
};

} // namespace toodledo_test
