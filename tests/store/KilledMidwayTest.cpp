// A child process (this test program, running only the child test) backs up or restores in a
// loop and is killed at random moments; the store it leaves must open with the old or the new
// data, whole, and every finished archive must be complete.
#include "ArchiveSupport.h"
#include "store/KRCalCalendarStoreImpl.h"


#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace archive_test;

namespace {

const char* kChildMode = "KR_KILLED_MIDWAY_MODE";
const char* kChildFolder = "KR_KILLED_MIDWAY_FOLDER";

// A store file holding `count` events titled "<tag> n".
void makeStoreFile(const QString& path, const QString& tag, int count)
{
    auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
    ASSERT_TRUE(psc->addPersistentStore(path));
    objectstore::ManagedObjectContext context(psc);
    for (int i = 0; i < count; ++i) {
        auto e = context.insertNewObject(QStringLiteral("KRCalEvent"));
        e->setValue(QStringLiteral("%1 %2").arg(tag).arg(i), QStringLiteral("title"));
    }
    ASSERT_TRUE(context.save());
    psc->removePersistentStore();
}

QStringList expectedTitles(const QString& tag, int count)
{
    QStringList t;
    for (int i = 0; i < count; ++i)
        t << QStringLiteral("%1 %2").arg(tag).arg(i);
    t.sort();
    return t;
}

} // namespace

// The child's side: runs only when the parent asks for it.
TEST(KilledMidwayChild, LoopsUntilKilled)
{
    const QString mode = qEnvironmentVariable(kChildMode);
    if (mode.isEmpty())
        GTEST_SKIP() << "runs as the child of KilledMidway tests";
    const QString folder = qEnvironmentVariable(kChildFolder);
    calstore::TEST_setStorePathOverride(QDir(folder).filePath(QStringLiteral("pim.corvanedata")));
    ASSERT_TRUE(KRCalCalendarStore::defaultCalendarStore());
    const QStringList archives{QDir(folder).filePath(QStringLiteral("old.zip")), QDir(folder).filePath(QStringLiteral("new.zip"))};
    for (int i = 0;; ++i) {
        if (mode == QLatin1String("restore"))
            KRCalCalendarStore::restoreDatabase(archives[i % 2]);
        else
            KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, false, false);
        QCoreApplication::processEvents();
    }
}

class KilledMidway : public ::testing::TestWithParam<const char*> {};

TEST_P(KilledMidway, LeavesAStoreWithTheOldOrTheNewDataWhole)
{
    const QString mode = QString::fromLatin1(GetParam());
    constexpr int kEvents = 300;
    QTemporaryDir work;
    const QString storePath = QDir(work.path()).filePath(QStringLiteral("pim.corvanedata"));
    for (const auto& [name, tag] : {std::pair{"old", "Old"}, std::pair{"new", "New"}}) {
        const QString file = work.filePath(QStringLiteral("%1.corvanedata").arg(QLatin1String(name)));
        makeStoreFile(file, QLatin1String(tag), kEvents);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ASSERT_TRUE(writeZip(work.filePath(QStringLiteral("%1.zip").arg(QLatin1String(name))), {{QStringLiteral("pim.corvanedata"), f.readAll()}}));
    }
    ASSERT_TRUE(QFile::copy(work.filePath(QStringLiteral("old.corvanedata")), storePath));

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildMode), mode);
        env.insert(QLatin1String(kChildFolder), work.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setStandardOutputFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KilledMidwayChild.*")});
        ASSERT_TRUE(child.waitForStarted());
        // Let it get going (start-up under the sanitizers takes a while), then kill it anywhere.
        QThread::msleep(1500 + QRandomGenerator::global()->bounded(1500));
        child.kill();
        ASSERT_TRUE(child.waitForFinished());

        bool opened = false;
        const QStringList titles = eventTitlesInFile(storePath, &opened);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(titles == expectedTitles(QStringLiteral("Old"), kEvents) || titles == expectedTitles(QStringLiteral("New"), kEvents))
            << titles.size() << " events";
        // Archives under their final names are whole.
        for (const QString& name : QDir(work.path()).entryList({QStringLiteral("pim*.zip")}, QDir::Files)) {
            const QString path = work.filePath(name);
            bool archiveOpened = false;
            QTemporaryDir out;
            QFile f(out.filePath(QStringLiteral("a.corvanedata")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(zipEntryData(path, QStringLiteral("pim.corvanedata")));
            f.close();
            EXPECT_EQ(eventTitlesInFile(f.fileName(), &archiveOpened).size(), kEvents) << name.toStdString();
            EXPECT_TRUE(archiveOpened) << name.toStdString();
        }
    }
    // The child got to work: backups (a restore makes one of the store it replaces) exist.
    EXPECT_FALSE(QDir(work.path()).entryList({QStringLiteral("pim*.zip")}, QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BackupAndRestore, KilledMidway, ::testing::Values("backup", "restore"));
