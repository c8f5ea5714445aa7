/*
 * Tests the support request from end to end: packing settings, logs and database into a ZIP file,
 * uploading it with a signed PUT, composing the mail and sending from the window. A local server
 * stands in for the storage service, and signatureHolds() works out the signature again from the
 * request that arrived. archiveEntries() then unpacks the uploaded body. Packing and upload finish
 * through callbacks, so the tests wait with waitFor(). Upload settings, host services, the log
 * folder and the default store belong to the whole process, so a test has to restore what it
 * changes in them.
 */
#include "services/support/KRDSendSupportWindowController.h"
#include "services/support/SupportHelper.h"
#include "services/support/UploadSigning.h"

#include "../LogCapture.h"
#include "common/files/FileLocations.h"
#include "common/logging/HalvardLogFileManagerDefault.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/host/HostServices.h"
#include "helper/CorvaneState.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "platform/bundle/Bundle.h"
#include "platform/plist/PropertyList.h"
#include "store/KRCalCalendarStore.h"
#include "store/ZipArchive.h"
#include "support/HttpServer.h"
#include "support/Wait.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <openssl/hmac.h>

using kr::test::HttpRequest;
using kr::test::HttpRoute;
using kr::test::HttpServer;
using kr::test::waitFor;

namespace {

const QString kBucket = QStringLiteral("support-bucket");
// The slash and the plus sign are there on purpose: a secret that gets escaped or decoded on its
// way through the settings would give a different signature.
const QByteArray kSecret = "test/secret+key";

KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

// HMAC-SHA256 straight from OpenSSL, so the check doesn't lean on the signing code it tests. The
// result is the 32 raw bytes, not hex, because each step of the key derivation uses the previous
// result as its key.
QByteArray opensslHmac(const QByteArray& key, const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), out, &length);
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

// The server's side of the signature: rebuilt from what arrived, keyed with the known secret.
bool signatureHolds(const HttpRequest& r, const QByteArray& secret)
{
    const QByteArray auth = r.header("Authorization");
    // 11 is the length of "Credential=". The value runs to the next comma. Without an
    // Authorization header this yields one empty part, and the size check below returns false.
    const QByteArray credential = auth.mid(auth.indexOf("Credential=") + 11).split(',').first();
    const QList<QByteArray> scope = credential.split('/'); // key id, day, region, service, "aws4_request"
    if (scope.size() != 5 || !auth.startsWith("AWS4-HMAC-SHA256 "))
        return false;
    // The hash is taken from the body received, so a body that differs from the one signed is
    // found here, before the signature is looked at.
    const QByteArray payload = QCryptographicHash::hash(r.body, QCryptographicHash::Sha256).toHex();
    if (r.header("x-amz-content-sha256") != payload)
        return false;
    // The canonical request of AWS Signature Version 4. The empty line after the path is the empty
    // query, and the header names are in lower case and sorted. The path is used as it arrived,
    // still percent-encoded, so the client must sign the encoded form.
    const QByteArray canonical = r.method + "\n" + r.path + "\n\nhost:" + r.header("Host") + "\nx-amz-content-sha256:" + payload +
                                 "\nx-amz-date:" + r.header("x-amz-date") + "\n\nhost;x-amz-content-sha256;x-amz-date\n" + payload;
    const QByteArray scopeText = scope[1] + "/" + scope[2] + "/" + scope[3] + "/" + scope[4];
    const QByteArray toSign = "AWS4-HMAC-SHA256\n" + r.header("x-amz-date") + "\n" + scopeText + "\n" +
                              QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex();
    // The signing key is derived in four rounds: the date here, then region, service and the
    // closing "aws4_request" in the loop. Another order gives another key.
    QByteArray key = opensslHmac("AWS4" + secret, scope[1]);
    for (int i = 2; i <= 4; ++i)
        key = opensslHmac(key, scope[i]);
    return auth.endsWith("Signature=" + opensslHmac(key, toSign).toHex());
}

