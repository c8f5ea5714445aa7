// The day's section tree over the default store: which sections show for today, tomorrow and
// another day, the attendees, subtasks under listed parents, one fetch for two requests, and
// that the root answers exactly once (also when nothing wanted is fetched) or not at all once
// cancelled.
#include "FocusFixture.h"

#include "model/KRCalAttendee.h"
#include "views/focus/FocusItem.h"
#include "services/weather/TLWeatherController.h"

using namespace focustest;
using Keys = KRDefaultKeys;

namespace {

// Builds the value stored under the section setting. All twelve keys get a row in a fixed order,
// and those missing from `enabled` are marked off instead of being dropped. With only the weather
// key given, one row is on and eleven are off.
QVariantList sectionList(const QStringList& enabled)
{
    QVariantList rows;
    for (const QString& key : {Keys::KRTodayShowWeather, Keys::KRTodayShowEvents, Keys::KRTodayShowDueTasks,
                               Keys::KRTodayShowOverdueTasks, Keys::KRTodayShowInProgress, Keys::KRTodayShowTaskStarting,
                               Keys::KRTodayShowNextActions, Keys::KRTodayShowStarredTasks, Keys::KRTodayShowCompletedTasks,
                               Keys::KRTodayShowMeetings, Keys::KRTodayShowNotes, Keys::KRTodayShowAlarms})
        rows << QVariantMap{{Keys::KRTodayViewSectionIDKey, key},
                            {Keys::KRTodayViewSectionTypeKey, Keys::KRTodayViewSectionTypeStandard},
                            {Keys::KRTodayViewSectionEnabledKey, enabled.contains(key)}};
    return rows;
}

// Pins the clock and three days around it, fills the store on request, and runs a root item to its
// answer. `makeRoot` and `run` are used together: one picks the day and sections, the other counts
// answers and collects titles.
class FocusTree : public FocusFixture {
protected:
    void SetUp() override
    {
        FocusFixture::SetUp();
        // A fixed noon keeps "today", "tomorrow" and "overdue" independent of the real date. The
        // meeting from 9 to 10 is already over at that time and is still expected among the day's
        // events.
        platform::Clock::set(local(2026, 6, 10, 12));
        today = local(2026, 6, 10);
        tomorrow = local(2026, 6, 11);
        other = local(2026, 6, 20);
    }

    // Fills a typical store: tasks due today, tomorrow and on the other day, one overdue,
    // one starred, and a meeting today.
    void fillDay()
    {
        task(QStringLiteral("Due now"), local(2026, 6, 10, 17));
        task(QStringLiteral("Due next"), local(2026, 6, 11, 17));
        task(QStringLiteral("Due later"), local(2026, 6, 20, 17));
        // Due two days before the fixed clock, so it belongs to the overdue section, which is
        // shown for today and not for the other days.
        task(QStringLiteral("Late"), local(2026, 6, 8, 17));
        // It has no due date, so the starred section lists it whichever day is asked for and no
        // due section picks it up.
        task(QStringLiteral("Starred"))->setFlagged(true);
        auto meeting = event(QStringLiteral("Meeting"), local(2026, 6, 10, 9), local(2026, 6, 10, 10));
        auto a = store->insertNewObjectOfType<KRCalAttendee>();
        a->setCommonName(QStringLiteral("Ann"));
        a->setEmail(QStringLiteral("ann@example.com"));
        // The attendee is what turns the event into a meeting and gives the attendees section its
        // one row.
        a->setEvent(meeting);
        save();
    }

    // What a run saw: how often the root answered, and the sections of the latest answer with
    // their titles.
    struct Answer {
        int calls = 0;
        QStringList titles;
        KRDFocusItemList sections;
    };

    std::shared_ptr<KRDFocusRootItem> makeRoot(platform::TimeValue day, std::optional<QStringList> wanted)
    {
        auto root = std::make_shared<KRDFocusRootItem>(day, Keys::KRTodaySidebarViewSections);
        // A list given here takes the place of the user's section setting. With `nullopt` the root
        // reads the setting stored under the key passed to it.
        root->overrideGroupSettings = std::move(wanted);
        return root;
    }

    // Runs the root and waits a while past its answer, so a second answer would be seen.
    Answer run(const std::shared_ptr<KRDFocusRootItem>& root)
    {
        // Shared with the handler, because the root could call it after `run` has returned; a
        // plain local would be gone by then.
        auto answer = std::make_shared<Answer>();
        root->fetchSubItemsWithCompletion([answer](const KRDFocusItemList&, const KRDFocusItemList& now, bool immediate) {
            EXPECT_FALSE(immediate);
            ++answer->calls;
            answer->sections = now;
            // Cleared on each call, so a second answer shows up in `calls` and does not double the
            // titles.
            answer->titles.clear();
            for (const auto& s : now)
                answer->titles << s->title;
        });
        // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
        EXPECT_TRUE(kr::test::waitFor([&] { return answer->calls > 0; }, 5000));
        // The condition is never met, so this spins the main loop for the full 100 ms and gives a
        // second answer time to arrive.
        kr::test::waitFor([] { return false; }, 100);
        return *answer;
    }

