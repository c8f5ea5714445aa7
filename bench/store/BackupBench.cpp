// A backup and a restore of a 100k-event default store, beside the same entries written by hand
// (SQLite's online backup and libzip) and read back by hand. The direct forms do the checks the
// store's do: a backup reads its archive back whole (every entry's checksum), a restore takes the
// settings entry out too and opens the extracted file to read its metadata before the swap.
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStore.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/plist/PropertyList.h"
#include "support/Timed.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zip.h>

namespace {
constexpr int kBackupEvents = 100000;

// Fills the default store once; its file is the one both kinds of backup copy.
KRCalCalendarStore* filledDefaultStore()
{
    static KRCalCalendarStore* store = [] {
        auto* s = KRCalCalendarStore::defaultCalendarStore();
        auto calendar = s->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Backup bench"));
        s->saveChanges();
        for (int i = 0; i < kBackupEvents; ++i) {
            auto ev = s->insertNewObjectOfType<KRCalEvent>();
            ev->setTitle(QStringLiteral("Backup %1").arg(i));
            ev->setStartTime(757382400.0 + i * 3600.0);
            ev->setEndTime(757382400.0 + i * 3600.0 + 1800.0);
            if (i % 5000 == 4999) {
                s->saveChanges();
                s->managedObjectContext()->reset();
            }
        }
        s->saveChanges();
        s->managedObjectContext()->reset();
        return s;
    }();
    return store;
}

// Reads every entry of an archive to its end, so that libzip checks each one's CRC.
bool readBack(const QString& archive)
{
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &code);
    if (!z)
        return false;
    bool ok = true;
    char buf[1 << 16];
    for (zip_int64_t i = 0, count = zip_get_num_entries(z, 0); ok && i < count; ++i) {
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        zip_int64_t n = -1;
        while (f && (n = zip_fread(f, buf, sizeof buf)) > 0) {
        }
        ok = f && n == 0;
        if (f)
            zip_fclose(f);
    }
    zip_discard(z);
    return ok;
}

// One entry of an open archive into a file; false when it is missing or unreadable.
bool extractEntry(zip_t* z, const char* name, const QString& target)
{
    zip_file_t* f = zip_fopen(z, name, 0);
    if (!f)
        return false;
    QFile out(target);
    out.open(QIODevice::WriteOnly);
    char buf[1 << 16];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0)
        out.write(buf, n);
    out.close();
    zip_fclose(f);
    return n == 0;
}

// The metadata row of a store file, as the store checks it before taking the file in.
bool hasMetadata(const QString& path)
{
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Z_KEY, Z_VALUE FROM Z_METADATA", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                found = true;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}

QString directBackup(const QString& folder)
{
    const QString snapshot = QDir(folder).filePath(QStringLiteral("snapshot.corvanedata"));
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    sqlite3_open_v2(KRCalCalendarStore::coreDataStoreURL().toUtf8().constData(), &from, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_open(snapshot.toUtf8().constData(), &to);
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    sqlite3_close(to);
    sqlite3_close(from);
    const QString archive = QDir(folder).filePath(QStringLiteral("direct.zip"));
    int code = 0;
    zip_t* z = zip_open(archive.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    zip_int64_t i = zip_file_add(z, "pim.corvanedata", zip_source_file(z, snapshot.toUtf8().constData(), 0, -1), 0);
    zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_DEFLATE, 0);
    const QByteArray settings = platform::plist::writeXml(KRDefaultKeys::sharedGroupDefaults().dictionaryRepresentation());
    i = zip_file_add(z, "CorvaneSettings.corvanesettings", zip_source_buffer(z, settings.constData(), zip_uint64_t(settings.size()), 0), 0);
    zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_DEFLATE, 0);
    zip_close(z);
    QFile::remove(snapshot);
    return readBack(archive) ? archive : QString();
}
} // namespace

static void BM_Backup100k(benchmark::State& state)
{
    filledDefaultStore();
    for (auto _ : state) {
        const QString archive = kr::bench::timed([] { return KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, false, false); });
        benchmark::DoNotOptimize(archive);
        QFile::remove(archive);
    }
}
BENCHMARK(BM_Backup100k)->Unit(benchmark::kMillisecond);

static void BM_Backup100k_Direct(benchmark::State& state)
{
    filledDefaultStore();
    QTemporaryDir dir;
    for (auto _ : state) {
        const QString archive = kr::bench::timed([&] { return directBackup(dir.path()); });
        if (archive.isEmpty())
            return state.SkipWithError("archive not read back");
        QFile::remove(archive);
    }
}
BENCHMARK(BM_Backup100k_Direct)->Unit(benchmark::kMillisecond);

// A restore closes the store, backs the current one up, swaps the archive's database in and
// reopens; the direct form does the same file work by hand: a backup, the extraction, the swap.
static void BM_Restore100k(benchmark::State& state)
{
    filledDefaultStore();
    QTemporaryDir dir;
    const QString archive = KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, false, false);
    const QString kept = QDir(dir.path()).filePath(QStringLiteral("kept.zip"));
    QFile::rename(archive, kept);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kr::bench::timed([&] { return KRCalCalendarStore::restoreDatabase(kept); }));
        state.PauseTiming();
        for (const QString& name : QDir(KRCalCalendarStore::databaseDirectory()).entryList({QStringLiteral("pim*.zip")}))
            QFile::remove(QDir(KRCalCalendarStore::databaseDirectory()).filePath(name));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Restore100k)->Unit(benchmark::kMillisecond);

static void BM_Restore100k_Direct(benchmark::State& state)
{
    filledDefaultStore();
    QTemporaryDir dir;
    QTemporaryDir backups;
    const QString archive = directBackup(dir.path());
    const QString target = QDir(dir.path()).filePath(QStringLiteral("restored.corvanedata"));
    const QString settings = QDir(dir.path()).filePath(QStringLiteral("settings.part"));
    auto restore = [&] {
        QFile::remove(directBackup(backups.path()));
        int code = 0;
        zip_t* z = zip_open(archive.toUtf8().constData(), ZIP_RDONLY, &code);
        const bool extracted = extractEntry(z, "pim.corvanedata", target + QStringLiteral(".part")) &&
                               extractEntry(z, "CorvaneSettings.corvanesettings", settings);
        zip_discard(z);
        if (!extracted || !hasMetadata(target + QStringLiteral(".part")))
            return false;
        ::rename((target + QStringLiteral(".part")).toUtf8().constData(), target.toUtf8().constData());
        QFile::remove(settings);
        return true;
    };
    for (auto _ : state)
        if (!kr::bench::timed(restore))
            return state.SkipWithError("archive not extracted");
}
BENCHMARK(BM_Restore100k_Direct)->Unit(benchmark::kMillisecond);
