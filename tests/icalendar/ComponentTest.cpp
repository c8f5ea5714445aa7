/*
 * Checks how iCalendar text becomes objects and how those objects become text again. Many tests
 * follow one loop: parse a text, look at the fields, write it, and read the written form to see
 * that it stays the same; some also pass the object through the archive. Long lines are folded on
 * writing, so helpers undo the folding before a text is searched. LogCapture objects hold the
 * messages that skipped or refused input must leave. The last tests cover malformed text, a folder
 * of stored inputs, free/busy periods and a calendar big enough to be read in pieces, compared
 * with a single read.
 */
#include "support/TestData.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace ictest;

namespace {

// Wraps the body in a VTODO and gives null if the text doesn't parse. The parsed component is
// released on return, so a test sees just what the to-do took over from it.
ICToDoPtr todo(const QString& body)
{
    auto c = parse(QStringLiteral("BEGIN:VTODO\n") + body + QStringLiteral("\nEND:VTODO\n"));
    return c ? ICToDo::toDoWithComponent(c.get()) : nullptr;
}

// Long lines are written folded, as CRLF followed by a space. Joining them again lets contains()
// find a property wherever the fold fell.
QString written(const ICComponentCommon& c)
{
    return c.iCalString().remove(QStringLiteral("\r\n "));
}

} // namespace

