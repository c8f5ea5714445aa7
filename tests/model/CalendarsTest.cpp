// Calendars: built-in calendars made on demand, colours, icon propagation, groupings, the
// class-level cache and the values kept for system calendars.
#include "ModelFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"

using namespace objectstore;

namespace {
// Counts subclasses and unsaved rows as well. The tests below rely on both: a lone
// KRInternalCalendar counts as 1, and a reminder calendar that is only inserted is included in a
// count of 2.
int countCalendars(KRModelStore* store)
{
    return store->countOfObjectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true));
}
} // namespace

TEST_F(ModelFixture, BuiltInTaskCalendarIsMadeOnceWithTheSettingsColour)
{
    // Has to be in place before the first request, because the colour is read when the calendar is
    // made. The four numbers are red, green, blue and alpha from 0 to 1.
    krmodel::setSettingValue(QStringLiteral("KRTaskBuiltInCalendarColor"), QStringLiteral("{0.000, 0.500, 1.000, 1.000}"));
    auto calendar = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(m_store.get());
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->title(), QStringLiteral("Default Task Calendar"));
    EXPECT_EQ(calendar->type(), KRCalCalendarTypeInternal);
    // The tolerance covers rounding to 8 bits a channel, where 0.5 may come back as 128/255, about
    // 0.502.
    EXPECT_NEAR(calendar->color().blueF(), 1.0, 0.01);
    EXPECT_NEAR(calendar->color().greenF(), 0.5, 0.01);
    // Nothing was pending, so it was stored at once.
    EXPECT_FALSE(m_store->hasChanges());
    // A second request finds the stored calendar and makes no other, so callers may ask as often
    // as they like.
    EXPECT_EQ(KRCalCalendar::KRBuiltInTaskCalendarUsingStore(m_store.get()), calendar);
    EXPECT_EQ(countCalendars(m_store.get()), 1);
}

TEST_F(ModelFixture, OldTildeColourSettingIsRewrittenInBraceForm)
{
    krmodel::setSettingValue(QStringLiteral("KRTaskBuiltInCalendarColor"), QStringLiteral("0.5~0.5~0.5~1"));
    auto calendar = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(m_store.get());
    ASSERT_TRUE(calendar);
    // Only the separators change: "0.5" stays "0.5" and isn't padded to three decimals, unlike the
    // black written further down.
    EXPECT_EQ(krmodel::stringSetting(QStringLiteral("KRTaskBuiltInCalendarColor")), QStringLiteral("{0.5, 0.5, 0.5, 1}"));
    EXPECT_NEAR(calendar->color().redF(), 0.5, 0.01);
    EXPECT_NEAR(calendar->color().alphaF(), 1.0, 0.01);

    // A colour that reads as clear becomes black, and black is written back.
    krmodel::setSettingValue(QStringLiteral("KRTaskBuiltInCalendarColor"), QStringLiteral("not a colour"));
    // Calls the creating function directly. KRBuiltInTaskCalendarUsingStore would hand back the
    // calendar made above and never look at the new setting.
    auto other = KRCalCalendar::createKRBuiltInCalendarUsingStore(m_store.get(), QStringLiteral("X"), 5,
                                                                  QStringLiteral("KRTaskBuiltInCalendarColor"));
    EXPECT_EQ(other->color(), QColor(Qt::black));
    EXPECT_EQ(krmodel::stringSetting(QStringLiteral("KRTaskBuiltInCalendarColor")), QStringLiteral("{0.000, 0.000, 0.000, 1.000}"));
}

TEST_F(ModelFixture, SyncAccountTaskCalendarIsNoBuiltInTaskCalendar)
{
    // An internal calendar that belongs to a sync account. It is recognised by its type and must
    // not be mistaken for the built-in one.
    auto accountCalendar = insert<KRInternalCalendar>();
    accountCalendar->setType(KRCalCalendarTypeInternalForSyncAccount);
    accountCalendar->setInternalID(0);
    save();
    // With such a calendar present the lookup returns null and creates nothing, as the count of 1
    // confirms. Callers have to be ready for null.
    EXPECT_EQ(KRCalCalendar::KRBuiltInTaskCalendarUsingStore(m_store.get()), nullptr);
    EXPECT_EQ(countCalendars(m_store.get()), 1);
    EXPECT_EQ(KRCalCalendar::countOfInternalSyncAccountCalendarsWithInternalID(0, m_store.get()), 1);
}

