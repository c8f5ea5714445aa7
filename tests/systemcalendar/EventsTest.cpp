// System events through the bridge: fetches, the cached window, the change road and writes back,
// checked against what the data server holds.
#include "BridgeFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "support/TestClock.h"

#include "common/date/NSDateExtensions.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalEvent.h"
#include "model/KRLocation.h"
#include "systemcalendar/SystemEvents.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QDateTime>

#include <map>

namespace {

using platform::TimeValue;

// The strings passed here end in Z, so Qt::ISODate reads them as UTC and the expected times don't
// depend on the machine's time zone.
TimeValue utc(const char* iso) { return platform::fromQDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate)); }

// END:VCALENDAR is appended directly, so the events passed in must each end with their own CRLF;
// without it the closing line would run into the last property.
QString vcalendar(const QString& events)
{
    return QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\n") + events + QStringLiteral("END:VCALENDAR\r\n");
}

// The seeded calendar: single, all-day, a daily series of five with one detached and one
// deleted occurrence, a cancelled event, one the user declined, and input the server takes but
// can't make sense of.
const QString kSeed = vcalendar(QStringLiteral(
    "BEGIN:VEVENT\r\nUID:single\r\nDTSTART:20300304T090000Z\r\nDTEND:20300304T100000Z\r\nSUMMARY:Dentist\r\n"
    "LOCATION:Main Street 4\r\nLAST-MODIFIED:20300101T000000Z\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:allday\r\nDTSTART;VALUE=DATE:20300305\r\nDTEND;VALUE=DATE:20300306\r\nSUMMARY:Holiday\r\n"
    "TRANSP:TRANSPARENT\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:series\r\nDTSTART:20300304T070000Z\r\nDTEND:20300304T073000Z\r\nSUMMARY:Standup\r\n"
    "RRULE:FREQ=DAILY;COUNT=5\r\nEXDATE:20300306T070000Z\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:x\r\nEND:VALARM\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:series\r\nRECURRENCE-ID:20300305T070000Z\r\nDTSTART:20300305T080000Z\r\nDTEND:20300305T083000Z\r\n"
    "SUMMARY:Standup moved\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:cancelled\r\nDTSTART:20300304T120000Z\r\nDTEND:20300304T130000Z\r\nSUMMARY:Gone\r\nSTATUS:CANCELLED\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:declined\r\nDTSTART:20300304T140000Z\r\nDTEND:20300304T150000Z\r\nSUMMARY:Not me\r\n"
    "ORGANIZER;CN=Boss:mailto:boss@example.com\r\nATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com\r\n"
    "ATTENDEE;PARTSTAT=ACCEPTED;CN=Ann:mailto:ann@example.com\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:oddzone\r\nDTSTART;TZID=Nowhere/Special:20300304T160000\r\nDTEND;TZID=Nowhere/Special:20300304T170000\r\n"
    "SUMMARY:Odd zone\r\nEND:VEVENT\r\n"));

using kr::test::serverEvents;

// Sorting makes the result independent of the fetch order, while equal titles stay in the list, so
// the number of occurrences is checked too. The static cast is unchecked: pass only lists whose
// objects are all KRCalEventEK.
QStringList summaries(const objectstore::ObjectList& objects)
{
    QStringList out;
    for (const auto& o : objects)
        out << std::static_pointer_cast<KRCalEventEK>(o)->title();
    out.sort();
    return out;
}

} // namespace

// Tests for events on their way between the data server, the controller and the stores. Most tests
// publish kSeed through another program, read it back with week(), edit the objects and compare
// what serverEvents() or a new fetch finds before and after commitBatch(). Objects fetched by
// week() live in the temp store, whereas row() gives calendars of the default store, so a calendar
// is looked up in temp by its object ID before it is used there.
class SystemEvents : public SystemEventFixture {
protected:
    void SetUp() override
    {
        SystemEventFixture::SetUp();
        // This is the address of the attendee with PARTSTAT=DECLINED in the seed. The bridge needs
        // to know which attendee is the user to treat that event as declined.
        controller->eventKitStore().setCurrentUserAddresses({QStringLiteral("me@example.com")});
    }

    // A calendar with the seeded events, its row in the default store.
    QString seededCalendar(const QString& name)
    {
        // The order matters: the calendar has to exist before the other program can publish into
        // it, and updateRows() comes last so that row(uid) finds the calendar. A failed publish is
        // only an EXPECT, so the test goes on and shows further failures.
        const QString uid = addCalendar(name);
        EXPECT_EQ(runOtherProgram({QStringLiteral("--publish"), uid, kSeed}), 0);
        updateRows();
        return uid;
    }

    // Fetches the six days from 4 March up to midnight at the start of 10 March 2030, which holds
    // every seeded event. If the calendar has no row, the optional stays unset, which passes no
    // calendar list at all instead of an empty one.
    objectstore::ObjectList week(const QString& calendarUid)
    {
        std::optional<objectstore::ObjectList> calendars;
        if (auto r = row(calendarUid))
            calendars = objectstore::ObjectList{r};
        return controller->eventsWithStartDate(utc("2030-03-04T00:00:00Z"), utc("2030-03-10T00:00:00Z"), calendars, temp.get());
    }
};

