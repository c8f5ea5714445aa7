/*
 * Follows a log line from its formatting, through the choice and rolling of files, to what can be
 * read back from disk. The formatter is compared with fixed strings and with ICU. The file manager
 * and file logger work in a temporary folder with a small size limit or a clock the test can move.
 * Later tests log through the macros after the default setup and read the files. The time zone,
 * enabled areas, registered secrets and Qt message handler are shared by the whole process, so
 * tests that change them also put them back or clear them. The exit test runs this same executable
 * a second time and inspects what it left.
 */
#include "common/logging/HalvardFileLogger.h"
#include "common/logging/HalvardLogFileManagerDefault.h"
#include "common/logging/HalvardLoggingFormatter.h"
#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "platform/bundle/Bundle.h"
#include "platform/icu/IcuSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimeZone>

#include <spdlog/logger.h>
#include <unicode/basictz.h>
#include <unicode/tztrans.h>

#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A file that can't be opened gives a null string, so a later contains() check fails instead of
// the helper stopping the test.
QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Joins the files by name order, which need not be the order of writing once a name carries a
// counter. Callers therefore only search or count in the result and don't rely on the sequence.
QString allLogText(const QString& dir)
{
    QString text;
    for (const QString& f : QDir(dir).entryList({QStringLiteral("*.log")}, QDir::Files))
        text += readAll(QDir(dir).filePath(f));
    return text;
}

// WriteOnly creates the file or empties an existing one. A failed ASSERT_TRUE returns from this
// helper only; the calling test goes on with the failure recorded.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(LogFormat, LineHasTagTimestampThreadAndMessage)
{
    // The old zone is kept here and put back once the line has been compared, because the
    // formatter reads the default of the whole process.
    const QString zone = platform::icu_support::defaultTimeZoneId();
    ASSERT_TRUE(platform::icu_support::setDefaultTimeZone(QStringLiteral("America/Los_Angeles")));
    // Monday 7 March 2016, 21:05:03.2 in Los Angeles (PST, 8 hours behind GMT).
    const double unixSeconds = QDateTime(QDate(2016, 3, 8), QTime(5, 5, 3, 200), QTimeZone::utc()).toMSecsSinceEpoch() / 1000.0;
    // The message holds %1 on purpose: it must come out as written and not be filled in as a
    // placeholder. The 200 ms of the instant appear as a single digit, .2.
    EXPECT_EQ(HalvardLoggingFormatter::formatLogMessage(KRLogLevel::Warning, unixSeconds, 77, QStringLiteral("msg %1")),
              QStringLiteral("WRN: [Mon 2016-Mar-07 09:05:03.2 PM PST][77] msg %1"));
    platform::icu_support::setDefaultTimeZone(zone);

    const struct {
        KRLogLevel level;
        const char* tag;
    } tags[] = {{KRLogLevel::Error, "ERR: "}, {KRLogLevel::Warning, "WRN: "}, {KRLogLevel::Info, "INF: "},
                {KRLogLevel::Debug, "VER: "}, {KRLogLevel::Verbose, "VER: "}};
    // Debug and Verbose share one tag, so a written line doesn't tell them apart. The message is a
    // null string, and the tag must be there even so.
    for (const auto& t : tags)
        EXPECT_TRUE(HalvardLoggingFormatter::formatLogMessage(t.level, 0, 1, {}).startsWith(QLatin1String(t.tag)));
}

