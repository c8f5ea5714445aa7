// Saves leave checkpoints to the coordinator's background checkpoint: the WAL stays bounded, a
// closed store leaves no WAL behind, and a killed process loses none of its committed saves.
#include "ChildStore.h"
#include "TestModel.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>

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

// The test model's store at `path`, checkpointed every kCheckpointFrames frames; null on failure.
std::shared_ptr<PersistentStoreCoordinator> openCheckpointed(const QString& path)
{
    StoreOptions options;
    options.checkpointFrames = kCheckpointFrames;
    auto psc = PersistentStoreCoordinator::create(makeTestModel());
    Error e;
    EXPECT_TRUE(psc->addPersistentStore(path, options, &e)) << e.description().toStdString();
    return e ? nullptr : psc;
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
    auto psc = openCheckpointed(path);
    ASSERT_TRUE(psc);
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

// Rows of a table counted through a plain SQLite connection of its own (the default file layer).
int plainRowCount(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// The writer hands its WAL frames on in runs: every save, of one frame or of many runs, is in the
// file for any other connection once it returns, and only then.
TEST(Checkpoints, EverySaveIsInTheFileWhenItReturns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("runs.sqlite");
    StoreOptions options;
    options.checkpointFrames = 100000; // no checkpoint: the frames are read from the WAL
    auto psc = PersistentStoreCoordinator::create(makeTestModel());
    ASSERT_TRUE(psc->addPersistentStore(path, options));
    ManagedObjectContext ctx(psc);
    int saved = 0;
    for (const int tags : {1, 200, 3000, 1, 40}) {
        const qint64 walBefore = walBytes(path);
        for (int i = 0; i < tags; ++i)
            ctx.insertNewObject("Tag")->setValue(QStringLiteral("tag %1 of a save, named at some length to fill pages").arg(saved + i), "name");
        ASSERT_TRUE(ctx.save());
        saved += tags;
        EXPECT_GT(walBytes(path), walBefore) << tags << " tags";
        EXPECT_EQ(plainRowCount(path, "SELECT count(*) FROM ZTAG"), saved) << tags << " tags";
    }
    // Unsaved changes are in no file.
    ctx.insertNewObject("Tag")->setValue("unsaved", "name");
    EXPECT_EQ(plainRowCount(path, "SELECT count(*) FROM ZTAG"), saved);
    ctx.rollback();
    ASSERT_TRUE(psc->removePersistentStore());
    EXPECT_EQ(tagCount(path), saved);
    EXPECT_EQ(integrityCheck(path), QStringLiteral("ok"));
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

// A checkpoint that failed writing the file is kept: every later write, save or row writer, fails
// with it and writes nothing, a busy result is no failure, and the store opened again starts clean.
TEST(Checkpoints, AFailedBackgroundCheckpointFailsEveryLaterWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("failed.sqlite");
    auto psc = openCheckpointed(path);
    ASSERT_TRUE(psc);
    ManagedObjectContext ctx(psc);
    // Readers holding the WAL back make a checkpoint busy: nothing is kept.
    psc->TEST_failCheckpoints(SQLITE_BUSY);
    for (int s = 0; s < 4; ++s)
        ASSERT_TRUE(saveTags(ctx, s));
    psc->waitForCheckpoint();
    EXPECT_FALSE(psc->backgroundError());

    psc->TEST_failCheckpoints(SQLITE_IOERR_WRITE);
    for (int s = 4; s < 8 && !psc->backgroundError(); ++s) {
        ASSERT_TRUE(saveTags(ctx, s));
        psc->waitForCheckpoint();
    }
    const Error kept = psc->backgroundError();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept.code, SQLiteError);
    EXPECT_EQ(kept.userInfo.value(kSQLiteErrorCodeKey).toInt(), SQLITE_IOERR_WRITE);
    const int saved = tagCount(path);
    psc->TEST_failCheckpoints(SQLITE_OK); // the file is fine again; the failure stays all the same

    ctx.insertNewObject("Tag")->setValue("after", "name");
    Error e;
    EXPECT_FALSE(ctx.save(&e));
    EXPECT_EQ(e.code, kept.code);
    EXPECT_EQ(e.message, kept.message);
    EXPECT_TRUE(ctx.hasChanges()) << "a refused save keeps its changes";
    ctx.rollback();
    e = Error();
    EXPECT_FALSE(ctx.insertRows("Tag", {"name"}, {{QStringLiteral("row")}}, nullptr, &e));
    EXPECT_EQ(e.message, kept.message);
    EXPECT_EQ(tagCount(path), saved);

    ASSERT_TRUE(psc->removePersistentStore());
    auto again = openCheckpointed(path);
    ASSERT_TRUE(again);
    ManagedObjectContext reopened(again);
    reopened.insertNewObject("Tag")->setValue("reopened", "name");
    EXPECT_TRUE(reopened.save(&e)) << e.description().toStdString();
}

} // namespace
} // namespace objectstore::test