// The daily series runs from 4 to 8 March. Taking away the deleted 6 March and the detached 5
// March leaves three plain occurrences, on 4, 7 and 8 March; with the detached one, Dentist,
// Holiday and Odd zone that makes seven objects.
TEST_F(SystemEvents, WindowFetchGivesEachOccurrenceAndDropsCancelledAndDeclinedEvents)
{
    const QString uid = seededCalendar(QStringLiteral("Seeded"));
    const auto events = week(uid);
    EXPECT_EQ(summaries(events), (QStringList{QStringLiteral("Dentist"), QStringLiteral("Holiday"), QStringLiteral("Odd zone"),
                                              QStringLiteral("Standup"), QStringLiteral("Standup"), QStringLiteral("Standup"),
                                              QStringLiteral("Standup moved")}))
        << "five occurrences less the deleted and the detached one, which shows with its own title";
    // A plain fetch must not mark its objects for saving, or the next save of the temp store would
    // write the whole week back to the server.
    EXPECT_EQ(KRCalCalendarStore::Internals::queuedEKObjectCount(*temp), 0) << "fetched objects are never written back";

    auto single = withTitle(events, QStringLiteral("Dentist"));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->startTime(), utc("2030-03-04T09:00:00Z"));
    EXPECT_EQ(single->externalIdentifier(), QStringLiteral("single"));
    // The comparison is by pointer, so the calendar row of the default store is first turned into
    // the object that temp has for the same ID.
    EXPECT_EQ(single->calendar(), std::dynamic_pointer_cast<KRCalCalendar>(temp->objectWithID(row(uid)->objectID())));
    EXPECT_EQ(locationWithProperties(*single), QStringLiteral("Main Street 4"));
    EXPECT_EQ(single->dateForKey(QStringLiteral("createdDate")), single->heldEKEvent()->lastModifiedDate) << "the change stamp";
    EXPECT_FALSE(coreDataPropertiesNeedUpdating(*single));

    auto allDay = withTitle(events, QStringLiteral("Holiday"));
    ASSERT_NE(allDay, nullptr);
    EXPECT_TRUE(allDay->isAllDay());
    // DTEND in iCalendar is exclusive: the holiday runs from 5 March to the start of 6 March,
    // 86400 s. The stored end is one second earlier, which keeps it on the last day and gives
    // 86399.
    EXPECT_EQ(allDay->endTime() - allDay->startTime(), 86400 - 1) << "an all-day end is the system end minus 1 s";
    // The seed marks the holiday TRANSP:TRANSPARENT, meaning it doesn't block time; that reads as
    // busy status 1, where 0 is busy.
    EXPECT_EQ(allDay->busyStatus(), 1);

    auto moved = withTitle(events, QStringLiteral("Standup moved"));
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->isDetached());
    EXPECT_TRUE(moved->boolForKey(QStringLiteral("hasRecurrenceInternal")));
    // Three objects carry the title Standup, so the start time is needed to pick out the
    // occurrence of 7 March.
    auto occurrence = withTitle(events, QStringLiteral("Standup"), utc("2030-03-07T07:00:00Z"));
    ASSERT_NE(occurrence, nullptr);
    EXPECT_FALSE(occurrence->isDetached());
    // The count comes from the fetch itself, before any alarm row exists. It only tells that there
    // are alarms; cacheRelatedData() below makes the rows.
    EXPECT_EQ(occurrence->integerForKey(QStringLiteral("alarmCountInternal")), 1) << "related values are flags until cached";
    EXPECT_FALSE(occurrence->relatedPropertiesAreCached());

    // Related rows on demand: the rule and the alarm 15 minutes before.
    ASSERT_TRUE(occurrence->cacheRelatedData());
    ASSERT_NE(occurrence->recurrenceRule(), nullptr);
    ASSERT_EQ(occurrence->alarms().size(), 1u);
    // The two sides count in opposite directions: TRIGGER:-PT15M is an offset of -15 * 60 = -900 s
    // in the EKAlarm, while the row stores 900 as the seconds before the start. The comparison has
    // to turn the sign.
    EXPECT_EQ(occurrence->alarms().front()->relativeTrigger(), 900);
    EXPECT_TRUE(krAlarmsAreSameAsEkAlarms(*occurrence, {EKAlarm{-900, platform::noDateTime}}));
    EXPECT_FALSE(coreDataPropertiesNeedUpdating(*occurrence)) << "the cached rows match the system event";

    // Every event, the cancelled and declined ones too, in a dictionary fetch.
    QList<QVariantMap> dictionaries;
    // The list is read right after the call with no wait, so the callback has to run before the
    // call returns. Of the requested keys, title and calendar.title are answered, while the object
    // ID path and the unknown key have to be left out of the dictionaries and must not make the
    // fetch fail.
    controller->fetchEventsReturningDictionaries(utc("2030-03-04T00:00:00Z"), utc("2030-03-05T00:00:00Z"),
                                                 {QStringLiteral("title"), QStringLiteral("rootItem.objectID"), QStringLiteral("bogus"),
                                                  QStringLiteral("calendar.title")},
                                                 store, [&](const QList<QVariantMap>& d) { dictionaries = d; });
    QStringList titles;
    for (const auto& d : dictionaries) {
        EXPECT_FALSE(d.contains(QStringLiteral("rootItem.objectID")));
        EXPECT_FALSE(d.contains(QStringLiteral("bogus")));
        if (d.value(QStringLiteral("externalIdentifier")) == QLatin1String("declined"))
            EXPECT_EQ(d.value(QStringLiteral("calendar.title")), QStringLiteral("Seeded"));
        titles << d.value(QStringLiteral("title")).toString();
    }
    // week() drops both of these events, so finding them here shows that the dictionary fetch
    // doesn't apply the filter for cancelled and declined events.
    EXPECT_TRUE(titles.contains(QStringLiteral("Gone")) && titles.contains(QStringLiteral("Not me")));
}

