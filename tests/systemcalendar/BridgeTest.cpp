// The bridge against the calendar data server on the test program's own bus.
#include "BridgeFixture.h"
#include "support/SystemCalendarRows.h"

#include "store/StoreNeighbours.h"
#include "platform/dispatch/Dispatch.h"

#include <QThread>

// Adds nothing to the fixture. It names the suite, and since gtest runs SetUpTestSuite once per
// suite, the tests below share one installation of the bridge.
class SystemCalendarBridge : public BridgeFixture {};

// The test never calls updateRows(), so each row change has to arrive through the data server's
// change notices. runOtherProgram blocks the main thread until the other process exits, so what
// the main thread has to do for a notice happens in the waitFor that follows.
TEST_F(SystemCalendarBridge, RowsFollowCalendarsAddedRenamedRecolouredAndRemovedByAnotherProgram)
{
    EXPECT_TRUE(controller->enabledEvents());
    EXPECT_EQ(EventKitController::currentAuthorizationStatusForEntityType(0), 3);
    // Made before the calendar, because the update may already finish inside addCalendar's own
    // wait and its post would then be missed.
    PostCounter updates(KREventKitUpdateNotification);

    const QString uid = addCalendar(QStringLiteral("Work"));
    ASSERT_TRUE(waitFor([&] { return row(uid) != nullptr; }, kSlowWaitMs)) << "a change notice brings the new calendar's row";
    EXPECT_EQ(row(uid)->title(), QStringLiteral("Work"));
    EXPECT_FALSE(row(uid)->readOnly());
    // The update is announced once the row update has finished, which may be after the row shows.
    EXPECT_TRUE(waitFor([&] { return updates.count >= 1; }, kSlowWaitMs));

    ASSERT_EQ(runOtherProgram({QStringLiteral("--change-source"), uid, QStringLiteral("Office"), QStringLiteral("#ff0000")}), 0);
    // The row is fetched afresh on each poll and may be absent, hence the null check before the
    // title.
    ASSERT_TRUE(waitFor([&] { return row(uid) && row(uid)->title() == QLatin1String("Office"); }, kSlowWaitMs));
    // Compares rgb() because QColor's own equality also looks at the colour spec and the 16-bit
    // components.
    EXPECT_EQ(row(uid)->color().rgb(), QColor(Qt::red).rgb());

    PostCounter systemChanges(EKEventStoreChangedNotification);
    ASSERT_EQ(runOtherProgram({QStringLiteral("--add-event"), uid}), 0);
    EXPECT_TRUE(waitFor([&] { return systemChanges.count > 0; }, kSlowWaitMs)) << "the calendar's view reports the new event";

    // Puts an entry in the cache first; without it the last expectation would hold even if the
    // removal never touched the extra data.
    KRCache::eventKitExtraDataCache().setObject(QVariantMap{{QStringLiteral("iconString"), QStringLiteral("*")}}, uid);
    ASSERT_EQ(runOtherProgram({QStringLiteral("--remove-source"), uid}), 0);
    ASSERT_TRUE(waitFor([&] { return row(uid) == nullptr; }, kSlowWaitMs));
    EXPECT_FALSE(KRCache::eventKitExtraDataCache().objectForKey(uid).isValid()) << "the removed calendar's extra data goes with it";
}

