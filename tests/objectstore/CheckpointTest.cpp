// The coordinator's connections. Saves leave checkpoints to its background checkpoint: the WAL
// stays bounded, a closed store leaves no WAL behind, and a killed process loses none of its
// committed saves. Reads borrow the idle writer without ever seeing its open transaction.
#include "ChildStore.h"
#include "TestModel.h"

#include "objectstore/StoreImpl.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <future>

namespace objectstore::test {
namespace {

constexpr int kCheckpointFrames = 40;
constexpr int kTagsPerSave = 200;
const char* kSavingChildEnv = "OBJECTSTORE_CHECKPOINT_CHILD_STORE";

qint64 walBytes(const QString& path)
{
    const QFileInfo wal(path + QStringLiteral("-wal"));
    return wal.exists() ? wal.size() : 0;
}

// Saves of kTagsPerSave tags each; returns false when one failed.
bool saveTags(ManagedObjectContext& ctx, int save)
{
    for (int i = 0; i < kTagsPerSave; ++i)
        ctx.insertNewObject("Tag")->setValue(QStringLiteral("save %1 tag %2 with a name long enough to fill pages").arg(save).arg(i), "name");
    return ctx.save();
}

int tagCount(const QString& path)
{
    auto psc = PersistentStoreCoordinator::create(makeTestModel());
    Error e;
    EXPECT_TRUE(psc->addPersistentStore(path, {}, &e)) << e.description().toStdString();
    ManagedObjectContext ctx(psc);
    return ctx.countForFetchRequest(FetchRequest("Tag"));
}

qint64 frameBytes(const QString& path)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr);
    const qint64 pageSize = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return pageSize + 24;
}

TEST(Checkpoints, WalStaysBoundedAndTheCloseLeavesNone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("wal.sqlite");
    StoreOptions options;
    options.checkpointFrames = kCheckpointFrames;
    auto psc = PersistentStoreCoordinator::create(makeTestModel());
    ASSERT_TRUE(psc->addPersistentStore(path, options));
    const qint64 frame = frameBytes(path);
    ManagedObjectContext ctx(psc);
    const qint64 before = walBytes(path);
    ASSERT_TRUE(saveTags(ctx, 0));
    const qint64 saveFrames = (walBytes(path) - before) / frame;
    constexpr int kSaves = 80;
    // The WAL holds at most what the commit that passes the writer's own limit leaves.
    const qint64 bound = (4 * kCheckpointFrames + saveFrames) * frame + 32;
    ASSERT_GT(kSaves * saveFrames * frame, 2 * bound) << "too little written to show a bound";
    for (int s = 1; s < kSaves; ++s) {
        ASSERT_TRUE(saveTags(ctx, s));
        EXPECT_LE(walBytes(path), bound) << "after save " << s;
    }
    // Once the background checkpoint ran, the next commit starts the WAL over, cut back to about
    // one checkpoint's worth.
    psc->waitForCheckpoint();
    ctx.insertNewObject("Tag")->setValue("last", "name");
    ASSERT_TRUE(ctx.save());
    EXPECT_LE(walBytes(path), (kCheckpointFrames + saveFrames) * frame + 32);

    ASSERT_TRUE(psc->removePersistentStore());
    EXPECT_EQ(walBytes(path), 0);
    EXPECT_EQ(tagCount(path), kSaves * kTagsPerSave + 1);
}

