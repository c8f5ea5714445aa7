// Event orderings, layout profiles, date texts, place texts and colours.
#include "EventFixture.h"

#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "model/KRItemSorting.h"
#include "platform/time/Clock.h"

#include <algorithm>
#include <random>

class EventPresentationTest : public EventFixture {};

TEST_F(EventPresentationTest, OrderingRules)
{
    // Timed events share the title "A" unless told otherwise, so a comparison is settled by times
    // and not by titles.
    auto at = [&](double start, double end, const QString& title = QStringLiteral("A")) {
        auto e = newEvent(start, end);
        e->setTitle(title);
        return e;
    };
    const double t = local(2026, 5, 4, 9);
    // Starts half a second apart compare by their ends; the longer first.
    auto shortOne = at(t, t + 600);
    // Starts later but ends at t + 3600 against t + 600. Ordering by exact start would put
    // shortOne first; the expected 1 puts it second.
    auto longOne = at(t + 0.5, t + 3600);
    EXPECT_EQ(KRCompareEvents(shortOne.get(), longOne.get()), 1);
    EXPECT_EQ(KRCompareEvents(longOne.get(), shortOne.get()), -1);
    // All-day first, even against an earlier start.
    auto allDay = newEvent(local(2026, 5, 4), local(2026, 5, 4), true);
    auto early = at(local(2026, 5, 3, 6), local(2026, 5, 3, 7));
    EXPECT_EQ(KRCompareEvents(allDay.get(), early.get()), -1);
    // A timed event over midnight is in the multi-day group only for that ordering.
    auto overnight = at(local(2026, 5, 4, 23), local(2026, 5, 5, 2));
    auto morning = at(local(2026, 5, 4, 8), local(2026, 5, 4, 9));
    // Overnight starts at 23:00 and morning at 08:00 on the same day. The multi-day ordering puts
    // overnight first, the plain one goes by start and puts it last.
    EXPECT_EQ(KRCompareEventsMultiDayFirst(overnight.get(), morning.get()), -1);
    EXPECT_EQ(KRCompareEvents(overnight.get(), morning.get()), 1);
    // Same times, same calendar: titles.
    EXPECT_EQ(KRCompareEvents(at(t, t + 60, QStringLiteral("b")).get(), at(t, t + 60, QStringLiteral("a")).get()), 1);
    // Values form.
    const QVariantMap a{{QStringLiteral("isAllDayOrMultiDay"), false}, {QStringLiteral("startDateInternal"), t},
                        {QStringLiteral("endDateInternal"), t + 60}, {QStringLiteral("title"), QStringLiteral("x")}};
    // Differs from a in the flag alone, so the result 1, which places a after b, can come from
    // nothing else.
    QVariantMap b = a;
    b[QStringLiteral("isAllDayOrMultiDay")] = true;
    EXPECT_EQ(KRCompareEventValues(a, b), 1);
    EXPECT_EQ(KRCompareEventValues(a, a), 0);
}

TEST_F(EventPresentationTest, OrderingsAreStrictWeakOrderings)
{
    // Near-equal starts, equal starts with equal and different ends, two calendars of one title.
    auto twin = insert<KRCalCalendar>();
    twin->setTitle(m_calendar->title());
    // A fixed seed gives the same number sequence on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::shared_ptr<KRCalEvent>> events;
    const double base = local(2026, 5, 4, 9);
    for (int i = 0; i < 36; ++i) {
        // Starts lie 0 to 2 seconds after the base in steps of 0.4, with an hour added to some.
        // Chains such as 0, 0.4, 0.8 and 1.2 are where a "nearly equal" rule can break: neighbours
        // tie while the ends of the chain do not.
        const double start = base + 0.4 * double(random() % 6) + 3600.0 * double(random() % 2);
        // Lengths are 0, 10 or 20 minutes, so events without duration take part too.
        auto e = newEvent(start, start + 600.0 * double(random() % 3));
        e->setTitle(QString(QChar(u'a' + int(random() % 3))));
        if (random() % 2)
            e->setCalendar(twin);
        e->setIsAllDay(random() % 7 == 0);
        events.push_back(e);
    }
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (auto compare : {+[](const KRCalEvent* x, const KRCalEvent* y) { return KRCompareEvents(x, y); },
                         +[](const KRCalEvent* x, const KRCalEvent* y) { return KRCompareEventsMultiDayFirst(x, y); }}) {
        for (auto& a : events) {
            EXPECT_EQ(compare(a.get(), a.get()), 0);
            for (auto& b : events) {
                // Swapping the arguments must flip the sign. ASSERT stops at the first failure,
                // since 36 events make 46,656 triples to go through below.
                ASSERT_EQ(compare(a.get(), b.get()), -compare(b.get(), a.get()));
                for (auto& c : events) {
                    const int ab = compare(a.get(), b.get());
                    const int bc = compare(b.get(), c.get());
                    if (ab <= 0 && bc <= 0) {
                        ASSERT_LE(compare(a.get(), c.get()), 0) << "not transitive";
                    }
                    // Ties must chain as well. std::stable_sort requires this of its comparison,
                    // and its behaviour is undefined without it.
                    if (ab == 0 && bc == 0) {
                        ASSERT_EQ(compare(a.get(), c.get()), 0) << "equivalence not transitive";
                    }
                }
            }
        }
        auto sorted = events;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& x, const auto& y) { return compare(x.get(), y.get()) < 0; });
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [&](const auto& x, const auto& y) { return compare(x.get(), y.get()) < 0; }));
    }
    // The keyed sort keeps the comparison's order, ties and a missing event included.
    events.insert(events.begin() + 5, nullptr);
    // Copied after the null entry went in at index 5, so both sorts start from the same sequence
    // and their handling of ties can be compared.
    auto expected = events;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return KRCompareEventsMultiDayFirst(x.get(), y.get()) < 0; });
    KRSortEventsMultiDayFirst(events);
    // Compares pointers position by position, so two tied events in swapped places would fail.
    EXPECT_EQ(events, expected);
}

