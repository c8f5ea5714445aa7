// The incoming event mapping inside a real operation's store block: etag and local-change skips,
// cancelled series and instances, all-day days, attendees, reminders, extended properties and
// replaced alarms.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRLocation.h"
#include "model/KRSyncAccount.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "support/TestClock.h"
#include "sync/gcal/GoogleEventCodes.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {
// The calendar's entry as transformIncomingEvent receives it beside the event. Its id becomes the
// first half of the local uids ("cal/e1"), and its two default reminders stand in when an event
// says useDefault.
const QJsonObject kEntry{{QStringLiteral("id"), QStringLiteral("cal")},
                         {QStringLiteral("accessRole"), QStringLiteral("owner")},
                         {QStringLiteral("defaultReminders"),
                          QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("popup")}, {QStringLiteral("minutes"), 10}},
                                     QJsonObject{{QStringLiteral("method"), QStringLiteral("email")}, {QStringLiteral("minutes"), 60}}}}};

// An all-day event on 2 March 2015. Google's end date is the first day after the event, hence 3
// March. The etag is passed with its inner quotes, as they are part of its value.
QJsonObject event(const QString& id, const QString& etag, const QString& updated = QStringLiteral("2026-12-01T10:00:00Z"))
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("etag"), etag},
            {QStringLiteral("summary"), QStringLiteral("Lunch")},
            {QStringLiteral("updated"), updated},
            {QStringLiteral("start"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2015-03-02")}}},
            {QStringLiteral("end"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2015-03-03")}}}};
}
} // namespace

// Tests the mapping without a server: the operation is never started and lends only its
// transformer and its store block. Events are applied in the operation's background store and
// checked in the default store, so each change has to be saved and merged before a test can see
// it.
class GoogleCalendarTransformerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        // The default store is shared by the tests of this process, so rows left by an earlier one
        // are cleared before the account and calendar are made.
        wipe();
        SyncOperationGoogleCalendar::registerEngine();
        account = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
        account->setUsername(QStringLiteral("ann"));
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Google"));
        calendar->setType(KRCalCalendarTypeLocal);
        // Account and calendar are saved before the operation is made: its store looks the
        // calendar up by object ID and can't find what exists only as an unsaved change in this
        // one.
        ASSERT_FALSE(store->saveChanges().isError());
        // The factory returns the base type and picks the engine by account, which is why
        // registerEngine() has to come first. The cast gives null if another engine was picked.
        // The operation type hardly matters, as no step is run.
        op = std::dynamic_pointer_cast<SyncOperationGoogleCalendar>(
            SyncOperation::createSyncOperationWithAccount(account, GoogleCalendarRequests::kFetchCalendars, [](const QVariantMap&) {}));
        ASSERT_TRUE(op);
    }
    void TearDown() override
    {
        // The operation is let go before the account and calendar it works with are deleted.
        op.reset();
        wipe();
    }
    void wipe()
    {
        // The account is inserted as KRSyncAccountGoogleCalendar but fetched here as
        // KRSyncAccount, so the fetch has to take in subtypes. The qualified call names
        // KRModelStore's own version of the function.
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRCalEvent", "KRCalAlarm", "KRCalCalendar"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }
    // Applies the event in the operation's store and saves; true when something came back.
    bool apply(const QJsonObject& e, const QJsonObject& entry = kEntry)
    {
        bool got = false;
        // The block runs to its end before the call returns, so it may write to "got" by
        // reference.
        op->performBlockAndWait([&](KRCalCalendarStore* bg) {
            // An object belongs to the store it was fetched from. The calendar is therefore looked
            // up again by its ID for use in the background store.
            auto local = bg->objectWithID(calendar->objectID());
            // A null result covers an event that was skipped as well as a series that was deleted,
            // so a test that expects false also checks which of the two happened.
            got = op->transformer().transformIncomingEvent(e, entry, std::dynamic_pointer_cast<KRCalCalendar>(local), bg) != nullptr;
            // Waiting for the merge lets the default store see the result as soon as apply()
            // returns.
            EXPECT_FALSE(bg->saveChangesWaitingUntilMergeComplete().isError());
        });
        return got;
    }
    // Takes Google's event id and adds the calendar part of the uid. The search is limited to
    // events known through this account.
    std::shared_ptr<KRCalEvent> local(const QString& id)
    {
        return std::dynamic_pointer_cast<KRCalEvent>(store->sourceObjectForUID(QStringLiteral("cal/") + id, QStringLiteral("KRCalEvent"), account));
    }

    kr::test::ClockRestorer clock;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRSyncAccountGoogleCalendar> account;
    std::shared_ptr<KRCalCalendar> calendar;
    std::shared_ptr<SyncOperationGoogleCalendar> op;
};

TEST_F(GoogleCalendarTransformerTest, AllDayDescriptionPeopleAndDefaultReminders)
{
    QJsonObject e = event(QStringLiteral("e1"), QStringLiteral("\"1\""));
    // The "icon:" and "tags:" lines are data, not notes. Taking them out leaves "Lunch" and the
    // line feed that followed it, which is the text expected below.
    e.insert(QStringLiteral("description"), QStringLiteral("Lunch\nicon: X\ntags: food, team"));
    // The address comes with a mail prefix and without a display name. The prefix is to be dropped
    // whatever its case, and "bob", the part before the @, serves as the name.
    e.insert(QStringLiteral("attendees"), QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("MAILTO:bob@example.com")},
                                                                 {QStringLiteral("responseStatus"), QStringLiteral("accepted")},
                                                                 {QStringLiteral("optional"), true}}});
    e.insert(QStringLiteral("reminders"), QJsonObject{{QStringLiteral("useDefault"), true}});
    e.insert(QStringLiteral("transparency"), QStringLiteral("transparent"));
    e.insert(QStringLiteral("visibility"), QStringLiteral("confidential"));
    e.insert(QStringLiteral("location"), QStringLiteral("Cafe"));
    ASSERT_TRUE(apply(e));

    auto item = local(QStringLiteral("e1"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isAllDay());
    // An all-day event is stored from midnight in this machine's zone, so its days are read back
    // in local time. Read in UTC they could fall on the day before or after.
    const QDateTime start = platform::toQDateTime(item->startTime()).toLocalTime();
    const QDateTime end = platform::toQDateTime(item->endTime()).toLocalTime();
    EXPECT_EQ(start.date(), QDate(2015, 3, 2));
    EXPECT_EQ(start.time(), QTime(0, 0));
    EXPECT_EQ(end.date(), QDate(2015, 3, 2)) << "Google's end day is exclusive";
    EXPECT_EQ(item->icon(), QStringLiteral("X"));
    EXPECT_EQ(item->notes(), QStringLiteral("Lunch\n"));
    ASSERT_EQ(item->attendees().size(), 1u);
    EXPECT_EQ(item->attendees()[0]->stringForKey(QStringLiteral("email")), QStringLiteral("bob@example.com"));
    EXPECT_EQ(item->attendees()[0]->stringForKey(QStringLiteral("commonName")), QStringLiteral("bob"));
    // Google says "optional", the model says "required", so the value is turned round on the way
    // in.
    EXPECT_FALSE(item->attendees()[0]->boolForKey(QStringLiteral("isRequired")));
    EXPECT_EQ(item->attendees()[0]->integerForKey(QStringLiteral("status")), 1);
    EXPECT_EQ(item->integerForKey(QStringLiteral("busyStatusInteger")), 1);
    EXPECT_EQ(item->integerForKey(QStringLiteral("sensitivity")), 3);
    ASSERT_EQ(item->alarms().size(), 2u) << "the calendar's default reminders";
    QStringList emails;
    for (const auto& a : item->alarms())
        emails << a->stringForKey(QStringLiteral("email"));
    // The account's user name is just "ann". An email reminder needs a full address, so the Gmail
    // domain is added to a name without one.
    EXPECT_TRUE(emails.contains(QStringLiteral("ann@gmail.com")));
    ASSERT_EQ(item->locations().size(), 1u);
    EXPECT_EQ(item->locations()[0]->title(), QStringLiteral("Cafe"));
}

