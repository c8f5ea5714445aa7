// Event save, deletion and sync hooks: default title, meeting revision, sync marking, calendar
// moves between accounts, shared rules, deletions during a merge.
#include "EventFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRSyncAccount.h"

// The tests share one pattern: save once so that the event has its sync records, change or delete
// something, save again, then look at the records and deletion items that remain.
class EventHooksTest : public EventFixture {
protected:
    // Creates an account of the given type and attaches it to the calendar without saving. Tests
    // attach the returned account to a second calendar by hand when two calendars must share it.
    template <class Account> std::shared_ptr<Account> account(const std::shared_ptr<KRCalCalendar>& calendar)
    {
        auto a = insert<Account>();
        a->setTitle(QStringLiteral("Account"));
        calendar->addObject(a, QStringLiteral("syncAccounts"));
        return a;
    }

    std::shared_ptr<KRCalCalendar> calendar(const QString& title)
    {
        auto c = insert<KRCalCalendar>();
        c->setTitle(title);
        return c;
    }

    // A saved event of the cloud account's calendar with a record uid and one alarm.
    std::pair<std::shared_ptr<KRCalEvent>, std::shared_ptr<KRCalAlarm>> syncedEventWithAlarm()
    {
        auto cloud = account<KRSyncAccountCloud>(m_calendar);
        auto event = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
        auto alarm = newAlarm(300);
        event->setAlarms({alarm});
        save();
        // The record is looked up after the first save, with the account already on the calendar.
        // The uid set here needs the second save to be stored.
        m_store->syncInfoForItem(event, cloud)->setUid(QStringLiteral("e-1"));
        save();
        return {event, alarm};
    }

    // Counts deletion items of every kind, not just those of events, so an expected 0 also rules
    // out one for an alarm.
    int tombstones()
    {
        return m_store->countOfObjectsForFetchRequest(m_store->fetchRequestForAllObjectsOfType(QStringLiteral("KRDeletedItem"), true));
    }
};

TEST_F(EventHooksTest, AnEmptyTitleBecomesTheDefaultTitleOnSave)
{
    auto empty = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    empty->setTitle(QStringLiteral(""));
    auto blank = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    // A single space counts as a title: only an empty or null string is replaced, and nothing is
    // trimmed.
    blank->setTitle(QStringLiteral(" "));
    save();
    // Read through a fresh store, so the default title must have reached the stored data and not
    // just the live object.
    EXPECT_EQ(reread(*empty)->title(), KRCalEvent::DefaultTitle());
    EXPECT_EQ(reread(*blank)->title(), QStringLiteral(" "));

    // Also for an event already stored.
    blank->setTitle(QString());
    save();
    EXPECT_EQ(reread(*blank)->title(), KRCalEvent::DefaultTitle());
}

TEST_F(EventHooksTest, MeetingRevisionRisesOncePerSaveForTimeAndPlaceChanges)
{
    auto event = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    save();
    // Taken after the first save, so the checks below measure rises and do not depend on the
    // starting number.
    const qint64 first = event->meetingSequence();

    // Notes are neither time nor place, so this save must leave the revision alone.
    event->setNotes(QStringLiteral("agenda"));
    save();
    EXPECT_EQ(event->meetingSequence(), first);

    // Four start changes (10, 11, 12 and 13 o'clock) go into one save and must raise the revision
    // by 1, not by 4.
    for (int h = 10; h <= 13; ++h)
        event->setStartTime(local(2026, 4, 1, h));
    save();
    EXPECT_EQ(reread(*event)->meetingSequence(), first + 1);

    auto place = insert<KRLocation>();
    place->setTitle(QStringLiteral("Room 4"));
    event->setLocations({place});
    save();
    EXPECT_EQ(reread(*event)->meetingSequence(), first + 2);

    // A system-backed event keeps its revision.
    auto mirrored = insert<KRCalEventEK>();
    mirrored->setCalendar(m_calendar);
    mirrored->setStartTime(local(2026, 4, 2, 9));
    mirrored->setEndTime(local(2026, 4, 2, 10));
    save();
    // The same kind of change that raised the plain event's revision above.
    mirrored->setStartTime(local(2026, 4, 2, 11));
    save();
    EXPECT_EQ(mirrored->meetingSequence(), 0);
}

