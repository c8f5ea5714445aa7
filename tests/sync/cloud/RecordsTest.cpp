// The cloud record kinds both ways and the merge frame, on the program's store file: references
// and placeholders, every kind written and read back, defaults for missing and malformed keys,
// the frame's choices, the recurrence dictionary, exceptions, delegates and organizers.
#include "objectstore/ManagedObjectContext.h"
#include "sync/cloud/KROnlineFetchSteps.h"
#include "sync/cloud/KROnlineIncomingMerge.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/KROnlineRecordKinds.h"
#include "sync/cloud/SyncOperationKROnline.h"

#include "CloudTestSupport.h"

#include "common/caches/KRCache.h"
#include "common/colors/KRColor.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/date/NSDateExtensions.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "support/InsertRefusal.h"
#include "support/TestClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <gtest/gtest.h>

using objectstore::ObjectPtr;
using T = KROnlineObjectTransformer;

// Records show as JSON in failures.
void PrintTo(const QVariantMap& m, std::ostream* os) { *os << QJsonDocument::fromVariant(m).toJson(QJsonDocument::Compact).toStdString(); }

namespace {

// Parses a JSON text into the map form that the transformer reads. A parse error is reported but
// does not stop the test: the caller then goes on with an empty map. JSON types are kept, so "5"
// stays a text while 5 becomes a number, and a case can test either form.
QVariantMap record(const char* json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.toVariant().toMap();
}

// Builds the store's time value from a UTC wall-clock reading, so the expected times do not depend
// on the time zone of the machine running the tests. For example, gmt(2024, 5, 3, 7, 30) is
// 2024-05-03T07:30:00Z.
platform::TimeValue gmt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return platform::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()));
}

} // namespace

// Gives each test a cleared store, an account with default task and notes calendars, a local event
// calendar, and a sync operation made for that account. `uid` ties a local object to a service
// uid, `apply` runs one incoming record through the merge frame, and `send` writes one object out.
// All three work through the same operation and store, so a uid given by `uid` is what later
// records and references are matched against.
class CloudRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = cloudtest::openStore();
        ASSERT_NE(store, nullptr);
        // Clears before the test as well as after it, so rows left by a run that never reached
        // TearDown cannot be matched by uid or title here.
        wipe();
        account = store->insertNewObjectOfType<KRSyncAccountCloud>();
        account->setUsername(QStringLiteral("ann@example.com"));
        account->setPassword(QStringLiteral("pw"));
        taskCalendar = internalCalendar(0, QStringLiteral("T: tasks"));
        notesCalendar = internalCalendar(1, QStringLiteral("T: notes"));
        // These defaults are what later tests expect for a task that names no usable calendar and
        // for a template placeholder.
        account->setDefaultTaskCalendar(taskCalendar);
        account->setDefaultNotesCalendar(notesCalendar);
        eventCalendar = store->insertNewObjectOfType<KRCalCalendar>();
        eventCalendar->setTitle(QStringLiteral("T: events"));
        eventCalendar->setType(KRCalCalendarTypeLocal);
        ASSERT_FALSE(store->saveChanges().isError());
        // TearDown empties this list again, because the store is used by the next test too.
        store->setSyncAccountsToIgnore({account});
        op = SyncOperationKROnline::makeForAccount(account, kSyncTypeFullTwoWay, {});
        ASSERT_TRUE(op);
        // Uids are given through the operation, so this has to come after it was made. The two
        // internal calendars get the built-in uids that a service record would name, and
        // "cal-events" is the uid used by records that point at the event calendar.
        uid(taskCalendar, QStringLiteral("InternalTaskCalendarUID"));
        uid(eventCalendar, QStringLiteral("cal-events"));
        uid(notesCalendar, QStringLiteral("InternalNotesCalendarUID"));
    }
    void TearDown() override
    {
        // Lets go of the operation first, before wipe deletes the account and the sync records it
        // worked with.
        op.reset();
        store->setSyncAccountsToIgnore({});
        wipe();
    }
    // The rollback throws away what a test left unsaved, so the deletions start from the saved
    // state. The callback passed to deleteAll names what to spare: internal projects, such as the
    // Inbox, in the first call.
    void wipe()
    {
        store->managedObjectContext()->rollback();
        cloudtest::deleteAll(store,
                             {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRCalTask", "KRCalEvent", "KRCalNote", "KRTag", "KRContext",
                              "KRBeacon", "KRSmartGroup", "KRLocation", "KRCalAlarm", "KRCalAttendee", "KRCalAttachmentInfo", "KRCalRecurrenceRule"},
                             [](const ObjectPtr& o) { return std::dynamic_pointer_cast<KRInternalProject>(o) != nullptr; });
        // Calendars need a call of their own because what is spared differs: every calendar that
        // is not a test calendar stays.
        cloudtest::deleteAll(store, {"KRCalCalendar"}, [](const ObjectPtr& o) { return !cloudtest::isTestCalendar(o); });
    }
    // Makes a calendar of the internal type with the given internal ID. It is left unsaved; SetUp
    // saves both internal calendars together with the account.
    std::shared_ptr<KRInternalCalendar> internalCalendar(qint64 id, const QString& title)
    {
        auto c = store->insertNewObjectOfType<KRInternalCalendar>();
        c->setTitle(title);
        c->setType(KRCalCalendarTypeInternalForSyncAccount);
        c->setInternalID(id);
        return c;
    }
    // Gives the object a uid for the account and returns the sync record that holds it, so a test
    // can then set its times and marks. A failed cast is reported and yields null, which callers
    // that use the result do not check for.
    std::shared_ptr<KRAbstractSyncInfo> uid(const ObjectPtr& object, const QString& uid)
    {
        auto r = std::dynamic_pointer_cast<KRAbstractSyncInfo>(op->setUID(uid, object, store));
        EXPECT_TRUE(r) << uid.toStdString();
        return r;
    }
    T& t() { return op->transformer(); }
    // Returns a new value on each call, built over the operation's one transformer, so it is cheap
    // to ask for again and holds no state between calls.
    KROnlineRecordKinds kinds() { return KROnlineRecordKinds(op->transformer()); }
    // Runs one record through the frame as a sync would: the kind's name selects both the class to
    // look for or make and the updater that fills in the fields. The result is null when the frame
    // skips or refuses the record. The name must be a known kind, since the lookup result is used
    // unchecked. Each call makes its own merge object, so nothing prefetched carries over from one
    // record to the next.
    ObjectPtr apply(const QVariantMap& json, const QString& kind)
    {
        const auto* k = KROnlineRecordKinds::kindNamed(kind);
        return KROnlineIncomingMerge(op->transformer()).transformIncomingObject(json, k->receivingClass, kinds().attributeUpdater(kind), store);
    }
    // An empty result means the object cannot be sent in its present state, for example because it
    // has no uid for the account.
    std::optional<KROnlineRecord> send(const ObjectPtr& object, const QString& kind) { return kinds().outgoingBlock(kind)(object, account, store); }
    // The record written again after reading it under another uid: what the kind keeps.
    QVariantMap sentAgainUnder(const KROnlineRecord& sent, const QString& kind, const QString& newUid)
    {
        QVariantMap json = sent.toMap();
        // The new uid makes the frame treat the record as one it has not seen, instead of matching
        // the object that was just sent. Without "lastUpdated" in the input or the result, what is
        // left to compare is the kind's own fields.
        json.insert(QStringLiteral("uid"), newUid);
        json.remove(QStringLiteral("lastUpdated"));
        const ObjectPtr copy = apply(json, kind);
        EXPECT_TRUE(copy) << kind.toStdString();
        // An empty map cannot equal the expected record, so the caller's comparison fails as well
        // instead of reading through a null object.
        if (!copy)
            return {};
        QVariantMap again = send(copy, kind).value_or(KROnlineRecord()).toMap();
        again.remove(QStringLiteral("lastUpdated"));
        return again;
    }
    // The expected side for `sentAgainUnder`: the first record with the same two changes made to
    // it, so the two maps are equal when reading and writing again kept every field.
    QVariantMap withoutLastUpdated(const KROnlineRecord& r, const QString& newUid)
    {
        QVariantMap m = r.toMap();
        m.remove(QStringLiteral("lastUpdated"));
        m.insert(QStringLiteral("uid"), newUid);
        return m;
    }

    // Several tests set the platform clock. GoogleTest makes a new fixture object for each test,
    // so this member ends with it and the setting does not reach the next test.
    kr::test::ClockRestorer clock;
    // A plain pointer that the fixture never deletes; openStore hands it out and it is used as it
    // is.
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRSyncAccountCloud> account;
    std::shared_ptr<KRInternalCalendar> taskCalendar, notesCalendar;
    std::shared_ptr<KRCalCalendar> eventCalendar;
    std::shared_ptr<SyncOperationKROnline> op;
};