// Two rules are tried: a copy whose etag was already applied is skipped whatever its time, and a
// copy with a new etag is applied only if Google changed it later than this side did.
TEST_F(GoogleCalendarTransformerTest, SkipsAppliedEtagsAndOlderGoogleCopies)
{
    ASSERT_TRUE(apply(event(QStringLiteral("e1"), QStringLiteral("\"1\""))));
    struct Case {
        const char* name;
        const char* etag;
        const char* updated;
        double localEdit; // seconds after the first copy's "updated"; <0: none
        bool applied;
    };
    // Local edits are placed relative to this time. 3600 puts them at 11:00, so Google's copies of
    // 10:30, 11:00 and 12:00 are older, equally old and newer; the tie goes to the local edit.
    const double firstUpdated = platform::fromQDateTime(QDateTime::fromString(QStringLiteral("2026-12-01T10:00:00Z"), Qt::ISODate));
    const Case cases[] = {
        {"same etag", "\"1\"", "2026-12-01T11:00:00Z", -1, false},
        {"local edit after Google's copy", "\"2\"", "2026-12-01T10:30:00Z", 3600, false},
        {"local edit exactly at Google's time", "\"3\"", "2026-12-01T11:00:00Z", 3600, false},
        {"newer Google copy", "\"4\"", "2026-12-01T12:00:00Z", 3600, true},
    };
    // The cases build on one event. Skipped copies leave its title and etag as they were, so the
    // one that is applied comes last.
    for (const Case& c : cases) {
        if (c.localEdit >= 0) {
            auto record = store->syncInfoForItem(local(QStringLiteral("e1")), account);
            // Sets the time of the local change directly, without a real edit or a moved clock. It
            // has to be saved to be seen by the operation's store.
            record->setLastModified(firstUpdated + c.localEdit);
            ASSERT_FALSE(store->saveChanges().isError());
        }
        QJsonObject e = event(QStringLiteral("e1"), QString::fromLatin1(c.etag), QString::fromLatin1(c.updated));
        // The case's name is the title, so a matching title proves that this very copy was applied
        // and not an earlier one.
        e.insert(QStringLiteral("summary"), QString::fromLatin1(c.name));
        EXPECT_EQ(apply(e), c.applied) << c.name;
        EXPECT_EQ(local(QStringLiteral("e1"))->title() == QLatin1String(c.name), c.applied) << c.name;
    }
}

