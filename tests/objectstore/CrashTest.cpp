// A process killed in the middle of a large save leaves the last committed state readable.
#include "ChildStore.h"
#include "TestModel.h"

#include <QThread>

#include <cstdio>

namespace objectstore::test {
namespace {

constexpr int kCommitted = 5000;
constexpr int kLarge = 300000;
const char* kChildEnv = "OBJECTSTORE_CRASH_CHILD_STORE";

// Runs only as the child of CrashTest: commits a first batch, then starts a large save.
TEST(CrashChild, SaveUntilKilled)
{
    const QByteArray path = qgetenv(kChildEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs as the crash test's child only";
    auto psc = PersistentStoreCoordinator::create(makeTestModel());
    ASSERT_TRUE(psc->addPersistentStore(QString::fromUtf8(path)));
    ManagedObjectContext ctx(psc);
    for (int i = 0; i < kCommitted; ++i)
        ctx.insertNewObject("Tag")->setValue(QStringLiteral("committed %1").arg(i), "name");
    ASSERT_TRUE(ctx.save());
    std::printf("committed\n");
    std::fflush(stdout);
    for (int i = 0; i < kLarge; ++i)
        ctx.insertNewObject("Tag")->setValue(QStringLiteral("large %1").arg(i), "name");
    std::printf("saving\n");
    std::fflush(stdout);
    ASSERT_TRUE(ctx.save());
    std::printf("done\n");
    std::fflush(stdout);
}

TEST(CrashTest, KilledDuringALargeSaveKeepsTheLastCommit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("crash.sqlite");
    QByteArray out;
    auto child = startStoreChild(kChildEnv, path, "CrashChild.SaveUntilKilled", "saving", &out);
    ASSERT_TRUE(out.contains("committed\n")) << out.constData();
    QThread::msleep(150); // well inside the large save's transaction
    child->kill();
    child->waitForFinished();
    out += child->readAllStandardOutput();
    EXPECT_FALSE(out.contains("done\n")) << "the save finished before the kill; the test proved nothing";

    auto psc = PersistentStoreCoordinator::create(makeTestModel());
    Error e;
    ASSERT_TRUE(psc->addPersistentStore(path, {}, &e)) << e.description().toStdString();
    ManagedObjectContext ctx(psc);
    EXPECT_EQ(ctx.countForFetchRequest(FetchRequest("Tag")), kCommitted);
    FetchRequest large("Tag");
    large.setPredicateFormat("name BEGINSWITH 'large'");
    EXPECT_EQ(ctx.countForFetchRequest(large), 0);
    // The store still takes writes and checks out whole.
    ctx.insertNewObject("Tag")->setValue("after", "name");
    ASSERT_TRUE(ctx.save(&e)) << e.description().toStdString();
    EXPECT_EQ(integrityCheck(path), QStringLiteral("ok"));
}

} // namespace
} // namespace objectstore::test
