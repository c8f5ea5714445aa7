// Sync records and deleted-item records: identifiers, record creation on insert, marking on
// save, tombstones on deletion.
#include "ModelFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QRegularExpression>

using namespace objectstore;

namespace {
// Fetches with no filter, so the result covers the whole store. Tests that delete in several steps
// therefore compare running totals.
std::vector<std::shared_ptr<KRDeletedItem>> tombstones(KRModelStore* store)
{
    return store->fetchObjects<KRDeletedItem>();
}
} // namespace

// Both generators give the device type, an underscore and an uppercase UUID. Record uids also
// carry their creation time in the leading digits, which the second half reads back.
TEST_F(ModelFixture, GeneratedIdentifiersHaveDeviceTypeUnderscoreUuid)
{
    static const QRegularExpression form(QStringLiteral("^Mac_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString a = KRAbstractSyncInfo::generateUuidString();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, KRAbstractSyncInfo::generateUuidString());
    EXPECT_EQ(KRAbstractSyncInfo::deviceType(), QStringLiteral("Mac"));

    // Record uids: the same form, version 7, led by the moment they were made.
    const qint64 before = qint64(platform::toUDate(platform::Clock::now()));
    const QString r = KRAbstractSyncInfo::generateRecordUid();
    const qint64 after = qint64(platform::toUDate(platform::Clock::now()));
    ASSERT_TRUE(form.match(r).hasMatch()) << r.toStdString();
    EXPECT_NE(r, KRAbstractSyncInfo::generateRecordUid());
    // The prefix "Mac_" shifts the UUID by four places: its version digit, at index 14, is found
    // at 18, and its variant digit, at index 19, at 23.
    EXPECT_EQ(r.at(18), QLatin1Char('7'));
    EXPECT_TRUE(QStringLiteral("89AB").contains(r.at(23))) << r.toStdString();
    // A version 7 UUID begins with 48 bits of milliseconds, which is 12 hex digits. Eight of them
    // stand at 4 to 11, a hyphen at 12, and the other four at 13 to 16. Joined and read as base
    // 16, they must fall between the two clock readings.
    const qint64 made = QString(r.mid(4, 8) + r.mid(13, 4)).toLongLong(nullptr, 16);
    EXPECT_GE(made, before);
    EXPECT_LE(made, after);
}

// addSyncInfoForObject returns the object's record for that account, making it if there is none,
// and sets needsSync from its second argument.
TEST_F(ModelFixture, CloudRecordTakesTheObjectsOwnUidOrANewOne)
{
    auto cloud = insert<KRSyncAccountCloud>();
    auto tag = insert<KRTag>();
    // Set before the record is made, because the cloud record copies the object's uid at that
    // point.
    tag->setUid(QStringLiteral("Mac_TAG"));
    auto event = insert<KRCalEvent>();
    auto tagRecord = cloud->addSyncInfoForObject(tag, 1);
    auto eventRecord = cloud->addSyncInfoForObject(event, 1);
    ASSERT_TRUE(tagRecord && eventRecord);
    EXPECT_EQ(tagRecord->uid(), QStringLiteral("Mac_TAG"));
    EXPECT_TRUE(eventRecord->uid().startsWith(QStringLiteral("Mac_")));
    EXPECT_NE(eventRecord->uid(), tag->uid());
    EXPECT_EQ(eventRecord->objectType(), QStringLiteral("KRCalEvent"));
    EXPECT_TRUE(eventRecord->needsSync());
    // Found again, not made twice; flag 0 clears needsSync.
    EXPECT_EQ(cloud->addSyncInfoForObject(event, 0), eventRecord);
    EXPECT_FALSE(eventRecord->needsSync());
    // Other kinds of account leave the uid empty until the service gives one.
    auto google = insert<KRSyncAccountGoogleCalendar>();
    EXPECT_TRUE(google->addSyncInfoForObject(event, 1)->uid().isEmpty());
}

TEST_F(ModelFixture, ModifiedValuesAndXProperties)
{
    auto account = insert<KRSyncAccountGoogleCalendar>();
    auto event = insert<KRCalEvent>();
    auto record = account->addSyncInfoForObject(event, 1);
    // The value comes first and the key second, in both this call and setXProperty.
    record->addModifiedValue(QStringLiteral("cal-1"), QStringLiteral("previousCalendarUID"));
    EXPECT_EQ(record->modifiedValues(), (QVariantMap{{QStringLiteral("previousCalendarUID"), QStringLiteral("cal-1")}}));
    // A null value removes the entry instead of storing a null.
    record->addModifiedValue(QVariant(), QStringLiteral("previousCalendarUID"));
    EXPECT_TRUE(record->modifiedValues().isEmpty());
    // An empty key is ignored, so the map stays empty.
    record->addModifiedValue(QStringLiteral("x"), QString());
    EXPECT_TRUE(record->modifiedValues().isEmpty());

    record->setXProperty(QStringLiteral("v"), QStringLiteral("X-K"));
    // Here too an empty key changes nothing, and the entry under X-K stays as it was.
    record->setXProperty(QStringLiteral("v"), QString());
    EXPECT_EQ(record->xProperties(), (QVariantMap{{QStringLiteral("X-K"), QStringLiteral("v")}}));
    record->setXProperty(QVariant(), QStringLiteral("X-K"));
    EXPECT_TRUE(record->xProperties().isEmpty());
    save();
    // A second store reads from the file, so this checks what was saved and not the instance in
    // memory.
    auto other = freshStore();
    auto back = refetch<KRAbstractSyncInfo>(*record, other.get());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->modifiedValues().isEmpty());
}

// The record class follows the kind of object and not its exact class: an event exception uses the
// event's record, an organizer the attendee's, and projects and task templates the task's. An
// empty name means that the kind has no sync records.
TEST_F(ModelFixture, RecordClassFollowsTheObjectsKind)
{
    const std::pair<const char*, const char*> cases[] = {
        {"KRCalEventException", "KRCalEventSyncInfo"}, {"KRProject", "KRCalTaskSyncInfo"},
        {"KRCalTaskTemplate", "KRCalTaskSyncInfo"},    {"KRCalNote", "KRCalNoteSyncInfo"},
        {"KRInternalCalendar", "KRCalendarSyncInfo"},  {"KRContext", "KRContextSyncInfo"},
        {"KRBeacon", "KRBeaconSyncInfo"},              {"KRInternalTag", "KRTagSyncInfo"},
        {"KRSmartGroup", "KRSmartGroupSyncInfo"},      {"KRCalAlarm", "KRAlarmSyncInfo"},
        {"KRCalOrganizer", "KRAttendeeSyncInfo"},      {"KRLocationBookmark", "KRLocationSyncInfo"},
        {"KRCalAttachmentInfo", "KRCalAttachmentSyncInfo"}, {"KRUserMessage", ""},
    };
    for (const auto& [entity, record] : cases) {
        auto object = m_store->insertNewObjectOfType(QString::fromLatin1(entity));
        ASSERT_TRUE(object) << entity;
        EXPECT_EQ(KRAbstractSyncInfo::syncInfoClassForObject(object.get()), QString::fromLatin1(record)) << entity;
    }
}

// Saving a new event makes records for the accounts of its calendar. An account is passed over if
// it doesn't sync events, as Evernote here, or if the saving store is told to ignore it.
TEST_F(ModelFixture, InsertCreatesRecordsOnlyForAccountsThatSyncTheClassAndAreNotIgnored)
{
    auto google = insert<KRSyncAccountGoogleCalendar>();
    auto evernote = insert<KRSyncAccountEvernote>();
    auto calendar = insert<KRCalCalendar>();
    calendar->addObject(google, QStringLiteral("syncAccounts"));
    calendar->addObject(evernote, QStringLiteral("syncAccounts"));
    save();

    // The calendar has to be set before the save, since the accounts are reached through it.
    auto event = insert<KRCalEvent>();
    event->setCalendar(calendar);
    save();
    auto records = krmodel::syncInfoOf(event.get());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records.front()->account()->isObjectIDEqualTo(google.get()));
    EXPECT_TRUE(records.front()->needsSync());

    // A background store of Google's own sync makes no record for Google.
    auto syncStore = freshStore();
    // The ignore list must be in place before the save that would make the record. The calendar is
    // fetched again because each store works with its own instances.
    syncStore->setSyncAccountsToIgnoreObjectIds({google->objectID()});
    auto syncCalendar = refetch<KRCalCalendar>(*calendar, syncStore.get());
    auto fromSync = syncStore->insertNewObjectOfType<KRCalEvent>();
    fromSync->setCalendar(syncCalendar);
    save(syncStore.get());
    EXPECT_TRUE(krmodel::syncInfoOf(fromSync.get()).empty());
}

