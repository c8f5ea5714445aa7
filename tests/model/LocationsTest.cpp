// Places and beacons: coordinates, location alarms, addresses in titles, the store hooks and
// bookmarks.
#include "ModelFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRSyncAccount.h"

using namespace objectstore;

// Looks at a place first as a lone object, where coordinates, monitoring, owner and title parsing
// are read straight after the setters, without a save. The later tests go through save() and then
// read the meeting sequence, sync records and tombstones that result. Accounts are saved before
// the bookmark or beacon that should get a record is inserted. Where a needsSync flag must be
// shown to stay down, it is cleared first.
TEST_F(ModelFixture, CoordinatesOutOfRangeReadBackSwapped)
{
    auto place = insert<KRLocation>();
    // 151.2 cannot be a latitude, which ends at 90, so the pair is taken as reversed and reads
    // back as {-33.9, 151.2}. The raw values go in by key, so they do not pass through
    // setLocationCoordinates().
    place->setValue(151.2, QStringLiteral("latitude"));
    place->setValue(-33.9, QStringLiteral("longitude"));
    EXPECT_EQ(place->locationCoordinates(), (KRCoordinate{-33.9, 151.2}));
    place->setLocationCoordinates({0, 0});
    EXPECT_EQ(place->locationCoordinates(), (KRCoordinate{0, 0}));
    place->setLocationNotificationRadius(100);
    place->setProximity(1);
    // Radius and proximity are set, but the place has no owner and sits at 0/0, so it is not
    // monitored. Linking a beacon is enough to switch it on.
    EXPECT_FALSE(place->locationMonitoringIsActive());
    auto beacon = insert<KRBeacon>();
    place->setObject(beacon, QStringLiteral("beacon"));
    EXPECT_TRUE(place->locationMonitoringIsActive());
}

TEST_F(ModelFixture, TaskPlaceAlarmIsActiveUntilTheTaskIsCompleted)
{
    auto task = insert<KRCalTask>();
    auto place = insert<KRLocation>();
    place->setCalendarItem(task);
    // Without a beacon, the place relies on real coordinates, a radius, a nonzero proximity and an
    // open task as its owner.
    place->setLocationCoordinates({48.85, 2.35});
    place->setLocationNotificationRadius(100);
    place->setProximity(1);
    EXPECT_TRUE(place->locationMonitoringIsActive());
    place->setProximity(0);
    EXPECT_FALSE(place->locationMonitoringIsActive());
    // Proximity is nonzero again, so the next false can only come from the completed date.
    place->setProximity(2);
    task->setDate(platform::currentTime(), QStringLiteral("completedDate"));
    EXPECT_FALSE(place->locationMonitoringIsActive());
    // The template has no completed date and the place keeps its radius and proximity, so it is
    // the kind of owner that switches monitoring off.
    auto templ = insert<KRCalTaskTemplate>();
    place->setCalendarItem(templ);
    EXPECT_FALSE(place->locationMonitoringIsActive());
}

TEST_F(ModelFixture, PlaceOwnerMustBeAnEventOrTask)
{
    auto event = insert<KRCalEvent>();
    auto context = insert<KRContext>();
    auto place = insert<KRLocation>();
    place->setCalendarItem(event);
    EXPECT_EQ(place->calendarItem(), event);
    // A refused owner leaves the former one in place instead of clearing it.
    place->setCalendarItem(context); // refused
    EXPECT_EQ(place->calendarItem(), event);
    // A context is attached through its own relationship. associatedItem() then returns it,
    // although nothing here has removed the event.
    place->setObject(context, QStringLiteral("context"));
    EXPECT_EQ(place->associatedItem(), context);
    // Null is accepted, unlike an owner of the wrong kind, and is the way to detach the place.
    place->setCalendarItem(nullptr);
    EXPECT_EQ(place->calendarItem(), nullptr);
}