TEST_F(EventHooksTest, CacheOnlyChangesLeaveSyncRecordsAlone)
{
    auto cloud = account<KRSyncAccountCloud>(m_calendar);
    auto event = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    save();
    auto record = m_store->syncInfoForItem(event, cloud);
    ASSERT_TRUE(record);
    // Cleared and saved by hand, as if a sync had just finished; a true value later can only come
    // from a following save.
    record->setNeedsSync(false);
    save();

    event->setValue(QStringLiteral("x"), QStringLiteral("iconString"));
    event->setValue(qint64(7), QStringLiteral("alarmCountInternal"));
    event->setOccurrenceCacheWindow(local(2026, 1, 1), local(2026, 12, 31));
    // Asked before save(), while the three changes above are still pending.
    EXPECT_FALSE(event->shouldUpdateSyncInfoRecordsOnSave());
    save();
    EXPECT_FALSE(record->needsSync());

    // The counterpart: a title change on the same event marks the same record, which shows that
    // the earlier silence was due to the kind of change.
    event->setTitle(QStringLiteral("Renamed"));
    save();
    EXPECT_TRUE(record->needsSync());
}

TEST_F(EventHooksTest, MovingWithinTheCloudAccountKeepsRecordsAndMovingToGoogleSwapsThem)
{
    auto home = m_calendar;
    auto work = calendar(QStringLiteral("Work"));
    auto cloud = account<KRSyncAccountCloud>(home);
    // Both calendars hold the same account object, so the move from home to work changes the
    // calendar but not the account.
    work->addObject(cloud, QStringLiteral("syncAccounts"));
    auto google = calendar(QStringLiteral("Google"));
    auto googleAccount = account<KRSyncAccountGoogleCalendar>(google);
    auto event = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    save();
    auto cloudRecord = m_store->syncInfoForItem(event, cloud);
    ASSERT_TRUE(cloudRecord);
    cloudRecord->setUid(QStringLiteral("cloud-1"));
    save();

    event->setCalendar(work);
    save();
    // Compares pointers: the very same record must survive, not a new one with equal contents.
    EXPECT_EQ(m_store->syncInfoForItem(event, cloud), cloudRecord);
    EXPECT_EQ(tombstones(), 0);

    event->setCalendar(google);
    save();
    // Leaving the account removes its record and leaves one deletion item, while the Google
    // account gets a record of its own.
    EXPECT_FALSE(m_store->syncInfoForItem(event, cloud));
    EXPECT_TRUE(m_store->syncInfoForItem(event, googleAccount));
    EXPECT_EQ(tombstones(), 1);
}

TEST_F(EventHooksTest, AMoveBetweenGoogleCalendarsRecordsThePreviousCalendar)
{
    auto first = calendar(QStringLiteral("G1"));
    auto second = calendar(QStringLiteral("G2"));
    auto google = account<KRSyncAccountGoogleCalendar>(first);
    second->addObject(google, QStringLiteral("syncAccounts"));
    save();
    // The calendar's own sync record needs a uid, because that is the value the event's deletion
    // item has to carry as storageUID.
    m_store->syncInfoForItem(first, google)->setUid(QStringLiteral("calendar-one"));
    auto event = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    event->setCalendar(first);
    save();
    auto record = m_store->syncInfoForItem(event, google);
    ASSERT_TRUE(record);
    record->setUid(QStringLiteral("event-1"));
    save();

    event->setCalendar(second);
    save();
    // The tombstone of the removal names the previous calendar.
    auto deleted = m_store->fetchObjects<KRDeletedItem>(QStringLiteral("uid == %@"), {QStringLiteral("event-1")}, true);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted.front()->stringForKey(QStringLiteral("storageUID")), QStringLiteral("calendar-one"));
    // Both calendars share the account, so the event still has a record there after the move,
    // although a deletion item was written for the old place.
    EXPECT_TRUE(m_store->syncInfoForItem(event, google));
}

