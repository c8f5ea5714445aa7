// The calendar file import: each road (new, update, older, exception, cancel, reply, tasks,
// picker cancelled) and the files it must refuse without saving anything.
#include "ItemsFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "icalitems/ICSReaders.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "recurrence/KRRecurringEventExpander.h"
#include "platform/time/TimeValue.h"

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTemporaryFile>

namespace {

// Expected times are built in UTC, so they do not shift with the New York display zone set for
// this folder.
platform::TimeValue utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return platform::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()));
}

// Returns null when the import brought no event, so tests assert on the result before using it.
std::shared_ptr<KRCalEvent> firstEvent(const objectstore::ObjectList& items)
{
    for (const auto& o : items)
        if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o))
            return e;
    return {};
}

// Sorted, so that comparisons do not depend on the order in which an event returns its tags.
QStringList tagTitles(const std::vector<std::shared_ptr<KRTag>>& tags)
{
    QStringList out;
    for (const auto& t : tags)
        out << t->title();
    out.sort();
    return out;
}

} // namespace

using Import = ItemsFixture;

// The second argument of import is the calendar the picker answers with, and the counter tells how
// often it was asked. Later tests pass an empty calendar, which stands for a cancelled picker;
// when such an import still succeeds with a count of 0, the calendar was found without asking.
TEST_F(Import, NewEventGoesToThePickedCalendarWithEveryField)
{
    auto work = calendarNamed(QStringLiteral("Work"));
    int pickerCalls = 0;
    const ImportResult r = import(importFixture(QStringLiteral("new-event.ics")), work, &pickerCalls);
    ASSERT_EQ(r.calls, 1);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(pickerCalls, 1);
    ASSERT_EQ(r.items.size(), 1u);
    auto ev = firstEvent(r.items);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->calendar(), work);
    EXPECT_EQ(ev->title(), QStringLiteral("Design review"));
    EXPECT_EQ(ev->notes(), QStringLiteral("Bring the drafts"));
    EXPECT_EQ(ev->meetingUID(), QStringLiteral("new-event-1@example.com"));
    EXPECT_EQ(ev->meetingSequence(), 2);
    EXPECT_EQ(ev->startTime(), utc(2026, 3, 10, 15));
    EXPECT_EQ(ev->endTime(), utc(2026, 3, 10, 16));
    // Numbers are the leading integer; no digits read as 0.
    EXPECT_EQ(ev->eventStatus(), 1);
    EXPECT_EQ(ev->sensitivity(), 0);
    // Tags written joined by "," come back one each (trimmed, empties dropped).
    EXPECT_EQ(tagTitles(ev->tags()), (QStringList{QStringLiteral("Urgent"), QStringLiteral("Work")}));
    ASSERT_EQ(ev->locations().size(), 1u);
    EXPECT_EQ(ev->locations().front()->title(), QStringLiteral("Room 4"));
    ASSERT_TRUE(ev->organizer());
    EXPECT_EQ(ev->organizer()->email(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(ev->organizer()->commonName(), QStringLiteral("Ann Lee"));
    // Attendees are collected by address, so the checks do not depend on their order.
    QMap<QString, std::pair<QString, qint64>> people;
    for (const auto& a : ev->attendees())
        people.insert(a->email(), {a->commonName(), a->status()});
    EXPECT_EQ(people.value(QStringLiteral("bob@example.com")), std::make_pair(QStringLiteral("Bob"), qint64(KRCalAttendee::StatusAccepted)));
    // An upper-case scheme is stripped too; without CN the name is the part before "@".
    EXPECT_EQ(people.value(QStringLiteral("carol@example.com")), std::make_pair(QStringLiteral("carol"), qint64(KRCalAttendee::StatusTentative)));
    // Another producer's RELATED=END counts from the end: 15 minutes before the end of an hour.
    ASSERT_EQ(ev->alarms().size(), 1u);
    // relativeTrigger counts seconds before the start, so a negative value lies after it. Fifteen
    // minutes before the end of a one-hour event is 45 minutes after its start: 900 - 3600 =
    // -2700.
    EXPECT_EQ(ev->alarms().front()->relativeTrigger(), -45 * 60);
}

// An event whose UID is already in the store is updated in place and stays in its calendar. Its
// attendees, locations and alarms are replaced and not added to, so reading the same file twice
// must leave the same counts as reading it once.
TEST_F(Import, KnownEventsUpdateWithoutThePickerAndOlderVersionsAreSkipped)
{
    ASSERT_TRUE(firstEvent(import(importFixture(QStringLiteral("new-event.ics")), home).items));
    ASSERT_FALSE(store->saveChanges().isError());

    // The same file again: no picker, same event, one set of attendees, one location.
    int pickerCalls = 0;
    // The empty calendar would cancel the import if the picker were asked, so success here also
    // proves that it was not.
    ImportResult again = import(importFixture(QStringLiteral("new-event.ics")), {}, &pickerCalls);
    EXPECT_EQ(pickerCalls, 0);
    EXPECT_FALSE(again.error);
    ASSERT_EQ(eventsWithUID(QStringLiteral("new-event-1@example.com")).size(), 1u);
    auto ev = firstEvent(again.items);
    EXPECT_EQ(ev->attendees().size(), 2u);
    EXPECT_EQ(ev->locations().size(), 1u);
    ASSERT_FALSE(store->saveChanges().isError());
    // The alarm of the first reading is gone from the store, not just from the event.
    EXPECT_EQ(store->fetchObjects<KRCalAlarm>().size(), 1u);

    // An older SEQUENCE among several VEVENTs is skipped silently; the other one is read.
    const ImportResult several = import(importFixture(QStringLiteral("older-sequence.ics")), home);
    EXPECT_FALSE(several.error);
    ASSERT_EQ(several.items.size(), 1u);
    EXPECT_EQ(firstEvent(several.items)->title(), QStringLiteral("Another"));
    EXPECT_EQ(ev->title(), QStringLiteral("Design review"));
}

// The stored event has SEQUENCE 2 and this file brings 0. With nothing else in the file to import,
// skipping it silently would look like success, so the import reports OlderOrMissing.
TEST_F(Import, OlderVersionAloneGivesMinus3AndNoItems)
{
    ASSERT_TRUE(firstEvent(import(importFixture(QStringLiteral("new-event.ics")), home).items));
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//T//EN\nBEGIN:VEVENT\nUID:new-event-1@example.com\n"
            "DTSTAMP:20260301T120000Z\nDTSTART:20260310T150000Z\nSEQUENCE:0\nSUMMARY:Old\nEND:VEVENT\nEND:VCALENDAR\n");
    // Closing writes the buffered text to disk before the import opens the file by name. The file
    // itself lives until f goes out of scope.
    f.close();
    const ImportResult r = import(f.fileName(), home);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, ICSImportError::OlderOrMissing);
    EXPECT_TRUE(r.items.empty());
}

