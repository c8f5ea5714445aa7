// Accounts: encrypted credentials, titles, the save hook, what an account may sync, its records
// and tombstones, the account list and the sync-window choices.
#include "SyncFixture.h"

#include "common/encoding/Encodings.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRContext.h"
#include "model/KRModel.h"
#include "objectstore/FetchCompiler.h"
#include "objectstore/Sqlite.h"
#include "objectstore/StoreImpl.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "sync/core/ApplicationSyncBaseController.h"
#include "sync/core/SyncDate.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

using namespace objectstore;

namespace {

// Known to the tests so that one of them can decrypt the stored text itself instead of trusting
// the account's own getter.
const QString kKey = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

// Returns the store file's bytes followed by those of its write-ahead log. In WAL mode SQLite
// keeps recent commits in the "-wal" file until a checkpoint, so a search of the main file alone
// could miss text that was just saved. A file that can't be opened adds nothing, so the caller
// must check that the result isn't empty.
QByteArray storeBytes()
{
    QByteArray all;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile f(KRCalCalendarStore::coreDataStoreURL() + suffix);
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

} // namespace

// Fixture for the account tests: the usual sync fixture plus a fixed credential key.
class AccountsTest : public SyncFixture {
protected:
    void SetUp() override
    {
        // The key is static, shared by the accounts of the whole process, and one test below
        // replaces it without putting it back. Setting it before each test keeps the result
        // independent of the order in which tests run.
        KRSyncAccount::setCredentialKeyForTesting(kKey);
        SyncFixture::SetUp();
    }
};

// Follows a user name and password from the setters to the file and back: the plain text must not
// be on disk, the stored text must decrypt with the installation's key, and the getters must still
// return what was set.
TEST_F(AccountsTest, CredentialsAreStoredOnlyEncrypted)
{
    const QString user = QStringLiteral("pat.unique-user@example.org");
    const QString password = QStringLiteral("Sesame-Open-9137");
    auto account = insert<KRSyncAccountCloud>();
    account->setUsername(user);
    account->setPassword(password);
    save();
    store->performBlockAndWait([](KRCalCalendarStore* s) { s->saveChanges(); });

    const QByteArray bytes = storeBytes();
    ASSERT_FALSE(bytes.isEmpty());
    // Each secret is searched for in both encodings text could have on disk: UTF-8 and the
    // in-memory UTF-16. QString::size() counts 16-bit units, hence the doubling: the 16-character
    // password is looked for as 32 bytes.
    for (const QString& secret : {user, password}) {
        EXPECT_FALSE(bytes.contains(secret.toUtf8())) << qPrintable(secret);
        EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)));
    }
    // The stored text is the main application's format: Base64 of AES-256 keyed by the identifier.
    EXPECT_EQ(AESCrypt::AES256DecryptWithKey(account->stringForKey(QStringLiteral("usernameEncrypted")), kKey), user);
    EXPECT_EQ(account->username(), user);
    EXPECT_EQ(account->password(), password);
    EXPECT_TRUE(account->isAuthenticated());
}

// Covers two ways decryption can fail, one per credential: text that isn't Base64, and well-formed
// text made with a different key. Both must read as an empty string, and the account must then
// count as not authenticated.
TEST_F(AccountsTest, UndecryptableCredentialsReadAsEmpty)
{
    auto account = insert<KRSyncAccountToodledo>();
    // Written straight to the stored attribute, because setPassword() would encrypt the text and
    // so make it valid.
    account->setValue(QStringLiteral("not base64 at all!"), QStringLiteral("passwordEncrypted"));
    account->setUsername(QStringLiteral("someone"));
    // The key changes after setUsername() has encrypted with the old one, so the stored user name
    // is intact but no longer matches the key.
    KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("another-installation-identifier-0000"));
    EXPECT_EQ(account->username(), QString());
    EXPECT_EQ(account->password(), QString());
    EXPECT_FALSE(account->isAuthenticated());
    // The description may carry neither the plain user name nor the name of a credential
    // attribute.
    EXPECT_FALSE(account->safeDescription().contains(QStringLiteral("someone")));
    EXPECT_FALSE(account->safeDescription().contains(QStringLiteral("passwordEncrypted")));
}

// The first-sync flag must come back when the user name changes and stay off for other edits. The
// title edit is the counter-check: without it, an account that raised the flag on every save would
// pass too.
TEST_F(AccountsTest, ChangedUserNameMarksFirstSync)
{
    auto account = insert<KRSyncAccountGoogleCalendar>();
    save();
    // Cleared and saved on its own, as if a first sync had finished, so that each later save
    // carries just the one change under test.
    account->setFirstTimeSync(false);
    save();
    account->setTitle(QStringLiteral("Renamed"));
    save();
    EXPECT_FALSE(account->firstTimeSync());
    account->setUsername(QStringLiteral("new-name"));
    save();
    EXPECT_TRUE(account->firstTimeSync());
}

// Counts notifications over an account's life: one for the insert, none for the edit, one for the
// delete, two in all. The insert happens in a background store, so the thread check shows that the
// announcement is still delivered on the main thread.
TEST_F(AccountsTest, InsertAndDeleteAreAnnouncedOnceOnTheMainThread)
{
    // The observer's lambda holds both variables by reference. They are declared before the token,
    // so they are destroyed after it.
    int posted = 0;
    bool offMain = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ObserverToken token(center, center.addObserver(KRSyncAccountSavedOrDeletedNotification, nullptr, [&](const platform::Notification&) {
        ++posted;
        offMain = offMain || QThread::currentThread() != QCoreApplication::instance()->thread();
    }));
    ObjectID id;
    // Only the object ID leaves the block. The account object belongs to the background store, so
    // the main store looks up its own copy by ID further down.
    store->performBlockAndWait([&](KRCalCalendarStore* s) {
        auto account = s->insertNewObjectOfType<KRSyncAccountToodledo>();
        s->saveChangesWaitingUntilMergeComplete();
        id = account->objectID();
    });
    // The edit must not start before the insert's notification has arrived, or the count could no
    // longer be tied to a step.
    ASSERT_TRUE(spinUntil([&] { return posted == 1; }));
    auto account = store->objectWithID(id);
    account->setValue(QStringLiteral("Edited"), QStringLiteral("title"));
    save();
    store->deleteObject(account);
    save();
    // The condition is never true, so this waits its full time on purpose: a late extra
    // notification, for example from the title edit, gets the chance to arrive and spoil the
    // count.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(posted, 2);
    EXPECT_FALSE(offMain);
}