TEST_F(EventPresentationTest, TimeGridProfiles)
{
    // Noon marks the day to lay out. On this date clocks jump from 02:00 to 03:00, so the day
    // lasts only 23 hours.
    const double day = local(2026, 3, 8, 12); // New York's spring change
    const double d0 = local(2026, 3, 8);
    // Builds a new event per call and asks for its place on that day, with the minimum length
    // given in minutes.
    auto profile = [&](double start, double end, int minimum) {
        return newEvent(start, end)->itemProfileStartEndTimes({}, minimum, day);
    };
    auto p = profile(local(2026, 3, 8, 10), local(2026, 3, 8, 10, 5), 15);
    EXPECT_EQ(p.value(kStartTimeKey).toDouble(), local(2026, 3, 8, 10));
    // The event lasts 5 minutes but is drawn with the 15-minute minimum: 10:00 plus 900 seconds.
    EXPECT_EQ(p.value(kEndTimeKey).toDouble(), local(2026, 3, 8, 10) + 900);

    p = profile(local(2026, 3, 7, 20), local(2026, 3, 8, 8), 15);
    EXPECT_TRUE(p.value(kContinuesBeforeKey).toBool());
    // The start is reported as it is, 20:00 on the day before, and not cut to midnight; the flag
    // tells that the event began earlier.
    EXPECT_EQ(p.value(kStartTimeKey).toDouble(), local(2026, 3, 7, 20));
    p = profile(local(2026, 3, 7, 20), local(2026, 3, 8, 0, 10), 15);
    // Only ten minutes fall on this day, yet the expected end is d0 + 3600 seconds, or 01:00: the
    // 900-second minimum and another 2700 seconds.
    EXPECT_EQ(p.value(kEndTimeKey).toDouble(), d0 + 900 + 2700);

    // Ending exactly at midnight: not on the day.
    EXPECT_TRUE(profile(local(2026, 3, 7, 20), d0, 15).isEmpty());
    p = profile(local(2026, 3, 8, 23), local(2026, 3, 9, 2), 15);
    EXPECT_TRUE(p.value(kContinuesAfterKey).toBool());

    auto allDay = newEvent(local(2026, 3, 8), local(2026, 3, 9), true)->allDayItemProfileStartEndTimes();
    EXPECT_EQ(allDay.value(kStartTimeKey).toDouble(), d0);
    // The last day counts in full, so an all-day event from the 8th to the 9th runs until the
    // final second of the 9th.
    EXPECT_EQ(allDay.value(kEndTimeKey).toDouble(), local(2026, 3, 9, 23, 59, 59));
}

TEST_F(EventPresentationTest, DateTextsSayWhichZoneTheTimesAreIn)
{
    auto event = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    const QString plain = event->presentableEventDateString(1, m_store.get());
    EXPECT_FALSE(plain.contains(QLatin1Char('\n')));
    // Built with the program's own time formatter, so the check does not depend on how the locale
    // writes times.
    const QString times = shortTimeString(nullptr, local(2026, 5, 4, 9)) + QStringLiteral(" - ") + shortTimeString(nullptr, local(2026, 5, 4, 10));
    EXPECT_TRUE(plain.endsWith(QStringLiteral(" ") + times)) << plain.toStdString();
    EXPECT_TRUE(event->presentableEventDateString(2, m_store.get()).contains(QLatin1Char('\n')));

    auto zoned = insert<KRCalCalendar>();
    // The zone is set on the calendar and not on the event; it differs from the display zone,
    // which is what brings the zone name into the text.
    zoned->setTimeZone(QStringLiteral("Europe/Paris"));
    event->setCalendar(zoned);
    const QString two = event->presentableEventDateString(1, m_store.get());
    EXPECT_TRUE(two.contains(QStringLiteral("Europe/Paris"))) << two.toStdString();
    EXPECT_TRUE(two.contains(QStringLiteral("\nIn Local Time:\n")) || two.contains(QStringLiteral(":\n"))) << two.toStdString();

    auto days = newEvent(local(2026, 5, 4), local(2026, 5, 6), true);
    // An all-day event stays on one line even with the argument 2, which split the timed event's
    // text above.
    EXPECT_FALSE(days->presentableEventDateString(2, m_store.get()).contains(QLatin1Char('\n')));
}