// An exception needs its series to attach to, so the result lists the master first and the
// exceptions after it, whatever their order in the file.
TEST_F(Import, ExceptionsBeforeTheirMasterBecomeExceptionsOfIt)
{
    const ImportResult r = import(importFixture(QStringLiteral("series-with-exceptions.ics")), home);
    EXPECT_FALSE(r.error);
    ASSERT_EQ(r.items.size(), 3u);
    auto master = std::dynamic_pointer_cast<KRCalEvent>(r.items[0]);
    ASSERT_TRUE(master && master->recurrenceRule());
    EXPECT_EQ(master->title(), QStringLiteral("Standup"));
    for (int i : {1, 2}) {
        auto ex = std::dynamic_pointer_cast<KRCalEventException>(r.items[size_t(i)]);
        ASSERT_TRUE(ex) << i;
        EXPECT_EQ(ex->exceptionRoot(), master);
        // A changed occurrence and a cancelled one are both KRCalEventException objects; this flag
        // tells them apart.
        EXPECT_FALSE(ex->isDeletedException());
    }
    auto moved = std::dynamic_pointer_cast<KRCalEventException>(r.items[1]);
    // Two times are kept. The original date, 14:00 UTC, identifies which occurrence of the series
    // is replaced, and the occurrence time, 16:00 UTC, says where it moved to.
    EXPECT_EQ(moved->originalOccurrenceDate(), utc(2026, 3, 4, 14));
    EXPECT_EQ(moved->occurrenceTime(), utc(2026, 3, 4, 16));
    EXPECT_EQ(moved->title(), QStringLiteral("Standup moved"));
}

