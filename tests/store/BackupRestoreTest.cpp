// Backups and restores on the process's real store file, with archives read and built by hand
// through libzip.
#include "ArchiveSupport.h"
#include "StoreFixture.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/plist/PropertyList.h"
#include "model/KRCalTask.h"
#include "store/StoreNeighbours.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

using namespace archive_test;

namespace {

// Only titles with the prefix are returned, so events that other tests left in the store don't
// count. Sorting lets tests compare against a fixed list.
QStringList eventTitles(KRCalCalendarStore* store, const QString& prefix)
{
    QStringList titles;
    for (const auto& e : store->fetchObjects<KRCalEvent>(QStringLiteral("title BEGINSWITH %@"), {prefix}, true))
        titles << e->title();
    titles.sort();
    return titles;
}

// Matches names that begin with pim, so archives a test parks under other names, such as
// to-restore.zip, aren't counted as backups.
QStringList backupsIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("pim*.zip")}, QDir::Files, QDir::Name);
}

// Makes the parent folders first, so callers can pass nested paths. A failed assertion ends just
// this helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that can't be read gives the same empty result as an empty file.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Backups of this program carry names of the current second: move older ones out of the way so
// that each test sees its own.
void clearBackups()
{
    // Ordinary and automatic backups go to different folders, so both have to be emptied.
    for (const QString& folder : {KRCalCalendarStore::databaseDirectory(), KRCalCalendarStore::automaticBackupDirectory()})
        for (const QString& name : QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files))
            QFile::remove(QDir(folder).filePath(name));
}

// Runs on the store that StoreFixture provides. Since tests work on the same store file, each
// marks its titles with a prefix made from its own name, and titles() sees just those.
class BackupRestore : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        clearBackups();
        prefix = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + QLatin1Char('-');
    }
    void TearDown() override
    {
        // The hook is global and one test makes it report a running sync. Left that way, it would
        // have restores refused in the tests that follow.
        StoreNeighbours::get().isSynching = [] { return false; };
        StoreFixture::TearDown();
    }
    void addEvent(const QString& name)
    {
        auto e = newEvent(store, prefix + name, 1000, 2000);
        e->setObject(calendar, QStringLiteral("calendar"));
        // Saved at once, because backups and copies are made from the file on disk.
        ASSERT_FALSE(store->saveChanges().isError());
    }
    QStringList titles() const { return eventTitles(store, prefix); }
    QString t(const QString& name) const { return prefix + name; }
    QString prefix;
};

} // namespace

TEST_F(BackupRestore, ArchiveHoldsOneConsistentDatabaseThenTheSettingsUnderADatedName)
{
    addEvent(QStringLiteral("kept"));
    // Two settings with opposite fates: the owner's name has to travel in the archive, the
    // identifier must stay out of it.
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("Ada Example"), KRDefaultKeys::KROwnerName);
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("5D9C1E2A-7B3F-4C8D-9E0A-1B2C3D4E5F60"), KRDefaultKeys::uniqueIdentifier);
    const QString archive = KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, false, false);
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_EQ(QFileInfo(archive).absolutePath(), KRCalCalendarStore::databaseDirectory());
    EXPECT_TRUE(QFileInfo(archive).fileName().contains(QRegularExpression(QStringLiteral("^pim\\d{8}_\\d{6}\\.zip$"))));
    // The whole list is compared, so an extra entry or a different order fails too: the database
    // comes first, then the settings.
    EXPECT_EQ(zipEntryNames(archive), (QStringList{QStringLiteral("pim.corvanedata"), QStringLiteral("CorvaneSettings.corvanesettings")}));

    // The database entry is a whole store by itself (no journal beside it).
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.corvanedata"));
    writeFile(copy, zipEntryData(archive, QStringLiteral("pim.corvanedata")));
    EXPECT_TRUE(eventTitlesInFile(copy).contains(t(QStringLiteral("kept"))));

    const auto settings = platform::plist::read(zipEntryData(archive, QStringLiteral("CorvaneSettings.corvanesettings")));
    ASSERT_TRUE(settings.ok);
    EXPECT_EQ(settings.value.toMap().value(KRDefaultKeys::KROwnerName).toString(), QStringLiteral("Ada Example"));
    // The key of the encrypted credentials never leaves the installation.
    EXPECT_FALSE(settings.value.toMap().contains(KRDefaultKeys::uniqueIdentifier));
    // Temporary files of the backup have names starting with a dot, which the listing shows only
    // with QDir::Hidden. None may remain after a finished backup.
    EXPECT_TRUE(QDir(KRCalCalendarStore::databaseDirectory()).entryList({QStringLiteral(".*part"), QStringLiteral(".*snapshot")}, QDir::Hidden | QDir::Files).isEmpty());
}

