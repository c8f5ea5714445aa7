// What events, tasks and notes share: icon strings, titles with icons, option values, alarm
// rows for the next 30 days, sensitivity names and the mixed-item ordering.
#include "ModelFixture.h"

#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRTag.h"
#include "model/KRUserMessage.h"

#include <random>

using namespace objectstore;

// Builds events, tasks and notes in the fixture's store and checks what the shared item code
// derives from them. Default titles and alarm rows are read after save(), and option values go
// through a second store to show that they reached the file. Sorting and title comparison work on
// unsaved objects, and the sensitivity names need no store at all. The alarm tests depend on the
// clock, so their dates are offsets from platform::currentTime().
TEST_F(ModelFixture, FullIconStringJoinsCalendarTagAndOwnIcons)
{
    auto event = insert<KRCalEvent>();
    // With no calendar, tags or icon of its own the event gives a null string; isNull() is
    // stricter than isEmpty(), which would also accept "".
    EXPECT_TRUE(KRCalCalendarItemCommonMethods::fullStringForItem(event.get()).isNull());
    auto calendar = insert<KRCalCalendar>();
    calendar->setIcon(QStringLiteral("A"));
    auto b = insert<KRTag>();
    b->setIcon(QStringLiteral("B"));
    // This tag has no icon and must add nothing: A from the calendar, B from the first tag and C
    // from the event join to "ABC", with no separator.
    auto empty = insert<KRTag>();
    event->setCalendar(calendar);
    event->addObject(b, QStringLiteral("tags"));
    event->addObject(empty, QStringLiteral("tags"));
    event->setIcon(QStringLiteral("C"));
    EXPECT_EQ(KRCalCalendarItemCommonMethods::fullStringForItem(event.get()), QStringLiteral("ABC"));

    event->setTitle(QStringLiteral("Lunch"));
    // The icons are already set, yet until save() the title comes back plain in both positions;
    // after it the same getter gives "Lunch ABC".
    EXPECT_EQ(event->titleStringWithIconInFront(true), QStringLiteral("Lunch"));
    EXPECT_EQ(event->titleStringWithIconInFront(false), QStringLiteral("Lunch"));
    save();
    EXPECT_EQ(event->titleAndIconString(), QStringLiteral("ABC Lunch"));
    EXPECT_EQ(event->titleStringWithIconInFront(false), QStringLiteral("Lunch ABC"));
}

TEST_F(ModelFixture, DefaultTitlesOfEventsAndTasks)
{
    auto event = insert<KRCalEvent>();
    auto task = insert<KRCalTask>();
    save();
    EXPECT_EQ(event->title(), QStringLiteral("New Event"));
    EXPECT_EQ(task->title(), QStringLiteral("New Task"));
    // An event without a parent is its own root.
    EXPECT_EQ(event->rootItem(), event);
}

TEST_F(ModelFixture, OptionValuesLiveInAnExtraDictionaryContainer)
{
    auto task = insert<KRCalTask>();
    // A key that was never set reads as an invalid QVariant, which callers can tell apart from a
    // stored 0 or empty string.
    EXPECT_FALSE(task->optionValueForKey(QStringLiteral("k")).isValid());
    task->setOptionValue(42, QStringLiteral("k"));
    task->setOptionValue(QStringLiteral("v"), QStringLiteral("other"));
    save();
    // The second store has its own context, so the 42 has to come from the file and not from
    // objects held by m_context.
    auto other = freshStore();
    auto back = refetch<KRCalTask>(*task, other.get());
    EXPECT_EQ(back->optionValueForKey(QStringLiteral("k")).toInt(), 42);
    // Setting an invalid QVariant clears that one key; "other" must survive, so the container may
    // not be dropped as a whole.
    back->setOptionValue(QVariant(), QStringLiteral("k"));
    EXPECT_FALSE(back->optionValueForKey(QStringLiteral("k")).isValid());
    EXPECT_EQ(back->optionValueForKey(QStringLiteral("other")).toString(), QStringLiteral("v"));
}

namespace {
// Positive values fire before the item's date and negative ones after it: 600 means ten minutes
// before, -86400 one day after. The alarm belongs to no item yet; the caller links it through
// "alarms".
std::shared_ptr<KRCalAlarm> relativeAlarm(KRModelStore* store, qint64 secondsBefore)
{
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setRelativeTrigger(secondsBefore);
    return alarm;
}
} // namespace