// The title wins over the user name; without a title the user name is shown, cut to 20 characters
// plus an ellipsis; without either a fixed text stands in. The letters a to t are exactly 20 and
// stay whole, while a to u are 21 and lose the last one.
TEST_F(AccountsTest, TitleWithAccountName)
{
    const struct {
        const char* title;
        QString username;
        QString expected;
    } cases[] = {
        {"Work", QStringLiteral("ignored"), QStringLiteral("GCal: Work")},
        {"", QStringLiteral("abcdefghijklmnopqrst"), QStringLiteral("GCal: abcdefghijklmnopqrst")},
        {"", QStringLiteral("abcdefghijklmnopqrstu"), QStringLiteral("GCal: abcdefghijklmnopqrst…")},
        {"", QString(), QStringLiteral("GCal: <account not yet setup>")},
    };
    for (const auto& c : cases) {
        auto account = insert<KRSyncAccountGoogleCalendar>();
        account->setTitle(QString::fromUtf8(c.title));
        account->setUsername(c.username);
        EXPECT_EQ(account->titleWithAccountName(), c.expected) << c.title << qPrintable(c.username);
    }
    // With no title set, titleOrType() falls back to the name of the account's type.
    auto untitled = insert<KRSyncAccountGoogleTask>();
    EXPECT_EQ(untitled->titleOrType(), QStringLiteral("Google Tasks"));
}

// A table of which account may take which calendar. The answer depends on the calendar's type, on
// the accounts already linked to it through syncAccounts, and on what the asking account syncs, so
// the objects are set up first and then combined in the cases.
TEST_F(AccountsTest, CanAddCalendarRules)
{
    auto gcal = insert<KRSyncAccountGoogleCalendar>();
    auto otherGcal = insert<KRSyncAccountGoogleCalendar>();
    auto gtasks = insert<KRSyncAccountGoogleTask>();
    auto toodledo = insert<KRSyncAccountToodledo>();
    // Toodledo's notes are switched on explicitly, since the notes calendar case below expects
    // them to be synced.
    toodledo->setValue(true, QStringLiteral("syncNotes"));
    auto plain = calendar(QStringLiteral("Plain"));
    auto sharedWithEvents = calendar(QStringLiteral("Events elsewhere"));
    sharedWithEvents->addObject(otherGcal, QStringLiteral("syncAccounts"));
    // The two subscriptions differ only in their link to gcal. The one without any account is
    // refused, and the one gcal already holds is accepted, so a subscription can stay with its
    // account but not be newly added.
    auto subscription = calendar(QStringLiteral("Feed"));
    subscription->setType(KRCalCalendarTypeSubscription);
    auto subscribedByMe = calendar(QStringLiteral("My feed"));
    subscribedByMe->setType(KRCalCalendarTypeSubscription);
    subscribedByMe->addObject(gcal, QStringLiteral("syncAccounts"));
    auto builtIn = insert<KRInternalCalendar>();
    builtIn->setType(KRCalCalendarTypeInternal);
    // Both internal calendars for sync accounts have the same type, and the internal ID tells them
    // apart: 0 for tasks and 1 for notes in the cases below.
    auto taskCalendar = insert<KRInternalCalendar>();
    taskCalendar->setType(KRCalCalendarTypeInternalForSyncAccount);
    taskCalendar->setInternalID(0);
    auto notesCalendar = insert<KRInternalCalendar>();
    notesCalendar->setType(KRCalCalendarTypeInternalForSyncAccount);
    notesCalendar->setInternalID(1);
    auto ek = insert<KRCalCalendarEK>();

    const struct {
        const char* name;
        std::shared_ptr<KRSyncAccount> account;
        std::shared_ptr<KRCalCalendar> calendar;
        bool expected;
    } cases[] = {
        {"system calendar", gcal, ek, false},
        {"built-in calendar", gcal, builtIn, false},
        {"subscription synced by another", gcal, subscription, false},
        {"subscription already mine", gcal, subscribedByMe, true},
        {"events already synced by another account", gcal, sharedWithEvents, false},
        {"Toodledo: a calendar the user made", toodledo, sharedWithEvents, false},
        {"task calendar, account syncs tasks", toodledo, taskCalendar, true},
        {"task calendar, account syncs no tasks", gcal, taskCalendar, false},
        {"notes calendar, account syncs notes", toodledo, notesCalendar, true},
        {"plain calendar", gcal, plain, true},
        {"Google Tasks: plain calendar", gtasks, plain, false},
        {"Google Tasks: task calendar while it has none", gtasks, taskCalendar, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.account->canAddCalendar(c.calendar.get()), c.expected) << c.name;
    // The same calendar was accepted in the last row of the table. Once the account has a default
    // task calendar it is refused, so this step has to come after the loop.
    gtasks->setDefaultTaskCalendar(taskCalendar);
    EXPECT_FALSE(gtasks->canAddCalendar(taskCalendar.get())) << "Google Tasks: a second task calendar";
}

// Checks how the requested value combines with a record that may already exist. Set and Clear
// decide the flag themselves; Keep leaves an existing record's flag alone and marks a new record
// as needing sync. In each case the event must end up with one record.
TEST_F(AccountsTest, NeedsSyncValues)
{
    auto account = insert<KRSyncAccountGoogleCalendar>();
    auto home = calendar(QStringLiteral("Home"));
    save();
    const platform::TimeValue now = platform::Clock::now();
    // Setting the clock to a fixed time lets a new record's lastModified be compared for exact
    // equality.
    platform::Clock::set(now);
    const struct {
        unsigned value;
        bool existing;
        bool before;
        bool expected;
    } cases[] = {
        {KRNeedsSyncClear, false, false, false}, {KRNeedsSyncSet, false, false, true}, {KRNeedsSyncKeep, false, false, true},
        {KRNeedsSyncKeep, true, false, false},   {KRNeedsSyncKeep, true, true, true},  {KRNeedsSyncClear, true, true, false},
    };
    for (const auto& c : cases) {
        auto event = insert<KRCalEvent>();
        event->setCalendar(home);
        if (c.existing) {
            auto first = account->addSyncInfoForObject(event, c.before ? KRNeedsSyncSet : KRNeedsSyncClear);
            // Dating the first record 100 seconds back makes reuse visible: the second call must
            // return a record still carrying now - 100, while a freshly made one would carry now.
            first->setLastModified(now - 100);
        }
        auto record = account->addSyncInfoForObject(event, c.value);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->needsSync(), c.expected) << c.value << c.existing << c.before;
        EXPECT_EQ(record->lastModified(), c.existing ? now - 100 : now);
        EXPECT_EQ(record->objectType(), QStringLiteral("KRCalEvent"));
        EXPECT_EQ(krmodel::syncInfoOf(event.get()).size(), 1u);
    }
}

