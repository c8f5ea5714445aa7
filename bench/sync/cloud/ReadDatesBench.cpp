// Reading 100,000 of the service's date texts with the record value reader, beside a plain reader
// of that one format and beside ICU's SimpleDateFormat parsing the same texts with the same
// pattern in GMT.
#include "sync/cloud/KROnlineObjectTransformer.h"

#include <QCoreApplication>
#include <QStringList>

#include <benchmark/benchmark.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace {
constexpr int kTexts = 100000;

// Dates spread over 30 years, one every 2h 17m 13s, with and without fractions of seconds.
const QStringList& dateTexts()
{
    static const QStringList texts = [] {
        QStringList out;
        out.reserve(kTexts);
        const platform::TimeValue start = 0; // 2001-01-01
        for (int i = 0; i < kTexts; ++i) {
            QString t = KROnlineObjectTransformer::dateToJson(start + double(i) * 8233.0);
            if (i % 4 == 0)
                t.insert(19, QStringLiteral(".123"));
            out << t;
        }
        return out;
    }();
    return texts;
}
} // namespace

static void BM_CloudReadDates(benchmark::State& state)
{
    std::vector<QVariant> values;
    for (const QString& t : dateTexts())
        values.emplace_back(t);
    for (auto _ : state) {
        double sum = 0;
        for (const QVariant& v : values)
            sum += KROnlineObjectTransformer::jsonToDate(v).value_or(0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_CloudReadDates)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// What a good engineer writes for one fixed format: digits read at their fixed places in the
// UTF-16 text, the fields checked against the calendar (month length, leap years, the clock's
// range) and the day counted by arithmetic (days from the civil date, no library, no table), in
// UTC. Nothing generic can beat it: it does no more than the format needs.
namespace {
int plainDigits(const QChar* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

double plainReadDate(const QString& text)
{
    if (text.size() < 19)
        return -1;
    const QChar* p = text.constData();
    if (p[4] != u'-' || p[7] != u'-' || p[10] != u'T' || p[13] != u':' || p[16] != u':')
        return -1;
    const int y = plainDigits(p, 4), m = plainDigits(p + 5, 2), d = plainDigits(p + 8, 2);
    const int h = plainDigits(p + 11, 2), mi = plainDigits(p + 14, 2), s = plainDigits(p + 17, 2);
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y <= 0 || m < 1 || m > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return -1;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > (m == 2 && leap ? 29 : kMonthDays[m - 1]))
        return -1;
    // Days since 1970-01-01 of the proleptic Gregorian date.
    const int yy = y - (m <= 2);
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return double(days) * 86400.0 + h * 3600 + mi * 60 + s - 978307200.0;
}
} // namespace

static void BM_CloudReadDates_PlainReader(benchmark::State& state)
{
    const QStringList& texts = dateTexts();
    for (auto _ : state) {
        double sum = 0;
        for (const QString& t : texts)
            sum += plainReadDate(t);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_CloudReadDates_PlainReader)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The generic parser a team might reach for first; watched, not a target.
static void BM_CloudReadDates_ICU(benchmark::State& state)
{
    std::vector<icu::UnicodeString> values;
    for (const QString& t : dateTexts())
        values.emplace_back(reinterpret_cast<const UChar*>(t.utf16()), int32_t(19)); // the reader's 19 characters
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd'T'HH:mm:ss"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        state.SkipWithError("SimpleDateFormat could not be made");
        return;
    }
    format.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
    format.setLenient(false);
    for (auto _ : state) {
        double sum = 0;
        for (const icu::UnicodeString& v : values) {
            UErrorCode s = U_ZERO_ERROR;
            sum += format.parse(v, s);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_CloudReadDates_ICU)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