// An update deletes a row whose calendar is gone only if the system listed some calendars and the
// row was created before the update began. The two hand-made rows stand on either side of that
// moment.
TEST_F(SystemCalendarBridge, RowsStayWhenTheSystemListsNoCalendarsAndRowsMadeDuringAnUpdateStay)
{
    const QString uid = addCalendar(QStringLiteral("Kept"));
    updateRows();
    ASSERT_NE(row(uid), nullptr);
    row(uid)->setColor(QColor(Qt::blue));
    // The tests set this flag round their own inserts and deletes of mirrored rows and clear it
    // after the save, so that it never stays on for what follows.
    store->setEventKitControllerOperation(true);
    const double now = platform::currentTime();
    auto early = store->insertNewObjectOfType<KRCalCalendarEK>();
    early->setExternalIdentifier(QStringLiteral("left-the-system"));
    // Created 60 seconds ago, so older than the updates below. The other row is dated 3600 seconds
    // ahead, which leaves it newer than the start of an update even on a slow run.
    early->setDate(now - 60, QStringLiteral("createdDate"));
    auto late = store->insertNewObjectOfType<KRCalCalendarEK>();
    late->setExternalIdentifier(QStringLiteral("made-after-the-update-began"));
    late->setDate(now + 3600, QStringLiteral("createdDate"));
    ASSERT_FALSE(store->saveChanges().isError());
    store->setEventKitControllerOperation(false);

    // A registry not loaded yet, or a data server that doesn't answer, lists nothing.
    ASSERT_TRUE(kr::test::updateSystemCalendarRows(*controller, store, {}));
    ASSERT_NE(row(uid), nullptr);
    EXPECT_NE(row(QStringLiteral("left-the-system")), nullptr);

    // This update sees the real calendar list: the row dated now - 60 goes, while the one dated
    // now + 3600 stays, although neither identifier belongs to a calendar.
    updateRows();
    EXPECT_NE(row(uid), nullptr);
    EXPECT_EQ(row(QStringLiteral("left-the-system")), nullptr);
    ASSERT_NE(row(QStringLiteral("made-after-the-update-began")), nullptr);
    // TearDown removes only the sources in created, and its row update would keep this row for the
    // same reason as above, so the test deletes it itself.
    store->setEventKitControllerOperation(true);
    store->deleteObject(row(QStringLiteral("made-after-the-update-began")));
    store->saveChanges();
    store->setEventKitControllerOperation(false);
}

TEST_F(SystemCalendarBridge, TheIgnoreListDropsRowsAndFiltersAndIsDroppedWhenItNamesEveryCalendar)
{
    const QString a = addCalendar(QStringLiteral("Ignored"));
    const QString b = addCalendar(QStringLiteral("Read"));
    updateRows();
    ASSERT_NE(row(a), nullptr);
    // The fallback is a list holding one default Calendar, so a filter without a value fails the
    // check instead of passing as empty.
    EXPECT_TRUE(controller->ekCalendarsFilter().value_or(QList<Calendar>{{}}).isEmpty()) << "no ignore list reads every calendar";

    settings().setObject(QVariantList{a}, KRDefaultKeys::KREventKitCalendarsToIgnore);
    updateRows();
    EXPECT_EQ(row(a), nullptr);
    EXPECT_NE(row(b), nullptr);
    const QStringList filtered = identifiers(controller->ekCalendarsFilter().value());
    EXPECT_FALSE(filtered.contains(a));
    EXPECT_TRUE(filtered.contains(b));

    // Stores an empty list and keeps the key: a list that ignores nothing must bring the row back
    // just as a missing one would.
    settings().setObject(QVariantList{}, KRDefaultKeys::KREventKitCalendarsToIgnore);
    updateRows();
    EXPECT_NE(row(a), nullptr);

    // Collected from the controller and not from a and b, since the data server may hold other
    // calendars, and leaving one out would make this an ordinary ignore list.
    QVariantList every;
    for (const auto& c : controller->allEventEKCalendars())
        every << c.calendarIdentifier;
    settings().setObject(every, KRDefaultKeys::KREventKitCalendarsToIgnore);
    updateRows();
    EXPECT_FALSE(settings().hasValueForKey(KRDefaultKeys::KREventKitCalendarsToIgnore));
    EXPECT_TRUE(controller->ignoredCalendarIdentifiers().isEmpty());
    EXPECT_NE(row(a), nullptr);
    // After the drop the filter names each calendar, whereas at the start of the test, before a
    // list was set, it was empty.
    EXPECT_EQ(controller->ekCalendarsFilter().value().size(), every.size());
}

// The conversion turns the list round: calendars that exist but are not on the read list become
// ignored. With a and an unknown identifier listed, a stays readable, b is ignored, and the
// unknown one is left out of the result.
TEST_F(SystemCalendarBridge, TheOlderReadListBecomesTheIgnoreListOnce)
{
    const QString a = addCalendar(QStringLiteral("Listed"));
    const QString b = addCalendar(QStringLiteral("Not listed"));
    settings().setObject(QVariantList{a, QStringLiteral("no-longer-there")}, KRDefaultKeys::KREventKitCalendarsToRead);
    updateRows();
    // The old key is removed with the conversion, so a later update finds nothing to convert and
    // cannot overwrite the user's newer ignore list.
    EXPECT_FALSE(settings().hasValueForKey(KRDefaultKeys::KREventKitCalendarsToRead));
    const QVariantList ignored = settings().arrayForKey(KRDefaultKeys::KREventKitCalendarsToIgnore);
    // Checks membership and not the whole list, because other calendars on the data server would
    // be ignored as well.
    EXPECT_FALSE(ignored.contains(a));
    EXPECT_TRUE(ignored.contains(b));
    EXPECT_FALSE(ignored.contains(QStringLiteral("no-longer-there")));
    EXPECT_NE(row(a), nullptr);
    EXPECT_EQ(row(b), nullptr);
}

