/*
 * Checks time conversion, ICU-backed zones, calendars and zone names, data folders, translated
 * strings and the bundle's identity. A QDateTime in UTC becomes a TimeValue, counted in seconds,
 * and toUDate() turns that into the milliseconds ICU takes. Three of the ICU tests ask ICU itself
 * for the expected value at run time, so new locale or zone data needs no edit here; the others
 * use fixed numbers. The default zone, default locale, string table root and XDG_DATA_HOME belong
 * to the whole process, so a test sets the one it depends on before calling the helper.
 */
#include "platform/bundle/Bundle.h"
#include "platform/container/Containers.h"
#include "platform/icu/IcuSupport.h"
#include "platform/icu/LocaleData.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/TimeValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/tzfmt.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
namespace ic = platform::icu_support;

TEST(TimeValue, ConversionsAgree)
{
    // 978307200 is 2001-01-01 00:00 UTC in Unix seconds, so that moment is the zero of TimeValue.
    EXPECT_DOUBLE_EQ(fromUnixSeconds(978307200.0), 0.0);
    // European clocks jump forward at 01:00 UTC on this date, so 01:30 is a local time that London
    // skips. A conversion that read these fields as local time there could not return the same
    // value.
    const QDateTime dt(QDate(2026, 3, 29), QTime(1, 30), Qt::UTC);
    const TimeValue t = fromQDateTime(dt);
    EXPECT_EQ(toQDateTime(t), dt);
    EXPECT_DOUBLE_EQ(fromUDate(toUDate(t)), t);
}

TEST(IcuSupport, DefaultZoneFollowsEverywhere)
{
    // Kept because the default zone outlives this test; the last line puts it back, or UTC if no
    // id was set.
    const QString before = ic::defaultTimeZoneId();
    ASSERT_TRUE(ic::setDefaultTimeZone(QStringLiteral("Europe/Berlin")));
    // A refused id must leave the earlier choice in force, which the next line checks.
    EXPECT_FALSE(ic::setDefaultTimeZone(QStringLiteral("Not/AZone")));
    EXPECT_EQ(ic::defaultTimeZoneId(), QStringLiteral("Europe/Berlin"));
    // Summer and winter offsets.
    const TimeValue summer = fromQDateTime(QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC));
    const TimeValue winter = fromQDateTime(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    // Berlin is two hours ahead of UTC in July (2 * 3600 = 7200) and one in January, so the offset
    // has to be worked out for the given instant.
    EXPECT_EQ(ic::defaultZoneOffsetAt(summer), 7200);
    EXPECT_EQ(ic::defaultZoneOffsetAt(winter), 3600);
    // Qt's local time follows too.
    EXPECT_EQ(toQDateTime(summer).toLocalTime().time().hour(), 14);
    ic::setDefaultTimeZone(QStringLiteral("Asia/Kolkata"));
    // 5 h 30 min is 5 * 3600 + 30 * 60 = 19800. A second switch, to a zone with a half hour, shows
    // that nothing is left over from Berlin.
    EXPECT_EQ(ic::defaultZoneOffsetAt(summer), 19800);
    ic::setDefaultTimeZone(before.isEmpty() ? QStringLiteral("UTC") : before);
}

TEST(IcuSupport, ThreadCalendarsAreNotShared)
{
    ic::setDefaultTimeZone(QStringLiteral("America/New_York"));
    // Noon in New York on the day before its clocks go forward. The three instants used below fall
    // at 12:00 on the 7th and 13:00 on the 8th and 9th, far enough from midnight that the extra
    // hour does not change the day.
    const TimeValue base = fromQDateTime(QDateTime(QDate(2026, 3, 7), QTime(17, 0), Qt::UTC));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Sized beforehand so that each thread writes its own element; growing the vector from the
    // threads would need a lock.
    std::vector<const icu::Calendar*> addresses(8);
    // Every thread holds its calendar until all have one: a thread's calendar is freed when the
    // thread ends, and a later thread may be given the same address.
    std::latch allHaveOne(8);
    for (int n = 0; n < 8; ++n) {
        threads.emplace_back([&, n] {
            icu::Calendar& cal = ic::threadCalendar();
            addresses[n] = &cal;
            allHaveOne.arrive_and_wait();
            for (int i = 0; i < 2000; ++i) {
                // ICU calls do nothing once the status holds a failure, so each round starts with
                // a new one.
                UErrorCode st = U_ZERO_ERROR;
                // With one calendar for two threads, another thread's setTime() could come between
                // this call and get(), and the day would be wrong: 9 where i % 3 is 0 and 7 is
                // due.
                cal.setTime(toUDate(base + 86400.0 * (i % 3)), st);
                const int day = cal.get(UCAL_DAY_OF_MONTH, st);
                if (U_FAILURE(st) || day != 7 + (i % 3))
                    ++failures;
            }
        });
    }
    // Joining makes the threads' writes to addresses visible here. The calendars are gone by then,
    // so the pointers are only compared, never followed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j)
            EXPECT_NE(addresses[i], addresses[j]);
    ic::setDefaultTimeZone(QStringLiteral("UTC"));
}

