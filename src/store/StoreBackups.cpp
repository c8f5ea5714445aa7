// Backups and restore: dated ZIP archives of the database (one consistent copy taken through the
// object store), the settings and, when asked, the documents folder; pruning; restore from an
// archive or a store file.
//
// Safety rules:
//  - an archive counts only once it is completely written and read back; until then it lives
//    under a hidden temporary name, and the store files are never removed before it is whole;
//  - a restore extracts into a temporary folder, checks that the object store recognises the
//    database, and only then closes the store and swaps the file in with one rename;
//  - archive entries are files the user opened: absolute names, ".." and links are refused and
//    each entry's bytes are bounded while they are extracted.
//
// Threads: any thread. The in-progress flag (StoreBackups.h) keeps backups and restores from
// overlapping; the default store's save runs on the main thread.
#include "store/StoreBackups.h"


#include "common/files/FileLocations.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/plist/PropertyList.h"
#include "platform/time/Clock.h"
#include "store/BlockRunner.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/StoreFile.h"
#include "store/StoreNeighbours.h"
#include "store/StoreRuntime.h"
#include "store/ZipArchive.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using namespace objectstore;

namespace {

const QString kSettingsEntryName = QStringLiteral("CorvaneSettings.corvanesettings");
const QString kAutomaticBackupsFolder = QStringLiteral("AutomaticBackups");
constexpr int kBackupsKept = 7;
// No single entry of a restored archive may grow beyond this.
constexpr qint64 kMaxRestoreEntryBytes = qint64(8) << 30;

bool backupLogging() { return KRLogging::areas() != 0; }

QString storeBaseName() { return QFileInfo(kStoreFileName).completeBaseName(); }

// "pim20240102_030405.zip": only names of this form are backups this store made.
bool isBackupArchiveName(const QString& fileName)
{
    static const QRegularExpression re(QStringLiteral("^%1\\d{8}_\\d{6}\\.zip$").arg(QRegularExpression::escape(storeBaseName())));
    return re.match(fileName).hasMatch();
}

QString backupFileName(const QDateTime& now)
{
    const QDate d = now.date();
    const QTime t = now.time();
    return storeBaseName()
        + QString::asprintf("%d%02d%02d_%02d%02d%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second())
        + QStringLiteral(".zip");
}

void saveDefaultStoreOnMain()
{
    auto save = [] {
        if (KRCalCalendarStore::hasDefaultCalendarStore())
            if (auto err = KRCalCalendarStore::defaultCalendarStore()->saveChanges())
                KR_LOG_ERROR(QStringLiteral("Backup: saving the default store failed: %1").arg(err.description()));
    };
    if (platform::dispatch::isMainThread())
        save();
    else
        BlockRunner::runOnMainAndWait(save);
}

// One consistent copy of the database, taken while other contexts may write; empty when there
// is no database to copy.
bool snapshotDatabase(const QString& target, QString* error)
{
    Error err;
    auto psc = KRCalCalendarStore::existingPersistentStoreCoordinator();
    if (KRCalCalendarStore::persistentStoreIsOpen() && psc && psc->hasStore()) {
        if (psc->backupToPath(target, &err))
            return true;
    } else {
        const QString path = KRCalCalendarStore::coreDataStoreURL();
        if (!QFileInfo::exists(path))
            return true;
        if (PersistentStoreCoordinator::copyStore(path, target, &err))
            return true;
    }
    *error = err.description();
    return false;
}

bool excludedFromDocumentsWalk(const QString& path)
{
    return path.contains(QLatin1String("/Inbox/")) || path.contains(QLatin1String("/AutomaticBackups/"))
        || path.contains(QLatin1String("/EN-")) || path.contains(QLatin1String("corvanedata"))
        || (path.contains(QLatin1String("/pim")) && path.endsWith(QLatin1String("zip")))
        || path.endsWith(kSettingsEntryName);
}

void addDocuments(storezip::Writer& writer, const QString& documents)
{
    QDirIterator it(documents, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir() || info.isHidden() || !info.isFile() || info.isSymLink())
            continue;
        if (backupLogging())
            KR_LOG_INFO(QStringLiteral("Archive Backup File Enumerate: %1").arg(path));
        if (excludedFromDocumentsWalk(path)) {
            KR_LOG_INFO(QStringLiteral("Ignoring path: %1").arg(path));
            continue;
        }
        KR_LOG_INFO(QStringLiteral("Archiving path: %1").arg(path));
        QString error;
        if (!writer.addFile(QDir(documents).relativeFilePath(path), path, &error))
            KR_LOG_ERROR(QStringLiteral("Archive Backup error: %1").arg(error));
    }
}

// The folder the archive goes to, made when missing; empty (logged) when it can't be.
QString backupFolder(bool automaticBackup)
{
    const QString folder = automaticBackup ? KRCalCalendarStore::automaticBackupDirectory() : KRCalCalendarStore::databaseDirectory();
    if (!QDir().mkpath(folder)) {
        KR_LOG_ERROR(QStringLiteral("Backup archive could not be created: %1").arg(folder));
        return {};
    }
    return folder;
}

// Writes the archive's entries to partPath (a snapshot of the database taken at snapshotPath
// first) and reads it back; false (logged) on any failure.
bool writeArchive(const QString& partPath, const QString& snapshotPath, bool backupAllData)
{
    QString error;
    storezip::Writer writer;
    if (!writer.open(partPath, &error)) {
        KR_LOG_ERROR(QStringLiteral("Backup archive could not be created: %1").arg(error));
        return false;
    }
    if (!snapshotDatabase(snapshotPath, &error)) {
        KR_LOG_ERROR(QStringLiteral("Backup archive could not be created: %1").arg(error));
        return false;
    }
    if (QFileInfo::exists(snapshotPath) && !writer.addFile(kStoreFileName, snapshotPath, &error)) {
        KR_LOG_ERROR(QStringLiteral("Failed to add entries to zip file: %1").arg(error));
        return false;
    }
    const QByteArray settings = platform::plist::writeXml(KRDefaultKeys::settingsForExport(), &error);
    if (settings.isEmpty() || !writer.addData(kSettingsEntryName, settings, &error)) {
        KR_LOG_ERROR(QStringLiteral("Failed to add entries to zip file: %1").arg(error));
        return false;
    }
    if (backupAllData)
        addDocuments(writer, calstore::applicationSupportDirectory());
    if (!writer.commit(&error)) {
        KR_LOG_ERROR(QStringLiteral("Failed to add entries to zip file: %1").arg(error));
        return false;
    }
    storezip::Reader check;
    if (!check.open(partPath, &error) || !check.verifyAll(&error)) {
        KR_LOG_ERROR(QStringLiteral("Backup archive could not be read back: %1").arg(error));
        return false;
    }
    return true;
}

// Removes the store files once their archive is whole, with the store closed meanwhile.
void dropOriginal(bool wasOpen)
{
    if (wasOpen)
        KRCalCalendarStore::closePersistentStore();
    Error err;
    if (!PersistentStoreCoordinator::destroyStore(KRCalCalendarStore::coreDataStoreURL(), &err))
        KR_LOG_ERROR(QStringLiteral("Backup: the store files could not be removed: %1").arg(err.description()));
    if (wasOpen)
        KRCalCalendarStore::reopenPersistentStore();
}

// The backup itself, without the in-progress check (a restore's own backup runs under the
// restore's flag).
QString writeBackup(bool deletingOriginal, bool automaticBackup, bool backupAllData)
{
    calstore::deleteOldBackupDatabaseFiles();
    const bool wasOpen = KRCalCalendarStore::persistentStoreIsOpen();
    if (wasOpen)
        saveDefaultStoreOnMain();

    const QString folder = backupFolder(automaticBackup);
    if (folder.isEmpty())
        return {};
    const QString finalPath = QDir(folder).filePath(backupFileName(platform::currentDateTimeLocal()));
    const QString tag = QUuid::createUuid().toString(QUuid::Id128);
    const QString partPath = QDir(folder).filePath(QStringLiteral(".%1.%2.part").arg(QFileInfo(finalPath).fileName(), tag));
    const QString snapshotPath = QDir(folder).filePath(QStringLiteral(".%1.%2.snapshot").arg(kStoreFileName, tag));
    struct Cleanup {
        QStringList paths;
        ~Cleanup()
        {
            for (const QString& p : paths)
                QFile::remove(p);
        }
    } cleanup{{partPath, snapshotPath}};

    if (!writeArchive(partPath, snapshotPath, backupAllData))
        return {};
    QFile::remove(finalPath);
    if (!QFile::rename(partPath, finalPath)) {
        KR_LOG_ERROR(QStringLiteral("Backup archive could not be created: %1").arg(finalPath));
        return {};
    }

    if (automaticBackup) // no cloud-document container on this platform
        KR_LOG_ERROR(QStringLiteral("iCloud Document Storage is not enabled"));

    if (deletingOriginal)
        dropOriginal(wasOpen);
    return finalPath;
}

// ---- restore ----

bool isHostileEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) || name.contains(QChar(0)))
        return true;
    if (name.size() > 1 && name[1] == QLatin1Char(':'))
        return true; // a drive letter
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return parts.contains(QStringLiteral(".."));
}