// Records what the packing and the upload report.
class RecordingProgress final : public support::Progress {
public:
    void reset() override { events << QStringLiteral("reset"); }
    // The two lists grow together, so storeOpen[i] tells whether the store was open at the moment
    // values[i] was reported.
    void setProgress(double f) override
    {
        values << f;
        storeOpen << KRCalCalendarStore::persistentStoreIsOpen();
    }
    void show() override { events << QStringLiteral("show"); }
    void hide() override { events << QStringLiteral("hide"); }
    QStringList events;
    QList<double> values;
    QList<bool> storeOpen; // at each progress report
};

// Entry names and contents of an uploaded archive, read back with the ZIP reader.
QList<QPair<QString, QByteArray>> archiveEntries(const QByteArray& zipBytes)
{
    // The reader opens archives by path, so the bytes go through a file first. An archive that
    // can't be written or opened gives an empty list; callers check the size before they index.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upload.zip"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(zipBytes) != zipBytes.size())
        return {};
    // Closed before the reader opens the path, so that buffered bytes are on disk.
    f.close();
    storezip::Reader reader;
    QString error;
    if (!reader.open(path, &error))
        return {};
    QList<QPair<QString, QByteArray>> out;
    for (const storezip::Entry& e : reader.entries(&error)) {
        const QString to = dir.filePath(QStringLiteral("entry"));
        // Every entry is extracted to the same path. Without the removal, an entry that fails to
        // extract could show the contents of the one before it.
        QFile::remove(to);
        QFile in(to);
        // An entry that can't be extracted keeps its place with empty contents, so the positions
        // of the others still match the archive.
        if (reader.extractTo(e, to, 1 << 30, &error) && in.open(QIODevice::ReadOnly))
            out.append({e.name, in.readAll()});
        else
            out.append({e.name, QByteArray()});
    }
    return out;
}

class Support : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(server.start(), QString());
        settings().setObject(server.url(QStringLiteral("/")).toString(), support::kUploadEndpointKey);
        settings().setObject(kBucket, support::kUploadBucketKey);
        settings().setObject(QString::fromLatin1(kSecret), support::kUploadSecretKeyKey);
        ASSERT_TRUE(KRCalCalendarStore::defaultCalendarStore());
        logsDir = CorvaneState::defaultState().logFileManager()->logsDirectory();
        ASSERT_FALSE(logsDir.isEmpty());
        HostServices host;
        // The list is asked for anew at every call, so logs that a test makes later are included.
        host.logFilePaths = [] { return CorvaneState::defaultState().allLogFilePaths(); };
        HostServices::install(std::move(host));
    }
    // Undoes what outlives the fixture: the host services, the log files made and the upload
    // settings. A log left behind would turn up in the next test's archive.
    void TearDown() override
    {
        HostServices::reset();
        for (const QString& f : made)
            QFile::remove(f);
        for (const QString& key : {support::kUploadEndpointKey, support::kUploadBucketKey, support::kUploadSecretKeyKey,
                                   support::kCrashReportSearchURLKey})
            settings().removeObjectForKey(key);
    }
    void serve(int status = 200)
    {
        HttpRoute route;
        route.method = "PUT";
        // The wildcard takes any object name in the bucket, as the name of a packed archive isn't
        // known beforehand.
        route.path = "/" + kBucket.toLatin1() + "/*";
        route.reply.status = status;
        server.addRoute(route);
    }
    QString makeLog(const QString& name, const QByteArray& text)
    {
        const QString path = QDir(logsDir).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // Noted for TearDown, which removes the file.
        made << path;
        return path;
    }
    // Runs the packing to its completion; the address given to it.
    QUrl pack(unsigned mask)
    {
        bool called = false;
        QUrl address;
        // The completion can come during this call or later from the event loop, so the flag is
        // waited for in either case. A second completion that arrives while waiting is reported as
        // a failure.
        support::SupportHelper::generateSupportAttachmentsWithMask(mask, &progress, [&](const QUrl& a) {
            EXPECT_FALSE(called) << "completed twice";
            called = true;
            address = a;
        });
        EXPECT_TRUE(waitFor([&] { return called; }, 20000));
        return address;
    }

    HttpServer server;
    RecordingProgress progress;
    QString logsDir;
    QStringList made;
};

} // namespace