TEST_F(BackupRestore, AllDataBackupAddsTheDocumentsExceptTheExcludedOnes)
{
    const QString docs = calstore::applicationSupportDirectory();
    const QStringList included{QStringLiteral("Attachments/photo.jpg"), QStringLiteral("Notes/a.txt")};
    // These samples cover an Inbox folder, a cached note, another store file, an earlier backup, a
    // hidden file and a file named like the settings entry. Each has to be left out wherever it
    // lies under the documents.
    const QStringList excluded{QStringLiteral("Attachments/Inbox/mail.eml"), QStringLiteral("Cache/EN-note.html"),
                               QStringLiteral("old/other.corvanedata"), QStringLiteral("x/pim2020.zip"),
                               QStringLiteral("Attachments/.hidden"), QStringLiteral("x/CorvaneSettings.corvanesettings")};
    // Each file contains its own relative path, so reading an entry back shows that the right
    // bytes are stored under the right name.
    for (const QString& rel : included + excluded)
        writeFile(QDir(docs).filePath(rel), rel.toUtf8());
    // With the second and third flags on, the archive goes to the automatic backup folder and the
    // documents are added after the two fixed entries.
    const QString archive = KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, true, true);
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_EQ(QFileInfo(archive).absolutePath(), KRCalCalendarStore::automaticBackupDirectory());
    const QStringList names = zipEntryNames(archive);
    // The lines below index the first two names, so the test has to stop here if there are fewer.
    ASSERT_GE(names.size(), 2);
    EXPECT_EQ(names[0], QStringLiteral("pim.corvanedata"));
    EXPECT_EQ(names[1], QStringLiteral("CorvaneSettings.corvanesettings"));
    for (const QString& rel : included)
        EXPECT_TRUE(names.contains(rel)) << rel.toStdString();
    for (const QString& rel : excluded)
        EXPECT_FALSE(names.contains(rel)) << rel.toStdString();
    EXPECT_EQ(zipEntryData(archive, QStringLiteral("Attachments/photo.jpg")), QByteArray("Attachments/photo.jpg"));
    // Removes the whole documents folder, so the sample files can't turn up in backups made by
    // later tests.
    QDir(docs).removeRecursively();
}

TEST_F(BackupRestore, DeletingTheOriginalLeavesAFreshUsableStoreAndAWholeArchive)
{
    addEvent(QStringLiteral("archived"));
    // The first flag asks for the original to be removed once it is archived. The store pointer of
    // the fixture stays in use afterwards: it must show no old events and still accept new ones.
    const QString archive = KRCalCalendarStore::archiveDatabaseDeletingOriginal(true, false, false);
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_TRUE(titles().isEmpty());
    addEvent(QStringLiteral("fresh"));
    EXPECT_EQ(titles(), QStringList{t(QStringLiteral("fresh"))});
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a.corvanedata")), zipEntryData(archive, QStringLiteral("pim.corvanedata")));
    // The removed event has to be in the archive, otherwise deleting the original would have lost
    // it.
    EXPECT_TRUE(eventTitlesInFile(dir.filePath(QStringLiteral("a.corvanedata"))).contains(t(QStringLiteral("archived"))));
}

TEST_F(BackupRestore, ABackupThatCannotBeWrittenAnswersNothingAndKeepsTheStore)
{
    addEvent(QStringLiteral("safe"));
    // The automatic backup folder's place is taken by a file: nothing can be made there.
    const QString folder = KRCalCalendarStore::automaticBackupDirectory();
    QDir(folder).removeRecursively();
    writeFile(folder, "not a folder");
    // Deletion of the original is requested as well, so this also shows that the store isn't
    // touched until its archive has been written.
    EXPECT_TRUE(KRCalCalendarStore::archiveDatabaseDeletingOriginal(true, true, false).isEmpty());
    // The blocking file has to go, or later tests couldn't create the automatic backup folder.
    QFile::remove(folder);
    EXPECT_EQ(titles(), QStringList{t(QStringLiteral("safe"))});
    // The progress flag must be cleared on the failing path too, not just after a successful
    // backup.
    EXPECT_FALSE(calstore::BackupIsInProgress());
}