// Runs only as the child of the test below: saves until killed, naming each committed save.
TEST(CheckpointChild, SaveUntilKilled)
{
    const QByteArray path = qgetenv(kSavingChildEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs as the checkpoint test's child only";
    StoreOptions options;
    options.checkpointFrames = kCheckpointFrames;
    auto psc = PersistentStoreCoordinator::create(makeTestModel());
    ASSERT_TRUE(psc->addPersistentStore(QString::fromUtf8(path), options));
    ManagedObjectContext ctx(psc);
    for (int s = 1; s <= 1000; ++s) {
        ASSERT_TRUE(saveTags(ctx, s));
        std::printf("saved %d\n", s);
        std::fflush(stdout);
    }
}

TEST(Checkpoints, AKilledProcessKeepsEveryCommittedSave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("killed.sqlite");
    // Well past several checkpoints, killed between or inside saves and checkpoints.
    QByteArray out;
    auto child = startStoreChild(kSavingChildEnv, path, "CheckpointChild.SaveUntilKilled", "saved 60", &out);
    child->kill();
    child->waitForFinished();
    out += child->readAllStandardOutput();
    int lastReported = 0;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("saved "))
            lastReported = line.mid(6).toInt();
    ASSERT_GE(lastReported, 60) << out.constData();
    ASSERT_FALSE(out.contains("saved 1000\n")) << "the child ended before the kill; the test proved nothing";

    const int count = tagCount(path);
    EXPECT_EQ(count % kTagsPerSave, 0) << "a save was kept in part";
    EXPECT_GE(count / kTagsPerSave, lastReported);
    EXPECT_LE(count / kTagsPerSave, lastReported + 1);
    EXPECT_EQ(integrityCheck(path), QStringLiteral("ok"));
}

// A store holding one save of tags.
struct SavedTags {
    SavedTags()
    {
        EXPECT_TRUE(psc->addPersistentStore(dir.filePath("tags.sqlite")));
        ManagedObjectContext ctx(psc);
        EXPECT_TRUE(saveTags(ctx, 0));
    }
    QTemporaryDir dir;
    std::shared_ptr<PersistentStoreCoordinator> psc = PersistentStoreCoordinator::create(makeTestModel());
};

TEST(Connections, ReadsBorrowTheIdleWriterOneAtATime)
{
    SavedTags store;
    auto& psc = store.psc;
    auto* impl = psc->impl();
    sqlite3* writer = impl->writer->db();
    Error e;
    {
        auto first = impl->acquireReader(&e);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->db(), writer);
        // A nested read on this thread and a read on another get readers of the pool, at once.
        auto nested = impl->acquireReader(&e);
        ASSERT_TRUE(nested);
        EXPECT_NE(nested->db(), writer);
        auto other = std::async(std::launch::async, [impl] {
            Error err;
            auto r = impl->acquireReader(&err);
            return r ? r->db() : nullptr;
        });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        sqlite3* otherDb = other.get();
        EXPECT_NE(otherDb, nullptr);
        EXPECT_NE(otherDb, writer);
        // Left stepping: handing the writer back ends its read.
        sql::Statement* st = first->cached(QStringLiteral("SELECT name FROM sqlite_master"), &e);
        ASSERT_NE(st, nullptr);
        ASSERT_TRUE(st->step(&e));
    }
    EXPECT_EQ(sqlite3_txn_state(writer, nullptr), SQLITE_TXN_NONE);
    // A save on another thread takes the writer back once the read is over.
    auto saved = std::async(std::launch::async, [&psc] {
        ManagedObjectContext other(psc);
        return saveTags(other, 1);
    });
    ASSERT_EQ(saved.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(saved.get());
    EXPECT_EQ(ManagedObjectContext(psc).countForFetchRequest(FetchRequest("Tag")), 2 * kTagsPerSave);
}

TEST(Connections, AReadDuringTheWritersTransactionSeesOnlyCommittedRows)
{
    SavedTags store;
    auto& psc = store.psc;
    auto* impl = psc->impl();
    const QString table = impl->currentSchema()->entity(QStringLiteral("Tag"))->table->name;
    // This thread holds the writer (its lock is recursive) inside a transaction, as a save does.
    std::lock_guard w(impl->writerMutex);
    sql::Transaction tx(*impl->writer);
    Error e;
    ASSERT_TRUE(tx.begin(sql::Transaction::Mode::Immediate, &e));
    ASSERT_TRUE(impl->writer->exec(QStringLiteral("DELETE FROM %1").arg(sql::quoteIdentifier(table)), &e));
    EXPECT_EQ(ManagedObjectContext(psc).countForFetchRequest(FetchRequest("Tag")), kTagsPerSave);
    auto reader = impl->acquireReader(&e);
    ASSERT_TRUE(reader);
    EXPECT_NE(reader->db(), impl->writer->db());
    tx.rollback();
}

} // namespace
} // namespace objectstore::test
