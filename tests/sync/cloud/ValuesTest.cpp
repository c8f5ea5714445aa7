// The cloud record value forms: dates, days with a time of day, zones, colours, texts, numbers
// and lists, read from what a parsed record may hold.
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/KROnlineRecord.h"

#include "platform/time/TimeValue.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

using T = KROnlineObjectTransformer;

namespace {

// A variant that holds a null, which is not the same as QVariant(), which holds nothing; the tests
// pass both, since either may stand where a value is absent.
const QVariant kNull = QVariant::fromValue(nullptr);

// Builds expected values through Qt's own calendar, so they don't depend on the reader being
// tested. It needs a real date and time: QDateTime turns invalid on something like 31 April.
platform::TimeValue valueGmt(int y, int mo, int d, int h, int mi, int s)
{
    return platform::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()));
}

} // namespace

TEST(CloudValues, DateTextsBothWays)
{
    // No date is written as an empty text.
    EXPECT_EQ(T::dateToJson(std::nullopt), QString());
    EXPECT_EQ(T::dateToJson(valueGmt(2015, 6, 1, 7, 30, 0)), QStringLiteral("2015-06-01T07:30:00Z"));

    // Differs from both none and every expected date, so a case shows which of the three came
    // back.
    const platform::TimeValue fallback = 42;
    struct Case {
        QVariant value;
        std::optional<platform::TimeValue> expected;
    };
    // Two outcomes are kept apart: a text that can't be read, even an empty one, gives none, while
    // a null, an unset variant or a number gives the default. The long non-date text passes the 19
    // character minimum, the length of "2015-06-01T07:30:00", so it has to fail on its content.
    // 1900 divides by 100 but not by 400, so it has no 29 February; 2000 has one.
    const std::vector<Case> cases = {
        {QStringLiteral("2015-06-01T07:30:00Z"), valueGmt(2015, 6, 1, 7, 30, 0)},
        {QStringLiteral("2015-06-01T07:30:00.123Z"), valueGmt(2015, 6, 1, 7, 30, 0)}, // fractions not read
        {QStringLiteral("9999-12-31T00:00:00Z"), platform::noDateTime},           // clamped to "no date"
        {QStringLiteral("not a date at all, 19+ chars"), std::nullopt},           // none, not the default
        {QStringLiteral("2015-13-01T07:30:00Z"), std::nullopt},
        // The calendar's own checks, counted without QDate: leap days, month ends, the clock's range.
        {QStringLiteral("2016-02-29T23:59:59Z"), valueGmt(2016, 2, 29, 23, 59, 59)},
        {QStringLiteral("2000-02-29T00:00:00Z"), valueGmt(2000, 2, 29, 0, 0, 0)},
        {QStringLiteral("1900-02-29T00:00:00Z"), std::nullopt},
        {QStringLiteral("2015-02-29T00:00:00Z"), std::nullopt},
        {QStringLiteral("2015-04-31T00:00:00Z"), std::nullopt},
        {QStringLiteral("2015-00-10T00:00:00Z"), std::nullopt},
        {QStringLiteral("2015-06-00T00:00:00Z"), std::nullopt},
        {QStringLiteral("0000-01-01T00:00:00Z"), std::nullopt},
        {QStringLiteral("2015-06-01T24:00:00Z"), std::nullopt},
        {QStringLiteral("2015-06-01T23:60:00Z"), std::nullopt},
        {QStringLiteral("2015-06-01T23:00:60Z"), std::nullopt},
        {QStringLiteral("1601-03-01T12:00:00Z"), valueGmt(1601, 3, 1, 12, 0, 0)}, // before 1970
        {QStringLiteral("2015-06-01"), std::nullopt}, // shorter than 19 characters: none, no crash
        {QString(), std::nullopt},
        {kNull, fallback},
        {QVariant(), fallback},
        {QVariant(12), fallback},
    };
    for (const Case& c : cases)
        EXPECT_EQ(T::jsonToDate(c.value, std::nullopt, fallback), c.expected) << c.value.toString().toStdString();

    // A zone passed in wins over the text's final Z: 07:30 is read as Paris clock time, which in
    // June is 05:30 GMT.
    const QTimeZone paris("Europe/Paris");
    EXPECT_EQ(T::jsonToDate(QStringLiteral("2015-06-01T07:30:00Z"), paris),
              platform::fromQDateTime(QDateTime(QDate(2015, 6, 1), QTime(7, 30), paris)));
}

