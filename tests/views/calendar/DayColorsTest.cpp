// Day colours: the day keys, reading stored colours (and values of the wrong kind), the picker's
// stores, notices and the one forced preference sync per opening, and removals.
#include "../focus/FocusFixture.h"

#include "common/caches/KRCache.h"
#include "common/date/CalendarCache.h"
#include "platform/notifications/NotificationCenter.h"
#include "views/calendar/DayColors.h"

#include "support/Screenshots.h"

#include <QTest>
#include <QToolButton>

using namespace focustest;

namespace {

// One notification as an observer saw it. The object is kept as a bare pointer and is compared by
// identity alone. A date of -1.0 means that the user info had no day, which no test day can equal.
struct Recorded {
    QString name;
    const void* object;
    double date;
};

// The cache and the picker are shared by the whole process, so this fixture removes the colours of
// its two days before a test and closes the picker after it.
class DayColors : public FocusFixture {
protected:
    void SetUp() override
    {
        FocusFixture::SetUp();
        anchor.resize(300, 200);
        anchor.show();
        // Ten in the morning rather than midnight, so that an hour more stays in the same day and
        // 86400 seconds more land at ten on the next day. Both days are cleared because one test
        // expects the second to have no colour.
        day = local(2026, 12, 14, 10);
        for (platform::TimeValue t : {day, day + 86400.0})
            KRCache::sharedCache().removeObjectForKey(KRDColorHandler::colorKeyForTime(t));
        KRCache::sharedCache().waitUntilIdle();
        auto& center = platform::NotificationCenter::defaultCenter();
        // Both names feed one list, which therefore keeps the order in which the two kinds arrive.
        // No sender is asked for, since picks are announced by the handler and removals carry no
        // object.
        for (const QString& name : {KRColorChangedForDateNotification, KRColorHandlerDidClose})
            observers.emplace_back(center, center.addObserver(name, nullptr, [this](const platform::Notification& n) {
                                       notices.append({n.name, n.object, n.userInfo.value(kColorDateKey, -1.0).toDouble()});
                                   }));
        observers.emplace_back(center, center.addObserver(KRSettingToBeSyncedByCloud, nullptr, [this](const platform::Notification& n) {
                                   // The same notification can name other settings, so the key in
                                   // the user info decides whether it counts as a forced sync.
                                   if (n.userInfo.value(QStringLiteral("defaultKey")).toString() == KRDefaultKeys::KRForceSettingsSyncKey)
                                       ++forcedSyncs;
                               }));
    }
    void TearDown() override
    {
        // The close and its late completions still reach the observers, whose lambdas capture this
        // fixture. The tokens are therefore dropped after settling and while the fixture is alive.
        KRColorPickerPopover::shared().closeNow();
        settle();
        observers.clear();
        FocusFixture::TearDown();
    }
    // Lets the cache's completions come back to the main queue.
    void settle()
    {
        KRCache::sharedCache().waitUntilIdle();
        // The condition is never true, so this runs for the full 30 ms and gives queued
        // completions time to arrive.
        kr::test::waitFor([] { return false; }, 30);
    }
    int count(const QString& name) const
    {
        return int(std::count_if(notices.begin(), notices.end(), [&](const Recorded& r) { return r.name == name; }));
    }
    KRColorPickerPopover& picker() { return KRColorPickerPopover::shared(); }

    QWidget anchor;
    platform::TimeValue day = 0;
    QList<Recorded> notices;
    int forcedSyncs = 0;
    std::vector<platform::ObserverToken> observers;
};

} // namespace