// ICU's own date format is the oracle for every zone and instant: both sides of each change of
// offset, the 12-hour edges, tenths of a second (before 1970 too), offsets with seconds (old local
// mean times) and the instants outside the hand-written range.
TEST(LogFormat, TimestampAsIcuDateFormatWritesIt)
{
    namespace ic = platform::icu_support;
    const QString savedZone = ic::defaultTimeZoneId();
    const char* zones[] = {"America/New_York", "America/Los_Angeles", "America/Anchorage", "Europe/Berlin",
                           "Europe/London",    "Europe/Dublin",       "Europe/Amsterdam",  "Europe/Moscow",
                           "UTC",              "Etc/UTC",             "GMT",               "Asia/Kolkata",
                           "Asia/Kathmandu",   "Australia/Lord_Howe", "America/St_Johns",  "Pacific/Apia",
                           "Pacific/Chatham",  "Africa/Casablanca",   "America/Sao_Paulo", "GMT+05:30",
                           "Etc/GMT-14"};
    // The two limits lie 25932 days before and after 1970. Because they mirror each other, the
    // negated instants built below stay in the same span, give or take half a millisecond.
    constexpr double kFrom = -2240524800000.0; // 1899
    constexpr double kTo = 2240524800000.0;    // 2040
    // Steps of 151 days and 1:01:01.37 walk through the hours of the day and the tenths.
    constexpr double kStep = 151 * 86400000.0 + 3661370.0;
    // 253402300799999 is the last millisecond of the year 9999 in UTC. One more millisecond gives
    // a year with five digits.
    const double edges[] = {-1.0e15, -1.2e13 /* 1589 */, 253402300799999.0, 253402300800000.0, 2.6e14};
    int compared = 0;
    for (const char* id : zones) {
        // The formatter takes no zone argument, so the default has to be set before the oracle is
        // built from it; otherwise the two would write different zones.
        ASSERT_TRUE(ic::setDefaultTimeZone(QString::fromLatin1(id))) << id;
        const auto zone = ic::createDefaultTimeZone();
        const auto oracle = ic::createDateFormat(QStringLiteral("EEE yyyy-MMM-dd hh:mm:ss.S aaa zzz"), QStringLiteral("en_US"),
                                                 zone.get());
        std::vector<double> instants(std::begin(edges), std::end(edges));
        // t is a whole number of milliseconds. Adding 0.99 stays inside the same millisecond, and
        // -t - 0.5 puts half a millisecond on the mirrored side of 1970.
        for (double t = kFrom; t < kTo; t += kStep)
            instants.insert(instants.end(), {t, t + 0.99, -t - 0.5});
        // A zone that is not a BasicTimeZone gives a null pointer here, and the loop below then
        // adds nothing for it.
        const auto* rules = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
        icu::TimeZoneTransition change;
        // The false argument asks for a change strictly after t. Since the body moves t to the
        // change just found, an inclusive search would find the same change again without end.
        for (double t = kFrom; rules && rules->getNextTransition(t, false, change) && change.getTime() < kTo;) {
            t = change.getTime();
            // Around each change: just before it, the change itself, a point still inside its
            // first tenth of a second, and twelve hours to either side.
            instants.insert(instants.end(), {t - 1.0, t - 0.01, t, t + 99.9, t + 43200000.0, t - 43200000.0});
        }
        for (double ms : instants) {
            const double seconds = ms / 1000.0;
            icu::UnicodeString expected;
            // The oracle gets seconds * 1000.0 and not ms, because dividing and multiplying back
            // may alter the last bits. Both sides must start from the same rounded number.
            oracle->format(seconds * 1000.0, expected);
            ASSERT_EQ(HalvardLoggingFormatter::timestamp(seconds), ic::fromUnicode(expected))
                << id << " at " << qPrintable(QString::number(ms, 'f', 3));
            ++compared;
        }
    }
    // The fixed steps give 344 starting points with 3 instants each, plus 5 edges, for 21 zones:
    // 21777 in all. Passing 30000 therefore needs the offset changes too, so a run in which none
    // were found would fail here.
    EXPECT_GT(compared, 30000);
    ic::setDefaultTimeZone(savedZone);
}

TEST(LogFiles, NamesListingAndFilter)
{
    QTemporaryDir dir;
    HalvardLogFileManagerDefault manager(dir.path());
    const QString own = HalvardLogFileManagerDefault::bundleIdentifier();
    const QDateTime moment(QDate(2024, 5, 6), QTime(7, 8, 30), QTimeZone::utc());
    const QString first = manager.createNewLogFile(moment);
    // The same minute gives the same base name, so the second file gets a counter before its
    // extension and doesn't take over the first. The 30 seconds of the moment don't show in either
    // name.
    const QString second = manager.createNewLogFile(moment);
    EXPECT_EQ(QFileInfo(first).fileName(), own + QStringLiteral(" 2024-05-06 07-08.log"));
    EXPECT_EQ(QFileInfo(second).fileName(), own + QStringLiteral(" 2024-05-06 07-08 2.log"));

    touch(dir.filePath(QStringLiteral("com.trelmont.corvane 2024-05-06 07-08.log"))); // the main application's
    touch(dir.filePath(own + QStringLiteral(" 2024-05-06 07-08.log.txt"))); // not a log
    // Four files are in the folder now. The bundle filter hides the main application's log, while
    // the .log.txt file stays out of the list even with the filter off.
    EXPECT_EQ(manager.allSortedLogFilePaths().size(), 2);
    manager.setFilterLogFilesToBundleID(false);
    EXPECT_EQ(manager.allSortedLogFilePaths().size(), 3);
    manager.setFilterLogFilesToBundleID(true);
}

