// Opening store files: damaged files set aside with their companions, locked files retried,
// legacy folders moved in without losing the current store, giving up with a non-zero status.
#include "model/KRModel.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

using namespace objectstore;

namespace {
// The file is closed when the function returns, so the bytes are there for whoever opens it next.
// A failed ASSERT leaves only this helper, and the calling test goes on, marked as failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// A file that is missing or can't be opened gives the same empty array as an empty file, so the
// checks compare with contents that are not empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Each call gives a new coordinator without a file, so one attempt to open leaves nothing behind
// for the next.
std::shared_ptr<PersistentStoreCoordinator> coordinator() { return PersistentStoreCoordinator::create(KRModel::model()); }
// A good store file at `path`, closed again.
void makeClosedStore(const QString& path)
{
    // The local coordinator is detached again, so a test can change, lock or reopen the file by
    // itself. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT in here
    // would not stop them.
    auto psc = coordinator();
    ASSERT_TRUE(calstore::attachStoreFile(psc, path).opened);
    psc->removePersistentStore();
}
} // namespace

TEST(StoreFile, DamagedFileIsSetAsideWithItsCompanionsAndAFreshStoreOpens)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pim.corvanedata"));
    // A run of x lacks the header every SQLite database starts with, so the file is damaged beyond
    // doubt and not merely locked. The two files beside it carry the suffixes SQLite uses for its
    // write-ahead log and shared memory.
    writeFile(path, QByteArray(8192, 'x'));
    writeFile(path + QStringLiteral("-wal"), QByteArray("wal bytes"));
    writeFile(path + QStringLiteral("-shm"), QByteArray("shm bytes"));
    auto psc = coordinator();
    const auto outcome = calstore::attachStoreFile(psc, path);
    ASSERT_TRUE(outcome.opened) << outcome.lastError.description().toStdString();
    EXPECT_TRUE(outcome.existedBefore);
    // The main file comes first in the list. The companions take its new name plus their old
    // suffix, so the three still belong together after the move.
    ASSERT_EQ(outcome.setAsidePaths.size(), 3);
    const QString aside = outcome.setAsidePaths[0];
    // Eight digits, an underscore, six digits and _BAD go between the name and the extension, as
    // in pim12345678_123456_BAD.corvanedata.
    EXPECT_TRUE(QFileInfo(aside).fileName().contains(QRegularExpression(QStringLiteral("^pim\\d{8}_\\d{6}_BAD\\.corvanedata$"))));
    EXPECT_EQ(readFile(aside), QByteArray(8192, 'x'));
    EXPECT_EQ(readFile(aside + QStringLiteral("-wal")), QByteArray("wal bytes"));
    EXPECT_EQ(readFile(aside + QStringLiteral("-shm")), QByteArray("shm bytes"));
    EXPECT_TRUE(psc->hasStore());
}

