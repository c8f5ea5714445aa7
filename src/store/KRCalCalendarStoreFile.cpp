// The store file: where it lives, its coordinator, version metadata and the ANALYZE bookkeeping;
// opening it is StoreOpener's.

#include "common/files/FileLocations.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRModel.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/bundle/Bundle.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/StoreFile.h"
#include "store/StoreOpener.h"
#include "store/StoreRuntime.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

using namespace objectstore;

namespace {
constexpr double kAnalyzeInterval = 432000.0; // 5 days
} // namespace

// Sets the handler on the shared runtime's opener, so it applies to the whole process and not to a
// single store object.
void KRCalCalendarStore::setFatalOpenHandler(std::function<void(const QString&)> handler)
{
    StoreRuntime::shared()->opener().setFatalHandler(std::move(handler));
}

// The log is flushed before the exit, so the message that explains the stop is written out first.
// std::exit does not unwind the stack: destructors of local objects in the callers do not run.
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
    StoreRuntime::shared()->opener().setSetAsideHandler(std::move(handler));
}

void calstore::TEST_setStorePathOverride(const QString& path)
{
    StoreRuntime::shared()->file().setPath(path);
}

void calstore::TEST_setBusyRetryPolicy(int attempts, int pauseMs, int busyTimeoutMs)
{
    StoreRuntime::shared()->opener().setBusyPolicy({attempts, pauseMs, busyTimeoutMs});
}

QString calstore::applicationSupportDirectory() { return expanded::corvaneDocumentsDirectory(); }

QString calstore::documentsBasedCoreDataStorePath()
{
    return QDir(calstore::applicationSupportDirectory()).filePath(kStoreFileName);
}

// The function passed in works out the default location: the app container if there is one,
// otherwise the documents directory. The file name is the same in both cases.
QString KRCalCalendarStore::coreDataStoreURL()
{
    return StoreRuntime::shared()->file().path([] {
        const QString container = KRDefaultKeys::appContainerPath();
        if (!container.isEmpty())
            return QDir(container).filePath(kStoreFileName);
        KR_LOG_INFO(QStringLiteral("containerURLForSecurityApplicationGroupIdentifier was nil for group.halvard.corvane"));
        return calstore::documentsBasedCoreDataStorePath();
    });
}

QString KRCalCalendarStore::databaseDirectory() { return QFileInfo(coreDataStoreURL()).absolutePath(); }

// Unlike persistentStoreCoordinator, this does not start an opening of the store, so callers have
// to allow for a null result and for a coordinator without a store.
std::shared_ptr<PersistentStoreCoordinator> KRCalCalendarStore::existingPersistentStoreCoordinator()
{
    return StoreRuntime::shared()->file().coordinator();
}

// Makes the coordinator on first use and opens the store for it. Only the call that made it goes
// on to the opening; other calls return what is already there, which may still be without a store.
std::shared_ptr<PersistentStoreCoordinator> KRCalCalendarStore::persistentStoreCoordinator()
{
    const auto [psc, made] = StoreRuntime::shared()->file().coordinatorOrMake([]() -> std::shared_ptr<PersistentStoreCoordinator> {
        auto model = KRModel::model();
        if (!model) {
            KR_LOG_ERROR(QStringLiteral("managedObjectModel is NULL!"));
            return nullptr;
        }
        return PersistentStoreCoordinator::create(model);
    });
    if (!made)
        return psc;
    // Opening looks the coordinator up through existingPersistentStoreCoordinator, so it must
    // already be registered in the shared file object. It is asked for again afterwards, so the
    // caller gets the one held once opening is over.
    calstore::openPersistentStore();
    return existingPersistentStoreCoordinator();
}

bool calstore::moveLegacyContainer(const QString& legacyFolder, const QString& storeFolder)
{
    return StoreOpener::moveLegacyContainer(legacyFolder, storeFolder);
}

StoreOpenOutcome calstore::attachStoreFile(const std::shared_ptr<PersistentStoreCoordinator>& psc,
                                                                    const QString& path, const QString& legacyFolder)
{
    return StoreRuntime::shared()->opener().attach(psc, path, legacyFolder);
}

bool calstore::debugLoggingEnabled() { return KRLogging::isEnabled(KRLoggingDebugOnly); }

