// A row leaves the notification centre when its time changes or it is deleted, once.
#include "AlarmFixture.h"

#include <atomic>

// Starts from a row the centre already holds, so that each test can watch what a later save does
// to that entry. The row's localNotification and the centre's list are two records of the same
// fact, and the tests check both.
class AlarmRows : public AlarmFixture {
protected:
    // A scheduled row: the pass handed it to the centre.
    std::shared_ptr<KRAlarmNotification> scheduledRow(const QString& title)
    {
        auto row = eventRow(title, platform::Clock::now() + 86400);
        runPass();
        EXPECT_TRUE(row->localNotification().isValid());
        EXPECT_TRUE(scheduledIdentifiers().contains(kralarms::AlarmNotificationController::identifierForRow(*row)));
        return row;
    }
};

TEST_F(AlarmRows, ANewFiringTimeUnschedulesTheRowInItsSaveOtherChangesKeepIt)
{
    auto row = scheduledRow(QStringLiteral("Moved"));
    const QString id = kralarms::AlarmNotificationController::identifierForRow(*row);

    // Only the owner changes here, not the firing time, so the entry must survive the save.
    row->setObject(newEvent(QStringLiteral("Other"), platform::Clock::now() + 86400), QStringLiteral("event"));
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(scheduledIdentifiers().contains(id));
    EXPECT_TRUE(row->localNotification().isValid());

    // The save must drop the centre's entry and also clear the row's own mark, or the next pass
    // would take the row for scheduled.
    row->setTimeToFire(row->timeToFire() + 600);
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_FALSE(scheduledIdentifiers().contains(id));
    EXPECT_FALSE(row->localNotification().isValid());
    // The next pass schedules it at its new time.
    runPass();
    ASSERT_EQ(scheduledIdentifiers(), QStringList{id});
    EXPECT_DOUBLE_EQ(center().scheduledNotifications().front().deliveryTime, row->timeToFire());
}

TEST_F(AlarmRows, DeletingFromABackgroundStoreUnschedulesOnceNotAgainInTheMerge)
{
    auto row = scheduledRow(QStringLiteral("Deleted"));
    const QString id = kralarms::AlarmNotificationController::identifierForRow(*row);
    std::atomic<int> removals{0};
    // Counts calls but still removes the entry, since the last check looks at the centre.
    KRAlarmNotification::setNotificationRemover([&](const QVariant& n) {
        ++removals;
        center().removeScheduledNotification(n.toMap().value(QStringLiteral("identifier")).toString());
    });
    // Only the identifier crosses into the block, which looks the row up in its own store.
    const objectstore::ObjectID rowID = row->objectID();
    std::atomic<bool> done{false};
    store->performBlock([&](KRCalCalendarStore* s) {
        s->deleteObject(s->objectWithID(rowID));
        s->saveChanges();
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    // A second removal would come with the merge, after the flag is set.
    spinFor(50);
    EXPECT_EQ(removals.load(), 1);
    EXPECT_FALSE(scheduledIdentifiers().contains(id));
    // Replaces the counting remover, which refers to locals of this test.
    kralarms::installModelHooks();
}

TEST_F(AlarmRows, RowsOrderByExactTimeThenIdentity)
{
    auto a = eventRow(QStringLiteral("A"), 1000000);
    // Half a second apart, so a comparison in whole seconds would fail.
    auto b = eventRow(QStringLiteral("B"), 1000000.5);
    auto c = eventRow(QStringLiteral("C"), 1000000);
    EXPECT_TRUE(kralarms::rowFiresBefore(*a, *b));
    EXPECT_FALSE(kralarms::rowFiresBefore(*b, *a));
    // Equal times: exactly one of the two orders holds, never both, never neither.
    EXPECT_NE(kralarms::rowFiresBefore(*a, *c), kralarms::rowFiresBefore(*c, *a));
    // A sort needs a strict order, in which nothing comes before itself.
    EXPECT_FALSE(kralarms::rowFiresBefore(*a, *a));
}