TEST(ICToDoTest, RoundTripKeepsEveryKind)
{
    const QString body = QStringLiteral(
        "UID:todo-1\nSUMMARY:Write report\nDTSTART;TZID=Europe/Berlin:20200301T090000\n"
        "DUE;VALUE=DATE:20200305\nCOMPLETED:20200304T100000Z\nPERCENT-COMPLETE:100\nPRIORITY:1\n"
        "CLASS:PRIVATE\nSTATUS:COMPLETED\nSEQUENCE:2\nLOCATION:Office\nGEO:47.5;8.25\n"
        "DESCRIPTION:Two\\nlines\nURL:http://x.org/t\nORGANIZER;CN=Boss:mailto:boss@x.org\n"
        "ATTENDEE;CN=Ann:mailto:ann@x.org\nCATEGORIES:Work,Home\nCOMMENT:note\nCONTACT:Jim\n"
        "RRULE:FREQ=WEEKLY;UNTIL=20201231T000000Z;BYDAY=MO,WE\nEXDATE;VALUE=DATE:20200309\n"
        "RDATE;VALUE=DATE:20200320\nREQUEST-STATUS:2.0;Success\nRESOURCES:PROJECTOR\n"
        "X-KR-TASK-10-FLAGGED:1\nCREATED:20200101T000000Z\nLAST-MODIFIED:20200102T000000Z\nDTSTAMP:20200103T000000Z");
    auto t = todo(body);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->uniqueIdentifier->uid, QStringLiteral("todo-1"));
    EXPECT_TRUE(t->dateDue->isDateOnly());
    EXPECT_EQ(t->categories.size(), 2u);
    EXPECT_EQ(t->recurrenceRules.size(), 1u);
    EXPECT_EQ(t->xProperties.size(), 1u);

    // This text is also the input of the second read, so the reader is given long lines that are
    // not folded.
    const QString text = written(*t);
    auto again = ICToDo::toDoWithString(text);
    ASSERT_TRUE(again);
    // The written form reads back to the same written form.
    EXPECT_EQ(written(*again), text);
    // The ATTENDEE line shows that defaults are written out: the input had just CN=Ann, and the
    // type, role, status and RSVP parameters are filled in on the way, with mailto in capitals.
    for (const char* line : {"DUE;VALUE=DATE:20200305", "DTSTART;TZID=Europe/Berlin:20200301T090000", "COMPLETED:20200304T100000Z",
                             "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=FALSE;CN=Ann:MAILTO:ann@x.org",
                             "REQUEST-STATUS:2.0;Success", "RESOURCES:PROJECTOR", "X-KR-TASK-10-FLAGGED:1", "EXDATE;VALUE=DATE:20200309"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << line << "\n" << text.toStdString();
}

// A to-do keeps either DUE or DURATION. Whichever comes later in the text clears the other, so the
// same two lines in reverse order give the opposite result.
TEST(ICToDoTest, DueAndDurationTheLaterWins)
{
    auto a = todo(QStringLiteral("DUE:20200305T100000Z\nDURATION:PT1H"));
    EXPECT_FALSE(a->dateDue);
    EXPECT_TRUE(written(*a).contains(QStringLiteral("DURATION:PT1H")));
    auto b = todo(QStringLiteral("DURATION:PT1H\nDUE:20200305T100000Z"));
    EXPECT_FALSE(b->duration);
    EXPECT_FALSE(written(*b).contains(QStringLiteral("DURATION")));
    // A position that wasn't in the text stays null and leaves no GEO line, instead of being
    // written as zero coordinates.
    auto c = todo(QStringLiteral("DTSTART:20200301T100000Z"));
    EXPECT_FALSE(c->geographicPosition);
    EXPECT_FALSE(written(*c).contains(QStringLiteral("GEO")));
}

// With an all-day DTSTART the time is cut from the recurrence identifier, so 20200308T100000 is
// written as the date 20200308. Without a start there is nothing to follow and the time stays.
TEST(ICToDoTest, RecurrenceIdFollowsAnAllDayStart)
{
    auto a = todo(QStringLiteral("DTSTART;VALUE=DATE:20200301\nRECURRENCE-ID:20200308T100000"));
    EXPECT_TRUE(written(*a).contains(QStringLiteral("RECURRENCE-ID;VALUE=DATE:20200308")));
    auto b = todo(QStringLiteral("RECURRENCE-ID:20200308T100000"));
    EXPECT_TRUE(written(*b).contains(QStringLiteral("RECURRENCE-ID:20200308T100000")));
}

TEST(ICToDoTest, AlarmsOfEveryKind)
{
    LogCapture log;
    auto t = todo(QStringLiteral(
        "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT15M\nDESCRIPTION:Soon\nX-WR-ALARMUID:FILE-UID\nX-KR-ALARM-SOUND:x\n"
        "X-OTHER:kept\nDURATION:PT5M\nREPEAT:2\nREPEAT:7\nEND:VALARM\n"
        "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER;RELATED=END:PT5M\nATTACH;VALUE=URI:Basso\nEND:VALARM\n"
        "BEGIN:VALARM\nACTION:EMAIL\nTRIGGER;VALUE=DATE-TIME:20200301T080000Z\nSUMMARY:Mail\n"
        "ATTENDEE:mailto:a@x.org\nATTENDEE:mailto:b@x.org\nATTACH:http://x.org/f.pdf\nEND:VALARM\n"
        "BEGIN:VALARM\nACTION:PROCEDURE\nTRIGGER;VALUE=DURATION;RELATED=END:-PT10M\nDURATION:PT1M\n"
        "ATTACH;VALUE=URI:file:///bin/run\nDESCRIPTION:run\nEND:VALARM\n"
        "BEGIN:VALARM\nACTION:X-SPEAK\nTRIGGER:-PT1M\nEND:VALARM\n"
        "BEGIN:VALARM\nTRIGGER:-PT1M\nEND:VALARM\n"
        "BEGIN:VTIMEZONE\nTZID:x\nEND:VTIMEZONE"));
    // Six VALARM blocks give four alarms: the one with the action X-SPEAK and the one without any
    // action are left out. The others keep their order, on which the indexes below depend. A
    // VTIMEZONE has no place inside a to-do and is reported once in the log.
    ASSERT_EQ(t->alarms.size(), 4u);
    EXPECT_EQ(log.count(QStringLiteral("unexpected/unknown subcomponent:VTIMEZONE")), 1);

    auto display = std::dynamic_pointer_cast<ICAlarmDisplay>(t->alarms[0]);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->description, QStringLiteral("Soon"));
    EXPECT_TRUE(display->trigger->isRelative);
    EXPECT_TRUE(display->trigger->relativeToStartTime);
    // Seconds, negative before the start: -PT15M is -15 * 60 = -900.
    EXPECT_EQ(display->trigger->duration->valueAsSeconds(), -900);
    // The block has REPEAT:2 and then REPEAT:7, and the first one counts.
    EXPECT_EQ(display->repeat->repeatCount, 2);
    // Entry 0 is the alarm's own identifier, made new on reading, so FILE-UID is gone; entry 1 is
    // X-OTHER. X-KR-ALARM-SOUND isn't kept among them.
    ASSERT_EQ(display->xProperties.size(), 2u);
    EXPECT_NE(display->xProperties[0]->value, QStringLiteral("FILE-UID"));
    EXPECT_EQ(display->xProperties[1]->name, QStringLiteral("X-OTHER"));
    const QString dtext = display->iCalString();
    // The written order is fixed: the repeat count, then the extension properties, then the
    // trigger.
    EXPECT_LT(dtext.indexOf(QStringLiteral("REPEAT:2")), dtext.indexOf(QStringLiteral("X-OTHER")));
    EXPECT_LT(dtext.indexOf(QStringLiteral("X-OTHER")), dtext.indexOf(QStringLiteral("TRIGGER")));
    EXPECT_TRUE(dtext.contains(display->xProperties[0]->value));

    auto audio = std::dynamic_pointer_cast<ICAlarmAudio>(t->alarms[1]);
    ASSERT_TRUE(audio);
    EXPECT_FALSE(audio->trigger->relativeToStartTime);
    auto sound = std::dynamic_pointer_cast<ICURLAttachment>(audio->attachment);
    ASSERT_TRUE(sound);
    // A sound name is held as a relative URL without a scheme. It is written back as plain
    // ATTACH:Basso, without the VALUE=URI that the input carried.
    EXPECT_EQ(sound->url, QUrl(QStringLiteral("Basso")));
    EXPECT_TRUE(audio->iCalString().contains(QStringLiteral("ATTACH:Basso")));
    EXPECT_TRUE(audio->iCalString().contains(QStringLiteral("TRIGGER;RELATED=END:PT5M")));

    auto email = std::dynamic_pointer_cast<ICAlarmEmail>(t->alarms[2]);
    ASSERT_TRUE(email);
    EXPECT_FALSE(email->trigger->isRelative);
    EXPECT_TRUE(email->trigger->dateTime->isUTC());
    EXPECT_EQ(email->attendees.size(), 2u);
    EXPECT_EQ(email->attachments.size(), 1u);
    const QString etext = email->iCalString();
    // The last ATTENDEE stands before the first ATTACH, so the two groups don't mix.
    EXPECT_LT(etext.lastIndexOf(QStringLiteral("ATTENDEE")), etext.indexOf(QStringLiteral("ATTACH")));
    // The input has no DESCRIPTION for this alarm, so a default text is written in its place.
    EXPECT_TRUE(etext.contains(QStringLiteral("DESCRIPTION:New Alarm")));

    auto proc = std::dynamic_pointer_cast<ICAlarmProcedure>(t->alarms[3]);
    ASSERT_TRUE(proc);
    // This alarm has a DURATION but no REPEAT. Its repeat object still exists and holds 0, whereas
    // a display alarm in the same position drops both, as BaseRules checks.
    EXPECT_EQ(proc->repeat->repeatCount, 0);
    EXPECT_EQ(proc->description, QStringLiteral("run"));
    EXPECT_EQ(std::dynamic_pointer_cast<ICURLAttachment>(proc->attachment)->url, QUrl(QStringLiteral("file:///bin/run")));

    // The whole to-do, alarms included, reads back to the same text.
    auto again = ICToDo::toDoWithString(written(*t));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->alarms.size(), 4u);
}