// Covers the fetch that answers through a callback, then finding objects again from a CorvaneID:
// an occurrence by its recorded day, an event that doesn't exist, and a calendar whose identifier
// is out of date.
TEST_F(SystemEvents, AsynchronousFetchAndLookUpsByIdentifier)
{
    const QString uid = seededCalendar(QStringLiteral("Looked up"));
    objectstore::ObjectList async;
    bool done = false;
    controller->fetchEventsWithStartDate(utc("2030-03-04T00:00:00Z"), utc("2030-03-10T00:00:00Z"), objectstore::ObjectList{row(uid)}, temp,
                                         [&](const objectstore::ObjectList& events) {
                                             // The result is stored before the flag is set,
                                             // because the flag is what ends the wait below.
                                             async = events;
                                             done = true;
                                         });
    ASSERT_TRUE(waitFor([&] { return done; }, kSlowWaitMs));
    // The same seven objects as the synchronous window fetch: three plain occurrences, the moved
    // one, Dentist, Holiday and Odd zone.
    EXPECT_EQ(async.size(), 7u);
    bool empty = false;
    controller->fetchEventsWithStartDate(0, 1, objectstore::ObjectList{}, temp, [&](const objectstore::ObjectList& e) { empty = e.empty(); });
    EXPECT_TRUE(empty) << "no calendars answer at once";

    auto occurrence = withTitle(async, QStringLiteral("Standup"), utc("2030-03-07T07:00:00Z"));
    ASSERT_NE(occurrence, nullptr);
    // All occurrences of the series share the identifier "series", so the identifier object also
    // records the occurrence's day. That date decides which one the look-up returns, as the
    // changed dates below show.
    auto id = CorvaneID::CorvaneIDFromObject(occurrence);
    ASSERT_NE(id, nullptr);
    auto found = std::dynamic_pointer_cast<KRCalEventEK>(controller->ekObjectWithIdentifier(id, temp.get()));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->startTime(), utc("2030-03-07T07:00:00Z"));
    EXPECT_TRUE(found->relatedPropertiesAreCached()) << "a look-up caches the related rows";
    // The day before lies within the look-up's slack too: the recorded day is the one found.
    id->setOccurrenceDate(utc("2030-03-08T07:00:00Z"));
    found = std::dynamic_pointer_cast<KRCalEventEK>(controller->ekObjectWithIdentifier(id, temp.get()));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->startTime(), utc("2030-03-08T07:00:00Z"));

    // The last occurrence is on 8 March, twelve days before this date. The look-up has to answer
    // null and not fall back to the nearest occurrence or the master.
    id->setOccurrenceDate(utc("2030-03-20T07:00:00Z"));
    EXPECT_EQ(controller->ekObjectWithIdentifier(id, temp.get()), nullptr) << "no occurrence within a day of that date";
    // Made from a real event, so the object type is valid and the unknown identifier is the only
    // reason for the look-up to fail.
    auto gone = CorvaneID::CorvaneIDFromObject(withTitle(async, QStringLiteral("Dentist")));
    gone->setSafeIdentifier(QStringLiteral("no-such-event"));
    EXPECT_EQ(controller->ekObjectWithIdentifier(gone, temp.get()), nullptr);

    // A calendar whose identifier changed is found again by title and source.
    auto calendarID = CorvaneID::CorvaneIDFromObject(row(uid));
    ASSERT_NE(calendarID, nullptr);
    calendarID->setSafeIdentifier(QStringLiteral("old-identifier"));
    // The primary identifier no longer matches any calendar. The source identifier stored here,
    // together with the title taken from the row, is what the second attempt goes by.
    calendarID->setSecondaryEKIdentifier(controller->eventKitStore().calendarWithIdentifier(uid)->sourceIdentifier);
    auto calendar = std::dynamic_pointer_cast<KRCalCalendarEK>(controller->ekObjectWithIdentifier(calendarID, temp.get()));
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->externalIdentifier(), uid);
    EXPECT_EQ(calendarID->safeIdentifier(), uid) << "the identifier learns the new one";
}

// Checks how many windows each DateRange setting gives, then runs a search and shows that its
// results, even when edited and saved, leave the server's event as it was.
TEST_F(SystemEvents, SearchCoversItsWindowsAndItsResultsAreNeverWrittenBack)
{
    const QString uid = seededCalendar(QStringLiteral("Searched"));
    const TimeValue now = utc("2030-06-01T00:00:00Z");
    // Pairs of the DateRange setting and the number of windows expected for it. A value with no
    // meaning, here 7, gives no windows, so nothing would be searched.
    for (const auto& [range, windows] : std::map<int, int>{{0, 16}, {1, 1}, {2, 16}, {3, 1}, {7, 0}})
        EXPECT_EQ(controller->searchWindows(range, now).size(), windows) << "DateRange " << range;
    // For range 2 the last window reaches furthest back: it begins 16 * 365 = 5840 days before
    // now. Leap days are not added, so this is a few days short of 16 calendar years.
    EXPECT_EQ(controller->searchWindows(2, now).last().first, NSDateExtensions::dateByAddingDays(now, -16 * 365));

    kr::test::ClockRestorer clock;
    // The search windows depend on the current time, so the clock is moved to June 2030, close
    // enough after the seeded March events for the single window of range 3 to include them.
    platform::Clock::setRunning(utc("2030-06-01T00:00:00Z"));
    settings().setObject(QVariantMap{{QStringLiteral("DateRange"), 3}}, QStringLiteral("KRSearchViewOptions"));
    objectstore::ObjectList found;
    // The search text is in capitals with an accented I, while the seeded title is Dentist; the
    // match must ignore both differences. The result is read without waiting, so the callback has
    // to run within the call.
    controller->fetchEventsWithSearchPredicate(controller->ekPredicateForSearchString(QStringLiteral("DENTÍST")),
                                               [&](const objectstore::ObjectList& r) { found = r; });
    // The setting is removed before the first ASSERT, since a failing ASSERT leaves the test at
    // once and would let the setting reach later tests.
    settings().removeObjectForKey(QStringLiteral("KRSearchViewOptions"));
    ASSERT_EQ(summaries(found), QStringList{QStringLiteral("Dentist")}) << "case and accents ignored";
    auto result = std::static_pointer_cast<KRCalEventEK>(found.front());
    result->setTitle(QStringLiteral("Changed in the results"));
    // Search results live in a store of their own, so the queue and the save must be checked
    // there; looking at temp or the default store would prove nothing about these objects.
    auto* searchStore = KRCalCalendarStore::storeReferenceForContext(result->managedObjectContext());
    ASSERT_NE(searchStore, nullptr);
    EXPECT_EQ(KRCalCalendarStore::Internals::queuedEKObjectCount(*searchStore), 0);
    EXPECT_FALSE(searchStore->saveChanges().isError());
    bool untouched = false;
    // Reads the server itself, not the bridge, since the bridge's own objects already carry the
    // changed title.
    for (const auto& ev : serverEvents(uid))
        untouched |= ev.uid == QLatin1String("single") && ev.summary == QLatin1String("Dentist");
    EXPECT_TRUE(untouched) << "a search result saved untouched by span never reaches the server";
    controller->clearTemporaryStore();
}

