// The store file: where it lives, opening it (locked files retried, damaged ones set aside),
// moving data out of the legacy container, version metadata and the ANALYZE bookkeeping.
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"

#include "common/files/FileLocations.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRModel.h"
#include "platform/bundle/Bundle.h"
#include "store/StoreFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

using namespace objectstore;

namespace {
constexpr double kAnalyzeInterval = 432000.0; // 5 days

bool isBusy(const Error& e)
{
    if (e.code == PersistentStoreTimeoutError)
        return true;
    const int sqlite = e.userInfo.value(kSQLiteErrorCodeKey).toInt() & 0xff;
    return sqlite == 5 /*BUSY*/ || sqlite == 6 /*LOCKED*/;
}

bool isDamaged(const Error& e)
{
    if (e.code == FileReadCorruptFileError || e.code == PersistentStoreInvalidTypeError)
        return true;
    const int sqlite = e.userInfo.value(kSQLiteErrorCodeKey).toInt() & 0xff;
    return sqlite == 11 /*CORRUPT*/ || sqlite == 26 /*NOTADB*/;
}

// A file that this program can read but not open as its store (damaged, of a model it can't
// migrate, refused for any other reason) is set aside. One it can't even read (no descriptors
// left, an unreadable folder) keeps its name: a fresh store would fail the same way and the
// user would find an empty calendar. So does a store of a newer version of the program, which
// that version still opens.
bool mustSetAside(const Error& e, const QString& path)
{
    if (isDamaged(e) || e.code == MigrationError)
        return true;
    if (e.code == PersistentStoreIncompatibleVersionError)
        return false;
    // What the machine refused (the file couldn't be opened, read or written, memory or disk
    // ran out) says nothing about the file.
    switch (e.userInfo.value(kSQLiteErrorCodeKey).toInt() & 0xff) {
    case 3:  // PERM
    case 7:  // NOMEM
    case 8:  // READONLY
    case 10: // IOERR
    case 13: // FULL
    case 14: // CANTOPEN
        return false;
    default:
        break;
    }
    QFile probe(path);
    return probe.exists() && probe.open(QIODevice::ReadOnly);
}

// "<dir>/<base>20240102_030405_BAD.<ext>" for "<dir>/<base>.<ext>".
QString setAsideName(const QString& path, const QDateTime& now)
{
    const QFileInfo fi(path);
    const QDate d = now.date();
    const QTime t = now.time();
    const QString stamp = QString::asprintf("%d%02d%02d_%02d%02d%02d_BAD", d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
    return fi.dir().filePath(fi.completeBaseName() + stamp + QLatin1Char('.') + fi.suffix());
}

bool removeEntry(const QString& path)
{
    const QFileInfo fi(path);
    if (fi.isDir() && !fi.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

QString legacyContainerFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(kLegacyContainerIdentifier);
}

void defaultSetAsideNotice(const QString& original, const QString& setAside)
{
    KR_LOG_ERROR(QStringLiteral("The store file %1 could not be opened; it was kept as %2 and a new store was made").arg(original, setAside));
}
} // namespace

void KRCalCalendarStore::setFatalOpenHandler(std::function<void(const QString&)> handler)
{
    StoreFile::get().fatalOpenHandler = std::move(handler);
}

void KRCalCalendarStore::stopAfterFatalOpen(const QString& message)
{
    KR_LOG_ERROR(message);
    KRLogging::flush();
    // Never a silent stop: the terminal (or the session's journal) says why.
    fprintf(stderr, "%s\n", qPrintable(message));
    std::exit(1);
}

void KRCalCalendarStore::setSetAsideHandler(std::function<void(const QString&, const QString&)> handler)
{
    StoreFile::get().setAsideHandler = std::move(handler);
}

void KRCalCalendarStore::setStorePathOverride(const QString& path)
{
    StoreFile::get().setPath(path);
}

void KRCalCalendarStore::setBusyRetryPolicy(int attempts, int pauseMs, int busyTimeoutMs)
{
    StoreFile::get().setBusyPolicy({attempts, pauseMs, busyTimeoutMs});
}

QString KRCalCalendarStore::applicationSupportDirectory() { return expanded::corvaneDocumentsDirectory(); }

QString KRCalCalendarStore::documentsBasedCoreDataStorePath()
{
    return QDir(applicationSupportDirectory()).filePath(kStoreFileName);
}

QString KRCalCalendarStore::coreDataStoreURL()
{
    return StoreFile::get().path([] {
        const QString container = KRDefaultKeys::appContainerPath();
        if (!container.isEmpty())
            return QDir(container).filePath(kStoreFileName);
        KR_LOG_INFO(QStringLiteral("containerURLForSecurityApplicationGroupIdentifier was nil for group.halvard.corvane"));
        return documentsBasedCoreDataStorePath();
    });
}

QString KRCalCalendarStore::databaseDirectory() { return QFileInfo(coreDataStoreURL()).absolutePath(); }

std::shared_ptr<PersistentStoreCoordinator> KRCalCalendarStore::existingPersistentStoreCoordinator()
{
    return StoreFile::get().coordinator();
}

std::shared_ptr<PersistentStoreCoordinator> KRCalCalendarStore::persistentStoreCoordinator()
{
    const auto [psc, made] = StoreFile::get().coordinatorOrMake([]() -> std::shared_ptr<PersistentStoreCoordinator> {
        auto model = KRModel::model();
        if (!model) {
            KR_LOG_ERROR(QStringLiteral("managedObjectModel is NULL!"));
            return nullptr;
        }
        return PersistentStoreCoordinator::create(model);
    });
    if (!made)
        return psc;
    openPersistentStore();
    return existingPersistentStoreCoordinator();
}

bool KRCalCalendarStore::moveLegacyContainer(const QString& legacyFolder, const QString& storeFolder)
{
    const QDir legacy(legacyFolder);
    if (legacyFolder.isEmpty() || !legacy.exists())
        return false;
    QDir().mkpath(storeFolder);
    const QFileInfoList entries = legacy.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString dest = QDir(storeFolder).filePath(entry.fileName());
        // What is already there is only moved aside until the legacy entry has arrived, so a
        // failed move never costs the current store.
        QString previous;
        if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink()) {
            previous = dest + QStringLiteral(".replaced-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            if (!QFile::rename(dest, previous)) {
                KR_LOG_ERROR(QStringLiteral("Error deleting Container App Database: %1").arg(dest));
                continue;
            }
        }
        if (!QFile::rename(entry.absoluteFilePath(), dest)) {
            KR_LOG_ERROR(QStringLiteral("Error moving old database: %1").arg(entry.absoluteFilePath()));
            if (!previous.isEmpty())
                QFile::rename(previous, dest);
            continue;
        }
        if (!previous.isEmpty() && !removeEntry(previous))
            KR_LOG_ERROR(QStringLiteral("Error deleting Container App Database: %1").arg(previous));
    }
    // Entries that could not be moved stay where they were.
    if (legacy.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QDir().rmdir(legacyFolder);
    return true;
}

KRCalCalendarStore::OpenOutcome KRCalCalendarStore::attachStoreFile(const std::shared_ptr<PersistentStoreCoordinator>& psc,
                                                                    const QString& path, const QString& legacyFolder)
{
    const StoreFile::BusyPolicy busy = StoreFile::get().busyPolicy();
    OpenOutcome out;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (moveLegacyContainer(legacyFolder, QFileInfo(path).absolutePath()))
        out.existedBefore = true;
    else
        out.existedBefore = QFileInfo::exists(path);

    StoreOptions options;
    options.analyze = _databaseNeedsToBeAnalyzed();
    options.busyTimeoutMs = busy.timeoutMs;
    int busyLeft = busy.attempts;
    for (;;) {
        ++out.attempts;
        Error err;
        if (psc->addPersistentStore(path, options, &err)) {
            out.opened = true;
            out.lastError = {};
            break;
        }
        out.lastError = err;
        if (isBusy(err)) {
            // Another process holds the file: wait for it, never replace a store that is fine.
            if (--busyLeft > 0) {
                KR_LOG_WARN(QStringLiteral("The store file is busy; trying again: %1").arg(err.description()));
                QThread::msleep(busy.pauseMs);
                continue;
            }
            KR_LOG_ERROR(QStringLiteral("Error attempting to add persistent store: %1").arg(err.description()));
            break;
        }
        if (err.code == MigrationError)
            KR_LOG_ERROR(QStringLiteral("openPersistentStore: Unresolved error %1").arg(err.description()));
        else
            KR_LOG_ERROR(QStringLiteral("Error attempting to add persistent store: %1").arg(err.description()));
        if (!mustSetAside(err, path))
            break;
        if (StoreFile::get().countFailedOpen() > 3) {
            KR_LOG_ERROR(QStringLiteral("openPersistentStore failed multiple times to create a new database.  Giving up now."));
            break;
        }
        KR_LOG_ERROR(QStringLiteral("No Persistent Stores are found - archiving and going to a fresh database"));
        // The damaged file keeps its journal companions beside it, under the same new name.
        const QString aside = setAsideName(path, platform::currentDateTimeLocal());
        if (!QFile::rename(path, aside)) {
            KR_LOG_ERROR(QStringLiteral("Could not set the damaged store aside: %1").arg(path));
            break;
        }
        out.setAsidePaths << aside;
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            const QString companion = path + QLatin1String(suffix);
            if (QFileInfo::exists(companion) && QFile::rename(companion, aside + QLatin1String(suffix)))
                out.setAsidePaths << aside + QLatin1String(suffix);
        }
    }
    if (options.analyze) {
        if (debugLoggingEnabled())
            KR_LOG_VERBOSE(QStringLiteral("Persistent store was opened with NSSQLiteAnalyzeOption"));
        _markDatabaseAsAnalyzed();
    }
    return out;
}

