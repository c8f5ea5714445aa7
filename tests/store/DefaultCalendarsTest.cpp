// Default calendars on stores of their own: fall-backs, validation and repair.
#include "ScratchStore.h"
#include "StoreFixture.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "objectstore/Sqlite.h"
#include "store/StoreNeighbours.h"
#include "store/KRCalCalendarStoreImpl.h"

namespace {

const QString kEventKey = QStringLiteral("KRDefaultCalendarID_URL");
const QString kTaskKey = QStringLiteral("KRDefaultTaskCalendarID_URL");
const QString kNotesKey = QStringLiteral("KRDefaultNotesCalendarID_URL");

KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }
QString uriOf(const std::shared_ptr<KRCalCalendar>& c) { return c->objectID().uriRepresentation().toString(); }
// The title of the calendar a setting names, for readable comparisons.
std::string titleOfSetting(KRCalCalendarStore* s, const QString& key)
{
    auto c = std::dynamic_pointer_cast<KRCalCalendar>(s->objectWithURI(KRDefaultKeys::sharedGroupDefaults().stringForKey(key)));
    return c ? c->title().toStdString() : std::string("(none)");
}

class DefaultCalendars : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& key : {kEventKey, kTaskKey, kNotesKey})
            settings().removeObjectForKey(key);
        ASSERT_TRUE(scratch.open());
        s = scratch.store.get();
    }
    void TearDown() override
    {
        objectstore::sql::failure::TEST_clear();
        StoreNeighbours::get().enabledEvents = [] { return false; };
        StoreNeighbours::get().defaultEKCalendarUsingStore = [](KRCalCalendarStore*) { return std::shared_ptr<KRCalCalendar>(); };
        spinUntil([&] { return KRCalCalendarStore::Internals::TEST_activeFetchTokens(*s).isEmpty(); });
    }
    std::shared_ptr<KRCalCalendar> calendar(const QString& title, bool readOnly = false)
    {
        auto c = s->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(title);
        c->setReadOnly(readOnly);
        EXPECT_FALSE(s->saveChanges().isError());
        return c;
    }
    // Runs validation and lets the background fetch and the repair finish.
    void validate()
    {
        calstore::validateDefaultCalendarUsingStore(s);
        ASSERT_TRUE(spinUntil([&] { return KRCalCalendarStore::Internals::TEST_activeFetchTokens(*s).isEmpty(); }));
        spinUntil([] { return false; }, 50);
    }
    ScratchStore scratch;
    KRCalCalendarStore* s = nullptr;
};

} // namespace

TEST_F(DefaultCalendars, RemindersURLGivesTheBuiltInTaskCalendarAndChangesNothing)
{
    settings().setObject(QStringLiteral("reminders://"), kTaskKey);
    auto c = s->defaultTaskCalendar();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->objectID(), KRCalCalendar::KRBuiltInTaskCalendarUsingStore(s)->objectID());
    EXPECT_EQ(settings().stringForKey(kTaskKey), QStringLiteral("reminders://"));
}

TEST_F(DefaultCalendars, ADeletedNotesDefaultFallsBackAndTheChoiceIsStored)
{
    auto gone = calendar(QStringLiteral("Old notes"));
    s->setDefaultNotesCalendar(gone);
    EXPECT_EQ(settings().stringForKey(kNotesKey), uriOf(gone));
    s->deleteObject(gone);
    ASSERT_FALSE(s->saveChanges().isError());

    auto builtIn = KRCalCalendar::KRBuiltInNotesCalendarUsingStore(s);
    ASSERT_FALSE(s->saveChanges().isError());
    auto chosen = s->defaultNotesCalendar();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->objectID(), builtIn->objectID());
    EXPECT_EQ(settings().stringForKey(kNotesKey), uriOf(builtIn));

    // A sync account's notes calendar among at most two internal ones wins.
    auto account = s->insertNewObjectOfType<KRInternalCalendar>();
    account->setInternalID(1);
    account->setType(KRCalCalendarTypeInternalForSyncAccount);
    ASSERT_FALSE(s->saveChanges().isError());
    settings().removeObjectForKey(kNotesKey);
    EXPECT_EQ(s->defaultNotesCalendar()->objectID(), account->objectID());
    EXPECT_EQ(settings().stringForKey(kNotesKey), uriOf(account));
}

