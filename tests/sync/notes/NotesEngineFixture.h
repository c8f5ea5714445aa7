/*
 * Brings the shared store, the service singleton and the fake server to a known state before each
 * test, then lets the test drive one sync at a time and look at both sides. `run()` builds an
 * operation for the current account, starts it on the worker queue and blocks until the delegate
 * reports. The operation stays in `op`, so `error()` speaks of the latest run only. Store, service
 * and keychain outlive a test, which is why `TearDown` resets them too.
 */
#pragma once
// What the note engine's tests share: the program's store emptied around each test, a keychain
// file, the fake note store on the loopback server, a signed-in account syncing tags, and runs of
// one operation on a worker queue.
#include "FakeNoteStore.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalNote.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "model/NotesContainer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/keychain/Keychain.h"
#include "store/KRCalCalendarStore.h"
#include "support/TestClock.h"
#include "support/Wait.h"
#include "sync/core/SyncClock.h"
#include "sync/notes/ENMLHandler.h"
#include "sync/notes/KREvernoteAccountSetup.h"
#include "sync/notes/KREvernoteService.h"
#include "sync/notes/SyncOperationEvernote.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>


namespace notestest {

// Carries the results from the thread that finishes the run to the waiting test. `done` is set
// last, after the results are stored, so a waiter that sees it and then takes the mutex reads the
// complete map.
class Delegate : public SyncOperationDelegate {
public:
    void syncOperationDidCompleteWithResults(const QVariantMap& r) override
    {
        std::lock_guard g(mutex);
        results = r;
        done = true;
    }
    std::mutex mutex;
    QVariantMap results;
    std::atomic<bool> done{false};
};

} // namespace notestest

class NotesEngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        wipe();
        synccore::setDelayScale(0.05);
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
        platform::keychain::setShared(std::make_shared<platform::keychain::FileKeychain>(QDir(keys.path()).filePath(QStringLiteral("k.json"))));
        // The server must be up before the credentials are set, because they include its address.
        ASSERT_EQ(fake.start(), QString());
        auto& service = KREvernoteService::sharedInstance();
        service.resetForTesting();
        ASSERT_TRUE(service.setCredentials({kr::test::FakeNoteStore::kToken, fake.url()}));
        newAccount();
    }

    // A signed-in account syncing tags.
    void newAccount()
    {
        account = KREvernoteAccountSetup::addAccountUsingStore(store);
        ASSERT_TRUE(account);
        account->setTitle(QStringLiteral("Notes"));
        account->setUsername(QStringLiteral("ann"));
        account->setSyncTags(true);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    void TearDown() override
    {
        op.reset();
        KREvernoteService::sharedInstance().resetForTesting();
        platform::keychain::setShared(nullptr);
        wipe();
    }

    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRUserMessage", "KRCalNote", "KRTag", "KRProject", "KRInternalCalendar"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                if (!o->isDeleted())
                    store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    QVariantMap run(const QString& type = kSyncTypeFullTwoWay)
    {
        auto delegate = std::make_shared<notestest::Delegate>();
        op = SyncOperationEvernote::make(account, type, delegate);
        // The lambda holds its own reference, so the operation stays alive on the worker even if
        // `op` is replaced or reset.
        worker->async([o = op] { o->start(); });
        // Waits up to 60,000 ms. A timeout marks the test as failed but still returns, with
        // whatever results are there, normally an empty map.
        EXPECT_TRUE(kr::test::waitFor([&] { return delegate->done.load(); }, 60000));
        std::lock_guard g(delegate->mutex);
        return delegate->results;
    }

    std::shared_ptr<KRCalNote> localNote(const QString& guid)
    {
        return std::dynamic_pointer_cast<KRCalNote>(store->sourceObjectForUID(guid, QStringLiteral("KRCalNote"), account));
    }
    std::shared_ptr<KRProject> localProject(const QString& guid)
    {
        return std::dynamic_pointer_cast<KRProject>(store->sourceObjectForUID(guid, QStringLiteral("KRProject"), account));
    }
    int localNoteCount() { return int(store->fetchObjects<KRCalNote>().size()); }
    QVariantMap serverState() { return account->serverState(); }
    // Empty both after a run without error and before any run.
    std::optional<SyncError> error() const { return op ? op->syncError() : std::nullopt; }
    QStringList chunkAfters() const
    {
        // One entry per chunk request, in the order of the recorded calls; a request without that
        // field shows as -1.
        QStringList out;
        for (const auto& c : fake.calls())
            if (c.name == QLatin1String("getFilteredSyncChunk"))
                out << QString::number(edam::integerField(c.arguments, 2).value_or(-1));
        return out;
    }
    // A note made here, needing sync.
    std::shared_ptr<KRCalNote> newLocalNote(const QString& title, const QString& html, const std::shared_ptr<KRProject>& project)
    {
        auto n = store->insertNewObjectOfType<KRCalNote>();
        n->setTitle(title);
        n->setNotes(html);
        n->setProject(project);
        n->setCalendar(account->defaultNotesCalendar());
        // The record gets no uid here, so `localNote()` cannot find the note by GUID until one has
        // been set.
        account->addSyncInfoForObject(n, KRNeedsSyncSet);
        EXPECT_FALSE(store->saveChanges().isError());
        return n;
    }

    kr::test::ClockRestorer clock;
    // Holds the keychain file. Members are destroyed after `TearDown`, so the keychain is unset
    // before its directory goes.
    QTemporaryDir keys;
    kr::test::FakeNoteStore fake;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRSyncAccountEvernote> account;
    std::shared_ptr<SyncOperationEvernote> op;
    std::shared_ptr<platform::dispatch::SerialQueue> worker = platform::dispatch::SerialQueue::create(QStringLiteral("test worker"));
};
