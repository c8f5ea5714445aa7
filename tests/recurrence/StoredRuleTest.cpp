// The stored rule on a real store file: its end kept in the stored fields through save and
// fetch, the cached end of a count end, copies and equality, the pattern following an item
// moved to another day, and a file's RRULEs and zone rules kept until the pattern or the zone
// changes.
#include "model/TaskFixture.h"

#include "common/date/NSDateExtensions.h"
#include "platform/time/Clock.h"
#include "recurrence/KRRecurringEventExpander.h"

#include <QTimeZone>

#include <functional>

using platform::TimeValue;

class StoredRuleTest : public TaskFixture {
protected:
    // Reads the rule again through a newly opened store, so that checks see what reached the file
    // and not the values still held in memory. Each call replaces m_reader; changes made to a
    // reread rule must be saved with save(m_reader.get()) before the next call.
    std::shared_ptr<KRCalRecurrenceRule> reread(const KRCalRecurrenceRule& rule)
    {
        m_reader = freshStore();
        return refetch<KRCalRecurrenceRule>(rule, m_reader.get());
    }
    // Held as a member so that the store outlives reread() and the returned rule can still be
    // changed and saved.
    std::unique_ptr<KRModelStore> m_reader;
};

TEST_F(StoredRuleTest, EndsSurviveSaveAndFetchInTheirStoredFields)
{
    auto byDate = insert<KRCalRecurrenceRule>();
    byDate->setDailyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithEndDate(local(2026, 3, 15, 8)));
    auto counted = insert<KRCalRecurrenceRule>();
    counted->setDailyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(10));
    auto open = insert<KRCalRecurrenceRule>();
    // The rule first gets a count and then loses it, so the test shows that clearing an end resets
    // the stored fields and does not merely leave them at their defaults.
    open->setDailyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(4));
    open->setRecurrenceEnd(std::nullopt);
    save();

    auto d = reread(*byDate);
    ASSERT_TRUE(d->recurrenceEnd());
    EXPECT_TRUE(d->recurrenceEnd()->usesEndDate());
    // The end was given as 08:00 and is kept as the last second of that day.
    EXPECT_EQ(d->recurrenceEnd()->endTime(), local(2026, 3, 15, 23, 59, 59));
    // -1 marks a rule without a count; for an end by date, only the date field carries the end.
    EXPECT_EQ(d->integerForKey(QStringLiteral("occurrenceCount")), -1);
    // The rule's own field holds the day shifted to GMT, while the end object above gives it back
    // in the display zone. Comparing one with the other without the shift would be off by the
    // zone's offset.
    EXPECT_EQ(d->endTime(), NSDateExtensions::adjustedToGMT(local(2026, 3, 15, 23, 59, 59)));
    EXPECT_FALSE(d->creationTimeZone().isEmpty());

    auto c = reread(*counted);
    EXPECT_EQ(c->integerForKey(QStringLiteral("occurrenceCount")), 10);
    // A count end leaves the date empty until a cached end has been worked out for it.
    EXPECT_TRUE(c->valueForKey(QStringLiteral("endDate")).isNull());
    ASSERT_TRUE(c->recurrenceEnd());
    EXPECT_FALSE(c->recurrenceEnd()->hasCachedEndDate());

    auto o = reread(*open);
    EXPECT_FALSE(o->recurrenceEnd());
    EXPECT_EQ(o->integerForKey(QStringLiteral("occurrenceCount")), -1);
    EXPECT_TRUE(o->valueForKey(QStringLiteral("endDate")).isNull());
}

