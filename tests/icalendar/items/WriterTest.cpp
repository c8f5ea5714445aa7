// The event writer and the meeting texts, checked through libical, and export-import round trips.
#include "ItemsFixture.h"

#include "icalitems/ICSReaders.h"
#include "icalitems/KRMeetingRequest.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "recurrence/KRRecurringEventExpander.h"

#include <QTemporaryFile>

namespace {

// Hour and minute default to 0, so a date alone means midnight UTC; the expansion test uses that
// for its window.
platform::TimeValue writerUtc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return platform::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()));
}

// Owns the parsed tree. The components event() returns point into it, so a Parsed must outlive
// each pointer taken from it.
struct Parsed {
    ical::ComponentPtr root;
    // Gives the VEVENT at index n in file order, or null when there are fewer, which lets a loop
    // run until null. Each call starts again from the first: event(1) fetches the first, steps
    // once as n goes from 1 to 0, and stops.
    icalcomponent* event(int n = 0) const
    {
        icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT);
        while (c && n-- > 0)
            c = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT);
        return c;
    }
};

// libical is the oracle: the text must parse without error properties.
Parsed parse(const QString& text)
{
    // EXPECT is used because ASSERT needs a function returning void. A failed parse is therefore
    // reported, but the caller still gets a Parsed with a null root.
    Parsed p{ical::ComponentPtr(icalparser_parse_string(text.toUtf8().constData()))};
    EXPECT_TRUE(p.root);
    if (p.root) {
        EXPECT_EQ(icalcomponent_count_errors(p.root.get()), 0) << text.toStdString();
    }
    return p;
}

// Gives the first property of this kind as its whole line, name and parameters included, such as
// "DTSTART;VALUE=DATE:20260310". A null component or a missing property gives an empty string, so
// tests use isEmpty() to show that a property was not written.
QString propText(icalcomponent* c, icalproperty_kind kind)
{
    icalproperty* p = c ? icalcomponent_get_first_property(c, kind) : nullptr;
    // libical folds long lines with a line break and a space. Removing that pair joins them again,
    // so a search for a parameter cannot fail because a fold falls inside it.
    return p ? QString::fromUtf8(icalproperty_as_ical_string(p)).remove(QStringLiteral("\r\n ")).trimmed() : QString();
}

// Unlike propText, this gives the value alone, without the name. The name must match in case as
// well.
QString xValue(icalcomponent* c, const char* name)
{
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p; p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY))
        if (qstrcmp(icalproperty_get_x_name(p), name) == 0)
            return QString::fromUtf8(icalproperty_get_x(p));
    return {};
}

} // namespace

class Writer : public ItemsFixture {
protected:
    // Events go into the fixture's home calendar and are not saved. They get no meetingUID here,
    // so a test that needs a known one sets it itself.
    std::shared_ptr<KRCalEvent> event(const QString& title, platform::TimeValue start, platform::TimeValue end, bool allDay = false)
    {
        auto ev = store->insertNewObjectOfType<KRCalEvent>();
        ev->setCalendar(home);
        ev->setTitle(title);
        ev->setIsAllDay(allDay);
        ev->setStartTime(start);
        ev->setEndTime(end);
        return ev;
    }
    // Repeats every week and names no weekday. With the default end the series is endless; an
    // empty zone is passed for the all-day series.
    std::shared_ptr<KRCalRecurrenceRule> weekly(const QString& zone, const KRRecurrenceEndOpt& end = std::nullopt)
    {
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        rule->setWeeklyRecurrenceWithInterval(1, end);
        rule->setCreationTimeZone(zone);
        return rule;
    }
    // Sets the events on a requester and returns its text for the given message type. A test
    // passes its own requester when it has to set something first or ask for recipients, subject
    // or body afterwards.
    QString write(std::vector<std::shared_ptr<KRCalEvent>> events, quint32 type, KRMeetingRequest* req = nullptr)
    {
        // Held in a local so that the default requester stays alive until the text is made, as r
        // is a plain pointer.
        auto own = KRMeetingRequest::meetingRequester();
        KRMeetingRequest* r = req ? req : own.get();
        r->setEvents(std::move(events));
        return r->icsStringForType(type);
    }
};