TEST_F(GoogleCalendarTransformerTest, CancelledInstanceMarksItsExceptionAndCancelledSeriesGoesWhole)
{
    QJsonObject master = event(QStringLiteral("rec"), QStringLiteral("\"1\""));
    // Daily from 2 March for five days, so the instance of 3 March cancelled below is the second
    // occurrence.
    master.insert(QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=DAILY;COUNT=5")});
    ASSERT_TRUE(apply(master));
    // A cancelled instance comes with little more than its ids and original start: no title, times
    // or "updated". The mapping has to manage without them.
    QJsonObject cancelled{{QStringLiteral("id"), QStringLiteral("rec_20150303")},
                          {QStringLiteral("etag"), QStringLiteral("\"c\"")},
                          {QStringLiteral("status"), QStringLiteral("cancelled")},
                          {QStringLiteral("recurringEventId"), QStringLiteral("rec")},
                          {QStringLiteral("originalStartTime"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2015-03-03")}}}};
    // Unlike a cancelled series, a cancelled instance gives an object back: the exception that
    // keeps the occurrence from being shown.
    ASSERT_TRUE(apply(cancelled));
    // The exception is found under the instance's own id, not under that of the series.
    auto exception = std::dynamic_pointer_cast<KRCalEventException>(
        store->sourceObjectForUID(QStringLiteral("cal/rec_20150303"), QStringLiteral("KRCalEventException"), account));
    ASSERT_TRUE(exception);
    EXPECT_TRUE(exception->isDeletedException());
    // The instance's etag is kept in its record, so the same copy can be recognised when it comes
    // again.
    EXPECT_EQ(store->syncInfoForItem(exception, account)->syncToken(), QStringLiteral("\"c\""));

    // The cancelled series carries no etag and no time, only id and status. Neither of the two
    // skip rules may hold the deletion up.
    EXPECT_FALSE(apply({{QStringLiteral("id"), QStringLiteral("rec")}, {QStringLiteral("status"), QStringLiteral("cancelled")}}));
    EXPECT_FALSE(local(QStringLiteral("rec")));
    // Subtypes are included in this fetch, so a leftover exception of the deleted series would be
    // found too.
    EXPECT_TRUE(store->fetchObjects<KRCalEvent>(QString(), {}, true).empty()) << "the series with its exceptions";
}

// Covers two things in one update: an alarm that is replaced must not leave its old row in the
// store, and one unreadable private property must not keep the others from being read.
TEST_F(GoogleCalendarTransformerTest, ReplacedAlarmsLeaveNoOrphanRowsAndBrokenPropertiesLoseNothingElse)
{
    QJsonObject e = event(QStringLiteral("e1"), QStringLiteral("\"1\""));
    e.insert(QStringLiteral("reminders"), QJsonObject{{QStringLiteral("overrides"), QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("popup")},
                                                                                                               {QStringLiteral("minutes"), 5}}}}});
    ASSERT_TRUE(apply(e));
    ASSERT_EQ(store->fetchObjects<KRCalAlarm>().size(), 1u);

    // Both values have to move on. With the old etag the second copy would be skipped as already
    // applied, and with the old time it could lose against the local record.
    e.insert(QStringLiteral("etag"), QStringLiteral("\"2\""));
    e.insert(QStringLiteral("updated"), QStringLiteral("2026-12-02T10:00:00Z"));
    e.insert(QStringLiteral("reminders"), QJsonObject{{QStringLiteral("overrides"), QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("sms")},
                                                                                                               {QStringLiteral("minutes"), 15}}}}});
    // "alarms" is no JSON at all and "locations" is an object where a list belongs. The icon
    // beside them is sound and must still arrive.
    e.insert(QStringLiteral("extendedProperties"),
             QJsonObject{{QStringLiteral("private"), QJsonObject{{QStringLiteral("alarms"), QStringLiteral("[{not json")},
                                                                 {QStringLiteral("locations"), QStringLiteral("{}")},
                                                                 {QStringLiteral("icon"), QStringLiteral("K")}}}});
    ASSERT_TRUE(apply(e));
    // Fetches every alarm row in the store and not just those of the event, as a row cut off from
    // its event wouldn't show up there.
    const auto alarms = store->fetchObjects<KRCalAlarm>();
    ASSERT_EQ(alarms.size(), 1u) << "the replaced alarm row is gone";
    // Google counts reminders in minutes, the model in seconds: 15 becomes 900.
    EXPECT_EQ(alarms[0]->relativeTrigger(), 15 * 60);
    EXPECT_EQ(alarms[0]->action(), 4);
    EXPECT_EQ(local(QStringLiteral("e1"))->icon(), QStringLiteral("K"));
}