// The cancellation succeeds and still fills in the error, with the code OccurrenceCancelled,
// because that is how the caller learns what was removed. An error with items is therefore not a
// failed import.
TEST_F(Import, CancellingOneOccurrenceDeletesItAndReportsTheDate)
{
    ASSERT_EQ(import(importFixture(QStringLiteral("series-with-exceptions.ics")), home).items.size(), 3u);
    int pickerCalls = 0;
    const ImportResult r = import(importFixture(QStringLiteral("cancel-occurrence.ics")), {}, &pickerCalls);
    EXPECT_EQ(pickerCalls, 0);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, ICSImportError::OccurrenceCancelled);
    EXPECT_TRUE(r.error->description.contains(QStringLiteral("Standup"))) << r.error->description.toStdString();
    // The exception is among the items; the file's VTODO is not imported for a CANCEL.
    ASSERT_EQ(r.items.size(), 1u);
    auto ex = std::dynamic_pointer_cast<KRCalEventException>(r.items[0]);
    ASSERT_TRUE(ex);
    // The cancelled occurrence stays as an exception marked deleted. The series rule still
    // produces that date, and this object is what keeps it hidden.
    EXPECT_TRUE(ex->isDeletedException());
    EXPECT_EQ(ex->originalOccurrenceDate(), utc(2026, 3, 6, 14));
    EXPECT_TRUE(store->fetchObjects<KRCalTask>(QStringLiteral("title == %@"), {QStringLiteral("Never imported")}).empty());
}

// A reply carries one attendee's answer. It must not overwrite the organiser's event, so the title
// stays and only the status of the matching address changes.
TEST_F(Import, ReplyChangesOnlyTheAnsweringAttendee)
{
    auto ev = firstEvent(import(importFixture(QStringLiteral("new-event.ics")), home).items);
    ASSERT_TRUE(ev);
    const ImportResult r = import(importFixture(QStringLiteral("reply.ics")), {});
    EXPECT_FALSE(r.error);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0], ev);
    // Carol was tentative after the first import and is now declined; Bob keeps the accepted
    // status he had.
    for (const auto& a : ev->attendees())
        EXPECT_EQ(a->status(), a->email() == QStringLiteral("carol@example.com") ? KRCalAttendee::StatusDeclined : KRCalAttendee::StatusAccepted);
    EXPECT_EQ(ev->title(), QStringLiteral("Design review"));

    // A reply whose event is missing.
    ev->setMeetingUID(QStringLiteral("someone-else"));
    const ImportResult lost = import(importFixture(QStringLiteral("reply.ics")), home);
    ASSERT_TRUE(lost.error);
    EXPECT_EQ(lost.error->code, ICSImportError::OlderOrMissing);
    EXPECT_EQ(lost.error->title, QStringLiteral("Event Not Found"));
}

// A file of tasks goes to the store's default task calendar, so the empty picker answer is never
// used.
TEST_F(Import, TasksGoToTheDefaultTaskCalendarWithoutThePicker)
{
    int pickerCalls = 0;
    const ImportResult r = import(importFixture(QStringLiteral("tasks.ics")), {}, &pickerCalls);
    EXPECT_EQ(pickerCalls, 0);
    EXPECT_FALSE(r.error);
    ASSERT_EQ(r.items.size(), 2u);
    auto parent = std::dynamic_pointer_cast<KRCalTask>(r.items[0]);
    auto child = std::dynamic_pointer_cast<KRCalTask>(r.items[1]);
    ASSERT_TRUE(parent && child);
    EXPECT_EQ(parent->calendar(), store->defaultTaskCalendar());
    // The link between the two tasks is restored as an object reference, with the parent placed
    // before its child in the result.
    EXPECT_EQ(child->parentTask(), parent);
    EXPECT_EQ(parent->priority(), 5);
    EXPECT_EQ(child->priority(), 0);
    EXPECT_EQ(parent->percentComplete(), 0);   // 100 without COMPLETED
    EXPECT_EQ(child->percentComplete(), 100);  // COMPLETED wins
    EXPECT_TRUE(parent->isAllDay());
    EXPECT_EQ(parent->sequence(), 7);
    EXPECT_TRUE(parent->flagged());
    EXPECT_EQ(tagTitles(parent->tags()), (QStringList{QStringLiteral("Family"), QStringLiteral("Travel")}));
    const auto locations = parent->objectsForKey<KRLocation>(QStringLiteral("locations"));
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(locations[0]->title(), QStringLiteral("Station"));
    // The escaped line break in the file has become a real one in the description.
    EXPECT_EQ(locations[0]->locationDescription(), QStringLiteral("Gate 3\nPlatform 9"));
    EXPECT_DOUBLE_EQ(locations[0]->locationNotificationRadius(), -1.0);
    EXPECT_DOUBLE_EQ(locations[0]->locationCoordinates().latitude, 52.5);
}