TEST_F(ModelFixture, ReminderCalendarComesWithTheTaskCalendarAndIsLeftUnsaved)
{
    // One call yields two calendars in different states: the task calendar is saved, while the
    // reminder calendar is only inserted and is lost unless the caller saves.
    auto reminders = KRCalCalendar::KRBuiltInReminderCalendarUsingStore(m_store.get());
    ASSERT_TRUE(reminders);
    EXPECT_EQ(reminders->type(), KRCalCalendarTypeInternalForReminders);
    EXPECT_EQ(reminders->title(), QStringLiteral("Default Task Calendar (iOS Reminders)"));
    EXPECT_TRUE(reminders->isInserted());
    auto task = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(m_store.get());
    ASSERT_TRUE(task);
    // A permanent ID means the row has been written, in contrast to the reminder calendar above,
    // which is still pending.
    EXPECT_FALSE(task->objectID().isTemporaryID());
    EXPECT_EQ(countCalendars(m_store.get()), 2);
    // The pending calendar is found again, so asking twice before a save doesn't create a second
    // one.
    EXPECT_EQ(KRCalCalendar::KRBuiltInReminderCalendarUsingStore(m_store.get()), reminders);
}

TEST_F(ModelFixture, TravelCalendarKeepsItsZoneAndIsTheOnlyTravelCalendar)
{
    auto travel = KRCalCalendar::KRBuiltInTravelCalendarUsingStore(m_store.get());
    ASSERT_TRUE(travel);
    EXPECT_TRUE(travel->isTravelCalendar());
    EXPECT_FALSE(travel->allowConflictChecking());
    EXPECT_FALSE(travel->timeZone().isEmpty());
    EXPECT_FALSE(KRCalCalendar::KRBuiltInNotesCalendarUsingStore(m_store.get())->isTravelCalendar());
    EXPECT_FALSE(insert<KRCalCalendar>()->isTravelCalendar());
    // The plain calendar inserted just above is itself a pending change, so hasChanges() on the
    // store proves nothing alone. The second half narrows the question to the travel calendar.
    EXPECT_FALSE(m_store->hasChanges() && travel->hasChanges());
}

TEST_F(ModelFixture, CalendarWithoutColourIsStoredWhite)
{
    auto calendar = insert<KRCalCalendar>();
    save();
    // No colour was set, so white is filled in by the time the save is done. The second store then
    // shows that it was written to the row and isn't just a fallback of this object.
    EXPECT_EQ(calendar->color(), QColor(Qt::white));
    auto other = freshStore();
    EXPECT_EQ(refetch<KRCalCalendar>(*calendar, other.get())->color(), QColor(Qt::white));
}

TEST_F(ModelFixture, CalendarIconChangeRewritesItsItemsIconStrings)
{
    auto calendar = insert<KRCalCalendar>();
    auto event = insert<KRCalEvent>();
    auto task = insert<KRCalTask>();
    auto note = insert<KRCalNote>();
    // The three classes share only the item protocol, so the casts let one loop treat them alike.
    for (KRCoreCalCalendarItemProtocol* item : {static_cast<KRCoreCalCalendarItemProtocol*>(event.get()),
                                                static_cast<KRCoreCalCalendarItemProtocol*>(task.get()),
                                                static_cast<KRCoreCalCalendarItemProtocol*>(note.get())}) {
        item->setCalendar(calendar);
        item->setIcon(QStringLiteral("B"));
    }
    save();
    EXPECT_EQ(event->iconString(), QStringLiteral("B"));
    // Only the calendar is touched here, yet after the save each item's string reads the
    // calendar's icon followed by its own: "A" + "B" = "AB". An item on its own never learns of
    // the change, so the calendar has to rewrite the items it holds.
    calendar->setIcon(QStringLiteral("A"));
    save();
    EXPECT_EQ(event->iconString(), QStringLiteral("AB"));
    EXPECT_EQ(task->iconString(), QStringLiteral("AB"));
    EXPECT_EQ(note->iconString(), QStringLiteral("AB"));
    auto other = freshStore();
    // The combined string is stored with the note, so a reader gets it without working it out from
    // the calendar.
    EXPECT_EQ(refetch<KRCalNote>(*note, other.get())->iconString(), QStringLiteral("AB"));
}

