// Both English parsers over 1,000 sentences of the quick-entry forms, beside the same sentences
// only cut into words by ICU's word break iterator: parsing should cost at most 20 times that.
#include "language/NLEventParser_en.h"
#include "language/NLTaskParser_en.h"
#include "language/NLWords.h"
#include "platform/time/Clock.h"

#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

// Each form filled with `fillers` names in turn (a name gains an "x" every ten), so the sentences
// are always the same.
QStringList filled(std::initializer_list<const char*> forms, int fillers)
{
    // Filler i takes names[i % 10] followed by i / 10 letters "x": 0 gives "Ann", 10 gives "Annx",
    // 39 gives "Noaxxx". No two fillers share a name, so a form never yields the same sentence
    // twice.
    const char* names[] = {"Ann", "Bob", "Sue", "Tom", "Eva", "Max", "Ida", "Leo", "Mia", "Noa"};
    QStringList out;
    // Fillers are the outer loop, so neighbouring sentences come from different forms rather than
    // one form repeated with new names.
    for (int i = 0; i < fillers; ++i)
        for (const char* form : forms)
            out << QString::fromLatin1(form).arg(QString::fromLatin1(names[i % 10]) + QString(i / 10, u'x'));
    return out;
}

// 25 forms x 40 fillers: 1,000 sentences.
const QStringList& sentences()
{
    // Built on the first call and kept for the life of the process; callers get a reference to the
    // same list. Adding or dropping a form changes the total, which the benchmark names give as
    // 1000.
    static const QStringList all = filled(
        {"Lunch with %1 tomorrow at noon at Cafe Roma for 90 min", "Call %1 at the office", "Meeting with %1 cal: Work tag: urgent",
         "Dinner (bring wine) with %1", "Standup with %1 every weekday at 9", "Run with %1 every evening at 7",
         "Workshop for %1 Jan 5-7", "Remind me to call %1 Friday at 5 prj: Home", "Remindme about %1 taxes",
         "Read the book by %1", "Call %1 prj: Home ctx: Phone tag: family", "Review with %1 next fri at 3pm",
         "Meeting %1 3pm-5pm", "Conference %1 8am until 6", "Team call %1 every 2 weeks", "Pay %1 rent monthly",
         "Write %1 report tomorrow for 2 hours", "Pick up %1 cake at Bakery tomorrow", "Call %1 in 2 hours",
         "Trip to %1 Jan 5 until Jan 7", "Talk on security with %1", "(Outline) review %1", "Yoga with %1 mondays",
         "Submit %1 report before Friday at 5pm", "Launch %1 2027-02-01 at 14:00"},
        40);
    return all;
}

// Day words and phrases, 20 forms x 50 fillers: 1,000 sentences.
const QStringList& dayPhraseSentences()
{
    // Fifty fillers here, so the longest name is "Noaxxxx" (filler 49, four letters "x").
    static const QStringList all = filled(
        {"Sauna with %1 tomorrow evening at 7", "Retro with %1 Friday afternoon", "Pub quiz with %1 tonight",
         "Drinks with %1 tonight at 9", "Cinema with %1 this weekend", "Budget check-in with %1 next week",
         "Send %1 the invoice by the end of the month", "Exam for %1 15.01.2027", "Offsite with %1 Mon-Tue",
         "Call %1 at half past 3", "Fri 9:30 standup with %1", "Thu 2pm dentist for %1", "Visit %1 the day after tomorrow",
         "Call %1 at 9", "Meditation with %1 every morning at 6:30", "Pay %1 every month on the 1st",
         "Retro with %1 every 2 weeks on Friday", "Review chapters 4-6 with %1 tomorrow", "Massage with %1 at 5pm for an hour",
         "Prepare slides for %1 for Monday"},
        50);
    return all;
}

// One iteration runs the whole list through both parsers, so 1,000 sentences mean 2,000 parses in
// the reported time.
void parseAll(benchmark::State& state, const QStringList& all)
{
    // Words such as "tomorrow" or "Friday" depend on the current time; a fixed clock gives them
    // the same starting point in each run, whatever the day.
    platform::Clock::set(820000000.0);
    // Both parsers are made before the loop and reused for each sentence, so their construction
    // stays out of the measured time.
    auto event = NLEventParser_en::parser();
    auto task = NLTaskParser_en::parser();
    for (auto _ : state) {
        for (const QString& s : all) {
            // Handing the result's size to DoNotOptimize keeps the compiler from dropping a parse
            // whose result is otherwise unused.
            benchmark::DoNotOptimize(event->parseText(s).size());
            benchmark::DoNotOptimize(task->parseText(s).size());
        }
    }
    // The clock was set through a static call, not on an object of this function, so it has to be
    // put back for whatever runs next in the process.
    platform::Clock::useSystemTime();
}

// The list is an argument, so it is complete before parseAll starts its loop and building it is
// not measured.
void BM_ParseSentences1000(benchmark::State& state) { parseAll(state, sentences()); }
BENCHMARK(BM_ParseSentences1000)->Unit(benchmark::kMillisecond);

void BM_ParseDayPhrases1000(benchmark::State& state) { parseAll(state, dayPhraseSentences()); }
BENCHMARK(BM_ParseDayPhrases1000)->Unit(benchmark::kMillisecond);

void BM_TokenizeSentences1000(benchmark::State& state)
{
    for (auto _ : state)
        for (const QString& s : sentences())
            benchmark::DoNotOptimize(nlWordsICU(s, 0, s.size()).size());
}
BENCHMARK(BM_TokenizeSentences1000)->Unit(benchmark::kMillisecond);

} // namespace