// Saving compares what changed against fields that don't matter to sync. A change of type alone
// leaves the record unmarked, while a change of title marks it and stamps its time.
TEST_F(ModelFixture, SaveMarksRecordsUnlessOnlyIgnoredFieldsChanged)
{
    auto cloud = insert<KRSyncAccountCloud>();
    auto calendar = insert<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Work"));
    save();
    // Flag 0 starts the record unmarked, so a later mark must come from a save.
    auto record = cloud->addSyncInfoForObject(calendar, 0);
    save();
    ASSERT_FALSE(record->needsSync());

    calendar->setType(KRCalCalendarTypeSubscription);
    save();
    EXPECT_FALSE(record->needsSync());

    calendar->setTitle(QStringLiteral("Home"));
    save();
    EXPECT_TRUE(record->needsSync());
    EXPECT_FALSE(platform::isNoDate(record->lastModified()));

    // Saving with nothing changed marks nothing.
    record->setNeedsSync(false);
    // The first save writes the cleared flag, and that change to the record must not mark it
    // again; the second has nothing to write at all.
    save();
    save();
    EXPECT_FALSE(record->needsSync());
}

// A store ignoring an account reads the records of the objects it changes as plain rows and
// walks only the objects holding another account's record: those, and records made since the
// last save, are still marked; the ignored account's never are.
TEST_F(ModelFixture, StoreIgnoringAnAccountMarksOnlyTheOtherAccountsRecords)
{
    auto cloud = insert<KRSyncAccountCloud>();
    auto google = insert<KRSyncAccountGoogleCalendar>();
    // The calendars cover three cases: one has a record for the ignored account alone, one has
    // records for both accounts, and one gets its second record later, inside the sync store.
    auto ignoredOnly = insert<KRCalCalendar>();
    auto both = insert<KRCalCalendar>();
    auto gainsOne = insert<KRCalCalendar>();
    save();
    std::vector<std::shared_ptr<KRAbstractSyncInfo>> ignoredRecords;
    for (const auto& c : {ignoredOnly, both, gainsOne})
        ignoredRecords.push_back(cloud->addSyncInfoForObject(c, 0));
    // Like the cloud records above, this starts with flag 0, so any mark seen later comes from the
    // sync store's save.
    auto otherRecord = google->addSyncInfoForObject(both, 0);
    save();

    auto syncStore = freshStore();
    syncStore->setSyncAccountsToIgnoreObjectIds({cloud->objectID()});
    for (const auto& c : {ignoredOnly, both, gainsOne})
        refetch<KRCalCalendar>(*c, syncStore.get())->setTitle(QStringLiteral("Changed"));
    // The sync store's own records, changed with their items, make none of them markable.
    for (const auto& record : ignoredRecords)
        refetch<KRAbstractSyncInfo>(*record, syncStore.get())->setSyncToken(QStringLiteral("etag"));
    auto syncGoogle = refetch<KRSyncAccountGoogleCalendar>(*google, syncStore.get());
    // This record is not in the file when the save begins, so looking at stored rows alone would
    // miss it. It must still be marked, because Google is not ignored here.
    auto newRecord = syncGoogle->addSyncInfoForObject(refetch<KRCalCalendar>(*gainsOne, syncStore.get()), 0);
    ASSERT_TRUE(newRecord);
    ASSERT_FALSE(newRecord->needsSync());
    save(syncStore.get());
    EXPECT_TRUE(newRecord->needsSync());

    // Reads the outcome from the file; the instances in the first store were loaded before the
    // sync store saved.
    auto reader = freshStore();
    EXPECT_TRUE(refetch<KRAbstractSyncInfo>(*otherRecord, reader.get())->needsSync());
    for (const auto& record : ignoredRecords)
        EXPECT_FALSE(refetch<KRAbstractSyncInfo>(*record, reader.get())->needsSync());

    // Every account ignored: none is marked, but a record left without account still is.
    refetch<KRAbstractSyncInfo>(*otherRecord, reader.get())->setNeedsSync(false);
    // Flag 0 leaves the record unmarked, and clearing its account below means that no ignore list
    // can name it.
    auto orphan = refetch<KRSyncAccountCloud>(*cloud, reader.get())->addSyncInfoForObject(refetch<KRCalCalendar>(*ignoredOnly, reader.get()), 0);
    orphan->setAccount(nullptr);
    save(reader.get());
    auto allIgnored = freshStore();
    allIgnored->setSyncAccountsToIgnoreObjectIds({cloud->objectID(), google->objectID()});
    // The calendar holding the orphan is left out on purpose, so this save has no reason to mark
    // that record.
    for (const auto& c : {both, gainsOne})
        refetch<KRCalCalendar>(*c, allIgnored.get())->setTitle(QStringLiteral("Again"));
    save(allIgnored.get());
    // A new reader is opened after each save, so values loaded earlier can't hide what was
    // written.
    auto second = freshStore();
    EXPECT_FALSE(refetch<KRAbstractSyncInfo>(*otherRecord, second.get())->needsSync());
    EXPECT_FALSE(refetch<KRAbstractSyncInfo>(*orphan, second.get())->needsSync());
    // Now the orphan's own calendar changes, and the orphan is marked although both accounts are
    // ignored.
    refetch<KRCalCalendar>(*ignoredOnly, allIgnored.get())->setTitle(QStringLiteral("Again"));
    // A different title from last time, so this is a real change that would mark Google's record
    // if that account were not ignored.
    refetch<KRCalCalendar>(*both, allIgnored.get())->setTitle(QStringLiteral("Once more"));
    save(allIgnored.get());
    auto third = freshStore();
    EXPECT_TRUE(refetch<KRAbstractSyncInfo>(*orphan, third.get())->needsSync());
    EXPECT_FALSE(refetch<KRAbstractSyncInfo>(*otherRecord, third.get())->needsSync());
}