bool isSettingsEntry(const QString& name) { return name.contains(kSettingsEntryName); }
bool isDatabaseEntry(const QString& name) { return name.toLower().contains(QLatin1String("corvanedata")); }

bool removeTree(const QString& path)
{
    return QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
}

// Moves a file into place, replacing what is there (same file system: one rename).
bool moveReplacing(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (QFileInfo::exists(to) && !removeTree(to))
        return false;
    if (QFile::rename(from, to))
        return true;
    return QFile::copy(from, to) && QFile::remove(from);
}

// Logs why a restore stops and hands the reason to the caller; false.
bool refuse(Error* out, int code, const QString& text)
{
    KR_LOG_ERROR(text);
    if (out)
        *out = Error(code, text);
    return false;
}

struct ExtractedArchive {
    QString folder;            // temporary, removed afterwards
    QString database;          // the extracted store file, empty when none
    QStringList databaseFiles; // every database entry, relative to the folder (lower-cased)
    QStringList documentFiles; // every other file, relative to the folder's "documents"
    QString settings;          // the extracted settings entry, empty when none
};

// Every entry into `out.folder`; false (with the reason logged and in `error`) when any entry is
// hostile or can't be written.
bool extractArchive(const storezip::Reader& reader, const QList<storezip::Entry>& entries, const QString& path, ExtractedArchive& out,
                    Error* error)
{
    const QString dbDir = QDir(out.folder).filePath(QStringLiteral("database"));
    const QString docDir = QDir(out.folder).filePath(QStringLiteral("documents"));
    const qint64 available = QStorageInfo(out.folder).bytesAvailable();
    qint64 declared = 0;
    for (const auto& e : entries) {
        if (e.isLink || isHostileEntryName(e.name)) {
            return refuse(error, FileReadCorruptFileError,
                          QStringLiteral("Zip file %1 entry %2 has an error unarchiving: %3")
                              .arg(path, e.name, QStringLiteral("refused: absolute, parent-folder or link entry")));
        }
        declared += std::max<qint64>(0, e.size);
    }
    if (available >= 0 && declared > available) {
        return refuse(error, FileWriteError, QStringLiteral("Zip file %1 needs %2 bytes, %3 are free").arg(path).arg(declared).arg(available));
    }
    for (const auto& e : entries) {
        if (e.isDirectory)
            continue;
        const bool database = isDatabaseEntry(e.name);
        const QString relative = database ? e.name.toLower() : e.name;
        const QString target = QDir(database ? dbDir : docDir).filePath(relative);
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            return refuse(error, FileWriteError, QStringLiteral("Couldn't create directory: %1").arg(QFileInfo(target).absolutePath()));
        }
        QString why;
        if (!reader.extractTo(e, target, kMaxRestoreEntryBytes, &why))
            return refuse(error, FileWriteError, QStringLiteral("Zip file %1 entry %2 has an error unarchiving: %3").arg(path, e.name, why));
        KR_LOG_INFO(QStringLiteral("Zip file %1 unarchived file: %2").arg(path, e.name));
        if (database) {
            out.databaseFiles << relative;
            if (relative == kStoreFileName)
                out.database = target;
        } else if (e.name == kSettingsEntryName) {
            out.settings = target;
        } else if (!isSettingsEntry(e.name)) {
            out.documentFiles << relative;
        }
    }
    return true;
}