TEST(CloudValues, DatesReadOnManyThreadsAtOnce)
{
    // The threads only count mismatches here, and the test's own thread checks the total at the
    // end. Odd threads read in Tokyo time and even ones in GMT, so state leaking from one read
    // into another would change a result.
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        const QTimeZone zone = i % 2 ? QTimeZone("Asia/Tokyo") : QTimeZone::utc();
        // The zone is captured by copy because it ends with each pass of the loop; the counter is
        // captured by reference and outlives the threads, as they are waited for below.
        threads.emplace_back(QThread::create([&wrong, zone] {
            const auto expected = T::jsonToDate(QStringLiteral("2020-02-29T23:59:59Z"), zone);
            for (int n = 0; n < 2000; ++n)
                if (T::jsonToDate(QStringLiteral("2020-02-29T23:59:59Z"), zone) != expected)
                    ++wrong;
        }));
        threads.back()->start();
    }
    // Must come before the count is read and before the vector goes: destroying a QThread that
    // still runs aborts the program.
    for (auto& t : threads)
        t->wait();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CloudValues, DayMergedWithTimeOfDay)
{
    const QTimeZone zone("America/New_York");
    // Only the clock time of this value should count. It lies in winter, at 19:15:16 GMT, while
    // the same clock time in June is 18:15:16 GMT, so carrying over the GMT time would land an
    // hour off.
    const platform::TimeValue time = platform::fromQDateTime(QDateTime(QDate(1990, 1, 1), QTime(14, 15, 16), zone));
    EXPECT_EQ(T::jsonToDateMergingTime(QStringLiteral("2015-06-01"), time, zone, std::nullopt),
              platform::fromQDateTime(QDateTime(QDate(2015, 6, 1), QTime(14, 15, 16), zone)));
    // The text's own 09:00 is dropped in favour of the time passed in.
    EXPECT_EQ(T::jsonToDateMergingTime(QStringLiteral("2015-06-01T09:00:00Z"), time, zone, std::nullopt),
              platform::fromQDateTime(QDateTime(QDate(2015, 6, 1), QTime(14, 15, 16), zone)));
    // Without a full day the default comes back, unlike jsonToDate, which gives none for a text it
    // can't read.
    EXPECT_EQ(T::jsonToDateMergingTime(QStringLiteral("2015-06"), time, zone, 7.0), 7.0);
    EXPECT_EQ(T::jsonToDateMergingTime(kNull, time, zone, 7.0), 7.0);
}

TEST(CloudValues, TimeZonesByNameThenOffset)
{
    // Tokyo is nine hours ahead of GMT, so the default can't pass for Paris or for the two hour
    // offset.
    const std::optional<QTimeZone> fallback = QTimeZone("Asia/Tokyo");
    struct Case {
        QString text;
        QByteArray expectedId; // empty: a fixed offset of +2 h
    };
    // The name is tried first and the leading seconds serve when it is unknown:
    // "7200|Nowhere/City|X" ends as a fixed 7200 seconds. Either part may also stand alone.
    const std::vector<Case> cases = {
        {QStringLiteral("7200|Europe/Paris|CEST"), "Europe/Paris"},
        {QStringLiteral("7200|Nowhere/City|X"), {}},
        {QStringLiteral("7200"), {}},
        {QStringLiteral("Europe/Paris"), "Europe/Paris"},
    };
    for (const Case& c : cases) {
        const auto zone = T::jsonToTimeZone(c.text, fallback);
        ASSERT_TRUE(zone) << c.text.toStdString();
        // A fixed offset is the same at every moment, so the current time will do; Paris changes
        // with the season and is compared by its id.
        if (c.expectedId.isEmpty())
            EXPECT_EQ(zone->offsetFromUtc(QDateTime::currentDateTimeUtc()), 7200) << c.text.toStdString();
        else
            EXPECT_EQ(zone->id(), c.expectedId);
    }
    EXPECT_EQ(T::jsonToTimeZone(kNull, fallback), fallback);
    // An unknown name with no seconds to fall back on leaves the default.
    EXPECT_EQ(T::jsonToTimeZone(QStringLiteral("Nowhere/City"), fallback), fallback);

    const QString written = T::timeZoneToJson(QTimeZone("Europe/Paris"));
    // Only the name is looked for, as the Paris offset and abbreviation differ between summer and
    // winter.
    EXPECT_TRUE(written.contains(QStringLiteral("|Europe/Paris|"))) << written.toStdString();
    EXPECT_EQ(T::jsonToTimeZone(written, fallback)->id(), "Europe/Paris");
}

