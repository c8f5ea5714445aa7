// System events in the month grid: an event that moves to another calendar shows once, in its new
// calendar.
#include "SystemMonthFixture.h"

using namespace systemmonthtest;

TEST_F(SystemMonth, AnEventMovedToAnotherCalendarShowsOnceInItsNewCalendar)
{
    const QString first = addCalendar(QStringLiteral("Office"));
    const QString second = addCalendar(QStringLiteral("Home office"));
    const QString review = QStringLiteral("BEGIN:VEVENT\r\nUID:review\r\nDTSTART:20260115T090000Z\r\nDTEND:20260115T100000Z\r\n"
                                          "SUMMARY:Review\r\nEND:VEVENT\r\n");
    publish(first, review);
    QStringList shown = waitForShown(15, QStringLiteral("Review"), [](const QStringList& s) { return !s.isEmpty(); });
    ASSERT_EQ(shown.size(), 1);
    const CorvaneIDPtr before = CorvaneID::CorvaneIDFromString(shown.first());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->secondaryEKIdentifier(), first);

    // The same event (same UID) now lives in the other calendar.
    EXPECT_EQ(kr::test::removeEvent(first, QStringLiteral("review")), QString());
    publish(second, review);
    shown = waitForShown(15, QStringLiteral("Review"), [&](const QStringList& s) {
        return s.size() == 1 && CorvaneID::CorvaneIDFromString(s.first())->secondaryEKIdentifier() == second;
    });
    ASSERT_EQ(shown.size(), 1) << qPrintable(shown.join(QLatin1Char(' ')));
    EXPECT_EQ(CorvaneID::CorvaneIDFromString(shown.first())->secondaryEKIdentifier(), second);
    // Whatever road the change took, the state matches a fresh load.
    const auto days = grid->eventDictionary;
    load();
    EXPECT_EQ(grid->eventDictionary, days);
}
