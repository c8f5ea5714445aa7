// Zones come from the system's zone database: checked against Python's zoneinfo, which reads the
// same files with a reader of its own.
#include "common/date/TimeZoneManager.h"
#include "platform/icu/IcuSupport.h"
#include "platform/icu/SystemTimeZones.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariantMap>

#include <unicode/basictz.h>

namespace icu_support = platform::icu_support;

namespace {

// Runs the Python program with `input` on its standard input and returns its standard output.
QByteArray runPython(const char* program, const QByteArray& input)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(program)});
    if (!python.waitForStarted())
        return {};
    python.write(input);
    python.closeWriteChannel();
    python.waitForFinished(120000);
    return python.exitCode() == 0 ? python.readAllStandardOutput() : QByteArray();
}

// For each zone name on its input: the zone's GMT offsets in seconds at `count` instants from
// `first`, `step` seconds apart (Unix time), on one line.
const char* const kOffsetsProgram = R"(
import sys
from zoneinfo import ZoneInfo
from datetime import datetime, timezone
args = sys.stdin.readline().split()
first, step, count = int(args[0]), int(args[1]), int(args[2])
out = []
for name in sys.stdin.read().split():
    z = ZoneInfo(name)
    out.append(' '.join(str(int(datetime.fromtimestamp(first + i * step, timezone.utc).astimezone(z)
                                    .utcoffset().total_seconds())) for i in range(count)))
print('\n'.join(out))
)";

int icuOffsetSeconds(const icu::TimeZone& zone, int64_t unixSeconds)
{
    int32_t raw = 0, dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    zone.getOffset(double(unixSeconds) * 1000.0, false, raw, dst, ec);
    EXPECT_TRUE(U_SUCCESS(ec));
    return (raw + dst) / 1000;
}

// Compares the zones with the oracle at `count` instants; reports the first disagreement per zone.
void expectSameOffsets(const QStringList& zones, int64_t first, int64_t step, int count)
{
    const QByteArray input = QByteArray::number(first) + ' ' + QByteArray::number(step) + ' '
                           + QByteArray::number(count) + '\n' + zones.join(QLatin1Char(' ')).toUtf8();
    const QList<QByteArray> lines = runPython(kOffsetsProgram, input).split('\n');
    ASSERT_GE(lines.size(), zones.size()) << "python3 with zoneinfo is needed as the oracle";
    for (qsizetype z = 0; z < zones.size(); ++z) {
        auto zone = icu_support::createTimeZone(zones[z]);
        ASSERT_TRUE(zone) << zones[z].toStdString();
        const QList<QByteArray> expected = lines[z].split(' ');
        ASSERT_EQ(expected.size(), count) << zones[z].toStdString();
        for (int i = 0; i < count; ++i) {
            const int64_t t = first + i * step;
            const int want = expected[i].toInt();
            if (icuOffsetSeconds(*zone, t) != want) {
                ADD_FAILURE() << zones[z].toStdString() << " at Unix time " << t << ": ICU "
                              << icuOffsetSeconds(*zone, t) << ", system " << want;
                break;
            }
        }
    }
}

// The zones the system lists and has files for; offset names ("UTC+01:00") are not zones of the database.
QStringList systemZoneNames()
{
    QStringList names;
    for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
        const QString name = QString::fromUtf8(id);
        if (!name.contains(QLatin1Char('+')) && !name.startsWith(QLatin1String("UTC-"))
            && !name.startsWith(QLatin1String("GMT-"))
            && QFileInfo(icu_support::systemZoneFolder() + QLatin1Char('/') + name).isFile())
            names << name;
    }
    return names;
}

} // namespace

