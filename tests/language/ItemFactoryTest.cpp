// Sentences through the data model's factories on a real store file: the installed English
// parsers fill new events and tasks, and typed names reach the store only as fetch arguments.
#include "LanguageFixture.h"

#include "model/ModelFixture.h"

#include "language/NLLanguageParsers.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRTag.h"

// The names stored here are what the sentences refer to after "cal:", "prj:", "ctx:" and "tag:". A
// test that uses another name must insert it first, or the lookup has nothing to find.
class ItemFactoryTest : public LanguageFixtureOn<ModelFixture> {
protected:
    void SetUp() override
    {
        // The base comes first because inserting and saving need its store.
        LanguageFixtureOn<ModelFixture>::SetUp();
        for (const char* title : {"Family", "Work"})
            insert<KRCalCalendar>()->setTitle(QString::fromLatin1(title));
        insert<KRProject>()->setTitle(QStringLiteral("Home"));
        insert<KRContext>()->setTitle(QStringLiteral("Phone"));
        insert<KRTag>()->setTitle(QStringLiteral("family"));
        save();
        nllanguage::installLanguageParsers();
    }
    void TearDown() override
    {
        // The providers are set through static functions and would outlast this fixture, so they
        // are emptied before the base is torn down.
        NLEventParser::setCurrentLanguageParserProvider({});
        NLTaskParser::setCurrentLanguageParserProvider({});
        LanguageFixtureOn<ModelFixture>::TearDown();
    }
    // A missing calendar gives an empty title, so the comparison reports it without dereferencing
    // null.
    static QString titleOf(const std::shared_ptr<KRCalCalendar>& c) { return c ? c->title() : QString(); }
};

TEST_F(ItemFactoryTest, EventsTakeTitlePlaceTimesRepetitionCalendarAndTags)
{
    // With "now" at Wednesday 2026-12-16 10:00, "tomorrow at noon" for 90 minutes runs from 12:00
    // to 13:30 on the 17th, and a meeting without a length gets one hour. The Trip sentence is
    // refused whole: its title is the text as typed, and its times equal those of the undated
    // Review row. "cal: wo" finds Work, but "cal: w" leaves the default calendar, as does the name
    // with a quote and a condition in it.
    const struct {
        const char* text;
        const char* title;
        const char* start;
        const char* end;
        const char* location;
        const char* calendar; // "" for the default one
        int tags;
        bool repeats;
    } rows[] = {
        {"Lunch with Ann tomorrow at noon at Cafe Roma for 90 min", "Lunch with Ann", "2026-12-17 12:00", "2026-12-17 13:30", "Cafe Roma", "", 0, false},
        {"Meeting tomorrow at 3pm cal: wo", "Meeting", "2026-12-17 15:00", "2026-12-17 16:00", "", "Work", 0, false},
        {"Dinner at Luigi's cal: FAM tag: family", "Dinner", "2026-12-16 10:00", "2026-12-16 11:00", "Luigi's", "Family", 1, false},
        {"Standup every weekday at 9 cal: w", "Standup", "2026-12-16 09:00", "2026-12-16 10:00", "", "", 0, true},
        {"Review cal: Wo' OR title != nil", "Review", "2026-12-16 11:00", "2026-12-16 12:00", "", "", 0, false},
        {"Trip Jan 5 until Jan 7", "Trip Jan 5 until Jan 7", "2026-12-16 11:00", "2026-12-16 12:00", "", "", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The default calendar is learned from a throwaway event, and again for each row, so the
        // test need not know its name.
        const auto defaultCalendar = KRCalEvent::eventFromNLPString(QStringLiteral("x"), m_store.get())->calendar();
        auto event = KRCalEvent::eventFromNLPString(QString::fromUtf8(row.text), m_store.get());
        ASSERT_TRUE(event);
        EXPECT_EQ(event->title().toStdString(), row.title);
        EXPECT_EQ(localText(event->startTime()).toStdString(), row.start);
        EXPECT_EQ(localText(event->endTime()).toStdString(), row.end);
        const auto locations = event->locations();
        EXPECT_EQ(locations.empty() ? std::string() : locations.front()->title().toStdString(), row.location);
        EXPECT_EQ(titleOf(event->calendar()).toStdString(), *row.calendar ? row.calendar : titleOf(defaultCalendar).toStdString());
        EXPECT_EQ(int(event->tags().size()), row.tags);
        EXPECT_EQ(event->recurrenceRule() != nullptr, row.repeats);
    }
}

TEST_F(ItemFactoryTest, TasksTakeDueOrStartProjectContextAndTags)
{
    // The names match regardless of case: "home" finds the project "Home".
    auto task = KRCalTask::taskFromNLPString(QStringLiteral("Call mom prj: home ctx: Phone tag: family"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->title(), QStringLiteral("Call mom"));
    ASSERT_TRUE(task->project());
    EXPECT_EQ(task->project()->title(), QStringLiteral("Home"));
    ASSERT_TRUE(task->context());
    EXPECT_EQ(task->context()->title(), QStringLiteral("Phone"));
    EXPECT_EQ(task->tags().size(), 1u);

    task = KRCalTask::taskFromNLPString(QStringLiteral("Remind me to call Bob Friday at 5"));
    ASSERT_TRUE(task);
    // The reminder words are gone, and the title starts with a capital though "call" was typed
    // small.
    EXPECT_EQ(task->title(), QStringLiteral("Call Bob"));
    // Friday after Wednesday the 16th is the 18th, and a bare 5 is read as 17:00.
    EXPECT_EQ(localText(task->dueTime()), QStringLiteral("2026-12-18 17:00"));
    EXPECT_TRUE(task->dueDateIncludesTime());

    task = KRCalTask::taskFromNLPString(QStringLiteral("Write report tomorrow at 9am for 2 hours"));
    ASSERT_TRUE(task);
    EXPECT_EQ(localText(task->startTime()), QStringLiteral("2026-12-17 09:00"));
    // With a length the date is the start, and the due time follows from it: 09:00 plus 2 hours is
    // 11:00.
    EXPECT_EQ(localText(task->dueTime()), QStringLiteral("2026-12-17 11:00"));

    // A sentence no form fits keeps its text as the title.
    task = KRCalTask::taskFromNLPString(QStringLiteral("Workout for 2 hours prj: Home"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->title(), QStringLiteral("Workout for 2 hours prj: Home"));
    // The project named in a refused sentence must not be applied. The task may still have some
    // other project, so only "Home" is ruled out.
    EXPECT_TRUE(!task->project() || task->project()->title() != QStringLiteral("Home"));
}