// Fault mended: only the event's first sync record was looked at, so leaving a calendar of two
// accounts left the other account's record behind and the deletion never reached that service.
TEST_F(EventHooksTest, AMoveLooksAtEverySyncRecordOfTheEvent)
{
    auto both = calendar(QStringLiteral("Both"));
    auto cloud = account<KRSyncAccountCloud>(both);
    auto google = account<KRSyncAccountGoogleCalendar>(both);
    auto cloudOnly = calendar(QStringLiteral("Cloud only"));
    cloudOnly->addObject(cloud, QStringLiteral("syncAccounts"));
    auto googleOnly = calendar(QStringLiteral("Google only"));
    googleOnly->addObject(google, QStringLiteral("syncAccounts"));
    save();
    m_store->syncInfoForItem(both, google)->setUid(QStringLiteral("cal-both"));
    auto toCloud = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    auto toGoogle = newEvent(local(2026, 4, 2, 9), local(2026, 4, 2, 10));
    // Both events start in the calendar with two accounts, so each has one cloud record and one
    // Google record before it moves.
    for (auto& e : {toCloud, toGoogle})
        e->setCalendar(both);
    save();
    m_store->syncInfoForItem(toCloud, google)->setUid(QStringLiteral("g-1"));
    m_store->syncInfoForItem(toGoogle, google)->setUid(QStringLiteral("g-2"));
    // The test never sets this uid, so it is read here, before the move removes the record, for
    // use in the expected list.
    const QString cloudUidOfToGoogle = m_store->syncInfoForItem(toGoogle, cloud)->uid();
    const auto keptCloudRecord = m_store->syncInfoForItem(toCloud, cloud);
    save();

    toCloud->setCalendar(cloudOnly);
    toGoogle->setCalendar(googleOnly);
    save();
    // The cloud account keeps its record; Google's goes, with a tombstone naming the old calendar.
    EXPECT_EQ(m_store->syncInfoForItem(toCloud, cloud), keptCloudRecord);
    EXPECT_FALSE(m_store->syncInfoForItem(toCloud, google));
    // The cloud record goes with a tombstone; Google's is renewed after a tombstone of its own.
    EXPECT_FALSE(m_store->syncInfoForItem(toGoogle, cloud));
    auto renewed = m_store->syncInfoForItem(toGoogle, google);
    ASSERT_TRUE(renewed);
    // The renewed record starts without a uid; "g-2" now stands only in the deletion item for the
    // old calendar.
    EXPECT_TRUE(renewed->uid().isEmpty());
    // Each deletion item becomes "uid@storageUID". Both lists are sorted because the fetch asks
    // for no order, and comparing them whole also rules out extra items.
    QStringList written;
    for (auto& t : m_store->fetchObjects<KRDeletedItem>())
        written << t->uid() + QLatin1Char('@') + t->storageUID();
    written.sort();
    // One item comes from toCloud (g-1) and two from toGoogle: g-2 and its cloud record, whose
    // storageUID reads "-/-".
    QStringList expected{QStringLiteral("g-1@cal-both"), QStringLiteral("g-2@cal-both"), cloudUidOfToGoogle + QStringLiteral("@-/-")};
    expected.sort();
    EXPECT_EQ(written, expected);
}

TEST_F(EventHooksTest, ASharedRuleGoesWithItsLastLiveEvent)
{
    auto rule = insert<KRCalRecurrenceRule>();
    auto a = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    auto b = newEvent(local(2026, 4, 2, 9), local(2026, 4, 2, 10));
    a->setRecurrenceRule(rule, false);
    b->setRecurrenceRule(rule, false);
    save();
    m_store->deleteObject(a);
    save();
    // Event b still uses the rule, so deleting a must not take it along.
    EXPECT_FALSE(rule->isDeleted());
    m_store->deleteObject(b);
    save();
    // A fresh store shows that the rule is gone from the saved data as well.
    auto reader = freshStore();
    EXPECT_EQ(reader->fetchObjects<KRCalRecurrenceRule>().size(), 0u);
}

TEST_F(EventHooksTest, DeletingDuringAMergeLeavesNoTombstonesAndKeepsAlarms)
{
    auto [event, alarm] = syncedEventWithAlarm();
    // The merge state covers only the deleteObject() call and is back to Idle before save(). What
    // the merge suppresses must therefore be decided at deletion time, not at save time.
    m_store->setCurrentAction(KRModelStore::MergingBackgroundSave);
    m_store->deleteObject(event);
    m_store->setCurrentAction(KRModelStore::Idle);
    save();
    EXPECT_EQ(tombstones(), 0);
    EXPECT_FALSE(alarm->isDeleted());
}

// The counterpart of the merge test: the same event and alarm, deleted while no merge state is
// set.
TEST_F(EventHooksTest, DeletingLeavesTombstonesAndRemovesUnusedAlarms)
{
    auto [event, alarm] = syncedEventWithAlarm();
    m_store->deleteObject(event);
    save();
    // A lower bound: the test asks that the deletion leaves a trace, not how many items it takes.
    EXPECT_GE(tombstones(), 1);
    EXPECT_TRUE(m_store->fetchObjects<KRCalAlarm>().empty());
}