// Large batches save along the way. Two saves with the second right after object 1,002 fit one
// save per 501 objects, after which the counter starts again from 0 and nothing is left unsaved.
TEST_F(AccountsTest, ABatchOf1002ObjectsSavesTwice)
{
    auto account = insert<KRSyncAccountGoogleCalendar>();
    auto home = calendar(QStringLiteral("Home"));
    save();
    ObjectList events;
    for (int i = 0; i < 1002; ++i) {
        auto e = insert<KRCalEvent>();
        e->setCalendar(home);
        events.push_back(e);
    }
    // The save count is static and may already include saves from earlier tests, so only the
    // difference across the call means anything.
    const int before = KRSyncAccount::intermediateSaveCount();
    account->addSyncInfoForObjects(events, KRNeedsSyncSet, true);
    EXPECT_EQ(KRSyncAccount::intermediateSaveCount() - before, 2);
    EXPECT_EQ(KRSyncAccount::batchCounter(), 0);
    EXPECT_FALSE(store->hasChanges()) << "the 1,002nd object was followed by a save";
}

// Large batches find existing records and children through one read instead of one per object:
// attaching again must neither miss a child nor make a second record, though the batch counter's
// saves come before the new records are written.
TEST_F(AccountsTest, AttachingALargeCalendarTwiceKeepsOneRecordPerObject)
{
    auto account = insert<KRSyncAccountCloud>();
    auto work = calendar(QStringLiteral("Work"));
    save();
    constexpr int kEvents = 300; // 601 objects: past a batch save
    ObjectList alarms;
    for (int i = 0; i < kEvents; ++i) {
        auto e = insert<KRCalEvent>();
        e->setTitle(QStringLiteral("E%1").arg(i));
        e->setCalendar(work);
        auto alarm = insert<KRCalAlarm>();
        e->addObject(alarm, QStringLiteral("alarms"));
        alarms.push_back(alarm);
    }
    save();
    // The first round makes the records and the second must find them all. Each round passes 601
    // objects, the calendar, 300 events and 300 alarms, which is enough for one intermediate save
    // but not for two. The save at the end of the round writes the remainder.
    for (int round = 0; round < 2; ++round) {
        const int before = KRSyncAccount::intermediateSaveCount();
        account->addSyncInfoForCalendarsAndTheirChildren({work}, true);
        EXPECT_EQ(KRSyncAccount::intermediateSaveCount() - before, 1);
        save();
    }
    // One record for the calendar, 300 for the events and 300 for the alarms, 601 in total, and
    // still 601 after the second round.
    EXPECT_EQ(account->syncInfo().size(), size_t(1 + 2 * kEvents));
    for (const auto& alarm : alarms)
        EXPECT_EQ(alarm->objectsForKey(QStringLiteral("syncInfo")).size(), 1u);
}

// A large attach saves the context first; unsaved items of the attached kinds (a new event, an
// event moved out, a deleted one) are taken as that save leaves them.
TEST_F(AccountsTest, ALargeAttachTakesUnsavedItemsAsSaved)
{
    auto account = insert<KRSyncAccountCloud>();
    auto work = calendar(QStringLiteral("Work"));
    auto home = calendar(QStringLiteral("Home"));
    std::vector<std::shared_ptr<KRCalEvent>> events;
    for (int i = 0; i < 300; ++i) {
        auto e = insert<KRCalEvent>();
        e->setCalendar(work);
        events.push_back(e);
    }
    save();
    // These three changes must stay unsaved until the attach runs. A save() in between would turn
    // them into ordinary stored data and the test would no longer cover the case.
    auto added = insert<KRCalEvent>();
    added->setCalendar(work);
    events[0]->setCalendar(home);
    store->deleteObject(events[1]);
    account->addSyncInfoForCalendarsAndTheirChildren({work}, true);
    save();
    // The calendar's record, plus 300 events, less the one moved out and the one deleted, plus the
    // new one: 300 records. The checks below confirm which events they belong to, as the total
    // alone could hide two errors that cancel out.
    EXPECT_EQ(account->syncInfo().size(), size_t(1 + 300 - 2 + 1));
    EXPECT_EQ(krmodel::syncInfoOf(added.get()).size(), 1u);
    EXPECT_TRUE(krmodel::syncInfoOf(events[0].get()).empty());
    EXPECT_EQ(krmodel::syncInfoOf(events[2].get()).size(), 1u);
}