bool KRCalCalendarStore::debugLoggingEnabled() { return KRLogging::isEnabled(KRLoggingDebugOnly); }

void KRCalCalendarStore::openPersistentStore()
{
    checkStoreCreationLock();
    auto psc = existingPersistentStoreCoordinator();
    if (!psc)
        return;
    const QString path = coreDataStoreURL();
    const OpenOutcome outcome = attachStoreFile(psc, path, legacyContainerFolder());
    if (!outcome.opened) {
        auto& file = StoreFile::get();
        const QString message = QStringLiteral("The calendar store could not be opened (%1): %2")
                                    .arg(path, outcome.lastError.description());
        (file.fatalOpenHandler ? file.fatalOpenHandler : stopAfterFatalOpen)(message);
        return;
    }
    if (!outcome.setAsidePaths.isEmpty()) {
        auto& file = StoreFile::get();
        (file.setAsideHandler ? file.setAsideHandler : defaultSetAsideNotice)(path, outcome.setAsidePaths.front());
    }
    // An older file is brought up to date before anyone else uses it; the version is recorded
    // only when no check is pending.
    if (outcome.existedBefore)
        _createStoreAndPerformDataFixesWithPersistentStoreCoordinator(psc);
    if (KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRFSCKCalendarOnLaunch) == 0
        && UpdateLastVersionOpenedMetadata()) {
        Error err;
        psc->writeMetadata(&err);
    }
    platform::dispatch::mainQueue().async([] {
        if (hasDefaultCalendarStore())
            defaultCalendarStore()->initializeData();
    });
}

