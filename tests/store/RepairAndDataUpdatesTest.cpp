// The check on stores with rows vanished underneath them, and the version data updates on
// stores written "by older versions" (rows each step repairs, CorvaneMDLastVersion set).
#include "ScratchStore.h"
#include "StoreFixture.h"
#include "objectstore/PersistentStoreCoordinator.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalNote.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "model/NotesContainer.h"
#include "store/StoreNeighbours.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QElapsedTimer>

using namespace objectstore;

namespace {

// These defaults are shared by the whole process, so a key set by one test is still there for the
// next unless the code under test or the test itself removes it.
KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

// Gives null both when no object has the title and when several do, so a duplicate fails a test
// just as a missing row does. Titles in a test's store must therefore be unique.
template <class T> std::shared_ptr<T> only(KRCalCalendarStore* s, const QString& title)
{
    auto found = s->fetchObjects<T>(QStringLiteral("title == %@"), {title}, true);
    return found.size() == 1 ? found.front() : nullptr;
}

int countOf(KRCalCalendarStore* s, const QString& entity)
{
    return s->countOfObjectsForFetchRequest(s->fetchRequestForAllObjectsOfType(entity, true));
}

// Counts finished backups by their file name pattern, so the store file and other files in the
// same folder don't add to the number.
int backupCount() { return QDir(KRCalCalendarStore::databaseDirectory()).entryList({QStringLiteral("pim*.zip")}, QDir::Files).size(); }

// Pruning keeps seven: start each count from none.
int clearedBackupCount()
{
    // Without this, a folder already holding seven archives would still hold seven after one more
    // backup and a prune, and a check for a higher count would fail.
    const QDir dir(KRCalCalendarStore::databaseDirectory());
    for (const QString& name : dir.entryList({QStringLiteral("pim*.zip")}, QDir::Files))
        QFile::remove(dir.filePath(name));
    return 0;
}

} // namespace

// Saves a small graph of linked objects, removes the rows some links point to, then runs the check
// directly. Objects that stand on their own (the event and the task) must survive with the link
// cut. Those that hang on the lost row (the notification of an alarm, the location of an event)
// must be deleted.
TEST(CheckAndRepair, BrokenLinksAreCutOrDeletedAndTheRequestIsCleared)
{
    ScratchStore sc;
    ASSERT_TRUE(sc.open());
    auto* s = sc.store.get();
    auto broken = s->insertNewObjectOfType<KRCalEvent>();
    broken->setTitle(QStringLiteral("Broken rule and notes"));
    auto rule = s->insertNewObjectOfType<KRCalRecurrenceRule>();
    broken->setObject(rule, QStringLiteral("recurrenceRule"));
    // The flag is set by hand along with the rule, so the repair has to reset it as well as cut
    // the link. An event left with the flag but no rule would still claim to recur.
    broken->setValue(true, QStringLiteral("hasRecurrenceInternal"));
    auto notes = s->insertNewObjectOfType<NotesContainer>();
    broken->setObject(notes, QStringLiteral("notesInfo"));
    // The control: nothing it refers to is removed, so it must come through the check untouched.
    auto fine = s->insertNewObjectOfType<KRCalEvent>();
    fine->setTitle(QStringLiteral("Fine"));
    auto task = s->insertNewObjectOfType<KRCalTask>();
    task->setTitle(QStringLiteral("Lost project"));
    auto project = s->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("Gone"));
    task->setObject(project, QStringLiteral("project"));
    auto alarm = s->insertNewObjectOfType<KRCalAlarm>();
    auto notification = s->insertNewObjectOfType<KRAlarmNotification>();
    notification->setObject(alarm, QStringLiteral("parentAlarm"));
    auto placeEvent = s->insertNewObjectOfType<KRCalEvent>();
    placeEvent->setTitle(QStringLiteral("Place"));
    auto location = s->insertNewObjectOfType<KRLocation>();
    location->setObject(placeEvent, QStringLiteral("event"));
    // The save has to come first, since the next steps remove stored rows and unsaved objects have
    // none.
    ASSERT_FALSE(s->saveChanges().isError());
    const int before = clearedBackupCount();

    // The explicit ObjectPtr conversions give the braced list one element type; the loop could not
    // deduce one from the five different pointer types.
    for (const ObjectPtr& gone : {ObjectPtr(rule), ObjectPtr(notes), ObjectPtr(project), ObjectPtr(alarm), ObjectPtr(placeEvent)})
        sc.removeRow(gone);
    // A non-zero value is the request for a check. The check must remove the key when done, or it
    // would be asked for again; the test looks for that below.
    settings().setInteger(1, KRDefaultKeys::KRFSCKCalendarOnLaunch);

    KRCalCalendarStore::Internals::performFSCK(*sc.fresh());

    // Asks for a store again after the repair, so that what follows is read from this one and not
    // from the objects built above, which still hold their old links.
    auto* v = sc.fresh();
    auto repaired = only<KRCalEvent>(v, QStringLiteral("Broken rule and notes"));
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(repaired->objectIDForKey(QStringLiteral("recurrenceRule")).isNull());
    EXPECT_FALSE(repaired->boolForKey(QStringLiteral("hasRecurrenceInternal")));
    EXPECT_TRUE(repaired->objectIDForKey(QStringLiteral("notesInfo")).isNull());
    auto lost = only<KRCalTask>(v, QStringLiteral("Lost project"));
    ASSERT_TRUE(lost);
    // No project, or the Inbox the model gives such tasks.
    const auto lostProject = lost->objectForKey(QStringLiteral("project"));
    // The message dereferences lostProject without a test of its own. That works because gtest
    // evaluates it only on failure, and the expectation can fail only when the project is not
    // null.
    EXPECT_TRUE(!lostProject || lostProject->entity().name() == QLatin1String("KRInternalProject"))
        << lostProject->valueForKey(QStringLiteral("title")).toString().toStdString();
    EXPECT_TRUE(only<KRCalEvent>(v, QStringLiteral("Fine")));
    EXPECT_EQ(countOf(v, QStringLiteral("KRAlarmNotification")), 0);
    EXPECT_EQ(countOf(v, QStringLiteral("KRLocation")), 0);
    EXPECT_EQ(countOf(v, QStringLiteral("KRInternalProject")), 1); // the Inbox
    EXPECT_FALSE(settings().hasValueForKey(KRDefaultKeys::KRFSCKCalendarOnLaunch));
    // The count started from 0, so this asks for exactly one archive: the check backs up the store
    // once, not once for each broken link.
    EXPECT_EQ(backupCount(), before + 1);
}