// A large attach writes its new records as plain rows: each must still carry what a record made as
// an object carries, and be seen by lists read before it, by later fetches and, through the
// merge, by the main store when a background store attached.
TEST_F(AccountsTest, ALargeAttachsRecordsAreWhole)
{
    auto account = insert<KRSyncAccountCloud>();
    auto work = calendar(QStringLiteral("Work"));
    constexpr int kEvents = 150;
    std::vector<std::shared_ptr<KRCalEvent>> events;
    for (int i = 0; i < kEvents; ++i) {
        auto e = insert<KRCalEvent>();
        e->setCalendar(work);
        e->addObject(insert<KRCalAlarm>(), QStringLiteral("alarms"));
        auto attendee = insert<KRCalAttendee>();
        attendee->setEmail(QStringLiteral("guest%1@example.org").arg(i));
        attendee->setEvent(e);
        events.push_back(e);
    }
    save();
    const platform::TimeValue now = platform::Clock::now();
    // Held still so that each new record's lastModified can be compared exactly, although the
    // records are made in another store.
    platform::Clock::set(now);
    // Lists read before the attach.
    ASSERT_TRUE(account->syncInfo().empty());
    ASSERT_TRUE(krmodel::syncInfoOf(events.front().get()).empty());

    // Objects stay with the store that loaded them, so only the IDs are passed on and the
    // background store loads its own account and calendar.
    const ObjectID accountID = account->objectID(), workID = work->objectID();
    store->performBlockAndWait([&](KRCalCalendarStore* background) {
        auto own = std::dynamic_pointer_cast<KRSyncAccount>(background->objectWithID(accountID));
        own->addSyncInfoForCalendarsAndTheirChildren({background->objectWithID(workID)}, true);
        EXPECT_FALSE(background->saveChanges().isError());
        // Read in the store that did the attach, whose own list must include rows that were never
        // created as objects there.
        EXPECT_EQ(own->syncInfo().size(), size_t(1 + 3 * kEvents)) << "a later read in the attaching store";
    });
    // The main store learns of the rows through the merge, which may finish after the block
    // returns. Its list was read as empty before, so it has to be refreshed, not just loaded. The
    // wait's result is ignored because the assertion below reports the actual count if time runs
    // out.
    spinUntil([&] { return account->syncInfo().size() == size_t(1 + 3 * kEvents); });

    const auto records = account->syncInfo();
    ASSERT_EQ(records.size(), size_t(1 + 3 * kEvents)) << "the main store after the merge";
    QSet<QString> uids;
    std::map<QString, int> byType;
    for (const auto& record : records) {
        const auto source = record->sourceObject();
        ASSERT_TRUE(source);
        EXPECT_EQ(record->objectType(), source->entityName());
        // Follows the link in the other direction as well: the source object must list exactly
        // this one record.
        EXPECT_EQ(krmodel::syncInfoOf(source.get()).size(), 1u) << qPrintable(source->entityName());
        uids.insert(record->uid());
        ++byType[record->objectType()];
        if (record->objectType() == QStringLiteral("KRCalCalendar"))
            continue; // the calendar's record takes the calendar's own uid
        EXPECT_TRUE(record->uid().startsWith(KRAbstractSyncInfo::deviceType() + u'_')) << qPrintable(record->uid());
        EXPECT_TRUE(record->needsSync());
        EXPECT_FALSE(record->pendingSync());
        EXPECT_EQ(record->lastModified(), now);
    }
    // A set drops duplicates, so equal sizes mean that no two of the 451 records share a uid.
    EXPECT_EQ(uids.size(), qsizetype(records.size()));
    {
        // Plain rows store their uid as the object path does (the calendar's record): TEXT of
        // the uid's UTF-8 bytes.
        Error e;
        auto c = sql::Connection::open(KRCalCalendarStore::coreDataStoreURL(), {}, &e);
        ASSERT_TRUE(c) << e.description().toStdString();
        // The record table is found by its needs-sync column rather than by a fixed name, so the
        // test doesn't depend on how the store names its tables.
        const QString table = c->query(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%ZNEEDSSYNC%'"), {}, &e)
                                  .value(0)
                                  .value(0)
                                  .toString();
        std::map<QByteArray, QString> stored; // the uid's bytes → their SQLite type
        // The cast yields the raw bytes, while typeof() looks at the column itself and tells how
        // the value is stored. Both are needed: in SQLite a BLOB never equals a TEXT with the same
        // bytes, so a uid stored as a BLOB would look right here but be missed by a lookup with
        // text.
        for (const auto& row : c->query(QStringLiteral("SELECT CAST(ZUID AS BLOB), typeof(ZUID) FROM %1").arg(table), {}, &e))
            stored.emplace(row.value(0).toByteArray(), row.value(1).toString());
        ASSERT_FALSE(e.isError()) << e.description().toStdString();
        for (const auto& record : records) {
            const auto found = stored.find(record->uid().toUtf8());
            ASSERT_NE(found, stored.end()) << qPrintable(record->uid());
            EXPECT_EQ(found->second, QStringLiteral("text")) << qPrintable(record->objectType());
        }
    }
    EXPECT_EQ(byType[QStringLiteral("KRCalEvent")], kEvents);
    EXPECT_EQ(byType[QStringLiteral("KRCalAlarm")], kEvents);
    EXPECT_EQ(byType[QStringLiteral("KRCalAttendee")], kEvents);
    // Asks by the account's ID with a predicate instead of reading the account's list, so the rows
    // must also be found by an ordinary query.
    const auto fetched = store->objectsForFetchRequest(store->makeRequest(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("account == %@"),
                                                                          {QVariant::fromValue(accountID)}, true, 0));
    EXPECT_EQ(fetched.size(), records.size()) << "a later fetch";

    // Attached again with records to change: one record per object, their needs-sync cleared.
    account->addSyncInfoForObjects(ObjectList(events.begin(), events.end()), KRNeedsSyncClear, true);
    save();
    for (const auto& event : events) {
        const auto mine = krmodel::syncInfoOf(event.get());
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_FALSE(mine.front()->needsSync());
    }
}

// Attaching a calendar read from the file reads its items' children in a few queries: not a list
// per item and a row per child.
TEST_F(AccountsTest, AttachingAStoredCalendarReadsChildrenInAFewQueries)
{
    auto account = insert<KRSyncAccountCloud>();
    auto work = calendar(QStringLiteral("Work"));
    constexpr int kEvents = 150;
    for (int i = 0; i < kEvents; ++i) {
        auto e = insert<KRCalEvent>();
        e->setCalendar(work);
        e->addObject(insert<KRCalAlarm>(), QStringLiteral("alarms"));
    }
    save();
    const ObjectID workID = work->objectID(), accountID = account->objectID();
    // Dropping the references and resetting the store forces the calendar, its events and their
    // alarms to be read from the file again. With the objects still in memory the statement count
    // would prove nothing. The IDs were taken beforehand for that reason.
    work.reset();
    account.reset();
    store->reset();
    auto stored = store->objectWithID(workID);
    ASSERT_TRUE(stored);
    // The counter is a running total, so it is read just before the attach. The calendar is
    // already loaded by then, while loading the account falls within the measured part.
    const quint64 before = sql::TEST_statementsHandedOut();
    std::dynamic_pointer_cast<KRSyncAccount>(store->objectWithID(accountID))->addSyncInfoForCalendarsAndTheirChildren({stored}, true);
    // With 150 events, a single statement per event would already reach the limit, so reading the
    // alarms event by event fails here.
    EXPECT_LT(sql::TEST_statementsHandedOut() - before, quint64(kEvents));
    save();
    for (const auto& alarm : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QStringLiteral("KRCalAlarm"), true)))
        EXPECT_EQ(alarm->objectsForKey(QStringLiteral("syncInfo")).size(), 1u);
}