TEST(LogFiles, RollAtTheSizeLimitAndKeepEight)
{
    QTemporaryDir dir;
    auto manager = std::make_shared<HalvardLogFileManagerDefault>(dir.path());
    manager->setMaximumNumberOfLogFiles(8);
    auto sink = std::make_shared<HalvardFileLogger>(manager);
    sink->set_formatter(std::make_unique<HalvardLoggingFormatter>());
    // A formatted line takes some 70 bytes, so a file is full after a handful of lines and the 200
    // lines below need far more than eight files.
    sink->setMaximumFileSize(300);
    spdlog::logger logger("roll", sink);
    logger.set_level(spdlog::level::trace);
    for (int i = 0; i < 200; ++i)
        logger.info("line {} of the size test", i);
    logger.flush();
    const auto files = manager->sortedLogFileInfos();
    EXPECT_EQ(files.size(), 8u);
    // A file may pass the limit by the line that reaches it. The extra 120 bytes leave room for
    // one whole line.
    for (const auto& f : files)
        EXPECT_LT(f.fileSize, 300 + 120);
    // The newest file holds the last line.
    EXPECT_TRUE(readAll(files.front().filePath).contains(QStringLiteral("line 199 of")));
    // A main application's file in the folder is never deleted by the count limit.
    touch(dir.filePath(QStringLiteral("com.trelmont.corvane 2020-01-01 00-00.log")));
    // These lines roll the file several times more, which gives the count limit a reason to delete
    // while the file dated 2020 is in the folder.
    for (int i = 0; i < 50; ++i)
        logger.info("more {}", i);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("com.trelmont.corvane 2020-01-01 00-00.log"))));
}

TEST(LogFiles, RollAfterADayAndReuseAYoungFile)
{
    QTemporaryDir dir;
    auto manager = std::make_shared<HalvardLogFileManagerDefault>(dir.path());
    QDateTime now(QDate(2024, 1, 1), QTime(10, 0), QTimeZone::utc());
    {
        // The block ends this logger and its sink before the second one opens the folder, as a
        // restart of the program would.
        auto sink = std::make_shared<HalvardFileLogger>(manager);
        // The lambda holds now by reference, so assigning to the variable moves the logger's time
        // without waiting. The variable has to outlive the sink.
        sink->setClock([&] { return now; });
        spdlog::logger logger("day", sink);
        logger.info("first");
        const QString firstFile = sink->currentLogFilePath();
        // 86399 seconds is one short of a day and the file stays in use. The single second added
        // below makes 86400, and the next line must open a new file, so the limit counts as
        // reached at exactly one day.
        now = now.addSecs(86399);
        logger.info("same day");
        EXPECT_EQ(sink->currentLogFilePath(), firstFile);
        now = now.addSecs(1);
        logger.info("next day");
        EXPECT_NE(sink->currentLogFilePath(), firstFile);
        EXPECT_EQ(manager->sortedLogFileInfos().size(), 2u);
    }
    // A new logger continues the newest file while it is young and small.
    auto again = std::make_shared<HalvardFileLogger>(manager);
    // The second file is only 60 seconds old by this clock, so the count stays at two and the new
    // line lands behind "next day".
    again->setClock([&] { return now.addSecs(60); });
    spdlog::logger logger("again", again);
    logger.info("after restart");
    EXPECT_EQ(manager->sortedLogFileInfos().size(), 2u);
    EXPECT_TRUE(readAll(again->currentLogFilePath()).contains(QStringLiteral("next day")));
}