TEST(SupportArchive, EntryNames)
{
    // The host name and position go before the last dot: "log.old.txt" at 0 becomes
    // "log.old_Ann_s_Mac_0.txt". Thus two logs of the same name from different folders get
    // different entries. The main program's logs and the database files keep their names and
    // ignore the position.
    const struct { const char* file; int position; const char* entry; } cases[] = {
        {"/logs/logfile.log", 3, "logfile_Ann_s_Mac_3.log"},
        {"/logs/log.old.txt", 0, "log.old_Ann_s_Mac_0.txt"},
        {"/logs/com.trelmont.corvane 2026-06-01 12-00.log", 1, "com.trelmont.corvane 2026-06-01 12-00.log"},
        {"/db/pim.corvanedata", 4, "pim.corvanedata"},
        {"/db/pim.corvanedata-wal", 5, "pim.corvanedata-wal"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::SupportHelper::entryNameForFile(QString::fromUtf8(c.file), c.position, QStringLiteral("Ann_s_Mac")),
                  QString::fromUtf8(c.entry))
            << c.file;
    EXPECT_FALSE(support::SupportHelper::archiveHostName().contains(QLatin1Char(' ')));
}

TEST_F(Support, UploadIsSignedOverTheFileAndGivesItsAddress)
{
    serve();
    QTemporaryDir dir;
    // The space in the name shows that the request path and the returned address both use "%20",
    // and that the signature covers this form.
    const QString path = dir.filePath(QStringLiteral("archive one.zip"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300 * 1024, 'z'));
    f.close();

    // Created before the upload, so that all lines logged during it can be searched for the
    // secret.
    LogCapture logs;
    bool done = false;
    QUrl address;
    QString error;
    support::SupportHelper::uploadFilePath(path, &progress, [&](const QUrl& a, const QString& e) {
        done = true;
        address = a;
        error = e;
    });
    ASSERT_TRUE(waitFor([&] { return done; }, 20000));
    EXPECT_EQ(error, QString());
    ASSERT_EQ(server.requests().size(), 1);
    const HttpRequest r = server.requests().first();
    EXPECT_EQ(r.path, "/support-bucket/archive%20one.zip");
    EXPECT_EQ(r.body.size(), 300 * 1024);
    EXPECT_TRUE(signatureHolds(r, kSecret));
    // The counter-check: if this held too, the check above would prove nothing about the secret.
    EXPECT_FALSE(signatureHolds(r, "another secret"));
    // The built-in key identifier is the setting's default.
    EXPECT_TRUE(r.header("Authorization").contains("Credential=" + support::kDefaultAccessKeyID.toLatin1() + "/"));
    EXPECT_EQ(address, server.url(QStringLiteral("/support-bucket/archive%20one.zip")));
    EXPECT_EQ(progress.events.last(), QStringLiteral("hide"));
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(QString::fromLatin1(kSecret))) << qPrintable(line);
}