bool KRCalCalendarStore::UpdateLastVersionOpenedMetadata()
{
    QVariantMap md = Metadata();
    const float last = md.value(CorvaneMDLastVersion).toFloat();
    const float bundle = platform::bundle::infoValue(QStringLiteral("CFBundleVersion")).toFloat();
    if (last == bundle)
        return false;
    md.insert(CorvaneMDLastVersion, double(bundle));
    SetMetadata(md);
    return true;
}

bool KRCalCalendarStore::modelRequiresMigration()
{
    const QString path = coreDataStoreURL();
    if (!QFileInfo::exists(path))
        return false;
    Error err;
    const QVariantMap md = PersistentStoreCoordinator::metadataForStore(path, &err);
    if (md.isEmpty() || err) {
        KR_LOG_ERROR(QStringLiteral("ERROR while attempting to get sourceMetadata from persistentStoreCoordinator:  %1").arg(err.description()));
        return false;
    }
    auto probe = PersistentStoreCoordinator::create(KRModel::model());
    return !probe->isConfigurationCompatibleWithStoreMetadata(md);
}

bool KRCalCalendarStore::modelRequiresDataUpdates()
{
    const QString path = coreDataStoreURL();
    if (!QFileInfo::exists(path))
        return false;
    Error err;
    const QVariantMap md = PersistentStoreCoordinator::metadataForStore(path, &err);
    if (md.isEmpty() && err) {
        KR_LOG_ERROR(QStringLiteral("modelRequiresDataUpdates could be not be read because the store metadata could not be read: %1")
                         .arg(err.description()));
        return false;
    }
    const double last = md.value(CorvaneMDLastVersion).toDouble();
    if (last == 0)
        return false;
    if (last < 49901.0) {
        KR_LOG_INFO(QStringLiteral("CalStore: Database requires data fixes/updates.  Last version of KR to open this db: %1").arg(last, 0, 'f'));
        return true;
    }
    return false;
}

bool KRCalCalendarStore::_databaseNeedsToBeAnalyzed()
{
    const QDateTime last = KRDefaultKeys::sharedGroupDefaults().dateForKey(KRDefaultKeys::KRDateDatabaseWasLastAnalyzed);
    const bool needed = !last.isValid() || last.secsTo(platform::currentDateTimeUtc()) > kAnalyzeInterval;
    if (debugLoggingEnabled())
        KR_LOG_VERBOSE(needed ? QStringLiteral("Database was last anaylzed: %1.  Database needs to be analyzed again.").arg(last.toString(Qt::ISODate))
                              : QStringLiteral("Database was last anaylzed: %1.").arg(last.toString(Qt::ISODate)));
    return needed;
}

void KRCalCalendarStore::_markDatabaseAsAnalyzed()
{
    KRDefaultKeys::sharedGroupDefaults().setObject(platform::currentDateTimeUtc(), KRDefaultKeys::KRDateDatabaseWasLastAnalyzed);
}

void KRCalCalendarStore::MarkDatabaseAsNeedingAnalyze()
{
    KRDefaultKeys::sharedGroupDefaults().setObject(KRDefaultKeys::distantPast(), KRDefaultKeys::KRDateDatabaseWasLastAnalyzed);
}