// Record uids made one after another sort in that order (the uid index takes a large attach at its
// end): within one millisecond, past the counter's 4,096, and with the clock set back.
TEST_F(AccountsTest, RecordUidsMadeInTurnSortInTurn)
{
    const platform::TimeValue now = platform::Clock::now();
    QStringList made;
    // With the clock held still, all 5,000 uids fall in one millisecond. That is 904 more than the
    // counter's 4,096 values, so the order must survive the counter running out.
    platform::Clock::set(now);
    for (int i = 0; i < 5000; ++i)
        made << KRAbstractSyncInfo::generateRecordUid();
    // An hour back, a uid built from the plain clock time would sort before all the others. It
    // must still come after the last one made, and so must the next one, made with the clock an
    // hour ahead.
    platform::Clock::set(now - 3600);
    made << KRAbstractSyncInfo::generateRecordUid();
    platform::Clock::set(now + 3600);
    made << KRAbstractSyncInfo::generateRecordUid();
    const QString prefix = KRAbstractSyncInfo::deviceType() + u'_';
    for (qsizetype i = 0; i < made.size(); ++i) {
        ASSERT_TRUE(made[i].startsWith(prefix)) << qPrintable(made[i]);
        // A UUID's text is 36 characters long. Its version digit is at index 14, after eight
        // digits, a hyphen, four digits and another hyphen.
        ASSERT_EQ(made[i].size(), prefix.size() + 36);
        ASSERT_EQ(made[i][prefix.size() + 14], u'7') << "version 7: " << qPrintable(made[i]);
        // The comparison is strict, so a repeated uid fails as well as one out of order.
        if (i > 0)
            ASSERT_LT(made[i - 1], made[i]) << i;
    }
}