TEST_F(SystemCalendarBridge, KrekURIsAreStableAndAMissFindsANewCalendarAfterOneUpdate)
{
    // FNV-1a over UTF-8: fixed numbers, whatever the run.
    const std::vector<std::pair<QString, QString>> cases = {
        {QString(), QStringLiteral("krek://calendar/0")},
        {QStringLiteral("a"), QStringLiteral("krek://calendar/-5808556873153909620")},
        {QStringLiteral("system-calendar"), QStringLiteral("krek://calendar/1234215051554108289")},
        {QStringLiteral("Kalender äöü"), QStringLiteral("krek://calendar/8986240388976983540")},
    };
    // The hash is written as a signed 64-bit number: for "a" it is 12638187200555641996, which
    // less 2^64 gives -5808556873153909620. An empty identifier gives 0 and not the hash's
    // starting value. Saved settings hold these URIs, so a change to the numbers would break the
    // stored references.
    for (const auto& [id, uri] : cases)
        EXPECT_EQ(objectURIForIdentifier(id).toString(), uri) << qPrintable(id);
    // A single path segment is returned whole. With more than one, the first is dropped and the
    // rest keeps its slashes, so /a/b/c gives b/c; without a path the result is empty.
    EXPECT_EQ(EKIdentifierStringFromURI(QUrl(QStringLiteral("krek://calendar/123"))), QStringLiteral("123"));
    EXPECT_EQ(EKIdentifierStringFromURI(QUrl(QStringLiteral("krek://calendar/a/b/c"))), QStringLiteral("b/c"));
    EXPECT_EQ(EKIdentifierStringFromURI(QUrl(QStringLiteral("krek://calendar"))), QString());

    const QString uid = addCalendar(QStringLiteral("Looked up"));
    updateRows();
    store->setEventKitControllerOperation(true);
    // Deletes only the row. The calendar stays on the data server, so the update that the failed
    // lookup runs can make the row again.
    store->deleteObject(row(uid));
    ASSERT_FALSE(store->saveChanges().isError());
    store->setEventKitControllerOperation(false);
    auto found = store->objectWithURI(objectURIForIdentifier(uid));
    ASSERT_NE(found, nullptr) << "a miss runs one row update";
    EXPECT_EQ(std::static_pointer_cast<KRCalCalendarEK>(found)->externalIdentifier(), uid);
    // An identifier without a calendar still gives null after the update, so callers must handle a
    // miss.
    EXPECT_EQ(store->objectWithURI(objectURIForIdentifier(QStringLiteral("never-a-calendar"))), nullptr);
    EXPECT_EQ(controller->krCalCalendarWithEKCalendar(*controller->eventKitStore().calendarWithIdentifier(uid), store), found);
}