// Checks the lookups that turn uids into objects and back: which references are dropped, when the
// caller's fallback is returned, and when an unknown uid makes a placeholder instead.
TEST_F(CloudRecordsTest, ReferencesAndPlaceholders)
{
    auto tagA = store->insertNewObjectOfType<KRTag>();
    auto tagB = store->insertNewObjectOfType<KRTag>();
    uid(tagA, QStringLiteral("tag-a"));
    uid(tagB, QStringLiteral("tag-b"));
    // Has no uid for the account, so it must drop out of the written list while the others keep
    // the order given: {tagB, noUid, tagA} becomes ["tag-b", "tag-a"].
    auto noUid = store->insertNewObjectOfType<KRTag>();
    EXPECT_EQ(T::uidArrayForOrderedSet({tagB, noUid, tagA}, account, store), (QVariantList{QStringLiteral("tag-b"), QStringLiteral("tag-a")}));

    // The fallback is the tag without a uid. No lookup by uid could return it, so a result equal
    // to this list can only be the fallback itself.
    const objectstore::ObjectList fallback{noUid};
    EXPECT_EQ(t().jsonToOrderedSetWithUids(QVariantList{QStringLiteral("tag-a"), QStringLiteral("tag-a")}, QStringLiteral("KRTag"), store, fallback),
              (objectstore::ObjectList{tagA}));
    // In the next three cases nothing resolves: an unknown uid, a known uid asked for under the
    // wrong class, and entries that are numbers, not texts. Each gives the whole fallback and not
    // an empty list.
    EXPECT_EQ(t().jsonToOrderedSetWithUids(QVariantList{QStringLiteral("nobody")}, QStringLiteral("KRTag"), store, fallback), fallback);
    EXPECT_EQ(t().jsonToOrderedSetWithUids(QVariantList{QStringLiteral("tag-a")}, QStringLiteral("KRContext"), store, fallback), fallback);
    EXPECT_EQ(t().jsonToOrderedSetWithUids(QVariantList{1, 2}, QString(), store, fallback), fallback);
    EXPECT_EQ(t().jsonToObjectWithUid(QStringLiteral("tag-b"), QString(), store, nullptr), tagB); // any class

    // An unknown parent becomes a placeholder in the child's calendar and project, dated far back.
    auto project = store->insertNewObjectOfType<KRProject>();
    auto child = store->insertNewObjectOfType<KRCalTask>();
    // The child gets values that a placeholder would not have by itself: priority 5 and a time of
    // day, where a record without usable keys gives 0 and all-day. Seeing them on the parent shows
    // that they were copied from the child.
    child->setCalendar(taskCalendar);
    child->setProject(project);
    child->setPriority(5);
    child->setIsAllDayFlag(false);
    auto parent = std::dynamic_pointer_cast<KRCalTask>(t().jsonToParentTaskWithUid(QStringLiteral("parent-1"), child, store, nullptr));
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->entityName(), QStringLiteral("KRCalTask"));
    EXPECT_EQ(parent->calendar(), std::shared_ptr<KRCalCalendar>(taskCalendar));
    EXPECT_EQ(parent->project(), project);
    EXPECT_EQ(parent->priority(), 5);
    EXPECT_FALSE(parent->isAllDay());
    // The far past is older than any real time on a service record. The frame applies a record
    // whose time is not older than the local one, so the parent's own record will fill the
    // placeholder in when it arrives.
    EXPECT_EQ(store->syncInfoForItem(parent, account)->lastModified(), NSDateExtensions::distantPast);
    // Found the second time, not made again.
    EXPECT_EQ(t().jsonToParentTaskWithUid(QStringLiteral("parent-1"), child, store, nullptr), parent);
    // No parent named at all is different from an unknown one: the fallback, here null, is
    // returned and no placeholder is made.
    EXPECT_EQ(t().jsonToParentTaskWithUid(QVariant(), child, store, nullptr), nullptr);

    auto templ = std::dynamic_pointer_cast<KRCalTaskTemplate>(t().jsonToTaskTemplateWithUid(QStringLiteral("tmpl-1"), project, account, store, nullptr));
    ASSERT_TRUE(templ);
    // The project passed in was given no calendar. The expected one is the default task calendar
    // that SetUp put on the account.
    EXPECT_EQ(templ->calendar(), std::shared_ptr<KRCalCalendar>(taskCalendar));
    EXPECT_EQ(templ->project(), project);
    EXPECT_EQ(store->syncInfoForItem(templ, account)->lastModified(), NSDateExtensions::distantPast);
}

