// Per-thread date formatters by type.
#include "platform/time/Clock.h"
#include "DateTestSupport.h"

#include "common/date/DateFormatterCache.h"
#include "platform/notifications/NotificationCenter.h"

#include <QDateTime>

#include <atomic>
#include <mutex>
#include <thread>

using namespace datetest;
using platform::TimeValue;

namespace {

// Starts each test in New York with no formatters stored for the main thread, so storage sizes and
// message counts begin from a known state.
class DateFormatterCacheTest : public DisplayZoneFixture {
protected:
    void SetUp() override
    {
        DisplayZoneFixture::SetUp();
        useDisplayZone(QStringLiteral("America/New_York"));
        // Comes after the zone is set: a formatter keeps the zone it was made with, so one made
        // earlier would still show the old zone.
        cache().resetStorage();
    }
    void TearDown() override
    {
        // The controller is shared by the whole process, so formatters left here would reach the
        // next test.
        cache().resetStorage();
        DisplayZoneFixture::TearDown();
    }
    static KRDateFormatterCacheController& cache() { return KRDateFormatterCacheController::sharedController(); }
};

// Counts the console lines that contain a text while alive.
class MessageCounter {
public:
    // The text and the count are static and shared by all instances, so keep only one counter
    // alive at a time; a second would overwrite the first one's state.
    explicit MessageCounter(QString text)
    {
        std::lock_guard lock(mutex());
        s_text = std::move(text);
        s_count = 0;
        // Installed last, when the text and the count are ready for the first message.
        m_previous = qInstallMessageHandler(&handler);
    }
    ~MessageCounter() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count.load(); }

private:
    // Qt takes a plain function pointer here, which is why the state it needs is static. Messages
    // are counted and not passed on to the previous handler.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        if (msg.contains(s_text))
            ++s_count;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static inline QString s_text;
    // Atomic because Qt calls the handler on whichever thread logs.
    static inline std::atomic<int> s_count{0};
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(DateFormatterCacheTest, OneFormatterPerTypeAndThread)
{
    const DateFormatter* mine = cache().formatterForType(3);
    EXPECT_EQ(cache().formatterForType(3), mine);
    // The two kinds of formatter are stored apart, even for the same type number.
    EXPECT_NE(cache().CFFormatterForType(3), mine);
    EXPECT_EQ(cache().CFFormatterForType(3), cache().CFFormatterForType(3, false));

    const DateFormatter* theirs = nullptr;
    size_t theirCount = 0;
    std::thread other([&] {
        theirs = cache().formatterForType(3);
        // A reset on the main thread (below) leaves this thread's formatters alone.
        theirCount = cache().dateFormatterStorage().size();
    });
    // The join makes the other thread's writes visible before they are read. Its formatter belongs
    // to that thread's storage, so the pointer is compared and not used.
    other.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirCount, 1u);

    // This thread holds two entries for type 3, one of each kind; the other thread's is not among
    // them.
    EXPECT_EQ(cache().dateFormatterStorage().size(), 2u);
    cache().resetStorage();
    EXPECT_EQ(cache().dateFormatterStorage().size(), 0u);
    // A reset doesn't disable the cache: the next request makes the formatter anew.
    cache().formatterForType(4);
    EXPECT_EQ(cache().dateFormatterStorage().size(), 1u);
}

TEST_F(DateFormatterCacheTest, FormattersAreExactOnManyThreadsAtOnce)
{
    const TimeValue t = wallTime(QStringLiteral("America/New_York"), 2024, 11, 3, 1, 30);
    const QString want = cache().CFFormatterForType(6)->stringFromTime(t);
    EXPECT_EQ(want, QStringLiteral("11/3/24, 1:30\u202FAM"));
    std::vector<QString> expected;
    // Steps of 7 hours cover every hour of the day over about 29 days, so a formatter disturbed by
    // another thread would show a wrong text.
    for (int n = 0; n < 100; ++n)
        expected.push_back(cache().CFFormatterForType(6)->stringFromTime(t + n * 3600.0 * 7));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            // Each thread asks the cache every time, so it works with its own formatter and
            // compares with the texts made on the main thread.
            for (int round = 0; round < 5; ++round)
                for (int n = 0; n < 100; ++n)
                    if (cache().CFFormatterForType(6)->stringFromTime(t + n * 3600.0 * 7) != expected[n])
                        ++mismatches;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(DateFormatterCacheTest, UnknownTypesFormatNothingAndSayItOnce)
{
    // Types this kind of formatter doesn't know. The loop makes a new counter for each, and the
    // old one is gone by then.
    for (uint32_t type : {12u, 13u, 21u, 0u, 99u}) {
        MessageCounter counter(QStringLiteral("NSFormatter Bad Type: %1").arg(type));
        const DateFormatter* f = cache().formatterForType(type);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->stringFromTime(0.0), QString()) << type;
        // The formatter for an unknown type is stored like any other, so the second request finds
        // it and logs nothing more.
        EXPECT_EQ(cache().formatterForType(type), f);
        EXPECT_EQ(counter.count(), 1) << type;
    }
    // The other kind knows 12, 13 and 21.
    EXPECT_EQ(cache().CFFormatterForType(12)->stringFromTime(wallTime(QStringLiteral("America/New_York"), 2024, 5, 9)),
              QStringLiteral("9 May"));
    MessageCounter counter(QStringLiteral("CFFormatterForType Bad Type: 0"));
    EXPECT_EQ(cache().CFFormatterForType(0)->stringFromTime(0.0), QString());
    cache().CFFormatterForType(0);
    EXPECT_EQ(counter.count(), 1);
}