// The record table keeps three indexes (uid and account, account and needs-sync, source), and every
// query the engines ask of it still searches one of them instead of walking the table. A file made
// with the earlier send index (account, needs-sync, kind) gets the current set when it opens.
TEST_F(AccountsTest, EveryRecordQueryUsesAnIndex)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("records.corvanedata"));
    // The index upgrade is tried on a separate file with its own coordinator, so the program's
    // store isn't altered by it.
    auto psc = PersistentStoreCoordinator::create(KRModel::model());
    calstore::attachStoreFile(psc, path);
    // Lists the record table's indexes by name. Indexes that SQLite makes itself for constraints
    // have no SQL text and are left out, and the fixed order lets two lists be compared directly.
    // The lambda captures psc by reference, so after psc is assigned again it reads through the
    // new coordinator.
    auto recordIndexes = [&] {
        Error e;
        auto reader = psc->impl()->acquireReader(&e);
        QStringList names;
        for (const auto& row : reader->query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                                                            "(SELECT tbl_name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%ZNEEDSSYNC%') "
                                                            "AND sql IS NOT NULL ORDER BY name"),
                                             {}, &e))
            names << row.value(0).toString();
        return names;
    };
    const QStringList current = recordIndexes();
    ASSERT_EQ(current.size(), 3) << qPrintable(current.join(u' '));
    EXPECT_TRUE(current.filter(QStringLiteral("ZNEEDSSYNC")).size() == 1 && !current.join(u' ').contains(QStringLiteral("OBJECTTYPE")))
        << qPrintable(current.join(u' '));

    // An older file: the send index as it was made before.
    psc->removePersistentStore();
    {
        Error e;
        auto c = sql::Connection::open(path, {}, &e);
        ASSERT_TRUE(c) << e.description().toStdString();
        const QString table = c->query(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%ZNEEDSSYNC%'"), {}, &e)
                                  .value(0)
                                  .value(0)
                                  .toString();
        // The old index is added beside the current three, giving the file four. Opening it again
        // must therefore remove one, not merely create what is absent.
        ASSERT_TRUE(c->exec(QStringLiteral("CREATE INDEX %1_ZACCOUNT_ZNEEDSSYNC_ZOBJECTTYPE_INDEX ON %1 (ZACCOUNT, ZNEEDSSYNC, ZOBJECTTYPE)").arg(table), &e))
            << e.description().toStdString();
    }
    psc = PersistentStoreCoordinator::create(KRModel::model());
    calstore::attachStoreFile(psc, path);
    // Equality covers both halves of the upgrade: the old index is gone and the current ones are
    // still there.
    EXPECT_EQ(recordIndexes(), current);

    // Detached before the temporary directory deletes the file at the end of the test.
    psc->removePersistentStore();

    // Records to plan against, in the program's store: an account with events, alarms and their records.
    KRCalCalendarStore& own = *store;
    psc = own.managedObjectContext()->persistentStoreCoordinator();
    auto account = insert<KRSyncAccountCloud>();
    auto work = calendar(QStringLiteral("Work"));
    // Keeps the last event made, whose ID the "source" request below asks for.
    ObjectPtr event;
    for (int i = 0; i < 80; ++i) {
        auto e = insert<KRCalEvent>();
        e->setCalendar(work);
        e->addObject(insert<KRCalAlarm>(), QStringLiteral("alarms"));
        event = e;
    }
    save();
    account->addSyncInfoForCalendarsAndTheirChildren({work}, true);
    save();
    // One calendar, 80 events and 80 alarms.
    ASSERT_EQ(account->syncInfo().size(), 161u);

    const QString kinds = QStringLiteral("KRCalEvent");
    // A request the store can't make plans as an unknown entity, which fails to compile.
    auto of = [](const KRFetchRequestPtr& r) { return r ? FetchRequest(*r) : FetchRequest(QStringLiteral("NoSuchEntity")); };
    // One entry per kind of lookup, each with a label for the failure message. They go through the
    // store's own request builders where those exist, so a changed predicate there is planned here
    // in its new form.
    const std::vector<std::pair<const char*, FetchRequest>> requests{
        {"account", of(KRCalCalendarStore::Internals::syncInfoFetchRequestForAccount(own, account))},
        {"uid", of(KRCalCalendarStore::Internals::syncInfoFetchRequestForAccountUID(own, account, QStringLiteral("X"), QString()))},
        {"uid of a kind", of(KRCalCalendarStore::Internals::syncInfoFetchRequestForAccountUID(own, account, QStringLiteral("X"), kinds))},
        {"changed of a kind", of(own.syncInfoFetchRequestForChangedObjectsOfType(kinds, account))},
        {"changed of kinds", of(own.syncInfoFetchRequestForChangedObjectsOfTypes({kinds, QStringLiteral("KRCalAlarm")}, account))},
        {"new of a kind", of(own.syncInfoFetchRequestForNewObjectsOfType(kinds, account))},
        {"pending", of(own.syncInfoFetchRequestForPendingObjectsOnAccount(account))},
        {"of a kind", of(own.syncInfoFetchRequestForObjectsOfType(kinds, account))},
        {"uids", own.makeRequest(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("uid IN %@ AND account == %@"),
                                 {QStringList{QStringLiteral("X"), QStringLiteral("Y")}, QVariant::fromValue(account->objectID())}, true, 0)},
        {"source", own.makeRequest(QStringLiteral("KRCalEventSyncInfo"), QStringLiteral("sourceObject == %@"), {QVariant::fromValue(event->objectID())},
                                   false, 0)},
    };
    auto s = psc->impl()->currentSchema();
    Error e;
    auto reader = psc->impl()->acquireReader(&e);
    ASSERT_TRUE(reader) << e.description().toStdString();
    for (const auto& [name, request] : requests) {
        const schema::EntityMap* entity = s->entity(request.entityName());
        ASSERT_TRUE(entity) << name;
        // Compiles the request to SQL just as far as needed: the FROM and WHERE parts and their
        // parameters. Sorting is not part of what is planned below.
        FetchCompiler compiler(*s, psc->storeUUID());
        CompiledQuery q;
        ASSERT_TRUE(compiler.compile(*entity, request, &q, &e)) << name << ": " << e.description().toStdString();
        QString plan;
        // EXPLAIN QUERY PLAN describes the query without running it, one row per step, with the
        // readable text in the fourth column. A step that walks a table is reported as SCAN and
        // one that looks up rows as SEARCH, so any SCAN fails the request even if another step
        // uses an index.
        for (const auto& row : reader->query("EXPLAIN QUERY PLAN SELECT t0.Z_PK FROM " + q.from + " WHERE " + q.where, q.params, &e))
            plan += row.value(3).toString() + u'\n';
        EXPECT_TRUE(plan.contains(QStringLiteral("USING INDEX")) && !plan.contains(QStringLiteral("SCAN"))) << name << ":\n" << plan.toStdString();
    }
    // What the send index leaves to a filter still answers right.
    auto count = [&](const KRFetchRequestPtr& r) { return own.objectsForFetchRequest(r).size(); };
    EXPECT_EQ(count(own.syncInfoFetchRequestForNewObjectsOfType(QStringLiteral("KRCalAlarm"), account)), 0u) << "every record has a uid";
    // The index narrows the search to the account's changed records, and the kind is filtered
    // afterwards: 80 alarms out of 161 records. The next line asks for events together with a kind
    // that has no records, and must get the 80 events alone.
    EXPECT_EQ(count(own.syncInfoFetchRequestForChangedObjectsOfType(QStringLiteral("KRCalAlarm"), account)), 80u);
    EXPECT_EQ(count(own.syncInfoFetchRequestForChangedObjectsOfTypes({kinds, QStringLiteral("KRProject")}, account)), 80u);
}