// Follows three new events: one inserted and committed by hand, one refused by a read-only
// calendar until it is moved to another, and one saved through the default store, which does both
// steps itself.
TEST_F(SystemEvents, NewEventReachesTheServerOnlyAfterTheCommitAndARefusedWriteReachesTheSave)
{
    const QString uid = addCalendar(QStringLiteral("Written"));
    updateRows();
    auto event = temp->insertNewObjectOfType<KRCalEventEK>();
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->relatedPropertiesAreCached()) << "an event the app makes owns its rows";
    // In contrast to a fetched object, an inserted one is queued at once, so the next save of its
    // store writes it.
    EXPECT_EQ(KRCalCalendarStore::Internals::queuedEKObjectCount(*temp), 1);
    event->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(temp->objectWithID(row(uid)->objectID())));
    event->setStartTime(utc("2030-04-01T10:00:00Z"));
    event->setEndTime(utc("2030-04-01T11:00:00Z"));
    event->setItemColor(QColor(Qt::green));

    // Through the bridge by hand: nothing reaches the server before the commit.
    EXPECT_FALSE(controller->insertObjectsIntoEKStore({event}).isError());
    EXPECT_TRUE(serverEvents(uid).empty());
    EXPECT_EQ(event->title(), QStringLiteral("New Event")) << "an empty title is saved as New Event";
    EXPECT_EQ(event->meetingSequence(), 0) << "a single event is written with span 0 and stays attached";
    EXPECT_FALSE(controller->commitBatch().isError());
    const auto written = serverEvents(uid);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front().summary, QStringLiteral("New Event"));
    // The identifier on the object has to be the UID the server holds, since later look-ups and
    // the extra data are keyed by it.
    EXPECT_EQ(written.front().uid, event->externalIdentifier());
    // The extra data is a map kept under the event's external identifier, with the colour as one
    // entry. An event not yet written has an empty identifier, so the colour can only be filed
    // once the write has given it one.
    EXPECT_EQ(KRCache::eventKitExtraDataCache().objectForKey(event->externalIdentifier()).toMap().value(kExtraColorKey).value<QColor>(),
              QColor(Qt::green)) << "the colour lives in the extra data";

    // A calendar that takes no writes: the save says so and the object keeps its values.
    const QString subscribed = addCalendar(QStringLiteral("Subscribed"), "webcal");
    updateRows();
    auto refused = temp->insertNewObjectOfType<KRCalEventEK>();
    refused->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(temp->objectWithID(row(subscribed)->objectID())));
    refused->setTitle(QStringLiteral("Kept"));
    refused->setStartTime(utc("2030-04-02T10:00:00Z"));
    refused->setEndTime(utc("2030-04-02T11:00:00Z"));
    const objectstore::Error error = temp->saveChanges();
    EXPECT_EQ(error.domain, KREventKitErrorDomain);
    EXPECT_EQ(error.code, EKErrorWriteRefused);
    EXPECT_EQ(refused->title(), QStringLiteral("Kept"));
    EXPECT_TRUE(refused->externalIdentifier().isEmpty());
    // The one queued object is the refused event; the event written by hand above is no longer in
    // the queue. Keeping the refused one there lets the save below succeed after nothing but a
    // change of calendar.
    EXPECT_EQ(KRCalCalendarStore::Internals::queuedEKObjectCount(*temp), 1) << "tried again at the next save";
    refused->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(temp->objectWithID(row(uid)->objectID())));
    EXPECT_FALSE(temp->saveChanges().isError());
    EXPECT_FALSE(refused->externalIdentifier().isEmpty()) << "written once its calendar takes it";

    // The default store's save writes the new object before its context and commits after.
    auto saved = store->insertNewObjectOfType<KRCalEventEK>();
    // The row can be set directly here, because this event and the row both belong to the default
    // store.
    saved->setCalendar(row(uid));
    saved->setTitle(QStringLiteral("Through the store"));
    saved->setStartTime(utc("2030-04-03T10:00:00Z"));
    saved->setEndTime(utc("2030-04-03T11:00:00Z"));
    EXPECT_FALSE(store->saveChanges().isError());
    bool reached = false;
    // The title and the identifier must match on the same server event, which shows that the
    // object got its identifier during the save.
    for (const auto& ev : serverEvents(uid))
        reached |= ev.summary == QLatin1String("Through the store") && ev.uid == saved->externalIdentifier();
    EXPECT_TRUE(reached);
}