// The event count is taken before and after, because a cancelled import must leave no half-made
// event in the store, not only an empty result.
TEST_F(Import, CancelledPickerGivesMinus5AndChangesNothing)
{
    const auto before = store->fetchObjects<KRCalEvent>({}, {}, true).size();
    const ImportResult r = import(importFixture(QStringLiteral("new-event.ics")), {});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, ICSImportError::Cancelled);
    EXPECT_EQ(r.error->title, QStringLiteral("Import Cancelled"));
    EXPECT_TRUE(r.items.empty());
    EXPECT_EQ(store->fetchObjects<KRCalEvent>({}, {}, true).size(), before);
}

TEST_F(Import, TheRealWindowAsksWhenNoPickerIsGiven)
{
    auto work = calendarNamed(QStringLiteral("Work"));
    // The script is registered before the import starts, since the import opens the window and
    // does not return until it has been answered.
    scriptPicker([work](KRPickCalendarForCalendarItem* picker) {
        picker->calendarPopup()->setCurrentIndex(picker->calendarPopup()->findText(QStringLiteral("Work")));
        // QComboBox emits activated only when a user chooses an entry. setCurrentIndex alone does
        // not, so the signal is sent by hand as a click in the list would send it.
        emit picker->calendarPopup()->activated(picker->calendarPopup()->currentIndex());
        picker->importButton()->click();
    });
    ImportResult r;
    // Called directly and not through the fixture's helper, so that no picker is passed in. The
    // callback writes to r by reference, and r is read right after the call, so the callback must
    // have run by then.
    KRCalCalendarItemCommonMethods::calendarItemsFromICSFile(importFixture(QStringLiteral("vcalendar-1.vcs")),
                                                             [&r](const objectstore::ObjectList& items, const std::optional<ICSImportError>& e) {
                                                                 r.items = items;
                                                                 r.error = e;
                                                             });
    EXPECT_FALSE(r.error);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(firstEvent(r.items)->calendar(), work);
    EXPECT_EQ(firstEvent(r.items)->title(), QStringLiteral("Dentist"));
}

// Empty, foreign, truncated and missing files all give the same NotFound code. The callback still
// runs exactly once, and the picker is not opened for a file that cannot be read. A usable
// calendar is passed, so a cancelled picker cannot be the cause of the error.
TEST_F(Import, FilesThatAreNotCalendarsGiveAnErrorNamingTheFileAndChangeNothing)
{
    const auto before = store->fetchObjects<KRCalEvent>({}, {}, true).size();
    for (const QString& name : {QStringLiteral("empty.ics"), QStringLiteral("not-a-calendar.ics"), QStringLiteral("truncated.ics"),
                               QStringLiteral("missing-file.ics")}) {
        SCOPED_TRACE(name.toStdString());
        int pickerCalls = 0;
        const ImportResult r = import(importFixture(name), home, &pickerCalls);
        EXPECT_EQ(r.calls, 1);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, ICSImportError::NotFound);
        EXPECT_TRUE(r.error->description.contains(name));
        EXPECT_TRUE(r.items.empty());
        EXPECT_EQ(pickerCalls, 0);
    }
    EXPECT_EQ(store->fetchObjects<KRCalEvent>({}, {}, true).size(), before);
}