TEST_F(ModelFixture, AlarmRowsCoverExactlyTheNextThirtyDays)
{
    auto calendar = insert<KRCalCalendar>();
    // Without this flag the calendar's events get no alarm rows, as the next test shows for an
    // unset value.
    calendar->setGenerateAlarmsForThisDevice(true);
    auto event = insert<KRCalEvent>();
    event->setCalendar(calendar);
    // 2592000 is 30 * 86400 seconds, so the event starts ten seconds after the 30-day window ends.
    // The relative alarm of -86400 then fires a day later still, well outside the window.
    const platform::TimeValue start = platform::currentTime() + 2592000.0 + 10.0;
    event->setDate(start, QStringLiteral("startDateInternal"));
    // Fires 30 days from now (minus a little slack for the test's own run time), and 31 days.
    auto inside = insert<KRCalAlarm>();
    inside->setAbsoluteTriggerTime(platform::currentTime() + 2592000.0 - 5.0);
    auto beyond = relativeAlarm(m_store.get(), -86400);
    auto past = insert<KRCalAlarm>();
    // Five seconds in the past, so it must give no row: the window has a lower bound as well as an
    // upper one.
    past->setAbsoluteTriggerTime(platform::currentTime() - 5.0);
    for (auto& a : {inside, beyond, past})
        event->addObject(a, QStringLiteral("alarms"));
    save();
    auto rows = event->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications"));
    // Three alarms, one row. ASSERT stops the test here because front() on an empty vector is
    // undefined.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.front()->parentAlarm()->isObjectIDEqualTo(inside.get()));

    // Asked again for the same alarm and time: still one row.
    KRCalCalendarItemCommonMethods::createLocalNotificationsInStore(m_store.get(), event.get());
    save();
    EXPECT_EQ(event->countForKey(QStringLiteral("notifications")), 1);
}

TEST_F(ModelFixture, AlarmRowsFollowTheCalendarAndSystemSettings)
{
    auto calendar = insert<KRCalCalendar>();
    // Stores no value rather than false; an unset flag must count as off.
    calendar->setValue(QVariant(), QStringLiteral("generateAlarmsForThisDevice"));
    auto event = insert<KRCalEvent>();
    event->setCalendar(calendar);
    event->setDate(platform::currentTime() + 3600, QStringLiteral("startDateInternal"));
    event->addObject(relativeAlarm(m_store.get(), 600), QStringLiteral("alarms"));
    save();
    EXPECT_EQ(event->countForKey(QStringLiteral("notifications")), 0);

    // The system event sits in a calendar with alarms switched on, and the reminder task has no
    // calendar at all. Both still get no rows, because for system items the setting below decides.
    auto alarmsOn = insert<KRCalCalendar>();
    alarmsOn->setGenerateAlarmsForThisDevice(true);
    auto system = insert<KRCalEventEK>();
    system->setCalendar(alarmsOn);
    system->setDate(platform::currentTime() + 3600, QStringLiteral("startDateInternal"));
    system->addObject(relativeAlarm(m_store.get(), 600), QStringLiteral("alarms"));
    auto reminder = insert<KRCalTask>();
    reminder->setValue(true, QStringLiteral("isEKReminder"));
    // For a task the alarm counts back from its end date, where the events above use
    // startDateInternal.
    reminder->setDate(platform::currentTime() + 3600, QStringLiteral("endDate"));
    reminder->addObject(relativeAlarm(m_store.get(), 600), QStringLiteral("alarms"));
    save();
    EXPECT_EQ(system->countForKey(QStringLiteral("notifications")), 0);
    EXPECT_EQ(reminder->countForKey(QStringLiteral("notifications")), 0);

    // The setting outlives this test's objects; the fixture's TearDown clears the key so that
    // later tests start without it. No item changes here, so the rows are requested directly
    // instead of being left to save().
    krmodel::setSettingValue(QStringLiteral("KREventKitUseKRAlarms"), true);
    KRCalCalendarItemCommonMethods::createLocalNotificationsInStore(m_store.get(), system.get());
    KRCalCalendarItemCommonMethods::createLocalNotificationsInStore(m_store.get(), reminder.get());
    save();
    EXPECT_EQ(system->countForKey(QStringLiteral("notifications")), 1);
    EXPECT_EQ(reminder->countForKey(QStringLiteral("notifications")), 1);
    // The row holds the computed firing time, the due time minus the alarm's 600 seconds, and not
    // the offset.
    EXPECT_EQ(reminder->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications")).front()->timeToFire(),
              reminder->dueTime() - 600);
}

TEST(ItemNames, SensitivityNames)
{
    EXPECT_EQ(KRCalCalendarItemCommonMethods::stringForSensitivity(0), QStringLiteral("Normal"));
    EXPECT_EQ(KRCalCalendarItemCommonMethods::stringForSensitivity(3), QStringLiteral("Confidential"));
    // Values just outside the named range, 4 above and -1 below, give an empty string, so the
    // lookup must be bounded on both sides. QString's == treats null and empty alike, so either
    // result passes.
    EXPECT_EQ(KRCalCalendarItemCommonMethods::stringForSensitivity(4), QStringLiteral(""));
    EXPECT_EQ(KRCalCalendarItemCommonMethods::stringForSensitivity(-1), QStringLiteral(""));
}