// Works through the spans on one seeded calendar, each step building on the state left by the one
// before: 0 detaches a single occurrence, 2 changes the series, then one occurrence is deleted and
// a single event is written by way of the store.
TEST_F(SystemEvents, EditsBySpanWaitForTheCommitAndSpanTwoReachesTheWholeSeries)
{
    // The system knows two spans, 0 for this event and 1 for this and the following ones. The
    // app's 2, all events, also becomes 1 and reaches the whole series only because it is applied
    // through the master. Values out of range fall back to 0, the span that touches the least.
    EXPECT_EQ(EventKitController::ekSpanForCalSpan(0), 0);
    EXPECT_EQ(EventKitController::ekSpanForCalSpan(1), 1);
    EXPECT_EQ(EventKitController::ekSpanForCalSpan(2), 1);
    EXPECT_EQ(EventKitController::ekSpanForCalSpan(5), 0);
    EXPECT_EQ(EventKitController::ekSpanForCalSpan(-1), 0);

    const QString uid = seededCalendar(QStringLiteral("Edited"));
    // Fetches the week again at each call, so it counts what the system returns and not the title
    // already set on the object being edited.
    auto countTitled = [&](const QString& title) {
        int n = 0;
        for (const auto& o : week(uid))
            n += std::static_pointer_cast<KRCalEventEK>(o)->title() == title;
        return n;
    };
    // Span 0: one occurrence, detached; nothing reaches the server before the commit.
    auto third = withTitle(week(uid), QStringLiteral("Standup"), utc("2030-03-07T07:00:00Z"));
    ASSERT_NE(third, nullptr);
    third->setTitle(QStringLiteral("Only this one"));
    objectstore::Error error;
    ASSERT_TRUE(controller->updateEvent(*third, 0, &error)) << qPrintable(error.description());
    EXPECT_EQ(countTitled(QStringLiteral("Only this one")), 0);
    ASSERT_FALSE(controller->commitBatch().isError());
    EXPECT_EQ(countTitled(QStringLiteral("Only this one")), 1);
    // The sequence serves as the mark of a detached occurrence: 1 here, while the newly written
    // single event in the test before keeps 0.
    EXPECT_EQ(third->meetingSequence(), 1) << "a span-0 save detaches the occurrence";
    // Of the plain occurrences on 4, 7 and 8 March, the one on the 7th now has its own title,
    // which leaves two.
    EXPECT_EQ(countTitled(QStringLiteral("Standup")), 2);

    // Span 2 from a later occurrence: the whole series, through its master.
    auto last = withTitle(week(uid), QStringLiteral("Standup"), utc("2030-03-08T07:00:00Z"));
    ASSERT_NE(last, nullptr);
    last->setTitle(QStringLiteral("Everyone"));
    ASSERT_TRUE(controller->updateEvent(*last, 2, &error)) << qPrintable(error.description());
    ASSERT_FALSE(controller->commitBatch().isError());
    bool masterRenamed = false;
    // The master and its detached occurrences share the UID; the master is the one without a
    // recurrence ID. Checking the UID alone could take a renamed exception for a renamed series.
    for (const auto& ev : serverEvents(uid))
        masterRenamed |= ev.uid == QLatin1String("series") && ev.rid.isEmpty() && ev.summary == QLatin1String("Everyone");
    EXPECT_TRUE(masterRenamed);
    EXPECT_TRUE(withTitle(week(uid), QStringLiteral("Everyone"), utc("2030-03-04T07:00:00Z")) != nullptr)
        << "the first occurrence follows an edit made on the last";

    // Deleting one occurrence: gone after the commit, with its extra data.
    auto first = withTitle(week(uid), QStringLiteral("Everyone"), utc("2030-03-04T07:00:00Z"));
    ASSERT_NE(first, nullptr);
    // An entry is put in first, so that its absence after the delete shows that the delete removed
    // it.
    KRCache::eventKitExtraDataCache().setObject(QVariantMap{{kExtraIconKey, QStringLiteral("*")}}, QStringLiteral("series"));
    controller->deleteEvent(*first, 0);
    // The delete is pending like any other write, so the occurrence must still be found until the
    // commit.
    EXPECT_NE(withTitle(week(uid), QStringLiteral("Everyone"), utc("2030-03-04T07:00:00Z")), nullptr);
    ASSERT_FALSE(controller->commitBatch().isError());
    EXPECT_EQ(withTitle(week(uid), QStringLiteral("Everyone"), utc("2030-03-04T07:00:00Z")), nullptr);
    // The occurrence on 8 March must survive, which shows that span 0 removed one day and not the
    // rest of the series.
    EXPECT_NE(withTitle(week(uid), QStringLiteral("Everyone"), utc("2030-03-08T07:00:00Z")), nullptr);
    EXPECT_FALSE(KRCache::eventKitExtraDataCache().objectForKey(QStringLiteral("series")).isValid());

    // The store's span write reaches the bridge and waits for the next save's commit.
    auto single = withTitle(week(uid), QStringLiteral("Dentist"));
    single->setTitle(QStringLiteral("Dentist at 9"));
    // Hands the event to the bridge without committing, hence the count of 0. The next
    // saveChanges() of the same store sends the batch.
    EXPECT_FALSE(KRCalCalendarStore::Internals::updateEKEvent(*temp, single, 1).isError());
    EXPECT_EQ(countTitled(QStringLiteral("Dentist at 9")), 0);
    EXPECT_FALSE(temp->saveChanges().isError());
    EXPECT_EQ(countTitled(QStringLiteral("Dentist at 9")), 1);
}

// Checks which differences between the rows and the held system event make the rows stale, then
// how a system event is copied into the rows and how a location is turned into text.
TEST_F(SystemEvents, CopyAndChangeTest)
{
    const QString uid = seededCalendar(QStringLiteral("Compared"));
    auto event = withTitle(week(uid), QStringLiteral("Dentist"));
    ASSERT_NE(event, nullptr);
    // A copy by value. Each case changes its own copy of it, so no case sees the changes of an
    // earlier one.
    auto held = *event->heldEKEvent();
    struct Case {
        const char* what;
        std::function<void(EKEvent&)> change;
        bool stale;
    };
    // Each case changes one field. The stamp has a tolerance: 0.04 s later still counts as equal,
    // 0.05 s doesn't, so rounding of stored times doesn't cause needless updates. A changed status
    // or an unsupported availability alone doesn't count either.
    const Case cases[] = {
        {"same", [](EKEvent&) {}, false},
        {"stamp 0.04 s later", [](EKEvent& e) { e.lastModifiedDate += 0.04; }, false},
        {"stamp 0.05 s later", [](EKEvent& e) { e.lastModifiedDate += 0.05; }, true},
        {"availability not supported", [](EKEvent& e) { e.availability = EKEventAvailabilityNotSupported; }, false},
        {"title", [](EKEvent& e) { e.title = QStringLiteral("Other"); }, true},
        {"location", [](EKEvent& e) { e.location = QStringLiteral("Elsewhere"); }, true},
        {"calendar", [](EKEvent& e) { e.calendarIdentifier = QStringLiteral("another"); }, true},
        {"status only", [](EKEvent& e) { e.status = EKEventStatusTentative; }, false},
    };
    for (const Case& c : cases) {
        EKEvent changed = held;
        c.change(changed);
        // Only the held system event is replaced; the row's own values stay as fetched, so the
        // comparison sees exactly the difference made by the case.
        event->setHeldEKEvent(std::make_shared<EKEvent>(changed));
        EXPECT_EQ(coreDataPropertiesNeedUpdating(*event), c.stale) << c.what;
    }
    EKEvent notSupported = held;
    notSupported.availability = EKEventAvailabilityNotSupported;
    // An account without availability gives no busy state to copy, so the row gets 0, busy.
    copyDataFromEkEvent(*event, notSupported);
    EXPECT_EQ(event->busyStatus(), 0);
    EXPECT_EQ(ekAvailability(*event), 0) << "a later save writes busy";

    // Location text forms.
    auto location = event->locations().front();
    EXPECT_EQ(locationWithProperties(*event), QStringLiteral("Main Street 4"));
    // The text is built line by line: title, then description, then the coordinates with six
    // decimals in brackets. The description set later still goes before the coordinates, and {0,
    // 0} means no coordinates, so that line disappears again.
    location->setTitle(QStringLiteral("Office"));
    location->setLocationCoordinates({47.25, 8.5});
    EXPECT_EQ(locationWithProperties(*event), QStringLiteral("Office\n[47.250000,8.500000]"));
    location->setLocationDescription(QStringLiteral("Floor 2"));
    EXPECT_EQ(locationWithProperties(*event), QStringLiteral("Office\nFloor 2\n[47.250000,8.500000]"));
    location->setLocationCoordinates({0, 0});
    EXPECT_EQ(locationWithProperties(*event), QStringLiteral("Office\nFloor 2"));
}