TEST(ICAlarmTest, BaseRules)
{
    auto bare = parse(QStringLiteral("BEGIN:VALARM\nACTION:DISPLAY\nDURATION:PT5M\nEND:VALARM\n"));
    auto a = ICAlarmDisplay::alarmWithComponent(bare.get());
    // DURATION and REPEAT belong together: a display alarm that has just one of them keeps
    // neither.
    EXPECT_FALSE(a->duration);
    EXPECT_FALSE(a->repeat);
    LogCapture log;
    // Writing an alarm without a description puts in a placeholder and logs that once. The capture
    // is created after the reading, so it sees messages from the writing alone.
    EXPECT_TRUE(a->iCalString().contains(QStringLiteral("DESCRIPTION:Alarm description.")));
    EXPECT_EQ(log.count(QStringLiteral("Alarm description.")), 1);

    auto loc = parse(QStringLiteral("BEGIN:VALARM\nACTION:DISPLAY\nX-APPLE-STRUCTURED-LOCATION;VALUE=URI:geo:37.33,-122.03\nEND:VALARM\n"));
    auto l = ICAlarmDisplay::alarmWithComponent(loc.get());
    // The identifier made on reading comes first, so the location is entry 1. Its value keeps the
    // comma between the two coordinates.
    ASSERT_EQ(l->xProperties.size(), 2u);
    EXPECT_EQ(l->xProperties[1]->value, QStringLiteral("geo:37.33,-122.03"));

    // Two new alarms must not share an identifier.
    EXPECT_NE(ICAlarmDisplay::create()->xProperties[0]->value, ICAlarmDisplay::create()->xProperties[0]->value);
    auto email = ICAlarmEmail::create();
    EXPECT_EQ(email->summary->value, QStringLiteral("Alarm summary"));
    auto restored = std::dynamic_pointer_cast<ICAlarmEmail>(unarchiveObjectWithData(archivedDataWithRootObject(*email)));
    ASSERT_TRUE(restored);
    // The archive keeps the identifier, unlike reading from text, which makes a new one each time.
    EXPECT_EQ(restored->xProperties[0]->value, email->xProperties[0]->value);
}

TEST(ICJournalTest, WritesOnlyClassDescriptionAndStart)
{
    auto c = parse(QStringLiteral("BEGIN:VJOURNAL\nUID:j1\nSUMMARY:Day\nCLASS:PUBLIC\nDESCRIPTION;LANGUAGE=en:Text\n"
                                  "DTSTART;VALUE=DATE:20200301\nREQUEST-STATUS:2.0;Success\nLOCATION:x\nEND:VJOURNAL\n"));
    LogCapture log;
    auto j = ICJournal::journalWithComponent(c.get());
    // The status is read and held although the written form below leaves it out.
    EXPECT_EQ(j->requestStatuses.size(), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("journal property is not handled")));
    // The whole text is compared, so an extra line would fail the test. UID, SUMMARY and LOCATION
    // are gone, and DESCRIPTION has lost its LANGUAGE parameter.
    EXPECT_EQ(written(*j), QStringLiteral("BEGIN:VJOURNAL\r\nCLASS:PUBLIC\r\nDESCRIPTION:Text\r\nDTSTART;VALUE=DATE:20200301\r\nEND:VJOURNAL\r\n"));
}