TEST_F(ModelFixture, MixedItemsSortEventsTasksNotesAsAStrictWeakOrdering)
{
    auto note = insert<KRCalNote>();
    auto task = insert<KRCalTask>();
    auto event = insert<KRCalEvent>();
    auto calendar = insert<KRCalCalendar>();
    auto otherCalendar = insert<KRCalCalendar>();
    // The items start in the reverse of the expected order, so a sort that did nothing would fail.
    std::vector<std::shared_ptr<ManagedObject>> items{note, task, event};
    krmodel::stableSortItems(items, KRCompareCalendarItems);
    EXPECT_EQ(items[0], event);
    EXPECT_EQ(items[1], task);
    EXPECT_EQ(items[2], note);

    // Irreflexive and antisymmetric over every pair, objects of other kinds included.
    std::vector<std::shared_ptr<ManagedObject>> all{note, task, event, calendar, otherCalendar, insert<KRCalTask>(), insert<KRCalNote>()};
    // A sort needs comparing an item with itself to give 0, and swapping the arguments to flip the
    // sign. The null third argument means that no sort context is passed.
    for (auto& a : all) {
        EXPECT_EQ(KRCompareCalendarItems(a.get(), a.get(), nullptr), 0);
        for (auto& b : all)
            EXPECT_EQ(KRCompareCalendarItems(a.get(), b.get(), nullptr), -KRCompareCalendarItems(b.get(), a.get(), nullptr));
    }
    // Two objects of the same foreign kind tie, so a stable sort keeps them in their incoming
    // order.
    EXPECT_EQ(KRCompareCalendarItems(calendar.get(), otherCalendar.get(), nullptr), 0);
    // The fixed seed makes the shuffles repeat from run to run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(all.begin(), all.end(), rng);
        krmodel::stableSortItems(all, KRCompareCalendarItems);
        // Starts at 1 because each step looks back at the neighbour before it; a neighbour pair in
        // the wrong order would compare as 1.
        for (size_t i = 1; i < all.size(); ++i)
            EXPECT_LE(KRCompareCalendarItems(all[i - 1].get(), all[i].get(), nullptr), 0);
    }
}

TEST_F(ModelFixture, TitlesCompareIgnoringCaseAndDiacritics)
{
    auto a = insert<KRCalTask>();
    a->setTitle(QStringLiteral("\u00C9cole"));
    auto b = insert<KRCalTask>();
    b->setTitle(QStringLiteral("ecole"));
    auto c = insert<KRCalTask>();
    c->setTitle(QStringLiteral("Fig"));
    EXPECT_EQ(KRCompareItemsByTitle(a.get(), b.get()), 0);
    // The expected results are exactly -1, 0 and 1, so a comparator that returned some other
    // negative or positive number would fail.
    EXPECT_EQ(KRCompareItemsByTitle(b.get(), c.get()), -1);
    EXPECT_EQ(KRCompareItemsByTitle(c.get(), a.get()), 1);
}

TEST_F(ModelFixture, UserMessagesOnTheMainThreadStayUnsaved)
{
    // No store is passed: the message lands in the default store, which the fixture has set to
    // m_store. It must stay pending there, leaving the save to the caller.
    KRUserMessage::logMessageWithKey1(QStringLiteral("SyncError"), QStringLiteral("Work"), QStringLiteral("T"), QStringLiteral("text"), 7, 0);
    EXPECT_TRUE(m_store->hasChanges());
    // Nothing has been saved yet, so this fetch has to include pending inserts.
    auto rows = m_store->fetchObjects<KRUserMessage>(QStringLiteral("key1 = %@"), {QStringLiteral("SyncError")});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->code(), 7);
    EXPECT_EQ(rows.front()->typeIndicatorValue(), 0u);
    EXPECT_FALSE(platform::isNoDate(rows.front()->createdTime()));
    // A message whose type was never set also reads as 0.
    auto untyped = insert<KRUserMessage>();
    EXPECT_EQ(untyped->typeIndicatorValue(), 0u);
    save();
    // Runs the three conditions together on saved rows. Code 7 is in the list {7, 8}, so the
    // logged message matches; the untyped one has no key1 and does not.
    EXPECT_EQ(m_store->countOfObjectsForFetchRequest(m_store->makeRequest(
                  QStringLiteral("KRUserMessage"), QStringLiteral("key1 == %@ and key2 == %@ and code in %@"),
                  {QStringLiteral("SyncError"), QStringLiteral("Work"), QVariantList{7, 8}}, false, 0)),
              1);
}