// Each case asks for a range that lies differently to the cached window of January 2031. The fetch
// log must show that only the missing parts are read from the system.
TEST_F(SystemEvents, CachedWindowWidensInFourWaysAndResetsFarAway)
{
    // Change notices of earlier tests' writes may still arrive and would reset the window midway:
    // wait until no cache update is pending (they start 3 s after a notice) and two seconds in a
    // row are quiet (under load the agent's notices come late).
    for (int round = 0, quiet = 0; round < 20 && quiet < 2; ++round) {
        // A new counter each round sees the notices of that second only. The wait on a condition
        // that is never true just keeps events being handled for 1 s. After 20 rounds the loop
        // ends without failing, and the test goes on.
        PostCounter late(KREventKitUpdateNotification);
        waitFor([] { return false; }, 1000);
        const bool still = late.count == 0 && !controller->updateIsPending() && !controller->cacheIsBeingUpdated() &&
                           !controller->eventKitStore().restartIsUnderway();
        quiet = still ? quiet + 1 : 0;
    }
    // A window in a year without events: fetches find nothing and the window stays put.
    controller->setMinCacheDate(utc("2031-01-01T00:00:00Z"), utc("2031-01-31T00:00:00Z"));
    // The window is also written to the store's metadata, so both places have to agree.
    EXPECT_EQ(KRCalCalendarStore::Metadata().value(CorvaneMDMinEKCacheDate).toDateTime(), QDateTime::fromString("2031-01-01T00:00:00Z", Qt::ISODate));
    // Taking the log empties it, so each case below is compared with its own fetches only.
    controller->takeWindowFetchLog();
    using Range = QPair<TimeValue, TimeValue>;
    const TimeValue jan1 = utc("2031-01-01T00:00:00Z"), jan31 = utc("2031-01-31T00:00:00Z");
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        QList<Range> fetches;
    };
    // A missing part begins or ends one second off the cached edge, so no moment is fetched twice:
    // asking for 20 January to 10 February fetches from 31 January + 1 s. The range from 1 March
    // is 29 days away and the gap is fetched with it, as the window has to stay in one piece.
    const Case cases[] = {
        {"forward", "2031-01-20T00:00:00Z", "2031-02-10T00:00:00Z", {{jan31 + 1, utc("2031-02-10T00:00:00Z")}}},
        {"backwards", "2030-12-01T00:00:00Z", "2031-01-10T00:00:00Z", {{utc("2030-12-01T00:00:00Z"), jan1 - 1}}},
        {"encloses", "2030-12-01T00:00:00Z", "2031-02-28T00:00:00Z",
         {{utc("2030-12-01T00:00:00Z"), jan1 - 1}, {jan31 + 1, utc("2031-02-28T00:00:00Z")}}},
        {"apart: the gap is closed", "2031-03-01T00:00:00Z", "2031-03-31T00:00:00Z", {{jan31 + 1, utc("2031-03-31T00:00:00Z")}}},
        {"covered", "2031-01-05T00:00:00Z", "2031-01-25T00:00:00Z", {}},
    };
    for (const Case& c : cases) {
        controller->updateCacheToIncludeDataFrom(utc(c.from), utc(c.to), store);
        ASSERT_TRUE(waitFor([&] { return controller->activeCacheFetchCount() == 0; }, kSlowWaitMs));
        EXPECT_EQ(controller->takeWindowFetchLog(), c.fetches) << c.what;
        // As the year has no events, the window doesn't grow after a fetch. Every case therefore
        // begins from the same January window, and their order doesn't matter.
        EXPECT_EQ(controller->minCacheDate(), jan1) << c.what;
    }
    // More than 180 days away: the cached data go and only the request is fetched.
    EXPECT_TRUE(controller->cacheRefreshWouldBeRequiredToFetchDatesFrom(utc("2032-02-01T00:00:00Z"), utc("2032-02-10T00:00:00Z")));
    controller->updateCacheToIncludeDataFrom(utc("2032-02-01T00:00:00Z"), utc("2032-02-10T00:00:00Z"), store);
    ASSERT_TRUE(waitFor([&] { return controller->activeCacheFetchCount() == 0; }, kSlowWaitMs));
    EXPECT_EQ(controller->takeWindowFetchLog(), (QList<Range>{{utc("2032-02-01T00:00:00Z"), utc("2032-02-10T00:00:00Z")}}));
    EXPECT_TRUE(platform::isNoDate(controller->minCacheDate())) << "nothing found there: no window";
}

// Checks the cached road with rows in the default store: a fetch that waits for its window, a
// deletion by another program that empties the cache, and a callback fetch that fills it again.
TEST_F(SystemEvents, CachedFetchFromTheMainThreadAndOutsideChangesDropTheCachedRows)
{
    const QString uid = seededCalendar(QStringLiteral("Cached"));
    // With no window recorded, the fetch below can't be answered from rows left by earlier tests.
    controller->clearCacheDates();
    const TimeValue from = utc("2030-03-04T00:00:00Z"), to = utc("2030-03-10T00:00:00Z");
    // Synchronous on the main thread with the default store: waits for its window fetch.
    const auto rows = controller->cachedEventsWithStartDate(from, to, store);
    EXPECT_TRUE(withTitle(rows, QStringLiteral("Dentist")) != nullptr);
    EXPECT_TRUE(withTitle(rows, QStringLiteral("Gone")) != nullptr) << "the cached road keeps every event";
    // Events were found this time, so the window is recorded, with exactly the requested edges.
    EXPECT_EQ(controller->minCacheDate(), from);
    EXPECT_EQ(controller->maxCacheDate(), to);
    EXPECT_EQ(KRCalCalendarStore::Internals::queuedEKObjectCount(*store), 0) << "cached rows are never written back";

    // Another program deletes an event: one update, the cached rows and the window go.
    PostCounter updates(KREventKitUpdateNotification);
    ASSERT_EQ(runOtherProgram({QStringLiteral("--remove-event"), uid, QStringLiteral("single")}), 0);
    ASSERT_TRUE(waitFor([&] { return updates.count > 0; }, kSlowWaitMs));
    EXPECT_TRUE(platform::isNoDate(controller->maxCacheDate()));
    // All cached event rows go, not just the deleted event's, since the notice leads to dropping
    // the window as a whole.
    EXPECT_TRUE(store->fetchObjects<KRCalEventEK>().empty());

    objectstore::ObjectList async;
    bool done = false;
    controller->fetchCachedEventsWithStartDate(from, to, [&](const objectstore::ObjectList& r) {
        async = r;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }, kSlowWaitMs));
    EXPECT_EQ(withTitle(async, QStringLiteral("Dentist")), nullptr) << "the next fetch reads the system afresh";
    // Holiday was not touched by the other program; finding it shows that the missing Dentist is
    // the deletion and not an empty fetch.
    EXPECT_NE(withTitle(async, QStringLiteral("Holiday")), nullptr);
}