// If a record already needs sync, another change leaves the flag as it was, and a running sync
// could not tell that the object changed meanwhile. The store therefore keeps the record's ID in a
// separate set.
TEST_F(ModelFixture, RecordAlreadyNeedingSyncDuringASyncIsRemembered)
{
    auto cloud = insert<KRSyncAccountCloud>();
    auto context = insert<KRContext>();
    save();
    // Flag 1 makes the record need sync before the sync begins, which is the condition under test.
    auto record = cloud->addSyncInfoForObject(context, 1);
    save();
    // The flag must be on when save() runs. The remembered ID outlasts it: the set is read after
    // the flag has been turned off.
    m_store->setSyncControllerIsSynching(true);
    context->setTitle(QStringLiteral("Errands"));
    save();
    m_store->setSyncControllerIsSynching(false);
    EXPECT_TRUE(m_store->rememberedSyncInfoIDs().contains(record->objectID()));
}

// Four notes share one calendar and are deleted in three ways: two normally, one in a store that
// ignores the account, and one during a merge. The normal deletions leave a tombstone each, and
// the total must stay at two from then on.
TEST_F(ModelFixture, DeletedNoteLeavesTombstonesExceptForIgnoredAccountsAndDuringMerges)
{
    auto cloud = insert<KRSyncAccountCloud>();
    auto calendar = insert<KRCalCalendar>();
    calendar->addObject(cloud, QStringLiteral("syncAccounts"));
    auto voice = insert<KRCalNote>();
    voice->setCalendar(calendar);
    voice->setIsVoiceNote(true);
    auto plain = insert<KRCalNote>();
    plain->setCalendar(calendar);
    auto inSync = insert<KRCalNote>();
    inSync->setCalendar(calendar);
    auto merging = insert<KRCalNote>();
    merging->setCalendar(calendar);
    save();
    // Checks that saving gave each note a record with a uid. Without one no tombstone would be
    // written in any case, and the later counts would prove nothing.
    for (auto& n : {voice, plain, inSync, merging})
        ASSERT_FALSE(krmodel::syncInfoOf(n.get()).front()->uid().isEmpty());

    m_store->deleteObject(voice);
    m_store->deleteObject(plain);
    save();
    auto written = tombstones(m_store.get());
    ASSERT_EQ(written.size(), 2u);
    QStringList infos;
    for (auto& t : written) {
        EXPECT_EQ(t->objectType(), QStringLiteral("KRCalNote"));
        // Cloud tombstones carry this fixed text as their container identifier.
        EXPECT_EQ(t->storageUID(), QStringLiteral("-/-"));
        EXPECT_TRUE(t->account()->isObjectIDEqualTo(cloud.get()));
        infos << t->objectInfo();
    }
    // Fetch order is not fixed, so the texts are sorted; the plain note's empty one comes before
    // "isVoiceNote".
    infos.sort();
    EXPECT_EQ(infos, (QStringList{QString(), QStringLiteral("isVoiceNote")}));

    // Inside the cloud account's own sync block: none.
    auto syncStore = freshStore();
    syncStore->setSyncAccountsToIgnoreObjectIds({cloud->objectID()});
    syncStore->deleteObject(refetch<KRCalNote>(*inSync, syncStore.get()));
    save(syncStore.get());
    // These are the two from the earlier deletions, read from the shared file; this deletion added
    // none.
    EXPECT_EQ(tombstones(syncStore.get()).size(), 2u);

    // While a background save is merged in: none either.
    m_store->setCurrentAction(KRModelStore::MergingBackgroundSave);
    // What counts is the action at the moment of deletion. It is back to Idle before the save, and
    // still no tombstone appears.
    m_store->deleteObject(merging);
    m_store->setCurrentAction(KRModelStore::Idle);
    save();
    EXPECT_EQ(tombstones(m_store.get()).size(), 2u);
}

