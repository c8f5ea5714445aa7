// The timed layout: frames from the overlap profile and the wall clock, on ordinary days and on
// the day the clocks go forward; the base layout and the attributes.
#include "WeekFixture.h"

#include "views/week/WeekLayout.h"

#include <QTime>

using namespace weektest;
using platform::TimeValue;

namespace {

// A week page from Monday 23 March 2026 (the clocks go forward on Sunday the 29th).
class TimedLayout : public ::testing::Test {
protected:
    // The items are filled first, since the layout reads its events from the source it is handed:
    // range, then events, then updateSource(), then the layout. It returns the attributes of 24
    // March only, so tests that use another day look items up with of(). Noon names the day
    // because it lies well away from both midnights.
    VQLayoutAttributesList prepare(const VQItemList& events)
    {
        items.setDateRange(range);
        items.setEvents(events);
        items.updateSource();
        layout.prepareLayoutForSource(items, context);
        return layout.layoutAttributesForDayInterval(WeekCalendarItemDayParser::dayNumberForTime(local(2026, 3, 24, 12)));
    }
    // An item that crosses midnight has separate attributes for the days it touches, so the lookup
    // needs a day of March 2026 as well as the item.
    VQLayoutAttributesPtr of(const VQItemPtr& item, int day = 24)
    {
        return layout.layoutAttributesForItem(item, range, WeekCalendarItemDayParser::dayNumberForTime(local(2026, 3, day, 12)));
    }

