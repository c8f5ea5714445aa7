// Reading 100,000 of the service's date texts with the record value reader, beside ICU's
// SimpleDateFormat parsing the same texts with the same pattern in GMT.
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
BENCHMARK(BM_CloudReadDates)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_CloudReadDates_ICU)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