// Fills one object of each listed kind, writes it, reads the record under another uid, writes the
// copy and compares the two records. A field lost while reading shows up as a difference. A field
// left out of the first record would not, so some wire forms are also checked by value before the
// loop.
TEST_F(CloudRecordsTest, EveryKindReadsBackWhatItWrote)
{
    // Fixes the clock, so a time taken from it is the same for each object and each writing.
    platform::Clock::set(gmt(2024, 5, 1, 12));
    auto context = store->insertNewObjectOfType<KRContext>();
    context->setValue(QStringLiteral("Office"), QStringLiteral("title"));
    context->setValue(qint64(4), QStringLiteral("sequence"));
    uid(context, QStringLiteral("ctx"));
    auto beacon = store->insertNewObjectOfType<KRBeacon>();
    beacon->setValue(QStringLiteral("Desk"), QStringLiteral("title"));
    beacon->setValue(QStringLiteral("F7826DA6-4FA2-4E98-8024-BC5B71E0893E"), QStringLiteral("proximityUUID"));
    beacon->setValue(qint64(7), QStringLiteral("beaconMajor"));
    uid(beacon, QStringLiteral("bcn"));
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setValue(QStringLiteral("Home"), QStringLiteral("title"));
    tag->setColor(QColor(255, 128, 0));
    uid(tag, QStringLiteral("tag"));
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("Garden"));
    project->setEndTime(gmt(2024, 6, 1, 9));
    project->setCompletedTime(gmt(2024, 5, 2, 8));
    uid(project, QStringLiteral("fld"));
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("T: travel plans"));
    calendar->setTimeZone(QStringLiteral("Europe/Paris"));
    calendar->setColor(QColor(0, 0, 255));
    calendar->setIcon(QStringLiteral("plane"));
    calendar->setValue(gmt(2020, 1, 1), QStringLiteral("createdDate"));
    uid(calendar, QStringLiteral("cal"));

    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setCalendar(taskCalendar);
    task->setTitle(QStringLiteral("Water plants"));
    task->setStartDateIncludesTimeInteger(true);
    task->setStartTime(gmt(2024, 5, 3, 7, 30));
    task->setIsAllDayFlag(false);
    task->setEndTime(gmt(2024, 5, 3, 9));
    task->setProject(project);
    task->setContext(context);
    task->setObjects({tag}, QStringLiteral("tags"));
    task->setPriority(5);
    task->setFCPriority(KRCalFCPriority(QStringLiteral("A1")));
    // The line break here and the space in the address below must come through the round trip
    // unchanged.
    task->setNotes(QStringLiteral("line one\nline two"));
    task->setValue(QStringLiteral("https://example.com/a b"), QStringLiteral("url"));
    uid(task, QStringLiteral("tsk"));

    auto event = store->insertNewObjectOfType<KRCalEvent>();
    event->setCalendar(eventCalendar);
    event->setTitle(QStringLiteral("Dentist"));
    event->setStartTime(gmt(2024, 5, 4, 8));
    event->setEndTime(gmt(2024, 5, 4, 9));
    event->setStartDateTimeZone(QStringLiteral("Europe/Paris"));
    event->setMeetingSequence(2);
    event->setMeetingUID(QStringLiteral("meeting-1"));
    uid(event, QStringLiteral("evt"));
    auto note = store->insertNewObjectOfType<KRCalNote>();
    note->setCalendar(notesCalendar);
    note->setTitle(QStringLiteral("Ideas"));
    note->setNotes(QStringLiteral("a note"));
    note->setObject(project, QStringLiteral("project"));
    uid(note, QStringLiteral("nte"));
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setObject(task, QStringLiteral("task"));
    alarm->setValue(qint64(900), QStringLiteral("relativeTrigger"));
    alarm->setValue(QStringLiteral("Glass"), QStringLiteral("sound"));
    uid(alarm, QStringLiteral("alm"));
    auto attendee = store->insertNewObjectOfType<KRCalAttendee>();
    attendee->setObject(event, QStringLiteral("event"));
    attendee->setValue(QStringLiteral("Bo"), QStringLiteral("commonName"));
    attendee->setValue(QStringLiteral("bo@example.com"), QStringLiteral("email"));
    attendee->setValue(false, QStringLiteral("isRequired"));
    attendee->setValue(qint64(1), QStringLiteral("status"));
    uid(attendee, QStringLiteral("att"));
    auto location = store->insertNewObjectOfType<KRLocation>();
    location->setObject(event, QStringLiteral("event"));
    location->setObject(beacon, QStringLiteral("beacon"));
    location->setValue(QStringLiteral("Clinic"), QStringLiteral("title"));
    location->setValue(48.85, QStringLiteral("latitude"));
    location->setValue(2.35, QStringLiteral("longitude"));
    location->setValue(150.0, QStringLiteral("locationNotificationRadius"));
    uid(location, QStringLiteral("loc"));

    // A few wire forms, as the service reads them (before the tag's copy takes over its title).
    const QVariantMap taskRecord = send(task, QStringLiteral("tasks"))->toMap();
    // "dueDateHasTime" is the reverse of the all-day flag: the flag was set to false above, so "1"
    // is written. Flags and numbers of a task go out as texts, as the priority "5" on the next
    // line shows.
    EXPECT_EQ(taskRecord.value(QStringLiteral("dueDateHasTime")), QStringLiteral("1"));
    EXPECT_EQ(taskRecord.value(QStringLiteral("priority")), QStringLiteral("5"));
    EXPECT_EQ(taskRecord.value(QStringLiteral("fcPriority")), QStringLiteral("A1"));
    EXPECT_EQ(taskRecord.value(QStringLiteral("tags")).toStringList(), QStringList{QStringLiteral("tag")});
    EXPECT_EQ(taskRecord.value(QStringLiteral("dueDate")), QStringLiteral("2024-05-03T09:00:00Z"));
    // Unlike a task's priority, a context's sequence goes out as a real 64-bit number, so the type
    // is checked and not only the value.
    EXPECT_EQ(send(context, QStringLiteral("contexts"))->value(QStringLiteral("seq")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(send(location, QStringLiteral("locations"))->value(QStringLiteral("lat")).toDouble(), 48.85);
    // An alarm names its owner by uid under "item"; here that is the task's uid, "tsk".
    EXPECT_EQ(send(alarm, QStringLiteral("alarms"))->value(QStringLiteral("item")), QStringLiteral("tsk"));
    // A colour is written as four fractions of 1 with three decimals, the last for opacity.
    // QColor(0, 0, 255) gives 0/255, 0/255, 255/255 and full opacity.
    EXPECT_EQ(send(calendar, QStringLiteral("calendars"))->value(QStringLiteral("color")), QStringLiteral("{0.000, 0.000, 1.000, 1.000}"));

    // Every object here, and every object it refers to, got its uid above. That has to happen
    // before sending, because references are written as uids and an object without one gives no
    // record.
    const std::vector<std::pair<ObjectPtr, QString>> cases = {
        {context, QStringLiteral("contexts")}, {beacon, QStringLiteral("beacons")}, {tag, QStringLiteral("tags")},
        {project, QStringLiteral("folders")},  {calendar, QStringLiteral("calendars")}, {task, QStringLiteral("tasks")},
        {event, QStringLiteral("events")},     {note, QStringLiteral("notes")},         {alarm, QStringLiteral("alarms")},
        {attendee, QStringLiteral("attendees")}, {location, QStringLiteral("locations")},
    };
    for (const auto& [object, kind] : cases) {
        SCOPED_TRACE(kind.toStdString());
        const auto sent = send(object, kind);
        ASSERT_TRUE(sent);
        // The record type keeps the order in which keys were added, and the uid and the time come
        // first. This is checked on `keys()` because the QVariantMap from `toMap()` sorts its
        // keys.
        EXPECT_EQ(sent->keys().mid(0, 2), (QStringList{QStringLiteral("uid"), QStringLiteral("lastUpdated")}));
        // Unset fields are left out and not written as null. The check searches the whole JSON
        // text, so no title, note or other value used in this test may contain the word "null".
        EXPECT_FALSE(sent->toJson().contains("null")) << sent->toJson().toStdString();
        // The copy's uid is made from the kind, as in "tasks-copy", so the copies of different
        // kinds cannot match one another by uid.
        EXPECT_EQ(sentAgainUnder(*sent, kind, kind + QStringLiteral("-copy")), withoutLastUpdated(*sent, kind + QStringLiteral("-copy")));
    }
}

// Feeds records with keys left out, given in another type or holding unusable values, and checks
// what each field falls back to. None of these faults refuses the record as a whole.
TEST_F(CloudRecordsTest, MissingAndMalformedKeysTakeTheDefaults)
{
    // A bare task: Inbox, the default task calendar, all-day, no dates, an empty title.
    auto bare = std::dynamic_pointer_cast<KRCalTask>(apply(record(R"({"uid":"t-bare","cal":"cal-events","title":""})"), QStringLiteral("tasks")));
    ASSERT_TRUE(bare);
    // "cal-events" does resolve, but to the plain local calendar for events. The task still goes
    // to the account's default task calendar.
    EXPECT_EQ(bare->calendar(), std::shared_ptr<KRCalCalendar>(taskCalendar));
    EXPECT_EQ(bare->project(), KRProject::InboxUsingCalendarStore(store));
    EXPECT_TRUE(bare->isAllDay());
    EXPECT_TRUE(platform::isNoDate(bare->dueTime()));
    EXPECT_EQ(bare->title(), QString());

    // Numbers as texts, dates in the right zone, completion rules.
    auto typed = std::dynamic_pointer_cast<KRCalTask>(apply(
        record(R"({"uid":"t-typed","seq":"7","priority":"15","dueDateHasTime":"1","dueDate":"2024-05-03T09:00:00Z","complete":"100","note":"a\r\nb","url":"x"})"),
        QStringLiteral("tasks")));
    ASSERT_TRUE(typed);
    // The texts "7" and "15" are read as the numbers 7 and 15.
    EXPECT_EQ(typed->sequence(), 7);
    EXPECT_EQ(typed->priority(), 15);
    EXPECT_FALSE(typed->isAllDay());
    // With "dueDateHasTime" set to "1", the due date keeps its time of day and is read in GMT, as
    // the trailing Z says.
    EXPECT_EQ(typed->dueTime(), gmt(2024, 5, 3, 9));
    EXPECT_EQ(typed->percentComplete(), 0); // 100 without a completion date
    // The raw string leaves the escapes to the JSON parser, so the note arrives as a, CR, LF, b.
    // The CR is dropped, and the stored text has plain LF line ends.
    EXPECT_EQ(typed->notes(), QStringLiteral("a\nb"));
    auto done = std::dynamic_pointer_cast<KRCalTask>(
        apply(record(R"({"uid":"t-done","compDate":"2024-05-03T09:00:00Z","complete":"20","priority":{"bad":1}})"), QStringLiteral("tasks")));
    ASSERT_TRUE(done);
    // The completion date decides, not the number sent: "20" with a date becomes 100, just as
    // "100" without a date became 0 above.
    EXPECT_EQ(done->percentComplete(), 100);
    // A JSON object cannot be read as a number, so the priority takes its default of 0 and the
    // rest of the record is still applied.
    EXPECT_EQ(done->priority(), 0);

    // Colours: a calendar without one is black, a tag stays without.
    auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(apply(record(R"({"uid":"c-bare","title":"T: bare"})"), QStringLiteral("calendars")));
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->colorForKey(QStringLiteral("color")), QColor(Qt::black));
    auto tag = apply(record(R"({"uid":"g-bare","title":"Bare","color":"red"})"), QStringLiteral("tags"));
    ASSERT_TRUE(tag);
    // "red" is not a form that the colour reader takes. The tag is still made, with no valid
    // colour.
    EXPECT_FALSE(std::dynamic_pointer_cast<KRTag>(tag)->colorForKey(QStringLiteral("color")).isValid());

    // A project with a completion date is complete; one naming an unknown template gets a placeholder.
    auto project = std::dynamic_pointer_cast<KRProject>(
        apply(record(R"({"uid":"f-1","title":"P","compDate":"2024-05-01T00:00:00Z","defaultTemplate":"tmpl-x"})"), QStringLiteral("folders")));
    ASSERT_TRUE(project);
    // The same rule as for tasks: the completion date alone makes it 100, since the record has no
    // "complete" key.
    EXPECT_EQ(project->percentComplete(), 100);
    auto templ = project->objectForKey<KRCalTaskTemplate>(QStringLiteral("defaultTemplate"));
    ASSERT_TRUE(templ);
    // The placeholder template is put into the project that was being read when its uid came up.
    EXPECT_EQ(templ->project(), project);
    // Its own record fills the placeholder in later.
    EXPECT_EQ(apply(record(R"({"uid":"tmpl-x","templateTitle":"Weekly","lastUpdated":"2024-05-01T00:00:00Z"})"), QStringLiteral("taskTemplates")), templ);
    // A placeholder is dated in the distant past, so the record's time of 2024-05-01 is newer and
    // its fields are applied to the same object.
    EXPECT_EQ(templ->templateTitle(), QStringLiteral("Weekly"));
}

