#include "store/StoreOpener.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <mutex>

using namespace objectstore;

namespace {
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

StoreOpener::BusyPolicy StoreOpener::busyPolicy()
{
    OrderedLock lock(m_mutex);
    return m_busy;
}

void StoreOpener::setBusyPolicy(const BusyPolicy& policy)
{
    OrderedLock lock(m_mutex);
    m_busy.attempts = std::max(1, policy.attempts);
    m_busy.pauseMs = std::max(0, policy.pauseMs);
    m_busy.timeoutMs = std::max(0, policy.timeoutMs);
}

void StoreOpener::setFatalHandler(FatalHandler handler)
{
    OrderedLock lock(m_mutex);
    m_fatal = std::move(handler);
}

void StoreOpener::setSetAsideHandler(SetAsideHandler handler)
{
    OrderedLock lock(m_mutex);
    m_setAside = std::move(handler);
}

StoreOpener::FatalHandler StoreOpener::fatalHandler()
{
    OrderedLock lock(m_mutex);
    return m_fatal;
}

StoreOpener::SetAsideHandler StoreOpener::setAsideHandler()
{
    OrderedLock lock(m_mutex);
    return m_setAside;
}

int StoreOpener::countFailedOpen()
{
    OrderedLock lock(m_mutex);
    return ++m_failedOpens;
}

bool StoreOpener::moveLegacyContainer(const QString& legacyFolder, const QString& storeFolder)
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

StoreOpenOutcome StoreOpener::attach(const Coordinator& psc, const QString& path, const QString& legacyFolder)
{
    const BusyPolicy busy = busyPolicy();
    StoreOpenOutcome out;
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    out.existedBefore = calstore::moveLegacyContainer(legacyFolder, folder) || QFileInfo::exists(path);

    StoreOptions options;
    options.analyze = calstore::_databaseNeedsToBeAnalyzed();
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
        if (!setAsideAfterFailure(err, path, out))
            break;
    }
    if (options.analyze) {
        if (calstore::debugLoggingEnabled())
            KR_LOG_VERBOSE(QStringLiteral("Persistent store was opened with NSSQLiteAnalyzeOption"));
        calstore::_markDatabaseAsAnalyzed();
    }
    return out;
}

bool StoreOpener::setAsideAfterFailure(const Error& err, const QString& path, StoreOpenOutcome& out)
{
    if (err.code == MigrationError)
        KR_LOG_ERROR(QStringLiteral("openPersistentStore: Unresolved error %1").arg(err.description()));
    else
        KR_LOG_ERROR(QStringLiteral("Error attempting to add persistent store: %1").arg(err.description()));
    if (!mustSetAside(err, path))
        return false;
    if (countFailedOpen() > 3) {
        KR_LOG_ERROR(QStringLiteral("openPersistentStore failed multiple times to create a new database.  Giving up now."));
        return false;
    }
    KR_LOG_ERROR(QStringLiteral("No Persistent Stores are found - archiving and going to a fresh database"));
    // The damaged file keeps its journal companions beside it, under the same new name.
    const QString aside = setAsideName(path, platform::currentDateTimeLocal());
    if (!QFile::rename(path, aside)) {
        KR_LOG_ERROR(QStringLiteral("Could not set the damaged store aside: %1").arg(path));
        return false;
    }
    out.setAsidePaths << aside;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString companion = path + QLatin1String(suffix);
        if (QFileInfo::exists(companion) && QFile::rename(companion, aside + QLatin1String(suffix)))
            out.setAsidePaths << aside + QLatin1String(suffix);
    }
    return true;
}

void StoreOpener::openShared(const Coordinator& psc, const QString& path)
{
    const StoreOpenOutcome outcome = attach(psc, path, legacyContainerFolder());
    if (!outcome.opened) {
        const QString message = QStringLiteral("The calendar store could not be opened (%1): %2").arg(path, outcome.lastError.description());
        const FatalHandler fatal = fatalHandler();
        (fatal ? fatal : FatalHandler(KRCalCalendarStore::stopAfterFatalOpen))(message);
        return;
    }
    if (!outcome.setAsidePaths.isEmpty()) {
        const SetAsideHandler told = setAsideHandler();
        (told ? told : SetAsideHandler(defaultSetAsideNotice))(path, outcome.setAsidePaths.front());
    }
    // An older file is brought up to date before anyone else uses it; the version is recorded
    // only when no check is pending.
    if (outcome.existedBefore)
        calstore::_createStoreAndPerformDataFixesWithPersistentStoreCoordinator(psc);
    if (KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRFSCKCalendarOnLaunch) == 0
        && calstore::UpdateLastVersionOpenedMetadata()) {
        Error err;
        psc->writeMetadata(&err);
    }
    platform::dispatch::mainQueue().async([] {
        if (KRCalCalendarStore::hasDefaultCalendarStore())
            KRCalCalendarStore::defaultCalendarStore()->initializeData();
    });
}