bool objectStoreRecognises(const QString& path)
{
    Error err;
    const QVariantMap md = PersistentStoreCoordinator::metadataForStore(path, &err);
    return !err && !md.isEmpty();
}

// Closes the store, backs the current database up and puts the new one in its place; the
// store is reopened (migrating and updating the file when it is older) before this returns.
// False, with the old store back in place and open, when the backup fails.
bool swapInDatabase(const QString& stagedDatabase, const QStringList& otherDatabaseFiles, const QString& stagedFolder, Error* error)
{
    const bool wasOpen = KRCalCalendarStore::persistentStoreIsOpen();
    if (wasOpen)
        KRCalCalendarStore::closePersistentStore();
    const QString storePath = KRCalCalendarStore::coreDataStoreURL();
    if (QFileInfo::exists(storePath) && writeBackup(false, false, true).isEmpty()) {
        if (wasOpen)
            KRCalCalendarStore::reopenPersistentStore();
        return refuse(error, FileWriteError,
                      QStringLiteral("Restore Database Error: the current database could not be backed up; nothing was replaced"));
    }
    // The staged file goes in with one rename; journal files of the old store must not be
    // applied to it, and the old data is in the backup.
    const QString staged = storePath + QStringLiteral(".restoring");
    bool ok = moveReplacing(stagedDatabase, staged);
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(storePath + QLatin1String(suffix));
    ok = ok && ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(storePath).constData()) == 0;
    if (!ok) {
        QFile::remove(staged);
        refuse(error, FileWriteError, QStringLiteral("Restore Database Error: %1 could not be replaced").arg(storePath));
    }
    // Other database entries (older archives carry more) land beside the store under their names.
    for (const QString& rel : otherDatabaseFiles)
        if (rel != kStoreFileName)
            moveReplacing(QDir(stagedFolder).filePath(rel), QDir(KRCalCalendarStore::databaseDirectory()).filePath(rel));
    if (calstore::modelRequiresMigration() || calstore::modelRequiresDataUpdates())
        KR_LOG_INFO(QStringLiteral("KRCalCalendarStore: Core Data model about to perform migration and/or data fixes"));
    if (wasOpen)
        KRCalCalendarStore::reopenPersistentStore(); // opens, migrates and updates the restored file
    return ok;
}