    platform::TimeValue today = 0, tomorrow = 0, other = 0;
};

} // namespace

TEST_F(FocusTree, SectionsByDay)
{
    fillDay();
    const QStringList taskKeys{Keys::KRTodayShowDueTasks, Keys::KRTodayShowOverdueTasks, Keys::KRTodayShowStarredTasks,
                               Keys::KRTodayShowTaskStarting};
    // Weather is wanted but no title for it is expected: the weather setting is not switched on in
    // this test, so the section drops out.
    const QStringList defaults{Keys::KRTodayShowWeather, Keys::KRTodayShowEvents, Keys::KRTodayShowDueTasks,
                               Keys::KRTodayShowOverdueTasks, Keys::KRTodayShowMeetings};
    struct Case {
        const char* name;
        platform::TimeValue day;
        QStringList wanted;
        QStringList titles;
    };
    // Titles are compared in order. The same due section is called "Due today", "Due Tomorrow" or
    // "Tasks" depending on the day. Sections without rows leave no title: on 20 June the default
    // list shrinks to "Tasks", since the meeting is on the 10th.
    const Case cases[] = {
        {"today, default list", today, defaults,
         {QStringLiteral("Events"), QStringLiteral("Due today"), QStringLiteral("Overdue"), QStringLiteral("Meeting Attendees")}},
        {"today, tasks", today, taskKeys, {QStringLiteral("Due today"), QStringLiteral("Overdue"), QStringLiteral("Tasks Starred")}},
        {"tomorrow, tasks", tomorrow, taskKeys, {QStringLiteral("Due Tomorrow"), QStringLiteral("Tasks Starred")}},
        {"another day, tasks", other, taskKeys, {QStringLiteral("Tasks"), QStringLiteral("Tasks Starred")}},
        {"another day, default list", other, defaults, {QStringLiteral("Tasks")}},
    };
    for (const auto& c : cases) {
        const auto answer = run(makeRoot(c.day, c.wanted));
        EXPECT_EQ(answer.calls, 1) << c.name;
        EXPECT_EQ(answer.titles, c.titles) << c.name;
    }
}

// Sections the tree cannot show are made but never fetched.
TEST_F(FocusTree, FetchesOnlySectionsItMayShow)
{
    fillDay();
    struct Case {
        const char* name;
        platform::TimeValue day;
        QStringList wanted, fetched;
    };
    // Attendees come out of the fetched events, so wanting meetings alone makes the events section
    // fetch. Overdue tasks are wanted in the last case, but on a day other than today that section
    // is not fetched.
    const Case cases[] = {
        {"due only", today, {Keys::KRTodayShowDueTasks}, {Keys::KRTodayShowDueTasks}},
        {"attendees fetch the events", today, {Keys::KRTodayShowMeetings}, {Keys::KRTodayShowEvents}},
        {"overdue on another day", other, {Keys::KRTodayShowOverdueTasks, Keys::KRTodayShowStarredTasks},
         {Keys::KRTodayShowStarredTasks}},
    };
    for (const auto& c : cases) {
        auto root = makeRoot(c.day, c.wanted);
        EXPECT_EQ(run(root).calls, 1) << c.name;
        QStringList fetched;
        // `allItems` also holds the sections that were made and left alone, so `fetchCompleted` is
        // what tells the fetched ones apart.
        for (const auto& item : root->allItems)
            if (auto section = std::dynamic_pointer_cast<KRDFetchRequestFocusItem>(item); section && section->fetchCompleted)
                fetched << section->key;
        EXPECT_EQ(fetched, c.fetched) << c.name;
    }
}

TEST_F(FocusTree, RowsInSections)
{
    fillDay();
    const auto answer = run(makeRoot(today, QStringList{Keys::KRTodayShowEvents, Keys::KRTodayShowMeetings}));
    ASSERT_EQ(answer.titles, (QStringList{QStringLiteral("Events"), QStringLiteral("Meeting Attendees")}));
    const auto events = answer.sections[0]->items();
    ASSERT_EQ(events.size(), 1u);
    const auto row = std::dynamic_pointer_cast<KRDEventFocusItem>(events[0])->eventRow();
    EXPECT_EQ(row->title, QStringLiteral("Meeting"));
    // The row is given the day of the root, not the current time; an event row uses it to decide
    // how to show its times and whether it counts as past.
    EXPECT_EQ(row->referenceTime, today);
    EXPECT_TRUE(row->isMeeting);
    const auto people = answer.sections[1]->items();
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<KRDAttendeeFocusItem>(people[0])->attendeeRow()->name, QStringLiteral("Ann"));

    // Attendees without events: the events fetch still runs and the root waits for it.
    const auto meetingsOnly = run(makeRoot(today, QStringList{Keys::KRTodayShowMeetings}));
    EXPECT_EQ(meetingsOnly.calls, 1);
    // The events section was fetched to find the attendees, but it was not wanted, so it does not
    // appear in the answer.
    EXPECT_EQ(meetingsOnly.titles, QStringList{QStringLiteral("Meeting Attendees")});
}