TEST_F(Writer, SingleEventsAreWrittenInUTCAndAllDayAsDates)
{
    auto timed = event(QStringLiteral("Call"), writerUtc(2026, 3, 10, 15), writerUtc(2026, 3, 10, 16));
    // Noon UTC is 08:00 in New York on that day, so the local date is still 10 March. Start and
    // end are the same instant, which makes a one-day event.
    auto allDay = event(QStringLiteral("Holiday"), writerUtc(2026, 3, 10, 12), writerUtc(2026, 3, 10, 12), true);
    allDay->setBusyStatus(KRCalEvent::BusyStatusFree);
    // Status 4 is one for which no busy status property is written, as the check on the first
    // event below shows.
    timed->setBusyStatus(4);
    const Parsed p = parse(write({timed, allDay}, KRMeetingRequest::Invitation));
    EXPECT_EQ(propText(p.root.get(), ICAL_METHOD_PROPERTY), QStringLiteral("METHOD:REQUEST"));
    // UTC times and plain dates name no zone, so none has to be defined.
    EXPECT_EQ(icalcomponent_count_components(p.root.get(), ICAL_VTIMEZONE_COMPONENT), 0);
    EXPECT_EQ(propText(p.event(0), ICAL_DTSTART_PROPERTY), QStringLiteral("DTSTART:20260310T150000Z"));
    EXPECT_EQ(propText(p.event(0), ICAL_DTEND_PROPERTY), QStringLiteral("DTEND:20260310T160000Z"));
    EXPECT_EQ(propText(p.event(1), ICAL_DTSTART_PROPERTY), QStringLiteral("DTSTART;VALUE=DATE:20260310"));
    // DTEND is exclusive in iCalendar: an event on 10 March alone ends on 11 March.
    EXPECT_EQ(propText(p.event(1), ICAL_DTEND_PROPERTY), QStringLiteral("DTEND;VALUE=DATE:20260311"));
    EXPECT_EQ(xValue(p.event(1), "X-MICROSOFT-CDO-ALLDAYEVENT"), QStringLiteral("TRUE"));
    EXPECT_EQ(xValue(p.event(1), "X-MICROSOFT-CDO-BUSYSTATUS"), QStringLiteral("FREE"));
    EXPECT_EQ(xValue(p.event(1), "X-MICROSOFT-CDO-INTENDEDSTATUS"), QStringLiteral("FREE"));
    EXPECT_EQ(propText(p.event(1), ICAL_TRANSP_PROPERTY), QStringLiteral("TRANSP:TRANSPARENT"));
    EXPECT_TRUE(xValue(p.event(0), "X-MICROSOFT-CDO-BUSYSTATUS").isEmpty());
    // The root got a meetingUID, and writing again gives the same one.
    const QString uid = timed->meetingUID();
    EXPECT_FALSE(uid.isEmpty());
    EXPECT_EQ(QString::fromUtf8(icalcomponent_get_uid(p.event(0))), uid);
    // The returned text is ignored; what matters is that a second write leaves the stored UID as
    // it was. A new one would make the receiver see another meeting.
    write({timed}, KRMeetingRequest::Invitation);
    EXPECT_EQ(timed->meetingUID(), uid);
}

