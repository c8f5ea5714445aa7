// New events with the user's defaults, from a sentence and from a system event; copies and
// templates.
#include "EventFixture.h"

#include "model/KRCalAttendee.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "model/NLEventParser.h"

#include <QUuid>

using platform::noDateTime;

namespace {

// Ignores the sentence and returns the same map each time, so the tests check what is made of a
// parser's answer and not the parsing itself.
class FixedParser : public NLEventParser {
public:
    explicit FixedParser(QVariantMap result) : m_result(std::move(result)) {}
    QVariantMap parseText(const QString&) override { return m_result; }

private:
    QVariantMap m_result;
};

} // namespace

// Each way of making an event is tested here through its inputs: settings, a reference time, a
// parser's answer, a system event, or another event to copy. Tests that look at stored values or
// count caches save first and then read the event back.
class EventCreationTest : public EventFixture {
protected:
    void TearDown() override
    {
        // The provider is static and would outlive the test, so it is removed before the fixture
        // cleans up.
        NLEventParser::setCurrentLanguageParserProvider({});
        EventFixture::TearDown();
    }

    void parserAnswers(const QVariantMap& result)
    {
        auto parser = std::make_shared<FixedParser>(result);
        // The lambda shares ownership of the parser, which therefore lives as long as the
        // provider. Calling this again replaces the previous answer.
        NLEventParser::setCurrentLanguageParserProvider([parser] { return parser; });
    }
};