TEST_F(StoredRuleTest, CachedEndIsStoredWithoutCountingAsAChange)
{
    auto rule = insert<KRCalRecurrenceRule>();
    rule->setWeeklyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(10));
    save();
    // Saving resets the change mark, so the next check shows the effect of caching alone.
    EXPECT_FALSE(rule->recurrenceEndChanged());
    rule->setCachedRecurrenceEndTime(local(2026, 5, 12, 9));
    EXPECT_FALSE(rule->recurrenceEndChanged());
    // The cached end does not count as a change of the end, yet this save must still write it.
    save();
    auto r = reread(*rule);
    ASSERT_TRUE(r->recurrenceEnd());
    EXPECT_EQ(r->recurrenceEnd()->occurrenceCount(), 10);
    EXPECT_EQ(r->recurrenceEnd()->cachedEndTime(), local(2026, 5, 12, 23, 59, 59));
    // A cached end is stored in the same field as an end by date. The count beside it tells the
    // two apart: 10 here, -1 for a real end date.
    EXPECT_EQ(r->endTime(), NSDateExtensions::adjustedToGMT(local(2026, 5, 12, 23, 59, 59)));

    // Copies drop the cached end; equality ignores it; a save without a change of the end keeps it.
    EXPECT_FALSE(r->recurrenceEnd()->copy().hasCachedEndDate());
    EXPECT_EQ(*r->recurrenceEnd(), KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(10));
    auto copy = r->copy();
    EXPECT_FALSE(copy->recurrenceEnd()->hasCachedEndDate());
    EXPECT_TRUE(copy->isEqualToRecurrenceRule(*r));
    // The interval is already 1. The save that follows must not clear the cached end as a side
    // effect.
    r->setInterval(1);
    save(m_reader.get());
    EXPECT_EQ(reread(*rule)->recurrenceEnd()->cachedEndTime(), local(2026, 5, 12, 23, 59, 59));
}

TEST_F(StoredRuleTest, ImportedRuleTextStaysUntilThePatternOrTheEndChanges)
{
    // Turns the kept rules back into their text, in order, so that they can be compared with the
    // file's lines.
    const auto imported = [](const KRCalRecurrenceRule& r) {
        QStringList out;
        for (const auto& ic : r.importedICRecurrenceRules())
            out << ic->valueText();
        return out;
    };
    // Two rules for one series, on the 100th and the 200th day of the year, so that both their
    // number and their order are checked.
    const QStringList file{QStringLiteral("FREQ=YEARLY;COUNT=5;BYYEARDAY=100"), QStringLiteral("FREQ=YEARLY;COUNT=5;BYYEARDAY=200")};
    auto rule = insert<KRCalRecurrenceRule>();
    rule->setYearlyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(5));
    rule->setImportedICRecurrenceRules({ICRecurrenceRule::ruleWithValueText(file[0]), ICRecurrenceRule::ruleWithValueText(file[1])});
    rule->setStartWallClock(QStringLiteral("20240331T023000"));
    save();
    auto r = reread(*rule);
    EXPECT_EQ(imported(*r), file);
    EXPECT_EQ(r->startWallClock(), QStringLiteral("20240331T023000"));
    // A copy is a rule of its own; caching the end and setting an equal value change nothing.
    EXPECT_TRUE(r->copy()->importedICRecurrenceRules().empty());
    // Unlike the imported rule text, the wall clock of the start goes along with a copy.
    EXPECT_EQ(r->copy()->startWallClock(), QStringLiteral("20240331T023000"));
    // 10 April is the 100th day of 2030. Caching an end derived from the count leaves the pattern
    // as it was, so the text must stay.
    r->setCachedRecurrenceEndTime(local(2030, 4, 10, 9));
    r->setInterval(1);
    save(m_reader.get());
    EXPECT_EQ(imported(*reread(*rule)), file);

    // One edit that alters the pattern or the end, with a name for the failure message.
    struct Change {
        const char* what;
        std::function<void(KRCalRecurrenceRule&)> apply;
    };
    // After any of these edits the file's text would describe a different series than the stored
    // fields do, so each one alone has to drop it.
    const Change changes[] = {
        {"interval", [](KRCalRecurrenceRule& x) { x.setInterval(2); }},
        {"months", [](KRCalRecurrenceRule& x) { x.setMonthsOfTheYear(QList<int>{4}); }},
        {"ordinal weekdays", [](KRCalRecurrenceRule& x) { x.setNthWeekDaysOfTheMonth({KRNthWeekDay{2, 1}}); }},
        {"count", [](KRCalRecurrenceRule& x) { x.setRecurrenceEnd(KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(6)); }},
        {"end date", [](KRCalRecurrenceRule& x) { x.setRecurrenceEnd(KRCalRecurrenceEnd::recurrenceEndWithEndDate(local(2030, 1, 1))); }},
    };
    for (const auto& c : changes) {
        // Each edit gets a new rule with its own text; on a shared rule the first edit would drop
        // the text and hide whether the later ones do.
        auto fresh = insert<KRCalRecurrenceRule>();
        fresh->setYearlyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(5));
        fresh->setImportedICRecurrenceRules({ICRecurrenceRule::ruleWithValueText(file[0])});
        save();
        auto other = reread(*fresh);
        c.apply(*other);
        save(m_reader.get());
        // The rule is read once more after saving, since the text has to be gone from the file and
        // not only from the edited object.
        EXPECT_TRUE(reread(*fresh)->importedICRecurrenceRules().empty()) << c.what;
    }
}