TEST_F(DefaultCalendars, SettersIgnoreUnsavedCalendars)
{
    auto unsaved = s->insertNewObjectOfType<KRCalCalendar>();
    s->setDefaultEventCalendar(unsaved);
    s->setDefaultTaskCalendar(unsaved);
    s->setDefaultNotesCalendar(unsaved);
    for (const QString& key : {kEventKey, kTaskKey, kNotesKey})
        EXPECT_FALSE(settings().hasValueForKey(key)) << key.toStdString();
}

TEST_F(DefaultCalendars, AStoreOfOnlyReadOnlyCalendarsGetsTheSampleCalendarOnce)
{
    calendar(QStringLiteral("Locked"), true);
    validate();
    const auto samples = s->fetchObjects<KRCalCalendar>(QStringLiteral("title == %@"), {QStringLiteral("My Calendar")});
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(settings().stringForKey(kEventKey), uriOf(samples.front()));
    // Colours are stored as floating-point components: within one step of each channel.
    const QColor stored = samples.front()->color();
    EXPECT_LE(std::abs(stored.red() - 0x41) + std::abs(stored.green() - 0x69) + std::abs(stored.blue() - 0xE1), 3);
    validate();
    EXPECT_EQ(s->fetchObjects<KRCalCalendar>(QStringLiteral("title == %@"), {QStringLiteral("My Calendar")}).size(), 1u);
}

TEST_F(DefaultCalendars, AReadOnlySampleCalendarEndsTheRepairWithTheSettingUnset)
{
    calendar(QStringLiteral("My Calendar"), true);
    validate();
    // One more look after the sample could not be made, then nothing is left running.
    spinUntil([] { return false; }, 300);
    EXPECT_TRUE(KRCalCalendarStore::Internals::TEST_activeFetchTokens(*s).isEmpty());
    EXPECT_FALSE(settings().hasValueForKey(kEventKey));
    EXPECT_EQ(s->fetchObjects<KRCalCalendar>(QStringLiteral("title == %@"), {QStringLiteral("My Calendar")}).size(), 1u);
}

// A count that fails (the next query fails as an I/O error would) is no proof of an empty store
// or of a deleted default: nothing is added and no default is replaced on it.
TEST_F(DefaultCalendars, AFailedCountAddsNoSampleCalendarAndKeepsTheDefault)
{
    objectstore::sql::failure::TEST_failNthStatement(1);
    EXPECT_FALSE(s->defaultEventCalendar());
    objectstore::sql::failure::TEST_clear();
    EXPECT_TRUE(s->fetchObjects<KRCalCalendar>(QStringLiteral("title == %@"), {QStringLiteral("My Calendar")}).empty());
    EXPECT_FALSE(settings().hasValueForKey(kEventKey));

    calendar(QStringLiteral("Home"));
    auto work = calendar(QStringLiteral("Work"));
    s->setDefaultEventCalendar(work);
    objectstore::sql::failure::TEST_failNthStatement(1); // the check of the default's row
    validate();
    objectstore::sql::failure::TEST_clear();
    EXPECT_EQ(settings().stringForKey(kEventKey), uriOf(work));
    EXPECT_TRUE(s->fetchObjects<KRCalCalendar>(QStringLiteral("title == %@"), {QStringLiteral("My Calendar")}).empty());

    // Readable again, a store without a default gets one.
    settings().removeObjectForKey(kEventKey);
    EXPECT_TRUE(s->defaultEventCalendar());
}