TEST(IcuSupport, FormatsWithIcuPatterns)
{
    auto gmt = ic::createTimeZone(QStringLiteral("GMT"));
    ASSERT_TRUE(gmt);
    EXPECT_FALSE(ic::createTimeZone(QStringLiteral("Mars/Olympus")));
    const TimeValue t = fromQDateTime(QDateTime(QDate(2026, 12, 13), QTime(18, 5, 9, 300), Qt::UTC));
    // "hh" is the 12-hour clock, so 18:05 is written as 06:05, and a single "S" keeps the tenths:
    // 300 ms becomes 3. The zone is passed in, so the process default plays no part.
    EXPECT_EQ(ic::formatTime(t, QStringLiteral("EEE yyyy-MMM-dd hh:mm:ss.S"), QStringLiteral("en_US"), gmt.get()),
              QStringLiteral("Sun 2026-Dec-13 06:05:09.3"));
    EXPECT_FALSE(ic::bestPattern(QStringLiteral("EEEdMMM"), QStringLiteral("en_US")).isEmpty());
}

// ICU's own calendar is the oracle: region from the "rg" keyword, the country or the likely
// subtags; the world's week for regions without data; calendars other than the Gregorian.
TEST(IcuSupport, LocaleFirstWeekdayAsIcuCalendarsHaveIt)
{
    const char* locales[] = {"en_US", "en_US_POSIX", "root", "de", "de_DE", "fr_CA", "en_GB", "en_US@rg=dezzzz",
                             "de_DE@rg=uszzzz", "en_US@rg=de", "ar_SA", "ar_EG", "fa_IR", "he_IL", "th_TH",
                             "ja_JP@calendar=japanese", "und_MV", "en_001", "es_419", "pt", "zh_Hant", "mn", "C", "xx_YY"};
    for (const char* name : locales) {
        UErrorCode st = U_ZERO_ERROR;
        std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(icu::Locale(name), st));
        ASSERT_TRUE(U_SUCCESS(st)) << name;
        // ICU numbers the days from Sunday as 1, so en_US gives 1 and de_DE gives 2.
        EXPECT_EQ(ic::localeFirstWeekday(QString::fromLatin1(name)), int(cal->getFirstDayOfWeek(st))) << name;
    }
    // The default locale when none is named.
    const icu::Locale saved = icu::Locale::getDefault();
    // The weeks of these three start on Saturday, Monday and Sunday, so an answer remembered from
    // an earlier default would fail.
    for (const char* name : {"fa_IR", "de_AT", "en_US"}) {
        UErrorCode st = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), st);
        std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(st));
        EXPECT_EQ(ic::localeFirstWeekday(), int(cal->getFirstDayOfWeek(st))) << name;
    }
    UErrorCode st = U_ZERO_ERROR;
    icu::Locale::setDefault(saved, st);
}

// A date format's "zzz" is the oracle: names of the zone's own, of its metazone, the offset where
// the locale has no name, daylight and standard time, and offset identifiers.
TEST(IcuSupport, ShortZoneNamesAsDateFormatsWriteThem)
{
    const char* zones[] = {"America/New_York", "Europe/Berlin", "Europe/London", "Europe/Dublin", "UTC", "Etc/UTC",
                           "GMT", "Asia/Kolkata", "Australia/Lord_Howe", "America/St_Johns", "GMT+05:30", "US/Pacific",
                           "America/Hermosillo", "Africa/Monrovia", "GMT-00:44:30"};
    // The first instants lie in 1922, 1966 and 1970, when Africa/Monrovia was still 44 min 30 s
    // behind UTC; offsets with seconds are therefore covered by a real zone as well as by
    // GMT-00:44:30.
    const UDate instants[] = {-1.5e12, -1.0e11, 0.0, 1.0e12, 1.7677e12 /* Jan 2026 */, 1.7829e12 /* June 2026 */};
    // Offsets in other words or digits ("UTC+1", Arabic digits) and a locale option take ICU's zone format.
    for (const char* locale : {"en_US", "de_DE", "en_GB", "ja_JP", "fr_FR", "ar_EG", "en_US@numbers=arab", "root"}) {
        // One object serves all zones and instants of its locale, so an answer that stuck to the
        // zone asked before would show up.
        ic::ShortZoneNames names(QString::fromLatin1(locale));
        for (const char* id : zones) {
            auto zone = ic::createTimeZone(QString::fromLatin1(id));
            ASSERT_TRUE(zone) << id;
            auto oracle = ic::createDateFormat(QStringLiteral("zzz"), QString::fromLatin1(locale), zone.get());
            for (UDate t : instants) {
                icu::UnicodeString expected;
                oracle->format(t, expected);
                EXPECT_EQ(names.name(*zone, t), ic::fromUnicode(expected)) << locale << " " << id << " " << t;
            }
        }
    }
}

