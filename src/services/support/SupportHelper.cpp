/*
 * Packs the chosen files into a ZIP archive, uploads it with a signed PUT and builds the mail that
 * names its address. generateSupportAttachmentsWithMask gathers a PackJob on the main thread,
 * writeArchive fills the archive on a serial queue, and control returns to the main thread for
 * uploadFilePath and the clean-up. A failed archive or upload reaches the completion as an empty
 * address, which supportMailURL shows as a placeholder. A store closed for packing has to be
 * reopened before the upload or the completion runs. dictionaryForSupport and describe supply the
 * mail's facts as text.
 */
#include "services/support/SupportHelper.h"
#include "platform/StaticInit.h"

#include "common/host/HostServices.h"
#include "services/support/UploadSigning.h"

#include "platform/http/HttpClient.h"

#include "common/files/FileLocations.h"
#include "common/logging/HalvardLogFileManagerDefault.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/strings/StringHelpers.h"
#include "model/KRReminderBridge.h"
#include "model/KRSyncAccount.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/plist/PropertyList.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "store/StoreNeighbours.h"
#include "store/ZipArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QSysInfo>
#include <QUrlQuery>

#include <memory>

namespace support {

namespace {

// In milliseconds; uploadFilePath divides by 1000.0, which gives the request 120 seconds.
constexpr int kUploadStallTimeoutMs = 120000;

// A value of nothing but white space counts as unset and gives the fallback; other values come
// back trimmed.
QString settingOr(const QString& key, const QString& fallback = QString())
{
    const QString value = KRDefaultKeys::sharedGroupDefaults().stringForKey(key).trimmed();
    return value.isEmpty() ? fallback : value;
}

// Made on first use and shared by every send. The queue is serial, so two archives are never
// written at the same time.
platform::dispatch::SerialQueue& packingQueue()
{
    static const auto queue = platform::dispatch::SerialQueue::create(QStringLiteral("support.archive"));
    return *queue;
}

// The builds this installation has run, oldest first, from the version trail ("1.2 (345)" gives
// "345"); this build alone when the trail is empty or unreadable.
QStringList installedBuilds()
{
    QStringList builds;
    for (const QString& entry : KRDefaultKeys::versionTrail()) {
        const qsizetype open = entry.lastIndexOf(QLatin1Char('('));
        // For "1.2 (345)" the bracket is at 4 and the size is 9, so mid(5, 3) gives "345". An
        // entry that doesn't end in a bracketed part is taken whole.
        const QString build = open >= 0 && entry.endsWith(QLatin1Char(')')) ? entry.mid(open + 1, entry.size() - open - 2) : entry;
        // Only neighbouring repeats are dropped: 345, 345, 346, 345 becomes 345, 346, 345, so a
        // return to an earlier build stays visible.
        if (!build.isEmpty() && (builds.isEmpty() || builds.last() != build))
            builds << build;
    }
    if (builds.isEmpty())
        builds << platform::bundle::infoValue(QStringLiteral("CFBundleVersion")).toString();
    return builds;
}

// Keeps the first of each value in the order given and drops empty ones; a set would lose that
// order.
QStringList distinct(const QStringList& values)
{
    QStringList out;
    for (const QString& v : values)
        if (!v.isEmpty() && !out.contains(v))
            out << v;
    return out;
}

// The store file and its journal files: every file of the database folder whose name begins
// with the store file's name.
QStringList databaseFiles()
{
    const QString storeName = QFileInfo(KRCalCalendarStore::coreDataStoreURL()).fileName();
    QStringList out;
    const QDir dir(KRCalCalendarStore::databaseDirectory());
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files, QDir::Name))
        if (info.fileName().startsWith(storeName))
            out << info.absoluteFilePath();
    return out;
}