// Three separate runs of the other program change the calendar shortly after one another; the
// delay before an update has to merge their notices into one.
TEST_F(SystemEvents, BurstOfOutsideChangesGivesOneUpdate)
{
    const QString uid = addCalendar(QStringLiteral("Busy"));
    // Let the change of the new calendar itself run its course.
    waitFor([&] { return !controller->updateIsPending(); }, kSlowWaitMs);
    // Half a second more for notices that come just after the pending update is done, before the
    // counter starts.
    waitFor([] { return false; }, 500);
    PostCounter updates(KREventKitUpdateNotification);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(runOtherProgram({QStringLiteral("--publish"), uid,
                                   vcalendar(QStringLiteral("BEGIN:VEVENT\r\nUID:burst-%1\r\nDTSTART:20300401T100000Z\r\n"
                                                            "DTEND:20300401T110000Z\r\nSUMMARY:Burst\r\nEND:VEVENT\r\n")
                                                 .arg(i))}),
                  0);
    ASSERT_TRUE(waitFor([&] { return updates.count > 0; }, kSlowWaitMs));
    // Waits for the full update delay and 1.5 s more after the first update, long enough for a
    // second one to show up if the burst had started it.
    waitFor([] { return false; }, int(kEKUpdateDelaySeconds * 1000) + 1500);
    EXPECT_EQ(updates.count, 1);

    // A request within 1 s of the last system fetch is dropped.
    controller->setLastEKFetchTime(platform::currentTime());
    controller->startCacheUpdate();
    EXPECT_FALSE(controller->updateIsPending());
    controller->setLastEKFetchTime(0);
}

TEST_F(SystemEvents, WindowFetchFindingMirroringOffLeavesNoOpenEntry)
{
    controller->clearCacheDates();
    // Queued behind a task that switches mirroring off before the fetch runs.
    controller->mainEventKitQueue().async([] { settings().setBool(false, KRDefaultKeys::KREventKitSupportOn); });
    controller->updateCacheToIncludeDataFrom(utc("2033-01-01T00:00:00Z"), utc("2033-01-02T00:00:00Z"), store);
    ASSERT_TRUE(waitFor([&] { return controller->activeCacheFetchCount() == 0; }, kSlowWaitMs));
    // An entry left open would make the range count as about to be loaded, and later requests for
    // it would never be fetched.
    EXPECT_FALSE(controller->cacheContainsOrWillContainDataForRange(utc("2033-01-01T00:00:00Z"), utc("2033-01-02T00:00:00Z")));
    // The setting is shared by all tests, so it is switched on again, and waitIdle() lets the work
    // this starts finish before the next test.
    settings().setBool(true, KRDefaultKeys::KREventKitSupportOn);
    waitIdle();
}

// Two things that share the fixture but not the code: how often the sources are refreshed, and how
// the bridge reacts to a refreshed database.
TEST_F(SystemEvents, SourceRefreshesAreThrottledAndADatabaseRefreshRebuildsTheMirror)
{
    kr::test::ClockRestorer clock;
    const TimeValue t0 = platform::currentTime();
    // Stops the clock, so both refresh requests are made at the same moment however slow the
    // machine is. The first is let through and the second dropped; at t0 + 6 s the next one is let
    // through again.
    platform::Clock::set(t0);
    // Refreshes may have happened before this test, so the counts are compared with this starting
    // value.
    const int before = controller->eventKitStore().sourceRefreshCount();
    controller->refreshSourcesIfNecessary();
    controller->refreshSourcesIfNecessary();
    // The refresh runs on the controller's queue; without draining it the counter could be read
    // too early.
    drain(controller->mainEventKitQueue());
    EXPECT_EQ(controller->eventKitStore().sourceRefreshCount(), before + 1);
    platform::Clock::set(t0 + 6);
    controller->refreshSourcesIfNecessary();
    drain(controller->mainEventKitQueue());
    EXPECT_EQ(controller->eventKitStore().sourceRefreshCount(), before + 2);

    controller->setMinCacheDate(utc("2031-01-01T00:00:00Z"), utc("2031-01-31T00:00:00Z"));
    // The checks follow each post with no wait, so the observer has to handle the notification
    // before post() returns. The same window is used for both: it must outlive the first notice
    // and be gone after the second.
    platform::NotificationCenter::defaultCenter().post(DatabaseRefreshedNotification, nullptr, {{ReloadAllOfType, true}});
    EXPECT_FALSE(platform::isNoDate(controller->minCacheDate())) << "ReloadAllOfType leaves the mirror alone";
    platform::NotificationCenter::defaultCenter().post(DatabaseRefreshedNotification, nullptr, {});
    EXPECT_TRUE(platform::isNoDate(controller->minCacheDate())) << "a rebuild drops the window and the rows";
    waitIdle();
}