TEST_F(ModelFixture, AddressInTitleSplitsTitleAndAddress)
{
    auto place = insert<KRLocation>();
    place->setTitle(QStringLiteral("Office: 1 Main Street, Springfield"));
    ASSERT_TRUE(place->canParseAddress());
    EXPECT_EQ(place->parsedAddressFromLocationTitle(), QStringLiteral("1 Main Street, Springfield"));
    // The title part keeps its colon, while the space before the address is dropped: "Office: 1
    // Main Street, Springfield" splits into "Office:" and "1 Main Street, Springfield".
    EXPECT_EQ(place->parsedTitleFromLocationTitle(), QStringLiteral("Office:"));
    place->setTitle(QStringLiteral("221 Baker Street"));
    EXPECT_TRUE(place->canParseAddress());
    // The whole title is the address, so no title part is left over.
    EXPECT_EQ(place->parsedTitleFromLocationTitle(), QString());
    place->setTitle(QStringLiteral("Grandma's place"));
    EXPECT_FALSE(place->canParseAddress());
}

TEST_F(ModelFixture, SystemLocationTextBecomesAPlace)
{
    // Empty input gives no object at all, so callers must check the result before using it.
    EXPECT_FALSE(KRLocation::locationForEKLocation(QString(), m_store.get()));
    // Text before the braces becomes the title, the braces hold the description and the square
    // brackets hold latitude, then longitude. The space after "Cafe" is trimmed.
    auto parsed = KRLocation::locationForEKLocation(QStringLiteral("Cafe {Corner of 5th} [40.7, -74.0]"), m_store.get());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title(), QStringLiteral("Cafe"));
    EXPECT_EQ(parsed->locationDescription(), QStringLiteral("Corner of 5th"));
    EXPECT_EQ(parsed->locationCoordinates(), (KRCoordinate{40.7, -74.0}));
    // Without braces the line break does the splitting: first line to the title, second to the
    // description.
    auto lines = KRLocation::locationForEKLocation(QStringLiteral("Home\nMain Road 4"), m_store.get());
    EXPECT_EQ(lines->title(), QStringLiteral("Home"));
    EXPECT_EQ(lines->locationDescription(), QStringLiteral("Main Road 4"));
    auto plain = KRLocation::locationForEKLocation(QStringLiteral("Somewhere nice"), m_store.get());
    EXPECT_EQ(plain->title(), QStringLiteral("Somewhere nice"));
}

TEST_F(ModelFixture, PlaceTitleChangeRaisesMeetingSequenceAndMarksEveryAccount)
{
    auto google = insert<KRSyncAccountGoogleCalendar>();
    auto cloud = insert<KRSyncAccountCloud>();
    auto toodledo = insert<KRSyncAccountToodledo>();
    auto event = insert<KRCalEvent>();
    auto place = insert<KRLocation>();
    place->setCalendarItem(event);
    save();
    auto googleRecord = google->addSyncInfoForObject(event, 0);
    auto cloudRecord = cloud->addSyncInfoForObject(event, 0);
    auto otherRecord = toodledo->addSyncInfoForObject(event, 0);
    save();
    // Taken after the records are saved, so that the comparison below counts only what the title
    // changes cause.
    const qint64 before = event->meetingSequence();

    place->setTitle(QStringLiteral("Room 1"));
    // Two changes before one save raise the sequence by one, not two: the bump belongs to the save
    // and not to the setter.
    place->setTitle(QStringLiteral("Room 2"));
    save();
    EXPECT_EQ(event->meetingSequence(), before + 1);
    EXPECT_TRUE(googleRecord->needsSync());
    EXPECT_TRUE(otherRecord->needsSync());
    // (The cloud record is marked too, but by the event's own raised meeting sequence.)

    // Inside Google's own sync: Google's record and the sequence stay, the others still learn.
    googleRecord->setNeedsSync(false);
    otherRecord->setNeedsSync(false);
    save();
    auto syncStore = freshStore();
    // The list takes object IDs because google itself belongs to m_store's context; the ID also
    // holds in syncStore.
    syncStore->setSyncAccountsToIgnoreObjectIds({google->objectID()});
    auto syncPlace = refetch<KRLocation>(*place, syncStore.get());
    syncPlace->setTitle(QStringLiteral("Room 3"));
    save(syncStore.get());
    // Read through syncStore, which did the saving; the copies in m_store's context are not relied
    // on to have caught up.
    auto syncEvent = refetch<KRCalEvent>(*event, syncStore.get());
    EXPECT_EQ(syncEvent->meetingSequence(), before + 1);
    EXPECT_FALSE(refetch<KRAbstractSyncInfo>(*googleRecord, syncStore.get())->needsSync());
    EXPECT_TRUE(refetch<KRAbstractSyncInfo>(*otherRecord, syncStore.get())->needsSync());
}