// The creation lock is checked before anything else. Without a coordinator nothing is opened and
// nothing is reported.
void calstore::openPersistentStore()
{
    calstore::checkStoreCreationLock();
    if (auto psc = KRCalCalendarStore::existingPersistentStoreCoordinator())
        StoreRuntime::shared()->opener().openShared(psc, KRCalCalendarStore::coreDataStoreURL());
}

// Records the running bundle version in the store metadata and returns true only if it changed. A
// missing or non-numeric version reads as 0 on either side.
bool calstore::UpdateLastVersionOpenedMetadata()
{
    QVariantMap md = KRCalCalendarStore::Metadata();
    const float last = md.value(CorvaneMDLastVersion).toFloat();
    // Both versions are narrowed to float before they are compared. The value is stored as that
    // float widened to double, which is exact, so the next start reads back an equal number and
    // writes nothing.
    const float bundle = platform::bundle::infoValue(QStringLiteral("CFBundleVersion")).toFloat();
    if (last == bundle)
        return false;
    md.insert(CorvaneMDLastVersion, double(bundle));
    KRCalCalendarStore::SetMetadata(md);
    return true;
}

// Compares the metadata in the file with the current model, without opening the store. False also
// covers a missing file and unreadable metadata, so it does not prove that the file matches.
bool calstore::modelRequiresMigration()
{
    const QString path = KRCalCalendarStore::coreDataStoreURL();
    if (!QFileInfo::exists(path))
        return false;
    Error err;
    const QVariantMap md = PersistentStoreCoordinator::metadataForStore(path, &err);
    if (md.isEmpty() || err) {
        KR_LOG_ERROR(QStringLiteral("ERROR while attempting to get sourceMetadata from persistentStoreCoordinator:  %1").arg(err.description()));
        return false;
    }
    // This coordinator serves only the comparison; no store is added to it and the shared one is
    // left alone.
    auto probe = PersistentStoreCoordinator::create(KRModel::model());
    return !probe->isConfigurationCompatibleWithStoreMetadata(md);
}

// Decides from the version last written to the metadata. UpdateLastVersionOpenedMetadata replaces
// that number, so this has to be asked before the new version is recorded.
bool calstore::modelRequiresDataUpdates()
{
    const QString path = KRCalCalendarStore::coreDataStoreURL();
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
    // No recorded version reads as 0 and means no updates, which also covers metadata that came
    // back empty without an error.
    if (last == 0)
        return false;
    // The limit itself is excluded: 49900 asks for updates, 49901 does not.
    if (last < 49901.0) {
        KR_LOG_INFO(QStringLiteral("CalStore: Database requires data fixes/updates.  Last version of KR to open this db: %1").arg(last, 0, 'f'));
        return true;
    }
    return false;
}

bool calstore::_databaseNeedsToBeAnalyzed()
{
    const QDateTime last = KRDefaultKeys::sharedGroupDefaults().dateForKey(KRDefaultKeys::KRDateDatabaseWasLastAnalyzed);
    // A date never set counts as due. Otherwise more than the full interval must have passed: at
    // exactly 432000 seconds the answer is still no, one second later it is yes.
    const bool needed = !last.isValid() || last.secsTo(platform::currentDateTimeUtc()) > kAnalyzeInterval;
    if (calstore::debugLoggingEnabled())
        KR_LOG_VERBOSE(needed ? QStringLiteral("Database was last anaylzed: %1.  Database needs to be analyzed again.").arg(last.toString(Qt::ISODate))
                              : QStringLiteral("Database was last anaylzed: %1.").arg(last.toString(Qt::ISODate)));
    return needed;
}

void calstore::_markDatabaseAsAnalyzed()
{
    KRDefaultKeys::sharedGroupDefaults().setObject(platform::currentDateTimeUtc(), KRDefaultKeys::KRDateDatabaseWasLastAnalyzed);
}

// Writes a date far in the past, so the next _databaseNeedsToBeAnalyzed finds the interval
// exceeded and answers yes until _markDatabaseAsAnalyzed stores the current time.
void calstore::MarkDatabaseAsNeedingAnalyze()
{
    KRDefaultKeys::sharedGroupDefaults().setObject(KRDefaultKeys::distantPast(), KRDefaultKeys::KRDateDatabaseWasLastAnalyzed);
}