TEST_F(GoogleCalendarTransformerTest, UntitledEventsOfFreeBusyCalendarsAreBusy)
{
    QJsonObject e = event(QStringLiteral("fb"), QStringLiteral("\"1\""));
    e.remove(QStringLiteral("summary"));
    // Works on a copy, since the other tests rely on the shared entry and its "owner" role.
    QJsonObject entry = kEntry;
    entry.insert(QStringLiteral("accessRole"), QStringLiteral("freeBusyReader"));
    ASSERT_TRUE(apply(e, entry));
    // With the role freeBusyReader Google shows when someone is busy but not with what, so a
    // missing title is expected and gets this text.
    EXPECT_EQ(local(QStringLiteral("fb"))->title(), QStringLiteral("Busy"));
}

// Takes an all-day series and a timed event in and straight out again. What Google sent must come
// back with the same meaning, or a later write of an unchanged event would alter it there.
TEST_F(GoogleCalendarTransformerTest, RoundTripKeepsDaysZonesPeopleAndRecurrence)
{
    QJsonObject allDay = event(QStringLiteral("day"), QStringLiteral("\"1\""));
    allDay.insert(QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=WEEKLY;COUNT=4")});
    allDay.insert(QStringLiteral("attendees"), QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("bob@example.com")},
                                                                      {QStringLiteral("displayName"), QStringLiteral("Bob")},
                                                                      {QStringLiteral("responseStatus"), QStringLiteral("tentative")}}});
    ASSERT_TRUE(apply(allDay));
    // The end has an offset but no zone of its own, which leaves the mapping to choose one.
    QJsonObject timed{{QStringLiteral("id"), QStringLiteral("timed")},
                      {QStringLiteral("etag"), QStringLiteral("\"1\"")},
                      {QStringLiteral("summary"), QStringLiteral("Call")},
                      {QStringLiteral("updated"), QStringLiteral("2026-12-01T10:00:00Z")},
                      {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), QStringLiteral("2026-12-20T09:00:00-05:00")},
                                                            {QStringLiteral("timeZone"), QStringLiteral("America/New_York")}}},
                      {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), QStringLiteral("2026-12-20T10:00:00-05:00")}}}};
    ASSERT_TRUE(apply(timed));

    QJsonObject dayOut, timedOut;
    // The outgoing form is built in the operation's block too, with item and record both fetched
    // from that store. A failing ASSERT in the block leaves only the block, and the checks below
    // then meet empty objects.
    op->performBlockAndWait([&](KRCalCalendarStore* bg) {
        for (auto [id, out] : {std::pair{QStringLiteral("day"), &dayOut}, std::pair{QStringLiteral("timed"), &timedOut}}) {
            auto item = std::dynamic_pointer_cast<KRCalEvent>(bg->sourceObjectForUID(QStringLiteral("cal/") + id, QStringLiteral("KRCalEvent"), account));
            ASSERT_TRUE(item) << id.toStdString();
            *out = op->transformer().transformOutgoingEvent(*item, *bg->syncInfoForItem(item, account), bg);
        }
    });
    const QJsonObject start = dayOut.value(QStringLiteral("start")).toObject();
    EXPECT_EQ(start.value(QStringLiteral("date")).toString(), QStringLiteral("2015-03-02"));
    // isNull() is false for a missing key, so this asks for an explicit null. A patch leaves
    // fields it doesn't name as they are; naming dateTime as null clears it on an event that used
    // to have a time.
    EXPECT_TRUE(start.value(QStringLiteral("dateTime")).isNull());
    // The way back from the incoming mapping: this side ends the event on 2 March, and Google gets
    // the day after.
    EXPECT_EQ(dayOut.value(QStringLiteral("end")).toObject().value(QStringLiteral("date")).toString(), QStringLiteral("2015-03-03"));
    EXPECT_EQ(dayOut.value(QStringLiteral("id")).toString(), QStringLiteral("day"));
    EXPECT_TRUE(dayOut.value(QStringLiteral("description")).isNull()) << "a patch clears Google's notes";
    EXPECT_TRUE(dayOut.value(QStringLiteral("location")).isNull());
    ASSERT_EQ(dayOut.value(QStringLiteral("recurrence")).toArray().size(), 1);
    EXPECT_TRUE(dayOut.value(QStringLiteral("recurrence")).toArray()[0].toString().startsWith(QLatin1String("RRULE:FREQ=WEEKLY")));
    const QJsonObject bob = dayOut.value(QStringLiteral("attendees")).toArray()[0].toObject();
    // Name and answer have to survive the trip, as the attendee list is sent as a whole and would
    // replace what Google has.
    EXPECT_EQ(bob.value(QStringLiteral("displayName")).toString(), QStringLiteral("Bob"));
    EXPECT_EQ(bob.value(QStringLiteral("responseStatus")).toString(), QStringLiteral("tentative"));
    EXPECT_EQ(dayOut.value(QStringLiteral("extendedProperties")).toObject().value(QStringLiteral("private")).toObject().keys().size(), 6);

    EXPECT_EQ(timedOut.value(QStringLiteral("start")).toObject().value(QStringLiteral("timeZone")).toString(), QStringLiteral("America/New_York"));
    EXPECT_EQ(timedOut.value(QStringLiteral("end")).toObject().value(QStringLiteral("timeZone")).toString(), QStringLiteral("America/New_York"))
        << "an end without zone takes the start's";
    // Compared as instants, so the event may go out with another offset as long as it starts at
    // 14:00 UTC.
    EXPECT_EQ(QDateTime::fromString(timedOut.value(QStringLiteral("start")).toObject().value(QStringLiteral("dateTime")).toString(), Qt::ISODate),
              QDateTime::fromString(QStringLiteral("2026-12-20T09:00:00-05:00"), Qt::ISODate));
    EXPECT_TRUE(timedOut.value(QStringLiteral("attendees")).toArray().isEmpty());
    EXPECT_TRUE(timedOut.value(QStringLiteral("recurrence")).toArray().isEmpty());
    // Saying false without overrides asks for no reminder at all. Leaving useDefault true would
    // bring in the calendar's own ones.
    EXPECT_EQ(timedOut.value(QStringLiteral("reminders")).toObject(), (QJsonObject{{QStringLiteral("useDefault"), false}}))
        << "alarm type \"None\" sends no reminders";
}