TEST_F(BackupRestore, AFullDiskFailsTheBackupWithoutLosingTheStore)
{
    // Enough rows that the archive can't fit under the file-size limit.
    for (int i = 0; i < 200; ++i)
        newEvent(store, t(QStringLiteral("bulk%1-").arg(i)) + QString(200, QLatin1Char('x')), 1000, 2000);
    // The titles alone hold more than 200 * 200 = 40,000 characters, against a limit of 16 * 1024
    // = 16,384 bytes for a file. The rows are saved before the limit applies, so this save can't
    // be the one that fails.
    ASSERT_FALSE(store->saveChanges().isError());
    const qsizetype before = titles().size();

    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. Once it
    // is ignored, the write call fails with an error instead, and the backup meets it much like a
    // full disk.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    // Starting from a copy keeps the hard limit as it was, so the soft limit can be raised again
    // afterwards.
    struct rlimit small = old;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString archive = KRCalCalendarStore::archiveDatabaseDeletingOriginal(true, false, false);
    // Limit and handler are put back before the checks, so that neither the checks nor later tests
    // run under them.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(archive.isEmpty());
    // A half-written archive must not stay behind under a backup's name, where it would pass for a
    // good one.
    EXPECT_TRUE(backupsIn(KRCalCalendarStore::databaseDirectory()).isEmpty());
    EXPECT_EQ(titles().size(), before);
}

TEST_F(BackupRestore, PruningKeepsTheSevenNewestBackupsAndEveryOtherZipFile)
{
    const QString folder = KRCalCalendarStore::databaseDirectory();
    QStringList dated;
    // The day is padded to two digits, giving pim20240101_030405.zip to pim20240108_030405.zip:
    // eight files, one more than may stay.
    for (int day = 1; day <= 8; ++day)
        dated << QStringLiteral("pim202401%1_030405.zip").arg(day, 2, 10, QLatin1Char('0'));
    for (const QString& name : dated + QStringList{QStringLiteral("notes.zip"), QStringLiteral("pim-undated.zip")})
        writeFile(QDir(folder).filePath(name), "zip");
    calstore::deleteOldBackupDatabaseFiles();
    const QStringList left = QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
    // mid(1) drops the oldest, 1 January. The undated files match neither the dated form nor the
    // count of seven. They stand first because the listing is by name: "n" sorts before "p", and
    // "-" before the digit "2".
    EXPECT_EQ(left, (QStringList{QStringLiteral("notes.zip"), QStringLiteral("pim-undated.zip")} + dated.mid(1)));
}

TEST(BackupNames, DateOfABackupFileName)
{
    // The digits are read as wall clock time in the system's zone: 20240102_030405 is 2 January
    // 2024, 03:04:05.
    const QDateTime expected(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::systemTimeZone());
    EXPECT_DOUBLE_EQ(KRCalCalendarStore::fileDateForBackupFileName(QStringLiteral("pim20240102_030405.zip")), platform::fromQDateTime(expected));
    // A name with too few digits, one without the prefix and one with a seventh time digit all
    // give noDateTime, so nearly right names don't count as dated.
    for (const char* name : {"pim2024.zip", "notes.zip", "pim20240102_0304051.zip"})
        EXPECT_EQ(KRCalCalendarStore::fileDateForBackupFileName(QString::fromLatin1(name)), platform::noDateTime) << name;
}