// A series needs its zone because its clock time stays fixed while its UTC time moves with summer
// time. Single events, in the test above, do not.
TEST_F(Writer, RepeatingTimedEventsKeepTheirZoneWithOneTimeZonePerZone)
{
    // 09:00Z is 10:00 in Berlin on 2 March, before summer time begins there on 29 March.
    auto a = event(QStringLiteral("Berlin weekly"), writerUtc(2026, 3, 2, 9), writerUtc(2026, 3, 2, 10));
    a->setRecurrenceRule(weekly(QStringLiteral("Europe/Berlin")), true);
    auto b = event(QStringLiteral("Berlin daily"), writerUtc(2026, 3, 3, 9), writerUtc(2026, 3, 3, 10));
    b->setRecurrenceRule(weekly(QStringLiteral("Europe/Berlin")), true);
    // Tokyo is nine hours ahead of UTC, so 01:00Z to 02:00Z is written as 10:00 to 11:00.
    auto c = event(QStringLiteral("Tokyo weekly"), writerUtc(2026, 3, 4, 1), writerUtc(2026, 3, 4, 2));
    c->setRecurrenceRule(weekly(QStringLiteral("Asia/Tokyo")), true);
    const QString text = write({a, b, c}, KRMeetingRequest::Invitation);
    const Parsed p = parse(text);
    // Three events, but two of them share Berlin: one definition per zone gives 2.
    EXPECT_EQ(icalcomponent_count_components(p.root.get(), ICAL_VTIMEZONE_COMPONENT), 2);
    EXPECT_EQ(propText(p.event(0), ICAL_DTSTART_PROPERTY), QStringLiteral("DTSTART;TZID=Europe/Berlin:20260302T100000"));
    EXPECT_EQ(propText(p.event(2), ICAL_DTEND_PROPERTY), QStringLiteral("DTEND;TZID=Asia/Tokyo:20260304T110000"));
    EXPECT_TRUE(propText(p.event(0), ICAL_RRULE_PROPERTY).startsWith(QStringLiteral("RRULE:FREQ=WEEKLY")));
    // VTIMEZONEs come after the last VEVENT.
    EXPECT_GT(text.indexOf(QStringLiteral("BEGIN:VTIMEZONE")), text.lastIndexOf(QStringLiteral("END:VEVENT")));
}

// Writes a series together with one moved occurrence and checks which of the two carries the rule
// and which the RECURRENCE-ID.
TEST_F(Writer, ExceptionsCarryTheSeriesUIDAndARecurrenceIDWithoutRule)
{
    auto root = event(QStringLiteral("Standup"), writerUtc(2026, 3, 2, 14), writerUtc(2026, 3, 2, 15));
    root->setRecurrenceRule(weekly(QStringLiteral("UTC")), true);
    // The occurrence is named by its original start: 2 March plus one week is 9 March, 14:00Z.
    auto ex = store->exceptionForEvent(root, writerUtc(2026, 3, 9, 14));
    ASSERT_TRUE(ex);
    ex->setTitle(QStringLiteral("Standup moved"));
    // Moves the occurrence by two hours. The RECURRENCE-ID must still say 14:00Z, or a reader
    // could not tell which occurrence this replaces.
    ex->setOccurrenceTime(writerUtc(2026, 3, 9, 16));
    ex->setEndTime(writerUtc(2026, 3, 9, 17));
    const Parsed p = parse(write({root, ex}, KRMeetingRequest::SendEvent));
    // Compares the two UIDs with each other, as the test sets none. The shared UID is what ties
    // the exception to its series.
    EXPECT_EQ(QString::fromUtf8(icalcomponent_get_uid(p.event(1))), QString::fromUtf8(icalcomponent_get_uid(p.event(0))));
    EXPECT_FALSE(propText(p.event(1), ICAL_RECURRENCEID_PROPERTY).isEmpty());
    EXPECT_TRUE(propText(p.event(1), ICAL_RRULE_PROPERTY).isEmpty());
    EXPECT_TRUE(propText(p.event(0), ICAL_RECURRENCEID_PROPERTY).isEmpty());
    const icaltimetype rid = icalcomponent_get_recurrenceid(p.event(1));
    // Compares instants rather than text, so the check does not depend on how the RECURRENCE-ID is
    // spelled.
    EXPECT_EQ(icaltime_as_timet_with_zone(rid, icaltimezone_get_utc_timezone()), time_t(platform::toUnixSeconds(writerUtc(2026, 3, 9, 14))));
}