TEST_F(FocusTree, SubtaskOfListedParentShowsUnderItOnly)
{
    auto parent = task(QStringLiteral("Parent"), local(2026, 6, 10, 17));
    // Parent and child are both due today, so the fetch returns both. The child's earlier time
    // would put it first if it were listed as a row of its own.
    auto child = task(QStringLiteral("Child"), local(2026, 6, 10, 16));
    auto done = task(QStringLiteral("Done"), local(2026, 6, 10, 15));
    parent->addSubTasksObject(child);
    parent->addSubTasksObject(done);
    // Completed at 11, an hour before the fixed clock, while its due date is today like the
    // others'.
    done->setCompletedTime(local(2026, 6, 10, 11));
    save();
    setSetting(Keys::KRTasksCalendarShowCompletedTasks, false);
    const auto answer = run(makeRoot(today, QStringList{Keys::KRTodayShowDueTasks}));
    ASSERT_EQ(answer.sections.size(), 1u);
    const auto rows = answer.sections[0]->items();
    ASSERT_EQ(rows.size(), 1u);
    const auto parentItem = std::dynamic_pointer_cast<KRDTaskFocusItem>(rows[0]);
    EXPECT_EQ(parentItem->taskRow()->title, QStringLiteral("Parent"));
    // The row points back to its item through a weak pointer, so item and row do not keep each
    // other alive.
    EXPECT_EQ(parentItem->taskRow()->userData.lock(), rows[0]);
    ASSERT_EQ(parentItem->count(), 1u); // the completed subtask is stripped
    EXPECT_EQ(std::dynamic_pointer_cast<KRDTaskFocusItem>(parentItem->items()[0])->taskRow()->title, QStringLiteral("Child"));
}

// Nothing wanted is fetched: the root still answers once, with nothing.
TEST_F(FocusTree, AnswersOnceWhenNoWantedSectionFetches)
{
    fillDay();
    struct Case {
        const char* name;
        platform::TimeValue day;
        QStringList enabled;
    };
    // Each case leaves the root with nothing to wait for, by a different way: no section enabled,
    // no weather to show, kinds that give no section here, and a section not fetched on that day.
    const Case cases[] = {
        {"everything off", today, {}},
        {"only weather (no forecast)", today, {Keys::KRTodayShowWeather}},
        {"only notes and alarms", today, {Keys::KRTodayShowNotes, Keys::KRTodayShowAlarms}},
        {"only overdue, another day", other, {Keys::KRTodayShowOverdueTasks}},
    };
    for (const auto& c : cases) {
        setSetting(Keys::KRTodaySidebarViewSections, sectionList(c.enabled));
        const auto answer = run(makeRoot(c.day, std::nullopt));
        // A root that answered only when a fetch finished would stay silent here and the count
        // would be 0.
        EXPECT_EQ(answer.calls, 1) << c.name;
        EXPECT_TRUE(answer.titles.isEmpty()) << c.name;
    }
}

TEST_F(FocusTree, TwoRequestsDuringAFetchMakeOneFetch)
{
    fillDay();
    auto section = KRDFocusItem::focusItemWithTitle<KRDFetchRequestFocusItem>(QStringLiteral("Due"));
    section->fetchRequestResultType = KRDFetchRequestFocusItem::ResultTasks;
    section->fetchRequest = store->taskFetchRequestWithTasksDueBetween(today, endOfDayForTime(defaultTimeZone(), today), false, nullptr);
    // A shared atomic keeps the count right on whatever thread the handler runs, and alive for as
    // long as the section holds the handler.
    auto fetches = std::make_shared<std::atomic<int>>(0);
    section->coreDataObjectsHandler = [fetches](const objectstore::ObjectList&) { ++*fetches; };
    std::vector<KRDFocusItemList> answers;
    const auto handler = [&](const KRDFocusItemList&, const KRDFocusItemList& now, bool) { answers.push_back(now); };
    section->fetchSubItemsWithCompletion(handler);
    // Asked before the main loop has run again, so the first fetch is still open. This request has
    // to join it and not start another.
    section->fetchSubItemsWithCompletion(handler);
    ASSERT_TRUE(kr::test::waitFor([&] { return answers.size() == 2; }, 5000));
    EXPECT_EQ(fetches->load(), 1);
    // The lists hold shared pointers, so equality means that both requests were given the very
    // same items, not two sets built alike.
    EXPECT_EQ(answers[0], answers[1]);
    // Of the dated tasks only "Due now" falls between the start and end of 10 June.
    ASSERT_EQ(answers[0].size(), 1u);

    // Done: later requests answer at once with the same rows.
    bool immediate = false;
    section->fetchSubItemsWithCompletion([&](const KRDFocusItemList&, const KRDFocusItemList& now, bool now_) {
        immediate = now_ && now == answers[0];
    });
    // Checked with no wait in between, so this holds only if the handler ran inside the call
    // itself.
    EXPECT_TRUE(immediate);
}