// Compares the two ways to run the check. The first returns at once and reports through a handler,
// so the test has to spin until it is called; the second has finished by the time it returns.
TEST_F(StoreFixture, CheckInTheBackgroundCallsTheHandlerASecondLaterAndTheWaitingFormNone)
{
    int resets = 0;
    // The hook is process-wide and captures a local counter by reference, so it must be taken out
    // again before the test returns.
    StoreNeighbours::get().resetOccurrenceCache = [&](KRCalCalendarStore*) { ++resets; };
    settings().setInteger(2, KRDefaultKeys::KRFSCKCalendarOnLaunch);
    QElapsedTimer t;
    t.start();
    // -1 stands for "not called yet". The clock starts before the check does, so the time measured
    // covers the check as well as the delay, and only a lower bound can be asserted.
    qint64 calledAfter = -1;
    store->fsckWithUpgradeHandler([&] { calledAfter = t.elapsed(); });
    ASSERT_TRUE(spinUntil([&] { return calledAfter >= 0; }, 10000));
    EXPECT_GE(calledAfter, 1000);
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(settings().hasValueForKey(KRDefaultKeys::KRFSCKCalendarOnLaunch));

    // The waiting form runs inline and never schedules the data fixes or a handler.
    KRCalCalendarStore::Internals::performFSCK(*store);
    // Read without spinning: the second reset has to have happened inside the call, taking the
    // count from 1 to 2.
    EXPECT_EQ(resets, 2);
    StoreNeighbours::get().resetOccurrenceCache = nullptr;
}

namespace {

// A store "of an older version": one row for each step group to repair.
struct OldStore {
    ScratchStore sc;