TEST_F(DayColors, KeysNameTheCalendarDay)
{
    // The keys of a and b must match exactly when same is true: 00:00 and 23:59 of one day share a
    // key, while 23:59 and 00:01, two minutes apart across midnight, do not.
    const struct {
        platform::TimeValue a, b;
        bool same;
    } cases[] = {
        {local(2026, 12, 14, 0, 0), local(2026, 12, 14, 23, 59), true},
        {local(2026, 12, 14, 23, 59), local(2026, 12, 15, 0, 1), false},
        // Across the spring change of the display zone.
        {local(2026, 3, 29, 1, 0), local(2026, 3, 29, 23, 0), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KRDColorHandler::colorKeyForTime(c.a) == KRDColorHandler::colorKeyForTime(c.b), c.same)
            << KRDColorHandler::colorKeyForTime(c.a).toStdString();
    // Month and day are padded to two digits, so 5 March gives 0305.
    EXPECT_EQ(KRDColorHandler::colorKeyForTime(local(2026, 3, 5, 12)), QStringLiteral("UIColor-20260305"));
}

TEST_F(DayColors, StoredValuesOfTheWrongKindReadAsNone)
{
    KRCache& cache = KRCache::sharedCache();
    const QString key = KRDColorHandler::colorKeyForTime(day);
    EXPECT_FALSE(KRDColorHandler::colorForTime(day).has_value());
    // Qt can convert a string such as "#ff0000" to a QColor, so a plain conversion would accept
    // the first value. The reader has to look at the stored type.
    for (const QVariant& wrong : {QVariant(QStringLiteral("#ff0000")), QVariant(42), QVariant(QVariantList{1, 0, 0, 1})}) {
        cache.setObject(wrong, key);
        EXPECT_FALSE(KRDColorHandler::colorForTime(day).has_value()) << wrong.typeName();
    }
    cache.setObject(QVariant::fromValue(QColor(Qt::red)), key);
    // 11:00 on the 14th yields the same key as the 10:00 it was stored under; 10:00 on the 15th
    // yields another.
    EXPECT_EQ(KRDColorHandler::colorForTime(day + 3600), QColor(Qt::red));
    EXPECT_FALSE(KRDColorHandler::colorForTime(day + 86400).has_value());
}

TEST_F(DayColors, ThreePicksThenCloseStoreThreeTimesAndSyncOnce)
{
    KRDColorHandler::pickNewColorFromView(&anchor, QRect(40, 40, 1, 1), std::nullopt, day);
    ASSERT_TRUE(picker().isShown());
    // Asserted because the picks below index swatches 0, 5 and 2.
    ASSERT_EQ(picker().swatches().size(), 12);
    for (QToolButton* swatch : picker().swatches())
        EXPECT_FALSE(swatch->accessibleName().isEmpty());
    kr::test::grabAndSave(&picker(), QStringLiteral("day_colour_picker"));

    // Two by mouse, the third by keyboard.
    QTest::mouseClick(picker().swatches()[0], Qt::LeftButton);
    QTest::mouseClick(picker().swatches()[5], Qt::LeftButton);
    picker().swatches()[2]->setFocus();
    QTest::keyClick(picker().swatches()[2], Qt::Key_Space);
    settle();
    EXPECT_EQ(count(KRColorChangedForDateNotification), 3);
    // While the picker is open, a finished store is announced and remembered as a change, but the
    // sync waits for the close. Three picks thus cost one sync.
    EXPECT_EQ(forcedSyncs, 0);
    EXPECT_TRUE(KRDColorHandler::sharedInstance().colorDidChange());
    EXPECT_EQ(KRDColorHandler::colorForTime(day), picker().color());

    QTest::keyClick(&picker(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(picker().isShown());
    EXPECT_EQ(forcedSyncs, 1);
    // Asserted so that the list has a last entry to read. That entry is the close notice, which
    // carries the day the picker was opened for.
    ASSERT_EQ(count(KRColorHandlerDidClose), 1);
    EXPECT_EQ(notices.last().date, day);
    EXPECT_EQ(notices.first().object, &KRDColorHandler::sharedInstance());
    // The user info holds the day being coloured; closing clears it, so the day does not linger
    // after the picker has closed.
    EXPECT_FALSE(picker().userInfo().isValid());
}

TEST_F(DayColors, ClosingWithoutAPickForcesNoSync)
{
    KRDColorHandler::pickNewColorFromView(&anchor, QRect(40, 40, 1, 1), QColor(Qt::blue), day);
    // The colour given at opening is shown but does not count as a pick, so closing announces the
    // close and nothing else.
    EXPECT_EQ(picker().color(), QColor(Qt::blue));
    picker().performClose();
    settle();
    EXPECT_EQ(forcedSyncs, 0);
    EXPECT_EQ(count(KRColorChangedForDateNotification), 0);
    EXPECT_EQ(count(KRColorHandlerDidClose), 1);
}

TEST_F(DayColors, AStoreCompletingAfterTheCloseSyncsAtOnce)
{
    KRDColorHandler::pickNewColorFromView(&anchor, QRect(40, 40, 1, 1), std::nullopt, day);
    picker().pick(Qt::green);
    picker().closeNow(); // before the store's completion reaches the main queue
    settle();
    EXPECT_EQ(count(KRColorChangedForDateNotification), 1);
    // The close came before the change was known, so it had nothing to sync. The one sync comes
    // from the completion, which finds the picker already closed.
    EXPECT_EQ(forcedSyncs, 1);
    EXPECT_EQ(KRDColorHandler::colorForTime(day), QColor(Qt::green));
}

TEST_F(DayColors, APickWithoutADayStoresNothing)
{
    KRDColorHandler::pickNewColorFromView(&anchor, QRect(40, 40, 1, 1), std::nullopt, day);
    // Takes the day away while the picker stays open, so the pick has no key to store under.
    picker().setUserInfo(QVariant());
    picker().pick(Qt::green);
    settle();
    EXPECT_EQ(count(KRColorChangedForDateNotification), 0);
    EXPECT_FALSE(KRDColorHandler::colorForTime(day).has_value());
    picker().closeNow();
    settle();
    ASSERT_EQ(count(KRColorHandlerDidClose), 1);
    EXPECT_EQ(notices.last().date, -1.0); // no user info
}

TEST_F(DayColors, RemovingAnnouncesAndSyncsEvenWithoutAColour)
{
    KRCache::sharedCache().setObject(QVariant::fromValue(QColor(Qt::red)), KRDColorHandler::colorKeyForTime(day));
    for (int round = 0; round < 2; ++round) { // coloured, then already without colour
        // Cleared in each round so that the second one is judged by its own notices and not by
        // those of the first.
        notices.clear();
        forcedSyncs = 0;
        KRDColorHandler::removeColorForTime(day);
        settle();
        EXPECT_FALSE(KRDColorHandler::colorForTime(day).has_value());
        ASSERT_EQ(count(KRColorChangedForDateNotification), 1) << round;
        // A removal is announced without an object, unlike a pick, whose notice carries the shared
        // handler.
        EXPECT_EQ(notices[0].object, nullptr);
        EXPECT_EQ(notices[0].date, day);
        // No picker is open here whose close could bring the sync, so the removal forces it
        // itself.
        EXPECT_EQ(forcedSyncs, 1);
    }
}