// Every zone ICU knows, in the log's locale, in January and July of every other year from 1960
// (before and after the metazone tables start, and across the metazones' changes): ICU's zone
// format is the oracle.
TEST(IcuSupport, ShortZoneNamesOfEveryZone)
{
    UErrorCode st = U_ZERO_ERROR;
    const icu::Locale locale("en_US");
    std::unique_ptr<icu::TimeZoneFormat> oracle(icu::TimeZoneFormat::createInstance(locale, st));
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(st));
    ASSERT_TRUE(U_SUCCESS(st));
    ic::ShortZoneNames names(QStringLiteral("en_US"));
    constexpr double kYear = 365.2425 * 86400000.0;
    constexpr double kFirst = -10 * kYear + 14 * 86400000.0; // mid-January 1960
    int compared = 0;
    // snext() returns null at the end. The string belongs to the enumeration and is good only
    // until the next call.
    while (const icu::UnicodeString* id = ids->snext(st)) {
        auto zone = ic::createTimeZone(ic::fromUnicode(*id));
        ASSERT_TRUE(zone) << qPrintable(ic::fromUnicode(*id));
        for (int year = 0; year < 81; year += 2) {
            // Half a mean year after mid-January is mid-July, so both hemispheres are met in
            // standard and in daylight time.
            for (double t : {kFirst + year * kYear, kFirst + (year + 0.5) * kYear}) {
                icu::UnicodeString expected;
                oracle->format(UTZFMT_STYLE_SPECIFIC_SHORT, *zone, t, expected);
                // ASSERT ends the test at the first difference; one wrong rule could otherwise
                // print thousands.
                ASSERT_EQ(names.name(*zone, t), ic::fromUnicode(expected)) << qPrintable(ic::fromUnicode(*id)) << " at " << t;
                ++compared;
            }
        }
    }
    // Each zone gives 41 years * 2 instants = 82 comparisons, so passing takes at least 305 zones.
    // An empty or broken-off enumeration would otherwise pass unnoticed.
    EXPECT_GT(compared, 25000);
}

TEST(Containers, GroupFolderMadeOnFirstUse)
{
    QTemporaryDir home;
    // Has to come before the first path is asked for, so that the folder is made inside the
    // temporary directory and not in the user's data.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const QString p = containers::groupContainerPath(QStringLiteral("TEAM.com.trelmont.corvane"));
    ASSERT_FALSE(p.isEmpty());
    EXPECT_TRUE(QFileInfo(p).isDir());
    EXPECT_TRUE(p.startsWith(home.path()));
    EXPECT_EQ(QFileInfo(p).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_EQ(containers::groupContainerPath(QStringLiteral("TEAM.com.trelmont.corvane")), p);
    EXPECT_TRUE(containers::groupContainerPath(QStringLiteral("../escape")).isEmpty());
    EXPECT_FALSE(containers::cloudDocumentContainerPath().has_value());
}

TEST(Strings, TranslationOrKey)
{
    QTemporaryDir dir;
    // QFile::open() creates no directories, so the language folder must exist first.
    QDir(dir.path()).mkpath(QStringLiteral("de"));
    QFile f(dir.path() + QStringLiteral("/de/CorvaneCommon.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"Today": "Heute"})");
    f.close();
    strings::setTableRoot(dir.path());
    // There is a folder for "de" but none for "de_AT", so the lookup has to fall back from the
    // region to the language.
    strings::setLanguage(QStringLiteral("de_AT"));
    EXPECT_EQ(strings::localizedString(QStringLiteral("Today")), QStringLiteral("Heute"));
    EXPECT_EQ(strings::localizedString(QStringLiteral("Tomorrow")), QStringLiteral("Tomorrow"));
    // No French table exists, so the key comes back; "Heute" here would mean that the German table
    // was still in use.
    strings::setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(strings::localizedString(QStringLiteral("Today")), QStringLiteral("Today"));
    // The temporary directory is deleted when the test ends, so the root must not go on naming it.
    strings::setTableRoot(QStringLiteral(":/strings"));
}

TEST(Bundle, IdentityFromBuild)
{
    EXPECT_EQ(bundle::mainBundleIdentifier(), QStringLiteral("com.trelmont.corvane.helper"));
    EXPECT_FALSE(bundle::infoValue(QStringLiteral("CFBundleShortVersionString")).toString().isEmpty());
    // An unknown key gives an invalid value, which callers can tell from an empty string.
    EXPECT_FALSE(bundle::infoValue(QStringLiteral("Nope")).isValid());
}