// Google records keep an empty uid until the service gives one. The service then knows nothing of
// the object, so there is no deletion to report to it.
TEST_F(ModelFixture, RecordWithoutUidLeavesNoTombstone)
{
    auto google = insert<KRSyncAccountGoogleCalendar>();
    auto calendar = insert<KRCalCalendar>();
    save();
    auto record = google->addSyncInfoForObject(calendar, 1);
    // Saves the record first, so the deletion below acts on a stored record and not on a pending
    // insert.
    save();
    m_store->deleteObject(calendar);
    save();
    EXPECT_TRUE(tombstones(m_store.get()).empty());
    // The record went with its object.
    EXPECT_TRUE(m_store->fetchObjects<KRAbstractSyncInfo>({}, {}, true).empty());
}

// Fault mended: an item whose container the account knows no identifier for was given its own
// identifier as the container, so a tombstone went out naming the wrong container. Objects that
// live in no container keep naming themselves.
TEST_F(ModelFixture, ContainerIdentifierIsNothingWhenTheContainerHasNone)
{
    auto google = insert<KRSyncAccountGoogleCalendar>();
    auto tasks = insert<KRSyncAccountGoogleTask>();
    auto evernote = insert<KRSyncAccountEvernote>();
    auto known = insert<KRCalCalendar>();
    auto unknown = insert<KRCalCalendar>();
    for (auto& c : {known, unknown})
        c->addObject(google, QStringLiteral("syncAccounts"));
    auto eventInKnown = insert<KRCalEvent>();
    eventInKnown->setCalendar(known);
    auto eventInUnknown = insert<KRCalEvent>();
    eventInUnknown->setCalendar(unknown);
    // This project is never given an identifier, so the task in it has no container to name.
    auto unlisted = insert<KRProject>();
    auto list = insert<KRProject>();
    auto task = insert<KRCalTask>();
    task->setProject(unlisted);
    auto tag = insert<KRTag>();
    save();
    // Saving has already made the calendar's record, and here it gets an identifier. The record of
    // the other calendar is left without one.
    m_store->syncInfoForItem(known, google)->setUid(QStringLiteral("cal-known"));
    // Gives the item's record a uid of its own, so that a missing tombstone can be put down to the
    // container and not to the item.
    auto recordOf = [&](const KRObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, const QString& uid) {
        auto record = account->addSyncInfoForObject(object, 1);
        record->setUid(uid);
        return record;
    };
    const struct {
        const char* name;
        std::shared_ptr<KRAbstractSyncInfo> record;
        QString container;
    } cases[] = {
        {"event in a calendar with an identifier", recordOf(eventInKnown, google, QStringLiteral("e-1")), QStringLiteral("cal-known")},
        {"event in a calendar without one", recordOf(eventInUnknown, google, QStringLiteral("e-2")), QString()},
        {"task in a list without an identifier", recordOf(task, tasks, QStringLiteral("t-1")), QString()},
        {"task list itself", recordOf(list, tasks, QStringLiteral("list-1")), QStringLiteral("list-1")},
        {"tag", recordOf(tag, evernote, QStringLiteral("tag-1")), QStringLiteral("tag-1")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.record->account()->storageUIDFor(*c.record), c.container) << c.name;
    save();

    // Without a container identifier an item leaves no tombstone; with one it does.
    for (auto& o : std::initializer_list<KRObjectPtr>{eventInKnown, eventInUnknown, task})
        m_store->deleteObject(o);
    // The tombstones are counted after this save, which writes all three deletions together.
    save();
    auto written = tombstones(m_store.get());
    // All three deleted items had a uid, but just the event in the known calendar also had a
    // container identifier.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front()->uid(), QStringLiteral("e-1"));
    EXPECT_EQ(written.front()->storageUID(), QStringLiteral("cal-known"));
}

// While a migration is in progress, deleting an object leaves no tombstone, even if its record has
// a uid and would otherwise call for one.
TEST_F(ModelFixture, MigrationSuspendsDeletionBookkeeping)
{
    auto cloud = insert<KRSyncAccountCloud>();
    auto context = insert<KRContext>();
    save();
    // A cloud record gets a uid at once, so the missing tombstone can't be explained by an empty
    // one.
    cloud->addSyncInfoForObject(context, 1);
    save();
    // The flag is static and so applies to every store in the process. It must be cleared again,
    // or later tests would run with tombstones turned off.
    KRModelStore::setMigrationIsInProgress(true);
    m_store->deleteObject(context);
    KRModelStore::setMigrationIsInProgress(false);
    // The flag is already off here, so the decision to leave no tombstone was made at deletion and
    // not at save.
    save();
    EXPECT_TRUE(tombstones(m_store.get()).empty());
}