TEST_F(SystemCalendarBridge, SavedFiltersAndTheDefaultCalendarSurviveSwitchingOffAndOnAndARebuild)
{
    const QString uid = addCalendar(QStringLiteral("Filtered"));
    updateRows();
    ASSERT_NE(row(uid), nullptr);
    auto filter = store->insertNewObjectOfType<SavedFilter>();
    filter->setValue(QStringLiteral("Mine"), QStringLiteral("title"));
    filter->addObject(row(uid), QStringLiteral("calendars"));
    ASSERT_FALSE(store->saveChanges().isError());
    const QUrl uri = objectURIForIdentifier(uid);
    settings().setURL(uri, KRDefaultCalendarIDURLKey);
    settings().setObject(QVariantMap{{QStringLiteral("x"), 1}}, KRDefaultKeys::KRFilterDictionary);
    // Reads the filter's calendars anew on each call and matches by external identifier, since
    // switching and rebuilding replace the row objects. The cast skips calendars of other kinds.
    auto filterHasCalendar = [&] {
        for (auto& c : filter->objectsForKey(QStringLiteral("calendars")))
            if (auto ek = std::dynamic_pointer_cast<KRCalCalendarEK>(c); ek && ek->externalIdentifier() == uid)
                return true;
        return false;
    };

    PostCounter filterChanged(KRCalendarFilterChangedNotification);
    settings().setBool(false, KRDefaultKeys::KREventKitSupportOn);
    waitIdle();
    EXPECT_FALSE(controller->enabledEvents());
    EXPECT_FALSE(StoreNeighbours::get().enabledEvents());
    EXPECT_TRUE(store->fetchObjects<KRCalCalendarEK>().empty());
    // The file exists only while mirroring is off: it appears at the switch-off and is gone again
    // once the switch-on has finished.
    EXPECT_TRUE(QFile::exists(EventKitController::savedCalendarInfoPath()));
    EXPECT_FALSE(filterHasCalendar());
    EXPECT_FALSE(settings().hasValueForKey(KRDefaultKeys::KRFilterDictionary));
    EXPECT_EQ(filterChanged.count, 1);
    EXPECT_NE(settings().URLForKey(KRDefaultCalendarIDURLKey), uri) << "another default is chosen";
    // The default calendar's URI is parked under a second key while mirroring is off. Switching on
    // moves it back and removes that key, which the expectations after the switch-on check.
    EXPECT_EQ(settings().URLForKey(KRDefaultEventKitCalendarIdentifierKey), uri);

    // A row left behind while mirroring is off is cleaned up.
    store->setEventKitControllerOperation(true);
    store->insertNewObjectOfType<KRCalCalendarEK>()->setExternalIdentifier(QStringLiteral("stray"));
    ASSERT_FALSE(store->saveChanges().isError());
    store->setEventKitControllerOperation(false);
    controller->cleanUpStrayCachedDataIfEventKitSupportIsTurnedOff();
    waitIdle();
    EXPECT_TRUE(store->fetchObjects<KRCalCalendarEK>().empty());

    // Counts from before the switch, so that exactly one refresh is proved for it, not merely at
    // least one.
    PostCounter refreshed(KREventKitRefreshNotification);
    settings().setBool(true, KRDefaultKeys::KREventKitSupportOn);
    ASSERT_TRUE(waitFor([&] { return filterHasCalendar(); }, kSlowWaitMs));
    EXPECT_EQ(refreshed.count, 1);
    EXPECT_EQ(settings().URLForKey(KRDefaultCalendarIDURLKey), uri);
    EXPECT_FALSE(settings().hasValueForKey(KRDefaultEventKitCalendarIdentifierKey));
    waitIdle();
    EXPECT_FALSE(QFile::exists(EventKitController::savedCalendarInfoPath()));
    EXPECT_TRUE(StoreNeighbours::get().enabledEvents()) << "the store's own checks see mirroring on";

    // A rebuild gives the row a new object ID, while the URI comes from the calendar identifier
    // alone. That is why the URI still finds the row afterwards and why saved references use it.
    const auto before = row(uid)->objectID();
    controller->refreshEventKitStore();
    controller->refreshEventKitStore(); // dropped while the first runs
    waitIdle();
    ASSERT_NE(row(uid), nullptr);
    EXPECT_NE(row(uid)->objectID(), before) << "a rebuild makes the rows anew";
    EXPECT_TRUE(waitFor([&] { return filterHasCalendar(); }, kSlowWaitMs));
    EXPECT_EQ(store->objectWithURI(uri), row(uid));
    // TearDown knows nothing of the filter or the default calendar setting, so both are removed
    // here before the next test.
    store->deleteObject(filter);
    store->saveChanges();
    settings().removeObjectForKey(KRDefaultCalendarIDURLKey);
}

TEST_F(SystemCalendarBridge, RemovingMirroredRowsPutsTheStoresSyncTrackingBack)
{
    // The ignore list can only show a change if there is an account to put on it; with none, it
    // would be empty whatever the removal did.
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    ASSERT_NE(account, nullptr);
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_TRUE(store->syncAccountsToIgnoreObjectIds().isEmpty());
    // The removal has to undo its own temporary state: afterwards no account may remain ignored
    // and the controller-operation flag must be off, or later changes in the store would be
    // treated as the bridge's.
    EventKitController::RemoveAllCacheObjectsInKRCacheForEntityType(EKEntityCalendars | EKEntityReminderLists, store);
    EXPECT_TRUE(store->syncAccountsToIgnoreObjectIds().isEmpty()) << "the store must flag sync records again";
    EXPECT_FALSE(store->isEventKitControllerOperation());
    EXPECT_TRUE(store->fetchObjects<KRCalCalendarEK>().empty());
    store->deleteObject(account);
    store->saveChanges();
}