    // Works in three stages: insert and save the objects through the store, close it and alter
    // rows and version with SQLite and the metadata calls, then attach the file to a new
    // coordinator. The update function is given that coordinator, so the altered file must be
    // complete before it is attached.
    void build(double version)
    {
        ASSERT_TRUE(sc.open());
        auto* s = sc.store.get();
        // A location tied to no event, which is what the orphan step deletes.
        auto orphan = s->insertNewObjectOfType<KRLocation>();
        orphan->setValue(QStringLiteral("orphan"), QStringLiteral("title"));

        // Both notes start read-only and carry their text as title, so observe() can find them by
        // it. The first must become editable; the second, which also has a table, must stay
        // read-only.
        for (const char* text : {"<en-todo checked=\"false\"/>", "<en-todo/><table></table>"}) {
            auto note = s->insertNewObjectOfType<KRCalNote>();
            note->setTitle(QString::fromLatin1(text));
            note->setNotes(QString::fromLatin1(text));
            note->setValue(true, QStringLiteral("readOnly"));
        }

        auto evernote = s->insertNewObjectOfType<KRSyncAccountEvernote>();
        evernote->setTitle(QStringLiteral("evernote"));

        auto parent = s->insertNewObjectOfType<KRCalTask>();
        parent->setTitle(QStringLiteral("list"));
        auto item = s->insertNewObjectOfType<KRCalTask>();
        item->setTitle(QStringLiteral("checklist item"));
        // An item of type 1 under a parent task, with a recurrence flag that the checklist step
        // must clear.
        item->setType(1);
        item->setObject(parent, QStringLiteral("parentTask"));
        item->setValue(true, QStringLiteral("hasRecurrenceInternal"));

        auto google = s->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
        google->setTitle(QStringLiteral("google converted"));
        // The key is an address whose last part is percent-encoded. The step must turn it into the
        // bare identifier, with %40 decoded to @, and set the alarm type from 5 to 0.
        google->setValue(QVariantMap{{QStringLiteral("https://www.google.com/calendar/feeds/work%40example.com"), 7}},
                         QStringLiteral("serverDateStates"));
        google->setValue(qint64(5), QStringLiteral("alarmType"));
        // The counterpart whose key is already a bare identifier: its alarm type must stay 5 at
        // whatever version the store is opened.
        auto plain = s->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
        plain->setTitle(QStringLiteral("google plain"));
        plain->setValue(QVariantMap{{QStringLiteral("work@example.com"), 7}}, QStringLiteral("serverDateStates"));
        plain->setValue(qint64(5), QStringLiteral("alarmType"));

        auto tag = s->insertNewObjectOfType<KRTag>();
        tag->setTitle(QStringLiteral("iOS_imported"));

        auto allDay = s->insertNewObjectOfType<KRCalEvent>();
        allDay->setTitle(QStringLiteral("all day"));
        allDay->setIsAllDay(true);
        allDay->setStartTime(86400 * 10);
        allDay->setEndTime(86400 * 11);

        // a <-> b loop, and c hanging under the loop without being in it.
        auto a = s->insertNewObjectOfType<KRCalTask>();
        a->setTitle(QStringLiteral("loop a"));
        auto b = s->insertNewObjectOfType<KRCalTask>();
        b->setTitle(QStringLiteral("loop b"));
        auto c = s->insertNewObjectOfType<KRCalTask>();
        c->setTitle(QStringLiteral("under loop"));
        auto d = s->insertNewObjectOfType<KRCalTask>();
        d->setTitle(QStringLiteral("under c"));
        ASSERT_FALSE(s->saveChanges().isError());
        // Parents now run d to c to a to b and back to a. A walk up from d or c enters the loop
        // without ever returning to its start, so looking for the starting task alone would not
        // end the walk.
        a->setObject(b, QStringLiteral("parentTask"));
        b->setObject(a, QStringLiteral("parentTask"));
        c->setObject(a, QStringLiteral("parentTask"));
        d->setObject(c, QStringLiteral("parentTask"));
        ASSERT_FALSE(s->saveChanges().isError());
        // Rows as the older build left them, under the model's own upkeep.
        sc.close();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(sc.path.toUtf8().constData(), &db), SQLITE_OK);
        // The all-day event gets an end 86400 seconds, one day, before its start, which is the
        // state the all-day step mends.
        const char* sql = "UPDATE ZKRCALEVENT SET ZENDDATEINTERNAL = ZOCCURRENCEDATEINTERNAL - 86400 WHERE ZTITLE = 'all day';"
                          "UPDATE ZKRCALTASK SET ZCHILDCOUNTINTERNAL = 1 WHERE ZTITLE IN ('loop a', 'loop b', 'under loop');";
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        // Starts from the metadata already in the file and changes just the version, so the other
        // entries are written back as they were.
        QVariantMap md = PersistentStoreCoordinator::metadataForStore(sc.path);
        md.insert(CorvaneMDLastVersion, version);
        ASSERT_TRUE(PersistentStoreCoordinator::setMetadataForStore(md, sc.path));
        sc.psc = PersistentStoreCoordinator::create(KRModel::model());
        ASSERT_TRUE(sc.psc->addPersistentStore(sc.path));
    }
};