TEST_F(BackupRestore, RestoringADatabaseArchiveBacksUpReplacesAndLeavesTheStoreUsable)
{
    addEvent(QStringLiteral("before"));
    const QString archive = KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, false, false);
    ASSERT_FALSE(archive.isEmpty());
    const QString saved = QDir(KRCalCalendarStore::databaseDirectory()).filePath(QStringLiteral("to-restore.zip"));
    // The new name takes the archive out of the pim*.zip pattern, so the backup that the restore
    // makes is the only one counted below. It also rules out a clash, as backup names are only
    // exact to the second.
    ASSERT_TRUE(QFile::rename(archive, saved));
    // This event exists in the current database but not in the archive. After the restore it must
    // be missing from the store and present in the new backup.
    addEvent(QStringLiteral("after"));

    bool handled = false;
    ASSERT_FALSE(KRCalCalendarStore::restoreDatabase(saved, [&] { handled = true; }).isError());
    // The callback has already run when restoreDatabase returns, so the flag can be read without
    // waiting.
    EXPECT_TRUE(handled);
    EXPECT_EQ(titles(), QStringList{t(QStringLiteral("before"))});
    // The replaced database went into a backup of its own first.
    const QStringList backups = backupsIn(KRCalCalendarStore::databaseDirectory());
    ASSERT_EQ(backups.size(), 1);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("b.corvanedata")),
              zipEntryData(QDir(KRCalCalendarStore::databaseDirectory()).filePath(backups[0]), QStringLiteral("pim.corvanedata")));
    EXPECT_TRUE(eventTitlesInFile(dir.filePath(QStringLiteral("b.corvanedata"))).contains(t(QStringLiteral("after"))));
    // Usable at once: it saves.
    auto cal = store->insertNewObjectOfType<KRCalCalendar>();
    cal->setTitle(t(QStringLiteral("new calendar")));
    EXPECT_FALSE(store->saveChanges().isError());
    EXPECT_FALSE(calstore::BackupIsInProgress());
}

TEST_F(BackupRestore, ASettingsOnlyArchiveImportsTheSettingsAndLeavesTheDatabase)
{
    addEvent(QStringLiteral("untouched"));
    const QByteArray before = readFile(KRCalCalendarStore::coreDataStoreURL());
    // One key the import accepts and one it must drop, so the test sees both the import and its
    // filter.
    QVariantMap values{{KRDefaultKeys::KROwnerName, QStringLiteral("Restored Name")}, {QStringLiteral("NotAnAllowedKey"), 1}};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.zip"));
    ASSERT_TRUE(writeZip(path, {{QStringLiteral("CorvaneSettings.corvanesettings"), platform::plist::writeXml(values)}}));
    ASSERT_FALSE(KRCalCalendarStore::restoreDatabase(path).isError());
    EXPECT_EQ(KRDefaultKeys::sharedGroupDefaults().stringForKey(KRDefaultKeys::KROwnerName), QStringLiteral("Restored Name"));
    EXPECT_FALSE(KRDefaultKeys::sharedGroupDefaults().hasValueForKey(QStringLiteral("NotAnAllowedKey")));
    EXPECT_EQ(titles(), QStringList{t(QStringLiteral("untouched"))});
    // The database isn't replaced here, so no backup of it is made.
    EXPECT_TRUE(backupsIn(KRCalCalendarStore::databaseDirectory()).isEmpty());
    EXPECT_TRUE(KRCalCalendarStore::persistentStoreIsOpen());
    (void)before;
}