// Removing a record that has been sent leaves a KRDeletedItem holding its uid and the uid of the
// container it was in on the service. The test builds one case for each way of finding that
// container and then compares the whole set, so an unexpected tombstone fails too.
TEST_F(AccountsTest, Tombstones)
{
    auto gtasks = insert<KRSyncAccountGoogleTask>();
    auto gcal = insert<KRSyncAccountGoogleCalendar>();
    auto cloud = insert<KRSyncAccountCloud>();
    auto listA = insert<KRProject>();
    auto listB = insert<KRProject>();
    auto folder = insert<KRProject>();
    gtasks->setValue(QVariant(), QStringLiteral("defaultFolder"));
    gtasks->setObject(folder, QStringLiteral("defaultFolder"));
    auto home = calendar(QStringLiteral("Home"));
    save();
    // These uids are what the tombstones should name as storage, so the containers need their
    // records before any item is removed.
    for (auto [project, uid] : {std::pair{listA, "list-A"}, std::pair{listB, "list-B"}, std::pair{folder, "list-default"}})
        gtasks->addSyncInfoForObject(project, KRNeedsSyncClear)->setUid(QString::fromLatin1(uid));
    gcal->addSyncInfoForObject(home, KRNeedsSyncClear)->setUid(QStringLiteral("cal-home"));
    save();

    auto moved = insert<KRCalTask>();
    moved->setProject(listA);
    auto loose = insert<KRCalTask>();
    auto unsent = insert<KRCalTask>();
    unsent->setProject(listA);
    auto event = insert<KRCalEvent>();
    event->setCalendar(home);
    auto context = insert<KRContext>();
    save();
    gtasks->addSyncInfoForObject(moved, KRNeedsSyncClear)->setUid(QStringLiteral("t-moved"));
    gtasks->addSyncInfoForObject(loose, KRNeedsSyncClear)->setUid(QStringLiteral("t-loose"));
    gtasks->addSyncInfoForObject(unsent, KRNeedsSyncSet); // never sent: no uid
    gcal->addSyncInfoForObject(event, KRNeedsSyncClear)->setUid(QStringLiteral("e-1"));
    cloud->addSyncInfoForObject(context, KRNeedsSyncClear)->setUid(QStringLiteral("c-1"));
    save();
    // Moved between lists: the record remembers the list it left.
    store->syncInfoForItem(moved, gtasks)->addModifiedValue(QStringLiteral("list-A"), QStringLiteral("previousProjectUID"));
    // The task is now in list B here, but its record still says list A, and the removal must go by
    // the record.
    moved->setValue(QVariant(), QStringLiteral("project"));
    moved->setProject(listB);

    gtasks->removeSyncInfoForObjects({KRObjectPtr(moved), KRObjectPtr(loose), KRObjectPtr(unsent)}, true);
    gcal->removeSyncInfoForObjects({KRObjectPtr(event)}, true);
    cloud->removeSyncInfoForObjects({KRObjectPtr(context)}, true);
    save();

    QMap<QString, QString> storageByUid;
    for (auto& d : store->fetchObjects<KRDeletedItem>())
        storageByUid.insert(d->uid(), d->storageUID());
    // The moved task names list A, where the service still has it, and not list B. The task
    // without a project falls back to the default folder, the event names its calendar, and the
    // context, which has no container, gets the placeholder "-/-". The unsent task is absent.
    const QMap<QString, QString> expected{{QStringLiteral("t-moved"), QStringLiteral("list-A")},
                                          {QStringLiteral("t-loose"), QStringLiteral("list-default")},
                                          {QStringLiteral("e-1"), QStringLiteral("cal-home")},
                                          {QStringLiteral("c-1"), QStringLiteral("-/-")}};
    EXPECT_EQ(storageByUid, expected);
    // No tombstone was written for the unsent task, but its record must be removed all the same.
    EXPECT_TRUE(krmodel::syncInfoOf(unsent.get()).empty());
}

// Another account's record must not count as this one's. The shared calendar already has a uid
// from the cloud account, so code that looked at just any record would take it as attached and
// skip it.
TEST_F(AccountsTest, CalendarChoiceLooksAtThisAccountsRecord)
{
    auto gcal = insert<KRSyncAccountGoogleCalendar>();
    auto cloud = insert<KRSyncAccountCloud>();
    auto shared = calendar(QStringLiteral("Shared"));
    auto dropped = calendar(QStringLiteral("Dropped"));
    auto event = insert<KRCalEvent>();
    event->setCalendar(shared);
    save();
    // The cloud account has sent the calendar; this account has no record of it yet.
    cloud->addSyncInfoForObject(shared, KRNeedsSyncClear)->setUid(QStringLiteral("cloud-uid"));
    gcal->addSyncInfoForObject(dropped, KRNeedsSyncClear)->setUid(QStringLiteral("g-dropped"));
    save();
    // The choices come as maps. The selected calendar has no uid because this account has no
    // record of it yet, and the unselected one carries the uid that should end up in the excluded
    // list.
    gcal->saveCalendarsToSync({QVariantMap{{QStringLiteral("objectID"), QVariant::fromValue(shared->objectID())}, {QStringLiteral("selected"), true}},
                               QVariantMap{{QStringLiteral("objectID"), QVariant::fromValue(dropped->objectID())},
                                           {QStringLiteral("selected"), false},
                                           {QStringLiteral("uid"), QStringLiteral("g-dropped")}}});
    save();
    EXPECT_TRUE(store->syncInfoForItem(shared, gcal)) << "the calendar gets this account's record";
    EXPECT_TRUE(store->syncInfoForItem(event, gcal)) << "and so do its events";
    EXPECT_FALSE(store->syncInfoForItem(dropped, gcal));
    // With the record removed and no tombstone written, this uid is how the account remembers that
    // the calendar was turned off.
    EXPECT_EQ(gcal->valueForKey(QStringLiteral("excludedCalendars")).toStringList(), QStringList{QStringLiteral("g-dropped")});
    EXPECT_TRUE(store->fetchObjects<KRDeletedItem>().empty()) << "Google Calendar leaves unselected calendars on the service";
}