TEST(StoreFile, LockedFileIsRetriedNeverReplaced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pim.corvanedata"));
    ASSERT_NO_FATAL_FAILURE(makeClosedStore(path));
    const QByteArray before = readFile(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once instead of at the first write, and the exclusive
    // locking mode keeps it beyond the end of the transaction.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    // The first number is the count of attempts, which the outcome reports back as 2. With the
    // lock held throughout, both attempts fail and the file must stay where it is.
    calstore::TEST_setBusyRetryPolicy(2, 20, 50);
    auto psc = coordinator();
    auto outcome = calstore::attachStoreFile(psc, path);
    EXPECT_FALSE(outcome.opened);
    EXPECT_TRUE(outcome.setAsidePaths.isEmpty());
    EXPECT_EQ(outcome.attempts, 2);
    EXPECT_TRUE(QFileInfo::exists(path));

    // Released while the opener retries: it opens the same file.
    calstore::TEST_setBusyRetryPolicy(20, 50, 50);
    // Lets go after 150 ms, while the opener below still has attempts left. Closing the connection
    // matters as much as the COMMIT, since the exclusive locking mode would hold on to the lock
    // until then.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    auto second = coordinator();
    outcome = calstore::attachStoreFile(second, path);
    releaser.join();
    EXPECT_TRUE(outcome.opened) << outcome.lastError.description().toStdString();
    EXPECT_TRUE(outcome.setAsidePaths.isEmpty());
    // The policy belongs to no single coordinator, so the short waits must not remain in force for
    // the tests that follow.
    calstore::TEST_setBusyRetryPolicy(5, 1000, 10000);
}

TEST(StoreFile, AFileThatCannotBeOpenedForLackOfDescriptorsKeepsItsName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pim.corvanedata"));
    ASSERT_NO_FATAL_FAILURE(makeClosedStore(path));
    const QByteArray before = readFile(path);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The limit is one above the highest descriptor number a process may get. With descriptors 0
    // to 7 in use, a limit of 8 makes the next open fail.
    const rlim_t inUse = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    auto psc = coordinator();
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again afterwards without special rights.
    rlimit tight = saved;
    tight.rlim_cur = inUse; // no descriptor left for the store file
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto outcome = calstore::attachStoreFile(psc, path);
    // Restored before anything is checked, because listing the folder and reading the file back
    // need descriptors themselves.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(outcome.opened);
    EXPECT_TRUE(outcome.lastError.isError());
    EXPECT_TRUE(outcome.setAsidePaths.isEmpty());
    for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
        EXPECT_FALSE(f.contains(QStringLiteral("_BAD"))) << f.toStdString();
    // The file itself was in order, so a failure to open it must leave both its name and its bytes
    // alone.
    EXPECT_EQ(readFile(path), before);
}

TEST(StoreFile, AStoreOfAModelItCannotOpenIsSetAsideUnlessANewerProgramWroteIt)
{
    struct Case {
        int storeVersion;
        bool setAside;
    };
    const int current = KRModel::model()->versionNumber();
    // Version 0 stands for a store the current model can't open, and one above the current version
    // for a store written by a newer program. The first is set aside and the second is left in
    // place.
    for (const Case& c : {Case{0, true}, Case{current + 1, false}}) {
        SCOPED_TRACE(c.storeVersion);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pim.corvanedata"));
        ASSERT_NO_FATAL_FAILURE(makeClosedStore(path));
        // The version as the file records it, written with plain SQLite.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // The version goes through the archive transformer and is stored as a blob, instead of
        // being bound as a plain number.
        const QByteArray version = ValueTransformer::transformer(kArchiveTransformerName)->encode(QVariant(c.storeVersion));
        sqlite3_stmt* update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE Z_METADATA SET Z_VALUE = ? WHERE Z_KEY = 'ModelVersion'", -1, &update, nullptr), SQLITE_OK);
        sqlite3_bind_blob(update, 1, version.constData(), int(version.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
        // Exactly one row must change. With none, the store would keep its current version and the
        // test would try an ordinary open.
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
        // Taken after the version was changed and the connection closed, so that it is the state
        // attachStoreFile finds.
        const QByteArray before = readFile(path);

        auto psc = coordinator();
        const auto outcome = calstore::attachStoreFile(psc, path);
        // Both outcomes follow from one flag: once the old file is out of the way a fresh store
        // opens under its name, while a newer program's file is refused and nothing opens.
        EXPECT_EQ(outcome.opened, c.setAside) << outcome.lastError.description().toStdString();
        ASSERT_EQ(outcome.setAsidePaths.isEmpty(), !c.setAside);
        // Never deleted: under its own name or beside it.
        EXPECT_EQ(readFile(c.setAside ? outcome.setAsidePaths.front() : path), before);
    }
}

TEST(StoreFile, LegacyFolderMovesInAndAFailedMoveKeepsTheCurrentStore)
{
    QTemporaryDir dir;
    const QString storeFolder = dir.filePath(QStringLiteral("store"));
    const QString legacy = dir.filePath(QStringLiteral("legacy"));
    QDir().mkpath(storeFolder);
    QDir().mkpath(legacy);
    // Both folders hold a file of the same name with different contents, so the check afterwards
    // tells which one won. The legacy file replaces the current one, and a file found only in the
    // legacy folder is added.
    writeFile(storeFolder + QStringLiteral("/pim.corvanedata"), "current");
    writeFile(legacy + QStringLiteral("/pim.corvanedata"), "legacy");
    writeFile(legacy + QStringLiteral("/extra.txt"), "extra");
    EXPECT_TRUE(calstore::moveLegacyContainer(legacy, storeFolder));
    EXPECT_EQ(readFile(storeFolder + QStringLiteral("/pim.corvanedata")), QByteArray("legacy"));
    EXPECT_EQ(readFile(storeFolder + QStringLiteral("/extra.txt")), QByteArray("extra"));
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(QDir(storeFolder).entryList(QDir::Files).size(), 2) << "no leftovers of the replaced file";

    // An entry that can't be moved (a folder on another file system): what the store folder
    // holds under that name stays, and so does the legacy entry.
    QTemporaryDir other(QStringLiteral("/dev/shm/storetest-XXXXXX"));
    // The second part needs a folder that can't simply be renamed into the store folder. It is
    // skipped if the temporary folder can't be made there or lies inside the first one.
    if (!other.isValid() || QFileInfo(other.path()).canonicalPath().startsWith(QFileInfo(dir.path()).canonicalPath()))
        GTEST_SKIP() << "no second file system";
    const QString legacy2 = other.filePath(QStringLiteral("legacy"));
    QDir().mkpath(legacy2 + QStringLiteral("/Attachments"));
    writeFile(legacy2 + QStringLiteral("/Attachments/a.txt"), "legacy attachment");
    QDir().mkpath(storeFolder + QStringLiteral("/Attachments"));
    writeFile(storeFolder + QStringLiteral("/Attachments/a.txt"), "current attachment");
    calstore::moveLegacyContainer(legacy2, storeFolder);
    EXPECT_EQ(readFile(storeFolder + QStringLiteral("/Attachments/a.txt")), QByteArray("current attachment"));
    EXPECT_EQ(readFile(legacy2 + QStringLiteral("/Attachments/a.txt")), QByteArray("legacy attachment"));
    // The store file, extra.txt and Attachments make three, so the failed move left no half-copied
    // or renamed entry behind.
    EXPECT_EQ(QDir(storeFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3);
}

TEST(StoreFileDeathTest, OpeningThatFailsForGoodExitsWithANonZeroStatus)
{
    // The statement runs in a child process, so neither the path override nor the exit touches
    // this test program. Should opening return after all, the exit with 0 does not match the
    // expected 1.
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            const QString blocker = dir.filePath(QStringLiteral("file"));
            writeFile(blocker, "not a folder");
            // The store's folder can't exist: a plain file stands where it should be.
            calstore::TEST_setStorePathOverride(blocker + QStringLiteral("/pim.corvanedata"));
            KRCalCalendarStore::persistentStoreCoordinator();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

// The new thread asks for the store while the main thread keeps processing events, so any work
// handed to the main thread gets done. A join right away could block that work, so it comes after
// the pointer has arrived. The child reports by 3 or 4, which a plain exit with 0 or 1 can't be
// mistaken for.
TEST(DefaultStoreDeathTest, FirstUseOnABackgroundThreadGivesTheMainThreadsStore)
{
    // A fresh process: the default store doesn't exist yet there.
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            calstore::TEST_setStorePathOverride(dir.filePath(QStringLiteral("pim.corvanedata")));
            std::atomic<KRCalCalendarStore*> fromThread{nullptr};
            std::thread t([&] { fromThread = KRCalCalendarStore::defaultCalendarStore(); });
            while (!fromThread)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            t.join();
            const bool same = fromThread.load() == KRCalCalendarStore::defaultCalendarStore() && fromThread.load()->isDefaultStore();
            std::exit(same ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}