TEST_F(EventPresentationTest, EventZonesAreLabelledAndFollowedByLocalTime)
{
    auto event = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    event->setStartDateTimeZone(QStringLiteral("Asia/Tokyo"));
    event->setEndDateTimeZone(QStringLiteral("Asia/Tokyo"));
    const QString text = event->presentableEventDateString(1, m_store.get());
    const auto lines = text.split(QLatin1Char('\n'));
    // The three lines are the times labelled with the event's zone, a heading, and the same times
    // in the display zone without a label.
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Asia/Tokyo"))) << text.toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("In Local Time:"));
    EXPECT_FALSE(lines[2].contains(QStringLiteral("Asia/Tokyo")));

    // Trips of the travel calendar read in one line.
    event->setCalendar(KRCalCalendar::KRBuiltInTravelCalendarUsingStore(m_store.get()));
    // The event still has its Tokyo zones; only the calendar changed, so the single line is due to
    // the travel calendar.
    EXPECT_FALSE(event->presentableEventDateString(1, m_store.get()).contains(QLatin1Char('\n')));

    // Overlap tests without expansion.
    EXPECT_TRUE(event->occursBetweenDates(local(2026, 5, 4, 9, 30), local(2026, 5, 4, 12), false));
    // The window opens at 10:30, half an hour after the event ends. The one above opens at 09:30,
    // inside the event.
    EXPECT_FALSE(event->occursBetweenDates(local(2026, 5, 4, 10, 30), local(2026, 5, 4, 12), false));
}

TEST_F(EventPresentationTest, PlacesAndColour)
{
    auto event = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    EXPECT_EQ(event->locationsFullDescription(), QString());
    auto a = insert<KRLocation>();
    a->setTitle(QStringLiteral("A"));
    auto b = insert<KRLocation>();
    b->setTitle(QStringLiteral("B"));
    event->setLocations({a, b});
    EXPECT_TRUE(event->locationsFullDescription().endsWith(QLatin1Char(' ')));
    // Two one-letter titles leave two characters for separators, the last being the trailing
    // space.
    EXPECT_EQ(event->locationsFullDescription().size(), 4);

    m_calendar->setColor(QColor(Qt::red));
    auto clear = insert<KRTag>();
    // Alpha 0 makes this blue fully transparent. Such a tag colour is passed over, and the
    // calendar's red shows instead.
    clear->setColor(QColor(0, 0, 255, 0));
    event->setTags({clear});
    EXPECT_EQ(event->color(), QColor(Qt::red));
    event->setItemColor(QColor(Qt::green));
    // A colour set on the event itself comes before the calendar's.
    EXPECT_EQ(event->color(), QColor(Qt::green));
}

// Relative day names follow the program's clock, not the system's.
TEST_F(EventPresentationTest, RelativeDayNamesFollowTheProgramsClock)
{
    // With the clock at noon on 4 May, the 3rd, 4th and 5th become yesterday, today and tomorrow,
    // whatever date the machine has.
    platform::Clock::set(local(2026, 5, 4, 12));
    const struct {
        int day;
        const char* name;
    } cases[] = {{3, "yesterday"}, {4, "today"}, {5, "tomorrow"}};
    for (const auto& c : cases) {
        // Adds the expected name to a failure message, since all three cases run through the same
        // check.
        SCOPED_TRACE(c.name);
        const QString text = newEvent(local(2026, 5, c.day, 9), local(2026, 5, c.day, 10))->presentableEventDateString(1, m_store.get());
        EXPECT_TRUE(text.startsWith(QLatin1String(c.name), Qt::CaseInsensitive)) << text.toStdString();
    }
    // Four days ahead there is no relative name. The prefix "to" rules out both "today" and
    // "tomorrow" in one check.
    const QString later = newEvent(local(2026, 5, 8, 9), local(2026, 5, 8, 10))->presentableEventDateString(1, m_store.get());
    EXPECT_FALSE(later.startsWith(QLatin1String("to"), Qt::CaseInsensitive)) << later.toStdString();
}