// The euro sign tells Windows-1252 from Latin-1: it is the byte 0x80, which Latin-1 maps to a
// control character. The same bytes are not valid UTF-8, which is what leads to the fallback.
TEST_F(Import, BytesThatAreNotUTF8ReadAsWindows1252)
{
    const ImportResult r = import(importFixture(QStringLiteral("windows-1252.ics")), home);
    EXPECT_FALSE(r.error);
    ASSERT_TRUE(firstEvent(r.items));
    EXPECT_EQ(firstEvent(r.items)->title(), QStringLiteral("Caf\u00e9 \u20ac 5"));
    // A timed event without an end lasts an hour.
    EXPECT_EQ(firstEvent(r.items)->endTime() - firstEvent(r.items)->startTime(), 3600);
}

// None of the odd values is reported as an error; each one falls back on its own and the event
// still comes in.
TEST_F(Import, OddValuesAreReadWithoutHarm)
{
    const ImportResult r = import(importFixture(QStringLiteral("attachment-and-bad-values.ics")), home);
    EXPECT_FALSE(r.error);
    auto ev = firstEvent(r.items);
    ASSERT_TRUE(ev);
    // No UID: the reader's own; an end before the start reads as the start; a rule libical
    // refuses leaves no recurrence; an address without "mailto:" is taken as it is.
    EXPECT_FALSE(ev->meetingUID().isEmpty());
    EXPECT_EQ(ev->endTime(), ev->startTime());
    EXPECT_FALSE(ev->recurrenceRule());
    ASSERT_EQ(ev->attendees().size(), 1u);
    EXPECT_EQ(ev->attendees().front()->email(), QStringLiteral("bob@example.com"));
}

// UNTIL is 07:00 in New York and the occurrence of that day is at 12:00, so the one on 5 March is
// already outside the rule. The end is checked as a day, and naming 5 March would let that
// occurrence back in.
TEST_F(Import, AnUntilBeforeTheLastDaysOccurrenceEndsTheRuleTheDayBefore)
{
    const ImportResult r = import(importFixture(QStringLiteral("until-before-occurrence.ics")), home);
    auto ev = firstEvent(r.items);
    ASSERT_TRUE(ev && ev->recurrenceRule());
    const auto end = ev->recurrenceRule()->recurrenceEnd();
    ASSERT_TRUE(end && end->usesEndDate());
    // UNTIL 5 March 12:00Z, occurrences at 17:00Z: the last one is on 4 March (New York days).
    const QDate last = platform::toQDateTime(end->endTime()).toTimeZone(QTimeZone("America/New_York")).date();
    EXPECT_EQ(last, QDate(2026, 3, 4));
}

// PRODID decides how RELATED=END is read. With this producer, -PT15M means 15 minutes before the
// start, giving 900; the same trigger on an hour-long event from another producer gives -2700, as
// the first import test shows.
TEST_F(Import, TheProductsOwnFilesKeepRelatedEndAsTheStart)
{
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Halvard//Corvane 2.0//EN\nBEGIN:VEVENT\nUID:own-alarm\n"
            "DTSTAMP:20260301T120000Z\nDTSTART:20260310T150000Z\nDTEND:20260310T160000Z\nSUMMARY:Own\n"
            "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Event reminder\nTRIGGER;RELATED=END:-PT15M\nEND:VALARM\n"
            "END:VEVENT\nEND:VCALENDAR\n");
    f.close();
    auto ev = firstEvent(import(f.fileName(), home).items);
    ASSERT_TRUE(ev);
    ASSERT_EQ(ev->alarms().size(), 1u);
    EXPECT_EQ(ev->alarms().front()->relativeTrigger(), 900);
}