// One file's bytes as they are at the moment it is packed (log files keep growing while we log):
// mapped, with the length of that moment, and kept mapped until the archive is written.
bool mapSnapshot(const QString& path, std::vector<std::unique_ptr<QFile>>& keep, QByteArray* data, QString* error)
{
    auto f = std::make_unique<QFile>(path);
    if (!f->open(QIODevice::ReadOnly)) {
        *error = f->errorString();
        return false;
    }
    // Read once and used for the mapping, so bytes appended to a log after this point are not part
    // of the entry.
    const qint64 size = f->size();
    // An empty file can't be mapped, so it gets an empty array here and still becomes an entry.
    if (size == 0) {
        *data = QByteArray("");
        return true;
    }
    uchar* bytes = f->map(0, size);
    if (!bytes) {
        // Not mappable (a special file system): read instead.
        *data = f->readAll();
        // readAll reports no failure itself and may return a part of the file, so the error state
        // decides. The bytes are the array's own here, and the file needn't be kept.
        if (f->error() != QFileDevice::NoError) {
            *error = f->errorString();
            return false;
        }
        return true;
    }
    *data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), size);
    // The array made by fromRawData copies nothing and points into the mapping, which ends when
    // the QFile is destroyed. Handing the file to the caller's list keeps those bytes readable
    // after this function returns.
    keep.push_back(std::move(f));
    return true;
}

// What the worker needs, gathered on the main thread and captured by value, so that both threads
// work on their own copy.
struct PackJob {
    QString zipPath;
    QStringList files;
    QByteArray settings; // empty: no settings entry
    QString hostName;
    // Empty when no temporary copy could be made; otherwise the file is packed and then deleted
    // after the send.
    QString temporaryDatabase;
    // Set when the store's own files are packed instead of a copy; the store must then be opened
    // again.
    bool storeClosed = false;
};

// Phase 3 of the packing, on the worker: every entry, then the archive in one write. A file that
// vanished is left out (logged); the archive still holds the others.
bool writeArchive(const PackJob& job, Progress* progress)
{
    std::vector<std::unique_ptr<QFile>> mapped; // outlives the writer's use of the bytes
    // Declared after the mapped files and so destroyed before them, which keeps their bytes valid
    // for the writer's whole life.
    storezip::Writer writer;
    QString error;
    // From here on ok carries the first failure: it stops the loop and skips the commit, and error
    // keeps the reason for the log line at the end.
    bool ok = writer.open(job.zipPath, &error);
    if (ok && !job.settings.isEmpty())
        ok = writer.addData(kSettingsEntryName, job.settings, &error);
    const int count = int(job.files.size());
    for (int i = 0; ok && i < count; ++i) {
        const QString& path = job.files[i];
        const QString entry = SupportHelper::entryNameForFile(path, i, job.hostName);
        if (job.storeClosed && path != job.temporaryDatabase && QFileInfo(path).fileName().endsWith(QLatin1String("corvanedata"))) {
            ok = writer.addFile(entry, path, &error); // the closed store doesn't change
        } else {
            QByteArray data;
            QString readError;
            // An unreadable file leaves ok as it is and the loop goes on, while a failing addData
            // ends the archive.
            if (mapSnapshot(path, mapped, &data, &readError))
                ok = writer.addData(entry, data, &error);
            else
                KR_LOG_WARN(QStringLiteral("Support archive: %1 left out: %2").arg(QFileInfo(path).fileName(), readError));
        }
        // Progress belongs to the main thread, so the worker only posts to it. With four files the
        // reports are 0, 0.25, 0.5 and 0.75.
        if (progress)
            platform::dispatch::mainQueue().async([progress, i, count] { progress->setProgress(double(i) / double(count)); });
    }
    if (ok)
        ok = writer.commit(&error);
    if (!ok)
        KR_LOG_ERROR(QStringLiteral("Failed to add entries to zip file: %1").arg(error));
    return ok;
}

} // namespace

// Every caller gets the same object, so a function installed here changes the facts of all later
// mails.
SupportNeighbours& SupportNeighbours::get()
{
    static SupportNeighbours neighbours;
    return neighbours;
}