TEST(SystemZoneRules, RecentlyChangedZonesFollowTheSystemDatabase)
{
    // Each of these changed after the rules compiled into the ICU in use; every six days
    // 2022-2027 meets each change of those years.
    const QStringList zones = {QStringLiteral("America/Mexico_City"), QStringLiteral("Africa/Cairo"),
                               QStringLiteral("America/Nuuk"),        QStringLiteral("Asia/Almaty"),
                               QStringLiteral("America/Asuncion"),    QStringLiteral("Asia/Gaza"),
                               QStringLiteral("America/Ciudad_Juarez"), QStringLiteral("America/Coyhaique"),
                               QStringLiteral("America/Santiago"),    QStringLiteral("Asia/Tehran"),
                               QStringLiteral("Africa/Casablanca"),   QStringLiteral("Europe/Dublin"),
                               QStringLiteral("Australia/Lord_Howe"), QStringLiteral("America/Sao_Paulo")};
    expectSameOffsets(zones, 1640995200, 6 * 86400, 305);
}

TEST(SystemZoneRules, EveryZoneAgreesFromNineteenHundredToFarFuture)
{
    // From 1900 on, every 53 days, to 2150: the history, the listed changes and the footer rules
    // that take over after them.
    const QStringList zones = systemZoneNames();
    ASSERT_GT(zones.size(), 300);
    expectSameOffsets(zones, -2208988800, 53 * 86400, 1728);
}

TEST(SystemZoneRules, FormattersAndTheDefaultZoneCarryTheSystemRules)
{
    const platform::TimeValue june2024 = 740145600; // 2024-06-15 12:00 GMT
    auto mexico = icu_support::createTimeZone(QStringLiteral("America/Mexico_City"));
    ASSERT_TRUE(mexico);
    EXPECT_EQ(icu_support::formatTime(june2024, QStringLiteral("HH:mm ZZZZZ"), QStringLiteral("en_US"), mexico.get()),
              QStringLiteral("06:00 -06:00"));

    const QString saved = icu_support::defaultTimeZoneId();
    ASSERT_TRUE(icu_support::setDefaultTimeZone(QStringLiteral("America/Mexico_City")));
    EXPECT_EQ(icu_support::defaultZoneOffsetAt(june2024), -6 * 3600);
    EXPECT_EQ(icu_support::formatTime(june2024, QStringLiteral("ZZZZZ"), QStringLiteral("en_US")),
              QStringLiteral("-06:00"));
    icu_support::setDefaultTimeZone(saved);
}

TEST(SystemZoneRules, TheZoneChooserListsTheSystemZones)
{
    QStringList names;
    for (const QVariant& v : *TimeZoneManager::getRegionsArray())
        names << v.toMap().value(QStringLiteral("name")).toString();
    EXPECT_TRUE(names.contains(QStringLiteral("America/Ciudad_Juarez")));
    EXPECT_TRUE(names.contains(QStringLiteral("America/Coyhaique")));
}

TEST(SystemZoneRules, NamesOutsideTheZoneFolderAndDamagedFilesAreRefused)
{
    // Offset names keep their usual reading (east of GMT), unlike the POSIX-signed files of that name.
    auto plusFive = icu_support::createTimeZone(QStringLiteral("GMT+5"));
    ASSERT_TRUE(plusFive);
    EXPECT_EQ(icuOffsetSeconds(*plusFive, 0), 5 * 3600);
    for (const char* name : {"../zoneinfo/UTC", "/etc/passwd", "Europe/../../etc", "Nowhere/Special", "", "Europe//Berlin", "Europe/Berlin/", "Europe/Ber lin"})
        EXPECT_FALSE(icu_support::createSystemTimeZone(QString::fromLatin1(name))) << name;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile truncated(dir.filePath(QStringLiteral("Cut")));
    QFile original(icu_support::systemZoneFolder() + QStringLiteral("/Europe/Berlin"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && truncated.open(QIODevice::WriteOnly));
    truncated.write(original.readAll().left(300));
    truncated.close();
    qputenv("TZDIR", dir.path().toUtf8());
    EXPECT_FALSE(icu_support::createSystemTimeZone(QStringLiteral("Cut")));
    qunsetenv("TZDIR");
}
