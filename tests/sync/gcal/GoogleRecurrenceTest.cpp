// Recurrence lines from and to Google through the iCalendar layer, on the program's store.
#include "common/date/NSDateExtensions.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRModelStore.h"
#include "store/DefaultStore.h"
#include "sync/gcal/GoogleRecurrence.h"

#include <QTimeZone>

#include <gtest/gtest.h>

// Gives each test the program's default store, in which the rules read from Google are created.
// The store outlives a single test, so a test that creates a rule has to delete it.
class GoogleRecurrenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = calstore::defaultModelStore();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer unchecked.
        ASSERT_NE(store, nullptr);
    }
    KRModelStore* store = nullptr;
};

TEST_F(GoogleRecurrenceTest, RuleAndAllDayExceptionDatesComeInAndTheRuleGoesBack)
{
    const auto in = GoogleRecurrence::fromGoogle({QStringLiteral("RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10"),
                                                  QStringLiteral("EXDATE;VALUE=DATE:20261221,20261228")},
                                                 store);
    ASSERT_TRUE(in.rule);
    // A weekly rule has recurrence type 1 in the model.
    EXPECT_EQ(in.rule->recurrenceType(), 1);
    ASSERT_EQ(in.exceptionDates.size(), 2u);
    const QDateTime first = platform::toQDateTime(in.exceptionDates[0]).toLocalTime();
    EXPECT_EQ(first.date(), QDate(2026, 12, 21));
    // The EXDATE values are bare days, so they come in as local midnight.
    EXPECT_EQ(first.time(), QTime(0, 0));

    // 14 December 2026 is a Monday, so the start falls on one of the rule's own days.
    const platform::TimeValue start = platform::fromQDateTime(QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::LocalTime));
    const QString line = GoogleRecurrence::toGoogle(in.rule.get(), start, false);
    EXPECT_TRUE(line.startsWith(QStringLiteral("RRULE:"))) << line.toStdString();
    // The parts are looked for one by one, so the test doesn't depend on the order in which they
    // are written.
    for (const char* part : {"FREQ=WEEKLY", "INTERVAL=2", "COUNT=10", "MO", "WE"})
        EXPECT_TRUE(line.contains(QLatin1String(part))) << line.toStdString();
    store->deleteObject(in.rule);
}

TEST_F(GoogleRecurrenceTest, LinesWithoutAUsableRuleGiveNone)
{
    struct Case {
        QStringList lines;
        // Exception dates are counted apart from the rule: the EXDATE line gives one date even
        // with no rule beside it, while an RDATE line gives none.
        size_t dates;
    };
    for (const Case& c : {Case{{QStringLiteral("RDATE;VALUE=DATE:20261224")}, 0},
                          Case{{QStringLiteral("RRULE:FREQ=HOURLY;COUNT=3")}, 0},
                          Case{{QStringLiteral("RRULE:nonsense here")}, 0},
                          Case{{QStringLiteral("EXDATE:20261224T100000Z")}, 1}}) {
        const auto in = GoogleRecurrence::fromGoogle(c.lines, store);
        EXPECT_FALSE(in.rule) << c.lines.join(' ').toStdString();
        EXPECT_EQ(in.exceptionDates.size(), c.dates) << c.lines.join(' ').toStdString();
    }
    // A null rule is accepted and gives an empty string.
    EXPECT_EQ(GoogleRecurrence::toGoogle(nullptr, 0, false), QString());
}