TEST(CloudValues, ColoursInBothForms)
{
    const KRColor fallback = KRColor::rgb(0, 0, 1);
    const KRColor orange = T::jsonToColor(QStringLiteral("#FF8000"), fallback);
    EXPECT_NEAR(orange.toDeviceRGB().component(0), 1.0, 0.01);
    // Hex 80 is 128 of 255, about 0.502, hence the tolerance.
    EXPECT_NEAR(orange.toDeviceRGB().component(1), 0.5, 0.01);
    EXPECT_NEAR(orange.toDeviceRGB().component(2), 0.0, 0.01);
    const KRColor braces = T::jsonToColor(QStringLiteral("{1.000, 0.500, 0.000, 1.000}"), fallback);
    EXPECT_NEAR(braces.toDeviceRGB().component(1), 0.5, 0.01);
    // The default is blue, so a partly read colour would show. "#GG0000" has the right length but
    // no hex digits in its first pair.
    for (const QVariant& bad : {QVariant(QStringLiteral("red")), QVariant(QString()), QVariant(QStringLiteral("#GG0000")),
                                QVariant(QStringLiteral("{a, b}")), kNull, QVariant(3)})
        EXPECT_EQ(T::jsonToColor(bad, fallback), fallback) << bad.toString().toStdString();
}

