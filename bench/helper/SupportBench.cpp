// Packing a support archive of 100 MB of logs and a 100,000-event store (no upload address set,
// so nothing leaves the machine) beside the same files zipped with libzip directly.
#include "helper/CorvaneState.h"
#include "services/support/SupportHelper.h"

#include "common/host/HostServices.h"
#include "common/logging/HalvardLogFileManagerDefault.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "store/KRCalCalendarStore.h"
#include "support/Timed.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <zip.h>

namespace {

// 104,857,600 bytes in all, which over ten files makes 10,485,760 for each.
constexpr qint64 kLogBytes = 100ll * 1024 * 1024;
constexpr int kLogFiles = 10;
constexpr int kEvents = 100000;

// The files both benchmarks pack: the logs, then the store and its journal files.
const QStringList& benchFiles()
{
    // Made once for both benchmarks, so either can run alone under a filter. A failure yields an
    // empty list, which is kept: both benchmarks then skip, with no second attempt.
    static const QStringList files = [] {
        QStringList out;
        // The support archive finds the log files through the host, as the wiring installs it.
        HostServices host;
        host.logFilePaths = [] { return CorvaneState::defaultState().allLogFilePaths(); };
        HostServices::install(std::move(host));
        const QString logs = CorvaneState::defaultState().logFileManager()->logsDirectory();
        QDir().mkpath(logs);
        QByteArray line;
        for (int f = 0; f < kLogFiles; ++f) {
            const QString path = QDir(logs).filePath(QStringLiteral("log%1.log").arg(f));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return QStringList();
            // The size is tested before each line, so a file ends with the line that reaches its
            // share and may exceed it by less than that line. The counter restarts for each file,
            // giving all of them the same text.
            for (qint64 i = 0; file.size() < kLogBytes / kLogFiles; ++i) {
                // The fields repeat at different periods, so neighbouring lines differ and the
                // text does not compress like one repeated line. For i = 61 the minute is 21, the
                // second 1, the bracketed number 1061, the calendar 24, with 83059 items and 9
                // changed.
                line = "INF: [Mon 2026-Dec-14 04:" + QByteArray::number(10 + i % 50) + ":" + QByteArray::number(i % 60) +
                       ".4 AM UTC][" + QByteArray::number(1000 + i % 9000) + "] Sync of calendar " + QByteArray::number(i % 37) +
                       " finished: " + QByteArray::number(i * 7919 % 100000) + " items, " + QByteArray::number(i % 13) + " changed\n";
                file.write(line);
            }
            out << path;
        }
        auto* store = KRCalCalendarStore::defaultCalendarStore();
        auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        for (int i = 0; i < kEvents; ++i) {
            auto e = store->insertNewObjectOfType<KRCalEvent>();
            e->setTitle(QStringLiteral("Event %1").arg(i));
            // Starts lie an hour apart and each event lasts half an hour: event 1 runs from
            // 800003600 to 800005400.
            e->setStartTime(800000000.0 + i * 3600.0);
            e->setEndTime(800000000.0 + i * 3600.0 + 1800.0);
            e->setCalendar(calendar);
        }
        if (store->saveChanges().isError())
            return QStringList();
        // The store's first-open work runs from the main queue: done before any run closes the store.
        QEventLoop settle;
        // Runs an event loop for 500 ms rather than sleeping, because work queued for this thread
        // is delivered only while its loop runs.
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        const QString storeName = QFileInfo(KRCalCalendarStore::coreDataStoreURL()).fileName();
        // Matching by prefix takes the store file and the files whose names extend it: for a store
        // called "a.db", "a.db-wal" would be taken as well.
        for (const QFileInfo& info : QDir(KRCalCalendarStore::databaseDirectory()).entryInfoList(QDir::Files, QDir::Name))
            if (info.fileName().startsWith(storeName))
                out << info.absoluteFilePath();
        return out;
    }();
    return files;
}

void BM_SupportArchive(benchmark::State& state)
{
    // Called before the loop, so that making the files stays out of the measurement.
    if (benchFiles().isEmpty())
        return state.SkipWithError("bench files not made");
    for (auto _ : state) {
        kr::bench::timed([] {
            // The callback may come during the call or later. If it has already come, exec must
            // not be entered: the earlier quit() would have had no effect on a loop not yet
            // running, and the wait would not end. The callback refers to both locals, so this
            // function must not return before it has run.
            QEventLoop loop;
            bool done = false;
            support::SupportHelper::generateSupportAttachmentsWithMask(support::kAttachLogFiles | support::kAttachDatabase, nullptr,
                                                                       [&](const QUrl&) {
                                                                           done = true;
                                                                           loop.quit();
                                                                       });
            if (!done)
                loop.exec();
        });
        // The reopened store's own start-up work runs from the main queue: done before the next
        // run closes the store again.
        state.PauseTiming();
        // Waits with the benchmark's timer paused, so these 200 ms do not count towards the
        // archive's time.
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SupportArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SupportArchive_libzip(benchmark::State& state)
{
    const QStringList& files = benchFiles();
    if (files.isEmpty())
        return state.SkipWithError("bench files not made");
    QTemporaryDir dir;
    // Keeps the encoded path alive for the whole benchmark, since zip_open is handed a bare
    // pointer into it.
    const QByteArray zipPath = QFile::encodeName(dir.filePath(QStringLiteral("plain.zip")));
    for (auto _ : state) {
        const bool written = kr::bench::timed([&] {
            int code = 0;
            zip_t* z = zip_open(zipPath.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
            for (const QString& f : files) {
                // Start 0 and length -1 mean the whole file. libzip copies the name, so the
                // temporary may go at the end of the statement, but it reads the contents only
                // when the archive is closed.
                zip_source_t* s = zip_source_file(z, QFile::encodeName(f).constData(), 0, -1);
                const zip_int64_t index = zip_file_add(z, QFileInfo(f).fileName().toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
                // Level 0 selects libzip's default deflate level, not storing without compression.
                zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
            }
            // The reading, compressing and writing happen in zip_close, so it has to be inside the
            // timed part. When it fails the archive is still open, and zip_discard must free it.
            if (zip_close(z) != 0) {
                zip_discard(z);
                return false;
            }
            return true;
        });
        if (!written)
            return state.SkipWithError("zip not written");
        QFile::remove(dir.filePath(QStringLiteral("plain.zip")));
    }
}
BENCHMARK(BM_SupportArchive_libzip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