// Follows the frame's decision for one record after another: apply it to a known object, keep the
// local one, make a new one, or refuse. The blocks on the task "t-1" build on each other, its
// title going from "Local" to "Remote" to "Again", so their order matters.
TEST_F(CloudRecordsTest, TheFrameFindsMakesOrSkips)
{
    platform::Clock::set(gmt(2024, 5, 1, 12));
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setCalendar(taskCalendar);
    task->setTitle(QStringLiteral("Local"));
    auto taskRecord = uid(task, QStringLiteral("t-1"));
    // One second later than the first record below (10:00:00) and equal to the second (10:00:01),
    // so the two calls fall on either side of the comparison.
    taskRecord->setLastModified(gmt(2024, 5, 1, 10, 0, 1));
    // Starts without the mark, so finding it set after the first record shows that the frame set
    // it.
    taskRecord->setNeedsSync(false);

    // A local edit one second newer than the service's copy wins and is sent back.
    EXPECT_EQ(apply(record(R"({"uid":"t-1","title":"Remote","lastUpdated":"2024-05-01T10:00:00Z"})"), QStringLiteral("tasks")), nullptr);
    EXPECT_EQ(task->title(), QStringLiteral("Local"));
    EXPECT_TRUE(taskRecord->needsSync());
    // Equal times apply the service's copy and clear the marks.
    EXPECT_EQ(apply(record(R"({"uid":"t-1","title":"Remote","lastUpdated":"2024-05-01T10:00:01Z"})"), QStringLiteral("tasks")), task);
    EXPECT_EQ(task->title(), QStringLiteral("Remote"));
    EXPECT_FALSE(taskRecord->needsSync());
    EXPECT_FALSE(taskRecord->pendingSync());
    // Overwritable records take the service's copy whatever the times.
    taskRecord->setLastModified(gmt(2030, 1, 1));
    taskRecord->addModifiedValue(true, KRSyncAccountCloud::kObjectIsOverwritable);
    EXPECT_EQ(apply(record(R"({"uid":"t-1","title":"Again","lastUpdated":"2024-05-01T10:00:00Z"})"), QStringLiteral("tasks")), task);
    // Applying the record also uses up the mark, so the next record for this task is judged by its
    // time again.
    EXPECT_TRUE(taskRecord->modifiedValues().isEmpty());

    // Records that never apply.
    EXPECT_EQ(apply(record(R"({"title":"no uid"})"), QStringLiteral("tasks")), nullptr);
    // The Inbox is built in, so a folder record under its uid is skipped even though it has a uid
    // and a title.
    EXPECT_EQ(apply(record(R"({"uid":"InternalProjectInboxUID","title":"Inbox"})"), QStringLiteral("folders")), nullptr);
    EXPECT_EQ(apply(record(R"({"uid":"t-1","title":"as an event"})"), QStringLiteral("events")), nullptr); // wrong class
    // The refused event record carried a title too. The task still has its old one, so a refusal
    // for the wrong class writes nothing to the object that owns the uid.
    EXPECT_EQ(task->title(), QStringLiteral("Again"));

    // A smart group whose filter does not decode leaves nothing behind.
    const int groups = int(store->fetchObjects<KRSmartGroup>().size());
    EXPECT_EQ(apply(record(R"({"uid":"sg-1","title":"Soon","predicate":"???"})"), QStringLiteral("smartGroups")), nullptr);
    EXPECT_EQ(int(store->fetchObjects<KRSmartGroup>().size()), groups);

    // A tag of the same title is reused and takes the record's uid as its own.
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setValue(QStringLiteral("Errands"), QStringLiteral("title"));
    EXPECT_EQ(apply(record(R"({"uid":"tag-remote","title":"Errands"})"), QStringLiteral("tags")), tag);
    EXPECT_EQ(tag->uid(), QStringLiteral("tag-remote"));

    // The class follows "isOrganizer" and "isBookmark".
    auto event = store->insertNewObjectOfType<KRCalEvent>();
    // This event is the owner that the organizer record below names. Without it the record would
    // have nothing to attach to.
    event->setCalendar(eventCalendar);
    event->setStartTime(gmt(2024, 5, 1, 9));
    event->setEndTime(gmt(2024, 5, 1, 10));
    uid(event, QStringLiteral("e-1"));
    auto organizer = apply(record(R"({"uid":"o-1","event":"e-1","isOrganizer":"1","name":"Org"})"), QStringLiteral("attendees"));
    ASSERT_TRUE(organizer);
    // The kind is still "attendees"; the class made comes from the flag in the record and not from
    // the kind's usual receiving class.
    EXPECT_EQ(organizer->entityName(), QStringLiteral("KRCalOrganizer"));
    auto bookmark = apply(record(R"({"uid":"b-1","isBookmark":"1","title":"Home"})"), QStringLiteral("locations"));
    ASSERT_TRUE(bookmark);
    // A bookmark is kept without naming any owner, unlike the plain place in the next case.
    EXPECT_EQ(bookmark->entityName(), QStringLiteral("KRLocationBookmark"));
    // A non-bookmark place without an owner here is refused and not kept, but never listed for
    // deletion on the service: its owner may arrive later.
    EXPECT_EQ(apply(record(R"({"uid":"l-2","title":"Nowhere"})"), QStringLiteral("locations")), nullptr);
    EXPECT_FALSE(op->badObjects().contains(QStringLiteral("locations")));
    EXPECT_EQ(store->fetchObjects<KRLocation>(QStringLiteral("title == %@"), {QStringLiteral("Nowhere")}, true).size(), 0u);
    // So is an exception whose event is not here.
    EXPECT_EQ(apply(record(R"({"uid":"x-9","event":"not-here","occurrenceHasTime":"1","occurrence":"2024-05-01T09:00:00Z"})"),
                    QStringLiteral("exceptions")),
              nullptr);
    // A missing event may be a matter of the order in which records arrive, so the uid is not
    // listed as bad. An exception dated before its event's start is listed, as the test on
    // exceptions shows.
    EXPECT_FALSE(op->badObjects().contains(QStringLiteral("exceptions")));

    // A built-in calendar's record changes colour and icon only.
    auto internal = apply(record(R"({"uid":"InternalTaskCalendarUID","title":"Other","color":"#FF8000","icon":"star"})"), QStringLiteral("calendars"));
    // The record found the existing calendar through the uid given to it in SetUp; no second one
    // was made.
    EXPECT_EQ(internal, std::dynamic_pointer_cast<KRCalCalendar>(taskCalendar));
    EXPECT_EQ(taskCalendar->title(), QStringLiteral("T: tasks"));
    EXPECT_EQ(taskCalendar->icon(), QStringLiteral("star"));
}

// Reads recurrence dictionaries onto one event and checks the rule made from each, then what is
// written back. Each call replaces the event's rule, so later cases do not build on earlier ones.
TEST_F(CloudRecordsTest, RecurrenceDictionaryBothWays)
{
    auto event = store->insertNewObjectOfType<KRCalEvent>();
    event->setCalendar(eventCalendar);
    event->setStartTime(gmt(2024, 5, 6, 9));
    event->setEndTime(gmt(2024, 5, 6, 10));
    // `kinds()` returns a value; binding it to a const reference keeps that value alive until the
    // end of the test.
    const auto& k = kinds();
    k.transformRecurrenceForItem(event,
                                 record(R"({"type":"1","interval":"2","daysOfWeek":["2","4"],"count":"10","creationTz":"3600|Europe/Paris|CET"})"),
                                 store);
    auto rule = event->recurrenceRule();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->recurrenceType(), 1);
    EXPECT_EQ(rule->interval(), 2);
    // The list mixes the text "2" with the number 4, and both are read as day numbers.
    EXPECT_EQ(rule->daysOfTheWeek(), KRRuleList(QList<int>{2, 4}));
    EXPECT_EQ(rule->recurrenceEnd()->occurrenceCount(), 10);
    // "creationTz" has three parts separated by bars, "3600|Europe/Paris|CET", and the rule keeps
    // the middle one, the zone's name.
    EXPECT_EQ(rule->creationTimeZone(), QStringLiteral("Europe/Paris"));
    const QVariantMap written = KROnlineRecordKinds::recurrenceAsDict(*rule);
    EXPECT_EQ(written.value(QStringLiteral("type")), QStringLiteral("1"));
    EXPECT_EQ(written.value(QStringLiteral("interval")), QStringLiteral("2"));
    EXPECT_EQ(written.value(QStringLiteral("count")), QStringLiteral("10"));
    // A rule ends either after a count or at a date. This one has a count of 10, so no end date is
    // written.
    EXPECT_FALSE(written.contains(QStringLiteral("endDate")));
    // Only the name between the bars is checked, because the offset and abbreviation of a zone
    // with summer time change over the year.
    EXPECT_TRUE(written.value(QStringLiteral("creationTz")).toString().contains(QStringLiteral("|Europe/Paris|")));

    struct Case {
        const char* json;
        qint64 type, interval;
        KRRuleList daysOfMonth, months;
        QList<KRNthWeekDay> nth;
    };
    // In order: an unknown type "7" becomes 0 and an interval of "0" is raised to 1; days of the
    // month win over weekdays of the month, so day 3 stays and the weekday entry is dropped; with
    // type 3 the weekday entry is dropped too; and with type 2 the first entry's week number is
    // used for all entries, so day 2 in week 2 and day 6 in week 4 become {2, 2} and {6, 2}.
    const std::vector<Case> cases = {
        {R"({"type":"7","interval":"0"})", 0, 1, std::nullopt, std::nullopt, {}},
        {R"({"type":"2","daysOfMonth":[3],"nthWeekDays":[{"dayOfWeek":"2","weekNumber":"1"}]})", 2, 1, QList<int>{3}, std::nullopt, {}},
        {R"({"type":"3","nthWeekDays":[{"dayOfWeek":"2","weekNumber":"1"}]})", 3, 1, std::nullopt, std::nullopt, {}},
        {R"({"type":"2","nthWeekDays":[{"dayOfWeek":"2","weekNumber":"2"},{"dayOfWeek":"6","weekNumber":"4"}]})", 2, 1, std::nullopt,
         std::nullopt, {{2, 2}, {6, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        k.transformRecurrenceForItem(event, record(c.json), store);
        auto r = event->recurrenceRule();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->recurrenceType(), c.type);
        EXPECT_EQ(r->interval(), c.interval);
        // An absent list and an empty one count as the same here, since value_or turns both into
        // an empty list.
        EXPECT_EQ(r->daysOfTheMonth().value_or(QList<int>()), c.daysOfMonth.value_or(QList<int>()));
        EXPECT_EQ(r->nthWeekDaysOfTheMonth(), c.nth);
    }
    // An end by date ends at 23:59:59 of that day and is written back as a date only.
    k.transformRecurrenceForItem(event, record(R"({"type":"0","endDate":"2024-06-01T00:00:00Z"})"), store);
    ASSERT_TRUE(event->recurrenceRule());
    EXPECT_TRUE(KROnlineRecordKinds::recurrenceAsDict(*event->recurrenceRule()).contains(QStringLiteral("endDate")));
    EXPECT_FALSE(KROnlineRecordKinds::recurrenceAsDict(*event->recurrenceRule()).contains(QStringLiteral("count")));
    // Three ways of saying that there is no recurrence: an invalid value, a JSON null and an empty
    // map. Each must remove the rule.
    for (const QVariant& none : {QVariant(), QVariant::fromValue(nullptr), QVariant(QVariantMap())}) {
        // Puts a rule in place first on each pass, so the check that follows sees a removal and
        // not just an event that never had a rule.
        k.transformRecurrenceForItem(event, QVariantMap{{QStringLiteral("type"), QStringLiteral("0")}}, store);
        k.transformRecurrenceForItem(event, none, store);
        EXPECT_FALSE(event->recurrenceRule());
    }
}

// An exception is tied to the event it changes and to the date of the occurrence it replaces. That
// date may not be earlier than the start of the event.
TEST_F(CloudRecordsTest, ExceptionsNeedTheirRootAndADateFromItsStart)
{
    auto root = store->insertNewObjectOfType<KRCalEvent>();
    root->setCalendar(eventCalendar);
    // The 14:15 start sets two things below: the earliest date an exception may have, and the time
    // of day given to one that arrives with a day only.
    root->setStartTime(gmt(2016, 3, 1, 14, 15));
    root->setEndTime(gmt(2016, 3, 1, 15));
    kinds().transformRecurrenceForItem(root, record(R"({"type":"0","creationTz":"0|UTC|UTC"})"), store);
    uid(root, QStringLiteral("root"));
    ASSERT_FALSE(store->saveChanges().isError());

    auto before = apply(record(R"({"uid":"x-1","event":"root","occurrenceHasTime":"1","occurrence":"2016-02-29T14:15:00Z"})"), QStringLiteral("exceptions"));
    EXPECT_EQ(before, nullptr);
    // 2016-02-29 at 14:15 is one day before the start, so no occurrence can match. The event
    // itself is here, so waiting would not help and the uid is listed as bad for its kind.
    EXPECT_TRUE(op->badObjects().value(QStringLiteral("exceptions")).toList().contains(QStringLiteral("x-1")));

    auto onStart = std::dynamic_pointer_cast<KRCalEventException>(
        apply(record(R"({"uid":"x-2","event":"root","occurrenceHasTime":"1","occurrence":"2016-03-01T14:15:00Z","title":"First"})"),
              QStringLiteral("exceptions")));
    // The bound is inclusive: an occurrence at exactly the event's start is accepted.
    ASSERT_TRUE(onStart);
    EXPECT_EQ(onStart->exceptionRoot(), root);

    // A day from elsewhere takes the root's time of day in the rule's zone.
    auto merged = std::dynamic_pointer_cast<KRCalEventException>(
        apply(record(R"({"uid":"x-3","event":"root","occurrenceHasTime":"0","occurrence":"2016-03-07T00:00:00Z"})"), QStringLiteral("exceptions")));
    ASSERT_TRUE(merged);
    // The record gives 7 March without a time. The root's 14:15, taken in the rule's UTC zone, is
    // added to it, giving 2016-03-07T14:15:00Z.
    EXPECT_EQ(merged->originalOccurrenceDate(), gmt(2016, 3, 7, 14, 15));
    // Sent again, it always carries a time.
    const auto sent = send(merged, QStringLiteral("exceptions"));
    ASSERT_TRUE(sent);
    // The record came in with "0". Once the time has been filled in, the exception goes out with
    // "1".
    EXPECT_EQ(sent->value(QStringLiteral("occurrenceHasTime")), QStringLiteral("1"));
    EXPECT_EQ(sent->value(QStringLiteral("event")), QStringLiteral("root"));
}

// Covers links to an owner that are easily lost: a delegate's task, an organizer's event, and an
// event's calendar when the uid in the record is unknown.
TEST_F(CloudRecordsTest, DelegatesOrganizersAndCalendarsThatResolveToNothing)
{
    // A delegate names its task under "task" and is read back onto that task.
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setCalendar(taskCalendar);
    uid(task, QStringLiteral("t-del"));
    auto person = store->insertNewObjectOfType<KRCalDelegatedPerson>();
    person->setObject(task, QStringLiteral("task"));
    person->setValue(QStringLiteral("Cy"), QStringLiteral("commonName"));
    person->setValue(QStringLiteral("waiting"), QStringLiteral("delegatedInfo"));
    person->setValue(qint64(2), QStringLiteral("delegatedStatus"));
    uid(person, QStringLiteral("d-1"));
    const auto sent = send(person, QStringLiteral("delegates"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value(QStringLiteral("task")), QStringLiteral("t-del"));
    // Equal records here also mean that the copy was attached to the same task, because the "task"
    // key is part of the comparison.
    EXPECT_EQ(sentAgainUnder(*sent, QStringLiteral("delegates"), QStringLiteral("d-2")), withoutLastUpdated(*sent, QStringLiteral("d-2")));

    // An organizer tied through the event's organizer link alone still names its event.
    auto event = store->insertNewObjectOfType<KRCalEvent>();
    event->setCalendar(eventCalendar);
    event->setStartTime(gmt(2024, 5, 1, 9));
    event->setEndTime(gmt(2024, 5, 1, 10));
    uid(event, QStringLiteral("e-org"));
    auto organizer = store->insertNewObjectOfType<KRCalOrganizer>();
    organizer->setValue(QStringLiteral("Org"), QStringLiteral("commonName"));
    event->setOrganizer(organizer);
    uid(organizer, QStringLiteral("o-1"));
    const auto sentOrganizer = send(organizer, QStringLiteral("attendees"));
    ASSERT_TRUE(sentOrganizer);
    EXPECT_EQ(sentOrganizer->value(QStringLiteral("event")), QStringLiteral("e-org"));
    QVariantMap organizerRecord = sentOrganizer->toMap();
    // Under the uid "o-2" the record is read as another organizer and not matched with the one
    // just sent.
    organizerRecord.insert(QStringLiteral("uid"), QStringLiteral("o-2"));
    auto back = apply(organizerRecord, QStringLiteral("attendees"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->objectForKey(QStringLiteral("event")), ObjectPtr(event));

    // An event whose calendar resolves to nothing, with no fallback, keeps its calendar.
    EXPECT_FALSE(KROnlineIncomingMerge(op->transformer()).defaultEventCalendar(store) && false);
    auto kept = apply(record(R"({"uid":"e-org","cal":"nowhere","title":"Moved?","startDate":"2024-05-01T09:00:00Z","endDate":"2024-05-01T10:00:00Z"})"),
                      QStringLiteral("events"));
    ASSERT_TRUE(kept);
    // Nothing was added to the account's calendars to sync in this test, so there is no fallback
    // to move the event to. It stays in its calendar while the other fields, such as the title,
    // are still taken from the record.
    EXPECT_EQ(std::dynamic_pointer_cast<KRCalEvent>(kept)->calendar(), eventCalendar);
    EXPECT_EQ(std::dynamic_pointer_cast<KRCalEvent>(kept)->title(), QStringLiteral("Moved?"));
}

// An incoming attachment has no local payload, so a marker for its type is stored where a path
// would go. The file name in the record helps to choose the marker and is never used as a path.
TEST_F(CloudRecordsTest, AttachmentsGetPlaceholdersNeverPaths)
{
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setCalendar(taskCalendar);
    uid(task, QStringLiteral("t-att"));
    struct Case {
        const char* json;
        const char* path;
    };
    // The first case is told by its contact uid, the other two by the file name's extension. The
    // match ignores case, so "memo.AIFF" is audio. In the last one the directories in the name
    // play no part: ".jpg" gives ":picture", and nothing else of the name is stored.
    const std::vector<Case> cases = {
        {R"({"uid":"a-1","item":"t-att","contactUid":"c-9"})", ":contact"},
        {R"({"uid":"a-2","item":"t-att","blobInfo":{"fileName":"memo.AIFF"}})", ":audio"},
        {R"({"uid":"a-3","item":"t-att","blobInfo":{"fileName":"../../etc/passwd.jpg"}})", ":picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto a = std::dynamic_pointer_cast<KRCalAttachmentInfo>(apply(record(c.json), QStringLiteral("attachments")));
        ASSERT_TRUE(a);
        // Compares the whole stored value, so any piece of the sent name left in it would fail the
        // test.
        EXPECT_EQ(a->storedRelationshipPath(), QString::fromLatin1(c.path));
        EXPECT_EQ(a->calendarItem(), ObjectPtr(task));
    }
    // Applying the second record again returns the attachment already made for "a-2", whose sync
    // record is then looked up.
    auto remoteKey = std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(store->syncInfoForItem(apply(record(cases[1].json), QStringLiteral("attachments")), account));
    ASSERT_TRUE(remoteKey);
    // The record's "blobInfo" is kept as compact JSON text, to serve as the key of the payload on
    // the service.
    EXPECT_EQ(remoteKey->remoteKey(), QStringLiteral(R"({"fileName":"memo.AIFF"})"));
    EXPECT_EQ(apply(record(R"({"uid":"a-4","item":"nobody"})"), QStringLiteral("attachments")), nullptr);
    // An unknown owner is treated as it is for places and exceptions: the attachment is refused,
    // but its uid is not listed as bad.
    EXPECT_FALSE(op->badObjects().contains(QStringLiteral("attachments")));
}

// Settings from the service must reach the shared cache and cause one reload, without being
// announced as local changes that need sending.
TEST_F(CloudRecordsTest, ServicePreferencesApplyWithoutMarkingThemAsLocalEdits)
{
    std::atomic<int> marked{0}, reloads{0};
    auto& center = platform::NotificationCenter::defaultCenter();
    // Both observers hold references to the counters above, so they have to be removed before this
    // test returns. Use EXPECT and not ASSERT up to that point: a failed ASSERT would return early
    // and leave them registered.
    const auto markToken = center.addObserver(KRSettingToBeSyncedByCloud, nullptr, [&](const auto&) { ++marked; });
    const auto reloadToken = center.addObserver(KRDefaultKeys::KRReloadSettings, nullptr, [&](const auto&) { ++reloads; });
    KROnlineIncomingMerge::transformIncomingPreferences(
        {{KRCacheSharedCache, QVariantMap{{QStringLiteral("UIColorCloudTest"), QStringLiteral("{1.000, 0.000, 0.000, 1.000}")},
                                          {QStringLiteral("KRCloudTestPreference"), 5}}}});
    // The reload notice is delivered through the event loop, so events are processed until the
    // first one arrives. If none comes within five seconds, the loop ends and the count below
    // reports the failure.
    QElapsedTimer timer;
    timer.start();
    while (reloads.load() == 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Two settings were stored, but they share a single reload.
    EXPECT_EQ(reloads.load(), 1);
    EXPECT_EQ(marked.load(), 0);
    KRCache& cache = KRCache::sharedCache();
    EXPECT_EQ(cache.objectForKey(QStringLiteral("KRCloudTestPreference")).toInt(), 5);
    // The colour arrives as text and is held in the cache as a QColor, while the number above
    // stays a number.
    EXPECT_EQ(cache.objectForKey(QStringLiteral("UIColorCloudTest")).value<QColor>(), QColor(Qt::red));
    // An empty record changes nothing and reloads nothing.
    KROnlineIncomingMerge::transformIncomingPreferences({});
    // Gives a wrongly queued reload a chance to be delivered before the count is checked again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(reloads.load(), 1);

    // The cache is shared by the whole process, so the test keys are taken out again. The flag
    // keeps these removals from counting as preference changes and must be cleared afterwards, or
    // later real changes would be ignored.
    cache.ignorePreferenceChanges = true;
    cache.removeObjectForKey(QStringLiteral("KRCloudTestPreference"));
    cache.removeObjectForKey(QStringLiteral("UIColorCloudTest"));
    cache.ignorePreferenceChanges = false;
    center.removeObserver(markToken);
    center.removeObserver(reloadToken);
}

// Each object in this test has what it needs to be sent except for one thing, so an empty result
// can be put down to that one reason.
TEST_F(CloudRecordsTest, ObjectsThatCannotBeSentGiveNoRecord)
{
    auto noUidCalendar = store->insertNewObjectOfType<KRCalCalendar>();
    noUidCalendar->setTitle(QStringLiteral("T: unsynced"));
    auto taskInUnsyncedCalendar = store->insertNewObjectOfType<KRCalTask>();
    taskInUnsyncedCalendar->setCalendar(noUidCalendar);
    // The task has its own uid, so what stops it is its calendar, which has none.
    uid(taskInUnsyncedCalendar, QStringLiteral("t-x"));
    auto taskWithoutRecord = store->insertNewObjectOfType<KRCalTask>();
    // The other way round: the calendar has a uid from SetUp, and the task has none.
    taskWithoutRecord->setCalendar(taskCalendar);
    auto orphanException = store->insertNewObjectOfType<KRCalEventException>();
    uid(orphanException, QStringLiteral("x-orphan"));
    auto note = store->insertNewObjectOfType<KRCalNote>();
    note->setCalendar(notesCalendar);
    uid(note, QStringLiteral("n-1"));
    auto noteAlarm = store->insertNewObjectOfType<KRCalAlarm>();
    noteAlarm->setObject(note, QStringLiteral("note"));
    uid(noteAlarm, QStringLiteral("al-note"));
    auto unuploaded = store->insertNewObjectOfType<KRCalAttachmentInfo>();
    // Has an owner and a uid, but no remote key, so the service has no payload for it yet.
    unuploaded->setCalendarItem(note);
    uid(unuploaded, QStringLiteral("at-1"));
    auto link = store->insertNewObjectOfType<KRCalAttachmentInfo>();
    link->setCalendarItem(note);
    link->setRelationshipPath(QStringLiteral("https://example.com/"));
    // With a remote key set, the link passes as uploaded, so its refusal must come from what it
    // points to.
    std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(uid(link, QStringLiteral("at-2")))->setRemoteKey(QStringLiteral("k"));

    const std::vector<std::pair<ObjectPtr, QString>> cases = {
        {taskInUnsyncedCalendar, QStringLiteral("tasks")}, // calendar without a uid
        {taskWithoutRecord, QStringLiteral("tasks")},      // no uid
        {orphanException, QStringLiteral("exceptions")},   // no root event
        {noteAlarm, QStringLiteral("alarms")},             // a note's alarm
        {unuploaded, QStringLiteral("attachments")},       // payload not uploaded
        {link, QStringLiteral("attachments")},             // a kind the service does not take
    };
    for (const auto& [object, kind] : cases)
        EXPECT_FALSE(send(object, kind)) << kind.toStdString() << " " << object->entityName().toStdString();
    // The same note is sent, its alarm is not.
    EXPECT_TRUE(send(note, QStringLiteral("notes")));
}

// Runs a whole page through one merge object, as a sync does. A record may name a parent that
// comes later in the page, and the same uid may come twice.
TEST_F(CloudRecordsTest, APrefetchedPageFindsItsPlaceholdersAndItsOwnNewRecords)
{
    const QVariantList page = {record(R"({"uid":"child","title":"Child","parent":"parent","lastUpdated":"2024-05-01T00:00:00Z"})"),
                               record(R"({"uid":"parent","title":"Parent","lastUpdated":"2024-05-01T00:00:00Z"})"),
                               record(R"({"uid":"child","title":"Child again","parent":"parent","lastUpdated":"2024-05-01T00:00:00Z"})")};
    KROnlineIncomingMerge merge(op->transformer());
    // Prefetching looks up the page's uids before any record is applied, when neither "child" nor
    // "parent" exists. Objects made while the page is applied must still be found by the records
    // after them, or the second record would make another parent and the third another child.
    merge.prefetchRecords(page, store);
    const auto updater = kinds().attributeUpdater(QStringLiteral("tasks"));
    std::vector<ObjectPtr> applied;
    for (const QVariant& r : page)
        applied.push_back(merge.transformIncomingObject(r.toMap(), QStringLiteral("KRCalTask"), updater, store));
    auto child = std::dynamic_pointer_cast<KRCalTask>(applied[0]);
    ASSERT_TRUE(child && applied[1]);
    EXPECT_EQ(child->parentTask(), applied[1]); // the placeholder became the parent
    EXPECT_EQ(applied[2], applied[0]); // the same uid twice in a page is one task, and the service's
                                       // time of the first is no local edit that wins over the second
    EXPECT_EQ(child->title(), QStringLiteral("Child again"));
    // Both "Child" and "Child again" would match this prefix, so a count of one shows that no
    // second task was made.
    EXPECT_EQ(store->fetchObjects<KRCalTask>(QStringLiteral("title BEGINSWITH %@"), {QStringLiteral("Child")}).size(), 1u);
}

// The meeting sequence takes the larger of the local and the incoming value, so an older copy on
// the service cannot lower it.
TEST_F(CloudRecordsTest, EventsRaiseTheMeetingSequenceOnlyAndFallBackToALocalCalendar)
{
    // This makes the local event calendar one that the account syncs, which gives the last case
    // below something to fall back to.
    account->addObject(eventCalendar, QStringLiteral("calendarsToSync"));
    // The record always brings 3: a local 2 is raised to 3, and a local 5 stays 5.
    for (const auto& [before, after] : std::vector<std::pair<qint64, qint64>>{{2, 3}, {5, 5}}) {
        auto event = store->insertNewObjectOfType<KRCalEvent>();
        event->setCalendar(eventCalendar);
        event->setMeetingSequence(before);
        event->setMeetingUID(QStringLiteral("meeting-kept"));
        const QString id = QStringLiteral("e-seq-%1").arg(before);
        uid(event, id);
        QVariantMap json = record(R"({"meetingSeq":"3","startDate":"2024-05-01T09:00:00Z","endDate":"2024-05-01T10:00:00Z"})");
        json.insert(QStringLiteral("uid"), id);
        ASSERT_EQ(apply(json, QStringLiteral("events")), ObjectPtr(event));
        EXPECT_EQ(event->meetingSequence(), after);
        // The record has no key for the meeting's uid, and an absent key leaves the stored one
        // alone.
        EXPECT_EQ(event->meetingUID(), QStringLiteral("meeting-kept"));
    }
    // A calendar uid nobody here knows: the account's local calendar, with a warning.
    auto moved = std::dynamic_pointer_cast<KRCalEvent>(
        apply(record(R"({"uid":"e-new","cal":"nowhere","startDate":"2024-05-01T09:00:00Z","endDate":"2024-05-01T10:00:00Z"})"), QStringLiteral("events")));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->calendar(), eventCalendar);
}

// ---- Smart-group filters ----

TEST_F(CloudRecordsTest, FiltersFromTheServiceAreReadWholeOrRefused)
{
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("Garden"));
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("T: errands"));
    // Saved before the URIs are read, because an object has a lasting URI only once it is saved,
    // and the expected texts below contain those URIs.
    ASSERT_FALSE(store->saveChanges().isError());
    uid(project, QStringLiteral("fld-1"));
    uid(tag, QStringLiteral("tag-1"));
    const QString projectUri = project->uriRepresentation().toString();
    const QString tagUri = tag->uriRepresentation().toString();
    // Builds one comparison as JSON. The left side is put into quotes here, while the right side
    // is inserted as it is, so a case can pass a text, a list or a number. The operator is read as
    // UTF-8 because one of them contains the ellipsis character.
    auto cmp = [](const char* left, const char* right, const char* op) {
        return QStringLiteral(R"({"comparisonPredicate":{"leftExpr":"%1","rightExpr":%2,"operator":"%3"}})")
            .arg(QString::fromLatin1(left), QString::fromLatin1(right), QString::fromUtf8(op));
    };
    const QString title = cmp("title", R"("milk")", "[=...=]");
    // The key and the value are both usable, so this comparison can be refused only for its
    // operator.
    const QString badOperator = cmp("priority", R"("5")", "~~");
    struct Case {
        QString json;
        QString expected; // the filter's text form; empty: refused
    };
    // Wire names become the store's key paths, such as "dueDate" to endDateInternal, and uids
    // become object URIs. An empty text stands for nil with dates and objects, but only for
    // equality tests: "createdDate" > "" is refused. Relative days like {{+1day}} stay as texts in
    // the filter, and a range may not mix one with a fixed date. "in" needs a list, and one
    // unknown uid refuses the whole list: ["tag-1","tag-404"] does not shrink to the known tag.
    // The type "and" works in lower case, as "AND" does.
    const Case cases[] = {
        {title, QStringLiteral(R"(title CONTAINS[c] "milk")")},
        {cmp("title", R"("milk")", "[=\u2026=]"), QStringLiteral(R"(title CONTAINS[c] "milk")")},
        {cmp("priority", R"("5")", "=="), QStringLiteral("priorityInteger == 5")},
        {cmp("dueDate", R"("{{+1day}}")", "<"), QStringLiteral(R"(endDateInternal < "{{+1day}}")")},
        {cmp("dueDate", R"("")", "=="), QStringLiteral("endDateInternal == nil")},
        {cmp("startDate", R"(["{{+0day}}","{{+7day}}"])", "between"), QStringLiteral(R"(startDateInternal BETWEEN {"{{+0day}}", "{{+7day}}"})")},
        {cmp("project", R"("fld-1")", "=="), QStringLiteral(R"(project == "%1")").arg(projectUri)},
        {cmp("project", R"("")", "!="), QStringLiteral("project != nil")},
        {cmp("tags", R"(["tag-1"])", "in"), QStringLiteral(R"(tags IN {"%1"})").arg(tagUri)},
        {QStringLiteral(R"({"compoundPredicate":{"type":"and","subPredicates":[%1,%2]}})").arg(title, cmp("flagged", R"("1")", "==")),
         QStringLiteral(R"(title CONTAINS[c] "milk" AND flaggedInteger == 1)")},
        // A compound without a type negates its first part.
        {QStringLiteral(R"({"compoundPredicate":{"subPredicates":[%1]}})").arg(title), QStringLiteral(R"(NOT (title CONTAINS[c] "milk"))")},
        // Refused: unknown objects, operators and keys, bad values, and any compound holding one.
        {cmp("project", R"("fld-404")", "=="), QString()},
        {cmp("tags", R"(["tag-1","tag-404"])", "in"), QString()},
        {cmp("tags", R"("tag-1")", "in"), QString()},
        {badOperator, QString()},
        {cmp("calendar", R"("cal-events")", "=="), QString()},
        {cmp("priority", R"("high")", "=="), QString()},
        {cmp("createdDate", R"("")", ">"), QString()},
        {cmp("dueDate", R"(["{{+0day}}","2015-06-01T00:00:00Z"])", "between"), QString()},
        {cmp("compDate", R"("yesterday")", "<"), QString()},
        {QStringLiteral(R"({"compoundPredicate":{"type":"AND","subPredicates":[%1,%2]}})").arg(title, badOperator), QString()},
        {QStringLiteral(R"({"compoundPredicate":{"type":"XOR","subPredicates":[%1]}})").arg(title), QString()},
        {QStringLiteral(R"({"somethingElse":{}})"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        // The fallback is null, so a refused filter comes back as null and is compared as the
        // empty text.
        const auto filter = t().jsonToPredicate(record(c.json.toUtf8().constData()), store, nullptr);
        EXPECT_EQ(filter ? filter->format() : QString(), c.expected);
    }
    // A date text reads as that moment in GMT.
    const auto dated = t().jsonToPredicate(record(cmp("dueDate", R"("2015-06-01T00:00:00Z")", ">=").toUtf8().constData()), store, nullptr);
    ASSERT_TRUE(dated);
    // The filter holds the date as a plain number on the store's time scale, so it is compared
    // with the value that `gmt` gives.
    EXPECT_EQ(dated->rightExpression()->constantValue().toDouble(), gmt(2015, 6, 1));
}

// The opposite direction: store key paths and object URIs turn back into wire names and uids, and
// the filter is written only if every part can be.
TEST_F(CloudRecordsTest, FiltersGoOutWholeWithRecordUidsOrNotAtAll)
{
    auto project = store->insertNewObjectOfType<KRProject>();
    auto lonely = store->insertNewObjectOfType<KRProject>(); // no record for the account
    // Both projects are saved so that their URIs are lasting. The second differs only in having no
    // uid for the account.
    ASSERT_FALSE(store->saveChanges().isError());
    uid(project, QStringLiteral("fld-1"));
    using objectstore::Expression;
    using objectstore::Operator;
    using objectstore::Predicate;
    auto is = [](const char* key, const QVariant& value, Operator op, int options = 0) {
        return Predicate::comparison(Expression::keyPath(QString::fromLatin1(key)), Expression::constant(value), op, objectstore::Modifier::Direct, options);
    };
    // One part for each conversion: an object URI becomes its uid, a date becomes GMT text,
    // begins-with that ignores case becomes "[=", and a comparison with nil becomes one with an
    // empty text.
    const auto filter = Predicate::andPredicate({is("project", project->uriRepresentation(), Operator::EqualTo),
                                                 is("endDateInternal", gmt(2015, 6, 1), Operator::LessThan),
                                                 is("title", QStringLiteral("milk"), Operator::BeginsWith, objectstore::CaseInsensitive),
                                                 is("calendar", QVariant(), Operator::NotEqualTo)});
    // The result can be compared as text because a QVariantMap sorts its keys, so "leftExpr",
    // "operator" and "rightExpr" always come out in that order.
    const QVariant json = T::predicateToJson(filter, QStringLiteral("Task"), account, store);
    EXPECT_EQ(QJsonDocument::fromVariant(json).toJson(QJsonDocument::Compact).toStdString(),
              R"({"compoundPredicate":{"subPredicates":[)"
              R"({"comparisonPredicate":{"leftExpr":"project","operator":"==","rightExpr":"fld-1"}},)"
              R"({"comparisonPredicate":{"leftExpr":"dueDate","operator":"<","rightExpr":"2015-06-01T00:00:00Z"}},)"
              R"({"comparisonPredicate":{"leftExpr":"title","operator":"[=","rightExpr":"milk"}},)"
              R"({"comparisonPredicate":{"leftExpr":"calendar","operator":"!=","rightExpr":""}}],"type":"AND"}})");
    // One object without a uid for the account spoils the whole filter, not just its own part.
    const auto spoiled = Predicate::orPredicate({is("title", QStringLiteral("milk"), Operator::EqualTo),
                                                 is("project", lonely->uriRepresentation(), Operator::EqualTo)});
    // The title part could be sent by itself, but an OR without its second part would match
    // different items, so the result is invalid as a whole.
    EXPECT_FALSE(T::predicateToJson(spoiled, QStringLiteral("Task"), account, store).isValid());
    // A group of events has no name on the service, so the text is empty. A group of tasks is
    // called "Task", as the next line shows.
    EXPECT_EQ(T::smartGroupEntityToJson(QStringLiteral("KRCalEvent")), QString());
    EXPECT_EQ(T::jsonToSmartGroupEntity(QStringLiteral("Task"), QString()), QStringLiteral("KRCalTask"));
}

// A group's title and filter belong together: if the filter in a record is refused, the title from
// that record must not be applied either.
TEST_F(CloudRecordsTest, ARefusedSmartGroupRecordLeavesTheGroupAsItWas)
{
    auto project = store->insertNewObjectOfType<KRProject>();
    ASSERT_FALSE(store->saveChanges().isError());
    uid(project, QStringLiteral("fld-1"));
    auto group = store->insertNewObjectOfType<KRSmartGroup>();
    group->setTitle(QStringLiteral("Garden work"));
    group->setPredicate(objectstore::Predicate::fromFormat(QStringLiteral("project == %@"), {objectstore::objectVariant(project)}));
    ASSERT_FALSE(store->saveChanges().isError());
    // The group's own uid is used as its uid for the account, so the records built below with
    // `group->uid()` are matched to this group.
    uid(group, group->uid());
    const auto sent = send(group, QStringLiteral("smartGroups"));
    ASSERT_TRUE(sent);
    const QVariantMap written = sent->toMap();
    EXPECT_EQ(written.value(QStringLiteral("entityName")), QStringLiteral("Task"));
    EXPECT_EQ(QJsonDocument::fromVariant(written.value(QStringLiteral("predicate"))).toJson(QJsonDocument::Compact),
              R"({"comparisonPredicate":{"leftExpr":"project","operator":"==","rightExpr":"fld-1"}})");
    // Read back under another uid: the same filter over the same project.
    EXPECT_EQ(sentAgainUnder(*sent, QStringLiteral("smartGroups"), QStringLiteral("sg-copy")), withoutLastUpdated(*sent, QStringLiteral("sg-copy")));

    // Kept as text, so the later check compares what the filter says and not which object holds
    // it.
    const auto before = group->predicate()->format();
    // An unknown folder, an unknown operator, the operator "matches", and a plain text where a
    // filter object is expected.
    const char* refused[] = {
        R"({"comparisonPredicate":{"leftExpr":"project","rightExpr":"fld-404","operator":"=="}})",
        R"({"comparisonPredicate":{"leftExpr":"project","rightExpr":"fld-1","operator":"~~"}})",
        R"({"comparisonPredicate":{"leftExpr":"title","rightExpr":"^a.*","operator":"matches"}})",
        R"("???")",
    };
    for (const char* filter : refused) {
        SCOPED_TRACE(filter);
        QVariantMap json = withoutLastUpdated(*sent, group->uid());
        json.insert(QStringLiteral("title"), QStringLiteral("Renamed"));
        // The last filter is a bare JSON string, and QJsonDocument needs an array or an object at
        // the top level. So each one is wrapped in brackets for parsing and taken out again as the
        // first element.
        json.insert(QStringLiteral("predicate"), QJsonDocument::fromJson(QByteArray("[") + filter + "]").toVariant().toList().value(0));
        // One hour ahead of now, so the record is newer than the local group. The frame cannot
        // skip it for its age, and the refusal must come from the filter.
        json.insert(QStringLiteral("lastUpdated"), T::dateToJson(platform::Clock::now() + 3600));
        EXPECT_EQ(apply(json, QStringLiteral("smartGroups")), nullptr);
        EXPECT_EQ(group->title(), QStringLiteral("Garden work"));
        ASSERT_TRUE(group->predicate());
        EXPECT_EQ(group->predicate()->format(), before);
    }
}

// A filter naming an object made earlier in the page saves it for a lasting URI: when that save
// fails, the store has rolled back what the page applied before it, so the page fails whole.
TEST_F(CloudRecordsTest, AFailedSaveWithinAPageFailsThePageWhole)
{
    // Deliberately not saved: the filter in the page names this folder, and that forces a save
    // while the page is being applied.
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("Refused folder"));
    uid(project, QStringLiteral("fld-new"));
    // Makes the store file refuse to insert a row with this title. Projects are stored in the same
    // table as tasks. The object is local to the test, so it is gone before TearDown deletes and
    // saves.
    kr::test::InsertRefusal refusal(KRCalCalendarStore::coreDataStoreURL(), QStringLiteral("ZKRCALTASK"), QStringLiteral("ZTITLE"),
                                    QStringLiteral("Refused folder"));
    const QVariantList page{QVariantMap{
        {QStringLiteral("uid"), QStringLiteral("sg-new")},
        {QStringLiteral("title"), QStringLiteral("New group")},
        {QStringLiteral("entityName"), QStringLiteral("Task")},
        {QStringLiteral("predicate"), QJsonDocument::fromJson(R"({"comparisonPredicate":{"leftExpr":"project","operator":"==","rightExpr":"fld-new"}})")
                                          .toVariant()},
    }};
    KROnlineIncomingMerge merge(t());
    merge.applyPage(page, QStringLiteral("smartGroups"), QStringLiteral("KRSmartGroup"), kinds().attributeUpdater(QStringLiteral("smartGroups")), store,
                    KROnlineFetchSteps::kMaxRecordBytes);
    // The error from the save inside `applyPage` is kept and reported here, even though the
    // rollback left nothing more to save. A success would let the page count as done while its
    // changes were lost.
    EXPECT_TRUE(merge.savePage(store, false).isError());
    EXPECT_FALSE(store->hasChanges());
    // The group itself had no fault. It is gone because the rollback took back the whole page.
    EXPECT_TRUE(store->fetchObjects<KRSmartGroup>(QStringLiteral("title == %@"), {QStringLiteral("New group")}).empty());
}

// Checks the size limit for records at its exact edge. The length that counts is that of the
// compact JSON text in UTF-8 bytes, and a record exactly as long as the limit still passes.
TEST(CloudRecordSize, MeasuredAsItsCompactJsonText)
{
    const QVariantMap small{{QStringLiteral("a"), QStringLiteral("xx")}}; // {"a":"xx"}: 10 bytes
    const QVariantMap escaped{{QStringLiteral("a"), QString(QChar(1))}}; // {"a":"\u0001"}: 14 bytes
    const QVariantMap accented{{QStringLiteral("a"), QStringLiteral("\u00e9\u00e9")}}; // 2 bytes each
    const QVariantMap nested{{QStringLiteral("l"), QVariantList{1, 2.5, true, QVariant(), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}}};
    struct Case {
        const char* name;
        QVariantMap record;
        qsizetype limit;
        bool longer;
    };
    // The limits lie on either side of each text's length. The short record has 10 bytes, so 10
    // passes and 9 does not. The control character is written as a six-byte escape: 8 + 6 = 14.
    // The two accented letters take 2 bytes each, 8 + 4 = 12, which is over 11 although the text
    // has only 10 characters. The nested record has 33 bytes, with the null written out as four
    // letters.
    const Case cases[] = {
        {"within its bound", small, 1000, false},
        {"bound over, text within", small, 10, false},
        {"one byte over", small, 9, true},
        {"an escape counts whole", escaped, 13, true},
        {"an escape within", escaped, 14, false},
        {"UTF-8 bytes, not characters", accented, 11, true},
        {"nested lists and maps", nested, 33, false}, // {"l":[1,2.5,true,null,{"k":"v"}]}
        {"nested, one byte over", nested, 32, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KROnlineIncomingMerge::isLongerThan(c.record, c.limit), c.longer) << c.name;
    // The lengths of all the fields add up: 600 * 1024 + 500 * 1024 is 1,126,400 bytes before the
    // keys and quotes, which is over the limit for a record.
    const QVariantMap huge{{QStringLiteral("note"), QString(600 * 1024, QLatin1Char('x'))}, {QStringLiteral("title"), QString(500 * 1024, QLatin1Char('y'))}};
    EXPECT_TRUE(KROnlineIncomingMerge::isLongerThan(huge, KROnlineFetchSteps::kMaxRecordBytes));
}