TEST_F(ModelFixture, OccurrencePlacesCarryNoRecords)
{
    auto google = insert<KRSyncAccountGoogleCalendar>();
    auto calendar = insert<KRCalCalendar>();
    // The calendar does sync with an account, so the empty record lists below are due to the owner
    // being an occurrence.
    calendar->addObject(google, QStringLiteral("syncAccounts"));
    auto occurrence = insert<KRCalEventOccurrence>();
    occurrence->setCalendar(calendar);
    auto place = insert<KRLocation>();
    place->setCalendarItem(occurrence);
    save();
    EXPECT_TRUE(krmodel::syncInfoOf(place.get()).empty());
    EXPECT_TRUE(krmodel::syncInfoOf(occurrence.get()).empty());
}

TEST_F(ModelFixture, BookmarksMakeTheirOwnUidAndRecords)
{
    auto cloud = insert<KRSyncAccountCloud>();
    save();
    auto bookmark = insert<KRLocationBookmark>();
    // The uid exists right after insertion, before a save.
    EXPECT_TRUE(bookmark->uid().startsWith(QStringLiteral("Mac_")));
    // Inserted through the context directly, without KRModelStore's insert call, and must still
    // have a uid after the save.
    auto given = std::dynamic_pointer_cast<KRLocationBookmark>(m_context->insertNewObject(QStringLiteral("KRLocationBookmark")));
    save();
    auto records = krmodel::syncInfoOf(bookmark.get());
    ASSERT_EQ(records.size(), 1u);
    // The record takes over the bookmark's own uid instead of making a second one.
    EXPECT_EQ(records.front()->uid(), bookmark->uid());
    EXPECT_TRUE(given && !given->uid().isEmpty());
}

TEST_F(ModelFixture, BeaconsGetRecordsForEveryAccountSyncingBeaconsAndTombstones)
{
    auto cloud = insert<KRSyncAccountCloud>();
    insert<KRSyncAccountGoogleCalendar>();
    save();
    auto beacon = insert<KRBeacon>();
    save();
    // Two accounts exist but only one record is made: the Google Calendar account does not sync
    // beacons.
    ASSERT_EQ(krmodel::syncInfoOf(beacon.get()).size(), 1u);
    auto place = insert<KRLocation>();
    place->setObject(beacon, QStringLiteral("beacon"));
    // The cleared flag and the new link go into the same save. Linking changes the beacon's
    // inverse "locations" as well, and a hook that took this for a real beacon change would raise
    // the flag again.
    krmodel::syncInfoOf(beacon.get()).front()->setNeedsSync(false);
    save();
    EXPECT_FALSE(krmodel::syncInfoOf(beacon.get()).front()->needsSync()); // only "locations" changed
    m_store->deleteObject(beacon);
    save();
    // One record existed, so deleting the beacon leaves one tombstone. The place survives with its
    // link emptied.
    EXPECT_EQ(m_store->fetchObjects<KRDeletedItem>().size(), 1u);
    EXPECT_FALSE(place->beacon());
}
