#pragma once
// A support request: the chosen files (settings, the log files of both programs, the database)
// packed into one ZIP archive in the temporary folder, uploaded to the support bucket of an
// object-storage service, and a mail to support that names the archive's address.
//
// Thread rules: every operation starts on the main thread and calls its completion there. The
// entries are read and written on a worker queue; the upload goes through the one HTTP client on
// the main thread (its progress shows only its end). While the database is packed from its
// folder the store file is closed; it is opened again before anything else happens, whatever
// the outcome.
//
// The upload's address, bucket, region, keys and the support mail address are settings (below).
// Without an address or bucket nothing is uploaded (logged). Uploads go over TLS only; a
// loopback address (local test servers) is the one exception. The secret key is never logged,
// and it and the per-installation identifier never leave in the settings entry.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace support {

// Bits of the attachment mask.
enum AttachmentBit : unsigned {
    kAttachLogFiles = 1,
    kAttachDatabase = 2,
    kAttachSettings = 4,
};

// ---- settings ----
extern const QString kUploadEndpointKey; // "https://host[:port]"
extern const QString kUploadBucketKey;
extern const QString kUploadRegionKey;
extern const QString kUploadAccessKeyIDKey;
extern const QString kUploadSecretKeyKey;
extern const QString kSupportMailAddressKey;
extern const QString kCrashReportSearchURLKey;
// The keys the program always shipped with, as the settings' defaults.
extern const QString kDefaultAccessKeyID;
extern const QString kDefaultSecretKey;
extern const QString kDefaultRegion;

// ---- archive and mail ----
extern const QString kSettingsEntryName;
extern const QString kDatabaseEntryName;
extern const QString kMailSubject;
extern const QString kNoDownload;

// The progress overlay the packing and the upload report to (main thread).
class Progress {
public:
    virtual ~Progress() = default;
    // Determinate, empty label, progress 0.
    virtual void reset() = 0;
    virtual void setProgress(double fraction) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
};

// What the configuration facts need of subsystems built elsewhere; each starts with the answer
// of a program that has none of them. Tests and the subsystems install their own.
struct SupportNeighbours {
    std::function<bool()> enabledEvents;                      // default: the store's neighbours
    std::function<QStringList()> eventCalendarSourceKinds = [] { return QStringList(); }; // start-up: the bridge's
    std::function<bool()> enabledReminders;                   // default: the reminder bridge
    std::function<QStringList()> reminderListSourceKinds = [] { return QStringList(); };  // start-up: the bridge's
    std::function<QStringList()> syncAccountClassNames;       // default: the store's accounts
    std::function<QStringList()> versionHistory;              // default: the builds of the version trail
    static SupportNeighbours& get();
};

class SupportHelper {
public:
    using ArchiveCompletion = std::function<void(const QUrl& address)>;
    using UploadCompletion = std::function<void(const QUrl& address, const QString& error)>;

    // Packs what the mask asks for, uploads it and calls the completion once with the archive's
    // address, or an empty address when nothing was packed, the archive couldn't be written or
    // the upload failed. Mask 0 completes at once.
    static void generateSupportAttachmentsWithMask(unsigned mask, Progress* progress, ArchiveCompletion completion);
    // Puts the file into the support bucket under its own name.
    static void uploadFilePath(const QString& path, Progress* progress, UploadCompletion completion);

    // The configuration facts of the mail.
    static QVariantMap dictionaryForSupport();
    // The mail to support as a "mailto:" address: subject with the build, body with the
    // description, the download address (or "<None>"), the facts and the store statistics.
    static QUrl supportMailURL(const QString& description, const QUrl& download);

    // ---- pieces, public for tests ----
    // The archive entry of a file at `position` in the whole list of files.
    static QString entryNameForFile(const QString& filePath, int position, const QString& hostName);
    // The computer's name for entry names: unsafe characters removed, spaces as "_".
    static QString archiveHostName();
    // The settings entry: an XML property list of the settings fit for export, upload secret left out.
    static QByteArray settingsEntryData(QString* error);
    // The text of a value the way the mail shows dictionaries and lists.
    static QString describe(const QVariant& value, int indent = 0);
};

} // namespace support