TEST_F(ModelFixture, CalendarsAreGroupedByAccountSourceAndKind)
{
    auto google = insert<KRSyncAccountGoogleCalendar>();
    google->setTitle(QStringLiteral("me@example.com"));
    auto cloud = insert<KRSyncAccountCloud>();
    cloud->setTitle(QStringLiteral("Cloud"));
    auto shared = insert<KRCalCalendar>();
    shared->setTitle(QStringLiteral("Shared"));
    // Linked to two accounts, this calendar must be listed under each of them.
    shared->addObject(google, QStringLiteral("syncAccounts"));
    shared->addObject(cloud, QStringLiteral("syncAccounts"));
    auto local = insert<KRCalCalendar>();
    // Inserted before "A local" but expected after it, which shows that a group is sorted by title
    // and not by the order of insertion.
    local->setTitle(QStringLiteral("b local"));
    auto local2 = insert<KRCalCalendar>();
    local2->setTitle(QStringLiteral("A local"));
    auto feed = insert<KRCalCalendar>();
    feed->setType(KRCalCalendarTypeSubscription);
    feed->setTitle(QStringLiteral("Feed"));
    auto system = insert<KRCalCalendarEK>();
    system->setTitle(QStringLiteral("Home"));
    system->setSourceTitle(QStringLiteral("On My Mac"));
    // Has no source title, so its group falls back to "Calendars - ". The suffix keeps system
    // calendars apart from the local ones under plain "Calendars".
    auto untitledSource = insert<KRCalCalendarEK>();
    untitledSource->setTitle(QStringLiteral("Other"));
    // Puts an internal calendar in the store; without one, the loop at the end, which expects none
    // in the groups, would have nothing to catch.
    KRCalCalendar::KRBuiltInNotesCalendarUsingStore(m_store.get());
    save();

    auto groups = KRCalCalendar::AllCalendarsGroupedBySyncAccountUsingStore(m_store.get());
    // A group that doesn't exist gives an empty list here, so a wrong group name shows up as a
    // failed comparison.
    auto titles = [&](const QString& group) {
        QStringList out;
        for (auto& c : groups[group])
            out << c->title();
        return out;
    };
    EXPECT_EQ(titles(google->titleWithAccountName()), QStringList{QStringLiteral("Shared")});
    EXPECT_EQ(titles(cloud->titleWithAccountName()), QStringList{QStringLiteral("Shared")});
    EXPECT_EQ(titles(QStringLiteral("Calendars")), (QStringList{QStringLiteral("A local"), QStringLiteral("b local")}));
    EXPECT_EQ(titles(QStringLiteral("Subscribed Calendars")), QStringList{QStringLiteral("Feed")});
    EXPECT_EQ(titles(QStringLiteral("On My Mac - ")), QStringList{QStringLiteral("Home")});
    EXPECT_EQ(titles(QStringLiteral("Calendars - ")), QStringList{QStringLiteral("Other")});
    for (auto& [name, list] : groups)
        for (auto& c : list)
            EXPECT_FALSE(std::dynamic_pointer_cast<KRInternalCalendar>(c)) << name.toStdString();
}

TEST_F(ModelFixture, EligibleCalendarRowsMarkTheSyncedOnes)
{
    auto google = insert<KRSyncAccountGoogleCalendar>();
    auto synced = insert<KRCalCalendar>();
    synced->setTitle(QStringLiteral("Synced"));
    auto other = insert<KRCalCalendar>();
    other->setTitle(QStringLiteral("Other"));
    // Makes a third calendar in the store. Only two rows come back, so the built-in one isn't
    // offered for syncing.
    KRCalCalendar::KRBuiltInTaskCalendarUsingStore(m_store.get());
    save();
    // This link and its uid are what mark the calendar as synced with the account; the other
    // calendar gets none.
    google->addSyncInfoForObject(synced, 0)->setUid(QStringLiteral("g-1"));
    save();
    auto rows = KRCalCalendar::eligibleCalendarsToSyncWithAccount(google, m_store.get());
    ASSERT_EQ(rows.size(), 2);
    // The rows are told apart by title, so their order is left open.
    for (const QVariantMap& row : rows) {
        if (row.value(QStringLiteral("title")) == QStringLiteral("Synced")) {
            EXPECT_EQ(row.value(QStringLiteral("uid")).toString(), QStringLiteral("g-1"));
            EXPECT_TRUE(row.value(QStringLiteral("selected")).toBool());
        } else {
            // An unsynced calendar has no "selected" key at all, so readers must take its absence
            // as no and not expect a stored false.
            EXPECT_FALSE(row.contains(QStringLiteral("selected")));
        }
    }
}