// Calls the event reader directly, with a calendar for the result instead of a picker. The lookup
// of a series must stay within that calendar: UIDs come from outside, and two calendars can hold
// the same one.
TEST(ImportReaders, FeedExceptionsJoinSeriesOfTheFeedsCalendarOnly)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto mine = store->insertNewObjectOfType<KRCalCalendar>();
    mine->setTitle(QStringLiteral("Mine"));
    auto feed = store->insertNewObjectOfType<KRCalCalendar>();
    feed->setTitle(QStringLiteral("Feed"));
    auto cal = ICCalendar::calendarWithString(QStringLiteral(
        "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Feed//EN\nBEGIN:VEVENT\nUID:shared-uid\nDTSTAMP:20260301T120000Z\n"
        "DTSTART:20260302T140000Z\nDTEND:20260302T150000Z\nRRULE:FREQ=DAILY\nSUMMARY:Mine\nEND:VEVENT\nEND:VCALENDAR\n"));
    ASSERT_TRUE(cal);
    ICSImportErrorOpt error;
    auto own = KRCalEventICS::eventFromICEvent(cal->events[0], *cal, {}, KRCalEventICS::Lookup::NewUnlessRecurrence, mine, store, &error);
    ASSERT_TRUE(own && own->recurrenceRule());

    // A feed reusing the UID cannot cancel an occurrence of the user's own series.
    auto cancel = ICCalendar::calendarWithString(QStringLiteral(
        "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Feed//EN\nMETHOD:CANCEL\nBEGIN:VEVENT\nUID:shared-uid\nDTSTAMP:20260301T120000Z\n"
        "RECURRENCE-ID:20260303T140000Z\nDTSTART:20260303T140000Z\nSUMMARY:Gone\nEND:VEVENT\nEND:VCALENDAR\n"));
    ASSERT_TRUE(cancel);
    error.reset();
    auto result = KRCalEventICS::eventFromICEvent(cancel->events[0], *cancel, {}, KRCalEventICS::Lookup::NewUnlessRecurrence, feed, store, &error);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->calendar(), feed);
    EXPECT_FALSE(std::dynamic_pointer_cast<KRCalEventException>(result));
    EXPECT_TRUE(own->exceptions().empty());
    // With no series to join, the occurrence is stored as an event of its own. Its UID gets "~~"
    // and the recurrence date added, so that several occurrences of one series stay distinct and
    // can be found again.
    EXPECT_EQ(result->meetingUID(), QStringLiteral("shared-uid~~20260303T140000Z"));
    // Nothing was saved, so the rollback removes both calendars and their events from the shared
    // default store before the next test.
    store->managedObjectContext()->rollback();
}

// Exceptions are tied to the original time of an occurrence. They survive a new version of the
// series while those times still exist, and are dropped when the start moves.
TEST_F(Import, ASeriesReadAgainKeepsItsExceptionsUnlessItMoved)
{
    ASSERT_FALSE(import(importFixture(QStringLiteral("series-with-exceptions.ics")), home).error);
    ASSERT_FALSE(store->saveChanges().isError());
    // Fetches the master again on each call, so the count reflects the store after the latest
    // save. The 99 stands for a missing master and can match neither expected count, 2 or 0.
    const auto exceptions = [this] {
        auto masters = store->fetchObjects<KRCalEvent>(QStringLiteral("meetingUID == %@"), {QStringLiteral("series-1@example.com")});
        auto master = KRCalEventICS::rootEventAmong(masters);
        return master ? master->exceptions().size() : size_t(99);
    };
    ASSERT_EQ(exceptions(), 2u);

    QTemporaryDir dir;
    // Writes a new version of the master alone, without its exceptions, imports it and saves. The
    // sequence has to rise on each call, or the import would skip the file as an older version.
    const auto masterAt = [&](const char* start, const char* sequence) {
        const QString path = dir.filePath(QStringLiteral("master.ics"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The text starts with a QByteArray so that the following + joins strings; two plain char
        // pointers could not be added.
        f.write(QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp.//CalDAV Client//EN\r\nBEGIN:VEVENT\r\n"
                           "UID:series-1@example.com\r\nDTSTAMP:20260302T120000Z\r\nSEQUENCE:") +
                sequence + "\r\nDTSTART:" + start + "\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;COUNT=10\r\nSUMMARY:Standup renamed\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        f.close();
        const ImportResult r = import(path, home);
        EXPECT_FALSE(r.error) << (r.error ? r.error->code : 0) << qPrintable(r.error ? r.error->description : QString());
        EXPECT_FALSE(store->saveChanges().isError());
    };
    masterAt("20260302T140000Z", "50"); // renamed only: the changed occurrences stay
    EXPECT_EQ(exceptions(), 2u);
    masterAt("20260302T150000Z", "51"); // moved: they no longer match an occurrence
    EXPECT_EQ(exceptions(), 0u);
}

// One bad byte must not switch the whole file to Windows-1252, or the accented letter and the cup
// sign would each turn into several wrong characters. The bad byte alone becomes U+FFFD.
TEST_F(Import, FilesOtherProgramsWriteAreReadWhole)
{
    // UTF-8 with one stray byte stays UTF-8; only that byte is lost.
    const ImportResult stray = import(importFixture(QStringLiteral("utf8-with-a-stray-byte.ics")), home);
    EXPECT_FALSE(stray.error);
    ASSERT_TRUE(firstEvent(stray.items));
    EXPECT_EQ(firstEvent(stray.items)->title(), QStringLiteral("Caf\u00e9 \u2615 \ufffd ok"));

    // Every VCALENDAR of a file is imported, not only the first.
    const ImportResult two = import(importFixture(QStringLiteral("two-calendars.ics")), home);
    EXPECT_FALSE(two.error);
    QStringList titles;
    for (const auto& o : two.items)
        if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o))
            titles << e->title();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
}