TEST_F(Support, UploadFailuresAndMissingSettingsGiveNoAddress)
{
    serve(403);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("zip");
    f.close();
    const auto upload = [&] {
        bool done = false;
        // Starts as a non-empty address, so an empty result can only have come from the
        // completion. The same is done in the next test.
        QUrl address(QStringLiteral("https://unset"));
        // This upload runs without a progress object, so a null one has to be accepted.
        support::SupportHelper::uploadFilePath(path, nullptr, [&](const QUrl& a, const QString&) {
            done = true;
            address = a;
        });
        EXPECT_TRUE(waitFor([&] { return done; }, 20000));
        return address;
    };
    EXPECT_TRUE(upload().isEmpty()); // refused by the server
    EXPECT_EQ(server.requests().size(), 1);

    settings().setObject(QStringLiteral("http://example.invalid"), support::kUploadEndpointKey);
    EXPECT_TRUE(upload().isEmpty()); // plain http off the loopback: never sent
    settings().removeObjectForKey(support::kUploadEndpointKey);
    EXPECT_TRUE(upload().isEmpty()); // no address set
    // Still the single request of the refused upload: neither later try reached this server.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(Support, NothingAskedOrNothingFoundCompletesWithoutAnArchive)
{
    serve();
    bool called = false;
    QUrl address(QStringLiteral("https://unset"));
    // With an empty mask there is nothing to wait for, so the completion has to run inside this
    // call. The flag is checked without waitFor() for that reason.
    support::SupportHelper::generateSupportAttachmentsWithMask(0, &progress, [&](const QUrl& a) {
        called = true;
        address = a;
    });
    EXPECT_TRUE(called); // at once
    EXPECT_TRUE(address.isEmpty());

    // Logs asked for and none there: the completion still comes, with nothing sent. (The folder
    // is moved aside; the open log file moves with it.)
    const QString aside = logsDir + QStringLiteral(".aside");
    ASSERT_TRUE(QDir().rename(logsDir, aside));
    // An empty folder is put in its place, so the case tested is a folder without logs, not a
    // missing folder.
    ASSERT_TRUE(QDir().mkpath(logsDir));
    const QUrl none = pack(support::kAttachLogFiles);
    ASSERT_TRUE(QDir(logsDir).removeRecursively());
    ASSERT_TRUE(QDir().rename(aside, logsDir));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    // No "show" either: a progress display that was opened with nothing to pack would flash up for
    // no reason.
    EXPECT_TRUE(progress.events.isEmpty());
}

TEST_F(Support, ArchiveHoldsSettingsLogsAndDatabaseInOrder)
{
    serve();
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Packed"));
    // Saved, so that the title can be fetched again after packing has closed and reopened the
    // store file.
    ASSERT_FALSE(store->saveChanges().isError());
    makeLog(QStringLiteral("logbook.log"), "first log");
    makeLog(QStringLiteral("com.trelmont.corvane 2026-06-01 12-00.log"), "main program's log");
    // Taken before packing, as the archive must hold the logs in the order of this list.
    const QStringList logFiles = CorvaneState::defaultState().allLogFilePaths();
    ASSERT_GE(logFiles.size(), 3); // ours, the two made here

    const QUrl address = pack(support::kAttachLogFiles | support::kAttachDatabase | support::kAttachSettings);
    ASSERT_FALSE(address.isEmpty());
    EXPECT_TRUE(KRCalCalendarStore::persistentStoreIsOpen());
    // The store pointer from before the packing must still work, so reopening may not replace the
    // object that callers hold.
    EXPECT_TRUE(store->fetchObjects<KRCalCalendar>(QStringLiteral("title == %@"), {QStringLiteral("Packed")}).size() == 1);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(signatureHolds(server.requests().first(), kSecret));
    // The ZIP file is gone once uploaded.
    const QString zipName = QString::fromLatin1(server.requests().first().path.mid(kBucket.size() + 2));
    EXPECT_TRUE(zipName.endsWith(QStringLiteral(".zip")));
    EXPECT_FALSE(QFile::exists(QDir(privateTemporaryDirectory()).filePath(zipName)));

    const auto entries = archiveEntries(server.requests().first().body);
    // One settings entry, the logs and the database. It is a lower bound, since the database may
    // bring further files after it.
    ASSERT_GE(entries.size(), 1 + logFiles.size() + 1);
    EXPECT_EQ(entries[0].first, support::kSettingsEntryName);
    const auto plist = platform::plist::read(entries[0].second);
    ASSERT_TRUE(plist.ok) << qPrintable(plist.error);
    EXPECT_FALSE(plist.value.toMap().contains(KRDefaultKeys::uniqueIdentifier));
    EXPECT_FALSE(plist.value.toMap().contains(support::kUploadSecretKeyKey));
    // Searches the raw bytes as well, so the secret is found even under another key or nested
    // deeper than the top level.
    EXPECT_FALSE(entries[0].second.contains(kSecret));
    const QString host = support::SupportHelper::archiveHostName();
    // Log i is entry 1 + i but is named with position i: the count starts at the first log and
    // leaves out the settings entry.
    for (int i = 0; i < logFiles.size(); ++i)
        EXPECT_EQ(entries[1 + i].first, support::SupportHelper::entryNameForFile(logFiles[i], i, host));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        return e.first == QStringLiteral("logbook_%1_%2.log").arg(host).arg(logFiles.indexOf(QDir(logsDir).filePath(QStringLiteral("logbook.log"))))
               && e.second == "first log";
    }));
    EXPECT_EQ(entries[1 + logFiles.size()].first, support::kDatabaseEntryName);
    // The text every SQLite 3 database file begins with, so this entry is a real database and not
    // an empty or partial file.
    EXPECT_TRUE(entries[1 + logFiles.size()].second.startsWith("SQLite format 3"));

    // Packing progress i/n from 0 to (n-1)/n, then the upload's own.
    const int n = int(entries.size()) - 1;
    // The settings entry isn't counted in n. With five entries n is 4 and the reports are 0, 0.25,
    // 0.5 and 0.75. The upload adds its own values after these, hence "at least".
    ASSERT_GE(progress.values.size(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_DOUBLE_EQ(progress.values[i], double(i) / n);
        EXPECT_FALSE(progress.storeOpen[i]) << "the store file is closed while it is packed";
    }
    EXPECT_TRUE(progress.storeOpen.last()) << "and open again for the upload";
    // Packing is bracketed by its own "show" and "hide"; only the first three events are compared
    // because the upload reports more.
    EXPECT_EQ(progress.events.mid(0, 3), (QStringList{QStringLiteral("reset"), QStringLiteral("show"), QStringLiteral("hide")}));
}