void importSettings(const QString& path)
{
    if (!KRDefaultKeys::importSettingsFile(path))
        KR_LOG_ERROR(QStringLiteral("Restore: the settings entry could not be imported"));
    QFile::remove(path);
}

// A hidden folder beside the store (same file system, so the swap is one rename), removed
// with everything left in it.
struct RestoreFolder {
    QString path = QDir(KRCalCalendarStore::databaseDirectory())
                       .filePath(QStringLiteral(".restore-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    bool made = QDir().mkpath(path);
    ~RestoreFolder() { QDir(path).removeRecursively(); }
};

bool refuseWhileBusy(Error* error)
{
    if (StoreNeighbours::get().isSynching()) {
        refuse(error, PersistentStoreOperationError,
               QStringLiteral("WARNING: Attempt to restore database while sync is in progress!  Ignoring the request to restore"));
        return true;
    }
    if (KRCalCalendarStore::IsSaving()) {
        refuse(error, PersistentStoreOperationError,
               QStringLiteral("WARNING: Attempt to restore database while a merge is in progress!  Ignoring the request to restore"));
        return true;
    }
    return false;
}

} // namespace

QString KRCalCalendarStore::automaticBackupDirectory()
{
    return QDir(calstore::applicationSupportDirectory()).filePath(kAutomaticBackupsFolder);
}

QStringList calstore::databaseFilesArrayInFolder(const QString& folder)
{
    QStringList out;
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.zip")}, QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& fi : entries)
        if (fi.suffix() == QLatin1String("zip"))
            out << fi.absoluteFilePath();
    return out;
}

platform::TimeValue KRCalCalendarStore::fileDateForBackupFileName(const QString& fileName)
{
    const QString base = QFileInfo(fileName).completeBaseName();
    const qsizetype first = std::find_if(base.cbegin(), base.cend(), [](QChar c) { return c.isDigit(); }) - base.cbegin();
    if (first >= base.size() || base.size() - first != 15)
        return platform::noDateTime;
    const QString s = base.mid(first);
    const QDate date(s.mid(0, 4).toInt(), s.mid(4, 2).toInt(), s.mid(6, 2).toInt());
    const QTime time(s.mid(9, 2).toInt(), s.mid(11, 2).toInt(), int(s.mid(13, 2).toDouble()));
    const QDateTime dt(date, time, QTimeZone::systemTimeZone());
    if (!dt.isValid())
        return platform::noDateTime;
    return platform::fromQDateTime(dt);
}

QStringList KRCalCalendarStore::sortedDatabaseFileNamesInFolder(const QString& folder)
{
    QStringList files = calstore::databaseFilesArrayInFolder(folder);
    std::stable_sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return fileDateForBackupFileName(QFileInfo(a).fileName()) > fileDateForBackupFileName(QFileInfo(b).fileName());
    });
    return files;
}