// Another case where an error comes together with items: all five events are imported, and
// RuleNotKept says that four of them have a recurrence differing from the file's.
TEST_F(Import, RulesTheStoreCantHoldAreNamedInTheResult)
{
    const ImportResult r = import(importFixture(QStringLiteral("rules-not-kept.ics")), home);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, ICSImportError::RuleNotKept);
    // Every event still comes in; the description names those whose rule changed, and only those
    // (a series that also names its own RECURRENCE-ID among them).
    EXPECT_EQ(r.items.size(), 5u);
    for (const char* changed : {"Day 100", "Hourly", "Mondays of the month", "First and third Mondays"})
        EXPECT_TRUE(r.error->description.contains(QLatin1String(changed))) << changed << ": " << r.error->description.toStdString();
    EXPECT_FALSE(r.error->description.contains(QStringLiteral("Weekdays")));
    for (const auto& o : r.items)
        if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o); e && e->title() == QStringLiteral("Weekdays")) {
            ASSERT_TRUE(e->recurrenceRule());
            EXPECT_EQ(e->recurrenceRule()->recurrenceType(), KRRecurrenceWeekly);
            // Days count from Sunday as 1, so 2 to 6 are Monday to Friday. This rule fits a weekly
            // recurrence exactly, which is why its event is not named above.
            EXPECT_EQ(e->recurrenceRule()->daysOfTheWeek().value_or(QList<int>()), (QList<int>{2, 3, 4, 5, 6}));
        }
}

TEST_F(Import, AStandaloneExceptionStoredInTheOlderLocalFormIsFoundAgain)
{
    // Earlier versions kept the recurrence date as New York wall clock without "Z".
    auto old = store->insertNewObjectOfType<KRCalEvent>();
    old->setCalendar(home);
    // 03:00 in New York on 25 April 2025 is 07:00 UTC, the RECURRENCE-ID in the file below. The
    // import has to try this older spelling as well as the one ending in "Z", or it would create a
    // second event.
    old->setMeetingUID(QStringLiteral("orphan@example.com~~20250425T030000"));
    old->setStartTime(utc(2025, 4, 25, 7));
    old->setEndTime(utc(2025, 4, 25, 8));
    ASSERT_FALSE(store->saveChanges().isError());
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example//EN\nBEGIN:VEVENT\nUID:orphan@example.com\nDTSTAMP:20250401T000000Z\n"
            "RECURRENCE-ID:20250425T070000Z\nDTSTART:20250425T080000Z\nDTEND:20250425T090000Z\nSUMMARY:Moved\nEND:VEVENT\nEND:VCALENDAR\n");
    f.close();
    int pickerCalls = 0;
    const ImportResult r = import(f.fileName(), {}, &pickerCalls);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(pickerCalls, 0);
    ASSERT_EQ(r.items.size(), 1u);
    // This compares the object itself: the stored event was updated, not replaced by a copy with
    // the same UID.
    EXPECT_EQ(r.items[0], old);
    EXPECT_EQ(old->title(), QStringLiteral("Moved"));
}