// A reply goes back to the organizer, so it must identify the meeting by UID, sequence and
// organizer, and leave out details such as the summary.
TEST_F(Writer, RepliesCarryOnlyTheAnsweringAttendee)
{
    auto ev = event(QStringLiteral("Invite"), writerUtc(2026, 3, 10, 15), writerUtc(2026, 3, 10, 16));
    ev->setMeetingUID(QStringLiteral("invite-1"));
    ev->setMeetingSequence(3);
    auto org = store->insertNewObjectOfType<KRCalOrganizer>();
    org->setEmail(QStringLiteral("ann@example.com"));
    ev->setOrganizer(org);
    auto other = store->insertNewObjectOfType<KRCalAttendee>();
    other->setEmail(QStringLiteral("bob@example.com"));
    // Bob is the sole attendee, and he is not the current user. Writing him would answer in
    // someone else's name.
    ev->setAttendees({other});
    // The test keeps its own requester because it sets the answer before writing and reads the
    // recipients and subject afterwards.
    auto req = KRMeetingRequest::meetingRequester();
    req->setParticipationStatus(ICAL_PARTSTAT_ACCEPTED);
    const Parsed p = parse(write({ev}, KRMeetingRequest::Reply, req.get()));
    EXPECT_EQ(propText(p.root.get(), ICAL_METHOD_PROPERTY), QStringLiteral("METHOD:REPLY"));
    EXPECT_EQ(QString::fromUtf8(icalcomponent_get_uid(p.event())), QStringLiteral("invite-1"));
    EXPECT_EQ(propText(p.event(), ICAL_SEQUENCE_PROPERTY), QStringLiteral("SEQUENCE:3"));
    EXPECT_TRUE(propText(p.event(), ICAL_SUMMARY_PROPERTY).isEmpty());
    EXPECT_FALSE(propText(p.event(), ICAL_ORGANIZER_PROPERTY).isEmpty());
    // The current user is not among the attendees here: no ATTENDEE at all, never Bob.
    EXPECT_EQ(icalcomponent_count_properties(p.event(), ICAL_ATTENDEE_PROPERTY), 0);
    // The organizer receives the reply; the other attendee does not.
    EXPECT_EQ(req->_recipients(), QStringList{QStringLiteral("ann@example.com")});
    EXPECT_TRUE(req->_subject().contains(QStringLiteral("Invite")) || !req->_subject().isEmpty());
}

TEST_F(Writer, InvitationsListAttendeesAndAlarmsCountFromTheStart)
{
    auto ev = event(QStringLiteral("Review"), writerUtc(2026, 3, 10, 15), writerUtc(2026, 3, 10, 16));
    auto opt = store->insertNewObjectOfType<KRCalAttendee>();
    opt->setEmail(QStringLiteral("bob@example.com"));
    // An attendee who is not required must come out as OPT-PARTICIPANT.
    opt->setIsRequired(false);
    ev->setAttendees({opt});
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setRelativeTrigger(900);
    ev->setAlarms({alarm});
    auto req = KRMeetingRequest::meetingRequester();
    const Parsed p = parse(write({ev}, KRMeetingRequest::Invitation, req.get()));
    const QString attendee = propText(p.event(), ICAL_ATTENDEE_PROPERTY);
    EXPECT_TRUE(attendee.contains(QStringLiteral("ROLE=OPT-PARTICIPANT"))) << attendee.toStdString();
    EXPECT_TRUE(attendee.contains(QStringLiteral("RSVP=TRUE")));
    // No common name was set, so the address stands in for it.
    EXPECT_TRUE(attendee.contains(QStringLiteral("CN=bob@example.com")));
    icalcomponent* valarm = icalcomponent_get_first_component(p.event(), ICAL_VALARM_COMPONENT);
    ASSERT_TRUE(valarm);
    const QString trigger = propText(valarm, ICAL_TRIGGER_PROPERTY);
    // An event's alarm counts from the start, which is the iCalendar default when RELATED is
    // absent. Task alarms need RELATED=END because they count from the due date.
    EXPECT_FALSE(trigger.contains(QStringLiteral("RELATED=END"))) << trigger.toStdString();
    // 900 seconds before the start is 15 minutes, written with a minus sign.
    EXPECT_TRUE(trigger.endsWith(QStringLiteral("-PT15M"))) << trigger.toStdString();
    // An invitation goes to the attendees, whereas a reply goes to the organizer.
    EXPECT_EQ(req->_recipients(), QStringList{QStringLiteral("bob@example.com")});
}