TEST_F(ModelFixture, CachedBuiltInCalendarsAreDroppedWhenTheStoreCloses)
{
    auto first = KRCalCalendar::KRBuiltInNotesCalendar();
    ASSERT_TRUE(first);
    // The second call returns the very same object, taken from the class-level cache whose entry
    // is checked next.
    EXPECT_EQ(KRCalCalendar::KRBuiltInNotesCalendar(), first);
    EXPECT_FALSE(KRCalCalendar::cachedCalendarsForKey(QStringLiteral("internalNotesCalendars")).empty());
    // Cached objects belong to the store that made them, so closing it has to empty the cache; a
    // later call would otherwise hand out an object of a closed store.
    reopenStore();
    EXPECT_TRUE(KRCalCalendar::cachedCalendarsForKey(QStringLiteral("internalNotesCalendars")).empty());
    auto again = KRCalCalendar::KRBuiltInNotesCalendar();
    ASSERT_TRUE(again);
    // The first object is still held here, so its address can't be reused and the comparison is
    // meaningful. It is a new object for the same stored row, as the matching ID shows.
    EXPECT_NE(again, first);
    EXPECT_TRUE(again->isObjectIDEqualTo(first.get()));

    // Deleting the built-in calendar drops its entry too.
    m_store->deleteObject(again);
    // Checked without a save in between: the entry goes as soon as the deletion is requested, so
    // no caller is handed a calendar that is about to vanish.
    EXPECT_TRUE(KRCalCalendar::cachedCalendarsForKey(QStringLiteral("internalNotesCalendars")).empty());
}

TEST_F(ModelFixture, CalendarTombstonesNeedUidAndStorageIdentifier)
{
    auto google = insert<KRSyncAccountGoogleCalendar>();
    auto calendar = insert<KRCalCalendar>();
    save();
    // The uid set here is the account's own name for the calendar. The tombstone below has to
    // repeat it, because the calendar itself is gone by then.
    google->addSyncInfoForObject(calendar, 0)->setUid(QStringLiteral("g-cal"));
    save();
    m_store->deleteObject(calendar);
    save();
    auto written = m_store->fetchObjects<KRDeletedItem>();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front()->uid(), QStringLiteral("g-cal"));
    // For a calendar the storage identifier is the same uid, and there is no extra info, whereas
    // an attachment's tombstone carries a blob key.
    EXPECT_EQ(written.front()->storageUID(), QStringLiteral("g-cal"));
    EXPECT_TRUE(written.front()->objectInfo().isEmpty());
}

TEST_F(ModelFixture, SystemCalendarValuesLiveInTheExtraDataCache)
{
    auto system = insert<KRCalCalendarEK>();
    auto& logic = system->businessLogic();
    // The cache is keyed by the calendar's external identifier. Without one there is no place to
    // keep the value, so it is dropped without an error and has to be set again later.
    logic.setExtraDictionaryValue(QStringLiteral("x"), QStringLiteral("iconString"));
    EXPECT_TRUE(logic.extraDictionaryValueForKey(QStringLiteral("iconString")).isNull()); // no identifier yet
    system->setExternalIdentifier(QStringLiteral("ek-1"));
    // Nothing is kept for "ek-1" yet, so the icon follows from the type passed in: 4 has one of
    // its own, 0 has none.
    EXPECT_EQ(logic.iconFromEKCalendar(4), QString::fromUtf8("\xF0\x9F\x8E\x82"));
    EXPECT_EQ(logic.iconFromEKCalendar(0), QString());
    // An invalid colour becomes black, so callers get a colour they can draw with; a valid one is
    // passed through.
    EXPECT_EQ(logic.colorFromEKCalendar(QColor()), QColor(Qt::black));
    EXPECT_EQ(logic.colorFromEKCalendar(QColor(Qt::red)), QColor(Qt::red));
    logic.setExtraDictionaryValue(QStringLiteral("\xE2\x9C\x88"), QStringLiteral("iconString"));
    // The array holds red, green, blue and alpha from 0 to 1, so this is pure blue. A kept value
    // wins over the argument: red goes in below and blue comes out, and the icon for type 4 gives
    // way in the same manner.
    logic.setExtraDictionaryValue(QVariantList{0.0, 0.0, 1.0, 1.0}, QStringLiteral("colorArray"));
    EXPECT_EQ(logic.iconFromEKCalendar(4), QStringLiteral("\xE2\x9C\x88"));
    EXPECT_EQ(logic.colorFromEKCalendar(QColor(Qt::red)), QColor(Qt::blue));
    // Setting an invalid QVariant removes the entry, so the fallback applies again.
    logic.setExtraDictionaryValue(QVariant(), QStringLiteral("iconString"));
    EXPECT_FALSE(logic.extraDictionaryValueForKey(QStringLiteral("iconString")).isValid());
    // The kept values don't belong to the test's store, so they are cleared by identifier to keep
    // them from other tests that use "ek-1".
    krmodel::setEventKitExtraData(QStringLiteral("ek-1"), QVariant());
}