// One flag for each repair, true when its result is seen in the store. The test cases fill this by
// position, so a change in the order of the fields must be made in their tables too.
struct Effects {
    bool orphans, enTodo, evernote, checklist, google, iosTags, allDay, loop;
};

// Turns the state of the store into flags by looking up the rows build() made. Results of only()
// are dereferenced unchecked, so each of those titles must match exactly one row. The two
// expectations inside hold for all versions and so have no flag.
Effects observe(KRCalCalendarStore* v)
{
    Effects e{};
    e.orphans = v->fetchObjects<KRLocation>(QStringLiteral("title == 'orphan'")).empty();
    e.enTodo = !only<KRCalNote>(v, QStringLiteral("<en-todo checked=\"false\"/>"))->boolForKey(QStringLiteral("readOnly"));
    EXPECT_TRUE(only<KRCalNote>(v, QStringLiteral("<en-todo/><table></table>"))->boolForKey(QStringLiteral("readOnly")));
    e.evernote = only<KRSyncAccountEvernote>(v, QStringLiteral("evernote"))->boolForKey(QStringLiteral("syncTags"));
    e.checklist = !only<KRCalTask>(v, QStringLiteral("checklist item"))->boolForKey(QStringLiteral("hasRecurrenceInternal"));
    auto google = only<KRSyncAccountGoogleCalendar>(v, QStringLiteral("google converted"));
    e.google = google->integerForKey(QStringLiteral("alarmType")) == 0
        && google->valueForKey(QStringLiteral("serverDateStates")).toMap().contains(QStringLiteral("work@example.com"));
    // Without "http" identifiers nothing is converted.
    EXPECT_EQ(only<KRSyncAccountGoogleCalendar>(v, QStringLiteral("google plain"))->integerForKey(QStringLiteral("alarmType")), 5);
    e.iosTags = v->fetchObjects<KRTag>(QStringLiteral("title BEGINSWITH 'iOS_'"), {}, true).empty();
    auto allDay = only<KRCalEvent>(v, QStringLiteral("all day"));
    // An end equal to the start counts as repaired; only an end before it does not.
    e.allDay = !(allDay->endDateInternal() < allDay->occurrenceDateInternal());
    auto a = only<KRCalTask>(v, QStringLiteral("loop a"));
    auto b = only<KRCalTask>(v, QStringLiteral("loop b"));
    // Cutting either link opens the loop, so one task without a parent is enough and the test
    // doesn't fix which one it is.
    e.loop = !(a->parentTask() && b->parentTask());
    return e;
}

} // namespace