TEST_F(Writer, ExportsNameTheCalendarBeforeTheFirstEvent)
{
    auto ev = event(QStringLiteral("One"), writerUtc(2026, 3, 10, 15), writerUtc(2026, 3, 10, 16));
    auto req = KRMeetingRequest::meetingRequester();
    req->setExportCalendarName(QStringLiteral("Work"));
    const QString text = write({ev}, KRMeetingRequest::CalendarExport, req.get());
    EXPECT_LT(text.indexOf(QStringLiteral("X-WR-CALNAME:Work")), text.indexOf(QStringLiteral("BEGIN:VEVENT")));
    EXPECT_TRUE(text.contains(QStringLiteral("METHOD:REQUEST")));
    // An export is a file and not a message: there is nobody to send it to and no body text.
    EXPECT_TRUE(req->_recipients().isEmpty());
    EXPECT_TRUE(req->_body().isEmpty());
    // The same event is written again with a fresh requester, so the method follows the type
    // passed and not the earlier export.
    EXPECT_EQ(write({ev}, KRMeetingRequest::Cancellation).contains(QStringLiteral("METHOD:CANCEL")), true);
}

TEST_F(Writer, AllDaySeriesEndWithADateUntil)
{
    auto ev = event(QStringLiteral("Bins"), writerUtc(2026, 3, 2, 12), writerUtc(2026, 3, 2, 12), true);
    // The series runs from 2 to 30 March: 2, 9, 16, 23 and 30. The zone is empty because an
    // all-day series has no clock time to keep.
    ev->setRecurrenceRule(weekly(QString(), KRCalRecurrenceEnd::recurrenceEndWithEndTime(writerUtc(2026, 3, 30, 12))), true);
    const Parsed p = parse(write({ev}, KRMeetingRequest::Invitation));
    // iCalendar wants UNTIL in the same value type as DTSTART, here a date. The two accepted forms
    // are the date followed by another rule part or the date at the very end; a date with a time,
    // such as 20260330T120000Z, matches neither.
    const QString rrule = propText(p.event(), ICAL_RRULE_PROPERTY);
    EXPECT_TRUE(rrule.contains(QStringLiteral("UNTIL=20260330;"))
                || rrule.endsWith(QStringLiteral("UNTIL=20260330"))) << rrule.toStdString();
}

// Expands the same rule twice, by libical from the exported text and by the program's own expander
// from the stored rule, and requires the same instants in the same order.
TEST_F(Writer, ExportedRulesExpandUnderLibicalToTheProductsDates)
{
    auto ev = event(QStringLiteral("Weekly in Berlin"), writerUtc(2026, 3, 2, 9), writerUtc(2026, 3, 2, 10));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    // The end lies in May so that the series crosses the start of summer time on 29 March. 10:00
    // in Berlin is 09:00Z before that day and 08:00Z after it, so an expansion that steps in UTC
    // would differ.
    rule->setWeeklyRecurrenceWithInterval(2, {2, 5}, KRCalRecurrenceEnd::recurrenceEndWithEndTime(writerUtc(2026, 5, 20, 12)));
    rule->setCreationTimeZone(QStringLiteral("Europe/Berlin"));
    ev->setRecurrenceRule(rule, true);
    const Parsed p = parse(write({ev}, KRMeetingRequest::Invitation));

    // libical's expansion, in UTC.
    std::vector<time_t> theirs;
    icalcomponent* vevent = p.event();
    icalproperty* rr = icalcomponent_get_first_property(vevent, ICAL_RRULE_PROPERTY);
    ASSERT_TRUE(rr);
    icaltimetype dtstart = icalcomponent_get_dtstart(vevent);
    icaltimezone* berlin = icaltimezone_get_builtin_timezone("Europe/Berlin");
    // Attaches the zone without changing the clock time: 10:00 stays 10:00, now in Berlin.
    dtstart = icaltime_set_timezone(&dtstart, berlin);
    icalrecur_iterator* it = icalrecur_iterator_new(icalproperty_get_rrule(rr), dtstart);
    ASSERT_TRUE(it);
    // A null time marks the end of the series. The limit of 100 keeps the loop finite should the
    // exported rule have lost its end.
    for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t) && theirs.size() < 100; t = icalrecur_iterator_next(it))
        theirs.push_back(icaltime_as_timet_with_zone(t, berlin));
    // The iterator is a plain libical handle with no owning pointer around it, so it is freed by
    // hand.
    icalrecur_iterator_free(it);

    // The window covers the whole of 2026 and the limit is 1000, so neither cuts the series short;
    // the rule's own end does.
    const auto ours = KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*rule, ev->startTime(), 3600, false, writerUtc(2026, 1, 1),
                                                                                   writerUtc(2027, 1, 1), 1000);
    std::vector<time_t> mine;
    for (auto t : ours)
        mine.push_back(time_t(platform::toUnixSeconds(t)));
    EXPECT_EQ(theirs, mine);
    // Two empty lists would also be equal, so this makes sure that there was something to compare.
    EXPECT_GT(mine.size(), 3u);
}