TEST_F(StoredRuleTest, FileZoneRulesStepTheSeriesUntilAnotherZoneIsChosen)
{
    // A 1997 VTIMEZONE: summer time from the first Sunday of April, so 20 March stays standard
    // time after 2007, when the system's New York moved to the second Sunday of March.
    const QString rules = QStringLiteral(
        "BEGIN:VTIMEZONE\r\nTZID:US-Eastern\r\n"
        "BEGIN:STANDARD\r\nDTSTART:19671029T020000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
        "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:19870405T020000\r\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=4\r\n"
        "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n");
    // Builds instants in UTC, so that the expected values do not depend on the display zone or on
    // the zone rules under test.
    const auto utc = [](int y, int mo, int d, int h) { return platform::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, 0), QTimeZone::utc())); };
    // Expands a yearly series that starts on 20 March 1997 at 14:00 UTC, which is 09:00 standard
    // time in New York, and returns its one start in 2008. Any other number of starts gives
    // noDateTime, which fails the comparison.
    const auto startIn2008 = [&](const KRCalRecurrenceRule& r) {
        const auto dates = KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(r, utc(1997, 3, 20, 14), 3600, false, utc(2008, 1, 1, 0),
                                                                                        utc(2008, 12, 31, 0), 5);
        return dates.size() == 1 ? dates.front() : platform::noDateTime;
    };
    auto rule = insert<KRCalRecurrenceRule>();
    rule->setYearlyRecurrenceWithInterval(1, std::nullopt);
    // The zone is set before its rules, because choosing another zone afterwards discards them, as
    // the end of this test shows.
    rule->setCreationTimeZone(QStringLiteral("America/New_York"));
    rule->setCreationZoneRules(rules);
    save();

    // Read again from the file, as after a restart: the file's rules, not New York's.
    auto r = reread(*rule);
    EXPECT_EQ(r->creationZoneRules(), rules);
    // Under the file's rules 20 March is still standard time, so 09:00 is 14:00 UTC. The system's
    // New York would already have summer time and give 13:00 UTC.
    EXPECT_EQ(startIn2008(*r), utc(2008, 3, 20, 14));
    // Zone rules belong to how the series steps, so a copy keeps them, whereas imported rule text
    // is left behind.
    EXPECT_EQ(r->copy()->creationZoneRules(), rules);
    r->setInterval(1);
    save(m_reader.get());
    EXPECT_EQ(reread(*rule)->creationZoneRules(), rules);

    // Another zone chosen for the series replaces the file's.
    r = reread(*rule);
    r->setCreationTimeZone(QStringLiteral("America/Chicago"));
    save(m_reader.get());
    r = reread(*rule);
    EXPECT_TRUE(r->creationZoneRules().isEmpty());
    // 08:00 in Chicago, summer time there.
    EXPECT_EQ(startIn2008(*r), utc(2008, 3, 20, 13));
}