// Only a default length of exactly 86400 seconds makes an all-day event; one second less or more
// gives a timed one.
TEST_F(EventCreationTest, DefaultLengthDecidesBetweenTimedAndAllDay)
{
    // This day has 23 hours. An all-day end worked out as midnight plus 86399 seconds would fall
    // at 00:59:59 on 9 March, so the end must come from the calendar day. Timed lengths are real
    // seconds: 86401 from 01:30 ends at 02:30:01 the next day.
    const auto reference = local(2026, 3, 8, 1, 30); // New York's spring change
    const struct {
        qint64 duration;
        bool allDay;
    } cases[] = {{86400, true}, {86399, false}, {86401, false}, {3600, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        krmodel::setSettingValue(QStringLiteral("KRDefaultNewEventDuration"), c.duration);
        auto event = KRCalEvent::eventWithDefaults(m_calendar, reference, true, m_store.get());
        ASSERT_TRUE(event);
        EXPECT_EQ(event->isAllDay(), c.allDay);
        if (c.allDay) {
            EXPECT_EQ(event->startTime(), local(2026, 3, 8));
            EXPECT_EQ(event->endTime(), local(2026, 3, 8, 23, 59, 59));
        } else {
            EXPECT_EQ(event->startTime(), reference);
            EXPECT_EQ(event->endTime(), reference + double(c.duration));
        }
        EXPECT_EQ(event->busyStatus(), 0);
        EXPECT_TRUE(event->isRootEvent());
    }
}

TEST_F(EventCreationTest, NoReferenceTimeGivesTheDefaultStartEvenWithExactTime)
{
    // The exact-time argument is true, but there is no time to be exact about, so the default
    // start is used.
    auto event = KRCalEvent::eventWithDefaults(m_calendar, noDateTime, true, m_store.get());
    EXPECT_EQ(event->startTime(), defaultStartTimeForDay(defaultTimeZone(), noDateTime));
    // Without exact time only the day of the reference counts: 17:00 becomes the default start of
    // 08:00 on the same day.
    auto tomorrow = KRCalEvent::eventWithDefaults(m_calendar, local(2030, 1, 2, 17), false, m_store.get());
    EXPECT_EQ(tomorrow->startTime(), local(2030, 1, 2, 8));
}

TEST_F(EventCreationTest, SystemCalendarsGetMirroredEventsAndTemplatesRememberThem)
{
    // The class of the calendar decides the class of the event: a system calendar gives a
    // KRCalEventEK.
    auto system = insert<KRCalCalendarEK>();
    system->setTitle(QStringLiteral("Work"));
    system->setExternalIdentifier(QStringLiteral("cal-7"));
    auto event = KRCalEvent::eventWithDefaults(system, local(2026, 6, 1, 9), true, m_store.get());
    EXPECT_TRUE(std::dynamic_pointer_cast<KRCalEventEK>(event));
    EXPECT_EQ(event->calendar(), system);

    // Naming the template class explicitly gives a template even in a system calendar. It keeps
    // the calendar and also carries the calendar's identifier behind the C::: prefix.
    auto templ = KRCalEvent::eventWithDefaults<KRCalEventTemplate>(system, local(2026, 6, 1, 9), true, m_store.get());
    ASSERT_TRUE(templ);
    EXPECT_EQ(templ->calendar(), system);
    EXPECT_TRUE(templ->externalIdentifier().contains(QStringLiteral("cal-7")));
    EXPECT_TRUE(templ->externalIdentifier().startsWith(QStringLiteral("C:::")));

    // A template copied from a mirrored event names the system calendar by its URI instead.
    auto copy = event->insertNewTemplateObject(m_store.get());
    // A template's external identifier thus has two forms, depending on how the template was made,
    // and code that looks up its calendar has to expect both.
    EXPECT_FALSE(copy->calendar());
    EXPECT_EQ(copy->externalIdentifier(), system->uriRepresentation().toString());
}

TEST_F(EventCreationTest, DefaultTagsAndAlarm)
{
    auto work = insert<KRTag>();
    work->setTitle(QStringLiteral("work"));
    save();
    // The first URI names no existing tag. It must be skipped without losing the valid one after
    // it. The second is taken after the save, so it names the stored tag.
    krmodel::setSettingValue(QStringLiteral("KRDefaultTagsEvent"),
                             QVariantList{QStringLiteral("x-coredata://nowhere/KRTag/p999"), work->uriRepresentation().toString()});
    krmodel::setSettingValue(QStringLiteral("KRDefaultAlarm"), 900);
    auto event = KRCalEvent::eventWithDefaults(m_calendar, local(2026, 6, 1, 9), true, m_store.get());
    ASSERT_EQ(event->tags().size(), 1u);
    EXPECT_EQ(event->tags().front(), work);
    ASSERT_EQ(event->alarms().size(), 1u);
    // The setting counts seconds before the start, so 900 is a quarter of an hour ahead.
    EXPECT_EQ(event->alarms().front()->relativeTrigger(), 900);
    EXPECT_EQ(event->alarms().front()->action(), 3);
    save();
    // The count cache is checked on a reread event, as that shows the value that was stored.
    EXPECT_EQ(reread(*event)->integerForKey(QStringLiteral("alarmCountInternal")), 1);

    // A negative default means no alarm at all.
    krmodel::setSettingValue(QStringLiteral("KRDefaultAlarm"), -1);
    EXPECT_TRUE(KRCalEvent::eventWithDefaults(m_calendar, local(2026, 6, 1, 9), true, m_store.get())->alarms().empty());
}

TEST_F(EventCreationTest, TravelAssistGivesTheTripsZone)
{
    // The zone comes from an event in the built-in travel calendar that covers the new event's
    // start. Only the trip's end zone is set, and the new event takes it for both its start and
    // its end.
    auto travel = KRCalCalendar::KRBuiltInTravelCalendarUsingStore(m_store.get());
    ASSERT_TRUE(travel);
    auto trip = newEvent(local(2026, 6, 1), local(2026, 6, 10));
    trip->setCalendar(travel);
    trip->setEndDateTimeZone(QStringLiteral("Asia/Tokyo"));
    save();

    auto during = KRCalEvent::eventWithDefaults(m_calendar, local(2026, 6, 5, 9), true, m_store.get());
    EXPECT_EQ(during->startDateTimeZone(), QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(during->endDateTimeZone(), QStringLiteral("Asia/Tokyo"));
    // 5 July lies after the trip's end on 10 June, so no zone is taken over.
    auto after = KRCalEvent::eventWithDefaults(m_calendar, local(2026, 7, 5, 9), true, m_store.get());
    EXPECT_TRUE(after->startDateTimeZone().isEmpty());

    // A calendar with a zone of its own is left alone.
    auto zoned = insert<KRCalCalendar>();
    zoned->setTimeZone(QStringLiteral("Europe/Paris"));
    // 5 June is inside the trip, so the empty zone here is due to the calendar's own zone and not
    // to the date.
    auto own = KRCalEvent::eventWithDefaults(zoned, local(2026, 6, 5, 9), true, m_store.get());
    EXPECT_TRUE(own->startDateTimeZone().isEmpty());
}

TEST_F(EventCreationTest, SentencesWithMealsDatesAndTags)
{
    // eventFromNLPString takes no calendar, so the default has to come from this setting.
    krmodel::setSettingValue(QStringLiteral("KRDefaultCalendarID_URL"), m_calendar->uriRepresentation().toString());
    // 10:17 is neither the lunch hour nor the default start, so a start taken from the wrong
    // source shows up in the checks.
    const auto reference = local(2026, 6, 3, 10, 17);

    // A day without time and lunch: a timed event at 12:00 that day.
    parserAnswers({{QStringLiteral("startDate"), local(2026, 6, 5)}, {QStringLiteral("startDateHasTime"), false}, {QStringLiteral("lunch"), true}});
    auto lunch = KRCalEvent::eventFromNLPString(QStringLiteral("lunch on friday"), reference, m_store.get());
    EXPECT_FALSE(lunch->isAllDay());
    EXPECT_EQ(lunch->startTime(), local(2026, 6, 5, 12));
    // The parser gave no description, so the whole sentence becomes the title; in the next case
    // the description replaces it.
    EXPECT_EQ(lunch->title(), QStringLiteral("lunch on friday"));

    // Lunch without a date starts at the reference time.
    parserAnswers({{QStringLiteral("lunch"), true}, {QStringLiteral("description"), QStringLiteral("Lunch")}});
    auto now = KRCalEvent::eventFromNLPString(QStringLiteral("lunch"), reference, m_store.get());
    EXPECT_EQ(now->startTime(), reference);
    EXPECT_EQ(now->title(), QStringLiteral("Lunch"));

    // No end and a default length above 23 hours: one hour.
    krmodel::setSettingValue(QStringLiteral("KRDefaultNewEventDuration"), 90000);
    parserAnswers({{QStringLiteral("startDate"), local(2026, 6, 5, 15)}, {QStringLiteral("startDateHasTime"), true}});
    auto hour = KRCalEvent::eventFromNLPString(QStringLiteral("call at 3"), reference, m_store.get());
    EXPECT_EQ(hour->duration(), 3600);

    // Tags in any letter case; weekday repetition.
    auto a = insert<KRTag>();
    a->setTitle(QStringLiteral("Work"));
    auto b = insert<KRTag>();
    b->setTitle(QStringLiteral("Urgent"));
    // A tag the sentence doesn't name, so that a lookup returning all tags would fail the count of
    // 2.
    insert<KRTag>()->setTitle(QStringLiteral("Home"));
    save();
    // Tag names are split at the comma, trimmed and matched without regard to case. A repeat
    // frequency of -57 turns into a weekly rule, type 1, on days 2 to 6.
    parserAnswers({{QStringLiteral("tags"), QStringLiteral("work , URGENT")}, {QStringLiteral("repeatFrequency"), -57},
                   {QStringLiteral("location"), QStringLiteral("Office")}});
    auto tagged = KRCalEvent::eventFromNLPString(QStringLiteral("standup"), reference, m_store.get());
    EXPECT_EQ(tagged->tags().size(), 2u);
    ASSERT_TRUE(tagged->recurrenceRule());
    EXPECT_EQ(tagged->recurrenceRule()->recurrenceType(), 1);
    EXPECT_EQ(tagged->recurrenceRule()->daysOfTheWeek(), KRRuleList(QList<int>{2, 3, 4, 5, 6}));
    // The location is plain text in the parser's answer and becomes a location object with that
    // title.
    ASSERT_EQ(tagged->locations().size(), 1u);
    EXPECT_EQ(tagged->locations().front()->title(), QStringLiteral("Office"));

    // Nothing understood: the default start of the reference day.
    parserAnswers({});
    auto plain = KRCalEvent::eventFromNLPString(QStringLiteral("something"), reference, m_store.get());
    // An empty answer does not start at 10:17 like the lunch without a date; only the day of the
    // reference is used.
    EXPECT_EQ(plain->startTime(), defaultStartTimeForDay(defaultTimeZone(), reference));
    save();
}

TEST_F(EventCreationTest, EventFromASystemEvent)
{
    krmodel::setSettingValue(QStringLiteral("KRDefaultCalendarID_URL"), m_calendar->uriRepresentation().toString());
    KRSystemEvent system;
    system.title = QStringLiteral("Dentist");
    system.startTime = local(2026, 6, 5, 15);
    system.endTime = local(2026, 6, 5, 16);
    // Status and availability are translated, not copied: 3 is expected as event status 2, and -1
    // as busy status 0.
    system.status = 3;
    system.availability = -1;
    system.location = QStringLiteral("Main Street 1");
    // Only the first participant becomes an attendee; the second, with the leading number 2, is
    // left out.
    system.attendees = {{1, QStringLiteral("mailto:ann@example.com"), QStringLiteral("Ann")},
                        {2, QStringLiteral("mailto:room@example.com"), QStringLiteral("Room")}};
    KRSystemAlarm alarm;
    // System alarms count from the start with a negative offset, while the event's own alarms
    // store the seconds before it, so -900 becomes 900.
    alarm.relativeOffset = -900;
    system.alarms = {alarm};
    // Of several rules only the first is used: the interval of 2 checked below comes from it,
    // while the second has 1.
    system.recurrenceRules = {KRSystemRecurrenceRule::initRecurrenceWithFrequency(1, 2, {}, {}, {}, {}, {}, {}, std::nullopt),
                             KRSystemRecurrenceRule::initRecurrenceWithFrequency(0, 1, {}, {}, {}, {}, {}, {}, std::nullopt)};
    auto event = KRCalEvent::eventFromEKEvent(system, m_store.get());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->calendar(), m_calendar);
    EXPECT_EQ(event->eventStatus(), 2);
    EXPECT_EQ(event->busyStatus(), 0);
    EXPECT_EQ(event->attendees().size(), 1u);
    EXPECT_EQ(event->attendees().front()->email(), QStringLiteral("ann@example.com"));
    ASSERT_EQ(event->alarms().size(), 1u);
    EXPECT_EQ(event->alarms().front()->relativeTrigger(), 900);
    ASSERT_TRUE(event->recurrenceRule());
    EXPECT_EQ(event->recurrenceRule()->interval(), 2);
    // The system rule names no weekday, so the day of the start is filled in; 5 June 2026 is a
    // Friday.
    EXPECT_EQ(event->recurrenceRule()->daysOfTheWeek(), KRRuleList(QList<int>{weekdayForTime(system.startTime)}));
    save();
    EXPECT_EQ(reread(*event)->integerForKey(QStringLiteral("attendeeCountInternal")), 1);
}

TEST_F(EventCreationTest, CopyingOntoItselfChangesNothingAndRowsOfOneSeriesShareTheRule)
{
    auto root = newEvent(local(2026, 6, 1, 9), local(2026, 6, 1, 10));
    auto rule = insert<KRCalRecurrenceRule>();
    rule->setWeeklyRecurrenceWithInterval(1, std::nullopt);
    root->setRecurrenceRule(rule, true);
    save();
    // Source and target are the same object. A copy that cleared the target before reading the
    // source would lose data, and one that wrote equal values as new would leave the event
    // changed.
    root->copyEventDataFromEvent(*root);
    EXPECT_FALSE(root->hasChanges());

    auto first = insert<KRCalEventException>();
    // The link to the root has to be set before the copy, since it tells the copy that both belong
    // to one series and may share the rule object.
    first->setRootItem(root);
    first->copyEventDataFromEvent(*root);
    EXPECT_EQ(first->recurrenceRule(), rule);

    // Another series gets its own copy of the rule.
    auto other = newEvent(local(2026, 6, 2, 9), local(2026, 6, 2, 10));
    other->copyEventDataFromEvent(*root);
    ASSERT_TRUE(other->recurrenceRule());
    // With a shared rule, editing the repetition of one series would change the other as well. The
    // copy is a new object with the same type.
    EXPECT_NE(other->recurrenceRule(), rule);
    EXPECT_EQ(other->recurrenceRule()->recurrenceType(), 1);
    save();
}

TEST_F(EventCreationTest, CopiesGetTheirOwnAlarmsPlacesAndAttendees)
{
    auto source = newEvent(local(2026, 6, 1, 9), local(2026, 6, 1, 10));
    source->setAlarms({newAlarm(300)});
    auto place = insert<KRLocation>();
    place->setTitle(QStringLiteral("Lab"));
    source->setLocations({place});
    auto guest = insert<KRCalAttendee>();
    guest->setEmail(QStringLiteral("bo@example.com"));
    guest->setEvent(source);
    source->setNotes(QStringLiteral("notes"));
    source->setMeetingUID(QStringLiteral("uid-1"));
    save();

    auto copy = insert<KRCalEvent>();
    copy->copyEventDataFromEvent(*source);
    save();
    auto back = reread(*copy);
    EXPECT_EQ(back->title(), source->title());
    EXPECT_EQ(back->startTime(), source->startTime());
    // The meeting UID stays with the source; title, dates and notes are copied.
    EXPECT_TRUE(back->meetingUID().isEmpty());
    EXPECT_EQ(back->notes(), QStringLiteral("notes"));
    ASSERT_EQ(back->alarms().size(), 1u);
    // Object IDs are compared because pointers could differ even if both events used the same
    // stored alarm.
    EXPECT_FALSE(back->alarms().front()->isObjectIDEqualTo(source->alarms().front().get()));
    ASSERT_EQ(back->locations().size(), 1u);
    EXPECT_FALSE(back->locations().front()->isObjectIDEqualTo(place.get()));
    ASSERT_EQ(back->attendees().size(), 1u);
    EXPECT_EQ(back->attendees().front()->email(), QStringLiteral("bo@example.com"));
    // The caches must match the copied objects after the save, since the event's quick checks such
    // as hasAttendee rely on them.
    EXPECT_EQ(back->integerForKey(QStringLiteral("attendeeCountInternal")), 1);
    EXPECT_EQ(back->integerForKey(QStringLiteral("locationCountInternal")), 1);
    EXPECT_TRUE(back->boolForKey(QStringLiteral("notesInfoCountInternal")));
    // The source keeps its own.
    EXPECT_EQ(reread(*source)->attendees().size(), 1u);
}

TEST_F(EventCreationTest, TemplatesKeepLengthsAndSpanTheSameDays)
{
    // Timed: the length is kept.
    auto timed = newEvent(local(2026, 6, 1, 9), local(2026, 6, 1, 10, 30));
    auto templ = timed->insertNewTemplateObject(m_store.get());
    EXPECT_EQ(templ->duration(), 5400);

    // All-day: as many days as the source, in every zone, also across daylight-saving changes.
    for (const char* zone : {"America/New_York", "Europe/Berlin", "Australia/Sydney"}) {
        SCOPED_TRACE(zone);
        useZone(QString::fromLatin1(zone));
        // Five days run from 26 to 30 March and in Berlin include the 23-hour 29 March. Adding a
        // fixed number of seconds to the start would miss the expected end there by an hour.
        for (int days : {1, 2, 5}) {
            // The end is given as midnight of the last day, so one day has an equal start and end;
            // an all-day event stretches it to 23:59:59.
            auto source = newEvent(local(2026, 3, 26), local(2026, 3, 26 + days - 1), true);
            auto t = source->insertNewTemplateObject(m_store.get());
            EXPECT_TRUE(t->isAllDay());
            EXPECT_EQ(t->startTime(), local(2026, 3, 26));
            EXPECT_EQ(t->endTime(), local(2026, 3, 26 + days - 1, 23, 59, 59)) << days;
            // Turning the template back into an event must not add or lose a day either.
            auto made = t->eventFromTemplate(m_store.get());
            EXPECT_EQ(made->endTime(), local(2026, 3, 26 + days - 1, 23, 59, 59)) << days;
        }
    }
    save();
}

TEST_F(EventCreationTest, ATemplateOfAnOccurrenceStartsThereWithItsOwnSeries)
{
    auto root = newEvent(local(2026, 6, 1, 9), local(2026, 6, 1, 10));
    auto rule = insert<KRCalRecurrenceRule>();
    rule->setWeeklyRecurrenceWithInterval(1, std::nullopt);
    root->setRecurrenceRule(rule, true);
    auto occurrence = insert<KRCalEventOccurrence>();
    occurrence->setRootItem(root);
    // The copy brings the root's dates along, so the occurrence's own time, start and end are set
    // after it; set earlier, the start and end would be overwritten with those of 1 June.
    occurrence->copyEventDataFromEvent(*root);
    occurrence->setOccurrenceTime(local(2026, 6, 15, 9));
    occurrence->setStartTime(local(2026, 6, 15, 9));
    occurrence->setEndTime(local(2026, 6, 15, 10));
    save();

    auto templ = occurrence->insertNewTemplateObject(m_store.get());
    // The template takes the occurrence's date, two weekly steps after the root's start, and not
    // that of the root.
    EXPECT_EQ(templ->startTime(), local(2026, 6, 15, 9));
    EXPECT_EQ(templ->endTime(), local(2026, 6, 15, 10));
    // The template stands alone: it is a root with its own rule, so changing its repetition can't
    // affect the series it came from.
    EXPECT_TRUE(templ->isRootEvent());
    ASSERT_TRUE(templ->recurrenceRule());
    EXPECT_NE(templ->recurrenceRule(), rule);
    save();
}

TEST_F(EventCreationTest, TemplateTitles)
{
    auto named = KRCalEventTemplate::eventTemplate(m_store.get());
    named->setTemplateTitle(QStringLiteral("Standup"));
    // The default title counts as no title: it reads back empty, and the effective title falls
    // back to the template title. With neither, a fixed text is shown.
    named->setTitle(KRCalEvent::DefaultTitle());
    auto unnamed = KRCalEventTemplate::eventTemplate(m_store.get());
    unnamed->setTitle(QString());
    save();
    EXPECT_EQ(reread(*named)->title(), QString());
    EXPECT_EQ(named->effectiveTitle(), QStringLiteral("Standup"));
    EXPECT_EQ(unnamed->effectiveTitle(), QStringLiteral("Unnamed Template"));

    // An all-day template's start is a whole day like its end.
    krmodel::setSettingValue(QStringLiteral("KRDefaultNewEventDuration"), 86400);
    auto allDay = KRCalEventTemplate::eventTemplate(m_store.get());
    save();
    auto back = reread(*allDay);
    EXPECT_EQ(back->startTime(), startOfDayForTime(defaultTimeZone(), back->startTime()));
    EXPECT_TRUE(isSameDayInDefaultTimeZone(back->startTime(), back->endTime()));
}

TEST_F(EventCreationTest, AppOnlyValuesMoveToTheCurrentIdentifier)
{
    // The values live in a persistent cache: identifiers of this run only.
    const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString oldId = QStringLiteral("old-") + unique;
    const QString newId = QStringLiteral("new-") + unique;
    auto event = newEvent(local(2026, 6, 1, 9), local(2026, 6, 1, 10));
    event->setExternalIdentifier(oldId);
    // The value is filed under the identifier the event has at this moment, so changing the
    // identifier afterwards leaves it under the old one.
    event->businessLogic().setExtraDictionaryValue(QStringLiteral("blue"), QStringLiteral("color"));
    event->setExternalIdentifier(newId);
    KRSystemEvent system;
    system.eventIdentifier = oldId;
    // The system event still carries the old identifier, which lets the lookup find the value.
    // Reading also moves it: the entry under the old identifier is gone afterwards.
    EXPECT_EQ(event->businessLogic().extraDictionaryValueForKey(QStringLiteral("color"), &system).toString(), QStringLiteral("blue"));
    EXPECT_FALSE(krmodel::eventKitExtraData(oldId).isValid());
    event->businessLogic().setExtraDictionaryValue(QStringLiteral(""), QStringLiteral("color"));
    EXPECT_FALSE(event->businessLogic().extraDictionaryValueForKey(QStringLiteral("color")).isValid());
    EXPECT_FALSE(krmodel::eventKitExtraData(newId).isValid());
}