    VQCalendarDateRange range{local(2026, 3, 23), local(2026, 3, 29, 23, 59, 59)};
    VQWeekLayoutContext context{VQWeekPageSnapshot(7, 2, local(2026, 3, 24, 12)), VQProfilerSettings{}};
    KRDCalendarWeekItems items;
    KRDCalendarWeekViewTimedItemLayout layout;
};

// Frames are ratios: x and width of the day column, y and height of a 24-hour day, so 09:00 is y =
// 9/24. One second is 1/86400 of that height, and the height tolerance of 1.5 seconds takes in the
// missing second with a little to spare. ASSERT_TRUE leaves only this helper when the attributes
// are null; the calling test goes on.
void expectFrame(const VQLayoutAttributesPtr& a, VQRatioRect expected, const char* what)
{
    ASSERT_TRUE(a) << what;
    EXPECT_NEAR(a->frameRatio.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(a->frameRatio.y, expected.y, 1e-9) << what;
    EXPECT_NEAR(a->frameRatio.width, expected.width, 1e-9) << what;
    // Profiles end a second before the item does.
    EXPECT_NEAR(a->frameRatio.height, expected.height, 1.5 / 86400) << what;
}

} // namespace

// B and C start while A is running, so they are indented by 0.03 and lie over A, which keeps width
// 1. They start ten minutes apart and split the rest of the column with another 0.03 between them:
// 0.03 + 0.47 + 0.03 + 0.47 = 1. The rising zPosition puts the later item on top.
TEST_F(TimedLayout, CascadeExampleKeepsTheFirstItemFullWidth)
{
    layout.setCascades(true);
    auto a = event("A", local(2026, 3, 24, 9), local(2026, 3, 24, 10));
    auto b = event("B", local(2026, 3, 24, 9, 30), local(2026, 3, 24, 11));
    auto c = event("C", local(2026, 3, 24, 9, 40), local(2026, 3, 24, 10, 30));
    const VQLayoutAttributesList day = prepare({a, b, c});
    ASSERT_EQ(day.size(), 3);
    expectFrame(of(a), {0, 9.0 / 24, 1, 1.0 / 24}, "A");
    expectFrame(of(b), {0.03, 9.5 / 24, 0.47, 1.5 / 24}, "B");
    expectFrame(of(c), {0.53, (9 + 40.0 / 60) / 24, 0.47, (50.0 / 60) / 24}, "C");
    EXPECT_EQ(of(a)->zPosition, 1);
    EXPECT_EQ(of(b)->zPosition, 2);
    EXPECT_EQ(of(c)->zPosition, 3);
    // The index counts from zero at the start of the range, Monday the 23rd, so Tuesday is 1.
    EXPECT_EQ(of(c)->dayIndex, 1u);
    EXPECT_EQ(of(c)->maximumNumberOfColumns, 1u);
}

TEST_F(TimedLayout, SameStartsShareTheColumnAndOvernightItemsAreClipped)
{
    VQItemList events;
    for (const char* t : {"x", "y", "z"})
        events << event(t, local(2026, 3, 24, 14), local(2026, 3, 24, 15));
    // On the 24th only 00:00 to 01:00 of this item is left, 60 minutes. That is below the floor of
    // 30 + 45 = 75 minutes, so the expected height is 1.25/24 and not 1/24. It meets none of the
    // 14:00 items and keeps the full width.
    auto night = event("night", local(2026, 3, 23, 22), local(2026, 3, 24, 1));
    events << night;
    prepare(events);
    // The overnight item was appended last, at index 3, so the loop stops before it. The three x
    // values are 0, 1/3 and 2/3, in the order the events were given.
    for (int i = 0; i < 3; ++i)
        expectFrame(of(events[i]), {i / 3.0, 14.0 / 24, 1.0 / 3, 1.0 / 24}, "three at once");
    // A clipped item is drawn at least the minimum and 45 more minutes long, so its title fits.
    expectFrame(of(night), {0, 0, 1, 1.25 / 24}, "night, second day");
    EXPECT_TRUE(of(night)->continuesBeforeStart);
    ASSERT_TRUE(of(night, 23));
    EXPECT_TRUE(of(night, 23)->continuesAfterEnd);
    // Days without timed items have nothing.
    EXPECT_TRUE(layout.layoutAttributesForDayInterval(WeekCalendarItemDayParser::dayNumberForTime(local(2026, 3, 26, 12))).isEmpty());
}

// This day has only 23 hours, and 03:00 comes two elapsed hours after midnight. Dividing elapsed
// time would put the items at 2/24 and 11/24; the wall clock gives 3/24 and 12/24, in line with
// the hours of the other days. An hour stays 1/24 high.
TEST_F(TimedLayout, WallClockOnTheDayTheClocksGoForward)
{
    auto three = event("three", local(2026, 3, 29, 3), local(2026, 3, 29, 4));
    auto noon = event("noon", local(2026, 3, 29, 12), local(2026, 3, 29, 13));
    prepare({three, noon});
    expectFrame(of(three, 29), {0, 3.0 / 24, 1, 1.0 / 24}, "03:00");
    expectFrame(of(noon, 29), {0, 12.0 / 24, 1, 1.0 / 24}, "12:00");
}

TEST_F(TimedLayout, DeepCascadesStayInsideTheColumn)
{
    // Every item starts half an hour after the last and all run to the evening: each one indents.
    layout.setCascades(true);
    // Item 39 starts at 39 * 30 minutes = 19:30 and the others still run until 23:30, so all 40
    // overlap there. At the 0.03 step of the cascade example, 39 indents would come to 1.17, past
    // the right edge. The indent still counts to 39, while x and width have to stay within bounds.
    VQItemList events;
    for (int i = 0; i < 40; ++i)
        events << event(QString::number(i), local(2026, 3, 24, 0, 0) + i * 1800.0, local(2026, 3, 24, 23, 30));
    const VQLayoutAttributesList day = prepare(events);
    ASSERT_EQ(day.size(), 40);
    EXPECT_EQ(of(events[39])->indent, 39u);
    for (const auto& a : day) {
        EXPECT_GE(a->frameRatio.width, 0.0);
        EXPECT_GE(a->frameRatio.x, 0.0);
        EXPECT_LE(a->frameRatio.x, 1.0);
    }
}

TEST_F(TimedLayout, OverlapsShareTheColumnSideBySideAndNeverCoverEachOther)
{
    // Times as "HH:MM-HH:MM" on one day; the narrowest item each group may get.
    const struct {
        const char* name;
        QStringList spans;
        // A lower bound set by how many items run at once. In the chain the second and third only
        // touch at 15:00, so two share the column at most and get half. In the last group 09:00,
        // 13:00 and 13:30 run together, which gives a third.
        double narrowest;
    } groups[] = {
        {"half an hour apart", {"10:00-11:00", "10:30-11:30"}, 0.5},
        {"a chain, the middle one inside the first", {"14:00-15:30", "14:30-15:00", "15:00-16:00"}, 0.5},
        {"adjacent items keep the full width", {"13:00-14:00", "14:00-14:30"}, 1.0},
        {"late starters beside a long item", {"09:00-17:00", "11:00-12:00", "13:00-14:00", "13:30-15:00"}, 1.0 / 3},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(g.name);
        VQItemList events;
        for (const QString& span : g.spans) {
            // In "10:00-11:00" the first five characters are the start, and position 6 is the
            // first one after the dash.
            const QTime s = QTime::fromString(span.left(5), QStringLiteral("HH:mm")), e = QTime::fromString(span.mid(6), QStringLiteral("HH:mm"));
            events << event(span, local(2026, 3, 24, s.hour(), s.minute()), local(2026, 3, 24, e.hour(), e.minute()));
        }
        prepare(events);
        for (int i = 0; i < events.size(); ++i) {
            const VQRatioRect a = of(events[i])->frameRatio;
            EXPECT_GE(a.width, g.narrowest - 1e-9) << g.spans[i].toStdString();
            EXPECT_LE(a.x + a.width, 1.0 + 1e-9);
            EXPECT_EQ(of(events[i])->indent, 0u);
            for (int j = i + 1; j < events.size(); ++j) {
                const VQRatioRect b = of(events[j])->frameRatio;
                // Two frames keep clear of each other when they are apart on either axis. The 1e-9
                // lets frames share an edge, such as 0 + 0.5 against 0.5, whatever the rounding.
                const bool sideBySide = a.x + a.width <= b.x + 1e-9 || b.x + b.width <= a.x + 1e-9;
                const bool oneAfterTheOther = a.y + a.height <= b.y + 1e-9 || b.y + b.height <= a.y + 1e-9;
                EXPECT_TRUE(sideBySide || oneAfterTheOther) << g.spans[i].toStdString() << " covers " << g.spans[j].toStdString();
            }
        }
        // The groups share one layout object within this test, so the attributes of one group are
        // dropped before the next is prepared.
        layout.clearPreparedLayout();
    }
}

// The second prepare follows moveItem() without updateSource() or a clear in between: the move
// already shows in the source, and preparing replaces the old attributes. The new y is 12/24,
// while the list from the first prepare still says 9/24. After the clear the timed layout answers
// null for an item instead of making attributes up.
TEST_F(TimedLayout, ClearingForgetsAndPreparingAgainReplacesTheDay)
{
    auto a = event("A", local(2026, 3, 24, 9), local(2026, 3, 24, 10));
    const VQLayoutAttributesList first = prepare({a});
    auto moved = a->mutableCopy();
    moved->setCalendarItemStartTime(local(2026, 3, 24, 12), true);
    EXPECT_TRUE(items.moveItem(a, moved, 1));
    layout.prepareLayoutForSource(items, context);
    // Lists handed out earlier keep their state.
    EXPECT_NEAR(first[0]->frameRatio.y, 9.0 / 24, 1e-9);
    EXPECT_NEAR(of(moved)->frameRatio.y, 12.0 / 24, 1e-9);
    layout.clearPreparedLayout();
    EXPECT_FALSE(of(moved));
}

TEST(BaseLayout, AnswersNothingPreparedAndMakesUnstoredAttributes)
{
    VQCalendarWeekViewLayout base;
    const VQCalendarDateRange range(local(2026, 3, 23), local(2026, 3, 29, 23, 59, 59));
    EXPECT_TRUE(base.layoutAttributesForDayInterval(1).isEmpty());
    EXPECT_TRUE(base.layoutAttributesForRange(range).isEmpty());
    auto item = event("A", local(2026, 3, 24, 9), local(2026, 3, 24, 10));
    // The base layout makes a new object per call, so two calls with the same arguments give
    // different pointers. Only the day interval is taken from the call, here 42; dayIndex stays 0
    // although the item lies on the second day of the range.
    const VQLayoutAttributesPtr a = base.layoutAttributesForItem(item, range, 42);
    ASSERT_TRUE(a);
    EXPECT_NE(a, base.layoutAttributesForItem(item, range, 42));
    EXPECT_EQ(a->alpha, 1.0);
    EXPECT_EQ(a->zPosition, 0.0);
    EXPECT_EQ(a->frame, VQRatioRect{});
    EXPECT_EQ(a->frameRatio, VQRatioRect{});
    EXPECT_EQ(a->dayIndex, 0u);
    EXPECT_EQ(a->dayInterval, 42);

    const QString text = VQCalendarItemLayoutAttributes().description();
    EXPECT_TRUE(text.contains("\t item: (null)\n"));
    EXPECT_TRUE(text.contains("\t continuesAfterEnd: 0\n"));
    EXPECT_TRUE(text.endsWith('}'));
}

TEST(LayoutContext, CapturesTheThemeOnceForWorkers)
{
    auto theme = VQCalendarWeekViewTheme::create()->mutableCopy();
    theme->setTaskStyle(0);
    theme->setShowOverdueTasksOnToday(false);
    theme->setNumberOfDaysInWeek(3);
    // The captured date must come back exactly as set, at noon on the 10th, and not moved to the
    // start of a page.
    theme->setRepresentedDate(local(2026, 3, 10, 12), false);
    KRDCalendarWeekViewTimedItemLayout layout(theme);
    const VQWeekLayoutContext context = layout.captureContext();
    // Later changes of the theme don't reach a captured context.
    theme->setTaskStyle(1);
    EXPECT_EQ(context.profilerSettings.taskStyle, 0);
    EXPECT_EQ(context.profilerSettings.mask(), 2048 | 8192);
    EXPECT_EQ(context.page.numberOfDaysInWeek(), 3u);
    EXPECT_EQ(context.page.firstDayOfWeek(), 0);
    EXPECT_EQ(context.page.representedDate(), local(2026, 3, 10, 12));
}