TEST_F(FocusTree, CancelledOrReleasedRootNeverAnswers)
{
    fillDay();
    int calls = 0;
    const auto handler = [&](const KRDFocusItemList&, const KRDFocusItemList&, bool) { ++calls; };
    auto cancelled = makeRoot(today, QStringList{Keys::KRTodayShowDueTasks});
    cancelled->fetchSubItemsWithCompletion(handler);
    // The fetch has been started but its result is not delivered yet; cancelling now must keep the
    // handler from being called when it arrives.
    cancelled->cancel();
    {
        auto released = makeRoot(today, QStringList{Keys::KRTodayShowDueTasks});
        // The root's last owner goes at the end of this block while its fetch is under way, so the
        // fetch must neither call the handler nor rely on the root being there.
        released->fetchSubItemsWithCompletion(handler);
    }
    // Waits the whole 300 ms, long enough for an unwanted answer to show itself. `calls` is a
    // local, so it has to outlive this wait.
    kr::test::waitFor([] { return false; }, 300);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(cancelled->isCompleted);
}

// The weather row comes from the shared weather controller, here asking the weather service's
// fixture on a local server (see FolderSetup.cpp): first in the list on the days the forecast covers,
// alone when nothing else is wanted, and never while the weather is switched off.
TEST_F(FocusTree, WeatherRowFromTheWeatherService)
{
    fillDay();
    setSetting(Keys::KRCalendarWeatherShowing, true);
    auto& weather = TLWeatherController::sharedWeather();
    ASSERT_TRUE(weather.usable());
    // The controller is shared by the whole program and may already hold a report, so one is
    // requested only when there is none.
    if (!weather.latestReport()) {
        int errors = 0;
        weather.fetchReport([](const TLWeatherReport&) {}, [&errors] { ++errors; });
        // Ends on a report or on an error, so a failed request is reported with its message at
        // once instead of running out the ten seconds.
        ASSERT_TRUE(kr::test::waitFor([&] { return weather.latestReport().has_value() || errors > 0; }, 10000));
        ASSERT_EQ(errors, 0) << weather.errorInfo().toStdString();
    }
    const size_t forecastDays = weather.latestReport()->forecast.size();
    // Seven days counted from 10 June reach to the 16th. The cases below rest on this: the 16th
    // still has a weather row and the 17th has none.
    ASSERT_EQ(forecastDays, 7u);

    const QStringList weatherAndEvents{Keys::KRTodayShowWeather, Keys::KRTodayShowEvents};
    const struct {
        const char* name;
        platform::TimeValue day;
        QStringList wanted;
        bool weatherRow;
        int sections;
    } cases[] = {
        {"today", today, weatherAndEvents, true, 2},
        {"last forecast day", local(2026, 6, 16), weatherAndEvents, true, 1},
        {"past the forecast", local(2026, 6, 17), weatherAndEvents, false, 0},
        {"weather alone", tomorrow, QStringList{Keys::KRTodayShowWeather}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = run(makeRoot(c.day, c.wanted));
        EXPECT_EQ(answer.calls, 1);
        ASSERT_EQ(int(answer.sections.size()), c.sections);
        // The emptiness test comes first, because `front` may not be called on an empty list, as
        // in the case past the forecast.
        const bool first = !answer.sections.empty() && std::dynamic_pointer_cast<KRDWeatherFocusItem>(answer.sections.front());
        EXPECT_EQ(first, c.weatherRow);
        // A weather row carries the day it was built for, so the row of 16 June cannot be showing
        // the forecast of the 10th.
        if (c.weatherRow)
            EXPECT_EQ(std::dynamic_pointer_cast<KRDWeatherFocusItem>(answer.sections.front())->weatherData(), c.day);
    }

    // The controller still holds its report at this point, so the row disappears because of the
    // setting and not for lack of a forecast.
    setSetting(Keys::KRCalendarWeatherShowing, false);
    const auto off = run(makeRoot(today, weatherAndEvents));
    EXPECT_EQ(off.calls, 1);
    EXPECT_EQ(off.titles, QStringList{QStringLiteral("Events")});
}