// Publishes events that are very large or malformed and checks that the readable ones still come
// through whole, then asks for events with a list that names a calendar that doesn't exist.
TEST_F(SystemEvents, BadInputIsReadAsFarAsItGoesAndAVanishedCalendarIsSkipped)
{
    const QString uid = addCalendar(QStringLiteral("Odd input"));
    QString attendees;
    // arg() replaces both %1 in the line, giving each guest an address of his own. 300 lines of
    // about 50 bytes are some 15 KB, so with the 60000 characters of description the whole
    // argument stays near 75 KB.
    for (int i = 0; i < 300; ++i)
        attendees += QStringLiteral("ATTENDEE;CN=Guest %1:mailto:guest%1@example.com\r\n").arg(i);
    const QString huge = QString(60000, QLatin1Char('x')); // an argument of the other program stays below 128 KiB
    ASSERT_EQ(runOtherProgram({QStringLiteral("--publish"), uid,
                               vcalendar(QStringLiteral("BEGIN:VEVENT\r\nUID:crowd\r\nDTSTART:20300304T100000Z\r\nDTEND:20300304T110000Z\r\n"
                                                        "SUMMARY:Crowd\r\n%1END:VEVENT\r\n"
                                                        "BEGIN:VEVENT\r\nUID:long\r\nDTSTART:20300304T120000Z\r\nDTEND:20300304T130000Z\r\n"
                                                        "SUMMARY:Long\r\nDESCRIPTION:%2\r\nEND:VEVENT\r\n")
                                             .arg(attendees, huge))}),
              0);
    // The server may refuse these; either way nothing breaks the read.
    runOtherProgram({QStringLiteral("--publish"), uid,
                     vcalendar(QStringLiteral("BEGIN:VEVENT\r\nUID:nostart\r\nSUMMARY:No start\r\nEND:VEVENT\r\n"
                                              "BEGIN:VEVENT\r\nUID:badrule\r\nDTSTART:20300304T140000Z\r\nDTEND:20300304T150000Z\r\n"
                                              "SUMMARY:Bad rule\r\nRRULE:FREQ=SOMETIMES;INTERVAL=-3\r\nEND:VEVENT\r\n"))});
    updateRows();
    const auto events = week(uid);
    auto crowd = withTitle(events, QStringLiteral("Crowd"));
    ASSERT_NE(crowd, nullptr);
    // Nothing may be cut off on the way: all 300 attendees here and all 60000 characters of the
    // notes below.
    EXPECT_EQ(crowd->heldEKEvent()->attendees.size(), 300u);
    auto longOne = withTitle(events, QStringLiteral("Long"));
    ASSERT_NE(longOne, nullptr);
    EXPECT_EQ(longOne->heldEKEvent()->notes.size(), huge.size());

    // The unknown calendar comes first in the list, so giving up at it would lose the events of
    // the real one. Crowd and Long make the least count of 2; the server may also have accepted
    // some of the odd events, so the exact number is left open.
    const auto skipped = controller->eventKitStore().eventsMatching(utc("2030-03-04T00:00:00Z"), utc("2030-03-05T00:00:00Z"),
                                                                    QStringList{QStringLiteral("calendar-gone-meanwhile"), uid});
    ASSERT_TRUE(skipped.has_value());
    EXPECT_GE(skipped->size(), 2u);
}

// Sets up an address book with a card for one of the attendees, then checks the organizer and
// attendee rows made for the seeded meeting.
TEST_F(SystemEvents, RelatedRowsNameThePeopleOfTheAddressBook)
{
    QString bookUid;
    // createSource() answers with an error text, so an empty string means success; the new
    // identifier comes back through the pointer.
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::AddressBook, QStringLiteral("People"), &bookUid), QString());
    {
        ESource* source = EdsSession::shared().refSource(bookUid);
        ASSERT_NE(source, nullptr);
        EdsDeadline deadline;
        GError* error = nullptr;
        EClient* client = e_book_client_connect_sync(source, kr::test::kEdsDontWaitForConnected, deadline.cancellable(), &error);
        // Released before the ASSERT on the client, because a failing ASSERT returns at once and
        // would leave the reference held.
        g_object_unref(source);
        ASSERT_NE(client, nullptr) << qPrintable(kr::test::takeErrorMessage(error));
        // The e-mail address is that of the accepting attendee in the seed, which is what ties the
        // card to the meeting.
        EContact* ann = e_contact_new_from_vcard("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Person\r\nN:Person;Ann;;;\r\n"
                                                 "EMAIL:ann@example.com\r\nEND:VCARD\r\n");
        EXPECT_TRUE(e_book_client_add_contact_sync(E_BOOK_CLIENT(client), ann, E_BOOK_OPERATION_FLAG_NONE, nullptr, deadline.cancellable(),
                                                   &error))
            << qPrintable(kr::test::takeErrorMessage(error));
        g_object_unref(ann);
        g_object_unref(client);
    }
    created << bookUid;
    const QString uid = seededCalendar(QStringLiteral("Meetings"));
    // The declined meeting, looked up by identifier: its people become rows.
    auto lookup = std::make_shared<CorvaneID>();
    lookup->setObjectType(QStringLiteral("KRCalEventEK"));
    lookup->setSafeIdentifier(QStringLiteral("declined"));
    auto meeting = std::dynamic_pointer_cast<KRCalEventEK>(controller->ekObjectWithIdentifier(lookup, temp.get()));
    ASSERT_NE(meeting, nullptr);
    ASSERT_NE(meeting->organizer(), nullptr);
    EXPECT_EQ(meeting->organizer()->commonName(), QStringLiteral("Boss"));
    EXPECT_EQ(meeting->organizer()->email(), QStringLiteral("boss@example.com"));
    QStringList people;
    for (const auto& a : meeting->attendees())
        people << a->email();
    people.sort();
    // Boss is named by ORGANIZER only, so he has an organizer row and isn't listed among the
    // attendees.
    EXPECT_EQ(people, (QStringList{QStringLiteral("ann@example.com"), QStringLiteral("me@example.com")}));
    EXPECT_TRUE(krAttendeesAreSameAsEkAttendees(*meeting, meeting->heldEKEvent()->attendees));
    EXPECT_FALSE(coreDataPropertiesNeedUpdating(*meeting));
}

// Span 1 splits the series at the edited occurrence: the edit on 7 March also changes 8 March,
// while 4 March stays as it was. Span 0 would leave 8 March alone, and span 2 would rename 4 March
// too.
TEST_F(SystemEvents, SpanOneChangesThisAndTheFollowingOccurrences)
{
    const QString uid = seededCalendar(QStringLiteral("Split"));
    auto fourth = withTitle(week(uid), QStringLiteral("Standup"), utc("2030-03-07T07:00:00Z"));
    ASSERT_NE(fourth, nullptr);
    fourth->setTitle(QStringLiteral("From now on"));
    objectstore::Error error;
    ASSERT_TRUE(controller->updateEvent(*fourth, 1, &error)) << qPrintable(error.description());
    ASSERT_FALSE(controller->commitBatch().isError());
    // Fetched after the commit, since the split isn't visible before it; one fetch serves all
    // three checks.
    const auto events = week(uid);
    EXPECT_NE(withTitle(events, QStringLiteral("Standup"), utc("2030-03-04T07:00:00Z")), nullptr) << "earlier occurrences keep their title";
    EXPECT_NE(withTitle(events, QStringLiteral("From now on"), utc("2030-03-07T07:00:00Z")), nullptr);
    EXPECT_NE(withTitle(events, QStringLiteral("From now on"), utc("2030-03-08T07:00:00Z")), nullptr);
}