// Fills an event with one of each kind of detail, exports it, imports the text under another UID
// and compares field by field.
TEST_F(Writer, ExportThenImportGivesTheSameEvent)
{
    auto ev = event(QStringLiteral("Round trip"), writerUtc(2026, 3, 10, 15), writerUtc(2026, 3, 10, 16, 30));
    ev->setNotes(QStringLiteral("Line one\nLine two"));
    ev->setRecurrenceRule(weekly(QStringLiteral("Europe/Berlin"), KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(5)), true);
    ev->setTags({KRTag::tagNamed(QStringLiteral("Alpha"), true, store), KRTag::tagNamed(QStringLiteral("Beta"), true, store)});
    ev->setEventStatus(KRCalEvent::EventStatusTentative);
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setRelativeTrigger(600);
    ev->setAlarms({alarm});
    auto att = store->insertNewObjectOfType<KRCalAttendee>();
    att->setEmail(QStringLiteral("dana@example.com"));
    att->setCommonName(QStringLiteral("Dana"));
    ev->setAttendees({att});
    auto loc = store->insertNewObjectOfType<KRLocation>();
    loc->setTitle(QStringLiteral("Office"));
    ev->setLocations({loc});
    const QString text = write({ev}, KRMeetingRequest::CalendarExport);

    // Into a fresh store identity: the same UID would update the original instead.
    QString fresh = text;
    // Must come after the write, which is what gives the event its meetingUID when it has none.
    fresh.replace(ev->meetingUID(), QStringLiteral("round-trip-copy"));
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write(fresh.toUtf8());
    f.close();
    const ImportResult r = import(f.fileName(), home);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.items.size(), 1u);
    auto back = std::dynamic_pointer_cast<KRCalEvent>(r.items[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), ev->title());
    EXPECT_EQ(back->notes(), ev->notes());
    EXPECT_EQ(back->startTime(), ev->startTime());
    EXPECT_EQ(back->endTime(), ev->endTime());
    EXPECT_EQ(back->eventStatus(), ev->eventStatus());
    // Asserted because the lines below dereference the rule; the same holds for its end.
    ASSERT_TRUE(back->recurrenceRule());
    EXPECT_EQ(back->recurrenceRule()->recurrenceType(), ev->recurrenceRule()->recurrenceType());
    EXPECT_EQ(back->recurrenceRule()->creationTimeZone(), QStringLiteral("Europe/Berlin"));
    ASSERT_TRUE(back->recurrenceRule()->recurrenceEnd());
    // The series ends by count and not by date, so the number itself must come back.
    EXPECT_EQ(back->recurrenceRule()->recurrenceEnd()->occurrenceCount(), 5);
    QStringList tags;
    for (const auto& t : back->tags())
        tags << t->title();
    // Tags are compared as a set, so their order after the import does not matter.
    tags.sort();
    EXPECT_EQ(tags, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    ASSERT_EQ(back->alarms().size(), 1u);
    // The 600 seconds pass through the text as a duration before the start and must return as the
    // same positive number.
    EXPECT_EQ(back->alarms().front()->relativeTrigger(), 600);
    ASSERT_EQ(back->attendees().size(), 1u);
    EXPECT_EQ(back->attendees().front()->email(), QStringLiteral("dana@example.com"));
    EXPECT_EQ(back->attendees().front()->commonName(), QStringLiteral("Dana"));
    ASSERT_EQ(back->locations().size(), 1u);
    EXPECT_EQ(back->locations().front()->title(), QStringLiteral("Office"));
}