TEST_F(StoredRuleTest, StoredCountBelowOneReadsAsNoEnd)
{
    // A count of 0 used to read as a count end of 0, whose expansion is empty.
    auto rule = insert<KRCalRecurrenceRule>();
    rule->setDailyRecurrenceWithInterval(1, std::nullopt);
    save();
    // Writes the raw field by its key, not through an end object, to put a 0 into the store.
    rule->setValue(qint64(0), QStringLiteral("occurrenceCount"));
    save();
    EXPECT_FALSE(reread(*rule)->recurrenceEnd());

    // Never given an end: the stored default is no count.
    auto bare = insert<KRCalRecurrenceRule>();
    save();
    EXPECT_EQ(reread(*bare)->integerForKey(QStringLiteral("occurrenceCount")), -1);
    EXPECT_FALSE(reread(*bare)->recurrenceEnd());
}

TEST_F(StoredRuleTest, StoredWeekNumberOutsideTheRangeReadsAsLast)
{
    auto rule = insert<KRCalRecurrenceRule>();
    // Asks for the seventh Tuesday, which no month has. The week number reads back as -1, the last
    // one, while the weekday 3 stays.
    rule->setMonthlyRecurrenceWithInterval(1, 3, 7, std::nullopt);
    save();
    // Stops the test here if the list is empty, since first() needs an element.
    ASSERT_EQ(reread(*rule)->nthWeekDaysOfTheMonth().size(), 1);
    EXPECT_EQ(reread(*rule)->nthWeekDaysOfTheMonth().first(), (KRNthWeekDay{3, -1}));
}