void calstore::deleteOldBackupDatabaseFiles()
{
    KR_LOG_INFO(QStringLiteral("KRCalCalendarStore: deleteOldBackupDatabaseFiles"));
    for (const QString& folder : {KRCalCalendarStore::databaseDirectory(), KRCalCalendarStore::automaticBackupDirectory()}) {
        // Other ZIP files in these folders are the user's, not backups: they neither count nor go.
        QStringList backups = KRCalCalendarStore::sortedDatabaseFileNamesInFolder(folder);
        backups.erase(std::remove_if(backups.begin(), backups.end(), [](const QString& p) { return !isBackupArchiveName(QFileInfo(p).fileName()); }),
                      backups.end());
        for (qsizetype i = kBackupsKept; i < backups.size(); ++i) {
            KR_LOG_INFO(QStringLiteral("deleteOldBackupDatabaseFiles: Deleting file: %1").arg(backups[i]));
            QFile::remove(backups[i]);
        }
    }
}

// ---------------------------------------------------------------- the part

QString StoreBackups::archive(bool deletingOriginal, bool automaticBackup, bool backupAllData)
{
    if (backupLogging())
        KR_LOG_VERBOSE(QStringLiteral("archiveDatabaseDeletingOriginal being called (%1)").arg(deletingOriginal ? "YES" : "NO"));
    const Running running(*this);
    if (!running)
        return {};
    return writeBackup(deletingOriginal, automaticBackup, backupAllData);
}

bool StoreBackups::restore(const QString& path, const std::function<void()>& completionHandler, Error* error)
{
    if (refuseWhileBusy(error))
        return false;
    if (!QFileInfo::exists(path))
        return refuse(error, FileNotFoundError, QStringLiteral("File %1 could not be found").arg(path));
    const bool ownStore = QFileInfo(path).canonicalFilePath() == QFileInfo(KRCalCalendarStore::coreDataStoreURL()).canonicalFilePath();
    bool done = true;
    if (!ownStore)
        done = path.endsWith(QLatin1String("zip"), Qt::CaseInsensitive) ? restoreFromArchive(path, error) : restoreFromStoreFile(path, error);
    if (!done)
        return false;
    if (completionHandler)
        completionHandler();
    return true;
}