TEST_F(SystemCalendarBridge, RowsCopyTitleColourAndReadOnlyAndKeepAChosenColourOfASubscription)
{
    const QString subscribed = addCalendar(QStringLiteral("Holidays"), "webcal", "#00ff00");
    // Passing a colour makes addCalendar build the source itself with the local backend, here with
    // an empty name. The row then gets the title "Default Calendar".
    const QString untitled = addCalendar(QString(), nullptr, "#0000ff");
    const QString badColour = addCalendar(QStringLiteral("Odd colour"), nullptr, "not a colour");
    updateRows();
    struct Case {
        QString uid;
        QString title;
        QColor color;
        bool readOnly;
    };
    // Only the webcal calendar is expected to be read-only, and a colour text that cannot be
    // parsed comes out as black.
    const std::vector<Case> cases = {
        {subscribed, QStringLiteral("Holidays"), QColor(Qt::green), true},
        {untitled, QStringLiteral("Default Calendar"), QColor(Qt::blue), false},
        {badColour, QStringLiteral("Odd colour"), QColor(Qt::black), false},
    };
    for (const auto& c : cases) {
        auto r = row(c.uid);
        ASSERT_NE(r, nullptr) << qPrintable(c.title);
        EXPECT_EQ(r->title(), c.title);
        EXPECT_EQ(r->color().rgb(), c.color.rgb()) << qPrintable(c.title);
        EXPECT_EQ(r->readOnly(), c.readOnly) << qPrintable(c.title);
    }
    EXPECT_EQ(controller->eventKitStore().calendarWithIdentifier(subscribed)->sourceType, platform::eventstore::SourceTypeSubscribed);
    // The row's identifier carries the system source.
    auto id = CorvaneID::CorvaneIDFromObject(row(subscribed));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->calendarSource(), platform::eventstore::SourceTypeSubscribed);
    // The secondary identifier is the source's parent, which addCalendar sets to webcal-stub for
    // this backend.
    EXPECT_EQ(id->secondaryEKIdentifier(), QStringLiteral("webcal-stub"));

    auto holidays = row(subscribed);
    holidays->setColor(QColor(Qt::magenta));
    // The chosen colour of the subscription is kept in the extra data cache under the calendar's
    // identifier. The next row update reads it there and prefers it to the system's #00ff00.
    saveChangesToEKStore(*holidays, controller->eventKitStore(), true);
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(KRCache::eventKitExtraDataCache().objectForKey(subscribed).toMap().contains(QStringLiteral("colorArray")));
    updateRows();
    EXPECT_EQ(row(subscribed)->color().rgb(), QColor(Qt::magenta).rgb()) << "the kept colour wins over the system's";
    KRCache::eventKitExtraDataCache().removeObjectForKey(subscribed);
}

TEST_F(SystemCalendarBridge, AWriteWithCommitOffWaitsForCommitAndResetDropsIt)
{
    const QString uid = addCalendar(QStringLiteral("Before"));
    updateRows();
    auto r = row(uid);
    ASSERT_NE(r, nullptr);
    EventStore& ek = controller->eventKitStore();
    r->setTitle(QStringLiteral("Dropped"));
    // With commit off the change only joins the pending writes, so the count is 1 until reset() or
    // commit().
    saveChangesToEKStore(*r, ek, false);
    EXPECT_EQ(ek.pendingWriteCount(), 1);
    ek.reset();
    EXPECT_EQ(ek.pendingWriteCount(), 0);

    r->setTitle(QStringLiteral("After"));
    saveChangesToEKStore(*r, ek, false);
    // A condition that is never true makes a plain 200 ms pause that still serves the main thread,
    // giving a write sent too early time to show up.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(ek.calendarWithIdentifier(uid)->title, QStringLiteral("Before"));
    QString error;
    ASSERT_TRUE(ek.commit(&error)) << qPrintable(error);
    // The store's view of the calendar follows the commit through a change notice, so the new
    // title is waited for and not read at once.
    EXPECT_TRUE(waitFor([&] { return ek.calendarWithIdentifier(uid)->title == QLatin1String("After"); }, kSlowWaitMs));
    store->reset();
}