// The repair fetches the calendars in the background, which reads the default store's file.
// That store is the whole folder's: a Google Calendar account another suite left there would
// keep the system default from being chosen, so each test starts without one.
class DefaultEventCalendarRepair : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        const auto google = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRSyncAccountGoogleCalendar"));
        store->deleteObjects(store->objectsForFetchRequest(google));
        ASSERT_FALSE(store->saveChanges().isError());
        settings().removeObjectForKey(kEventKey);
    }
    void TearDown() override
    {
        StoreNeighbours::get().enabledEvents = [] { return false; };
        StoreNeighbours::get().defaultEKCalendarUsingStore = [](KRCalCalendarStore*) { return std::shared_ptr<KRCalCalendar>(); };
        StoreFixture::TearDown();
    }
    // Validates and lets the repair run until `done` holds (or times out).
    void validate(const std::function<bool()>& done)
    {
        calstore::validateDefaultCalendarUsingStore(store);
        spinUntil([&] { return KRCalCalendarStore::Internals::TEST_activeFetchTokens(*store).isEmpty() && done(); }, 3000);
    }
    std::shared_ptr<KRCalCalendar> settingCalendar()
    {
        return std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithURI(settings().stringForKey(kEventKey)));
    }
    bool settingIsUsable()
    {
        auto c = settingCalendar();
        return c && !c->readOnly() && !dynamic_cast<KRInternalCalendar*>(c.get()) && !dynamic_cast<KRCalCalendarEK*>(c.get());
    }
};

TEST_F(DefaultEventCalendarRepair, AReadOnlyDefaultIsReplacedByAUsableCalendar)
{
    auto locked = store->insertNewObjectOfType<KRCalCalendar>();
    locked->setTitle(QStringLiteral("Locked"));
    locked->setReadOnly(true);
    ASSERT_FALSE(store->saveChanges().isError());
    store->setDefaultEventCalendar(locked);
    // Reading never repairs.
    EXPECT_EQ(store->defaultEventCalendar()->objectID(), locked->objectID());
    validate([&] { return settingIsUsable(); });
    EXPECT_TRUE(settingIsUsable());
}

TEST_F(DefaultEventCalendarRepair, WithSystemEventsAndNoGoogleAccountTheSystemDefaultIsChosen)
{
    auto mirrored = store->insertNewObjectOfType<KRCalCalendarEK>();
    mirrored->setTitle(QStringLiteral("System"));
    ASSERT_FALSE(store->saveChanges().isError());
    StoreNeighbours::get().enabledEvents = [] { return true; };
    StoreNeighbours::get().defaultEKCalendarUsingStore = [mirrored](KRCalCalendarStore*) { return std::shared_ptr<KRCalCalendar>(mirrored); };
    validate([&] { return settingCalendar() && settingCalendar()->objectID() == mirrored->objectID(); });
    ASSERT_TRUE(settingCalendar());
    EXPECT_EQ(settingCalendar()->objectID(), mirrored->objectID()) << settingCalendar()->title().toStdString();

    // Events mirrored no longer: the system calendar is not a valid default.
    StoreNeighbours::get().enabledEvents = [] { return false; };
    store->deleteObject(mirrored);
    ASSERT_FALSE(store->saveChanges().isError());
    validate([&] { return settingIsUsable(); });
    EXPECT_TRUE(settingIsUsable());
}

// A backup closes the file while a check is queued: the check then writes nothing (with the file
// closed it found no calendar, tried to save sample calendars and rolled the failed save back,
// an unsaved edit with it) and runs once the store is back.
TEST_F(DefaultEventCalendarRepair, ACheckWhileTheFileIsClosedWaitsForTheReopen)
{
    auto locked = store->insertNewObjectOfType<KRCalCalendar>();
    locked->setTitle(QStringLiteral("Locked"));
    locked->setReadOnly(true);
    auto work = store->insertNewObjectOfType<KRCalCalendar>();
    work->setTitle(QStringLiteral("Work"));
    ASSERT_FALSE(store->saveChanges().isError());
    store->setDefaultEventCalendar(locked);
    const QString before = settings().stringForKey(kEventKey);
    work->setTitle(QStringLiteral("Work (being edited)"));

    KRCalCalendarStore::closePersistentStore();
    calstore::validateDefaultCalendarUsingStore(store);
    calstore::validateDefaultCalendarUsingStore(store);
    spinUntil([&] { return KRCalCalendarStore::Internals::TEST_activeFetchTokens(*store).isEmpty(); });
    spinUntil([] { return false; }, 200); // a repair would be saving now
    EXPECT_EQ(settings().stringForKey(kEventKey), before);
    EXPECT_EQ(work->title(), QStringLiteral("Work (being edited)"));
    KRCalCalendarStore::reopenPersistentStore();

    ASSERT_TRUE(spinUntil([&] { return settingIsUsable(); }, 30000));
    EXPECT_NE(settingCalendar()->objectID(), locked->objectID());
}