TEST_F(StoredRuleTest, PatternFollowsAMovedItem)
{
    // make sets the pattern, the item then moves from one time to the other, and check looks at
    // the pattern that results.
    struct Case {
        const char* name;
        std::function<void(KRCalRecurrenceRule&)> make;
        TimeValue from, to;
        std::function<void(const KRCalRecurrenceRule&)> check;
    };
    // In the first case Thursday takes Monday's place and Wednesday stays: {2, 4} becomes {4, 5}.
    // In the second, Wednesday is already listed, so nothing changes. 24 April is both the fourth
    // and the last Friday; a rule for the last one stays at -1, but a move to 10 April, which is
    // not the last, turns it into 2.
    const Case cases[] = {
        {"Mon+Wed moved Monday to Thursday", [](auto& r) { r.setWeeklyRecurrenceWithInterval(1, {2, 4}, std::nullopt); }, local(2026, 3, 16, 9),
         local(2026, 3, 19, 9), [](auto& r) { EXPECT_EQ(r.daysOfTheWeek(), KRRuleList(QList<int>{4, 5})); }},
        {"Mon+Wed moved to Wednesday", [](auto& r) { r.setWeeklyRecurrenceWithInterval(1, {2, 4}, std::nullopt); }, local(2026, 3, 16, 9),
         local(2026, 3, 18, 9), [](auto& r) { EXPECT_EQ(r.daysOfTheWeek(), KRRuleList(QList<int>{2, 4})); }},
        {"last Friday to last Friday", [](auto& r) { r.setMonthlyRecurrenceWithInterval(1, 6, -1, std::nullopt); }, local(2026, 3, 27, 9),
         local(2026, 4, 24, 9), [](auto& r) { EXPECT_EQ(r.nthWeekDaysOfTheMonth(), (QList<KRNthWeekDay>{{6, -1}})); }},
        {"last Friday to second Friday", [](auto& r) { r.setMonthlyRecurrenceWithInterval(1, 6, -1, std::nullopt); }, local(2026, 3, 27, 9),
         local(2026, 4, 10, 9), [](auto& r) { EXPECT_EQ(r.nthWeekDaysOfTheMonth(), (QList<KRNthWeekDay>{{6, 2}})); }},
        {"second Tuesday of March to April", [](auto& r) { r.setYearlyRecurrenceWithInterval(1, 3, 2, {3}, std::nullopt); }, local(2026, 3, 10, 9),
         local(2026, 4, 14, 9),
         [](auto& r) {
             // 10 March and 14 April are both second Tuesdays, so the position holds and only the
             // month changes.
             EXPECT_EQ(r.nthWeekDaysOfTheMonth(), (QList<KRNthWeekDay>{{3, 2}}));
             EXPECT_EQ(r.monthsOfTheYear(), KRRuleList(QList<int>{4}));
         }},
        {"daily", [](auto& r) { r.setDailyRecurrenceWithInterval(1, std::nullopt); }, local(2026, 3, 10, 9), local(2026, 4, 14, 9),
         [](auto& r) { EXPECT_FALSE(r.daysOfTheWeek()); }},
        {"same day", [](auto& r) { r.setWeeklyRecurrenceWithInterval(1, {2}, std::nullopt); }, local(2026, 3, 16, 9), local(2026, 3, 16, 18),
         [](auto& r) { EXPECT_EQ(r.daysOfTheWeek(), KRRuleList(QList<int>{2})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rule = insert<KRCalRecurrenceRule>();
        c.make(*rule);
        // Only the rule is adjusted here; no item is attached to it, and the two times stand for
        // its old and new start.
        rule->updateRuleFromOriginalTime(c.from, c.to);
        c.check(*rule);
    }
    auto ordinal = insert<KRCalRecurrenceRule>();
    ordinal->setMonthlyRecurrenceWithInterval(1, 6, -1, std::nullopt);
    // An ordinal pattern already names its day, so the 3rd must not be added as a day of the month
    // beside it.
    ordinal->makeRuleExplicitForTime(local(2026, 3, 3));
    EXPECT_FALSE(ordinal->daysOfTheMonth());
}

TEST_F(StoredRuleTest, WeeklyTaskMovedToWednesdayIsNextDueTheWednesdayAfter)
{
    // Fixes today as Monday 23 March, after the moved due date and before the expected next one,
    // so the result does not depend on when the test runs.
    platform::Clock::set(local(2026, 3, 23, 10));
    auto task = newTask(QStringLiteral("Report"), local(2026, 3, 16));
    task->setRecurrenceRule(newRule(1), true);
    save();
    // Moves the due date from Monday to Wednesday, and the weekly rule has to move along with it.
    KRCalTask::ChangeDueDatesWithDate(local(2026, 3, 18), {task});
    auto next = task->_setIsComplete(true);
    // The clock is restored before the first assertion, because a failing ASSERT leaves the test
    // at once and the fixed time would carry over into later tests.
    platform::Clock::useSystemTime();
    ASSERT_TRUE(next);
    // A rule still tied to Monday would give a Monday such as 30 March instead.
    EXPECT_TRUE(isSameDayInDefaultTimeZone(next->dueTime(), local(2026, 3, 25)));
}

TEST_F(StoredRuleTest, TemplateRuleFollowsTheAppliedTaskToItsDay)
{
    // A weekly template made on a Monday, applied on a Wednesday: the task repeats on Wednesdays.
    platform::Clock::set(local(2026, 3, 18, 10));
    auto tmpl = insert<KRCalTaskTemplate>();
    tmpl->setTitle(QStringLiteral("Weekly review"));
    tmpl->setStartTime(local(2026, 3, 16));
    tmpl->setEndTime(3600);
    auto rule = insert<KRCalRecurrenceRule>();
    // Lists Monday explicitly, so the list itself has to be rewritten when the template is
    // applied.
    rule->setWeeklyRecurrenceWithInterval(1, {2}, std::nullopt);
    tmpl->setRecurrenceRule(rule, false);
    save();
    auto applied = insert<KRCalTask>();
    tmpl->applyTemplateToTask(applied.get());
    platform::Clock::useSystemTime();
    ASSERT_TRUE(applied->recurrenceRule());
    // Weekday 4 is Wednesday; Monday's 2 must be replaced, not kept beside it.
    EXPECT_EQ(applied->recurrenceRule()->daysOfTheWeek(), KRRuleList(QList<int>{4}));
}