// Runs the update on a new old-style store for each version and compares which repairs took place.
// A step runs for versions below its threshold, so higher versions show fewer repairs.
TEST(DataUpdates, StepsRunWhenTheStoredVersionIsBelowTheirThreshold)
{
    struct Case {
        double version;
        int fsckRequest;
        Effects expected;
        bool backup;
    };
    // Neighbouring rows bracket the thresholds: the all-day repair happens at 41000 but not at
    // 45000, so its threshold lies above 41000 and at most 45000. Version 0, a version past the
    // last step and a pending check request each leave the data alone and make no backup.
    const Case cases[] = {
        {0, 0, {false, false, false, false, false, false, false, false}, false},
        {49901, 0, {false, false, false, false, false, false, false, false}, false},
        {25106, 1, {false, false, false, false, false, false, false, false}, false},
        {25106, 0, {true, true, true, true, true, true, true, true}, true},
        {30108, 0, {false, false, true, true, true, true, true, true}, true},
        {33016, 0, {false, false, false, false, false, true, true, true}, true},
        {41000, 0, {false, false, false, false, false, false, true, true}, true},
        {45000, 0, {false, false, false, false, false, false, false, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Written on each pass, zero included, so that the request of 1 in the third case does not
        // carry over to the fourth, which has the same version.
        settings().setInteger(c.fsckRequest, KRDefaultKeys::KRFSCKCalendarOnLaunch);
        OldStore old;
        old.build(c.version);
        // Cleared after build(), so any archive found later comes from the update itself.
        const int before = clearedBackupCount();
        calstore::_createStoreAndPerformDataFixesWithPersistentStoreCoordinator(old.sc.psc);
        const Effects got = observe(old.sc.fresh());
        EXPECT_EQ(got.orphans, c.expected.orphans);
        EXPECT_EQ(got.enTodo, c.expected.enTodo);
        EXPECT_EQ(got.evernote, c.expected.evernote);
        EXPECT_EQ(got.checklist, c.expected.checklist);
        EXPECT_EQ(got.google, c.expected.google);
        EXPECT_EQ(got.iosTags, c.expected.iosTags);
        EXPECT_EQ(got.allDay, c.expected.allDay);
        EXPECT_EQ(got.loop, c.expected.loop);
        EXPECT_EQ(backupCount() > before, c.backup);
        // The task under the loop is never cut loose.
        EXPECT_TRUE(only<KRCalTask>(old.sc.store.get(), QStringLiteral("under c"))->parentTask());
    }
    settings().removeObjectForKey(KRDefaultKeys::KRFSCKCalendarOnLaunch);
}

// At 45000 the loop step is the one still due, and it meets a parent that no longer exists. The
// update must then give up without losing data: a backup is made, one alert names it, and the
// store file stays with its remaining rows.
TEST(DataUpdates, AVanishedRowRunsTheCheckOnceThenKeepsTheStoreAndTellsTheUser)
{
    QStringList alerts;
    // Title and text are joined so the archive name is found in whichever of the two holds it. The
    // hook captures a local list and is replaced at the end by one that just logs.
    StoreNeighbours::get().alertUser = [&](const QString& title, const QString& text) { alerts << title + QLatin1Char(' ') + text; };
    OldStore old;
    old.build(45000);
    // The loop's parent row vanishes: the walk up meets it in both runs, the check can't mend it.
    auto* s = old.sc.fresh();
    auto under = only<KRCalTask>(s, QStringLiteral("under loop"));
    // Both "loop b" and "under loop" have this row as parent, so their links now lead nowhere.
    old.sc.removeRow(only<KRCalTask>(s, QStringLiteral("loop a")));
    const int before = clearedBackupCount();
    calstore::_createStoreAndPerformDataFixesWithPersistentStoreCoordinator(old.sc.psc);
    EXPECT_GT(backupCount(), before);
    // Fatal on a mismatch, because the next line indexes the first alert. Exactly one is wanted
    // although the update runs twice.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(QStringLiteral(".zip")));
    EXPECT_TRUE(QFileInfo::exists(old.sc.path));
    EXPECT_TRUE(only<KRCalTask>(old.sc.fresh(), QStringLiteral("under loop")));
    StoreNeighbours::get().alertUser = [](const QString& title, const QString& text) { qWarning() << title << text; };
    (void)under;
}

// Checks that the rewrite goes down into nested AND and OR parts: '50' and '10' become 50 and 10,
// while 'x' stays a string because it is compared with another key.
TEST(DataUpdates, PercentCompleteValuesBecomeNumbers)
{
    ScratchStore sc;
    ASSERT_TRUE(sc.open());
    const auto p = Predicate::fromFormat(QStringLiteral("percentComplete == '50' AND (title == 'x' OR percentComplete > '10')"));
    const auto rewritten = KRCalCalendarStore::Internals::_predicateByReplacingStringValueWithNumberForKeyPath(*sc.store, QStringLiteral("percentComplete"), p);
    ASSERT_TRUE(rewritten);
    // The expected text is parsed and formatted too, so the comparison does not depend on how
    // format() spaces or brackets a predicate.
    EXPECT_EQ(rewritten->format(), Predicate::fromFormat(QStringLiteral("percentComplete == 50 AND (title == 'x' OR percentComplete > 10)"))->format());
    // A predicate with nothing to replace gives null, not a copy, so callers can tell that no
    // change is needed.
    EXPECT_FALSE(KRCalCalendarStore::Internals::_predicateByReplacingStringValueWithNumberForKeyPath(*sc.store, QStringLiteral("percentComplete"), Predicate::truePredicate()));
}