// The local bases are hashed from the outgoing event's values without its JSON: for every shape
// of event and alarm type they must equal the hashes of the JSON that is sent.
TEST_F(GoogleCalendarTransformerTest, OutgoingFieldHashesMatchTheSentForm)
{
    // A series with notes and two attendees, one with an answer and one marked optional, so that
    // the hashed lists have more than one element and differing keys.
    QJsonObject series = event(QStringLiteral("day"), QStringLiteral("\"1\""));
    series.insert(QStringLiteral("description"), QStringLiteral("notes\nline two"));
    series.insert(QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=WEEKLY;COUNT=4")});
    series.insert(QStringLiteral("attendees"), QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("bob@example.com")},
                                                                      {QStringLiteral("responseStatus"), QStringLiteral("tentative")}},
                                                          QJsonObject{{QStringLiteral("email"), QStringLiteral("eve@example.com")},
                                                                      {QStringLiteral("optional"), true}}});
    ASSERT_TRUE(apply(series));
    // An occurrence moved by a day: its slot in the weekly series is 9 March and it now takes
    // place on the 10th. Original start and start thus differ, and mixing them up would show.
    QJsonObject instance = event(QStringLiteral("day_20150309"), QStringLiteral("\"1\""));
    instance.insert(QStringLiteral("recurringEventId"), QStringLiteral("day"));
    instance.insert(QStringLiteral("originalStartTime"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2015-03-09")}});
    instance.insert(QStringLiteral("start"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2015-03-10")}});
    instance.insert(QStringLiteral("end"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2015-03-11")}});
    ASSERT_TRUE(apply(instance));
    // Starts as a copy of the moved instance and becomes the cancelled occurrence of 16 March, so
    // the exceptions are covered both as a changed and as a deleted one.
    QJsonObject cancelled = instance;
    cancelled.insert(QStringLiteral("id"), QStringLiteral("day_20150316"));
    cancelled.insert(QStringLiteral("status"), QStringLiteral("cancelled"));
    cancelled.insert(QStringLiteral("originalStartTime"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2015-03-16")}});
    ASSERT_TRUE(apply(cancelled));
    // The timed shape: a zone given for the start alone, a place, and a reminder of its own
    // instead of the calendar's.
    const QJsonObject zoned{{QStringLiteral("id"), QStringLiteral("zoned")},
                            {QStringLiteral("etag"), QStringLiteral("\"1\"")},
                            {QStringLiteral("summary"), QStringLiteral("Call")},
                            {QStringLiteral("location"), QStringLiteral("Room 1")},
                            {QStringLiteral("updated"), QStringLiteral("2026-12-01T10:00:00Z")},
                            {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), QStringLiteral("2026-12-20T09:00:00-05:00")},
                                                                  {QStringLiteral("timeZone"), QStringLiteral("America/New_York")}}},
                            {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), QStringLiteral("2026-12-20T10:00:00-05:00")}}},
                            {QStringLiteral("reminders"), QJsonObject{{QStringLiteral("useDefault"), false},
                                                                      {QStringLiteral("overrides"), QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("popup")},
                                                                                                                           {QStringLiteral("minutes"), 15}}}}}}};
    ASSERT_TRUE(apply(zoned));
    // Not sent yet: no id, this side's organizer, more alarms than Google takes, one after the start.
    auto unsent = store->insertNewObjectOfType<KRCalEvent>();
    unsent->setTitle(QStringLiteral("Planning"));
    unsent->setStartTime(platform::Clock::now());
    unsent->setEndTime(platform::Clock::now() + 3600);
    unsent->setCalendar(calendar);
    unsent->setEventStatus(GoogleEventCodes::kStatusTentative);
    std::vector<std::shared_ptr<KRCalAlarm>> alarms;
    // Seven alarms, so both the limit on their number and the choice among them have to come out
    // the same in the hashes and in the JSON.
    for (int minutes : {-5, -10, -15, -20, -25, -30, 10}) {
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        alarm->setRelativeTrigger(minutes * 60);
        alarms.push_back(alarm);
    }
    unsent->setAlarms(alarms);
    // The loop below starts from the sync records, so the unsent event needs one to be checked at
    // all.
    account->addSyncInfoForObject(unsent, KRNeedsSyncSet);
    ASSERT_FALSE(store->saveChanges().isError());

    // The account's alarm type decides which reminders go out, so every event is compared once
    // under each of these types.
    for (const auto type : {GoogleEventCodes::kAlarmNone, GoogleEventCodes::kAlarmPopup, GoogleEventCodes::kAlarmCalendarDefault}) {
        account->setAlarmType(type);
        ASSERT_FALSE(store->saveChanges().isError());
        // Made after the new type was saved, so that the operation works from the changed account
        // and not from the one set up with the fixture.
        auto typed = std::dynamic_pointer_cast<SyncOperationGoogleCalendar>(
            SyncOperation::createSyncOperationWithAccount(account, GoogleCalendarRequests::kFetchCalendars, [](const QVariantMap&) {}));
        ASSERT_TRUE(typed);
        int checked = 0;
        typed->performBlockAndWait([&](KRCalCalendarStore* bg) {
            // Walks the records and not the events, as both calls need the pair. Records that
            // belong to something other than an event are passed over.
            for (const auto& object : bg->objectsForFetchRequest(bg->KRModelStore::fetchRequestForAllObjectsOfType(QStringLiteral("KRAbstractSyncInfo"), true))) {
                auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
                auto item = record ? std::dynamic_pointer_cast<KRCalEvent>(record->sourceObject()) : nullptr;
                if (!item)
                    continue;
                ++checked;
                const QJsonObject sent = typed->transformer().transformOutgoingEvent(*item, *record, bg);
                // Both sides work from the same item and record. If the direct hashes strayed from
                // those of the JSON, unchanged fields would look changed, or changed ones
                // unchanged, when compared later.
                EXPECT_EQ(typed->transformer().outgoingFields(*item, *record, bg), GoogleEventBase::Fields::of(sent))
                    << type << " " << item->title().toStdString() << " " << QJsonDocument(sent).toJson().toStdString();
            }
        });
        // The series, its moved and its cancelled instance, the zoned event and the unsent one.
        // The count keeps the test from passing because the loop found nothing to compare.
        EXPECT_EQ(checked, 5);
    }
}