bool StoreBackups::restoreFromArchive(const QString& path, Error* error)
{
    storezip::Reader reader;
    QString why;
    QList<storezip::Entry> entries;
    if (reader.open(path, &why))
        entries = reader.entries(&why);
    if (entries.isEmpty())
        return refuse(error, FileReadCorruptFileError, QStringLiteral("Zip file %1 has no files").arg(path));
    const bool hasSettings = std::any_of(entries.cbegin(), entries.cend(), [](const auto& e) { return isSettingsEntry(e.name); });
    const bool hasDatabase = std::any_of(entries.cbegin(), entries.cend(), [](const auto& e) { return isDatabaseEntry(e.name); });
    if (!hasSettings && !hasDatabase)
        return refuse(error, FileReadCorruptFileError, QStringLiteral("Zip file %1 is not a valid ZIP file").arg(path));

    const Running running(*this);
    if (!running)
        return refuse(error, PersistentStoreOperationError, QStringLiteral("Restore refused: a backup or restore is in progress"));
    ExtractedArchive out;
    RestoreFolder folder;
    out.folder = folder.path;
    if (!folder.made)
        return refuse(error, FileWriteError, QStringLiteral("Couldn't create directory: %1").arg(folder.path));
    if (!extractArchive(reader, entries, path, out, error))
        return false;
    if (hasDatabase) {
        if (out.database.isEmpty() || !objectStoreRecognises(out.database))
            return refuse(error, PersistentStoreInvalidTypeError, QStringLiteral("Zip file %1 holds no database this program can open").arg(path));
        if (!swapInDatabase(out.database, out.databaseFiles, QDir(out.folder).filePath(QStringLiteral("database")), error))
            return false;
    }
    const QString docs = calstore::applicationSupportDirectory();
    for (const QString& rel : out.documentFiles)
        if (!moveReplacing(QDir(out.folder).filePath(QStringLiteral("documents/") + rel), QDir(docs).filePath(rel)))
            KR_LOG_ERROR(QStringLiteral("Zip file %1 entry %2 has an error unarchiving: %3").arg(path, rel, QStringLiteral("could not be moved into place")));
    if (!out.settings.isEmpty())
        importSettings(out.settings);
    return true;
}

bool StoreBackups::restoreFromStoreFile(const QString& path, Error* error)
{
    if (!objectStoreRecognises(path))
        return refuse(error, PersistentStoreInvalidTypeError,
                      QStringLiteral("Restore Database Error: %1 is neither a backup archive nor a store file").arg(path));
    const Running running(*this);
    if (!running)
        return refuse(error, PersistentStoreOperationError, QStringLiteral("Restore refused: a backup or restore is in progress"));
    RestoreFolder folder;
    const QString staged = QDir(folder.path).filePath(kStoreFileName);
    Error err;
    // A consistent copy: the file's own journal is applied, and the original stays as it was.
    if (!folder.made)
        return refuse(error, FileWriteError, QStringLiteral("Couldn't create directory: %1").arg(folder.path));
    if (!PersistentStoreCoordinator::copyStore(path, staged, &err))
        return refuse(error, err.code, QStringLiteral("Restore Database Error: %1").arg(err.description()));
    return swapInDatabase(staged, {}, folder.path, error);
}

QString KRCalCalendarStore::archiveDatabaseDeletingOriginal(bool deletingOriginal, bool automaticBackup, bool backupAllData)
{
    return StoreRuntime::shared()->backups().archive(deletingOriginal, automaticBackup, backupAllData);
}

objectstore::Error KRCalCalendarStore::restoreDatabase(const QString& path, const std::function<void()>& completionHandler)
{
    Error error;
    if (!StoreRuntime::shared()->backups().restore(path, completionHandler, &error) && !error)
        error = Error(PersistentStoreOperationError, QStringLiteral("Restore of %1 failed").arg(path));
    return error;
}