TEST_F(BackupRestore, RestoreRefusesAndChangesNothing)
{
    addEvent(QStringLiteral("marker"));
    QTemporaryDir dir;
    const QString storeCopy = dir.filePath(QStringLiteral("copy.corvanedata"));
    // A real store, so that the truncated archive below fails because of its damage and not
    // because of its contents.
    ASSERT_TRUE(objectstore::PersistentStoreCoordinator::copyStore(KRCalCalendarStore::coreDataStoreURL(), storeCopy));
    const QByteArray storeBytes = readFile(storeCopy);
    // These settings are valid and would change the owner's name if imported. Several cases put
    // them ahead of a bad entry, so an unchanged name shows that the archive is refused as a whole
    // before any part is applied.
    const QByteArray settings = platform::plist::writeXml(QVariantMap{{KRDefaultKeys::KROwnerName, QStringLiteral("Hostile")}});
    const QString owner = KRDefaultKeys::sharedGroupDefaults().stringForKey(KRDefaultKeys::KROwnerName);

    // make puts the file at the path it is given; the missing-file case leaves it uncreated on
    // purpose.
    struct Case {
        const char* what;
        QString file;
        std::function<void(const QString&)> make;
    };
    // The entries are captured by value, because the returned function runs later, when the
    // argument no longer exists.
    auto zipOf = [](QList<HandEntry> entries) { return [entries](const QString& p) { ASSERT_TRUE(writeZip(p, entries)); }; };
    // An archive with no entries at all: only the end-of-central-directory record.
    const QByteArray emptyZip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    // The bad inputs range from no file at all, through damaged or foreign archives, to archives
    // whose settings are fine but which also hold an entry outside the target folder or a link.
    // The empty archive is put together by hand as 22 bytes, a 4-byte signature and 18 zero bytes,
    // since libzip by default writes no file for an archive without entries.
    const QList<Case> cases{
        {"missing file", QStringLiteral("nothing.zip"), [](const QString&) {}},
        {"empty archive", QStringLiteral("empty.zip"), [&](const QString& p) { writeFile(p, emptyZip); }},
        {"not a zip", QStringLiteral("text.zip"), [](const QString& p) { writeFile(p, "just some text"); }},
        {"truncated", QStringLiteral("cut.zip"),
         [&](const QString& p) {
             ASSERT_TRUE(writeZip(p, {{QStringLiteral("pim.corvanedata"), storeBytes}}));
             QByteArray bytes = readFile(p);
             // A ZIP keeps its directory at the end, so half of the file has lost it.
             writeFile(p, bytes.left(bytes.size() / 2));
         }},
        {"foreign files", QStringLiteral("foreign.zip"), zipOf({{QStringLiteral("readme.txt"), "hello"}})},
        {"database that is no store", QStringLiteral("fake.zip"), zipOf({{QStringLiteral("pim.corvanedata"), QByteArray(4096, 'x')}})},
        {"parent folder entry", QStringLiteral("up.zip"),
         zipOf({{QStringLiteral("CorvaneSettings.corvanesettings"), settings}, {QStringLiteral("../../escaped.txt"), "x"}})},
        {"absolute entry", QStringLiteral("abs.zip"),
         zipOf({{QStringLiteral("CorvaneSettings.corvanesettings"), settings}, {QStringLiteral("/tmp/escaped.txt"), "x"}})},
        {"link entry", QStringLiteral("link.zip"),
         zipOf({{QStringLiteral("CorvaneSettings.corvanesettings"), settings}, {QStringLiteral("docs/link"), "/etc/passwd", true}})},
        {"plain file that is no store", QStringLiteral("notes.txt"), [](const QString& p) { writeFile(p, "plain text"); }},
    };
    for (const Case& c : cases) {
        // The checks below are the same for every case, so the trace is what names the failing
        // one.
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(c.file);
        c.make(path);
        const objectstore::Error refused = KRCalCalendarStore::restoreDatabase(path);
        EXPECT_TRUE(refused.isError());
        EXPECT_FALSE(refused.message.isEmpty()); // the caller can say why
        EXPECT_EQ(titles(), QStringList{t(QStringLiteral("marker"))});
        EXPECT_EQ(KRDefaultKeys::sharedGroupDefaults().stringForKey(KRDefaultKeys::KROwnerName), owner);
        // A refusal has to come before the backup step, so no backup may appear.
        EXPECT_TRUE(backupsIn(KRCalCalendarStore::databaseDirectory()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("../escaped.txt"))));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/escaped.txt")));
        EXPECT_FALSE(calstore::BackupIsInProgress());
    }
    // The working folders of a restore are hidden directories, and none may be left after all the
    // refusals.
    EXPECT_TRUE(QDir(KRCalCalendarStore::databaseDirectory()).entryList({QStringLiteral(".restore-*")}, QDir::Hidden | QDir::Dirs).isEmpty());

    // A running sync refuses even a good archive.
    const QString good = dir.filePath(QStringLiteral("good.zip"));
    ASSERT_TRUE(writeZip(good, {{QStringLiteral("CorvaneSettings.corvanesettings"), settings}}));
    // The archive holds just valid settings, a form the settings-only test restores, so the sync
    // hook is the only reason left for a refusal.
    StoreNeighbours::get().isSynching = [] { return true; };
    EXPECT_TRUE(KRCalCalendarStore::restoreDatabase(good).isError());
    EXPECT_EQ(KRDefaultKeys::sharedGroupDefaults().stringForKey(KRDefaultKeys::KROwnerName), owner);
}