// The "locations" property of plain places is written directly: it must be the text Qt's writer
// gives for the same JSON, and places it doesn't write (coordinates, other characters) still go.
TEST_F(GoogleCalendarTransformerTest, PlacesTextIsTheCompactJSONOfThePlaces)
{
    // The characters from space to tilde, 95 in all. Among them are the quotation mark and the
    // backslash, which JSON has to escape.
    QString printable;
    for (char16_t c = 0x20; c < 0x7f; ++c)
        printable += QChar(c);
    // The text cases try what needs escaping or lies beyond ASCII. The number cases try the forms
    // in which a writer may differ: whole values, a negative zero, long fractions and very small
    // or large exponents.
    const struct {
        const char* name;
        QString title, description;
        std::optional<std::pair<double, double>> coordinates;
        std::optional<double> radius;
    } cases[] = {
        {"a title", QStringLiteral("Room 1"), QString(), {}, {}},
        {"title and description", QStringLiteral("Office"), QStringLiteral("Main St 1"), {}, {}},
        {"every printable character", printable, printable, {}, {}},
        {"a line feed", QStringLiteral("Room\n2"), QString(), {}, {}},
        {"other letters", QStringLiteral("Caf\u00e9 \u00dcber"), QStringLiteral("\u65e5\u672c"), {}, {}},
        {"coordinates", QStringLiteral("Park"), QString(), std::pair{52.520008, -122.419416}, {}},
        {"whole coordinates", QStringLiteral("Park"), QString(), std::pair{-90.0, 180.0}, 9999.0},
        {"small numbers", QStringLiteral("Park"), QString(), std::pair{0.0001, -0.00001}, 0.5},
        {"zeros", QStringLiteral("Park"), QString(), std::pair{0.0, -0.0}, 0.0},
        {"small whole numbers", QStringLiteral("Park"), QString(), std::pair{-7.0, 42.0}, 1.0},
        {"large numbers", QStringLiteral("Park"), QString(), std::pair{1e-300, 123456789.125}, 100000.0},
        {"a huge radius", QStringLiteral("Park"), QString(), {}, 1e21},
    };
    for (const auto& c : cases) {
        auto item = store->insertNewObjectOfType<KRCalEvent>();
        item->setTitle(QString::fromLatin1(c.name));
        item->setStartTime(platform::Clock::now());
        item->setEndTime(platform::Clock::now() + 3600);
        item->setCalendar(calendar);
        std::vector<std::shared_ptr<KRLocation>> places;
        // Two equal places, so that the separator between list elements is part of the compared
        // text.
        for (int i = 0; i < 2; ++i) {
            auto place = store->insertNewObjectOfType<KRLocation>();
            place->setTitle(c.title);
            // Description, coordinates and radius are set only where the case has them. A place
            // without a radius is another case than one with a radius of 0, which "zeros" covers.
            if (!c.description.isEmpty())
                place->setLocationDescription(c.description);
            if (c.coordinates)
                place->setLocationCoordinates({c.coordinates->first, c.coordinates->second});
            if (c.radius)
                place->setLocationNotificationRadius(*c.radius);
            places.push_back(place);
        }
        item->setLocations(places);
        auto record = account->addSyncInfoForObject(item, KRNeedsSyncSet);
        // Runs on the default store and not in the operation's block: the event and its places
        // haven't been saved, so no other store could see them.
        const QJsonObject sent = op->transformer().transformOutgoingEvent(*item, *record, store);
        const QJsonObject props = sent.value(QStringLiteral("extendedProperties")).toObject().value(QStringLiteral("private")).toObject();
        // The text the places' JSON prints as.
        const QJsonArray expected = GoogleCalendarObjectTransformer::placesJson(places);
        // The property is a string that holds JSON, so it is compared character by character. Text
        // that merely parses to the same places would still fail.
        EXPECT_EQ(props.value(QStringLiteral("locations")).toString(), QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact))) << c.name;
        // The hashes have to follow the same text, whichever way it was written.
        EXPECT_EQ(op->transformer().outgoingFields(*item, *record, store), GoogleEventBase::Fields::of(sent)) << c.name;
    }
}