TEST(ICComponentTest, CommonRules)
{
    auto a = todo(QStringLiteral("SUMMARY:No uid\nRELATED-TO:other\nEXDATE:20200101T100000Z,20200102T100000Z,20200103T100000Z\n"
                                 "EXDATE:20200104T100000Z\nEXRULE:FREQ=DAILY;COUNT=2\nSUMMARY:Second"));
    // No UID in the text, so one is made; 36 is the length of a UUID with its four hyphens.
    EXPECT_EQ(a->uniqueIdentifier->uid.size(), 36);
    // The first EXDATE line holds three dates and the second one, 3 + 1 = 4. They stay in text
    // order, so entry 3 is the fourth of January.
    EXPECT_EQ(a->exceptionDates.size(), 4u);
    EXPECT_EQ(a->exceptionDates[3]->date->dateTime.day, 4);
    EXPECT_EQ(a->exceptionRules.size(), 1u);
    // A repeated SUMMARY replaces the earlier one, the other way round from REPEAT in an alarm,
    // where the first stays.
    EXPECT_EQ(a->summary->value, QStringLiteral("Second"));
    EXPECT_FALSE(written(*a).contains(QStringLiteral("RELATED-TO")));

    auto back = std::dynamic_pointer_cast<ICToDo>(unarchiveObjectWithData(archivedDataWithRootObject(*a)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->uniqueIdentifier->uid, a->uniqueIdentifier->uid);
    EXPECT_EQ(written(*back), written(*a));

    LogCapture log;
    // A component of the wrong kind gives null, and the log names the kind that was found.
    EXPECT_FALSE(ICToDo::toDoWithString(QStringLiteral("BEGIN:VEVENT\r\nEND:VEVENT\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("found 'VEVENT'")));
}

TEST(ICCalendarTest, ReadsAndWritesAWholeCalendar)
{
    const QString text = calendarText(QStringLiteral(
        "METHOD:REQUEST\nX-WR-CALNAME:Team\nX-CUSTOM:kept\n"
        "BEGIN:VTIMEZONE\nTZID:Custom Eastern\nBEGIN:STANDARD\nDTSTART:19701101T020000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\n"
        "BEGIN:DAYLIGHT\nDTSTART:19700308T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\n"
        "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nEND:DAYLIGHT\nEND:VTIMEZONE\n"
        "BEGIN:VEVENT\nUID:e1\nSUMMARY:Standup\nDTSTART;TZID=Custom Eastern:20200715T090000\nDURATION:PT15M\n"
        "RRULE:FREQ=DAILY;COUNT=10\nTRANSP:TRANSPARENT\n"
        "BEGIN:VALARM\nACTION:EMAIL\nTRIGGER:-PT5M\nDESCRIPTION:x\nEND:VALARM\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:e1\nRECURRENCE-ID;TZID=Custom Eastern:20200716T090000\nSUMMARY:Moved\n"
        "DTSTART;VALUE=DATE:20200717\nDTEND;VALUE=DATE:20200718\nEND:VEVENT\n"
        "BEGIN:VTODO\nUID:t1\nSUMMARY:Task\nEND:VTODO\nBEGIN:VJOURNAL\nUID:j1\nEND:VJOURNAL\n"
        "BEGIN:VFREEBUSY\nUID:f1\nEND:VFREEBUSY"));
    auto cal = ICCalendar::calendarWithString(text);
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->method, ICAL_METHOD_REQUEST);
    ASSERT_TRUE(cal->name());
    EXPECT_EQ(cal->name()->value, QStringLiteral("Team"));
    // X-CUSTOM is the one entry here; X-WR-CALNAME is reached through name() and isn't counted.
    EXPECT_EQ(cal->xProperties.size(), 1u);
    ASSERT_EQ(cal->events.size(), 2u);
    EXPECT_EQ(cal->toDos.size(), 1u);
    EXPECT_EQ(cal->journals.size(), 1u);
    EXPECT_EQ(cal->timeZoneComponents.size(), 1u);
    const auto& e = cal->events[0];
    EXPECT_EQ(e->summary->value, QStringLiteral("Standup"));
    // "Custom Eastern" gets its meaning from the VTIMEZONE in this text, so the offset has to come
    // from there: TZOFFSETTO -0400 is -4 * 3600 = -14400 seconds.
    EXPECT_EQ(iczone::offsetAt(*e->dateTimeStart->timeZone, 0), -4 * 3600);
    EXPECT_EQ(e->duration->valueAsSeconds(), 900);
    ASSERT_EQ(e->alarms.size(), 1u);
    // The text says ACTION:EMAIL, yet a display alarm is expected. Unlike the email alarm in
    // AlarmsOfEveryKind, this one has neither attendees nor a summary.
    EXPECT_TRUE(std::dynamic_pointer_cast<ICAlarmDisplay>(e->alarms[0]));
    // The moved occurrence shares the UID e1 with the series but stays an event of its own, marked
    // by its recurrence identifier.
    EXPECT_TRUE(cal->events[1]->recurrenceID);
    EXPECT_TRUE(cal->events[1]->dateTimeStart->isDateOnly());

    const QString out = cal->iCalString();
    auto again = ICCalendar::calendarWithString(out);
    ASSERT_TRUE(again);
    // Equal but for the alarm identifier, which every read makes afresh.
    const QRegularExpression alarmUid(QStringLiteral("X-WR-ALARMUID:[^\r]*"));
    // The pattern stops at the carriage return, so the identifier goes but its line end stays, and
    // both texts must still have the same number of lines.
    EXPECT_EQ(QString(again->iCalString()).remove(alarmUid), QString(out).remove(alarmUid));
    for (const char* line : {"METHOD:REQUEST", "X-WR-CALNAME:Team", "X-CUSTOM:kept", "BEGIN:VTIMEZONE",
                             "DTSTART;TZID=Custom Eastern:20200715T090000", "RECURRENCE-ID;TZID=Custom Eastern:20200716T090000",
                             "DTEND;VALUE=DATE:20200718", "TRANSP:TRANSPARENT", "RRULE:FREQ=DAILY;COUNT=10"})
        EXPECT_TRUE(out.contains(QString::fromLatin1(line))) << line;

    // A calendar made in code already has its product identifier and version. The to-do is needed
    // because a calendar without components writes nothing.
    auto fresh = ICCalendar::create();
    fresh->setMethod(ICAL_METHOD_REQUEST);
    fresh->toDos.push_back(ICToDo::create());
    const QString freshText = fresh->iCalString();
    EXPECT_TRUE(freshText.contains(QStringLiteral("PRODID:-//Halvard//Corvane 2.0//EN")));
    EXPECT_TRUE(freshText.contains(QStringLiteral("VERSION:2.0")));
    EXPECT_TRUE(freshText.contains(QStringLiteral("BEGIN:VTODO")));
}

TEST(ICCalendarTest, WritingOrderDefaultsAndRefusals)
{
    // Without PRODID and VERSION the calendar keeps the product's own.
    auto cal = ICCalendar::calendarWithString(QStringLiteral(
        "BEGIN:VCALENDAR\nCALSCALE:GREGORIAN\nX-WR-CALNAME:Team\nBEGIN:VEVENT\nUID:a\nDTSTART;TZID=Custom:20200101T100000\nEND:VEVENT\n"
        "BEGIN:VTIMEZONE\nTZID:Custom\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0200\n"
        "END:STANDARD\nEND:VTIMEZONE\nBEGIN:X-THING\nX-A:1\nEND:X-THING\nEND:VCALENDAR\n"));
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->productID, QStringLiteral("-//Halvard//Corvane 2.0//EN"));
    EXPECT_EQ(cal->version, QStringLiteral("2.0"));
    EXPECT_EQ(cal->calendarScale, QStringLiteral("GREGORIAN"));
    EXPECT_TRUE(cal->dateCreated);
    EXPECT_TRUE(cal->xComponents.empty());
    // The event stands before its VTIMEZONE in the text and still has its zone identifier.
    EXPECT_EQ(cal->events[0]->dateTimeStart->timeZoneID, QStringLiteral("Custom"));

    // X-WR properties before the first VEVENT, VTIMEZONEs after the last component.
    const QString out = cal->iCalString();
    // Both checks compare first occurrences, which is enough with one event and one zone. The
    // input had the same order, zone last.
    EXPECT_LT(out.indexOf(QStringLiteral("X-WR-CALNAME:Team")), out.indexOf(QStringLiteral("BEGIN:VEVENT")));
    EXPECT_GT(out.indexOf(QStringLiteral("BEGIN:VTIMEZONE")), out.indexOf(QStringLiteral("END:VEVENT")));
    EXPECT_TRUE(out.contains(QStringLiteral("CALSCALE:GREGORIAN")));

    // The archive keeps every field, the creation time included.
    auto back = std::dynamic_pointer_cast<ICCalendar>(unarchiveObjectWithData(archivedDataWithRootObject(*cal)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->calendarScale, cal->calendarScale);
    EXPECT_EQ(back->dateCreated->date(), cal->dateCreated->date());
    EXPECT_EQ(back->events.size(), 1u);
    EXPECT_EQ(back->timeZoneComponents.size(), 1u);
    ASSERT_TRUE(back->name());
    EXPECT_EQ(back->name()->value, QStringLiteral("Team"));
    EXPECT_TRUE(back->iCalString().contains(QStringLiteral("X-WR-CALNAME:Team")));

    // A calendar of extension properties only, or without PRODID, writes nothing (one log line).
    auto empty = ICCalendar::create();
    // create() fills in the product identifier and version, so the lack of a component is what
    // stops this calendar from being written.
    empty->xProperties.push_back(ICXProperty::xPropertyWithName(QStringLiteral("X-ONLY"), QStringLiteral("1")));
    {
        LogCapture log;
        EXPECT_TRUE(empty->iCalString().isEmpty());
        EXPECT_EQ(log.count(QStringLiteral("at least one component")), 1);
    }
    // With an event added, the first reason for refusing is gone, and the null product identifier
    // is the one left. Each refusal has its own LogCapture block, so the two counts can't mix.
    empty->events.push_back(ICEvent::create());
    empty->productID = QString();
    {
        LogCapture log;
        EXPECT_TRUE(empty->iCalString().isEmpty());
        EXPECT_EQ(log.count(QStringLiteral("product id and version")), 1);
    }
}

TEST(ICCalendarTest, BadInputGivesAnErrorOrASkippedItem)
{
    // The flag says whether a calendar must come back. Bad details inside a well-formed calendar
    // don't reject it; a text that is not a complete calendar gives null.
    struct Case {
        const char* name;
        QString text;
        bool calendar;
    } cases[] = {
        {"not iCalendar", QStringLiteral("Hello, this is a letter."), false},
        {"empty", QStringLiteral(""), false},
        {"truncated", QStringLiteral("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\n"), false},
        {"not a calendar", QStringLiteral("BEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\n"), false},
        {"binary", QString::fromLatin1(QByteArray("\x01\x02BEGIN:\xff\xfe\x00", 10)), false},
        {"unknown property and zone", calendarText(QStringLiteral(
             "BEGIN:VEVENT\nUID:u\nX-NOPE;VALUE=INTEGER:1\nFOO:bar\nDTSTART;TZID=Mars/Olympus:20200101T100000\nEND:VEVENT")), true},
        {"absurd dates", calendarText(QStringLiteral(
             "BEGIN:VEVENT\nUID:a\nDTSTART:99991231T235959Z\nDTEND:00000000T000000\nEXDATE:20201340T256199\n"
             "RRULE:FREQ=YEARLY;UNTIL=19000101\nRECURRENCE-ID:2\nEND:VEVENT")), true},
        {"broken alarm", calendarText(QStringLiteral(
             "BEGIN:VTODO\nUID:t\nBEGIN:VALARM\nACTION:AUDIO\nTRIGGER;VALUE=TEXT:soon\nREPEAT:x\nEND:VALARM\nEND:VTODO")), true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        auto cal = ICCalendar::calendarWithString(c.text);
        EXPECT_EQ(bool(cal), c.calendar) << c.name;
        if (!cal) {
            // A null result must not be silent: at least one log line has to say why.
            EXPECT_FALSE(log.lines().isEmpty()) << c.name;
            continue;
        }
        // Whatever was read can be used and written.
        for (const auto& e : cal->events)
            if (e->dateTimeStart)
                (void)e->dateTimeStart->date();
        // Even the calendars with absurd dates or a broken alarm must still write something.
        EXPECT_FALSE(cal->iCalString().isEmpty()) << c.name;
    }
    // Index 5 is the row with the unknown property and zone, so a row inserted before it would
    // shift this.
    auto unknownZone = ICCalendar::calendarWithString(cases[5].text);
    ASSERT_EQ(unknownZone->events.size(), 1u);
    // A zone identifier that can't be resolved is kept as it was and written back, so the file's
    // own name for the zone survives.
    EXPECT_EQ(unknownZone->events[0]->dateTimeStart->timeZoneID, QStringLiteral("Mars/Olympus"));
    EXPECT_TRUE(unknownZone->iCalString().contains(QStringLiteral("DTSTART;TZID=Mars/Olympus:20200101T100000")));
}

TEST(ICCalendarTest, FuzzFindingsStayFixed)
{
    // Inputs that once broke the reader; each must read or fail cleanly.
    QDir dir(kr::test::dataPath(QStringLiteral("fuzz")));
    // Each file in the folder is one input, so a new finding is covered by adding its file.
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        LogCapture log;
        // Null is a fine result here. What counts is that reading ends, and that whatever was read
        // can also be written.
        if (auto cal = ICCalendar::calendarWithUTF8(f.readAll()))
            (void)cal->iCalString();
    }
}

TEST(ICAlarmTest, RepeatBeforeDurationReadsEveryProperty)
{
    // A look-up of REPEAT in the middle of the walk once restarted it: properties were skipped or
    // the walk never ended.
    auto c = parse(QStringLiteral("BEGIN:VALARM\nACTION:PROCEDURE\nREPEAT:3\nDURATION:PT1M\nDESCRIPTION:run\n"
                                  "ATTACH;VALUE=URI:file:///bin/run\nEND:VALARM\n"));
    // REPEAT stands before DURATION and the other properties, the order that matters here. libical
    // keeps the position of a property walk inside the component, so a look-up on the same
    // component moves it.
    auto p = ICAlarmProcedure::alarmWithComponent(c.get());
    EXPECT_EQ(p->repeat->repeatCount, 3);
    EXPECT_EQ(p->description, QStringLiteral("run"));
    EXPECT_TRUE(p->attachment);
    // The display alarm has its own reading code path to check, so the same order is tried on it.
    auto d = parse(QStringLiteral("BEGIN:VALARM\nACTION:DISPLAY\nREPEAT:3\nDURATION:PT1M\nDESCRIPTION:shown\nEND:VALARM\n"));
    auto a = ICAlarmDisplay::alarmWithComponent(d.get());
    EXPECT_EQ(a->repeat->repeatCount, 3);
    EXPECT_EQ(a->description, QStringLiteral("shown"));
}

TEST(ICFreeBusyTest, ReadsWritesAndArchivesItsPeriods)
{
    auto cal = ICCalendar::calendarWithString(calendarText(QStringLiteral(
        "METHOD:PUBLISH\nBEGIN:VFREEBUSY\nUID:fb-1\nDTSTAMP:20250101T080000Z\nORGANIZER;CN=Ann:mailto:ann@example.com\n"
        "DTSTART:20250106T000000Z\nDTEND:20250107T000000Z\nCOMMENT:Office hours\n"
        "FREEBUSY:20250106T090000Z/PT1H,20250106T140000Z/20250106T150000Z\n"
        "FREEBUSY;FBTYPE=BUSY-TENTATIVE:20250106T160000Z/PT30M\nFREEBUSY;FBTYPE=X-OUT:20250106T170000Z/PT1H\n"
        "X-NOTE:kept\nEND:VFREEBUSY")));
    ASSERT_TRUE(cal);
    ASSERT_EQ(cal->freeBusyComponents.size(), 1u);
    const ICFreeBusy& fb = *cal->freeBusyComponents[0];
    ASSERT_TRUE(fb.uniqueIdentifier);
    EXPECT_EQ(fb.uniqueIdentifier->uid, QStringLiteral("fb-1"));
    ASSERT_TRUE(fb.organizer && fb.dateTimeStart && fb.dateTimeEnd);
    // Midnight to midnight in UTC, one day of 86400 seconds.
    EXPECT_EQ(fb.dateTimeEnd->date() - fb.dateTimeStart->date(), 86400.0);
    EXPECT_EQ(fb.comments.size(), 1u);
    EXPECT_EQ(fb.xProperties.size(), 1u);
    // Three FREEBUSY lines give four periods, because the first line lists two.
    ASSERT_EQ(fb.periods.size(), 4u);
    // The first period starts at 09:00 and serves as zero, so the table needs no absolute times:
    // 14:00 is 5 * 3600 later, 16:00 is 7 * 3600 and 17:00 is 8 * 3600. A line without FBTYPE
    // counts as BUSY, and the unknown type X-OUT is kept as written.
    const double nine = fb.periods[0]->start;
    const struct { double start, length; const char* type; } expected[] = {
        {0, 3600, "BUSY"}, {5 * 3600, 3600, "BUSY"}, {7 * 3600, 1800, "BUSY-TENTATIVE"}, {8 * 3600, 3600, "X-OUT"}};
    for (size_t i = 0; i < fb.periods.size(); ++i) {
        EXPECT_EQ(fb.periods[i]->start - nine, expected[i].start) << i;
        EXPECT_EQ(fb.periods[i]->end - fb.periods[i]->start, expected[i].length) << i;
        EXPECT_EQ(fb.periods[i]->type, QString::fromLatin1(expected[i].type)) << i;
    }

    // Written back inside its calendar, and read again the same.
    const QString out = QString(cal->iCalString()).remove(QStringLiteral("\r\n "));
    // Periods given as start and length are written as start and end: 160000Z/PT30M becomes
    // 160000Z/163000Z.
    for (const char* line : {"BEGIN:VFREEBUSY", "UID:fb-1", "DTSTART:20250106T000000Z", "FREEBUSY:20250106T090000Z/20250106T100000Z",
                             "FREEBUSY;FBTYPE=BUSY-TENTATIVE:20250106T160000Z/20250106T163000Z", "FBTYPE=X-OUT", "COMMENT:Office hours"})
        EXPECT_TRUE(out.contains(QString::fromLatin1(line))) << line;
    auto again = ICCalendar::calendarWithString(out);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->freeBusyComponents.size(), 1u);
    // The texts are compared without removing anything, since this component holds no alarm whose
    // identifier would change.
    EXPECT_EQ(again->freeBusyComponents[0]->iCalString(), fb.iCalString());

    auto back = std::dynamic_pointer_cast<ICCalendar>(unarchiveObjectWithData(archivedDataWithRootObject(*cal)));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->freeBusyComponents.size(), 1u);
    EXPECT_EQ(back->freeBusyComponents[0]->iCalString(), fb.iCalString());
}

TEST(ICCalendarTest, ALargeCalendarReadInPiecesEqualsOneRead)
{
    // Over the size read in pieces: zones between events (libical puts zones first, so every
    // event sees them), a calendar property among the components, folded lines that look like BEGIN,
    // request statuses late in the text.
    const QString zone = QStringLiteral(
        "BEGIN:VTIMEZONE\nTZID:Late Zone\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0300\n"
        "TZOFFSETTO:+0300\nEND:STANDARD\nEND:VTIMEZONE\n");
    QString body;
    for (int i = 0; i < 6000; ++i) {
        // Every event names "Late Zone", which isn't defined until just before event 3000, so half
        // of them come before it in the text. "Early Zone" is used by no event; it gives the two
        // zones an order to keep.
        if (i == 500)
            body += QString(zone).replace(QStringLiteral("Late Zone"), QStringLiteral("Early Zone"));
        if (i == 3000)
            body += zone + QStringLiteral("X-WR-CALDESC:in the middle\n");
        // The line after SUMMARY starts with a space, so it continues the title. A splitter that
        // looked for BEGIN:VEVENT without minding the line start would cut the event in two there.
        body += QStringLiteral("BEGIN:VEVENT\nUID:big-%1\nDTSTAMP:20250101T000000Z\n"
                               "DTSTART;TZID=Late Zone:20250301T090000\nDURATION:PT1H\nSUMMARY:Event %1 with a long\n"
                               " BEGIN:VEVENT folded into the title\nDESCRIPTION:%2\n%3"
                               "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT5M\nDESCRIPTION:x\nEND:VALARM\nEND:VEVENT\n")
                    .arg(i)
                    .arg(QString(120, QLatin1Char('d')))
                    // Fewer statuses than libical's ring keeps, so that one read keeps them too.
                    .arg(i % 10 == 9 ? QStringLiteral("REQUEST-STATUS:2.0;Success;status %1\n").arg(i) : QString());
    }
    const QByteArray text = calendarText(body).toUtf8();
    // Guards the purpose of the test: if the events were shortened until the text fell below 1 <<
    // 20 = 1048576 bytes, it might no longer be read in pieces. Now 6000 events of over 300 bytes
    // each come to more than 1800000.
    ASSERT_GT(text.size(), 1 << 20);

    auto pieces = ICCalendar::calendarWithUTF8(text);
    // Kept in a variable because calendarWithComponent() is given a plain pointer into it.
    const icutil::ParsedText whole = icutil::parseText(text.constData());
    auto oneRead = ICCalendar::calendarWithComponent(whole.root.get());
    ASSERT_TRUE(pieces && oneRead);
    ASSERT_EQ(pieces->events.size(), 6000u);
    ASSERT_EQ(pieces->timeZoneComponents.size(), 2u);
    ASSERT_EQ(oneRead->timeZoneComponents.size(), 2u);
    // The zones must also come in the same order in both results.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(pieces->timeZoneComponents[i]->timeZoneID, oneRead->timeZoneComponents[i]->timeZoneID);
    // Pieces are read side by side: each event still finds its zone as one read does.
    for (size_t i = 0; i < 6000; ++i) {
        const ICDate& a = *pieces->events[i]->dateTimeStart;
        const ICDate& b = *oneRead->events[i]->dateTimeStart;
        // ASSERT stops at the first event that differs, which is named in the message, instead of
        // reporting thousands of them.
        ASSERT_EQ(a.timeZoneFromCalendar, b.timeZoneFromCalendar) << "event " << i;
        ASSERT_EQ(bool(a.timeZone), bool(b.timeZone)) << "event " << i;
    }
    ASSERT_TRUE(pieces->calendarDescription);
    EXPECT_EQ(pieces->calendarDescription->value, QStringLiteral("in the middle"));
    // Event 5999 is the last one and, since 5999 % 10 is 9, one of those that got a status. Its
    // number in the text shows that the status stayed with its own event.
    ASSERT_EQ(pieces->events[5999]->requestStatuses.size(), 1u);
    EXPECT_EQ(pieces->events[5999]->requestStatuses[0]->debugString, QStringLiteral("status 5999"));
    const QRegularExpression alarmUid(QStringLiteral("X-WR-ALARMUID:[^\r]*"));
    const QString piecesText = QString(pieces->iCalString()).remove(alarmUid);
    const QString oneReadText = QString(oneRead->iCalString()).remove(alarmUid);
    // Compared inside EXPECT_TRUE, so a difference doesn't print two texts of over a million
    // characters each.
    EXPECT_TRUE(piecesText == oneReadText);

    // Anything but one plain calendar is read whole, as before: a second calendar after it.
    const QByteArray twoCalendars = text + "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    LogCapture quiet;
    auto two = ICCalendar::calendarWithUTF8(twoCalendars);
    const icutil::ParsedText twoWhole = icutil::parseText(twoCalendars.constData());
    // The expected answer isn't fixed but taken from parsing the whole text at once: a calendar
    // comes back exactly when the root of that parse is a VCALENDAR.
    EXPECT_EQ(bool(two), twoWhole.root && icalcomponent_isa(twoWhole.root.get()) == ICAL_VCALENDAR_COMPONENT);
}