TEST_F(Support, SettingsOnlyAndAFailedUploadStillComplete)
{
    serve(500);
    const QUrl address = pack(support::kAttachSettings);
    // The archive was built and sent, but the server's 500 leaves no address to pass on. The
    // completion must come all the same, or the window would wait forever.
    EXPECT_TRUE(address.isEmpty());
    ASSERT_EQ(server.requests().size(), 1);
    const auto entries = archiveEntries(server.requests().first().body);
    // Exactly one entry: parts that the mask doesn't name must not slip in.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].first, support::kSettingsEntryName);
}

TEST_F(Support, MailCarriesTheDigestOfTheIdentifierNeverTheIdentifier)
{
    const QString id = KRDefaultKeys::appSpecificIdentifier();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
    // Without a search address in the settings the value is the bare digest.
    EXPECT_EQ(support::SupportHelper::dictionaryForSupport().value(QStringLiteral("AppSpecificID")).toString(), digest);
    settings().setObject(QStringLiteral("https://reports.example.org/search?app=1"), support::kCrashReportSearchURLKey);
    const QVariantMap facts = support::SupportHelper::dictionaryForSupport();
    const QUrl search(facts.value(QStringLiteral("AppSpecificID")).toString());
    // With one, the value becomes a link: the digest is added as "query", and the parameter
    // already in the address, app=1, has to survive.
    EXPECT_EQ(QUrlQuery(search).queryItemValue(QStringLiteral("query")), digest);
    EXPECT_EQ(QUrlQuery(search).queryItemValue(QStringLiteral("app")), QStringLiteral("1"));
    EXPECT_EQ(facts.value(QStringLiteral("Logging Level")).toString().size(), 4); // no area on: four separators
    EXPECT_EQ(facts.value(QStringLiteral("Using Apple Events")).toString(), QStringLiteral("NO"));
    EXPECT_TRUE(facts.value(QStringLiteral("Tags")).toList().isEmpty());
    EXPECT_EQ(facts.value(QStringLiteral("Sync Accounts")).toString(), QString());

    // Accounts are read by their kinds (the base class has no rows of its own).
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto account = store->insertNewObjectOfType<KRSyncAccountToodledo>();
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_EQ(support::SupportHelper::dictionaryForSupport().value(QStringLiteral("Sync Accounts")).toString(),
              QStringLiteral("KRSyncAccountToodledo"));
    // Deleted and saved again, since the store is shared and a leftover account would show up in
    // later facts.
    store->deleteObject(account);
    ASSERT_FALSE(store->saveChanges().isError());

    settings().setObject(QStringLiteral("help@example.org"), support::kSupportMailAddressKey);
    // The ampersand would end the body early if it weren't escaped in the mailto query. The empty
    // address stands for a request without attachments and must appear as "<None>".
    const QUrl none = support::SupportHelper::supportMailURL(QStringLiteral("It crashed & burned"), QUrl());
    // TearDown doesn't clear this key, so it is removed as soon as the mail has been composed.
    settings().removeObjectForKey(support::kSupportMailAddressKey);
    EXPECT_EQ(none.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(none.path(), QStringLiteral("help@example.org"));
    const QUrlQuery query(none);
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded).startsWith(QStringLiteral("Desktop Corvane Logs/Database ")));
    const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    EXPECT_TRUE(body.startsWith(QStringLiteral("It crashed & burned\n\nDownload: <None>\n\n"))) << qPrintable(body.left(80));
    EXPECT_TRUE(body.contains(digest));
    // The raw identifier may not occur anywhere in the body, not just be missing from its own
    // field.
    EXPECT_FALSE(body.contains(id));
    const QUrl with = support::SupportHelper::supportMailURL(QString(), QUrl(QStringLiteral("https://files.example.org/a.zip")));
    // With no issue text the body starts directly with the blank line before "Download:".
    EXPECT_TRUE(QUrlQuery(with).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).startsWith(QStringLiteral("\n\nDownload: https://files.example.org/a.zip")));
}