QString SupportHelper::archiveHostName()
{
    return FilenameExtensionsHalvard::sanitizeFileNameString(host::deviceName()).replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString SupportHelper::entryNameForFile(const QString& filePath, int position, const QString& hostName)
{
    const QFileInfo info(filePath);
    const QString name = info.fileName();
    // The position keeps logs of the same name apart: "log1.txt" at position 2 with host "My_Desk"
    // becomes "log1_My_Desk_2.txt". The test is for a lower-case "log" at the start of the name.
    if (name.startsWith(QLatin1String("log")))
        return QStringLiteral("%1_%2_%3.%4").arg(info.completeBaseName(), hostName).arg(position).arg(info.suffix());
    // A temporary copy has a name of its own, so the database gets one fixed entry name whether
    // the copy or the store file is packed.
    if (name.endsWith(QLatin1String("corvanedata")))
        return kDatabaseEntryName;
    return name;
}

// The caller takes an empty result as a failure and packs the archive without this entry.
QByteArray SupportHelper::settingsEntryData(QString* error)
{
    QVariantMap settings = KRDefaultKeys::settingsForExport();
    // Both upload keys are removed, the key ID as well as the secret, before the map is turned
    // into text.
    settings.remove(kUploadSecretKeyKey);
    settings.remove(kUploadAccessKeyIDKey);
    // Values no property list holds (none are expected) are left out rather than failing the entry.
    for (auto it = settings.begin(); it != settings.end();)
        it = platform::plist::isPropertyListValue(it.value()) ? std::next(it) : settings.erase(it);
    return platform::plist::writeXml(settings, error);
}

// The progress object is held as a raw pointer, also by blocks still queued, so the caller must
// keep it alive until the completion has run; null is allowed. The completion runs before this
// call returns when there is nothing to pack or no temporary file, so callers must be ready for it
// at once.
void SupportHelper::generateSupportAttachmentsWithMask(unsigned mask, Progress* progress, ArchiveCompletion completion)
{
    const auto complete = [completion](const QUrl& address) {
        if (completion)
            completion(address);
    };
    // Phase 1: nothing asked for.
    if (mask == 0)
        return complete({});

    // Phase 2: the files, in archive order: logs of both programs, then the database.
    PackJob job;
    if (mask & kAttachLogFiles) {
        job.files += host::logFilePaths();
    }
    if (mask & kAttachDatabase) {
        // A temporary copy lets the store stay open during packing. An empty path means there is
        // none, and the store's own files are used instead.
        job.temporaryDatabase = KRCalCalendarStore::archiveDatabaseToTemporaryStore();
        if (!job.temporaryDatabase.isEmpty()) {
            job.files << job.temporaryDatabase;
        } else {
            // Closing comes before the listing, since an open store could still write to its files
            // while the worker reads them.
            KRCalCalendarStore::closePersistentStore();
            job.storeClosed = true;
            job.files += databaseFiles();
        }
    }
    // Does nothing unless the store was closed above. Each way out from here on calls it before
    // completing, and a new early return must do so too, or the program goes on without its store.
    const auto reopen = [storeClosed = job.storeClosed] {
        if (storeClosed)
            KRCalCalendarStore::reopenPersistentStore();
    };
    // Settings alone are reason enough to go on: mask 4 has no files but continues, while mask 1
    // without log files ends here.
    if (job.files.isEmpty() && !(mask & kAttachSettings)) {
        KR_LOG_INFO(QStringLiteral("Support archive: none of the asked-for files exist; nothing is sent"));
        reopen();
        return complete({});
    }

    // Phase 3: the archive's place and the settings entry.
    job.zipPath = temporaryFilePathWithExtension(QStringLiteral("zip"));
    if (job.zipPath.isEmpty()) {
        KR_LOG_ERROR(QStringLiteral("Support archive: no temporary file could be made"));
        reopen();
        return complete({});
    }
    if (mask & kAttachSettings) {
        QString error;
        // A failure is logged and not fatal: writeArchive skips empty settings and packs the rest.
        job.settings = settingsEntryData(&error);
        if (job.settings.isEmpty())
            KR_LOG_ERROR(QStringLiteral("Support archive: the settings could not be written: %1").arg(error));
    }
    job.hostName = archiveHostName();
    if (progress) {
        progress->reset();
        progress->show();
    }

    // Phase 4: entries on the worker, then back on the main thread: store open again, upload.
    packingQueue().async([job, progress, complete, reopen] {
        const bool written = writeArchive(job, progress);
        platform::dispatch::mainQueue().async([job, progress, complete, reopen, written] {
            if (progress)
                progress->hide();
            // The store comes back before the upload, so the user doesn't wait on the network for
            // the calendar, and a failed archive gets it back as well.
            reopen();
            // Holds its own copies of the two paths, because it runs from the upload's completion,
            // after this block has returned.
            const auto cleanUp = [zipPath = job.zipPath, temporaryDatabase = job.temporaryDatabase] {
                QFile::remove(zipPath);
                if (!temporaryDatabase.isEmpty())
                    QFile::remove(temporaryDatabase);
            };
            if (!written) {
                cleanUp();
                return complete({});
            }
            // The error text is dropped because uploadFilePath has logged it. The files go first,
            // then the completion runs.
            uploadFilePath(job.zipPath, progress, [cleanUp, complete](const QUrl& address, const QString&) {
                cleanUp();
                complete(address);
            });
        });
    });
}

// Every outcome goes through finish, which hides the progress and then calls the completion.
// Missing settings or an unreadable file complete before this call returns; a sent request
// completes from the client's callback.
void SupportHelper::uploadFilePath(const QString& path, Progress* progress, UploadCompletion completion)
{
    // alreadyLogged: the reason was logged where it was found.
    const auto finish = [completion, progress](const QUrl& address, const QString& error, bool alreadyLogged = false) {
        if (!error.isEmpty() && !alreadyLogged)
            KR_LOG_ERROR(QStringLiteral("Error: %1").arg(error));
        if (progress)
            progress->hide();
        if (completion)
            completion(address, error);
    };
    if (progress) {
        progress->reset();
        progress->setProgress(0);
    }

    // Phase 1: where to, with what keys.
    UploadTarget target;
    target.endpoint = QUrl(settingOr(kUploadEndpointKey));
    target.bucket = settingOr(kUploadBucketKey);
    // Region and keys fall back to defaults. The address and the bucket have none, which is why
    // those two are tested below.
    target.region = settingOr(kUploadRegionKey, kDefaultRegion);
    target.accessKeyID = settingOr(kUploadAccessKeyIDKey, kDefaultAccessKeyID);
    target.secretKey = settingOr(kUploadSecretKeyKey, kDefaultSecretKey);
    // A host name written without a scheme parses as a path and leaves the host empty, so it ends
    // here too.
    if (!target.endpoint.isValid() || target.endpoint.host().isEmpty() || target.bucket.isEmpty()) {
        KR_LOG_INFO(QStringLiteral("Support upload: no upload address or bucket is set; nothing is uploaded"));
        return finish({}, QStringLiteral("No upload address is set"), true);
    }
    // Tested before the file is read and the request is signed, so a refused address receives
    // nothing.
    if (!isSecureOrLoopback(target.endpoint)) {
        KR_LOG_ERROR(QStringLiteral("Support upload: the upload address must use https"));
        return finish({}, QStringLiteral("The upload address must use https"), true);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return finish({}, QStringLiteral("Can't read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    const QByteArray body = file.readAll();
    const QString fileName = QFileInfo(path).fileName();

    // Phase 2: the signed request, sent.
    const SignedRequest signedRequest = signPut(target, fileName, body, platform::Clock::now());
    platform::http::Request request;
    request.method = "PUT";
    request.url = signedRequest.url;
    request.body = body;
    // A stalled upload ends as a failure instead of leaving the window waiting for ever.
    request.timeoutSeconds = kUploadStallTimeoutMs / 1000.0;
    request.headers = signedRequest.headers;
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/zip")});
    // One client per upload, on this thread; it goes once its answer is in.
    auto* client = new platform::http::HttpClient;
    // The client has no parent, so this callback is what releases it. The address is captured now
    // because the response isn't used for it.
    client->send(request, [client, finish, progress, fileName, url = signedRequest.url](const platform::http::Response& response) {
        // Deferred, since the client is still running this callback and deleting it directly would
        // pull it away from under its own code.
        client->deleteLater();
        if (response.error)
            return finish({}, QStringLiteral("upload failed: %1 (%2)").arg(response.error.message).arg(response.error.code));
        // A request that got an answer can still have been refused: 200 and 204 pass, 301 and 403
        // end as failures.
        if (response.status < 200 || response.status >= 300)
            return finish({}, QStringLiteral("upload failed (%1)").arg(response.status));
        if (progress)
            progress->setProgress(1.0);
        KR_LOG_VERBOSE(QStringLiteral("Upload Complete: %1").arg(fileName));
        finish(url, QString());
    });
}

QVariantMap SupportHelper::dictionaryForSupport()
{
    SupportNeighbours& n = SupportNeighbours::get();
    // An installed function wins over the built-in source; the same pattern gives the reminders,
    // accounts and versions below.
    const bool events = n.enabledEvents ? n.enabledEvents() : StoreNeighbours::get().enabledEvents();
    const bool reminders = n.enabledReminders ? n.enabledReminders() : EventKitController::enabledReminders();
    QStringList accounts;
    // Without an installed function and without a store the list stays empty, and so does the
    // mail's entry.
    if (n.syncAccountClassNames) {
        accounts = n.syncAccountClassNames();
    } else if (auto* store = KRCalCalendarStore::defaultCalendarStore()) {
        for (const auto& a : store->fetchObjects<KRSyncAccount>({}, {}, true))
            accounts << a->className();
    }
    const qint64 logging = KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRLogging);
    // Tests one bit of the logging setting: 34 is 32 + 2, so "EventKit" and "Sync" are named and
    // the other three places stay empty.
    const auto area = [logging](qint64 bit, const char* name) { return (logging & bit) ? QString::fromLatin1(name) : QString(); };
    const QStringList versions = n.versionHistory ? n.versionHistory() : installedBuilds();

    // The identifier keys the credentials' encryption and the archive may hold them: only its digest leaves.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(KRDefaultKeys::appSpecificIdentifier().toUtf8(), QCryptographicHash::Sha256).toHex());
    QString appID = digest;
    // With a search address set, the digest replaces its "query" item and the mail shows a ready
    // link: "?query=x&sort=y" becomes "?sort=y&query=" and the digest. Otherwise the bare digest
    // is shown.
    if (QUrl search(settingOr(kCrashReportSearchURLKey)); search.isValid() && !search.host().isEmpty()) {
        QUrlQuery query(search);
        query.removeAllQueryItems(QStringLiteral("query"));
        query.addQueryItem(QStringLiteral("query"), digest);
        search.setQuery(query);
        appID = search.toString();
    }

    // The map sorts by key, so the mail doesn't follow the order written here. The two source-kind
    // functions are called without a test, so whoever replaces them must install a callable one.
    return {
        {QStringLiteral("Using Apple Events"), events ? QStringLiteral("YES") : QStringLiteral("NO")},
        {QStringLiteral("Apple Calendar Types"), events ? distinct(n.eventCalendarSourceKinds()).join(QLatin1Char(',')) : QString()},
        {QStringLiteral("Using Apple Reminders"), reminders ? QStringLiteral("YES") : QStringLiteral("NO")},
        {QStringLiteral("Apple Reminder Types"), reminders ? distinct(n.reminderListSourceKinds()).join(QLatin1Char(',')) : QString()},
        {QStringLiteral("Sync Accounts"), distinct(accounts).join(QLatin1Char(','))},
        {QStringLiteral("Logging Level"), QStringLiteral("%1 %2 %3 %4 %5")
                                              .arg(area(32, "EventKit"), area(2, "Sync"), area(4, "Alarms"), area(8, "Debug"), area(16, "Recurrence"))},
        {QStringLiteral("VersionHistory"), versions.join(QLatin1Char('/'))},
        {QStringLiteral("AppSpecificID"), appID},
        {QStringLiteral("OS X Version"), QSysInfo::prettyProductName()},
        {QStringLiteral("Tags"), QVariantList()},
    };
}

// Calls itself for nested maps and lists, one level deeper each time. A map with "a" set to 1
// gives "{", then four spaces and "a" = 1; on a line of its own, then "}".
QString SupportHelper::describe(const QVariant& value, int indent)
{
    // The opening bracket follows text already on the line and gets no indent; pad is for the
    // closing one, inner for the lines between.
    const QString pad(indent * 4, QLatin1Char(' '));
    const QString inner((indent + 1) * 4, QLatin1Char(' '));
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QStringList lines;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            lines << inner + QStringLiteral("\"%1\" = %2;").arg(it.key(), describe(it.value(), indent + 1));
        return lines.isEmpty() ? QStringLiteral("{\n%1}").arg(pad) : QStringLiteral("{\n%1\n%2}").arg(lines.join(QLatin1Char('\n')), pad);
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList lines;
        for (const QVariant& v : value.toList())
            lines << inner + describe(v, indent + 1);
        return lines.isEmpty() ? QStringLiteral("(\n%1)").arg(pad) : QStringLiteral("(\n%1\n%2)").arg(lines.join(QStringLiteral(",\n")), pad);
    }
    // Strings, numbers and booleans end the recursion here and appear without quotes.
    return value.toString();
}

QUrl SupportHelper::supportMailURL(const QString& description, const QUrl& download)
{
    // Stays empty without a store; describe then prints a pair of round brackets with nothing
    // between them.
    QVariantList statistics;
    if (auto* store = KRCalCalendarStore::defaultCalendarStore())
        for (const QVariantMap& section : store->calendarStoreStatistics())
            statistics << section;
    // All four texts go into one arg call, which replaces the markers in a single pass, so a "%2"
    // typed by the user stays as typed.
    const QString body = QStringLiteral("%1\n\nDownload: %2\n\n%3\n\n%4")
                             .arg(description, download.isEmpty() ? kNoDownload : download.toString(),
                                  describe(dictionaryForSupport()), describe(statistics));
    const QString subject =
        QStringLiteral("%1 %2").arg(kMailSubject, platform::bundle::infoValue(QStringLiteral("CFBundleVersion")).toString());
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // Without the setting the path is empty, and the mail opens with no recipient filled in.
    url.setPath(settingOr(kSupportMailAddressKey));
    QUrlQuery query;
    // Encoded by hand first, because a "&" in the text would otherwise start a new item: "a & b"
    // becomes "a%20%26%20b".
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(subject)));
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
    // The query is already fully encoded; strict mode takes it as it stands instead of trying to
    // correct it.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

} // namespace support