TEST(CloudValues, TextsNumbersAndLists)
{
    // An empty text counts as absent here, while a number becomes its digits.
    EXPECT_EQ(T::jsonToString(QString(), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(T::jsonToString(5, QStringLiteral("d")), QStringLiteral("5"));
    EXPECT_EQ(T::jsonToString(kNull, QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(T::jsonToString(QVariantList{1}, QStringLiteral("d")), QStringLiteral("d"));

    EXPECT_EQ(T::jsonToInt(QStringLiteral("42abc"), 7), 42);
    // A text without leading digits reads as 0; the default is for null.
    EXPECT_EQ(T::jsonToInt(QStringLiteral("abc"), 7), 0);
    EXPECT_EQ(T::jsonToInt(kNull, 7), 7);
    EXPECT_EQ(T::jsonToInt(3.9, 7), 3); // the integer part, as the service's readers take it
    EXPECT_EQ(T::jsonToInteger(2.5, 0).toDouble(), 2.5); // a fraction stays a fraction
    EXPECT_EQ(T::jsonToDouble(QStringLiteral("2.5"), 0).toDouble(), 2.5);
    EXPECT_EQ(T::jsonToDouble(QVariantMap{}, -1).toInt(), -1);

    EXPECT_EQ(T::jsonToIntegerArray(QVariantList{QStringLiteral("1"), QStringLiteral("7")}, {}), QVariant(QVariantList{qint64(1), qint64(7)}));
    // An empty list is a value of its own and doesn't bring the default.
    EXPECT_EQ(T::jsonToIntegerArray(QVariantList{}, QStringLiteral("d")), QVariant(QVariantList{}));
    EXPECT_EQ(T::jsonToIntegerArray(QVariantList{QVariantMap{}}, QStringLiteral("d")), QVariant(QStringLiteral("d")));
    // One element that can't be read drops the whole list, including the 1 before it.
    EXPECT_EQ(T::jsonToIntegerArray(QVariantList{QStringLiteral("1"), QVariantMap{}}, QStringLiteral("d")), QVariant(QStringLiteral("d")));
    EXPECT_EQ(T::jsonToDictArray(QVariantList{1}, QStringLiteral("d")), QVariant(QStringLiteral("d")));

    // Each break character becomes one space, so the pair \r\n leaves two; the Unicode line
    // separator counts as a break too.
    EXPECT_EQ(T::forceStringToSingleLine(QStringLiteral("a\r\nb\u2028c")), QStringLiteral("a  b c"));
}

TEST(CloudValues, DictionariesOfDates)
{
    const auto texts = T::dictionaryWithDatesToJson({{QStringLiteral("a"), valueGmt(2015, 6, 1, 7, 30, 0)}});
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->value(QStringLiteral("a")).toString(), QStringLiteral("2015-06-01T07:30:00Z"));
    // A value that isn't a date fails the whole dictionary, and the same holds on the way back
    // below.
    EXPECT_FALSE(T::dictionaryWithDatesToJson({{QStringLiteral("a"), QStringLiteral("x")}}));
    const auto dates = T::dictionaryWithJsonToDates(*texts);
    ASSERT_TRUE(dates);
    EXPECT_EQ(dates->value(QStringLiteral("a")).toDouble(), valueGmt(2015, 6, 1, 7, 30, 0));
    EXPECT_FALSE(T::dictionaryWithJsonToDates({{QStringLiteral("a"), QStringLiteral("bad")}}));
}

// A record writes its values itself, in its key order; each value must read as Qt's writer
// would write it, so the service parses the same body.
TEST(CloudValues, RecordJsonWritesValuesAsQtDoes)
{
    // Values at the edges of what JSON can carry: control characters that need escapes, half of a
    // surrogate pair, 2^53, up to which a double holds every integer exactly, a negative zero, and
    // a NaN, for which JSON has no number.
    const QVariantList values = {
        QStringLiteral("plain"), QString(), QStringLiteral("quote \" backslash \\ slash /"),
        QStringLiteral("lines\n\r\ttab\b\f"), QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
        QStringLiteral("Zürich – 東京 😀"), QString(QChar(0xd800)) + QStringLiteral("lone"), true, false, 0, -7,
        qint64(1) << 53, 0.1, 3.0, -0.0, 1e21, 1e-7, std::nan(""), kNull, QVariant(),
        QVariantList{QStringLiteral("a"), 2, QVariantList{}}, QStringList{QStringLiteral("x"), QStringLiteral("y")},
        QVariantMap{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QStringLiteral("t")}}};
    KROnlineRecord record;
    for (qsizetype i = 0; i < values.size(); ++i)
        record.insert(QStringLiteral("k%1").arg(i), values[i]);
    record.insert(QStringLiteral("k0"), QStringLiteral("replaced")); // keeps its place

    for (qsizetype i = 0; i < values.size(); ++i) {
        KROnlineRecord one;
        one.insert(QStringLiteral("k"), values[i]);
        // The value is wrapped in an array because a QJsonDocument holds an array or object at the
        // top; cutting the first and last byte then leaves the value alone, so [true] becomes
        // true.
        const QByteArray qt = QJsonDocument(QJsonArray{QJsonValue::fromVariant(values[i])}).toJson(QJsonDocument::Compact);
        EXPECT_EQ(one.toJson(), "{\"k\":" + qt.mid(1, qt.size() - 2) + "}") << "value " << i;
    }
    const QByteArray whole = record.toJson();
    // Shows that replacing k0 changed its value without moving it behind k1.
    EXPECT_TRUE(whole.startsWith("{\"k0\":\"replaced\",\"k1\":\"\",")) << whole.constData();
    // Text that doesn't parse would give an empty object, so the full count also proves the body
    // is valid JSON.
    EXPECT_EQ(QJsonDocument::fromJson(whole).object().size(), values.size());
}