TEST(Logging, ErrorsAreWrittenAtOnceAndQtMessagesJoin)
{
    QTemporaryDir dir;
    auto loggers = KRLogging::setUpDefaultLoggers(dir.path(), false);
    KR_LOG_ERROR(QStringLiteral("error line %1").arg(1));
    // Nothing has been flushed at this point, so the error line must have reached the disk by
    // itself.
    EXPECT_TRUE(readAll(loggers.fileLogger->currentLogFilePath()).contains(QStringLiteral("ERR: [")));

    // The areas form a bit mask. With only EK set, the plain Sync line is dropped, while the line
    // marked Sync | EK passes because one shared bit is enough.
    KRLogging::setAreas(KRLoggingEK);
    KR_LOG_AREA(KRLoggingEK, KRLogLevel::Info, QStringLiteral("calendar detail"));
    KR_LOG_AREA(KRLoggingSync, KRLogLevel::Info, QStringLiteral("sync detail"));
    KR_LOG_AREA(KRLoggingSync | KRLoggingEK, KRLogLevel::Debug, QStringLiteral("either detail"));
    KRLogging::setAreas(0);
    KR_LOG_AREA(KRLoggingEK, KRLogLevel::Info, QStringLiteral("gated off"));
    qWarning("from Qt %d", 5);
    qDebug() << "debug from Qt";
    // The secret has to be registered before the line that contains it is logged.
    KRLogging::registerSecret(QStringLiteral("S3CRET-VALUE-42"));
    KR_LOG_INFO(QStringLiteral("token S3CRET-VALUE-42 here"));
    // Lines below the error level may still be held in memory, so they are flushed before the
    // files are read.
    KRLogging::flush();

    const QString text = allLogText(dir.path());
    EXPECT_TRUE(text.contains(QStringLiteral("] calendar detail")));
    EXPECT_TRUE(text.contains(QStringLiteral("] either detail")));
    EXPECT_FALSE(text.contains(QStringLiteral("sync detail")));
    EXPECT_FALSE(text.contains(QStringLiteral("gated off")));
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("WRN: \\[[^\\]]+\\]\\[\\d+\\] from Qt 5"))));
    EXPECT_TRUE(text.contains(QStringLiteral("VER: ")));
    EXPECT_FALSE(text.contains(QStringLiteral("S3CRET-VALUE-42")));
    EXPECT_TRUE(text.contains(QStringLiteral("token <redacted> here")));
    KRLogging::unregisterSecret(QStringLiteral("S3CRET-VALUE-42"));
    // Qt gets its own handler back before the loggers are removed, so that a later Qt message
    // isn't sent to loggers that are gone.
    qInstallMessageHandler(nullptr);
    KRLogging::removeAllLoggers();
}

TEST(Logging, OutsideTextIsRedactedAndCut)
{
    // The space before the second colon is deliberate: the value must be found with or without it.
    // The name and the number must survive, since only the token values are replaced.
    const QString json = QStringLiteral(R"({"access_token":"ya29.abc","refresh_token" : "1//xyz","name":"Ann","expires_in":3599})");
    const QString r = KRLogging::redactedForLog(json);
    EXPECT_FALSE(r.contains(QStringLiteral("ya29")));
    EXPECT_FALSE(r.contains(QStringLiteral("1//xyz")));
    EXPECT_TRUE(r.contains(QStringLiteral("\"name\":\"Ann\"")));
    EXPECT_TRUE(r.contains(QStringLiteral("3599")));
    // Each query value ends at the next & or space, so code is still recognised after password.
    // The word Bearer stays and only what follows it is replaced.
    EXPECT_EQ(KRLogging::redactedForLog(QStringLiteral("GET /x?user=a&password=hunter2&code=77 Authorization: Bearer abc.def")),
              QStringLiteral("GET /x?user=a&password=<redacted>&code=<redacted> Authorization: Bearer <redacted>"));
    const QString longText(5000, QLatin1Char('x'));
    const QString cut = KRLogging::redactedForLog(longText, 100);
    EXPECT_TRUE(cut.startsWith(QString(100, QLatin1Char('x'))));
    // Of 5000 characters 100 are kept, and the tail states the 4900 left out.
    EXPECT_TRUE(cut.endsWith(QStringLiteral("(4900 more characters)")));
}

// The other process of the test below: logs quickly and exits at once.
TEST(LoggingChild, LogAndExit)
{
    // Only NothingIsLostAtExit sets this variable, so an ordinary run of all tests skips this one
    // and isn't ended by the exit call below.
    const QByteArray dir = qgetenv("KR_LOG_CHILD_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the second process of NothingIsLostAtExit";
    KRLogging::setUpDefaultLoggers(QString::fromUtf8(dir), false);
    for (int i = 0; i < 3000; ++i)
        KR_LOG_INFO(QStringLiteral("line %1").arg(i));
    // There is no flush before this. std::exit runs exit handlers and static destructors but
    // doesn't destroy locals, so lines still waiting must be written by that shutdown work.
    std::exit(0);
}

TEST(Logging, NothingIsLostAtExit)
{
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KR_LOG_CHILD_DIR"), dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LoggingChild.LogAndExit")});
    ASSERT_TRUE(child.waitForFinished(120000));
    // A skipped child would also return 0, so this alone doesn't show that anything was logged;
    // the line count below does.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString() << child.readAllStandardError().toStdString();
    const QString text = allLogText(dir.path());
    EXPECT_EQ(text.count(QLatin1Char('\n')), 3000);
    EXPECT_TRUE(text.contains(QStringLiteral("] line 2999\n")));
}