TEST_F(Import, AFeedsEventsShareOneReadingOfTheFilesZoneInAnyYear)
{
    // Each far-future event once made libical expand the zone from 1970 to its year at every
    // offset it looked up (seconds an event); the file's zone is now read by its rules once.
    QByteArray text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example//EN\nBEGIN:VTIMEZONE\nTZID:Shared Far Eastern\n"
                      "BEGIN:STANDARD\nDTSTART:19701101T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nTZOFFSETFROM:-0400\n"
                      "TZOFFSETTO:-0500\nTZNAME:SFEST\nEND:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:19700308T020000\n"
                      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nTZNAME:SFEDT\nEND:DAYLIGHT\n"
                      "END:VTIMEZONE\n";
    // Builds three weekly events on 10, 11 and 12 July 3000. The first arg call turns the date for
    // i = 0 into 300001, and the replace then swaps that for 30000710, leaving the UID and the
    // summary as far-1 and Far 1.
    for (int i = 0; i < 3; ++i)
        text += QStringLiteral("BEGIN:VEVENT\nUID:far-%1@example.com\nDTSTAMP:20240101T000000Z\n"
                               "DTSTART;TZID=Shared Far Eastern:30000%1T090000\nDURATION:PT1H\nRRULE:FREQ=WEEKLY\n"
                               "SUMMARY:Far %1\nEND:VEVENT\n")
                    .arg(i + 1)
                    .replace(QStringLiteral("30000%1").arg(i + 1), QStringLiteral("300007%1").arg(10 + i))
                    .toUtf8();
    text += "END:VCALENDAR\n";
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write(text);
    f.close();
    // The counter covers the whole process, so only the difference across the import means
    // anything. One zone for three events shows that the reading was shared.
    const quint64 built = ICTimeZone::ownRulesZonesBuilt();
    const ImportResult r = import(f.fileName(), home);
    EXPECT_FALSE(r.error);
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(ICTimeZone::ownRulesZonesBuilt() - built, 1u);
    for (const auto& o : r.items) {
        auto e = std::dynamic_pointer_cast<KRCalEvent>(o);
        ASSERT_TRUE(e && e->recurrenceRule());
        // July of the year 3000 keeps the file's daylight saving time, and December its standard time.
        const int day = 10 + int(&o - &r.items[0]);
        // 09:00 at the daylight offset of -4 hours is 13:00 UTC.
        EXPECT_EQ(e->startTime(), utc(3000, 7, day, 13)) << e->title().toStdString();
        // The window is one week wide, so a weekly event has one occurrence in it. That occurrence
        // keeps 09:00 on the wall clock, which at -5 hours is 14:00 UTC and not the 13:00 of July.
        const auto december = KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*e->recurrenceRule(), e->startTime(), 3600, false,
                                                                                          utc(3000, 12, 1), utc(3000, 12, 8), 1);
        ASSERT_EQ(december.size(), 1u) << e->title().toStdString();
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(qint64(platform::toUnixSeconds(december.front())), QTimeZone::utc()).time(), QTime(14, 0))
            << e->title().toStdString();
    }
}

// Unlike truncated.ics, which gives NotFound and no items, this file has complete events before
// the cut. They are kept, and the ItemsRefused error names the file so the user knows it may lack
// something.
TEST_F(Import, AFileCutAfterItsLastEventBringsItsEventsAndSaysItEndedEarly)
{
    const QString path = kr::test::sourceRoot() + QStringLiteral("/tests/icalendar/data/round-trip/rota-cut-short.ics");
    const ImportResult r = import(path, home);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, ICSImportError::ItemsRefused);
    EXPECT_TRUE(r.error->description.contains(QStringLiteral("rota-cut-short.ics"))) << r.error->description.toStdString();
    QStringList titles;
    for (const auto& o : r.items)
        if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o))
            titles << e->title();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Watering rota: plot 12"), QStringLiteral("Watering rota: plot 14")}));
}