TEST_F(BackupRestore, TheStoreFileItselfIsNoArchiveAndChangesNothing)
{
    addEvent(QStringLiteral("same"));
    // Given the store's own file, the restore reports success but does nothing: the event stays
    // and no backup is made.
    EXPECT_FALSE(KRCalCalendarStore::restoreDatabase(KRCalCalendarStore::coreDataStoreURL()).isError());
    EXPECT_EQ(titles(), QStringList{t(QStringLiteral("same"))});
    EXPECT_TRUE(backupsIn(KRCalCalendarStore::databaseDirectory()).isEmpty());
}

TEST_F(BackupRestore, AStoreFileThatIsNoArchiveReplacesTheStoreAfterABackup)
{
    addEvent(QStringLiteral("old"));
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other.corvanedata"));
    // Copied between the two events, so the copy has "old" but not "newer". After the restore the
    // titles show which database is in use.
    ASSERT_TRUE(objectstore::PersistentStoreCoordinator::copyStore(KRCalCalendarStore::coreDataStoreURL(), other));
    addEvent(QStringLiteral("newer"));
    ASSERT_FALSE(KRCalCalendarStore::restoreDatabase(other).isError());
    EXPECT_EQ(titles(), QStringList{t(QStringLiteral("old"))});
    EXPECT_EQ(backupsIn(KRCalCalendarStore::databaseDirectory()).size(), 1);
    // The given file is copied and not moved, so the user's file stays where it was.
    EXPECT_TRUE(QFileInfo::exists(other));
}

TEST_F(BackupRestore, AnArchiveOfAnOlderVersionIsBroughtUpToDateBeforeTheRestoreAnswers)
{
    QTemporaryDir dir;
    const QString old = dir.filePath(QStringLiteral("old.corvanedata"));
    {
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        ASSERT_TRUE(psc->addPersistentStore(old));
        objectstore::ManagedObjectContext context(psc);
        auto a = context.insertNewObject(QStringLiteral("KRCalTask"));
        auto b = context.insertNewObject(QStringLiteral("KRCalTask"));
        a->setValue(t(QStringLiteral("loop a")), QStringLiteral("title"));
        b->setValue(t(QStringLiteral("loop b")), QStringLiteral("title"));
        ASSERT_TRUE(context.save());
        // Each task becomes the other's parent, a loop that the update during the restore has to
        // break. The tasks were saved once before, so this save adds only the links.
        a->setObject(b, QStringLiteral("parentTask"));
        b->setObject(a, QStringLiteral("parentTask"));
        ASSERT_TRUE(context.save());
        // The store is closed and the block ends here, so no coordinator or context has the file
        // open when SQLite edits it directly below.
        psc->removePersistentStore();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old.toUtf8().constData(), &db), SQLITE_OK);
    // Sets the stored child count directly in the table, past the object model.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE ZKRCALTASK SET ZCHILDCOUNTINTERNAL = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QVariantMap md = objectstore::PersistentStoreCoordinator::metadataForStore(old);
    // 45000.0 is below the 49901.0 expected at the end, so the restore sees a store of an older
    // version and has to update it.
    md.insert(CorvaneMDLastVersion, 45000.0);
    ASSERT_TRUE(objectstore::PersistentStoreCoordinator::setMetadataForStore(md, old));
    const QString archive = dir.filePath(QStringLiteral("older.zip"));
    ASSERT_TRUE(writeZip(archive, {{QStringLiteral("pim.corvanedata"), readFile(old)}}));

    ASSERT_FALSE(KRCalCalendarStore::restoreDatabase(archive).isError());
    // Fetched straight after the restore, so the update must have finished before restoreDatabase
    // returned.
    const auto tasks = store->fetchObjects<KRCalTask>(QStringLiteral("title BEGINSWITH %@"), {prefix});
    ASSERT_EQ(tasks.size(), 2u);
    // At most one of the two may still have a parent, which means the loop is gone. Both tasks
    // themselves must survive.
    EXPECT_FALSE(tasks[0]->parentTask() && tasks[1]->parentTask());
    EXPECT_GE(KRCalCalendarStore::Metadata().value(CorvaneMDLastVersion).toDouble(), 49901.0);
}