TEST_F(Support, VersionHistoryListsTheBuildsThisInstallationHasRun)
{
    const QString trail = QDir(KRDefaultKeys::appContainerPath()).filePath(QStringLiteral("VersionTrail.plist"));
    const QVariantList earlier{QVariantMap{{QStringLiteral("version"), QStringLiteral("1.0 (100)")}},
                               QVariantMap{{QStringLiteral("version"), QStringLiteral("1.1 (110)")}}};
    {
        // The inner block closes the file, so the trail is fully written before the version check
        // reads it.
        QFile f(trail);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(platform::plist::writeXml(earlier));
    }
    KRDefaultKeys::checkVersionTrackAndMigrateSettingsIfNecessary(); // this run joins the trail
    const QString build = platform::bundle::infoValue(QStringLiteral("CFBundleVersion")).toString();
    // Only the build numbers in parentheses are kept, oldest first and joined by slashes: "1.0
    // (100)" and "1.1 (110)" give "100/110/", followed by this build.
    EXPECT_EQ(support::SupportHelper::dictionaryForSupport().value(QStringLiteral("VersionHistory")).toString(),
              QStringLiteral("100/110/") + build);
    // The invented history must not reach later tests, which use the same container folder.
    QFile::remove(trail);
}

namespace {
// QDesktopServices calls its handler by slot name through the meta-object, so this has to be a
// QObject with a declared slot. For the same reason the moc output is included at the end of the
// file.
class MailCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};
} // namespace

TEST_F(Support, WindowSendsOnceWithTheCheckedBoxes)
{
    MailCatcher catcher;
    // Catches mailto links for the length of this test, so no mail program is started.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    KRDSendSupportWindowController window;
    window.show();
    EXPECT_FALSE(window.sendButton()->isEnabled());
    window.issueTextField()->setText(QStringLiteral("Sync stopped"));
    EXPECT_TRUE(window.sendButton()->isEnabled());
    // The button follows the text in both directions; an emptied field has to disable it again.
    window.issueTextField()->clear();
    EXPECT_FALSE(window.sendButton()->isEnabled());
    window.issueTextField()->setText(QStringLiteral("Sync stopped"));
    window.settingsCheck()->setChecked(true);
    window.databaseCheck()->setChecked(true);
    // The log box was not touched, so the exact match also shows that it starts unchecked.
    EXPECT_EQ(window.attachmentMask(), unsigned(support::kAttachDatabase | support::kAttachSettings));
    // With no box checked the mask is 0, so nothing is packed and the window goes straight to the
    // mail.
    window.settingsCheck()->setChecked(false);
    window.databaseCheck()->setChecked(false);

    window.sendButton()->click();
    // Checked right after the click, before the event loop runs again. The controls must already
    // be disabled, or a second click could send the request twice.
    for (QWidget* w : std::initializer_list<QWidget*>{window.issueTextField(), window.settingsCheck(), window.logFileCheck(),
                                                      window.databaseCheck(), window.sendButton()})
        EXPECT_FALSE(w->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !catcher.opened.isEmpty(); }));
    EXPECT_TRUE(QUrlQuery(catcher.opened.first()).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).startsWith(QStringLiteral("Sync stopped\n\nDownload: <None>")));
    EXPECT_FALSE(window.isVisible());
    // No attachments were chosen, so the upload must have been skipped altogether.
    EXPECT_TRUE(server.requests().isEmpty());
    // The catcher is a local object, so its registration has to end before it is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

#include "SupportTest.moc"