// Covers rules that the store can hold roughly or not at all. The text that was read must be
// written back unchanged until the rule is edited, replaced or removed; from then on the stored
// rule is written.
TEST_F(Writer, RulesTheStoreHoldsOnlyNearlyAreWrittenAsReadUntilChanged)
{
    struct Case {
        // Serves as the title and also as the first part of the UID, by which the event is found
        // again after the import.
        const char* summary;
        QStringList read;
        QStringList written; // when not as read
    };
    const Case cases[] = {
        {"Day 100", {"RRULE:FREQ=YEARLY;COUNT=5;BYYEARDAY=100"}, {}},
        {"Week 20", {"RRULE:FREQ=YEARLY;BYDAY=MO;BYWEEKNO=20"}, {}},
        {"Twice a day", {"RRULE:FREQ=DAILY;COUNT=6;BYHOUR=9,17"}, {}},
        {"First Monday and last Friday", {"RRULE:FREQ=MONTHLY;BYDAY=1MO,-1FR"}, {}},
        {"Two rules", {"RRULE:FREQ=WEEKLY;COUNT=3", "RRULE:FREQ=MONTHLY;COUNT=2;BYMONTHDAY=1"}, {}},
        // No stored rule holds it: a single event, written back with it.
        {"Hourly", {"RRULE:FREQ=HOURLY;COUNT=3"}, {}},
        // Held exactly: written in the store's own form.
        {"Weekdays", {"RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR"}, {"RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"}},
    };
    QString text = QStringLiteral("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example//EN\n");
    for (const Case& c : cases)
        text += QStringLiteral("BEGIN:VEVENT\nUID:%1@example.com\nDTSTAMP:20260301T120000Z\nDTSTART:20260310T150000Z\n"
                               "DTEND:20260310T160000Z\n%2\nSUMMARY:%1\nEND:VEVENT\n")
                    .arg(QLatin1String(c.summary), c.read.join(u'\n'));
    text += QStringLiteral("END:VCALENDAR\n");
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write(text.toUtf8());
    f.close();
    const ImportResult r = import(f.fileName(), home);
    // An error is expected here, yet the events are imported: RuleNotKept reports that some rule
    // could not be held as read, and the checks below still find each event.
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, ICSImportError::RuleNotKept);
    ASSERT_FALSE(store->saveChanges().isError());

    // Exports a single event and collects its RRULE lines in file order. An event without a rule
    // gives an empty list.
    const auto rulesWritten = [this](const std::shared_ptr<KRCalEvent>& e) {
        const Parsed p = parse(write({e}, KRMeetingRequest::CalendarExport));
        QStringList out;
        // p.event() looks up the event anew on each pass, which is harmless: that search moves the
        // calendar's position among its components, while the position among the properties is
        // kept by the event.
        for (icalproperty* rp = icalcomponent_get_first_property(p.event(), ICAL_RRULE_PROPERTY); rp;
             rp = icalcomponent_get_next_property(p.event(), ICAL_RRULE_PROPERTY))
            out << QString::fromUtf8(icalproperty_as_ical_string(rp)).trimmed();
        return out;
    };
    std::shared_ptr<KRCalEvent> dayHundred;
    std::shared_ptr<KRCalEvent> hourly;
    for (const Case& c : cases) {
        // Looks in the store instead of the import result, so it checks what was kept under that
        // UID.
        const auto found = eventsWithUID(QLatin1String(c.summary) + QStringLiteral("@example.com"));
        ASSERT_EQ(found.size(), 1u) << c.summary;
        // An empty written list means that the text must equal what was read. "Weekdays" is the
        // case that differs: it is read as DAILY with five weekdays and written as WEEKLY with the
        // same five.
        EXPECT_EQ(rulesWritten(found.front()), c.written.isEmpty() ? c.read : c.written) << c.summary;
        // Comparing with a std::string compares the characters; two char pointers would compare
        // addresses.
        if (c.summary == std::string("Day 100"))
            dayHundred = found.front();
        if (c.summary == std::string("Hourly"))
            hourly = found.front();
    }
    // Once the user changes the pattern, the store's rule is what stands.
    dayHundred->recurrenceRule()->setInterval(2);
    ASSERT_FALSE(store->saveChanges().isError());
    // The kept text with BYYEARDAY=100 is gone. What is written is the stored rule with the new
    // interval; the count of 5 stays, and month 3 agrees with the start on 10 March.
    EXPECT_EQ(rulesWritten(dayHundred), QStringList{QStringLiteral("RRULE:FREQ=YEARLY;COUNT=5;INTERVAL=2;BYMONTH=3")});
    // The store has no rule for this event, although the export above wrote the hourly one back
    // from what was read.
    EXPECT_FALSE(hourly->hasRecurrence());
    hourly->setRecurrenceRule(weekly(QStringLiteral("Europe/Berlin")), true);
    ASSERT_FALSE(store->saveChanges().isError());
    // Joining the lines lets the count run over each rule written, so a weekly rule written twice
    // would fail.
    EXPECT_EQ(rulesWritten(hourly).join(u' ').count(QStringLiteral("FREQ=WEEKLY")), 1);
    // Removing the rule must not bring the hourly text back: the user has made this a single
    // event.
    hourly->setRecurrenceRule(nullptr, false);
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(rulesWritten(hourly).isEmpty());
}