// Checks the order of the account list, then how the organizer's address is derived from the
// accounts, and finally the questions about several accounts of a kind before and after one is
// deleted.
TEST_F(AccountsTest, AccountListAndOrganizer)
{
    auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    // A stored owner would take precedence over the address derived from the accounts, so both
    // settings are cleared first.
    defaults.removeObjectForKey(KROwnerEmail);
    defaults.removeObjectForKey(KROwnerName);
    auto tasksFirst = insert<KRSyncAccountGoogleTask>();
    tasksFirst->setTitle(QStringLiteral("A tasks"));
    tasksFirst->setUsername(QStringLiteral("tasker@example.org"));
    auto calendarLater = insert<KRSyncAccountGoogleCalendar>();
    calendarLater->setTitle(QStringLiteral("B calendar"));
    calendarLater->setUsername(QStringLiteral("  someone \n"));
    auto toodledo = insert<KRSyncAccountToodledo>();
    toodledo->setTitle(QStringLiteral("B calendar")); // same title: fetch order is kept
    auto cloud = insert<KRSyncAccountCloud>();
    cloud->setTitle(QStringLiteral("C"));
    save();

    auto accounts = ApplicationSyncBaseController::allAccountsUsingStore(store);
    QStringList titles;
    for (auto& a : accounts)
        titles << a->titleOrType();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("A tasks"), QStringLiteral("B calendar"), QStringLiteral("B calendar"), QStringLiteral("C")}));

    ApplicationSyncBaseController controller;
    EXPECT_EQ(controller.organizerEmail(), QStringLiteral("someone@gmail.com"));
    EXPECT_EQ(controller.organizerName(), QString(QLatin1String("")));
    // Needed besides the comparison above, because QString treats a null string and an empty one
    // as equal.
    EXPECT_FALSE(controller.organizerName().isNull());
    controller.setOrganizerEmail(QStringLiteral("me@example.org"));
    EXPECT_EQ(controller.organizerEmail(), QStringLiteral("me@example.org"));
    // Removed again so the address doesn't stay behind in the shared settings.
    defaults.removeObjectForKey(KROwnerEmail);

    EXPECT_TRUE(controller.hasMultipleProjectSyncAccounts()); // Google Tasks, Toodledo, cloud
    EXPECT_TRUE(controller.hasMultipleContextSyncAccounts()); // Toodledo, cloud
    EXPECT_FALSE(controller.hasEvernoteSyncAccounts());
    store->deleteObject(toodledo);
    save();
    // Waits its full time so that anything the deletion has queued is handled before the
    // controller is asked again. Only the cloud account still syncs contexts then, and one is not
    // several.
    spinUntil([] { return false; }, 20);
    EXPECT_FALSE(controller.hasMultipleContextSyncAccounts());
}

// The window is stored as an index into a list of choices, and the date is worked out from the
// current time. The test covers the default, valid choices, an index out of range in the setter,
// and a bad index already in the store.
TEST_F(AccountsTest, SyncWindowChoices)
{
    auto account = insert<KRSyncAccountGoogleCalendar>();
    const platform::TimeValue now = platform::Clock::now();
    platform::Clock::set(now);
    SyncDate window(account);
    EXPECT_EQ(window.syncMin(), 0u);
    EXPECT_EQ(window.syncMinString(), QStringLiteral("Sync All Previous"));
    EXPECT_FALSE(window.syncMinDate());

    // Each row gives the index set, the index expected in the store, and the distance of the date
    // from now in seconds: 2678400 is 31 days, 604800 is 7, 31536000 is 365 and 1296000 is 15.
    // Index 9 is out of range and is stored as 5. Index 0 means no limit, so it has no date.
    const struct {
        quint64 set;
        quint64 stored;
        std::optional<double> before;
    } cases[] = {{4, 4, 2678400}, {6, 6, 604800}, {1, 1, 31536000}, {9, 5, 1296000}, {0, 0, std::nullopt}};
    for (const auto& c : cases) {
        window.setSyncMin(c.set);
        EXPECT_EQ(window.syncMin(), c.stored);
        EXPECT_EQ(account->integerForKey(QStringLiteral("syncMinDate")), qint64(c.stored));
        if (c.before)
            EXPECT_EQ(window.syncMinDate(), now - *c.before) << c.set;
        else
            EXPECT_FALSE(window.syncMinDate());
    }
    // The upper end falls back differently: an index out of range becomes 0 here, not 5 as for the
    // lower end.
    window.setSyncMax(7);
    EXPECT_EQ(window.syncMax(), 0u);
    save();
    // The last row of the table left the index at 0, and the save above cleared the pending
    // changes, so any change seen now would come from this call.
    window.setSyncMin(0); // unchanged: nothing written
    EXPECT_FALSE(store->hasChanges());

    // Bypasses the setter, which would have replaced the index. Reading must cope with it: there
    // is no date, while the text falls back to the two-week choice.
    account->setValue(qint64(12), QStringLiteral("syncMinDate")); // bad stored index
    SyncDate odd(account);
    EXPECT_FALSE(odd.syncMinDate());
    EXPECT_EQ(odd.syncMinString(), QStringLiteral("Sync Last Two Weeks"));
}