TEST_F(DateFormatterCacheTest, RelativeDayNames)
{
    const DateFormatter* relative = cache().CFFormatterForType(4, true);
    const DateFormatter* plain = cache().CFFormatterForType(4, false);
    EXPECT_NE(relative, plain);
    // The storage key holds the kind and the flag: 1000 + 4 for the plain formatter and 500 more
    // for the relative one, so the two don't replace each other.
    EXPECT_TRUE(cache().dateFormatterStorage().count(1504));
    EXPECT_TRUE(cache().dateFormatterStorage().count(1004));
    const TimeValue now = platform::currentTime();
    EXPECT_EQ(relative->stringFromTime(now), QStringLiteral("Today"));
    EXPECT_NE(plain->stringFromTime(now), QStringLiteral("Today"));
    EXPECT_EQ(relative->stringFromTime(timeByAddingDays(now, 1)), QStringLiteral("Tomorrow"));
    const QString withTime = cache().CFFormatterForType(5, true)->stringFromTime(timeByAddingDays(now, -1));
    // Type 5 has a date and a time; just the date part becomes a word, and the colon shows that
    // the time is still there.
    EXPECT_TRUE(withTime.startsWith(QStringLiteral("Yesterday"))) << withTime.toStdString();
    EXPECT_TRUE(withTime.contains(QLatin1Char(':'))) << withTime.toStdString();
    // Relative names belong to the date styles; a pattern type ignores the flag.
    EXPECT_EQ(cache().CFFormatterForType(22, true)->stringFromTime(now), cache().CFFormatterForType(22)->stringFromTime(now));

    const MyPrettyDateFormatter pretty;
    EXPECT_EQ(pretty.stringForObjectValue(platform::currentDateTimeLocal()), QStringLiteral("Today"));
    // Anything but a date-time gives no string, even text that looks like a date.
    EXPECT_FALSE(pretty.stringForObjectValue(QVariant(42)).has_value());
    EXPECT_FALSE(pretty.stringForObjectValue(QVariant(QStringLiteral("2024-05-01"))).has_value());
    EXPECT_FALSE(pretty.stringForObjectValue(QVariant()).has_value());
}

TEST_F(DateFormatterCacheTest, PatternsByType)
{
    const QString ny = QStringLiteral("America/New_York");
    const TimeValue t = wallTime(ny, 2024, 5, 9, 14, 5); // a Thursday
    struct Case {
        uint32_t type;
        const char* text;
    };
    // Types 12, 13 and 21 are left out because the two kinds treat them differently. The double
    // space of type 15 is a comma turned into a space beside the space already there; type 16
    // keeps its comma.
    const Case cases[] = {
        {1, "Thursday, May 9, 2024"},
        {3, "5/9/24"},
        {4, "May 9, 2024"},
        {7, "2:05\u202FPM"},
        {8, "2:05PM"}, // every space of the pattern removed, the narrow one before the day period too
        {10, "Thu"},
        {11, "May"},
        {14, "9"},
        {15, "Thu  May 9"},
        {16, "Thu, 05/9"},
        {17, "5/9"},
        {18, "5/9 2:05\u202FPM"},
        {19, "Thu 5/9/24"},
        {20, "May 2024"},
        {22, "2024"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cache().formatterForType(c.type)->stringFromTime(t), QString::fromUtf8(c.text)) << c.type;
        EXPECT_EQ(cache().CFFormatterForType(c.type)->stringFromTime(t), QString::fromUtf8(c.text)) << c.type;
    }
    // The spaces are removed from the pattern itself, not from each formatted text.
    EXPECT_EQ(cache().formatterForType(8)->pattern(), QStringLiteral("h:mma"));

    // Punctuation becomes a space; quoted text of the locale stays quoted.
    UErrorCode ec = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("pt_BR"), ec);
    EXPECT_EQ(KRDateFormatterCacheController::EEE_MMM_d(), QStringLiteral("EEE  d 'de' MMM"));
    icu::Locale::setDefault(icu::Locale("de_DE"), ec);
    // Each double space is a punctuation mark turned into a space next to the existing one.
    EXPECT_EQ(KRDateFormatterCacheController::EEE_MMM_d(), QStringLiteral("EEE  d  MMM"));
    // Formatters keep the locale they were made with until the thread's storage is reset.
    EXPECT_EQ(cache().formatterForType(10)->stringFromTime(t), QStringLiteral("Thu"));
    // Without the reset the next line would still give the English "Thu".
    cache().resetStorage();
    EXPECT_EQ(cache().formatterForType(10)->stringFromTime(t), QStringLiteral("Do."));
}

TEST_F(DateFormatterCacheTest, FormattersFollowTheDisplayZoneAtCreation)
{
    const TimeValue t = wallTime(QStringLiteral("UTC"), 2024, 5, 9, 20, 0);
    // 20:00 UTC is 16:00 in New York and 01:30 of the next day in Kolkata.
    EXPECT_EQ(cache().CFFormatterForType(7)->stringFromTime(t), QStringLiteral("4:00\u202FPM"));
    useDisplayZone(QStringLiteral("Asia/Kolkata"));
    // Made before the change: keeps its zone until a reset, which a zone-change handler does.
    EXPECT_EQ(cache().CFFormatterForType(7)->stringFromTime(t), QStringLiteral("4:00\u202FPM"));
    // The handler is called directly, so the check doesn't wait for a posted notification.
    cache().timeZoneChanged(platform::Notification{});
    EXPECT_EQ(cache().CFFormatterForType(7)->stringFromTime(t), QStringLiteral("1:30\u202FAM"));
    EXPECT_EQ(cache().formatterForType(7)->stringFromTime(t), QStringLiteral("1:30\u202FAM"));
    cache().localeChanged(platform::Notification{});
    EXPECT_EQ(cache().dateFormatterStorage().size(), 0u);
}