// Imports and exports exceptions and compares the RECURRENCE-ID line as text, so its value type
// and form must survive as well as its instant.
TEST_F(Writer, RecurrenceIDsAreWrittenAsRead)
{
    struct Case {
        // Shown through SCOPED_TRACE when a check fails, to tell which case it was.
        const char* name;
        const char* body;
        const char* rid;
    };
    // The first case has an exception whose series is not in the file, so the original start is
    // known from its RECURRENCE-ID alone. In the second, 25 April plus one week is 2 May, an
    // occurrence moved to 3 May; its RECURRENCE-ID must stay a date.
    const Case cases[] = {
        {"exception without its master",
         "BEGIN:VEVENT\nUID:orphan@example.com\nDTSTAMP:20250401T000000Z\nRECURRENCE-ID:20250425T070000Z\n"
         "DTSTART:20250425T080000Z\nDTEND:20250425T090000Z\nSUMMARY:Moved\nEND:VEVENT\n",
         "RECURRENCE-ID:20250425T070000Z"},
        {"exception of an all-day series",
         "BEGIN:VEVENT\nUID:days@example.com\nDTSTAMP:20250401T000000Z\nDTSTART;VALUE=DATE:20250425\nDTEND;VALUE=DATE:20250426\n"
         "RRULE:FREQ=WEEKLY;COUNT=4\nSUMMARY:Day off\nEND:VEVENT\n"
         "BEGIN:VEVENT\nUID:days@example.com\nDTSTAMP:20250401T000000Z\nRECURRENCE-ID;VALUE=DATE:20250502\n"
         "DTSTART;VALUE=DATE:20250503\nDTEND;VALUE=DATE:20250504\nSUMMARY:Day off moved\nEND:VEVENT\n",
         "RECURRENCE-ID;VALUE=DATE:20250502"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryFile f;
        ASSERT_TRUE(f.open());
        f.write(QByteArray("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example//EN\n") + c.body + "END:VCALENDAR\n");
        f.close();
        const ImportResult r = import(f.fileName(), home);
        ASSERT_FALSE(r.error);
        std::vector<std::shared_ptr<KRCalEvent>> events;
        // The import returns items of a general type. The cast gives null for anything that is not
        // an event, and those are skipped.
        for (const auto& o : r.items)
            if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o))
                events.push_back(e);
        const Parsed p = parse(write(events, KRMeetingRequest::SendEvent));
        QString written;
        // Runs until event(i) gives null. A master has no RECURRENCE-ID and is passed over, so the
        // line kept is the one from the case's single exception.
        for (int i = 0; p.event(i); ++i)
            if (const QString rid = propText(p.event(i), ICAL_RECURRENCEID_PROPERTY); !rid.isEmpty())
                written = rid;
        EXPECT_EQ(written, QString::fromLatin1(c.rid));
    }
}