TEST_F(SystemCalendarBridge, ATemporaryStoreSavedAfterItsEndAnnouncesNothing)
{
    auto temp = KRCalTemporaryCalendarStore::TemporaryStore();
    ASSERT_NE(temp, nullptr);
    PostCounter changed(KRCalendarStoreChangedNotification);
    EXPECT_FALSE(temp->saveChanges().isError());
    // Also shows that the counter hears this store, so the unchanged count at the end means
    // silence and not a missed post.
    EXPECT_EQ(changed.count, 1) << "an empty save still announces";
    controller->calendarDictionaryUsingStore(temp.get());
    temp->invalidateStoreReference();
    // Saving after the end is not an error; it just posts nothing, and the count stays at 1.
    EXPECT_FALSE(temp->saveChanges().isError());
    EXPECT_EQ(changed.count, 1);
}

TEST(SafeEventIdentifier, LocalAndBirthdayEventsUseTheEventIdentifierOthersTheExternalOne)
{
    using namespace platform::eventstore;
    struct Case {
        int sourceType;
        QString external, event, expected;
    };
    // Local and birthday events prefer the event identifier, the others the external one, and each
    // falls back to the other when its first choice is empty. With both empty the result is empty
    // too.
    const std::vector<Case> cases = {
        {SourceTypeLocal, QStringLiteral("ext"), QStringLiteral("ev"), QStringLiteral("ev")},
        {SourceTypeBirthdays, QStringLiteral("ext"), QStringLiteral("ev"), QStringLiteral("ev")},
        {SourceTypeCalDAV, QStringLiteral("ext"), QStringLiteral("ev"), QStringLiteral("ext")},
        {SourceTypeCalDAV, QString(), QStringLiteral("ev"), QStringLiteral("ev")},
        {SourceTypeLocal, QStringLiteral("ext"), QString(), QStringLiteral("ext")},
        {SourceTypeExchange, QString(), QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeExternalCalendarIdentifier(c.sourceType, c.external, c.event), c.expected)
            << c.sourceType << " " << qPrintable(c.external) << " " << qPrintable(c.event);
}

// The bridge's stores open after start-up, on whichever thread first needs them: opened on the
// main thread (inside the open the watch starts) or on another one (the watch is handed to the
// main thread), the store watches and reports on the main thread.
TEST(SystemStoreOpening, AStoreOpenedOnFirstUseOnAnyThreadReportsNewCalendarsOnTheMainThread)
{
    using platform::eventstore::EventStore;
    ASSERT_EQ(EdsSession::shared().error(), QString());
    for (const bool onMain : {true, false}) {
        // Each round has a store of its own, because only a store's first use opens it.
        EventStore store(nullptr, EventStore::Watch::Yes, EventStore::Opening::OnFirstUse);
        int changes = 0;
        bool offMain = false;
        // Connected without a context object, the lambda runs on the thread that emits the signal,
        // so isMainThread() tells where the store reports from. Once set, offMain stays set.
        QObject::connect(&store, &EventStore::changed, [&] {
            offMain = offMain || !platform::dispatch::isMainThread();
            ++changes;
        });
        const auto firstUse = [&] { store.calendarsForEntityType(platform::eventstore::EntityType::Event); };
        if (onMain) {
            firstUse();
        } else {
            std::unique_ptr<QThread> thread(QThread::create(firstUse));
            thread->start();
            // Polls with waitFor instead of QThread::wait(), which would block the main thread
            // while the opening hands its watch over to it.
            ASSERT_TRUE(waitFor([&] { return thread->isFinished(); }, kSlowWaitMs));
        }
        EXPECT_EQ(store.error(), QString());

        // Created after the store has opened, so the calendar cannot come from the first listing
        // and must arrive through the watch.
        QString uid;
        ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Opened late"), &uid), QString());
        EXPECT_TRUE(waitFor([&] { return changes > 0 && store.calendarWithIdentifier(uid); }, kSlowWaitMs)) << "on main: " << onMain;
        EXPECT_FALSE(offMain);
        // This test has no fixture to clean up after it, so it removes its source at the end of
        // each round.
        EdsSession::shared().removeSources({uid});
    }
}