namespace support {
// These strings are the names the settings are looked up by, so changing one leaves a value saved
// under the old name unread.
const QString kUploadEndpointKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSupportUploadEndpoint");
const QString kUploadBucketKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSupportUploadBucket");
const QString kUploadRegionKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSupportUploadRegion");
const QString kUploadAccessKeyIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSupportUploadAccessKeyID");
const QString kUploadSecretKeyKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSupportUploadSecretKey");
const QString kSupportMailAddressKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSupportMailAddress");
const QString kCrashReportSearchURLKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCrashReportSearchURL");
const QString kDefaultAccessKeyID KR_CONSTANT_LEVEL(0) = QStringLiteral("QZ2XZP7YVV6SFF9IRI1X");
const QString kDefaultSecretKey KR_CONSTANT_LEVEL(0) = QStringLiteral("pT9pH0lR/fD3cP8xM+lQ4xR1aY9iN8oL2xA5qH9o");
// Used when the region setting is empty or blank.
const QString kDefaultRegion KR_CONSTANT_LEVEL(0) = QStringLiteral("us-east-1");
const QString kSettingsEntryName KR_CONSTANT_LEVEL(0) = QStringLiteral("CorvaneSettings.corvanesettings");
const QString kDatabaseEntryName KR_CONSTANT_LEVEL(0) = QStringLiteral("pim.corvanedata");
const QString kMailSubject KR_CONSTANT_LEVEL(0) = QStringLiteral("Desktop Corvane Logs/Database");
// Takes the place of the address in the mail when nothing was packed or the upload failed.
const QString kNoDownload KR_CONSTANT_LEVEL(0) = QStringLiteral("<None>");
} // namespace support
